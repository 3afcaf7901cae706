/* AMP manager: configuration of a managed channel, on BR/EDR (plain L2CAP exchange) and on
 * an AMP (held open with pending answers until the AMP logical link exists), the extended
 * flow specifications and the HCI logical-link operations, with one best-effort logical
 * link shared by all best-effort channels of a physical link. */
#include <string.h>

#include "amp_int.h"
#include "btu.h"
#include "hcimsgs.h"

#define AMP_LL_DISC_SECS 11

static const char* const kCfgSubst[9] = {"???? UNKNOWN SUBST",          "AMP_WAIT_CONFIG",
                                         "AMP_WAIT_SEND_CONFIG",        "AMP_WAIT_CONFIG_REQ_RSP",
                                         "AMP_WAIT_CONFIG_RSP",         "AMP_WAIT_CONFIG_REQ",
                                         "AMP_WAIT_CONFIG_IND_FIN_RSP", "AMP_WAIT_CONFIG_FINAL_RESP",
                                         "AMP_WAIT_CONFIG_CONTROL_IND"};

const char* amp_cfg_subst_name(UINT8 s) {
    return s >= 1 && s <= 8 ? kCfgSubst[s] : kCfgSubst[0];
}

/* ---- flow specs ---- */

void amp_set_be_flow_spec(l2c_ext_flow_spec* f) {
    f->id = 1;
    f->stype = AMP_STYPE_BEST_EFFORT;
    f->max_sdu_size = 0xFFFF;
    f->sdu_inter_time = f->access_latency = f->flush_timeout = 0xFFFFFFFF;
}

static void give_be_flow_spec(l2c_cfg_info* c) {
    c->ext_flow_spec_present = TRUE;
    amp_set_be_flow_spec(&c->ext_flow_spec);
}

/* 2, 3 ... 255, then 2 again; 0 and 1 are never handed out */
UINT8 amp_next_fs_id(void) {
    if (amp_cb.fs_id_counter < 2 || amp_cb.fs_id_counter == 255)
        amp_cb.fs_id_counter = 2;
    else
        amp_cb.fs_id_counter++;
    return amp_cb.fs_id_counter;
}

BOOLEAN amp_is_best_effort(const amp_llcb* p) {
    return (p->local_cfg.ext_flow_spec_present &&
            p->local_cfg.ext_flow_spec.stype == AMP_STYPE_BEST_EFFORT) ||
           (p->peer_cfg.ext_flow_spec_present && p->peer_cfg.ext_flow_spec.stype == AMP_STYPE_BEST_EFFORT);
}

static BOOLEAN fcr_is_amp_mode(const l2c_cfg_info* c) {
    return c->fcr_present && (c->fcr.mode == L2CAP_FCR_ERTM_MODE || c->fcr.mode == L2CAP_FCR_STREAM_MODE);
}

/* the options present in src overwrite those of dst */
static void copy_present_options(l2c_cfg_info* dst, const l2c_cfg_info* src) {
    if (src->mtu_present) {
        dst->mtu_present = TRUE;
        dst->mtu = src->mtu;
    }
    if (src->qos_present) {
        dst->qos_present = TRUE;
        dst->qos = src->qos;
    }
    if (src->flush_to_present) {
        dst->flush_to_present = TRUE;
        dst->flush_to = src->flush_to;
    }
    if (src->fcr_present) {
        dst->fcr_present = TRUE;
        dst->fcr = src->fcr;
    }
    if (src->fcs_present) {
        dst->fcs_present = TRUE;
        dst->fcs = src->fcs;
    }
}

void amp_combine_config_req_conf(l2c_cfg_info* dst, const l2c_cfg_info* rsp) {
    copy_present_options(dst, rsp);
    if (rsp->ext_flow_spec_present) {
        dst->ext_flow_spec_present = TRUE;
        dst->ext_flow_spec = rsp->ext_flow_spec;
    }
    dst->result = rsp->result;
    dst->flags = rsp->flags;
}

/* A guaranteed flow spec the peer narrowed within what we asked replaces ours. */
void amp_adjust_config_confirm(amp_llcb* p, const l2c_cfg_info* r) {
    const l2c_ext_flow_spec* o = &p->local_cfg.ext_flow_spec;
    const l2c_ext_flow_spec* n = &r->ext_flow_spec;
    if (r->result != 5 || r->mtu_present || r->fcr_present || r->fcs_present || !r->ext_flow_spec_present ||
        n->stype != AMP_STYPE_GUARANTEED)
        return;
    if (n->max_sdu_size != o->max_sdu_size || n->sdu_inter_time != o->sdu_inter_time ||
        n->access_latency > o->access_latency || n->flush_timeout > o->flush_timeout)
        return;
    if (!memcmp(n, o, sizeof *n)) return;
    p->local_cfg.ext_flow_spec = *n;
}

/* ---- logical-link operations ---- */

