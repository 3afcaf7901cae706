/*
 * Geodesy and navigation maths of the position engine.
 *
 * Pure functions on WGS-84 in double precision (the tropospheric model is single
 * precision inside); re-entrant. Angles are degrees at the interface unless a name
 * says radians.
 */
#ifndef ZRPE_GEODESY_H
#define ZRPE_GEODESY_H

#include <stdint.h>

#include "zrpe_matrix.h"

struct ZrPeGpsTime;

struct ZrPeLla {
    double lat;  // degrees
    double lon;  // degrees
    double alt;  // metres above the ellipsoid
};

struct ZrPeEcef {
    double x, y, z;  // metres
};

struct ZrPeNed {
    double n, e, d;  // metres
};

// pi is taken as 3.14159265358979 throughout the engine.
#define ZRPE_PI 3.14159265358979
#define ZRPE_TWO_PI 6.28318530717958
#define ZRPE_DEG2RAD 0.017453292519943278
#define ZRPE_RAD2DEG 57.29577951308238
#define ZRPE_WGS84_A 6378137.0
#define ZRPE_WGS84_E2 0.00669438
#define ZRPE_FLAT_EARTH_R 6367426.734
#define ZRPE_C 299792458.0

// Klobuchar coefficients in the broadcast units.
struct ZrPeKlobCoef {
    float alpha[4];
    float beta[4];
};

ZrPeEcef* zrpe_lla_to_ecef(ZrPeEcef* out, const ZrPeLla* in);
// 1; 0 for a point on the polar axis (x = y = 0), out untouched.
int zrpe_ecef_to_lla(const ZrPeEcef* in, ZrPeLla* out);
ZrPeLla* zrpe_lla_add_ned(ZrPeLla* out, const ZrPeLla* in, const ZrPeNed* ned);
// Offset of a relative to b; exact != 0 goes through ECEF and the local rotation.
ZrPeNed* zrpe_lla_diff_ned(ZrPeNed* out, const ZrPeLla* a, const ZrPeLla* b, int exact);
double zrpe_distance_3d(const ZrPeLla* a, const ZrPeLla* b);
double zrpe_horizontal_distance(const ZrPeLla* a, const ZrPeLla* b);
double zrpe_horizontal_distance_sq(const ZrPeLla* a, const ZrPeLla* b);
// Rows north, east, down of the rotation from ECEF to the local frame.
ZrPeMatrix* zrpe_ecef_to_ned_rotation(ZrPeMatrix* out, double lat_deg, double lon_deg);
double* zrpe_half3(double* out, double a, double b, double c);
// Great-circle angle and bearing from point 1 (radians); p = {latitude, longitude} degrees.
void zrpe_great_circle(const double* p1, const double* p2, double* angle, double* bearing);
// x - n * period, n by mode: 3 floor, 4 ceil, 2 toward zero, otherwise round half up.
double zrpe_remainder(const double& x, const double& period, int mode);
// IS-GPS-200 broadcast ionospheric delay in metres (coef null: the built-in set).
double zrpe_klobuchar_delay(const ZrPeGpsTime* t, const ZrPeLla* user, double az_deg, double el_deg,
                            const ZrPeKlobCoef* coef);
// The engine's own tropospheric delay in metres.
double zrpe_tropo_delay(double el_deg, float height_m);

#endif
