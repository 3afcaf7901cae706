/* Reliable sessions on the server side: the session requests and their answers, the
 * session id, the profile's answer to a suspend or close, and the table of suspended
 * sessions a later resume finds by session id. */
#include <string.h>

#include "btm_int.h"
#include "btu.h"
#include "obx_int.h"

/* one suspended session of a server */
typedef struct {
    // The timer's param field does double duty. While a timeout runs it points back at this entry
    // for obx_sr_sess_timeout, and 0 marks an entry kept without a timer, which is what
    // OBX_AddSuspendedSession looks for first when the table is full.
    tGKI_TIMER_LIST_ENTRY timer;
    BD_ADDR peer_addr;
    // A copy of the session block taken at suspend. A resume matches the session id inside it and
    // takes the nonce, SRM flags, MTU, connection id and state from it.
    UINT8 sess_info[OBX_SESSION_INFO_SIZE];
    // The object offset the profile gave at suspend. For an SRM session a resume may lower it but
    // not raise it.
    UINT32 offset;
    UINT8 state; /* 0: free */
    // The sequence number to go on with, unless the resume request carries one that takes
    // precedence.
    UINT8 ssn;
} tOBX_SPND_CB;

UINT8 obx_sa_snd_rsp(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt);

// Writes the most significant byte first whatever the host's byte order, so 0x01020304 becomes 01
// 02 03 04. The caller provides four writable bytes.
void obx_put_u32(UINT8* p, UINT32 v) {
    p[0] = (UINT8)(v >> 24);
    p[1] = (UINT8)(v >> 16);
    p[2] = (UINT8)(v >> 8);
    p[3] = (UINT8)v;
}

// The inverse of obx_put_u32. The casts come before the shifts because a byte of 0x80 or more,
// promoted to a signed int, would otherwise be shifted into the sign bit.
UINT32 obx_get_u32(const UINT8* p) {
    return ((UINT32)p[0] << 24) | ((UINT32)p[1] << 16) | ((UINT32)p[2] << 8) | p[3];
}

// Returns a pointer into the caller's array, so it lives only as long as that array. When a tag
// occurs twice the first one wins, and an empty list gives NULL.
const tOBX_TLV_ITEM* obx_find_item(const tOBX_TLV_ITEM* items, UINT8 num, UINT8 tag) {
    for (UINT8 i = 0; i < num; i++)
        if (items[i].tag == tag) return &items[i];
    return NULL;
}

/* The object offset item: 4 bytes, or a longer value whose leading bytes are zero. */
static BOOLEAN obx_read_offset(const tOBX_TLV_ITEM* p_item, UINT32* p_offset) {
    // A missing item is accepted as input here, so callers can pass the result of obx_find_item
    // directly. On FALSE the output is left untouched and keeps the caller's preset value.
    if (p_item == NULL || p_item->len < 4) return FALSE;
    // Checks the bytes in front of the last four, since a nonzero one means the value does not fit
    // 32 bits. With len 8 and bytes 00 00 00 00 00 00 01 00, indexes 0 to 3 are checked and the
    // result is 256.
    for (UINT8 i = 0; i + 4 < p_item->len; i++)
        if (p_item->p_data[i]) return FALSE;
    *p_offset = obx_get_u32(p_item->p_data + p_item->len - 4);
    return TRUE;
}

void obx_local_addr(BD_ADDR addr) {
    memcpy(addr, btm_cb.devcb.local_addr, BD_ADDR_LEN);
}

/* The session id of a request: its device address must be the peer's and its nonce 4..16
 * bytes; MD5 over the client's address and nonce, then this device's address and the
 * server nonce. */
static BOOLEAN obx_sr_session_id(tOBX_SR_SESS_CB* p_scb, const tOBX_TLV_ITEM* items, UINT8 num, UINT8* p_id) {
    const tOBX_TLV_ITEM* p_addr = obx_find_item(items, num, OBX_TAG_SESS_PARAM_ADDR);
    const tOBX_TLV_ITEM* p_nonce = obx_find_item(items, num, OBX_TAG_SESS_PARAM_NONCE);
    if (p_addr == NULL || p_addr->len != BD_ADDR_LEN) {
        OBX_TRACE_ERROR("No Device Addr parameter");
        return FALSE;
    }
    if (memcmp(p_addr->p_data, p_scb->peer_addr, BD_ADDR_LEN) != 0) {
        OBX_TRACE_ERROR("Bad Device Addr parameter");
        return FALSE;
    }
    if (p_nonce == NULL || p_nonce->len < 4 || p_nonce->len > OBX_NONCE_SIZE) {
        OBX_TRACE_ERROR("No Nonce parameter");
        return FALSE;
    }
    BD_ADDR local;
    obx_local_addr(local);
    // The server nonce is read from p_scb->sess_info, so the caller must have put the right one
    // there first: a create writes the running nonce, a resume copies the block of the suspended
    // session. p_id receives 16 bytes.
    obx_session_id(p_id, p_addr->p_data, p_nonce->p_data, p_nonce->len, local,
                   p_scb->sess_info + OBX_SI_NONCE, 4);
    return TRUE;
}

