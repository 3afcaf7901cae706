/*
 * The AV module beside the stream machines: AVDTP signalling links, the binding of AVRCP
 * channels to streams, the main machine's remote-control actions, the search of the
 * peer's AVRCP records, deregistration and disable. Stack task only.
 */
#include <string.h>

#include "a2d_api.h"
#include "bt_trace.h"
#include "bta_ar_api.h"
#include "bta_av_int.h"
#include "sdp_api.h"

// Passed as op to bta_av_find_lcb: the block is looked up and its bit in conn_lcb is dropped in
// the same call. Other callers here pass 0, which looks the block up and leaves it in use.
#define BTA_AV_LINK_RELEASE 1
// Tag bits for a search that belongs to a remote-control channel without a stream. The RC handle
// sits in the bits below: handle 2 becomes 0xC0 | 2 = 0xC2, and clearing 0xC0 gives 2 again. A
// search for a stream stores the stream's hndl without this tag.
#define BTA_AV_RC_DISC_RC_ONLY 0xC0

// The event structures passed here live on the caller's stack, so p and what it points to last no
// longer than the callback. Without a registered callback the event is dropped.
static void av_report(tBTA_AV_EVT event, tBTA_AV* p) {
    if (bta_av_cb.p_cback) bta_av_cb.p_cback(event, p);
}

static void bta_av_stop_tmr_of(tBTA_AV_SCB* p_scb) {
    if (p_scb) bta_sys_stop_timer(&p_scb->timer);
}

/* ---- link blocks ---- */

tBTA_AV_LCB* bta_av_find_lcb(BD_ADDR addr, UINT8 op) {
    for (int i = 0; i < BTA_AV_NUM_LINKS; i++) {
        const UINT8 mask = (UINT8)(1 << i);
        if ((bta_av_cb.conn_lcb & mask) && bdcmp(bta_av_cb.lcb[i].addr, addr) == 0) {
            if (op == BTA_AV_LINK_RELEASE) {
                // Release clears just the bit. Address and conn_msk stay in the block, which is
                // why the disconnect branch of bta_av_sig_chg can still read conn_msk through the
                // returned pointer. The next connection that takes the slot overwrites them.
                bta_av_cb.conn_lcb &= (UINT8)~mask;
                APPL_TRACE_DEBUG("conn_lcb: 0x%x", bta_av_cb.conn_lcb);
            }
            return &bta_av_cb.lcb[i];
        }
    }
    return NULL;
}

// Reacts to signalling link changes. A connect takes a link block and, for an incoming one, opens
// a window for collisions with a local open; the BTA_AR connect event stops the pending timer; a
// disconnect frees the block and tells the streams that ran over it.
void bta_av_sig_chg(tBTA_AV_DATA* p_data) {
    const tBTA_AV_SIG_CHG* s = &p_data->sig_chg;
    APPL_TRACE_DEBUG("bta_av_sig_chg event: %d", s->avdt_event);
    if (s->avdt_event == AVDT_CONNECT_IND_EVT) {
        tBTA_AV_LCB* p_lcb = bta_av_find_lcb((UINT8*)s->bd_addr, 0);
        // A link that already has a block is left alone, so a repeated connect indication neither
        // takes a second slot nor restarts the timers.
        if (p_lcb != NULL) return;
        int xx;
        for (xx = 0; xx < BTA_AV_NUM_LINKS; xx++)
            if ((bta_av_cb.conn_lcb & (1 << xx)) == 0) break;
        if (xx >= BTA_AV_NUM_LINKS) return;
        APPL_TRACE_DEBUG("conn_lcb: 0x%x", bta_av_cb.conn_lcb);
        // The slot number picks both the link block and the stream, so link xx is served by
        // p_scb[xx]. If no stream is registered there, the link is refused before anything has
        // been marked as used.
        tBTA_AV_SCB* p_scb = bta_av_cb.p_scb[xx];
        if (p_scb == NULL) {
            APPL_TRACE_ERROR("av scb not available for avdt connection");
            AVDT_DisconnectReq((UINT8*)s->bd_addr, NULL);
            return;
        }
        p_lcb = &bta_av_cb.lcb[xx];
        bdcpy(p_lcb->addr, s->bd_addr);
        p_lcb->conn_msk = 0;
        // lidx counts from 1, and 0 means no link. Slot 0 gives lidx 1 and bit 0x01 in conn_lcb,
        // slot 1 gives lidx 2 and bit 0x02.
        p_lcb->lidx = (UINT8)(xx + 1);
        // As a target, an acceptor is made ready for this link now. No stream is connected yet, so
        // shdl is 0; bta_av_conn_chg later finds the block through lidx and fills in shdl.
        if (bta_av_cb.features & BTA_AV_FEAT_RCTG)
            bta_av_rc_create(&bta_av_cb, BTA_AV_RC_ACP, 0, p_lcb->lidx);
        bta_av_cb.conn_lcb |= (UINT8)(1 << xx);
        APPL_TRACE_DEBUG("start sig timer %d", xx);
        // Just the incoming side goes on from here. The peer address must be in the stream block
        // before the machine runs the accept event. For a link set up locally, the block alone is
        // recorded.
        if (s->is_acp) {
            APPL_TRACE_DEBUG("Incoming L2CAP acquired, set state as incoming");
            bdcpy(p_scb->peer_addr, s->bd_addr);
            p_scb->use_rc = TRUE;
            bta_av_ssm_execute(p_scb, BTA_AV_ACP_CONNECT_EVT, p_data);
            // Called directly so that the pending event goes out at once and not after the first
            // timeout. The link bit was set above and conn_msk is still 0, which is what
            // bta_av_sig_timer looks for.
            bta_av_sig_timer(NULL);
            // Plain assignment, not an OR: collision flags left from earlier are dropped and the
            // window starts with this one flag. bta_av_acp_sig_timer_cback closes it and recovers
            // the stream from the timer's param.
            p_scb->coll_mask = BTA_AV_COLL_INC_TMR;
            bta_av_cb.acp_sig_tmr.p_cback = bta_av_acp_sig_timer_cback;
            bta_av_cb.acp_sig_tmr.param = (uintptr_t)xx;
            bta_sys_start_timer(&bta_av_cb.acp_sig_tmr, 0, BTA_AV_ACCEPT_SIGNALLING_TIMEOUT);
        }
    } else if (s->avdt_event == BTA_AR_AVDT_CONN_EVT) {
        bta_sys_stop_timer(&bta_av_cb.sig_tmr);
    } else if (s->avdt_event == AVDT_DISCONNECT_IND_EVT) {
        tBTA_AV_LCB* p_lcb = bta_av_find_lcb((UINT8*)s->bd_addr, BTA_AV_LINK_RELEASE);
        if (p_lcb == NULL) return;
        APPL_TRACE_DEBUG("conn_msk: 0x%x", p_lcb->conn_msk);
        for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
            // Stream i owns bit i + 1 of conn_msk, so the stream with index 1 is told if 0x04 is
            // set. A link on which no stream was connected has conn_msk 0 and wakes none.
            if ((p_lcb->conn_msk & (1 << (i + 1))) && bta_av_cb.p_scb[i])
                bta_av_ssm_execute(bta_av_cb.p_scb[i], BTA_AV_AVDT_DISCONNECT_EVT, NULL);
        }
    }
}

