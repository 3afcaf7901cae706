// Test mode over the framework's test subsystem, driven by the framework client tool,
// against the controller emulator.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"

using namespace std::chrono_literals;

namespace {

class TestMode : public ::testing::Test {
  protected:
    e2e::TempRoot root;
    std::unique_ptr<e2e::Process> emu, vmkd;

    void SetUp() override {
        emu = std::make_unique<e2e::Process>(
            root,
            std::vector<std::string>{EMU_BIN, "--record", root.path() + "/emu.record", "--ctl",
                                     root.path() + "/emu.ctl", "--ready-file", root.path() + "/emu.ready",
                                     "--pty", root.file("/dev/ttyHS0")},
            std::map<std::string, std::string>{}, 5.0);
        ASSERT_TRUE(e2e::wait_until([&] { return root.exists("/emu.ready"); }, 5s));
        vmkd = std::make_unique<e2e::Process>(
            root, std::vector<std::string>{VMKD_BIN, "-hp", "/dev/ttyHS0", "onrestart"},
            std::map<std::string, std::string>{}, 5.0);
        // the test subsystem is registered as Bluetooth is enabled, before the server state
        ASSERT_TRUE(e2e::wait_until([&] { return root.prop("service.qntr.bt.srv_active") == "1"; }, 20s));
    }
    void TearDown() override {
        if (vmkd && vmkd->running()) {
            vmkd->signal(SIGTERM);
            int code = -1;
            EXPECT_TRUE(vmkd->wait_exit(20s, &code));
            EXPECT_EQ(code, 0);
        }
    }
    // Runs the client with the steps; true when every step passed.
    bool client(std::vector<std::string> steps, std::string* out = nullptr, bool quiet = false) {
        std::vector<std::string> argv = {FWC_BIN, "connect t", "register t TEST"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        std::string o;
        int rc = e2e::run(root, argv, &o);
        if (out) *out = o;
        if (rc != 0 && !quiet) ADD_FAILURE() << o;
        return rc == 0;
    }
    std::vector<std::string> records(const std::string& op) {
        std::vector<std::string> v;
        std::ifstream f(root.path() + "/emu.record");
        std::string l;
        while (std::getline(f, l))
            if (l.find(" " + op + " ") != std::string::npos) v.push_back(l);
        return v;
    }
};

// mode 0x31, no carrier flag, address 01..06, RX word 0, then bytes 13..20 and a u16
const char kTx[] = "31000000000102030405060000AA000111220899335544";

TEST_F(TestMode, OnOffAndState) {
    EXPECT_TRUE(
        client({"tst-set t 0xFFFFFFFF 0", "tst-set t 1 1", "tst-set t 0xFFFFFFFF 1", "tst-get t 0xFFFFFFFF 1",
                "tst-set t 0 0", "tst-set t 0xFFFFFFFF 0", "tst-set t 0x77 none"}));
}

TEST_F(TestMode, TraceLevelRequest) {
    EXPECT_TRUE(client({"tst-set t 0xFFFF0405 0xFFFF0405", "tst-set t 0xFFFF04FF 0xFFFF0405"}));
}

TEST_F(TestMode, TxTestOnlyInTestModeThenSent) {
    EXPECT_TRUE(client({std::string("tst-txrx t ") + kTx + " 0x31 0xFFFFFFFF"}));
    EXPECT_TRUE(records("FC51").empty());
    EXPECT_TRUE(client({"tst-set t 1 1", std::string("tst-txrx t ") + kTx + " 0x31 0"}));
    auto tx = records("FC51");
    ASSERT_EQ(tx.size(), 1u);
    // the address as sent, selector 1 adds byte 13, byte 18 above 7 adds byte 19
    EXPECT_NE(tx[0].find("FC51 15 01020304050601aa11223355440899"), std::string::npos) << tx[0];
}

TEST_F(TestMode, CarrierTestAndDeviceUnderTest) {
    EXPECT_TRUE(client({"tst-set t 0x11 0", "tst-set t 1 1",
                        "tst-txrx t 2100000003010203040506000000000000000000000000 0x21 0"}));
    auto c = records("FC14");
    ASSERT_EQ(c.size(), 1u);
    EXPECT_NE(c[0].find("FC14 2 0302"), std::string::npos) << c[0];
    // leaving the test resets the controller; entering DUT is refused meanwhile, then works
    EXPECT_TRUE(client({"tst-set t 0 none"}));
    // the controller is reset and read out again; test mode is off once it is up
    e2e::wait_until([&] { return records("1003").size() >= 2; }, 10s);
    ASSERT_EQ(records("1003").size(), 2u);
    EXPECT_TRUE(e2e::wait_until([&] { return client({"tst-set t 0xFFFFFFFF 0"}, nullptr, true); }, 5s));
    EXPECT_TRUE(client({"tst-set t 1 1", "tst-set t 0x11 0x11"}));
    EXPECT_EQ(records("1803").size(), 1u);  // Enable Device Under Test Mode
}

TEST_F(TestMode, StackAndCaptureCommands) {
    EXPECT_TRUE(client({"tst-set t 1 1", "tst-cmd t 0x03000000 58 58:01", "tst-cmd t 0x01001804 06 01",
                        "tst-cmd t 0x01001804 05 00", "tst-cmd t 0x01000C3F 0a14 00"}));
    EXPECT_EQ(records("0C3F").size(), 1u);  // the AFH range went to the controller
}

// The controller refuses the command a test request sent: by a Command Complete with an
// error status, or by a Command Status with one (injected after the command is muted).
struct Refusal {
    const char* name;
    const char* opcode;    // emulator form
    const char* cs_event;  // Command Status {status 0x0C, 1 credit, opcode} for the CS case
    bool by_status;        // refused by Command Status rather than Command Complete
    std::string request;   // the client step, with the answer it must get
};

void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

class TestModeRefusal : public TestMode, public ::testing::WithParamInterface<Refusal> {
  protected:
    std::string ctl(const std::string& line) {
        std::vector<std::string> argv = {EMU_BIN, "ctl", root.path() + "/emu.ctl"};
        std::istringstream in(line);
        std::string w;
        while (in >> w) argv.push_back(w);
        std::string out;
        e2e::run(root, argv, &out);
        return out;
    }
};

TEST_P(TestModeRefusal, AnswerCarriesTheControllersStatus) {
    const Refusal& r = GetParam();
    ASSERT_TRUE(client({"tst-set t 1 1"}));
    if (!r.by_status) {
        ctl(std::string("error ") + r.opcode + " 0x12");
        EXPECT_TRUE(client({r.request}));
        return;
    }
    ctl(std::string("mute ") + r.opcode);
    bool ok = false;
    std::thread c([&] { ok = client({r.request}); });
    EXPECT_NE(ctl(std::string("wait ") + r.opcode + " 1 10000").find("ok"), std::string::npos);
    ctl(std::string("event 0x0F ") + r.cs_event);
    c.join();
    EXPECT_TRUE(ok);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TestModeRefusal,
    ::testing::Values(
        Refusal{"AfhByComplete", "0x0C3F", "", false, "tst-cmd t 0x01000C3F 0a14 12"},
        Refusal{"AfhByStatus", "0x0C3F", "0c013f0c", true, "tst-cmd t 0x01000C3F 0a14 0c"},
        Refusal{"TxByComplete", "0xFC51", "", false, std::string("tst-txrx t ") + kTx + " 0x31 0x12"},
        Refusal{"TxByStatus", "0xFC51", "0c0151fc", true, std::string("tst-txrx t ") + kTx + " 0x31 0x0C"},
        // a refused Device Under Test mode leaves test mode idle: its mode code is the answer
        Refusal{"DutByComplete", "0x1803", "", false, "tst-set t 0x11 0x01"},
        Refusal{"DutByStatus", "0x1803", "0c010318", true, "tst-set t 0x11 0x01"}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

}  // namespace
