/* L2CAP links: one record per ACL connection, its creation (with a role switch first
 * when needed), incoming requests, connection and disconnection completion, the link
 * timer (connection time-outs, pings, idle disconnection, send retries), role changes
 * and the release of the record. */
#include <string.h>

#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcimsgs.h"
#include "l2c_int.h"
#include "btm_core_if.h"

// Drives the state of each link record in l2cb.lcb_pool from API calls, controller events and one
// timer per link. An outgoing link goes through l2cu_create_conn, may wait in LINK_W4_ROLE_SWITCH
// until l2c_link_role_changed resumes it, and reaches the controller in
// l2cu_create_conn_after_switch. l2c_link_timeout reads link_state to tell what an expired timer
// means, so state and timer have to be set together. Events reach the channels through
// l2c_csm_execute. Once a link has no dynamic channels left, its idle time-out decides when it is
// dropped.
static const BD_ADDR l2c_bd_any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Reads the next pointer before the event is executed, because the state machine may release the
// channel and unlink it from the queue. With except NULL the whole queue gets the event.
static void all_ccbs(l2c_lcb* p_lcb, UINT16 event, void* p_data, l2c_ccb* except) {
    for (l2c_ccb *c = p_lcb->ccb_queue.p_first_ccb, *n; c; c = n) {
        n = c->p_next_ccb;
        if (c != except) l2c_csm_execute(c, event, p_data);
    }
}

// Looks for another link on which this device is slave (role 1) and asks to become master there
// before paging. Links carrying SCO are left alone, and nothing is switched when the local
// features lack the role switch bit. FALSE comes only from l2cu_create_conn_after_switch, which
// has by then released p_lcb, so a caller must not touch the record after it.
BOOLEAN l2cu_create_conn(l2c_lcb* p_lcb) {
    UINT8* f = BTM_ReadLocalFeatures();
    BOOLEAN can_switch = f && (f[0] & 0x20);
    for (int i = 0; i < MAX_L2CAP_LINKS; i++) {
        l2c_lcb* o = &l2cb.lcb_pool[i];
        if (o == p_lcb || !o->in_use || o->link_role != 1) continue;
        BOOLEAN sco = btm_is_sco_active_by_bdaddr(o->remote_bd_addr);
        L2CAP_TRACE_DEBUG("l2cu_create_conn - btm_is_sco_active_by_bdaddr() is_sco_active = %s",
                          sco ? "TRUE" : "FALSE");
        if (sco || !can_switch) continue;
        p_lcb->link_role = 0;
        p_lcb->link_state = LINK_W4_ROLE_SWITCH;
        // Only one switch is started: the function returns and the record waits for
        // l2c_link_role_changed, or for the timer to give it up. If the request is not started,
        // the loop tries the next link, and when none is left the state set above is overwritten
        // with LINK_CONNECTING.
        if (BTM_SwitchRole(o->remote_bd_addr, 0, NULL) == BTM_CMD_STARTED) {
            btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_ROLE_SWITCH_TOUT);
            return TRUE;
        }
    }
    p_lcb->link_state = LINK_CONNECTING;
    return l2cu_create_conn_after_switch(p_lcb);
}

BOOLEAN l2cu_create_conn_after_switch(l2c_lcb* p_lcb) {
    UINT8* f = BTM_ReadLocalFeatures();
    UINT8 feat_switch = (f && (f[0] & 0x20)) ? 1 : 0;
    UINT8 allow = 0;
    // The peer may ask for a role switch during connection set-up in two cases: fewer than three
    // ACL links exist and switching is not disallowed, or this link is bonding and no
    // high-priority link exists. Either way the local features must support it. With three links
    // up, a bonding link still gets allow = 1 if l2cu_get_num_hi_priority() returns 0.
    if ((BTM_GetNumAclLinks() < 3 && !l2cb.disallow_switch) ||
        (!l2cu_get_num_hi_priority() && p_lcb->is_bonding))
        allow = feat_switch;
    p_lcb->link_state = LINK_CONNECTING;
    tBTM_INQ_INFO* inq = BTM_InqDbRead(p_lcb->remote_bd_addr);
    UINT8 rep = 1, mode = 0;
    UINT16 clk = 0;
    if (inq) {
        rep = inq->results.page_scan_rep_mode;
        mode = inq->results.page_scan_mode;
        // Bit 15 tells the controller that the clock offset is valid, so it is set only when an
        // inquiry record supplies one; 0x1234 becomes 0x9234. Without a record the offset stays 0,
        // which marks it as unknown.
        clk = (UINT16)(inq->results.clock_offset | 0x8000);
    }
    if (!btsnd_hcic_create_conn(p_lcb->remote_bd_addr, 0x0018, rep, mode, clk, allow)) {
        L2CAP_TRACE_ERROR("L2CAP - no buffer for l2cu_create_conn");
        l2cu_release_lcb(p_lcb);
        return FALSE;
    }
    btm_acl_update_busy_level(2);
    btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_CONNECT_TOUT);
    return TRUE;
}

