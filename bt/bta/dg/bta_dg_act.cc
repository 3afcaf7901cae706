/* The data gateway's actions: servers, clients and discovery, the data paths and modem signals. */
#include <string.h>

#include "bt_trace.h"
#include "bta_dg_int.h"
#include "btm_api.h"
#include "btm_int.h"
#include "btm_sec_int.h"
#include "dun_api.h"
#include "gki.h"

/* RFCOMM control codes for the signal bits, by bit: {clear, set} */
static const UINT8 bta_dg_sig[4][2] = {{PORT_CLR_DTRDSR, PORT_SET_DTRDSR},
                                       {PORT_CLR_CTSRTS, PORT_SET_CTSRTS},
                                       {PORT_CLR_RI, PORT_SET_RI},
                                       {PORT_CLR_DCD, PORT_SET_DCD}};

/* The dial-up link carries the phone's data connection: its servers also authenticate and
 * encrypt, whatever the caller asked. */
#define BTA_DG_DUN_SEC_MASK (BTM_SEC_IN_AUTHENTICATE | BTM_SEC_IN_ENCRYPT)

static void bta_dg_send(tBTA_DG_EVT event, tBTA_DG* p_data) {
    if (bta_dg_cb.p_cback != NULL) bta_dg_cb.p_cback(event, p_data);
}

static void bta_dg_send_handle(tBTA_DG_SCB* p_scb, tBTA_DG_EVT event) {
    tBTA_DG d;
    memset(&d, 0, sizeof(d));
    d.listen.handle = bta_dg_scb_to_idx(p_scb);
    d.listen.app_id = p_scb->app_id;
    bta_dg_send(event, &d);
}

static void bta_dg_mgmt_cback(UINT32 code, UINT16 port_handle);
static void bta_dg_port_cback(UINT32 events, UINT16 port_handle);

static int bta_dg_data_cback(UINT16 port_handle, void* p_data, UINT16 len) {
    tBTA_DG_SCB* p_scb = bta_dg_scb_by_port(port_handle);
    if (p_scb != NULL) bta_dg_co_tx_write(port_handle, p_scb->app_id, (UINT8*)p_data, len);
    return 0;
}

/* the port map entry, the data path and the port's callbacks of a fresh port */
static void bta_dg_arm_port(tBTA_DG_SCB* p_scb) {
    if (p_scb->port_handle >= 1 && p_scb->port_handle <= BTA_DG_NUM_PORT_MAP)
        bta_dg_cb.port_map[p_scb->port_handle - 1] = (UINT8)bta_dg_scb_to_idx(p_scb);
    p_scb->path_cfg = bta_dg_co_init(p_scb->port_handle, p_scb->app_id);
    if (BTA_DG_TX_TYPE(p_scb) == BTA_DG_TX_PUSH) PORT_SetDataCallback(p_scb->port_handle, bta_dg_data_cback);
    PORT_SetEventMask(p_scb->port_handle, BTA_DG_PORT_EV_MASK);
    PORT_SetEventCallback(p_scb->port_handle, bta_dg_port_cback);
}

static BOOLEAN bta_dg_same_server(const tBTA_DG_SCB* a, const tBTA_DG_SCB* b) {
    return a != b && a->in_use && a->is_server && a->service == b->service &&
           strcmp(a->service_name, b->service_name) == 0;
}

static tBTA_DG_SCB* bta_dg_find_sharer(const tBTA_DG_SCB* p_scb) {
    for (int i = 0; i < BTA_DG_NUM_CONN; i++)
        if (bta_dg_same_server(&bta_dg_cb.scb[i], p_scb)) return &bta_dg_cb.scb[i];
    return NULL;
}

void bta_dg_del_record(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
    if (!p_scb->is_server || bta_dg_find_sharer(p_scb) != NULL) return;
    if (p_scb->sdp_handle != 0) SDP_DeleteRecord(p_scb->sdp_handle);
    p_scb->sdp_handle = 0;
    bta_sys_remove_uuid(bta_dg_uuid[p_scb->service]);
    BTM_FreeSCN(p_scb->scn);
    BTM_SecClrService(bta_dg_sec_id[p_scb->service]);
}

