// Satellite positions against RTKLIB's broadcast-orbit functions on the same
// synthetic ephemerides, and the fit cache's bookkeeping.
#include "zrpe_satpos.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "asstmgr/zrpe_test_asst.h"
#include "asstmgr/zrpe_test_glnstrings.h"
#include "asstmgr/zrpe_test_sbas.h"
#include "rtklib_oracle.h"
#include "zrpe_test_eph.h"
#include "zrpe_test_log.h"

namespace {

const int kWeek = 2200;
const uint32_t kRefLms = 5000000;
const uint32_t kToe = 345600;                     // s of week (a multiple of 16)
const uint32_t kRefTowMs = kToe * 1000 - 600000;  // the reference is 10 min before toe

ZrPeEph MakeEph(int prn, uint32_t source = 1) {
    return zrpe_test_eph(prn, kToe, source);
}
rtk_eph_t ToRtk(const ZrPeEph& e) {
    return zrpe_test_rtk_eph(e, kWeek);
}

gtime_t GpsAtLms(uint32_t lms) {
    return gpst2time(kWeek, (kRefTowMs + double(int32_t(lms - kRefLms))) / 1000.0);
}

// A GPS-like almanac in broadcast integers for the given satellite byte, with the toa
// after the test's ephemerides (so newer than the almanacs derived from them).
ZrAsstAlm TestAlmanac(u8 satellite, u16 health) {
    ZrAsstAlm a{};
    a.satellite = satellite;
    a.e = 10000;
    a.toa = (u8)(kToe / 4096 + 1);
    a.deltaI = 1000;
    a.omegaDot = -170;
    a.sqrtA = 10555000;  // 5153.8 m^1/2
    a.omega0 = 1000000;
    a.omega = -2000000;
    a.m0 = 3000000;
    a.week = kWeek;
    a.health = health;
    return a;
}

class SatPosTest : public ::testing::Test {
  protected:
    void SetUp() override {
        asst_.m_pTime->InitializeWithGpsTime(kRefLms, kWeek, kRefTowMs, 10);
        asst_.m_pTime->m_uCurrentLms = kRefLms;
        for (int prn = 1; prn <= 32; prn++) ASSERT_TRUE(zrpe_test_store_eph(asst_.m_gpsEph, prn, kToe));
        eph1_.Insert(1);
    }
    uint32_t LmsOfToe() const { return kRefLms + 600000; }

