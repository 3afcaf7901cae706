// vmkd on the emulator's air with host-less peers, driven through the daemon's test
// entry: inquiry into the database, remote names and their time-out, pages, power modes,
// disconnection and link loss.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"

using namespace std::chrono_literals;

namespace {

// Runs one daemon against an emulated controller and checks what it does from outside. The fixture
// starts the emulator, then the daemon on the emulator's pty, and the tests write one-line
// commands to the daemon's test socket. Results come back along other paths: the daemon's log
// shows its answers, the emulator's record shows which HCI commands arrived, and the capture is
// decoded at the end. The log and the record accumulate over a test, so each wait names a running
// total. Both processes get the same time scale.
constexpr double kScale = 10.0;
const char* kPeer = "02:ef:00:00:01:00";

// Gives back the command's standard output, or an empty string when popen fails. Callers judge by
// the text, hence the 2>&1 in their commands.
std::string sh(const std::string& cmd) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return out;
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) out.append(b, n);
    pclose(f);
    return out;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches would count too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

using e2e::wait_until;

// gtest builds a new fixture for each test, so every test begins with its own root, log and
// record, and all totals start at zero.
class Air : public ::testing::Test {
  protected:
    // Declared before the processes: members are destroyed in reverse order, so the root outlives
    // the two Process objects built on it.
    e2e::TempRoot root;
    std::unique_ptr<e2e::Process> emu, vmkd;

    std::string rec() const { return root.path() + "/emu.record"; }
    std::string ctl() const { return root.path() + "/emu.ctl"; }
    std::string cap() const { return root.path() + "/hci.snoop"; }

    // the capture of the run decodes in both oracles without a malformed packet
    void check_capture() {
        // the daemon and the emulator stop first, so that the capture is complete
        if (vmkd && vmkd->running()) {
            vmkd->signal(SIGTERM);
            int code = -1;
            EXPECT_TRUE(vmkd->wait_exit(20s, &code));
        }
        if (emu && emu->running()) {
            emu->signal(SIGTERM);
            int code = -1;
            EXPECT_TRUE(emu->wait_exit(10s, &code));
        }
        // A failed ASSERT leaves this helper but not the test. summary_ then stays empty, so the
        // packet counts the tests check afterwards fail as well.
        ASSERT_TRUE(std::ifstream(cap()).good()) << emu->output();
        std::string summary = sh("tshark -r '" + cap() + "' 2>&1");
        EXPECT_EQ(std::string::npos, summary.find("Malformed")) << summary;
        std::string mon = sh("btmon -r '" + cap() + "' 2>&1");
        EXPECT_EQ(std::string::npos, mon.find("invalid packet size")) << mon;
        EXPECT_EQ(std::string::npos, mon.find("EXIT")) << mon;
        summary_ = summary;
    }
    // Filled by the last step of check_capture(); empty until then.
    std::string summary_;

