// The power manager's policies: profile connection reports in, delays and power-mode
// commands to the controller out, over two real links of the core.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "bt_trace.h"
#include "amp_int.h"
#include "bta_dm_int.h"
#include "bta_sys_int.h"
#include "l2c_int.h"
#include "stack_test.h"
#include "platform/platform.h"

namespace {

std::mutex g_mu;
std::vector<std::string> g_log;
void log_hook(int, const char*, const char* line, void*) {
    std::lock_guard<std::mutex> l(g_mu);
    g_log.push_back(line);
}
int count_logged(const std::string& text) {
    std::lock_guard<std::mutex> l(g_mu);
    int n = 0;
    for (auto& s : g_log) n += s.find(text) != std::string::npos;
    return n;
}
std::vector<int> timers_started() {  // the delays asked for, in order
    std::lock_guard<std::mutex> l(g_mu);
    std::vector<int> v;
    for (auto& s : g_log) {
        size_t k = s.find("start dm_pm_timer:");
        int i, ms;
        if (k != std::string::npos && sscanf(s.c_str() + k, "start dm_pm_timer:%d, %d", &i, &ms) == 2)
            v.push_back(ms);
    }
    return v;
}

typedef std::vector<std::string> S;

std::vector<std::pair<UINT8, std::vector<UINT8>>> g_events;
void on_dm(UINT8 event, void* p) {
    std::vector<UINT8> d;
    if (event == BTA_DM_LINK_UP_EVT) d.assign((UINT8*)p, (UINT8*)p + BD_ADDR_LEN);
    if (event == BTA_DM_LINK_DOWN_EVT) d.assign((UINT8*)p, (UINT8*)p + BD_ADDR_LEN + 1);
    g_events.push_back({event, d});
}

class DmPm : public BtmStack {
  protected:
    void SetUp() override {
        BtmStack::SetUp();
        btu_cb.cmd_ctrl[0].credits = 50;
        credits_ = 50;
        btm_cb.devcb.local_features[0] = 0xE0; /* role switch, hold, sniff */
        btm_cb.devcb.local_features[1] = 0x01; /* park */
        for (UINT8 n = 1; n <= 2; n++) {
            event({0x03, 11, 0, (UINT8)(0x10 + n), 0, n, 0, 0, 0xDC, 0x1B, 0x00, 1, 0});
            event({0x0B, 11, 0, (UINT8)(0x10 + n), 0, 0x03, 0, 0, 0, 0, 0, 0, 0});
        }
        sent();
        memset(&bta_dm_cb, 0, sizeof bta_dm_cb);
        ptim_init(&bta_sys_cb.ptim_cb, 1000, p_bta_sys_cfg->timer);
        bta_sys_cb.task_id = BTU_TASK;
        bta_dm_cb.policy_settings = BTA_DM_DEFAULT_LINK_POLICY;
        fill_peers();
        bta_dm_init_pm();
        saved_level_ = appl_trace_level;
        appl_trace_level = BT_TRACE_LEVEL_DEBUG;
        g_log.clear();
        platform_log_set_hook(log_hook, nullptr);
    }
    void TearDown() override {
        platform_log_set_hook(nullptr, nullptr);
        appl_trace_level = saved_level_;
        bta_dm_disable_pm();
        drain();
        BtmStack::TearDown();
    }
    static UINT8* link(UINT8 n) {
        static BD_ADDR a[3];
        addr(n, a[n]);
        return a[n];
    }
    void report(UINT8 status, UINT8 id, UINT8 app, UINT8 n) { bta_dm_pm_cback(status, id, app, link(n)); }
    // runs what the device manager posted to itself, as the stack task would
    void drain() {
        BT_HDR* p;
        while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, p_bta_sys_cfg->mbox)) != nullptr) {
            if (p->event == BTA_DM_API_ENABLE_EVT) {  // keeps the callback
                bta_sys_event(p);
                continue;
            }
            if (p->event == BTA_DM_PM_TIMER_EVT) bta_dm_pm_timer((tBTA_DM_PM_TIMER*)p);
            if (p->event == BTA_DM_PM_BTM_STATUS_EVT) bta_dm_pm_btm_status((tBTA_DM_PM_BTM_STATUS*)p);
            if (p->event == BTA_DM_ACL_CHANGE_EVT) bta_dm_acl_change(p);
            GKI_freebuf(p);
        }
    }
    void fill_peers() {
        for (UINT8 n = 1; n <= 2; n++) {
            tBTA_DM_PEER_DEVICE* p = &bta_dm_cb.device_list.peer_device[n - 1];
            memcpy(p->peer_bdaddr, link(n), BD_ADDR_LEN);
            p->link_policy = BTA_DM_DEFAULT_LINK_POLICY;
            p->conn_state = 1;
        }
        bta_dm_cb.device_list.count = 2;
    }
    // enabled, with the two links in the peer table (the enable starts with an empty one)
    void enable() {
        BTA_EnableBluetooth(on_dm);
        drain_all();
        fill_peers();
        sent();
    }
    // also the device manager's API messages
    void drain_all() {
        BT_HDR* p;
        while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, p_bta_sys_cfg->mbox)) != nullptr) {
            if ((p->event >> 8) == BTA_ID_DM)
                bta_sys_event(p);
            else
                GKI_freebuf(p);
        }
    }
    // every running power-manager timer runs out
    void expire() {
        for (auto& t : bta_dm_cb.pm_timer)
            if (t.in_use) {
                bta_sys_stop_timer(&t.timer);
                bta_dm_pm_timer_cback(&t.timer, 0);
            }
        drain();
    }
    int timers_running() {
        int n = 0;
        for (auto& t : bta_dm_cb.pm_timer) n += t.in_use;
        return n;
    }
    S cmds() {
        S out;
        char b[64];
        for (auto& c : sent()) {
            auto u16 = [&](int i) { return c.params[i] | (c.params[i + 1] << 8); };
            switch (c.op) {
                case 0x0803:
                    snprintf(b, sizeof b, "sniff%d %d/%d", u16(0) & 0xF, u16(2), u16(4));
                    break;
                case 0x0804:
                    snprintf(b, sizeof b, "exit sniff%d", u16(0) & 0xF);
                    break;
                case 0x0805:
                    snprintf(b, sizeof b, "park%d %d/%d", u16(0) & 0xF, u16(2), u16(4));
                    break;
                case 0x080D:
                    snprintf(b, sizeof b, "policy%d %04x", u16(0) & 0xF, u16(2));
                    break;
                case 0x0811:
                    snprintf(b, sizeof b, "ssr%d %d", u16(0) & 0xF, u16(2));
                    break;
                default:
                    snprintf(b, sizeof b, "op %04x", c.op);
                    break;
            }
            out.push_back(b);
        }
        return out;
    }
    void mode_change(UINT8 n, UINT8 mode, UINT16 interval, UINT8 status = 0) {
        event({0x14, 6, status, (UINT8)(0x10 + n), 0, mode, (UINT8)interval, (UINT8)(interval >> 8)});
        drain();
    }
    UINT8 saved_level_ = 0;
};

