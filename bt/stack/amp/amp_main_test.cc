// The local AMP controller as the peers see it over A2MP and as the controller reports it
// over HCI: the start-up placeholder, Get Info and Get AMP Assoc answered from the stored
// information or from HCI reads in fragments, time-outs, removal and reset.
#include <functional>

#include "amp_test_env.h"

using namespace amp_env;

namespace {

class AmpLc : public AmpEnv {
  protected:
    // the answer to one request from the peer behind handle
    std::vector<UINT8> ask(UINT16 handle, std::vector<UINT8> msg) {
        a2mp_in(handle, msg);
        auto out = a2mp_out(handle);
        EXPECT_EQ(1u, out.size());
        return out.empty() ? std::vector<UINT8>() : out[0];
    }
    static std::vector<UINT8> info_rsp(UINT8 id, UINT8 ctrl, UINT8 status) {
        std::vector<UINT8> m = {7, id, 18, 0, ctrl, status};
        m.resize(22, 0);
        return m;
    }
    // Read Local AMP Assoc return parameters: status, handle, remaining, fragment
    void assoc_frag(UINT8 handle, UINT16 remaining, UINT16 n, UINT8 fill) {
        std::vector<UINT8> r = {0, handle, (UINT8)remaining, (UINT8)(remaining >> 8)};
        r.resize(4 + n, fill);
        amp_hcic_read_local_amp_assoc_resp(r.data(), 1, (UINT16)r.size());
    }
};

TEST_F(AmpLc, FromStartUpTheControllerIsListedPoweredDownAndItsRequestsFail) {
    tAMP_LCCB* lc = &amp_cb.lccb[0];
    EXPECT_EQ(1, amp_cb.lcs_num);
    EXPECT_EQ(1, lc->in_use);
    EXPECT_EQ(1, lc->lc_id);
    EXPECT_EQ(1, lc->amp_idx);
    EXPECT_EQ(1, lc->info.ctrl_type);
    EXPECT_EQ(0, lc->info.amp_status);
    EXPECT_EQ(0, lc->hci_info_valid);
    link_up(1);
    struct Case {
        const char* name;
        std::vector<UINT8> req, want;
    } cases[] = {
        {"Get Info for the placeholder", {6, 0x21, 1, 0, 1}, info_rsp(0x21, 1, 1)},
        {"Get Info for an unknown id", {6, 0x22, 1, 0, 2}, info_rsp(0x22, 2, 1)},
        {"Get Info of 6 bytes", {6, 0x23, 2, 0, 1, 0}, {1, 0x23, 2, 0, 0, 0}},
        {"Get AMP Assoc while powered down", {8, 0x24, 1, 0, 1}, {9, 0x24, 2, 0, 1, 1}},
        {"Get AMP Assoc for an unknown id", {8, 0x25, 1, 0, 3}, {9, 0x25, 2, 0, 3, 1}},
        {"Get AMP Assoc of 6 bytes", {8, 0x26, 2, 0, 1, 1}, {1, 0x26, 2, 0, 0, 0}},
        {"our Discover Response lists it",
         {2, 0x27, 4, 0, 0x9E, 2, 0, 0},
         {3, 0x27, 10, 0, 0x9E, 2, 0, 0, 0, 0, 1, 1, 1, 0}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.want, ask(0x41, c.req));
    }
    // nothing was asked of the controller for these
    EXPECT_TRUE(amp_ops().empty());
}

TEST_F(AmpLc, TheControllerReportsAndEveryPeerThatDiscoveredUsIsNotified) {
    link_up(1);
    link_up(2);
    link_up(3);
    // peers 1 and 3 sent us a Discover Request; peer 2 did not
    ask(0x41, {2, 0x31, 4, 0, 0x9E, 2, 0, 0});
    ask(0x43, {2, 0x32, 4, 0, 0x9E, 2, 0, 0});
    add_lc(5, 600);
    tAMP_LCCB* lc = &amp_cb.lccb[0];
    EXPECT_EQ(1, lc->hci_info_valid);
    EXPECT_EQ(1, amp_cb.lcs_num);  // never counted twice
    EXPECT_EQ(30000u, lc->info.total_bw);
    EXPECT_EQ(600, lc->info.max_assoc_len);
    auto n1 = a2mp_out(0x41), n2 = a2mp_out(0x42), n3 = a2mp_out(0x43);
    ASSERT_EQ(1u, n1.size());
    ASSERT_EQ(1u, n3.size());
    EXPECT_TRUE(n2.empty());
    // each carries its own peer's next identifier (its Discover Request took 1) and the list
    EXPECT_EQ(std::vector<UINT8>({4, 2, 6, 0, 0, 0, 1, 1, 1, 5}), n1[0]);
    EXPECT_EQ(std::vector<UINT8>({4, 2, 6, 0, 0, 0, 1, 1, 1, 5}), n3[0]);
    EXPECT_EQ(2, amp_cb.rhcb[0].chg_id);
    // Get Info is answered from the stored information
    EXPECT_EQ(std::vector<UINT8>({7,    0x33, 18, 0,    1, 0, 0x30, 0x75, 0, 0,    0x20,
                                  0x4E, 0,    0,  0xE8, 3, 0, 0,    0,    0, 0x58, 0x02}),
              ask(0x41, {6, 0x33, 1, 0, 1}));
    // a refused record (status not 0) takes the controller out
    auto bad = hci_info(0x0C, 5, 600);
    EXPECT_FALSE(AMP_Add_LC(0, bad.data()));
    EXPECT_EQ(0, lc->in_use);
    EXPECT_FALSE(AMP_Add_LC(1, bad.data()));
}

TEST_F(AmpLc, GetInfoWhileTheInformationIsNotReadYetWaitsForHciOrItsTimeOut) {
    link_up(1);
    link_up(2);
    tAMP_LCCB* lc = &amp_cb.lccb[0];
    lc->info.amp_status = 3;  // powered up, no information read yet
    a2mp_in(0x41, {6, 0x41, 1, 0, 1});
    a2mp_in(0x42, {6, 0x42, 1, 0, 1});
    auto ops = amp_ops();
    EXPECT_EQ(std::vector<UINT16>({0x1409}), ops);  // one read for both
    EXPECT_TRUE(a2mp_out(0x41).empty());
    auto r = hci_info(0, 4, 500);
    EXPECT_TRUE(amp_hcic_read_local_amp_info_resp(r.data(), 1));
    auto a = a2mp_out(0x41), b = a2mp_out(0x42);
    ASSERT_EQ(1u, a.size());
    ASSERT_EQ(1u, b.size());
    EXPECT_EQ(0x41, a[0][1]);
    EXPECT_EQ(0x42, b[0][1]);
    EXPECT_EQ(0, a[0][5]);
    EXPECT_EQ(0xF4, a[0][20]);  // max assoc 500
    // the next one times out after 8 s with status 1
    lc->hci_info_valid = 0;
    a2mp_in(0x41, {6, 0x43, 1, 0, 1});
    EXPECT_EQ(std::vector<UINT16>({0x1409}), amp_ops());
    tick(7);
    EXPECT_TRUE(a2mp_out(0x41).empty());
    tick(1);
    a = a2mp_out(0x41);
    ASSERT_EQ(1u, a.size());
    EXPECT_EQ(info_rsp(0x43, 1, 1), a[0]);
}

TEST_F(AmpLc, TheAssocIsReadInFragmentsAndGivenToEveryWaitingPeer) {
    link_up(1);
    link_up(2);
    add_lc(5, 600);
    a2mp_out(0x41);
    a2mp_in(0x41, {8, 0x51, 1, 0, 1});
    a2mp_in(0x42, {8, 0x52, 1, 0, 1});
    auto c = amp_cmds();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x140A, c[0].op);
    EXPECT_EQ(std::vector<UINT8>({0, 0, 0, 0x58, 0x02}), c[0].params);  // handle 0, from 0, max 600
    assoc_frag(0, 600, 248, 0xA1);
    c = amp_cmds();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(std::vector<UINT8>({0, 248, 0, 0x58, 0x02}), c[0].params);
    assoc_frag(0, 352, 248, 0xA2);
    c = amp_cmds();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(std::vector<UINT8>({0, 0xF0, 1, 0x58, 0x02}), c[0].params);  // from 496
    EXPECT_TRUE(a2mp_out(0x41).empty());
    assoc_frag(0, 104, 104, 0xA3);
    EXPECT_TRUE(amp_cmds().empty());
    for (auto [h, id] : {std::pair<UINT16, UINT8>{0x41, 0x51}, {0x42, 0x52}}) {
        auto out = a2mp_out(h);
        ASSERT_EQ(1u, out.size());
        auto& m = out[0];
        ASSERT_EQ(4u + 2 + 600, m.size());
        EXPECT_EQ(id, m[1]);
        EXPECT_EQ(602, m[2] | (m[3] << 8));
        EXPECT_EQ(0, m[5]);
        EXPECT_EQ(0xA1, m[6]);
        EXPECT_EQ(0xA2, m[6 + 248]);
        EXPECT_EQ(0xA3, m[6 + 599]);
    }
    EXPECT_EQ(nullptr, amp_cb.lccb[0].p_assoc);
    // a controller returning more than it declared fails the read for everyone
    a2mp_in(0x41, {8, 0x53, 1, 0, 1});
    a2mp_in(0x42, {8, 0x54, 1, 0, 1});
    amp_cmds();
    assoc_frag(0, 601, 248, 1);
    assoc_frag(0, 353, 248, 2);
    assoc_frag(0, 105, 105, 3);
    EXPECT_EQ(std::vector<std::vector<UINT8>>({{9, 0x53, 2, 0, 1, 1}}), a2mp_out(0x41));
    EXPECT_EQ(std::vector<std::vector<UINT8>>({{9, 0x54, 2, 0, 1, 1}}), a2mp_out(0x42));
    // an HCI failure, and a fragment too short to be one, fail the same way
    for (std::vector<UINT8> r : {std::vector<UINT8>{0x0C, 0, 0, 0}, std::vector<UINT8>{0, 0}}) {
        a2mp_in(0x41, {8, 0x55, 1, 0, 1});
        amp_cmds();
        amp_hcic_read_local_amp_assoc_resp(r.data(), 1, (UINT16)r.size());
        EXPECT_EQ(std::vector<std::vector<UINT8>>({{9, 0x55, 2, 0, 1, 1}}), a2mp_out(0x41));
    }
}

