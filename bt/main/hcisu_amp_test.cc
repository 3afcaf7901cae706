// The AMP transport and the AMP controller's bring-up against the AMP controller emulator
// (tools/amp_controller_emu, through its README only): driver records, events, the assoc
// read in fragments, event forwarding, the driver-name check, a socket error and the
// recovery; and the frame parsers on hand-made frames.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "btm_int.h"
#include "btm_upper.h"
#include "btu.h"
#include "btu_ext.h"
#include "btu_transport.h"
#include "e2e.h"
#include "gki_int.h"
#include "gki_test_env.h"
#include "hci_edge.h"
#include "hcimsgs.h"
#include "hcimsgs_gen.h"
#include "hcisu.h"
#include "platform/wlan.h"
#include "uamp_linux.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<UINT8>;

// A path that cannot be opened yields an empty string, so a search in a record that does not exist
// yet finds nothing instead of failing.
std::string slurp(const std::string& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The client callback is a plain function with no context argument, so what it hears goes to
// globals. SetUp puts them back to 0xEE, which differs from the values the tests expect (6, 11 and
// 1), so a callback that did not run shows.
UINT8 g_chan = 0xEE, g_in_use = 0xEE;
int g_chan_calls = 0;
void wifi_cb(UINT8 chan, UINT8 in_use) {
    g_chan = chan, g_in_use = in_use, g_chan_calls++;
}

// The test thread plays the stack task while the emulator runs as a process of its own. Messages
// the receivers post stay in the mailbox until drain() routes them, so a test that waits on stack
// state has to pump, not just sleep.
class AmpTransport : public ::testing::Test {
  protected:
    // root_ is declared before emu_, which is built on it, so destruction in reverse order ends
    // the process before its directory goes.
    std::unique_ptr<e2e::TempRoot> root_;
    std::unique_ptr<e2e::Process> emu_;
    std::string sock_, record_;
    std::vector<Bytes> events_;  // HCI events of controller 1 as posted to the stack task
    std::unique_ptr<gki_test::LogCapture> log_;

    void SetUp() override {
        log_ = std::make_unique<gki_test::LogCapture>();
        bt_edge::adopt_stack_task();
        bt_edge::fresh_btu();
        btm_init();
        l2c_init();
        // the AMP manager's table, as amp_init registers it at start-up
        static const tBTM_AMP_HANDLERS amp = {BTM_AMP_HANDLERS(BTM_UP_ENTRY)};
        btm_register_amp_handlers(&amp);
        gki_cb.task[HCI_TASK].sync_made = 0;
        btm_cb.devcb.state = BTM_DEV_STATE_READY;
        btm_cb.devcb.local_features[5] = 0x08;  // AFH capable
        btu_cb.cmd_ctrl[0].credits = 100;
        // The transport's traces are silent at level 0, and several tests look for their text in
        // the log.
        btu_cb.trace_level = 5;
        btm_cb.trace_level = 5;
        g_chan = g_in_use = 0xEE;
        g_chan_calls = 0;
    }
    // The port is closed without an absence report (argument 0), then the receivers are waited
    // for, the mailbox is emptied and the tasks are marked dead before GKI_init rebuilds the
    // pools. A receiver still running at that point would post into the next test's state.
    void TearDown() override {
        HCISU_AmpShutdown(0);
        // the receivers end before the task they post to goes away
        int exits = 0;
        // Each successful open starts two receivers, one for events and one for data. After the
        // recovery test the port has been opened twice, so four exit lines are awaited.
        for (auto& l : log_->lines())
            if (l.find("uamp port opened") != std::string::npos) exits += 2;
        gki_test::wait_until(
            [&] { return log_->count("Exit event_thread") + log_->count("Exit packet_rx_thread") >= exits; },
            5000);
        // Messages posted before the receivers ended are handled here, while the stack state and
        // the buffers still exist.
        drain();
        emu_.reset();
        gki_cb.task[BTU_TASK].state = TASK_DEAD;
        gki_cb.task[HCI_TASK].state = TASK_DEAD;
        GKI_init();
    }
    // Waits for the ready file, so the driver does not try the socket before the emulator serves
    // it. Options in opts come after the fixed ones on the command line.
    void start_emu(std::vector<std::string> opts = {}) {
        root_ = std::make_unique<e2e::TempRoot>();
        sock_ = root_->path() + "/amp.sock";
        record_ = root_->path() + "/amp.record";
        std::string ready = root_->path() + "/amp.ready";
        std::vector<std::string> argv = {EMU_BIN, "--record", record_, "--ready-file",
                                         ready,   "--socket", sock_};
        argv.insert(argv.end(), opts.begin(), opts.end());
        emu_ = std::make_unique<e2e::Process>(*root_, argv);
        ASSERT_TRUE(e2e::wait_until([&] { return root_->exists("/amp.ready"); }, 10s)) << emu_->output();
        // Each start has a new temporary directory, so the overwrite flag must be 1 or a later
        // test would use an earlier socket path.
        setenv("PLATFORM_WLAN_SOCKET", sock_.c_str(), 1);
    }
    std::string record() { return slurp(record_); }
    bool recorded(const std::string& what) { return record().find(what) != std::string::npos; }
    // The stack task's loop, run in the test thread.
    void drain() {
        bt_edge::route_stack_in([&](BT_HDR* p) {
            // The low byte of the event is the controller id, so this keeps controller 1's events
            // and leaves out those of controller 0.
            if (p->event == BTU_MSG_HCI_EVT + 1) events_.push_back(bt_edge::hci_bytes(p));
        });
    }
    // Drains before each look at cond, since the condition usually becomes true through a handler
    // that drain() runs.
    bool pump_until(const std::function<bool()>& cond, int ms = 5000) {
        return gki_test::wait_until(
            [&] {
                drain();
                return cond();
            },
            ms);
    }
    // the Command Complete of op on controller 1 (its return parameters), taken out
    bool take_cc(UINT16 op, Bytes* ret, int ms = 5000) {
        bool got = pump_until(
            [&] {
                for (size_t i = 0; i < events_.size(); i++) {
                    Bytes& e = events_[i];
                    // Byte 0 is the event code, byte 1 the parameter length, byte 2 the command
                    // credits and bytes 3 and 4 the opcode, low byte first. Return parameters
                    // start at byte 5.
                    if (e.size() >= 5 && e[0] == 0x0E && (e[3] | (e[4] << 8)) == op) {
                        // The parameter length leaves out the two header bytes, so a whole event
                        // is two bytes longer than it says.
                        EXPECT_EQ((size_t)e[1] + 2, e.size()) << "event cut";
                        ret->assign(e.begin() + 5, e.end());
                        // Taken out so that the next call for the same opcode waits for a new
                        // answer; the assoc loop relies on this.
                        events_.erase(events_.begin() + (long)i);
                        return true;
                    }
                }
                return false;
            },
            ms);
        return got;
    }
    void bring_up() {
        ASSERT_EQ(1, HCISU_AmpInit());
        ASSERT_TRUE(pump_until([] { return btm_amp_ctrl_state() == 4; })) << record();
    }
};

TEST_F(AmpTransport, BringUpSendsResetThenTheAmpParametersInDriverRecords) {
    start_emu();
    bring_up();
    EXPECT_TRUE(log_->has("uamp port opened"));
    EXPECT_TRUE(log_->has("UAMP_Init: wl_interface_name: eth0"));
    std::string r = record();
    // Command entries hold the opcode, the parameter length and the parameters in hex, with a dash
    // when there are none.
    const char* order[] = {"exec ifconfig eth0 up",
                           "drvinfo eth0",
                           "open event 88B5 eth0",
                           "open data 0004 eth0",
                           " 0C03 0 -",
                           " 0C63 8 ff3f000000000000",
                           " 100A 0 -",
                           " 0C67 1 01",
                           " 0C61 0 -",
                           " 1409 0 -"};
    size_t at = 0;
    for (const char* w : order) {
        // Each search starts where the previous entry was found, so the entries must appear in
        // this order, though others may stand between them.
        size_t f = r.find(w, at);
        ASSERT_NE(std::string::npos, f) << w << "\n" << r;
        at = f;
    }
    EXPECT_EQ(std::string::npos, r.find("ioctl-refused")) << r;
}

TEST_F(AmpTransport, AclPacketsUpToTheDriverBuffer) {
    start_emu();
    bring_up();
    gki_test::LogCapture log;
    struct {
        UINT16 len;
        // 2083 bytes are the most the driver takes: a 4-byte ACL header and 2079 of data. One byte
        // more is refused whole, with 0 written.
        UINT32 written;
    } cases[] = {{2083, 2083}, {2084, 0}};
    for (auto& c : cases) {
        Bytes acl(c.len, 0x5A);
        UINT16 dl = (UINT16)(c.len - 4);
        // The header is little-endian: 0x10, 0x30 reads back as 3010, and 2079 (0x081F) is stored
        // as 0x1F, 0x08.
        acl[0] = 0x10, acl[1] = 0x30, acl[2] = (UINT8)dl, acl[3] = (UINT8)(dl >> 8);
        EXPECT_EQ(c.written, UAMP_Write(1, acl.data(), c.len, UAMP_WRITE_ACL)) << c.len;
    }
    EXPECT_TRUE(log.has("UAMP_Write error: -1  ( 0=success )"));
    // The emulator writes its record in another process, so the entry is waited for. Once it is
    // there, the absence of the longer packet can be checked.
    EXPECT_TRUE(e2e::wait_until([&] { return recorded(" acl 3010 2079"); }, 5s)) << record();
    EXPECT_EQ(std::string::npos, record().find("acl 3010 2080"));
}

TEST_F(AmpTransport, AssocReadInFragmentsArrivesWhole) {
    start_emu({"--assoc-pad", "500"});
    bring_up();
    UINT16 so_far = 0, total = 0;
    int reads = 0;
    size_t longest = 0;
    for (;;) {
        ASSERT_TRUE(btsnd_hcic_read_local_amp_assoc(1, 0, so_far, 600));
        Bytes ret;
        ASSERT_TRUE(take_cc(0x140A, &ret)) << record();
        reads++;
        ASSERT_GE(ret.size(), 4u);
        ASSERT_EQ(0, ret[0]);
        // The remaining length counts the fragment in this answer too, so the first answer gives
        // the total. With 520 bytes the answers would say 520, 272 and 24 and carry 248, 248 and
        // 24.
        UINT16 remaining = (UINT16)(ret[2] | (ret[3] << 8));
        size_t frag = ret.size() - 4;
        if (so_far == 0) total = remaining;
        EXPECT_EQ(frag, std::min<size_t>(remaining, 248));
        // Seven bytes of the event's parameters stand before the fragment (credits, opcode,
        // status, handle, remaining length), and two header bytes before those.
        longest = std::max(longest, frag + 7 + 2);
        so_far = (UINT16)(so_far + frag);
        if (frag >= remaining) break;
        ASSERT_LT(reads, 10);
    }
    EXPECT_GT(total, 500);
    EXPECT_EQ(so_far, total);
    // Division rounded up: 520 bytes give 767 / 248 = 3 reads.
    EXPECT_EQ((total + 247) / 248, reads);
    // The HCI event starts 72 bytes into a driver frame, so a 256-byte read would leave room for
    // 184.
    EXPECT_GT(longest, 184u);  // longer than a 256-byte frame read would hold
}

TEST_F(AmpTransport, ChannelReportMovesAfhAndTellsTheClient) {
    start_emu();
    bring_up();
    EXPECT_EQ(0, BTM_RegForWifiChanNotif(wifi_cb, TRUE));
    // A second registration while one is in place is refused with 2.
    EXPECT_EQ(2, BTM_RegForWifiChanNotif(wifi_cb, TRUE));
    char reply[128];
    ASSERT_GE(platform_wlan_control("chan-report 0x2006", reply, sizeof reply), 0);
    ASSERT_TRUE(pump_until([] { return g_chan_calls > 0; })) << record();
    EXPECT_EQ(6, g_chan);
    EXPECT_EQ(1, g_in_use);
    // Wi-Fi channel 6 is centred on 2437 MHz, which is Bluetooth channel 35 (2402 + 35). The range
    // 23 to 47 reaches 12 channels to either side.
    EXPECT_EQ(23, btm_cb.first_disabled_channel);
    EXPECT_EQ(47, btm_cb.last_disabled_channel);
    BTM_RegForWifiChanNotif(NULL, FALSE);
}

TEST_F(AmpTransport, OtherDriverNameIsNotTheAmpInterface) {
    start_emu({"--driver", "e1000"});
    EXPECT_EQ(0, HCISU_AmpInit());
    EXPECT_TRUE(log_->has("hcisu_amp_open: unable to open AMP port"));
    EXPECT_TRUE(log_->has("Error opening uamp port"));
    // The name check comes before any socket is opened, so the record must show no event socket.
    EXPECT_FALSE(recorded("open event 88B5 eth0")) << record();
}

TEST_F(AmpTransport, SocketErrorShutsDownThenTheControllerComesBack) {
    start_emu();
    bring_up();
    EXPECT_EQ(0, BTM_RegForWifiChanNotif(wifi_cb, TRUE));
    char reply[128];
    ASSERT_GE(platform_wlan_control("fault sock-error", reply, sizeof reply), 0);
    // Waits without draining: loss and recovery run in the receivers' context, and their absent
    // and present reports queue up in order for the pump below.
    ASSERT_TRUE(gki_test::wait_until(
        [&] { return log_->has("hcisu_amp_dev_present: Re-stored contact with amp driver"); }));
    EXPECT_TRUE(log_->has("hcisu_amp_error: lost contact with amp driver"));
    EXPECT_TRUE(log_->has("handle_event: Re-enable wifi interface for BT AMP"));
    // absent, then present again: a second reset and bring-up on the new sockets
    ASSERT_TRUE(pump_until([&] {
        std::string r = record();
        size_t a = r.find(" 0C03 0 -");
        return a != std::string::npos && r.find(" 0C03 0 -", a + 1) != std::string::npos &&
               btm_amp_ctrl_state() == 4;
    })) << record();
    EXPECT_EQ(2, hcisu_amp_port_state());
    // A report that arrives now came over the reopened event socket, and reaches the client
    // registered before the loss.
    ASSERT_GE(platform_wlan_control("chan-report 0x2E0B", reply, sizeof reply), 0);
    ASSERT_TRUE(pump_until([] { return g_chan_calls > 0; })) << record();
    EXPECT_EQ(11, g_chan);
    EXPECT_EQ(38, btm_cb.first_disabled_channel);
    // 78 is the highest BR/EDR channel, so the range ends at the edge of the band.
    EXPECT_EQ(78, btm_cb.last_disabled_channel);
    BTM_RegForWifiChanNotif(NULL, FALSE);
}

// ---- frame parsers, no emulator ----

Bytes event_frame(UINT32 type, UINT32 len_field, const Bytes& hci) {
    // Builds the driver's 72-byte header with the type at 28 and the length at 44, both
    // big-endian, and the HCI event behind it.
    Bytes f(72, 0);
    f[28] = (UINT8)(type >> 24), f[29] = (UINT8)(type >> 16), f[30] = (UINT8)(type >> 8), f[31] = (UINT8)type;
    f[44] = (UINT8)(len_field >> 24), f[45] = (UINT8)(len_field >> 16), f[46] = (UINT8)(len_field >> 8),
    f[47] = (UINT8)len_field;
    f.insert(f.end(), hci.begin(), hci.end());
    return f;
}

TEST_F(AmpTransport, EventFramesByType) {
    const Bytes hci = {0x0E, 5, 1, 0x03, 0x0C, 0, 9};
    struct {
        UINT32 type, len_field;
        size_t posted;  // 0: nothing
    } cases[] = {{0x34, 7, 0}, {0x35, 7, 7}, {0x35, 300, 7}, {0x35, 0, 0}, {0x35, 3, 3}};
    for (auto& c : cases) {
        events_.clear();
        Bytes f = event_frame(c.type, c.len_field, hci);
        EXPECT_EQ(c.posted ? 1 : 0, uamp_handle_event_frame(f.data(), f.size()));
        // Taken straight from the mailbox so that the posted header can be examined before a
        // handler consumes the buffer.
        BT_HDR* p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_0);
        if (c.posted == 0) {
            EXPECT_EQ(nullptr, p);
            if (p) GKI_freebuf(p);
            continue;
        }
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(0x1001, p->event);
        EXPECT_EQ(c.posted, p->len);
        EXPECT_EQ(0, memcmp(p + 1, hci.data(), c.posted));
        GKI_freebuf(p);
    }
    // shorter than the header
    Bytes shortf(40, 0);
    EXPECT_EQ(0, uamp_handle_event_frame(shortf.data(), shortf.size()));
}

