// The GoogleTest fixture on L2CAP's lower edge, over the HCI one: for L2CAP and the layers
// over it. The peer's L2CAP PDUs go in through the receive path, the ACL packets the stack
// sent come out (each completed by the controller unless a test holds the credits), and
// what L2CAP or the layer hands upward is recorded in `calls`.
#pragma once

#include <initializer_list>
#include <vector>

#include "l2cap_edge.h"
#include "stack_test.h"
#include "upper_edge.h"

class L2capEdge : public BtmStack {
  protected:
    using Acl = bt_edge::AclOut;
    using SentCmd = bt_edge::SentCmd;

    bt_edge::Calls calls;
    void SetUp() override {
        BtmStack::SetUp();
        bt_edge::calls = &calls;
        // the controller never answers here: enough credits that no command waits
        btu_cb.cmd_ctrl[0].credits = 1000;
        credits_ = 50;
        btu_cb.hcit_acl_data_size = 1021;
        btu_cb.hcit_acl_pkt_size = 1025;
        btm_cb.devcb.local_features[0] = 0xE0;
        l2c_link_processs_num_bufs(8);
        L2CA_SetTraceLevel(0);
    }
    void TearDown() override {
        for (int i = 0; i < MAX_L2CAP_LINKS; i++)
            if (l2cb.lcb_pool[i].in_use) l2cu_release_lcb(&l2cb.lcb_pool[i]);
        void* b;
        while ((b = GKI_dequeue(&l2cb.rcv_hold_q)) != nullptr) GKI_freebuf(b);
        drain();
        bt_edge::calls = nullptr;
        BtmStack::TearDown();
    }
    // services of these PSMs ask for no security and the device asks for none of its own,
    // so that every channel check passes at once
    static void no_security(const char* name, std::initializer_list<UINT16> psms) {
        BTM_SetSecurityMode(BTM_SEC_MODE_NONE);
        for (UINT16 psm : psms) {
            BTM_SetSecurityLevel(TRUE, name, 0, 0, psm, 0, 0);
            BTM_SetSecurityLevel(FALSE, name, 0, 0, psm, 0, 0);
        }
    }

    // what reached the transport: HCI commands and ACL packets
    std::vector<SentCmd> cmds;
    std::vector<Acl> acl;
    // the controller completes every ACL packet it is given, unless a test holds credits
    bool auto_credit_ = true;
    // after each read of the mailbox, before the packets read are completed
    virtual void after_mailbox() {}
    void drain() {
        for (;;) {
            std::vector<UINT16> done;
            bt_edge::take_hci_out([&](BT_HDR* p) {
                if (bt_edge::is_acl(p)) {
                    acl.push_back(bt_edge::acl_out(p));
                    done.push_back(acl.back().handle);
                } else if (bt_edge::is_cmd(p)) {
                    HciCmd c = bt_edge::hci_cmd(p);
                    cmds.push_back({(UINT8)(p->event & 0xFF), c.op, c.params});
                }
            });
            after_mailbox();
            if (!auto_credit_ || done.empty()) return;
            for (UINT16 h : done) completed(h, 1);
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
    std::vector<UINT16> take_ops() {
        drain();
        std::vector<UINT16> o;
        for (auto& c : cmds) o.push_back(c.op);
        cmds.clear();
        return o;
    }
    // signalling packets sent, by code
    std::vector<Acl> sig_out(UINT8 code) {
        std::vector<Acl> r;
        for (auto& a : take_acl())
            if (a.cid() == 1 && a.code() == code) r.push_back(a);
        return r;
    }
    static BT_HDR* packet(UINT16 handle, UINT8 pbf, const std::vector<UINT8>& body) {
        return bt_edge::acl_in(handle, pbf, body);
    }
    static BT_HDR* packet(UINT16 handle, const std::vector<UINT8>& body) {
        return bt_edge::acl_in(handle, 2, body);
    }
    static std::vector<UINT8> l2(UINT16 cid, const std::vector<UINT8>& payload) {
        return bt_edge::l2cap_pdu(cid, payload);
    }
    void rx(UINT16 handle, UINT16 cid, const std::vector<UINT8>& payload) {
        bt_edge::l2cap_rx(handle, bt_edge::l2cap_pdu(cid, payload));
    }
    void sig(UINT16 handle, UINT8 code, UINT8 id, const std::vector<UINT8>& data) {
        rx(handle, 1, bt_edge::sig_cmd(code, id, data));
    }
    // a frame of the peer on `cid` in enhanced retransmission or streaming mode, with its FCS
    void fcr_rx(UINT16 handle, UINT16 cid, const std::vector<UINT8>& ctl_and_payload) {
        bt_edge::l2cap_rx(handle, bt_edge::fcr_pdu(cid, ctl_and_payload));
    }
    static std::vector<UINT8> le(std::initializer_list<UINT16> v) { return bt_edge::le16(v); }
    void conn_complete(UINT8 status, UINT16 handle, UINT8 n) {
        event({0x03, 11, status, (UINT8)handle, (UINT8)(handle >> 8), n, 0, 0, 0xDC, 0x1B, 0x00, 1, 0});
    }
    void conn_complete(UINT16 handle, UINT8 n) { conn_complete(0, handle, n); }
    void disc_complete(UINT16 handle, UINT8 reason) {
        event({0x05, 4, 0, (UINT8)handle, (UINT8)(handle >> 8), reason});
    }
    void completed(UINT16 handle, UINT16 n) {
        event({0x13, 5, 1, (UINT8)handle, (UINT8)(handle >> 8), (UINT8)n, (UINT8)(n >> 8)});
    }
    void tick(int seconds) {
        for (int i = 0; i < seconds; i++) btu_process_timer_list(FALSE);
    }
    static BT_HDR* data(UINT16 n, UINT8 fill = 0x5A) { return bt_edge::sdu(n, fill); }
};
