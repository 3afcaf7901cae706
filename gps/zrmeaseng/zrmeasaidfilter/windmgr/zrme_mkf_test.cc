// Measurement Kalman filter: single updates at the edges, convergence on simulated
// epochs to the true drift and time offset within its own uncertainty, and the guards.
#include "zrme_mkf.h"

#include <float.h>
#include <gtest/gtest.h>
#include <math.h>

#include <random>

#include "zrme_windmgr_fixture.h"

namespace {

struct Rig {
    Rig() : clk(nullptr, nullptr), mkf(&aid, &clk, &msmt) { mkf.Reset(); }
    ZrMeSatAidMgr aid;
    ZrMeClkModMgr clk;
    FakeMsmt msmt;
    ZrMeMkf mkf;
};

ZrUtlSet96 Flags(std::initializer_list<u32> f) {
    ZrUtlSet96 s;
    for (u32 x : f) s.Insert(x);
    return s;
}

TEST(ZrMeMkf, TwoSatellitesOfOneEpochIterateWithTheSmallerVariance) {
    Rig r;
    r.mkf.UpdateGpsBias(0.0004, 4e-14, 1000, Flags({2}));
    r.mkf.UpdateGpsBias(0.0004, 1e-14, 1000, Flags({2}));
    EXPECT_EQ(r.mkf.GpsBias().m_dR, 1e-14);
    EXPECT_GE(r.mkf.GpsBias().m_dP, 1e-14);
    // The next epoch propagates and starts from that epoch's own variance.
    r.mkf.UpdateGpsBias(0.0004, 9e-14, 2000, Flags({2}));
    EXPECT_EQ(r.mkf.GpsBias().m_dR, 9e-14);
}

TEST(ZrMeMkf, ResidualOfSevenTenthsOfAMillisecondIsAWholeMillisecondLessThreeTenths) {
    Rig r;
    r.mkf.OverrideGpsBias(5000, 0.005, 1e-10);
    r.mkf.UpdateGpsBias(0.0057, 1e-10, 5000, Flags({2}));
    double k = 1e-10 / (1e-10 + 1e-10);
    EXPECT_NEAR(r.mkf.GpsBias().m_dX, 0.006 - k * 0.0003, 1e-12);
    EXPECT_NEAR(r.mkf.GpsBias().m_dK, k, 1e-12);
}

TEST(ZrMeMkf, FirstBitLevelMeasurementAfterAResetIsTakenWithGain0995) {
    Rig r;
    r.mkf.UpdateGpsBias(0.0123, 1e-12, 1000, Flags({1, 2}));
    EXPECT_NEAR(r.mkf.GpsBias().m_dX, 0.012 + 0.995 * 0.0003, 1e-12);
    EXPECT_NEAR(r.mkf.GpsBias().m_dP, 0.005 * 2.5e-7, 1e-15);
    // The second is weighed normally.
    r.mkf.UpdateGpsBias(0.0123, 1e-9, 2000, Flags({1, 2}));
    EXPECT_NEAR(r.mkf.GpsBias().m_dK, (1.25e-9 + 2.5e-11) / (1.25e-9 + 2.5e-11 + 1e-9), 1e-9);
}

TEST(ZrMeMkf, WithoutAidTheSatelliteContributesNothing) {
    Rig r;
    ZrSatAidSet set = EmptyAidSet(0);
    AidEntry(set, 0, 40, 0.07, 1e-7, 0, 1e-9);  // SBAS
    AidEntry(set, 1, 5, 0.07, 1e-7, 0, 1e-9);
    set.m_pEntries[1].m_otFlags.Remove(1);
    AidEntry(set, 2, 6, 0.07, 1e-7, 0, 1e-9);
    r.aid.SetSatAid(set);
    for (u16 sv : {40, 5, 7}) {
        r.msmt.Set(sv, 1.07, 1e-7, 0, 1e-9, true);
        EXPECT_EQ(r.mkf.UpdateSv((u8)sv, 1000), 0) << sv;
    }
    // Aid but a cross-correlation suspect or no code lock: nothing either.
    r.msmt.Set(6, 1.07, 1e-7, 0, 1e-9, true);
    r.msmt.meas[6].m_otFlags.Insert(ZRME_SIG_XCOR);
    EXPECT_EQ(r.mkf.UpdateSv(6, 1000), 0);
    r.msmt.meas[6].m_otFlags.Clear();
    EXPECT_EQ(r.mkf.UpdateSv(6, 1000), 0);
    r.msmt.Set(6, 1.07, 1e-7, 0, 1e-9, true);
    EXPECT_EQ(r.mkf.UpdateSv(6, 1000), (1 << 1) | (1 << 2) | (1 << 3));
}

// A simulated sky: n satellites aided at chip time 0 (aid from the true range and
// Doppler with the clock removed), measured every second with noise; the receiver clock
// runs with a constant drift, its time offset following it.
struct Sky {
    double drift = 60e-9;       // oscillator offset, ratio
    double bias0 = 0.0123456;   // receiver time offset at chip time 0, s
    double rangeNoise = 20e-9;  // s
    double dopNoise = 3e-9;     // ratio
    double Bias(u32 lms) const { return bias0 - drift * lms / 1000.0; }
};

void RunSky(Rig& r, const Sky& sky, u32 n, u32 epochs, u32 seed, std::vector<u8>* outFlags = nullptr) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> g(0, 1);
    ZrSatAidSet set = EmptyAidSet(0);
    std::vector<double> range(n), dop(n);
    for (u32 i = 0; i < n; ++i) {
        range[i] = 0.067 + 0.0007 * i;
        dop[i] = (-3.0 + 0.5 * i) * 1e-6;
        AidEntry(set, i, (u16)(i < 8 ? 1 + i : 52 + i), range[i], 50e-9, dop[i], 5e-9);
    }
    r.aid.SetSatAid(set);
    for (u32 k = 1; k <= epochs; ++k) {
        u32 t = k * 1000;
        u8 all = 0;
        for (u32 i = 0; i < n; ++i) {
            u16 sv = (u16)(i < 8 ? 1 + i : 52 + i);
            double trueRst = t / 1000.0 + range[i] + dop[i] * t / 1000.0 + sky.Bias(t);
            r.msmt.Set(sv, trueRst + sky.rangeNoise * g(gen), sky.rangeNoise,
                       dop[i] - sky.drift + sky.dopNoise * g(gen), sky.dopNoise, true);
            all |= r.mkf.UpdateSv((u8)sv, t);
        }
        if (outFlags) outFlags->push_back(all);
    }
}