// The timer does no work itself but posts an event, so that the pending links are examined from
// the message path. If no buffer is left, this tick is lost and the timer is not armed again from
// here.
static void bta_av_sig_tmr_cback(TIMER_LIST_ENT*, UINT32) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    if (p == NULL) return;
    memset(p, 0, sizeof(*p));
    p->event = BTA_AV_SIG_TIMER_EVT;
    bta_sys_sendmsg(p);
}

// Reports links that have signalling but no connected stream yet. It runs both on an incoming
// connection and on the timer event, and rearms the timer while such a link exists, so the pending
// event repeats until conn_msk becomes non-zero or the link goes. With no such link the timer is
// not restarted and the cycle ends.
void bta_av_sig_timer(tBTA_AV_DATA*) {
    APPL_TRACE_DEBUG("bta_av_sig_timer");
    for (int i = 0; i < BTA_AV_NUM_LINKS; i++) {
        tBTA_AV_LCB* p_lcb = &bta_av_cb.lcb[i];
        if ((bta_av_cb.conn_lcb & (1 << i)) && p_lcb->conn_msk == 0) {
            bta_av_cb.sig_tmr.p_cback = bta_av_sig_tmr_cback;
            // One timer serves all links. With two pending links it is started twice, and each
            // link still gets its own report in the same pass.
            bta_sys_start_timer(&bta_av_cb.sig_tmr, BTA_AV_SIG_TIMER_EVT, BTA_AV_SIG_TIME_VAL);
            tBTA_AV av;
            memset(&av, 0, sizeof(av));
            bdcpy(av.pend.bd_addr, p_lcb->addr);
            av_report(BTA_AV_PENDING_EVT, &av);
        }
    }
}

// End of the window opened in bta_av_sig_chg for an incoming link. If the stream is opening by
// itself, its own discovery goes ahead; if it is incoming and an API open arrived meanwhile, that
// open is posted again. In other states just the flag is cleared.
void bta_av_acp_sig_timer_cback(TIMER_LIST_ENT* p_tle, UINT32) {
    const UINT8 inx = (UINT8)p_tle->param;
    if (inx >= BTA_AV_NUM_STRS) return;
    tBTA_AV_SCB* p_scb = bta_av_cb.p_scb[inx];
    if (p_scb == NULL) return;
    APPL_TRACE_DEBUG("bta_av_acp_sig_timer_cback, coll_mask = 0x%02X", p_scb->coll_mask);
    // A cleared flag means the window has already been ended elsewhere, so a late expiry changes
    // nothing.
    if ((p_scb->coll_mask & BTA_AV_COLL_INC_TMR) == 0) return;
    p_scb->coll_mask &= (UINT8)~BTA_AV_COLL_INC_TMR;
    if (bta_av_is_scb_opening(p_scb)) {
        bta_av_discover_req(p_scb, NULL);
    } else if (bta_av_is_scb_incoming(p_scb) && (p_scb->coll_mask & BTA_AV_COLL_API_CALLED)) {
        // The flag is cleared before the replay, so the same stored open is not posted twice. The
        // stream is put back to its initial state first, because the posted open is to be handled
        // as a fresh one.
        p_scb->coll_mask &= (UINT8)~BTA_AV_COLL_API_CALLED;
        /* the open that waited for the window is replayed */
        bta_av_set_scb_sst_init(p_scb);
        tBTA_AV_API_OPEN* p = (tBTA_AV_API_OPEN*)GKI_getbuf(sizeof(tBTA_AV_API_OPEN));
        if (p == NULL) return;
        *p = p_scb->open_api;
        p->hdr.event = BTA_AV_API_OPEN_EVT;
        // The handler finds the stream by the header, so the header is filled in anew after the
        // copy of the stored open has overwritten the whole buffer.
        p->hdr.layer_specific = p_scb->hndl;
        bta_sys_sendmsg(p);
    }
}

void bta_av_api_disconnect(tBTA_AV_DATA* p_data) {
    AVDT_DisconnectReq(p_data->api_discnt.bd_addr, bta_av_conn_cback);
    bta_sys_stop_timer(&bta_av_cb.sig_tmr);
}

/* ---- stream connection changes ---- */

