// The SIM Access server core: the parser and its check on tables of messages, and the
// server's states driven through port events against recorded RFCOMM, security and SDP.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "gki_int.h"
#include "gki_test_env.h"
#include "sap_test_stubs.h"

namespace {

using Bytes = std::vector<UINT8>;

// Joins byte strings in order, to build one read out of several messages or the expected output of
// several writes.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes r;
    for (auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}
// High byte first, as the messages carry their sizes: 256 becomes 01 00.
Bytes u16(UINT16 v) {
    return {(UINT8)(v >> 8), (UINT8)v};
}
Bytes fill(size_t n, UINT8 v) {
    return Bytes(n, v);
}

// One row of the parser table. The message fields are compared only when the result is OK or
// BAD_PARAMS, so in the rows that expect ERROR the zeros in msg_id, num_params, value0 and var_len
// are not looked at.
struct ParseCase {
    const char* name;
    Bytes bytes;
    std::vector<size_t> splits;  // the bytes given in pieces of these sizes, the rest last
    // Bound on the whole message with headers and padding, not on one parameter; 0 means no bound.
    UINT16 limit;
    UINT8 result;  // of the last piece
    UINT8 msg_id;
    UINT8 num_params;
    UINT32 value0;    // the first parameter's fixed value
    // When this is 0 the test compares value0 instead, which is how the empty apdu row is checked.
    size_t var_len;   // or its buffer's length
    size_t consumed;  // of the last piece
};

class SapParse : public ::testing::TestWithParam<ParseCase> {
  protected:
    void SetUp() override { GKI_init(); }
};

// Feeds the splits one by one, then the remaining bytes in a last call, and checks the result and
// the bytes consumed by that last call. A message that arrives in pieces must give the same result
// as one that arrives whole.
TEST_P(SapParse, Table) {
    const ParseCase& c = GetParam();
    tSAP_PARSER p;
    // The parser lives on the stack, so it is zeroed before the reset can look at any of its
    // fields.
    memset(&p, 0, sizeof(p));
    sap_util_parser_reset(&p);
    p.limit = c.limit;
    size_t off = 0;
    UINT8 r = SAP_PARSE_MORE;
    UINT16 used = 0;
    for (size_t s : c.splits) {
        r = sap_util_parse_msg(&p, c.bytes.data() + off, (UINT16)s, &used);
        // A piece that ends before the message does must be consumed whole and leave the parser
        // asking for more. A row's splits must therefore add up to less than the message: the byte
        // by byte row has eleven ones for a message of 12 bytes.
        EXPECT_EQ(SAP_PARSE_MORE, r) << c.name << " at " << off;
        EXPECT_EQ(s, used);
        off += s;
    }
    // The last call may leave bytes over. With two connect requests merged, 24 bytes are given and
    // 12 consumed, so the caller must go on from the consumed count to reach the second message.
    r = sap_util_parse_msg(&p, c.bytes.data() + off, (UINT16)(c.bytes.size() - off), &used);
    EXPECT_EQ(c.result, r) << c.name;
    EXPECT_EQ(c.consumed, used) << c.name;
    if (r == SAP_PARSE_OK || r == SAP_PARSE_BAD_PARAMS) {
        EXPECT_EQ(c.msg_id, p.msg.msg_id) << c.name;
        EXPECT_EQ(c.num_params, p.msg.num_params) << c.name;
        if (c.num_params) {
            if (c.var_len) {
                ASSERT_NE(nullptr, p.msg.params[0].p_buf) << c.name;
                EXPECT_EQ(c.var_len, p.msg.params[0].p_buf->len);
                // The parameter's data begins 8 bytes into the message, after the 4-byte message
                // header and the 4-byte parameter header. In the parser's buffer it is compared
                // from the start, with no offset added.
                EXPECT_EQ(0, memcmp(BT_HDR_DATA(p.msg.params[0].p_buf), c.bytes.data() + 8, c.var_len));
            } else {
                EXPECT_EQ(c.value0, p.msg.params[0].value) << c.name;
            }
        }
    }
    if (r == SAP_PARSE_ERROR) {
        // the error holds until the reset: more bytes are all consumed as errors
        const UINT8 more[] = {0x00, 0x00, 0x00, 0x00};
        // Four zero bytes alone would be the header of a connect request without parameters, which
        // gives BAD_PARAMS in the table. Getting ERROR here shows that the parser did not start on
        // a new message by itself.
        EXPECT_EQ(SAP_PARSE_ERROR, sap_util_parse_msg(&p, more, 4, &used));
        EXPECT_EQ(4, used);
    }
    sap_util_parser_reset(&p);
}

// 12 bytes long: 4 of message header, 4 of parameter header, 2 of value and 2 of padding up to a
// multiple of four.
const Bytes kConnect256 = sap_msg(SAP_CONNECT_REQ, {{0, u16(256)}});
// 272 bytes long: 8 of headers, 261 of data and 3 of padding. 261 needs both bytes of the length
// field, and after three splits of 64 the last piece has 80 bytes.
const Bytes kApdu261 = sap_msg(SAP_TRANSFER_APDU_REQ, {{4, fill(261, 0xA5)}});

// ERROR stands for broken framing or a passed bound, BAD_PARAMS for a well-framed message whose
// parameters do not fit its id. Under a bound of 32 an apdu of 24 makes 4 + 4 + 24 = 32 and
// passes, while 25 is padded to 28, makes 36 and fails. Two small parameters make 4 + 8 + 8 = 20
// and fail under 12. A length of 65533 pads to 65536, which is 0 in 16 bits, so it must be refused
// even with no bound. In these error rows the whole input counts as consumed.
INSTANTIATE_TEST_SUITE_P(
    Messages, SapParse,
    ::testing::Values(
        ParseCase{"connect", kConnect256, {}, 300, SAP_PARSE_OK, 0, 1, 256, 0, 12},
        ParseCase{"connect split 3+9", kConnect256, {3}, 300, SAP_PARSE_OK, 0, 1, 256, 0, 9},
        ParseCase{"byte by byte",
                  kConnect256,
                  {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                  300,
                  SAP_PARSE_OK,
                  0,
                  1,
                  256,
                  0,
                  1},
        ParseCase{"two merged: the first taken",
                  cat({kConnect256, kConnect256}),
                  {},
                  300,
                  SAP_PARSE_OK,
                  0,
                  1,
                  256,
                  0,
                  12},
        ParseCase{"no parameters", sap_msg(SAP_TRANSFER_ATR_REQ, {}), {}, 300, SAP_PARSE_OK, 7, 0, 0, 0, 4},
        ParseCase{"apdu of 261 into one buffer",
                  kApdu261,
                  {64, 64, 64},
                  300,
                  SAP_PARSE_OK,
                  5,
                  1,
                  0,
                  261,
                  kApdu261.size() - 192},
        ParseCase{
            "apdu up to the size", sap_msg(5, {{4, fill(24, 1)}}), {}, 32, SAP_PARSE_OK, 5, 1, 0, 24, 32},
        ParseCase{"empty apdu", sap_msg(5, {{4, {}}}), {}, 32, SAP_PARSE_OK, 5, 1, 0, 0, 8},
        ParseCase{
            "three parameters", {0x07, 0x03, 0, 0, 0, 0, 0, 0}, {}, 300, SAP_PARSE_ERROR, 0, 0, 0, 0, 8},
        ParseCase{"parameter id 9",
                  {0x00, 0x01, 0, 0, 0x09, 0, 0, 1, 5, 0, 0, 0},
                  {},
                  300,
                  SAP_PARSE_ERROR,
                  0,
                  0,
                  0,
                  0,
                  12},
        ParseCase{"fixed length 8", sap_msg(0, {{0, fill(8, 1)}}), {}, 300, SAP_PARSE_ERROR, 0, 0, 0, 0, 16},
        ParseCase{"padded length past 65535",
                  cat({{5, 1, 0, 0, 4, 0}, u16(65533)}),
                  {},
                  300,
                  SAP_PARSE_ERROR,
                  0,
                  0,
                  0,
                  0,
                  8},
        ParseCase{"padded length past 65535, no bound",
                  cat({{5, 1, 0, 0, 4, 0}, u16(65533)}),
                  {},
                  0,
                  SAP_PARSE_ERROR,
                  0,
                  0,
                  0,
                  0,
                  8},
        ParseCase{"65535 unbounded",
                  cat({{5, 1, 0, 0, 4, 0}, u16(65535), fill(8, 0xFF)}),
                  {},
                  0,
                  SAP_PARSE_ERROR,
                  0,
                  0,
                  0,
                  0,
                  16},
        ParseCase{"apdu one byte past the size",
                  sap_msg(5, {{4, fill(25, 1)}}),
                  {},
                  32,
                  SAP_PARSE_ERROR,
                  0,
                  0,
                  0,
                  0,
                  36},
        ParseCase{"two parameters past the size",
                  sap_msg(1, {{1, {0}}, {0, u16(1)}}),
                  {},
                  12,
                  SAP_PARSE_ERROR,
                  0,
                  0,
                  0,
                  0,
                  20},
        ParseCase{"connect without its size", sap_msg(0, {}), {}, 300, SAP_PARSE_BAD_PARAMS, 0, 0, 0, 0, 4},
        ParseCase{"connect with another parameter",
                  sap_msg(0, {{1, {0}}}),
                  {},
                  300,
                  SAP_PARSE_BAD_PARAMS,
                  0,
                  1,
                  0,
                  0,
                  12},
        ParseCase{"atr request with a parameter",
                  sap_msg(7, {{2, {0}}}),
                  {},
                  300,
                  SAP_PARSE_BAD_PARAMS,
                  7,
                  1,
                  0,
                  0,
                  12},
        ParseCase{"apdu request with an atr",
                  sap_msg(5, {{6, {1, 2}}}),
                  {},
                  300,
                  SAP_PARSE_BAD_PARAMS,
                  5,
                  1,
                  0,
                  2,
                  12},
        ParseCase{"apdu request with two",
                  sap_msg(5, {{4, {1}}, {4, {2}}}),
                  {},
                  300,
                  SAP_PARSE_BAD_PARAMS,
                  5,
                  2,
                  0,
                  1,
                  20},
        ParseCase{"a status indication passes",
                  sap_msg(0x11, {{8, {3}}}),
                  {},
                  300,
                  SAP_PARSE_OK,
                  0x11,
                  1,
                  3,
                  0,
                  12},
        ParseCase{"short fixed value",
                  cat({{0, 1, 0, 0, 0, 0, 0, 1, 0x7F, 0, 0, 0}}),
                  {},
                  300,
                  SAP_PARSE_OK,
                  0,
                  1,
                  0x7F,
                  0,
                  12}),
    [](const ::testing::TestParamInfo<ParseCase>& i) {
        // Test names may hold only letters, digits and underscores, so "connect split 3+9" becomes
        // connect_split_3_9. Two rows must not differ in punctuation alone, as gtest needs the
        // names to be unique.
        std::string n;
        for (const char* c = i.param.name; *c; c++) n += isalnum((unsigned char)*c) ? *c : '_';
        return n;
    });

// ---- the server ----

struct Ev {
    // One callback as the user saw it, with its data copied out, because p_data is not kept after
    // the callback returns.
    UINT8 event;
    Bytes data;
};
// Global because the callback has no context argument; the fixture clears it before each test.
std::vector<Ev> g_events;

// Records events without answering them, so a request stays outstanding until the test sends the
// response itself. That lets the tests look at the server while it is busy or still negotiating.
void user_cb(UINT8 event, void* p_data) {
    Ev e{event, {}};
    if (event == SAP_RFC_OPEN_EVT) e.data.assign((UINT8*)p_data, (UINT8*)p_data + 6);
    // The size arrives as a number in host order and is stored high byte first, so that tests can
    // compare it with u16().
    if (event == SAP_CONNECT_REQ_EVT) e.data = u16(*(UINT16*)p_data);
    if (event == SAP_TRANSFER_APDU_REQ_EVT) {
        BT_HDR* b = (BT_HDR*)p_data;
        e.data.assign(BT_HDR_DATA(b) + b->offset, BT_HDR_DATA(b) + b->offset + b->len);
        // The request's buffer is handed over with the event, so it is freed here after the copy.
        GKI_freebuf(b);
    }
    g_events.push_back(e);
}

// Starts a server for each test on top of the recording fakes. Tests push port events and received
// bytes in, then compare g_events with what the user was told and sent() with what the client was
// sent.
class SapServer : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_init();
        gki_adopt_thread(BTU_TASK, "BTU");
        // The fakes are cleared before the server starts, so that the calls recorded by a test
        // include those made by SAP_StartServer.
        sap_fake_reset();
        g_events.clear();
        SAP_Init();
        tSAP_REG reg = {user_cb, 127, 7, 0x37, "SIM Access", 300};
        ASSERT_EQ(SAP_SUCCESS, SAP_StartServer(&reg));
    }
    void TearDown() override {
        // Stop comes first, as it may still send and close; then the posted events run, and only
        // after that is the parser's unfinished message dropped. Tests that have already stopped
        // the server pass through here as well.
        SAP_StopServer();
        sap_fake_run_posted();
        sap_util_parser_reset(&sap_cb.rx);
        gki_cb.task[BTU_TASK].state = TASK_DEAD;
    }
    // Brings a client's connection up and checks that the user hears of it exactly once. The
    // ASSERT leaves only this helper when it fails, not the test that called it.
    void open() {
        g_events.clear();
        sap_fake_port_event(SAP_PORT_EV_CONNECTED);
        ASSERT_EQ(1u, g_events.size());
        EXPECT_EQ(SAP_RFC_OPEN_EVT, g_events[0].event);
        g_events.clear();
    }
    // connected and active with MaxMsgSize size
    void active(UINT16 size = 256) {
        // The answer with status 0 also sends a card status, so the writes are cleared at the end
        // and sent() begins with what the test itself causes.
        open();
        sap_fake_receive({sap_msg(0, {{0, u16(size)}})});
        ASSERT_EQ(1u, g_events.size());
        SAP_ConnectRsp(0, size, 1);
        g_events.clear();
        bt_edge::port.writes.clear();
    }
    // Returns what was written since the last call as one string and forgets it. How the bytes
    // were divided over the writes is not visible to the test.
    Bytes sent() {
        Bytes r;
        for (auto& t : bt_edge::port.writes) r.insert(r.end(), t.begin(), t.end());
        bt_edge::port.writes.clear();
        return r;
    }
};

