/* The Java socket layer's sockets: RFCOMM clients and servers over the port API, L2CAP
 * clients and servers over GAP channels. */
#include <string.h>

#include "bt_trace.h"
#include "bta_dm_int.h"
#include "bta_jv_int.h"
#include "btm_api.h"
#include "btm_int.h"
#include "gap_api.h"
#include "port_api.h"

#define BTA_JV_RFCOMM_PSM 3
#define BTA_JV_MX_PROTO_RFCOMM 3
#define BTA_JV_RFC_EV_MASK (PORT_EV_RXCHAR | PORT_EV_FC | PORT_EV_FCS)
#define BTA_JV_RFC_FC_TYPE 0x0C

static const BD_ADDR bta_jv_bd_any = {0, 0, 0, 0, 0, 0};

/* ---- RFCOMM look-ups ---- */

tBTA_JV_PCB* bta_jv_rfc_port_to_pcb(UINT16 port_handle) {
    if (port_handle >= 1 && port_handle <= BTA_JV_MAX_RFC_CONN && bta_jv_cb.port_rec[port_handle - 1].handle)
        return &bta_jv_cb.port_rec[port_handle - 1];
    return NULL;
}

tBTA_JV_RFC_CB* bta_jv_rfc_port_to_cb(UINT16 port_handle) {
    tBTA_JV_PCB* p = bta_jv_rfc_port_to_pcb(port_handle);
    if (p == NULL) return NULL;
    UINT32 hi = p->handle & 0xFF;
    if (hi < 1 || hi > BTA_JV_MAX_RFC_CONN) return NULL;
    return &bta_jv_cb.rfc_sock[hi - 1];
}

BOOLEAN bta_jv_rfc_handle_ok(UINT32 handle, tBTA_JV_RFC_CB** pp_cb, tBTA_JV_PCB** pp_pcb) {
    UINT32 hi = handle & 0xFF, si = (handle >> 8) & 0xFF;
    if (hi < 1 || hi > BTA_JV_MAX_RFC_CONN || si >= BTA_JV_MAX_RFC_SR_SESSION) return FALSE;
    tBTA_JV_RFC_CB* cb = &bta_jv_cb.rfc_sock[hi - 1];
    UINT16 port = cb->rfc_hdl[si];
    if (cb->p_cback == NULL || port == 0 || port > BTA_JV_MAX_RFC_CONN) return FALSE;
    *pp_cb = cb;
    *pp_pcb = &bta_jv_cb.port_rec[port - 1];
    return TRUE;
}

static tBTA_JV_RFC_CB* bta_jv_alloc_rfc_cb(UINT16 port_handle, tBTA_JV_PCB** pp_pcb) {
    if (port_handle < 1 || port_handle > BTA_JV_MAX_RFC_CONN) return NULL;
    for (int i = 0; i < BTA_JV_MAX_RFC_CONN; i++) {
        tBTA_JV_RFC_CB* cb = &bta_jv_cb.rfc_sock[i];
        if (cb->handle == 0) {
            memset(cb, 0, sizeof(*cb));
            cb->handle = (UINT8)(i + 1);
            cb->max_sess = 1;
            cb->rfc_hdl[0] = port_handle;
            tBTA_JV_PCB* pcb = &bta_jv_cb.port_rec[port_handle - 1];
            memset(pcb, 0, sizeof(*pcb));
            pcb->handle = cb->handle;
            pcb->port_handle = port_handle;
            APPL_TRACE_DEBUG("bta_jv_alloc_rfc_cb port_handle:%d handle:%d", port_handle, cb->handle);
            *pp_pcb = pcb;
            return cb;
        }
    }
    return NULL;
}

static void bta_jv_free_rfc_pcb(tBTA_JV_PCB* pcb) {
    APPL_TRACE_DEBUG("bta_jv_free_rfc_pcb handle:%u s:%d", (unsigned)pcb->handle, pcb->state);
    if (pcb->state >= BTA_JV_ST_CL_OPENING && pcb->state <= BTA_JV_ST_CL_CLOSING)
        RFCOMM_RemoveConnection(pcb->port_handle);
    else if (pcb->state >= BTA_JV_ST_SR_LISTEN && pcb->state <= BTA_JV_ST_SR_CLOSING)
        RFCOMM_RemoveServer(pcb->port_handle);
    pcb->handle = 0;
    pcb->state = BTA_JV_ST_NONE;
    pcb->port_handle = 0;
    pcb->cong = FALSE;
}

