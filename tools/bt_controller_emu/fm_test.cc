// The FM core of bt_controller_emu driven over its pty as a host would: register reads and
// writes and their answers, tuning and its interrupt, the RDS buffer and its water line,
// the block decoder, the fault switches and the chip variants.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include "e2e.h"
#include "fm.h"
#include "fm_harness.h"
#include "tool_util.h"

using namespace std::chrono_literals;
using btemu::Bytes;

namespace {

using fmtest::Fm;
using fmtest::slurp;

// Groups of blocks with the given data words, in the blocks file's form.
std::string blocks_file(const std::vector<std::array<uint16_t, 4>>& groups, bool version_b = false) {
    std::string s = "# test groups\n";
    for (auto& g : groups) {
        const uint16_t offs[4] = {btemu::kOffA, btemu::kOffB, version_b ? btemu::kOffCp : btemu::kOffC,
                                  btemu::kOffD};
        char line[64];
        snprintf(line, sizeof line, "%07x %07x %07x %07x\n", btemu::rds_block(g[0], offs[0]),
                 btemu::rds_block(g[1], offs[1]), btemu::rds_block(g[2], offs[2]),
                 btemu::rds_block(g[3], offs[3]));
        s += line;
    }
    return s;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path);
    f << text;
}

// ---- the block decoder -------------------------------------------------------------------------

TEST(FmBlocks, CleanBlocksAreNamedByTheirOffsetWord) {
    struct Case {
        uint16_t off;
        int pos;
        uint8_t id;
    };
    // The syndrome names the block wherever it stands.
    const Case cases[] = {{btemu::kOffA, 0, 0},  {btemu::kOffB, 1, 1}, {btemu::kOffC, 2, 2},
                          {btemu::kOffCp, 2, 4}, {btemu::kOffD, 3, 3}, {btemu::kOffB, 3, 1}};
    for (const auto& c : cases) {
        for (uint16_t data : {0x0000, 0x1234, 0xFFFF, 0x8001}) {
            uint32_t b = btemu::rds_block(data, c.off);
            EXPECT_EQ(btemu::rds_syndrome(b), c.off);
            uint8_t t[3];
            btemu::rds_triple(b, c.pos, false, t);
            EXPECT_EQ(t[0], uint8_t(c.id << 4)) << std::hex << data;
            EXPECT_EQ(t[1] << 8 | t[2], data);
        }
    }
}

TEST(FmBlocks, ErrorsAreCorrectedOrMarked) {
    const uint16_t data = 0xC0DE;
    uint32_t good = btemu::rds_block(data, btemu::kOffB);
    uint8_t t[3];
    // One or two wrong bits within five: corrected with descriptor 1.
    for (int i = 0; i < 26; i++) {
        for (int j = i; j < 26 && j < i + 5; j++) {
            uint32_t e = (1u << i) | (1u << j);
            // A few such errors turn the block into another block's offset: the syndrome
            // then names that block, as on the real receiver.
            uint16_t s = btemu::rds_syndrome(good ^ e);
            if (s == btemu::kOffA || s == btemu::kOffC || s == btemu::kOffCp || s == btemu::kOffD) continue;
            btemu::rds_triple(good ^ e, 1, false, t);
            ASSERT_EQ(t[0], 0x10 | 1 << 2) << i << " " << j;
            ASSERT_EQ(t[1] << 8 | t[2], data) << i << " " << j;
        }
    }
    // Bursts of three to five wrong bits: corrected, with descriptor 2.
    for (uint32_t burst : {0x7u, 0x1Du, 0x1Fu, 0x15u, 0xBu}) {
        for (int at = 0; at + 5 <= 26; at += 3) {
            btemu::rds_triple(good ^ (burst << at), 1, false, t);
            EXPECT_EQ(t[0], 0x10 | 2 << 2) << std::hex << burst << " at " << std::dec << at;
            EXPECT_EQ(t[1] << 8 | t[2], data);
        }
    }
    // A pattern whose syndrome no correctable pattern has: marked 3, data as received,
    // identity from the position.
    std::set<uint16_t> correctable;
    for (int i = 0; i < 26; i++)
        for (int j = i; j < 26 && j < i + 2; j++)
            correctable.insert(btemu::rds_syndrome((1u << i) | (1u << j)));
    for (int len = 3; len <= 5; len++)
        for (int s = 0; s + len <= 26; s++)
            for (uint32_t in = 0; in < (1u << (len - 2)); in++)
                correctable.insert(btemu::rds_syndrome((1u << s) | (1u << (s + len - 1)) | (in << (s + 1))));
    uint32_t bad = 0;
    for (uint32_t e = 0x2A5A5A5; e != 0; e = (e * 1103515245u + 12345u) & 0x3FFFFFF) {
        if (!correctable.count(btemu::rds_syndrome(e)) && (e & 0x3FF) != 0 && (e >> 10) != 0) {
            bad = e;
            break;
        }
    }
    ASSERT_NE(bad, 0u);
    btemu::rds_triple(good ^ bad, 1, false, t);
    EXPECT_EQ(t[0], 0x10 | 3 << 2);
    EXPECT_EQ(t[1] << 8 | t[2], ((good ^ bad) >> 10) & 0xFFFF);
    btemu::rds_triple(btemu::rds_block(data, btemu::kOffD) ^ bad, 3, false, t);
    EXPECT_EQ(t[0], 0x30 | 3 << 2);
}

// ---- registers over the pty --------------------------------------------------------------------