// Checks what a start registers, then each way it can fail. A failed start must leave the server
// stopped: the start after the security failure returns SAP_FAIL and not SAP_ALREADY_STARTED, and
// the last one succeeds.
TEST_F(SapServer, StartRegistersSecurityAndAServerPort) {
    ASSERT_EQ(1u, bt_edge::btm.levels.size());
    const bt_edge::BtmSecLevel& sec = bt_edge::btm.levels[0];
    EXPECT_FALSE(sec.orig);
    EXPECT_EQ(40, sec.service_id);
    EXPECT_EQ(0x37, sec.level);
    EXPECT_EQ(7u, sec.mx_chan);
    EXPECT_TRUE(bt_edge::port.is_server);
    EXPECT_EQ(7, bt_edge::port.create_scn);
    EXPECT_EQ(127, bt_edge::port.mtu);
    EXPECT_EQ(Bytes(6, 0xFF), bt_edge::port.create_addr);
    EXPECT_EQ(0x38205u, bt_edge::port.mask);
    tSAP_REG reg = {user_cb, 127, 7, 0x37, "SIM Access", 300};
    EXPECT_EQ(SAP_ALREADY_STARTED, SAP_StartServer(&reg));
    SAP_StopServer();
    bt_edge::btm.level_ok = false;
    EXPECT_EQ(SAP_SEC_FAIL, SAP_StartServer(&reg));
    bt_edge::btm.level_ok = true;
    bt_edge::port.create_rc = PORT_NO_RESOURCES;
    EXPECT_EQ(SAP_FAIL, SAP_StartServer(&reg));
    bt_edge::port.create_rc = PORT_SUCCESS;
    EXPECT_EQ(SAP_SUCCESS, SAP_StartServer(&reg));
}

