// Doppler navigation from nothing and the velocity from range rates, on epochs
// synthesised with RTKLIB's orbits and clocks.
#include <gtest/gtest.h>
#include <algorithm>
#include <math.h>
#include <stdio.h>

#include "zrpe_test_log.h"
#include "zrpe_test_sky.h"

namespace {

const uint32_t kLms = ZrPeTestSky::kRefLms + 20000;

class DNavTest : public ::testing::Test {
  protected:
    void SetUp() override {
        truth_ = {47.4, 8.5, 450.0, 12.0, -16.0, 0.0, 30000.0, 50.0};
        kf_.m_dDtsMs = 0;
        kf_.m_dDtsSigmaUs = 1000;
        sky_.msmt.m_bTimeValid = 1;
        // The oscillator offset that the drift matches, and its uncertainty.
        sky_.asst.m_osc.m_iOffsetPpb = int32_t(truth_.drift / 0.299792458);
        sky_.asst.m_osc.m_iUncPpb = 200;
    }
    // An epoch of max(nPr, nRr) tracked satellites with bit timing: the first nPr have
    // their time of week decoded (full pseudoranges), the first nRr give range rates.
    void Epoch(int nPr, int nRr, uint32_t lms = kLms) {
        obs_ = sky_.Observe(truth_, lms, 5.0, 12);
        const int n = nPr > nRr ? nPr : nRr;
        ASSERT_GE(int(obs_.size()), n);
        std::vector<ZrPeTestObs> use(obs_.begin(), obs_.begin() + n);
        sky_.Load(use, lms, 5.0, 0.2);
        for (int i = 0; i < n; i++) {
            ZrPeSvDoppler& d = sky_.msmt.GetSvDoppler(use[size_t(i)].sv);
            if (i >= nPr) sky_.msmt.m_otCurrMeas.m_pSigMeas[i].m_otFlags.Remove(4);
            if (i >= nRr) d.flags.Remove(RR_PRESENT);
        }
    }
    double SeedErrorM() const {
        const ZrPeLla b = {truth_.lat, truth_.lon, truth_.alt};
        return zrpe_distance_3d(&kf_.m_seedLla, &b);
    }

