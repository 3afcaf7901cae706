// Road aiding from the built-in table: a position in a road's corridor goes to dead
// reckoning as a precise external location on the centre line with the road's heading,
// from the fix (segments whose second flag is clear) and just inside a tunnel (set).
#include <gtest/gtest.h>
#include <math.h>

#include "zrpe_test_sky.h"

namespace {

const double kPi = 3.14159265358979;

// The first entry of the table with the wanted kind, its geometry and index.
int FindEntry(const ZrPeRoadSegTable& t, bool oneWay, bool second, ZrPeRoadSegGeom* g) {
    for (int i = 0; i < t.GetTileCount(); i++) {
        const ZrPeRoadSeg s = ZrPeRoadSegTable::DecodeSegment(t.GetTile(i));
        if (s.length <= 0 || bool(s.oneWay) != oneWay || bool(s.second) != second) continue;
        *g = ZrPeRoadSegTable::BuildGeometry(s);
        return i;
    }
    return -1;
}

ZrPeLla At(const ZrPeRoadSegGeom& g, double along, double cross) {
    const ZrPeNed d = {along * g.cosH - cross * g.sinH, along * g.sinH + cross * g.cosH, 0};
    ZrPeLla p;
    zrpe_lla_add_ned(&p, &g.origin, &d);
    return p;
}

double CrossTrack(const ZrPeRoadSegGeom& g, double lat, double lon) {
    const ZrPeLla p = {lat, lon, 0};
    ZrPeNed d;
    zrpe_lla_diff_ned(&d, &p, &g.origin, 0);
    return -d.n * g.sinH + d.e * g.cosH;
}

class RoadAidTest : public ::testing::Test {
  protected:
    // The reported solution on the segment, off its centre line, travelling at an angle
    // to it.
    void Place(const ZrPeRoadSegGeom& g, double cross, double travelOffDeg) {
        const ZrPeLla p = At(g, g.length / 2, cross);
        kf_.m_rt.lat = p.lat, kf_.m_rt.lon = p.lon, kf_.m_rt.alt = 250;
        double h = g.heading + travelOffDeg * kPi / 180;
        while (h >= 2 * kPi) h -= 2 * kPi;
        while (h < 0) h += 2 * kPi;
        kf_.m_rt.heading = kf_.m_rt.smHeading = h;
        kf_.m_rt.headingValid = kf_.m_rt.speedValid = 1;
        kf_.m_rt.speed = 0.01;
        kf_.m_rt.lms = 50000;
        kf_.m_uCurLms = 50000;
        kf_.m_x[1] = kf_.m_x[3] = 0;  // standing: the two seconds on do not move it
        kf_.m_counts.cPr = 6;
        kf_.m_uFixCount = 10;
        kf_.m_iReopenMark = 0;
        kf_.m_drIn.loc = ZrPeDrExtLoc{};
        kf_.m_drIn.heading.sigma = -1;
        kf_.m_iRoadSeg = -1;
        kf_.m_aiRoadSegLast[0] = kf_.m_aiRoadSegLast[1] = -1;
    }
    ZrPeTestSky sky_;
    ZrPeKF& kf_ = sky_.kf;
};

TEST_F(RoadAidTest, FixOnARoadGoesToDeadReckoningOnTheCentreLine) {
    ZrPeRoadSegGeom two, one, second;
    ASSERT_GE(FindEntry(kf_.m_roadSegs, false, false, &two), 0);
    ASSERT_GE(FindEntry(kf_.m_roadSegs, true, false, &one), 0);
    ASSERT_GE(FindEntry(kf_.m_roadSegs, false, true, &second), 0);
    struct Case {
        const char* name;
        const ZrPeRoadSegGeom* g;
        double cross, off;  // m, degrees
        bool snapped;
        double headingDeg;  // the heading handed over, relative to the segment's
    } cases[] = {
        {"two-way, along it", &two, 4, 3, true, 0},
        {"two-way, reversing at 170 deg", &two, -4, 170, true, 180},
        {"one-way, against it at 170 deg", &one, 3, 170, false, 0},
        {"one-way, along it", &one, 3, -5, true, 0},
        {"second flag set: not from the fix", &second, 4, 0, false, 0},
        {"outside the corridor", &two, 60, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Place(*c.g, c.cross, c.off);
        kf_.ApplyRoadSegFix();
        const ZrPeDrExtLoc& l = kf_.m_drIn.loc;
        EXPECT_EQ(c.snapped, bool(l.valid));
        EXPECT_EQ(c.snapped, bool(kf_.m_bExtLocFed));
        kf_.m_bExtLocFed = 0;
        if (!c.snapped) continue;
        EXPECT_EQ(l.conf, 3);
        EXPECT_DOUBLE_EQ(l.major, 10.0);
        EXPECT_LT(fabs(CrossTrack(*c.g, l.lat, l.lon)), 0.05) << "on the centre line";
        ASSERT_GE(kf_.m_drIn.heading.sigma, 0);
        EXPECT_FLOAT_EQ(float(kf_.m_drIn.heading.sigma), 10.0f);
        double want = c.g->headingDeg + c.headingDeg;
        if (want >= 360) want -= 360;
        EXPECT_NEAR(kf_.m_drIn.heading.value, want, 0.01);
    }
    // Too few fixes since the restart, or in all: nothing.
    Place(two, 4, 0);
    kf_.m_uFixCount = 5;
    kf_.ApplyRoadSegFix();
    EXPECT_FALSE(kf_.m_drIn.loc.valid);
    Place(two, 4, 0);
    kf_.m_iReopenMark = 7;
    kf_.ApplyRoadSegFix();
    EXPECT_FALSE(kf_.m_drIn.loc.valid);
    // Fewer than 3 pseudoranges: no road position at all.
    Place(two, 4, 0);
    kf_.m_counts.cPr = 2;
    kf_.ApplyRoadSegFix();
    EXPECT_FALSE(kf_.m_drIn.loc.valid);
}

TEST_F(RoadAidTest, TunnelSelectorTakesTheSecondFlagsSegments) {
    ZrPeRoadSegGeom two, second;
    ASSERT_GE(FindEntry(kf_.m_roadSegs, false, false, &two), 0);
    ASSERT_GE(FindEntry(kf_.m_roadSegs, false, true, &second), 0);
    struct Case {
        const ZrPeRoadSegGeom* g;
        uint8_t selector;
        bool found;
    } cases[] = {{&second, 1, true}, {&second, 0, false}, {&two, 1, false}, {&two, 0, true}};
    for (const Case& c : cases) {
        Place(*c.g, 5, 0);
        ZrPeLla out = {0, 0, 0};
        float h = 0;
        const ZrPeLla at = {kf_.m_rt.lat, kf_.m_rt.lon, 0};
        EXPECT_EQ(c.found, bool(kf_.GetRoadSegPosition(at, &out, 1, kf_.m_rt.heading, &h, c.selector)))
            << int(c.selector) << " " << int(c.g->second);
        if (!c.found) continue;
        EXPECT_LT(fabs(CrossTrack(*c.g, out.lat, out.lon)), 0.05);
        EXPECT_NEAR(h, c.g->heading, 1e-6);
        // Fed as the tunnel's road position: 5 m axes floored for a precise source at 3 m.
        kf_.ApplyRoadSegPosition(out, h);
        EXPECT_TRUE(kf_.m_drIn.loc.valid);
        EXPECT_DOUBLE_EQ(kf_.m_drIn.loc.major, 5.0);
        EXPECT_TRUE(kf_.m_bRoadAidUsed && kf_.m_bExtLocFed);
        EXPECT_FLOAT_EQ(float(kf_.m_drIn.heading.sigma), 1.0f);
    }
}

// Flipping back to the segment before the last is refused for that epoch.
TEST_F(RoadAidTest, FlipBackToThePreviousSegmentIsRefused) {
    ZrPeRoadSegGeom a, b;
    const int ia = FindEntry(kf_.m_roadSegs, false, false, &a);
    ASSERT_GE(ia, 0);
    // The next stretch of the same road.
    const ZrPeRoadSeg next = ZrPeRoadSegTable::DecodeSegment(kf_.m_roadSegs.GetTile(ia + 1));
    b = ZrPeRoadSegTable::BuildGeometry(next);
    ASSERT_LT(fabs(b.heading - a.heading), 0.01) << "the same road";
    ZrPeLla out = {0, 0, 0};
    float h = 0;
    Place(a, 2, 0);
    const ZrPeLla pa = {kf_.m_rt.lat, kf_.m_rt.lon, 0};
    const ZrPeLla pb = At(b, b.length / 2, 2);
    EXPECT_TRUE(kf_.GetRoadSegPosition(pa, &out, 1, a.heading, &h, 0));
    EXPECT_EQ(kf_.m_iRoadSeg, ia);
    kf_.GetRoadSegPosition(pb, &out, 1, a.heading, &h, 0);
    EXPECT_EQ(kf_.m_iRoadSeg, ia + 1);
    kf_.GetRoadSegPosition(pa, &out, 1, a.heading, &h, 0);
    EXPECT_EQ(kf_.m_iRoadSeg, -1) << "back to the one before: refused";
}

}  // namespace
