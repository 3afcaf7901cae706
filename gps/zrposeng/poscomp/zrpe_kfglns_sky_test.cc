// GLONASS against the simulated sky: its broadcast sets as strings 1-4 into the engine's
// GLONASS ephemeris manager, the satellite positions and clocks the engine integrates from
// them against the sky's true orbits, and the inter-channel biases the engine models and
// refines against the receiver's biases the sky puts on the GLONASS code.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "asstmgr/zrpe_test_glnstrings.h"
#include "sky.h"
#include "sky_opts.h"
#include "zrpe_test_log.h"
#include "zrpe_test_sky.h"

namespace {

const double kMsMeters = 299792.458;
const uint32_t kLms = 9000000;

gpssky::Options SkyOptions(const std::string& words) {
    gpssky::Options o;
    std::string err;
    size_t at = 0;
    while (at < words.size()) {
        size_t end = words.find(' ', at);
        if (end == std::string::npos) end = words.size();
        EXPECT_TRUE(gpssky::apply_option(words.substr(at, end - at), &o, &err)) << err;
        at = end + 1;
    }
    return o;
}

// The engine beside the sky: LMS kLms is the receiver clock's reading at the sky's start,
// the time manager holds GPS time, the UTC offset of the sky's date and tauGPS 0 (the sky's
// GLONASS time is UTC + 3 h exactly).
class GlnsSky {
  public:
    explicit GlnsSky(const std::string& words) : sky(SkyOptions(words)) {
        const gpssky::Options& o = sky.options();
        ZrPeTimeManager& tm = *eng.asst.m_pTime;
        tm.m_uCurrentLms = kLms;
        tm.InitializeWithGpsTime(kLms, o.week, uint32_t(llround(o.tow0 * 1000)), 10);
        tm.SetUtcOffsetMs(sky.leap() * 1000);
        tm.UpdateIniInfo(kLms, uint32_t(llround(o.tow0 * 1000)), uint16_t(o.week));
        tm.SetTauGps(0);
        eng.kf.Initialize();
        eng.kf.m_iRaimAlarm = 0;
        eng.kf.m_dDtsMs = 0;
    }
    uint32_t LmsAt(double local) const { return kLms + uint32_t(llround(local * 1000)); }
    // The set each GLONASS satellite in view broadcasts at run time t, sent as strings 1-4
    // when it is new; the ids sent. *tbOk is cleared when the engine dates a set's tb
    // otherwise than the sky.
    std::vector<int> Broadcast(double t, uint32_t lms, bool* tbOk) {
        std::vector<int> ids;
        ZrPeTimeManager& tm = *eng.asst.m_pTime;
        for (int k = -7; k <= 6; k++) {
            const int slot = sky.glo_slot_of(59 + k, t);
            if (slot == 0) continue;
            const gpssky::GloEph* e = sky.glo_eph_at(slot, t);
            if (!e) continue;
            ids.push_back(59 + k);
            if (sent[k] == e) continue;
            sent[k] = e;
            ZrPeTestGlnRaw r;
            memset(&r, 0, sizeof r);
            for (int i = 0; i < 3; i++) {
                r.pos[i] = e->pos[i] / 1000;
                r.vel[i] = e->vel[i] / 1000;
                r.acc[i] = e->acc[i] / 1000;
            }
            r.tau = e->taun;
            r.gamma = e->gamn;
            r.n = unsigned(e->slot);
            r.m = 1;
            const gpssky::Options& o = sky.options();
            ZrPeTestGlnTimes(&tm.m_conv, o.week, int(llround(o.tow0 + e->run_tb)), &r);
            if (int(r.tb) != e->tb || int(r.nt) != e->nt) *tbOk = false;
            ZrMeGlnsString s[4];
            ZrPeTestGlnStrings(r, k, s);
            tm.m_uCurrentLms = lms;
            for (int i = 0; i < 4; i++) eng.asst.m_glnEph.SetString(s[i], uint32_t(i + 1));
        }
        return ids;
    }
    // The pseudorange the chip measures (the antenna's plus the receiver's bias of the
    // channel) less the sky's atmosphere, less the engine's model at the true position and
    // clock: the residual the filter sees.
    bool Residual(int sv, const gpssky::Obs& ob, double t, uint32_t lms, double* dz) {
        double pos[3], vel[3];
        sky.rx_state(t, pos, vel);
        eng.msmt.m_uMeasLms = lms;
        ZrPeKF& kf = eng.kf;
        kf.m_dn.refEcef.x = pos[0];
        kf.m_dn.refEcef.y = pos[1];
        kf.m_dn.refEcef.z = pos[2];
        zrpe_ecef_to_lla(&kf.m_dn.refEcef, &kf.m_dn.refLla);
        const double pr = ob.pseudorange - ob.iono - ob.tropo + sky.icb_m(sv - 59);
        ZrPeSkfMeas m;
        m.Clear();
        m.kind = SKF_MEAS_PR;
        m.svId = int16_t(sv);
        m.sigma = 5;
        m.time = int32_t(lms);
        m.lPrIntMs = int32_t(floor(pr / kMsMeters));
        m.value = pr - m.lPrIntMs * kMsMeters;
        const double st[7] = {0, 0, 0, 299792458.0 * sky.clk_bias(t), 0, 0, 0};
        ZrPeZrhFlags f = {0, 0, 0, CALLING_FROMDN};
        ZrPeMatrix12 H;
        ZrPeVector12 R, Z, pred;
        if (kf.computeZRH(st, &m, 1, 0, f, H, R, Z, pred, nullptr, nullptr) != 0) return false;
        *dz = Z.m_adElem[0] - pred.m_adElem[0];
        return true;
    }

