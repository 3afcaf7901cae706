/* The printing core's OBEX servers: the printer instances' job and status servers and the
 * sender's referenced-object service, one table-driven machine with an action table per
 * channel. */
#include <string.h>

#include "bpp_int.h"
#include "btm_int.h"
#include "goep_api.h"
#include "port_api.h"

namespace {

// job_act, sts_act and obj_act are laid out in this order, so a new action needs a slot in each of
// them. SA_IGNORE must stay last, as it also gives their size.
enum {
    SA_CONNECT,
    SA_PSWD_EVT,
    SA_CLOSE,
    SA_DISABLE,
    SA_OBX_EVT,
    SA_STOP,
    SA_CONN_AUTH,
    SA_PSWD_RSP,
    SA_CI_OPEN,
    SA_CI_READ,
    SA_CI_WRITE,
    SA_GET_RSP,
    SA_PUT_RSP,
    SA_CLOSE_COMPL,
    SA_CI_COMPL,
    SA_IGNORE
};

// Events 0x6101 to 0x610D give 13 columns; bpp_sr_sm_execute uses the event less 0x6101 as the
// index.
#define SR_EVTS 13
struct tROW {
    UINT8 act, next;
};
#define IG(s) \
    { SA_IGNORE, s }
// The columns are: file opened, read, written; connect, password, link closed, request; close
// complete; one that no state uses; stop; password answer; and two for application answers. Close
// complete is handled here too, because sa_close and sa_ci_compl can raise it when the state is
// already back at 1.
const tROW st_listen[SR_EVTS] = {IG(1),
                                 IG(1),
                                 IG(1),
                                 {SA_CONNECT, 3},
                                 {SA_PSWD_EVT, 2},
                                 {SA_CLOSE, 1},
                                 IG(1),
                                 {SA_CLOSE_COMPL, 1},
                                 IG(1),
                                 {SA_DISABLE, 1},
                                 IG(1),
                                 IG(1),
                                 IG(1)};
// Entered when a password is asked for. The connect event that follows goes to sa_conn_auth rather
// than sa_connect, so the target is not compared a second time.
const tROW st_w4_conn[SR_EVTS] = {IG(2), IG(2), IG(2), {SA_CONN_AUTH, 3}, {SA_PSWD_EVT, 2}, {SA_CLOSE, 1},
                                  IG(2), IG(1), IG(2), {SA_DISABLE, 1},   {SA_PSWD_RSP, 2}, IG(2),
                                  IG(2)};
const tROW st_connected[SR_EVTS] = {{SA_CI_OPEN, 3}, {SA_CI_READ, 3}, {SA_CI_WRITE, 3},
                                    IG(3),           IG(3),           {SA_CLOSE, 4},
                                    {SA_OBX_EVT, 3}, IG(3),           IG(3),
                                    {SA_STOP, 4},    IG(3),           {SA_GET_RSP, 3},
                                    {SA_PUT_RSP, 3}};
// Requests and stop events are ignored here. A late open answer needs SA_CI_COMPL, since it may
// bring a descriptor the block has not stored yet, while read and write answers go straight to the
// release.
const tROW st_closing[SR_EVTS] = {{SA_CI_COMPL, 1},
                                  {SA_CLOSE_COMPL, 1},
                                  {SA_CLOSE_COMPL, 1},
                                  IG(4),
                                  IG(4),
                                  {SA_CLOSE, 4},
                                  IG(4),
                                  {SA_CLOSE_COMPL, 1},
                                  IG(4),
                                  IG(4),
                                  IG(4),
                                  IG(4),
                                  IG(4)};
#undef IG
const tROW* const st_tbl[4] = {st_listen, st_w4_conn, st_connected, st_closing};

bool is_obj(const tBPP_SR_CB* cb) {
    return cb->chnl == BPP_OBJ_CHNL;
}

bool is_pr_job(const tBPP_SR_CB* cb) {
    return cb->chnl == BPP_JOB_CHNL;
}

// A server without call-outs or callback stays silent. p_data often points to a local of the
// caller, so the application must copy what it wants to keep.
void report(tBPP_SR_CB* cb, UINT8 event, void* p_data) {
    tBPP_CBACK* f = cb->p_co ? cb->p_co->p_cback : NULL;
    if (f) f(cb->handle, cb->chnl, event, p_data);
}

void report_u8(tBPP_SR_CB* cb, UINT8 event, UINT8 v) {
    report(cb, event, &v);
}

// Runs an internal event at once, nested in the action that raised it. A stop can end in
// sa_disable, which zeroes the block, so callers leave cb alone afterwards. The zeroed message
// does not disturb cb->sess, because stop and close complete lie outside the events that set it.
void run(tBPP_SR_CB* cb, UINT16 event) {
    tBPP_MSG m;
    memset((void*)&m, 0, sizeof(m));
    m.hdr.event = event;
    m.hdr.offset = cb->chnl;
    m.hdr.layer_specific = cb->handle;
    bpp_sr_sm_execute(cb, event, &m);
}

tBPP_CO_CLOSE* close_fn(const tBPP_SR_CB* cb) {
    return cb->p_co ? cb->p_co->close : NULL;
}

void free_soap(tBPP_SR_CB* cb) {
    bpp_soap_parser_free(cb->p_parse);
    cb->p_parse = NULL;
    free(cb->p_rsp);
    cb->p_rsp = NULL;
    cb->rsp_len = cb->rsp_off = 0;
}

/* the end of an operation: the packet, the file, the name */
void cleanup_op(tBPP_SR_CB* cb) {
    bpp_free_pkt(&cb->p_pkt);
    bpp_close_fd(&cb->fd, close_fn(cb), cb->app_id);
    // An abort is answered here, after the file is closed and before the name is freed, because
    // the report passes that name on.
    if (cb->flags & BPP_SF_ABORT) {
        cb->flags &= (UINT8) ~(BPP_SF_ABORT | BPP_SF_MORE_RSP | BPP_SF_LAST_BODY | BPP_SF_CI);
        OBX_AbortRsp(cb->sess, OBX_RSP_OK, NULL);
        report(cb, is_obj(cb) ? BPP_SND_ABORT_EVT : BPP_PR_ABORT_EVT, cb->p_name);
    } else {
        // Only the stop flags outlive an operation; losing them would leave a stopping server
        // listening.
        cb->flags &= (UINT8)(BPP_SF_STOPPED | BPP_SF_STOP);
        cb->count = cb->offset = 0;
    }
    free(cb->p_name);
    cb->p_name = NULL;
}

UINT8 start_server(tBPP_SR_CB* cb, UINT8 scn) {
    static tOBX_TARGET any; /* the core checks the target itself */
    cb->obx_handle = 0;
    cb->scn = scn;
    tOBX_StartParams sp;
    memset(&sp, 0, sizeof(sp));
    any.len = 0;
    sp.p_target = &any;
    sp.p_cback = bpp_obx_sr_cback;
    sp.mtu = BPP_MTU;
    sp.scn = scn;
    sp.authenticate = FALSE;
    sp.max_sessions = 1;
    return OBX_StartServer(&sp, &cb->obx_handle);
}

/* ---- connect and authentication ---- */

void sa_conn_auth(tBPP_SR_CB* cb, tBPP_MSG* m);

// The table has already put the block in state 3 when this runs. A target must match the channel,
// and a connect without one is accepted on the job channel alone. On the object channel the peer
// must also equal the sender's job peer, while that job block is in use.
void sa_connect(tBPP_SR_CB* cb, tBPP_MSG* m) {
    BT_HDR* pkt = m->obx.p_pkt;
    UINT8* t = NULL;
    UINT16 tl = 0;
    BOOLEAN has_t = pkt && OBX_ReadTargetHdr(pkt, &t, &tl, 0);
    BOOLEAN ok;
    cb->tgt_note = 0;
    if (has_t) {
        ok = bpp_target_matches(cb->chnl, t, tl);
    } else {
        ok = cb->chnl == BPP_JOB_CHNL;
        if (ok) cb->tgt_note = 4;
    }
    BPP_TRACE_DEBUG("verify target = %d p_cb->channel = %d", ok, cb->chnl);
    if (ok && is_obj(cb)) {
        /* only the printer the document went to may fetch its objects */
        const UINT8* a = cb->peer;
        const UINT8* j = bpp_snd_cb.job.peer;
        BPP_TRACE_DEBUG("snd_addr [%02x][%02x][%02x][%02x][%02x][%02x]", a[0], a[1], a[2], a[3], a[4], a[5]);
        BPP_TRACE_DEBUG("job.peer_addr [%02x][%02x][%02x][%02x][%02x][%02x]", j[0], j[1], j[2], j[3], j[4],
                        j[5]);
        ok = bpp_snd_cb.job.state != BPP_ST_FREE && memcmp(a, j, BD_ADDR_LEN) == 0;
    }
    if (!ok) {
        // Undoes the table's move to connected, so that the next connect event is handled instead
        // of ignored.
        cb->state = BPP_ST_IDLE;
        OBX_ConnectRsp(cb->sess, OBX_RSP_SERVICE_UNAVAILABLE, NULL);
        return;
    }
    BT_HDR* rsp = OBX_HdrInit(cb->sess, OBX_CMD_POOL_SIZE);
    if (rsp && has_t) OBX_AddWhoHdr(rsp, t, tl);
    OBX_ConnectRsp(cb->sess, OBX_RSP_OK, rsp);
    sa_conn_auth(cb, m);
}

// Runs from sa_connect after the answer, or by itself after a password exchange. For a job
// connection it readies the instance's status server and object client, then reports the
// connection.
void sa_conn_auth(tBPP_SR_CB* cb, tBPP_MSG* m) {
    if (is_pr_job(cb)) {
        UINT8 h = cb->handle;
        tBPP_SR_CB* s = &bpp_cb.sts[h - 1];
        // A status server already running is kept. If the start fails the block stays free, so the
        // next job connection tries again.
        if (s->state == BPP_ST_FREE) {
            memset((void*)s, 0, sizeof(*s));
            s->fd = -1;
            if (start_server(s, bpp_cb.sts_scn) == OBX_SUCCESS) {
                s->chnl = BPP_STS_CHNL;
                s->handle = h;
                s->state = BPP_ST_IDLE;
                s->p_co = &bpp_cb.co;
                s->app_id = bpp_cb.app_id;
            }
        }
        tBPP_CL_CB* o = &bpp_cb.inst[h - 1].obj;
        if (o->state == BPP_ST_FREE) {
            memset((void*)o, 0, sizeof(*o));
            o->fd = -1;
            o->chnl = BPP_OBJ_CHNL;
            o->handle = h;
            o->state = BPP_ST_IDLE;
            o->service = 2;
            o->p_co = &bpp_cb.co;
            o->app_id = bpp_cb.app_id;
        }
        // Copied on every job connection, even when the client block was already in use, so the
        // client's peer is the device on the current job link.
        memcpy(o->peer, cb->peer, BD_ADDR_LEN);
    }
    tBPP_CONN_DATA d;
    memcpy(d.peer, m->obx.data.conn.peer_addr, BD_ADDR_LEN);
    d.mtu = m->obx.data.conn.mtu;
    report(cb, BPP_SND_CON_EVT, &d);
}

// Applies the target rule of sa_connect before asking the application. On a mismatch an empty
// password is given and the application hears nothing.
void sa_pswd_evt(tBPP_SR_CB* cb, tBPP_MSG* m) {
    UINT8* t = NULL;
    UINT16 tl = 0;
    BT_HDR* pkt = m->obx.p_pkt;
    BOOLEAN has_t = pkt && OBX_ReadTargetHdr(pkt, &t, &tl, 0);
    if (has_t ? !bpp_target_matches(cb->chnl, t, tl) : cb->chnl != BPP_JOB_CHNL) {
        OBX_Password(cb->sess, NULL, 0, NULL, 0);
        return;
    }
    UINT8* uid = NULL;
    UINT8 ul = 0, opt = 0;
    BOOLEAN ch = FALSE;
    if (pkt) OBX_ReadAuthParams(pkt, &uid, &ul, &ch, &opt);
    UINT8 d[2] = {(UINT8)(opt & OBX_AO_USR_ID), (UINT8)ch};
    report(cb, BPP_PR_AUTH_EVT, d);
}

void sa_pswd_rsp(tBPP_SR_CB* cb, tBPP_MSG* m) {
    OBX_Password(cb->sess, m->pswd.password, m->pswd.password_len, m->pswd.userid, m->pswd.userid_len);
}

/* ---- stop, close, disable ---- */

void stop_pr_dependants(tBPP_SR_CB* cb) {
    UINT8 h = cb->handle;
    tBPP_CL_CB* o = &bpp_cb.inst[h - 1].obj;
    if (o->state != BPP_ST_FREE && o->obx_handle) {
        tBPP_MSG m;
        memset((void*)&m, 0, sizeof(m));
        m.hdr.event = BPP_CL_API_STOP_EVT;
        bpp_cl_sm_execute(o, BPP_CL_API_STOP_EVT, &m);
    }
    tBPP_SR_CB* s = &bpp_cb.sts[h - 1];
    if (s->state != BPP_ST_FREE) {
        s->flags |= BPP_SF_STOP;
        // Job servers use bits 0 to 2 of stop_mask and status servers bits 4 to 6: handle 1 sets
        // bit 4, handle 3 bit 6. The bit is set before the event because an idle server runs
        // sa_disable at once, which clears it again.
        bpp_cb.stop_mask |= (UINT8)(1 << (h + 3));
        run(s, BPP_SR_API_STOP_EVT);
    }
}

// Disconnects and tells the application now; the release waits for the link to close.
// BPP_SF_STOPPED keeps sa_close from stopping the dependants again and sa_close_compl from
// reporting the close twice.
void sa_stop(tBPP_SR_CB* cb, tBPP_MSG*) {
    if (is_pr_job(cb)) stop_pr_dependants(cb);
    cb->flags |= BPP_SF_STOPPED;
    OBX_DisconnectRsp(cb->sess, OBX_RSP_OK, NULL);
    report(cb, BPP_PR_CLOSE_EVT, NULL);
}

void sa_close(tBPP_SR_CB* cb, tBPP_MSG*) {
    if (is_pr_job(cb) && !(cb->flags & BPP_SF_STOPPED)) stop_pr_dependants(cb);
    if (is_obj(cb)) report_u8(cb, BPP_SND_DOC_CMPL_EVT, BPP_DOC_OK);
    // A pending file call still uses the packet, so nothing is released yet; the file answer,
    // arriving in state 4, then leads to sa_close_compl.
    if (!(cb->flags & BPP_SF_CI)) run(cb, BPP_SR_CLOSE_CMPL_EVT);
}

// Returns the block to free; an object server also gives back its channel number and service
// record. With BPP_SF_STOP set, a printer server clears its bit in stop_mask. When a job server
// clears the last bit, num_inst returns to 0 and bpp_start_printer accepts a start again.
void sa_disable(tBPP_SR_CB* cb, tBPP_MSG*) {
    cleanup_op(cb);
    free_soap(cb);
    if (is_obj(cb)) {
        OBX_StopServer(cb->obx_handle);
        if (cb->scn) BTM_FreeSCN(cb->scn);
        if (bpp_snd_cb.sdp_handle) SDP_DeleteRecord(bpp_snd_cb.sdp_handle);
        bpp_snd_cb.sdp_handle = 0;
        bpp_snd_cb.obj_running = 0;
        memset((void*)cb, 0, sizeof(*cb));
        cb->fd = -1;
        return;
    }
    UINT8 h = cb->handle;
    bool job = is_pr_job(cb);
    if (cb->flags & BPP_SF_STOP) {
        bpp_cb.stop_mask &= (UINT8) ~(1 << (job ? h - 1 : h + 3));
        if (bpp_cb.stop_mask == 0 && job) {
            bpp_cb.num_inst = 0;
            bpp_cb.job_scn = bpp_cb.sts_scn = 0;
        }
    }
    OBX_StopServer(cb->obx_handle);
    memset((void*)cb, 0, sizeof(*cb));
    cb->fd = -1;
    if (job) memset((void*)&bpp_cb.inst[h - 1].obj, 0, sizeof(tBPP_CL_CB));
}

// Releases what the operation held, then decides whether the server goes on. After sa_stop it is
// disabled if BPP_SF_STOP is set and otherwise listens again. Without sa_stop a job server follows
// the same flag, while status and object servers are taken down with their link.
void sa_close_compl(tBPP_SR_CB* cb, tBPP_MSG*) {
    bpp_free_pkt(&cb->p_pkt);
    free(cb->p_name);
    cb->p_name = NULL;
    bpp_close_fd(&cb->fd, close_fn(cb), cb->app_id);
    free_soap(cb);
    cb->flags &= (UINT8)(BPP_SF_STOPPED | BPP_SF_STOP);
    if (cb->flags & BPP_SF_STOPPED) {
        cb->flags &= (UINT8)~BPP_SF_STOPPED;
        if (cb->flags & BPP_SF_STOP) run(cb, BPP_SR_API_STOP_EVT);
        return;
    }
    report(cb, BPP_PR_CLOSE_EVT, NULL);
    if (!is_pr_job(cb)) {
        cb->state = BPP_ST_IDLE;
        run(cb, BPP_SR_API_STOP_EVT);
        return;
    }
    if (cb->flags & BPP_SF_STOP) run(cb, BPP_SR_API_STOP_EVT);
}

void sa_ci_compl(tBPP_SR_CB* cb, tBPP_MSG* m) {
    // The open may succeed after the link has closed. Its descriptor is adopted first, so that
    // bpp_close_fd closes the file instead of leaving it open.
    if (m->ci.fd >= 0 && cb->fd < 0 && m->ci.status == 0) cb->fd = m->ci.fd;
    bpp_close_fd(&cb->fd, close_fn(cb), cb->app_id);
    run(cb, BPP_SR_CLOSE_CMPL_EVT);
}

/* ---- documents (printer job channel) ---- */

void answer_put(tBPP_SR_CB* cb, UINT8 rsp) {
    OBX_PutRsp(cb->sess, rsp, NULL);
}

/* the body of the packet in hand into the file */
void write_body(tBPP_SR_CB* cb) {
    UINT8* d = NULL;
    UINT16 n = 0;
    BOOLEAN end = FALSE;
    UINT8 has = OBX_ReadBodyHdr(cb->p_pkt, &d, &n, &end);
    if (end || cb->pkt_final) cb->flags |= BPP_SF_LAST_BODY;
    if (has && n) {
        // Raised before the call, since the answer clears it; an answer handled during the call
        // would otherwise leave it set for good.
        cb->flags |= BPP_SF_CI;
        cb->p_co->write(cb->fd, d, n, (UINT16)(0x6103 | bpp_ci_event_id(cb->handle, cb->chnl)), cb->app_id);
        return;
    }
    bpp_free_pkt(&cb->p_pkt);
    if (!(cb->flags & BPP_SF_LAST_BODY)) {
        answer_put(cb, OBX_RSP_CONTINUE);
        return;
    }
    bpp_close_fd(&cb->fd, close_fn(cb), cb->app_id);
    cb->flags &= (UINT8)~BPP_SF_LAST_BODY;
    answer_put(cb, cb->final_rsp);
    report(cb, BPP_PR_DOC_CMPL_EVT, NULL);
    cleanup_op(cb);
}

/* Application Parameters items by their own length, matched by tag */
BOOLEAN find_ap(BT_HDR* pkt, UINT8 tag, UINT32* p_v) {
    UINT8* p = NULL;
    UINT16 len = 0;
    if (!OBX_ReadByteStrHdr(pkt, OBX_HI_APP_PARMS, &p, &len, 0)) return FALSE;
    UINT16 i = 0;
    while (i + 2 <= len) {
        UINT8 t = p[i], l = p[i + 1];
        if (i + 2 + l > len) break;
        if (t == tag && l == 4) {
            *p_v = bpp_get_u32(p + i + 2);
            return TRUE;
        }
        i = (UINT16)(i + 2 + l);
    }
    return FALSE;
}

BOOLEAN has_any_ap(BT_HDR* pkt) {
    UINT8* p = NULL;
    UINT16 len = 0;
    return OBX_ReadByteStrHdr(pkt, OBX_HI_APP_PARMS, &p, &len, 0);
}

// Takes the packet out of the message, because the block must hold it through the name question
// and the file calls. The block's fields then choose the step: an open file means more body, a
// kept name means a pending question, and neither means a new document.
void proc_put_req(tBPP_SR_CB* cb, tBPP_MSG* m) {
    bpp_free_pkt(&cb->p_pkt);
    cb->p_pkt = m->obx.p_pkt;
    m->obx.p_pkt = NULL;
    cb->pkt_final = m->obx.data.put.final;
    if (cb->p_pkt == NULL) return;
    if (cb->fd >= 0) {
        write_body(cb);
        return;
    }
    if (cb->p_name) return; /* the application's name answer is awaited */
    UINT8 type[256], name[256], descr[256];
    UINT8* t = NULL;
    UINT16 tl = 0;
    type[0] = name[0] = descr[0] = 0;
    BOOLEAN has_type = OBX_ReadTypeHdr(cb->p_pkt, &t, &tl);
    if (has_type) {
        if (tl > 255) tl = 255;
        memcpy(type, t, tl);
        type[tl] = 0;
    }
    BOOLEAN has_name = OBX_ReadUtf8NameHdr(cb->p_pkt, name, sizeof(name));
    BOOLEAN has_descr = OBX_ReadUtf8DescrHdr(cb->p_pkt, descr, sizeof(descr));
    if (!has_type && !has_name && !has_descr) {
        bpp_free_pkt(&cb->p_pkt);
        answer_put(cb, OBX_RSP_BAD_REQUEST);
        return;
    }
    UINT32 job = 0;
    find_ap(cb->p_pkt, BPP_AP_JOB_ID, &job);
    // Even a missing name leaves an empty string here, not null, and that marks the document as
    // waiting for the application.
    cb->p_name = strdup((const char*)name);
    tBPP_PR_DOC d = {(const char*)type, (const char*)name, (const char*)descr, job};
    report(cb, job ? BPP_PR_DOC_JOB_EVT : BPP_PR_DOC_EVT, &d);
}

// An answer that arrives when no packet is held is dropped. Codes above partial content refuse the
// document as they stand, and an empty name refuses it as forbidden; otherwise the name says which
// file to open.
void sa_put_rsp(tBPP_SR_CB* cb, tBPP_MSG* m) {
    if (cb->p_pkt == NULL) return;
    if (m->name.rsp > OBX_RSP_PARTIAL_CONTENT || m->name.p_name == NULL || !*m->name.p_name) {
        answer_put(cb, m->name.rsp > OBX_RSP_PARTIAL_CONTENT ? m->name.rsp : OBX_RSP_FORBIDDEN);
        cleanup_op(cb);
        return;
    }
    // The success code is held back until the last part has been written; a code below OK, such as
    // continue, is raised to OK.
    cb->final_rsp = m->name.rsp < OBX_RSP_OK ? OBX_RSP_OK : m->name.rsp;
    free(cb->p_name);
    cb->p_name = strdup(m->name.p_name);
    cb->flags |= BPP_SF_CI;
    // 0x6101 is the open event; the other bits name the handle and channel, so that the answer can
    // find its block.
    cb->p_co->open(cb->p_name, BPP_OPEN_WRITE, 0, (UINT16)(0x6101 | bpp_ci_event_id(cb->handle, cb->chnl)),
                   cb->app_id);
}

void sa_ci_open(tBPP_SR_CB* cb, tBPP_MSG* m) {
    if (m->ci.status != 0 || m->ci.fd < 0) {
        BPP_TRACE_ERROR("Can not open the file.");
        answer_put(cb, OBX_RSP_INTERNAL_SERVER_ERROR);
        cb->flags &= (UINT8)~BPP_SF_ABORT;
        cleanup_op(cb);
        return;
    }
    cb->fd = m->ci.fd;
    if (cb->flags & BPP_SF_ABORT) {
        cleanup_op(cb);
        return;
    }
    write_body(cb);
}

// The packet can go now that the write is over. A Put with data is answered only here, so the
// sender learns of success or failure after the file call, not before it.
void sa_ci_write(tBPP_SR_CB* cb, tBPP_MSG* m) {
    if (cb->flags & BPP_SF_ABORT) {
        cleanup_op(cb);
        return;
    }
    bpp_free_pkt(&cb->p_pkt);
    if (m->ci.status != 0) {
        /* the document cannot be kept: the sender learns it at once */
        answer_put(cb, OBX_RSP_INTERNAL_SERVER_ERROR);
        cleanup_op(cb);
        return;
    }
    if (!(cb->flags & BPP_SF_LAST_BODY)) {
        answer_put(cb, OBX_RSP_CONTINUE);
        return;
    }
    bpp_close_fd(&cb->fd, close_fn(cb), cb->app_id);
    answer_put(cb, cb->final_rsp);
    report(cb, BPP_PR_DOC_CMPL_EVT, NULL);
    cleanup_op(cb);
}

/* ---- SOAP (printer job and status channels) ---- */

/* the next part of the answer text */
void send_rsp_part(tBPP_SR_CB* cb) {
    BT_HDR* p = OBX_HdrInit(cb->sess, BPP_MTU);
    if (p == NULL) {
        free_soap(cb);
        cb->flags &= (UINT8)~BPP_SF_MORE_RSP;
        OBX_GetRsp(cb->sess, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
        return;
    }
    if (cb->rsp_off == 0) {
        OBX_AddTypeHdr(p, BPP_SOAP_TYPE);
        if (cb->req_op == BPP_OP_CREATE_JOB || cb->req_op == BPP_OP_CREATE_PRECISE_JOB) {
            UINT8 v[4];
            bpp_put_u32(v, cb->count); /* the job id of the answer */
            tOBX_TLV_ITEM t = {BPP_AP_JOB_ID, 4, v};
            OBX_AddAppParamHdr(p, &t, 1);
        }
    }
    UINT16 room = 0;
    UINT8* d = OBX_AddBodyStart(p, &room);
    UINT32 left = cb->rsp_len - cb->rsp_off;
    UINT16 n = (UINT16)(left < room ? left : room);
    memcpy(d, cb->p_rsp + cb->rsp_off, n);
    bpp_int_trace_soap(d, n);
    cb->rsp_off += n;
    bool done = cb->rsp_off >= cb->rsp_len;
    bool event = cb->req_op == BPP_OP_GET_EVENT;
    BPP_TRACE_EVENT("bpp answer part: %u bytes, %s", n, done ? "last" : "more");
    OBX_AddBodyEnd(p, d, n, done && !event);
    UINT8 code = OBX_RSP_CONTINUE;
    if (done) {
        cb->flags &= (UINT8)~BPP_SF_MORE_RSP;
        free(cb->p_rsp);
        cb->p_rsp = NULL;
        cb->rsp_len = cb->rsp_off = 0;
        if (event)
            cb->flags |= BPP_SF_GET_EVENT; /* the event answer stays open */
        else
            code = OBX_RSP_OK;
    } else {
        cb->flags |= BPP_SF_MORE_RSP;
    }
    OBX_GetRsp(cb->sess, code, p);
}

// A Get without a Type fetches the next part of an answer or continues a half-read request;
// failing both it is refused. With a Type and no half-read request it starts a new one. Once a
// request is complete the application is asked, and the parser is kept because sa_get_rsp depends
// on it.
void proc_soap_get(tBPP_SR_CB* cb, tBPP_MSG* m) {
    BT_HDR* pkt = m->obx.p_pkt;
    BOOLEAN final = m->obx.data.req.final;
    UINT8* t = NULL;
    UINT16 tl = 0;
    BOOLEAN has_type = pkt && OBX_ReadTypeHdr(pkt, &t, &tl);
    if ((cb->flags & BPP_SF_MORE_RSP) && !has_type) {
        send_rsp_part(cb);
        return;
    }
    if (!(cb->flags & BPP_SF_MORE_REQ) || cb->p_parse == NULL) {
        /* a new request */
        if ((cb->flags & BPP_SF_GET_EVENT) && cb->chnl != BPP_STS_CHNL) {
            OBX_GetRsp(cb->sess, OBX_RSP_BAD_REQUEST, NULL);
            return;
        }
        // The type may come with or without its terminating zero. A longer value passes only if
        // the byte after the name is zero, so a mere prefix is not enough.
        bool soap = has_type && tl >= sizeof(BPP_SOAP_TYPE) - 1 &&
                    memcmp(t, BPP_SOAP_TYPE, sizeof(BPP_SOAP_TYPE) - 1) == 0 &&
                    (tl == sizeof(BPP_SOAP_TYPE) - 1 || t[sizeof(BPP_SOAP_TYPE) - 1] == 0);
        if (!soap) {
            OBX_GetRsp(cb->sess, OBX_RSP_BAD_REQUEST, NULL);
            return;
        }
        cb->flags &= (UINT8) ~(BPP_SF_GET_EVENT | BPP_SF_MORE_RSP);
        free_soap(cb);
        cb->p_parse = bpp_soap_parser_new(BPP_SIDE_PRINTER);
        if (cb->p_parse == NULL) {
            OBX_GetRsp(cb->sess, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
            return;
        }
    }
    if (final) {
        cb->flags &= (UINT8)~BPP_SF_MORE_REQ;
    } else {
        cb->flags |= BPP_SF_MORE_REQ;
        BPP_TRACE_DEBUG("bpp_proc_soap_get:: more SOAP request is coming");
    }
    UINT8* d = NULL;
    UINT16 n = 0;
    BOOLEAN end = FALSE;
    if (pkt) OBX_ReadBodyHdr(pkt, &d, &n, &end);
    bpp_int_trace_soap(d, n);
    UINT8 res = bpp_soap_parse(cb->p_parse, d, n, final);
    // 0x20 with deliver set hands a whole request to the application, with the operation code
    // doubling as the event. 0x10 asks the peer for more, and anything else is refused below.
    if (res == 0x20 && cb->p_parse->deliver) {
        cb->req_op = cb->p_parse->op;
        cb->flags &= (UINT8)~BPP_SF_MORE_REQ;
        tBPP_PR_SOAP_REQ r = {cb->req_op, &cb->p_parse->req, NULL};
        report(cb, (UINT8)cb->req_op, &r);
        return;
    }
    if (res == 0x10) {
        OBX_GetRsp(cb->sess, OBX_RSP_CONTINUE, NULL);
        return;
    }
    cb->flags &= (UINT8)~BPP_SF_MORE_REQ;
    free_soap(cb);
    OBX_GetRsp(cb->sess, OBX_RSP_BAD_REQUEST, NULL);
}

// A parser still held stands for a request waiting for its answer, and op must match that request.
// The parser goes once the text is built, so a second answer to the same request finds none.
void sa_get_rsp(tBPP_SR_CB* cb, tBPP_MSG* m) {
    if (m->soap.p_soap == NULL || m->soap.op != cb->req_op || cb->p_parse == NULL) {
        OBX_GetRsp(cb->sess, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
        return;
    }
    UINT8* text = NULL;
    UINT32 len = 0;
    UINT8 st = bpp_soap_build_buf(&m->soap.p_soap->m, TRUE, &text, &len);
    BPP_TRACE_DEBUG("bpp_sa_get_rsp:: sts = %02x", st);
    bpp_soap_parser_free(cb->p_parse);
    cb->p_parse = NULL;
    if (st != 0) {
        OBX_GetRsp(cb->sess, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
        return;
    }
    free(cb->p_rsp);
    cb->p_rsp = text;
    cb->rsp_len = len;
    cb->rsp_off = 0;
    cb->count = m->soap.p_soap->m.job_id;
    send_rsp_part(cb);
}

/* ---- referenced objects (sender side) ---- */

void init_get_obj(tBPP_SR_CB* cb, BT_HDR* pkt) {
    UINT8* t = NULL;
    UINT16 tl = 0;
    const size_t want = sizeof(BPP_REF_OBJ_TYPE) - 1;
    if (!OBX_ReadTypeHdr(pkt, &t, &tl) || tl < want || memcmp(t, BPP_REF_OBJ_TYPE, want) != 0 ||
        (tl > want && t[want] != 0)) {
        OBX_GetRsp(cb->sess, OBX_RSP_BAD_REQUEST, NULL);
        return;
    }
    UINT8 name[BPP_NAME_MAX + 1];
    if (OBX_CheckHdr(pkt, OBX_HI_NAME) == NULL || !OBX_ReadUtf8NameHdr(pkt, name, sizeof(name))) {
        OBX_GetRsp(cb->sess, OBX_RSP_FORBIDDEN, NULL);
        return;
    }
    // Zero means from the start and the whole file, which is what missing parameters come to.
    cb->offset = cb->count = 0;
    cb->want_size = has_any_ap(pkt);
    find_ap(pkt, BPP_AP_OFFSET, &cb->offset);
    find_ap(pkt, BPP_AP_COUNT, &cb->count);
    bpp_snd_cb.obj_size_req = cb->want_size;
    cb->total_sent = cb->offset;
    report(cb, BPP_SND_GET_REF_OBJ_EVT, name);
}

void obj_get_rsp(tBPP_SR_CB* cb, tBPP_MSG* m) {
    const char* n = m->name.p_name;
    if (n == NULL || *n == 0) {
        OBX_GetRsp(cb->sess, OBX_RSP_NOT_FOUND, NULL);
        cleanup_op(cb);
        return;
    }
    free(cb->p_name);
    cb->p_name = (char*)malloc(BPP_NAME_MAX + 1);
    if (cb->p_name == NULL) {
        BPP_TRACE_EVENT("bpp_proc_get_obj: error respose");
        OBX_GetRsp(cb->sess, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
        return;
    }
    snprintf(cb->p_name, BPP_NAME_MAX + 1, "%s", n);
    cb->flags |= BPP_SF_CI;
    cb->p_co->open(cb->p_name, BPP_OPEN_READ, 0, (UINT16)(0x6101 | bpp_ci_event_id(cb->handle, cb->chnl)),
                   cb->app_id);
}

// On an abort the descriptor is taken over first, so that cleanup_op can close it. Otherwise this
// first answer gives the length, and the file size if wanted, but no body; the next Gets fetch
// that.
void obj_ci_open(tBPP_SR_CB* cb, tBPP_MSG* m) {
    if (cb->flags & BPP_SF_ABORT) {
        if (m->ci.status == 0) cb->fd = m->ci.fd;
        cleanup_op(cb);
        return;
    }
    if (m->ci.status != 0 || m->ci.fd < 0) {
        OBX_GetRsp(cb->sess, m->ci.status == 2 ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND, NULL);
        cleanup_op(cb);
        return;
    }
    cb->fd = m->ci.fd;
    cb->obj_size = m->ci.size;
    // Limits count to what the file holds. With size 250 and offset 100, a count of 60 stays 60,
    // 200 becomes 150, and a missing count becomes 250 and then 150. An offset of 300 leaves 0.
    if (cb->count == 0 || cb->count > cb->obj_size) cb->count = cb->obj_size;
    if (cb->offset)
        cb->count = cb->offset >= cb->obj_size
                        ? 0
                        : (cb->obj_size - cb->offset < cb->count ? cb->obj_size - cb->offset : cb->count);
    BT_HDR* p = OBX_HdrInit(cb->sess, BPP_MTU);
    if (p == NULL) {
        OBX_GetRsp(cb->sess, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
        cleanup_op(cb);
        return;
    }
    OBX_AddLengthHdr(p, cb->count);
    if (cb->want_size) {
        UINT8 v[4];
        bpp_put_u32(v, cb->obj_size);
        tOBX_TLV_ITEM t = {BPP_AP_FILE_SIZE, 4, v};
        OBX_AddAppParamHdr(p, &t, 1);
    }
    if (cb->offset && cb->p_co->seek) cb->p_co->seek(cb->fd, cb->offset, 0, cb->app_id);
    cb->flags |= BPP_SF_MORE_RSP;
    OBX_GetRsp(cb->sess, OBX_RSP_CONTINUE, p);
}

// The file is read straight into the body of the next answer, so the packet stays in cb->p_pkt
// until the read is answered. room is cut to what is left of count and kept to limit the answer.
void obj_read_next(tBPP_SR_CB* cb) {
    bpp_free_pkt(&cb->p_pkt);
    cb->p_pkt = OBX_HdrInit(cb->sess, BPP_MTU);
    if (cb->p_pkt == NULL) {
        cb->flags &= (UINT8)~BPP_SF_MORE_RSP;
        OBX_GetRsp(cb->sess, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
        cleanup_op(cb);
        return;
    }
    UINT16 room = 0;
    UINT8* d = OBX_AddBodyStart(cb->p_pkt, &room);
    if (cb->count < room) room = (UINT16)cb->count;
    cb->room = room;
    cb->flags |= BPP_SF_CI;
    cb->p_co->read(cb->fd, d, room, (UINT16)(0x6102 | bpp_ci_event_id(cb->handle, cb->chnl)), cb->app_id);
}

// Closes the body begun in obj_read_next, now that the number of bytes is known, and sends it. An
// error code drops the packet and ends the operation.
void get_obj_rsp(tBPP_SR_CB* cb, UINT8 code, UINT16 n) {
    if (code != OBX_RSP_CONTINUE && code != OBX_RSP_OK) {
        cb->flags &= (UINT8)~BPP_SF_MORE_RSP;
        bpp_free_pkt(&cb->p_pkt);
        OBX_GetRsp(cb->sess, code, NULL);
        cleanup_op(cb);
        return;
    }
    UINT16 room = 0;
    UINT8* d = OBX_AddBodyStart(cb->p_pkt, &room);
    OBX_AddBodyEnd(cb->p_pkt, d, n, code == OBX_RSP_OK);
    if (code == OBX_RSP_CONTINUE && n < cb->room)
        BPP_TRACE_WARNING("bpp_get_obj_rsp: Requested (0x%04x), Read In (0x%04x)", cb->room, n);
    BPP_TRACE_DEBUG("bpp_get_obj_rsp: end: offset [%d], done [%d]", (int)cb->offset, code == OBX_RSP_OK);
    if (n) {
        cb->total_sent += n;
        tBPP_PROGRESS pr = {cb->total_sent, cb->obj_size};
        report(cb, BPP_SND_PROGRESS_EVT, &pr);
    }
    BT_HDR* p = cb->p_pkt;
    // The packet passes to OBEX with the answer; the pointer is cleared so that cleanup_op does
    // not free it again.
    cb->p_pkt = NULL;
    if (code == OBX_RSP_OK) cb->flags &= (UINT8)~BPP_SF_MORE_RSP;
    OBX_GetRsp(cb->sess, code, p);
    if (code == OBX_RSP_OK) cleanup_op(cb);
}

// Status 4 completes the transfer with the bytes it brought, even if count is not used up; other
// nonzero statuses fail it. A good read lowers count, and 0 makes this the last part, so a count
// of 60 read in one go is answered with OK at once.
void obj_ci_read(tBPP_SR_CB* cb, tBPP_MSG* m) {
    if (cb->flags & BPP_SF_ABORT) {
        cleanup_op(cb);
        return;
    }
    if (m->ci.fd != cb->fd) {
        get_obj_rsp(cb, OBX_RSP_INTERNAL_SERVER_ERROR, 0);
        return;
    }
    UINT16 n = m->ci.num_read;
    if (n > cb->room) n = cb->room;
    if (m->ci.status == 4) {
        get_obj_rsp(cb, OBX_RSP_OK, n);
        return;
    }
    if (m->ci.status != 0) {
        /* a read that failed does not come right by asking again */
        get_obj_rsp(cb, OBX_RSP_INTERNAL_SERVER_ERROR, 0);
        return;
    }
    cb->offset += n;
    cb->count -= n < cb->count ? n : cb->count;
    get_obj_rsp(cb, cb->count == 0 ? OBX_RSP_OK : OBX_RSP_CONTINUE, n);
}

/* ---- requests ---- */

void sa_obx_evt(tBPP_SR_CB* cb, tBPP_MSG* m) {
    switch (m->obx.obx_event) {
        case OBX_DISCONNECT_REQ_EVT:
            OBX_DisconnectRsp(cb->sess, OBX_RSP_OK, NULL);
            cleanup_op(cb);
            break;
        case OBX_PUT_REQ_EVT:
            if (is_pr_job(cb))
                proc_put_req(cb, m);
            else
                OBX_PutRsp(cb->sess, OBX_RSP_BAD_REQUEST, NULL);
            break;
        case OBX_GET_REQ_EVT:
            if (is_obj(cb)) {
                if (cb->flags & BPP_SF_CI) break; /* a file answer is awaited */
                if (cb->flags & BPP_SF_MORE_RSP)
                    obj_read_next(cb);
                else if (m->obx.p_pkt)
                    init_get_obj(cb, m->obx.p_pkt);
            } else {
                proc_soap_get(cb, m);
            }
            break;
        case OBX_ABORT_REQ_EVT:
            if (cb->chnl == BPP_STS_CHNL && (cb->flags & BPP_SF_GET_EVENT)) {
                cb->flags &= (UINT8)~BPP_SF_GET_EVENT;
                report(cb, BPP_PR_GET_EVENT_ABORT_EVT, NULL);
                OBX_AbortRsp(cb->sess, OBX_RSP_OK, NULL);
                free_soap(cb);
            } else if (cb->flags & BPP_SF_CI) {
                // The file call still uses the packet and the descriptor, so the abort is only
                // noted; the handler of the file answer sees the flag and has cleanup_op answer
                // it.
                cb->flags |= BPP_SF_ABORT;
            } else {
                bpp_close_fd(&cb->fd, close_fn(cb), cb->app_id);
                cb->flags |= BPP_SF_ABORT;
                free_soap(cb);
                cleanup_op(cb);
            }
            break;
        case OBX_TIMEOUT_EVT:
            if (is_obj(cb))
                run(cb, BPP_SR_API_STOP_EVT);
            else
                report(cb, BPP_PR_TIMEOUT_EVT, NULL);
            break;
        default:
            break;
    }
}

typedef void (*tACT)(tBPP_SR_CB*, tBPP_MSG*);
// A null entry is skipped by the machine. The job channel writes documents, so it has no action
// for a read answer, just as the object channel has none for a write answer.
const tACT job_act[SA_IGNORE] = {sa_connect,  sa_pswd_evt,  sa_close,    sa_disable,     sa_obx_evt,
                                 sa_stop,     sa_conn_auth, sa_pswd_rsp, sa_ci_open,     NULL,
                                 sa_ci_write, sa_get_rsp,   sa_put_rsp,  sa_close_compl, sa_ci_compl};
const tACT sts_act[SA_IGNORE] = {sa_connect, sa_pswd_evt, sa_close, sa_disable,     sa_obx_evt,
                                 sa_stop,    NULL,        NULL,     NULL,           NULL,
                                 NULL,       sa_get_rsp,  NULL,     sa_close_compl, sa_ci_compl};
const tACT obj_act[SA_IGNORE] = {sa_connect, NULL,        sa_close, sa_disable,     sa_obx_evt,
                                 sa_stop,    NULL,        NULL,     obj_ci_open,    obj_ci_read,
                                 NULL,       obj_get_rsp, NULL,     sa_close_compl, sa_ci_compl};

}  // namespace

// Drops events for blocks not in use and events outside the table. The next state is stored before
// the action runs, so an action may override it, as sa_connect does on a refusal, and nested
// events start from the new state.
void bpp_sr_sm_execute(tBPP_SR_CB* cb, UINT16 event, tBPP_MSG* m) {
    if (cb->state == BPP_ST_FREE || cb->state > BPP_ST_CLOSING || cb->handle == 0 || cb->chnl == 0 ||
        event < 0x6101 || event > 0x610D)
        return;
    if (event <= BPP_SR_CI_WRITE_EVT) cb->flags &= (UINT8)~BPP_SF_CI;
    // Answers go to the session of the latest OBEX event. File answers, stops and application
    // answers lie outside this range and leave sess alone.
    if (event >= BPP_SR_OBX_CONN_EVT && event <= BPP_SR_OBX_EVT) cb->sess = m->obx.obx_handle;
    tROW r = st_tbl[cb->state - 1][event - 0x6101];
    cb->state = r.next;
    if (r.act == SA_IGNORE) return;
    const tACT* tbl = cb->chnl == BPP_JOB_CHNL ? job_act : cb->chnl == BPP_STS_CHNL ? sts_act : obj_act;
    if (tbl[r.act]) tbl[r.act](cb, m);
}

// The status reported tells how far the start got: 1 if no server came up, 6 if registering the
// service record failed, 0 when the service runs.
void bpp_start_object_chnl(tBPP_MSG* m) {
    tBPP_SR_CB* cb = &bpp_snd_cb.obj_srv;
    UINT8 scn = m->start.scn;
    /* the printer reaches this service as the sender's job channel reached it */
    BTM_SetSecurityLevel(FALSE, "", BPP_SEC_OBJ, bpp_snd_cb.job.sec_mask, RFCOMM_PSM, 3, scn);
    UINT8 status = 1;
    if (scn && start_server(cb, scn) == OBX_SUCCESS) {
        cb->fd = -1;
        cb->chnl = BPP_OBJ_CHNL;
        cb->handle = 1;
        cb->state = BPP_ST_IDLE;
        cb->p_co = &bpp_snd_cb.co;
        cb->app_id = m->start.app_id;
        /* the service's record: its class, the channel, its name and profile */
        UINT16 cls = 0x1120;
        UINT32 h = 0;
        status = 6;
        if (GOEP_Register(BPP_REF_OBJ_SRV_NAME, &h, scn, 1, &cls, 0x1120, 0x0100) == GOEP_SUCCESS) {
            bpp_snd_cb.sdp_handle = h;
            bpp_snd_cb.obj_running = 1;
            status = 0;
        }
    }
    report_u8(cb->p_co ? cb : &bpp_snd_cb.obj_srv, BPP_SND_START_EVT, status);
}

// The call-outs are copied first, because the blocks point to the copy. Servers are started until
// one fails; those already up stay, and their handles are reported as a list closed by 0, so a
// failure on the third gives 1, 2, 0.
void bpp_start_printer(tBPP_MSG* m) {
    if (bpp_cb.num_inst) {
        BPP_TRACE_ERROR("Printer is already started: %d", bpp_cb.num_inst);
        return;
    }
    tBPP_PRINTER_START* r = &m->setup.rec;
    if (r->num_inst > BPP_MAX_INST) r->num_inst = BPP_MAX_INST;
    bpp_cb.co = r->co;
    bpp_cb.job_scn = r->job_scn;
    bpp_cb.sts_scn = r->sts_scn;
    bpp_cb.app_id = r->app_id;
    memset((void*)bpp_cb.inst, 0, sizeof(bpp_cb.inst));
    memset((void*)bpp_cb.sts, 0, sizeof(bpp_cb.sts));
    UINT8 list[BPP_MAX_INST + 1];
    UINT8 n = 0;
    for (UINT8 i = 0; i < r->num_inst; i++) {
        tBPP_SR_CB* s = &bpp_cb.inst[i].job;
        s->fd = -1;
        tOBX_StartParams sp;
        static tOBX_TARGET any;
        memset(&sp, 0, sizeof(sp));
        sp.p_target = &any;
        sp.p_cback = bpp_obx_sr_cback;
        sp.mtu = BPP_MTU;
        sp.scn = r->job_scn;
        sp.authenticate = r->authenticate;
        sp.max_sessions = 1;
        if (OBX_StartServer(&sp, &s->obx_handle) != OBX_SUCCESS) break;
        s->scn = r->job_scn;
        s->handle = (UINT8)(i + 1);
        s->chnl = BPP_JOB_CHNL;
        s->state = BPP_ST_IDLE;
        s->p_co = &bpp_cb.co;
        s->app_id = r->app_id;
        bpp_cb.inst[i].obj.fd = -1;
        list[n++] = s->handle;
    }
    bpp_cb.num_inst = n;
    list[n] = 0;
    if (bpp_cb.co.p_cback) bpp_cb.co.p_cback(BPP_SND_HANDLE, BPP_JOB_CHNL, BPP_PR_START_EVT, list);
}

// All bits are set before the first stop runs. An idle server clears its bit at once, so setting
// them one by one would bring stop_mask to 0 after the first server and reset num_inst too early.
void bpp_stop_printer(tBPP_MSG*) {
    for (UINT8 i = 0; i < bpp_cb.num_inst; i++) {
        tBPP_SR_CB* s = &bpp_cb.inst[i].job;
        if (s->state == BPP_ST_FREE) continue;
        bpp_cb.stop_mask |= (UINT8)(1 << i);
    }
    // Runs to BPP_MAX_INST because num_inst may turn 0 inside the loop.
    for (UINT8 i = 0; i < BPP_MAX_INST; i++) {
        tBPP_SR_CB* s = &bpp_cb.inst[i].job;
        if (s->state == BPP_ST_FREE) continue;
        // Set before the event, since a server already closing ignores the stop and finds this
        // flag in sa_close_compl.
        s->flags |= BPP_SF_STOP;
        run(s, BPP_SR_API_STOP_EVT);
    }
}

// Turns an OBEX event into a message for the block that owns the handle; a SetPath request is
// passed on as a disconnect. The packet goes with the message, or is freed here if the event is
// unknown, no server matches or no message can be had.
void bpp_obx_sr_cback(tOBX_HANDLE handle, UINT8 event, tOBX_EVENT_DATA evt_data, BT_HDR* p_pkt) {
    UINT16 code;
    switch (event) {
        case OBX_CONNECT_REQ_EVT:
            code = BPP_SR_OBX_CONN_EVT;
            break;
        case OBX_SETPATH_REQ_EVT:
            event = OBX_DISCONNECT_REQ_EVT;
            code = BPP_SR_OBX_EVT;
            break;
        case OBX_DISCONNECT_REQ_EVT:
        case OBX_PUT_REQ_EVT:
        case OBX_GET_REQ_EVT:
        case OBX_ABORT_REQ_EVT:
        case OBX_TIMEOUT_EVT:
            code = BPP_SR_OBX_EVT;
            break;
        case OBX_CLOSE_IND_EVT:
            code = BPP_SR_OBX_CLOSE_EVT;
            break;
        case OBX_PASSWORD_EVT:
            code = BPP_SR_OBX_PSWD_EVT;
            break;
        default:
            if (p_pkt) GKI_freebuf(p_pkt);
            return;
    }
    tBPP_SR_CB* cb = NULL;
    for (int i = 0; i < BPP_MAX_INST && cb == NULL; i++) {
        // The low byte is the server's handle, so 0x0101 matches server 1; the full value goes
        // into the message and becomes cb->sess.
        if (bpp_cb.inst[i].job.state != BPP_ST_FREE && bpp_cb.inst[i].job.obx_handle == (handle & 0xFF))
            cb = &bpp_cb.inst[i].job;
        else if (bpp_cb.sts[i].state != BPP_ST_FREE && bpp_cb.sts[i].obx_handle == (handle & 0xFF))
            cb = &bpp_cb.sts[i];
    }
    if (cb == NULL && bpp_snd_cb.obj_srv.state != BPP_ST_FREE &&
        bpp_snd_cb.obj_srv.obx_handle == (handle & 0xFF))
        cb = &bpp_snd_cb.obj_srv;
    tBPP_MSG* p = cb ? bpp_msg_alloc(code, cb->chnl, cb->handle, 0) : NULL;
    if (p == NULL) {
        if (p_pkt) GKI_freebuf(p_pkt);
        return;
    }
    if (event == OBX_CONNECT_REQ_EVT) {
        const UINT8* a = evt_data.conn.peer_addr;
        BPP_TRACE_DEBUG("param.conn.peer_addr [%02x][%02x][%02x][%02x][%02x][%02x]", a[0], a[1], a[2], a[3],
                        a[4], a[5]);
        // sa_connect reads the peer from the block, so it must be there before the message is
        // handled.
        memcpy(cb->peer, a, BD_ADDR_LEN);
    }
    BPP_TRACE_DEBUG("sm_event  = %d", code);
    p->obx.obx_handle = handle;
    p->obx.obx_event = event;
    p->obx.data = evt_data;
    p->obx.p_pkt = p_pkt;
    GOEP_SendMsg(p);
}
