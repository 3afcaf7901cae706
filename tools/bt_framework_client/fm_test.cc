// The FM client's commands against layouts written out by hand, its answers decoded from
// hand-made payloads, and the steps run by the program against a small fake FM server.
#include "fm.h"

#include <gtest/gtest.h>
#include <platform/platform.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "e2e.h"
#include "fake_daemon.h"

using namespace std::chrono_literals;
using fwc::Bytes;
namespace fm = fwc::fm;

namespace {

// Uses EXPECT because ASSERT returns without a value and so can't stand in a function that returns
// Bytes. A bad string still fails the test, and the message shows it.
Bytes hex(const std::string& s) {
    Bytes b;
    EXPECT_TRUE(fwc::parse_hex(s, &b)) << s;
    return b;
}

// Every command in the table has a case here, so a changed id or field width shows up as a
// different payload.
TEST(FmCommands, PayloadLayouts) {
    struct Case {
        std::string step;
        std::vector<std::string> args;
        uint16_t id;
        std::string payload;
    } cases[] = {
        {"fm-enable", {"0x10"}, 0x110A, "10"},
        {"fm-disable", {}, 0x110B, ""},
        {"fm-tune", {"9810"}, 0x110C, "5226"},
        {"fm-mute", {"1"}, 0x110D, "01"},
        // four u32: mode, RSSI threshold, RDS condition type and value
        {"fm-search",
         {"0x81", "85", "1", "10"},
         0x110E,
         "81000000"
         "55000000"
         "01000000"
         "0a000000"},
        {"fm-search",
         {"0x80", "70"},
         0x110E,
         "800000004600000000000000"
         "00000000"},
        {"fm-search-abort", {}, 0x110F, ""},
        {"fm-rds-mode", {"1", "0"}, 0x1110, "0100"},
        {"fm-rds-type", {"1"}, 0x1111, "01000000"},
        {"fm-audio-mode", {"2"}, 0x1113, "02"},
        {"fm-audio-path", {"7"}, 0x1114, "07000000"},
        {"fm-scan-step", {"0x10"}, 0x1115, "10"},
        {"fm-region", {"3"}, 0x1116, "03"},
        {"fm-deemphasis", {"0x40"}, 0x1117, "40"},
        {"fm-nfl", {"2"}, 0x1118, "02"},
        {"fm-audio-quality", {"1"}, 0x1119, "01"},
        {"fm-signal-notification", {"0x00010203"}, 0x111A, "03020100"},
        {"fm-volume", {"257"}, 0x111C, "0101"},
    };
    // Each step is encoded and then looked up by its word alone, which checks that both ways lead
    // to the same id.
    for (auto& c : cases) {
        uint16_t id = 0;
        Bytes p;
        std::string err;
        // Stops at the first refusal, since the id and payload compared below mean nothing after
        // one.
        ASSERT_TRUE(fm::encode(c.step, c.args, &id, &p, &err)) << c.step << ": " << err;
        EXPECT_EQ(id, c.id) << c.step;
        // to_hex writes an empty payload as "-", so the empty string in the table is mapped to
        // that.
        EXPECT_EQ(fwc::to_hex(p), c.payload.empty() ? "-" : c.payload) << c.step;
        EXPECT_EQ(fm::command_of_step(c.step), c.id);
    }
    // A word that shares the fm- prefix but builds no message gives 0, as does another client's
    // step.
    EXPECT_EQ(fm::command_of_step("fm-wait"), 0);
    EXPECT_EQ(fm::command_of_step("dm-bond"), 0);
}

TEST(FmCommands, BadArgumentsAreRefused) {
    // Covers a missing argument, one too many, a negative number, a word that is no number, and
    // values one past the field: 65536 for two bytes, 256 for one. The last entry is an unknown
    // step.
    const std::vector<std::pair<std::string, std::vector<std::string>>> bad = {
        {"fm-tune", {}},         {"fm-tune", {"65536"}},  {"fm-tune", {"-1"}},    {"fm-mute", {"256"}},
        {"fm-mute", {"1", "2"}}, {"fm-search", {"0x81"}}, {"fm-rds-mode", {"1"}}, {"fm-volume", {"x"}},
        {"fm-disable", {"1"}},   {"fm-nothing", {"1"}},
    };
    for (auto& [step, args] : bad) {
        // Left unset on purpose of the case: after a refusal neither the id nor the payload is
        // read.
        uint16_t id;
        Bytes p;
        std::string err;
        EXPECT_FALSE(fm::encode(step, args, &id, &p, &err)) << step;
        // A refusal must also explain itself, because the program prints this text to the user.
        EXPECT_FALSE(err.empty());
    }
}

TEST(FmAnswers, DecodedLines) {
    // The text field has a fixed 65 bytes: eight characters, the last two of them spaces, and 57
    // zeros. The decoded line must keep the spaces and drop the zeros.
    Bytes text(65, 0);
    memcpy(text.data(), "TESTFM  ", 8);
    // Three u32 come before the text: status, type 7 and value, making 12 + 65 = 77 bytes in all.
    Bytes rds =
        hex("00000000"
            "07000000"
            "00000000");
    rds.insert(rds.end(), text.begin(), text.end());
    struct Case {
        uint16_t id;
        Bytes payload;
        std::string line;
    } cases[] = {
        {0x110A, hex("00000000"), "ENABLE(0x110A) status=0"},
        {0x110C,
         hex("00000000"
             "28000000"
             "52260000"),
         "TUNE(0x110C) status=0 rssi=40 freq=9810"},
        {0x110D, hex("0000000001"), "MUTE(0x110D) status=0 mute=1"},
        {0x110E,
         hex("28000000"
             "52260000"),
         "SEARCH(0x110E) rssi=40 freq=9810"},
        {0x1110, hex("000000000100"), "SET_RDS_MODE(0x1110) status=0 rds=1 af=0"},
        {0x1112, rds, "RDS_UPDATE(0x1112) status=0 type=7 value=0 text=\"TESTFM  \""},
        {0x1115, hex("10000000"), "SCAN_STEP(0x1115) step=16"},
        {0x1118, hex("5d000000"), "ESTIMATE_NFL(0x1118) nfl=93"},
        {0x111B,
         hex("00000000"
             "52260000"
             "28000000"),
         "AF_JMP_EVT(0x111B) status=0 freq=9810 rssi=40"},
        {0x111D,
         hex("00000000"
             "00010000"),
         "SET_VOLUME_EVT(0x111D) status=0 volume=256"},
        {0x111E,
         hex("02000000"
             "50000000"
             "30220000"),
         "SEARCH_CMPL_EVT(0x111E) status=2 rssi=80 freq=8752"},
        // Wrong lengths are shown, never read past.
        {0x110C,
         hex("00000000"
             "2800"),
         "TUNE(0x110C) status=0 short=6"},
        {0x110A, hex("0000000009"), "ENABLE(0x110A) status=0 extra=1"},
        {0x1112,
         hex("00000000"
             "09000000"
             "2a000000"
             "48656c6c6f"),
         "RDS_UPDATE(0x1112) status=0 type=9 value=42 short=17"},
    };
    // In the wrong-length cases "short" gives the payload's whole length and "extra" the bytes
    // left over. Six bytes for TUNE hold the status and half of rssi, giving short=6; five bytes
    // for ENABLE give extra=1.
    for (auto& c : cases) {
        fwc::dm::Signal s;
        ASSERT_TRUE(fm::decode(c.id, c.payload, &s)) << std::hex << c.id;
        EXPECT_EQ(fm::format(s), c.line);
    }
    fwc::dm::Signal s;
    EXPECT_FALSE(fm::decode(0x1102, {}, &s));
    EXPECT_FALSE(fm::decode(0x111C, {}, &s));  // a command only: no answer of its own
    // A name may be bare, carry the prefix, or be the id in hex of either case. An id outside the
    // answer table gives -1, and so does TUNED, because names must match whole.
    EXPECT_EQ(fm::message_by_name("TUNE"), 0x110C);
    EXPECT_EQ(fm::message_by_name("VMKIF_FM_RDS_UPDATE"), 0x1112);
    EXPECT_EQ(fm::message_by_name("0x111e"), 0x111E);
    EXPECT_EQ(fm::message_by_name("0x1102"), -1);
    EXPECT_EQ(fm::message_by_name("TUNED"), -1);
    // Matching as for the device manager's signals.
    ASSERT_TRUE(fm::decode(0x1112, rds, &s));
    std::vector<fwc::dm::Match> m;
    int64_t lim = 0;
    std::string err;
    // With "=" the text must match from end to end, trailing spaces included, but letter case is
    // ignored.
    ASSERT_TRUE(fwc::dm::parse_matches({"type=7", "text=testfm  "}, &m, &lim, &err));
    EXPECT_TRUE(fwc::dm::matches(s, m));
    // With "~" it is enough that the text contains the word, and a number may be written in hex.
    ASSERT_TRUE(fwc::dm::parse_matches({"type=0x7", "text~FM"}, &m, &lim, &err));
    EXPECT_TRUE(fwc::dm::matches(s, m));
    ASSERT_TRUE(fwc::dm::parse_matches({"type=2"}, &m, &lim, &err));
    EXPECT_FALSE(fwc::dm::matches(s, m));
}

// ---- the program against a fake FM server ------------------------------------------------------

uint16_t g16(const Bytes& b, size_t o) {
    // The caller must make sure that two bytes exist at o, as nothing is checked here. Bytes 52 26
    // give 0x2652 = 9810.
    return uint16_t(b[o] | b[o + 1] << 8);
}
Bytes u32(uint32_t v) {
    // Little-endian, lowest byte first, whatever the byte order of the host: 40 becomes 28 00 00
    // 00.
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// SUB_FM registers, and a few commands are answered the way the daemon's adaptation answers
// them.
void answer_fm(fwc_test::FakeDaemon& d, int fd, uint16_t id, uint16_t sub, const Bytes& pl) {
    // Runs on the fake daemon's thread for each frame. Registration is answered on subsystem 1,
    // with status 0 for FM and 7 for any other. Commands not listed here get no answer, though the
    // daemon still notes them.
    if (id == 0x1001) {
        d.send(fd, 0x1002, 1, {uint8_t(sub == 5 ? 0 : 7), 0});
    } else if (id == 0x110A) {
        d.send(fd, 0x110A, 5, u32(0));
    } else if (id == 0x110C && pl.size() == 2) {
        // Echoes the requested frequency, widened from two bytes to four, behind status 0 and a
        // fixed rssi of 40. The size check above is what makes the g16 read valid.
        Bytes a = u32(0), r = u32(40), f = u32(g16(pl, 0));
        a.insert(a.end(), r.begin(), r.end());
        a.insert(a.end(), f.begin(), f.end());
        d.send(fd, 0x110C, 5, a);
    } else if (id == 0x1110) {
        // One command yields two frames, the RDS update first and then the answer to the command
        // itself. The test relies on both arriving.
        Bytes a = u32(0), t = u32(7), v = u32(0);
        a.insert(a.end(), t.begin(), t.end());
        a.insert(a.end(), v.begin(), v.end());
        Bytes text(65, 0);
        memcpy(text.data(), "TESTFM  ", 8);
        a.insert(a.end(), text.begin(), text.end());
        d.send(fd, 0x1112, 5, a);
        Bytes m = u32(0);
        // A payload that is too short counts as zeros, so the answer keeps its full six bytes.
        m.push_back(pl.size() > 0 ? pl[0] : 0);
        m.push_back(pl.size() > 1 ? pl[1] : 0);
        d.send(fd, 0x1110, 5, m);
    } else if (id == 0x111C && pl.size() == 2) {
        // Volumes above 256 are answered with status 5 and the value as sent, so 257 lets the test
        // see a failure status.
        Bytes a = u32(g16(pl, 0) > 256 ? 5 : 0), v = u32(g16(pl, 0));
        a.insert(a.end(), v.begin(), v.end());
        d.send(fd, 0x111D, 5, a);
    }
}

// The fake daemon under the given root: the root is set before it listens.
struct FakeFm {
    // The comma expression runs setenv first and then yields answer_fm, so the root is in place
    // when the daemon's constructor opens its socket. Setting it in the constructor body would be
    // too late.
    explicit FakeFm(const std::string& root) : d((setenv("PLATFORM_ROOT", root.c_str(), 1), answer_fm)) {
        EXPECT_TRUE(d.listening());
    }
    std::vector<std::string> seen() { return d.seen(); }
    fwc_test::FakeDaemon d;
};

struct FmRun {
    int code;
    std::string out;
};

FmRun client(const e2e::TempRoot& root, const std::vector<std::string>& steps) {
    // Each step is one argument of the program, spaces included. The child gets the same root in
    // its environment as the fake daemon, or the two would not meet on one socket.
    std::vector<std::string> argv = {FWC_BIN, "-t", "3000"};
    argv.insert(argv.end(), steps.begin(), steps.end());
    FmRun r;
    r.code = e2e::run(root, argv, &r.out, {{"PLATFORM_ROOT", root.path()}});
    return r;
}

bool has(const std::string& out, const std::string& s) {
    return out.find(s) != std::string::npos;
}

TEST(FrameworkClientFm, StepsReachTheServerAndAnswersAreMatched) {
    // Declared before the daemon, so the root is destroyed after the daemon's thread has ended.
    e2e::TempRoot root;
    FakeFm d(root.path());
    // The waits are out of order on purpose: TUNE is answered before RDS_UPDATE but waited for
    // after it. The final fm-no passes because the one TUNE answer was already taken by its wait.
    FmRun r = client(root, {"connect f", "register f FM", "fm-enable f 0x10", "fm-wait f ENABLE status=0",
                            "fm-tune f 9810", "fm-rds-mode f 1 0", "fm-wait f RDS_UPDATE type=7 text~TESTFM",
                            "fm-wait f TUNE status=0 freq=9810 rssi=40", "fm-wait f SET_RDS_MODE rds=1 af=0",
                            "fm-volume f 257", "fm-wait f SET_VOLUME_EVT status=5 volume=257",
                            "fm-no f TUNE 200", "fm-search f 0x81 85"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "f:   fm TUNE(0x110C) status=0 rssi=40 freq=9810")) << r.out;
    EXPECT_TRUE(has(r.out, "f:   fm RDS_UPDATE(0x1112) status=0 type=7 value=0 text=\"TESTFM  \"")) << r.out;
    EXPECT_TRUE(has(r.out, "f: fm 0x110C fm-tune payload=5226")) << r.out;
    EXPECT_TRUE(has(r.out, "f: no TUNE, as expected")) << r.out;
    // The RDS update came before the tune answer was waited for: it stayed queued.
    EXPECT_LT(r.out.find("RDS_UPDATE(0x1112)"), r.out.find("fm TUNE(0x110C)")) << r.out;
    // fm-search gets no answer, so the program can exit before the daemon's thread has read that
    // frame. Waiting for six entries also keeps the indexes below in range.
    ASSERT_TRUE(e2e::wait_until([&] { return d.seen().size() >= 6; }, 3s));
    auto s = d.seen();
    EXPECT_EQ(s[0], "1001 sub 5 -");
    EXPECT_EQ(s[1], "110A sub 5 10");
    EXPECT_EQ(s[2], "110C sub 5 5226");
    EXPECT_EQ(s[3], "1110 sub 5 0100");
    EXPECT_EQ(s[4], "111C sub 5 0101");
    // 0x81 and 85 (0x55) fill the first two words, and the omitted condition type and value are
    // sent as zeros.
    EXPECT_EQ(s[5], "110E sub 5 81000000550000000000000000000000");

    // A wait that is not met fails, naming the answer; the unmatched one is reported unread.
    r = client(root, {"connect f", "register f FM", "fm-tune f 9810", "fm-wait f TUNE status=8 timeout=400"});
    EXPECT_EQ(r.code, 1);
    // The answer did arrive, but with status 0 where 8 was asked for. It therefore stays queued
    // and is listed as unread at the end.
    EXPECT_TRUE(has(r.out, "no FM answer TUNE")) << r.out;
    EXPECT_TRUE(has(r.out, "f: unread f: rx 0x110C")) << r.out;
    // The reverse of the earlier fm-no: here nothing has taken the answer, so its arrival makes
    // the step fail.
    r = client(root, {"connect f", "register f FM", "fm-tune f 9810", "fm-no f TUNE 2000"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "the answer arrived")) << r.out;
    // No command is sent, so the failure comes from the name and not from a missing answer.
    r = client(root, {"connect f", "register f FM", "fm-wait f TUNED"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "unknown FM answer TUNED")) << r.out;
    // 70000 is above 65535, the largest value for the two-byte frequency.
    r = client(root, {"connect f", "register f FM", "fm-tune f 70000", "echo never"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "bad value 70000")) << r.out;
}

}  // namespace