static void to_hci(const l2c_ext_flow_spec* f, tHCI_EXT_FLOW_SPEC* h) {
    h->id = f->id;
    h->stype = f->stype;
    h->max_sdu_size = f->max_sdu_size;
    h->sdu_inter_time = f->sdu_inter_time;
    h->access_latency = f->access_latency;
    h->flush_timeout = f->flush_timeout;
}

UINT8 amp_flow_spec_mod_for_be_log_chan_is_req(amp_llcb* p, UINT8 oper) {
    if (!amp_is_best_effort(p)) return AMP_LL_HCI_SENT;
    BOOLEAN create = oper == 1 || oper == 2 || oper == 5 || oper == 6;
    BOOLEAN disc = oper == 3 || oper == 7;
    if (oper > 7 || (!create && !disc)) return AMP_LL_NOT_DONE;
    BOOLEAN move = oper >= 5;
    tAMP_PLCB* pl = move ? p->p_move_pl : p->p_pl;
    tAMP_LOG_LINK* ll = move ? &p->move_ll : &p->ll;
    if (!pl) {
        AMP_TRACE_DEBUG("p_llcb->p_pl = NULL, BR/EDR case");
        return AMP_LL_NOT_DONE;
    }
    UINT8 r;
    if (create) {
        if (pl->num_be_chan++ == 0) {
            pl->be_ll.valid = 0;
            pl->be_ll.status = 0x1F;
            r = AMP_LL_HCI_SENT;
        } else if (pl->be_ll.valid && pl->be_ll.status == 0) {
            *ll = pl->be_ll;
            r = AMP_LL_DONE;
        } else if (pl->be_ll.valid) {
            pl->num_be_chan--;
            r = AMP_LL_NOT_DONE;
        } else {
            r = AMP_LL_WAIT;
        }
    } else {
        if (pl->num_be_chan == 0)
            AMP_TRACE_WARNING(
                "Rcvd more requests to disconn BE log channels than to create for best effort link channels");
        else
            pl->num_be_chan--;
        if (pl->num_be_chan) {
            r = AMP_LL_DONE;
        } else {
            if (!pl->be_ll.valid || pl->be_ll.status != 0)
                AMP_TRACE_WARNING("AMP    best effort logical link of PLh: 0x%02x is not valid", pl->handle);
            *ll = pl->be_ll;
            r = AMP_LL_HCI_SENT;
        }
    }
    AMP_TRACE_EVENT("AMP    PLh: 0x%02x has 0x%04x best effort log channels", pl->handle, pl->num_be_chan);
    return r;
}

void amp_save_bell_handle(amp_llcb* p, BOOLEAN is_move) {
    tAMP_PLCB* pl = is_move ? p->p_move_pl : p->p_pl;
    if (!pl || !amp_is_best_effort(p) || !p->local_cfg.ext_flow_spec_present || pl->be_ll.valid) return;
    pl->be_ll = is_move ? p->move_ll : p->ll;
}

static UINT8 hci_log_link_oper(amp_llcb* p, UINT8 oper) {
    BOOLEAN move = p->state == AMP_LOG_LINK_MOVING || oper == AMP_LL_OP_MOVE_DISC;
    tAMP_PLCB* pl = move ? p->p_move_pl : p->p_pl;
    UINT16 ll_handle = move ? p->move_ll.handle : p->ll.handle;
    UINT8 idx = move ? p->move_amp_idx : p->amp_idx;
    tHCI_EXT_FLOW_SPEC tx, rx;
    to_hci(&p->local_cfg.ext_flow_spec, &tx);
    to_hci(&p->peer_cfg.ext_flow_spec, &rx);
    BOOLEAN be = amp_is_best_effort(p);
    BOOLEAN create = oper == 1 || oper == 2 || oper == 5 || oper == 6;
    if (be && create) {
        AMP_TRACE_DEBUG("In this implement all Create Log Link Cmd params for BE Channel are set to unknown");
        tx.max_sdu_size = rx.max_sdu_size = 0xFFFF;
        tx.sdu_inter_time = tx.access_latency = tx.flush_timeout = 0xFFFFFFFF;
        rx.sdu_inter_time = rx.access_latency = rx.flush_timeout = 0xFFFFFFFF;
    }
    if (be && (oper == 4 || oper == 8)) {
        AMP_TRACE_DEBUG("In this implement Flow Spec Modify Cmd is not sent for BE Channel");
        return AMP_LL_NOT_DONE;
    }
    if (!pl || !pl->in_use) return AMP_LL_NOT_DONE;
    BOOLEAN ok;
    switch (oper) {
        case 1:
        case 5:
            ok = btsnd_hcic_create_logical_link(idx, pl->handle, &tx, &rx);
            break;
        case 2:
        case 6:
            ok = btsnd_hcic_accept_logical_link(idx, pl->handle, &tx, &rx);
            break;
        case 3:
        case 7:
            ok = btsnd_hcic_disc_logical_link(idx, ll_handle);
            break;
        default:
            AMP_TRACE_WARNING("AMP    CID 0x%04x: flow specs for the modify operation are missing", p->cid);
            return AMP_LL_NOT_DONE;
    }
    return ok ? AMP_LL_HCI_SENT : AMP_LL_NOT_DONE;
}

