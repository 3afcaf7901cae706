/* The multiplexer's receive path against a hostile peer: a multiplexer is brought up as
 * responder with a listening port on channel 5 and an opened DLC on DLCI 10, then the
 * input is a run of frames, each a length byte and that many bytes, delivered on the
 * channel as L2CAP delivers them; a length byte of 0 fires the multiplexer's or the
 * port's timer instead. */
#include <string.h>

#include <vector>

#include "rfc_edge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    bt_edge::rfc_fresh();
    bt_edge::l2ca.keep_out = false;
    const l2c_appl_info* l2c = bt_edge::rfc_l2c();
    if (!l2c) __builtin_trap(); /* RFCOMM's init registers PSM 3 */
    static BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    static BD_ADDR peer_addr = {1, 2, 3, 4, 5, 6};
    UINT16 h = 0;
    RFCOMM_CreateConnection(0x1101, 5, TRUE, 0, any, &h, bt_edge::sink_port);
    PORT_SetEventMask(h, 0x3FFFF);
    PORT_SetEventCallback(h, bt_edge::sink_port);
    bt_edge::RfcPeer peer;
    peer.initiator = true;
    l2c->pL2CA_ConnectInd_Cb(peer_addr, 0x40, RFCOMM_PSM, 1);
    l2c_cfg_info cfg = {};
    l2c->pL2CA_ConfigInd_Cb(0x40, &cfg);
    l2c->pL2CA_ConfigCfm_Cb(0x40, &cfg);
    bt_edge::rfc_rx(0x40, peer.ctrl(0, RFCOMM_SABME | RFCOMM_PF, true));
    bt_edge::rfc_rx(0x40, peer.uih(0, {0x83, 0x11, 10, 0xF0, 0, 0, 0xF4, 0x01, 0, 3}));
    bt_edge::rfc_rx(0x40, peer.ctrl(10, RFCOMM_SABME | RFCOMM_PF, true));
    size_t i = 0;
    while (i < size) {
        size_t n = data[i++];
        if (n == 0) {
            if (!bt_edge::btu_timers.running.empty())
                bt_edge::btu_timers_fire(bt_edge::btu_timers.running.begin()->first);
            continue;
        }
        if (n > size - i) n = size - i;
        bt_edge::rfc_rx(0x40, std::vector<UINT8>(data + i, data + i + n));
        i += n;
        /* the user reads now and then, so that credits and flow control move */
        if (h && (data[i - 1] & 0x0F) == 0) {
            char buf[256];
            UINT16 got = 0;
            PORT_ReadData(h, buf, sizeof buf, &got);
        }
    }
    return 0;
}
