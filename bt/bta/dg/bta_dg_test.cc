// The data gateway against the shared recorded edges of RFCOMM's ports, SDP, the device
// manager and the BTA system frame, with the DUN core's calls and the call-outs recorded
// here: servers sharing a record, a listen that fails, clients found by name, the data
// paths and signals.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "bta_dg_int.h"
#include "bta_sys_edge.h"
#include "btm_edge.h"
#include "btm_int.h"
#include "btm_sec_int.h"
#include "dun_api.h"
#include "gki.h"
#include "port_edge.h"
#include "sdp_api_edge.h"

namespace {

using bt_edge::btm;
using bt_edge::port;
using bt_edge::sdp_api;

// Drives the gateway through its public calls and checks what comes out at its edges. The DUN
// functions and call-outs defined here record their arguments in f, and cback collects the
// gateway's events in evs. Messages are delivered at once, so a result can be checked right after
// the call that caused it. A test plays RFCOMM by calling the callback saved in f.mgmt for a port
// or the one in port.event_cbs, and plays SDP by calling sdp_api.search_cb. SetUp resets all of
// this before each test.
struct Listen {
    UINT16 uuid;
    std::string name;
    UINT8 scn;
    UINT16 mtu;
    UINT8 sec_mask;
};
struct PeerRec {
    // An int, so that -1 stays apart from every channel number.
    int scn;  // -1: no RFCOMM
    std::string name;
};
// Everything the fakes record and the answers they give; SetUp replaces it whole, so nothing
// carries over between tests.
struct Fake {
    std::vector<std::string> frame_calls;           // the frame's record
    std::vector<std::pair<UINT16, UINT8>> records;  // DUN_AddRecord: uuid, scn
    // DUN
    std::vector<Listen> listens;
    // Taken by call number, failed calls included: {OK, FAIL, OK} fails only the second listen.
    std::vector<int> listen_rc;  // per listen call, DUN_SUCCESS when missing
    // Ports are numbered from 1 and never reused within a test; a failed listen or connect uses no
    // number.
    UINT16 next_port = 1;
    std::vector<UINT16> shut, closed;
    std::vector<std::pair<UINT16, UINT8>> connects;  // uuid, scn
    UINT8 connect_rc = DUN_SUCCESS;
    // The management callback the gateway passed for each port; calling it with PORT_SUCCESS or
    // PORT_CLOSED plays a connection coming up or going down.
    std::map<UINT16, tPORT_CALLBACK*> mgmt;
    // the peer's records a search finds, each with its service name
    std::vector<tSDP_DISC_REC> recs;
    // Owns the attribute bytes that the entries of recs point to, so it has to live as long as
    // they do.
    std::vector<std::vector<UINT8>> attr_store;
    // call-outs
    UINT8 path_cfg = 0;
    std::vector<std::string> co;  // call-out names in order
    UINT16 co_open_mtu = 0;
    UINT8 co_signals = 0, co_values = 0;
};
Fake f;

// One event as the application saw it.
struct Ev {
    tBTA_DG_EVT event;
    tBTA_DG data;
};
std::vector<Ev> evs;
// The data is copied so that a test can read it after the callback has returned. BTA_DG_ENABLE_EVT
// comes with NULL and leaves it zeroed.
void cback(tBTA_DG_EVT event, tBTA_DG* p) {
    Ev e{event, {}};
    if (p) e.data = *p;
    evs.push_back(e);
}
int count(tBTA_DG_EVT e) {
    int n = 0;
    for (auto& x : evs) n += x.event == e;
    return n;
}
// Returns the newest event of that kind, or nullptr. The pointer is into evs, so it must not be
// kept across calls that may add events.
const Ev* last(tBTA_DG_EVT e) {
    for (auto it = evs.rbegin(); it != evs.rend(); ++it)
        if (it->event == e) return &*it;
    return nullptr;
}
// the frame calls of one kind, in order ("add_uuid 1103")
std::vector<std::string> frame_calls(const std::string& kind) {
    std::vector<std::string> r;
    // Matches the bare word or the word and a space, so a call whose name merely starts with kind
    // is left out.
    for (auto& c : f.frame_calls)
        if (c == kind || c.rfind(kind + " ", 0) == 0) r.push_back(c);
    return r;
}
// the SDP records created, deleted or not, in order
std::vector<UINT32> created() {
    std::vector<UINT32> r;
    // Handles are given out in sequence, so the ones between a fresh record's first number and the
    // current one are those created in this test.
    for (UINT32 h = bt_edge::SdpApiRecord().next_record; h < sdp_api.next_record; h++) r.push_back(h);
    return r;
}

}  // namespace

