/* File transfer server: control block, state table, event routing and the enable step. */
#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_fts_int.h"
#include "btm_int.h"
#include "gki.h"
#include "goep_api.h"
#include "l2c_api.h"
#include "sdp_api.h"

tBTA_FTS_CB bta_fts_cb;

/* the folder-browsing service */
static const UINT8 bta_fts_target[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                                         0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

#define BTA_FTS_SEC_ID 7
#define BTA_FTS_OBX_OVER_L2C TRUE

enum {
    A_API_DISABLE,
    A_API_AUTHRSP,
    A_API_ACCESSRSP,
    A_API_CLOSE,
    A_CI_WRITE,
    A_CI_READ,
    A_CI_OPEN,
    A_CI_DIRENTRY,
    A_OBX_CONNECT,
    A_OBX_DISC,
    A_OBX_CLOSE,
    A_OBX_ABORT,
    A_OBX_PASSWORD,
    A_OBX_PUT,
    A_OBX_GET,
    A_OBX_SETPATH,
    A_CI_RESUME,
    A_OBX_ACTION,
    A_SESSION_REQ,
    A_APPL_TOUT,
    A_CONN_ERR_RSP,
    A_DISC_ERR_RSP,
    A_GASP_ERR_RSP,
    A_CLOSE_COMPLETE,
    A_DISABLE_CMPL,
    A_IGNORE
};

static const tBTA_FTS_ACTION bta_fts_action[] = {
    bta_fts_api_disable,  bta_fts_api_authrsp,  bta_fts_api_accessrsp, bta_fts_api_close,
    bta_fts_ci_write,     bta_fts_ci_read,      bta_fts_ci_open,       bta_fts_ci_direntry,
    bta_fts_obx_connect,  bta_fts_obx_disc,     bta_fts_obx_close,     bta_fts_obx_abort,
    bta_fts_obx_password, bta_fts_obx_put,      bta_fts_obx_get,       bta_fts_obx_setpath,
    bta_fts_ci_resume,    bta_fts_obx_action,   bta_fts_session_req,   bta_fts_appl_tout,
    bta_fts_conn_err_rsp, bta_fts_disc_err_rsp, bta_fts_gasp_err_rsp,  bta_fts_close_complete,
    bta_fts_disable_cmpl,
};

typedef struct {
    UINT8 action;
    UINT8 next;
} tBTA_FTS_ROW;

#define I_(st) \
    { A_IGNORE, st }
enum {
    IDL = BTA_FTS_IDLE_ST,
    LIS = BTA_FTS_LISTEN_ST,
    W4A = BTA_FTS_W4_AUTH_ST,
    CON = BTA_FTS_CONN_ST,
    CLS = BTA_FTS_CLOSING_ST
};

/* rows: events 0x0800..0x0816; columns: Idle, Listen, W4 auth, Connected, Closing */
static const tBTA_FTS_ROW bta_fts_st_tbl[23][5] = {
    /* disable */ {
        I_(IDL), {A_API_DISABLE, LIS}, {A_API_DISABLE, W4A}, {A_API_DISABLE, CON}, {A_API_DISABLE, CLS}},
    /* auth rsp */ {I_(IDL), I_(LIS), {A_API_AUTHRSP, LIS}, I_(CON), I_(CLS)},
    /* access rsp */ {I_(IDL), I_(LIS), I_(W4A), {A_API_ACCESSRSP, CON}, I_(CLS)},
    /* close */ {I_(IDL), {A_API_CLOSE, LIS}, {A_API_CLOSE, CLS}, {A_API_CLOSE, CLS}, I_(CLS)},
    /* ci write */ {I_(IDL), I_(LIS), I_(W4A), {A_CI_WRITE, CON}, {A_CLOSE_COMPLETE, LIS}},
    /* ci read */ {I_(IDL), I_(LIS), I_(W4A), {A_CI_READ, CON}, {A_CLOSE_COMPLETE, LIS}},
    /* ci open */ {I_(IDL), I_(LIS), I_(W4A), {A_CI_OPEN, CON}, {A_CLOSE_COMPLETE, LIS}},
    /* ci direntry */ {I_(IDL), I_(LIS), I_(W4A), {A_CI_DIRENTRY, CON}, {A_CLOSE_COMPLETE, LIS}},
    /* obx conn */
    {I_(IDL), {A_OBX_CONNECT, CON}, {A_CONN_ERR_RSP, W4A}, {A_SESSION_REQ, CON}, {A_CONN_ERR_RSP, CLS}},
    /* obx disc */ {I_(IDL), I_(LIS), {A_OBX_DISC, W4A}, {A_OBX_DISC, CLS}, I_(CLS)},
    /* obx abort */ {I_(IDL), I_(LIS), I_(W4A), {A_OBX_ABORT, CON}, {A_OBX_ABORT, CLS}},
    /* obx password */ {I_(IDL), {A_OBX_PASSWORD, W4A}, I_(W4A), I_(W4A), I_(CLS)},
    /* obx close */ {I_(IDL), I_(LIS), {A_OBX_CLOSE, CLS}, {A_OBX_CLOSE, CLS}, {A_OBX_CLOSE, CLS}},
    /* obx put */ {I_(IDL), I_(LIS), I_(W4A), {A_OBX_PUT, CON}, I_(CLS)},
    /* obx get */ {I_(IDL), I_(LIS), I_(W4A), {A_OBX_GET, CON}, I_(CLS)},
    /* obx setpath */ {I_(IDL), I_(LIS), I_(W4A), {A_OBX_SETPATH, CON}, I_(CLS)},
    /* ci session */ {{A_CI_RESUME, LIS}, I_(LIS), I_(W4A), I_(CON), I_(CLS)},
    /* obx action */ {I_(IDL), I_(LIS), I_(W4A), {A_OBX_ACTION, CON}, I_(CLS)},
    /* appl tout */ {I_(IDL), I_(LIS), {A_APPL_TOUT, W4A}, {A_APPL_TOUT, LIS}, I_(CLS)},
    /* disc err */ {I_(IDL), I_(LIS), I_(W4A), I_(CON), {A_DISC_ERR_RSP, CON}},
    /* gasp err */ {I_(IDL), I_(LIS), I_(W4A), {A_GASP_ERR_RSP, CON}, {A_GASP_ERR_RSP, CLS}},
    /* close cmpl */ {I_(IDL), I_(LIS), I_(W4A), I_(CON), {A_CLOSE_COMPLETE, LIS}},
    /* disable cmpl */
    {I_(IDL), {A_DISABLE_CMPL, IDL}, {A_DISABLE_CMPL, IDL}, {A_DISABLE_CMPL, IDL}, {A_DISABLE_CMPL, IDL}},
};

void bta_fts_discard_data(UINT16 event, tBTA_FTS_DATA* p_data) {
    if (event >= BTA_FTS_OBX_CONN_EVT && event <= BTA_FTS_OBX_SETPATH_EVT)
        utl_freebuf((void**)&p_data->obx_evt.p_pkt);
    if (event == BTA_FTS_OBX_ACTION_EVT) utl_freebuf((void**)&p_data->obx_evt.p_pkt);
}

void bta_fts_sm_execute(tBTA_FTS_CB* p_cb, UINT16 event, tBTA_FTS_DATA* p_data) {
    UINT8 row = (UINT8)(event & 0xFF);
    if (row >= 23 || p_cb->state > BTA_FTS_CLOSING_ST) {
        bta_fts_discard_data(event, p_data);
        return;
    }
    const tBTA_FTS_ROW& r = bta_fts_st_tbl[row][p_cb->state];
    p_cb->state = r.next;
    if (r.action == A_IGNORE)
        bta_fts_discard_data(event, p_data);
    else
        bta_fts_action[r.action](p_cb, p_data);
}

static void bta_fts_pm_report(tBTA_FTS_CB* p_cb) {
    if (p_cb->state == BTA_FTS_CONN_ST) {
        BOOLEAN busy = p_cb->obx_oper != FTS_OP_NONE;
        if (p_cb->pm_state == BTA_FTS_PM_IDLE && busy) {
            APPL_TRACE_DEBUG("BTA FTS informs DM/PM busy state");
            bta_sys_busy(BTA_ID_FTS, p_cb->app_id, p_cb->bd_addr);
            p_cb->pm_state = BTA_FTS_PM_BUSY;
        } else if (p_cb->pm_state == BTA_FTS_PM_BUSY && !busy) {
            APPL_TRACE_DEBUG("BTA FTS informs DM/PM idle state");
            bta_sys_idle(BTA_ID_FTS, p_cb->app_id, p_cb->bd_addr);
            p_cb->pm_state = BTA_FTS_PM_IDLE;
        }
    } else if (p_cb->state == BTA_FTS_LISTEN_ST) {
        p_cb->pm_state = BTA_FTS_PM_BUSY;
    }
}

BOOLEAN bta_fts_hdl_event(BT_HDR* p_msg) {
    tBTA_FTS_CB* p_cb = &bta_fts_cb;
    tBTA_FTS ctrl;
    switch (p_msg->event) {
        case BTA_FTS_API_ENABLE_EVT:
            bta_fts_enable(p_cb, (tBTA_FTS_API_ENABLE*)p_msg);
            break;
        case BTA_FTS_AMP_EVT:
            APPL_TRACE_DEBUG("BTA FTS informs DM/PM it's over AMP");
            bta_sys_amp(BTA_ID_FTS, p_cb->app_id, p_cb->bd_addr);
            p_cb->pm_state = BTA_FTS_PM_AMP;
            ctrl.ctrl = 3;
            if (p_cb->p_cback) p_cb->p_cback(BTA_FTS_CONTROLLER_EVT, &ctrl);
            break;
        case BTA_FTS_BREDR_EVT:
            APPL_TRACE_DEBUG("BTA FTS informs DM/PM it's over BR/EDR");
            bta_sys_idle(BTA_ID_FTS, p_cb->app_id, p_cb->bd_addr);
            p_cb->pm_state = BTA_FTS_PM_IDLE;
            ctrl.ctrl = 2;
            if (p_cb->p_cback) p_cb->p_cback(BTA_FTS_CONTROLLER_EVT, &ctrl);
            break;
        default:
            bta_fts_sm_execute(p_cb, p_msg->event, (tBTA_FTS_DATA*)p_msg);
            bta_fts_pm_report(p_cb);
            break;
    }
    return TRUE;
}

void bta_fts_obx_cback(tOBX_HANDLE handle, UINT8 obx_event, tOBX_EVENT_DATA evt_data, BT_HDR* p_pkt) {
    UINT16 event;
    switch (obx_event) {
        case OBX_CONNECT_REQ_EVT:
        case OBX_SESSION_REQ_EVT:
        case OBX_SESSION_INFO_EVT:
            event = BTA_FTS_OBX_CONN_EVT;
            break;
        case OBX_DISCONNECT_REQ_EVT:
            event = BTA_FTS_OBX_DISC_EVT;
            break;
        case OBX_PUT_REQ_EVT:
            event = BTA_FTS_OBX_PUT_EVT;
            break;
        case OBX_GET_REQ_EVT:
            event = BTA_FTS_OBX_GET_EVT;
            break;
        case OBX_SETPATH_REQ_EVT:
            event = BTA_FTS_OBX_SETPATH_EVT;
            break;
        case OBX_ABORT_REQ_EVT:
            event = BTA_FTS_OBX_ABORT_EVT;
            break;
        case OBX_ACTION_REQ_EVT:
            event = BTA_FTS_OBX_ACTION_EVT;
            break;
        case OBX_CLOSE_IND_EVT:
            event = BTA_FTS_OBX_CLOSE_EVT;
            break;
        case OBX_PASSWORD_EVT:
            event = BTA_FTS_OBX_PASSWORD_EVT;
            break;
        case OBX_MOVE_CH_EVT:
            event = evt_data.move.ctrl_id ? BTA_FTS_AMP_EVT : BTA_FTS_BREDR_EVT;
            break;
        case OBX_TIMEOUT_EVT:
            if (p_pkt) GKI_freebuf(p_pkt);
            return;
        default:
            if (p_pkt == NULL) return;
            event = BTA_FTS_OBX_DISC_EVT;
            break;
    }
    tBTA_FTS_OBX_EVT* p = (tBTA_FTS_OBX_EVT*)GKI_getbuf(sizeof(tBTA_FTS_OBX_EVT));
    if (p == NULL) {
        if (p_pkt) GKI_freebuf(p_pkt);
        return;
    }
    memset(p, 0, sizeof *p);
    p->hdr.event = event;
    p->handle = handle;
    p->obx_event = obx_event;
    p->param = evt_data;
    p->p_pkt = p_pkt;
    if (obx_event == OBX_SESSION_INFO_EVT && evt_data.sess.p_sess_info) {
        memcpy(p->sess_info, evt_data.sess.p_sess_info, sizeof p->sess_info);
        p->param.sess.p_sess_info = p->sess_info;
    }
    bta_sys_sendmsg(p);
}

void bta_fts_enable(tBTA_FTS_CB* p_cb, tBTA_FTS_API_ENABLE* p_data) {
    tBTA_FTS_CBACK* p_cback = p_data->p_cback;
    memset(p_cb, 0, sizeof *p_cb);
    p_cb->fd = -1;
    p_cb->file_length = 0xFFFFFFFF;
    p_cb->p_rootpath = (char*)GKI_getbuf(2 * (BTA_FTS_MAX_PATH + 1));
    if (p_cb->p_rootpath == NULL) {
        APPL_TRACE_ERROR("Not enough Resources to run FTP Server");
        if (p_cback) p_cback(BTA_FTS_ENABLE_EVT, NULL);
        return;
    }
    p_cb->p_workdir = p_cb->p_rootpath + BTA_FTS_MAX_PATH + 1;
    p_cb->app_id = p_data->app_id;
    p_cb->p_cback = p_cback;
    p_cb->scn = BTM_AllocateSCN();
    if (BTA_FTS_OBX_OVER_L2C) {
        p_cb->psm = L2CA_AllocatePSM();
        BTM_SetSecurityLevel(FALSE, p_data->servname, BTA_FTS_SEC_ID, p_data->sec_mask, p_cb->psm, 0, 0);
    }
    p_cb->auth_enabled = p_data->auth_enabled;
    /* the root without a trailing separator: every path below it is root + '/' + ... */
    snprintf(p_cb->p_rootpath, BTA_FTS_MAX_PATH + 1, "%s", p_data->root_path);
    size_t n = strlen(p_cb->p_rootpath);
    while (n > 1 && p_cb->p_rootpath[n - 1] == '/') p_cb->p_rootpath[--n] = '\0';
    strcpy(p_cb->p_workdir, p_cb->p_rootpath);
    BTM_SetSecurityLevel(FALSE, p_data->servname, BTA_FTS_SEC_ID, p_data->sec_mask, 3 /* RFCOMM */, 3,
                         p_cb->scn);

    tOBX_TARGET target;
    memset(&target, 0, sizeof target);
    target.len = sizeof bta_fts_target;
    memcpy(target.target, bta_fts_target, sizeof bta_fts_target);
    tOBX_StartParams sp;
    memset(&sp, 0, sizeof sp);
    sp.p_target = &target;
    sp.p_cback = bta_fts_obx_cback;
    sp.mtu = OBX_MAX_MTU;
    sp.scn = p_cb->scn;
    sp.authenticate = p_cb->auth_enabled;
    sp.auth_option = 0;
    sp.realm_charset = 0;
    sp.p_realm = p_data->realm;
    sp.realm_len = p_data->realm_len;
    sp.max_sessions = 0;
    sp.get_nonf = FALSE;
    sp.psm = p_cb->psm;
    sp.nonce = 0;
    sp.srm = 1;
    sp.max_suspend = 0;
    tOBX_STATUS st = OBX_StartServer(&sp, &p_cb->obx_handle);
    if (st != OBX_SUCCESS) {
        APPL_TRACE_ERROR("OBX_StartServer returns error (%d)", st);
    } else {
        bta_fts_sdp_register(p_cb, p_data->servname);
        /* nothing stored to resume: the resume answer runs at once */
        tBTA_FS_CI_STATUS_MSG resume;
        memset(&resume, 0, sizeof resume);
        resume.hdr.event = BTA_FTS_CI_SESSION_EVT;
        resume.status = 1;
        bta_fts_sm_execute(p_cb, BTA_FTS_CI_SESSION_EVT, (tBTA_FTS_DATA*)&resume);
    }
    if (p_cback) p_cback(BTA_FTS_ENABLE_EVT, NULL);
}

void bta_fts_ci_resume(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data) {
    (void)p_cb;
    APPL_TRACE_EVENT("bta_fts_ci_resume status:%d", p_data->status_evt.status);
    tBTA_UTL_COD cod;
    memset(&cod, 0, sizeof cod);
    cod.service = 0x1000; /* object transfer */
    utl_set_device_class(&cod, BTA_UTL_SET_COD_SERVICE_CLASS);
}

void bta_fts_sdp_register(tBTA_FTS_CB* p_cb, const char* p_service_name) {
    UINT16 svc = 0x1106;
    UINT16 version = BTA_FTS_OBX_OVER_L2C ? 0x0102 : 0x0100;
    if (GOEP_Register(p_service_name, &p_cb->sdp_handle, p_cb->scn, 1, &svc, 0x1106, version) != GOEP_SUCCESS)
        return;
    if (BTA_FTS_OBX_OVER_L2C) {
        UINT8 psm[2] = {(UINT8)(p_cb->psm >> 8), (UINT8)p_cb->psm};
        SDP_AddAttribute(p_cb->sdp_handle, GOEP_PSM_ATTR_ID, 1 /* unsigned integer */, 2, psm);
    }
    bta_sys_add_uuid(0x1106);
    APPL_TRACE_DEBUG("FTS:  SDP Registered (handle 0x%08x)", (unsigned)p_cb->sdp_handle);
}