tBTA_JV_STATUS bta_jv_free_rfc_cb(tBTA_JV_RFC_CB* p_cb) {
    APPL_TRACE_DEBUG("bta_jv_free_rfc_cb max_sess:%d", p_cb->max_sess);
    for (int i = 0; i < p_cb->max_sess && i < BTA_JV_MAX_RFC_SR_SESSION; i++) {
        UINT16 port = p_cb->rfc_hdl[i];
        APPL_TRACE_DEBUG("[%d]: port=%d", i, port);
        if (port >= 1 && port <= BTA_JV_MAX_RFC_CONN) bta_jv_free_rfc_pcb(&bta_jv_cb.port_rec[port - 1]);
    }
    bta_jv_free_sec_id(&p_cb->sec_id);
    memset(p_cb, 0, sizeof(*p_cb));
    return BTA_JV_SUCCESS;
}

static void bta_jv_port_event_sr_cback(UINT32 code, UINT16 port_handle);
static void bta_jv_port_event_cl_cback(UINT32 code, UINT16 port_handle);
static void bta_jv_port_mgmt_sr_cback(UINT32 code, UINT16 port_handle);
static void bta_jv_port_mgmt_cl_cback(UINT32 code, UINT16 port_handle);

static int bta_jv_port_data_cback(UINT16 port_handle, void* p_data, UINT16 len) {
    tBTA_JV_RFC_CB* cb = bta_jv_rfc_port_to_cb(port_handle);
    if (cb == NULL) return 0;
    return bta_jv_co_rfc_data(cb->handle, p_data, len);
}

static void bta_jv_port_setup(UINT16 port, BOOLEAN server) {
    PORT_SetEventCallback(port, server ? bta_jv_port_event_sr_cback : bta_jv_port_event_cl_cback);
    PORT_SetEventMask(port, BTA_JV_RFC_EV_MASK);
    tPORT_STATE st;
    if (PORT_GetState(port, &st) == PORT_SUCCESS) {
        st.fc_type = BTA_JV_RFC_FC_TYPE;
        PORT_SetState(port, &st);
    }
}

void bta_jv_rfcomm_start_server(tBTA_JV_MSG* p_data) {
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    evt.rfc_start.status = BTA_JV_FAILURE;
    UINT8 sec_id = bta_jv_alloc_sec_id();
    UINT16 port = 0;
    tBTA_JV_RFC_CB* cb = NULL;
    tBTA_JV_PCB* pcb = NULL;
    BD_ADDR any;
    memcpy(any, bta_jv_bd_any, BD_ADDR_LEN);
    if (sec_id != 0 &&
        BTM_SetSecurityLevel(FALSE, "JV PORT", sec_id, p_data->sec_mask, BTA_JV_RFCOMM_PSM,
                             BTA_JV_MX_PROTO_RFCOMM, p_data->scn) &&
        RFCOMM_CreateConnection(sec_id, p_data->scn, TRUE, BTA_JV_RFC_MTU, any, &port,
                                bta_jv_port_mgmt_sr_cback) == PORT_SUCCESS)
        cb = bta_jv_alloc_rfc_cb(port, &pcb);
    if (cb == NULL) {
        if (port) RFCOMM_RemoveServer(port);
        bta_jv_free_sec_id(&sec_id);
        if (p_data->p_rfc_cback) p_data->p_rfc_cback(BTA_JV_RFCOMM_START_EVT, &evt);
        return;
    }
    cb->max_sess = p_data->max_session;
    cb->sec_id = sec_id;
    cb->p_cback = p_data->p_rfc_cback;
    cb->scn = p_data->scn;
    pcb->state = BTA_JV_ST_SR_LISTEN;
    bta_jv_port_setup(port, TRUE);
    evt.rfc_start.status = BTA_JV_SUCCESS;
    evt.rfc_start.handle = cb->handle;
    evt.rfc_start.sec_id = sec_id;
    evt.rfc_start.use_co = FALSE;
    cb->p_cback(BTA_JV_RFCOMM_START_EVT, &evt);
    if (evt.rfc_start.use_co) PORT_SetDataCallback(port, bta_jv_port_data_cback);
}

