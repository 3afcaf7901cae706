/* RFCOMM's L2CAP channel on PSM 3: registration, the channel calls, the callbacks that
 * route channel events and received frames to the multiplexer and the DLCs, and the
 * channel table. */
#include <string.h>

#include "btu.h"
#include "disp_gates.h"
#include "rfc_int.h"

tRFC_CB rfc_cb;

/* RFCOMM frames never use retransmission: basic mode only */
static const l2c_ertm_info rfc_basic_ertm = {L2CAP_FCR_BASIC_MODE, L2CAP_FCR_CHAN_OPT_BASIC,
                                             L2CAP_DEFAULT_POOL,   L2CAP_DEFAULT_POOL,
                                             L2CAP_DEFAULT_POOL,   L2CAP_DEFAULT_POOL};

/* the service the AMP manager is told the channel is for */
static const tSDP_UUID rfc_amp_uuid = {2, {UUID_PROTOCOL_RFCOMM}};

/* criteria given with the registration */
#define RFC_AMP_DEFAULT_CRITERIA 1

/* The channel calls go through the AMP manager, which chooses the controller. */
UINT16 rfc_chan_register(void) {
    return AMP_Register(RFCOMM_PSM, &rfc_cb.reg_info, RFC_AMP_DEFAULT_CRITERIA);
}
UINT16 rfc_chan_connect_req(BD_ADDR bd_addr, BOOLEAN with_ertm) {
    return AMP_ConnectReq(RFCOMM_PSM, bd_addr, with_ertm ? &rfc_basic_ertm : NULL, &rfc_amp_uuid);
}
BOOLEAN rfc_chan_connect_rsp(BD_ADDR bd_addr, UINT8 id, UINT16 lcid, UINT16 result) {
    return AMP_ConnectRsp(bd_addr, id, lcid, result, 0, &rfc_basic_ertm, &rfc_amp_uuid);
}
BOOLEAN rfc_chan_config_req(UINT16 lcid, l2c_cfg_info* p_cfg) {
    return AMP_ConfigReq(lcid, p_cfg);
}
BOOLEAN rfc_chan_config_rsp(UINT16 lcid, l2c_cfg_info* p_cfg) {
    return AMP_ConfigRsp(lcid, p_cfg);
}
BOOLEAN rfc_chan_disconnect_req(UINT16 lcid) {
    return AMP_DisconnectReq(lcid);
}
BOOLEAN rfc_chan_disconnect_rsp(UINT16 lcid) {
    return AMP_DisconnectRsp(lcid);
}
UINT8 rfc_chan_data_write(UINT16 lcid, BT_HDR* p_buf) {
    return AMP_DataWrite(lcid, p_buf);
}

void RFCOMM_Init(void) {
    for (int i = 0; i < MAX_BD_CONNECTIONS; i++) btu_stop_timer(&rfc_cb.rfc_mcb[i].tle);
    for (int i = 0; i < MAX_RFC_PORTS; i++) btu_stop_timer(&rfc_cb.port[i].rfc.tle);
    memset(&rfc_cb, 0, sizeof(rfc_cb));
    btu_route_timer_types(BTU_TTYPE_RFCOMM_MFC, BTU_TTYPE_RFCOMM_PORT, FALSE, rfcomm_process_timeout);
    rfc_trace_level = BT_TRACE_LEVEL_WARNING;
    rfc_cb.last_mux = MAX_BD_CONNECTIONS;
    rfc_cb.reg_info.pAMP_ConnectInd_Cb = RFCOMM_ConnectInd;
    rfc_cb.reg_info.pAMP_ConnectCfm_Cb = RFCOMM_ConnectCnf;
    rfc_cb.reg_info.pAMP_ConfigInd_Cb = RFCOMM_ConfigInd;
    rfc_cb.reg_info.pAMP_ConfigCfm_Cb = RFCOMM_ConfigCnf;
    rfc_cb.reg_info.pAMP_DisconnectInd_Cb = RFCOMM_DisconnectInd;
    rfc_cb.reg_info.pAMP_QoSViolationInd_Cb = RFCOMM_QoSViolationInd;
    rfc_cb.reg_info.pAMP_DataInd_Cb = RFCOMM_BufDataInd;
    rfc_cb.reg_info.pAMP_CongestionStatus_Cb = RFCOMM_CongestionStatusInd;
    rfc_chan_register();
}

UINT8 PORT_SetTraceLevel(UINT8 new_level) {
    if (new_level != BT_TRACE_LEVEL_QUERY) rfc_trace_level = new_level;
    return rfc_trace_level;
}

