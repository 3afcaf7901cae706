// vmkd's process life in a temporary root: start, single instance, orderly stop, the soft
// on/off signal and command-line errors.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e.h"

using namespace std::chrono_literals;

namespace {

constexpr double kScale = 10.0;

// Waits until n log lines hold the text (the log of a root collects every run under it).
bool wait_count(const e2e::TempRoot& root, const std::string& text, size_t n) {
    for (int i = 0; i < 1000; i++) {
        if (root.log_lines_with(text).size() >= n) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(VmkdLife, StartRefuseSecondStopInOrder) {
    e2e::TempRoot root;
    e2e::Process d(root, {VMKD_BIN, "onrestart"}, {}, kScale);
    ASSERT_TRUE(root.wait_for_log("GKI_run", 10s)) << d.output();
    EXPECT_EQ(root.prop("service.qntr.bt.vmkd"), "1");
    EXPECT_EQ(root.prop("service.qntr.bt.vmkd_pid"), std::to_string(d.pid()));
    EXPECT_TRUE(root.wait_for_log("pbs_sql_task started.", 5s));
    // the tasks in their order
    auto created = root.log_lines_with("GKI creating JOINABLE task");
    ASSERT_EQ(created.size(), 6u);
    const char* order[] = {"task 2", "task 1", "task 0", "task 3", "task 4", "task 5"};
    for (int i = 0; i < 6; i++) EXPECT_NE(created[i].find(order[i]), std::string::npos) << created[i];
    // under a test root the drop of privileges is skipped and says so
    EXPECT_FALSE(root.log_lines_with("privilege drop to uid 1002 gid 1002 skipped").empty());

    std::string out;
    EXPECT_EQ(e2e::run(root, {VMKD_BIN, "onrestart"}, &out), 1);
    EXPECT_NE(out.find("VMKD active already, exit"), std::string::npos);
    EXPECT_FALSE(root.log_lines_with("VMKD active already, exit").empty());
    EXPECT_EQ(root.prop("service.qntr.bt.vmkd_pid"), std::to_string(d.pid()));

    d.signal(SIGTERM);
    int code = -1;
    ASSERT_TRUE(d.wait_exit(20s, &code));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(root.log_lines_with("### shutdown done ###").empty());
    EXPECT_EQ(root.prop("service.qntr.bt.vmkd"), "0");
    EXPECT_EQ(root.prop("service.qntr.bt.vmkd_pid"), "0");
    EXPECT_EQ(root.prop("service.qntr.bt.srv_active"), "0");
    EXPECT_FALSE(root.log_lines_with("SBC TASK: EXITING TASK").empty() &&
                 root.log_lines_with("pbs_sql_task is exiting.").empty());
    EXPECT_FALSE(root.log_lines_with("gki_task task_id").empty() &&
                 d.output().find("terminating") == std::string::npos);

    // a new daemon starts once the old one has stopped
    e2e::Process again(root, {VMKD_BIN}, {}, kScale);
    ASSERT_TRUE(wait_count(root, "GKI_run ", 2));
    again.signal(SIGTERM);
    ASSERT_TRUE(again.wait_exit(20s, &code));
    EXPECT_EQ(code, 0);
}

TEST(VmkdLife, SoftOnOffSignal) {
    e2e::TempRoot root;
    root.set_prop("service.qntr.bt.TRC_BTAPP", "5");
    {
        e2e::Process d(root, {VMKD_BIN, "onrestart"}, {}, kScale);
        ASSERT_TRUE(root.wait_for_log("[bttrc] Set Trace Levels for 1 modules", 10s)) << d.output();
        d.signal(SIGUSR2);
        ASSERT_TRUE(root.wait_for_log("zqe_bta_mod_onoff_handler( sig: 12 )", 10s));
        EXPECT_TRUE(root.wait_for_log("vmk_cfg_get_soft_onoff_enabled : service.qntr.bt.soft_onoff = 0", 5s));
        // still running: a SIGUSR2 does not stop the daemon
        EXPECT_TRUE(d.running());
        d.signal(SIGTERM);
        int code = -1;
        ASSERT_TRUE(d.wait_exit(20s, &code));
        EXPECT_EQ(code, 0);
    }
}

TEST(VmkdLife, SoftOnOffSwitchesOff) {
    e2e::TempRoot root;
    root.set_prop("service.qntr.bt.soft_onoff", "1");
    e2e::Process d(root, {VMKD_BIN, "onrestart"}, {}, kScale);
    ASSERT_TRUE(root.wait_for_log("GKI_run ", 10s));
    d.signal(SIGUSR2);
    ASSERT_TRUE(root.wait_for_log("zqe_main_soft_onoff_handler:BTA Disabled now", 10s));
    EXPECT_EQ(root.log_lines_with("vmk_cfg_get_android_bt_status:0").size(), 2u);
    EXPECT_FALSE(root.log_lines_with("Sending the bt_disable signal").empty());
    EXPECT_TRUE(d.running());
    d.signal(SIGTERM);
    int code = -1;
    ASSERT_TRUE(d.wait_exit(20s, &code));
    EXPECT_EQ(code, 0);
}

TEST(VmkdLife, CommandLineErrors) {
    struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-hb", "3000000", "extra"}, "vmkd: error parsing command line option -hb 1"},
        {{"-pa", "1"}, "vmkd: error parsing command line option -pa 1"},
        {{"-hp"}, "vmkd: error parsing command line option -hp 1"},
        {{"start"}, "vmkd: error parsing command line option start 1"},
    };
    e2e::TempRoot root;
    for (auto& c : cases) {
        std::vector<std::string> argv = {VMKD_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out;
        EXPECT_EQ(e2e::run(root, argv, &out), 2) << c.message;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // the status is cleared again, so that the next start is not refused
        EXPECT_EQ(root.prop("service.qntr.bt.vmkd"), "0");
        EXPECT_EQ(root.prop("service.qntr.bt.vmkd_pid"), "0");
    }
}

TEST(VmkdLife, OptionsReachTheDaemon) {
    e2e::TempRoot root;
    root.set_prop("service.qntr.bt.TRC_BTAPP", "5");
    e2e::Process d(root, {VMKD_BIN, "-hwtun", "192.168.0.5", "-hwtport", "4000", "-nice", "25", "onrestart"},
                   {}, kScale);
    ASSERT_TRUE(root.wait_for_log("GKI_run", 10s));
    EXPECT_NE(d.output().find("bthwtun_port : 4000"), std::string::npos);
    EXPECT_FALSE(root.log_lines_with("nice increment:-5").empty());
    d.signal(SIGTERM);
    int code = -1;
    ASSERT_TRUE(d.wait_exit(20s, &code));
    EXPECT_EQ(code, 0);
}

}  // namespace
