/* Object push client: the peer's service by SDP, the OBEX session, the push of one file at a
 * time read through the file call-outs, the pull of the peer's owner card written into a
 * folder, the exchange of both, and a connection without a transfer. */
#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_fs_ci.h"
#include "bta_fs_co.h"
#include "bta_fs_co_root.h"
#include "bta_fs_path.h"
#include "bta_opc_int.h"
#include "btm_int.h"
#include "gki.h"

// Runs an OBEX object push client as an event-driven state machine around one global control
// block. The public calls post messages, and so do the SDP and OBEX callbacks, which run on the
// stack task; bta_opc_hdl_event then does the state changes. A request goes from service search to
// session, then alternates between OBEX answers and file call-outs until bta_opc_trans_cmpl
// reports the result and, in an exchange, starts the pull. cout_active marks a call-out whose
// answer is still to come as a CI event. Until BTA_OpcEnable has been handled, transfer requests
// are refused.
tBTA_OPC_CB bta_opc_cb;

// Folds an OBEX answer into the status given to the application. CONTINUE counts as success just
// like OK, so a caller that still has data to send must test for CONTINUE itself first. Codes
// without a case of their own become BTA_OPC_FAIL.
UINT8 bta_opc_status(UINT8 rsp_code) {
    switch (rsp_code) {
        case OBX_RSP_CONTINUE:
        case OBX_RSP_OK:
            return BTA_OPC_OK;
        case OBX_RSP_UNAUTHORIZED:
            return BTA_OPC_NO_PERMISSION;
        case OBX_RSP_FORBIDDEN:
            return BTA_OPC_FORBIDDEN;
        case OBX_RSP_NOT_FOUND:
            return BTA_OPC_NOT_FOUND;
        case OBX_RSP_NOT_ACCEPTABLE:
            return BTA_OPC_NOT_ACCEPTABLE;
        case OBX_RSP_SERVICE_UNAVAILABLE:
            return BTA_OPC_SRV_UNAVAIL;
        default:
            return BTA_OPC_FAIL;
    }
}

// Queues an event that carries nothing but its header. The buffer is zeroed first, so the other
// header fields do not hold leftovers of an earlier use.
static void bta_opc_post(UINT16 event) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->event = event;
    bta_sys_sendmsg(p);
}

/* ---- callbacks from the lower layers (stack task) ---- */

static void bta_opc_sdp_cback(UINT16 status) {
    tBTA_OPC_CB* p_cb = &bta_opc_cb;
    // A failed search is treated like a search without a matching record: both leave scn and psm
    // at 0 and end in the failure event below.
    tSDP_DISC_REC* rec = status == 0 ? SDP_FindServiceInDb(p_cb->p_db, 0x1105, NULL) : NULL;
    UINT8 scn = 0;
    UINT16 psm = 0;
    if (rec != NULL) {
        tSDP_PROTOCOL_ELEM pe;
        if (SDP_FindProtocolListElemInRec(rec, 0x0003, &pe) && pe.num_params > 0) scn = (UINT8)pe.params[0];
        // For example, 0x1001 masked with 0x0101 gives 0x0001 and is taken, while 0x1101 gives
        // 0x0101 and is ignored, leaving only the channel number.
        tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(rec, 0x0200);
        /* a valid PSM is odd with bit 8 clear */
        if (a != NULL && (a->attr_value.u16 & 0x0101) == 0x0001) psm = a->attr_value.u16;
    }
    // One of the two is enough to connect. When the record offers both, both are passed on and
    // bta_opc_start_client prefers the PSM.
    if (scn == 0 && psm == 0) {
        bta_opc_post(BTA_OPC_SDP_FAIL_EVT);
        return;
    }
    tBTA_OPC_SDP_OK* m = (tBTA_OPC_SDP_OK*)GKI_getbuf(sizeof(tBTA_OPC_SDP_OK));
    if (m == NULL) return;
    memset(m, 0, sizeof *m);
    m->hdr.event = BTA_OPC_SDP_OK_EVT;
    m->scn = scn;
    m->psm = psm;
    bta_sys_sendmsg(m);
}

// Translates an OBEX event into a message for bta_opc_hdl_event. The packet belongs to this
// callback until it is attached to that message, so each return before that point has to free it,
// or the buffer leaks.
static void bta_opc_obx_cback(tOBX_HANDLE handle, UINT8 event, UINT8 rsp_code, tOBX_EVENT_DATA evt_data,
                              BT_HDR* p_pkt) {
    UINT16 e;
    switch (event) {
        case OBX_CONNECT_RSP_EVT:
            if (rsp_code != OBX_RSP_OK) {
                APPL_TRACE_WARNING("OPC_CBACK: Bad connect response 0x%02x", rsp_code);
                if (p_pkt) GKI_freebuf(p_pkt);
                return;
            }
            e = BTA_OPC_OBX_CONN_RSP_EVT;
            break;
        case OBX_PASSWORD_EVT:
            e = BTA_OPC_OBX_PASSWORD_EVT;
            break;
        case OBX_CLOSE_IND_EVT:
            e = BTA_OPC_OBX_CLOSE_EVT;
            break;
        case OBX_PUT_RSP_EVT:
            e = BTA_OPC_OBX_PUT_RSP_EVT;
            break;
        case OBX_GET_RSP_EVT:
            e = BTA_OPC_OBX_GET_RSP_EVT;
            break;
        case OBX_MOVE_CH_EVT:
            // A nonzero controller id means the channel has moved to an AMP controller, zero that
            // it is back on BR/EDR.
            e = evt_data.move.ctrl_id ? BTA_OPC_AMP_EVT : BTA_OPC_BREDR_EVT;
            break;
        default:
            if (p_pkt) GKI_freebuf(p_pkt);
            return;
    }
    tBTA_OPC_OBX_EVT* m = (tBTA_OPC_OBX_EVT*)GKI_getbuf(sizeof(tBTA_OPC_OBX_EVT));
    if (m == NULL) {
        if (p_pkt) GKI_freebuf(p_pkt);
        return;
    }
    memset(m, 0, sizeof *m);
    m->hdr.event = e;
    m->handle = handle;
    m->obx_event = event;
    m->rsp_code = rsp_code;
    m->p_pkt = p_pkt;
    bta_sys_sendmsg(m);
}