/* The session opcode of a request, OBX_SESS_OP_NONE when missing or malformed. */
static UINT8 obx_sess_op(const tOBX_TLV_ITEM* items, UINT8 num) {
    const tOBX_TLV_ITEM* p = obx_find_item(items, num, OBX_TAG_SESS_PARAM_SESS_OP);
    // Exactly one byte is required, and a value above OBX_SESS_OP_SET_TIME is folded into
    // OBX_SESS_OP_NONE, so callers have a single value to test for every bad opcode.
    if (p == NULL || p->len != 1 || p->p_data[0] > OBX_SESS_OP_SET_TIME) return OBX_SESS_OP_NONE;
    return p->p_data[0];
}

/* A session response with only a code, sent at once through SESS_C. */
static void obx_sess_answer(tOBX_SR_SESS_CB* p_scb, UINT8 rsp_code) {
    BT_HDR* p_rsp = OBX_HdrInit(p_scb->ll_cb.handle, OBX_CMD_POOL_SIZE);
    if (p_rsp == NULL) return;
    UINT8* p = (UINT8*)(p_rsp + 1) + p_rsp->offset;
    p[0] = (UINT8)(rsp_code | OBX_FINAL);
    // Three bytes are the response code and the two-byte packet length. layer_specific holds the
    // room left in the buffer and shrinks by the same amount, so that later appends see the true
    // remainder.
    p_rsp->len = 3;
    p_rsp->layer_specific = (UINT16)(p_rsp->layer_specific - 3);
    obx_adjust_packet_len(p_rsp);
    p_rsp->event = OBX_SESSION_RSP_EVT;
    obx_ssm_event(p_scb, OBX_SESSION_CFM_SEVT, p_rsp);
}

