/* Message notification client: the OBEX client that carries event reports to a peer's
 * notification server, its SDP search and its response timers. */
#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_mse_int.h"
#include "btm_int.h"

#define CCB(c) (&bta_mse_cb.ccb[c])
#define BTA_MSE_MN_DB_SIZE 500

static const UINT8 bta_mse_mns_target[16] = {0xBB, 0x58, 0x2B, 0x41, 0x42, 0x0C, 0x11, 0xDB,
                                             0xB0, 0xDE, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

static void bta_mse_mn_post(UINT16 event, UINT8 c, UINT8 scn) {
    tBTA_MSE_MN_MSG* m = (tBTA_MSE_MN_MSG*)GKI_getbuf(sizeof(tBTA_MSE_MN_MSG));
    if (m == NULL) return;
    memset(m, 0, sizeof *m);
    m->hdr.event = event;
    m->ccb_idx = c;
    m->scn = scn;
    bta_sys_sendmsg(m);
}

static void bta_mse_mn_run(UINT8 c, UINT16 event) {
    tBTA_MSE_DATA d;
    memset(&d, 0, sizeof d);
    d.hdr.event = event;
    d.mn.ccb_idx = c;
    bta_mse_mn_sm_execute(c, event, &d);
}

static void bta_mse_mn_start_timer(UINT8 c, UINT8 kind) {
    CCB(c)->timer_kind = kind;
    bta_sys_start_timer(&CCB(c)->timer, (UINT16)(BTA_MSE_MN_TIMER_EVT + c), BTA_MSE_RSP_TOUT_MS);
}

static void bta_mse_mn_stop_timer(UINT8 c, UINT8 kind) {
    if (kind == 255 || CCB(c)->timer_kind == kind) {
        bta_sys_stop_timer(&CCB(c)->timer);
        CCB(c)->timer_kind = 0;
    }
}

static void bta_mse_mn_report(UINT8 c, UINT8 status, UINT8 inst_id) {
    tBTA_MSE ev;
    memset(&ev, 0, sizeof ev);
    ev.send_notif.status = status;
    ev.send_notif.mas_instance_id = inst_id;
    bdcpy(ev.send_notif.bd_addr, CCB(c)->bd_addr);
    bta_mse_send_evt(BTA_MSE_SEND_NOTIF_EVT, &ev);
}

static void bta_mse_mn_clean_send_notif(UINT8 c) {
    tBTA_MSE_MN_CB* p = CCB(c);
    if (p->p_rpt) GKI_freebuf(p->p_rpt);
    p->p_rpt = NULL;
    bta_mse_set_mn_oper(c, 0);
    p->put_outstanding = 0;
    p->abort_state = 0;
    p->rpt_len = p->rpt_off = 0;
    p->final = 0;
    p->pkt_count = 0;
}

static void bta_mse_mn_free_db(tBTA_MSE_MN_CB* p) {
    if (p->p_db) GKI_freebuf(p->p_db);
    p->p_db = NULL;
}

/* ---- OBEX callback and SDP -------------------------------------------------------------- */

static void bta_mse_mn_obx_cback(tOBX_HANDLE handle, UINT8 obx_event, UINT8 rsp_code,
                                 tOBX_EVENT_DATA evt_data, BT_HDR* p_pkt) {
    UINT16 event;
    switch (obx_event) {
        case OBX_CONNECT_RSP_EVT:
            if (rsp_code != OBX_RSP_OK) {
                APPL_TRACE_WARNING("MN_OBX_CBACK: Bad connect response 0x%02x", rsp_code);
                if (p_pkt) GKI_freebuf(p_pkt);
                return;
            }
            event = BTA_MSE_MN_OBX_CONN_RSP_EVT;
            break;
        case OBX_PUT_RSP_EVT:
            event = BTA_MSE_MN_OBX_PUT_RSP_EVT;
            break;
        case OBX_ABORT_RSP_EVT:
            event = BTA_MSE_MN_OBX_ABORT_RSP_EVT;
            break;
        case OBX_CLOSE_IND_EVT:
            event = BTA_MSE_MN_OBX_CLOSE_EVT;
            break;
        case OBX_TIMEOUT_EVT:
            event = BTA_MSE_MN_OBX_TOUT_EVT;
            break;
        default:
            if (p_pkt) GKI_freebuf(p_pkt);
            return;
    }
    APPL_TRACE_DEBUG("MN OBX Event Callback: mn_obx_event [%d]", obx_event);
    bta_mse_post_obx_evt(event, handle, evt_data, p_pkt, obx_event, rsp_code);
}

static void bta_mse_mn_sdp_cback(UINT8 c, UINT16 status) {
    APPL_TRACE_EVENT("bta_mse_mn_sdp_cback status:%d", status);
    tBTA_MSE_MN_CB* p = CCB(c);
    if ((status == 0 || status == 0xFFF4) && p->p_db) {
        for (tSDP_DISC_REC* r = SDP_FindServiceInDb(p->p_db, 0x1133, NULL); r;
             r = SDP_FindServiceInDb(p->p_db, 0x1133, r)) {
            tSDP_PROTOCOL_ELEM pe;
            if (SDP_FindProtocolListElemInRec(r, 0x0003, &pe) && pe.num_params >= 1) {
                APPL_TRACE_EVENT("SDP found scn=%d", pe.params[0]);
                bta_mse_mn_post(BTA_MSE_MN_SDP_OK_EVT, c, (UINT8)pe.params[0]);
                return;
            }
        }
        APPL_TRACE_EVENT("SDP Not Found");
        APPL_TRACE_EVENT("SDP 1 BTA_MSE_MN_SDP_FAIL_EVT");
    } else {
        APPL_TRACE_EVENT("SDP 2 BTA_MSE_MN_SDP_FAIL_EVT");
    }
    bta_mse_mn_post(BTA_MSE_MN_SDP_FAIL_EVT, c, 0);
}

static void bta_mse_mn_sdp_cback0(UINT16 s) {
    bta_mse_mn_sdp_cback(0, s);
}
static void bta_mse_mn_sdp_cback1(UINT16 s) {
    bta_mse_mn_sdp_cback(1, s);
}
static void bta_mse_mn_sdp_cback2(UINT16 s) {
    bta_mse_mn_sdp_cback(2, s);
}
static void bta_mse_mn_sdp_cback3(UINT16 s) {
    bta_mse_mn_sdp_cback(3, s);
}
static void bta_mse_mn_sdp_cback4(UINT16 s) {
    bta_mse_mn_sdp_cback(4, s);
}
static void bta_mse_mn_sdp_cback5(UINT16 s) {
    bta_mse_mn_sdp_cback(5, s);
}
static void bta_mse_mn_sdp_cback6(UINT16 s) {
    bta_mse_mn_sdp_cback(6, s);
}
static tSDP_DISC_CMPL_CB* const bta_mse_mn_sdp_cback_arr[BTA_MSE_NUM_MN] = {
    bta_mse_mn_sdp_cback0, bta_mse_mn_sdp_cback1, bta_mse_mn_sdp_cback2, bta_mse_mn_sdp_cback3,
    bta_mse_mn_sdp_cback4, bta_mse_mn_sdp_cback5, bta_mse_mn_sdp_cback6};

/* ---- actions ---------------------------------------------------------------------------- */

static void bta_mse_mn_init_sdp(UINT8 c, tBTA_MSE_DATA* p_data) {
    tBTA_MSE_MN_CB* p = CCB(c);
    p->in_use = TRUE;
    p->sec_mask = p_data->mn.sec_mask;
    bdcpy(p->bd_addr, p_data->mn.bd_addr);
    p->sdp_pending = TRUE;
    const UINT8* a = p->bd_addr;
    APPL_TRACE_EVENT("SDP INIT BD_ADDR= %x:%x:%x:%x:%x:%x", a[0], a[1], a[2], a[3], a[4], a[5]);
    p->p_db = (tSDP_DISCOVERY_DB*)GKI_getbuf(BTA_MSE_MN_DB_SIZE);
    if (p->p_db != NULL) {
        tSDP_UUID uuid;
        memset(&uuid, 0, sizeof uuid);
        uuid.len = 2;
        uuid.uu.uuid16 = 0x1133;
        UINT16 attrs[2] = {0x0001, 0x0004};
        SDP_InitDiscoveryDb(p->p_db, BTA_MSE_MN_DB_SIZE, 1, &uuid, 2, attrs);
        if (SDP_ServiceSearchAttributeRequest(p->bd_addr, p->p_db, bta_mse_mn_sdp_cback_arr[c])) {
            APPL_TRACE_EVENT("SDP Init Success ");
            return;
        }
    }
    APPL_TRACE_EVENT("SDP Init failed ");
    bta_mse_mn_run(c, BTA_MSE_MN_SDP_FAIL_EVT);
}

static void bta_mse_mn_start_client(UINT8 c, tBTA_MSE_DATA* p_data) {
    tBTA_MSE_MN_CB* p = CCB(c);
    bta_mse_mn_free_db(p);
    p->sdp_pending = FALSE;
    UINT8 scn = p_data->mn.scn;
    BT_HDR* p_pkt = OBX_HdrInit(0, 660);
    BTM_SetSecurityLevel(TRUE, "BTA_MNC", BTA_MSE_SEC_ID, p->sec_mask, 3, 3, scn);
    if (p_pkt != NULL && OBX_AddTargetHdr(p_pkt, bta_mse_mns_target, sizeof bta_mse_mns_target) &&
        OBX_ConnectReq(p->bd_addr, scn, BTA_MSE_PKT_SIZE, bta_mse_mn_obx_cback, &p->obx_handle, p_pkt) ==
            OBX_SUCCESS)
        return;
    if (p_pkt) GKI_freebuf(p_pkt);
    bta_mse_mn_run(c, BTA_MSE_MN_OBX_CLOSE_EVT);
}

static void bta_mse_mn_sdp_fail(UINT8 c, tBTA_MSE_DATA*) {
    bta_mse_mn_free_db(CCB(c));
    CCB(c)->sdp_pending = FALSE;
    bta_mse_mn_run(c, BTA_MSE_MN_OBX_CLOSE_EVT);
}

static void bta_mse_mn_stop_client(UINT8 c, tBTA_MSE_DATA*) {
    tBTA_MSE_MN_CB* p = CCB(c);
    if (p->sdp_pending) {
        APPL_TRACE_WARNING("bta_mase_mn_stop_client: Waiting for SDP to complete");
        return;
    }
    bta_mse_mn_start_timer(c, 1);
    OBX_DisconnectReq(p->obx_handle, NULL);
}

static void bta_mse_mn_obx_conn_rsp(UINT8 c, tBTA_MSE_DATA* p_data) {
    tBTA_MSE_MN_CB* p = CCB(c);
    p->peer_mtu = p_data->obx.param.conn.mtu;
    p->obx_handle = p_data->obx.handle;
    bta_mse_pm_conn_open(p->bd_addr);
    tBTA_MSE ev;
    memset(&ev, 0, sizeof ev);
    bdcpy(ev.mn_open.bd_addr, p->bd_addr);
    if (!bta_mse_mn_first_inst(c, &ev.mn_open.first_mas_instance_id))
        APPL_TRACE_ERROR("Unable to find the first instance ID");
    bta_mse_send_evt(BTA_MSE_MN_OPEN_EVT, &ev);
    if (p_data->obx.p_pkt) GKI_freebuf(p_data->obx.p_pkt);
    p_data->obx.p_pkt = NULL;
}

static void bta_mse_mn_close(UINT8 c, tBTA_MSE_DATA* p_data) {
    tBTA_MSE_MN_CB* p = CCB(c);
    if (p_data->hdr.event == BTA_MSE_MN_OBX_CLOSE_EVT && p_data->hdr.layer_specific == 0xFFFF &&
        p_data->obx.p_pkt) {
        GKI_freebuf(p_data->obx.p_pkt);
        p_data->obx.p_pkt = NULL;
    }
    for (auto& r : p->inst) r.in_use = FALSE;
    if (!p->sdp_pending) bta_mse_mn_run(c, BTA_MSE_MN_CLOSE_CMPL_EVT);
}

static void bta_mse_mn_send_abort_req(UINT8 c) {
    bta_mse_mn_start_timer(c, 2);
    OBX_AbortReq(CCB(c)->obx_handle, NULL);
    CCB(c)->abort_state = 2;
}

/* the next packet of the report; FALSE when no packet could be sent */
static BOOLEAN bta_mse_mn_cont_send_notif(UINT8 c, BOOLEAN first) {
    tBTA_MSE_MN_CB* p = CCB(c);
    APPL_TRACE_EVENT("bta_mse_mn_cont_send_notif ccb_idx=%d first_pkt=%d send_status=%d final=%d", c, first,
                     p->put_outstanding, p->final);
    if (p->abort_state == 1) {
        bta_mse_mn_send_abort_req(c);
        return TRUE;
    }
    BT_HDR* p_pkt = OBX_HdrInit(p->obx_handle, p->peer_mtu ? p->peer_mtu : OBX_MIN_MTU);
    if (p_pkt == NULL) return FALSE;
    BOOLEAN final = FALSE;
    if (first) {
        tOBX_TLV_ITEM it = {0x0F, 1, &p->rpt_inst_id};
        if (!OBX_AddTypeHdr(p_pkt, "x-bt/MAP-event-report") || !OBX_AddAppParamHdr(p_pkt, &it, 1)) {
            GKI_freebuf(p_pkt);
            return FALSE;
        }
    } else {
        UINT16 room = 0;
        UINT8* p_body = OBX_AddBodyStart(p_pkt, &room);
        if (p_body == NULL) {
            GKI_freebuf(p_pkt);
            return FALSE;
        }
        UINT16 left = (UINT16)(p->rpt_len - p->rpt_off);
        UINT16 n = left < room ? left : room;
        memcpy(p_body, p->p_rpt + p->rpt_off, n);
        final = left < room;
        OBX_AddBodyEnd(p_pkt, p_body, n, final);
        p->rpt_off = (UINT16)(p->rpt_off + n);
    }
    if (OBX_PutReq(p->obx_handle, final, p_pkt) != OBX_SUCCESS) return FALSE;
    p->put_outstanding = TRUE;
    bta_mse_set_mn_oper(c, 1);
    p->final = final;
    p->pkt_count++;
    return TRUE;
}

static void bta_mse_mn_send_notif(UINT8 c, tBTA_MSE_DATA* p_data) {
    tBTA_MSE_MN_CB* p = CCB(c);
    tBTA_MSE_API_SEND_NOTIF* n = &p_data->notif;
    APPL_TRACE_EVENT("bta_mse_mn_send_notif ccb_idx=%d ", c);
    if (p->put_outstanding && p->oper) {
        bta_mse_mn_report(c, BTA_MA_STATUS_NO_RESOURCE, n->mas_inst_id);
        return;
    }
    bta_mse_mn_clean_send_notif(c);
    p->p_rpt = (UINT8*)GKI_getbuf(BTA_MSE_EVT_RPT_SIZE);
    UINT16 len = 0;
    if (p->p_rpt)
        len = bta_mse_build_map_event_rpt_obj(n->notif_type, n->handle, n->folder, n->old_folder, n->msg_type,
                                              p->p_rpt, BTA_MSE_EVT_RPT_SIZE);
    if (len == 0) {
        bta_mse_mn_report(c, BTA_MA_STATUS_NO_RESOURCE, n->mas_inst_id);
        bta_mse_mn_clean_send_notif(c);
        return;
    }
    p->rpt_len = len;
    p->rpt_off = 0;
    p->rpt_inst_id = n->mas_inst_id;
    if (!bta_mse_mn_cont_send_notif(c, TRUE)) {
        bta_mse_mn_report(c, BTA_MA_STATUS_NO_RESOURCE, n->mas_inst_id);
        bta_mse_mn_clean_send_notif(c);
    }
}

static void bta_mse_mn_put_rsp(UINT8 c, tBTA_MSE_DATA* p_data) {
    tBTA_MSE_MN_CB* p = CCB(c);
    UINT8 rsp = p_data->obx.rsp_code;
    APPL_TRACE_EVENT("bta_mse_mn_put_rsp ccb idx=%d rsp_code=%d", c, rsp);
    p->put_outstanding = FALSE;
    if (p_data->obx.p_pkt) GKI_freebuf(p_data->obx.p_pkt);
    p_data->obx.p_pkt = NULL;
    if (!p->oper) return;
    if (rsp == OBX_RSP_CONTINUE) {
        if (!bta_mse_mn_cont_send_notif(c, FALSE)) {
            bta_mse_mn_report(c, BTA_MA_STATUS_FAIL, p->rpt_inst_id);
            bta_mse_mn_clean_send_notif(c);
        }
        return;
    }
    bta_mse_mn_report(c, rsp == OBX_RSP_OK ? BTA_MA_STATUS_OK : BTA_MA_STATUS_FAIL, p->rpt_inst_id);
    bta_mse_mn_clean_send_notif(c);
}

static void bta_mse_mn_obx_tout(UINT8 c, tBTA_MSE_DATA*) {
    tBTA_MSE_MN_CB* p = CCB(c);
    if (p->put_outstanding && p->oper) {
        bta_mse_mn_report(c, BTA_MA_STATUS_FAIL, p->rpt_inst_id);
        bta_mse_mn_clean_send_notif(c);
    }
}

static void bta_mse_mn_abort(UINT8 c, tBTA_MSE_DATA*) {
    tBTA_MSE_MN_CB* p = CCB(c);
    if (!p->oper) return;
    p->abort_state = 1;
    if (!p->put_outstanding) bta_mse_mn_send_abort_req(c);
}

static void bta_mse_mn_abort_rsp(UINT8 c, tBTA_MSE_DATA* p_data) {
    tBTA_MSE_MN_CB* p = CCB(c);
    bta_mse_mn_stop_timer(c, 2);
    if (p_data->obx.p_pkt) GKI_freebuf(p_data->obx.p_pkt);
    p_data->obx.p_pkt = NULL;
    if (p->oper) {
        bta_mse_mn_report(c, BTA_MA_STATUS_FAIL, p->rpt_inst_id);
        bta_mse_mn_clean_send_notif(c);
    }
}

static void bta_mse_mn_rsp_timeout(UINT8 c, tBTA_MSE_DATA*) {
    tBTA_MSE_MN_CB* p = CCB(c);
    if (p->timer_kind == 2) {
        /* the Abort went unanswered: give up on the link */
        bta_mse_mn_start_timer(c, 1);
        OBX_DisconnectReq(p->obx_handle, NULL);
        return;
    }
    p->timer_kind = 0;
    bta_mse_mn_run(c, BTA_MSE_MN_OBX_CLOSE_EVT);
}

static void bta_mse_mn_close_compl(UINT8 c, tBTA_MSE_DATA*) {
    tBTA_MSE_MN_CB* p = CCB(c);
    bta_mse_mn_free_db(p);
    p->sdp_pending = FALSE;
    bta_mse_mn_stop_timer(c, 255);
    /* a report still out when the link ends has failed: say so rather than drop it */
    if (p->oper) bta_mse_mn_report(c, BTA_MA_STATUS_FAIL, p->rpt_inst_id);
    bta_mse_mn_clean_send_notif(c);
    BD_ADDR bd;
    bdcpy(bd, p->bd_addr);
    memset(p, 0, sizeof *p);
    bta_mse_pm_conn_close(bd);
    tBTA_MSE ev;
    memset(&ev, 0, sizeof ev);
    bdcpy(ev.mn_close.bd_addr, bd);
    bta_mse_send_evt(BTA_MSE_MN_CLOSE_EVT, &ev);
}

static void bta_mse_mn_ignore_obx(UINT8, tBTA_MSE_DATA* p_data) {
    if (p_data->hdr.layer_specific == 0xFFFF && p_data->obx.p_pkt) GKI_freebuf(p_data->obx.p_pkt);
    p_data->obx.p_pkt = NULL;
}

const tBTA_MSE_MN_ACT bta_mse_mn_action[] = {
    bta_mse_mn_init_sdp, bta_mse_mn_start_client, bta_mse_mn_stop_client, bta_mse_mn_obx_conn_rsp,
    bta_mse_mn_close,    bta_mse_mn_send_notif,   bta_mse_mn_rsp_timeout, bta_mse_mn_put_rsp,
    bta_mse_mn_obx_tout, bta_mse_mn_close_compl,  bta_mse_mn_abort,       bta_mse_mn_abort_rsp,
    bta_mse_mn_sdp_fail, bta_mse_mn_ignore_obx,
};
