/* The actions of the imaging server roles: start, connect, the get and put operations with
 * their file call-outs, abort, close and stop. */
#include <string.h>

#include "bip_int.h"
#include "gap_api.h"
#include "goep_api.h"

// Runs the server side of imaging over OBEX: it registers the service, picks one by the Target of
// a connect, and carries one Get or Put at a time for each role. The first request sets p->op and
// is reported to the application, whose answer returns through bip_sa_get_rsp or bip_sa_put_rsp
// and either builds XML or opens a file. File work is asynchronous: BIP_OS_CI marks an awaited
// answer, during which further requests are dropped and an abort or close waits. The peer's next
// request then drives the next part, until sr_clear_op ends the operation.
enum { SS_NULL, SS_LISTEN, SS_W4_CONN, SS_CONN, SS_CLOSING };

#define BIP_SEC_ID_RESPONDER 35
#define BIP_SEC_ID_SECONDARY 36

// The data may lie in a buffer that is freed as soon as the callback returns, so the application
// has to copy what it wants to keep.
static void sr_evt(tBIP_ROLE* p, UINT8 evt, void* data, UINT8 status) {
    if (p->p_cback) p->p_cback(evt, data, status);
}

// The role's index sits in evt_base from bit 6 up: 0x40 gives 1.
static UINT8 sr_ind(const tBIP_ROLE* p) {
    return (UINT8)(p->evt_base >> 6);
}

// Builds the event a file call-out answers with, so that the answer finds its way back to this
// role. With evt_base 0x40 and command 5 it is 0x6345.
static UINT16 sr_ans_evt(const tBIP_ROLE* p, UINT8 cmd) {
    return (UINT16)(0x6300 | p->evt_base | cmd);
}

/* the running operation ends: file closed, its state released; a stop wanted stays */
static void sr_clear_op(tBIP_ROLE* p) {
    // Clearing op is what lets a late file answer be recognised: the call-in handlers look for 0
    // and then leave the operation alone.
    bip_close_file(p);
    bip_free_op(p);
    p->op = 0;
    // bip_sa_close_cmpl reads the stop bit after its cleanup, so it has to outlive the operation.
    p->op_sts &= BIP_OS_STOP;
}

// Ends an abort that had to wait for a file answer. The event carries the name of the file being
// stored, or NULL when none was kept.
static void sr_complete_abort(tBIP_ROLE* p, BOOLEAN answer) {
    // The name is detached before the operation is released, because the application still has to
    // see it; it is freed after the event.
    char* name = p->p_name;
    p->p_name = NULL;
    sr_clear_op(p);
    if (answer) OBX_AbortRsp(p->sess, OBX_RSP_OK, NULL);
    sr_evt(p, BIP_ABORT_EVT, name, 0);
    GOEP_FreeBuf((void**)&name);
}

// With answer_abort FALSE the peer gets no abort response, but the application is still told that
// the abort is complete.
static void sr_cleanup(tBIP_ROLE* p, BOOLEAN answer_abort) {
    if (p->op == BIP_OP_ABORT_PENDING)
        sr_complete_abort(p, answer_abort);
    else
        sr_clear_op(p);
}

// Copies into a GKI buffer, to be released with GOEP_FreeBuf. The terminator is counted, so
// "f.jpg" takes 6 bytes; NULL comes back when no buffer is free.
static char* sr_copy_name(const char* name) {
    size_t n = strlen(name) + 1;
    char* c = (char*)GKI_getbuf((UINT16)n);
    if (c) memcpy(c, name, n);
    return c;
}

/* ---- start ---- */

static void sr_start_fail(tBIP_ROLE* p, tBIP_CBACK* cb, UINT8 handle) {
    // Takes back the SDP record if one was made. The state is still SS_NULL, so a new start can
    // follow. The callback is passed in because p->p_cback is set only on success.
    if (p->sdp_handle) SDP_DeleteRecord(p->sdp_handle);
    p->sdp_handle = 0;
    static UINT8 h;
    h = handle;
    if (cb) cb(BIP_START_EVT, &h, 1);
}

static BOOLEAN sr_obx_start(tBIP_ROLE* p, UINT8 scn, BOOLEAN auth) {
    static tOBX_TARGET any; /* length 0: any Target, the connect action chooses */
    tOBX_StartParams sp;
    memset(&sp, 0, sizeof sp);
    // One static target serves both server roles, so the length is set again at each start.
    any.len = 0;
    sp.p_target = &any;
    sp.p_cback = bip_obx_sr_cback;
    sp.mtu = BIP_OBX_MTU;
    sp.scn = scn;
    sp.authenticate = auth;
    // The role record has room for a single session handle and a single operation.
    sp.max_sessions = 1;
    return OBX_StartServer(&sp, &p->obx_handle) == OBX_SUCCESS;
}

// Writes the n low bytes of v with the highest first, as SDP expects: 0x1234 with n = 2 becomes 12
// 34. n may be at most 4, the size of the local buffer.
static BOOLEAN sr_add_uint(UINT32 rec, UINT16 attr, UINT32 v, UINT8 n) {
    UINT8 b[4];
    for (UINT8 i = 0; i < n; i++) b[i] = (UINT8)(v >> (8 * (n - 1 - i)));
    return SDP_AddAttribute(rec, attr, UINT_DESC_TYPE, n, b);
}

