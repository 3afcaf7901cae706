// Geodesy against GeographicLib's CartConvert and GeodSolve (exact on WGS-84), and
// the atmospheric models at their documented points.
#include "zrpe_geodesy.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "timemgr/zrpe_gpstime.h"

namespace {

// Runs an oracle tool with the given lines on its input; returns its output lines as numbers.
std::vector<std::vector<double>> RunOracle(const std::string& cmd, const std::string& input) {
    std::string path = ::testing::TempDir() + "zrpe_geodesy_XXXXXX";
    const int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(static_cast<ssize_t>(input.size()), write(fd, input.data(), input.size()));
    close(fd);
    std::vector<std::vector<double>> out;
    FILE* p = popen((cmd + " < " + path).c_str(), "r");
    EXPECT_NE(nullptr, p) << cmd;
    if (p == nullptr) return out;
    char line[512];
    while (fgets(line, sizeof(line), p)) {
        std::vector<double> v;
        char* s = line;
        char* end;
        for (;;) {
            const double d = strtod(s, &end);
            if (end == s) break;
            v.push_back(d);
            s = end;
        }
        out.push_back(v);
    }
    EXPECT_EQ(0, pclose(p)) << cmd << " failed (is geographiclib-tools installed?)";
    unlink(path.c_str());
    return out;
}

std::string Fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* f, ...) {
    char b[256];
    va_list ap;
    va_start(ap, f);
    vsnprintf(b, sizeof(b), f, ap);
    va_end(ap);
    return b;
}

// Points over the globe: the poles, near them, the equator, the antimeridian on both
// sides, and heights from below the ellipsoid to above the atmosphere.
std::vector<ZrPeLla> GlobePoints() {
    std::vector<ZrPeLla> pts;
    const double lats[] = {-90,  -89.9999, -89.5, -60,     -33.8688, -1e-6,   0,
                           1e-6, 12.5,     45,    51.4779, 78.2,     89.9999, 90};
    const double lons[] = {-180, -179.9999, -120.5, -0.0001, 0, 37.6173, 90, 151.2093, 179.9999, 180};
    const double hs[] = {-420, 0, 1500, 8848, 40000, 300000};
    for (double la : lats)
        for (double lo : lons)
            for (double h : hs) pts.push_back({la, lo, h});
    return pts;
}

TEST(ZrPeGeodesy, LlaToEcefAgainstCartConvert) {
    const std::vector<ZrPeLla> pts = GlobePoints();
    std::string in;
    for (const ZrPeLla& p : pts) in += Fmt("%.10f %.10f %.4f\n", p.lat, p.lon, p.alt);
    const auto ref = RunOracle("CartConvert -p 6", in);
    ASSERT_EQ(pts.size(), ref.size());
    for (size_t i = 0; i < pts.size(); i++) {
        ZrPeEcef e;
        zrpe_lla_to_ecef(&e, &pts[i]);
        // e^2 = 0.00669438 instead of 0.00669437999014: under a millimetre.
        const double d = sqrt(pow(e.x - ref[i][0], 2) + pow(e.y - ref[i][1], 2) + pow(e.z - ref[i][2], 2));
        EXPECT_LT(d, 0.002) << pts[i].lat << " " << pts[i].lon << " " << pts[i].alt;
    }
}

