// Terrain tiles: small latitude/longitude rectangles with a representative altitude and
// its uncertainty, found by a row index over whole degrees of latitude. The storage and
// the row index are static data the table does not own.
//
// Tile (12 bytes, six little-endian u16 words):
//   0: bits 15..9 southern latitude + 50 (whole degrees), bit 8 west, bits 7..0 western
//      longitude magnitude (whole degrees)
//   1: southern latitude fraction, 2: western longitude fraction (added to the magnitude
//      before the sign), 3: height, 4: width, all in 0.0001 degree
//   5: bits 15..4 altitude + 100 m, bits 3..0 k: uncertainty (k + 1) x 5 m
// Row (4 bytes): first and end tile numbers, 1-based; first 0 = no tiles.
#pragma once

#include "zr_types.h"

// One tile from its south-west corner, extent (all in 0.0001 degree), altitude (m, -100 to
// 3995) and uncertainty code k ((k + 1) x 5 m), packed as the table stores it.
struct ZrPeTileDef {
    s32 lat, lon, height, width, alt, k;
};

constexpr s32 zrpe_floor_div(s32 a, s32 b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

constexpr void zrpe_terrain_pack(const ZrPeTileDef& d, u8* out) {
    const s32 latWhole = zrpe_floor_div(d.lat, 10000);
    const bool west = d.lon < 0;
    const s32 mag = west ? -d.lon : d.lon;
    const u16 w[6] = {(u16)(((latWhole + 50) << 9) | (west ? 0x100 : 0) | (mag / 10000)),
                      (u16)(d.lat - latWhole * 10000),
                      (u16)(mag % 10000),
                      (u16)d.height,
                      (u16)d.width,
                      (u16)(((d.alt + 100) << 4) | d.k)};
    for (int i = 0; i < 6; ++i) {
        out[2 * i] = (u8)w[i];
        out[2 * i + 1] = (u8)(w[i] >> 8);
    }
}

struct ZrPeTileBounds {
    f32 minLat, minLon, maxLat, maxLon;
};

class ZrPeTerrainTable {
  public:
    ZrPeTerrainTable(s32 tileCount, const u8* tiles, s32 rowCount, const u8* rows, s32 rowBase, s32 lastRow)
        : m_tileCount(tileCount),
          m_tiles(tiles),
          m_rowCount(rowCount),
          m_rows(rows),
          m_rowBase(rowBase),
          m_lastRow(lastRow) {}
    virtual ~ZrPeTerrainTable() {}

    virtual s32 GetTileCount() const { return m_tileCount; }
    virtual const u8* GetTile(s32 i) const { return m_tiles + 12 * i; }
    virtual s32 GetRowCount() const { return m_rowCount; }
    virtual const u8* GetRow(s32 r) const { return m_rows + 4 * r; }
    // Index (0-based) of the tile strictly containing the point, or -1.
    virtual s32 FindTile(f32 lat, f32 lon) const;

    static ZrPeTileBounds DecodeTileBounds(const u8* tile);
    static void DecodeTileAltitude(const u8* tile, s16* altitude, u8* uncertainty);

  private:
    s32 m_tileCount;
    const u8* m_tiles;
    s32 m_rowCount;
    const u8* m_rows;
    s32 m_rowBase;
    s32 m_lastRow;
};

// The filter's own terrain table (364 tiles over the rows -39 to 62).
const ZrPeTerrainTable& zrpe_kf_terrain_table();