// The steps run from the check of the features through SDP to the OBEX server, and the role's
// fields are filled in last. A failure on the way leaves the role unstarted and is reported to the
// callback in the request.
void bip_sr_start_responder(tBIP_MSG* m) {
    tBIP_ROLE* p = &bip_cb.role[BIP_IND_RESPONDER];
    tBIP_RESPONDER_START* s = (tBIP_RESPONDER_START*)m->p_param;
    if (s == NULL) return;
    // Status 2 tells the application that the role is already running; status 1 stands for the
    // failures below.
    if (p->state != SS_NULL) {
        if (s->p_cback) s->p_cback(BIP_START_EVT, NULL, 2);
        return;
    }
    UINT32 allowed = 0;
    if (bip_validate_features(s->functions, s->capabilities, s->features, &allowed) == 0) {
        BIP_TRACE_WARNING("failed validating features/functions/capabilities!!");
        if (s->p_cback) s->p_cback(BIP_START_EVT, NULL, 1);
        return;
    }
    UINT16 cls = 0x111B;
    // Terminated here because the name is used as a string next and comes from the application.
    s->name[sizeof s->name - 1] = 0;
    if (GOEP_Register(s->name, &p->sdp_handle, s->scn, 1, &cls, 0x111A, 0x0100) != GOEP_SUCCESS) {
        BIP_TRACE_WARNING("GOEP_Register failed!!");
        sr_start_fail(p, s->p_cback, BIP_RESPONDER_HANDLE);
        return;
    }
    // The first attribute that fails stops the chain, and sr_start_fail removes the whole record.
    // The capacity goes in as the application's 8 bytes, while the numbers are put in byte order
    // by sr_add_uint.
    if (!SDP_AddAttribute(p->sdp_handle, 0x0313, UINT_DESC_TYPE, 8, s->capacity) ||
        !sr_add_uint(p->sdp_handle, 0x0310, s->capabilities, 1) ||
        !sr_add_uint(p->sdp_handle, 0x0312, s->functions, 4) ||
        !sr_add_uint(p->sdp_handle, 0x0311, s->features, 2)) {
        BIP_TRACE_WARNING("registering SDP failed!!");
        sr_start_fail(p, s->p_cback, BIP_RESPONDER_HANDLE);
        return;
    }
    if (!sr_obx_start(p, s->scn, s->authenticate != 0)) {
        BIP_TRACE_WARNING("start OBX server failed!!");
        sr_start_fail(p, s->p_cback, BIP_RESPONDER_HANDLE);
        return;
    }
    GOEP_SetSecurityLevel(FALSE, "", BIP_SEC_ID_RESPONDER, s->sec_mask, s->scn);
    tGAP_COD cod = {s->cod.minor, s->cod.major, s->cod.service};
    GAP_SetDeviceClass(&cod, s->cod_cmd);
    tGAP_COD obj = {0, 0, 0x1000};
    GAP_SetDeviceClass(&obj, GAP_SET_SERVICE_CLASS);
    // Kept for the whole run of the server: sr_verify_target works out from them, at each connect,
    // what the chosen service may do.
    bip_cb.rsp_features = s->features;
    bip_cb.rsp_fns = s->functions;
    p->p_cback = s->p_cback;
    p->app_id = s->app_id;
    p->scn = s->scn;
    // No service and no functions until a connect names a Target.
    p->service = 0;
    p->fns = 0;
    p->role_handle = BIP_RESPONDER_HANDLE;
    p->state = SS_LISTEN;
    // Static, so the pointer given to the application stays valid after this call returns.
    static UINT8 h = BIP_RESPONDER_HANDLE;
    sr_evt(p, BIP_START_EVT, &h, 0);
}

void bip_sr_start_secondary(tBIP_MSG* m) {
    tBIP_ROLE* p = &bip_cb.role[BIP_IND_SEC_SERVER];
    tBIP_SECONDARY_START* s = (tBIP_SECONDARY_START*)m->p_param;
    if (s == NULL) return;
    if (p->state != SS_NULL) {
        if (s->p_cback) s->p_cback(BIP_START_EVT, NULL, 2);
        return;
    }
    // Unlike the responder, a secondary server has one service fixed at its start, so its
    // functions are worked out here and not at connect.
    UINT32 fns;
    UINT16 cls;
    if (s->service == BIP_SVC_REF_OBJ) {
        // Functions that do not belong to the service are masked off: 0x17E1 becomes 0x1000 here
        // and 0x7E1 for the archive service.
        fns = s->functions & 0x1000;
        cls = 0x111D;
    } else if (s->service == BIP_SVC_ARCH_OBJ) {
        fns = s->functions & 0x7E1;
        cls = 0x111C;
    } else {
        // Refused before anything is registered, so there is no SDP record to take back.
        BIP_TRACE_WARNING("not a valid secondary service:%d!", s->service);
        sr_start_fail(p, s->p_cback, 0);
        return;
    }
    s->name[sizeof s->name - 1] = 0;
    if (GOEP_Register(s->name, &p->sdp_handle, s->scn, 1, &cls, 0x111A, 0x0100) != GOEP_SUCCESS) {
        BIP_TRACE_WARNING("GOEP_Register failed!!");
        sr_start_fail(p, s->p_cback, 0);
        return;
    }
    if (!SDP_AddAttribute(p->sdp_handle, 0x0003, UUID_DESC_TYPE, 16, s->service_id) ||
        !sr_add_uint(p->sdp_handle, 0x0312, fns, 4)) {
        BIP_TRACE_WARNING("registering SDP failed!!");
        sr_start_fail(p, s->p_cback, 0);
        return;
    }
    if (!sr_obx_start(p, s->scn, FALSE)) {
        BIP_TRACE_WARNING("start OBX server failed!!");
        sr_start_fail(p, s->p_cback, 0);
        return;
    }
    GOEP_SetSecurityLevel(FALSE, "", BIP_SEC_ID_SECONDARY, s->sec_mask, s->scn);
    // Set only now that the record and the server both exist.
    p->p_cback = s->p_cback;
    p->service = s->service;
    p->fns = fns;
    p->app_id = s->app_id;
    p->scn = s->scn;
    p->role_handle = BIP_SEC_SERVER_HANDLE;
    p->state = SS_LISTEN;
    static UINT8 h = BIP_SEC_SERVER_HANDLE;
    sr_evt(p, BIP_START_EVT, &h, 0);
}

/* ---- connect ---- */

/* the service a connect's Target chooses at the responder, 0 for none */
static UINT8 sr_verify_target(tBIP_ROLE* p, BT_HDR* pkt) {
    // A secondary server does not look at the Target; its service and functions stand since the
    // start.
    if (p->role_handle != BIP_RESPONDER_HANDLE) return p->service;
    UINT8* t = NULL;
    UINT16 len = 0;
    UINT8 svc = 0;
    // Reset before the Target is read, so that a refused connect does not keep the functions of
    // the one before.
    p->fns = 0;
    /* all 16 bytes compared: a Target that only starts like one is none */
    if (pkt && OBX_ReadTargetHdr(pkt, &t, &len, 0)) svc = bip_svc_of_target(t, len);
    // The range test must come first: svc - 1 is an index, and 0 would reach in front of the
    // table. A known service with no supported feature is refused like an unknown one.
    if (svc < BIP_SVC_PUSH || svc > BIP_SVC_DISPLAY || (bip_svc_features[svc - 1] & bip_cb.rsp_features) == 0)
        svc = 0;
    else
        p->fns = bip_cb.rsp_fns & bip_rr_max_funcs[svc - 1];
    // Kept in the role, since sr_first_get and sr_first_put check each new operation against
    // service and fns.
    p->service = svc;
    BIP_TRACE_EVENT("bip_verify_target service:%d, sup_ft:x%x, sup_fns:x%x", svc, bip_cb.rsp_features,
                    (unsigned)bip_cb.rsp_fns);
    return svc;
}

