// Port redirection against the emulated serial-port driver: the nodes from the driver's
// major, the modem lines both ways, a refused line change that holds the peer's data until
// the driver reports CTS on, and notifications on descriptors that are no redirected port.
#include "btport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bt_trace.h"
#include "bta_dg_co.h"
#include "platform/btport.h"
#include "platform/platform.h"
#include "port_api.h"

namespace {
// Drives the redirection code from both ends and compares what each side saw. The functions below
// stand in for the framework and RFCOMM, counting or recording the calls they get, while the
// emulated driver is steered through a ".ctl" file and read back through a ".rec" file beside each
// node. Driver events are handled on another thread, so a test waits for a log line or a record
// entry before it checks their effects. The fixture resets the shared counters, logs and nodes
// before a test runs.
std::mutex mu;
std::vector<std::string> logs;
std::vector<std::pair<UINT8, UINT8>> ci_controls;
// Atomic because the notification thread can raise a counter while the test thread reads it; the
// two vectors above need mu for the same reason.
std::atomic<int> tx_ready{0}, attached{0}, detached{0};
int redir_on = 1;
UINT8 modem_status = 0x1b;
int modem_rc = PORT_SUCCESS;

void log_hook(int, const char*, const char* line, void*) {
    std::lock_guard<std::mutex> l(mu);
    logs.push_back(line);
}
// Counts log lines that contain s, so a line holding it twice still counts once.
int count_logs(const std::string& s) {
    std::lock_guard<std::mutex> l(mu);
    int n = 0;
    for (auto& x : logs) n += x.find(s) != std::string::npos;
    return n;
}
}  // namespace

// the daemon core's configuration answer, as the adaptation reaches it
int btapp_core_vmk_cfg_get_btport_redirection_enable(void) {
    return redir_on;
}
int VMK_IF_AttachExtFd(int, int, UINT8, UINT16) {
    attached++;
    return 0;
}
int VMK_IF_DisconnectDatapath(int fd) {
    detached++;
    return close(fd);
}
// Keeps the pair of line mask and line values; {15, 9} means four lines reported, with bits 0 and
// 3 on.
void bta_dg_ci_control(UINT16, UINT8 s, UINT8 v) {
    std::lock_guard<std::mutex> l(mu);
    ci_controls.push_back({s, v});
}
void bta_dg_ci_tx_ready(UINT16) {
    tx_ready++;
}
int PORT_GetModemStatus(UINT16, UINT8* p) {
    *p = modem_status;
    return modem_rc;
}
// the call-outs' other partners: not reached by these cases
int PORT_Write(UINT16, BT_HDR* p) {
    // The buffer belongs to the callee, so it is freed here even though nothing is sent.
    GKI_freebuf(p);
    return PORT_SUCCESS;
}
int PORT_Read(UINT16, BT_HDR** pp) {
    *pp = nullptr;
    return PORT_SUCCESS;
}
int PORT_ClearError(UINT16, UINT16* e, tPORT_STATUS*) {
    *e = 0;
    return PORT_SUCCESS;
}
void btapp_dg_spp_tx_dequeued(UINT8, BT_HDR*, UINT16) {}
void btapp_dg_dun_tx_dequeued(UINT8, BT_HDR*) {}
void btapp_dg_spp_tx_data(UINT8, BT_HDR*) {}
void btapp_dg_dun_rx_data(UINT8, BT_HDR*) {}

