// zrgps end to end in a temporary root: console and daemon modes, the chip link over a
// TCP peer of the test, a pty and "null", exit codes and their texts, the FIFOs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e.h"

using namespace std::chrono_literals;

namespace {

const double kScale = 10;  // request time-outs of seconds pass in tenths

std::string Config(const std::string& port, const std::string& requests, const std::string& extra = "",
                   const std::string& zrl = "") {
    return "<?xml version=\"1.0\"?>\n<zrgps>\n"
           "  <hal acPortName=\"" +
           port +
           "\" lBaudRate=\"230400\" cLogEnableInitState=\"true\" "
           "bPrintToConsole=\"1\" " +
           extra +
           "/>\n"
           "  <zrl " +
           zrl +
           " LogPriMask=\"LOG_DEBUG\" LogFacMask=\"LOG_ZRLAPI|LOG_ASIC_IO\"/>\n"
           "  <job id=\"J\">\n    <task id=\"t\">\n      " +
           requests + "\n    </task>\n  </job>\n</zrgps>\n";
}

bool WaitFor(e2e::Process& p, const std::string& text, std::chrono::milliseconds limit) {
    return e2e::wait_until([&] { return p.output().find(text) != std::string::npos; }, limit);
}

using Listener = e2e::TcpListener;

// The peer is no chip: the bring-up's first frame (the chip reset, a read of register 0)
// goes out, nothing answers, and the bring-up's deadline ends the engine.
const char kT3va[] = "RfType=\"ZR_RF_T3VA_QNTR\" FrqPlan=\"FRQ_PLAN_26MHZ_2PPM\"";
const unsigned char kChipReset[] = {0xFF, 0x00, 0xFD, 0x40, 0x00, 0x00};

bool ReadsChipReset(int fd) {
    unsigned char got[64];
    size_t n = 0;
    e2e::wait_until(
        [&] {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) > 0) {
                ssize_t r = read(fd, got + n, sizeof got - n);
                if (r > 0) n += (size_t)r;
            }
            return n >= 8;
        },
        5s);
    return n >= 8 && memcmp(got, kChipReset, sizeof kChipReset) == 0 && got[7] == 0xFC;
}

TEST(ZrgpsE2e, TcpTunnelLinkOpensCarriesBytesAndClosesWithTheJob) {
    e2e::TempRoot root;
    Listener tunnel;
    std::string port = "tcp:127.0.0.1:" + std::to_string(tunnel.port);
    root.write_file("/cfg.xml", Config(port, "<req_pos_single timeout=\"20\"/>", "", kT3va));
    e2e::Process p(root, {ZRGPS_BIN, "-c", root.file("/cfg.xml"), "J"}, {}, kScale);
    int peer = tunnel.Accept(10000);
    ASSERT_GE(peer, 0) << p.output();
    ASSERT_TRUE(WaitFor(p, "opened Ok", 5s)) << p.output();
    EXPECT_TRUE(ReadsChipReset(peer)) << p.output();
    const unsigned char bytes[] = {0xFF, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0xFC};
    ASSERT_EQ(write(peer, bytes, sizeof bytes), (ssize_t)sizeof bytes);
    int code = -1;
    ASSERT_TRUE(p.wait_exit(20s, &code)) << p.output();
    EXPECT_EQ(code, 1);
    std::string out = p.output();
    EXPECT_NE(out.find("asic com thru tcp"), std::string::npos);
    EXPECT_NE(out.find("Opening TCP 127.0.0.1 @ " + std::to_string(tunnel.port)), std::string::npos);
    EXPECT_NE(out.find("GpsHalPlatfSerialClose(GPS: CLOSE:"), std::string::npos);
    EXPECT_NE(out.find("Starting Navrix to run [J] job from ["), std::string::npos);
    EXPECT_NE(out.find("Navrix exit code 1: COMMUNICATIONS_BREAKDOWN"), std::string::npos) << out;
    // The daemon closed the link: the peer reads the end (whatever else the bring-up sent first).
    char c[64];
    ssize_t r;
    while ((r = read(peer, c, sizeof c)) > 0) {
    }
    EXPECT_EQ(r, 0);
    close(peer);
    // Files and FIFOs at their paths: the NVRAM directory, the control FIFO removed at the end.
    EXPECT_TRUE(root.exists("/data/gps"));
    EXPECT_FALSE(root.exists("/data/gps/zrgpsctrl"));
}

TEST(ZrgpsE2e, RefusedTunnelEndsWithCommunicationsBreakdown) {
    e2e::TempRoot root;
    int port;
    {
        Listener l;  // a port nobody listens on once it is closed
        port = l.port;
    }
    root.write_file("/cfg.xml",
                    Config("tcp:127.0.0.1:" + std::to_string(port), "<req_pos_single timeout=\"30\"/>"));
    std::string out;
    int code = e2e::run(root, {ZRGPS_BIN, "-c", root.file("/cfg.xml"), "J"}, &out,
                        {{"PLATFORM_TIME_SCALE", "10"}}, 30s);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("Connetion to UIPC failed"), std::string::npos) << out;
    EXPECT_NE(out.find("Navrix exit code 1: COMMUNICATIONS_BREAKDOWN"), std::string::npos) << out;
    // No retry: one connection attempt.
    size_t first = out.find("Opening TCP");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(out.find("Opening TCP", first + 1), std::string::npos);
}

