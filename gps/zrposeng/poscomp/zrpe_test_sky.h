// Test helper: one measurement epoch of a receiver at a known place, clock and
// velocity, from the synthetic GPS ephemerides, with the geometry, satellite clocks and
// travel time taken from RTKLIB (the independent oracle), the engine's own troposphere
// and no ionosphere. Fills the measurement manager as the measurement preparation
// leaves it.
#pragma once

#include <math.h>
#include <string.h>

#include <vector>

#include "asstmgr/zrpe_test_asst.h"
#include "rtklib_oracle.h"
#include "zrpe_kf.h"
#include "zrpe_test_eph.h"

struct ZrPeTestTruth {
    double lat, lon, alt;  // degrees, m
    double vn, ve, vd;     // m/s
    double bias;           // m
    double drift;          // m/s
};

struct ZrPeTestObs {
    int sv;
    double pr;   // m, whole
    double rr;   // m/s
    double tow;  // s, transmit time of week
    double el;   // degrees
};

class ZrPeTestSky {
  public:
    static const int kWeek = 2200;
    static const uint32_t kRefLms = 7000000;
    static const uint32_t kToe = 432000;

    explicit ZrPeTestSky(uint32_t timeUncUs = 10) {
        asst.m_pTime->InitializeWithGpsTime(kRefLms, kWeek, kToe * 1000, timeUncUs);
        for (int prn = 1; prn <= 32; prn++) zrpe_test_store_eph(asst.m_gpsEph, prn, kToe);
        kf.m_iRaimAlarm = 1;
    }

    static void Ned(double lat, double lon, double* n, double* e, double* d) {
        const double sl = sin(lat * M_PI / 180), cl = cos(lat * M_PI / 180);
        const double so = sin(lon * M_PI / 180), co = cos(lon * M_PI / 180);
        n[0] = -sl * co, n[1] = -sl * so, n[2] = cl;
        e[0] = -so, e[1] = co, e[2] = 0;
        d[0] = -cl * co, d[1] = -cl * so, d[2] = -sl;
    }
    // Receiver ECEF at t seconds after the epoch.
    static void UserAt(const ZrPeTestTruth& u, double t, double* r) {
        const double pos[3] = {u.lat * M_PI / 180, u.lon * M_PI / 180, u.alt};
        pos2ecef(pos, r);
        double n[3], e[3], d[3];
        Ned(u.lat, u.lon, n, e, d);
        for (int i = 0; i < 3; i++) r[i] += t * (u.vn * n[i] + u.ve * e[i] + u.vd * d[i]);
    }
    // Range (Earth-rotated transmit position) and satellite clock, received at GPS tow rx.
    // The clock is the L1 user's: RTKLIB's broadcast clock less the group delay.
    static double Range(int prn, double rx, const double* r, double* dts, double* rs) {
        const ZrPeEph e = zrpe_test_eph(prn, kToe);
        const rtk_eph_t re = zrpe_test_rtk_eph(e, kWeek);
        double tau = 0.075, rho = 0, p[3], clk[2], var;
        for (int it = 0; it < 6; it++) {
            eph2pos(gpst2time(kWeek, rx - tau), &re, p, clk, &var);
            const double w = 7.2921151467e-5 * tau;
            const double x = cos(w) * p[0] + sin(w) * p[1], y = -sin(w) * p[0] + cos(w) * p[1];
            p[0] = x, p[1] = y;
            rho = sqrt((p[0] - r[0]) * (p[0] - r[0]) + (p[1] - r[1]) * (p[1] - r[1]) +
                       (p[2] - r[2]) * (p[2] - r[2]));
            tau = rho / 299792458.0;
        }
        if (dts) *dts = clk[0] - e.tgd;
        if (rs) memcpy(rs, p, sizeof p);
        return rho;
    }

