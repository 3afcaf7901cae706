// The AMP manager's stack of one test thread, on the shared L2CAP edge: links to peers whose
// A2MP channels are up, the peers' A2MP packets built byte by byte into the receive path,
// and the AMP controller's commands kept apart from the BR/EDR one's. What the manager hands
// its channel clients is recorded as L2CAP's upper edge records it.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "amp_int.h"
#include "btm_sec_int.h"
#include "l2cap_test.h"

namespace amp_env {

using AmpCmd = bt_edge::SentCmd;

// what the test's channel clients answer, beside the record
struct Answers {
    bool auto_config = true;  // answer configuration indications and send our request
    bool ack_disc = true;
    l2c_ertm_info* ertm = nullptr;
};
inline Answers* answers = nullptr;

inline void c_ind(BD_ADDR a, UINT16 lcid, UINT16 psm, UINT8 id) {
    bt_edge::rec_connect_ind(a, lcid, psm, id);
    AMP_ConnectRsp(a, id, lcid, 0, 0, answers->ertm, nullptr);
}
inline void c_cfg_ind(UINT16 lcid, l2c_cfg_info* c) {
    bt_edge::rec_config_ind(lcid, c);
    if (answers->auto_config) {
        l2c_cfg_info r{};
        AMP_ConfigRsp(lcid, &r);
    }
}
inline void c_disc_ind(UINT16 lcid, BOOLEAN ack) {
    bt_edge::rec_disconnect_ind(lcid, ack);
    if (ack && answers->ack_disc) AMP_DisconnectRsp(lcid);
}

using bt_edge::rec_config_cfm;
using bt_edge::rec_connect_cfm;
using bt_edge::rec_data;
using bt_edge::rec_disconnect_cfm;
inline const tAMP_CLIENT_CBACKS kServer = {
    c_ind,   rec_connect_cfm, nullptr, c_cfg_ind, rec_config_cfm, c_disc_ind, rec_disconnect_cfm,
    nullptr, nullptr,         nullptr, nullptr,   nullptr,        rec_data,   nullptr,
    nullptr};
inline const tAMP_CLIENT_CBACKS kClient = {
    nullptr, rec_connect_cfm, nullptr, c_cfg_ind, rec_config_cfm, c_disc_ind, rec_disconnect_cfm,
    nullptr, nullptr,         nullptr, nullptr,   nullptr,        rec_data,   nullptr,
    nullptr};

inline const l2c_ertm_info kBasic = {L2CAP_FCR_BASIC_MODE, L2CAP_FCR_CHAN_OPT_BASIC, 255, 255, 255, 255};

class AmpEnv : public L2capEdge {
  protected:
    Answers answers_;
    // per link slot: next I-frame sequence number of the peer on CID 3, and our I-frames
    // on CID 3 seen so far
    UINT8 peer_txseq[4] = {0, 0, 0, 0};
    UINT8 our_frames[4] = {0, 0, 0, 0};
    void SetUp() override {
        L2capEdge::SetUp();
        answers = &answers_;
        btu_cb.cmd_ctrl[1].credits = 1000;
        amp_init();
        AMP_SetTraceLevel(0);
        no_security("amp-test", {0x0003, 0x1001, 0x1002, 0x1003, 0x1004});
    }
    void TearDown() override {
        for (int i = 0; i < AMP_MAX_LLCB; i++)
            if (amp_cb.llcb[i].in_use) amp_deallocate_llcb(amp_cb.llcb[i].cid);
        for (int i = 0; i < AMP_MAX_REMOTE_HOSTS; i++) amp_remove_rem_host(&amp_cb.rhcb[i]);
        amp_deallocate_plcb(&amp_cb.lccb[0].plcb, FALSE);
        if (amp_cb.lccb[0].p_assoc) GKI_freebuf(amp_cb.lccb[0].p_assoc);
        amp_cb.lccb[0].p_assoc = nullptr;
        L2capEdge::TearDown();
        answers = nullptr;
    }
    /* The AMP controller's commands leave through the WLAN driver, which a unit test
     * has not: they are read from the copies the command layer keeps until their
     * answers. Those count as answered, so no command time-out fires into a test. */
    void after_mailbox() override {
        bt_edge::drop_sent_cmds(0);
        bt_edge::take_sent_cmds(1, [&](BT_HDR* q) {
            if (q->len < 3) return;
            bt_edge::HciCmd c = bt_edge::hci_cmd(q);
            cmds.push_back({1, c.op, c.params});
        });
    }
    // the AMP controller's commands since the last call
    std::vector<AmpCmd> amp_cmds() {
        drain();
        std::vector<AmpCmd> r;
        for (auto& c : cmds)
            if (c.ctrl == 1) r.push_back(c);
        cmds.clear();
        return r;
    }
    std::vector<UINT16> amp_ops() {
        std::vector<UINT16> o;
        for (auto& c : amp_cmds()) o.push_back(c.op);
        return o;
    }
    // the peer's features: ERTM, streaming and fixed channels, with the A2MP one or not
    void info_rsps(UINT16 handle, bool a2mp = true) {
        for (int k = 0; k < 2; k++) {
            UINT8 id = 0;
            for (auto& a : take_acl(handle))
                if (a.cid() == 1 && a.code() == L2CAP_CMD_INFO_REQ) id = a.id();
            ASSERT_NE(0, id);
            if (k == 0)
                sig(handle, L2CAP_CMD_INFO_RSP, id, {2, 0, 0, 0, 0x98, 0, 0, 0});
            else
                sig(handle, L2CAP_CMD_INFO_RSP, id,
                    {3, 0, 0, 0, (UINT8)(a2mp ? 0x0E : 0x06), 0, 0, 0, 0, 0, 0, 0});
        }
    }
    static int slot(UINT16 handle) { return (handle - 0x41) & 3; }
    // an ERTM frame of the peer on CID 3 with its FCS
    void peer_frame(UINT16 handle, const std::vector<UINT8>& ctl_and_payload) {
        fcr_rx(handle, 3, ctl_and_payload);
    }
    // our A2MP messages to the peer behind handle since the last call, each acknowledged
    std::vector<std::vector<UINT8>> a2mp_out(UINT16 handle) {
        std::vector<std::vector<UINT8>> r;
        for (int round = 0; round < 300; round++) {
            bool any = false;
            for (auto& a : take_acl(handle)) {
                if (a.cid() != 3 || a.bytes.size() < 8 || (a.bytes[4] & 1)) continue;  // I-frames only
                r.emplace_back(a.bytes.begin() + 6, a.bytes.end() - 2);
                our_frames[slot(handle)] = (UINT8)((our_frames[slot(handle)] + 1) & 0x3F);
                peer_frame(handle, {0x01, our_frames[slot(handle)]});  // RR
                any = true;
            }
            if (!any) break;
        }
        return r;
    }
    void a2mp_in(UINT16 handle, const std::vector<UINT8>& msg) {
        std::vector<UINT8> f = {(UINT8)(peer_txseq[slot(handle)] << 1), our_frames[slot(handle)]};
        peer_txseq[slot(handle)] = (UINT8)((peer_txseq[slot(handle)] + 1) & 0x3F);
        f.insert(f.end(), msg.begin(), msg.end());
        peer_frame(handle, f);
    }
    // a link to peer n with the A2MP channel up
    void link_up(UINT16 handle, UINT8 n, bool a2mp = true) {
        BD_ADDR a;
        addr(n, a);
        l2c_lcb* l = l2cu_allocate_lcb(a, FALSE);
        ASSERT_NE(nullptr, l);
        l->link_state = LINK_CONNECTING;
        conn_complete(handle, n);
        info_rsps(handle, a2mp);
    }
    // an outgoing managed channel to peer n on BR/EDR, configured and open
    UINT16 open_out(UINT16 handle, UINT8 n, const l2c_ertm_info* e = &kBasic) {
        BD_ADDR a;
        addr(n, a);
        // one registration serves every channel of a test
        UINT16 psm = amp_find_rcb_by_psm(0x1002) ? 0x1002 : AMP_Register(0x1001, &kClient, 0x80000005);
        EXPECT_EQ(0x1002, psm);
        UINT16 cid = AMP_ConnectReq(psm, a, e, nullptr);
        EXPECT_NE(0, cid);
        if (l2cu_find_lcb_by_bd_addr(a)->link_state != LINK_CONNECTED) {
            conn_complete(handle, n);
            info_rsps(handle, false);
        }
        amp_llcb* p = amp_find_llcb_by_cid(cid);
        EXPECT_NE(nullptr, p);
        if (!p) return 0;
        EXPECT_EQ(AMP_BR_EDR_CONFIG, p->state);
        EXPECT_EQ(AMP_WAIT_CONFIG, p->subst);
        auto req = sig_out(L2CAP_CMD_CONN_REQ);
        EXPECT_EQ(1u, req.size());
        if (req.empty()) return 0;
        sig(handle, L2CAP_CMD_CONN_RSP, req[0].id(), le({0x0090, cid, 0, 0}));
        l2c_cfg_info cfg{};
        EXPECT_TRUE(AMP_ConfigReq(cid, &cfg));
        EXPECT_EQ(AMP_WAIT_CONFIG_REQ_RSP, p->subst);
        auto creq = sig_out(L2CAP_CMD_CONFIG_REQ);
        EXPECT_EQ(1u, creq.size());
        if (creq.empty()) return 0;
        sig(handle, L2CAP_CMD_CONFIG_RSP, creq[0].id(), le({cid, 0, 0}));
        EXPECT_EQ(AMP_WAIT_CONFIG_REQ, p->subst);
        sig(handle, L2CAP_CMD_CONFIG_REQ, 0x77, le({cid, 0}));
        EXPECT_EQ(AMP_BR_EDR, p->state);
        EXPECT_EQ(1u, sig_out(L2CAP_CMD_CONFIG_RSP).size());
        return cid;
    }
    // a link to peer n (handle 0x41 + n - 1) with the A2MP channel up and our Discover
    // Request taken; the host's index
    UINT16 link_up(UINT8 n) {
        UINT16 handle = (UINT16)(0x40 + n);
        BD_ADDR a;
        addr(n, a);
        l2c_lcb* l = l2cu_allocate_lcb(a, FALSE);
        EXPECT_NE(nullptr, l);
        if (!l) return AMP_NOT_FOUND;
        l->link_state = LINK_CONNECTING;
        conn_complete(handle, n);
        info_rsps(handle);
        a2mp_out(handle);
        /* the link stays up on its own while a test runs the clock */
        L2CA_SetIdleTimeoutByBdAddr(a, L2CAP_NO_IDLE_TIMEOUT);
        return amp_find_i_rh_by_bd_addr(a);
    }
    // a bonded peer n: a physical link takes its keys from the BR/EDR link key
    void bond(UINT8 n) {
        BD_ADDR a;
        addr(n, a);
        UINT8 lk[16];
        for (int i = 0; i < 16; i++) lk[i] = (UINT8)(i * 7 + 1);
        const UINT32 mask[3] = {0, 0, 0};
        ASSERT_TRUE(BTM_SecAddDevice(a, NULL, NULL, NULL, mask, lk, 5, 0));
    }
    // Read Local AMP Info return parameters
    static std::vector<UINT8> hci_info(UINT8 status, UINT8 amp_status, UINT16 max_assoc, UINT8 type = 1) {
        std::vector<UINT8> r(31, 0);
        r[0] = status;
        r[1] = amp_status;
        r[2] = 0x30;  // total bandwidth 30000
        r[3] = 0x75;
        r[6] = 0x20;  // max guaranteed 20000
        r[7] = 0x4E;
        r[10] = 0xE8;  // min latency 1000
        r[11] = 0x03;
        r[14] = 0xD4;  // max PDU 1492
        r[15] = 0x05;
        r[18] = type;
        r[21] = (UINT8)max_assoc;
        r[22] = (UINT8)(max_assoc >> 8);
        return r;
    }
    void add_lc(UINT8 amp_status = 5, UINT16 max_assoc = 600) {
        auto r = hci_info(0, amp_status, max_assoc);
        ASSERT_TRUE(AMP_Add_LC(0, r.data()));
    }
    // a bare block in a state, for the event tables
    amp_llcb* block(UINT16 cid, UINT8 state, UINT8 subst) {
        amp_llcb* p = amp_allocate_llcb(cid, 0x1001);
        p->state = state;
        p->subst = subst;
        p->p_rcb = amp_find_rcb_by_psm(0x1001);
        return p;
    }
};

}  // namespace amp_env
