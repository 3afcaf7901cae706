// The request state machine: its states and their traced entries and exits, admission,
// activation and removal of requests, the watchdogs, the wait-for-user and warm-standby
// timers and the time-reset check, driven through the event pump on a test clock with a
// chip that answers as the test says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asstmgr/zrpe_test_asst.h"
#include "poscomp/zrpe_kf.h"
#include "timemgr/zrpe_timemgr.h"
#include "zrpe_reqsm.h"
#include "zrrequest.h"
#include "zrsettings.h"
#include "zrutl_test_sink.h"

namespace {

struct Chip : ZrReqSmOwner {
    void TurnAsicOn() override { ++on; }
    void AsicToStandby() override { ++standby; }
    void SetRefClockParams(u32 hz, u32, u32) override { refClockHz = hz; }
    void GotCntinReq() override { ++cntin; }
    void armSYNCIN(u8 arm) override { syncin += arm; }
    void CWTest(u32 start, u32 end, u32 step, u32, u8, u8) override { cw = {start, end, step}; }
    void SetDeathCause(u32 c) override {
        if (!death) death = c;
    }
    void KfInitialize() override { ++kfInit; }
    int on = 0, standby = 0, cntin = 0, syncin = 0, kfInit = 0;
    u32 death = 0, refClockHz = 0;
    std::vector<u32> cw;
};

// A chip whose NVRAM write takes a while of the test's clock.
struct SlowStoreChip : Chip {
    explicit SlowStoreChip(ZrTestSink* s) : sink(s) {}
    void WriteNvMem() override { sink->ms += writeMs; }
    ZrTestSink* sink;
    u32 writeMs = 0;
};

std::vector<u32> g_status;
std::vector<ZrRequest*> g_done;
void on_status(ZrRequest*, u32 c) {
    g_status.push_back(c);
}
void on_done(ZrRequest* r) {
    g_done.push_back(r);
}

class MachineTest : public testing::Test {
  protected:
    void SetUp() override {
        zrmem_init();
        g_status.clear();
        g_done.clear();
        sink.ms = 1000;
        settings.refClockHz = 26000000;
        settings.wait4UserTimeoutMs = 0;
        settings.warmStandbyMs[0] = settings.warmStandbyMs[1] = 0;
        settings.nvmemWritePeriodMs = 0;
        settings.cntinInput = 0;
        ZrReqSmLinks l = {&pump,   &chip,   &settings, &time,   nullptr,
                          nullptr, nullptr, nullptr,   nullptr, nullptr};
        sm.Attach(l);
    }
    ZrRequest* Single(s16 timeout) {
        ZrRequest* r = ZrRequest::CreateSingleShot(timeout, 50, 0, on_status, nullptr, nullptr);
        r->SetDoneCb(on_done);
        return r;
    }
    ZrRequest* Periodic() {
        ZrRequest* r = ZrRequest::CreatePeriodic(1000, -1, 50, on_status, nullptr, nullptr);
        r->SetDoneCb(on_done);
        return r;
    }
    // Runs the pump over ms of test time in 100 ms steps, an epoch every second when asked.
    void Run(u32 ms, bool epochs = false) {
        for (u32 t = 0; t < ms; t += 100) {
            sink.ms += 100;
            if (epochs && sink.ms % 1000 == 0) sm.NewMeas(0);
            pump.Run();
        }
    }
    std::string State() const { return sm.StateName(); }
    bool Traced(const std::string& s) const { return sink.All().find(s) != std::string::npos; }

