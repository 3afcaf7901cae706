// zrgps's process life under attack: a sparse configuration of more than 1 GiB and an
// endless one through a FIFO, job names the file does not hold, a planted link at the pid
// file's path, and SIGTERM / SIGINT followed by a restart in the same root.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"

using namespace std::chrono_literals;

namespace {

const double kScale = 10;

std::string Config(const std::string& port, const std::string& requests) {
    return "<?xml version=\"1.0\"?>\n<zrgps>\n"
           "  <hal acPortName=\"" +
           port +
           "\" cLogEnableInitState=\"true\" bPrintToConsole=\"1\"/>\n"
           "  <zrl LogPriMask=\"LOG_DEBUG\" LogFacMask=\"LOG_ZRLAPI|LOG_ASIC_IO\"/>\n"
           "  <job id=\"J\">\n    <task id=\"t\">\n      " +
           requests + "\n    </task>\n  </job>\n</zrgps>\n";
}

using e2e::wait_until;

bool WaitFor(e2e::Process& p, const std::string& text, std::chrono::milliseconds limit) {
    return wait_until([&] { return p.output().find(text) != std::string::npos; }, limit);
}

using Listener = e2e::TcpListener;

// The chip simulator on a free loopback port, its record and ready lines in the root.
struct ChipSim {
    explicit ChipSim(const e2e::TempRoot& root) {
        unlink(root.file("/chip.ready").c_str());  // a former run's
        proc.reset(new e2e::Process(
            root,
            {SIM_BIN, "--record", root.file("/chip.rec"), "--ready-file", root.file("/chip.ready"),
             "--personality", "t3vb", "--tcp-listen", "127.0.0.1:0"},
            {}, kScale));
        EXPECT_TRUE(e2e::wait_until([&] { return root.exists("/chip.ready"); }, 10s)) << proc->output();
        std::string ready = root.exists("/chip.ready") ? root.read_file("/chip.ready") : "";
        size_t at = ready.find("tcp-listen 127.0.0.1 ");
        if (at != std::string::npos) port = atoi(ready.c_str() + at + 21);
    }
    std::unique_ptr<e2e::Process> proc;
    int port = 0;
};

// Passes the daemon's chip link through to the simulator and tells when the daemon closed
// its end.
class LinkRelay {
  public:
    LinkRelay(int daemon, int chip) : daemon_(daemon), chip_(chip), thread_([this] { Run(); }) {}
    ~LinkRelay() {
        stop_ = true;
        thread_.join();
        close(daemon_);
        close(chip_);
    }
    bool DaemonClosed() const { return daemonClosed_; }

  private:
    void Run() {
        char buf[4096];
        while (!stop_) {
            pollfd fds[2] = {{daemon_, POLLIN, 0}, {chip_, POLLIN, 0}};
            if (poll(fds, 2, 50) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    if (i == 0) daemonClosed_ = true;
                    return;
                }
                if (write(fds[1 - i].fd, buf, (size_t)n) != n) return;
            }
        }
    }
    int daemon_, chip_;
    std::atomic<bool> stop_{false}, daemonClosed_{false};
    std::thread thread_;
};

void MakeDirs(const e2e::TempRoot& root) {
    for (const char* d : {"/tmp", "/data", "/data/gps"}) mkdir(root.file(d).c_str(), 0755);
}

// A daemon child left behind by a failed test must not outlive it.
struct DaemonGuard {
    const e2e::TempRoot& root;
    std::string pidFile;
    ~DaemonGuard() {
        if (!root.exists(pidFile)) return;
        int pid = atoi(root.read_file(pidFile).c_str());
        if (pid > 0) kill(pid, SIGKILL);
    }
};

TEST(ZrgpsLifeE2e, ConfigurationOverTheLimitIsRefusedWithoutReadingIt) {
    e2e::TempRoot root;
    // Sparse: more than 1 GiB of zeros that take no room on the disk.
    std::string path = root.file("/big.xml");
    root.write_file("/big.xml", "<?xml version=\"1.0\"?>\n");
    ASSERT_EQ(truncate(path.c_str(), (off_t)1100 << 20), 0);
    std::string out;
    auto start = std::chrono::steady_clock::now();
    int code = e2e::run(root, {ZRGPS_BIN, "-c", path, "J"}, &out, {}, 60s);
    EXPECT_EQ(code, 255) << out;
    EXPECT_NE(out.find("configuration file larger than 16777216 bytes refused"), std::string::npos) << out;
    EXPECT_NE(out.find("Navrix exit code -1: UNKNOWN"), std::string::npos) << out;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_FALSE(root.exists("/data/gps/zrgpsctrl"));
}

