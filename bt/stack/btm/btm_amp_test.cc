// The AMP controller record: the WLAN channel report and AFH, the callback slot, result
// routing by controller id, and the bring-up's retries (stack task, no controller).
#include "stack_test.h"

namespace {

// Feeds hand-built controller events and command results straight into the AMP handlers, then
// checks btm_cb and what the registered callback recorded. The fixture leaves channels 70 to 75
// disabled and one callback registered, so a test can tell a range moved by a WLAN report from the
// range it must come back to. The bring-up test plays the completions and time-outs itself and
// follows the controller state and the retry count.
UINT8 g_chan, g_in_use;
int g_calls;
void cb(UINT8 chan, UINT8 in_use) {
    g_chan = chan, g_in_use = in_use, g_calls++;
}
void cb2(UINT8, UINT8) {}

class BtmAmp : public BtmStack {
  protected:
    // The feature bit has to be set before BTM_SetAfhChannels, which otherwise answers
    // BTM_MODE_UNSUPPORTED. The first ASSERT also shows that the base fixture left the device up,
    // since a device that is down gives BTM_WRONG_MODE.
    void SetUp() override {
        BtmStack::SetUp();
        btm_cb.devcb.local_features[5] = 0x08;  // AFH capable
        btu_cb.cmd_ctrl[0].credits = 100;
        g_calls = 0;
        // 0xEE is a value no test reports, so a 0 found later was really written by the callback.
        g_chan = g_in_use = 0xEE;
        ASSERT_EQ(BTM_SUCCESS, BTM_SetAfhChannels(70, 75));
        sent();
        ASSERT_EQ(0, BTM_RegForWifiChanNotif(cb, TRUE));
    }
    void TearDown() override {
        BTM_RegForWifiChanNotif(NULL, FALSE);
        BtmStack::TearDown();
    }
    // The channel spec goes out low byte first: 0x2006 becomes 06 20. len is passed apart from the
    // contents, so a test can claim a wrong length for an otherwise good event.
    void report(UINT16 chanspec, std::vector<UINT8> oui = {0x00, 0x1A, 0x11}, UINT8 len = 7) {
        UINT8 p[7] = {6, oui[0], oui[1], oui[2], 3, (UINT8)chanspec, (UINT8)(chanspec >> 8)};
        btm_amp_vendor_specific_evt(p, len);
    }
    std::pair<int, int> afh() { return {btm_cb.first_disabled_channel, btm_cb.last_disabled_channel}; }
};

TEST_F(BtmAmp, ChannelReportMarksTheWlanChannelBad) {
    struct {
        UINT16 chanspec;
        int first, last, chan;
        bool moves;
    } cases[] = {
        {0x2006, 23, 47, 6, true},      // 20 MHz: centre 35 +- 12
        {0x2E0B, 38, 78, 11, true},     // 40 MHz: centre 60 +- 22, capped at 78
        {0x2001, 0, 22, 1, true},       // centre 10 - 12 floored at 0
        {0x1024, 70, 75, 0x24, false},  // not 2.4 GHz: AFH left alone
    };
    for (auto& c : cases) {
        // Counting afresh in each pass proves exactly one call per report, including the last
        // case, which leaves AFH alone.
        g_calls = 0;
        report(c.chanspec);
        EXPECT_EQ(1, g_calls) << std::hex << c.chanspec;
        EXPECT_EQ(c.chan, g_chan);
        EXPECT_EQ(1, g_in_use);
        std::pair<int, int> want = c.moves ? std::make_pair(c.first, c.last) : std::make_pair(70, 75);
        EXPECT_EQ(want, afh()) << std::hex << c.chanspec;
        // the disconnection puts back the range from before the first report
        UINT8 dplc[3] = {0, 1, 0x13};
        // This also sets up the next pass, whose range must start at 70 to 75 again.
        btm_amp_disconnect_physical_link_complete_evt(dplc, 1);
        EXPECT_EQ(std::make_pair(70, 75), afh());
        if (c.moves) {
            EXPECT_EQ(0, g_chan);
        }
    }
}

TEST_F(BtmAmp, TwoReportsSaveTheRangeOnce) {
    report(0x2006);
    // A second save here would record 23 to 47, the first report's range, and the disconnection
    // would then restore that instead of 70 to 75.
    report(0x2E0B);
    EXPECT_EQ(std::make_pair(38, 78), afh());
    btm_amp_disconnect_physical_link_status_done(1, 0x0C);
    EXPECT_EQ(std::make_pair(70, 75), afh());
    EXPECT_EQ(0, g_chan);
    EXPECT_EQ(0, g_in_use);
    EXPECT_FALSE(btm_cb.devcb.afh_saved);
}

TEST_F(BtmAmp, FailedPhysicalLinkRestoresAfhButASuccessfulOneKeepsIt) {
    report(0x2006);
    UINT8 ok[2] = {0, 1};
    btm_amp_physical_link_complete_evt(ok, 1);
    EXPECT_EQ(std::make_pair(23, 47), afh());
    // Byte 0 is the status. Only the non-zero one gives the channels back, as a link that came up
    // still needs them kept clear.
    UINT8 failed[2] = {0x05, 1};
    btm_amp_physical_link_complete_evt(failed, 1);
    EXPECT_EQ(std::make_pair(70, 75), afh());
}

TEST_F(BtmAmp, OtherVendorEventsAreIgnored) {
    report(0x2006, {0x00, 0x1A, 0x12});
    // Each of the three events differs from an accepted one in a single point: the last OUI byte,
    // the length 8 instead of 7, and the type byte 4 instead of 3.
    report(0x2006, {0x00, 0x1A, 0x11}, 8);
    UINT8 p[7] = {6, 0x00, 0x1A, 0x11, 4, 6, 0x20};
    btm_amp_vendor_specific_evt(p, 7);
    EXPECT_EQ(0, g_calls);
    EXPECT_EQ(std::make_pair(70, 75), afh());
}

TEST_F(BtmAmp, SecondRegistrationIsRefused) {
    EXPECT_EQ(2, BTM_RegForWifiChanNotif(cb2, TRUE));
    report(0x2006);
    EXPECT_EQ(1, g_calls);  // the first callback stays
    // Unregistering takes no account of which callback is held, so NULL frees the slot for cb2.
    EXPECT_EQ(0, BTM_RegForWifiChanNotif(NULL, FALSE));
    EXPECT_EQ(0, BTM_RegForWifiChanNotif(cb2, TRUE));
}

TEST_F(BtmAmp, ResultsOfOtherControllersAreDropped) {
    gki_test::LogCapture log;
    btm_cb.trace_level = 5;
    // State 3 is where the local information is awaited. The answer for controller 2 must leave it
    // there, and the same bytes for controller 1 move it to 4.
    btm_cb.devcb.amp.state = 3;
    UINT8 info[31] = {0};
    btm_amp_read_local_amp_info_done(2, info);
    EXPECT_TRUE(log.has("read_local_amp_info_done() Can't process AMP Ctr Id = 2"));
    EXPECT_EQ(3, btm_amp_ctrl_state());
    btm_amp_read_local_amp_info_done(1, info);
    EXPECT_EQ(4, btm_amp_ctrl_state());
    EXPECT_TRUE(log.has("IT'S TIME TO NOTIFY AMP MANAGER THAT NEW LOCAL AMP CONTROLLER IS AVAILABLE"));
    UINT8 plc[2] = {0, 1};
    btm_amp_physical_link_complete_evt(plc, 0);
    EXPECT_TRUE(log.has("Can't process AMP Ctr Id = 0"));
    btm_amp_create_phys_link_status_done(1, 0x0C);
    EXPECT_TRUE(log.has("Cannot create Physical Link (status 0x0c)"));
}

TEST_F(BtmAmp, BringUpRetriesTheInformationThenResets) {
    btm_amp_dev_present(0);
    EXPECT_EQ(1, btm_amp_ctrl_state());
    EXPECT_EQ(0, btu_cb.cmd_ctrl[1].credits);  // the one credit given went to the reset
    // A failed reset keeps state 1; only the status 0 that follows lets the bring-up go on to 3.
    btm_amp_reset_compl(1, 0x1F);              // repeated
    EXPECT_EQ(1, btm_amp_ctrl_state());
    btm_amp_reset_compl(1, 0);
    EXPECT_EQ(3, btm_amp_ctrl_state());
    EXPECT_EQ(4, btm_cb.devcb.amp.retry_count);  // the first read
    // three more unanswered reads, then the whole bring-up again
    for (int i = 0; i < 3; i++) {
        // The count stands at 4 after the first read and falls to 3, 2 and 1 in this loop. The
        // next time-out uses it up, so the state returns to 1 and the count to 5.
        btm_amp_timeout(&btm_cb.devcb.amp.timer);
        EXPECT_EQ(3, btm_amp_ctrl_state()) << i;
    }
    btm_amp_timeout(&btm_cb.devcb.amp.timer);
    EXPECT_EQ(1, btm_amp_ctrl_state());
    EXPECT_EQ(5, btm_cb.devcb.amp.retry_count);
    btm_amp_dev_absent(0);
    EXPECT_EQ(0, btm_cb.devcb.amp.present);
    EXPECT_EQ(1, btm_amp_ctrl_state());
    // switched off and on again: a reset only when present
    btm_amp_dev_enable(0, 0);
    EXPECT_EQ(0, btm_cb.devcb.amp.enabled);
    btm_amp_reset_compl(1, 0);
    EXPECT_EQ(1, btm_amp_ctrl_state());  // ignored while disabled
    btm_amp_dev_enable(0, 1);
    EXPECT_EQ(1, btm_cb.devcb.amp.enabled);
}

}  // namespace
