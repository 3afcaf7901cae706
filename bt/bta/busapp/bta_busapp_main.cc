/* The business-card exchange's state machine: registration, the EIR search, the race rule,
 * the hash exchange on its GAP channels and the borrowed object push roles. */
#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_busapp_api.h"
#include "bta_busapp_util.h"
#include "bta_dm_int.h"
#include "bta_opc_api.h"
#include "bta_opc_int.h"
#include "bta_ops_api.h"
#include "bta_ops_int.h"
#include "bta_sys.h"
#include "btm_api.h"
#include "btm_int.h"
#include "gap_api.h"
#include "gki.h"
#include "vmk_cfg.h"

/* internal events */
enum {
    BTA_BUSAPP_API_DEREG_EVT = BTA_SYS_EVT_START(BTA_ID_BUSAPP),
    BTA_BUSAPP_API_ACTIVE_CONN_EVT,
    BTA_BUSAPP_API_DISC_EVT,
    BTA_BUSAPP_API_SEND_EVT,
    BTA_BUSAPP_API_ENABLE_SRV_EVT,
    BTA_BUSAPP_API_DISABLE_SRV_EVT,
    BTA_BUSAPP_API_FIND_EVT,
    BTA_BUSAPP_API_CONNECT_EVT,
    BTA_BUSAPP_OP_ENABLED_EVT,
    BTA_BUSAPP_FOUND_DEV_EVT,
    BTA_BUSAPP_INQ_CMPL_EVT,
    BTA_BUSAPP_SM_TOUT_HASH_EX_CONN_EVT,
    BTA_BUSAPP_GAP_EVT,
    BTA_BUSAPP_SM_TOUT_CONNECT_OPS_EVT,
    BTA_BUSAPP_OP_CONNECTED_EVT,
    BTA_BUSAPP_SM_TOUT_DISC_OPS_EVT,
    BTA_BUSAPP_OP_CLOSED_EVT,
};

#define BUSAPP_ST_NONE 0
#define BUSAPP_ST_REGISTERED 1
#define BUSAPP_ST_ACTIVE_SEARCH 2
#define BUSAPP_ST_LISTEN 3
#define BUSAPP_ST_SEARCH 4
#define BUSAPP_ST_HASH 5
#define BUSAPP_ST_W4_OPP 6
#define BUSAPP_ST_CONNECTED 7

#define BUSAPP_F_OPC_SAVED 0x01
#define BUSAPP_F_OPS_SAVED 0x02
#define BUSAPP_F_HASH_SENT 0x04
#define BUSAPP_F_HASH_MATCHED 0x08
#define BUSAPP_F_EIR_ITEM 0x10
#define BUSAPP_F_DEREG 0x20
#define BUSAPP_F_INQ 0x40

#define BUSAPP_OP_UNUSED 0
#define BUSAPP_OP_ENABLED 1
#define BUSAPP_OP_CONNECTING 2
#define BUSAPP_OP_CONNECTED 3
#define BUSAPP_OP_CLOSING 4

#define BUSAPP_OPS_FORMATS (BTA_OP_ANY_MASK | BTA_OP_VCARD21_MASK | BTA_OP_VCARD30_MASK)
#define BUSAPP_PSM 0x5AE1
#define BUSAPP_SEC_ID 51
#define BUSAPP_HASH_EX_CONN_MS 2000
#define BUSAPP_CONNECT_OPS_MS 120000
#define BUSAPP_DISC_OPS_MS 5000
#define BUSAPP_EIR_LEN 240 /* the area an extended inquiry result carries */

typedef struct {
    BT_HDR hdr;
    UINT8 app_id;
    UINT16 duration;
    UINT8 format;
    BD_ADDR bd_addr;
    INT8 rssi;
    UINT16 gap_handle;
    UINT16 gap_event;
    char name[256];
} tBTA_BUSAPP_MSG;

typedef struct {
    tBTA_OPC_CBACK* p_cback;
    UINT8 sec_mask, single_op, srm, app_id;
} tBUSAPP_OPC_CFG;

typedef struct {
    tBTA_OPS_CBACK* p_cback;
    char servname[35];
    UINT8 formats, sec_mask, srm, app_id;
} tBUSAPP_OPS_CFG;

typedef struct {
    tBTA_BUSAPP_CBACK* p_cback;
    UINT8 state;
    UINT8 app_id;
    UINT8 sec_mask;
    char name[BTA_BUSAPP_NAME_LEN];
    UINT8 app_data[BTA_BUSAPP_DATA_MAX];
    UINT16 app_data_len;
    UINT32 hash;
    UINT16 duration;
    UINT8 flags;
    tBUSAPP_OPC_CFG opc_cfg;
    tBUSAPP_OPS_CFG ops_cfg;
    UINT8 opc_state;
    UINT8 ops_state;
    UINT16 acceptor;
    UINT16 initiator;
    char peer_name[BTA_BUSAPP_PEER_NAME_LEN];
    BD_ADDR peer_addr;
    BOOLEAN has_peer;
    char* p_folder;
    TIMER_LIST_ENT timer;
} tBTA_BUSAPP_CB;

static tBTA_BUSAPP_CB bta_busapp_cb;

static BOOLEAN bta_busapp_hdl_event(BT_HDR* p_msg);
static void bta_busapp_disable(void);
static const tBTA_SYS_ID_REG bta_busapp_reg = {bta_busapp_hdl_event, bta_busapp_disable};

static void bta_busapp_opc_cback(UINT8 event, tBTA_OPC* p_data);
static void bta_busapp_ops_cback(UINT8 event, tBTA_OPS* p_data);
static void bta_busapp_timer_cback(TIMER_LIST_ENT* p_tle, UINT32 unused);

UINT8 bta_busapp_state(void) {
    return bta_busapp_cb.state;
}

/* ---- API ---- */

static tBTA_BUSAPP_MSG* bta_busapp_msg(UINT16 event, UINT8 app_id) {
    tBTA_BUSAPP_MSG* p = (tBTA_BUSAPP_MSG*)GKI_getbuf(sizeof(tBTA_BUSAPP_MSG));
    if (p == NULL) return NULL;
    memset(p, 0, sizeof *p);
    p->hdr.event = event;
    p->app_id = app_id;
    p->gap_handle = GAP_INVALID_HANDLE;
    return p;
}

static UINT8 bta_busapp_post(const char* fn, UINT16 event, UINT8 app_id, tBTA_BUSAPP_MSG** pp) {
    if (bta_busapp_cb.state == BUSAPP_ST_NONE || app_id != bta_busapp_cb.app_id) {
        APPL_TRACE_ERROR("%s(): app_id(%d) is not registered", fn, app_id);
        return BTA_BUSAPP_NOT_REGISTERED;
    }
    tBTA_BUSAPP_MSG* p = bta_busapp_msg(event, app_id);
    if (p == NULL) {
        APPL_TRACE_ERROR("%s(): out of resource", fn);
        return BTA_BUSAPP_NO_RESOURCE;
    }
    if (pp)
        *pp = p;
    else
        bta_sys_sendmsg(p);
    return BTA_BUSAPP_OK;
}

