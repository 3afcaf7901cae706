// vmkd against the controller emulator: bring-up over the UART and over the hardware
// tunnel, and the faults the HCI path must live through.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"

using namespace std::chrono_literals;

namespace {

constexpr double kScale = 5.0;

struct Cmd {
    long ms;
    std::string opcode;
    int plen;
    std::string params;
};

class Bringup : public ::testing::Test {
  protected:
    e2e::TempRoot root;
    std::unique_ptr<e2e::Process> emu, vmkd;

    std::string rec() const { return root.path() + "/emu.record"; }
    std::string ctl() const { return root.path() + "/emu.ctl"; }

    void start_emu(std::vector<std::string> extra, bool pty = true) {
        std::vector<std::string> argv = {
            EMU_BIN, "--record", rec(), "--ctl", ctl(), "--ready-file", root.path() + "/emu.ready"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (pty) {
            argv.push_back("--pty");
            argv.push_back(root.file("/dev/ttyHS0"));
        }
        emu = std::make_unique<e2e::Process>(root, argv, std::map<std::string, std::string>{}, kScale);
        ASSERT_TRUE(e2e::wait_until([&] { return root.exists("/emu.ready"); }, 5s)) << emu->output();
    }
    void start_vmkd(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        std::vector<std::string> argv = {VMKD_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        vmkd = std::make_unique<e2e::Process>(root, argv, env, kScale);
    }
    std::vector<Cmd> commands() const {
        std::vector<Cmd> v;
        std::ifstream f(rec());
        std::string line;
        while (std::getline(f, line)) {
            std::istringstream in(line);
            Cmd c;
            int ctrl;
            in >> c.ms >> ctrl >> c.opcode >> c.plen >> c.params;
            v.push_back(c);
        }
        return v;
    }
    std::vector<std::string> opcodes() const {
        std::vector<std::string> v;
        for (auto& c : commands()) v.push_back(c.opcode);
        return v;
    }
    int count(const std::string& op) const {
        int n = 0;
        for (auto& c : commands()) n += c.opcode == op;
        return n;
    }
    std::string ctl_cmd(const std::string& line) {
        std::string out;
        std::istringstream in(line);
        std::vector<std::string> argv = {EMU_BIN, "ctl", ctl()};
        std::string w;
        while (in >> w) argv.push_back(w);
        e2e::run(root, argv, &out);
        return out;
    }
    bool wait_lines(const std::string& text, size_t n, std::chrono::milliseconds limit) {
        return e2e::wait_until([&] { return root.log_lines_with(text).size() >= n; }, limit);
    }
    bool up(int n = 1, std::chrono::milliseconds limit = 20s) { return read_out(n, limit); }
    // The n-th bring-up has run through, as the controller saw it: its features were read
    // and the device manager's last vendor read came after them.
    bool read_out(int n, std::chrono::milliseconds limit = 20s) {
        return e2e::wait_until([&] { return count("1003") >= n && count("FC79") >= n; }, limit);
    }
    void stop() {
        if (vmkd && vmkd->running()) {
            vmkd->signal(SIGTERM);
            int code = -1;
            EXPECT_TRUE(vmkd->wait_exit(20s, &code));
            EXPECT_EQ(code, 0);
        }
    }
    void TearDown() override { stop(); }
};

// Reset, the chain (speed to the default 921600, chip name, no patch, the address), then
// the device manager's reads and its inquiry mode
// after the features, security switches simple pairing on with its events (0C56, 0C01),
// then the inquiry mode and the interlaced scan types are written
// the device manager's class of device and page time-out follow once the device is up, with
// the extended inquiry response between them once the Device ID record is in place
const std::vector<std::string> kBringupOrder = {"0C03", "FC18", "0C14", "FC01", "1005", "0C24", "0C33",
                                                "1001", "1009", "FC6E", "1003", "FC1D", "0C56", "0C01",
                                                "0C45", "0C47", "0C43", "0C24", "0C52", "0C18", "FC79"};

TEST_F(Bringup, OverTheUart) {
    root.set_prop("service.qntr.bt.mac", "112233445566");
    start_emu({"--buffers", "1021:64:8:1"});
    start_vmkd({"-hp", "/dev/ttyHS0", "onrestart"});
    ASSERT_TRUE(up()) << vmkd->output();
    EXPECT_TRUE(wait_lines("", 1, 1s));
    EXPECT_EQ(opcodes(), kBringupOrder);
    auto c = commands();
    ASSERT_GE(c.size(), 7u);
    EXPECT_EQ(c[1].params, "000000100e00");    // 921600 bit/s, little-endian
    EXPECT_EQ(c[3].params, "665544332211");    // the address, least significant byte first
    EXPECT_EQ(c[5].params, "001f00");          // class of device 00 1F 00, reversed on the wire
    EXPECT_EQ(c[6].params, "9b06ff14000a00");  // host buffers: ACL 1691, SCO 255, 20 and 10
    EXPECT_NE(ctl_cmd("status").find("bdaddr 11:22:33:44:55:66"), std::string::npos);
    EXPECT_EQ(root.prop("service.qntr.bt.srv_active"), "1");
}

TEST_F(Bringup, OverTheHardwareTunnel) {
    start_emu({"--tcp-listen", "127.0.0.1:0"}, false);
    std::string ready = root.read_file("/emu.ready");
    std::istringstream in(ready);
    std::string a, b, kind, host;
    int port = 0;
    in >> a >> b >> kind >> host >> port;
    ASSERT_EQ(kind, "tcp-listen") << ready;
    ASSERT_GT(port, 0);
    root.set_prop("service.qntr.bt.hwtun_port", std::to_string(port));
    start_vmkd({"-hwtun", "127.0.0.1", "-hwtport", "4000", "onrestart"});
    ASSERT_TRUE(up()) << vmkd->output();
    EXPECT_NE(vmkd->output().find("bthwtun_port : 4000"), std::string::npos);
    EXPECT_NE(
        vmkd->output().find("bthw_client_open :: (127.0.0.1:" + std::to_string(port) + ") @ 115200 baud"),
        std::string::npos);
    // the baud word reached the far end
    EXPECT_NE(ctl_cmd("status").find("tunnel_baud 115200"), std::string::npos);
    auto ops = opcodes();
    ASSERT_GE(ops.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + 8),
              std::vector<std::string>(kBringupOrder.begin(), kBringupOrder.begin() + 8));
    EXPECT_NE(ctl_cmd("status").find("tunnel_baud 115200"), std::string::npos);
}

TEST_F(Bringup, MutedVersionReadIsRepeatedAfterThreeSeconds) {
    // with more than one credit the step's other commands are answered meanwhile and the
    // step's repetition goes out at once
    start_emu({"--num-cmd", "4", "--fault", "mute 0x1001 always"});
    start_vmkd({"-hp", "/dev/ttyHS0", "onrestart"});
    ASSERT_TRUE(e2e::wait_until([&] { return count("1001") >= 2; }, 10s)) << vmkd->output();
    std::vector<long> at;
    for (auto& c : commands())
        if (c.opcode == "1001") at.push_back(c.ms);
    ASSERT_GE(at.size(), 2u) << vmkd->output();
    EXPECT_GE(at[1] - at[0], 2900);
    EXPECT_LE(at[1] - at[0], 3600);
    EXPECT_FALSE(up(1, 10ms));
}

TEST_F(Bringup, MutedVersionReadTimesOutAndBringupGoesOn) {
    // with one credit nothing passes the muted command until the 8 s time-out frees it
    start_emu({"--fault", "mute 0x1001 always"});
    start_vmkd({"-hp", "/dev/ttyHS0", "onrestart"});
    ASSERT_TRUE(wait_lines("# WARNING : BTU HCI(id=0) command timeout. opcode=0x1001", 1, 10s))
        << vmkd->output();
    EXPECT_EQ(
        root.log_lines_with("######################################################################").size(),
        2u);
    long first = -1, next = -1;
    for (auto& c : commands()) {
        if (c.opcode == "1001" && first < 0)
            first = c.ms;
        else if (first >= 0 && next < 0)
            next = c.ms;
    }
    ASSERT_GE(next, 0);
    EXPECT_GE(next - first, 7900);  // held until the time-out
    // the completion with status 0x1F moves the bring-up on: the device comes up all the same
    EXPECT_TRUE(up(1, 30s)) << vmkd->output();
}

TEST_F(Bringup, HardwareErrorResetsAndComesUpAgain) {
    start_emu({});
    start_vmkd({"-hp", "/dev/ttyHS0", "onrestart"});
    ASSERT_TRUE(up());
    EXPECT_EQ(count("0C03"), 1);
    EXPECT_NE(ctl_cmd("hwerror 1").find("ok"), std::string::npos);
    ASSERT_TRUE(read_out(2)) << vmkd->output();
    // the error's device-down report also makes the application frame recycle Bluetooth,
    // which may reset the controller once more
    EXPECT_GE(count("0C03"), 2);
    EXPECT_LE(count("0C03"), 3);
    EXPECT_GE(count("1003"), 2);
    EXPECT_FALSE(root.log_lines_with("Ctlr H/w error event").empty());
}

TEST_F(Bringup, ZeroCreditsHoldCommandsUntilCreditComes) {
    start_emu({"--fault", "credits 0"});
    start_vmkd({"-hp", "/dev/ttyHS0", "onrestart"});
    // the first step (the buffer size read) is held and repeated twice on its 3 s timer
    ASSERT_TRUE(wait_lines("btm_dev_timeout( timeout_reason: x1 )::devcb.state: 2", 2, 20s))
        << vmkd->output();
    // while the device manager waits for its reset the chain's commands may go without
    // credit; from the first step on everything is held
    EXPECT_EQ(opcodes(), std::vector<std::string>({"0C03", "FC18", "0C14", "FC01"}));
    EXPECT_FALSE(up(1, 10ms));
    ctl_cmd("credits normal");
    ASSERT_TRUE(up()) << vmkd->output();
    // the step was repeated while it was held; the repeats were queued, not lost
    EXPECT_GE(count("1005"), 2);
}

TEST_F(Bringup, JunkAndSplitPacketsAreFramed) {
    start_emu({"--fault", "split 3 1", "--fault", "junk 55aa00ff always"});
    start_vmkd({"-hp", "/dev/ttyHS0", "onrestart"});
    ASSERT_TRUE(up()) << vmkd->output();
    EXPECT_FALSE(root.log_lines_with("[hcis] Unknown HCI message type drop this byte 0x55").empty());
    EXPECT_EQ(count("0C03"), 1);  // nothing had to be repeated
}

TEST_F(Bringup, OverlongPacketsAreRefusedAndTheStreamStaysInStep) {
    start_emu({});
    start_vmkd({"-hp", "/dev/ttyHS0", "onrestart"});
    ASSERT_TRUE(up());
    ctl_cmd("overlong-acl 1701");
    ASSERT_TRUE(wait_lines("HCIS: Invalid length for incoming HCI message.", 1, 5s));
    // still in step: a hardware error after the skipped bytes is understood
    ctl_cmd("hwerror");
    EXPECT_TRUE(read_out(2)) << vmkd->output();
}

}  // namespace

// ---- the controller-specific chain: speed, patch, address, low power ----

namespace {

std::string hex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string o;
    for (unsigned char c : bytes) {
        o += d[c >> 4];
        o += d[c & 15];
    }
    return o;
}

std::string le32(unsigned v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[i] = (char)((v >> (8 * i)) & 0xFF);
    return s;
}

std::string write_ram_record(unsigned addr, const std::string& data) {
    std::string r = "\x4c\xfc";
    r += (char)(4 + data.size());
    return r + le32(addr) + data;
}

class Chain : public Bringup {
  protected:
    std::string ram() const { return root.path() + "/ram.bin"; }
    void start_chain_emu(std::vector<std::string> extra = {}) {
        std::vector<std::string> a = {"--rfkill", root.path(), "--ram-dump", ram()};
        a.insert(a.end(), extra.begin(), extra.end());
        start_emu(a);
    }
};

TEST_F(Chain, RecordFileWholeChain) {
    std::string d1 = "\x01\x02\x03\x04\x05\x06\x07\x08", d2 = "\x09\x0a\x0b\x0c";
    root.write_file("/system/bin/QTX7304B1_e2e.hcd", write_ram_record(0x85D00, d1) +
                                                         write_ram_record(0x85D08, d2) +
                                                         std::string("\x4e\xfc\x04\xff\xff\xff\xff", 7));
    root.set_prop("service.qntr.bt.mac", "0A1B2C3D4E5F");
    root.set_prop("service.qntr.bt.TRC_BTAPP", "5");
    start_chain_emu();
    start_vmkd({"-hp", "/dev/ttyHS0", "-hb", "3000000", "-lpm", "1", "onrestart"});
    ASSERT_TRUE(up()) << vmkd->output();
    ASSERT_TRUE(e2e::wait_until([&] { return count("FC27") > 0; }, 10s)) << vmkd->output();
    std::vector<std::string> want = {"0C03", "FC18", "0C14", "FC2E", "FC4C",
                                     "FC4C", "FC4E", "FC18", "FC01", "1005"};
    auto ops = opcodes();
    ASSERT_GE(ops.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + (long)want.size()), want);
    auto c = commands();
    EXPECT_EQ(c[1].params, "0000c0c62d00");  // 3000000 bit/s
    EXPECT_EQ(c[8].params, "5f4e3d2c1b0a");  // the address, least significant byte first
    EXPECT_EQ(count("FC27"), 1);             // low power on once the device is up
    // the controller's RAM holds exactly the records' data
    std::string st = ctl_cmd("dump-ram " + ram());
    EXPECT_EQ(root.read_file("/ram.bin"), d1 + d2) << st;
    std::string status = ctl_cmd("status");
    EXPECT_NE(status.find("patched 1"), std::string::npos) << status;
    EXPECT_NE(status.find("baud 3000000 host_baud 3000000"), std::string::npos) << status;
    EXPECT_NE(status.find("sleep_mode 1"), std::string::npos) << status;
    EXPECT_EQ(root.prop("service.qntr.bt.srv_active"), "1");
    EXPECT_FALSE(root.log_lines_with("Found patchfile: /system/bin//QTX7304B1_e2e.hcd").empty());
    EXPECT_FALSE(root.log_lines_with("Launch RAM successful").empty());
    // the wake line goes through the rfkill tree, and is let go once the stack is idle
    EXPECT_TRUE(wait_lines("UPIO - set_bt_wake_state on [0]", 1, 10s));
    // (the line is logged as the state is written: wait for the file, bounded)
    EXPECT_TRUE(e2e::wait_until(
        [&] { return root.read_file("/sys/class/rfkill/rfkill1/state").substr(0, 1) == "0"; }, 5s))
        << root.read_file("/sys/class/rfkill/rfkill1/state");
    EXPECT_EQ(root.read_file("/sys/class/rfkill/rfkill0/state").substr(0, 1), "1");
}

