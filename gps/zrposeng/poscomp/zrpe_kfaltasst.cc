// Altitude from the terrain tiles: the tile over a position or the nearest one of its
// latitude row, the epoch's altitude measurement refined from the tile under the filter,
// and the altitude-aided update before the first fix.
#include <math.h>

#include "zrpe_kf.h"

namespace {

// Longitude shrink per 15-degree latitude band: the cosines of the bands' centres.
const double kBandShrink[6] = {0.991, 0.924, 0.793, 0.609, 0.383, 0.13};
const double kMetresPerDeg = 111120.0;
const double kDegPerMetre = 8.99928e-6;
const double kSigmaPerMetre = 0.067;
const double kSigmaCeiling = 400.0;

}  // namespace

// Returns 1 with a tile's altitude, or 0 with the position zeroed and sigma 2000. The radius
// limits only the search for a nearest tile: a tile that contains the position is taken even at
// radius 0.
int ZrPeKF::GetTerrainAltitude(ZrPeAltAsst* out, double lat, double lon, uint32_t radius) {
    *out = ZrPeAltAsst{0, 0, 0, 2000.0f, 0, 0};
    const ZrPeTerrainTable& t = *m_pTerrain;
    s16 alt;
    u8 unc;
    const s32 inside = t.FindTile((f32)lat, (f32)lon);
    if (inside >= 0) {
        ZrPeTerrainTable::DecodeTileAltitude(t.GetTile(inside), &alt, &unc);
        *out = ZrPeAltAsst{lat, lon, (double)alt, (float)unc, 3, 0};
        return 1;
    }
    if (!isfinite(lat) || !isfinite(lon) || fabs(lat) > 90.0) return 0;
    const int r = zrutl_round(lat);
    if (r < -39 || r > 62) return 0;
    const u8* row = t.GetRow(r + 39);
    // The row holds two little-endian tile numbers, first and last inclusive, counted from 1;
    // first = 0 marks an empty row. Tile indices start at 0, hence the -1 in the loop.
    const u16 first = (u16)(row[0] | row[1] << 8), end = (u16)(row[2] | row[3] << 8);
    if (first == 0) return 0;
    int band = (int)floor(fabs(lat) / 15.0);
    if (band > 5) band = 5;
    const double w = kBandShrink[band];
    // Starting at the radius makes it an exclusive limit: the strict test below leaves radius 0
    // without a match and keeps the first of equally near tiles.
    double best = radius * kDegPerMetre;
    s32 bestTile = -1;
    for (s32 i = first - 1; i <= end - 1 && i < t.GetTileCount(); ++i) {
        const ZrPeTileBounds b = ZrPeTerrainTable::DecodeTileBounds(t.GetTile(i));
        const bool latIn = b.minLat < lat && lat < b.maxLat;
        const bool lonIn = b.minLon < lon && lon < b.maxLon;
        const double dLat = lat > b.maxLat ? lat - b.maxLat : b.minLat - lat;
        const double dLon = (lon < b.minLon ? b.minLon - lon : lon - b.maxLon) * w;
        // Off a corner the distance is approximated by the longer leg plus 0.4 of the shorter:
        // legs of 0.005 and 0.003 degree give 0.0062.
        double d;
        if (lonIn)
            d = dLat;
        else if (latIn)
            d = dLon;
        else
            d = dLat > dLon ? dLat + 0.4 * dLon : 0.4 * dLat + dLon;
        if (d < best) {
            best = d;
            bestTile = i;
        }
    }
    if (bestTile < 0) return 0;
    // At latitude 50, 0.1 degree east of a tile weighs 0.1 * 0.609 = 0.0609 degree, or 6767 m;
    // that adds 453 m to the tile's sigma, which the ceiling cuts to 400.
    ZrPeTerrainTable::DecodeTileAltitude(t.GetTile(bestTile), &alt, &unc);
    *out = ZrPeAltAsst{
        lat, lon, (double)alt, (float)fmin(unc + best * kMetresPerDeg * kSigmaPerMetre, kSigmaCeiling), 3, 0};
    return 1;
}

void ZrPeKF::GetAltMeasFromTerrain(ZrPeSkfMeas* meas) {
    ZrPeAltAsst t;
    if (!GetTerrainAltAsst(&t)) return;
    // A measurement from an earlier epoch is replaced whatever its sigma; one from this epoch
    // stays only if strictly tighter than the tile's.
    if (meas->time == int32_t(m_pMsmt->GetMeasLms()) && meas->sigma < t.sigma) return;
    meas->value = t.alt;
    meas->sigma = t.sigma;
    ZR_LOG(103, "<SKFNAV> Alt meas Updt %1.0fm, sigma %1.0fm\n", meas->value, meas->sigma);
}

void ZrPeKF::TryAlMeas(int nPr) {
    if (m_uFixCount != 0 || m_bNoPropagation || !m_bUpdated) return;
    const ZrPeSkfMeas m = MakeAltMeas(m_refLla.lat, m_refLla.lon);
    // No altitude is configured in this build: only the terrain can do better.
    if (!(m.sigma > 200.0 && !m_bIgnoreRomAlm)) return;
    if (nPr > 3) UpdateDops();
    ZrPeAltAsst t;
    if (!GetTerrainAltitude(&t, m_refLla.lat, m_refLla.lon, 160000) || !(t.sigma < m.sigma)) return;
    m_altMeas.value = t.alt;
    m_altMeas.sigma = t.sigma;
    m_fAltMeasSigma = t.sigma;
    ZR_LOG(103, "<SKFNAV> AL Meas(%d)  %1.0fm, sigma %1.0fm\n", 0, m_altMeas.value, m_altMeas.sigma);
    m_bAwaitingFirstPr = 0;
    ZrUtlSet96 out;
    RestorePrs(&out, m_prSvsUsed);
    WrapClockBias();
    SkfMgr();
}
