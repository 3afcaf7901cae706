// Test and benchmark helper: synthetic GPS ephemerides with realistic elements spread
// over the constellation (every field non-zero), rounded to their broadcast integers
// (what the store keeps), and the same ephemeris in RTKLIB's record for the oracle.
#pragma once

#include <math.h>
#include <string.h>

#include "asstmgr/zrpe_asstmgr.h"
#include "rtklib_oracle.h"

// Each element is linear in prn or cycles with it, so satellites get distinct orbits and a given
// prn gives the same result on each call. Angles are in radians here. The values are still
// unrounded; zrpe_test_asst_eph turns them into integers.
inline ZrPeEph zrpe_test_eph_elements(int prn, uint32_t toe, uint32_t source) {
    ZrPeEph e;
    memset(&e, 0, sizeof(e));
    e.number = int8_t(prn);
    e.source = source;
    e.fitFlag = 0;
    e.ura = 2;
    e.iodc = 100 + prn;
    e.iode = e.iodc & 0xFF;
    e.toe = e.toc = int32_t(toe);
    e.sqrtA = 5153.6 + 0.7 * prn;
    e.e = 0.002 + 0.0006 * prn;
    e.i0 = 0.94 + 0.001 * prn;
    e.omega0 = -3.0 + 0.19 * prn;
    e.omega = -2.5 + 0.17 * prn;
    e.m0 = -3.1 + 0.2 * prn;
    e.deltaN = 4.5e-9 + 1e-11 * prn;
    e.omegaDot = -8.1e-9 + 1e-11 * prn;
    e.idot = 1.5e-10 - 1e-11 * prn;
    e.crs = 40.0 + 2.0 * prn;
    e.crc = 250.0 - 3.0 * prn;
    e.cuc = 4e-6 - 2e-7 * prn;
    e.cus = 6e-6 + 1e-7 * prn;
    e.cic = 1e-7 - 5e-9 * prn;
    e.cis = -8e-8 + 4e-9 * prn;
    // The remainder makes the clock bias take both signs and zero: prn 1 gives -2e-4 s, prn 3
    // gives 0 and prn 6 gives 3e-4 s.
    e.af0 = 1e-4 * (prn % 7 - 3);
    e.af1 = 1e-12 * (prn % 5 - 2);
    e.af2 = 0.0;
    e.tgd = -1e-8 + 5e-10 * prn;
    return e;
}

// The broadcast integers of the synthetic ephemeris (semicircle angles, x16 s times).
inline ZrAsstEph zrpe_test_asst_eph(int prn, uint32_t toe, uint32_t source = 1) {
    const ZrPeEph e = zrpe_test_eph_elements(prn, toe, source);
    // zrpe_test_eph multiplies by this same constant, so the two must stay equal or the angles no
    // longer come back to within rounding.
    const double pi = 3.1415926535898;
    // The scale is the power of two of one unit, so dividing by it gives the count. For prn 1, crs
    // is 42.0 m and a scale of -5 gives 42 x 32 = 1344.
    auto q = [](double v, int scale) { return int32_t(llround(ldexp(v, -scale))); };
    ZrAsstEph a;
    memset(&a, 0, sizeof(a));
    a.svIndex = uint32_t(prn - 1);
    a.xevFlag = source == 3 ? 1 : 0;
    a.codesOnL2 = 1;
    a.ura = uint32_t(e.ura);
    a.iodc = e.iodc;
    a.tgd = q(e.tgd, -31);
    // The division drops any remainder, so only multiples of 16 s survive the trip: 432000 becomes
    // 27000 and comes back exact, while 432010 would come back as 432000.
    a.toc = uint32_t(e.toc) / 16;
    a.af2 = q(e.af2, -55);
    a.af1 = q(e.af1, -43);
    a.af0 = q(e.af0, -31);
    a.crs = q(e.crs, -5);
    a.deltaN = q(e.deltaN / pi, -43);
    a.m0 = q(e.m0 / pi, -31);
    a.cuc = q(e.cuc, -29);
    a.e = uint32_t(llround(ldexp(e.e, 33)));
    a.cus = q(e.cus, -29);
    // This bypasses q because the count needs the full unsigned range: for prn 1, 5154.3 x 2^19 is
    // about 2.70e9, above the int32_t maximum of 2.15e9.
    a.sqrtA = uint32_t(llround(ldexp(e.sqrtA, 19)));
    a.toe = uint32_t(e.toe) / 16;
    a.cic = q(e.cic, -29);
    a.omega0 = q(e.omega0 / pi, -31);
    a.cis = q(e.cis, -29);
    a.i0 = q(e.i0 / pi, -31);
    a.crc = q(e.crc, -5);
    a.omega = q(e.omega / pi, -31);
    a.omegaDot = q(e.omegaDot / pi, -43);
    a.idot = q(e.idot / pi, -43);
    return a;
}