double ModBit(double x) {
    double m = fmod(x, 0.02);
    return m < 0 ? m + 0.02 : m;
}

TEST(ZrMeMkf, ConvergesToTheTrueClockWithinItsOwnUncertainty) {
    for (u32 n : {4u, 6u, 12u}) {
        for (u32 seed = 1; seed <= 5; ++seed) {
            Rig r;
            Sky sky;
            std::vector<u8> flags;
            RunSky(r, sky, n, 60, seed, &flags);
            double x = 0, sd = 0;
            ASSERT_TRUE(r.mkf.GetDrift(60000, x, sd)) << n;
            EXPECT_LT(fabs(x - sky.drift), 4 * sd) << n << " seed " << seed << " sd " << sd;
            // Never below one measurement's own deviation (sqrt(3^2 + 5^2) ppb).
            EXPECT_LT(sd, 1e-8) << n;
            EXPECT_GE(sd, 5.8e-9) << n;
            const ZrMeKf& b = r.mkf.GpsBias();
            double err = ModBit(b.m_dX) - ModBit(sky.Bias(60000));
            EXPECT_LT(fabs(err), 4 * sqrt(b.m_dP) + 1e-9) << n << " seed " << seed;
            EXPECT_LT(sqrt(b.m_dP), 1e-6) << n;
            if (n == 12) {
                // The GLONASS satellites (here without an inter-system offset) agree.
                const ZrMeKf& gl = r.mkf.GlnsBias();
                EXPECT_LT(fabs(ModBit(gl.m_dX) - ModBit(sky.Bias(60000))), 4 * sqrt(gl.m_dP) + 1e-9) << seed;
            }
            EXPECT_EQ(flags.back() & 0x0E, 0x0E) << n;
            // The output becomes the clock model's oscillator.
            r.mkf.Output(60000, flags.back());
            EXPECT_TRUE(r.clk.State().m_otFlags.IsMember(ZRME_CLK_OSC)) << n;
            EXPECT_NEAR(r.clk.State().m_dOscOff, sky.drift, 4 * sd) << n;
        }
    }
}

TEST(ZrMeMkf, UnsoundInputsLeaveTheFiltersSound) {
    struct Case {
        const char* what;
        double rst, rstUnc, dop, dopErr;
    } cases[] = {
        {"time NaN", NAN, 1e-7, 0, 1e-9},           {"time uncertainty NaN", 1.07, NAN, 0, 1e-9},
        {"Doppler NaN", 1.07, 1e-7, NAN, 1e-9},     {"Doppler error NaN", 1.07, 1e-7, 0, NAN},
        {"time infinite", INFINITY, 1e-7, 0, 1e-9}, {"time far beyond a week", 1e30, 1e-7, 0, 1e-9},
    };
    for (auto& c : cases) {
        Rig r;
        ZrSatAidSet set = EmptyAidSet(0);
        AidEntry(set, 0, 3, 0.07, 1e-7, 0, 1e-9);
        r.aid.SetSatAid(set);
        r.msmt.Set(3, c.rst, c.rstUnc, c.dop, c.dopErr, true);
        r.mkf.UpdateSv(3, 1000);
        for (const ZrMeKf* f : {&r.mkf.GpsBias(), &r.mkf.Drift()}) {
            EXPECT_TRUE(isfinite(f->m_dX)) << c.what;
            EXPECT_TRUE(isfinite(f->m_dP) && f->m_dP >= 0) << c.what;
        }
    }
    // Zero variance on both sides: no division by zero, the state stays.
    Rig r;
    r.mkf.OverrideDrift(1000, 5e-8, 0);
    r.mkf.UpdateDrift(9e-8, 0, 1000, Flags({3}));
    EXPECT_EQ(r.mkf.Drift().m_dX, 5e-8);
    r.mkf.OverrideGpsBias(1000, 0.001, 0);
    r.mkf.UpdateGpsBias(0.0015, 0, 1000, Flags({2}));
    EXPECT_EQ(r.mkf.GpsBias().m_dX, 0.001);
    // An epoch without measurements moves the clock model on, nothing else.
    r.mkf.EpochWithoutMeas(9000);
    EXPECT_EQ(r.clk.State().m_ulLms, 9000u);
}

}  // namespace