// The name given is longer than the record takes: 21 characters are kept, and the comparison would
// fail if a terminating zero were stored with them.
TEST_F(SapServer, RecordHoldsTheClassesProfileAndAShortenedName) {
    EXPECT_EQ(SAP_SUCCESS, SAP_AddRecord("SIM Access with a name too long", 7, 0x10001));
    EXPECT_EQ(std::vector<UINT16>({0x112D, 0x1204}), bt_edge::sdp_api.classes);
    EXPECT_EQ(0x112D, bt_edge::sdp_api.profile);
    EXPECT_EQ(0x0102, bt_edge::sdp_api.profile_version);
    EXPECT_EQ(Bytes({7}), bt_edge::sdp_api.proto_scn);
    std::string name(bt_edge::sdp_api.attrs[0x0100].begin(), bt_edge::sdp_api.attrs[0x0100].end());
    EXPECT_EQ("SIM Access with a nam", name);
    EXPECT_EQ(Bytes({0x10, 0x02}), bt_edge::sdp_api.attrs[0x0005]);
    bt_edge::sdp_api.add_ok = false;
    EXPECT_EQ(SAP_SDP_FAIL, SAP_AddRecord("SIM Access", 7, 0x10001));
}

// The first read ends inside the 4-byte message header, so no event may come from it. The answer
// with status 0 is followed by a second message carrying the card status 1 from the last argument
// of SAP_ConnectRsp.
TEST_F(SapServer, SplitConnectIsOneRequestAndOkIsFollowedByTheCardStatus) {
    open();
    Bytes c = sap_msg(0, {{0, u16(256)}});
    sap_fake_receive({Bytes(c.begin(), c.begin() + 3)});
    EXPECT_TRUE(g_events.empty());
    sap_fake_receive({Bytes(c.begin() + 3, c.end())});
    ASSERT_EQ(1u, g_events.size());
    EXPECT_EQ(SAP_CONNECT_REQ_EVT, g_events[0].event);
    EXPECT_EQ(u16(256), g_events[0].data);
    SAP_ConnectRsp(0, 256, 1);
    EXPECT_EQ(cat({sap_msg(1, {{1, {0}}}), sap_msg(0x11, {{8, {1}}})}), sent());
    EXPECT_EQ(SAP_SUB_ACTIVE, sap_cb.substate);
    // The substate follows the SAP connection and the state follows outstanding requests, so an
    // accepted connection with nothing to answer is active and idle at once.
    EXPECT_EQ(SAP_ST_IDLE, sap_cb.state);
}

