// The filter's terrain tiles: the built table's sample tiles and rows, tile search with
// its strict edges, the nearest tile of a row with the sigma grown by distance, the
// epoch's altitude measurement refined from the terrain, and an indoor start on three
// satellites over a tile that takes the tile's altitude.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "zrpe_terrain.h"
#include "zrpe_test_log.h"
#include "zrpe_test_sky.h"

namespace {

struct Tiles {
    void Add(std::initializer_list<u16> words) {
        for (u16 w : words) {
            tiles.push_back((u8)w);
            tiles.push_back((u8)(w >> 8));
        }
    }
    void Row(int lat, u16 first, u16 end) {
        u8* e = &rows[4 * (lat + 39)];
        e[0] = (u8)first, e[1] = (u8)(first >> 8), e[2] = (u8)end, e[3] = (u8)(end >> 8);
    }
    ZrPeTerrainTable Table() const {
        return ZrPeTerrainTable((s32)tiles.size() / 12, tiles.data(), 102, rows.data(), -39, 62);
    }
    std::vector<u8> tiles, rows = std::vector<u8>(102 * 4, 0);
};

u16 RowWord(const ZrPeTerrainTable& t, int lat, int half) {
    const u8* r = t.GetRow(lat + 39);
    return (u16)(r[2 * half] | r[2 * half + 1] << 8);
}

TEST(TerrainTable, SampleTilesAndRowsOfTheBuiltTable) {
    const ZrPeTerrainTable& t = zrpe_kf_terrain_table();
    EXPECT_EQ(t.GetTileCount(), 364);
    EXPECT_EQ(t.GetRowCount(), 102);
    struct Case {
        int number;
        f32 minLat, maxLat, minLon, maxLon;
        s16 alt;
        u8 unc;
    } cases[] = {
        {1, -37.8744f, -37.7935f, 144.8898f, 144.9951f, 34, 15},
        {3, -35.3197f, -35.2855f, 149.1038f, 149.1603f, 603, 20},
        {101, 37.3140f, 37.3563f, -122.0490f, -121.9365f, 32, 40},
        {364, 61.4892f, 61.5174f, 23.6832f, 23.8165f, 126, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const u8* tile = t.GetTile(c.number - 1);
        const ZrPeTileBounds b = ZrPeTerrainTable::DecodeTileBounds(tile);
        EXPECT_NEAR(b.minLat, c.minLat, 2e-5);
        EXPECT_NEAR(b.maxLat, c.maxLat, 2e-5);
        EXPECT_NEAR(b.minLon, c.minLon, 2e-5);
        EXPECT_NEAR(b.maxLon, c.maxLon, 2e-5);
        s16 alt;
        u8 unc;
        ZrPeTerrainTable::DecodeTileAltitude(tile, &alt, &unc);
        EXPECT_EQ(alt, c.alt);
        EXPECT_EQ(unc, c.unc);
    }
    // Tile 101's words as the table stores them.
    EXPECT_EQ(t.GetTile(100)[0] | t.GetTile(100)[1] << 8, 0xAF7A);
    EXPECT_EQ(t.GetTile(100)[4] | t.GetTile(100)[5] << 8, 0x01EA);
    EXPECT_EQ(t.GetTile(2)[10] | t.GetTile(2)[11] << 8, 0x2BF3);
    EXPECT_EQ(RowWord(t, -38, 0), 1);
    EXPECT_EQ(RowWord(t, -38, 1), 1);
    EXPECT_EQ(RowWord(t, -37, 0), 1);
    EXPECT_EQ(RowWord(t, -37, 1), 2);
    EXPECT_EQ(RowWord(t, -39, 0), 0);
}

TEST(TerrainTable, FindTileInTheBuiltTable) {
    const ZrPeTerrainTable& t = zrpe_kf_terrain_table();
    const ZrPeTileBounds b3 = ZrPeTerrainTable::DecodeTileBounds(t.GetTile(2));
    struct Case {
        f32 lat, lon;
        s32 tile;
    } cases[] = {
        {-37.83f, 144.95f, 0},
        {-35.30f, 149.13f, 2},
        {37.33f, -122.0f, 100},
        {61.50f, 23.75f, 363},
        {61.51f, 23.75f, 363},  // rounds to 62: the last row lists it too
        {37.4027f, 11.5336f, 101},
        {-33.87f, 151.21f, 3},
        {b3.minLat, 149.13f, -1},  // strict: the edges are outside
        {b3.maxLat, 149.13f, -1},
        {-35.30f, b3.minLon, -1},
        {-35.30f, b3.maxLon, -1},
        {-39.6f, 144.9f, -1},  // below the first row
        {62.4f, 23.75f, -1},   // row 101, no tile reaches it
        {37.33f, 122.0f, -1},  // east, not west
        {NAN, 0, -1},
        {INFINITY, 10, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(t.FindTile(c.lat, c.lon), c.tile) << c.lat << "," << c.lon;
}

class TerrainAltitude : public ::testing::Test {
  protected:
    ZrPeTestSky sky_;
    ZrPeKF& kf_ = sky_.kf;
};

TEST_F(TerrainAltitude, ContainingTileNearestTileAndItsSigma) {
    // A tile over 49.9..50.1 N, 10.0..10.2 E at 300 m (10 m); a second over the same
    // ground at 200 m (20 m) is as near as the first from everywhere: ties keep the first.
    Tiles fx;
    fx.Add({(u16)(99 << 9 | 10), 9000, 0, 2000, 2000, (u16)(400 << 4 | 1)});
    fx.Add({(u16)(99 << 9 | 10), 9000, 0, 2000, 2000, (u16)(300 << 4 | 3)});
    fx.Row(50, 1, 2);
    const ZrPeTerrainTable t = fx.Table();
    kf_.m_pTerrain = &t;
    const ZrPeTileBounds b = ZrPeTerrainTable::DecodeTileBounds(t.GetTile(0));
    struct Case {
        double lat, lon;
        uint32_t radius;
        int found;
        double alt, sigma;
    } cases[] = {
        {50.0, 10.1, 0, 1, 300, 10},         // inside, whatever the radius
        {b.minLat, 10.1, 1000, 1, 300, 10},  // on the edge: nearest, distance 0
        {b.minLat, 10.1, 0, 0, 0, 2000},     // radius 0: nothing is closer than 0
        {50.0, 10.3, 160000, 1, 300, 400},   // 0.1 deg east at 50: 0.0609 deg, 453 m capped
        {50.0, 10.201, 1000, 1, 300, 10 + 0.000609 * 111120 * 0.067},
        {50.0, 10.3, 6000, 0, 0, 2000},  // 6767 m away
        {50.105, 10.205, 10000, 1, 300, 10 + (0.005 + 0.4 * 0.005 * 0.609) * 111120 * 0.067},
        {49.6, 9.99, 160000, 1, 300, 400},  // diagonal from the south-west, capped
        {-39.6, 10.1, 160000, 0, 0, 2000},
        {62.6, 10.1, 160000, 0, 0, 2000},
        {51.0, 10.1, 160000, 0, 0, 2000},  // an empty row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.lat << "," << c.lon << " r " << c.radius);
        ZrPeAltAsst a;
        a.sigma = -1;
        EXPECT_EQ(kf_.GetTerrainAltitude(&a, c.lat, c.lon, c.radius), c.found);
        EXPECT_DOUBLE_EQ(a.alt, c.alt);
        EXPECT_NEAR(a.sigma, c.sigma, 0.05);
        if (c.found) {
            EXPECT_DOUBLE_EQ(a.lat, c.lat);
            EXPECT_DOUBLE_EQ(a.lon, c.lon);
        } else {
            EXPECT_EQ(a.lat, 0);
        }
    }
}

TEST_F(TerrainAltitude, RowsAtTheTableEdgesOfTheBuiltTable) {
    ZrPeAltAsst a;
    // 62.4 rounds to the last row and finds Tampere's tile 0.88 degree south.
    ASSERT_EQ(kf_.GetTerrainAltitude(&a, 62.4, 23.75, 160000), 1);
    EXPECT_EQ(a.alt, 126);
    EXPECT_FLOAT_EQ(a.sigma, 400);
    EXPECT_EQ(kf_.GetTerrainAltitude(&a, 62.5, 23.75, 160000), 0);
    // -39.6 rounds below the first row even though Melbourne is within the radius.
    EXPECT_EQ(kf_.GetTerrainAltitude(&a, -39.6, 144.95, 400000), 0);
    EXPECT_EQ(kf_.GetTerrainAltitude(&a, NAN, 144.95, 400000), 0);
}

TEST_F(TerrainAltitude, EpochMeasurementRefinedFromTheTerrain) {
    Tiles fx;
    fx.Add({(u16)(99 << 9 | 10), 9000, 0, 2000, 2000, (u16)(400 << 4 | 11)});  // 60 m
    fx.Add({(u16)(99 << 9 | 11), 9000, 0, 2000, 2000, (u16)(500 << 4 | 7)});   // 40 m
    fx.Row(50, 1, 2);
    const ZrPeTerrainTable t = fx.Table();
    kf_.m_pTerrain = &t;
    const uint32_t now = 500000;
    sky_.msmt.m_uMeasLms = now;
    kf_.m_uClockMs = now;
    struct Case {
        double lon;
        int32_t time;
        double value, sigma;
    } cases[] = {
        {10.1, int32_t(now), 333, 50},         // this epoch, 50 m beats 60 m: kept
        {11.1, int32_t(now), 400, 40},         // 40 m beats it
        {10.1, int32_t(now - 1000), 300, 60},  // an earlier epoch's is always replaced
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lon);
        ZrPeTestLog log;
        kf_.m_dCurLat = 50.0;
        kf_.m_dCurLon = c.lon;
        kf_.m_sTerrainTile = -1;
        ZrPeSkfMeas m = {};
        m.kind = SKF_MEAS_ALTITUDE;
        m.value = 333;
        m.sigma = 50;
        m.time = c.time;
        kf_.GetAltMeasFromTerrain(&m);
        EXPECT_DOUBLE_EQ(m.value, c.value);
        EXPECT_DOUBLE_EQ(m.sigma, c.sigma);
        EXPECT_EQ(log.Text().find("<SKFNAV> Alt meas Updt") != std::string::npos, c.value != 333);
    }
    // No tile under the filter: nothing changes.
    kf_.m_dCurLat = 10;
    kf_.m_sTerrainTile = -1;
    kf_.m_uNextTerrainSearchMs = 0;
    ZrPeSkfMeas m = {};
    m.value = 1, m.sigma = 900, m.time = 0;
    kf_.GetAltMeasFromTerrain(&m);
    EXPECT_DOUBLE_EQ(m.value, 1);
}

}  // namespace

namespace {

// Indoors on three satellites over the sky's default site (tile 102, 250 m, 10 m): the
// assistance position holds no useful altitude, so before the first fix the aided update
// takes the tile's; not after a fix, not with a good altitude, not away from a tile.
TEST(TerrainIndoor, ThreeSatellitesTakeTheTilesAltitude) {
    const uint32_t kLms = ZrPeTestSky::kRefLms + 20000;
    const ZrPeTestTruth truth = {37.4027, 11.5336, 250.0, 0.0, 0.0, 0.0, 30000.0, 50.0};
    struct Case {
        double verAcc, lat;
        uint32_t fixes;
        bool taken;
    } cases[] = {
        {1500, truth.lat, 0, true},
        {1500, truth.lat, 1, false},      // after the first fix
        {150, truth.lat, 0, false},       // the assistance altitude is good enough
        {1500, truth.lat + 2, 0, false},  // row 39 holds no tile
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.verAcc << " " << c.lat << " " << c.fixes);
        ZrPeTestSky sky(10);
        sky.asst.m_osc.m_iOffsetPpb = int16_t(truth.drift / 0.299792458);
        sky.asst.m_osc.m_iUncPpb = 300;
        sky.msmt.m_bTimeValid = 1;
        ZrPeKF& kf = sky.kf;
        const ZrAsstPos p = {truth.lat + 0.0027, truth.lon, truth.alt + 900, 300, c.verAcc};
        kf.SetAsstPos(&p, 60, 2);
        const std::vector<ZrPeTestObs> obs = sky.Observe(truth, kLms, 5.0, 3);
        ASSERT_EQ(obs.size(), 3u);
        sky.Load(obs, kLms, 5.0, 0.2);
        sky.asst.m_pTime->m_uCurrentLms = kLms;
        kf.SetMsmt(nullptr, &sky.msmt);
        ASSERT_TRUE(kf.m_bKfInitialized);
        kf.m_refLla = {c.lat, truth.lon, truth.alt + 900};
        kf.m_uFixCount = c.fixes;
        kf.m_bNoPropagation = 0;
        kf.m_bUpdated = 1;
        kf.m_bAwaitingFirstPr = 1;
        ZrPeTestLog log;
        kf.TryAlMeas(3);
        const std::string text = log.Text();
        EXPECT_EQ(text.find("<SKFNAV> AL Meas(0)  250m, sigma 10m") != std::string::npos, c.taken) << text;
        if (c.taken) {
            EXPECT_DOUBLE_EQ(kf.m_altMeas.value, 250);
            EXPECT_DOUBLE_EQ(kf.m_altMeas.sigma, 10);
            EXPECT_EQ(kf.m_bAwaitingFirstPr, 0);
        } else {
            EXPECT_EQ(kf.m_bAwaitingFirstPr, 1);
        }
    }
}

}  // namespace

namespace {

// A tile 600 m below the filter on a thin fix raises RAIM's altitude alarm; 400 m does not.
TEST(TerrainRaim, TileFarBelowTheFilterIsAnAlarm) {
    for (double above : {600.0, 400.0}) {
        SCOPED_TRACE(above);
        ZrPeTestSky sky;
        ZrPeKF& kf = sky.kf;
        kf.m_cNbSKFSats = 4;
        for (int i = 0; i < 4; i++) kf.m_adSatPostRes[i] = 3;
        kf.m_uFixCount = 0;
        kf.m_P.InitZero(8, 8);
        kf.m_P.E(1, 1) = kf.m_P.E(3, 3) = 100;
        kf.m_bUpdated = 1;
        // Canberra's tile: 603 m.
        kf.m_refLla = kf.m_prevLla = {-35.30, 149.13, 603 + above};
        kf.m_dCurLat = -35.30;
        kf.m_dCurLon = 149.13;
        kf.m_sTerrainTile = -1;
        kf.m_iRaimAlarm = 0;
        kf.m_iRaimAltFlag = 0;
        ZrPeTestLog log;
        kf.SkfRAIM(1);
        EXPECT_EQ(kf.m_iRaimAlarm, above > 500 ? 1 : 0);
        EXPECT_EQ(kf.m_iRaimAltFlag, above > 500 ? 1 : 0);
        EXPECT_EQ(log.Text().find("<SKFNAV> SkfRAIM altitude residual -600.0m") != std::string::npos,
                  above > 500);
    }
}

}  // namespace

namespace {

// Doppler navigation's third pass takes its altitude from the terrain (within 160 km): on
// the default site's tile its altitude and sigma, 0.04 degree north of it the sigma grown
// by the distance; the second pass's altitude is the loose 0 m, 2000 m.
TEST(TerrainDNav, ThirdPassAltitudeFromTheTile) {
    ZrPeTestSky sky;
    ZrPeKF& kf = sky.kf;
    struct Case {
        double lat;
        bool terrain;
        double value, sigma;
    } cases[] = {
        {37.40, true, 250, 10},  {37.49, true, 250, 10 + (37.49 - 37.45) * 111120 * 0.067},
        {37.50, true, 0, 2000},                          // rounds into row 38, which holds no tile
        {37.40, false, 0, 2000}, {39.0, true, 0, 2000},  // row 39 holds no tile
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.lat << " " << c.terrain);
        kf.m_dn.refLla = {c.lat, 11.53, 0};
        ZrPeSkfMeas list[9];
        for (ZrPeSkfMeas& m : list) m.Clear();
        int n = 3;
        kf.AddDNavAltMeas(list, &n, c.terrain);
        ASSERT_EQ(n, 4);
        EXPECT_EQ(list[3].kind, SKF_MEAS_ALTITUDE);
        EXPECT_DOUBLE_EQ(list[3].value, c.value);
        EXPECT_NEAR(list[3].sigma, c.sigma, 0.05);
    }
}

}  // namespace
