// Measurement manager: merging DSP records, closing epochs, the signal measurement
// builder's edge cases, tunnel detector, VLSS supervision, data bits and slots.
#include "zrme_msmtmgr.h"

#include <float.h>
#include <gtest/gtest.h>
#include <math.h>

#include <deque>

#include "zrutl_test_sink.h"

namespace {

struct Pe : ZrMePeIf {
    void SetSIGMeasuement(const ZrMeas& m) override {
        sets.emplace_back();
        sets.back() = m;
    }
    void SetGpsSubframe(const ZrMeGpsSubframe&) override {}
    void SetSbasFrame(const ZrMeSbasFrame&) override {}
    void SetGlnsString(const ZrMeGlnsString&) override {}
    void SetDataBits(const ZrMeDataBits& b) override { bits.push_back(b); }
    std::deque<ZrMeas> sets;
    std::vector<ZrMeDataBits> bits;
};

// Window manager and measurement manager wired to each other. Members are built in declaration
// order, not in the order of the initialiser list: win receives the address of msmt before msmt
// exists, and msmt then calls win.Mkf(), so win has to stay declared ahead of msmt.
struct Rig {
    explicit Rig(u32 settings = 0) : win(&msmt, 0), msmt(&win.Mkf(), &pe, &win, 0, settings) {}
    Pe pe;
    ZrMeWinMgr win;
    ZrMeMsmtMgr msmt;
    // Closes the epoch at t milliseconds. With deliver false the set is built but not handed to
    // the position engine; strict and minSs are the inputs the code-lock cases vary.
    void Close(u32 t, bool deliver = true, bool strict = false, float minSs = -163.0f) {
        msmt.MsmtsComplete(t, 1000, true, deliver, false, strict, true, minSs);
    }
};

// A tracking record: code peak, time, Doppler, epoch count, SS.
ZrMeDspMeas Rec(u8 sv, u8 chan, double t, float ss = -130, u32 epochs = 0) {
    ZrMeDspMeas m(255);
    m.Reset(sv);
    m.m_ucChan = chan;
    for (u32 f : {ZRME_DSP_TMT, ZRME_DSP_PK, ZRME_DSP_DOP, ZRME_DSP_SS, ZRME_DSP_EP}) m.m_otFlags.Insert(f);
    m.m_dTimeSec = t;
    m.m_fCodeOffsetSec = 0;
    m.m_fCodeUncSec = 3e-8f;
    m.m_dDoppler = 1e-6;
    m.m_dDopplerUnc = 1e-9;
    m.m_fSs = ss;
    // With epochs left at 0 the count is the time in whole milliseconds, cut off rather than
    // rounded: t = 9.9996 gives 9999. A count of 0 therefore cannot be asked for.
    m.m_ulEpochCnt = epochs ? epochs : (u32)(t * 1000);
    return m;
}

// Counts up to the first empty slot, so it relies on sets being filled from the front without
// gaps.
u32 Count(const ZrMeas& s) {
    u32 n = 0;
    while (n < ZRME_MEAS_SLOTS && s.m_pSigMeas[n].m_usSvId != ZRME_EMPTY_SV) ++n;
    return n;
}

// The log is built on the sink, which is why sink is declared before it.
class MsmtMgr : public ::testing::Test {
  protected:
    MsmtMgr() : log(&sink, 0) {}
    ZrTestSink sink;
    ZrTestLog log;
};

// A record without a peak is dropped whole, so the kept time stays 10.0. One with a peak but no
// Doppler is taken, and the kept Doppler uncertainty grows by 5 percent each time.
TEST_F(MsmtMgr, RecordWithoutPeakChangesNothingAndDopplerUncertaintyGrows) {
    Rig r;
    r.msmt.SetDspMeas(Rec(5, 0, 10.0));
    ZrMeDspMeas n = Rec(5, 0, 11.0);
    n.m_otFlags.Remove(ZRME_DSP_PK);
    r.msmt.SetDspMeas(n);
    EXPECT_DOUBLE_EQ(r.msmt.GetDspMeas(5)->m_dTimeSec, 10.0);
    ZrMeDspMeas d = Rec(5, 0, 12.0);
    d.m_otFlags.Remove(ZRME_DSP_DOP);
    r.msmt.SetDspMeas(d);
    EXPECT_NEAR(r.msmt.GetDspMeas(5)->m_dDopplerUnc, 1.05e-9, 1e-18);
    r.msmt.SetDspMeas(d);
    // Growth compounds on the kept value, not on the 1e-9 the incoming record carries: 1e-9, then
    // 1.05e-9, then 1.1025e-9.
    EXPECT_NEAR(r.msmt.GetDspMeas(5)->m_dDopplerUnc, 1.05 * 1.05e-9, 1e-18);
}

// Sync comes at 100 s with both flags. Later records carry bit lock alone, and it survives at ages
// 100 and 180 s but not at 181.5 s, so the limit of 180 s is inclusive.
TEST_F(MsmtMgr, BitLockWithoutBitSyncHoldsOnlyWhileTheSyncIsRecent) {
    Rig r;
    ZrMeDspMeas b = Rec(7, 1, 100.0);
    b.m_otFlags.Insert(ZRME_DSP_BM);
    b.m_otFlags.Insert(ZRME_DSP_BL);
    r.msmt.SetDspMeas(b);
    // All three records go into the same manager, so the times have to rise.
    for (double t : {200.0, 280.0, 281.5}) {
        ZrMeDspMeas n = Rec(7, 1, t);
        n.m_otFlags.Insert(ZRME_DSP_BL);
        r.msmt.SetDspMeas(n);
        EXPECT_EQ(r.msmt.GetDspMeas(7)->m_otFlags.IsMember(ZRME_DSP_BL), t - 100 <= 180) << t;
    }
}

TEST_F(MsmtMgr, TwentyFifthSatelliteEvictsTheOldestSlot) {
    Rig r;
    // Satellite 9 arrives in the middle but carries the smallest time, 5.0, while the others run
    // from 11.0 to 34.0. Eviction thus has to go by measurement time and not by order of arrival.
    for (u8 sv = 1; sv <= 24; ++sv) r.msmt.SetDspMeas(Rec(sv, sv - 1, sv == 9 ? 5.0 : 10.0 + sv));
    r.msmt.SetDspMeas(Rec(52, 0, 50.0));
    EXPECT_EQ(r.msmt.GetDspMeas(9), nullptr);
    EXPECT_NE(r.msmt.GetDspMeas(52), nullptr);
    EXPECT_NE(r.msmt.GetDspMeas(10), nullptr);
}

// Follows one manager through closes at 10, 11 and 12 seconds, so each step depends on the records
// left by the one before.
TEST_F(MsmtMgr, EpochCloseBuildsOneSetPerTargetAndDeliversOnlyWhenAsked) {
    Rig r;
    r.msmt.SetDspMeas(Rec(3, 0, 9.9996));
    r.msmt.SetDspMeas(Rec(4, 1, 9.9993));
    r.Close(10000);
    ASSERT_EQ(r.pe.sets.size(), 1u);
    EXPECT_EQ(Count(r.pe.sets[0]), 2u);
    EXPECT_EQ(r.pe.sets[0].m_ulTimeLms, 10000u);
    // Closing the same target a second time must not deliver another set.
    r.Close(10000);
    EXPECT_EQ(r.pe.sets.size(), 1u);
    r.msmt.SetDspMeas(Rec(3, 0, 10.9996));
    // The undelivered set can still be read through GetMeas, which is how the next checks see it.
    r.Close(11000, false);
    EXPECT_EQ(r.pe.sets.size(), 1u);
    EXPECT_EQ(r.msmt.GetMeas().m_ulTimeLms, 11000u);
    // Satellite 4 still has its record from 9.9993, but that lies outside the epoch ending at
    // 11000, so satellite 3 is counted alone.
    EXPECT_EQ(Count(r.msmt.GetMeas()), 1u);
    // The same channel twice: the second is not counted.
    r.msmt.SetDspMeas(Rec(3, 2, 11.9996));
    r.msmt.SetDspMeas(Rec(4, 2, 11.9993));
    r.Close(12000);
    EXPECT_EQ(Count(r.pe.sets.back()), 1u);
}

// Each case closes two epochs on a fresh manager and looks at the code-lock flag in the second
// set. For class 2 the strict argument lifts the SNR and ratio limits; the class 5 record with
// ratio 0.7 loses lock even with it.
TEST_F(MsmtMgr, WeakEpochAndPoorAssistedRecordsLoseCodeLock) {
    struct Case {
        const char* what;
        float ss;
        u32 cls;
        float snr, ratio;
        bool strict, cl;
    } cases[] = {
        {"ordinary", -130, 0, 0, 0, false, true},
        {"epoch maximum below -163 dBm", -165, 0, 0, 0, false, false},
        {"class 2 SNR 9.9", -130, 2, 9.9f, 0.1f, false, false},
        {"class 2 SNR 9.9 strict", -130, 2, 9.9f, 0.1f, true, true},
        {"class 2 ratio 0.5", -130, 2, 12, 0.5f, false, false},
        {"class 2 ratio 0.5 strict", -130, 2, 12, 0.5f, true, true},
        {"class 5 ratio 0.7 strict", -130, 5, 12, 0.7f, true, false},
    };
    for (auto& c : cases) {
        Rig r;
        ZrMeDspMeas m = Rec(6, 0, 19.9995, c.ss);
        m.m_ulClass = c.cls;
        m.m_fSnr = c.snr;
        m.m_fRatio = c.ratio;
        r.msmt.SetDspMeas(m);
        // The epoch maximum counts from the epoch before (the history rotates at close).
        r.Close(20000, true, c.strict);
        r.msmt.SetDspMeas(m);
        // The time becomes 20.9995, which puts the record in the epoch that closes at 21000.
        m.m_dTimeSec += 1;
        r.msmt.SetDspMeas(m);
        r.Close(21000, true, c.strict);
        // The satellite stays in the set in every case: a failed test costs it the lock flag, not
        // its entry.
        ASSERT_EQ(Count(r.pe.sets.back()), 1u) << c.what;
        const ZrMeSigMeas& g = r.pe.sets.back().m_pSigMeas[0];
        EXPECT_EQ(g.m_otFlags.IsMember(ZRME_SIG_CL), c.cl) << c.what;
        if (c.cls == 2) {
            // The record itself claims 1e-9, so the close has to raise the Doppler error of class
            // 2 to at least 1.6e-8.
            EXPECT_GE(g.m_dDopplerErr, 1.6e-8) << c.what;
        }
    }
}

// Calls GetSigMeas directly, without closing an epoch. Each result is a reference to the manager's
// single result record, so a result must be checked before the next call overwrites it.
TEST_F(MsmtMgr, SignalMeasurementEdges) {
    Rig r;
    // Carrier phase wrapped half-open.
    for (double cp : {262144.0, -262144.0, 1000.0}) {
        // Target and record time are both 30 s, so propagation adds nothing to the phase. The sign
        // is flipped before wrapping: 262144 becomes -262144 and stays, -262144 becomes 262144 and
        // wraps to -262144, and 1000 becomes -1000.
        ZrMeDspMeas m = Rec(8, 0, 30.0);
        m.m_otFlags.Insert(ZRME_DSP_CP);
        m.m_dCarrPhaseM = cp;
        r.msmt.SetDspMeas(m);
        const ZrMeSigMeas& g = r.msmt.GetSigMeas(8, 30000, false, false, false, false);
        EXPECT_DOUBLE_EQ(g.m_dCarrPhaseM, cp == 1000.0 ? -1000.0 : -262144.0) << cp;
        EXPECT_TRUE(g.m_otFlags.IsMember(ZRME_SIG_ADR));
    }
    // A peak the manager took for another satellite's code carries the cross-correlation
    // flag and no code lock, so that no consumer takes its code time; without it, it locks.
    for (bool xcorr : {true, false}) {
        r.msmt.SetDspMeas(Rec(12, 0, 30.0));
        ZrMeMeasSlot* slot = r.msmt.GetSlot(12, true);
        ASSERT_NE(slot, nullptr);
        // The flag is put straight into the kept record. The second pass depends on SetDspMeas
        // replacing it with a record that lacks it.
        if (xcorr) slot->m_otDspMeas.m_otFlags.Insert(ZRME_DSP_XCORR);
        const ZrMeSigMeas& g = r.msmt.GetSigMeas(12, 30000, false, false, false, false);
        EXPECT_EQ(g.m_otFlags.IsMember(ZRME_SIG_XCOR), xcorr);
        EXPECT_EQ(g.m_otFlags.IsMember(ZRME_SIG_CL), !xcorr);
    }
    // Without a slot (or a measurement time) the reset record.
    const ZrMeSigMeas& none = r.msmt.GetSigMeas(9, 30000, false, false, false, false);
    EXPECT_TRUE(none.m_otFlags.IsEmpty());
    // 604800 s, one week, is the uncertainty a reset record carries.
    EXPECT_EQ(none.m_dRstUncSec, 604800.0);
    // Propagation: 1500 ms adds nothing to the delay, 2500 ms adds it and sets DLY.
    r.msmt.SetDspMeas(Rec(10, 1, 40.0));
    const ZrMeSigMeas& p1 = r.msmt.GetSigMeas(10, 41500, false, false, false, false);
    EXPECT_EQ(p1.m_lAux, 0);
    EXPECT_FALSE(p1.m_otFlags.IsMember(ZRME_SIG_DLY));
    // The code uncertainty grows by the Doppler uncertainty times the distance: 3e-8 + 1.5 * 1e-9
    // = 3.15e-8 s.
    EXPECT_NEAR(p1.m_dRstUncSec, 3e-8 + 1.5 * 1e-9, 1e-12);
    // p1 and p2 name the same object, so the checks on p1 have to stand before this call.
    const ZrMeSigMeas& p2 = r.msmt.GetSigMeas(10, 42500, false, false, false, false);
    EXPECT_EQ(p2.m_lAux, 2500);
    EXPECT_TRUE(p2.m_otFlags.IsMember(ZRME_SIG_DLY));
    // Epoch count rebuilt from the last good one: 4 s later yes, 300 s later no.
    for (double dt : {4.0, 300.0}) {
        // A fresh manager for each gap, so that the last good epoch is the one at 50 s both times.
        Rig q;
        q.msmt.SetDspMeas(Rec(11, 0, 50.0, -130, 50000));
        ZrMeDspMeas n = Rec(11, 0, 50.0 + dt);
        n.m_otFlags.Remove(ZRME_DSP_EP);
        n.m_otFlags.Remove(ZRME_DSP_DOP);
        q.msmt.SetDspMeas(n);
        const ZrMeSigMeas& g = q.msmt.GetSigMeas(11, (50.0 + dt) * 1000, false, false, true, false);
        // The estimated error has to stay below 0.5 ms. After 4 s it is 4 * (3.4e-9 + 2e-6), about
        // 0.008 ms; after 300 s it is 300 * (1.81e-7 + 2e-6), about 0.65 ms, and the flag is
        // withheld.
        EXPECT_EQ(g.m_otFlags.IsMember(ZRME_SIG_EP), dt < 10) << dt;
        if (dt < 10) {
            // For 4 s this expects 50000 + 4000.004, within one count.
            EXPECT_NEAR((double)g.m_ulEpochCnt, 50000 + dt * 1000 / (1 - 1e-6), 1.0);
        }
    }
    // GLONASS with the strict rule: SL without the time-mark flag, BL with it.
    ZrMeDspMeas gl = Rec(60, 3, 60.0);
    gl.m_otFlags.Insert(ZRME_DSP_BM);
    gl.m_otFlags.Insert(ZRME_DSP_BL);
    r.msmt.SetDspMeas(gl);
    // The last argument turns the strict rule on. As above, s1 has to be checked before s2 is
    // fetched.
    const ZrMeSigMeas& s1 = r.msmt.GetSigMeas(60, 60000, false, false, false, true);
    EXPECT_TRUE(s1.m_otFlags.IsMember(ZRME_SIG_SL));
    EXPECT_FALSE(s1.m_otFlags.IsMember(ZRME_SIG_BL));
    const ZrMeSigMeas& s2 = r.msmt.GetSigMeas(60, 60000, false, false, false, false);
    EXPECT_TRUE(s2.m_otFlags.IsMember(ZRME_SIG_BL));
}

// What the clock model gets of a satellite, by the class of its record: a least-squares
// track (class 1) keeps its code time but not its Doppler, which only echoes the aiding the
// model made; every other trusted class gives both; acquisition classes by their SNR.
TEST_F(MsmtMgr, ClockModelTakesNoLeastSquaresDoppler) {
    struct Case {
        u32 cls;
        float snr;
        bool taken, doppler;
    };
    // An SNR of -1 marks the classes whose SNR is not looked at; classes 2 and 6 need at least 7,
    // so 7 passes and 6.9 does not. Class 8 lies beyond the known range of 0 to 7 and is refused.
    const Case cases[] = {{0, -1, true, true}, {1, -1, true, false},    {3, -1, true, true},
                          {4, -1, true, true}, {5, -1, true, true},     {7, -1, true, true},
                          {2, 7, true, true},  {6, 6.9f, false, false}, {8, -1, false, false}};
    for (const Case& c : cases) {
        Rig r;
        ZrMeDspMeas m = Rec(14, 2, 30.0);
        m.m_ulClass = c.cls;
        m.m_fSnr = c.snr;
        m.m_dDoppler = -2.1e-6;
        r.msmt.SetDspMeas(m);
        // The target lies 0.2 s after the record, so the expected uncertainties below contain 0.2
        // s of growth.
        const ZrMeSigMeas& g = r.msmt.GetSigMeasForClockModel(14, 30200);
        EXPECT_EQ(g.m_otFlags.IsMember(ZRME_SIG_CL), c.taken) << "class " << c.cls;
        if (c.taken) {
            // DBL_MAX as the Doppler error is how a missing Doppler is told to the clock model;
            // the Doppler value itself is left in place.
            EXPECT_EQ(g.m_dDopplerErr < DBL_MAX, c.doppler) << "class " << c.cls;
            EXPECT_NEAR(g.m_dRstUncSec, 3e-8 + 0.2 * 1e-9, 1e-12) << "class " << c.cls;
        }
        if (c.doppler) {
            EXPECT_DOUBLE_EQ(g.m_dDoppler, -2.1e-6) << "class " << c.cls;
            // The Doppler error grows by 6e-10 per second: 1e-9 + 0.2 * 6e-10 = 1.12e-9.
            EXPECT_NEAR(g.m_dDopplerErr, 1e-9 + 0.2 * 6e-10, 1e-15) << "class " << c.cls;
        }
        // The epoch's set still carries the Doppler: only the clock model goes without it.
        const ZrMeSigMeas& s = r.msmt.GetSigMeas(14, 30200, false, false, false, false);
        EXPECT_DOUBLE_EQ(s.m_dDoppler, -2.1e-6) << "class " << c.cls;
        EXPECT_LT(s.m_dDopplerErr, 1e-8) << "class " << c.cls;
    }
}

// The last strength belongs to the close at 10000. At 24000 exactly 14000 ms have passed and the
// state holds; at 25000 it is 15000 ms and the tunnel is declared.
TEST_F(MsmtMgr, TunnelAfterMoreThan14sWithoutStrengthAndOutFourEpochsLater) {
    Rig r;
    r.msmt.SetDspMeas(Rec(3, 0, 9.9995));
    r.Close(10000);
    for (u32 t = 11000; t <= 24000; t += 1000) r.Close(t);
    EXPECT_EQ(r.msmt.m_bInTun, 0);  // 14000 exactly
    r.Close(25000);
    EXPECT_EQ(r.msmt.m_bInTun, 1);
    u32 t = 26000;
    r.msmt.SetDspMeas(Rec(3, 0, t / 1000.0 - 0.0005));
    r.Close(t);
    // Signal is back at the close of 26000, yet the state must last through the closes at 27000,
    // 28000 and 29000. It ends with the fourth further close, at 30000.
    for (u32 k = 1; k <= 4; ++k) {
        EXPECT_EQ(r.msmt.m_bInTun, 1) << k;
        t += 1000;
        r.msmt.SetDspMeas(Rec(3, 0, t / 1000.0 - 0.0005));
        r.Close(t);
    }
    EXPECT_EQ(r.msmt.m_bInTun, 0);
}

// Strength alternates between -132 and -128 dBm, so each epoch after the first is a jump of 4 dB.
// The twentieth jump falls at k = 20, the first epoch where the supervision must be off.
TEST_F(MsmtMgr, VlssIsDisabledAfterTwentyJumps) {
    Rig r;
    for (u32 k = 0; k < 21; ++k) {
        double t = 100 + k;
        r.msmt.SetDspMeas(Rec(12, 0, t - 0.0005, k % 2 ? -128.0f : -132.0f));
        r.Close((u32)(t * 1000));
        EXPECT_EQ(r.msmt.m_bVlssEnabled, k < 20 ? 1 : 0) << k;
    }
}

TEST_F(MsmtMgr, DataBitsGoToThePositionEngineAndTheFrameManagers) {
    Rig r;
    // The satellite needs a slot before its bits are accepted, so a tracking record goes in first.
    r.msmt.SetDspMeas(Rec(14, 0, 10.0));
    ZrMeChanMeasRpt a, b;
    a.m_usSvId = b.m_usSvId = 14;
    a.m_otFlags.Insert(ZRME_RPT_A);
    a.m_otFlags.Insert(ZRME_RPT_GOOD);
    b.m_otFlags.Insert(ZRME_RPT_GOOD);
    a.m_ucNumBits = b.m_ucNumBits = 10;
    a.m_ulEpochCnt = b.m_ulEpochCnt = 20000;
    b.m_aulBits[0] = 0xDEADBEEF;
    r.msmt.SetChanMeasRpt(a, b);
    ASSERT_EQ(r.pe.bits.size(), 1u);
    EXPECT_EQ(r.pe.bits[0].m_usSvId, 14);
    // The count marks the end of the report: 10 bits of 20 ms reach back 200 ms, from 20000 to
    // 19800.
    EXPECT_EQ(r.pe.bits[0].m_ulFirstBitLms, 20000u - 200);
    EXPECT_EQ(r.pe.bits[0].m_usNumBits, 10);
    // Only b was given bit words, so this shows that the delivered bits came from the second
    // report.
    EXPECT_EQ(r.pe.bits[0].m_aulBits[0], 0xDEADBEEFu);
    // SBAS: a WAAS frame manager is made on the first report; at most three.
    for (u16 sv : {33, 34, 35, 36}) {
        a.m_usSvId = b.m_usSvId = sv;
        r.msmt.SetChanMeasRpt(a, b);
    }
    // Satellites 33, 34 and 35 use up the three managers, which leaves none for 36.
    EXPECT_FALSE(r.msmt.IsWaasGeoNavMsg(36));
    // The count is still the one GPS report: SBAS reports do not pass through SetDataBits.
    EXPECT_EQ(r.pe.bits.size(), 1u);
}

// Satellite 14 comes last on purpose: the expected counter runs 1, 2, 3, 3, which shows that
// earlier refusals do not block a satellite that has a slot.
TEST_F(MsmtMgr, DataBitsOfASatelliteWithoutASlotAreRefusedAndCounted) {
    Rig r;
    r.msmt.SetDspMeas(Rec(14, 0, 10.0));
    ZrMeChanMeasRpt a, b;
    a.m_otFlags.Insert(ZRME_RPT_A);
    a.m_ucNumBits = b.m_ucNumBits = 10;
    a.m_ulEpochCnt = b.m_ulEpochCnt = 20000;
    u32 refused = 0;
    for (u16 sv : {15, 3, 60, 14}) {  // GPS, GPS, GLONASS without slots; 14 has one
        a.m_usSvId = b.m_usSvId = sv;
        r.msmt.SetChanMeasRpt(a, b);
        if (sv != 14) ++refused;
        EXPECT_EQ(r.msmt.m_ulBitsNoSlot, refused) << sv;
    }
    // Only the satellite with a slot reached the position engine.
    ASSERT_EQ(r.pe.bits.size(), 1u);
    EXPECT_EQ(r.pe.bits[0].m_usSvId, 14);
}

TEST_F(MsmtMgr, SlotDumpLongAndShort) {
    log.record.SetPriMask(0xFF);
    Rig r;
    ZrMeDspMeas m = Rec(16, 2, 10.0);
    m.m_otFlags.Insert(ZRME_DSP_BM);
    m.m_otFlags.Insert(ZRME_DSP_BL);
    m.m_otFlags.Insert(ZRME_DSP_NAV);
    r.msmt.SetDspMeas(m);
    // Code 3 gives the long form of the dump and code 167, further down, the short one.
    r.msmt.DumpSlots(3);
    std::string all = sink.All();
    EXPECT_NE(all.find("Slot[15] 0x0\n"), std::string::npos);
    EXPECT_NE(all.find("Meas{16 2 0 10.000} Time{1 10} RAW.PK.NV.BM.DOP:VTEA..rdxc\n"), std::string::npos)
        << all;
    EXPECT_NE(all.find("DspMeas[1] { 16 }\n"), std::string::npos);
    // Emptied so that the searches below see the short dump alone.
    sink.lines.clear();
    r.msmt.DumpSlots(167);
    EXPECT_NE(sink.All().find("SlotState"), std::string::npos);
    EXPECT_NE(sink.All().find(" {16 2 10.000.PK}"), std::string::npos);
}

// Each case spoils one field of an otherwise good record. The refusal has to come before a slot
// keeps it, since GetSigMeas later computes with these values; a Doppler of one, for example,
// would make its divisor 1 - Doppler zero.
TEST_F(MsmtMgr, UnsoundRecordsAreRefused) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*spoil)(ZrMeDspMeas&);
    } cases[] = {
        {"time NaN", [](ZrMeDspMeas& m) { m.m_dTimeSec = NAN; }},
        {"time beyond any clock", [](ZrMeDspMeas& m) { m.m_dTimeSec = 1e300; }},
        {"Doppler NaN", [](ZrMeDspMeas& m) { m.m_dDoppler = NAN; }},
        {"Doppler of one", [](ZrMeDspMeas& m) { m.m_dDoppler = 1.0; }},
        {"code offset infinite", [](ZrMeDspMeas& m) { m.m_fCodeOffsetSec = INFINITY; }},
        {"SS NaN", [](ZrMeDspMeas& m) { m.m_fSs = NAN; }},
    };
    for (auto& c : cases) {
        Rig r;
        ZrMeDspMeas m = Rec(15, 0, 10.0);
        c.spoil(m);
        r.msmt.SetDspMeas(m);
        EXPECT_EQ(r.msmt.GetDspMeas(15), nullptr) << c.what;
        r.Close(10000);
        // Closing without a single satellite still delivers a set, an empty one; back() depends on
        // that.
        EXPECT_EQ(Count(r.pe.sets.back()), 0u) << c.what;
    }
}

}  // namespace