void bta_jv_rfcomm_connect(tBTA_JV_MSG* p_data) {
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    evt.rfc_cl_init.status = BTA_JV_FAILURE;
    UINT8 sec_id = bta_jv_alloc_sec_id();
    UINT16 port = 0;
    tBTA_JV_RFC_CB* cb = NULL;
    tBTA_JV_PCB* pcb = NULL;
    if (sec_id != 0 &&
        BTM_SetSecurityLevel(TRUE, "", sec_id, p_data->sec_mask, BTA_JV_RFCOMM_PSM, BTA_JV_MX_PROTO_RFCOMM,
                             p_data->scn) &&
        RFCOMM_CreateConnection(0x1101, p_data->scn, FALSE, BTA_JV_RFC_MTU, p_data->bd_addr, &port,
                                bta_jv_port_mgmt_cl_cback) == PORT_SUCCESS)
        cb = bta_jv_alloc_rfc_cb(port, &pcb);
    if (cb == NULL) {
        if (port) RFCOMM_RemoveConnection(port);
        bta_jv_free_sec_id(&sec_id);
        p_data->p_rfc_cback(BTA_JV_RFCOMM_CL_INIT_EVT, &evt);
        return;
    }
    cb->p_cback = p_data->p_rfc_cback;
    cb->sec_id = sec_id;
    cb->scn = 0;
    pcb->state = BTA_JV_ST_CL_OPENING;
    bta_jv_port_setup(port, FALSE);
    evt.rfc_cl_init.status = BTA_JV_SUCCESS;
    evt.rfc_cl_init.handle = cb->handle;
    evt.rfc_cl_init.sec_id = sec_id;
    cb->p_cback(BTA_JV_RFCOMM_CL_INIT_EVT, &evt);
    if (evt.rfc_cl_init.use_co) PORT_SetDataCallback(port, bta_jv_port_data_cback);
}

/* a second listening port for a server of two sessions, once the first one is taken */
static void bta_jv_add_rfc_port(tBTA_JV_RFC_CB* cb) {
    if (cb->max_sess < 2) return;
    int used = 0, listen = 0, si = -1;
    for (int i = 0; i < cb->max_sess; i++) {
        UINT16 port = cb->rfc_hdl[i];
        if (port) {
            used++;
            if (bta_jv_cb.port_rec[port - 1].state == BTA_JV_ST_SR_LISTEN) listen++;
        } else if (si < 0) {
            si = i;
        }
    }
    APPL_TRACE_DEBUG("bta_jv_add_rfc_port max_sess=%d used:%d listen:%d si:%d", cb->max_sess, used, listen,
                     si);
    if (listen != 0 || used >= cb->max_sess || si < 0) return;
    UINT16 port = 0;
    BD_ADDR any;
    memcpy(any, bta_jv_bd_any, BD_ADDR_LEN);
    if (RFCOMM_CreateConnection(cb->sec_id, cb->scn, TRUE, BTA_JV_RFC_MTU, any, &port,
                                bta_jv_port_mgmt_sr_cback) != PORT_SUCCESS ||
        port < 1 || port > BTA_JV_MAX_RFC_CONN)
        return;
    cb->rfc_hdl[si] = port;
    tBTA_JV_PCB* pcb = &bta_jv_cb.port_rec[port - 1];
    memset(pcb, 0, sizeof(*pcb));
    pcb->state = BTA_JV_ST_SR_LISTEN;
    pcb->port_handle = port;
    pcb->handle = (UINT32)(cb->handle | (si << 8));
    bta_jv_port_setup(port, TRUE);
    APPL_TRACE_DEBUG("new rfc handle:0x%x", (unsigned)pcb->handle);
}

/* a session that came up, reported with the handle the socket's user knows it by */
static void bta_jv_report_open(tBTA_JV_RFC_CB* cb, UINT32 handle, const BD_ADDR peer) {
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    evt.rfc_open.status = BTA_JV_SUCCESS;
    evt.rfc_open.handle = handle;
    memcpy(evt.rfc_open.rem_bda, peer, BD_ADDR_LEN);
    cb->p_cback(BTA_JV_RFCOMM_OPEN_EVT, &evt);
}