TEST(FmCore, RegistersAnswerWithTheirEchoAndKeepTheirValues) {
    Fm fm({"--fm-station", "freq=9810,level=40,snr=27,stereo=1,pi=0x1234"});
    ASSERT_TRUE(fm.ok);
    fm.power_up();
    // Writes echo {0, register, 0}; reads {0, register, 1, bytes}.
    EXPECT_EQ(fm.wr(0xF8, {0x00, 0x01}), Bytes({0, 0xF8, 0}));
    EXPECT_EQ(fm.rd(0xF8, 2), Bytes({0, 0xF8, 1, 0x00, 0x01}));
    EXPECT_EQ(fm.wr(0xF9, {50, 35, 0xC8, 0xAB, 0, 30, 9, 0xAF}), Bytes({0, 0xF9, 0}));
    EXPECT_EQ(fm.rd(0xF9, 8), Bytes({0, 0xF9, 1, 50, 35, 0xC8, 0xAB, 0, 30, 9, 0xAF}));
    EXPECT_EQ(fm.rd(0x4D, 1), Bytes({0, 0x4D, 1, 0}));
    // Widths the core does not take, reads of nothing, write of a read-only register.
    EXPECT_EQ(fm.wr(0xF9, {1, 2}), Bytes({0x12, 0xF9, 0}));
    EXPECT_EQ(fm.wr(0x0A, {1}), Bytes({0x12, 0x0A, 0}));
    EXPECT_EQ(fm.wr(0x12, {0, 0}), Bytes({0x12, 0x12, 0}));
    EXPECT_EQ(fm.rd(0x0F, 0), Bytes({0x12, 0x0F, 1}));
    EXPECT_EQ(fm.ask(0xFC15, {0x0F}), Bytes({0x12}));
    // Tune: the interrupt after the delay, the flags once, then the station's values.
    EXPECT_EQ(fm.wr(0x10, {0x03, 0x00}), Bytes({0, 0x10, 0}));
    fm.tune(9810);
    ASSERT_TRUE(fm.irq());
    EXPECT_EQ(fm.flags(), 0x0021);  // tuned, stereo
    EXPECT_EQ(fm.flags(), 0x0020);  // the tune flag is cleared by the read; stereo stays
    EXPECT_EQ(fm.rd(0x0F, 1), Bytes({0, 0x0F, 1, 128 - 40}));
    EXPECT_EQ(fm.rd(0xDF, 1), Bytes({0, 0xDF, 1, 27}));
    EXPECT_EQ(fm.rd(0x0A, 2), Bytes({0, 0x0A, 1, 34100 & 0xFF, 34100 >> 8}));
    // Off a station: the noise level, mono.
    fm.tune(9820);
    ASSERT_TRUE(fm.irq());
    EXPECT_EQ(fm.flags(), 0x0001);
    EXPECT_EQ(fm.rd(0x0F, 1), Bytes({0, 0x0F, 1, 128 - 110}));
    // Outside the band (87.5-108 MHz): the tune fails.
    fm.tune(10810);
    ASSERT_TRUE(fm.irq());
    EXPECT_EQ(fm.flags(), 0x0002);
    // A wider band through 0xFB {high, low}: 65.8 MHz tunes.
    EXPECT_EQ(fm.wr(0xFB, {44000 & 0xFF, 44000 >> 8, 1800 & 0xFF, 1800 >> 8}), Bytes({0, 0xFB, 0}));
    fm.tune(6580);
    ASSERT_TRUE(fm.irq());
    EXPECT_EQ(fm.flags(), 0x0001);
    // Masked out: no interrupt, the flag is still there.
    EXPECT_EQ(fm.wr(0x10, {0x00, 0x00}), Bytes({0, 0x10, 0}));
    fm.tune(9810);
    EXPECT_FALSE(fm.irq(400ms));
    EXPECT_EQ(fm.flags(), 0x0021);
    // The transmitter's registers.
    EXPECT_EQ(fm.ask(0xFC82, {0x30, 0, 0x11, 0x22}), Bytes({0, 0x30, 0}));
    EXPECT_EQ(fm.ask(0xFC82, {0x30, 1, 3}), Bytes({0, 0x30, 1, 0x11, 0x22, 0}));
    EXPECT_EQ(fm.ask(0xFC82, {0x30}), Bytes({0x12}));
    // Every write in order in the FM record, values as numbers.
    auto lines = fm.fm_lines();
    std::vector<std::string> writes;
    for (auto& l : lines)
        if (l.rfind("w ", 0) == 0) writes.push_back(l);
    ASSERT_GE(writes.size(), 6u);
    EXPECT_EQ(writes[0], "w 00 3");
    EXPECT_EQ(writes[1], "w 02 2");
    EXPECT_EQ(writes[2], "w 01 2");
    EXPECT_EQ(writes[3], "w 05 77");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "w 0A 34100"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "w 0A 1800"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "w F9 513 refused"), lines.end());
    // The raw command record has them too.
    EXPECT_NE(slurp(fm.root.path() + "/emu.record").find(" 0 FC15 4 0a003485\n"), std::string::npos);
    std::string st = fm.control("fm status");
    EXPECT_NE(st.find("power 3 freq 9810 "), std::string::npos) << st;
    // Reset turns the core off.
    EXPECT_EQ(fm.ask(0x0C03, {}), Bytes({0}));
    EXPECT_EQ(fm.wr(0x09, {1}), Bytes({0x0C, 0x09, 0}));
}

