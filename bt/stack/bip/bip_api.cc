/* The imaging API: each call checks its arguments, copies them behind a message and posts it
 * to the stack task, which routes it to the role's start action or state machine. */
#include <string.h>

#include "bip_int.h"
#include "btu.h"
#include "goep_api.h"

// Turns imaging API calls into messages for the stack task and dispatches them there. A call
// checks its arguments, builds a tBIP_MSG with its parameters in the same buffer and returns once
// it is posted; bip_route_btu_event later runs bip_proc_btu_event and frees the message. The event
// number carries the role index and the command, which select one of the four entries in
// bip_cb.role and either a start action or a state machine. BIP_Init must run first, then
// BIP_SetFsCbacks, since BIP_Init clears the callbacks.
static const char* const bip_sm_event_name[] = {
    "CI_OPEN",   "CI_READ",  "CI_WRITE", "OBX_CONN", "OBX_PSWD", "OBX_CLOSE", "OBX_EVT",   "CLOSE_CMPL",
    "API_START", "API_STOP", "API_AUTH", "API_GET",  "API_PUT",  "API_ABORT", "SND_ABORT", "SDP_RESULT"};

const char* bip_evt_name(UINT8 cmd) {
    // Commands count from 1, so command 9 reads entry 8, "API_START". Other values give an empty
    // string rather than NULL, so the result can be printed unchecked.
    return cmd >= 1 && cmd <= 16 ? bip_sm_event_name[cmd - 1] : "";
}

/* the roles' messages to themselves, through the stack task's mailbox */
static void bip_route_btu_event(BT_HDR* p_msg) {
    // The parameters lie in the message's own buffer and go with it, so a handler must copy
    // whatever it needs after it returns, and must not free the message itself.
    bip_proc_btu_event(p_msg);
    GKI_freebuf(p_msg);
}

void BIP_Init(void) {
    memset(&bip_cb, 0, sizeof bip_cb);
    bip_cb.trace_level = BT_TRACE_LEVEL_WARNING;
    for (UINT8 i = 0; i < 4; i++) {
        bip_cb.role[i].evt_base = (UINT16)(i << 6);
        // -1 means no open file. The zero left by memset would pass for a descriptor, and
        // bip_close_file would close it.
        bip_cb.role[i].fd = -1;
    }
    btu_register_event_range(BTU_MSG_BIP, bip_route_btu_event);
}

void BIP_SetFsCbacks(tBIP_FS_OPEN* p_open, tBIP_FS_CLOSE* p_close, tBIP_FS_READ* p_read,
                     tBIP_FS_WRITE* p_write, tBIP_FS_SEEK* p_seek) {
    bip_cb.fs.p_open = p_open;
    bip_cb.fs.p_close = p_close;
    bip_cb.fs.p_read = p_read;
    bip_cb.fs.p_write = p_write;
    bip_cb.fs.p_seek = p_seek;
}

// Maps a public role handle to its index in bip_cb.role. 0xFF is no valid index, so callers either
// check the handle beforehand or test the result against 4.
UINT8 bip_ind_of(UINT8 role_handle) {
    switch (role_handle) {
        case BIP_INITIATOR_HANDLE:
            return BIP_IND_INITIATOR;
        case BIP_SEC_SERVER_HANDLE:
            return BIP_IND_SEC_SERVER;
        case BIP_SEC_CLIENT_HANDLE:
            return BIP_IND_SEC_CLIENT;
        case BIP_RESPONDER_HANDLE:
            return BIP_IND_RESPONDER;
    }
    return 0xFF;
}

tBIP_ROLE* bip_role_of(UINT8 role_handle) {
    UINT8 ind = bip_ind_of(role_handle);
    return ind < 4 ? &bip_cb.role[ind] : NULL;
}

UINT8 BIP_CheckService(UINT8 role_handle) {
    tBIP_ROLE* p = bip_role_of(role_handle);
    return p && p->state ? p->service : 0;
}

