/* The imaging client: its event handler, its actions over the imaging core's initiator, the
 * initiator's callback, and the imaging core's file call-outs on the device's files, whose
 * answers come back here and go on to the imaging core. All run in "BTU". */
#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bt_trace.h"
#include "bip_int.h"
#include "bta_bi_img.h"
#include "bta_bic_int.h"
#include "bta_fs_ci.h"
#include "bta_fs_co.h"
#include "bta_fs_co_root.h"
#include "goep_api.h"
#include "obx_api.h"

// Requests posted by the API reach bta_bic_hdl_event, which checks the handle and starts work in
// the imaging core; the core reports back through bta_bic_ip_cback, which turns its events into
// the application's. Both work on the single bta_bic_cb, whose state and op decide what is
// accepted and how an ending is reported. File access makes a second loop: the core calls
// bta_bi_open, bta_bi_read or bta_bi_write, its answer event is kept here by role, and the file
// layer's answer returns through the handler to the core. The last functions fill image
// descriptors and match them against a responder's capabilities.
tBTA_BI_FS bta_bi_fs;

// Copies a text the caller has already bounded, cutting it to the room there is.
static void bta_bic_copy_text(char* dst, size_t room, const char* src) {
    // One byte is kept back for the terminator, so room must be at least 1; with 0 the subtraction
    // would wrap to a huge bound.
    size_t n = strnlen(src, room - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

static const tBTA_SYS_ID_REG bta_bic_reg = {bta_bic_hdl_event, NULL};

// Both steps are needed before any connection: the first brings API messages and file answers to
// this handler, the second lets the core reach files through the call-outs below.
void bta_bi_install(void) {
    bta_sys_register(BTA_ID_BIC, &bta_bic_reg);
    BIP_SetFsCbacks(bta_bi_open, bta_bi_close, bta_bi_read, bta_bi_write, bta_bi_seek);
}

// The event data usually lies on the caller's stack, so the application may use it only during the
// call. After bta_bic_unregister the callback is null and events are dropped.
static void bta_bic_callback(tBTA_BIC_CB* p_cb, UINT8 event, tBTA_BIC* p_data) {
    if (p_cb->p_cback) p_cb->p_cback(event, p_data);
}

// The callback is what marks a registration; the handle alone would not do, as BTA_BicInit leaves
// it 0 rather than setting BTA_BIC_NO_HANDLE.
static BOOLEAN bta_bic_registered(const tBTA_BIC_CB* p_cb, UINT8 handle) {
    return p_cb->p_cback != NULL && handle == p_cb->handle;
}

/* the registration ends: nothing more reaches its callback */
static void bta_bic_unregister(tBTA_BIC_CB* p_cb) {
    p_cb->p_cback = NULL;
    p_cb->handle = BTA_BIC_NO_HANDLE;
    p_cb->dereg = FALSE;
    p_cb->state = BTA_BIC_ST_IDLE;
    p_cb->op = 0;
}

// Every end of a connection comes through here, whether a refused start, a failed search or a
// normal close, and gives the application its BTA_BIC_CLOSE_EVT.
static void bta_bic_closed(tBTA_BIC_CB* p_cb, UINT8 status) {
    p_cb->state = BTA_BIC_ST_IDLE;
    p_cb->op = 0;
    p_cb->aborting = FALSE;
    // A file still open is closed here. When the core has already closed it, bta_bi_close has set
    // fd to -1, so the descriptor is not closed twice.
    if (p_cb->fd >= 0) {
        bta_fs_co_close(p_cb->fd, p_cb->app_id);
        p_cb->fd = -1;
    }
    tBTA_BIC ev;
    memset(&ev, 0, sizeof ev);
    ev.status = status;
    bta_bic_callback(p_cb, BTA_BIC_CLOSE_EVT, &ev);
    // This must come after the event, because unregistering clears the callback that the event
    // goes through.
    if (p_cb->dereg) bta_bic_unregister(p_cb);
}

// The operation is cleared before the application is told. A put that failed without an answer
// from the responder carries rsp 0 and an empty image handle.
static void bta_bic_put_done(tBTA_BIC_CB* p_cb, UINT8 status, UINT8 rsp, const char* p_handle) {
    p_cb->op = 0;
    p_cb->aborting = FALSE;
    tBTA_BIC ev;
    memset(&ev, 0, sizeof ev);
    ev.put.status = status;
    ev.put.rsp_code = rsp;
    if (p_handle) snprintf(ev.put.img_handle, sizeof ev.put.img_handle, "%.7s", p_handle);
    bta_bic_callback(p_cb, BTA_BIC_PUT_CMPL_EVT, &ev);
}

// On success p_caps passes to the application, which frees it with BTA_BicFreeXmlData; on failure
// it is NULL. The flag set here keeps BIP_GET_CMPL_EVT from reporting the same get again.
static void bta_bic_caps_done(tBTA_BIC_CB* p_cb, UINT8 status, tBTA_BIC_CAPS* p_caps) {
    p_cb->caps_sent = TRUE;
    tBTA_BIC ev;
    memset(&ev, 0, sizeof ev);
    ev.caps.status = status;
    ev.caps.p_caps = p_caps;
    bta_bic_callback(p_cb, BTA_BIC_CAPS_EVT, &ev);
}

/* ---- actions ---- */

void bta_bic_start_client(tBTA_BIC_CB* p_cb, const tBTA_BIC_API_REQ* p_req) {
    if (p_cb->state != BTA_BIC_ST_IDLE) {
        APPL_TRACE_WARNING("BTA_BIC: a push is already running (state %d)", p_cb->state);
        return;
    }
    tBIP_INITIATOR_START s;
    memset(&s, 0, sizeof s);
    s.service = p_req->service;
    s.p_cback = bta_bic_ip_cback;
    memcpy(s.bd_addr, p_req->bd_addr, BD_ADDR_LEN);
    s.app_id = p_cb->app_id;
    memcpy(p_cb->bd_addr, p_req->bd_addr, BD_ADDR_LEN);
    p_cb->service = p_req->service;
    // This is the status the close event will carry unless a failed connect replaces it first.
    p_cb->close_status = BTA_BIC_OK;
    p_cb->op = 0;
    // The state is set before the initiator starts because bta_bic_ip_cback depends on it: a
    // search that could not start is recognised only while CONNECTING. A refused start still ends
    // in a close event.
    p_cb->state = BTA_BIC_ST_CONNECTING;
    if (BIP_StartInitiator(&s) != BIP_OK) bta_bic_closed(p_cb, BTA_BIC_FAIL);
}

/* GetCapabilities */
void bta_bic_snd_req(tBTA_BIC_CB* p_cb, const tBTA_BIC_API_REQ*) {
    if (p_cb->state != BTA_BIC_ST_CONNECTED || p_cb->op) {
        bta_bic_caps_done(p_cb, BTA_BIC_FAIL, NULL);
        return;
    }
    // Both fields are set before the request goes out, since the capabilities answer is taken only
    // while op is CAPS and caps_sent is FALSE.
    p_cb->op = BTA_BIC_OP_CAPS;
    p_cb->caps_sent = FALSE;
    if (BIP_GetRequest(BIP_INITIATOR_HANDLE, BIP_OP_GET_CAPS, NULL) != BIP_OK) {
        p_cb->op = 0;
        bta_bic_caps_done(p_cb, BTA_BIC_FAIL, NULL);
    }
}

void bta_bic_connected(tBTA_BIC_CB* p_cb, const BD_ADDR bd_addr) {
    p_cb->state = BTA_BIC_ST_CONNECTED;
    tBTA_BIC ev;
    memset(&ev, 0, sizeof ev);
    // When the core gives no address, the one from the push request is reported.
    memcpy(ev.open.bd_addr, bd_addr ? bd_addr : p_cb->bd_addr, BD_ADDR_LEN);
    ev.open.service = p_cb->service;
    bta_bic_callback(p_cb, BTA_BIC_OPEN_EVT, &ev);
}

// "/a/b.jpg" gives "b.jpg" and "b.jpg" gives itself, while "/a/" gives an empty text, which the
// put below refuses.
static const char* bta_bic_base(const char* p_path) {
    const char* b = strrchr(p_path, '/');
    return b ? b + 1 : p_path;
}

/* PutImage, PutLinkedThumbnail and Abort */
void bta_bic_con_bi_evt(tBTA_BIC_CB* p_cb, const tBTA_BIC_API_REQ* p_req) {
    if (p_req->op == BTA_BIC_OP_ABORT) {
        // With nothing to abort the application is answered at once, so an abort that arrives just
        // after its operation ended still gets its event.
        if (p_cb->op == 0 || p_cb->state != BTA_BIC_ST_CONNECTED) {
            tBTA_BIC ev;
            memset(&ev, 0, sizeof ev);
            ev.abort.result = BTA_BIC_ABORT_NONE;
            bta_bic_callback(p_cb, BTA_BIC_ABORT_EVT, &ev);
            return;
        }
        // A repeated abort is not sent again; the answer to the first one serves both.
        if (!p_cb->aborting) {
            p_cb->aborting = TRUE;
            BIP_AbortRequest(BIP_INITIATOR_HANDLE);
        }
        return;
    }
    const char* base = bta_bic_base(p_req->path);
    if (p_cb->state != BTA_BIC_ST_CONNECTED || p_cb->op || p_req->path_cut || !*base) {
        APPL_TRACE_WARNING("BTA_BIC: put refused (state %d, op %d, path %s)", p_cb->state, p_cb->op,
                           p_req->path_cut ? "too long"
                           : *base         ? "ok"
                                           : "without a name");
        bta_bic_put_done(p_cb, BTA_BIC_FAIL, 0, NULL);
        return;
    }
    UINT8 st;
    p_cb->sent = 0;
    // The size is unknown until bta_bic_ci_open stores the file's own; progress events carry this
    // field as their total.
    p_cb->obj_size = 0xFFFFFFFF;
    if (p_req->op == BTA_BIC_OP_PUT_IMAGE) {
        tBIP_PUT_IMAGE_REQ r;
        memset(&r, 0, sizeof r);
        r.desc = p_req->desc;
        bta_bic_copy_text(r.name, sizeof r.name, base);
        bta_bic_copy_text(r.file, sizeof r.file, p_req->path);
        // The operation is recorded before the request, so that events and file answers arriving
        // from then on find it. A refusal is undone by bta_bic_put_done below.
        p_cb->op = BTA_BIC_OP_PUT_IMAGE;
        st = BIP_PutRequest(BIP_INITIATOR_HANDLE, BIP_OP_PUT_IMAGE, &r);
    } else {
        tBIP_PUT_THM_REQ r;
        memset(&r, 0, sizeof r);
        // The request's file field has its own size, so the path is measured again: a cut path
        // would name another file.
        if (strlen(p_req->path) >= sizeof r.file) {
            bta_bic_put_done(p_cb, BTA_BIC_FAIL, 0, NULL);
            return;
        }
        bta_bic_copy_text(r.file, sizeof r.file, p_req->path);
        memcpy(r.handle, p_req->img_handle, sizeof r.handle);
        p_cb->op = BTA_BIC_OP_PUT_THM;
        st = BIP_PutRequest(BIP_INITIATOR_HANDLE, BIP_OP_PUT_THM, &r);
    }
    if (st != BIP_OK) bta_bic_put_done(p_cb, BTA_BIC_FAIL, 0, NULL);
}

void bta_bic_auth_rsp(tBTA_BIC_CB* p_cb, const tBTA_BIC_API_REQ* p_req) {
    // An answer is let through while still connecting, because a responder may ask for the
    // password before the connection is up.
    if (p_cb->state == BTA_BIC_ST_IDLE) return;
    tBIP_AUTH_RSP a;
    memset(&a, 0, sizeof a);
    // The pointers lead into the request message itself, not to copies. A missing user id goes as
    // NULL with length 0.
    a.p_password = (const UINT8*)p_req->password;
    a.password_len = p_req->password_len;
    a.p_userid = p_req->userid_len ? (const UINT8*)p_req->userid : NULL;
    a.userid_len = p_req->userid_len;
    BIP_Auth(BIP_INITIATOR_HANDLE, &a);
}

void bta_bic_stop_client(tBTA_BIC_CB* p_cb) {
    // While CLOSING a stop is already under way, and its close event will finish the work.
    if (p_cb->state == BTA_BIC_ST_IDLE || p_cb->state == BTA_BIC_ST_CLOSING) return;
    p_cb->state = BTA_BIC_ST_CLOSING;
    // Normally BIP_CLOSE_EVT completes the stop. If the initiator refuses to stop, no such event
    // is waited for and the client is closed here.
    if (BIP_StopInitiator() != BIP_OK) bta_bic_closed(p_cb, BTA_BIC_FAIL);
}

/* ---- the initiator's events ---- */

static tBTA_BIC_CAPS* bta_bic_copy_caps(const tBIP_CAPABILITIES* c) {
    // The copy is one block with both format arrays inside it, so it outlives the core's data and
    // a single free releases it.
    tBTA_BIC_CAPS* k = (tBTA_BIC_CAPS*)calloc(1, sizeof(tBTA_BIC_CAPS));
    if (k == NULL) return NULL;
    k->caps = *c;
    // A count without its array is taken as 0: three image formats with a null p_img_fmt give ni
    // 0.
    UINT8 ni = c->p_img_fmt ? c->num_img_fmt : 0, na = c->p_att_fmt ? c->num_att_fmt : 0;
    if (ni) memcpy(k->img_fmt, c->p_img_fmt, ni * sizeof k->img_fmt[0]);
    if (na) memcpy(k->att_fmt, c->p_att_fmt, na * sizeof k->att_fmt[0]);
    k->caps.num_img_fmt = ni;
    k->caps.num_att_fmt = na;
    // The structure copy above brought over the core's own pointers; they are turned to the arrays
    // in this block, or they would outlive what they point to.
    k->caps.p_img_fmt = k->img_fmt;
    k->caps.p_att_fmt = k->att_fmt;
    return k;
}

void bta_bic_ip_cback(UINT8 event, void* p_data, UINT8 status) {
    tBTA_BIC_CB* p_cb = &bta_bic_cb;
    APPL_TRACE_DEBUG("bta_bic_ip_cback: event %d status %d state %d op %d", event, status, p_cb->state,
                     p_cb->op);
    switch (event) {
        case BIP_START_EVT:
            // Success needs no action here; the client stays CONNECTING until the connect event.
            if (status != 0) bta_bic_closed(p_cb, BTA_BIC_FAIL);
            break;
        case BIP_SDP_EVT:
            /* a failed search has ended the initiator: no close follows */
            if (status != 0) bta_bic_closed(p_cb, BTA_BIC_NO_SERVICE);
            break;
        case BIP_CONNECT_EVT:
            // A failure is only noted, because closing here as well would give the application two
            // close events.
            if (status == 0)
                bta_bic_connected(p_cb, (const UINT8*)p_data);
            else
                p_cb->close_status = BTA_BIC_FAIL; /* the initiator stops: its close follows */
            break;
        case BIP_PASSWORD_EVT: {
            // This layout must match, field for field, what the core passes with the event.
            const struct {
                UINT8* p_realm;
                UINT8 realm_len;
                UINT8 charset;
                UINT8 uid;
            }* pw = (decltype(pw))p_data;
            tBTA_BIC ev;
            memset(&ev, 0, sizeof ev);
            if (pw) {
                ev.auth.userid_required = pw->uid;
                // A realm longer than the field is cut. The text may fill the field with no
                // terminator, so readers must go by realm_len.
                ev.auth.realm_len =
                    pw->realm_len < sizeof ev.auth.realm ? pw->realm_len : sizeof ev.auth.realm;
                if (pw->p_realm) memcpy(ev.auth.realm, pw->p_realm, ev.auth.realm_len);
            }
            bta_bic_callback(p_cb, BTA_BIC_AUTH_EVT, &ev);
            break;
        }
        case BIP_ERROR_EVT:
            APPL_TRACE_WARNING("BTA_BIC: imaging error %s (%d)", p_data ? (const char*)p_data : "", status);
            // Other errors leave the connection state alone and end just the running operation,
            // through the event that belongs to it. With none running the error is only traced.
            if (p_cb->state == BTA_BIC_ST_CONNECTING && status == 3) {
                /* the search could not start: the initiator is gone */
                bta_bic_closed(p_cb, BTA_BIC_FAIL);
            } else if (p_cb->op == BTA_BIC_OP_CAPS) {
                p_cb->op = 0;
                bta_bic_caps_done(p_cb, BTA_BIC_FAIL, NULL);
            } else if (p_cb->op) {
                bta_bic_put_done(p_cb, BTA_BIC_FAIL, 0, NULL);
            }
            break;
        case BIP_CLOSE_EVT:
            bta_bic_closed(p_cb, p_cb->close_status);
            break;
        case BIP_TIMEOUT_EVT:
            // The operation stays recorded as running; a later event has to end it.
            APPL_TRACE_WARNING("BTA_BIC: the responder did not answer in time");
            break;
        case BIP_CL_ABORT_EVT: {
            tBTA_BIC ev;
            memset(&ev, 0, sizeof ev);
            ev.abort.result = status == 0   ? BTA_BIC_ABORT_DONE
                              : status == 5 ? BTA_BIC_ABORT_REFUSED
                                            : BTA_BIC_ABORT_NONE;
            // The abort event stands for the end of the operation: no put or capabilities
            // completion is sent from here.
            p_cb->op = 0;
            p_cb->aborting = FALSE;
            bta_bic_callback(p_cb, BTA_BIC_ABORT_EVT, &ev);
            break;
        }
        case BIP_PUT_CMPL_EVT: {
            const tBIP_PUT_RESULT* r = (const tBIP_PUT_RESULT*)p_data;
            UINT8 rsp = r ? r->rsp_code : 0;
            const char* h = r ? r->p_handle : NULL;
            // Only an image put asks for a thumbnail this way; the same response to a thumbnail
            // put goes on to bta_bic_put_done. The application gets the image handle to pass to
            // BTA_BicPutThumbnail, and op is cleared so that this put is accepted.
            if (p_cb->op == BTA_BIC_OP_PUT_IMAGE && rsp == OBX_RSP_PARTIAL_CONTENT && status == 0) {
                /* stored; the responder asks for its thumbnail */
                p_cb->op = 0;
                tBTA_BIC ev;
                memset(&ev, 0, sizeof ev);
                if (h) snprintf(ev.thumb.img_handle, sizeof ev.thumb.img_handle, "%.7s", h);
                bta_bic_callback(p_cb, BTA_BIC_THUMB_REQ_EVT, &ev);
                break;
            }
            bta_bic_put_done(p_cb, status == 0 ? BTA_BIC_OK : BTA_BIC_FAIL, rsp, h);
            break;
        }
        case BIP_GET_CMPL_EVT:
            if (p_cb->op == BTA_BIC_OP_CAPS) {
                p_cb->op = 0;
                // A get that ends without a capabilities answer is reported as failed, so the
                // application is not left waiting.
                if (!p_cb->caps_sent) bta_bic_caps_done(p_cb, BTA_BIC_FAIL, NULL);
            }
            break;
        case 10: /* the capabilities answer */
            // A second answer to the same get is ignored. The operation stays set until
            // BIP_GET_CMPL_EVT, so no new request starts between the two.
            if (p_cb->op == BTA_BIC_OP_CAPS && !p_cb->caps_sent) {
                const tBIP_CAPABILITIES* c = (const tBIP_CAPABILITIES*)p_data;
                // When the copy cannot be allocated, the get is reported as failed too.
                tBTA_BIC_CAPS* k = (status == 0 && c) ? bta_bic_copy_caps(c) : NULL;
                bta_bic_caps_done(p_cb, k ? BTA_BIC_OK : BTA_BIC_FAIL, k);
            }
            break;
        default:
            APPL_TRACE_DEBUG("bta_bic_ip_cback unhandled event %d", event);
            break;
    }
}

/* ---- the file call-outs and their answers ---- */

static UINT8 bta_bi_ind(UINT16 evt) {
    // The role is in bits 6 and 7: an event with low byte 0x45 belongs to role 1, one with 0xC5 to
    // role 3.
    return BTA_BI_ROLE_OF(evt);
}

// The core's event is kept and the file layer is given one of this module's instead, for role 1
// 0x0D11, so the answer comes to bta_bic_hdl_event. There is one slot per role, so a second open
// before the answer would replace the first one's event.
void bta_bi_open(const char* p_name, UINT16 flags, UINT32 size, UINT16 evt, UINT8 app_id) {
    UINT8 ind = bta_bi_ind(evt);
    bta_bi_fs.open_evt[ind] = evt;
    bta_fs_co_open(p_name ? p_name : "", flags, size, BTA_BI_CI_OPEN_EVT(ind), app_id);
}

void bta_bi_close(INT32 fd, UINT8 app_id) {
    if (fd < 0) return;
    // The descriptor is forgotten before it is closed; otherwise bta_bic_closed could later close
    // an unrelated file that was given the same number.
    if (bta_bic_cb.fd == fd) bta_bic_cb.fd = -1;
    bta_fs_co_close(fd, app_id);
}

// Reads have their own slots, apart from opens and writes, so different kinds of call may wait at
// once within a role. The buffer is the caller's and is not copied here.
void bta_bi_read(INT32 fd, UINT8* p_data, UINT16 nbytes, UINT16 evt, UINT8 app_id) {
    UINT8 ind = bta_bi_ind(evt);
    bta_bi_fs.read_evt[ind] = evt;
    bta_fs_co_read(fd, p_data, nbytes, BTA_BI_CI_READ_EVT(ind), 0, app_id);
}

void bta_bi_write(INT32 fd, UINT8* p_data, UINT16 nbytes, UINT16 evt, UINT8 app_id) {
    UINT8 ind = bta_bi_ind(evt);
    bta_bi_fs.write_evt[ind] = evt;
    bta_fs_co_write(fd, p_data, nbytes, BTA_BI_CI_WRITE_EVT(ind), 0, app_id);
}

// Seeking has no answer event, so it is done directly, and a negative descriptor is ignored.
void bta_bi_seek(INT32 fd, INT32 offset, UINT8 origin, UINT8) {
    if (fd >= 0) lseek(fd, (off_t)offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
}

void bta_bic_ci_open(const BT_HDR* p_msg) {
    const tBTA_FS_CI_OPEN_EVT* p = (const tBTA_FS_CI_OPEN_EVT*)p_msg;
    tBTA_BIC_CB* p_cb = &bta_bic_cb;
    if (p->status == BTA_FS_CO_OK) {
        // The descriptor is kept so that bta_bic_closed can release it if the connection ends
        // first, and the size gives progress events their total.
        p_cb->fd = p->fd;
        p_cb->obj_size = p->file_size;
    }
    // The core is answered on failure too, with descriptor -1, under the event it gave to
    // bta_bi_open.
    GOEP_OpenRsp(p->status == BTA_FS_CO_OK ? p->fd : -1, p->status, p->file_size,
                 bta_bi_fs.open_evt[BIP_IND_INITIATOR]);
}

void bta_bic_ci_read(const BT_HDR* p_msg) {
    const tBTA_FS_CI_READ_EVT* p = (const tBTA_FS_CI_READ_EVT*)p_msg;
    tBTA_BIC_CB* p_cb = &bta_bic_cb;
    // The core gets its data before the application hears of progress, and op is tested
    // afterwards: if the core ends the put within this call, no progress event follows the
    // completion.
    GOEP_ReadRsp(p->fd, p->status, p->num_read, bta_bi_fs.read_evt[BIP_IND_INITIATOR]);
    if (p_cb->op == BTA_BIC_OP_PUT_IMAGE || p_cb->op == BTA_BIC_OP_PUT_THM) {
        // The count is a running total: for a file of 100000 bytes, reads of 40000, 40000 and
        // 20000 report 40000, 80000 and 100000.
        p_cb->sent += p->num_read;
        tBTA_BIC ev;
        memset(&ev, 0, sizeof ev);
        ev.prog.obj_size = p_cb->obj_size;
        ev.prog.bytes = p_cb->sent;
        bta_bic_callback(p_cb, BTA_BIC_PROGRESS_EVT, &ev);
    }
}

// Writes give no progress event; the answer only goes back to the core.
void bta_bic_ci_write(const BT_HDR* p_msg) {
    const tBTA_FS_CI_WRITE_MSG* p = (const tBTA_FS_CI_WRITE_MSG*)p_msg;
    GOEP_WriteRsp(p->fd, p->status, bta_bi_fs.write_evt[BIP_IND_INITIATOR]);
}

/* ---- the handler ---- */

BOOLEAN bta_bic_hdl_event(BT_HDR* p_msg) {
    tBTA_BIC_CB* p_cb = &bta_bic_cb;
    UINT16 evt = p_msg->event;
    switch (evt) {
        case BTA_BIC_API_REG_EVT: {
            const tBTA_BIC_API_REG* r = (const tBTA_BIC_API_REG*)p_msg;
            tBTA_BIC ev;
            memset(&ev, 0, sizeof ev);
            if (p_cb->p_cback != NULL || r->p_cback == NULL) {
                /* one user at a time */
                APPL_TRACE_WARNING("BTA_BIC: registration refused, the client is in use");
                ev.handle = BTA_BIC_NO_HANDLE;
                // The refusal goes to the callback in the message, as the one in the control block
                // belongs to the present user. A request with no callback is dropped.
                if (r->p_cback) r->p_cback(BTA_BIC_REG_EVT, &ev);
                return TRUE;
            }
            p_cb->p_cback = r->p_cback;
            p_cb->app_id = r->app_id;
            p_cb->handle = BTA_BIC_HANDLE;
            p_cb->state = BTA_BIC_ST_IDLE;
            p_cb->dereg = FALSE;
            ev.handle = p_cb->handle;
            bta_bic_callback(p_cb, BTA_BIC_REG_EVT, &ev);
            return TRUE;
        }
        case BTA_BIC_API_DEREG_EVT: {
            const tBTA_BIC_API_DEREG* d = (const tBTA_BIC_API_DEREG*)p_msg;
            // A handle that is not registered is ignored without an event.
            if (!bta_bic_registered(p_cb, d->handle)) return TRUE;
            if (p_cb->state == BTA_BIC_ST_IDLE) {
                bta_bic_unregister(p_cb);
                return TRUE;
            }
            /* the connection goes first; its close is the last event */
            p_cb->dereg = TRUE;
            // The flag above must be set before this call, which may close the client at once and
            // then unregisters only if it finds the flag. If a close is already pending, the call
            // does nothing and that close ends the registration.
            bta_bic_stop_client(p_cb);
            return TRUE;
        }
        case BTA_BIC_API_REQ_EVT: {
            const tBTA_BIC_API_REQ* r = (const tBTA_BIC_API_REQ*)p_msg;
            if (!bta_bic_registered(p_cb, r->handle)) {
                APPL_TRACE_WARNING("BTA_BIC: request %d for handle %d, not registered", r->op, r->handle);
                return TRUE;
            }
            switch (r->op) {
                case BTA_BIC_OP_PUSH:
                    bta_bic_start_client(p_cb, r);
                    break;
                case BTA_BIC_OP_CAPS:
                    bta_bic_snd_req(p_cb, r);
                    break;
                case BTA_BIC_OP_PUT_IMAGE:
                case BTA_BIC_OP_PUT_THM:
                case BTA_BIC_OP_ABORT:
                    bta_bic_con_bi_evt(p_cb, r);
                    break;
                case BTA_BIC_OP_AUTH:
                    bta_bic_auth_rsp(p_cb, r);
                    break;
            }
            return TRUE;
        }
    }
    // The server's control events, 0x0D08 to 0x0D0B, share this module's identifier and are passed
    // on before the file answers are looked at.
    if (evt >= BTA_BIS_API_ENABLE_EVT && evt <= BTA_BIS_API_CLOSE_EVT) return bta_bis_hdl_event(p_msg);
    // File answers carry the role in their two low bits: 0x0D15 gives 1 and equals
    // BTA_BI_CI_READ_EVT(1). Other events match none of the three and are traced.
    UINT8 ind = (UINT8)(evt & 3);
    if (evt == BTA_BI_CI_OPEN_EVT(ind)) {
        if (ind == BIP_IND_INITIATOR)
            bta_bic_ci_open(p_msg);
        else
            bta_bis_ci_open(p_msg, ind);
    } else if (evt == BTA_BI_CI_READ_EVT(ind)) {
        if (ind == BIP_IND_INITIATOR)
            bta_bic_ci_read(p_msg);
        else
            bta_bis_ci_read(p_msg, ind);
    } else if (evt == BTA_BI_CI_WRITE_EVT(ind)) {
        if (ind == BIP_IND_INITIATOR)
            bta_bic_ci_write(p_msg);
        else
            bta_bis_ci_write(p_msg, ind);
    } else {
        APPL_TRACE_DEBUG("BTA_BIC: event 0x%04x not handled", evt);
    }
    return TRUE;
}

/* ---- objects ---- */

/* the first bytes of an image read for its size: enough for the usual camera headers */
#define BTA_BI_HEAD 65536

// Only what the descriptor lacks is filled in, and a complete one returns TRUE without the file
// being opened. On FALSE the size may already have been set, so the descriptor should not be taken
// as untouched.
BOOLEAN bta_bi_file_desc(const char* p_path, tBIP_IMAGE_DESC* d) {
    if (d->encoding[0] && d->pixel.w1 && d->pixel.h1 && d->size) return TRUE;
    // Without O_NONBLOCK, opening a named pipe could wait for a writer; the regular-file test
    // below then turns such paths away.
    int fd = bta_fs_co_open_path(p_path, O_RDONLY | O_NONBLOCK, 0, false);
    if (fd < 0) return FALSE;
    struct stat st;
    BOOLEAN ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok && d->size == 0) d->size = (UINT32)st.st_size;
    if (ok && (!d->encoding[0] || !d->pixel.w1 || !d->pixel.h1)) {
        UINT8* head = (UINT8*)malloc(BTA_BI_HEAD);
        // A failed allocation becomes a failed read, so both end in FALSE, and free accepts the
        // null pointer.
        ssize_t n = head ? read(fd, head, BTA_BI_HEAD) : -1;
        char enc[10];
        UINT16 w = 0, h = 0;
        ok = n > 0 && bta_bi_image_info(head, (UINT32)n, enc, sizeof enc, &w, &h);
        if (ok) {
            if (!d->encoding[0]) snprintf(d->encoding, sizeof d->encoding, "%s", enc);
            // Width and height are replaced as a pair: 640 by 0 in the descriptor and 1600 by 1200
            // in the file give 1600 by 1200. Clearing the second pair makes it one fixed size, not
            // a range.
            if (!d->pixel.w1 || !d->pixel.h1) {
                d->pixel.w1 = w;
                d->pixel.h1 = h;
                d->pixel.w2 = d->pixel.h2 = 0;
            }
        }
        free(head);
    }
    close(fd);
    return ok;
}

static BOOLEAN bta_bic_same_enc(const char* a, const char* b) {
    // Letter case is ignored, and both texts must end together: "jpeg" matches "JPEG", but "JPEG"
    // does not match "JPEG2000". The casts are needed because toupper is undefined for negative
    // characters.
    for (; *a && *b; a++, b++)
        if (toupper((unsigned char)*a) != toupper((unsigned char)*b)) return FALSE;
    return *a == *b;
}

/* a pixel range of a format takes the image's size; an unstated side takes anything */
static BOOLEAN bta_bic_pixel_fits(const tBIP_PIXEL* f, const tBIP_PIXEL* d) {
    if (d->w1 == 0 || d->h1 == 0 || f->w1 == 0 || f->h1 == 0) return TRUE;
    // Without an upper pair the format is one fixed size. With a range from 160 by 120 to 1600 by
    // 1200, 640 by 480 fits, but 1600 by 1600 fails on its height.
    if (f->w2 == 0 && f->h2 == 0) return f->w1 == d->w1 && f->h1 == d->h1;
    return d->w1 >= f->w1 && d->w1 <= f->w2 && d->h1 >= f->h1 && d->h1 <= f->h2;
}

// The image is accepted as soon as one format agrees in encoding, length and pixel size. The
// length compared is the argument, not the size in the descriptor, and a format with size 0 sets
// no limit.
BOOLEAN BTA_BicCheckImageFormat(const tBTA_BIC_CAPS* p_caps, const tBIP_IMAGE_DESC* p_desc, UINT32 length) {
    if (p_caps == NULL || p_desc == NULL || !p_desc->encoding[0]) return FALSE;
    const tBIP_CAPABILITIES* c = &p_caps->caps;
    for (UINT8 i = 0; i < c->num_img_fmt && c->p_img_fmt; i++) {
        const tBIP_IMAGE_DESC* f = &c->p_img_fmt[i];
        if (!bta_bic_same_enc(f->encoding, p_desc->encoding)) continue;
        if (f->size && length > f->size) continue;
        if (!bta_bic_pixel_fits(&f->pixel, &p_desc->pixel)) continue;
        return TRUE;
    }
    /* a responder's preferred format is one it takes too */
    if ((c->elems & BIP_CAPS_PREFERRED) && bta_bic_same_enc(c->preferred.encoding, p_desc->encoding) &&
        (c->preferred.size == 0 || length <= c->preferred.size) &&
        bta_bic_pixel_fits(&c->preferred.pixel, &p_desc->pixel))
        return TRUE;
    return FALSE;
}

void BTA_BicFreeXmlData(UINT8 kind, void** pp_obj) {
    if (pp_obj == NULL || *pp_obj == NULL) return;
    (void)kind; /* every kept object is one allocation */
    // This matches the calloc in bta_bic_copy_caps, whose arrays lie inside the block. The
    // caller's pointer is then cleared, so a second call with it does nothing.
    free(*pp_obj);
    *pp_obj = NULL;
}