/* ---- the transfer ---- */

static void bta_opc_progress(tBTA_OPC_CB* p_cb, UINT16 bytes, UINT8 operation) {
    // The count is that of the latest chunk, not a running total: a file of 1000 bytes sent as 600
    // and 400 reports 600, then 400. Chunks without data are not reported. In a pull whose length
    // the peer did not announce, obj_size is 0xFFFFFFFF.
    if (bytes == 0 || p_cb->p_cback == NULL) return;
    tBTA_OPC ev;
    ev.prog.obj_size = p_cb->obj_size;
    ev.prog.bytes = bytes;
    ev.prog.operation = operation;
    p_cb->p_cback(BTA_OPC_PROGRESS_EVT, &ev);
}

/* the AMP switch criteria of a switch mode: 1 allowed, 2 never, 0 (default) */
static UINT32 bta_opc_criteria(UINT8 mode) {
    // A mode other than 1 or 2 falls through to the default criteria.
    return mode == 1 ? 5 : mode == 2 ? 0 : 0x80000005;
}

static void bta_opc_do_pull(tBTA_OPC_CB* p_cb);

/* Ends the running push or pull: its event, the file closed (that of a failed pull dropped,
 * so an older card of that name stays); then the exchange's pull, or the close of a
 * single-operation connection. */
static void bta_opc_trans_cmpl(tBTA_OPC_CB* p_cb, UINT8 status) {
    // Both packets are released whichever direction was running. The pointers are cleared with
    // them, and the CI handlers use that to recognise an answer that comes too late.
    utl_freebuf((void**)&p_cb->p_pkt);
    utl_freebuf((void**)&p_cb->p_rsp);
    tBTA_OPC ev;
    ev.object.status = status;
    if (p_cb->pulling) {
        p_cb->pulling = FALSE;
        // The bit has to go before the test of work further down. If it stayed set, a finished
        // pull would start itself again, and a pull that fails at once would recurse without end.
        p_cb->work &= (UINT8)~OPC_WORK_PULL;
        if (p_cb->fd >= 0 && status == BTA_OPC_OK) {
            bta_fs_co_close(p_cb->fd, p_cb->app_id);
        } else if (p_cb->fd >= 0) {
            APPL_TRACE_WARNING("OPC: Remove ABORTED Get File Operation [%s], status 0x%02x", p_cb->rcv_path,
                               status);
            bta_fs_co_abandon(p_cb->fd, p_cb->app_id);
        }
        p_cb->fd = -1;
        // The name points into the control block, which the next transfer overwrites, so the
        // application must copy it if it needs it after the callback.
        ev.object.p_name = p_cb->rcv_name;
        if (p_cb->p_cback) p_cb->p_cback(BTA_OPC_OBJECT_EVT, &ev);
    } else {
        if (p_cb->fd >= 0) bta_fs_co_close(p_cb->fd, p_cb->app_id);
        p_cb->fd = -1;
        // With neither direction running there is nothing to report. This lets the close and
        // disable paths call this function without checking for a transfer first.
        if (!p_cb->pushing) return;
        p_cb->pushing = FALSE;
        p_cb->work &= (UINT8)~OPC_WORK_PUSH;
        ev.object.p_name = p_cb->path;
        if (p_cb->p_cback) p_cb->p_cback(BTA_OPC_OBJECT_PSHD_EVT, &ev);
    }
    p_cb->close_status = status;
    // Follow-up work needs a live session. While connecting or closing, the function stops here,
    // so a push that failed before the connection does not start the pull of its exchange.
    if (p_cb->state != OPC_CONN) return;
    if (p_cb->switch_mode == 0) OBX_ChangeCriteria(p_cb->obx_handle, bta_opc_criteria(0));
    if (p_cb->work & OPC_WORK_PULL) {
        // In an exchange the pull follows whatever the result of the push was, because only the
        // work bit is tested and not the status.
        bta_opc_do_pull(p_cb);
    } else if (p_cb->single_op) {
        // The state changes before the disconnect is asked for, so requests arriving from here on
        // are refused as busy until the close event brings the state back to idle.
        p_cb->state = OPC_CLOSING;
        OBX_DisconnectReq(p_cb->obx_handle, NULL);
    }
}

/* a pull that cannot go on: the peer's Get is abandoned when it has more to send */
static void bta_opc_pull_failed(tBTA_OPC_CB* p_cb, UINT8 status) {
    // rsp_code holds the peer's last answer. It is 0 before the first one, so a Get that was never
    // answered is not aborted, and neither is one already answered with OK.
    if (p_cb->rsp_code == OBX_RSP_CONTINUE) OBX_AbortReq(p_cb->obx_handle, NULL);
    p_cb->rsp_code = 0;
    bta_opc_trans_cmpl(p_cb, status);
}

