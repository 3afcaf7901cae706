/* AMP manager start-up, timer dispatch and the local AMP controller: how it is added,
 * refreshed, reset and removed, how its information and its AMP assoc are read from HCI
 * for the peers that asked over A2MP, and where the controller's logical-link events go.
 * Stack task only. */
#include <string.h>

#include "btm_upper.h"
#include "l2c_amp_if.h"
#include "amp_int.h"
#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcimsgs_gen.h"

#define AMP_LC_REQ_SECS 8
#define AMP_LC_SUB_INFO 1
#define AMP_LC_SUB_ASSOC 2
#define AMP_HCI_INFO_LEN 31 /* return parameters of Read Local AMP Info */
#define AMP_ASSOC_TOO_BIG 0x2B

static UINT16 rd16(const UINT8* p) {
    return (UINT16)(p[0] | (p[1] << 8));
}
static UINT32 rd32(const UINT8* p) {
    return (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24);
}

void amp_init(void) {
    memset(&amp_cb, 0, sizeof amp_cb);
    btu_route_timer_types(BTU_TTYPE_AMP_FIRST, BTU_TTYPE_AMP_LAST, FALSE, amp_manager_timeout);
    static const tBTM_AMP_HANDLERS btm_handlers = {BTM_AMP_HANDLERS(BTM_UP_ENTRY)};
    btm_register_amp_handlers(&btm_handlers);
    static const tL2C_AMP_HANDLERS l2c_handlers = {L2C_AMP_HANDLERS(L2C_AMP_ENTRY)};
    l2c_register_amp_handlers(&l2c_handlers);
    amp_cb.local_mtu = AMP_LOCAL_MTU;
    amp_cb.trace_level = BT_TRACE_LEVEL_WARNING;
    for (int i = 0; i < AMP_MAX_LLCB; i++)
        amp_cb.llcb[i].i_lc = amp_cb.llcb[i].i_rh = amp_cb.llcb[i].i_rc = AMP_NO_INDEX;
    amp_l2cap_if_init();
    /* Peers see an 802.11 controller, powered down, until the real one reports. */
    UINT8 placeholder[AMP_HCI_INFO_LEN] = {0};
    placeholder[18] = 1;
    amp_cb.lccb[0].placeholder = 1;
    AMP_Add_LC(0, placeholder);
}

/* ---- time-outs ---- */

void amp_request_acl_disconn(const BD_ADDR bd_addr) {
    if (amp_find_i_rh_by_bd_addr(bd_addr) == AMP_NOT_FOUND) {
        AMP_TRACE_WARNING("AMP  Remote host  BDA: %08x%04x  BDA is unknown, ignore it.", AMP_BDA_HI(bd_addr),
                          AMP_BDA_LO(bd_addr));
        return;
    }
    BOOLEAN any = FALSE;
    for (int i = 0; i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (!p->in_use || memcmp(p->bd_addr, bd_addr, BD_ADDR_LEN)) continue;
        if (p->state == AMP_AMP_CONFIG || p->state == AMP_LOG_LINK_OPERATIONAL ||
            p->state == AMP_LOG_LINK_DISCONNECTING || p->state == AMP_LOG_LINK_MOVING) {
            L2CA_DisconnectReq(p->cid);
            any = TRUE;
        }
    }
    if (!any) btm_remove_acl(bd_addr);
}

static void a2mp_timeout(const BD_ADDR bd_addr) {
    AMP_TRACE_ERROR("AMP  Remote host  BDA: %08x%04x  AMP Manager Protocol timeout", AMP_BDA_HI(bd_addr),
                    AMP_BDA_LO(bd_addr));
    amp_request_acl_disconn(bd_addr);
}

