/* The printing core's OBEX clients: the sender's job and status channels and the printer
 * instances' referenced-object clients, one table-driven machine. */
#include <string.h>

#include "bpp_int.h"
#include "btm_int.h"
#include "goep_api.h"

namespace {

// These values index act_tbl, so both must keep the same order. CA_IGNORE has to stay last: it
// gives the table its size and has no function.
enum {
    CA_INIT_SDP,
    CA_START_CLIENT,
    CA_STOP_CLIENT,
    CA_SEND_AUTHRSP,
    CA_OBX_CONN_RSP,
    CA_OBX_PASSWORD,
    CA_CLOSE,
    CA_ABORT,
    CA_SEND_ABORT,
    CA_GET,
    CA_CI_WRITE,
    CA_PUT,
    CA_CI_READ,
    CA_FREE_MEM,
    CA_CI_OPEN,
    CA_OBX_EVT,
    CA_CLOSE_COMPL,
    CA_CI_COMPL,
    CA_IGNORE
};

// Events run from 0x6201 to 0x6211, which makes 17 columns; bpp_cl_sm_execute checks that range
// before it indexes.
#define CL_EVTS 17
// What to do and which state to enter. States are plain numbers here: 0 free, 1 idle, 2 waiting
// for the connection, 3 connected, 4 closing.
struct tROW {
    UINT8 act, next;
};

/* rows by event - 0x6201; {ignore, same state} where nothing is listed */
#define IG(s) \
    { CA_IGNORE, s }
// The state stays idle while SDP runs; its result (index 14) moves on to 2. Stopping now has no
// connection to take down, so ca_stop_client raises the close completion itself, which is index 7.
const tROW st_idle[CL_EVTS] = {IG(1),
                               IG(1),
                               IG(1),
                               IG(1),
                               IG(1),
                               IG(1),
                               IG(1),
                               {CA_CLOSE_COMPL, 0},
                               {CA_INIT_SDP, 1},
                               {CA_STOP_CLIENT, 1},
                               IG(1),
                               IG(1),
                               IG(1),
                               IG(1),
                               {CA_START_CLIENT, 2},
                               IG(1),
                               IG(1)};
// A stop moves to closing before the disconnect is asked for. An abort (index 13) has no transfer
// to end yet and takes down the connection attempt instead.
const tROW st_w4_conn[CL_EVTS] = {IG(2),
                                  IG(2),
                                  IG(2),
                                  {CA_OBX_CONN_RSP, 3},
                                  {CA_OBX_PASSWORD, 2},
                                  {CA_CLOSE, 4},
                                  IG(2),
                                  IG(2),
                                  IG(2),
                                  {CA_STOP_CLIENT, 4},
                                  {CA_SEND_AUTHRSP, 2},
                                  IG(2),
                                  IG(2),
                                  {CA_STOP_CLIENT, 2},
                                  IG(2),
                                  IG(2),
                                  IG(2)};
// The first three entries are the answers to file open, read and write, in the order of the event
// codes 0x6201 to 0x6203 that the call-outs are given.
const tROW st_connected[CL_EVTS] = {{CA_CI_OPEN, 3},
                                    {CA_CI_READ, 3},
                                    {CA_CI_WRITE, 3},
                                    IG(3),
                                    IG(3),
                                    {CA_CLOSE, 4},
                                    {CA_OBX_EVT, 3},
                                    IG(3),
                                    IG(3),
                                    {CA_STOP_CLIENT, 4},
                                    IG(3),
                                    {CA_PUT, 3},
                                    {CA_GET, 3},
                                    {CA_ABORT, 3},
                                    IG(3),
                                    {CA_SEND_ABORT, 3},
                                    {CA_FREE_MEM, 3}};
// A file answer that arrives now completes the close that ca_close held back. The next state 1 is
// not the last word: ca_close_compl frees a sender channel and leaves an object client idle.
const tROW st_closing[CL_EVTS] = {{CA_CI_COMPL, 1},
                                  {CA_CI_COMPL, 1},
                                  {CA_CI_COMPL, 1},
                                  IG(4),
                                  IG(4),
                                  {CA_CLOSE, 4},
                                  IG(4),
                                  {CA_CLOSE_COMPL, 1},
                                  IG(4),
                                  IG(4),
                                  IG(4),
                                  IG(4),
                                  IG(4),
                                  IG(4),
                                  IG(4),
                                  IG(4),
                                  {CA_FREE_MEM, 4}};
#undef IG
// Indexed by state - 1, since the free state has no row.
const tROW* const st_tbl[4] = {st_idle, st_w4_conn, st_connected, st_closing};

bool is_obj(const tBPP_CL_CB* cb) {
    return cb->chnl == BPP_OBJ_CHNL;
}

tBPP_CBACK* cback_of(const tBPP_CL_CB* cb) {
    return cb->p_co ? cb->p_co->p_cback : NULL;
}

// Sender channels report BPP_SND_HANDLE, object clients the handle of their printer instance. Both
// roles use the same numbers for connect, close and password events, so the sender's names serve
// here for either. p_data often points to a local of the caller and is good for the length of the
// callback only.
void report(tBPP_CL_CB* cb, UINT8 event, void* p_data) {
    tBPP_CBACK* f = cback_of(cb);
    if (f) f(is_obj(cb) ? cb->handle : BPP_SND_HANDLE, cb->chnl, event, p_data);
}

void report_u8(tBPP_CL_CB* cb, UINT8 event, UINT8 v) {
    report(cb, event, &v);
}

// Runs an event at once, nested in the current action, with a cleared message that has no payload.
// On return the state may have changed and a sender block may even have been zeroed, so callers do
// this last or return right after.
void run(tBPP_CL_CB* cb, UINT16 event) {
    tBPP_MSG m;
    memset((void*)&m, 0, sizeof(m));
    m.hdr.event = event;
    m.hdr.offset = cb->chnl;
    m.hdr.layer_specific = cb->handle;
    bpp_cl_sm_execute(cb, event, &m);
}

void free_parse(tBPP_CL_CB* cb) {
    bpp_soap_parser_free(cb->p_parse);
    cb->p_parse = NULL;
    free(cb->p_req);
    cb->p_req = NULL;
    // The offset must go back with the length, or the next request would start in the middle of
    // its text.
    cb->req_len = cb->req_off = 0;
}

tBPP_CO_CLOSE* close_fn(const tBPP_CL_CB* cb) {
    return cb->p_co ? cb->p_co->close : NULL;
}

/* close the open file, drop the transfer's state and buffers */
void reset_xfer(tBPP_CL_CB* cb) {
    // The connection itself is left alone: state and obx_handle stay, so another transfer can
    // follow on the same channel. Flags go back to 0, including a pending abort, so whatever
    // depends on them has to be handled before this call.
    bpp_close_fd(&cb->fd, close_fn(cb), cb->app_id);
    cb->bld_status = 0;
    cb->b_op = 0;
    cb->flags = 0;
    bpp_free_pkt(&cb->p_pkt);
    free_parse(cb);
    free(cb->p_name);
    cb->p_name = NULL;
    if (cb->p_db) GKI_freebuf(cb->p_db);
    cb->p_db = NULL;
}

void stop_obj_service(void) {
    if (!bpp_snd_cb.obj_running) return;
    // The flag is set first because the stop message runs through the server machine directly, not
    // through the queue. Handle 1 matches the one set up in ca_put.
    bpp_snd_cb.obj_srv.flags |= BPP_SF_STOP;
    tBPP_MSG m;
    memset((void*)&m, 0, sizeof(m));
    m.hdr.event = BPP_SR_API_STOP_EVT;
    m.hdr.offset = BPP_OBJ_CHNL;
    m.hdr.layer_specific = 1;
    bpp_sr_sm_execute(&bpp_snd_cb.obj_srv, BPP_SR_API_STOP_EVT, &m);
}

/* the job channel takes the status channel and the referenced-object service with it */
void stop_dependants(tBPP_CL_CB* cb) {
    if (cb != &bpp_snd_cb.job) return;
    stop_obj_service();
    // The flag goes in before the event: with no connection yet, the stop completes inside run()
    // and clears the block, and a flag set later would dirty a free block.
    if (bpp_snd_cb.sts.state != BPP_ST_FREE) {
        bpp_snd_cb.sts.flags |= BPP_CF_STOP;
        run(&bpp_snd_cb.sts, BPP_CL_API_STOP_EVT);
    }
}

/* SDP completion slots: three for the printer's referenced-object clients, one for the sender */
void proc_sdp(UINT8 slot, UINT16 status);
// The SDP callback brings a status and nothing else, so there is one function per slot to tell
// which search ended.
void sdp_cback1(UINT16 s) {
    proc_sdp(0, s);
}
void sdp_cback2(UINT16 s) {
    proc_sdp(1, s);
}
void sdp_cback3(UINT16 s) {
    proc_sdp(2, s);
}
void sdp_cback4(UINT16 s) {
    proc_sdp(3, s);
}
tSDP_DISC_CMPL_CB* const sdp_cbacks[4] = {sdp_cback1, sdp_cback2, sdp_cback3, sdp_cback4};

void proc_sdp(UINT8 slot, UINT16 status) {
    tBPP_CL_CB* cb = NULL;
    UINT16 uuid = 0;
    // Slot 3 belongs to the sender, where the UUID searched for tells the job channel from the
    // status channel.
    if (slot == 3) {
        uuid = bpp_snd_cb.sdp_uuid;
        if (uuid == 0x1118 || uuid == 0x1122)
            cb = &bpp_snd_cb.job;
        else if (uuid == 0x1123)
            cb = &bpp_snd_cb.sts;
        else
            BPP_TRACE_DEBUG("SDP cback in unknown channel");
        bpp_snd_cb.sdp_uuid = 0;
    } else if (bpp_cb.sdp_uuid == 0x1120 && bpp_cb.sdp_owner[slot]) {
        uuid = 0x1120;
        // Owners are stored as handles counted from 1, so that 0 can mean a free slot: owner 2 is
        // inst[1].
        cb = &bpp_cb.inst[bpp_cb.sdp_owner[slot] - 1].obj;
        bpp_cb.sdp_owner[slot] = 0;
        bpp_cb.sdp_uuid = 0;
    }
    if (cb == NULL || cb->p_db == NULL) {
        BPP_TRACE_ERROR("bad handle or DB: handle = %d", cb ? cb->handle : 0);
        return;
    }
    tBPP_MSG* p = bpp_msg_alloc(BPP_CL_SDP_EVT, cb->chnl, cb->handle, 0);
    if (p == NULL) {
        BPP_TRACE_ERROR("no GKI buffer for event");
        return;
    }
    p->sdp.status = status;
    // With another status no record is read and scn keeps the 0 of the cleared message, which
    // ca_start_client takes as service not found.
    if (status == 0 || status == 0xFFF4) {
        // Goes through the matching records until one yields an RFCOMM channel; the first found
        // wins.
        for (tSDP_DISC_REC* r = SDP_FindServiceInDb(cb->p_db, uuid, NULL); r;
             r = SDP_FindServiceInDb(cb->p_db, uuid, r)) {
            tSDP_PROTOCOL_ELEM e;
            BOOLEAN found = FALSE;
            // The status service is looked up in the additional protocol lists, the job and object
            // services in the main protocol list.
            if (uuid == 0x1123)
                found = SDP_FindAddProtoListsElemInRec(r, UUID_PROTOCOL_RFCOMM, &e);
            else if (uuid == 0x1118 || uuid == 0x1120)
                found = SDP_FindProtocolListElemInRec(r, UUID_PROTOCOL_RFCOMM, &e);
            if (found && e.num_params) {
                p->sdp.scn = (UINT8)e.params[0];
                break;
            }
        }
    }
    // Freed after the loop because the records lie inside the database; what is needed from them
    // is already in the message.
    GKI_freebuf(cb->p_db);
    cb->p_db = NULL;
    GOEP_SendMsg(p);
}

void ca_init_sdp(tBPP_CL_CB* cb, tBPP_MSG* m) {
    cb->fd = -1;
    // Sender channels get their service when they are set up; an object client gets it here, on
    // its start event.
    if (m && m->hdr.event == BPP_CL_API_START_EVT && is_obj(cb)) cb->service = 2;
    UINT16 uuid;
    switch (cb->service) {
        case 0:
            uuid = 0x1118;
            break;
        case 1:
            uuid = 0x1123;
            break;
        case 2:
            uuid = 0x1120;
            break;
        case 3:
            uuid = 0x1119;
            break;
        default:
            return;
    }
    bool ok = false;
    // The block owns the database until proc_sdp frees it, or reset_xfer when the channel closes
    // first.
    cb->p_db = (tSDP_DISCOVERY_DB*)GKI_getbuf(BPP_DB_SIZE);
    if (cb->p_db) {
        tSDP_UUID u;
        memset(&u, 0, sizeof(u));
        u.len = 2;
        u.uu.uuid16 = uuid;
        // proc_sdp reads the protocol lists from the answer, so the attributes holding them must
        // be part of the request.
        UINT16 attrs[] = {0x0001, 0x0004, 0x000D, 0x0100, 0x0003};
        ok = SDP_InitDiscoveryDb(cb->p_db, BPP_DB_SIZE, 1, &u, 5, attrs);
    }
    int slot = 3;
    BD_ADDR peer;
    memcpy(peer, cb->peer, BD_ADDR_LEN);
    if (ok && is_obj(cb)) {
        // Object clients share three slots. If none is free the search fails just as if SDP had
        // refused it.
        slot = -1;
        for (int i = 0; i < BPP_MAX_INST; i++)
            if (bpp_cb.sdp_owner[i] == 0) {
                slot = i;
                break;
            }
        if (slot < 0) {
            ok = false;
        } else {
            // Owner and UUID are stored before the request, because the completion finds its block
            // through them alone.
            bpp_cb.sdp_owner[slot] = cb->handle;
            bpp_cb.sdp_uuid = uuid;
            // The instance's job connection tells which device to search: handle 2 uses
            // inst[1].job.peer.
            memcpy(peer, bpp_cb.inst[cb->handle - 1].job.peer, BD_ADDR_LEN);
        }
    } else if (ok) {
        bpp_snd_cb.sdp_uuid = uuid;
    }
    if (ok) ok = SDP_ServiceSearchAttributeRequest(peer, cb->p_db, sdp_cbacks[slot]);
    if (ok) return;
    // Nothing was started, so no callback will follow: the slot is given back, the failure
    // reported with 6 and the close completed here, which also frees the database.
    if (is_obj(cb)) {
        if (slot >= 0 && slot < 3) bpp_cb.sdp_owner[slot] = 0;
        UINT8 d[2] = {6, 0};
        report(cb, BPP_PR_REF_OBJ_NO_SRV_EVT, d);
    } else {
        report_u8(cb, BPP_SND_START_EVT, 6);
    }
    run(cb, BPP_CL_CLOSE_CMPL_EVT);
}

void ca_start_client(tBPP_CL_CB* cb, tBPP_MSG* m) {
    cb->obx_handle = 0;
    // 6 stands if no channel was found, 1 if the connection could not be requested, 0 if it is
    // under way.
    UINT8 status = 6;
    UINT8 scn = m->sdp.scn;
    if (scn) {
        status = 1;
        // Indexed by channel, which counts from 1; entry 0 is filler.
        static const UINT8 sec[4] = {0, BPP_SEC_JOB, BPP_SEC_STS, BPP_SEC_OBJ};
        BT_HDR* p = OBX_HdrInit(0, OBX_CMD_POOL_SIZE);
        if (p) {
            // The security level is set for this channel before the connect request that depends
            // on it.
            GOEP_SetSecurityLevel(TRUE, "", sec[cb->chnl], cb->sec_mask, scn);
            OBX_AddTargetHdr(p, bpp_target_of(cb->chnl), 16);
            // The handle stored here is what bpp_obx_cl_cback later uses to find this block again.
            if (OBX_ConnectReq(cb->peer, scn, BPP_MTU, bpp_obx_cl_cback, &cb->obx_handle, p) == OBX_SUCCESS)
                status = 0;
        }
    }
    // The job channel reports its start in either case; success here means requested, and the
    // connection itself is reported by BPP_SND_CON_EVT. An object client reports a failure only.
    if (cb->chnl == BPP_JOB_CHNL) report_u8(cb, BPP_SND_START_EVT, status);
    if (status != 0) {
        if (cb->chnl == BPP_OBJ_CHNL) {
            UINT8 d[2] = {status, 0};
            report(cb, BPP_PR_REF_OBJ_NO_SRV_EVT, d);
        }
        run(cb, BPP_CL_API_STOP_EVT);
    }
}

void ca_stop_client(tBPP_CL_CB* cb, tBPP_MSG*) {
    // Without an OBEX handle no close event will arrive, so the completion is raised here. The
    // block may be cleared by then, hence the immediate return.
    if (cb->obx_handle == 0) {
        run(cb, BPP_CL_CLOSE_CMPL_EVT);
        return;
    }
    stop_dependants(cb);
    // From here on the close completes when OBEX reports the channel closed, which leads to
    // ca_close.
    cb->flags |= BPP_CF_STOP;
    OBX_DisconnectReq(cb->obx_handle, NULL);
}

void ca_send_authrsp(tBPP_CL_CB* cb, tBPP_MSG* m) {
    if (OBX_AuthResponse(cb->obx_handle, m->pswd.password, m->pswd.password_len, m->pswd.userid,
                         m->pswd.userid_len, FALSE) != OBX_SUCCESS) {
        report_u8(cb, BPP_SND_ERROR_EVT, 1);
        run(cb, BPP_CL_API_STOP_EVT);
    }
}

void ca_obx_conn_rsp(tBPP_CL_CB* cb, tBPP_MSG* m) {
    // The state is already connected at this point, so a refusal goes through the regular stop.
    if (m->obx.rsp_code != OBX_RSP_OK) {
        run(cb, BPP_CL_API_STOP_EVT);
        return;
    }
    tBPP_CONN_DATA d;
    memcpy(d.peer, m->obx.data.conn.peer_addr, BD_ADDR_LEN);
    d.mtu = m->obx.data.conn.mtu;
    report(cb, BPP_SND_CON_EVT, &d);
}

void ca_obx_password(tBPP_CL_CB* cb, tBPP_MSG* m) {
    tBPP_AUTH_DATA d;
    // Without a packet the record stays zero, and the application sees neither a realm nor a
    // demand for a user id.
    memset(&d, 0, sizeof(d));
    UINT8 opt = 0;
    if (m->obx.p_pkt) OBX_ReadChallenge(m->obx.p_pkt, &d.realm_charset, &d.p_realm, &d.realm_len, &opt);
    // The value is the masked option bit, so test it for nonzero, not for 1.
    d.userid_required = opt & OBX_AO_USR_ID;
    report(cb, BPP_SND_AUTH_EVT, &d);
}

void ca_close(tBPP_CL_CB* cb, tBPP_MSG*) {
    stop_dependants(cb);
    // While a file call-out is pending the block must stay as it is. Its answer then comes in the
    // closing state, and ca_ci_compl finishes the close.
    if (!(cb->flags & BPP_CF_CI)) run(cb, BPP_CL_CLOSE_CMPL_EVT);
}

void ca_close_compl(tBPP_CL_CB* cb, tBPP_MSG*) {
    cb->obx_handle = 0;
    // Reported before the cleanup, since clearing the block also drops the callback pointer.
    report(cb, BPP_SND_CLOSE_EVT, NULL);
    reset_xfer(cb);
    // An object client returns to idle, ready for another start of its printer instance. A sender
    // channel is zeroed, which makes it free.
    if (is_obj(cb)) {
        cb->state = BPP_ST_IDLE;
    } else {
        memset((void*)cb, 0, sizeof(*cb));
        // Zero would pass for an open file, because the checks here test for fd < 0.
        cb->fd = -1;
    }
}

void ca_ci_compl(tBPP_CL_CB* cb, tBPP_MSG* m) {
    // An open that succeeds after the channel went down still yields a file. It is adopted just to
    // be closed two lines on: a late fd 7 is stored, closed, and then the close completes.
    if (m->hdr.event == BPP_CL_CI_OPEN_EVT && m->ci.fd >= 0 && cb->fd < 0) cb->fd = m->ci.fd;
    cb->flags &= (UINT8)~BPP_CF_CI;
    bpp_close_fd(&cb->fd, close_fn(cb), cb->app_id);
    run(cb, BPP_CL_CLOSE_CMPL_EVT);
}

/* ---- documents ---- */

void read_next(tBPP_CL_CB* cb) {
    UINT16 room = 0;
    // The file is read straight into the body of the packet being built, and the room left there
    // limits the read.
    UINT8* d = OBX_AddBodyStart(cb->p_pkt, &room);
    // Both flags make an abort wait until the application has answered, as its read writes into
    // p_pkt.
    cb->flags |= BPP_CF_OUTSTANDING | BPP_CF_CI;
    cb->p_co->read(cb->fd, d, room, (UINT16)(0x6202 | bpp_ci_event_id(cb->handle, cb->chnl)), cb->app_id);
}

void ca_put(tBPP_CL_CB* cb, tBPP_MSG* m) {
    // The first document with referenced objects brings up the sender's object server; later ones
    // find it running. The start is posted, so it happens after this action.
    if (m->put.ref_objs && !bpp_snd_cb.obj_running) {
        UINT8 scn = BTM_AllocateSCN();
        tBPP_SR_CB* s = &bpp_snd_cb.obj_srv;
        memset((void*)s, 0, sizeof(*s));
        s->fd = -1;
        s->p_co = &bpp_snd_cb.co;
        s->app_id = bpp_snd_cb.app_id;
        s->chnl = BPP_OBJ_CHNL;
        s->handle = 1;
        if (scn == 0) report_u8(cb, BPP_SND_START_EVT, 1);
        tBPP_MSG* p = bpp_msg_alloc(BPP_SR_API_START_EVT, BPP_OBJ_CHNL, 1, 0);
        if (p) {
            p->start.scn = scn;
            p->start.app_id = bpp_snd_cb.app_id;
            GOEP_SendMsg(p);
        }
    }
    bpp_free_pkt(&cb->p_pkt);
    UINT8 status = 0;
    // A SOAP request that is still being sent in parts owns the channel; a document now would mix
    // with it.
    if (cb->bld_status != 0 || (cb->flags & (BPP_CF_MORE_REQ | BPP_CF_EMPTY_END))) {
        status = 2;
    } else if ((cb->p_pkt = OBX_HdrInit(cb->obx_handle, BPP_MTU)) == NULL) {
        status = 4;
    } else {
        cb->flags |= BPP_CF_OUTSTANDING;
        if (m->put.p_mime == NULL || !OBX_AddTypeHdr(cb->p_pkt, m->put.p_mime)) status = 3;
        // Job id 0 sends no job parameter at all.
        if (status == 0 && m->put.job_id) {
            UINT8 v[4];
            bpp_put_u32(v, m->put.job_id);
            tOBX_TLV_ITEM t = {BPP_AP_JOB_ID, 4, v};
            OBX_AddAppParamHdr(cb->p_pkt, &t, 1);
        }
    }
    if (status == 0 && m->put.p_name == NULL) status = 5;
    if (status) {
        // With status 2 the outstanding flag belongs to the SOAP request in progress and must
        // stay; with the others it was set for this document.
        if (status != 2) {
            bpp_free_pkt(&cb->p_pkt);
            cb->flags &= (UINT8)~BPP_CF_OUTSTANDING;
        }
        report_u8(cb, BPP_SND_ERROR_EVT, status);
        return;
    }
    OBX_AddUtf8NameHdr(cb->p_pkt, m->put.p_name);
    free(cb->p_name);
    // The message's string goes away with the message, while the name is still needed for the
    // abort report.
    cb->p_name = strdup(m->put.p_name);
    cb->flags |= BPP_CF_CI;
    // Marks a document as in progress. Read answers and Put responses that come when this is 0 are
    // dropped.
    cb->b_op = BPP_OP_PUT;
    // The packet with its headers waits in p_pkt; ca_ci_open goes on by reading the first part
    // into it.
    cb->p_co->open(m->put.p_name, BPP_OPEN_READ, 0, (UINT16)(0x6201 | bpp_ci_event_id(cb->handle, cb->chnl)),
                   cb->app_id);
}

void send_get(tBPP_CL_CB* cb, BT_HDR* p, BOOLEAN final);
void send_soap_part(tBPP_CL_CB* cb);

/* the abort has been answered (or there was nothing to abort on the air) */
void abort_done(tBPP_CL_CB* cb) {
    cb->flags &= (UINT8)~BPP_CF_ABORT;
    // A SOAP request had pushed the document aside. Its text waits in p_req, so the document is
    // cleaned up piece by piece: reset_xfer would free that text too.
    if (cb->flags & BPP_CF_GET_W4_ABORT) {
        cb->flags &= (UINT8)~BPP_CF_GET_W4_ABORT;
        bpp_close_fd(&cb->fd, close_fn(cb), cb->app_id);
        cb->b_op = 0;
        bpp_free_pkt(&cb->p_pkt);
        // Reported before the name is freed, as the name is the event's data.
        report(cb, BPP_SND_ABORT_EVT, cb->p_name);
        free(cb->p_name);
        cb->p_name = NULL;
        // Keeps these three flags and drops the rest, so that the waiting request starts clean.
        cb->flags &= (UINT8)(BPP_CF_MORE_REQ | BPP_CF_EMPTY_END | BPP_CF_STOP);
        send_soap_part(cb);
        return;
    }
    report(cb, BPP_SND_ABORT_EVT, cb->p_name);
    reset_xfer(cb);
}

void ca_ci_open(tBPP_CL_CB* cb, tBPP_MSG* m) {
    cb->flags &= (UINT8)~BPP_CF_CI;
    cb->fd = m->ci.fd;
    cb->file_size = m->ci.size;
    if (m->ci.status != 0) cb->fd = -1;
    // The abort came while the file was being opened. Nothing has been sent, so it ends here
    // without an OBEX abort.
    if (cb->flags & BPP_CF_ABORT) {
        cb->flags &= (UINT8)~BPP_CF_OUTSTANDING;
        abort_done(cb);
        return;
    }
    // A failed open ends the transfer but not the connection; the reset comes first, so that the
    // block is ready again when the application hears of it.
    if (cb->fd < 0) {
        reset_xfer(cb);
        if (is_obj(cb)) {
            report_u8(cb, BPP_PR_REF_OBJ_CMPL_EVT, 8);
        } else {
            report_u8(cb, BPP_SND_DOC_CMPL_EVT, BPP_DOC_FAIL);
            stop_obj_service();
        }
        return;
    }
    if (is_obj(cb)) {
        cb->flags |= BPP_CF_OUTSTANDING;
        BT_HDR* p = cb->p_pkt;
        // The Get prepared by proc_obj_get is given to OBEX, so p_pkt must forget it or a later
        // cleanup would free it again.
        cb->p_pkt = NULL;
        OBX_GetReq(cb->obx_handle, TRUE, p);
        return;
    }
    read_next(cb);
}

void ca_ci_read(tBPP_CL_CB* cb, tBPP_MSG* m) {
    if (cb->b_op == 0) return;
    cb->flags &= (UINT8)~BPP_CF_CI;
    if (cb->flags & BPP_CF_ABORT) {
        // The packet just filled is not sent, so no response will come for it. ca_send_abort would
        // otherwise keep waiting.
        cb->flags &= (UINT8)~BPP_CF_OUTSTANDING;
        run(cb, BPP_CL_SEND_ABORT_EVT);
        return;
    }
    // Status 4 is not an error but the end of the file; its bytes are still sent, in a final
    // packet.
    if (m->ci.status != 0 && m->ci.status != 4) {
        // The abort goes on the air when the last Put response was Continue, that is, when the
        // printer waits for more.
        if (cb->last_put_rsp == OBX_RSP_CONTINUE) OBX_AbortReq(cb->obx_handle, NULL);
        reset_xfer(cb);
        report_u8(cb, BPP_SND_DOC_CMPL_EVT, BPP_DOC_READ_FAIL);
        stop_obj_service();
        return;
    }
    BOOLEAN end = m->ci.status == 4;
    UINT16 n = m->ci.num_read;
    UINT16 room = 0;
    // Gives the same body position read_next handed to the application, since nothing was added to
    // the packet in between.
    UINT8* d = OBX_AddBodyStart(cb->p_pkt, &room);
    if (n > room) n = room;
    OBX_AddBodyEnd(cb->p_pkt, d, n, end);
    cb->flags |= BPP_CF_OUTSTANDING;
    BT_HDR* p = cb->p_pkt;
    cb->p_pkt = NULL;
    OBX_PutReq(cb->obx_handle, end, p);
    // The count is that of this read, not a running sum: three reads of 1000 bytes report 1000
    // each time.
    tBPP_PROGRESS pr = {n, cb->file_size};
    report(cb, BPP_SND_PROGRESS_EVT, &pr);
}

void proc_put_rsp(tBPP_CL_CB* cb, tBPP_MSG* m) {
    if (cb->b_op == 0) return;
    cb->flags &= (UINT8)~BPP_CF_OUTSTANDING;
    // An abort asked for while the Put was under way is sent now that its response is in.
    if (cb->flags & BPP_CF_ABORT) {
        run(cb, BPP_CL_SEND_ABORT_EVT);
        return;
    }
    cb->last_put_rsp = m->obx.rsp_code;
    // The printer wants more: a fresh packet is filled by the next read, and ca_ci_read sends it.
    if (m->obx.rsp_code == OBX_RSP_CONTINUE) {
        cb->p_pkt = OBX_HdrInit(cb->obx_handle, BPP_MTU);
        if (cb->p_pkt == NULL) {
            OBX_AbortReq(cb->obx_handle, NULL);
            reset_xfer(cb);
            report_u8(cb, BPP_SND_DOC_CMPL_EVT, BPP_DOC_FAIL);
            return;
        }
        read_next(cb);
        return;
    }
    UINT8 rsp = m->obx.rsp_code;
    reset_xfer(cb);
    UINT8 st = BPP_DOC_FAIL;
    if (rsp == OBX_RSP_OK || rsp == OBX_RSP_CONTINUE)
        st = BPP_DOC_OK;
    else if (rsp == OBX_RSP_BAD_REQUEST)
        st = BPP_DOC_REFUSED;
    else if (rsp == OBX_RSP_UNSUPPORTED_MEDIA_TYPE)
        st = BPP_DOC_UNSUPPORTED;
    /* a document with referenced objects is done when the printer has taken them */
    if (st == BPP_DOC_OK && bpp_snd_cb.obj_running) return;
    report_u8(cb, BPP_SND_DOC_CMPL_EVT, st);
}

void ca_abort(tBPP_CL_CB* cb, tBPP_MSG*) {
    // OBEX or the application still owes an answer, so the wish is just noted. The handler of that
    // answer sees the flag and goes on with the abort.
    if (cb->flags & (BPP_CF_OUTSTANDING | BPP_CF_CI)) {
        cb->flags |= BPP_CF_ABORT;
        return;
    }
    // No name means no transfer, so there is nothing to abort or report.
    if (cb->p_name == NULL) return;
    if (cb->fd < 0) {
        abort_done(cb);
        return;
    }
    bpp_close_fd(&cb->fd, close_fn(cb), cb->app_id);
    cb->flags |= BPP_CF_ABORT;
    OBX_AbortReq(cb->obx_handle, NULL);
}

void ca_send_abort(tBPP_CL_CB* cb, tBPP_MSG*) {
    // Both a response and a file answer may be pending. The handler of the later one raises this
    // event again, and then neither flag is left.
    if (cb->flags & (BPP_CF_OUTSTANDING | BPP_CF_CI)) return;
    cb->flags |= BPP_CF_ABORT;
    OBX_AbortReq(cb->obx_handle, NULL);
}

/* ---- SOAP requests ---- */

void send_get(tBPP_CL_CB* cb, BT_HDR* p, BOOLEAN final) {
    // p may be NULL for a Get without headers, which asks for the next part of an answer.
    cb->flags |= BPP_CF_OUTSTANDING;
    OBX_GetReq(cb->obx_handle, final, p);
}

/* The next part of the request text in a Get: parts go non-final with a Body, and one
 * empty final End-of-Body closes the request. */
void send_soap_part(tBPP_CL_CB* cb) {
    BT_HDR* p = OBX_HdrInit(cb->obx_handle, BPP_MTU);
    if (p == NULL) {
        free_parse(cb);
        cb->flags &= (UINT8) ~(BPP_CF_MORE_REQ | BPP_CF_EMPTY_END);
        report_u8(cb, BPP_SND_ERROR_EVT, 4);
        return;
    }
    // The text is out. Clearing both flags makes proc_soap_get_rsp treat the next response as the
    // answer, not as a go-ahead for another part.
    if (cb->flags & BPP_CF_EMPTY_END) {
        cb->flags &= (UINT8) ~(BPP_CF_EMPTY_END | BPP_CF_MORE_REQ);
        OBX_AddBodyEnd(p, OBX_AddBodyStart(p, NULL), 0, TRUE);
        free(cb->p_req);
        cb->p_req = NULL;
        cb->req_len = cb->req_off = 0;
        send_get(cb, p, TRUE);
        return;
    }
    // The type goes into the first packet only, and before the body is started, because the body
    // gets the room that is left. With room for 1000 bytes in each packet, a text of 2500 goes out
    // as 1000, 1000 and 500, followed by the empty final one.
    if (cb->req_off == 0) OBX_AddTypeHdr(p, BPP_SOAP_TYPE);
    UINT16 room = 0;
    UINT8* d = OBX_AddBodyStart(p, &room);
    UINT32 left = cb->req_len - cb->req_off;
    UINT16 n = (UINT16)(left < room ? left : room);
    memcpy(d, cb->p_req + cb->req_off, n);
    bpp_int_trace_soap(d, n);
    cb->req_off += n;
    OBX_AddBodyEnd(p, d, n, FALSE);
    // Each further part waits for a Continue response; this flag is how the response handler
    // knows.
    cb->flags |= BPP_CF_MORE_REQ;
    if (cb->req_off >= cb->req_len) cb->flags |= BPP_CF_EMPTY_END;
    send_get(cb, p, FALSE);
}

void proc_soap_get(tBPP_CL_CB* cb, tBPP_MSG* m) {
    bpp_free_pkt(&cb->p_pkt);
    if (m->soap.p_soap == NULL || m->soap.op == 0) {
        report_u8(cb, BPP_SND_ERROR_EVT, 1);
        return;
    }
    UINT8* text = NULL;
    UINT32 len = 0;
    UINT8 st = bpp_soap_build_buf(&m->soap.p_soap->m, FALSE, &text, &len);
    BPP_TRACE_DEBUG("bpp_ca_proc_soap_get:: after body_end sts = %02x", st);
    if (st != 0) {
        report_u8(cb, BPP_SND_ERROR_EVT, st);
        return;
    }
    // Drops the previous answer as well, so a record the application still holds from an earlier
    // event ends here.
    free_parse(cb);
    cb->p_req = text;
    cb->req_len = len;
    cb->req_off = 0;
    // Remembered for the answer, which may come without an operation of its own.
    cb->soap_op = m->soap.op;
    // A document in progress is aborted first. The request text is already stored, and abort_done
    // sends it once the abort is through.
    if (cb->b_op == BPP_OP_PUT) {
        BPP_TRACE_DEBUG("p_cb->b_op = %02x", cb->b_op);
        cb->flags |= BPP_CF_GET_W4_ABORT;
        ca_abort(cb, m);
        return;
    }
    send_soap_part(cb);
}

void proc_soap_get_rsp(tBPP_CL_CB* cb, tBPP_MSG* m) {
    cb->flags &= (UINT8)~BPP_CF_OUTSTANDING;
    UINT8 rsp = m->obx.rsp_code;
    if (cb->flags & BPP_CF_MORE_REQ) {
        if (rsp == OBX_RSP_CONTINUE) {
            send_soap_part(cb);
        } else {
            // Anything but Continue in the middle of the request ends it; the response code goes
            // to the application as the error.
            BPP_TRACE_DEBUG("Unexpected GetRsp() rsp code = %d", rsp);
            cb->flags &= (UINT8) ~(BPP_CF_MORE_REQ | BPP_CF_EMPTY_END);
            free_parse(cb);
            report_u8(cb, BPP_SND_ERROR_EVT, rsp);
        }
        return;
    }
    // One parser collects the answer over as many responses as it takes.
    if (cb->p_parse == NULL) {
        cb->p_parse = bpp_soap_parser_new(BPP_SIDE_SENDER);
        if (cb->p_parse == NULL) return;
    }
    BOOLEAN last = rsp != OBX_RSP_CONTINUE;
    // 0x10 is the result on which an event request asks again below; a packet without a body
    // leaves it in place.
    UINT8 res = 0x10;
    UINT8* d = NULL;
    UINT16 n = 0;
    BOOLEAN end = FALSE;
    if (m->obx.p_pkt && OBX_ReadBodyHdr(m->obx.p_pkt, &d, &n, &end)) {
        bpp_int_trace_soap(d, n);
        res = bpp_soap_parse(cb->p_parse, d, n, last);
    } else if (last) {
        // The end of the answer must reach the parser even if the last response has no body.
        res = bpp_soap_parse(cb->p_parse, NULL, 0, TRUE);
    }
    if (cb->p_parse->deliver) {
        // The operation number doubles as the event number for the application.
        UINT16 op = cb->p_parse->op ? cb->p_parse->op : cb->soap_op;
        report(cb, (UINT8)op, &cb->p_parse->snd);
    }
    // Ordinary requests ask on while the printer says Continue. An event request stops once the
    // parser gives another result than 0x10, and asks again even after OK while it still gives
    // 0x10.
    bool event_op = cb->soap_op == BPP_OP_GET_EVENT;
    if (rsp == OBX_RSP_CONTINUE) {
        if (!event_op || res == 0x10) send_get(cb, NULL, TRUE);
    } else if (event_op && res == 0x10 && rsp == OBX_RSP_OK) {
        send_get(cb, NULL, TRUE);
    }
    /* the record stays until the application frees it or the next request starts */
}

/* ---- referenced objects (printer side) ---- */

void proc_obj_get(tBPP_CL_CB* cb, tBPP_MSG* m) {
    bpp_free_pkt(&cb->p_pkt);
    cb->p_pkt = OBX_HdrInit(cb->obx_handle, BPP_MTU);
    if (cb->p_pkt == NULL) {
        report_u8(cb, BPP_PR_REF_OBJ_CMPL_EVT, 8);
        return;
    }
    OBX_AddTypeHdr(cb->p_pkt, BPP_REF_OBJ_TYPE);
    if (m->get_obj.p_obj_id) OBX_AddUtf8NameHdr(cb->p_pkt, m->get_obj.p_obj_id);
    UINT8 v[3][4];
    bpp_put_u32(v[0], m->get_obj.offset);
    bpp_put_u32(v[1], m->get_obj.count);
    memset(v[2], 0, 4);
    tOBX_TLV_ITEM t[3] = {{BPP_AP_OFFSET, 4, v[0]}, {BPP_AP_COUNT, 4, v[1]}, {BPP_AP_FILE_SIZE, 4, v[2]}};
    // Offset and count are sent in any case; the file size item, with value 0, is added on
    // request.
    OBX_AddAppParamHdr(cb->p_pkt, t, (UINT8)(m->get_obj.with_size ? 3 : 2));
    cb->b_op = 0;
    free(cb->p_name);
    cb->p_name = m->get_obj.p_name ? strdup(m->get_obj.p_name) : NULL;
    if (cb->p_name == NULL) {
        bpp_free_pkt(&cb->p_pkt);
        report_u8(cb, BPP_PR_REF_OBJ_CMPL_EVT, 8);
        return;
    }
    // The local file is opened before anything is sent. The finished packet waits in p_pkt until
    // ca_ci_open sends it.
    cb->flags |= BPP_CF_CI;
    cb->p_co->open(cb->p_name, BPP_OPEN_WRITE, 0, (UINT16)(0x6201 | bpp_ci_event_id(cb->handle, cb->chnl)),
                   cb->app_id);
}

void obj_last_check(tBPP_CL_CB* cb) {
    // Kept from proc_get_rsp, because the response is long handled when the write answer arrives.
    // Continue asks for the next part; another code ends the object and becomes its completion
    // status.
    UINT8 rsp = cb->rsp_code;
    bpp_free_pkt(&cb->p_pkt);
    if (rsp == OBX_RSP_CONTINUE) {
        send_get(cb, NULL, TRUE);
        return;
    }
    reset_xfer(cb);
    report_u8(cb, BPP_PR_REF_OBJ_CMPL_EVT, rsp);
}

void proc_get_rsp(tBPP_CL_CB* cb, tBPP_MSG* m) {
    cb->flags &= (UINT8)~BPP_CF_OUTSTANDING;
    if (cb->flags & BPP_CF_ABORT) {
        run(cb, BPP_CL_SEND_ABORT_EVT);
        return;
    }
    bpp_free_pkt(&cb->p_pkt);
    // The block takes the packet over because the application writes from its body after this
    // action returns. Clearing the message's pointer leaves a single owner.
    cb->p_pkt = m->obx.p_pkt;
    m->obx.p_pkt = NULL;
    cb->rsp_code = m->obx.rsp_code;
    UINT8* d = NULL;
    UINT16 n = 0;
    BOOLEAN end = FALSE;
    UINT8 has = cb->p_pkt ? OBX_ReadBodyHdr(cb->p_pkt, &d, &n, &end) : 0;
    // An error response may have a body too, but it is not part of the object and is not written.
    if (cb->rsp_code != OBX_RSP_CONTINUE && cb->rsp_code != OBX_RSP_OK) {
        obj_last_check(cb);
        return;
    }
    // The next Get waits until this part is written: ca_ci_write calls obj_last_check, which is
    // called directly when there is nothing to write.
    if (has && n) {
        cb->flags |= BPP_CF_CI;
        cb->p_co->write(cb->fd, d, n, (UINT16)(0x6203 | bpp_ci_event_id(cb->handle, cb->chnl)), cb->app_id);
        return;
    }
    obj_last_check(cb);
}

void ca_ci_write(tBPP_CL_CB* cb, tBPP_MSG* m) {
    cb->flags &= (UINT8)~BPP_CF_CI;
    if (cb->flags & BPP_CF_ABORT) {
        run(cb, BPP_CL_SEND_ABORT_EVT);
        return;
    }
    if (m->ci.status != 0) {
        /* the object cannot be kept: stop pulling it */
        cb->flags |= BPP_CF_ABORT;
        bpp_free_pkt(&cb->p_pkt);
        run(cb, BPP_CL_SEND_ABORT_EVT);
        return;
    }
    obj_last_check(cb);
}

void ca_get(tBPP_CL_CB* cb, tBPP_MSG* m) {
    // A new request is dropped while an abort is pending, since it would reuse the state the abort
    // still has to clean up.
    if (cb->flags & BPP_CF_ABORT) return;
    if (is_obj(cb))
        proc_obj_get(cb, m);
    else
        proc_soap_get(cb, m);
}

void ca_obx_evt(tBPP_CL_CB* cb, tBPP_MSG* m) {
    switch (m->obx.obx_event) {
        case OBX_PUT_RSP_EVT:
            proc_put_rsp(cb, m);
            break;
        case OBX_GET_RSP_EVT:
            if (is_obj(cb))
                proc_get_rsp(cb, m);
            else
                proc_soap_get_rsp(cb, m);
            break;
        case OBX_ABORT_RSP_EVT:
            cb->flags &= (UINT8)~BPP_CF_OUTSTANDING;
            // An aborted object is reported as a completion with the code for gone, where the
            // sender gets its own abort event.
            if (is_obj(cb)) {
                cb->flags &= (UINT8)~BPP_CF_ABORT;
                UINT8 rsp = OBX_RSP_GONE;
                reset_xfer(cb);
                report_u8(cb, BPP_PR_REF_OBJ_CMPL_EVT, rsp);
            } else {
                abort_done(cb);
            }
            break;
        case OBX_TIMEOUT_EVT:
            report(cb, is_obj(cb) ? BPP_PR_TIMEOUT_EVT : BPP_SND_TIMEOUT_EVT, NULL);
            break;
        default:
            break;
    }
}

void ca_free_mem(tBPP_CL_CB* cb, tBPP_MSG* m) {
    // Frees the record if it is the current one and no Get is out. A pointer from an earlier
    // answer is ignored, and a pending response may still have to be parsed into this record.
    if (m->free_mem.p_result && cb->p_parse && m->free_mem.p_result == &cb->p_parse->snd &&
        !(cb->flags & BPP_CF_OUTSTANDING)) {
        bpp_soap_parser_free(cb->p_parse);
        cb->p_parse = NULL;
    }
}

typedef void (*tACT)(tBPP_CL_CB*, tBPP_MSG*);
// In the order of the CA_ values.
const tACT act_tbl[CA_IGNORE] = {
    ca_init_sdp, ca_start_client, ca_stop_client, ca_send_authrsp, ca_obx_conn_rsp, ca_obx_password,
    ca_close,    ca_abort,        ca_send_abort,  ca_get,          ca_ci_write,     ca_put,
    ca_ci_read,  ca_free_mem,     ca_ci_open,     ca_obx_evt,      ca_close_compl,  ca_ci_compl};

}  // namespace

