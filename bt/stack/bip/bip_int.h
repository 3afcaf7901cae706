/* Imaging core internals: the control block and the trace macros. */
#ifndef BIP_INT_H
#define BIP_INT_H

#include "bip_api.h"
#include "bt_trace.h"

typedef struct {
    UINT8 trace_level;
    UINT8 sec_conn_state; /* 0 none, 1 secondary connection in progress, 2 stopped */
} tBIP_CB;

extern tBIP_CB bip_cb;

#define BIP_TRACE(sev, lvl, ...)                                                         \
    do {                                                                                 \
        if (bip_cb.trace_level > (lvl))                                                  \
            LogMsg(LOGMSG_WORD(LOGMSG_LAYER_BIP, LOGMSG_ORG_STACK, (sev)), __VA_ARGS__); \
    } while (0)
#define BIP_TRACE_WARNING(...) BIP_TRACE(LOGMSG_SEV_WARNING, 1, __VA_ARGS__)
#define BIP_TRACE_API(...) BIP_TRACE(LOGMSG_SEV_API, 2, __VA_ARGS__)
#define BIP_TRACE_EVENT(...) BIP_TRACE(LOGMSG_SEV_EVENT, 3, __VA_ARGS__)
#define BIP_TRACE_DEBUG(...) BIP_TRACE(LOGMSG_SEV_DEBUG, 4, __VA_ARGS__)

#endif
