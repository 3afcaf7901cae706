/* A hostile peer's byte stream into a server session (first input byte even) or into a
 * connected client (odd), the second byte choosing the chunking. The profile on our side
 * answers every request and asks for every next part; what this side writes must stay a
 * sequence of whole OBEX packets. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "obx_int.h"
#include "port_edge.h"
#include "btu_timer_edge.h"

// Given to the server as its target when bit 1 of the first input byte is set; otherwise the
// server starts without one.
static const UINT8 fz_target[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                                    0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

// Answers from inside the callback, so each response re-enters the stack while it is still
// handling the request. The packet belongs to this function and is freed after the switch,
// whatever the event.
static void fz_srv(tOBX_HANDLE h, UINT8 ev, tOBX_EVENT_DATA d, BT_HDR* p) {
    switch (ev) {
        case OBX_CONNECT_REQ_EVT:
            OBX_ConnectRsp(h, OBX_RSP_OK, NULL);
            break;
        case OBX_PASSWORD_EVT:
            OBX_Password(h, (const UINT8*)"pw", 2, (const UINT8*)"me", 2);
            break;
        case OBX_PUT_REQ_EVT:
            OBX_PutRsp(h, OBX_RSP_CONTINUE, NULL);
            break;
        case OBX_GET_REQ_EVT: {
            // The body is added as not final and the response says Continue, so the peer can keep
            // asking for parts. If no buffer is available the response goes out without a packet.
            BT_HDR* r = OBX_HdrInit(h, 660);
            if (r) OBX_AddBodyHdr(r, (const UINT8*)"data", 4, FALSE);
            OBX_GetRsp(h, OBX_RSP_CONTINUE, r);
            break;
        }
        case OBX_SETPATH_REQ_EVT:
            OBX_SetPathRsp(h, OBX_RSP_OK, NULL);
            break;
        case OBX_ACTION_REQ_EVT:
            OBX_ActionRsp(h, OBX_RSP_OK, NULL);
            break;
        case OBX_ABORT_REQ_EVT:
            OBX_AbortRsp(h, OBX_RSP_OK, NULL);
            break;
        case OBX_DISCONNECT_REQ_EVT:
            OBX_DisconnectRsp(h, OBX_RSP_OK, NULL);
            break;
        case OBX_SESSION_REQ_EVT:
            if (d.sess.sess_op == 2) OBX_SessionRsp(h, OBX_RSP_OK, d.sess.ssn, 0, NULL);
            break;
        case OBX_SESSION_INFO_EVT:
            OBX_AddSuspendedSession(h, d.sess.peer_addr, d.sess.p_sess_info, d.sess.timeout, d.sess.ssn, 0);
            break;
        default:
            break;
    }
    if (p) GKI_freebuf(p);
}

// Counts the nested runs of fz_cl, as a request made there can bring the next response before it
// returns. Values 0 to 8 go on, which allows nine levels.
static int fz_depth;
static void fz_cl(tOBX_HANDLE h, UINT8 ev, UINT8 rsp, tOBX_EVENT_DATA, BT_HDR* p) {
    // Freed before the depth check, so the early return does not leak the packet.
    if (p) GKI_freebuf(p);
    if (fz_depth > 8) return; /* a peer answering everything at once would nest us deeply */
    fz_depth++;
    if (ev == OBX_PUT_RSP_EVT && rsp == OBX_RSP_CONTINUE) {
        BT_HDR* r = OBX_HdrInit(h, 660);
        if (r) OBX_AddBodyHdr(r, (const UINT8*)"more", 4, FALSE);
        OBX_PutReq(h, FALSE, r);
    } else if (ev == OBX_GET_RSP_EVT && rsp == OBX_RSP_CONTINUE) {
        OBX_GetReq(h, TRUE, NULL);
    } else if (ev == OBX_PASSWORD_EVT) {
        OBX_AuthResponse(h, (const UINT8*)"pw", 2, (const UINT8*)"me", 2, FALSE);
    }
    fz_depth--;
}