// A record that already exists means this side was connecting, or holding, when the peer's request
// came in. That record is reused and the request accepted, so both directions end in one link. In
// the other states the request is turned down or ignored, and FALSE is returned.
BOOLEAN l2c_link_hci_conn_req(BD_ADDR bd_addr) {
    l2c_lcb* p = l2cu_find_lcb_by_bd_addr(bd_addr);
    if (p) {
        if (p->link_state == LINK_CONNECTING || p->link_state == LINK_HOLDING) {
            UINT8 role = btm_dev_support_switch(bd_addr) ? l2cu_get_conn_role(p) : 1;
            p->link_role = role;
            btsnd_hcic_accept_conn(bd_addr, role);
            p->link_state = LINK_CONNECTING;
            return TRUE;
        }
        if (p->link_state == LINK_DISCONNECTING) {
            btsnd_hcic_reject_conn(bd_addr, 0x15);
            return FALSE;
        }
        L2CAP_TRACE_ERROR("L2CAP got conn_req while connected");
        return FALSE;
    }
    // Counted before l2cu_allocate_lcb, since the new record would otherwise count itself as
    // another link.
    BOOLEAN others = FALSE;
    for (int i = 0; i < MAX_L2CAP_LINKS; i++)
        if (l2cb.lcb_pool[i].in_use) others = TRUE;
    p = l2cu_allocate_lcb(bd_addr, FALSE);
    if (!p) {
        btsnd_hcic_reject_conn(bd_addr, 0x14);
        L2CAP_TRACE_ERROR("L2CAP failed to allocate LCB");
        return FALSE;
    }
    // With another link in use, master (0) is requested. For a first link, a peer that cannot
    // switch gets role 1, and otherwise l2cu_get_conn_role decides. The exception check that
    // follows can still force 0.
    UINT8 role = others ? 0 : (btm_dev_support_switch(bd_addr) ? l2cu_get_conn_role(p) : 1);
    if (btm_core_zqe_main_slave_exception(bd_addr)) role = 0;
    p->link_role = role;
    btsnd_hcic_accept_conn(bd_addr, role);
    p->link_state = LINK_CONNECTING;
    btu_start_timer(&p->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_CONNECT_TOUT);
    return TRUE;
}

// bd_addr may be NULL, in which case no role is stored. The loop below runs whatever the status or
// address, so a link waiting in LINK_W4_ROLE_SWITCH goes on to connect even after a failed switch.
void l2c_link_role_changed(BD_ADDR bd_addr, UINT8 new_role, UINT8 hci_status) {
    if (bd_addr) {
        l2c_lcb* p = l2cu_find_lcb_by_bd_addr(bd_addr);
        if (p) {
            p->link_role = new_role;
            if (hci_status == 0) l2cu_set_acl_priority(bd_addr, p->acl_priority, TRUE);
        }
    }
    for (int i = 0; i < MAX_L2CAP_LINKS; i++) {
        l2c_lcb* p = &l2cb.lcb_pool[i];
        if (p->in_use && p->link_state == LINK_W4_ROLE_SWITCH) l2cu_create_conn_after_switch(p);
    }
}

// Channels without a registration, or whose registration has no QoS callback, are skipped.
void l2c_link_hci_qos_violation(UINT16 handle) {
    l2c_lcb* p = l2cu_find_lcb_by_handle(handle);
    if (!p) return;
    for (l2c_ccb *c = p->ccb_queue.p_first_ccb, *n; c; c = n) {
        n = c->p_next_ccb;
        if (c->p_rcb && c->p_rcb->api.pL2CA_QoSViolationInd_Cb)
            l2c_csm_execute(c, L2CEVT_LP_QOS_VIOLATION_IND, NULL);
    }
}

