/* AVDTP control block and stream lookup. */
#include <string.h>

#include "avdt_int.h"

tAVDT_CB avdt_cb;

/* the level the layer starts with */
static struct AvdtStart {
    AvdtStart() { avdt_cb.trace_level = BT_TRACE_LEVEL_WARNING; }
} s_avdt_start;

tAVDT_SCB* avdt_scb_by_hdl(UINT8 hdl) {
    if (hdl < 1 || hdl > AVDT_NUM_SCB) return NULL;
    tAVDT_SCB* p = &avdt_cb.scb[hdl - 1];
    return p->allocated ? p : NULL;
}

UINT8 AVDT_SetTraceLevel(UINT8 level) {
    if (level != BT_TRACE_LEVEL_QUERY) avdt_cb.trace_level = level;
    return avdt_cb.trace_level;
}