void bta_dg_shutdown(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data) {
    UINT8 status = DUN_Shutdown(p_scb->port_handle);
    APPL_TRACE_DEBUG("DUN shutdown status %d", status);
    bta_dg_del_record(p_scb, p_data);
    p_scb->dealloc = TRUE;
}

void bta_dg_close(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
    if (p_scb->port_handle != 0) DUN_Close(p_scb->port_handle);
}

void bta_dg_set_dealloc(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
    p_scb->dealloc = TRUE;
}

void bta_dg_rx_path(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
    if (BTA_DG_RX_TYPE(p_scb) == BTA_DG_RX_PULL && p_scb->peer_ready)
        bta_dg_co_rx_path(p_scb->port_handle, p_scb->app_id, p_scb->mtu);
}

void bta_dg_tx_path(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
    if (BTA_DG_TX_TYPE(p_scb) == BTA_DG_TX_PULL) {
        bta_dg_co_tx_path(p_scb->port_handle, p_scb->app_id);
    } else if (BTA_DG_TX_TYPE(p_scb) == BTA_DG_TX_PUSH_BUF) {
        while (p_scb->app_flow) {
            BT_HDR* p_buf = NULL;
            int rc = PORT_Read(p_scb->port_handle, &p_buf);
            if (rc == PORT_LINE_ERR) {
                UINT16 errors;
                tPORT_STATUS st;
                PORT_ClearError(p_scb->port_handle, &errors, &st);
                break;
            }
            if (rc != PORT_SUCCESS || p_buf == NULL) break;
            bta_dg_co_tx_writebuf(p_scb->port_handle, p_scb->app_id, p_buf);
        }
    }
}

void bta_dg_fc_state(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data) {
    p_scb->app_flow = p_data->tx_flow.enable;
    PORT_FlowControl(p_scb->port_handle, p_data->tx_flow.enable);
}

void bta_dg_writebuf(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data) {
    if (BTA_DG_RX_TYPE(p_scb) == BTA_DG_RX_PUSH_BUF) PORT_Write(p_scb->port_handle, &p_data->hdr);
}

void bta_dg_control(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data) {
    for (int bit = 0; bit < 4; bit++) {
        if (!(p_data->control.signals & (1 << bit))) continue;
        PORT_Control(p_scb->port_handle, bta_dg_sig[bit][(p_data->control.values >> bit) & 1]);
    }
}

void bta_dg_rfc_control(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data) {
    UINT32 ev = p_data->port.events;
    UINT8 signals = 0, values = 0;
    if (ev & PORT_EV_DSR) {
        signals |= BTA_DG_DTRDSR;
        if (ev & PORT_EV_DSRS) values |= BTA_DG_DTRDSR;
    }
    if (ev & PORT_EV_CTS) {
        signals |= BTA_DG_RTSCTS;
        if (ev & PORT_EV_CTSS) values |= BTA_DG_RTSCTS;
    }
    if (ev & PORT_EV_RING) {
        UINT8 modem = 0;
        PORT_GetModemStatus(p_scb->port_handle, &modem);
        signals |= BTA_DG_RI;
        if (modem & PORT_RING_ON) values |= BTA_DG_RI;
    }
    bta_dg_co_control(p_scb->port_handle, p_scb->app_id, signals, values);
}

void bta_dg_rfc_open(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
    p_scb->app_flow = 1;
    p_scb->peer_ready = 1;
    tPORT_STATUS st;
    memset(&st, 0, sizeof(st));
    PORT_GetQueueStatus(p_scb->port_handle, &st);
    p_scb->mtu = st.mtu_size;
    bta_dg_co_open(p_scb->port_handle, p_scb->app_id, p_scb->service, p_scb->mtu);
    UINT16 lcid = 0;
    PORT_CheckConnection(p_scb->port_handle, p_scb->bd_addr, &lcid);
    bta_sys_conn_open(BTA_ID_DG, p_scb->app_id, p_scb->bd_addr);
    tBTA_DG d;
    memset(&d, 0, sizeof(d));
    bdcpy(d.open.bd_addr, p_scb->bd_addr);
    d.open.handle = bta_dg_scb_to_idx(p_scb);
    d.open.service = p_scb->service;
    d.open.app_id = p_scb->app_id;
    bta_dg_send(BTA_DG_OPEN_EVT, &d);
}