/* the next Put: Name and Length first, then as much of the file as the packet holds */
static void bta_opc_read_next(tBTA_OPC_CB* p_cb) {
    // The packet stays in the control block while the file is read into it. The read event picks
    // it up there, completes the body and sends it.
    p_cb->p_pkt = OBX_HdrInit(p_cb->obx_handle, BTA_OPC_PKT_SIZE);
    if (p_cb->p_pkt == NULL) {
        bta_opc_trans_cmpl(p_cb, BTA_OPC_FAIL);
        return;
    }
    if (p_cb->first_pkt) {
        // Only the last path component goes to the peer: /a/b/me.vcf is announced as me.vcf, and a
        // path without a slash is sent as it is.
        const char* base = strrchr(p_cb->path, '/');
        OBX_AddUtf8NameHdr(p_cb->p_pkt, base ? base + 1 : p_cb->path);
        OBX_AddLengthHdr(p_cb->p_pkt, p_cb->obj_size);
        p_cb->first_pkt = FALSE;
    }
    UINT16 room = 0;
    // The body is opened after the other headers, so room is what they have left of the packet.
    // The first Put therefore carries less of the file than the later ones.
    p_cb->p_start = OBX_AddBodyStart(p_cb->p_pkt, &room);
    UINT32 left = p_cb->obj_size - p_cb->sent;
    // The cast cannot cut anything off, since left is below a 16-bit value here. With 1000 bytes
    // to send and room for 600, the reads are 600 and then 400. An empty file still makes one read
    // of 0 bytes, which leads to its final Put.
    if (room > left) room = (UINT16)left;
    p_cb->cout_active = TRUE;
    bta_fs_co_read(p_cb->fd, p_cb->p_start, room, BTA_OPC_CI_READ_EVT, 0, p_cb->app_id);
}

static void bta_opc_do_push(tBTA_OPC_CB* p_cb) {
    // Only opens the file. The open event stores the descriptor and the size and builds the first
    // Put, and from there each CONTINUE from the peer triggers the next read. cout_active is
    // raised before a call-out and lowered by the event answering it.
    p_cb->pushing = TRUE;
    p_cb->sent = 0;
    p_cb->first_pkt = TRUE;
    p_cb->last_sent = FALSE;
    p_cb->cout_active = TRUE;
    bta_fs_co_open(p_cb->path, 0, 0, BTA_OPC_CI_OPEN_EVT, p_cb->app_id);
}

/* the Get of the peer's default card: Type alone, no Name */
static void bta_opc_do_pull(tBTA_OPC_CB* p_cb) {
    p_cb->pulling = TRUE;
    p_cb->first_pkt = TRUE;
    p_cb->sent = 0;
    // Stands for a length not announced. It switches off the overrun check in bta_opc_write_body
    // until a Length header replaces it.
    p_cb->obj_size = 0xFFFFFFFF;
    p_cb->rsp_code = 0;
    // The default name is set before anything is sent, so a pull that fails before its first
    // answer still reports a name.
    snprintf(p_cb->rcv_name, sizeof p_cb->rcv_name, "%s", BTA_OPC_DEFAULT_CARD);
    p_cb->rcv_path[0] = '\0';
    BT_HDR* pkt = OBX_HdrInit(p_cb->obx_handle, OBX_CMD_POOL_SIZE);
    // If the Type header does not fit, the packet is freed and its pointer cleared, which sends
    // this case into the same failure branch as a packet that could not be allocated.
    if (pkt != NULL && !OBX_AddTypeHdr(pkt, "text/x-vcard")) utl_freebuf((void**)&pkt);
    if (pkt == NULL || OBX_GetReq(p_cb->obx_handle, TRUE, pkt) != OBX_SUCCESS)
        bta_opc_trans_cmpl(p_cb, BTA_OPC_FAIL);
}

/* the next Get, or the end of the pull after the final answer */
static void bta_opc_get_next(tBTA_OPC_CB* p_cb) {
    // The held answer must go before the next Get. The handler drops an incoming Get answer while
    // p_rsp is set, and the pull would then stall.
    utl_freebuf((void**)&p_cb->p_rsp);
    if (p_cb->rsp_code == OBX_RSP_OK) {
        bta_opc_trans_cmpl(p_cb, BTA_OPC_OK);
        return;
    }
    if (OBX_GetReq(p_cb->obx_handle, TRUE, NULL) != OBX_SUCCESS) bta_opc_pull_failed(p_cb, BTA_OPC_FAIL);
}

/* writes the body of the Get answer held, or asks for the next */
static void bta_opc_write_body(tBTA_OPC_CB* p_cb) {
    UINT8* body = NULL;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    if (p_cb->p_rsp != NULL) OBX_ReadBodyHdr(p_cb->p_rsp, &body, &len, &end);
    // An answer may hold headers only. With CONTINUE this asks for the next part at once, and with
    // OK it ends the pull, in both cases without a file write.
    if (len == 0 || body == NULL) {
        bta_opc_get_next(p_cb);
        return;
    }
    // The bytes are counted before they are written, so an overrun never reaches the file. With an
    // announced length of 100 and bodies of 60 and 50, the second brings sent to 110 and the pull
    // fails with only the first 60 written.
    p_cb->sent += len;
    if (p_cb->obj_size != 0xFFFFFFFF && p_cb->sent > p_cb->obj_size) {
        /* more than the Length the peer announced */
        bta_opc_pull_failed(p_cb, BTA_OPC_FAIL);
        return;
    }
    p_cb->cout_active = TRUE;
    p_cb->p_start = body;
    bta_fs_co_write(p_cb->fd, body, len, BTA_OPC_CI_WRITE_EVT, 0, p_cb->app_id);
}