UINT8 BTA_BusAppRegister(UINT8 app_id, tBTA_BUSAPP_CBACK* p_cback, const char* p_name, const char* p_folder,
                         UINT8 sec_mask) {
    APPL_TRACE_API("BTA_BusAppRegister(): app_id:%d, sec_mask:0x%02X, name:%s", app_id, sec_mask,
                   p_name ? p_name : "");
    APPL_TRACE_API("                      path:%s", p_folder ? p_folder : "");
    if (bta_busapp_cb.state != BUSAPP_ST_NONE) {
        APPL_TRACE_ERROR("BTA_BusAppRegister(): No availble resource");
        return BTA_BUSAPP_NOT_REGISTERED;
    }
    if (p_cback == NULL) {
        APPL_TRACE_ERROR("BTA_BusAppRegister(): callback must be provided");
        return BTA_BUSAPP_NOT_REGISTERED;
    }
    const char* folder = p_folder ? p_folder : "";
    char* copy = (char*)GKI_getbuf((UINT16)(strlen(folder) + 1));
    if (copy == NULL) {
        APPL_TRACE_ERROR("BTA_BusAppRegister(): out of resource");
        return BTA_BUSAPP_NO_RESOURCE;
    }
    memcpy(copy, folder, strlen(folder) + 1);
    GKI_sched_lock();
    bta_sys_register(BTA_ID_BUSAPP, &bta_busapp_reg);
    GKI_sched_unlock();
    memset(&bta_busapp_cb, 0, sizeof bta_busapp_cb);
    bta_busapp_cb.state = BUSAPP_ST_REGISTERED;
    bta_busapp_cb.acceptor = GAP_INVALID_HANDLE;
    bta_busapp_cb.initiator = GAP_INVALID_HANDLE;
    bta_busapp_cb.p_cback = p_cback;
    bta_busapp_cb.app_id = app_id;
    bta_busapp_cb.sec_mask = sec_mask;
    bta_busapp_cb.p_folder = copy;
    bta_busapp_cb.timer.p_cback = bta_busapp_timer_cback;
    if (p_name) snprintf(bta_busapp_cb.name, sizeof bta_busapp_cb.name, "%s", p_name);
    bta_busapp_cb.hash = bta_busapp_calculate_hash(p_name ? bta_busapp_cb.name : NULL, BTA_BUSAPP_HASH_INIT);
    return BTA_BUSAPP_OK;
}

UINT8 BTA_BusAppSetAppInfo(UINT8 app_id, const UINT8* p_data, UINT16 len) {
    if (bta_busapp_cb.state == BUSAPP_ST_NONE || app_id != bta_busapp_cb.app_id) {
        APPL_TRACE_ERROR("BTA_BusAppSetAppInfo(): app_id(%d) is not registered", app_id);
        return BTA_BUSAPP_NOT_REGISTERED;
    }
    if (len > BTA_BUSAPP_DATA_MAX) {
        APPL_TRACE_ERROR("BTA_BusAppSetAppInfo(): too many app data");
        return BTA_BUSAPP_NO_RESOURCE;
    }
    if (len) memcpy(bta_busapp_cb.app_data, p_data, len);
    bta_busapp_cb.app_data_len = len;
    return BTA_BUSAPP_OK;
}

UINT8 BTA_BusAppActiveConnect(UINT8 app_id, UINT16 seconds) {
    APPL_TRACE_API("BTA_BusAppActiveConnect(): app_id:%d, duration:%d sec", app_id, seconds);
    tBTA_BUSAPP_MSG* p;
    UINT8 r = bta_busapp_post("BTA_BusAppActiveConnect", BTA_BUSAPP_API_ACTIVE_CONN_EVT, app_id, &p);
    if (r != BTA_BUSAPP_OK) return r;
    p->duration = seconds;
    bta_sys_sendmsg(p);
    return r;
}

UINT8 BTA_BusAppFindDevices(UINT8 app_id, UINT16 seconds) {
    APPL_TRACE_API("BTA_BusAppFindDevices(): app_id:%d, duration:%d sec", app_id, seconds);
    tBTA_BUSAPP_MSG* p;
    UINT8 r = bta_busapp_post("BTA_BusAppFindDevices", BTA_BUSAPP_API_FIND_EVT, app_id, &p);
    if (r != BTA_BUSAPP_OK) return r;
    p->duration = seconds;
    bta_sys_sendmsg(p);
    return r;
}

UINT8 BTA_BusAppConnect(UINT8 app_id, const BD_ADDR bd_addr) {
    APPL_TRACE_API("BTA_BusAppConnect(): app_id:%d, BDA:0x%08X%04X", app_id,
                   (bd_addr[0] << 24) + (bd_addr[1] << 16) + (bd_addr[2] << 8) + bd_addr[3],
                   (bd_addr[4] << 8) + bd_addr[5]);
    tBTA_BUSAPP_MSG* p;
    UINT8 r = bta_busapp_post("BTA_BusAppConnect", BTA_BUSAPP_API_CONNECT_EVT, app_id, &p);
    if (r != BTA_BUSAPP_OK) return r;
    memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
    bta_sys_sendmsg(p);
    return r;
}

UINT8 BTA_BusAppSendObject(UINT8 app_id, UINT8 format, const char* p_name) {
    APPL_TRACE_API("BTA_BusAppSendObject(): app_id:%d format:0x%02X, name:%s", app_id, format,
                   p_name ? p_name : "");
    tBTA_BUSAPP_MSG* p;
    UINT8 r = bta_busapp_post("BTA_BusAppSendObject", BTA_BUSAPP_API_SEND_EVT, app_id, &p);
    if (r != BTA_BUSAPP_OK) return r;
    p->format = format;
    if (p_name) snprintf(p->name, sizeof p->name, "%s", p_name);
    bta_sys_sendmsg(p);
    return r;
}

UINT8 BTA_BusAppEnableServer(UINT8 app_id) {
    APPL_TRACE_API("BTA_BusAppEnableServer(): app_id:%d", app_id);
    return bta_busapp_post("BTA_BusAppEnableServer", BTA_BUSAPP_API_ENABLE_SRV_EVT, app_id, NULL);
}

UINT8 BTA_BusAppDisableServer(UINT8 app_id) {
    APPL_TRACE_API("BTA_BusAppDisableServer(): app_id:%d", app_id);
    return bta_busapp_post("BTA_BusAppDisableServer", BTA_BUSAPP_API_DISABLE_SRV_EVT, app_id, NULL);
}

UINT8 BTA_BusAppDisconnect(UINT8 app_id) {
    APPL_TRACE_API("BTA_BusAppDisconnect(): app_id:%d", app_id);
    return bta_busapp_post("BTA_BusAppDisconnect", BTA_BUSAPP_API_DISC_EVT, app_id, NULL);
}

UINT8 BTA_BusAppDeregister(UINT8 app_id) {
    APPL_TRACE_API("BTA_BusAppDeregister(): app_id:%d", app_id);
    return bta_busapp_post("BTA_BusAppDeregister", BTA_BUSAPP_API_DEREG_EVT, app_id, NULL);
}

/* ---- helpers ---- */

