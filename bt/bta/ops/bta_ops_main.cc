/* Object push server: state table, event routing, enable and the actions. */
#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_fs_co.h"
#include "bta_fs_co_root.h"
#include "bta_fs_path.h"
#include "bta_ops_int.h"
#include "btm_int.h"
#include "gki.h"
#include "goep_api.h"
#include "l2c_api.h"
#include "sdp_api.h"

// Serves one object push connection at a time from the control block bta_ops_cb. OBEX callbacks
// become messages, and bta_ops_hdl_event sends these, the API requests and the file call-ins
// through a table that picks an action by event and state. A transfer goes from the peer's request
// to the application's access answer, the file open, and then writes or reads whose call-ins send
// the reply. While cout_active is set a call-out is running, and aborts and closes wait for its
// call-in. bta_ops_clean_getput releases what a transfer holds.
BOOLEAN BTA_DmNeedAmp(UINT32 file_size);

tBTA_OPS_CB bta_ops_cb;

#define BTA_OPS_SEC_ID 6
#define BTA_OPS_PKT_SIZE 0xBFD7
#define BTA_OPS_MAX_NAME 256

typedef void (*tBTA_OPS_ACTION)(tBTA_OPS_CB* p_cb, tBTA_OPS_DATA* p_data);
static void bta_ops_api_disable(tBTA_OPS_CB* p_cb, tBTA_OPS_DATA* p_data);
static void bta_ops_api_accessrsp(tBTA_OPS_CB* p_cb, tBTA_OPS_DATA* p_data);
static void bta_ops_api_close(tBTA_OPS_CB* p_cb, tBTA_OPS_DATA* p_data);
static void bta_ops_ci_write(tBTA_OPS_CB* p_cb, tBTA_OPS_DATA* p_data);
static void bta_ops_ci_read(tBTA_OPS_CB* p_cb, tBTA_OPS_DATA* p_data);
static void bta_ops_ci_open(tBTA_OPS_CB* p_cb, tBTA_OPS_DATA* p_data);
static void bta_ops_obx_connect(tBTA_OPS_CB* p_cb, tBTA_OPS_DATA* p_data);
static void bta_ops_obx_disc(tBTA_OPS_CB* p_cb, tBTA_OPS_DATA* p_data);
static void bta_ops_obx_close(tBTA_OPS_CB* p_cb, tBTA_OPS_DATA* p_data);
static void bta_ops_obx_abort(tBTA_OPS_CB* p_cb, tBTA_OPS_DATA* p_data);
static void bta_ops_obx_put(tBTA_OPS_CB* p_cb, tBTA_OPS_DATA* p_data);
static void bta_ops_obx_get(tBTA_OPS_CB* p_cb, tBTA_OPS_DATA* p_data);
static void bta_ops_close_complete(tBTA_OPS_CB* p_cb, tBTA_OPS_DATA* p_data);

// Indexed by the codes DIS to CCM below, so both lists must keep the same order. That order is not
// the events' order: action 3 is ci write, while event row 3 is ci open.
static const tBTA_OPS_ACTION bta_ops_action[] = {
    bta_ops_api_disable, bta_ops_api_accessrsp, bta_ops_api_close,      bta_ops_ci_write,  bta_ops_ci_read,
    bta_ops_ci_open,     bta_ops_obx_connect,   bta_ops_obx_disc,       bta_ops_obx_close, bta_ops_obx_abort,
    bta_ops_obx_put,     bta_ops_obx_get,       bta_ops_close_complete,
};
enum { DIS, ACC, CLO, CIW, CIR, CIO, CON, DSC, OCL, ABT, PUT, GET, CCM, IGN };
enum { IDL = BTA_OPS_IDLE_ST, LIS = BTA_OPS_LISTEN_ST, CNN = BTA_OPS_CONN_ST, CLS = BTA_OPS_CLOSING_ST };

typedef struct {
    UINT8 action;
    UINT8 next;
} tBTA_OPS_ROW;

/* rows: events 0x700..0x70C; columns: idle, listen, connected, closing */
static const tBTA_OPS_ROW bta_ops_st_tbl[13][4] = {
    /* disable */ {{IGN, IDL}, {DIS, IDL}, {DIS, IDL}, {DIS, IDL}},
    /* access rsp */ {{IGN, IDL}, {IGN, LIS}, {ACC, CNN}, {IGN, CLS}},
    /* close */ {{IGN, IDL}, {IGN, LIS}, {CLO, CLS}, {IGN, CLS}},
    /* ci open */ {{IGN, IDL}, {IGN, LIS}, {CIO, CNN}, {CCM, LIS}},
    /* ci write */ {{IGN, IDL}, {IGN, LIS}, {CIW, CNN}, {CCM, LIS}},
    /* ci read */ {{IGN, IDL}, {IGN, LIS}, {CIR, CNN}, {CCM, LIS}},
    /* obx connect */ {{IGN, IDL}, {CON, CNN}, {IGN, CNN}, {IGN, CLS}},
    /* obx disc */ {{IGN, IDL}, {IGN, LIS}, {DSC, CLS}, {IGN, CLS}},
    /* obx abort */ {{IGN, IDL}, {IGN, LIS}, {ABT, CNN}, {ABT, CLS}},
    /* obx close */ {{IGN, IDL}, {IGN, LIS}, {OCL, CLS}, {OCL, CLS}},
    /* obx put */ {{IGN, IDL}, {IGN, LIS}, {PUT, CNN}, {IGN, CLS}},
    /* obx get */ {{IGN, IDL}, {IGN, LIS}, {GET, CNN}, {IGN, CLS}},
    /* close cmpl */ {{IGN, IDL}, {IGN, LIS}, {IGN, CNN}, {CCM, LIS}},
};

