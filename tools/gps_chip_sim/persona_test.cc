// The chip personalities driven as a host would: bring-up of every chip type, patch
// checksums against a checksum computed here, the heartbeat's interval and phase, the
// message interface, register reads, captures, standby and the fault switches; then the
// program with a personality over TCP.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "e2e.h"
#include "sim.h"

using namespace gpschip;
using namespace std::chrono_literals;

namespace {

std::vector<uint8_t> cmd(std::vector<std::string> args, bool alt = false) {
    std::vector<uint8_t> out;
    std::string err;
    EXPECT_TRUE(encode_command(args, alt, &out, &err)) << err;
    return out;
}

// CRC-8, polynomial 0x4D, initial 0, MSB first: written again here so that the simulator's
// checksum is not checked against its own code.
uint8_t ref_crc8(const uint8_t* p, size_t n) {
    uint8_t c = 0;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int b = 0; b < 8; b++) c = uint8_t(c & 0x80 ? (c << 1) ^ 0x4D : c << 1);
    }
    return c;
}

struct Rig {
    Sim sim{0};
    FILE* rec = tmpfile();
    uint64_t now = 0;
    uint8_t seq[64] = {};
    explicit Rig(const std::string& personality, const std::string& settings = "") {
        sim.set_record(rec);
        on("personality " + personality);
        if (!settings.empty()) on("chip " + settings);
        sim.link_start(0);
    }
    ~Rig() { fclose(rec); }
    void on(const std::string& line) {
        std::string r;
        ASSERT_TRUE(sim.command(line, now, &r)) << line << ": " << r;
    }
    void feed(const std::vector<uint8_t>& b) { sim.on_input(b.data(), b.size(), now); }
    // A command with the host's sequence counter of its address.
    void send(std::vector<std::string> args, bool alt = false) {
        std::vector<uint8_t> f = cmd(args, alt);
        ASSERT_GE(f.size(), 8u);
        uint8_t& s = seq[f[3] & 0x1F];
        f = cmd((args.push_back("seq=" + std::to_string(s)), args), alt);
        s++;
        feed(f);
    }
    void reset() { feed(encode_short(0x40, 0, 0, 1)); }
    std::vector<Item> take() {
        sim.tick(now);
        std::vector<uint8_t> all;
        while (!sim.output().empty() && sim.output().front().due_ms <= now) {
            auto& p = sim.output().front().bytes;
            all.insert(all.end(), p.begin(), p.end());
            sim.output().pop_front();
        }
        Decoder d(Dir::ToHost);
        std::vector<Item> items;
        d.feed(all.data(), all.size(), &items);
        d.flush(&items);
        return items;
    }
    // Advances the clock to t, collecting what comes out on the way.
    std::vector<Item> run_to(uint64_t t) {
        std::vector<Item> all;
        while (now < t) {
            uint64_t d = std::min<uint64_t>(sim.next_due(), t);
            now = std::max(now + 1, d);
            auto v = take();
            all.insert(all.end(), v.begin(), v.end());
        }
        return all;
    }
    std::string text() {
        fflush(rec);
        rewind(rec);
        std::string s;
        char b[8192];
        while (fgets(b, sizeof b, rec)) s += b;
        return s;
    }
};

uint16_t key_of(const Item& it, bool alt = false) {
    uint16_t k = 0;
    EXPECT_TRUE(
        routing_key(it.addr, it.id, int(it.words.size()), it.words.empty() ? 0 : it.words[0], alt, &k));
    return k;
}