static void bta_jv_port_mgmt_sr_cback(UINT32 code, UINT16 port_handle) {
    tBTA_JV_PCB* pcb = bta_jv_rfc_port_to_pcb(port_handle);
    tBTA_JV_RFC_CB* cb = bta_jv_rfc_port_to_cb(port_handle);
    if (cb == NULL || pcb == NULL || cb->p_cback == NULL) return;
    APPL_TRACE_DEBUG("bta_jv_port_mgmt_sr_cback code=%u port_handle:%d handle:%u/0x%x", (unsigned)code,
                     port_handle, (unsigned)pcb->handle, (unsigned)pcb->handle);
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    BD_ADDR peer;
    UINT16 lcid;
    memset(peer, 0, sizeof(peer));
    PORT_CheckConnection(port_handle, peer, &lcid);
    if (code == PORT_SUCCESS) {
        pcb->state = BTA_JV_ST_SR_OPEN;
        bta_jv_add_rfc_port(cb);
        bta_jv_report_open(cb, pcb->handle, peer);
        return;
    }
    evt.rfc_close.status = BTA_JV_SUCCESS;
    evt.rfc_close.port_status = code;
    evt.rfc_close.handle = cb->handle;
    evt.rfc_close.async = pcb->state != BTA_JV_ST_SR_CLOSING;
    pcb->state = BTA_JV_ST_SR_LISTEN;
    int listen = 1;
    if (cb->max_sess >= 2) {
        listen = 0;
        for (int i = 0; i < cb->max_sess; i++) {
            UINT16 port = cb->rfc_hdl[i];
            if (port && bta_jv_cb.port_rec[port - 1].state == BTA_JV_ST_SR_LISTEN) listen++;
        }
    }
    APPL_TRACE_DEBUG("num:%d", listen);
    if (listen > 1) {
        APPL_TRACE_DEBUG("removing rfc handle:0x%x", (unsigned)pcb->handle);
        UINT32 si = (pcb->handle >> 8) & 0xFF;
        if (si < BTA_JV_MAX_RFC_SR_SESSION) cb->rfc_hdl[si] = 0;
        pcb->handle = 0;
        pcb->state = BTA_JV_ST_NONE;
        RFCOMM_RemoveServer(port_handle);
    }
    cb->p_cback(BTA_JV_RFCOMM_CLOSE_EVT, &evt);
}

static void bta_jv_port_mgmt_cl_cback(UINT32 code, UINT16 port_handle) {
    tBTA_JV_PCB* pcb = bta_jv_rfc_port_to_pcb(port_handle);
    tBTA_JV_RFC_CB* cb = bta_jv_rfc_port_to_cb(port_handle);
    APPL_TRACE_DEBUG("bta_jv_port_mgmt_cl_cback:%d", port_handle);
    if (cb == NULL || pcb == NULL || cb->p_cback == NULL) return;
    APPL_TRACE_DEBUG("bta_jv_port_mgmt_cl_cback code=%u port_handle:%d handle:%d", (unsigned)code,
                     port_handle, cb->handle);
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    BD_ADDR peer;
    UINT16 lcid;
    memset(peer, 0, sizeof(peer));
    PORT_CheckConnection(port_handle, peer, &lcid);
    if (code == PORT_SUCCESS) {
        pcb->state = BTA_JV_ST_CL_OPEN;
        bta_jv_report_open(cb, cb->handle, peer);
        return;
    }
    evt.rfc_close.status = BTA_JV_FAILURE;
    evt.rfc_close.port_status = code;
    evt.rfc_close.handle = cb->handle;
    evt.rfc_close.async = pcb->state != BTA_JV_ST_CL_CLOSING;
    /* the port is already gone: the record only forgets it */
    pcb->state = BTA_JV_ST_NONE;
    tBTA_JV_RFCOMM_CBACK* p_cback = cb->p_cback;
    bta_jv_free_rfc_cb(cb);
    p_cback(BTA_JV_RFCOMM_CLOSE_EVT, &evt);
}