void bta_dg_rfc_close(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
    if (p_scb->port_handle != 0) bta_dg_co_close(p_scb->port_handle, p_scb->app_id);
    bta_sys_conn_close(BTA_ID_DG, p_scb->app_id, p_scb->bd_addr);
    bta_dg_send_handle(p_scb, BTA_DG_CLOSE_EVT);
    if (p_scb->dealloc || p_scb->port_handle == 0)
        bta_dg_scb_dealloc(p_scb);
    else
        bta_dg_arm_port(p_scb); /* a server whose connection ended listens again */
}

void bta_dg_dealloc(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
    bta_dg_scb_dealloc(p_scb);
}

void bta_dg_free_db(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
    if (p_scb->p_disc_buf != NULL) GKI_freebuf(p_scb->p_disc_buf);
    p_scb->p_disc_buf = NULL;
}

static tSDP_DISCOVERY_DB* bta_dg_disc_db(tBTA_DG_SCB* p_scb) {
    return (tSDP_DISCOVERY_DB*)(p_scb->p_disc_buf + BTA_DG_DISC_NAME_AREA);
}

void bta_dg_disc_result(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data) {
    UINT16 status = p_data->disc_result.status;
    UINT16 event = BTA_DG_DISC_FAIL_EVT;
    if ((status == SDP_SUCCESS || status == SDP_DB_FULL) && p_scb->p_disc_buf != NULL) {
        char want[BTA_DG_SERVICE_NAME_LEN + 1];
        memcpy(want, p_scb->p_disc_buf, sizeof(want));
        want[BTA_DG_SERVICE_NAME_LEN] = 0;
        if (bta_dg_find_scn(bta_dg_disc_db(p_scb), bta_dg_uuid[p_scb->service], want, &p_scb->scn))
            event = BTA_DG_DISC_OK_EVT;
    }
    bta_dg_sm_execute(p_scb, event, p_data);
}

static void bta_dg_sdp_result(UINT16 idx, UINT16 status) {
    APPL_TRACE_DEBUG("bta_dg_sdp_cback status:0x%x", status);
    tBTA_DG_DISC_RESULT* p = (tBTA_DG_DISC_RESULT*)GKI_getbuf(sizeof(*p));
    if (p == NULL) return;
    memset(p, 0, sizeof(*p));
    p->hdr.event = BTA_DG_DISC_RESULT_EVT;
    p->hdr.layer_specific = idx;
    p->status = status;
    bta_sys_sendmsg(p);
}
static void bta_dg_sdp_cback1(UINT16 s) {
    bta_dg_sdp_result(1, s);
}
static void bta_dg_sdp_cback2(UINT16 s) {
    bta_dg_sdp_result(2, s);
}
static void bta_dg_sdp_cback3(UINT16 s) {
    bta_dg_sdp_result(3, s);
}
static void bta_dg_sdp_cback4(UINT16 s) {
    bta_dg_sdp_result(4, s);
}
static void bta_dg_sdp_cback5(UINT16 s) {
    bta_dg_sdp_result(5, s);
}
static void bta_dg_sdp_cback6(UINT16 s) {
    bta_dg_sdp_result(6, s);
}
static void bta_dg_sdp_cback7(UINT16 s) {
    bta_dg_sdp_result(7, s);
}
static void bta_dg_sdp_cback8(UINT16 s) {
    bta_dg_sdp_result(8, s);
}
static tSDP_DISC_CMPL_CB* const bta_dg_sdp_cback_tbl[8] = {
    bta_dg_sdp_cback1, bta_dg_sdp_cback2, bta_dg_sdp_cback3, bta_dg_sdp_cback4,
    bta_dg_sdp_cback5, bta_dg_sdp_cback6, bta_dg_sdp_cback7, bta_dg_sdp_cback8};

