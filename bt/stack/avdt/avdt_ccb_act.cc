/* AVDTP channel machine actions. */
#include <string.h>

#include "avdt_int.h"
#include "btm_int.h"
#include "btu.h"

// Has to equal BTU_TTYPE_AVDT_CCB_RET + 2, which avdt_process_timeout turns into the idle event.
// With another value an expired idle timer would not close the channel.
#define AVDT_TTYPE_IDLE 63

void avdt_ccb_clear_cmds(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_cmd_fail(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_snd_cmd(tAVDT_CCB*, tAVDT_CCB_EVT*);
#define BTM_SEC_SERVICE_AVDTP 37
#define BTM_SEC_PROTO_AVDT 7

// The callback given with a connect or disconnect request wins over the registered one. The result
// is NULL when neither is set, so callers test it.
static tAVDT_CTRL_CBACK* conn_cback(tAVDT_CCB* p_ccb) {
    return p_ccb->p_conn_cback ? p_ccb->p_conn_cback : avdt_cb.rcb.p_ctrl_cback;
}

static BOOLEAN scb_bound(tAVDT_CCB* p_ccb) {
    for (int i = 0; i < AVDT_NUM_SCB; i++)
        if (avdt_cb.scb[i].allocated && avdt_cb.scb[i].p_ccb == p_ccb) return TRUE;
    return FALSE;
}

void avdt_ccb_chan_open(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT*) {
    BTM_SetOutService(p_ccb->peer_addr, BTM_SEC_SERVICE_AVDTP, 0);
    avdt_ad_open_req(AVDT_CHAN_SIG, p_ccb, NULL, AVDT_INT);
}

void avdt_ccb_chan_close(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT*) {
    avdt_ad_close_req(AVDT_CHAN_SIG, p_ccb, NULL);
}

// The channel may go idle only when no allocated stream is bound to it. Expiry is not checked
// again: AVDT_CCB_IDLE_TOUT_EVT closes the channel even if a stream was bound meanwhile, so the
// timer has to be stopped through UL_OPEN.
void avdt_ccb_chk_close(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT*) {
    if (!scb_bound(p_ccb)) btu_start_timer(&p_ccb->timer_entry, AVDT_TTYPE_IDLE, avdt_cb.rcb.idle_tout);
}

void avdt_ccb_chk_timer(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT*) {
    // The entry is shared with the command timers. Stopping one of those here would leave the
    // outstanding command without a time-out and hold up cmd_q.
    if (p_ccb->timer_entry.event == AVDT_TTYPE_IDLE) btu_stop_timer(&p_ccb->timer_entry);
}

void avdt_ccb_set_conn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e) {
    // A NULL callback is stored as well and makes conn_cback fall back to the registered one.
    p_ccb->p_conn_cback = e->p_cback;
    BTM_SetSecurityLevel(TRUE, "", BTM_SEC_SERVICE_AVDTP, e->sec_mask, AVDT_PSM, BTM_SEC_PROTO_AVDT, 0);
}

void avdt_ccb_set_disconn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e) {
    // Unlike avdt_ccb_set_conn this keeps the earlier callback when none is given, so the party
    // that connected still hears of the disconnection.
    if (e != NULL && e->p_cback != NULL) p_ccb->p_conn_cback = e->p_cback;
}

void avdt_ccb_do_disconn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e) {
    avdt_ccb_clear_cmds(p_ccb, e);
    avdt_ccb_chan_close(p_ccb, e);
}

void avdt_ccb_ll_opened(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e) {
    p_ccb->ll_opened = TRUE;
    tAVDT_CTRL_CBACK* cb = conn_cback(p_ccb);
    if (cb == NULL) return;
    // The second byte carries the event's flag reduced to 0 or 1. The array lives on this stack
    // frame, so a callback must not keep the pointer.
    UINT8 d[2] = {0, (UINT8)(e != NULL && e->flag ? 1 : 0)};
    cb(0, p_ccb->peer_addr, AVDT_CONNECT_IND_EVT, d);
}