TEST(FmCore, RdsBufferFillsAtTheGroupRateAndRaisesTheWaterLine) {
    Fm probe({});
    ASSERT_TRUE(probe.ok);
    std::string path = probe.root.path() + "/station.blocks";
    std::vector<std::array<uint16_t, 4>> groups;
    for (uint16_t i = 0; i < 5; i++)
        groups.push_back({0x1234, uint16_t(0x0400 | i), uint16_t(0xE0E0 + i), uint16_t(0x4142 + i)});
    write_file(path, blocks_file(groups));
    EXPECT_EQ(probe.control("fm station freq=9810,level=30,pi=0x1234,rds=" + path), "ok");
    EXPECT_EQ(probe.control("fm set group-ms 20"), "ok");
    probe.power_up();
    EXPECT_EQ(probe.wr(0x14, {3}), Bytes({0, 0x14, 0}));
    EXPECT_EQ(probe.wr(0x10, {0x01, 0x02}), Bytes({0, 0x10, 0}));
    auto t0 = std::chrono::steady_clock::now();
    probe.tune(9810);
    ASSERT_TRUE(probe.irq());
    EXPECT_EQ(probe.flags() & 0x0001, 0x0001);
    ASSERT_TRUE(probe.irq());
    // Three groups of 20 ms at least came before the water line.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 60ms);
    EXPECT_EQ(probe.flags() & 0x0200, 0x0200);
    Bytes r = probe.rd(0x80, 240);
    ASSERT_GE(r.size(), 3u + 12 * 3 + 3);
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 3), Bytes({0, 0x80, 1}));
    Bytes d(r.begin() + 3, r.end());
    ASSERT_EQ(d.size() % 3, 0u);
    EXPECT_LE(d.size(), 240u);
    EXPECT_EQ(Bytes(d.end() - 3, d.end()), Bytes({0x7C, 0xFF, 0xFF}));
    // Whole groups in order from the first, each block named and without error.
    size_t n = d.size() / 3 - 1;
    ASSERT_GE(n, 12u);
    for (size_t i = 0; i < n; i++) {
        size_t g = (i / 4) % groups.size();
        EXPECT_EQ(d[3 * i], uint8_t((i % 4) << 4)) << i;
        EXPECT_EQ(d[3 * i + 1] << 8 | d[3 * i + 2], groups[g][i % 4]) << i;
    }
    // The buffer keeps filling; a full read takes 79 triples and the end marker.
    EXPECT_TRUE(e2e::wait_until([&] { return probe.status_num("rds_buffer") >= 100; }, 5s));
    r = probe.rd(0x80, 240);
    EXPECT_EQ(r.size(), 3u + 240u);
    EXPECT_EQ(Bytes(r.end() - 3, r.end()), Bytes({0x7C, 0xFF, 0xFF}));
    std::string st = probe.control("fm status");
    EXPECT_NE(st.find("blocks " + std::to_string(n + 79) + " 0 0 0 "), std::string::npos) << st;
    // RDS off: the buffer empties and stops.
    EXPECT_EQ(probe.wr(0x00, {1}), Bytes({0, 0x00, 0}));
    r = probe.rd(0x80, 240);
    EXPECT_EQ(r, Bytes({0, 0x80, 1, 0x7C, 0xFF, 0xFF}));
}

TEST(FmCore, SeededErrorsAreCountedByDescriptor) {
    Fm fm({"--fm", "group-ms 10"});
    ASSERT_TRUE(fm.ok);
    std::string path = fm.root.path() + "/err.blocks";
    uint32_t a = btemu::rds_block(0x1234, btemu::kOffA), b = btemu::rds_block(0x0400, btemu::kOffB),
             c = btemu::rds_block(0x5555, btemu::kOffC), d = btemu::rds_block(0x4142, btemu::kOffD);
    char line[128];
    // Block C with one bit wrong, block D with a 4-bit burst.
    snprintf(line, sizeof line, "%07x %07x %07x %07x\n", a, b, c ^ 0x100u, d ^ (0xFu << 12));
    write_file(path, line);
    EXPECT_EQ(fm.control("fm station freq=10000,rds=" + path), "ok");
    fm.power_up();
    fm.tune(10000);
    EXPECT_TRUE(e2e::wait_until([&] { return fm.status_num("rds_buffer") >= 8; }, 3s));
    Bytes r = fm.rd(0x80, 27);  // room for 8 triples and the marker
    ASSERT_EQ(r.size(), 3u + 27u);
    EXPECT_EQ(r[3 + 0], 0x00);
    EXPECT_EQ(r[3 + 3], 0x10);
    EXPECT_EQ(r[3 + 6], 0x20 | 1 << 2);
    EXPECT_EQ(r[3 + 7] << 8 | r[3 + 8], 0x5555);
    EXPECT_EQ(r[3 + 9], 0x30 | 2 << 2);
    EXPECT_EQ(r[3 + 10] << 8 | r[3 + 11], 0x4142);
    EXPECT_EQ(Bytes(r.end() - 3, r.end()), Bytes({0x7C, 0xFF, 0xFF}));
    std::string st = fm.control("fm status");
    EXPECT_NE(st.find("blocks 4 2 2 0 "), std::string::npos) << st;
}

