/*
 * Runs the SDP client against the server of the same process and checks what ends up in the
 * discovery database. A test creates server records, prepares the database with
 * SDP_InitDiscoveryDb and calls run, which passes PDUs between the two sides until none are left.
 * The result code arrives through on_done in the global g_results, which must be empty before each
 * run. Small MTUs force answers into pieces. One test also compares the trace output with what
 * tshark reads from a capture of the same exchange.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "disp.h"
#include "disp_snoop_util.h"
#include "disp_test_util.h"
#include "gki.h"
#include "sdp_edge.h"

namespace {

const UINT16 kClientCid = 0x40; /* what the recorded L2CAP gives an outgoing channel */
const UINT16 kServerCid = 0x41;
// Collects each completion, so a search that reports twice or not at all shows up as a wrong
// count.
std::vector<UINT16> g_results;
void on_done(UINT16 r) {
    g_results.push_back(r);
}

// The Bluetooth base UUID in transmission order; a shorter UUID replaces its first four bytes.
const UINT8 kBase[16] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                         0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

tSDP_UUID uuid16(UINT16 v) {
    tSDP_UUID u = {};
    u.len = 2;
    u.uu.uuid16 = v;
    return u;
}
tSDP_UUID uuid32(UINT32 v) {
    tSDP_UUID u = {};
    u.len = 4;
    u.uu.uuid32 = v;
    return u;
}
/* v on the base UUID, in 128 bits */
tSDP_UUID uuid128(UINT32 v) {
    tSDP_UUID u = {};
    u.len = 16;
    memcpy(u.uu.uuid128, kBase, 16);
    // Writes v high byte first: 0x110A gives 00 00 11 0A, followed by the rest of the base.
    for (int i = 0; i < 4; i++) u.uu.uuid128[i] = (UINT8)(v >> (24 - 8 * i));
    return u;
}
/* a service class id list holding one UUID given as its bytes on the air */
UINT32 add_class_record(const std::vector<UINT8>& uuid_bytes) {
    UINT32 h = SDP_CreateRecord();
    std::vector<UINT8> seq;
    // The type byte is the UUID type with its size code: 0x19 for 2 bytes, 0x1A for 4 and 0x1C for
    // 16. The enclosing sequence header is not part of seq, since its type and length are passed
    // separately.
    seq.push_back(uuid_bytes.size() == 2 ? 0x19 : uuid_bytes.size() == 4 ? 0x1A : 0x1C);
    seq.insert(seq.end(), uuid_bytes.begin(), uuid_bytes.end());
    SDP_AddAttribute(h, ATTR_ID_SERVICE_CLASS_ID_LIST, DATA_ELE_SEQ_DESC_TYPE, (UINT32)seq.size(),
                     seq.data());
    return h;
}
// Gives the bytes as they travel: 0x1101 becomes 11 01 and 0x1234 in 32 bits becomes 00 00 12 34,
// while 128 bits are copied unchanged.
std::vector<UINT8> bytes_of(const tSDP_UUID& u) {
    std::vector<UINT8> b;
    if (u.len == 2) b = {(UINT8)(u.uu.uuid16 >> 8), (UINT8)u.uu.uuid16};
    if (u.len == 4)
        for (int i = 0; i < 4; i++) b.push_back((UINT8)(u.uu.uuid32 >> (24 - 8 * i)));
    if (u.len == 16) b.assign(u.uu.uuid128, u.uu.uuid128 + 16);
    return b;
}

/* Client and server of this process joined back to back: every PDU one side sends is
 * handed to the other, until the client closes. */
