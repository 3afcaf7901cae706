/*
 * Converts positions between latitude/longitude/height, ECEF and local north/east/down offsets,
 * and models the ionospheric and tropospheric delay of a satellite signal in metres. The functions
 * keep no state; callers supply the storage for results. Distances use the flat-earth difference,
 * while its exact variant goes through ECEF, the midpoint of the two points and the rotation
 * matrix there. Both offset functions wrap longitude with the round-to-nearest mode of the
 * remainder function.
 */
#include "zrpe_geodesy.h"

#include <math.h>

#include "timemgr/zrpe_gpstime.h"

// n is the length of the ellipsoid normal from the surface to the polar axis. The factor
// 0.99330562 is 1 - ZRPE_WGS84_E2, so the two must change together.
ZrPeEcef* zrpe_lla_to_ecef(ZrPeEcef* out, const ZrPeLla* in) {
    const double lat = in->lat * ZRPE_DEG2RAD;
    const double lon = in->lon * ZRPE_DEG2RAD;
    const double s = sin(lat);
    const double c = cos(lat);
    const double n = ZRPE_WGS84_A / sqrt(1.0 - ZRPE_WGS84_E2 * s * s);
    out->x = (n + in->alt) * c * cos(lon);
    out->y = (n + in->alt) * c * sin(lon);
    out->z = (0.99330562 * n + in->alt) * s;
    return out;
}

// One Bowring step. The constants are the engine's own, some rounded to single
// precision; they set the accuracy of the height (a few decimetres).
int zrpe_ecef_to_lla(const ZrPeEcef* in, ZrPeLla* out) {
    // With p = 0 both den and cl become 0 and the height term p / cl would be 0 / 0.
    if (in->x == 0.0 && in->y == 0.0) return 0;
    const double p = sqrt(in->x * in->x + in->y * in->y);
    double su = in->z * 6378137.0;
    double cu = p * 6356752.0;
    const double nu = sqrt(su * su + cu * cu);
    su /= nu;
    cu /= nu;
    // su and cu are now the sine and cosine of the reduced latitude. The factor in den equals
    // ZRPE_WGS84_E2 * ZRPE_WGS84_A.
    const double num = in->z + 42841.3671875 * su * su * su;
    const double den = p - 42697.672770059995 * cu * cu * cu;
    const double nl = sqrt(num * num + den * den);
    const double sl = num / nl;
    const double cl = den / nl;
    const double a2 = 40680629993472.0;
    const double b2 = 40408298029056.0;
    out->lat = atan(num / den) * ZRPE_RAD2DEG;
    out->alt = p / cl - a2 / sqrt(a2 * cl * cl + b2 * sl * sl);
    double lon = fmod(atan2(in->y, in->x), ZRPE_TWO_PI) * ZRPE_RAD2DEG;
    // ZRPE_RAD2DEG is rounded up, so a point at exactly 180 degrees comes out a hair above it and
    // lands near -180.
    if (lon > 180.0) lon -= 360.0;
    out->lon = lon;
    return 1;
}

// r is metres per degree, about 111132.6 at height 0. Longitude is scaled at the starting
// latitude. out may be the same object as in, since latitude and longitude go through locals.
ZrPeLla* zrpe_lla_add_ned(ZrPeLla* out, const ZrPeLla* in, const ZrPeNed* ned) {
    const double r = (ZRPE_FLAT_EARTH_R + in->alt) * ZRPE_PI / 180.0;
    double lat = in->lat + ned->n / r;
    double lon = in->lon + ned->e / (r * cos(in->lat * ZRPE_DEG2RAD));
    // A step over a pole stops at the pole; the longitude is not turned to the far side.
    if (lat > 90.0) lat = 90.0;
    if (lat < -90.0) lat = -90.0;
    if (lon < -180.0 || lon > 180.0) {
        const double period = 360.0;
        lon = zrpe_remainder(lon, period, 1);
    }
    out->lat = lat;
    out->lon = lon;
    out->alt = in->alt - ned->d;
    return out;
}