TEST(ZrPeGeodesy, EcefToLlaAgainstCartConvert) {
    const std::vector<ZrPeLla> pts = GlobePoints();
    std::vector<ZrPeEcef> ecef;
    std::string in;
    const auto fwd = RunOracle("CartConvert -p 6", [&] {
        std::string s;
        for (const ZrPeLla& p : pts) s += Fmt("%.10f %.10f %.4f\n", p.lat, p.lon, p.alt);
        return s;
    }());
    ASSERT_EQ(pts.size(), fwd.size());
    for (const auto& v : fwd) {
        ecef.push_back({v[0], v[1], v[2]});
        in += Fmt("%.6f %.6f %.6f\n", v[0], v[1], v[2]);
    }
    const auto ref = RunOracle("CartConvert -r -p 9", in);
    ASSERT_EQ(pts.size(), ref.size());
    int polar = 0;
    double maxLat = 0, maxLon = 0, maxH = 0;
    for (size_t i = 0; i < pts.size(); i++) {
        ZrPeLla l = {1, 2, 3};
        if (ecef[i].x == 0.0 && ecef[i].y == 0.0) {
            EXPECT_EQ(0, zrpe_ecef_to_lla(&ecef[i], &l));
            EXPECT_EQ(1.0, l.lat);  // untouched
            polar++;
            continue;
        }
        ASSERT_EQ(1, zrpe_ecef_to_lla(&ecef[i], &l));
        const std::string where = Fmt("%.7f %.7f %.1f", pts[i].lat, pts[i].lon, pts[i].alt);
        // Latitude error as a distance on the ground.
        const double latErr = fabs(ref[i][0] - l.lat) * ZRPE_DEG2RAD * 6.37e6;
        double dlon = l.lon - ref[i][1];
        if (dlon > 180) dlon -= 360;
        if (dlon < -180) dlon += 360;
        const double lonErr = fabs(dlon * ZRPE_DEG2RAD * cos(l.lat * ZRPE_DEG2RAD)) * 6.37e6;
        const double hErr = fabs(ref[i][2] - l.alt);
        maxLat = fmax(maxLat, latErr);
        maxLon = fmax(maxLon, lonErr);
        maxH = fmax(maxH, hErr);
        // One Bowring step with b rounded to 6356752 m: a few centimetres in latitude.
        EXPECT_LT(latErr, 0.03) << where;
        EXPECT_LT(lonErr, 1e-4) << where;
        EXPECT_GE(l.lon, -180.0 - 1e-9) << where;  // the engine's pi is a little short
        EXPECT_LE(l.lon, 180.0 + 1e-9) << where;
        // a^2 and b^2 rounded to single precision put the height off by up to 0.15 m.
        EXPECT_LT(hErr, 0.2) << where;
    }
    printf("max error: latitude %.4f m, longitude %.6f m, height %.4f m\n", maxLat, maxLon, maxH);
    EXPECT_GT(polar, 0);
}

TEST(ZrPeGeodesy, PolarAxisRefused) {
    const ZrPeEcef e = {0, 0, 6356752.3};
    ZrPeLla l = {7, 8, 9};
    EXPECT_EQ(0, zrpe_ecef_to_lla(&e, &l));
    EXPECT_EQ(7.0, l.lat);
    EXPECT_EQ(8.0, l.lon);
    EXPECT_EQ(9.0, l.alt);
}

