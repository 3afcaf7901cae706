// The serial-port and dial-up requests against layouts written out by hand, and their events
// decoded from hand-made payloads.
#include "dg.h"

#include <gtest/gtest.h>
#include "client_test_util.h"
#include "fake_daemon.h"

using fwc::Bytes;
namespace dg = fwc::dg;

namespace {

Bytes hex(const std::string& s) {
    Bytes b;
    EXPECT_TRUE(fwc::parse_hex(s, &b)) << s;
    return b;
}

TEST(DgRequests, PayloadLayouts) {
    struct Case {
        std::string step;
        std::vector<std::string> args;
        uint16_t id;
        uint16_t sub;
        std::string payload;
    };
    const Case cases[] = {
        // byte 0 (not read), app id, "SPP\0"
        {"spp-listen",
         {"2", "SPP"},
         0x114C,
         13,
         "00"
         "02"
         "53505000"},
        // address as written, security mask, app id, service name
        {"spp-open",
         {"00:11:22:33:44:55", "0", "3", "Serial Port"},
         0x114D,
         13,
         "001122334455"
         "00"
         "03"
         "53657269616c20506f727400"},
        {"spp-close", {"1"}, 0x114E, 13, "01"},
        {"spp-shutdown", {"0x04"}, 0x114F, 13, "04"},
        {"dun-enable", {}, 0x114A, 11, "-"},
        {"dun-disable", {}, 0x114B, 11, "-"},
        {"dun-close", {"5"}, 0x114E, 11, "05"},
        // an empty name is still terminated
        {"spp-listen", {"0", ""}, 0x114C, 13, "000000"},
        {"bts-bind", {"-1", "4"}, 0x1176, 16, "ffffffff04000000"},
        // server channel, authenticate, encrypt, master, listen socket, data port 9049
        {"bts-listen",
         {"3", "1", "0", "0", "7", "9049"},
         0x1178,
         16,
         "03000000"
         "01000000"
         "00000000"
         "00000000"
         "07000000"
         "59230000"},
        {"bts-listen-cancel", {"7"}, 0x117A, 16, "0000000007000000"},
        {"bts-con-ind-ack", {"0x101"}, 0x117C, 16, "01010000"},
        // the peer address goes least significant byte first
        {"bts-connect",
         {"5", "00:11:22:33:44:55", "1", "1", "0", "9"},
         0x117D,
         16,
         "05"
         "554433221100"
         "01000000"
         "01000000"
         "00000000"
         "09000000"},
        {"bts-close", {"5", "9"}, 0x117F, 16, "0500000009000000"},
        {"bts-disc-ind-ack", {"3", "8"}, 0x1182, 16, "000300000008000000"},
        {"bts-notify-dsock", {"7", "8"}, 0x1183, 16, "0700000008000000"},
    };
    for (auto& c : cases) {
        uint16_t id = 0, sub = 0;
        Bytes p;
        std::string err;
        ASSERT_TRUE(dg::encode(c.step, c.args, &id, &sub, &p, &err)) << c.step << ": " << err;
        EXPECT_EQ(id, c.id) << c.step;
        EXPECT_EQ(sub, c.sub) << c.step;
        EXPECT_EQ(fwc::to_hex(p), c.payload) << c.step;
        EXPECT_TRUE(dg::is_request(c.step));
    }
    EXPECT_FALSE(dg::is_request("dg-wait"));
    EXPECT_FALSE(dg::is_request("fm-tune"));
}

TEST(DgRequests, BadWordsRefused) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"spp-listen", {"1"}},
        {"spp-listen", {"256", "SPP"}},
        {"spp-listen", {"-1", "SPP"}},
        {"spp-open", {"00:11:22:33:44", "0", "1", "SPP"}},
        {"spp-open", {"00:11:22:33:44:55", "0x100", "1", "SPP"}},
        {"spp-close", {}},
        {"spp-close", {"1", "2"}},
        {"dun-enable", {"1"}},
        {"dun-close", {"x"}},
        {"spp-nothing", {}},
        {"spp-listen", {"1", std::string("A\0B", 3)}},
        {"bts-listen", {"3", "1", "0", "0", "7"}},
        {"bts-bind", {"0x100000000", "1"}},
        {"bts-bind", {"-2147483649", "1"}},
        {"bts-connect", {"256", "00:11:22:33:44:55", "1", "1", "0", "9"}},
        {"bts-connect", {"5", "00:11:22:33:44", "1", "1", "0", "9"}},
    };
    for (auto& [step, args] : cases) {
        uint16_t id, sub;
        Bytes p;
        std::string err;
        EXPECT_FALSE(dg::encode(step, args, &id, &sub, &p, &err)) << step;
        EXPECT_FALSE(err.empty()) << step;
    }
}

