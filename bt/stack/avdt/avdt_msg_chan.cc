/* AVDTP signalling on a channel: messages queued, cut into packets and sent; received
 * messages assembled, parsed and handed to the machines. */
#include <string.h>

#include "avdt_int.h"
#include "btu.h"

/* ---- sending --------------------------------------------------------------------------- */

#define AVDT_TTYPE_RET 61
#define AVDT_TTYPE_RSP 62

static BT_HDR* new_msg(UINT8 sig_id, UINT8 label, UINT8 msg_type) {
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
    if (p == NULL) return NULL;
    p->offset = AVDT_MSG_OFFSET;
    p->len = 0;
    p->event = sig_id;
    p->layer_specific = (UINT16)((label << 4) | msg_type);
    return p;
}

static UINT8* msg_start(BT_HDR* p) {
    return (UINT8*)(p + 1) + p->offset;
}

static void queue_and_kick(tAVDT_CCB* p_ccb, tGKI_QUEUE* q, BT_HDR* p) {
    GKI_enqueue(q, p);
    avdt_ccb_event(p_ccb, AVDT_CCB_SENDMSG_EVT, NULL);
}

void avdt_msg_send_cmd(tAVDT_CCB* p_ccb, const UINT8* p_hdls, UINT8 num_hdls, UINT8 sig_id,
                       const tAVDT_MSG* p_params) {
    BT_HDR* p = new_msg(sig_id, p_ccb->label, AVDT_MSG_TYPE_CMD);
    if (p == NULL) {
        AVDT_TRACE_ERROR("avdt_msg_send_cmd out of buffer!!");
        return;
    }
    UINT8* start = msg_start(p);
    UINT8* q = start;
    avdt_msg_bld_cmd(sig_id, &q, p_params);
    p->len = (UINT16)(q - start);
    p_ccb->label = (UINT8)((p_ccb->label + 1) & 0x0F);
    /* the local handles the command concerns, in the head room */
    UINT8* room = (UINT8*)(p + 1);
    if (num_hdls > AVDT_NUM_SEPS) num_hdls = AVDT_NUM_SEPS;
    room[0] = num_hdls;
    for (UINT8 i = 0; i < num_hdls; i++) room[1 + i] = p_hdls[i];
    queue_and_kick(p_ccb, &p_ccb->cmd_q, p);
}

UINT8 avdt_msg_cmd_hdls(const BT_HDR* p_cmd, UINT8* p_hdls) {
    const UINT8* room = (const UINT8*)(p_cmd + 1);
    UINT8 n = room[0] > AVDT_NUM_SEPS ? AVDT_NUM_SEPS : room[0];
    for (UINT8 i = 0; i < n; i++) p_hdls[i] = room[1 + i];
    return n;
}

void avdt_msg_send_rsp(tAVDT_CCB* p_ccb, UINT8 sig_id, const tAVDT_MSG* p_params) {
    BT_HDR* p = new_msg(sig_id, p_params->label, AVDT_MSG_TYPE_RSP);
    if (p == NULL) return;
    UINT8* start = msg_start(p);
    UINT8* q = start;
    avdt_msg_bld_rsp(sig_id, &q, p_params);
    p->len = (UINT16)(q - start);
    queue_and_kick(p_ccb, &p_ccb->rsp_q, p);
}

void avdt_msg_send_rej(tAVDT_CCB* p_ccb, UINT8 sig_id, const tAVDT_MSG* p_params) {
    BT_HDR* p = new_msg(sig_id, p_params->label, AVDT_MSG_TYPE_REJ);
    if (p == NULL) return;
    UINT8* start = msg_start(p);
    UINT8* q = start;
    avdt_msg_bld_rej(sig_id, &q, p_params->err_code, p_params->err_param);
    p->len = (UINT16)(q - start);
    queue_and_kick(p_ccb, &p_ccb->rsp_q, p);
}

void avdt_msg_send_grej(tAVDT_CCB* p_ccb, UINT8 sig_id, const tAVDT_MSG* p_params) {
    BT_HDR* p = new_msg(sig_id, p_params->label, AVDT_MSG_TYPE_GRJ);
    if (p == NULL) return;
    queue_and_kick(p_ccb, &p_ccb->rsp_q, p);
}

