// The device manager, SDP, the stack task's timers and the trace gate as BNEP's and PAN's
// tests see them: every call is recorded, the timers are the test's to fire. L2CAP is the
// shared recorded interface (l2ca_edge.h), reset with the rest.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bnep_int.h"
#include "btm_int.h"
#include "l2ca_edge.h"

struct BnepFake {
    // timers: the entries running, with their time-out in seconds
    std::map<tGKI_TIMER_LIST_ENTRY*, UINT32> timers;
    std::vector<UINT32> timer_starts;  // every start's time-out, in order
    // device manager
    UINT8 sec_result = 0;
    bool sec_async = false;
    tBTM_SEC_CBACK* sec_cb = nullptr;
    void* sec_ref = nullptr;
    std::vector<UINT32> sec_chans;  // the channel (16-bit local UUID) of each check
    bool device_up = true;
    BD_ADDR local_addr = {0x00, 0x11, 0x22, 0x00, 0x00, 0x0a};
    std::vector<std::string> sec_levels;  // "orig|term service chan mask"
    std::vector<std::string> out_services;
    // SDP: records and their attributes (id, bytes as given)
    std::map<UINT32, std::map<UINT16, std::vector<UINT8>>> records;
    UINT32 next_record = 0x10000;
    int disp = 0;
};

extern BnepFake bnep_fake;
void bnep_fake_reset();
// fires a running timer as the stack task would
void bnep_fake_fire(tGKI_TIMER_LIST_ENTRY* p_tle);
