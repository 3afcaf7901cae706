/* AMP manager API: registrations, channels and their criteria. Each managed channel is
 * driven through its logical-link state machine. */
#include <string.h>

#include "amp_int.h"
#include "btu.h"
#include "btm_int.h"

/* enhanced retransmission preferred, basic and streaming allowed, default pools */
static const l2c_ertm_info kDefaultErtm = {L2CAP_FCR_ERTM_MODE, 0x19, 255, 255, 255, 255};

static BOOLEAN required_slots(const tAMP_CLIENT_CBACKS* c) {
    return c->pAMP_ConfigInd_Cb && c->pAMP_ConfigCfm_Cb && c->pAMP_DisconnectInd_Cb && c->pAMP_DataInd_Cb;
}

UINT16 AMP_Register(UINT16 psm, const tAMP_CLIENT_CBACKS* p_cb_info, UINT32 default_criteria) {
    if (!p_cb_info || !required_slots(p_cb_info)) {
        AMP_TRACE_ERROR("AMP    no cb registering PSM: 0x%04x", psm);
        return 0;
    }
    /* a client without connect indication registers for outgoing channels only */
    tL2CA_CONNECT_IND_CB* keep = amp_cb.l2c_reg.pL2CA_ConnectInd_Cb;
    if (!p_cb_info->pAMP_ConnectInd_Cb) amp_cb.l2c_reg.pL2CA_ConnectInd_Cb = NULL;
    UINT16 vpsm = L2CA_Register(psm, &amp_cb.l2c_reg);
    amp_cb.l2c_reg.pL2CA_ConnectInd_Cb = keep;
    if (vpsm == 0) return 0;
    amp_rcb* r = NULL;
    for (int i = 0; i < AMP_MAX_RCB && !r; i++)
        if (amp_cb.rcb[i].in_use && amp_cb.rcb[i].psm == vpsm) r = &amp_cb.rcb[i];
    if (!r) r = amp_allocate_rcb(vpsm);
    if (!r) {
        AMP_TRACE_ERROR("AMP    no RCB available, Real PSM: 0x%04x  Virtual PSM: 0x%04x", psm, vpsm);
        L2CA_Deregister(vpsm);
        return 0;
    }
    r->cb = *p_cb_info;
    r->default_criteria = default_criteria;
    return vpsm;
}

void AMP_Deregister(UINT16 psm) {
    amp_rcb* r = amp_find_rcb_by_psm(psm);
    if (!r) {
        AMP_TRACE_WARNING("AMP - PSM: 0x%04x not found for deregistration", psm);
        L2CA_Deregister(psm);
        return;
    }
    for (int i = 0; i < AMP_MAX_LLCB; i++)
        if (amp_cb.llcb[i].in_use && amp_cb.llcb[i].p_rcb == r)
            amp_ll_sm_exec(&amp_cb.llcb[i], AMP_EVT_UL_PSM_DEREGISTER, NULL);
    L2CA_Deregister(psm);
    amp_deallocate_rcb(r);
}

/* Criteria taken from the map or the registration, as the manager applies them. */
static UINT32 normalise(UINT32 c) {
    if ((c & AMP_CRITERIA_MASK) > AMP_USE_AMP_ONLY) return AMP_USE_AMP_IF_PHYS_LINK_UP_MOVE;
    if (c == AMP_AUTO_SWITCH_ALLOWED) return AMP_USE_AMP_NEVER;
    if (c == (AMP_AUTO_SWITCH_ALLOWED | AMP_USE_AMP_ONLY)) return AMP_USE_AMP_ONLY;
    return c;
}

/* the one-shot map entry for (address, UUID), else the registration's default */
static UINT32 take_criteria(const BD_ADDR bd_addr, const tAMP_UUID* u, const amp_rcb* r) {
    amp_crit_map_entry* e = amp_find_crit_map_entry_by_uuid(bd_addr, u);
    if (e) {
        e->in_use = 0;
        return e->criteria;
    }
    return r ? r->default_criteria : 0xFFFFFFFFu;
}

