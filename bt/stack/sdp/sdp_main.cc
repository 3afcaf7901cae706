/* SDP's L2CAP channels on PSM 1: connection blocks, configuration, data routing to the
 * server or the client side, and the inactivity timer. */
#include <string.h>

#include "btm_int.h"
#include "btm_sdp_if.h"
#include "btu.h"
#include "sdp_int.h"

static void sdp_connect_ind(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 psm, UINT8 l2cap_id);
static void sdp_connect_cfm(UINT16 l2cap_cid, UINT16 result);
static void sdp_config_ind(UINT16 l2cap_cid, l2c_cfg_info* p_cfg);
static void sdp_config_cfm(UINT16 l2cap_cid, l2c_cfg_info* p_cfg);
static void sdp_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed);
static void sdp_disconnect_cfm(UINT16 l2cap_cid, UINT16 result);
static void sdp_data_ind(UINT16 l2cap_cid, BT_HDR* p_msg);

static void sdp_timer(tGKI_TIMER_LIST_ENTRY* p_tle) {
    sdp_conn_timeout((void*)p_tle->param);
}

void sdp_init(void) {
    memset(&sdp_cb, 0, sizeof(sdp_cb));
    btu_route_timer_types(BTU_TTYPE_SDP, BTU_TTYPE_SDP, FALSE, sdp_timer);
    static const tBTM_SDP_HANDLERS btm_handlers = {BTM_SDP_HANDLERS(BTM_SDP_ENTRY)};
    btm_register_sdp_handlers(&btm_handlers);
    sdp_cb.l2cap_my_cfg.mtu_present = TRUE;
    sdp_cb.l2cap_my_cfg.mtu = SDP_MTU_SIZE;
    sdp_cb.l2cap_my_cfg.flush_to_present = TRUE;
    sdp_cb.l2cap_my_cfg.flush_to = 0xFFFF;
    sdp_cb.max_attr_list_size = SDP_MAX_ATTR_LIST_SIZE;
    sdp_cb.max_recs_per_search = SDP_MAX_RECS_PER_SEARCH;
    sdp_cb.trace_level = BT_TRACE_LEVEL_WARNING;
    if (!BTM_SetSecurityLevel(FALSE, "Service Discovery", 0, 0, SDP_PSM, 0, 0)) {
        SDP_TRACE_ERROR("Security Registration Server failed");
        return;
    }
    if (!BTM_SetSecurityLevel(TRUE, "Service Discovery", 0, 0, SDP_PSM, 0, 0)) {
        SDP_TRACE_ERROR("Security Registration for Client failed");
        return;
    }
    sdp_cb.reg_info.pL2CA_ConnectInd_Cb = sdp_connect_ind;
    sdp_cb.reg_info.pL2CA_ConnectCfm_Cb = sdp_connect_cfm;
    sdp_cb.reg_info.pL2CA_ConfigInd_Cb = sdp_config_ind;
    sdp_cb.reg_info.pL2CA_ConfigCfm_Cb = sdp_config_cfm;
    sdp_cb.reg_info.pL2CA_DisconnectInd_Cb = sdp_disconnect_ind;
    sdp_cb.reg_info.pL2CA_DisconnectCfm_Cb = sdp_disconnect_cfm;
    sdp_cb.reg_info.pL2CA_DataInd_Cb = sdp_data_ind;
    if (!L2CA_Register(SDP_PSM, &sdp_cb.reg_info)) SDP_TRACE_ERROR("SDP Registration failed");
}

UINT8 SDP_SetTraceLevel(UINT8 new_level) {
    if (new_level != 0xFF) sdp_cb.trace_level = new_level;
    return sdp_cb.trace_level;
}

void SDP_SetIdleTimeout(BD_ADDR, UINT16) {}