TEST_F(AmpTransport, DataFramesBySnapHeader) {
    struct {
        Bytes hdr;
        bool posted;
    } cases[] = {{{0xAA, 0xAA, 0x03, 0x00, 0x19, 0x58, 0x00, 0x01}, true},
                 {{0xAA, 0xAA, 0x03, 0x00, 0x19, 0x58, 0x00, 0x03}, false},
                 {{0xAA, 0xAA, 0x03, 0x00, 0x19, 0x59, 0x00, 0x01}, false}};
    const Bytes acl = {0x11, 0x20, 3, 0, 'a', 'b', 'c'};
    for (auto& c : cases) {
        BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(3);
        // The 8-byte SNAP header fills exactly the space of BT_HDR, so the ACL packet behind it
        // already lies where a message's payload belongs. The parser can turn the frame into a
        // message in place.
        memcpy(p, c.hdr.data(), 8);
        memcpy(p + 1, acl.data(), acl.size());
        int r = uamp_handle_data_frame(p, 8 + acl.size());
        EXPECT_EQ(c.posted, r == 1);
        // On 0 the buffer still belongs to the caller; on 1 it has gone to the stack task's
        // mailbox.
        if (!r) {
            GKI_freebuf(p);
            continue;
        }
        BT_HDR* q = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_0);
        // The same pointer comes back: the data was not copied to another buffer.
        ASSERT_EQ(p, q);
        EXPECT_EQ(0x1101, q->event);
        EXPECT_EQ(acl.size(), q->len);
        EXPECT_EQ(0, q->offset);
        EXPECT_EQ(0, memcmp(q + 1, acl.data(), acl.size()));
        GKI_freebuf(q);
    }
}

TEST_F(AmpTransport, OnlyCommandsAndAclAreSent) {
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(2);
    p->event = HCISU_MSG_SCO_DATA;
    p->len = 3;
    p->offset = 0;
    // The refused message is freed by hcisu_amp_send, so it must not be freed again here.
    EXPECT_EQ(0, hcisu_amp_send(1, p));
    EXPECT_TRUE(log_->has("hcisu_amp_send: does not support sending event 0x2200"));
}

}  // namespace