// Supplies the address copy that BTA_DgOpen links against.
void bdcpy(BD_ADDR a, const BD_ADDR b) {
    memcpy(a, b, BD_ADDR_LEN);
}

// DUN core
UINT8 DUN_AddRecord(UINT16 uuid, const char*, UINT8 scn, UINT16, UINT32) {
    f.records.push_back({uuid, scn});
    return DUN_SUCCESS;
}
UINT8 DUN_Listen(UINT16 uuid, const char* name, UINT8 scn, UINT16 mtu, UINT8 sec_mask, UINT16* p_port,
                 tPORT_CALLBACK* mgmt) {
    // The index is taken before the push, so it is this call's own position in listen_rc.
    size_t i = f.listens.size();
    f.listens.push_back({uuid, name, scn, mtu, sec_mask});
    // A failing listen leaves p_port untouched and saves no callback, yet stays in listens, which
    // therefore counts attempts.
    if (i < f.listen_rc.size() && f.listen_rc[i] != DUN_SUCCESS) return (UINT8)f.listen_rc[i];
    *p_port = f.next_port++;
    f.mgmt[*p_port] = mgmt;
    return DUN_SUCCESS;
}
UINT8 DUN_Connect(UINT16 uuid, BD_ADDR, UINT8 scn, UINT16, UINT8, UINT16* p_port, tPORT_CALLBACK* mgmt) {
    f.connects.push_back({uuid, scn});
    if (f.connect_rc != DUN_SUCCESS) return f.connect_rc;
    *p_port = f.next_port++;
    f.mgmt[*p_port] = mgmt;
    return DUN_SUCCESS;
}
UINT8 DUN_Close(UINT16 h) {
    f.closed.push_back(h);
    return DUN_SUCCESS;
}
UINT8 DUN_Shutdown(UINT16 h) {
    f.shut.push_back(h);
    return DUN_SUCCESS;
}

// call-outs
UINT8 bta_dg_co_init(UINT16, UINT8) {
    f.co.push_back("init");
    // The gateway learns its path configuration from this result, so a test must set path_cfg
    // before it listens or opens.
    return f.path_cfg;
}
void bta_dg_co_open(UINT16, UINT8, UINT8, UINT16 mtu) {
    f.co.push_back("open");
    f.co_open_mtu = mtu;
}
void bta_dg_co_close(UINT16, UINT8) {
    f.co.push_back("close");
}
void bta_dg_co_tx_path(UINT16, UINT8) {
    f.co.push_back("tx_path");
}
void bta_dg_co_rx_path(UINT16, UINT8, UINT16) {
    f.co.push_back("rx_path");
}
void bta_dg_co_tx_write(UINT16, UINT8, UINT8*, UINT16) {
    f.co.push_back("tx_write");
}
void bta_dg_co_tx_writebuf(UINT16, UINT8, BT_HDR* p) {
    f.co.push_back("tx_writebuf");
    // The call-out owns the buffer it is handed, so the fake must free it.
    GKI_freebuf(p);
}
void bta_dg_co_rx_flow(UINT16, UINT8, BOOLEAN) {
    f.co.push_back("rx_flow");
}
void bta_dg_co_control(UINT16, UINT8, UINT8 s, UINT8 v) {
    f.co.push_back("control");
    f.co_signals = s;
    f.co_values = v;
}

