/* Device control. */
#include "bt_trace.h"
#include "btm_api.h"
#include "btm_int.h"

tBTM_CB btm_cb;

UINT8 BTM_SetTraceLevel(UINT8 level) {
    if (level != BT_TRACE_LEVEL_QUERY) btm_cb.trace_level = level;
    return btm_cb.trace_level;
}
