// Cross checks of the chip link with the GPS chip simulator, through its command line
// only: every command frame the sender builds is decoded by the simulator, and chip
// frames the simulator encodes are parsed and routed by the receive side.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "e2e.h"
#include "zrme_cmd_cases.h"
#include "zrme_link_fixture.h"

namespace {

// Two lowercase digits per byte, high nibble first: {0x2F, 0x0B} gives "2f0b". The decode test
// compares this text directly with the simulator's hex= field, so letter case and the lack of
// separators matter.
std::string Hex(const std::vector<u8>& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (u8 x : b) {
        s += d[x >> 4];
        s += d[x & 15];
    }
    return s;
}

// The reverse of Hex. The i + 1 bound ignores an odd last digit, so "2f0b7" gives 0x2F, 0x0B; a
// pair that does not start with a number makes stoul throw.
std::vector<u8> Bytes(const std::string& hex) {
    std::vector<u8> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back((u8)std::stoul(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Empty lines are dropped, so that the tests can pair line i of the simulator's output with the
// i-th frame they passed to it.
std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string l;
    while (std::getline(in, l))
        if (!l.empty()) out.push_back(l);
    return out;
}

// The value of NAME=VALUE in a decoded line, or "" when absent.
std::string Field(const std::string& line, const std::string& name) {
    // The leading space makes the match start at a whole name: "id" does not match inside "xid=5".
    // It also means that a field at the very start of the line is not found.
    std::string key = " " + name + "=";
    size_t at = line.find(key);
    if (at == std::string::npos) return "";
    size_t end = line.find(' ', at + key.size());
    // The last field of a line has no space after it, so its value runs to the end of the line.
    return line.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

// Matches the form of the simulator's words= field: {5, 0x1F} gives "00000005,0000001f", and no
// words give "". The longest piece is a comma, eight digits and the terminator, ten bytes, which
// fits in b.
std::string Words(const std::vector<u32>& w) {
    std::string s;
    char b[16];
    for (size_t i = 0; i < w.size(); ++i) {
        snprintf(b, sizeof b, "%s%08x", i ? "," : "", w[i]);
        s += b;
    }
    return s;
}

// Adds the simulator's command line to the link fixture, so one test can hold the same frame
// against both the simulator and the link, router and recorded events of the fixture.
class ChipLinkSim : public ZrMeLinkTest {
  protected:
    std::string Sim(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {SIM_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        int code = e2e::run(root, argv, &out);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a string. After a failed run the output still goes back to the
        // caller.
        EXPECT_EQ(code, 0) << out;
        return out;
    }
    e2e::TempRoot root;
};

// Class names of the command spaces by id, as the catalogue names them.
std::string ClassOf(const std::string& space, u32 id) {
    static const std::map<u32, std::string> chcmd = {
        {0, "ZrMeCmdKillChan"},      {3, "ZrMeCmdProgramBinning"}, {5, "ZrMeCmdMsg5"},
        {6, "ZrMeCmdMsg6"},          {10, "ZrMeCmdMsg10"},         {11, "ZrMeCmdMsg11"},
        {12, "ZrMeCmdProgramTrack"}, {13, "ZrMeCmdMsg13"},         {15, "ZrMeCmdMsg15"},
        {16, "ZrMeCmdMsg16"},        {17, "ZrMeCmdMsg17"},         {19, "ZrMeCmdMsg19"},
        {20, "ZrMeCmdMsg20"},        {25, "ZrMeCmdMsg25"},         {28, "ZrMeCmdMsg28"},
        {29, "ZrMeCmdMsg29"},        {31, "ZrMeCmdMsg31"},         {32, "ZrMeCmdMsg32"},
        {46, "ZrMeCmdMsg46"},        {49, "ZrMeCmdMsg49"},         {51, "ZrMeCmdMsg51"},
        {52, "ZrMeCmdMsg52"},        {53, "ZrMeCmdMsg53"},         {55, "ZrMeCmdMsg55"},
        {57, "ZrMeCmdProgramTrack"}};
    static const std::map<u32, std::string> ecpu = {
        {1, "ZrMeCmdMsg1"},   {2, "ZrMeCmdMsg2"},   {4, "ZrMeCmdBinSlotCfg"}, {8, "ZrMeCmdMsg8"},
        {9, "ZrMeCmdMsg9"},   {14, "ZrMeCmdMsg14"}, {18, "ZrMeCmdSetGroups"}, {22, "ZrMeCmdMsg22"},
        {23, "ZrMeCmdMsg23"}, {24, "ZrMeCmdMsg24"}, {26, "ZrMeCmdMsg26"},     {27, "ZrMeCmdMsg27"},
        {38, "ZrMeCmdMsg38"}, {39, "ZrMeCmdMsg38"}, {40, "ZrMeCmdMsg38"},     {41, "ZrMeCmdMsg38"},
        {42, "ZrMeCmdMsg42"}, {43, "ZrMeCmdMsg43"}, {45, "ZrMeCmdMsg45"},     {50, "ZrMeEcpuFeaturesCtrl"},
        {54, "ZrMeCmdMsg54"}, {56, "ZrMeCmdMsg56"}, {58, "ZrMeCmdMsg58"}};
    const auto& m = space == "chcmd" ? chcmd : ecpu;
    auto it = m.find(id);
    // An id missing from the table gives "", which is also what Field returns for a line with no
    // name=.
    return it == m.end() ? "" : it->second;
}

TEST_F(ChipLinkSim, CrcCheckValue) {
    // The whole output is compared, newline included, so the command must print this value and
    // nothing else.
    EXPECT_EQ(Sim({"crc8", "313233343536373839"}), "0xc3\n");
}

TEST_F(ChipLinkSim, EveryCommandFrameDecodesInTheSimulator) {
    zrme_cmd_cases_cfg(cfg);
    std::vector<CmdCase> cases = zrme_cmd_cases();
    // Each case must write exactly one frame: the checks below pair cases[i], writes[i] and
    // lines[i] by index, and the size check after the sends guards that.
    for (const CmdCase& c : cases) c.send(link);
    // A raw buffer's sync pattern and zero run, and a short read, too.
    {
        ZrMeCmdRawBuffer raw(link);
        raw.SendSyncPattern();
    }
    {
        ZrMeCmdRegWrite read(0, 1, link);
        read.SendShort(0);
    }
    ASSERT_EQ(transport.writes.size(), cases.size() + 2);
    std::vector<std::string> args = {"decode", "to-chip"};
    for (auto& w : transport.writes) args.push_back(Hex(w));
    std::vector<std::string> lines = Lines(Sim(args));
    ASSERT_EQ(lines.size(), transport.writes.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const CmdCase& c = cases[i];
        const std::string& l = lines[i];
        SCOPED_TRACE(std::string(c.name) + ": " + l);
        EXPECT_EQ(l.rfind("long ", 0), 0u);
        // A line without id= makes stoul throw on the empty string, so a missing field fails the
        // test and does not pass as id 0.
        u32 id = (u32)std::stoul(Field(l, "id"), nullptr, 16);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ((u32)std::stoul(Field(l, "addr"), nullptr, 16), c.address);
        EXPECT_EQ(Field(l, "words"), Words(c.words));
        EXPECT_EQ(Field(l, "hex"), Hex(transport.writes[i]));
        std::string space = Field(l, "space");
        // ClassOf has tables for these two spaces alone, and would look up any other space in the
        // ecpu one.
        if (space == "chcmd" || space == "ecpu") {
            EXPECT_EQ(Field(l, "name"), ClassOf(space, id));
        }
    }
    // The two extra frames were sent after the cases, so they sit at the last two indices, in the
    // order they were sent.
    EXPECT_EQ(lines[cases.size()].rfind("sync ", 0), 0u);
    EXPECT_EQ(lines[cases.size() + 1].rfind("short ", 0), 0u);
    EXPECT_EQ(Field(lines[cases.size() + 1], "name"), "read");
}

// One reply to encode and where it must arrive. A target of 0 or more is an index into the
// fixture's dsp array.
struct RspCase {
    std::vector<std::string> frame;  // the simulator's reply words
    u32 key;
    int target;  // -1 acquisition manager, else DSP channel
    u8 signal;
};

TEST_F(ChipLinkSim, SimulatorFramesAreRoutedByTheRouter) {
    Arm();
    // The channel in a frame does not settle the target by itself: the 0x8323 and 0xA823 rows both
    // carry ch=1, but the first must reach dsp[1] and the second the acquisition manager.
    const RspCase cases[] = {
        {{"key=0x4100", "w=0x2017F1F1"}, 0x4100, -1, AI2AM_GOT_PACKET_SEQ_OK},
        {{"key=0x2F0B", "zeros=7"}, 0x2F0B, -1, AI2AM_HEARTBEAT},
        {{"key=0x2F13", "w=2"}, 0x2F13, -1, AI2AM_GROUP},
        {{"key=0x6500", "zeros=37"}, 0x6500, -1, AI2AM_GLOBAL_DUMP},
        {{"key=0x2205", "ch=3"}, 0x2205, 3, AI2DSP_GOT_PACKET_SEQ_OK},
        {{"key=0x210D", "ch=2", "w=0x12340028,5,6"}, 0x210D, 2, AI2DSP_GOT_PACKET_SEQ_OK},
        {{"key=0x8323", "ch=1", "w=1,2,3"}, 0x8323, 1, AI2DSP_GOT_PACKET_SEQ_OK},
        {{"key=0xA823", "ch=1", "zeros=40"}, 0xA823, -1, AI2AM_GOT_PACKET_SEQ_OK},
        {{"key=0x210F", "ch=5", "w=9"}, 0x210F, 5, AI2DSP_IQ_DUMP},
    };
    for (const RspCase& c : cases) {
        std::vector<std::string> args = {"encode", "rsp"};
        args.insert(args.end(), c.frame.begin(), c.frame.end());
        std::string hex = Lines(Sim(args)).at(0);
        SCOPED_TRACE(hex);
        // The recorders keep their events between frames; without clearing them, the counts of one
        // below would include earlier cases.
        acq.events.clear();
        for (auto& d : dsp) d.events.clear();
        // Sequence 0 on every frame (the encoder's default) restarts its index.
        EXPECT_TRUE(Feed(Bytes(hex)));
        EXPECT_EQ(rtr.GetRspPacket().GetKey(), c.key);
        if (c.target < 0) {
            ASSERT_EQ(acq.events.size(), 1u);
            EXPECT_EQ(acq.events[0].signal, c.signal);
        } else {
            ASSERT_EQ(dsp[c.target].events.size(), 1u);
            EXPECT_EQ(dsp[c.target].events[0].signal, c.signal);
            // The event numbers channels from one while the array counts from zero: the ch=3 case
            // arrives at dsp[3] and reports channel 4.
            EXPECT_EQ(dsp[c.target].events[0].channel, c.target + 1);
        }
    }
    // The counters are read once after the loop, so a single malformed frame or CRC error in any
    // of the cases fails here.
    EXPECT_EQ(stats.m_ulRxMalformed, 0u);
    EXPECT_EQ(stats.m_ulRxCrcErrors, 0u);
}

// The simulator's view of the routing keys (decode to-host) and the router's agree.
TEST_F(ChipLinkSim, RoutingKeysAgree) {
    struct Addr {
        u8 address;
        u8 id;
        u32 n;
    };
    const Addr addrs[] = {{0x40, 0, 1},     {0x40, 0, 37},   {0x6F, 0x0B, 5}, {0x70, 5, 2},   {0x78, 7, 3},
                          {0x43, 0x23, 40}, {0x43, 0x23, 3}, {0x62, 0xFF, 1}, {0x71, 2, 1},   {0x7E, 2, 1},
                          {0x7F, 0x0B, 2},  {0x60, 2, 1},    {0x6F, 0x13, 1}, {0x4E, 0x0D, 9}};
    for (bool alt : {false, true}) {
        // Both sides must be told of the same address base, the router through cfg and the
        // simulator through the "alt" argument, or their keys would be worked out under different
        // settings.
        cfg.m_bAltAddrBase = alt;
        std::vector<std::string> args = {"decode", "to-host"};
        if (alt) args.push_back("alt");
        std::vector<std::vector<u8>> frames;
        for (const Addr& a : addrs) {
            std::vector<u32> w(a.n, 0);
            // A nonzero first word, the rest zero. This write needs n to be at least 1, which
            // holds for every row of the table.
            w[0] = 5;
            frames.push_back(zrme_test_frame(a.address, a.id, 0, w));
            args.push_back(Hex(frames.back()));
        }
        std::vector<std::string> lines = Lines(Sim(args));
        ASSERT_EQ(lines.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(lines[i]);
            Arm();
            acq.events.clear();
            for (auto& d : dsp) d.events.clear();
            // The result is not checked, because some frames are expected to be dropped. The key
            // is compared for those too, so the router must have parsed the frame even when it
            // delivers it nowhere.
            Feed(frames[i]);
            EXPECT_EQ((u32)std::stoul(Field(lines[i], "key"), nullptr, 16), rtr.GetRspPacket().GetKey());
            std::string to = Field(lines[i], "to");
            if (to == "global") {
                EXPECT_EQ(acq.events.size(), 1u);
            }
            if (to == "chan") {
                EXPECT_EQ(DspEventCount(), 1u);
            }
            if (to == "dropped") {
                EXPECT_EQ(acq.events.size() + DspEventCount(), 0u);
            }
        }
    }
}

// Faults the simulator puts on its own frames, over its TCP link, in random chunks: the
// framer keeps every frame that is not damaged, counts what the faults cost, and never
// dispatches a damaged one.
TEST_F(ChipLinkSim, RecoversFromInjectedFaultsOverTcp) {
    // The reply rule copies the command's first word ($w0) into the reply's first word. Each
    // command below carries its loop number there, so the replies that arrive tell which ones
    // survived.
    root.write_file("/chip.scn",
                    "at 0 key=0x4100 w=0x2017F1F1\n"
                    "on long cmd=ZrMeCmdMsg43 reply key=0x210D ch=2 w=$w0,1,2\n");
    std::string ctl = root.file("/chip.ctl");
    e2e::Process sim(
        root, {SIM_BIN, "--tcp-listen", "127.0.0.1:0", "--scenario", root.file("/chip.scn"), "--ctl", ctl,
               "--ready-file", root.file("/chip.ready"), "--fault", "chunk random 11 seed=5"});
    int port = 0;
    // Port 0 lets the system choose a free port, which the ready file then names. The wait is at
    // most 200 tries of 20 ms, about 4 s; a file without a complete port entry leaves port at 0
    // and is read again.
    for (int i = 0; i < 200 && port == 0; ++i) {
        if (root.exists("/chip.ready")) {
            std::istringstream in(root.read_file("/chip.ready"));
            std::string kind, host;
            while (in >> kind)
                if (kind == "tcp-listen") in >> host >> port;
        }
        if (!port) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(port, 0) << sim.output();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((u16)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, (sockaddr*)&a, sizeof a), 0);
    std::vector<u8> rx;
    // Collects bytes until the link has been silent for quietMs, or has closed or failed. The
    // timeout starts anew after each read, so it limits the silence and not the total time.
    auto drain = [&](int quietMs) {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, quietMs) <= 0) return;
            u8 buf[4096];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return;
            rx.insert(rx.end(), buf, buf + n);
        }
    };
    drain(100);  // the start frame
    const char* faults[] = {"",
                            "bad-crc once",
                            "garbage 0a0b0c once",
                            "bad-marker mid once",
                            "seq-gap once",
                            "overlong once",
                            "bad-marker end once"};
    std::vector<u32> good;
    u32 crcErrors = 0, seqGaps = 0;
    bool lost = false;
    // A fixed seed, used through plain remainders and no library distribution, gives the same
    // faults and chunk sizes on every platform.
    std::mt19937 rng(11);
    for (u32 i = 1; i <= 60; ++i) {
        u32 f = rng() % 7;
        if (f) {
            std::string out;
            ASSERT_EQ(e2e::run(root, {SIM_BIN, "ctl", ctl, faults[f]}, &out), 0) << out;
        }
        // No fault, garbage bytes and a sequence jump leave the reply itself intact; the other
        // four faults damage it, so its number must not turn up in the results.
        bool kept = f == 0 || f == 2 || f == 4;
        if (kept) {
            good.push_back(i);
            // A jump of the chip's sequence, or a damaged frame since the last good one,
            // shows as one sequence error on this frame.
            seqGaps += (f == 4 || lost) ? 1 : 0;
            // A run of lost frames costs one sequence error: with replies 7 and 8 damaged and 9
            // good, 9 alone adds one. A jump right after a loss also adds one, not two.
            lost = false;
        } else {
            lost = true;
        }
        crcErrors += f == 1;
        {
            ZrMeCmdMsg43 p(i, link);
            p.Send(0);
        }
        // Send writes to the fixture's recording transport and not to the socket, so the frame
        // just built is copied from there onto the TCP link.
        std::vector<u8> w = transport.writes.back();
        ASSERT_EQ(write(fd, w.data(), w.size()), (ssize_t)w.size());
        // The reply must be out before the next fault is set, or the fault would land on it.
        std::string want = "tx_frames=" + std::to_string(i + 1) + " ";
        // The count expected is i + 1 because the start frame was sent before the first reply, and
        // damaged replies count as sent too. The space that ends the text keeps tx_frames=6 from
        // matching tx_frames=61.
        bool sent = false;
        for (int k = 0; k < 250 && !sent; ++k) {
            std::string out;
            e2e::run(root, {SIM_BIN, "ctl", ctl, "status"}, &out);
            sent = out.find(want) != std::string::npos;
            if (!sent) drain(10);
        }
        ASSERT_TRUE(sent) << "reply " << i << " not sent";
        drain(30);
    }
    close(fd);
    // The stream again in chunks of our own, as the engine gets it from the host.
    for (size_t pos = 0; pos < rx.size();) {
        // Chunks of 1 to 268 bytes, the last one cut to what is left. They ignore frame borders,
        // so the framer has to carry partial frames from one call to the next.
        size_t k = 1 + rng() % 268;
        if (k > rx.size() - pos) k = rx.size() - pos;
        rtr.ParseChipData(rx.data() + pos, (u32)k);
        pos += k;
    }
    EXPECT_TRUE(rtr.IsArmed());
    std::vector<u32> got;
    u32 seqNo = 0;
    // The scenario replies on ch=2, hence dsp[2].
    for (auto& e : dsp[2].events) {
        EXPECT_EQ(e.key, 0x210Du);
        ASSERT_EQ(e.words.size(), 3u);
        got.push_back(e.words[0]);
        seqNo += e.signal == AI2DSP_GOT_PACKET_SEQ_NO;
    }
    // Comparing the whole lists catches a lost good frame, a damaged one that got through, a
    // duplicate and a change of order alike.
    EXPECT_EQ(got, good);
    EXPECT_EQ(stats.m_ulRxCrcErrors, crcErrors);
    EXPECT_EQ(seqNo, seqGaps);
    // CRC and sequence errors are matched exactly, but the malformed counts are only required not
    // to be all zero.
    EXPECT_GT(stats.m_aulMalformedByKind[0] + stats.m_aulMalformedByKind[1] + stats.m_aulMalformedByKind[2] +
                  stats.m_aulMalformedByKind[4],
              0u);
    // After the last byte no partial frame may still be waiting in the router.
    EXPECT_EQ(rtr.HeldBytes(), 0u);
}

}  // namespace
