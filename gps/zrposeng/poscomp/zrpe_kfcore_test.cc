// Filter core on epochs made with RTKLIB's orbits: a start 3 km off converges, an update
// that cannot converge or lacks a satellite state rolls back exactly, and the time
// update's edges.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "zrpe_test_log.h"
#include "zrpe_test_sky.h"

namespace {

const uint32_t kLms = ZrPeTestSky::kRefLms + 20000;

class CoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        truth_ = {47.4, 8.5, 450.0, 10.0, -6.0, 0.0, 30000.0, 50.0};
        sky_.asst.m_osc.m_iOffsetPpb = int16_t(truth_.drift / 0.299792458);
        sky_.asst.m_osc.m_iUncPpb = 300;
        obs_ = sky_.Observe(truth_, kLms, 5.0, 8);
        ASSERT_EQ(8u, obs_.size());
        sky_.Load(obs_, kLms, 5.0, 0.1);
    }
    void SeedOff(double n, double e, double d) {
        const ZrPeLla t = {truth_.lat, truth_.lon, truth_.alt};
        const ZrPeNed off = {n, e, d};
        ZrPeLla s;
        zrpe_lla_add_ned(&s, &t, &off);
        zrpe_lla_to_ecef(&kf_.m_seed, &s);
        kf_.m_bSeedValid = 1;
        kf_.m_uSeedSource = 3;
        kf_.Initialize();
        kf_.m_dDtsSigmaUs = 10;
    }
    // The epoch's pseudoranges (whole milliseconds to be resolved) and range rates.
    int Pack(ZrPeSkfMeas* m) {
        int n = 0;
        for (auto& o : obs_) n += kf_.PackSkfMeas_PR_SvId(&m[n], o.sv, false);
        for (int i = 0; i < n; i++) m[i].lPrIntMs = -1;
        for (auto& o : obs_) n += kf_.PackSkfMeas_RR_SvId(&m[n], o.sv);
        return n;
    }
    double ErrorM() const {
        const ZrPeLla b = {truth_.lat, truth_.lon, truth_.alt};
        return zrpe_distance_3d(&kf_.m_refLla, &b);
    }
    struct Snap {
        double x[8];
        double P[144];
        ZrPeLla ref;
        double bc, dts, dhw[14], phw[14];
    };
    Snap Take() const {
        Snap s;
        memcpy(s.x, kf_.m_x, sizeof s.x);
        memcpy(s.P, kf_.m_P.m_adElem, sizeof s.P);
        s.ref = kf_.m_refLla;
        s.bc = kf_.m_dBc;
        s.dts = kf_.m_dDtsMs;
        memcpy(s.dhw, kf_.m_adDhw, sizeof s.dhw);
        memcpy(s.phw, kf_.m_adPhw, sizeof s.phw);
        return s;
    }
    static bool Same(const Snap& a, const Snap& b) { return memcmp(&a, &b, sizeof a) == 0; }

    ZrPeTestSky sky_;
    ZrPeKF& kf_ = sky_.kf;
    ZrPeTestTruth truth_;
    std::vector<ZrPeTestObs> obs_;
};

TEST_F(CoreTest, ConvergesFromThreeKilometresOff) {
    const double offs[2][3] = {{3000, 0, 0}, {-2121, 2121, 300}};
    for (const double* off : offs) {
        SeedOff(off[0], off[1], off[2]);
        ZrPeSkfMeas m[24];
        const int n = Pack(m);
        ASSERT_EQ(16, n);
        ZrPeTestLog log;
        ASSERT_EQ(1, kf_.SequentialSKF(m, n)) << log.Text();
        EXPECT_EQ(1, kf_.m_bUpdated);
        EXPECT_LE(kf_.m_iSkfIterations, 10);
        EXPECT_GE(kf_.m_iSkfIterations, 2);  // P(1,1) + P(3,3) starts above 10000
        printf("from %.0f m off: %d iterations, %.2f m from the truth, velocity off %.3f m/s\n",
               sqrt(off[0] * off[0] + off[1] * off[1] + off[2] * off[2]), kf_.m_iSkfIterations, ErrorM(),
               hypot(kf_.m_x[1] - truth_.vn, kf_.m_x[3] - truth_.ve));
        EXPECT_LT(ErrorM(), 10.0);
        EXPECT_NEAR(truth_.vn, kf_.m_x[1], 0.5);
        EXPECT_NEAR(truth_.ve, kf_.m_x[3], 0.5);
        EXPECT_NEAR(truth_.bias, kf_.m_dBc, 10.0);
        // The first pass resolved the whole milliseconds.
        for (int i = 0; i < 8; i++) EXPECT_EQ(int32_t(floor(obs_[size_t(i)].pr / 299792.458)), m[i].lPrIntMs);
        // The state's position terms went into the reference.
        EXPECT_EQ(0.0, kf_.m_x[0]);
        EXPECT_EQ(0.0, kf_.m_x[2]);
        EXPECT_EQ(0.0, kf_.m_x[6]);
    }
}

