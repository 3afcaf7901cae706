// A position engine in the test's own process, fed with the sets the measurement engine
// handed over in the sky: the recorder of those sets, the engine as the daemon builds it, its
// priming with the sky's orbits, ionosphere and time, and the horizontal error against the
// sky's truth.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "asstmgr/zrpe_asst_types.h"
#include "asstmgr/zrpe_test_asst.h"
#include "sky.h"
#include "zrme_pe_recorder.h"
#include "zrpe_kf.h"

// The sky's broadcast ephemerides as the assistance data carries them.

inline ZrAsstEph ZrgpsSkyAsstEph(const gpssky::Kepler& k) {
    auto q = [](double v, int scale) { return int32_t(llround(ldexp(v, -scale))); };
    ZrAsstEph a;
    memset(&a, 0, sizeof a);
    a.svIndex = u32(k.sv - 1);
    a.codesOnL2 = 1;
    a.ura = u32(k.ura);
    a.health = u32(k.health);
    a.iodc = u32(k.iodc);
    a.tgd = q(k.tgd, -31);
    a.toc = u32(llround(k.toc)) / 16;
    a.af2 = q(k.af2, -55);
    a.af1 = q(k.af1, -43);
    a.af0 = q(k.af0, -31);
    a.crs = q(k.crs, -5);
    a.deltaN = q(k.deltan, -43);
    a.m0 = q(k.m0, -31);
    a.cuc = q(k.cuc, -29);
    a.e = u32(llround(ldexp(k.e, 33)));
    a.cus = q(k.cus, -29);
    a.sqrtA = u32(llround(ldexp(k.sqrta, 19)));
    a.toe = u32(llround(k.toe)) / 16;
    a.cic = q(k.cic, -29);
    a.omega0 = q(k.omega0, -31);
    a.cis = q(k.cis, -29);
    a.i0 = q(k.i0, -31);
    a.crc = q(k.crc, -5);
    a.omega = q(k.omega, -31);
    a.omegaDot = q(k.omegadot, -43);
    a.idot = q(k.idot, -43);
    return a;
}

// The position-engine interface as the measurement engine calls it: every set it hands over
// is kept for the replay.
struct ZrgpsSetRecorder : ZrMePeRecorder {
    void SetSIGMeasuement(const ZrMeas& m) override {
        ZrMePeRecorder::SetSIGMeasuement(m);
        kept.push_back(m);
    }
    std::vector<ZrMeas> kept;
};

// The position engine of one process: the assistance container, made with the engine's
// settings when given, and the filter, which reaches them through it.
struct ZrgpsPosEngine {
    explicit ZrgpsPosEngine(ZrSettings* settings = nullptr) : box(settings) {}
    ZrPeTestAsst box;
    ZrPeAsstMgr& asst = box.asst;
    ZrPeSatPos sp{&asst};
    ZrPeMsmtMgr msmt;
    ZrPeKF kf{&asst, &sp, &msmt};
};

// The sky's ephemerides and ionosphere, and the time from the clock model the aiding used.
inline void ZrgpsPrimeEngine(ZrgpsPosEngine& pe, const gpssky::Sky& sky, const gpssky::Options& o, u32 lms,
                             double gpsAtLms) {
    pe.asst.m_pTime->InitializeWithGpsTime(lms, (u32)o.week, (u32)std::llround(gpsAtLms * 1000.0), 2);
    for (const gpssky::Kepler& k : sky.ephemerides()) {
        const ZrAsstEph a = ZrgpsSkyAsstEph(k);
        pe.asst.m_gpsEph.SetAsstEph(&a, 1);
    }
    pe.kf.m_defIono.valid = 1;
    for (int i = 0; i < 4; i++) {
        pe.kf.m_defIono.alpha[i] = o.alpha[i];
        pe.kf.m_defIono.beta[i] = (int32_t)o.beta[i];
    }
}

// The engine as a hot start finds it: linked to its fix status, primed with the sky, the time
// and the oscillator from the engine's aiding (`hot`, the hot sky's aid). Gives the truth's
// start position moved offN m north and offE m east, where the test seeds the filter.
template <class FixStatus, class HotAid>
ZrPeLla ZrgpsPrimeHot(ZrgpsPosEngine& pe, FixStatus* fix, const gpssky::Sky& sky, const gpssky::Options& o,
                      const HotAid& hot, double offN, double offE) {
    pe.kf.SetLinks(fix, pe.asst.m_pTime);
    ZrgpsPrimeEngine(pe, sky, o, hot.lms, hot.gpsAtLms);
    pe.asst.m_osc.m_iOffsetPpb = (s16)std::lround(hot.clk.m_dOscOff * 1e9);
    pe.asst.m_osc.m_iUncPpb = (s16)std::lround(hot.clk.m_dOscUnc * 1e9);
    double start[3], startV[3], lla[3];
    sky.rx_state(0, start, startV);
    gpssky::ecef_to_lla(start, lla);
    const ZrPeLla t = {lla[0] * 180 / M_PI, lla[1] * 180 / M_PI, lla[2]};
    const ZrPeNed off = {offN, offE, 0};
    ZrPeLla seed;
    zrpe_lla_add_ned(&seed, &t, &off);
    return seed;
}

// The horizontal distance (m) of p from the truth t (both ECEF), in t's local level.
inline double ZrgpsSkyHorizontal(const double p[3], const double t[3]) {
    double lla[3], d[3] = {p[0] - t[0], p[1] - t[1], p[2] - t[2]};
    gpssky::ecef_to_lla(t, lla);
    const double up =
        cos(lla[0]) * cos(lla[1]) * d[0] + cos(lla[0]) * sin(lla[1]) * d[1] + sin(lla[0]) * d[2];
    const double all = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    return std::sqrt(std::max(0.0, all - up * up));
}