TEST_F(AmpLc, APeerThatNeverAnswersLosesItsAclLink) {
    link_up(1);
    // the Discover Request went out with the link; nothing answers it for 20 s
    cmds.clear();
    tick(19);
    drain();
    for (auto& c : cmds) EXPECT_NE(0x0406, c.op);
    tick(1);
    drain();
    bool disc = false;
    for (auto& c : cmds) disc = disc || (c.ctrl == 0 && c.op == 0x0406);
    EXPECT_TRUE(disc);
    // an address that is no remote host is left alone
    BD_ADDR other;
    addr(9, other);
    cmds.clear();
    amp_request_acl_disconn(other);
    drain();
    EXPECT_TRUE(cmds.empty());
}

TEST_F(AmpLc, AGetInfoRequestNeverAnsweredEndsTheLinkAfterTwentySeconds) {
    UINT16 i_rh = link_up(1);
    tAMP_RHCB* rh = &amp_cb.rhcb[i_rh];
    a2mp_in(0x41, {3, rh->disc_id, 10, 0, 0x9E, 2, 0, 0, 0, 0, 1, 1, 1, 5});
    ASSERT_EQ(1, rh->num_rc);
    ASSERT_TRUE(amp_prep_get_request(rh, &rh->rc[0], AMP_GET_INFO_REQ));
    ASSERT_EQ(1u, a2mp_out(0x41).size());
    cmds.clear();
    auto acl_disconnects = [&] {
        drain();
        int n = 0;
        for (auto& c : cmds) n += c.ctrl == 0 && c.op == 0x0406;
        return n;
    };
    tick(19);
    EXPECT_EQ(0, acl_disconnects());
    tick(1);
    EXPECT_EQ(1, acl_disconnects());
}

