/* AVRCP core internals. */
#ifndef AVRC_INT_H
#define AVRC_INT_H

#include "avrc_api.h"
#include "bt_trace.h"
#include "gki.h"

#define AVRC_NUM_CONN 3
#define AVRC_LAYER 10 /* its row in the trace table */

typedef struct {
    tAVRC_CONN_CB ccb[AVRC_NUM_CONN];
    UINT8 trace_level;
} tAVRC_CB;

extern tAVRC_CB avrc_cb;

#define AVRC_TRACE(sev, min, ...)                                                  \
    do {                                                                           \
        if (avrc_cb.trace_level > (min))                                           \
            LogMsg(LOGMSG_WORD(AVRC_LAYER, LOGMSG_ORG_STACK, (sev)), __VA_ARGS__); \
    } while (0)
#define AVRC_TRACE_WARNING(...) AVRC_TRACE(LOGMSG_SEV_WARNING, BT_TRACE_LEVEL_ERROR, __VA_ARGS__)
#define AVRC_TRACE_DEBUG(...) AVRC_TRACE(LOGMSG_SEV_DEBUG, BT_TRACE_LEVEL_EVENT, __VA_ARGS__)

/* AVCTP as the core calls it */
UINT16 AVCT_MsgReq(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR* p_msg);
UINT16 AVCT_RemoveConn(UINT8 handle);

void avrc_msg_cback(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR* p_pkt);
/* Reads a frame into the record; false when it is too short for its opcode. */
BOOLEAN avrc_prs_msg(const UINT8* p, UINT16 len, tAVRC_MSG* p_msg);

#endif
