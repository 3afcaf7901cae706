// The FM transmitter core of bt_controller_emu driven over its pty as a host would: register
// writes and their record, the channel and its interrupt, the band scan read from the
// receiver's side, audio detection, RDS data and its commit, faults, and the state lost by a
// hardware error.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "fm_harness.h"
#include "fmtx.h"
#include "tool_util.h"

using namespace std::chrono_literals;
using btemu::Bytes;
using fmtest::Fm;

namespace {

// Control replies are one line of words: word 0 is "ok" or "err", and the tests address what
// follows by index.
std::vector<std::string> words(const std::string& s) {
    return toolutil::split_words(s);
}

// "fmtx writes FROM" as {REG=HEX ...} after the leading "ok N".
std::vector<std::string> writes(Fm& fm, size_t from = 0) {
    // FROM is an index into the whole record. With eight writes recorded, from = 6 returns the
    // last two.
    auto w = words(fm.control("fmtx writes " + std::to_string(from)));
    EXPECT_GE(w.size(), 2u);
    EXPECT_EQ(w[0], "ok");
    // The size is tested again because a failed EXPECT does not leave the function, and begin() +
    // 2 on a one-word reply would lie past the end.
    return w.size() >= 2 ? std::vector<std::string>(w.begin() + 2, w.end()) : std::vector<std::string>{};
}

// Finds KEY in the status reply and returns the number in the word after it, or -1 when the key is
// absent, so a misspelt key fails a comparison with any expected count. Base 0 takes "0x14" as
// well as "20"; a bare leading zero would mean octal, so the flags word, printed as 0008, is
// compared as text elsewhere.
long tx_status(Fm& fm, const std::string& key) {
    auto w = words(fm.control("fmtx status"));
    // Starts behind "ok" and stops one short of the end, so that w[i + 1] exists.
    for (size_t i = 1; i + 1 < w.size(); i++)
        if (w[i] == key) return std::stol(w[i + 1], nullptr, 0);
    return -1;
}

// The reply to an accepted write: status 0, the register, then 0 for the write direction. A read
// has 1 in the third place and its data after it.
const Bytes kOkW(uint8_t reg) {
    return Bytes({0, reg, 0});
}

}  // namespace

// Works on TxBand alone, without an emulator process.
TEST(FmTxBand, DescriptionsParseDescribeAndGiveFixedLevels) {
    btemu::TxBand b;
    std::string err;
    ASSERT_TRUE(b.parse("noise=90,spread=12,seed=7,9810=35,10130=50", &err)) << err;
    EXPECT_EQ(b.describe(), "noise=90,spread=12,seed=7,9810=35,10130=50");
    // The round trip must give the same band: the loop below compares both objects channel by
    // channel, so a level may depend on nothing but the description.
    btemu::TxBand again;
    ASSERT_TRUE(again.parse(b.describe(), &err));
    EXPECT_EQ(b.level(9810), 35);
    EXPECT_EQ(b.level(10130), 50);
    std::set<int> seen;
    // 641 channels in steps of 5. Noise 90 with spread 12 bounds them to 78..102; the two fixed
    // channels, at 35 and 50, lie outside that range and are left out of the check.
    for (uint16_t f = 7600; f <= 10800; f += 5) {
        int l = b.level(f);
        EXPECT_EQ(l, again.level(f));
        if (f != 9810 && f != 10130) {
            EXPECT_GE(l, 78);
            EXPECT_LE(l, 102);
        }
        seen.insert(l);
    }
    // The range allows 25 values and the fixed levels add two, so more than 15 distinct ones can't
    // come from a constant or a two-valued offset.
    EXPECT_GT(seen.size(), 15u);  // spread out, not flat
    // Another seed moves the offsets; no spread is flat.
    btemu::TxBand other, flat;
    ASSERT_TRUE(other.parse("noise=90,spread=12,seed=8", &err));
    ASSERT_TRUE(flat.parse("noise=95", &err));
    int differ = 0;
    // 100 channels. 9810 and 10130 are on this grid and differ in any case, as `other` has no
    // fixed levels; the threshold of 20 therefore asks for differences that come from the seed.
    for (uint16_t f = 8810; f <= 10790; f += 20) {
        differ += other.level(f) != b.level(f);
        EXPECT_EQ(flat.level(f), 95);
    }
    EXPECT_GT(differ, 20);
    // Clamped at the ends of the scale.
    btemu::TxBand loud;
    ASSERT_TRUE(loud.parse("noise=2,spread=30", &err));
    // An offset near -30 would take noise 2 below zero; the lowest level a channel may have is 1.
    for (uint16_t f = 8810; f <= 10790; f += 20) EXPECT_GE(loud.level(f), 1);
    // Each entry breaks one rule: a noise or spread out of range, a channel without a level, a
    // fixed level of 0, a channel out of range, an unknown key, a value that is no number.
    struct {
        const char* desc;
    } bad[] = {{"noise=0"}, {"noise=128"}, {"spread=61"}, {"9810"},
               {"9810=0"},  {"6300=40"},   {"loud=3"},    {"noise=x"}};
    for (auto& c : bad) {
        // Starts from a filled band, so that a parser which stored part of a bad description would
        // show in describe().
        btemu::TxBand t = b;
        EXPECT_FALSE(t.parse(c.desc, &err)) << c.desc;
        EXPECT_EQ(t.describe(), b.describe()) << c.desc;  // a bad description changes nothing
    }
}