// Short offsets (up to 20 km): north/east/down against the exact geodesic.
TEST(ZrPeGeodesy, NedOffsetsAgainstGeodSolve) {
    struct Case {
        ZrPeLla b;
        double azi, dist, dh;
    };
    std::vector<Case> cases;
    const double lats[] = {-89.9, -60, -20, 0, 35, 70, 89.9};
    const double lons[] = {-179.99, -45, 0, 120, 179.99};
    const double azis[] = {0, 45, 90, 180, 250};
    for (double la : lats)
        for (double lo : lons)
            for (double az : azis) cases.push_back({{la, lo, 200}, az, (la == 0 ? 20000.0 : 5000.0), 30});
    std::string in;
    for (const Case& c : cases) in += Fmt("%.10f %.10f %.6f %.3f\n", c.b.lat, c.b.lon, c.azi, c.dist);
    const auto ref = RunOracle("GeodSolve -p 9", in);  // direct: lat2 lon2 azi2
    ASSERT_EQ(cases.size(), ref.size());
    for (size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        const ZrPeLla a = {ref[i][0], ref[i][1], c.b.alt + c.dh};
        const std::string where = Fmt("%.2f %.2f az %.0f", c.b.lat, c.b.lon, c.azi);
        const double n0 = c.dist * cos(c.azi * ZRPE_DEG2RAD), e0 = c.dist * sin(c.azi * ZRPE_DEG2RAD);
        ZrPeNed ex, fl;
        zrpe_lla_diff_ned(&ex, &a, &c.b, 1);
        zrpe_lla_diff_ned(&fl, &a, &c.b, 0);
        EXPECT_DOUBLE_EQ(-c.dh, ex.d);
        EXPECT_DOUBLE_EQ(-c.dh, fl.d);
        // Exact form: the chord in the midpoint's local frame; azimuth changes along the
        // path and the chord is shorter than the arc: within 2e-3 of the distance.
        EXPECT_NEAR(c.dist, sqrt(ex.n * ex.n + ex.e * ex.e), 2e-3 * c.dist) << where;
        if (fabs(c.b.lat) < 89) {
            EXPECT_NEAR(n0, ex.n, 5e-3 * c.dist) << where;
            EXPECT_NEAR(e0, ex.e, 5e-3 * c.dist) << where;
            // Flat form: a sphere of radius 6367426.734 m: within 1 % away from the poles.
            EXPECT_NEAR(c.dist, sqrt(fl.n * fl.n + fl.e * fl.e), 1e-2 * c.dist) << where;
            EXPECT_NEAR(c.dist, zrpe_horizontal_distance(&a, &c.b), 1e-2 * c.dist) << where;
            EXPECT_NEAR(c.dist * c.dist, zrpe_horizontal_distance_sq(&a, &c.b), 2e-2 * c.dist * c.dist)
                << where;
            EXPECT_NEAR(sqrt(c.dist * c.dist + c.dh * c.dh), zrpe_distance_3d(&a, &c.b), 1e-2 * c.dist)
                << where;
            // Adding the flat offset back returns near the point: the two flat forms take
            // the radius and the longitude scale at different points (a first-order method).
            ZrPeLla back;
            zrpe_lla_add_ned(&back, &c.b, &fl);
            const double dn = (back.lat - a.lat) * ZRPE_DEG2RAD * 6.37e6;
            const double de = (back.lon - a.lon) * ZRPE_DEG2RAD * 6.37e6 * cos(a.lat * ZRPE_DEG2RAD);
            EXPECT_LT(sqrt(dn * dn + de * de), 1e-3 * c.dist) << where;
            EXPECT_NEAR(a.alt, back.alt, 1e-9) << where;
        }
    }
}

TEST(ZrPeGeodesy, AddNedWrapsAndClamps) {
    const ZrPeLla p = {10, 179.9, 0};
    const ZrPeNed east = {0, 50000, 0};
    ZrPeLla q;
    zrpe_lla_add_ned(&q, &p, &east);
    EXPECT_NEAR(-179.6, q.lon, 0.05);
    EXPECT_LT(q.lon, -179.5);
    const ZrPeLla n = {89.999, 10, 0};
    const ZrPeNed north = {10000, 0, -5};
    zrpe_lla_add_ned(&q, &n, &north);
    EXPECT_EQ(90.0, q.lat);
    EXPECT_EQ(5.0, q.alt);
    // Across the antimeridian, the flat difference takes the short way.
    const ZrPeLla w = {0, -179.95, 0}, e = {0, 179.95, 0};
    ZrPeNed d;
    zrpe_lla_diff_ned(&d, &w, &e, 0);
    EXPECT_NEAR(0.1 * ZRPE_FLAT_EARTH_R * ZRPE_PI / 180, d.e, 1e-6);
}

