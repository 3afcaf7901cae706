/*
 * Interpolates geoid heights from a 10-degree grid, turns altitudes into heights above the geoid,
 * and derives the filter's altitude aid from terrain tiles. A height lookup checks that the grid
 * rows it needs are known, finds the cell, then blends its corners; the model caches that result
 * and tests the position against a tile table built at compile time. The selected grid is
 * file-wide state shared by every lookup. In the filter, the terrain lookup only influences the
 * sigma stored with the filter's own altitude.
 */
#include "zrpe_altasst.h"

#include <math.h>
#include <string.h>

#include "poscomp/zrpe_kf.h"
#include "zrutl_log.h"

namespace {

#include "zrpe_geoid_grid.inc"

struct Grid {
    s8 g[ZRPE_GEOID_ROWS][ZRPE_GEOID_COLS];
    bool known[ZRPE_GEOID_ROWS];
};

static_assert(sizeof kGeoidGrid == sizeof(Grid::g), "the generated grid has the model's shape");

Grid& builtin() {
    static Grid grid = [] {
        Grid x;
        memcpy(x.g, kGeoidGrid, sizeof x.g);
        for (bool& k : x.known) k = true;
        return x;
    }();
    return grid;
}

Grid g_installed;
// Null selects the built-in grid.
Grid* g_grid = nullptr;

const Grid& grid() {
    return g_grid ? *g_grid : builtin();
}

// The areas in which a height below the geoid is real: the land depressions and low
// countries below sea level, one tile each (south-west corner and extent in 0.0001 degree,
// the lowest ground clamped to the table's -100 m). Outside them a negative height above
// the geoid is taken as 0.
constexpr ZrPeTileDef kAreas[] = {
    {115000, 400000, 30000, 27000, -100, 3},  // Danakil Depression and Lake Assal
    {288000, 260000, 16000, 35000, -100, 3},  // Qattara Depression
    {309000, 353000, 19000, 4000, -100, 3},   // Dead Sea and the lower Jordan valley
    {329000, -1163000, 8000, 9000, -70, 3},   // Salton Sink
    {358000, -1172000, 8000, 6000, -86, 3},   // Death Valley
    {425000, 886000, 7000, 14000, -100, 3},   // Turpan Depression
    {440000, 465000, 45000, 65000, -28, 3},   // Caspian Depression
    {517000, 42000, 16000, 18000, -7, 1},     // the Netherlands' polders
};
constexpr s32 kAreaCount = sizeof kAreas / sizeof kAreas[0];
static_assert(kAreaCount == 8, "the geoid model has 8 area tiles");
constexpr bool areasFit() {
    for (const ZrPeTileDef& a : kAreas)
        if (a.height <= 0 || a.height > 0xFFFF || a.width <= 0 || a.width > 0xFFFF || a.alt < -100)
            return false;
    return true;
}
static_assert(areasFit(), "every area's extent and height fit the tile's words");

// Rows by rounded latitude, each the run of tiles reaching it (the tiles are sorted by their
// southern edge and no row's run has a gap).
constexpr s32 roundDeg(s32 e4) {
    return zrpe_floor_div(e4 + 5000, 10000);
}
// Relies on the first area being the southernmost: 11.5 degrees rounds up to row 12.
constexpr s32 kAreaRowBase = roundDeg(kAreas[0].lat);
constexpr s32 lastAreaRow() {
    s32 last = kAreaRowBase;
    for (const ZrPeTileDef& a : kAreas)
        if (roundDeg(a.lat + a.height) > last) last = roundDeg(a.lat + a.height);
    return last;
}
constexpr s32 kAreaLastRow = lastAreaRow();
constexpr s32 kAreaRowCount = kAreaLastRow - kAreaRowBase + 1;

// Each row entry holds 1-based first and last tile numbers in bytes 0 and 2, with 0 for no tile.
// Row 33 is reached by the third area (30.9 to 32.8) and the fourth (from 32.9), so it holds 3 and
// 4.
struct AreaData {
    u8 tiles[kAreaCount * 12] = {};
    u8 rows[kAreaRowCount * 4] = {};
    constexpr AreaData() {
        for (s32 i = 0; i < kAreaCount; ++i) {
            zrpe_terrain_pack(kAreas[i], tiles + 12 * i);
            for (s32 r = roundDeg(kAreas[i].lat); r <= roundDeg(kAreas[i].lat + kAreas[i].height); ++r) {
                u8* e = rows + 4 * (r - kAreaRowBase);
                if (e[0] == 0) e[0] = (u8)(i + 1);
                e[2] = (u8)(i + 1);
            }
        }
    }
};
constexpr AreaData kAreaData;

struct Cell {
    int rs, rn, c0, c1;
    f32 fx, fy;
};

// Needs a latitude strictly between the poles; at 90 the northern row would be -1. Latitude 45
// gives i = 4, so rows 5 (40 N) and 4 (50 N) with fy 0.5. Longitude 175 gives columns 35 and,
// wrapped, 0.
Cell cell(f32 lat, f32 lon) {
    f32 l = fmodf(lon + 180.0f, 360.0f);
    if (l < 0) l += 360.0f;
    l -= 180.0f;
    int i = (int)floorf(lat / 10.0f);
    int j = (int)floorf(l / 10.0f);
    Cell c;
    c.c0 = j + 18;
    c.c1 = j + 19;
    if (c.c1 >= ZRPE_GEOID_COLS) c.c1 = 0;
    // Rounding can lift a tiny negative remainder to 360, which would give column 36.
    if (c.c0 < 0) c.c0 = 0;
    if (c.c0 >= ZRPE_GEOID_COLS) c.c0 = ZRPE_GEOID_COLS - 1;
    c.rs = 9 - i;
    c.rn = 8 - i;
    c.fx = l / 10.0f - floorf(l / 10.0f);
    c.fy = lat / 10.0f - floorf(lat / 10.0f);
    return c;
}

}  // namespace