UINT8 amp_sm_start_log_link_oper(amp_llcb* p, UINT8 oper) {
    UINT8 r = amp_flow_spec_mod_for_be_log_chan_is_req(p, oper);
    if (r == AMP_LL_HCI_SENT) r = hci_log_link_oper(p, oper);
    AMP_TRACE_EVENT("AMP    amp_sm_start_log_link_oper() for CID 0x%04x and oper = 0x%02x ret_val = 0x%04x",
                    p->cid, oper, r);
    return r;
}

UINT8 amp_sm_start_log_link_oper_immediately(amp_llcb* p, UINT8 oper) {
    return amp_sm_start_log_link_oper(p, oper);
}

/* ---- shared steps ---- */

static void cfg_cfm(amp_llcb* p, l2c_cfg_info* c) {
    if (p->p_rcb && p->p_rcb->cb.pAMP_ConfigCfm_Cb) p->p_rcb->cb.pAMP_ConfigCfm_Cb(p->cid, c);
}

static void cfg_ind(amp_llcb* p, l2c_cfg_info* c) {
    if (p->p_rcb && p->p_rcb->cb.pAMP_ConfigInd_Cb) p->p_rcb->cb.pAMP_ConfigInd_Cb(p->cid, c);
}

void amp_sm_proc_final_cfg(amp_llcb* p) {
    UINT8 mode = L2CA_GetChnlFcrMode(p->cid);
    BOOLEAN changed = FALSE;
    l2c_cfg_info* cfgs[2] = {&p->peer_cfg, &p->local_cfg};
    for (l2c_cfg_info* c : cfgs) {
        if (c->fcr_present && c->fcr.mode != mode) {
            c->fcr.mode = mode;
            changed = TRUE;
        }
        if (mode == L2CAP_FCR_BASIC_MODE && c->ext_flow_spec_present) {
            c->ext_flow_spec_present = FALSE;
            changed = TRUE;
        }
    }
    if (mode == L2CAP_FCR_BASIC_MODE && p->criteria != 0) {
        p->criteria = 0;
        changed = TRUE;
    }
    if (changed)
        AMP_TRACE_EVENT("AMP    for CID 0x%04x the accepted mode is 0x%02x. Use the criteria 0x%08x", p->cid,
                        mode, p->criteria);
}

/* The channel is open: on BR/EDR from AMP_BR_EDR_CONFIG, on the AMP from AMP_AMP_CONFIG. */
static void cfg_open(amp_llcb* p) {
    p->subst = 0;
    if (p->state == AMP_AMP_CONFIG) {
        p->state = AMP_LOG_LINK_OPERATIONAL;
    } else {
        p->state = AMP_BR_EDR;
    }
    amp_sm_proc_final_cfg(p);
}

/* A channel just opened on BR/EDR that this side opened and that may use an AMP tries to
 * move there. */
static void try_move(amp_llcb* p) {
    if (p->in_use && p->state == AMP_BR_EDR && p->locally_init && p->criteria != 0)
        amp_ll_sm_exec(p, AMP_EVT_UL_TRY_TO_MOVE_TO_AMP, NULL);
}

static UINT16 std_peer_conf_resp(amp_llcb* p, l2c_cfg_info* c) {
    if (c->result == L2CAP_CFG_PENDING) {
        AMP_TRACE_EVENT("AMP    CID: 0x%04x dropped Config Response Pending", p->cid);
        return AMP_SM_REFUSED;
    }
    if (c->result == L2CAP_CFG_OK) {
        if (p->subst == AMP_WAIT_CONFIG_REQ_RSP)
            p->subst = AMP_WAIT_CONFIG_REQ;
        else if (p->subst == AMP_WAIT_CONFIG_RSP)
            cfg_open(p);
        else
            return AMP_SM_IGNORED_STATE;
    }
    cfg_cfm(p, c);
    try_move(p);
    return AMP_SM_OK;
}

static UINT16 std_ul_conf_resp(amp_llcb* p, l2c_cfg_info* c) {
    copy_present_options(&p->local_cfg, c);
    p->local_cfg.ext_flow_spec_present = FALSE;
    c->ext_flow_spec_present = FALSE;
    if (!L2CA_ConfigRsp(p->cid, c)) return AMP_SM_BAD_ARG;
    if (c->result == L2CAP_CFG_OK) {
        if (p->subst == AMP_WAIT_CONFIG_REQ_RSP)
            p->subst = AMP_WAIT_CONFIG_RSP;
        else if (p->subst == AMP_WAIT_CONFIG_REQ)
            cfg_open(p);
        else if (p->subst == AMP_WAIT_CONFIG)
            p->subst = AMP_WAIT_SEND_CONFIG;
        else
            return AMP_SM_IGNORED_STATE;
    }
    try_move(p);
    return AMP_SM_OK;
}