static void bta_busapp_report(UINT8 event, tBTA_BUSAPP* p) {
    if (bta_busapp_cb.p_cback) bta_busapp_cb.p_cback(event, p);
}

static void bta_busapp_report_peer(UINT8 event) {
    tBTA_BUSAPP d;
    memset(&d, 0, sizeof d);
    memcpy(d.peer.name, bta_busapp_cb.peer_name, sizeof d.peer.name);
    memcpy(d.peer.bd_addr, bta_busapp_cb.peer_addr, BD_ADDR_LEN);
    bta_busapp_report(event, &d);
}

static void bta_busapp_report_error(UINT8 code) {
    tBTA_BUSAPP d;
    memset(&d, 0, sizeof d);
    d.error = code;
    bta_busapp_report(BTA_BUSAPP_ERROR_EVT, &d);
}

static void bta_busapp_start_timer(UINT16 event, INT32 ms) {
    bta_sys_stop_timer(&bta_busapp_cb.timer);
    bta_busapp_cb.timer.param = event;
    bta_sys_start_timer(&bta_busapp_cb.timer, event, ms);
}

static void bta_busapp_cancel_timer(UINT16 event, const char* what) {
    if (bta_busapp_cb.timer.active && bta_busapp_cb.timer.param == event) {
        APPL_TRACE_DEBUG("Cancel timer for %s", what);
        bta_sys_stop_timer(&bta_busapp_cb.timer);
    }
}

static void bta_busapp_timer_cback(TIMER_LIST_ENT* p_tle, UINT32 unused) {
    (void)unused;
    tBTA_BUSAPP_MSG* p = bta_busapp_msg((UINT16)p_tle->param, bta_busapp_cb.app_id);
    if (p) bta_sys_sendmsg(p);
}

static void bta_busapp_set_peer(const BD_ADDR bd, const char* p_name) {
    memcpy(bta_busapp_cb.peer_addr, bd, BD_ADDR_LEN);
    /* a longer name is cut to the room kept for it */
    const size_t n = p_name ? strnlen(p_name, sizeof bta_busapp_cb.peer_name - 1) : 0;
    if (n) memcpy(bta_busapp_cb.peer_name, p_name, n);
    bta_busapp_cb.peer_name[n] = 0;
    bta_busapp_cb.has_peer = TRUE;
    /* the lowered pairing requirement is for this phone only */
    bta_dm_set_just_works_peer(bd);
}

static void bta_busapp_gap_conn_cback(UINT16 handle, UINT16 event) {
    if (handle == GAP_INVALID_HANDLE ||
        (handle != bta_busapp_cb.acceptor && handle != bta_busapp_cb.initiator)) {
        APPL_TRACE_WARNING("bta_busapp_gap_conn_cback(): GAP handle not recognized (or unused) [0x%04x]",
                           handle);
        return;
    }
    tBTA_BUSAPP_MSG* p = bta_busapp_msg(BTA_BUSAPP_GAP_EVT, bta_busapp_cb.app_id);
    if (p == NULL) return;
    p->gap_handle = handle;
    p->gap_event = event;
    bta_sys_sendmsg(p);
}

static UINT16 bta_busapp_gap_open(BOOLEAN server, const BD_ADDR bd) {
    UINT16 h = GAP_ConnOpen("BUS", BUSAPP_SEC_ID, server, server ? NULL : bd, BUSAPP_PSM, NULL, 0,
                            L2CAP_FCR_CHAN_OPT_BASIC, bta_busapp_gap_conn_cback);
    if (h == GAP_INVALID_HANDLE) APPL_TRACE_ERROR("GAP_ConnOpen failed");
    return h;
}

static void bta_busapp_gap_close(UINT16* p_handle) {
    if (*p_handle != GAP_INVALID_HANDLE) GAP_ConnClose(*p_handle);
    *p_handle = GAP_INVALID_HANDLE;
}

static BOOLEAN bta_busapp_open_initiator(void) {
    bta_busapp_cb.initiator = bta_busapp_gap_open(FALSE, bta_busapp_cb.peer_addr);
    return bta_busapp_cb.initiator != GAP_INVALID_HANDLE;
}

static UINT8 bta_busapp_eir_item[4];

static void bta_busapp_add_item(void) {
    UINT32 h = bta_busapp_cb.hash;
    bta_busapp_eir_item[0] = (UINT8)h;
    bta_busapp_eir_item[1] = (UINT8)(h >> 8);
    bta_busapp_eir_item[2] = (UINT8)(h >> 16);
    bta_busapp_eir_item[3] = (UINT8)(h >> 24);
    bta_dm_eir_add_qntr_spec(0, 4, bta_busapp_eir_item);
    bta_busapp_cb.flags |= BUSAPP_F_EIR_ITEM;
}

static void bta_busapp_withdraw_item(void) {
    if (!(bta_busapp_cb.flags & BUSAPP_F_EIR_ITEM)) return;
    bta_dm_eir_remove_qntr_spec(0, 4, bta_busapp_eir_item);
    bta_busapp_cb.flags &= (UINT8)~BUSAPP_F_EIR_ITEM;
}

/* ---- the EIR search ---- */

static void bta_busapp_search_cback(tBTM_INQ_RESULTS* p_res, UINT8* p_eir) {
    if (p_res == NULL || p_eir == NULL) return;
    char name[BTA_BUSAPP_PEER_NAME_LEN];
    if (!bta_busapp_search_qntr_aware(p_eir, BUSAPP_EIR_LEN, VMK_MAKER_COMPANY_ID, bta_busapp_cb.hash, name))
        return;
    APPL_TRACE_DEBUG("Found BUSAPP");
    APPL_TRACE_DEBUG("Found a device [%s]", name);
    tBTA_BUSAPP_MSG* p = bta_busapp_msg(BTA_BUSAPP_FOUND_DEV_EVT, bta_busapp_cb.app_id);
    if (p == NULL) return;
    memcpy(p->bd_addr, p_res->remote_bd_addr, BD_ADDR_LEN);
    p->rssi = p_res->rssi;
    memcpy(p->name, name, sizeof name);
    bta_sys_sendmsg(p);
}

static void bta_busapp_inq_cmpl_cback(void* p) {
    (void)p;
    tBTA_BUSAPP_MSG* m = bta_busapp_msg(BTA_BUSAPP_INQ_CMPL_EVT, bta_busapp_cb.app_id);
    if (m) bta_sys_sendmsg(m);
}

static void bta_busapp_start_inquiry(void) {
    tBTM_INQ_PARMS parms;
    memset(&parms, 0, sizeof parms);
    parms.mode = 0;
    parms.duration = bta_busapp_inq_duration(bta_busapp_cb.duration);
    parms.max_resps = 0;
    parms.report_dup = TRUE;
    UINT8 st = BTM_StartInquiry(&parms, bta_busapp_search_cback, bta_busapp_inq_cmpl_cback);
    bta_busapp_cb.flags |= BUSAPP_F_INQ;
    if (st != BTM_CMD_STARTED) {
        APPL_TRACE_WARNING("bta_busapp: inquiry not started (%d)", st);
        bta_busapp_inq_cmpl_cback(NULL);
    }
    bta_busapp_report(BTA_BUSAPP_SEARCH_START_EVT, NULL);
}