void bta_dg_do_disc(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data) {
    UINT16 idx = bta_dg_scb_to_idx(p_scb);
    bdcpy(p_scb->bd_addr, p_data->open.bd_addr);
    p_scb->sec_mask = p_data->open.sec_mask;
    p_scb->service = p_data->open.service;
    p_scb->app_id = p_data->open.app_id;
    p_scb->port_handle = 0;
    p_scb->dealloc = TRUE; /* a client block is freed when it closes */
    bta_sys_app_open(BTA_ID_DG, p_scb->app_id, p_scb->bd_addr);
    BOOLEAN started = FALSE;
    if (p_scb->service >= 1 && p_scb->service <= BTA_DG_NUM_SERVICES &&
        (p_scb->p_disc_buf = (UINT8*)GKI_getbuf(BTA_DG_DISC_BUF_SIZE)) != NULL) {
        memset(p_scb->p_disc_buf, 0, BTA_DG_DISC_NAME_AREA);
        memcpy(p_scb->p_disc_buf, p_data->open.name, BTA_DG_SERVICE_NAME_LEN + 1);
        tSDP_UUID uuid;
        memset(&uuid, 0, sizeof(uuid));
        uuid.len = LEN_UUID_16;
        uuid.uu.uuid16 = bta_dg_uuid[p_scb->service];
        UINT16 attrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST, ATTR_ID_SERVICE_NAME};
        SDP_InitDiscoveryDb(bta_dg_disc_db(p_scb), BTA_DG_DISC_DB_SIZE, 1, &uuid, 3, attrs);
        started = SDP_ServiceSearchAttributeRequest(p_scb->bd_addr, bta_dg_disc_db(p_scb),
                                                    bta_dg_sdp_cback_tbl[idx - 1]);
    }
    if (started) {
        bta_dg_send_handle(p_scb, BTA_DG_OPENING_EVT);
    } else {
        tBTA_DG_DATA d;
        memset(&d, 0, sizeof(d));
        d.disc_result.status = 6; /* no resources */
        bta_dg_sm_execute(p_scb, BTA_DG_DISC_RESULT_EVT, &d);
    }
}

void bta_dg_open(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
    if (DUN_Connect(bta_dg_uuid[p_scb->service], p_scb->bd_addr, p_scb->scn, p_bta_dg_cfg[p_scb->service],
                    p_scb->sec_mask, &p_scb->port_handle, bta_dg_mgmt_cback) == DUN_SUCCESS) {
        bta_dg_arm_port(p_scb);
        return;
    }
    /* no port will ever report a close: end the open here and free the block */
    p_scb->port_handle = 0;
    p_scb->state = BTA_DG_INIT_ST;
    bta_dg_rfc_close(p_scb, NULL);
}