TEST_F(Chain, RawImageInChunksFromTheDefaultAddress) {
    std::string img;
    for (int i = 0; i < 600; i++) img += (char)(i * 7);
    root.write_file("/system/bin/raw_image.bin", img);
    start_chain_emu();
    start_vmkd({"-hp", "/dev/ttyHS0", "-pf", "/system/bin/raw_image.bin", "onrestart"});
    ASSERT_TRUE(up()) << vmkd->output();
    std::vector<Cmd> w;
    for (auto& c : commands())
        if (c.opcode == "FC4C" || c.opcode == "FC4E") w.push_back(c);
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0].params.substr(0, 8), "005d0800");
    EXPECT_EQ(w[1].params.substr(0, 8), "fa5d0800");  // 0x85D00 + 250
    EXPECT_EQ(w[2].params.substr(0, 8), "f45e0800");  // 0x85D00 + 500
    EXPECT_EQ(w[0].plen, 254);
    EXPECT_EQ(w[1].plen, 254);
    EXPECT_EQ(w[2].plen, 104);
    EXPECT_EQ(w[3].params, "ffffffff");
    ctl_cmd("dump-ram " + ram());
    EXPECT_EQ(hex(root.read_file("/ram.bin")), hex(img));
}

TEST_F(Chain, MissingPatchIsSkipped) {
    start_chain_emu();
    start_vmkd({"-hp", "/dev/ttyHS0", "onrestart"});
    ASSERT_TRUE(up()) << vmkd->output();
    EXPECT_FALSE(
        root.log_lines_with("Could not open /system/bin/QTX7304B1*.hcd. Using default patchfile...").empty());
    EXPECT_FALSE(root.log_lines_with("Unable to open patchfile. Skipping patchfile download.").empty());
    EXPECT_EQ(count("FC2E"), 0);
}