TEST(ZrPeGeodesy, RotationRowsAreNorthEastDown) {
    ZrPeMatrix r;
    zrpe_ecef_to_ned_rotation(&r, 0, 0);
    // At (0, 0): north = +z, east = +y, down = -x.
    EXPECT_NEAR(1.0, *r.At(1, 3), 1e-15);
    EXPECT_NEAR(1.0, *r.At(2, 2), 1e-15);
    EXPECT_NEAR(-1.0, *r.At(3, 1), 1e-15);
    EXPECT_EQ(3, r.m_sRows);
    // Orthonormal at an arbitrary point.
    zrpe_ecef_to_ned_rotation(&r, -33.3, 151.2);
    ZrPeMatrix t, p;
    ZrPeMatrix::Transpose(t, r);
    ZrPeMatrix::Multiply(p, r, t);
    for (int i = 1; i <= 3; i++)
        for (int j = 1; j <= 3; j++) EXPECT_NEAR(i == j ? 1 : 0, *p.At(i, j), 1e-15);
    double h[3];
    zrpe_half3(h, 2, -3, 5);
    EXPECT_EQ(1.0, h[0]);
    EXPECT_EQ(-1.5, h[1]);
    EXPECT_EQ(2.5, h[2]);
}

// The great-circle angle and bearing treat latitudes as spherical: GeodSolve on the
// unit sphere is the exact oracle.
TEST(ZrPeGeodesy, GreatCircleAgainstGeodSolveSphere) {
    const double pts[][4] = {
        {0, 0, 0, 90},           {10, 20, 30, 40},      {-33.9, 151.2, 51.5, -0.1},
        {45, 179.5, 45, -179.5}, {-60, -170, -61, 175}, {89, 0, 80, 180},
        {0, 0, 10, 0},           {0, 0, -10, 0},        {30, 10, 20, 5},
        {-10, -100, 60, -60},    {0, 0, 0, 179},        {70, 100, -70, -80},
    };
    std::string in;
    for (const auto& p : pts) in += Fmt("%.9f %.9f %.9f %.9f\n", p[0], p[1], p[2], p[3]);
    const auto ref = RunOracle("GeodSolve -i -e 1 0 -p 12", in);  // azi1 azi2 s12
    ASSERT_EQ(sizeof(pts) / sizeof(pts[0]), ref.size());
    for (size_t i = 0; i < ref.size(); i++) {
        double ang, brg;
        zrpe_great_circle(&pts[i][0], &pts[i][2], &ang, &brg);
        EXPECT_NEAR(ref[i][2], ang, 1e-9) << i;
        double azi = ref[i][0] * ZRPE_DEG2RAD;
        if (azi < 0) azi += ZRPE_TWO_PI;
        double diff = fabs(azi - brg);
        if (diff > ZRPE_PI) diff = ZRPE_TWO_PI - diff;
        EXPECT_LT(diff, 1e-7) << i;
    }
}

TEST(ZrPeGeodesy, GreatCircleSpecialPoints) {
    double ang, brg;
    const double pole[2] = {89.995, 0}, south[2] = {-89.995, 0}, p[2] = {10, 10};
    zrpe_great_circle(pole, p, &ang, &brg);
    EXPECT_DOUBLE_EQ(ZRPE_PI, brg);
    zrpe_great_circle(south, p, &ang, &brg);
    EXPECT_DOUBLE_EQ(0.0, brg);
    // Coincident and antipodal points: a defined angle and bearing 0, never NaN.
    zrpe_great_circle(p, p, &ang, &brg);
    EXPECT_NEAR(0.0, ang, 1e-7);
    EXPECT_EQ(0.0, brg);
    const double anti[2] = {-10, -170};
    zrpe_great_circle(p, anti, &ang, &brg);
    EXPECT_NEAR(ZRPE_PI, ang, 1e-7);
    EXPECT_FALSE(isnan(brg));
}

