/*
 * Holds the globals and canned answers that the Java socket tests run against: events handed to
 * jv_record collect in jv_events, where jv_count and jv_last look them up, and GAP opens and
 * closes are tracked in jv_fake. The other GAP calls answer without looking at the handle. Call
 * jv_fake_reset before a test sets up anything, since it replaces both globals.
 */
#include "bta_jv_test_stubs.h"

#include <string.h>

#include "bta_sys_edge.h"
#include "btm_edge.h"
#include "gap_api.h"
#include "l2c_api.h"
#include "port_edge.h"

JvFake jv_fake;
std::vector<JvEv> jv_events;

void jv_fake_reset() {
    jv_fake = JvFake{};
    jv_events.clear();
    bta_sys_edge::reset(bta_sys_edge::Delivery::kAtOnce);
    bt_edge::btm_reset();
    bt_edge::port_reset();
    bt_edge::port.rx_queue = 7;
}
void jv_record(tBTA_JV_EVT event, tBTA_JV* p_data) {
    JvEv e;
    e.event = event;
    e.data = *p_data;
    jv_events.push_back(e);
}
int jv_count(tBTA_JV_EVT event) {
    int n = 0;
    for (auto& e : jv_events) n += e.event == event;
    return n;
}
// Scans from the newest event back; the pointer reaches into jv_events and holds until the next
// jv_record or reset.
const JvEv* jv_last(tBTA_JV_EVT event) {
    for (auto it = jv_events.rbegin(); it != jv_events.rend(); ++it)
        if (it->event == event) return &*it;
    return nullptr;
}

BOOLEAN utl_set_device_class(tBTA_UTL_COD*, UINT8) {
    return TRUE;
}
void bta_dm_pm_active(const BD_ADDR) {}
int bta_jv_co_rfc_data(UINT32, void*, UINT16) {
    return 0;
}

// GAP
UINT16 GAP_ConnOpen(const char*, UINT8, BOOLEAN, const BD_ADDR, UINT16 psm, const l2c_cfg_info*, UINT16,
                    UINT8, tGAP_CONN_CBACK* p_cb) {
    // Takes the lowest free handle: with 0 and 2 open the next is 1, and a ninth open gets
    // GAP_INVALID_HANDLE.
    for (UINT16 h = 0; h < 8; h++)
        if (!jv_fake.gap.count(h)) {
            jv_fake.gap[h] = p_cb;
            jv_fake.gap_psms.push_back(psm);
            return h;
        }
    return GAP_INVALID_HANDLE;
}
UINT16 GAP_ConnClose(UINT16 h) {
    return jv_fake.gap.erase(h) ? GAP_SUCCESS : GAP_ERR_BAD_HANDLE;
}
UINT16 GAP_ConnReadData(UINT16, UINT8*, UINT16, UINT16* p_len) {
    *p_len = 0;
    return GAP_NO_DATA_AVAIL;
}
UINT16 GAP_GetRxQueueCnt(UINT16, UINT32* n) {
    *n = 0;
    return GAP_INVALID_HANDLE;
}
UINT16 GAP_ConnWriteData(UINT16, const UINT8*, UINT16 max_len, UINT16* p_len) {
    *p_len = max_len;
    return GAP_SUCCESS;
}
UINT8* GAP_ConnGetRemoteAddr(UINT16) {
    return jv_fake.gap_peer;
}
UINT16 GAP_ConnGetRemMtuSize(UINT16) {
    return 672;
}