// Copies the rows, so the caller's array need not outlive the call. A ZrPeGeoidModel may go on
// returning its cached height from the previous grid until it recomputes.
void zrpe_geoid_set_grid(const s8 (*rows)[ZRPE_GEOID_COLS]) {
    if (!rows) {
        g_grid = nullptr;
        return;
    }
    memcpy(g_installed.g, rows, sizeof g_installed.g);
    for (bool& k : g_installed.known) k = true;
    g_grid = &g_installed;
}

bool zrpe_geoid_known(f32 lat, f32 lon) {
    if (lat <= -90.0f || lat >= 90.0f) return true;
    Cell c = cell(lat, lon);
    const Grid& gr = grid();
    // A point on a grid line needs only that line.
    return gr.known[c.rs] && (c.fy == 0.0f || gr.known[c.rn]);
}

f32 zrpe_geoid_height(f32 lat, f32 lon) {
    if (lat <= -90.0f || lat >= 90.0f) return 0.0f;
    if (!zrpe_geoid_known(lat, lon)) return 0.0f;
    Cell c = cell(lat, lon);
    const Grid& gr = grid();
    const s8* s = gr.g[c.rs];
    const s8* n = gr.g[c.rn];
    // At 0, 75 the columns hold -89 and -102 and fx is 0.5, giving -95.5.
    f32 hs = (f32)s[c.c0] + c.fx * (f32)(s[c.c1] - s[c.c0]);
    if (c.fy == 0.0f) return hs;
    f32 hn = (f32)n[c.c0] + c.fx * (f32)(n[c.c1] - n[c.c0]);
    return hs + c.fy * (hn - hs);
}

ZrPeGeoidModel::ZrPeGeoidModel(f32 thresholdDeg)
    : m_forceRecompute(1),
      m_insideArea(0),
      m_threshold(thresholdDeg),
      m_lat(0),
      m_lon(0),
      m_height(0),
      m_area(kAreaCount, kAreaData.tiles, kAreaRowCount, kAreaData.rows, kAreaRowBase, kAreaLastRow) {}