static void bta_busapp_stop_inquiry(BOOLEAN report) {
    if (!(bta_busapp_cb.flags & BUSAPP_F_INQ)) return;
    bta_busapp_cb.flags &= (UINT8)~BUSAPP_F_INQ;
    if (BTM_IsInquiryActive()) BTM_CancelInquiry();
    if (report) bta_busapp_report(BTA_BUSAPP_SEARCH_COMP_EVT, NULL);
}

/* ---- the borrowed object push roles ---- */

static BOOLEAN bta_busapp_enable_opc(void) {
    tBTA_OPC_CB* c = &bta_opc_cb;
    if (c->state == OPC_IDLE && c->p_cback != bta_busapp_opc_cback) {
        bta_busapp_cb.opc_cfg.p_cback = c->p_cback;
        bta_busapp_cb.opc_cfg.sec_mask = c->sec_mask;
        bta_busapp_cb.opc_cfg.single_op = c->single_op;
        bta_busapp_cb.opc_cfg.srm = c->srm;
        bta_busapp_cb.opc_cfg.app_id = c->app_id;
        bta_busapp_cb.flags |= BUSAPP_F_OPC_SAVED;
        BTA_OpcDisable();
    } else if (c->state != OPC_DISABLED) {
        /* a client busy for its normal user cannot be taken over */
        APPL_TRACE_ERROR("Enable OPC failed");
        return FALSE;
    }
    bta_busapp_cb.opc_state = BUSAPP_OP_UNUSED;
    BTA_OpcEnable(bta_busapp_cb.sec_mask, bta_busapp_opc_cback, FALSE, bta_busapp_cb.opc_cfg.srm,
                  bta_busapp_cb.app_id);
    return TRUE;
}

static BOOLEAN bta_busapp_enable_ops(void) {
    tBTA_OPS_CB* c = &bta_ops_cb;
    if (c->state == BTA_OPS_LISTEN_ST && c->p_cback != bta_busapp_ops_cback) {
        bta_busapp_cb.ops_cfg.p_cback = c->p_cback;
        memcpy(bta_busapp_cb.ops_cfg.servname, c->servname, sizeof bta_busapp_cb.ops_cfg.servname);
        bta_busapp_cb.ops_cfg.formats = c->formats;
        bta_busapp_cb.ops_cfg.sec_mask = c->sec_mask;
        bta_busapp_cb.ops_cfg.srm = c->srm;
        bta_busapp_cb.ops_cfg.app_id = c->app_id;
        bta_busapp_cb.flags |= BUSAPP_F_OPS_SAVED;
        BTA_OpsDisable();
    } else if (c->state != BTA_OPS_IDLE_ST) {
        APPL_TRACE_ERROR("Enable OPS failed");
        return FALSE;
    }
    bta_busapp_cb.ops_state = BUSAPP_OP_UNUSED;
    /* business cards as well as any other object: "any" alone would refuse the cards */
    BTA_OpsEnable(bta_busapp_cb.sec_mask, BUSAPP_OPS_FORMATS, bta_busapp_cb.name, bta_busapp_ops_cback,
                  bta_busapp_cb.ops_cfg.srm, bta_busapp_cb.app_id);
    return TRUE;
}

static void bta_busapp_restore(void) {
    APPL_TRACE_DEBUG("bta_busapp_restore()");
    if (bta_opc_cb.p_cback == bta_busapp_opc_cback) {
        if (bta_opc_cb.state != OPC_IDLE)
            APPL_TRACE_WARNING("bta_busapp_restore_opc() OPC is not idle state");
        BTA_OpcDisable();
        if (bta_busapp_cb.flags & BUSAPP_F_OPC_SAVED) {
            tBUSAPP_OPC_CFG* s = &bta_busapp_cb.opc_cfg;
            BTA_OpcEnable(s->sec_mask, s->p_cback, s->single_op, s->srm, s->app_id);
        }
    }
    if (bta_ops_cb.p_cback == bta_busapp_ops_cback) {
        if (bta_ops_cb.state != BTA_OPS_LISTEN_ST)
            APPL_TRACE_WARNING("bta_busapp_restore_ops() OPS is not listen state");
        BTA_OpsDisable();
        if (bta_busapp_cb.flags & BUSAPP_F_OPS_SAVED) {
            tBUSAPP_OPS_CFG* s = &bta_busapp_cb.ops_cfg;
            BTA_OpsEnable(s->sec_mask, s->formats, s->servname, s->p_cback, s->srm, s->app_id);
        }
    }
    bta_busapp_cb.flags &= (UINT8) ~(BUSAPP_F_OPC_SAVED | BUSAPP_F_OPS_SAVED);
    bta_busapp_cb.opc_state = BUSAPP_OP_UNUSED;
    bta_busapp_cb.ops_state = BUSAPP_OP_UNUSED;
    bta_busapp_withdraw_item();
    bta_busapp_gap_close(&bta_busapp_cb.acceptor);
    bta_busapp_gap_close(&bta_busapp_cb.initiator);
    bta_sys_stop_timer(&bta_busapp_cb.timer);
    bta_dm_reset_just_works();
    bta_busapp_cb.has_peer = FALSE;
}

static void bta_busapp_close(void) {
    bta_busapp_restore();
    if (bta_busapp_cb.p_folder) GKI_freebuf(bta_busapp_cb.p_folder);
    bta_busapp_cb.p_folder = NULL;
    bta_busapp_cb.state = BUSAPP_ST_NONE;
    bta_sys_deregister(BTA_ID_BUSAPP);
}

static void bta_busapp_fail(const char* what, UINT8 code) {
    if (what) APPL_TRACE_ERROR("%s", what);
    bta_busapp_report_error(code);
    bta_busapp_restore();
    bta_busapp_cb.state = BUSAPP_ST_REGISTERED;
}

static void bta_busapp_post_simple(UINT16 event) {
    tBTA_BUSAPP_MSG* p = bta_busapp_msg(event, bta_busapp_cb.app_id);
    if (p) bta_sys_sendmsg(p);
}

/* a borrowed role's enable, open or close: its state, then the machine hears of it */
static void bta_busapp_role(UINT8* p_state, UINT8 state, UINT16 event, const char* p_log) {
    if (p_log) APPL_TRACE_DEBUG("%s", p_log);
    *p_state = state;
    bta_busapp_post_simple(event);
}

static void bta_busapp_report_progress(UINT8 event, UINT32 obj_size, UINT16 bytes, UINT8 operation) {
    tBTA_BUSAPP d;
    memset(&d, 0, sizeof d);
    d.prog.obj_size = obj_size;
    d.prog.bytes = bytes;
    d.prog.operation = operation;
    bta_busapp_report(event, &d);
}

static void bta_busapp_report_ctrl(UINT8 event, UINT8 ctrl) {
    tBTA_BUSAPP d;
    memset(&d, 0, sizeof d);
    d.ctrl = ctrl;
    bta_busapp_report(event, &d);
}

