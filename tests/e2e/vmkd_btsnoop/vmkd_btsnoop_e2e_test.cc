// vmkd's btsnoop capture and HCI trace during a controller bring-up against the
// controller emulator: the capture holds exactly the packets the emulator saw (its own
// capture is the reference), tshark and btmon read it, and the decoders print the
// packets while the protocol trace is on.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "btsnoop_read.h"
#include "e2e.h"

using namespace std::chrono_literals;

namespace {

constexpr double kScale = 5.0;

std::string sh(const std::string& cmd) {
    return btsnoop_sh(cmd);
}

size_t count_lines(const std::string& text, const std::string& prefix) {
    std::istringstream in(text);
    std::string line;
    size_t n = 0;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) ++n;
    return n;
}

TEST(VmkdBtsnoop, BringUpCaptureMatchesTheController) {
    e2e::TempRoot root;
    std::filesystem::create_directories(root.file("/mnt/sdcard"));
    root.write_file("/etc/bluetooth/qtx_cust.conf", "bt.btsnoop=enable\n");
    // Trace levels are taken from the properties when TRC_BTAPP is set; protocol level 1
    // traces HCI commands, events and data.
    root.set_prop("service.qntr.bt.TRC_BTAPP", "2");
    root.set_prop("service.qntr.bt.TRC_PROTOCOL", "1");
    std::string emu_cap = root.path() + "/emu.cfa";
    std::string record = root.path() + "/emu.rec";
    std::string ready = root.path() + "/emu.ready";
    e2e::Process emu(root,
                     {EMU_BIN, "--record", record, "--ready-file", ready, "--pty", root.file("/dev/ttyHS0"),
                      "--btsnoop", emu_cap},
                     {}, kScale);
    ASSERT_TRUE(e2e::wait_until([&] { return std::filesystem::exists(ready); }, 5s)) << emu.output();

    e2e::Process d(root, {VMKD_BIN, "onrestart"}, {}, kScale);
    // The last step of the bring-up chain is answered and decoded.
    ASSERT_TRUE(root.wait_for_log("0xfc79  (Vendor Specific Command)", 20s)) << d.output();
    // Both captures are written as the packets pass: stop once the daemon's has caught up
    // with the controller's.
    auto caught_up = [&] {
        size_t theirs = btsnoop_records(btsnoop_read_file(emu_cap)).size();
        for (auto& e : std::filesystem::directory_iterator(root.file("/mnt/sdcard")))
            if (e.path().extension() == ".cfa")
                return theirs > 0 && btsnoop_records(btsnoop_read_file(e.path())).size() == theirs;
        return false;
    };
    EXPECT_TRUE(e2e::wait_until(caught_up, 5s));
    d.signal(SIGTERM);
    int code = -1;
    ASSERT_TRUE(d.wait_exit(20s, &code));
    EXPECT_EQ(code, 0);
    emu.signal(SIGTERM);
    ASSERT_TRUE(emu.wait_exit(10s, &code));

    std::vector<std::string> caps;
    for (auto& e : std::filesystem::directory_iterator(root.file("/mnt/sdcard")))
        if (e.path().extension() == ".cfa") caps.push_back(e.path());
    ASSERT_EQ(caps.size(), 1u);
    const std::string& cap = caps[0];
    EXPECT_FALSE(root.log_lines_with("DispBtSnoopOpen: snoop log file = /mnt/sdcard/").empty());

    auto ours = btsnoop_records(btsnoop_read_file(cap));
    auto theirs = btsnoop_records(btsnoop_read_file(emu_cap));
    ASSERT_GE(ours.size(), 20u);
    ASSERT_EQ(ours.size(), theirs.size());
    size_t commands = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i].data, theirs[i].data) << "record " << i;
        EXPECT_EQ(ours[i].orig, ours[i].data.size());
        EXPECT_EQ(ours[i].drops, 0u);
        // Commands are flagged 2 (sent), events 3 (received).
        EXPECT_EQ(ours[i].flags, ours[i].data[0] == 1 ? 2u : 3u) << "record " << i;
        if (i > 0) {
            EXPECT_GE(ours[i].ts, ours[i - 1].ts);
        }
        if (ours[i].data[0] == 1) ++commands;
    }
    // One command record for every command the controller received.
    std::string rec = btsnoop_read_file(record).empty() ? "" : sh("cat '" + record + "'");
    EXPECT_EQ(count_lines(rec, ""), commands) << rec;

    std::string fields =
        sh("tshark -r '" + cap + "' -T fields -e frame.number -e hci_h4.direction 2>/dev/null");
    EXPECT_EQ(fields.find("EXIT"), std::string::npos) << fields;
    std::istringstream in(fields);
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) {
        unsigned num, dir;
        ASSERT_EQ(sscanf(line.c_str(), "%u\t0x%x", &num, &dir), 2) << line;
        ASSERT_LT(n, ours.size());
        EXPECT_EQ(dir, ours[n].data[0] == 1 ? 0u : 1u) << line;
        ++n;
    }
    EXPECT_EQ(n, ours.size());
    std::string summary = sh("tshark -r '" + cap + "' 2>/dev/null");
    EXPECT_EQ(summary.find("Malformed"), std::string::npos) << summary;

    std::string mon = sh("btmon -r '" + cap + "' 2>&1");
    EXPECT_EQ(mon.find("EXIT"), std::string::npos) << mon;
    EXPECT_EQ(count_lines(mon, "< HCI Command"), commands) << mon;
    EXPECT_EQ(count_lines(mon, "> HCI Event"), ours.size() - commands) << mon;

    // The protocol trace printed the packets.
    EXPECT_FALSE(
        root.log_lines_with("SENT Command to HCI. Name: HCI_Reset  (Hex Code: 0x0c03  Param Len: 0) Ctrl(0)")
            .empty());
    EXPECT_FALSE(
        root.log_lines_with("RCVD Event from HCI. Name: HCI_Command_Complete  (Hex Code: 0x0e").empty());
    EXPECT_EQ(root.log_lines_with("SENT Command to HCI.").size(), commands);
    EXPECT_TRUE(root.log_lines_with("ERROR - parameter length wrong").empty());
}

}  // namespace