/* a message with room for n parameter bytes behind it; its parameter pointer set when n */
static tBIP_MSG* bip_msg(UINT8 ind, UINT8 cmd, UINT16 n) {
    // Only the fixed part is zeroed below; the parameter bytes hold whatever the buffer had, so it
    // is up to the caller to fill them.
    tBIP_MSG* m = (tBIP_MSG*)GKI_getbuf((UINT16)(sizeof(tBIP_MSG) + n + 8));
    if (m == NULL) return NULL;
    memset(m, 0, sizeof *m);
    m->hdr.event = BIP_MSG_EVT(ind, cmd);
    m->hdr.len = sizeof(tBIP_MSG);
    // NULL rather than a pointer past the end, so a handler can tell a message without parameters.
    m->p_param = n ? (void*)(m + 1) : NULL;
    return m;
}

void bip_post(UINT8 ind, UINT8 cmd, UINT8 param) {
    tBIP_MSG* m = bip_msg(ind, cmd, 1);
    if (m == NULL) return;
    *(UINT8*)m->p_param = param;
    GKI_send_msg(BTU_TASK, TASK_MBOX_0, m);
}

// Runs a command at once on the calling task instead of posting it. The message lives on the stack
// and p_param stays the caller's, so nothing may keep either past the call or free the message.
void bip_run(UINT8 ind, UINT8 cmd, void* p_param) {
    tBIP_MSG m;
    memset(&m, 0, sizeof m);
    m.hdr.event = BIP_MSG_EVT(ind, cmd);
    m.p_param = p_param;
    bip_proc_btu_event(&m.hdr);
}

// The message belongs to the mailbox from here on. BIP_OK says that it was posted, not that the
// operation succeeded or was even accepted by the role.
static UINT8 bip_send(tBIP_MSG* m) {
    GKI_send_msg(BTU_TASK, TASK_MBOX_0, m);
    return BIP_OK;
}

// Copies n bytes flat: pointers inside them still lead to the caller's memory. op travels in
// layer_specific, and with n of 0 p is not read and may be NULL.
static UINT8 bip_post_copy(UINT8 ind, UINT8 cmd, const void* p, UINT16 n, UINT8 op) {
    tBIP_MSG* m = bip_msg(ind, cmd, n);
    if (m == NULL) return BIP_NO_RESOURCES;
    if (n) memcpy(m->p_param, p, n);
    m->hdr.layer_specific = op;
    return bip_send(m);
}

UINT8 BIP_StartInitiator(const tBIP_INITIATOR_START* p_start) {
    if (p_start == NULL) return BIP_BAD_PARAM;
    return bip_post_copy(BIP_IND_INITIATOR, BIP_API_START, p_start, sizeof *p_start, 0);
}

UINT8 BIP_StartRefService(const tBIP_SECONDARY_START* p_start) {
    if (p_start == NULL) return BIP_BAD_PARAM;
    return bip_post_copy(BIP_IND_SEC_SERVER, BIP_API_START, p_start, sizeof *p_start, 0);
}

UINT8 BIP_StartResponder(const tBIP_RESPONDER_START* p_start) {
    if (p_start == NULL) return BIP_BAD_PARAM;
    return bip_post_copy(BIP_IND_RESPONDER, BIP_API_START, p_start, sizeof *p_start, 0);
}

UINT8 BIP_ConRefService(const tBIP_SECONDARY_CLIENT_START* p_start) {
    if (p_start == NULL) return BIP_BAD_PARAM;
    // Layout: the peer address, 2 bytes of gap, then the start record, which with a 6-byte address
    // begins at offset 8. The start action has to read it the same way.
    tBIP_MSG* m = bip_msg(BIP_IND_SEC_CLIENT, BIP_API_START, (UINT16)(BD_ADDR_LEN + 2 + sizeof *p_start));
    if (m == NULL) return BIP_NO_RESOURCES;
    UINT8* q = (UINT8*)m->p_param;
    /* the peer is the device on the responder's connection */
    if (bip_cb.role[BIP_IND_RESPONDER].obx_handle == 0 ||
        OBX_GetPeerAddr(bip_cb.role[BIP_IND_RESPONDER].obx_handle, q) == 0) {
        GKI_freebuf(m);
        return BIP_NO_RESOURCES;
    }
    memcpy(q + BD_ADDR_LEN + 2, p_start, sizeof *p_start);
    return bip_send(m);
}