void bip_sa_connect(tBIP_ROLE* p, tBIP_MSG* m) {
    // Stored first, as the responses below are sent on p->sess.
    p->sess = m->obx_handle;
    UINT8 svc = sr_verify_target(p, m->p_pkt);
    BIP_TRACE_EVENT("bip_sa_connect sup_fns:x%x", (unsigned)p->fns);
    if (svc == 0) {
        OBX_ConnectRsp(p->sess, OBX_RSP_SERVICE_UNAVAILABLE, NULL);
        /* the link stays: a later Connect on it is heard again */
        p->state = SS_LISTEN;
        return;
    }
    // The Who header returns the 16 bytes of the chosen service. Without a buffer the connect is
    // still accepted, only without that header.
    BT_HDR* rsp = OBX_HdrInit(p->sess, OBX_CMD_POOL_SIZE);
    if (rsp) OBX_AddWhoHdr(rsp, bip_target_servers[svc - 1], 16);
    OBX_ConnectRsp(p->sess, OBX_RSP_OK, rsp);
    sr_evt(p, BIP_CONNECT_EVT, m->data.conn.peer_addr, 0);
}

// Handles the password request of an authenticated connect. The service is chosen here because
// bip_sa_conn_auth, which reports the connection later, does not read the Target again.
void bip_sa_pswd_evt(tBIP_ROLE* p, tBIP_MSG* m) {
    p->sess = m->obx_handle;
    UINT8 svc = sr_verify_target(p, m->p_pkt);
    BIP_TRACE_EVENT("bip_sa_pswd_evt sup_fns:x%x", (unsigned)p->fns);
    if (svc == 0) {
        // Without a service the request is answered with no password, and the application is not
        // asked.
        OBX_Password(p->sess, NULL, 0, NULL, 0);
        return;
    }
    UINT8* uid = NULL;
    UINT8 ul = 0, opt = 0;
    BOOLEAN ch = FALSE;
    if (m->p_pkt) OBX_ReadAuthParams(m->p_pkt, &uid, &ul, &ch, &opt);
    static UINT8 flag;
    // 1 when the user id bit is set in the options, so the application knows whether to supply one
    // with its password.
    flag = (opt & OBX_AO_USR_ID) ? 1 : 0;
    sr_evt(p, BIP_PASSWORD_EVT, &flag, 0);
}

void bip_sa_pswd_rsp(tBIP_ROLE* p, tBIP_MSG* m) {
    // The application may answer with no parameters; the session then gets an empty password
    // rather than no answer.
    tBIP_AUTH_RSP* a = (tBIP_AUTH_RSP*)m->p_param;
    if (a)
        OBX_Password(p->sess, a->p_password, a->password_len, a->p_userid, a->userid_len);
    else
        OBX_Password(p->sess, NULL, 0, NULL, 0);
}

// Reports the connect once authentication is through, relying on the service and functions that
// bip_sa_pswd_evt stored.
void bip_sa_conn_auth(tBIP_ROLE* p, tBIP_MSG* m) {
    p->sess = m->obx_handle;
    sr_evt(p, BIP_CONNECT_EVT, m->data.conn.peer_addr, 0);
}

/* ---- get ---- */

static BOOLEAN sr_new_pkt(tBIP_ROLE* p) {
    // p_pkt holds at most one response in hand, so an unsent one is released before the next is
    // made. FALSE means no buffer was free.
    GOEP_FreeBuf((void**)&p->p_pkt);
    p->p_pkt = OBX_HdrInit(p->sess, BIP_OBX_MTU);
    return p->p_pkt != NULL;
}