void amp_manager_timeout(tGKI_TIMER_LIST_ENTRY* p_tle) {
    if (!p_tle || !p_tle->param) {
        AMP_TRACE_ERROR("amp_manager_timeout() without timer entry or parameter");
        return;
    }
    switch (p_tle->event) {
        case BTU_TTYPE_AMP_DISCOVER: {
            AMP_TRACE_DEBUG("AMP Manager Protocol Remote Host Request Timeout");
            tAMP_RHCB* rh = (tAMP_RHCB*)p_tle->param;
            BD_ADDR a;
            memcpy(a, rh->bd_addr, BD_ADDR_LEN);
            a2mp_timeout(a);
            break;
        }
        case BTU_TTYPE_AMP_RC_REQ: {
            AMP_TRACE_DEBUG("AMP Manager Protocol Remote Controller Timeout");
            tAMP_RC* rc = (tAMP_RC*)p_tle->param;
            if (rc->i_rh >= AMP_MAX_REMOTE_HOSTS) break;
            BD_ADDR a;
            memcpy(a, amp_cb.rhcb[rc->i_rh].bd_addr, BD_ADDR_LEN);
            a2mp_timeout(a);
            break;
        }
        case BTU_TTYPE_AMP_PL_DISC: {
            AMP_TRACE_DEBUG("AMP Manager Protocol Physical Link Timeout");
            tAMP_PLCB* pl = (tAMP_PLCB*)p_tle->param;
            BD_ADDR a;
            memcpy(a, pl->bd_addr, BD_ADDR_LEN);
            a2mp_timeout(a);
            break;
        }
        case BTU_TTYPE_AMP_RH_AS:
            AMP_TRACE_DEBUG("Internal Remote Host Request Timeout");
            amp_rh_auto_sw_tout((tAMP_RHCB*)p_tle->param);
            break;
        case BTU_TTYPE_AMP_LC_REQ:
            AMP_TRACE_DEBUG("Internal Local Controller Timeout");
            amp_lc_get_tout((tAMP_REQ_SET*)p_tle->param);
            break;
        case BTU_TTYPE_AMP_RC_AS:
            AMP_TRACE_DEBUG("Internal Remote Controller Timeout");
            amp_rc_auto_sw_tout((tAMP_RC*)p_tle->param);
            break;
        case BTU_TTYPE_AMP_PL_HCI:
            AMP_TRACE_DEBUG("Internal Timeout to Create/Accept/Discon Physical Link");
            amp_pl_timeout(p_tle);
            break;
        case BTU_TTYPE_AMP_PL_INACT:
            AMP_TRACE_DEBUG("Internal Timeout for Physical Link Inactivity (Long/Short/Discon...)");
            amp_pl_timeout(p_tle);
            break;
        case BTU_TTYPE_AMP_LL:
            AMP_TRACE_DEBUG(
                "Internal Timeout for Logical Link operations (Discon, Phys Link Cr start/compl, Wait "
                "Secur...)");
            amp_ll_timeout(p_tle);
            break;
        case BTU_TTYPE_AMP_LL_MOVE:
            AMP_TRACE_DEBUG(
                "Internal Timeout for Logical Link operations in Move State (Discon, Move Completion...)");
            amp_ll_timeout(p_tle);
            break;
        case BTU_TTYPE_AMP_LL_RELEASE:
            AMP_TRACE_DEBUG("Internal Timeout to wait for disconnect of a leg redundant after Move");
            amp_ll_timeout(p_tle);
            break;
        default:
            AMP_TRACE_ERROR("AMP  Timeout for event type 0x%04x is not expected", p_tle->event);
            break;
    }
}

/* ---- the local controller's information ---- */

/* Return parameters of Read Local AMP Info; a failed read is refused. */
static BOOLEAN amp_save_static_ctrlr_info(tAMP_LCCB* lc, const UINT8* p) {
    if (p[0] != 0) {
        AMP_TRACE_ERROR("!!! AMP MGR: amp_save_static_ctrlr_info status:%d", p[0]);
        return FALSE;
    }
    tAMP_CTRL_INFO* i = &lc->info;
    i->amp_status = p[1];
    i->total_bw = rd32(p + 2);
    i->max_guar_bw = rd32(p + 6);
    i->min_latency = rd32(p + 10);
    UINT32 pdu = rd32(p + 14);
    i->max_pdu = pdu > 0xFFFF ? 0xFFFF : (UINT16)pdu;
    i->ctrl_type = p[18];
    i->pal_caps = rd16(p + 19);
    i->max_assoc_len = rd16(p + 21);
    i->max_flush_to = rd32(p + 23);
    i->be_flush_to = rd32(p + 27);
    if (i->pal_caps > 1)
        AMP_TRACE_WARNING("!!! AMP MGR: PAL capability is 0x%04x for device %i, will not use the device",
                          i->pal_caps, 0);
    return TRUE;
}

static void set_timer(tAMP_LCCB* lc, tAMP_REQ_SET* s, UINT8 sub) {
    s->sub_type = sub;
    s->p_lc = lc;
    s->timer.param = (uintptr_t)s;
    btu_start_timer(&s->timer, BTU_TTYPE_AMP_LC_REQ, AMP_LC_REQ_SECS);
}

static void release_lc_assoc(tAMP_LCCB* lc) {
    if (lc->p_assoc) GKI_freebuf(lc->p_assoc);
    lc->p_assoc = NULL;
    lc->assoc_len = 0;
}

void amp_send_loc_amp_info_to_remotes(tAMP_LCCB* lc, BOOLEAN success) {
    if (!lc) return;
    tAMP_REQ_SET* s = &lc->get_info;
    BOOLEAN any = FALSE;
    for (int i = 0; i < AMP_MAX_REMOTE_HOSTS; i++) any = any || s->id[i] != 0;
    AMP_TRACE_EVENT("AMP    Rcvd AMP INFO from lc_id 0x%02x %s remote waits for it", lc->lc_id,
                    any ? "At least one" : "No");
    if (!s->pending) return;
    for (int i = 0; i < AMP_MAX_REMOTE_HOSTS; i++) {
        if (!s->id[i]) continue;
        amp_send_get_info_rsp_status(&amp_cb.rhcb[s->i_rh[i]], s->id[i], lc->lc_id, success ? 0 : 1,
                                     success ? &lc->info : NULL);
        s->id[i] = 0;
    }
    s->pending = 0;
    btu_stop_timer(&s->timer);
}