/* Reserves a CID and parks the channel in the given waiting substate, with the controllers
 * and host it waits on; the CID or 0, and then nothing stays reserved. */
static UINT16 amp_set_conn_and_topol_descr_in_llcb(UINT16 psm, BD_ADDR bd_addr, const l2c_ertm_info* e,
                                                   UINT8 subst, UINT32 criteria, const tAMP_UUID* u,
                                                   UINT16 i_lc, UINT16 i_rh, UINT16 i_rc) {
    UINT16 cid = L2CA_ReserveCID(e);
    amp_llcb* p = cid ? amp_allocate_llcb(cid, psm) : NULL;
    if (!p || !amp_find_rcb_by_psm(psm)) {
        AMP_TRACE_WARNING("amp_set_conn_descr_in_llcb()  no availble CIDs");
        if (p) amp_deallocate_llcb(cid);
        if (cid) L2CA_UnreserveCID(cid, NULL);
        return 0;
    }
    tAMP_LL_EVT_DATA d;
    memset(&d, 0, sizeof d);
    memcpy(d.bd_addr, bd_addr, BD_ADDR_LEN);
    d.psm = psm;
    d.subst = subst;
    d.criteria = criteria;
    d.p_uuid = u;
    d.i_lc = i_lc;
    d.i_rh = i_rh;
    d.i_rc = i_rc;
    amp_ll_sm_exec(p, AMP_EVT_UL_GO_TO_WAIT, &d);
    return cid;
}

/* Parked for a remote host not known yet: no controller or host to wait on. */
static UINT16 amp_set_conn_descr_in_llcb(UINT16 psm, BD_ADDR bd_addr, const l2c_ertm_info* e, UINT8 subst,
                                         UINT32 criteria, const tAMP_UUID* u, UINT16 i_rh) {
    return amp_set_conn_and_topol_descr_in_llcb(psm, bd_addr, e, subst, criteria, u, AMP_NO_INDEX, i_rh,
                                                AMP_NO_INDEX);
}

/* A channel L2CAP has started (cid, 0 when it could not) gets its block and tells its machine. */
static UINT16 channel_started(UINT16 cid, UINT16 psm, BD_ADDR bd_addr, UINT32 criteria, const tAMP_UUID* u,
                              UINT16 i_lc, UINT8 event) {
    if (!cid) return 0;
    amp_llcb* p = amp_allocate_llcb(cid, psm);
    if (!p) return cid;
    tAMP_LL_EVT_DATA d;
    memset(&d, 0, sizeof d);
    memcpy(d.bd_addr, bd_addr, BD_ADDR_LEN);
    d.psm = psm;
    d.i_lc = i_lc;
    d.criteria = criteria;
    d.p_uuid = u;
    amp_ll_sm_exec(p, event, &d);
    return cid;
}

static UINT16 amp_start_l2cap_no_amp_connect(UINT16 psm, BD_ADDR bd_addr, const l2c_ertm_info* e,
                                             UINT32 criteria, const tAMP_UUID* u) {
    if (criteria == AMP_USE_AMP_ONLY) {
        AMP_TRACE_WARNING("PSM 0x%04x is configured to use AMP only. Drop the connection.", psm);
        return 0;
    }
    return channel_started(L2CA_ErtmConnectReq(psm, bd_addr, e), psm, bd_addr, criteria, u, 0,
                           AMP_EVT_UL_BR_EDR_FROM_NONE);
}

/* Straight onto an operational physical link: a Create Channel Request to the remote controller. */
static UINT16 amp_start_l2cap_connect(UINT16 psm, BD_ADDR bd_addr, const l2c_ertm_info* e, UINT32 criteria,
                                      const tAMP_UUID* u, UINT16 i_lc, UINT8 rc_id) {
    return channel_started(L2CA_AmpCreateChannel(psm, bd_addr, rc_id, 0, e), psm, bd_addr, criteria, u, i_lc,
                           AMP_EVT_UL_CREATE_FROM_NONE);
}