TEST(FmCore, FaultSwitches) {
    struct Case {
        const char* fault;
        Bytes want;  // the answer to writing 0x05, empty for none
        int irqs;    // interrupts seen for one tune
    };
    const Case cases[] = {
        {"fm fault error 0x05 0x0C once", {0x0C, 0x05, 0}, 1},
        {"fm fault error any 0x1F", {0x1F, 0x05, 0}, 1},
        {"fm fault mute 0x05 once", {}, 1},
        {"fm fault echo 0x05 0x06 once", {0, 0x06, 0}, 1},
        {"fm fault lose-irq once", {0, 0x05, 0}, 0},
    };
    for (const auto& c : cases) {
        Fm fm({});
        ASSERT_TRUE(fm.ok);
        EXPECT_EQ(fm.wr(0x00, {1}), Bytes({0, 0x00, 0}));
        EXPECT_EQ(fm.wr(0x10, {0x03, 0x00}), Bytes({0, 0x10, 0}));
        EXPECT_EQ(fm.control(c.fault), "ok") << c.fault;
        Bytes p = {0x05, 0, 0x0D, 0};
        fm.send(0xFC15, p);
        Bytes got = fm.complete(0xFC15, c.want.empty() ? 400ms : 2000ms);
        EXPECT_EQ(got, c.want) << c.fault;
        if (std::string(c.fault).find("any") != std::string::npos) {
            EXPECT_EQ(fm.control("fm fault off"), "ok");
            EXPECT_EQ(fm.wr(0x10, {0x03, 0x00}), Bytes({0, 0x10, 0}));
        }
        fm.tune(9000);
        EXPECT_EQ(fm.irq(c.irqs ? 3000ms : 500ms), c.irqs == 1) << c.fault;
        // Without an interrupt the flag is still latched.
        EXPECT_EQ(fm.flags(), 0x0001) << c.fault;
        // Once: the next write is answered as usual.
        EXPECT_EQ(fm.wr(0x05, {0x0D, 0}), Bytes({0, 0x05, 0})) << c.fault;
    }
    // A spurious interrupt: the event with no flag behind it.
    Fm fm({});
    ASSERT_TRUE(fm.ok);
    EXPECT_EQ(fm.control("fm irq"), "ok");
    ASSERT_TRUE(fm.irq());
    EXPECT_EQ(fm.flags(), 0x0000);
    EXPECT_EQ(fm.control("fm fault bogus any"), "err fm fault: error, mute, echo, lose-irq or off");
    EXPECT_EQ(fm.control("fm fault error 0x100 1"), "err fm fault: register 0 to 0xFF or any");
    EXPECT_EQ(fm.control("fm station level=3"),
              "err station: freq=F (10 kHz units, 6400 to 12000) is needed");
    // Blocks files: regular files only, four 26-bit blocks a line.
    EXPECT_EQ(fm.control("fm station freq=9810,rds=/dev/zero"),
              "err station: cannot read /dev/zero (a blocks file of at most 16 MiB)");
    std::string bad = fm.root.path() + "/bad.blocks";
    write_file(bad, "0fc 198 168\n");
    EXPECT_EQ(fm.control("fm station freq=9810,rds=" + bad),
              "err station: " + bad + ":1: want four 26-bit hexadecimal blocks");
    write_file(bad, "# big\n4000000 0 0 0\n");
    EXPECT_EQ(fm.control("fm station freq=9810,rds=" + bad),
              "err station: " + bad + ":2: want four 26-bit hexadecimal blocks");
}

TEST(FmCore, OlderChipsTakeTheBandFromRegister1Alone) {
    struct Case {
        const char* subver;
        uint8_t boundary;  // answer to 0xFB
        uint8_t step50;    // answer to 0xFD = 50
    };
    const Case cases[] = {{"0x4203", 0, 0}, {"0x410B", 0x12, 0}, {"0x2222", 0x12, 0x12}};
    for (const auto& c : cases) {
        Fm fm({"--lmp-subversion", c.subver});
        ASSERT_TRUE(fm.ok);
        EXPECT_EQ(fm.wr(0x00, {1}), Bytes({0, 0x00, 0}));
        EXPECT_EQ(fm.wr(0xFB, {0, 0, 0, 0}), Bytes({c.boundary, 0xFB, 0})) << c.subver;
        EXPECT_EQ(fm.wr(0xFD, {50, 0}), Bytes({c.step50, 0xFD, 0})) << c.subver;
        EXPECT_EQ(fm.wr(0xFD, {100, 0}), Bytes({0, 0xFD, 0})) << c.subver;
        // Japan band by register 0x01 bit 0 on every chip.
        EXPECT_EQ(fm.wr(0x01, {0x03}), Bytes({0, 0x01, 0}));
        EXPECT_EQ(fm.wr(0x10, {0x03, 0x00}), Bytes({0, 0x10, 0}));
        fm.tune(8000);
        ASSERT_TRUE(fm.irq());
        EXPECT_EQ(fm.flags(), 0x0001) << c.subver;
        fm.tune(9810);
        ASSERT_TRUE(fm.irq());
        EXPECT_EQ(fm.flags(), 0x0002) << c.subver;
    }
}

TEST(FmCore, SlowAnswersShowAnOverlappingCommand) {
    Fm fm({"--fm", "answer-ms 200"});
    ASSERT_TRUE(fm.ok);
    EXPECT_EQ(fm.wr(0x00, {1}), Bytes({0, 0x00, 0}));
    EXPECT_NE(fm.control("fm status").find(" overlap 0 "), std::string::npos);
    fm.send(0xFC15, {0x05, 0, 0x0D, 0});
    fm.send(0xFC15, {0xF8, 0, 0x00, 0x01});
    EXPECT_EQ(fm.complete(0xFC15), Bytes({0, 0x05, 0}));
    EXPECT_EQ(fm.complete(0xFC15), Bytes({0, 0xF8, 0}));
    EXPECT_NE(fm.control("fm status").find(" overlap 1 "), std::string::npos) << fm.control("fm status");
    auto lines = fm.fm_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "overlap"), lines.end());
}

TEST(FmCore, ACommandSentWithThePreviousOneShowsAsOverlap) {
    Fm fm({});
    ASSERT_TRUE(fm.ok);
    // One after the other's answer: no overlap.
    EXPECT_EQ(fm.wr(0x00, {1}), Bytes({0, 0x00, 0}));
    EXPECT_EQ(fm.wr(0x05, {0x0D, 0}), Bytes({0, 0x05, 0}));
    EXPECT_EQ(fm.status_num("overlap"), 0);
    // Two in one write: the second came before the first's answer could be read. (The
    // pty may, rarely, hand the write over in two pieces: a few tries.)
    for (int i = 0; i < 5 && fm.status_num("overlap") == 0; i++) {
        fm.send2(0xFC15, {0x05, 0, 0x0D, 0}, {0xF8, 0, 0x00, 0x01});
        EXPECT_EQ(fm.complete(0xFC15), Bytes({0, 0x05, 0}));
        EXPECT_EQ(fm.complete(0xFC15), Bytes({0, 0xF8, 0}));
    }
    EXPECT_EQ(fm.status_num("overlap"), 1);
}