void amp_send_loc_amp_assoc_to_remotes(tAMP_LCCB* lc, BOOLEAN success) {
    if (!lc) return;
    tAMP_REQ_SET* s = &lc->get_assoc;
    BOOLEAN any = FALSE;
    for (int i = 0; i < AMP_MAX_REMOTE_HOSTS; i++) any = any || s->id[i] != 0;
    AMP_TRACE_EVENT("AMP    Rcvd AMP ASSOC from lc_id 0x%02x %s remote waits for it", lc->lc_id,
                    any ? "At least one" : "No");
    if (!s->pending) return;
    for (int i = 0; i < AMP_MAX_REMOTE_HOSTS; i++) {
        if (!s->id[i]) continue;
        amp_send_get_amp_assoc_rsp_status(&amp_cb.rhcb[s->i_rh[i]], s->id[i], lc->lc_id, success ? 0 : 1);
        s->id[i] = 0;
    }
    s->pending = 0;
    btu_stop_timer(&s->timer);
    release_lc_assoc(lc);
}

/* A channel's use of the local controller would keep it powered; the controller is never
 * powered down by this manager, so there is no timer to refresh. */
void amp_lc_refresh_power_timer(UINT16 i_lc) {
    (void)i_lc;
}

void amp_lc_get_tout(tAMP_REQ_SET* s) {
    if (!s || !s->p_lc) return;
    if (s->sub_type == AMP_LC_SUB_INFO) {
        AMP_TRACE_ERROR("AMP   HCI Read Local AMP Info timed out for Controller with ID = 0x%02x",
                        s->p_lc->lc_id);
        amp_send_loc_amp_info_to_remotes(s->p_lc, FALSE);
    } else if (s->sub_type == AMP_LC_SUB_ASSOC) {
        AMP_TRACE_ERROR("AMP   HCI Read Local AMP ASSOC timed out for Controller with ID = 0x%02x",
                        s->p_lc->lc_id);
        amp_send_loc_amp_assoc_to_remotes(s->p_lc, FALSE);
    }
}

BOOLEAN AMP_Add_LC(UINT16 i_lc, UINT8* p_hci_info) {
    if (i_lc != 0 || !p_hci_info) return FALSE;
    tAMP_LCCB* lc = &amp_cb.lccb[0];
    if (!amp_save_static_ctrlr_info(lc, p_hci_info)) {
        AMP_TRACE_ERROR(
            "AMP    AMP_Add_LC() amp_save_static_ctrlr_info() failed for loc ctrl(amp_idx: 0x%02x) - drop it",
            lc->amp_idx);
        lc->in_use = 0;
        lc->state = 0;
        amp_send_loc_amp_info_to_remotes(lc, FALSE);
        amp_send_loc_amp_assoc_to_remotes(lc, FALSE);
        return FALSE;
    }
    if (lc->placeholder) {
        lc->placeholder = 0;
        lc->hci_info_valid = 0;
    } else {
        lc->hci_info_valid = 1;
    }
    lc->in_use = 1;
    lc->state = 1;
    lc->amp_idx = 1;
    lc->lc_id = 1;
    /* a link left IDLE (its creation never started) is stale now */
    if (lc->plcb.in_use && lc->plcb.state == AMP_PL_IDLE) amp_deallocate_plcb(&lc->plcb, TRUE);
    if (!lc->counted) {
        lc->counted = 1;
        amp_cb.lcs_num++;
    }
    L2CA_AmpAddLc(lc->amp_idx);
    AMP_TRACE_API(
        "AMP    new AMP controller is detected. Its Type is 0x%02x, LC_ID 0x%02x, intern idx 0x%02x",
        lc->info.ctrl_type, lc->lc_id, 0);
    amp_has_change_notify_to_send();
    if (lc->hci_info_valid) amp_send_loc_amp_info_to_remotes(lc, TRUE);
    if (lc->get_assoc.pending && lc->info.amp_status != 0 && lc->hci_info_valid) {
        lc->assoc_len = 0;
        btsnd_hcic_read_local_amp_assoc(lc->amp_idx, 0, 0, lc->info.max_assoc_len);
    }
    if (lc->plcb.in_use && lc->plcb.state == AMP_PL_CONNECTING &&
        lc->plcb.subst == AMP_PL_SUBST_WAIT_ACCEPT_STAT)
        amp_pl_sm_exec(&lc->plcb, AMP_PL_EVT_LC_READY, NULL);
    for (int i = 0; i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (!p->in_use || !p->locally_init) continue;
        BOOLEAN waiting = p->state == AMP_LOG_LINK_WAITING && p->subst == AMP_WAIT_LOCAL_CTRLR &&
                          (p->criteria & AMP_CRITERIA_MASK) == AMP_USE_AMP_ONLY;
        BOOLEAN br_edr = p->state == AMP_BR_EDR && p->criteria != 0;
        if (!waiting && !br_edr) continue;
        tAMP_RHCB* rh = amp_find_p_rh_by_bd_addr(p->bd_addr);
        if (!rh) {
            AMP_TRACE_ERROR("Error: AMP_Add_LC()  No RH with BDA: %08x%04x", AMP_BDA_HI(p->bd_addr),
                            AMP_BDA_LO(p->bd_addr));
            continue;
        }
        tAMP_LCCB* best_lc;
        tAMP_RC* best_rc;
        if (!amp_find_best_amp_ctrlr_pair(rh, 0, &best_lc, &best_rc) || best_lc != lc) continue;
        if (waiting) {
            AMP_TRACE_API("AMP_Add_LC()  send AMP request for Info/ASSOC to BDA: %08x%04x for CID:0x%04x",
                          AMP_BDA_HI(p->bd_addr), AMP_BDA_LO(p->bd_addr), p->cid);
            tAMP_LL_EVT_DATA d;
            memset(&d, 0, sizeof d);
            d.i_lc = 0;
            d.i_rh = amp_get_rh_ind(rh);
            d.i_rc = amp_get_rc_ind(rh, best_rc);
            amp_ll_sm_exec(p, AMP_EVT_UL_SEND_AMP_INFO_ASSOC_REQ, &d);
        } else {
            AMP_TRACE_API("AMP_Add_LC()  try to move BDA: %08x%04x CID:0x%04x to AMP", AMP_BDA_HI(p->bd_addr),
                          AMP_BDA_LO(p->bd_addr), p->cid);
            amp_ll_sm_exec(p, AMP_EVT_UL_TRY_TO_MOVE_TO_AMP, NULL);
        }
    }
    return TRUE;
}

