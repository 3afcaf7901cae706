// The device manager through the framework tunnel, against vmkd on the controller
// emulator: what the controller is told at start and after the framework's set-up
// methods, and bad method arguments refused while the daemon goes on.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"

using namespace std::chrono_literals;

namespace {

struct Daemon {
    e2e::TempRoot root;
    std::unique_ptr<e2e::Process> emu, vmkd;
    std::string rec() const { return root.path() + "/emu.record"; }
    std::string ctl() const { return root.path() + "/emu.ctl"; }
    // soft: Bluetooth is switched on and off by the framework without the daemon stopping
    explicit Daemon(bool soft = false) {
        if (soft) root.set_prop("service.qntr.bt.soft_onoff", "1");
        std::string ready = root.path() + "/emu.ready";
        emu = std::make_unique<e2e::Process>(
            root, std::vector<std::string>{EMU_BIN, "--record", rec(), "--ctl", ctl(), "--ready-file", ready,
                                           "--pty", root.file("/dev/ttyHS0")});
        EXPECT_TRUE(e2e::wait_until([&] { return std::filesystem::exists(ready); }, 5s)) << emu->output();
        vmkd = std::make_unique<e2e::Process>(
            root, std::vector<std::string>{VMKD_BIN, "-hp", "/dev/ttyHS0", "onrestart"});
    }
    ~Daemon() {
        vmkd->signal(SIGTERM);
        int code;
        vmkd->wait_exit(20s, &code);
        emu->signal(SIGTERM);
        emu->wait_exit(5s, &code);
    }
    int client(const std::vector<std::string>& steps, std::string* out) {
        std::vector<std::string> argv = {FWC_BIN, "-t", "5000"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return e2e::run(root, argv, out);
    }
    // blocks until the controller got n commands of that opcode (bounded by the emulator)
    ::testing::AssertionResult wait_cmd(const std::string& op, int n) {
        std::string out;
        e2e::run(root, {EMU_BIN, "ctl", ctl(), "wait", "0x" + op, std::to_string(n), "10000"}, &out);
        if (out.rfind("ok", 0) == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "wait " << op << ": " << out;
    }
    // the parameters of every recorded command with that opcode, in order
    std::vector<std::string> params(const std::string& op) const {
        std::ifstream f(rec());
        std::string line;
        std::vector<std::string> v;
        while (std::getline(f, line)) {
            std::istringstream in(line);
            std::string ms, c, o, plen, p;
            in >> ms >> c >> o >> plen >> p;
            if (o == op) v.push_back(p);
        }
        return v;
    }
};

std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

TEST(VmkdDm, StartWritesTheEirAndTheFrameworkSetsNameAndMode) {
    Daemon d;
    ASSERT_TRUE(d.root.wait_for_log("Register DTUN interface [0]", 20s)) << d.vmkd->output();
    // the EIR follows the enable, with the name the controller holds
    ASSERT_TRUE(d.wait_cmd("0C52", 1)) << d.vmkd->output();
    auto eir = d.params("0C52");
    ASSERT_FALSE(eir.empty());
    ASSERT_EQ(2u + 480u, eir[0].size());  // FEC byte and 240 bytes
    EXPECT_EQ("01", eir[0].substr(0, 2));
    EXPECT_EQ("09", eir[0].substr(4, 2));  // the complete local name comes first
    // the class of device {0x40, 0x02, 0x0C} (least significant byte first) and the page
    // time-out of 8192 slots
    auto cod = d.params("0C24");
    ASSERT_FALSE(cod.empty()) << "no class of device written";
    EXPECT_EQ("0c0240", cod.back());
    auto page = d.params("0C18");
    ASSERT_FALSE(page.empty()) << "no page time-out written";
    EXPECT_EQ("0020", page.back());

    std::string out;
    const std::string name = "kitchen phone";
    int code = d.client({"connect dm", "register dm DTUN", "method dm 13 " + hex(name) + "00",
                         "method dm 12 02", "method dm 1", "signal dm 42 *", "close dm"},
                        &out);
    EXPECT_EQ(0, code) << out;
    ASSERT_TRUE(d.wait_cmd("0C13", 1)) << d.vmkd->output();
    auto names = d.params("0C13");
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(hex(name) + "00", names.back().substr(0, hex(name).size() + 2));
    // the EIR is rewritten with the new name: {len, 0x09, name}
    ASSERT_TRUE(d.wait_cmd("0C52", 2)) << d.vmkd->output();
    eir = d.params("0C52");
    char len[3];
    snprintf(len, sizeof len, "%02x", (unsigned)name.size() + 1);
    EXPECT_EQ(std::string(len) + "09" + hex(name), eir.back().substr(2, 4 + hex(name).size()));
    // discoverable and connectable: inquiry and page scan
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            auto s = d.params("0C1A");
            return !s.empty() && s.back() == "03";
        },
        10s))
        << d.vmkd->output();
}