// The two requests differ in the parameter: a close carries one byte set to 1, a full stop has
// p_param NULL.
static UINT8 bip_stop(UINT8 ind, BOOLEAN close_only) {
    tBIP_MSG* m = bip_msg(ind, BIP_API_STOP, close_only ? 1 : 0);
    if (m == NULL) return BIP_NO_RESOURCES;
    if (close_only) *(UINT8*)m->p_param = 1;
    return bip_send(m);
}

UINT8 BIP_StopInitiator(void) {
    return bip_stop(BIP_IND_INITIATOR, FALSE);
}
UINT8 BIP_DisconRefService(void) {
    return bip_stop(BIP_IND_SEC_CLIENT, FALSE);
}
UINT8 BIP_StopRefService(void) {
    return bip_stop(BIP_IND_SEC_SERVER, FALSE);
}
UINT8 BIP_StopResponder(void) {
    return bip_stop(BIP_IND_RESPONDER, FALSE);
}

UINT8 BIP_Close(UINT8 role_handle) {
    if (role_handle != BIP_SEC_SERVER_HANDLE && role_handle != BIP_RESPONDER_HANDLE) return BIP_BAD_PARAM;
    return bip_stop(bip_ind_of(role_handle), TRUE);
}

UINT8 BIP_Auth(UINT8 role_handle, const tBIP_AUTH_RSP* p_auth) {
    UINT8 ind = bip_ind_of(role_handle);
    if (ind >= 4) return BIP_NO_RESOURCES;
    tBIP_AUTH_RSP a;
    memset(&a, 0, sizeof a);
    // A NULL p_auth thus becomes an answer with no password and no user id.
    if (p_auth) a = *p_auth;
    // A length without its pointer counts as empty, so the size computed below and the copies
    // agree.
    if (a.p_password == NULL) a.password_len = 0;
    if (a.p_userid == NULL) a.userid_len = 0;
    tBIP_MSG* m = bip_msg(ind, BIP_API_AUTH, (UINT16)(sizeof a + a.password_len + a.userid_len));
    if (m == NULL) return BIP_NO_RESOURCES;
    tBIP_AUTH_RSP* c = (tBIP_AUTH_RSP*)m->p_param;
    UINT8* q = (UINT8*)(c + 1);
    *c = a;
    // The assignment above copied the caller's pointers; they are replaced by ones into the
    // message, so the caller's buffers are free for reuse on return. A 4-byte password and a
    // 3-byte user id take 7 bytes behind the record, the user id 4 bytes after the password.
    // Neither gets a NUL added.
    if (a.password_len) {
        memcpy(q, a.p_password, a.password_len);
        c->p_password = q;
        q += a.password_len;
    } else {
        c->p_password = NULL;
    }
    if (a.userid_len) {
        memcpy(q, a.p_userid, a.userid_len);
        c->p_userid = q;
    } else {
        c->p_userid = NULL;
    }
    return bip_send(m);
}

/* the allowed check of an API call, made on the caller's task over the role's service and
 * functions */
static BOOLEAN bip_api_allowed(UINT8 role_handle, UINT8 op) {
    tBIP_ROLE* p = bip_role_of(role_handle);
    if (p == NULL) return FALSE;
    return bip_op_allowed(role_handle, p->service, p->fns, op);
}

static UINT16 bip_get_req_size(UINT8 op) {
    switch (op) {
        case BIP_OP_GET_LIST:
            return sizeof(tBIP_GET_LIST_REQ);
        case BIP_OP_GET_PROPS:
            return sizeof(tBIP_HANDLE_REC);
        case BIP_OP_GET_IMAGE:
            return sizeof(tBIP_GET_IMAGE_REQ);
        case BIP_OP_GET_THM:
            return sizeof(tBIP_GET_THM_REQ);
        case BIP_OP_GET_ATT:
            return sizeof(tBIP_GET_ATT_REQ);
        case BIP_OP_GET_PARTIAL:
            return sizeof(tBIP_GET_PARTIAL_REQ);
        case BIP_OP_GET_MONITOR:
            return sizeof(tBIP_GET_MONITOR_REQ);
    }
    return 0;
}