// One connection report on link 1 of a fresh link: the delay asked for, then the commands
// once it ran out (or at once when there is no delay).
TEST_F(DmPm, PolicyPerServiceOnOpen) {
    struct {
        const char* what;
        UINT8 id, app;
        std::vector<int> delays;
        S after;
    } cases[] = {
        {"audio gateway", 5, 0, {5000}, {"sniff1 800/400"}},
        {"id 9 app 1 parks", 9, 1, {5000}, {"park1 800/400"}},
        {"id 9 app 2: not a listed service", 9, 2, {}, {}},
        {"data gateway stays active", 4, 0, {}, {}},
        {"AV", 18, 3, {5000}, {"sniff1 800/400"}},
        {"id 20", 20, 0, {5000}, {"sniff1 54/30"}},
        {"HID host", 23, 0, {7000}, {"sniff1 180/150"}},
        {"object push client stays active", 6, 0, {}, {}},
        {"file transfer server stays active", 8, 0, {}, {}},
        {"unknown service", 30, 0, {}, {}},
    };
    for (auto& c : cases) {
        TearDown();
        SetUp();
        report(0, c.id, c.app, 1);
        EXPECT_EQ(c.delays, timers_started()) << c.what;
        EXPECT_EQ(S{}, cmds()) << c.what;
        expire();
        EXPECT_EQ(c.after, cmds()) << c.what;
    }
}

// Later reports of a service already open on link 1.
TEST_F(DmPm, PolicyPerServiceOnLaterReports) {
    struct {
        const char* what;
        UINT8 id, status;
        std::vector<int> delays;
        S at_once;  // before any delay ran out
        S after;
    } cases[] = {
        {"AV busy: active, no delay", 18, 7, {}, {"policy1 0002"}, {}},
        {"AV idle: sniff after 5 s", 18, 6, {5000}, {"policy1 000f"}, {"sniff1 800/400"}},
        {"object push idle", 6, 6, {5000}, {"policy1 000f"}, {"sniff1 800/400"}},
        {"file transfer idle", 8, 6, {7000}, {"policy1 000f"}, {"sniff1 800/400"}},
        {"id 20 busy: sniff set 4 at once", 20, 7, {}, {"policy1 0002", "sniff1 54/30"}, {}},
        {"HID busy", 23, 7, {7000}, {"policy1 0002"}, {"sniff1 180/150"}},
        {"object push moved to AMP", 6, 8, {1000}, {}, {"sniff1 800/400"}},
        {"file transfer moved to AMP", 8, 8, {2000}, {}, {"sniff1 800/400"}},
    };
    for (auto& c : cases) {
        TearDown();
        SetUp();
        report(0, c.id, 0, 1);  // its delay, if any, is stopped by the next report
        cmds();
        g_log.clear();
        report(c.status, c.id, 0, 1);
        EXPECT_EQ(c.delays, timers_started()) << c.what;
        EXPECT_EQ(c.at_once, cmds()) << c.what;
        expire();
        EXPECT_EQ(c.after, cmds()) << c.what;
    }
}