/* the disconnect events in a configuration state are those of the open state it leads to */
static UINT16 disc_as_open(amp_llcb* p, UINT8 event, tAMP_LL_EVT_DATA* d, UINT8 open_state) {
    UINT8 keep = p->state;
    p->state = open_state;
    UINT16 r = amp_ll_sm_exec(p, event, d);
    if (p->in_use && p->state == open_state) p->state = keep;
    return r;
}

/* ---- AMP_BR_EDR_CONFIG ---- */

UINT16 amp_sm_br_edr_config(amp_llcb* p, UINT8 event, tAMP_LL_EVT_DATA* d) {
    l2c_cfg_info* c = d->p_cfg;
    switch (event) {
        case AMP_EVT_PEER_CONF_REQ:
            p->std_proc = 1;
            if (!c) return AMP_SM_BAD_ARG;
            p->peer_cfg = *c;
            if (fcr_is_amp_mode(c) && !c->ext_flow_spec_present) give_be_flow_spec(&p->peer_cfg);
            cfg_ind(p, c);
            return p->subst == AMP_WAIT_CONFIG || p->subst == AMP_WAIT_CONFIG_REQ_RSP ||
                           p->subst == AMP_WAIT_CONFIG_REQ
                       ? AMP_SM_OK
                       : AMP_SM_IGNORED_STATE;
        case AMP_EVT_UL_CONF_REQ: {
            p->std_proc = 1;
            if (!c) return AMP_SM_BAD_ARG;
            if (c->ext_flow_spec_present && c->ext_flow_spec.stype == AMP_STYPE_GUARANTEED) {
                AMP_TRACE_WARNING(
                    "AMP  CID 0x%04x: Connection with guaranteed service type can't be started on BR/EDR",
                    p->cid);
                c->result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
                cfg_cfm(p, c);
                p->subst = AMP_WAIT_CONFIG;
                return AMP_SM_REFUSED;
            }
            p->local_cfg = *c;
            if (fcr_is_amp_mode(c)) give_be_flow_spec(&p->local_cfg);
            c->ext_flow_spec_present = FALSE;
            if (!L2CA_ConfigReq(p->cid, c)) return AMP_SM_BAD_ARG;
            if (p->subst == AMP_WAIT_CONFIG) {
                p->subst = AMP_WAIT_CONFIG_REQ_RSP;
                return AMP_SM_OK;
            }
            if (p->subst == AMP_WAIT_SEND_CONFIG) {
                p->subst = AMP_WAIT_CONFIG_RSP;
                return AMP_SM_OK;
            }
            return AMP_SM_IGNORED_STATE;
        }
        case AMP_EVT_PEER_CONF_RESP:
            p->std_proc = 1;
            if (!c) return AMP_SM_BAD_ARG;
            return std_peer_conf_resp(p, c);
        case AMP_EVT_UL_CONF_RESP:
            p->std_proc = 1;
            if (!c) return AMP_SM_BAD_ARG;
            return std_ul_conf_resp(p, c);
        case AMP_EVT_PEER_DISC_CFM:
            p->state = AMP_LOG_LINK_DISCONNECTING;
            p->subst = AMP_DISC_L2CAP_CFM;
            p->sign_disc = p->logical_link_disced = 1;
            amp_full_disconnect(p);
            return AMP_SM_OK;
        case AMP_EVT_UL_DISC_RESP:
            p->state = AMP_LOG_LINK_DISCONNECTING;
            p->subst = AMP_DISC_UL_ANSWERED;
            p->sign_disc = p->logical_link_disced = 1;
            amp_full_disconnect(p);
            return AMP_SM_OK;
        case AMP_EVT_PEER_DISC_IND:
        case AMP_EVT_UL_DISC_REQ:
        case AMP_EVT_UL_PSM_DEREGISTER:
            return disc_as_open(p, event, d, AMP_BR_EDR);
        case AMP_EVT_PEER_DATA_IND:
            amp_pass_data_to_client(p, d->p_buf);
            return AMP_SM_OK;
        case AMP_EVT_UL_DATA_REQ:
            return amp_pass_data_to_l2cap(p, d->p_buf);
    }
    return AMP_SM_IGNORED_STATE;
}

/* ---- AMP_AMP_CONFIG ---- */

/* ends a channel whose lockstep exchange went wrong */
static UINT16 cfg_violation(amp_llcb* p) {
    AMP_TRACE_EVENT("AMP  AMP manager notifies upper layer CID: 0x%04x", p->cid);
    if (p->p_rcb && p->p_rcb->cb.pAMP_DisconnectInd_Cb) p->p_rcb->cb.pAMP_DisconnectInd_Cb(p->cid, FALSE);
    p->logical_link_disced = 1;
    p->disc_ind_owed = 0;
    p->state = AMP_LOG_LINK_DISCONNECTING;
    p->subst = AMP_DISC_CFG_MISMATCH;
    p->timer.param = (uintptr_t)p;
    btu_start_timer(&p->timer, BTU_TTYPE_AMP_LL, AMP_LL_DISC_SECS);
    L2CA_DisconnectReq(p->cid);
    amp_free_held_data(p);
    return AMP_SM_REFUSED;
}