// Pending commands fail first, while the block can still identify them. The callback and address
// are then saved, since avdt_ccb_dealloc zeroes both. The user is told last, so the block is
// already free if the callback asks for a new connection.
void avdt_ccb_ll_closed(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e) {
    avdt_ccb_clear_cmds(p_ccb, e);
    tAVDT_CTRL_CBACK* cb = conn_cback(p_ccb);
    BD_ADDR addr;
    memcpy(addr, p_ccb->peer_addr, BD_ADDR_LEN);
    avdt_ccb_dealloc(p_ccb);
    UINT8 d[1] = {0};
    if (cb != NULL) cb(0, addr, AVDT_DISCONNECT_IND_EVT, d);
}

void avdt_ccb_set_reconn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT*) {
    p_ccb->reconn = TRUE;
}
void avdt_ccb_clr_reconn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT*) {
    p_ccb->reconn = FALSE;
}

// Drops what belonged to the old channel: half-sent and half-received messages and queued
// responses. cmd_q is left alone, which lets avdt_ccb_chk_reconn carry waiting commands over to
// the next channel. A congestion flag left set would block sending there.
static void free_msgs(tAVDT_CCB* p_ccb) {
    p_ccb->cong = FALSE;
    p_ccb->ret_count = 0;
    if (p_ccb->p_curr_msg) GKI_freebuf(p_ccb->p_curr_msg);
    p_ccb->p_curr_msg = NULL;
    if (p_ccb->p_rx_msg) GKI_freebuf(p_ccb->p_rx_msg);
    p_ccb->p_rx_msg = NULL;
    void* p;
    while ((p = GKI_dequeue(&p_ccb->rsp_q)) != NULL) GKI_freebuf(p);
}

static void fail_curr(tAVDT_CCB* p_ccb, UINT8 err) {
    tAVDT_CCB_EVT e;
    memset(&e, 0, sizeof(e));
    e.err_code = err;
    avdt_ccb_cmd_fail(p_ccb, &e);
}

// Without reconn the link is finished and the block is freed. Otherwise the command in flight
// fails while those queued during closing stay, and UL_OPEN takes the block from idle to opening.
// Bound streams were already told when closing began, as each way into that state runs
// avdt_ccb_clear_cmds.
void avdt_ccb_chk_reconn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e) {
    if (!p_ccb->reconn) {
        avdt_ccb_ll_closed(p_ccb, e);
        return;
    }
    p_ccb->reconn = FALSE;
    free_msgs(p_ccb);
    fail_curr(p_ccb, AVDT_ERR_CONNECT);
    avdt_ccb_event(p_ccb, AVDT_CCB_UL_OPEN_EVT, NULL);
}

void avdt_ccb_clear_cmds(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT*) {
    free_msgs(p_ccb);
    // The first pass fails the command in flight, if there is one. Later passes make each queued
    // command current so that the same routine reports and frees it.
    do {
        fail_curr(p_ccb, AVDT_ERR_CONNECT);
        p_ccb->p_curr_cmd = (BT_HDR*)GKI_dequeue(&p_ccb->cmd_q);
    } while (p_ccb->p_curr_cmd != NULL);
    // Bound streams hear of the closed channel after the rejections of their own commands.
    for (int i = 0; i < AVDT_NUM_SCB; i++) {
        tAVDT_SCB* s = &avdt_cb.scb[i];
        if (s->allocated && s->p_ccb == p_ccb) avdt_scb_event(s, AVDT_SCB_CC_CLOSE_EVT, NULL);
    }
}