TEST_F(DmPm, AudioGatewayScoCycle) {
    report(0, 5, 0, 1);
    expire();
    EXPECT_EQ(S{"sniff1 800/400"}, cmds());
    cs(0, 0x0803);
    mode_change(1, 2, 800);
    report(4, 5, 0, 1);  // SCO opens: hold only, and out of sniff now
    EXPECT_EQ((S{"policy1 0002", "exit sniff1"}), cmds());
    EXPECT_EQ(0, timers_running());
    cs(0, 0x0804);
    mode_change(1, 0, 0);
    EXPECT_EQ(S{}, cmds());  // stays active
    g_log.clear();
    report(5, 5, 0, 1);  // SCO closes: sniff again after 5 s
    EXPECT_EQ(S{"policy1 000f"}, cmds());
    EXPECT_EQ((std::vector<int>{5000}), timers_started());
    expire();
    EXPECT_EQ(S{"sniff1 800/400"}, cmds());
}

TEST_F(DmPm, HidLinkLosesSniffWhileScoRuns) {
    report(0, 23, 0, 2);
    report(0, 5, 0, 1);
    g_log.clear();
    cmds();
    report(4, 5, 0, 1);  // SCO on the audio gateway's link
    S c = cmds();
    EXPECT_NE(c.end(), std::find(c.begin(), c.end(), "policy2 000b")) << testing::PrintToString(c);
    EXPECT_EQ(1, count_logged("SCO status change(Active: 1), modify HID link policy"));
    EXPECT_EQ(0x000B, bta_dm_cb.device_list.peer_device[1].link_policy);
    // the HID delay runs out: its link may not sniff, so nothing is asked
    expire();
    c = cmds();
    EXPECT_EQ(c.end(), std::find(c.begin(), c.end(), "sniff2 180/150")) << testing::PrintToString(c);
    EXPECT_GE(count_logged("Link policy disallows SNIFF"), 1);
    report(5, 5, 0, 1);  // SCO ends: HID link gets its policy back and its sniff delay anew
    c = cmds();
    EXPECT_NE(c.end(), std::find(c.begin(), c.end(), "policy2 000f")) << testing::PrintToString(c);
    EXPECT_EQ(BTA_DM_DEFAULT_LINK_POLICY, bta_dm_cb.device_list.peer_device[1].link_policy);
    g_log.clear();
    expire();
    c = cmds();
    cs(0, 0x0803);  // link 1's sniff accepted: link 2's goes out
    for (auto& x : cmds()) c.push_back(x);
    EXPECT_NE(c.end(), std::find(c.begin(), c.end(), "sniff2 180/150")) << testing::PrintToString(c);
}

TEST_F(DmPm, RefusedSniffIsNotAskedAgain) {
    report(0, 5, 0, 1);
    expire();
    EXPECT_EQ(S{"sniff1 800/400"}, cmds());
    mode_change(1, 0, 0, 0x0C);  // the controller refuses
    EXPECT_EQ(BTA_DM_PM_SNIFF, bta_dm_cb.device_list.peer_device[0].pm_mode_failed & BTA_DM_PM_SNIFF);
    report(5, 5, 0, 1);  // would ask for sniff again after 5 s
    expire();
    S c = cmds();
    EXPECT_EQ(c.end(), std::find(c.begin(), c.end(), "sniff1 800/400")) << testing::PrintToString(c);
    EXPECT_EQ(0, timers_running());
}

TEST_F(DmPm, SixthServiceIsNotTracked) {
    const UINT8 ids[] = {5, 18, 20, 23, 4};
    for (UINT8 id : ids) report(0, id, 0, (UINT8)(id % 2 + 1));
    EXPECT_EQ(5, bta_dm_conn_srvcs.count);
    report(0, 6, 0, 1);
    EXPECT_EQ(5, bta_dm_conn_srvcs.count);
    EXPECT_EQ(1, count_logged("bta_dm_act no more connected service cbs"));
    report(1, 18, 0, 1);  // a close frees an entry
    EXPECT_EQ(4, bta_dm_conn_srvcs.count);
    report(1, 18, 0, 1);
    EXPECT_EQ(1, count_logged("bta_dm_act no entry for connected service cbs"));
}

TEST_F(DmPm, FourthTimerIsDropped) {
    report(0, 5, 0, 1);
    report(0, 5, 0, 2);
    report(0, 23, 0, 2);  // stops link 2's timer first, then takes one again
    EXPECT_EQ(2, timers_running());
    // a third link of its own in the device table
    tBTA_DM_PEER_DEVICE* p = &bta_dm_cb.device_list.peer_device[2];
    addr(3, p->peer_bdaddr);
    p->link_policy = BTA_DM_DEFAULT_LINK_POLICY;
    bta_dm_cb.device_list.count = 3;
    BD_ADDR a3, a4;
    addr(3, a3);
    bta_dm_pm_cback(0, 5, 0, a3);
    EXPECT_EQ(3, timers_running());
    p = &bta_dm_cb.device_list.peer_device[3];
    addr(4, p->peer_bdaddr);
    p->link_policy = BTA_DM_DEFAULT_LINK_POLICY;
    bta_dm_cb.device_list.count = 4;
    addr(4, a4);
    bta_dm_pm_cback(0, 5, 0, a4);
    EXPECT_EQ(3, timers_running());
    EXPECT_EQ(1, count_logged("bta_dm_act dm_pm_timer no more"));
}