TEST(ZrgpsE2e, SerialLineOverAPtyAtTheConfiguredSpeed) {
    e2e::TempRoot root;
    int master, slave;
    char name[256];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    mkdir(root.file("/dev").c_str(), 0755);
    ASSERT_EQ(symlink(name, root.file("/dev/ttyGPS").c_str()), 0);
    root.write_file("/cfg.xml", Config("/dev/ttyGPS", "<req_pos_single timeout=\"20\"/>", "", kT3va));
    e2e::Process p(root, {ZRGPS_BIN, "-c", root.file("/cfg.xml"), "J"}, {}, kScale);
    ASSERT_TRUE(WaitFor(p, "GpsHalPlatfTTYOpen(GPS: OPEN:", 10s)) << p.output();
    termios t;
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), (speed_t)B230400);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_TRUE(ReadsChipReset(master)) << p.output();
    int code = -1;
    ASSERT_TRUE(p.wait_exit(20s, &code)) << p.output();
    EXPECT_EQ(code, 1);
    EXPECT_NE(p.output().find("GpsHalPlatfTTYOpen(\"/dev/ttyGPS\",230400)"), std::string::npos);
    close(master);
    close(slave);
}

TEST(ZrgpsE2e, NullPortRunsWithoutChipLink) {
    e2e::TempRoot root;
    root.write_file("/cfg.xml", Config("null", "<req_pos_single timeout=\"2\"/>"));
    std::string out;
    int code = e2e::run(root, {ZRGPS_BIN, "-c", root.file("/cfg.xml"), "J"}, &out,
                        {{"PLATFORM_TIME_SCALE", "10"}}, 30s);
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(out.find("asic com thru"), std::string::npos) << out;
    EXPECT_NE(out.find("Finished loading components"), std::string::npos) << out;
    EXPECT_NE(out.find("Navrix exit code 0: ok"), std::string::npos);
}

TEST(ZrgpsE2e, DaemonModeWritesAndRemovesItsPidFile) {
    e2e::TempRoot root;
    mkdir(root.file("/tmp").c_str(), 0755);
    mkdir(root.file("/data").c_str(), 0755);
    mkdir(root.file("/data/gps").c_str(), 0755);
    // The control FIFO carries the job along while the test looks at it.
    root.write_file("/cfg.xml", Config("null", "<req_pos_single timeout=\"20\"/>"));
    std::string out;
    int code = e2e::run(root, {ZRGPS_BIN, "-p", "/tmp/z.pid", root.file("/cfg.xml"), "J"}, &out,
                        {{"PLATFORM_TIME_SCALE", "10"}}, 10s);
    EXPECT_EQ(code, 0) << out;  // the parent
    ASSERT_TRUE(root.exists("/tmp/z.pid")) << out;
    int pid = atoi(root.read_file("/tmp/z.pid").c_str());
    EXPECT_GT(pid, 0);
    EXPECT_NE(out.find("PID " + std::to_string(pid) + " file [/tmp/z.pid] created"), std::string::npos)
        << out;
    // While the job runs, the control FIFO is there, for its owner and group only.
    struct stat st;
    ASSERT_TRUE(
        e2e::wait_until([&] { return stat(root.file("/data/gps/zrgpsctrl").c_str(), &st) == 0; }, 2s));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    // The child ends with its job and removes the pid file.
    EXPECT_TRUE(e2e::wait_until([&] { return !root.exists("/tmp/z.pid"); }, 10s));
}

TEST(ZrgpsE2e, CommandLineAndUnreadableConfiguration) {
    e2e::TempRoot root;
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* text;
    } cases[] = {
        {{"-c", root.file("/missing.xml"), "J"}, 255, "Navrix exit code -1: UNKNOWN"},
        {{"-h"}, 0, "\t-s: stick in a tight loop to await attaching by GDB\n"},
        {{"-x"}, 1, "[-d] [-c] [config_file] [job_name] [-p pidfile]"},
    };
    for (auto& c : cases) {
        std::vector<std::string> argv = {ZRGPS_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out;
        EXPECT_EQ(e2e::run(root, argv, &out, {}, 20s), c.code) << out;
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
    }
}

TEST(ZrgpsE2e, ConfigurationOfExactly1024BytesIsReadWhole) {
    e2e::TempRoot root;
    std::string cfg = Config("null", "<req_pos_single timeout=\"1\"/>");
    // Pad with a comment so that the file is 1024 bytes and the job element ends it.
    std::string head = "<?xml version=\"1.0\"?>\n<!--";
    std::string rest = cfg.substr(strlen("<?xml version=\"1.0\"?>\n"));
    std::string pad(1024 - head.size() - 4 - rest.size(), 'x');
    std::string text = head + pad + "-->\n" + rest;
    text.pop_back();  // exactly 1024 with the closing tag's end
    text = text.substr(0, 1023) + ">";
    ASSERT_EQ(text.size(), 1024u);
    root.write_file("/cfg.xml", text);
    std::string out;
    int code = e2e::run(root, {ZRGPS_BIN, "-c", root.file("/cfg.xml"), "J"}, &out,
                        {{"PLATFORM_TIME_SCALE", "10"}}, 30s);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("Finished loading components"), std::string::npos) << out;
    EXPECT_EQ(out.find("SYNPARSER: E"), std::string::npos) << out;
}

}  // namespace
