// The device manager's services as the layers over it call them (security levels and
// access checks, inquiry, remote names, modes, class of device, server channels), for
// their unit tests and fuzz targets when they link the layer without the device manager:
// every call is recorded in `bt_edge::btm`, the callbacks handed down are kept for the test
// to run, and the inquiry database, remote names, the local device's state and address and
// the last link's disconnection reason are the test's own.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "btm_int.h"

namespace bt_edge {

// one BTM_SetSecurityLevel call
struct BtmSecLevel {
    BOOLEAN orig;
    UINT8 service_id;
    UINT16 level;
    UINT16 psm;
    UINT32 mx_proto, mx_chan;
    std::string name;  // the service's name as given
};

struct BtmRecord {
    // security
    bool level_ok = true;                 // what BTM_SetSecurityLevel answers
    std::vector<BtmSecLevel> levels;      // the levels granted, in order
    std::vector<UINT8> out_services;      // services named for outgoing connections
    std::vector<UINT32> out_chans;        // and the channel each was named for
    std::vector<UINT8> cleared;           // services cleared
    std::set<UINT8> services;             // the services holding a level now (granted, not cleared since)
    UINT8 sec_mode = 1;                   // what BTM_GetSecurityMode answers (BTM_SetSecurityMode sets it)
    int encryptions = 0;                  // encryption requests (each answered BTM_CMD_STARTED)
    int mx_calls = 0;                     // access requests
    BD_ADDR mx_addr = {0};                // the last one's peer
    std::vector<UINT32> mx_chans;         // the channel of each
    bool mx_async = false;                // keep the access callback for the test to run
    UINT8 mx_result = 0;                  // else run it at once with this result
    UINT8 mx_async_rc = BTM_CMD_STARTED;  // what a kept access request answers
    tBTM_SEC_CBACK* mx_cb = nullptr;
    void* mx_ref = nullptr;
    // server channels
    UINT8 scn = 9;              // what the next allocation gives
    bool scn_advances = false;  // and whether the one after gives the next channel (or the same)
    std::vector<UINT8> freed_scns;
    // inquiry, names
    UINT8 inq_rc = BTM_CMD_STARTED;
    int inquiries = 0, periodic = 0, cancels = 0;
    tBTM_CMPL_CB* inq_cmpl = nullptr;
    tBTM_INQ_RESULTS_CB* inq_results = nullptr;
    std::vector<tBTM_INQ_INFO> db;  // the inquiry database, in order
    UINT8 name_rc = BTM_CMD_STARTED;
    tBTM_CMPL_CB* name_cb = nullptr;
    std::vector<std::string> name_asked;  // addresses asked, as hex
    // modes and class
    UINT8 dev_class[3] = {0, 0, 0};
    int set_class_calls = 0;
    UINT8 set_class_rc = BTM_SUCCESS;
    std::vector<std::string> modes;  // the mode calls, in order ("conn 1", "disc 0", "pair 1")
    UINT8 conn_rc = BTM_SUCCESS;
    // the local device
    bool device_up = true;
    std::string local_name = "phone";
    BD_ADDR local_addr = {0x00, 0x11, 0x22, 0x00, 0x00, 0x0a};
    UINT8 acl_disc_reason = 0x13;  // why the last link went (remote user ended it)
};
extern BtmRecord btm;

// A fresh record.
void btm_reset();

// An address as twelve hex digits, as `name_asked` holds it.
std::string addr_hex(const UINT8* a);

}  // namespace bt_edge