ZrPeNed* zrpe_lla_diff_ned(ZrPeNed* out, const ZrPeLla* a, const ZrPeLla* b, int exact) {
    if (!exact) {
        // Mean height and mean latitude set the scale here, whereas zrpe_lla_add_ned uses the
        // starting point, so the two are only approximate inverses.
        const double r = (ZRPE_FLAT_EARTH_R + (a->alt + b->alt) / 2.0) * ZRPE_PI / 180.0;
        double dlon = a->lon - b->lon;
        // Takes the short way round: -179.95 against 179.95 gives -359.9, which wraps to 0.1.
        if (dlon < -180.0 || dlon > 180.0) {
            const double period = 360.0;
            dlon = zrpe_remainder(dlon, period, 1);
        }
        out->n = (a->lat - b->lat) * r;
        out->e = dlon * r * cos((a->lat + b->lat) / 2.0 * ZRPE_DEG2RAD);
    } else {
        ZrPeEcef ea, eb;
        zrpe_lla_to_ecef(&ea, a);
        zrpe_lla_to_ecef(&eb, b);
        double mid[3];
        // The local frame is taken at the middle of the chord, so swapping a and b only flips the
        // sign of the offset.
        zrpe_half3(mid, ea.x + eb.x, ea.y + eb.y, ea.z + eb.z);
        const ZrPeEcef m = {mid[0], mid[1], mid[2]};
        ZrPeLla ml;
        if (zrpe_ecef_to_lla(&m, &ml)) {
            ZrPeMatrix rot;
            zrpe_ecef_to_ned_rotation(&rot, ml.lat, ml.lon);
            const double d[3] = {ea.x - eb.x, ea.y - eb.y, ea.z - eb.z};
            // Matrix rows are four elements apart, so the north row is 0 to 2 and the east row 4
            // to 6.
            out->n = rot.m_adElem[0] * d[0] + rot.m_adElem[1] * d[1] + rot.m_adElem[2] * d[2];
            out->e = rot.m_adElem[4] * d[0] + rot.m_adElem[5] * d[1] + rot.m_adElem[6] * d[2];
        } else {
            // A midpoint on the polar axis has no longitude, hence no north or east direction.
            out->n = 0.0;
            out->e = 0.0;
        }
    }
    // Down is positive when a lies below b, and is the plain height difference in both variants.
    out->d = b->alt - a->alt;
    return out;
}

double zrpe_horizontal_distance_sq(const ZrPeLla* a, const ZrPeLla* b) {
    ZrPeNed d;
    zrpe_lla_diff_ned(&d, a, b, 0);
    return d.n * d.n + d.e * d.e;
}

double zrpe_horizontal_distance(const ZrPeLla* a, const ZrPeLla* b) {
    return sqrt(zrpe_horizontal_distance_sq(a, b));
}

double zrpe_distance_3d(const ZrPeLla* a, const ZrPeLla* b) {
    ZrPeNed d;
    zrpe_lla_diff_ned(&d, a, b, 0);
    return sqrt(d.n * d.n + d.e * d.e + d.d * d.d);
}

// The rows are orthonormal, so the transpose rotates from the local frame back to ECEF.
ZrPeMatrix* zrpe_ecef_to_ned_rotation(ZrPeMatrix* out, double lat_deg, double lon_deg) {
    const double sp = sin(lat_deg * ZRPE_DEG2RAD), cp = cos(lat_deg * ZRPE_DEG2RAD);
    const double sl = sin(lon_deg * ZRPE_DEG2RAD), cl = cos(lon_deg * ZRPE_DEG2RAD);
    out->Set3x3(-sp * cl, -sp * sl, cp, -sl, cl, 0.0, -cp * cl, -cp * sl, -sp);
    return out;
}

double* zrpe_half3(double* out, double a, double b, double c) {
    out[0] = a / 2.0;
    out[1] = b / 2.0;
    out[2] = c / 2.0;
    return out;
}

static double zrpe_clamped_acos(double v) {
    // Rounding can push a cosine just past +-1, where acos has no value.
    if (v > 1.0) v = 1.0;
    if (v < -1.0) v = -1.0;
    return acos(v);
}

void zrpe_great_circle(const double* p1, const double* p2, double* angle, double* bearing) {
    const double lat1 = p1[0] * ZRPE_DEG2RAD, lon1 = p1[1] * ZRPE_DEG2RAD;
    const double lat2 = p2[0] * ZRPE_DEG2RAD, lon2 = p2[1] * ZRPE_DEG2RAD;
    const double d = zrpe_clamped_acos(sin(lat1) * sin(lat2) + cos(lat1) * cos(lat2) * cos(lon1 - lon2));
    *angle = d;
    // Within 0.01 degree of the north pole every direction counts as south, and at the other pole
    // as north. The angle has already been stored.
    if (p1[0] > 89.99) {
        *bearing = ZRPE_PI;
        return;
    }
    if (p1[0] < -89.99) {
        *bearing = 0.0;
        return;
    }
    const double den = sin(d) * cos(lat1);
    // Coincident or antipodal points have no single bearing: every direction leads
    // there. North (0) is reported.
    if (fabs(den) < 1e-12) {
        *bearing = 0.0;
        return;
    }
    // acos covers only 0 to pi, so the sign of sin(lon2 - lon1) picks the eastern or western half:
    // due west gives c = pi/2 and a bearing of 3 pi/2. A point due north gives about 2 pi, not 0.
    const double c = zrpe_clamped_acos((sin(lat2) - sin(lat1) * cos(d)) / den);
    *bearing = sin(lon2 - lon1) > 0.0 ? c : ZRPE_TWO_PI - c;
}

