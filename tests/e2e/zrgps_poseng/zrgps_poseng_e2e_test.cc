// zrgps's position side end to end against the GPS chip simulator: a periodic request of
// 1000 ms written into the control FIFO goes through the request state machine (admitted
// onto the pending stack, activated into the bag, removed at the stop), the chip's epochs
// run it, and the NMEA FIFO carries one position report a second until the stop (no fix:
// the chip's sky is empty); a chip
// that goes quiet ends the daemon with the communication-breakdown code. Scaled clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "zrgps_daemon.h"

using namespace std::chrono_literals;

namespace {

const double kScale = 10;

const char* const kLogFacilities = "LOG_ZRLAPI|LOG_ASIC_IO|LOG_DEV_NAV";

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

// NMEA checksum: XOR of the characters between '$' and '*'.
bool ChecksumOk(const std::string& s) {
    size_t star = s.find('*');
    if (s.empty() || s[0] != '$' || star == std::string::npos || star + 3 > s.size()) return false;
    unsigned x = 0;
    for (size_t i = 1; i < star; ++i) x ^= (unsigned char)s[i];
    return std::stoul(s.substr(star + 1, 2), nullptr, 16) == x;
}

struct Sim {
    Sim(e2e::TempRoot& root, const std::vector<std::string>& extra = {}) : root(root) {
        std::vector<std::string> argv = {
            SIM_BIN,         "--record", root.file("/chip.rec"), "--ready-file", root.file("/chip.ready"),
            "--personality", "t3vb",     "--tcp-listen",         "127.0.0.1:0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        proc.reset(new e2e::Process(root, argv, {}, kScale));
        EXPECT_TRUE(e2e::wait_until([&] { return root.exists("/chip.ready"); }, 10s)) << proc->output();
        std::istringstream in(root.exists("/chip.ready") ? root.read_file("/chip.ready") : "");
        std::string kind, host;
        while (in >> kind)
            if (kind == "tcp-listen") in >> host >> port;
    }
    e2e::TempRoot& root;
    std::unique_ptr<e2e::Process> proc;
    int port = 0;
};

// The daemon's control FIFO (writer end) and NMEA FIFO (reader end).
struct Fifos {
    Fifos(e2e::TempRoot& root, e2e::Process& p) : p(p) {
        EXPECT_TRUE(e2e::wait_until([&] { return root.exists("/data/gps/zrgpsctrl"); }, 20s)) << p.output();
        EXPECT_TRUE(e2e::wait_until(
            [&] {
                ctrl = open(root.file("/data/gps/zrgpsctrl").c_str(), O_WRONLY | O_NONBLOCK);
                return ctrl >= 0;
            },
            10s))
            << p.output();
        nmea = open(root.file("/var/run/gpspipe").c_str(), O_RDONLY | O_NONBLOCK);
    }
    ~Fifos() {
        if (ctrl >= 0) close(ctrl);
        if (nmea >= 0) close(nmea);
    }
    bool Send(const std::string& line, const std::string& answer) {
        return ZrgpsSendAndWait(
            ctrl, [&] { return p.output(); }, line, answer, 20s);
    }
    // Everything the daemon wrote into the NMEA FIFO so far.
    const std::string& Nmea() {
        char buf[4096];
        ssize_t n;
        while (nmea >= 0 && (n = read(nmea, buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
        return text;
    }
    // The GGA sentences, with a fix or without.
    std::vector<std::string> Reports() {
        std::vector<std::string> out;
        std::istringstream in(Nmea());
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("$GPGGA,", 0) == 0) out.push_back(line);
        }
        return out;
    }
    // The GGA sentences with a position fix.
    std::vector<std::string> Fixes() {
        std::vector<std::string> out;
        std::istringstream in(Nmea());
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("$GPGGA,", 0) != 0) continue;
            auto f = ZrgpsNmeaFields(line);
            if (f.size() > 6 && !f[6].empty() && f[6] != "0") out.push_back(line);
        }
        return out;
    }
    e2e::Process& p;
    int ctrl = -1, nmea = -1;
    std::string text;
};

void MakeDirs(const e2e::TempRoot& root) {
    for (const char* d : {"/tmp", "/data", "/data/gps", "/var", "/var/run"})
        mkdir(root.file(d).c_str(), 0755);
    // The reader is there before the daemon writes, so that no sentence is lost.
    mkfifo(root.file("/var/run/gpspipe").c_str(), 0660);
}

TEST(ZrgpsPosEngE2e, PeriodicRequestGivesOnePositionReportASecond) {
    e2e::TempRoot root;
    MakeDirs(root);
    Sim sim(root);
    ASSERT_NE(sim.port, 0);
    root.write_file("/cfg.xml", ZrgpsSimConfig(sim.port, kLogFacilities));
    e2e::Process p(root, {ZRGPS_BIN, "-c", root.file("/cfg.xml")}, {}, kScale);
    Fifos f(root, p);
    ASSERT_GE(f.ctrl, 0);
    ASSERT_GE(f.nmea, 0);
    // The chip's sky is empty: the assistance position seeds the filter but is never
    // reported as a fix of its own.
    ASSERT_TRUE(f.Send("irm set_aid pos Lat 37.5 Lon -122.25 Alt 30 HorAcc 20 VerAcc 30\n",
                       "IRM: ZrctIrmSetAid_pos 37.500000,-122.250000,30.0 [20.0,30.0] 0 = 1\n"))
        << p.output();
    ASSERT_TRUE(f.Send("irm req_pos nmea1 period 1000\n", "\tIRM:per\n")) << p.output();
    // Ten seconds of the request (scaled): a report each second.
    ASSERT_TRUE(e2e::wait_until([&] { return f.Reports().size() >= 11; }, 60s)) << p.output() << f.Nmea();
    ASSERT_TRUE(f.Send("irm stop nmea1\n", "IRM: ZRCT_IRM_CMD_STOP\n")) << p.output();
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            return p.output().find("->smRqRtr::idle(Q_ENTRY_SIG") != std::string::npos &&
                   ZrgpsCountOf(p.output(), "->smRqRtr::idle(Q_ENTRY_SIG") >= 2;
        },
        30s))
        << p.output();
    ASSERT_TRUE(f.Send("irm quit\n", "IRM: ZRCT_IRM_CMD_QUIT\n")) << p.output();
    int code = -1;
    ASSERT_TRUE(p.wait_exit(30s, &code)) << p.output();
    const std::string out = p.output();
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("Navrix exit code 0: ok"), std::string::npos) << out;
    EXPECT_EQ(out.find("Communication breakdown"), std::string::npos) << out;

    // The machine's road, traced: the assistance in idle turns the chip on, the request is
    // admitted (status 0) while the machine waits for the chip, the chip's start activates it
    // into the bag and leads to processing; the stop removes it and the next epoch sends the
    // chip to standby, then the machine is idle again.
    EXPECT_TRUE(InOrder(out, {"->smRqRtr::initial(",
                              "->smRqRtr::idle(Q_ENTRY_SIG",
                              "->smRqRtr::idle(US2PE_ASSTDATA",
                              "->smRqRtr::idle(Q_EXIT_SIG",
                              "->smRqRtr::wait4me(Q_ENTRY_SIG",
                              "StartRequest ZR_REQ_PERIODIC",
                              "ZrReqSm: add pend req ZR_REQ_PERIODIC ok",
                              "->smRqRtr::wait4me(US2PE_START_REQUEST",
                              "->smRqRtr::wait4me(ME2PE_ME_IS_ON",
                              "ZrReqSm: add actv req ZR_REQ_PERIODIC\n",
                              "->smRqRtr::wait4me(Q_EXIT_SIG",
                              "->smRqRtr::processing(Q_ENTRY_SIG",
                              "->smRqRtr::processing(PE2PE_POST_ENTRY_EVENT",
                              "->smRqRtr::processing(ME2PE_NEW_MEAS",
                              "->smRqRtr::processing(US2PE_STOP_REQUEST",
                              "ZrPeReqBag: terminate request ZR_REQ_PERIODIC",
                              "RequestDone ZR_REQ_PERIODIC",
                              "->smRqRtr::processing(ME2PE_NEW_MEAS",
                              "->smRqRtr::processing(Q_EXIT_SIG",
                              "->smRqRtr::standby(Q_ENTRY_SIG",
                              "ZrQuillCtrl::AsicToStandby()",
                              "->smRqRtr::standby(ME2PE_ME_IS_OFF",
                              "->smRqRtr::standby(Q_EXIT_SIG",
                              "->smRqRtr::idle(Q_ENTRY_SIG",
                              "IRM: ZRCT_IRM_CMD_QUIT"}))
        << out;
    EXPECT_EQ(ZrgpsCountOf(out, "ZrReqSm: add actv req ZR_REQ_PERIODIC ERR"), 0u) << out;

    // Every report: a good checksum, no fix and no position.
    const std::vector<std::string> reports = f.Reports();
    ASSERT_GE(reports.size(), 11u);
    for (const std::string& s : reports) {
        EXPECT_TRUE(ChecksumOk(s)) << s;
        auto fl = ZrgpsNmeaFields(s);
        ASSERT_GT(fl.size(), 9u) << s;
        EXPECT_EQ(fl[2], "") << s;
        EXPECT_EQ(fl[4], "") << s;
        EXPECT_EQ(fl[6], "0") << s;
        // No time is given and the chip decodes none: the time field stays empty rather
        // than carrying a placeholder a reader would take as real.
        EXPECT_EQ(fl[1], "") << s;
    }
    EXPECT_TRUE(f.Fixes().empty());
}