UINT8 BIP_GetRequest(UINT8 role_handle, UINT8 op, const void* p_param) {
    if (role_handle != BIP_INITIATOR_HANDLE && role_handle != BIP_SEC_CLIENT_HANDLE) return BIP_BAD_PARAM;
    if (op < BIP_OP_GET_CAPS || op > BIP_OP_GET_STATUS || !bip_api_allowed(role_handle, op))
        return BIP_BAD_PARAM;
    UINT16 n = bip_get_req_size(op);
    /* GetImageProperties and GetLinkedThumbnail may go without a handle */
    if (n && p_param == NULL && op != BIP_OP_GET_PROPS) return BIP_BAD_PARAM;
    UINT16 extra = 0;
    const tBIP_GET_IMAGE_REQ* gi = (const tBIP_GET_IMAGE_REQ*)p_param;
    // gi is only read for BIP_OP_GET_IMAGE, whose NULL p_param was refused above because its size
    // is not 0.
    if (op == BIP_OP_GET_IMAGE && gi->p_desc) extra = sizeof(tBIP_IMAGE_DESC);
    tBIP_MSG* m = bip_msg(bip_ind_of(role_handle), BIP_API_GET, p_param ? (UINT16)(n + extra) : 0);
    if (m == NULL) return BIP_NO_RESOURCES;
    m->hdr.layer_specific = op;
    if (p_param && n) {
        memcpy(m->p_param, p_param, n);
        if (extra) {
            tBIP_GET_IMAGE_REQ* c = (tBIP_GET_IMAGE_REQ*)m->p_param;
            // The descriptor goes right behind the request and the copy's pointer is turned to it,
            // so the message does not depend on the caller's descriptor.
            memcpy((UINT8*)m->p_param + n, gi->p_desc, extra);
            c->p_desc = (tBIP_IMAGE_DESC*)((UINT8*)m->p_param + n);
        }
    }
    return bip_send(m);
}

static UINT16 bip_put_req_size(UINT8 op) {
    switch (op) {
        case BIP_OP_PUT_IMAGE:
            return sizeof(tBIP_PUT_IMAGE_REQ);
        case BIP_OP_PUT_THM:
            return sizeof(tBIP_PUT_THM_REQ);
        case BIP_OP_PUT_ATT:
            return sizeof(tBIP_PUT_ATT_REQ);
        case BIP_OP_REMOTE_DISPLAY:
            return sizeof(tBIP_DISPLAY_REQ);
        case BIP_OP_DELETE:
            return sizeof(tBIP_HANDLE_REC);
        case BIP_OP_START_PRINT:
            return sizeof(tBIP_START_PRINT_REQ);
        case BIP_OP_START_ARCHIVE:
            return 16;
    }
    return 0;
}

UINT8 BIP_PutRequest(UINT8 role_handle, UINT8 op, const void* p_param) {
    if (role_handle != BIP_INITIATOR_HANDLE && role_handle != BIP_SEC_CLIENT_HANDLE) return BIP_BAD_PARAM;
    if (op < BIP_OP_PUT_IMAGE || op > BIP_OP_START_ARCHIVE || !bip_api_allowed(role_handle, op))
        return BIP_BAD_PARAM;
    if (p_param == NULL) return BIP_BAD_PARAM;
    UINT16 n = bip_put_req_size(op), extra = 0;
    const tBIP_DISPLAY_REQ* d = (const tBIP_DISPLAY_REQ*)p_param;
    if (op == BIP_OP_REMOTE_DISPLAY) {
        if (d->command < 1 || d->command > 4) return BIP_BAD_PARAM;
        // The handle is copied as 8 bytes whatever its text length, so the caller's buffer must
        // hold that many.
        if (d->p_handle) extra = 8;
    }
    tBIP_MSG* m = bip_msg(bip_ind_of(role_handle), BIP_API_PUT, (UINT16)(n + extra));
    if (m == NULL) return BIP_NO_RESOURCES;
    m->hdr.layer_specific = op;
    memcpy(m->p_param, p_param, n);
    if (extra) {
        char* h = (char*)m->p_param + n;
        memcpy(h, d->p_handle, 8);
        h[7] = h[7] ? h[7] : 0;
        ((tBIP_DISPLAY_REQ*)m->p_param)->p_handle = h;
    }
    return bip_send(m);
}

UINT8 BIP_AbortRequest(UINT8 role_handle) {
    if (role_handle != BIP_INITIATOR_HANDLE && role_handle != BIP_SEC_CLIENT_HANDLE) return BIP_NOT_CLIENT;
    return bip_post_copy(bip_ind_of(role_handle), BIP_API_ABORT, NULL, 0, 0);
}

