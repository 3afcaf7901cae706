// A broadcast set in RTKLIB's form, for the tests that read the sky's sets with its
// broadcast algorithm.
#pragma once

#include "rtklib_oracle.h"
#include "sky.h"

namespace gpssky {

inline rtk_eph_t to_rtk(const Kepler& k) {
    rtk_eph_t e{};
    e.sat = satno(1, k.sv);
    e.week = k.week;
    e.toe = gpst2time(k.week, k.toe);
    e.toc = gpst2time(k.week, k.toc);
    e.toes = k.toe;
    e.A = k.sqrta * k.sqrta;
    e.e = k.e;
    e.i0 = k.i0 * kPi;
    e.OMG0 = k.omega0 * kPi;
    e.omg = k.omega * kPi;
    e.M0 = k.m0 * kPi;
    e.deln = k.deltan * kPi;
    e.OMGd = k.omegadot * kPi;
    e.idot = k.idot * kPi;
    e.crc = k.crc;
    e.crs = k.crs;
    e.cuc = k.cuc;
    e.cus = k.cus;
    e.cic = k.cic;
    e.cis = k.cis;
    e.f0 = k.af0;
    e.f1 = k.af1;
    e.f2 = k.af2;
    e.tgd[0] = k.tgd;
    return e;
}

}  // namespace gpssky
