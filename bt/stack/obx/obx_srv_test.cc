// The server over a scripted RFCOMM port: requests go in as bytes, the profile's answers
// come out as bytes, checked against the OBEX packet layout.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "gki_test_env.h"
#include "obx_int.h"
#include "port_edge.h"
#include "btu_timer_edge.h"

namespace {
typedef std::vector<UINT8> Bytes;
// One record stands in for the RFCOMM port in all the tests: send() appends the peer's bytes to
// rx, and what the server writes is read from tx.
bt_edge::PortRecord& g = bt_edge::port;

// start() registers this target, target_hdr() sends it, and the Who header of the answer is
// compared with it.
const UINT8 kFtp[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                        0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

// A copy of one profile callback. The packet bytes are copied out because on_server() frees the
// buffer before it returns.
struct Ev {
    UINT8 event;
    tOBX_EVENT_DATA data;
    Bytes pkt;
};
// Callbacks in the order they arrived. Tests clear it after connect_ftp() so that later counts
// leave out the Connect.
std::vector<Ev> g_events;
// The scripted profile. It runs inside the callback, so a response is issued while the server is
// still handling the request; when empty, the profile stays silent.
std::function<void(tOBX_HANDLE, UINT8, BT_HDR*)> g_answer;

// Records first and answers second, so the order in g_events holds even if the answer itself leads
// to a further callback. The packet belongs to the callback, which frees it only after g_answer
// has had its look.
void on_server(tOBX_HANDLE h, UINT8 event, tOBX_EVENT_DATA data, BT_HDR* p_pkt) {
    Ev e{event, data, {}};
    if (p_pkt) {
        const UINT8* d = (const UINT8*)(p_pkt + 1) + p_pkt->offset;
        e.pkt.assign(d, d + p_pkt->len);
    }
    g_events.push_back(e);
    if (g_answer) g_answer(h, event, p_pkt);
    if (p_pkt) GKI_freebuf(p_pkt);
}

// Splits the written bytes into packets by their length fields.
std::vector<Bytes> packets(const Bytes& tx) {
    std::vector<Bytes> out;
    size_t i = 0;
    // Three bytes, the opcode and a big-endian length that counts the whole packet, are the least
    // that can be read as a packet.
    while (i + 3 <= tx.size()) {
        size_t n = (tx[i + 1] << 8) | tx[i + 2];
        // A length under 3 would leave the loop on the same spot or inside a header, so it stops
        // here; the check after the loop then reports the unread bytes.
        if (n < 3 || i + n > tx.size()) break;
        out.push_back(Bytes(tx.begin() + i, tx.begin() + i + n));
        i += n;
    }
    EXPECT_EQ(i, tx.size()) << "trailing bytes";
    return out;
}

// The head holds the opcode, two placeholder length bytes and the fixed fields, so it needs at
// least three bytes. The length is filled in last, over everything: {0x81, 0, 0} with a 5-byte
// connection id becomes 81 00 08.
Bytes pkt(std::initializer_list<UINT8> head, const Bytes& hdrs) {
    Bytes b(head);
    b.insert(b.end(), hdrs.begin(), hdrs.end());
    b[1] = (UINT8)(b.size() >> 8);
    b[2] = (UINT8)b.size();
    return b;
}

Bytes target_hdr() {
    // 19 is the 3 bytes of header id and length plus the 16 bytes of the target.
    Bytes t = {0x46, 0, 19};
    t.insert(t.end(), kFtp, kFtp + 16);
    return t;
}

// Finds a header in a packet whose headers start at `start`.
const UINT8* find_hdr(const Bytes& p, size_t start, UINT8 id) {
    // The start depends on the packet: 3 for most, 7 for a Connect and its response, which carry
    // four more fixed bytes. The result points into p and dies with it.
    size_t i = start;
    while (i < p.size()) {
        if (p[i] == id) return &p[i];
        // The top two bits of a header id give its size: 0x97 has 0x80, one value byte, 2 in all;
        // 0xCB has 0xC0, four value bytes, 5 in all; the rest, such as 0x4A, carry a two-byte
        // length that includes its own three bytes.
        UINT8 c = p[i] & 0xC0;
        size_t l = c == 0x80 ? 2 : c == 0xC0 ? 5 : ((p[i + 1] << 8) | p[i + 2]);
        // A zero length would keep the walk on the same header for ever.
        if (l == 0) break;
        i += l;
    }
    return nullptr;
}

class ObxSrv : public ::testing::Test {
  protected:
    // Zero means no server is running; TearDown() then has nothing to stop.
    tOBX_HANDLE h = 0;
    // Kept in the fixture, so the pointer given to OBX_StartServer() stays valid after start()
    // returns.
    tOBX_TARGET target;
    // Also called by hand in TargetChecks, so it has to bring stack, port, timers and recorder
    // back to the start from any state.
    void SetUp() override {
        GKI_init();
        OBX_Init();
        bt_edge::port_reset();
        bt_edge::btu_timers_reset();
        g_events.clear();
        g_answer = nullptr;
    }
    void TearDown() override {
        if (h) OBX_StopServer(h);
        g_answer = nullptr;
    }
    tOBX_SR_SESS_CB* scb() { return obx_sr_get_scb(h); }
    // Leaves the server with its transport already up, so a test can begin with the Connect. The
    // MTU of 1000 is what the Connect response is later checked for. A failed ASSERT here only
    // leaves start(), not the test that called it.
    void start(bool with_target, bool auth = false, UINT8 srm = 1) {
        tOBX_StartParams sp;
        memset(&sp, 0, sizeof(sp));
        target.len = 16;
        memcpy(target.target, kFtp, 16);
        sp.p_target = with_target ? &target : nullptr;
        sp.p_cback = on_server;
        sp.mtu = 1000;
        sp.scn = 5;
        sp.max_sessions = 1;
        sp.srm = srm;
        sp.authenticate = auth;
        ASSERT_EQ(OBX_StartServer(&sp, &h), OBX_SUCCESS);
        port_event(OBX_RFC_EVT_CONNECTED);
    }
    // Calls the server's event handler directly, so everything the event causes is done when this
    // returns; send() relies on that when it reads tx.
    void port_event(UINT32 code) {
        tOBX_PORT_EVT e = {&scb()->ll_cb, code};
        obx_sr_proc_evt(&e);
    }
    // The peer sends these bytes; returns the packets the server wrote meanwhile.
    std::vector<Bytes> send(const Bytes& b) {
        // Cleared before the exchange, so the result holds this exchange's answers alone. The
        // bytes stay in tx afterwards and can be parsed again until the next send().
        g.tx.clear();
        g.rx.insert(g.rx.end(), b.begin(), b.end());
        port_event(OBX_RFC_EVT_DATA);
        return packets(g.tx);
    }
    Bytes connect_req(UINT16 mtu, const Bytes& hdrs) {
        // Seven fixed bytes: opcode, length, version 0x10, flags, and the largest packet the peer
        // takes, high byte first, so 0x400 goes out as 04 00.
        return pkt({0x80, 0, 0, 0x10, 0, (UINT8)(mtu >> 8), (UINT8)mtu}, hdrs);
    }
    // Connects with the registered target and returns the connection id from the response, or 0 if
    // something failed. It uses EXPECT because gtest's ASSERT macros need a void function. The
    // answer it installs handles Connect alone, so tests replace it for other requests.
    UINT32 connect_ftp() {
        g_answer = [](tOBX_HANDLE hh, UINT8 ev, BT_HDR*) {
            if (ev == OBX_CONNECT_REQ_EVT) OBX_ConnectRsp(hh, OBX_RSP_OK, NULL);
        };
        auto out = send(connect_req(0x2000, target_hdr()));
        EXPECT_EQ(out.size(), 1u);
        if (out.empty()) return 0;
        const UINT8* id = find_hdr(out[0], 7, 0xCB);
        EXPECT_NE(id, nullptr);
        return id ? (UINT32)(id[1] << 24 | id[2] << 16 | id[3] << 8 | id[4]) : 0;
    }
    // The inverse of the parsing in connect_ftp(): id 1 becomes CB 00 00 00 01.
    static Bytes cid(UINT32 id) {
        return {0xCB, (UINT8)(id >> 24), (UINT8)(id >> 16), (UINT8)(id >> 8), (UINT8)id};
    }
};

TEST_F(ObxSrv, StartChecksItsRecord) {
    tOBX_StartParams sp;
    memset(&sp, 0, sizeof(sp));
    sp.p_cback = on_server;
    sp.scn = 3;
    // Five is refused as a bad parameter. Four, at the end of the test, gets past that check and
    // fails for want of slots instead.
    sp.max_sessions = 5;
    tOBX_HANDLE hh;
    EXPECT_EQ(OBX_StartServer(&sp, &hh), OBX_ERROR);
    // Zero is accepted and means one session, as the successful start below shows; from here on
    // the refusals come from the target and the PSM.
    sp.max_sessions = 0;
    tOBX_TARGET big;
    big.len = 17;
    sp.p_target = &big;
    EXPECT_EQ(OBX_StartServer(&sp, &hh), OBX_ERROR);  // a target over 16 bytes is refused
    sp.p_target = nullptr;
    sp.scn = 0;
    // An L2CAP PSM must have an odd low byte and an even high byte. 0x1002 breaks the first rule,
    // 0x1101 the second.
    sp.psm = 0x1002;
    EXPECT_EQ(OBX_StartServer(&sp, &hh), OBX_ERROR);
    sp.psm = 0x1101;
    EXPECT_EQ(OBX_StartServer(&sp, &hh), OBX_ERROR);
    sp.psm = 0;
    sp.scn = 3;
    ASSERT_EQ(OBX_StartServer(&sp, &hh), OBX_SUCCESS);
    EXPECT_EQ(obx_cb.server[0].num_sess, 1);
    int before = bt_edge::port.servers_removed;
    EXPECT_EQ(OBX_StopServer(hh), OBX_SUCCESS);
    // the channel's port stops listening with the server, or it would take the next peer
    EXPECT_EQ(before + 1, bt_edge::port.servers_removed);
    // sessions that do not all fit leave every slot free again
    obx_cb.num_sr_sess = 3;
    // With num_sr_sess at 3, four sessions cannot be had, and the code must be OBX_RESOURCES
    // rather than OBX_ERROR.
    sp.max_sessions = 4;
    EXPECT_EQ(OBX_StartServer(&sp, &hh), OBX_RESOURCES);
    for (auto& s : obx_cb.sr_sess) EXPECT_EQ(s.ll_cb.handle, 0);
}

TEST_F(ObxSrv, ConnectGetsConnectionIdAndWho) {
    start(true);
    UINT32 id = connect_ftp();
    EXPECT_NE(id, 0u);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].event, OBX_CONNECT_REQ_EVT);
    // The event carries the peer's packet size, while the response further down carries the
    // server's own, 1000.
    EXPECT_EQ(g_events[0].data.conn.mtu, 0x2000);
    EXPECT_EQ(scb()->state, OBX_SS_CONNECTED);
    // tx still holds the Connect response, since connect_ftp() was the last to send.
    auto out = packets(g.tx);
    ASSERT_EQ(out.size(), 1u);
    const Bytes& r = out[0];
    EXPECT_EQ(r[0], 0xA0);
    EXPECT_EQ(r[3], 0x10);
    EXPECT_EQ((r[5] << 8) | r[6], 1000);
    const UINT8* who = find_hdr(r, 7, 0x4A);
    ASSERT_NE(who, nullptr);
    // The Who header has the same shape as the Target: 3 bytes and the 16 of the value.
    EXPECT_EQ((who[1] << 8) | who[2], 19);
    EXPECT_EQ(memcmp(who + 3, kFtp, 16), 0);
}