// Leaves the link state unchanged when no disconnection could be started. The flow control timer
// then brings l2c_link_timeout back here for another attempt, as the link still counts as
// connected.
static void disconnect_idle_link(l2c_lcb* p) {
    UINT8 r = btm_sec_disconnect(p->handle, 0x13);
    if (r == BTM_SUCCESS) {
        p->link_state = LINK_DISCONNECTING;
    } else if (r == BTM_CMD_STARTED) {
        p->link_state = LINK_DISCONNECTING;
        btu_start_timer(&p->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_DISCONNECT_TOUT);
    } else if (r == BTM_BUSY) {
        /* the security manager disconnects after pairing */
    } else if (p->is_bonding && btsnd_hcic_disconnect(p->handle, 0x13)) {
        p->link_state = LINK_DISCONNECTING;
        btu_start_timer(&p->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_DISCONNECT_TOUT);
    } else {
        btu_start_timer(&p->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_FLOW_CONTROL_TOUT);
    }
}

void l2c_link_timeout(l2c_lcb* p) {
    L2CAP_TRACE_EVENT("L2CAP - l2c_link_timeout() link state %d first CCB %p first LLCB:%p is_bonding:%d",
                      p->link_state, (void*)p->ccb_queue.p_first_ccb, (void*)p->p_first_llcb, p->is_bonding);
    // In these states the timer guarded an operation that did not finish in time. Every channel is
    // told, a pending one included, before the record is released.
    if (p->link_state == LINK_HOLDING || p->link_state == LINK_W4_ROLE_SWITCH ||
        p->link_state == LINK_CONNECTING || p->link_state == LINK_DISCONNECTING) {
        p->p_pending_ccb = NULL;
        all_ccbs(p, L2CEVT_LP_DISCONNECT_IND, NULL, NULL);
        l2cu_release_lcb(p);
        return;
    }
    if (p->link_state != LINK_CONNECTED) return;
    if (p->p_echo_rsp_cb) {
        tL2CA_ECHO_RSP_CB* cb = p->p_echo_rsp_cb;
        // Cleared before the call, so that the callback finds no ping outstanding and the result
        // is reported once.
        p->p_echo_rsp_cb = NULL;
        cb(L2CAP_PING_RESULT_NO_RESP);
        L2CAP_TRACE_WARNING("L2CAP - ping timeout");
        all_ccbs(p, L2CEVT_LP_DISCONNECT_IND, NULL, NULL);
    }
    // A link that still has channels or queued link-level buffers is not idle; the expiry serves
    // as a retry of sending.
    if (p->ccb_queue.p_first_ccb || p->p_first_llcb) {
        l2c_link_check_send_pkts(p, NULL, NULL);
        return;
    }
    disconnect_idle_link(p);
}

// Restarts the timer with the extended time-out, so that a link without dynamic channels is not
// dropped on its earlier timer during PIN entry.
void l2c_pin_code_request(BD_ADDR bd_addr) {
    l2c_lcb* p = l2cu_find_lcb_by_bd_addr(bd_addr);
    if (p && !p->ccb_queue.p_first_ccb)
        btu_start_timer(&p->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_CONNECT_TOUT_EXT);
}

// TRUE means that the link's timer has been dealt with here, or that the handle is unknown;
// l2c_link_hci_conn_comp then stops its own processing. FALSE means the link has channels or is in
// another state and goes on as usual. is_bonding is cleared in both cases for a known link.
BOOLEAN l2cu_start_post_bond_timer(UINT16 handle) {
    l2c_lcb* p = l2cu_find_lcb_by_handle(handle);
    if (!p) return TRUE;
    p->is_bonding = FALSE;
    if (p->ccb_queue.p_first_ccb) return FALSE;
    if (p->link_state != LINK_CONNECTING && p->link_state != LINK_CONNECTED &&
        p->link_state != LINK_DISCONNECTING)
        return FALSE;
    if (p->idle_timeout) {
        btu_start_timer(&p->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_BONDING_TIMEOUT);
    } else if (btsnd_hcic_disconnect(p->handle, 0x13)) {
        p->link_state = LINK_DISCONNECTING;
        btu_start_timer(&p->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_DISCONNECT_TOUT);
    } else {
        btu_start_timer(&p->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_FLOW_CONTROL_TOUT);
    }
    return TRUE;
}