namespace {

// The directory is made on the first call and shared by the later ones. PLATFORM_ROOT is set in
// the same step, so call this before any code that resolves a path.
std::string root() {
    static std::string r = [] {
        std::string tmpl = ::testing::TempDir() + "btport_co_test.XXXXXX";
        std::string d = mkdtemp(tmpl.data());
        setenv("PLATFORM_ROOT", d.c_str(), 1);
        return d;
    }();
    return r;
}

// Opening the stream truncates the file, so a second call replaces the device list instead of
// adding to it. An existing directory makes mkdir fail, which does no harm.
void write_proc(const std::string& text) {
    mkdir((root() + "/proc").c_str(), 0755);
    std::ofstream(root() + "/proc/devices") << text;
}

class BtPort : public ::testing::Test {
  protected:
    void SetUp() override {
        root();
        GKI_init();
        mkdir((root() + "/dev").c_str(), 0755);
        // Nodes left by an earlier test would be kept as they are by create_dev_nodes, with that
        // test's major in them.
        unlink((root() + "/dev/BtPort0").c_str());
        unlink((root() + "/dev/BtPort1").c_str());
        saved_ = appl_trace_level;
        appl_trace_level = BT_TRACE_LEVEL_DEBUG;
        platform_log_set_hook(log_hook, nullptr);
        {
            std::lock_guard<std::mutex> l(mu);
            logs.clear();
            ci_controls.clear();
        }
        tx_ready = attached = detached = 0;
        // Drops the tx_enabled flags and other per-connection state that an earlier test left in
        // the table.
        memset(btui_dg_cb, 0, sizeof(btui_dg_cb));
        redir_on = 1;
        modem_rc = PORT_SUCCESS;
    }
    void TearDown() override {
        // The hook goes first, so that nothing logged from here on reaches the vector.
        platform_log_set_hook(nullptr, nullptr);
        appl_trace_level = saved_;
    }
    // Opens without O_CREAT: the control file has to exist already, otherwise the assertion stops
    // the test helper.
    void ctl(const std::string& node, const std::string& line) {
        int c = open((root() + node + ".ctl").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(c, 0);
        std::string l = line + "\n";
        ASSERT_EQ(write(c, l.data(), l.size()), (ssize_t)l.size());
        close(c);
    }
    // Drops the first word of a record line and the space after it. A line without a space stays
    // whole, because npos + 1 wraps round to 0.
    std::vector<std::string> rec(const std::string& node) {
        std::ifstream in(root() + node + ".rec");
        std::vector<std::string> out;
        std::string line;
        while (std::getline(in, line)) out.push_back(line.substr(line.find(' ') + 1));
        return out;
    }
    // the record's last line, or "" while it has none
    std::string last_rec(const std::string& node) {
        std::vector<std::string> r = rec(node);
        return r.empty() ? std::string() : r.back();
    }
    // Polls f every 10 ms for at most 5 s; true once it holds.
    template <class F>
    static bool wait_for(F f) {
        for (int i = 0; i < 500; i++) {
            if (f()) return true;
            usleep(10000);
        }
        return false;
    }
    UINT8 saved_;
};

TEST_F(BtPort, NodesFollowTheDriversMajor) {
    struct {
        const char* proc;
        bool made;
    } cases[] = {
        {"Character devices:\n  1 mem\n241 BtPort\n\nBlock devices:\n  8 sd\n", true},
        {"Character devices:\n  1 mem\n\nBlock devices:\n241 BtPort\n", false},
        {"", false},
    };
    // Nodes and logs are cleared for each case, since a node made by the first one would make the
    // failing cases look successful.
    for (auto& c : cases) {
        unlink((root() + "/dev/BtPort0").c_str());
        unlink((root() + "/dev/BtPort1").c_str());
        {
            std::lock_guard<std::mutex> l(mu);
            logs.clear();
        }
        write_proc(c.proc);
        create_dev_nodes();
        for (const char* n : {"/dev/BtPort0", "/dev/BtPort1"}) {
            struct stat st;
            EXPECT_EQ(stat((root() + n).c_str(), &st) == 0, c.made) << c.proc << n;
        }
        // The major is checked once per node, so a missing driver gives two error lines, one for
        // BtPort0 and one for BtPort1.
        EXPECT_EQ(count_logs("btport_create_node: invalid btport major -1"), c.made ? 0 : 2) << c.proc;
        EXPECT_EQ(count_logs("Created device node"), c.made ? 2 : 0) << c.proc;
        if (!c.made) continue;
        std::ifstream in(root() + "/dev/BtPort1");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The emulated node is a text file: 241 is the major from the device list and the last 1
        // goes with BtPort1.
        EXPECT_EQ(text, "btport 241 1\n");
        // an existing node is left as it is
        create_dev_nodes();
        // The logs were not cleared after the first call, so a total still at 2 shows that the
        // second call made nothing.
        EXPECT_EQ(count_logs("Created device node"), 2);
    }
}

TEST_F(BtPort, RedirectionOffTouchesNothing) {
    redir_on = 0;
    write_proc("Character devices:\n241 BtPort\n");
    BTPORT_Init();
    EXPECT_EQ(BTPORT_IsEnabled(), 0);
    struct stat st;
    EXPECT_NE(stat((root() + "/dev/BtPort0").c_str(), &st), 0);
    // With the switch off this call has to return before its first trace line, which the count of
    // 0 below confirms.
    bta_dg_co_control(3, 5, 3, 3);
    EXPECT_EQ(count_logs("bta_dg_co_control"), 0);
}

TEST_F(BtPort, ModemLinesBothWaysAndAFailedChangeHoldsTheData) {
    write_proc("Character devices:\n241 BtPort\n");
    BTPORT_Init();
    ASSERT_EQ(BTPORT_IsEnabled(), 1);
    // Starts with data allowed, so that the drop to 0 after the refused change can be seen.
    btui_dg_cb[5].tx_enabled = 1;
    // Service 2 is opened on BtPort0; application id 5 and port handle 33 are what the lookups
    // below must give back.
    ASSERT_EQ(BTPORT_StartRedirection(7, 2, 5, 33), 0);
    EXPECT_EQ(attached.load(), 1);
    int fd = get_btport_fd_by_app_id(5);
    ASSERT_NE(fd, BTPORT_NONE);
    EXPECT_EQ(get_dg_handle(fd), 33);
    EXPECT_EQ(get_dg_app_id(fd), 5);
    EXPECT_EQ(get_btport_fd_by_app_id(4), BTPORT_NONE);

    // the peer's lines reach the driver
    bta_dg_co_control(33, 5, 3, 1);
    EXPECT_EQ(count_logs("[DTE] DTR SET"), 1);
    EXPECT_EQ(count_logs("[DTE] RTS     CLR"), 1);
    // the driver's lines reach the peer
    ctl("/dev/BtPort0", "lines 9");
    ASSERT_TRUE(wait_for([] { return count_logs("Received kernel status ok") == 1; }));
    {
        std::lock_guard<std::mutex> l(mu);
        // The value 9 is binary 1001: bit 1, CTS, is off, and the peer gets the same value under
        // the mask 15.
        EXPECT_EQ(ci_controls, (std::vector<std::pair<UINT8, UINT8>>{{15, 9}}));
        ci_controls.clear();
    }
    EXPECT_EQ(count_logs("[DCE] DCD SET"), 1);
    EXPECT_EQ(count_logs("[DCE] CTS     CLR"), 1);
    // Nothing was being held back, so a line report must not signal that sending may go on.
    EXPECT_EQ(tx_ready.load(), 0);

    // a refused line change stops the data toward the driver and asks the peer to stop
    ctl("/dev/BtPort0", "fail 1");
    ctl("/dev/BtPort0", "status");
    ASSERT_TRUE(wait_for([this] { return last_rec("/dev/BtPort0") == "answer 1 27"; }));
    bta_dg_co_control(33, 5, 3, 3);
    EXPECT_EQ(btui_dg_cb[5].tx_enabled, 0);
    EXPECT_EQ(count_logs("ioctl failed with reason"), 1);
    {
        std::lock_guard<std::mutex> l(mu);
        // Mask 3 with value 1 turns bit 1 off while bit 0 stays on, which is the request to stop
        // sending.
        EXPECT_EQ(ci_controls, (std::vector<std::pair<UINT8, UINT8>>{{3, 1}}));
    }
    // CTS on resumes it, once
    ctl("/dev/BtPort0", "lines 2");
    ctl("/dev/BtPort0", "lines 3");
    ASSERT_TRUE(wait_for([] { return count_logs("Received kernel status ok") == 3; }));
    EXPECT_EQ(btui_dg_cb[5].tx_enabled, 1);
    // Both 2 and 3 have the CTS bit on. The first report sets tx_enabled again and signals once;
    // the second finds it set and adds nothing.
    EXPECT_EQ(tx_ready.load(), 1);

    // a failing status read is answered as a failure
    modem_rc = PORT_UNKNOWN_ERROR;
    ctl("/dev/BtPort0", "status");
    ASSERT_TRUE(wait_for([this] { return last_rec("/dev/BtPort0") == "answer 0 0"; }));
    EXPECT_EQ(count_logs("PORT_GetModemStatus() failed!"), 1);

    bta_dg_co_close(33, 5);
    EXPECT_EQ(count_logs("DSR&CTS CLEARED"), 1);
    std::vector<std::string> r = rec("/dev/BtPort0");
    // The three "answer 1 0" entries belong to the reports 9, 2 and 3. The refused change leaves
    // no entry, so the two set_signals lines come from the first control call and from the close.
    EXPECT_EQ((std::vector<std::string>{"open", "set_signals 3 1", "answer 1 0", "answer 1 27", "answer 1 0",
                                        "answer 1 0", "answer 0 0", "set_signals 3 0"}),
              r);
    BTPORT_StopRedirection(2, fd);
    EXPECT_EQ(detached.load(), 1);
    EXPECT_EQ(get_btport_fd_by_app_id(5), BTPORT_NONE);
    // After the stop the application id has no descriptor, so a second close can log that and do
    // no more.
    bta_dg_co_close(33, 5);
    EXPECT_EQ(count_logs("NO handle for this app id"), 1);
}

TEST_F(BtPort, ServicesAndStrangers) {
    write_proc("Character devices:\n241 BtPort\n");
    BTPORT_Init();
    // Services 1 and 2 are the ones with a node; 3 has to be turned down before anything is
    // opened.
    EXPECT_EQ(BTPORT_StartRedirection(7, 3, 4, 9), -1);
    EXPECT_EQ(count_logs("invalid service id"), 1);
    // no node: the connection runs without it
    unlink((root() + "/dev/BtPort1").c_str());
    EXPECT_EQ(BTPORT_StartRedirection(7, 1, 4, 9), -1);
    EXPECT_EQ(count_logs("Failed to open SPP port"), 1);
    // The failed open has to end the call before the attach, or the framework would be given a
    // descriptor that is not valid.
    EXPECT_EQ(attached.load(), 0);
    // a notification on a descriptor that is no redirected port changes nothing
    btport_handle_notification(0);
    {
        std::lock_guard<std::mutex> l(mu);
        EXPECT_TRUE(ci_controls.empty());
    }
    EXPECT_EQ(tx_ready.load(), 0);
}

}  // namespace