static void bta_jv_port_event(UINT32 code, UINT16 port_handle, const char* name) {
    tBTA_JV_PCB* pcb = bta_jv_rfc_port_to_pcb(port_handle);
    tBTA_JV_RFC_CB* cb = bta_jv_rfc_port_to_cb(port_handle);
    if (cb == NULL || pcb == NULL || cb->p_cback == NULL) return;
    APPL_TRACE_DEBUG("%s code=x%x port_handle:%d handle:%d", name, (unsigned)code, port_handle, cb->handle);
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    if (code & PORT_EV_RXCHAR) {
        evt.data_ind.handle = cb->handle;
        cb->p_cback(BTA_JV_RFCOMM_DATA_IND_EVT, &evt);
    }
    if (code & PORT_EV_FC) {
        pcb->cong = (code & PORT_EV_FCS) ? FALSE : TRUE;
        memset(&evt, 0, sizeof(evt));
        evt.rfc_cong.status = BTA_JV_SUCCESS;
        evt.rfc_cong.handle = cb->handle;
        evt.rfc_cong.cong = pcb->cong;
        cb->p_cback(BTA_JV_RFCOMM_CONG_EVT, &evt);
    }
}

static void bta_jv_port_event_sr_cback(UINT32 code, UINT16 port_handle) {
    bta_jv_port_event(code, port_handle, "bta_jv_port_event_sr_cback");
}

static void bta_jv_port_event_cl_cback(UINT32 code, UINT16 port_handle) {
    APPL_TRACE_DEBUG("bta_jv_port_event_cl_cback:%d", port_handle);
    bta_jv_port_event(code, port_handle, "bta_jv_port_event_cl_cback");
}

/* the socket and record of a posted request, if the handle still names them */
static BOOLEAN bta_jv_rfc_msg(tBTA_JV_MSG* p_data, tBTA_JV_RFC_CB** pp_cb, tBTA_JV_PCB** pp_pcb) {
    return bta_jv_rfc_handle_ok(p_data->u32, pp_cb, pp_pcb);
}

void bta_jv_rfcomm_close(tBTA_JV_MSG* p_data) {
    tBTA_JV_RFC_CB* cb;
    tBTA_JV_PCB* pcb;
    if (!bta_jv_rfc_msg(p_data, &cb, &pcb)) return;
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    evt.rfc_close.handle = cb->handle;
    switch (pcb->state) {
        case BTA_JV_ST_CL_OPEN:
            if (RFCOMM_RemoveConnection(pcb->port_handle) == PORT_SUCCESS) {
                pcb->state = BTA_JV_ST_CL_CLOSING;
                return;
            }
            break;
        case BTA_JV_ST_SR_OPEN:
            if (RFCOMM_RemoveConnection(pcb->port_handle) == PORT_SUCCESS) {
                pcb->state = BTA_JV_ST_SR_CLOSING;
                return;
            }
            evt.rfc_close.status = BTA_JV_FAILURE;
            cb->p_cback(BTA_JV_RFCOMM_CLOSE_EVT, &evt);
            return;
        default:
            break;
    }
    if (pcb->state <= BTA_JV_ST_CL_CLOSING) {
        tBTA_JV_RFCOMM_CBACK* p_cback = cb->p_cback;
        bta_jv_free_rfc_cb(cb);
        evt.rfc_close.status = BTA_JV_SUCCESS;
        p_cback(BTA_JV_RFCOMM_CLOSE_EVT, &evt);
        return;
    }
    /* a listening or closing server session: stopped with the server, not here */
    evt.rfc_close.status = BTA_JV_FAILURE;
    cb->p_cback(BTA_JV_RFCOMM_CLOSE_EVT, &evt);
}

void bta_jv_rfcomm_stop_server(tBTA_JV_MSG* p_data) {
    for (int i = 0; i < BTA_JV_MAX_RFC_CONN; i++) {
        tBTA_JV_RFC_CB* cb = &bta_jv_cb.rfc_sock[i];
        if (cb->handle && cb->scn == p_data->scn) {
            tBTA_JV evt;
            memset(&evt, 0, sizeof(evt));
            tBTA_JV_RFCOMM_CBACK* p_cback = cb->p_cback;
            evt.rfc_close.handle = cb->handle;
            evt.rfc_close.status = bta_jv_free_rfc_cb(cb);
            if (p_cback) p_cback(BTA_JV_RFCOMM_CLOSE_EVT, &evt);
            return;
        }
    }
}

