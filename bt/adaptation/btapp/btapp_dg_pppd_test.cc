// The dial-up ports' PPP helper: run from its fixed path under the root with the port's
// addresses, never from the search path; stopped in bounded time even when it ignores SIGTERM.
#include "btapp_dg_pppd.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string g_root = [] {
    std::string tmpl = ::testing::TempDir() + "btapp_dg_pppd_test.XXXXXX";
    std::string root = mkdtemp(tmpl.data());
    setenv("PLATFORM_ROOT", root.c_str(), 1);
    // the grace time after SIGTERM runs on the scaled clock
    setenv("PLATFORM_TIME_SCALE", "10", 1);
    return root;
}();

const std::string helper = g_root + "/system/bin/qntr_bt_helper";

void write_helper(const std::string& body) {
    mkdir((g_root + "/system").c_str(), 0755);
    mkdir((g_root + "/system/bin").c_str(), 0755);
    std::ofstream(helper) << "#!/bin/sh\n" << body;
    chmod(helper.c_str(), 0755);
}

// the file's text once it ends in a newline, waiting at most 10 s
std::string wait_line(const std::string& path) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string s = ss.str();
        if (!s.empty() && s.back() == '\n') return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "";
}

bool gone(pid_t pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

class Pppd : public ::testing::Test {
  protected:
    void TearDown() override {
        for (int p = 0; p < BTAPP_DUN_NUM_PORTS; p++) stop_pppd(p);
        unlink(helper.c_str());
    }
};

TEST_F(Pppd, TheHelperGetsThePortsAddressesAndDataSocket) {
    struct Case {
        int port, data_port, redirection;
        std::string args;
    };
    const Case cases[] = {
        {0, 7, 0, "pppd 172.16.0.1:172.16.0.10 qntr.bt.vmkif.7\n"},
        {2, 9, 0, "pppd 172.16.0.1:172.16.0.12 qntr.bt.vmkif.9\n"},
        {1, 8, 1, "pppd 172.16.0.1:172.16.0.11\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        std::string out = g_root + "/args" + std::to_string(c.port);
        write_helper("echo \"$@\" > " + out + ".tmp && mv " + out + ".tmp " + out + "\nexec sleep 30\n");
        ASSERT_EQ(0, start_pppd(c.port, c.data_port, c.redirection));
        pid_t pid = pppd_pid(c.port);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(c.args, wait_line(out));
        // a second start on the same port is refused
        EXPECT_EQ(-1, start_pppd(c.port, c.data_port, c.redirection));
        EXPECT_EQ(0, pppd_reap(c.port));
        stop_pppd(c.port);
        EXPECT_EQ(-1, pppd_pid(c.port));
        EXPECT_TRUE(gone(pid));
    }
}

TEST_F(Pppd, AProgramThatCannotRunLeavesThePortInModemEmulation) {
    // only on the search path: not run
    std::string bin = g_root + "/path";
    mkdir(bin.c_str(), 0755);
    std::string on_path = bin + "/qntr_bt_helper";
    std::ofstream(on_path) << "#!/bin/sh\nexec sleep 30\n";
    chmod(on_path.c_str(), 0755);
    std::string old = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin + ":" + old).c_str(), 1);
    EXPECT_EQ(-1, start_pppd(0, 7, 0));
    setenv("PATH", old.c_str(), 1);
    EXPECT_EQ(-1, pppd_pid(0));
    // present but not executable
    write_helper("exit 0\n");
    chmod(helper.c_str(), 0644);
    EXPECT_EQ(-1, start_pppd(0, 7, 0));
    EXPECT_EQ(-1, pppd_pid(0));
    // then it can run: the port was not left counted as started
    write_helper("exec sleep 30\n");
    EXPECT_EQ(0, start_pppd(0, 7, 0));
    EXPECT_GT(pppd_pid(0), 0);
    EXPECT_EQ(-1, start_pppd(3, 7, 0));
    EXPECT_EQ(-1, start_pppd(-1, 7, 0));
}

TEST_F(Pppd, AHelperThatIgnoresSigtermIsKilled) {
    std::string ready = g_root + "/ready";
    write_helper("trap '' TERM\necho up > " + ready + "\nwhile :; do sleep 1; done\n");
    ASSERT_EQ(0, start_pppd(1, 8, 0));
    pid_t pid = pppd_pid(1);
    ASSERT_EQ("up\n", wait_line(ready));
    auto t0 = std::chrono::steady_clock::now();
    stop_pppd(1);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(gone(pid));
    EXPECT_LT(s, 10.0);
}

TEST_F(Pppd, AHelperThatEndsOnItsOwnIsReaped) {
    std::string ready = g_root + "/ended";
    write_helper("echo bye > " + ready + "\nexit 3\n");
    ASSERT_EQ(0, start_pppd(2, 9, 0));
    ASSERT_EQ("bye\n", wait_line(ready));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int reaped = 0;
    while (!(reaped = pppd_reap(2)) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(1, reaped);
    EXPECT_EQ(-1, pppd_pid(2));
    EXPECT_EQ(0, start_pppd(2, 9, 0));  // the next dial starts a new one
}

}  // namespace
