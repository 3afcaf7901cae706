/* A2DP support layer internals: its one control block and its traces. */
#ifndef A2D_INT_H
#define A2D_INT_H

#include "a2d_api.h"
#include "bt_trace.h"

/* Keeps the layer's shared state in one global, a2d_cb: the record of a running SDP search beside
   the trace level, which the trace macros read at every use. */
typedef struct {
    UINT16 service_uuid; /* of the running search; 0 when none */
    tSDP_DISCOVERY_DB* p_db;
    tA2D_FIND_CBACK* p_cback;
} tA2D_FIND_CB;

typedef struct {
    tA2D_FIND_CB find;
    UINT16 avdt_sdp_ver;
    UINT8 trace_level;
} tA2D_CB;

extern tA2D_CB a2d_cb;

/* The arguments are evaluated only when the level passes, so they must not carry side effects. The
   do/while wrapper makes the macro a single statement, usable in an unbraced if/else. */
#define A2D_TRACE_API(...)                                                                        \
    do {                                                                                          \
        if (a2d_cb.trace_level > BT_TRACE_LEVEL_WARNING)                                          \
            LogMsg(LOGMSG_WORD(LOGMSG_LAYER_A2D, LOGMSG_ORG_STACK, LOGMSG_SEV_API), __VA_ARGS__); \
    } while (0)
#define A2D_TRACE_DEBUG(...)                                                                        \
    do {                                                                                            \
        if (a2d_cb.trace_level > BT_TRACE_LEVEL_EVENT)                                              \
            LogMsg(LOGMSG_WORD(LOGMSG_LAYER_A2D, LOGMSG_ORG_STACK, LOGMSG_SEV_DEBUG), __VA_ARGS__); \
    } while (0)

#endif
