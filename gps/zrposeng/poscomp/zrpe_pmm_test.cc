// The power-mode manager on a clock the test sets: the power-state bookkeeping, the walk
// from normal mode into power save and back through the budget, the refresh timer and the
// switch, and the filter's low-power question on the reported solution.
#include "zrpe_pmm.h"

#include <gtest/gtest.h>

#include <string>

#include "zrpe_test_sky.h"
#include "zrutl_test_sink.h"

namespace {

// Joins a settable clock, a captured log, a filter with a synthetic sky and a manager that each
// test attaches itself. The manager is built with low power off, so tests that want it must call
// EnableLowPower.
class PmmTest : public ::testing::Test {
  protected:
    PmmTest() : log(&sink) {
        // The clock starts above 0 because the manager takes a last-change time of 0 as not set.
        sink.ms = 1000;
        log.record.UpdateClock();
        sky.msmt.m_bTimeValid = 1;
        Standing();
    }
    // A receiver standing still with a valid fix.
    void Standing() {
        // With the time marked valid in the constructor, these values let the filter answer yes to
        // low power. A test then spoils one of them to get a refusal.
        ZrPeKF& kf = sky.kf;
        kf.m_rt.speedValid = 1;
        kf.m_rt.speed = 0.0;
        kf.m_rt.headingValid = 1;
        kf.m_rt.heading = 0.0;
        kf.m_rt.outputValid = 1;
        kf.m_rt.lms = sink.ms;
        kf.m_fAccel = 0;
        kf.m_ucDynClass = 1;
        kf.m_sMpathScore = 0;
    }
    // Takes an absolute time. The solution's time stamp moves with the clock, and running the pump
    // delivers the timers that have come due.
    void At(u32 ms) {
        sink.ms = ms;
        sky.kf.m_rt.lms = ms;
        pump.Run();
    }
    // One epoch (a second from now by default), with the measurement engine's power state.
    void Epoch(u32 state, u32 stepMs = 1000) {
        // Time moves first, so a timer due by now acts before the epoch is handled.
        At(sink.ms + stepMs);
        pmm.NewMeas(state);
    }
    // Counts lines that contain the text, not occurrences, and the match is case sensitive.
    size_t Count(const std::string& text) const {
        size_t n = 0;
        for (auto& l : sink.lines)
            if (l.find(text) != std::string::npos) n++;
        return n;
    }
    // Asks for the four leaf states only, so a result names one exact state and not a parent.
    const char* State() {
        if (pmm.IsIn(&ZrPePmm::SteadyNormalMode)) return "SteadyNormalMode";
        if (pmm.IsIn(&ZrPePmm::Wait4Refresh)) return "Wait4Refresh";
        if (pmm.IsIn(&ZrPePmm::Wait4Me)) return "Wait4Me";
        if (pmm.IsIn(&ZrPePmm::SteadyPowerSave)) return "SteadyPowerSave";
        return "?";
    }

