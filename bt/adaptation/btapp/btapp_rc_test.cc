// The AVRCP target adaptation against the device seam's uinput node: the keyboard's life,
// the keys written for pass-through commands, the held-back PLAY and the property that
// turns injection off. The seam's record is the oracle.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "btapp_core_if.h"
#include "btapp_rc.h"
#include "btui_av.h"
#include "gki.h"
#include "gki_test_env.h"
#include "platform/devices.h"
#include "platform/platform.h"

namespace {

BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};

struct Line {
    unsigned long long ns;
    std::string what;
};

std::string node() {
    char p[512];
    platform_path("/dev/uinput", p, sizeof p);
    return p;
}

std::vector<Line> record() {
    std::ifstream in(node() + ".rec");
    std::vector<Line> out;
    std::string line;
    while (std::getline(in, line)) {
        size_t sp = line.find(' ');
        out.push_back({strtoull(line.c_str(), nullptr, 10), line.substr(sp + 1)});
    }
    return out;
}

std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (const auto& l : record())
        if (l.what.rfind("event 1 ", 0) == 0) out.push_back(l.what);
    return out;
}

class RcTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_init();
        memset(&btui_av_cb, 0, sizeof(btui_av_cb));
        btui_av_pending_evt = nullptr;
        tle_av_open_on_rc.active = 0;
        property_set("service.qntr.bt.avrcp_pass_thru", "1");
        // the property is the daemon core's to read: it hands the reader in at start-up
        static tBTAPP_CORE_HANDLERS core = {};
        core.vmk_cfg_get_avrcp_pass_thru_status = vmk_cfg_get_avrcp_pass_thru_status;
        BTAPP_SetCoreHandlers(&core);
        ASSERT_EQ(platform_dev_make_uinput(node().c_str()), 0);
        ASSERT_EQ(btapp_rc_init(), 0);
    }
    void TearDown() override {
        close();
        btui_av_pending_evt = nullptr;
        BTAPP_SetCoreHandlers(NULL);
    }
    void open() {
        tBTA_AV av = {};
        av.rc_open.rc_handle = 0;
        memcpy(av.rc_open.peer_addr, kPeer, BD_ADDR_LEN);
        btapp_rc_handler(BTA_AV_RC_OPEN_EVT, &av);
    }
    void close() {
        tBTA_AV av = {};
        av.rc_close.rc_handle = 0;
        btapp_rc_handler(BTA_AV_RC_CLOSE_EVT, &av);
    }
    void key(UINT8 id, UINT8 state) {
        tBTA_AV av = {};
        av.remote_cmd.rc_handle = 0;
        av.remote_cmd.rc_id = id;
        av.remote_cmd.key_state = state;
        btapp_rc_handler(BTA_AV_REMOTE_CMD_EVT, &av);
    }
};

TEST_F(RcTest, TheKeyboardLivesWhileTheChannelIsOpen) {
    EXPECT_TRUE(record().empty());
    open();
    ASSERT_GE(uinput_fd, 0);
    ASSERT_EQ(record().size(), 1u);
    EXPECT_EQ(record()[0].what, "create bus=5 name=AVRCP");
    BD_ADDR a;
    EXPECT_TRUE(btapp_rc_get_connected_peer_addr(a));
    EXPECT_EQ(memcmp(a, kPeer, BD_ADDR_LEN), 0);
    close();
    EXPECT_EQ(uinput_fd, -1);
    EXPECT_EQ(record().back().what, "destroy");
    EXPECT_FALSE(btapp_rc_get_connected_peer_addr(a));
}