// The framework switches Bluetooth off and on again while the daemon keeps running: the
// device comes back with its class and EIR, and discovery works again.
TEST(VmkdDm, FrameworkDisableThenEnableBringsTheDeviceBack) {
    Daemon d(true);
    std::string out;
    ASSERT_TRUE(d.root.wait_for_log("Register DTUN interface [0]", 20s)) << d.vmkd->output();
    ASSERT_TRUE(d.wait_cmd("0C52", 1)) << d.vmkd->output();
    ASSERT_TRUE(e2e::wait_until([&] { return d.root.prop("service.qntr.bt.srv_active") == "1"; }, 10s));

    ASSERT_EQ(0, d.client({"bt-disable"}, &out)) << out;
    ASSERT_TRUE(d.root.wait_for_log("zqe_main_soft_onoff_handler:BTA Disabled now", 20s)) << d.vmkd->output();
    ASSERT_TRUE(e2e::wait_until([&] { return d.root.prop("service.qntr.bt.srv_active") == "0"; }, 10s))
        << d.vmkd->output();
    const int resets = (int)d.params("0C03").size(), cods = (int)d.params("0C24").size(),
              eirs = (int)d.params("0C52").size(), inquiries = (int)d.params("0401").size();

    ASSERT_EQ(0, d.client({"bt-enable"}, &out)) << out;
    ASSERT_TRUE(d.wait_cmd("0C03", resets + 1)) << "the device manager was not enabled again\n"
                                                << d.vmkd->output();
    ASSERT_TRUE(d.wait_cmd("0C24", cods + 1)) << d.vmkd->output();
    ASSERT_TRUE(d.wait_cmd("0C52", eirs + 1)) << d.vmkd->output();
    // the object push server, enabled with the modules, adds the Object Transfer service bit
    // and the AV module, registered with them, service class 0x0800; the data gateway adds
    // Networking and Telephony
    EXPECT_EQ("0c025a", d.params("0C24").back());
    auto eir = d.params("0C52").back();
    ASSERT_EQ(2u + 480u, eir.size());
    EXPECT_EQ("01", eir.substr(0, 2));
    EXPECT_EQ("09", eir.substr(4, 2));
    ASSERT_TRUE(e2e::wait_until([&] { return d.root.prop("service.qntr.bt.srv_active") == "1"; }, 10s))
        << d.vmkd->output();

    int code = d.client({"connect dm", "register dm DTUN", "dm-discover dm", "dm-wait dm DISCOVERY_STARTED",
                         "dm-wait dm DISCOVERY_COMPLETE timeout=40000", "close dm"},
                        &out);
    EXPECT_EQ(0, code) << out << d.vmkd->output();
    EXPECT_EQ(inquiries + 1, (int)d.params("0401").size());

    // on again while the device manager is still going down: it comes up once it is down
    const int resets2 = (int)d.params("0C03").size(), cods2 = (int)d.params("0C24").size();
    ASSERT_EQ(0, d.client({"bt-disable"}, &out)) << out;
    ASSERT_TRUE(e2e::wait_until(
        [&] { return d.root.log_lines_with("Sending the bt_disable signal").size() == 2; }, 10s));
    ASSERT_EQ(0, d.client({"bt-enable"}, &out)) << out;
    ASSERT_TRUE(d.wait_cmd("0C03", resets2 + 1)) << d.vmkd->output();
    ASSERT_TRUE(d.wait_cmd("0C24", cods2 + 1)) << d.vmkd->output();
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            return d.root.prop("service.qntr.bt.srv_active") == "1" &&
                   d.params("0C24").size() > (size_t)cods2;
        },
        20s))
        << d.vmkd->output();
}

TEST(VmkdDm, BadMethodArgumentsAreRefusedAndTheDaemonGoesOn) {
    Daemon d;
    ASSERT_TRUE(d.root.wait_for_log("Register DTUN interface [0]", 20s)) << d.vmkd->output();
    ASSERT_TRUE(d.wait_cmd("0C52", 1)) << d.vmkd->output();
    size_t names_before = d.params("0C13").size();
    std::string out;
    int code = d.client(
        {
            "connect dm",
            "register dm DTUN",
            "method dm 12",                   // mode: too short
            "method dm 12 0200",              // mode: too long
            "method dm 13 41424344",          // name: not terminated
            "method dm 15 0011220000",        // add device: too short
            "method dm 22 00112200000a0100",  // block: too long
            "method dm 1 00",                 // local info takes no arguments
            "quiet dm 300",
            "method dm 1",
            "signal dm 42 *",
            "close dm",
        },
        &out);
    EXPECT_EQ(0, code) << out;
    for (const char* what : {"btapp_dm_SetMode: method 12 refused: arguments too short",
                             "btapp_dm_SetMode: method 12 refused: arguments too long",
                             "btapp_dm_SetName: method 13 refused: name not terminated",
                             "btapp_dm_AddDevice: method 15 refused: arguments too short",
                             "btapp_dm_BlockDev: method 22 refused: arguments too long",
                             "btapp_dm_GetLocalInfo: method 1 refused: arguments too long"})
        EXPECT_TRUE(d.root.wait_for_log(what, 5s)) << what << "\n" << d.vmkd->output();
    // nothing reached the controller: no new name
    EXPECT_EQ(names_before, d.params("0C13").size());
}

}  // namespace