// The chip stops its heartbeats once the request runs: the watchdog ends the engine and the
// daemon with the communication-breakdown code.
TEST(ZrgpsPosEngE2e, ChipThatStopsAnsweringEndsWithCommunicationBreakdown) {
    e2e::TempRoot root;
    MakeDirs(root);
    Sim sim(root, {"--fault", "hb-stop after=4"});
    ASSERT_NE(sim.port, 0);
    root.write_file("/cfg.xml", ZrgpsSimConfig(sim.port, kLogFacilities));
    e2e::Process p(root, {ZRGPS_BIN, "-c", root.file("/cfg.xml")}, {}, kScale);
    Fifos f(root, p);
    ASSERT_GE(f.ctrl, 0);
    ASSERT_TRUE(f.Send("irm req_pos nmea1 period 1000\n", "\tIRM:per\n")) << p.output();
    int code = -1;
    ASSERT_TRUE(p.wait_exit(90s, &code)) << p.output();
    const std::string out = p.output();
    EXPECT_EQ(code, 1) << out;
    EXPECT_TRUE(InOrder(out, {"->smRqRtr::processing(Q_ENTRY_SIG", "->smRqRtr::processing(ME2PE_NEW_MEAS",
                              "SetDeathCause(1)", "Abnormal ZrEngine stop. Communication has broken down!",
                              "Navrix exit code 1: COMMUNICATIONS_BREAKDOWN"}))
        << out;
}

}  // namespace