// Only fills p_scb->param and delivers nothing itself: the request actions set api_evt next to it,
// while obx_sa_session_rsp copies the data and calls the profile. The memset wipes an offset
// stored in param earlier, so a caller that still needs it must read it beforehand.
static void obx_sess_evt(tOBX_SR_SESS_CB* p_scb, UINT8 op, UINT32 timeout, UINT32 offset) {
    memset(&p_scb->param, 0, sizeof(p_scb->param));
    p_scb->param.sess.ssn = p_scb->ssn;
    p_scb->param.sess.sess_op = op;
    p_scb->param.sess.sess_st = p_scb->sess_st;
    memcpy(p_scb->param.sess.peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
    p_scb->param.sess.p_sess_info = p_scb->sess_info;
    p_scb->param.sess.timeout = timeout;
    p_scb->param.sess.obj_offset = offset;
    p_scb->param.sess.nssn = p_scb->ssn;
}

// The count goes in as the capacity of the array and comes out as the number of items read. It is
// forced to 0 on failure, so a lookup over the items then finds nothing.
BOOLEAN obx_read_sess_items(BT_HDR* p_pkt, tOBX_TLV_ITEM* items, UINT8* p_num) {
    *p_num = OBX_MAX_SESS_PARAM_TRIP;
    if (!OBX_ReadTriplet(p_pkt, OBX_HI_SESSION_PARAM, items, p_num)) {
        *p_num = 0;
        return FALSE;
    }
    return TRUE;
}

/* ---- the suspended-session table ---- */

static tOBX_SPND_CB* obx_spnd_table(tOBX_SR_CB* p_cb, BOOLEAN make) {
    // The table is allocated on the first suspend that needs it, so a server that never suspends a
    // session holds no buffer. Lookups pass make as FALSE and must cope with NULL, which also
    // results when no buffer is available.
    if (p_cb->p_suspend == NULL && make && p_cb->max_suspend) {
        UINT16 size = (UINT16)(sizeof(tOBX_SPND_CB) * p_cb->max_suspend);
        p_cb->p_suspend = GKI_getbuf(size);
        // Zeroing is what makes the entries usable: state 0 means free and timer.param 0 means no
        // timer.
        if (p_cb->p_suspend) memset(p_cb->p_suspend, 0, size);
    }
    return (tOBX_SPND_CB*)p_cb->p_suspend;
}

void obx_sr_free_suspended(tOBX_SR_CB* p_cb) {
    tOBX_SPND_CB* p_tbl = obx_spnd_table(p_cb, FALSE);
    if (p_tbl == NULL) return;
    // The timers are embedded in the table, so the running ones must be stopped before the buffer
    // is freed. One left in the timer list would point into released memory.
    for (UINT8 i = 0; i < p_cb->max_suspend; i++)
        if (p_tbl[i].state) btu_stop_timer(&p_tbl[i].timer);
    GKI_freebuf(p_tbl);
    // With the pointer cleared, a second call returns early and a later suspend allocates a new
    // table.
    p_cb->p_suspend = NULL;
}

void obx_sr_sess_timeout(tGKI_TIMER_LIST_ENTRY* p_tle) {
    tOBX_SPND_CB* p_spnd = (tOBX_SPND_CB*)p_tle->param;
    if (p_spnd == NULL) return;
    OBX_TRACE_DEBUG("obx_sr_sess_timeout: suspended session expired");
    // Clearing the state is enough to drop the session, because the resume search tests it before
    // comparing ids. The old contents stay in the entry until it is reused.
    p_spnd->state = 0;
    p_spnd->timer.param = 0;
}

tOBX_STATUS OBX_AddSuspendedSession(tOBX_HANDLE shandle, BD_ADDR peer_addr, UINT8* p_sess_info,
                                    UINT32 timeout, UINT8 ssn, UINT32 offset) {
    tOBX_SR_CB* p_cb = obx_sr_get_cb(shandle);
    if (p_cb == NULL || p_sess_info == NULL || p_cb->max_suspend == 0) return OBX_BAD_HANDLE;
    tOBX_SPND_CB* p_tbl = obx_spnd_table(p_cb, TRUE);
    if (p_tbl == NULL) return OBX_SUCCESS; /* nowhere to keep it */
    tOBX_SPND_CB* p_use = NULL;
    // Takes the first entry that is free or already belongs to this peer, whichever comes first in
    // the table. The loop stops at that hit.
    for (UINT8 i = 0; i < p_cb->max_suspend && p_use == NULL; i++)
        if (p_tbl[i].state == 0 || memcmp(p_tbl[i].peer_addr, peer_addr, BD_ADDR_LEN) == 0) p_use = &p_tbl[i];
    if (p_use == NULL) {
        /* full: one kept without a timer goes first, else the one closest to expiry */
        int pick = -1;
        for (UINT8 i = 0; i < p_cb->max_suspend && pick < 0; i++)
            if (p_tbl[i].timer.param == 0) pick = i;
        // Runs only when every entry has a timer, and its body executes once because the inner
        // scan always yields an index. With remaining times 30, 10 and 20, best moves from 0 to 1
        // and stays there, so entry 1 is replaced. On a tie the lower index is kept.
        for (UINT8 i = 0; i < p_cb->max_suspend && pick < 0; i++) {
            int best = -1;
            for (UINT8 k = 0; k < p_cb->max_suspend; k++)
                if (best < 0 || btu_remaining_time(&p_tbl[k].timer) < btu_remaining_time(&p_tbl[best].timer))
                    best = k;
            pick = best;
        }
        OBX_TRACE_DEBUG("reuse entry [%d]", pick);
        p_use = &p_tbl[pick < 0 ? 0 : pick];
    }
    // The previous occupant's timer must be stopped before the entry is refilled, or its expiry
    // would free the new session.
    if (p_use->state) btu_stop_timer(&p_use->timer);
    memcpy(p_use->sess_info, p_sess_info, OBX_SESSION_INFO_SIZE);
    // A saved state of 0 would make the occupied entry look free, so OBX_SS_CONNECTED stands in
    // for it.
    p_use->state = p_sess_info[OBX_SI_STATE] ? p_sess_info[OBX_SI_STATE] : OBX_SS_CONNECTED;
    p_use->ssn = ssn;
    p_use->offset = offset;
    memcpy(p_use->peer_addr, peer_addr, BD_ADDR_LEN);
    p_use->timer.param = 0;
    // 0xFFFFFFFF means the session is kept without a time limit. Its param stays 0, which also
    // makes it the first to be displaced when the table is full.
    if (timeout != 0xFFFFFFFF) {
        // Set before the timer starts, since obx_sr_sess_timeout finds the entry through param
        // alone and ignores an expiry where it is 0.
        p_use->timer.param = (uintptr_t)p_use;
        btu_start_timer(&p_use->timer, BTU_TTYPE_OBX_SVR_SESS_TO, timeout);
    }
    return OBX_SUCCESS;
}

/* ---- the session actions ---- */

/* The answer of an accepted create or resume, sent through SESS_C. */
static void obx_sess_accept(tOBX_SR_SESS_CB* p_scb, UINT32 cl_timeout, BOOLEAN resume, UINT32 offset,
                            BOOLEAN has_offset) {
    BT_HDR* p_rsp = OBX_HdrInit(p_scb->ll_cb.handle, OBX_CMD_POOL_SIZE);
    if (p_rsp == NULL) {
        obx_sess_answer(p_scb, OBX_RSP_INTERNAL_SERVER_ERROR);
        return;
    }
    UINT8* p = (UINT8*)(p_rsp + 1) + p_rsp->offset;
    p[0] = OBX_RSP_OK | OBX_FINAL;
    p_rsp->len = 3;
    p_rsp->layer_specific = (UINT16)(p_rsp->layer_specific - 3);
    BD_ADDR local;
    obx_local_addr(local);
    UINT8 nssn = p_scb->ssn, off[4], tout[4];
    obx_put_u32(off, offset);
    obx_put_u32(tout, obx_cb.sess_tout_val);
    tOBX_TLV_ITEM items[OBX_MAX_SESS_PARAM_TRIP];
    UINT8 n = 0;
    items[n++] = {OBX_TAG_SESS_PARAM_ADDR, BD_ADDR_LEN, local};
    items[n++] = {OBX_TAG_SESS_PARAM_NONCE, 4, p_scb->sess_info + OBX_SI_NONCE};
    items[n++] = {OBX_TAG_SESS_PARAM_SESS_ID, 16, p_scb->sess_info + OBX_SI_ID};
    if (resume) {
        // The next sequence number and the offset matter only to a resumed session. has_offset is
        // the caller's SRM flag, so a session without SRM is told the sequence number but no
        // offset.
        items[n++] = {OBX_TAG_SESS_PARAM_NSEQNUM, 1, &nssn};
        if (has_offset) items[n++] = {OBX_TAG_SESS_PARAM_OBJ_OFF, 4, off};
    }
    // The server's own timeout is included only when the client's is shorter: a client value of 60
    // against 600 here adds an item carrying 600. A client that sent no timeout arrives as
    // 0xFFFFFFFF and never gets the item.
    if (cl_timeout < obx_cb.sess_tout_val) items[n++] = {OBX_TAG_SESS_PARAM_TOUT, 4, tout};
    OBX_AddTriplet(p_rsp, OBX_HI_SESSION_PARAM, items, n);
    obx_adjust_packet_len(p_rsp);
    // Keeps the client's timeout in the session block, where a later suspend reads it back to arm
    // the timer of the table entry.
    obx_put_u32(p_scb->sess_info + OBX_SI_TIMEOUT, cl_timeout);
    p_rsp->event = OBX_SESSION_RSP_EVT;
    // Marks the session active before the event is raised, because the event leads to
    // obx_sa_session_rsp, which reports this value to the profile on a resume.
    p_scb->sess_st = 1;
    if (resume) p_scb->next_state = OBX_SS_MAX; /* the answer returns to the suspended state */
    obx_ssm_event(p_scb, OBX_SESSION_CFM_SEVT, p_rsp);
}

/* What every session request starts with: the state to return to, and the server that
 * must offer sessions (else Not Implemented, and NULL). */
static tOBX_SR_CB* obx_sess_begin(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    tOBX_SR_CB* p_cb = obx_sr_get_cb(p_scb->handle_sr);
    // Cleared first so that no profile event is pending unless the action sets one itself.
    p_scb->api_evt = 0;
    p_scb->next_state = p_scb->prev_state;
    // A nonce of 0 means the server was set up without reliable sessions. On a NULL return the
    // packet is already freed and the answer sent, so callers must return without touching either.
    if (p_cb == NULL || p_cb->nonce == 0) {
        OBX_TRACE_ERROR("reliable session is not supported by this server");
        GKI_freebuf(p_pkt);
        obx_sess_answer(p_scb, OBX_RSP_NOT_IMPLEMENTED);
        return NULL;
    }
    return p_cb;
}

/* A session request without an OBEX connection: create or resume. */
UINT8 obx_sa_sess_conn_ind(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    tOBX_SR_CB* p_cb = obx_sess_begin(p_scb, p_pkt);
    if (p_cb == NULL) return 0;
    tOBX_TLV_ITEM items[OBX_MAX_SESS_PARAM_TRIP];
    UINT8 num = 0;
    if (!obx_read_sess_items(p_pkt, items, &num)) {
        GKI_freebuf(p_pkt);
        obx_sess_answer(p_scb, OBX_RSP_BAD_REQUEST);
        return 0;
    }
    UINT8 op = obx_sess_op(items, num);
    const tOBX_TLV_ITEM* p_tout = obx_find_item(items, num, OBX_TAG_SESS_PARAM_TOUT);
    // A missing or wrongly sized timeout item counts as no limit, the same 0xFFFFFFFF that
    // OBX_AddSuspendedSession tests for.
    UINT32 cl_timeout = (p_tout && p_tout->len == 4) ? obx_get_u32(p_tout->p_data) : 0xFFFFFFFF;
    UINT8 rsp = OBX_RSP_FORBIDDEN;
    if (op == OBX_SESS_OP_NONE) {
        /* the profile still sees what came */
        obx_sess_evt(p_scb, op, cl_timeout, 0);
        obx_sess_answer(p_scb, OBX_RSP_FORBIDDEN);
        p_scb->api_evt = OBX_SESSION_REQ_EVT;
        return 0;
    }
    // A create is refused with Forbidden while a session is already active.
    if (op == OBX_SESS_OP_CREATE && p_scb->sess_st != 1) {
        // The id is built in place in sess_info, so the old contents are kept aside and put back
        // if the address or nonce item turns out to be unusable.
        UINT8 saved[OBX_SESSION_INFO_SIZE];
        memcpy(saved, p_scb->sess_info, sizeof(saved));
        memset(p_scb->sess_info, 0, OBX_SESSION_INFO_SIZE);
        // Must precede obx_sr_session_id, which takes the server nonce from this spot. The running
        // nonce advances only after the id was built, so a rejected request uses none up. It skips
        // 0 because obx_sess_begin reads 0 as no session support.
        obx_put_u32(p_scb->sess_info + OBX_SI_NONCE, p_cb->nonce);
        if (obx_sr_session_id(p_scb, items, num, p_scb->sess_info + OBX_SI_ID)) {
            /* the running nonce never comes back to 0 */
            p_cb->nonce = p_cb->nonce == 0xFFFFFFFF ? 1 : p_cb->nonce + 1;
            p_scb->sess_st = 4;
            p_scb->ssn = 0;
            GKI_freebuf(p_pkt);
            obx_sess_accept(p_scb, cl_timeout, FALSE, 0, FALSE);
            return 0;
        }
        memcpy(p_scb->sess_info, saved, sizeof(saved));
    } else if (op == OBX_SESS_OP_RESUME) {
        const tOBX_TLV_ITEM* p_id = obx_find_item(items, num, OBX_TAG_SESS_PARAM_SESS_ID);
        tOBX_SPND_CB* p_tbl = obx_spnd_table(p_cb, FALSE);
        tOBX_SPND_CB* p_spnd = NULL;
        // A request without a 16-byte id, or a server whose table was never made, skips the loop
        // and ends in Service Unavailable, the same as an unknown id.
        for (UINT8 i = 0; p_tbl && p_id && p_id->len == 16 && i < p_cb->max_suspend && !p_spnd; i++)
            if (p_tbl[i].state && memcmp(p_tbl[i].sess_info + OBX_SI_ID, p_id->p_data, 16) == 0)
                p_spnd = &p_tbl[i];
        rsp = OBX_RSP_SERVICE_UNAVAILABLE;
        if (p_spnd) {
            UINT8 saved[OBX_SESSION_INFO_SIZE], id[16];
            memcpy(saved, p_scb->sess_info, sizeof(saved));
            // Brings in the nonce the session was created with, so the id can be computed again
            // below. A match shows that the request carries the same client address and nonce as
            // the create; otherwise the answer is Forbidden, and both the old block and the table
            // entry stay as they were.
            memcpy(p_scb->sess_info, p_spnd->sess_info, OBX_SESSION_INFO_SIZE);
            rsp = OBX_RSP_FORBIDDEN;
            if (obx_sr_session_id(p_scb, items, num, id) &&
                memcmp(id, p_spnd->sess_info + OBX_SI_ID, 16) == 0) {
                // The entry is released once the id is confirmed, so one suspend can be resumed
                // once. Its other fields stay readable below because only state and timer.param
                // are cleared.
                btu_stop_timer(&p_spnd->timer);
                p_spnd->state = 0;
                p_spnd->timer.param = 0;
                p_scb->sess_st = 6;
                p_scb->flags |= OBX_SR_FLAG_REPEAT;
                UINT32 req_off = 0;
                BOOLEAN has_off =
                    obx_read_offset(obx_find_item(items, num, OBX_TAG_SESS_PARAM_OBJ_OFF), &req_off);
                const tOBX_TLV_ITEM* p_nssn = obx_find_item(items, num, OBX_TAG_SESS_PARAM_NSEQNUM);
                BOOLEAN has_nssn = p_nssn && p_nssn->len == 1;
                BOOLEAN srm = (p_spnd->sess_info[OBX_SI_SRM] & OBX_SRM_ENGAGE) != 0;
                UINT32 offset = p_spnd->offset;
                p_scb->ssn = p_spnd->ssn;
                // Without SRM the client's sequence number, if present, simply replaces the saved
                // one. With SRM it counts only together with a lower offset: suspended at 5000, a
                // request for 3000 resumes at 3000 with the client's number, while 8000, 0 or no
                // offset keeps 5000 and the saved number.
                if (!srm) {
                    if (has_nssn) p_scb->ssn = p_nssn->p_data[0];
                } else if (has_off && req_off != 0 && req_off < p_spnd->offset) {
                    /* the lower object offset wins */
                    if (has_nssn) p_scb->ssn = p_nssn->p_data[0];
                    offset = req_off;
                }
                GKI_freebuf(p_pkt);
                // Hands the offset to obx_sa_session_rsp, which reads it from param while
                // obx_sess_accept is still running, so it has to be stored before that call.
                p_scb->param.sess.obj_offset = offset;
                obx_sess_accept(p_scb, cl_timeout, TRUE, offset, srm);
                return 0;
            }
            memcpy(p_scb->sess_info, saved, sizeof(saved));
        }
    }
    GKI_freebuf(p_pkt);
    obx_sess_answer(p_scb, rsp);
    return 0;
}

/* A session request while connected or while an operation runs. */
UINT8 obx_sa_session_ind(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    UINT8 pstate = p_scb->prev_state;
    UINT8 old_st = p_scb->sess_st;
    if (obx_sess_begin(p_scb, p_pkt) == NULL) return 0;
    tOBX_TLV_ITEM items[OBX_MAX_SESS_PARAM_TRIP];
    UINT8 num = 0;
    BOOLEAN has_items = obx_read_sess_items(p_pkt, items, &num);
    UINT8 op = has_items ? obx_sess_op(items, num) : OBX_SESS_OP_NONE;
    UINT8 rsp = OBX_RSP_FORBIDDEN;
    BOOLEAN tell = TRUE;
    switch (op) {
        case OBX_SESS_OP_CLOSE: {
            const tOBX_TLV_ITEM* p_id = obx_find_item(items, num, OBX_TAG_SESS_PARAM_SESS_ID);
            // A close needs an existing session and the exact id. The value 7 set here makes
            // obx_sa_session_rsp go to OBX_SS_WAIT_CLOSE once the answer is out; a mismatch leaves
            // the session alone and answers Forbidden.
            if (p_scb->sess_st != 0 && p_id && p_id->len == 16 &&
                memcmp(p_id->p_data, p_scb->sess_info + OBX_SI_ID, 16) == 0) {
                p_scb->sess_st = 7;
                rsp = OBX_RSP_OK;
            }
            break;
        }
        case OBX_SESS_OP_SUSPEND:
            if (p_scb->sess_st == 1) {
                // The SRM flags and the state before this request go into the session block now,
                // since that block is what enters the table and what a resume restores from.
                p_scb->sess_info[OBX_SI_SRM] = p_scb->srm;
                p_scb->sess_info[OBX_SI_STATE] = pstate;
                if (pstate == OBX_SS_PUT_INDICATED || pstate == OBX_SS_GET_INDICATED) {
                    /* the suspend takes effect once the profile has answered the request */
                    GKI_freebuf(p_pkt);
                    p_scb->sess_st = 8;
                    return pstate;
                }
                // No answer is sent here. The value 5 tells OBX_SessionRsp that a suspend is
                // waiting: an OK stores the session in the table, any other code sets it active
                // again.
                p_scb->sess_st = 5;
                obx_sess_evt(p_scb, op, obx_get_u32(p_scb->sess_info + OBX_SI_TIMEOUT), 0);
                p_scb->api_evt = OBX_SESSION_REQ_EVT;
                OBX_TRACE_DEBUG(
                    "obx_sa_session_ind tx_mtu: %d, sess_st:%d->%d, rsp_code:0x%x, now:%d pstate:%d",
                    p_scb->ll_cb.tx_mtu, old_st, p_scb->sess_st, 0, p_scb->state, pstate);
                return 0; /* the profile answers with OBX_SessionRsp */
            }
            break;
        case OBX_SESS_OP_CREATE:
        case OBX_SESS_OP_RESUME:
            // Without a change of state, a create or resume on a live connection is turned down,
            // and the profile is not told.
            rsp = OBX_RSP_SERVICE_UNAVAILABLE;
            tell = FALSE;
            break;
        default:
            break;
    }
    OBX_TRACE_DEBUG("obx_sa_session_ind tx_mtu: %d, sess_st:%d->%d, rsp_code:0x%x, now:%d pstate:%d",
                    p_scb->ll_cb.tx_mtu, old_st, p_scb->sess_st, rsp, p_scb->state, pstate);
    obx_sess_answer(p_scb, rsp);
    // Sending the answer has already run the state machine, so the handle is tested again before
    // an event is prepared for the profile.
    if (tell && p_scb->ll_cb.handle) {
        obx_sess_evt(p_scb, op, 0, 0);
        p_scb->api_evt = OBX_SESSION_REQ_EVT;
        return 0;
    }
    GKI_freebuf(p_pkt);
    return 0;
}

/* A session request in WAIT_CLS: a new session on the old transport, or the active one. */
UINT8 obx_sa_wc_sess_ind(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    if (p_scb->sess_st == 1) return obx_sa_session_ind(p_scb, p_pkt);
    UINT8 st = obx_sa_sess_conn_ind(p_scb, p_pkt);
    // The session was not active on entry, so the value 1 here means that a create or resume was
    // just accepted on the old transport. The profile gets a close event for the earlier session.
    if (p_scb->sess_st == 1) {
        tOBX_SR_CB* p_cb = obx_sr_get_cb(p_scb->handle_sr);
        tOBX_EVENT_DATA evt;
        memset(&evt, 0, sizeof(evt));
        if (p_cb) p_cb->p_cback(p_scb->ll_cb.handle, OBX_CLOSE_IND_EVT, evt, NULL);
    }
    return st;
}

/* Sends a session response; a resume returns to where the session was suspended. */
UINT8 obx_sa_session_rsp(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    // A next_state of 0 falls back to not connected, and OBX_SS_MAX is no real state but the
    // resume mark left by obx_sess_accept.
    UINT8 next = p_scb->next_state ? p_scb->next_state : OBX_SS_NOT_CONN;
    BOOLEAN resumed = p_scb->next_state == OBX_SS_MAX;
    if (resumed) next = OBX_SS_NOT_CONN;
    // Read before obx_sa_snd_rsp and before obx_sess_evt, which clears param.
    UINT32 offset = p_scb->param.sess.obj_offset;
    obx_sa_snd_rsp(p_scb, p_pkt);
    if (p_scb->sess_st == 7) return OBX_SS_WAIT_CLOSE;
    if (p_scb->sess_st == 0 && next != OBX_SS_NOT_CONN && next != OBX_SS_SESS_INDICATED) return next;
    if (!resumed) return next == OBX_SS_SESS_INDICATED ? OBX_SS_NOT_CONN : next;
    /* a resume: the saved flags, connection id and state come back */
    p_scb->srm = p_scb->sess_info[OBX_SI_SRM];
    p_scb->conn_id = obx_get_u32(p_scb->sess_info + OBX_SI_CONN_ID);
    UINT8 st = p_scb->sess_info[OBX_SI_STATE];
    // The MTU is stored high byte first, so 03 E8 gives 1000. A smaller value than OBX_MIN_MTU is
    // raised to it before it is used for sending.
    UINT16 mtu = (UINT16)((p_scb->sess_info[OBX_SI_MTU] << 8) | p_scb->sess_info[OBX_SI_MTU + 1]);
    if (mtu < OBX_MIN_MTU) mtu = OBX_MIN_MTU;
    p_scb->ll_cb.tx_mtu = mtu;
    OBX_TRACE_DEBUG("RESUME tx_mtu: %d", mtu);
    tOBX_SR_CB* p_cb = obx_sr_get_cb(p_scb->handle_sr);
    tOBX_HANDLE handle = p_scb->ll_cb.handle;
    // The restored state is set before the callbacks, so a profile that answers from inside one
    // already finds the session in that state.
    p_scb->state = st;
    if (p_cb && p_cb->p_cback) {
        obx_sess_evt(p_scb, OBX_SESS_OP_RESUME, obx_get_u32(p_scb->sess_info + OBX_SI_TIMEOUT), offset);
        tOBX_EVENT_DATA evt = p_scb->param;
        // The copy in evt is what the callback gets, so param can be cleared first. Its
        // p_sess_info still points into the control block.
        memset(&p_scb->param, 0, sizeof(p_scb->param));
        p_cb->p_cback(handle, OBX_SESSION_REQ_EVT, evt, NULL);
        memset(&evt, 0, sizeof(evt));
        memcpy(evt.conn.peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
        evt.conn.mtu = mtu;
        evt.conn.handle = p_scb->handle_sr;
        evt.conn.ssn = p_scb->ssn;
        // The profile may have closed the session during the first callback, so the connect event
        // follows only if the handle is unchanged.
        if (p_scb->ll_cb.handle == handle) p_cb->p_cback(handle, OBX_CONNECT_REQ_EVT, evt, NULL);
    }
    if (st == OBX_SS_GET_SRM && (p_scb->srm & OBX_SRM_ENGAGE) && obx_is_l2c(&p_scb->ll_cb))
        obx_l2c_snd_evt(&p_scb->ll_cb, 0, 0, 0, OBX_L2C_EVT_RESUME);
    return st;
}

// Completes a request that was passed to the profile. The function takes ownership of p_pkt and
// frees it on each path, including the errors, so the caller must not use it afterwards.
tOBX_STATUS OBX_SessionRsp(tOBX_HANDLE shandle, UINT8 rsp_code, UINT8 ssn, UINT32 offset, BT_HDR* p_pkt) {
    tOBX_SR_SESS_CB* p_scb = obx_sr_get_scb(shandle);
    if (p_scb == NULL) {
        if (p_pkt) GKI_freebuf(p_pkt);
        return OBX_BAD_HANDLE;
    }
    UINT8 old_st = p_scb->sess_st;
    // A create or resume is answered by the stack itself, so a second response is swallowed and
    // reported as success.
    if (p_scb->sess_st == 4 || p_scb->sess_st == 6) {
        OBX_TRACE_DEBUG("OBX_SessionRsp do not need to be called for CREATE and RESUME");
        if (p_pkt) GKI_freebuf(p_pkt);
        return OBX_SUCCESS;
    }
    BT_HDR* p_rsp = OBX_HdrInit(shandle, OBX_CMD_POOL_SIZE);
    if (p_rsp == NULL) {
        if (p_pkt) GKI_freebuf(p_pkt);
        return OBX_RESOURCES;
    }
    UINT8* p = (UINT8*)(p_rsp + 1) + p_rsp->offset;
    p[0] = (UINT8)(rsp_code | OBX_FINAL);
    p_rsp->len = 3;
    p_rsp->layer_specific = (UINT16)(p_rsp->layer_specific - 3);
    if (rsp_code == OBX_RSP_OK) {
        if (p_scb->sess_st == 5) {
            // The state changes and the table entry is made before the response event, because
            // obx_sa_session_rsp picks the following state from sess_st and next_state.
            p_scb->sess_st = 2;
            OBX_AddSuspendedSession(p_scb->handle_sr, p_scb->peer_addr, p_scb->sess_info,
                                    obx_get_u32(p_scb->sess_info + OBX_SI_TIMEOUT), ssn, offset);
            p_scb->next_state = OBX_SS_NOT_CONN;
        } else if (p_scb->sess_st == 7) {
            p_scb->sess_st = 0;
        }
    } else if (p_scb->sess_st == 5) {
        /* a suspend the profile refuses leaves the session as it was */
        p_scb->sess_st = 1;
    }
    if (p_pkt) {
        /* the profile's headers behind the code and length */
        UINT8* q = (UINT8*)(p_pkt + 1) + p_pkt->offset;
        UINT16 n = p_pkt->len;
        // layer_specific is the room left behind the three leading bytes, so the comparison keeps
        // the copy inside the response buffer.
        if (n <= p_rsp->layer_specific) {
            memcpy(p + p_rsp->len, q, n);
            p_rsp->len = (UINT16)(p_rsp->len + n);
            p_rsp->layer_specific = (UINT16)(p_rsp->layer_specific - n);
        }
        GKI_freebuf(p_pkt);
    }
    obx_adjust_packet_len(p_rsp);
    p_rsp->event = OBX_SESSION_RSP_EVT;
    OBX_TRACE_DEBUG("Rsp sess_st:%d->%d status:%d", old_st, p_scb->sess_st, 0);
    obx_ssm_event(p_scb, OBX_SESSION_CFM_SEVT, p_rsp);
    p_scb->param.sess.sess_st = 0;
    return OBX_SUCCESS;
}