TEST(FmTx, RegistersAnswerAndEveryWriteIsRecordedInOrder) {
    Fm fm({});
    ASSERT_TRUE(fm.ok);
    EXPECT_EQ(fm.txwr(0xAB, {1}), kOkW(0xAB));
    EXPECT_EQ(fm.txwr(0xA3, {0x05}), kOkW(0xA3));
    EXPECT_EQ(fm.txwr(0x6D, {0x02}), kOkW(0x6D));
    EXPECT_EQ(fm.txwr(0xD4, {0xFF}), kOkW(0xD4));
    EXPECT_EQ(fm.txwr(0xD3, {0x1C}), kOkW(0xD3));
    EXPECT_EQ(fm.txwr(0x72, {0x14}), kOkW(0x72));
    EXPECT_EQ(fm.txwr(0x63, {0x00}), kOkW(0x63));
    // Data bytes are recorded in the order sent: 34 12 becomes "A4=3412".
    EXPECT_EQ(fm.txwr(0xA4, {0x34, 0x12}), kOkW(0xA4));
    EXPECT_EQ(writes(fm), (std::vector<std::string>{"AB=01", "A3=05", "6D=02", "D4=ff", "D3=1c", "72=14",
                                                    "63=00", "A4=3412"}));
    EXPECT_EQ(writes(fm, 6), (std::vector<std::string>{"63=00", "A4=3412"}));
    // An index past the end is no error: the reply is still "ok" with a count, and the list is
    // empty.
    EXPECT_EQ(writes(fm, 99), std::vector<std::string>{});
    // Reads give what was kept, zero-filled.
    EXPECT_EQ(fm.txrd(0xA4, 3), Bytes({0, 0xA4, 1, 0x34, 0x12, 0}));
    EXPECT_EQ(fm.txrd(0x72, 1), Bytes({0, 0x72, 1, 0x14}));
    EXPECT_EQ(fm.txrd(0x55, 2), Bytes({0, 0x55, 1, 0, 0}));
    // Malformed commands and read-only registers: refused without effect.
    EXPECT_EQ(fm.ask(0xFC82, {0x72, 0}), Bytes({0x12}));
    // The raw payload is register, direction (0 write, 1 read), then data or a read length.
    // Direction 2 is neither, and the refusal echoes it; the write above has no data at all and
    // gets the bare status.
    EXPECT_EQ(fm.ask(0xFC82, {0x72, 2, 1}), Bytes({0x12, 0x72, 2}));
    EXPECT_EQ(fm.txrd(0x72, 0), Bytes({0x12, 0x72, 1}));
    // A read takes exactly one length byte; a second one makes the command malformed.
    EXPECT_EQ(fm.ask(0xFC82, {0x72, 1, 1, 1}), Bytes({0x12, 0x72, 1}));
    EXPECT_EQ(fm.txwr(0xBF, {0, 0}), Bytes({0x12, 0xBF, 0}));
    EXPECT_EQ(fm.txwr(0xFF, {0}), Bytes({0x12, 0xFF, 0}));
    // Refused writes are not counted, so the indexes used by "fmtx writes FROM" cover accepted
    // ones only.
    EXPECT_EQ(writes(fm).size(), 8u);
    EXPECT_EQ(tx_status(fm, "ctx"), 1);
    EXPECT_EQ(tx_status(fm, "power"), 0x14);
    EXPECT_EQ(tx_status(fm, "writes"), 8);
    // The FM record has the writes too.
    auto lines = fm.fm_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "tx w A4 3412"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "tx r A4 3"), lines.end());
    // Unlike the list of writes, the FM record keeps the refused attempt and marks it.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "tx w BF 0000 refused"), lines.end());
}