// The same ephemeris as the store decodes it, scaled by hand from the integers.
inline ZrPeEph zrpe_test_eph(int prn, uint32_t toe, uint32_t source = 1) {
    // Starting from the integers gives this record the same rounding as the one loaded into a
    // store, so the two can be compared closely.
    const ZrAsstEph a = zrpe_test_asst_eph(prn, toe, source);
    const double pi = 3.1415926535898;
    ZrPeEph e;
    memset(&e, 0, sizeof(e));
    e.number = int8_t(prn);
    e.source = source;
    e.codesOnL2 = 1;
    e.ura = int32_t(a.ura);
    e.iodc = a.iodc;
    e.iode = a.iodc & 0xFF;
    e.tgd = ldexp(a.tgd, -31);
    e.toc = int32_t(a.toc * 16);
    e.af2 = ldexp(a.af2, -55);
    e.af1 = ldexp(a.af1, -43);
    e.af0 = ldexp(a.af0, -31);
    e.crs = ldexp(a.crs, -5);
    e.deltaN = ldexp(a.deltaN, -43) * pi;
    e.m0 = ldexp(a.m0, -31) * pi;
    e.cuc = ldexp(a.cuc, -29);
    e.e = ldexp(double(a.e), -33);
    e.cus = ldexp(a.cus, -29);
    e.sqrtA = ldexp(double(a.sqrtA), -19);
    e.toe = int32_t(a.toe * 16);
    e.cic = ldexp(a.cic, -29);
    e.omega0 = ldexp(a.omega0, -31) * pi;
    e.cis = ldexp(a.cis, -29);
    e.i0 = ldexp(a.i0, -31) * pi;
    e.crc = ldexp(a.crc, -5);
    e.omega = ldexp(a.omega, -31) * pi;
    e.omegaDot = ldexp(a.omegaDot, -43) * pi;
    e.idot = ldexp(a.idot, -43) * pi;
    return e;
}

// Loads the synthetic ephemeris into a store as the given source; true when taken.
inline bool zrpe_test_store_eph(ZrPeEphMgr& mgr, int prn, uint32_t toe, uint32_t source = 1) {
    const ZrAsstEph a = zrpe_test_asst_eph(prn, toe, source);
    return mgr.SetAsstEph(&a, source) == 1;
}

// The week comes from the caller because ZrPeEph times here are only seconds of week. The group
// delay is not copied, so a caller that needs the L1 clock subtracts e.tgd itself, as
// ZrPeTestSky::Range does.
inline rtk_eph_t zrpe_test_rtk_eph(const ZrPeEph& e, int week) {
    rtk_eph_t r;
    memset(&r, 0, sizeof(r));
    r.sat = e.number;
    r.sva = e.ura;
    r.svh = e.health;
    r.week = week;
    r.iodc = int(e.iodc);
    r.iode = int(e.iode);
    r.toe = gpst2time(week, e.toe);
    r.toc = gpst2time(week, e.toc);
    r.toes = e.toe;
    // RTKLIB keeps the semi-major axis itself, not its root.
    r.A = e.sqrtA * e.sqrtA;
    r.e = e.e;
    r.i0 = e.i0;
    r.OMG0 = e.omega0;
    r.omg = e.omega;
    r.M0 = e.m0;
    r.deln = e.deltaN;
    r.OMGd = e.omegaDot;
    r.idot = e.idot;
    r.crc = e.crc;
    r.crs = e.crs;
    r.cuc = e.cuc;
    r.cus = e.cus;
    r.cic = e.cic;
    r.cis = e.cis;
    r.f0 = e.af0;
    r.f1 = e.af1;
    r.f2 = e.af2;
    r.fit = 4;
    return r;
}