TEST_F(CoreTest, AFailedUpdateRollsBackExactly) {
    struct Case {
        const char* what;
        double off;   // m north of the truth
        int bogusSv;  // a pseudorange of a satellite without an orbit, 0 for none
        uint32_t fixes;
        const char* log;
    } cases[] = {
        {"no satellite state", 3000, 35, 0, "<SKFNAV> SequentialSKF COmputeZRH failure, svId 35"},
        {"no convergence in 5 iterations", 1500000, 0, 1, "<SKFNAV> SKF didnot converge"},
    };
    for (const Case& c : cases) {
        SeedOff(c.off, 0, 0);
        kf_.m_uFixCount = c.fixes;
        kf_.m_adDhw[3] = 1.5;
        ZrPeSkfMeas m[24];
        int n = Pack(m);
        if (c.bogusSv) {
            m[n] = m[0];
            m[n].svId = int16_t(c.bogusSv);
            n++;
        }
        kf_.m_dDt = 0;
        kf_.Propagate();  // the floors are idempotent: the update saves this state
        const Snap before = Take();
        ZrPeTestLog log;
        EXPECT_EQ(0, kf_.SequentialSKF(m, n)) << c.what;
        EXPECT_EQ(0, kf_.m_bUpdated) << c.what;
        EXPECT_TRUE(log.Has(c.log)) << c.what << "\n" << log.Text();
        EXPECT_TRUE(Same(before, Take())) << c.what;
    }
}

TEST_F(CoreTest, TimeUpdateEdges) {
    SeedOff(0, 0, 0);
    // dt = 0: no noise and no motion, the floors hold.
    kf_.m_P.InitZero(8, 8);
    kf_.m_x[1] = 5;
    kf_.m_dDt = 0;
    kf_.Propagate();
    EXPECT_EQ(0.0, kf_.m_x[0]);
    EXPECT_EQ(4.0, kf_.m_P.E(1, 1));
    EXPECT_EQ(4.0, kf_.m_P.E(3, 3));
    EXPECT_EQ(0.077, kf_.m_P.E(2, 2));
    EXPECT_EQ(1.0, kf_.m_P.E(7, 7));
    EXPECT_EQ(0.0, kf_.m_P.E(5, 5));
    kf_.m_ucDynClass = 2;
    kf_.Propagate();
    EXPECT_EQ(25.0, kf_.m_P.E(7, 7));
    // Beyond 60 s the noise is that of 60 s.
    double q60[8], q100[8];
    kf_.m_dDt = 60;
    kf_.BuildProcessNoise(q60);
    kf_.m_dDt = 100;
    kf_.BuildProcessNoise(q100);
    for (int i = 0; i < 8; i++) EXPECT_EQ(q60[i], q100[i]) << i;
    // The propagation is F P F' + Q, symmetric, against a plain product.
    ZrPeMatrix12 P;
    P.InitZero(8, 8);
    for (int i = 1; i <= 8; i++)
        for (int j = 1; j <= 8; j++) P.E(i, j) = (i == j ? 10.0 * i : 0.5) + 0.01 * (i + j);
    const double dt = 1.7, q[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    double F[8][8] = {}, ref[8][8] = {};
    for (int i = 0; i < 8; i++) F[i][i] = 1;
    F[0][1] = F[2][3] = F[4][5] = dt;
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++)
            for (int k = 0; k < 8; k++)
                for (int l = 0; l < 8; l++) ref[i][j] += F[i][k] * P.E(k + 1, l + 1) * F[j][l];
    ZrPeKF::PropagateCovariance(P, q, dt);
    ref[0][0] += q[0], ref[2][2] += q[0], ref[0][1] += q[1], ref[1][0] += q[1], ref[2][3] += q[1],
        ref[3][2] += q[1];
    ref[1][1] += q[2], ref[3][3] += q[2], ref[4][4] += q[3], ref[4][5] += q[4], ref[5][4] += q[4],
        ref[5][5] += q[5];
    ref[6][6] += q[6], ref[7][7] += q[7];
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++) EXPECT_NEAR(ref[i][j], P.E(i + 1, j + 1), 1e-9) << i << "," << j;
}

}  // namespace