namespace {

class Dg : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_init();
        // Comes before the frame is given &f.frame_calls; the assignment keeps f at the same
        // address, so that pointer stays good.
        f = Fake{};
        bt_edge::btm_reset();
        bt_edge::port_reset();
        // Differs from the 1670 asked for, so a test can tell the negotiated size from the
        // requested one.
        port.queue_mtu = 1000;
        bt_edge::sdp_api_reset();
        sdp_api.search_ok = true;
        // Delivers each message inside the call that sends it.
        bta_sys_edge::reset(bta_sys_edge::Delivery::kAtOnce);
        bta_sys_edge::frame.calls = &f.frame_calls;
        evs.clear();
        BTA_DgEnable(cback);
        ASSERT_TRUE(bta_sys_edge::registered(BTA_ID_DG));
        ASSERT_EQ(1, count(BTA_DG_ENABLE_EVT));
        // Drops the enable event, so that evs[0] is the first event of the test itself.
        evs.clear();
    }
    void TearDown() override {
        BTA_DgDisable();
        // The next enable zeroes the blocks, so a search buffer still held by a client that was
        // closing has to be given back here.
        for (auto& s : bta_dg_cb.scb)
            if (s.in_use && s.p_disc_buf) bta_dg_scb_dealloc(&s);
    }
    // the peer's records for the next discovery
    void peer(std::vector<PeerRec> recs) {
        // Sized in full before any address is taken: sdp_api.db and sdp_api.rfcomm hold pointers
        // to these elements, which a later growth would move.
        f.recs.assign(recs.size(), tSDP_DISC_REC{});
        f.attr_store.clear();
        sdp_api.db.clear();
        sdp_api.rfcomm.clear();
        for (auto& r : recs) {
            std::vector<UINT8> b(sizeof(tSDP_DISC_ATTR) + r.name.size() + 8, 0);
            tSDP_DISC_ATTR* a = (tSDP_DISC_ATTR*)b.data();
            a->attr_id = ATTR_ID_SERVICE_NAME;
            // The length alone ends the name; no terminator is counted unless the string carries
            // one, as one case of the name test does.
            a->attr_len_type = (UINT16)r.name.size();
            memcpy(a->attr_value.array, r.name.data(), r.name.size());
            f.attr_store.push_back(std::move(b));
        }
        for (size_t i = 0; i < recs.size(); i++) {
            f.recs[i].p_first_attr = (tSDP_DISC_ATTR*)f.attr_store[i].data();
            sdp_api.db.push_back(&f.recs[i]);
            // A record without an entry here has no RFCOMM channel to offer.
            if (recs[i].scn >= 0) sdp_api.rfcomm[&f.recs[i]] = (UINT8)recs[i].scn;
        }
    }
    // Three servers with the same service and name but app ids 5, 6 and 7.
    void dun_servers() {
        for (UINT8 app = 5; app <= 7; app++) BTA_DgListen(BTA_DG_SERVICE_DUN, 1, "Dial-up Networking", app);
    }
};

