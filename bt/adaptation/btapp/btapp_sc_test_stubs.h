// The SIM Access core, the frame, the device manager, SDP and the framework socket as the
// SIM access module, its call-outs and its adaptation see them in tests: every call to the
// core and every framework message is recorded as a line, posted messages are run in turn.
#pragma once

#include <string>
#include <vector>

#include "bt_types.h"

struct ScFake {
    std::vector<std::string> sap;  // "ConnectRsp 0 256 1", "TransferAtrRsp 0 01033f00c0", ...
    std::vector<std::string> fw;   // "0x11F0 00112200000b"
    UINT8 start_result = 0;
    UINT32 next_sdp = 0x10005;
    std::vector<std::string> frame;  // the frame calls: "add_uuid 112d", ...
};

extern ScFake sc_fake;
void sc_fake_reset();
// runs every posted message until none is left
void sc_fake_pump();
// the module's registered mark in the frame, and the service classes it has added and not
// removed
bool sc_fake_registered();
std::vector<UINT16> sc_fake_uuids();
// the recorded core calls since the last take
std::vector<std::string> sc_fake_take();