TEST_F(DmPm, ModeReportsUpdatePeerInfo) {
    tBTA_DM_PEER_DEVICE* p = &bta_dm_cb.device_list.peer_device[0];
    report(0, 5, 0, 1);
    expire();
    cmds();
    EXPECT_EQ(BTA_DM_DI_SET_SNIFF, p->info & 0x07);
    cs(0, 0x0803);
    mode_change(1, 2, 800);  // ours
    EXPECT_EQ(BTA_DM_DI_INT_SNIFF, p->info & 0x07);
    mode_change(1, 0, 0);
    mode_change(1, 2, 400);  // the peer's
    EXPECT_EQ(BTA_DM_DI_ACP_SNIFF, p->info & 0x07);
    tBTA_DM_PM_BTM_STATUS st;
    memset(&st, 0, sizeof st);
    memcpy(st.bd_addr, link(1), BD_ADDR_LEN);
    st.status = BTM_PM_STS_SSR;
    st.value = 1;
    bta_dm_pm_btm_status(&st);
    EXPECT_TRUE(p->info & BTA_DM_DI_USE_SSR);
    st.status = BTM_PM_MD_PARK;
    bta_dm_pm_btm_status(&st);
    EXPECT_EQ(BTM_PM_MD_PARK, p->prev_low);
    st.status = BTM_PM_STS_SSR;
    st.value = 0;
    bta_dm_pm_btm_status(&st);
    EXPECT_FALSE(p->info & BTA_DM_DI_USE_SSR);
}

TEST_F(DmPm, PolicyRequestsOfTheProfiles) {
    // the default switch bit: off while any id wants it off
    struct {
        UINT8 status, id;
        UINT16 want_default;
    } steps[] = {
        {BTA_SYS_PLCY_DEF_CLR, 5, 0x000E},
        {BTA_SYS_PLCY_DEF_CLR, 18, 0x000E},
        {BTA_SYS_PLCY_DEF_SET, 5, 0x000E},  // id 18 still wants it off
        {BTA_SYS_PLCY_DEF_SET, 18, 0x000F},
    };
    for (auto& s : steps) {
        bta_dm_policy_cback(s.status, s.id, 0, NULL);
        EXPECT_EQ(s.want_default, btm_cb.btm_def_link_policy) << (int)s.status << "/" << (int)s.id;
        EXPECT_EQ(s.want_default, bta_dm_cb.policy_settings);
    }
    // one link: clearing sniff writes the policy and takes the link out of sniff
    report(0, 5, 0, 1);
    expire();
    cmds();
    cs(0, 0x0803);
    mode_change(1, 2, 800);
    bta_dm_policy_cback(BTA_SYS_PLCY_CLR, 5, 0x0004, link(1));
    EXPECT_EQ((S{"policy1 000b", "exit sniff1"}), cmds());
    EXPECT_EQ(0x000B, bta_dm_cb.device_list.peer_device[0].link_policy);
    bta_dm_policy_cback(BTA_SYS_PLCY_SET, 5, 0x0004, link(1));
    EXPECT_EQ((S{"policy1 000f"}), cmds());
    BD_ADDR unknown = {9, 9, 9, 9, 9, 9};
    bta_dm_policy_cback(BTA_SYS_PLCY_CLR, 5, 0x0004, unknown);
    EXPECT_EQ(S{}, cmds());
}

TEST_F(DmPm, LinksComeAndGoInThePeerTable) {
    g_events.clear();
    BTA_EnableBluetooth(on_dm);
    drain();
    BTM_RegBusyLevelNotif(bta_dm_bl_change_cback, NULL, 0);
    bta_dm_cb.device_list.count = 0;
    event({0x03, 11, 0, 0x13, 0, 3, 0, 0, 0xDC, 0x1B, 0x00, 1, 0});
    event({0x0B, 11, 0, 0x13, 0, 0x03, 0, 0, 0, 0, 0, 0, 0});  // its features: the link is up
    drain();
    BD_ADDR a3;
    addr(3, a3);
    tBTA_DM_PEER_DEVICE* p = bta_dm_find_peer_device(a3);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(1, p->conn_state);
    EXPECT_EQ(BTA_DM_DEFAULT_LINK_POLICY, p->link_policy);
    EXPECT_EQ(1, bta_dm_cb.device_list.count);
    // a service on it, then the link drops: the peer leaves the table
    report(0, 5, 0, 1);
    ASSERT_TRUE(BTM_IsAclConnectionUp(a3));
    btm_cb.acl_disc_reason = 0x13;
    btm_acl_removed(a3);  // the core's report of the link's end
    drain();
    EXPECT_EQ(nullptr, bta_dm_find_peer_device(a3));
    EXPECT_EQ(0, bta_dm_cb.device_list.count);
    std::vector<UINT8> down(a3, a3 + BD_ADDR_LEN);
    down.push_back(0x13);
    ASSERT_GE(g_events.size(), 2u);
    EXPECT_EQ(BTA_DM_LINK_UP_EVT, g_events[g_events.size() - 2].first);
    EXPECT_EQ(std::vector<UINT8>(a3, a3 + BD_ADDR_LEN), g_events[g_events.size() - 2].second);
    EXPECT_EQ(BTA_DM_LINK_DOWN_EVT, g_events.back().first);
    EXPECT_EQ(down, g_events.back().second);
    BTM_RegBusyLevelNotif(NULL, NULL, 0);
}

