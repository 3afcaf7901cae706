/* The device manager's control block. */
#ifndef BTM_INT_H
#define BTM_INT_H

#include "bt_types.h"

typedef struct {
    UINT8 trace_level;
} tBTM_CB;

extern tBTM_CB btm_cb;

#endif