std::string hx(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

// The patch going out as the host sends it: 100-byte chunks, little-endian words.
void send_patch(Rig& r, const std::vector<uint8_t>& p, uint32_t guard16, uint32_t apply) {
    for (size_t off = 0; off < p.size(); off += 100) {
        size_t c = std::min<size_t>(100, p.size() - off);
        std::vector<uint32_t> w = {uint32_t(off) | guard16 << 16};
        for (size_t k = 0; k < c; k++) {
            if (k % 4 == 0) w.push_back(0);
            w.back() |= uint32_t(p[off + k]) << (8 * (k % 4));
        }
        std::string ws;
        for (uint32_t x : w) ws += (ws.empty() ? "" : ",") + hx(x);
        r.send({"ZrMeCmdMsg23", "n=" + std::to_string(w.size()), "w=" + ws});
    }
    r.send({"ZrMeCmdMsg22", "guard=" + hx(apply)});
}

}  // namespace

TEST(Persona, PatchLoadingStartOfEvery8051Type) {
    struct Case {
        const char* name;
        uint32_t id, rom;
        size_t patch;    // bytes the host loads
        size_t covered;  // bytes the chip's checksum covers when asked for all of them
    } cases[] = {
        {"qovs7", 0x200C87F1, 0x4240C4C1, 815, 815},     {"qovs7-r9k2", 0x2013B1F1, 0x8B434CE8, 3, 3},
        {"marlinfin", 0x200D87F1, 0xD041CC64, 772, 771}, {"qovs7-maker", 0x200C87F1, 0x4240C4C1, 815, 815},
        {"r7m0", 0x201087F1, 0x4E42BAE3, 303, 303},
    };
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(c.name);
        // reset patch, then the soft reset
        r.feed(encode_sync());
        std::vector<uint8_t> init(101);
        for (auto& b : init) b = uint8_t(rng());
        r.send({"ZrMeCmdMsg22", "guard=0"});
        send_patch(r, init, 0xBEEF, 0x12345678);
        r.feed(encode_sync());
        r.reset();
        EXPECT_TRUE(r.run_to(19).empty());  // the start frame takes 20 ms
        auto v = r.run_to(20);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(key_of(v[0]), 0x4100);
        EXPECT_EQ(v[0].words[0], c.id);
        EXPECT_EQ(v[0].seq, 0);
        // ROM checksum
        r.send({"ZrMeCmdMsg24", "a=0", "b=0"});
        v = r.take();
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(key_of(v[0]), 0x2F15);
        EXPECT_EQ(v[0].words[0], c.rom);
        // the patch itself, and its checksum over what the chip received
        std::vector<uint8_t> p(c.patch);
        for (auto& b : p) b = uint8_t(rng());
        send_patch(r, p, 0xBEEF, 0x12345678);
        r.send({"ZrMeCmdMsg24", "a=0", "b=" + std::to_string(c.patch)});
        v = r.take();
        ASSERT_EQ(v.size(), 1u);
        uint32_t sum = 0;
        for (size_t k = 0; k < c.covered; k++) sum += p[k];
        uint32_t want = (sum & 0xFFFFFF) | uint32_t(ref_crc8(p.data(), c.covered)) << 24;
        EXPECT_EQ(hx(v[0].words[0]), hx(want));
        std::string t = r.text();
        EXPECT_NE(t.find("chip patch-chunk offset=0 n=100 guard=0xbeef"), std::string::npos) << t;
        EXPECT_NE(t.find("chip patch-apply guard=0x12345678"), std::string::npos) << t;
        EXPECT_NE(t.find("covered=" + std::to_string(c.covered) + " value=" + hx(want)), std::string::npos)
            << t;
    }
}

TEST(Persona, StartFrameRangesAndChannelCounts) {
    struct Case {
        const char* name;
        uint32_t id;
        const char* ranges;
        const char* counts;
    } cases[] = {
        {"t3va", 0x200E87F2, "1-32,33-51", "12/12"},
        {"t3vb", 0x2014B1F1, "1-32,33-51,66-70,52-65", "12/12"},
        {"r9k2", 0x2012B1F1, "1-32,33-51,66-70", "12/12"},
        {"r9k2t", 0x2016F1F1, "1-32,33-51,66-70,52-65", "18/18"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(c.name);
        r.reset();
        auto v = r.run_to(20);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].words[0], c.id);
        std::string t = r.text();
        EXPECT_NE(t.find(std::string("chip start-frame asic_id=") + hx(c.id) +
                         " delay=20 ranges=" + c.ranges + " channels=" + c.counts),
                  std::string::npos)
            << t;
    }
}

