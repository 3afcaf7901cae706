// The filter's satellite states and atmospheric delays: delay models against RTKLIB,
// the transmit-time states against the orbit oracle, and the two caches' rules.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "asstmgr/zrpe_test_asst.h"
#include "rtklib_oracle.h"
#include "zrpe_test_eph.h"
#include "zrpe_kf.h"
#include "zrpe_test_log.h"

namespace {

const int kWeek = 2200;
const uint32_t kRefLms = 7000000;
const uint32_t kToe = 432000;
const uint32_t kRefTowMs = kToe * 1000;  // the reference is at toe

const double kDefAlpha[4] = {1.211e-8, 1.49e-8, -5.96e-8, -1.192e-7};
const int32_t kDefBeta[4] = {96260, 81920, -196600, -393200};

// ---- delay models against RTKLIB -----------------------------------------------------------------

TEST(AtmosModels, KlobucharMatchesRtklib) {
    double ion[8];
    for (int i = 0; i < 4; i++) {
        ion[i] = float(kDefAlpha[i]);  // the engine hands the coefficients in as floats
        ion[4 + i] = float(kDefBeta[i]);
    }
    double maxErr = 0;
    int n = 0;
    for (double lat : {-75.0, -40.0, -5.0, 0.0, 22.5, 51.5, 80.0})
        for (double lon : {-179.9, -90.0, -30.0, 0.0, 45.0, 120.0, 179.9})
            for (double az : {0.0, 77.0, 181.0, 300.0})
                for (double el : {0.5, 5.0, 15.0, 40.0, 89.0})
                    for (uint32_t tow : {0u, 3600000u * 7, 3600000u * 14 + 1234, 3600000u * 20, 604799000u}) {
                        const ZrPeGpsTime t = {kWeek, tow, 0, 0, 0};
                        const ZrPeLla u = {lat, lon, 120.0};
                        const double ours = zrpe_klobuchar_delay(&t, &u, az, el, nullptr);
                        const double pos[3] = {lat * M_PI / 180, lon * M_PI / 180, 120.0};
                        const double azel[2] = {az * M_PI / 180, el * M_PI / 180};
                        const double ref = ionmodel(gpst2time(kWeek, tow / 1000.0), ion, pos, azel);
                        maxErr = fmax(maxErr, fabs(ours - ref));
                        EXPECT_NEAR(ref, ours, 1e-3)
                            << lat << " " << lon << " az " << az << " el " << el << " tow " << tow;
                        n++;
                    }
    printf("Klobuchar vs RTKLIB: %d directions, max difference %.6f m\n", n, maxErr);
}

// The engine's own tropospheric model against Saastamoinen with a standard
// atmosphere (RTKLIB, 70 % humidity): both are empirical, and they agree within 8 %
// down to 10 degrees (the engine's zenith delay is 6 % higher at 5 km) and within 15 %
// down to 5 degrees.
TEST(AtmosModels, TroposphereCloseToSaastamoinen) {
    for (double h : {0.0, 500.0, 1500.0, 3000.0, 5000.0})
        for (double el : {5.0, 7.0, 10.0, 15.0, 20.0, 30.0, 45.0, 60.0, 89.0}) {
            const double pos[3] = {45.0 * M_PI / 180, 7.0 * M_PI / 180, h};
            const double azel[2] = {0.0, el * M_PI / 180};
            const double ref = tropmodel(gpst2time(kWeek, 0), pos, azel, 0.7);
            const double ours = zrpe_tropo_delay(el, float(h));
            const double tol = el >= 10 ? 0.08 : 0.15;
            EXPECT_NEAR(1.0, ours / ref, tol)
                << "h " << h << " el " << el << " ours " << ours << " ref " << ref;
        }
}

// ---- the filter's satellite states ----------------------------------------------------------------

ZrPeEph MakeEph(int prn) {
    return zrpe_test_eph(prn, kToe);
}

class KfSatStateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        asst_.m_pTime->InitializeWithGpsTime(kRefLms, kWeek, kRefTowMs, 10);
        for (int prn = 1; prn <= 12; prn++) ASSERT_TRUE(zrpe_test_store_eph(asst_.m_gpsEph, prn, kToe));
        kf_.m_iRaimAlarm = 0;
        const ZrPeLla u = {47.4, 8.5, 450.0};
        zrpe_lla_to_ecef(&pt_.ecef, &u);
        pt_.timeOffset = 0.0;
    }
    // A satellite above this user.
    int VisibleSv() {
        for (int sv = 1; sv <= 12; sv++)
            if (asst_.IsSatVisible(sv, kRefLms, pt_.ecef)) return sv;
        return 0;
    }
    int HiddenSv() {
        for (int sv = 1; sv <= 12; sv++)
            if (!asst_.IsSatVisible(sv, kRefLms, pt_.ecef)) return sv;
        return 0;
    }

    ZrPeTestAsst box_;
    ZrPeAsstMgr& asst_ = box_.asst;
    ZrPeSatPos sp_{&asst_};
    ZrPeMsmtMgr msmt_;
    ZrPeKF kf_{&asst_, &sp_, &msmt_};
    ZrPeZrhPoint pt_;
};

