// zrgps against the GPS chip simulator: the daemon brings the chip up through its
// chip-control object for every chip type the simulator can be, over TCP and once over a
// pty; the heartbeat drives the epochs; a silent chip, a refused chip id and a patch
// checksum that does not match end the engine as they must. All on the scaled clock.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"

using namespace std::chrono_literals;

namespace {

const double kScale = 10;

struct Sim {
    // tcp: listen on a free port; otherwise a pty at /dev/ttyGPS of the root.
    Sim(e2e::TempRoot& root, const std::string& personality, bool tcp,
        const std::vector<std::string>& chip = {}, const std::vector<std::string>& extra = {})
        : root(root) {
        std::vector<std::string> argv = {
            SIM_BIN,         "--record", root.file("/chip.rec"), "--ready-file", root.file("/chip.ready"),
            "--personality", personality};
        if (tcp) {
            argv.insert(argv.end(), {"--tcp-listen", "127.0.0.1:0"});
        } else {
            argv.insert(argv.end(), {"--pty", root.file("/dev/ttyGPS")});
        }
        for (auto& c : chip) argv.insert(argv.end(), {"--chip", c});
        argv.insert(argv.end(), extra.begin(), extra.end());
        proc.reset(new e2e::Process(root, argv, {}, kScale));
        EXPECT_TRUE(e2e::wait_until([&] { return root.exists("/chip.ready"); }, 10s)) << proc->output();
        std::istringstream in(root.exists("/chip.ready") ? root.read_file("/chip.ready") : "");
        std::string kind, host;
        while (in >> kind) {
            if (kind == "tcp-listen") in >> host >> port;
        }
    }
    std::string Port() const { return port ? "tcp:127.0.0.1:" + std::to_string(port) : "/dev/ttyGPS"; }
    std::string Record() const { return root.exists("/chip.rec") ? root.read_file("/chip.rec") : ""; }
    size_t Count(const std::string& text) const {
        std::string r = Record();
        size_t n = 0;
        for (size_t at = r.find(text); at != std::string::npos; at = r.find(text, at + 1)) ++n;
        return n;
    }
    e2e::TempRoot& root;
    std::unique_ptr<e2e::Process> proc;
    int port = 0;
};

std::string Config(const std::string& port, const std::string& rf, int timeoutSec) {
    return "<?xml version=\"1.0\"?>\n<zrgps>\n  <hal acPortName=\"" + port +
           "\" lBaudRate=\"230400\" cLogEnableInitState=\"true\" bPrintToConsole=\"1\"/>\n"
           "  <zrl RfType=\"" +
           rf +
           "\" FrqPlan=\"FRQ_PLAN_26MHZ_2PPM\" LogPriMask=\"LOG_DEBUG\" "
           "LogFacMask=\"LOG_ZRLAPI|LOG_ASIC_IO\"/>\n"
           "  <job id=\"J\">\n    <task id=\"t\">\n      <req_pos_single timeout=\"" +
           std::to_string(timeoutSec) + "\"/>\n    </task>\n  </job>\n</zrgps>\n";
}

bool InOrder(const std::string& all, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (auto& t : texts) {
        size_t f = all.find(t, at);
        if (f == std::string::npos) {
            ADD_FAILURE() << "missing or out of order: " << t;
            return false;
        }
        at = f;
    }
    return true;
}

size_t CountOf(const std::string& all, const std::string& text) {
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
}

struct Case {
    const char* personality;
    const char* rf;
    bool patch;
    const char* ranges;
    const char* channels;
    const char* start = "";  // the message-interface start the chip speaks
    const char* name = nullptr;
};

const Case kCases[] = {
    {"qovs7", "ZR_RF_QOVS7", true, "1-32,33-51", "12, 12"},
    {"qovs7-r9k2", "ZR_RF_QOVS7_R9K2", true, "1-32,33-51,66-70", "12, 12"},
    {"marlinfin", "ZR_RF_MARLINFIN", true, "1-32,33-51", "12, 12"},
    {"t3va-tq48", "ZR_RF_T3VA_TQ48", false, "1-32,33-51", "12, 12"},
    {"t3va", "ZR_RF_T3VA_QNTR", false, "1-32,33-51", "12, 12"},
    {"t3vb", "ZR_RF_T3VB_QNTR", false, "1-32,33-51,66-70,52-65", "12, 12"},
    {"qovs7-maker", "ZR_RF_QOVS7_QNTR", true, "1-32,33-51", "12, 12"},
    {"r7m0", "ZR_RF_MARLINFIN_QNTR", true, "1-32,33-51", "12, 12"},
    {"r9k2", "ZR_RF_R9K2_GREYKOI", false, "1-32,33-51,66-70", "12, 12", "A1"},
    {"r9k2", "ZR_RF_R9K2_GREYKOI", false, "1-32,33-51,66-70", "12, 12", "A0", "r9k2_a0"},
    {"r9k2", "ZR_RF_R9K2_RHONEX", false, "1-32,33-51,66-70", "12, 12", "A2", "r9k2_a2"},
    {"r9k2", "ZR_RF_R9K2_GREYKOI", false, "1-32,33-51,66-70", "12, 12", "revision", "r9k2_revision"},
    {"r9k2t", "ZR_RF_R9K2T_QNTR", false, "1-32,33-51,66-70,52-65", "18, 18", "TA0"},
};

class ChipPersonality : public ::testing::TestWithParam<Case> {};

// The whole job runs: bring-up in stage order, then one epoch a heartbeat until the
// request's time-out ends the job normally.
TEST_P(ChipPersonality, ComesUpAndTheHeartbeatDrivesTheEpochs) {
    const Case& c = GetParam();
    e2e::TempRoot root;
    std::vector<std::string> chip;
    if (*c.start) chip.push_back(std::string("meif-start=") + c.start);
    Sim sim(root, c.personality, true, chip);
    ASSERT_NE(sim.port, 0);
    root.write_file("/cfg.xml", Config(sim.Port(), c.rf, 8));
    e2e::Process p(root, {ZRGPS_BIN, "-c", root.file("/cfg.xml"), "J"}, {}, kScale);
    int code = -1;
    ASSERT_TRUE(p.wait_exit(60s, &code)) << p.output();
    const std::string out = p.output();
    EXPECT_EQ(code, 0) << out;
    std::vector<std::string> stages = {"ZrQuillCtrl::SetRfType(" + std::string(c.rf) + ")",
                                       "ZrQuillCtrl::TurnAsicOn()", "INIT_STAGE A"};
    const std::string start = c.start;
    if (start.empty()) {
        stages.push_back("INIT_STAGE B");
    } else if (start != "revision") {
        // The message interface first: the chip's version (its patch pieces: the record).
        stages.push_back((start == "TA0" ? std::string("R9K2T A0") : "R9K2 " + start) + " detected!");
    }
    for (const std::string& s :
         {"ZrPosEng::SetSvIdRanges(" + std::string(c.ranges) + ")",
          "ZrPosEng::SetChanCounts(" + std::string(c.channels) + ")", std::string("INIT_STAGE C"),
          std::string("INIT_STAGE D"), std::string("INIT_STAGE E"), std::string("INIT_STAGE F")})
        stages.push_back(s);
    if (c.patch) {
        for (const char* s : {"INIT_STAGE H: Received ECPU code ROM checksum", "INIT_STAGE J", "INIT_STAGE I",
                              "INIT_STAGE M"})
            stages.push_back(s);
    }
    for (const char* s :
         {"INIT_STAGE G", "INIT_STAGE L", "ZrPosEng::SetAsicTimeRef(", "ZrPosEng::SetEpochTime("})
        stages.push_back(s);
    EXPECT_TRUE(InOrder(out, stages)) << out;
    EXPECT_EQ(out.find("Communication breakdown"), std::string::npos) << out;
    EXPECT_NE(out.find("Navrix exit code 0: ok"), std::string::npos) << out;
    // The link statistics at the end: packets both ways, none damaged.
    EXPECT_NE(out.find("Serial Rx:"), std::string::npos) << out;
    EXPECT_NE(out.find(" 0 Seq errors, 0 CRC errors, 0 Malformed Pckts"), std::string::npos) << out;
    // The chip's side: its own ranges and counts from the id, every channel's registers,
    // the heartbeat command, heartbeats; one epoch per heartbeat after the bring-up.
    const std::string rec = sim.Record();
    const std::string n = std::string(c.channels).substr(0, 2);
    EXPECT_NE(rec.find(std::string("ranges=") + c.ranges + " channels=" + n + "/" + n), std::string::npos)
        << rec;
    EXPECT_NE(rec.find("chip channel ch=" + std::to_string(std::stoi(n) - 1) + " count=" + n),
              std::string::npos)
        << rec;
    if (!start.empty() && start != "revision") {
        EXPECT_GE(sim.Count("chip meif-piece serial="), 3u) << rec;
        EXPECT_NE(rec.find("chip mode packet"), std::string::npos) << rec;
    }
    EXPECT_NE(rec.find("chip heartbeat-cmd interval=1000 phase=none"), std::string::npos) << rec;
    EXPECT_NE(rec.find("name=ZrMeCmdMsg1 "), std::string::npos) << rec;
    const size_t hbs = sim.Count("chip hb ms="), epochs = CountOf(out, "ZrPosEng::SetEpochTime(");
    EXPECT_GE(hbs, 4u) << rec;
    // The first heartbeat completes the bring-up; every later one closes an epoch (one may
    // have been on the way when the job ended).
    EXPECT_GE(epochs + 2, hbs) << out;
    EXPECT_LE(epochs + 1, hbs) << out;
    // Epoch targets are a second apart.
    size_t a = out.find("ZrPosEng::SetEpochTime("), b = out.find("ZrPosEng::SetEpochTime(", a + 1);
    ASSERT_NE(b, std::string::npos);
    long ta = std::stol(out.substr(a + 23)), tb = std::stol(out.substr(b + 23));
    EXPECT_EQ(tb - ta, 1000) << out;
    if (c.patch) {
        EXPECT_NE(rec.find("chip cksum kind=patch"), std::string::npos) << rec;
    }
}

INSTANTIATE_TEST_SUITE_P(Chips, ChipPersonality, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string n = i.param.name ? i.param.name : i.param.personality;
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

TEST(ChipCtl, BringUpOverAPty) {
    e2e::TempRoot root;
    Sim sim(root, "t3vb", false);
    root.write_file("/cfg.xml", Config(sim.Port(), "ZR_RF_T3VB_QNTR", 6));
    e2e::Process p(root, {ZRGPS_BIN, "-c", root.file("/cfg.xml"), "J"}, {}, kScale);
    int code = -1;
    ASSERT_TRUE(p.wait_exit(60s, &code)) << p.output();
    const std::string out = p.output();
    EXPECT_EQ(code, 0) << out;
    EXPECT_TRUE(InOrder(out, {"GpsHalPlatfTTYOpen(\"/dev/ttyGPS\",230400)", "INIT_STAGE A", "INIT_STAGE L",
                              "ZrPosEng::SetEpochTime("}))
        << out;
    EXPECT_NE(sim.Record().find("chip hb ms="), std::string::npos);
}

// The engine's log clock (ms) of the last line holding text, or -1.
long ClockOf(const std::string& out, const std::string& text) {
    size_t at = out.rfind(text);
    if (at == std::string::npos) return -1;
    size_t line = out.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    // "HH:MM:SS.mmm $NNNNNNL text": the marker, the clock, the level letter.
    size_t sp = out.find(' ', line);
    if (sp == std::string::npos || sp > at) return -1;
    return std::stol(out.substr(sp + 2));
}

struct Silence {
    const char* what;
    const char* stop;   // the simulator's heartbeat switch
    const char* after;  // the last line before the silence
    long waitMs;        // the watchdog's time after it
    const char* ender;  // the watchdog's line
};

class SilentChip : public ::testing::TestWithParam<Silence> {};

// No heartbeat within 10 s of the bring-up's end: the chip side's watchdog ends the engine
// with a communication breakdown, and not before. Once epochs ran, the request machine's
// watchdog (the shortest period, here none, plus 10 s without an epoch) comes first.
TEST_P(SilentChip, WatchdogEndsTheEngine) {
    const Silence& c = GetParam();
    e2e::TempRoot root;
    Sim sim(root, "t3va", true, {}, {"--fault", c.stop});
    root.write_file("/cfg.xml", Config(sim.Port(), "ZR_RF_T3VA_QNTR", 120));
    e2e::Process p(root, {ZRGPS_BIN, "-c", root.file("/cfg.xml"), "J"}, {}, kScale);
    int code = -1;
    ASSERT_TRUE(p.wait_exit(60s, &code)) << p.output();
    const std::string out = p.output();
    EXPECT_EQ(code, 1) << out;
    EXPECT_TRUE(InOrder(
        out, {"INIT_STAGE L", c.after, c.ender, "Abnormal ZrEngine stop. Communication has broken down!",
              "Navrix exit code 1: COMMUNICATIONS_BREAKDOWN"}))
        << out;
    EXPECT_NE(sim.Record().find("chip hb-stopped"), std::string::npos) << sim.Record();
    const long last = ClockOf(out, c.after), stop = ClockOf(out, c.ender);
    ASSERT_GE(last, 0) << out;
    // the log clock's field holds six digits: it wraps every 1000 s
    long took = stop - last;
    if (took < 0) took += 1000000;
    EXPECT_GE(took, c.waitMs - 50) << out;
    EXPECT_LE(took, c.waitMs + 1500) << out;
    EXPECT_EQ(CountOf(out, c.ender), 1u) << out;
}

const Silence kSilences[] = {
    {"after_completion", "hb-stop after=1", "INIT_STAGE L", 10000, "Communication breakdown!!! \n"},
    {"after_heartbeats", "hb-stop after=4", "ZrPosEng::SetEpochTime(", 10000, "SetDeathCause(1)\n"},
};

INSTANTIATE_TEST_SUITE_P(Heartbeat, SilentChip, ::testing::ValuesIn(kSilences),
                         [](const ::testing::TestParamInfo<Silence>& i) {
                             return std::string(i.param.what);
                         });

TEST(ChipCtl, RefusedAsicIdStopsWithTheMismatch) {
    e2e::TempRoot root;
    Sim sim(root, "t3vb", true, {"asic-id=0x200D87F1"});
    root.write_file("/cfg.xml", Config(sim.Port(), "ZR_RF_T3VB_QNTR", 60));
    e2e::Process p(root, {ZRGPS_BIN, "-c", root.file("/cfg.xml"), "J"}, {}, kScale);
    int code = -1;
    ASSERT_TRUE(p.wait_exit(60s, &code)) << p.output();
    const std::string out = p.output();
    EXPECT_EQ(code, 1) << out;
    EXPECT_TRUE(InOrder(out, {"Asic type mismatch between config file and device", "Asic mismatch!!! \n",
                              "Asic mismatch hence communication has broken down!",
                              "Navrix exit code 1: COMMUNICATIONS_BREAKDOWN"}))
        << out;
    EXPECT_EQ(out.find("INIT_STAGE L"), std::string::npos);
}

// A patch checksum that is not the one of the patch sent is fatal to the engine.
TEST(ChipCtl, PatchChecksumMismatchEndsTheEngine) {
    e2e::TempRoot root;
    Sim sim(root, "qovs7", true, {"cksum-fault=patch"});
    root.write_file("/cfg.xml", Config(sim.Port(), "ZR_RF_QOVS7", 60));
    e2e::Process p(root, {ZRGPS_BIN, "-c", root.file("/cfg.xml"), "J"}, {}, kScale);
    int code = -1;
    ASSERT_TRUE(p.wait_exit(60s, &code)) << p.output();
    const std::string out = p.output();
    EXPECT_TRUE(
        InOrder(out, {"INIT_STAGE M: Received Patch checksum", "Assertion failed in zrme_acqmgr_asicinit"}))
        << out;
    EXPECT_EQ(out.find("INIT_STAGE L"), std::string::npos);
    EXPECT_NE(code, 0);
}

// Chip input the engine has no use for is dropped: garbage, events for a channel the chip
// does not have and a register frame nobody asked for leave the epochs running.
TEST(ChipCtl, StrayChipInputIsDropped) {
    e2e::TempRoot root;
    root.write_file("/chip.scn",
                    "every 700 key=0x2205 ch=13\n"
                    "every 900 raw=fe05fd4f33\n"
                    "every 1100 key=0x4F07 zeros=15\n");
    Sim sim(root, "t3va", true, {}, {"--scenario", root.file("/chip.scn")});
    root.write_file("/cfg.xml", Config(sim.Port(), "ZR_RF_T3VA_QNTR", 8));
    e2e::Process p(root, {ZRGPS_BIN, "-c", root.file("/cfg.xml"), "J"}, {}, kScale);
    int code = -1;
    ASSERT_TRUE(p.wait_exit(60s, &code)) << p.output();
    const std::string out = p.output();
    EXPECT_EQ(code, 0) << out;
    EXPECT_GE(CountOf(out, "ZrPosEng::SetEpochTime("), 4u) << out;
    EXPECT_EQ(out.find("Assertion failed"), std::string::npos) << out;
    // The damaged frames were counted by the receiver (as CRC errors or malformed).
    size_t rx = out.find("Serial Rx:");
    ASSERT_NE(rx, std::string::npos) << out;
    size_t seq = out.find(" Seq errors, ", rx), mf = out.find(" CRC errors, ", rx);
    ASSERT_NE(mf, std::string::npos);
    EXPECT_GT(std::stol(out.substr(seq + 13)) + std::stol(out.substr(mf + 13)), 0) << out.substr(rx, 160);
}

}  // namespace
