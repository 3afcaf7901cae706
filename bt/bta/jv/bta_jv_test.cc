// The Java socket layer against the shared recorded edges of RFCOMM, SDP, L2CAP and the
// device manager, with GAP recorded: ids, records, discovery, RFCOMM and L2CAP sockets.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "bta_jv_int.h"
#include "bta_jv_test_stubs.h"
#include "btm_edge.h"
#include "gap_api.h"
#include "gki.h"
#include "gki_test_env.h"
#include "port_edge.h"
#include "sdp_api_edge.h"

namespace {

using bt_edge::btm;
using bt_edge::sdp_api;
bt_edge::PortRecord& rfc = bt_edge::port;

class Jv : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_init();
        jv_edges_reset();
        ASSERT_EQ(BTA_JV_SUCCESS, BTA_JvEnable(jv_record));
        ASSERT_EQ(1, jv_count(BTA_JV_ENABLE_EVT));
        jv_events.clear();
    }
    void TearDown() override { BTA_JvDisable(); }
    // a server on scn with its start event; the JV handle, or 0
    UINT32 start_server(UINT8 scn, UINT8 sessions = 1) {
        jv_events.clear();
        EXPECT_EQ(0, BTA_JvRfcommStartServer(0x06, 0, scn, sessions, jv_record));
        const JvEv* e = jv_last(BTA_JV_RFCOMM_START_EVT);
        if (e == nullptr || e->data.rfc_start.status != 0) return 0;
        return e->data.rfc_start.handle;
    }
    UINT32 connect(UINT8 scn) {
        jv_events.clear();
        BD_ADDR a = {1, 2, 3, 4, 5, 6};
        EXPECT_EQ(0, BTA_JvRfcommConnect(0x30, 0, scn, a, jv_record));
        const JvEv* e = jv_last(BTA_JV_RFCOMM_CL_INIT_EVT);
        if (e == nullptr || e->data.rfc_cl_init.status != 0) return 0;
        return e->data.rfc_cl_init.handle;
    }
    UINT16 port_of(UINT32 h) { return BTA_JvRfcommGetPortHdl(h); }
    void mgmt(UINT16 port, UINT32 code) { rfc.conns.at(port).mgmt(code, port); }
};

TEST_F(Jv, EnableIsRefusedTwiceAndWithoutCallback) {
    EXPECT_EQ(BTA_JV_FAILURE, BTA_JvEnable(jv_record));
    BTA_JvDisable();
    EXPECT_FALSE(BTA_JvIsEnable());
    EXPECT_EQ(BTA_JV_FAILURE, BTA_JvEnable(nullptr));
    EXPECT_FALSE(BTA_JvIsEnable());
    EXPECT_EQ(BTA_JV_SUCCESS, BTA_JvEnable(jv_record));
    EXPECT_TRUE(BTA_JvIsEnable());
}

TEST_F(Jv, ThirteenSecurityIdsThenNone) {
    std::vector<UINT32> h;
    for (int i = 0; i < 13; i++) {
        UINT32 x = start_server((UINT8)(i + 2));
        ASSERT_NE(0u, x) << i;
        EXPECT_EQ(52 + i, jv_last(BTA_JV_RFCOMM_START_EVT)->data.rfc_start.sec_id);
        h.push_back(x);
    }
    EXPECT_EQ(0u, start_server(20));
    EXPECT_EQ(0u, connect(21));
    EXPECT_EQ(0, jv_last(BTA_JV_RFCOMM_CL_INIT_EVT)->data.rfc_cl_init.handle);
    EXPECT_EQ(13u, btm.services.size());
    // a stopped server gives its id back, and the next start takes it
    BTA_JvRfcommStopServer(4);
    EXPECT_EQ(1, jv_count(BTA_JV_RFCOMM_CLOSE_EVT));
    EXPECT_EQ(12u, btm.services.size());
    ASSERT_NE(0u, start_server(20));
    EXPECT_EQ(54, jv_last(BTA_JV_RFCOMM_START_EVT)->data.rfc_start.sec_id);
}

