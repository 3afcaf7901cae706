// The device manager's service discovery over the real SDP client and L2CAP: a search
// that reaches the air shows as a Create Connection command for the peer, so the
// commands count the SDP connections.
#include <algorithm>
#include <string>

#include "stack_test.h"
#include "sdp_int.h"

namespace {

int g_done;
UINT16 g_result;
BOOLEAN g_null_result;
void on_done(UINT16* p) {
    g_done++;
    g_null_result = p == NULL;
    g_result = p ? *p : 0xEEEE;
}

class Disc : public BtmStack {
  protected:
    void SetUp() override {
        BtmStack::SetUp();
        sdp_init();
        btm_discovery_db_init();
        g_done = 0;
        g_result = 0xEEEE;
        g_null_result = FALSE;
    }
    void TearDown() override {
        btm_discovery_db_reset();
        BtmStack::TearDown();
    }
    // an inquiry entry for address n; services listed in its EIR, complete or not
    tBTM_INQ_INFO* device(UINT8 n, std::vector<UINT16> eir, BOOLEAN complete) {
        BD_ADDR a;
        addr(n, a);
        tINQ_DB_ENT* e = btm_inq_db_new(a);
        for (UINT16 u : eir) BTM_AddEirService(e->inq_info.results.eir_uuid, u);
        e->inq_info.results.eir_complete_list = complete;
        return &e->inq_info;
    }
    int pages() {
        int n = 0;
        for (auto& c : sent())
            if (c.op == HCI_CREATE_CONNECTION) n++;
        return n;
    }
    // SDP connections open or being opened
    static int sdp_conns() {
        int n = 0;
        for (auto& c : sdp_cb.ccb)
            if (c.con_state != SDP_STATE_IDLE) n++;
        return n;
    }
    static tSDP_UUID u16(UINT16 v) {
        tSDP_UUID u = {};
        u.len = 2;
        u.uu.uuid16 = v;
        return u;
    }
};

TEST_F(Disc, DefaultsAfterInit) {
    EXPECT_EQ(1, btm_cb.num_uuid);
    EXPECT_EQ(2, btm_cb.uuid_filter[0].len);
    EXPECT_EQ(0x1002, btm_cb.uuid_filter[0].uu.uuid16);
    EXPECT_EQ(0, btm_cb.num_attr);
    EXPECT_EQ((tSDP_DISCOVERY_DB*)btm_cb.disc_db_mem, btm_cb.p_db);
}

TEST_F(Disc, ParamsAreClampedToThreeUuidsAndFifteenAttributes) {
    tSDP_UUID u[5] = {u16(1), u16(2), u16(3), u16(4), u16(5)};
    UINT16 attrs[20];
    for (int i = 0; i < 20; i++) attrs[i] = (UINT16)(100 + i);
    BTM_SetDiscoveryParams(5, u, 20, attrs);
    EXPECT_EQ(3, btm_cb.num_uuid);
    EXPECT_EQ(3, btm_cb.uuid_filter[2].uu.uuid16);
    EXPECT_EQ(15, btm_cb.num_attr);
    EXPECT_EQ(114, btm_cb.attr_filter[14]);
    // a count of 0 copies nothing
    BTM_SetDiscoveryParams(0, NULL, 0, NULL);
    EXPECT_EQ(0, btm_cb.num_uuid);
    EXPECT_EQ(1, btm_cb.uuid_filter[0].uu.uuid16);
}

TEST_F(Disc, EirDecidesWhetherAPeerIsSearched) {
    tSDP_UUID spp = u16(0x1101);
    BTM_SetDiscoveryParams(1, &spp, 0, NULL);
    struct Case {
        const char* what;
        std::vector<UINT16> eir;
        BOOLEAN complete;
        int conns;
    } cases[] = {
        {"complete list without the service", {0x110B, 0x111E}, TRUE, 0},
        {"complete list with it", {0x1101}, TRUE, 1},
        {"incomplete list without it", {0x110B}, FALSE, 1},
    };
    UINT8 n = 1;
    for (auto& c : cases) {
        device(n, c.eir, c.complete);
        BD_ADDR a;
        addr(n, a);
        g_done = 0;
        int before = sdp_conns();
        EXPECT_EQ(BTM_CMD_STARTED, BTM_StartDiscovery(on_done, a)) << c.what;
        EXPECT_EQ(c.conns, sdp_conns() - before) << c.what;
        if (c.conns == 0) {
            EXPECT_EQ(1, g_done) << c.what;
            EXPECT_EQ(0, g_result) << c.what;
        } else {
            EXPECT_EQ(0, g_done) << c.what;
            EXPECT_EQ(BTM_BUSY, BTM_StartDiscovery(on_done, a)) << c.what;
            btm_discovery_db_reset();  // ends it: the callback hears NULL
            EXPECT_EQ(1, g_done) << c.what;
            EXPECT_TRUE(g_null_result) << c.what;
            BTM_SetDiscoveryParams(1, &spp, 0, NULL);
        }
        n++;
    }
}

TEST_F(Disc, AUuidThatIsNot16BitAlwaysForcesASearch) {
    tSDP_UUID u = {};
    u.len = 4;
    u.uu.uuid32 = 0x00001101;
    BTM_SetDiscoveryParams(1, &u, 0, NULL);
    device(3, {0x110B}, TRUE);
    BD_ADDR a;
    addr(3, a);
    EXPECT_EQ(BTM_CMD_STARTED, BTM_StartDiscovery(on_done, a));
    EXPECT_EQ(1, pages());
    EXPECT_EQ(0, g_done);
}

TEST_F(Disc, InquiryDatabaseSearchSkipsRuledOutDevicesAndEndsOnDbFull) {
    EXPECT_EQ(BTM_UNKNOWN_ADDR, BTM_StartDiscovery(on_done, NULL));
    tSDP_UUID spp = u16(0x1101);
    BTM_SetDiscoveryParams(1, &spp, 0, NULL);
    device(1, {0x110B}, TRUE);  // ruled out
    tBTM_INQ_INFO* second = device(2, {}, FALSE);
    device(3, {}, FALSE);
    EXPECT_EQ(BTM_CMD_STARTED, BTM_StartDiscovery(on_done, NULL));
    EXPECT_EQ(second, btm_cb.p_cur_inq_db);
    EXPECT_EQ(BTM_DISC_STATE_INQ_DB, btm_cb.disc_state);
    EXPECT_EQ(1, pages());
    // a full database ends the walk even with a device left
    btm_disc_compl_cb(SDP_DB_FULL);
    EXPECT_EQ(1, g_done);
    EXPECT_EQ(SDP_DB_FULL, g_result);
    EXPECT_EQ(BTM_DISC_STATE_IDLE, btm_cb.disc_state);
}

TEST_F(Disc, EveryDeviceRuledOutFinishesAtOnce) {
    tSDP_UUID spp = u16(0x1101);
    BTM_SetDiscoveryParams(1, &spp, 0, NULL);
    device(1, {0x110B}, TRUE);
    device(2, {0x1105}, TRUE);
    EXPECT_EQ(BTM_CMD_STARTED, BTM_StartDiscovery(on_done, NULL));
    EXPECT_EQ(0, pages());
    EXPECT_EQ(1, g_done);
    EXPECT_EQ(0, g_result);
    EXPECT_EQ(nullptr, btm_cb.p_cur_inq_db);
}

TEST_F(Disc, RfcommRecordCarriesChannelClassNameAndBrowseGroup) {
    const UINT8 uuid[16] = {0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x10, 0x00,
                            0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    UINT32 h = BTM_AddSDPRecord(uuid, "serial", 7);
    ASSERT_NE(BTM_SDP_INVALID_HANDLE, h);
    UINT8 rec[512];
    INT32 len = sizeof(rec);
    INT32 at = SDP_ReadRecord(h, rec, &len);  // where the record starts in the buffer
    ASSERT_GE(at, 0);
    std::vector<UINT8> r(rec + at, rec + at + len);
    auto has = [&](std::vector<UINT8> want) {
        return std::search(r.begin(), r.end(), want.begin(), want.end()) != r.end();
    };
    // protocol list: L2CAP, then RFCOMM with channel 7
    EXPECT_TRUE(has({0x35, 0x0C, 0x35, 0x03, 0x19, 0x01, 0x00, 0x35, 0x05, 0x19, 0x00, 0x03, 0x08, 0x07}));
    // the class id as one 128-bit UUID
    std::vector<UINT8> cls = {0x35, 0x11, 0x1C};
    cls.insert(cls.end(), uuid, uuid + 16);
    EXPECT_TRUE(has(cls));
    EXPECT_TRUE(has({0x25, 0x07, 's', 'e', 'r', 'i', 'a', 'l', 0x00}));
    EXPECT_TRUE(has({0x35, 0x03, 0x19, 0x10, 0x02}));
    EXPECT_FALSE(BTM_DelSDPRecord(BTM_SDP_INVALID_HANDLE));
    EXPECT_TRUE(BTM_DelSDPRecord(h));
    EXPECT_FALSE(BTM_DelSDPRecord(h));
}

// A record that cannot be completed (a name filling the record's space leaves no room for
// the browse group) is not left behind.
TEST_F(Disc, RfcommRecordThatFailsIsRemoved) {
    const UINT8 uuid[16] = {0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x10, 0x00,
                            0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    UINT16 before = sdp_cb.server_db.num_records;
    std::string name(SDP_MAX_ATTR_LEN, 'n');
    EXPECT_EQ(BTM_SDP_INVALID_HANDLE, BTM_AddSDPRecord(uuid, name.c_str(), 7));
    EXPECT_EQ(before, sdp_cb.server_db.num_records);
    // the slot is free for the next one
    UINT32 h = BTM_AddSDPRecord(uuid, "serial", 7);
    ASSERT_NE(BTM_SDP_INVALID_HANDLE, h);
    EXPECT_EQ(before + 1, sdp_cb.server_db.num_records);
    EXPECT_TRUE(BTM_DelSDPRecord(h));
}

}  // namespace
