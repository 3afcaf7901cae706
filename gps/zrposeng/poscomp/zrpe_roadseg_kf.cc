// Road aiding: a position on a known road is snapped onto its centre line and handed to
// dead reckoning as a precise external location, with the road's heading.
#include <math.h>
#include <string.h>

#include "zrpe_kf.h"

namespace {

const double kPiRs = 3.14159265358979;

// A one-sample record the filter builds itself (sub-kind 2).
ZrPeExtSensorData OwnRecord(int type) {
    ZrPeExtSensorData d;
    memset(&d, 0, sizeof d);
    d.type = type;
    d.subKind = 2;
    d.count = 1;
    return d;
}
// Slots are numbered from 1 here while the array starts at 0, so slot 9 is slot[8], which is how
// the location's source field is addressed further down. Copying bytes lets a slot hold an f64, an
// f32 or an int32 without conversion.
void PutF64(ZrPeExtSensorData* d, int slot, double v) {
    memcpy(d->samples[0].slot[slot - 1], &v, sizeof v);
}
void PutF32(ZrPeExtSensorData* d, int slot, float v) {
    memcpy(d->samples[0].slot[slot - 1], &v, sizeof v);
}

}  // namespace

// Returns 1 only when a segment is held, its second flag suits the selector and the projection
// succeeds. m_iRoadSeg and the stored geometry are updated even when the selector turns the
// segment down, so calls with either selector move the same shared state.
uint8_t ZrPeKF::GetRoadSegPosition(const ZrPeLla& pos, ZrPeLla* out, uint8_t headingValid, double heading,
                                   float* segHeading, uint8_t selector) {
    *out = ZrPeLla{0, 0, 0};
    *segHeading = 0;
    if (m_counts.cPr < 3) return 0;
    const double h = headingValid ? heading : -1.0;
    uint8_t inBox = 0;
    bool confirmed = false;
    int32_t idx;
    // The current segment is tried before the table, so where corridors overlap the position stays
    // on the road it is already on.
    if (m_iRoadSeg >= 0 &&
        ZrPeRoadSegTable::TestPosition(m_roadSegs.Current(), pos.lat, pos.lon, h, &inBox)) {
        idx = m_iRoadSeg;
        confirmed = true;
    } else {
        idx = m_roadSegs.FindSegment(pos.lat, pos.lon, h, &inBox);
    }
    // Flipping back to the segment before the last is refused for the epoch.
    if (!confirmed && idx >= 0 && idx != m_aiRoadSegLast[0]) {
        // After segments 5 and then 6 the pair is {6, 5}; a search that yields 5 becomes -1 and
        // leaves the pair as it is. Another index shifts it: 8 gives {8, 6}.
        if (idx == m_aiRoadSegLast[1]) {
            idx = -1;
        } else {
            m_aiRoadSegLast[1] = m_aiRoadSegLast[0];
            m_aiRoadSegLast[0] = idx;
        }
    }
    m_iRoadSeg = idx;
    uint8_t found = 0, result = 0;
    if (idx < 0) {
        m_roadSegs.ClearSegment();
    } else {
        found = 1;
        if (!confirmed)
            m_roadSegs.SetSegment(
                ZrPeRoadSegTable::BuildGeometry(ZrPeRoadSegTable::DecodeSegment(m_roadSegs.GetTile(idx))));
        const ZrPeRoadSegGeom& g = m_roadSegs.Current();
        if ((selector == 0) == (g.second == 0)) {
            *segHeading = float(g.heading);
            result = ZrPeRoadSegTable::ProjectOnSegment(g, pos.lat, pos.lon, out) ? 1 : 0;
        }
    }
    // This follows the segment match and not the return value: found is 1 even for a segment the
    // selector refused.
    if (!LsEnabledBySettings()) m_bLsLocHeld = found;
    return result;
}