/* ---- channel table ---- */
tRFC_MCB* rfc_find_lcid_mcb(UINT16 lcid) {
    if (lcid < RFC_LCID_FIRST) return NULL;
    if (lcid >= RFC_LCID_FIRST + RFC_LCID_COUNT) {
        RFCOMM_TRACE_ERROR("rfc_find_lcid_mcb LCID:0x%x", lcid);
        return NULL;
    }
    tRFC_MCB* p = rfc_cb.p_rfc_lcid_mcb[lcid - RFC_LCID_FIRST];
    if (p && p->lcid != lcid) {
        RFCOMM_TRACE_WARNING("rfc_find_lcid_mcb LCID reused LCID:0x%x current:0x%x", lcid, p->lcid);
        return NULL;
    }
    return p;
}

void rfc_save_lcid_mcb(tRFC_MCB* p_mcb, UINT16 lcid) {
    if (lcid < RFC_LCID_FIRST || lcid >= RFC_LCID_FIRST + RFC_LCID_COUNT) return;
    rfc_cb.p_rfc_lcid_mcb[lcid - RFC_LCID_FIRST] = p_mcb;
    if (p_mcb) p_mcb->lcid = lcid;
}

/* ---- L2CAP callbacks ---- */
void RFCOMM_ConnectInd(BD_ADDR bd_addr, UINT16 lcid, UINT16, UINT8 id) {
    tRFC_MCB* p_mcb = rfc_alloc_multiplexer_channel(bd_addr, FALSE);
    if (p_mcb && p_mcb->is_initiator && p_mcb->state == RFC_MX_STATE_WAIT_CONN_CNF) {
        /* both sides opened at once: answer later, when one of the two channels wins */
        p_mcb->pending_lcid = lcid;
        p_mcb->pending_id = id;
        RFCOMM_TRACE_API(
            "RFCOMM_ConnectInd start timer for collision, initiator's LCID(0x%x), acceptor's LCID(0x%x)",
            p_mcb->lcid, lcid);
        rfc_timer_start(p_mcb, (UINT16)(2 + (GKI_get_tick_count() % 10)));
        return;
    }
    if (!p_mcb || p_mcb->state != RFC_MX_STATE_IDLE) {
        rfc_chan_connect_rsp(bd_addr, id, lcid, L2CAP_CONN_NO_RESOURCES);
        return;
    }
    rfc_save_lcid_mcb(p_mcb, lcid);
    rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_CONN_IND, &id);
}

/* The peer's colliding channel is taken over: this side becomes the responder. */
void rfc_mx_take_pending(tRFC_MCB* p_mcb) {
    p_mcb->is_initiator = FALSE;
    for (int dlci = 2; dlci + 1 < RFCOMM_MAX_DLCI_PORTS; dlci += 2) {
        if (!p_mcb->port_inx[dlci] || p_mcb->port_inx[dlci + 1]) continue;
        tPORT* p = &rfc_cb.port[p_mcb->port_inx[dlci] - 1];
        p_mcb->port_inx[dlci + 1] = p_mcb->port_inx[dlci];
        p_mcb->port_inx[dlci] = 0;
        p->dlci = (UINT8)(dlci + 1);
        RFCOMM_TRACE_API("RFCOMM MX - DLCI:%d -> %d", dlci, dlci + 1);
    }
    UINT16 lcid = p_mcb->pending_lcid;
    p_mcb->pending_lcid = 0;
    p_mcb->collision_taken = TRUE;
    p_mcb->state = RFC_MX_STATE_IDLE;
    p_mcb->local_cfg_sent = FALSE;
    p_mcb->peer_cfg_rcvd = FALSE;
    rfc_save_lcid_mcb(p_mcb, lcid);
    rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_CONN_IND, &p_mcb->pending_id);
}

void RFCOMM_ConnectCnf(UINT16 lcid, UINT16 result) {
    tRFC_MCB* p_mcb = rfc_find_lcid_mcb(lcid);
    if (!p_mcb) {
        RFCOMM_TRACE_ERROR("RFCOMM_ConnectCnf LCID:0x%x", lcid);
        return;
    }
    if (p_mcb->pending_lcid) {
        if (result != L2CAP_CONN_OK) {
            RFCOMM_TRACE_DEBUG("RFCOMM_ConnectCnf retry as acceptor on pending LCID(0x%x)",
                               p_mcb->pending_lcid);
            rfc_mx_take_pending(p_mcb);
            return;
        }
        RFCOMM_TRACE_DEBUG("RFCOMM_ConnectCnf peer gave up pending LCID(0x%x)", p_mcb->pending_lcid);
        L2CA_ConnectRsp(p_mcb->bd_addr, p_mcb->pending_id, p_mcb->pending_lcid, L2CAP_CONN_NO_RESOURCES, 0);
        p_mcb->pending_lcid = 0;
        /* the collision timer is no set-up timer */
        rfc_timer_start(p_mcb, RFC_MCB_INIT_INACT_TIMER);
    }
    rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_CONN_CNF, &result);
}

