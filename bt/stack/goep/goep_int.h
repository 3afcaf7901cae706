/* GOEP internals: the layer keeps nothing but its trace level. */
#ifndef GOEP_INT_H
#define GOEP_INT_H

#include "bt_trace.h"
#include "bt_types.h"
#include "gki.h"
#include "goep_api.h"

typedef struct {
    UINT8 trace_level;
} tGOEP_CB;

extern tGOEP_CB goep_cb;

#define GOEP_TRACE(sev, lvl, ...)                                                         \
    do {                                                                                  \
        if (goep_cb.trace_level > (lvl))                                                  \
            LogMsg(LOGMSG_WORD(LOGMSG_LAYER_OBEX, LOGMSG_ORG_STACK, (sev)), __VA_ARGS__); \
    } while (0)
#define GOEP_TRACE_WARNING(...) GOEP_TRACE(LOGMSG_SEV_WARNING, 1, __VA_ARGS__)
#define GOEP_TRACE_API(...) GOEP_TRACE(LOGMSG_SEV_API, 2, __VA_ARGS__)
#define GOEP_TRACE_EVENT(...) GOEP_TRACE(LOGMSG_SEV_EVENT, 3, __VA_ARGS__)
#define GOEP_TRACE_DEBUG(...) GOEP_TRACE(LOGMSG_SEV_DEBUG, 4, __VA_ARGS__)

#endif