class SdpDiscovery : public ::testing::Test {
  protected:
    void SetUp() override {
        sdp_peer::fresh();
        ASSERT_NE(sdp_peer::l2c(), nullptr);  // SDP's init registers PSM 1 with L2CAP
        g_results.clear();
        // The memory is sized before db is pointed at it; resizing db_mem later could leave db
        // dangling.
        db_mem.assign(8192, 0);
        db = (tSDP_DISCOVERY_DB*)db_mem.data();
    }
    void TearDown() override {
        // A test may stop halfway through an exchange, so connections still open are released
        // before the next one starts.
        for (int i = 0; i < SDP_MAX_CONNECTIONS; i++)
            if (sdp_cb.ccb[i].con_state != SDP_STATE_IDLE) sdpu_release_ccb(&sdp_cb.ccb[i]);
    }
    // Makes a serial port record with RFCOMM channel ch, profile version 1.2 and a name of
    // name_len letters. The name sets the size of the record: 120 letters cannot fit into one PDU
    // at an MTU of 48.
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
        // Fixing the channel id lets the loop below tell by the cid which side wrote a PDU.
        bt_edge::l2ca.next_lcid = kClientCid;
        BOOLEAN ok = attr_search ? SDP_ServiceSearchAttributeRequest(peer, db, on_done)
                                 : SDP_ServiceSearchRequest(peer, db, on_done);
        if (!ok) return -1;
        // The server side is set up before the client's channel comes up, since client_up triggers
        // the first request, which needs a receiver.
        tCONN_CB* server = sdp_peer::server_conn(kServerCid, mtu);
        if (server == NULL) return -3;
        if (sdp_peer::client_up(db, mtu) == NULL) return -4;
        /* every PDU one side writes is what the other receives */
        std::vector<bt_edge::L2caSdu>& out = bt_edge::l2ca.out;
        int n = 0;
        // The limit of 500 ends the loop if the two sides never stop answering each other.
        while (!out.empty() && n < 500) {
            // The PDU is copied out and removed first, because delivering it makes the other side
            // append to the same vector.
            bt_edge::L2caSdu s = out.front();
            out.erase(out.begin());
            n++;
            EXPECT_LE(s.b.size(), mtu);
            // What the client wrote on its cid goes to the server's, and the other way round.
            sdp_peer::deliver(s.lcid == kClientCid ? kServerCid : kClientCid, s.b);
        }
        if (n_pdus) *n_pdus = n;
        // The server's connection is released by hand, as only the client's close is confirmed
        // below.
        sdpu_release_ccb(server);
        /* the client asked to close: L2CAP confirms */
        if (sdpu_find_ccb_by_cid(kClientCid)) sdp_peer::l2c()->pL2CA_DisconnectCfm_Cb(kClientCid, 0);
        // Real result codes are not negative, so -2 for a missing or repeated callback, like -1,
        // -3 and -4 above, cannot be mistaken for one.
        return g_results.size() == 1 ? g_results[0] : -2;
    }
    std::vector<UINT8> db_mem;
    tSDP_DISCOVERY_DB* db;
};

// Checks that the two-step and the combined search give the same database contents when the
// answers need several PDUs.
TEST_F(SdpDiscovery, BothWaysFindTheSerialPortAcrossContinuations) {
    add_spp(5, 120);
    add_spp(7, 30);
    // A record of another service, which the search must leave out; the last check in the loop
    // looks for it in vain.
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
        // More than six PDUs shows that continuations took place: without them the two-step search
        // would need three requests and three answers.
        EXPECT_GT(n, 6);
        tSDP_DISC_REC* rec = SDP_FindServiceInDb(db, UUID_SERVCLASS_SERIAL_PORT, NULL);
        ASSERT_NE(rec, nullptr);
        tSDP_PROTOCOL_ELEM pe;
        ASSERT_TRUE(SDP_FindProtocolListElemInRec(rec, UUID_PROTOCOL_RFCOMM, &pe));
        // Channel 5 comes first because records are expected in the order of their creation.
        EXPECT_EQ(pe.num_params, 1);
        EXPECT_EQ(pe.params[0], 5);
        UINT16 ver = 0;
        EXPECT_TRUE(SDP_FindProfileVersionInRec(rec, UUID_SERVCLASS_SERIAL_PORT, &ver));
        EXPECT_EQ(ver, 0x0102);
        tSDP_DISC_ATTR* name = SDP_FindAttributeInRec(rec, ATTR_ID_SERVICE_NAME);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(SDP_DISC_ATTR_LEN(name->attr_len_type), 120);
        const UINT8* bytes = name->attr_value.array;
        // The last letter, at index 119, shows that the name was joined to its end across the
        // pieces.
        EXPECT_EQ(bytes[SDP_DISC_ATTR_LEN(name->attr_len_type) - 1], 'n');
        // Passing the previous record continues the walk behind it, so the third call has to
        // return null.
        tSDP_DISC_REC* rec2 = SDP_FindServiceInDb(db, UUID_SERVCLASS_SERIAL_PORT, rec);
        ASSERT_NE(rec2, nullptr);
        ASSERT_TRUE(SDP_FindProtocolListElemInRec(rec2, UUID_PROTOCOL_RFCOMM, &pe));
        EXPECT_EQ(pe.params[0], 7);
        EXPECT_EQ(SDP_FindServiceInDb(db, UUID_SERVCLASS_SERIAL_PORT, rec2), nullptr);
        EXPECT_EQ(SDP_FindServiceInDb(db, a2dp, NULL), nullptr);
    }
}