// Statuses 2 and 3 refuse the size, carry the one offered and keep the server negotiating, so the
// client can ask again on the same link. Status 4 accepts, carries no size and, unlike status 0,
// is not followed by a card status. The accepting case ends the negotiation and so stands last.
TEST_F(SapServer, ConnectAnswersCarryTheSizeOrNoStatus) {
    struct {
        UINT8 status;
        UINT16 size;
        Bytes want;
        UINT8 substate;
    } cases[] = {
        {3, 32, sap_msg(1, {{1, {3}}, {0, u16(32)}}), SAP_SUB_NEGOTIATING},
        {2, 300, sap_msg(1, {{1, {2}}, {0, u16(300)}}), SAP_SUB_NEGOTIATING},
        {4, 256, sap_msg(1, {{1, {4}}}), SAP_SUB_ACTIVE},
    };
    open();
    for (auto& c : cases) {
        sap_fake_receive({sap_msg(0, {{0, u16(c.size)}})});
        SAP_ConnectRsp(c.status, c.size, 1);
        EXPECT_EQ(c.want, sent()) << (int)c.status;
        EXPECT_EQ(c.substate, sap_cb.substate);
    }
    // 4 bytes of header and two parameters of 8 bytes each, the second with 2 bytes of padding.
    EXPECT_EQ(20u, sap_msg(1, {{1, {3}}, {0, u16(32)}}).size());
}

