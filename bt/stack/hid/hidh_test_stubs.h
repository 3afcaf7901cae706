// The device manager, SDP's database, the stack task's timers and the trace gate as the HID
// host core's tests see them. L2CAP is the shared recorded interface (l2ca_edge.h), reset
// with the rest.
#pragma once

#include <map>
#include <vector>

#include "btm_int.h"
#include "l2ca_edge.h"
#include "hidh_int.h"

struct HidFake {
    std::map<tGKI_TIMER_LIST_ENTRY*, UINT32> timers;
    UINT8 sec_result = 0;
    bool sec_async = false;
    tBTM_SEC_CBACK* sec_cb = nullptr;
    void* sec_ref = nullptr;
    UINT8 acl_reason = 0x13;
    std::vector<std::vector<UINT32>> sec_levels;  // orig, id, level, psm, chan
    tSDP_DISC_REC* db_rec = nullptr;              // what SDP_FindServiceInDb finds
    bool sdp_ok = true;
    tSDP_DISC_CMPL_CB* sdp_cb = nullptr;
};

extern HidFake hid_fake;
void hid_fake_reset();
void hid_fake_fire(tGKI_TIMER_LIST_ENTRY* p_tle);