TEST(Persona, HeartbeatIntervalPhaseAndStop) {
    struct Case {
        const char* name;
        std::string a, b;
        std::string settings;
        std::vector<uint32_t> want_ms;  // heartbeat times in chip ms up to 3600
    } cases[] = {
        {"t3va", "1", "0xffff", "", {1100, 2100, 3100}},    // free-running: one interval after the command
        {"t3va", "1", "300", "", {300, 1300, 2300, 3300}},  // phase 300 of 1000
        {"t3va-tq48", "2", "0xffff", "", {600, 1100, 1600, 2100, 2600, 3100, 3600}},  // 250 ms units
        {"t3va", "1", "0xffff", "hb-unit=500", {600, 1100, 1600, 2100, 2600, 3100, 3600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.a + " " + c.b + " " + c.settings);
        Rig r(c.name, c.settings);
        r.run_to(100);
        r.send({"ZrMeCmdMsg2", "a=" + c.a, "b=" + c.b, "c=0"});
        std::vector<uint32_t> got;
        for (const Item& it : r.run_to(3600)) {
            ASSERT_EQ(key_of(it), 0x2F0B);
            ASSERT_GE(it.words.size(), 5u);
            EXPECT_EQ(it.words[4], 0xFFFFFFFFu);
            got.push_back(it.words[2]);
        }
        EXPECT_EQ(got, c.want_ms);
    }
    // the stop switches
    for (std::string stop : {"hb-stop after=2", "hb-stop at=2500"}) {
        SCOPED_TRACE(stop);
        Rig r("t3vb");
        r.on(stop);
        r.send({"ZrMeCmdMsg2", "a=1", "b=0xffff", "c=0"});
        auto v = r.run_to(6000);
        EXPECT_EQ(v.size(), 2u);
        EXPECT_NE(r.text().find("chip hb-stopped ms="), std::string::npos);
    }
}

// A loop that comes round late catches up on what fell due meanwhile in the order a punctual
// chip sent it: the heartbeats between the timers' frames, not all after them.
TEST(Persona, LateTickSendsInTheOrderThingsFellDue) {
    auto setup = [](Rig& r) {
        r.send({"ZrMeCmdMsg2", "a=1", "b=0xffff", "c=0"});
        r.on("every 300 count=12 key=0x4100 w=0x2017F1F1");
    };
    auto keys = [](const std::vector<Item>& items) {
        std::string k;
        for (const Item& it : items) {
            char b[16];
            snprintf(b, sizeof b, " %04X", key_of(it));
            k += b;
            if (key_of(it) == 0x2F0B && it.words.size() > 2) k += "@" + std::to_string(it.words[2]);
        }
        return k;
    };
    Rig punctual("t3vb");
    setup(punctual);
    const std::string want = keys(punctual.run_to(3600));
    ASSERT_NE(want.find("2F0B@1000 4100"), std::string::npos) << want;
    for (uint64_t late : {3600u, 2000u}) {
        SCOPED_TRACE(late);
        Rig r("t3vb");
        setup(r);
        r.now = late;
        r.sim.catch_up(late);
        std::vector<Item> got = r.take();
        const std::vector<Item> rest = r.run_to(3600);
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(keys(got), want);
    }
}

TEST(Persona, FaultSwitches) {
    {  // wrong ASIC id and a late start frame
        Rig r("t3vb", "asic-id=0x200D87F1 start-delay=2500");
        r.reset();
        EXPECT_TRUE(r.run_to(2499).empty());
        auto v = r.run_to(2500);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].words[0], 0x200D87F1u);
    }
    {  // bad patch checksum
        Rig r("qovs7", "cksum-fault=patch");
        std::vector<uint8_t> p = {0x02, 0x96, 0x00};
        send_patch(r, p, 1, 2);
        r.send({"ZrMeCmdMsg24", "a=0", "b=3"});
        auto v = r.take();
        ASSERT_EQ(v.size(), 1u);
        uint32_t good = 0x98 | uint32_t(ref_crc8(p.data(), 3)) << 24;
        EXPECT_EQ(hx(v[0].words[0]), hx(~good));
    }
    {  // settings are refused whole
        Rig r("qovs7");
        std::string rep;
        EXPECT_FALSE(r.sim.command("chip start-delay=5 rtc=maybe", 0, &rep));
        EXPECT_NE(rep.find("rtc"), std::string::npos);
        EXPECT_FALSE(r.sim.command("personality nosuch", 0, &rep));
        EXPECT_NE(rep.find("r9k2t"), std::string::npos) << rep;
        r.reset();
        EXPECT_EQ(r.run_to(20).size(), 1u);  // still 20 ms
    }
}