TEST_F(Jv, RefusedStartsLeaveNothing) {
    struct {
        const char* name;
        bool sec_ok;
        int create_rc;
    } cases[] = {{"security refused", false, PORT_SUCCESS}, {"port refused", true, PORT_NO_RESOURCES}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        btm.level_ok = c.sec_ok;
        rfc.create_rc = c.create_rc;
        EXPECT_EQ(0u, start_server(3));
        EXPECT_EQ(1, jv_last(BTA_JV_RFCOMM_START_EVT)->data.rfc_start.status);
        EXPECT_EQ(0u, connect(3));
        EXPECT_TRUE(btm.services.empty());
        for (auto& s : bta_jv_cb.sec_id) EXPECT_EQ(0, s);
        for (auto& s : bta_jv_cb.rfc_sock) EXPECT_EQ(0, s.handle);
    }
}

TEST_F(Jv, ClientOpenCloseGivesOneCloseEvent) {
    UINT32 h = connect(5);
    ASSERT_NE(0u, h);
    UINT16 port = port_of(h);
    ASSERT_NE(0xFFFF, port);
    EXPECT_EQ(0x30001u, rfc.masks.at(port));
    EXPECT_EQ(0x0C, rfc.states.at(port).fc_type);
    mgmt(port, PORT_SUCCESS);
    const JvEv* o = jv_last(BTA_JV_RFCOMM_OPEN_EVT);
    ASSERT_NE(nullptr, o);
    EXPECT_EQ(0, memcmp(rfc.peer, o->data.rfc_open.rem_bda, 6));
    EXPECT_EQ(0, BTA_JvRfcommClose(h));
    EXPECT_EQ(0, jv_count(BTA_JV_RFCOMM_CLOSE_EVT));  // the management callback reports it
    EXPECT_EQ(std::vector<UINT16>({port}), rfc.removed_conn);
    mgmt(port, PORT_CLOSED);
    ASSERT_EQ(1, jv_count(BTA_JV_RFCOMM_CLOSE_EVT));
    EXPECT_FALSE(jv_last(BTA_JV_RFCOMM_CLOSE_EVT)->data.rfc_close.async);
    EXPECT_EQ(0xFFFF, port_of(h));
    EXPECT_EQ(BTA_JV_FAILURE, BTA_JvRfcommClose(h));
    EXPECT_TRUE(btm.services.empty());
}

TEST_F(Jv, ClientToNoServerEndsAsync) {
    UINT32 h = connect(9);
    UINT16 port = port_of(h);
    mgmt(port, PORT_START_FAILED);
    const JvEv* c = jv_last(BTA_JV_RFCOMM_CLOSE_EVT);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(1, c->data.rfc_close.status);
    EXPECT_TRUE(c->data.rfc_close.async);
    EXPECT_EQ((UINT32)PORT_START_FAILED, c->data.rfc_close.port_status);
    EXPECT_EQ(0, bta_jv_cb.rfc_sock[(h & 0xFF) - 1].handle);
    EXPECT_TRUE(btm.services.empty());
}

TEST_F(Jv, ServerCloseByState) {
    UINT32 h = start_server(3);
    UINT16 port = port_of(h);
    // a listening session is not closed here
    EXPECT_EQ(0, BTA_JvRfcommClose(h));
    EXPECT_EQ(1, jv_last(BTA_JV_RFCOMM_CLOSE_EVT)->data.rfc_close.status);
    mgmt(port, PORT_SUCCESS);
    ASSERT_EQ(1, jv_count(BTA_JV_RFCOMM_OPEN_EVT));
    jv_events.clear();
    EXPECT_EQ(0, BTA_JvRfcommClose(h));
    EXPECT_EQ(0, jv_count(BTA_JV_RFCOMM_CLOSE_EVT));
    mgmt(port, PORT_CLOSED);
    const JvEv* c = jv_last(BTA_JV_RFCOMM_CLOSE_EVT);
    ASSERT_NE(nullptr, c);
    EXPECT_FALSE(c->data.rfc_close.async);
    // the port listens again; a peer that goes away is reported async
    mgmt(port, PORT_SUCCESS);
    mgmt(port, PORT_CLOSED);
    EXPECT_TRUE(jv_last(BTA_JV_RFCOMM_CLOSE_EVT)->data.rfc_close.async);
    EXPECT_EQ(port, port_of(h));
}