    ZrPeTestSky sky_;
    ZrPeKF& kf_ = sky_.kf;
    ZrPeTestTruth truth_;
    std::vector<ZrPeTestObs> obs_;
};

TEST_F(DNavTest, MeasurementMixes) {
    struct Case {
        int nPr, nRr;
        int rc;
        const char* log;
        uint32_t unc;
    } cases[] = {
        {0, 4, 0, "<SKFNAV> DNAV return! NumFPR:0 NumRr:4", 0},
        {1, 4, 0, "<SKFNAV> DNAV return! NumFPR:1 NumRr:4", 0},
        {5, 0, 0, "<SKFNAV> DNAV return! NumFPR:5 NumRr:0", 0},
        {0, 5, 0, "<SKFNAV>WARNING! too few measurements!", 0},
        {0, 6, 1, "<SKFNAV> Calling DNav with 0 Fpr and 6 RR", 100000},
        {6, 0, 1, "<SKFNAV> Calling DNav with 5 Fpr and 0 RR", 100},
        {5, 1, 1, "<SKFNAV> Calling DNav with 5 Fpr and 0 RR", 100},
        {4, 4, 1, "<SKFNAV> Calling DNav with 4 Fpr and 4 RR", 100},
        {3, 4, 1, "<SKFNAV> Calling DNav with 3 Fpr and 4 RR", 2000},
        {2, 6, 1, "<SKFNAV> Calling DNav with 2 Fpr and 4 RR", 100000},
        {1, 6, 1, "<SKFNAV> Calling DNav with 1 Fpr and 6 RR", 10000},  // 8 with the altitude
    };
    for (const Case& c : cases) {
        ZrPeTestLog log;
        kf_.InitDNav();
        kf_.m_dn.startTime = 0;
        kf_.m_bSeedValid = 0;
        Epoch(c.nPr, c.nRr);
        EXPECT_EQ(c.rc, kf_.posManagerDN()) << c.nPr << " FPR " << c.nRr << " RR\n" << log.Text();
        // Five range rates pass the count gate and are too few for the solve.
        if (c.nPr == 0 && c.nRr == 5) {
            EXPECT_TRUE(log.Has("<SKFNAV> Calling DNav with 0 Fpr and 5 RR"));
        }
        EXPECT_TRUE(log.Has(c.log)) << c.log;
        if (c.rc) {
            EXPECT_EQ(c.unc, kf_.m_dn.uncertainty) << c.nPr << " " << c.nRr;
            EXPECT_EQ(1, kf_.m_bSeedValid);
            EXPECT_EQ(4u, kf_.m_uSeedSource);
            printf("%d FPR %d RR: seed %.1f m from the truth, uncertainty %u m\n", c.nPr, c.nRr, SeedErrorM(),
                   unsigned(kf_.m_dn.uncertainty));
            EXPECT_LT(SeedErrorM(), double(c.unc)) << c.nPr << " " << c.nRr;
            if (kf_.m_dn.lastRr >= 3) {
                EXPECT_NEAR(truth_.vn, kf_.m_dn.x.m_adElem[4], 2.0);
                EXPECT_NEAR(truth_.ve, kf_.m_dn.x.m_adElem[5], 2.0);
            } else {
                EXPECT_EQ(0.0, kf_.m_dn.x.m_adElem[4]);  // held at rest
            }
        } else {
            EXPECT_EQ(0, kf_.m_bSeedValid);
        }
    }
}

// A converged solution serves for 60 s while the mix holds; no solve within 2 s of a reset.
TEST_F(DNavTest, ReuseAndHoldOff) {
    Epoch(4, 4);
    ZrPeTestLog log;
    kf_.m_dn.startTime = 0;
    ASSERT_EQ(1, kf_.posManagerDN());
    const uint32_t t0 = kf_.m_dn.solTime;
    // The mix is compared as counted (4 full pseudoranges, 4 range rates) with the one
    // packed last time; the solve at 61 s resets the state, which holds off the next
    // solve for 2 s.
    struct Step {
        uint32_t after;
        int nRr;
        int rc;
        bool solves;
    } steps[] = {{30000, 4, 1, false},
                 {60000, 4, 1, false},
                 {61000, 4, 1, true},
                 {62000, 5, 1, false},
                 {64000, 5, 1, true}};
    for (const Step& s : steps) {
        ZrPeTestLog l2;
        Epoch(4, s.nRr, t0 + s.after);
        EXPECT_EQ(s.rc, kf_.posManagerDN()) << s.after;
        EXPECT_EQ(s.solves, l2.Has("Calling DNav")) << s.after << "\n" << l2.Text();
    }
    // A reset 1 s ago holds the next solve off.
    kf_.InitDNav();
    ZrPeTestLog l3;
    Epoch(6, 0, kf_.m_dn.startTime + 1000);
    EXPECT_EQ(0, kf_.posManagerDN());
    EXPECT_FALSE(l3.Has("Calling DNav"));
}

TEST_F(DNavTest, HeightClampAndFastSolutions) {
    struct Case {
        double alt, vn;
        int rc;
        double stored;
    } cases[] = {
        {20000.0, 12.0, 1, 18288.0},
        {-1500.0, 12.0, 1, -1000.0},
        {450.0, 520.0, 0, 450.0},  // converged, too fast to seed
    };
    for (const Case& c : cases) {
        truth_.alt = c.alt;
        truth_.vn = c.vn;
        kf_.m_bSeedValid = 0;
        kf_.m_dn.solTime = kf_.m_dn.startTime = 0;
        ZrPeTestLog log;
        // Four full pseudoranges give the position, four range rates the speed.
        Epoch(4, 8);
        EXPECT_EQ(c.rc, kf_.posManagerDN()) << c.alt << "\n" << log.Text();
        if (c.vn < 100) {
            EXPECT_EQ(c.stored, kf_.m_dn.refLla.alt);
        }
        EXPECT_EQ(c.rc, kf_.m_bSeedValid);
    }
}

TEST_F(DNavTest, DirectPassRules) {
    ZrPeTestLog log;
    Epoch(6, 0);
    ZrPeSkfMeas m[8];
    int fpr, rr;
    const int n = kf_.PackDNavMeas(m, 8, &fpr, &rr);
    ASSERT_EQ(5, n);
    kf_.InitDNav();
    // No step is below a limit of 0: the pass gives up after 10 iterations.
    EXPECT_EQ(0, kf_.DNav(m, n, 0.0));
    EXPECT_TRUE(log.Has("<SKFNAV> D-nav did not converge."));
    kf_.InitDNav();
    EXPECT_EQ(1, kf_.DNav(m, n, 1.6217649285143162e14));
}

// The horizontal DOP of three satellites beside a known height (rows east, north, up,
// clock and the height alone), from their lines of sight at the truth.
double HdopOfThree(const ZrPeTestTruth& u, uint32_t lms, const int* svs) {
    const double rx = ZrPeTestSky::kToe + (double(lms) - ZrPeTestSky::kRefLms) * 0.001 - u.bias / 299792458.0;
    double r[3], n[3], e[3], d[3];
    ZrPeTestSky::UserAt(u, 0, r);
    ZrPeTestSky::Ned(u.lat, u.lon, n, e, d);
    double g[4][8] = {};
    auto add = [&](const double h[4]) {
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) g[i][j] += h[i] * h[j];
    };
    for (int k = 0; k < 3; k++) {
        double rs[3];
        const double rho = ZrPeTestSky::Range(svs[k], rx, r, nullptr, rs);
        double h[4] = {0, 0, 0, 1};
        for (int i = 0; i < 3; i++) {
            const double l = (rs[i] - r[i]) / rho;
            h[0] += l * e[i], h[1] += l * n[i], h[2] -= l * d[i];
        }
        add(h);
    }
    const double alt[4] = {0, 0, 1, 0};
    add(alt);
    for (int i = 0; i < 4; i++) g[i][4 + i] = 1;
    for (int c = 0; c < 4; c++) {
        int best = c;
        for (int i = c + 1; i < 4; i++)
            if (fabs(g[i][c]) > fabs(g[best][c])) best = i;
        if (fabs(g[best][c]) < 1e-12) return INFINITY;
        for (int j = 0; j < 8; j++) std::swap(g[c][j], g[best][j]);
        for (int i = 0; i < 4; i++) {
            if (i == c) continue;
            const double f = g[i][c] / g[c][c];
            for (int j = 0; j < 8; j++) g[i][j] -= f * g[c][j];
        }
    }
    return sqrt(g[0][4] / g[0][0] + g[1][5] / g[1][1]);
}

