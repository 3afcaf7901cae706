// The AMP manager driven as its clients and L2CAP drive it: HCI events through the event
// layer, the peer's L2CAP packets built byte by byte into the receive path, and what goes
// to the transport read back from the HCI task's mailbox. The controller-pair choice, the
// A2MP builders and readers, the logical-link states and the configuration rules are
// checked against tables of cases.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "amp_int.h"
#include "amp_test_env.h"
#include "btm_sec_int.h"

namespace {

using namespace amp_env;

class Amp : public AmpEnv {};

// ---- the controller-pair choice ----

struct RcSpec {
    UINT8 id, type, status;
    UINT32 bw;
    bool info = true;
    UINT8 state = 1;
};
struct PairCase {
    const char* name;
    UINT8 lc_type, lc_status;
    UINT32 lc_bw;
    std::vector<RcSpec> rcs;
    UINT8 excluded;
    int want_rc;  // id, -1: no pair
};

TEST_F(Amp, BestControllerPairTable) {
    const PairCase cases[] = {
        {"802.11 pair, no local ECMA-368", 1, 5, 20000, {{1, 1, 4, 30000}, {2, 2, 6, 40000}}, 0, 1},
        {"equal remotes: the first", 1, 1, 1000, {{3, 1, 1, 5000}, {4, 1, 1, 5000}}, 0, 3},
        {"first has status 2: the second", 1, 1, 1000, {{3, 1, 2, 5000}, {4, 1, 1, 5000}}, 0, 4},
        {"greater usable bandwidth wins", 1, 1, 1000, {{3, 1, 3, 50000}, {4, 1, 4, 20000}}, 0, 4},
        {"info not known counts 0 but pairs", 1, 1, 1000, {{5, 1, 1, 9999, false}}, 0, 5},
        {"excluded id", 1, 1, 1000, {{3, 1, 1, 5000}, {4, 1, 1, 100}}, 3, 4},
        {"failed remote skipped", 1, 1, 1000, {{3, 1, 1, 5000, true, 5}, {4, 1, 1, 100}}, 0, 4},
        {"type 0 is no candidate", 1, 1, 1000, {{3, 0, 1, 5000}}, 0, -1},
        {"type above 2 ends the scan", 1, 1, 1000, {{3, 3, 1, 5000}, {4, 1, 1, 100}}, 0, -1},
        {"local of another type", 2, 1, 1000, {{3, 1, 1, 5000}}, 0, -1},
        {"local type above 2", 3, 1, 1000, {{3, 1, 1, 5000}}, 0, -1},
        {"no remote controllers", 1, 1, 1000, {}, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        amp_cb.lcs_num = 1;
        tAMP_LCCB* lc = &amp_cb.lccb[0];
        lc->in_use = 1;
        lc->lc_id = 1;
        lc->info.ctrl_type = c.lc_type;
        lc->info.amp_status = c.lc_status;
        lc->info.total_bw = c.lc_bw;
        tAMP_RHCB rh{};
        rh.in_use = 1;
        for (auto& r : c.rcs) {
            tAMP_RC* e = &rh.rc[rh.num_rc++];
            e->in_use = 1;
            e->id = r.id;
            e->ctrl_type = r.type;
            e->amp_status = r.status;
            e->info.total_bw = r.bw;
            e->info_valid = r.info;
            e->state = r.state;
        }
        tAMP_LCCB* out_lc = nullptr;
        tAMP_RC* out_rc = nullptr;
        BOOLEAN found = amp_find_best_amp_ctrlr_pair(&rh, c.excluded, &out_lc, &out_rc);
        EXPECT_EQ(c.want_rc >= 0, found != 0);
        if (found && c.want_rc >= 0) {
            EXPECT_EQ(lc, out_lc);
            EXPECT_EQ(c.want_rc, out_rc->id);
        }
    }
    // both types pair: ECMA-368 only when both of its bandwidths are greater
    amp_cb.lccb[0].info = {};
    tAMP_RHCB rh{};
    rh.in_use = 1;
    rh.num_rc = 2;
    auto rc_entry = [](UINT8 id, UINT8 type) {
        tAMP_RC r{};
        r.in_use = r.state = r.amp_status = r.info_valid = 1;
        r.id = id;
        r.ctrl_type = type;
        return r;
    };
    rh.rc[0] = rc_entry(1, 1);
    rh.rc[0].info.total_bw = 1000;
    rh.rc[1] = rc_entry(2, 2);
    rh.rc[1].info.total_bw = 5000;
    amp_cb.lccb[0].info.ctrl_type = 1;
    tAMP_LCCB* l;
    tAMP_RC* r;
    EXPECT_TRUE(amp_find_best_amp_ctrlr_pair(&rh, 0, &l, &r));
    EXPECT_EQ(1, r->id);  // only a local 802.11
    EXPECT_FALSE(amp_find_best_amp_ctrlr_pair(nullptr, 0, &l, &r));
    EXPECT_FALSE(amp_find_best_amp_ctrlr_pair(&rh, 0, nullptr, &r));
    EXPECT_FALSE(amp_find_best_amp_ctrlr_pair(&rh, 0, &l, nullptr));
    amp_cb.lcs_num = 0;
    EXPECT_FALSE(amp_find_best_amp_ctrlr_pair(&rh, 0, &l, &r));
}

TEST_F(Amp, UsableBandwidthByAmpStatus) {
    const std::pair<UINT8, UINT32> t[] = {{0, 0},     {1, 20000}, {2, 0},     {3, 3000},
                                          {4, 10000}, {5, 17000}, {6, 20000}, {7, 0}};
    for (auto& [status, want] : t) EXPECT_EQ(want, amp_usable_bw(20000, status)) << (int)status;
    // multiplied first, in 32 bits
    EXPECT_EQ((UINT32)(0xFFFFFFFFu * 85u) / 100u, amp_usable_bw(0xFFFFFFFFu, 5));
}

TEST_F(Amp, LocalControllerList) {
    UINT8 out[6];
    UINT16 n = 0;
    // from start-up the placeholder lists the AMP as powered down
    amp_build_controller_list(out, &n, 2);
    EXPECT_EQ(std::vector<UINT8>({0, 0, 1, 1, 1, 0}), std::vector<UINT8>(out, out + n));
    amp_cb.lcs_num = 0;
    amp_build_controller_list(out, &n, 2);
    ASSERT_EQ(3, n);
    EXPECT_EQ(std::vector<UINT8>({0, 0, 1}), std::vector<UINT8>(out, out + 3));
    amp_cb.lcs_num = 1;
    amp_cb.lccb[0].lc_id = 1;
    amp_cb.lccb[0].info.ctrl_type = 1;
    amp_cb.lccb[0].info.amp_status = 6;
    amp_build_controller_list(out, &n, 2);
    ASSERT_EQ(6, n);
    EXPECT_EQ(std::vector<UINT8>({0, 0, 1, 1, 1, 6}), std::vector<UINT8>(out, out + 6));
    amp_build_controller_list(out, &n, 1);  // no room for the second entry
    EXPECT_EQ(3, n);
}

// ---- A2MP readers ----

struct ParseCase {
    std::vector<UINT8> msg;
    bool hdr_ok, ok;
};

TEST_F(Amp, A2mpMessageReaderTable) {
    const ParseCase cases[] = {
        {{1, 1, 2, 0, 0, 0}, true, true},               // command reject
        {{1, 1, 1, 0, 0}, true, false},                 // reject without its reason
        {{2, 1, 4, 0, 0x9E, 2, 0, 0}, true, true},      // discover request
        {{2, 1, 4, 0, 0x9E, 2, 0, 0x80}, true, false},  // a mask word says more follow: none does
        {{2, 1, 6, 0, 0x9E, 2, 0, 0x80, 1, 0}, true, true},
        {{2, 1, 2, 0, 0x9E, 2}, true, false},  // no mask word
        {{3, 1, 7, 0, 0x9E, 2, 0, 0, 0, 0, 1}, true, true},
        {{4, 1, 3, 0, 0, 0, 1}, true, true},  // change notify
        {{5, 1, 0, 0}, true, true},           // change response
        {{6, 1, 1, 0, 1}, true, true},        // get info request
        {{6, 1, 0, 0}, true, false},          // without its controller id
        {{7, 1, 18, 0, 1, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 5, 0}, true, true},
        {{7, 1, 17, 0, 1, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 5}, true, false},
        {{8, 1, 1, 0, 1}, true, true},
        {{9, 1, 2, 0, 1, 1}, true, true},
        {{9, 1, 5, 0, 1, 0, 0xAA, 0xBB, 0xCC}, true, true},
        {{10, 1, 2, 0, 1, 1}, true, true},
        {{11, 1, 3, 0, 1, 1, 0}, true, true},
        {{11, 1, 2, 0, 1, 1}, true, false},
        {{12, 1, 2, 0, 1, 1}, true, true},
        {{13, 1, 3, 0, 1, 1, 0}, true, true},
        {{14, 1, 0, 0}, true, false},  // unknown code
        {{0, 1, 0, 0}, true, false},
        {{6, 1, 5, 0, 1}, false, false},  // the length field runs past the bytes
        {{6, 1, 0}, false, false},        // no whole header
    };
    for (const auto& c : cases) {
        tAMP_MSG_HDR h;
        tAMP_MSG_FIELDS f;
        BOOLEAN hdr = amp_parse_msg_hdr(c.msg.data(), (UINT16)c.msg.size(), &h);
        EXPECT_EQ(c.hdr_ok, hdr != 0) << "code " << (int)c.msg[0] << " size " << c.msg.size();
        if (c.msg.size() >= 4) {
            EXPECT_EQ(c.ok, amp_parse_msg(&h, &f) != 0) << "code " << (int)c.msg[0];
        }
    }
    // the fields as read
    std::vector<UINT8> info = {7, 9, 18, 0, 1, 0, 0x20, 0x4E, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 5, 0};
    tAMP_MSG_HDR h;
    tAMP_MSG_FIELDS f;
    ASSERT_TRUE(amp_parse_msg_hdr(info.data(), (UINT16)info.size(), &h));
    ASSERT_TRUE(amp_parse_msg(&h, &f));
    EXPECT_EQ(9, h.id);
    EXPECT_EQ(1, f.ctrl);
    EXPECT_EQ(20000u, f.info.total_bw);
    EXPECT_EQ(2u, f.info.max_guar_bw);
    EXPECT_EQ(3u, f.info.min_latency);
    EXPECT_EQ(4, f.info.pal_caps);
    EXPECT_EQ(5, f.info.max_assoc_len);
    std::vector<UINT8> rsp = {3, 2, 13, 0, 0x9E, 2, 1, 0x80, 0, 0, 0, 0, 1, 1, 1, 5, 7};
    ASSERT_TRUE(amp_parse_msg_hdr(rsp.data(), (UINT16)rsp.size(), &h));
    ASSERT_TRUE(amp_parse_msg(&h, &f));
    EXPECT_EQ(670, f.mtu);
    EXPECT_EQ(2, f.num_masks);
    ASSERT_EQ(2, f.num_ctrls);  // a stray byte after the last whole entry is no entry
    EXPECT_EQ(1, f.ctrl_id[1]);
    EXPECT_EQ(5, f.ctrl_status[1]);
}

// ---- A2MP on the fixed channel ----

TEST_F(Amp, TheA2mpChannelComesUpWithTheLinkAndSendsADiscoverRequest) {
    link_up(0x0041, 1);
    BD_ADDR a;
    addr(1, a);
    tAMP_RHCB* rh = amp_find_p_rh_by_bd_addr(a);
    ASSERT_NE(nullptr, rh);
    EXPECT_EQ(1, rh->state);
    auto out = a2mp_out(0x0041);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(std::vector<UINT8>({2, 1, 4, 0, 0x9E, 0x02, 0, 0}), out[0]);
    EXPECT_EQ(1, rh->disc_id);
    // the fixed channel runs in enhanced retransmission mode with the A2MP settings
    l2c_ccb* f = l2cu_find_lcb_by_bd_addr(a)->p_fixed_ccbs[0];
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(L2CAP_FCR_ERTM_MODE, f->peer_cfg.fcr.mode);
    EXPECT_EQ(1, f->peer_cfg.fcr.tx_win_sz);
    EXPECT_EQ(670, f->peer_cfg.fcr.mps);
    // a Discover Response with another identifier is dropped; the right one is taken
    a2mp_in(0x0041, {3, 7, 10, 0, 0x9E, 2, 0, 0, 0, 0, 1, 1, 1, 6});
    EXPECT_EQ(1, rh->disc_id);
    EXPECT_FALSE(rh->disc_rsp_rcvd);
    a2mp_in(0x0041, {3, 1, 10, 0, 0x9E, 2, 0, 0, 0, 0, 1, 1, 1, 6});
    EXPECT_EQ(0, rh->disc_id);
    EXPECT_TRUE(rh->disc_rsp_rcvd);
    EXPECT_EQ(670, rh->mtu);
}

TEST_F(Amp, EveryBuilderSendsItsMessage) {
    link_up(0x0041, 1);
    BD_ADDR a;
    addr(1, a);
    tAMP_RHCB* rh = amp_find_p_rh_by_bd_addr(a);
    ASSERT_NE(nullptr, rh);
    a2mp_out(0x0041);  // the Discover Request (id 1)
    amp_cb.lcs_num = 1;
    tAMP_LCCB* lc = &amp_cb.lccb[0];
    lc->in_use = 1;
    lc->lc_id = 1;
    lc->info = {20000, 100, 7, 3, 0x55, 1500, 1, 6, 0, 0};
    BT_HDR* assoc = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR) + 8);
    assoc->offset = 0;
    assoc->len = 3;
    memcpy(assoc + 1, "\x0a\x0b\x0c", 3);
    lc->p_assoc = assoc;
    lc->assoc_len = 3;
    tAMP_RC rc{};
    rc.in_use = 1;
    rc.id = 4;
    tAMP_PLCB* pl = &lc->plcb;
    pl->in_use = 1;
    pl->rc_id = 4;
    struct Built {
        BOOLEAN ok;
        std::vector<UINT8> want;
    };
    std::vector<Built> t;
    t.push_back({amp_send_command_reject(rh, 0x33, 0), {1, 0x33, 2, 0, 0, 0}});
    t.push_back({amp_send_discov_response(rh, 0x34, 670), {3, 0x34, 10, 0, 0x9E, 2, 0, 0, 0, 0, 1, 1, 1, 6}});
    t.push_back(
        {amp_send_discov_response(rh, 0x35, 13), {3, 0x35, 7, 0, 0x9E, 2, 0, 0, 0, 0, 1}});  // room for one
    t.push_back({amp_send_change_notify(rh), {4, 2, 6, 0, 0, 0, 1, 1, 1, 6}});
    t.push_back({amp_send_change_response(rh, 0x36), {5, 0x36, 0, 0}});
    t.push_back({amp_send_get_info_request(rh, &rc), {6, 3, 1, 0, 4}});
    t.push_back({amp_send_get_info_response(rh, 0x37, 1),
                 {7, 0x37, 18, 0, 1, 0, 0x20, 0x4E, 0, 0, 100, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0x55, 0}});
    t.push_back({amp_send_get_info_response(rh, 0x38, 9),
                 {7, 0x38, 18, 0, 9, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
    t.push_back({amp_send_get_amp_assoc_request(rh, &rc), {8, 4, 1, 0, 4}});
    t.push_back({amp_send_get_amp_assoc_response(rh, 0x39, 1), {9, 0x39, 5, 0, 1, 0, 0x0a, 0x0b, 0x0c}});
    t.push_back({amp_send_get_amp_assoc_response(rh, 0x3A, 2), {9, 0x3A, 2, 0, 2, 1}});
    t.push_back({amp_send_create_phys_link_request(rh, lc, 4), {10, 5, 5, 0, 1, 4, 0x0a, 0x0b, 0x0c}});
    t.push_back({amp_send_create_phys_link_response(rh, 0x3B, 4, 2), {11, 0x3B, 3, 0, 1, 4, 2}});
    t.push_back({amp_send_disconnect_phys_link_request(rh, lc, pl), {12, 6, 2, 0, 1, 4}});
    t.push_back({amp_send_disconnect_phys_link_response(rh, 0x3C, 4, 1), {13, 0x3C, 3, 0, 1, 4, 1}});
    auto out = a2mp_out(0x0041);
    ASSERT_EQ(t.size(), out.size());
    for (size_t i = 0; i < t.size(); i++) {
        EXPECT_TRUE(t[i].ok) << i;
        EXPECT_EQ(t[i].want, out[i]) << "message " << i;
    }
    // requests remember what their answers are matched with
    EXPECT_EQ(3, rc.get_info_id);
    EXPECT_EQ(4, rc.get_assoc_id);
    EXPECT_EQ(5, pl->create_msg_id);
    EXPECT_EQ(6, pl->disc_msg_id);
    EXPECT_EQ(2, rh->chg_id);
    btu_stop_timer(&pl->timer);
    GKI_freebuf(assoc);
    lc->p_assoc = nullptr;
    // identifiers run 1 .. 255, then 1
    rh->next_id = 254;
    EXPECT_EQ(255, amp_next_msg_id(rh));
    EXPECT_EQ(1, amp_next_msg_id(rh));
    // a host no longer in use is not sent to, and keeps no buffer
    rh->in_use = 0;
    EXPECT_FALSE(amp_send_change_response(rh, 1));
    rh->in_use = 1;
    EXPECT_TRUE(a2mp_out(0x0041).empty());
}

TEST_F(Amp, ReceivedA2mpMessagesAreRefusedOrDroppedAsTheyDeserve) {
    link_up(0x0041, 1);
    BD_ADDR a;
    addr(1, a);
    tAMP_RHCB* rh = amp_find_p_rh_by_bd_addr(a);
    ASSERT_NE(nullptr, rh);
    a2mp_out(0x0041);
    // an unknown code and a malformed request: Command Reject with the same identifier
    a2mp_in(0x0041, {0x0E, 0x41, 0, 0});
    a2mp_in(0x0041, {6, 0x42, 0, 0});
    a2mp_in(0x0041, {2, 0x43, 2, 0, 0x9E, 2});
    auto out = a2mp_out(0x0041);
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(std::vector<UINT8>({1, 0x41, 2, 0, 0, 0}), out[0]);
    EXPECT_EQ(std::vector<UINT8>({1, 0x42, 2, 0, 0, 0}), out[1]);
    EXPECT_EQ(std::vector<UINT8>({1, 0x43, 2, 0, 0, 0}), out[2]);
    // a Change Notify is answered with its identifier
    a2mp_in(0x0041, {4, 0x44, 3, 0, 0, 0, 1});
    out = a2mp_out(0x0041);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(std::vector<UINT8>({5, 0x44, 0, 0}), out[0]);
    // malformed responses and Command Rejects are answered with nothing
    a2mp_in(0x0041, {7, 0x45, 2, 0, 1, 0});
    a2mp_in(0x0041, {1, 0x46, 2, 0, 0, 0});
    EXPECT_TRUE(a2mp_out(0x0041).empty());
    // a Change Response with a stale identifier leaves the notify pending
    rh->chg_id = 9;
    a2mp_in(0x0041, {5, 8, 0, 0});
    EXPECT_EQ(9, rh->chg_id);
    a2mp_in(0x0041, {5, 9, 0, 0});
    EXPECT_EQ(0, rh->chg_id);
}

TEST_F(Amp, MessageLengthLimitsAndUnknownSenders) {
    BD_ADDR a, other;
    addr(1, a);
    addr(2, other);
    link_up(0x0041, 1);
    a2mp_out(0x0041);
    tAMP_RHCB* rh = amp_find_p_rh_by_bd_addr(a);
    ASSERT_NE(nullptr, rh);
    rh->mtu = 670;
    // through the fixed channel's data callback: a length field of 670 is taken (answered
    // by a reject), 671 is dropped
    for (UINT16 len : {670, 671}) {
        BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR) + 700);
        p->offset = 0;
        p->len = (UINT16)(4 + len);
        UINT8* d = (UINT8*)(p + 1);
        memset(d, 0, p->len);
        d[0] = 0x0E;
        d[1] = (UINT8)len;
        d[2] = (UINT8)len;
        d[3] = (UINT8)(len >> 8);
        amp_sig_data_ind(a, p);
    }
    auto out = a2mp_out(0x0041);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(std::vector<UINT8>({1, (UINT8)670, 2, 0, 0, 0}), out[0]);
    // from an unknown address only a Discover Request is taken: it makes the host known
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR) + 16);
    p->offset = 0;
    p->len = 4;
    memcpy(p + 1, "\x05\x01\x00\x00", 4);
    amp_sig_data_ind(other, p);
    EXPECT_EQ(nullptr, amp_find_p_rh_by_bd_addr(other));
    p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR) + 16);
    p->offset = 0;
    p->len = 8;
    memcpy(p + 1, "\x02\x01\x04\x00\x9e\x02\x00\x00", 8);
    amp_sig_data_ind(other, p);
    tAMP_RHCB* o = amp_find_p_rh_by_bd_addr(other);
    ASSERT_NE(nullptr, o);
    EXPECT_EQ(3, o->state);  // discovered before its channel came up
    // the channel indication then makes it a host of ours and sends our Discover Request
    amp_sign_connect_ind(other, TRUE, 0);
    EXPECT_EQ(1, o->state);
    // a channel that cannot be established leaves no host behind
    BD_ADDR third;
    addr(3, third);
    amp_sign_connect_ind(third, FALSE, 0);
    EXPECT_EQ(nullptr, amp_find_p_rh_by_bd_addr(third));
}

