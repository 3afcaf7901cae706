// The upper edge of L2CAP and of the layers that hand upward in L2CAP's shape (the AMP
// manager's channel clients): a recording of every callback a layer makes, one line each
// ("cfm <cid> <result>", ...), with what they carried. A test points `calls` at its own
// record; the callbacks that answer (an AMP client's connect indication) add their answer
// on top of the recording in the test.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "l2c_int.h"

namespace bt_edge {

struct Calls {
    std::vector<std::string> log;
    std::map<UINT16, UINT32> rx;  // bytes received per channel
    std::vector<std::vector<UINT8>> sdus;
    std::vector<std::pair<UINT16, bool>> cong;
    UINT16 last_cfm = 0xFFFF;
    UINT8 ind_id = 0;
    l2c_cfg_info last_cfg{};
    std::vector<UINT16> pings;
};
inline Calls* calls = nullptr;

inline void rec_connect_ind(BD_ADDR, UINT16 lcid, UINT16 psm, UINT8 id) {
    calls->ind_id = id;
    calls->log.push_back("ind " + std::to_string(lcid) + " " + std::to_string(psm));
}
inline void rec_connect_cfm(UINT16 lcid, UINT16 r) {
    calls->last_cfm = r;
    calls->log.push_back("cfm " + std::to_string(lcid) + " " + std::to_string(r));
}
inline void rec_config_ind(UINT16 lcid, l2c_cfg_info* c) {
    calls->last_cfg = *c;
    calls->log.push_back("cfg_ind " + std::to_string(lcid));
}
inline void rec_config_cfm(UINT16 lcid, l2c_cfg_info* c) {
    calls->log.push_back("cfg_cfm " + std::to_string(lcid) + " " + std::to_string(c->result));
}
inline void rec_disconnect_ind(UINT16 lcid, BOOLEAN ack) {
    calls->log.push_back("disc_ind " + std::to_string(lcid) + " " + std::to_string(ack));
}
inline void rec_disconnect_cfm(UINT16 lcid, UINT16 r) {
    calls->log.push_back("disc_cfm " + std::to_string(lcid) + " " + std::to_string(r));
}
inline void rec_data(UINT16 lcid, BT_HDR* p) {
    calls->rx[lcid] += p->len;
    UINT8* d = (UINT8*)(p + 1) + p->offset;
    calls->sdus.emplace_back(d, d + p->len);
    GKI_freebuf(p);
}
inline void rec_congestion(UINT16 lcid, BOOLEAN on) {
    calls->cong.push_back({lcid, on != 0});
}
inline void rec_echo_rsp(UINT16 r) {
    calls->pings.push_back(r);
}

// A registration that records every L2CAP callback (echo answers go through their own call).
inline const l2c_appl_info kRecordingAppl = {
    rec_connect_ind,    rec_connect_cfm, nullptr,  rec_config_ind, rec_config_cfm, rec_disconnect_ind,
    rec_disconnect_cfm, nullptr,         rec_data, rec_congestion, nullptr};

// The fuzz targets' sink: accepts every callback, keeps nothing (received data freed).
inline void sink_connect_ind(BD_ADDR, UINT16, UINT16, UINT8) {}
inline void sink_config(UINT16, l2c_cfg_info*) {}
inline void sink_disconnect_ind(UINT16, BOOLEAN) {}
inline void sink_data(UINT16, BT_HDR* p) {
    GKI_freebuf(p);
}
inline void sink_tx_complete(UINT16, UINT16) {}
inline const l2c_appl_info kSinkAppl = {sink_connect_ind,    NULL, NULL, sink_config, sink_config,
                                        sink_disconnect_ind, NULL, NULL, sink_data,   NULL,
                                        sink_tx_complete};

}  // namespace bt_edge