static void start_cmd_timer(tAVDT_CCB* p_ccb, UINT8 sig_id) {
    if (sig_id == AVDT_SIG_DISCOVER || sig_id == AVDT_SIG_GETCAP || sig_id == AVDT_SIG_SECURITY ||
        avdt_cb.rcb.ret_tout == 0) {
        btu_start_timer(&p_ccb->timer_entry, AVDT_TTYPE_RSP, avdt_cb.rcb.sig_tout);
    } else if (sig_id != AVDT_SIG_DELAY_RPT) {
        btu_start_timer(&p_ccb->timer_entry, AVDT_TTYPE_RET, avdt_cb.rcb.ret_tout);
    }
}

BOOLEAN avdt_msg_send(tAVDT_CCB* p_ccb, BT_HDR* p_msg) {
    if (p_msg != NULL) p_ccb->p_curr_msg = p_msg;
    if (p_ccb->cong) return TRUE;
    UINT16 mtu = avdt_ad_sig_peer_mtu(p_ccb);
    while (p_ccb->p_curr_msg != NULL && !p_ccb->cong) {
        BT_HDR* cur = p_ccb->p_curr_msg;
        UINT8 sig = (UINT8)cur->event;
        UINT8 label = AVDT_LAYERSPEC_LABEL(cur->layer_specific);
        UINT8 msg_type = AVDT_LAYERSPEC_MSG(cur->layer_specific);
        BT_HDR* pkt;
        UINT8 pkt_type;
        UINT8 nosp = 0;
        if (cur->offset == AVDT_MSG_OFFSET && cur->len < mtu - 1) {
            pkt = cur;
            pkt_type = AVDT_PKT_TYPE_SINGLE;
            p_ccb->p_curr_msg = NULL;
        } else if (cur->offset == AVDT_MSG_OFFSET || cur->len >= mtu) {
            BOOLEAN first = cur->offset == AVDT_MSG_OFFSET;
            UINT16 n = (UINT16)(first ? mtu - 3 : mtu - 1);
            pkt = new_msg(sig, label, msg_type);
            if (pkt == NULL) {
                /* a message that cannot be cut whole is not sent at all; an outstanding
                 * command then fails on its timer */
                AVDT_TRACE_ERROR("avdt_msg_send out of buffer!!");
                p_ccb->p_curr_msg = NULL;
                GKI_freebuf(cur);
                if (msg_type == AVDT_MSG_TYPE_CMD) start_cmd_timer(p_ccb, sig);
                break;
            }
            memcpy(msg_start(pkt), msg_start(cur), n);
            pkt->len = n;
            cur->offset = (UINT16)(cur->offset + n);
            cur->len = (UINT16)(cur->len - n);
            if (first) {
                pkt_type = AVDT_PKT_TYPE_START;
                nosp = 2; /* this one and the end */
                for (UINT16 r = cur->len; r >= mtu; r = (UINT16)(r - (mtu - 1))) nosp++;
            } else {
                pkt_type = AVDT_PKT_TYPE_CONT;
            }
        } else {
            pkt = cur;
            pkt_type = AVDT_PKT_TYPE_END;
            p_ccb->p_curr_msg = NULL;
        }
        UINT8 hdr = (UINT8)((label << 4) | (pkt_type << 2) | msg_type);
        UINT8 hlen = avdt_msg_pkt_type_len[pkt_type];
        pkt->offset = (UINT16)(pkt->offset - hlen);
        pkt->len = (UINT16)(pkt->len + hlen);
        UINT8* h = msg_start(pkt);
        h[0] = hdr;
        if (pkt_type == AVDT_PKT_TYPE_SINGLE) h[1] = sig;
        if (pkt_type == AVDT_PKT_TYPE_START) {
            h[1] = nosp;
            h[2] = sig;
        }
        if (avdt_ad_write_req(AVDT_CHAN_SIG, p_ccb, NULL, pkt) == 2) p_ccb->cong = TRUE;
        if (p_ccb->p_curr_msg == NULL && msg_type == AVDT_MSG_TYPE_CMD) start_cmd_timer(p_ccb, sig);
    }
    return p_ccb->cong;
}

/* ---- receiving ------------------------------------------------------------------------- */

