/*
 * Test oracle: the few functions of the distribution's RTKLIB library that compute
 * broadcast orbits, clocks and atmospheric delays. The library ships without a
 * header, so the records it reads are declared here; only the leading fields that
 * those functions read matter, and the trailing padding keeps the records at least
 * as large as the library's.
 */
#ifndef RTKLIB_ORACLE_H
#define RTKLIB_ORACLE_H

#include <time.h>

extern "C" {

struct gtime_t {
    time_t time;
    double sec;
};

struct rtk_eph_t {
    int sat, iode, iodc, sva, svh, week, code, flag;
    gtime_t toe, toc, ttr;
    double A, e, i0, OMG0, omg, M0, deln, OMGd, idot;
    double crc, crs, cuc, cus, cic, cis;
    double toes, fit, f0, f1, f2;
    double tgd[8];
    double Adot, ndot;
    double pad[16];
};

struct rtk_geph_t {
    int sat, iode, frq, svh, sva, age;
    gtime_t toe, tof;
    double pos[3], vel[3], acc[3];  // m, m/s, m/s^2
    double taun, gamn, dtaun;
    double pad[16];
};

struct rtk_alm_t {
    int sat, svh, svconf, week;
    gtime_t toa;
    double A, e, i0, OMG0, omg, M0, OMGd;
    double toas, f0, f1;
    double pad[8];
};

gtime_t gpst2time(int week, double sec);
double time2gpst(gtime_t t, int* week);
gtime_t epoch2time(const double* ep);
void time2epoch(gtime_t t, double* ep);
gtime_t gpst2utc(gtime_t t);
gtime_t utc2gpst(gtime_t t);
double timediff(gtime_t t1, gtime_t t2);
// Position (rs[0..2], m), clock bias with the relativistic term (dts[0], s).
void eph2pos(gtime_t time, const rtk_eph_t* eph, double* rs, double* dts, double* var);
void geph2pos(gtime_t time, const rtk_geph_t* geph, double* rs, double* dts, double* var);
void alm2pos(gtime_t time, const rtk_alm_t* alm, double* rs, double* dts);
// pos = {lat rad, lon rad, h m}; ECEF in m.
void ecef2pos(const double* r, double* pos);
void pos2ecef(const double* pos, double* r);
// pos = {lat rad, lon rad, h m}, azel = {az rad, el rad}; delays in metres.
double ionmodel(gtime_t t, const double* ion, const double* pos, const double* azel);
double tropmodel(gtime_t time, const double* pos, const double* azel, double humi);
int satno(int sys, int prn);
// GDOP, PDOP, HDOP and VDOP (dop[0..3]) of ns satellites at azel[2i] (azimuth) and
// azel[2i+1] (elevation), radians, above elmin.
void dops(int ns, const double* azel, double elmin, double* dop);
// Inverts the n x n matrix A in place; 0 on success, -1 when it is singular.
int matinv(double* A, int n);
}

#endif
