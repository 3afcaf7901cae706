// The built-in road segments and the corridor tests on them.
#include "zrpe_roadseg.h"

#include <math.h>
#include <string.h>

namespace {

// Latitude is a magnitude in units of 90/2^23 degrees with its sign in flag bit 0, longitude is
// signed in units of 360/2^24 degrees, and heading is in hundredths of a degree. Flag bit 1 marks
// one-way, bit 2 sets second.
struct ZrPeRoadSegSrc {
    uint8_t flags;
    uint32_t absLat;
    int32_t lon;
    uint16_t heading;
    uint8_t halfWidth;
    uint16_t length;
};

#include "zrpe_roadseg_data.inc"

// Values are stored low byte first, one byte at a time, so the packed table doesn't depend on the
// machine's byte order or alignment.
void Put16(u8* p, u32 v) {
    p[0] = u8(v), p[1] = u8(v >> 8);
}
void Put32(u8* p, u32 v) {
    Put16(p, v), Put16(p + 2, v >> 16);
}
u32 Get16(const u8* p) {
    return u32(p[0]) | (u32(p[1]) << 8);
}
u32 Get32(const u8* p) {
    return Get16(p) | (Get16(p + 2) << 16);
}

// Takes radians. Near 0, pi and 2 pi the tangent is close to 0, so callers must not divide by it.
bool NorthSouth(f64 h) {
    return h <= 0.01 || (h >= 6.27 && h <= 6.28318531) || (h >= 3.13 && h < 3.15);
}

}  // namespace

double AngleDiff(double a, double b);

ZrPeRoadSegTable::ZrPeRoadSegTable()
    : m_count(kEntries),
      m_entries(),
      m_rowCount(kRows),
      m_rows(),
      m_firstRow(kFirstRow),
      m_lastRow(kLastRow),
      m_current() {
    for (int i = 0; i < kEntries; i++) {
        u8* e = m_entries + kEntryBytes * i;
        const ZrPeRoadSegSrc& s = kSegments[i];
        e[0] = s.flags;
        Put32(e + 4, s.absLat);
        Put32(e + 8, u32(s.lon));
        Put16(e + 12, s.heading);
        e[14] = s.halfWidth;
        Put16(e + 16, s.length);
    }
    for (int r = 0; r < kRows; r++) {
        // A row holds the numbers of its first and last segment, counted from 1.
        Put16(m_rows + 4 * r, kRows_[r][0]);
        Put16(m_rows + 4 * r + 2, kRows_[r][1]);
    }
}

ZrPeRoadSeg ZrPeRoadSegTable::DecodeSegment(const u8* e) {
    ZrPeRoadSeg s;
    // A stored 4194304 gives 45 degrees, or -45 with flag bit 0 set.
    const f64 lat = f64(Get32(e + 4)) * 90.0 / 8388608.0;
    s.lat = f32((e[0] & 1) ? -lat : lat);
    f64 lon = f64(s32(Get32(e + 8))) * 360.0 / 16777216.0;
    if (lon > 180.0) lon = 360.0 - lon;
    s.lon = f32(lon);
    s.heading = f32(Get16(e + 12) / 100.0);
    s.halfWidth = e[14];
    s.length = f32(Get16(e + 16));
    s.oneWay = (e[0] >> 1) & 1;
    s.second = (e[0] >> 2) & 1;
    return s;
}

ZrPeRoadSegGeom ZrPeRoadSegTable::BuildGeometry(const ZrPeRoadSeg& s) {
    ZrPeRoadSegGeom g = {};
    g.halfWidth = s.halfWidth;
    g.headingDeg = s.heading;
    g.heading = f64(s.heading) * 3.14159265358979 / 180.0;
    g.oneWay = s.oneWay;
    g.second = s.second;
    g.length = s.length;
    g.cosH = cos(g.heading);
    g.sinH = sin(g.heading);
    const f64 h = g.heading;
    const bool ew = fabs(h - 1.5707963267949) < 0.01 || fabs(h - 4.71238898038469) < 0.01;
    // Along east-west the tangent grows without bound, so 0 marks that case. North-south headings
    // also have a tangent near 0, which is why NorthSouth has to be tested first.
    g.tanH = ew ? 0 : tan(h);
    const bool ns = h < 0.01 || fabs(h - 3.14159265358979) < 0.01 || fabs(h - 6.28318530717958) < 0.01;
    g.northHalfWidth = ns ? 100.0 * g.halfWidth : fabs(g.halfWidth / g.sinH);
    g.origin = {s.lat, s.lon, 0};
    const f64 w = g.halfWidth, L = g.length;
    // The box is relative to the segment's start and covers the whole length, widened sideways.
    // Heading 90, length 1000 and half-width 10 give about 0 to 1000 east and -10 to 10 north.
    g.boxMin.n = fmin(0.0, L * g.cosH) - w * fabs(g.sinH);
    g.boxMax.n = fmax(0.0, L * g.cosH) + w * fabs(g.sinH);
    g.boxMin.e = fmin(0.0, L * g.sinH) - w * fabs(g.cosH);
    g.boxMax.e = fmax(0.0, L * g.sinH) + w * fabs(g.cosH);
    g.valid = 1;
    return g;
}