// Looks up the action and next state for an event. A row or state outside the table is discarded
// without changing the state.
static void bta_ops_sm_execute(tBTA_OPS_CB* p_cb, UINT16 event, tBTA_OPS_DATA* p_data) {
    // The low byte is the row: BTA_OPS_OBX_PUT_EVT is the eleventh event, so it gives row 10.
    // Enable and the two controller events would give 13 to 15, but bta_ops_hdl_event takes them
    // first.
    UINT8 row = (UINT8)(event & 0xFF);
    if (row >= 13 || p_cb->state > BTA_OPS_CLOSING_ST) {
        bta_ops_discard_data(event, p_data);
        return;
    }
    const tBTA_OPS_ROW& r = bta_ops_st_tbl[row][p_cb->state];
    // The state must change before the action runs, because bta_ops_obx_close calls back into this
    // function. A close in the connected state first sets closing, then the nested close-complete
    // event finds its closing column and sets listen; a later assignment here would undo that.
    p_cb->state = r.next;
    if (r.action == IGN)
        bta_ops_discard_data(event, p_data);
    else
        bta_ops_action[r.action](p_cb, p_data);
}

// Called by OBEX with each server event; it does no work on the transfer itself but wraps the
// event and its packet in a message for bta_ops_hdl_event. The packet goes along with the message,
// so each path that posts nothing must free it.
static void bta_ops_obx_cback(tOBX_HANDLE handle, UINT8 obx_event, tOBX_EVENT_DATA evt_data, BT_HDR* p_pkt) {
    UINT16 event;
    switch (obx_event) {
        case OBX_CONNECT_REQ_EVT:
            event = BTA_OPS_OBX_CONN_EVT;
            break;
        case OBX_DISCONNECT_REQ_EVT:
            event = BTA_OPS_OBX_DISC_EVT;
            break;
        case OBX_ABORT_REQ_EVT:
            event = BTA_OPS_OBX_ABORT_EVT;
            break;
        case OBX_CLOSE_IND_EVT:
            event = BTA_OPS_OBX_CLOSE_EVT;
            break;
        case OBX_PUT_REQ_EVT:
            event = BTA_OPS_OBX_PUT_EVT;
            break;
        case OBX_GET_REQ_EVT:
            event = BTA_OPS_OBX_GET_EVT;
            break;
        case OBX_MOVE_CH_EVT:
            event = evt_data.move.ctrl_id ? BTA_OPS_AMP_EVT : BTA_OPS_BREDR_EVT;
            break;
        case OBX_TIMEOUT_EVT:
            if (p_pkt) GKI_freebuf(p_pkt);
            return;
        default:
            // An unlisted event that carries a packet is posted as a disconnect. bta_ops_obx_disc
            // sees from obx_event that it was not a real one and answers with a bad request.
            if (p_pkt == NULL) return;
            event = BTA_OPS_OBX_DISC_EVT;
            break;
    }
    tBTA_OPS_OBX_EVT* p = (tBTA_OPS_OBX_EVT*)GKI_getbuf(sizeof(tBTA_OPS_OBX_EVT));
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

// Allocates the RFCOMM channel and the L2CAP PSM, sets security on both, starts the OBEX server
// and then publishes the service record. Security comes before the server starts, so a peer cannot
// connect ahead of it.
static void bta_ops_enable(tBTA_OPS_CB* p_cb, tBTA_OPS_API_ENABLE* p_data) {
    p_cb->scn = BTM_AllocateSCN();
    p_cb->psm = L2CA_AllocatePSM();
    BTM_SetSecurityLevel(FALSE, p_cb->servname, BTA_OPS_SEC_ID, p_cb->sec_mask, 3, 3, p_cb->scn);
    BTM_SetSecurityLevel(FALSE, p_cb->servname, BTA_OPS_SEC_ID, p_cb->sec_mask, p_cb->psm, 0, 0);
    tOBX_StartParams sp;
    memset(&sp, 0, sizeof sp);
    sp.p_cback = bta_ops_obx_cback;
    sp.mtu = BTA_OPS_PKT_SIZE;
    sp.scn = p_cb->scn;
    sp.psm = p_cb->psm;
    sp.srm = p_cb->srm ? OBX_SRM_ENABLE : 0;
    if (OBX_StartServer(&sp, &p_cb->obx_handle) == OBX_SUCCESS) {
        UINT16 svc = 0x1105;
        if (GOEP_Register(p_cb->servname, &p_cb->sdp_handle, p_cb->scn, 1, &svc, 0x1105, 0x0102) ==
            GOEP_SUCCESS) {
            // SDP integers are sent high byte first: a PSM of 0x1021 becomes 0x10, 0x21.
            UINT8 psm[2] = {(UINT8)(p_cb->psm >> 8), (UINT8)p_cb->psm};
            SDP_AddAttribute(p_cb->sdp_handle, GOEP_PSM_ATTR_ID, UINT_DESC_TYPE, 2, psm);
            static const UINT8 fmts[] = {1, 2, 3, 4, 5, 6, 0xFF};
            UINT8 type[7], len[7], val[7];
            UINT8* pval[7];
            UINT16 n = 0;
            // Bit i of formats selects fmts[i], and the chosen entries are packed to the front.
            // With formats 0x41, bits 0 and 6 are set, so the sequence holds 1 and 0xFF and n is
            // 2.
            for (int i = 0; i < 7; i++)
                if (p_cb->formats & (1 << i)) {
                    type[n] = UINT_DESC_TYPE;
                    len[n] = 1;
                    val[n] = fmts[i];
                    pval[n] = &val[n];
                    n++;
                }
            SDP_AddSequence(p_cb->sdp_handle, 0x0303, n, type, len, pval);
        }
        tBTA_UTL_COD cod;
        memset(&cod, 0, sizeof cod);
        cod.service = 0x1000;
        utl_set_device_class(&cod, BTA_UTL_SET_COD_SERVICE_CLASS);
        bta_sys_add_uuid(0x1105);
    } else {
        APPL_TRACE_ERROR("OPS: OBX_StartServer failed");
    }
    // BTA_OpsEnable leaves is_restore at 0 through its memset, so an enable from the API is
    // reported to the application.
    if (!p_data->is_restore && p_cb->p_cback) p_cb->p_cback(BTA_OPS_ENABLE_EVT, NULL);
}

// Reports busy or idle only on a change. pm_state is 1 after idle was reported and 0 after busy or
// before any report: a new connection without a transfer reports idle, its first Put reports busy,
// and the end of the transfer reports idle again. The value 2, set over AMP, matches neither
// branch and silences both reports.
static void bta_ops_report_pm(tBTA_OPS_CB* p_cb) {
    if (p_cb->state == BTA_OPS_CONN_ST) {
        if (p_cb->pm_state == 1 && p_cb->transfer != OPS_OP_NONE) {
            APPL_TRACE_DEBUG("BTA OPS informs DM/PM busy state");
            bta_sys_busy(BTA_ID_OPS, p_cb->app_id, p_cb->bd_addr);
            p_cb->pm_state = 0;
        } else if (p_cb->pm_state == 0 && p_cb->transfer == OPS_OP_NONE) {
            APPL_TRACE_DEBUG("BTA OPS informs DM/PM idle state");
            bta_sys_idle(BTA_ID_OPS, p_cb->app_id, p_cb->bd_addr);
            p_cb->pm_state = 1;
        }
    } else if (p_cb->state == BTA_OPS_LISTEN_ST) {
        // Between connections the value returns to 0, so the next connection reports idle afresh.
        p_cb->pm_state = 0;
    }
}

// Entry point for messages on the stack task. Enable and the controller changes bypass the state
// table; the rest run through it, after which the power state is compared with the new transfer
// state.
BOOLEAN bta_ops_hdl_event(BT_HDR* p_msg) {
    tBTA_OPS_CB* p_cb = &bta_ops_cb;
    tBTA_OPS ev;
    switch (p_msg->event) {
        case BTA_OPS_API_ENABLE_EVT: {
            tBTA_OPS_API_ENABLE* p = (tBTA_OPS_API_ENABLE*)p_msg;
            memset(p_cb, 0, sizeof *p_cb);
            p_cb->p_cback = p->p_cback;
            p_cb->app_id = p->app_id;
            p_cb->srm = p->srm;
            p_cb->sec_mask = p->sec_mask;
            p_cb->formats = p->formats;
            snprintf(p_cb->servname, sizeof p_cb->servname, "%s", p->servname);
            // Stands for an unknown size until a Length header or the opened file supplies one.
            p_cb->obj_size = 0xFFFFFFFF;
            p_cb->fd = -1;
            // Must be set after the memset, which leaves the state idle, where the table ignores
            // connections.
            p_cb->state = BTA_OPS_LISTEN_ST;
            bta_ops_enable(p_cb, p);
            break;
        }
        case BTA_OPS_AMP_EVT:
            APPL_TRACE_DEBUG("BTA OPS informs DM/PM it's over AMP");
            bta_sys_amp(BTA_ID_OPS, p_cb->app_id, p_cb->bd_addr);
            p_cb->pm_state = 2;
            ev.ctrl = 2;
            if (p_cb->p_cback) p_cb->p_cback(BTA_OPS_CONTROLLER_EVT, &ev);
            break;
        case BTA_OPS_BREDR_EVT:
            APPL_TRACE_DEBUG("BTA OPS informs DM/PM it's over BR/EDR");
            bta_sys_idle(BTA_ID_OPS, p_cb->app_id, p_cb->bd_addr);
            p_cb->pm_state = 1;
            ev.ctrl = 1;
            if (p_cb->p_cback) p_cb->p_cback(BTA_OPS_CONTROLLER_EVT, &ev);
            break;
        default:
            bta_ops_sm_execute(p_cb, p_msg->event, (tBTA_OPS_DATA*)p_msg);
            bta_ops_report_pm(p_cb);
            break;
    }
    // TRUE leaves the message buffer to the caller to free, so actions must copy what they need
    // later and release only the packet attached to it.
    return TRUE;
}

/* ---- clean-up ---- */

/* Ends the transfer; a failed push leaves nothing behind. */
static void bta_ops_clean_getput(tBTA_OPS_CB* p_cb, BOOLEAN failed) {
    utl_freebuf((void**)&p_cb->p_pkt);
    if (p_cb->fd >= 0) {
        // Only an open push that failed is abandoned. A pull is closed even when failed is TRUE,
        // since its file was only read.
        if (p_cb->transfer == OPS_OP_PUSH_OBJ && failed) {
            APPL_TRACE_WARNING("OPS: Remove ABORTED Push File Operation [%s], status 0x%02x",
                               p_cb->p_path ? p_cb->p_path : "", 1);
            bta_fs_co_abandon(p_cb->fd, p_cb->app_id);
        } else {
            bta_fs_co_close(p_cb->fd, p_cb->app_id);
        }
        // Makes a repeated clean-up harmless: the descriptor is not closed twice.
        p_cb->fd = -1;
    }
    utl_freebuf((void**)&p_cb->p_name);
    utl_freebuf((void**)&p_cb->p_path);
    // bta_ops_ci_open may have changed the channel criteria for this object, so they are set again
    // here. The test needs the old transfer value and must stay ahead of the reset below.
    if (p_cb->transfer != OPS_OP_NONE) OBX_ChangeCriteria(p_cb->obx_handle, 0x80000005);
    p_cb->transfer = OPS_OP_NONE;
    p_cb->acc_active = 0;
    p_cb->abort_pending = 0;
    p_cb->obj_size = 0xFFFFFFFF;
    p_cb->type[0] = '\0';
}

// Asks the application whether the transfer may go on. The answer comes back later as a message to
// bta_ops_api_accessrsp, and the transfer rests until then.
static void bta_ops_req_app_access(tBTA_OPS_CB* p_cb, UINT8 oper) {
    tBTA_OPS_ACCESS* p = (tBTA_OPS_ACCESS*)GKI_getbuf(sizeof(tBTA_OPS_ACCESS));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    // The name and type point into the control block and the event buffer is freed after the
    // callback, so the application has to copy whatever it keeps.
    p->p_name = p_cb->p_name;
    p->p_type = p_cb->type[0] ? p_cb->type : NULL;
    p->size = p_cb->obj_size;
    const UINT8* n = BTM_SecReadDevName(p_cb->bd_addr);
    // Without a known device name the field stays empty from the memset.
    if (n) snprintf(p->dev_name, sizeof p->dev_name, "%s", (const char*)n);
    bdcpy(p->bd_addr, p_cb->bd_addr);
    p->oper = oper;
    p->format = p_cb->obj_fmt;
    if (p_cb->type[0])
        APPL_TRACE_EVENT("OPS Access Request...Name [%s], Oper [%d], Type [%s]", p_cb->p_name, oper,
                         p_cb->type);
    else
        APPL_TRACE_EVENT("OPS Access Request...Name [%s], Oper [%d]", p_cb->p_name, oper);
    // Set before the callback, so an answer given from inside it finds a matching operation.
    p_cb->acc_active = oper;
    if (p_cb->p_cback) p_cb->p_cback(BTA_OPS_ACCESS_EVT, (tBTA_OPS*)p);
    GKI_freebuf(p);
}

// Reports the bytes of this step, not a running total, and stays quiet for an empty one. obj_size
// is 0xFFFFFFFF when the size is unknown.
static void bta_ops_progress(tBTA_OPS_CB* p_cb, UINT16 bytes, UINT8 oper) {
    if (bytes == 0 || p_cb->p_cback == NULL) return;
    tBTA_OPS ev;
    ev.prog.obj_size = p_cb->obj_size;
    ev.prog.bytes = bytes;
    ev.prog.operation = oper;
    p_cb->p_cback(BTA_OPS_PROGRESS_EVT, &ev);
}

/* ---- actions ---- */

static void bta_ops_api_disable(tBTA_OPS_CB* p_cb, tBTA_OPS_DATA* p_data) {
    (void)p_data;
    // Runs while the OBEX handle is still valid, because the clean-up may change criteria on it.
    // An unfinished push is abandoned.
    bta_ops_clean_getput(p_cb, TRUE);
    OBX_StopServer(p_cb->obx_handle);
    if (p_cb->sdp_handle) SDP_DeleteRecord(p_cb->sdp_handle);
    p_cb->sdp_handle = 0;
    bta_sys_remove_uuid(0x1105);
    if (p_cb->scn) BTM_FreeSCN(p_cb->scn);
    p_cb->scn = 0;
    BTM_SecClrService(BTA_OPS_SEC_ID);
}

static void bta_ops_obx_connect(tBTA_OPS_CB* p_cb, tBTA_OPS_DATA* p_data) {
    tBTA_OPS_OBX_EVT* p = &p_data->obx_evt;
    // The connection details are copied out because the message does not outlive the handler.
    p_cb->peer_mtu = p->param.conn.mtu;
    bdcpy(p_cb->bd_addr, p->param.conn.peer_addr);
    OBX_ConnectRsp(p->handle, OBX_RSP_OK, NULL);
    bta_sys_conn_open(BTA_ID_OPS, p_cb->app_id, p_cb->bd_addr);
    if (OBX_GetControllerId(p->handle) != 0) {
        APPL_TRACE_DEBUG("BTA OPS informs DM/PM it's opened over AMP");
        bta_sys_amp(BTA_ID_OPS, p_cb->app_id, p_cb->bd_addr);
        // Keeps bta_ops_report_pm, which runs right after this action, from reporting the new
        // connection as idle.
        p_cb->pm_state = 2;
    }
    tBTA_OPS ev;
    bdcpy(ev.bd_addr, p_cb->bd_addr);
    if (p_cb->p_cback) p_cb->p_cback(BTA_OPS_OPEN_EVT, &ev);
    utl_freebuf((void**)&p->p_pkt);
}

static void bta_ops_obx_disc(tBTA_OPS_CB* p_cb, tBTA_OPS_DATA* p_data) {
    (void)p_cb;
    tBTA_OPS_OBX_EVT* p = &p_data->obx_evt;
    // The table has already moved to closing; the close indication from OBEX then completes the
    // shutdown.
    OBX_DisconnectRsp(p->handle, p->obx_event == OBX_DISCONNECT_REQ_EVT ? OBX_RSP_OK : OBX_RSP_BAD_REQUEST,
                      NULL);
    utl_freebuf((void**)&p->p_pkt);
}

// Finishes the close at once when no file call-out is running. Otherwise the state stays closing,
// and the outstanding call-in reaches bta_ops_close_complete through its closing column. Cleaning
// up earlier would free the packet that the read or write is still using.
static void bta_ops_obx_close(tBTA_OPS_CB* p_cb, tBTA_OPS_DATA* p_data) {
    if (!p_cb->cout_active)
        bta_ops_sm_execute(p_cb, BTA_OPS_CLOSE_CMPL_EVT, p_data);
    else
        utl_freebuf((void**)&p_data->obx_evt.p_pkt);
}

// Ends the connection and reports it. The peer address is needed for bta_sys_conn_close, so it is
// cleared only afterwards, and any transfer still open counts as failed.
static void bta_ops_close_complete(tBTA_OPS_CB* p_cb, tBTA_OPS_DATA* p_data) {
    p_cb->cout_active = 0;
    bta_sys_conn_close(BTA_ID_OPS, p_cb->app_id, p_cb->bd_addr);
    bta_ops_clean_getput(p_cb, TRUE);
    if (p_cb->p_cback) p_cb->p_cback(BTA_OPS_CLOSE_EVT, NULL);
    memset(p_cb->bd_addr, 0, BD_ADDR_LEN);
    // This action also runs for file call-ins, whose messages have no p_pkt at that place in the
    // union. The event has to be checked before the field is read; after a nested close the header
    // still holds the OBEX close event.
    if ((p_data->hdr.event == BTA_OPS_OBX_CLOSE_EVT || p_data->hdr.event == BTA_OPS_CLOSE_CMPL_EVT) &&
        p_data->obx_evt.p_pkt) {
        APPL_TRACE_WARNING("OPS: OBX CLOSE CALLED WITH non-NULL Packet!!!");
        utl_freebuf((void**)&p_data->obx_evt.p_pkt);
    }
}

// Only answers the peer with a disconnect; the table sets closing, and the clean-up waits for the
// close event.
static void bta_ops_api_close(tBTA_OPS_CB* p_cb, tBTA_OPS_DATA*) {
    OBX_DisconnectRsp(p_cb->obx_handle, OBX_RSP_SERVICE_UNAVAILABLE, NULL);
}

static void bta_ops_obx_abort(tBTA_OPS_CB* p_cb, tBTA_OPS_DATA* p_data) {
    tBTA_OPS_OBX_EVT* p = &p_data->obx_evt;
    utl_freebuf((void**)&p->p_pkt);
    // The call-out still uses the kept packet and file, so neither the clean-up nor the answer to
    // the Abort can happen yet.
    if (p_cb->cout_active) {
        p_cb->abort_pending = 1; /* the next call-in finishes it */
        return;
    }
    bta_ops_clean_getput(p_cb, TRUE);
    OBX_AbortRsp(p->handle, OBX_RSP_OK, NULL);
}

/* a pending abort ends the transfer when the call-out answers */
static BOOLEAN bta_ops_abort_done(tBTA_OPS_CB* p_cb) {
    if (!p_cb->abort_pending) return FALSE;
    APPL_TRACE_EVENT("OPS PUSH OBJ: Finished ABORTING!!!");
    bta_ops_clean_getput(p_cb, TRUE);
    OBX_AbortRsp(p_cb->obx_handle, OBX_RSP_OK, NULL);
    return TRUE;
}

/* The last Put of an object: it is stored under its name once the file is closed, then
 * answered and reported. */
static void bta_ops_push_done(tBTA_OPS_CB* p_cb) {
    char path[BTA_OPS_MAX_PATH + 1];
    // The path is copied first because the clean-up frees p_path, and the application is told of
    // it afterwards. The event points at this local array, so it is valid only during the
    // callback.
    snprintf(path, sizeof path, "%s", p_cb->p_path ? p_cb->p_path : "");
    UINT8 fmt = p_cb->obj_fmt;
    bta_fs_co_close(p_cb->fd, p_cb->app_id);
    // The file is already closed, so the clean-up must find no descriptor.
    p_cb->fd = -1;
    bta_ops_clean_getput(p_cb, FALSE);
    OBX_PutRsp(p_cb->obx_handle, OBX_RSP_OK, NULL);
    tBTA_OPS ev;
    ev.object.p_name = path;
    ev.object.format = fmt;
    if (p_cb->p_cback) p_cb->p_cback(BTA_OPS_OBJECT_EVT, &ev);
}

/* writes the body of the kept Put packet, or answers it at once when it has none */
static void bta_ops_put_body(tBTA_OPS_CB* p_cb) {
    UINT8* p_body = NULL;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    UINT8 n = p_cb->p_pkt ? OBX_ReadBodyHdr(p_cb->p_pkt, &p_body, &len, &end) : 0;
    // One packet may carry a single body header, Body or End of Body; with more, the push fails
    // and its partial file is abandoned.
    if (n > 1) {
        bta_ops_clean_getput(p_cb, TRUE);
        OBX_PutRsp(p_cb->obx_handle, OBX_RSP_BAD_REQUEST, NULL);
        return;
    }
    // The write takes its bytes from inside p_pkt, so the packet is kept until bta_ops_ci_write,
    // which also sends the answer.
    if (len > 0) {
        p_cb->bytes = len;
        p_cb->cout_active = 1;
        bta_fs_co_write(p_cb->fd, p_body, len, BTA_OPS_CI_WRITE_EVT, 0, p_cb->app_id);
        return;
    }
    // Nothing to write, so no call-in will come and the answer is sent here. A final Put with an
    // empty End of Body completes the object this way.
    utl_freebuf((void**)&p_cb->p_pkt);
    if (p_cb->final)
        bta_ops_push_done(p_cb);
    else
        OBX_PutRsp(p_cb->obx_handle, OBX_RSP_CONTINUE, NULL);
}

// Handles both the first Put of an object and those that follow. The first is checked and held
// while the application decides; later ones go straight to bta_ops_put_body once the file is open.
static void bta_ops_obx_put(tBTA_OPS_CB* p_cb, tBTA_OPS_DATA* p_data) {
    tBTA_OPS_OBX_EVT* p = &p_data->obx_evt;
    if (p_cb->transfer == OPS_OP_PUSH_OBJ) {
        if (p_cb->acc_active || p_cb->fd < 0) {
            /* still waiting for the answer or the open: the peer must not run ahead */
            utl_freebuf((void**)&p->p_pkt);
            bta_ops_clean_getput(p_cb, TRUE);
            OBX_PutRsp(p->handle, OBX_RSP_BAD_REQUEST, NULL);
            return;
        }
        p_cb->p_pkt = p->p_pkt;
        p_cb->final = p->param.put.final;
        bta_ops_put_body(p_cb);
        return;
    }
    // A Put in the middle of a pull is refused, but the pull itself is left running.
    if (p_cb->transfer != OPS_OP_NONE) {
        utl_freebuf((void**)&p->p_pkt);
        OBX_PutRsp(p->handle, OBX_RSP_BAD_REQUEST, NULL);
        return;
    }
    // Room for 257 characters and the terminator, one character over the limit, so the length
    // check can tell a name of 257 from one of 256.
    char* p_name = (char*)GKI_getbuf(BTA_OPS_MAX_NAME + 2);
    if (p_name == NULL) {
        utl_freebuf((void**)&p->p_pkt);
        OBX_PutRsp(p->handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
        return;
    }
    memset(p_name, 0, BTA_OPS_MAX_NAME + 2);
    UINT8 rsp = OBX_RSP_OK;
    if (OBX_CheckHdr(p->p_pkt, OBX_HI_NAME) == NULL ||
        !OBX_ReadUtf8NameHdr(p->p_pkt, (UINT8*)p_name, BTA_OPS_MAX_NAME + 2) ||
        strlen(p_name) > BTA_OPS_MAX_NAME || !bta_fs_name_ok(p_name)) {
        /* no name, or one that is not a single plain file name */
        rsp = OBX_RSP_BAD_REQUEST;
    } else if ((p_cb->obj_fmt = bta_ops_fmt_supported(p_name, p_cb->formats)) == 0) {
        // A format of 0 means that the name matches none of the enabled formats.
        rsp = OBX_RSP_UNSUPPORTED_MEDIA_TYPE;
    }
    if (rsp != OBX_RSP_OK) {
        GKI_freebuf(p_name);
        utl_freebuf((void**)&p->p_pkt);
        OBX_PutRsp(p->handle, rsp, NULL);
        return;
    }
    // From here the control block owns the name, and bta_ops_clean_getput frees it.
    p_cb->p_name = p_name;
    if (!OBX_ReadLengthHdr(p->p_pkt, &p_cb->obj_size)) p_cb->obj_size = 0xFFFFFFFF;
    UINT8* p_type = NULL;
    UINT16 tl = 0;
    p_cb->type[0] = '\0';
    if (OBX_ReadTypeHdr(p->p_pkt, &p_type, &tl) && tl > 0) {
        // Header bytes need not end in a zero, so the copy adds one. A type of 64 bytes or more is
        // cut to 63.
        size_t n = tl < sizeof p_cb->type ? tl : sizeof p_cb->type - 1;
        memcpy(p_cb->type, p_type, n);
        p_cb->type[n] = '\0';
    }
    p_cb->p_pkt = p->p_pkt; /* its body is written once the file is open */
    p_cb->final = p->param.put.final;
    p_cb->transfer = OPS_OP_PUSH_OBJ;
    // Comes last because the request is built from the fields set above.
    bta_ops_req_app_access(p_cb, BTA_OP_OPER_PUSH);
}

// The first Get asks for access; its reply, sent from bta_ops_ci_open, carries the name and
// length. Each later Get starts one read, answered from bta_ops_ci_read.
static void bta_ops_obx_get(tBTA_OPS_CB* p_cb, tBTA_OPS_DATA* p_data) {
    tBTA_OPS_OBX_EVT* p = &p_data->obx_evt;
    if (p_cb->transfer == OPS_OP_PULL_OBJ) {
        utl_freebuf((void**)&p->p_pkt);
        // A Get that comes before the open or during a read gets no reply of its own; the pending
        // step sends one.
        if (p_cb->fd < 0 || p_cb->cout_active) return;
        // The previous reply has left p_pkt by now, since both call-ins clear it before sending,
        // so no packet is overwritten.
        p_cb->p_pkt = OBX_HdrInit(p_cb->obx_handle, 0xC000);
        UINT16 room = 0;
        p_cb->p_start = p_cb->p_pkt ? OBX_AddBodyStart(p_cb->p_pkt, &room) : NULL;
        if (p_cb->p_start == NULL) {
            bta_ops_clean_getput(p_cb, TRUE);
            OBX_GetRsp(p->handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
            return;
        }
        // The file is read straight into the body space of the reply. The requested amount is kept
        // to compare with what arrives.
        p_cb->bytes = room;
        p_cb->cout_active = 1;
        bta_fs_co_read(p_cb->fd, p_cb->p_start, room, BTA_OPS_CI_READ_EVT, 0, p_cb->app_id);
        return;
    }
    if (p_cb->transfer != OPS_OP_NONE) {
        utl_freebuf((void**)&p->p_pkt);
        OBX_GetRsp(p->handle, OBX_RSP_BAD_REQUEST, NULL);
        return;
    }
    /* only the owner's card: Type text/x-vcard and no name */
    UINT8* p_type = NULL;
    UINT16 tl = 0;
    char type[16] = "";
    // The expected type has 12 characters, so it fits with or without a trailing zero. A type of
    // 16 bytes or more leaves the array empty and is refused below.
    if (OBX_ReadTypeHdr(p->p_pkt, &p_type, &tl) && tl > 0 && tl < sizeof type) {
        memcpy(type, p_type, tl);
        type[tl] = '\0';
    }
    char name[4] = "";
    // Only the first character decides, so an empty Name header counts as no name.
    BOOLEAN named = OBX_CheckHdr(p->p_pkt, OBX_HI_NAME) != NULL &&
                    (OBX_ReadUtf8NameHdr(p->p_pkt, (UINT8*)name, sizeof name), name[0] != '\0');
    // The type was copied because p_type points into this packet.
    utl_freebuf((void**)&p->p_pkt);
    if (bta_ops_stricmp(type, "text/x-vcard") != 0 || named) {
        OBX_GetRsp(p->handle, OBX_RSP_FORBIDDEN, NULL);
        return;
    }
    p_cb->p_pkt = OBX_HdrInit(p_cb->obx_handle, 660);
    p_cb->p_name = (char*)GKI_getbuf(BTA_OPS_MAX_NAME + 1);
    if (p_cb->p_pkt == NULL || p_cb->p_name == NULL) {
        // Frees whichever of the two allocations succeeded; transfer is still none, so the
        // criteria are not touched.
        bta_ops_clean_getput(p_cb, TRUE);
        OBX_GetRsp(p->handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
        return;
    }
    p_cb->p_name[0] = '\0';
    p_cb->transfer = OPS_OP_PULL_OBJ;
    p_cb->obj_fmt = BTA_OP_VCARD21_FMT;
    p_cb->obj_size = 0xFFFFFFFF;
    p_cb->type[0] = '\0';
    bta_ops_req_app_access(p_cb, BTA_OP_OPER_PULL);
}

// Continues or ends the transfer that bta_ops_req_app_access suspended, by opening the file or by
// refusing the peer.
static void bta_ops_api_accessrsp(tBTA_OPS_CB* p_cb, tBTA_OPS_DATA* p_data) {
    tBTA_OPS_API_ACCESSRSP* p = &p_data->access_rsp;
    // An answer counts once and only for the operation asked about. The second test catches an
    // oper of 0, which would otherwise equal an idle acc_active.
    if (p->oper != p_cb->acc_active || p_cb->acc_active == 0) {
        APPL_TRACE_WARNING("OPS ACCRSP: Unknown tBTA_OP_OPER value (%d)", p->oper);
        return;
    }
    p_cb->acc_active = 0;
    BOOLEAN push = p->oper == BTA_OP_OPER_PUSH;
    if (p->flag != BTA_OP_ACCESS_ALLOW || p->path[0] == '\0') {
        // Not supported becomes unsupported media type for a push and not found for a pull. Any
        // other refusal, including an allowed answer with an empty path, is unauthorized.
        UINT8 rsp = p->flag == BTA_OP_ACCESS_NONSUP ? OBX_RSP_UNSUPPORTED_MEDIA_TYPE : OBX_RSP_UNAUTHORIZED;
        if (!push && p->flag == BTA_OP_ACCESS_NONSUP) rsp = OBX_RSP_NOT_FOUND;
        bta_ops_clean_getput(p_cb, TRUE);
        if (push)
            OBX_PutRsp(p_cb->obx_handle, rsp, NULL);
        else
            OBX_GetRsp(p_cb->obx_handle, rsp, NULL);
        return;
    }
    p_cb->p_path = (char*)GKI_getbuf(BTA_OPS_MAX_PATH + 1);
    if (p_cb->p_path == NULL) {
        bta_ops_clean_getput(p_cb, TRUE);
        if (push)
            OBX_PutRsp(p_cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
        else
            OBX_GetRsp(p_cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
        return;
    }
    // Both arrays hold BTA_OPS_MAX_PATH + 1 bytes, so the copy fits; it is needed because the
    // message is freed after this handler.
    strcpy(p_cb->p_path, p->path);
    // Set before the open is requested, so an abort or close from now on waits for
    // bta_ops_ci_open.
    p_cb->cout_active = 1;
    if (push) {
        APPL_TRACE_EVENT("OPS PUSH OBJ: Name [%s], Length = 0x%0x (0 = n/a)", p_cb->p_path,
                         (unsigned)p_cb->obj_size);
        bta_fs_co_open(p_cb->p_path, 0x1102, p_cb->obj_size, BTA_OPS_CI_OPEN_EVT, p_cb->app_id);
    } else {
        APPL_TRACE_EVENT("OPS PULL VCARD: Name [%s]", p_cb->p_path);
        bta_fs_co_open(p_cb->p_path, 0, 0, BTA_OPS_CI_OPEN_EVT, p_cb->app_id);
    }
}

static void bta_ops_ci_open(tBTA_OPS_CB* p_cb, tBTA_OPS_DATA* p_data) {
    tBTA_FS_CI_OPEN_MSG* p = &p_data->open_evt;
    p_cb->cout_active = 0;
    // Stored before the abort check, so that ending an aborted transfer also closes or abandons
    // the file just opened.
    if (p->status == BTA_FS_CO_OK) p_cb->fd = p->fd;
    if (bta_ops_abort_done(p_cb)) return;
    if (p_cb->transfer == OPS_OP_PUSH_OBJ) {
        if (p->status != BTA_FS_CO_OK) {
            UINT8 rsp = p->status == BTA_FS_CO_EACCS      ? OBX_RSP_UNAUTHORIZED
                        : p->status == BTA_FS_CO_ENOSPACE ? OBX_RSP_DATABASE_FULL
                                                          : OBX_RSP_INTERNAL_SERVER_ERROR;
            bta_ops_clean_getput(p_cb, TRUE);
            OBX_PutRsp(p_cb->obx_handle, rsp, NULL);
            return;
        }
        // The criteria are changed for a push only while its first packet holds no body data,
        // before any of the object has been received.
        if (p_cb->p_pkt && OBX_CheckHdr(p_cb->p_pkt, OBX_HI_BODY) == NULL &&
            OBX_CheckHdr(p_cb->p_pkt, OBX_HI_BODY_END) == NULL && BTA_DmNeedAmp(p_cb->obj_size))
            OBX_ChangeCriteria(p_cb->obx_handle, 5);
        // The first Put may already carry data; this writes it or asks the peer to continue.
        bta_ops_put_body(p_cb);
        return;
    }
    if (p_cb->transfer != OPS_OP_PULL_OBJ) {
        if (p->status == BTA_FS_CO_OK) bta_fs_co_close(p->fd, p_cb->app_id);
        return;
    }
    if (p->status != BTA_FS_CO_OK) {
        UINT8 rsp = p->status == BTA_FS_CO_EACCS ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND;
        p_cb->fd = -1;
        bta_ops_clean_getput(p_cb, TRUE);
        OBX_GetRsp(p_cb->obx_handle, rsp, NULL);
        return;
    }
    p_cb->obj_size = p->file_size;
    if (BTA_DmNeedAmp(p_cb->obj_size)) OBX_ChangeCriteria(p_cb->obx_handle, 5);
    // Only the last part of the path goes to the peer: "/opp/me.vcf" is sent as "me.vcf".
    const char* base = strrchr(p_cb->p_path, '/');
    base = base ? base + 1 : p_cb->p_path;
    BT_HDR* p_pkt = p_cb->p_pkt;
    // The reply takes the packet over, so the control block must let go of it or a later clean-up
    // would free it again.
    p_cb->p_pkt = NULL;
    OBX_AddUtf8NameHdr(p_pkt, base);
    OBX_AddLengthHdr(p_pkt, p_cb->obj_size);
    // An empty file needs no read: name, length and an empty final body go out in one reply, and
    // the transfer ends.
    if (p_cb->obj_size == 0) {
        OBX_AddBodyHdr(p_pkt, NULL, 0, TRUE);
        OBX_GetRsp(p_cb->obx_handle, OBX_RSP_OK, p_pkt);
        bta_ops_clean_getput(p_cb, FALSE);
        return;
    }
    // Carries only the headers; the peer's next Get starts the first read.
    OBX_GetRsp(p_cb->obx_handle, OBX_RSP_CONTINUE, p_pkt);
}

// Finishes one written packet. Only now may its buffer be freed and the peer be told to send more,
// which keeps the peer in step with the file.
static void bta_ops_ci_write(tBTA_OPS_CB* p_cb, tBTA_OPS_DATA* p_data) {
    p_cb->cout_active = 0;
    if (bta_ops_abort_done(p_cb)) return;
    if (p_cb->transfer != OPS_OP_PUSH_OBJ) return;
    UINT16 st = p_data->write_evt.status;
    if (st != BTA_FS_CO_OK) {
        // The partial file is abandoned before the peer hears of the failure; a full store gets
        // its own response code.
        bta_ops_clean_getput(p_cb, TRUE);
        OBX_PutRsp(p_cb->obx_handle,
                   st == BTA_FS_CO_ENOSPACE ? OBX_RSP_DATABASE_FULL : OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
        return;
    }
    bta_ops_progress(p_cb, p_cb->bytes, BTA_OP_OPER_PUSH);
    utl_freebuf((void**)&p_cb->p_pkt);
    if (p_cb->final)
        bta_ops_push_done(p_cb);
    else
        OBX_PutRsp(p_cb->obx_handle, OBX_RSP_CONTINUE, NULL);
}

// Completes the body begun in bta_ops_obx_get and sends it. If 1500 bytes are read with room for
// 1000, the first reply carries 1000 with continue; a second read of 500 that reports end of file
// goes out as the final one.
static void bta_ops_ci_read(tBTA_OPS_CB* p_cb, tBTA_OPS_DATA* p_data) {
    tBTA_FS_CI_READ_MSG* p = &p_data->read_evt;
    p_cb->cout_active = 0;
    if (bta_ops_abort_done(p_cb)) return;
    if (p_cb->transfer != OPS_OP_PULL_OBJ || p_cb->p_pkt == NULL) return;
    BT_HDR* p_pkt = p_cb->p_pkt;
    // Taken out first, so the clean-up on either path below cannot free it a second time.
    p_cb->p_pkt = NULL;
    if (p->status != BTA_FS_CO_OK && p->status != BTA_FS_CO_EOF) {
        GKI_freebuf(p_pkt);
        bta_ops_clean_getput(p_cb, TRUE);
        OBX_GetRsp(p_cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
        return;
    }
    BOOLEAN end = p->status == BTA_FS_CO_EOF;
    // A short read is only logged, because the body is closed with the count really read.
    if (!end && p->num_read != p_cb->bytes)
        APPL_TRACE_WARNING("OPS Read: Requested (0x%04x), Read In (0x%04x)", p_cb->bytes, p->num_read);
    OBX_AddBodyEnd(p_pkt, p_cb->p_start, p->num_read, end);
    bta_ops_progress(p_cb, p->num_read, BTA_OP_OPER_PULL);
    OBX_GetRsp(p_cb->obx_handle, end ? OBX_RSP_OK : OBX_RSP_CONTINUE, p_pkt);
    // The reply is already on its way with its own packet, so the file can be closed and the
    // transfer reset.
    if (end) bta_ops_clean_getput(p_cb, FALSE);
}