#define CH(e) ((UINT8)(0x80 | (e)))
static const UINT8 avdt_msg_cmd_2_evt[] = {
    CH(AVDT_CCB_MSG_DISCOVER_CMD_EVT), CH(AVDT_CCB_MSG_GETCAP_CMD_EVT), AVDT_SCB_MSG_SETCONFIG_CMD_EVT,
    AVDT_SCB_MSG_GETCONFIG_CMD_EVT,    AVDT_SCB_MSG_RECONFIG_CMD_EVT,   AVDT_SCB_MSG_OPEN_CMD_EVT,
    CH(AVDT_CCB_MSG_START_CMD_EVT),    AVDT_SCB_MSG_CLOSE_CMD_EVT,      CH(AVDT_CCB_MSG_SUSPEND_CMD_EVT),
    AVDT_SCB_MSG_ABORT_CMD_EVT,        AVDT_SCB_MSG_SECURITY_CMD_EVT,   CH(AVDT_CCB_MSG_GETCAP_CMD_EVT),
    AVDT_SCB_MSG_DELAY_RPT_CMD_EVT};
static const UINT8 avdt_msg_rsp_2_evt[] = {
    CH(AVDT_CCB_MSG_DISCOVER_RSP_EVT), CH(AVDT_CCB_MSG_GETCAP_RSP_EVT), AVDT_SCB_MSG_SETCONFIG_RSP_EVT,
    AVDT_SCB_MSG_GETCONFIG_RSP_EVT,    AVDT_SCB_MSG_RECONFIG_RSP_EVT,   AVDT_SCB_MSG_OPEN_RSP_EVT,
    CH(AVDT_CCB_MSG_START_RSP_EVT),    AVDT_SCB_MSG_CLOSE_RSP_EVT,      CH(AVDT_CCB_MSG_SUSPEND_RSP_EVT),
    AVDT_SCB_MSG_ABORT_RSP_EVT,        AVDT_SCB_MSG_SECURITY_RSP_EVT,   CH(AVDT_CCB_MSG_GETCAP_RSP_EVT),
    AVDT_SCB_MSG_DELAY_RPT_RSP_EVT};
static const UINT8 avdt_msg_rej_evt[] = {CH(AVDT_CCB_MSG_DISCOVER_RSP_EVT),
                                         CH(AVDT_CCB_MSG_GETCAP_RSP_EVT),
                                         AVDT_SCB_MSG_SETCONFIG_REJ_EVT,
                                         AVDT_SCB_MSG_GETCONFIG_RSP_EVT,
                                         AVDT_SCB_MSG_RECONFIG_RSP_EVT,
                                         AVDT_SCB_MSG_OPEN_REJ_EVT,
                                         CH(AVDT_CCB_MSG_START_RSP_EVT),
                                         AVDT_SCB_MSG_CLOSE_RSP_EVT,
                                         CH(AVDT_CCB_MSG_SUSPEND_RSP_EVT),
                                         AVDT_SCB_MSG_ABORT_RSP_EVT,
                                         AVDT_SCB_MSG_SECURITY_RSP_EVT,
                                         CH(AVDT_CCB_MSG_GETCAP_RSP_EVT),
                                         0};

UINT8 avdt_msg_rej_2_evt(UINT8 sig_id) {
    if (sig_id < 1 || sig_id > AVDT_SIG_MAX) return 0;
    return avdt_msg_rej_evt[sig_id - 1];
}

/* Hands a message's event to the channel machine or to a stream. */
static void dispatch(tAVDT_CCB* p_ccb, UINT8 evt, UINT8 hdl, tAVDT_MSG* p_msg) {
    if (evt == 0) return;
    if (evt & 0x80) {
        tAVDT_CCB_EVT e;
        memset(&e, 0, sizeof(e));
        e.msg = *p_msg;
        avdt_ccb_event(p_ccb, (UINT8)(evt & 0x7F), &e);
        return;
    }
    tAVDT_SCB* p_scb = avdt_scb_by_hdl(hdl);
    if (p_scb != NULL) avdt_scb_event(p_scb, evt, p_msg);
}

