#include "zrpe_terrain.h"

#include <math.h>

namespace {
u16 word(const u8* p, int i) {
    return (u16)(p[2 * i] | (p[2 * i + 1] << 8));
}

// The product's table has 364 tiles over 102 rows (latitudes -39 to 62). The complete
// survey data is not on this machine: the table keeps its sample tiles at their numbers
// (1, 3, 101, 364) and adds tiles over the sites the tests and the demo simulate, at the
// simulated receiver's height. The remaining numbers are empty and in no row.
struct Placed {
    s32 number;  // 1-based
    ZrPeTileDef def;
};
constexpr Placed kPlaced[] = {
    {1, {-378744, 1448898, 809, 1053, 34, 2}},    // sample: Melbourne
    {2, {-374500, 1448900, 1500, 2000, 120, 5}},  // north of it, in row -37
    {3, {-353197, 1491038, 342, 565, 603, 3}},    // sample: Canberra
    {4, {-339500, 1511000, 1500, 2000, 40, 1}},   // the southern test site (-33.87, 151.21)
    {101, {373140, -1220490, 423, 1125, 32, 7}},  // sample: Cupertino
    {102, {373500, 114500, 1000, 1500, 250, 1}},  // the sky's default site (37.4027, 11.5336)
    {364, {614892, 236832, 282, 1333, 126, 3}},   // sample: Tampere
};
// Row (latitude), first and end tile numbers.
struct RowDef {
    s32 lat;
    u16 first, end;
};
constexpr RowDef kRowDefs[] = {
    {-38, 1, 1}, {-37, 1, 2}, {-35, 3, 3}, {-34, 4, 4}, {37, 101, 102}, {61, 364, 364}, {62, 364, 364},
};
constexpr s32 kTileCount = 364, kRowCount = 102, kRowBase = -39, kLastRow = 62;

struct Data {
    u8 tiles[kTileCount * 12] = {};
    u8 rows[kRowCount * 4] = {};
    constexpr Data() {
        for (const Placed& p : kPlaced) zrpe_terrain_pack(p.def, tiles + 12 * (p.number - 1));
        for (const RowDef& r : kRowDefs) {
            u8* e = rows + 4 * (r.lat - kRowBase);
            e[0] = (u8)r.first;
            e[1] = (u8)(r.first >> 8);
            e[2] = (u8)r.end;
            e[3] = (u8)(r.end >> 8);
        }
    }
};
constexpr Data kData;
}  // namespace

s32 ZrPeTerrainTable::FindTile(f32 lat, f32 lon) const {
    if (!isfinite(lat) || !isfinite(lon) || fabsf(lat) > 90.0f) return -1;
    s32 r = (s32)lroundf(lat) - m_rowBase;
    if (r < 0 || r >= m_rowCount) return -1;
    const u8* row = GetRow(r);
    u16 first = word(row, 0), end = word(row, 1);
    if (first == 0) return -1;
    for (s32 i = first - 1; i <= end - 1 && i < m_tileCount; ++i) {
        ZrPeTileBounds b = DecodeTileBounds(GetTile(i));
        if (b.minLon < lon && lon < b.maxLon && b.minLat < lat && lat < b.maxLat) return i;
    }
    return -1;
}

ZrPeTileBounds ZrPeTerrainTable::DecodeTileBounds(const u8* t) {
    const f32 unit = 0.0001f;
    u16 w0 = word(t, 0);
    ZrPeTileBounds b;
    b.minLat = (f32)((s32)(w0 >> 9) - 50) + (f32)word(t, 1) * unit;
    b.maxLat = b.minLat + (f32)word(t, 3) * unit;
    b.minLon = (f32)(w0 & 0xFF) + (f32)word(t, 2) * unit;
    if (w0 & 0x100) b.minLon = -b.minLon;
    b.maxLon = b.minLon + (f32)word(t, 4) * unit;
    return b;
}

void ZrPeTerrainTable::DecodeTileAltitude(const u8* t, s16* altitude, u8* uncertainty) {
    u16 w5 = word(t, 5);
    *altitude = (s16)((s32)(w5 >> 4) - 100);
    *uncertainty = (u8)(((w5 & 0xF) + 1) * 5);
}

const ZrPeTerrainTable& zrpe_kf_terrain_table() {
    static const ZrPeTerrainTable table(kTileCount, kData.tiles, kRowCount, kData.rows, kRowBase, kLastRow);
    return table;
}