// txflags() returns the pending flags and clears them, so every call here also prepares the next
// step.
TEST(FmTx, ChannelSetInterruptsUnderTheMaskAndReadClearsTheFlags) {
    Fm fm({"--fmtx", "chan-ms 30"});
    ASSERT_TRUE(fm.ok);
    EXPECT_EQ(fm.txflags(), 0);
    // The mask goes low byte first: 08 00 is 0x0008, the flag that a finished channel set raises.
    EXPECT_EQ(fm.txwr(0xBB, {0x08, 0x00}), kOkW(0xBB));
    EXPECT_EQ(fm.txwr(0x6B, {0x0A, 0x00}), kOkW(0x6B));
    ASSERT_TRUE(fm.irq());
    EXPECT_EQ(fm.txflags(), 0x0008);
    // The second read finds nothing, because the first one cleared the flag.
    EXPECT_EQ(fm.txflags(), 0);
    EXPECT_EQ(fm.txrd(0x6B, 2), Bytes({0, 0x6B, 1, 0x0A, 0x00}));
    // Masked out: no interrupt, but the flag latches and a new mask that takes it interrupts.
    EXPECT_EQ(fm.txwr(0xBB, {0x00, 0x01}), kOkW(0xBB));
    EXPECT_EQ(fm.txwr(0x6B, {0x0B, 0x00}), kOkW(0x6B));
    // Watches the status through the control channel instead of calling txflags(), which would
    // clear the latched flag that the next mask write has to find.
    ASSERT_TRUE(e2e::wait_until(
        [&] { return fm.control("fmtx status").find("flags 0008") != std::string::npos; }, 3s));
    EXPECT_FALSE(fm.irq(100ms));
    EXPECT_EQ(fm.txwr(0xBB, {0x08, 0x00}), kOkW(0xBB));
    // No new channel was set: writing the mask is enough to raise the interrupt for the flag
    // already latched.
    ASSERT_TRUE(fm.irq());
    EXPECT_EQ(fm.txflags(), 0x0008);
    EXPECT_EQ(tx_status(fm, "chans"), 2);
    // Two channel sets and two interrupts, but the second interrupt came from the mask write.
    EXPECT_EQ(tx_status(fm, "irqs"), 2);
}