UINT16 AMP_ConnectReq(UINT16 psm, BD_ADDR bd_addr, const l2c_ertm_info* p_ertm_info,
                      const tSDP_UUID* p_uuid) {
    if (!bd_addr) {
        AMP_TRACE_ERROR("AMP    AMP_ConnectReq()  rcvd bd_addr == NULL");
        return 0;
    }
    tAMP_UUID u;
    amp_uuid_set(&u, p_uuid);
    amp_rcb* r = amp_find_rcb_by_psm(psm);
    if (!r) {
        AMP_TRACE_ERROR("AMP    AMP_ConnectReq() no RCB for L2CA_conn_req, PSM: 0x%04x", psm);
        return 0;
    }
    const l2c_ertm_info* e = p_ertm_info ? p_ertm_info : &kDefaultErtm;
    UINT32 c = normalise(take_criteria(bd_addr, &u, r));
    if (e->preferred_mode == L2CAP_FCR_BASIC_MODE) {
        AMP_TRACE_EVENT("AMP_ConnectReq()  PSM: 0x%04x  uses Basic Mode. Set criteria to BR/EDR only", psm);
        c = AMP_USE_AMP_NEVER;
    }
    if (amp_no_local_ctrlrs() && c == AMP_USE_AMP_ONLY) {
        AMP_TRACE_WARNING("No local AMP controllers. Connection uses AMP only. Drop the connection.");
        return 0;
    }
    if (c == AMP_USE_AMP_NEVER) return amp_start_l2cap_no_amp_connect(psm, bd_addr, e, c, &u);

    UINT16 i_rh = amp_find_i_rh_by_bd_addr(bd_addr);
    if (i_rh == AMP_NOT_FOUND) {
        if (c != AMP_USE_AMP_ONLY) {
            AMP_TRACE_EVENT("Rem Host unknown. Criteria:0x%08x. Start via BR/EDR.", c);
            return amp_start_l2cap_no_amp_connect(psm, bd_addr, e, c, &u);
        }
        if (!L2CA_ConnectFixedChnl(AMP_A2MP_CID, bd_addr)) {
            AMP_TRACE_WARNING("failed to create signaling. Connection uses AMP only. Drop it.");
            return 0;
        }
        return amp_set_conn_descr_in_llcb(psm, bd_addr, e, AMP_WAIT_REMOTE_HOST_PAGING, c, &u, AMP_NO_INDEX);
    }
    tAMP_RHCB* rh = &amp_cb.rhcb[i_rh];
    if (!rh->disc_rsp_rcvd) {
        if (c == AMP_USE_AMP_ONLY)
            return amp_set_conn_descr_in_llcb(psm, bd_addr, e, AMP_WAIT_REMOTE_HOST_PAGING, c, &u, i_rh);
        return amp_start_l2cap_no_amp_connect(psm, bd_addr, e, c, &u);
    }
    UINT32 eff = rh->threshold_exceeded ? (c & AMP_CRITERIA_MASK) : c;
    tAMP_LCCB* lc;
    tAMP_RC* rc;
    if (!amp_find_best_amp_ctrlr_pair(rh, 0, &lc, &rc)) {
        if (eff == AMP_USE_AMP_ONLY) {
            AMP_TRACE_WARNING("No AMP ctrlr pair to use. Connection uses AMP only. Drop it.");
            return 0;
        }
        return amp_start_l2cap_no_amp_connect(psm, bd_addr, e, c, &u);
    }
    UINT16 i_lc = amp_get_lc_ind(lc), i_rc = amp_get_rc_ind(rh, rc);
    if (lc->info.amp_status == 0) {
        if (eff == AMP_USE_AMP_ONLY)
            return amp_set_conn_and_topol_descr_in_llcb(psm, bd_addr, e, AMP_WAIT_LOCAL_CTRLR, c, &u, i_lc,
                                                        i_rh, i_rc);
        return amp_start_l2cap_no_amp_connect(psm, bd_addr, e, c, &u);
    }
    tAMP_PLCB* pl = amp_find_plcb_by_lc_rh_rc(i_lc, i_rh, i_rc);
    if (pl && pl->state == AMP_PL_OPERATIONAL)
        return amp_start_l2cap_connect(psm, bd_addr, e, c, &u, i_lc, rc->id);
    if (pl && pl->state == AMP_PL_DISCONNECTING) {
        if (pl->subst == AMP_PL_SUBST_CREATION_FAILED) {
            if (eff == AMP_USE_AMP_ONLY) return 0;
            return amp_start_l2cap_no_amp_connect(psm, bd_addr, e, c, &u);
        }
        if (eff == AMP_USE_AMP_ONLY)
            return amp_set_conn_and_topol_descr_in_llcb(psm, bd_addr, e, AMP_WAIT_OLD_PHYS_LINK_DISC, c, &u,
                                                        i_lc, i_rh, i_rc);
        return amp_start_l2cap_no_amp_connect(psm, bd_addr, e, c, &u);
    }
    if (pl) {
        if (eff == AMP_USE_AMP_ONLY)
            return amp_set_conn_and_topol_descr_in_llcb(psm, bd_addr, e, AMP_WAIT_PHYSICAL_LINK_CREATION, c,
                                                        &u, i_lc, i_rh, i_rc);
        return amp_start_l2cap_no_amp_connect(psm, bd_addr, e, c, &u);
    }
    if (eff != AMP_USE_AMP_ONLY) {
        UINT16 cid = amp_start_l2cap_no_amp_connect(psm, bd_addr, e, c, &u);
        AMP_TRACE_EVENT("AMP    AMP_ConnectReq()  For now start on BR/EDR to BDA: %08x%04x, CID:0x%04x",
                        AMP_BDA_HI(bd_addr), AMP_BDA_LO(bd_addr), cid);
        return cid;
    }
    UINT16 cid =
        amp_set_conn_and_topol_descr_in_llcb(psm, bd_addr, e, AMP_WAIT_IDLE, c, &u, i_lc, i_rh, i_rc);
    if (!cid) {
        AMP_TRACE_WARNING("Can't allocate CID. Drop connection request.");
        return 0;
    }
    tAMP_LL_EVT_DATA d;
    memset(&d, 0, sizeof d);
    d.i_lc = i_lc;
    d.i_rh = i_rh;
    d.i_rc = i_rc;
    amp_ll_sm_exec(amp_find_llcb_by_cid(cid), AMP_EVT_UL_SEND_AMP_INFO_ASSOC_REQ, &d);
    return cid;
}