BOOLEAN amp_hcic_read_local_amp_info_resp(UINT8* p, UINT8 amp_idx) {
    tAMP_LCCB* lc = amp_find_lccb_by_amp_idx(amp_idx);
    if (!lc || !p) return FALSE;
    BOOLEAN ok = amp_save_static_ctrlr_info(lc, p);
    lc->hci_info_valid = 1;
    amp_send_loc_amp_info_to_remotes(lc, ok);
    return TRUE;
}

/* A local assoc read failed (or was refused): the link or the waiting peers learn it. */
static void assoc_read_failed(tAMP_LCCB* lc, tAMP_PLCB* pl, UINT8 status) {
    if (pl) {
        amp_pl_sm_exec(pl, AMP_PL_EVT_HCI_READ_ASSOC, &status);
    } else {
        amp_send_loc_amp_assoc_to_remotes(lc, FALSE);
    }
}

BOOLEAN amp_hcic_read_local_amp_assoc_resp(UINT8* p, UINT8 amp_idx, UINT16 param_len) {
    tAMP_LCCB* lc = amp_find_lccb_by_amp_idx(amp_idx);
    if (!lc) {
        AMP_TRACE_ERROR("AMP amp_hcic_read_local_amp_assoc_resp() can't find controller 0x%04x", amp_idx);
        return FALSE;
    }
    if (!p || param_len < 2) return FALSE;
    UINT8 status = p[0], handle = p[1];
    tAMP_PLCB* pl = NULL;
    BT_HDR* buf;
    UINT16* p_so_far;
    UINT16 max_next;
    if (handle != 0) {
        pl = amp_find_plcb_by_handle(handle, amp_idx);
        if (!pl) {
            AMP_TRACE_ERROR(
                "AMP amp_hcic_read_local_amp_assoc_resp() Can't find description for PL handle 0x%02x on AMP "
                "Ctrlr "
                "0x%04x",
                handle, amp_idx);
            return FALSE;
        }
        buf = pl->p_assoc;
        p_so_far = &pl->assoc_off;
        max_next = pl->i_rh < AMP_MAX_REMOTE_HOSTS && pl->i_rc < AMP_MAX_REMOTE_CTRLS
                       ? amp_cb.rhcb[pl->i_rh].rc[pl->i_rc].info.max_assoc_len
                       : 0;
    } else {
        buf = lc->p_assoc;
        p_so_far = &lc->assoc_len;
        max_next = lc->info.max_assoc_len;
    }
    if (status == 0 && param_len < 4) status = 0x12; /* too short to carry a fragment */
    if (status != 0) {
        AMP_TRACE_ERROR(
            "AMP amp_hcic_read_local_amp_assoc_resp() Controller 0x%04x returns HCI status 0x%04x", amp_idx,
            status);
        assoc_read_failed(lc, pl, status);
        return TRUE;
    }
    UINT16 remaining = rd16(p + 2);
    UINT16 frag = (UINT16)(param_len - 4);
    if (!buf) {
        AMP_TRACE_ERROR("AMP amp_hcic_read_local_amp_assoc_resp() place_to_copy == NULL");
        *p_so_far = 0;
        assoc_read_failed(lc, pl, AMP_ASSOC_TOO_BIG);
        return TRUE;
    }
    UINT16 max = lc->info.max_assoc_len;
    UINT16 room = *p_so_far < max ? (UINT16)(max - *p_so_far) : 0;
    /* never past the buffer itself, whatever the declared maximum */
    UINT16 cap = (UINT16)(GKI_get_buf_size(buf) - sizeof(BT_HDR) - buf->offset);
    UINT16 cap_room = *p_so_far < cap ? (UINT16)(cap - *p_so_far) : 0;
    if (frag > room || frag > cap_room || frag > AMP_MAX_ASSOC_FRAG) {
        AMP_TRACE_ERROR("!!! AMP MGR: AMP ASSOC reading fails for controller %i.", amp_idx);
        AMP_TRACE_ERROR("!!! AMP MGR: the size of ASSOC is bigger than declared %i.", max);
        *p_so_far = 0;
        assoc_read_failed(lc, pl, AMP_ASSOC_TOO_BIG);
        return TRUE;
    }
    memcpy((UINT8*)(buf + 1) + buf->offset + *p_so_far, p + 4, frag);
    *p_so_far = (UINT16)(*p_so_far + frag);
    buf->len = *p_so_far;
    if (frag < remaining) {
        btsnd_hcic_read_local_amp_assoc(amp_idx, handle, *p_so_far, max_next);
        return FALSE;
    }
    if (pl) {
        UINT8 ok = 0;
        amp_pl_sm_exec(pl, AMP_PL_EVT_HCI_READ_ASSOC, &ok);
    } else {
        amp_send_loc_amp_assoc_to_remotes(lc, TRUE);
    }
    return TRUE;
}