// The iterated state sits at the transmit time: its range over c equals the travel
// time used, and the position is RTKLIB's at that GPS time, turned by the Earth's
// rotation during the travel.
TEST_F(KfSatStateTest, IterativeStateAtTransmitTimeMatchesRtklib) {
    const int sv = VisibleSv();
    ASSERT_NE(0, sv);
    const uint32_t t = kRefLms + 15000;
    ZrPeSatState s;
    ASSERT_EQ(0, kf_.GetSatState(sv, t, pt_, &s, true));
    EXPECT_EQ(1u, kf_.m_satCache.m_uIterative);
    const double tau = sp_.ComputeRange(s, pt_.ecef, nullptr) / ZRPE_C;
    const uint32_t tx = t - uint32_t(tau * 1000 + 0.5);
    const ZrPeEph e = MakeEph(sv);
    const rtk_eph_t r = zrpe_test_rtk_eph(e, kWeek);
    double rs[3], dts[2], var;
    eph2pos(gpst2time(kWeek, (kRefTowMs + (tx - kRefLms)) / 1000.0), &r, rs, dts, &var);
    const double w = 7.2921151467e-5 * tau;
    const double xr = rs[0] * cos(w) + rs[1] * sin(w), yr = -rs[0] * sin(w) + rs[1] * cos(w);
    // Within the fit cache's accuracy.
    const double err = sqrt(pow(s.x - xr, 2) + pow(s.y - yr, 2) + pow(s.z - rs[2], 2));
    EXPECT_LT(err, 0.25);
    EXPECT_NEAR(dts[0] - e.tgd, s.clkBias, 1e-9);
    // Second lookup within 2 s of the epoch: a cache hit with the same state.
    kf_.m_uEpochMeasLms = t;
    ZrPeSatState again;
    ASSERT_EQ(0, kf_.GetSatState(sv, t, pt_, &again, true));
    EXPECT_EQ(1u, kf_.m_satCache.m_uHits);
    EXPECT_EQ(s.x, again.x);
    EXPECT_EQ(s.clkBias, again.clkBias);
}

TEST_F(KfSatStateTest, StateFromMeasuredPseudorange) {
    const int sv = VisibleSv();
    ASSERT_NE(0, sv);
    const uint32_t t = kRefLms + 20000;
    ZrPeSvDoppler& d = msmt_.GetSvDoppler(sv);
    d.timeTag = t;
    d.wholeMs = 70;
    d.prMeters = 123456.0;
    d.flags.Insert(PR_PRESENT);
    ZrPeSatState s, direct;
    ASSERT_EQ(0, kf_.GetSatState(sv, t, pt_, &s, false));
    EXPECT_EQ(1u, kf_.m_satCache.m_uFromPr);
    EXPECT_EQ(0u, kf_.m_satCache.m_uIterative);
    const double pr = 70 * 299792.458 + 123456.0;
    double travel = pr / ZRPE_C;
    ZrUtlSet96 src;
    src.Insert(1);
    ASSERT_TRUE(sp_.GetSatPos(sv, t - uint32_t(pr / ZRPE_C * 1000 + 0.5), travel, &direct, src, true));
    EXPECT_EQ(direct.x, s.x);
    EXPECT_EQ(direct.y, s.y);
    EXPECT_EQ(direct.z, s.z);
    EXPECT_EQ(direct.vx, s.vx);
    EXPECT_EQ(direct.clkBias, s.clkBias);
    EXPECT_EQ(direct.kind, s.kind);
    // A record of another epoch or without the whole milliseconds falls to iteration.
    d.timeTag = t + 1;
    ZrPeSatState it;
    ASSERT_EQ(0, kf_.GetSatState(sv, t + 5000, pt_, &it, false));
    EXPECT_EQ(1u, kf_.m_satCache.m_uIterative);
}

TEST_F(KfSatStateTest, BelowHorizonAndNoState) {
    const int hidden = HiddenSv();
    ASSERT_NE(0, hidden);
    ZrPeSatState s;
    EXPECT_EQ(1, kf_.GetSatState(hidden, kRefLms, pt_, &s, true));
    EXPECT_EQ(0, kf_.GetSatState(hidden, kRefLms, pt_, &s, false));
    EXPECT_EQ(2, kf_.GetSatState(20, kRefLms, pt_, &s, false));  // no ephemeris
    EXPECT_EQ(2, kf_.GetSatState(71, kRefLms, pt_, &s, false));  // not a satellite
}