TEST(Persona, MessageInterfaceStart) {
    std::vector<uint8_t> burst(20, 0x80);
    struct Case {
        const char* name;
        const char* settings;
        uint16_t v16;
        uint32_t v32;
    } cases[] = {{"r9k2", "", 6, 0x09001181}, {"r9k2", "meif-start=A2", 6, 0x0D0025FF}, {"r9k2t", "", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.settings);
        Rig r(c.name, c.settings);
        r.feed(burst);
        auto v = r.take();
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].kind, Item::Meif);
        EXPECT_EQ(v[0].mtype, 1);  // NACK: garbage received
        EXPECT_EQ(v[0].mserial, 1);
        ASSERT_GE(v[0].payload.size(), 1u);
        EXPECT_EQ(v[0].payload[0], 3);
        r.feed(burst);  // later bursts are only counted
        v = r.run_to(400);
        ASSERT_EQ(v.size(), 2u);
        EXPECT_EQ(v[0].mtype, 4);
        EXPECT_EQ(v[1].mtype, 8);
        const auto& pl = v[1].payload;
        ASSERT_GE(pl.size(), 30u);
        EXPECT_EQ(pl[0] | pl[1] << 8, 1);
        EXPECT_EQ(pl[2] | pl[3] << 8, 1);
        EXPECT_EQ(pl[4] | pl[5] << 8, 0x40);
        EXPECT_EQ(pl[24] | pl[25] << 8, c.v16);
        EXPECT_EQ(uint32_t(pl[26] | pl[27] << 8 | pl[28] << 16 | uint32_t(pl[29]) << 24), c.v32);
        // patch pieces are acknowledged with their serial
        for (uint8_t s : {5, 6}) {
            r.feed(encode_meif_host(16, s, {0x10, 0x00, 0x44, 0x33, 0x22, 0x11, 0, 0}));
            v = r.take();
            ASSERT_EQ(v.size(), 1u);
            EXPECT_EQ(v[0].mtype, 0);
            EXPECT_EQ(v[0].mack, s);
        }
        EXPECT_NE(r.text().find("chip meif-piece serial=5 tag=0x0010 value=0x11223344"), std::string::npos);
        // the first packet frame ends the interface; the chip then answers the soft reset
        r.reset();
        v = r.run_to(r.now + 20);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(key_of(v[0]), 0x4100);
        EXPECT_NE(r.text().find("chip mode packet"), std::string::npos);
    }
    {  // A0: the chip restarts its interface after the four records
        Rig r("r9k2", "meif-start=A0");
        r.feed(burst);
        r.run_to(400);
        for (uint8_t s = 1; s <= 4; s++) r.feed(encode_meif_host(0x8100, s, std::vector<uint8_t>(12, s)));
        auto v = r.run_to(r.now + 200);
        ASSERT_EQ(v.size(), 2u);
        EXPECT_EQ(v[0].mtype, 4);
        EXPECT_EQ(v[0].mserial, 1);
        EXPECT_EQ(v[1].mtype, 8);
        EXPECT_EQ(v[1].payload[24], 10);
    }
    {  // a chip that already speaks packets answers with the revision frame
        Rig r("r9k2t", "meif-start=revision");
        r.feed(burst);
        auto v = r.take();
        ASSERT_EQ(v.size(), 1u);
        std::vector<uint8_t> want = {0xFE, 0x00, 0xFD, 0x40, 0x00, 0x00, 0xF1, 0xF1, 0x16, 0x20};
        want.push_back(ref_crc8(want.data(), want.size()));
        want.push_back(0xFC);
        EXPECT_EQ(to_hex(v[0].raw), to_hex(want));
    }
}