// Stands in for the peer's answer: it builds a rejection with the command's signal and label, and
// sends it to the stream or procedure that waits. With no command outstanding it does nothing, so
// a late time-out is harmless.
void avdt_ccb_cmd_fail(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e) {
    BT_HDR* c = p_ccb->p_curr_cmd;
    if (c == NULL) return;
    tAVDT_MSG msg;
    memset(&msg, 0, sizeof(msg));
    msg.err_code = e ? e->err_code : AVDT_ERR_TIMEOUT;
    msg.ccb_idx = avdt_ccb_to_idx(p_ccb);
    msg.sig_id = (UINT8)c->event;
    msg.label = AVDT_LAYERSPEC_LABEL(c->layer_specific);
    UINT8 hdls[AVDT_NUM_SEPS];
    // The handles travel in the command's buffer, so they are copied out before it is freed.
    UINT8 n = avdt_msg_cmd_hdls(c, hdls);
    UINT8 evt = avdt_msg_rej_2_evt((UINT8)c->event);
    /* freed first: what the event starts may send the next command */
    p_ccb->p_curr_cmd = NULL;
    // The top bit marks an answer for the channel machine, and the low seven bits are then its
    // event number. Without that bit, evt is a stream event for the first handle, and 0 means that
    // nobody is told.
    if (evt & 0x80) {
        tAVDT_CCB_EVT ce;
        memset(&ce, 0, sizeof(ce));
        ce.msg = msg;
        /* the handles go with it for START and SUSPEND */
        GKI_freebuf(c);
        p_ccb->p_curr_cmd = NULL;
        // START and SUSPEND go straight to their streams. Sent through the state machine they
        // would end in hdl_ss_rsp, which needs p_curr_cmd, and that is NULL by now.
        if ((evt & 0x7F) == AVDT_CCB_MSG_START_RSP_EVT || (evt & 0x7F) == AVDT_CCB_MSG_SUSPEND_RSP_EVT) {
            UINT8 sevt = (evt & 0x7F) == AVDT_CCB_MSG_START_RSP_EVT ? AVDT_SCB_MSG_START_REJ_EVT
                                                                    : AVDT_SCB_MSG_SUSPEND_REJ_EVT;
            for (UINT8 i = 0; i < n; i++) {
                tAVDT_SCB* s = avdt_scb_by_hdl(hdls[i]);
                if (s) avdt_scb_event(s, sevt, &msg);
            }
        } else {
            avdt_ccb_event(p_ccb, (UINT8)(evt & 0x7F), &ce);
        }
    } else {
        GKI_freebuf(c);
        tAVDT_SCB* s = n ? avdt_scb_by_hdl(hdls[0]) : NULL;
        if (evt != 0 && s != NULL) avdt_scb_event(s, evt, &msg);
    }
}

void avdt_ccb_free_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT*) {
    if (p_ccb->p_curr_cmd) GKI_freebuf(p_ccb->p_curr_cmd);
    p_ccb->p_curr_cmd = NULL;
}

void avdt_ccb_cong_state(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e) {
    p_ccb->cong = e->flag;
}

void avdt_ccb_ret_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e) {
    p_ccb->ret_count++;
    // With a limit of 1 the first expiry already fails the command: ret_count goes from 0 to 1 and
    // is reset. The next command is sent here, as the table row has no second action.
    if (p_ccb->ret_count >= 1) {
        p_ccb->ret_count = 0;
        avdt_ccb_cmd_fail(p_ccb, e);
        avdt_ccb_snd_cmd(p_ccb, e);
    }
}

