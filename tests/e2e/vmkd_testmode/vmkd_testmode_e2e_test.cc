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
            std::vector<std::string>{EMU_BIN, "--record", root.path() + "/emu.record", "--ctl", root.path() + "/emu.ctl",
                                     "--ready-file", root.path() + "/emu.ready", "--pty", root.file("/dev/ttyHS0")},
            std::map<std::string, std::string>{}, 5.0);
        for (int i = 0; i < 500 && !root.exists("/emu.ready"); i++) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(root.exists("/emu.ready"));
        vmkd = std::make_unique<e2e::Process>(root, std::vector<std::string>{VMKD_BIN, "-hp", "/dev/ttyHS0", "onrestart"},
                                              std::map<std::string, std::string>{}, 5.0);
        ASSERT_TRUE(root.wait_for_log("Bluetooth enabled: device up", 20s)) << vmkd->output();
        // the test subsystem is registered as Bluetooth is enabled, before the server state
        for (int i = 0; i < 500 && root.prop("service.qntr.bt.srv_active") != "1"; i++)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(root.prop("service.qntr.bt.srv_active"), "1");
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
    bool client(std::vector<std::string> steps, std::string* out = nullptr) {
        std::vector<std::string> argv = {FWC_BIN, "connect t", "register t TEST"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        std::string o;
        int rc = e2e::run(root, argv, &o);
        if (out) *out = o;
        if (rc != 0) ADD_FAILURE() << o;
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
    EXPECT_TRUE(client({"tst-set t 0xFFFFFFFF 0", "tst-set t 1 1", "tst-set t 0xFFFFFFFF 1", "tst-get t 0xFFFFFFFF 1",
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
    for (int i = 0; i < 1000 && records("1003").size() < 2; i++) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(records("1003").size(), 2u);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(client({"tst-set t 0xFFFFFFFF 0", "tst-set t 1 1", "tst-set t 0x11 0x11"}));
    EXPECT_EQ(records("1803").size(), 1u);  // Enable Device Under Test Mode
}

TEST_F(TestMode, StackAndCaptureCommands) {
    EXPECT_TRUE(client({"tst-set t 1 1", "tst-cmd t 0x03000000 58 58:01", "tst-cmd t 0x01001804 06 01",
                        "tst-cmd t 0x01001804 05 00", "tst-cmd t 0x01000C3F 0a14 00"}));
    EXPECT_EQ(records("0C3F").size(), 1u);  // the AFH range went to the controller
}

}  // namespace