    ZrPeTestAsst box_;
    ZrPeAsstMgr& asst_ = box_.asst;
    ZrPeSatPos sp_{&asst_};
    ZrUtlSet96 eph1_;
};

double Dist(const ZrPeSatState& s, const double* r) {
    return sqrt(pow(s.x - r[0], 2) + pow(s.y - r[1], 2) + pow(s.z - r[2], 2));
}

// The Keplerian computation itself: millimetres over the whole 4 h fit interval.
TEST_F(SatPosTest, KeplerOrbitAndClockMatchRtklib) {
    double maxPos = 0, maxClk = 0, maxVel = 0;
    for (int prn = 1; prn <= 32; prn++) {
        const ZrPeEph e = MakeEph(prn);
        const rtk_eph_t r = ToRtk(e);
        for (int dt = -7200; dt <= 7200; dt += 450) {
            ZrPeSatState s;
            ASSERT_EQ(1, asst_.m_gpsEph.ComputeSatPos(e, dt * 1000, dt * 1000, nullptr, &s));
            double rs[3], dts[2], var, rs2[3];
            eph2pos(gpst2time(kWeek, kToe + dt), &r, rs, dts, &var);
            maxPos = fmax(maxPos, Dist(s, rs));
            // The engine's clock is for L1 users: TGD already taken off.
            maxClk = fmax(maxClk, fabs(s.clkBias + e.tgd - dts[0]) * ZRPE_C);
            // Velocity against a 1 ms difference of the oracle's positions; the engine
            // neglects the rates of the harmonic corrections (up to 0.2 m/s with these Crc/Cus).
            eph2pos(gpst2time(kWeek, kToe + dt + 0.001), &r, rs2, dts, &var);
            const double v[3] = {(rs2[0] - rs[0]) / 0.001, (rs2[1] - rs[1]) / 0.001,
                                 (rs2[2] - rs[2]) / 0.001};
            maxVel = fmax(maxVel, sqrt(pow(s.vx - v[0], 2) + pow(s.vy - v[1], 2) + pow(s.vz - v[2], 2)));
        }
    }
    printf("Kepler vs RTKLIB: position %.4f m, clock %.5f m, velocity %.4f m/s\n", maxPos, maxClk, maxVel);
    EXPECT_LT(maxPos, 0.01);
    EXPECT_LT(maxClk, 0.001);
    EXPECT_LT(maxVel, 0.3);
}

// Through the fit cache, epoch by epoch as the filter asks: within the quadratic
// fit's own accuracy over a 60 s span (about 0.1 m), clocks within a millimetre.
TEST_F(SatPosTest, FitPathFollowsRtklibOverTenMinutes) {
    double maxPos = 0, maxClk = 0, maxVel = 0;
    for (uint32_t lms = LmsOfToe() - 300000; lms <= LmsOfToe() + 300000; lms += 1000) {
        for (int prn = 1; prn <= 32; prn++) {
            ZrPeSatState s;
            double travel = 0.0;
            ASSERT_TRUE(sp_.GetSatPos(prn, lms, travel, &s, eph1_, true)) << prn << " at " << lms;
            EXPECT_EQ(1, s.kind);
            const rtk_eph_t r = ToRtk(MakeEph(prn));
            double rs[3], dts[2], var, rs2[3];
            eph2pos(GpsAtLms(lms), &r, rs, dts, &var);
            maxPos = fmax(maxPos, Dist(s, rs));
            maxClk = fmax(maxClk, fabs(s.clkBias + MakeEph(prn).tgd - dts[0]) * ZRPE_C);
            eph2pos(GpsAtLms(lms + 1), &r, rs2, dts, &var);
            const double v[3] = {(rs2[0] - rs[0]) / 0.001, (rs2[1] - rs[1]) / 0.001,
                                 (rs2[2] - rs[2]) / 0.001};
            maxVel = fmax(maxVel, sqrt(pow(s.vx - v[0], 2) + pow(s.vy - v[1], 2) + pow(s.vz - v[2], 2)));
        }
    }
    printf("fit path vs RTKLIB: position %.4f m, clock %.5f m, velocity %.4f m/s\n", maxPos, maxClk, maxVel);
    EXPECT_LT(maxPos, 0.25);
    EXPECT_LT(maxClk, 0.01);
    EXPECT_LT(maxVel, 0.05);
    EXPECT_EQ(32, sp_.OccupiedSlots().Count());
}

// The travel time rotates the position about the Earth's axis by omega * tau.
TEST_F(SatPosTest, TravelTimeRotatesPosition) {
    const uint32_t lms = LmsOfToe();
    ZrPeSatState a, b;
    double t0 = 0.0, t1 = 0.075;
    ASSERT_TRUE(sp_.GetSatPos(7, lms, t0, &a, eph1_, false));
    ASSERT_TRUE(sp_.GetSatPos(7, lms, t1, &b, eph1_, false));
    const double w = 7.2921151467e-5 * 0.075;
    EXPECT_NEAR(a.x * cos(w) + a.y * sin(w), b.x, 0.01);
    EXPECT_NEAR(-a.x * sin(w) + a.y * cos(w), b.y, 0.01);
    EXPECT_EQ(a.z, b.z);
    EXPECT_EQ(0.0, b.vx);  // no velocity asked for
}

TEST_F(SatPosTest, FitCentreAdvancesAndRebuilds) {
    const uint32_t lms = LmsOfToe();
    ZrPeSatState s;
    double tt = 0;
    ASSERT_TRUE(sp_.GetSatPos(3, lms, tt, &s, eph1_, false));
    ASSERT_EQ(1, sp_.OccupiedSlots().Count());
    const uint32_t t0 = sp_.Fit(0).t0;
    EXPECT_EQ(lms + 30000, t0);
    // Exactly at T0: nothing to do.
    ASSERT_TRUE(sp_.GetSatPos(3, t0, tt, &s, eph1_, false));
    EXPECT_EQ(t0, sp_.Fit(0).t0);
    // 35000 ms before T0: still no advance.
    ASSERT_TRUE(sp_.GetSatPos(3, t0 - 35000, tt, &s, eph1_, false));
    EXPECT_EQ(t0, sp_.Fit(0).t0);
    // T0 + 1 ms: one 30 s step.
    ASSERT_TRUE(sp_.GetSatPos(3, t0 + 1, tt, &s, eph1_, false));
    EXPECT_EQ(t0 + 30000, sp_.Fit(0).t0);
    // More than 30000 ms past the centre: rebuilt around lms + 30000 in the same slot.
    const uint32_t c1 = sp_.Fit(0).t0;
    ASSERT_TRUE(sp_.GetSatPos(3, c1 + 30001, tt, &s, eph1_, false));
    EXPECT_EQ(c1 + 30001 + 30000, sp_.Fit(0).t0);
    // More than 35000 ms before: rebuilt as well.
    const uint32_t c2 = sp_.Fit(0).t0;
    ASSERT_TRUE(sp_.GetSatPos(3, c2 - 35001, tt, &s, eph1_, false));
    EXPECT_EQ(c2 - 35001 + 30000, sp_.Fit(0).t0);
    EXPECT_EQ(1, sp_.OccupiedSlots().Count());
    EXPECT_TRUE(sp_.FindCachedSat(3, sp_.Fit(0).t0 - 30000));
    EXPECT_FALSE(sp_.FindCachedSat(3, sp_.Fit(0).t0 + 30001));
    EXPECT_FALSE(sp_.FindCachedSat(4, sp_.Fit(0).t0));
    sp_.DropCachedSat(3);
    EXPECT_EQ(0, sp_.OccupiedSlots().Count());
}

TEST_F(SatPosTest, StaleFitsOfOtherSatellitesAreFreed) {
    const uint32_t lms = LmsOfToe();
    ZrPeSatState s;
    double tt = 0;
    ASSERT_TRUE(sp_.GetSatPos(1, lms, tt, &s, eph1_, false));
    ASSERT_TRUE(sp_.GetSatPos(2, lms + 60000, tt, &s, eph1_, false));  // T0 + 30000: not yet stale
    EXPECT_EQ(2, sp_.OccupiedSlots().Count());
    ASSERT_TRUE(sp_.GetSatPos(2, lms + 60001, tt, &s, eph1_, false));  // now sat 1's fit goes
    EXPECT_EQ(1, sp_.OccupiedSlots().Count());
    EXPECT_TRUE(sp_.OccupiedSlots().IsMember(1));
    EXPECT_EQ(2, sp_.Fit(1).svId);
    ASSERT_TRUE(sp_.GetSatPos(3, lms + 60001, tt, &s, eph1_, false));  // takes the lowest free slot
    EXPECT_EQ(3, sp_.Fit(0).svId);
}

TEST_F(SatPosTest, FullCacheFallsToAlmanac) {
    // 32 GPS and 4 QZSS satellites fill the 36 slots.
    for (int n = 1; n <= 5; n++) {
        ASSERT_TRUE(zrpe_test_store_eph(asst_.m_qzssEph, n, kToe));
    }
    const uint32_t lms = LmsOfToe();
    double tt = 0;
    ZrPeSatState s;
    for (int sv = 1; sv <= 32; sv++) ASSERT_TRUE(sp_.GetSatPos(sv, lms, tt, &s, eph1_, false));
    for (int sv = 66; sv <= 69; sv++) ASSERT_TRUE(sp_.GetSatPos(sv, lms, tt, &s, eph1_, false)) << sv;
    EXPECT_EQ(36, sp_.OccupiedSlots().Count());
    EXPECT_FALSE(sp_.GetSatPos(70, lms, tt, &s, eph1_, false));
    ASSERT_TRUE(asst_.m_alm.SetAsstAlmanac(TestAlmanac(196, 0)));  // QZSS PRN 197
    ZrUtlSet96 both;
    both.Insert(1);
    both.Insert(2);
    ASSERT_TRUE(sp_.GetSatPos(70, lms, tt, &s, both, false));
    EXPECT_EQ(4, s.kind);
    ZrPeSatState want;
    ASSERT_TRUE(asst_.m_alm.GetSatPos(3, 5, lms, &want));
    EXPECT_EQ(want.x, s.x);
    EXPECT_NEAR(26560000.0, sqrt(s.x * s.x + s.y * s.y + s.z * s.z), 200000.0);
}

TEST_F(SatPosTest, UnhealthySatelliteGetsNothing) {
    const uint32_t lms = LmsOfToe();
    // Two equal copies of an unhealthy subframe 1 confirm the satellite unhealthy.
    asst_.m_pTime->m_uCurrentLms = lms - 1000;
    ZrMeGpsSubframe sf;
    sf.m_usSvId = 9;
    sf.m_ucSubframeId = 1;
    sf.m_ulTowSec = kToe + 6;
    for (u32& w : sf.m_aulWords) w = 0;
    sf.m_aulWords[2] = 0x3Fu << 8;  // health 63
    asst_.m_gpsEph.SetDataSubFrmMeas(&sf);
    asst_.m_gpsEph.SetDataSubFrmMeas(&sf);
    ASSERT_TRUE(asst_.m_alm.SetAsstAlmanac(TestAlmanac(8, 0)));
    ZrUtlSet96 both;
    both.Insert(1);
    both.Insert(2);
    double tt = 0;
    ZrPeSatState s;
    EXPECT_FALSE(sp_.GetSatPos(9, lms, tt, &s, both, false));
    asst_.m_pTime->m_uCurrentLms = lms;
    EXPECT_TRUE(sp_.CheckSatDataState(9));
    EXPECT_FALSE(sp_.CheckSatDataState(10));
    // The mark lapses after an hour.
    asst_.m_pTime->m_uCurrentLms = lms - 1000 + 3600001;
    EXPECT_TRUE(sp_.GetSatPos(9, lms - 1000 + 3600001, tt, &s, both, false));
}

TEST_F(SatPosTest, CbeeSourceFindsNothing) {
    ZrUtlSet96 cbee;
    cbee.Insert(3);
    double tt = 0;
    ZrPeSatState s;
    EXPECT_FALSE(sp_.GetSatPos(5, LmsOfToe(), tt, &s, cbee, false));
    EXPECT_EQ(0, sp_.OccupiedSlots().Count());
}

TEST_F(SatPosTest, NoFitOutsideTheEphemerisOrWithoutTime) {
    double tt = 0;
    ZrPeSatState s;
    // 4 h fit interval: valid within 2 h (+ 5 min margin) of toe.
    EXPECT_FALSE(sp_.GetSatPos(5, LmsOfToe() + 3 * 3600000, tt, &s, eph1_, false));
    EXPECT_TRUE(sp_.GetSatPos(5, LmsOfToe() + 7000000, tt, &s, eph1_, false));
    asst_.m_pTime->ResetAndPublish();
    EXPECT_FALSE(sp_.GetSatPos(6, LmsOfToe(), tt, &s, eph1_, false));
}

// An XEV-derived fit (kind 3) replaced by a broadcast ephemeris that disagrees by
// kilometres: the advance finds a bad fit, removes the broadcast ephemeris and marks
// the satellite bad in the XEV data.
TEST_F(SatPosTest, BadFitAfterXevToBroadcastChange) {
    asst_.m_gpsEph.InvalidateEph(12);  // an XEV orbit does not replace a valid broadcast one
    ASSERT_TRUE(zrpe_test_store_eph(asst_.m_gpsEph, 12, kToe, 3));
    const uint32_t lms = LmsOfToe();
    double tt = 0;
    ZrPeSatState s;
    ASSERT_TRUE(sp_.GetSatPos(12, lms, tt, &s, eph1_, false));
    EXPECT_EQ(3, s.kind);
    ZrAsstEph b = zrpe_test_asst_eph(12, kToe, 1);
    b.m0 += int32_t(ldexp(1e-3 / ZRPE_PI, 31));  // about 26 km along the orbit
    ASSERT_EQ(1, asst_.m_gpsEph.SetAsstEph(&b, 1));
    const uint32_t t0 = sp_.Fit(0).t0;
    ZrPeTestLog log;
    EXPECT_FALSE(sp_.GetSatPos(12, t0 + 1, tt, &s, eph1_, false));
    EXPECT_TRUE(log.Has("BadFitDetected(12) (3->1) (")) << log.Text();
    EXPECT_TRUE(log.Has("Xev(12) marked bad\n")) << log.Text();
    EXPECT_TRUE(log.Has("SatPos(12) LargeAcc ")) << log.Text();
    EXPECT_EQ(2, asst_.m_gpsEph.GetEphState(12, lms, nullptr, nullptr));
    EXPECT_TRUE(asst_.m_xeo.IsSatBad(0, 12));
}

TEST_F(SatPosTest, SbasGeoNavigationAndLongitudeFallback) {
    // A type-9 message of SV 40 whose t0 (16 s units of the day) lies 8 s before the reference.
    const uint32_t tod = kRefTowMs / 1000 % 86400;
    const uint32_t t0 = tod / 16 * 16;
    const double lead = double(tod - t0);
    ZrPeTestGeoRaw raw = {};
    raw.t0 = t0 / 16;
    raw.ura = 2;
    raw.x = int32_t(lround(42164000.0 * cos(-0.5) / 0.08));
    raw.y = int32_t(lround(42164000.0 * sin(-0.5) / 0.08));
    raw.z = 2500;    // 1000 m
    raw.vx = 2400;   // 1.5 m/s
    raw.vy = -3200;  // -2 m/s
    raw.vz = 125;    // 0.5 m/s
    raw.ax = 8;      // 1e-4 m/s^2
    raw.af0 = 1000;
    raw.af1 = 11;
    asst_.m_waas.ProcessMessage(ZrPeTestType9(40, raw).m);
    const ZrPeGeoListEntry list[1] = {{127, 28.6f, 0}};
    asst_.m_waas.SetGeoList(list, 1, 0);
    ZrUtlSet96 both;
    both.Insert(1);
    both.Insert(2);
    double tt = 0;
    ZrPeSatState s;
    const double dt = 2160.0;
    const uint32_t lms = kRefLms + uint32_t((dt - lead) * 1000);
    ASSERT_TRUE(sp_.GetSatPos(40, lms, tt, &s, both, false));
    EXPECT_EQ(1, s.kind);
    EXPECT_NEAR(raw.x * 0.08 + 1.5 * dt + 0.5 * 1e-4 * dt * dt, s.x, 1e-3);
    EXPECT_NEAR(1000.0 + 0.5 * dt, s.z, 1e-5);
    EXPECT_NEAR(1000 * 4.65661287307739e-10 + 11 * 9.09494701772928e-13 * dt, s.clkBias, 1e-18);
    EXPECT_NEAR(1.5 + 1e-4 * dt, s.vx, 1e-6);
    ASSERT_TRUE(sp_.GetSatPos(40, lms + 1000, tt, &s, both, false));
    EXPECT_EQ(4, s.kind);
    EXPECT_NEAR(42164000.0 * cos(-28.6 * ZRPE_DEG2RAD), s.x, 1.0);
    EXPECT_NEAR(42164000.0 * sin(-28.6 * ZRPE_DEG2RAD), s.y, 1.0);
    EXPECT_EQ(0.0, s.vx);
    EXPECT_EQ(0.0, s.clkBias);
    raw.ura = 15;  // not to be used
    asst_.m_waas.ProcessMessage(ZrPeTestType9(40, raw).m);
    EXPECT_TRUE(sp_.CheckSatDataState(40));
    const ZrPeGeoListEntry flagged[1] = {{127, 28.6f, 1}};
    asst_.m_waas.SetGeoList(flagged, 1, 0);  // no usable navigation data and a flagged entry: nothing
    EXPECT_FALSE(sp_.GetSatPos(40, kRefLms, tt, &s, both, false));
}

TEST_F(SatPosTest, GlonassAlmanacSlotByElevation) {
    // Two slots on channel 1 (SV id 60): the one higher above the assistance position wins.
    const ZrAsstPos here = {0.0, 0.0, 0.0, 10.0, 10.0};  // ECEF (6378137, 0, 0)
    asst_.m_asstPos.SetPosition(here, ZRPE_POS_FROM_AGPS, nullptr, nullptr);
    ZrPeAlmanac a;
    a.health = 0;
    a.e = 0.001;
    a.i = 1.1257967087;
    a.sqrtA = 5050.6;
    a.omegaDot = -6.798e-9;
    a.toa = kRefTowMs / 1000;
    a.week = kWeek;
    a.source = 1;
    a.channel = 1;
    for (int slot : {3, 7}) {
        a.number = (u16)slot;
        asst_.m_alm.m_aGlns[slot - 1] = a;
        asst_.m_alm.m_current[2].Insert((u32)slot);
    }
    ZrUtlSet96 alm;
    alm.Insert(2);
    double tt = 0;
    ZrPeSatState s;
    EXPECT_FALSE(sp_.GetSatPos(60, kRefLms, tt, &s, alm, false));  // equal elevations
    ZrPeEcef user = {6378137.0, 0.0, 0.0};
    for (double m0 : {0.5, 2.5}) {
        asst_.m_alm.m_aGlns[6].m0 = m0;
        const int e3 = asst_.m_alm.ComputeSatPos(2, 0, user, asst_.m_alm.m_aGlns[2], nullptr);
        const int e7 = asst_.m_alm.ComputeSatPos(2, 0, user, asst_.m_alm.m_aGlns[6], nullptr);
        ASSERT_NE(e3, e7);
        const int slot = e3 > e7 ? 3 : 7;
        ASSERT_TRUE(sp_.GetSatPos(60, kRefLms, tt, &s, alm, false)) << m0;
        ZrPeSatState want;
        ASSERT_TRUE(asst_.m_alm.GetSatPos(2, slot, kRefLms, &want));
        EXPECT_EQ(want.x, s.x) << m0;
        EXPECT_EQ(4, s.kind);
    }
}

// ---- GLONASS broadcast ephemerides against RTKLIB's integration --------------------------------

struct GlnCase {
    double pos[3], vel[3], acc[3];
    double tau, gamma;
};

const GlnCase kGln[] = {
    {{-14256.3271, 5321.1503, 21012.4312},
     {-1.2934811, -3.0122161, -0.0948123},
     {1.8626e-9, 0, -2.7940e-9},
     -1.23e-4,
     9.09e-13},
    {{18000.5, -14000.25, 8000.125}, {1.2, 1.1, -2.9}, {-9.3e-10, 1.8e-9, 0}, 3.4e-5, -1.8e-12},
    {{2500.0, 23000.0, -11000.0}, {-0.5, 1.3, 2.95}, {0, -3.7e-9, 9.3e-10}, 7.5e-6, 0.0},
};

// GLONASS references fall on a 15-minute boundary of the Moscow day.
const uint32_t kGlnTowMs = kRefTowMs / 900000 * 900000;

// The case's orbit as broadcast strings 1-4 of an SV id, completed at the current LMS; the
// GPS time of its tb in *tb.
GlnCase PutGlnEph(ZrPeAsstMgr& asst, int sv, const GlnCase& c, unsigned slot, double* tb = nullptr) {
    ZrPeTestGlnRaw r;
    memset(&r, 0, sizeof(r));
    memcpy(r.pos, c.pos, sizeof(r.pos));
    memcpy(r.vel, c.vel, sizeof(r.vel));
    memcpy(r.acc, c.acc, sizeof(r.acc));
    r.tau = c.tau;
    r.gamma = c.gamma;
    r.n = slot;
    r.m = 1;
    const int64_t ref = ZrPeTestGlnTimes(&asst.m_pTime->m_conv, kWeek, int(kGlnTowMs / 1000), &r);
    if (tb) *tb = double(ref - int64_t(kWeek) * 604800);
    ZrMeGlnsString str[4];
    ZrPeTestGlnStrings(r, sv - 59, str);
    for (int i = 0; i < 4; i++) asst.m_glnEph.SetString(str[i], uint32_t(i + 1));
    GlnCase q = c;
    for (int i = 0; i < 3; i++) {
        q.pos[i] = ZrPeTestQuant(c.pos[i], ldexp(1.0, -11));
        q.vel[i] = ZrPeTestQuant(c.vel[i], ldexp(1.0, -20));
        q.acc[i] = ZrPeTestQuant(c.acc[i], ldexp(1.0, -30));
    }
    q.tau = ZrPeTestQuant(c.tau, ldexp(1.0, -30));
    q.gamma = ZrPeTestQuant(c.gamma, ldexp(1.0, -40));
    return q;
}

TEST(GlnsSatPos, BroadcastOrbitAndClockMatchRtklib) {
    double maxPos = 0, maxClk = 0, maxVel = 0;
    for (int k = 0; k < 3; k++) {
        const GlnCase& c = kGln[k];
        const int sv = 52 + 3 * k;
        for (int dt = -1800; dt <= 1800; dt += 150) {
            ZrPeTestAsst box;
            ZrPeAsstMgr& asst = box.asst;
            asst.m_pTime->InitializeWithGpsTime(kRefLms, kWeek, kGlnTowMs, 10);
            asst.m_pTime->m_state.glnsValid = 1;
            asst.m_pTime->m_state.tauGpsValid = 1;
            asst.m_pTime->m_state.tauGps = 0.0;
            asst.m_pTime->m_uCurrentLms = kRefLms;
            double tb = 0;
            const GlnCase q = PutGlnEph(asst, sv, c, 5 + k, &tb);
            ZrPeSatPos sp(&asst);
            ZrUtlSet96 src;
            src.Insert(1);
            ZrPeSatState s;
            double tt = 0;
            const uint32_t lms = kRefLms + uint32_t(lround((tb - kGlnTowMs / 1000.0 + dt) * 1000));
            ASSERT_TRUE(sp.GetSatPos(sv, lms, tt, &s, src, true));
            rtk_geph_t g;
            memset(&g, 0, sizeof(g));
            g.sat = satno(4, 5 + k);
            g.toe = gpst2time(kWeek, tb);
            for (int i = 0; i < 3; i++) {
                g.pos[i] = q.pos[i] * 1000;
                g.vel[i] = q.vel[i] * 1000;
                g.acc[i] = q.acc[i] * 1000;
            }
            g.taun = q.tau;
            g.gamn = q.gamma;
            double rs[3], dts[2], var, rs2[3];
            const gtime_t t = gpst2time(kWeek, tb + dt);
            geph2pos(t, &g, rs, dts, &var);
            maxPos = fmax(maxPos, Dist(s, rs));
            maxClk = fmax(maxClk, fabs(s.clkBias - dts[0]) * ZRPE_C);
            gtime_t t2 = t;
            t2.sec += 0.001;
            geph2pos(t2, &g, rs2, dts, &var);
            const double v[3] = {(rs2[0] - rs[0]) / 0.001, (rs2[1] - rs[1]) / 0.001,
                                 (rs2[2] - rs[2]) / 0.001};
            maxVel = fmax(maxVel, sqrt(pow(s.vx - v[0], 2) + pow(s.vy - v[1], 2) + pow(s.vz - v[2], 2)));
            EXPECT_EQ(1, s.kind);
        }
    }
    printf("GLONASS vs RTKLIB: position %.4f m, clock %.6f m, velocity %.5f m/s\n", maxPos, maxClk, maxVel);
    EXPECT_LT(maxPos, 0.05);
    EXPECT_LT(maxClk, 1e-6);
    EXPECT_LT(maxVel, 0.001);
}

TEST(GlnsSatPos, StepsOfSixtySecondsThenTheRest) {
    const GlnCase& c = kGln[0];
    auto manual = [&](std::initializer_list<double> steps) {
        double st[9] = {c.pos[0], c.pos[1], c.pos[2], c.vel[0], c.vel[1],
                        c.vel[2], c.acc[0], c.acc[1], c.acc[2]};
        for (double h : steps) ZrPeSatPos::IntegrateGlnsOrbit(st, h);  // each below 60: one step
        return std::vector<double>(st, st + 6);
    };
    auto whole = [&](double dt) {
        double st[9] = {c.pos[0], c.pos[1], c.pos[2], c.vel[0], c.vel[1],
                        c.vel[2], c.acc[0], c.acc[1], c.acc[2]};
        ZrPeSatPos::IntegrateGlnsOrbit(st, dt);
        return std::vector<double>(st, st + 6);
    };
    // 150 s: two 60 s steps and one of 30 s (a single 59.999 s step stands in for the
    // exact 60 s steps only approximately, so 60 s steps are built from two halves' worth).
    EXPECT_EQ(whole(59.0), manual({59.0}));
    EXPECT_EQ(whole(-59.0), manual({-59.0}));
    std::vector<double> a = whole(150.0);
    double st[9] = {c.pos[0], c.pos[1], c.pos[2], c.vel[0], c.vel[1], c.vel[2], c.acc[0], c.acc[1], c.acc[2]};
    ZrPeSatPos::IntegrateGlnsOrbit(st, 60.0);
    ZrPeSatPos::IntegrateGlnsOrbit(st, 60.0);
    ZrPeSatPos::IntegrateGlnsOrbit(st, 30.0);
    EXPECT_EQ(a, std::vector<double>(st, st + 6));
    std::vector<double> z = whole(0.0);
    EXPECT_EQ(c.pos[0], z[0]);
}

TEST(GlnsSatPos, TauGpsAndTimeNeeded) {
    ZrPeTestAsst box;
    ZrPeAsstMgr& asst = box.asst;
    asst.m_pTime->InitializeWithGpsTime(kRefLms, kWeek, kGlnTowMs, 10);
    asst.m_pTime->m_uCurrentLms = kRefLms;
    GlnCase c = kGln[1];
    memset(c.acc, 0, sizeof(c.acc));
    c.tau = 1e-5;
    c.gamma = 1e-12;
    double tb = 0;
    const GlnCase q = PutGlnEph(asst, 55, c, 4, &tb);
    const double dt = kGlnTowMs / 1000.0 + 1.0 - tb;
    // GPS time with a known offset also gives GLONASS time; take it away for the check.
    asst.m_pTime->m_state.glnsValid = 0;
    ZrPeSatPos sp(&asst);
    ZrUtlSet96 src;
    src.Insert(1);
    ZrPeSatState s;
    double tt = 0;
    EXPECT_FALSE(sp.GetGlnsSatPos(55, kRefLms + 1000, tt, src, &s));  // no GLONASS time
    asst.m_pTime->m_state.glnsValid = 1;
    EXPECT_FALSE(sp.GetGlnsSatPos(55, kRefLms + 1000, tt, src, &s));  // no tauGPS
    asst.m_pTime->m_state.tauGpsValid = 1;
    asst.m_pTime->m_state.tauGps = 3e-7;
    ASSERT_TRUE(sp.GetGlnsSatPos(55, kRefLms + 1000, tt, src, &s));
    EXPECT_NEAR(-(q.tau - q.gamma * dt + 3e-7), s.clkBias, 1e-18);
    EXPECT_EQ(q.gamma, s.clkDrift);
    const uint32_t end = kRefLms + uint32_t((tb - kGlnTowMs / 1000.0 + 1800) * 1000);
    EXPECT_TRUE(sp.GetGlnsSatPos(55, end, tt, src, &s));
    EXPECT_FALSE(sp.GetGlnsSatPos(55, end + 1000, tt, src, &s));  // beyond the interval
}

// ---- geometry -----------------------------------------------------------------------------------

TEST_F(SatPosTest, AzimuthElevationAndRotationCache) {
    ZrPeLla u = {45.0, 10.0, 100.0};
    ZrPeEcef ue;
    zrpe_lla_to_ecef(&ue, &u);
    // A point 20000 km straight up, one to the north-east at 30 degrees elevation.
    ZrPeMatrix rot;
    zrpe_ecef_to_ned_rotation(&rot, u.lat, u.lon);
    auto place = [&](double az, double el, double range) {
        const double n = cos(el) * cos(az), e = cos(el) * sin(az), d = -sin(el);
        ZrPeSatState s;
        s.Clear();
        // ECEF = R^T * ned
        s.x = ue.x + range * (*rot.At(1, 1) * n + *rot.At(2, 1) * e + *rot.At(3, 1) * d);
        s.y = ue.y + range * (*rot.At(1, 2) * n + *rot.At(2, 2) * e + *rot.At(3, 2) * d);
        s.z = ue.z + range * (*rot.At(1, 3) * n + *rot.At(2, 3) * e + *rot.At(3, 3) * d);
        return s;
    };
    const struct {
        double az, el;
    } dirs[] = {{0, 89.9}, {45, 30}, {135, 5}, {270, 60}, {359.5, 10}, {200, -5}};
    for (const auto& d : dirs) {
        const ZrPeSatState s = place(d.az * ZRPE_DEG2RAD, d.el * ZRPE_DEG2RAD, 2.0e7);
        double az, el;
        ZrPeMatrix le, ll, r;
        const double range = sp_.ComputeAzElRange(s, ue, u.lat, u.lon, u.alt, &le, &ll, &az, &el, &r);
        EXPECT_NEAR(2.0e7, range, 1e-6);
        EXPECT_NEAR(d.el, el, 1e-9);
        EXPECT_NEAR(d.az, az, 1e-7);
        EXPECT_GE(az, 0.0);
        EXPECT_LT(az, 360.0);
        EXPECT_EQ(3, r.m_sRows);
        EXPECT_EQ(1, le.m_sRows);
        EXPECT_EQ(3, le.m_sCols);
        EXPECT_NEAR(-sin(d.el * ZRPE_DEG2RAD), *ll.At(3, 1), 1e-12);
    }
    // A move under the tolerances keeps the cached rotation; beyond them it is rebuilt.
    const ZrPeSatState s = place(0, 45 * ZRPE_DEG2RAD, 2.0e7);
    ZrPeMatrix r1, r2;
    sp_.ComputeAzElRange(s, ue, u.lat + 0.0009, u.lon, u.alt + 99, nullptr, nullptr, nullptr, nullptr, &r1);
    EXPECT_EQ(0, memcmp(r1.m_adElem, rot.m_adElem, sizeof(rot.m_adElem)));
    sp_.ComputeAzElRange(s, ue, u.lat + 0.0011, u.lon, u.alt, nullptr, nullptr, nullptr, nullptr, &r2);
    EXPECT_NE(0, memcmp(r2.m_adElem, rot.m_adElem, sizeof(rot.m_adElem)));
    ZrPeMatrix los;
    EXPECT_NEAR(2.0e7, sp_.ComputeRange(s, ue, &los), 1e-6);
    EXPECT_NEAR(1.0, sqrt(pow(*los.AtFlat(1), 2) + pow(*los.AtFlat(2), 2) + pow(*los.AtFlat(3), 2)), 1e-15);
}

}  // namespace
