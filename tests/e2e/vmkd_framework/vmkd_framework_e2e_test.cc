// The framework's side of vmkd: a scripted framework client registers subsystems, calls a
// tunnel method and receives its signal, misbehaves, and vanishes, against vmkd running
// on the controller emulator.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"

using namespace std::chrono_literals;

namespace {

struct Daemon {
    e2e::TempRoot root;
    std::unique_ptr<e2e::Process> emu, vmkd;
    Daemon() {
        std::string ready = root.path() + "/emu.ready";
        emu = std::make_unique<e2e::Process>(
            root,
            std::vector<std::string>{EMU_BIN, "--ready-file", ready, "--pty", root.file("/dev/ttyHS0")});
        EXPECT_TRUE(e2e::wait_until([&] { return std::filesystem::exists(ready); }, 5s)) << emu->output();
        vmkd = std::make_unique<e2e::Process>(root, std::vector<std::string>{VMKD_BIN, "onrestart"});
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
};

TEST(VmkdFramework, RegistrationTunnelAndCleanup) {
    Daemon d;
    ASSERT_TRUE(d.root.wait_for_log("Register DTUN interface [0]", 20s)) << d.vmkd->output();
    std::string out;
    int code = d.client(
        {
            "connect dm",
            "register dm DTUN",
            // A second client of a single-client subsystem, an id out of range, a subsystem no
            // module registered.
            "connect b",
            "register b DTUN 9",
            "closed b",
            "connect x",
            "register x 23 8",
            "closed x",
            "connect av",
            "register av AV 7",
            "closed av",
            // A method reaches its handler and its signal comes back.
            "method dm 1",
            "signal dm 42 *",
            // Ids outside the method table are dropped.
            "method dm 0",
            "method dm 81",
            "quiet dm 300",
            // Another subsystem cannot be unregistered from this connection.
            "unregister dm TEST 4",
            "open dm",
            // A frame one byte over the limit is cut, and the stream goes on.
            "fill dm 0x1102 DTUN 4113 0x41",
            "method dm 1",
            "signal dm 42 *",
            // A method call whose tunnel length disagrees with its frame is refused.
            "send dm 0x1102 DTUN 01000500",
            "quiet dm 300",
            "close dm",
        },
        &out);
    EXPECT_EQ(code, 0) << out;
    // The slot is free again for a new client once the daemon has let the first one go.
    ASSERT_TRUE(d.root.wait_for_log("Detached client subsystem (DTUN)", 10s)) << d.vmkd->output();
    code = d.client({"connect dm2", "register dm2 DTUN", "bytewise dm2 1 0x1102 DTUN 01000000",
                     "signal dm2 42 *", "unregister dm2 DTUN 0", "closed dm2"},
                    &out);
    EXPECT_EQ(code, 0) << out;
    EXPECT_FALSE(
        d.root.log_lines_with("handle_method_call :: received DTUN_METHOD_DM_GET_LOCAL_INFO (id 1), len 0")
            .empty());
    EXPECT_FALSE(
        d.root.log_lines_with("[VMK_IFS] ERROR rx pkt size too big, truncate data (1 out of 4113)").empty());
    EXPECT_FALSE(d.root.log_lines_with("error : subsystem busy").empty());
    EXPECT_FALSE(d.root.log_lines_with("Detached client subsystem (DTUN)").empty());
    EXPECT_TRUE(d.vmkd->running());
}

TEST(VmkdFramework, ClientThatClosesMidFrameOrFloodsIsSurvived) {
    Daemon d;
    ASSERT_TRUE(d.root.wait_for_log("Register DTUN interface [0]", 20s)) << d.vmkd->output();
    std::string out;
    int code = d.client({"connect a", "register a DTUN", "midframe a 5 0x1102 DTUN 0100000000"}, &out);
    EXPECT_EQ(code, 0) << out;
    // The next client can have the subsystem once the daemon has let the first one go.
    ASSERT_TRUE(d.root.wait_for_log("Detached client subsystem (DTUN)", 10s)) << d.vmkd->output();
    code = d.client({"connect b", "register b DTUN", "flood b 2000 0x1102 DTUN 00000000", "method b 1",
                     "signal b 42 * 10000"},
                    &out);
    EXPECT_EQ(code, 0) << out;
    EXPECT_TRUE(d.vmkd->running());
}

}  // namespace