/* the first answer of a pull: the card's name and length, then the file opened in the folder */
static void bta_opc_pull_first(tBTA_OPC_CB* p_cb) {
    char name[256];
    // The name comes from the peer and becomes part of a local path, so it is used only if
    // bta_fs_name_ok accepts it. A missing, unreadable or refused name is replaced by the default
    // card name, and the pull goes on.
    if (p_cb->p_rsp == NULL || !OBX_ReadUtf8NameHdr(p_cb->p_rsp, (UINT8*)name, sizeof name) ||
        !bta_fs_name_ok(name)) {
        // Warns only when the peer did send a Name header. A card without one gets the default
        // name silently.
        if (p_cb->p_rsp != NULL && OBX_CheckHdr(p_cb->p_rsp, OBX_HI_NAME) != NULL)
            APPL_TRACE_WARNING("OPC: the peer's card name is not a file name, stored as %s",
                               BTA_OPC_DEFAULT_CARD);
        snprintf(name, sizeof name, "%s", BTA_OPC_DEFAULT_CARD);
    }
    snprintf(p_cb->rcv_name, sizeof p_cb->rcv_name, "%s", name);
    size_t fl = strlen(p_cb->folder);
    // The separator is added only where the folder lacks it: /in and /in/ both give /in/me.vcf for
    // the name me.vcf.
    int n = snprintf(p_cb->rcv_path, sizeof p_cb->rcv_path, "%s%s%s", p_cb->folder,
                     fl > 0 && p_cb->folder[fl - 1] == '/' ? "" : "/", name);
    // snprintf returns the length it needed, so this catches a cut-off path, which would name a
    // different file from the one intended.
    if (n < 0 || (size_t)n >= BTA_OPC_MAX_PATH) {
        bta_opc_pull_failed(p_cb, BTA_OPC_FAIL);
        return;
    }
    UINT32 len = 0;
    if (p_cb->p_rsp != NULL && OBX_ReadLengthHdr(p_cb->p_rsp, &len)) p_cb->obj_size = len;
    APPL_TRACE_EVENT("OPC: pulling the peer's card into [%s], length %u", p_cb->rcv_path, (unsigned)len);
    // The answer stays in p_rsp during the open. It may already carry the first part of the body,
    // which the open event passes to bta_opc_write_body.
    p_cb->cout_active = TRUE;
    /* write, create, truncate: the card replaces an older one only once it is whole */
    bta_fs_co_open(p_cb->rcv_path, 0x1101, p_cb->obj_size == 0xFFFFFFFF ? 0 : p_cb->obj_size,
                   BTA_OPC_CI_OPEN_EVT, p_cb->app_id);
}

/* the work recorded, once connected: push first (an exchange pulls after), else pull */
static void bta_opc_start_work(tBTA_OPC_CB* p_cb) {
    // With neither bit set, as for a plain connection, nothing is started and the link stays up,
    // even in single-operation mode, because no transfer ends to close it.
    if (p_cb->work & OPC_WORK_PUSH)
        bta_opc_do_push(p_cb);
    else if (p_cb->work & OPC_WORK_PULL)
        bta_opc_do_pull(p_cb);
}

static void bta_opc_start_client(tBTA_OPC_CB* p_cb, const tBTA_OPC_SDP_OK* p);
static void bta_opc_find_service(tBTA_OPC_CB* p_cb);
static void bta_opc_closed(tBTA_OPC_CB* p_cb, UINT8 status);
static void bta_opc_start_client(tBTA_OPC_CB* p_cb, const tBTA_OPC_SDP_OK* p) {
    p_cb->scn = p->scn;
    p_cb->psm = p->psm;
    // OBX_AllocSession gets the address of this copy, and the security setup below reads it
    // afterwards. The trace still uses the peer's own value from the message.
    UINT16 psm = p->psm;
    tOBX_STATUS st =
        OBX_AllocSession(NULL, psm ? 0 : p->scn, psm ? &psm : NULL, bta_opc_obx_cback, &p_cb->obx_handle);
    /* over L2CAP the security record is that of the PSM the client was given locally */
    BTM_SetSecurityLevel(TRUE, "BTA_OPC", BTA_OPC_SEC_ID, p_cb->sec_mask, psm ? psm : 3, psm ? 0 : 3,
                         psm ? 0 : p->scn);
    // A failed allocation of the session and a failed allocation of the packet both leave pkt
    // NULL, and both are reported as OBX_RESOURCES.
    BT_HDR* pkt = st == OBX_SUCCESS ? OBX_HdrInit(p_cb->obx_handle, OBX_CMD_POOL_SIZE) : NULL;
    if (pkt != NULL)
        st = OBX_CreateSession(p_cb->bd_addr, BTA_OPC_PKT_SIZE, p_cb->srm && psm != 0, 0, p_cb->obx_handle,
                               pkt);
    else
        st = OBX_RESOURCES;
    APPL_TRACE_EVENT("OPC: connecting over %s 0x%x, status %d", p->psm ? "L2CAP" : "RFCOMM",
                     p->psm ? p->psm : p->scn, st);
    if (st != OBX_SUCCESS) {
        p_cb->close_status = BTA_OPC_FAIL;
        // The state is still OPC_W4_CONN here, so this reports a waiting push as failed without
        // starting a pull or a disconnect. The application sees that event first and the close
        // event after it.
        bta_opc_trans_cmpl(p_cb, BTA_OPC_FAIL);
        p_cb->state = OPC_IDLE;
        tBTA_OPC ev;
        ev.status = BTA_OPC_FAIL;
        if (p_cb->p_cback) p_cb->p_cback(BTA_OPC_CLOSE_EVT, &ev);
    }
}

