// The lower edge of L2CAP and of the layers over it: a peer's ACL packets and the L2CAP
// PDUs in them built byte by byte for the receive path, and the ACL packets the stack sent
// read back. For unit tests and fuzz targets alike (no test framework here).
#pragma once

#include <string.h>

#include <initializer_list>
#include <vector>

#include "hci_edge.h"
#include "l2c_int.h"

namespace bt_edge {

// An ACL packet the stack sent: its handle, packet-boundary flags and what follows the HCI
// header (the L2CAP header first).
struct AclOut {
    UINT16 handle;
    UINT8 pbf;
    std::vector<UINT8> bytes;
    UINT16 cid() const { return bytes.size() >= 4 ? (UINT16)(bytes[2] | (bytes[3] << 8)) : 0; }
    UINT8 code() const { return bytes.size() >= 5 ? bytes[4] : 0; }
    UINT8 id() const { return bytes.size() >= 6 ? bytes[5] : 0; }
    UINT16 u16(size_t at) const { return (UINT16)(bytes[at] | (bytes[at + 1] << 8)); }
};
inline AclOut acl_out(const BT_HDR* p) {
    const UINT8* d = (const UINT8*)(p + 1) + p->offset;
    return {(UINT16)((d[0] | (d[1] << 8)) & 0x0FFF), (UINT8)(d[1] >> 4),
            std::vector<UINT8>(d + 4, d + p->len)};
}

// 16-bit fields, little-endian.
inline std::vector<UINT8> le16(std::initializer_list<UINT16> v) {
    std::vector<UINT8> o;
    for (UINT16 x : v) {
        o.push_back((UINT8)x);
        o.push_back((UINT8)(x >> 8));
    }
    return o;
}

// A basic L2CAP frame: length, CID, payload.
inline std::vector<UINT8> l2cap_pdu(UINT16 cid, const std::vector<UINT8>& payload) {
    std::vector<UINT8> b = {(UINT8)payload.size(), (UINT8)(payload.size() >> 8), (UINT8)cid,
                            (UINT8)(cid >> 8)};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// A signalling command: code, identifier, length, data.
inline std::vector<UINT8> sig_cmd(UINT8 code, UINT8 id, const std::vector<UINT8>& data) {
    std::vector<UINT8> c = {code, id, (UINT8)data.size(), (UINT8)(data.size() >> 8)};
    c.insert(c.end(), data.begin(), data.end());
    return c;
}

// An enhanced-retransmission or streaming frame on `cid`: control field and payload, then
// the frame check sequence over the whole frame.
inline std::vector<UINT8> fcr_pdu(UINT16 cid, const std::vector<UINT8>& ctl_and_payload) {
    std::vector<UINT8> b = {(UINT8)(ctl_and_payload.size() + 2), (UINT8)((ctl_and_payload.size() + 2) >> 8),
                            (UINT8)cid, (UINT8)(cid >> 8)};
    b.insert(b.end(), ctl_and_payload.begin(), ctl_and_payload.end());
    UINT16 fcs = l2c_fcr_updcrc(0, b.data(), (UINT16)b.size());
    b.push_back((UINT8)fcs);
    b.push_back((UINT8)(fcs >> 8));
    return b;
}

// A received ACL packet as the transport hands it over: HCI header (handle, flags `pbf`,
// length) and `body`.
inline BT_HDR* acl_in(UINT16 handle, UINT8 pbf, const std::vector<UINT8>& body) {
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3);
    p->event = BTU_MSG_ACL_DATA;
    p->offset = 0;
    p->layer_specific = 0;
    UINT8* d = (UINT8*)(p + 1);
    d[0] = (UINT8)handle;
    d[1] = (UINT8)((handle >> 8) | (pbf << 4));
    d[2] = (UINT8)body.size();
    d[3] = (UINT8)(body.size() >> 8);
    memcpy(d + 4, body.data(), body.size());
    p->len = (UINT16)(4 + body.size());
    return p;
}

// One whole L2CAP PDU from the peer behind `handle` through L2CAP's receive path.
inline void l2cap_rx(UINT16 handle, const std::vector<UINT8>& pdu) {
    l2c_rcv_acl_data(acl_in(handle, 2, pdu));
}

// An SDU of `n` bytes of `fill` for a layer to send, with room for the headers below it.
inline BT_HDR* sdu(UINT16 n, UINT8 fill = 0x5A) {
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3);
    p->offset = 13;
    p->len = n;
    p->event = 0;
    p->layer_specific = 0;
    memset((UINT8*)(p + 1) + 13, fill, n);
    return p;
}

}  // namespace bt_edge