/* The server matches a search UUID across sizes; the client keeps what it stores in the
 * shortest form and its walks match that form only. */
TEST_F(SdpDiscovery, UuidsAreStoredShortestAndMatchedByLengthAndValue) {
    // Its first bytes are A0 A1 and its tail is not that of the base, so it cannot be shortened
    // and has to be kept in 16 bytes.
    const tSDP_UUID odd128 = [] {
        tSDP_UUID u = {};
        u.len = 16;
        for (int i = 0; i < 16; i++) u.uu.uuid128[i] = (UINT8)(0xA0 + i);
        return u;
    }();
    // The values lie on both sides of the shortening limit: 0x1234 in 32 bits has a zero upper
    // half and is kept in 16, while 0x00ABCDEF has 0x00AB there and stays at 32. The not_found
    // forms name the same UUID but must fail in the client's walks, which compare length as well
    // as value.
    struct Case {
        const char* what;
        tSDP_UUID on_air;                 /* the UUID in the peer's record */
        tSDP_UUID stored;                 /* the form the database keeps */
        std::vector<tSDP_UUID> not_found; /* other forms of the same UUID */
    } cases[] = {
        {"16-bit", uuid16(0x1101), uuid16(0x1101), {uuid32(0x1101), uuid128(0x1101)}},
        {"32-bit below 0x10000", uuid32(0x1234), uuid16(0x1234), {uuid32(0x1234), uuid128(0x1234)}},
        {"128-bit base, 16-bit value", uuid128(0x110A), uuid16(0x110A), {uuid32(0x110A), uuid128(0x110A)}},
        {"128-bit base, 32-bit value", uuid128(0x12345678), uuid32(0x12345678), {uuid128(0x12345678)}},
        {"32-bit", uuid32(0x00ABCDEF), uuid32(0x00ABCDEF), {uuid128(0x00ABCDEF)}},
        {"128-bit off the base", odd128, odd128, {}},
    };
    for (const Case& c : cases) {
        // Starts each case afresh, because the checks below expect one matching record and no
        // more.
        sdp_init();
        add_class_record(bytes_of(c.on_air));
        /* every form the peer's server accepts for it */
        std::vector<tSDP_UUID> asks = {c.on_air, c.stored};
        asks.insert(asks.end(), c.not_found.begin(), c.not_found.end());
        // The database must look the same whichever form was searched for, since it stores what
        // the record holds and not what was asked.
        for (tSDP_UUID ask : asks) {
            for (BOOLEAN attr : {FALSE, TRUE}) {
                ASSERT_TRUE(SDP_InitDiscoveryDb(db, (UINT32)db_mem.size(), 1, &ask, 0, NULL));
                g_results.clear();
                ASSERT_EQ(run(attr, 256), SDP_SUCCESS) << c.what << " ask len " << ask.len;
                tSDP_DISC_REC* rec = db->p_first_rec;
                ASSERT_NE(rec, nullptr) << c.what;
                tSDP_DISC_ATTR* list = SDP_FindAttributeInRec(rec, ATTR_ID_SERVICE_CLASS_ID_LIST);
                ASSERT_NE(list, nullptr);
                tSDP_DISC_ATTR* e = list->attr_value.p_sub_attr;
                ASSERT_NE(e, nullptr);
                EXPECT_EQ(SDP_DISC_ATTR_TYPE(e->attr_len_type), UUID_DESC_TYPE);
                EXPECT_EQ(SDP_DISC_ATTR_LEN(e->attr_len_type), c.stored.len) << c.what;
                // Checks the node directly; the searches after it do the same through the whole
                // database.
                EXPECT_TRUE(sdpu_compare_uuid_with_attr(&c.stored, e)) << c.what;
                tSDP_UUID stored = c.stored;
                EXPECT_EQ(SDP_FindServiceUUIDInDb(db, &stored, NULL), rec) << c.what;
                // Searching on behind the only record has to find nothing.
                EXPECT_EQ(SDP_FindServiceUUIDInDb(db, &stored, rec), nullptr) << c.what;
                for (tSDP_UUID other : c.not_found) {
                    EXPECT_FALSE(sdpu_compare_uuid_with_attr(&other, e)) << c.what << " len " << other.len;
                    EXPECT_EQ(SDP_FindServiceUUIDInDb(db, &other, NULL), nullptr)
                        << c.what << " len " << other.len;
                }
                // This lookup takes a 16-bit value, so it can succeed only where the stored form
                // has two bytes.
                EXPECT_EQ(SDP_FindServiceInDb(db, c.stored.uu.uuid16, NULL) != nullptr, c.stored.len == 2);
            }
        }
    }
    // The comparison does not convert between sizes: 0x1101 in 16 bits differs from 0x1101 in 32
    // bits.
    tSDP_UUID a = uuid16(0x1101), b = uuid32(0x1101), c = uuid16(0x1101);
    EXPECT_TRUE(sdpu_compare_bt_uuids(&a, &c));
    EXPECT_FALSE(sdpu_compare_bt_uuids(&a, &b));
    tSDP_UUID d = uuid128(0x1101), e = uuid128(0x1101);
    EXPECT_TRUE(sdpu_compare_bt_uuids(&d, &e));
    // One changed bit in the last byte shows that all 16 bytes are compared.
    e.uu.uuid128[15] ^= 1;
    EXPECT_FALSE(sdpu_compare_bt_uuids(&d, &e));
    EXPECT_EQ(SDP_FindServiceUUIDInDb(NULL, &a, NULL), nullptr);
    EXPECT_EQ(SDP_FindAttributeInDb(NULL, 1, NULL), nullptr);
}

