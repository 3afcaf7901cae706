#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "gki.h"
#include "sdp_test_stubs.h"

namespace {

const UINT16 kClientCid = 0x40; /* what the stand-in L2CAP gives an outgoing channel */
const UINT16 kServerCid = 0x41;
std::vector<UINT16> g_results;
void on_done(UINT16 r) {
    g_results.push_back(r);
}

/* Client and server of this process joined back to back: every PDU one side sends is
 * handed to the other, until the client closes. */
class SdpDiscovery : public ::testing::Test {
  protected:
    void SetUp() override {
        static bool gki = (GKI_init(), true);
        (void)gki;
        sdp_init();
        sdp_test_sent.clear();
        sdp_test_disconnects.clear();
        g_results.clear();
        db_mem.assign(8192, 0);
        db = (tSDP_DISCOVERY_DB*)db_mem.data();
    }
    void TearDown() override {
        for (int i = 0; i < SDP_MAX_CONNECTIONS; i++)
            if (sdp_cb.ccb[i].con_state != SDP_STATE_IDLE) sdpu_release_ccb(&sdp_cb.ccb[i]);
    }
    static UINT32 add_spp(UINT8 ch, size_t name_len) {
        UINT32 h = SDP_CreateRecord();
        UINT16 spp = UUID_SERVCLASS_SERIAL_PORT;
        SDP_AddServiceClassIdList(h, 1, &spp);
        tSDP_PROTOCOL_ELEM pl[2] = {{UUID_PROTOCOL_L2CAP, 0, {0, 0}}, {UUID_PROTOCOL_RFCOMM, 1, {ch, 0}}};
        SDP_AddProtocolList(h, 2, pl);
        SDP_AddProfileDescriptorList(h, UUID_SERVCLASS_SERIAL_PORT, 0x0102);
        std::vector<UINT8> name(name_len, 'n');
        SDP_AddAttribute(h, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, (UINT32)name.size(), name.data());
        return h;
    }
    /* Runs a search to its end with the given MTU on both sides; the result code. */
    int run(BOOLEAN attr_search, UINT16 mtu, int* n_pdus = NULL) {
        BD_ADDR peer = {1, 2, 3, 4, 5, 6};
        BOOLEAN ok = attr_search ? SDP_ServiceSearchAttributeRequest(peer, db, on_done)
                                 : SDP_ServiceSearchRequest(peer, db, on_done);
        if (!ok) return -1;
        tCONN_CB* client = sdpu_find_ccb_by_db(db);
        tCONN_CB* server = sdp_test_server_conn(kServerCid, mtu);
        client->rem_mtu_size = mtu;
        client->con_state = SDP_STATE_CONNECTED;
        sdp_disc_connected(client);
        int n = 0;
        while (!sdp_test_sent.empty() && n < 500) {
            SdpSent s = sdp_test_sent.front();
            sdp_test_sent.erase(sdp_test_sent.begin());
            n++;
            EXPECT_LE(s.pdu.size(), mtu);
            BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + s.pdu.size()));
            p->offset = 0;
            p->len = (UINT16)s.pdu.size();
            memcpy(p + 1, s.pdu.data(), s.pdu.size());
            if (s.cid == kClientCid)
                sdp_server_handle_client_req(server, p);
            else
                sdp_disc_server_rsp(client, p);
            GKI_freebuf(p);
        }
        if (n_pdus) *n_pdus = n;
        sdpu_release_ccb(server);
        /* the client asked to close: L2CAP confirms */
        if (sdpu_find_ccb_by_cid(kClientCid)) sdp_cb.reg_info.pL2CA_DisconnectCfm_Cb(kClientCid, 0);
        return g_results.size() == 1 ? g_results[0] : -2;
    }
    std::vector<UINT8> db_mem;
    tSDP_DISCOVERY_DB* db;
};

