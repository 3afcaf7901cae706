// The layers below the Java socket layer as its tests see them: the frame dispatches each
// posted message at once, and RFCOMM, SDP, GAP and the device manager record their calls.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "bta_jv_int.h"
#include "btm_int.h"
#include "gap_api.h"
#include "port_api.h"

struct JvFake {
    // device manager
    std::set<UINT8> sec_services;  // ids with a security record
    bool sec_level_ok = true;
    std::vector<UINT8> scn_free;
    UINT8 next_scn = 2;
    std::vector<tBTM_INQ_INFO> inq;
    UINT16 disc_mode = 0;
    // RFCOMM
    struct Port {
        bool server;
        UINT8 scn;
        tPORT_CALLBACK* mgmt;
        tPORT_CALLBACK* ev = nullptr;
        UINT32 mask = 0;
        UINT8 fc = 0;
    };
    std::map<UINT16, Port> ports;
    int create_rc = PORT_SUCCESS;
    std::vector<UINT16> removed_conn, removed_srv;
    std::vector<std::vector<UINT8>> port_writes;
    BD_ADDR peer = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    // SDP
    std::set<UINT32> records;
    UINT32 next_rec = 0x10000;
    int attrs_added = 0;
    bool attr_ok = true;
    bool search_ok = true;
    bool cancel_ok = true;
    tSDP_DISC_CMPL_CB* disc_cb = nullptr;
    std::vector<tSDP_UUID> disc_uuids;
    // GAP
    std::map<UINT16, tGAP_CONN_CBACK*> gap;  // open handles
    std::vector<UINT16> gap_psms;
};

extern JvFake jv_fake;
void jv_fake_reset();

struct JvEv {
    tBTA_JV_EVT event;
    tBTA_JV data;
};
extern std::vector<JvEv> jv_events;
void jv_record(tBTA_JV_EVT event, tBTA_JV* p_data);
int jv_count(tBTA_JV_EVT event);
const JvEv* jv_last(tBTA_JV_EVT event);