// While negotiating, the server answers such requests by itself with a connection status of 1 in
// the matching response; the user gets no event and the state stays idle.
TEST_F(SapServer, RequestsBeforeConnectAreAnsweredWithAConnectionStatus) {
    open();
    sap_fake_receive({sap_msg(SAP_POWER_SIM_ON_REQ, {})});
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(sap_msg(SAP_POWER_SIM_ON_RESP, {{1, {1}}}), sent());
    EXPECT_EQ(SAP_ST_IDLE, sap_cb.state);
    sap_fake_receive({sap_msg(SAP_TRANSFER_APDU_REQ, {{4, {0xA0, 0xA4}}})});
    EXPECT_EQ(sap_msg(SAP_TRANSFER_APDU_RESP, {{1, {1}}}), sent());
    // a response the user sends meanwhile is not permitted
    sap_fake_receive({sap_msg(SAP_CONNECT_REQ, {{0, u16(256)}})});
    // The connect request has reached the user but is not answered yet, so no other response may
    // go out.
    SAP_ResetSimRsp(0);
    EXPECT_TRUE(sent().empty());
}

// A disconnect request is the exception among requests before a connection: it goes to the user.
// Once answered, a timer runs until the client closes the link.
TEST_F(SapServer, DisconnectBeforeConnectIsServedAndTimed) {
    open();
    sap_fake_receive({sap_msg(SAP_DISCONNECT_REQ, {})});
    ASSERT_EQ(1u, g_events.size());
    EXPECT_EQ(SAP_DISCONNECT_REQ_EVT, g_events[0].event);
    SAP_DisconnectRsp();
    EXPECT_EQ(sap_msg(SAP_DISCONNECT_RESP, {}), sent());
    EXPECT_EQ(SAP_SUB_DISCONNECTING, sap_cb.substate);
    EXPECT_EQ(1u, bt_edge::btu_timers.running.size());
    // a CONNECT_REQ now is not served
    sap_fake_receive({sap_msg(SAP_CONNECT_REQ, {{0, u16(256)}})});
    // The count is still the one disconnect event, so the connect request was not passed on.
    EXPECT_EQ(1u, g_events.size());
    EXPECT_TRUE(sent().empty());
}