TEST_F(Jv, TwoSessionServerKeepsOneListening) {
    UINT32 h = start_server(7, 5);  // more than two is two
    ASSERT_NE(0u, h);
    EXPECT_EQ(2, bta_jv_cb.rfc_sock[h - 1].max_sess);
    UINT16 p0 = port_of(h);
    mgmt(p0, PORT_SUCCESS);
    UINT32 h1 = jv_last(BTA_JV_RFCOMM_OPEN_EVT)->data.rfc_open.handle;
    EXPECT_EQ(h, h1);
    UINT16 p1 = port_of(h | 0x100);
    ASSERT_NE(0xFFFF, p1);
    EXPECT_NE(p0, p1);
    EXPECT_TRUE(rfc.conns.at(p1).is_server);
    EXPECT_EQ(7, rfc.conns.at(p1).scn);
    // the second session connects; no third port while both are used
    mgmt(p1, PORT_SUCCESS);
    EXPECT_EQ(h | 0x100, jv_last(BTA_JV_RFCOMM_OPEN_EVT)->data.rfc_open.handle);
    EXPECT_EQ(2u, rfc.conns.size());
    // the first closes: it listens alone; then the second closes: two would listen, so its
    // port goes
    mgmt(p0, PORT_CLOSED);
    EXPECT_TRUE(rfc.removed_server.empty());
    mgmt(p1, PORT_CLOSED);
    EXPECT_EQ(std::vector<UINT16>({p1}), rfc.removed_server);
    EXPECT_EQ(0xFFFF, port_of(h | 0x100));
    EXPECT_EQ(p0, port_of(h));
}

TEST_F(Jv, WriteWhileCongestedIsRefusedWithoutRfcomm) {
    UINT32 h = connect(5);
    UINT16 port = port_of(h);
    mgmt(port, PORT_SUCCESS);
    UINT8 data[3] = {1, 2, 3};
    EXPECT_EQ(0, BTA_JvRfcommWrite(h, 77, data, 3));
    EXPECT_EQ(0, jv_last(BTA_JV_RFCOMM_WRITE_EVT)->data.rfc_write.status);
    EXPECT_EQ(3, jv_last(BTA_JV_RFCOMM_WRITE_EVT)->data.rfc_write.len);
    EXPECT_EQ(77u, jv_last(BTA_JV_RFCOMM_WRITE_EVT)->data.rfc_write.req_id);
    rfc.event_cbs.at(port)(PORT_EV_FC, port);  // flow off
    EXPECT_TRUE(jv_last(BTA_JV_RFCOMM_CONG_EVT)->data.rfc_cong.cong);
    EXPECT_EQ(0, BTA_JvRfcommWrite(h, 78, data, 3));
    EXPECT_EQ(1, jv_last(BTA_JV_RFCOMM_WRITE_EVT)->data.rfc_write.status);
    EXPECT_EQ(0, jv_last(BTA_JV_RFCOMM_WRITE_EVT)->data.rfc_write.len);
    EXPECT_EQ(1u, rfc.writes.size());
    rfc.event_cbs.at(port)(PORT_EV_FC | PORT_EV_FCS | PORT_EV_RXCHAR, port);
    EXPECT_FALSE(jv_last(BTA_JV_RFCOMM_CONG_EVT)->data.rfc_cong.cong);
    EXPECT_EQ(1, jv_count(BTA_JV_RFCOMM_DATA_IND_EVT));
    UINT32 n = 0;
    EXPECT_EQ(0, BTA_JvRfcommReady(h, &n));
    EXPECT_EQ(7u, n);
    // handles the API refuses
    for (UINT32 bad : {0u, 31u, h | 0x200u, h | 0x100u})
        EXPECT_EQ(BTA_JV_FAILURE, BTA_JvRfcommWrite(bad, 1, data, 1));
}