static BOOLEAN stype_mismatch(amp_llcb* p, UINT8 theirs, UINT8 ours) {
    if (theirs == 0 || theirs == ours) return FALSE;
    AMP_TRACE_WARNING("AMP - CID: 0x%04x  Mismatched Service Type local = 0x%02x, remote = 0x%02x", p->cid,
                      ours, theirs);
    return TRUE;
}

static void send_final_rsp(amp_llcb* p) {
    l2c_cfg_info f;
    memset(&f, 0, sizeof f);
    f.result = L2CAP_CFG_OK;
    L2CA_ConfigRsp(p->cid, &f);
}

static void deliver_held(amp_llcb* p) {
    BT_HDR* b;
    while ((b = (BT_HDR*)GKI_dequeue(&p->held_data)) != NULL) {
        if (p->p_rcb && p->p_rcb->cb.pAMP_DataInd_Cb)
            p->p_rcb->cb.pAMP_DataInd_Cb(p->cid, b);
        else
            GKI_freebuf(b);
    }
}

static void amp_opened(amp_llcb* p) {
    p->subst = 0;
    p->state = AMP_LOG_LINK_OPERATIONAL;
    if (p->p_pl) {
        AMP_TRACE_EVENT("AMP  Stop inactivity timer for PL handle 0x%03x", p->p_pl->handle);
        amp_pl_stop_inact_timer(p->p_pl);
    }
}

/* the logical link is started for the lockstep exchange once both sides are pending */
static UINT8 start_ll(amp_llcb* p) {
    UINT8 r = amp_sm_start_log_link_oper(p, p->locally_init ? AMP_LL_OP_CREATE : AMP_LL_OP_ACCEPT);
    if (r == AMP_LL_DONE) {
        send_final_rsp(p);
        p->subst = AMP_WAIT_CONFIG_FINAL_RESP;
    }
    return r;
}

static UINT16 ll_failed(amp_llcb* p) {
    p->subst = AMP_WAIT_CONFIG;
    memset(&p->peer_cfg, 0, sizeof p->peer_cfg);
    p->peer_cfg.result = 5;
    L2CA_ConfigRsp(p->cid, &p->peer_cfg);
    p->local_cfg.result = 5;
    cfg_cfm(p, &p->local_cfg);
    return AMP_SM_BAD_ARG;
}

static void ll_cancel(amp_llcb* p, const char* with, const char* without) {
    if (p->p_pl && p->p_pl->in_use) {
        AMP_TRACE_EVENT(with, p->amp_idx, p->p_pl->handle, p->local_cfg.ext_flow_spec.id, p->cid);
        btsnd_hcic_logical_link_cancel(p->amp_idx, p->p_pl->handle, p->local_cfg.ext_flow_spec.id);
    } else if (without) {
        AMP_TRACE_EVENT(without, p->amp_idx, p->local_cfg.ext_flow_spec.id, p->cid);
    }
}

static UINT16 amp_disc_event(amp_llcb* p, UINT8 event, tAMP_LL_EVT_DATA* d) {
    amp_free_held_data(p);
    UINT8 prev = p->subst;
    p->state = AMP_LOG_LINK_DISCONNECTING;
    p->sign_disc = 0;
    p->logical_link_disced = 0;
    switch (event) {
        case AMP_EVT_PEER_DISC_CFM:
            p->sign_disc = 1;
            p->subst = AMP_DISC_L2CAP_CFM;
            break;
        case AMP_EVT_PEER_DISC_IND:
            if (p->l2c_awaits_disc_rsp) {
                p->subst = AMP_DISC_WAIT_UL_RSP;
                p->disc_ind_owed = 0;
                if (p->p_rcb && p->p_rcb->cb.pAMP_DisconnectInd_Cb)
                    p->p_rcb->cb.pAMP_DisconnectInd_Cb(p->cid, TRUE);
            } else {
                p->sign_disc = 1;
                p->subst = AMP_DISC_PEER_NO_ACK;
            }
            break;
        case AMP_EVT_UL_DISC_REQ:
            p->subst = AMP_DISC_LOCAL_REQ;
            L2CA_DisconnectReq(p->cid);
            break;
        case AMP_EVT_UL_DISC_RESP:
            p->sign_disc = 1;
            p->subst = AMP_DISC_UL_ANSWERED;
            break;
        default:
            p->subst = AMP_DISC_LOCAL_REQ;
            break;
    }
    if (prev == AMP_WAIT_CONFIG_IND_FIN_RSP || prev == AMP_WAIT_CONFIG_CONTROL_IND) {
        ll_cancel(
            p,
            "AMP - On Disconn from L2CAP Log Link Cancel command to ctrlr:0x%04x, ph handle:0x%04x, Tx flow "
            "ID:0x%04x for CID: 0x%04x",
            "AMP - On Disconn from L2CAP Not sending Log Link Cancel command to ctrlr:0x%04x, No Phy, Tx "
            "flow "
            "ID:0x%04x for CID: 0x%04x");
        p->logical_link_disced = !(p->p_pl && p->p_pl->in_use);
    } else if (prev == AMP_WAIT_CONFIG_FINAL_RESP) {
        AMP_TRACE_EVENT(
            "AMP - Disconnect Log Link Command to ctrlr: 0x%04x for ll handle: 0x%04x, CID: 0x%04x",
            p->amp_idx, p->ll.handle, p->cid);
        p->logical_link_disced = amp_sm_start_log_link_oper(p, AMP_LL_OP_DISC) != AMP_LL_HCI_SENT;
    } else {
        p->logical_link_disced = 1;
    }
    (void)d;
    if (p->sign_disc && p->logical_link_disced) {
        amp_full_disconnect(p);
    } else {
        p->timer.param = (uintptr_t)p;
        btu_start_timer(&p->timer, BTU_TTYPE_AMP_LL, AMP_LL_DISC_SECS);
    }
    return AMP_SM_OK;
}