TEST_F(DmPm, AmpThresholdsFollowTheLinksAndTheWeight) {
    BTA_EnableBluetooth(on_dm);
    BTM_RegBusyLevelNotif(bta_dm_bl_change_cback, NULL, 0);
    bta_dm_cb.device_list.count = 0;
    bta_dm_cb.amp_as_index = 0xFF;
    bta_dm_cb.amp_weight = 100;
    amp_cb.threshold_on_br_edr = amp_cb.threshold_on_amp = 0;
    event({0x03, 11, 0, 0x13, 0, 3, 0, 0, 0xDC, 0x1B, 0x00, 1, 0});
    event({0x0B, 11, 0, 0x13, 0, 0x03, 0, 0, 0, 0, 0, 0, 0});
    drain();
    ASSERT_EQ(1, bta_dm_cb.device_list.count);
    // one link: the fewer-than-two row
    EXPECT_EQ(3, bta_dm_cb.amp_as_index);
    EXPECT_EQ(1064000u, amp_cb.threshold_on_br_edr);
    EXPECT_EQ(380000u, amp_cb.threshold_on_amp);
    EXPECT_FALSE(BTA_DmNeedAmp(949999));
    EXPECT_TRUE(BTA_DmNeedAmp(950000));
    // an AV stream on it, at half weight
    BTA_DmSetASWeight(50);
    bta_dm_cb.device_list.peer_device[0].info |= BTA_DM_DI_AV_ACTIVE;
    bta_dm_update_as_threshold();
    EXPECT_EQ(0, bta_dm_cb.amp_as_index);
    EXPECT_EQ(56000u, amp_cb.threshold_on_br_edr);
    EXPECT_EQ(20000u, amp_cb.threshold_on_amp);
    EXPECT_TRUE(BTA_DmNeedAmp(100000));
    // an unchanged situation writes nothing
    amp_cb.threshold_on_br_edr = 1;
    bta_dm_update_as_threshold();
    EXPECT_EQ(1u, amp_cb.threshold_on_br_edr);
    // the link drops: back to the last row, still at half weight
    BD_ADDR a3;
    addr(3, a3);
    btm_cb.acl_disc_reason = 0x13;
    btm_acl_removed(a3);
    drain();
    EXPECT_EQ(3, bta_dm_cb.amp_as_index);
    EXPECT_EQ(532000u, amp_cb.threshold_on_br_edr);
    EXPECT_EQ(190000u, amp_cb.threshold_on_amp);
    BTM_RegBusyLevelNotif(NULL, NULL, 0);
}

// Roles: a busy AV stream with a second link up asks for master everywhere; without
// links new connections are accepted as slave.
TEST_F(DmPm, RoleAdjustmentFollowsTheAvStreamAndTheLinkCount) {
    sent();
    l2cb.desire_role = 1;
    bta_dm_rm_cback(BTA_SYS_CONN_BUSY, BTA_ID_AV, 2, (UINT8*)link(1));
    EXPECT_EQ(2, bta_dm_cb.cur_av_count);
    EXPECT_TRUE(bta_dm_cb.device_list.peer_device[0].info & BTA_DM_DI_AV_ACTIVE);
    EXPECT_EQ(0, l2cb.desire_role);
    // both links are asked to switch (two links up)
    int switches = 0;
    for (auto op : ops()) switches += op == 0x080B;
    EXPECT_EQ(2, switches);
    // idle again: the mark goes, the count follows the app id of the report
    bta_dm_rm_cback(BTA_SYS_CONN_IDLE, BTA_ID_AV, 0, (UINT8*)link(1));
    EXPECT_EQ(0, bta_dm_cb.cur_av_count);
    EXPECT_FALSE(bta_dm_cb.device_list.peer_device[0].info & BTA_DM_DI_AV_ACTIVE);
    sent();
    // an AV connection prefers master: the role of new links becomes master
    bta_dm_cb.device_list.count = 1;
    bta_dm_rm_cback(BTA_SYS_CONN_OPEN, BTA_ID_AV, 0, (UINT8*)link(1));
    EXPECT_EQ(1, bta_dm_cb.device_list.peer_device[0].pref_role);
    EXPECT_EQ(0, l2cb.desire_role);
    EXPECT_TRUE(ops().empty());  // one link and no master-only service: no switch
    // no link left: slave
    bta_dm_cb.device_list.count = 0;
    bta_dm_adjust_roles();
    EXPECT_EQ(1, l2cb.desire_role);
}