    ZrTestSink sink;
    ZrTestLog log;
    ZrPeTestSky sky{10};
    ZrHsmEventPump pump;
    // Declared after the pump so that it is destroyed first: its destructor still calls Remove on
    // the pump.
    ZrPePmm pmm;
};

TEST_F(PmmTest, PowerStatesAreNotedOnlyWhenTheyChange) {
    pmm.Attach(&pump, &sky.kf, false);
    // The manager starts out assuming full power, so 12 is no change and logs nothing.
    pmm.NewMeas(12);
    EXPECT_EQ(0u, Count("power")) << sink.All();
    // 16 lies above the known range: it is logged with the old saving flag, 0, and changes
    // nothing.
    pmm.NewMeas(16);
    EXPECT_EQ(1u, Count("PMM::pe >>STRANGE power<< 16 0"));
    EXPECT_FALSE(pmm.MeSavingPower());
    // The first duration counts from Attach at 1000 ms, so 3500 gives 2.5s.
    At(3500);
    pmm.NewMeas(15);
    EXPECT_TRUE(pmm.MeSavingPower());
    EXPECT_EQ(1u, Count("\tSave power\n"));
    EXPECT_EQ(1u, Count("PMM::pe >>Save power 15<< 2.5s")) << sink.All();
    // 14 and 15 both count as saving, so going from one to the other isn't a change.
    pmm.NewMeas(14);
    EXPECT_EQ(1u, Count(">>Save power"));
    At(4000);
    pmm.NewMeas(13);
    EXPECT_FALSE(pmm.MeSavingPower());
    EXPECT_EQ(1u, Count("PMM::pe >>FULL power 13<< 0.5s"));
    // Saving again more than 60 s after the last change gives a fresh budget, shown by 0x80.
    At(64001);
    // 64001 - 4000 = 60001 ms, just over the limit, and 14 with 0x80 added is 142.
    pmm.NewMeas(14);
    EXPECT_EQ(1u, Count("PMM::pe >>Save power 142<< 60.0s")) << sink.All();
}

// The receiver stands still and the filter would agree, so the refusals come from the switch
// alone.
TEST_F(PmmTest, DisabledLowPowerNeverEnters) {
    pmm.Attach(&pump, &sky.kf, false);
    for (int i = 0; i < 3; ++i) Epoch(12);
    EXPECT_STREQ("SteadyNormalMode", State());
    EXPECT_EQ(3u, Count("PMM::pe -LpEntry disabled"));
}

TEST_F(PmmTest, ForcedLowPowerEndsOnlyThroughTheBudgetThenRefreshes) {
    pmm.Attach(&pump, &sky.kf, true);
    pmm.EnableLowPower(1);
    sky.kf.m_rt.outputValid = 0;  // the filter would refuse
    // Entry is forced here, so the filter isn't asked in spite of the invalid output.
    Epoch(12);
    EXPECT_EQ(1u, Count("PMM::pe +LpEntry FORCED"));
    EXPECT_STREQ("Wait4Me", State());
    EXPECT_TRUE(pmm.InPowerSaveMode());
    Epoch(12);
    EXPECT_STREQ("Wait4Me", State()) << "the measurement engine still at full power";
    // This epoch is handled in Wait4Me and only makes the transition, so the budget is still 400
    // when the loop starts.
    Epoch(15);
    EXPECT_STREQ("SteadyPowerSave", State());
    // The 400th epoch in SteadyPowerSave ends it (epochs every 0.5 s: the 300 s timer would
    // come later).
    int n = 0;
    // The limit of 500 ends the loop if the state is never left. 400 epochs of 500 ms take 200 s.
    while (pmm.IsIn(&ZrPePmm::SteadyPowerSave) && n < 500) {
        Epoch(15, 500);
        ++n;
    }
    EXPECT_EQ(400, n);
    EXPECT_STREQ("Wait4Refresh", State());
    EXPECT_FALSE(pmm.InPowerSaveMode());
    // The spent budget stays at 0 during the wait and comes back only when the timer fires.
    EXPECT_EQ(0, pmm.Budget());
    const u32 t = sink.ms;
    // The timer is expected to hold at exactly 60000 ms and to fire one millisecond later.
    At(t + 60000);
    EXPECT_STREQ("Wait4Refresh", State());
    At(t + 60001);
    EXPECT_STREQ("SteadyNormalMode", State());
    EXPECT_EQ(400, pmm.Budget());
}

TEST_F(PmmTest, RefreshTimerEndsAPowerSaveAfterFiveMinutes) {
    pmm.Attach(&pump, &sky.kf, true);
    pmm.EnableLowPower(1);
    // An epoch makes at most one transition, so two are needed even though the engine saves from
    // the start: the first leads to Wait4Me, the second to SteadyPowerSave.
    Epoch(15);
    Epoch(15);
    ASSERT_STREQ("SteadyPowerSave", State());
    const u32 t = sink.ms;
    // Time moves without an epoch, so only the refresh timer can end the state.
    At(t + 300000);
    EXPECT_STREQ("SteadyPowerSave", State());
    At(t + 300001);
    EXPECT_STREQ("Wait4Refresh", State());
    EXPECT_EQ(400, pmm.Budget()) << "no epoch came in the power save";
}

TEST_F(PmmTest, SwitchedOffInPowerSaveLeavesAtTheNextEpoch) {
    // Not forced, so the filter is really asked on entry and on each exit check.
    pmm.Attach(&pump, &sky.kf, false);
    pmm.EnableLowPower(1);
    Epoch(12);
    EXPECT_EQ(1u, Count("PMM::pe +LowPowerAllowed = !!walk && (DYN NAV MPLOW TOW)")) << sink.All();
    EXPECT_EQ(1u, Count("PMM::pe +LpEntry 400/400"));
    Epoch(15);
    ASSERT_STREQ("SteadyPowerSave", State());
    // The first epoch handled in SteadyPowerSave spends one unit before the exit check, hence 399.
    // The check made in Wait4Me logged 400.
    Epoch(15);
    EXPECT_STREQ("SteadyPowerSave", State());
    EXPECT_EQ(1u, Count("PMM::pe -LpExit 399/400")) << sink.All();
    // The switch only stores the flag, so the state holds until the epoch below.
    pmm.EnableLowPower(0);
    EXPECT_STREQ("SteadyPowerSave", State());
    Epoch(15);
    EXPECT_STREQ("SteadyNormalMode", State());
    EXPECT_EQ(1u, Count("PMM::pe +LpExit disabled"));
}

TEST_F(PmmTest, MeReturningToFullPowerSendsTheMachineBackToWait) {
    pmm.Attach(&pump, &sky.kf, false);
    pmm.EnableLowPower(1);
    Epoch(12);
    Epoch(15);
    ASSERT_STREQ("SteadyPowerSave", State());
    // Full power is noted before the event is dispatched, so the handler already sees it. The
    // filter still allows low power, so the machine waits instead of leaving for normal mode.
    Epoch(12);
    EXPECT_STREQ("Wait4Me", State());
}

// The filter's question on the reported solution: which terms let low power in.
TEST_F(PmmTest, LowPowerQuestionFollowsTheDynamics) {
    // One row of inputs for the filter, with the answer and a piece of the log line expected from
    // it. The manager isn't attached in this test.
    struct Case {
        const char* name;
        double speed, accel, headingDeg;  // the heading one second after 0 degrees
        u8 dynClass, outputValid, timeValid;
        s16 mpath;
        bool allowed;
        const char* line;
    };
    const Case cases[] = {
        {"standing", 0.0, 0.0, 0, 1, 1, 1, 0, true, "+LowPowerAllowed = !!walk && (DYN NAV MPLOW TOW)"},
        {"walking class", 1.2, 0.0, 0, 0, 1, 1, 0, false, "-LowPowerAllowed = !WALK && (DYN NAV MPLOW TOW)"},
        {"straight drive", 15.0, 0.0, 4, 2, 1, 1, 0, true, "+LowPowerAllowed"},
        {"turning 6 deg/s", 15.0, 0.0, 6, 2, 1, 1, 0, false, "LDC off, hRate: 6 deg/s"},
        {"fast 3 deg/s uncalibrated", 20.0, 0.0, 3, 2, 1, 1, 0, false, "LDC off, hRate: 3 deg/s"},
        {"braking", 8.0, -2.0, 0, 2, 1, 1, 0, false, "LDC off, acc:-2 m/s^2"},
        {"no fix", 0.0, 0.0, 0, 1, 0, 1, 0, false, "(DYN !nav MPLOW TOW)"},
        {"multipath", 0.0, 0.0, 0, 1, 1, 1, 6, false, "(DYN NAV !mplow TOW)"},
        {"negative score", 0.0, 0.0, 0, 1, 1, 1, -3, true, "(DYN NAV MPLOW TOW)"},
        {"no time", 0.0, 0.0, 0, 1, 1, 0, 0, false, "(DYN NAV MPLOW !tow)"},
    };
    for (const Case& c : cases) {
        sink.lines.clear();
        ZrPeKF& kf = sky.kf;
        kf.m_rt.lms = 10000;
        kf.m_rt.heading = 0;
        kf.m_rt.speed = c.speed;
        // Gives the filter a heading of 0 at 10000 ms. The real question comes at 11000 ms, so a
        // heading of 6 degrees there is a turn of 6 deg/s. The answer to this first call doesn't
        // matter.
        kf.IsLowPowerAllowed(0);  // the heading record
        kf.m_rt.lms = 11000;
        kf.m_rt.heading = c.headingDeg * M_PI / 180.0;
        kf.m_fAccel = (float)c.accel;
        kf.m_ucDynClass = c.dynClass;
        kf.m_rt.outputValid = c.outputValid;
        kf.m_sMpathScore = c.mpath;
        sky.msmt.m_bTimeValid = c.timeValid;
        // Drops whatever the preparing call logged, since the line must be found exactly once.
        sink.lines.clear();
        EXPECT_EQ(c.allowed, kf.IsLowPowerAllowed(1)) << c.name << "\n" << sink.All();
        EXPECT_EQ(1u, Count(c.line)) << c.name << "\n" << sink.All();
    }
}

TEST_F(PmmTest, ExitQuestionLogsOnlyWhenLeaving) {
    sink.lines.clear();
    // For the exit question true means that low power may go on, and that answer is silent.
    EXPECT_TRUE(sky.kf.IsLowPowerAllowed(0));
    EXPECT_EQ(0u, Count("LowPowerAllowed"));
    sky.kf.m_rt.outputValid = 0;
    EXPECT_FALSE(sky.kf.IsLowPowerAllowed(0));
    EXPECT_EQ(1u, Count("-LowPowerAllowed"));
}

}  // namespace