// The record, the channel and the UUID are shared by all three servers, so the first two shutdowns
// must leave them alone and only the third may remove them. Each server still has its own port.
TEST_F(Dg, ThreeDialUpServersShareOneRecordAndChannelUntilTheLastGoes) {
    dun_servers();
    ASSERT_EQ(3, count(BTA_DG_LISTEN_EVT));
    EXPECT_EQ(1u, created().size());
    ASSERT_EQ(1u, f.records.size());
    EXPECT_EQ(0x1103, f.records[0].first);
    EXPECT_EQ(std::vector<std::string>{"add_uuid 1103"}, frame_calls("add_uuid"));
    ASSERT_EQ(3u, f.listens.size());
    for (auto& l : f.listens) {
        // All three listen on the channel that went into the one record, though each passed only a
        // mask of 1 and got the full dial-up mask.
        EXPECT_EQ(f.records[0].second, l.scn);
        EXPECT_EQ(1670, l.mtu);
        // authorise, authenticate and encrypt
        EXPECT_EQ(BTM_SEC_IN_AUTHORIZE | BTM_SEC_IN_AUTHENTICATE | BTM_SEC_IN_ENCRYPT, l.sec_mask);
    }
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(i + 1, evs[(size_t)i].data.listen.handle);
        EXPECT_EQ(5 + i, evs[(size_t)i].data.listen.app_id);
        EXPECT_EQ(BTA_DG_PORT_EV_MASK, port.masks[(UINT16)(i + 1)]);
    }
    BTA_DgShutdown(1);
    BTA_DgShutdown(2);
    EXPECT_TRUE(sdp_api.deleted.empty());
    EXPECT_TRUE(btm.freed_scns.empty());
    EXPECT_TRUE(frame_calls("remove_uuid").empty());
    BTA_DgShutdown(3);
    EXPECT_EQ(std::vector<UINT32>{created()[0]}, sdp_api.deleted);
    EXPECT_EQ(std::vector<UINT8>{f.records[0].second}, btm.freed_scns);
    // 3 is the entry of bta_dg_sec_id for dial-up networking, cleared once and not per server.
    EXPECT_EQ(std::vector<UINT8>{3}, btm.cleared);
    EXPECT_EQ(std::vector<std::string>{"remove_uuid 1103"}, frame_calls("remove_uuid"));
    EXPECT_EQ((std::vector<UINT16>{1, 2, 3}), f.shut);
    for (auto& s : bta_dg_cb.scb) EXPECT_FALSE(s.in_use);
}

// A mask of 0 must reach DUN_Listen unchanged, in contrast to dial-up networking, where it is
// raised.
TEST_F(Dg, SerialPortKeepsTheCallersSecurityMask) {
    BTA_DgListen(BTA_DG_SERVICE_SPP, 0, "Serial Port", 4);
    ASSERT_EQ(1u, f.listens.size());
    EXPECT_EQ(0x1101, f.listens[0].uuid);
    EXPECT_EQ(0, f.listens[0].sec_mask);
    EXPECT_EQ(1, count(BTA_DG_LISTEN_EVT));
}

// There are five blocks. The sixth listen finds none and vanishes without an event; after handle 2
// is shut down, the next listen takes over that handle.
TEST_F(Dg, ASixthServerIsDropped) {
    for (UINT8 i = 0; i < 6; i++)
        BTA_DgListen(BTA_DG_SERVICE_SPP, 0, ("port" + std::to_string(i)).c_str(), i);
    EXPECT_EQ(5, count(BTA_DG_LISTEN_EVT));
    EXPECT_EQ(5u, f.listens.size());
    EXPECT_EQ(0, count(BTA_DG_CLOSE_EVT));
    BTA_DgShutdown(2);
    BTA_DgListen(BTA_DG_SERVICE_SPP, 0, "again", 7);
    const Ev* e = last(BTA_DG_LISTEN_EVT);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(2, e->data.listen.handle);
    EXPECT_EQ(7, e->data.listen.app_id);
}