TEST(FmTx, ScanMeasuresTheBandAndIsReadInReceiverContext) {
    // A spread band, a peak and a receiver station: the quietest channels are well defined.
    Fm fm({"--fmtx-band", "noise=95,spread=10,seed=3,9010=40", "--fm-station", "freq=9810,level=30"});
    ASSERT_TRUE(fm.ok);
    EXPECT_EQ(fm.control("fmtx band"), "ok noise=95,spread=10,seed=3,9010=40");
    // The station's level holds at its frequency, although the band description has no entry for
    // it.
    EXPECT_EQ(fm.control("fmtx level 9810"), "ok 30");
    EXPECT_EQ(fm.control("fmtx level 9010"), "ok 40");
    auto lv = words(fm.control("fmtx levels 8810 10790 20"));
    // (10790 - 8810) / 20 + 1 = 100 levels, plus the word "ok". Channel f is at word (f - 8810) /
    // 20 + 1, so 9810 is word 51.
    ASSERT_EQ(lv.size(), 101u);
    EXPECT_EQ(lv[(9810 - 8810) / 20 + 1], "30");
    EXPECT_EQ(fm.txwr(0xAB, {1}), kOkW(0xAB));
    EXPECT_EQ(fm.txwr(0x6D, {2}), kOkW(0x6D));
    EXPECT_EQ(fm.txwr(0xBB, {0x20, 0x00}), kOkW(0xBB));
    // Frequencies go low byte first: 8810 is 0x226A, sent as 6A 22. 0x77 takes the start and 0x79
    // the end; the scan's interrupt is awaited after the second write.
    EXPECT_EQ(fm.txwr(0x77, {8810 & 0xFF, 8810 >> 8}), kOkW(0x77));
    EXPECT_EQ(fm.txwr(0x79, {10790 & 0xFF, 10790 >> 8}), kOkW(0x79));
    ASSERT_TRUE(fm.irq());
    EXPECT_EQ(fm.txflags(), 0x0020);
    // In the transmitter's context 0xFF reads nothing.
    Bytes none = fm.txrd(0xFF, 242);
    // Three header bytes and the 242 asked for. This is an ASSERT because the iterators below
    // start at offset 3.
    ASSERT_EQ(none.size(), 245u);
    EXPECT_TRUE(std::all_of(none.begin() + 3, none.end(), [](uint8_t b) { return b == 0; }));
    // Register 0xAB switches the context: the same read of 0xFF now returns the scan that is still
    // held.
    EXPECT_EQ(fm.txwr(0xAB, {0}), kOkW(0xAB));
    Bytes r = fm.txrd(0xFF, 242);
    ASSERT_EQ(r.size(), 245u);
    for (size_t i = 0; i < 100; i++) {
        int level = std::stoi(lv[i + 1]);
        // Levels are magnitudes of negative values, returned as two's complement bytes: level 30
        // is 256 - 30 = 226 = 0xE2. The next check takes it back: 0xE2 & 0x7F = 98, and 128 - 98 =
        // 30.
        EXPECT_EQ(r[3 + i], uint8_t(256 - level)) << i;
        EXPECT_EQ(128 - (r[3 + i] & 0x7F), level) << i;  // the magnitude a host takes from it
    }
    // Bytes beyond the 100 scanned channels are zero, which no level can produce since levels
    // start at 1.
    EXPECT_TRUE(std::all_of(r.begin() + 3 + 100, r.end(), [](uint8_t b) { return b == 0; }));
    // One channel, 50 kHz spacing: 0x77 reads its RSSI.
    EXPECT_EQ(fm.txwr(0x6D, {0}), kOkW(0x6D));
    EXPECT_EQ(fm.txwr(0x77, {9810 & 0xFF, 9810 >> 8}), kOkW(0x77));
    EXPECT_EQ(fm.txwr(0x79, {9810 & 0xFF, 9810 >> 8}), kOkW(0x79));
    ASSERT_TRUE(fm.irq());
    EXPECT_EQ(fm.txflags(), 0x0020);
    // 0x77 is written as a start frequency but reads back as a signal level once the scan is done.
    EXPECT_EQ(fm.txrd(0x77, 1), Bytes({0, 0x77, 1, uint8_t(256 - 30)}));
    EXPECT_EQ(fm.txrd(0xD0, 1), Bytes({0, 0xD0, 1, uint8_t(256 - 30)}));
    Bytes one = fm.txrd(0xFF, 4);
    // The new scan replaced the old 100 results: one value, then zeros.
    EXPECT_EQ(one, Bytes({0, 0xFF, 1, uint8_t(256 - 30), 0, 0, 0}));
    // 50 kHz from 9800 to 9820: five channels.
    EXPECT_EQ(fm.txwr(0x77, {9800 & 0xFF, 9800 >> 8}), kOkW(0x77));
    EXPECT_EQ(fm.txwr(0x79, {9820 & 0xFF, 9820 >> 8}), kOkW(0x79));
    ASSERT_TRUE(fm.irq());
    // Read only to clear the scan flag.
    fm.txflags();
    Bytes five = fm.txrd(0xFF, 6);
    auto lv5 = words(fm.control("fmtx levels 9800 9820 5"));
    ASSERT_EQ(lv5.size(), 6u);
    // The expected values come from the control channel, so the test holds for whatever offsets
    // the seed gives.
    for (size_t i = 0; i < 5; i++) EXPECT_EQ(five[3 + i], uint8_t(256 - std::stoi(lv5[i + 1])));
    EXPECT_EQ(five[8], 0);
    EXPECT_EQ(tx_status(fm, "scans"), 3);
    auto lines = fm.fm_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "tx scan 8810-10790 100"), lines.end());
}