// The measurement engine is asked to save power on entering the power-save mode and to go back
// to full power on leaving it, once each; the reader clears the flag.
TEST_F(PmmTest, AsksTheMeasurementEngineForItsPowerStateOnEachModeChange) {
    pmm.Attach(&pump, &sky.kf, false);
    // Starting enters NormalMode without having been in power save, so no request is made.
    EXPECT_EQ(0, pmm.m_bNewState) << "nothing asked at the start";
    pmm.EnableLowPower(1);
    Epoch(12);
    ASSERT_STREQ("Wait4Me", State());
    EXPECT_EQ(1, pmm.m_bNewState);
    EXPECT_EQ(1u, pmm.m_uNewState) << "save";
    // The test plays the reader here: with the flag cleared, a new request would show.
    pmm.m_bNewState = 0;
    Epoch(15);
    ASSERT_STREQ("SteadyPowerSave", State());
    EXPECT_EQ(0, pmm.m_bNewState) << "still in the power-save mode: nothing new";
    pmm.EnableLowPower(0);
    Epoch(15);
    ASSERT_STREQ("SteadyNormalMode", State());
    EXPECT_EQ(1, pmm.m_bNewState);
    EXPECT_EQ(0u, pmm.m_uNewState) << "full";
    pmm.m_bNewState = 0;
    // Another epoch in normal mode must not repeat the request for full power.
    Epoch(12);
    EXPECT_EQ(0, pmm.m_bNewState);
}
