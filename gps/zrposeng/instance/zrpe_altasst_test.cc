// Geoid heights, the geoid model's cache, terrain tiles and the filter's altitude
// assistance from them.
#include "zrpe_altasst.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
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

// The rows the model leaves open hold EGM96 at their grid points, in whole metres and
// within the model's range; nothing in the grid leaves -102..76.
TEST(Geoid, BuiltInGridIsEgm96AtItsGridPoints) {
    Egm96 egm;
    ASSERT_TRUE(egm.ok());
    for (int r = 1; r < ZRPE_GEOID_ROWS - 1; ++r) {
        const f32 lat = (f32)(90 - 10 * r);
        for (int c = 0; c < ZRPE_GEOID_COLS; ++c) {
            const f32 lon = (f32)(-180 + 10 * c);
            const f32 h = zrpe_geoid_height(lat, lon);
            SCOPED_TRACE(testing::Message() << lat << "," << lon);
            EXPECT_GE(h, -102.0f);
            EXPECT_LE(h, 76.0f);
            if (r == 9) continue;  // the equator row as the model defines it
            const double want = std::min(76.0, std::max(-102.0, (double)lround(egm.at(lat, lon))));
            EXPECT_EQ(h, (f32)want);
        }
    }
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