void bta_jv_rfcomm_read(tBTA_JV_MSG* p_data) {
    tBTA_JV_RFC_CB* cb;
    tBTA_JV_PCB* pcb;
    if (!bta_jv_rfc_msg(p_data, &cb, &pcb)) return;
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    evt.rfc_read.status = BTA_JV_FAILURE;
    evt.rfc_read.handle = cb->handle;
    evt.rfc_read.req_id = p_data->req_id;
    evt.rfc_read.p_data = p_data->p_data;
    if (PORT_ReadData(pcb->port_handle, (char*)p_data->p_data, p_data->len, &evt.rfc_read.len) ==
        PORT_SUCCESS)
        evt.rfc_read.status = BTA_JV_SUCCESS;
    cb->p_cback(BTA_JV_RFCOMM_READ_EVT, &evt);
}

void bta_jv_rfcomm_write(tBTA_JV_MSG* p_data) {
    tBTA_JV_RFC_CB* cb;
    tBTA_JV_PCB* pcb;
    if (!bta_jv_rfc_msg(p_data, &cb, &pcb)) return;
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    evt.rfc_write.status = BTA_JV_FAILURE;
    evt.rfc_write.handle = cb->handle;
    evt.rfc_write.req_id = p_data->req_id;
    evt.rfc_write.cong = pcb->cong;
    BD_ADDR peer;
    UINT16 lcid;
    memset(peer, 0, sizeof(peer));
    PORT_CheckConnection(pcb->port_handle, peer, &lcid);
    APPL_TRACE_DEBUG("call exit sniff mode in bta_jv_rfcomm_write %x:%x:%x:%x:%x:%x", peer[0], peer[1],
                     peer[2], peer[3], peer[4], peer[5]);
    bta_dm_pm_active(peer);
    if (!evt.rfc_write.cong && PORT_WriteData(pcb->port_handle, (char*)p_data->p_data, p_data->len,
                                              &evt.rfc_write.len) == PORT_SUCCESS)
        evt.rfc_write.status = BTA_JV_SUCCESS;
    cb->p_cback(BTA_JV_RFCOMM_WRITE_EVT, &evt);
}

/* ---- L2CAP sockets over GAP ---- */

BOOLEAN bta_jv_check_psm(UINT16 psm) {
    if ((psm & 0x0001) == 0 || (psm & 0x0100) != 0) return FALSE;
    if (psm > 0x1000 || (psm >= 27 && psm <= 0x0FFF)) return TRUE;
    switch (psm) {
        case 9:
        case 11:
        case 13:
        case 21:
            return TRUE;
        case 5:
        case 7:
            return !bta_sys_is_register(9) && !bta_sys_is_register(21);
        case 15:
            return !bta_sys_is_register(14);
        case 17:
        case 19:
            return !bta_sys_is_register(20) && !bta_sys_is_register(BTA_ID_HH);
        case 23:
        case 25:
            return !bta_sys_is_register(BTA_ID_AV) && !bta_sys_is_register(BTA_ID_AV2);
        default:
            return FALSE;
    }
}

tBTA_JV_STATUS bta_jv_free_l2c_cb(tBTA_JV_L2C_CB* p_cb) {
    tBTA_JV_STATUS st = BTA_JV_SUCCESS;
    if (p_cb->state != BTA_JV_ST_NONE) {
        if (GAP_ConnClose(p_cb->handle) != GAP_SUCCESS) st = BTA_JV_FAILURE;
    }
    p_cb->psm = 0;
    p_cb->state = BTA_JV_ST_NONE;
    bta_jv_free_sec_id(&p_cb->sec_id);
    p_cb->p_cback = NULL;
    return st;
}

