// The audio gateway's tests over the shared edges, with its SCO links and call-outs recorded
// here (see bta_ag_test_stubs.h).
#include "bta_ag_test_stubs.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

AgFake ag_fake;
std::vector<AgEvent> ag_events;

void AgFake::reset() {
    *this = AgFake();
    ag_events.clear();
    bta_sys_edge::reset(bta_sys_edge::Delivery::kHold);
    // The frame, the lower edges and note() append to the same vector, so a test can compare the
    // order of calls across layers.
    bta_sys_edge::frame.calls = &calls;
    bt_edge::call_log = &calls;
    bt_edge::port_reset();
    bt_edge::port.by_port = true;
    bt_edge::port.next_handle = 10;
    bt_edge::sdp_api_reset();
    bt_edge::sdp_api.search_ok = true;
    bt_edge::btm_reset();
    bt_edge::btm.scn = 2;
    bt_edge::btm.scn_advances = true;
}

void ag_pump() {
    // Handling a message may queue another, hence the loop; the bound ends a test whose messages
    // keep producing new ones.
    for (int guard = 0; guard < 10000 && bta_sys_edge::deliver_one(); guard++) {
    }
}

bool ag_fire(TIMER_LIST_ENT* t) {
    auto& timers = bta_sys_edge::frame.timers;
    auto it = timers.find(t);
    if (it == timers.end()) return false;
    // Erased before the callback runs, so a callback that starts the same timer again keeps its
    // new entry.
    timers.erase(it);
    if (t->p_cback) t->p_cback(t, 0);
    return true;
}

void ag_cback(UINT8 event, tBTA_AG* p) {
    AgEvent e{event, 0, 0, 0, ""};
    if (p != nullptr) {
        e.handle = p->hdr.handle;
        if (event == BTA_AG_OPEN_EVT) e.status = p->open.status;
        if (event == BTA_AG_CONN_EVT) e.num = p->conn.peer_feat;
        // Outside this range val is not read, and num, status and str keep their defaults unless
        // set above.
        if (event >= BTA_AG_SPK_EVT && event <= BTA_AG_AT_CBC_EVT) {
            e.num = p->val.num;
            e.status = p->val.idx;
            e.str = p->val.str;
        }
    }
    ag_events.push_back(e);
}

static void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
static void note(const char* fmt, ...) {
    char b[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(b, sizeof(b), fmt, ap);
    va_end(ap);
    ag_fake.calls.push_back(b);
}

/* ---- call-outs ---- */
void bta_ag_co_init(void) {
    note("co_init");
}
void bta_ag_co_audio_state(UINT16 handle, UINT8, UINT8 state) {
    ag_fake.audio.push_back({handle, state});
}
void bta_ag_co_data_open(UINT16, UINT8) {}
void bta_ag_co_data_close(UINT16) {}
void bta_ag_co_tx_write(UINT16, UINT8* p, UINT16 len) {
    ag_fake.raw.push_back(std::string((const char*)p, len));
}

/* ---- the device manager's SCO links (the gateway alone uses them) ---- */
UINT8 BTM_CreateSco(const BD_ADDR remote_bda, BOOLEAN is_orig, UINT16 pkt_types, UINT16* p_sco_inx,
                    tBTM_SCO_CB* p_conn_cb, tBTM_SCO_CB* p_disc_cb) {
    ag_fake.sco_create.push_back({is_orig != 0, pkt_types});
    // A refused request is still recorded, but uses up no index and leaves the caller's index and
    // the stored callbacks untouched.
    if (ag_fake.sco_create_rc != BTM_CMD_STARTED) return ag_fake.sco_create_rc;
    UINT16 i = ag_fake.next_sco++;
    ag_fake.sco_addr[i] = std::vector<UINT8>(remote_bda, remote_bda + BD_ADDR_LEN);
    *p_sco_inx = i;
    ag_fake.sco_conn = p_conn_cb;
    ag_fake.sco_disc = p_disc_cb;
    return BTM_CMD_STARTED;
}
UINT8 BTM_RemoveSco(UINT16 sco_inx) {
    note("sco_remove %d", sco_inx);
    if (!ag_fake.sco_addr.count(sco_inx)) return BTM_UNKNOWN_ADDR;
    // A link marked up keeps its address entry here, because its removal ends with a later
    // disconnect.
    if (ag_fake.sco_up[sco_inx]) return BTM_CMD_STARTED;
    ag_fake.sco_addr.erase(sco_inx);
    return BTM_SUCCESS;
}
void BTM_EScoConnRsp(UINT16, UINT8 hci_status, const tBTM_ESCO_PARAMS* p) {
    ag_fake.esco_rsp.push_back({p ? p->packet_types : 0, hci_status});
}
UINT8 BTM_SetEScoMode(UINT8 mode, const tBTM_ESCO_PARAMS* p) {
    ag_fake.esco_mode.push_back({mode, p->packet_types});
    return BTM_SUCCESS;
}
UINT8 BTM_RegForEScoEvts(UINT16, tBTM_ESCO_CBACK* cb) {
    ag_fake.esco_cb = cb;
    return BTM_SUCCESS;
}
UINT8* BTM_ReadScoBdAddr(UINT16 i) {
    auto it = ag_fake.sco_addr.find(i);
    return it == ag_fake.sco_addr.end() ? nullptr : it->second.data();
}
BOOLEAN marmot_is_hdq_headset(const BD_ADDR) {
    return ag_fake.hdq;
}
