// Test and benchmark helper: synthetic GPS ephemerides with realistic elements spread
// over the constellation (every field non-zero), and the same ephemeris in RTKLIB's
// record for the oracle.
#pragma once

#include <string.h>

#include "asstmgr/zrpe_asstmgr.h"
#include "rtklib_oracle.h"

inline ZrPeEph zrpe_test_eph(int prn, uint32_t toe, uint32_t source = 1) {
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
  e.af0 = 1e-4 * (prn % 7 - 3);
  e.af1 = 1e-12 * (prn % 5 - 2);
  e.af2 = 0.0;
  e.tgd = -1e-8 + 5e-10 * prn;
  return e;
}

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
