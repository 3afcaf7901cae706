/* Level setters for layers that are not in the build yet. Each keeps the layer's level
 * (initially 2, as the layers set themselves when they start); the layer's own setter
 * replaces it at link time. */
#include "bttrc_setters.h"

#include "bt_trace.h"

#define VMK_LEVEL_SETTER(fn, stores_query)                                  \
    VMK_WEAK UINT8 fn(UINT8 level) {                                        \
        static UINT8 s_level = BT_TRACE_LEVEL_WARNING;                      \
        if (stores_query || level != BT_TRACE_LEVEL_QUERY) s_level = level; \
        return s_level;                                                     \
    }

VMK_LEVEL_SETTER(L2CA_SetTraceLevel, 0)
VMK_LEVEL_SETTER(PORT_SetTraceLevel, 0)
VMK_LEVEL_SETTER(A2D_SetTraceLevel, 0)
VMK_LEVEL_SETTER(BNEP_SetTraceLevel, 0)
VMK_LEVEL_SETTER(DUN_SetTraceLevel, 0)
VMK_LEVEL_SETTER(GAP_SetTraceLevel, 0)
VMK_LEVEL_SETTER(PAN_SetTraceLevel, 0)
VMK_LEVEL_SETTER(SDP_SetTraceLevel, 0)
VMK_LEVEL_SETTER(AMP_SetTraceLevel, 0)