TEST_F(SdpDiscovery, WalksFindProtocolsAdditionalListsAndVersions) {
    /* a record with every list the walks read */
    UINT32 h = add_spp(3, 4);
    // Two lists, so that 0x0019 in the second is found only if the walk does not stop after the
    // first. L2CAP also stands in the main list, there without a parameter, which tells the two
    // kinds of lookup apart.
    tSDP_PROTO_LIST_ELEM add[2] = {};
    add[0].num_elems = 2;
    add[0].list_elem[0] = {UUID_PROTOCOL_L2CAP, 1, {0x001B, 0}};
    add[0].list_elem[1] = {0x0017, 1, {0x0103, 0}}; /* AVCTP 1.3 */
    add[1].num_elems = 1;
    add[1].list_elem[0] = {0x0019, 2, {0x0102, 0x00AB}};
    ASSERT_TRUE(SDP_AddAdditionProtoLists(h, 2, add));
    UINT16 avrcp = 0x110E;
    ASSERT_TRUE(SDP_AddProfileDescriptorList(h, avrcp, 0x0104));
    /* a second record: its profile list ends with the UUID, its service id is 0x1105 */
    UINT32 h2 = SDP_CreateRecord();
    // Two entries: 35 03 19 11 08 is a sequence with UUID 0x1108 and nothing after it; 35 05 19 11
    // 12 08 07 is UUID 0x1112 followed by a one-byte number where a two-byte version belongs.
    UINT8 prof[] = {0x35, 0x03, 0x19, 0x11, 0x08, 0x35, 0x05, 0x19, 0x11, 0x12, 0x08, 0x07};
    ASSERT_TRUE(
        SDP_AddAttribute(h2, ATTR_ID_BT_PROFILE_DESC_LIST, DATA_ELE_SEQ_DESC_TYPE, sizeof prof, prof));
    UINT8 sid[] = {0x11, 0x05};
    ASSERT_TRUE(SDP_AddAttribute(h2, ATTR_ID_SERVICE_ID, UUID_DESC_TYPE, 2, sid));
    UINT8 one = 1;
    ASSERT_TRUE(SDP_AddAttribute(h2, ATTR_ID_PRIMARY_RECORD, BOOLEAN_DESC_TYPE, 1, &one));
    // L2CAP followed by the number 7 in four bytes (0A 00 00 00 07), wider than the usual two-byte
    // parameter.
    UINT8 l2[] = {0x35, 0x08, 0x19, 0x01, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x07};
    ASSERT_TRUE(SDP_AddAttribute(h2, ATTR_ID_PROTOCOL_DESC_LIST, DATA_ELE_SEQ_DESC_TYPE, sizeof l2, l2));

    // Both records name L2CAP in their protocol list, so a single search brings back both.
    tSDP_UUID l2cap = uuid16(UUID_PROTOCOL_L2CAP);
    ASSERT_TRUE(SDP_InitDiscoveryDb(db, (UINT32)db_mem.size(), 1, &l2cap, 0, NULL));
    ASSERT_EQ(run(TRUE, 64), SDP_SUCCESS);
    tSDP_DISC_REC* r1 = SDP_FindServiceInDb(db, UUID_SERVCLASS_SERIAL_PORT, NULL);
    ASSERT_NE(r1, nullptr);
    // This record has no service class list; it is found through its service id.
    tSDP_DISC_REC* r2 = SDP_FindServiceInDb(db, 0x1105, NULL);
    ASSERT_NE(r2, nullptr);
    EXPECT_NE(r1, r2);
    // Only the first record has additional lists, so continuing behind it gives null. The next
    // check skips the first record in the same way, since the primary flag is in the second.
    EXPECT_EQ(SDP_FindAttributeInDb(db, ATTR_ID_ADDITION_PROTO_DESC_LISTS, NULL), r1);
    EXPECT_EQ(SDP_FindAttributeInDb(db, ATTR_ID_ADDITION_PROTO_DESC_LISTS, r1), nullptr);
    EXPECT_EQ(SDP_FindAttributeInDb(db, ATTR_ID_PRIMARY_RECORD, NULL), r2);

    struct ProtoCase {
        tSDP_DISC_REC* rec;
        BOOLEAN additional;
        UINT16 uuid;
        BOOLEAN found;
        UINT16 num_params;
        UINT16 p0, p1;
    } protos[] = {
        {r1, FALSE, UUID_PROTOCOL_RFCOMM, TRUE, 1, 3, 0},
        {r1, FALSE, UUID_PROTOCOL_L2CAP, TRUE, 0, 0, 0},
        {r1, FALSE, 0x0017, FALSE, 0, 0, 0},
        {r1, TRUE, UUID_PROTOCOL_L2CAP, TRUE, 1, 0x001B, 0},
        {r1, TRUE, 0x0017, TRUE, 1, 0x0103, 0},
        {r1, TRUE, 0x0019, TRUE, 2, 0x0102, 0x00AB},
        {r1, TRUE, UUID_PROTOCOL_RFCOMM, FALSE, 0, 0, 0},
        {r2, FALSE, UUID_PROTOCOL_L2CAP, TRUE, 1, 0x07, 0}, /* a 4-byte number gives its low byte */
        {r2, TRUE, UUID_PROTOCOL_L2CAP, FALSE, 0, 0, 0},
    };
    for (const ProtoCase& c : protos) {
        tSDP_PROTOCOL_ELEM pe;
        // The filler makes a field that a successful lookup failed to set stand out as 0xEEEE.
        memset(&pe, 0xEE, sizeof pe);
        BOOLEAN f = c.additional ? SDP_FindAddProtoListsElemInRec(c.rec, c.uuid, &pe)
                                 : SDP_FindProtocolListElemInRec(c.rec, c.uuid, &pe);
        ASSERT_EQ(f, c.found) << std::hex << c.uuid << " additional " << (int)c.additional;
        // After a failed lookup the contents of pe are not specified here, so they are not
        // compared.
        if (!f) continue;
        EXPECT_EQ(pe.protocol_uuid, c.uuid);
        EXPECT_EQ(pe.num_params, c.num_params) << std::hex << c.uuid;
        if (c.num_params > 0) {
            EXPECT_EQ(pe.params[0], c.p0);
        }
        if (c.num_params > 1) {
            EXPECT_EQ(pe.params[1], c.p1);
        }
    }
    UINT16 ver = 0;
    EXPECT_TRUE(SDP_FindProfileVersionInRec(r1, avrcp, &ver));
    EXPECT_EQ(ver, 0x0104);
    EXPECT_FALSE(SDP_FindProfileVersionInRec(r1, 0x1108, &ver));
    /* the UUID as the list's last element, and a version of the wrong width */
    ver = 0x5555;
    // Both malformed entries must fail and leave ver as it was, which the value 0x5555 shows.
    EXPECT_FALSE(SDP_FindProfileVersionInRec(r2, 0x1108, &ver));
    EXPECT_FALSE(SDP_FindProfileVersionInRec(r2, 0x1112, &ver));
    EXPECT_EQ(ver, 0x5555);
    EXPECT_FALSE(SDP_FindProtocolListElemInRec(NULL, UUID_PROTOCOL_L2CAP, NULL));
}