TEST_F(Jv, RecordsAndAttributes) {
    UINT8 uuid[] = {0x35, 0x03, 0x19, 0x11, 0x01};  // a sequence holding UUID 0x1101
    UINT8 two[] = {0x08, 0x03, 0x08, 0x01};         // two 8-bit integers
    UINT16 ids[] = {0x0001, 0, 0x0311};
    UINT8* vals[] = {uuid, uuid, two};
    INT32 sizes[] = {5, 5, 4};
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(0, BTA_JvCreateRecord(ids, vals, sizes, 3));
        ASSERT_EQ(0, jv_last(BTA_JV_CREATE_RECORD_EVT)->data.create_rec.status) << i;
        EXPECT_EQ((UINT32)i + 1, jv_last(BTA_JV_CREATE_RECORD_EVT)->data.create_rec.handle);
    }
    EXPECT_EQ(60, sdp_api.attr_adds);  // id 0 skipped, each integer on its own
    EXPECT_EQ(0, BTA_JvCreateRecord(ids, vals, sizes, 3));
    EXPECT_EQ(1, jv_last(BTA_JV_CREATE_RECORD_EVT)->data.create_rec.status);
    EXPECT_EQ(20u, sdp_api.records.size());
    // a refused attribute deletes the new record
    BTA_JvDeleteRecord(20);
    sdp_api.add_ok = false;
    BTA_JvCreateRecord(ids, vals, sizes, 3);
    EXPECT_EQ(1, jv_last(BTA_JV_CREATE_RECORD_EVT)->data.create_rec.status);
    EXPECT_EQ(19u, sdp_api.records.size());
    EXPECT_EQ(0u, bta_jv_cb.sdp_handle[19]);
    sdp_api.add_ok = true;
    struct {
        UINT16 id;
        UINT8* val;
        INT32 size;
        UINT8 want;
    } add[] = {
        {0x0100, uuid, 5, 0}, {0x0100, uuid, 6, 1}, {0x0100, uuid, 4, 1},
        {0, uuid, 5, 1},      {0x0311, two, 4, 1},
    };
    for (auto& c : add) {
        BTA_JvAddAttribute(1, c.id, c.val, c.size);
        EXPECT_EQ(c.want, jv_last(BTA_JV_ADD_ATTR_EVT)->data.add_attr.status) << c.size;
    }
    BTA_JvAddAttribute(33, 0x0100, uuid, 5);
    EXPECT_EQ(1, jv_last(BTA_JV_ADD_ATTR_EVT)->data.add_attr.status);
    EXPECT_EQ(-1, BTA_JvReadRecord(21, nullptr, nullptr));
}

TEST_F(Jv, PreknownDevices) {
    EXPECT_EQ(-1, BTA_JvGetPreknownDevice(nullptr, 0));
    for (int i = 0; i < 45; i++) {
        tBTM_INQ_INFO e{};
        e.results.remote_bd_addr[5] = (UINT8)i;
        btm.db.push_back(e);
    }
    EXPECT_EQ(40, BTA_JvGetPreknownDevice(nullptr, 0));
    BD_ADDR a;
    EXPECT_EQ(0, BTA_JvGetPreknownDevice(a, 39));
    EXPECT_EQ(39, a[5]);
    EXPECT_EQ(-1, BTA_JvGetPreknownDevice(a, 40));
    btm.db.resize(3);
    EXPECT_EQ(3, BTA_JvGetPreknownDevice(nullptr, 0));
    EXPECT_EQ(-1, BTA_JvGetPreknownDevice(a, 3));
}

TEST_F(Jv, DiscoveryOneAtATime) {
    BD_ADDR a = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(0, BTA_JvStartDiscovery(a, 0, nullptr, 0, nullptr));
    ASSERT_EQ(1u, sdp_api.search_uuids.size());
    EXPECT_EQ(0x1002, sdp_api.search_uuids[0]);
    BTA_JvStartDiscovery(a, 0, nullptr, 0, nullptr);
    EXPECT_EQ(2, jv_last(BTA_JV_DISCOVERY_COMP_EVT)->data.status);
    tSDP_DISC_CMPL_CB* first = sdp_api.search_cb;
    BTA_JvCancelDiscovery();
    EXPECT_EQ(0, jv_count(BTA_JV_CANCEL_DISCVRY_EVT));
    jv_events.clear();
    first(SDP_SUCCESS);
    EXPECT_EQ(1, jv_count(BTA_JV_CANCEL_DISCVRY_EVT));
    EXPECT_EQ(0, jv_count(BTA_JV_DISCOVERY_COMP_EVT));
    // results: 0 and 0xFFF4 are success
    struct {
        UINT16 result;
        UINT8 want;
    } cases[] = {{SDP_SUCCESS, 0}, {0xFFF4, 0}, {0x0003, 1}};
    for (auto& c : cases) {
        BTA_JvStartDiscovery(a, 0, nullptr, 0, nullptr);
        sdp_api.search_cb(c.result);
        EXPECT_EQ(c.want, jv_last(BTA_JV_DISCOVERY_COMP_EVT)->data.status);
    }
    sdp_api.search_ok = false;
    BTA_JvStartDiscovery(a, 0, nullptr, 0, nullptr);
    EXPECT_EQ(1, jv_last(BTA_JV_DISCOVERY_COMP_EVT)->data.status);
    EXPECT_EQ(0, bta_jv_cb.sdp_active);
    tSDP_UUID four[4] = {};
    EXPECT_EQ(BTA_JV_FAILURE, BTA_JvStartDiscovery(a, 4, four, 0, nullptr));
}