void bta_dg_setup_server(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data) {
    p_scb->service = p_data->listen.service;
    p_scb->sec_mask = p_data->listen.sec_mask;
    p_scb->app_id = p_data->listen.app_id;
    memcpy(p_scb->service_name, p_data->listen.name, sizeof(p_scb->service_name));
    p_scb->service_name[BTA_DG_SERVICE_NAME_LEN] = 0;
    p_scb->is_server = TRUE;
    if (p_scb->service < 1 || p_scb->service > BTA_DG_NUM_SERVICES) {
        APPL_TRACE_ERROR("bta_dg_setup_server: bad service %d", p_scb->service);
        p_scb->is_server = FALSE;
        bta_dg_send_handle(p_scb, BTA_DG_CLOSE_EVT);
        bta_dg_scb_dealloc(p_scb);
        return;
    }
    if (p_scb->service == BTA_DG_SERVICE_DUN) p_scb->sec_mask |= BTA_DG_DUN_SEC_MASK;
    UINT16 uuid = bta_dg_uuid[p_scb->service];
    tBTA_DG_SCB* p_other = bta_dg_find_sharer(p_scb);
    if (p_other != NULL) {
        APPL_TRACE_DEBUG("dg server match:%d", bta_dg_scb_to_idx(p_other));
        p_scb->sdp_handle = p_other->sdp_handle;
        p_scb->scn = p_other->scn;
    } else {
        p_scb->sdp_handle = SDP_CreateRecord();
        p_scb->scn = BTM_AllocateSCN();
        APPL_TRACE_DEBUG("bta_dg_setup_server: x%x, scn:%d", p_scb->sdp_handle, p_scb->scn);
        DUN_AddRecord(uuid, p_scb->service_name, p_scb->scn, 0, p_scb->sdp_handle);
        bta_sys_add_uuid(uuid);
    }
    if (DUN_Listen(uuid, p_scb->service_name, p_scb->scn, p_bta_dg_cfg[p_scb->service], p_scb->sec_mask,
                   &p_scb->port_handle, bta_dg_mgmt_cback) == DUN_SUCCESS) {
        bta_dg_arm_port(p_scb);
        bta_dg_send_handle(p_scb, BTA_DG_LISTEN_EVT);
        return;
    }
    /* a server without a port never connects: report it closed and free its block (and the
     * record and channel, unless another server still shares them) */
    APPL_TRACE_ERROR("bta_dg_setup_server: listen failed, app_id %d", p_scb->app_id);
    p_scb->port_handle = 0;
    bta_dg_del_record(p_scb, p_data);
    bta_dg_send_handle(p_scb, BTA_DG_CLOSE_EVT);
    bta_dg_scb_dealloc(p_scb);
}

static void bta_dg_mgmt_cback(UINT32 code, UINT16 port_handle) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    if (p == NULL) {
        APPL_TRACE_ERROR("DG RFC callback: No Resources!");
        return;
    }
    memset(p, 0, sizeof(*p));
    p->layer_specific = port_handle;
    if (code == PORT_SUCCESS) {
        p->event = BTA_DG_RFC_OPEN_EVT;
        bta_sys_sendmsg(p);
        return;
    }
    /* the close runs at once, in this (the stack) task */
    p->event = BTA_DG_RFC_CLOSE_EVT;
    UINT8 idx =
        (port_handle >= 1 && port_handle <= BTA_DG_NUM_PORT_MAP) ? bta_dg_cb.port_map[port_handle - 1] : 0;
    if (idx >= 1 && idx <= BTA_DG_NUM_CONN && bta_dg_cb.scb[idx - 1].in_use)
        bta_dg_sm_execute(&bta_dg_cb.scb[idx - 1], BTA_DG_RFC_CLOSE_EVT, (tBTA_DG_DATA*)p);
    else
        APPL_TRACE_WARNING("DG received RFC Close for unknown handle (%d)", port_handle);
    GKI_freebuf(p);
}

static void bta_dg_port_cback(UINT32 events, UINT16 port_handle) {
    tBTA_DG_SCB* p_scb = bta_dg_scb_by_port(port_handle);
    if (p_scb == NULL) return;
    if (events & PORT_EV_FC) {
        p_scb->peer_ready = (events & PORT_EV_FCS) ? 1 : 0;
        if (BTA_DG_RX_TYPE(p_scb) == BTA_DG_RX_PUSH_BUF)
            bta_dg_co_rx_flow(port_handle, p_scb->app_id, p_scb->peer_ready);
    }
    tBTA_DG_RFC_PORT* p = (tBTA_DG_RFC_PORT*)GKI_getbuf(sizeof(*p));
    if (p == NULL) return;
    memset(p, 0, sizeof(*p));
    p->hdr.event = BTA_DG_RFC_PORT_EVT;
    p->hdr.layer_specific = port_handle;
    p->events = events;
    bta_sys_sendmsg(p);
}