TEST_F(DmPm, SignalStrengthWithPeriodZeroReadsOnce) {
    struct {
        const char* what;
        UINT8 mask;
        UINT16 period;
        int rssi, quality;
        bool repeats;
    } cases[] = {
        {"RSSI once", 1, 0, 2, 0, false},
        {"both, every 3 s", 3, 3, 2, 2, true},
        {"link quality once", 2, 0, 0, 2, false},
    };
    enable();
    for (auto& c : cases) {
        g_events.clear();
        BTA_DmSignalStrength(c.mask, c.period, TRUE);
        drain_all();
        // the controller answers every read; each answer lets the next peer's go out
        auto answer_all = [&](int* rssi, int* quality) {
            for (std::vector<UINT16> o = ops(); !o.empty(); o = ops())
                for (auto op : o) {
                    if (op == 0x1405) ++*rssi, cc(0x1405, {0, 0x11, 0, (UINT8)-50});
                    if (op == 0x1403) ++*quality, cc(0x1403, {0, 0x12, 0, 200});
                }
        };
        int rssi = 0, quality = 0;
        answer_all(&rssi, &quality);
        EXPECT_EQ(c.rssi, rssi) << c.what;
        EXPECT_EQ(c.quality, quality) << c.what;
        int reported = 0;
        for (auto& e : g_events) reported += e.first == BTA_DM_SIG_STRENGTH_EVT;
        EXPECT_EQ(c.rssi + c.quality, reported) << c.what;
        EXPECT_EQ(c.repeats, (bool)bta_dm_cb.signal_strength_timer.active) << c.what;
        if (c.repeats) {
            EXPECT_EQ(c.period * 1000, bta_dm_cb.signal_strength_timer.ticks) << c.what;
            bta_sys_stop_timer(&bta_dm_cb.signal_strength_timer);
            bta_dm_cb.signal_strength_timer.p_cback(&bta_dm_cb.signal_strength_timer, 0);
            rssi = quality = 0;
            answer_all(&rssi, &quality);
            EXPECT_EQ(c.rssi + c.quality, rssi + quality) << c.what << ": the expiry reads again";
            EXPECT_TRUE(bta_dm_cb.signal_strength_timer.active) << c.what;
        }
        BTA_DmSignalStrength(0, 0, FALSE);
        drain_all();
        EXPECT_FALSE(bta_dm_cb.signal_strength_timer.active) << c.what;
    }
}

// Disable with two links: 5 s for the profiles, then both are dropped; 1 s after the last
// one went the controller is released.
TEST_F(DmPm, DisableWithLinksDropsThemThenReleasesTheController) {
    enable();
    BTA_DisableBluetooth();
    drain_all();
    EXPECT_EQ(1, bta_dm_cb.disabling);
    ASSERT_TRUE(bta_dm_cb.disable_timer.active);
    EXPECT_EQ(5000, bta_dm_cb.disable_timer.ticks);
    // an enable meanwhile is refused
    EXPECT_EQ(1, BTA_EnableBluetooth(on_dm));
    auto five_s = bta_dm_cb.disable_timer.p_cback;
    bta_sys_stop_timer(&bta_dm_cb.disable_timer);
    sent();
    five_s(&bta_dm_cb.disable_timer, 0);
    int discs = 0;
    for (auto op : ops()) discs += op == 0x0406;
    EXPECT_EQ(2, discs);
    BTM_RegBusyLevelNotif(bta_dm_bl_change_cback, NULL, 0);
    btm_cb.acl_disc_reason = 0x16;
    btm_acl_removed((UINT8*)link(1));
    drain_all();
    EXPECT_EQ(five_s, bta_dm_cb.disable_timer.p_cback) << "one link is still up";
    btm_acl_removed((UINT8*)link(2));
    drain_all();
    ASSERT_TRUE(bta_dm_cb.disable_timer.active);
    EXPECT_EQ(1000, bta_dm_cb.disable_timer.ticks);
    EXPECT_NE(five_s, bta_dm_cb.disable_timer.p_cback);
    bta_sys_stop_timer(&bta_dm_cb.disable_timer);
    bta_dm_cb.disable_timer.p_cback(&bta_dm_cb.disable_timer, 0);
    EXPECT_EQ(0, bta_dm_cb.disabling);
    BTM_RegBusyLevelNotif(NULL, NULL, 0);
}

TEST_F(DmPm, DisableWithoutLinksReleasesTheControllerAfterOneSecond) {
    enable();
    BTM_RegBusyLevelNotif(bta_dm_bl_change_cback, NULL, 0);
    btm_acl_removed((UINT8*)link(1));
    btm_acl_removed((UINT8*)link(2));
    drain_all();
    ASSERT_EQ(0, BTM_GetNumAclLinks());
    BTA_DisableBluetooth();
    drain_all();
    EXPECT_EQ(1, bta_dm_cb.disabling);
    ASSERT_TRUE(bta_dm_cb.disable_timer.active);
    EXPECT_EQ(1000, bta_dm_cb.disable_timer.ticks);
    BTM_RegBusyLevelNotif(NULL, NULL, 0);
}

