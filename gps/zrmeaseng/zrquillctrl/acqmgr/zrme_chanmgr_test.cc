// Channel reservation by class and the 1 Hz phase of the group manager.
#include <gtest/gtest.h>

#include "zrme_chanmgr.h"
#include "zrme_groupmgr.h"
#include "zrutl_test_sink.h"

namespace {

// The member order matters: sink is built before log takes its address and is destroyed after it.
class ChanMgrTest : public ::testing::Test {
  protected:
    ChanMgrTest() : log(&sink) {}
    ZrTestSink sink;
    ZrTestLog log;
};

TEST_F(ChanMgrTest, OrdinaryAndSbasClassesFillBeforeTheHighOnes) {
    ZrMeChanMgr m;
    const u32 mask = ZrMeChanMgr::CLASS_SBAS | ZrMeChanMgr::CLASS_ORDINARY;
    // Nine channels fit the mask: bits 0 to 7 are ordinary and bit 8 is SBAS, so the tenth request
    // gets -1 while 9 to 11 stay free.
    for (s32 c = 0; c <= 8; ++c) EXPECT_EQ(m.Reserve(mask), c);
    EXPECT_EQ(m.Reserve(mask), -1);
    for (u32 c = 9; c <= 11; ++c) EXPECT_TRUE(m.IsFree(c));
    EXPECT_EQ(m.Reserve(ZrMeChanMgr::CLASS_HIGH), 9);
    EXPECT_NE(sink.All().find("ch 9 reserved\n"), std::string::npos);
}

TEST_F(ChanMgrTest, ReleaseReturnsTheChannelOnceOnly) {
    ZrMeChanMgr m;
    EXPECT_EQ(m.Reserve(ZrMeChanMgr::CLASS_ORDINARY), 0);
    m.Release(0);
    m.Release(0);  // already free: no change
    EXPECT_EQ(m.FreeSet().Count(), 12u);
    EXPECT_EQ(m.Reserve(ZrMeChanMgr::CLASS_ORDINARY), 0);
}

TEST_F(ChanMgrTest, SbasOnlyChannelLeavesTheFreeSetAlone) {
    ZrMeChanMgr m;
    EXPECT_EQ(m.ReserveSbas(), 0);
    EXPECT_EQ(m.FreeSet().Count(), 12u);
}

TEST_F(ChanMgrTest, ChannelCountsFromTheConfigurationMasks) {
    ZrMeChanMgr m;
    ZrMeAsicCfg cfg;
    // Channel 8 is in both masks. The free set is their union, so it still counts 12, and once
    // channel 8 is reserved as SBAS no other SBAS candidate is left.
    cfg.m_aulChanMask[0] = 0xFFF;  // GPS A
    cfg.m_aulChanMask[2] = 0x100;  // SBAS A
    cfg.m_usNumChannels = 12;
    m.UpdateNumChannels(cfg);
    EXPECT_EQ(m.FreeSet().Count(), 12u);
    EXPECT_TRUE(m.HighSet().IsEmpty());
    EXPECT_EQ(zrme_last_low_channel, 11);
    EXPECT_EQ(m.Reserve(ZrMeChanMgr::CLASS_SBAS), 8);
    EXPECT_EQ(m.Reserve(ZrMeChanMgr::CLASS_SBAS), -1);
    m.Release(8);
    EXPECT_EQ(m.Reserve(ZrMeChanMgr::CLASS_SBAS), 8);
    EXPECT_EQ(m.Reserve(ZrMeChanMgr::CLASS_HIGH), -1);
    // The 18-channel chip: every channel ordinary.
    cfg.m_aulChanMask[0] = 0x3FFFF;
    cfg.m_aulChanMask[2] = 0x3FFFF;
    cfg.m_usNumChannels = 18;
    // Channel 8 is still reserved at this point; the count of 18 shows that the update rebuilds
    // the free set from the masks.
    m.UpdateNumChannels(cfg);
    EXPECT_EQ(m.FreeSet().Count(), 18u);
    EXPECT_EQ(zrme_last_low_channel, 17);
}

// Each expected target follows from t modulo 1000 minus the rounded phase, folded into -500 to
// 500. 12500 gives 500 and goes back to 12000; 12501 gives 501, folds to -499 and goes on to
// 13000.
TEST_F(ChanMgrTest, TargetTimeIsTheNearestPhaseInstant) {
    struct Case {
        u32 t;
        double phase;
        u32 target;
    } cases[] = {
        {12345, 0.0, 12000},     {12345, 400.0, 12400}, {10, 900.0, 10},  // d = 110 reaches past 0
        {12999, 0.0, 13000},     {12500, 0.0, 12000},   {12501, 0.0, 13000},
        {100000, 999.6, 100000},  // the phase rounds to 1000
    };
    for (const Case& c : cases) {
        ZrMeGroupMgr g(1000);
        g.Set1HzPhaseMs(c.phase);
        u32 got = g.getTargetTimeLms(c.t);
        EXPECT_EQ(got, c.target) << c.t << " " << c.phase;
        // The target lies within half a period of t and on the phase, unless clipped at 0.
        if (got != c.t || c.t % 1000 == (u32)(c.phase + 0.5) % 1000) {
            EXPECT_EQ(got % 1000, (u32)(c.phase + 0.5) % 1000);
            EXPECT_LE(got > c.t ? got - c.t : c.t - got, 500u);
        }
    }
}

// The steps share one manager, so their order matters: the first heartbeat sets the phase and
// later ones are measured against it. 5030 has phase 30, and 30 - 100 wraps to 930.
TEST_F(ChanMgrTest, HeartbeatRunsAheadOfThePhaseAndShiftsOnDrift) {
    ZrMeGroupMgr g(1000);
    u16 phase = 0;
    EXPECT_FALSE(g.rcvdHeartbeat(5030, 1000, phase));
    EXPECT_DOUBLE_EQ(g.Get1HzPhaseMs(), 930.0);
    EXPECT_TRUE(g.HeartbeatFlag());
    EXPECT_FALSE(g.rcvdHeartbeat(6030, 1000, phase));
    EXPECT_EQ(phase, 30);
    EXPECT_FALSE(g.rcvdHeartbeat(7040, 1000, phase));  // 10 ms: still inside
    // The wanted phase is 930 + 100 = 1030, so 30 within the interval; 7045 has phase 45, and the
    // difference of -15 exceeds the 10 ms tolerance.
    EXPECT_TRUE(g.rcvdHeartbeat(7045, 1000, phase));   // 15 ms late
    EXPECT_EQ(phase, 30);
    // The epoch that the last heartbeat belongs to is 100 ms behind it.
    EXPECT_EQ(g.getTargetTimeLms(0, true), 6930u);
    // Long intervals never ask for a shift.
    EXPECT_FALSE(g.rcvdHeartbeat(9500, 2000, phase));
    // 9500 modulo 2000: above 1000 ms newPhase merely reports where the heartbeat lies.
    EXPECT_EQ(phase, 1500);
    // After the reference-time counter the next heartbeat initialises again.
    g.ClearPhaseInitialised();
    EXPECT_FALSE(g.rcvdHeartbeat(20050, 1000, phase));
    EXPECT_DOUBLE_EQ(g.Get1HzPhaseMs(), 950.0);
    g.ClearPhaseInitialised();
    EXPECT_FALSE(g.rcvdHeartbeat(20150, 1000, phase));
    EXPECT_DOUBLE_EQ(g.Get1HzPhaseMs(), 50.0);
}

// Wrapping uses floor, so a negative phase also lands inside the period: -250 becomes 750.
TEST_F(ChanMgrTest, PhaseIsKeptWithinThePeriod) {
    ZrMeGroupMgr g(1000);
    g.Set1HzPhaseMs(2500.5);
    EXPECT_DOUBLE_EQ(g.Get1HzPhaseMs(), 500.5);
    EXPECT_TRUE(g.PhaseSet());
    g.Set1HzPhaseMs(-250.0);
    EXPECT_DOUBLE_EQ(g.Get1HzPhaseMs(), 750.0);
}

}  // namespace