UINT8 BIP_GetResponse(UINT8 role_handle, UINT8 op, const void* p_param) {
    if (role_handle != BIP_SEC_SERVER_HANDLE && role_handle != BIP_RESPONDER_HANDLE) return BIP_BAD_PARAM;
    if (op < BIP_OP_GET_CAPS || op > BIP_OP_GET_STATUS || !bip_api_allowed(role_handle, op) ||
        p_param == NULL)
        return BIP_BAD_PARAM;
    UINT16 n = 0, extra = 0;
    // This switch sizes the message and the one below fills it, so a list added to one needs its
    // counterpart in the other; otherwise the copy runs past the space asked for or a pointer
    // stays the caller's.
    switch (op) {
        case BIP_OP_GET_CAPS: {
            const tBIP_CAPABILITIES* c = (const tBIP_CAPABILITIES*)p_param;
            n = sizeof *c;
            extra =
                (UINT16)(c->num_img_fmt * sizeof(tBIP_IMAGE_DESC) + c->num_att_fmt * sizeof(tBIP_ATT_FORMAT));
            break;
        }
        case BIP_OP_GET_LIST: {
            const tBIP_LIST_RSP* l = (const tBIP_LIST_RSP*)p_param;
            n = sizeof *l;
            if (l->p_entries) extra = (UINT16)(l->nb_handles * sizeof(tBIP_LIST_ENTRY));
            break;
        }
        case BIP_OP_GET_PROPS: {
            const tBIP_PROPS_RSP* r = (const tBIP_PROPS_RSP*)p_param;
            n = sizeof *r;
            extra = (UINT16)(r->props.num_variant * sizeof(tBIP_IMAGE_DESC) +
                             r->props.num_attach * sizeof(tBIP_ATTACHMENT));
            break;
        }
        case BIP_OP_GET_MONITOR:
            n = sizeof(tBIP_MONITOR_RSP);
            if (((const tBIP_MONITOR_RSP*)p_param)->p_handle) extra = 8;
            break;
        case BIP_OP_GET_STATUS:
            n = 1;
            break;
        default:
            n = sizeof(tBIP_FILE_RSP);
            break;
    }
    tBIP_MSG* m = bip_msg(bip_ind_of(role_handle), BIP_API_GET, (UINT16)(n + extra));
    if (m == NULL) return BIP_NO_RESOURCES;
    m->hdr.layer_specific = op;
    UINT8* base = (UINT8*)m->p_param;
    memcpy(base, p_param, n);
    UINT8* q = base + n;
    /* each list behind the record, the copy's pointer set to it */
    auto copy_list = [&q](void** pp, const void* src, size_t bytes) {
        // An empty list gets a NULL pointer, since the record copy still holds the caller's. q
        // moves on by each list copied: with 2 image formats and 1 attachment format, the
        // attachment format starts 2 * sizeof(tBIP_IMAGE_DESC) after the record.
        if (src == NULL || bytes == 0) {
            *pp = NULL;
            return;
        }
        memcpy(q, src, bytes);
        *pp = q;
        q += bytes;
    };
    switch (op) {
        case BIP_OP_GET_CAPS: {
            const tBIP_CAPABILITIES* c = (const tBIP_CAPABILITIES*)p_param;
            tBIP_CAPABILITIES* cc = (tBIP_CAPABILITIES*)base;
            copy_list((void**)&cc->p_img_fmt, c->p_img_fmt, c->num_img_fmt * sizeof(tBIP_IMAGE_DESC));
            copy_list((void**)&cc->p_att_fmt, c->p_att_fmt, c->num_att_fmt * sizeof(tBIP_ATT_FORMAT));
            break;
        }
        case BIP_OP_GET_LIST: {
            const tBIP_LIST_RSP* l = (const tBIP_LIST_RSP*)p_param;
            copy_list((void**)&((tBIP_LIST_RSP*)base)->p_entries, l->p_entries, extra);
            break;
        }
        case BIP_OP_GET_PROPS: {
            const tBIP_PROPS_RSP* r = (const tBIP_PROPS_RSP*)p_param;
            tBIP_PROPS_RSP* rc = (tBIP_PROPS_RSP*)base;
            copy_list((void**)&rc->props.p_variant, r->props.p_variant,
                      r->props.num_variant * sizeof(tBIP_IMAGE_DESC));
            copy_list((void**)&rc->props.p_attach, r->props.p_attach,
                      r->props.num_attach * sizeof(tBIP_ATTACHMENT));
            break;
        }
        case BIP_OP_GET_MONITOR:
            copy_list((void**)&((tBIP_MONITOR_RSP*)base)->p_handle,
                      ((const tBIP_MONITOR_RSP*)p_param)->p_handle, extra);
            break;
    }
    return bip_send(m);
}

