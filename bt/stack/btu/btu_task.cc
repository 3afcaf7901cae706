/* The stack task's start-up and main loop. */
#include <string.h>

#include "bt_trace.h"
#include "btu.h"
#include "vmk_cfg.h"

tBTU_CB btu_cb;

void ZQE_Init(void) {
    memset(&btu_cb, 0, sizeof btu_cb);
    btu_cb.trace_level = BT_TRACE_LEVEL_WARNING;
}

UINT8 BTU_SetTraceLevel(UINT8 level) {
    if (level != BT_TRACE_LEVEL_QUERY) btu_cb.trace_level = level;
    return btu_cb.trace_level;
}

void btu_task(UINT32 param) {
    btu_cb.trace_level = BT_TRACE_LEVEL_WARNING;
    ZQE_InitTraceLevels();
    for (;;) {
        UINT16 evt = GKI_wait(0xFFFF, 0);
        if (evt & GKI_EVT_SHUTDOWN) break;
        for (UINT8 m = 0; m < NUM_TASK_MBOX; m++) {
            if (!(evt & (1u << m))) continue;
            void* p;
            while ((p = GKI_read_mbox(m)) != NULL) GKI_freebuf(p);
        }
    }
}