// Each row is a Connect that the server must refuse by itself, with the response code expected.
// 254 is one below the 255 bytes that OBEX requires every device to accept.
TEST_F(ObxSrv, TargetChecks) {
    struct {
        const char* what;
        bool server_target;
        UINT16 mtu;
        Bytes hdrs;
        UINT8 code;
    } cases[] = {
        {"target and connection id", true, 0x400,
         [] {
             Bytes b = target_hdr();
             Bytes c = {0xCB, 0, 0, 0, 1};
             b.insert(b.end(), c.begin(), c.end());
             return b;
         }(),
         0xC0},
        {"wrong target", true, 0x400, {0x46, 0, 4, 'x'}, 0xD3},
        {"no target at a target server", true, 0x400, {}, 0xD3},
        {"target-less server, largest packet 254", false, 254, {}, 0xC3},
        {"target-less server, a target", false, 0x400, target_hdr(), 0xD3},
    };
    for (auto& c : cases) {
        // gtest runs SetUp() once per test, so each further row asks for its own fresh server.
        SetUp();
        start(c.server_target);
        auto out = send(connect_req(c.mtu, c.hdrs));
        ASSERT_EQ(out.size(), 1u) << c.what;
        EXPECT_EQ(out[0][0], c.code) << c.what;
        // a refused Connect echoes the request's headers
        Bytes want = connect_req(c.mtu, c.hdrs);
        // The whole packet is compared, so version, flags and packet size must come back as well;
        // the first byte alone differs.
        want[0] = c.code;
        EXPECT_EQ(out[0], want) << c.what;
        EXPECT_TRUE(g_events.empty()) << c.what;
        EXPECT_EQ(scb()->state, OBX_SS_NOT_CONN) << c.what;
        OBX_StopServer(h);
        // Without this TearDown() would stop the last server a second time.
        h = 0;
    }
}