TEST(ZrgpsLifeE2e, EndlessConfigurationThroughAFifoStopsAtTheLimit) {
    e2e::TempRoot root;
    std::string path = root.file("/cfg.fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    e2e::Process p(root, {ZRGPS_BIN, "-c", path, "J"});
    // The writer sends until the daemon closes its end; a size no file's stat tells.
    signal(SIGPIPE, SIG_IGN);
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::vector<char> block(1 << 16, ' ');
    size_t sent = 0;
    while (sent < ((size_t)64 << 20)) {
        ssize_t n = write(fd, block.data(), block.size());
        if (n < 0) break;
        sent += (size_t)n;
    }
    int err = errno;
    close(fd);
    EXPECT_EQ(err, EPIPE) << "the daemon read " << sent << " bytes";
    EXPECT_GT(sent, (size_t)16 << 20);
    int code = -1;
    ASSERT_TRUE(p.wait_exit(30s, &code)) << p.output();
    EXPECT_EQ(code, 255) << p.output();
    EXPECT_NE(p.output().find("configuration file larger than 16777216 bytes refused"), std::string::npos);
}

TEST(ZrgpsLifeE2e, JobNameTheFileDoesNotHoldEndsUnknown) {
    e2e::TempRoot root;
    MakeDirs(root);
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"garbage", "\x01\x02 not xml at all <<<>>> \xff\xfe"},
        {"no root element",
         "<?xml version=\"1.0\"?>\n<job id=\"J\"><task id=\"t\"><req_cntin/></task></job>\n"},
        {"other job only", Config("null", "<req_pos_single timeout=\"1\"/>")
                               .replace(Config("null", "").find("<job id=\"J\">"), 12, "<job id=\"K\">")},
        {"broken before the job",
         "<?xml version=\"1.0\"?>\n<zrgps>\n<hal acPortName=\"null\"<hal/>\n"
         "<job id=\"J\"><task id=\"t\"><req_cntin/></task></job></zrgps>\n"},
    };
    for (auto& c : cases) {
        root.write_file("/cfg.xml", c.text);
        for (bool daemon : {false, true}) {
            std::vector<std::string> argv = {ZRGPS_BIN, daemon ? "-p" : "-c"};
            if (daemon) argv.push_back("/tmp/z.pid");
            argv.push_back(root.file("/cfg.xml"));
            argv.push_back("J");
            std::string out;
            int code = e2e::run(root, argv, &out, {{"PLATFORM_TIME_SCALE", "10"}}, 30s);
            // In daemon mode the parent passes on the status of a child that never got ready.
            EXPECT_EQ(code, 255) << c.what << " daemon " << daemon << "\n" << out;
            EXPECT_NE(out.find("Job [J] not found in the configuration"), std::string::npos) << c.what << out;
            EXPECT_NE(out.find("Navrix exit code -1: UNKNOWN"), std::string::npos) << c.what << out;
            EXPECT_EQ(out.find("Navrix exit code 0"), std::string::npos) << c.what << out;
            EXPECT_FALSE(root.exists("/tmp/z.pid")) << c.what;
            EXPECT_FALSE(root.exists("/data/gps/zrgpsctrl")) << c.what;
        }
    }
}

TEST(ZrgpsLifeE2e, ErrorsInsideTheSelectedJobAreLoggedAndTheJobRuns) {
    e2e::TempRoot root;
    std::string cfg = Config("null", "<req_pos_single timeout=\"1\"/>\n      <req_pos_single acc=\"x\"/>");
    root.write_file("/cfg.xml", cfg + "<nosuch/>\n");
    std::string out;
    int code = e2e::run(root, {ZRGPS_BIN, "-c", root.file("/cfg.xml"), "J"}, &out,
                        {{"PLATFORM_TIME_SCALE", "10"}}, 30s);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("token parameter acc failed"), std::string::npos) << out;
    EXPECT_NE(out.find("Finished loading components"), std::string::npos) << out;
    EXPECT_EQ(out.find("not found in the configuration"), std::string::npos) << out;
}