UINT8 BIP_PutResponse(UINT8 role_handle, UINT8 code, const void* p_param) {
    if (role_handle != BIP_SEC_SERVER_HANDLE && role_handle != BIP_RESPONDER_HANDLE) return BIP_BAD_PARAM;
    UINT8 ind = bip_ind_of(role_handle);
    // A name answer skips the allowed check, and a NULL name posts a message without parameters.
    // Its NUL is copied too, so "a.jpg" takes 6 bytes.
    if (code == BIP_OP_STORE_NAME) {
        const char* name = (const char*)p_param;
        return bip_post_copy(ind, BIP_API_PUT, name, name ? (UINT16)(strlen(name) + 1) : 0, code);
    }
    if (code < BIP_OP_PUT_IMAGE || code > BIP_OP_START_ARCHIVE || !bip_api_allowed(role_handle, code) ||
        p_param == NULL)
        return BIP_BAD_PARAM;
    UINT16 n = (code == BIP_OP_PUT_IMAGE || code == BIP_OP_REMOTE_DISPLAY) ? sizeof(tBIP_HANDLE_RSP) : 1;
    return bip_post_copy(ind, BIP_API_PUT, p_param, n, code);
}

void bip_proc_btu_event(BT_HDR* p_msg) {
    if (p_msg == NULL) return;
    // The mask keeps ind within 0..3, so role[ind] exists for any event. Event 0x49 gives index 1
    // and command 9, API_START.
    UINT8 ind = (UINT8)((p_msg->event >> 6) & 3), cmd = (UINT8)(p_msg->event & 0x1F);
    BIP_TRACE_EVENT("bip_proc_btu_event event: 0x%x, ind: %d, cmd: %d", p_msg->event, ind, cmd);
    tBIP_ROLE* p = &bip_cb.role[ind];
    tBIP_MSG* m = (tBIP_MSG*)p_msg;
    /* a start for a started client role is its own next step (the SDP search) */
    if (cmd == BIP_API_START && (p->state == 0 || ind == BIP_IND_SEC_SERVER || ind == BIP_IND_RESPONDER)) {
        switch (ind) {
            case BIP_IND_INITIATOR:
                bip_cl_start_initiator(m);
                break;
            case BIP_IND_SEC_SERVER:
                bip_sr_start_secondary(m);
                break;
            case BIP_IND_SEC_CLIENT:
                bip_cl_start_secondary(m);
                break;
            default:
                bip_sr_start_responder(m);
                break;
        }
        return;
    }
    if (ind == BIP_IND_INITIATOR || ind == BIP_IND_SEC_CLIENT)
        bip_cl_sm_execute(p, ind, m);
    else
        bip_sr_sm_execute(p, ind, m);
}

/* ---- helpers of both sides ---- */

void bip_close_file(tBIP_ROLE* p) {
    if (p->fd != -1) {
        if (bip_cb.fs.p_close) bip_cb.fs.p_close(p->fd, p->app_id);
        // Forgotten even when no close callback is set, so a second call does nothing.
        p->fd = -1;
    }
}

void bip_free_op(tBIP_ROLE* p) {
    if (p->p_xp) bip_xp_free(p->p_xp);
    p->p_xp = NULL;
    delete p->p_res;
    p->p_res = NULL;
    if (p->p_bld) bip_bld_free(p->p_bld);
    p->p_bld = NULL;
    GOEP_FreeBuf((void**)&p->p_partial);
    GOEP_FreeBuf((void**)&p->p_name);
    GOEP_FreeBuf((void**)&p->p_pkt);
}