TEST_F(SdpDiscovery, BothWaysFindTheSerialPortAcrossContinuations) {
    add_spp(5, 120);
    add_spp(7, 30);
    UINT32 other = SDP_CreateRecord();
    UINT16 a2dp = 0x110A;
    SDP_AddServiceClassIdList(other, 1, &a2dp);
    for (BOOLEAN attr : {FALSE, TRUE}) {
        tSDP_UUID u = {};
        u.len = 2;
        u.uu.uuid16 = UUID_SERVCLASS_SERIAL_PORT;
        ASSERT_TRUE(SDP_InitDiscoveryDb(db, (UINT32)db_mem.size(), 1, &u, 0, NULL));
        g_results.clear();
        int n = 0;
        ASSERT_EQ(run(attr, 48, &n), SDP_SUCCESS) << (int)attr;
        EXPECT_GT(n, 6);
        tSDP_DISC_REC* rec = SDP_FindServiceInDb(db, UUID_SERVCLASS_SERIAL_PORT, NULL);
        ASSERT_NE(rec, nullptr);
        tSDP_PROTOCOL_ELEM pe;
        ASSERT_TRUE(SDP_FindProtocolListElemInRec(rec, UUID_PROTOCOL_RFCOMM, &pe));
        EXPECT_EQ(pe.num_params, 1);
        EXPECT_EQ(pe.params[0], 5);
        UINT16 ver = 0;
        EXPECT_TRUE(SDP_FindProfileVersionInRec(rec, UUID_SERVCLASS_SERIAL_PORT, &ver));
        EXPECT_EQ(ver, 0x0102);
        tSDP_DISC_ATTR* name = SDP_FindAttributeInRec(rec, ATTR_ID_SERVICE_NAME);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(SDP_DISC_ATTR_LEN(name->attr_len_type), 120);
        const UINT8* bytes = name->attr_value.array;
        EXPECT_EQ(bytes[SDP_DISC_ATTR_LEN(name->attr_len_type) - 1], 'n');
        tSDP_DISC_REC* rec2 = SDP_FindServiceInDb(db, UUID_SERVCLASS_SERIAL_PORT, rec);
        ASSERT_NE(rec2, nullptr);
        ASSERT_TRUE(SDP_FindProtocolListElemInRec(rec2, UUID_PROTOCOL_RFCOMM, &pe));
        EXPECT_EQ(pe.params[0], 7);
        EXPECT_EQ(SDP_FindServiceInDb(db, UUID_SERVCLASS_SERIAL_PORT, rec2), nullptr);
        EXPECT_EQ(SDP_FindServiceInDb(db, a2dp, NULL), nullptr);
    }
}

TEST_F(SdpDiscovery, AttributeFiltersAndFailures) {
    add_spp(5, 10);
    tSDP_UUID u = {};
    u.len = 2;
    u.uu.uuid16 = UUID_SERVCLASS_SERIAL_PORT;
    UINT16 ids[2] = {ATTR_ID_PROTOCOL_DESC_LIST, ATTR_ID_SERVICE_CLASS_ID_LIST};
    ASSERT_TRUE(SDP_InitDiscoveryDb(db, (UINT32)db_mem.size(), 1, &u, 2, ids));
    EXPECT_EQ(db->attr_filters[0], ATTR_ID_SERVICE_CLASS_ID_LIST);
    ASSERT_EQ(run(TRUE, 256), SDP_SUCCESS);
    tSDP_DISC_REC* rec = db->p_first_rec;
    ASSERT_NE(rec, nullptr);
    int n = 0;
    for (tSDP_DISC_ATTR* a = rec->p_first_attr; a; a = a->p_next_attr) n++;
    EXPECT_EQ(n, 2);
    EXPECT_EQ(SDP_FindAttributeInRec(rec, ATTR_ID_SERVICE_NAME), nullptr);

    /* a UUID the peer lacks */
    u.uu.uuid16 = 0x1105;
    for (BOOLEAN attr : {FALSE, TRUE}) {
        ASSERT_TRUE(SDP_InitDiscoveryDb(db, (UINT32)db_mem.size(), 1, &u, 0, NULL));
        g_results.clear();
        EXPECT_EQ(run(attr, 256), attr ? SDP_SUCCESS : SDP_NO_RECS_MATCH);
        EXPECT_EQ(db->p_first_rec, nullptr);
    }
    /* a pool that holds no record */
    u.uu.uuid16 = UUID_SERVCLASS_SERIAL_PORT;
    ASSERT_TRUE(SDP_InitDiscoveryDb(db, (UINT32)sizeof(tSDP_DISCOVERY_DB) + 4, 1, &u, 0, NULL));
    g_results.clear();
    EXPECT_EQ(run(TRUE, 256), SDP_DB_FULL);
    EXPECT_FALSE(SDP_InitDiscoveryDb(db, (UINT32)sizeof(tSDP_DISCOVERY_DB), 1, &u, 0, NULL));
    EXPECT_FALSE(SDP_InitDiscoveryDb(db, 4096, 4, &u, 0, NULL));
}

TEST_F(SdpDiscovery, ErrorResponseEndsTheSearch) {
    tSDP_UUID u = {};
    u.len = 2;
    u.uu.uuid16 = UUID_SERVCLASS_SERIAL_PORT;
    ASSERT_TRUE(SDP_InitDiscoveryDb(db, (UINT32)db_mem.size(), 1, &u, 0, NULL));
    BD_ADDR peer = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(SDP_ServiceSearchAttributeRequest(peer, db, on_done));
    tCONN_CB* client = sdpu_find_ccb_by_db(db);
    client->con_state = SDP_STATE_CONNECTED;
    client->rem_mtu_size = 256;
    sdp_disc_connected(client);
    std::vector<UINT8> err = {0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x03};
    BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + err.size()));
    p->offset = 0;
    p->len = (UINT16)err.size();
    memcpy(p + 1, err.data(), err.size());
    sdp_disc_server_rsp(client, p);
    GKI_freebuf(p);
    ASSERT_EQ(sdp_test_disconnects.size(), 1u);
    sdp_cb.reg_info.pL2CA_DisconnectCfm_Cb(kClientCid, 0);
    ASSERT_EQ(g_results.size(), 1u);
    EXPECT_EQ(g_results[0], SDP_GENERIC_ERROR);
}

}  // namespace
