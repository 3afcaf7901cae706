// RFCOMM's edges for its unit tests and fuzz targets, with RFCOMM linked alone over the
// recorded L2CAP (l2ca_edge.h, reached through the AMP manager's channel calls of
// amp_chan_edge.h):
// - below, a peer that writes RFCOMM frames (address, control, length, credits, FCS built
//   here, not by RFCOMM's codec) and hands them to RFCOMM as L2CAP does, through the data
//   callback RFCOMM registered on PSM 3; what RFCOMM sends is read back from the SDUs
//   written to L2CAP;
// - what RFCOMM asks of the stack under it besides the channel: the stack task's timers
//   (btu_timer_edge.h: recorded, fired by the test through the handler RFCOMM routed their
//   types to) and the
//   device manager's access checks and packet size (answered as the test sets);
// - above, a recording of the port callbacks, one line each ("mgmt <code> <handle>",
//   "event 0x<mask> <handle>").
// For tests and fuzz targets alike (no test framework here).
#pragma once

#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "amp_chan_edge.h"
#include "btm_int.h"
#include "btu.h"
#include "btu_timer_edge.h"
#include "l2ca_edge.h"
#include "rfc_int.h"

namespace bt_edge {

typedef std::vector<UINT8> RfcBytes;

// ---- the stack under RFCOMM ----
struct RfcBelow {
    bool sec_hold = false;           // access checks wait (answered by the test)
    UINT8 sec_result = BTM_SUCCESS;  // what an access check answers
    int sec_requests = 0;
    UINT16 packet_size = 1021;  // the baseband packet size toward the peer
};
extern RfcBelow rfc_below;

// ---- above: the port callbacks ----
struct PortCalls {
    std::vector<std::string> log;
    std::vector<std::pair<UINT32, UINT16>> mgmt;  // code, handle
    std::vector<UINT32> events;                   // each event mask
    UINT32 all_events() const {
        UINT32 e = 0;
        for (UINT32 x : events) e |= x;
        return e;
    }
};
inline PortCalls port_calls;

inline void rec_port_mgmt(UINT32 code, UINT16 handle) {
    port_calls.mgmt.push_back({code, handle});
    port_calls.log.push_back("mgmt " + std::to_string(code) + " " + std::to_string(handle));
}
inline void rec_port_event(UINT32 code, UINT16 handle) {
    char b[40];
    snprintf(b, sizeof b, "event 0x%x %u", code, handle);
    port_calls.events.push_back(code);
    port_calls.log.push_back(b);
}
// the fuzz targets' sink
inline void sink_port(UINT32, UINT16) {}

// ---- below: the peer's frames ----
// The FCS of a frame's first `len` bytes (the reflected CRC-8 with x^8 + x^2 + x + 1).
inline UINT8 rfc_frame_fcs(const UINT8* p, size_t len) {
    UINT8 crc = 0xFF;
    for (size_t i = 0; i < len; i++) {
        crc ^= p[i];
        for (int b = 0; b < 8; b++) crc = (crc & 1) ? (UINT8)((crc >> 1) ^ 0xE0) : (UINT8)(crc >> 1);
    }
    return (UINT8)(0xFF - crc);
}

// The peer's side of a multiplexer: which end started it decides the C/R bits.
struct RfcPeer {
    bool initiator = false;

    UINT8 address(UINT8 dlci, bool cmd) const {
        bool cr = cmd ? initiator : !initiator;
        return (UINT8)((dlci << 2) | (cr ? 2 : 0) | 1);
    }
    static void length(RfcBytes& f, size_t n) {
        if (n < 128) {
            f.push_back((UINT8)((n << 1) | 1));
        } else {
            f.push_back((UINT8)(n << 1));
            f.push_back((UINT8)(n >> 7));
        }
    }
    // SABM, UA, DM or DISC (the control byte with P/F as given)
    RfcBytes ctrl(UINT8 dlci, UINT8 control, bool cmd) const {
        RfcBytes f = {address(dlci, cmd), control};
        length(f, 0);
        f.push_back(rfc_frame_fcs(f.data(), f.size()));
        return f;
    }
    // UIH (a command), with a credit byte when credits >= 0; its FCS over address and control
    RfcBytes uih(UINT8 dlci, const RfcBytes& info, int credits = -1) const {
        RfcBytes f = {address(dlci, true), (UINT8)(RFCOMM_UIH | (credits >= 0 ? RFCOMM_PF : 0))};
        length(f, info.size());
        if (credits >= 0) f.push_back((UINT8)credits);
        f.insert(f.end(), info.begin(), info.end());
        f.push_back(rfc_frame_fcs(f.data(), 2));
        return f;
    }
    // a control message on DLCI 0
    RfcBytes mx(UINT8 type, bool cmd, const RfcBytes& v) const {
        RfcBytes m = {(UINT8)((type << 2) | (cmd ? 2 : 0) | 1)};
        length(m, v.size());
        m.insert(m.end(), v.begin(), v.end());
        return uih(0, m);
    }
    static RfcBytes pn(UINT8 dlci, UINT8 cl, UINT16 n1, UINT8 k) {
        return {dlci, cl, 0, 0, (UINT8)n1, (UINT8)(n1 >> 8), 0, k};
    }
    // the DLCI byte of MSC, RLS and RPN
    static UINT8 db(UINT8 dlci) { return (UINT8)((dlci << 2) | 3); }
};

// Hands `bytes` to RFCOMM on channel `lcid` as L2CAP delivers a received SDU. False when
// RFCOMM registered no data callback.
inline bool rfc_rx(UINT16 lcid, const RfcBytes& bytes) {
    const l2c_appl_info* r = l2ca_registered(RFCOMM_PSM);
    if (!r || !r->pL2CA_DataInd_Cb) return false;
    BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 13 + bytes.size()));
    if (!p) return false;
    p->offset = 13;
    p->len = (UINT16)bytes.size();
    p->layer_specific = 0;
    if (!bytes.empty()) memcpy((UINT8*)(p + 1) + 13, bytes.data(), bytes.size());
    r->pL2CA_DataInd_Cb(lcid, p);
    return true;
}

// RFCOMM's L2CAP callbacks (null before RFCOMM registered)
inline const l2c_appl_info* rfc_l2c() {
    return l2ca_registered(RFCOMM_PSM);
}

// A fresh RFCOMM over fresh edges: buffers a previous run left queued back to their pools,
// every record emptied, then RFCOMM's init (which registers with the channel below).
inline void rfc_fresh() {
    static bool gki = (GKI_init(), true);
    (void)gki;
    void* b;
    for (auto& p : rfc_cb.port) {
        while ((b = GKI_dequeue(&p.tx.queue)) != NULL) GKI_freebuf(b);
        while ((b = GKI_dequeue(&p.rx.queue)) != NULL) GKI_freebuf(b);
    }
    for (auto& m : rfc_cb.rfc_mcb)
        while ((b = GKI_dequeue(&m.cmd_q)) != NULL) GKI_freebuf(b);
    rfc_below = RfcBelow();
    btu_timers_reset();
    port_calls = PortCalls();
    l2ca_reset();
    amp_chan_reset();
    RFCOMM_Init();
    rfc_trace_level = 0;
}

}  // namespace bt_edge