void RFCOMM_ConfigInd(UINT16 lcid, l2c_cfg_info* p_cfg) {
    tRFC_MCB* p_mcb = rfc_find_lcid_mcb(lcid);
    if (!p_mcb) {
        RFCOMM_TRACE_ERROR("RFCOMM_ConfigInd LCID:0x%x", lcid);
        return;
    }
    rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_CONF_IND, p_cfg);
}

void RFCOMM_ConfigCnf(UINT16 lcid, l2c_cfg_info* p_cfg) {
    tRFC_MCB* p_mcb = rfc_find_lcid_mcb(lcid);
    if (!p_mcb) {
        RFCOMM_TRACE_ERROR("RFCOMM_ConfigCnf no MCB LCID:0x%x", lcid);
        return;
    }
    rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_CONF_CNF, p_cfg);
}

void RFCOMM_DisconnectInd(UINT16 lcid, BOOLEAN is_conf_needed) {
    if (is_conf_needed) rfc_chan_disconnect_rsp(lcid);
    tRFC_MCB* p_mcb = rfc_find_lcid_mcb(lcid);
    if (!p_mcb) {
        RFCOMM_TRACE_WARNING("RFCOMM_DisconnectInd LCID:0x%x", lcid);
        return;
    }
    rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_DISC_IND, NULL);
}

void RFCOMM_QoSViolationInd(BD_ADDR) {}

void RFCOMM_BufDataInd(UINT16 lcid, BT_HDR* p_buf) {
    tRFC_MCB* p_mcb = rfc_find_lcid_mcb(lcid);
    if (!p_mcb) {
        RFCOMM_TRACE_WARNING("RFCOMM_BufDataInd LCID:0x%x", lcid);
        GKI_freebuf(p_buf);
        return;
    }
    DispRFCOMMFrame(p_buf, TRUE);
    tRFC_FRAME* f = &rfc_cb.rx_frame;
    UINT8 event = rfc_parse_data(p_mcb, f, p_buf);
    if (event == RFC_EVENT_BAD_FRAME) {
        GKI_freebuf(p_buf);
        return;
    }
    if (f->dlci == RFCOMM_MX_DLCI) {
        if (event == RFC_EVENT_UIH) {
            rfc_process_mx_message(p_mcb, p_buf);
            return;
        }
        GKI_freebuf(p_buf);
        rfc_mx_sm_execute(p_mcb, event, NULL);
        return;
    }
    tPORT* p_port = port_find_mcb_dlci_port(p_mcb, f->dlci);
    if (!p_port) {
        BOOLEAN is_cmd = f->cr == (p_mcb->is_initiator ? 0 : 1);
        if (event == RFC_EVENT_SABME) {
            p_port = port_find_dlci_port(f->dlci);
            if (!p_port) {
                rfc_send_dm(p_mcb, f->dlci, TRUE);
                GKI_freebuf(p_buf);
                return;
            }
            p_mcb->port_inx[f->dlci] = p_port->inx;
            p_port->rfc.p_mcb = p_mcb;
        } else {
            if (is_cmd) rfc_send_dm(p_mcb, f->dlci, f->pf);
            GKI_freebuf(p_buf);
            return;
        }
    }
    if (event == RFC_EVENT_UIH) {
        if (f->credit) rfc_inc_credit(p_port, f->credit);
        if (p_buf->len > 0)
            rfc_port_sm_execute(p_port, RFC_EVENT_UIH, p_buf);
        else
            GKI_freebuf(p_buf);
        return;
    }
    GKI_freebuf(p_buf);
    rfc_port_sm_execute(p_port, event, NULL);
}

void RFCOMM_CongestionStatusInd(UINT16 lcid, BOOLEAN is_congested) {
    tRFC_MCB* p_mcb = rfc_find_lcid_mcb(lcid);
    if (!p_mcb) {
        RFCOMM_TRACE_ERROR("RFCOMM_CongestionStatusInd dropped LCID:0x%x", lcid);
        return;
    }
    rfc_process_l2cap_congestion(p_mcb, is_congested);
}

void rfcomm_process_timeout(tGKI_TIMER_LIST_ENTRY* p_tle) {
    if (p_tle->event == BTU_TTYPE_RFCOMM_MFC)
        rfc_mx_sm_execute((tRFC_MCB*)p_tle->param, RFC_MX_EVENT_TIMEOUT, NULL);
    else if (p_tle->event == BTU_TTYPE_RFCOMM_PORT)
        rfc_port_sm_execute((tPORT*)p_tle->param, RFC_EVENT_TIMEOUT, NULL);
}