    gpssky::Sky sky;
    ZrPeTestSky eng;
    std::map<int, const gpssky::GloEph*> sent;
};

// The engine's broadcast GLONASS orbits and clocks against the sky's true ones over ten
// minutes, across the sky's set boundaries: within the fits' 3 m and a few ns.
TEST(GlnsSky, BroadcastOrbitsFollowTheTruth) {
    GlnsSky g("glonass=on seed=4");
    bool tbOk = true;
    double worstPos = 0, worstClk = 0;
    int n = 0;
    for (double t = 0; t <= 600; t += 30) {
        const uint32_t lms = g.LmsAt(t);
        for (int sv : g.Broadcast(t, lms, &tbOk)) {
            const int slot = g.sky.glo_slot_of(sv, t);
            ZrPeSatState s;
            double tt = 0;
            ZrUtlSet96 src;
            src.Insert(1);
            // The engine's LMS runs on GPS time here: the state at GPS time tow0 + t.
            ASSERT_TRUE(g.eng.sp.GetSatPos(sv, lms, tt, &s, src, false)) << sv << " at " << t;
            const gpssky::SatState truth = g.sky.glo_truth(slot, t);
            const double d[3] = {s.x - truth.pos[0], s.y - truth.pos[1], s.z - truth.pos[2]};
            worstPos = fmax(worstPos, sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
            worstClk = fmax(worstClk, fabs(s.clkBias - truth.clk) * 299792458.0);
            n++;
        }
    }
    printf("GLONASS broadcast against the sky's truth: %d states, position %.2f m, clock %.2f m\n", n,
           worstPos, worstClk);
    EXPECT_TRUE(tbOk) << "tb or NT dated otherwise than the sky";
    EXPECT_GE(n, 21 * 5);
    EXPECT_LT(worstPos, 3.5);
    EXPECT_LT(worstClk, 1.0);
}

// Every GLONASS residual is the receiver's bias of its channel less the engine's modelled
// one (its table value less the fixed 9.58 m), within the orbits' few metres; the estimate
// the residuals give per channel lies within a metre of the sky's bias; the filter's own
// refinement, which starts from the table with a variance of 1e-9 m2, keeps the table
// value, and the store keeps what the filter holds.
TEST(GlnsSky, InterChannelBiasAgainstTheSky) {
    GlnsSky g("glonass=on seed=4 glonass_icb=3");
    ZrPeKF& kf = g.eng.kf;
    double table[14];
    memcpy(table, kf.m_adDhw, sizeof table);
    // A settled filter: a metre in each position axis and in the clock.
    kf.m_P.InitZero(8, 8);
    for (int i = 1; i <= 8; i++) kf.m_P.E(i, i) = 1.0;
    std::map<int, std::vector<double>> dzOf;
    bool tbOk = true;
    double worst = 0;
    for (double local = 0; local <= 300; local += 5) {
        const double t = g.sky.true_time_of_local(local);
        const uint32_t lms = g.LmsAt(local);
        int n = 0;
        for (int i = 0; i < 6; i++, n++) {
            kf.m_aSkfMeas[n].Clear();
            kf.m_aSkfMeas[n].svId = int16_t(1 + i);
            kf.m_adSkfR[n] = 9;
            kf.m_adPostRes[n] = 0;
        }
        for (int sv : g.Broadcast(t, lms, &tbOk)) {
            const gpssky::Obs ob = g.sky.observe(sv, local);
            if (!ob.visible) continue;
            double dz = 0;
            ASSERT_TRUE(g.Residual(sv, ob, t, lms, &dz)) << sv << " at " << local;
            const int k = sv - 59;
            const double expect = g.sky.icb_m(k) - (table[sv - 52] - 9.58);
            worst = fmax(worst, fabs(dz - expect));
            dzOf[k].push_back(dz);
            kf.m_aSkfMeas[n].Clear();
            kf.m_aSkfMeas[n].svId = int16_t(sv);
            kf.m_adSkfR[n] = 25;
            kf.m_adPostRes[n] = dz;
            n++;
        }
        kf.m_cNbSKFMeas = int8_t(n);
        kf.m_uEpochMeasLms = lms;
        kf.UpdateGlnsIcBias();
    }
    EXPECT_TRUE(tbOk);
    ASSERT_GE(dzOf.size(), 5u) << "GLONASS channels in view";
    printf("GLONASS residual against the biases: worst %.2f m\n", worst);
    EXPECT_LT(worst, 4.0);
    for (auto& [k, v] : dzOf) {
        double mean = 0;
        for (double d : v) mean += d / double(v.size());
        const int j = k + 7;
        const double fromResiduals = kf.m_adDhw[j] - 9.58 + mean;
        printf(
            "channel %+d: sky %+.2f m, engine's model %+.2f m (table %+.2f), from the residuals %+.2f m, "
            "%u refinements\n",
            k, g.sky.icb_m(k), kf.m_adDhw[j] - 9.58, table[j], fromResiduals, unsigned(kf.m_aucHwCount[j]));
        EXPECT_NEAR(g.sky.icb_m(k), fromResiduals, 1.0) << "channel " << k;
        EXPECT_EQ(v.size() > 255 ? 255u : v.size(), kf.m_aucHwCount[j]) << "channel " << k;
        EXPECT_NEAR(table[j], kf.m_adDhw[j], 1e-6) << "channel " << k;
        EXPECT_NE(table[j], kf.m_adDhw[j]) << "channel " << k << " never refined";
        u32 t0;
        f64 b, var;
        ASSERT_TRUE(g.eng.asst.m_glnsIcBias.GetBias(uint32_t(j), &t0, &b, &var));
        EXPECT_EQ(kf.m_adDhw[j], b);
    }
}

}  // namespace