// Three full pseudoranges, four range rates and a height known to 50 m (as a terrain tile
// gives it): the troposphere the solve leaves in the ranges moves the position by the
// horizontal geometry, which the height's sigma does not bound. The seed lies within its
// stated uncertainty both for a strong and for a weak triple; a strong one stays near the
// height's sigma.
TEST_F(DNavTest, ThreePseudorangesStateTheirGeometry) {
    sky_.asst.m_osc.m_iUncPpb = 200;
    obs_ = sky_.Observe(truth_, kLms, 5.0, 12);
    ASSERT_GE(obs_.size(), 7u);
    sky_.Load(obs_, kLms, 0.5, 0.05);
    // Every triple's horizontal DOP beside the height: the strongest and the weakest.
    struct Triple {
        int sv[3];
        double hdop;
    } strong = {{0, 0, 0}, INFINITY}, weak = {{0, 0, 0}, 0};
    const int nObs = int(obs_.size());
    for (int a = 0; a < nObs; a++)
        for (int b = a + 1; b < nObs; b++)
            for (int c = b + 1; c < nObs; c++) {
                Triple t = {{obs_[size_t(a)].sv, obs_[size_t(b)].sv, obs_[size_t(c)].sv}, 0};
                t.hdop = HdopOfThree(truth_, kLms, t.sv);
                if (!isfinite(t.hdop)) continue;
                if (t.hdop < strong.hdop) strong = t;
                if (t.hdop > weak.hdop && t.hdop < 400) weak = t;  // beyond, the solve need not converge
            }
    ASSERT_GT(weak.hdop, 50.0);
    struct Case {
        const char* name;
        Triple t;
        bool heightSigma;  // the uncertainty stays near the height's sigma
    } cases[] = {{"strong", strong, true}, {"weak", weak, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZrPeSkfMeas all[12], m[9];
        for (ZrPeSkfMeas& x : all) x.Clear();
        for (ZrPeSkfMeas& x : m) x.Clear();
        const int nAll = kf_.PackSkfMeas_FPR(all, 12);
        int n = 0;
        for (int i = 0; i < nAll; i++)
            for (int sv : c.t.sv)
                if (all[i].svId == sv) m[n++] = all[i];
        ASSERT_EQ(3, n);
        for (int i = 0; i < 4; i++) n += kf_.PackSkfMeas_RR_SvId(&m[n], obs_[size_t(i)].sv);
        ASSERT_EQ(7, n);
        ZrPeTestLog log;
        kf_.InitDNav();
        ASSERT_EQ(1, kf_.DNav(m, n, 1.6217649285143162e14)) << log.Text();
        kf_.AddDNavAltMeas(m, &n, false);
        m[n - 1].value = truth_.alt;
        m[n - 1].sigma = 50.0;
        ASSERT_EQ(1, kf_.DNav(m, n, 9.0e8)) << log.Text();
        ASSERT_EQ(1, kf_.DNav(m, n, 9.0e6)) << log.Text();
        const ZrPeLla b = {truth_.lat, truth_.lon, truth_.alt};
        const double err = zrpe_distance_3d(&kf_.m_dn.refLla, &b);
        printf("%s triple %d %d %d, HDOP %.1f beside the height: %.1f m from the truth, uncertainty %u m\n",
               c.name, c.t.sv[0], c.t.sv[1], c.t.sv[2], c.t.hdop, err, unsigned(kf_.m_dn.uncertainty));
        EXPECT_EQ(3, kf_.m_dn.lastFpr);
        EXPECT_LE(err, double(kf_.m_dn.uncertainty)) << "the seed lies within its stated uncertainty";
        if (c.heightSigma) {
            // The height's sigma, the strong triple's metres beside it.
            EXPECT_GE(kf_.m_dn.uncertainty, 50u);
            EXPECT_LE(kf_.m_dn.uncertainty, 60u);
        } else {
            EXPECT_GT(err, 50.0) << "the weak triple is off by more than the height's sigma";
            // Honest, not a give-up: well inside the figure of fewer pseudoranges.
            EXPECT_LT(kf_.m_dn.uncertainty, 10000u);
        }
    }
}

// Velocity and drift from range rates at the filter's position.
TEST_F(DNavTest, Rr2VelRecoversVelocityAndDrift) {
    Epoch(8, 8);
    kf_.m_refLla = {truth_.lat, truth_.lon, truth_.alt};
    kf_.m_dBc = truth_.bias;
    kf_.m_P.InitZero(8, 8);
    kf_.m_P.E(6, 6) = 1e4;
    ZrPeSkfMeas m[12];
    int n = 0;
    for (size_t i = 0; i < 8; i++) n += kf_.PackSkfMeas_RR_SvId(&m[n], obs_[i].sv);
    ASSERT_EQ(8, n);
    ZrPeLsVel v = {};
    int io = 0;
    ASSERT_EQ(1, kf_.rr2Vel(m, n, false, 12, false, &v, &io));
    EXPECT_NEAR(truth_.vn, v.vn, 0.02);
    EXPECT_NEAR(truth_.ve, v.ve, 0.02);
    EXPECT_NEAR(truth_.vd, v.vd, 0.05);
    EXPECT_NEAR(truth_.drift, v.drift, 0.05);
    EXPECT_LT(v.varN, 1.0);
    EXPECT_EQ(8, v.prior.m_sCount);
    for (int i = 0; i < 8; i++) EXPECT_LT(fabs(v.post.m_adElem[i]), 5.0) << i;  // cm/s
    // keep = 5: the five rows with the smallest a-priori residuals.
    ZrPeLsVel w = {};
    ASSERT_EQ(1, kf_.rr2Vel(m, n, false, 5, false, &w, &io));
    EXPECT_EQ(5, w.prior.m_sCount);
    for (int i = 1; i < 5; i++) EXPECT_LE(fabs(w.prior.m_adElem[i - 1]), fabs(w.prior.m_adElem[i]) + 1e-4);
    // One measurement fails before anything is evaluated.
    ZrPeTestLog log;
    EXPECT_EQ(0, kf_.rr2Vel(m, 1, false, 12, false, &w, &io));
    EXPECT_TRUE(log.Has("<SKFNAV> Failure @ rr2Vel. <2 rr meas."));
    // A zero drift variance cannot weigh its row: the solve fails, nothing is divided by it.
    kf_.m_P.E(6, 6) = 0;
    EXPECT_EQ(0, kf_.rr2Vel(m, n, false, 12, false, &w, &io));
}

}  // namespace
