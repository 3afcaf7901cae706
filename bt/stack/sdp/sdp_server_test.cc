/*
 * Sends raw request bytes to the SDP server and checks the raw answers. Small helpers build PDUs,
 * UUID patterns and continuation states, and the fixture sets up a fresh stack with serial-port
 * records for each test. Every request goes through ask, which also checks the channel, the MTU
 * and the length field, so each test covers these without saying so. Split answers are followed by
 * whole_list, which returns each continuation as received and joins the pieces. A small MTU,
 * mostly 48, is what forces the splits.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "gki.h"
#include "sdp_edge.h"

namespace {

typedef std::vector<UINT8> Bytes;

// Takes the length field from the parameters, so it is always true. A case that needs a false
// length writes its bytes by hand.
Bytes pdu(UINT8 id, UINT16 tid, const Bytes& params) {
    Bytes b = {id, (UINT8)(tid >> 8), (UINT8)tid, (UINT8)(params.size() >> 8), (UINT8)params.size()};
    b.insert(b.end(), params.begin(), params.end());
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}
Bytes u16(UINT16 v) {
    return {(UINT8)(v >> 8), (UINT8)v};
}
// 0x35 opens a sequence with a one-byte length and 0x19 marks a 16-bit UUID. Each UUID takes 3
// bytes, so one UUID gives 35 03 19 and its two bytes.
Bytes pattern16(std::initializer_list<UINT16> uuids) {
    Bytes b = {0x35, (UINT8)(3 * uuids.size())};
    for (UINT16 u : uuids) b.insert(b.end(), {0x19, (UINT8)(u >> 8), (UINT8)u});
    return b;
}
// A single 32-bit integer (0x0A) that stands for a range: first id 0x0000 in the upper half, last
// id 0xFFFF in the lower.
const Bytes kAllAttrs = {0x35, 0x05, 0x0A, 0x00, 0x00, 0xFF, 0xFF};
const Bytes kNoCont = {0x00};
// Length byte 2, then the offset, which is the form the server itself sends.
Bytes cont(UINT16 off) {
    return {0x02, (UINT8)(off >> 8), (UINT8)off};
}

class SdpServer : public ::testing::Test {
  protected:
    void SetUp() override {
        sdp_peer::fresh();
        ASSERT_NE(sdp_peer::l2c(), nullptr);  // SDP's init registers PSM 1 with L2CAP
    }
    // Gives back each connection the test opened, whether or not its answer was read to the end.
    void TearDown() override {
        for (int i = 0; i < SDP_MAX_CONNECTIONS; i++)
            if (sdp_cb.ccb[i].con_state != SDP_STATE_IDLE) sdpu_release_ccb(&sdp_cb.ccb[i]);
    }
    /* A serial-port record on RFCOMM channel ch with a name of name_len bytes. */
    static UINT32 add_spp(UINT8 ch, size_t name_len = 8) {
        UINT32 h = SDP_CreateRecord();
        UINT16 spp = UUID_SERVCLASS_SERIAL_PORT;
        SDP_AddServiceClassIdList(h, 1, &spp);
        tSDP_PROTOCOL_ELEM pl[2] = {{UUID_PROTOCOL_L2CAP, 0, {0, 0}}, {UUID_PROTOCOL_RFCOMM, 1, {ch, 0}}};
        SDP_AddProtocolList(h, 2, pl);
        Bytes name(name_len, 'n');
        SDP_AddAttribute(h, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, (UINT32)name.size(), name.data());
        return h;
    }
    // Delivers one request and returns its only response. The output list is cleared first, so the
    // count of one refers to this request alone.
    Bytes ask(tCONN_CB* c, const Bytes& req) {
        EXPECT_NE(c, nullptr);
        // EXPECT_NE does not stop the test, so the null case has to leave here before the pointer
        // is used.
        if (c == NULL) return {};
        bt_edge::l2ca.out.clear();
        sdp_peer::deliver(c->connection_id, req);
        EXPECT_EQ(bt_edge::l2ca.out.size(), 1u);
        if (bt_edge::l2ca.out.empty()) return {};
        EXPECT_EQ(bt_edge::l2ca.out[0].lcid, c->connection_id);
        const Bytes& r = bt_edge::l2ca.out[0].b;
        // Measured against the connection's current MTU, so a test may change rem_mtu_size between
        // requests.
        EXPECT_LE(r.size(), c->rem_mtu_size);
        EXPECT_GE(r.size(), 5u);
        EXPECT_EQ((size_t)((r[3] << 8) | r[4]), r.size() - 5);
        return r;
    }
    UINT16 error_of(tCONN_CB* c, const Bytes& req) {
        Bytes r = ask(c, req);
        // 0 means that the answer was not an error response, so a wrongly accepted request fails
        // the comparison with the expected code.
        if (r.size() < 7 || r[0] != SDP_PDU_ERROR_RESPONSE) return 0;
        return (UINT16)((r[5] << 8) | r[6]);
    }
    /* Runs an attribute request (id 4 or 6) through all its continuations; the joined
     * list, and the number of responses. */
    Bytes whole_list(tCONN_CB* c, UINT8 id, const Bytes& head, const Bytes& attrs, int* n_rsp) {
        Bytes list;
        Bytes cs = kNoCont;
        *n_rsp = 0;
        // The bound turns a continuation that never ends into a failure. The counter also serves
        // as the transaction number.
        for (int guard = 0; guard < 200; guard++) {
            Bytes r = ask(c, pdu(id, (UINT16)guard, cat({head, attrs, cs})));
            // The shortest valid answer has 8 bytes: header (5), byte count (2) and an empty
            // continuation (1). A response id is the request id plus one.
            if (r.size() < 8 || r[0] != id + 1) {
                ADD_FAILURE() << "bad response";
                return list;
            }
            (*n_rsp)++;
            size_t n = (size_t)((r[5] << 8) | r[6]);
            EXPECT_LE(7 + n + 1, r.size());
            list.insert(list.end(), r.begin() + 7, r.begin() + 7 + n);
            // Whatever follows the list bytes is the continuation, and it goes back unchanged in
            // the next request.
            cs.assign(r.begin() + 7 + n, r.end());
            if (cs == kNoCont) return list;
            EXPECT_EQ(cs.size(), 3u);
        }
        ADD_FAILURE() << "no end";
        return list;
    }
};