// Narrows from the box to the slanted corridor and then to the heading. inBox is set once the
// position fits, even if the heading then fails. A negative heading skips the heading test.
bool ZrPeRoadSegTable::TestPosition(const ZrPeRoadSegGeom& g, f64 lat, f64 lon, f64 heading, u8* inBox) {
    const ZrPeLla p = {lat, lon, 0};
    ZrPeNed d;
    zrpe_lla_diff_ned(&d, &p, &g.origin, 0);
    if (d.n < g.boxMin.n || d.n > g.boxMax.n || d.e < g.boxMin.e || d.e > g.boxMax.e) return false;
    if (!NorthSouth(g.heading) && !(fabs(g.tanH) < 0.01)) {
        const f64 centre = d.e / g.tanH;
        // The half-width measured along north instead of across the road: 10 at a heading of 30
        // degrees becomes 20.
        const f64 lim = fabs(g.halfWidth / g.sinH);
        if (!(d.n > centre - lim && d.n < centre + lim)) return false;
    }
    if (inBox) *inBox = 1;
    if (heading < 0) return true;
    // Accepts headings within about 45 degrees of the road's, on both sides of the wrap. A two-way
    // road also accepts the same span around the opposite direction, pi plus or minus 0.785.
    const f64 a = fabs(AngleDiff(g.heading, heading));
    if (a < 0.785 || a > 5.498) return true;
    return !g.oneWay && a > 2.35659 && a < 3.92659;
}

// Only the box is tested, not the corridor or the heading. On false, out is left untouched.
bool ZrPeRoadSegTable::ProjectOnSegment(const ZrPeRoadSegGeom& g, f64 lat, f64 lon, ZrPeLla* out) {
    const ZrPeLla p = {lat, lon, 0};
    ZrPeNed d;
    zrpe_lla_diff_ned(&d, &p, &g.origin, 0);
    if (d.n < g.boxMin.n || d.n > g.boxMax.n || d.e < g.boxMin.e || d.e > g.boxMax.e) return false;
    ZrPeNed foot = {0, 0, 0};
    if (NorthSouth(g.heading)) {
        foot = {d.n, 0.5 * (g.boxMin.e + g.boxMax.e), 0};
    } else if (fabs(g.tanH) < 0.01) {
        foot = {0.5 * (g.boxMin.n + g.boxMax.n), d.e, 0};
    } else {
        // Starts on the centre line at the same east offset, then steps back along the line to the
        // perpendicular foot. At 45 degrees, a point 10 east and 0 north goes from (10, 10) to (5,
        // 5).
        foot = {d.e / g.tanH, d.e, 0};
        const f64 delta = (foot.n - d.n) * g.cosH;
        foot.n -= delta * g.cosH;
        foot.e -= delta * g.sinH;
    }
    zrpe_lla_add_ned(out, &g.origin, &foot);
    out->alt = 0;
    return true;
}

s32 ZrPeRoadSegTable::RowIndex(f64 lat) {
    const f32 l = f32(lat);
    // Written so that NaN fails too, and so that the conversion to an integer below stays in
    // range.
    if (!(l > -1000.0f && l < 1000.0f)) return -1;
    const s32 row = s32(l) - kFirstRow;
    return row < 0 || row >= kRows ? -1 : row;
}

// Returns the index, from 0, of the first match in table order, or -1. inBox is only ever set, so
// the caller must clear it beforehand.
s32 ZrPeRoadSegTable::FindSegment(f64 lat, f64 lon, f64 heading, u8* inBox) {
    const s32 row = RowIndex(lat);
    if (row < 0 || row >= m_rowCount) return -1;
    const u8* r = GetRow(row);
    const s32 first = s32(Get16(r)), last = s32(Get16(r + 2));
    if (first < 1 || last > m_count) return -1;
    // Row numbers count from 1 and include the last, so a row of 5 to 7 scans indices 4 to 6.
    for (s32 i = first - 1; i < last; i++) {
        const ZrPeRoadSeg s = DecodeSegment(GetTile(i));
        // A coarse distance filter in degrees that spares far segments the trigonometry: length
        // 1000 and half-width 10 give 0.0101 degrees.
        const f64 reach = (f64(s.length) + f64(s.halfWidth)) * 1e-5;
        if (fabs(lat - s.lat) > reach || fabs(lon - s.lon) > reach) continue;
        if (inBox) *inBox = 1;
        const ZrPeRoadSegGeom g = BuildGeometry(s);
        if (TestPosition(g, lat, lon, heading, inBox)) return i;
    }
    return -1;
}
