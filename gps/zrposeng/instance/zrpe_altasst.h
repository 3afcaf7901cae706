// Geoid heights and the filter's altitude assistance from terrain tiles.
//
// The geoid is a 10-degree grid (19 rows from 90 N to 90 S, 36 columns from 180 W) of
// heights in whole metres, interpolated bilinearly: EGM96 smoothed over 220 km around the
// grid points (zrpe_geoid_grid.inc, written by gen_geoid_grid.py), with the poles' and the
// equator's rows as the model defines them. Another grid can be installed with zrpe_geoid_set_grid.
#pragma once

#include "poscomp/zrpe_terrain.h"
#include "zr_types.h"

enum { ZRPE_GEOID_ROWS = 19, ZRPE_GEOID_COLS = 36 };

// Bilinear geoid height (m) at the point; 0 at or beyond the poles.
f32 zrpe_geoid_height(f32 lat, f32 lon);
// Whether the grid lines around the point are known.
bool zrpe_geoid_known(f32 lat, f32 lon);
// Installs a complete grid (row 0 at 90 N, column 0 at 180 W); null returns to the
// built-in one.
void zrpe_geoid_set_grid(const s8 (*grid)[ZRPE_GEOID_COLS]);

class ZrPeGeoidModel {
  public:
    explicit ZrPeGeoidModel(f32 thresholdDeg);
    // 1 when recomputed, 0 when the cached height was used.
    u8 GetHeight(f32 lat, f32 lon, f32 alt, f32* geoid, f32* aboveGeoid, u8 keepNegative);
    bool InsideArea() const { return m_insideArea; }

    u8 m_forceRecompute;
    u8 m_insideArea;
    f32 m_threshold;
    f32 m_lat, m_lon, m_height;
    ZrPeTerrainTable m_area;
};