void avdt_ccb_snd_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT*) {
    // All three conditions are tested again on each pass, because failing a command can run a
    // callback that sends another. The loop then stops and leaves that one outstanding.
    while (!p_ccb->cong && p_ccb->p_curr_msg == NULL && p_ccb->p_curr_cmd == NULL) {
        BT_HDR* p = (BT_HDR*)GKI_dequeue(&p_ccb->cmd_q);
        if (p == NULL) return;
        UINT16 size = (UINT16)(sizeof(BT_HDR) + p->offset + p->len);
        BT_HDR* copy = (BT_HDR*)GKI_getbuf(size);
        if (copy == NULL) {
            /* without its copy the answer could not be matched: the command fails as a
             * command without an answer does, and the next one goes */
            AVDT_TRACE_ERROR("avdt_ccb_snd_cmd out of buffer!!");
            p_ccb->p_curr_cmd = p;
            fail_curr(p_ccb, AVDT_ERR_TIMEOUT);
            continue;
        }
        memcpy(copy, p, size);
        // avdt_msg_send takes over the queued buffer, so this copy is what remains to match the
        // answer and to find the handles. It stays until the answer or a failure.
        p_ccb->p_curr_cmd = copy;
        avdt_msg_send(p_ccb, p);
        return;
    }
}

// A message cut short by congestion is finished first, and NULL tells avdt_msg_send to continue
// it. Otherwise queued responses go out until one reports that sending must stop. Commands come
// last.
void avdt_ccb_snd_msg(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e) {
    if (p_ccb->cong) return;
    if (p_ccb->p_curr_msg != NULL) {
        avdt_msg_send(p_ccb, NULL);
    } else {
        BT_HDR* p;
        while (!p_ccb->cong && (p = (BT_HDR*)GKI_dequeue(&p_ccb->rsp_q)) != NULL) {
            if (avdt_msg_send(p_ccb, p)) break;
        }
    }
    avdt_ccb_snd_cmd(p_ccb, e);
}

void avdt_ccb_snd_discover_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e) {
    p_ccb->p_proc_cback = e->p_cback;
    p_ccb->p_proc_data = e->p_data;
    // Here num_seps is the number of entries in the caller's array at p_data. That array must stay
    // valid until the confirmation.
    p_ccb->proc_param = e->num_seps;
    p_ccb->proc_busy = TRUE;
    tAVDT_MSG m;
    memset(&m, 0, sizeof(m));
    avdt_msg_send_cmd(p_ccb, NULL, 0, AVDT_SIG_DISCOVER, &m);
}

void avdt_ccb_snd_getcap_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e) {
    p_ccb->p_proc_cback = e->p_cback;
    p_ccb->p_proc_data = e->p_data;
    p_ccb->proc_busy = TRUE;
    tAVDT_MSG m;
    memset(&m, 0, sizeof(m));
    m.seid = e->seid;
    avdt_msg_send_cmd(p_ccb, NULL, 0,
                      e->num_seps == AVDT_SIG_GET_ALLCAP ? AVDT_SIG_GET_ALLCAP : AVDT_SIG_GETCAP, &m);
}

static void proc_done(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e, UINT8 evt) {
    // Cleared before the callback, which may start the next procedure at once. Clearing it
    // afterwards would wipe that procedure's mark.
    p_ccb->proc_busy = FALSE;
    if (p_ccb->p_proc_cback) p_ccb->p_proc_cback(0, p_ccb->peer_addr, evt, &e->msg);
}

void avdt_ccb_hdl_discover_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e) {
    proc_done(p_ccb, e, AVDT_DISCOVER_CFM_EVT);
}
void avdt_ccb_hdl_getcap_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e) {
    proc_done(p_ccb, e, AVDT_GETCAP_CFM_EVT);
}

void avdt_ccb_hdl_discover_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e) {
    tAVDT_SEP_INFO info[AVDT_NUM_SCB];
    UINT8 n = 0;
    for (UINT8 i = 0; i < AVDT_NUM_SCB; i++) {
        tAVDT_SCB* s = &avdt_cb.scb[i];
        if (!s->allocated) continue;
        info[n].in_use = s->in_use;
        // SEIDs come from the slot and not from the position in the answer: with slots 0 and 2
        // allocated, info[0] has SEID 1 and info[1] has SEID 3.
        info[n].seid = (UINT8)(i + 1);
        info[n].media_type = s->media_type;
        info[n].tsep = s->tsep;
        n++;
    }
    // The array is local, so the answer must be built before this function returns. The event
    // below does so, running avdt_ccb_snd_discover_rsp within the call.
    e->msg.p_sep_info = info;
    e->msg.num_sep_info = n;
    avdt_ccb_event(p_ccb, AVDT_CCB_API_DISCOVER_RSP_EVT, e);
}

