// What the audio gateway's tests see of the layers below it: the frame (bta_sys_edge.h) with
// its messages held for the test to pump, its timers and its calls in `calls`; the RFCOMM
// ports with their bytes, the SDP calls and the SCO requests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bta_ag_int.h"
#include "bta_sys_edge.h"
#include "port_api.h"

struct AgPort {
    bool server = false;
    UINT8 scn = 0;
    UINT16 uuid = 0;
    tPORT_CALLBACK* mgmt = nullptr;
    tPORT_CALLBACK* ev = nullptr;
    tPORT_DATA_CALLBACK* data = nullptr;
    BD_ADDR peer = {0};
    std::string rx;  // what PORT_ReadData gives
    std::string tx;  // what the gateway wrote
    bool removed = false;
};

struct AgFake {
    std::map<UINT16, AgPort> ports;
    UINT16 next_port = 10;
    int create_rc = PORT_SUCCESS;
    std::vector<std::string> calls;  // lower-layer calls, in order
    // SDP
    std::map<UINT32, std::vector<std::string>> records;  // attributes added, as text
    UINT32 next_record = 0x10000;
    UINT8 next_scn = 2;
    tSDP_DISC_CMPL_CB* sdp_cb = nullptr;
    tSDP_DISCOVERY_DB* sdp_db = nullptr;
    UINT16 sdp_uuid = 0;
    bool sdp_start_ok = true;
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