BOOLEAN AMP_ConnectRsp(BD_ADDR bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status,
                       const l2c_ertm_info* p_ertm_info, const tSDP_UUID* p_uuid) {
    if (!bd_addr) return FALSE;
    amp_llcb* p = amp_find_llcb_by_cid(lcid);
    if (!p) return FALSE;
    tAMP_UUID u;
    amp_uuid_set(&u, p_uuid);
    const l2c_ertm_info* e = p_ertm_info ? p_ertm_info : &kDefaultErtm;
    UINT32 c = normalise(take_criteria(bd_addr, &u, p->p_rcb));
    if (e->preferred_mode == L2CAP_FCR_BASIC_MODE) {
        AMP_TRACE_EVENT("AMP_ConnectRsp()  CID: 0x%04x  uses Basic Mode. Set criteria to BR/EDR only", lcid);
        c = AMP_USE_AMP_NEVER;
    }
    p->criteria = c;
    p->uuid = u;
    return L2CA_ErtmConnectRsp(bd_addr, id, lcid, result, status, e);
}

static void warn_not_amp_mode(amp_llcb* p, const l2c_cfg_info* c, const char* fn) {
    if (p->p_pl &&
        !(c->fcr_present && (c->fcr.mode == L2CAP_FCR_ERTM_MODE || c->fcr.mode == L2CAP_FCR_STREAM_MODE)))
        AMP_TRACE_WARNING("%s CID 0x%04x mode is neither enhanced nor streaming. Is not supposed to use AMP",
                          fn, p->cid);
}

