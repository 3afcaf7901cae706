// A stack task with links to peers whose A2MP channels are up: the peers' A2MP messages go
// in through L2CAP's receive path, ours come out of the transport's mailbox, and the HCI
// commands for the AMP controller are kept apart from those of the BR/EDR one.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "amp_int.h"
#include "btm_sec_int.h"
#include "btm_test_util.h"

struct AmpCmd {
    UINT8 ctrl;
    UINT16 op;
    std::vector<UINT8> params;
};

class AmpPhys : public BtmStack {
  protected:
    std::vector<AmpCmd> cmds;
    std::vector<std::pair<UINT16, std::vector<UINT8>>> acl;  // handle, bytes after the HCI header
    UINT8 peer_txseq[4] = {0, 0, 0, 0};
    UINT8 our_frames[4] = {0, 0, 0, 0};

    void SetUp() override {
        BtmStack::SetUp();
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
    // everything that reached the transport; ACL packets are completed at once
    void drain() {
        for (;;) {
            BT_HDR* p;
            std::vector<UINT16> done;
            while ((p = (BT_HDR*)gki_take_from_mbox(HCI_TASK, TASK_MBOX_2)) != nullptr) {
                UINT8* d = (UINT8*)(p + 1) + p->offset;
                if ((p->event & 0xFF00) == 0x2100) {
                    acl.push_back(
                        {(UINT16)((d[0] | (d[1] << 8)) & 0x0FFF), std::vector<UINT8>(d + 4, d + p->len)});
                    done.push_back(acl.back().first);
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
    // the packets to one link; those to the others stay for their own turn
    std::vector<std::pair<UINT16, std::vector<UINT8>>> take_acl(UINT16 handle) {
        drain();
        std::vector<std::pair<UINT16, std::vector<UINT8>>> mine, rest;
        for (auto& a : acl) (a.first == handle ? mine : rest).push_back(a);
        acl = rest;
        return mine;
    }
    // the peer's features: ERTM, streaming and fixed channels with the A2MP one
    void info_rsps(UINT16 handle) {
        for (int k = 0; k < 2; k++) {
            UINT8 id = 0;
            for (auto& a : take_acl(handle)) {
                auto& b = a.second;
                if (b.size() >= 6 && b[2] == 1 && b[4] == L2CAP_CMD_INFO_REQ) id = b[5];
            }
            ASSERT_NE(0, id);
            if (k == 0)
                sig(handle, L2CAP_CMD_INFO_RSP, id, {2, 0, 0, 0, 0x98, 0, 0, 0});
            else
                sig(handle, L2CAP_CMD_INFO_RSP, id, {3, 0, 0, 0, 0x0E, 0, 0, 0, 0, 0, 0, 0});
        }
    }
    static int slot(UINT16 handle) { return (handle - 0x41) & 3; }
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
                auto& b = a.second;
                if (b.size() < 8 || b[2] != 3 || (b[4] & 1)) continue;
                r.emplace_back(b.begin() + 6, b.end() - 2);
                our_frames[slot(handle)] = (UINT8)((our_frames[slot(handle)] + 1) & 0x3F);
                peer_frame(handle, {0x01, our_frames[slot(handle)]});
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
        event({0x03, 11, 0, (UINT8)handle, (UINT8)(handle >> 8), n, 0, 0, 0xDC, 0x1B, 0x00, 1, 0});
        info_rsps(handle);
        a2mp_out(handle);
        /* the link stays up on its own while a test runs the clock */
        L2CA_SetIdleTimeoutByBdAddr(a, L2CAP_NO_IDLE_TIMEOUT);
        return amp_find_i_rh_by_bd_addr(a);
    }
    static std::vector<UINT8> le16(std::initializer_list<UINT16> v) {
        std::vector<UINT8> o;
        for (UINT16 x : v) {
            o.push_back((UINT8)x);
            o.push_back((UINT8)(x >> 8));
        }
        return o;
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
};
