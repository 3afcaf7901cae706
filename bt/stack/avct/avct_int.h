/* AVCTP internals: connection and link blocks as the message code sees them, packet
 * cutting and reassembly on the control channel, single packets on the browsing channel. */
#ifndef AVCT_INT_H
#define AVCT_INT_H

#include "bt_trace.h"
#include "gki.h"
#include "l2c_api.h"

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

#include "avct_api.h"

struct tAVCT_LCB;

typedef struct {
    tAVCT_CTRL_CBACK* p_ctrl_cback;
    tAVCT_MSG_CBACK* p_msg_cback;
    UINT16 pid;
    UINT8 role;
    UINT8 control;
    struct tAVCT_LCB* p_lcb;
    struct tAVCT_LCB* p_bcb;
    UINT8 ch_close;
    UINT8 allocated; /* 0x01 in use, 0x02 browsing allowed */
} tAVCT_CCB;

#define AVCT_ALOC_LCB 0x01
#define AVCT_ALOC_BCB 0x02

/* A link (control channel) or, in avct_cb.bcb, the browsing channel of the link of the
 * same index; both run the same machine. */
typedef struct tAVCT_LCB {
    UINT16 peer_mtu;
    UINT16 ch_result;
    UINT16 ch_lcid;
    UINT8 allocated; /* index + 1 of the block (of its link, for a browsing block) */
    UINT8 state;
    UINT8 ch_state;
    UINT8 ch_flags;
    BT_HDR* p_rx_msg;
    UINT16 conflict_lcid;
    BD_ADDR peer_addr;
    tGKI_QUEUE tx_q;
    BOOLEAN cong;
    BT_HDR* p_tx_msg; /* browsing: the one message held until the channel opens */
    UINT8 ch_close;
    UINT8 ch_id; /* browsing: the id of a connect indication answered later */
} tAVCT_LCB;
typedef tAVCT_LCB tAVCT_BCB;

/* channel states */
#define AVCT_CH_IDLE 0
#define AVCT_CH_CONN 1
#define AVCT_CH_CFG 2
#define AVCT_CH_OPEN 3
#define AVCT_L2C_CFG_IND_DONE 0x01
#define AVCT_L2C_CFG_CFM_DONE 0x02

/* machine states and events */
enum { AVCT_LCB_IDLE_ST, AVCT_LCB_OPENING_ST, AVCT_LCB_OPEN_ST, AVCT_LCB_CLOSING_ST };
enum {
    AVCT_LCB_UL_BIND_EVT,
    AVCT_LCB_UL_UNBIND_EVT,
    AVCT_LCB_UL_MSG_EVT,
    AVCT_LCB_INT_CLOSE_EVT,
    AVCT_LCB_LL_OPEN_EVT,
    AVCT_LCB_LL_CLOSE_EVT,
    AVCT_LCB_LL_MSG_EVT,
    AVCT_LCB_LL_CONG_EVT,
    AVCT_LCB_NUM_EVT
};

/* what an event carries */
typedef struct {
    BT_HDR* p_buf;
    tAVCT_CCB* p_ccb;
    UINT8 label;
    UINT8 cr;
} tAVCT_UL_MSG;
typedef union {
    tAVCT_UL_MSG ul_msg;
    BT_HDR* p_buf;
    tAVCT_CCB* p_ccb;
    UINT16 result;
    BOOLEAN cong;
} tAVCT_LCB_EVT;

typedef struct {
    tAVCT_LCB lcb[AVCT_NUM_LINKS];
    tAVCT_BCB bcb[AVCT_NUM_LINKS];
    tAVCT_CCB ccb[AVCT_NUM_CONN];
    UINT16 mtu;
    UINT16 mtu_br;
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

/* blocks and their machine (avct_lcb) */
void avct_lcb_event(tAVCT_LCB* p_lcb, UINT8 event, tAVCT_LCB_EVT* p_data);
void avct_bcb_event(tAVCT_BCB* p_bcb, UINT8 event, tAVCT_LCB_EVT* p_data);
tAVCT_LCB* avct_lcb_by_bd(const BD_ADDR bd_addr);
tAVCT_LCB* avct_lcb_alloc(const BD_ADDR bd_addr);
/* The MTU range a browsing channel accepts from its peer. */
#define AVCT_BR_MTU_MAX 1689
#define AVCT_BR_MTU_MIN 335

tAVCT_LCB* avct_lcb_by_lcid(UINT16 lcid);
tAVCT_BCB* avct_bcb_by_lcid(UINT16 lcid);
tAVCT_BCB* avct_bcb_of(const tAVCT_LCB* p_lcb);
tAVCT_LCB* avct_lcb_of(const tAVCT_BCB* p_bcb);
tAVCT_CCB* avct_ccb_by_idx(UINT8 idx);
UINT8 avct_ccb_to_idx(const tAVCT_CCB* p_ccb);
void avct_ccb_dealloc(tAVCT_CCB* p_ccb, UINT8 event, UINT16 result, BD_ADDR bd_addr);
BOOLEAN avct_lcb_last_ccb(const tAVCT_LCB* p_lcb, const tAVCT_CCB* p_ccb);
/* the L2CAP side (avct_l2c) */
void avct_l2c_register(void);
void avct_l2c_send_cfg(UINT16 lcid, UINT16 mtu, BOOLEAN browse);
extern const l2c_ertm_info avct_l2c_br_ertm_info;

/* the browsing channel: single packets only */
void avct_bcb_send_msg(tAVCT_LCB* p_lcb, BT_HDR* p_buf, UINT8 label, UINT8 cr, UINT16 pid);
void avct_bcb_msg_ind(tAVCT_LCB* p_lcb, BT_HDR* p_buf);

#endif
