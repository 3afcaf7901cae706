// The AMP manager's stack of one test thread: links to peers whose A2MP channels are up,
// HCI events through the event layer, the peers' L2CAP and A2MP packets built byte by
// byte into the receive path, what goes to the transport read back from the HCI task's
// mailbox, and the AMP controller's commands kept apart from the BR/EDR one's.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "amp_int.h"
#include "btm_sec_int.h"
#include "btm_test_util.h"

namespace amp_env {

struct AmpCmd {
    UINT8 ctrl;
    UINT16 op;
    std::vector<UINT8> params;
};

struct Acl {
    UINT16 handle;
    std::vector<UINT8> bytes;  // after the HCI header
    UINT16 cid() const { return bytes.size() >= 4 ? (UINT16)(bytes[2] | (bytes[3] << 8)) : 0; }
    UINT8 code() const { return bytes.size() >= 5 ? bytes[4] : 0; }
    UINT8 id() const { return bytes.size() >= 6 ? bytes[5] : 0; }
    UINT16 u16(size_t at) const { return (UINT16)(bytes[at] | (bytes[at + 1] << 8)); }
};

struct Calls {
    std::vector<std::string> log;
    std::map<UINT16, UINT32> rx;
    l2c_cfg_info last_cfg{};
    bool auto_config = true;  // answer configuration indications and send our request
    bool ack_disc = true;
    l2c_ertm_info* ertm = nullptr;
};
Calls* g;

void c_ind(BD_ADDR a, UINT16 lcid, UINT16 psm, UINT8 id) {
    g->log.push_back("ind " + std::to_string(lcid) + " " + std::to_string(psm));
    AMP_ConnectRsp(a, id, lcid, 0, 0, g->ertm, nullptr);
}
void c_cfm(UINT16 lcid, UINT16 r) {
    g->log.push_back("cfm " + std::to_string(lcid) + " " + std::to_string(r));
}
void c_cfg_ind(UINT16 lcid, l2c_cfg_info* c) {
    g->last_cfg = *c;
    g->log.push_back("cfg_ind " + std::to_string(lcid));
    if (g->auto_config) {
        l2c_cfg_info r{};
        AMP_ConfigRsp(lcid, &r);
    }
}
void c_cfg_cfm(UINT16 lcid, l2c_cfg_info* c) {
    g->log.push_back("cfg_cfm " + std::to_string(lcid) + " " + std::to_string(c->result));
}
void c_disc_ind(UINT16 lcid, BOOLEAN ack) {
    g->log.push_back("disc_ind " + std::to_string(lcid) + " " + std::to_string(ack));
    if (ack && g->ack_disc) AMP_DisconnectRsp(lcid);
}
void c_disc_cfm(UINT16 lcid, UINT16 r) {
    g->log.push_back("disc_cfm " + std::to_string(lcid) + " " + std::to_string(r));
}
void c_data(UINT16 lcid, BT_HDR* p) {
    g->rx[lcid] += p->len;
    GKI_freebuf(p);
}

const tAMP_CLIENT_CBACKS kServer = {c_ind,      c_cfm,      nullptr, c_cfg_ind, c_cfg_cfm,
                                    c_disc_ind, c_disc_cfm, nullptr, nullptr,   nullptr,
                                    nullptr,    nullptr,    c_data,  nullptr,   nullptr};
const tAMP_CLIENT_CBACKS kClient = {nullptr,    c_cfm,      nullptr, c_cfg_ind, c_cfg_cfm,
                                    c_disc_ind, c_disc_cfm, nullptr, nullptr,   nullptr,
                                    nullptr,    nullptr,    c_data,  nullptr,   nullptr};

const l2c_ertm_info kBasic = {L2CAP_FCR_BASIC_MODE, L2CAP_FCR_CHAN_OPT_BASIC, 255, 255, 255, 255};

class AmpEnv : public BtmStack {
  protected:
    Calls calls;
    std::vector<AmpCmd> cmds;
    // per link slot: next I-frame sequence number of the peer on CID 3, and our I-frames
    // on CID 3 seen so far
    UINT8 peer_txseq[4] = {0, 0, 0, 0};
    UINT8 our_frames[4] = {0, 0, 0, 0};
    void SetUp() override {
        BtmStack::SetUp();
        g = &calls;
        btu_cb.cmd_ctrl[0].credits = 1000;
        btu_cb.cmd_ctrl[1].credits = 1000;
        credits_ = 50;
        btu_cb.hcit_acl_data_size = 1021;
        btu_cb.hcit_acl_pkt_size = 1025;
        btm_cb.devcb.local_features[0] = 0xE0;
        l2c_link_processs_num_bufs(8);
        L2CA_SetTraceLevel(0);
        amp_init();
        AMP_SetTraceLevel(0);
        BTM_SetSecurityMode(BTM_SEC_MODE_NONE);
        for (UINT16 psm : {0x0003, 0x1001, 0x1002, 0x1003, 0x1004}) {
            BTM_SetSecurityLevel(TRUE, "amp-test", 0, 0, psm, 0, 0);
            BTM_SetSecurityLevel(FALSE, "amp-test", 0, 0, psm, 0, 0);
        }
    }
    void TearDown() override {
        for (int i = 0; i < AMP_MAX_LLCB; i++)
            if (amp_cb.llcb[i].in_use) amp_deallocate_llcb(amp_cb.llcb[i].cid);
        for (int i = 0; i < AMP_MAX_REMOTE_HOSTS; i++) amp_remove_rem_host(&amp_cb.rhcb[i]);
        amp_deallocate_plcb(&amp_cb.lccb[0].plcb, FALSE);
        if (amp_cb.lccb[0].p_assoc) GKI_freebuf(amp_cb.lccb[0].p_assoc);
        amp_cb.lccb[0].p_assoc = nullptr;
        for (int i = 0; i < MAX_L2CAP_LINKS; i++)
            if (l2cb.lcb_pool[i].in_use) l2cu_release_lcb(&l2cb.lcb_pool[i]);
        void* b;
        while ((b = GKI_dequeue(&l2cb.rcv_hold_q)) != nullptr) GKI_freebuf(b);
        drain();
        BtmStack::TearDown();
    }
    std::vector<Acl> acl;
    void drain() {
        for (;;) {
            BT_HDR* p;
            std::vector<UINT16> done;
            while ((p = (BT_HDR*)gki_take_from_mbox(HCI_TASK, TASK_MBOX_2)) != nullptr) {
                UINT8* d = (UINT8*)(p + 1) + p->offset;
                if ((p->event & 0xFF00) == 0x2100) {
                    acl.push_back(
                        {(UINT16)((d[0] | (d[1] << 8)) & 0x0FFF), std::vector<UINT8>(d + 4, d + p->len)});
                    done.push_back(acl.back().handle);
                } else if ((p->event & 0xFF00) == 0x2000) {
                    cmds.push_back({(UINT8)(p->event & 0xFF), (UINT16)(d[0] | (d[1] << 8)),
                                    std::vector<UINT8>(d + 3, d + 3 + d[2])});
                }
                GKI_freebuf(p);
            }
            /* The AMP controller's commands leave through the WLAN driver, which a unit test
             * has not: they are read from the copies the command layer keeps until their
             * answers. Those count as answered, so no command time-out fires into a test. */
            for (int c = 0; c < 2; c++) {
                BT_HDR* q;
                while ((q = (BT_HDR*)GKI_dequeue(&btu_cb.cmd_ctrl[c].sent_q)) != nullptr) {
                    UINT8* d = (UINT8*)(q + 1) + q->offset;
                    if (c == 1 && q->len >= 3)
                        cmds.push_back(
                            {1, (UINT16)(d[0] | (d[1] << 8)), std::vector<UINT8>(d + 3, d + 3 + d[2])});
                    GKI_freebuf(q);
                }
                btu_stop_timer(&btu_cb.cmd_ctrl[c].cmd_timer);
            }
            if (done.empty()) return;
            for (UINT16 h : done) event({0x13, 5, 1, (UINT8)h, (UINT8)(h >> 8), 1, 0});
        }
    }
    std::vector<Acl> take_acl() {
        drain();
        auto a = acl;
        acl.clear();
        return a;
    }
    // the packets to one link; those to the others stay for their own turn
    std::vector<Acl> take_acl(UINT16 handle) {
        drain();
        std::vector<Acl> mine, rest;
        for (auto& a : acl) (a.handle == handle ? mine : rest).push_back(a);
        acl = rest;
        return mine;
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
    std::vector<Acl> sig_out(UINT8 code) {
        std::vector<Acl> r;
        for (auto& a : take_acl())
            if (a.cid() == 1 && a.code() == code) r.push_back(a);
        return r;
    }
    static BT_HDR* packet(UINT16 handle, const std::vector<UINT8>& body) {
        BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(3);
        p->event = 0x1100;
        p->offset = 0;
        p->layer_specific = 0;
        UINT8* d = (UINT8*)(p + 1);
        d[0] = (UINT8)handle;
        d[1] = (UINT8)((handle >> 8) | (2 << 4));
        d[2] = (UINT8)body.size();
        d[3] = (UINT8)(body.size() >> 8);
        memcpy(d + 4, body.data(), body.size());
        p->len = (UINT16)(4 + body.size());
        return p;
    }
    void rx(UINT16 handle, UINT16 cid, const std::vector<UINT8>& payload) {
        std::vector<UINT8> b = {(UINT8)payload.size(), (UINT8)(payload.size() >> 8), (UINT8)cid,
                                (UINT8)(cid >> 8)};
        b.insert(b.end(), payload.begin(), payload.end());
        l2c_rcv_acl_data(packet(handle, b));
    }
    void sig(UINT16 handle, UINT8 code, UINT8 id, const std::vector<UINT8>& data) {
        std::vector<UINT8> c = {code, id, (UINT8)data.size(), (UINT8)(data.size() >> 8)};
        c.insert(c.end(), data.begin(), data.end());
        rx(handle, 1, c);
    }
    static std::vector<UINT8> le(std::initializer_list<UINT16> v) {
        std::vector<UINT8> o;
        for (UINT16 x : v) {
            o.push_back((UINT8)x);
            o.push_back((UINT8)(x >> 8));
        }
        return o;
    }
    void conn_complete(UINT16 handle, UINT8 n) {
        event({0x03, 11, 0, (UINT8)handle, (UINT8)(handle >> 8), n, 0, 0, 0xDC, 0x1B, 0x00, 1, 0});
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
    void peer_frame(UINT16 handle, std::vector<UINT8> ctl_and_payload) {
        std::vector<UINT8> b = {(UINT8)(ctl_and_payload.size() + 2),
                                (UINT8)((ctl_and_payload.size() + 2) >> 8), 3, 0};
        b.insert(b.end(), ctl_and_payload.begin(), ctl_and_payload.end());
        UINT16 fcs = l2c_fcr_updcrc(0, b.data(), (UINT16)b.size());
        b.push_back((UINT8)fcs);
        b.push_back((UINT8)(fcs >> 8));
        l2c_rcv_acl_data(packet(handle, b));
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
    static BT_HDR* data(UINT16 n) {
        BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(3);
        p->offset = 13;
        p->len = n;
        p->event = 0;
        p->layer_specific = 0;
        memset((UINT8*)(p + 1) + 13, 0x5A, n);
        return p;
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
    void ticks(int seconds) {
        for (int i = 0; i < seconds; i++) btu_process_timer_list(FALSE);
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
