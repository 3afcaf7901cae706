// Satellite aid propagated to other times, unusable entries kept out, the binary-log
// record; the user-dynamics classes, their debounce and time stamps.
#include "zrme_sataidmgr.h"

#include <gtest/gtest.h>
#include <math.h>

#include "zrme_userdynamic.h"
#include "zrme_windmgr_fixture.h"
#include "zrutl_slog_codec.h"
#include "zrutl_test_sink.h"

namespace {

TEST(ZrMeSatAidMgr, AidIsPropagatedWithDopplerRateAndGrowingUncertainty) {
    ZrMeSatAidMgr mgr;
    ZrSatAidSet set = EmptyAidSet(50000, 345600.0, 2e-6);
    AidEntry(set, 0, 7, 0.070, 1e-6, -2.5e-6, 1e-7);
    // Slot 3 leaves a gap after slot 0, which shows that the search does not stop at an empty
    // slot.
    AidEntry(set, 3, 60, 0.069, 2e-6, 1.5e-6, 2e-8, 1e-9, true);
    // The age at the set time; 10000 ms of propagation make it the 11000 expected below.
    set.m_pEntries[0].m_ulAux = 1000;
    mgr.SetSatAid(set);
    // 10 s later: the time uncertainty gains 1 us from 1e-7 of Doppler uncertainty.
    ZrSatAidEntry* a = mgr.GetSatAid(7, 60000.0);
    ASSERT_NE(a, nullptr);
    EXPECT_NEAR(a->m_dRangeUncSec, 2e-6, 1e-15);
    EXPECT_NEAR(a->m_dRangeSec, 0.070 - 2.5e-5, 1e-15);
    EXPECT_EQ(a->m_ulAux, 11000u);
    EXPECT_DOUBLE_EQ(a->m_dDoppler, -2.5e-6);
    // Backwards too: the uncertainty grows either way.
    a = mgr.GetSatAid(7, 45000.0);
    // Five seconds back: -2.5e-6 times -5 adds 1.25e-5 s of range, while the uncertainty gains 5
    // times 1e-7.
    EXPECT_NEAR(a->m_dRangeSec, 0.070 + 1.25e-5, 1e-15);
    EXPECT_NEAR(a->m_dRangeUncSec, 1.5e-6, 1e-15);
    // With a rate: time gains Doppler x t + rate x t^2 / 2, the Doppler rate x t.
    a = mgr.GetSatAid(60, 70000.0);
    ASSERT_NE(a, nullptr);
    EXPECT_NEAR(a->m_dRangeSec, 0.069 + 1.5e-6 * 20 + 0.5 * 1e-9 * 400, 1e-15);
    EXPECT_NEAR(a->m_dDoppler, 1.5e-6 + 20e-9, 1e-18);
    // The stored entry is untouched by the answers.
    EXPECT_DOUBLE_EQ(mgr.FindEntry(7)->m_dRangeSec, 0.070);
    EXPECT_EQ(mgr.GetSatAid(8, 60000.0), nullptr);
    EXPECT_TRUE(mgr.GetAidedSvs().IsMember(7));
    EXPECT_TRUE(mgr.GetAidedSvs().IsMember(60));
    EXPECT_EQ(mgr.GetAidedSvs().Count(), 2);
    double tow, unc;
    u32 lms;
    mgr.GetGpsTimeAid(tow, unc, lms);
    EXPECT_EQ(tow, 345600.0);
    EXPECT_EQ(unc, 2e-6);
    EXPECT_EQ(lms, 50000u);
    double u = 0;
    // 52500 is 2500 ms after the set. The time uncertainty comes back as stored, since GetAidSysTm
    // does not grow it with age.
    EXPECT_DOUBLE_EQ(mgr.GetAidSysTm(52500, &u, false), 345602.5);
    EXPECT_EQ(u, 2e-6);
}

TEST(ZrMeSatAidMgr, EntriesWithoutRangeOrDopplerAreNotAided) {
    ZrMeSatAidMgr mgr;
    ZrSatAidSet set = EmptyAidSet(1000);
    AidEntry(set, 0, 3, 0.07, 1e-6, 0, 1e-7);
    AidEntry(set, 1, 4, 0.07, 1e-6, 0, 1e-7);
    // Flag 4 is ZRME_AID_DOPPLER. Without it the satellite leaves the aided list, but its entry is
    // still found.
    set.m_pEntries[1].m_otFlags.Remove(4);
    mgr.SetSatAid(set);
    EXPECT_TRUE(mgr.GetAidedSvs().IsMember(3));
    EXPECT_FALSE(mgr.GetAidedSvs().IsMember(4));
    EXPECT_NE(mgr.FindEntry(4), nullptr);
}

TEST(ZrMeSatAidMgr, UnusableNumbersAreKeptOutOfEveryAnswer) {
    struct Case {
        const char* what;
        double range, rangeUnc, dop, dopUnc, rate;
    } cases[] = {
        {"range NaN", NAN, 1e-6, 0, 1e-7, 0},           {"range unc NaN", 0.07, NAN, 0, 1e-7, 0},
        {"Doppler inf", 0.07, 1e-6, INFINITY, 1e-7, 0}, {"Doppler unc NaN", 0.07, 1e-6, 0, NAN, 0},
        {"rate NaN", 0.07, 1e-6, 0, 1e-7, NAN},         {"negative unc", 0.07, -1e-6, 0, 1e-7, 0},
    };
    // Each case spoils one number of satellite 9 in a fresh manager; satellite 10 shows that a bad
    // entry does not take its neighbours with it.
    for (auto& c : cases) {
        ZrMeSatAidMgr mgr;
        ZrSatAidSet set = EmptyAidSet(1000);
        AidEntry(set, 0, 9, c.range, c.rangeUnc, c.dop, c.dopUnc, c.rate, true);
        AidEntry(set, 1, 10, 0.07, 1e-6, 1e-6, 1e-7);
        mgr.SetSatAid(set);
        EXPECT_EQ(mgr.GetSatAid(9, 2000.0), nullptr) << c.what;
        EXPECT_FALSE(mgr.GetAidedSvs().IsMember(9)) << c.what;
        ZrSatAidEntry* ok = mgr.GetSatAid(10, 2000.0);
        ASSERT_NE(ok, nullptr) << c.what;
        EXPECT_TRUE(isfinite(ok->m_dRangeSec));
    }
    ZrMeSatAidMgr mgr;
    ZrSatAidSet set = EmptyAidSet(1000);
    AidEntry(set, 0, 9, 0.07, 1e-6, 0, 1e-7);
    mgr.SetSatAid(set);
    // The entry itself is good here; the target time that is not a number is what gets refused.
    EXPECT_EQ(mgr.GetSatAid(9, NAN), nullptr);
}

TEST(ZrMeSatAidMgr, BinaryLogRecordHoldsTheUsedEntries) {
    ZrTestSink sink;
    // The log has to be set up before SetSatAid, because the record is emitted inside that call.
    ZrTestLog log(&sink);
    ZrMeSatAidMgr mgr;
    ZrSatAidSet set = EmptyAidSet(123456, 345600.5);
    AidEntry(set, 2, 21, 0.071, 3e-6, -1e-6, 5e-8);
    AidEntry(set, 5, 55, 0.065, 4e-6, 2e-6, 6e-8);
    set.m_pEntries[5].m_usAux1 = 17;
    set.m_pEntries[5].m_ulAux3 = 99;
    mgr.SetSatAid(set);
    auto recs = sink.SlogRecords(20);
    ASSERT_EQ(recs.size(), 1u);
    ZrUtlSlogCodec r;
    r.Init(20, 0);
    memcpy(r.data, recs[0].data(), recs[0].size());
    r.length = (u16)recs[0].size();
    // Reading starts at the first byte, and the reads below must follow the order in which
    // SetSatAid writes the fields.
    r.cursor = 0;
    EXPECT_EQ(zrutl_slog_read_u8(&r), 4);  // version
    EXPECT_EQ(zrutl_slog_read_u8(&r), 2);
    EXPECT_EQ(zrutl_slog_read_u32(&r), 123456u);
    EXPECT_EQ(zrutl_slog_read_f64(&r), 345600.5);
    u16 ids[2];
    for (u32 k = 0; k < 2; ++k) {
        // Empty slots are not written, so slots 2 and 5 come out as the first and second entries.
        ids[k] = (u16)zrutl_slog_read_s16(&r);
        zrutl_slog_read_u16(&r);
        ZrUtlSet96 f;
        zrutl_slog_read_set(&r, f);
        EXPECT_TRUE(f.IsMember(1) && f.IsMember(4));
        double range = zrutl_slog_read_f64(&r);
        EXPECT_EQ(range, k ? 0.065 : 0.071);
        // Skips range uncertainty, Doppler, Doppler uncertainty and m_dAux to reach m_usAux1.
        for (int i = 0; i < 4; ++i) zrutl_slog_read_f64(&r);
        EXPECT_EQ(zrutl_slog_read_u16(&r), k ? 17 : 0);
        zrutl_slog_read_s16(&r);
        // The first entry never sets this field, so the 4 is what Reset leaves there; the second
        // was given 99 above.
        EXPECT_EQ(zrutl_slog_read_u32(&r), k ? 99u : 4u);
    }
    EXPECT_EQ(ids[0], 21);
    EXPECT_EQ(ids[1], 55);
    // The reads end exactly at the record's length, so an added or dropped field would show here.
    EXPECT_EQ(r.cursor, r.length);
}

// User dynamics: the class from the speed limit, after the debounce.
s32 ClassAfter(ZrMeUserDynamic& d, FakeMsmt& m, u16 speed, u32 epochs) {
    m.speed = speed;
    for (u32 i = 0; i < epochs; ++i) {
        m.now += 1000;
        d.Update();
    }
    return d.m_eState;
}

TEST(ZrMeUserDynamic, SpeedsGiveTheirClasses) {
    // The speeds sit on both sides of each limit: 5 and 6, 44 and 45, 83 and 84.
    struct Case {
        u16 speed;
        s32 cls;
    } cases[] = {{0, ZRME_DYN_STATIONARY}, {5, ZRME_DYN_STATIONARY}, {6, ZRME_DYN_DRIVING},
                 {44, ZRME_DYN_DRIVING},   {45, ZRME_DYN_TRAIN},     {83, ZRME_DYN_TRAIN},
                 {84, ZRME_DYN_FLYING}};
    for (auto& c : cases) {
        FakeMsmt m;
        ZrMeUserDynamic d(&m);
        // The first update takes its candidate at once.
        EXPECT_EQ(ClassAfter(d, m, c.speed, 1), c.cls) << c.speed;
        FakeMsmt m2;
        ZrMeUserDynamic d2(&m2);
        // Uses up the first update, which takes its candidate without debounce.
        ClassAfter(d2, m2, 0, 1);
        // Later a change needs four equal candidates in a row.
        EXPECT_EQ(ClassAfter(d2, m2, c.speed, 3), ZRME_DYN_STATIONARY) << c.speed;
        EXPECT_EQ(ClassAfter(d2, m2, c.speed, 1), c.cls) << c.speed;
    }
}

TEST(ZrMeUserDynamic, AlternatingCandidatesNeverChangeTheClassAndChangesAreTold) {
    FakeMsmt m;
    RecListener l;
    ZrMeUserDynamic d(&m);
    d.SetListener(&l);
    ClassAfter(d, m, 0, 1);
    // The candidates swap between train and driving, so each differs from the one before and the
    // debounce count stays at 0.
    for (int i = 0; i < 20; ++i) ClassAfter(d, m, i % 2 ? 30 : 50, 1);
    EXPECT_EQ(d.m_eState, ZRME_DYN_STATIONARY);
    EXPECT_TRUE(l.dyn.empty());
    // The loop ended on speed 30, so the third of these four epochs already brings the count to 3.
    // The fourth must not report the change again.
    ClassAfter(d, m, 30, 4);
    EXPECT_EQ(d.m_eState, ZRME_DYN_DRIVING);
    ASSERT_EQ(l.dyn.size(), 1u);
    // RecListener packs kind 1 and value 1 as 1 times 16 plus 1.
    EXPECT_EQ(l.dyn[0], 1u * 16 + 1);
}

TEST(ZrMeUserDynamic, HysteresisAndTimeStamps) {
    FakeMsmt m;
    ZrMeUserDynamic d(&m);
    m.now = 100000;
    // 14 is the first whole speed above 13.88. The speeds down to 6 stay above 5.55, so the flag
    // holds until 5 clears it.
    ClassAfter(d, m, 14, 1);
    EXPECT_EQ(d.m_bExcludeMacqLacq, 1);
    for (u16 v : {13, 10, 6}) {
        ClassAfter(d, m, v, 1);
        EXPECT_EQ(d.m_bExcludeMacqLacq, 1) << v;
    }
    ClassAfter(d, m, 5, 1);
    EXPECT_EQ(d.m_bExcludeMacqLacq, 0);
    // The single stationary candidate at speed 5 was not enough to leave driving, and 13 is still
    // too slow to set the flag again.
    EXPECT_EQ(ClassAfter(d, m, 13, 1), ZRME_DYN_DRIVING);
    EXPECT_EQ(d.m_bExcludeMacqLacq, 0);

    // Driving for 12 epochs clears the static capability for good; once stationary, the
    // motion stamps age out: no recent motion after 30 s, no limit after 180 s.
    FakeMsmt m2;
    ZrMeUserDynamic w(&m2);
    m2.now = 5000;
    // The motion count passes 10 in the eleventh epoch, which clears m_bStaticCapable.
    EXPECT_EQ(ClassAfter(w, m2, 20, 12), ZRME_DYN_DRIVING);
    EXPECT_EQ(w.m_bStaticCapable, 0);
    EXPECT_EQ(w.m_bLimitOk, 1);
    EXPECT_EQ(w.m_bDriving, 1);
    EXPECT_EQ(w.m_bNoRecentMotion, 0);
    // The class is still driving in the first three of these epochs, so the last driving stamp is
    // 20000; the class changes at 21000.
    EXPECT_EQ(ClassAfter(w, m2, 1, 4), ZRME_DYN_STATIONARY);
    ClassAfter(w, m2, 1, 29);  // the last driving stamp 30 s back
    EXPECT_EQ(w.m_bNoRecentMotion, 1);
    EXPECT_EQ(w.m_usMotionCnt, 0);
    EXPECT_EQ(w.m_bLimitOk, 1);
    // The clock is now at 200000, exactly 180000 ms after the last driving stamp, and an age equal
    // to the window is already outside it.
    ClassAfter(w, m2, 1, 150);
    EXPECT_EQ(w.m_bLimitOk, 0);
    EXPECT_EQ(w.m_bDriving, 0);
    EXPECT_EQ(w.m_bStaticCapable, 0);
}

}  // namespace