TEST(BtsAnswers, Decoded) {
    struct Case {
        uint16_t id;
        std::string payload;
        size_t size;
        std::string line;
    };
    const Case cases[] = {
        {0x1177,
         "00000000"
         "59230000"
         "04000000",
         12, "BIND_RSP(0x1177) status=0 data_port=9049 socket=4"},
        {0x1177,
         "01000000"
         "ffffffff"
         "04000000",
         12, "BIND_RSP(0x1177) status=1 data_port=-1 socket=4"},
        // rc_chan s32, scn u8, bta_hdl s32, status s32, listen socket s32
        {0x1179,
         "03000000"
         "05"
         "01010000"
         "00000000"
         "07000000",
         17, "LISTEN_RSP(0x1179) rc_chan=3 scn=5 bta_hdl=257 status=0 listen_socket=7"},
        {0x1179,
         "03000000"
         "ff"
         "ffffffff"
         "01000000"
         "07000000",
         17, "LISTEN_RSP(0x1179) rc_chan=3 scn=255 bta_hdl=-1 status=1 listen_socket=7"},
        // status, bta_hdl, address least significant byte first, listen socket
        {0x117B,
         "00"
         "01010000"
         "554433221100"
         "07000000",
         15, "CON_IND(0x117B) status=0 bta_hdl=257 addr=00:11:22:33:44:55 listen_socket=7"},
        // status, bta_hdl, data port, address most significant byte first, rc_chan, data socket
        {0x117E,
         "00"
         "02010000"
         "5a230000"
         "001122334455"
         "05"
         "09000000",
         20,
         "CON_RSP(0x117E) status=0 bta_hdl=258 data_port=9050 addr=00:11:22:33:44:55 rc_chan=5 "
         "data_socket=9"},
        {0x1180,
         "00"
         "02010000",
         5, "CLOSE_CFM(0x1180) status=0 bta_hdl=258"},
        {0x1181,
         "13"
         "05000000"
         "ffffffff",
         9, "DISC_IND(0x1181) status=19 scn=5 socket=-1"},
        {0x117E,
         "00"
         "02010000"
         "5a230000"
         "0011223344",
         14, "CON_RSP(0x117E) status=0 bta_hdl=258 data_port=9050 short=14"},
        {0x1180,
         "00"
         "0201000000",
         6, "CLOSE_CFM(0x1180) status=0 bta_hdl=258 extra=1"},
    };
    for (auto& c : cases) {
        Bytes p = hex(c.payload);
        EXPECT_EQ(p.size(), c.size) << c.line;
        fwc::dm::Signal s;
        ASSERT_TRUE(dg::decode(c.id, p, &s)) << std::hex << c.id;
        EXPECT_EQ(dg::format(s), c.line);
    }
    EXPECT_EQ(dg::event_by_name("VMKIF_BTS_RFC_CON_IND"), 0x117B);
    EXPECT_EQ(dg::event_by_name("LISTEN_RSP"), 0x1179);
    fwc::dm::Signal s;
    EXPECT_FALSE(dg::decode(0x1178, {}, &s));  // a request
}