TEST_F(RcTest, PlayGivesDownAndUpThirtyMillisecondsApartAndDropsThePeersRelease) {
    open();
    key(0x44, BTA_AV_STATE_PRESS);
    key(0x44, BTA_AV_STATE_RELEASE);
    std::vector<Line> keyl;
    for (const auto& l : record())
        if (l.what.rfind("event 1 ", 0) == 0) keyl.push_back(l);
    ASSERT_EQ(keyl.size(), 2u);
    EXPECT_EQ(keyl[0].what, "event 1 200 1");
    EXPECT_EQ(keyl[1].what, "event 1 200 0");
    const double gap_ms = (double)(keyl[1].ns - keyl[0].ns) / 1e6;
    EXPECT_GE(gap_ms, 30.0);
    EXPECT_LT(gap_ms, 30.0 + 200.0);
    // each key is followed by its synchronisation
    int syn = 0;
    for (const auto& l : record())
        if (l.what == "event 0 0 0") syn++;
    EXPECT_EQ(syn, 2);
}

TEST_F(RcTest, StopAndTheOthersGoAsSentUnknownOnesWriteNothing) {
    open();
    key(0x45, BTA_AV_STATE_PRESS);
    key(0x45, BTA_AV_STATE_RELEASE);
    key(0x4B, BTA_AV_STATE_PRESS);
    key(0x41, BTA_AV_STATE_PRESS);  // volume up: not a key of ours
    key(0x40, BTA_AV_STATE_PRESS);
    EXPECT_EQ(keys(), (std::vector<std::string>{"event 1 166 1", "event 1 166 0", "event 1 163 1"}));
}

TEST_F(RcTest, APlayDuringTheOpenComesAfterIt) {
    open();
    btui_av_pending_evt = (BT_HDR*)1;  // the open event is held back
    key(0x44, BTA_AV_STATE_PRESS);
    key(0x44, BTA_AV_STATE_RELEASE);
    EXPECT_TRUE(keys().empty());
    btui_av_pending_evt = nullptr;
    const unsigned long long before = platform_monotonic_ns();
    btapp_rc_check_handle_pending_play(kPeer, TRUE);
    std::vector<Line> keyl;
    for (const auto& l : record())
        if (l.what.rfind("event 1 ", 0) == 0) keyl.push_back(l);
    ASSERT_EQ(keyl.size(), 2u);
    EXPECT_EQ(keyl[0].what, "event 1 200 1");
    EXPECT_EQ(keyl[1].what, "event 1 200 0");
    EXPECT_GE((double)(keyl[0].ns - before) / 1e6, 200.0);
    EXPECT_GE((double)(keyl[1].ns - keyl[0].ns) / 1e6, 30.0);
    // once only
    btapp_rc_check_handle_pending_play(kPeer, TRUE);
    EXPECT_EQ(keys().size(), 2u);
}

TEST_F(RcTest, APauseCancelsTheHeldPlayAndAFailedOpenDropsIt) {
    open();
    btui_av_cb.state = BTUI_AV_STATE_ACCEPTING;
    key(0x44, BTA_AV_STATE_PRESS);
    key(0x46, BTA_AV_STATE_PRESS);
    btui_av_cb.state = 0;
    btapp_rc_check_handle_pending_play(kPeer, TRUE);
    EXPECT_TRUE(keys().empty());

    tle_av_open_on_rc.active = 1;
    key(0x44, BTA_AV_STATE_PRESS);
    tle_av_open_on_rc.active = 0;
    btapp_rc_check_handle_pending_play(kPeer, FALSE);
    btapp_rc_check_handle_pending_play(kPeer, TRUE);
    EXPECT_TRUE(keys().empty());
}

TEST_F(RcTest, WithPassThroughOffNothingIsWritten) {
    property_set("service.qntr.bt.avrcp_pass_thru", "0");
    open();
    key(0x44, BTA_AV_STATE_PRESS);
    key(0x45, BTA_AV_STATE_PRESS);
    EXPECT_TRUE(keys().empty());
    EXPECT_EQ(record()[0].what, "create bus=5 name=AVRCP");
}

TEST(RcInit, NoNodeNoTarget) {
    char p[512];
    for (const char* d : {"/dev/uinput", "/dev/input/uinput", "/dev/misc/uinput"}) {
        platform_path(d, p, sizeof p);
        unlink(p);
    }
    EXPECT_EQ(btapp_rc_init(), -1);
}

}  // namespace
