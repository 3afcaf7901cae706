/* AVCTP internals: connection and link blocks as the message code sees them, packet
 * cutting and reassembly on the control channel, single packets on the browsing channel. */
#ifndef AVCT_INT_H
#define AVCT_INT_H

#include "bt_trace.h"
#include "gki.h"

#define AVCT_PSM 0x0017
#define AVCT_BR_PSM 0x001B

#define AVCT_PKT_TYPE_SINGLE 0
#define AVCT_PKT_TYPE_START 1
#define AVCT_PKT_TYPE_CONT 2
#define AVCT_PKT_TYPE_END 3

#define AVCT_CMD 0
#define AVCT_RSP 2
#define AVCT_REJ 3 /* a response with IPID: no connection for the PID */

#define AVCT_NUM_CONN 3
#define AVCT_NUM_LINKS 2

#define AVCT_LAYER 8 /* its row in the trace table */

typedef void(tAVCT_MSG_CBACK)(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR* p_pkt);

struct tAVCT_LCB;

typedef struct {
    tAVCT_MSG_CBACK* p_msg_cback;
    UINT16 pid;
    UINT8 role;
    UINT8 control;
    struct tAVCT_LCB* p_lcb;
    UINT8 allocated;
} tAVCT_CCB;

typedef struct tAVCT_LCB {
    UINT16 peer_mtu;
    UINT16 ch_lcid;
    UINT8 allocated;
    BT_HDR* p_rx_msg;
    tGKI_QUEUE tx_q;
    BOOLEAN cong;
} tAVCT_LCB;

typedef struct {
    tAVCT_LCB lcb[AVCT_NUM_LINKS];
    tAVCT_CCB ccb[AVCT_NUM_CONN];
    UINT8 trace_level;
} tAVCT_CB;

extern tAVCT_CB avct_cb;

#define AVCT_TRACE(sev, min, ...)                                                  \
    do {                                                                           \
        if (avct_cb.trace_level > (min))                                           \
            LogMsg(LOGMSG_WORD(AVCT_LAYER, LOGMSG_ORG_STACK, (sev)), __VA_ARGS__); \
    } while (0)
#define AVCT_TRACE_ERROR(...) AVCT_TRACE(LOGMSG_SEV_ERROR, BT_TRACE_LEVEL_NONE, __VA_ARGS__)
#define AVCT_TRACE_WARNING(...) AVCT_TRACE(LOGMSG_SEV_WARNING, BT_TRACE_LEVEL_ERROR, __VA_ARGS__)
#define AVCT_TRACE_DEBUG(...) AVCT_TRACE(LOGMSG_SEV_DEBUG, BT_TRACE_LEVEL_EVENT, __VA_ARGS__)

extern const UINT8 avct_lcb_pkt_type_len[];

/* Sends a message (payload at its offset, at least 15 bytes of head room) cut to the peer's
 * MTU; the buffer is owned from here on. */
void avct_lcb_send_msg(tAVCT_LCB* p_lcb, BT_HDR* p_buf, UINT8 label, UINT8 cr, UINT16 pid);
BT_HDR* avct_lcb_msg_asmbl(tAVCT_LCB* p_lcb, BT_HDR* p_buf);
void avct_lcb_msg_ind(tAVCT_LCB* p_lcb, BT_HDR* p_buf);
/* Congestion of the control channel: queued fragments go out when it ends. */
void avct_lcb_cong_ind(tAVCT_LCB* p_lcb, BOOLEAN cong);

/* the browsing channel: single packets only */
void avct_bcb_send_msg(tAVCT_LCB* p_lcb, BT_HDR* p_buf, UINT8 label, UINT8 cr, UINT16 pid);
void avct_bcb_msg_ind(tAVCT_LCB* p_lcb, BT_HDR* p_buf);

#endif