static void bta_opc_find_service(tBTA_OPC_CB* p_cb) {
    // A database left from an earlier search is reused. The two SDP result events free it.
    if (p_cb->p_db == NULL) p_cb->p_db = (tSDP_DISCOVERY_DB*)GKI_getbuf(BTA_OPC_DB_SIZE);
    tSDP_UUID u;
    memset(&u, 0, sizeof u);
    u.len = 2;
    u.uu.uuid16 = 0x1105;
    // The count of 4 passed below has to match the number of entries here.
    UINT16 attrs[] = {0x0001, 0x0004, 0x0009, 0x0200};
    if (p_cb->p_db == NULL || !SDP_InitDiscoveryDb(p_cb->p_db, BTA_OPC_DB_SIZE, 1, &u, 4, attrs) ||
        !SDP_ServiceSearchAttributeRequest(p_cb->bd_addr, p_cb->p_db, bta_opc_sdp_cback))
        bta_opc_post(BTA_OPC_SDP_FAIL_EVT);
}

static void bta_opc_closed(tBTA_OPC_CB* p_cb, UINT8 status) {
    // Cleared first, because the state may still be OPC_CONN and ending a push would otherwise
    // start the pull of the exchange on a session that is gone.
    p_cb->work = 0;
    // A normal close is still a failure for a transfer it interrupts: BTA_OPC_OK turns into
    // BTA_OPC_FAIL for the object event, while the close event below keeps BTA_OPC_OK.
    bta_opc_trans_cmpl(p_cb, status == BTA_OPC_OK ? BTA_OPC_FAIL : status);
    // The comparison relies on the numeric order of the states, which matters when one is added or
    // moved.
    if (p_cb->state >= OPC_CONN) bta_sys_conn_close(BTA_ID_OPC, p_cb->app_id, p_cb->bd_addr);
    utl_freebuf((void**)&p_cb->p_db);
    p_cb->obx_handle = 0;
    p_cb->state = OPC_IDLE;
    tBTA_OPC ev;
    ev.status = status;
    if (p_cb->p_cback) p_cb->p_cback(BTA_OPC_CLOSE_EVT, &ev);
}

/* the power manager hears of a transfer running or ended on a connection over BR/EDR */
static void bta_opc_report_pm(tBTA_OPC_CB* p_cb) {
    if (p_cb->state != OPC_CONN) {
        if (p_cb->state == OPC_IDLE) p_cb->pm_state = 0;
        return;
    }
    // pm_state is 1 after idle was reported and 0 after busy, so each change is reported once. An
    // exchange stays busy throughout, since its pull is already flagged when this runs after the
    // push. Over AMP the value is 2, which matches neither branch.
    BOOLEAN busy = p_cb->pushing || p_cb->pulling;
    if (p_cb->pm_state == 1 && busy) {
        APPL_TRACE_DEBUG("BTA OPC informs DM/PM busy state");
        bta_sys_busy(BTA_ID_OPC, p_cb->app_id, p_cb->bd_addr);
        p_cb->pm_state = 0;
    } else if (p_cb->pm_state == 0 && !busy) {
        APPL_TRACE_DEBUG("BTA OPC informs DM/PM idle state");
        bta_sys_idle(BTA_ID_OPC, p_cb->app_id, p_cb->bd_addr);
        p_cb->pm_state = 1;
    }
}

static void bta_opc_controller(tBTA_OPC_CB* p_cb, BOOLEAN amp) {
    tBTA_OPC ev;
    if (amp) {
        APPL_TRACE_DEBUG("BTA OPC informs DM/PM it's over AMP");
        bta_sys_amp(BTA_ID_OPC, p_cb->app_id, p_cb->bd_addr);
        // Silences bta_opc_report_pm until the channel is back on BR/EDR.
        p_cb->pm_state = 2;
        ev.status = 6;
    } else {
        APPL_TRACE_DEBUG("BTA OPC informs DM/PM it's over BR/EDR");
        bta_sys_idle(BTA_ID_OPC, p_cb->app_id, p_cb->bd_addr);
        p_cb->pm_state = 1;
        ev.status = 5;
    }
    if (p_cb->p_cback) p_cb->p_cback(BTA_OPC_CONTROLLER_EVT, &ev);
}