static UINT16 lockstep_peer_conf_req(amp_llcb* p, l2c_cfg_info* c) {
    p->std_proc = 0;
    BOOLEAN ok = fcr_is_amp_mode(c) && c->ext_flow_spec_present && !c->qos_present && !c->flush_to_present;
    if (ok) {
        p->peer_cfg = *c;
        if ((p->subst == AMP_WAIT_CONFIG_REQ_RSP || p->subst == AMP_WAIT_CONFIG_REQ) &&
            stype_mismatch(p, c->ext_flow_spec.stype, p->local_cfg.ext_flow_spec.stype))
            return cfg_violation(p);
        cfg_ind(p, c);
        return p->subst == AMP_WAIT_CONFIG || p->subst == AMP_WAIT_CONFIG_REQ_RSP ||
                       p->subst == AMP_WAIT_CONFIG_REQ
                   ? AMP_SM_OK
                   : AMP_SM_IGNORED_STATE;
    }
    if (fcr_is_amp_mode(c) && !c->ext_flow_spec_present) give_be_flow_spec(c);
    p->peer_cfg = *c;
    c->result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
    L2CA_ConfigRsp(p->cid, c);
    p->subst = AMP_WAIT_CONFIG;
    return AMP_SM_REFUSED;
}

static UINT16 lockstep_ul_conf_req(amp_llcb* p, l2c_cfg_info* c) {
    p->std_proc = 0;
    if (!fcr_is_amp_mode(c)) {
        AMP_TRACE_WARNING("AMP  CID 0x%04x: Only connection with ERTM or STREAM mode can be started on AMP",
                          p->cid);
        c->result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
        cfg_cfm(p, c);
        p->subst = AMP_WAIT_CONFIG;
        return AMP_SM_REFUSED;
    }
    if (c->qos_present || c->flush_to_present) {
        AMP_TRACE_WARNING(
            "AMP  CID 0x%04x: Connection with Flush or QOS config param options shoudn't be started on AMP",
            p->cid);
        c->qos_present = c->flush_to_present = FALSE;
    }
    p->local_cfg = *c;
    if (!p->local_cfg.ext_flow_spec_present) give_be_flow_spec(&p->local_cfg);
    p->local_cfg.ext_flow_spec.id =
        p->local_cfg.ext_flow_spec.stype == AMP_STYPE_BEST_EFFORT ? 1 : amp_next_fs_id();
    l2c_cfg_info send = p->local_cfg;
    if (p->subst == AMP_WAIT_CONFIG) {
        p->subst = AMP_WAIT_CONFIG_REQ_RSP;
        if (!L2CA_ConfigReq(p->cid, &send)) {
            p->subst = AMP_WAIT_CONFIG;
            return AMP_SM_REFUSED;
        }
        return AMP_SM_OK;
    }
    if (p->subst == AMP_WAIT_SEND_CONFIG) {
        if (p->peer_cfg.ext_flow_spec_present &&
            stype_mismatch(p, p->local_cfg.ext_flow_spec.stype, p->peer_cfg.ext_flow_spec.stype))
            return cfg_violation(p);
        p->subst = AMP_WAIT_CONFIG_RSP;
        if (!L2CA_ConfigReq(p->cid, &send)) {
            p->subst = AMP_WAIT_CONFIG;
            return AMP_SM_REFUSED;
        }
        return AMP_SM_OK;
    }
    L2CA_ConfigReq(p->cid, &send);
    return AMP_SM_IGNORED_STATE;
}