/* a body in the response in hand and the next read into it */
static void sr_read_next(tBIP_ROLE* p) {
    UINT16 room = 0;
    p->p_body = p->p_pkt ? OBX_AddBodyStart(p->p_pkt, &room) : NULL;
    // Without room for a body or without an open file the operation cannot go on, so it ends with
    // an error instead of leaving the peer waiting.
    if (p->p_body == NULL || p->fd == -1) {
        sr_clear_op(p);
        OBX_GetRsp(p->sess, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
        return;
    }
    if (p->p_partial) {
        // sent cannot pass length, as the room is cut to the rest: of 1000 bytes with 900 sent, a
        // room of 400 shrinks to 100. A length of 0 reads nothing and ends with the first answer.
        UINT32 left = p->p_partial->length - p->p_partial->sent;
        BIP_TRACE_DEBUG("len req:%d, so far:%d room:%d", (int)p->p_partial->length, (int)p->p_partial->sent,
                        room);
        if (left < room) room = (UINT16)left;
    }
    // Remembered so that bip_sa_ci_read can check the count in the answer against what was
    // offered.
    p->body_room = room;
    // From here the file side writes straight into the packet, so p_pkt must stay until the
    // answer. The bit makes sr_get_req drop requests and sr_abort_req wait.
    p->op_sts |= BIP_OS_CI;
    bip_cb.fs.p_read(p->fd, p->p_body, room, sr_ans_evt(p, BIP_CI_READ), p->app_id);
}

/* the next part of the body object into the response in hand: the response code */
static UINT8 sr_build(tBIP_ROLE* p) {
    if (p->p_bld == NULL || p->p_pkt == NULL) return BIP_BLD_FAIL;
    UINT16 room = 0, len = 0;
    UINT8* d = OBX_AddBodyStart(p->p_pkt, &room);
    if (d == NULL) return BIP_BLD_FAIL;
    UINT8 code = bip_bld_next(p->p_bld, d, d + room, &len);
    if (code == BIP_BLD_FAIL) return code;
    // The body is marked as its last part only on BIP_BLD_OK; any other code that gets here means
    // more follows.
    OBX_AddBodyEnd(p->p_pkt, d, len, code == BIP_BLD_OK);
    return code;
}

/* sends the XML response in hand with the builder's code */
static void sr_send_xml(tBIP_ROLE* p, UINT8 code) {
    // The builder's codes are passed on as OBEX response codes, except BIP_BLD_FAIL, which has to
    // be turned into a server error here.
    if (code == BIP_BLD_FAIL) {
        sr_clear_op(p);
        sr_evt(p, BIP_ERROR_EVT, (void*)"Bad XML object", 1);
        OBX_GetRsp(p->sess, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
        return;
    }
    // Taken out of the role before it is handed on, so that sr_clear_op cannot release it too.
    BT_HDR* pkt = p->p_pkt;
    p->p_pkt = NULL;
    OBX_GetRsp(p->sess, code, pkt);
    // On OBX_RSP_CONTINUE the operation and its builder stay, and the peer's next Get fetches the
    // next part through sr_get_req.
    if (code != OBX_RSP_CONTINUE) {
        sr_clear_op(p);
        if (code == OBX_RSP_OK) sr_evt(p, BIP_GET_CMPL_SR, NULL, 0);
    }
}

// Copies only the parts whose pointers are given. With no descriptor, or one that does not parse,
// the outputs stay untouched, so callers pass zeroed records.
static void sr_read_desc(BT_HDR* pkt, tBIP_IMAGE_DESC* desc, tBIP_IMG_HDL_FILTER* flt, tBIP_ATT_DESC* att) {
    UINT8* x = NULL;
    UINT16 xl = 0;
    if (!bip_read_desc_hdr(pkt, &x, &xl) || x == NULL) return;
    tBIP_XML_RESULT* r = bip_parse_whole(x, xl);
    if (r == NULL) return;
    if (desc) *desc = r->desc;
    if (flt) *flt = r->filter;
    if (att) *att = r->att;
    // The parsed result belongs to this function and is too short-lived to point into, hence the
    // copies above.
    delete r;
}

static void sr_first_get(tBIP_ROLE* p, tBIP_MSG* m) {
    BT_HDR* pkt = m->p_pkt;
    UINT8 ind = sr_ind(p);
    UINT8 op = pkt ? bip_op_of_type(pkt, FALSE) : 0;
    UINT8 evt = bip_get_evt(op, ind);
    // The operation must be known, have an event for this role, and be permitted for the service
    // and functions of this connection.
    BOOLEAN ok = op && evt && bip_op_allowed(p->role_handle, p->service, p->fns, op);
    BIP_TRACE_DEBUG("b_op:x%x, fns:x%x, fn:x%x", op, (unsigned)p->fns,
                    op ? (unsigned)bip_get_op_array[op - 1].fn_bit : 0);
    if (!ok) {
        /* a known operation that carries a request is forbidden, anything else is bad */
        BOOLEAN has_rec = op != 0 && op != BIP_OP_GET_CAPS && op != BIP_OP_GET_STATUS;
        OBX_GetRsp(p->sess, has_rec ? OBX_RSP_FORBIDDEN : OBX_RSP_BAD_REQUEST, NULL);
        return;
    }
    // Set before the event, because the application's answer is matched against it.
    p->op = op;
    p->op_sts &= BIP_OS_STOP;
    // One zeroed buffer serves as the record of whichever operation it is. If none is free the
    // event still goes out, with NULL data.
    UINT8* rec = (UINT8*)GKI_getbuf(BIP_REC_SIZE);
    if (rec) memset(rec, 0, BIP_REC_SIZE);
    void* data = NULL;
    if (rec) switch (op) {
            case BIP_OP_GET_LIST: {
                tBIP_LIST_REQ_REC* r = (tBIP_LIST_REQ_REC*)rec;
                static const UINT8 tags[3] = {BIP_APH_NB_RET_HDL, BIP_APH_LIST_START, BIP_APH_LATEST};
                const UINT8* v[3];
                // The three parameters are taken together or not at all; if one is missing the
                // fields stay 0. The bytes 00 28 are read as 40.
                if (bip_read_aparams(pkt, tags, 3, v) == 3) {
                    r->nb_handles = (UINT16)bip_be(v[0], 2);
                    r->start_offset = (UINT16)bip_be(v[1], 2);
                    r->latest = v[2][0];
                }
                sr_read_desc(pkt, NULL, &r->filter, NULL);
                data = r;
                break;
            }
            case BIP_OP_GET_PROPS:
            case BIP_OP_GET_THM:
                bip_read_handle_hdr(pkt, (char*)rec);
                data = rec;
                break;
            case BIP_OP_GET_IMAGE: {
                tBIP_IMAGE_REQ_REC* r = (tBIP_IMAGE_REQ_REC*)rec;
                bip_read_handle_hdr(pkt, r->handle);
                // Points into the same buffer, so the descriptor is gone once the event has
                // returned.
                r->p_desc = &r->desc;
                sr_read_desc(pkt, &r->desc, NULL, NULL);
                data = r;
                break;
            }
            case BIP_OP_GET_ATT: {
                tBIP_ATT_REQ_REC* r = (tBIP_ATT_REQ_REC*)rec;
                OBX_ReadUtf8NameHdr(pkt, (UINT8*)r->name, sizeof r->name);
                r->name[sizeof r->name - 1] = 0;
                bip_read_handle_hdr(pkt, r->handle);
                data = r;
                break;
            }
            case BIP_OP_GET_PARTIAL: {
                tBIP_PARTIAL_REQ_REC* r = (tBIP_PARTIAL_REQ_REC*)rec;
                OBX_ReadUtf8NameHdr(pkt, (UINT8*)r->name, sizeof r->name);
                r->name[sizeof r->name - 1] = 0;
                static const UINT8 tags[2] = {BIP_APH_PART_LEN, BIP_APH_PART_OFFSET};
                const UINT8* v[2];
                if (bip_read_aparams(pkt, tags, 2, v) == 2) {
                    // Both values are needed; otherwise length and offset stay 0.
                    r->length = bip_be(v[0], 4);
                    r->offset = bip_be(v[1], 4);
                }
                data = r;
                break;
            }
            case BIP_OP_GET_MONITOR: {
                static const UINT8 tag = BIP_APH_STORE_FLAG;
                const UINT8* v;
                if (bip_read_aparams(pkt, &tag, 1, &v) == 1) rec[0] = v[0];
                data = rec;
                break;
            }
        }
    // Marked before the application answers, so that an early repeat of the Get is ignored in
    // sr_get_req and does not run into its error at the end.
    if (op >= BIP_OP_GET_IMAGE && op <= BIP_OP_GET_PARTIAL) p->op_sts |= BIP_OS_FILE;
    sr_evt(p, evt, data, 0);
    // A partial request is needed again when the file is open, so the role takes over the buffer,
    // but only if the operation still stands after the callback. In the other cases the buffer is
    // released here.
    if (op == BIP_OP_GET_PARTIAL && rec && p->op == op)
        p->p_partial = (tBIP_PARTIAL_REQ_REC*)rec;
    else
        GOEP_FreeBuf((void**)&rec);
}

// Serves the first Get and the ones that fetch further parts. The order of the tests matters: a
// waiting abort or file answer comes before anything that would use the packet in hand.
static void sr_get_req(tBIP_ROLE* p, tBIP_MSG* m) {
    if (p->op == 0) {
        sr_first_get(p, m);
        return;
    }
    // The request is dropped without a response, because the awaited file answer will send one.
    if (p->op == BIP_OP_ABORT_PENDING || (p->op_sts & BIP_OS_CI)) return;
    if (p->op_sts & BIP_OS_FILE) {
        if (p->fd == -1) return; /* the application has not answered yet */
        if (!sr_new_pkt(p)) {
            sr_clear_op(p);
            OBX_GetRsp(p->sess, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
            return;
        }
        // Each further Get sends one read, and its answer sends the response.
        sr_read_next(p);
        return;
    }
    if (p->p_bld) {
        if (p->op > BIP_OP_GET_PROPS) {
            OBX_GetRsp(p->sess, OBX_RSP_FORBIDDEN, NULL);
            return;
        }
        if (!sr_new_pkt(p)) {
            sr_send_xml(p, BIP_BLD_FAIL);
            return;
        }
        sr_send_xml(p, sr_build(p));
        return;
    }
    // The peer polls for the status, so the application is asked again at each request.
    if (p->op == BIP_OP_GET_STATUS) {
        sr_evt(p, bip_get_evt(p->op, sr_ind(p)), NULL, 0);
        return;
    }
    // Nothing is left to continue with, so the operation ends and the peer gets an error.
    sr_clear_op(p);
    OBX_GetRsp(p->sess, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
}

void bip_sa_get_rsp(tBIP_ROLE* p, tBIP_MSG* m) {
    UINT8 op = (UINT8)m->hdr.layer_specific;
    /* an answer for an operation that has had its answer (one aborted and asked again may
     * meet the late answer of the first) opens nothing twice */
    BOOLEAN answered = p->p_bld != NULL || p->fd != -1 || (p->op_sts & BIP_OS_CI);
    // A misplaced answer is reported but leaves the running operation alone, so the right answer
    // can still come.
    if (op != p->op || m->p_param == NULL || answered) {
        sr_evt(p, BIP_ERROR_EVT, (void*)"Bad Get Op", 1);
        return;
    }
    if (!sr_new_pkt(p)) {
        sr_clear_op(p);
        OBX_GetRsp(p->sess, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
        return;
    }
    UINT8 code = OBX_RSP_FORBIDDEN;
    const char* file = NULL;
    BOOLEAN xml = FALSE;
    switch (op) {
        case BIP_OP_GET_CAPS:
            p->p_bld = bip_bld_caps_start((tBIP_CAPABILITIES*)m->p_param);
            code = sr_build(p);
            xml = TRUE;
            break;
        case BIP_OP_GET_LIST: {
            tBIP_LIST_RSP* r = (tBIP_LIST_RSP*)m->p_param;
            // The count goes out with the high byte first: 40 becomes 00 28.
            UINT8 nb[2] = {(UINT8)(r->nb_handles >> 8), (UINT8)r->nb_handles};
            tOBX_TLV_ITEM item = {BIP_APH_NB_RET_HDL, 2, nb};
            // Parameters and descriptor must be in the packet before sr_build opens the body in
            // it.
            OBX_AddAppParamHdr(p->p_pkt, &item, 1);
            UINT8 flt[600];
            UINT8* q = flt;
            // The filter is echoed only if its descriptor fits into the local buffer; otherwise
            // the listing goes out without it.
            if (bip_bld_handles_desc(&q, flt + sizeof flt, &r->filter) == BIP_BLD_OK)
                bip_add_desc_hdr(p->p_pkt, flt, (UINT16)(q - flt));
            // Without an array the listing is built empty, while the header above still carries
            // the application's count.
            p->p_bld = bip_bld_list_start(r->p_entries, r->p_entries ? r->nb_handles : 0);
            code = sr_build(p);
            xml = TRUE;
            break;
        }
        case BIP_OP_GET_PROPS: {
            tBIP_PROPS_RSP* r = (tBIP_PROPS_RSP*)m->p_param;
            code = r->rsp_code;
            // Any other code skips the builder and reaches the end of the function, where it is
            // sent and the operation closed.
            if (code == OBX_RSP_OK) {
                p->p_bld = bip_bld_props_start(&r->props);
                code = sr_build(p);
                xml = TRUE;
            }
            break;
        }
        case BIP_OP_GET_IMAGE:
        case BIP_OP_GET_THM:
        case BIP_OP_GET_ATT:
        case BIP_OP_GET_PARTIAL: {
            tBIP_FILE_RSP* r = (tBIP_FILE_RSP*)m->p_param;
            r->file[sizeof r->file - 1] = 0;
            code = r->rsp_code;
            file = r->file;
            break;
        }
        case BIP_OP_GET_MONITOR: {
            tBIP_MONITOR_RSP* r = (tBIP_MONITOR_RSP*)m->p_param;
            r->file[sizeof r->file - 1] = 0;
            if (r->p_handle) r->p_handle[7] = 0;
            bip_add_handle_hdr(p->p_pkt, r->p_handle);
            code = OBX_RSP_OK;
            file = r->file;
            break;
        }
        case BIP_OP_GET_STATUS:
            code = *(UINT8*)m->p_param;
            // 0 from the application leaves the answer to the state of the secondary connection: 1
            // is still running, 2 is done and is reported once, as it goes back to 0. Any other
            // code is sent as given.
            if (code == 0) {
                if (bip_cb.sec_conn_state == 1) {
                    code = OBX_RSP_CONTINUE;
                } else if (bip_cb.sec_conn_state == 2) {
                    code = OBX_RSP_OK;
                    bip_cb.sec_conn_state = 0;
                } else {
                    code = OBX_RSP_PRECONDITION_FAILED;
                }
            }
            break;
    }
    BIP_TRACE_EVENT("rsp_code:x%x, file:%s", code, file ? file : "");
    if (xml) {
        sr_send_xml(p, code);
        return;
    }
    if (file) {
        if (code == OBX_RSP_OK) {
            // The response packet stays in p_pkt; bip_sa_ci_open adds its headers when the file is
            // open and then starts the first read.
            p->op_sts |= BIP_OS_FILE | BIP_OS_CI;
            bip_cb.fs.p_open(file, BIP_OPEN_READ, 0, sr_ans_evt(p, BIP_CI_OPEN), p->app_id);
            return;
        }
        sr_clear_op(p);
        OBX_GetRsp(p->sess, code, NULL);
        return;
    }
    BT_HDR* pkt = p->p_pkt;
    p->p_pkt = NULL;
    // Continue keeps the operation open for the next poll; any other code ends it below.
    if (op == BIP_OP_GET_STATUS && code == OBX_RSP_CONTINUE) {
        OBX_GetRsp(p->sess, code, pkt);
        return;
    }
    sr_clear_op(p);
    OBX_GetRsp(p->sess, code, pkt);
    if (code == OBX_RSP_OK) sr_evt(p, BIP_GET_CMPL_SR, NULL, 0);
}

/* ---- file call-in answers ---- */

void bip_sa_ci_open(tBIP_ROLE* p, tBIP_MSG* m) {
    tBIP_FS_MSG* f = (tBIP_FS_MSG*)m;
    if (p->op == 0) {
        /* nothing wants the file any more */
        if (f->fd != -1 && bip_cb.fs.p_close) bip_cb.fs.p_close(f->fd, p->app_id);
        return;
    }
    // Stored before the abort is looked at, so that completing the abort also closes the file just
    // opened.
    p->fd = f->fd;
    p->file_size = f->file_size;
    if (p->op == BIP_OP_ABORT_PENDING) {
        sr_complete_abort(p, TRUE);
        return;
    }
    if (p->fd == -1) {
        BIP_TRACE_WARNING("Can not open the file.");
        sr_evt(p, BIP_ERROR_EVT, (void*)"Can not open the file", 1);
        return;
    }
    // The Get operations are numbered below BIP_OP_PUT_IMAGE, so this one test separates reading
    // from storing.
    if (p->op < BIP_OP_PUT_IMAGE) {
        if (p->op == BIP_OP_GET_IMAGE && p->file_size != 0xFFFFFFFFu)
            OBX_AddLengthHdr(p->p_pkt, p->file_size);
        if (p->op == BIP_OP_GET_PARTIAL && p->p_partial) {
            tBIP_PARTIAL_REQ_REC* r = p->p_partial;
            UINT8 end = 1;
            r->sent = 0;
            // 0xFFFFFFFF is taken as a size not known: the requested length stays, and the end
            // flag says that this part is not known to be the last.
            if (p->file_size == 0xFFFFFFFFu) {
                end = 0;
            } else if (r->offset < p->file_size) {
                // With 1000 bytes and offset 800 the rest is 200. A request for 100 is served
                // whole with end 0; one for 500 is cut to 200 with end 1, and the Length header
                // below then matches what is read.
                UINT32 rest = p->file_size - r->offset;
                if (r->length < rest) {
                    end = 0;
                } else {
                    r->length = rest;
                }
            }
            BIP_TRACE_EVENT("file_size:%d, offset:%d, len:%d", (int)p->file_size, (int)r->offset,
                            (int)r->length);
            OBX_AddLengthHdr(p->p_pkt, r->length);
            UINT8 total[4] = {(UINT8)(p->file_size >> 24), (UINT8)(p->file_size >> 16),
                              (UINT8)(p->file_size >> 8), (UINT8)p->file_size};
            tOBX_TLV_ITEM items[2] = {{BIP_APH_TOTAL_SIZE, 4, total}, {BIP_APH_END_FLAG, 1, &end}};
            OBX_AddAppParamHdr(p->p_pkt, items, 2);
            if (r->offset && bip_cb.fs.p_seek) bip_cb.fs.p_seek(p->fd, (INT32)r->offset, 0, p->app_id);
        }
        sr_read_next(p);
        return;
    }
    /* a put: the body of the request kept so far goes to the file */
    UINT8* d = NULL;
    UINT16 l = 0;
    BOOLEAN end = FALSE;
    if (p->p_pkt == NULL || OBX_ReadBodyHdr(p->p_pkt, &d, &l, &end) == 0) {
        GOEP_FreeBuf((void**)&p->p_pkt);
        // The first packet had no body. If it was also the final one, the empty file counts as
        // stored; otherwise the peer is asked for the next part.
        if (p->op_sts & BIP_OS_FINAL) {
            bip_close_file(p);
            GOEP_FreeBuf((void**)&p->p_name);
            sr_evt(p, BIP_PUT_STORED_EVT, NULL, 0);
        } else {
            OBX_PutRsp(p->sess, OBX_RSP_CONTINUE, NULL);
        }
        return;
    }
    // d points into p_pkt, so the packet is kept until bip_sa_ci_write releases it.
    p->op_sts |= BIP_OS_CI;
    bip_cb.fs.p_write(p->fd, d, l, sr_ans_evt(p, BIP_CI_WRITE), p->app_id);
}

void bip_sa_ci_read(tBIP_ROLE* p, tBIP_MSG* m) {
    tBIP_FS_MSG* f = (tBIP_FS_MSG*)m;
    if (p->op == 0) return;
    if (p->op == BIP_OP_ABORT_PENDING) {
        sr_complete_abort(p, TRUE);
        return;
    }
    // Limited to the room that was offered, since the count sets the length of the body.
    UINT16 n = f->num_read > p->body_room ? p->body_room : f->num_read;
    UINT8 code;
    BOOLEAN ended = FALSE;
    if (f->status == BIP_FS_OK || f->status == BIP_FS_EOF) {
        ended = f->status == BIP_FS_EOF;
        if (p->p_partial) {
            p->p_partial->sent += n;
            // A partial Get ends when its length is reached, even if the file goes on: 400 sent of
            // 500 plus 100 now is complete without an end of file.
            if (p->p_partial->sent >= p->p_partial->length) ended = TRUE;
        }
        code = ended ? OBX_RSP_OK : OBX_RSP_CONTINUE;
        OBX_AddBodyEnd(p->p_pkt, p->p_body, n, ended);
    } else {
        ended = TRUE;
        code = OBX_RSP_INTERNAL_SERVER_ERROR;
    }
    // Detached first, because ending the operation would otherwise take the response with it.
    BT_HDR* pkt = p->p_pkt;
    p->p_pkt = NULL;
    if (ended) sr_clear_op(p);
    OBX_GetRsp(p->sess, code, pkt);
    if (code == OBX_RSP_OK) sr_evt(p, BIP_GET_CMPL_SR, NULL, 0);
}

void bip_sa_ci_write(tBIP_ROLE* p, tBIP_MSG* m) {
    tBIP_FS_MSG* f = (tBIP_FS_MSG*)m;
    BIP_TRACE_DEBUG("bip_sa_ci_write b_op:x%x", p->op);
    // The write is over whatever its result, so the packet is released before the operation is
    // looked at.
    GOEP_FreeBuf((void**)&p->p_pkt);
    if (p->op == 0) return;
    if (p->op == BIP_OP_ABORT_PENDING) {
        sr_complete_abort(p, TRUE);
        return;
    }
    if (f->status != BIP_FS_OK) {
        /* what could not be stored is not reported as stored */
        sr_clear_op(p);
        OBX_PutRsp(p->sess, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
        sr_evt(p, BIP_ERROR_EVT, (void*)"Can not write the file", 1);
        return;
    }
    // The next packet is asked for only after this one has been written, so one body at a time is
    // held.
    if (!(p->op_sts & BIP_OS_FINAL)) {
        OBX_PutRsp(p->sess, OBX_RSP_CONTINUE, NULL);
        return;
    }
    // The file is closed before the event, so the application meets it complete. The operation
    // stays open until its answer arrives in bip_sa_put_rsp.
    bip_close_file(p);
    GOEP_FreeBuf((void**)&p->p_name);
    sr_evt(p, BIP_PUT_STORED_EVT, NULL, 0);
}

/* ---- put ---- */

static void sr_first_put(tBIP_ROLE* p, tBIP_MSG* m) {
    BT_HDR* pkt = m->p_pkt;
    UINT8 op = pkt ? bip_op_of_type(pkt, TRUE) : 0;
    // A delete shares its type header with an image put; the type field of the event tells them
    // apart.
    if (op == BIP_OP_PUT_IMAGE && m->data.put.type == 1) op = BIP_OP_DELETE;
    if (op == 0 || !bip_op_allowed(p->role_handle, p->service, p->fns, op)) {
        OBX_PutRsp(p->sess, op ? OBX_RSP_FORBIDDEN : OBX_RSP_BAD_REQUEST, NULL);
        return;
    }
    p->op = op;
    p->op_sts &= BIP_OS_STOP;
    // Kept in the role, as the file answers that act on it come without the OBEX message.
    if (m->data.put.final) p->op_sts |= BIP_OS_FINAL;
    UINT8* rec = (UINT8*)GKI_getbuf(BIP_REC_SIZE);
    if (rec) {
        memset(rec, 0, BIP_REC_SIZE);
        switch (op) {
            case BIP_OP_PUT_IMAGE: {
                tBIP_PUT_IMAGE_REC* r = (tBIP_PUT_IMAGE_REC*)rec;
                OBX_ReadUtf8NameHdr(pkt, (UINT8*)r->name, sizeof r->name);
                r->name[sizeof r->name - 1] = 0;
                sr_read_desc(pkt, &r->desc, NULL, NULL);
                break;
            }
            case BIP_OP_PUT_THM:
            case BIP_OP_DELETE:
                bip_read_handle_hdr(pkt, (char*)rec);
                break;
            case BIP_OP_PUT_ATT: {
                tBIP_PUT_ATT_REC* r = (tBIP_PUT_ATT_REC*)rec;
                bip_read_handle_hdr(pkt, r->handle);
                sr_read_desc(pkt, NULL, NULL, &r->att);
                break;
            }
            case BIP_OP_REMOTE_DISPLAY: {
                tBIP_DISPLAY_REC* r = (tBIP_DISPLAY_REC*)rec;
                bip_read_handle_hdr(pkt, r->handle);
                // Points into the record itself, so it is good only during the event.
                r->p_handle = r->handle;
                static const UINT8 tag = BIP_APH_REMOTE_DISPLAY;
                const UINT8* v;
                if (bip_read_aparams(pkt, &tag, 1, &v) == 1) r->command = v[0];
                break;
            }
            case BIP_OP_START_PRINT:
            case BIP_OP_START_ARCHIVE: {
                static const UINT8 tag = BIP_APH_SERVICE_ID;
                const UINT8* v;
                if (bip_read_aparams(pkt, &tag, 1, &v) == 1) memcpy(rec, v, 16);
                break;
            }
        }
    }
    // These operations may have a body in the first packet. The role takes the packet over until
    // the application has named a file, and clearing m->p_pkt marks the change of owner.
    if (op == BIP_OP_PUT_IMAGE || op == BIP_OP_PUT_THM || op == BIP_OP_PUT_ATT || op == BIP_OP_START_PRINT) {
        p->op_sts |= BIP_OS_FILE;
        p->p_pkt = m->p_pkt;
        m->p_pkt = NULL;
    }
    // 1 means that a secondary connection is awaited; the status answer and bip_sa_close_cmpl both
    // act on it.
    if (op == BIP_OP_START_PRINT || op == BIP_OP_START_ARCHIVE) bip_cb.sec_conn_state = 1;
    sr_evt(p, bip_put_evt(op), rec, 0);
    GOEP_FreeBuf((void**)&rec);
}

static void sr_put_req(tBIP_ROLE* p, tBIP_MSG* m) {
    if (p->op == 0) {
        sr_first_put(p, m);
        return;
    }
    if (p->op == BIP_OP_ABORT_PENDING || (p->op_sts & BIP_OS_CI)) return;
    UINT8* d = NULL;
    UINT16 l = 0;
    BOOLEAN end = FALSE;
    // Later packets must bring a body header, unlike the first one; without it the whole operation
    // is given up.
    if (m->p_pkt == NULL || OBX_ReadBodyHdr(m->p_pkt, &d, &l, &end) == 0) {
        sr_clear_op(p);
        OBX_PutRsp(p->sess, OBX_RSP_BAD_REQUEST, NULL);
        return;
    }
    if (m->data.put.final) p->op_sts |= BIP_OS_FINAL;
    if (p->fd == -1) {
        /* the application keeps no file for this body */
        if (p->op_sts & BIP_OS_FINAL)
            sr_evt(p, BIP_PUT_STORED_EVT, NULL, 0);
        else
            OBX_PutRsp(p->sess, OBX_RSP_CONTINUE, NULL);
        return;
    }
    // The new packet takes the place of the old and is held while its body is being written.
    GOEP_FreeBuf((void**)&p->p_pkt);
    p->p_pkt = m->p_pkt;
    m->p_pkt = NULL;
    p->op_sts |= BIP_OS_CI;
    bip_cb.fs.p_write(p->fd, d, l, sr_ans_evt(p, BIP_CI_WRITE), p->app_id);
}

void bip_sa_put_rsp(tBIP_ROLE* p, tBIP_MSG* m) {
    // Here layer_specific names the call: BIP_OP_STORE_NAME brings the file name for the body, and
    // any other value is the final answer to that operation.
    UINT8 code = (UINT8)m->hdr.layer_specific;
    BIP_TRACE_DEBUG("bip_sa_put_rsp op:%x, api:%x, op_sts:%x", p->op, code, p->op_sts);
    if (code == BIP_OP_STORE_NAME) {
        if (p->op == 0 || p->op == BIP_OP_ABORT_PENDING) return;
        const char* name = (const char*)m->p_param;
        // A file is opened once for an operation: not if one is open, and not while a file answer
        // is awaited.
        if ((p->op_sts & BIP_OS_FILE) && name && p->fd == -1 && !(p->op_sts & BIP_OS_CI)) {
            GOEP_FreeBuf((void**)&p->p_name);
            // The copy is kept for the abort event. The open uses the name in the message, so it
            // goes ahead even when no buffer was free for the copy.
            p->p_name = sr_copy_name(name);
            p->op_sts |= BIP_OS_CI;
            bip_cb.fs.p_open(name, BIP_OPEN_WRITE_TRUNC, 0, sr_ans_evt(p, BIP_CI_OPEN), p->app_id);
            return;
        }
        // Without a file the body is discarded, but the exchange runs on to its end: Continue for
        // more, or the stored event once the final packet is in.
        GOEP_FreeBuf((void**)&p->p_pkt);
        if (!(p->op_sts & BIP_OS_FINAL)) {
            OBX_PutRsp(p->sess, OBX_RSP_CONTINUE, NULL);
        } else {
            bip_close_file(p);
            GOEP_FreeBuf((void**)&p->p_name);
            sr_evt(p, BIP_PUT_STORED_EVT, NULL, 0);
        }
        return;
    }
    if (code != p->op || m->p_param == NULL) {
        sr_evt(p, BIP_ERROR_EVT, (void*)"Bad Put Op", 1);
        return;
    }
    GOEP_FreeBuf((void**)&p->p_pkt);
    BT_HDR* rsp = NULL;
    UINT8 rc;
    // These two answers carry an image handle besides the code; for the others the parameter is a
    // single code byte.
    if (code == BIP_OP_PUT_IMAGE || code == BIP_OP_REMOTE_DISPLAY) {
        tBIP_HANDLE_RSP* r = (tBIP_HANDLE_RSP*)m->p_param;
        r->handle[7] = 0;
        rc = r->rsp_code;
        rsp = OBX_HdrInit(p->sess, OBX_CMD_POOL_SIZE);
        if (rsp && !bip_add_handle_hdr(rsp, r->handle)) BIP_TRACE_WARNING("bip: no handle to send");
    } else {
        rc = *(UINT8*)m->p_param;
    }
    // The response is held in a local variable, so ending the operation does not touch it.
    sr_clear_op(p);
    OBX_PutRsp(p->sess, rc, rsp);
}

/* ---- the other OBEX events ---- */

static void sr_abort_req(tBIP_ROLE* p) {
    BIP_TRACE_DEBUG("bip_sa_proc_abort b_op:x%x, op_sts:x%x", p->op, p->op_sts);
    if (p->op && p->op != BIP_OP_ABORT_PENDING && (p->op_sts & BIP_OS_CI)) {
        /* answered once the awaited call-in is in */
        p->op = BIP_OP_ABORT_PENDING;
        return;
    }
    // A second abort while the first still waits needs nothing; one response will answer.
    if (p->op == BIP_OP_ABORT_PENDING) return;
    // Reached also when no operation runs: the peer still gets OK and the application its event.
    sr_clear_op(p);
    OBX_AbortRsp(p->sess, OBX_RSP_OK, NULL);
    sr_evt(p, BIP_ABORT_EVT, NULL, 0);
}

void bip_sa_obx_evt(tBIP_ROLE* p, tBIP_MSG* m) {
    // The handle is taken from each event, so that the responses go out on the session that asked.
    p->sess = m->obx_handle;
    switch (m->obx_evt) {
        case OBX_GET_REQ_EVT:
            sr_get_req(p, m);
            break;
        case OBX_PUT_REQ_EVT:
            sr_put_req(p, m);
            break;
        case OBX_ABORT_REQ_EVT:
            sr_abort_req(p);
            break;
        case OBX_DISCONNECT_REQ_EVT:
            OBX_DisconnectRsp(p->sess, OBX_RSP_OK, NULL);
            // A waiting abort gets no response of its own here, as the peer has already been
            // answered for the disconnect.
            sr_cleanup(p, FALSE);
            break;
        case OBX_SETPATH_REQ_EVT:
            /* imaging has no folders */
            OBX_SetPathRsp(p->sess, OBX_RSP_OK, NULL);
            sr_cleanup(p, FALSE);
            break;
        case OBX_TIMEOUT_EVT:
            sr_evt(p, BIP_TIMEOUT_EVT, NULL, 0);
            break;
        default:
            break;
    }
}

/* ---- close and stop ---- */

void bip_sa_close_cmpl(tBIP_ROLE* p, tBIP_MSG* m) {
    (void)m;
    if (p->role_handle == BIP_RESPONDER_HANDLE) {
        // A secondary connection still awaited is given up together with the primary one.
        if (bip_cb.sec_conn_state == 1) BIP_DisconRefService();
        // The next connect must choose its service anew; a secondary server keeps the one from its
        // start.
        p->service = 0;
        p->fns = 0;
    }
    sr_cleanup(p, FALSE);
    // Set before the event and before a delayed stop, which both have to find the role listening.
    p->state = SS_LISTEN;
    sr_evt(p, BIP_CLOSE_EVT, NULL, 0);
    if (p->op_sts & BIP_OS_STOP) {
        // Cleared first, then the stop is run again, now that the connection is gone.
        p->op_sts &= (UINT8)~BIP_OS_STOP;
        bip_run(sr_ind(p), BIP_API_STOP, NULL);
    }
}

void bip_sa_ci_cmpl(tBIP_ROLE* p, tBIP_MSG* m) {
    tBIP_FS_MSG* f = (tBIP_FS_MSG*)m;
    /* the file the answer opened is closed with the connection */
    if (f->fd != -1) p->fd = f->fd;
    bip_sa_close_cmpl(p, m);
}

void bip_sa_close(tBIP_ROLE* p, tBIP_MSG* m) {
    // Without a connection there is nothing to close and no event to give.
    if (p->state == SS_LISTEN) return;
    if (p->op_sts & BIP_OS_CI) return; /* the awaited answer completes it */
    bip_sa_close_cmpl(p, m);
}

void bip_sa_stop(tBIP_ROLE* p, tBIP_MSG* m) {
    // A call without parameter asks for the server to stop as well, which bip_sa_close_cmpl does
    // after the close. With a parameter only the connection ends.
    if (m->p_param == NULL) p->op_sts |= BIP_OS_STOP;
    OBX_DisconnectRsp(p->sess, OBX_RSP_OK, NULL);
}

void bip_sa_disable(tBIP_ROLE* p, tBIP_MSG* m) {
    (void)m;
    // Must come before the record is wiped, which would lose the open file and the held buffers.
    sr_cleanup(p, FALSE);
    if (p->sdp_handle) SDP_DeleteRecord(p->sdp_handle);
    if (p->obx_handle) OBX_StopServer(p->obx_handle);
    UINT16 base = p->evt_base;
    memset(p, 0, sizeof *p);
    // Set up outside this function and needed for the next start: sr_ind and sr_ans_evt derive the
    // role and its events from it.
    p->evt_base = base;
    // -1 means no file; the 0 left by the wipe would pass for an open one.
    p->fd = -1;
}
