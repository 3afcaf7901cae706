// The HID host through the framework's subsystem HH against vmkd on the controller
// emulator: enabled, a keyboard's descriptor handed over and added to the host, one whose
// length runs past its frame refused, a close of a device never opened answered 0x20, and
// disabled again.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"

using namespace std::chrono_literals;

namespace {

const char* kKeyboard =
    "05010906a101050719e029e71500250175019508810295017508810195067508150025650507190029658100c0";

TEST(VmkdHh, EnableAddCloseUnknownDisable) {
    e2e::TempRoot root;
    root.set_prop("service.qntr.bt.activation", "1");
    std::string ready = root.path() + "/emu.ready";
    e2e::Process emu(root, {EMU_BIN, "--ready-file", ready, "--pty", root.file("/dev/ttyHS0")});
    ASSERT_TRUE(e2e::wait_until([&] { return std::filesystem::exists(ready); }, 5s)) << emu.output();
    e2e::Process vmkd(root, {VMKD_BIN, "-hp", "/dev/ttyHS0"});
    ASSERT_TRUE(root.wait_for_log("registered subsystem HH", 30s)) << vmkd.output();
    std::string out;
    int code = e2e::run(
        root,
        {FWC_BIN, "-t", "10000", "connect h", "register h HH", "hh-enable h", "hh-wait h ENABLE_EVT status=0",
         std::string("hh-hid-info h 00:11:22:00:00:0B 0x0001 0x40 1 ") + kKeyboard,
         // says 10 bytes, carries 3
         "hh-hid-info h 00:11:22:00:00:0C 0x0001 0x40 1 010203 10", "hh-close h 00:11:22:00:00:0B",
         "hh-wait h CLOSE_EVT addr=00:11:22:00:00:0B status=0x20", "hh-disable h",
         "hh-wait h DISABLE_EVT status=0"},
        &out);
    EXPECT_EQ(0, code) << out;
    vmkd.signal(SIGTERM);
    int rc = -1;
    ASSERT_TRUE(vmkd.wait_exit(20s, &rc));
    std::string o = vmkd.output();
    EXPECT_NE(std::string::npos,
              o.find("BTAPP_HH: BTA_HH_ADD_DEV_EVT: status = 0, handle = 0, bda = 00:11:22:00:00:0b"))
        << o;
    EXPECT_NE(std::string::npos, o.find("descriptor length 10 beyond the 3 bytes sent")) << o;
    EXPECT_EQ(std::string::npos, o.find("BTA_HH_ADD_DEV_EVT: status = 0, handle = 1")) << o;  // never added
    emu.signal(SIGTERM);
    emu.wait_exit(5s, &rc);
}

}  // namespace
