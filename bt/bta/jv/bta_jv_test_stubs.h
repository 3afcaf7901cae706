// The layers below the Java socket layer as its tests see them: the frame dispatches each
// posted message at once, RFCOMM and the device manager are the shared recorded edges, and
// GAP (used by this layer alone) records its calls here. SDP and L2CAP are the shared
// recorded edges in the test and the raw fuzz target (jv_edges_reset), the real SDP client
// over the recorded L2CAP in the discovery fuzz target.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bta_jv_int.h"
#include "btm_int.h"
#include "gap_api.h"
#include "port_api.h"

struct JvFake {
    // GAP
    std::map<UINT16, tGAP_CONN_CBACK*> gap;  // open handles
    std::vector<UINT16> gap_psms;
    BD_ADDR gap_peer = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
};

extern JvFake jv_fake;
// GAP's record, the frame, RFCOMM's and the device manager's edges fresh, RFCOMM's receive
// queue holding seven bytes
void jv_fake_reset();
// ... and the recorded SDP and L2CAP fresh too, SDP's searches let start
void jv_edges_reset();

struct JvEv {
    tBTA_JV_EVT event;
    tBTA_JV data;
};
extern std::vector<JvEv> jv_events;
void jv_record(tBTA_JV_EVT event, tBTA_JV* p_data);
int jv_count(tBTA_JV_EVT event);
const JvEv* jv_last(tBTA_JV_EVT event);
