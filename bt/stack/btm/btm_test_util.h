// A stack task of one test thread: HCI events go in through the event layer and the
// commands that reach the transport's mailbox come out.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "btm_int.h"
#include "btm_upper.h"
#include "btu.h"
#include "btu_ext.h"
#include "btu_transport.h"
#include "gki_int.h"
#include "gki_test_env.h"
#include "hcidefs.h"
#include "hcimsgs.h"
#include "hcisu.h"

struct HciCmd {
    UINT16 op;
    std::vector<UINT8> params;
};

class BtmStack : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_init();
        ZQE_Init();
        BTU_SetTransport(zqe_hcisu_send, zqe_hcisu_lp_allow_bt_device_sleep);
        btm_init();
        l2c_init();
        hand_in_amp();
        gki_adopt_thread(BTU_TASK, "BTU");
        gki_cb.task[HCI_TASK].state = TASK_READY;
        gki_cb.task[HCI_TASK].sync_made = 0;
        btm_cb.devcb.state = BTM_DEV_STATE_READY;
    }
    void TearDown() override {
        btm_inq_db_reset();
        btm_acl_reset_paging();
        gki_cb.task[BTU_TASK].state = TASK_DEAD;
        gki_cb.task[HCI_TASK].state = TASK_DEAD;
        GKI_init();
    }
    // the AMP manager's table, as amp_init registers it at start-up (its control block
    // stays as the tests set it)
    static void hand_in_amp() {
        static const tBTM_AMP_HANDLERS amp = {BTM_AMP_HANDLERS(BTM_UP_ENTRY)};
        btm_register_amp_handlers(&amp);
    }
    std::vector<HciCmd> sent() {
        std::vector<HciCmd> out;
        BT_HDR* p;
        while ((p = (BT_HDR*)gki_take_from_mbox(HCI_TASK, TASK_MBOX_2)) != nullptr) {
            UINT8* d = (UINT8*)(p + 1) + p->offset;
            if ((p->event & 0xFF00) == 0x2000)
                out.push_back({(UINT16)(d[0] | (d[1] << 8)), std::vector<UINT8>(d + 3, d + 3 + d[2])});
            GKI_freebuf(p);
        }
        return out;
    }
    std::vector<UINT16> ops() {
        std::vector<UINT16> o;
        for (auto& c : sent()) o.push_back(c.op);
        return o;
    }
    void event(std::vector<UINT8> bytes) {
        BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(3);
        p->event = 0x1000;
        p->offset = 0;
        p->len = (UINT16)bytes.size();
        memcpy(p + 1, bytes.data(), bytes.size());
        btu_hcif_process_event(0, p);
        GKI_freebuf(p);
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
