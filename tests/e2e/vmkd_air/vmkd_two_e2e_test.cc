// Two vmkd, each in its own root on its own virtual controller of one emulator air,
// driven through their test entries: A finds B by inquiry and reads its name, pages it,
// the link goes down from either side and by link loss and comes back, and SCO and eSCO
// links run between them. The EIR B's daemon builds decodes in tshark, and both
// controllers' captures decode in tshark and btmon without a malformed packet.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"

using namespace std::chrono_literals;

namespace {

constexpr double kScale = 5.0;
const char* kA = "00:11:22:00:00:0a";
const char* kB = "00:11:22:00:00:0b";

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

using e2e::wait_until;

// one daemon: its root, its process and its test entry
struct Daemon {
    e2e::TempRoot root;
    std::unique_ptr<e2e::Process> proc;

    void start(const std::string& mac) {
        root.set_prop("service.qntr.bt.mac", mac);
        proc = std::make_unique<e2e::Process>(
            root, std::vector<std::string>{VMKD_BIN, "-hp", "/dev/ttyHS0"},
            std::map<std::string, std::string>{{"VMKD_TEST_SOCKET", "/vmkd-test.sock"}}, kScale);
    }
    void send(const std::string& line) {
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(s, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string path = root.file("/vmkd-test.sock");
        ASSERT_LT(path.size(), sizeof a.sun_path);
        memcpy(a.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(0, connect(s, (sockaddr*)&a, sizeof a));
        std::string l = line + "\n";
        ASSERT_EQ((ssize_t)l.size(), write(s, l.data(), l.size()));
        close(s);
    }
    size_t lines(const std::string& text) const { return root.log_lines_with(text).size(); }
    bool wait_lines(const std::string& text, size_t n, std::chrono::milliseconds limit = 20s) {
        return wait_until([&] { return lines(text) >= n; }, limit);
    }
    std::string last(const std::string& text) const {
        auto l = root.log_lines_with(text);
        return l.empty() ? "" : l.back();
    }
    // asks for the link to peer until its state is the one wanted
    bool wait_link(const std::string& peer, bool up, std::chrono::milliseconds limit = 30s) {
        const std::string want = up ? "vmkd-test: link up" : "vmkd-test: link down";
        return wait_until(
            [&] {
                size_t before = lines(want);
                send("link " + peer);
                return wait_lines(want, before + 1, 300ms);
            },
            limit);
    }
    void stop() {
        if (proc && proc->running()) {
            proc->signal(SIGTERM);
            int code = -1;
            EXPECT_TRUE(proc->wait_exit(20s, &code));
        }
    }
};

class TwoOnOneAir : public ::testing::Test {
  protected:
    e2e::TempRoot air;  // the emulator's own root
    std::unique_ptr<e2e::Process> emu;
    Daemon a, b;

    std::string rec() const { return air.path() + "/emu.record"; }
    std::string ctl() const { return air.path() + "/emu.ctl"; }
    // lower case: hex digits are compared as text
    std::string air_rec() const {
        std::string t = air.read_file("/air.record");
        for (char& c : t) c = (char)tolower((unsigned char)c);
        return t;
    }
    std::string cap(int n) const { return air.path() + "/c" + std::to_string(n) + ".snoop"; }

    void SetUp() override {
        std::vector<std::string> argv = {EMU_BIN,
                                         "--record",
                                         rec(),
                                         "--ctl",
                                         ctl(),
                                         "--ready-file",
                                         air.path() + "/emu.ready",
                                         "--air-record",
                                         air.path() + "/air.record",
                                         "--btsnoop",
                                         air.path() + "/c%d.snoop",
                                         "--pty",
                                         a.root.file("/dev/ttyHS0"),
                                         "--bdaddr",
                                         "00:11:22:00:00:0A",
                                         "--pty",
                                         b.root.file("/dev/ttyHS0"),
                                         "--bdaddr",
                                         "00:11:22:00:00:0B",
                                         "--rssi",
                                         "-35"};
        emu = std::make_unique<e2e::Process>(air, argv, std::map<std::string, std::string>{}, kScale);
        ASSERT_TRUE(wait_until([&] { return air.exists("/emu.ready"); }, 5s)) << emu->output();
        a.start("00112200000A");
        b.start("00112200000B");
        for (Daemon* d : {&a, &b}) {
            ASSERT_TRUE(wait_until([&] { return d->root.prop("service.qntr.bt.srv_active") == "1"; }, 30s))
                << d->proc->output();
            ASSERT_TRUE(d->root.wait_for_log("vmkd-test: listening", 10s));
        }
        // each device is up once its last bring-up read was answered
        ASSERT_TRUE(wait_until([&] { return count(0, "FC79") >= 1 && count(1, "FC79") >= 1; }, 30s));
        // the device manager writes its own EIR shortly after the device is up: an EIR a test
        // sets before that would be overwritten
        ASSERT_TRUE(wait_until([&] { return count(0, "0C52") >= 1 && count(1, "0C52") >= 1; }, 30s));
    }
    void TearDown() override {
        a.stop();
        b.stop();
    }
    // commands controller n received with that opcode (and, when given, those parameters)
    int count(int n, const std::string& op) const {
        std::ifstream f(rec());
        std::string line;
        const std::string want = " " + std::to_string(n) + " " + op + " ";
        int k = 0;
        while (std::getline(f, line)) k += (line + " ").find(want) != std::string::npos;
        return k;
    }
    std::string ctl_cmd(const std::string& cmd) {
        std::vector<std::string> argv = {EMU_BIN, "ctl", ctl()};
        std::istringstream in(cmd);
        for (std::string w; in >> w;) argv.push_back(w);
        std::string out;
        e2e::run(air, argv, &out);
        return out;
    }
    // A pages B; B's host answers the Connection Request (as a host that wants it would)
    void page_b() {
        int before = event_count(1, 4);
        ASSERT_GE(before, 0);
        a.send(std::string("page ") + kB);
        // held by the emulator until the request has reached B's host: B answers at once,
        // well inside its connection accept time-out
        std::string r = ctl_cmd("1:wait-event 4 " + std::to_string(before + 1) + " 10000");
        ASSERT_EQ(0u, r.find("ok")) << r << ctl_cmd("1:links");
        b.send(std::string("accept ") + kA);
        ASSERT_TRUE(a.wait_link(kB, true)) << a.proc->output();
        ASSERT_TRUE(b.wait_link(kA, true)) << b.proc->output();
    }
    int event_count(int n, int code) {
        std::string r = ctl_cmd(std::to_string(n) + ":event-count " + std::to_string(code));
        return r.rfind("ok ", 0) == 0 ? atoi(r.c_str() + 3) : -1;
    }
    // both captures are complete once everyone has stopped; they decode in both oracles
    void check_captures() {
        a.stop();
        b.stop();
        if (emu && emu->running()) {
            emu->signal(SIGTERM);
            int code = -1;
            EXPECT_TRUE(emu->wait_exit(10s, &code));
        }
        for (int n = 0; n < 2; n++) {
            ASSERT_TRUE(std::ifstream(cap(n)).good()) << emu->output();
            std::string summary = sh("tshark -r '" + cap(n) + "' 2>&1");
            EXPECT_EQ(std::string::npos, summary.find("Malformed")) << summary;
            std::string mon = sh("btmon -r '" + cap(n) + "' 2>&1");
            EXPECT_EQ(std::string::npos, mon.find("invalid packet size")) << mon;
            EXPECT_EQ(std::string::npos, mon.find("EXIT")) << mon;
            summaries_[n] = summary;
        }
    }
    std::string summaries_[2];
};

TEST_F(TwoOnOneAir, InquiryNamePagesLinkLossAndSynchronousLinks) {
    // B scans and tells what it offers
    b.send("connectable 1");
    b.send("discoverable 2");
    b.send("eir B-SIDE 110a 111f 1108");
    ASSERT_TRUE(b.wait_lines("vmkd-test: eir -> 0", 1)) << b.proc->output();
    ASSERT_TRUE(b.wait_lines("vmkd-test: discoverable -> 0", 1));
    ASSERT_TRUE(b.wait_lines("vmkd-test: connectable -> 0", 1));
    EXPECT_NE(std::string::npos, ctl_cmd("1:status").find("scan 3")) << ctl_cmd("1:status");

    // A finds B: its address, class, signal and services
    a.send("inquiry 2 0");
    ASSERT_TRUE(a.wait_lines("vmkd-test: inq complete", 1, 30s)) << a.proc->output();
    auto r = a.root.log_lines_with(std::string("vmkd-test: inq result ") + kB);
    ASSERT_EQ(1u, r.size());
    EXPECT_NE(std::string::npos, r[0].find("class 40020c")) << r[0];
    EXPECT_NE(std::string::npos, r[0].find("rssi -35")) << r[0];
    // the services of B's EIR reached A's inquiry database
    EXPECT_EQ(std::string::npos, r[0].find("uuids 0000000000000000")) << r[0];
    EXPECT_NE(std::string::npos, a.last("vmkd-test: inq complete").find("status 0 num 1"));

    a.send(std::string("name ") + kB);
    ASSERT_TRUE(a.wait_lines("vmkd-test: name status", 1)) << a.proc->output();
    EXPECT_NE(std::string::npos, a.last("vmkd-test: name status").find("status 0")) << a.last("name status");

    // A pages B: the link is up on both sides, A master
    page_b();
    a.send(std::string("link ") + kB);
    b.send(std::string("link ") + kA);
    ASSERT_TRUE(a.wait_lines("vmkd-test: link up", 1));
    ASSERT_TRUE(b.wait_lines("vmkd-test: link up", 1));
    EXPECT_NE(std::string::npos, a.last("vmkd-test: link up").find("role 0")) << a.last("link up");
    EXPECT_NE(std::string::npos, b.last("vmkd-test: link up").find("role 1")) << b.last("link up");
    EXPECT_EQ(std::string::npos, b.last("vmkd-test: link up").find("lmp 0 ")) << b.last("link up");

    // a QoS set-up on the link is granted as asked
    a.send(std::string("qos ") + kB + " 2 1000 2000 3000");
    ASSERT_TRUE(a.wait_lines("vmkd-test: qos status", 1)) << a.proc->output();
    EXPECT_NE(
        std::string::npos,
        a.last("vmkd-test: qos status").find("status 0 hci 0 handle 0x0001 service 2 token 1000 peak 2000"))
        << a.last("qos status");

    // disconnection from A's side, then from B's
    a.send(std::string("disc ") + kB);
    ASSERT_TRUE(a.wait_link(kB, false));
    ASSERT_TRUE(b.wait_link(kA, false));
    page_b();
    b.send(std::string("disc ") + kA);
    ASSERT_TRUE(a.wait_link(kB, false));
    ASSERT_TRUE(b.wait_link(kA, false));

    // link loss: both sides clean up after their supervision time-outs, and a new page works
    page_b();
    ASSERT_EQ(0u, ctl_cmd("0:link-loss").find("ok"));
    ASSERT_TRUE(a.wait_link(kB, false, 60s));
    ASSERT_TRUE(b.wait_link(kA, false, 60s));
    EXPECT_NE(std::string::npos, air_rec().find(" disc c0 ")) << air_rec();
    page_b();

    // eSCO: B listens for A, A asks, B accepts by itself
    b.send(std::string("sco ") + kA + " 0 0");
    ASSERT_TRUE(b.wait_lines("vmkd-test: sco -> 1", 1));
    a.send(std::string("sco ") + kB + " 1 0x0008 events");
    ASSERT_TRUE(a.wait_lines("vmkd-test: sco up", 1)) << a.proc->output();
    ASSERT_TRUE(b.wait_lines("vmkd-test: sco up", 1)) << b.proc->output();
    EXPECT_NE(std::string::npos, a.last("vmkd-test: sco up").find("type 2 interval 6")) << a.last("sco up");
    EXPECT_NE(std::string::npos, b.last("vmkd-test: sco up").find("type 2")) << b.last("sco up");
    // A asked for EV3 with the EDR types forbidden by neither side
    EXPECT_NE(std::string::npos, air_rec().find("esco status 0x00 pkt 0x0008")) << air_rec();
    EXPECT_EQ(1, count(0, "0428"));
    EXPECT_EQ(1, count(1, "0429"));
    // the codec settings both asked for: 8000 B/s each way, 10 ms, CVSD voice setting 0x0060,
    // retransmission for power; A on its ACL handle, B to A's address
    EXPECT_EQ(1, count(0, "0428 17 0100401f0000401f00000a006000010800"));
    EXPECT_EQ(1, count(1, "0429 21 0a0000221100401f0000401f00000a006000013f00"));

    // changed, then removed from A's side
    a.send("sco-change 0 0x0018 20 1");
    ASSERT_TRUE(a.wait_lines("vmkd-test: sco changed", 1)) << a.proc->output();
    EXPECT_NE(std::string::npos, air_rec().find("sco-change c0")) << air_rec();
    EXPECT_NE(std::string::npos, air_rec().find("pkt 0x0018")) << air_rec();
    a.send("sco-remove 0");
    ASSERT_TRUE(a.wait_lines("vmkd-test: sco down", 1));
    ASSERT_TRUE(b.wait_lines("vmkd-test: sco down", 1));
    EXPECT_NE(std::string::npos, a.last("vmkd-test: sco down").find("reason 0x0016")) << a.last("sco down");
    EXPECT_NE(std::string::npos, b.last("vmkd-test: sco down").find("reason 0x0013")) << b.last("sco down");

    // SCO: A in SCO-only mode asks for HV3; B accepts a SCO link with HV types only
    a.send("esco-mode 0 0x0004");
    b.send(std::string("sco ") + kA + " 0 0");
    ASSERT_TRUE(b.wait_lines("vmkd-test: sco -> 1", 2));
    a.send(std::string("sco ") + kB + " 1 0x0004");
    ASSERT_TRUE(a.wait_lines("vmkd-test: sco up", 2)) << a.proc->output();
    ASSERT_TRUE(b.wait_lines("vmkd-test: sco up", 2)) << b.proc->output();
    EXPECT_NE(std::string::npos, a.last("vmkd-test: sco up").find("type 0")) << a.last("sco up");
    EXPECT_NE(std::string::npos, air_rec().find(" sco status 0x00 pkt 0x03c4")) << air_rec();
    // B removes it; then the ACL link goes and takes nothing else with it
    b.send("sco-remove 0");
    ASSERT_TRUE(a.wait_lines("vmkd-test: sco down", 2));
    ASSERT_TRUE(b.wait_lines("vmkd-test: sco down", 2));
    a.send(std::string("disc ") + kB);
    ASSERT_TRUE(b.wait_link(kA, false));

    check_captures();
    // A's capture: B's inquiry result, four links up; B's: its EIR as written
    EXPECT_NE(std::string::npos, summaries_[0].find("Extended Inquiry Result")) << summaries_[0];
    std::string eir = sh("tshark -r '" + cap(1) +
                         "' -Y 'bthci_cmd.opcode == 0x0c52' -T fields -e btcommon.eir_ad.entry.device_name "
                         "-e btcommon.eir_ad.entry.uuid_16 2>&1");
    EXPECT_NE(std::string::npos, eir.find("B-SIDE")) << eir;
    EXPECT_NE(std::string::npos, eir.find("0x110a")) << eir;
    EXPECT_NE(std::string::npos, eir.find("0x111f")) << eir;
    EXPECT_NE(std::string::npos, eir.find("0x1108")) << eir;
    // and A's inquiry result carries the same
    std::string seen = sh("tshark -r '" + cap(0) +
                          "' -Y 'bthci_evt.code == 0x2f' -T fields -e btcommon.eir_ad.entry.device_name "
                          "-e btcommon.eir_ad.entry.uuid_16 2>&1");
    EXPECT_NE(std::string::npos, seen.find("B-SIDE")) << seen;
    EXPECT_NE(std::string::npos, seen.find("0x111f")) << seen;
}

}  // namespace