TEST(ZrgpsLifeE2e, PlantedLinkAtThePidFileIsReplacedNotFollowed) {
    e2e::TempRoot root;
    MakeDirs(root);
    root.write_file("/victim", "precious\n", 0644);
    // The default path: the program's name with ".pid" in /tmp.
    const std::string pidFile = "/tmp/zrgps.pid";
    ASSERT_EQ(symlink(root.file("/victim").c_str(), root.file(pidFile).c_str()), 0);
    root.write_file("/cfg.xml", Config("null", "<req_pos_single timeout=\"3000\"/>"));
    DaemonGuard guard{root, pidFile};
    e2e::Process p(root, {ZRGPS_BIN, root.file("/cfg.xml"), "J"}, {}, kScale);
    int code = -1;
    ASSERT_TRUE(p.wait_exit(20s, &code)) << p.output();
    EXPECT_EQ(code, 0) << p.output();
    EXPECT_EQ(root.read_file("/victim"), "precious\n");
    struct stat st;
    ASSERT_EQ(lstat(root.file(pidFile).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    int pid = atoi(root.read_file(pidFile).c_str());
    EXPECT_GT(pid, 0);
    EXPECT_NE(p.output().find("PID " + std::to_string(pid) + " file [" + pidFile + "] created"),
              std::string::npos)
        << p.output();
    // The pid file names a daemon that already serves: its control FIFO is there.
    EXPECT_TRUE(root.exists("/data/gps/zrgpsctrl")) << p.output();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_TRUE(wait_until([&] { return !root.exists(pidFile); }, 20s)) << p.output();
    EXPECT_EQ(root.read_file("/victim"), "precious\n");
    EXPECT_TRUE(WaitFor(p, "Navrix exit code 0: ok", 5s)) << p.output();
}

// Each stop signal, in console mode with the engine running on a TCP link and in daemon
// mode serving its modules without a job, then a restart in the same root.
TEST(ZrgpsLifeE2e, StopSignalsEndTheDaemonInOrderAndItRestarts) {
    e2e::TempRoot root;
    MakeDirs(root);
    // What a normal end leaves in the NVRAM directory, to compare with a signalled one.
    root.write_file("/short.xml", Config("null", "<req_pos_single timeout=\"1\"/>"));
    std::string out;
    ASSERT_EQ(e2e::run(root, {ZRGPS_BIN, "-c", root.file("/short.xml"), "J"}, &out,
                       {{"PLATFORM_TIME_SCALE", "10"}}, 30s),
              0)
        << out;
    bool nvAfterNormalStop = root.exists("/data/gps/zrdata.sto");
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        unlink(root.file("/data/gps/zrdata.sto").c_str());
        {
            ChipSim sim(root);
            ASSERT_NE(sim.port, 0);
            int chip = e2e::tcp_connect(sim.port);
            ASSERT_GE(chip, 0);
            Listener tunnel;
            std::string cfg =
                Config("tcp:127.0.0.1:" + std::to_string(tunnel.port), "<req_pos_single timeout=\"3000\"/>");
            cfg.replace(cfg.find("<zrl "), 5,
                        "<zrl RfType=\"ZR_RF_T3VB_QNTR\" FrqPlan=\"FRQ_PLAN_26MHZ_2PPM\" ");
            root.write_file("/cfg.xml", cfg);
            e2e::Process p(root, {ZRGPS_BIN, "-c", root.file("/cfg.xml"), "J"}, {}, kScale);
            int peer = tunnel.Accept(10000);
            if (peer < 0) close(chip);
            ASSERT_GE(peer, 0) << p.output();
            LinkRelay relay(peer, chip);
            ASSERT_TRUE(WaitFor(p, "opened Ok", 10s)) << p.output();
            ASSERT_TRUE(root.exists("/data/gps/zrgpsctrl"));
            // The signal lands once the chip is up and the request runs.
            ASSERT_TRUE(WaitFor(p, "ZrReqSm: add actv req ZR_REQ_SINGLE_SHOT", 30s)) << p.output();
            p.signal(sig);
            int code = -1;
            ASSERT_TRUE(p.wait_exit(20s, &code)) << p.output();
            EXPECT_EQ(code, 0) << p.output();
            std::string o = p.output();
            EXPECT_NE(o.find("Navrix stopping on signal " + std::to_string(sig)), std::string::npos) << o;
            EXPECT_NE(o.find("GpsHalPlatfSerialClose(GPS: CLOSE:"), std::string::npos) << o;
            EXPECT_NE(o.find("GpsHalPlatfCloseLogFile"), std::string::npos) << o;
            EXPECT_NE(o.find("Navrix exit code 0: ok"), std::string::npos) << o;
            // The chip was put to standby and the link closed.
            EXPECT_NE(o.find("ZrQuillCtrl::AsicToStandby()"), std::string::npos) << o;
            EXPECT_NE(root.read_file("/chip.rec").find(" chip standby "), std::string::npos);
            EXPECT_TRUE(e2e::wait_until([&] { return relay.DaemonClosed(); }, 10s));
            EXPECT_FALSE(root.exists("/data/gps/zrgpsctrl"));
            EXPECT_EQ(root.exists("/data/gps/zrdata.sto"), nvAfterNormalStop);
        }
        {
            // Daemon mode without a job name serves its modules until it is stopped.
            const std::string pidFile = "/tmp/z.pid";
            DaemonGuard guard{root, pidFile};
            e2e::Process parent(root, {ZRGPS_BIN, "-p", pidFile, root.file("/short.xml")}, {}, kScale);
            int code = -1;
            ASSERT_TRUE(parent.wait_exit(20s, &code)) << parent.output();
            ASSERT_EQ(code, 0) << parent.output();
            ASSERT_TRUE(root.exists(pidFile));
            int pid = atoi(root.read_file(pidFile).c_str());
            ASSERT_GT(pid, 0);
            ASSERT_TRUE(root.exists("/data/gps/zrgpsctrl"));
            ASSERT_EQ(kill(pid, sig), 0);
            EXPECT_TRUE(
                wait_until([&] { return !root.exists(pidFile) && !root.exists("/data/gps/zrgpsctrl"); }, 20s))
                << parent.output();
            EXPECT_TRUE(WaitFor(parent, "Navrix exit code 0: ok", 10s)) << parent.output();
            EXPECT_NE(parent.output().find("Navrix stopping on signal " + std::to_string(sig)),
                      std::string::npos);
        }
        // The restart finds nothing in its way.
        out.clear();
        EXPECT_EQ(e2e::run(root, {ZRGPS_BIN, "-c", root.file("/short.xml"), "J"}, &out,
                           {{"PLATFORM_TIME_SCALE", "10"}}, 30s),
                  0)
            << out;
        EXPECT_NE(out.find("Finished loading components"), std::string::npos) << out;
    }
}

// A stop that comes at once after the start leaves nothing behind, wherever in the start
// it lands.
TEST(ZrgpsLifeE2e, StopAtOnceAfterStartLeavesNothingBehind) {
    e2e::TempRoot root;
    MakeDirs(root);
    root.write_file("/cfg.xml", Config("null", "<req_pos_single timeout=\"3000\"/>"));
    for (int delayMs : {0, 1, 2, 5, 10, 20, 40, 80, 160}) {
        SCOPED_TRACE(delayMs);
        e2e::Process p(root, {ZRGPS_BIN, "-c", root.file("/cfg.xml"), "J"}, {}, kScale);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        p.signal(SIGTERM);
        int code = -1;
        ASSERT_TRUE(p.wait_exit(20s, &code)) << p.output();
        // Killed before main started (143), or stopped in order (0).
        EXPECT_TRUE(code == 0 || code == 128 + SIGTERM) << code << p.output();
        if (code == 0) {
            EXPECT_NE(p.output().find("Navrix exit code 0: ok"), std::string::npos) << p.output();
        }
        EXPECT_FALSE(root.exists("/data/gps/zrgpsctrl")) << p.output();
    }
}

}  // namespace