TEST_F(SdpServer, ServiceSearchSplitsByMtuAndCapsAtTwenty) {
    std::vector<UINT32> hs;
    for (int i = 0; i < 12; i++) hs.push_back(add_spp((UINT8)(i + 1)));
    tCONN_CB* c = sdp_peer::server_conn(0x41, 48);
    Bytes r = ask(c, pdu(2, 7, cat({pattern16({0x1101}), u16(100), kNoCont})));
    // At an MTU of 48 there is room for (48 - 12) / 4 = 9 handles. The 3 bytes at the end are the
    // continuation.
    ASSERT_EQ(r.size(), 5u + 4 + 9 * 4 + 3);
    EXPECT_EQ(r[0], SDP_PDU_SERVICE_SEARCH_RSP);
    EXPECT_EQ(Bytes(r.begin() + 1, r.begin() + 3), u16(7));
    EXPECT_EQ(Bytes(r.begin() + 5, r.begin() + 9), cat({u16(12), u16(9)}));
    EXPECT_EQ(Bytes(r.end() - 3, r.end()), cont(9));
    r = ask(c, pdu(2, 8, cat({pattern16({0x1101}), u16(100), cont(9)})));
    ASSERT_EQ(r.size(), 5u + 4 + 3 * 4 + 1);
    EXPECT_EQ(Bytes(r.begin() + 5, r.begin() + 9), cat({u16(12), u16(3)}));
    // The handles start at byte 9, so the third one ends at byte 20. It must be the twelfth
    // record, which shows that the second response went on from the right place.
    EXPECT_EQ(r[9 + 8 + 3], (UINT8)hs[11]);
    EXPECT_EQ(r.back(), 0);
    // The last response does not clear the saved offset. It is still 9, and 5 does not match it.
    EXPECT_EQ(error_of(c, pdu(2, 9, cat({pattern16({0x1101}), u16(100), cont(5)}))), SDP_INVALID_CONT_STATE);

    for (int i = 12; i < 20; i++) add_spp((UINT8)(i + 1));
    // Room for (256 - 12) / 4 = 61 handles, so all twenty fit in one response.
    c->rem_mtu_size = 256;
    r = ask(c, pdu(2, 10, cat({pattern16({0x1101}), u16(100), kNoCont})));
    EXPECT_EQ(Bytes(r.begin() + 5, r.begin() + 9), cat({u16(20), u16(20)}));
}