void avdt_ccb_snd_discover_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e) {
    avdt_msg_send_rsp(p_ccb, AVDT_SIG_DISCOVER, &e->msg);
}

void avdt_ccb_hdl_getcap_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e) {
    // A local SEID is at the same time the stream's handle, so no translation is needed.
    tAVDT_SCB* s = avdt_scb_by_hdl(e->msg.seid);
    if (s == NULL) return; /* the parser checked it */
    e->msg.p_cfg = &s->cfg;
    avdt_ccb_event(p_ccb, AVDT_CCB_API_GETCAP_RSP_EVT, e);
}

void avdt_ccb_snd_getcap_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e) {
    avdt_msg_send_rsp(p_ccb, e->msg.sig_id == AVDT_SIG_GET_ALLCAP ? AVDT_SIG_GET_ALLCAP : AVDT_SIG_GETCAP,
                      &e->msg);
}

/* rules: 0 this side's START, 1 this side's SUSPEND, 2 a peer's SUSPEND, 3 a peer's START */
static UINT8 avdt_scb_verify(tAVDT_CCB* p_ccb, UINT8 rule, const UINT8* hdls, UINT8 n, UINT8* p_err_hdl) {
    // START needs open streams and SUSPEND streaming ones, whichever side asks. The first handle
    // that fails ends the check and is left in p_err_hdl, so a list is accepted or refused as a
    // whole.
    UINT8 want = (rule == 0 || rule == 3) ? AVDT_SCB_OPEN_ST : AVDT_SCB_STREAM_ST;
    for (UINT8 i = 0; i < n; i++) {
        tAVDT_SCB* s = avdt_scb_by_hdl(hdls[i]);
        *p_err_hdl = hdls[i];
        if (s == NULL || s->state != want || s->p_ccb != p_ccb) {
            AVDT_TRACE_DEBUG("avdt_scb_verify state %d", s ? s->state : 0xFF);
            return AVDT_ERR_BAD_STATE;
        }
        // Applies to the peer's SUSPEND alone. This side's own SUSPEND, rule 1, skips it.
        if (rule == 2 && (s->nsc_mask & AVDT_NSC_SUSPEND)) {
            AVDT_TRACE_DEBUG("avdt_scb_verify state %d, nsc_mask0x%x, ret: %d", s->state, s->nsc_mask,
                             AVDT_ERR_NSC);
            return AVDT_ERR_NSC;
        }
    }
    return 0;
}

// A refused command is answered with a reject naming the offending SEID, and no stream is told. An
// accepted one raises rsp_evt, whose action sends the response and informs the streams.
static void hdl_ss_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e, UINT8 rule, UINT8 sig, UINT8 rsp_evt) {
    UINT8 bad = 0;
    UINT8 err = avdt_scb_verify(p_ccb, rule, e->msg.seid_list, e->msg.num_seps, &bad);
    if (err != 0) {
        e->msg.err_code = err;
        e->msg.err_param = bad;
        avdt_msg_send_rej(p_ccb, sig, &e->msg);
        return;
    }
    avdt_ccb_event(p_ccb, rsp_evt, e);
}

void avdt_ccb_hdl_start_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e) {
    hdl_ss_cmd(p_ccb, e, 3, AVDT_SIG_START, AVDT_CCB_API_START_RSP_EVT);
}
void avdt_ccb_hdl_suspend_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e) {
    hdl_ss_cmd(p_ccb, e, 2, AVDT_SIG_SUSPEND, AVDT_CCB_API_SUSPEND_RSP_EVT);
}