// The segment's heading, turned round when the receiver travels against it.
double ZrPeKF::RoadHeadingForTravel(double h) const {
    if (!(m_rt.headingValid && m_rt.speedValid)) return h;
    const double d = fabs(AngleDiff(h, m_rt.heading));
    // With h at 90 degrees and travel at 260 the difference is 170, so h becomes 270. With h at
    // 270 and travel at 80 the sum is 450, wrapped to 90. A difference above 270 degrees means the
    // directions are close again, so h is kept.
    if (d > kPiRs / 2 && d < 3 * kPiRs / 2) {
        h += kPiRs;
        if (h > 2 * kPiRs) h -= 2 * kPiRs;
    }
    return h;
}

void ZrPeKF::FeedRoadLocation(const ZrPeLla& at, double major, double minor) {
    ZrPeExtSensorData d = OwnRecord(ZR_EXT_SENS_LOCATION);
    PutF64(&d, 1, at.lat);
    PutF64(&d, 2, at.lon);
    PutF64(&d, 3, -999.0);
    PutF64(&d, 5, major);
    PutF64(&d, 6, minor);
    PutF64(&d, 7, 0.0);
    PutF64(&d, 8, -1.0);
    const int32_t source = 3;
    memcpy(d.samples[0].slot[8], &source, sizeof source);
    m_drIn.SetSensorData(d, m_uCurLms);
    m_bRoadAidUsed = m_bExtLocFed = 1;
}

void ZrPeKF::FeedRoadHeading(double h, float unc) {
    ZrPeExtSensorData d = OwnRecord(ZR_EXT_SENS_HEADING);
    PutF32(&d, 1, float(h * 57.29578));
    PutF32(&d, 5, unc);
    m_drIn.SetSensorData(d, m_uCurLms);
}

void ZrPeKF::ApplyRoadSegPosition(const ZrPeLla& at, double h) {
    FeedRoadLocation(at, 5.0, 5.0);
    if (m_rt.headingValid && m_rt.speedValid) FeedRoadHeading(RoadHeadingForTravel(h), 1.0f);
}

void ZrPeKF::ApplyRoadSegFix() {
    // The 64-bit signed difference keeps a mark ahead of the count negative instead of wrapping:
    // count 10 with mark 12 gives -2, which is refused.
    if (m_uFixCount < 6 || int64_t(m_uFixCount) - m_iReopenMark < 4) return;
    const ZrPeLla pos = {m_rt.lat, m_rt.lon, m_rt.alt};
    ZrPeLla proj = {0, 0, 0};
    float sh = 0;
    if (!GetRoadSegPosition(pos, &proj, m_rt.headingValid, m_rt.heading, &sh, 0)) return;
    const bool hint = m_rt.headingValid && m_rt.speedValid;
    double h = sh;
    if (hint) {
        // Two seconds on along the road, at the filter's speed.
        h = RoadHeadingForTravel(h);
        ZrPeRtSol c = m_rt;
        c.lat = proj.lat;
        c.lon = proj.lon;
        c.heading = h;
        c.speed = hypot(m_x[1], m_x[3]);
        PropPosWithTS(&c, 2.0);
        proj.lat = c.lat;
        proj.lon = c.lon;
    }
    double major = 10.0, minor = 10.0, factor = 10.0;
    bool headingHint = hint;
    // These numbers are 0-based positions in the built-in table, so reordering its entries would
    // move the special cases onto other roads. The factor of 1 also stops the heading from being
    // fed below.
    if (m_iRoadSeg == 2 && proj.lat > 37.20297 && proj.lat < 37.2047) {
        major = 1.0, minor = 30.0, factor = 1.0;
    } else if (m_iRoadSeg == 3) {
        major = 30.0, minor = 1.0;
    } else if (m_iRoadSeg == 4 || m_iRoadSeg == 5) {
        headingHint = false;
    }
    FeedRoadLocation(proj, major, minor);
    if (headingHint && factor > 1.0 && fabs(AngleDiff(h, m_rt.smHeading)) * 57.29577951308232 <= 45.0)
        FeedRoadHeading(h, 10.0f);
}