/* A split answer as the analyser prints it from what both sides hand to the trace gates:
 * every piece a valid PDU with its bytes as "List Data ...", the client's whole list
 * decoded once, and that list's fields the ones tshark reads from the reassembled answer. */
TEST_F(SdpDiscovery, SplitAnswersPrintAsPiecesAndTheWholeListOnce) {
    add_spp(5, 120);
    add_spp(7, 30);
    // Recording stays on for both passes and is switched off at the end, so that it does not carry
    // over into other tests.
    sdp_peer::record_trace(true);
    for (BOOLEAN attr : {FALSE, TRUE}) {
        tSDP_UUID u = uuid16(UUID_SERVCLASS_SERIAL_PORT);
        ASSERT_TRUE(SDP_InitDiscoveryDb(db, (UINT32)db_mem.size(), 1, &u, 0, NULL));
        sdp_peer::traced.clear();
        sdp_peer::full_lists.clear();
        g_results.clear();
        ASSERT_EQ(run(attr, 48), SDP_SUCCESS);
        /* the client's side: lists and their pieces as received */
        int lists = 0, split_lists = 0, pieces = 0, split_pieces_rcvd = 0, split_pieces_sent = 0;
        for (const sdp_peer::Traced& t : sdp_peer::traced) {
            // Only answers with attribute bytes matter: 5 answers a ServiceAttribute request and 7
            // a ServiceSearchAttribute request.
            if (t.pdu[0] != 5 && t.pdu[0] != 7) continue;
            // Behind the five header bytes come the attribute byte count, the attributes and the
            // continuation length. With n = 32 the latter is at index 39, and a nonzero value
            // there means more pieces follow.
            UINT16 n = (UINT16)(t.pdu[5] << 8 | t.pdu[6]);
            BOOLEAN more = t.pdu[7 + n] != 0;
            if (!t.rcvd) {
                split_pieces_sent += t.fragment;
                continue;
            }
            /* flagged exactly when an earlier piece of the same list was received */
            EXPECT_EQ((bool)t.fragment, pieces > 0) << "attr " << (int)attr;
            pieces++;
            if (!more) {
                lists++;
                // The first piece is not counted, since the client cannot know yet that it holds
                // an earlier one: a list in 3 pieces adds 2.
                if (pieces > 1) split_lists++, split_pieces_rcvd += pieces - 1;
                pieces = 0;
            }
        }
        ASSERT_GT(split_lists, 0);
        EXPECT_EQ((size_t)split_lists, sdp_peer::full_lists.size());
        /* the server flags every piece of a split list, the first one too */
        EXPECT_EQ(split_pieces_sent, split_pieces_rcvd + split_lists);

        // The recorded PDUs are printed afterwards in one go, so the captured lines come from the
        // printer alone.
        DispLogCapture cap;
        for (const sdp_peer::Traced& t : sdp_peer::traced)
            disp_sdp(t.pdu.data(), (uint16_t)t.pdu.size(), t.rcvd, t.fragment);
        int list_data = 0;
        for (const std::string& l : cap.lines) {
            EXPECT_EQ(l.find("Invalid"), std::string::npos) << l;
            EXPECT_EQ(l.find("Wrong descriptor"), std::string::npos) << l;
            EXPECT_EQ(l.find("Bad sequence"), std::string::npos) << l;
            list_data += l.find("List Data ...") != std::string::npos;
        }
        // A list in 3 pieces gives 2 + 1 lines on the client's side, the unflagged first piece
        // included, and 3 on the server's, so 6 in all.
        EXPECT_EQ(list_data, split_pieces_rcvd + split_lists + split_pieces_sent);
        cap.clear();
        for (const auto& fl : sdp_peer::full_lists) disp_sdp_full_list(fl.data(), (uint16_t)fl.size(), 1);
        for (const std::string& l : cap.lines) EXPECT_EQ(l.find("Invalid"), std::string::npos) << l;
        /* the attribute ids, UUIDs and texts of the whole lists, in order */
        std::string mine[3];
        for (const std::string& l : cap.lines) {
            auto v = l.find(" : ");
            if (v == std::string::npos) continue;
            std::string label = l.substr(0, v), value = l.substr(v + 3);
            label.erase(0, label.find_first_not_of(' '));
            // Takes six characters from behind the bracket, so "(0x0004" yields "0x0004", the form
            // tshark prints.
            if (label == "UINT value" && value.find("ATTR_ID_") != std::string::npos)
                mine[0] += value.substr(value.find("(0x") + 1, 6) + ",";
            if (label == "UUID value") mine[1] += value.substr(value.find("(0x") + 1, 6) + ",";
            // Cuts off the length note at its last occurrence, so a text that contains the same
            // words keeps them.
            if (label == "Text_String value") mine[2] += value.substr(0, value.rfind("  (len: ")) + ",";
        }
        ASSERT_FALSE(mine[0].empty());

        /* the client's side in a capture: tshark reassembles the split answers */
        SnoopBuilder s;
        const uint16_t local = 0x0040, remote = 0x0041;
        s.open_channel(0x0001, local, remote);
        for (const sdp_peer::Traced& t : sdp_peer::traced) {
            // SDP requests have even ids and their answers odd ones.
            bool response = t.pdu[0] & 1;
            // Keeps received answers and sent requests, the client's view; the server's records of
            // the same PDUs would double each one. A received PDU carries the local cid, a sent
            // one the remote.
            if (t.rcvd == response) s.add(t.rcvd ? local : remote, t.pdu, t.rcvd);
        }
        std::string path = s.write(attr ? "sdp_split_ssa" : "sdp_split_sa");
        auto rows = tshark_fields(
            path, "btsdp.service.attribute",
            {"btsdp.service.attribute", "btsdp.data_element.value.uuid_16", "btsdp.service_name"});
        // One row for each complete list is expected, as tshark decodes a split list in the frame
        // that completes it.
        ASSERT_EQ(rows.size(), (size_t)lists) << path;
        std::string theirs[3];
        for (const auto& row : rows)
            for (size_t c = 0; c < 3 && c < row.size(); c++)
                if (!row[c].empty()) theirs[c] += row[c] + ",";
        for (int c = 0; c < 3; c++) EXPECT_EQ(mine[c], theirs[c]) << c << " " << path;
    }
    sdp_peer::record_trace(false);
}

