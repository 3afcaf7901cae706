// The sky's broadcast ephemerides as the assistance data carries them, for the scenarios
// that prime a position engine with the sky's orbits.
#pragma once

#include <cmath>
#include <cstring>

#include "asstmgr/zrpe_asst_types.h"
#include "sky.h"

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