// ---- the API ----

TEST_F(Amp, RegistrationsVirtualPsmsAndTheirErrors) {
    tAMP_CLIENT_CBACKS no_data = kServer;
    no_data.pAMP_DataInd_Cb = nullptr;
    EXPECT_EQ(0, AMP_Register(0x1001, &no_data, 0));
    EXPECT_EQ(0, AMP_Register(0x1001, nullptr, 0));
    for (int slot : {3, 4, 5}) {
        tAMP_CLIENT_CBACKS t = kServer;
        if (slot == 3) t.pAMP_ConfigInd_Cb = nullptr;
        if (slot == 4) t.pAMP_ConfigCfm_Cb = nullptr;
        if (slot == 5) t.pAMP_DisconnectInd_Cb = nullptr;
        EXPECT_EQ(0, AMP_Register(0x1001, &t, 0)) << slot;
    }
    EXPECT_EQ(nullptr, l2cu_find_rcb_by_psm(0x1001));
    // client-only registrations of a dynamic PSM get virtual PSMs, 0x1002 first
    EXPECT_EQ(0x1002, AMP_Register(0x1001, &kClient, 1));
    EXPECT_EQ(0x1004, AMP_Register(0x1001, &kClient, 2));
    // L2CAP saw them as client-only, and the manager's own slot is back for the others
    EXPECT_EQ(nullptr, l2cu_find_rcb_by_psm(0x1002)->api.pL2CA_ConnectInd_Cb);
    EXPECT_EQ(amp_connect_ind, amp_cb.l2c_reg.pL2CA_ConnectInd_Cb);
    EXPECT_EQ(0x0003, AMP_Register(0x0003, &kClient, 1));  // below 0x1001: the real PSM
    EXPECT_EQ(0x1003, AMP_Register(0x1003, &kServer, 0x80000005));
    EXPECT_EQ(0x1003, AMP_Register(0x1003, &kServer, 6));  // replaced
    EXPECT_EQ(6u, amp_find_rcb_by_psm(0x1003)->default_criteria);
    // all 11 records taken: the L2CAP registration made for a 12th is undone
    int n = 4;
    for (UINT16 psm = 0x2001; n < 11; psm = (UINT16)(psm + 2), n++)
        EXPECT_NE(0, AMP_Register(psm, &kServer, 0));
    EXPECT_EQ(0, AMP_Register(0x3001, &kServer, 0));
    EXPECT_EQ(nullptr, l2cu_find_rcb_by_psm(0x3001));
    AMP_Deregister(0x1003);
    EXPECT_EQ(nullptr, l2cu_find_rcb_by_psm(0x1003));
    EXPECT_NE(0, AMP_Register(0x3001, &kServer, 0));
}

