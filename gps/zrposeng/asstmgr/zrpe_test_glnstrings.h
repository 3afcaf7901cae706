// Test writer of GLONASS immediate-data strings 1-4, laid out by the interface document's
// bit numbers (string bit i = 85 - document bit; bit 0 is the idle bit).
#pragma once

#include <math.h>
#include <string.h>

#include "timemgr/zrpe_gnsstime.h"
#include "zrmepeif_types.h"

struct ZrPeTestGlnRaw {
    // Physical values (km, km/s, km/s^2, s); quantised on writing.
    double pos[3], vel[3], acc[3];
    double tau, gamma, dTau;
    unsigned tb;  // 15-minute units of the Moscow day
    unsigned tkH, tkM, tk30;
    unsigned nt;  // day of the four-year interval
    unsigned n;   // slot
    unsigned m;   // satellite type
    unsigned bn, ln, ft, p, p1, p2, p3, p4, en;
};

inline void ZrPeTestPutBits(uint32_t* w, unsigned pos, unsigned n, uint32_t v) {
    for (unsigned i = 0; i < n; i++) {
        const unsigned b = pos + i;
        const uint32_t bit = (v >> (n - 1 - i)) & 1u;
        w[b / 32] = (w[b / 32] & ~(1u << (31 - b % 32))) | (bit << (31 - b % 32));
    }
}

// Sign-magnitude of value / lsb in n bits.
inline uint32_t ZrPeTestSignMag(double value, double lsb, unsigned n) {
    const double q = llround(fabs(value) / lsb);
    return (value < 0 && q != 0 ? (1u << (n - 1)) : 0u) | (uint32_t(q) & ((1u << (n - 1)) - 1u));
}

// The value the strings carry for a physical value.
inline double ZrPeTestQuant(double value, double lsb) {
    return llround(value / lsb) * lsb;
}

inline void ZrPeTestGlnStrings(const ZrPeTestGlnRaw& r, int fcn, ZrMeGlnsString out[4]) {
    for (int s = 0; s < 4; s++) {
        out[s] = ZrMeGlnsString();
        out[s].m_usSvId = uint16_t(fcn + 59);
        out[s].m_cFcn = int8_t(fcn);
        ZrPeTestPutBits(out[s].m_aulWords, 1, 4, uint32_t(s + 1));
    }
    const double p11 = ldexp(1.0, -11), p20 = ldexp(1.0, -20), p30 = ldexp(1.0, -30), p40 = ldexp(1.0, -40);
    uint32_t* w = out[0].m_aulWords;
    ZrPeTestPutBits(w, 7, 2, r.p1);
    ZrPeTestPutBits(w, 9, 12, (r.tkH << 7) | (r.tkM << 1) | r.tk30);
    ZrPeTestPutBits(w, 21, 24, ZrPeTestSignMag(r.vel[0], p20, 24));
    ZrPeTestPutBits(w, 45, 5, ZrPeTestSignMag(r.acc[0], p30, 5));
    ZrPeTestPutBits(w, 50, 27, ZrPeTestSignMag(r.pos[0], p11, 27));
    w = out[1].m_aulWords;
    ZrPeTestPutBits(w, 5, 3, r.bn);
    ZrPeTestPutBits(w, 8, 1, r.p2);
    ZrPeTestPutBits(w, 9, 7, r.tb);
    ZrPeTestPutBits(w, 21, 24, ZrPeTestSignMag(r.vel[1], p20, 24));
    ZrPeTestPutBits(w, 45, 5, ZrPeTestSignMag(r.acc[1], p30, 5));
    ZrPeTestPutBits(w, 50, 27, ZrPeTestSignMag(r.pos[1], p11, 27));
    w = out[2].m_aulWords;
    ZrPeTestPutBits(w, 5, 1, r.p3);
    ZrPeTestPutBits(w, 6, 11, ZrPeTestSignMag(r.gamma, p40, 11));
    ZrPeTestPutBits(w, 18, 2, r.p);
    ZrPeTestPutBits(w, 20, 1, r.ln);
    ZrPeTestPutBits(w, 21, 24, ZrPeTestSignMag(r.vel[2], p20, 24));
    ZrPeTestPutBits(w, 45, 5, ZrPeTestSignMag(r.acc[2], p30, 5));
    ZrPeTestPutBits(w, 50, 27, ZrPeTestSignMag(r.pos[2], p11, 27));
    w = out[3].m_aulWords;
    ZrPeTestPutBits(w, 5, 22, ZrPeTestSignMag(r.tau, p30, 22));
    ZrPeTestPutBits(w, 27, 5, ZrPeTestSignMag(r.dTau, p30, 5));
    ZrPeTestPutBits(w, 32, 5, r.en);
    ZrPeTestPutBits(w, 51, 1, r.p4);
    ZrPeTestPutBits(w, 52, 4, r.ft);
    ZrPeTestPutBits(w, 59, 11, r.nt);
    ZrPeTestPutBits(w, 70, 5, r.n);
    ZrPeTestPutBits(w, 75, 2, r.m);
}

// tb of a GPS instant (week, seconds) on the Moscow calendar, with tk 40 s earlier and NT
// the day of tk. Returns the GPS time of tb (seconds since the GPS epoch).
inline int64_t ZrPeTestGlnTimes(const ZrPeLeapConverter* conv, int week, int sec, ZrPeTestGlnRaw* r) {
    ZrPeGnssTime t(ZrPeTimeSpan(), conv);
    t.FromGps(week, sec);
    ZrPeGlnsTime g;
    t.ToGlns(&g);
    r->tb = unsigned(g.hour * 4 + g.minute / 15);
    ZrPeGnssTime k = t - ZrPeTimeSpan(0, 40);
    ZrPeGlnsTime gk;
    k.ToGlns(&gk);
    r->nt = unsigned(gk.day);
    r->tkH = unsigned(gk.hour);
    r->tkM = unsigned(gk.minute);
    r->tk30 = gk.second >= 30 ? 1 : 0;
    g.minute = int8_t(g.minute / 15 * 15);
    g.second = 0;
    ZrPeGnssTime tb(ZrPeTimeSpan(), conv);
    tb.FromGlns(g);
    return (tb - ZrPeGnssTime(kZrPeGpsEpoch, conv)).TotalSeconds();
}