void avdt_msg_ind(tAVDT_CCB* p_ccb, BT_HDR* p_buf) {
    BT_HDR* m = avdt_msg_asmbl(&p_ccb->p_rx_msg, p_buf);
    if (m == NULL) return;
    const UINT8* p = msg_start(m);
    UINT8 msg_type = (UINT8)(p[0] & 0x03);
    UINT8 label = (UINT8)(p[0] >> 4);
    UINT8 sig = (UINT8)(p[1] & 0x3F);
    const UINT8* body = p + 2;
    UINT16 len = (UINT16)(m->len - 2);

    tAVDT_MSG msg;
    tAVDT_CFG cfg;
    memset(&msg, 0, sizeof(msg));
    memset(&cfg, 0, sizeof(cfg));
    msg.label = label;
    msg.sig_id = sig;
    msg.ccb_idx = avdt_ccb_to_idx(p_ccb);

    if (msg_type == AVDT_MSG_TYPE_GRJ) {
        AVDT_TRACE_WARNING("Dropping msg msg_type=%d", msg_type);
        GKI_freebuf(m);
        return;
    }
    BOOLEAN short_rej = msg_type == AVDT_MSG_TYPE_REJ && m->len == 2;
    if (short_rej) {
        /* a reject without its error code: the outstanding command was not supported */
        if (p_ccb->p_curr_cmd == NULL) {
            AVDT_TRACE_WARNING("Cmd not found for rsp sig=%d label=%d", sig, label);
            GKI_freebuf(m);
            return;
        }
        sig = (UINT8)p_ccb->p_curr_cmd->event;
        label = AVDT_LAYERSPEC_LABEL(p_ccb->p_curr_cmd->layer_specific);
        msg.sig_id = sig;
        msg.label = label;
        msg.err_code = AVDT_ERR_NSC;
    }
    if (sig < 1 || sig > AVDT_SIG_MAX) {
        AVDT_TRACE_WARNING("Dropping msg sig=%d msg_type:%d", sig, msg_type);
        if (msg_type == AVDT_MSG_TYPE_CMD) avdt_msg_send_grej(p_ccb, sig, &msg);
        GKI_freebuf(m);
        return;
    }
    /* an answer is matched before it is read: what it is read into belongs to the
     * command it answers, not to whatever procedure happens to run */
    BT_HDR* c = p_ccb->p_curr_cmd;
    if (msg_type != AVDT_MSG_TYPE_CMD &&
        (c == NULL || c->event != sig || AVDT_LAYERSPEC_LABEL(c->layer_specific) != label)) {
        AVDT_TRACE_WARNING("Cmd not found for rsp sig=%d label=%d", sig, label);
        GKI_freebuf(m);
        return;
    }
    UINT8 err = 0;
    if (msg_type == AVDT_MSG_TYPE_CMD) {
        msg.p_cfg = &cfg;
        err = avdt_msg_prs_cmd(&msg, body, len, sig);
    } else if (msg_type == AVDT_MSG_TYPE_RSP) {
        if (sig == AVDT_SIG_DISCOVER) {
            msg.p_sep_info = (tAVDT_SEP_INFO*)p_ccb->p_proc_data;
            msg.num_sep_info = msg.p_sep_info ? p_ccb->proc_param : 0;
        } else if (sig == AVDT_SIG_GETCAP || sig == AVDT_SIG_GET_ALLCAP) {
            msg.p_cfg = (tAVDT_CFG*)p_ccb->p_proc_data;
        } else if (sig == AVDT_SIG_GETCONFIG) {
            msg.p_cfg = &cfg;
        }
        err = avdt_msg_prs_rsp(&msg, body, len, sig);
    } else if (!short_rej) {
        if (!avdt_msg_prs_rej(&msg, body, len, sig)) err = AVDT_ERR_LENGTH;
        if (msg.err_code == 0) msg.err_code = AVDT_ERR_NSC; /* a reject is never a success */
    }
    if (err != 0) {
        AVDT_TRACE_WARNING("Parsing failed sig=%d err=0x%x", sig, err);
        if (msg_type == AVDT_MSG_TYPE_CMD && sig != AVDT_SIG_ABORT) {
            msg.err_code = err;
            avdt_msg_send_rej(p_ccb, sig, &msg);
        }
        GKI_freebuf(m);
        return;
    }
    UINT8 hdl = msg.seid;
    if (msg_type != AVDT_MSG_TYPE_CMD) {
        btu_stop_timer(&p_ccb->timer_entry);
        p_ccb->ret_count = 0;
        UINT8 hdls[AVDT_NUM_SEPS];
        hdl = avdt_msg_cmd_hdls(c, hdls) ? hdls[0] : 0;
    }
    UINT8 evt = msg_type == AVDT_MSG_TYPE_CMD   ? avdt_msg_cmd_2_evt[sig - 1]
                : msg_type == AVDT_MSG_TYPE_RSP ? avdt_msg_rsp_2_evt[sig - 1]
                                                : avdt_msg_rej_evt[sig - 1];
    dispatch(p_ccb, evt, hdl, &msg);
    GKI_freebuf(m);
    if (msg_type != AVDT_MSG_TYPE_CMD) avdt_ccb_event(p_ccb, AVDT_CCB_RCVRSP_EVT, NULL);
}