TEST(FmTx, RdsPiecesAreTakenInTheOrderWrittenAndTheCommitInterrupts) {
    Fm fm({});
    ASSERT_TRUE(fm.ok);
    EXPECT_EQ(fm.txwr(0xBB, {0x00, 0x01}), kOkW(0xBB));
    EXPECT_EQ(fm.txwr(0xAA, {2}), kOkW(0xAA));
    Bytes data(600);
    // Since 7 is odd the pattern repeats only after 256 bytes. The three pieces begin with 1, 236
    // and 215, so swapped or lost pieces would change the result.
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7 + 1);
    // 600 bytes go out as 253 + 253 + 94.
    for (size_t at : {size_t(0), size_t(253), size_t(506)}) {
        size_t len = std::min<size_t>(253, data.size() - at);
        Bytes piece(data.begin() + long(at), data.begin() + long(at + len));
        EXPECT_EQ(fm.txwr(0x80, piece), kOkW(0x80));
    }
    EXPECT_NE(fm.control("fmtx rds").find(" pending 600 "), std::string::npos);
    EXPECT_FALSE(fm.irq(100ms));  // data alone does not interrupt
    EXPECT_EQ(fm.txwr(0xB1, {1}), kOkW(0xB1));
    ASSERT_TRUE(fm.irq());
    EXPECT_EQ(fm.txflags(), 0x0100);
    auto w = words(fm.control("fmtx rds"));
    // "ok" and eight pairs of name and value, so the values are at the even indexes.
    ASSERT_EQ(w.size(), 17u);
    EXPECT_EQ(w[2], "2");                                          // mode
    EXPECT_EQ(w[4], "1");                                          // commits
    // The commit moved the 600 pending bytes into the active data.
    EXPECT_EQ(w[6], "0");                                          // pending
    EXPECT_EQ(w[16], toolutil::to_hex(data.data(), data.size()));  // raw, forward order
    // PS and radio text in mode 1, by the kind of 0xA6 at the data write.
    EXPECT_EQ(fm.txwr(0xAA, {1}), kOkW(0xAA));
    EXPECT_EQ(fm.txwr(0xA4, {0x01, 0x00}), kOkW(0xA4));
    // The low bits choose the kind of text, 0 here and 2 below, and the bits above carry the
    // programme type: 5 << 2 | 0 = 20, and 5 << 2 | 2 = 22.
    EXPECT_EQ(fm.txwr(0xA6, {uint8_t(5 << 2 | 0)}), kOkW(0xA6));
    EXPECT_EQ(fm.txwr(0x80, {'V', 'M', 'K', ' ', 'F', 'M', ' ', ' '}), kOkW(0x80));
    EXPECT_EQ(fm.txwr(0xB1, {1}), kOkW(0xB1));
    ASSERT_TRUE(fm.irq());
    EXPECT_EQ(fm.txflags(), 0x0100);
    EXPECT_EQ(fm.txwr(0xA6, {uint8_t(5 << 2 | 2)}), kOkW(0xA6));
    EXPECT_EQ(fm.txwr(0x80, {'h', 'i'}), kOkW(0x80));
    EXPECT_EQ(fm.txwr(0xB1, {1}), kOkW(0xB1));
    ASSERT_TRUE(fm.irq());
    w = words(fm.control("fmtx rds"));
    ASSERT_EQ(w.size(), 17u);
    EXPECT_EQ(w[8], "1");   // pi
    EXPECT_EQ(w[10], "5");  // pty
    // The name from the earlier commit is still there after the radio text was committed: the two
    // are kept apart.
    EXPECT_EQ(w[12], "564d4b20464d2020");
    EXPECT_EQ(w[14], "6869");
    EXPECT_EQ(tx_status(fm, "commits"), 3);
}

