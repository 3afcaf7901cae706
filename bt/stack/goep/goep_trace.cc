/* GOEP's trace level and start-up. */
#include "goep_int.h"

tGOEP_CB goep_cb;

void GOEP_Init(void) {
    goep_cb.trace_level = BT_TRACE_LEVEL_WARNING;
}

/* the byte is stored as given, 255 included */
UINT8 GOEP_SetTraceLevel(UINT8 level) {
    goep_cb.trace_level = level;
    return goep_cb.trace_level;
}