static void bta_jv_l2cap_cback(UINT16 gap_handle, UINT16 event, BOOLEAN server) {
    if (gap_handle >= BTA_JV_MAX_L2C_CONN) return;
    tBTA_JV_L2C_CB* p_cb = &bta_jv_cb.l2c_sock[gap_handle];
    if (p_cb->p_cback == NULL) return;
    APPL_TRACE_DEBUG(
        server ? "bta_jv_l2cap_server_cback: %d evt:x%x" : "bta_jv_l2cap_client_cback: %d evt:x%x",
        gap_handle, event);
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    switch (event) {
        case GAP_EVT_CONN_OPENED: {
            p_cb->state = server ? BTA_JV_ST_SR_OPEN : BTA_JV_ST_CL_OPEN;
            const UINT8* a = GAP_ConnGetRemoteAddr(gap_handle);
            if (a) memcpy(evt.l2c_open.rem_bda, a, BD_ADDR_LEN);
            evt.l2c_open.tx_mtu = GAP_ConnGetRemMtuSize(gap_handle);
            evt.l2c_open.status = BTA_JV_SUCCESS;
            evt.l2c_open.handle = gap_handle;
            p_cb->p_cback(BTA_JV_L2CAP_OPEN_EVT, &evt);
            break;
        }
        case GAP_EVT_CONN_CLOSED: {
            tBTA_JV_L2CAP_CBACK* p_cback = p_cb->p_cback;
            evt.l2c_close.handle = gap_handle;
            evt.l2c_close.async = TRUE;
            if (server) {
                evt.l2c_close.status = bta_jv_free_l2c_cb(p_cb);
            } else {
                bta_jv_free_sec_id(&p_cb->sec_id);
                p_cb->state = BTA_JV_ST_NONE;
                p_cb->p_cback = NULL;
                evt.l2c_close.status = BTA_JV_SUCCESS;
            }
            p_cback(BTA_JV_L2CAP_CLOSE_EVT, &evt);
            break;
        }
        case GAP_EVT_CONN_DATA:
            evt.data_ind.handle = gap_handle;
            p_cb->p_cback(BTA_JV_L2CAP_DATA_IND_EVT, &evt);
            break;
        case GAP_EVT_CONN_CONGESTED:
        case GAP_EVT_CONN_UNCONGESTED:
            p_cb->cong = event == GAP_EVT_CONN_CONGESTED;
            evt.l2c_cong.status = BTA_JV_SUCCESS;
            evt.l2c_cong.handle = gap_handle;
            evt.l2c_cong.cong = p_cb->cong;
            p_cb->p_cback(BTA_JV_L2CAP_CONG_EVT, &evt);
            break;
        default:
            break;
    }
}

static void bta_jv_l2cap_server_cback(UINT16 gap_handle, UINT16 event) {
    bta_jv_l2cap_cback(gap_handle, event, TRUE);
}

static void bta_jv_l2cap_client_cback(UINT16 gap_handle, UINT16 event) {
    bta_jv_l2cap_cback(gap_handle, event, FALSE);
}

static void bta_jv_l2cap_open(tBTA_JV_MSG* p_data, BOOLEAN server) {
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    l2c_cfg_info cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.mtu_present = TRUE;
    cfg.mtu = p_data->u16b;
    UINT8 sec_id = bta_jv_alloc_sec_id();
    UINT16 handle = GAP_INVALID_HANDLE;
    if (sec_id != 0 && bta_jv_check_psm(p_data->u16)) {
        if (server)
            handle = GAP_ConnOpen("KORVU L2CAP", sec_id, TRUE, NULL, p_data->u16, &cfg, p_data->sec_mask, 1,
                                  bta_jv_l2cap_server_cback);
        else
            handle = GAP_ConnOpen("", sec_id, FALSE, p_data->bd_addr, p_data->u16, &cfg, p_data->sec_mask, 1,
                                  bta_jv_l2cap_client_cback);
    }
    tBTA_JV_EVT event = server ? BTA_JV_L2CAP_START_EVT : BTA_JV_L2CAP_CL_INIT_EVT;
    if (handle >= BTA_JV_MAX_L2C_CONN) {
        if (handle != GAP_INVALID_HANDLE) GAP_ConnClose(handle);
        bta_jv_free_sec_id(&sec_id);
        evt.l2c_start.status = BTA_JV_FAILURE;
        evt.l2c_start.handle = server ? 0 : GAP_INVALID_HANDLE;
        p_data->p_l2c_cback(event, &evt);
        return;
    }
    tBTA_JV_L2C_CB* p_cb = &bta_jv_cb.l2c_sock[handle];
    p_cb->p_cback = p_data->p_l2c_cback;
    p_cb->handle = handle;
    p_cb->sec_id = sec_id;
    p_cb->cong = FALSE;
    p_cb->state = server ? BTA_JV_ST_SR_LISTEN : BTA_JV_ST_CL_OPENING;
    p_cb->psm = server ? p_data->u16 : 0;
    evt.l2c_start.status = BTA_JV_SUCCESS;
    evt.l2c_start.handle = handle;
    evt.l2c_start.sec_id = sec_id;
    p_cb->p_cback(event, &evt);
}