TEST(FmCore, SeekAndJump) {
    Fm fm({"--fm-station", "freq=9000,level=60,pi=0x2222", "--fm-station", "freq=9500,level=30,pi=0x1111"});
    ASSERT_TRUE(fm.ok);
    EXPECT_EQ(fm.wr(0x00, {1}), Bytes({0, 0x00, 0}));
    EXPECT_EQ(fm.wr(0x10, {0x03, 0x00}), Bytes({0, 0x10, 0}));
    // Seek up from 88 MHz with a threshold of 50: 90.0 is too weak, 95.0 is found.
    uint16_t from = uint16_t((8800 * 10 + 1536) & 0xFFFF);
    EXPECT_EQ(fm.wr(0x0A, {uint8_t(from), uint8_t(from >> 8)}), Bytes({0, 0x0A, 0}));
    EXPECT_EQ(fm.wr(0x07, {0x80 | 50}), Bytes({0, 0x07, 0}));
    EXPECT_EQ(fm.wr(0x09, {2}), Bytes({0, 0x09, 0}));
    ASSERT_TRUE(fm.irq());
    EXPECT_EQ(fm.flags(), 0x0021);
    uint16_t c95 = uint16_t((9500 * 10 + 1536) & 0xFFFF);
    EXPECT_EQ(fm.rd(0x0A, 2), Bytes({0, 0x0A, 1, uint8_t(c95), uint8_t(c95 >> 8)}));
    // On up from the next step to the band's end: failed at the limit.
    uint16_t c951 = uint16_t((9510 * 10 + 1536) & 0xFFFF);
    EXPECT_EQ(fm.wr(0x0A, {uint8_t(c951), uint8_t(c951 >> 8)}), Bytes({0, 0x0A, 0}));
    EXPECT_EQ(fm.wr(0x09, {2}), Bytes({0, 0x09, 0}));
    ASSERT_TRUE(fm.irq());
    EXPECT_EQ(fm.flags(), 0x0002);
    EXPECT_EQ(fm.rd(0x0A, 2), Bytes({0, 0x0A, 1, 44000 & 0xFF, 44000 >> 8}));
    // A jump to 90.0 needing PI 0x1111 fails (reason 2 in 0x90), with 0x2222 it is made.
    uint16_t c90 = uint16_t((9000 * 10 + 1536) & 0xFFFF);
    EXPECT_EQ(fm.wr(0x0C, {uint8_t(c90), uint8_t(c90 >> 8)}), Bytes({0, 0x0C, 0}));
    EXPECT_EQ(fm.wr(0x1A, {0x11, 0x11}), Bytes({0, 0x1A, 0}));
    EXPECT_EQ(fm.wr(0x1C, {0xFF, 0xFF}), Bytes({0, 0x1C, 0}));
    EXPECT_EQ(fm.wr(0x09, {3}), Bytes({0, 0x09, 0}));
    ASSERT_TRUE(fm.irq());
    EXPECT_EQ(fm.flags() & 0x0003, 0x0002);
    EXPECT_EQ(fm.rd(0x90, 1), Bytes({0, 0x90, 1, 0x20}));
    EXPECT_EQ(fm.wr(0x1A, {0x22, 0x22}), Bytes({0, 0x1A, 0}));
    EXPECT_EQ(fm.wr(0x09, {3}), Bytes({0, 0x09, 0}));
    ASSERT_TRUE(fm.irq());
    EXPECT_EQ(fm.flags() & 0x0003, 0x0001);
    EXPECT_EQ(fm.rd(0x0F, 1), Bytes({0, 0x0F, 1, 128 - 60}));
    // The audio-pause detector answers its arming.
    EXPECT_EQ(fm.wr(0x10, {0x10, 0x00}), Bytes({0, 0x10, 0}));
    EXPECT_EQ(fm.wr(0x04, {3}), Bytes({0, 0x04, 0}));
    ASSERT_TRUE(fm.irq());
    EXPECT_EQ(fm.flags() & 0x0010, 0x0010);
}

uint16_t code_of(uint16_t f10k) {
    return uint16_t((f10k * 10 + 1536) & 0xFFFF);
}
Bytes le16(uint16_t v) {
    return {uint8_t(v), uint8_t(v >> 8)};
}