// The second listen fails and its block, handle 2, is freed at once, so the third server gets
// handle 2 with its own app id 7. Handle 3 stays free until the retry takes it.
TEST_F(Dg, AFailingListenReportsTheServerClosedAndFreesItsBlock) {
    f.listen_rc = {DUN_SUCCESS, DUN_FAIL, DUN_SUCCESS};
    dun_servers();
    ASSERT_EQ(3u, evs.size());
    EXPECT_EQ(BTA_DG_LISTEN_EVT, evs[0].event);
    EXPECT_EQ(BTA_DG_CLOSE_EVT, evs[1].event);
    EXPECT_EQ(2, evs[1].data.close.handle);
    EXPECT_EQ(6, evs[1].data.close.app_id);
    // the freed block is taken first by the next server
    EXPECT_EQ(BTA_DG_LISTEN_EVT, evs[2].event);
    EXPECT_EQ(2, evs[2].data.listen.handle);
    EXPECT_EQ(7, evs[2].data.listen.app_id);
    EXPECT_FALSE(bta_dg_cb.scb[2].in_use);
    // the others still share the record
    EXPECT_TRUE(sdp_api.deleted.empty());
    EXPECT_TRUE(btm.freed_scns.empty());
    // a retry listens on the same shared record
    BTA_DgListen(BTA_DG_SERVICE_DUN, 1, "Dial-up Networking", 6);
    EXPECT_EQ(3, last(BTA_DG_LISTEN_EVT)->data.listen.handle);
    // listens[3] is the retry, the fourth attempt, as the failed one was recorded too.
    EXPECT_EQ(f.listens[0].scn, f.listens[3].scn);
    EXPECT_EQ(1u, created().size());
}

// With no other server on the record, the failure has to undo everything the listen set up, in the
// same way as the last shutdown does.
TEST_F(Dg, ALoneFailingListenRemovesItsRecordAndChannel) {
    f.listen_rc = {DUN_FAIL};
    BTA_DgListen(BTA_DG_SERVICE_DUN, 1, "Dial-up Networking", 5);
    EXPECT_EQ(0, count(BTA_DG_LISTEN_EVT));
    EXPECT_EQ(1, count(BTA_DG_CLOSE_EVT));
    EXPECT_EQ(created(), sdp_api.deleted);
    EXPECT_EQ(1u, btm.freed_scns.size());
    EXPECT_EQ(std::vector<std::string>{"remove_uuid 1103"}, frame_calls("remove_uuid"));
    EXPECT_FALSE(bta_dg_cb.scb[0].in_use);
}

// When the peer leaves, a server goes back to INIT with its block and port kept, where a client
// would be freed. The second round proves that the same port accepts again.
TEST_F(Dg, AServerWhosePeerLeavesListensAgainOnTheSamePort) {
    BTA_DgListen(BTA_DG_SERVICE_SPP, 0, "Serial Port", 1);
    ASSERT_EQ(1u, f.mgmt.count(1));
    for (int round = 0; round < 2; round++) {
        f.mgmt[1](PORT_SUCCESS, 1);
        const Ev* o = last(BTA_DG_OPEN_EVT);
        ASSERT_NE(nullptr, o);
        EXPECT_EQ(0, memcmp(o->data.open.bd_addr, port.peer, BD_ADDR_LEN));
        EXPECT_EQ(1, o->data.open.handle);
        EXPECT_EQ(BTA_DG_SERVICE_SPP, o->data.open.service);
        EXPECT_EQ(1000, f.co_open_mtu);
        EXPECT_EQ(BTA_DG_OPEN_ST, bta_dg_cb.scb[0].state);
        f.mgmt[1](PORT_CLOSED, 1);
        EXPECT_EQ(round + 1, count(BTA_DG_CLOSE_EVT));
        EXPECT_TRUE(bta_dg_cb.scb[0].in_use);
        EXPECT_EQ(BTA_DG_INIT_ST, bta_dg_cb.scb[0].state);
    }
    // init runs at the listen and again after each close, which makes three for two rounds.
    EXPECT_EQ((std::vector<std::string>{"init", "open", "close", "init", "open", "close", "init"}), f.co);
    EXPECT_EQ(2u, frame_calls("conn_open").size());
    EXPECT_EQ(2u, frame_calls("conn_close").size());
}