TEST_F(ObxSrv, PutWithSingleResponseModeAnswersOnce) {
    start(true);
    UINT32 id = connect_ftp();
    g_events.clear();
    g_answer = [](tOBX_HANDLE hh, UINT8 ev, BT_HDR* p) {
        if (ev != OBX_PUT_REQ_EVT) return;
        const UINT8* d = (const UINT8*)(p + 1) + p->offset;
        // The profile answers every packet, choosing by the final bit: opcode 0x02 gets Continue,
        // 0x82 gets OK. In this mode the stack keeps the answers in between off the air.
        OBX_PutRsp(hh, (d[0] & 0x80) ? OBX_RSP_OK : OBX_RSP_CONTINUE, NULL);
    };
    Bytes first = cid(id);
    Bytes name = {0x01, 0, 9, 0, 'a', 0, '.', 0, 'b', 0, 0};
    // Three header bytes and four 16-bit characters, the closing zero included, make 11; the 9 in
    // the list above is overwritten.
    name[2] = (UINT8)name.size();
    first.insert(first.end(), name.begin(), name.end());
    // The header 0x97 with value 1 asks for single response mode; the Body behind it has length 6
    // for three data bytes.
    first.insert(first.end(), {0x97, 1, 0x48, 0, 6, 1, 2, 3});
    auto out = send(pkt({0x02, 0, 0}, first));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][0], 0x90);
    const UINT8* srm = find_hdr(out[0], 3, 0x97);
    ASSERT_NE(srm, nullptr);
    EXPECT_EQ(srm[1], 1);
    EXPECT_EQ(scb()->state, OBX_SS_PUT_SRM);
    // further packets: no answer on the air, each reaches the profile
    for (int i = 0; i < 3; i++) {
        Bytes b = cid(id);
        b.insert(b.end(), {0x48, 0, 5, (UINT8)i, 9});
        EXPECT_TRUE(send(pkt({0x02, 0, 0}, b)).empty()) << i;
    }
    Bytes last = cid(id);
    // End of Body together with the final opcode closes the object, and the server then answers
    // again.
    last.insert(last.end(), {0x49, 0, 4, 7});
    out = send(pkt({0x82, 0, 0}, last));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][0], 0xA0);
    EXPECT_EQ(scb()->state, OBX_SS_CONNECTED);
    // The opening packet, three from the loop and the last one; index 4 is therefore the one
    // marked final.
    ASSERT_EQ(g_events.size(), 5u);
    for (auto& e : g_events) EXPECT_EQ(e.event, OBX_PUT_REQ_EVT);
    EXPECT_TRUE(g_events[4].data.put.final);
}