// Each case is one read on the same active connection and must give one error response, no event
// and an idle state. In the first, a valid request follows the broken header in the same read and
// is dropped with it. The apdu of 249 is padded to 252 and makes 260 with its headers, past the
// 256 agreed on.
TEST_F(SapServer, MalformedInputIsAnsweredWithErrorRespAndTheRestDiscarded) {
    active();
    struct {
        const char* name;
        std::vector<Bytes> reads;
        int errors;
    } cases[] = {
        {"three parameters, then a request", {cat({{7, 3, 0, 0}, sap_msg(7, {})})}, 1},
        {"bad parameter id", {{0x0F, 1, 0, 0, 9, 0, 0, 1, 1, 0, 0, 0}}, 1},
        {"invalid parameters", {sap_msg(0x0F, {{1, {0}}})}, 1},
        {"a message a client does not send", {sap_msg(0x11, {{8, {1}}})}, 1},
        {"padded length wraps", {cat({{5, 1, 0, 0, 4, 0}, u16(65533), fill(4, 0xFF)})}, 1},
        {"apdu past the negotiated size", {cat({sap_msg(5, {{4, fill(249, 0xFF)}})})}, 1},
        {"fixed parameter too long", {sap_msg(0, {{0, fill(8, 0)}})}, 1},
    };
    // The cases share one connection, so each also shows that the server recovered from the one
    // before it.
    for (auto& c : cases) {
        sap_fake_receive(c.reads);
        Bytes err;
        for (int i = 0; i < c.errors; i++) err = cat({err, sap_msg(SAP_ERROR_RESP, {})});
        EXPECT_EQ(err, sent()) << c.name;
        EXPECT_TRUE(g_events.empty()) << c.name;
        EXPECT_EQ(SAP_ST_IDLE, sap_cb.state) << c.name;
    }
    // the parser starts again at the next read
    sap_fake_receive({sap_msg(SAP_TRANSFER_ATR_REQ, {})});
    ASSERT_EQ(1u, g_events.size());
    EXPECT_EQ(SAP_TRANSFER_ATR_REQ_EVT, g_events[0].event);
}

// The size in the connect answer bounds later messages, not the 300 given at the start. With 32
// agreed on, an apdu of 25 makes 36 with headers and padding and is refused, while 24 makes
// exactly 32.
TEST_F(SapServer, ApduUpToTheNegotiatedSizeReachesTheUser) {
    active(32);
    sap_fake_receive({sap_msg(5, {{4, fill(25, 0xA0)}})});
    EXPECT_EQ(sap_msg(SAP_ERROR_RESP, {}), sent());
    EXPECT_TRUE(g_events.empty());
    sap_fake_receive({sap_msg(5, {{4, fill(24, 0xA0)}})});
    ASSERT_EQ(1u, g_events.size());
    EXPECT_EQ(fill(24, 0xA0), g_events[0].data);
}