UINT16 sdp_set_max_attr_list_size(UINT16 max_size) {
    UINT16 cap = (UINT16)(sdp_cb.l2cap_my_cfg.mtu - 16);
    sdp_cb.max_attr_list_size = max_size > cap ? cap : max_size;
    return sdp_cb.max_attr_list_size;
}

static void tell_client(tCONN_CB* p_ccb, UINT16 result) {
    if ((p_ccb->con_flags & SDP_FLAGS_IS_ORIG) && p_ccb->p_cb) p_ccb->p_cb(result);
}

static void sdp_connected(tCONN_CB* p_ccb) {
    p_ccb->con_state = SDP_STATE_CONNECTED;
    if (p_ccb->con_flags & SDP_FLAGS_IS_ORIG)
        sdp_disc_connected(p_ccb);
    else
        btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_SDP, SDP_INACT_TIMEOUT);
}

static void sdp_connect_ind(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16, UINT8 l2cap_id) {
    tCONN_CB* p_ccb = sdpu_allocate_ccb();
    if (p_ccb == NULL) return;
    p_ccb->con_state = SDP_STATE_CFG_SETUP;
    memcpy(p_ccb->device_address, bd_addr, BD_ADDR_LEN);
    p_ccb->connection_id = l2cap_cid;
    L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_OK, 0);
    l2c_cfg_info cfg = sdp_cb.l2cap_my_cfg;
    L2CA_ConfigReq(l2cap_cid, &cfg);
    SDP_TRACE_EVENT("SDP - Rcvd L2CAP conn ind, sent config req, CID 0x%x", l2cap_cid);
}

static void sdp_connect_cfm(UINT16 l2cap_cid, UINT16 result) {
    tCONN_CB* p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
    if (p_ccb == NULL) {
        SDP_TRACE_WARNING("SDP - Rcvd conn cnf for unknown CID 0x%x", l2cap_cid);
        return;
    }
    if (result == L2CAP_CONN_OK && p_ccb->con_state == SDP_STATE_CONN_SETUP) {
        p_ccb->con_state = SDP_STATE_CFG_SETUP;
        l2c_cfg_info cfg = sdp_cb.l2cap_my_cfg;
        L2CA_ConfigReq(l2cap_cid, &cfg);
        SDP_TRACE_EVENT("SDP - got conn cnf, sent cfg req, CID: 0x%x", l2cap_cid);
        return;
    }
    SDP_TRACE_WARNING("SDP - Rcvd conn cnf with error: 0x%x  CID 0x%x", result, l2cap_cid);
    UINT16 err;
    switch (result) {
        case 5:
        case 6:
        case 14:
        case 24:
        case 41:
            err = SDP_SECURITY_ERR;
            break;
        case 15:
            err = SDP_CONN_REJECTED;
            break;
        default:
            err = SDP_CONN_FAILED;
            break;
    }
    tell_client(p_ccb, err);
    sdpu_release_ccb(p_ccb);
}

static void sdp_config_ind(UINT16 l2cap_cid, l2c_cfg_info* p_cfg) {
    tCONN_CB* p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
    if (p_ccb == NULL) {
        SDP_TRACE_WARNING("SDP - Rcvd L2CAP cfg ind, unknown CID: 0x%x", l2cap_cid);
        return;
    }
    p_ccb->rem_mtu_size = (!p_cfg->mtu_present || p_cfg->mtu > SDP_MTU_SIZE) ? SDP_MTU_SIZE : p_cfg->mtu;
    p_cfg->flush_to_present = FALSE;
    p_cfg->mtu_present = FALSE;
    p_cfg->result = L2CAP_CFG_OK;
    if (p_cfg->fcr_present) {
        if (p_cfg->fcr.mode != L2CAP_FCR_BASIC_MODE) {
            p_cfg->fcr.mode = L2CAP_FCR_BASIC_MODE;
            p_cfg->result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
            SDP_TRACE_DEBUG("sdp_config_ind(CONFIG) -> Please try again with BASIC mode");
            L2CA_ConfigRsp(l2cap_cid, p_cfg);
            SDP_TRACE_WARNING("SDP - Rcvd cfg ind, Unacceptable Parameters sent cfg cfm, CID: 0x%x",
                              l2cap_cid);
            return;
        }
        p_cfg->fcr_present = FALSE;
    }
    L2CA_ConfigRsp(l2cap_cid, p_cfg);
    SDP_TRACE_EVENT("SDP - Rcvd cfg ind, sent cfg cfm, CID: 0x%x", l2cap_cid);
    p_ccb->con_flags |= SDP_FLAGS_HIS_CFG_DONE;
    if (p_ccb->con_flags & SDP_FLAGS_MY_CFG_DONE) sdp_connected(p_ccb);
}

