// A measurement report's satellites held against the sky's truth, for the tests that get
// reports from the request handler (replayed sets) or from the daemon (its serial log).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "req_mgr/zrpe_reqhdlr_meas.h"

// The sky at the report's time for one satellite: its level (dBm), its Doppler (fraction, the
// chip's oscillator in it as in the sky's observable) and its code phase (chips, 0-1023, as
// the sky's observable counts it).
struct ZrgpsReportTruth {
    double levelDbm;
    double doppler;
    double codeChips;
};

inline constexpr double kZrgpsC = 299792458.0;
inline constexpr double kZrgpsL1 = 1575420000.0;
inline constexpr double kZrgpsMPerChip = kZrgpsC / 1.023e6;

// The largest pseudorange sigma (m) an RMS index stands for: the index is the first whose
// value lies above the sigma; 63 stands for anything from 112 m up.
inline double ZrgpsRmsCodeSigmaMax(unsigned index) {
    if (index >= 63) return INFINITY;
    return 0.5 * (1.0 + (index & 7) / 8.0) * std::ldexp(1.0, (int)(index >> 3));
}

// One entry: C/N0 within `cn0Tol` dB of the level + 170, Doppler (0.2 Hz words) within
// `dopTolWords` of the truth's, the code phase's words in range. Gives the code phase's
// offset from the truth (m), taken to the nearest code period.
inline double ZrgpsCheckReportEntry(const ZrPeMeasReport::Entry& x, const ZrgpsReportTruth& t, double cn0Tol,
                                    double dopTolWords) {
    EXPECT_NEAR((double)x.cn0, t.levelDbm + 170.0, cn0Tol);
    EXPECT_NEAR((double)x.doppler, t.doppler * kZrgpsL1 * 5.0, dopTolWords);
    EXPECT_LE(x.wholeChips, 1022u);
    EXPECT_LE(x.fracChips, 1023u);
    double d = x.wholeChips + x.fracChips / 1024.0 - (1023.0 - t.codeChips);
    d -= 1023.0 * std::round(d / 1023.0);
    return d * kZrgpsMPerChip;
}

// The code phases share the receiver clock's offset from GPS time: that common part (the
// median, within `commonMaxM`) is taken out and each satellite is held within its own
// tolerance `tolM` (m) plus two steps of the words.
inline double ZrgpsCheckReportCodes(const std::vector<double>& offM, const std::vector<double>& tolM,
                                    const std::vector<int>& svs, double commonMaxM) {
    if (offM.empty()) return 0.0;
    std::vector<double> v = offM;
    std::sort(v.begin(), v.end());
    const double common = v[v.size() / 2];
    EXPECT_LE(std::fabs(common), commonMaxM) << "m: the code phases' common offset";
    for (size_t k = 0; k < offM.size(); ++k)
        EXPECT_LE(std::fabs(offM[k] - common), tolM[k] + 2.0 / 1024.0 * kZrgpsMPerChip)
            << "SV " << svs[k] << ": " << offM[k] - common << " m off the truth's code phase, tolerance "
            << tolM[k] << " m";
    return common;
}