TEST_F(SdpServer, BadRequestsGetTheirErrorCodes) {
    UINT32 h = add_spp(5);
    tCONN_CB* c = sdp_peer::server_conn(0x41, 256);
    Bytes hb = {(UINT8)(h >> 24), (UINT8)(h >> 16), (UINT8)(h >> 8), (UINT8)h};
    struct Case {
        const char* what;
        Bytes req;
        UINT16 err;
    } cases[] = {
        {"unknown pdu", pdu(0x09, 1, {0x00}), SDP_INVALID_REQ_SYNTAX},
        {"length past the bytes", {0x02, 0, 1, 0, 40, 0x35}, SDP_INVALID_PDU_SIZE},
        {"short header", {0x02, 0}, SDP_INVALID_PDU_SIZE},
        {"empty pattern", pdu(2, 1, cat({{0x35, 0x00}, u16(5), kNoCont})), SDP_INVALID_REQ_SYNTAX},
        {"pattern length lies", pdu(2, 1, {0x35, 0x30, 0x19, 0x11, 0x01, 0, 5, 0}), SDP_INVALID_REQ_SYNTAX},
        {"pattern not uuids", pdu(2, 1, cat({{0x35, 0x03, 0x09, 0x11, 0x01}, u16(5), kNoCont})),
         SDP_INVALID_REQ_SYNTAX},
        {"uuid of 3 bytes", pdu(2, 1, cat({{0x35, 0x05, 0x1D, 0x03, 1, 2, 3}, u16(5), kNoCont})),
         SDP_INVALID_REQ_SYNTAX},
        {"pattern fills the request", pdu(2, 1, {0x35, 0x03, 0x19, 0x11, 0x01}), SDP_INVALID_REQ_SYNTAX},
        {"nested pattern", pdu(2, 1, cat({{0x35, 0x05, 0x35, 0x03, 0x19, 0x11, 0x01}, u16(5), kNoCont})),
         SDP_INVALID_REQ_SYNTAX},
        {"short handle", pdu(4, 1, {0x00, 0x01}), SDP_INVALID_SERV_REC_HDL},
        {"unknown handle", pdu(4, 1, cat({{0, 0, 0, 9}, u16(100), kAllAttrs, kNoCont})),
         SDP_INVALID_SERV_REC_HDL},
        {"attr list lies", pdu(4, 1, cat({hb, u16(100), {0x35, 0x20, 0x09, 0x00, 0x01}, kNoCont})),
         SDP_INVALID_REQ_SYNTAX},
        {"empty attr list", pdu(4, 1, cat({hb, u16(100), {0x35, 0x00}, kNoCont})), SDP_INVALID_REQ_SYNTAX},
        {"attr list not integers", pdu(4, 1, cat({hb, u16(100), {0x35, 0x03, 0x19, 0x00, 0x01}, kNoCont})),
         SDP_INVALID_REQ_SYNTAX},
        {"no continuation byte", pdu(4, 1, cat({hb, u16(100), kAllAttrs})), SDP_INVALID_REQ_SYNTAX},
        {"attr continuation unknown", pdu(4, 1, cat({hb, u16(100), kAllAttrs, cont(3)})),
         SDP_INVALID_CONT_STATE},
        {"continuation of 3 bytes", pdu(4, 1, cat({hb, u16(100), kAllAttrs, {3, 0, 0, 0}})),
         SDP_INVALID_CONT_STATE},
        {"search attr bad pattern", pdu(6, 1, cat({{0x35, 0x01, 0x19}, u16(100), kAllAttrs, kNoCont})),
         SDP_INVALID_REQ_SYNTAX},
        {"search attr bad continuation", pdu(6, 1, cat({pattern16({0x1101}), u16(100), kAllAttrs, cont(9)})),
         SDP_INVALID_CONT_STATE},
    };
    // None of these requests gets as far as a good answer, so the saved offset stays 0 throughout.
    // That is why the continuations of 3 and 9 are unknown.
    for (const Case& cs : cases) EXPECT_EQ(error_of(c, cs.req), cs.err) << cs.what;
    /* too many attribute ids */
    Bytes many = {0x35, 16 * 3};
    // Sixteen separate ids of 3 bytes each: the list is well formed, and only the number of
    // entries makes the server refuse it.
    for (int i = 0; i < 16; i++) many.insert(many.end(), {0x09, 0x00, (UINT8)i});
    EXPECT_EQ(error_of(c, pdu(4, 1, cat({hb, u16(100), many, kNoCont}))), SDP_INVALID_REQ_SYNTAX);
    /* a continuation without a scratch buffer */
    tCONN_CB* c2 = sdp_peer::server_conn(0x42, 256);
    // The second connection is new, so its offset of 0 matches the request. The refusal comes from
    // the missing buffer and not from the continuation check.
    EXPECT_EQ(error_of(c2, pdu(4, 1, cat({hb, u16(100), kAllAttrs, cont(0)}))), SDP_NO_RESOURCES);
    /* still serving afterwards */
    Bytes r = ask(c, pdu(2, 2, cat({pattern16({0x1101}), u16(5), kNoCont})));
    // The same connection must still answer after all these errors.
    EXPECT_EQ(r[0], SDP_PDU_SERVICE_SEARCH_RSP);
}

