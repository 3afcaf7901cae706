// SDP's peer for the unit tests and fuzz targets of SDP and of the layers that search
// through it, on the shared edges: L2CAP is the recorded interface of l2ca_edge.h, whose
// callbacks this side plays as L2CAP would call them; the event layer's timers and the
// device manager are the real ones, set up afresh with SDP; the protocol-trace gates can be
// opened onto a recording of what SDP hands them. For tests and fuzz targets alike (no test
// framework here).
#pragma once

#include <string.h>

#include <vector>

#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "disp_gates.h"
#include "gki_int.h"
#include "l2ca_edge.h"
#include "sdp_int.h"

namespace sdp_peer {

typedef std::vector<UINT8> Bytes;

// The peer's address on every channel
inline const BD_ADDR kPeer = {1, 2, 3, 4, 5, 6};

// A fresh event layer and L2CAP record, then SDP's init (which registers PSM 1 with
// L2CAP), with this thread as the stack task: for a test that stands in for the device
// manager itself.
inline void fresh_over_btu() {
    static bool once = (GKI_init(), gki_adopt_thread(BTU_TASK, "BTU"), true);
    (void)once;
    ZQE_Init();
    bt_edge::l2ca_reset();
    sdp_init();
}

// The same with a fresh device manager under SDP.
inline void fresh() {
    static bool once = (GKI_init(), gki_adopt_thread(BTU_TASK, "BTU"), true);
    (void)once;
    ZQE_Init();
    btm_init();
    bt_edge::l2ca_reset();
    sdp_init();
}

// SDP's L2CAP callbacks (null before SDP registered)
inline const l2c_appl_info* l2c() {
    return bt_edge::l2ca_registered(SDP_PSM);
}

// A received SDU as L2CAP hands it up
inline BT_HDR* sdu(const Bytes& b) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 8 + b.size()));
    if (p == NULL) return NULL;
    p->offset = 8;
    p->len = (UINT16)b.size();
    p->layer_specific = 0;
    if (!b.empty()) memcpy((UINT8*)(p + 1) + 8, b.data(), b.size());
    return p;
}

// One PDU from the peer on channel `cid`.
inline void deliver(UINT16 cid, const Bytes& pdu) {
    BT_HDR* p = sdu(pdu);
    if (p != NULL) l2c()->pL2CA_DataInd_Cb(cid, p);
}

// L2CAP's configuration of channel `cid`: the peer's request with its MTU, then the
// confirm of SDP's own.
inline void configure(UINT16 cid, UINT16 mtu) {
    l2c_cfg_info cfg = {};
    cfg.mtu_present = TRUE;
    cfg.mtu = mtu;
    l2c()->pL2CA_ConfigInd_Cb(cid, &cfg);
    l2c_cfg_info ok = {};
    l2c()->pL2CA_ConfigCfm_Cb(cid, &ok);
}

// A channel the peer opens to this side's server, configured with the peer's MTU `mtu`:
// the server's connection, null unless SDP took it up and got to the connected state.
inline tCONN_CB* server_conn(UINT16 cid, UINT16 mtu) {
    if (l2c() == NULL) return NULL;
    l2c()->pL2CA_ConnectInd_Cb((UINT8*)kPeer, cid, SDP_PSM, 1);
    configure(cid, mtu);
    tCONN_CB* c = sdpu_find_ccb_by_cid(cid);
    return c != NULL && c->con_state == SDP_STATE_CONNECTED ? c : NULL;
}

// The channel of the search of `p_db` just asked for: L2CAP confirms it and both sides
// configure it, the peer with MTU `mtu`; the client's connection, null unless SDP got to
// the connected state (its first request then sent).
inline tCONN_CB* client_up(tSDP_DISCOVERY_DB* p_db, UINT16 mtu) {
    tCONN_CB* c = sdpu_find_ccb_by_db(p_db);
    if (c == NULL || l2c() == NULL) return NULL;
    UINT16 cid = c->connection_id;
    l2c()->pL2CA_ConnectCfm_Cb(cid, L2CAP_CONN_OK);
    configure(cid, mtu);
    return c->con_state == SDP_STATE_CONNECTED ? c : NULL;
}

// Plays a peer's answers to the search of `p_db` just asked for: PDUs, each after a length
// byte, until the search ends (or the bytes do); then the channel closes, which reports the
// result to the search's caller: confirmed when the search ended it, else the peer leaves.
inline void answer_search(tSDP_DISCOVERY_DB* p_db, const UINT8* data, size_t size) {
    tCONN_CB* c = client_up(p_db, 256);
    if (c == NULL) return;
    UINT16 cid = c->connection_id;
    size_t asked = bt_edge::l2ca.discs.size();
    size_t pos = 0;
    while (pos < size && bt_edge::l2ca.discs.size() == asked && c->con_state == SDP_STATE_CONNECTED) {
        size_t n = data[pos++];
        if (n > size - pos) n = size - pos;
        deliver(cid, Bytes(data + pos, data + pos + n));
        pos += n;
    }
    if (c->con_state != SDP_STATE_IDLE) {
        if (bt_edge::l2ca.discs.size() != asked)
            l2c()->pL2CA_DisconnectCfm_Cb(cid, 0);
        else
            l2c()->pL2CA_DisconnectInd_Cb(cid, FALSE);
    }
}

// ---- the protocol trace ----
// What went to the trace gates: each PDU with its direction and fragment flag, and each
// full attribute list.
struct Traced {
    Bytes pdu;
    BOOLEAN rcvd;
    BOOLEAN fragment;
};
inline std::vector<Traced> traced;
inline std::vector<Bytes> full_lists;

inline void rec_sdp(BT_HDR* p, BOOLEAN rcvd, BOOLEAN fragment) {
    const UINT8* d = (const UINT8*)(p + 1) + p->offset;
    traced.push_back({Bytes(d, d + p->len), rcvd, fragment});
}
inline void rec_full_list(UINT8* p, UINT16 len, UINT32) {
    full_lists.emplace_back(p, p + len);
}

// Opens the trace onto the recording, or (`on` false) closes it and takes the recording away.
inline void record_trace(bool on) {
    static tDISP_DECODERS d;
    memset(&d, 0, sizeof d);
    d.RPC_DispSdp = rec_sdp;
    d.RPC_DispSdpFullList = rec_full_list;
    DispSetDecoders(on ? &d : NULL);
    ZQE_SetProtocolTrace(on ? 3 : 0);
}

}  // namespace sdp_peer