// Each case offers the peer's records in order and expects the first one that has RFCOMM and
// exactly the wanted name.
TEST_F(Dg, AClientFindsItsServiceByName) {
    struct Case {
        const char* want;
        std::vector<PeerRec> recs;
        int scn;  // -1: the open fails
    };
    // In the first case the record without RFCOMM is passed over, then "Dial-up" fails on its
    // length, 7 against 18, and channel 4 is taken. A name that is only the start of the other
    // never fits, either way round. No wanted name accepts any record. The last case counts a
    // terminator, 19 bytes, which is trimmed to 18 before comparing.
    const Case cases[] = {
        {"Dial-up Networking", {{-1, "Dial-up Networking"}, {9, "Dial-up"}, {4, "Dial-up Networking"}}, 4},
        {"Dial-up", {{4, "Dial-up Networking"}}, -1},
        {"Dial-up Networking", {{4, "Dial-up"}}, -1},
        {nullptr, {{7, "anything"}}, 7},
        {"Dial-up Networking", {{-1, "Dial-up Networking"}}, -1},
        {"Dial-up Networking", {{3, std::string("Dial-up Networking\0", 19)}}, 3},
    };
    BD_ADDR a = {1, 2, 3, 4, 5, 6};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want ? c.want : "(any)");
        evs.clear();
        f.connects.clear();
        // Cleared so that the check below proves that this open started a search of its own.
        sdp_api.search_cb = nullptr;
        peer(c.recs);
        BTA_DgOpen(a, BTA_DG_SERVICE_DUN, 0, c.want, 3);
        ASSERT_EQ(1, count(BTA_DG_OPENING_EVT));
        EXPECT_EQ(std::vector<UINT16>{0x1103}, sdp_api.search_uuids);
        EXPECT_EQ((std::vector<UINT16>{0x0001, 0x0004, 0x0100}), sdp_api.search_attrs);
        ASSERT_NE(nullptr, sdp_api.search_cb);
        sdp_api.search_cb(SDP_SUCCESS);
        if (c.scn < 0) {
            EXPECT_TRUE(f.connects.empty());
            EXPECT_EQ(1, count(BTA_DG_CLOSE_EVT));
            EXPECT_FALSE(bta_dg_cb.scb[0].in_use);
            continue;
        }
        ASSERT_EQ(1u, f.connects.size());
        EXPECT_EQ(c.scn, f.connects[0].second);
        // Read from the block, because port numbers keep rising from case to case while the block
        // is scb[0] each time.
        UINT16 port = bta_dg_cb.scb[0].port_handle;
        f.mgmt[port](PORT_SUCCESS, port);
        EXPECT_EQ(1, count(BTA_DG_OPEN_EVT));
        // The search buffer goes back before the connect, so an open connection holds none.
        EXPECT_EQ(nullptr, bta_dg_cb.scb[0].p_disc_buf);
        f.mgmt[port](PORT_CLOSED, port);
        EXPECT_EQ(1, count(BTA_DG_CLOSE_EVT));
        EXPECT_FALSE(bta_dg_cb.scb[0].in_use);
    }
}

// Three ways an open can fail, one after the other; the close events add up from 1 to 3, and the
// block is free again after each.
TEST_F(Dg, FailedSearchesAndConnectsEndTheOpen) {
    BD_ADDR a = {1, 2, 3, 4, 5, 6};
    peer({{4, "x"}});
    sdp_api.search_ok = false;  // cannot start: closed at once
    BTA_DgOpen(a, BTA_DG_SERVICE_SPP, 0, "x", 1);
    EXPECT_EQ(0, count(BTA_DG_OPENING_EVT));
    EXPECT_EQ(1, count(BTA_DG_CLOSE_EVT));
    EXPECT_FALSE(bta_dg_cb.scb[0].in_use);
    sdp_api.search_ok = true;
    BTA_DgOpen(a, BTA_DG_SERVICE_SPP, 0, "x", 1);
    sdp_api.search_cb(0x0005);  // a failed search
    EXPECT_EQ(2, count(BTA_DG_CLOSE_EVT));
    EXPECT_TRUE(f.connects.empty());
    EXPECT_FALSE(bta_dg_cb.scb[0].in_use);
    f.connect_rc = DUN_FAIL;  // the record is found, but no port comes of it
    BTA_DgOpen(a, BTA_DG_SERVICE_SPP, 0, "x", 1);
    // A full database still counts as a result: the records that did fit are searched, and the
    // connect is tried.
    sdp_api.search_cb(SDP_DB_FULL);
    EXPECT_EQ(1u, f.connects.size());
    EXPECT_EQ(3, count(BTA_DG_CLOSE_EVT));
    EXPECT_FALSE(bta_dg_cb.scb[0].in_use);
}