TEST_F(ObxSrv, GetWithSingleResponseModePushesResponses) {
    start(true);
    UINT32 id = connect_ftp();
    g_events.clear();
    // Static, so the lambda reaches it without a capture; it is set apart from its declaration so
    // that a repeated run starts from 3 again.
    static int left;
    left = 3;
    g_answer = [](tOBX_HANDLE hh, UINT8 ev, BT_HDR*) {
        if (ev != OBX_GET_REQ_EVT) return;
        // The counter gives 3, 2, 1 and 0, the last with OBX_RSP_OK. A request event after that
        // would find -1 and fail here.
        ASSERT_GE(left, 0);
        int n = left--;
        BT_HDR* p = OBX_HdrInit(hh, 660);
        UINT8 body[4] = {(UINT8)n, 1, 2, 3};
        OBX_AddBodyHdr(p, body, 4, n == 0);
        OBX_GetRsp(hh, n == 0 ? OBX_RSP_OK : OBX_RSP_CONTINUE, p);
    };
    Bytes r = cid(id);
    // The Type header is 6 long, three bytes plus "x/" and its zero; the 0x97 header asks for
    // single response mode.
    r.insert(r.end(), {0x42, 0, 6, 'x', '/', 0, 0x97, 1});
    auto out = send(pkt({0x83, 0, 0}, r));
    // One request yields all four responses within one send(), as the peer does not have to ask
    // again.
    ASSERT_EQ(out.size(), 4u);
    for (int i = 0; i < 3; i++) EXPECT_EQ(out[i][0], 0x90) << i;
    EXPECT_NE(find_hdr(out[0], 3, 0x97), nullptr);
    // Only the first response confirms the mode.
    EXPECT_EQ(find_hdr(out[1], 3, 0x97), nullptr);
    EXPECT_EQ(out[3][0], 0xA0);
    EXPECT_NE(find_hdr(out[3], 3, 0x49), nullptr);
    EXPECT_EQ(g_events.size(), 4u);
    EXPECT_EQ(scb()->state, OBX_SS_CONNECTED);
}