TEST(DgEvents, Decoded) {
    const std::string open_evt =
        "001122334455"
        "00"
        "06"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "00";
    ASSERT_EQ(hex(open_evt).size(), 41u);
    Bytes open_kernel = hex(open_evt);
    open_kernel[40] = 1;
    Bytes open_dirty = hex(open_evt);
    open_dirty[20] = 0xFF;
    struct Case {
        uint16_t id;
        Bytes payload;
        std::string line;
    };
    const Case cases[] = {
        {0x11D6, {}, "ENABLE_EVT(0x11D6)"},
        {0x11D7, {}, "DISABLE_EVT(0x11D7)"},
        {0x11D8, hex("05"), "LISTEN_EVT(0x11D8) app_id=5"},
        {0x11D9, hex("02"), "OPENING_EVT(0x11D9) app_id=2"},
        {0x11DA, hex(open_evt), "OPEN_EVT(0x11DA) addr=00:11:22:33:44:55 app_id=6 kernel=0"},
        {0x11DA, open_kernel, "OPEN_EVT(0x11DA) addr=00:11:22:33:44:55 app_id=6 kernel=1"},
        {0x11DA, open_dirty, "OPEN_EVT(0x11DA) addr=00:11:22:33:44:55 app_id=6 kernel=0 reserved=1"},
        {0x11DA, hex("00112233445500"), "OPEN_EVT(0x11DA) addr=00:11:22:33:44:55 short=7"},
        {0x11DB, hex("0401"), "CLOSE_EVT(0x11DB) app_id=4 kernel=1"},
        {0x11DB, hex("04"), "CLOSE_EVT(0x11DB) app_id=4 short=1"},
        {0x11D8, hex("0100"), "LISTEN_EVT(0x11D8) app_id=1 extra=1"},
        {0x11D6, hex("00"), "ENABLE_EVT(0x11D6) extra=1"},
    };
    for (auto& c : cases) {
        fwc::dm::Signal s;
        ASSERT_TRUE(dg::decode(c.id, c.payload, &s)) << std::hex << c.id;
        EXPECT_EQ(dg::format(s), c.line);
    }
    fwc::dm::Signal s;
    EXPECT_FALSE(dg::decode(0x114C, {}, &s));  // a request: no event of its own
    EXPECT_EQ(dg::sub_of_event(0x11DA), 13);
    EXPECT_EQ(dg::sub_of_event(0x117E), 16);
    EXPECT_EQ(dg::sub_of_event(0x1178), 0);
    EXPECT_FALSE(dg::decode(0x11DC, {}, &s));  // never sent
    ASSERT_TRUE(dg::decode(0x11DA, open_kernel, &s));
    EXPECT_TRUE(fwc::dm::matches(s, {{"app_id", '=', "6"}, {"kernel", '=', "1"}}));
    EXPECT_FALSE(fwc::dm::matches(s, {{"kernel", '=', "0"}}));
    EXPECT_EQ(dg::event_by_name("OPEN_EVT"), 0x11DA);
    EXPECT_EQ(dg::event_by_name("VMKIF_DG_CLOSE_EVT"), 0x11DB);
    EXPECT_EQ(dg::event_by_name("0x11d6"), 0x11D6);
    EXPECT_EQ(dg::event_by_name("0x11DC"), -1);
    EXPECT_EQ(dg::event_by_name("LISTEN"), -1);
    EXPECT_STREQ(dg::event_name(0x11D9), "OPENING_EVT");
    EXPECT_EQ(dg::event_name(0x1100), nullptr);
}

// ---- the program against a fake data gateway -------------------------------------------------

// SPP, DUN and BTS register, and the requests are answered with the events the daemon sends
// for them.
void answer_dg(fwc_test::FakeDaemon& d, int fd, uint16_t id, uint16_t sub, const Bytes& pl) {
    if (id == 0x1001) {
        d.send(fd, 0x1002, 1, {uint8_t(sub == 11 || sub == 13 || sub == 16 ? 0 : 7), 0});
    } else if (id == 0x114A && sub == 11) {
        for (uint8_t app = 5; app <= 7; app++) d.send(fd, 0x11D8, 11, {app});
        d.send(fd, 0x11D6, 11, {});
    } else if (id == 0x114C && pl.size() >= 3) {
        d.send(fd, 0x11D8, 13, {pl[1]});
    } else if (id == 0x114D && pl.size() >= 9) {
        d.send(fd, 0x11D9, 13, {pl[7]});
        Bytes e(pl.begin(), pl.begin() + 6);
        e.push_back(0);
        e.push_back(pl[7]);
        e.resize(41, 0);
        d.send(fd, 0x11DA, 13, e);
    } else if (id == 0x114E && pl.size() == 1) {
        d.send(fd, 0x11DB, sub, {pl[0], 0});
    } else if (id == 0x1178 && pl.size() == 24) {
        // rc_chan, scn, bta_hdl 0x101, status 0, the listen socket
        Bytes a(pl.begin(), pl.begin() + 4);
        a.push_back(pl[0]);
        a.insert(a.end(), {1, 1, 0, 0, 0, 0, 0, 0});
        a.insert(a.end(), pl.begin() + 16, pl.begin() + 20);
        d.send(fd, 0x1179, 16, a);
    } else if (id == 0x117D && pl.size() == 23) {
        // status 0, bta_hdl 0x102, data port 9050, the address turned round, rc_chan, socket
        Bytes a = {0, 2, 1, 0, 0, 0x5A, 0x23, 0, 0};
        for (int i = 6; i >= 1; i--) a.push_back(pl[size_t(i)]);
        a.push_back(pl[0]);
        a.insert(a.end(), pl.begin() + 19, pl.begin() + 23);
        d.send(fd, 0x117E, 16, a);
    }
}