static UINT16 lockstep_ul_conf_resp(amp_llcb* p, l2c_cfg_info* c) {
    if (p->subst != AMP_WAIT_CONFIG && p->subst != AMP_WAIT_CONFIG_REQ_RSP && p->subst != AMP_WAIT_CONFIG_REQ)
        return L2CA_ConfigRsp(p->cid, c) ? AMP_SM_IGNORED_STATE : AMP_SM_BAD_ARG;
    if (c->result != L2CAP_CFG_OK) {
        L2CA_ConfigRsp(p->cid, c);
        p->subst = AMP_WAIT_CONFIG;
        return AMP_SM_REFUSED;
    }
    l2c_cfg_info pend = *c;
    pend.result = L2CAP_CFG_PENDING;
    pend.fcr_present = TRUE;
    pend.ext_flow_spec_present = FALSE;
    L2CA_ConfigRsp(p->cid, &pend);
    if (p->subst == AMP_WAIT_CONFIG)
        p->subst = AMP_WAIT_SEND_CONFIG;
    else if (p->subst == AMP_WAIT_CONFIG_REQ_RSP)
        p->subst = AMP_WAIT_CONFIG_RSP;
    else {
        p->subst = AMP_WAIT_CONFIG_IND_FIN_RSP;
        start_ll(p);
    }
    return AMP_SM_OK;
}

static UINT16 lockstep_peer_conf_resp(amp_llcb* p, l2c_cfg_info* c) {
    if (p->subst == AMP_WAIT_CONFIG_REQ_RSP || p->subst == AMP_WAIT_CONFIG_RSP) {
        if (c->result == L2CAP_CFG_OK) {
            AMP_TRACE_WARNING("AMP - CID: 0x%04x  Invalid Configuration Confirmation is received", p->cid);
            return cfg_violation(p);
        }
        BOOLEAN merge = TRUE;
        if (c->result == L2CAP_CFG_PENDING && c->ext_flow_spec_present) {
            UINT8 ours = p->local_cfg.ext_flow_spec.stype, theirs = c->ext_flow_spec.stype;
            if ((theirs == AMP_STYPE_GUARANTEED && ours == AMP_STYPE_BEST_EFFORT) ||
                (theirs == AMP_STYPE_BEST_EFFORT && ours == AMP_STYPE_GUARANTEED)) {
                AMP_TRACE_WARNING("AMP - CID: 0x%04x  Invalid Configuration Confirmation is received",
                                  p->cid);
                return cfg_violation(p);
            }
            if (theirs == AMP_STYPE_BEST_EFFORT) {
                const l2c_ext_flow_spec* o = &p->local_cfg.ext_flow_spec;
                const l2c_ext_flow_spec* n = &c->ext_flow_spec;
                merge = n->max_sdu_size <= o->max_sdu_size && n->sdu_inter_time >= o->sdu_inter_time &&
                        n->access_latency == o->access_latency && n->flush_timeout == o->flush_timeout;
            }
        }
        if (merge) amp_combine_config_req_conf(&p->local_cfg, c);
        if (c->result != L2CAP_CFG_PENDING) {
            p->local_cfg.result = c->result;
            p->subst = AMP_WAIT_CONFIG;
            cfg_cfm(p, &p->local_cfg);
            return AMP_SM_BAD_ARG;
        }
        if (p->subst == AMP_WAIT_CONFIG_REQ_RSP) {
            p->subst = AMP_WAIT_CONFIG_REQ;
            return AMP_SM_OK;
        }
        UINT8 r = start_ll(p);
        if (r == AMP_LL_HCI_SENT || r == AMP_LL_WAIT) p->subst = AMP_WAIT_CONFIG_IND_FIN_RSP;
        return AMP_SM_OK;
    }
    if (p->subst == AMP_WAIT_CONFIG_IND_FIN_RSP) {
        amp_adjust_config_confirm(p, c);
        if (c->result != L2CAP_CFG_OK) {
            p->subst = AMP_WAIT_CONFIG;
            p->local_cfg.result = c->result;
            cfg_cfm(p, &p->local_cfg);
            ll_cancel(p,
                      "AMP - Logical Link Cancel command to ctrlr:0x%04x for ph handle:0x%04x and Tx flow "
                      "ID:0x%04x to "
                      "CID: 0x%04x",
                      NULL);
            return AMP_SM_BAD_ARG;
        }
        p->subst = AMP_WAIT_CONFIG_CONTROL_IND;
        return AMP_SM_OK;
    }
    if (p->subst == AMP_WAIT_CONFIG_FINAL_RESP) {
        amp_adjust_config_confirm(p, c);
        p->local_cfg.result = c->result;
        cfg_cfm(p, &p->local_cfg);
        if (c->result != L2CAP_CFG_OK) {
            p->subst = AMP_WAIT_CONFIG;
            amp_sm_start_log_link_oper(p, AMP_LL_OP_DISC);
            return AMP_SM_BAD_ARG;
        }
        amp_opened(p);
        L2CA_AmpAssignment(p->cid, p->amp_idx, p->ll.handle);
        deliver_held(p);
        return AMP_SM_OK;
    }
    return AMP_SM_IGNORED_STATE;
}