TEST(FmTx, AudioDetectionInterruptsAndReportsItsResult) {
    Fm fm({"--fmtx", "audio 2"});
    ASSERT_TRUE(fm.ok);
    EXPECT_EQ(fm.txwr(0xBB, {0x10, 0x00}), kOkW(0xBB));
    // Writing 0xD7 arms the detection. Reading it gives the result, here 2 from the "audio 2"
    // setting, and not the 0x20 written.
    EXPECT_EQ(fm.txwr(0xD7, {0x20}), kOkW(0xD7));
    ASSERT_TRUE(fm.irq());
    EXPECT_EQ(fm.txflags(), 0x0010);
    EXPECT_EQ(fm.txrd(0xD7, 2), Bytes({0, 0xD7, 1, 2, 0}));
    // A new result while armed interrupts again; an unchanged one does not.
    EXPECT_EQ(fm.control("fmtx set audio 1"), "ok");
    ASSERT_TRUE(fm.irq());
    EXPECT_EQ(fm.txflags(), 0x0010);
    EXPECT_EQ(fm.txrd(0xD7, 2), Bytes({0, 0xD7, 1, 1, 0}));
    EXPECT_EQ(fm.control("fmtx set audio 1"), "ok");
    // Setting the same result again is no change, so no interrupt comes even though the detection
    // is still armed.
    EXPECT_FALSE(fm.irq(200ms));
    EXPECT_EQ(fm.control("fmtx set audio 4"),
              "err fmtx set: chan-ms, scan-ms, rds-ms, audio-ms or audio (0 to 3)");
}

TEST(FmTx, FaultsFailMuteOrLoseTheInterrupt) {
    Fm fm({});
    ASSERT_TRUE(fm.ok);
    EXPECT_EQ(fm.control("fmtx fault error 0x6B 0x0C once"), "ok");
    EXPECT_EQ(fm.txwr(0x6B, {1, 0}), Bytes({0x0C, 0x6B, 0}));
    // The failed write left the register at zero, and this read succeeds because "once" was used
    // up.
    EXPECT_EQ(fm.txrd(0x6B, 2), Bytes({0, 0x6B, 1, 0, 0}));  // no effect, and only once
    EXPECT_EQ(fm.control("fmtx fault mute any 1"), "ok");
    // Sent without waiting for a reply, as the mute fault swallows it; the empty result after 300
    // ms is the expected outcome.
    fm.send(0xFC82, {0x72, 0, 1});
    EXPECT_EQ(fm.complete(0xFC82, 300ms), Bytes{});
    EXPECT_EQ(fm.txwr(0x72, {1}), kOkW(0x72));
    EXPECT_EQ(fm.control("fmtx fault lose-irq once"), "ok");
    EXPECT_EQ(fm.txwr(0xBB, {0x08, 0x00}), kOkW(0xBB));
    EXPECT_EQ(fm.txwr(0x6B, {2, 0}), kOkW(0x6B));
    // There is no interrupt to wait for, so the loss counter tells when the channel set has
    // finished.
    ASSERT_TRUE(e2e::wait_until([&] { return tx_status(fm, "irqs_lost") == 1; }, 3s));
    EXPECT_FALSE(fm.irq(100ms));
    EXPECT_EQ(fm.txflags(), 0x0008);  // the flag latched all the same
    EXPECT_EQ(fm.txwr(0x6B, {3, 0}), kOkW(0x6B));
    ASSERT_TRUE(fm.irq());
    // Without "once" or a count the fault stays until "fmtx fault off".
    EXPECT_EQ(fm.control("fmtx fault error any 0x0C"), "ok");
    EXPECT_EQ(fm.txwr(0x63, {1}), Bytes({0x0C, 0x63, 0}));
    EXPECT_EQ(fm.control("fmtx fault off"), "ok");
    EXPECT_EQ(fm.txwr(0x63, {1}), kOkW(0x63));
    // Usage errors.
    for (const char* bad :
         {"fmtx", "fmtx fault", "fmtx fault error 0x6B", "fmtx fault error 0x100 1", "fmtx fault echo any 1",
          "fmtx fault loud any", "fmtx set chan-ms", "fmtx levels 9000 8000 5", "fmtx levels 6400 60000 5",
          "fmtx level x", "fmtx writes x", "fmtx band noise=0", "fmtx nothing"})
        EXPECT_EQ(fm.control(bad).rfind("err ", 0), 0u) << bad;
}