void bpp_cl_sm_execute(tBPP_CL_CB* cb, UINT16 event, tBPP_MSG* m) {
    if (cb->state == BPP_ST_FREE || cb->state > BPP_ST_CLOSING || event < 0x6201 || event > 0x6211) return;
    // For example, event 0x6202 in state 3 picks st_connected[1]: run ca_ci_read and stay
    // connected.
    tROW r = st_tbl[cb->state - 1][event - 0x6201];
    // The new state is stored before the action, because actions run further events and
    // ca_close_compl sets the state itself; storing it afterwards would undo that. The block is
    // not touched again after the action.
    cb->state = r.next;
    if (r.act != CA_IGNORE) act_tbl[r.act](cb, m);
}

void bpp_job_clt_start(tBPP_CL_CB* cb, tBPP_MSG* m) {
    if (cb->state != BPP_ST_FREE) {
        report_u8(cb, BPP_SND_START_EVT, 1);
        return;
    }
    const tBPP_SENDER_START* s = &m->snd_start;
    // Another service is ignored without a report, and the block stays free.
    if (s->service != 0) return;
    bpp_snd_cb.app_id = s->app_id;
    // Kept in the sender's control block because the status channel and the object server point to
    // the same call-outs.
    bpp_snd_cb.co = s->co;
    memset((void*)cb, 0, sizeof(*cb));
    cb->state = BPP_ST_IDLE;
    cb->fd = -1;
    cb->chnl = BPP_JOB_CHNL;
    cb->handle = BPP_SND_HANDLE;
    cb->sec_mask = s->sec_mask;
    memcpy(cb->peer, s->peer, BD_ADDR_LEN);
    cb->p_co = &bpp_snd_cb.co;
    cb->app_id = s->app_id;
    cb->service = 0;
    // A known channel number skips SDP: a made-up SDP result with that number leads straight to
    // ca_start_client.
    if (s->scn) {
        tBPP_MSG sm;
        memset((void*)&sm, 0, sizeof(sm));
        sm.hdr.event = BPP_CL_SDP_EVT;
        sm.sdp.scn = s->scn;
        bpp_cl_sm_execute(cb, BPP_CL_SDP_EVT, &sm);
    } else {
        run(cb, BPP_CL_API_START_EVT);
    }
}