TEST_F(Dg, PortEventsRunFlowControlThenTransmitThenReceive) {
    // The high nibble sets the path from the port to the application, the low nibble the path to
    // the peer, as BTA_DG_TX_TYPE and BTA_DG_RX_TYPE read them.
    f.path_cfg = (BTA_DG_TX_PULL << 4) | BTA_DG_RX_PULL;
    BTA_DgListen(BTA_DG_SERVICE_SPP, 0, "Serial Port", 1);
    f.mgmt[1](PORT_SUCCESS, 1);
    f.co.clear();
    // One callback with three events: flow control and transmit-empty each run the RX path, then
    // received data runs the TX path. Flow control goes first, so the later steps see the new
    // state.
    port.event_cbs[1](PORT_EV_FC | PORT_EV_FCS | PORT_EV_TXEMPTY | PORT_EV_RXCHAR, 1);
    EXPECT_EQ((std::vector<std::string>{"rx_path", "rx_path", "tx_path"}), f.co);
    // the peer stops taking data: nothing more is pulled for it
    f.co.clear();
    // PORT_EV_FC without PORT_EV_FCS means that the peer has stopped, so the transmit-empty event
    // that follows must not ask the application for more.
    port.event_cbs[1](PORT_EV_FC | PORT_EV_TXEMPTY, 1);
    EXPECT_TRUE(f.co.empty());
    EXPECT_EQ(0, bta_dg_cb.scb[0].peer_ready);
}

TEST_F(Dg, ModemSignalsBothWays) {
    port.modem = PORT_RING_ON;
    BTA_DgListen(BTA_DG_SERVICE_DUN, 1, "Dial-up Networking", 5);
    f.mgmt[1](PORT_SUCCESS, 1);
    // The first argument names the signals to change, the second their levels: DTR/DSR is in both
    // and is set, RTS/CTS and CD are only in the first and are cleared.
    bta_dg_ci_control(1, BTA_DG_DTRDSR | BTA_DG_RTSCTS | BTA_DG_CD, BTA_DG_DTRDSR);
    EXPECT_EQ((std::vector<UINT8>{PORT_SET_DTRDSR, PORT_CLR_CTSRTS, PORT_CLR_DCD}), port.controls);
    // DSR comes with its state bit and is on; CTS comes without one and is off; ring is reported
    // on, as port.modem says.
    port.event_cbs[1](PORT_EV_DSR | PORT_EV_DSRS | PORT_EV_CTS | PORT_EV_RING, 1);
    EXPECT_EQ(BTA_DG_DTRDSR | BTA_DG_RTSCTS | BTA_DG_RI, f.co_signals);
    EXPECT_EQ(BTA_DG_DTRDSR | BTA_DG_RI, f.co_values);
    // an unknown port is dropped
    port.controls.clear();
    bta_dg_ci_control(9, BTA_DG_DTRDSR, 0);
    EXPECT_TRUE(port.controls.empty());
}