using fwc_test::client;
using fwc_test::has;

TEST(FrameworkClientDg, StepsReachTheServerAndEventsAreMatched) {
    fwc_test::proc_root();
    fwc_test::FakeDaemon d(answer_dg);
    ASSERT_TRUE(d.listening());
    auto r = client({"connect n",
                     "register n DUN",
                     "dun-enable n",
                     "dg-wait n ENABLE_EVT",
                     "dg-wait n LISTEN_EVT app_id=5",
                     "dg-wait n LISTEN_EVT app_id=6",
                     "dg-wait n LISTEN_EVT app_id=7",
                     "register n SPP",
                     "spp-listen n 1 SPP",
                     "dg-wait n VMKIF_DG_LISTEN_EVT app_id=1",
                     "spp-open n 00:11:22:33:44:55 0 2 SPP",
                     "dg-wait n OPEN_EVT addr=00:11:22:33:44:55 app_id=2 kernel=0",
                     "dg-wait n OPENING_EVT app_id=2",
                     "spp-close n 2",
                     "dg-wait n CLOSE_EVT app_id=2 kernel=0",
                     "dg-no n LISTEN_EVT 200",
                     "register n BTS",
                     "bts-listen n 3 1 0 0 7 9049",
                     "dg-wait n LISTEN_RSP rc_chan=3 scn=3 bta_hdl=257 status=0 listen_socket=7",
                     "bts-connect n 4 00:11:22:33:44:55 1 1 0 9",
                     "dg-wait n CON_RSP addr=00:11:22:33:44:55 data_port=9050 rc_chan=4 data_socket=9"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "n:   dg ENABLE_EVT(0x11D6)")) << r.out;
    EXPECT_TRUE(has(r.out, "n:   dg OPEN_EVT(0x11DA) addr=00:11:22:33:44:55 app_id=2 kernel=0")) << r.out;
    EXPECT_TRUE(has(r.out, "n: dg 0x114C spp-listen sub=13 payload=000153505000")) << r.out;
    EXPECT_TRUE(has(r.out, "n: no LISTEN_EVT, as expected")) << r.out;
    EXPECT_TRUE(has(r.out, "n:   dg CON_RSP(0x117E) status=0 bta_hdl=258")) << r.out;
    ASSERT_TRUE(e2e::wait_until([&] { return d.seen().size() >= 9; }, std::chrono::seconds(3)));
    auto s = d.seen();
    EXPECT_EQ(s[1], "114A sub 11 -");
    EXPECT_EQ(s[2], "1001 sub 13 -");
    EXPECT_EQ(s[3], "114C sub 13 000153505000");
    EXPECT_EQ(s[4], "114D sub 13 001122334455000253505000");
    EXPECT_EQ(s[5], "114E sub 13 02");
    EXPECT_EQ(s[8],
              "117D sub 16 04554433221100010000000100000000000000"
              "09000000");

    // A wait that is not met fails, naming the event; a bad word fails before sending.
    r = client(
        {"connect s", "register s SPP", "spp-listen s 1 SPP", "dg-wait s LISTEN_EVT app_id=3 timeout=300"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "no data gateway event LISTEN_EVT")) << r.out;
    r = client({"connect s", "register s SPP", "dg-wait s LISTENED"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "unknown data gateway event LISTENED")) << r.out;
    r = client({"connect s", "register s SPP", "spp-listen s 300 SPP", "echo never"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "bad value 300")) << r.out;
}

}  // namespace
