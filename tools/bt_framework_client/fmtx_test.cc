// The FM transmitter client's commands against layouts written out by hand, its answers
// decoded from hand-made records, and the steps run by the program against a small fake
// FM transmitter server that answers the client attached last.
#include "fmtx.h"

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

// Only binds a reference when the program starts; the tables behind it are read later, while the
// tests run.
const msgset::Set& S = fwc::fmtx::set();

// Fixes the set, giving the shared expect_encodes and expect_refused helpers a function that needs
// only the step and its arguments.
bool encode(const std::string& step, const std::vector<std::string>& args, uint16_t* id, Bytes* p,
            std::string* err) {
    return msgset::encode(S, step, args, id, p, err);
}
uint16_t of_step(const std::string& step) {
    return msgset::command_of_step(S, step);
}

TEST(FmtxCommands, PayloadLayouts) {
    // The cases expect an empty payload as "-". The chirp pair covers both ends of the optional
    // range, with all eight coefficients and with none, and both must give 17 bytes.
    fwc_test::expect_encodes(
        encode, of_step,
        {
            {"fmtx-enable", {}, 0x1121, "-"},
            {"fmtx-disable", {}, 0x1122, "-"},
            {"fmtx-power", {"1"}, 0x1123, "01"},
            {"fmtx-freq", {"10790"}, 0x1124, "262a0000"},       // u32, 10 kHz units
            {"fmtx-config", {"5", "1"}, 0x1125, "0501000000"},  // type u8, value u32 (unaligned)
            {"fmtx-config", {"0", "0x01020304"}, 0x1125, "0004030201"},
            {"fmtx-mute", {"3"}, 0x1126, "03"},
            {"fmtx-notify", {"7"}, 0x1127, "07"},
            {"fmtx-best", {"41", "1"}, 0x1128, "2901"},  // sent as given: the daemon limits it
            {"fmtx-abort", {}, 0x1129, "-"},
            {"fmtx-chirp",
             {"2", "1", "2", "3", "4", "5", "6", "7", "0x0809"},
             0x112A,
             "02"
             "0100020003000400050006000700"
             "0908"},
            {"fmtx-chirp",
             {"1"},
             0x112A,
             "0100000000000000000000000000000000"},  // mode, eight zero coefficients
        });
    EXPECT_EQ(S.sub, 6);
    // The two FM sets must not answer for each other's steps, and the program's own wait step
    // builds no message.
    EXPECT_EQ(msgset::command_of_step(S, "fm-tune"), 0);
    EXPECT_EQ(msgset::command_of_step(S, "fmtx-wait"), 0);
    // Each field is tested at its own limit: 256 overflows a one-byte field and 65536 a two-byte
    // coefficient. Leaving out the chirp mode is refused too, since only the coefficients are
    // optional.
    const std::vector<std::pair<std::string, std::vector<std::string>>> bad = {
        {"fmtx-power", {}},
        {"fmtx-power", {"256"}},
        {"fmtx-freq", {"-1"}},
        {"fmtx-config", {"1"}},
        {"fmtx-config", {"256", "0"}},
        {"fmtx-best", {"1"}},
        {"fmtx-enable", {"1"}},
        {"fmtx-chirp", {}},
        {"fmtx-chirp", {"1", "65536"}},
        {"fmtx-nothing", {"1"}},
    };
    fwc_test::expect_refused(encode, bad);
}

// A 323-byte answer record: status, then the given bytes, zero-filled.
Bytes record(uint8_t status, const Bytes& after, size_t len = 323) {
    // The bytes in after must fit in len - 1, because the copy below does not check. The tests use
    // a len of 322 for a record cut by one byte.
    Bytes r(len, 0);
    r[0] = status;
    std::copy(after.begin(), after.end(), r.begin() + 1);
    return r;
}

// The best-channel record: status, count u16, frequencies u32 at 3 + 4i, RSSI u32 at
// 163 + 4i; sent 322 bytes long.
Bytes bchnl(uint8_t status, uint16_t n, const std::vector<std::pair<uint32_t, uint32_t>>& chans,
            size_t len = 322) {
    // Built at full size and cut at the end, so the loop can write every entry without regard to
    // len. The two arrays of 40 words fill it exactly: 3 + 160 = 163 and 163 + 160 = 323.
    Bytes r(323, 0);
    r[0] = status;
    r[1] = uint8_t(n);
    r[2] = uint8_t(n >> 8);
    // The count n is written apart from the list, so a test can send more entries than it
    // announces. The limit of 40 keeps the frequencies from running into the RSSI words and the
    // latter inside the record.
    for (size_t i = 0; i < chans.size() && i < 40; i++)
        for (int k = 0; k < 4; k++) {
            r[3 + 4 * i + k] = uint8_t(chans[i].first >> (8 * k));
            r[163 + 4 * i + k] = uint8_t(chans[i].second >> (8 * k));
        }
    // At 322 bytes only the top byte of the fortieth RSSI is lost, which is zero for the small
    // values used here.
    r.resize(len);
    return r;
}