TEST_F(SdpServer, AttributeRequestInOneResponse) {
    UINT32 h = add_spp(5, 4);
    tSDP_RECORD* rec = sdp_db_find_record(h);
    tSDP_ATTR_SEQ all = {1, {{0x0000, 0xFFFF}}};
    UINT16 len = sdpu_get_attrib_seq_len(rec, &all);
    tCONN_CB* c = sdp_peer::server_conn(0x41, 256);
    Bytes hb = {(UINT8)(h >> 24), (UINT8)(h >> 16), (UINT8)(h >> 8), (UINT8)h};
    Bytes r = ask(c, pdu(4, 3, cat({hb, u16(200), kAllAttrs, kNoCont})));
    ASSERT_EQ(r[0], SDP_PDU_SERVICE_ATTR_RSP);
    // The two extra bytes are the list header, 0x35 and a one-byte length.
    ASSERT_EQ((r[5] << 8) | r[6], len + 2);
    EXPECT_EQ(r[7], 0x35);
    EXPECT_EQ(r[8], len);
    /* first entry: the record handle */
    EXPECT_EQ(Bytes(r.begin() + 9, r.begin() + 16), (Bytes{0x09, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x00}));
    EXPECT_EQ(r.back(), 0);
    /* a single id and a range: 0x0001 and 0x0100-0x0100 */
    r = ask(c,
            pdu(4, 4,
                cat({hb, u16(200), {0x35, 0x08, 0x09, 0x00, 0x01, 0x0A, 0x01, 0x00, 0x01, 0x00}, kNoCont})));
    ASSERT_EQ(r[0], SDP_PDU_SERVICE_ATTR_RSP);
    // Two entries: the class id list takes 3 + 5 = 8 bytes and the four-letter name 3 + 2 + 4 = 9.
    // The list length is their sum, 17.
    Bytes want = {0x35, (UINT8)(8 + 9), 0x09, 0x00, 0x01, 0x35, 0x03, 0x19, 0x11, 0x01,
                  0x09, 0x01,           0x00, 0x25, 0x04, 'n',  'n',  'n',  'n'};
    EXPECT_EQ(Bytes(r.begin() + 7, r.end() - 1), want);
}

TEST_F(SdpServer, SplitAttributeReassemblesExactly) {
    UINT32 h = SDP_CreateRecord();
    Bytes text(200);
    // A repeating alphabet rather than one letter, so that lost, doubled or swapped pieces show up
    // in the comparison.
    for (size_t i = 0; i < text.size(); i++) text[i] = (UINT8)('a' + i % 26);
    ASSERT_TRUE(SDP_AddAttribute(h, 0x0100, TEXT_STR_DESC_TYPE, 200, text.data()));
    UINT8 one[2] = {1, 2};
    ASSERT_TRUE(SDP_AddAttribute(h, 0x0200, UINT_DESC_TYPE, 2, one));
    tCONN_CB* c = sdp_peer::server_conn(0x41, 48);
    Bytes hb = {(UINT8)(h >> 24), (UINT8)(h >> 16), (UINT8)(h >> 8), (UINT8)h};
    int n = 0;
    Bytes list = whole_list(c, 4, cat({hb, u16(0xFFFF)}), kAllAttrs, &n);
    // The limit is 48 - 10 = 38 bytes. The first response carries at most 37, as the short list
    // header leaves one reserved byte unused. Four more reach at most 189 of the 221 bytes, so a
    // sixth is needed.
    EXPECT_GT(n, 5);
    // The handle entry has 8 bytes, the text 3 + 2 + 200 = 205 and the integer 3 + 3 = 6. The
    // total of 219 still fits the one-byte length.
    Bytes want = {0x35, (UINT8)(8 + 205 + 6)};
    want.insert(want.end(), {0x09, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x00});
    want.insert(want.end(), {0x09, 0x01, 0x00, 0x25, 200});
    want.insert(want.end(), text.begin(), text.end());
    want.insert(want.end(), {0x09, 0x02, 0x00, 0x09, 0x01, 0x02});
    EXPECT_EQ(list, want);
}