TEST(ZrPeGeodesy, Remainder) {
    const struct {
        double x, period;
        int mode;
        double expect;
    } cases[] = {
        {-190, 360, 1, 170}, {190, 360, 1, -170},  {540, 360, 1, -180}, {-540, 360, 1, -180},
        {190, 360, 3, 190},  {-190, 360, 3, 170},  {190, 360, 4, -170}, {-190, 360, 4, -190},
        {190, 360, 2, 190},  {-190, 360, 2, -190}, {725, 360, 2, 5},    {-725, 360, 2, -5},
        {7.5, 2.5, 1, 0},    {0, 360, 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(c.expect, zrpe_remainder(c.x, c.period, c.mode)) << c.x << " mode " << c.mode;
}

TEST(ZrPeGeodesy, KlobucharLocalTimeWraps) {
    // User at longitude -90, azimuth 0, time of week 0: local time 18:00 (64800 s), the
    // same as one day later, and not -21600 s (which would be the night-time floor).
    const ZrPeGpsTime t0 = {1500, 0, 0, 0, 0};
    const ZrPeGpsTime t1 = {1500, 86400000u, 0, 0, 0};
    const ZrPeLla u = {0, -90, 0};
    const double el = 60.0;
    const double e = el / 180.0;
    const double floorDelay = (1.0 + 16.0 * pow(0.53 - e, 3.0)) * 5e-9 * ZRPE_C;
    const double d0 = zrpe_klobuchar_delay(&t0, &u, 0, el, nullptr);
    EXPECT_NEAR(d0, zrpe_klobuchar_delay(&t1, &u, 0, el, nullptr), 1e-9);
    EXPECT_GT(d0, floorDelay + 0.1);
    // At local 02:00 it is the floor.
    const ZrPeGpsTime night = {1500, 8u * 3600 * 1000, 0, 0, 0};
    EXPECT_NEAR(floorDelay, zrpe_klobuchar_delay(&night, &u, 0, el, nullptr), 1e-9);
    // Elevation below 0.1 is evaluated at 0.1; negative azimuths are taken + 360.
    EXPECT_EQ(zrpe_klobuchar_delay(&t0, &u, 30, 0.1, nullptr),
              zrpe_klobuchar_delay(&t0, &u, 30, 0.05, nullptr));
    EXPECT_EQ(zrpe_klobuchar_delay(&t0, &u, 300, 20, nullptr),
              zrpe_klobuchar_delay(&t0, &u, -60, 20, nullptr));
    // A given coefficient set is used instead of the built-in one.
    const ZrPeKlobCoef zero = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    EXPECT_NEAR(floorDelay, zrpe_klobuchar_delay(&t0, &u, 0, el, &zero), 1e-9);
}

TEST(ZrPeGeodesy, TroposphereModel) {
    // Below sea level counts as 0 km: zenith 1.43 + 0.732 + 0.302404 m.
    EXPECT_NEAR(1.43 + 0.732 + 0.302404, zrpe_tropo_delay(90, -50), 1e-6);
    EXPECT_EQ(zrpe_tropo_delay(45, 0), zrpe_tropo_delay(45, -50));
    // Above 100 km nothing is left.
    EXPECT_EQ(0.0, zrpe_tropo_delay(30, 100000));
    // Continuous at the band edges of the height and mapping pieces (within a few cm).
    EXPECT_NEAR(zrpe_tropo_delay(90, 999.9f), zrpe_tropo_delay(90, 1000.1f), 0.01);
    EXPECT_NEAR(zrpe_tropo_delay(90, 8999.9f), zrpe_tropo_delay(90, 9000.1f), 0.01);
    for (double el : {9.0, 20.0, 30.0})
        EXPECT_NEAR(zrpe_tropo_delay(el - 1e-4, 0), zrpe_tropo_delay(el + 1e-4, 0),
                    0.05 * zrpe_tropo_delay(el, 0))
            << el;
    // Delay grows as the elevation falls (the top band's quadratic has its minimum near
    // 80 degrees, so the check starts there).
    double prev = 0;
    for (double el = 80; el >= 1; el -= 1) {
        const double d = zrpe_tropo_delay(el, 100);
        EXPECT_GE(d, prev - 1e-6) << el;
        prev = d;
    }
}

}  // namespace
