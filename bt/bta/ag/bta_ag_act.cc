/* The audio gateway's connection actions: registration, opening, closing and the
 * service-level connection. */
#include <string.h>

#include "bt_trace.h"
#include "bta_ag_int.h"
#include "port_api.h"

// Carries out the steps of an audio gateway connection on its control block, from registration to
// close. Registering publishes the records and starts the servers; an outgoing open closes them
// and starts a discovery, while an incoming one works out which server port was reached and goes
// on to bta_ag_rfc_open. The service-level connection follows at once, or for hands-free after
// further exchange under a timer. Closing and failed opens reset the block and start servers
// again, unless it is being deregistered. Results go to the application through bta_ag_cb.p_cback.
// These tables share one index, conn_service, so their order must agree.
const UINT16 bta_ag_uuid[BTA_AG_NUM_IDX] = {UUID_SERVCLASS_HEADSET_AUDIO_GATEWAY,
                                            UUID_SERVCLASS_AG_HANDSFREE};
const UINT8 bta_ag_svc_id[BTA_AG_NUM_IDX] = {BTA_HSP_SERVICE_ID, BTA_HFP_SERVICE_ID};
const UINT8 bta_ag_sec_id[BTA_AG_NUM_IDX] = {12, 29};
const UINT32 bta_ag_svc_mask[BTA_AG_NUM_IDX] = {BTA_HSP_SERVICE_MASK, BTA_HFP_SERVICE_MASK};

// A null bd_addr means the peer stored in the control block. The event lives on the stack and is
// gone once the callback returns.
static void bta_ag_cback_open(tBTA_AG_SCB* p_scb, const BD_ADDR bd_addr, UINT8 status) {
    tBTA_AG_OPEN open;
    memset(&open, 0, sizeof(open));
    open.hdr.handle = bta_ag_scb_to_idx(p_scb);
    open.hdr.app_id = p_scb->app_id;
    open.status = status;
    open.service_id = bta_ag_svc_id[p_scb->conn_service];
    if (bd_addr != NULL)
        bdcpy(open.bd_addr, bd_addr);
    else
        bdcpy(open.bd_addr, p_scb->peer_addr);
    (*bta_ag_cb.p_cback)(BTA_AG_OPEN_EVT, (tBTA_AG*)&open);
}

void bta_ag_register(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
    p_scb->reg_services = p_data->api_register.services;
    p_scb->serv_sec_mask = p_data->api_register.sec_mask;
    p_scb->features = p_data->api_register.features;
    p_scb->app_id = p_data->api_register.app_id;

    bta_ag_create_records(p_scb, p_data);
    bta_ag_start_servers(p_scb, p_scb->reg_services);

    tBTA_AG_REGISTER reg;
    reg.handle = bta_ag_scb_to_idx(p_scb);
    reg.app_id = p_scb->app_id;
    (*bta_ag_cb.p_cback)(BTA_AG_REGISTER_EVT, (tBTA_AG*)&reg);
}

// Frees the control block at once, so p_scb must not be used afterwards. bta_ag_start_dereg is the
// variant that leaves the block in place.
void bta_ag_deregister(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
    p_scb->dealloc = TRUE;
    bta_ag_del_records(p_scb, p_data);
    bta_ag_close_servers(p_scb, p_scb->reg_services);
    bta_ag_scb_dealloc(p_scb);
}

void bta_ag_start_dereg(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
    // Only marks the block: the servers and any connection stay, and bta_ag_rfc_close sees the
    // flag later, removes the ports and frees the block.
    p_scb->dealloc = TRUE;
    bta_ag_del_records(p_scb, p_data);
}

void bta_ag_start_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
    bdcpy(p_scb->peer_addr, p_data->api_open.bd_addr);
    p_scb->open_services = p_data->api_open.services;
    p_scb->cli_sec_mask = p_data->api_open.sec_mask;
    // No incoming connection is taken while this one is being set up. bta_ag_disc_fail and
    // bta_ag_rfc_fail therefore start all registered servers again.
    bta_ag_close_servers(p_scb, p_scb->reg_services);
    p_scb->role = BTA_AG_INT;
    bta_ag_do_disc(p_scb, p_scb->open_services);
}