BOOLEAN AMP_ConfigReq(UINT16 lcid, l2c_cfg_info* p_cfg) {
    amp_llcb* p = p_cfg ? amp_find_llcb_by_cid(lcid) : NULL;
    if (!p) return FALSE;
    warn_not_amp_mode(p, p_cfg, "AMP_ConfigReq()");
    tAMP_LL_EVT_DATA d;
    memset(&d, 0, sizeof d);
    d.p_cfg = p_cfg;
    amp_ll_sm_exec(p, AMP_EVT_UL_CONF_REQ, &d);
    return TRUE;
}

BOOLEAN AMP_ConfigRsp(UINT16 lcid, l2c_cfg_info* p_cfg) {
    amp_llcb* p = p_cfg ? amp_find_llcb_by_cid(lcid) : NULL;
    if (!p) return FALSE;
    warn_not_amp_mode(p, p_cfg, "AMP_ConfigRsp()");
    tAMP_LL_EVT_DATA d;
    memset(&d, 0, sizeof d);
    d.p_cfg = p_cfg;
    return amp_ll_sm_exec(p, AMP_EVT_UL_CONF_RESP, &d) == AMP_SM_OK;
}

UINT8 AMP_DataWrite(UINT16 lcid, BT_HDR* p_buf) {
    if (!p_buf) return L2CAP_DW_FAILED;
    amp_llcb* p = amp_find_llcb_by_cid(lcid);
    if (!p) {
        GKI_freebuf(p_buf);
        return L2CAP_DW_FAILED;
    }
    tAMP_LL_EVT_DATA d;
    memset(&d, 0, sizeof d);
    d.p_buf = p_buf;
    UINT16 r = amp_ll_sm_exec(p, AMP_EVT_UL_DATA_REQ, &d);
    if (r == AMP_SM_DATA_SENT) return L2CAP_DW_SUCCESS;
    if (r == AMP_SM_DATA_CONGESTED) return L2CAP_DW_CONGESTED;
    return L2CAP_DW_FAILED;
}

BOOLEAN AMP_DisconnectReq(UINT16 lcid) {
    amp_llcb* p = amp_find_llcb_by_cid(lcid);
    return p && amp_ll_sm_exec(p, AMP_EVT_UL_DISC_REQ, NULL) == AMP_SM_OK;
}

BOOLEAN AMP_DisconnectRsp(UINT16 lcid) {
    amp_llcb* p = amp_find_llcb_by_cid(lcid);
    if (!p) return L2CA_DisconnectRsp(lcid);
    p->ul_disc_rsp_given = 1;
    amp_ll_sm_exec(p, AMP_EVT_UL_DISC_RESP, NULL);
    return TRUE;
}

UINT8 AMP_MoveReq(UINT16 lcid, UINT32 criteria) {
    amp_llcb* p = amp_find_llcb_by_cid(lcid);
    if (!p) return AMP_MOVE_NOT_STARTED;
    if (criteria != AMP_CRITERIA_KEEP) p->criteria = criteria;
    return amp_chan_move_req(lcid);
}

void AMP_MoveRsp(UINT16 lcid, UINT16 result) {
    amp_chan_move_resp_conf(lcid, result, TRUE);
}

void AMP_MoveCfm(UINT16 lcid, UINT16 result) {
    amp_chan_move_resp_conf(lcid, result, FALSE);
}