    // The satellites above minEl at the epoch (lms), best elevation first, up to max.
    std::vector<ZrPeTestObs> Observe(const ZrPeTestTruth& u, uint32_t lms, double minEl, int max) {
        std::vector<ZrPeTestObs> out;
        // The chip's clock runs bias / c ahead of GPS time.
        const double rx = kToe + (double(lms) - kRefLms) * 0.001 - u.bias / 299792458.0;
        for (int prn = 1; prn <= 32; prn++) {
            double r[3], rs[3], dts;
            UserAt(u, 0, r);
            const double rho = Range(prn, rx, r, &dts, rs);
            double n[3], e[3], d[3];
            Ned(u.lat, u.lon, n, e, d);
            double up = 0;
            for (int i = 0; i < 3; i++) up -= (rs[i] - r[i]) / rho * d[i];
            const double el = asin(up) * 180 / M_PI;
            if (el < minEl) continue;
            const double pos[3] = {u.lat * M_PI / 180, u.lon * M_PI / 180, u.alt};
            (void)pos;
            ZrPeTestObs o;
            o.sv = prn;
            o.el = el;
            o.pr = rho + u.bias - 299792458.0 * dts + zrpe_tropo_delay(el, float(u.alt));
            // The range rate as the change of the measured range over 20 ms.
            const double h = 0.01;
            double r1[3], r2[3], d1, d2;
            UserAt(u, h, r1);
            UserAt(u, -h, r2);
            const double p1 = Range(prn, rx + h, r1, &d1, nullptr), p2 = Range(prn, rx - h, r2, &d2, nullptr);
            o.rr = (p1 - p2) / (2 * h) + u.drift - 299792458.0 * (d1 - d2) / (2 * h);
            o.tow = rx - rho / 299792458.0 + dts;
            out.push_back(o);
        }
        for (size_t i = 1; i < out.size(); i++)
            for (size_t j = i; j > 0 && out[j].el > out[j - 1].el; j--) std::swap(out[j], out[j - 1]);
        if (int(out.size()) > max) out.resize(size_t(max));
        return out;
    }

    // The measurement manager holds the observations as this epoch's measurements.
    void Load(const std::vector<ZrPeTestObs>& obs, uint32_t lms, double prSigma, double rrSigma,
              bool withPr = true, bool withRr = true) {
        msmt.m_otMeasSvs.Clear();
        msmt.m_curSet.Clear();
        msmt.m_otCurrSvs.Clear();
        for (int sv = 1; sv <= 70; sv++) msmt.GetSvDoppler(sv) = ZrPeSvDoppler();
        msmt.m_uMeasLms = lms;
        kf.m_uEpochMeasLms = lms;
        for (size_t i = 0; i < obs.size(); i++) {
            const ZrPeTestObs& o = obs[i];
            ZrMeSigMeas& m = msmt.m_otCurrMeas.m_pSigMeas[i];
            m.Reset(uint16_t(o.sv));
            m.m_usSvId = uint16_t(o.sv);
            m.m_otFlags.Clear();
            for (int f : {1, 2, 3, 4, 5}) m.m_otFlags.Insert(uint32_t(f));
            m.m_fSs = -130.0f;
            m.m_dRstBiasSec = o.tow;
            m.m_dRstUncSec = prSigma / 299792458.0;
            m.m_dDoppler = -o.rr / 299792458.0;
            m.m_dDopplerErr = rrSigma / 299792458.0;
            msmt.m_aucSlot[o.sv] = uint8_t(i);
            msmt.m_otMeasSvs.Insert(uint32_t(o.sv));
            msmt.m_curSet.Insert(uint32_t(o.sv));
            msmt.m_otCurrSvs.Insert(uint32_t(o.sv));
            ZrPeSvDoppler& d = msmt.GetSvDoppler(o.sv);
            const double ms = o.pr / 299792.458;
            d.wholeMs = int32_t(floor(ms));
            d.prMs = ms - floor(ms);
            d.prMeters = d.prMs * 299792.458;
            d.smoothedPr = d.prMeters;
            d.smoothedPrSigma = prSigma;
            d.timeTag = lms;
            d.bitRemMs = d.wholeMs % 20;
            if (withPr) {
                d.flags.Insert(PR_PRESENT);
                d.flags.Insert(PR_SELECTED);
            }
            if (withRr) {
                d.flags.Insert(RR_PRESENT);
                d.flags.Insert(RR_SELECTED);
            }
        }
    }

    ZrPeTestAsst box;
    ZrPeAsstMgr& asst = box.asst;
    ZrPeSatPos sp{&asst};
    ZrPeMsmtMgr msmt;
    ZrPeKF kf{&asst, &sp, &msmt};
};