namespace {

class IcBiasTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kf_.Initialize();
        kf_.m_iRaimAlarm = 0;
        kf_.m_uEpochMeasLms = ZrPeTestSky::kRefLms + 20000;
        kf_.m_P.InitZero(8, 8);
        kf_.m_P.E(1, 1) = kf_.m_P.E(3, 3) = 1.0;
        kf_.m_P.E(7, 7) = 2.0;
        kf_.m_P.E(5, 5) = 1.0;
    }
    // nGps GPS measurements, then the GLONASS ones with their residuals.
    void Update(int nGps, const std::vector<std::pair<int, double>>& gln) {
        int n = 0;
        for (int i = 0; i < nGps; i++, n++) {
            kf_.m_aSkfMeas[n].Clear();
            kf_.m_aSkfMeas[n].svId = int16_t(1 + i);
            kf_.m_adSkfR[n] = 25;
            kf_.m_adPostRes[n] = 0;
        }
        for (auto& g : gln) {
            kf_.m_aSkfMeas[n].Clear();
            kf_.m_aSkfMeas[n].svId = int16_t(g.first);
            kf_.m_adSkfR[n] = 5.0;
            kf_.m_adPostRes[n] = g.second;
            n++;
        }
        kf_.m_cNbSKFMeas = n;
        kf_.UpdateGlnsIcBias();
    }
    ZrPeTestSky sky_;
    ZrPeKF& kf_ = sky_.kf;
};

TEST_F(IcBiasTest, RefinedOnlyWithEnoughGpsAndSeededOnce) {
    const double dhw0 = kf_.m_adDhw[3];
    Update(4, {{55, 10.0}});
    EXPECT_EQ(dhw0, kf_.m_adDhw[3]);  // 4 GPS measurements are too few
    EXPECT_EQ(0, kf_.m_aucHwCount[3]);
    // S = 1 + 1 + 2 + 1 + 5 = 10: with the reset variance 1e-9 the gain is about 1e-10.
    Update(5, {{55, 10.0}});
    const double K = (1e-9 + 1e-20) / (1e-9 + 1e-20 + 10.0);
    EXPECT_NEAR(dhw0 + K * 10.0, kf_.m_adDhw[3], 1e-15);
    EXPECT_NEAR((1 - K) * (1e-9 + 1e-20), kf_.m_adPhw[3], 1e-22);
    EXPECT_EQ(1, kf_.m_aucHwCount[3]);
    // Kept by the manager.
    u32 t;
    f64 b, v;
    ASSERT_TRUE(sky_.asst.m_glnsIcBias.GetBias(3, &t, &b, &v));
    EXPECT_EQ(kf_.m_adDhw[3], b);
    // Two measurements of one slot refine it twice, in list order.
    const double before = kf_.m_adDhw[4];
    Update(6, {{56, 4.0}, {56, 6.0}});
    EXPECT_EQ(2, kf_.m_aucHwCount[4]);
    EXPECT_NE(before, kf_.m_adDhw[4]);
    // The variance never falls below q.
    kf_.m_adPhw[5] = 0;
    kf_.m_P.InitZero(8, 8);
    kf_.m_dHwQ = 1e-20;
    Update(6, {{57, 1.0}});
    EXPECT_GE(kf_.m_adPhw[5], 1e-20);
}

TEST_F(IcBiasTest, SeedingFromTheManager) {
    ZrPeGpsTime g;
    sky_.asst.m_pTime->LmsToGps(kf_.m_uEpochMeasLms, &g);
    const u32 now = u32(g.week) * 604800u + g.msOfWeek / 1000u;
    struct Case {
        u32 t0;
        bool adopted;
    } cases[] = {{now - 100, true}, {now, false}, {now + 5, false}};
    for (const Case& c : cases) {
        kf_.Initialize();
        kf_.m_iRaimAlarm = 0;
        sky_.asst.m_glnsIcBias.SetBias(2, c.t0, 7.5, 4.0);
        ZrPeTestLog log;
        Update(5, {{54, 0.0}});
        EXPECT_TRUE(log.Has("<SKFNAV> Glns icBias init from NvRam:  SvId:54  idx:2")) << c.t0;
        EXPECT_EQ(c.adopted, fabs(kf_.m_adDhw[2] - 7.5) < 1e-6) << c.t0;
        // A stored variance above the reset one does not replace it.
        EXPECT_LT(kf_.m_adPhw[2], 1e-8);
    }
}

}  // namespace