TEST_F(Amp, CriteriaMapNormalisationAndBasicMode) {
    BD_ADDR a;
    addr(1, a);
    l2c_lcb* l = l2cu_allocate_lcb(a, FALSE);
    l->link_state = LINK_CONNECTING;
    conn_complete(0x0041, 1);
    info_rsps(0x0041, false);
    UINT16 psm = AMP_Register(0x1001, &kClient, 0x80000005);
    tSDP_UUID u = {2, {0x1105}};
    l2c_ertm_info ertm = {L2CAP_FCR_ERTM_MODE, 0x19, 255, 255, 255, 255};
    const std::pair<UINT32, UINT32> t[] = {{0x80000007, 2}, {0x80000000, 0}, {0x80000005, 0x80000005},
                                           {0x80000006, 6}, {0xFFFFFFFF, 2}, {3, 3}};
    for (auto& [set, want] : t) {
        ASSERT_TRUE(AMP_SetNextConnCriteria(a, &u, 1));
        ASSERT_TRUE(AMP_SetNextConnCriteria(a, &u, set));  // the second replaces the first
        UINT16 cid = AMP_ConnectReq(psm, a, &ertm, &u);
        if (want == 6) {
            EXPECT_EQ(0, cid);  // AMP only, and no AMP here: nothing is opened
            continue;
        }
        ASSERT_NE(0, cid) << std::hex << set;
        EXPECT_EQ(want, amp_find_llcb_by_cid(cid)->criteria) << std::hex << set;
    }
    // each entry was used up: the next channel takes the registration's default
    UINT16 next = AMP_ConnectReq(psm, a, &ertm, &u);
    ASSERT_NE(0, next);
    EXPECT_EQ(0x80000005u, amp_find_llcb_by_cid(next)->criteria);
    for (int i = 0; i < AMP_MAX_CRIT_MAP; i++) EXPECT_FALSE(amp_cb.crit_map[i].in_use);
    // a basic-mode preference keeps the channel on BR/EDR whatever the criteria
    ASSERT_TRUE(AMP_SetNextConnCriteria(a, &u, 6));
    UINT16 cid = AMP_ConnectReq(psm, a, &kBasic, &u);
    ASSERT_NE(0, cid);
    EXPECT_EQ(0u, amp_find_llcb_by_cid(cid)->criteria);
    EXPECT_EQ(AMP_BR_EDR_CONFIG, amp_find_llcb_by_cid(cid)->state);
    // 16 entries at most
    for (int i = 0; i < 16; i++) {
        tSDP_UUID ui = {2, {(UINT16)(0x2000 + i)}};
        EXPECT_TRUE(AMP_SetNextConnCriteria(a, &ui, 3));
    }
    tSDP_UUID u17 = {2, {0x3000}};
    EXPECT_FALSE(AMP_SetNextConnCriteria(a, &u17, 3));
    EXPECT_FALSE(AMP_SetNextConnCriteria(nullptr, &u17, 3));
    // UUIDs match by length and value
    tSDP_UUID u32 = {4, {0}};
    u32.uu.uuid32 = 0x00002000;
    tAMP_UUID x, y;
    amp_uuid_set(&x, &u32);
    tSDP_UUID u16 = {2, {0x2000}};
    amp_uuid_set(&y, &u16);
    EXPECT_FALSE(amp_uuid_equal(&x, &y));
    EXPECT_NE(nullptr, amp_find_crit_map_entry_by_uuid(a, &y));
    EXPECT_EQ(nullptr, amp_find_crit_map_entry_by_uuid(a, &x));
}