static void sdp_config_cfm(UINT16 l2cap_cid, l2c_cfg_info* p_cfg) {
    SDP_TRACE_EVENT("SDP - Rcvd cfg cfm, CID: 0x%x  Result: %d", l2cap_cid, p_cfg->result);
    tCONN_CB* p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
    if (p_ccb == NULL) {
        SDP_TRACE_WARNING("SDP - Rcvd L2CAP cfg ind, unknown CID: 0x%x", l2cap_cid);
        return;
    }
    if (p_cfg->result == L2CAP_CFG_OK) {
        p_ccb->con_flags |= SDP_FLAGS_MY_CFG_DONE;
        if (p_ccb->con_flags & SDP_FLAGS_HIS_CFG_DONE) sdp_connected(p_ccb);
        return;
    }
    if (p_cfg->fcr_present) {
        l2c_cfg_info cfg = sdp_cb.l2cap_my_cfg;
        L2CA_ConfigReq(l2cap_cid, &cfg);
        return;
    }
    sdp_disconnect(p_ccb, SDP_CFG_FAILED);
}

static void sdp_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed) {
    tCONN_CB* p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
    if (p_ccb == NULL) {
        SDP_TRACE_WARNING("SDP - Rcvd L2CAP disc, unknown CID: 0x%x", l2cap_cid);
        return;
    }
    if (ack_needed) L2CA_DisconnectRsp(l2cap_cid);
    SDP_TRACE_EVENT("SDP - Rcvd L2CAP disc, CID: 0x%x", l2cap_cid);
    tell_client(p_ccb, p_ccb->con_state == SDP_STATE_CONNECTED ? SDP_SUCCESS : SDP_CONN_FAILED);
    sdpu_release_ccb(p_ccb);
}

static void sdp_disconnect_cfm(UINT16 l2cap_cid, UINT16 result) {
    tCONN_CB* p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
    if (p_ccb == NULL) {
        SDP_TRACE_WARNING("SDP - Rcvd L2CAP disc cfm, unknown CID: 0x%x", l2cap_cid);
        return;
    }
    SDP_TRACE_EVENT("SDP - Rcvd L2CAP disc cfm, CID: 0x%x, %d,  %d", l2cap_cid, result,
                    p_ccb->disconnect_reason);
    tell_client(p_ccb, p_ccb->disconnect_reason);
    sdpu_release_ccb(p_ccb);
}

static void sdp_data_ind(UINT16 l2cap_cid, BT_HDR* p_msg) {
    tCONN_CB* p_ccb = sdpu_find_ccb_by_cid(l2cap_cid);
    if (p_ccb == NULL) {
        SDP_TRACE_WARNING("SDP - Rcvd L2CAP data, unknown CID: 0x%x", l2cap_cid);
    } else if (p_ccb->con_state != SDP_STATE_CONNECTED) {
        SDP_TRACE_WARNING("SDP - Ignored L2CAP data while in state: %d, CID: 0x%x", p_ccb->con_state,
                          l2cap_cid);
    } else if (p_ccb->con_flags & SDP_FLAGS_IS_ORIG) {
        sdp_disc_server_rsp(p_ccb, p_msg);
    } else {
        sdp_server_handle_client_req(p_ccb, p_msg);
    }
    GKI_freebuf(p_msg);
}