// A seek looks at its start frequency first: a host that steps past the station it is on
// finds the next one, in either direction, and a station faded below the threshold is
// passed by.
TEST(FmSearch, SeekStartsAtItsFrequencyAndKeepsToTheThreshold) {
    Fm fm({"--fm-station", "freq=8910,level=50", "--fm-station", "freq=9810,level=30", "--fm-station",
           "freq=10450,level=40"});
    ASSERT_TRUE(fm.ok);
    EXPECT_EQ(fm.wr(0x00, {1}), Bytes({0, 0x00, 0}));
    EXPECT_EQ(fm.wr(0x10, {0x03, 0x00}), Bytes({0, 0x10, 0}));
    struct Case {
        uint16_t from;
        uint8_t ctl;
        uint16_t flags, at;
    } cases[] = {
        {9810, 0x80 | 60, 0x0001, 9810},   // on a station: that one
        {9820, 0x80 | 60, 0x0001, 10450},  // up from the next step
        {9800, 0x00 | 60, 0x0001, 8910},   // down
        {9800, 0x00 | 45, 0x0002, 8750},   // down, 89.10 too weak: the low limit
        {10460, 0x80, 0x0002, 10800},      // threshold 0 takes any, none above: the high limit
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fm.wr(0x0A, le16(code_of(c.from))), Bytes({0, 0x0A, 0}));
        EXPECT_EQ(fm.wr(0x07, {c.ctl}), Bytes({0, 0x07, 0}));
        EXPECT_EQ(fm.wr(0x09, {2}), Bytes({0, 0x09, 0}));
        ASSERT_TRUE(fm.irq()) << c.from;
        EXPECT_EQ(fm.flags() & 0x0003, c.flags) << c.from;
        Bytes at = {0, 0x0A, 1};
        Bytes v = le16(code_of(c.at));
        at.insert(at.end(), v.begin(), v.end());
        EXPECT_EQ(fm.rd(0x0A, 2), at) << c.from;
    }
    // 98.10 fades to 80 at once: a seek with threshold 60 passes it by.
    EXPECT_EQ(fm.control("fm fade 9810 0:80"), "ok");
    EXPECT_EQ(fm.wr(0x0A, le16(code_of(9000))), Bytes({0, 0x0A, 0}));
    EXPECT_EQ(fm.wr(0x07, {0x80 | 60}), Bytes({0, 0x07, 0}));
    EXPECT_EQ(fm.wr(0x09, {2}), Bytes({0, 0x09, 0}));
    ASSERT_TRUE(fm.irq());
    EXPECT_EQ(fm.flags() & 0x0003, 0x0001);
    Bytes want = {0, 0x0A, 1};
    Bytes v = le16(code_of(10450));
    want.insert(want.end(), v.begin(), v.end());
    EXPECT_EQ(fm.rd(0x0A, 2), want);
}

// Methods 1 and 3 of 0xFC: the stations of the walk in records of 4 or 5 bytes, up to
// the count of 0xFE.
TEST(FmSearch, PresetScanListsTheStationsOfTheWalk) {
    Fm fm({"--fm-station", "freq=8910,level=50,snr=21", "--fm-station", "freq=9300,level=90", "--fm-station",
           "freq=9810,level=30,snr=25", "--fm-station", "freq=10450,level=40,snr=12"});
    ASSERT_TRUE(fm.ok);
    EXPECT_EQ(fm.wr(0x00, {1}), Bytes({0, 0x00, 0}));
    EXPECT_EQ(fm.wr(0x10, {0x03, 0x00}), Bytes({0, 0x10, 0}));
    auto rec4 = [](uint16_t f, uint8_t level) {
        uint16_t c = code_of(f);
        return Bytes{uint8_t(c), uint8_t(c >> 8), uint8_t(128 - level), 0};
    };
    // Method 1, no count: the whole band up from its low limit, 93.00 under the threshold
    // left out; the walk ends at the high limit.
    EXPECT_EQ(fm.wr(0xFC, {1}), Bytes({0, 0xFC, 0}));
    EXPECT_EQ(fm.wr(0xFE, {48}), Bytes({0, 0xFE, 0}));
    EXPECT_EQ(fm.wr(0x07, {0x80 | 60}), Bytes({0, 0x07, 0}));
    EXPECT_EQ(fm.wr(0x0A, le16(23500)), Bytes({0, 0x0A, 0}));
    EXPECT_EQ(fm.wr(0x09, {2}), Bytes({0, 0x09, 0}));
    ASSERT_TRUE(fm.irq());
    EXPECT_EQ(fm.flags() & 0x0003, 0x0002);
    EXPECT_EQ(fm.rd(0x0A, 2), Bytes({0, 0x0A, 1, 44000 & 0xFF, 44000 >> 8}));
    Bytes want = {0, 0xFF, 1};
    for (Bytes r : {rec4(8910, 50), rec4(9810, 30), rec4(10450, 40)})
        want.insert(want.end(), r.begin(), r.end());
    want.resize(3 + 240, 0);
    EXPECT_EQ(fm.rd(0xFF, 240), want);
    // Method 3 with room for two: 5-byte records with the SNR; the walk stops on the second
    // station, tuned there.
    EXPECT_EQ(fm.wr(0xFC, {3}), Bytes({0, 0xFC, 0}));
    EXPECT_EQ(fm.wr(0xFE, {2}), Bytes({0, 0xFE, 0}));
    EXPECT_EQ(fm.wr(0x0A, le16(23500)), Bytes({0, 0x0A, 0}));
    EXPECT_EQ(fm.wr(0x09, {2}), Bytes({0, 0x09, 0}));
    ASSERT_TRUE(fm.irq());
    EXPECT_EQ(fm.flags() & 0x0003, 0x0001);
    uint16_t c98 = code_of(9810), c89 = code_of(8910);
    EXPECT_EQ(fm.rd(0x0A, 2), Bytes({0, 0x0A, 1, uint8_t(c98), uint8_t(c98 >> 8)}));
    EXPECT_EQ(fm.rd(0xFF, 12), Bytes({0, 0xFF, 1, uint8_t(c89), uint8_t(c89 >> 8), 128 - 50, 0, 21,
                                      uint8_t(c98), uint8_t(c98 >> 8), 128 - 30, 0, 25, 0, 0}));
    // Downward from 100.00, no count: 98.10 then 89.10, ending at the low limit.
    EXPECT_EQ(fm.wr(0xFC, {1}), Bytes({0, 0xFC, 0}));
    EXPECT_EQ(fm.wr(0xFE, {0}), Bytes({0, 0xFE, 0}));
    EXPECT_EQ(fm.wr(0x07, {60}), Bytes({0, 0x07, 0}));
    EXPECT_EQ(fm.wr(0x0A, le16(code_of(10000))), Bytes({0, 0x0A, 0}));
    EXPECT_EQ(fm.wr(0x09, {2}), Bytes({0, 0x09, 0}));
    ASSERT_TRUE(fm.irq());
    EXPECT_EQ(fm.flags() & 0x0003, 0x0002);
    want = {0, 0xFF, 1};
    for (Bytes r : {rec4(9810, 30), rec4(8910, 50)}) want.insert(want.end(), r.begin(), r.end());
    want.resize(3 + 12, 0);
    EXPECT_EQ(fm.rd(0xFF, 12), want);
    // A tune keeps the list; the next search starts a new one (none here: zeros).
    fm.tune(9810);
    ASSERT_TRUE(fm.irq());
    EXPECT_EQ(fm.flags() & 0x0003, 0x0001);
    EXPECT_EQ(fm.rd(0xFF, 12), want);
    EXPECT_EQ(fm.wr(0x07, {0x80 | 20}), Bytes({0, 0x07, 0}));
    EXPECT_EQ(fm.wr(0x09, {2}), Bytes({0, 0x09, 0}));
    ASSERT_TRUE(fm.irq());
    EXPECT_EQ(fm.flags() & 0x0003, 0x0002);
    want = {0, 0xFF, 1};
    want.resize(3 + 12, 0);
    EXPECT_EQ(fm.rd(0xFF, 12), want);
}