    void start(const std::string& peers) {
        std::vector<std::string> argv = {EMU_BIN,
                                         "--record",
                                         rec(),
                                         "--ctl",
                                         ctl(),
                                         "--ready-file",
                                         root.path() + "/emu.ready",
                                         "--peer",
                                         peers,
                                         "--air-record",
                                         root.path() + "/air.record",
                                         "--pty",
                                         root.file("/dev/ttyHS0"),
                                         "--btsnoop",
                                         cap()};
        // The emulator must be ready first, because the daemon is handed the pty that the emulator
        // was told to provide: root.file() gives the emulator its full path, while the daemon gets
        // the path within the root.
        emu = std::make_unique<e2e::Process>(root, argv, std::map<std::string, std::string>{}, kScale);
        ASSERT_TRUE(wait_until([&] { return root.exists("/emu.ready"); }, 5s)) << emu->output();
        vmkd = std::make_unique<e2e::Process>(
            root, std::vector<std::string>{VMKD_BIN, "-hp", "/dev/ttyHS0"},
            std::map<std::string, std::string>{{"VMKD_TEST_SOCKET", "/vmkd-test.sock"}}, kScale);
        ASSERT_TRUE(wait_until([&] { return root.prop("service.qntr.bt.srv_active") == "1"; }, 30s))
            << vmkd->output();
        // send() connects once without retrying, so no command may go out before the socket is
        // listening.
        ASSERT_TRUE(root.wait_for_log("vmkd-test: listening", 10s));
        // the device is up once the features were read and the last vendor read answered
        ASSERT_TRUE(wait_until([&] { return count("1003") >= 1 && count("FC79") >= 1; }, 30s));
    }
    // Opens a new connection for each command and closes it without reading. Returning means the
    // line was written, not that it was carried out; callers wait for the effect in the log or the
    // record.
    void send(const std::string& line) {
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(s, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string path = root.file("/vmkd-test.sock");
        // Strictly less, because the copy below also takes the terminating NUL.
        ASSERT_LT(path.size(), sizeof a.sun_path);
        memcpy(a.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(0, connect(s, (sockaddr*)&a, sizeof a));
        std::string l = line + "\n";
        ASSERT_EQ((ssize_t)l.size(), write(s, l.data(), l.size()));
        close(s);
    }
    // Reads the whole record again on each call, and gives 0 while the file is absent. The opcode
    // needs a space on both sides and its hex digits in upper case, as in "040F".
    int count(const std::string& op) const {
        std::ifstream f(rec());
        std::string line;
        int n = 0;
        while (std::getline(f, line)) n += line.find(" " + op + " ") != std::string::npos;
        return n;
    }
    size_t lines(const std::string& text) const { return root.log_lines_with(text).size(); }
    // waits until the n-th log line with text has come
    bool wait_lines(const std::string& text, size_t n, std::chrono::milliseconds limit = 20s) {
        return wait_until([&] { return lines(text) >= n; }, limit);
    }
    std::string last(const std::string& text) const {
        auto l = root.log_lines_with(text);
        return l.empty() ? "" : l.back();
    }
    // Stops the daemon when a failed assertion ended the test early; after check_capture() has
    // stopped it there is nothing left to do.
    void TearDown() override {
        if (vmkd && vmkd->running()) {
            vmkd->signal(SIGTERM);
            int code = -1;
            EXPECT_TRUE(vmkd->wait_exit(20s, &code));
        }
    }
};

TEST_F(Air, InquiryFillsTheDatabaseSortedAndNamesEndEvenWhenAPeerIsSilent) {
    // 45 peers, the first at -20 and each next one 1 weaker, so the last is at -20 - 44 = -64.
    // That gives the range checked below.
    start("addr=02:EF:00:00:01:00,count=45,rssi=-20,rssi-step=-1,uuids=110a:111f");
    send("inquiry 4 0");
    ASSERT_TRUE(wait_lines("vmkd-test: inq complete", 1, 30s)) << vmkd->output();
    // All 45 answers are reported, although the database keeps 40 of them.
    EXPECT_EQ(45u, lines("vmkd-test: inq result"));
    EXPECT_NE(std::string::npos, last("vmkd-test: inq complete").find("status 0 num 45 db 40"));
    // the first peer: its class, signal and the two services of its EIR (bits 10 and 26)
    EXPECT_EQ(1u,
              lines("vmkd-test: inq result 02:ef:00:00:01:00 class 5a020c rssi -20 uuids 0000000004000400"));
    send("db");
    ASSERT_TRUE(wait_lines("vmkd-test: db ->", 1));
    EXPECT_NE(std::string::npos, last("vmkd-test: db ->").find("-> 40"));
    // sorted by signal strength, strongest first (which 40 stay depends on the answers'
    // times of response: the oldest is replaced)
    auto db = root.log_lines_with("vmkd-test: db ");
    // Starting from 0 lets the first entry pass the order check, as its signal is negative.
    int prev = 0, n = 0;
    for (auto& l : db) {
        auto at = l.find(" rssi ");
        // The closing "db ->" line matches the same prefix but carries the total, not a peer.
        if (at == std::string::npos || l.find("vmkd-test: db ->") != std::string::npos) continue;
        // Skips the six characters of " rssi " to reach the number.
        int rssi = atoi(l.c_str() + at + 6);
        EXPECT_LE(rssi, prev) << l;
        EXPECT_LE(rssi, -20) << l;
        EXPECT_GE(rssi, -64) << l;
        prev = rssi;
        n++;
    }
    // Without this total, the loop would also pass on a log with no entries.
    EXPECT_EQ(40, n);

    send(std::string("name ") + kPeer);
    ASSERT_TRUE(wait_lines("vmkd-test: name status", 1)) << vmkd->output();
    EXPECT_NE(std::string::npos, last("vmkd-test: name status").find("status 0"));
    EXPECT_NE(std::string::npos, last("vmkd-test: name status").find("[PEER"));

    std::string out;
    e2e::run(root, {EMU_BIN, "ctl", ctl(), "name-silent", "1"}, &out);
    ASSERT_EQ(0u, out.find("ok")) << out;
    send(std::string("name ") + kPeer);
    // 40 s of the daemon's time
    ASSERT_TRUE(wait_lines("vmkd-test: name status", 2, 30s)) << vmkd->output();
    EXPECT_NE(std::string::npos, last("vmkd-test: name status").find("status 9 len 0"));
    // Sent without touching the emulator's setting again: success here shows that name-silent 1
    // covered a single request.
    send(std::string("name ") + kPeer);
    ASSERT_TRUE(wait_lines("vmkd-test: name status", 3, 30s));
    EXPECT_NE(std::string::npos, last("vmkd-test: name status").find("status 0"));
    check_capture();
    // Has to follow check_capture(), which fills summary_. An Extended Inquiry Result event
    // carries one response, hence one per peer.
    EXPECT_EQ(45u, count_of(summary_, "Extended Inquiry Result"));
}

TEST_F(Air, PageBringsTheLinkUpAndDisconnectionAndLinkLossTakeItDown) {
    start("addr=02:EF:00:00:01:00,name=HEADSET");
    send(std::string("page ") + kPeer);
    // the link's last setting: the supervision time-out, written as master
    ASSERT_TRUE(wait_until([&] { return count("0C37") >= 1; }, 20s)) << vmkd->output();
    send(std::string("link ") + kPeer);
    ASSERT_TRUE(wait_lines("vmkd-test: link up", 1));
    std::string l = last("vmkd-test: link up");
    EXPECT_NE(std::string::npos, l.find("role 0")) << l;
    EXPECT_NE(std::string::npos, l.find("tout 8000")) << l;  // the device manager's default
    EXPECT_EQ(std::string::npos, l.find("lmp 0 ")) << l;     // the version was read
    EXPECT_EQ(1, count("040F"));                             // packet types
    EXPECT_EQ(1, count("041B"));                             // remote features

    send("pm-register");
    send(std::string("pm 0 ") + kPeer + " 2 800 400");
    ASSERT_TRUE(wait_lines("vmkd-test: pm status 2 ", 1)) << vmkd->output();  // Mode Change: sniff
    EXPECT_EQ(1, count("0803"));

    send(std::string("disc ") + kPeer);
    ASSERT_TRUE(wait_until([&] { return count("0406") >= 1; }, 10s));
    // The daemon reports link state when asked, so each round asks again and allows 200 ms for the
    // answer.
    ASSERT_TRUE(wait_until(
        [&] {
            send(std::string("link ") + kPeer);
            return wait_lines("vmkd-test: link down", 1, 200ms);
        },
        10s));

    // a new page succeeds, then the link is lost
    send(std::string("page ") + kPeer);
    // The total is cumulative: each successful page adds one supervision time-out write, so the
    // three pages wait for 1, 2 and 3.
    ASSERT_TRUE(wait_until([&] { return count("0C37") >= 2; }, 20s)) << vmkd->output();
    std::string out;
    e2e::run(root, {EMU_BIN, "ctl", ctl(), "link-loss"}, &out);
    ASSERT_EQ(0u, out.find("ok")) << out;
    ASSERT_TRUE(wait_until(
        [&] {
            send(std::string("link ") + kPeer);
            // Two, since the disconnection above already logged a "link down".
            return wait_lines("vmkd-test: link down", 2, 200ms);
        },
        30s));
    // Paging the same peer once more shows that the lost link left nothing behind that blocks a
    // new one.
    send(std::string("page ") + kPeer);
    EXPECT_TRUE(wait_until([&] { return count("0C37") >= 3; }, 20s));
    check_capture();
    EXPECT_LE(3u, count_of(summary_, "Connect Complete"));
}

}  // namespace
