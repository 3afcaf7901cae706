#include "zrpe_terrain.h"

#include <math.h>

namespace {
u16 word(const u8* p, int i) {
    return (u16)(p[2 * i] | (p[2 * i + 1] << 8));
}

// The filter's tile data is a fixed table of the product that is not on this machine; the
// row index covers its rows and holds no tiles until the data is added, so that every
// search answers "no tile" and the filter runs without terrain aid.
const u8 kNoTiles[12] = {0};
const u8 kRows[102 * 4] = {0};
}  // namespace

s32 ZrPeTerrainTable::FindTile(f32 lat, f32 lon) const {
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
    static const ZrPeTerrainTable table(0, kNoTiles, 102, kRows, -39, 62);
    return table;
}