void bta_ag_start_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
    if (bta_ag_sco_is_open(p_scb)) {
        // While audio is open the RFCOMM connection is not closed here; post_sco notes that this
        // is still to be done after the audio has gone.
        p_scb->post_sco = BTA_AG_POST_SCO_CLOSE_RFC;
    } else {
        p_scb->post_sco = BTA_AG_POST_SCO_NONE;
        bta_ag_rfc_do_close(p_scb, p_data);
    }
    bta_ag_sco_shutdown(p_scb, p_data);
}

void bta_ag_rfc_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
    p_scb->inband_enabled = (p_scb->features & BTA_AG_FEAT_INBAND) ? TRUE : FALSE;
    p_scb->clip_enabled = FALSE;
    p_scb->ccwa_enabled = FALSE;
    p_scb->cmer_enabled = FALSE;
    p_scb->cmee_enabled = FALSE;

    p_scb->at_cb.p_at_tbl = bta_ag_at_tbl[p_scb->conn_service];
    p_scb->at_cb.p_cmd_cback = bta_ag_at_cback_tbl[p_scb->conn_service];
    p_scb->at_cb.p_err_cback = bta_ag_at_err_cback;
    p_scb->at_cb.p_user = p_scb;
    p_scb->at_cb.cmd_max_len = BTA_AG_AT_MAX_LEN;
    bta_ag_at_init(&p_scb->at_cb);

    bta_ag_co_data_open(bta_ag_scb_to_idx(p_scb), bta_ag_svc_id[p_scb->conn_service]);
    bta_sys_conn_open(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
    bta_ag_cback_open(p_scb, NULL, BTA_AG_SUCCESS);

    // Hands-free still has to negotiate by AT commands, so the timer limits how long that may
    // take. The headset service has no such exchange and counts as connected now.
    if (p_scb->conn_service == BTA_AG_HFP)
        bta_sys_start_timer(&p_scb->timer, BTA_AG_SVC_TOUT_EVT, (INT32)p_bta_ag_cfg->conn_tout);
    else
        bta_ag_svc_conn_open(p_scb, NULL);
}

void bta_ag_rfc_acp_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
    UINT16 lcid;
    p_scb->role = BTA_AG_ACP;
    APPL_TRACE_DEBUG("bta_ag_rfc_acp_open: serv_handle0 = %d serv_handle1 = %d", p_scb->serv_handle[0],
                     p_scb->serv_handle[1]);
    PORT_CheckConnection(p_data->rfc.port_handle, p_scb->peer_addr, &lcid);
    for (int i = 0; i < BTA_AG_NUM_IDX; i++) {
        APPL_TRACE_DEBUG("bta_ag_rfc_acp_open: i = %d serv_handle = %d port_handle = %d", i,
                         p_scb->serv_handle[i], p_data->rfc.port_handle);
        // Zero marks a service without a server and must not match. With serv_handle {3, 5} and
        // port 5, i = 1 is chosen, the hands-free entry of the tables.
        if (p_scb->serv_handle[i] != 0 && p_scb->serv_handle[i] == p_data->rfc.port_handle) {
            p_scb->conn_service = (UINT8)i;
            p_scb->conn_handle = p_data->rfc.port_handle;
        }
    }
    APPL_TRACE_DEBUG("bta_ag_rfc_acp_open: conn_service = %d conn_handle = %d", p_scb->conn_service,
                     p_scb->conn_handle);
    /* the other service's server goes; the connected one stays as the connection */
    bta_ag_close_servers(p_scb, p_scb->reg_services & ~bta_ag_svc_mask[p_scb->conn_service]);
    bta_ag_do_disc(p_scb, bta_ag_svc_mask[p_scb->conn_service]);
    bta_ag_rfc_open(p_scb, p_data);
}