void bta_av_conn_chg(tBTA_AV_DATA* p_data) {
    tBTA_AV_SCB* p_scb = bta_av_hndl_to_scb(p_data->hdr.layer_specific);
    if (p_scb == NULL) return;
    const UINT8 mask = (UINT8)(1 << p_scb->hdi);
    const BOOLEAN up = p_data->conn_chg.is_up;
    BOOLEAN chk_restore = FALSE;
    tBTA_AV_LCB* p_lcb = NULL;
    if (up) {
        p_lcb = bta_av_find_lcb(p_data->conn_chg.peer_addr, 0);
        if (p_lcb) p_lcb->conn_msk |= (UINT8)(1 << (p_scb->hdi + 1));
        for (int i = 0; i < BTA_AV_NUM_RCB; i++) {
            tBTA_AV_RCB* r = &bta_av_cb.rcb[i];
            // The acceptor made for this link in bta_av_sig_chg had no stream. Matching lidx finds
            // it, and the first match is bound to the stream. Without a link block nothing is
            // bound.
            if (p_lcb && r->lidx == p_lcb->lidx && r->handle != BTA_AV_RC_HANDLE_NONE) {
                r->shdl = (UINT8)(p_scb->hdi + 1);
                APPL_TRACE_DEBUG("conn_chg up[%d]: %d, status=0x%x, shdl:%d, lidx:%d", i, r->handle,
                                 r->status, r->shdl, r->lidx);
                break;
            }
        }
        // The count grows just when the bit was clear, so a repeated up event for the same stream
        // does not count it twice.
        if ((bta_av_cb.conn_audio & mask) == 0) {
            bta_av_cb.conn_audio |= mask;
            bta_av_cb.audio_open_cnt++;
        }
        /* a peer whose remote control came first over the remote-control-only link */
        tBTA_AV_LCB* p_lcb_rc = &bta_av_cb.lcb[BTA_AV_NUM_LINKS];
        // rc_acp_idx is the slot plus 1, with 0 for none, so its range is checked before it is
        // used as an index.
        if (bta_av_cb.rc_acp_handle != BTA_AV_RC_HANDLE_NONE && bta_av_cb.rc_acp_idx > 0 &&
            bta_av_cb.rc_acp_idx <= BTA_AV_NUM_RCB) {
            tBTA_AV_RCB* p_acp = &bta_av_cb.rcb[bta_av_cb.rc_acp_idx - 1];
            if ((p_acp->status & BTA_AV_RC_CONN_MASK) && p_lcb_rc->conn_msk &&
                bdcmp(p_lcb_rc->addr, p_data->conn_chg.peer_addr) == 0) {
                APPL_TRACE_DEBUG("rc_acp is connected && conn_chg on same addr p_lcb_rc->conn_msk:x%x",
                                 p_lcb_rc->conn_msk);
                // The remote-control-only link is given up first, which frees that block for
                // another peer. The connected channel then moves to the stream: the stream takes
                // its handle, and the channel takes the stream's shdl and link.
                p_lcb_rc->conn_msk = 0;
                p_scb->rc_handle = bta_av_cb.rc_acp_handle;
                p_acp->shdl = (UINT8)(p_scb->hdi + 1);
                p_acp->lidx = p_lcb ? p_lcb->lidx : 0;
                APPL_TRACE_DEBUG("update rc_acp shdl:%d/%d srch:%d", p_acp->shdl, p_scb->hdi + 1,
                                 p_acp->lidx);
                for (int i = 0; i < BTA_AV_NUM_RCB; i++) {
                    tBTA_AV_RCB* r = &bta_av_cb.rcb[i];
                    // The stream now has two blocks: the connected channel, and the idle acceptor
                    // bound to it further up. The idle one becomes the new general acceptor with
                    // no stream, so that a further peer can still connect remote control first.
                    if (r != p_acp && r->handle != BTA_AV_RC_HANDLE_NONE && r->shdl == p_scb->hdi + 1 &&
                        (r->status & BTA_AV_RC_CONN_MASK) == 0) {
                        r->lidx = BTA_AV_RC_ONLY_LIDX;
                        r->shdl = 0;
                        bta_av_cb.rc_acp_handle = r->handle;
                        bta_av_cb.rc_acp_idx = (UINT8)(i + 1);
                        APPL_TRACE_DEBUG("new rc_acp_handle:%d, idx:%d", r->handle, i + 1);
                        break;
                    }
                }
            }
        }
    } else {
        // Both the bit and the count are tested, so a down event for a stream that never came up
        // cannot push the count below zero.
        if ((bta_av_cb.conn_audio & mask) && bta_av_cb.audio_open_cnt) bta_av_cb.audio_open_cnt--;
        bta_av_cb.conn_audio &= (UINT8)~mask;
        bta_av_cb.conn_video &= (UINT8)~mask;
        p_lcb = bta_av_find_lcb(p_data->conn_chg.peer_addr, 0);
        if (p_lcb) p_lcb->conn_msk &= (UINT8) ~(1 << (p_scb->hdi + 1));
        bta_av_stop_tmr_of(p_scb);
        // With the address wiped, bta_av_rc_opened no longer matches a later channel from this
        // peer to the stream. The link lookup above uses the address in the event, not this one.
        memset(p_scb->peer_addr, 0, BD_ADDR_LEN);
        for (int i = 0; i < BTA_AV_NUM_RCB; i++) {
            tBTA_AV_RCB* r = &bta_av_cb.rcb[i];
            if (r->handle != BTA_AV_RC_HANDLE_NONE && r->shdl == p_scb->hdi + 1) {
                APPL_TRACE_DEBUG("conn_chg dn[%d]: %d, status=0x%x, shdl:%d, lidx:%d", i, r->handle,
                                 r->status, r->shdl, r->lidx);
                bta_av_del_rc(r);
                break;
            }
        }
        // When the last stream is down, channels still bound to a stream go too. During disable
        // the unbound ones go as well, including the general acceptor.
        if (bta_av_cb.conn_audio == 0 && bta_av_cb.conn_video == 0) {
            for (int i = 0; i < BTA_AV_NUM_RCB; i++)
                if (bta_av_cb.disabling || bta_av_cb.rcb[i].shdl) bta_av_del_rc(&bta_av_cb.rcb[i]);
        }
        // The deletions above may have taken the general acceptor. It is created again so that
        // peers can still reach the target, except during disable, where it would undo the
        // teardown.
        if ((bta_av_cb.features & BTA_AV_FEAT_RCTG) && bta_av_cb.rc_acp_handle == BTA_AV_RC_HANDLE_NONE &&
            !bta_av_cb.disabling)
            bta_av_rc_create(&bta_av_cb, BTA_AV_RC_ACP, 0, BTA_AV_RC_ONLY_LIDX);
        // With one audio stream left the role switch restriction is no longer needed for several
        // links, so the default policy allows switching again.
        if (bta_av_cb.audio_open_cnt == 1) {
            chk_restore = TRUE;
            bta_sys_set_default_policy(BTA_ID_AV, BTA_AV_POLICY_SWITCH);
            bta_av_restore_switch();
        }
        for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
            tBTA_AV_SCB* p = bta_av_cb.p_scb[i];
            // Streams already started take over the new number of open streams. At zero the old
            // value is kept, because co_started also serves as the started flag and would
            // otherwise be lost.
            if (p && p->co_started && bta_av_cb.audio_open_cnt) p->co_started = bta_av_cb.audio_open_cnt;
        }
    }
    APPL_TRACE_DEBUG("bta_av_conn_chg audio:%x video:%x up:%d conn_msk:0x%x chk_restore:%d audio_open_cnt:%d",
                     bta_av_cb.conn_audio, bta_av_cb.conn_video, up, p_lcb ? p_lcb->conn_msk : 0, chk_restore,
                     bta_av_cb.audio_open_cnt);
}

/* ---- remote-control channels ---- */

static void bta_av_rc_ctrl_cback(UINT8 handle, UINT8 event, UINT16, BD_ADDR peer_addr) {
    APPL_TRACE_EVENT("bta_av_rc_ctrl_cback handle: %d event=0x%x", handle, event);
    UINT16 msg_event;
    if (event == AVRC_OPEN_IND_EVT)
        msg_event = BTA_AV_AVRC_OPEN_EVT;
    else if (event == AVRC_CLOSE_IND_EVT)
        msg_event = BTA_AV_AVRC_CLOSE_EVT;
    else
        return;
    tBTA_AV_RC_CONN_CHG* p = (tBTA_AV_RC_CONN_CHG*)GKI_getbuf(sizeof(tBTA_AV_RC_CONN_CHG));
    if (p == NULL) return;
    memset(p, 0, sizeof(*p));
    p->hdr.event = msg_event;
    p->handle = handle;
    if (peer_addr) bdcpy(p->peer_addr, peer_addr);
    bta_sys_sendmsg(p);
}

// Copies a received message into one buffer, structure first and payload right behind it, since
// the data pointers in p_msg belong to the caller. A vendor payload longer than
// BTA_AV_VENDOR_DATA_MAX is cut to that length.
static void bta_av_rc_msg_cback(UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG* p_msg) {
    APPL_TRACE_EVENT("bta_av_rc_msg_cback handle: %d opcode=0x%x", handle, opcode);
    UINT16 data_len = 0;
    const UINT8* p_src = NULL;
    if (opcode == AVRC_OP_VENDOR && p_msg->vendor.p_vendor_data) {
        data_len = p_msg->vendor.vendor_len > BTA_AV_VENDOR_DATA_MAX ? BTA_AV_VENDOR_DATA_MAX
                                                                     : p_msg->vendor.vendor_len;
        p_src = p_msg->vendor.p_vendor_data;
    } else if (opcode == AVRC_OP_PASS_THRU && p_msg->pass.p_pass_data) {
        data_len = p_msg->pass.pass_len;
        p_src = p_msg->pass.p_pass_data;
    }
    tBTA_AV_RC_MSG* p = (tBTA_AV_RC_MSG*)GKI_getbuf((UINT16)(sizeof(tBTA_AV_RC_MSG) + data_len));
    if (p == NULL) return;
    memset(p, 0, sizeof(*p));
    p->hdr.event = BTA_AV_AVRC_MSG_EVT;
    p->handle = handle;
    p->label = label;
    p->opcode = opcode;
    p->msg = *p_msg;
    if (data_len) {
        // p + 1 is the first byte after the structure. The copied message still holds the caller's
        // pointer, so it is redirected to this copy; the vendor length is set too, as it may have
        // been cut.
        UINT8* p_dst = (UINT8*)(p + 1);
        memcpy(p_dst, p_src, data_len);
        if (opcode == AVRC_OP_VENDOR) {
            p->msg.vendor.p_vendor_data = p_dst;
            p->msg.vendor.vendor_len = data_len;
        } else {
            p->msg.pass.p_pass_data = p_dst;
        }
    } else if (opcode == AVRC_OP_VENDOR) {
        // Without copied data the pointer and length are both reset, so the receiver cannot meet a
        // length without data or a pointer to the caller's memory.
        p->msg.vendor.p_vendor_data = NULL;
        p->msg.vendor.vendor_len = 0;
    } else if (opcode == AVRC_OP_PASS_THRU) {
        p->msg.pass.p_pass_data = NULL;
        p->msg.pass.pass_len = 0;
    }
    bta_sys_sendmsg(p);
}

