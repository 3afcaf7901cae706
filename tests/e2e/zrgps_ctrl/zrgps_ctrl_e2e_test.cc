// zrgps driven from outside: one-line commands written into its control FIFO, each with the
// answer it logs (bad ones refused while the daemon goes on), and the job runner's task
// order, banners and result dumps; once against the GPS chip simulator. Scaled clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"

using namespace std::chrono_literals;

namespace {

const double kScale = 10;

std::string Config(const std::string& port, const std::string& job, const std::string& zrl = "") {
    return "<?xml version=\"1.0\"?>\n<zrgps>\n"
           "  <hal acPortName=\"" +
           port +
           "\" lBaudRate=\"230400\" cLogEnableInitState=\"true\" bPrintToConsole=\"1\"/>\n"
           "  <zrl " +
           zrl + " LogPriMask=\"LOG_DEBUG\" LogFacMask=\"LOG_ZRLAPI|LOG_ASIC_IO\"/>\n" + job + "</zrgps>\n";
}

size_t CountOf(const std::string& all, const std::string& text) {
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
}

bool InOrder(const std::string& all, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (auto& t : texts) {
        size_t f = all.find(t, at);
        if (f == std::string::npos) {
            ADD_FAILURE() << "missing or out of order: " << t;
            return false;
        }
        at = f + 1;
    }
    return true;
}

void MakeDirs(const e2e::TempRoot& root) {
    for (const char* d : {"/tmp", "/data", "/data/gps", "/var", "/var/run"})
        mkdir(root.file(d).c_str(), 0755);
}

// The writer's end of the control FIFO, kept open so that every line is one read.
struct Ctrl {
    Ctrl(e2e::TempRoot& root, e2e::Process& p) : root(root), p(p) {
        EXPECT_TRUE(e2e::wait_until([&] { return root.exists("/data/gps/zrgpsctrl"); }, 20s)) << p.output();
        EXPECT_TRUE(e2e::wait_until(
            [&] {
                fd = open(root.file("/data/gps/zrgpsctrl").c_str(), O_WRONLY | O_NONBLOCK);
                return fd >= 0;
            },
            10s))
            << p.output();
    }
    ~Ctrl() {
        if (fd >= 0) close(fd);
    }
    // Writes a line and waits until the daemon has logged it and the answer.
    bool Send(const std::string& line, const std::string& answer) {
        size_t before = CountOf(p.output(), "] CMD\n");
        if (write(fd, line.data(), line.size()) != (ssize_t)line.size()) return false;
        return e2e::wait_until(
            [&] {
                std::string out = p.output();
                return CountOf(out, "] CMD\n") > before && out.find(answer, mark) != std::string::npos;
            },
            10s);
    }
    // Only what the daemon logged after this point counts for the next answers.
    void Mark() { mark = p.output().size(); }
    e2e::TempRoot& root;
    e2e::Process& p;
    int fd = -1;
    size_t mark = 0;
};

TEST(ZrgpsCtrlE2e, CommandsActAndBadOnesAreRefusedWhileTheDaemonGoesOn) {
    e2e::TempRoot root;
    MakeDirs(root);
    root.write_file("/cfg.xml", Config("null", ""));
    // No job: the daemon serves its modules until it is told to quit.
    e2e::Process p(root, {ZRGPS_BIN, "-c", root.file("/cfg.xml")}, {}, kScale);
    Ctrl ctrl(root, p);
    ASSERT_GE(ctrl.fd, 0);
    struct stat st;
    ASSERT_EQ(stat(root.file("/data/gps/zrgpsctrl").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    struct Case {
        std::string line;
        std::string answer;
    } cases[] = {
        {"x quit\n", "IRM: Unknown cmd\n"},  // too short to be one
        {"req_pos nmea1\n", "IRM: Unknown cmd\n"},
        {"irm nosuchcommand 1 2\n", "IRM: Unknown cmd\n"},
        {"irm xev file\n", "IRM: Unknown cmd\n"},
        {"irm " + std::string(250, 'q') + "\n", "IRM: Unknown cmd\n"},
        {"irm \x01\x02\xff\xfe\n", "IRM: Unknown cmd\n"},
        {"irm stop nosuch\n", "IRM: req not found\n"},
        {"irm set_aid pos Lat north\n", "IRM: ZrctIrmSetAid_pos illegal parameter \"Lat\" = \"north\"\n"},
        {"irm set_aid pos Lat 37.5 Lon -122.25 AgeSec 5\n",
         "IRM: ZrctIrmSetAid_pos 37.500000,-122.250000,50.0 [10000.0,3000.0] 5 = 1\n"},
        {"irm set_aid freq offst_ppb 100 unc_ppb 20\n", "ZrEngine::RefFreqStatus(100, 20)[4,"},
        {"irm clk_unc_change unc 2000\n", "ZrEngine::RefFreqStatus(0, 2000)[5,"},
        {"irm set_aid wind\n", "IRM: ZrctIrmSetAid unknown aiding \"wind\"\n"},
        {"irm ref_time week 2000\n", "IRMSetRefTime:: Incorrect formatting flagsRcvd 1\n"},
        {"irm ref_time week 2000 tow 345600000\n", "ZrEngine::SetAsstTime(2000, 345600000 1000"},
        {"irm cpu medium7\n", "\tCPU NORM(7)"},
        {"irm pps 1 100 200\n", "\aPPS ON\n"},
        {"irm pwm on\n", "ZrEngine::EnablePowerSave(T)"},
        {"irm flight_mode 1\n", "IRM: ZRCT_IRM_FLIGHT_MODE,1\n"},
        {"irm fix_status\n", "ZrEngine::SetFixStatus\n"},
        {"irm req_pos nmea1 period 2000 acc 50\n", "\tIRM:per\n"},
        {"irm stop nmea1\n", "IRM: ZRCT_IRM_CMD_STOP\n"},
        {"irm req_pos_single one timeout 1\n", "\tIRM:ss(1s)\n"},
        {"irm stop all\n", "IRM: ZRCT_IRM_CMD_STOP\n"},
        {"irm clear ignore_pos true ignore_osc true\n", "IRM: ZRCT_IRM_CMD_CLEAR\n"},
        {"irm startup ignore_nav true rtc_error_ms 5000\n", "NvStorageToIgnore in startup event [00000002]"},
    };
    for (auto& c : cases) {
        ctrl.Mark();
        EXPECT_TRUE(ctrl.Send(c.line, c.answer)) << c.line << "\n" << p.output().substr(ctrl.mark);
        ASSERT_TRUE(p.running()) << c.line << p.output();
    }
    // The periodic request went to the engine with its period and was removed again.
    EXPECT_NE(p.output().find("IRM: [irm req_pos nmea1 period 2000 acc 50\n] CMD"), std::string::npos);
    ctrl.Mark();
    ASSERT_TRUE(ctrl.Send("irm quit\n", "IRM: ZRCT_IRM_CMD_QUIT\n")) << p.output();
    int code = -1;
    ASSERT_TRUE(p.wait_exit(20s, &code)) << p.output();
    EXPECT_EQ(code, 0) << p.output();
    EXPECT_NE(p.output().find("Navrix exit code 0: ok"), std::string::npos) << p.output();
    EXPECT_FALSE(root.exists("/data/gps/zrgpsctrl"));
}

TEST(ZrgpsCtrlE2e, AbortEndsWithTheAbortCode) {
    e2e::TempRoot root;
    MakeDirs(root);
    root.write_file("/cfg.xml", Config("null", ""));
    e2e::Process p(root, {ZRGPS_BIN, "-c", root.file("/cfg.xml")}, {}, kScale);
    Ctrl ctrl(root, p);
    ASSERT_GE(ctrl.fd, 0);
    ASSERT_TRUE(ctrl.Send("irm abort\n", "IRM: ZRCT_IRM_CMD_ABORT\n")) << p.output();
    int code = -1;
    ASSERT_TRUE(p.wait_exit(20s, &code)) << p.output();
    EXPECT_EQ(code, 4) << p.output();
    EXPECT_NE(p.output().find("Navrix exit code 4: ABORT"), std::string::npos) << p.output();
}

// Two tasks, the first run twice, the whole list twice: the banners in that order, one
// engine run per task run, the GPS data dump of each run of the second task, then the end.
TEST(ZrgpsCtrlE2e, JobRunnerRunsTasksInOrderWithBannersAndDumps) {
    e2e::TempRoot root;
    MakeDirs(root);
    root.write_file(
        "/cfg.xml",
        Config("null",
               "  <job id=\"J\" repeat=\"2\">\n"
               "    <task id=\"t1\" repeat=\"2\">\n      <startup rtc_error_ms=\"3000\"/>\n"
               "      <req_pos_single timeout=\"1\"/>\n    </task>\n"
               "    <task id=\"t2\">\n      <req_zrl_data/>\n      <req_pos_single timeout=\"1\"/>\n"
               "    </task>\n  </job>\n"));
    e2e::Process p(root, {ZRGPS_BIN, "-c", root.file("/cfg.xml"), "J"}, {}, kScale);
    int code = -1;
    ASSERT_TRUE(p.wait_exit(60s, &code)) << p.output();
    const std::string out = p.output();
    EXPECT_EQ(code, 0) << out;
    std::vector<std::string> order;
    for (int r = 0; r < 2; ++r) {
        order.push_back("---TASK---<J-t1>---TASK---|1 of 2|\n");
        order.push_back("NvStorageToIgnore in startup event");
        order.push_back("Finished loading components");
        order.push_back("---TASK---<J-t1>---TASK---|2 of 2|\n");
        order.push_back("Finished loading components");
        order.push_back("---TASK---<J-t2>---TASK---|1 of 1|\n");
        order.push_back("<zrlData>\n");
        order.push_back("</zrlData>\n");
    }
    order.push_back("Navrix exit code 0: ok");
    EXPECT_TRUE(InOrder(out, order)) << out;
    EXPECT_EQ(CountOf(out, "---TASK---<J-t1>"), 4u) << out;
    EXPECT_EQ(CountOf(out, "---TASK---<J-t2>"), 2u) << out;
    EXPECT_EQ(CountOf(out, "<zrlData>\n"), 2u) << out;
}

struct Sim {
    Sim(e2e::TempRoot& root, const std::string& personality, const std::string& sky = "") : root(root) {
        std::vector<std::string> argv = {
            SIM_BIN,         "--record",  root.file("/chip.rec"), "--ready-file", root.file("/chip.ready"),
            "--personality", personality, "--tcp-listen",         "127.0.0.1:0"};
        if (!sky.empty()) argv.insert(argv.end(), {"--sky", sky});
        proc.reset(new e2e::Process(root, argv, {}, kScale));
        EXPECT_TRUE(e2e::wait_until([&] { return root.exists("/chip.ready"); }, 10s)) << proc->output();
        std::istringstream in(root.exists("/chip.ready") ? root.read_file("/chip.ready") : "");
        std::string kind, host;
        while (in >> kind)
            if (kind == "tcp-listen") in >> host >> port;
    }
    std::string Record() const { return root.exists("/chip.rec") ? root.read_file("/chip.rec") : ""; }
    e2e::TempRoot& root;
    std::unique_ptr<e2e::Process> proc;
    int port = 0;
};

// A periodic request started from the control FIFO brings the simulated chip up and
// runs its epochs until the FIFO stops it and quits.
TEST(ZrgpsCtrlE2e, FifoRequestDrivesTheChipUntilStopAndQuit) {
    e2e::TempRoot root;
    MakeDirs(root);
    Sim sim(root, "t3vb");
    ASSERT_NE(sim.port, 0);
    root.write_file("/cfg.xml", Config("tcp:127.0.0.1:" + std::to_string(sim.port), "",
                                       "RfType=\"ZR_RF_T3VB_QNTR\" FrqPlan=\"FRQ_PLAN_26MHZ_2PPM\""));
    e2e::Process p(root, {ZRGPS_BIN, "-c", root.file("/cfg.xml")}, {}, kScale);
    Ctrl ctrl(root, p);
    ASSERT_GE(ctrl.fd, 0);
    ASSERT_TRUE(ctrl.Send("irm req_pos nmea1 period 1000\n", "\tIRM:per\n")) << p.output();
    // Epochs follow the chip's heartbeats.
    ASSERT_TRUE(e2e::wait_until([&] { return CountOf(p.output(), "ZrPosEng::SetEpochTime(") >= 3; }, 60s))
        << p.output();
    EXPECT_NE(sim.Record().find("chip heartbeat-cmd"), std::string::npos) << sim.Record();
    ctrl.Mark();
    ASSERT_TRUE(ctrl.Send("irm stop nmea1\n", "IRM: ZRCT_IRM_CMD_STOP\n")) << p.output();
    ASSERT_TRUE(ctrl.Send("irm quit\n", "IRM: ZRCT_IRM_CMD_QUIT\n")) << p.output();
    int code = -1;
    ASSERT_TRUE(p.wait_exit(30s, &code)) << p.output();
    EXPECT_EQ(code, 0) << p.output();
    EXPECT_EQ(p.output().find("Communication breakdown"), std::string::npos) << p.output();
}

// A factory-test frequency scan started from the control FIFO (which gives the scan its
// default sweep, 197112 to 199738 Hz above L1 in 525 Hz steps, and no report per point):
// the chip gets the sweep's CW programs, the scan's summary comes back from inside the
// sweep, the request ends with it, and the daemon takes the next request. The simulator's
// tone cannot be put this far from L1; the job test below finds it.
TEST(ZrgpsCtrlE2e, FactoryFrequencyScanFromTheFifoEndsAndTheNextRequestRuns) {
    e2e::TempRoot root;
    MakeDirs(root);
    Sim sim(root, "t3vb", "seed=5 cw=-125,98300");
    ASSERT_NE(sim.port, 0);
    root.write_file("/cfg.xml", Config("tcp:127.0.0.1:" + std::to_string(sim.port), "",
                                       "RfType=\"ZR_RF_T3VB_QNTR\" FrqPlan=\"FRQ_PLAN_26MHZ_2PPM\""));
    e2e::Process p(root, {ZRGPS_BIN, "-c", root.file("/cfg.xml")}, {}, kScale);
    Ctrl ctrl(root, p);
    ASSERT_GE(ctrl.fd, 0);
    ASSERT_TRUE(ctrl.Send("irm factory ft1 prn 21 duration_sec 300 ZR_FACT_TEST_ITEMS ZR_FACT_TEST_CW\n",
                          "IRM: ZrctIrmStartFactory\n"))
        << p.output();
    ASSERT_TRUE(e2e::wait_until([&] { return p.output().find(", last)\n") != std::string::npos; }, 120s))
        << p.output() << sim.Record();
    const std::string out = p.output();
    const size_t end = out.find(", last)\n");
    // Without report-each only the summary is reported.
    EXPECT_EQ(CountOf(out, "ZrPosEng::CwTestReport("), 1u) << out;
    const size_t at = out.rfind("ZrPosEng::CwTestReport(", end);
    ASSERT_NE(at, std::string::npos) << out;
    char valid[16] = {};
    unsigned kind = 0;
    double dbm = 0, ppb = 0;
    ASSERT_EQ(sscanf(out.c_str() + at, "ZrPosEng::CwTestReport(%15[a-z], %u, %lf dBm, %lf ppb", valid, &kind,
                     &dbm, &ppb),
              4)
        << out.substr(at, 120);
    // Six points of the sweep went to the chip; the summary is one of them.
    EXPECT_GE(CountOf(sim.Record(), "kind=cw"), 6u) << sim.Record();
    if (strcmp(valid, "valid") == 0) {
        EXPECT_EQ(kind, 1u);
        EXPECT_GT(ppb * 1e-9 * 1575.42e6, 197112.0 - 525.0) << out.substr(at, 120);
        EXPECT_LT(ppb * 1e-9 * 1575.42e6, 199738.0 + 525.0) << out.substr(at, 120);
    }
    ASSERT_TRUE(e2e::wait_until(
        [&] { return p.output().find("RequestDone ZR_REQ_FACTORY_TEST", end) != std::string::npos; }, 30s))
        << p.output().substr(at);
    ctrl.Mark();
    ASSERT_TRUE(ctrl.Send("irm req_pos nmea1 period 1000\n", "\tIRM:per\n")) << p.output();
    ASSERT_TRUE(e2e::wait_until(
        [&] { return p.output().find("StartRequest ZR_REQ_PERIODIC", ctrl.mark) != std::string::npos; }, 30s))
        << p.output().substr(ctrl.mark);
    EXPECT_EQ(p.output().find("ZR_REQ_FACTORY_TEST already started", ctrl.mark), std::string::npos)
        << p.output();
    ASSERT_TRUE(ctrl.Send("irm stop nmea1\n", "IRM: ZRCT_IRM_CMD_STOP\n")) << p.output();
    ASSERT_TRUE(ctrl.Send("irm quit\n", "IRM: ZRCT_IRM_CMD_QUIT\n")) << p.output();
    int code = -1;
    ASSERT_TRUE(p.wait_exit(30s, &code)) << p.output();
    EXPECT_EQ(code, 0) << p.output();
}

// A job's frequency scan with a report per point: every point comes back, the strongest
// stands at the simulator's tone within the scan's step and reads its level within 1 dB,
// and the scan's end ends the job. A table of tone levels (within the test's calibrated
// range, which ends at -119 dBm) and frequencies.
struct ToneCase {
    const char* name;
    double dbm, hz;
    int fromHz, toHz, stepHz;
};
class ZrgpsCwScan : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ZrgpsCwScan, FrequencyScanReportsEveryPointAndTheTone) {
    const ToneCase& c = GetParam();
    e2e::TempRoot root;
    MakeDirs(root);
    const double toneHz = c.hz;
    char cw[64];
    snprintf(cw, sizeof cw, "seed=5 cw=%.1f,%d", c.dbm, (int)c.hz);
    Sim sim(root, "t3vb", cw);
    ASSERT_NE(sim.port, 0);
    char task[256];
    snprintf(task, sizeof task,
             "  <job id=\"J\">\n    <task id=\"s\"><req_freq_scan init_freq=\"%d\" end_freq=\"%d\" "
             "step_freq=\"%d\" acq_time=\"250\"/></task>\n  </job>\n",
             c.fromHz, c.toHz, c.stepHz);
    const size_t points = (size_t)((c.toHz - c.fromHz) / c.stepHz + 1);
    root.write_file("/cfg.xml", Config("tcp:127.0.0.1:" + std::to_string(sim.port), task,
                                       "RfType=\"ZR_RF_T3VB_QNTR\" FrqPlan=\"FRQ_PLAN_26MHZ_2PPM\""));
    e2e::Process p(root, {ZRGPS_BIN, "-c", root.file("/cfg.xml"), "J"}, {}, kScale);
    int code = -1;
    ASSERT_TRUE(p.wait_exit(120s, &code)) << p.output();
    const std::string out = p.output();
    EXPECT_EQ(code, 0) << out;
    // Eleven points, each reported, then the summary.
    std::vector<double> hz;
    double bestDbm = -1e9, bestHz = 0, lastHz = 0, lastDbm = 0;
    bool sawLast = false;
    for (size_t at = out.find("ZrPosEng::CwTestReport("); at != std::string::npos;
         at = out.find("ZrPosEng::CwTestReport(", at + 1)) {
        char valid[16] = {};
        unsigned kind = 0;
        double dbm = 0, ppb = 0;
        ASSERT_EQ(sscanf(out.c_str() + at, "ZrPosEng::CwTestReport(%15[a-z], %u, %lf dBm, %lf ppb", valid,
                         &kind, &dbm, &ppb),
                  4)
            << out.substr(at, 120);
        const bool last = out.compare(out.find(')', at) - 6, 6, ", last") == 0;
        ASSERT_FALSE(sawLast) << "a report after the summary: " << out.substr(at, 120);
        if (last) {
            sawLast = true;
            EXPECT_STREQ(valid, "valid");
            lastHz = ppb * 1e-9 * 1575.42e6;
            lastDbm = dbm;
            continue;
        }
        hz.push_back(ppb * 1e-9 * 1575.42e6);
        if (strcmp(valid, "valid") == 0 && dbm > bestDbm) {
            bestDbm = dbm;
            bestHz = hz.back();
        }
    }
    ASSERT_TRUE(sawLast) << out;
    EXPECT_EQ(hz.size(), points) << out;
    EXPECT_NEAR(bestHz, toneHz, c.stepHz) << out;
    EXPECT_NEAR(lastHz, bestHz, 1e-3) << out;
    EXPECT_NEAR(lastDbm, bestDbm, 0.05) << out;
    EXPECT_NEAR(bestDbm, c.dbm, 1.0) << out;
    EXPECT_GE(CountOf(sim.Record(), "kind=cw"), points) << sim.Record();
    EXPECT_NE(out.find("RequestDone ZR_REQ_FACTORY_TEST"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Tones, ZrgpsCwScan,
                         ::testing::Values(ToneCase{"below_l1_at_125", -125, -6400, -12000, -2000, 1000},
                                           ToneCase{"below_l1_at_140", -140, -6400, -12000, -2000, 1000},
                                           ToneCase{"near_l1_at_135", -135, -3150, -8000, 2000, 500},
                                           ToneCase{"above_l1_at_130", -130, 2300, -3000, 7000, 1000},
                                           ToneCase{"above_l1_at_122", -122, 7770, 3000, 12000, 1000}),
                         [](const ::testing::TestParamInfo<ToneCase>& i) {
                             return std::string(i.param.name);
                         });

// A stand-in radio daemon on the control-plane socket: an RRLP and an RRC payload, a reset
// marker and a UE state reach the daemon's modules; a broken record and a daemon that
// vanishes and comes back leave the daemon serving.
std::vector<unsigned char> CpRecord(unsigned type, unsigned value, const std::vector<unsigned char>& payload,
                                    int lengthDelta = 0) {
    std::vector<unsigned char> m;
    unsigned w[3] = {type, value, (unsigned)((int)payload.size() + lengthDelta)};
    for (unsigned x : w)
        for (int b = 0; b < 4; ++b) m.push_back((unsigned char)(x >> (8 * b)));
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

int CpConnect(const e2e::TempRoot& root) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string path = root.file("/dev/socket/cp");
    memcpy(a.sun_path, path.c_str(), path.size());
    if (connect(fd, (sockaddr*)&a, sizeof a) == 0) return fd;
    close(fd);
    return -1;
}

TEST(ZrgpsCtrlE2e, RadioDaemonPeerOnTheControlPlaneSocket) {
    e2e::TempRoot root;
    MakeDirs(root);
    mkdir(root.file("/dev").c_str(), 0755);
    mkdir(root.file("/dev/socket").c_str(), 0755);
    std::string cfg = Config("null", "");
    cfg.replace(cfg.find("bPrintToConsole"), 0, "cpApiSockName=\"/dev/socket/cp\" ");
    root.write_file("/cfg.xml", cfg);
    e2e::Process p(root, {ZRGPS_BIN, "-c", root.file("/cfg.xml")}, {}, kScale);
    int fd = -1;
    ASSERT_TRUE(e2e::wait_until([&] { return (fd = CpConnect(root)) >= 0; }, 20s)) << p.output();
    auto sendRec = [&](const std::vector<unsigned char>& m) {
        ASSERT_EQ(send(fd, m.data(), m.size(), MSG_NOSIGNAL), (ssize_t)m.size());
    };
    auto seen = [&](const std::string& text, size_t count) {
        return e2e::wait_until([&] { return CountOf(p.output(), text) >= count; }, 10s);
    };
    sendRec(CpRecord(1, 0, {1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(seen("RRLP: payload of 7 bytes\n", 1)) << p.output();
    sendRec(CpRecord(1, 1, {9, 9, 9}));
    EXPECT_TRUE(seen("RRC: payload of 3 bytes\n", 1)) << p.output();
    sendRec(CpRecord(3, 1, {}));
    EXPECT_TRUE(seen("RRC: payload of 5 bytes\n", 1)) << p.output();
    sendRec(CpRecord(2, 0, {2, 0, 0, 0}));
    EXPECT_TRUE(seen("C-Plan: GpsHalControlPlanSetUeState:ril(1), protocol(0)\n", 1)) << p.output();
    sendRec(CpRecord(1, 0, {1, 2}, 5));
    EXPECT_TRUE(seen("C-Plan: malformed record", 1)) << p.output();
    close(fd);
    EXPECT_TRUE(seen("C-Plan: radio daemon left\n", 1)) << p.output();
    ASSERT_TRUE(e2e::wait_until([&] { return (fd = CpConnect(root)) >= 0; }, 10s)) << p.output();
    sendRec(CpRecord(1, 0, {1}));
    EXPECT_TRUE(seen("RRLP: payload of 1 bytes\n", 1)) << p.output();
    close(fd);
    ASSERT_TRUE(p.running()) << p.output();
    Ctrl ctrl(root, p);
    ASSERT_TRUE(ctrl.Send("irm quit\n", "IRM: ZRCT_IRM_CMD_QUIT\n")) << p.output();
    int code = -1;
    ASSERT_TRUE(p.wait_exit(20s, &code)) << p.output();
    EXPECT_EQ(code, 0) << p.output();
    // The socket goes with the daemon.
    EXPECT_FALSE(root.exists("/dev/socket/cp"));
}

// A job's benchmark request: both reports in the daemon's log, in order, and the job ends.
TEST(ZrgpsCtrlE2e, BenchmarkRequestReportsBothBenchmarks) {
    e2e::TempRoot root;
    MakeDirs(root);
    root.write_file("/cfg.xml",
                    Config("null", "  <job id=\"J\">\n    <task id=\"b\"><req_bench/></task>\n  </job>\n"));
    // On this clock the Whetstone run's hundred seconds pass in two.
    e2e::Process p(root, {ZRGPS_BIN, "-c", root.file("/cfg.xml"), "J"}, {}, 50);
    int code = -1;
    ASSERT_TRUE(p.wait_exit(90s, &code)) << p.output();
    const std::string out = p.output();
    EXPECT_EQ(code, 0) << out;
    EXPECT_TRUE(InOrder(
        out, {"---TASK---<J-b>---TASK---|1 of 1|\n", "Dhrystone Benchmark, Version 1.1 (Language: C)\n",
              "Dhrystones/sec: ", "Double Precision C/C++ Whetstone Benchmark\n", "Calibrate\n",
              "Passes (x 100)\n", "N1 floating point", "N8 exp,sqrt etc. ", "MWIPS             ",
              "Results  to  load  to  spreadsheet              ", "Navrix exit code 0: ok"}))
        << out;
    EXPECT_EQ(out.find("Wrong answer"), std::string::npos) << out;
}

}  // namespace