TEST_F(AmpLc, RemovalKeepsTheControllerListedPoweredDownAndResetFreesItsLink) {
    link_up(1);
    a2mp_in(0x41, {2, 0x61, 4, 0, 0x9E, 2, 0, 0});
    a2mp_out(0x41);
    add_lc(6, 600);
    a2mp_out(0x41);
    tAMP_LCCB* lc = &amp_cb.lccb[0];
    // an operating physical link without logical links
    tAMP_PLCB* pl = amp_allocate_plcb(lc);
    ASSERT_NE(nullptr, pl);
    pl->state = AMP_PL_OPERATIONAL;
    pl->rc_id = 1;
    pl->i_rh = 0;
    pl->handle = 7;
    lc->cur_num_phs_lnks = 1;
    lc->state = AMP_LC_IN_USE;
    EXPECT_FALSE(AMP_Remove_LC(1));
    EXPECT_TRUE(AMP_Remove_LC(0));
    EXPECT_EQ(0, pl->in_use);
    EXPECT_EQ(0, lc->in_use);
    EXPECT_EQ(0, lc->state);
    EXPECT_EQ(1, amp_cb.lcs_num);
    auto out = a2mp_out(0x41);
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(std::vector<UINT8>({12, out[0][1], 2, 0, 1, 1}), out[0]);  // Disconnect Physical Link
    EXPECT_EQ(std::vector<UINT8>({4, out[1][1], 6, 0, 0, 0, 1, 1, 1, 0}), out[1]);
    // back again, then reset with the link up: its memory goes
    add_lc(6, 600);
    pl = amp_allocate_plcb(lc);
    pl->state = AMP_PL_OPERATIONAL;
    lc->cur_num_phs_lnks = 1;
    lc->state = AMP_LC_IN_USE;
    AMP_DeviceResetComplete(0);
    EXPECT_EQ(0, pl->in_use);
    EXPECT_EQ(0, lc->in_use);
    EXPECT_EQ(0, lc->info.amp_status);
}

