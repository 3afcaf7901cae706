// Geoid heights, the geoid model's cache, terrain tiles and the filter's altitude
// assistance from them.
#include "zrpe_altasst.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "poscomp/zrpe_kf.h"
#include "zrutl_test_sink.h"

namespace {

TEST(Geoid, GridPointsAndInterpolationOnTheGivenRows) {
    struct Case {
        f32 lat, lon, height;
    } cases[] = {
        {0, 80, -102},    // on the grid: the equator row's 80 E value
        {0, 75, -95.5f},  // half way between 70 E (-89) and 80 E
        {0, -180, 22},    // first column
        {0, 180, 22},     // 180 is taken as -180
        {0, 175, 27},     // between 170 E (32) and the wrap to 180 W (22)
        {0, -72.5f, 11},  // between 80 W (14) and 70 W (10), three quarters on
        {90, 0, 0},       // the poles give 0
        {-90, 45, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lat << "," << c.lon);
        EXPECT_TRUE(zrpe_geoid_known(c.lat, c.lon));
        EXPECT_NEAR(zrpe_geoid_height(c.lat, c.lon), c.height, 1e-4);
    }
}

// EGM96 from proj-data's 15-minute grid (big-endian GTX: lower-left latitude and
// longitude, steps, rows, columns, then the heights row by row from the south).
struct Egm96 {
    Egm96() {
        FILE* f = fopen(EGM96_GTX, "rb");
        EXPECT_NE(f, nullptr) << EGM96_GTX << " (proj-data) is missing";
        if (!f) return;
        unsigned char head[40];
        if (fread(head, 1, 40, f) == 40) {
            double d[4];
            for (int k = 0; k < 4; ++k) {
                u64 v = 0;
                for (int b = 0; b < 8; ++b) v = (v << 8) | head[8 * k + b];
                memcpy(&d[k], &v, 8);
            }
            lat0 = d[0], lon0 = d[1], dlat = d[2], dlon = d[3];
            rows = (int)((u32)head[32] << 24 | (u32)head[33] << 16 | (u32)head[34] << 8 | head[35]);
            cols = (int)((u32)head[36] << 24 | (u32)head[37] << 16 | (u32)head[38] << 8 | head[39]);
            std::vector<unsigned char> raw((size_t)rows * cols * 4);
            if (rows > 0 && cols > 0 && fread(raw.data(), 1, raw.size(), f) == raw.size()) {
                h.resize((size_t)rows * cols);
                for (size_t i = 0; i < h.size(); ++i) {
                    u32 v = (u32)raw[4 * i] << 24 | (u32)raw[4 * i + 1] << 16 | (u32)raw[4 * i + 2] << 8 |
                            raw[4 * i + 3];
                    memcpy(&h[i], &v, 4);
                }
            }
        }
        fclose(f);
    }
    bool ok() const { return !h.empty(); }
    double at(double lat, double lon) const {
        int r = (int)lround((lat - lat0) / dlat);
        int c = (int)lround(fmod(fmod(lon - lon0, 360.0) + 360.0, 360.0) / dlon) % cols;
        return h[(size_t)r * cols + c];
    }
    double lat0 = 0, lon0 = 0, dlat = 1, dlon = 1;
    int rows = 0, cols = 0;
    std::vector<float> h;
};

// The grid value at row r, column c. The poles answer 0, so their rows are read a hair
// short of them (within 0.01 m of the row).
f32 GridValue(int r, int c) {
    f32 lat = (f32)(90 - 10 * r);
    if (r == 0) lat = 89.999f;
    if (r == ZRPE_GEOID_ROWS - 1) lat = -89.999f;
    return zrpe_geoid_height(lat, (f32)(-180 + 10 * c));
}

// The model's own rows (90 N, the equator, 90 S) and its range over the whole grid.
TEST(Geoid, BuiltInGridHoldsTheModelsRowsWithinItsRange) {
    const f32 equator[ZRPE_GEOID_COLS] = {22,  16,  17,   13,  1,  -12, -23, -20, -14, -3, 14,  10,
                                          -15, -27, -18,  3,   12, 20,  18,  12,  -13, -9, -28, -49,
                                          -62, -89, -102, -63, -9, 33,  58,  73,  74,  63, 50,  32};
    struct Row {
        int r;
        const char* name;
        f32 all;  // the value in every column, or NAN for the equator's list
    } rows[] = {{0, "90 N", 13}, {9, "equator", NAN}, {18, "90 S", -30}};
    for (const Row& row : rows) {
        for (int c = 0; c < ZRPE_GEOID_COLS; ++c) {
            SCOPED_TRACE(testing::Message() << row.name << ", column " << c);
            const f32 want = isnan(row.all) ? equator[c] : row.all;
            EXPECT_NEAR(GridValue(row.r, c), want, 2.0f);
        }
    }
    for (int r = 0; r < ZRPE_GEOID_ROWS; ++r) {
        for (int c = 0; c < ZRPE_GEOID_COLS; ++c) {
            const f32 v = GridValue(r, c);
            SCOPED_TRACE(testing::Message() << "row " << r << ", column " << c);
            EXPECT_GE(v, -102.0f);
            EXPECT_LE(v, 76.0f);
        }
    }
}

// The rows the model leaves open are EGM96 smoothed over a few hundred kilometres: close to
// its point values everywhere (9.9 m at worst, by the Caspian, and 1.6 m rms).
TEST(Geoid, OpenRowsFollowEgm96) {
    Egm96 egm;
    ASSERT_TRUE(egm.ok());
    double sum = 0, worst = 0;
    int n = 0;
    for (int r = 1; r < ZRPE_GEOID_ROWS - 1; ++r) {
        if (r == 9) continue;
        for (int c = 0; c < ZRPE_GEOID_COLS; ++c) {
            const double d = GridValue(r, c) - egm.at(90 - 10 * r, -180 + 10 * c);
            SCOPED_TRACE(testing::Message() << "row " << r << ", column " << c);
            EXPECT_LE(fabs(d), 11.0);
            worst = std::max(worst, fabs(d));
            sum += d * d, ++n;
        }
    }
    EXPECT_LE(sqrt(sum / n), 2.0) << "worst " << worst;
}

// GeographicLib's GeoidEval over EGM96 (proj-data's grid, written in GeographicLib's own
// format): the 10-degree grid's bilinear heights lie within its interpolation error, 25.72 m
// at worst over the whole 15-minute grid (3.4 m rms).
struct GeoidEval {
    explicit GeoidEval(const Egm96& egm) {
        const char* tmp = getenv("TMPDIR");
        dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/geoideval.XXXXXX";
        if (!mkdtemp(&dir[0])) {
            ADD_FAILURE() << "mkdtemp " << dir;
            return;
        }
        // 16-bit heights, offset -108 m, 3 mm steps, from 90 N and 0 E
        const int cols = egm.cols, rows = egm.rows;
        FILE* f = fopen((dir + "/egm96-15.pgm").c_str(), "wb");
        if (!f) return;
        fprintf(f, "P5\n# Offset -108\n# Scale 0.003\n%d %d\n65535\n", cols, rows);
        std::vector<unsigned char> line(2 * (size_t)cols);
        for (int i = 0; i < rows; ++i) {
            const double lat = 90 - i * egm.dlat;
            for (int j = 0; j < cols; ++j) {
                const long v = lround((egm.at(lat, j * egm.dlon) + 108.0) / 0.003);
                const u16 p = (u16)std::min(65535L, std::max(0L, v));
                line[2 * j] = (u8)(p >> 8), line[2 * j + 1] = (u8)p;
            }
            fwrite(line.data(), 1, line.size(), f);
        }
        ready = fclose(f) == 0;
    }
    ~GeoidEval() {
        if (dir.empty()) return;
        for (const char* n : {"/egm96-15.pgm", "/in.txt", "/out.txt"}) remove((dir + n).c_str());
        rmdir(dir.c_str());
    }
    // The heights at the points, or an empty list when the tool fails.
    std::vector<double> Heights(const std::vector<std::pair<double, double>>& at) {
        std::vector<double> out;
        if (!ready) return out;
        FILE* in = fopen((dir + "/in.txt").c_str(), "w");
        if (!in) return out;
        for (const auto& p : at) fprintf(in, "%.6f %.6f\n", p.first, p.second);
        fclose(in);
        const std::string cmd = std::string(GEOIDEVAL_BIN) + " -d " + dir + " -n egm96-15 --input-file " +
                                dir + "/in.txt --output-file " + dir + "/out.txt";
        if (system(cmd.c_str()) != 0) return out;
        FILE* o = fopen((dir + "/out.txt").c_str(), "r");
        if (!o) return out;
        double h;
        while (fscanf(o, "%lf", &h) == 1) out.push_back(h);
        fclose(o);
        if (out.size() != at.size()) out.clear();
        return out;
    }
    std::string dir;
    bool ready = false;
};

TEST(Geoid, InterpolatedHeightsAgainstGeoidEval) {
    Egm96 egm;
    ASSERT_TRUE(egm.ok());
    GeoidEval oracle(egm);
    ASSERT_TRUE(oracle.ready);
    // The oracle itself: EGM96's grid value at a grid point of it.
    {
        const std::vector<double> h = oracle.Heights({{0, 80}});
        ASSERT_EQ(h.size(), 1u) << GEOIDEVAL_BIN << " did not answer";
        EXPECT_NEAR(h[0], egm.at(0, 80), 0.05);
    }
    struct Place {
        const char* name;
        double lat, lon;
    } places[] = {
        {"Greenwich", 51.48, 0.0},    {"Cupertino", 37.33, -122.03}, {"Sydney", -33.87, 151.21},
        {"Tokyo", 35.68, 139.69},     {"Rio", -22.91, -43.17},       {"Delhi", 28.61, 77.21},
        {"Reykjavik", 64.14, -21.94}, {"McMurdo", -77.85, 166.67},   {"south of India", 4.5, 78.0},
        {"Puerto Rico", 19.5, -66.5}, {"Banda Sea", -6.0, 131.25},   {"Tampere", 61.5, 23.75},
    };
    std::vector<std::pair<double, double>> at;
    for (const Place& p : places) at.push_back({p.lat, p.lon});
    std::vector<double> want = oracle.Heights(at);
    ASSERT_EQ(want.size(), at.size());
    for (size_t i = 0; i < at.size(); ++i) {
        SCOPED_TRACE(places[i].name);
        EXPECT_NEAR(zrpe_geoid_height((f32)places[i].lat, (f32)places[i].lon), want[i], 25.75);
    }
    // Over a lattice of points between the grid lines: 3.2 m rms (3.5 allowed).
    at.clear();
    for (double lat = -87.5; lat < 88; lat += 5)
        for (double lon = -177; lon < 180; lon += 7) at.push_back({lat, lon});
    want = oracle.Heights(at);
    ASSERT_EQ(want.size(), at.size());
    double sum = 0;
    for (size_t i = 0; i < at.size(); ++i) {
        const double d = zrpe_geoid_height((f32)at[i].first, (f32)at[i].second) - want[i];
        sum += d * d;
    }
    EXPECT_LE(sqrt(sum / at.size()), 3.5);
}

TEST(Geoid, InstalledGridIsInterpolatedBilinearly) {
    // A synthetic grid: height = row * 3 - column, so that the interpolation is exact.
    s8 g[ZRPE_GEOID_ROWS][ZRPE_GEOID_COLS];
    for (int r = 0; r < ZRPE_GEOID_ROWS; ++r)
        for (int c = 0; c < ZRPE_GEOID_COLS; ++c) g[r][c] = (s8)(r * 3 - c);
    zrpe_geoid_set_grid(g);
    auto expect = [](f32 lat, f32 lon) {
        f32 r = (90 - lat) / 10, c = (lon + 180) / 10;
        return r * 3 - c;
    };
    EXPECT_TRUE(zrpe_geoid_known(45, 10));
    EXPECT_NEAR(zrpe_geoid_height(45, 10), expect(45, 10), 1e-4);
    EXPECT_NEAR(zrpe_geoid_height(-33.87f, 151.21f), expect(-33.87f, 151.21f), 1e-3);
    EXPECT_NEAR(zrpe_geoid_height(-85, -175), expect(-85, -175), 1e-4);
    // on a grid line: that line's value, not the row south of it
    EXPECT_EQ(zrpe_geoid_height(10, 80), g[8][26]);
    zrpe_geoid_set_grid(nullptr);
    EXPECT_EQ(zrpe_geoid_height(0, 80), -102.0f);  // the built-in grid again
}

TEST(Geoid, ModelCachesWithinItsThresholdAndClampsBelowTheGeoid) {
    ZrTestSink sink;
    ZrTestLog log{&sink};
    ZrPeGeoidModel m(0.5f);
    f32 geoid = 1, above = 1;
    EXPECT_EQ(m.GetHeight(0, 80, 50, &geoid, &above, 0), 1);
    EXPECT_FLOAT_EQ(geoid, -102);
    EXPECT_FLOAT_EQ(above, 152);
    // 0.1 degree away: the cached height
    EXPECT_EQ(m.GetHeight(0, 80.1f, 50, &geoid, &above, 0), 0);
    EXPECT_FLOAT_EQ(geoid, -102);
    EXPECT_EQ(m.GetHeight(0, 80.6f, 50, &geoid, &above, 0), 1);
    // at the equator's 170 E (32 m) a height below the geoid is clamped outside the area
    EXPECT_EQ(m.GetHeight(0, 170, 20, &geoid, &above, 0), 1);
    EXPECT_FLOAT_EQ(above, 0);
    EXPECT_EQ(m.GetHeight(0, 170, 20, &geoid, &above, 1), 0);
    EXPECT_FLOAT_EQ(above, -12);
    // threshold 0 always recomputes
    ZrPeGeoidModel m0(0);
    EXPECT_EQ(m0.GetHeight(0, 80, 0, &geoid, &above, 0), 1);
    EXPECT_EQ(m0.GetHeight(0, 80, 0, &geoid, &above, 0), 1);
}

// The model's areas where a height below the geoid is real: inside each, 500 m below the
// geoid stays negative; a point just past each edge is outside every area and clamps to 0.
TEST(Geoid, HeightsBelowTheGeoidAreKeptOnlyInsideTheDepressions) {
    struct Area {
        const char* name;
        f32 south, west, north, east;
    };
    const Area areas[] = {
        {"Danakil", 11.5f, 40.0f, 14.5f, 42.7f},          {"Qattara", 28.8f, 26.0f, 30.4f, 29.5f},
        {"Dead Sea", 30.9f, 35.3f, 32.8f, 35.7f},         {"Salton", 32.9f, -116.3f, 33.7f, -115.4f},
        {"Death Valley", 35.8f, -117.2f, 36.6f, -116.6f}, {"Turpan", 42.5f, 88.6f, 43.2f, 90.0f},
        {"Caspian", 44.0f, 46.5f, 48.5f, 53.0f},          {"Netherlands", 51.7f, 4.2f, 53.3f, 6.0f},
    };
    ZrTestSink sink;
    ZrTestLog log{&sink};
    f32 geoid = 0, above = 0;
    for (const Area& a : areas) {
        SCOPED_TRACE(a.name);
        ZrPeGeoidModel m(0);
        // inside: the centre and near each corner
        const f32 in[][2] = {{(a.south + a.north) / 2, (a.west + a.east) / 2},
                             {a.south + 0.02f, a.west + 0.02f},
                             {a.north - 0.02f, a.east - 0.02f},
                             {a.south + 0.02f, a.east - 0.02f},
                             {a.north - 0.02f, a.west + 0.02f}};
        for (const auto& p : in) {
            m.GetHeight(p[0], p[1], 0, &geoid, &above, 0);
            const f32 alt = geoid - 500;
            m.GetHeight(p[0], p[1], alt, &geoid, &above, 0);
            EXPECT_FLOAT_EQ(above, -500) << "at " << p[0] << ", " << p[1];
        }
        const f32 out[][2] = {{(a.south + a.north) / 2, a.west - 0.02f},
                              {(a.south + a.north) / 2, a.east + 0.02f},
                              {a.south - 0.02f, (a.west + a.east) / 2},
                              {a.north + 0.02f, (a.west + a.east) / 2}};
        for (const auto& p : out) {
            m.GetHeight(p[0], p[1], 0, &geoid, &above, 0);
            m.GetHeight(p[0], p[1], geoid - 500, &geoid, &above, 0);
            EXPECT_FLOAT_EQ(above, 0) << "at " << p[0] << ", " << p[1];
            m.GetHeight(p[0], p[1], geoid - 500, &geoid, &above, 1);
            EXPECT_FLOAT_EQ(above, -500) << "kept when asked, at " << p[0] << ", " << p[1];
        }
    }
}

// Four tiles of the filter's data as its description gives them, with their rows.
struct TileFixture {
    static void put(std::vector<u8>& v, std::initializer_list<u16> words) {
        for (u16 w : words) {
            v.push_back((u8)w);
            v.push_back((u8)(w >> 8));
        }
    }
    TileFixture() {
        // Melbourne, Canberra, Cupertino, Tampere
        put(tiles, {(u16)(12 << 9 | 144), 1256, 8898, 809, 1053, (u16)(134 << 4 | 2)});
        put(tiles, {(u16)(14 << 9 | 149), 6803, 1038, 342, 565, 0x2BF3});
        put(tiles, {0xAF7A, 3140, 0x01EA, 423, 1125, (u16)(132 << 4 | 7)});
        put(tiles, {(u16)(111 << 9 | 23), 4892, 6832, 282, 1333, (u16)(226 << 4 | 3)});
        rows.assign(102 * 4, 0);
        auto row = [&](int lat, u16 first, u16 end) {
            int r = lat + 39;
            rows[4 * r] = (u8)first;
            rows[4 * r + 2] = (u8)end;
        };
        row(-38, 1, 1);
        row(-35, 2, 2);
        row(37, 3, 3);
        row(61, 4, 4);
        row(62, 4, 4);
    }
    std::vector<u8> tiles, rows;
};

TEST(Terrain, TilesDecodeAndAreFoundStrictly) {
    TileFixture fx;
    ZrPeTerrainTable t(4, fx.tiles.data(), 102, fx.rows.data(), -39, 62);
    ZrPeTileBounds b = ZrPeTerrainTable::DecodeTileBounds(t.GetTile(2));
    EXPECT_NEAR(b.minLon, -122.049, 1e-4);
    EXPECT_NEAR(b.maxLon, -121.9365, 1e-4);
    EXPECT_NEAR(b.minLat, 37.3140, 1e-4);
    s16 alt;
    u8 unc;
    ZrPeTerrainTable::DecodeTileAltitude(t.GetTile(1), &alt, &unc);
    EXPECT_EQ(alt, 603);
    EXPECT_EQ(unc, 20);
    const u8 zero[12] = {0};
    ZrPeTerrainTable::DecodeTileAltitude(zero, &alt, &unc);
    EXPECT_EQ(alt, -100);
    EXPECT_EQ(unc, 5);
    struct Case {
        f32 lat, lon;
        s32 tile;
    } cases[] = {
        {-37.81f, 144.96f, 0},
        {-35.30f, 149.13f, 1},
        {37.33f, -122.0f, 2},
        {61.50f, 23.76f, 3},
        {61.4892f, 23.76f, -1},  // on the southern edge
        {-39.6f, 144.9f, -1},    // rounds below the first row
        {37.33f, 122.0f, -1},    // east, not west
        {0, 0, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(t.FindTile(c.lat, c.lon), c.tile) << c.lat << "," << c.lon;
}

TEST(Terrain, FilterAltitudeAssistance) {
    ZrTestSink sink;
    ZrTestLog log{&sink};
    TileFixture fx;
    ZrPeTerrainTable t(4, fx.tiles.data(), 102, fx.rows.data(), -39, 62);
    ZrPeKF kf(nullptr, nullptr, nullptr);
    kf.m_pTerrain = &t;
    ZrPeAltAsst a;
    // Outside every tile: no aid, and the next search waits 60 s more.
    kf.m_dCurLat = 10;
    kf.m_dCurLon = 10;
    kf.m_uClockMs = 1000;
    EXPECT_FALSE(kf.GetTerrainAltAsst(&a));
    EXPECT_EQ(kf.m_uNextTerrainSearchMs, 60000u);
    EXPECT_FLOAT_EQ(a.sigma, 2000);
    kf.m_dCurLat = -35.30;
    kf.m_dCurLon = 149.13;
    kf.m_uClockMs = 59999;
    EXPECT_FALSE(kf.GetTerrainAltAsst(&a)) << "before the next allowed search";
    kf.m_uClockMs = 60000;
    ASSERT_TRUE(kf.GetTerrainAltAsst(&a));
    EXPECT_EQ(a.alt, 603);
    EXPECT_FLOAT_EQ(a.sigma, 20);
    EXPECT_EQ(kf.m_sTerrainTile, 1);
    // configuration bit 11 switches it off
    kf.m_uConfig |= ZrPeKF::kCfgNoTerrainAid;
    EXPECT_FALSE(kf.GetTerrainAltAsst(&a));
    kf.m_uConfig = 0;

    struct Case {
        f64 alt;
        f32 variance;
        f32 sigma;
    } cases[] = {
        {610, 100, 15},   // within the terrain sigma: max(10, 15)
        {610, 400, 20},   // max(20, 15)
        {650, 100, 47},   // 47 m off the terrain: that is the margin
        {650, 4900, 70},  // the filter's own sigma is larger
    };
    for (const Case& c : cases) {
        kf.m_adAlt[0] = c.alt;
        kf.m_adAlt[1] = -5;
        kf.SetAltAsstFromTerrain(-35.30, 149.13, c.variance, false);
        EXPECT_NEAR(kf.m_altAsst.sigma, c.sigma, 1e-4) << c.alt << " " << c.variance;
        EXPECT_DOUBLE_EQ(kf.m_altAsst.alt, c.alt);
        EXPECT_NEAR(kf.m_fAltAsstOwnSigma, sqrt(c.variance), 1e-4);
    }
    EXPECT_TRUE(kf.m_aidSet.IsMember(ZrPeKF::kAidAltTerrain));
    kf.SetAltAsstFromTerrain(-35.30, 149.13, 100, true);
    EXPECT_DOUBLE_EQ(kf.m_altAsst.alt, -5);
    kf.SaveAltAsstToNv();
    EXPECT_DOUBLE_EQ(kf.m_altAsstNv.alt, -5);
    EXPECT_NE(sink.All().find("<SKFNAV> Alt Asst written to NVRAM!"), std::string::npos);
}

}  // namespace