BOOLEAN AMP_SetNextConnCriteria(BD_ADDR bd_addr, const tSDP_UUID* p_uuid, UINT32 criteria) {
    if (!bd_addr) return FALSE;
    tAMP_UUID u;
    amp_uuid_set(&u, p_uuid);
    amp_crit_map_entry* e;
    while ((e = amp_find_crit_map_entry_by_uuid(bd_addr, &u)) != NULL) e->in_use = 0;
    for (int i = 0; i < AMP_MAX_CRIT_MAP; i++) {
        e = &amp_cb.crit_map[i];
        if (e->in_use) continue;
        e->in_use = 1;
        memcpy(e->bd_addr, bd_addr, BD_ADDR_LEN);
        e->uuid = u;
        e->criteria = criteria;
        return TRUE;
    }
    AMP_TRACE_WARNING("AMP    AMP_SetNextConnCriteria()  Can't save uuid/criteria for BDA: %08x%04x",
                      AMP_BDA_HI(bd_addr), AMP_BDA_LO(bd_addr));
    return FALSE;
}

/* The client learns the channel is gone; L2CAP closes it, and the block goes at once. */
static void change_disconnects(amp_llcb* p) {
    UINT16 cid = p->cid;
    AMP_TRACE_WARNING("AMP    CID 0x%04x requests AMP only and has to be disconnected", cid);
    if (p->p_rcb && p->p_rcb->cb.pAMP_DisconnectInd_Cb) p->p_rcb->cb.pAMP_DisconnectInd_Cb(cid, FALSE);
    L2CA_DisconnectReq(cid);
    if (p->in_use && p->cid == cid) amp_deallocate_llcb(cid);
}

static void change_one(amp_llcb* p, UINT32 criteria) {
    BOOLEAN open =
        p->state == AMP_LOG_LINK_OPERATIONAL || p->state == AMP_BR_EDR || p->state == AMP_LOG_LINK_MOVING;
    BOOLEAN ertm = p->peer_cfg.fcr_present && p->peer_cfg.fcr.mode != L2CAP_FCR_BASIC_MODE;
    UINT32 c;
    if (ertm || !open) {
        c = criteria == AMP_AUTO_SWITCH_ALLOWED ? 0 : criteria;
    } else {
        if (criteria)
            AMP_TRACE_WARNING("AMP    CID: 0x%04x has Basic FCR mode, must use criteria AMP_USE_AMP_NEVER",
                              p->cid);
        c = 0;
    }
    if (c == p->criteria) return;
    p->criteria = c;
    switch (p->state) {
        case AMP_LOG_LINK_WAITING:
            amp_ll_sm_exec(p, AMP_EVT_UL_USE_BR_EDR, NULL);
            break;
        case AMP_AMP_CONFIG:
            if (c == 0) change_disconnects(p);
            break;
        case AMP_LOG_LINK_OPERATIONAL:
            if (c == 0)
                amp_chan_move_req(p->cid);
            else if (c & AMP_AUTO_SWITCH_ALLOWED)
                amp_as_start_rc_counting(p);
            break;
        case AMP_BR_EDR:
            if (c == AMP_USE_AMP_ONLY)
                change_disconnects(p);
            else
                amp_ll_sm_exec(p, AMP_EVT_UL_TRY_TO_MOVE_TO_AMP, NULL);
            break;
        case AMP_BR_EDR_CONFIG:
            if (c == AMP_USE_AMP_ONLY) change_disconnects(p);
            break;
        case AMP_LOG_LINK_MOVING:
            if (p->subst >= 1 && p->subst <= 3) {
                tAMP_RHCB* rh = amp_find_p_rh_by_bd_addr(p->bd_addr);
                UINT32 eff = rh && rh->threshold_exceeded ? (c & AMP_CRITERIA_MASK) : c;
                tAMP_RC* rc = rh && p->i_rc < AMP_MAX_REMOTE_CTRLS ? &rh->rc[p->i_rc] : NULL;
                if (eff < AMP_USE_AMP_CREATE_PHYS_LINK ||
                    (eff == AMP_USE_AMP_IF_RC_POWERED && rc && rc->amp_status == 0)) {
                    p->state = AMP_BR_EDR;
                    p->subst = 0;
                    amp_deallocate_move_data(p);
                    btu_stop_timer(&p->timer);
                }
            }
            break;
    }
}