#include "zrme_linkstats.h"

namespace {

// The cases sit on the bin edges: 1999.9 / 250 truncates to 7, 2000 goes to the last bin 8, 10000
// still counts and 10001 does not.
TEST(LinkStats, RoundTripsFallIntoTheirBins) {
    struct Case {
        double sent, now;
        int bin;  // -1: not counted
    } cases[] = {
        {0, 0, 0},    {0, 249.9, 0}, {0, 250, 1},    {100, 1099, 3}, {0, 1999.9, 7},
        {0, 2000, 8}, {0, 10000, 8}, {0, 10001, -1}, {500, 400, -1},
    };
    for (const Case& c : cases) {
        ZrMeLinkStats s;
        s.SetSendTime(5, c.sent);
        s.CloseLatency(5, c.now);
        u32 total = 0;
        for (u32 b = 0; b < ZRME_LINK_LATENCY_BINS; ++b) total += s.m_aulLatencyBins[b];
        EXPECT_EQ(total, c.bin < 0 ? 0u : 1u) << c.now - c.sent;
        if (c.bin >= 0) {
            EXPECT_EQ(s.m_aulLatencyBins[c.bin], 1u) << c.now - c.sent;
        }
        EXPECT_EQ(s.m_adSendTimeMs[5], -1.0);  // closed either way
        // The first close set the send time to -1, so this one returns before it touches a bin.
        s.CloseLatency(5, c.now + 1);          // nothing pending any more
        u32 again = 0;
        for (u32 b = 0; b < ZRME_LINK_LATENCY_BINS; ++b) again += s.m_aulLatencyBins[b];
        EXPECT_EQ(again, total);
    }
}

}  // namespace