// Method 2: 200 RSSI samples by the step, wrapping from the high limit to the low one.
TEST(FmSearch, NoiseScanSamplesTheBand) {
    Fm fm({"--fm-station", "freq=10750,level=35", "--fm-station", "freq=8800,level=45", "--fm", "noise 100"});
    ASSERT_TRUE(fm.ok);
    EXPECT_EQ(fm.wr(0x00, {1}), Bytes({0, 0x00, 0}));
    EXPECT_EQ(fm.wr(0x10, {0x03, 0x00}), Bytes({0, 0x10, 0}));
    EXPECT_EQ(fm.wr(0xFC, {2}), Bytes({0, 0xFC, 0}));
    EXPECT_EQ(fm.wr(0xFE, {0}), Bytes({0, 0xFE, 0}));
    EXPECT_EQ(fm.wr(0x07, {0xB2}), Bytes({0, 0x07, 0}));
    uint16_t start = 44000 - 500;  // 107.50 MHz
    EXPECT_EQ(fm.wr(0x0A, le16(start)), Bytes({0, 0x0A, 0}));
    EXPECT_EQ(fm.wr(0x09, {2}), Bytes({0, 0x09, 0}));
    ASSERT_TRUE(fm.irq());
    EXPECT_EQ(fm.flags() & 0x0003, 0x0001);
    Bytes r = fm.rd(0xFF, 200);
    ASSERT_EQ(r.size(), 203u);
    Bytes want(200, 128 - 100);
    want[0] = 128 - 35;   // 107.50 itself
    want[11] = 128 - 45;  // 107.5 .. 108.0 are 6 samples, then 87.5 .. 88.0
    EXPECT_EQ(Bytes(r.begin() + 3, r.end()), want);
    EXPECT_EQ(fm.rd(0x0A, 2), Bytes({0, 0x0A, 1, uint8_t(start), uint8_t(start >> 8)}));
}

// A fading station's level and SNR follow their schedule on the scaled clock; a bad
// schedule is refused.
TEST(FmSearch, StationsFadeOnTheirSchedule) {
    Fm fm({"--fm-station", "freq=9810,level=40,snr=30,fade=300:40/1300:100:5"});
    ASSERT_TRUE(fm.ok);
    fm.power_up();
    EXPECT_EQ(fm.wr(0x10, {0x01, 0x00}), Bytes({0, 0x10, 0}));
    fm.tune(9810);
    ASSERT_TRUE(fm.irq());
    auto level = [&] {
        Bytes r = fm.rd(0x0F, 1);
        return r.size() == 4 ? 128 - r[3] : -1;
    };
    auto snr = [&] {
        Bytes r = fm.rd(0xDF, 1);
        return r.size() == 4 ? int(r[3]) : -1;
    };
    // Between the points the level moves by steps between the two; then it stays.
    bool between = false;
    int last = 40;
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            int l = level();
            EXPECT_GE(l, last);
            EXPECT_LE(l, 100);
            last = l;
            between = between || (l > 45 && l < 95);
            return l == 100;
        },
        5s));
    EXPECT_TRUE(between);
    EXPECT_EQ(snr(), 5);
    // A new schedule starts now; off gives the station's own values again.
    EXPECT_EQ(fm.control("fm fade 9810 0:70:9"), "ok");
    EXPECT_EQ(level(), 70);
    EXPECT_EQ(snr(), 9);
    EXPECT_EQ(fm.control("fm fade 9810 off"), "ok");
    EXPECT_EQ(level(), 40);
    EXPECT_EQ(snr(), 30);
    for (const char* bad : {"fm fade 9810 500:40/500:60", "fm fade 9810 100:0", "fm fade 9810 100:40:200",
                            "fm fade 9810 x", "fm fade 9900 0:50", "fm fade 9810"})
        EXPECT_EQ(fm.control(bad).rfind("err ", 0), 0u) << bad;
    EXPECT_EQ(fm.control("fm station freq=9900,fade=10:20/5:30").rfind("err ", 0), 0u);
}