BOOLEAN AMP_ChangeConnCriteria(BD_ADDR bd_addr, const tSDP_UUID* p_uuid, UINT32 criteria) {
    if (!bd_addr) return FALSE;
    tAMP_UUID u;
    amp_uuid_set(&u, p_uuid);
    BOOLEAN found = FALSE;
    for (UINT16 i = amp_find_llcb_by_bd_addr_uuid_starting(bd_addr, &u, 0); i != AMP_NOT_FOUND;
         i = amp_find_llcb_by_bd_addr_uuid_starting(bd_addr, &u, (UINT16)(i + 1))) {
        found = TRUE;
        change_one(&amp_cb.llcb[i], criteria);
    }
    return found;
}

UINT8 AMP_GetCtrlrUsedForConn(BD_ADDR bd_addr, const tSDP_UUID* p_uuid) {
    if (!bd_addr || !p_uuid) return 0;
    tAMP_UUID u;
    amp_uuid_set(&u, p_uuid);
    UINT16 i = amp_find_llcb_by_bd_addr_uuid_starting(bd_addr, &u, 0);
    if (i == AMP_NOT_FOUND) return 0;
    return amp_cb.llcb[i].p_pl ? amp_cb.llcb[i].amp_idx : 0;
}

UINT16 AMP_GetMaxPacketSize(BD_ADDR bd_addr, UINT16 lcid) {
    if (!bd_addr) return 0;
    /* L2CAP asks for every channel, fixed ones included: only managed CIDs are looked up */
    amp_llcb* p = NULL;
    if (lcid >= AMP_FIRST_LCID && lcid < AMP_FIRST_LCID + AMP_MAX_LLCB) {
        amp_llcb* q = &amp_cb.llcb[lcid - AMP_FIRST_LCID];
        if (q->in_use && q->cid == lcid) p = q;
    }
    if (p && p->p_pl) {
        if (memcmp(p->bd_addr, bd_addr, BD_ADDR_LEN)) return 0;
        tAMP_LCCB* lc = amp_find_lccb_by_amp_idx(p->amp_idx);
        return lc ? lc->info.max_pdu : 0;
    }
    return btm_get_max_packet_size(bd_addr);
}

void AMP_SetAsThreshold(UINT32 threshold_on_br_edr, UINT32 threshold_on_amp) {
    amp_cb.threshold_on_br_edr = threshold_on_br_edr;
    amp_cb.threshold_on_amp = threshold_on_amp;
}

UINT8 AMP_RegisterForStatusNotif(tAMP_STATUS_CBACK* p_cback, BOOLEAN is_register, UINT32 mask) {
    if (!is_register) {
        amp_cb.p_notif_cb = NULL;
        amp_cb.notif_mask = 0;
        return AMP_STATUS_OK;
    }
    if (amp_cb.p_notif_cb) return AMP_STATUS_ALREADY_REGISTERED;
    if (!p_cback || !mask) return AMP_STATUS_BAD_ARGS;
    amp_cb.p_notif_cb = p_cback;
    amp_cb.notif_mask = mask;
    return AMP_STATUS_OK;
}

UINT8 AMP_SetTraceLevel(UINT8 level) {
    if (level != BT_TRACE_LEVEL_QUERY) amp_cb.trace_level = level;
    return amp_cb.trace_level;
}

void AMP_AddAMPCtrlr(UINT8 index) {
    btm_amp_dev_enable(index, 1);
}

void AMP_RemoveAMPCtrlr(UINT8 index) {
    btm_amp_dev_enable(index, 0);
}