TEST(FmtxAnswers, DecodedLines) {
    // Builds the largest list, 8810 to 9590 in steps of 20 with RSSI 90 to 96, and the text
    // expected for it, so that both come from the same formula.
    std::vector<std::pair<uint32_t, uint32_t>> forty;
    std::string forty_text;
    for (uint32_t i = 0; i < 40; i++) {
        forty.push_back({8810 + 20 * i, 90 + i % 7});
        forty_text += (i ? "," : "") + std::to_string(8810 + 20 * i) + ":" + std::to_string(90 + i % 7);
    }
    // The pad field counts non-zero bytes that no field covers. The unannounced entry leaves
    // three: 9990 is 0x2706, giving two, and its RSSI of 1 gives the third.
    Bytes junk = bchnl(0, 2, {{8830, 100}, {9010, 99}, {9990, 1}});  // a third entry past the count
    struct Case {
        uint16_t id;
        Bytes payload;
        std::string line;
    } cases[] = {
        {0x1211, record(0, {}), "ENABLE_EVT(0x1211) status=0 len=323 pad=0"},
        {0x1212, record(0, {}), "DISABLE_EVT(0x1212) status=0 len=323 pad=0"},
        {0x1213, record(0, {1}), "POWER_EVT(0x1213) status=0 power=1 len=323 pad=0"},
        {0x1214, record(3, {0x3A, 0x22}), "SET_FREQ_EVT(0x1214) status=3 freq=8762 len=323 pad=0"},
        {0x1215, record(0, {5}), "CFG_EVT(0x1215) status=0 type=5 len=323 pad=0"},
        {0x1216, record(1, {}), "MUTE_EVT(0x1216) status=1 len=323 pad=0"},
        {0x1217, record(0, {48, 2}), "INTF_EVT(0x1217) status=0 rssi=48 chan_status=2 len=323 pad=0"},
        {0x1219, record(5, {}), "CHIRP_EVT(0x1219) status=5 len=323 pad=0"},
        {0x1218, bchnl(0, 2, {{8830, 100}, {9010, 99}}),
         "BCHNL_EVT(0x1218) status=0 n=2 chans=\"8830:100,9010:99\" len=322 pad=0"},
        {0x1218, bchnl(0, 0, {}), "BCHNL_EVT(0x1218) status=0 n=0 chans=\"-\" len=322 pad=0"},
        // Forty: the last RSSI word's top byte is not sent.
        {0x1218, bchnl(0, 40, forty),
         "BCHNL_EVT(0x1218) status=0 n=40 chans=\"" + forty_text + "\" len=322 pad=0"},
        // What does not fit the layout is shown, never read past.
        {0x1218, junk, "BCHNL_EVT(0x1218) status=0 n=2 chans=\"8830:100,9010:99\" len=322 pad=3"},
        {0x1218, bchnl(0, 40, forty, 200), "BCHNL_EVT(0x1218) status=0 n=40 short=200"},
        {0x1218, bchnl(4, 0, {}, 3), "BCHNL_EVT(0x1218) status=4 n=0 chans=\"-\" len=3 pad=0"},
        {0x1214, fwc_test::hexb("0052"), "SET_FREQ_EVT(0x1214) status=0 short=2"},
        {0x1211, record(0, {0, 0, 9}), "ENABLE_EVT(0x1211) status=0 len=323 pad=1"},
        {0x1211, record(0, {}, 322), "ENABLE_EVT(0x1211) status=0 len=322 pad=0"},
        {0x1211, {}, "ENABLE_EVT(0x1211) short=0"},
    };
    // Short records keep the fields that were complete. With n=40 and 200 bytes the channels can't
    // all be read, so chans is left out; with n=0 three bytes are enough and the result is not
    // short.
    for (auto& c : cases) {
        fwc::dm::Signal s;
        ASSERT_TRUE(msgset::decode(S, c.id, c.payload, &s)) << std::hex << c.id;
        EXPECT_EQ(msgset::format(s), c.line);
    }
    fwc::dm::Signal s;
    // Decoding goes by the answer table alone, so an id known only as a command is refused, like
    // one from the receiver's set.
    EXPECT_FALSE(msgset::decode(S, 0x1121, {}, &s));  // a command only
    EXPECT_FALSE(msgset::decode(S, 0x110C, {}, &s));  // an FM receiver answer
    EXPECT_EQ(msgset::message_by_name(S, "BCHNL_EVT"), 0x1218);
    EXPECT_EQ(msgset::message_by_name(S, "VMKIF_FMTX_SET_FREQ_EVT"), 0x1214);
    EXPECT_EQ(msgset::message_by_name(S, "0x1219"), 0x1219);
    // The receiver's prefix is not stripped here, so its full name stays unknown. The hex id on
    // the next line fails because it has no row in the answer table.
    EXPECT_EQ(msgset::message_by_name(S, "VMKIF_FM_TUNE"), -1);
    EXPECT_EQ(msgset::message_by_name(S, "0x1220"), -1);
    ASSERT_TRUE(msgset::decode(S, 0x1218, bchnl(0, 2, {{8830, 100}, {9010, 99}}), &s));
    std::vector<fwc::dm::Match> m;
    int64_t lim = 0;
    std::string err;
    // The channel list is matched as text, in the form the decoded line shows, and len can be
    // matched like any field of the record.
    ASSERT_TRUE(fwc::dm::parse_matches({"n=2", "chans=8830:100,9010:99", "len=322"}, &m, &lim, &err));
    EXPECT_TRUE(fwc::dm::matches(s, m));
    // "=" needs the whole list, so naming just the first of two channels does not match.
    ASSERT_TRUE(fwc::dm::parse_matches({"chans=8830:100"}, &m, &lim, &err));
    EXPECT_FALSE(fwc::dm::matches(s, m));
}