// Every bring-up registers again: one registration is kept, and another client's entry is
// never freed for ours.
TEST_F(DmPm, RegistrationWithTheCoreIsKeptOnce) {
    auto ours = [] {
        int n = 0;
        for (int i = 0; i < BTM_MAX_PM_RECORDS; i++) n += btm_cb.pm_reg_db[i].cback == bta_dm_pm_btm_cback;
        return n;
    };
    EXPECT_EQ(1, ours());
    bta_dm_init_pm();
    EXPECT_EQ(1, ours());
    // a reset freed both entries and another client took ours
    btm_pm_reset();
    UINT8 other = 0xFF;
    ASSERT_EQ(BTM_SUCCESS, BTM_PmRegister(BTM_PM_REG_SET, &other, NULL));
    ASSERT_EQ(bta_dm_cb.pm_id, other);
    bta_dm_disable_pm();
    EXPECT_EQ(BTM_PM_REG_SET, btm_cb.pm_reg_db[other].mask) << "the other client was deregistered";
    bta_dm_init_pm();
    EXPECT_EQ(1, ours());
    EXPECT_NE(other, bta_dm_cb.pm_id);
    BTM_PmRegister(BTM_PM_DEREG, &other, NULL);
}

// Whether links may run on AMP: AV streams, AMP moves, SCO and HID reports re-decide it for
// every tracked service's link, seen in the criteria of each peer's channel.
TEST_F(DmPm, AmpDecisionFollowsAvScoHidAndMoves) {
    memset(amp_cb.llcb, 0, sizeof amp_cb.llcb);
    for (UINT8 n = 1; n <= 2; n++) {
        amp_llcb* c = &amp_cb.llcb[n - 1];
        c->in_use = 1;
        c->state = AMP_BR_EDR_CONFIG; /* a criteria change does nothing more there */
        c->cid = (UINT16)(0x40 + n);
        memcpy(c->bd_addr, link(n), BD_ADDR_LEN);
        c->uuid.len = 2;
        c->uuid.value[1] = 8;
        c->peer_cfg.fcr_present = 1;
        c->peer_cfg.fcr.mode = L2CAP_FCR_ERTM_MODE;
        c->criteria = 7; /* neither of the two values the decision writes */
    }
    auto crit = [](UINT8 n) { return amp_cb.llcb[n - 1].criteria; };
    const UINT32 kAllowed = 0x80000005u;
    struct Case {
        UINT8 status, id, app, link;
        UINT32 want1, want2;
        const char* log;
    } cases[] = {
        {0, BTA_ID_AV, 0, 1, 7, 7, nullptr},  // an AV connection opening decides nothing
        {6, BTA_ID_AV, 0, 1, kAllowed, 7, "AMP workaround on AV. Disable: 0"},
        {7, BTA_ID_AV, 0, 1, kAllowed, 7, "AMP workaround on AV. Disable: 1"},  // nothing on AMP yet
        // a move while the AV stream is busy is taken back at once
        {8, 10, 0, 2, kAllowed, 0, "AMP connection while an HID/SCO/AV connection is active. Disallow AMP"},
        {6, BTA_ID_AV, 0, 1, kAllowed, kAllowed, "AMP workaround on AV. Disable: 0"},
        {8, 10, 0, 2, kAllowed, kAllowed, "bta_dm_pm_is_amp_allowed: AMP allowed: 1"},
        // a call starts on link 1: the link on AMP (link 2) comes back, link 1 is left alone
        {4, BTA_ID_AG, 0, 1, kAllowed, 0, "AMP workaround on SCO. Disable: 1"},
        {5, BTA_ID_AG, 0, 1, kAllowed, kAllowed, "AMP workaround on SCO. Disable: 0"},
        // a HID link opening takes link 2 off AMP; closing allows AMP again
        {0, BTA_ID_HH, 0, 1, kAllowed, 0, "AMP workaround on HID. Disable: 1"},
        {1, BTA_ID_HH, 0, 1, kAllowed, kAllowed, "AMP workaround on HID. Disable: 0"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << int(c.status) << " id " << int(c.id));
        g_log.clear();
        report(c.status, c.id, c.app, c.link);
        drain();
        EXPECT_EQ(c.want1, crit(1));
        EXPECT_EQ(c.want2, crit(2));
        if (c.log)
            EXPECT_EQ(1, count_logged(c.log));
        else
            EXPECT_EQ(0, count_logged("bta_dm_pm_amp_workaround"));
    }
    // with a HID link open a move is refused too
    report(0, BTA_ID_HH, 0, 1);
    amp_cb.llcb[1].criteria = kAllowed;
    g_log.clear();
    report(8, 10, 0, 2);
    EXPECT_EQ(0u, crit(2));
    EXPECT_EQ(1, count_logged("bta_dm_pm_is_amp_allowed: AMP allowed: 0"));
    memset(amp_cb.llcb, 0, sizeof amp_cb.llcb);
}

}  // namespace