// The largest time-out wins among the link's own and those of its fixed channels: with 4 on the
// link and 10 on a fixed channel, the timer runs for 10. Zero disconnects at once, and
// L2CAP_NO_IDLE_TIMEOUT keeps the link up without a timer. A bonding link is left alone, with its
// running timer untouched.
void l2cu_no_dynamic_ccbs(l2c_lcb* p) {
    UINT16 t = p->idle_timeout;
    for (int i = 0; i < L2CAP_NUM_FIXED_CHNLS; i++)
        if (p->p_fixed_ccbs[i] && p->p_fixed_ccbs[i]->fixed_chnl_idle_tout > t)
            t = p->p_fixed_ccbs[i]->fixed_chnl_idle_tout;
    if (p->is_bonding) return;
    if (t == 0) {
        L2CAP_TRACE_DEBUG("l2cu_no_dynamic_ccbs() IDLE timer 0, disconnecting link");
        UINT8 r = btm_sec_disconnect(p->handle, 0x13);
        if (r == BTM_CMD_STARTED) {
            p->link_state = LINK_DISCONNECTING;
            btu_start_timer(&p->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_DISCONNECT_TOUT);
        } else if (r == BTM_SUCCESS) {
            p->link_state = LINK_DISCONNECTING;
            btu_stop_timer(&p->timer_entry);
        } else {
            btu_start_timer(&p->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_FLOW_CONTROL_TOUT);
        }
        return;
    }
    if (t == L2CAP_NO_IDLE_TIMEOUT) {
        btu_stop_timer(&p->timer_entry);
        return;
    }
    L2CAP_TRACE_DEBUG("l2cu_no_dynamic_ccbs() starting IDLE timeout: %d", t);
    btu_start_timer(&p->timer_entry, BTU_TTYPE_L2CAP_LINK, t);
}

void l2cu_device_reset(void) {
    for (int i = 0; i < MAX_L2CAP_LINKS; i++) {
        l2c_lcb* p = &l2cb.lcb_pool[i];
        // A handle of 0xFFFF marks a record that has no controller connection, so there is no
        // disconnection to report for it.
        if (p->in_use && p->handle != 0xFFFF) l2c_link_hci_disc_comp(p->handle, 0xFF);
    }
}

UINT8 l2c_link_pkts_rcvd(UINT16*, UINT16*) {
    return 0;
}

/* ---- the security manager's answer for a channel ---- */

void l2c_link_sec_comp(BD_ADDR p_bda, void* p_ref_data, UINT8 status) {
    if (status == L2C_SEC_SUCCESS_NO_SECURITY) status = L2C_SEC_SUCCESS;
    l2c_lcb* p = l2cu_find_lcb_by_bd_addr(p_bda);
    if (!p) {
        L2CAP_TRACE_WARNING("L2CAP got sec_comp for unknown BD_ADDR");
        return;
    }
    l2c_ccb* want = (l2c_ccb*)p_ref_data;
    // p_ref_data is only compared until it is found in this link's queue; a channel that has left
    // the queue gets no event.
    for (l2c_ccb* c = p->ccb_queue.p_first_ccb; c; c = c->p_next_ccb) {
        if (c != want) continue;
        l2c_conn_info ci;
        memset(&ci, 0, sizeof ci);
        memcpy(ci.bd_addr, p_bda, BD_ADDR_LEN);
        ci.status = status;
        if (status == L2C_SEC_SUCCESS)
            l2c_csm_execute(c, L2CEVT_SEC_COMP, &ci);
        else if (status == L2C_SEC_DELAY_CHECK)
            btu_start_timer(&c->timer_entry, BTU_TTYPE_L2CAP_CHNL, L2CAP_WAIT_UNPARK_TOUT);
        else
            l2c_csm_execute(c, L2CEVT_SEC_COMP_NEG, &ci);
        return;
    }
}

/* ---- link-level API ---- */

BOOLEAN L2CA_SetIdleTimeout(UINT16 cid, UINT16 timeout, BOOLEAN is_global) {
    if (is_global) {
        l2cb.idle_timeout = timeout;
        return TRUE;
    }
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, cid);
    if (!c) {
        L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_SetIdleTimeout, CID: %d", cid);
        return FALSE;
    }
    if (!c->p_lcb || !c->p_lcb->in_use || c->p_lcb->link_state != LINK_CONNECTED) return FALSE;
    c->p_lcb->idle_timeout = timeout;
    return TRUE;
}

