// The audio streaming methods against layouts written out by hand, signal 62 decoded from
// hand-made bodies, and the program's steps against a fake daemon that answers them.
#include "av.h"

#include <gtest/gtest.h>

#include "client_test_util.h"
#include "fake_daemon.h"

using fwc::Bytes;
namespace av = fwc::av;
using fwc_test::chars_hex;
using fwc_test::client;
using fwc_test::has;
using fwc_test::hexb;

namespace {

TEST(AvMethods, PayloadLayouts) {
    fwc_test::expect_encodes(av::encode, av::method_of_step,
                             {
                                 {"av-open", {"00:1A:7D:DA:71:13"}, 24, "001a7dda7113"},
                                 {"av-open", {"00-11-22-33-44-55"}, 24, "001122334455"},
                                 {"av-disc", {"001a7dda7113"}, 25, "001a7dda7113"},
                                 {"av-start", {}, 26, "00000000"},
                                 {"av-stop", {}, 26, "01000000"},
                                 {"av-suspend", {}, 26, "02000000"},
                                 {"av-startstop", {"3"}, 26, "03000000"},
                                 {"av-startstop", {"0xFFFFFFFF"}, 26, "ffffffff"},
                                 {"av-startstop", {"0x01020304"}, 26, "04030201"},
                             });
    EXPECT_EQ(av::method_of_step("av-wait"), 0);
    EXPECT_EQ(av::method_of_step("dm-bond"), 0);
    EXPECT_STREQ(av::method_name(25), "AM_AV_DISC");
    EXPECT_STREQ(av::method_name(27), "?");
}

TEST(AvMethods, BadArgumentsAreRefused) {
    fwc_test::expect_refused(av::encode, {
                                             {"av-open", {}},
                                             {"av-open", {"00:11:22:33:44"}},
                                             {"av-open", {"00:11:22:33:44:55", "x"}},
                                             {"av-disc", {"nothing"}},
                                             {"av-start", {"1"}},
                                             {"av-suspend", {"0"}},
                                             {"av-startstop", {}},
                                             {"av-startstop", {"0x100000000"}},
                                             {"av-startstop", {"-1"}},
                                             {"av-play", {}},
                                         });
}

// Signal 62 as the daemon lays it out: address, event, status, path char[32].
std::string event(const std::string& addr, const std::string& ev_status, const std::string& path) {
    return addr + ev_status + chars_hex(path, 32);
}

TEST(AvSignal, DecodedLines) {
    std::string open = event("001a7dda7113", "0200", "/data/inc_data_path");
    ASSERT_EQ(open.size(), 2u * 40);
    struct Case {
        std::string body;
        std::string line;
    } cases[] = {
        {open, "AM_AV_EVENT(62) addr=00:1A:7D:DA:71:13 event=open status=0 path=\"/data/inc_data_path\""},
        {event("001a7dda7113", "0203", ""),
         "AM_AV_EVENT(62) addr=00:1A:7D:DA:71:13 event=open status=3 path=\"\""},
        {event("001122334455", "0300", ""),
         "AM_AV_EVENT(62) addr=00:11:22:33:44:55 event=close status=0 path=\"\""},
        {event("001122334455", "0401", ""),
         "AM_AV_EVENT(62) addr=00:11:22:33:44:55 event=start status=1 path=\"\""},
        {event("001122334455", "0f00", ""),
         "AM_AV_EVENT(62) addr=00:11:22:33:44:55 event=suspend status=0 path=\"\""},
        // An event without a name is shown as its number.
        {event("001122334455", "0900", ""),
         "AM_AV_EVENT(62) addr=00:11:22:33:44:55 event=9 status=0 path=\"\""},
        // A path that fills its field has no NUL; short and long bodies are noted.
        {event("001122334455", "0200", std::string(32, 'p')),
         "AM_AV_EVENT(62) addr=00:11:22:33:44:55 event=open status=0 path=\"" + std::string(32, 'p') +
             "\" unterminated=path"},
        {open.substr(0, 2 * 8), "AM_AV_EVENT(62) addr=00:1A:7D:DA:71:13 event=open status=0 short=8"},
        {open + "00",
         "AM_AV_EVENT(62) addr=00:1A:7D:DA:71:13 event=open status=0 path=\"/data/inc_data_path\" "
         "extra=1"},
        {"-", "AM_AV_EVENT(62) short=0"},
    };
    for (auto& c : cases) {
        fwc::dm::Signal s;
        ASSERT_TRUE(av::decode_signal(62, hexb(c.body), &s));
        EXPECT_EQ(av::format_signal(s), c.line);
    }
    fwc::dm::Signal s;
    EXPECT_FALSE(av::decode_signal(61, {}, &s));
    EXPECT_FALSE(av::decode_signal(63, {}, &s));
    EXPECT_EQ(av::signal_by_name("AM_AV_EVENT"), 62);
    EXPECT_EQ(av::signal_by_name("DTUN_SIG_AM_AV_EVENT"), 62);
    EXPECT_EQ(av::signal_by_name("av-event"), 62);
    EXPECT_EQ(av::signal_by_name("62"), 62);
    EXPECT_EQ(av::signal_by_name("61"), -1);
    EXPECT_EQ(av::signal_by_name("DEVICE_FOUND"), -1);

    ASSERT_TRUE(av::decode_signal(62, hexb(open), &s));
    std::vector<fwc::dm::Match> m;
    int64_t lim = 0;
    std::string err;
    for (auto& words : std::vector<std::vector<std::string>>{{"event=open", "status=0"},
                                                             {"event=2"},
                                                             {"path=/data/inc_data_path"},
                                                             {"addr=00:1a:7d:da:71:13"}}) {
        ASSERT_TRUE(fwc::dm::parse_matches(words, &m, &lim, &err));
        EXPECT_TRUE(fwc::dm::matches(s, m)) << words[0];
    }
    for (auto& words : std::vector<std::vector<std::string>>{{"event=close"}, {"status=3"}, {"path~other"}}) {
        ASSERT_TRUE(fwc::dm::parse_matches(words, &m, &lim, &err));
        EXPECT_FALSE(fwc::dm::matches(s, m)) << words[0];
    }
}

// ---- the program against a fake daemon ------------------------------------------------------

// The tunnel registers; an open is answered with its signal and the PCM path, start, stop,
// suspend and disconnect with theirs. Method 26's other values get nothing, as the daemon
// ignores them.
void answer_av(fwc_test::FakeDaemon& d, int fd, uint16_t id, uint16_t sub, const Bytes& pl) {
    if (id == 0x1001) {
        d.send(fd, 0x1002, 1, {uint8_t(sub == 2 ? 0 : 7), 0});
        return;
    }
    uint16_t tid;
    Bytes body;
    if (id != 0x1102 || !fwc::parse_tunnel(pl, &tid, &body)) return;
    static const uint8_t peer[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
    auto signal = [&](uint8_t ev, uint8_t status, const std::string& path) {
        Bytes s(peer, peer + 6);
        s.push_back(ev);
        s.push_back(status);
        Bytes p = fwc_test::chars(path, 32);
        s.insert(s.end(), p.begin(), p.end());
        d.send(fd, 0x1103, 1, fwc::tunnel_bytes(62, s));
    };
    if (tid == 24 && body.size() == 6)
        signal(2, body == Bytes(peer, peer + 6) ? 0 : 3, "/data/inc_data_path");
    if (tid == 25 && body.size() == 6) signal(3, 0, "");
    if (tid == 26 && body.size() == 4 && fwc_test::g32(body, 0) == 0) signal(4, 0, "");
    if (tid == 26 && body.size() == 4 && fwc_test::g32(body, 0) == 2) signal(15, 0, "");
}

TEST(FrameworkClientAv, StepsReachTheDaemonAndSignalsAreMatched) {
    fwc_test::proc_root();
    fwc_test::FakeDaemon d(answer_av);
    ASSERT_TRUE(d.listening());
    auto r = client({"connect a", "register a DTUN", "av-open a 00:1A:7D:DA:71:13",
                     "av-wait a event=open status=0 path=/data/inc_data_path", "av-start a",
                     "av-wait a event=start status=0", "av-suspend a", "av-wait a event=suspend",
                     "av-startstop a 7", "av-no-signal a 200", "av-stop a", "av-disc a 00:1A:7D:DA:71:13",
                     "av-wait a event=close addr=00:1a:7d:da:71:13", "av-open a 00:11:22:33:44:55",
                     "av-wait a event=open status=3"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "a: call 24 AM_AV_OPEN payload=001a7dda7113")) << r.out;
    EXPECT_TRUE(has(r.out, "a: call 26 AM_AV_STARTSTOP payload=02000000")) << r.out;
    EXPECT_TRUE(has(r.out,
                    "a:   sig AM_AV_EVENT(62) addr=00:1A:7D:DA:71:13 event=open status=0 "
                    "path=\"/data/inc_data_path\""))
        << r.out;
    EXPECT_TRUE(has(r.out, "a:   sig AM_AV_EVENT(62) addr=00:1A:7D:DA:71:13 event=suspend status=0"))
        << r.out;
    EXPECT_TRUE(has(r.out, "a: no AM_AV_EVENT, as expected")) << r.out;
    ASSERT_TRUE(e2e::wait_until([&] { return d.seen().size() >= 8; }, std::chrono::seconds(3)));
    auto s = d.seen();
    EXPECT_EQ(s[1], "1102 sub 2 18000600001a7dda7113");
    EXPECT_EQ(s[2], "1102 sub 2 1a00040000000000");
    EXPECT_EQ(s[4], "1102 sub 2 1a00040007000000");
    EXPECT_EQ(s[5], "1102 sub 2 1a00040001000000");
    EXPECT_EQ(s[6], "1102 sub 2 19000600001a7dda7113");
    EXPECT_EQ(s[7], "1102 sub 2 18000600001122334455");

    // A wait that is not met fails naming the signal; a bad word fails before sending.
    r = client({"connect a", "register a DTUN", "av-start a", "av-wait a event=suspend timeout=300"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "no signal AM_AV_EVENT")) << r.out;
    r = client({"connect a", "register a DTUN", "av-suspend a", "av-no-signal a event=suspend 1000"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "the signal arrived")) << r.out;
    r = client({"connect a", "register a DTUN", "av-open a 00:11", "echo never"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "bad address 00:11")) << r.out;
    EXPECT_FALSE(has(r.out, "never")) << r.out;
}

}  // namespace