static void bta_busapp_opc_cback(UINT8 event, tBTA_OPC* p_data) {
    tBTA_BUSAPP d;
    memset(&d, 0, sizeof d);
    switch (event) {
        case BTA_OPC_ENABLE_EVT:
            bta_busapp_role(&bta_busapp_cb.opc_state, BUSAPP_OP_ENABLED, BTA_BUSAPP_OP_ENABLED_EVT,
                            "BTA BUSAPP OP Client enabled");
            break;
        case BTA_OPC_OPEN_EVT:
            bta_busapp_role(&bta_busapp_cb.opc_state, BUSAPP_OP_CONNECTED, BTA_BUSAPP_OP_CONNECTED_EVT, NULL);
            break;
        case BTA_OPC_CLOSE_EVT:
            bta_busapp_role(&bta_busapp_cb.opc_state, BUSAPP_OP_ENABLED, BTA_BUSAPP_OP_CLOSED_EVT,
                            "BTA BUSAPP OP Client closed");
            break;
        case BTA_OPC_PROGRESS_EVT:
            bta_busapp_report_progress(BTA_BUSAPP_CL_PROGRESS_EVT, p_data->prog.obj_size, p_data->prog.bytes,
                                       p_data->prog.operation);
            break;
        case BTA_OPC_CONTROLLER_EVT:
            bta_busapp_report_ctrl(BTA_BUSAPP_CL_MOVE_CH_EVT, p_data->status);
            break;
        case BTA_OPC_OBJECT_PSHD_EVT:
        case BTA_OPC_OBJECT_EVT: {
            const char* n = p_data->object.p_name ? p_data->object.p_name : "";
            snprintf(d.object.name, sizeof d.object.name, "%s", n);
            d.object.status = p_data->object.status;
            if (d.object.status == BTA_OPC_OK)
                APPL_TRACE_DEBUG("BTA BUSAPP Client: Object Sent [name %s]", n);
            else if (d.object.status == BTA_OPC_NO_PERMISSION)
                APPL_TRACE_DEBUG("BTA BUSAPP Client: Object Not Sent [No Permission]");
            else
                APPL_TRACE_DEBUG("BTA BUSAPP Client: Object Not Sent [Failed]");
            bta_busapp_report(BTA_BUSAPP_CL_OBJECT_EVT, &d);
            break;
        }
        default:
            APPL_TRACE_ERROR("bta_busapp_opc_cback(): Unknown event = %d", event);
            break;
    }
}

static void bta_busapp_ops_cback(UINT8 event, tBTA_OPS* p_data) {
    tBTA_BUSAPP d;
    memset(&d, 0, sizeof d);
    switch (event) {
        case BTA_OPS_ENABLE_EVT:
            bta_busapp_role(&bta_busapp_cb.ops_state, BUSAPP_OP_ENABLED, BTA_BUSAPP_OP_ENABLED_EVT,
                            "BTA BUSAPP OP Server enabled");
            break;
        case BTA_OPS_OPEN_EVT:
            bta_busapp_role(&bta_busapp_cb.ops_state, BUSAPP_OP_CONNECTED, BTA_BUSAPP_OP_CONNECTED_EVT, NULL);
            break;
        case BTA_OPS_CLOSE_EVT:
            bta_busapp_role(&bta_busapp_cb.ops_state, BUSAPP_OP_ENABLED, BTA_BUSAPP_OP_CLOSED_EVT,
                            "BTA BUSAPP Server Connection Closed.");
            break;
        case BTA_OPS_PROGRESS_EVT:
            bta_busapp_report_progress(BTA_BUSAPP_SR_PROGRESS_EVT, p_data->prog.obj_size, p_data->prog.bytes,
                                       p_data->prog.operation);
            break;
        case BTA_OPS_CONTROLLER_EVT:
            bta_busapp_report_ctrl(BTA_BUSAPP_SR_MOVE_CH_EVT, p_data->ctrl);
            break;
        case BTA_OPS_OBJECT_EVT: {
            /* the server gives the stored path; the application hears the object's name */
            const char* n = p_data->object.p_name ? p_data->object.p_name : "";
            const char* slash = strrchr(n, '/');
            snprintf(d.object.name, sizeof d.object.name, "%s", slash ? slash + 1 : n);
            APPL_TRACE_DEBUG("BTA BUSAPP Server received: Name [%s]", d.object.name);
            bta_busapp_report(BTA_BUSAPP_SR_OBJECT_EVT, &d);
            break;
        }
        case BTA_OPS_ACCESS_EVT: {
            APPL_TRACE_DEBUG("BTUI BUSAPP OP Server BTA_OPS_ACCESS_EVT");
            char path[BTA_OPS_MAX_PATH + 1];
            const tBTA_OPS_ACCESS* a = &p_data->access;
            UINT8 access = bta_busapp_access(
                a->oper, a->p_name, a->bd_addr, bta_busapp_cb.peer_addr, bta_busapp_cb.has_peer,
                bta_busapp_cb.p_folder ? bta_busapp_cb.p_folder : "", path, sizeof path);
            if (access != BTA_OP_ACCESS_ALLOW)
                APPL_TRACE_WARNING("bta_busapp: access refused (%d) to %02X:%02X:%02X:%02X:%02X:%02X", access,
                                   a->bd_addr[0], a->bd_addr[1], a->bd_addr[2], a->bd_addr[3], a->bd_addr[4],
                                   a->bd_addr[5]);
            BTA_OpsAccessRsp(a->oper, access, access == BTA_OP_ACCESS_ALLOW ? path : "");
            break;
        }
        default:
            APPL_TRACE_ERROR("bta_busapp_ops_cback(): Unknown event = %d", event);
            break;
    }
}

/* ---- the hash exchange ---- */

static BOOLEAN bta_busapp_send_hash(UINT16 handle, UINT8 code) {
    UINT8 m[BTA_BUSAPP_MSG_MAX];
    UINT16 n = bta_busapp_build_hash_msg(code, bta_busapp_cb.hash, bta_busapp_cb.app_data,
                                         bta_busapp_cb.app_data_len, m);
    UINT16 written = 0;
    if (n == 0 || GAP_ConnWriteData(handle, m, n, &written) != GAP_SUCCESS || written != n) {
        APPL_TRACE_ERROR("GAP_ConnWriteData failed");
        return FALSE;
    }
    return TRUE;
}

static void bta_busapp_read_peer(UINT16 handle) {
    UINT8* a = GAP_ConnGetRemoteAddr(handle);
    if (a == NULL) {
        APPL_TRACE_ERROR("GAP_ConnGetRemoteAddr failed");
        memset(bta_busapp_cb.peer_addr, 0, BD_ADDR_LEN);
        bta_busapp_cb.peer_name[0] = '\0';
        return;
    }
    BD_ADDR bd;
    memcpy(bd, a, BD_ADDR_LEN);
    const UINT8* n = BTM_SecReadDevName(bd);
    if (bta_busapp_cb.has_peer && memcmp(bd, bta_busapp_cb.peer_addr, BD_ADDR_LEN) == 0 &&
        (n == NULL || !n[0]))
        n = (const UINT8*)bta_busapp_cb.peer_name; /* keep the name the EIR gave */
    char name[BTA_BUSAPP_PEER_NAME_LEN];
    snprintf(name, sizeof name, "%s", n ? (const char*)n : "");
    bta_busapp_set_peer(bd, name);
}