// The all-0xFF address applies the time-out to every connected link. Links without dynamic
// channels are re-evaluated at once, so a time-out of 0 can disconnect them during this call.
BOOLEAN L2CA_SetIdleTimeoutByBdAddr(BD_ADDR bd_addr, UINT16 timeout) {
    if (memcmp(bd_addr, l2c_bd_any, BD_ADDR_LEN)) {
        l2c_lcb* p = l2cu_find_lcb_by_bd_addr(bd_addr);
        if (!p || p->link_state != LINK_CONNECTED) return FALSE;
        p->idle_timeout = timeout;
        if (!p->ccb_queue.p_first_ccb) l2cu_no_dynamic_ccbs(p);
        return TRUE;
    }
    for (int i = 0; i < MAX_L2CAP_LINKS; i++) {
        l2c_lcb* p = &l2cb.lcb_pool[i];
        if (!p->in_use || p->link_state != LINK_CONNECTED) continue;
        p->idle_timeout = timeout;
        if (!p->ccb_queue.p_first_ccb) l2cu_no_dynamic_ccbs(p);
    }
    return TRUE;
}

BOOLEAN L2CA_SetFlushTimeout(BD_ADDR bd_addr, UINT16 flush_tout) {
    UINT16 hci;
    if (flush_tout == 0 || flush_tout == L2CAP_NO_AUTOMATIC_FLUSH) {
        hci = 0;
        flush_tout = L2CAP_NO_AUTOMATIC_FLUSH;
    } else if (flush_tout == 1) {
        hci = 1;
    } else {
        // Converts milliseconds to 0.625 ms slots, that is times 8/5, rounded to nearest: 10 gives
        // 83 / 5 = 16. The largest accepted value is 1279, giving 2047; 1280 gives 2048 and is
        // refused. The value 1 is handled above because the formula would give 2.
        UINT32 slots = ((UINT32)flush_tout * 8 + 3) / 5;
        if (slots >= 2048) {
            L2CAP_TRACE_WARNING("WARNING L2CA_SetFlushTimeout timeout(0x%x) is out of range", flush_tout);
            return FALSE;
        }
        hci = (UINT16)slots;
    }
    if (memcmp(bd_addr, l2c_bd_any, BD_ADDR_LEN)) {
        l2c_lcb* p = l2cu_find_lcb_by_bd_addr(bd_addr);
        if (!p || p->link_state != LINK_CONNECTED) {
            L2CAP_TRACE_WARNING("WARNING L2CA_SetFlushTimeout No lcb for bd_addr [...;%02x%02x%02x]",
                                bd_addr[3], bd_addr[4], bd_addr[5]);
            return FALSE;
        }
        if (p->link_flush_tout == flush_tout) return TRUE;
        // link_flush_tout is updated only after the command was accepted for sending, so a failed
        // call can be repeated and is not taken for a value already set.
        if (!btsnd_hcic_write_auto_flush_tout(p->handle, hci)) return FALSE;
        p->link_flush_tout = flush_tout;
        return TRUE;
    }
    for (int i = 0; i < MAX_L2CAP_LINKS; i++) {
        l2c_lcb* p = &l2cb.lcb_pool[i];
        if (!p->in_use || p->link_state != LINK_CONNECTED || p->link_flush_tout == flush_tout) continue;
        // The first failure ends the loop; links handled before it keep the new value, and a
        // repeated call skips them.
        if (!btsnd_hcic_write_auto_flush_tout(p->handle, hci)) return FALSE;
        p->link_flush_tout = flush_tout;
    }
    return TRUE;
}

// Bit 0x80 alone allows role switches, 0x40 alone disallows them, and both together change
// nothing. The desired role is stored only for exactly 0 or 1, so 0x80 clears disallow_switch and
// returns the role already held.
UINT8 L2CA_SetDesireRole(UINT8 new_role) {
    if ((new_role & 0xC0) != 0xC0) {
        if (new_role & 0x80)
            l2cb.disallow_switch = FALSE;
        else if (new_role & 0x40)
            l2cb.disallow_switch = TRUE;
    }
    if (new_role == 0 || new_role == 1) l2cb.desire_role = new_role;
    return l2cb.desire_role;
}

// Either output pointer may be NULL. A channel mask buffer must hold 8 bytes, and the link need
// not be connected.
BOOLEAN L2CA_GetPeerFeatures(BD_ADDR bd_addr, UINT32* p_ext_feat, UINT8* p_chnl_mask) {
    l2c_lcb* p = l2cu_find_lcb_by_bd_addr(bd_addr);
    if (!p) return FALSE;
    if (p_ext_feat) *p_ext_feat = p->peer_ext_fea;
    if (p_chnl_mask) memcpy(p_chnl_mask, p->peer_chnl_mask, 8);
    return TRUE;
}
