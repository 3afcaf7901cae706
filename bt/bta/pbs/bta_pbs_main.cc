/* Phonebook access server: state table, event routing, enable, and the actions for
 * connection, authentication, pulls, listings, folder changes and abort. */
#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_fs_co.h"
#include "bta_pbs_int.h"
#include "btm_int.h"
#include "gki.h"
#include "sdp_api.h"

tBTA_PBS_CB bta_pbs_cb;

#define BTA_PBS_SEC_ID 41
#define BTA_PBS_PKT_SIZE 0xBFD7
#define BTA_PBS_RSP_SIZE 0xC000
#define BTA_PBS_MAX_PATH BTA_PBS_MAX_PATH_LEN
#define BTA_PBS_MAX_NAME BTA_PBS_MAX_NAME_LEN
#define SETPATH_BACKUP 0x01
#define SETPATH_DONT_CREATE 0x02

/* the phonebook access server target */
static const UINT8 bta_pbs_target[16] = {0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8,
                                         0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

static const char bta_pbs_list_head[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE vcard-listing SYSTEM \"vcard-listing.dtd\">\n"
    "<vCard-listing version=\"1.0\">\n";
static const char bta_pbs_list_end[] = "</vCard-listing>";
#define BTA_PBS_LIST_KEEP 120 /* the head and room for the end */

typedef void (*tBTA_PBS_ACTION)(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data);

static void bta_pbs_api_disable(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data);
static void bta_pbs_api_authrsp(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data);
static void bta_pbs_api_accessrsp(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data);
static void bta_pbs_api_close(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data);
static void bta_pbs_ci_read_act(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data);
static void bta_pbs_ci_open_act(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data);
static void bta_pbs_ci_vlist_act(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data);
static void bta_pbs_obx_connect(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data);
static void bta_pbs_obx_disc(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data);
static void bta_pbs_obx_close(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data);
static void bta_pbs_obx_abort(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data);
static void bta_pbs_obx_password(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data);
static void bta_pbs_obx_get(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data);
static void bta_pbs_obx_setpath(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data);
static void bta_pbs_appl_tout(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data);
static void bta_pbs_conn_err_rsp(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data);
static void bta_pbs_disc_err_rsp(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data);
static void bta_pbs_gasp_err_rsp(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data);
static void bta_pbs_close_complete(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data);

static const tBTA_PBS_ACTION bta_pbs_action[] = {
    bta_pbs_api_disable,  bta_pbs_api_authrsp,  bta_pbs_api_accessrsp,  bta_pbs_api_close,
    bta_pbs_ci_read_act,  bta_pbs_ci_open_act,  bta_pbs_ci_vlist_act,   bta_pbs_obx_connect,
    bta_pbs_obx_disc,     bta_pbs_obx_close,    bta_pbs_obx_abort,      bta_pbs_obx_password,
    bta_pbs_obx_get,      bta_pbs_obx_setpath,  bta_pbs_appl_tout,      bta_pbs_conn_err_rsp,
    bta_pbs_disc_err_rsp, bta_pbs_gasp_err_rsp, bta_pbs_close_complete,
};
enum { DIS, AUR, ACR, CLO, CIR, CIO, CIV, CON, DSC, OCL, ABT, PWD, GET, SEP, TOU, CER, DER, GER, CCM, IGN };
enum {
    IDL = BTA_PBS_IDLE_ST,
    LIS = BTA_PBS_LISTEN_ST,
    W4A = BTA_PBS_W4_AUTH_ST,
    CNN = BTA_PBS_CONN_ST,
    CLS = BTA_PBS_CLOSING_ST
};

typedef struct {
    UINT8 action;
    UINT8 next;
} tBTA_PBS_ROW;

#define I_(st) \
    { IGN, st }
/* rows: events 0x1800..0x1811; columns: idle, listen, w4 auth, connected, closing */
static const tBTA_PBS_ROW bta_pbs_st_tbl[18][5] = {
    /* disable */ {I_(LIS), {DIS, IDL}, {DIS, IDL}, {DIS, IDL}, {DIS, IDL}},
    /* auth rsp */ {I_(IDL), I_(LIS), {AUR, LIS}, I_(CNN), I_(CLS)},
    /* access rsp */ {I_(IDL), I_(LIS), I_(W4A), {ACR, CNN}, I_(CLS)},
    /* close */ {I_(IDL), {CLO, LIS}, {CLO, CLS}, {CLO, CLS}, I_(CLS)},
    /* ci read */ {I_(IDL), I_(LIS), I_(W4A), {CIR, CNN}, {CCM, LIS}},
    /* ci open */ {I_(IDL), I_(LIS), I_(W4A), {CIO, CNN}, {CCM, LIS}},
    /* ci listing */ {I_(IDL), I_(LIS), I_(W4A), {CIV, CNN}, {CCM, LIS}},
    /* obx connect */ {I_(IDL), {CON, CNN}, {CER, W4A}, {CER, CNN}, {CER, CLS}},
    /* obx disc */ {I_(IDL), I_(LIS), {DSC, W4A}, {DSC, CLS}, I_(CLS)},
    /* obx abort */ {I_(IDL), I_(LIS), I_(W4A), {ABT, CNN}, {ABT, CLS}},
    /* obx password */ {I_(IDL), {PWD, W4A}, I_(W4A), I_(W4A), I_(CLS)},
    /* obx close */ {I_(IDL), I_(LIS), {OCL, CLS}, {OCL, CLS}, {OCL, CLS}},
    /* obx get */ {I_(IDL), I_(LIS), I_(W4A), {GET, CNN}, I_(CLS)},
    /* obx setpath */ {I_(IDL), I_(LIS), I_(W4A), {SEP, CNN}, I_(CLS)},
    /* appl tout */ {I_(IDL), I_(LIS), {TOU, W4A}, {TOU, LIS}, I_(CLS)},
    /* disc err */ {I_(IDL), I_(LIS), I_(W4A), I_(CNN), {DER, CNN}},
    /* gasp err */ {I_(IDL), I_(LIS), I_(W4A), {GER, CNN}, {GER, CLS}},
    /* close cmpl */ {I_(IDL), I_(LIS), I_(W4A), I_(CNN), {CCM, LIS}},
};

static void bta_pbs_discard_data(UINT16 event, tBTA_PBS_DATA* p_data) {
    if (event >= BTA_PBS_OBX_CONN_EVT && event <= BTA_PBS_OBX_SETPATH_EVT)
        utl_freebuf((void**)&p_data->obx_evt.p_pkt);
}

void bta_pbs_sm_execute(tBTA_PBS_CB* p_cb, UINT16 event, tBTA_PBS_DATA* p_data) {
    UINT8 row = (UINT8)(event & 0xFF);
    if (row >= 18 || p_cb->state > BTA_PBS_CLOSING_ST) {
        bta_pbs_discard_data(event, p_data);
        return;
    }
    /* the idle state only knows the disable */
    if (p_cb->state == BTA_PBS_IDLE_ST && row != 0) {
        bta_pbs_discard_data(event, p_data);
        return;
    }
    const tBTA_PBS_ROW& r = bta_pbs_st_tbl[row][p_cb->state];
    p_cb->state = r.next;
    if (r.action == IGN)
        bta_pbs_discard_data(event, p_data);
    else
        bta_pbs_action[r.action](p_cb, p_data);
}

/* ---- OBEX callback and enable ---- */

static void bta_pbs_obx_cback(tOBX_HANDLE handle, UINT8 obx_event, tOBX_EVENT_DATA evt_data, BT_HDR* p_pkt) {
    UINT16 event;
    switch (obx_event) {
        case OBX_CONNECT_REQ_EVT:
            event = BTA_PBS_OBX_CONN_EVT;
            break;
        case OBX_DISCONNECT_REQ_EVT:
            event = BTA_PBS_OBX_DISC_EVT;
            break;
        case OBX_GET_REQ_EVT:
            event = BTA_PBS_OBX_GET_EVT;
            break;
        case OBX_SETPATH_REQ_EVT:
            event = BTA_PBS_OBX_SETPATH_EVT;
            break;
        case OBX_ABORT_REQ_EVT:
            event = BTA_PBS_OBX_ABORT_EVT;
            break;
        case OBX_CLOSE_IND_EVT:
            event = BTA_PBS_OBX_CLOSE_EVT;
            break;
        case OBX_PASSWORD_EVT:
            event = BTA_PBS_OBX_PASSWORD_EVT;
            break;
        case OBX_PUT_REQ_EVT:
            /* the phonebook is read-only */
            OBX_PutRsp(handle, OBX_RSP_BAD_REQUEST, NULL);
            if (p_pkt) GKI_freebuf(p_pkt);
            return;
        case OBX_TIMEOUT_EVT:
            if (p_pkt) GKI_freebuf(p_pkt);
            return;
        default:
            if (p_pkt == NULL) return;
            GKI_freebuf(p_pkt);
            p_pkt = NULL;
            event = BTA_PBS_OBX_DISC_EVT;
            break;
    }
    tBTA_PBS_OBX_EVENT* p = (tBTA_PBS_OBX_EVENT*)GKI_getbuf(sizeof(tBTA_PBS_OBX_EVENT));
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
    bta_sys_sendmsg(p);
}

static void bta_pbs_api_enable(tBTA_PBS_CB* p_cb, tBTA_PBS_API_ENABLE* p_data) {
    tBTA_PBS_CBACK* p_cback = p_data->p_cback;
    memset(p_cb, 0, sizeof *p_cb);
    p_cb->obj_handle = -1;
    p_cb->obj_size = 0xFFFFFFFF;
    p_cb->p_rootpath = (char*)GKI_getbuf(2 * (BTA_PBS_MAX_PATH + 1));
    if (p_cb->p_rootpath == NULL) {
        APPL_TRACE_ERROR("Not enough Resources to run PBS Server");
        if (p_cback) p_cback(BTA_PBS_ENABLE_EVT, NULL);
        return;
    }
    p_cb->p_workdir = p_cb->p_rootpath + BTA_PBS_MAX_PATH + 1;
    p_cb->app_id = p_data->app_id;
    p_cb->p_cback = p_cback;
    p_cb->auth_enabled = p_data->auth_enabled;
    p_cb->scn = BTM_AllocateSCN();
    p_cb->realm_len = p_data->realm_len;
    memcpy(p_cb->realm, p_data->realm, p_data->realm_len);
    snprintf(p_cb->p_rootpath, BTA_PBS_MAX_PATH + 1, "%s", p_data->root_path);
    strcpy(p_cb->p_workdir, p_cb->p_rootpath);
    BTM_SetSecurityLevel(FALSE, p_data->servname, BTA_PBS_SEC_ID, p_data->sec_mask, 3 /* RFCOMM */, 3,
                         p_cb->scn);

    tOBX_TARGET target;
    memset(&target, 0, sizeof target);
    target.len = sizeof bta_pbs_target;
    memcpy(target.target, bta_pbs_target, sizeof bta_pbs_target);
    tOBX_StartParams sp;
    memset(&sp, 0, sizeof sp);
    sp.p_target = &target;
    sp.p_cback = bta_pbs_obx_cback;
    sp.mtu = BTA_PBS_PKT_SIZE;
    sp.scn = p_cb->scn;
    sp.authenticate = p_cb->auth_enabled;
    sp.auth_option = p_bta_pbs_cfg->userid_req ? OBX_AO_USR_ID : 0;
    sp.realm_charset = p_bta_pbs_cfg->realm_charset;
    sp.p_realm = p_cb->realm;
    sp.realm_len = p_cb->realm_len;
    tOBX_STATUS st = OBX_StartServer(&sp, &p_cb->obx_handle);
    if (st != OBX_SUCCESS) {
        APPL_TRACE_ERROR("OBX_StartServer returns error (%d)", st);
    } else {
        p_cb->state = BTA_PBS_LISTEN_ST;
        tBTA_UTL_COD cod;
        memset(&cod, 0, sizeof cod);
        cod.service = 0x1000; /* object transfer */
        utl_set_device_class(&cod, BTA_UTL_SET_COD_SERVICE_CLASS);
        bta_pbs_sdp_register(p_cb, p_data->servname);
    }
    if (p_cback) p_cback(BTA_PBS_ENABLE_EVT, NULL);
}

BOOLEAN bta_pbs_hdl_event(BT_HDR* p_msg) {
    if (p_msg->event == BTA_PBS_API_ENABLE_EVT)
        bta_pbs_api_enable(&bta_pbs_cb, (tBTA_PBS_API_ENABLE*)p_msg);
    else
        bta_pbs_sm_execute(&bta_pbs_cb, p_msg->event, (tBTA_PBS_DATA*)p_msg);
    return TRUE;
}

/* ---- helpers ---- */

UINT8* bta_pbs_read_app_params(BT_HDR* p_pkt, UINT8 tag, UINT16* p_len) {
    UINT8* p_data;
    UINT16 len;
    *p_len = 0;
    if (p_pkt == NULL || !OBX_ReadByteStrHdr(p_pkt, OBX_HI_APP_PARMS, &p_data, &len, 0)) return NULL;
    return bta_pbs_find_app_param(p_data, len, tag, p_len);
}

static UINT16 be16(const UINT8* p) {
    return (UINT16)((p[0] << 8) | p[1]);
}

static void bta_pbs_oper_cmpl(tBTA_PBS_CB* p_cb, UINT8 oper, BOOLEAN failed) {
    tBTA_PBS ev;
    memset(&ev, 0, sizeof ev);
    ev.obj.p_name = p_cb->p_path;
    ev.obj.operation = oper;
    ev.obj.status = failed ? 1 : 0;
    if (p_cb->p_cback) p_cb->p_cback(BTA_PBS_OPER_CMPL_EVT, &ev);
}

static void bta_pbs_clean_getput(tBTA_PBS_CB* p_cb, BOOLEAN is_aborted) {
    utl_freebuf((void**)&p_cb->p_pkt);
    if (p_cb->obj_handle >= 0) {
        bta_pbs_co_close(p_cb->obj_handle);
        p_cb->obj_handle = -1;
    }
    if (p_cb->obx_oper != BTA_PBS_OPER_NONE) bta_pbs_oper_cmpl(p_cb, p_cb->obx_oper, is_aborted);
    utl_freebuf((void**)&p_cb->p_name);
    utl_freebuf((void**)&p_cb->p_path);
    p_cb->obj_size = 0xFFFFFFFF;
    p_cb->obx_oper = BTA_PBS_OPER_NONE;
    p_cb->obj_type = 0;
    p_cb->bytes_left = 0;
    p_cb->offset = 0;
    p_cb->acc_active = 0;
    p_cb->aborting = 0;
    p_cb->is_index_only = 0;
    p_cb->last_entry_pending = 0;
    p_cb->held_len = p_cb->held_off = 0;
    p_cb->num_vlist_idxs = 0;
    memset(&p_cb->getvlist_app_params, 0, sizeof p_cb->getvlist_app_params);
    memset(&p_cb->pullpb_app_params, 0, sizeof p_cb->pullpb_app_params);
    memset(&p_cb->vlist, 0, sizeof p_cb->vlist);
}

static void bta_pbs_req_app_access(UINT8 oper, tBTA_PBS_CB* p_cb) {
    tBTA_PBS_ACCESS* p_acc = (tBTA_PBS_ACCESS*)GKI_getbuf(sizeof(tBTA_PBS_ACCESS));
    if (p_acc == NULL) return;
    memset(p_acc, 0, sizeof *p_acc);
    APPL_TRACE_EVENT("ACCESS REQ: [%s]", p_cb->p_path ? p_cb->p_path : "");
    p_acc->p_name = p_cb->p_path;
    p_acc->oper = oper;
    bdcpy(p_acc->bd_addr, p_cb->bd_addr);
    const UINT8* name = BTM_SecReadDevName(p_cb->bd_addr);
    if (name) snprintf(p_acc->dev_name, sizeof p_acc->dev_name, "%s", (const char*)name);
    p_cb->acc_active = oper;
    if (p_cb->p_cback) p_cb->p_cback(BTA_PBS_ACCESS_EVT, (tBTA_PBS*)p_acc);
    GKI_freebuf(p_acc);
}

/* ends a pull with the response code: the body built so far with OK or Continue */
static void bta_pbs_get_file_rsp(UINT8 rsp_code, UINT16 num_read) {
    tBTA_PBS_CB* p_cb = &bta_pbs_cb;
    BT_HDR* p_pkt = p_cb->p_pkt;
    if ((rsp_code == OBX_RSP_CONTINUE || rsp_code == OBX_RSP_OK) && p_pkt) {
        if (p_cb->p_start) OBX_AddBodyEnd(p_pkt, p_cb->p_start, num_read, rsp_code == OBX_RSP_OK);
        p_cb->p_pkt = NULL;
        p_cb->p_start = NULL;
        OBX_GetRsp(p_cb->obx_handle, rsp_code, p_pkt);
        if (rsp_code == OBX_RSP_OK) bta_pbs_clean_getput(p_cb, FALSE);
        return;
    }
    p_cb->p_pkt = NULL;
    p_cb->p_start = NULL;
    OBX_GetRsp(p_cb->obx_handle, rsp_code, p_pkt);
    bta_pbs_clean_getput(p_cb, TRUE);
}

/* a Body in the prepared packet and the next block read into it */
static void bta_pbs_start_read(tBTA_PBS_CB* p_cb) {
    UINT16 room = 0;
    p_cb->p_start = p_cb->p_pkt ? OBX_AddBodyStart(p_cb->p_pkt, &room) : NULL;
    if (p_cb->p_start == NULL) {
        bta_pbs_get_file_rsp(OBX_RSP_INTERNAL_SERVER_ERROR, 0);
        return;
    }
    p_cb->bytes_left = room;
    p_cb->cout_active = TRUE;
    bta_pbs_co_read(p_cb->obj_handle, p_cb->obx_oper, p_cb->p_start, room);
}

static void bta_pbs_read_next(tBTA_PBS_CB* p_cb) {
    utl_freebuf((void**)&p_cb->p_pkt);
    p_cb->p_pkt = OBX_HdrInit(p_cb->obx_handle, BTA_PBS_RSP_SIZE);
    bta_pbs_start_read(p_cb);
}

/* PhonebookSize (when with_size) and, for the missed calls, NewMissedCalls */
static void bta_pbs_add_sizes(tBTA_PBS_CB* p_cb, BT_HDR* p_pkt, BOOLEAN with_size, UINT16 size, UINT8 oper) {
    tOBX_TLV_ITEM items[2];
    UINT8 sz[2] = {(UINT8)(size >> 8), (UINT8)size};
    UINT8 nm = 0;
    UINT8 n = 0;
    if (with_size) items[n++] = tOBX_TLV_ITEM{0x08, 2, sz};
    if (p_cb->obj_type == BTA_PBS_MCH) {
        UINT16 pb = 0, missed = 0;
        bta_pbs_co_getpbinfo(oper, p_cb->obj_type, &pb, &missed);
        nm = (UINT8)(missed > 0xFF ? 0xFF : missed);
        items[n++] = tOBX_TLV_ITEM{0x09, 1, &nm};
    }
    if (n) OBX_AddAppParamHdr(p_pkt, items, n);
}

/* ---- listings ---- */

static BOOLEAN bta_pbs_list_put(tBTA_PBS_CB* p_cb, const char* p, UINT16 n) {
    if (n > p_cb->bytes_left) return FALSE;
    memcpy(p_cb->p_start + p_cb->offset, p, n);
    p_cb->offset = (UINT16)(p_cb->offset + n);
    p_cb->bytes_left = (UINT16)(p_cb->bytes_left - n);
    return TRUE;
}

/* places the held line, as far as the room allows; TRUE when all of it went */
static BOOLEAN bta_pbs_place_held(tBTA_PBS_CB* p_cb) {
    UINT16 rest = (UINT16)(p_cb->held_len - p_cb->held_off);
    UINT16 n = rest < p_cb->bytes_left ? rest : p_cb->bytes_left;
    bta_pbs_list_put(p_cb, p_cb->held + p_cb->held_off, n);
    p_cb->held_off = (UINT16)(p_cb->held_off + n);
    if (p_cb->held_off < p_cb->held_len) return FALSE;
    p_cb->held_len = p_cb->held_off = 0;
    return TRUE;
}

/* the entry's line into the body: OK when it went in, Continue when it waits */
static UINT8 bta_pbs_add_list_entry(tBTA_PBS_CB* p_cb) {
    if (p_cb->is_index_only) return OBX_RSP_OK;
    char* line = p_cb->held;
    int n = snprintf(line, sizeof p_cb->held, " <card handle = \"%s\" name = \"", p_cb->vlist.handle);
    size_t w = (size_t)n;
    for (const char* s = p_cb->vlist.name; *s && w + 8 < sizeof p_cb->held; s++) {
        const char* rep = NULL;
        switch (*s) {
            case '"':
                rep = "&quot;";
                break;
            case '&':
                rep = "&amp;";
                break;
            case '\'':
                rep = "&#039;";
                break;
            case '<':
                rep = "&lt;";
                break;
            case '>':
                rep = "&gt;";
                break;
        }
        if (rep) {
            memcpy(line + w, rep, strlen(rep));
            w += strlen(rep);
        } else {
            line[w++] = *s;
        }
    }
    memcpy(line + w, "\"/>\n", 4);
    w += 4;
    p_cb->held_len = (UINT16)w;
    p_cb->held_off = 0;
    /* a line longer than an empty body goes out in pieces */
    return bta_pbs_place_held(p_cb) ? OBX_RSP_OK : OBX_RSP_CONTINUE;
}

static void bta_pbs_end_of_list(tBTA_PBS_CB* p_cb, UINT8 rsp_code) {
    BT_HDR* p_pkt = p_cb->p_pkt;
    if (rsp_code == OBX_RSP_OK && p_pkt) {
        if (p_cb->is_index_only) {
            bta_pbs_add_sizes(p_cb, p_pkt, TRUE, p_cb->num_vlist_idxs, BTA_PBS_OPER_PULL_VCARD_LIST);
        } else {
            bta_pbs_list_put(p_cb, bta_pbs_list_end, (UINT16)(sizeof bta_pbs_list_end - 1));
            OBX_AddBodyEnd(p_pkt, p_cb->p_start, p_cb->offset, TRUE);
        }
        p_cb->p_pkt = NULL;
        OBX_GetRsp(p_cb->obx_handle, OBX_RSP_OK, p_pkt);
        bta_pbs_clean_getput(p_cb, FALSE);
        return;
    }
    if (rsp_code == OBX_RSP_CONTINUE && p_pkt) {
        if (p_cb->is_index_only) {
            APPL_TRACE_ERROR("bta_pbs_end_of_list: index ONLY, but received OBX_RSP_CONTINUE??");
            bta_pbs_end_of_list(p_cb, OBX_RSP_OK);
            return;
        }
        OBX_AddBodyEnd(p_pkt, p_cb->p_start, p_cb->offset, FALSE);
        p_cb->p_pkt = NULL;
        OBX_GetRsp(p_cb->obx_handle, OBX_RSP_CONTINUE, p_pkt);
        return;
    }
    utl_freebuf((void**)&p_cb->p_pkt);
    OBX_GetRsp(p_cb->obx_handle, rsp_code, NULL);
    bta_pbs_clean_getput(p_cb, TRUE);
}

/* a new response packet with a body; FALSE when none */
static BOOLEAN bta_pbs_list_packet(tBTA_PBS_CB* p_cb, BOOLEAN first) {
    utl_freebuf((void**)&p_cb->p_pkt);
    p_cb->p_pkt = OBX_HdrInit(p_cb->obx_handle, BTA_PBS_RSP_SIZE);
    if (p_cb->p_pkt == NULL) return FALSE;
    p_cb->offset = 0;
    if (p_cb->is_index_only) return TRUE;
    if (first) bta_pbs_add_sizes(p_cb, p_cb->p_pkt, FALSE, 0, BTA_PBS_OPER_PULL_VCARD_LIST);
    UINT16 room = 0;
    p_cb->p_start = OBX_AddBodyStart(p_cb->p_pkt, &room);
    if (p_cb->p_start == NULL || room <= BTA_PBS_LIST_KEEP) return FALSE;
    /* the closing element always fits */
    p_cb->bytes_left = (UINT16)(room - (sizeof bta_pbs_list_end - 1));
    return TRUE;
}

static void bta_pbs_getvlist(tBTA_PBS_CB* p_cb, BOOLEAN first) {
    if (!bta_pbs_list_packet(p_cb, first)) {
        bta_pbs_end_of_list(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR);
        return;
    }
    if (first) {
        if (!p_cb->is_index_only)
            bta_pbs_list_put(p_cb, bta_pbs_list_head, (UINT16)(sizeof bta_pbs_list_head - 1));
        APPL_TRACE_EVENT("PBS Get Vcard List: Name [%s]", p_cb->p_path);
        p_cb->cout_active = TRUE;
        bta_pbs_co_getvlist(p_cb->p_path, &p_cb->getvlist_app_params, TRUE, &p_cb->vlist);
        return;
    }
    APPL_TRACE_EVENT("PBS Get Vcard List: Name [%s] continue", p_cb->p_path);
    if (p_cb->held_len && !bta_pbs_place_held(p_cb)) {
        bta_pbs_end_of_list(p_cb, OBX_RSP_CONTINUE);
        return;
    }
    if (p_cb->last_entry_pending) {
        bta_pbs_end_of_list(p_cb, OBX_RSP_OK);
        return;
    }
    p_cb->cout_active = TRUE;
    bta_pbs_co_getvlist(p_cb->p_path, &p_cb->getvlist_app_params, FALSE, &p_cb->vlist);
}

static void bta_pbs_ci_vlist_act(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data) {
    tBTA_PBS_CI_VLIST_EVT* p = &p_data->vlist_evt;
    if (p_cb->obx_oper != BTA_PBS_OPER_PULL_VCARD_LIST) return;
    p_cb->cout_active = FALSE;
    if (p_cb->aborting) {
        /* the Abort that came during the call-out is finished now */
        bta_pbs_clean_getput(p_cb, TRUE);
        OBX_AbortRsp(p_cb->obx_handle, OBX_RSP_OK, NULL);
        return;
    }
    if (p->status == BTA_PBS_CO_ENOENT) {
        bta_pbs_end_of_list(p_cb, OBX_RSP_NOT_FOUND);
        return;
    }
    if (p->status != BTA_PBS_CO_OK) {
        bta_pbs_end_of_list(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR);
        return;
    }
    UINT8 rsp = OBX_RSP_OK;
    const char* h = p_cb->vlist.handle;
    if (h[0] && strcmp(h, ".") != 0 && strcmp(h, "..") != 0) {
        p_cb->num_vlist_idxs++;
        rsp = bta_pbs_add_list_entry(p_cb);
    }
    if (rsp == OBX_RSP_OK) {
        if (p->final) {
            bta_pbs_end_of_list(p_cb, OBX_RSP_OK);
        } else {
            p_cb->cout_active = TRUE;
            bta_pbs_co_getvlist(p_cb->p_path, &p_cb->getvlist_app_params, FALSE, &p_cb->vlist);
        }
        return;
    }
    if (p->final) p_cb->last_entry_pending = TRUE;
    bta_pbs_end_of_list(p_cb, OBX_RSP_CONTINUE);
}

/* ---- actions ---- */

static void bta_pbs_obx_connect(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data) {
    tBTA_PBS_OBX_EVENT* p_evt = &p_data->obx_evt;
    p_cb->peer_mtu = p_evt->param.conn.mtu;
    bdcpy(p_cb->bd_addr, p_evt->param.conn.peer_addr);
    APPL_TRACE_EVENT("PBS Connect: peer mtu 0x%04x", p_cb->peer_mtu);
    OBX_ConnectRsp(p_evt->handle, OBX_RSP_OK, NULL);
    strcpy(p_cb->p_workdir, p_cb->p_rootpath);
    bta_sys_conn_open(BTA_ID_PBS, p_cb->app_id, p_cb->bd_addr);
    tBTA_PBS ev;
    memset(&ev, 0, sizeof ev);
    const UINT8* name = BTM_SecReadDevName(p_cb->bd_addr);
    if (name) snprintf((char*)ev.open.dev_name, sizeof ev.open.dev_name, "%s", (const char*)name);
    bdcpy(ev.open.bd_addr, p_cb->bd_addr);
    if (p_cb->p_cback) p_cb->p_cback(BTA_PBS_OPEN_EVT, &ev);
    utl_freebuf((void**)&p_evt->p_pkt);
}

static void bta_pbs_obx_disc(tBTA_PBS_CB*, tBTA_PBS_DATA* p_data) {
    tBTA_PBS_OBX_EVENT* p_evt = &p_data->obx_evt;
    OBX_DisconnectRsp(p_evt->handle,
                      p_evt->obx_event == OBX_DISCONNECT_REQ_EVT ? OBX_RSP_OK : OBX_RSP_BAD_REQUEST, NULL);
    utl_freebuf((void**)&p_evt->p_pkt);
}

static void bta_pbs_obx_close(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data) {
    if (!p_cb->cout_active)
        bta_pbs_sm_execute(p_cb, BTA_PBS_CLOSE_CMPL_EVT, p_data);
    else
        utl_freebuf((void**)&p_data->obx_evt.p_pkt);
}

static void bta_pbs_close_complete(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data) {
    p_cb->cout_active = FALSE;
    bta_pbs_clean_getput(p_cb, TRUE);
    bta_sys_conn_close(BTA_ID_PBS, p_cb->app_id, p_cb->bd_addr);
    memset(p_cb->bd_addr, 0, BD_ADDR_LEN);
    if (p_cb->p_cback) p_cb->p_cback(BTA_PBS_CLOSE_EVT, NULL);
    if ((p_data->hdr.event == BTA_PBS_OBX_CLOSE_EVT || p_data->hdr.event == BTA_PBS_CLOSE_CMPL_EVT) &&
        p_data->obx_evt.p_pkt) {
        APPL_TRACE_WARNING("PBS: OBX CLOSE CALLED WITH non-NULL Packet!!!");
        utl_freebuf((void**)&p_data->obx_evt.p_pkt);
    }
}

static void bta_pbs_obx_password(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data) {
    tBTA_PBS_OBX_EVENT* p_evt = &p_data->obx_evt;
    tBTA_PBS ev;
    memset(&ev, 0, sizeof ev);
    UINT8* p_uid = NULL;
    UINT8 uid_len = 0, options = 0;
    BOOLEAN challenged = FALSE;
    UINT8 uid[256];
    if (p_evt->p_pkt && OBX_ReadAuthParams(p_evt->p_pkt, &p_uid, &uid_len, &challenged, &options) && p_uid &&
        uid_len) {
        memcpy(uid, p_uid, uid_len);
        ev.auth.p_userid = uid;
        ev.auth.userid_len = uid_len;
    }
    ev.auth.userid_required = (options & OBX_AO_USR_ID) != 0;
    utl_freebuf((void**)&p_evt->p_pkt);
    if (p_cb->p_cback) p_cb->p_cback(BTA_PBS_AUTH_EVT, &ev);
}

static void bta_pbs_api_authrsp(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data) {
    tBTA_PBS_API_AUTHRSP* p = &p_data->auth_rsp;
    OBX_Password(p_cb->obx_handle, p->key_len ? (UINT8*)p->password : NULL, p->key_len,
                 p->userid_len ? (UINT8*)p->userid : NULL, p->userid_len);
}

static void bta_pbs_api_close(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA*) {
    BD_ADDR bd;
    if (OBX_GetPeerAddr(p_cb->obx_handle, bd) != 0)
        OBX_DisconnectRsp(p_cb->obx_handle, OBX_RSP_SERVICE_UNAVAILABLE, NULL);
    else if (p_cb->p_cback)
        p_cb->p_cback(BTA_PBS_CLOSE_EVT, NULL);
}

static void bta_pbs_conn_err_rsp(tBTA_PBS_CB*, tBTA_PBS_DATA* p_data) {
    OBX_ConnectRsp(p_data->obx_evt.handle, OBX_RSP_BAD_REQUEST, NULL);
    utl_freebuf((void**)&p_data->obx_evt.p_pkt);
}

static void bta_pbs_disc_err_rsp(tBTA_PBS_CB*, tBTA_PBS_DATA* p_data) {
    OBX_DisconnectRsp(p_data->obx_evt.handle, OBX_RSP_BAD_REQUEST, NULL);
    utl_freebuf((void**)&p_data->obx_evt.p_pkt);
}

static void bta_pbs_gasp_err_rsp(tBTA_PBS_CB*, tBTA_PBS_DATA* p_data) {
    tBTA_PBS_OBX_EVENT* p_evt = &p_data->obx_evt;
    if (p_evt->obx_event == OBX_GET_REQ_EVT)
        OBX_GetRsp(p_evt->handle, p_evt->rsp_code, NULL);
    else if (p_evt->obx_event == OBX_SETPATH_REQ_EVT)
        OBX_SetPathRsp(p_evt->handle, p_evt->rsp_code, NULL);
    else if (p_evt->obx_event == OBX_ABORT_REQ_EVT)
        OBX_AbortRsp(p_evt->handle, p_evt->rsp_code, NULL);
    utl_freebuf((void**)&p_evt->p_pkt);
}

static void bta_pbs_appl_tout(tBTA_PBS_CB*, tBTA_PBS_DATA*) {}

static void bta_pbs_obx_abort(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data) {
    utl_freebuf((void**)&p_data->obx_evt.p_pkt);
    if (!p_cb->cout_active) {
        bta_pbs_clean_getput(p_cb, TRUE);
        OBX_AbortRsp(p_cb->obx_handle, OBX_RSP_OK, NULL);
    } else {
        p_cb->aborting = TRUE;
    }
}

/* folder + '/' + name into out (maximum path); FALSE when too long */
static BOOLEAN bta_pbs_join(const char* p_dir, const char* p_name, char* p_out) {
    int n = snprintf(p_out, BTA_PBS_MAX_PATH + 1, "%s/%s", p_dir, p_name);
    return n >= 0 && n <= BTA_PBS_MAX_PATH;
}

static void bta_pbs_proc_get_file(tBTA_PBS_CB* p_cb, UINT8 oper) {
    p_cb->p_path = (char*)GKI_getbuf(BTA_PBS_MAX_PATH + 1);
    const char* base = oper == BTA_PBS_OPER_PULL_VCARD_ENTRY ? p_cb->p_workdir : p_cb->p_rootpath;
    if (p_cb->p_path == NULL || !bta_pbs_join(base, p_cb->p_name, p_cb->p_path)) {
        OBX_GetRsp(p_cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
        bta_pbs_clean_getput(p_cb, TRUE);
        return;
    }
    if (oper == BTA_PBS_OPER_PULL_VCARD_ENTRY)
        APPL_TRACE_EVENT("PBS PULL VCARD ENTRY: Name [%s]", p_cb->p_path);
    else
        APPL_TRACE_EVENT("PBS PULL PB : Name [%s]", p_cb->p_path);
    p_cb->obx_oper = oper;
    bta_pbs_req_app_access(oper, p_cb);
}

static void bta_pbs_obx_get(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data) {
    tBTA_PBS_OBX_EVENT* p_evt = &p_data->obx_evt;
    BT_HDR* p_pkt = p_evt->p_pkt;
    if (p_cb->obx_oper == BTA_PBS_OPER_PULL_VCARD_LIST && !p_cb->acc_active) {
        if (!p_cb->cout_active) bta_pbs_getvlist(p_cb, FALSE);
        utl_freebuf((void**)&p_evt->p_pkt);
        return;
    }
    if ((p_cb->obx_oper == BTA_PBS_OPER_PULL_PB || p_cb->obx_oper == BTA_PBS_OPER_PULL_VCARD_ENTRY) &&
        !p_cb->acc_active) {
        if (!p_cb->cout_active && p_cb->obj_handle >= 0) bta_pbs_read_next(p_cb);
        utl_freebuf((void**)&p_evt->p_pkt);
        return;
    }
    if (p_cb->obx_oper != BTA_PBS_OPER_NONE) { /* an access answer is awaited */
        utl_freebuf((void**)&p_evt->p_pkt);
        return;
    }
    UINT8 rsp = 0;
    UINT8* p_type = NULL;
    UINT16 type_len = 0;
    char type[32] = "";
    p_cb->p_name = (char*)GKI_getbuf(BTA_PBS_MAX_NAME + 1);
    if (p_cb->p_name == NULL) {
        rsp = OBX_RSP_INTERNAL_SERVER_ERROR;
    } else {
        p_cb->p_name[0] = '\0';
        BOOLEAN has_name = OBX_CheckHdr(p_pkt, OBX_HI_NAME) != NULL;
        if (has_name) OBX_ReadUtf8NameHdr(p_pkt, (UINT8*)p_cb->p_name, BTA_PBS_MAX_NAME + 1);
        if (!OBX_ReadTypeHdr(p_pkt, &p_type, &type_len) || type_len == 0 || type_len >= sizeof type) {
            rsp = OBX_RSP_BAD_REQUEST; /* a Get without a Type is answered, not left pending */
        } else {
            memcpy(type, p_type, type_len);
            type[type_len] = '\0';
            UINT8* v;
            UINT16 l;
            if (strcmp(type, "x-bt/vcard-listing") == 0) {
                tBTA_PBS_VCARDLIST_APP_PARAMS* lp = &p_cb->getvlist_app_params;
                memset(lp, 0, sizeof *lp);
                lp->max_count = 0xFFFF;
                if ((v = bta_pbs_read_app_params(p_pkt, 0x04, &l)) != NULL && l == 2) lp->max_count = be16(v);
                if ((v = bta_pbs_read_app_params(p_pkt, 0x05, &l)) != NULL && l == 2)
                    lp->start_offset = be16(v);
                if ((v = bta_pbs_read_app_params(p_pkt, 0x01, &l)) != NULL && l == 1) lp->order = v[0];
                if ((v = bta_pbs_read_app_params(p_pkt, 0x03, &l)) != NULL && l == 1) lp->attribute = v[0];
                if ((v = bta_pbs_read_app_params(p_pkt, 0x02, &l)) != NULL) {
                    /* a search value has a field of its own size */
                    while (l > 0 && v[l - 1] == '\0') l--;
                    if (l > sizeof lp->value) {
                        rsp = OBX_RSP_BAD_REQUEST;
                    } else {
                        memcpy(lp->value, v, l);
                        lp->value_len = l;
                    }
                }
                if (rsp == 0) {
                    const char* n = p_cb->p_name;
                    p_cb->obj_type = BTA_PBS_PB;
                    if (!strcmp(n, "ich")) p_cb->obj_type = BTA_PBS_ICH;
                    if (!strcmp(n, "och")) p_cb->obj_type = BTA_PBS_OCH;
                    if (!strcmp(n, "mch")) p_cb->obj_type = BTA_PBS_MCH;
                    if (!strcmp(n, "cch")) p_cb->obj_type = BTA_PBS_CCH;
                    p_cb->p_path = (char*)GKI_getbuf(BTA_PBS_MAX_PATH + 1);
                    size_t wl = strlen(p_cb->p_workdir);
                    if (p_cb->p_path == NULL) {
                        rsp = OBX_RSP_INTERNAL_SERVER_ERROR;
                    } else if (n[0] == '\0') {
                        APPL_TRACE_EVENT("PBS OBX GET:  Missing Name Header...Assuming current directory");
                        if (wl >= 7 && strcmp(p_cb->p_workdir + wl - 7, "telecom") == 0)
                            rsp = OBX_RSP_NOT_FOUND;
                        else
                            strcpy(p_cb->p_path, p_cb->p_workdir);
                    } else {
                        APPL_TRACE_EVENT("PBS VList Get: Name [%s]", n);
                        if (!bta_pbs_join(p_cb->p_workdir, n, p_cb->p_path)) rsp = OBX_RSP_BAD_REQUEST;
                    }
                    if (rsp == 0) {
                        if (lp->max_count == 0) {
                            p_cb->is_index_only = TRUE;
                            lp->max_count = 0xFFFF;
                            lp->start_offset = 0;
                        }
                        p_cb->num_vlist_idxs = 0;
                        p_cb->obx_oper = BTA_PBS_OPER_PULL_VCARD_LIST;
                        bta_pbs_req_app_access(BTA_PBS_OPER_PULL_VCARD_LIST, p_cb);
                    }
                }
            } else if (strcmp(type, "x-bt/phonebook") == 0 || strcmp(type, "x-bt/vcard") == 0) {
                UINT8 oper = strcmp(type, "x-bt/phonebook") == 0 ? BTA_PBS_OPER_PULL_PB
                                                                 : BTA_PBS_OPER_PULL_VCARD_ENTRY;
                tBTA_PBS_PULLPB_APP_PARAMS* pp = &p_cb->pullpb_app_params;
                memset(pp, 0, sizeof *pp);
                pp->max_count = 0xFFFF;
                if ((v = bta_pbs_read_app_params(p_pkt, 0x06, &l)) != NULL)
                    pp->filter = l == 8 ? ((UINT32)v[4] << 24 | (UINT32)v[5] << 16 | (UINT32)v[6] << 8 | v[7])
                                 : l == 4
                                     ? ((UINT32)v[0] << 24 | (UINT32)v[1] << 16 | (UINT32)v[2] << 8 | v[3])
                                     : 0;
                if ((v = bta_pbs_read_app_params(p_pkt, 0x07, &l)) != NULL && l == 1) pp->format = v[0];
                APPL_TRACE_EVENT("PBS File Get: Name [%s], operation %d", p_cb->p_name, oper);
                if (oper == BTA_PBS_OPER_PULL_PB) {
                    if (!has_name || p_cb->p_name[0] == '\0') {
                        rsp = OBX_RSP_BAD_REQUEST;
                    } else {
                        static const char* const objs[] = {"telecom/pb.vcf", "telecom/ich.vcf",
                                                           "telecom/och.vcf", "telecom/mch.vcf",
                                                           "telecom/cch.vcf"};
                        for (UINT8 k = 0; k < 5; k++)
                            if (strcmp(p_cb->p_name, objs[k]) == 0) p_cb->obj_type = (UINT8)(k + 1);
                        if ((v = bta_pbs_read_app_params(p_pkt, 0x04, &l)) != NULL && l == 2)
                            pp->max_count = be16(v);
                        if ((v = bta_pbs_read_app_params(p_pkt, 0x05, &l)) != NULL && l == 2)
                            pp->start_offset = be16(v);
                    }
                }
                if (rsp == 0) bta_pbs_proc_get_file(p_cb, oper);
            } else {
                rsp = OBX_RSP_BAD_REQUEST;
            }
        }
    }
    utl_freebuf((void**)&p_evt->p_pkt);
    if (rsp != 0) {
        OBX_GetRsp(p_evt->handle, rsp, NULL);
        bta_pbs_clean_getput(p_cb, TRUE);
    }
}

static BOOLEAN bta_pbs_known_folder(const char* n) {
    static const char* const f[] = {"pb", "telecom", "ich", "och", "mch", "cch", "SIM1"};
    for (auto s : f)
        if (strcmp(n, s) == 0) return TRUE;
    return FALSE;
}

/* the folder change; 0 when access was asked, else the answer */
static UINT8 bta_pbs_chdir(tBTA_PBS_CB* p_cb, BOOLEAN backup) {
    if (backup) {
        if (strcmp(p_cb->p_workdir, p_cb->p_rootpath) == 0) return OBX_RSP_NOT_FOUND;
        char* s = strrchr(p_cb->p_workdir, '/');
        size_t rl = strlen(p_cb->p_rootpath);
        if (s == NULL || (size_t)(s - p_cb->p_workdir) < rl)
            strcpy(p_cb->p_workdir, p_cb->p_rootpath);
        else
            *s = '\0';
        p_cb->obj_type = 0;
        return OBX_RSP_OK;
    }
    if (p_cb->p_name[0] == '\0') {
        strcpy(p_cb->p_workdir, p_cb->p_rootpath);
        APPL_TRACE_EVENT("PBS: Setting current path to ROOT");
        p_cb->obj_type = 0;
        return OBX_RSP_OK;
    }
    if (!bta_pbs_join(p_cb->p_workdir, p_cb->p_name, p_cb->p_path)) return OBX_RSP_INTERNAL_SERVER_ERROR;
    if (!bta_pbs_known_folder(p_cb->p_name)) return OBX_RSP_BAD_REQUEST;
    UINT8 is_dir = 0;
    if (bta_fs_co_access(p_cb->p_path, 0, &is_dir, p_cb->app_id) != BTA_FS_CO_OK || !is_dir)
        return OBX_RSP_NOT_FOUND;
    bta_pbs_req_app_access(BTA_PBS_OPER_SET_PB, p_cb);
    return 0;
}

static void bta_pbs_obx_setpath(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data) {
    tBTA_PBS_OBX_EVENT* p_evt = &p_data->obx_evt;
    UINT8 flag = p_evt->param.setpath.flag;
    UINT8 rsp;
    if (p_evt->handle != p_cb->obx_handle || ((flag & SETPATH_BACKUP) && !(flag & SETPATH_DONT_CREATE)) ||
        p_cb->obx_oper != BTA_PBS_OPER_NONE) {
        rsp = OBX_RSP_BAD_REQUEST;
    } else {
        p_cb->obx_oper = BTA_PBS_OPER_SET_PB;
        p_cb->p_name = (char*)GKI_getbuf(BTA_PBS_MAX_NAME + 1);
        p_cb->p_path = (char*)GKI_getbuf(BTA_PBS_MAX_PATH + BTA_PBS_MAX_NAME + 2);
        if (p_cb->p_name == NULL || p_cb->p_path == NULL) {
            rsp = OBX_RSP_INTERNAL_SERVER_ERROR;
        } else {
            p_cb->p_name[0] = '\0';
            p_cb->p_path[0] = '\0';
            if (OBX_CheckHdr(p_evt->p_pkt, OBX_HI_NAME) != NULL)
                OBX_ReadUtf8NameHdr(p_evt->p_pkt, (UINT8*)p_cb->p_name, BTA_PBS_MAX_NAME + 1);
            rsp = bta_pbs_chdir(p_cb, (flag & SETPATH_BACKUP) != 0);
        }
    }
    utl_freebuf((void**)&p_evt->p_pkt);
    if (rsp == 0) return; /* the access answer completes it */
    OBX_SetPathRsp(p_evt->handle, rsp, NULL);
    if (p_cb->obx_oper == BTA_PBS_OPER_SET_PB) {
        bta_pbs_oper_cmpl(p_cb, BTA_PBS_OPER_SET_PB, rsp != OBX_RSP_OK);
        p_cb->obx_oper = BTA_PBS_OPER_NONE;
        bta_pbs_clean_getput(p_cb, rsp != OBX_RSP_OK);
    }
}

static void bta_pbs_api_accessrsp(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data) {
    tBTA_PBS_API_ACCESSRSP* p = &p_data->access_rsp;
    if (p->oper < BTA_PBS_OPER_PULL_PB || p->oper > BTA_PBS_OPER_PULL_VCARD_ENTRY) {
        APPL_TRACE_WARNING("PBS ACCRSP: Unknown tBTA_PBS_OPER value (%d)", p->oper);
        return;
    }
    if (p->oper != p_cb->acc_active) {
        APPL_TRACE_WARNING("PBS ACCRSP: not match active:%d, rsp:%d", p_cb->acc_active, p->oper);
        return;
    }
    p_cb->acc_active = 0;
    BOOLEAN allow = p->flag == BTA_PBS_ACCESS_ALLOW;
    switch (p->oper) {
        case BTA_PBS_OPER_PULL_PB:
        case BTA_PBS_OPER_PULL_VCARD_ENTRY:
            if (allow) {
                p_cb->cout_active = TRUE;
                bta_pbs_co_open(p_cb->p_path, p->oper, &p_cb->pullpb_app_params);
            } else {
                bta_pbs_get_file_rsp(OBX_RSP_UNAUTHORIZED, 0);
            }
            break;
        case BTA_PBS_OPER_PULL_VCARD_LIST:
            if (allow)
                bta_pbs_getvlist(p_cb, TRUE);
            else
                bta_pbs_end_of_list(p_cb, OBX_RSP_UNAUTHORIZED);
            break;
        case BTA_PBS_OPER_SET_PB: {
            UINT8 rsp = OBX_RSP_UNAUTHORIZED;
            if (allow) {
                const char* n = p_cb->p_name;
                p_cb->obj_type = !strcmp(n, "pb")    ? BTA_PBS_PB
                                 : !strcmp(n, "ich") ? BTA_PBS_ICH
                                 : !strcmp(n, "och") ? BTA_PBS_OCH
                                 : !strcmp(n, "mch") ? BTA_PBS_MCH
                                 : !strcmp(n, "cch") ? BTA_PBS_CCH
                                                     : 0;
                snprintf(p_cb->p_workdir, BTA_PBS_MAX_PATH + 1, "%s", p_cb->p_path);
                APPL_TRACE_EVENT("PBS: SET NEW PATH [%s]", p_cb->p_workdir);
                rsp = OBX_RSP_OK;
            }
            OBX_SetPathRsp(p_cb->obx_handle, rsp, NULL);
            bta_pbs_clean_getput(p_cb, rsp != OBX_RSP_OK);
            break;
        }
    }
}

static void bta_pbs_ci_open_act(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data) {
    tBTA_PBS_CI_OPEN_EVT* p = &p_data->open_evt;
    p_cb->cout_active = FALSE;
    if (p_cb->aborting) {
        if (p->handle >= 0) p_cb->obj_handle = p->handle;
        bta_pbs_clean_getput(p_cb, TRUE);
        OBX_AbortRsp(p_cb->obx_handle, OBX_RSP_OK, NULL);
        return;
    }
    if (p_cb->obx_oper != BTA_PBS_OPER_PULL_PB && p_cb->obx_oper != BTA_PBS_OPER_PULL_VCARD_ENTRY) return;
    if (p->status != BTA_PBS_CO_OK) {
        bta_pbs_get_file_rsp(p->status == BTA_PBS_CO_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND, 0);
        return;
    }
    p_cb->obj_size = p->file_size;
    p_cb->obj_handle = p->handle;
    utl_freebuf((void**)&p_cb->p_pkt);
    p_cb->p_pkt = OBX_HdrInit(p_cb->obx_handle, BTA_PBS_RSP_SIZE);
    if (p_cb->p_pkt == NULL) {
        bta_pbs_get_file_rsp(OBX_RSP_INTERNAL_SERVER_ERROR, 0);
        return;
    }
    p_cb->p_start = NULL;
    if (p_cb->obx_oper == BTA_PBS_OPER_PULL_PB &&
        (p_cb->pullpb_app_params.max_count == 0 || p_cb->obj_type == BTA_PBS_MCH)) {
        BOOLEAN size_only = p_cb->pullpb_app_params.max_count == 0;
        UINT16 size = 0, missed = 0;
        if (size_only) {
            bta_pbs_co_getpbinfo(BTA_PBS_OPER_PULL_PB, p_cb->obj_type, &size, &missed);
            p_cb->obj_size = 0;
        }
        bta_pbs_add_sizes(p_cb, p_cb->p_pkt, size_only, size, BTA_PBS_OPER_PULL_PB);
    }
    if (p_cb->obj_size != 0 && p_cb->obj_handle >= 0) {
        bta_pbs_start_read(p_cb); /* the first block goes with the headers */
        return;
    }
    /* nothing to read: OK, with an empty final body unless only the size was asked */
    if (p_cb->obx_oper == BTA_PBS_OPER_PULL_PB && p_cb->pullpb_app_params.max_count != 0) {
        UINT16 room = 0;
        p_cb->p_start = OBX_AddBodyStart(p_cb->p_pkt, &room);
    }
    bta_pbs_get_file_rsp(OBX_RSP_OK, 0);
}

static void bta_pbs_ci_read_act(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA* p_data) {
    tBTA_PBS_CI_READ_EVT* p = &p_data->read_evt;
    p_cb->cout_active = FALSE;
    if (p_cb->aborting) {
        bta_pbs_clean_getput(p_cb, TRUE);
        OBX_AbortRsp(p_cb->obx_handle, OBX_RSP_OK, NULL);
        return;
    }
    if ((p_cb->obx_oper != BTA_PBS_OPER_PULL_PB && p_cb->obx_oper != BTA_PBS_OPER_PULL_VCARD_ENTRY) ||
        p->handle != p_cb->obj_handle) {
        bta_pbs_get_file_rsp(OBX_RSP_INTERNAL_SERVER_ERROR, 0);
        return;
    }
    if (p->status != BTA_PBS_CO_OK) {
        bta_pbs_get_file_rsp(OBX_RSP_INTERNAL_SERVER_ERROR, 0);
        return;
    }
    if (!p->final && p->num_read < p_cb->bytes_left)
        APPL_TRACE_DEBUG("PBS Read: Requested (0x%04x), Read In (0x%04x)", p_cb->bytes_left, p->num_read);
    bta_pbs_get_file_rsp(p->final ? OBX_RSP_OK : OBX_RSP_CONTINUE, p->num_read);
}

static void bta_pbs_api_disable(tBTA_PBS_CB* p_cb, tBTA_PBS_DATA*) {
    bta_pbs_clean_getput(p_cb, TRUE);
    OBX_StopServer(p_cb->obx_handle);
    if (p_cb->sdp_handle) SDP_DeleteRecord(p_cb->sdp_handle);
    p_cb->sdp_handle = 0;
    bta_sys_remove_uuid(0x112F);
    BTM_FreeSCN(p_cb->scn);
    BTM_SecClrService(BTA_PBS_SEC_ID);
    utl_freebuf((void**)&p_cb->p_rootpath);
    p_cb->p_workdir = NULL;
}