// Opens an AVRCP channel and records it in rcb[handle], so the handle is also the slot number. An
// acceptor listens for a peer, while an initiator connects to the peer of stream shdl. Returns
// BTA_AV_RC_HANDLE_NONE if the stream is missing, the open fails or the handle has no slot.
UINT8 bta_av_rc_create(tBTA_AV_CB* p_cb, UINT8 role, UINT8 shdl, UINT8 lidx) {
    tAVRC_CONN_CB ccb;
    BD_ADDR peer;
    UINT8 status = BTA_AV_RC_ROLE_ACP;
    UINT8 rc_handle = BTA_AV_RC_HANDLE_NONE;
    if (role == BTA_AV_RC_ACP) {
        // An acceptor already bound to this stream is returned and not opened a second time. With
        // shdl 0 the loop does not run, since several acceptors may exist without a stream.
        for (int i = 0; shdl && i < BTA_AV_NUM_RCB; i++) {
            if (p_cb->rcb[i].handle != BTA_AV_RC_HANDLE_NONE && p_cb->rcb[i].shdl == shdl) {
                APPL_TRACE_ERROR("bta_av_rc_create ACP handle exist for shdl:%d", shdl);
                return p_cb->rcb[i].handle;
            }
        }
        memset(peer, 0xFF, BD_ADDR_LEN);
    } else {
        tBTA_AV_SCB* p_scb = shdl ? p_cb->p_scb[shdl - 1] : NULL;
        if (p_scb == NULL) return BTA_AV_RC_HANDLE_NONE;
        bdcpy(peer, p_scb->peer_addr);
        status = 0;
    }
    ccb.p_ctrl_cback = bta_av_rc_ctrl_cback;
    ccb.p_msg_cback = bta_av_rc_msg_cback;
    ccb.company_id = p_bta_av_cfg->company_id;
    ccb.conn = role;
    // The low three bits of the local features are handed over as the control role: features 0x0B
    // would give 3.
    ccb.control = (UINT8)(p_cb->features & 7);
    if (AVRC_Open(&rc_handle, &ccb, peer) != AVRC_SUCCESS) return BTA_AV_RC_HANDLE_NONE;
    // The handle is about to index the table, so one outside it is closed again at once.
    if (rc_handle >= BTA_AV_NUM_RCB) {
        AVRC_Close(rc_handle);
        return BTA_AV_RC_HANDLE_NONE;
    }
    tBTA_AV_RCB* p_rcb = &p_cb->rcb[rc_handle];
    if (p_rcb->handle != BTA_AV_RC_HANDLE_NONE)
        APPL_TRACE_ERROR("bta_av_rc_create found duplicated handle:%d", rc_handle);
    p_rcb->handle = rc_handle;
    p_rcb->status = status;
    p_rcb->shdl = shdl;
    p_rcb->lidx = lidx;
    p_rcb->peer_features = 0;
    // A channel created with this lidx is the general acceptor, for peers without a stream. Its
    // handle and slot plus 1 are kept apart, so handle 0 gives idx 1 and idx 0 can mean none.
    if (lidx == BTA_AV_RC_ONLY_LIDX) {
        p_cb->rc_acp_handle = rc_handle;
        p_cb->rc_acp_idx = (UINT8)(rc_handle + 1);
        APPL_TRACE_DEBUG("rc_acp_handle:%d idx:%d", p_cb->rc_acp_handle, p_cb->rc_acp_idx);
    }
    APPL_TRACE_DEBUG("create %d, role: %d, shdl:%d, rc_handle:%d, lidx:%d, status:0x%x", rc_handle, role,
                     shdl, p_rcb->handle, lidx, p_rcb->status);
    return rc_handle;
}

tBTA_AV_RCB* bta_av_get_rcb_by_shdl(UINT8 shdl) {
    for (int i = 0; i < BTA_AV_NUM_RCB; i++)
        if (bta_av_cb.rcb[i].shdl == shdl && bta_av_cb.rcb[i].handle != BTA_AV_RC_HANDLE_NONE)
            return &bta_av_cb.rcb[i];
    return NULL;
}

// Detaches the channel from its stream and closes it. A block that is free already is skipped,
// which lets callers run over the whole table.
void bta_av_del_rc(tBTA_AV_RCB* p_rcb) {
    if (p_rcb->handle == BTA_AV_RC_HANDLE_NONE) return;
    if (p_rcb->shdl && p_rcb->shdl <= BTA_AV_NUM_STRS) {
        tBTA_AV_SCB* p_scb = bta_av_cb.p_scb[p_rcb->shdl - 1];
        if (p_scb) {
            APPL_TRACE_DEBUG("bta_av_del_rc shdl:%d, srch:%d rc_handle:%d", p_rcb->shdl, p_scb->hdi + 1,
                             p_scb->rc_handle);
            // Cleared only if the stream still points to this channel; it may have been given
            // another one in the meantime.
            if (p_scb->rc_handle == p_rcb->handle) p_scb->rc_handle = BTA_AV_RC_HANDLE_NONE;
            bta_av_stop_tmr_of(p_scb);
        }
    }
    APPL_TRACE_EVENT("bta_av_del_rc  handle: %d status=0x%x, rc_acp_handle:%d, idx:%d", p_rcb->handle,
                     p_rcb->status, bta_av_cb.rc_acp_handle, bta_av_cb.rc_acp_idx);
    const UINT8 handle = p_rcb->handle;
    const BOOLEAN connected_acp = (p_rcb->status & (BTA_AV_RC_ROLE_ACP | BTA_AV_RC_CONN_MASK)) ==
                                  (BTA_AV_RC_ROLE_ACP | BTA_AV_RC_CONN_MASK);
    const BOOLEAN is_acp = handle == bta_av_cb.rc_acp_handle;
    // A connected acceptor keeps its block until the close indication comes, because
    // bta_av_rc_closed needs its handle, shdl and lidx to report the right peer. Other blocks are
    // freed now. After memset the handle must be set to none, since 0 is a valid handle.
    if (!connected_acp) {
        memset(p_rcb, 0, sizeof(*p_rcb));
        p_rcb->handle = BTA_AV_RC_HANDLE_NONE;
    }
    AVRC_Close(handle);
    if (is_acp) bta_av_cb.rc_acp_handle = BTA_AV_RC_HANDLE_NONE;
    APPL_TRACE_EVENT("end del_rc handle: %d status=0x%x, rc_acp_handle:%d, lidx:%d", p_rcb->handle,
                     p_rcb->status, bta_av_cb.rc_acp_handle, p_rcb->lidx);
}

