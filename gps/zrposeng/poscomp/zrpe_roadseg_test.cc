// The built-in road segments: the table's format and rows, the corridor and direction tests
// at their edges, and the projection onto the centre line.
#include <gtest/gtest.h>
#include <math.h>

#include "zrpe_kf.h"
#include "zrpe_roadseg.h"

namespace {

// For heading 90, cosH is 0 and sinH is 1, so along becomes east and a cross of 5 becomes 5 m
// south, the right-hand side when driving east.
ZrPeLla At(const ZrPeRoadSegGeom& g, double along, double cross) {
    // Along the segment and to its right, in metres from its origin.
    const ZrPeNed d = {along * g.cosH - cross * g.sinH, along * g.sinH + cross * g.cosH, 0};
    ZrPeLla p;
    zrpe_lla_add_ned(&p, &g.origin, &d);
    return p;
}

// The cases below rest on these numbers: a half-width of 10 m and a length of 200 m.
ZrPeRoadSegGeom Segment(float heading, bool oneWay) {
    ZrPeRoadSeg s = {37.4f, 11.5f, 10.0f, heading, 200.0f, uint8_t(oneWay), 0};
    return ZrPeRoadSegTable::BuildGeometry(s);
}

// Truncation toward zero puts -39.5 in the row of -39, which is row 0, and -38.9 in row 1. It also
// makes row 39 serve both sides of the equator. NaN has to come out as outside.
TEST(RoadSeg, RowsOfLatitudes) {
    struct Case {
        double lat;
        int row;
    } cases[] = {{-39.5, 0}, {-39.0, 0},  {-40.2, -1}, {-38.9, 1},
                 {0.5, 39},  {62.9, 101}, {63.0, -1},  {NAN, -1}};
    for (const Case& c : cases) EXPECT_EQ(c.row, ZrPeRoadSegTable::RowIndex(c.lat)) << c.lat;
}

TEST(RoadSeg, BuiltInTableHoldsItsHundredEntriesInTwoRows) {
    ZrPeRoadSegTable t;
    ASSERT_EQ(100, t.GetTileCount());
    ASSERT_EQ(102, t.GetRowCount());
    int rows = 0, entries = 0, oneWay = 0, second = 0;
    for (int r = 0; r < t.GetRowCount(); r++) {
        const uint8_t* row = t.GetRow(r);
        // Both numbers are little-endian and 1-based with the last one included, hence the loop
        // from first - 1 up to but not including last.
        const int first = row[0] | (row[1] << 8), last = row[2] | (row[3] << 8);
        if (first == 0) {
            EXPECT_EQ(0, last);
            continue;
        }
        ++rows;
        for (int i = first - 1; i < last; i++) {
            const ZrPeRoadSeg s = ZrPeRoadSegTable::DecodeSegment(t.GetTile(i));
            // Ties each entry to the row its own latitude selects; a lookup that goes through the
            // rows depends on that filing.
            EXPECT_EQ(r, ZrPeRoadSegTable::RowIndex(s.lat)) << "entry " << i + 1;
            EXPECT_GT(s.length, 0);
            EXPECT_GT(s.halfWidth, 0);
            oneWay += s.oneWay;
            second += s.second;
            ++entries;
        }
    }
    EXPECT_EQ(2, rows);
    EXPECT_EQ(100, entries);
    EXPECT_GT(oneWay, 0);
    EXPECT_LT(oneWay, 100);
    EXPECT_GT(second, 0);
    EXPECT_LT(second, 100);
    // The first entry: the southern test site's road east.
    const ZrPeRoadSeg s = ZrPeRoadSegTable::DecodeSegment(t.GetTile(0));
    // One latitude step is 90 / 2^23, about 1.07e-5 degrees, so a value rounded to the nearest
    // step is off by at most about 5.4e-6.
    EXPECT_NEAR(s.lat, -33.87, 1e-5);
    EXPECT_NEAR(s.lon, 151.21, 1e-5);
    EXPECT_EQ(90.0f, s.heading);
}

TEST(RoadSeg, CorridorAndDirection) {
    // East-west cases probe the edge of the box, while on the diagonal the box is wider than the
    // strip and the corridor limit itself decides. A heading of 215 is 170 degrees from 45 but
    // only 10 from its reverse, so it passes on a two-way segment alone; 135 is 90 from both
    // directions and fails.
    const double kD2R = M_PI / 180;
    struct Case {
        const char* name;
        float segHeading;
        bool oneWay;
        double along, cross;
        double heading;  // degrees, -1 none
        bool pass;
    } cases[] = {
        {"east-west, inside", 90, false, 100, 5, -1, true},
        {"east-west, just inside the box edge", 90, false, 100, 9.999, -1, true},
        {"east-west, just past the box edge", 90, false, 100, 10.001, -1, false},
        {"diagonal, inside the corridor", 45, false, 100, 9.99, -1, true},
        {"diagonal, just past the corridor limit", 45, false, 100, 10.01, -1, false},
        {"diagonal, before its start", 45, false, -30, 0, -1, false},
        {"north-south, inside", 0, true, 150, -8, -1, true},
        {"same direction", 45, true, 100, 0, 55, true},
        {"two-way, 170 degrees off", 45, false, 100, 0, 215, true},
        {"one-way, 170 degrees off", 45, true, 100, 0, 215, false},
        {"two-way, across", 45, false, 100, 0, 135, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ZrPeRoadSegGeom g = Segment(c.segHeading, c.oneWay);
        const ZrPeLla p = At(g, c.along, c.cross);
        uint8_t inBox = 0;
        EXPECT_EQ(c.pass, ZrPeRoadSegTable::TestPosition(g, p.lat, p.lon,
                                                         c.heading < 0 ? -1 : c.heading * kD2R, &inBox));
    }
}

// Moving a point sideways must not change how far along it lands, so the foot is compared with the
// same along and a cross of 0, to within 1 cm. Headings 0 and 90 cover the extremes where the
// tangent is zero or very large.
TEST(RoadSeg, ProjectionLandsOnTheCentreLine) {
    struct Case {
        float heading;
        double along, cross;
    } cases[] = {{45, 100, 7}, {120, 50, -6}, {90, 150, 4}, {0, 80, 9}, {300, 20, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "heading " << c.heading);
        const ZrPeRoadSegGeom g = Segment(c.heading, false);
        const ZrPeLla p = At(g, c.along, c.cross);
        ZrPeLla foot;
        ASSERT_TRUE(ZrPeRoadSegTable::ProjectOnSegment(g, p.lat, p.lon, &foot));
        const ZrPeLla want = At(g, c.along, 0);
        ZrPeNed d;
        zrpe_lla_diff_ned(&d, &foot, &want, 0);
        EXPECT_LT(hypot(d.n, d.e), 0.01);
    }
    const ZrPeRoadSegGeom g = Segment(45, false);
    // The segment is 200 m long, so this point lies 50 m beyond its end, about 35 m both north and
    // east of it.
    const ZrPeLla out = At(g, 250, 0);  // past the end: outside the box
    ZrPeLla foot;
    EXPECT_FALSE(ZrPeRoadSegTable::ProjectOnSegment(g, out.lat, out.lon, &foot));
}

TEST(RoadSeg, TheDrivesRoadsAreFound) {
    ZrPeRoadSegTable t;
    const double kD2R = M_PI / 180;
    const ZrPeLla start = {37.4027, 11.5336, 0};
    // Offsets are metres north and east of the start, so the point used first is 3 m north of it
    // and 100 m east.
    auto at = [&](double n, double e) {
        const ZrPeNed d = {n, e, 0};
        ZrPeLla p;
        zrpe_lla_add_ned(&p, &start, &d);
        return p;
    };
    uint8_t inBox = 0;
    // 100 m east of the start on the two-way road east, either way.
    ZrPeLla p = at(3, 100);
    const int east = t.FindSegment(p.lat, p.lon, 90 * kD2R, &inBox);
    ASSERT_GE(east, 0);
    EXPECT_EQ(90.0f, ZrPeRoadSegTable::DecodeSegment(t.GetTile(east)).heading);
    // The same index must come back for the opposite direction, since a two-way road is one entry
    // and not two.
    EXPECT_EQ(east, t.FindSegment(p.lat, p.lon, 270 * kD2R, &inBox));
    EXPECT_EQ(-1, t.FindSegment(p.lat, p.lon, 0, &inBox)) << "across the road";
    // The one-way road north from the corner at 11.5472: north passes, south does not.
    const ZrPeLla corner = {37.4027, 11.5472, 0};
    const ZrPeNed up = {300, 2, 0};
    zrpe_lla_add_ned(&p, &corner, &up);
    // 0.02 rad is a little over 1 degree off north, and the point is 2 m east of the corner's
    // meridian, so neither test is met exactly.
    const int north = t.FindSegment(p.lat, p.lon, 0.02, &inBox);
    ASSERT_GE(north, 0);
    EXPECT_TRUE(ZrPeRoadSegTable::DecodeSegment(t.GetTile(north)).oneWay);
    EXPECT_EQ(-1, t.FindSegment(p.lat, p.lon, 180 * kD2R, &inBox));
    // Far from every road.
    inBox = 0;
    p = at(-5000, -5000);
    EXPECT_EQ(-1, t.FindSegment(p.lat, p.lon, -1, &inBox));
    // inBox was cleared just before this search because the earlier ones share the variable; a far
    // position must leave it at 0.
    EXPECT_EQ(0, inBox);
}

}  // namespace