TEST_F(Dg, BufferedPathsReadUntilTheLineErrorAndWriteOnlyWhenPushed) {
    f.path_cfg = (BTA_DG_TX_PUSH_BUF << 4) | BTA_DG_RX_PUSH_BUF;
    BTA_DgListen(BTA_DG_SERVICE_SPP, 0, "Serial Port", 1);
    f.mgmt[1](PORT_SUCCESS, 1);
    f.co.clear();
    // Reading goes on while it succeeds and ends at the line error, which is cleared once; the
    // fourth result is not reached, so only two buffers arrive.
    port.buf_reads = {PORT_SUCCESS, PORT_SUCCESS, PORT_LINE_ERR, PORT_SUCCESS};
    bta_dg_ci_tx_ready(1);
    EXPECT_EQ((std::vector<std::string>{"tx_writebuf", "tx_writebuf"}), f.co);
    EXPECT_EQ(1, port.clear_errors);
    // local flow off: nothing is read
    f.co.clear();
    // This event also runs the TX path once, after the flow state is updated, so neither it nor
    // the ready call may read anything.
    bta_dg_ci_tx_flow(1, FALSE);
    bta_dg_ci_tx_ready(1);
    EXPECT_TRUE(f.co.empty());
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR) + 16);
    memset(p, 0, sizeof(BT_HDR));
    // The buffer belongs to the gateway from here on; on a push-buffer path it goes to the port.
    bta_dg_ci_rx_writebuf(1, p);
    EXPECT_EQ(std::vector<UINT16>{1}, port.buf_writes);
    // to an unknown port the buffer is freed (the sanitizer's leak check holds it)
    p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR) + 16);
    memset(p, 0, sizeof(BT_HDR));
    bta_dg_ci_rx_writebuf(7, p);
    EXPECT_EQ(1u, port.buf_writes.size());
}

// The close overtakes the connect. In CLOSING the late success only triggers a second DUN_Close,
// the application hears of no open, and the block is freed when the port reports closed.
TEST_F(Dg, AConnectionThatComesUpAfterTheCloseIsClosedAgain) {
    BD_ADDR a = {1, 2, 3, 4, 5, 6};
    peer({{4, ""}});
    BTA_DgOpen(a, BTA_DG_SERVICE_SPP, 0, NULL, 2);
    sdp_api.search_cb(SDP_SUCCESS);
    UINT16 port = bta_dg_cb.scb[0].port_handle;
    BTA_DgClose(1);
    EXPECT_EQ(std::vector<UINT16>{port}, f.closed);
    EXPECT_EQ(BTA_DG_CLOSING_ST, bta_dg_cb.scb[0].state);
    f.mgmt[port](PORT_SUCCESS, port);
    EXPECT_EQ((std::vector<UINT16>{port, port}), f.closed);
    EXPECT_EQ(0, count(BTA_DG_OPEN_EVT));
    f.mgmt[port](PORT_CLOSED, port);
    EXPECT_FALSE(bta_dg_cb.scb[0].in_use);
}

// Servers are shut down and the client is closed, by is_server. The two serial port servers have a
// record each, so two are deleted. The client stays in CLOSING, where the second disable in
// TearDown has no effect.
TEST_F(Dg, DisableClosesClientsAndShutsServersDown) {
    BTA_DgListen(BTA_DG_SERVICE_SPP, 0, "a", 1);
    BTA_DgListen(BTA_DG_SERVICE_SPP, 0, "b", 2);
    BD_ADDR a = {1, 2, 3, 4, 5, 6};
    peer({{4, ""}});
    BTA_DgOpen(a, BTA_DG_SERVICE_SPP, 0, NULL, 3);
    sdp_api.search_cb(SDP_SUCCESS);
    UINT16 port = bta_dg_cb.scb[2].port_handle;
    f.mgmt[port](PORT_SUCCESS, port);
    BTA_DgDisable();
    EXPECT_FALSE(bta_sys_edge::registered(BTA_ID_DG));
    EXPECT_EQ((std::vector<UINT16>{1, 2}), f.shut);
    EXPECT_EQ(std::vector<UINT16>{port}, f.closed);
    EXPECT_EQ(2u, sdp_api.deleted.size());
}

// 0 and 6 lie outside the range 1 to 5; 3 lies inside it but names a block not in use.
TEST_F(Dg, WrongHandlesAreDropped) {
    BTA_DgClose(0);
    BTA_DgClose(6);
    BTA_DgShutdown(3);
    EXPECT_TRUE(f.closed.empty());
    EXPECT_TRUE(f.shut.empty());
    EXPECT_TRUE(evs.empty());
}

}  // namespace