// Binds a newly opened channel to the stream with the same peer address, or to the
// remote-control-only link if there is none, then reports it. The peer's features are searched for
// when they are not yet known.
void bta_av_rc_opened(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
    const tBTA_AV_RC_CONN_CHG* c = &p_data->rc_conn_chg;
    int shdl = 0;
    tBTA_AV_SCB* p_scb = NULL;
    for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
        tBTA_AV_SCB* p = p_cb->p_scb[i];
        APPL_TRACE_DEBUG("bta_av_rc_opened shdl:%d, srch %d", i + 1, p ? p->hdi + 1 : 0);
        if (p && bdcmp(p->peer_addr, c->peer_addr) == 0) {
            p_scb = p;
            shdl = i + 1;
            APPL_TRACE_DEBUG("use_rc:%d", p->use_rc);
            bta_sys_stop_timer(&p->timer);
            p->rc_handle = c->handle;
            break;
        }
    }
    if (c->handle >= BTA_AV_NUM_RCB) return;
    tBTA_AV_RCB* p_rcb = &p_cb->rcb[c->handle];
    // The open event travelled as a message, and the channel may have been deleted before it
    // arrived. A slot that no longer carries the handle is therefore left alone.
    if (p_rcb->handle != c->handle) {
        APPL_TRACE_ERROR("not a valid handle:%d any more", c->handle);
        return;
    }
    // A peer with a stream came in on the general acceptor. Say that is handle 1 and the stream's
    // own block is handle 0 with lidx 1: handle 1 takes lidx 1, handle 0 takes the general lidx
    // and shdl 0, and rc_acp_handle becomes 0 with idx 1. A general acceptor thus stays free.
    if (p_cb->rc_acp_handle == c->handle && shdl) {
        tBTA_AV_RCB* p_old = bta_av_get_rcb_by_shdl((UINT8)shdl);
        if (p_old && p_old != p_rcb) {
            const UINT8 tmp = p_old->lidx;
            p_old->lidx = p_rcb->lidx;
            p_rcb->lidx = tmp;
            p_old->shdl = 0;
            p_cb->rc_acp_handle = p_old->handle;
            p_cb->rc_acp_idx = (UINT8)(p_old->handle + 1);
            APPL_TRACE_DEBUG("switching RCB rc_acp_handle:%d idx:%d", p_cb->rc_acp_handle, p_cb->rc_acp_idx);
        }
    }
    p_rcb->shdl = (UINT8)shdl;
    p_rcb->status |= BTA_AV_RC_CONN_MASK;
    APPL_TRACE_DEBUG("bta_av_rc_opened rcb[%d] shdl:%d lidx:%d/%d", c->handle, shdl, p_rcb->lidx,
                     p_cb->lcb[BTA_AV_NUM_LINKS].lidx);
    if (p_scb && !p_scb->use_rc && (p_scb->role & BTA_AV_ROLE_AD_ACP) == 0) {
        APPL_TRACE_DEBUG("closing rc channel");
        AVRC_Close(c->handle);
    }
    tBTA_AV_LCB* p_lcb_rc = &p_cb->lcb[BTA_AV_NUM_LINKS];
    // No stream has this address, so the peer goes into the extra link block. conn_msk 1 marks
    // that block as taken, and bta_av_conn_chg compares the address when a stream to the same peer
    // follows. If the block is taken already, it is left as it is.
    if (shdl == 0 && p_lcb_rc->conn_msk == 0) {
        bdcpy(p_lcb_rc->addr, c->peer_addr);
        APPL_TRACE_DEBUG("rc_only bd_addr:%02x-%02x-%02x-%02x-%02x-%02x", c->peer_addr[0], c->peer_addr[1],
                         c->peer_addr[2], c->peer_addr[3], c->peer_addr[4], c->peer_addr[5]);
        p_lcb_rc->lidx = BTA_AV_RC_ONLY_LIDX;
        p_rcb->lidx = BTA_AV_RC_ONLY_LIDX;
        p_lcb_rc->conn_msk = 1;
        APPL_TRACE_DEBUG("rcb[%d].lidx=%d, lcb.conn_msk=x%x", c->handle, p_rcb->lidx, p_lcb_rc->conn_msk);
    }
    tBTA_AV av;
    memset(&av, 0, sizeof(av));
    av.rc_open.rc_handle = c->handle;
    bdcpy(av.rc_open.peer_addr, c->peer_addr);
    av.rc_open.peer_features = p_rcb->peer_features;
    av.rc_open.status = BTA_AV_SUCCESS;
    APPL_TRACE_DEBUG("local features:x%x peer_features:x%x", p_cb->features, p_rcb->peer_features);
    // Zero means the peer's records have not been read for this channel. The application gets a
    // provisional RCCT in this event, but the block keeps 0; the real set follows with
    // BTA_AV_RC_FEAT_EVT. A channel created after a search already has its features and skips
    // this.
    if (av.rc_open.peer_features == 0) {
        av.rc_open.peer_features = BTA_AV_FEAT_RCCT;
        bta_av_rc_disc(shdl ? (UINT8)(p_cb->p_scb[shdl - 1]->hndl)
                            : (UINT8)(BTA_AV_RC_DISC_RC_ONLY | c->handle));
    }
    av_report(BTA_AV_RC_OPEN_EVT, &av);
}

static void bta_av_avrc_sdp_cback(UINT16) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    if (p == NULL) return;
    memset(p, 0, sizeof(*p));
    p->event = BTA_AV_SDP_AVRC_DISC_EVT;
    bta_sys_sendmsg(p);
}

void bta_av_rc_disc(UINT8 disc) {
    APPL_TRACE_DEBUG("bta_av_rc_disc 0x%x, %d", disc, bta_av_cb.disc);
    if (bta_av_cb.disc != 0) return;
    BD_ADDR addr;
    if ((disc & BTA_AV_CHNL_MSK) == BTA_AV_RC_DISC_RC_ONLY) {
        const UINT8 h = (UINT8)(disc & ~BTA_AV_RC_DISC_RC_ONLY);
        if (h >= BTA_AV_NUM_RCB) return;
        bdcpy(addr, bta_av_cb.lcb[BTA_AV_NUM_LINKS].addr);
    } else {
        tBTA_AV_SCB* p_scb = bta_av_hndl_to_scb(disc);
        if (p_scb == NULL) return;
        bdcpy(addr, p_scb->peer_addr);
    }
    // A buffer left from a search that failed to start is used again; it is freed when a search is
    // done or on disable.
    if (bta_av_cb.p_disc_db == NULL) bta_av_cb.p_disc_db = GKI_getbuf(BTA_AV_DISC_BUF_SIZE);
    if (bta_av_cb.p_disc_db == NULL) return;
    static UINT16 attrs[] = {0x0001, 0x0009, 0x0311};
    tAVRC_SDP_DB_PARAMS db;
    db.db_len = BTA_AV_DISC_BUF_SIZE;
    db.p_db = bta_av_cb.p_disc_db;
    db.num_attr = 3;
    db.p_attrs = attrs;
    if (AVRC_FindService(0x110E, addr, &db, bta_av_avrc_sdp_cback) == AVRC_SUCCESS) {
        // Set only once the search has been accepted. Otherwise disc would stay non-zero with no
        // result to clear it, and block later searches.
        bta_av_cb.disc = disc;
        APPL_TRACE_DEBUG("disc %d", bta_av_cb.disc);
    }
}

