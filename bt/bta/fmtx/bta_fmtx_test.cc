// The FM transmitter module in one stack task: its register commands come out of the HCI
// layer and are answered here, and time is the 10 ms timer list.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "bta_fmtx_int.h"
#include "bta_sys_int.h"
#include "stack_test.h"

namespace {

struct Ev {
    UINT8 evt;
    tBTA_FMTX_EVT_DATA d;
};
std::vector<Ev> g_ev;
void cback(UINT8 evt, void* p) {
    g_ev.push_back({evt, *(tBTA_FMTX_EVT_DATA*)p});
}

struct Cmd {
    UINT8 reg;
    bool read;
    std::vector<UINT8> data;
};

class Fmtx : public BtmStack {
  protected:
    void SetUp() override {
        BtmStack::SetUp();
        bta_sys_init();
        bta_sys_cb.task_id = BTU_TASK;
        bta_sys_cb.hw_state = BTA_SYS_HW_ON;
        bta_sys_cb.active_modules = 1u << BTA_SYS_HW_BLUETOOTH;
        btu_cb.cmd_ctrl[0].credits = 1;
        credits_ = 1;
        g_ev.clear();
        log_.clear();
    }
    void TearDown() override {
        bta_fmtx_fuzz_setup(0, 0xFF, 0, 0);
        BT_HDR* p;
        while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2)) != nullptr) GKI_freebuf(p);
        BtmStack::TearDown();
    }
    void pump() {
        for (int i = 0; i < 1000; i++) {
            BT_HDR* p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2);
            if (p == nullptr) return;
            bta_sys_event(p);
        }
        FAIL() << "the mailbox never drained";
    }
    // Answers every transmitter command, one at a time, recording it; flags reads give 0.
    void serve(UINT16 flags = 0) {
        pump();
        for (int i = 0; i < 200; i++) {
            auto s = sent();
            if (s.empty()) return;
            for (auto& c : s) {
                if (c.op != 0xFC82) continue;
                Cmd m{c.params[0], c.params[1] == 1,
                      std::vector<UINT8>(c.params.begin() + 2, c.params.end())};
                log_.push_back(m);
                std::vector<UINT8> a = {0, m.reg, (UINT8)m.read};
                if (m.read && m.reg == 0xBF) {
                    a.push_back((UINT8)flags);
                    a.push_back((UINT8)(flags >> 8));
                } else if (m.read) {
                    a.insert(a.end(), m.data[0], 0);
                }
                cc(0xFC82, a);
                pump();
            }
        }
    }
    void wait_ms(int ms) {
        for (int t = 0; t < ms / 10; t++) {
            btu_process_timer_list(TRUE);
            serve();
        }
    }
    void interrupt(UINT16 flags) {
        event({0xFF, 1, 0x08});
        serve(flags);
    }
    std::vector<Ev> of(UINT8 evt) {
        std::vector<Ev> r;
        for (auto& e : g_ev)
            if (e.evt == evt) r.push_back(e);
        return r;
    }
    void enable() {
        BTA_FmtxEnable(cback);
        serve();
        wait_ms(2100);
        ASSERT_EQ(of(BTA_FMTX_ENABLE_EVT).size(), 1u);
        ASSERT_EQ(of(BTA_FMTX_ENABLE_EVT)[0].d.status, 0);
        g_ev.clear();
        log_.clear();
    }
    std::vector<Cmd> log_;
};

TEST_F(Fmtx, EnableWaitsTwoSecondsThenWritesTheInitialSetInOrder) {
    BTA_FmtxEnable(cback);
    serve();
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0].reg, 0xAB);
    wait_ms(1900);
    EXPECT_EQ(log_.size(), 1u);
    EXPECT_TRUE(g_ev.empty());
    wait_ms(200);
    std::vector<UINT8> regs;
    for (auto& c : log_) regs.push_back(c.reg);
    EXPECT_EQ(regs, (std::vector<UINT8>{0xAB, 0xA3, 0x6D, 0xD4, 0xD3, 0x72, 0x63}));
    ASSERT_EQ(of(BTA_FMTX_ENABLE_EVT).size(), 1u);
    EXPECT_EQ(bta_fmtx_state(), 1);
}

TEST_F(Fmtx, RawRdsOfSixHundredBytesGoesIn253And253And94InForwardOrder) {
    enable();
    BTA_FmtxRdsInit(2, nullptr);
    serve();
    interrupt(0x0100);
    ASSERT_EQ(of(BTA_FMTX_RDS_INIT_EVT).size(), 1u);
    log_.clear();
    std::vector<UINT8> raw(600);
    for (int i = 0; i < 600; i++) raw[i] = (UINT8)(i * 7);
    BTA_FmtxRdsRawData(600, raw.data());
    serve();
    std::vector<UINT8> got;
    std::vector<size_t> sizes;
    for (auto& c : log_)
        if (c.reg == 0x80 && !c.read) {
            sizes.push_back(c.data.size());
            got.insert(got.end(), c.data.begin(), c.data.end());
        }
    EXPECT_EQ(sizes, (std::vector<size_t>{253, 253, 94}));
    EXPECT_EQ(got, raw);
    interrupt(0x0100);
    ASSERT_EQ(of(BTA_FMTX_RDS_CMPL_EVT).size(), 1u);
    EXPECT_EQ(of(BTA_FMTX_RDS_CMPL_EVT)[0].d.status, 0);
}

TEST_F(Fmtx, RawRdsOutsideRawModeAndAFrequencyRequestWhileOneIsHeld) {
    enable();
    BTA_FmtxRdsRawData(3, (const UINT8*)"abc");
    serve();
    ASSERT_EQ(of(BTA_FMTX_RDS_CMPL_EVT).size(), 1u);
    EXPECT_EQ(of(BTA_FMTX_RDS_CMPL_EVT)[0].d.status, 1);
    // during a frequency change: the next is held, the one after it refused with 5
    BTA_FmtxSetFreq(9810);
    BTA_FmtxSetFreq(9830);
    BTA_FmtxSetFreq(9850);
    serve();
    auto f = of(BTA_FMTX_SET_FREQ_EVT);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].d.status, 5);
    interrupt(0x0008);
    interrupt(0x0008);
    f = of(BTA_FMTX_SET_FREQ_EVT);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[1].d.status, 0);
    EXPECT_EQ(f[2].d.status, 0);
}

}  // namespace