// ---- the program against a fake FM transmitter server ------------------------------------------

// SUB_FMTX registers for any number of clients; answers go to the client that registered
// last, as the daemon's adaptation sends them.
struct FakeFmtx {
    // The comma expression evaluates proc_root() before the daemon's constructor opens its socket.
    // The 4 lets clients be served side by side; with the default of one, the second client would
    // never be accepted while the first stays connected.
    FakeFmtx()
        : d((fwc_test::proc_root(), [this](fwc_test::FakeDaemon& dd, int fd, uint16_t id, uint16_t sub,
                                           const Bytes& pl) { answer(dd, fd, id, sub, pl); }),
            4) {
        EXPECT_TRUE(d.listening());
    }
    void answer(fwc_test::FakeDaemon& dd, int fd, uint16_t id, uint16_t sub, const Bytes& pl) {
        // The callback runs on the daemon's thread, and the lock guards main while it is read and
        // changed.
        std::lock_guard<std::mutex> l(mu);
        if (id == 0x1001) {
            // Each FMTX registration takes over as the receiver of all later answers, so the next
            // program run gets its own. A refused registration for another subsystem leaves main
            // as it is.
            if (sub == 6) main = fd;
            dd.send(fd, 0x1002, 1, {uint8_t(sub == 6 ? 0 : 7), 0});
            return;
        }
        // Before the first registration there is nobody to answer, so commands are dropped here;
        // the daemon has already noted them.
        if (sub != 6 || main < 0) return;
        if (id == 0x1121) {
            dd.send(main, 0x1211, 6, record(0, {}));
        } else if (id == 0x1124 && pl.size() == 4) {
            // The frequency is sent as four bytes, but the low two are enough for the range
            // accepted below.
            uint16_t f = uint16_t(pl[0] | pl[1] << 8);
            // Accepts 8810 to 10790 in steps of 20. 8820 is off the grid by 10 and gets status 3
            // with frequency 0, while 10790 is 99 steps up and passes.
            bool ok = f >= 8810 && f <= 10790 && (f - 8810) % 20 == 0;
            dd.send(main, 0x1214, 6, record(ok ? 0 : 3, {uint8_t(ok ? f : 0), uint8_t(ok ? f >> 8 : 0)}));
        } else if (id == 0x1128 && pl.size() == 2) {
            std::vector<std::pair<uint32_t, uint32_t>> c;
            // Makes up as many channels as asked for, at most 40, with RSSI falling from 120: a
            // count of 3 gives 8810:120, 8830:119 and 8850:118.
            for (uint32_t i = 0; i < pl[0] && i < 40; i++) c.push_back({8810 + 20 * i, 120 - i});
            dd.send(main, 0x1218, 6, bchnl(0, uint16_t(c.size()), c));
        }
    }
    // The mutex and main stand before d because the daemon's thread uses them as soon as d exists.
    // Members are destroyed in reverse order, so that thread is joined before they go.
    std::mutex mu;
    int main = -1;
    fwc_test::FakeDaemon d;
};