// Handles one message at a time. Returning TRUE leaves the message for the caller to free, but a
// packet attached to it has to be freed or taken over here.
BOOLEAN bta_opc_hdl_event(BT_HDR* p_msg) {
    tBTA_OPC_CB* p_cb = &bta_opc_cb;
    switch (p_msg->event) {
        case BTA_OPC_API_ENABLE_EVT: {
            tBTA_OPC_API_ENABLE* p = (tBTA_OPC_API_ENABLE*)p_msg;
            if (p_cb->state != OPC_DISABLED) break;
            // Also resets the switch mode, so a mode set before enabling is lost.
            memset(p_cb, 0, sizeof *p_cb);
            // 0 would pass the fd >= 0 tests and get a file closed that this client never opened.
            p_cb->fd = -1;
            p_cb->p_cback = p->p_cback;
            p_cb->sec_mask = p->sec_mask;
            p_cb->single_op = p->single_op;
            p_cb->srm = p->srm;
            p_cb->app_id = p->app_id;
            p_cb->state = OPC_IDLE;
            if (p_cb->p_cback) p_cb->p_cback(BTA_OPC_ENABLE_EVT, NULL);
            break;
        }
        case BTA_OPC_API_DISABLE_EVT:
            if (p_cb->state == OPC_CONN || p_cb->state == OPC_W4_CONN)
                OBX_DisconnectReq(p_cb->obx_handle, NULL);
            p_cb->work = 0;
            bta_opc_trans_cmpl(p_cb, BTA_OPC_FAIL);
            utl_freebuf((void**)&p_cb->p_db);
            p_cb->state = OPC_DISABLED;
            break;
        case BTA_OPC_API_CLOSE_EVT:
            if (p_cb->state == OPC_CONN || p_cb->state == OPC_W4_CONN) {
                p_cb->state = OPC_CLOSING;
                OBX_DisconnectReq(p_cb->obx_handle, NULL);
            }
            break;
        case BTA_OPC_API_PUSH_EVT:
        case BTA_OPC_API_PULL_EVT:
        case BTA_OPC_API_EXCH_EVT:
        case BTA_OPC_API_CONN_EVT: {
            tBTA_OPC_API_PUSH* p = (tBTA_OPC_API_PUSH*)p_msg;
            // cout_active counts as busy even when no transfer is running. After a dropped link an
            // open may still be unanswered, and a new transfer would take that late answer for its
            // own.
            BOOLEAN busy = p_cb->pushing || p_cb->pulling || p_cb->cout_active ||
                           (p_cb->state != OPC_IDLE && p_cb->state != OPC_CONN) ||
                           (p_cb->state == OPC_CONN && p->work == OPC_WORK_CONN);
            if (busy) {
                /* one transfer at a time */
                tBTA_OPC ev;
                ev.object.status = BTA_OPC_FAIL;
                // A refused exchange reports only its push as failed, and a refused plain
                // connection reports nothing.
                if (p->work & OPC_WORK_PUSH) {
                    ev.object.p_name = p->path;
                    if (p_cb->p_cback) p_cb->p_cback(BTA_OPC_OBJECT_PSHD_EVT, &ev);
                } else if (p->work & OPC_WORK_PULL) {
                    ev.object.p_name = BTA_OPC_DEFAULT_CARD;
                    if (p_cb->p_cback) p_cb->p_cback(BTA_OPC_OBJECT_EVT, &ev);
                }
                break;
            }
            if (p->work & OPC_WORK_PUSH) {
                // Copied only after the busy test, because a running push reports its result with
                // this same buffer.
                snprintf(p_cb->path, sizeof p_cb->path, "%s", p->path);
                p_cb->format = p->format;
            }
            if (p->work & OPC_WORK_PULL) snprintf(p_cb->folder, sizeof p_cb->folder, "%s", p->folder);
            p_cb->work = p->work;
            if (p_cb->state == OPC_CONN) {
                bta_opc_start_work(p_cb);
            } else {
                bdcpy(p_cb->bd_addr, p->bd_addr);
                /* a push that never starts is still reported */
                p_cb->pushing = (p->work & OPC_WORK_PUSH) != 0;
                p_cb->state = OPC_W4_CONN;
                bta_opc_find_service(p_cb);
            }
            break;
        }
        case BTA_OPC_SDP_OK_EVT:
            // The message already carries the channel and the PSM, so the search results are no
            // longer needed. If the request was closed or disabled meanwhile, freeing them is all
            // that happens.
            utl_freebuf((void**)&p_cb->p_db);
            if (p_cb->state == OPC_W4_CONN) bta_opc_start_client(p_cb, (tBTA_OPC_SDP_OK*)p_msg);
            break;
        case BTA_OPC_SDP_FAIL_EVT:
            utl_freebuf((void**)&p_cb->p_db);
            if (p_cb->state == OPC_W4_CONN) bta_opc_closed(p_cb, BTA_OPC_NOT_FOUND);
            break;
        case BTA_OPC_OBX_CONN_RSP_EVT: {
            tBTA_OPC_OBX_EVT* p = (tBTA_OPC_OBX_EVT*)p_msg;
            utl_freebuf((void**)&p->p_pkt);
            if (p_cb->state != OPC_W4_CONN) break;
            p_cb->state = OPC_CONN;
            bta_sys_conn_open(BTA_ID_OPC, p_cb->app_id, p_cb->bd_addr);
            if (p_cb->p_cback) p_cb->p_cback(BTA_OPC_OPEN_EVT, NULL);
            bta_opc_controller(p_cb, OBX_GetControllerId(p_cb->obx_handle) != 0);
            OBX_ChangeCriteria(p_cb->obx_handle, bta_opc_criteria(p_cb->switch_mode));
            // Takes back the flag set when the request was accepted. bta_opc_do_push raises it
            // again for the real start.
            p_cb->pushing = FALSE;
            bta_opc_start_work(p_cb);
            break;
        }
        case BTA_OPC_OBX_PASSWORD_EVT: {
            /* this client does not answer authentication challenges */
            tBTA_OPC_OBX_EVT* p = (tBTA_OPC_OBX_EVT*)p_msg;
            utl_freebuf((void**)&p->p_pkt);
            p_cb->state = OPC_CLOSING;
            OBX_DisconnectReq(p_cb->obx_handle, NULL);
            break;
        }
        case BTA_OPC_OBX_CLOSE_EVT: {
            tBTA_OPC_OBX_EVT* p = (tBTA_OPC_OBX_EVT*)p_msg;
            utl_freebuf((void**)&p->p_pkt);
            // After a disable the application is no longer called, so a close that arrives late is
            // only freed.
            if (p_cb->state != OPC_DISABLED) bta_opc_closed(p_cb, BTA_OPC_OK);
            break;
        }
        case BTA_OPC_OBX_PUT_RSP_EVT: {
            tBTA_OPC_OBX_EVT* p = (tBTA_OPC_OBX_EVT*)p_msg;
            utl_freebuf((void**)&p->p_pkt);
            // An answer that arrives during a read is ignored. Acting on it would start a second
            // read and overwrite the packet the first one is filling.
            if (!p_cb->pushing || p_cb->cout_active) break;
            if (p->rsp_code == OBX_RSP_CONTINUE && !p_cb->last_sent)
                bta_opc_read_next(p_cb);
            else
                bta_opc_trans_cmpl(p_cb, p_cb->last_sent || p->rsp_code != OBX_RSP_CONTINUE
                                             ? bta_opc_status(p->rsp_code)
                                             : BTA_OPC_FAIL);
            break;
        }
        case BTA_OPC_OBX_GET_RSP_EVT: {
            tBTA_OPC_OBX_EVT* p = (tBTA_OPC_OBX_EVT*)p_msg;
            // Takes an answer only when the previous one has been fully dealt with, since there is
            // a single slot for it.
            if (!p_cb->pulling || p_cb->cout_active || p_cb->p_rsp != NULL) {
                utl_freebuf((void**)&p->p_pkt);
                break;
            }
            if (p->rsp_code != OBX_RSP_CONTINUE && p->rsp_code != OBX_RSP_OK) {
                utl_freebuf((void**)&p->p_pkt);
                // The peer has ended the operation itself, so the pull finishes directly and no
                // abort is sent.
                p_cb->rsp_code = p->rsp_code;
                bta_opc_trans_cmpl(p_cb, bta_opc_status(p->rsp_code));
                break;
            }
            p_cb->p_rsp = p->p_pkt;
            // Ownership moves to p_rsp. bta_opc_get_next or bta_opc_trans_cmpl frees it later.
            p->p_pkt = NULL;
            p_cb->rsp_code = p->rsp_code;
            if (p_cb->first_pkt) {
                p_cb->first_pkt = FALSE;
                bta_opc_pull_first(p_cb);
            } else {
                bta_opc_write_body(p_cb);
            }
            break;
        }
        case BTA_OPC_CI_OPEN_EVT: {
            tBTA_FS_CI_OPEN_MSG* p = (tBTA_FS_CI_OPEN_MSG*)p_msg;
            p_cb->cout_active = FALSE;
            if (p_cb->pulling) {
                if (p->status != BTA_FS_CO_OK) {
                    bta_opc_pull_failed(
                        p_cb, p->status == BTA_FS_CO_EACCS ? BTA_OPC_NO_PERMISSION : BTA_OPC_NOT_FOUND);
                    break;
                }
                p_cb->fd = p->fd;
                bta_opc_write_body(p_cb);
                break;
            }
            // Neither direction is running, so the link went or the client was closed while the
            // file was being opened.
            if (!p_cb->pushing) {
                /* the transfer ended meanwhile: a card opened for writing is not kept */
                if (p->status == BTA_FS_CO_OK) bta_fs_co_abandon(p->fd, p_cb->app_id);
                break;
            }
            if (p->status != BTA_FS_CO_OK) {
                bta_opc_trans_cmpl(p_cb,
                                   p->status == BTA_FS_CO_EACCS ? BTA_OPC_NO_PERMISSION : BTA_OPC_NOT_FOUND);
                break;
            }
            p_cb->fd = p->fd;
            // The size found at opening is what the Length header announces, and it also limits
            // the later reads.
            p_cb->obj_size = p->file_size;
            bta_opc_read_next(p_cb);
            break;
        }
        case BTA_OPC_CI_WRITE_EVT: {
            tBTA_FS_CI_WRITE_MSG* p = (tBTA_FS_CI_WRITE_MSG*)p_msg;
            p_cb->cout_active = FALSE;
            if (!p_cb->pulling || p_cb->p_rsp == NULL) break;
            if (p->status != BTA_FS_CO_OK) {
                bta_opc_pull_failed(p_cb, BTA_OPC_FAIL);
                break;
            }
            UINT8* body = NULL;
            UINT16 len = 0;
            BOOLEAN end = FALSE;
            // The body is parsed again only to learn its length for the progress event. This has
            // to come before bta_opc_get_next, which frees the answer.
            OBX_ReadBodyHdr(p_cb->p_rsp, &body, &len, &end);
            bta_opc_progress(p_cb, len, 1);
            bta_opc_get_next(p_cb);
            break;
        }
        case BTA_OPC_CI_READ_EVT: {
            tBTA_FS_CI_READ_MSG* p = (tBTA_FS_CI_READ_MSG*)p_msg;
            p_cb->cout_active = FALSE;
            if (!p_cb->pushing || p_cb->p_pkt == NULL) break;
            if (p->status != BTA_FS_CO_OK && p->status != BTA_FS_CO_EOF) {
                bta_opc_trans_cmpl(p_cb, BTA_OPC_FAIL);
                break;
            }
            p_cb->sent += p->num_read;
            // The last chunk is recognised by its size as well as by end of file, so no extra
            // empty Put is needed when the final read fills exactly what was left.
            BOOLEAN final = p->status == BTA_FS_CO_EOF || p_cb->sent >= p_cb->obj_size;
            BT_HDR* pkt = p_cb->p_pkt;
            // Cleared before the packet is handed to OBEX, so that ending the push later does not
            // free a buffer that has been given away.
            p_cb->p_pkt = NULL;
            OBX_AddBodyEnd(pkt, p_cb->p_start, p->num_read, final);
            // Tells the handler of the Put answer that no further read is due.
            p_cb->last_sent = final;
            OBX_PutReq(p_cb->obx_handle, final, pkt);
            bta_opc_progress(p_cb, p->num_read, 2);
            break;
        }
        case BTA_OPC_AMP_EVT:
        case BTA_OPC_BREDR_EVT: {
            tBTA_OPC_OBX_EVT* p = (tBTA_OPC_OBX_EVT*)p_msg;
            utl_freebuf((void**)&p->p_pkt);
            if (p_cb->state == OPC_CONN) bta_opc_controller(p_cb, p_msg->event == BTA_OPC_AMP_EVT);
            return TRUE;
        }
        case BTA_OPC_SWITCH_MODE_EVT: {
            tBTA_OPC_API_SWITCH* p = (tBTA_OPC_API_SWITCH*)p_msg;
            APPL_TRACE_EVENT("BTA OPC AMP switching mode %d => %d", p_cb->switch_mode, p->mode);
            p_cb->switch_mode = p->mode;
            // Without a connection the mode is only stored, and it is applied when the next
            // session opens.
            if (p_cb->state == OPC_CONN) OBX_ChangeCriteria(p_cb->obx_handle, bta_opc_criteria(p->mode));
            return TRUE;
        }
        default:
            break;
    }
    bta_opc_report_pm(p_cb);
    return TRUE;
}