// Block B without error equal to 0x16 under 0x18 raises 0x0800: a programme type or the
// traffic-programme bit.
TEST(FmSearch, BlockBMatchesUnderTheMask) {
    Fm fm({});
    ASSERT_TRUE(fm.ok);
    std::string path = fm.root.path() + "/tp.blocks";
    // PTY 10, TP set, group 0A.
    write_file(path, blocks_file({{0xC201, uint16_t(0x0400 | 10 << 5), 0xE0E0, 0x4142}}));
    EXPECT_EQ(fm.control("fm station freq=9810,pi=0xC201,rds=" + path), "ok");
    EXPECT_EQ(fm.control("fm set group-ms 20"), "ok");
    fm.power_up();
    EXPECT_EQ(fm.wr(0x10, {0x01, 0x08}), Bytes({0, 0x10, 0}));
    struct Case {
        uint16_t value, mask;
        bool match;
    } cases[] = {{10 << 5, 0x3E0, true}, {11 << 5, 0x3E0, false}, {0x400, 0x400, true}, {0, 0x400, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(fm.wr(0x16, le16(c.value)), Bytes({0, 0x16, 0}));
        EXPECT_EQ(fm.wr(0x18, le16(c.mask)), Bytes({0, 0x18, 0}));
        // Interrupts of the last case may come first: the tune's flag ends them.
        fm.tune(9810);
        ASSERT_TRUE(e2e::wait_until([&] { return (fm.flags() & 0x0001) != 0; }, 3s));
        // Wait for some groups, then look at the flags.
        ASSERT_TRUE(e2e::wait_until([&] { return fm.status_num("rds_buffer") >= 16; }, 5s));
        EXPECT_EQ(fm.flags() & 0x0800, c.match ? 0x0800 : 0) << c.value;
    }
}

// A jump tunes to 0x0C only when a station there carries the PI of 0x1A under the mask
// 0x1C; otherwise the core stays where it was and 0x90 says why.
TEST(FmSearch, JumpsNeedTheMaskedPi) {
    Fm fm({"--fm-station", "freq=9810,level=70,pi=0xC201", "--fm-station", "freq=10130,level=35,pi=0xC201",
           "--fm-station", "freq=9500,level=30,pi=0xC301"});
    ASSERT_TRUE(fm.ok);
    EXPECT_EQ(fm.wr(0x00, {1}), Bytes({0, 0x00, 0}));
    EXPECT_EQ(fm.wr(0x10, {0x03, 0x00}), Bytes({0, 0x10, 0}));
    struct Case {
        uint16_t to, pi, mask;
        uint8_t fail;  // 0x90 after the jump; 0: made
    } cases[] = {
        {10130, 0xC201, 0xFFFF, 0},   {9500, 0xC201, 0xFFFF, 0x20}, {9500, 0xC201, 0xFF00, 0x20},
        {9500, 0xC201, 0xF0FF, 0},    {9600, 0xC201, 0xFFFF, 0x10}, {9500, 0x1234, 0x0000, 0},
        {6500, 0xC201, 0x0000, 0x10},
    };
    for (const Case& c : cases) {
        fm.tune(9810);
        ASSERT_TRUE(fm.irq());
        EXPECT_EQ(fm.flags() & 0x0003, 0x0001);
        EXPECT_EQ(fm.wr(0x0C, le16(code_of(c.to))), Bytes({0, 0x0C, 0}));
        EXPECT_EQ(fm.wr(0x1A, le16(c.pi)), Bytes({0, 0x1A, 0}));
        EXPECT_EQ(fm.wr(0x1C, le16(c.mask)), Bytes({0, 0x1C, 0}));
        EXPECT_EQ(fm.wr(0x09, {3}), Bytes({0, 0x09, 0}));
        ASSERT_TRUE(fm.irq()) << c.to;
        EXPECT_EQ(fm.flags() & 0x0003, c.fail ? 0x0002 : 0x0001) << c.to;
        EXPECT_EQ(fm.rd(0x90, 1), Bytes({0, 0x90, 1, c.fail})) << c.to;
        uint16_t on = code_of(c.fail ? 9810 : c.to);
        EXPECT_EQ(fm.rd(0x0A, 2), Bytes({0, 0x0A, 1, uint8_t(on), uint8_t(on >> 8)})) << c.to;
    }
}

// Without a 50 kHz step (the chip 0x2222) a host finds stations between the 100 kHz ones
// by a second pass on the other grid: the walk keeps to the grid of its start.
TEST(FmSearch, StationsBetweenTheStepsAreFoundFromTheOtherGrid) {
    Fm fm({"--lmp-subversion", "0x2222", "--fm-station", "freq=9815,level=40", "--fm-station",
           "freq=10130,level=40"});
    ASSERT_TRUE(fm.ok);
    EXPECT_EQ(fm.wr(0x00, {1}), Bytes({0, 0x00, 0}));
    EXPECT_EQ(fm.wr(0x10, {0x03, 0x00}), Bytes({0, 0x10, 0}));
    EXPECT_EQ(fm.wr(0xFD, {50, 0}), Bytes({0x12, 0xFD, 0}));
    EXPECT_EQ(fm.wr(0x07, {0x80 | 60}), Bytes({0, 0x07, 0}));
    struct Case {
        uint16_t from, at;
    } cases[] = {{8750, 10130}, {8755, 9815}, {9825, 10800}};
    for (const Case& c : cases) {
        EXPECT_EQ(fm.wr(0x0A, le16(code_of(c.from))), Bytes({0, 0x0A, 0}));
        EXPECT_EQ(fm.wr(0x09, {2}), Bytes({0, 0x09, 0}));
        ASSERT_TRUE(fm.irq()) << c.from;
        EXPECT_EQ(fm.flags() & 0x0003, c.at == 10800 ? 0x0002 : 0x0001) << c.from;
        uint16_t at = code_of(c.at);
        EXPECT_EQ(fm.rd(0x0A, 2), Bytes({0, 0x0A, 1, uint8_t(at), uint8_t(at >> 8)})) << c.from;
    }
}

}  // namespace
