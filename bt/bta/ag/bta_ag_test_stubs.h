// What the audio gateway's tests see of the layers below it: the frame (bta_sys_edge.h) with
// its messages held for the test to pump and its timers; RFCOMM's ports with each port's
// bytes and peer (port_edge.h, by port), SDP's records and searches (sdp_api_edge.h) and the
// device manager's security and channels (btm_edge.h), all of them writing their calls in
// order into `calls` (edge_calls.h); and the SCO requests, which the gateway alone makes,
// recorded here.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bta_ag_int.h"
#include "bta_sys_edge.h"
#include "btm_edge.h"
#include "edge_calls.h"
#include "port_api.h"
#include "port_edge.h"
#include "sdp_api_edge.h"

struct AgFake {
    std::vector<std::string> calls;  // the frame's and the lower edges' calls, in order
    // SCO
    UINT16 next_sco = 0;
    UINT8 sco_create_rc = BTM_CMD_STARTED;
    std::map<UINT16, bool> sco_up;  // links that came up: removing them takes a disconnect
    std::map<UINT16, std::vector<UINT8>> sco_addr;
    tBTM_SCO_CB* sco_conn = nullptr;
    tBTM_SCO_CB* sco_disc = nullptr;
    tBTM_ESCO_CBACK* esco_cb = nullptr;
    std::vector<std::pair<UINT16, UINT8>> esco_rsp;   // packet types, status
    std::vector<std::pair<UINT8, UINT16>> esco_mode;  // link type, packet types
    std::vector<std::pair<bool, UINT16>> sco_create;  // originator, packet types
    bool hdq = false;
    // call-outs
    std::vector<std::string> raw;                 // bytes the data call-out got
    std::vector<std::pair<UINT16, UINT8>> audio;  // handle, state

    void reset();
};

extern AgFake ag_fake;

// Runs every queued message through the gateway's handler.
void ag_pump();
// Fires a running timer as the frame would.
bool ag_fire(TIMER_LIST_ENT* t);
// The callback events the gateway gave, with their data as they were.
struct AgEvent {
    UINT8 event;
    UINT16 handle;
    UINT16 num;
    UINT8 status;
    std::string str;
};
extern std::vector<AgEvent> ag_events;
void ag_cback(UINT8 event, tBTA_AG* p_data);
