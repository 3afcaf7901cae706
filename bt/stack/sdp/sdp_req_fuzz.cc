/* Requests from a hostile client against a small record table: every answer must stay
 * within the peer's MTU and carry a parameter length that matches its bytes. The first
 * input byte picks the MTU; the rest is a run of PDUs, each prefixed by its length. */
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "sdp_edge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    sdp_peer::fresh();
    sdp_cb.trace_level = 0;
    for (int i = 0; i < 3; i++) {
        UINT32 h = SDP_CreateRecord();
        UINT16 spp = UUID_SERVCLASS_SERIAL_PORT;
        SDP_AddServiceClassIdList(h, 1, &spp);
        tSDP_PROTOCOL_ELEM pl[2] = {{UUID_PROTOCOL_L2CAP, 0, {0, 0}}, {UUID_PROTOCOL_RFCOMM, 1, {5, 0}}};
        SDP_AddProtocolList(h, 2, pl);
        std::vector<UINT8> name((size_t)(60 + 90 * i), 'n');
        SDP_AddAttribute(h, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, (UINT32)name.size(), name.data());
    }
    UINT16 mtu = (UINT16)(48 + data[0]);
    if (mtu > SDP_MTU_SIZE) mtu = SDP_MTU_SIZE;
    tCONN_CB* c = sdp_peer::server_conn(0x41, mtu);
    if (c == NULL) abort(); /* SDP takes up every channel a peer opens while it has room */
    size_t pos = 1;
    while (pos + 1 < size) {
        size_t n = data[pos++];
        if (n > size - pos) n = size - pos;
        bt_edge::l2ca.out.clear();
        sdp_peer::deliver(0x41, std::vector<UINT8>(data + pos, data + pos + n));
        pos += n;
        for (const bt_edge::L2caSdu& s : bt_edge::l2ca.out) {
            if (s.b.size() > mtu || s.b.size() < 5) abort();
            if ((size_t)((s.b[3] << 8) | s.b[4]) != s.b.size() - 5) abort();
        }
    }
    sdpu_release_ccb(c);
    return 0;
}
