/* The multiplexer's receive path against a hostile peer: a multiplexer is brought up as
 * responder with a listening port on channel 5 and an opened DLC on DLCI 10, then the
 * input is a run of frames, each a length byte and that many bytes, delivered on the
 * channel; a length byte of 0 fires the multiplexer's or the port's timer instead. */
#include <string.h>

#include <vector>

#include "rfc_test_stubs.h"

static void cb(UINT32, UINT16) {}

static std::vector<UINT8> frame(tRFC_MCB* peer, UINT8 dlci, UINT8 control, bool cmd) {
    UINT8 b[4];
    rfc_build_ctrl_frame(peer, b, dlci, control, cmd);
    return std::vector<UINT8>(b, b + 4);
}

static std::vector<UINT8> mx(tRFC_MCB* peer, const std::vector<UINT8>& m) {
    UINT8 h[5];
    UINT16 n = rfc_build_uih_header(peer, h, 0, (UINT16)m.size(), FALSE, 0);
    std::vector<UINT8> f(h, h + n);
    f.insert(f.end(), m.begin(), m.end());
    f.push_back(rfc_calc_fcs(2, f.data()));
    return f;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    rfc_test_reset();
    static BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    static BD_ADDR peer_addr = {1, 2, 3, 4, 5, 6};
    UINT16 h = 0;
    RFCOMM_CreateConnection(0x1101, 5, TRUE, 0, any, &h, cb);
    PORT_SetEventMask(h, 0x3FFFF);
    PORT_SetEventCallback(h, cb);
    tRFC_MCB peer;
    memset(&peer, 0, sizeof(peer));
    peer.is_initiator = TRUE;
    RFCOMM_ConnectInd(peer_addr, 0x40, RFCOMM_PSM, 1);
    l2c_cfg_info cfg = {};
    RFCOMM_ConfigInd(0x40, &cfg);
    RFCOMM_ConfigCnf(0x40, &cfg);
    rfc_test_rx(0x40, frame(&peer, 0, RFCOMM_SABME | RFCOMM_PF, true));
    rfc_test_rx(0x40, mx(&peer, {0x83, 0x11, 10, 0xF0, 0, 0, 0xF4, 0x01, 0, 3}));
    rfc_test_rx(0x40, frame(&peer, 10, RFCOMM_SABME | RFCOMM_PF, true));
    size_t i = 0;
    while (i < size) {
        size_t n = data[i++];
        if (n == 0) {
            if (!rfc_test_timers.empty()) rfc_test_fire(rfc_test_timers.begin()->first);
            continue;
        }
        if (n > size - i) n = size - i;
        rfc_test_rx(0x40, std::vector<UINT8>(data + i, data + i + n));
        i += n;
        /* the user reads now and then, so that credits and flow control move */
        if (h && (data[i - 1] & 0x0F) == 0) {
            char buf[256];
            UINT16 got = 0;
            PORT_ReadData(h, buf, sizeof buf, &got);
        }
    }
    rfc_test_sent.clear();
    return 0;
}