UINT16 amp_sm_amp_config(amp_llcb* p, UINT8 event, tAMP_LL_EVT_DATA* d) {
    l2c_cfg_info* c = d->p_cfg;
    switch (event) {
        case AMP_EVT_PEER_CONF_REQ:
            if (!c) return AMP_SM_BAD_ARG;
            /* a reconfiguration without a flow spec is a plain L2CAP exchange */
            if (p->cfg_kind == 2 && !c->ext_flow_spec_present) {
                p->std_proc = 1;
                copy_present_options(&p->peer_cfg, c);
                cfg_ind(p, c);
                return p->subst == AMP_WAIT_CONFIG || p->subst == AMP_WAIT_CONFIG_REQ_RSP ||
                               p->subst == AMP_WAIT_CONFIG_REQ
                           ? AMP_SM_OK
                           : AMP_SM_IGNORED_STATE;
            }
            return lockstep_peer_conf_req(p, c);
        case AMP_EVT_UL_CONF_REQ:
            if (!c) return AMP_SM_BAD_ARG;
            if (p->cfg_kind == 2 && !c->ext_flow_spec_present) {
                p->std_proc = 1;
                if (!L2CA_ConfigReq(p->cid, c)) {
                    p->subst = AMP_WAIT_CONFIG;
                    return AMP_SM_REFUSED;
                }
                copy_present_options(&p->local_cfg, c);
                if (p->subst == AMP_WAIT_CONFIG) {
                    p->subst = AMP_WAIT_CONFIG_REQ_RSP;
                    return AMP_SM_OK;
                }
                if (p->subst == AMP_WAIT_SEND_CONFIG) {
                    p->subst = AMP_WAIT_CONFIG_RSP;
                    return AMP_SM_OK;
                }
                return AMP_SM_IGNORED_STATE;
            }
            return lockstep_ul_conf_req(p, c);
        case AMP_EVT_UL_CONF_RESP:
            if (!c) return AMP_SM_BAD_ARG;
            return p->std_proc ? std_ul_conf_resp(p, c) : lockstep_ul_conf_resp(p, c);
        case AMP_EVT_PEER_CONF_RESP:
            if (!c) return AMP_SM_BAD_ARG;
            return p->std_proc ? std_peer_conf_resp(p, c) : lockstep_peer_conf_resp(p, c);
        case AMP_EVT_HCI_LOG_LINK_COMPL:
        case AMP_EVT_HCI_FLOW_SPEC_MODIF_COMPLETE:
            if (p->subst != AMP_WAIT_CONFIG_IND_FIN_RSP && p->subst != AMP_WAIT_CONFIG_CONTROL_IND)
                return AMP_SM_IGNORED_STATE;
            if (d->status != 0) {
                AMP_TRACE_WARNING("AMP - Logical link Complete returns status 0x%04x for CID 0x%04x",
                                  d->status, p->cid);
                return ll_failed(p);
            }
            p->ll.valid = 1;
            p->ll.status = 0;
            p->ll.handle = d->handle;
            amp_save_bell_handle(p, FALSE);
            L2CA_AmpAssignment(p->cid, p->amp_idx, d->handle);
            send_final_rsp(p);
            if (p->subst == AMP_WAIT_CONFIG_IND_FIN_RSP) {
                p->subst = AMP_WAIT_CONFIG_FINAL_RESP;
            } else {
                amp_opened(p);
                p->local_cfg.result = L2CAP_CFG_OK;
                cfg_cfm(p, &p->local_cfg);
                deliver_held(p);
            }
            return AMP_SM_OK;
        case AMP_EVT_HCI_LOG_LINK_STAT:
        case AMP_EVT_HCI_FLOW_SPEC_MODIF_STAT:
            if (p->subst != AMP_WAIT_CONFIG_IND_FIN_RSP && p->subst != AMP_WAIT_CONFIG_CONTROL_IND)
                return AMP_SM_IGNORED_STATE;
            return d->status == 0 ? AMP_SM_OK : ll_failed(p);
        case AMP_EVT_PEER_DATA_IND:
            if (!d->p_buf) {
                AMP_TRACE_WARNING("AMP - CID: 0x%04x PEER_DATA_IND without data", p->cid);
                return AMP_SM_BAD_ARG;
            }
            GKI_enqueue(&p->held_data, d->p_buf);
            L2CA_AmpAssignment(p->cid, p->amp_idx, p->ll.handle);
            return AMP_SM_OK;
        case AMP_EVT_PEER_DISC_CFM:
        case AMP_EVT_PEER_DISC_IND:
        case AMP_EVT_UL_DISC_REQ:
        case AMP_EVT_UL_DISC_RESP:
        case AMP_EVT_UL_PSM_DEREGISTER:
            return amp_disc_event(p, event, d);
        case AMP_EVT_UL_DATA_REQ:
            return amp_pass_data_to_l2cap(p, d->p_buf);
    }
    return AMP_SM_IGNORED_STATE;
}