    ZrTestSink sink;
    ZrTestLog log{&sink};
    ZrHsmEventPump pump;
    ZrSettings settings;
    ZrPeTimeManager time;
    Chip chip;
    ZrReqSm sm;
};

// The standby watchdog counts from the chip's standby order, after the NVRAM write, however
// long that write took: a slow store is not a chip that does not answer.
TEST_F(MachineTest, StandbyWatchdogCountsFromAfterASlowNvramWrite) {
    SlowStoreChip slow(&sink);
    slow.writeMs = 8000;
    ZrReqSmLinks l = {&pump, &slow, &settings, &time, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    ZrReqSm m;
    m.Attach(l);
    m.StartRequest(Single(2));
    m.AsicIsOn();
    for (u32 t = 0; t < 5000 && m.StateName() != std::string("standby"); t += 100) {
        sink.ms += 100;
        if (sink.ms % 1000 == 0) m.NewMeas(0);
        pump.Run();
    }
    ASSERT_EQ(m.StateName(), std::string("standby"));
    ASSERT_EQ(slow.standby, 1);
    for (u32 t = 0; t < 4900; t += 100) {
        sink.ms += 100;
        pump.Run();
    }
    EXPECT_EQ(m.StateName(), std::string("standby"));
    EXPECT_EQ(slow.death, 0u);
    // Past five seconds after the order with no answer: the chip is given up.
    sink.ms += 200;
    pump.Run();
    EXPECT_EQ(m.StateName(), std::string("idle"));
    EXPECT_EQ(slow.death, 1u);
}

TEST_F(MachineTest, RequestTurnsTheChipOnOnceAndRunsToStandbyAndIdle) {
    EXPECT_EQ(State(), "idle");
    ZrRequest* a = Single(5);
    sm.StartRequest(a);
    EXPECT_EQ(State(), "wait4me");
    EXPECT_EQ(chip.on, 1);
    EXPECT_EQ(chip.refClockHz, 26000000u);  // configured before it was turned on
    ZrRequest* b = Single(5);
    sm.StartRequest(b);
    EXPECT_EQ(chip.on, 1);
    EXPECT_EQ(sm.GetInput().pendingCount, 2);
    EXPECT_EQ(g_status, (std::vector<u32>{0, 0}));
    sm.AsicIsOn();
    EXPECT_EQ(State(), "processing");
    // newest first into the bag
    EXPECT_EQ(sm.Bag().Slot(0), b);
    EXPECT_EQ(sm.Bag().Slot(1), a);
    EXPECT_EQ(sm.GetInput().pendingCount, 0);
    // The single shots time out, the next epoch finds the bag empty: standby.
    Run(7000, true);
    EXPECT_EQ(g_done.size(), 2u);
    EXPECT_EQ(State(), "standby");
    EXPECT_EQ(chip.standby, 1);
    EXPECT_EQ(sm.needRestart, 0);
    sm.AsicIsOff();
    EXPECT_EQ(State(), "idle");
    EXPECT_EQ(sm.needRestart, 1);
    EXPECT_EQ(chip.death, 0u);
    for (const char* t :
         {"->smRqRtr::idle(Q_ENTRY_SIG", "->smRqRtr::wait4me(Q_ENTRY_SIG", "->smRqRtr::wait4me(Q_EXIT_SIG",
          "->smRqRtr::processing(Q_ENTRY_SIG", "->smRqRtr::processing(Q_EXIT_SIG",
          "->smRqRtr::standby(Q_ENTRY_SIG", "->smRqRtr::standby(Q_EXIT_SIG",
          "ZrReqSm: add pend req ZR_REQ_SINGLE_SHOT ok", "ZrReqSm: add actv req ZR_REQ_SINGLE_SHOT"})
        EXPECT_TRUE(Traced(t)) << t;
}

TEST_F(MachineTest, AdmissionRefusals) {
    struct Case {
        const char* name;
        int setup;  // 0 nothing, 1 a factory test pending, 2 a single pending
        u32 kind;
        u32 status;
        const char* log;
    } cases[] = {
        {"CNTIN without CNTIN input", 0, ZR_REQ_QUERY_CNTIN, 2, "CNTIN is not specified in the freq plan"},
        {"any request while a factory test waits", 1, ZR_REQ_SINGLE_SHOT, 2,
         "ZR_REQ_FACTORY_TEST already started"},
        {"a factory test while another waits", 2, ZR_REQ_FACTORY_TEST, 2, nullptr},
        {"a single shot", 0, ZR_REQ_SINGLE_SHOT, 0, "add pend req ZR_REQ_SINGLE_SHOT ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zrmem_init();
        ZrReqSm m;
        ZrReqSmLinks l = {nullptr, &chip,   &settings, &time,   nullptr,
                          nullptr, nullptr, nullptr,   nullptr, nullptr};
        m.Attach(l);
        sink.lines.clear();
        if (c.setup == 1)
            m.StartRequest(ZrRequest::CreateFactoryTest(5, 0, 1, 0, 10, 1, on_status, nullptr, nullptr));
        if (c.setup == 2) m.StartRequest(Single(5));
        g_status.clear();
        g_done.clear();
        ZrRequest* r = c.kind == ZR_REQ_QUERY_CNTIN ? ZrRequest::CreateQueryCntin(on_status, nullptr, nullptr)
                       : c.kind == ZR_REQ_FACTORY_TEST
                           ? ZrRequest::CreateFactoryTest(5, 0, 1, 0, 10, 1, on_status, nullptr, nullptr)
                           : Single(5);
        r->SetDoneCb(on_done);
        m.StartRequest(r);
        ASSERT_EQ(g_status.size(), 1u);
        EXPECT_EQ(g_status[0], c.status);
        EXPECT_EQ(g_done.size(), c.status ? 1u : 0u);
        if (c.log) {
            EXPECT_TRUE(Traced(c.log)) << sink.All();
        }
        m.DropPending();
    }
}

TEST_F(MachineTest, SeventhPendingRequestGetsThree) {
    std::vector<ZrRequest*> rs;
    for (int i = 0; i < 6; ++i) {
        rs.push_back(Single(5));
        sm.StartRequest(rs.back());
    }
    ZrRequest extra(ZR_REQ_SINGLE_SHOT, on_status, nullptr, nullptr, 5, 50, 0, 0, 0);
    g_status.clear();
    sm.StartRequest(&extra);
    EXPECT_EQ(g_status, (std::vector<u32>{3}));
    EXPECT_EQ(sm.GetInput().pendingCount, 6);
    // a pending request stopped: released, the others keep their order
    sm.StopRequest(rs[2]);
    EXPECT_EQ(sm.GetInput().pendingCount, 5);
    EXPECT_EQ(sm.GetInput().pending[2], rs[3]);
}

TEST_F(MachineTest, ChipThatNeverAnswersEndsInIdleWithDeathCauseOne) {
    sm.StartRequest(Single(30));
    Run(9900);
    EXPECT_EQ(State(), "wait4me");
    Run(200);
    EXPECT_EQ(State(), "idle");
    EXPECT_EQ(chip.death, 1u);
    EXPECT_EQ(sm.needRestart, 1);
    EXPECT_EQ(g_done.size(), 1u);  // the pending request was dropped
    EXPECT_EQ(sm.GetInput().pendingCount, 0);
}

TEST_F(MachineTest, MeasurementsThatStopEndProcessingAfterTheWatchdog) {
    sm.StartRequest(Periodic());
    sm.AsicIsOn();
    ASSERT_EQ(State(), "processing");
    Run(5000, true);
    EXPECT_EQ(State(), "processing");
    // no more epochs: the period (1000) + 10000 ms later the watchdog fires
    Run(10900);
    EXPECT_EQ(State(), "processing");
    Run(300);
    EXPECT_EQ(State(), "idle");
    EXPECT_EQ(chip.death, 1u);
    EXPECT_EQ(sm.needRestart, 1);
    EXPECT_EQ(g_done.size(), 1u);
}

TEST_F(MachineTest, AssistanceAloneMeasuresWhileTheWaitForUserTimerRuns) {
    settings.wait4UserTimeoutMs = 3000;
    ZrAsstIono iono{};
    sm.SetAsstIono(&iono);
    EXPECT_EQ(State(), "wait4me");
    EXPECT_EQ(chip.on, 1);
    sm.AsicIsOn();
    EXPECT_EQ(State(), "processing");
    Run(2500, true);
    EXPECT_EQ(State(), "processing");
    Run(1000, true);
    EXPECT_EQ(State(), "standby");
    // without the timer the chip goes to standby as soon as it is on
    sm.AsicIsOff();
    settings.wait4UserTimeoutMs = 0;
    sm.SetAsstIono(&iono);
    Run(200);
    sm.AsicIsOn();
    Run(200);
    EXPECT_EQ(State(), "standby");
}

TEST_F(MachineTest, StopAllWithNothingActiveGoesToStandbyAndWarmStandbyKeepsMeasuring) {
    settings.warmStandbyMs[0] = 3000;
    settings.warmStandbyMs[1] = 6000;
    ZrRequest* p = Periodic();
    sm.StartRequest(p);
    sm.AsicIsOn();
    Run(2000, true);
    sm.StopRequest(p);  // a periodic stop starts the warm-standby timers
    EXPECT_TRUE(Traced("Start Warm Standby Timer1: 3000."));
    EXPECT_TRUE(Traced("Start Warm Standby Timer2: 6000."));
    Run(2500, true);
    EXPECT_EQ(State(), "processing");
    EXPECT_TRUE(sm.Bag().IsEmpty());
    Run(1000, true);
    EXPECT_EQ(chip.kfInit, 1);  // timer 1 over with an empty bag: the filter forgets
    Run(2500, true);
    EXPECT_EQ(State(), "processing");
    Run(1000, true);
    EXPECT_EQ(State(), "standby");

    // A stop-all in processing with nothing active goes to standby at once.
    sm.AsicIsOff();
    ZrAsstIono iono{};
    settings.wait4UserTimeoutMs = 60000;
    sm.SetAsstIono(&iono);
    sm.AsicIsOn();
    ASSERT_EQ(State(), "processing");
    sm.StopAllRequests(false);
    EXPECT_EQ(State(), "standby");
    EXPECT_FALSE(sm.TimersKeepOn());
}

TEST_F(MachineTest, LastMeasurementRequestStartsWarmStandby) {
    settings.warmStandbyMs[0] = 4000;
    ZrRequest* m = ZrRequest::CreateMeasSingleShot(3, 50, 0, on_status, nullptr, nullptr, nullptr, 0);
    m->SetDoneCb(on_done);
    sm.StartRequest(m);
    sm.AsicIsOn();
    EXPECT_FALSE(Traced("Start Warm Standby Timer1"));
    Run(4000, true);  // it times out and leaves the bag
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_TRUE(Traced("Start Warm Standby Timer1: 4000."));
    EXPECT_EQ(State(), "processing");  // kept warm
    Run(4000, true);
    EXPECT_EQ(State(), "standby");
}

// Normal power is forced when the filter's last position is old for the assistance's age.
TEST_F(MachineTest, ForceNormalByPositionAge) {
    struct Case {
        u32 posAgeS;
        u32 sinceLastPosMs;
        bool force;
    } cases[] = {
        {600, 60000, false}, {600, 60001, true},   {7200, 30000, false},
        {7200, 30001, true}, {3600, 90000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.posAgeS << " s, " << c.sinceLastPosMs << " ms");
        ZrPeTestAsst box(&settings);
        ZrPeKF kf(nullptr, nullptr, nullptr);
        // No chip ms yet: the epoch runs on the log clock and the position keeps its age.
        box.time.m_uCurrentLms = 0;
        kf.m_uLastPosLms = sink.ms - c.sinceLastPosMs;
        u32 age = c.posAgeS;
        box.asst.m_asstPos.SetPosition({47.0, 8.0, 400, 50, 50}, ZRPE_POS_FROM_AGPS, nullptr, &age);
        ZrReqSm m;
        ZrReqSmLinks l = {nullptr, &chip,         &settings, &box.time, &box.asst,
                          &kf,     &box.rangeAid, nullptr,   nullptr,   nullptr};
        m.Attach(l);
        m.StartRequest(Periodic());
        m.AsicIsOn();
        m.NewMeas(0);
        EXPECT_EQ(box.rangeAid.m_bForceNormal != 0, c.force);
        m.StopAllRequests(false);
    }
}

TEST_F(MachineTest, TimeResetAtAnEpoch) {
    struct Case {
        const char* name;
        u32 psf;
        const char* state;
        u32 death;
    } cases[] = {
        {"without the restart flag", 0, "standby", 2},
        {"with the restart flag", 0x10000, "processing", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zrmem_init();
        Chip ch;
        ZrPeTimeManager tm;
        settings.psf = c.psf;
        ZrReqSm m;
        ZrReqSmLinks l = {&pump, &ch, &settings, &tm, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        m.Attach(l);
        m.StartRequest(Periodic());
        m.AsicIsOn();
        ASSERT_STREQ(m.StateName(), "processing");
        tm.m_bNeedReset = 1;
        m.NewMeas(0);
        EXPECT_STREQ(m.StateName(), c.state);
        EXPECT_EQ(ch.death, c.death);
        m.StopAllRequests(false);
        m.DropPending();
    }
}

TEST_F(MachineTest, ActivationSideEffectsByKind) {
    settings.cntinInput = 1;
    sm.StartRequest(ZrRequest::CreateQueryCntin(on_status, nullptr, nullptr));
    sm.AsicIsOn();
    EXPECT_EQ(chip.cntin, 1);
    sm.StartRequest(ZrRequest::CreateQuerySyncin(5, nullptr, nullptr, nullptr, on_status, nullptr, nullptr));
    EXPECT_EQ(chip.syncin, 1);
    // The position request carries the assistance-status report to the next epoch.
    sm.StartRequest(Single(30));
    EXPECT_TRUE(sm.GetInput().kinds.IsMember(ZRASST_REPORT_STATUS));
    // A frequency scan with no range uses the defaults and switches to the machine's own
    // empty epochs.
    sm.StopAllRequests(false);
    Run(2000, true);
    sm.AsicIsOff();
    ASSERT_EQ(State(), "idle");
    sm.StartRequest(ZrRequest::CreateFrqScan(0, 0, 0, 0, 0, on_status, nullptr, nullptr));
    sm.AsicIsOn();
    EXPECT_EQ(chip.cw, (std::vector<u32>{197112, 199738, 525}));
    EXPECT_TRUE(sm.IsMeDisabled());
}

// Assistance kept by kind and applied when the machine can: time advanced by how long it
// waited, the reference clock and CNTIN only when they improve the oscillator.
TEST_F(MachineTest, AssistanceIntake) {
    ZrPeTestAsst box(&settings);
    ZrReqSm m;
    ZrReqSmLinks l = {&pump,   &chip,   &settings, &box.time, &box.asst,
                      nullptr, nullptr, nullptr,   nullptr,   nullptr};
    pump.Remove(&sm);
    m.Attach(l);
    struct Case {
        u32 towMs;
        u16 week;
        u32 waitMs;
        const char* applied;
    } cases[] = {
        {100000, 1500, 3000, "SetAsstTime([103000, 1500])"},
        {604799000, 1500, 3000, "SetAsstTime([2000, 1501])"},
    };
    for (const Case& c : cases) {
        sink.lines.clear();
        ZrAsstTime t{};
        t.towMs = c.towMs;
        t.week = c.week;
        m.SetAsstTime(&t, 2000);
        EXPECT_TRUE(Traced("SetAsstTime: ignore NVMEM time"));
        EXPECT_FALSE(Traced("ZrPeTimeManager::SetAsstTime(")) << "not applied without time";
        sink.ms += c.waitMs;
        m.AsicIsOn();  // applied with time as measuring starts
        EXPECT_TRUE(Traced(c.applied)) << sink.All();
        Run(200);  // no position request: the wait-for-user timer (0 ms) ends it
        EXPECT_STREQ(m.StateName(), "standby");
        m.AsicIsOff();
    }
    EXPECT_TRUE(Traced("Already had time"));

    // Reference clock of 50 ppb aged a year: 1050 ppb, kept only when it is better.
    box.asst.m_osc.SetOscOff(0, 500e-9);
    ZrReqSmRefClk rc = {100, 50, {0, 0}, 31556952};
    m.SetAsstRefClkUnc(rc);
    m.AsicIsOn();
    EXPECT_TRUE(Traced("Ignored RefFreqStatus(100, 50)  31556952s (1050ppb) was (0, 500)"));
    Run(200);
    m.AsicIsOff();
    box.asst.m_osc.SetOscOff(0, 2000e-9);
    m.SetAsstRefClkUnc(rc);
    m.AsicIsOn();
    EXPECT_TRUE(Traced("Applied RefFreqStatus(100, 50) 31556952s (1050ppb)"));
    f64 off = 0, unc = 0;
    box.asst.m_osc.GetOscOff(&off, &unc);
    EXPECT_NEAR(unc * 1e9, 1050, 0.5);

    // CNTIN: 12 ppb is kept as 9 when the oscillator knows no better; out of range is not.
    box.asst.m_osc.SetOscOff(0, 20e-9);
    m.SetCntinMeas(1, 30e-9, 12);
    box.asst.m_osc.GetOscOff(&off, &unc);
    EXPECT_NEAR(unc * 1e9, 9, 0.5);
    EXPECT_NEAR(off * 1e9, 30, 0.5);
    m.SetCntinMeas(1, 2e-5, 1);
    EXPECT_TRUE(Traced("Osc Manager not updated with CNTIN because Freq out of range"));
    box.asst.m_osc.GetOscOff(&off, &unc);
    EXPECT_NEAR(off * 1e9, 30, 0.5);
    pump.Remove(&m);
}

}  // namespace