TEST_F(ObxSrv, RequestsOutsideTheConnectionAreRefused) {
    start(true);
    UINT32 id = connect_ftp();
    g_events.clear();
    // a Put with another connection id
    Bytes b = cid(id + 1);
    b.insert(b.end(), {0x49, 0, 3});
    auto out = send(pkt({0x82, 0, 0}, b));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][0], 0xD3);
    EXPECT_TRUE(g_events.empty());
    // a challenge on a Put is answered Bad Request without the profile
    Bytes c = cid(id);
    // The challenge is 21 long: 3 header bytes, tag 0, length 16 and 16 digits. obx_ssm_event()
    // spots it and answers in the profile's place.
    c.insert(c.end(), {0x4D, 0,   21,  0,   16,  '1', '1', '1', '1', '1', '1',
                       '1',  '1', '1', '1', '1', '1', '1', '1', '1', '1'});
    out = send(pkt({0x82, 0, 0}, c));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][0], 0xC0);
    EXPECT_TRUE(g_events.empty());
}

TEST_F(ObxSrv, SetPathAndDisconnect) {
    start(true);
    UINT32 id = connect_ftp();
    g_events.clear();
    g_answer = [](tOBX_HANDLE hh, UINT8 ev, BT_HDR*) {
        if (ev == OBX_SETPATH_REQ_EVT) OBX_SetPathRsp(hh, OBX_RSP_OK, NULL);
        if (ev == OBX_DISCONNECT_REQ_EVT) OBX_DisconnectRsp(hh, OBX_RSP_OK, NULL);
    };
    Bytes b = cid(id);
    // The name takes 7 bytes: 3 of header, two for the letter and two for the closing zero.
    // SetPath has two fixed bytes after the length, flags and a constant, which is why the head
    // has five.
    b.insert(b.end(), {0x01, 0, 7, 0, 'd', 0, 0});
    auto out = send(pkt({0x85, 0, 0, 2, 0}, b));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][0], 0xA0);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].data.setpath.flag, 2);
    out = send(pkt({0x81, 0, 0}, cid(id)));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][0], 0xA0);
    // After the Disconnect response the session waits for the peer to close the port; nothing else
    // than that event brings it back to NOT_CONN here.
    EXPECT_EQ(scb()->state, OBX_SS_WAIT_CLOSE);
    // the 5 s timer guards the Disconnect response
    EXPECT_EQ(bt_edge::btu_timers.started.back().second, 5u);
    port_event(OBX_RFC_EVT_CLOSED);
    EXPECT_EQ(g_events.back().event, OBX_CLOSE_IND_EVT);
    EXPECT_EQ(scb()->state, OBX_SS_NOT_CONN);
    EXPECT_NE(scb()->ll_cb.port_handle, 0);  // listening again
}