/* ---- peers asking for the controller's information and assoc ---- */

static void remember_sender(tAMP_REQ_SET* s, UINT16 i_rh, UINT8 id) {
    s->id[i_rh] = id;
    s->i_rh[i_rh] = i_rh;
}

void amp_process_rcvd_get_info_request(UINT8 id, const UINT8* p, UINT16 i_rh, UINT16 len) {
    if (i_rh >= AMP_MAX_REMOTE_HOSTS || !p) return;
    tAMP_RHCB* rh = &amp_cb.rhcb[i_rh];
    if (len != AMP_HDR_LEN + 1) {
        AMP_TRACE_ERROR(
            "AMP   From BDA: %08x%04x rcvd Get Info request with the size 0x%04x (expected 0x%04x)",
            AMP_BDA_HI(rh->bd_addr), AMP_BDA_LO(rh->bd_addr), len, AMP_HDR_LEN + 1);
        amp_send_command_reject(rh, id, 0);
        return;
    }
    tAMP_LCCB* lc = &amp_cb.lccb[0];
    if (p[0] != lc->lc_id || lc->lc_id == 0) {
        AMP_TRACE_WARNING("AMP   received Get Info request for unknown LC_ID 0x%02x - ignore it", p[0]);
        amp_send_get_info_rsp_status(rh, id, p[0], 1, NULL);
        return;
    }
    if (lc->hci_info_valid) {
        amp_send_get_info_rsp_status(rh, id, lc->lc_id, 0, &lc->info);
        return;
    }
    if (lc->info.amp_status == 0) {
        amp_send_get_info_rsp_status(rh, id, lc->lc_id, 1, NULL);
        return;
    }
    remember_sender(&lc->get_info, i_rh, id);
    if (lc->get_info.pending) return;
    lc->get_info.pending = 1;
    btsnd_hcic_read_local_amp_info(lc->amp_idx);
    set_timer(lc, &lc->get_info, AMP_LC_SUB_INFO);
}