TEST(Persona, RegisterReadsRadioAndDumps) {
    Rig r("r7m0");
    r.send({"space=unit38", "id=4", "w=0x11,0x22"});
    r.feed(encode_short(0x78, 4, 0, 3));  // unit 0x38 with the address flag
    auto v = r.take();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].words, (std::vector<uint32_t>{0x11, 0x22, 0}));
    // radio read-backs alternate
    std::vector<uint32_t> got;
    for (int i = 0; i < 3; i++) {
        r.feed(encode_short(0x78, 46, uint8_t(1 + i), 2));
        v = r.take();
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(key_of(v[0]), 0x522E);
        got.push_back((v[0].words[1] & 0xFF) << 8 | v[0].words[0]);
    }
    EXPECT_EQ(got, (std::vector<uint32_t>{0x0C95, 0x0DFB, 0x0C95}));
    // AGC registers and a 47-word dump of the chip registers
    r.feed(encode_short(0x78, 15, 4, 1));
    v = r.take();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(key_of(v[0]), 0x510F);
    EXPECT_EQ(v[0].words[0], 0x1Bu);
    r.feed(encode_short(0x40, 0, 1, 47));  // not a soft reset: 47 words
    v = r.take();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(key_of(v[0]), 0x6F00);
    EXPECT_EQ(v[0].words[6], 0x1Bu);
}

TEST(Persona, CapturesSyncInCntinAndPps) {
    Rig r("t3vb", "rtc=off");
    r.run_to(1500);
    r.send({"ZrMeCmdMsg43", "value=16"});
    auto v = r.take();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(key_of(v[0]), 0x450C);
    EXPECT_EQ(v[0].words[0], 1500u);
    EXPECT_EQ(v[0].words[2], 1500u * 16368u);
    EXPECT_EQ(v[0].words[3], 1500u * 32768u / 1000u);
    EXPECT_EQ(v[0].words[4], 1u);
    // status: RTC off, not armed; then armed
    for (bool arm : {false, true}) {
        if (arm) r.send({"ZrMeCmdMsg43", "value=1"});
        r.feed(encode_short(0x40, 12, arm ? 2 : 1, 1));
        v = r.take();
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(key_of(v[0]), 0x410C);
        EXPECT_EQ(v[0].words[0], (1u << 24) | (arm ? 1u : 0u));
    }
    r.on("pulse delay=200");
    v = r.run_to(1700);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(key_of(v[0]), 0x450C);
    EXPECT_EQ(v[0].words[0], 1700u);
    EXPECT_EQ(v[0].words[4], 0u);  // no RTC part: a sync-in capture
    r.on("pulse");                 // one pulse per arming
    EXPECT_TRUE(r.take().empty());
    EXPECT_NE(r.text().find("chip pulse armed=0"), std::string::npos);
    // CNTIN: the feature bit and the expected count, in either order
    r.on("chip cntin-offset=-7");
    r.send({"ZrMeCmdMsg45", "value=26000"});
    r.send({"ZrMeEcpuFeaturesCtrl", "cnt_in=1"});
    v = r.take();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(key_of(v[0]), 0x2F1C);
    v = r.run_to(r.now + 100);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(key_of(v[0]), 0x4309);
    EXPECT_EQ(v[0].words[0], 25993u);
    // PPS from the start tick at chip time 2000 ms, every second
    r.send({"space=global", "id=0x1c", "w=" + hx(2000u * 16368u) + ",1"});
    std::vector<uint32_t> ticks;
    for (const Item& it : r.run_to(4000)) {
        EXPECT_EQ(key_of(it), 0x421C);
        ticks.push_back(it.words[0]);
    }
    EXPECT_EQ(ticks, (std::vector<uint32_t>{2000u * 16368u - 1, 3000u * 16368u - 1, 4000u * 16368u - 1}));
}