// Derives the peer's feature bits from the database for all records of the given class. Bits are
// added up over the records, so one record can supply what another lacks.
static tBTA_AV_FEAT bta_av_check_peer_features(UINT16 service_uuid) {
    APPL_TRACE_DEBUG("bta_av_check_peer_features service_uuid:x%x", service_uuid);
    tBTA_AV_FEAT peer_features = 0;
    tSDP_DISC_REC* p_rec = NULL;
    while ((p_rec = SDP_FindServiceInDb((tSDP_DISCOVERY_DB*)bta_av_cb.p_disc_db, service_uuid, p_rec)) !=
           NULL) {
        if (SDP_FindAttributeInRec(p_rec, 0x0001) != NULL) {
            // These two lookups run over the whole database, not just p_rec. A peer can so be
            // credited with both roles while the loop stands on a single record.
            if (SDP_FindServiceInDb((tSDP_DISCOVERY_DB*)bta_av_cb.p_disc_db, 0x110E, NULL))
                peer_features |= BTA_AV_FEAT_RCCT;
            if (SDP_FindServiceInDb((tSDP_DISCOVERY_DB*)bta_av_cb.p_disc_db, 0x110C, NULL))
                peer_features |= BTA_AV_FEAT_RCTG;
        }
        if (SDP_FindAttributeInRec(p_rec, 0x0009) != NULL) {
            // Starting at 0 means that a record without a readable version adds no version
            // features. With 0x0103 the peer gets VENDOR and METADATA; with 0x0104 it gets
            // ADV_CTRL as well.
            UINT16 peer_rc_version = 0;
            SDP_FindProfileVersionInRec(p_rec, 0x110E, &peer_rc_version);
            APPL_TRACE_DEBUG("peer_rc_version 0x%x", peer_rc_version);
            if (peer_rc_version >= 0x0103) peer_features |= (BTA_AV_FEAT_VENDOR | BTA_AV_FEAT_METADATA);
            if (peer_rc_version > 0x0103) {
                peer_features |= BTA_AV_FEAT_ADV_CTRL;
                tSDP_DISC_ATTR* p_attr = SDP_FindAttributeInRec(p_rec, 0x0311);
                if (p_attr && (p_attr->attr_value.u16 & 0x40)) peer_features |= BTA_AV_FEAT_REPORT;
            }
        }
    }
    APPL_TRACE_DEBUG("peer_features:x%x", peer_features);
    return peer_features;
}

// Uses the result in one of three ways: an existing channel gets the features, a stream without a
// channel gets one opened if the roles fit, and otherwise a stream that wanted remote control is
// told that it failed.
void bta_av_rc_disc_done(tBTA_AV_DATA*) {
    APPL_TRACE_DEBUG("bta_av_rc_disc_done disc:x%x", bta_av_cb.disc);
    const UINT8 disc = bta_av_cb.disc;
    tBTA_AV_SCB* p_scb = NULL;
    tBTA_AV_RCB* p_rcb = NULL;
    UINT8 rc_handle = BTA_AV_RC_HANDLE_NONE;
    if ((disc & BTA_AV_CHNL_MSK) == BTA_AV_RC_DISC_RC_ONLY) {
        rc_handle = (UINT8)(disc & ~BTA_AV_RC_DISC_RC_ONLY);
        if (rc_handle < BTA_AV_NUM_RCB) p_rcb = &bta_av_cb.rcb[rc_handle];
    } else {
        p_scb = bta_av_hndl_to_scb(disc);
        if (p_scb) rc_handle = p_scb->rc_handle;
        // A stream without a channel has the none handle, which falls outside the table, so p_rcb
        // stays NULL and the code goes on to the part that opens one.
        if (rc_handle < BTA_AV_NUM_RCB) p_rcb = &bta_av_cb.rcb[rc_handle];
    }
    tBTA_AV_FEAT peer_features = bta_av_cb.p_disc_db ? bta_av_check_peer_features(0x110E) : 0;
    // A peer may state a higher version in its 0x110C record than in its 0x110E record. The second
    // pass is made only if advanced control is supported here and the first pass did not find it.
    if ((bta_av_cb.features & BTA_AV_FEAT_ADV_CTRL) && (peer_features & BTA_AV_FEAT_ADV_CTRL) == 0 &&
        bta_av_cb.p_disc_db)
        peer_features |= bta_av_check_peer_features(0x110C);
    // The features are out of the database by now, so it can be freed. disc is cleared before the
    // application is called, so that a new search can be started from there on.
    bta_av_cb.disc = 0;
    utl_freebuf(&bta_av_cb.p_disc_db);
    APPL_TRACE_DEBUG("peer_features 0x%x, features 0x%x", peer_features, bta_av_cb.features);

    if (p_rcb && p_rcb->handle != BTA_AV_RC_HANDLE_NONE) {
        p_rcb->peer_features = peer_features;
        tBTA_AV av;
        memset(&av, 0, sizeof(av));
        av.rc_feat.rc_handle = rc_handle;
        av.rc_feat.peer_features = peer_features;
        av_report(BTA_AV_RC_FEAT_EVT, &av);
        return;
    }
    if (p_scb == NULL) return;
    // A channel makes sense only if one side controls and the other is the target. Either pairing
    // will do.
    if (((bta_av_cb.features & BTA_AV_FEAT_RCCT) && (peer_features & BTA_AV_FEAT_RCTG)) ||
        ((bta_av_cb.features & BTA_AV_FEAT_RCTG) && (peer_features & BTA_AV_FEAT_RCCT))) {
        tBTA_AV_LCB* p_lcb = bta_av_find_lcb(p_scb->peer_addr, 0);
        if (p_lcb == NULL) {
            APPL_TRACE_ERROR("can not find LCB!!");
            return;
        }
        const UINT8 h = bta_av_rc_create(&bta_av_cb, BTA_AV_RC_INT, (UINT8)(p_scb->hdi + 1), p_lcb->lidx);
        // Storing the features here keeps bta_av_rc_opened from starting the same search again
        // when this channel opens. The range check also catches a failed create.
        if (h < BTA_AV_NUM_RCB) bta_av_cb.rcb[h].peer_features = peer_features;
    } else if (p_scb->use_rc) {
        p_scb->use_rc = FALSE;
        tBTA_AV av;
        memset(&av, 0, sizeof(av));
        av.rc_open.rc_handle = BTA_AV_RC_HANDLE_NONE;
        bdcpy(av.rc_open.peer_addr, p_scb->peer_addr);
        av.rc_open.status = BTA_AV_FAIL_SDP;
        av_report(BTA_AV_RC_OPEN_EVT, &av);
    }
}

