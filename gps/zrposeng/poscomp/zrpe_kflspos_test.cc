// Least-squares position and velocity on epochs synthesised with RTKLIB's orbits and
// clocks: the truth is recovered, and the selection, size and plausibility rules hold.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include "zrpe_test_log.h"
#include "zrpe_test_sky.h"

namespace {

const uint32_t kLms = ZrPeTestSky::kRefLms + 20000;

class LsPosTest : public ::testing::Test {
  protected:
    void SetUp() override {
        truth_ = {47.4, 8.5, 450.0, 14.0, -14.0, 0.0, 30000.0, 50.0};
        obs_ = sky_.Observe(truth_, kLms, 5.0, 12);
        ASSERT_GE(obs_.size(), 8u);
        Seed(300, -200, 40, -700);
    }
    // The filter's point: the truth moved by (n, e, d) m, its clock off by db m.
    void Seed(double n, double e, double d, double db) {
        const ZrPeLla t = {truth_.lat, truth_.lon, truth_.alt};
        const ZrPeNed off = {n, e, d};
        zrpe_lla_add_ned(&kf_.m_refLla, &t, &off);
        kf_.m_dBc = truth_.bias + db;
        kf_.m_dDtsMs = 0;
        kf_.m_dDtsSigmaUs = 1000;
    }
    ZrUtlSet96 Svs(size_t n) {
        ZrUtlSet96 s;
        for (size_t i = 0; i < n && i < obs_.size(); i++) s.Insert(uint32_t(obs_[i].sv));
        return s;
    }
    double ErrorM() const {
        const ZrPeLla a = {kf_.m_lsFix.lat, kf_.m_lsFix.lon, kf_.m_lsFix.alt};
        const ZrPeLla b = {truth_.lat, truth_.lon, truth_.alt};
        return zrpe_distance_3d(&a, &b);
    }
    // The last update trusted these satellites with these residuals.
    void Trust(const std::vector<std::pair<int, double>>& l) {
        kf_.m_cNbSKFMeas = int(l.size());
        for (size_t i = 0; i < l.size(); i++) {
            kf_.m_aSkfMeas[i].Clear();
            kf_.m_aSkfMeas[i].svId = int16_t(l[i].first);
            kf_.m_adPostRes[i] = l[i].second;
        }
    }