void amp_process_rcvd_get_amp_assoc_request(UINT8 id, const UINT8* p, UINT16 i_rh, UINT16 len) {
    if (i_rh >= AMP_MAX_REMOTE_HOSTS || !p) return;
    tAMP_RHCB* rh = &amp_cb.rhcb[i_rh];
    if (len != AMP_HDR_LEN + 1) {
        AMP_TRACE_ERROR(
            "AMP   From BDA: %08x%04x rcvd Get ASSOC request with the size 0x%04x (expected 0x%04x)",
            AMP_BDA_HI(rh->bd_addr), AMP_BDA_LO(rh->bd_addr), len, AMP_HDR_LEN + 1);
        amp_send_command_reject(rh, id, 0);
        return;
    }
    tAMP_LCCB* lc = &amp_cb.lccb[0];
    if (p[0] != lc->lc_id || lc->lc_id == 0) {
        AMP_TRACE_WARNING(
            "AMP   get AMP ASSOC request is received for controller with unknown ID %d - ignore it", p[0]);
        amp_send_get_amp_assoc_rsp_status(rh, id, p[0], 1);
        return;
    }
    if (lc->info.amp_status == 0) {
        amp_send_get_amp_assoc_rsp_status(rh, id, lc->lc_id, 1);
        return;
    }
    remember_sender(&lc->get_assoc, i_rh, id);
    if (lc->get_assoc.pending) return;
    if (lc->p_assoc) {
        AMP_TRACE_WARNING("!!! AMP MGR: AMP ASSOC for local ctrlr was not released");
        release_lc_assoc(lc);
    }
    UINT16 size;
    if (lc->hci_info_valid) {
        size = lc->info.max_assoc_len;
    } else {
        size = rh->mtu > 6 ? (UINT16)(rh->mtu - 6) : 0;
        lc->info.max_assoc_len = size;
    }
    lc->p_assoc = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + size));
    if (!lc->p_assoc) {
        AMP_TRACE_ERROR("!!! AMP MGR: no memory to allocate for local ctrlr AMP ASSOC");
        lc->get_assoc.id[i_rh] = 0;
        amp_send_get_amp_assoc_rsp_status(rh, id, lc->lc_id, 1);
        return;
    }
    lc->p_assoc->offset = 0;
    lc->p_assoc->len = 0;
    lc->assoc_len = 0;
    lc->get_assoc.pending = 1;
    btsnd_hcic_read_local_amp_assoc(lc->amp_idx, 0, 0, size);
    set_timer(lc, &lc->get_assoc, AMP_LC_SUB_ASSOC);
}

/* ---- removal and reset ---- */

BOOLEAN AMP_Remove_LC(UINT16 i_lc) {
    if (i_lc != 0) {
        AMP_TRACE_ERROR("in AMP_Remove_LC() i_lc = 0x%04x", i_lc);
        return FALSE;
    }
    tAMP_LCCB* lc = &amp_cb.lccb[0];
    AMP_TRACE_API("AMP   AMP controller with LC_ID 0x%02x is removed", lc->lc_id);
    release_lc_assoc(lc);
    tAMP_PLCB* pl = &lc->plcb;
    if (lc->state == AMP_LC_IN_USE) {
        if (pl->in_use && pl->state != AMP_PL_IDLE) {
            if (!pl->peer_knows && pl->i_rh < AMP_MAX_REMOTE_HOSTS)
                amp_send_disconnect_phys_link_request(&amp_cb.rhcb[pl->i_rh], lc, pl);
            if (amp_move_ll_from_pl(pl) > 0) {
                pl->state = AMP_PL_IDLE;
            } else {
                AMP_TRACE_EVENT("AMP   PhL 0x%02x had no active logical links - clean PhL memory",
                                pl->handle);
                amp_deallocate_plcb(pl, TRUE);
            }
        }
        AMP_TRACE_EVENT("AMP   AMP controller state was AMP_LC_IN_USE. Num LCs left = 0x%02x",
                        amp_cb.lcs_num);
        lc->state = 0;
    } else {
        AMP_TRACE_EVENT("AMP   AMP controller state was 0x%02x (not in use). Num LCs left = 0x%02x",
                        lc->state, amp_cb.lcs_num);
    }
    if (amp_cb.lcs_num) lc->info.amp_status = 0;
    lc->in_use = 0;
    amp_send_loc_amp_info_to_remotes(lc, FALSE);
    amp_send_loc_amp_assoc_to_remotes(lc, FALSE);
    amp_has_change_notify_to_send();
    return TRUE;
}

void AMP_DeviceResetComplete(UINT16 i_lc) {
    if (i_lc != 0) return;
    tAMP_LCCB* lc = &amp_cb.lccb[0];
    AMP_TRACE_API("AMP_DeviceResetComplete type:0x%02x, idx:0x%02x", lc->info.ctrl_type, lc->amp_idx);
    tAMP_PLCB* pl = &lc->plcb;
    if (lc->state != AMP_LC_IN_USE) {
        AMP_TRACE_EVENT("AMP   AMP controller had no active physical links - clean memory");
    } else if (pl->in_use && pl->state != AMP_PL_IDLE) {
        for (int i = 0; i < AMP_MAX_LLCB; i++) {
            amp_llcb* p = &amp_cb.llcb[i];
            if (!p->in_use || p->p_pl != pl) continue;
            AMP_TRACE_EVENT("AMP_DeviceResetComplete()  Disconnect Indicating for CID: 0x%04x", p->cid);
            p->disc_ind_owed = 1;
            p->l2c_awaits_disc_rsp = 0;
            amp_ll_sm_exec(p, AMP_EVT_PEER_DISC_IND, NULL);
        }
        AMP_TRACE_EVENT("AMP   AMP_DeviceResetComplete Phy Handle:%d - clean memory", pl->handle);
        amp_deallocate_plcb(pl, TRUE);
    }
    if (amp_cb.lcs_num) lc->info.amp_status = 0;
    AMP_TRACE_EVENT("AMP   AMP controller clean memory.  Num LCs:%d", amp_cb.lcs_num);
    lc->in_use = 0;
    lc->state = 0;
}