// Three messages come in one read. The reset is passed to the user although the first apdu is
// still open, but the second apdu is not: the server answers it itself with a connection status of
// 1.
TEST_F(SapServer, BusyServerPassesResetOnAndAnswersAnotherApduAtOnce) {
    active();
    Bytes apdu = {0xA0, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
    sap_fake_receive(
        {cat({sap_msg(5, {{4, apdu}}), sap_msg(SAP_RESET_SIM_REQ, {}), sap_msg(5, {{4, apdu}})})});
    ASSERT_EQ(2u, g_events.size());
    EXPECT_EQ(SAP_TRANSFER_APDU_REQ_EVT, g_events[0].event);
    EXPECT_EQ(apdu, g_events[0].data);
    EXPECT_EQ(SAP_RESET_SIM_REQ_EVT, g_events[1].event);
    EXPECT_EQ(sap_msg(SAP_TRANSFER_APDU_RESP, {{1, {1}}}), sent());
    // both answers go out, then the server is idle
    SAP_TransferApduRsp(6, NULL);
    // The reset is still unanswered, so the first answer alone must not make the server idle.
    EXPECT_EQ(SAP_ST_BUSY, sap_cb.state);
    SAP_ResetSimRsp(0);
    EXPECT_EQ(cat({sap_msg(6, {{2, {6}}}), sap_msg(0x0E, {{2, {0}}})}), sent());
    EXPECT_EQ(SAP_ST_IDLE, sap_cb.state);
    // a response with nothing outstanding is dropped
    SAP_PowerSimOnRsp(0);
    EXPECT_TRUE(sent().empty());
}

// The user fills a buffer from SAP_GetMsgBuf and hands it over with the response, after which it
// must not be touched again. The expected bytes show the headers in front of the data and the
// padding behind it.
TEST_F(SapServer, DataResponsesCarryTheirBuffersWithoutCopy) {
    active();
    sap_fake_receive({sap_msg(SAP_TRANSFER_ATR_REQ, {})});
    BT_HDR* b = SAP_GetMsgBuf(5);
    ASSERT_NE(nullptr, b);
    // The room in front matches what precedes the data in such a response: 4 bytes of message
    // header, 8 of result code parameter and 4 of the data's parameter header.
    EXPECT_EQ(16, b->offset);
    memcpy(BT_HDR_DATA(b) + b->offset, "\x01\x03\x3F\x00\xC0", 5);
    SAP_TransferAtrRsp(0, b);
    EXPECT_EQ(sap_msg(8, {{2, {0}}, {6, {1, 3, 0x3F, 0, 0xC0}}}), sent());
    sap_fake_receive({sap_msg(5, {{4, {0xA0, 0xF2}}})});
    b = SAP_GetMsgBuf(2);
    memcpy(BT_HDR_DATA(b) + b->offset, "\x90\x00", 2);
    SAP_TransferApduRsp(0, b);
    EXPECT_EQ(sap_msg(6, {{2, {0}}, {5, {0x90, 0}}}), sent());
    // a failed result sends the code alone and frees the buffer
    sap_fake_receive({sap_msg(SAP_TRANSFER_ATR_REQ, {})});
    // The buffer goes in with result code 2, and its contents must not appear in the response.
    SAP_TransferAtrRsp(2, SAP_GetMsgBuf(5));
    EXPECT_EQ(sap_msg(8, {{2, {2}}}), sent());
    sap_fake_receive({sap_msg(0x0F, {})});
    SAP_CardReaderStatusRsp(0, 0xC3);
    EXPECT_EQ(sap_msg(0x10, {{2, {0}}, {7, {0xC3}}}), sent());
    // the server's own APDU request
    b = SAP_GetMsgBuf(11);
    const UINT8 refresh[] = {0xD0, 0x09, 0x01, 0x03, 0x02, 0x01, 0x00, 0x02, 0x02, 0x81, 0x82};
    memcpy(BT_HDR_DATA(b) + b->offset, refresh, 11);
    // No request is outstanding here: the server may send this message on its own. It has no
    // result code, so only 8 bytes of headers precede the data.
    SAP_TransferApduReq(b);
    EXPECT_EQ(sap_msg(5, {{4, Bytes(refresh, refresh + 11)}}), sent());
}

// Follows a client that asks to disconnect and then never closes the link: the response starts a
// timer, and its expiry removes the RFCOMM connection.
TEST_F(SapServer, SilentClientIsDroppedAfterDisconnectResp) {
    active();
    sap_fake_receive({sap_msg(SAP_DISCONNECT_REQ, {})});
    ASSERT_EQ(1u, g_events.size());
    EXPECT_EQ(SAP_DISCONNECT_REQ_EVT, g_events[0].event);
    SAP_DisconnectRsp();
    EXPECT_EQ(sap_msg(SAP_DISCONNECT_RESP, {}), sent());
    ASSERT_EQ(1u, bt_edge::btu_timers.running.size());
    EXPECT_EQ(2u, bt_edge::btu_timers.running.begin()->second);
    EXPECT_EQ(BTU_TTYPE_SAP_TO, bt_edge::btu_timers.running.begin()->first->event);
    // nothing more is sent while disconnecting, and requests are not served
    SAP_StatusInd(1);
    bt_edge::port.writes.clear();
    sap_fake_receive({sap_msg(SAP_TRANSFER_ATR_REQ, {})});
    EXPECT_EQ(1u, g_events.size());
    EXPECT_TRUE(sent().empty());
    // Firing the timer must close the connection by its handle, 5 in the fake port.
    EXPECT_TRUE(sap_fake_fire_timer());
    EXPECT_EQ(std::vector<UINT16>({5}), bt_edge::port.removed_conn);
    // The test raises the port's closing event itself. After it the user has been told and both
    // state and substate are back at their start, which the next open() depends on.
    sap_fake_port_event(SAP_PORT_EV_CONNECT_ERR);
    ASSERT_EQ(2u, g_events.size());
    EXPECT_EQ(SAP_RFC_CLOSE_EVT, g_events[1].event);
    EXPECT_EQ(SAP_ST_NOT_CONN, sap_cb.state);
    EXPECT_EQ(SAP_SUB_NEGOTIATING, sap_cb.substate);
    // the next client starts over
    open();
}

// A graceful indication leaves the client to disconnect in its own time, so no timer runs; an
// immediate one starts it.
TEST_F(SapServer, ImmediateDisconnectIndStartsTheTimerAndStopTellsTheClient) {
    active();
    SAP_DisconnectInd(SAP_DISC_GRACEFUL);
    EXPECT_EQ(sap_msg(4, {{3, {0}}}), sent());
    EXPECT_TRUE(bt_edge::btu_timers.running.empty());
    SAP_DisconnectInd(SAP_DISC_IMMEDIATE);
    EXPECT_EQ(sap_msg(4, {{3, {1}}}), sent());
    EXPECT_EQ(1u, bt_edge::btu_timers.running.size());
    sap_fake_port_event(SAP_PORT_EV_CONNECT_ERR);
    // The link closing must stop the timer, or it could run out during the next client's
    // connection and close that one.
    EXPECT_TRUE(bt_edge::btu_timers.running.empty());
    open();
    // Stopping with a client connected sends the immediate indication first and then removes the
    // server's port.
    SAP_StopServer();
    EXPECT_EQ(sap_msg(4, {{3, {1}}}), sent());
    EXPECT_EQ(std::vector<UINT16>({5}), bt_edge::port.removed_server);
    // a stopped server sends nothing and frees what it is given
    SAP_StatusInd(1);
    SAP_TransferApduRsp(0, SAP_GetMsgBuf(4));
    SAP_TransferApduReq(SAP_GetMsgBuf(4));
    EXPECT_TRUE(sent().empty());
}

// The read holds 272 bytes of apdu request and 4 of ATR request. The first must reach the user in
// one buffer, and the second must still be found behind it.
TEST_F(SapServer, LongDataEventIsReadInChunks) {
    active(300);
    Bytes m = sap_msg(5, {{4, fill(261, 0xA0)}});
    Bytes all = cat({m, sap_msg(SAP_TRANSFER_ATR_REQ, {})});
    sap_fake_receive({all});
    ASSERT_EQ(1u, g_events.size());
    EXPECT_EQ(fill(261, 0xA0), g_events[0].data);
    // the ATR request came while busy
    EXPECT_EQ(sap_msg(SAP_TRANSFER_ATR_RESP, {{1, {1}}}), sent());
    // Nothing may be left unread in the port, since no further event would announce it.
    EXPECT_TRUE(bt_edge::port.pieces.empty());
}

}  // namespace
