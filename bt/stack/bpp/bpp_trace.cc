/* The printing core's blocks and its trace level, apart from the rest: the stack's
 * trace-level map reaches the setter without taking the whole core along. */
#include "bpp_int.h"

tBPP_CB bpp_cb;
tBPP_SND_CB bpp_snd_cb;

UINT8 BPP_SetTraceLevel(UINT8 level) {
    /* the byte is kept as given, the query value included */
    bpp_cb.trace_level = level;
    return bpp_cb.trace_level;
}