tCONN_CB* sdp_conn_originate(BD_ADDR p_bd_addr) {
    tCONN_CB* p_ccb = sdpu_allocate_ccb();
    if (p_ccb == NULL) {
        SDP_TRACE_WARNING("SDP - no spare CCB for orig");
        return NULL;
    }
    p_ccb->con_flags |= SDP_FLAGS_IS_ORIG;
    memcpy(p_ccb->device_address, p_bd_addr, BD_ADDR_LEN);
    p_ccb->con_state = SDP_STATE_CONN_SETUP;
    UINT16 cid = L2CA_ConnectReq(SDP_PSM, p_bd_addr);
    if (cid == 0) {
        SDP_TRACE_WARNING("SDP - Originate failed");
        sdpu_release_ccb(p_ccb);
        return NULL;
    }
    p_ccb->connection_id = cid;
    return p_ccb;
}

void sdp_disconnect(tCONN_CB* p_ccb, UINT16 reason) {
    SDP_TRACE_EVENT("SDP - disconnect  CID: 0x%x , reason: %d", p_ccb->connection_id, reason);
    if (p_ccb->connection_id != 0) {
        L2CA_DisconnectReq(p_ccb->connection_id);
        p_ccb->disconnect_reason = reason;
    }
    if (p_ccb->con_state == SDP_STATE_CONN_SETUP) {
        tell_client(p_ccb, reason);
        sdpu_release_ccb(p_ccb);
    }
}

void sdp_conn_timeout(void* p) {
    tCONN_CB* p_ccb = (tCONN_CB*)p;
    SDP_TRACE_EVENT("SDP - CCB timeout in state: %d  CID: 0x%x", p_ccb->con_state, p_ccb->connection_id);
    L2CA_DisconnectReq(p_ccb->connection_id);
    tell_client(p_ccb, SDP_CONN_FAILED);
    sdpu_release_ccb(p_ccb);
}

tCONN_CB* sdpu_allocate_ccb(void) {
    for (UINT16 i = 0; i < SDP_MAX_CONNECTIONS; i++) {
        tCONN_CB* p = &sdp_cb.ccb[i];
        if (p->con_state != SDP_STATE_IDLE) continue;
        memset(p, 0, sizeof(*p));
        p->timer_entry.param = (uintptr_t)p;
        return p;
    }
    return NULL;
}

void sdpu_release_ccb(tCONN_CB* p_ccb) {
    btu_stop_timer(&p_ccb->timer_entry);
    p_ccb->con_state = SDP_STATE_IDLE;
    p_ccb->is_attr_search = FALSE;
    if (p_ccb->rsp_list) {
        SDP_TRACE_DEBUG("releasing SDP rsp_list");
        GKI_freebuf(p_ccb->rsp_list);
        p_ccb->rsp_list = NULL;
        p_ccb->rsp_list_size = 0;
    }
}

tCONN_CB* sdpu_find_ccb_by_cid(UINT16 cid) {
    for (UINT16 i = 0; i < SDP_MAX_CONNECTIONS; i++)
        if (sdp_cb.ccb[i].con_state != SDP_STATE_IDLE && sdp_cb.ccb[i].connection_id == cid)
            return &sdp_cb.ccb[i];
    return NULL;
}

tCONN_CB* sdpu_find_ccb_by_db(tSDP_DISCOVERY_DB* p_db) {
    if (p_db == NULL) return NULL;
    for (UINT16 i = 0; i < SDP_MAX_CONNECTIONS; i++)
        if (sdp_cb.ccb[i].con_state != SDP_STATE_IDLE && sdp_cb.ccb[i].p_db == p_db) return &sdp_cb.ccb[i];
    return NULL;
}