static void bta_busapp_continue(void) {
    if (bta_busapp_cb.opc_state == BUSAPP_OP_ENABLED) {
        bta_busapp_cb.opc_state = BUSAPP_OP_CONNECTING;
        bta_opc_internal_connect(bta_busapp_cb.peer_addr);
    }
    bta_busapp_cb.state = BUSAPP_ST_W4_OPP;
    bta_busapp_start_timer(BTA_BUSAPP_SM_TOUT_CONNECT_OPS_EVT, BUSAPP_CONNECT_OPS_MS);
}

static void bta_busapp_hash_data(UINT16 handle) {
    UINT8 buf[BTA_BUSAPP_MSG_MAX + 16];
    UINT16 len = 0;
    if (GAP_ConnReadData(handle, buf, sizeof buf, &len) != GAP_SUCCESS) return;
    BOOLEAN acceptor = handle == bta_busapp_cb.acceptor;
    tBTA_BUSAPP_HASH_MSG m;
    UINT8 r = bta_busapp_process_hash_msg(buf, len, acceptor ? BTA_BUSAPP_HASH_REQ : BTA_BUSAPP_HASH_RSP,
                                          bta_busapp_cb.hash, &m);
    if (r == BTA_BUSAPP_MSG_IGNORED) return;
    APPL_TRACE_DEBUG("BUSAPP received hash:0x%08X", m.hash);
    if (r == BTA_BUSAPP_MSG_NO_MATCH) {
        /* a phone of another application: its channel is closed at once rather than left
         * open for ever; the attempt ends as with a lost channel */
        APPL_TRACE_WARNING("BUSAPP hash does not match, closing the channel");
        bta_busapp_gap_close(acceptor ? &bta_busapp_cb.acceptor : &bta_busapp_cb.initiator);
        bta_busapp_fail(NULL, BTA_BUSAPP_ERR_CONN_LOST);
        return;
    }
    if (m.has_data) {
        APPL_TRACE_DEBUG("BUSAPP received data");
        tBTA_BUSAPP d;
        memset(&d, 0, sizeof d);
        d.app_data.len = m.data_len;
        memcpy(d.app_data.data, m.data, m.data_len);
        bta_busapp_report(BTA_BUSAPP_APP_DATA_EVT, &d);
    }
    bta_busapp_cb.flags |= BUSAPP_F_HASH_MATCHED;
    if (acceptor) {
        APPL_TRACE_DEBUG("BUSAPP acceptor sends back hash:0x%08X", bta_busapp_cb.hash);
        if (!bta_busapp_send_hash(handle, BTA_BUSAPP_HASH_RSP)) {
            bta_busapp_fail(NULL, BTA_BUSAPP_ERR_INTERNAL);
            return;
        }
        bta_busapp_cb.flags |= BUSAPP_F_HASH_SENT;
    } else {
        bta_busapp_gap_close(&bta_busapp_cb.initiator);
    }
    if ((bta_busapp_cb.flags & (BUSAPP_F_HASH_SENT | BUSAPP_F_HASH_MATCHED)) ==
        (BUSAPP_F_HASH_SENT | BUSAPP_F_HASH_MATCHED))
        bta_busapp_continue();
    else
        bta_busapp_fail(NULL, BTA_BUSAPP_ERR_CONN_LOST);
}

/* ---- the state machine ---- */

static void bta_busapp_report_found(const tBTA_BUSAPP_MSG* m) {
    tBTA_BUSAPP d;
    memset(&d, 0, sizeof d);
    memcpy(d.peer.name, m->name, sizeof d.peer.name);
    memcpy(d.peer.bd_addr, m->bd_addr, BD_ADDR_LEN);
    d.peer.rssi = m->rssi;
    bta_busapp_report(BTA_BUSAPP_FOUND_EVT, &d);
}

static void bta_busapp_acceptor_opened(BOOLEAN stop_inq) {
    APPL_TRACE_DEBUG("BUS acceptor connected and waiting for hash data");
    if (stop_inq) bta_busapp_stop_inquiry(FALSE);
    bta_busapp_withdraw_item();
    bta_busapp_read_peer(bta_busapp_cb.acceptor);
    bta_busapp_report_peer(BTA_BUSAPP_CONNECTING_EVT);
    bta_dm_reset_just_works();
    bta_busapp_cb.flags &= (UINT8) ~(BUSAPP_F_HASH_SENT | BUSAPP_F_HASH_MATCHED);
    bta_busapp_cb.state = BUSAPP_ST_HASH;
}

static void bta_busapp_close_server_now(void) {
    if (bta_busapp_cb.ops_state >= BUSAPP_OP_CONNECTING) {
        bta_busapp_cb.ops_state = BUSAPP_OP_CLOSING;
        BTA_OpsClose();
    }
}

static void bta_busapp_close_client_now(void) {
    if (bta_busapp_cb.opc_state >= BUSAPP_OP_CONNECTING) {
        bta_busapp_cb.opc_state = BUSAPP_OP_CLOSING;
        BTA_OpcClose();
    }
}

static void bta_busapp_ended(BOOLEAN report) {
    if (bta_busapp_cb.flags & BUSAPP_F_DEREG) {
        if (report) bta_busapp_report(BTA_BUSAPP_DISCONNECTED_EVT, NULL);
        bta_busapp_close();
        return;
    }
    bta_busapp_report(BTA_BUSAPP_DISCONNECTED_EVT, NULL);
    bta_busapp_restore();
    bta_busapp_cb.state = BUSAPP_ST_REGISTERED;
}