TEST(FrameworkClientFmtx, TwoClientsAndTheAnswersOfTheLastAttached) {
    FakeFmtx d;
    // Client b registers last, so it receives the answers even to what a sends; fmtx-no checks
    // that a gets none. The waits on b also keep the steps in order, since each proves that the
    // frame before it was handled.
    auto r = client({"connect a", "register a FMTX", "connect b", "register b FMTX", "fmtx-enable a",
                     "fmtx-wait b ENABLE_EVT status=0 len=323 pad=0", "fmtx-no a ENABLE_EVT 200",
                     "fmtx-freq a 8820", "fmtx-wait b SET_FREQ_EVT status=3", "fmtx-freq b 10790",
                     "fmtx-wait b VMKIF_FMTX_SET_FREQ_EVT status=0 freq=10790", "fmtx-best a 3 1",
                     "fmtx-wait b BCHNL_EVT n=3 chans=8810:120,8830:119,8850:118 len=322",
                     "fmtx-config a 5 1", "fmtx-chirp a 2"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "a: fmtx 0x1121 fmtx-enable payload=-")) << r.out;
    EXPECT_TRUE(has(r.out, "a: fmtx 0x1124 fmtx-freq payload=74220000")) << r.out;
    EXPECT_TRUE(has(r.out, "b:   fmtx SET_FREQ_EVT(0x1214) status=0 freq=10790 len=323 pad=0")) << r.out;
    EXPECT_TRUE(has(r.out, "a: no ENABLE_EVT, as expected")) << r.out;
    // fmtx-config and fmtx-chirp are not answered, so the program may end before they are read.
    // The wait makes sure that all eight frames are there before they are indexed.
    ASSERT_TRUE(e2e::wait_until([&] { return d.d.seen().size() >= 8; }, 3s));
    auto s = d.d.seen();
    EXPECT_EQ(s[0], "1001 sub 6 -");
    EXPECT_EQ(s[1], "1001 sub 6 -");
    EXPECT_EQ(s[2], "1121 sub 6 -");
    // 8820 is 0x2274, sent as 74 22 00 00 by client a. The daemon's notes don't tell the clients
    // apart, so the order of the steps is what identifies a frame.
    EXPECT_EQ(s[3], "1124 sub 6 74220000");
    EXPECT_EQ(s[4], "1124 sub 6 262a0000");
    EXPECT_EQ(s[5], "1128 sub 6 0301");
    EXPECT_EQ(s[6], "1125 sub 6 0501000000");
    EXPECT_EQ(s[7], "112A sub 6 0200000000000000000000000000000000");

    // A wait that is not met fails, naming the answer; the unmatched answer is left unread.
    r = client({"connect a", "register a FMTX", "fmtx-freq a 8820",
                "fmtx-wait a SET_FREQ_EVT status=0 timeout=400"});
    EXPECT_EQ(r.code, 1);
    // 8820 is answered with status 3, which the wait for status 0 passes over. The error names the
    // answer, and the record is then listed as unread.
    EXPECT_TRUE(has(r.out, "no FM transmitter answer SET_FREQ_EVT")) << r.out;
    EXPECT_TRUE(has(r.out, "a: unread a: rx 0x1214")) << r.out;
    // With a single client the answers come back to the sender, so fmtx-no finds one and fails.
    r = client({"connect a", "register a FMTX", "fmtx-enable a", "fmtx-no a ENABLE_EVT 2000"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "the answer arrived")) << r.out;
    // TUNE is an answer of the FM receiver, so this also shows that the step looks names up in the
    // transmitter's table only.
    r = client({"connect a", "register a FMTX", "fmtx-wait a TUNE"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "unknown FM transmitter answer TUNE")) << r.out;
    // The value overflows the one-byte field, so the step fails while its payload is being built.
    r = client({"connect a", "register a FMTX", "fmtx-power a 256", "echo never"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "bad value 256")) << r.out;
}

}  // namespace