TEST_F(Chain, PropertyNamedPatchOutsideThePatchDirectoryIsRefused) {
    root.write_file("/data/evil.hcd", std::string("\x4e\xfc\x04\xff\xff\xff\xff", 7));
    root.set_prop("service.qntr.bt.patchfile", "/data/evil.hcd");
    start_chain_emu();
    start_vmkd({"-hp", "/dev/ttyHS0", "onrestart"});
    ASSERT_TRUE(up()) << vmkd->output();
    EXPECT_FALSE(root.log_lines_with("/data/evil.hcd ignored: not a file of /system/bin/").empty());
    EXPECT_EQ(count("FC2E"), 0);
}

TEST_F(Chain, FailingWriteRamStillWritesTheAddress) {
    root.write_file("/system/bin/QTX7304B1_e2e.hcd",
                    write_ram_record(0x85D00, "abcd") + std::string("\x4e\xfc\x04\xff\xff\xff\xff", 7));
    root.set_prop("service.qntr.bt.mac", "0A1B2C3D4E5F");
    start_chain_emu({"--fault", "error 0xFC4C 0x12"});
    start_vmkd({"-hp", "/dev/ttyHS0", "onrestart"});
    ASSERT_TRUE(up()) << vmkd->output();
    EXPECT_EQ(count("FC4E"), 0);  // never launched
    EXPECT_EQ(count("FC01"), 1);
    EXPECT_TRUE(root.log_lines_with("Launch RAM successful").empty());
}

