// RFCOMM, the device manager's security, SDP, the stack task's timers and mailbox as the
// SIM Access core's tests see them: the port's bytes come from a queue, what it writes is
// kept message by message, events posted to the stack task are kept to be run.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "btu.h"
#include "btu_ext.h"
#include "port_api.h"
#include "sap_int.h"

struct SapFake {
    std::deque<std::vector<UINT8>> rx;   // what each read of the port finds, in turn
    std::vector<std::vector<UINT8>> tx;  // every PORT_WriteData call
    std::map<tGKI_TIMER_LIST_ENTRY*, UINT32> timers;
    std::vector<UINT16> removed_conn, removed_server;
    bool sec_ok = true, create_ok = true;
    UINT8 sec_id = 0;
    UINT16 sec_mask = 0;
    UINT32 sec_chan = 0;
    BOOLEAN sec_orig = TRUE;
    UINT32 port_mask = 0;
    tPORT_CALLBACK* port_cb = nullptr;
    UINT8 create_scn = 0;
    UINT16 create_mtu = 0;
    BOOLEAN create_server = FALSE;
    std::vector<UINT8> create_addr;
    BD_ADDR peer = {0x00, 0x11, 0x22, 0x00, 0x00, 0x0b};
    std::map<UINT16, std::vector<UINT8>> attrs;  // SDP attribute id, value
    std::vector<UINT16> classes;
    UINT16 profile = 0, profile_version = 0;
    std::vector<UINT8> proto_scn;
    bool sdp_ok = true;
};

extern SapFake sap_fake;
void sap_fake_reset();
// runs the posted port events in the stack task's order
void sap_fake_run_posted();
// a port event as RFCOMM gives it, posted and run
void sap_fake_port_event(UINT32 events);
// the port receives bytes in these reads, then the data event runs
void sap_fake_receive(const std::vector<std::vector<UINT8>>& reads);
// fires the disconnection timer if it runs
bool sap_fake_fire_timer();
// the bytes of one message (header and parameters, padded)
std::vector<UINT8> sap_msg(UINT8 id, const std::vector<std::pair<UINT8, std::vector<UINT8>>>& params);