TEST_F(ObxSrv, AuthenticationDigestsAndFreshNonces) {
    start(true, true);
    // Just the password event is answered. The Connect accepted at the end still gets its OK,
    // without a call to OBX_ConnectRsp().
    g_answer = [](tOBX_HANDLE hh, UINT8 ev, BT_HDR*) {
        if (ev == OBX_PASSWORD_EVT) {
            EXPECT_EQ(OBX_Password(hh, (const UINT8*)"1234", 4, NULL, 0), OBX_SUCCESS);
        }
    };
    auto out = send(connect_req(0x400, target_hdr()));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][0], 0xC1);
    const UINT8* ch = find_hdr(out[0], 7, 0x4D);
    ASSERT_NE(ch, nullptr);
    // Inside the challenge a tag 0 and a length of 16 come before the nonce, which therefore
    // starts 5 bytes into the header.
    EXPECT_EQ(ch[3], 0);
    ASSERT_EQ(ch[4], 16);
    std::string nonce1((const char*)ch + 5, 16);
    for (char c : nonce1) EXPECT_TRUE(c >= '0' && c <= '9');
    EXPECT_NE(find_hdr(out[0], 7, 0x4A), nullptr);  // the Target came back as Who
    EXPECT_EQ(scb()->state, OBX_SS_WAIT_AUTH);

    // Plays the client: MD5 over nonce and password, sent in a 0x4E header of 3 + 2 + 16 = 21
    // bytes with a repeated Connect.
    auto answer = [&](const std::string& nonce, const char* pw) {
        UINT8 d[16];
        OBX_MD5(d, (const UINT8*)nonce.data(), (const UINT8*)pw, (UINT32)strlen(pw));
        Bytes hdrs = target_hdr();
        hdrs.insert(hdrs.end(), {0x4E, 0, 21, 0, 16});
        hdrs.insert(hdrs.end(), d, d + 16);
        return send(connect_req(0x400, hdrs));
    };
    // a wrong digest: a fresh challenge with a new nonce, the profile not told
    out = answer(nonce1, "wrong");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][0], 0xC1);
    ch = find_hdr(out[0], 7, 0x4D);
    ASSERT_NE(ch, nullptr);
    std::string nonce2((const char*)ch + 5, 16);
    EXPECT_NE(nonce1, nonce2);
    EXPECT_EQ(scb()->state, OBX_SS_WAIT_AUTH);
    // The events were not cleared, so this counts from the first Connect on; the failed attempt
    // must not have added one.
    size_t pw_events = 0;
    for (auto& e : g_events) pw_events += e.event == OBX_PASSWORD_EVT;
    EXPECT_EQ(pw_events, 1u);
    // the old nonce no longer works; the new one does
    out = answer(nonce1, "1234");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][0], 0xC1);
    ch = find_hdr(out[0], 7, 0x4D);
    // Refusing the old nonce has issued yet another one, so the newest has to be used, not nonce2.
    std::string nonce3((const char*)ch + 5, 16);
    out = answer(nonce3, "1234");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][0], 0xA0);
    EXPECT_EQ(g_events.back().event, OBX_CONNECT_REQ_EVT);
    EXPECT_EQ(scb()->state, OBX_SS_CONNECTED);
}