static void bta_busapp_sm_execute(tBTA_BUSAPP_MSG* m) {
    tBTA_BUSAPP_CB* cb = &bta_busapp_cb;
    UINT16 ev = m->hdr.event;
    UINT8 st = cb->state;
    if (ev == BTA_BUSAPP_API_DEREG_EVT && st != BUSAPP_ST_W4_OPP && st != BUSAPP_ST_CONNECTED &&
        st != BUSAPP_ST_NONE) {
        bta_busapp_stop_inquiry(FALSE);
        bta_busapp_close();
        return;
    }
    switch (st) {
        case BUSAPP_ST_REGISTERED:
            switch (ev) {
                case BTA_BUSAPP_API_ACTIVE_CONN_EVT:
                    bta_dm_set_just_works();
                    cb->duration = m->duration;
                    cb->acceptor = bta_busapp_gap_open(TRUE, NULL);
                    cb->state = BUSAPP_ST_ACTIVE_SEARCH;
                    if (cb->acceptor == GAP_INVALID_HANDLE || !bta_busapp_enable_opc() ||
                        !bta_busapp_enable_ops())
                        bta_busapp_fail(NULL, BTA_BUSAPP_ERR_INTERNAL);
                    return;
                case BTA_BUSAPP_API_ENABLE_SRV_EVT:
                    bta_dm_set_just_works();
                    cb->acceptor = bta_busapp_gap_open(TRUE, NULL);
                    cb->state = BUSAPP_ST_LISTEN;
                    if (cb->acceptor == GAP_INVALID_HANDLE || !bta_busapp_enable_ops())
                        bta_busapp_fail(NULL, BTA_BUSAPP_ERR_INTERNAL);
                    return;
                case BTA_BUSAPP_API_FIND_EVT:
                    cb->duration = m->duration;
                    cb->state = BUSAPP_ST_SEARCH;
                    bta_busapp_start_inquiry();
                    return;
                case BTA_BUSAPP_API_CONNECT_EVT:
                    bta_busapp_set_peer(m->bd_addr, "");
                    cb->state = BUSAPP_ST_SEARCH;
                    if (!bta_busapp_enable_opc()) bta_busapp_fail(NULL, BTA_BUSAPP_ERR_INTERNAL);
                    return;
            }
            APPL_TRACE_WARNING("Undefined BUSAPP Event(%d) at registered state", ev);
            return;
        case BUSAPP_ST_ACTIVE_SEARCH:
            switch (ev) {
                case BTA_BUSAPP_OP_ENABLED_EVT:
                    if (cb->opc_state == BUSAPP_OP_ENABLED && cb->ops_state == BUSAPP_OP_ENABLED &&
                        !(cb->flags & BUSAPP_F_EIR_ITEM)) {
                        bta_busapp_add_item();
                        bta_busapp_start_inquiry();
                    }
                    return;
                case BTA_BUSAPP_FOUND_DEV_EVT: {
                    bta_busapp_stop_inquiry(FALSE);
                    bta_busapp_withdraw_item();
                    bta_busapp_set_peer(m->bd_addr, m->name);
                    bta_busapp_report_found(m);
                    BD_ADDR local;
                    BTM_GetLocalDeviceAddr(local);
                    cb->flags &= (UINT8) ~(BUSAPP_F_HASH_SENT | BUSAPP_F_HASH_MATCHED);
                    cb->state = BUSAPP_ST_HASH;
                    if (!bta_busapp_local_wins(local, m->bd_addr)) {
                        APPL_TRACE_DEBUG("Peer side wins race, start timer");
                        bta_busapp_start_timer(BTA_BUSAPP_SM_TOUT_HASH_EX_CONN_EVT, BUSAPP_HASH_EX_CONN_MS);
                        return;
                    }
                    APPL_TRACE_DEBUG("This side wins race, connect to peer");
                    /* the acceptor goes first: it shares the PSM's registration */
                    bta_busapp_gap_close(&cb->acceptor);
                    if (!bta_busapp_open_initiator()) {
                        bta_busapp_fail(NULL, BTA_BUSAPP_ERR_INTERNAL);
                        return;
                    }
                    bta_busapp_report_peer(BTA_BUSAPP_CONNECTING_EVT);
                    return;
                }
                case BTA_BUSAPP_INQ_CMPL_EVT:
                    bta_busapp_stop_inquiry(TRUE);
                    bta_busapp_restore();
                    cb->state = BUSAPP_ST_REGISTERED;
                    return;
                case BTA_BUSAPP_GAP_EVT:
                    if (m->gap_handle == cb->acceptor && m->gap_event == GAP_EVT_CONN_OPENED)
                        bta_busapp_acceptor_opened(TRUE);
                    else
                        APPL_TRACE_WARNING("Unexpected GAP event(%d)", m->gap_event);
                    return;
                case BTA_BUSAPP_OP_CONNECTED_EVT:
                    bta_busapp_close_server_now();
                    return;
                case BTA_BUSAPP_OP_CLOSED_EVT:
                    return;
            }
            APPL_TRACE_WARNING("Undefined BUSAPP Event(%d) at active search state", ev);
            return;
        case BUSAPP_ST_LISTEN:
            switch (ev) {
                case BTA_BUSAPP_API_DISABLE_SRV_EVT:
                    bta_busapp_restore();
                    cb->state = BUSAPP_ST_REGISTERED;
                    return;
                case BTA_BUSAPP_OP_ENABLED_EVT:
                    bta_busapp_add_item();
                    bta_busapp_report(BTA_BUSAPP_LISTEN_EVT, NULL);
                    return;
                case BTA_BUSAPP_GAP_EVT:
                    if (m->gap_handle == cb->acceptor && m->gap_event == GAP_EVT_CONN_OPENED)
                        bta_busapp_acceptor_opened(FALSE);
                    else
                        APPL_TRACE_WARNING("Unexpected GAP event(%d)", m->gap_event);
                    return;
                case BTA_BUSAPP_OP_CONNECTED_EVT:
                    bta_busapp_close_server_now();
                    return;
                case BTA_BUSAPP_OP_CLOSED_EVT:
                    return;
            }
            APPL_TRACE_WARNING("Undefined BUSAPP Event(%d) at listen state", ev);
            return;
        case BUSAPP_ST_SEARCH:
            switch (ev) {
                case BTA_BUSAPP_API_CONNECT_EVT:
                    bta_busapp_stop_inquiry(TRUE);
                    bta_busapp_set_peer(m->bd_addr, "");
                    if (!bta_busapp_enable_opc()) bta_busapp_fail(NULL, BTA_BUSAPP_ERR_INTERNAL);
                    return;
                case BTA_BUSAPP_OP_ENABLED_EVT:
                    bta_dm_set_just_works();
                    cb->flags &= (UINT8) ~(BUSAPP_F_HASH_SENT | BUSAPP_F_HASH_MATCHED);
                    cb->state = BUSAPP_ST_HASH;
                    if (!bta_busapp_open_initiator()) bta_busapp_fail(NULL, BTA_BUSAPP_ERR_INTERNAL);
                    return;
                case BTA_BUSAPP_FOUND_DEV_EVT: {
                    bta_busapp_report_found(m);
                    return;
                }
                case BTA_BUSAPP_INQ_CMPL_EVT:
                    bta_busapp_stop_inquiry(TRUE);
                    cb->state = BUSAPP_ST_REGISTERED;
                    return;
            }
            APPL_TRACE_WARNING("Undefined BUSAPP Event(%d) at search state", ev);
            return;
        case BUSAPP_ST_HASH:
            switch (ev) {
                case BTA_BUSAPP_SM_TOUT_HASH_EX_CONN_EVT:
                    APPL_TRACE_DEBUG("Timer expired, connect to peer");
                    if (!bta_busapp_open_initiator()) {
                        bta_busapp_fail(NULL, BTA_BUSAPP_ERR_INTERNAL);
                        return;
                    }
                    bta_busapp_report_peer(BTA_BUSAPP_CONNECTING_EVT);
                    return;
                case BTA_BUSAPP_GAP_EVT:
                    switch (m->gap_event) {
                        case GAP_EVT_CONN_OPENED:
                            bta_dm_reset_just_works();
                            if (m->gap_handle == cb->initiator) {
                                bta_busapp_read_peer(m->gap_handle);
                                APPL_TRACE_DEBUG("BUSAPP initiator connected and sending hash:0x%08X",
                                                 cb->hash);
                                if (!bta_busapp_send_hash(m->gap_handle, BTA_BUSAPP_HASH_REQ)) {
                                    bta_busapp_fail(NULL, BTA_BUSAPP_ERR_INTERNAL);
                                    return;
                                }
                                cb->flags |= BUSAPP_F_HASH_SENT;
                            } else {
                                bta_busapp_read_peer(m->gap_handle);
                                bta_busapp_cancel_timer(BTA_BUSAPP_SM_TOUT_HASH_EX_CONN_EVT,
                                                        "BTA_BUSAPP_SM_TOUT_HASH_EX_CONN_EVT");
                            }
                            return;
                        case GAP_EVT_CONN_DATA:
                            bta_busapp_hash_data(m->gap_handle);
                            return;
                        case GAP_EVT_CONN_CLOSED:
                            if (m->gap_handle == cb->acceptor) {
                                APPL_TRACE_DEBUG("BUS acceptor disconnected");
                                cb->acceptor = GAP_INVALID_HANDLE;
                            } else {
                                APPL_TRACE_DEBUG("BUS initiator disconnected");
                                cb->initiator = GAP_INVALID_HANDLE;
                            }
                            bta_busapp_fail(NULL, BTA_BUSAPP_ERR_CONN_LOST);
                            return;
                        case GAP_EVT_CONN_CONGESTED:
                            APPL_TRACE_DEBUG("bta_busapp: GAP_EVT_CONN_CONGESTED");
                            return;
                        case GAP_EVT_CONN_UNCONGESTED:
                            APPL_TRACE_DEBUG("bta_busapp: GAP_EVT_CONN_UNCONGESTED");
                            return;
                    }
                    return;
            }
            APPL_TRACE_WARNING("Undefined BUSAPP Event(%d) at exchanging hash state", ev);
            return;
        case BUSAPP_ST_W4_OPP:
            switch (ev) {
                case BTA_BUSAPP_OP_CONNECTED_EVT:
                    if ((cb->opc_state == BUSAPP_OP_UNUSED || cb->opc_state == BUSAPP_OP_CONNECTED) &&
                        (cb->ops_state == BUSAPP_OP_UNUSED || cb->ops_state == BUSAPP_OP_CONNECTED)) {
                        bta_busapp_cancel_timer(BTA_BUSAPP_SM_TOUT_CONNECT_OPS_EVT,
                                                "BTA_BUSAPP_SM_TOUT_CONNECT_OPS_EVT");
                        bta_busapp_gap_close(&cb->initiator);
                        bta_busapp_report_peer(BTA_BUSAPP_CONNECTED_EVT);
                        cb->state = BUSAPP_ST_CONNECTED;
                    }
                    return;
                case BTA_BUSAPP_SM_TOUT_CONNECT_OPS_EVT:
                    bta_busapp_close_server_now();
                    bta_busapp_close_client_now();
                    return;
                case BTA_BUSAPP_API_DEREG_EVT:
                case BTA_BUSAPP_API_DISC_EVT:
                    if (ev == BTA_BUSAPP_API_DEREG_EVT) cb->flags |= BUSAPP_F_DEREG;
                    if (cb->opc_state < BUSAPP_OP_CONNECTING && cb->ops_state < BUSAPP_OP_CONNECTING) {
                        bta_busapp_ended(FALSE);
                        return;
                    }
                    bta_busapp_close_client_now();
                    bta_busapp_close_server_now();
                    return;
                case BTA_BUSAPP_OP_CLOSED_EVT:
                    bta_busapp_close_client_now();
                    if (cb->opc_state <= BUSAPP_OP_ENABLED && cb->ops_state <= BUSAPP_OP_ENABLED)
                        bta_busapp_ended(TRUE);
                    return;
                case BTA_BUSAPP_GAP_EVT:
                    if (m->gap_event == GAP_EVT_CONN_CLOSED && m->gap_handle == cb->acceptor) {
                        APPL_TRACE_DEBUG("BUS acceptor disconnected");
                        cb->acceptor = GAP_INVALID_HANDLE;
                    } else if (m->gap_event == GAP_EVT_CONN_CLOSED && m->gap_handle == cb->initiator) {
                        cb->initiator = GAP_INVALID_HANDLE;
                    }
                    return;
            }
            APPL_TRACE_WARNING("Undefined BUSAPP Event(%d) at w4 connection state", ev);
            return;
        case BUSAPP_ST_CONNECTED:
            switch (ev) {
                case BTA_BUSAPP_API_SEND_EVT:
                    BTA_OpcPush(cb->peer_addr, m->format, m->name);
                    return;
                case BTA_BUSAPP_API_DEREG_EVT:
                case BTA_BUSAPP_API_DISC_EVT:
                    if (ev == BTA_BUSAPP_API_DEREG_EVT) cb->flags |= BUSAPP_F_DEREG;
                    if (cb->opc_state == BUSAPP_OP_CONNECTED) {
                        bta_busapp_close_client_now();
                        if (cb->ops_state == BUSAPP_OP_CONNECTED)
                            bta_busapp_start_timer(BTA_BUSAPP_SM_TOUT_DISC_OPS_EVT, BUSAPP_DISC_OPS_MS);
                    } else if (cb->ops_state == BUSAPP_OP_CONNECTED) {
                        bta_busapp_close_server_now();
                    } else {
                        bta_busapp_ended(ev == BTA_BUSAPP_API_DISC_EVT);
                    }
                    return;
                case BTA_BUSAPP_SM_TOUT_DISC_OPS_EVT:
                    if (cb->ops_state == BUSAPP_OP_CONNECTED) bta_busapp_close_server_now();
                    return;
                case BTA_BUSAPP_OP_CLOSED_EVT:
                    bta_busapp_close_client_now();
                    if (cb->opc_state <= BUSAPP_OP_ENABLED && cb->ops_state <= BUSAPP_OP_ENABLED) {
                        bta_busapp_cancel_timer(BTA_BUSAPP_SM_TOUT_DISC_OPS_EVT,
                                                "BTA_BUSAPP_SM_TOUT_DISC_OPS_EVT");
                        if (cb->flags & BUSAPP_F_DEREG)
                            bta_busapp_close();
                        else
                            bta_busapp_ended(TRUE);
                    }
                    return;
                case BTA_BUSAPP_GAP_EVT:
                    if (m->gap_event == GAP_EVT_CONN_CLOSED && m->gap_handle == cb->acceptor) {
                        APPL_TRACE_DEBUG("BUS acceptor disconnected");
                        cb->acceptor = GAP_INVALID_HANDLE;
                    } else if (m->gap_event == GAP_EVT_CONN_CLOSED && m->gap_handle == cb->initiator) {
                        cb->initiator = GAP_INVALID_HANDLE;
                    }
                    return;
            }
            APPL_TRACE_WARNING("Undefined BUSAPP Event(%d) at connected state", ev);
            return;
        default:
            APPL_TRACE_ERROR("Unknown BUSAPP State(%d)", st);
            return;
    }
}

static BOOLEAN bta_busapp_hdl_event(BT_HDR* p_msg) {
    bta_busapp_sm_execute((tBTA_BUSAPP_MSG*)p_msg);
    return TRUE;
}

static void bta_busapp_disable(void) {
    if (bta_busapp_cb.state == BUSAPP_ST_NONE) return;
    bta_busapp_stop_inquiry(FALSE);
    bta_busapp_close();
}
