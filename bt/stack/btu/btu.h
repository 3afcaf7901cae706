/*
 * The stack task ("BTU", task 1): runs every protocol layer and the application layer's
 * state machines. Other tasks reach it only through its mailboxes and events.
 */
#ifndef BTU_H
#define BTU_H

#include "bt_types.h"
#include "gki.h"

typedef struct {
    UINT8 trace_level;
} tBTU_CB;

extern tBTU_CB btu_cb;

void btu_task(UINT32 param);
/* Control block defaults, before any task runs. */
void ZQE_Init(void);
UINT8 BTU_SetTraceLevel(UINT8 level);

#endif