// Cleans up after a closed channel, puts the general acceptor back if needed and reports the
// close. While going through the table it also notes whether another channel is still connected.
void bta_av_rc_closed(tBTA_AV_DATA* p_data) {
    const tBTA_AV_RC_CONN_CHG* c = &p_data->rc_conn_chg;
    APPL_TRACE_DEBUG("bta_av_rc_closed rc_handle:%d", c->handle);
    tBTA_AV av;
    memset(&av, 0, sizeof(av));
    av.rc_close.rc_handle = c->handle;
    bdcpy(av.rc_close.peer_addr, c->peer_addr);
    BOOLEAN conn = FALSE;
    for (int i = 0; i < BTA_AV_NUM_RCB; i++) {
        tBTA_AV_RCB* p_rcb = &bta_av_cb.rcb[i];
        if (p_rcb->handle != c->handle || p_rcb->handle == BTA_AV_RC_HANDLE_NONE) {
            if (p_rcb->handle != BTA_AV_RC_HANDLE_NONE && (p_rcb->status & BTA_AV_RC_CONN_MASK)) conn = TRUE;
            continue;
        }
        av.rc_close.rc_handle = (UINT8)i;
        p_rcb->peer_features = 0;
        // The connected bit has to go before bta_av_del_rc below, which would otherwise take the
        // block for a connected acceptor and not free it.
        p_rcb->status &= (UINT8)~BTA_AV_RC_CONN_MASK;
        if (p_rcb->shdl && p_rcb->shdl <= BTA_AV_NUM_STRS) {
            tBTA_AV_SCB* p_scb = bta_av_cb.p_scb[p_rcb->shdl - 1];
            if (p_scb) {
                APPL_TRACE_DEBUG("shdl:%d, srch:%d", p_rcb->shdl, p_scb->hdi + 1);
                // A bound channel is reported with the stream's peer address and an unbound one
                // with the address of the remote-control-only link. The address in the event is
                // the fallback for both.
                bdcpy(av.rc_close.peer_addr, p_scb->peer_addr);
                p_scb->rc_handle = BTA_AV_RC_HANDLE_NONE;
            }
            p_rcb->shdl = 0;
        } else if (p_rcb->lidx == BTA_AV_RC_ONLY_LIDX) {
            tBTA_AV_LCB* p_lcb = &bta_av_cb.lcb[BTA_AV_NUM_LINKS];
            bdcpy(av.rc_close.peer_addr, p_lcb->addr);
            APPL_TRACE_DEBUG("rc_only closed bd_addr:%02x-%02x-%02x-%02x-%02x-%02x", p_lcb->addr[0],
                             p_lcb->addr[1], p_lcb->addr[2], p_lcb->addr[3], p_lcb->addr[4], p_lcb->addr[5]);
            // Frees the remote-control-only link, so that bta_av_rc_opened can record the next
            // peer there.
            p_lcb->conn_msk = 0;
        }
        p_rcb->lidx = 0;
        // An acceptor's handle has to be closed as well, which bta_av_del_rc does; if it was the
        // general acceptor, a new one is made. An initiator's block is simply wiped.
        if (p_rcb->status & BTA_AV_RC_ROLE_ACP) {
            bta_av_del_rc(p_rcb);
            if ((bta_av_cb.features & BTA_AV_FEAT_RCTG) && bta_av_cb.rc_acp_handle == BTA_AV_RC_HANDLE_NONE &&
                !bta_av_cb.disabling)
                bta_av_rc_create(&bta_av_cb, BTA_AV_RC_ACP, 0, BTA_AV_RC_ONLY_LIDX);
        } else {
            memset(p_rcb, 0, sizeof(*p_rcb));
            p_rcb->handle = BTA_AV_RC_HANDLE_NONE;
        }
    }
    // Sent only when no other channel in the table is connected, so the main machine learns that
    // the last one has gone.
    if (!conn) bta_av_sm_execute(&bta_av_cb, BTA_AV_AVRC_NONE_EVT, NULL);
    av_report(BTA_AV_RC_CLOSE_EVT, &av);
}

// Closes a channel at the application's request. The block is left untouched here;
// bta_av_rc_closed clears it when the close indication arrives.
void bta_av_rc_close(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
    const UINT8 idx = (UINT8)p_data->hdr.layer_specific;
    if (idx >= BTA_AV_NUM_RCB) return;
    tBTA_AV_RCB* p_rcb = &p_cb->rcb[idx];
    if (p_rcb->handle == BTA_AV_RC_HANDLE_NONE) return;
    if (p_rcb->shdl && p_rcb->shdl <= BTA_AV_NUM_STRS) bta_av_stop_tmr_of(p_cb->p_scb[p_rcb->shdl - 1]);
    AVRC_Close(p_rcb->handle);
}

/* ---- remote-control traffic ---- */

static BOOLEAN bta_av_rc_id_ok(UINT8 id) {
    return id < 128 && (bta_av_rc_id[id >> 4] & (1 << (id & 0x0F))) != 0;
}

// Sorts received messages into commands and responses by ctype. Commands that are not passed up
// are answered here, and for pass-through commands the reply is always sent from here, before the
// application hears of the command.
void bta_av_rc_msg(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
    tBTA_AV_RC_MSG* m = &p_data->rc_msg;
    tBTA_AV av;
    memset(&av, 0, sizeof(av));
    if (m->opcode == AVRC_OP_PASS_THRU) {
        tAVRC_MSG_PASS* pass = &m->msg.pass;
        const UINT8 ctype = pass->hdr.ctype;
        if (ctype == AVRC_CMD_CTRL) {
            UINT8 rsp;
            BOOLEAN report = FALSE;
            if (pass->op_id == AVRC_ID_VENDOR) {
                rsp = BTA_AV_RSP_NOT_IMPL;
            } else if (bta_av_rc_id_ok(pass->op_id)) {
                rsp = BTA_AV_RSP_ACCEPT;
                report = TRUE;
            } else {
                rsp = p_bta_av_cfg->rc_pass_rsp;
            }
            // The reply is a copy of the command with another ctype, so the peer gets its own
            // operation id and key state back.
            tAVRC_MSG_PASS answer = *pass;
            answer.hdr.ctype = rsp;
            AVRC_PassRsp(m->handle, m->label, &answer);
            if (report) {
                av.remote_cmd.rc_handle = m->handle;
                av.remote_cmd.rc_id = pass->op_id;
                av.remote_cmd.key_state = pass->state;
                av.remote_cmd.len = pass->pass_len;
                // Points to the payload behind the message structure, not to a copy, so an
                // application that needs it after the callback has to copy it.
                av.remote_cmd.p_data = pass->p_pass_data;
                av.remote_cmd.hdr_ctype = ctype;
                av.remote_cmd.hdr_subunit = pass->hdr.subunit_type;
                av.remote_cmd.label = m->label;
                av_report(BTA_AV_REMOTE_CMD_EVT, &av);
            }
        } else if (ctype >= 1 && ctype <= 8) {
            tAVRC_MSG_PASS answer = *pass;
            answer.hdr.ctype = BTA_AV_RSP_REJ;
            AVRC_PassRsp(m->handle, m->label, &answer);
        } else {
            av.remote_rsp.rc_handle = m->handle;
            av.remote_rsp.rc_id = pass->op_id;
            av.remote_rsp.key_state = pass->state;
            av.remote_rsp.rsp_code = ctype;
            av.remote_rsp.label = m->label;
            av_report(BTA_AV_REMOTE_RSP_EVT, &av);
        }
    } else if (m->opcode == AVRC_OP_VENDOR) {
        tAVRC_MSG_VENDOR* v = &m->msg.vendor;
        const UINT8 ctype = v->hdr.ctype;
        if (p_cb->features & BTA_AV_FEAT_VENDOR) {
            if (ctype <= 4 || ctype > 8) {
                av.vendor_cmd.rc_handle = m->handle;
                av.vendor_cmd.len = v->vendor_len;
                av.vendor_cmd.label = m->label;
                av.vendor_cmd.code = ctype;
                av.vendor_cmd.company_id = v->company_id;
                av.vendor_cmd.p_data = v->p_vendor_data;
                av_report(ctype <= 4 ? BTA_AV_VENDOR_CMD_EVT : BTA_AV_VENDOR_RSP_EVT, &av);
            }
        } else if (ctype <= 4) {
            tAVRC_MSG_VENDOR answer = *v;
            answer.hdr.ctype = BTA_AV_RSP_NOT_IMPL;
            AVRC_VendorRsp(m->handle, m->label, &answer);
        }
    }
}