TEST(SatStateCache, WindowModeAndCbee) {
    ZrPeSatStateCache c;
    ZrPeSatState s;
    s.Clear();
    s.kind = 1;
    s.x = 1.0;
    c.Store(5, 10000, s);
    EXPECT_NE(nullptr, c.Lookup(5, 10000, 8000, 0, false));   // 2000 ms after the reference
    EXPECT_EQ(nullptr, c.Lookup(5, 10000, 7999, 0, false));   // 2001 ms: miss
    EXPECT_EQ(nullptr, c.Lookup(5, 10000, 10001, 0, false));  // before the reference
    EXPECT_EQ(nullptr, c.Lookup(5, 10001, 10000, 0, false));  // another time tag
    EXPECT_EQ(nullptr, c.Lookup(5, 10000, 9000, 1, false));   // RAIM alarm state 1
    EXPECT_EQ(nullptr, c.Lookup(6, 10000, 9000, 0, false));
    EXPECT_EQ(1u, c.m_uHits);
    s.kind = 5;
    c.Store(5, 12000, s);
    EXPECT_EQ(1, c.m_usedSlots.Count());  // the same SV reuses its slot
    ZrPeTestLog log;
    EXPECT_EQ(nullptr, c.Lookup(5, 12000, 12000, 0, false));
    EXPECT_TRUE(log.Has("<SKFNAV> Stop using Cache from CBEE.\n")) << log.Text();
    EXPECT_NE(nullptr, c.Lookup(5, 12000, 12000, 0, true));
}

TEST(SatStateCache, FullCacheEvictsOldest) {
    ZrPeSatStateCache c;
    ZrPeSatState s;
    s.Clear();
    for (int sv = 1; sv <= 28; sv++) c.Store(sv, 100000 + (sv == 9 ? 0 : 1000 * sv), s);
    EXPECT_EQ(28, c.m_usedSlots.Count());
    c.Store(40, 500000, s);
    EXPECT_TRUE(c.m_cachedSvs.IsNotMember(9));  // the smallest time went
    EXPECT_TRUE(c.m_cachedSvs.IsMember(40));
    EXPECT_TRUE(c.m_cachedSvs.IsMember(1));
    EXPECT_EQ(28, c.m_cachedSvs.Count());
    EXPECT_NE(nullptr, c.Lookup(40, 500000, 500000, 0, false));
}

ZrPeAtmosCorr Corr(double iono) {
    ZrPeAtmosCorr c;
    c.Init();
    c.ionoModel = iono;
    c.ionoWaas = c.tropo = 0;
    c.kinds.Insert(1);
    return c;
}

TEST(AtmosCache, DirectionAndPositionTolerances) {
    CachedAtmosDelays d;
    EXPECT_EQ(1u, d.m_uNextEvict);
    const ZrPeLla p = {10, 20, 100};
    d.Store(1000, p, 1.0, 30.0, Corr(5.0));
    EXPECT_EQ(1u, d.m_validity);
    EXPECT_TRUE(d.Lookup(1000, p, 5.6, 32.6).kinds.IsMember(1));  // rounds to 6 / 33
    EXPECT_FALSE(d.Lookup(1000, p, 6.6, 30).kinds.IsMember(1));
    EXPECT_FALSE(d.Lookup(1000, p, 359.0, 30).kinds.IsMember(1));  // no wrap-around
    EXPECT_FALSE(d.Lookup(1000, p, 1, 33.6).kinds.IsMember(1));
    // Position and time tolerances.
    EXPECT_TRUE(d.Lookup(600999, {10.09, 19.91, 999.9}, 1, 30).kinds.IsMember(1));
    ZrPeLla far = p;
    far.alt += 1000.0;  // exactly 1000 m: dropped
    EXPECT_EQ(0u, d.Revalidate(1000, far));
    d.Store(1000, p, 1.0, 30.0, Corr(5.0));
    EXPECT_EQ(0u, d.Revalidate(601000, p));
}