TEST_F(Amp, ApiErrorsAndSettings) {
    BD_ADDR a;
    addr(1, a);
    EXPECT_EQ(0, AMP_ConnectReq(0x1001, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, AMP_ConnectReq(0x1001, a, nullptr, nullptr));  // no registration
    EXPECT_FALSE(AMP_ConnectRsp(nullptr, 1, 0x40, 0, 0, nullptr, nullptr));
    EXPECT_FALSE(AMP_ConnectRsp(a, 1, 0x40, 0, 0, nullptr, nullptr));
    l2c_cfg_info c{};
    EXPECT_FALSE(AMP_ConfigReq(0x40, &c));
    EXPECT_FALSE(AMP_ConfigReq(0x40, nullptr));
    EXPECT_FALSE(AMP_ConfigRsp(0x4A, &c));
    EXPECT_FALSE(AMP_DisconnectReq(0x40));
    EXPECT_EQ(L2CAP_DW_FAILED, AMP_DataWrite(0x40, data(10)));  // the buffer is freed
    EXPECT_EQ(AMP_MOVE_NOT_STARTED, AMP_MoveReq(0x40, 3));
    EXPECT_FALSE(AMP_ChangeConnCriteria(a, nullptr, 3));
    EXPECT_EQ(0, AMP_GetCtrlrUsedForConn(a, nullptr));
    EXPECT_EQ(0, AMP_GetMaxPacketSize(nullptr, 0x40));
    // status notifications: one callback, a non-zero mask
    tAMP_STATUS_CBACK* cb = [](UINT16, tAMP_STATUS_NOTIF*) {};
    EXPECT_EQ(AMP_STATUS_BAD_ARGS, AMP_RegisterForStatusNotif(cb, TRUE, 0));
    EXPECT_EQ(AMP_STATUS_BAD_ARGS, AMP_RegisterForStatusNotif(nullptr, TRUE, 1));
    EXPECT_EQ(AMP_STATUS_OK, AMP_RegisterForStatusNotif(cb, TRUE, 1));
    EXPECT_EQ(AMP_STATUS_ALREADY_REGISTERED, AMP_RegisterForStatusNotif(cb, TRUE, 1));
    EXPECT_EQ(AMP_STATUS_ALREADY_REGISTERED, AMP_RegisterForStatusNotif(cb, TRUE, 0));
    EXPECT_EQ(AMP_STATUS_OK, AMP_RegisterForStatusNotif(nullptr, FALSE, 0));
    EXPECT_EQ(nullptr, amp_cb.p_notif_cb);
    EXPECT_EQ(0u, amp_cb.notif_mask);
    AMP_SetAsThreshold(1000, 200);
    EXPECT_EQ(1000u, amp_cb.threshold_on_br_edr);
    EXPECT_EQ(200u, amp_cb.threshold_on_amp);
    EXPECT_EQ(4, AMP_SetTraceLevel(4));
    EXPECT_EQ(4, AMP_SetTraceLevel(255));
    AMP_SetTraceLevel(0);
}

// ---- channels on BR/EDR through L2CAP ----

TEST_F(Amp, AChannelOpensConfiguresCarriesDataAndThePeerClosesIt) {
    UINT16 cid = open_out(0x0041, 1);
    ASSERT_NE(0, cid);
    amp_llcb* p = amp_find_llcb_by_cid(cid);
    EXPECT_EQ(0u, p->criteria);  // basic mode: BR/EDR only
    EXPECT_EQ(L2CAP_DW_SUCCESS, AMP_DataWrite(cid, data(100)));
    auto out = take_acl();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(0x0090, out[0].cid());
    rx(0x0041, cid, std::vector<UINT8>(300, 1));
    EXPECT_EQ(300u, calls.rx[cid]);
    BD_ADDR a;
    addr(1, a);
    EXPECT_EQ(0, AMP_GetCtrlrUsedForConn(a, nullptr));
    EXPECT_EQ(btm_get_max_packet_size(a), AMP_GetMaxPacketSize(a, cid));
    // the peer closes: the client is asked, answers, and L2CAP answers the peer
    sig(0x0041, L2CAP_CMD_DISC_REQ, 0x21, le({cid, 0x0090}));
    EXPECT_EQ("disc_ind " + std::to_string(cid) + " 1", calls.log.back());
    auto rsp = sig_out(L2CAP_CMD_DISC_RSP);
    ASSERT_EQ(1u, rsp.size());
    EXPECT_EQ(0x21, rsp[0].id());
    EXPECT_EQ(nullptr, amp_find_llcb_by_cid(cid));
}

TEST_F(Amp, ErtmChannelAndOurOwnDisconnect) {
    l2c_ertm_info ertm = {
        L2CAP_FCR_ERTM_MODE, L2CAP_FCR_CHAN_OPT_ERTM | L2CAP_FCR_CHAN_OPT_BASIC, 255, 255, 255, 255};
    BD_ADDR a;
    addr(1, a);
    UINT16 psm = AMP_Register(0x1001, &kClient, 0x80000005);
    UINT16 cid = AMP_ConnectReq(psm, a, &ertm, nullptr);
    ASSERT_NE(0, cid);
    amp_llcb* p = amp_find_llcb_by_cid(cid);
    // the peer is unknown to the manager: the channel starts on BR/EDR with its criteria
    EXPECT_EQ(0x80000005u, p->criteria);
    conn_complete(0x0041, 1);
    info_rsps(0x0041, false);
    auto req = sig_out(L2CAP_CMD_CONN_REQ);
    ASSERT_EQ(1u, req.size());
    sig(0x0041, L2CAP_CMD_CONN_RSP, req[0].id(), le({0x0090, cid, 0, 0}));
    l2c_cfg_info cfg{};
    cfg.fcr_present = TRUE;
    cfg.fcr = {L2CAP_FCR_ERTM_MODE, 8, 3, 0, 0, 600};
    ASSERT_TRUE(AMP_ConfigReq(cid, &cfg));
    // the manager keeps a best-effort flow spec for an ERTM channel, L2CAP sends none
    EXPECT_TRUE(p->local_cfg.ext_flow_spec_present);
    EXPECT_EQ(AMP_STYPE_BEST_EFFORT, p->local_cfg.ext_flow_spec.stype);
    auto creq = sig_out(L2CAP_CMD_CONFIG_REQ);
    ASSERT_EQ(1u, creq.size());
    // the peer's request (ERTM) first, then its response to ours
    std::vector<UINT8> opt = {0x04, 9, 3, 8, 3, 0xD0, 0x07, 0xE0, 0x2E, 0x58, 0x02};
    std::vector<UINT8> body = le({cid, 0});
    body.insert(body.end(), opt.begin(), opt.end());
    sig(0x0041, L2CAP_CMD_CONFIG_REQ, 0x78, body);
    EXPECT_EQ(AMP_WAIT_CONFIG_RSP, p->subst);
    EXPECT_TRUE(p->peer_cfg.ext_flow_spec_present);  // the best-effort one, added
    std::vector<UINT8> rbody = le({cid, 0, 0});
    rbody.insert(rbody.end(), opt.begin(), opt.end());
    sig(0x0041, L2CAP_CMD_CONFIG_RSP, creq[0].id(), rbody);
    EXPECT_EQ(AMP_BR_EDR, p->state);
    EXPECT_EQ(L2CAP_FCR_ERTM_MODE, L2CA_GetChnlFcrMode(cid));
    EXPECT_EQ(0x80000005u, p->criteria);  // still allowed on an AMP
    // we close; the peer answers; the client's confirm ends the block
    ASSERT_TRUE(AMP_DisconnectReq(cid));
    EXPECT_EQ(AMP_LOG_LINK_DISCONNECTING, p->state);
    auto d = sig_out(L2CAP_CMD_DISC_REQ);
    ASSERT_EQ(1u, d.size());
    sig(0x0041, L2CAP_CMD_DISC_RSP, d[0].id(), le({0x0090, cid}));
    EXPECT_EQ("disc_cfm " + std::to_string(cid) + " 0", calls.log.back());
    EXPECT_EQ(nullptr, amp_find_llcb_by_cid(cid));
}

TEST_F(Amp, IncomingChannelsAndTheirRefusals) {
    link_up(0x0041, 1, false);
    BD_ADDR a;
    addr(1, a);
    ASSERT_EQ(0x1001, AMP_Register(0x1001, &kServer, 0x80000005));
    answers_.ertm = const_cast<l2c_ertm_info*>(&kBasic);
    // L2CAP indicates a channel the peer asked for (its security passed)
    l2c_ccb* c = l2cu_allocate_ccb(l2cu_find_lcb_by_bd_addr(a), 0);
    ASSERT_NE(nullptr, c);
    c->p_rcb = l2cu_find_rcb_by_psm(0x1001);
    c->remote_cid = 0x0070;
    c->remote_id = 0x11;
    c->chnl_state = CST_W4_L2CA_CONNECT_RSP;
    UINT16 cid = c->local_cid;
    amp_connect_ind(a, cid, 0x1001, 0x11);
    EXPECT_EQ("ind " + std::to_string(cid) + " 4097", calls.log.back());
    auto rsp = sig_out(L2CAP_CMD_CONN_RSP);
    ASSERT_EQ(1u, rsp.size());
    EXPECT_EQ(0x11, rsp[0].id());
    EXPECT_EQ(cid, rsp[0].u16(8));
    EXPECT_EQ(0, rsp[0].u16(12));  // accepted
    amp_llcb* p = amp_find_llcb_by_cid(cid);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(AMP_BR_EDR_CONFIG, p->state);
    EXPECT_EQ(0, p->locally_init);
    EXPECT_EQ(0u, p->criteria);  // answered with basic mode
    // a PSM nobody registered: refused by L2CAP, no block
    sig(0x0041, L2CAP_CMD_CONN_REQ, 0x12, le({0x1005, 0x0071}));
    rsp = sig_out(L2CAP_CMD_CONN_RSP);
    ASSERT_FALSE(rsp.empty());
    EXPECT_EQ(L2CAP_CONN_NO_PSM, rsp.back().u16(12));
    // the manager's own refusal when L2CAP indicates a PSM it has no record of
    l2c_ccb* c2 = l2cu_allocate_ccb(l2cu_find_lcb_by_bd_addr(a), 0);
    c2->p_rcb = c->p_rcb;
    c2->remote_cid = 0x0072;
    c2->remote_id = 0x13;
    c2->chnl_state = CST_W4_L2CA_CONNECT_RSP;
    amp_connect_ind(a, c2->local_cid, 0x1007, 0x13);
    EXPECT_EQ(nullptr, amp_find_llcb_by_cid(c2->local_cid));
    rsp = sig_out(L2CAP_CMD_CONN_RSP);
    ASSERT_EQ(1u, rsp.size());
    EXPECT_EQ(L2CAP_CONN_NO_PSM, rsp[0].u16(12));
    // a disconnect indication for a CID without block that needs an answer gets it
    l2c_ccb* c3 = l2cu_allocate_ccb(l2cu_find_lcb_by_bd_addr(a), 0);
    c3->p_rcb = c->p_rcb;
    c3->remote_cid = 0x0073;
    c3->remote_id = 0x14;
    c3->chnl_state = CST_W4_L2CA_DISCONNECT_RSP;
    UINT16 cid3 = c3->local_cid;
    amp_disconnect_ind(cid3, TRUE);
    auto all = take_acl();
    rsp.clear();
    for (auto& x : all)
        if (x.cid() == 1 && x.code() == L2CAP_CMD_DISC_RSP) rsp.push_back(x);
    ASSERT_EQ(1u, rsp.size());
    EXPECT_EQ(0x14, rsp[0].id());
}

TEST_F(Amp, ADisconnectTheClientNeverAnswersEndsAfterElevenSeconds) {
    UINT16 cid = open_out(0x0041, 1);
    ASSERT_NE(0, cid);
    answers_.ack_disc = false;
    sig(0x0041, L2CAP_CMD_DISC_REQ, 0x22, le({cid, 0x0090}));
    amp_llcb* p = amp_find_llcb_by_cid(cid);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(AMP_LOG_LINK_DISCONNECTING, p->state);
    EXPECT_EQ(AMP_DISC_WAIT_UL_RSP, p->subst);
    for (int i = 0; i < 10; i++) btu_process_timer_list(FALSE);
    EXPECT_NE(nullptr, amp_find_llcb_by_cid(cid));  // still waiting for the client
    btu_process_timer_list(FALSE);
    // the peer got its answer once (from L2CAP's own time-out or the manager's), the block went
    auto rsp = sig_out(L2CAP_CMD_DISC_RSP);
    ASSERT_EQ(1u, rsp.size());
    EXPECT_EQ(0x22, rsp[0].id());
    EXPECT_EQ(nullptr, amp_find_llcb_by_cid(cid));
}

// ---- the state machine's event tables ----

struct EvtCase {
    UINT8 state, subst, event;
    UINT16 want;
};

TEST_F(Amp, EventsAStateDoesNotExpectChangeNothing) {
    AMP_Register(0x1001, &kServer, 0);
    const EvtCase cases[] = {
        {AMP_LLCB_NONE, 0, AMP_EVT_PEER_MOVE_REQ, AMP_SM_IGNORED_STATE},
        {AMP_LLCB_NONE, 0, AMP_EVT_HCI_LOG_LINK_COMPL, AMP_SM_IGNORED_STATE},
        {AMP_LOG_LINK_WAITING, 1, AMP_EVT_PEER_CONF_REQ, AMP_SM_IGNORED_STATE},
        {AMP_LOG_LINK_WAITING, 1, AMP_EVT_HCI_LOG_LINK_STAT, AMP_SM_IGNORED_STATE},
        {AMP_BR_EDR, 0, AMP_EVT_HCI_LOG_LINK_STAT, AMP_SM_IGNORED_STATE},
        {AMP_BR_EDR, 0, AMP_EVT_UL_GO_TO_WAIT, AMP_SM_IGNORED_STATE},
        {AMP_LOG_LINK_OPERATIONAL, 0, AMP_EVT_UL_GO_TO_WAIT, AMP_SM_IGNORED_STATE},
        {AMP_LOG_LINK_DISCONNECTING, 1, AMP_EVT_PEER_CONF_REQ, AMP_SM_IGNORED_STATE},
        {AMP_LOG_LINK_DISCONNECTING, 4, AMP_EVT_PEER_DISC_CFM, AMP_SM_OK},  // only in 1 and 2
        {AMP_LOG_LINK_DISCONNECTING, 1, AMP_EVT_UL_PSM_DEREGISTER, AMP_SM_OK},
        {AMP_BR_EDR_CONFIG, 1, AMP_EVT_HCI_LOG_LINK_COMPL, AMP_SM_IGNORED_STATE},
        {AMP_AMP_CONFIG, 1, AMP_EVT_HCI_LOG_LINK_COMPL, AMP_SM_IGNORED_STATE},  // not in 6 or 8
        {AMP_AMP_CONFIG, 3, AMP_EVT_HCI_LOG_LINK_STAT, AMP_SM_IGNORED_STATE},
        {9, 0, AMP_EVT_PEER_CONF_REQ, AMP_SM_UNKNOWN_STATE},
    };
    for (const auto& c : cases) {
        amp_llcb* p = block(0x0045, c.state, c.subst);
        l2c_cfg_info cfg{};
        tAMP_LL_EVT_DATA d{};
        d.p_cfg = &cfg;
        EXPECT_EQ(c.want, amp_ll_sm_exec(p, c.event, &d))
            << amp_ll_state_name(c.state) << " " << amp_ll_evt_name(c.event);
        EXPECT_EQ(c.state, p->state);
        EXPECT_EQ(c.subst, p->subst);
        p->state = AMP_LLCB_NONE;
        amp_deallocate_llcb(0x0045);
    }
    EXPECT_EQ(AMP_SM_BAD_ARG, amp_ll_sm_exec(nullptr, AMP_EVT_UL_DISC_REQ, nullptr));
    EXPECT_EQ(AMP_SM_NOT_IN_USE, amp_ll_sm_exec(&amp_cb.llcb[5], AMP_EVT_UL_DISC_REQ, nullptr));
    EXPECT_EQ(nullptr, amp_allocate_llcb(0x003F, 1));
    EXPECT_EQ(nullptr, amp_allocate_llcb(0x004A, 1));
}

TEST_F(Amp, WaitingChannelsEndOrFallBack) {
    AMP_Register(0x1001, &kServer, 0);
    BD_ADDR a;
    addr(1, a);
    tAMP_UUID u;
    amp_uuid_set(&u, nullptr);
    auto wait = [&](UINT8 subst, UINT32 criteria) {
        UINT16 cid = L2CA_ReserveCID(nullptr);
        amp_llcb* p = amp_allocate_llcb(cid, 0x1001);
        tAMP_LL_EVT_DATA d{};
        memcpy(d.bd_addr, a, 6);
        d.psm = 0x1001;
        d.subst = subst;
        d.criteria = criteria;
        d.p_uuid = &u;
        d.i_lc = d.i_rh = d.i_rc = AMP_NO_INDEX;
        EXPECT_EQ(AMP_SM_OK, amp_ll_sm_exec(p, AMP_EVT_UL_GO_TO_WAIT, &d));
        EXPECT_EQ(AMP_LOG_LINK_WAITING, p->state);
        EXPECT_EQ(1, p->locally_init);
        return p;
    };
    // waiting for the local controller: the time-out keeps it waiting
    amp_llcb* p = wait(AMP_WAIT_LOCAL_CTRLR, AMP_USE_AMP_ONLY);
    UINT16 cid = p->cid;
    EXPECT_EQ(AMP_SM_OK, amp_ll_sm_exec(p, AMP_EVT_LOG_LINK_TIMEOUT, nullptr));
    EXPECT_EQ(AMP_LOG_LINK_WAITING, p->state);
    // the peer has no AMP manager: an AMP-only channel fails with 254
    EXPECT_EQ(AMP_SM_OK, amp_ll_sm_exec(p, AMP_EVT_UL_FROM_WAIT_ON_AMP_MGR_ABSENT, nullptr));
    EXPECT_EQ("cfm " + std::to_string(cid) + " 254", calls.log.back());
    EXPECT_EQ(nullptr, amp_find_llcb_by_cid(cid));
    EXPECT_EQ(nullptr, l2cu_find_ccb_by_cid(NULL, cid));  // the reserved CID is given back
    // paging time-out of an AMP-only channel: it may not use BR/EDR
    p = wait(AMP_WAIT_REMOTE_HOST_PAGING, AMP_USE_AMP_ONLY);
    cid = p->cid;
    for (int i = 0; i < 15; i++) btu_process_timer_list(FALSE);
    EXPECT_EQ("cfm " + std::to_string(cid) + " 254", calls.log.back());
    EXPECT_EQ(nullptr, amp_find_llcb_by_cid(cid));
    // a delayed security check gives 3 s more; a failed one ends it with 5
    p = wait(AMP_WAIT_SECURITY_VERIFICATION, 3);
    cid = p->cid;
    tAMP_LL_EVT_DATA s{};
    s.status = 15;
    EXPECT_EQ(AMP_SM_OK, amp_ll_sm_exec(p, AMP_EVT_UL_SECUR_RES, &s));
    s.status = 3;
    EXPECT_EQ(AMP_SM_OK, amp_ll_sm_exec(p, AMP_EVT_UL_SECUR_RES, &s));
    EXPECT_EQ("cfm " + std::to_string(cid) + " 5", calls.log.back());
    // data written while waiting still go to L2CAP, which holds them
    p = wait(AMP_WAIT_REMOTE_HOST_PAGING, 3);
    tAMP_LL_EVT_DATA w{};
    w.p_buf = data(5);
    EXPECT_EQ(AMP_SM_DATA_SENT, amp_ll_sm_exec(p, AMP_EVT_UL_DATA_REQ, &w));
    // a criteria change ends the wait: without a link the channel cannot open on BR/EDR
    cid = p->cid;
    EXPECT_TRUE(AMP_ChangeConnCriteria(a, nullptr, 2));
    EXPECT_EQ("cfm " + std::to_string(cid) + " 254", calls.log.back());
}

// ---- configuration tables ----

struct CfgCase {
    UINT8 subst, event;
    UINT16 result;
    UINT16 want;
    UINT8 want_state, want_subst;
};

TEST_F(Amp, BrEdrConfigurationByPeerEventsTable) {
    AMP_Register(0x1001, &kServer, 0);
    answers_.auto_config = false;
    const CfgCase cases[] = {
        {1, AMP_EVT_PEER_CONF_REQ, 0, AMP_SM_OK, AMP_BR_EDR_CONFIG, 1},
        {3, AMP_EVT_PEER_CONF_REQ, 0, AMP_SM_OK, AMP_BR_EDR_CONFIG, 3},
        {5, AMP_EVT_PEER_CONF_REQ, 0, AMP_SM_OK, AMP_BR_EDR_CONFIG, 5},
        {2, AMP_EVT_PEER_CONF_REQ, 0, AMP_SM_IGNORED_STATE, AMP_BR_EDR_CONFIG, 2},
        {4, AMP_EVT_PEER_CONF_REQ, 0, AMP_SM_IGNORED_STATE, AMP_BR_EDR_CONFIG, 4},
        {3, AMP_EVT_PEER_CONF_RESP, 0, AMP_SM_OK, AMP_BR_EDR_CONFIG, 5},
        {4, AMP_EVT_PEER_CONF_RESP, 0, AMP_SM_OK, AMP_BR_EDR, 0},
        {1, AMP_EVT_PEER_CONF_RESP, 0, AMP_SM_IGNORED_STATE, AMP_BR_EDR_CONFIG, 1},
        {3, AMP_EVT_PEER_CONF_RESP, 4, AMP_SM_REFUSED, AMP_BR_EDR_CONFIG, 3},  // pending dropped
        {3, AMP_EVT_PEER_CONF_RESP, 1, AMP_SM_OK, AMP_BR_EDR_CONFIG, 3},
    };
    for (const auto& c : cases) {
        amp_llcb* p = block(0x0046, AMP_BR_EDR_CONFIG, c.subst);
        l2c_cfg_info cfg{};
        cfg.result = c.result;
        tAMP_LL_EVT_DATA d{};
        d.p_cfg = &cfg;
        size_t before = calls.log.size();
        EXPECT_EQ(c.want, amp_ll_sm_exec(p, c.event, &d)) << (int)c.subst << " " << amp_ll_evt_name(c.event);
        EXPECT_EQ(c.want_state, p->state) << (int)c.subst << " " << amp_ll_evt_name(c.event);
        EXPECT_EQ(c.want_subst, p->subst) << (int)c.subst << " " << amp_ll_evt_name(c.event);
        // the client hears of the peer's request, and of its response unless dropped
        bool told = c.event == AMP_EVT_PEER_CONF_REQ || c.want == AMP_SM_OK;
        EXPECT_EQ(told, calls.log.size() > before) << (int)c.subst << " " << amp_ll_evt_name(c.event);
        p->state = AMP_LLCB_NONE;
        amp_deallocate_llcb(0x0046);
    }
    // a guaranteed service type cannot start on BR/EDR: refused with 1, L2CAP not asked
    amp_llcb* p = block(0x0046, AMP_BR_EDR_CONFIG, 1);
    l2c_cfg_info cfg{};
    cfg.ext_flow_spec_present = TRUE;
    cfg.ext_flow_spec.stype = AMP_STYPE_GUARANTEED;
    tAMP_LL_EVT_DATA d{};
    d.p_cfg = &cfg;
    EXPECT_EQ(AMP_SM_REFUSED, amp_ll_sm_exec(p, AMP_EVT_UL_CONF_REQ, &d));
    EXPECT_EQ(1, cfg.result);
    EXPECT_EQ("cfg_cfm 70 1", calls.log.back());
    // a channel that ends up in basic mode loses its criteria
    p->criteria = 5;
    p->local_cfg.fcr_present = TRUE;
    p->local_cfg.fcr.mode = L2CAP_FCR_ERTM_MODE;
    p->local_cfg.ext_flow_spec_present = TRUE;
    amp_sm_proc_final_cfg(p);
    EXPECT_EQ(0u, p->criteria);
    EXPECT_EQ(L2CAP_FCR_BASIC_MODE, p->local_cfg.fcr.mode);
    EXPECT_FALSE(p->local_cfg.ext_flow_spec_present);
}

TEST_F(Amp, AmpConfigurationRulesFlowSpecsAndBestEffortSharing) {
    AMP_Register(0x1001, &kServer, 0);
    answers_.auto_config = false;
    // a peer request on an AMP without a flow spec is answered with 1 and the best-effort one
    amp_llcb* p = block(0x0047, AMP_AMP_CONFIG, AMP_WAIT_CONFIG);
    p->cfg_kind = 1;
    l2c_cfg_info cfg{};
    cfg.fcr_present = TRUE;
    cfg.fcr.mode = L2CAP_FCR_ERTM_MODE;
    tAMP_LL_EVT_DATA d{};
    d.p_cfg = &cfg;
    EXPECT_EQ(AMP_SM_REFUSED, amp_ll_sm_exec(p, AMP_EVT_PEER_CONF_REQ, &d));
    EXPECT_EQ(1, cfg.result);
    EXPECT_TRUE(cfg.ext_flow_spec_present);
    EXPECT_EQ(1, cfg.ext_flow_spec.id);
    EXPECT_EQ(AMP_STYPE_BEST_EFFORT, cfg.ext_flow_spec.stype);
    EXPECT_EQ(0xFFFF, cfg.ext_flow_spec.max_sdu_size);
    EXPECT_EQ(0xFFFFFFFFu, cfg.ext_flow_spec.flush_timeout);
    // a client request for basic mode on an AMP is refused with 1
    l2c_cfg_info basic{};
    d.p_cfg = &basic;
    size_t before = calls.log.size();
    EXPECT_EQ(AMP_SM_REFUSED, amp_ll_sm_exec(p, AMP_EVT_UL_CONF_REQ, &d));
    EXPECT_EQ(1, basic.result);
    EXPECT_EQ(before + 1, calls.log.size());
    EXPECT_EQ(AMP_WAIT_CONFIG, p->subst);
    p->state = AMP_LLCB_NONE;
    amp_deallocate_llcb(0x0047);
    // flow spec identifiers of guaranteed channels: 2, 3 ... 255, then 2
    amp_cb.fs_id_counter = 0;
    EXPECT_EQ(2, amp_next_fs_id());
    EXPECT_EQ(3, amp_next_fs_id());
    amp_cb.fs_id_counter = 254;
    EXPECT_EQ(255, amp_next_fs_id());
    EXPECT_EQ(2, amp_next_fs_id());
    // best-effort sharing of one logical link per physical link
    tAMP_PLCB* pl = &amp_cb.lccb[0].plcb;
    memset(pl, 0, sizeof *pl);
    pl->in_use = 1;
    amp_llcb* c1 = block(0x0041, AMP_AMP_CONFIG, 6);
    amp_llcb* c2 = block(0x0042, AMP_AMP_CONFIG, 6);
    for (amp_llcb* c : {c1, c2}) {
        c->p_pl = pl;
        amp_set_be_flow_spec(&c->local_cfg.ext_flow_spec);
        c->local_cfg.ext_flow_spec_present = TRUE;
    }
    EXPECT_EQ(AMP_LL_HCI_SENT, amp_flow_spec_mod_for_be_log_chan_is_req(c1, AMP_LL_OP_CREATE));  // creates it
    EXPECT_EQ(AMP_LL_WAIT, amp_flow_spec_mod_for_be_log_chan_is_req(c2, AMP_LL_OP_CREATE));  // still coming
    c1->ll = {1, 0, 0x0123};
    amp_save_bell_handle(c1, FALSE);
    EXPECT_EQ(0x0123, pl->be_ll.handle);
    amp_llcb* c3 = block(0x0043, AMP_AMP_CONFIG, 4);
    c3->p_pl = pl;
    c3->local_cfg = c1->local_cfg;
    EXPECT_EQ(AMP_LL_DONE, amp_flow_spec_mod_for_be_log_chan_is_req(c3, AMP_LL_OP_ACCEPT));  // no command
    EXPECT_EQ(0x0123, c3->ll.handle);
    EXPECT_EQ(3, pl->num_be_chan);
    EXPECT_EQ(AMP_LL_DONE, amp_flow_spec_mod_for_be_log_chan_is_req(c3, AMP_LL_OP_DISC));
    EXPECT_EQ(AMP_LL_DONE, amp_flow_spec_mod_for_be_log_chan_is_req(c2, AMP_LL_OP_DISC));
    c1->ll.handle = 0;
    EXPECT_EQ(AMP_LL_HCI_SENT, amp_flow_spec_mod_for_be_log_chan_is_req(c1, AMP_LL_OP_DISC));  // the last one
    EXPECT_EQ(0x0123, c1->ll.handle);
    // a guaranteed channel always does its own HCI operation; a modify is not one of them
    c2->local_cfg.ext_flow_spec.stype = AMP_STYPE_GUARANTEED;
    EXPECT_EQ(AMP_LL_HCI_SENT, amp_flow_spec_mod_for_be_log_chan_is_req(c2, AMP_LL_OP_CREATE));
    EXPECT_EQ(AMP_LL_NOT_DONE, amp_flow_spec_mod_for_be_log_chan_is_req(c1, AMP_LL_OP_MODIFY));
    for (amp_llcb* c : {c1, c2, c3}) {
        c->p_pl = nullptr;
        c->state = AMP_LLCB_NONE;
        amp_deallocate_llcb(c->cid);
    }
    pl->in_use = 0;
}

}  // namespace