/* ---- the controller's logical-link events ---- */

static amp_llcb* first_ll(UINT8 amp_idx, UINT8 state, UINT8 subst, BOOLEAN on_move_target) {
    for (int i = 0; i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (!p->in_use || p->state != state || p->subst != subst) continue;
        if ((on_move_target ? p->move_amp_idx : p->amp_idx) == amp_idx) return p;
    }
    return NULL;
}

static BOOLEAN ll_status_evt(amp_llcb* p, UINT8 event, UINT8 status) {
    if (!p) {
        AMP_TRACE_ERROR("AMP    no logical link for the HCI command status 0x%02x", status);
        return FALSE;
    }
    tAMP_LL_EVT_DATA d;
    memset(&d, 0, sizeof d);
    d.status = status;
    amp_ll_sm_exec(p, event, &d);
    return TRUE;
}

BOOLEAN amp_hcic_create_logical_link_status(UINT8 status, UINT8 amp_idx) {
    amp_llcb* p = first_ll(amp_idx, AMP_AMP_CONFIG, AMP_WAIT_CONFIG_IND_FIN_RSP, FALSE);
    if (!p) p = first_ll(amp_idx, AMP_AMP_CONFIG, AMP_WAIT_CONFIG_CONTROL_IND, FALSE);
    if (!p) p = first_ll(amp_idx, AMP_LOG_LINK_MOVING, 5, TRUE);
    return ll_status_evt(p, AMP_EVT_HCI_LOG_LINK_STAT, status);
}

BOOLEAN amp_hcic_accept_logical_link_status(UINT8 status, UINT8 amp_idx) {
    amp_llcb* p = first_ll(amp_idx, AMP_AMP_CONFIG, AMP_WAIT_CONFIG_IND_FIN_RSP, FALSE);
    if (!p) p = first_ll(amp_idx, AMP_AMP_CONFIG, AMP_WAIT_CONFIG_CONTROL_IND, FALSE);
    if (!p) p = first_ll(amp_idx, AMP_LOG_LINK_MOVING, 4, TRUE);
    if (!p) p = first_ll(amp_idx, AMP_LOG_LINK_MOVING, 7, TRUE);
    return ll_status_evt(p, AMP_EVT_HCI_LOG_LINK_STAT, status);
}

/* Logical Link Complete: status, logical link handle u16, physical link handle, tx flow spec id */
BOOLEAN amp_hcic_logical_link_complete(UINT8* p, UINT8 amp_idx) {
    if (!p) return FALSE;
    UINT8 status = p[0], ph = p[3];
    UINT16 handle = rd16(p + 1);
    tAMP_PLCB* pl = amp_find_plcb_by_handle(ph, amp_idx);
    if (!pl) {
        AMP_TRACE_ERROR("AMP    Logical Link Complete for unknown PL handle 0x%02x", ph);
        return FALSE;
    }
    tAMP_LL_EVT_DATA d;
    memset(&d, 0, sizeof d);
    d.status = status;
    d.handle = handle;
    /* the channels that wait for this logical link: configuring on the link, or moving onto it */
    BOOLEAN taken = FALSE;
    for (UINT16 i = 0; i < AMP_MAX_LLCB; i++) {
        UINT16 own = amp_find_ll_on_pl_in_state_starting(amp_idx, ph, AMP_AMP_CONFIG, AMP_ANY_SUBST, i);
        UINT16 move =
            amp_find_ll_move_on_pl_in_state_starting(amp_idx, ph, AMP_LOG_LINK_MOVING, AMP_ANY_SUBST, i);
        UINT16 next = own < move ? own : move;
        if (next == AMP_NOT_FOUND) break;
        i = next;
        amp_llcb* q = &amp_cb.llcb[i];
        BOOLEAN waits =
            next == own ? (q->subst == AMP_WAIT_CONFIG_IND_FIN_RSP || q->subst == AMP_WAIT_CONFIG_CONTROL_IND)
                        : (q->subst == 5 || q->subst == 4 || q->subst == 7);
        if (waits) {
            amp_ll_sm_exec(q, AMP_EVT_HCI_LOG_LINK_COMPL, &d);
            taken = TRUE;
        }
    }
    if (taken) return TRUE;
    for (UINT16 i =
             amp_find_ll_move_on_pl_in_state_starting(amp_idx, ph, AMP_LOG_LINK_MOVING, AMP_ANY_SUBST, 0);
         i != AMP_NOT_FOUND; i = amp_find_ll_move_on_pl_in_state_starting(amp_idx, ph, AMP_LOG_LINK_MOVING,
                                                                          AMP_ANY_SUBST, i + 1)) {
        amp_ll_sm_exec(&amp_cb.llcb[i], AMP_EVT_HCI_LOG_LINK_COMPL, &d);
        taken = TRUE;
    }
    return taken;
}