double zrpe_remainder(const double& x, const double& period, int mode) {
    const double q = x / period;
    double n;
    switch (mode) {
        case 3:
            n = floor(q);
            break;
        case 4:
            n = ceil(q);
            break;
        case 2:
            n = q > 0.0 ? floor(q) : ceil(q);
            break;
        default:
            // For a positive period the result lies in [-period/2, period/2): 540 with period 360
            // has q = 1.5, n = 2 and gives -180.
            n = (q - floor(q) < 0.5) ? floor(q) : ceil(q);
            break;
    }
    return x - n * period;
}

// Constant term first, then rising powers of geomagnetic latitude in semicircles.
static const ZrPeKlobCoef kDefaultKlob = {
    {1.211e-8f, 1.49e-8f, -5.96e-8f, -1.192e-7f},
    {96260.0f, 81920.0f, -196600.0f, -393200.0f},
};

double zrpe_klobuchar_delay(const ZrPeGpsTime* t, const ZrPeLla* user, double az_deg, double el_deg,
                            const ZrPeKlobCoef* coef) {
    if (coef == nullptr) coef = &kDefaultKlob;
    if (az_deg < 0.0) az_deg += 360.0;
    if (el_deg < 0.1) el_deg = 0.1;
    // From here latitudes, longitudes and elevation are in semicircles (1 = 180 degrees), as the
    // coefficients expect; only the azimuth is in radians.
    const double e = el_deg / 180.0;
    const double a = az_deg * ZRPE_DEG2RAD;
    const double phu = user->lat / 180.0;
    const double lmu = user->lon / 180.0;

    // Earth-centred angle from the user to the ionospheric pierce point; 60 degrees elevation
    // gives about 0.0089, or 1.6 degrees.
    const double psi = 0.0137 / (e + 0.11) - 0.022;
    double phi = phu + psi * cos(a);
    // The limit is about 75 degrees and also keeps the cosine divisor in the longitude step well
    // away from 0.
    if (phi > 0.416) phi = 0.416;
    if (phi < -0.416) phi = -0.416;
    const double lmi = lmu + psi * sin(a) / cos(phi * ZRPE_PI);
    const double phm = phi + 0.064 * cos((lmi - 1.617) * ZRPE_PI);

    double tl = 43200.0 * lmi + t->msOfWeek * 0.001;
    tl = fmod(tl, 86400.0);
    // fmod keeps the sign: longitude -90 at time 0 gives about -21600, which becomes 64800, or
    // 18:00 local.
    if (tl < 0.0) tl += 86400.0;

    const double f = 1.0 + 16.0 * pow(0.53 - e, 3.0);
    double per = coef->beta[0] + phm * (coef->beta[1] + phm * (coef->beta[2] + phm * coef->beta[3]));
    if (per < 72000.0) per = 72000.0;
    const double x = ZRPE_TWO_PI * (tl - 50400.0) / per;
    double amp = coef->alpha[0] + phm * (coef->alpha[1] + phm * (coef->alpha[2] + phm * coef->alpha[3]));
    if (amp < 0.0) amp = 0.0;
    double delay;
    // The daytime bump peaks at 50400 s (14:00) and uses a cosine series good only within a
    // quarter period. With the shortest period it spans about 09:00 to 19:00; outside it a
    // constant 5 ns, about 1.5 m before the slant factor f, remains.
    if (fabs(x) < 1.57)
        delay = f * (5e-9 + amp * (1.0 - x * x / 2.0 + x * x * x * x / 24.0));
    else
        delay = f * 5e-9;
    return delay * ZRPE_C;
}

double zrpe_tropo_delay(double el_deg, float height_m) {
    float el = static_cast<float>(el_deg);
    // The height bands below are in kilometres.
    float h = height_m * (1.0f / 1000.0f);
    if (el < 0.0f) el = 0.0f;
    if (h < 0.0f) h = 0.0f;

    float m;
    if (el >= 90.0f)
        m = 1.0f;
    else if (el <= 9.0f)
        m = 31.869577f - 8.1014214f * el + 0.95805252f * el * el - 0.041869938f * el * el * el;
    else if (el <= 20.0f)
        m = 12.05355f - 0.84175837f * el + 0.019328156f * el * el;
    else if (el <= 30.0f)
        m = 6.8798242f - 0.27307174f * el + 0.0036755612f * el * el;
    else
        m = 3.3285992f - 0.058354728f * el + 0.00036633169f * el * el;

    float z;
    if (h <= 1.0f)
        z = 0.001f * (302.404f - 324.8f * h + 22.3975f * h * h) + 1.43f + 0.732f;
    else if (h <= 9.0f)
        z = 0.001f * (2283.7805f * expf(0.12260742f * (1.0f - h)) - 856.391f) + 0.732f;
    else if (h < 100.0f)
        z = 0.001f * 737.35956f * expf(-0.1424f * (h - 9.0f));
    else
        z = 0.0f;
    return static_cast<double>(z * m);
}
