// Recording stand-ins for the layers around the AV module: AVDTP, AVRCP, the arbiter,
// SDP and A2DP searches, L2CAP, the device manager, the application frame and the
// application's codec (it hands out the media buffers the test queued). The frame is the
// shared edge (bta_sys_edge.h): its messages are held for the test to pump into the module,
// its timers are listed and fired by hand; every call below the module is noted as a line
// of text.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "a2d_api.h"
#include "bta_av_int.h"
#include "bta_sys_edge.h"

struct AvFake {
    std::vector<std::string> calls;
    tAVDT_STREAM_CBACK* stream_cback[8] = {};  // by AVDTP handle
    tAVDT_CTRL_CBACK* avdt_ctrl = nullptr;
    tAVDT_CTRL_CBACK* proc_cback = nullptr;  // of the last discovery or capability request
    tAVDT_SEP_INFO* p_sep_info = nullptr;
    tAVDT_CFG* p_getcap = nullptr;
    tAVDT_CFG last_open_cfg = {};
    UINT8 last_open_seid = 0;
    tA2D_FIND_CBACK* a2d_find = nullptr;
    tAVRC_FIND_CBACK* avrc_find = nullptr;
    tAVRC_MSG_CBACK* rc_msg = nullptr;
    tAVRC_CTRL_CBACK* rc_ctrl = nullptr;
    UINT8 next_avdt_handle = 1;
    UINT8 next_rc_handle = 0;
    int l2c_queued = 0;  // what L2CA_FlushChannel(cid, 0) answers
    UINT8 role = 0;      // master
    bool role_readable = true;
    std::vector<UINT32> write_ts;
    std::vector<UINT8> write_frames;
    std::vector<tAVRC_MSG_PASS> pass_rsps;
    std::deque<BT_HDR*> media;  // what the codec's reads hand out, in order
    UINT16 codec_mtu = 0;       // what the codec was set up for
    void reset();
};
extern AvFake av_fake;

struct AvEvent {
    UINT8 event;
    tBTA_AV data;
};
extern std::vector<AvEvent> av_events;

void av_cback(UINT8 event, tBTA_AV* p);
void av_pump();
bool av_fire(TIMER_LIST_ENT* t);
bool av_called(const std::string& prefix);
int av_count(const std::string& prefix);