BOOLEAN amp_hcic_disconnect_logical_link_status(UINT8 status, UINT8 amp_idx) {
    for (int i = 0; i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (p->in_use && p->state == AMP_LOG_LINK_DISCONNECTING && p->amp_idx == amp_idx)
            return ll_status_evt(p, AMP_EVT_HCI_DISC_LOG_LINK_STAT, status);
    }
    for (int i = 0; i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (p->in_use && p->state == AMP_LOG_LINK_OPERATIONAL && p->amp_idx == amp_idx)
            return ll_status_evt(p, AMP_EVT_HCI_DISC_LOG_LINK_AFTER_MOVE_STAT, status);
    }
    return ll_status_evt(NULL, 0, status);
}

/* Disconnection Logical Link Complete: status, handle u16, reason */
BOOLEAN amp_hcic_disconnect_logical_link_complete(UINT8* p, UINT8 amp_idx) {
    if (!p) return FALSE;
    tAMP_LL_EVT_DATA d;
    memset(&d, 0, sizeof d);
    d.status = p[0];
    d.handle = rd16(p + 1);
    d.result = p[3];
    amp_llcb* q = amp_find_ll_by_ll_handle(amp_idx, d.handle);
    if (q) {
        amp_ll_sm_exec(q, AMP_EVT_HCI_DISC_LOG_LINK_COMPL, &d);
        return TRUE;
    }
    BOOLEAN found;
    q = amp_find_ll_by_ll_move_handle_after_move(d.handle, &found);
    if (q) {
        amp_ll_sm_exec(q, AMP_EVT_HCI_DISC_LOG_LINK_AFTER_MOVE_COMPL, &d);
        return TRUE;
    }
    if (found) return FALSE;
    AMP_TRACE_ERROR("AMP    Disconnection Logical Link Complete for unknown handle 0x%04x", d.handle);
    return FALSE;
}

/* Logical Link Cancel complete: status, physical link handle, tx flow spec id */
BOOLEAN amp_hcic_cancel_logical_link_complete(UINT8* p, UINT8 amp_idx) {
    if (!p) return FALSE;
    amp_llcb* q = amp_find_canceled_ll(amp_find_plcb_by_handle(p[1], amp_idx), p[2]);
    if (q) {
        tAMP_LL_EVT_DATA d;
        memset(&d, 0, sizeof d);
        d.status = p[0];
        d.handle = p[1];
        d.ctrl_id = p[2];
        amp_ll_sm_exec(q, AMP_EVT_HCI_LOG_LINK_CANCEL_COMPL, &d);
        return TRUE;
    }
    AMP_TRACE_ERROR("AMP    Logical Link Cancel complete for unknown PL handle 0x%02x", p[1]);
    return FALSE;
}

BOOLEAN amp_hcic_flow_spec_modif_status(UINT8 status, UINT8 amp_idx) {
    tAMP_LCCB* lc = amp_find_lccb_by_amp_idx(amp_idx);
    tAMP_PLCB* pl = lc && lc->plcb.in_use ? &lc->plcb : NULL;
    amp_llcb* q = pl && pl->be_ll.valid ? amp_find_ll_by_ll_handle(amp_idx, pl->be_ll.handle) : NULL;
    return ll_status_evt(q, AMP_EVT_HCI_FLOW_SPEC_MODIF_STAT, status);
}

/* Flow Spec Modify Complete: status, handle u16 */
BOOLEAN amp_hcic_flow_spec_modify_complete(UINT8* p, UINT8 amp_idx) {
    if (!p) return FALSE;
    tAMP_LL_EVT_DATA d;
    memset(&d, 0, sizeof d);
    d.status = p[0];
    d.handle = rd16(p + 1);
    amp_llcb* q = amp_find_ll_by_ll_handle(amp_idx, d.handle);
    if (!q) {
        AMP_TRACE_ERROR("AMP    Flow Spec Modify Complete for unknown handle 0x%04x", d.handle);
        return FALSE;
    }
    amp_ll_sm_exec(q, AMP_EVT_HCI_FLOW_SPEC_MODIF_COMPLETE, &d);
    return TRUE;
}

/* the A2MP receiver's entry points for the two requests */
void amp_rh_proc_get_info_req(tAMP_RHCB* rh, UINT8 id, UINT16 len, const tAMP_MSG_FIELDS* f) {
    UINT8 ctrl = f ? f->ctrl : 0;
    amp_process_rcvd_get_info_request(id, &ctrl, amp_get_rh_ind(rh), (UINT16)(len + AMP_HDR_LEN));
}

void amp_rh_proc_get_assoc_req(tAMP_RHCB* rh, UINT8 id, UINT16 len, const tAMP_MSG_FIELDS* f) {
    UINT8 ctrl = f ? f->ctrl : 0;
    amp_process_rcvd_get_amp_assoc_request(id, &ctrl, amp_get_rh_ind(rh), (UINT16)(len + AMP_HDR_LEN));
}