void bta_av_rc_remote_cmd(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
    const tBTA_AV_API_REMOTE_CMD* r = &p_data->api_remote_cmd;
    if (r->handle >= BTA_AV_NUM_RCB) return;
    tBTA_AV_RCB* p_rcb = &p_cb->rcb[r->handle];
    // A key is sent only if the controller role is enabled here and the channel is connected.
    // Otherwise the request is dropped without an event.
    if ((p_cb->features & BTA_AV_FEAT_RCCT) && (p_rcb->status & BTA_AV_RC_CONN_MASK)) {
        tAVRC_MSG_PASS pass;
        memset(&pass, 0, sizeof(pass));
        pass.hdr.ctype = AVRC_CMD_CTRL;
        pass.hdr.subunit_type = AVRC_SUB_PANEL;
        pass.op_id = r->op_id;
        pass.state = r->key_state;
        AVRC_PassCmd(p_rcb->handle, r->label, &pass);
    }
}

static void bta_av_vendor(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data, tBTA_AV_FEAT need, BOOLEAN rsp) {
    const tBTA_AV_API_VENDOR* v = &p_data->api_vendor;
    // Every bit in need must be present, not just one of them. A command asks for the controller
    // role plus vendor support, a response for the target role plus vendor support.
    if (v->handle >= BTA_AV_NUM_RCB || (p_cb->features & need) != need) return;
    tAVRC_MSG_VENDOR msg;
    memset(&msg, 0, sizeof(msg));
    msg.hdr.ctype = v->code;
    msg.hdr.subunit_type = AVRC_SUB_PANEL;
    msg.company_id = v->company_id;
    msg.p_vendor_data = v->p_data;
    msg.vendor_len = v->len;
    if (rsp)
        AVRC_VendorRsp(v->handle, v->label, &msg);
    else
        AVRC_VendorCmd(v->handle, v->label, &msg);
}

void bta_av_rc_vendor_cmd(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
    bta_av_vendor(p_cb, p_data, BTA_AV_FEAT_RCCT | BTA_AV_FEAT_VENDOR, FALSE);
}

void bta_av_rc_vendor_rsp(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
    bta_av_vendor(p_cb, p_data, BTA_AV_FEAT_RCTG | BTA_AV_FEAT_VENDOR, TRUE);
}

/* metadata packets are not produced by this module's public functions: nothing to send */
void bta_av_rc_meta_rsp(tBTA_AV_CB*, tBTA_AV_DATA*) {}
void bta_av_rc_free_rsp(tBTA_AV_CB*, tBTA_AV_DATA*) {}
void bta_av_rc_free_msg(tBTA_AV_CB*, tBTA_AV_DATA*) {}

/* ---- deregistration and disable ---- */

void bta_av_dereg_comp(tBTA_AV_DATA* p_data) {
    tBTA_AV_SCB* p_scb = bta_av_hndl_to_scb(p_data->hdr.layer_specific);
    if (p_scb != NULL) {
        APPL_TRACE_DEBUG("deregistered %d(h%d)", p_scb->chnl, p_scb->hndl);
        const UINT8 mask = (UINT8)(1 << p_scb->hdi);
        bta_av_cb.reg_audio &= (UINT8)~mask;
        // A stream can be deregistered without a down event having cleared its bit, so the count
        // is corrected here under the same test as in bta_av_conn_chg.
        if ((bta_av_cb.conn_audio & mask) && bta_av_cb.audio_open_cnt) bta_av_cb.audio_open_cnt--;
        bta_av_cb.conn_audio &= (UINT8)~mask;
        void* p;
        while ((p = GKI_dequeue(&p_scb->q_buf)) != NULL) GKI_freebuf(p);
        if (bta_av_cb.reg_audio == 0) {
            bta_ar_dereg_avrc(0x110E, BTA_ID_AV);
            if (bta_av_cb.sdp_a2d_handle) SDP_DeleteRecord(bta_av_cb.sdp_a2d_handle);
            bta_av_cb.sdp_a2d_handle = 0;
            bta_sys_remove_uuid(UUID_SERVCLASS_AUDIO_SOURCE);
        }
        // The timer is part of the block and the table points to it, so both must be dealt with
        // before the block is freed.
        bta_sys_stop_timer(&p_scb->timer);
        bta_av_cb.p_scb[p_scb->hdi] = NULL;
        GKI_freebuf(p_scb);
    }
    APPL_TRACE_DEBUG("audio 0x%x, video: 0x%x, disable:%d", bta_av_cb.reg_audio, bta_av_cb.reg_video,
                     bta_av_cb.disabling);
    if (bta_av_cb.reg_audio == 0 && bta_av_cb.reg_video == 0) {
        bta_ar_dereg_avdt(BTA_ID_AV);
        bta_ar_dereg_avrc(0x110C, BTA_ID_AV);
        bta_ar_dereg_avct(BTA_ID_AV);
        // This ends what bta_av_disable began. The flag is cleared only after the last stream has
        // gone, so no acceptor is created again while streams are still closing.
        if (bta_av_cb.disabling) {
            bta_av_cb.disabling = FALSE;
            bta_av_cb.features = 0;
        }
        tBTA_UTL_COD cod;
        memset(&cod, 0, sizeof(cod));
        cod.service = 0x0800;
        utl_set_device_class(&cod, BTA_UTL_CLR_COD_SERVICE_CLASS);
    }
}

// Starts the shutdown: channels are closed, then a close is run for each registered stream. The
// streams finish on their own, and bta_av_dereg_comp completes the disable.
void bta_av_disable(tBTA_AV_CB* p_cb, tBTA_AV_DATA*) {
    // Must come first. bta_av_rc_closed and bta_av_conn_chg test it before they create a new
    // general acceptor, and would otherwise replace the ones deleted below.
    p_cb->disabling = TRUE;
    for (int i = 0; i < BTA_AV_NUM_RCB; i++) bta_av_del_rc(&p_cb->rcb[i]);
    utl_freebuf(&p_cb->p_disc_db);
    for (UINT8 h = 1; h <= BTA_AV_NUM_STRS; h++) {
        tBTA_AV_SCB* p_scb = p_cb->p_scb[h - 1];
        if (p_scb == NULL) continue;
        BT_HDR hdr;
        memset(&hdr, 0, sizeof(hdr));
        hdr.event = BTA_AV_API_DEREGISTER_EVT;
        hdr.layer_specific = p_scb->hndl;
        // Set before the close is run, so the stream machine can already tell during that event
        // that the stream is to be removed and not just closed.
        p_scb->deregistering = TRUE;
        bta_av_ssm_execute(p_scb, BTA_AV_API_CLOSE_EVT, (tBTA_AV_DATA*)&hdr);
    }
}