TEST_F(Jv, RawServiceWalkStaysInsideTheUsedLength) {
    tSDP_DISCOVERY_DB* db = p_bta_jv_cfg->p_sdp_db;
    tSDP_DISC_REC rec{};
    rec.remote_bd_addr[0] = 9;
    // two whole elements, then one whose length runs past the used bytes
    const UINT8 raw[] = {0x35, 0x02, 0x09, 0x01, 0x36, 0x00, 0x03, 0xAA, 0xBB, 0xCC, 0x35, 0x09, 0x01};
    memcpy(p_bta_jv_cfg->p_sdp_raw_data, raw, sizeof(raw));
    db->p_first_rec = &rec;
    sdp_api.db = {&rec};
    db->raw_data = p_bta_jv_cfg->p_sdp_raw_data;
    db->raw_size = p_bta_jv_cfg->sdp_raw_size;
    db->raw_used = sizeof(raw);
    UINT16 lens[8] = {};
    struct {
        BOOLEAN inc_hdr;
        UINT16 a, b;
    } cases[] = {{FALSE, 2, 3}, {TRUE, 4, 6}};
    for (auto& c : cases) {
        BTA_JvGetServicesLength(c.inc_hdr, lens);
        const JvEv* e = jv_last(BTA_JV_SERVICES_LEN_EVT);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(2, e->data.services_len.num_services);
        EXPECT_EQ(c.a, lens[0]);
        EXPECT_EQ(c.b, lens[1]);
    }
    UINT8 d0[8], d1[8];
    UINT8* dst[] = {d0, d1};
    EXPECT_EQ(2, BTA_JvGetServicesResult(FALSE, dst));
    EXPECT_EQ(0xAA, d1[0]);
    BTA_JvServiceSelect(0x1101);
    EXPECT_EQ(2, jv_last(BTA_JV_SERVICE_SEL_EVT)->data.service_sel.service_len);
    EXPECT_EQ(9, jv_last(BTA_JV_SERVICE_SEL_EVT)->data.service_sel.bd_addr[0]);
    UINT8 sel[8] = {};
    EXPECT_EQ(2, BTA_JvServiceResult(sel));
    EXPECT_EQ(0x09, sel[0]);
    db->p_first_rec = nullptr;
    sdp_api.db.clear();
    EXPECT_EQ(-1, BTA_JvGetServicesResult(FALSE, dst));
    BTA_JvGetServicesLength(FALSE, lens);
    EXPECT_EQ(-1, jv_last(BTA_JV_SERVICES_LEN_EVT)->data.services_len.num_services);
}

TEST_F(Jv, PsmChecks) {
    struct {
        UINT16 psm;
        bool ok;
    } cases[] = {{1, false},      {3, false}, {2, false},      {0x1001, true},
                 {0x1101, false}, {27, true}, {0x0FFF, false}, {0x0EFF, true},
                 {9, true},       {13, true}, {5, true},       {15, true},
                 {17, true},      {23, true}, {0x1002, false}, {0x0001, false}};
    for (auto& c : cases) EXPECT_EQ(c.ok, (bool)bta_jv_check_psm(c.psm)) << c.psm;
}