namespace {

// The device manager's settings calls: each posted request reaches the controller as its
// HCI command once the stack task runs it; refused values reach nothing and are logged.
TEST_F(DmPm, SettingsAndTestModeReachTheController) {
    enable();
    btm_cb.devcb.local_features[4] |= 0x18; /* AFH capable and classification as slave */
    btm_cb.devcb.local_features[5] |= 0x18; /* AFH capable and classification as master */
    struct {
        const char* what;
        void (*call)();
        UINT16 op; /* 0: no command */
        std::vector<UINT8> params;
        const char* logged;
    } cases[] = {
        {"inquiry power", [] { BTA_DmWriteInqTxPower(4); }, 0x0C59, {4}, nullptr},
        {"inquiry power out of range",
         [] { BTA_DmWriteInqTxPower(100); },
         0,
         {},
         "Invalid Inquiry Tx Power: 100"},
        {"AFH assessment", [] { BTA_DmSetAfhChannelAssessment(1); }, 0x0C49, {1}, nullptr},
        {"AFH channels", [] { BTA_DmSetAfhChannels(10, 40); }, 0x0C3F, {}, nullptr},
        {"test mode on", [] { EXPECT_EQ(0, BTA_EnableTestMode()); }, 0x1803, {}, nullptr},
        {"test mode off", [] { BTA_DisableTestMode(); }, 0x0C03, {}, nullptr},
    };
    for (auto& c : cases) {
        g_log.clear();
        sent();
        c.call();
        EXPECT_TRUE(ops().empty()) << c.what << ": nothing before the stack task runs";
        drain_all();
        std::vector<HciCmd> s = sent();
        const HciCmd* hit = nullptr;
        for (auto& h : s)
            if (h.op == c.op) hit = &h;
        if (c.op == 0) {
            EXPECT_TRUE(s.empty()) << c.what;
        } else {
            ASSERT_NE(nullptr, hit) << c.what;
            if (!c.params.empty()) {
                EXPECT_EQ(c.params, hit->params) << c.what;
            }
        }
        if (c.logged) {
            EXPECT_EQ(1, count_logged(c.logged)) << c.what;
        }
    }
}

TEST_F(DmPm, DirectCallsReadTheCoreAndAmpStatusReachesItsCallback) {
    enable();
    EXPECT_EQ(BTM_IsDeviceUp(), BTA_DmIsDeviceUp());
    EXPECT_EQ(7, BTA_DmSwitchStack(7));
    // the cached name: none for an unknown peer, the security record's for a known one
    BD_ADDR unknown = {0x00, 0x1B, 0xDC, 0x7E, 0x7E, 0x7E};
    UINT8* name = (UINT8*)1;
    EXPECT_EQ(1, BTA_DmGetCachedRemoteName(unknown, &name));
    EXPECT_EQ(nullptr, name);
    tBTM_SEC_DEV_REC* r = btm_find_or_alloc_dev(link(1));
    ASSERT_NE(nullptr, r);
    strcpy((char*)r->sec_bd_name, "Kitchen Radio");
    EXPECT_EQ(0, BTA_DmGetCachedRemoteName(link(1), &name));
    ASSERT_NE(nullptr, name);
    EXPECT_STREQ("Kitchen Radio", (const char*)name);
    // an AMP key for a peer without a link key is refused and logged
    UINT8 key[BTA_DM_AMP_KEY_LEN] = {1, 2, 3};
    g_log.clear();
    BTA_DmAddAmpKey(unknown, key, 0x80);
    drain_all();
    EXPECT_EQ(1, count_logged("BTA_DM: Error adding AMP Key for device 001bdc7e7e7e"));

    // the AMP status callback: registered once, each status reaches it, and it is gone
    // after the registration is taken back
    static std::vector<std::pair<int, UINT16>> got;
    got.clear();
    auto cb = [](int event, void* p) { got.push_back({event, ((tAMP_STATUS_NOTIF*)p)->phys_link_up}); };
    BTA_DmRegAmpStatusNotif(cb, 1, 1);
    ASSERT_NE(nullptr, amp_cb.p_notif_cb);
    tAMP_STATUS_NOTIF n = {1, {0}};
    amp_cb.p_notif_cb(AMP_NOTIF_PHYS_LINK_EVT, &n);
    n.phys_link_up = 0;
    amp_cb.p_notif_cb(AMP_NOTIF_PHYS_LINK_EVT, &n);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(std::make_pair(0, (UINT16)1), got[0]);
    EXPECT_EQ(std::make_pair(0, (UINT16)0), got[1]);
    g_log.clear();
    BTA_DmRegAmpStatusNotif(NULL, 1, 0);
    EXPECT_EQ(1, count_logged("BTA_DmRegAmpStatusNotif() failed with AMP error: 3"));
    amp_cb.p_notif_cb(AMP_NOTIF_PHYS_LINK_EVT, &n);
    EXPECT_EQ(3u, got.size()) << "a refused registration keeps the callback";
    BTA_DmRegAmpStatusNotif(NULL, 0, 0);
    EXPECT_EQ(nullptr, amp_cb.p_notif_cb);
    g_log.clear();
    BTA_DmRegAmpStatusNotif(NULL, 1, 1);
    EXPECT_EQ(1, count_logged("BTA_DmRegAmpStatusNotif() failed with AMP error: 5"));
}

}  // namespace
