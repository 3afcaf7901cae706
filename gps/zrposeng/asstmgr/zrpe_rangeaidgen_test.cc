// Range aids: for a known place, time and clock, the range, Doppler and window of every
// satellite in view hold the true signal offset and Doppler worked out here from
// RTKLIB's orbits; acquisition assistance, the filter's aids and the table's rules.
#include "asstmgr/zrpe_rangeaidgen.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "asstmgr/zrpe_test_asst.h"
#include "poscomp/zrpe_satpos.h"
#include "rtklib_oracle.h"
#include "zrpe_test_eph.h"
#include "zrpe_test_log.h"

namespace {

const double kC = 299792458.0, kWe = 7.2921151467e-5, kPi = 3.14159265358979;
const int kWeek = 2200;
const uint32_t kToe = 345600;
const uint32_t kTow = kToe + 900;  // s
const uint32_t kLms = 80000000;

class RangeAidTest : public ::testing::Test {
  protected:
    void SetUp() override {
        box_.time.InitializeWithGpsTime(kLms, kWeek, kTow * 1000, 10);
        box_.time.m_uCurrentLms = kLms;
        for (int prn = 1; prn <= 32; prn++) ASSERT_TRUE(zrpe_test_store_eph(box_.asst.m_gpsEph, prn, kToe));
        aid_.m_pTime = &box_.time;
        aid_.m_pSatPos = &sp_;
        aid_.m_pAsst = &box_.asst;
    }
    // The signal offset and Doppler a receiver at u would see at the receive time.
    static void Truth(int prn, const double* u, double* offset, double* doppler) {
        const rtk_eph_t eph = zrpe_test_rtk_eph(zrpe_test_eph(prn, kToe), kWeek);
        auto at = [&](double tr) {
            double tau = 0.075, rho = 0, dts = 0;
            for (int i = 0; i < 6; i++) {
                double rs[3], var;
                eph2pos(gpst2time(kWeek, tr - tau), &eph, rs, &dts, &var);
                // The Earth turns while the signal travels.
                const double a = kWe * tau;
                const double x = cos(a) * rs[0] + sin(a) * rs[1], y = -sin(a) * rs[0] + cos(a) * rs[1];
                rho = sqrt(pow(x - u[0], 2) + pow(y - u[1], 2) + pow(rs[2] - u[2], 2));
                tau = rho / kC;
            }
            return -(rho - kC * dts) / kC;
        };
        *offset = at(kTow);
        *doppler = (at(kTow + 0.5) - at(kTow - 0.5));  // d(offset)/dt: the fractional Doppler
    }
    ZrPeTestAsst box_;
    ZrPeSatPos sp_{&box_.asst};
    ZrPeRangeAidGen& aid_ = box_.rangeAid;
    ZrPeTestLog log_;
};

TEST_F(RangeAidTest, AidsHoldTheTrueOffsetAndDoppler) {
    const ZrAsstPos here = {47.3769, 8.5417, 408.0, 1000.0, 1000.0};
    box_.asst.m_asstPos.SetPosition(here, ZRPE_POS_FROM_AGPS, nullptr, nullptr);
    const double p[3] = {here.lat * kPi / 180, here.lon * kPi / 180, here.alt};
    double u[3];
    pos2ecef(p, u);
    ZrUtlSet96 eph;
    eph.Insert(1);
    int aided = 0;
    for (int prn = 1; prn <= 32; prn++) {
        if (!aid_.AddSatAid(prn, kLms, eph)) continue;
        const ZrPeRangeAid* e = aid_.Find(prn);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(1u, e->source);
        EXPECT_TRUE(e->flags & (1u << 5));
        if (e->elevation < 0) continue;  // not in view
        aided++;
        double offset, doppler;
        Truth(prn, u, &offset, &doppler);
        EXPECT_NEAR(offset, e->range, e->window) << prn;
        EXPECT_NEAR(doppler, e->doppler, e->dopplerUnc) << prn;
        // Closer than the window by far: the position is the true one.
        EXPECT_LT(fabs(offset - e->range), 3e-8) << prn;
    }
    EXPECT_GT(aided, 4);
}

// A reference position 3 km off: the windows of its uncertainty still hold the truth;
// the windows of a position claimed good to 10 m do not.
TEST_F(RangeAidTest, WrongPositionWidensTheWindows) {
    const double lat = 47.3769, lon = 8.5417, h = 408.0;
    const double p[3] = {lat * kPi / 180, lon * kPi / 180, h};
    double u[3];
    pos2ecef(p, u);
    const double offLat = lat + 3000.0 / 111200.0;
    int missed = 0, inView = 0;
    for (double acc : {5000.0, 10.0}) {
        ZrPeTestAsst box;
        box.time.InitializeWithGpsTime(kLms, kWeek, kTow * 1000, 10);
        box.time.m_uCurrentLms = kLms;
        for (int prn = 1; prn <= 32; prn++) ASSERT_TRUE(zrpe_test_store_eph(box.asst.m_gpsEph, prn, kToe));
        ZrPeSatPos sp(&box.asst);
        ZrPeRangeAidGen& g = box.rangeAid;
        g.m_pTime = &box.time;
        g.m_pSatPos = &sp;
        g.m_pAsst = &box.asst;
        box.asst.m_asstPos.SetPosition({offLat, lon, h, acc, acc / 10}, ZRPE_POS_FROM_AGPS, nullptr, nullptr);
        ZrUtlSet96 eph;
        eph.Insert(1);
        for (int prn = 1; prn <= 32; prn++) {
            if (!g.AddSatAid(prn, kLms, eph) || g.Find(prn)->elevation < 5) continue;
            const ZrPeRangeAid* e = g.Find(prn);
            double offset, doppler;
            Truth(prn, u, &offset, &doppler);
            if (acc > 1000) {
                inView++;
                EXPECT_NEAR(offset, e->range, e->window) << prn;
                EXPECT_NEAR(doppler, e->doppler, e->dopplerUnc) << prn;
            } else if (fabs(offset - e->range) > e->window) {
                missed++;
            }
        }
    }
    EXPECT_GT(inView, 4);
    EXPECT_GT(missed, 0);
}

// The filter's own aids replace the computed ones; a Doppler beyond 3000 ppb removes an
// aid and has the ephemeris it came from marked unverified.
TEST_F(RangeAidTest, FilterAidsAndBadDoppler) {
    box_.asst.m_asstPos.SetPosition({47.3769, 8.5417, 408.0, 100, 100}, ZRPE_POS_FROM_AGPS, nullptr, nullptr);
    ZrUtlSet96 eph;
    eph.Insert(1);
    int a = 0, b = 0;
    for (int prn = 1; prn <= 32 && b == 0; prn++) {
        if (!aid_.AddSatAid(prn, kLms, eph) || aid_.Find(prn)->elevation < 0) continue;
        (a == 0 ? a : b) = prn;
    }
    ASSERT_NE(0, b);
    box_.asst.m_gpsEph.m_verified.Insert((u32)b);
    ZrPeKfAidTable t{};
    t.count = 2;
    t.entry[0] = {1.5e-6, 2e-9, 0.071, 1e-6, u8(a), 123.4, 45.5};
    t.entry[1] = {3.5e-6, 2e-9, 0.072, 1e-6, u8(b), 10, 10};
    aid_.KfUpdate(kLms, &t, 20e-9, 50e-9, true);
    const ZrPeRangeAid* e = aid_.Find(a);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(1.5e-6, e->doppler);
    EXPECT_EQ(-0.071, e->range);
    EXPECT_EQ(123, e->azimuth);
    EXPECT_EQ(46, e->elevation);
    EXPECT_TRUE(aid_.m_kfUpdated.IsMember((u32)a));
    EXPECT_EQ(nullptr, aid_.Find(b));
    EXPECT_FALSE(box_.asst.m_gpsEph.IsVerified(b));
    EXPECT_TRUE(log_.Has("telling EphMgr to mark it unverified"));
    double off, unc;
    box_.asst.m_osc.GetOscOff(&off, &unc);
    EXPECT_DOUBLE_EQ(20e-9, off);
    EXPECT_EQ(u32(ZRPE_DYN_MOVING), box_.asst.m_asstPos.GetUserDyn());
}

TEST_F(RangeAidTest, AcquisitionAssistance) {
    ZrAsstAcqRecord r{};
    r.count = 20;
    r.refTowMs = kTow * 1000;
    for (int i = 0; i < 20; i++) {
        ZrAsstAcqRecord::Entry& e = r.entry[i < 16 ? i : 15];
        if (i >= 16) continue;
        e.prn = s16(i);
        e.doppler = s16(400 * (i - 8));
        e.codePhase = s16(100 + i);
        e.intCodePhase = s16(i % 3);
        e.bitNumber = s16(i % 4);
        e.windowIndex = s16(i);
        e.azIndex = 3;
        e.elIndex = 2;
        e.hasAzEl = i % 2;
        e.hasDopplerRate = 1;
        e.dopplerRateIndex = 50;
        e.dopplerUncIndex = s16(i % 5);
    }
    aid_.SetAsstAcq(r);
    for (int i = 0; i < 16; i++) {
        const ZrPeRangeAid* e = aid_.Find(i + 1);
        if (i >= 14) {
            EXPECT_EQ(nullptr, e) << i;  // only the first 14
            continue;
        }
        ASSERT_NE(nullptr, e) << i;
        const ZrAsstAcqRecord::Entry& a = r.entry[i];
        const double f = 1575.42e6;
        EXPECT_DOUBLE_EQ(a.doppler * 2.5 / f, e->doppler);
        double t = (a.bitNumber * 20 + a.intCodePhase + (1023 - a.codePhase) / 1023.0) / -1000.0 + 0.08;
        if (t < 0.04) t += 0.08;
        EXPECT_DOUBLE_EQ(-t, e->range) << i;
        EXPECT_GT(-e->range, 0.04 - 1e-12) << i;
        static const int w[16] = {512, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 192};
        EXPECT_DOUBLE_EQ(w[i] / 1023.0 / 1000.0, e->window);
        EXPECT_EQ(a.hasAzEl ? 39 : 0, e->azimuth) << i;  // (3 x 45 + 22) >> 2
        EXPECT_EQ(a.hasAzEl ? 28 : 0, e->elevation) << i;
        if (a.dopplerUncIndex != 0) {
            EXPECT_DOUBLE_EQ((50 / 42.0 - 1) / f, e->dopplerRate);
            EXPECT_DOUBLE_EQ(200.0 / (1 << a.dopplerUncIndex) / f, e->dopplerUnc);
        } else {
            EXPECT_EQ(0.0, e->dopplerRate);
            EXPECT_EQ(6e-9, e->dopplerUnc);
        }
        EXPECT_EQ(2u, e->source);
    }
    EXPECT_DOUBLE_EQ(kTow, aid_.Header().gpsTime);
    EXPECT_EQ(1.0, aid_.Header().gpsTimeUnc);
    EXPECT_TRUE(aid_.HasEnoughAid());
    // A clear that keeps assistance keeps these; a full one drops them.
    aid_.Clear(false);
    EXPECT_TRUE(aid_.HasSatAid());
    aid_.Clear(true);
    EXPECT_FALSE(aid_.HasSatAid());
    EXPECT_EQ(604800.0, aid_.Header().gpsTimeUnc);
}

// Recomputation aids the satellites in view, ages and propagates them, and starts over
// when the time becomes much better known.
TEST_F(RangeAidTest, RecomputeAidsTheSatellitesInView) {
    box_.asst.m_asstPos.SetPosition({47.3769, 8.5417, 408.0, 100, 100}, ZRPE_POS_FROM_AGPS, nullptr, nullptr);
    box_.time.m_state.unc = 200000;
    ASSERT_TRUE(aid_.RecomputeAiding(kLms, ZrUtlSet96()));
    int n = 0;
    for (int sv = 1; sv <= 70; sv++) {
        const ZrPeRangeAid* e = aid_.Find(sv);
        if (e == nullptr) continue;
        n++;
        EXPECT_GE(e->elevation, -1) << sv;
        EXPECT_GE(e->window, 4e-6) << sv;
    }
    EXPECT_GT(n, 4);
    const int first = [&] {
        for (int sv = 1; sv <= 32; sv++)
            if (aid_.Find(sv)) return sv;
        return 0;
    }();
    const double r0 = aid_.Find(first)->range, d0 = aid_.Find(first)->doppler;
    box_.time.m_uCurrentLms = kLms + 2000;
    ASSERT_TRUE(aid_.RecomputeAiding(kLms + 2000, ZrUtlSet96()));
    ASSERT_NE(nullptr, aid_.Find(first));
    if (aid_.Find(first)->ageMs == 2000) {
        EXPECT_NEAR(r0 + 2 * d0, aid_.Find(first)->range, 1e-9);
    }
    // 200000 us to 90000 us starts over; 90000 to 80000 does not.
    {
        ZrPeTestLog log;
        box_.time.m_state.unc = 90000;
        aid_.RecomputeAiding(kLms + 3000, ZrUtlSet96());
        EXPECT_TRUE(log.Has("recomputing aiding(200000, 90000)"));
    }
    {
        ZrPeTestLog log;
        box_.time.m_state.unc = 80000;
        aid_.RecomputeAiding(kLms + 4000, ZrUtlSet96());
        EXPECT_FALSE(log.Has("recomputing aiding"));
    }
    // More than 46 s without a refresh and the aids are gone; only the round robin's
    // one satellite is aided again in that call.
    auto count = [&] {
        int c = 0;
        for (int sv = 1; sv <= 70; sv++) c += aid_.Find(sv) != nullptr;
        return c;
    };
    EXPECT_GT(count(), 1);
    box_.time.m_uCurrentLms = kLms + 51000;
    aid_.RecomputeAiding(kLms + 51000, ZrUtlSet96());
    EXPECT_LE(count(), 1);
}

}  // namespace