void bpp_sts_clt_start(tBPP_CL_CB* cb, tBPP_MSG*) {
    // The status channel depends on the job channel, from which it takes the peer, so it does not
    // start without it; a second start is ignored.
    if (bpp_snd_cb.job.state == BPP_ST_FREE || cb->state != BPP_ST_FREE) return;
    memset((void*)cb, 0, sizeof(*cb));
    cb->state = BPP_ST_IDLE;
    cb->fd = -1;
    cb->chnl = BPP_STS_CHNL;
    cb->handle = BPP_SND_HANDLE;
    cb->sec_mask = 0;
    cb->p_co = &bpp_snd_cb.co;
    cb->app_id = bpp_snd_cb.app_id;
    memcpy(cb->peer, bpp_snd_cb.job.peer, BD_ADDR_LEN);
    cb->service = 1;
    run(cb, BPP_CL_API_START_EVT);
}

void bpp_obx_cl_cback(tOBX_HANDLE handle, UINT8 event, UINT8 rsp_code, tOBX_EVENT_DATA evt_data,
                      BT_HDR* p_pkt) {
    // Connect, close and password get events of their own. Everything else arrives as one event,
    // and ca_obx_evt sorts it by obx_event.
    UINT16 code = BPP_CL_OBX_EVT;
    if (event == OBX_CONNECT_RSP_EVT)
        code = BPP_CL_OBX_CONN_RSP_EVT;
    else if (event == OBX_CLOSE_IND_EVT)
        code = BPP_CL_OBX_CLOSE_EVT;
    else if (event == OBX_PASSWORD_EVT)
        code = BPP_CL_OBX_PSWD_EVT;
    UINT8 chnl = 0, h = BPP_SND_HANDLE;
    // The handle is matched against object clients, then the status channel, then the job channel.
    // Free blocks are skipped, as their stored handle means nothing.
    for (int i = 0; i < BPP_MAX_INST && chnl == 0; i++)
        if (bpp_cb.inst[i].obj.state != BPP_ST_FREE && bpp_cb.inst[i].obj.obx_handle == handle) {
            chnl = BPP_OBJ_CHNL;
            h = (UINT8)(i + 1);
        }
    if (chnl == 0 && bpp_snd_cb.sts.state != BPP_ST_FREE && bpp_snd_cb.sts.obx_handle == handle)
        chnl = BPP_STS_CHNL;
    if (chnl == 0 && bpp_snd_cb.job.state != BPP_ST_FREE && bpp_snd_cb.job.obx_handle == handle)
        chnl = BPP_JOB_CHNL;
    BPP_TRACE_EVENT("bpp_obx_cl_cback handle 0x%x event %d rsp 0x%x chnl %d", handle, event, rsp_code, chnl);
    tBPP_MSG* p = chnl ? bpp_msg_alloc(code, chnl, h, 0) : NULL;
    if (p == NULL) {
        // The packet came with the callback and belongs to this function until a message carries
        // it on, so without a message it is freed here.
        if (p_pkt) GKI_freebuf(p_pkt);
        return;
    }
    p->obx.obx_handle = handle;
    p->obx.obx_event = event;
    p->obx.data = evt_data;
    p->obx.p_pkt = p_pkt;
    p->obx.rsp_code = rsp_code;
    GOEP_SendMsg(p);
}
