/* GOEP internals: the layer keeps nothing but its trace level. */
#ifndef GOEP_INT_H
#define GOEP_INT_H

#include "bt_trace.h"
#include "bt_types.h"

typedef struct {
    UINT8 trace_level;
} tGOEP_CB;

extern tGOEP_CB goep_cb;

void GOEP_Init(void);
UINT8 GOEP_SetTraceLevel(UINT8 level);

#endif