TEST(FmTx, HardwareErrorAndResetLoseTheTransmitterState) {
    // The long channel time leaves room for the hardware error to arrive while the channel set is
    // still pending.
    Fm fm({"--fmtx", "chan-ms 400"});
    ASSERT_TRUE(fm.ok);
    EXPECT_EQ(fm.txwr(0xAB, {1}), kOkW(0xAB));
    EXPECT_EQ(fm.txwr(0x72, {0x15}), kOkW(0x72));
    EXPECT_EQ(fm.txwr(0xBB, {0x08, 0x00}), kOkW(0xBB));
    EXPECT_EQ(fm.txwr(0x6B, {5, 0}), kOkW(0x6B));  // its interrupt is still due
    EXPECT_EQ(fm.control("hwerror"), "ok");
    EXPECT_EQ(tx_status(fm, "resets"), 1);
    EXPECT_EQ(tx_status(fm, "power"), 0);
    EXPECT_EQ(tx_status(fm, "ctx"), 0);
    EXPECT_EQ(fm.txrd(0x72, 1), Bytes({0, 0x72, 1, 0}));
    EXPECT_EQ(fm.txrd(0xBB, 2), Bytes({0, 0xBB, 1, 0, 0}));
    // The cancelled channel set raises nothing, even under a new mask.
    EXPECT_EQ(fm.txwr(0xBB, {0x08, 0x00}), kOkW(0xBB));
    // Twice the channel time, so an interrupt that survived the reset would have come by now.
    EXPECT_FALSE(fm.irq(800ms));
    EXPECT_EQ(fm.txflags(), 0);
    // The core works again after it, and the record of writes goes on over the reset.
    EXPECT_EQ(fm.control("fmtx set chan-ms 10"), "ok");
    EXPECT_EQ(fm.txwr(0x6B, {6, 0}), kOkW(0x6B));
    ASSERT_TRUE(fm.irq());
    EXPECT_EQ(fm.txflags(), 0x0008);
    // The list spans the reset: four writes from before it, then the two made after it.
    EXPECT_EQ(writes(fm),
              (std::vector<std::string>{"AB=01", "72=15", "BB=0800", "6B=0500", "BB=0800", "6B=0600"}));
    // HCI Reset loses it as well.
    EXPECT_EQ(fm.ask(0x0C03, {}), Bytes({0}));
    EXPECT_EQ(tx_status(fm, "resets"), 2);
    EXPECT_EQ(fm.txrd(0x6B, 2), Bytes({0, 0x6B, 1, 0, 0}));
    auto lines = fm.fm_lines();
    // One line for the hardware error and one for HCI Reset.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "tx reset"), 2);
}