TEST_F(Chain, MutedMinidriverTimesOutAndTheChainGoesOn) {
    root.write_file("/system/bin/QTX7304B1_e2e.hcd", std::string("\x4e\xfc\x04\xff\xff\xff\xff", 7));
    start_chain_emu({"--fault", "mute 0xFC2E"});
    start_vmkd({"-hp", "/dev/ttyHS0", "onrestart"});
    ASSERT_TRUE(wait_lines("# WARNING : BTU HCI(id=0) command timeout. opcode=0xfc2e", 1, 15s))
        << vmkd->output();
    EXPECT_TRUE(up(1, 20s)) << vmkd->output();
    EXPECT_EQ(count("FC4E"), 0);
}

}  // namespace

// ---- the GPS tunnel ----

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace {

using e2e::free_port;

std::string frames(int n, std::mt19937& rng) {
    std::string out;
    for (int i = 0; i < n; i++) {
        if (rng() % 3 == 0) {
            int b = (int)(rng() % 8);
            std::string f(12 + 4 * b, (char)i);
            f[0] = (char)0xFE;
            f[1] = (char)b;
            f.back() = (char)0xFC;
            out += f;
        } else {
            std::string f(8, (char)(i + 1));
            f[0] = (char)0xFF;
            f.back() = (char)0xFC;
            out += f;
        }
    }
    return out;
}

class Tunnel : public Bringup {
  protected:
    int port = free_port();
    void start_all() {
        start_emu({"--gps-echo"});
        start_vmkd({"-hp", "/dev/ttyHS0", "onrestart"}, {{"VMKD_GPS_PORT", std::to_string(port)}});
        ASSERT_TRUE(up()) << vmkd->output();
    }
    int connect_when_ready() {
        int s = -1;
        e2e::wait_until([&] { return (s = e2e::tcp_connect(port)) >= 0; }, 5s);
        return s;
    }
    std::string read_back(int s, size_t want) {
        std::string got;
        timeval tv{3, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char b[4096];
        while (got.size() < want) {
            ssize_t n = recv(s, b, sizeof b, 0);
            if (n <= 0) break;
            got.append(b, (size_t)n);
        }
        return got;
    }
};

TEST_F(Tunnel, FramesCutAtRandomPointsLeaveWholeAndComeBack) {
    start_all();
    int s = connect_when_ready();
    ASSERT_GE(s, 0);
    std::mt19937 rng(7);
    std::string data = frames(120, rng);
    for (size_t i = 0; i < data.size();) {
        size_t n = 1 + rng() % 60;
        if (n > data.size() - i) n = data.size() - i;
        ASSERT_EQ(send(s, data.data() + i, n, 0), (ssize_t)n);
        i += n;
        if (rng() % 4 == 0) std::this_thread::sleep_for(1ms);
    }
    std::string back = read_back(s, data.size());
    EXPECT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);  // vendor events 0x10 carried the bytes back unchanged
    std::string status = ctl_cmd("status");
    EXPECT_NE(status.find("gps_bad 0"), std::string::npos) << status;
    EXPECT_NE(status.find("gps_bytes " + std::to_string(data.size())), std::string::npos) << status;
    size_t total = 0;
    for (auto& c : commands()) {
        if (c.opcode != "FC89") continue;
        EXPECT_LE(c.plen, 200);  // count byte and at most 199 GPS bytes
        total += (size_t)c.plen - 1;
    }
    EXPECT_EQ(total, data.size());
    close(s);
}

TEST_F(Tunnel, OneClientAtATime) {
    start_all();
    int a = connect_when_ready();
    ASSERT_GE(a, 0);
    // refused while the first is served: once the daemon has taken it, it stops listening
    bool refused = e2e::wait_until(
        [&] {
            int probe = e2e::tcp_connect(port);
            if (probe < 0) return true;
            close(probe);
            return false;
        },
        5s);
    EXPECT_TRUE(refused);
    close(a);
    int b = connect_when_ready();  // then a new one is served
    ASSERT_GE(b, 0);
    std::string f = "\xff\x01\x02\x03\x04\x05\x06\xfc";
    ASSERT_EQ(send(b, f.data(), f.size(), 0), 8);
    EXPECT_EQ(read_back(b, 8), f);
    close(b);
}

TEST_F(Tunnel, EventsWithoutClientAreDropped) {
    start_all();
    // Sent again until the tunnel reports the drop: the tunnel's task may still be starting
    // when the device is up.
    const std::string drop = "UIPC_Send(ch_id: 2, conn_active: 0 ): no active connection - drop packet!";
    EXPECT_TRUE(e2e::wait_until(
        [&] {
            ctl_cmd("gps 1122");
            return wait_lines(drop, 1, 500ms);
        },
        10s));
    EXPECT_TRUE(vmkd->running());
}

}  // namespace