void bta_ag_rfc_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
    tBTA_AG_CLOSE close;
    p_scb->hsp_version = BTA_AG_VERSION_1_2;
    p_scb->peer_features = 0;
    p_scb->svc_conn = FALSE;
    p_scb->conn_service = 0;
    p_scb->role = 0;
    p_scb->post_sco = BTA_AG_POST_SCO_NONE;
    bta_ag_at_reinit(&p_scb->at_cb);
    bta_sys_stop_timer(&p_scb->timer);
    // Needs the peer's address, so it has to come before peer_addr is cleared further down.
    bta_sys_conn_close(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
    bta_ag_co_data_close(bta_ag_scb_to_idx(p_scb));

    close.handle = bta_ag_scb_to_idx(p_scb);
    close.app_id = p_scb->app_id;
    (*bta_ag_cb.p_cback)(BTA_AG_CLOSE_EVT, (tBTA_AG*)&close);

    if (p_scb->dealloc) {
        /* the connection's port was a server port; it is not kept for another peer */
        if (p_scb->conn_handle != 0) RFCOMM_RemoveServer(p_scb->conn_handle);
        /* the server ports not connected */
        for (int i = 0; i < BTA_AG_NUM_IDX; i++) {
            // The connection's own port was removed just above; leaving it out here avoids
            // removing it twice.
            if (p_scb->serv_handle[i] != 0 && p_scb->serv_handle[i] != p_scb->conn_handle)
                RFCOMM_RemoveServer(p_scb->serv_handle[i]);
        }
        bta_ag_scb_dealloc(p_scb);
        return;
    }
    memset(p_scb->peer_addr, 0, BD_ADDR_LEN);
    /* a server port that carried the connection listens again by itself */
    UINT32 restart = 0;
    for (int i = 0; i < BTA_AG_NUM_IDX; i++) {
        // Only registered services whose server is gone are started again. After an incoming
        // hands-free connection that is the headset server, closed in bta_ag_rfc_acp_open.
        if ((p_scb->reg_services & bta_ag_svc_mask[i]) && p_scb->serv_handle[i] == 0)
            restart |= bta_ag_svc_mask[i];
    }
    bta_ag_start_servers(p_scb, restart);
    p_scb->conn_handle = 0;
    bta_ag_sco_shutdown(p_scb, p_data);

    BOOLEAN any_slc = FALSE;
    // svc_conn of this block was cleared at the top, so only other connections count here; the
    // audio use is given up when none of them is left.
    for (int i = 0; i < BTA_AG_NUM_SCB; i++) {
        if (bta_ag_cb.scb[i].in_use && bta_ag_cb.scb[i].svc_conn) any_slc = TRUE;
    }
    if (!any_slc) bta_sys_sco_unuse(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
}

void bta_ag_rfc_fail(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
    p_scb->peer_features = 0;
    p_scb->hsp_version = BTA_AG_VERSION_1_2;
    p_scb->conn_handle = 0;
    p_scb->svc_conn = FALSE;
    p_scb->conn_service = 0;
    p_scb->role = 0;
    bta_ag_start_servers(p_scb, p_scb->reg_services);
    bta_ag_cback_open(p_scb, NULL, BTA_AG_FAIL_RFCOMM);
}

void bta_ag_disc_fail(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
    bta_ag_start_servers(p_scb, p_scb->reg_services);
    bta_ag_cback_open(p_scb, p_scb->peer_addr, BTA_AG_FAIL_SDP);
}

void bta_ag_svc_conn_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
    // May be reached more than once for a connection; the flag lets the application hear of it
    // once, until bta_ag_rfc_close clears it.
    if (p_scb->svc_conn) return;
    p_scb->bia_masked_out = 0;
    p_scb->svc_conn = TRUE;
    bta_sys_stop_timer(&p_scb->timer);
    // A call was already active or being set up when the peer connected, so audio use is announced
    // right away.
    if (p_scb->call_ind || p_scb->callsetup_ind) bta_sys_sco_use(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
    tBTA_AG_CONN evt;
    evt.hdr.handle = bta_ag_scb_to_idx(p_scb);
    evt.hdr.app_id = p_scb->app_id;
    evt.peer_feat = p_scb->peer_features;
    (*bta_ag_cb.p_cback)(BTA_AG_CONN_EVT, (tBTA_AG*)&evt);
}

void bta_ag_rcvd_slc_ready(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
    APPL_TRACE_DEBUG("bta_ag_rcvd_slc_ready: handle = %d", bta_ag_scb_to_idx(p_scb));
    // In the other parse modes this call changes nothing.
    if (bta_ag_cb.parse_mode == BTA_AG_PASS_THROUGH) bta_ag_svc_conn_open(p_scb, NULL);
}

void bta_ag_setcodec(tBTA_AG_SCB*, tBTA_AG_DATA*) {}

void bta_ag_ci_sco_data(tBTA_AG_SCB*, tBTA_AG_DATA*) {}
