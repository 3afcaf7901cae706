// The SIM access steps: their payloads against layouts written out by hand, the daemon's
// answers decoded from hand-made frames, and the program against a small fake SIM access
// server that answers enable, disable and card status changes.
#include "saps.h"

#include <gtest/gtest.h>

#include <mutex>

#include "client_test_util.h"
#include "fake_daemon.h"

using namespace std::chrono_literals;
using fwc::Bytes;
using fwc_test::client;
using fwc_test::has;
namespace msgset = fwc::msgset;

namespace {

// Binding the reference reads nothing from the table; the tests look into it only once they run,
// after static initialization has filled its vectors.
const msgset::Set& S = fwc::saps::set();

// Fixes the set to S, which leaves the plain step, args, id, payload and error signature that
// expect_encodes and expect_refused are given.
bool encode(const std::string& step, const std::vector<std::string>& args, uint16_t* id, Bytes* p,
            std::string* err) {
    return msgset::encode(S, step, args, id, p, err);
}
uint16_t of_step(const std::string& step) {
    return msgset::command_of_step(S, step);
}

TEST(SapsCommands, PayloadLayouts) {
    // Each row holds the step, its arguments without NAME, the expected id and the payload in hex,
    // with "-" for an empty one. Numbers go out low byte first, so 0x1234 becomes 3412. For
    // saps-atr with 0 and 3F 00 C0 the payload is result 0000, count 0300, then 3f00c0; a HEX of
    // "-" gives count 0 and no bytes.
    fwc_test::expect_encodes(encode, of_step,
                             {
                                 {"saps-enable", {}, 0x1169, "-"},
                                 {"saps-disable", {}, 0x116A, "-"},
                                 {"saps-disconnect", {"1"}, 0x116B, "0100"},  // type u16
                                 {"saps-status", {"2"}, 0x116C, "0200"},
                                 {"saps-card-status", {"3"}, 0x116D, "0300"},
                                 {"saps-card-status", {"0x1234"}, 0x116D, "3412"},
                                 {"saps-reader-status", {"1"}, 0x116E, "0100"},
                                 {"saps-sim-on", {"0"}, 0x116F, "0000"},
                                 {"saps-sim-off", {"0"}, 0x1170, "0000"},
                                 {"saps-sim-reset", {"2"}, 0x1171, "0200"},
                                 // result u16, count u16, the bytes (spread over words or not)
                                 {"saps-atr", {"0", "3F", "00", "C0"}, 0x1172, "000003003f00c0"},
                                 {"saps-atr", {"0", "3f:00:c0"}, 0x1172, "000003003f00c0"},
                                 {"saps-atr", {"1", "-"}, 0x1172, "01000000"},
                                 {"saps-apdu", {"0", "9000"}, 0x1173, "000002009000"},
                             });
    EXPECT_EQ(S.sub, 15);
    // Zero means that the step sends no message. The program takes saps-wait as a step, but it
    // must not resolve to a command id.
    EXPECT_EQ(msgset::command_of_step(S, "saps-wait"), 0);
    // The edges of the argument rules: 65536 is one above the u16 range, -1 is below it, and 3F0
    // has an odd number of digits. HEX may be empty only when written as "-", so saps-atr with
    // just a result is refused.
    const std::vector<std::pair<std::string, std::vector<std::string>>> bad = {
        {"saps-disconnect", {}},      {"saps-disconnect", {"65536"}},
        {"saps-card-status", {"-1"}}, {"saps-card-status", {"1", "2"}},
        {"saps-enable", {"1"}},       {"saps-atr", {}},
        {"saps-atr", {"0"}},          {"saps-atr", {"0", "3F0"}},
        {"saps-apdu", {"0", "zz"}},   {"saps-nothing", {}},
    };
    fwc_test::expect_refused(encode, bad);
}

// A body of the wrong length still decodes, and the line tells how it differs. Two bytes cannot
// fill the six of addr, so the field is left out and short=2 is printed; seven bytes fill it and
// leave extra=1. The apdu field takes whatever is there, so an empty body prints as "-".
TEST(SapsAnswers, DecodedLines) {
    struct Case {
        uint16_t id;
        std::string payload;
        std::string line;
    } cases[] = {
        {0x11EE, "", "ENABLE_EVT(0x11EE)"},
        {0x11EF, "", "DISABLE_EVT(0x11EF)"},
        {0x11F0, "00112233440b", "OPEN_EVT(0x11F0) addr=00:11:22:33:44:0B"},
        {0x11F0, "0011", "OPEN_EVT(0x11F0) short=2"},
        {0x11F0, "00112233440b07", "OPEN_EVT(0x11F0) addr=00:11:22:33:44:0B extra=1"},
        {0x11F1, "", "CLOSE_EVT(0x11F1)"},
        {0x11F1, "00", "CLOSE_EVT(0x11F1) extra=1"},
        {0x11F8, "a0a4000002", "RIL_SIM_APDU_EVT(0x11F8) apdu=a0a4000002"},
        {0x11F8, "", "RIL_SIM_APDU_EVT(0x11F8) apdu=-"},
    };
    for (auto& c : cases) {
        fwc::dm::Signal s;
        // An empty payload is passed to hexb as "-", the spelling for no bytes. ASSERT stops the
        // test here, since the next check reads the decoded signal.
        ASSERT_TRUE(msgset::decode(S, c.id, fwc_test::hexb(c.payload.empty() ? "-" : c.payload), &s))
            << std::hex << c.id;
        EXPECT_EQ(msgset::format(s), c.line);
    }
    fwc::dm::Signal s;
    EXPECT_FALSE(msgset::decode(S, 0x1169, {}, &s));  // a request only
    // A name is found with or without the set's own prefix, while the prefix of another set gives
    // -1.
    EXPECT_EQ(msgset::message_by_name(S, "VMKIF_SAPS_OPEN_EVT"), 0x11F0);
    EXPECT_EQ(msgset::message_by_name(S, "CLOSE_EVT"), 0x11F1);
    EXPECT_EQ(msgset::message_by_name(S, "VMKIF_FMTX_ENABLE_EVT"), -1);
    ASSERT_TRUE(msgset::decode(S, 0x11F0, fwc_test::hexb("00112233440b"), &s));
    std::vector<fwc::dm::Match> m;
    int64_t lim = 0;
    std::string err;
    ASSERT_TRUE(fwc::dm::parse_matches({"addr=00:11:22:33:44:0B"}, &m, &lim, &err));
    EXPECT_TRUE(fwc::dm::matches(s, m));
    // The address differs only in its last byte, 0C against 0B, and that must be enough to reject
    // the signal.
    ASSERT_TRUE(fwc::dm::parse_matches({"addr=00:11:22:33:44:0C"}, &m, &lim, &err));
    EXPECT_FALSE(fwc::dm::matches(s, m));
}

// ---- the program against a fake SIM access server ----------------------------------------------

struct FakeSaps {
    // The comma expression runs proc_root() before the daemon is constructed. The handler captures
    // this, so the object has to stay where it was built.
    FakeSaps()
        : d((fwc_test::proc_root(), [this](fwc_test::FakeDaemon& dd, int fd, uint16_t id, uint16_t sub,
                                           const Bytes& pl) { answer(dd, fd, id, sub, pl); })) {
        EXPECT_TRUE(d.listening());
    }
    void answer(fwc_test::FakeDaemon& dd, int fd, uint16_t id, uint16_t sub, const Bytes& pl) {
        std::lock_guard<std::mutex> l(mu);
        // Checked before the sub filter below, so a request on another sub is answered too: the
        // first byte is 0 for sub 15 and 7 for the rest.
        if (id == 0x1001) {
            dd.send(fd, 0x1002, 1, {uint8_t(sub == 15 ? 0 : 7), 0});
            return;
        }
        if (sub != 15) return;
        // One enable produces two answers in a row, so a client can wait for OPEN_EVT without
        // sending anything more.
        if (id == 0x1169) {
            dd.send(fd, 0x11EE, 15, {});
            dd.send(fd, 0x11F0, 15, fwc_test::hexb("00112233440b"));  // a car kit connects
        } else if (id == 0x116A) {
            // The close goes out ahead of the disable answer, so a client waiting for DISABLE_EVT
            // has to pass over CLOSE_EVT first.
            dd.send(fd, 0x11F1, 15, {});
            dd.send(fd, 0x11EF, 15, {});
        }
        (void)pl;
    }
    // Declared before d because the handler locks it: members are built in order and destroyed in
    // reverse, so the mutex outlives the daemon that calls the handler.
    std::mutex mu;
    fwc_test::FakeDaemon d;
};

TEST(FrameworkClientSaps, EnableCardStatusAndDisable) {
    FakeSaps d;
    // The closing saps-no expects no second OPEN_EVT: the fake sends one for each enable, and the
    // earlier wait has already asked for that one.
    auto r = client({"connect s", "register s SAPS", "saps-enable s", "saps-wait s ENABLE_EVT",
                     "saps-wait s OPEN_EVT addr=00:11:22:33:44:0B", "saps-card-status s 3",
                     "saps-atr s 0 3F 00 C0", "saps-apdu s 0 90 00", "saps-disconnect s 0", "saps-disable s",
                     "saps-wait s VMKIF_SAPS_DISABLE_EVT", "saps-no s OPEN_EVT 100"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "s: saps 0x1169 saps-enable payload=-")) << r.out;
    EXPECT_TRUE(has(r.out, "s:   saps OPEN_EVT(0x11F0) addr=00:11:22:33:44:0B")) << r.out;
    EXPECT_TRUE(has(r.out, "s: saps 0x1172 saps-atr payload=000003003f00c0")) << r.out;
    // Seven frames are one ahead of the SAPS steps plus the six steps that send; the waits and
    // saps-no add none. ASSERT guards the indexing up to s[6] below.
    ASSERT_TRUE(e2e::wait_until([&] { return d.d.seen().size() >= 7; }, 3s));
    auto s = d.d.seen();
    // Each entry reads as id in hex, sub, then payload. The order is checked as well, and s[0],
    // the frame before the first SAPS step, is left out.
    EXPECT_EQ(s[1], "1169 sub 15 -");
    EXPECT_EQ(s[2], "116D sub 15 0300");
    EXPECT_EQ(s[3], "1172 sub 15 000003003f00c0");
    EXPECT_EQ(s[4], "1173 sub 15 000002009000");
    EXPECT_EQ(s[5], "116B sub 15 0000");
    EXPECT_EQ(s[6], "116A sub 15 -");

    // An open from another address is not taken; the wait fails in time.
    r = client({"connect s", "register s SAPS", "saps-enable s",
                "saps-wait s OPEN_EVT addr=00:11:22:33:44:0C timeout=400"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "no SIM access answer OPEN_EVT")) << r.out;
    // The reverse of a wait: the fake answers the enable at once, so ENABLE_EVT turns up within
    // the given time and the step must fail.
    r = client({"connect s", "register s SAPS", "saps-enable s", "saps-no s ENABLE_EVT 2000"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "the answer arrived")) << r.out;
    // The odd digit count must also stop the whole program with exit code 1, not just the encoder.
    r = client({"connect s", "register s SAPS", "saps-atr s 0 3F0"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "bad bytes")) << r.out;
}

}  // namespace