void bta_jv_l2cap_connect(tBTA_JV_MSG* p_data) {
    bta_jv_l2cap_open(p_data, FALSE);
}

void bta_jv_l2cap_start_server(tBTA_JV_MSG* p_data) {
    bta_jv_l2cap_open(p_data, TRUE);
}

static void bta_jv_l2cap_close_cb(tBTA_JV_L2C_CB* p_cb) {
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    tBTA_JV_L2CAP_CBACK* p_cback = p_cb->p_cback;
    evt.l2c_close.handle = p_cb->handle;
    evt.l2c_close.status = bta_jv_free_l2c_cb(p_cb);
    evt.l2c_close.async = FALSE;
    if (p_cback) p_cback(BTA_JV_L2CAP_CLOSE_EVT, &evt);
}

void bta_jv_l2cap_close(tBTA_JV_MSG* p_data) {
    if (p_data->u32 >= BTA_JV_MAX_L2C_CONN || bta_jv_cb.l2c_sock[p_data->u32].p_cback == NULL) return;
    bta_jv_l2cap_close_cb(&bta_jv_cb.l2c_sock[p_data->u32]);
}

void bta_jv_l2cap_stop_server(tBTA_JV_MSG* p_data) {
    for (int i = 0; i < BTA_JV_MAX_L2C_CONN; i++) {
        tBTA_JV_L2C_CB* p_cb = &bta_jv_cb.l2c_sock[i];
        if (p_cb->p_cback && p_cb->psm == p_data->u16) {
            bta_jv_l2cap_close_cb(p_cb);
            return;
        }
    }
}

void bta_jv_l2cap_read(tBTA_JV_MSG* p_data) {
    if (p_data->u32 >= BTA_JV_MAX_L2C_CONN) return;
    tBTA_JV_L2C_CB* p_cb = &bta_jv_cb.l2c_sock[p_data->u32];
    if (p_cb->p_cback == NULL) return;
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    evt.l2c_read.status = BTA_JV_FAILURE;
    evt.l2c_read.handle = p_data->u32;
    evt.l2c_read.req_id = p_data->req_id;
    evt.l2c_read.p_data = p_data->p_data;
    if (GAP_ConnReadData((UINT16)p_data->u32, p_data->p_data, p_data->len, &evt.l2c_read.len) == GAP_SUCCESS)
        evt.l2c_read.status = BTA_JV_SUCCESS;
    p_cb->p_cback(BTA_JV_L2CAP_READ_EVT, &evt);
}

void bta_jv_l2cap_write(tBTA_JV_MSG* p_data) {
    if (p_data->u32 >= BTA_JV_MAX_L2C_CONN) return;
    tBTA_JV_L2C_CB* p_cb = &bta_jv_cb.l2c_sock[p_data->u32];
    if (p_cb->p_cback == NULL) return;
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    evt.l2c_write.status = BTA_JV_FAILURE;
    evt.l2c_write.handle = p_data->u32;
    evt.l2c_write.req_id = p_data->req_id;
    evt.l2c_write.cong = p_cb->cong;
    if (!p_cb->cong && GAP_ConnWriteData((UINT16)p_data->u32, p_data->p_data, p_data->len,
                                         &evt.l2c_write.len) == GAP_SUCCESS)
        evt.l2c_write.status = BTA_JV_SUCCESS;
    p_cb->p_cback(BTA_JV_L2CAP_WRITE_EVT, &evt);
}