TEST(Persona, Standby) {
    {
        Rig r("t3vb");
        r.send({"ZrMeCmdMsg2", "a=1", "b=0xffff", "c=0"});
        EXPECT_EQ(r.run_to(1000).size(), 1u);
        r.send({"ZrMeCmdMsg27", "guard=0xC0DEFACE"});
        auto v = r.run_to(5000);
        ASSERT_EQ(v.size(), 1u);  // the acknowledgement, and no more heartbeats
        EXPECT_EQ(key_of(v[0]), 0x2F1D);
        EXPECT_EQ(v[0].words[0], 0xC0DEFACEu);
        r.reset();
        EXPECT_EQ(r.run_to(5020).size(), 1u);
        std::string t = r.text();
        EXPECT_NE(t.find("chip standby guard=0xc0deface"), std::string::npos) << t;
        EXPECT_NE(t.find("chip wake"), std::string::npos) << t;
    }
    {  // chips without the guard command go to standby through the soft reset
        Rig r("qovs7");
        r.send({"ZrMeCmdMsg2", "a=1", "b=0xffff", "c=0"});
        r.run_to(1000);
        r.reset();
        auto v = r.run_to(3000);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(key_of(v[0]), 0x4100);
        EXPECT_NE(r.text().find("chip standby kind=reset"), std::string::npos);
    }
}

TEST(Persona, RecordOfWhatTheHostConfigured) {
    Rig r("t3vb", "ecpu-version=0x00000003 changelist=1234");
    r.reset();
    r.run_to(20);
    r.feed(encode_long(0x6F, 254, 0, {0}));  // no command class of its own
    r.seq[0x0F]++;
    r.send({"ZrMeCmdMsg58"});
    auto v = r.take();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(key_of(v[0]), 0x2FFE);
    EXPECT_EQ(v[0].words[0], 3u);
    EXPECT_EQ(key_of(v[1]), 0x2F1F);
    EXPECT_EQ(v[1].words[0], 1234u);
    r.send({"ZrMeCmdMsg42", "a=0", "b_m1=3"});
    for (int ch = 0; ch < 12; ch++) {
        r.send({"ZrMeCmdChanRegWrite", "ch=" + std::to_string(ch), "id=1", "w=12"});
        r.send({"ZrMeCmdChanRegWrite", "ch=" + std::to_string(ch), "id=1", "w=0"});
    }
    r.send({"ZrMeCmdMsg1", "value=30000"});
    r.send({"ZrMeCmdMsg29", "w=0x000186a0,0x20000000"});
    std::string t = r.text();
    EXPECT_NE(t.find("chip config name=ZrMeCmdMsg42 words=00000300"), std::string::npos) << t;
    EXPECT_NE(t.find("chip channel ch=11 count=12"), std::string::npos) << t;
    EXPECT_EQ(t.find("count=13"), std::string::npos) << t;
    EXPECT_NE(t.find("chip config name=ZrMeCmdMsg1 words=00007530"), std::string::npos) << t;
    EXPECT_NE(t.find("chip time name=ZrMeCmdMsg29 ms=100000 frac=0x20000000"), std::string::npos) << t;
}

// ---- the program ---------------------------------------------------------------------------------

