// The GoogleTest fixtures on the stack's HCI edge: the event layer (`BtuStack`), or the
// device manager and L2CAP over it (`BtmStack`), set up on one test thread; HCI events in
// through the event layer, the commands that reach the transport's mailbox out.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <initializer_list>
#include <vector>

#include "btm_int.h"
#include "btm_upper.h"
#include "gki_test_env.h"
#include "hci_edge.h"
#include "hcidefs.h"
#include "hcimsgs.h"

using HciCmd = bt_edge::HciCmd;

// The event layer alone on the HCI edge: what a test's layers add is set up between the
// event layer and the stack task (`init_layers`).
class BtuStack : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_init();
        bt_edge::fresh_btu();
        init_layers();
        gki_adopt_thread(BTU_TASK, "BTU");
        gki_cb.task[HCI_TASK].state = TASK_READY;
        gki_cb.task[HCI_TASK].sync_made = 0;
    }
    void TearDown() override {
        gki_cb.task[BTU_TASK].state = TASK_DEAD;
        gki_cb.task[HCI_TASK].state = TASK_DEAD;
        GKI_init();
    }
    virtual void init_layers() {}
    // the commands sent since the last call, whole (anything else sent is dropped)
    std::vector<std::vector<UINT8>> sent_bytes() {
        std::vector<std::vector<UINT8>> out;
        bt_edge::take_hci_out([&](BT_HDR* p) {
            if (bt_edge::is_cmd(p)) out.push_back(bt_edge::hci_bytes(p));
        });
        return out;
    }
    // the commands sent since the last call (anything else sent is dropped)
    std::vector<HciCmd> sent() {
        std::vector<HciCmd> out;
        bt_edge::take_hci_out([&](BT_HDR* p) {
            if (bt_edge::is_cmd(p)) out.push_back(bt_edge::hci_cmd(p));
        });
        return out;
    }
    std::vector<UINT16> ops() {
        std::vector<UINT16> o;
        for (auto& c : sent()) o.push_back(c.op);
        return o;
    }
    void event(const std::vector<UINT8>& bytes) { bt_edge::hci_event(bytes); }
};

// The device manager and L2CAP over the event layer, the device ready.
class BtmStack : public BtuStack {
  protected:
    void init_layers() override {
        btm_init();
        l2c_init();
        hand_in_amp();
    }
    void SetUp() override {
        BtuStack::SetUp();
        btm_cb.devcb.state = BTM_DEV_STATE_READY;
    }
    void TearDown() override {
        btm_inq_db_reset();
        btm_acl_reset_paging();
        BtuStack::TearDown();
    }
    // the AMP manager's table, as amp_init registers it at start-up (its control block
    // stays as the tests set it)
    static void hand_in_amp() {
        static const tBTM_AMP_HANDLERS amp = {BTM_AMP_HANDLERS(BTM_UP_ENTRY)};
        btm_register_amp_handlers(&amp);
    }
    void cc(UINT16 op, std::vector<UINT8> ret = {0}) {
        std::vector<UINT8> e = {0x0E, (UINT8)(3 + ret.size()), credits_, (UINT8)op, (UINT8)(op >> 8)};
        e.insert(e.end(), ret.begin(), ret.end());
        event(e);
    }
    void cs(UINT8 status, UINT16 op) { event({0x0F, 4, status, credits_, (UINT8)op, (UINT8)(op >> 8)}); }
    // the credits each Command Complete or Status gives; many let every command out at once
    UINT8 credits_ = 1;
    static void addr(UINT8 n, BD_ADDR a) {
        const BD_ADDR b = {0x00, 0x1B, 0xDC, 0x00, 0x00, n};
        memcpy(a, b, 6);
    }
};
