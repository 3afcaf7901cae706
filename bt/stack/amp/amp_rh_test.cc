// Remote hosts from the A2MP messages their AMP managers send: controller lists, Discover
// Requests and Responses, Change Notify both ways, Get Info and Get AMP Assoc Responses,
// and the two auto-switch counters on the scaled one-second timer.
#include "amp_test_env.h"

using namespace amp_env;

namespace {

class AmpRh : public AmpEnv {
  protected:
    // the peer behind handle answers our Discover Request with a controller list
    void discovered(UINT16 handle, UINT16 i_rh, std::vector<UINT8> list) {
        std::vector<UINT8> m = {3, amp_cb.rhcb[i_rh].disc_id, (UINT8)(4 + list.size()), 0, 0x9E, 2, 0, 0};
        m.insert(m.end(), list.begin(), list.end());
        a2mp_in(handle, m);
    }
    // a managed channel block in a state, to a peer
    amp_llcb* channel(UINT8 n, UINT8 state, UINT8 subst, UINT32 criteria) {
        static int next = 0;
        UINT16 cid = (UINT16)(AMP_FIRST_LCID + (next++ % AMP_MAX_LLCB));
        if (amp_find_llcb_by_cid(cid)) amp_deallocate_llcb(cid);
        amp_llcb* p = amp_allocate_llcb(cid, 0x1001);
        p->state = state;
        p->subst = subst;
        p->criteria = criteria;
        p->locally_init = 1;
        addr(n, p->bd_addr);
        return p;
    }
};

TEST_F(AmpRh, ControllerListsAreCheckedInPlace) {
    struct Case {
        const char* name;
        std::vector<UINT8> list;
        UINT16 want;
        std::vector<UINT8> kept;
    } cases[] = {
        {"BR/EDR and one AMP", {0, 0, 1, 1, 1, 5}, 2, {0, 0, 1, 1, 1, 5}},
        {"an id twice", {0, 0, 1, 1, 1, 5, 1, 2, 6}, 0, {}},
        {"bad type dropped, the last takes its place", {0, 0, 1, 2, 7, 1, 3, 1, 6}, 2, {0, 0, 1, 3, 1, 6}},
        {"bad status dropped", {0, 0, 1, 2, 1, 7}, 1, {0, 0, 1}},
        {"first entry not BR/EDR", {0, 0, 0, 1, 1, 1}, 0, {}},
        {"not a multiple of 3", {0, 0, 1, 1}, 0, {}},
        {"empty", {}, 0, {}},
        {"four kept as three", {0, 0, 1, 1, 1, 1, 2, 1, 1, 3, 2, 1}, 3, {0, 0, 1, 1, 1, 1, 2, 1, 1}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto l = c.list;
        UINT8 buf[16] = {0};
        if (!l.empty()) memcpy(buf, l.data(), l.size());
        UINT16 n = amp_num_entries_in_ctrlr_list(buf, (UINT16)l.size());
        EXPECT_EQ(c.want, n);
        if (n) {
            EXPECT_EQ(c.kept, std::vector<UINT8>(buf, buf + 3 * n));
        }
    }
}

TEST_F(AmpRh, DiscoverRequestsAreAnsweredOrRefused) {
    UINT16 i_rh = link_up(1);
    tAMP_RHCB* rh = &amp_cb.rhcb[i_rh];
    struct Case {
        const char* name;
        std::vector<UINT8> body;  // after the header
        bool answered;
        UINT16 mask;
    } cases[] = {
        {"MTU 669", le({669, 0}), false, 0},
        {"MTU 670", le({670, 0}), true, 0},
        {"two mask words", le({670, 0x8001, 0x0002}), true, 0x8001},
        {"first word without its bit 15", le({670, 0x0001, 0x0002}), false, 0},
        {"last word with bit 15", le({670, 0x8001}), false, 0},
        {"odd length", {0x9E, 2, 0}, false, 0},
        {"no mask word", le({670}), false, 0},
    };
    UINT8 id = 0x10;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        rh->ext_feat_mask = 0;
        std::vector<UINT8> m = {2, ++id, (UINT8)c.body.size(), 0};
        m.insert(m.end(), c.body.begin(), c.body.end());
        a2mp_in(0x41, m);
        auto out = a2mp_out(0x41);
        ASSERT_EQ(1u, out.size());
        if (c.answered) {
            EXPECT_EQ(std::vector<UINT8>({3, id, 10, 0, 0x9E, 2, 0, 0, 0, 0, 1, 1, 1, 0}), out[0]);
            EXPECT_EQ(c.mask, rh->ext_feat_mask);
            EXPECT_EQ(1, rh->discovered_us);
        } else {
            EXPECT_EQ(std::vector<UINT8>({1, id, 2, 0, 0, 0}), out[0]);
        }
    }
    // a Discover Request from an address we have no host for creates one in state 3
    EXPECT_EQ(1, amp_cb.rhs_num);
}

TEST_F(AmpRh, TheDiscoverResponseGivesTheHostItsControllers) {
    UINT16 i_rh = link_up(1);
    tAMP_RHCB* rh = &amp_cb.rhcb[i_rh];
    discovered(0x41, i_rh, {0, 0, 1, 1, 1, 5, 2, 2, 6});
    EXPECT_EQ(AMP_RH_DISC_RSP_RCVD, rh->state);
    ASSERT_EQ(2, rh->num_rc);
    EXPECT_EQ(1, rh->rc[0].id);
    EXPECT_EQ(1, rh->rc[0].ctrl_type);
    EXPECT_EQ(5, rh->rc[0].amp_status);
    EXPECT_EQ(2, rh->rc[1].id);
    EXPECT_EQ(i_rh, rh->rc[1].i_rh);
    EXPECT_FALSE(rh->disc_timer.active);
    // a later one with a bad list leaves none
    rh->disc_id = 9;
    a2mp_in(0x41, {3, 9, 7, 0, 0x9E, 2, 0, 0, 0, 0, 0});
    EXPECT_EQ(0, rh->num_rc);
    // and one whose MTU is too small, or whose mask words never end, the same
    for (std::vector<UINT8> m : {std::vector<UINT8>{3, 10, 10, 0, 0x9D, 2, 0, 0, 0, 0, 1, 1, 1, 5},
                                 std::vector<UINT8>{3, 11, 8, 0, 0x9E, 2, 0, 0x80, 0, 0x80, 0, 0x80}}) {
        rh->disc_id = m[1];
        a2mp_in(0x41, m);
        EXPECT_EQ(0, rh->num_rc);
    }
}

TEST_F(AmpRh, ChangeNotifyGoesToEveryDiscoveringPeerWithItsOwnIdentifier) {
    for (UINT8 n = 1; n <= 3; n++) {
        link_up(n);
        UINT16 h = (UINT16)(0x40 + n);
        a2mp_in(h, {2, 0x20, 4, 0, 0x9E, 2, 0, 0});
        a2mp_out(h);
    }
    amp_cb.rhcb[1].next_id = 40;
    amp_cb.rhcb[2].next_id = 254;
    add_lc(6, 600);
    UINT8 want_id[] = {2, 41, 255};
    for (UINT8 n = 1; n <= 3; n++) {
        auto out = a2mp_out((UINT16)(0x40 + n));
        ASSERT_EQ(1u, out.size());
        EXPECT_EQ(std::vector<UINT8>({4, want_id[n - 1], 6, 0, 0, 0, 1, 1, 1, 6}), out[0]);
        EXPECT_TRUE(amp_cb.rhcb[n - 1].chg_timer.active);
    }
    // the Change Response with that identifier stops the timer
    a2mp_in(0x42, {5, 41, 0, 0});
    EXPECT_FALSE(amp_cb.rhcb[1].chg_timer.active);
    // the first host leaves: the one in the last slot in use still hears of a change
    BD_ADDR first;
    addr(1, first);
    ASSERT_TRUE(amp_remove_rh(first));
    ASSERT_EQ(2, amp_cb.rhs_num);
    AMP_Remove_LC(0);
    auto out = a2mp_out(0x43);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(std::vector<UINT8>({4, 1, 6, 0, 0, 0, 1, 1, 1, 0}), out[0]);
}

TEST_F(AmpRh, ChangeNotifyFromThePeerUpdatesItsControllersAndTheirChannels) {
    std::vector<std::string> disc;
    static std::vector<std::string>* g_disc;
    g_disc = &disc;
    tAMP_CLIENT_CBACKS cb{};
    cb.pAMP_ConfigInd_Cb = [](UINT16, l2c_cfg_info*) {};
    cb.pAMP_ConfigCfm_Cb = [](UINT16, l2c_cfg_info*) {};
    cb.pAMP_DisconnectInd_Cb = [](UINT16 cid, BOOLEAN ack) {
        g_disc->push_back(std::to_string(cid) + " " + std::to_string(ack));
    };
    cb.pAMP_DataInd_Cb = [](UINT16, BT_HDR* p) { GKI_freebuf(p); };
    UINT16 psm = AMP_Register(0x1001, &cb, 0);
    UINT16 i_rh = link_up(1);
    tAMP_RHCB* rh = &amp_cb.rhcb[i_rh];
    discovered(0x41, i_rh, {0, 0, 1, 1, 1, 5, 2, 1, 6});
    ASSERT_EQ(2, rh->num_rc);
    // an AMP-only channel waits on controller 2 (index 1)
    amp_llcb* p = channel(1, AMP_LOG_LINK_WAITING, AMP_WAIT_REMOTE_CONTROLLER_INFO, AMP_USE_AMP_ONLY);
    p->i_rh = i_rh;
    p->i_rc = 1;
    p->p_rcb = amp_find_rcb_by_psm(psm);
    UINT16 cid = p->cid;
    // controller 2 is gone: the channel is disconnected; controller 1 changes its status
    a2mp_in(0x41, {4, 0x30, 6, 0, 0, 0, 1, 1, 1, 2});
    auto out = a2mp_out(0x41);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(std::vector<UINT8>({5, 0x30, 0, 0}), out[0]);
    EXPECT_EQ(1, rh->num_rc);
    EXPECT_EQ(1, rh->rc[0].id);
    EXPECT_EQ(2, rh->rc[0].amp_status);
    EXPECT_EQ(std::vector<std::string>({std::to_string(cid) + " 0"}), disc);
    EXPECT_EQ(nullptr, amp_find_llcb_by_cid(cid));
    // a failed controller is a candidate again once its status changes; new ones are added
    rh->rc[0].state = AMP_RC_FAILED;
    a2mp_in(0x41, {4, 0x31, 9, 0, 0, 0, 1, 1, 1, 4, 5, 2, 3});
    EXPECT_EQ(AMP_RC_LISTED, rh->rc[0].state);
    ASSERT_EQ(2, rh->num_rc);
    EXPECT_EQ(5, rh->rc[1].id);
    // a list that is wrong changes nothing
    a2mp_in(0x41, {4, 0x32, 3, 0, 1, 0, 1});
    EXPECT_EQ(2, rh->num_rc);
}

TEST_F(AmpRh, InfoThenAssocAreCollectedForAChannelThatWaits) {
    UINT16 i_rh = link_up(1);
    tAMP_RHCB* rh = &amp_cb.rhcb[i_rh];
    add_lc(5, 600);
    a2mp_out(0x41);
    discovered(0x41, i_rh, {0, 0, 1, 1, 1, 5});
    amp_llcb* p = channel(1, AMP_LOG_LINK_WAITING, AMP_WAIT_REMOTE_HOST_PAGING, AMP_USE_AMP_ONLY);
    p->i_rh = i_rh;
    // a new best pair asks for the information
    EXPECT_EQ(1, amp_new_best_pair(&amp_cb.lccb[0], rh, &rh->rc[0]));
    EXPECT_EQ(AMP_WAIT_REMOTE_CONTROLLER_INFO, p->subst);
    auto out = a2mp_out(0x41);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(6, out[0][0]);
    UINT8 id = out[0][1];
    EXPECT_EQ(AMP_RC_INFO_REQ_SENT, rh->rc[0].state);
    EXPECT_TRUE(rh->rc[0].info_timer.active);
    // asked again while it is awaited: not sent twice
    EXPECT_TRUE(amp_prep_get_request(rh, &rh->rc[0], AMP_GET_INFO_REQ));
    EXPECT_TRUE(a2mp_out(0x41).empty());
    EXPECT_FALSE(amp_prep_get_request(rh, &rh->rc[0], 7));
    // the response: information stored, then the assoc asked
    a2mp_in(0x41, {7, id, 18, 0, 1, 0, 0x30, 0x75, 0, 0, 0x20, 0x4E, 0, 0, 0xE8, 3, 0, 0, 0, 0, 0x2C, 1});
    EXPECT_EQ(1, rh->rc[0].info_valid);
    EXPECT_EQ(300, rh->rc[0].info.max_assoc_len);
    EXPECT_EQ(30000u, rh->rc[0].info.total_bw);
    EXPECT_FALSE(rh->rc[0].info_timer.active);
    EXPECT_EQ(AMP_WAIT_REMOTE_CONTROLLER_ASSOC, p->subst);
    out = a2mp_out(0x41);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(8, out[0][0]);
    id = out[0][1];
    EXPECT_EQ(AMP_RC_ASSOC_REQ_SENT, rh->rc[0].state);
    // an assoc above the maximum fails the controller and sends the channel to BR/EDR
    std::vector<UINT8> big = {9, id, 0x2F, 1, 1, 0};
    big.resize(4 + 0x12F, 0xAB);
    a2mp_in(0x41, big);
    EXPECT_EQ(AMP_RC_FAILED, rh->rc[0].state);
    EXPECT_EQ(nullptr, rh->rc[0].p_assoc);
    // a good one is stored, and released again when no channel waits for it
    rh->rc[0].state = AMP_RC_ASSOC_REQ_SENT;
    rh->rc[0].get_assoc_id = 0x44;
    a2mp_in(0x41, {9, 0x44, 5, 0, 1, 0, 7, 8, 9});
    EXPECT_EQ(AMP_RC_ASSOC_KNOWN, rh->rc[0].state);
    EXPECT_EQ(nullptr, rh->rc[0].p_assoc);
}

TEST_F(AmpRh, BrEdrTrafficAboveTheThresholdMovesAutoSwitchChannels) {
    gki_test::LogCapture log;
    AMP_SetTraceLevel(5);
    UINT16 i_rh = link_up(1);
    tAMP_RHCB* rh = &amp_cb.rhcb[i_rh];
    AMP_SetAsThreshold(100000, 50000);
    amp_llcb* p = channel(1, AMP_BR_EDR, 0, 0x80000005);
    amp_llcb* q = channel(1, AMP_BR_EDR, 0, 5);  // counted, but not moved by the counter
    for (int s = 1; s <= 5; s++) {
        amp_incr_br_edr_auto_sw_cnt(p, 10000);
        amp_incr_br_edr_auto_sw_cnt(q, 10000);
        EXPECT_EQ(1, rh->as_run);
        tick(1);
        EXPECT_EQ(s == 5 ? 1 : 0, rh->threshold_exceeded) << s;
    }
    EXPECT_TRUE(log.has("Move CID 0x" + [&] {
        char b[8];
        snprintf(b, sizeof b, "%04x", p->cid);
        return std::string(b);
    }() + " BR/EDR->AMP on auto-switch timer expiration"));
    // the window slides: after 7 quiet seconds the sum is 0 and counting stops
    tick(7);
    EXPECT_EQ(0, rh->threshold_exceeded);
    EXPECT_EQ(0, rh->as_run);
    EXPECT_FALSE(rh->as_timer.active);
    // a channel that is not auto-switch ready does not start counting
    amp_incr_br_edr_auto_sw_cnt(q, 10000);
    EXPECT_EQ(0, rh->as_run);
}

TEST_F(AmpRh, AnAutoSwitchChannelDoesNotMoveWhileTheRemoteControllerPauses) {
    gki_test::LogCapture log;
    AMP_SetTraceLevel(5);
    UINT16 i_rh = link_up(1);
    tAMP_RHCB* rh = &amp_cb.rhcb[i_rh];
    add_lc(5, 600);
    a2mp_out(0x41);
    discovered(0x41, i_rh, {0, 0, 1, 1, 1, 5});
    a2mp_out(0x41);
    tAMP_RC* rc = &rh->rc[0];
    amp_llcb* p = channel(1, AMP_BR_EDR, 0, 0x80000005);
    rh->threshold_exceeded = 1;
    rc->as_pause = 1;
    amp_ll_sm_exec(p, AMP_EVT_UL_TRY_TO_MOVE_TO_AMP, NULL);
    EXPECT_TRUE(log.has("RC doesn't accept auto-switch at the moment"));
    EXPECT_EQ(AMP_BR_EDR, p->state);
    // once the pause is over, it moves
    rc->as_pause = 0;
    amp_ll_sm_exec(p, AMP_EVT_UL_TRY_TO_MOVE_TO_AMP, NULL);
    EXPECT_EQ(AMP_LOG_LINK_MOVING, p->state);
}

TEST_F(AmpRh, AmpTrafficBelowTheThresholdMovesBackAfterTenSecondsThenPauses) {
    gki_test::LogCapture log;
    AMP_SetTraceLevel(5);
    UINT16 i_rh = link_up(1);
    tAMP_RHCB* rh = &amp_cb.rhcb[i_rh];
    discovered(0x41, i_rh, {0, 0, 1, 1, 1, 5});
    tAMP_RC* rc = &rh->rc[0];
    rc->state = AMP_RC_ASSOC_KNOWN;
    AMP_SetAsThreshold(100000, 50000);
    tAMP_PLCB* pl = amp_allocate_plcb(&amp_cb.lccb[0]);
    pl->state = AMP_PL_OPERATIONAL;
    pl->i_rh = i_rh;
    pl->i_rc = 0;
    amp_llcb* p = channel(1, AMP_LOG_LINK_OPERATIONAL, 0, 0x80000005);
    p->p_pl = pl;
    for (int s = 1; s <= 9; s++) {
        amp_incr_amp_ctrl_auto_sw_cnt(p, 1000);
        tick(1);
        EXPECT_EQ(1, rc->as_run) << s;
    }
    EXPECT_FALSE(log.has("Move auto-switch ready CID"));
    amp_incr_amp_ctrl_auto_sw_cnt(p, 1000);
    tick(1);  // the tenth: 10000 bytes is below 50000
    EXPECT_TRUE(log.has("Move auto-switch ready CID"));
    EXPECT_EQ(0, rc->as_run);
    EXPECT_EQ(1, rc->as_pause);
    // traffic during the pause is counted apart and starts nothing
    amp_incr_amp_ctrl_auto_sw_cnt(p, 700);
    EXPECT_EQ(0, rc->as_run);
    EXPECT_EQ(700u, rc->as_pause_bytes);
    tick(3);
    EXPECT_EQ(1, rc->as_pause);
    tick(1);
    EXPECT_EQ(0, rc->as_pause);
    EXPECT_TRUE(log.has("Auto-Switch pause expired for AMP Ctrlr 0x01. 0x02bc bytes passed in pause."));
    // with no channel left on the controller, counting stops at the next second
    amp_incr_amp_ctrl_auto_sw_cnt(p, 1000);
    EXPECT_EQ(1, rc->as_run);
    p->state = AMP_BR_EDR;
    p->p_pl = nullptr;
    tick(1);
    EXPECT_EQ(0, rc->as_run);
}

TEST_F(AmpRh, ReleasingAHostEndsItsWaitingChannelsAndItsControllers) {
    std::vector<std::string> log;
    static std::vector<std::string>* g_log;
    g_log = &log;
    tAMP_CLIENT_CBACKS cb{};
    cb.pAMP_ConnectCfm_Cb = [](UINT16 cid, UINT16 r) {
        g_log->push_back(std::to_string(cid) + " " + std::to_string(r));
    };
    cb.pAMP_ConfigInd_Cb = [](UINT16, l2c_cfg_info*) {};
    cb.pAMP_ConfigCfm_Cb = [](UINT16, l2c_cfg_info*) {};
    cb.pAMP_DisconnectInd_Cb = [](UINT16, BOOLEAN) {};
    cb.pAMP_DataInd_Cb = [](UINT16, BT_HDR* p) { GKI_freebuf(p); };
    UINT16 psm = AMP_Register(0x1001, &cb, 0);
    UINT16 i_rh = link_up(1);
    discovered(0x41, i_rh, {0, 0, 1, 1, 1, 5});
    amp_llcb* p = channel(1, AMP_LOG_LINK_WAITING, AMP_WAIT_REMOTE_CONTROLLER_INFO, AMP_USE_AMP_ONLY);
    p->p_rcb = amp_find_rcb_by_psm(psm);
    UINT16 cid = p->cid;
    BD_ADDR a;
    addr(1, a);
    EXPECT_TRUE(amp_remove_rh(a));
    EXPECT_EQ(std::vector<std::string>({std::to_string(cid) + " 254"}), log);
    EXPECT_EQ(nullptr, amp_find_llcb_by_cid(cid));
    EXPECT_EQ(0, amp_cb.rhcb[i_rh].in_use);
    EXPECT_EQ(0, amp_cb.rhcb[i_rh].num_rc);
    EXPECT_EQ(0, amp_cb.rhs_num);
    EXPECT_FALSE(amp_remove_rh(a));
}

}  // namespace