static void snd_ss_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e, UINT8 sig, UINT8 sevt) {
    // The response is sent or queued before the streams react, so it precedes whatever they send
    // in turn.
    avdt_msg_send_rsp(p_ccb, sig, &e->msg);
    for (UINT8 i = 0; i < e->msg.num_seps; i++) {
        tAVDT_SCB* s = avdt_scb_by_hdl(e->msg.seid_list[i]);
        if (s) avdt_scb_event(s, sevt, &e->msg);
    }
}
void avdt_ccb_snd_start_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e) {
    snd_ss_rsp(p_ccb, e, AVDT_SIG_START, AVDT_SCB_MSG_START_CMD_EVT);
}
void avdt_ccb_snd_suspend_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e) {
    snd_ss_rsp(p_ccb, e, AVDT_SIG_SUSPEND, AVDT_SCB_MSG_SUSPEND_CMD_EVT);
}

static void snd_ss_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e, UINT8 rule, UINT8 sig, UINT8 rej_evt) {
    UINT8 bad = 0;
    // The hdls array in avdt_ccb_cmd_fail and hdl_ss_rsp has AVDT_NUM_SEPS entries, so longer
    // lists are cut.
    UINT8 n = e->num_hdls > AVDT_NUM_SEPS ? AVDT_NUM_SEPS : e->num_hdls;
    UINT8 err = avdt_scb_verify(p_ccb, rule, e->hdls, n, &bad);
    tAVDT_MSG m;
    memset(&m, 0, sizeof(m));
    if (err == 0) {
        // Handles become the peer's SEIDs for the message. The lookup needs no NULL test because
        // avdt_scb_verify has just found each of them.
        for (UINT8 i = 0; i < n; i++) m.seid_list[i] = avdt_scb_by_hdl(e->hdls[i])->peer_seid;
        m.num_seps = n;
        avdt_msg_send_cmd(p_ccb, e->hdls, n, sig, &m);
        return;
    }
    m.err_code = err;
    m.err_param = bad;
    m.sig_id = sig;
    // Nothing was sent, so all the listed streams get the rejection, including those that passed
    // the check.
    for (UINT8 i = 0; i < n; i++) {
        tAVDT_SCB* s = avdt_scb_by_hdl(e->hdls[i]);
        if (s) avdt_scb_event(s, rej_evt, &m);
    }
}
void avdt_ccb_snd_start_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e) {
    snd_ss_cmd(p_ccb, e, 0, AVDT_SIG_START, AVDT_SCB_MSG_START_REJ_EVT);
}
void avdt_ccb_snd_suspend_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e) {
    snd_ss_cmd(p_ccb, e, 1, AVDT_SIG_SUSPEND, AVDT_SCB_MSG_SUSPEND_REJ_EVT);
}

static void hdl_ss_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e, UINT8 ok_evt, UINT8 rej_evt) {
    // The answer carries no list of streams, so they are taken from the outstanding command. This
    // must run before avdt_ccb_free_cmd, which the RCVRSP event triggers.
    if (p_ccb->p_curr_cmd == NULL) return;
    UINT8 hdls[AVDT_NUM_SEPS];
    UINT8 n = avdt_msg_cmd_hdls(p_ccb->p_curr_cmd, hdls);
    for (UINT8 i = 0; i < n; i++) {
        tAVDT_SCB* s = avdt_scb_by_hdl(hdls[i]);
        if (s) avdt_scb_event(s, e->msg.err_code ? rej_evt : ok_evt, &e->msg);
    }
}
void avdt_ccb_hdl_start_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e) {
    hdl_ss_rsp(p_ccb, e, AVDT_SCB_MSG_START_RSP_EVT, AVDT_SCB_MSG_START_REJ_EVT);
}
void avdt_ccb_hdl_suspend_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* e) {
    hdl_ss_rsp(p_ccb, e, AVDT_SCB_MSG_SUSPEND_RSP_EVT, AVDT_SCB_MSG_SUSPEND_REJ_EVT);
}