// 0 means the role has no event for the operation. The numbers depend on the role: 10 is operation
// 1 for a client but operation 3 for a server, so an event is only meaningful together with its
// role.
UINT8 bip_get_evt(UINT8 op, UINT8 ind) {
    /* initiator, secondary server, secondary client, responder by role index */
    static const UINT8 evts[9][4] = {{10, 8, 10, 8},   {11, 9, 11, 9},   {12, 10, 12, 10},
                                     {13, 11, 13, 11}, {14, 12, 14, 12}, {15, 13, 15, 13},
                                     {0, 14, 16, 0},   {16, 0, 0, 16},   {17, 0, 0, 17}};
    if (op < 1 || op > 9 || ind > 3) return 0;
    return evts[op - 1][ind];
}

UINT8 bip_put_evt(UINT8 op) {
    // Indexed by op - 0x80 and not in rising order: 0x83 gives 21, 0x84 gives 15, 0x85 gives 22.
    static const UINT8 evts[7] = {18, 19, 20, 21, 15, 22, 23};
    return op >= 0x80 && op <= 0x86 ? evts[op - 0x80] : 0;
}

// Returns 0 for a missing or unknown Type. Codes come from table position, i + 1 for GET and
// BIP_OP_PUT_IMAGE + i for PUT, so reordering a table changes the operations.
UINT8 bip_op_of_type(BT_HDR* p_pkt, BOOLEAN put) {
    UINT8* t = NULL;
    UINT16 len = 0;
    if (!OBX_ReadTypeHdr(p_pkt, &t, &len) || t == NULL) return 0;
    // The table texts are compared without a NUL, so one at the end of the header is left out.
    if (len && t[len - 1] == 0) len--;
    /* the whole text must match: a shorter Type is no prefix of a longer one */
    const tBIP_OP_INFO* tbl = put ? bip_put_op_array : bip_get_op_array;
    for (UINT8 i = 0; tbl[i].type; i++)
        if (strlen(tbl[i].type) == len && memcmp(tbl[i].type, t, len) == 0)
            return (UINT8)(put ? BIP_OP_PUT_IMAGE + i : i + 1);
    return 0;
}

// The caller owns the result and must delete it. Broken XML still yields a result, with whatever
// the parser had stored; NULL only means that the parser could not be set up.
tBIP_XML_RESULT* bip_parse_whole(const UINT8* p, UINT16 len) {
    tBIP_XML_RESULT* r = new tBIP_XML_RESULT;
    tBIP_XP* x = bip_xp_init(r);
    if (x == NULL) {
        delete r;
        return NULL;
    }
    if (bip_xp_parse(x, p, len, TRUE) == BIP_XP_BROKEN)
        BIP_TRACE_WARNING("bip: broken XML object in a header");
    bip_xp_free(x);
    return r;
}

// Reads n bytes high byte first: {0x01, 0x02, 0x03} gives 0x010203. More than 4 bytes would push
// the first ones out of the 32-bit value.
UINT32 bip_be(const UINT8* p, UINT8 n) {
    UINT32 v = 0;
    for (UINT8 i = 0; i < n; i++) v = (v << 8) | p[i];
    return v;
}

// Takes over p_pkt in every case: it is freed when no message can be had and otherwise travels in
// it. bip_route_btu_event frees only the message, so the handler is responsible for the packet.
// p_data is copied and must not be NULL.
void bip_post_obx(UINT8 ind, UINT8 cmd, tOBX_HANDLE handle, const tOBX_EVENT_DATA* p_data, BT_HDR* p_pkt,
                  UINT8 event, UINT8 rsp_code) {
    tBIP_MSG* m = (tBIP_MSG*)GKI_getbuf(sizeof(tBIP_MSG));
    if (m == NULL) {
        if (p_pkt) GKI_freebuf(p_pkt);
        return;
    }
    memset(m, 0, sizeof *m);
    m->hdr.event = BIP_MSG_EVT(ind, cmd);
    m->hdr.len = sizeof(tBIP_MSG);
    m->obx_handle = handle;
    m->data = *p_data;
    m->p_pkt = p_pkt;
    m->obx_evt = event;
    m->rsp_code = rsp_code;
    BIP_TRACE_DEBUG("sm_event: 0x%x, handle:x%x", m->hdr.event, handle);
    GKI_send_msg(BTU_TASK, TASK_MBOX_0, m);
}