static const tBTA_SYS_ID_REG bta_opc_reg = {bta_opc_hdl_event, BTA_OpcDisable};

// The handler is registered before the message is posted, so the enable event has somewhere to go.
// The application learns of the result through BTA_OPC_ENABLE_EVT. A second enable while the
// client is active is ignored and does not change its settings.
void BTA_OpcEnable(UINT8 sec_mask, tBTA_OPC_CBACK* p_cback, UINT8 single_op, UINT8 srm, UINT8 app_id) {
    GKI_sched_lock();
    bta_sys_register(BTA_ID_OPC, &bta_opc_reg);
    GKI_sched_unlock();
    tBTA_OPC_API_ENABLE* p = (tBTA_OPC_API_ENABLE*)GKI_getbuf(sizeof(tBTA_OPC_API_ENABLE));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_OPC_API_ENABLE_EVT;
    p->p_cback = p_cback;
    p->sec_mask = sec_mask;
    p->single_op = single_op;
    p->srm = srm;
    p->app_id = app_id;
    bta_sys_sendmsg(p);
}

void BTA_OpcDisable(void) {
    bta_sys_deregister(BTA_ID_OPC);
    bta_opc_post(BTA_OPC_API_DISABLE_EVT);
}

void BTA_OpcClose(void) {
    bta_opc_post(BTA_OPC_API_CLOSE_EVT);
}