TEST_F(SdpServer, ContinuationMayRaiseTheByteLimit) {
    UINT32 h = add_spp(5, 100);
    tCONN_CB* c = sdp_peer::server_conn(0x41, 256);
    Bytes hb = {(UINT8)(h >> 24), (UINT8)(h >> 16), (UINT8)(h >> 8), (UINT8)h};
    // A limit of 16 makes the server allocate a scratch buffer of only 24 bytes and stop within
    // the list.
    Bytes r = ask(c, pdu(4, 1, cat({hb, u16(16), kAllAttrs, kNoCont})));
    ASSERT_EQ(r[0], SDP_PDU_SERVICE_ATTR_RSP);
    UINT16 n = (UINT16)((r[5] << 8) | r[6]);
    ASSERT_EQ(Bytes(r.end() - 3, r.end()), cont(n));
    // The limit is now 256 - 10 = 246, far more than the first buffer holds, so it has to be
    // replaced before the rest is built.
    r = ask(c, pdu(4, 2, cat({hb, u16(0xFFFF), kAllAttrs, cont(n)})));
    ASSERT_EQ(r[0], SDP_PDU_SERVICE_ATTR_RSP);
    EXPECT_EQ(r.back(), 0);
    EXPECT_EQ((size_t)((r[5] << 8) | r[6]), r.size() - 8);
}

TEST_F(SdpServer, OversizedAttributeThatDoesNotFitIsRefused) {
    UINT32 h = SDP_CreateRecord();
    Bytes text(300, 'z');
    ASSERT_TRUE(SDP_AddAttribute(h, 0x0100, TEXT_STR_DESC_TYPE, 300, text.data()));
    tCONN_CB* c = sdp_peer::server_conn(0x41, 256);
    Bytes hb = {(UINT8)(h >> 24), (UINT8)(h >> 16), (UINT8)(h >> 8), (UINT8)h};
    // The entry is longer than 255 bytes and the limit is 200, so it can be neither sent whole nor
    // split.
    EXPECT_EQ(error_of(c, pdu(4, 1, cat({hb, u16(200), kAllAttrs, kNoCont}))), SDP_NO_RESOURCES);
}

TEST_F(SdpServer, SearchAttributeAcrossResponsesNeverRepeatsARecordHeader) {
    std::vector<UINT32> hs;
    for (int i = 0; i < 3; i++) hs.push_back(add_spp((UINT8)(i + 3), 20));
    // It has no service class, so the search must pass over it and the list must hold three
    // records.
    UINT32 other = SDP_CreateRecord(); /* matches nothing */
    (void)other;
    tCONN_CB* c = sdp_peer::server_conn(0x41, 48);
    int n = 0;
    Bytes list = whole_list(c, 6, cat({pattern16({0x1101}), u16(0xFFFF)}), kAllAttrs, &n);
    EXPECT_GE(n, 3);
    /* the same list built in one go at a large MTU */
    c->rem_mtu_size = 256;
    int n1 = 0;
    // Built without any split, this list is the reference. A header sent twice or a byte lost at a
    // boundary would make the two differ.
    Bytes one = whole_list(c, 6, cat({pattern16({0x1101}), u16(0xFFFF)}), kAllAttrs, &n1);
    EXPECT_EQ(n1, 1);
    EXPECT_EQ(list, one);
    /* outer sequence of three record sequences, each 0x36 + length */
    ASSERT_GE(list.size(), 2u);
    // The outer header has 2 or 3 bytes depending on the list length, so both forms are accepted.
    size_t pos = list[0] == 0x35 ? 2 : 3;
    EXPECT_EQ(list.size() - pos, (size_t)(list[0] == 0x35 ? list[1] : (list[1] << 8 | list[2])));
    int records = 0;
    while (pos < list.size()) {
        ASSERT_EQ(list[pos], 0x36);
        size_t rl = (size_t)(list[pos + 1] << 8 | list[pos + 2]);
        tSDP_ATTR_SEQ all = {1, {{0x0000, 0xFFFF}}};
        // The header must give the length of the full record even where the record was cut. The
        // order of creation is also the order expected in the list.
        EXPECT_EQ(rl, sdpu_get_attrib_seq_len(sdp_db_find_record(hs[records]), &all));
        pos += 3 + rl;
        records++;
    }
    EXPECT_EQ(records, 3);
    /* no match: 35 00 */
    Bytes r = ask(c, pdu(6, 1, cat({pattern16({0x1103}), u16(100), kAllAttrs, kNoCont})));
    // A byte count of 2, the empty sequence 35 00 and no continuation: a search without a match is
    // a normal answer, not an error.
    EXPECT_EQ(Bytes(r.begin() + 5, r.end()), (Bytes{0x00, 0x02, 0x35, 0x00, 0x00}));
}

}  // namespace
