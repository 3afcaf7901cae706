/* GOEP's trace level and start-up. */
#include "goep_int.h"
#include "xml_api.h"

tGOEP_CB goep_cb;

void GOEP_Init(void) {
    goep_cb.trace_level = BT_TRACE_LEVEL_WARNING;
    xml_trace_level = goep_cb.trace_level;
}

/* the byte is stored as given, 255 included; the XML parser and builder trace with GOEP */
UINT8 GOEP_SetTraceLevel(UINT8 level) {
    goep_cb.trace_level = level;
    xml_trace_level = level;
    return goep_cb.trace_level;
}