// Shared by the push, pull, exchange and connect requests, whose events all lead to the same case
// of the handler. There the work bits decide what is done. The address and the strings are copied,
// so the caller's buffers need not outlive the call.
static void bta_opc_post_work(UINT16 event, UINT8 work, const BD_ADDR bd_addr, UINT8 format,
                              const char* p_path, const char* p_folder) {
    tBTA_OPC_API_PUSH* p = (tBTA_OPC_API_PUSH*)GKI_getbuf(sizeof(tBTA_OPC_API_PUSH));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = event;
    p->work = work;
    bdcpy(p->bd_addr, bd_addr);
    p->format = format;
    if (p_path && strlen(p_path) < sizeof p->path) strcpy(p->path, p_path);
    if (p_folder && strlen(p_folder) < sizeof p->folder) strcpy(p->folder, p_folder);
    bta_sys_sendmsg(p);
}

void BTA_OpcPush(const BD_ADDR bd_addr, UINT8 format, const char* p_path) {
    bta_opc_post_work(BTA_OPC_API_PUSH_EVT, OPC_WORK_PUSH, bd_addr, format, p_path, NULL);
}

void BTA_OpcPullCard(const BD_ADDR bd_addr, const char* p_folder) {
    bta_opc_post_work(BTA_OPC_API_PULL_EVT, OPC_WORK_PULL, bd_addr, 0, NULL, p_folder);
}

// TRUE means only that both paths were given. The results of the two halves arrive later as
// separate events, the push first.
BOOLEAN BTA_OpcExchCard(const BD_ADDR bd_addr, const char* p_send, const char* p_rcv_path) {
    if (p_send == NULL || p_rcv_path == NULL) return FALSE;
    bta_opc_post_work(BTA_OPC_API_EXCH_EVT, OPC_WORK_PUSH | OPC_WORK_PULL, bd_addr, 1, p_send, p_rcv_path);
    return TRUE;
}

// Opens a session without a transfer. A push or pull requested afterwards runs on it without a new
// service search.
void bta_opc_internal_connect(const BD_ADDR bd_addr) {
    bta_opc_post_work(BTA_OPC_API_CONN_EVT, OPC_WORK_CONN, bd_addr, 0, NULL, NULL);
}

void BTA_OpcSetSwitchMode(UINT8 mode) {
    tBTA_OPC_API_SWITCH* p = (tBTA_OPC_API_SWITCH*)GKI_getbuf(sizeof(tBTA_OPC_API_SWITCH));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_OPC_SWITCH_MODE_EVT;
    p->mode = mode;
    bta_sys_sendmsg(p);
}