TEST(AtmosCache, SeventeenthDirectionReusesEvictionSlot) {
    CachedAtmosDelays d;
    const ZrPeLla p = {10, 20, 100};
    for (int i = 0; i < 16; i++) d.Store(1000, p, 20.0 * i, 10.0, Corr(i));
    EXPECT_EQ(0xFFFFu, d.m_validity);
    ZrPeTestLog log;
    d.Store(1000, p, 5.0, 80.0, Corr(99));
    EXPECT_TRUE(log.Has("Cache full!\n")) << log.Text();
    EXPECT_TRUE(log.Has("m_validity before = 0000FFFD\n")) << log.Text();
    EXPECT_TRUE(log.Has("storing in slot 1\n")) << log.Text();
    EXPECT_TRUE(log.Has("m_validity after = 0000FFFF\n")) << log.Text();
    EXPECT_EQ(0xFFFFu, d.m_validity);
    EXPECT_EQ(99.0, d.m_aSlots[1].corr.ionoModel);  // next eviction slot 1 after construction
    EXPECT_EQ(2u, d.m_uNextEvict);
    for (int i = 0; i < 15; i++) d.Store(1000, p, 3.0, 85.0, Corr(i));
    EXPECT_EQ(1u, d.m_uNextEvict);  // 16 wrapped to 0, then on
    d.DropKind(1);
    for (int i = 0; i < 16; i++) EXPECT_FALSE(d.m_aSlots[i].corr.kinds.IsMember(1));
}

TEST_F(KfSatStateTest, AtmosCorrectionsModelWaasAndEvaluationFlag) {
    ZrPeIonoModel m;
    for (int i = 0; i < 4; i++) {
        m.alpha[i] = kDefAlpha[i];
        m.beta[i] = kDefBeta[i];
    }
    m.valid = 1;
    const ZrPeLla u = {47.4, 8.5, 450.0};
    ZrPeAtmosCorr c;
    // Broadcast model.
    kf_.GetAtmosCorrections(kRefLms, u, 100.0, 35.0, &c, &m);
    EXPECT_TRUE(c.kinds.IsMember(1));
    EXPECT_TRUE(c.kinds.IsMember(3));
    ZrPeGpsTime g = {kWeek, kRefTowMs, 0, 0, 0};
    ZrPeKlobCoef k;
    for (int i = 0; i < 4; i++) {
        k.alpha[i] = float(kDefAlpha[i]);
        k.beta[i] = float(kDefBeta[i]);
    }
    EXPECT_DOUBLE_EQ(zrpe_klobuchar_delay(&g, &u, 100.0, 35.0, &k), c.ionoModel);
    EXPECT_DOUBLE_EQ(zrpe_tropo_delay(35.0, 450.0f), c.tropo);
    // The same direction from the cache, troposphere recomputed for the new elevation.
    kf_.GetAtmosCorrections(kRefLms + 1000, u, 101.0, 36.0, &c, nullptr);
    EXPECT_TRUE(c.kinds.IsMember(1));
    EXPECT_DOUBLE_EQ(zrpe_tropo_delay(36.0, 450.0f), c.tropo);
    // WAAS grid first when available; one evaluation clears the flag.
    asst_.m_bWaasIonoAvailable = 1;
    // Grid cells of latitudes 40-50 monitored, 3.25 m vertical.
    asst_.m_waas.SetUserLatLon(float(u.lat), float(u.lon));
    for (int j = 0; j < ZrPeWaasMgr::kGrid; j++)
        for (int i = 3; i <= 5; i++) asst_.m_waas.m_aGrid[i][j] = {26, 0, 0};
    double want = 0, wantVar = 0;
    ASSERT_TRUE(asst_.m_waas.GetIonoCorrection(20.0f, 250.0f, &want, &wantVar));
    {
        ZrPeTestLog log;
        kf_.GetAtmosCorrections(kRefLms, u, 250.0, 20.0, &c, &m);
        char line[96];
        snprintf(line, sizeof line, "WAASDATA Got iono parameters[az 250.000000 el 20.000000]: Dly:%2.2f\n",
                 want);
        EXPECT_TRUE(log.Has(line)) << log.Text();
    }
    EXPECT_TRUE(c.kinds.IsMember(2));
    EXPECT_FALSE(c.kinds.IsMember(1));
    EXPECT_EQ(want, c.ionoWaas);
    EXPECT_GT(want, 3.25);  // slant
    EXPECT_EQ(0, asst_.m_bIonoEval);
    // Until the next filter update a new direction gets no ionospheric delay.
    kf_.GetAtmosCorrections(kRefLms, u, 170.0, 60.0, &c, &m);
    EXPECT_FALSE(c.kinds.IsMember(1));
    EXPECT_FALSE(c.kinds.IsMember(2));
    EXPECT_TRUE(c.kinds.IsMember(3));
    asst_.m_bIonoEval = 1;
    // Grid without this direction: the model.
    kf_.GetAtmosCorrections(kRefLms, u, 170.0, 3.0, &c, &m);
    EXPECT_TRUE(c.kinds.IsMember(1));
    EXPECT_EQ(1, asst_.m_bIonoEval);
    // Without WAAS, GPS time or model: troposphere only.
    asst_.m_bWaasIonoAvailable = 0;
    asst_.m_pTime->ResetAndPublish();
    kf_.GetAtmosCorrections(kRefLms, u, 300.0, 50.0, &c, &m);
    EXPECT_EQ(1, c.kinds.Count());
}

}  // namespace