// which channel an HCI logical-link result reaches, by the state and substate it is in
TEST_F(AmpLc, LogicalLinkResultsReachTheChannelWaitingForThem) {
    add_lc(5, 600);
    tAMP_LCCB* lc = &amp_cb.lccb[0];
    tAMP_PLCB* pl = amp_allocate_plcb(lc);
    pl->state = AMP_PL_OPERATIONAL;
    pl->handle = 9;
    struct Blk {
        UINT8 state, subst;
        bool on_pl, move_to_pl;
    };
    struct Case {
        const char* name;
        std::vector<Blk> blocks;
        std::function<BOOLEAN()> route;
        std::string evt;
        int want;  // index of the block that gets it, -1 none
    };
    UINT8 llc[] = {0, 0x21, 0, 9, 3};
    UINT8 dllc[] = {0, 0x21, 0, 0x16};
    UINT8 fsc[] = {0, 0x21, 0};
    UINT8 cancel[] = {2, 9, 3};
    const Case cases[] = {
        {"create status: configuring, waiting for the final response",
         {{AMP_BR_EDR, 0, false, false}, {AMP_AMP_CONFIG, AMP_WAIT_CONFIG_IND_FIN_RSP, true, false}},
         [] { return amp_hcic_create_logical_link_status(0, 1); },
         "HCI_LOG_LINK_STAT",
         1},
        {"create status: else a move in its create substate",
         {{AMP_LOG_LINK_MOVING, 4, false, true}, {AMP_LOG_LINK_MOVING, 5, false, true}},
         [] { return amp_hcic_create_logical_link_status(0, 1); },
         "HCI_LOG_LINK_STAT",
         1},
        {"accept status: a move in its accept substate",
         {{AMP_LOG_LINK_MOVING, 5, false, true}, {AMP_LOG_LINK_MOVING, 4, false, true}},
         [] { return amp_hcic_accept_logical_link_status(0, 1); },
         "HCI_LOG_LINK_STAT",
         1},
        {"complete: the one configuring on that physical link",
         {{AMP_AMP_CONFIG, AMP_WAIT_CONFIG_CONTROL_IND, true, false}},
         [&] { return amp_hcic_logical_link_complete(llc, 1); },
         "HCI_LOG_LINK_COMPL",
         0},
        {"disconnect status: one disconnecting before one open",
         {{AMP_LOG_LINK_OPERATIONAL, 0, true, false}, {AMP_LOG_LINK_DISCONNECTING, 1, true, false}},
         [] { return amp_hcic_disconnect_logical_link_status(0, 1); },
         "HCI_DISC_LOG_LINK_STAT",
         1},
        {"disconnect status: else the leg a move left",
         {{AMP_BR_EDR, 0, false, false}, {AMP_LOG_LINK_OPERATIONAL, 0, true, false}},
         [] { return amp_hcic_disconnect_logical_link_status(0, 1); },
         "HCI_DISC_LOG_LINK_AFTER_MOVE_STAT",
         1},
        {"disconnection complete by handle",
         {{AMP_LOG_LINK_OPERATIONAL, 0, true, false}},
         [&] { return amp_hcic_disconnect_logical_link_complete(dllc, 1); },
         "HCI_DISC_LOG_LINK_COMPL",
         0},
        {"flow spec complete by handle",
         {{AMP_LOG_LINK_OPERATIONAL, 0, true, false}},
         [&] { return amp_hcic_flow_spec_modify_complete(fsc, 1); },
         "HCI_FLOW_SPEC_MODIF_COMPLETE",
         0},
        {"cancel complete by physical handle and flow spec id",
         {{AMP_AMP_CONFIG, AMP_WAIT_CONFIG_IND_FIN_RSP, true, false}},
         [&] { return amp_hcic_cancel_logical_link_complete(cancel, 1); },
         "HCI_LOG_LINK_CANCEL_COMPL",
         0},
        {"nobody in those states",
         {{AMP_BR_EDR, 0, false, false}},
         [] { return amp_hcic_accept_logical_link_status(0, 1); },
         "HCI_LOG_LINK_STAT",
         -1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<UINT16> cids;
        for (size_t i = 0; i < c.blocks.size(); i++) {
            UINT16 cid = (UINT16)(AMP_FIRST_LCID + i);
            amp_llcb* p = amp_allocate_llcb(cid, 0x1001);
            p->state = c.blocks[i].state;
            p->subst = c.blocks[i].subst;
            if (c.blocks[i].on_pl) {
                p->p_pl = pl;
                p->amp_idx = 1;
                p->ll = {1, 0, 0x21};
                p->tx_fs_id = 3;
            }
            if (c.blocks[i].move_to_pl) {
                p->p_move_pl = pl;
                p->move_amp_idx = 1;
            }
            cids.push_back(cid);
        }
        gki_test::LogCapture log;
        AMP_SetTraceLevel(5);
        EXPECT_EQ(c.want >= 0, (bool)c.route());
        AMP_SetTraceLevel(0);
        for (size_t i = 0; i < cids.size(); i++) {
            char cid[8];
            snprintf(cid, sizeof cid, "%04x", cids[i]);
            int got = 0;
            for (auto& l : log.lines())
                got += l.find(std::string("AMP - CID: 0x") + cid) != std::string::npos &&
                       l.find("evt:" + c.evt + "(") != std::string::npos;
            EXPECT_EQ((int)i == c.want ? 1 : 0, got) << i;
        }
        for (UINT16 cid : cids) {
            amp_llcb* p = &amp_cb.llcb[cid - AMP_FIRST_LCID];
            p->p_pl = p->p_move_pl = nullptr;
            if (p->in_use) amp_deallocate_llcb(cid);
        }
    }
}

TEST_F(AmpLc, PhysicalLinkByHostAndAwaitedIdentifier) {
    add_lc(5, 600);
    tAMP_PLCB* pl = &amp_cb.lccb[0].plcb;
    pl->in_use = 1;
    pl->i_rh = 2;
    pl->create_msg_id = 7;
    pl->disc_msg_id = 0;
    struct {
        const char* what;
        UINT16 i_rh;
        UINT8 id;
        bool found;
    } cases[] = {
        {"create id of that host", 2, 7, true},
        {"another host", 1, 7, false},
        {"another id", 2, 8, false},
        {"0 never matches an unset identifier", 2, 0, false},
    };
    for (auto& c : cases) EXPECT_EQ(c.found, amp_find_plcb_by_rh_msg_id(c.i_rh, c.id) == pl) << c.what;
    pl->disc_msg_id = 8;
    EXPECT_EQ(pl, amp_find_plcb_by_rh_msg_id(2, 8));
    pl->in_use = 0;
    EXPECT_EQ(nullptr, amp_find_plcb_by_rh_msg_id(2, 7));
    pl->create_msg_id = pl->disc_msg_id = 0;
    pl->i_rh = 0;
}

TEST_F(AmpLc, LogicalLinkEventsForUnknownLinksAreDropped) {
    add_lc(5, 600);
    UINT8 ll_complete[] = {0, 0x10, 0, 9, 1};
    UINT8 disc[] = {0, 0x10, 0, 0x16};
    UINT8 fs[] = {0, 0x10, 0};
    UINT8 cancel[] = {2, 9, 1};
    EXPECT_FALSE(amp_hcic_logical_link_complete(ll_complete, 1));
    EXPECT_FALSE(amp_hcic_disconnect_logical_link_complete(disc, 1));
    EXPECT_FALSE(amp_hcic_flow_spec_modify_complete(fs, 1));
    EXPECT_FALSE(amp_hcic_cancel_logical_link_complete(cancel, 1));
    EXPECT_FALSE(amp_hcic_create_logical_link_status(0, 1));
    EXPECT_FALSE(amp_hcic_accept_logical_link_status(0, 1));
    EXPECT_FALSE(amp_hcic_disconnect_logical_link_status(0, 1));
    EXPECT_FALSE(amp_hcic_flow_spec_modif_status(0, 1));
    // and an unknown timer type or an entry without owner changes nothing
    tGKI_TIMER_LIST_ENTRY t{};
    t.event = 97;
    t.param = 1;
    amp_manager_timeout(&t);
    amp_manager_timeout(nullptr);
}

}  // namespace