namespace {

bool wait_file(const std::string& p, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (std::filesystem::exists(p)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::string slurp(const std::string& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<Item> read_items(int fd, size_t n, std::chrono::milliseconds limit = 5000ms) {
    Decoder d(Dir::ToHost);
    std::vector<Item> items;
    auto end = std::chrono::steady_clock::now() + limit;
    while (items.size() < n && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        uint8_t b[1024];
        ssize_t k = read(fd, b, sizeof b);
        if (k <= 0) break;
        d.feed(b, size_t(k), &items);
    }
    return items;
}

void put(int fd, const std::vector<uint8_t>& b) {
    ASSERT_EQ(write(fd, b.data(), b.size()), ssize_t(b.size()));
}

}  // namespace

TEST(PersonaProgram, TcpBringUpHeartbeatsAndControl) {
    e2e::TempRoot root;
    std::string ready = root.path() + "/chip.ready", record = root.path() + "/chip.record",
                ctl = root.path() + "/chip.ctl";
    e2e::Process proc(root,
                      {GPS_CHIP_SIM_BIN, "--tcp-listen", "127.0.0.1:0", "--record", record, "--ready-file",
                       ready, "--ctl", ctl, "--personality", "t3vb", "--chip", "start-delay=40 rtc=off"},
                      {}, 20.0);
    ASSERT_TRUE(wait_file(ready, 10s)) << proc.output();
    std::istringstream in(slurp(ready));
    std::string kw, host;
    int port = 0;
    in >> kw >> host >> port;
    ASSERT_GT(port, 0);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    put(s, encode_short(0x40, 0, 0, 1));
    auto v = read_items(s, 1);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(key_of(v[0]), 0x4100);
    EXPECT_EQ(v[0].words[0], 0x2014B1F1u);
    // 1 s heartbeats on a 20 x clock: three within a few real seconds
    put(s, cmd({"ZrMeCmdMsg2", "a=1", "b=0xffff", "c=0", "seq=0"}));
    v = read_items(s, 3);
    ASSERT_EQ(v.size(), 3u);
    for (size_t i = 1; i < v.size(); i++) EXPECT_EQ(v[i].words[2] - v[i - 1].words[2], 1000u);
    std::string out;
    EXPECT_EQ(e2e::run(root, {GPS_CHIP_SIM_BIN, "ctl", ctl, "hb-stop", "now"}, &out), 0) << out;
    EXPECT_EQ(e2e::run(root, {GPS_CHIP_SIM_BIN, "ctl", ctl, "chip", "rtc=maybe"}, &out), 1) << out;
    // the stop takes effect: the record gets its line
    EXPECT_TRUE(
        e2e::wait_until([&] { return slurp(record).find("chip hb-stopped") != std::string::npos; }, 10s))
        << slurp(record);
    put(s, encode_short(0x40, 12, 1, 1));
    int status = -1;  // a heartbeat may still have been on its way
    for (int i = 0; i < 4 && status < 0; i++)
        for (const Item& it : read_items(s, 1))
            if (key_of(it) == 0x410C) status = int(it.words[0] >> 24 & 1);
    EXPECT_EQ(status, 1);
    close(s);
    std::string rec = slurp(record);
    EXPECT_NE(rec.find("chip personality name=t3vb type=7 asic_id=0x2014b1f1 ecpu=ecpu"), std::string::npos)
        << rec;
    EXPECT_NE(rec.find("chip heartbeat-cmd interval=1000 phase=none"), std::string::npos) << rec;
    EXPECT_EQ(e2e::run(root, {GPS_CHIP_SIM_BIN, "ctl", ctl, "quit"}, &out), 0);
    int rc = -1;
    EXPECT_TRUE(proc.wait_exit(5s, &rc));
    EXPECT_EQ(rc, 0);
}

TEST(PersonaProgram, BadPersonalityIsRefused) {
    e2e::TempRoot root;
    std::string out;
    int rc =
        e2e::run(root, {GPS_CHIP_SIM_BIN, "--tcp-listen", "127.0.0.1:0", "--personality", "nosuch"}, &out);
    EXPECT_EQ(rc, 2);
    EXPECT_NE(out.find("unknown personality 'nosuch'"), std::string::npos) << out;
}

TEST(Persona, R9k2tMovesItsAddressBaseWithTheStartFrame) {
    Rig r("r9k2t", "meif-start=revision");
    r.feed(encode_short(0x40, 0, 0, 1));  // a packet frame ends the message interface
    EXPECT_EQ(r.run_to(20).size(), 1u);
    r.send({"ZrMeCmdMsg24", "a=0", "b=0"}, true);  // at 0x3F now
    r.feed(encode_long(0x6F, 254, 1, {0}));        // sent before the host knew: still the ECPU
    auto v = r.take();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(key_of(v[0], true), 0x2F15);
    EXPECT_EQ(v[0].addr & 0x3F, 0x3F);
    EXPECT_EQ(key_of(v[1], true), 0x2FFE);
    r.sim.link_start(r.now);  // a new link: the first addresses again
    r.send({"ZrMeCmdMsg24", "a=0", "b=0"});
    v = r.take();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].addr & 0x3F, 0x2F);
}

TEST(Persona, R8j0a1RomMakesTheChecksumOneByteShort) {
    struct Case {
        const char* settings;
        size_t covered;
    } cases[] = {{"rom-cksum=0xD041CC64", 9}, {"rom-cksum=0xD041CC64 cksum-short=0", 10}, {"", 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        Rig r("qovs7", c.settings);
        std::vector<uint8_t> p = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        send_patch(r, p, 1, 2);
        r.send({"ZrMeCmdMsg24", "a=0", "b=10"});
        auto v = r.take();
        ASSERT_EQ(v.size(), 1u);
        uint32_t sum = 0;
        for (size_t k = 0; k < c.covered; k++) sum += p[k];
        EXPECT_EQ(hx(v[0].words[0]), hx(sum | uint32_t(ref_crc8(p.data(), c.covered)) << 24));
    }
}

TEST(PersonaProgram, PtyPatchLoadingChipAnswersTheSoftReset) {
    e2e::TempRoot root;
    std::string ready = root.path() + "/chip.ready", record = root.path() + "/chip.record";
    std::string link = root.path() + "/dev/ttyGPS";
    e2e::Process proc(root,
                      {GPS_CHIP_SIM_BIN, "--pty", link, "--record", record, "--ready-file", ready,
                       "--personality", "marlinfin"},
                      {}, 10.0);
    ASSERT_TRUE(wait_file(ready, 10s)) << proc.output();
    int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    put(fd, encode_sync());
    put(fd, encode_short(0x40, 0, 0, 1));
    auto v = read_items(fd, 1);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(key_of(v[0]), 0x4100);
    EXPECT_EQ(v[0].words[0], 0x200D87F1u);
    put(fd, cmd({"ZrMeCmdMsg24", "a=0", "b=0", "seq=0"}));
    v = read_items(fd, 1);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].words[0], 0xD041CC64u);
    close(fd);
    EXPECT_TRUE(
        e2e::wait_until([&] { return slurp(record).find("chip cksum kind=rom") != std::string::npos; }, 5s));
    EXPECT_NE(slurp(record).find("chip personality name=marlinfin type=3"), std::string::npos)
        << slurp(record);
}

TEST(Persona, HeartbeatUnitFollowsTheAsicId) {
    struct Case {
        const char* settings;
        uint32_t first;
    } cases[] = {
        {"asic-id=0x200F87F1", 250}, {"asic-id=0x2014B1F1", 1000}, {"asic-id=0x200F87F1 hb-unit=2000", 2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        Rig r("t3va", c.settings);
        r.send({"ZrMeCmdMsg2", "a=1", "b=0xffff", "c=0"});
        auto v = r.run_to(2000);
        ASSERT_FALSE(v.empty());
        EXPECT_EQ(v[0].words[2], c.first);
    }
}