    ZrPeTestSky sky_;
    ZrPeKF& kf_ = sky_.kf;
    ZrPeTestTruth truth_;
    std::vector<ZrPeTestObs> obs_;
};

TEST_F(LsPosTest, OneStepRecoversTheTruth) {
    for (size_t n : {4u, 5u, 8u, 12u}) {
        if (n > obs_.size()) continue;
        sky_.Load(obs_, kLms, 5.0, 0.1);
        ASSERT_EQ(1, kf_.LsPos(Svs(n), 0)) << n;
        // What is left is the engine's satellite states, up to 2 m off RTKLIB's orbits
        // along the track at these transmit times (0.5 m of range), scaled by the
        // geometry; the linearisation over 360 m adds millimetres.
        const double pdop =
            sqrt(double(kf_.m_lsFix.hdop) * kf_.m_lsFix.hdop + kf_.m_lsFix.vdop * kf_.m_lsFix.vdop);
        printf("%zu satellites: error %.3f m, PDOP %.1f\n", n, ErrorM(), pdop);
        EXPECT_LT(ErrorM(), 0.4 * pdop) << n << " satellites";
        EXPECT_NEAR(truth_.bias, kf_.m_lsFix.clock, 0.4 * pdop);
        EXPECT_EQ(int(n), kf_.m_lsFix.nSats);
        EXPECT_EQ(1, kf_.m_lsFix.valid);
        EXPECT_GT(kf_.m_lsFix.hdop, 0.5f);
        EXPECT_FLOAT_EQ(10.0f * kf_.m_lsFix.hdop, kf_.m_lsFix.hErr);
    }
}

// The DOPs against the textbook ones from RTKLIB's lines of sight.
TEST_F(LsPosTest, DopsMatchTheGeometry) {
    sky_.Load(obs_, kLms, 5.0, 0.1);
    Seed(0, 0, 0, 0);
    const int n = 8;
    double G[4][4] = {};
    double r[3];
    ZrPeTestSky::UserAt(truth_, 0, r);
    double nv[3], ev[3], dv[3];
    ZrPeTestSky::Ned(truth_.lat, truth_.lon, nv, ev, dv);
    for (int i = 0; i < n; i++) {
        double rs[3];
        const double rho = ZrPeTestSky::Range(obs_[size_t(i)].sv, ZrPeTestSky::kToe + 20.0, r, nullptr, rs);
        double a[4] = {0, 0, 0, 1};
        for (int k = 0; k < 3; k++) {
            const double e = (rs[k] - r[k]) / rho;
            a[0] -= e * nv[k];
            a[1] -= e * ev[k];
            a[2] += e * dv[k];
        }
        for (int p = 0; p < 4; p++)
            for (int q = 0; q < 4; q++) G[p][q] += a[p] * a[q];
    }
    // Invert by Gauss-Jordan.
    double I[4][8];
    for (int p = 0; p < 4; p++)
        for (int q = 0; q < 8; q++) I[p][q] = q < 4 ? G[p][q] : (q - 4 == p);
    for (int c = 0; c < 4; c++) {
        const double piv = I[c][c];
        for (int q = 0; q < 8; q++) I[c][q] /= piv;
        for (int p = 0; p < 4; p++)
            if (p != c) {
                const double f = I[p][c];
                for (int q = 0; q < 8; q++) I[p][q] -= f * I[c][q];
            }
    }
    ZrPeDopRec d;
    kf_.cmptHDop(&d, Svs(n), false, false, false);
    EXPECT_NEAR(sqrt(I[0][4] + I[1][5]), d.hdop, 1e-3);
    EXPECT_NEAR(sqrt(I[2][6]), d.vdop, 1e-3);
    EXPECT_NEAR(0.9 * d.hdop, d.hdop09, 1e-5);
    // Two satellites are no geometry.
    kf_.cmptHDop(&d, Svs(2), false, false, false);
    EXPECT_EQ(99.0f, d.hdop);
    EXPECT_EQ(99.0f, d.vdop);
}

// A DOP record made while the time was coarse (the time offset a fifth unknown) is not
// reused once the time is fine on the same satellites, nor the other way round; with the
// same time quality it is.
TEST_F(LsPosTest, DopsMadeWithCoarseTimeAreNotReusedOnceTheTimeIsFine) {
    sky_.Load(obs_, kLms, 5.0, 0.1);
    Seed(0, 0, 0, 0);
    const ZrUtlSet96 svs = Svs(8);
    ZrPeDopRec fine, coarse, again;
    kf_.cmptHDop(&fine, svs, false, true, false);
    kf_.m_dDtsSigmaUs = 2000000;
    kf_.cmptHDop(&coarse, svs, false, true, false);
    ASSERT_GT(coarse.hdop, fine.hdop + 0.01f) << "the time offset's column changes nothing here";
    struct Case {
        const char* name;
        double storedSigmaUs, nowSigmaUs;
        bool reused;
    } cases[] = {
        {"coarse, then fine", 2000000, 1, false},
        {"fine, then coarse", 1, 2000000, false},
        {"coarse, then coarse", 2000000, 12001, true},
        {"fine, then fine at 12000 us", 1, 12000, true},
    };
    for (const Case& c : cases) {
        kf_.m_dDtsSigmaUs = c.storedSigmaUs;
        kf_.cmptHDop(&kf_.m_dop, svs, false, true, false);
        const float stored = kf_.m_dop.hdop;
        kf_.m_dDtsSigmaUs = c.nowSigmaUs;
        kf_.cmptHDop(&again, svs, true, true, false);
        const float want = c.nowSigmaUs > 12000 ? coarse.hdop : fine.hdop;
        if (c.reused) {
            EXPECT_EQ(stored, again.hdop) << c.name;
        } else {
            EXPECT_NEAR(want, again.hdop, 1e-4) << c.name;
        }
    }
    kf_.m_dDtsSigmaUs = 1000;
}

// How many satellites each mode needs, and the time offset solved when the time is coarse.
TEST_F(LsPosTest, SatelliteMinimumsAndTheTimeOffset) {
    struct Case {
        int mode;
        size_t n;
        uint32_t dtsSigma;
        int rc;
        bool logsDts;
    } cases[] = {
        {0, 3, 1000, 0, false}, {0, 4, 11999, 1, false}, {0, 4, 12000, 0, false},
        {0, 5, 12000, 1, true}, {1, 2, 12000, 0, false}, {1, 3, 12000, 1, false},
    };
    for (const Case& c : cases) {
        ZrPeTestLog log;
        sky_.Load(obs_, kLms, 5.0, 0.1);
        Seed(30, -20, 10, -70);
        kf_.m_dDtsSigmaUs = c.dtsSigma;
        std::vector<std::pair<int, double>> t;
        for (size_t i = 0; i < obs_.size(); i++) t.push_back({obs_[i].sv, 1.0});
        Trust(t);
        EXPECT_EQ(c.rc, kf_.LsPos(Svs(c.n), c.mode)) << c.mode << " " << c.n << " " << c.dtsSigma;
        EXPECT_EQ(c.logsDts, log.Has(", dts ")) << c.mode << " " << c.n;
        if (c.rc && c.n >= 4) {
            EXPECT_LT(ErrorM(), 2.0) << c.mode << " " << c.n;
        }
    }
}

// Mode 1 takes only what the last update trusted, with post-fit residuals below 1000 m.
TEST_F(LsPosTest, ModeOneUsesTrustedSatellitesOnly) {
    ZrPeTestLog log;
    sky_.Load(obs_, kLms, 5.0, 0.1);
    const int a = obs_[0].sv, b = obs_[1].sv, c = obs_[2].sv, d = obs_[3].sv, e = obs_[4].sv;
    Trust({{a, 5.0}, {b, -999.9}, {c, 1000.0}, {d, -1000.0}, {a, 5000.0}, {e, 12.0}});
    ZrUtlSet96 cand = Svs(6);
    ASSERT_EQ(1, kf_.LsPos(cand, 1));
    EXPECT_EQ(3, kf_.m_lsFix.nSats);  // a, b, e; the sixth candidate is not in the list
    char want[64];
    int sv[3] = {a, b, e};
    std::sort(sv, sv + 3);
    snprintf(want, sizeof want, "<LSQNAV> Use SvIds [ %d %d %d ]", sv[0], sv[1], sv[2]);
    EXPECT_TRUE(log.Has(want)) << log.Text();
}

// Mode 1's velocity: a 20 m/s drive is recovered from the range rates.
TEST_F(LsPosTest, VelocityFromTheRangeRates) {
    sky_.Load(obs_, kLms, 5.0, 0.1);
    std::vector<std::pair<int, double>> t;
    for (auto& o : obs_) t.push_back({o.sv, 1.0});
    Trust(t);
    Seed(3, -2, 1, 5);
    ASSERT_EQ(1, kf_.LsPos(Svs(obs_.size()), 1));
    ASSERT_EQ(1, kf_.m_lsFix.speedValid);
    EXPECT_NEAR(truth_.vn, kf_.m_lsFix.vel.vn, 0.05);
    EXPECT_NEAR(truth_.ve, kf_.m_lsFix.vel.ve, 0.05);
    EXPECT_NEAR(sqrt(2.0) * 14.0, kf_.m_lsFix.speed, 0.05);
    ASSERT_EQ(1, kf_.m_lsFix.trackValid);
    EXPECT_NEAR(315.0, kf_.m_lsFix.track * ZRPE_RAD2DEG, 0.3);
    ZrPeLsFix out;
    kf_.GetLsFix(&out);
    EXPECT_NEAR(315.0, out.track, 0.3);  // degrees in the report
    EXPECT_EQ(1, out.vvValid);
    EXPECT_NEAR(0.0, out.vv, 0.05);
    // Two range rates give the position and no velocity.
    for (size_t i = 2; i < obs_.size(); i++) {
        ZrPeSvDoppler& dr = sky_.msmt.GetSvDoppler(obs_[i].sv);
        dr.flags.Remove(RR_PRESENT);
    }
    ASSERT_EQ(1, kf_.LsPos(Svs(obs_.size()), 1));
    EXPECT_EQ(1, kf_.m_lsFix.valid);
    EXPECT_EQ(0, kf_.m_lsFix.speedValid);
    EXPECT_EQ(0, kf_.m_lsFix.trackValid);
}

// The vertical velocity is kept only when it is plausible against the last accepted one.
TEST_F(LsPosTest, VerticalVelocityRules) {
    std::vector<std::pair<int, double>> t;
    for (auto& o : obs_) t.push_back({o.sv, 1.0});
    Trust(t);
    // Find the range-rate sigma that gives a vertical sigma of 1 m/s at this geometry.
    auto run = [&](double vn, double vv, double rrSigma) {
        truth_.vn = vn;
        truth_.ve = 0;
        truth_.vd = -vv;
        obs_ = sky_.Observe(truth_, kLms, 5.0, 12);
        sky_.Load(obs_, kLms, 5.0, rrSigma);
        Seed(1, 1, 1, 1);
        EXPECT_EQ(1, kf_.LsPos(Svs(obs_.size()), 1));
    };
    kf_.m_uLastVvLms = kLms - 100000;
    run(10, 0, 2.0);
    const double s0 = kf_.m_lsFix.vvSigma;
    ASSERT_GT(s0, 0.5f);
    const double sigma = 2.0 * 1.0 / s0;
    struct Case {
        double vn;
        double vv;
        double lastVv;
        uint32_t ago;
        bool valid;
        double reported;
    } cases[] = {
        {10, 5, -5, 1000, false, 0},                              // flipped within 2 s and more than 3 sigma
        {10, 5, -5, 3000, true, 5},                               // an old value: taken as it is
        {10, 5, 4, 1000, true, 4.5},                              // same sign within 2 s: averaged
        {4, 5, -5, 1000, false, 0},                               // faster than the horizontal speed
        {4, 5, -5, 3000, false, 0},  {10, 2, -5, 1000, true, 2},  // within 3 sigma (recent: averaged)
    };
    for (const Case& c : cases) {
        kf_.m_dLastVv = c.lastVv;
        kf_.m_uLastVvLms = kLms - c.ago;
        run(c.vn, c.vv, sigma);
        EXPECT_NEAR(1.0, kf_.m_lsFix.vvSigma, 0.02);
        EXPECT_EQ(c.valid, kf_.m_lsFix.vvValid != 0) << c.vn << " " << c.vv << " ago " << c.ago;
        if (c.valid && c.ago < 2000) {
            EXPECT_NEAR(0.5 * (c.lastVv + c.vv), kf_.m_lsFix.vv, 0.05);
            EXPECT_NEAR(c.vv, kf_.m_dLastVv, 0.05);  // the new value, before averaging
        } else if (c.valid) {
            EXPECT_NEAR(c.reported, kf_.m_lsFix.vv, 0.05);
        } else {
            EXPECT_EQ(c.lastVv, kf_.m_dLastVv);  // nothing accepted
        }
    }
}

TEST(SpdTrk, FromVelocity) {
    ZrPeTestSky sky;
    struct Case {
        double vn, ve, var;
        bool small;
        bool speedValid, headingValid;
        double speed, heading, headingVar;
    } cases[] = {
        {3, 4, 1, false, true, true, 5, 0.927295218, 0.04},
        {0.6, 0.8, 1, false, true, false, 1, 0, 1000000},
        {0.6, 0.8, 1, true, true, true, 1, 0.927295218, 1.0},
        {-3, -4, 1, false, true, true, 5, M_PI + 0.927295218, 0.04},
        {3, 4, 200, false, false, false, 5, 0, 1000000},
    };
    for (const Case& c : cases) {
        ZrPeLsVel v = {};
        v.vn = c.vn;
        v.ve = c.ve;
        v.varN = v.varE = c.var;
        ZrPeSpdTrk s;
        sky.kf.SpdTrkFromVel(&s, v, c.small);
        EXPECT_EQ(c.speedValid, s.speedValid != 0) << c.vn;
        EXPECT_EQ(c.headingValid, s.headingValid != 0) << c.vn;
        EXPECT_NEAR(c.speed, s.speed, 1e-9);
        EXPECT_NEAR(c.heading, s.heading, 1e-6);
        EXPECT_NEAR(c.headingVar, s.headingVar, 1e-9);
    }
}

}  // namespace