TEST_F(SdpDiscovery, AttributeFiltersAndFailures) {
    add_spp(5, 10);
    tSDP_UUID u = {};
    u.len = 2;
    u.uu.uuid16 = UUID_SERVCLASS_SERIAL_PORT;
    // Given in descending order on purpose: the check below expects the database to hold them in
    // ascending order.
    UINT16 ids[2] = {ATTR_ID_PROTOCOL_DESC_LIST, ATTR_ID_SERVICE_CLASS_ID_LIST};
    ASSERT_TRUE(SDP_InitDiscoveryDb(db, (UINT32)db_mem.size(), 1, &u, 2, ids));
    EXPECT_EQ(db->attr_filters[0], ATTR_ID_SERVICE_CLASS_ID_LIST);
    ASSERT_EQ(run(TRUE, 256), SDP_SUCCESS);
    tSDP_DISC_REC* rec = db->p_first_rec;
    ASSERT_NE(rec, nullptr);
    int n = 0;
    for (tSDP_DISC_ATTR* a = rec->p_first_attr; a; a = a->p_next_attr) n++;
    // Exactly the two requested attributes arrive; the name exists on the server but was not asked
    // for.
    EXPECT_EQ(n, 2);
    EXPECT_EQ(SDP_FindAttributeInRec(rec, ATTR_ID_SERVICE_NAME), nullptr);

    /* a UUID the peer lacks */
    u.uu.uuid16 = 0x1105;
    for (BOOLEAN attr : {FALSE, TRUE}) {
        ASSERT_TRUE(SDP_InitDiscoveryDb(db, (UINT32)db_mem.size(), 1, &u, 0, NULL));
        g_results.clear();
        // The two ways differ here: without matches a handle search reports SDP_NO_RECS_MATCH,
        // while the combined one receives an empty list, which counts as success.
        EXPECT_EQ(run(attr, 256), attr ? SDP_SUCCESS : SDP_NO_RECS_MATCH);
        EXPECT_EQ(db->p_first_rec, nullptr);
    }
    /* a pool that holds no record */
    u.uu.uuid16 = UUID_SERVCLASS_SERIAL_PORT;
    // Four bytes behind the header are too few for a record, so the first one fails and the search
    // ends with SDP_DB_FULL.
    ASSERT_TRUE(SDP_InitDiscoveryDb(db, (UINT32)sizeof(tSDP_DISCOVERY_DB) + 4, 1, &u, 0, NULL));
    g_results.clear();
    EXPECT_EQ(run(TRUE, 256), SDP_DB_FULL);
    // A size with nothing left behind the header is refused at once, and so is a count of four
    // UUID filters.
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
    ASSERT_NE(sdp_peer::client_up(db, 256), nullptr);
    // An error response: id 1, transaction 0, two parameter bytes with code 3. No state of the
    // client expects id 1, so it closes the connection.
    sdp_peer::deliver(kClientCid, {0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x03});
    ASSERT_EQ(bt_edge::l2ca.discs, (std::vector<UINT16>{kClientCid}));
    // The result is checked only after L2CAP has confirmed the close, since the search ends with
    // that confirmation.
    sdp_peer::l2c()->pL2CA_DisconnectCfm_Cb(kClientCid, 0);
    ASSERT_EQ(g_results.size(), 1u);
    EXPECT_EQ(g_results[0], SDP_GENERIC_ERROR);
}

}  // namespace