u8 ZrPeGeoidModel::GetHeight(f32 lat, f32 lon, f32 alt, f32* geoid, f32* aboveGeoid, u8 keepNegative) {
    u8 recomputed = 0;
    *geoid = 0;
    // Movement is measured from the last computed point, not the last call, so small steps add up
    // to a recompute. Longitude is not wrapped here; crossing 180 merely recomputes.
    if (m_forceRecompute || m_threshold == 0.0f || fabsf(lat - m_lat) >= m_threshold ||
        fabsf(lon - m_lon) >= m_threshold) {
        m_forceRecompute = 0;
        m_height = zrpe_geoid_height(lat, lon);
        m_lat = lat;
        m_lon = lon;
        recomputed = 1;
    }
    *geoid = m_height;
    // Looked up on every call, since the position can cross an area's edge while the height is
    // still cached.
    m_insideArea = m_area.FindTile(lat, lon) >= 0;
    *aboveGeoid = alt - *geoid;
    if (!keepNegative && !m_insideArea && *aboveGeoid < 0) *aboveGeoid = 0;
    return recomputed;
}

// ---------------------------------------------------------------------------------------
// The filter's altitude assistance

void ZrPeKF::SaveAltAsstToNv() {
    m_altAsstNv.Copy(m_altAsst);
    ZR_LOG(0x67, "<SKFNAV> Alt Asst written to NVRAM!");
    ZR_LOG(0x67, " lla=[%9.5f, %10.5f, %1.0f], sigma=%1.0fm\n", m_altAsst.lat, m_altAsst.lon, m_altAsst.alt,
           (double)m_altAsst.sigma);
}

// On failure, out still holds the defaults, with sigma 2000. A negative m_sTerrainTile means no
// current tile, and only then does the search timer apply; leaving a known tile searches at once.
bool ZrPeKF::GetTerrainAltAsst(ZrPeAltAsst* out) {
    *out = ZrPeAltAsst{0, 0, 0, 2000.0f, 3, 0};
    if (m_uConfig & kCfgNoTerrainAid) return false;
    const f32 lat = (f32)m_dCurLat, lon = (f32)m_dCurLon;
    bool search = m_sTerrainTile < 0;
    // The signed difference keeps the comparison right when the millisecond clock wraps.
    if (search && (s32)(m_uClockMs - m_uNextTerrainSearchMs) < 0) return false;
    if (!search) {
        ZrPeTileBounds b = ZrPeTerrainTable::DecodeTileBounds(m_pTerrain->GetTile(m_sTerrainTile));
        search = !(b.minLon < lon && lon < b.maxLon && b.minLat < lat && lat < b.maxLat);
    }
    if (search) m_sTerrainTile = (int16_t)m_pTerrain->FindTile(lat, lon);
    if (m_sTerrainTile < 0) {
        m_uNextTerrainSearchMs += 60000;
        return false;
    }
    s16 alt;
    u8 unc;
    ZrPeTerrainTable::DecodeTileAltitude(m_pTerrain->GetTile(m_sTerrainTile), &alt, &unc);
    out->alt = alt;
    out->sigma = unc;
    return true;
}

// Stores the filter's altitude, never the terrain's. The tile is looked up at the filter's current
// position, not at lat and lon.
void ZrPeKF::SetAltAsstFromTerrain(double lat, double lon, float variance, bool useSecondAlt) {
    const double alt = m_adAlt[useSecondAlt ? 1 : 0];
    ZrPeAltAsst t;
    double margin = 15.0;
    // With terrain at 603 m and uncertainty 20, an altitude of 650 gives margin 47, while 610
    // keeps 15. A variance of 4900 then wins with its own sigma of 70.
    if (GetTerrainAltAsst(&t) && fabs(alt - t.alt) >= t.sigma) margin = fabs(alt - t.alt);
    const double own = sqrt((double)variance);
    m_altAsst.lat = lat;
    m_altAsst.lon = lon;
    m_altAsst.alt = alt;
    m_altAsst.sigma = (float)(own > margin ? own : margin);
    m_altAsst.source = 3;
    m_fAltAsstOwnSigma = (float)own;
    m_aidSet.Insert(kAidAltTerrain);
    ZR_LOG(0x67, "<SKFNAV> Alt Asst written to RAM ");
    ZR_LOG(0x67, " lla=[%9.5f, %10.5f, %1.0f], sigma=%1.0fm\n", lat, lon, alt, (double)m_altAsst.sigma);
}