/* the written bytes must split into packets by their length fields */
static void fz_check_tx(void) {
    const std::vector<UINT8>& t = bt_edge::port.tx;
    size_t i = 0;
    // Each step jumps by the length field, which counts its own three leading bytes. Lengths of 3
    // and 5 in 8 written bytes move i from 0 to 3 to 8 and pass; with only 7 bytes written i would
    // overshoot and the check aborts.
    while (i + 3 <= t.size()) {
        size_t n = (size_t)((t[i + 1] << 8) | t[i + 2]);
        // A length below 3 cannot cover its own header, and 0 would keep the loop in place
        // forever.
        if (n < 3) abort();
        i += n;
    }
    if (i != t.size()) {
        fprintf(stderr, "tx %zu bytes, walked to %zu:", t.size(), i);
        for (UINT8 b : t) fprintf(stderr, " %02x", b);
        fprintf(stderr, "\n");
        abort();
    }
}

static void fz_event(tOBX_TRANSPORT* p_tb, UINT32 code) {
    tOBX_PORT_EVT e = {p_tb, code};
    // The handle tells which side owns the transport, so one helper serves both modes.
    if (p_tb->handle & OBX_CL_HANDLE_MASK)
        obx_cl_proc_evt(&e);
    else
        obx_sr_proc_evt(&e);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = false;
    // The buffer pools are set up once per process, while the stack, port and timers are reset for
    // each input so that runs do not influence one another.
    if (!init) {
        GKI_init();
        init = true;
    }
    if (size < 2 || size > 8000) return 0;
    OBX_Init();
    obx_cb.trace_level = 0;
    bt_edge::port_reset();
    bt_edge::btu_timers_reset();
    BOOLEAN client = data[0] & 1;
    // Gives 1 to 97 bytes per delivery, never 0, so the loop below always advances. A second byte
    // of 200 leaves 6 and gives 7.
    UINT16 chunk = (UINT16)(data[1] % 97 + 1);
    tOBX_HANDLE h = 0;
    if (!client) {
        tOBX_TARGET t;
        t.len = 16;
        memcpy(t.target, fz_target, 16);
        tOBX_StartParams sp;
        memset(&sp, 0, sizeof(sp));
        sp.p_target = (data[0] & 2) ? &t : NULL;
        sp.p_cback = fz_srv;
        sp.mtu = 1000;
        sp.scn = 3;
        sp.max_sessions = 1;
        sp.srm = OBX_SRM_ENABLE;
        sp.authenticate = (data[0] & 4) != 0;
        sp.nonce = (data[0] & 8) ? 0x55 : 0; /* reliable sessions offered */
        if (OBX_StartServer(&sp, &h) != OBX_SUCCESS) abort();
    } else {
        if (OBX_AllocSession(NULL, 3, NULL, fz_cl, &h) != OBX_SUCCESS) abort();
        static const BD_ADDR peer = {1, 2, 3, 4, 5, 6};
        if (OBX_CreateSession(peer, 1000, (data[0] & 2) != 0, 0, h, NULL) != OBX_SUCCESS) abort();
    }
    tOBX_TRANSPORT* p_tb = obx_port_handle_2cb(5);
    if (p_tb == NULL) abort();
    if (!client) fz_event(p_tb, OBX_RFC_EVT_CONNECTED);
    // The transport is looked up again before each use of p_tb, because handling the previous
    // bytes may have closed it.
    for (size_t pos = 2; pos < size && obx_port_handle_2cb(5); pos += chunk) {
        size_t n = size - pos < chunk ? size - pos : chunk;
        bt_edge::port.rx.insert(bt_edge::port.rx.end(), data + pos, data + pos + n);
        fz_event(p_tb, OBX_RFC_EVT_DATA);
        if (obx_port_handle_2cb(5)) fz_event(p_tb, OBX_RFC_EVT_FCS);
        /* a client that asked for the next part and got nothing yet may ask again */
        if (client && obx_cl_get_cb(h)) OBX_GetReq(h, TRUE, NULL);
    }
    // Checked before the close event, so the walk covers what was written while the input was
    // being handled.
    fz_check_tx();
    if (obx_port_handle_2cb(5)) fz_event(p_tb, OBX_RFC_EVT_CLOSED);
    if (!client) OBX_StopServer(h);
    return 0;
}