namespace {

/* the whole data elements a raw copy holds, each as its bytes */
std::vector<std::vector<UINT8>> raw_elements(const tSDP_DISCOVERY_DB* db) {
    // Walks the copy by the element headers: size code 5 has a one-byte length, so 35 08 spans 10
    // bytes, and code 6 a two-byte length. It stops at an element that is cut off, whose bytes are
    // then missing from the sum the test compares with raw_used.
    std::vector<std::vector<UINT8>> out;
    const UINT8* p = db->raw_data;
    const UINT8* end = p + db->raw_used;
    while (p < end) {
        UINT32 len = 0, hdr = 0;
        if ((p[0] & 7) == 5) len = p[1], hdr = 2;
        if ((p[0] & 7) == 6) len = (UINT32)(p[1] << 8 | p[2]), hdr = 3;
        if (hdr == 0 || p + hdr + len > end) break;
        out.emplace_back(p, p + hdr + len);
        p += hdr + len;
    }
    return out;
}

TEST_F(SdpDiscovery, RawCopyKeepsWholeRecordsWithinItsSize) {
    add_spp(5, 120);
    add_spp(7, 30);
    struct {
        UINT32 raw_size;
        size_t want;        // elements kept
        size_t first_size;  // bytes of the first one kept
    } cases[] = {{4096, 2, 0}, {100, 1, 0}, {10, 0, 0}};
    // The 16 spare bytes keep raw[4096] inside the vector when the largest case looks behind its
    // end.
    std::vector<UINT8> raw(4096 + 16, 0xEE);
    for (BOOLEAN attr : {FALSE, TRUE}) {
        // 4096 bytes take both records. 100 bytes cannot take the first, whose name alone has 120,
        // but do take the second; 10 bytes take neither.
        for (auto& c : cases) {
            SCOPED_TRACE(std::to_string(attr) + " " + std::to_string(c.raw_size));
            tSDP_UUID u = uuid16(UUID_SERVCLASS_SERIAL_PORT);
            ASSERT_TRUE(SDP_InitDiscoveryDb(db, (UINT32)db_mem.size(), 1, &u, 0, NULL));
            std::fill(raw.begin(), raw.end(), 0xEE);
            // The raw buffer is attached after SDP_InitDiscoveryDb and before the search, and
            // filled with 0xEE anew so that bytes from the previous case cannot pass for new ones.
            db->raw_data = raw.data();
            db->raw_size = c.raw_size;
            g_results.clear();
            ASSERT_EQ(run(attr, 48), SDP_SUCCESS);
            // the parsed records do not depend on the copy
            tSDP_DISC_REC* rec = SDP_FindServiceInDb(db, UUID_SERVCLASS_SERIAL_PORT, NULL);
            ASSERT_NE(rec, nullptr);
            EXPECT_NE(SDP_FindServiceInDb(db, UUID_SERVCLASS_SERIAL_PORT, rec), nullptr);
            EXPECT_LE(db->raw_used, c.raw_size);
            auto elems = raw_elements(db);
            EXPECT_EQ(c.want, elems.size());
            size_t total = 0;
            for (auto& e : elems) total += e.size();
            // Equal sums show that raw_used counts whole elements and nothing else.
            EXPECT_EQ(total, db->raw_used);
            // nothing past the size was touched
            EXPECT_EQ(0xEE, raw[c.raw_size]);
            if (c.want == 1) {
                // only the short record fits: its name of 30 'n' is in it
                std::string s(elems[0].begin(), elems[0].end());
                EXPECT_NE(std::string::npos, s.find(std::string(30, 'n')));
                // No run of 31 letters means that nothing of the long name was copied.
                EXPECT_EQ(std::string::npos, s.find(std::string(31, 'n')));
            }
        }
    }
}

}  // namespace