TEST_F(Jv, L2capSockets) {
    for (UINT16 psm : {3, 0x1002}) {
        jv_events.clear();
        BTA_JvL2capStartServer(0, 0, psm, 672, jv_record);
        EXPECT_EQ(1, jv_last(BTA_JV_L2CAP_START_EVT)->data.l2c_start.status) << psm;
        EXPECT_TRUE(btm.services.empty());
        for (auto& s : bta_jv_cb.sec_id) EXPECT_EQ(0, s);
    }
    BTA_JvL2capStartServer(0, 0, 0x1001, 672, jv_record);
    ASSERT_EQ(0, jv_last(BTA_JV_L2CAP_START_EVT)->data.l2c_start.status);
    UINT32 h = jv_last(BTA_JV_L2CAP_START_EVT)->data.l2c_start.handle;
    jv_fake.gap.at((UINT16)h)((UINT16)h, GAP_EVT_CONN_OPENED);
    EXPECT_EQ(672, jv_last(BTA_JV_L2CAP_OPEN_EVT)->data.l2c_open.tx_mtu);
    EXPECT_EQ(BTA_JV_ST_SR_OPEN, bta_jv_cb.l2c_sock[h].state);
    jv_fake.gap.at((UINT16)h)((UINT16)h, GAP_EVT_CONN_CONGESTED);
    UINT8 d[2] = {1, 2};
    BTA_JvL2capWrite(h, 5, d, 2);
    EXPECT_EQ(1, jv_last(BTA_JV_L2CAP_WRITE_EVT)->data.l2c_write.status);
    jv_fake.gap.at((UINT16)h)((UINT16)h, GAP_EVT_CONN_UNCONGESTED);
    BTA_JvL2capWrite(h, 5, d, 2);
    EXPECT_EQ(0, jv_last(BTA_JV_L2CAP_WRITE_EVT)->data.l2c_write.status);
    EXPECT_EQ(2, jv_last(BTA_JV_L2CAP_WRITE_EVT)->data.l2c_write.len);
    // the peer goes: the server socket is freed, its id given back
    jv_fake.gap.at((UINT16)h)((UINT16)h, GAP_EVT_CONN_CLOSED);
    EXPECT_TRUE(jv_last(BTA_JV_L2CAP_CLOSE_EVT)->data.l2c_close.async);
    EXPECT_EQ(nullptr, bta_jv_cb.l2c_sock[h].p_cback);
    EXPECT_TRUE(btm.services.empty());
    EXPECT_EQ(BTA_JV_FAILURE, BTA_JvL2capClose(h));
    EXPECT_EQ(BTA_JV_FAILURE, BTA_JvL2capClose(8));
    // a client, closed by request
    BD_ADDR a = {1, 2, 3, 4, 5, 6};
    BTA_JvL2capConnect(0, 0, 0x1003, 672, a, jv_record);
    ASSERT_EQ(0, jv_last(BTA_JV_L2CAP_CL_INIT_EVT)->data.l2c_cl_init.status);
    h = jv_last(BTA_JV_L2CAP_CL_INIT_EVT)->data.l2c_cl_init.handle;
    EXPECT_EQ(0, BTA_JvL2capClose(h));
    EXPECT_FALSE(jv_last(BTA_JV_L2CAP_CLOSE_EVT)->data.l2c_close.async);
    EXPECT_TRUE(jv_fake.gap.empty());
}

TEST_F(Jv, DisableFreesEverything) {
    start_server(3);
    connect(4);
    UINT16 ids[] = {1};
    UINT8 u[] = {0x19, 0x11, 0x01};
    UINT8* v[] = {u};
    INT32 s[] = {3};
    BTA_JvCreateRecord(ids, v, s, 1);
    BTA_JvGetSCN();
    UINT8 scn = jv_last(BTA_JV_GET_SCN_EVT)->data.scn;
    BTA_JvDisable();
    EXPECT_TRUE(sdp_api.records.empty());
    EXPECT_EQ(std::vector<UINT8>({scn}), btm.freed_scns);
    EXPECT_TRUE(btm.services.empty());
    for (auto& sock : bta_jv_cb.rfc_sock) EXPECT_EQ(0, sock.handle);
    ASSERT_EQ(0, BTA_JvEnable(jv_record));
}

}  // namespace