TEST_F(ObxSrv, ClientChallengeNeedsTheUserIdItAsks) {
    start(true);
    // Static so that the lambda can store both results without a capture.
    static tOBX_STATUS first, second;
    g_answer = [](tOBX_HANDLE hh, UINT8 ev, BT_HDR*) {
        if (ev != OBX_PASSWORD_EVT) return;
        // The refused call does not use up the password request: the second call, with the user
        // id, still succeeds.
        first = OBX_Password(hh, (const UINT8*)"pw", 2, NULL, 0);
        second = OBX_Password(hh, (const UINT8*)"pw", 2, (const UINT8*)"me", 2);
    };
    const char* cn = "9876543210123456";
    Bytes hdrs = target_hdr();
    // 24 is 3 + 2 + 16 for the nonce and 3 for the option field appended below: tag 1, length 1,
    // value 1, whose lowest bit demands a user id.
    hdrs.insert(hdrs.end(), {0x4D, 0, 24, 0, 16});
    hdrs.insert(hdrs.end(), cn, cn + 16);
    hdrs.insert(hdrs.end(), {1, 1, 1});
    auto out = send(connect_req(0x400, hdrs));
    EXPECT_EQ(first, OBX_ERROR);
    EXPECT_EQ(second, OBX_SUCCESS);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][0], 0xA0);
    const UINT8* rsp = find_hdr(out[0], 7, 0x4E);
    ASSERT_NE(rsp, nullptr);
    UINT8 d[16];
    OBX_MD5(d, (const UINT8*)cn, (const UINT8*)"pw", 2);
    // Layout of the answer: tag and length at 3 and 4, the digest from 5 to 20, the user id's tag
    // at 21, its length at 22 and its text from 23.
    EXPECT_EQ(rsp[3], 0);
    EXPECT_EQ(memcmp(rsp + 5, d, 16), 0);
    EXPECT_EQ(rsp[21], 1);
    EXPECT_EQ(std::string((const char*)rsp + 23, rsp[22]), "me");
}

// Over RFCOMM every answer ends in an empty transmit queue: the one to a session create must
// not close the port the Connect comes on.
TEST_F(ObxSrv, ASessionJustCreatedKeepsItsPortForTheConnect) {
    start(true);
    // start() passes a nonce of zero, so the test puts one into the server's record before it asks
    // for a session.
    obx_cb.server[0].nonce = 0x55;
    tOBX_SR_SESS_CB* p_scb = scb();
    Bytes addr(p_scb->peer_addr, p_scb->peer_addr + 6);
    // Session fields are tag, length, value: the opcode 0 for create, then the peer's address,
    // then a nonce of four bytes. Together 5 + 6 + 6 = 17, so the header length below is 20.
    Bytes items = {0x05, 1, 0x00, 0x00, 6};
    items.insert(items.end(), addr.begin(), addr.end());
    Bytes nonce = {0x01, 4, 1, 2, 3, 4};
    items.insert(items.end(), nonce.begin(), nonce.end());
    Bytes hdr = {0x52, 0, (UINT8)(items.size() + 3)};
    hdr.insert(hdr.end(), items.begin(), items.end());
    auto out = send(pkt({0x87, 0, 0}, hdr));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][0], 0xA0);
    port_event(OBX_RFC_EVT_TXEMPTY);
    EXPECT_EQ(g.removed, 0);
    g_answer = [](tOBX_HANDLE hh, UINT8 ev, BT_HDR*) {
        if (ev == OBX_CONNECT_REQ_EVT) OBX_ConnectRsp(hh, OBX_RSP_OK, NULL);
    };
    // A one-byte header with the session sequence number, 0 for the first request, goes ahead of
    // the Target.
    Bytes conn = {0x93, 0};
    Bytes t = target_hdr();
    conn.insert(conn.end(), t.begin(), t.end());
    out = send(connect_req(0x2000, conn));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][0], 0xA0);
    // a refused request still closes
    p_scb->sess_st = 0;
    // Puts the session back by hand to where it has neither a connection nor a reliable session,
    // the case in which an empty transmit queue does close the port.
    p_scb->state = OBX_SS_NOT_CONN;
    port_event(OBX_RFC_EVT_TXEMPTY);
    EXPECT_EQ(g.removed, 1);
}

}  // namespace
