// SBAS messages to GEO navigation states, network time and the ionospheric grid; the
// GEO list and aid table; the stored GEO records.
#include "asstmgr/zrpe_waasmgr.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "asstmgr/zrpe_ephmgr.h"
#include "asstmgr/zrpe_test_sbas.h"
#include "zrpe_test_log.h"

namespace {

// Not zero, because ProcessMessage reads a zero type 0 stamp as none received.
const u32 kLms = 9000000;
const int kWeek = 1600;

// Keeps each emitted record as text, so a test can decode it again.
class LineSink : public ZrUtlNvSink {
  public:
    void WriteNv(u32, const char* text, u32 length) override { lines.emplace_back(text, length); }
    std::vector<std::string> lines;
};

class WaasTest : public ::testing::Test {
  protected:
    // Noon on day 3, so every time of day from 16 s to 86384 s resolves to that same day.
    void SetUp() override { At(3 * 86400000u + 12 * 3600000u); }
    // Ties the same LMS value to a new time of week, so tests move GPS time without moving the LMS
    // stamps.
    void At(u32 towMs) {
        time_.Reset();
        time_.InitializeWithGpsTime(kLms, kWeek, towMs, 10);
        time_.m_uCurrentLms = kLms;
    }
    ZrPeTestLog log_;
    ZrPeTimeManager time_;
    // Declared after time_, whose address it holds, so the time manager outlives it.
    ZrPeWaasMgr waas_{&time_};
};

TEST_F(WaasTest, GeoNavigationIsTheMessageContents) {
    // The first two rows drive most signed fields to their largest and smallest values, so a wrong
    // width or sign shows. For t0, 100 is 1600 s, 41600 s before noon, and 5399 is 86384 s, 43184
    // s after it; both stay on day 3.
    const ZrPeTestGeoRaw cases[] = {
        {1, 2700, 3, 527049830, -263524915, 16777215, 65535, -65536, 131071, 511, -512, 511, 2047, 127},
        {2, 100, 14, -536870912, 536870911, -16777216, -65536, 65535, -131072, -512, 511, -512, -2048, -128},
        {3, 5399, 0, 1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        waas_.ProcessMessage(ZrPeTestType9(35, c).m);
        const ZrPeSbasGeoState* g = waas_.GetSbasSat(35);
        ASSERT_NE(nullptr, g);
        EXPECT_EQ(1u, g->source);
        EXPECT_EQ(c.ura < 15, g->usable != 0);
        EXPECT_EQ(c.ura, g->uraIndex);
        EXPECT_EQ(zrpe_ura_meters((int)c.ura), g->ura);
        // Exact equality holds because the same integer is multiplied by the same constant in
        // double; the rates below are narrowed to f32 only at the end, as in the manager.
        EXPECT_EQ(c.x * 0.08, g->x);
        EXPECT_EQ(c.y * 0.08, g->y);
        EXPECT_EQ(c.z * 0.4, g->z);
        EXPECT_EQ((f32)(c.vx * 6.25e-4), g->vx);
        EXPECT_EQ((f32)(c.vy * 6.25e-4), g->vy);
        EXPECT_EQ((f32)(c.vz * 0.004), g->vz);
        EXPECT_EQ((f32)(c.ax * 1.25e-5), g->ax);
        EXPECT_EQ((f32)(c.ay * 1.25e-5), g->ay);
        EXPECT_EQ((f32)(c.az * 6.25e-5), g->az);
        EXPECT_EQ(c.af0 * 4.65661287307739e-10, g->af0);
        EXPECT_EQ(c.af1 * 9.09494701772928e-13, g->af1);
        EXPECT_EQ(kWeek, g->week);
        EXPECT_EQ(3u * 86400u + c.t0 * 16u, g->t0) << c.t0;  // within 12 h of noon on day 3
    }
    // This line comes from the first row, whose URA index is 3.
    EXPECT_TRUE(log_.Has("Found WAASDATA Eph SvId35  MsgId:9  X:6.8 \n"));
}

TEST_F(WaasTest, GeoTimeOfDayNearMidnight) {
    const struct {
        u32 nowTowMs;  // GPS time of week at reception
        u32 t0Sec;     // time of day in the message
        int week;
        u32 t0;  // expected s of week
    } cases[] = {
        {2 * 86400000u + 300000u, 85800, kWeek, 1 * 86400 + 85800},  // 00:05 day 2: day 1
        {300000u, 85800, kWeek - 1, 6 * 86400 + 85800},              // 00:05 day 0: last week
        {6 * 86400000u + 85800000u, 304, kWeek + 1, 304},            // 23:50 day 6: next week
        {4 * 86400000u + 43200000u, 16, kWeek, 4 * 86400 + 16},      // 12 h less 16 s back: the same day
        {4 * 86400000u + 43200000u, 0, kWeek, 5 * 86400 + 0},        // 12 h back: the next day
    };
    for (const auto& c : cases) {
        At(c.nowTowMs);
        ZrPeTestGeoRaw g = {};
        // The message counts in 16 s steps, so 85800 is sent as 5362 and comes back as 85792.
        g.t0 = c.t0Sec / 16;
        waas_.ProcessMessage(ZrPeTestType9(36, g).m);
        const ZrPeSbasGeoState* s = waas_.GetSbasSat(36);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(c.week, s->week) << c.nowTowMs;
        // Rounds the expected value down the same way. This works on the seconds of week because a
        // day is a whole number of 16 s steps.
        EXPECT_EQ(c.t0 / 16 * 16, s->t0) << c.nowTowMs;
    }
}

TEST_F(WaasTest, TypeZeroSilencesTheSatelliteForAMinute) {
    waas_.ProcessMessage(ZrPeTestSbasMsg(40, 0).m);
    EXPECT_TRUE(log_.Has("WAASDATA Type 0 from SvId40 at lms:9000000.  Discard all data for 60 seconds\n"));
    // The function hands back the stamp of the type 0 message, not a flag.
    EXPECT_EQ(kLms, waas_.IsMsg0Received(40));
    EXPECT_EQ(1u, waas_.GetMsgCount(40));
    // The built-in GEO list replaces an empty one.
    ZrPeGeoListEntry g;
    // SV 48 is PRN 48 + 87 = 135, the first entry of the built-in list.
    ASSERT_TRUE(waas_.FindGeo(48, &g));
    EXPECT_EQ(135, g.prn);
    EXPECT_EQ(133.0f, g.lon);
    // Room for kSats ids, the most that GetGeoSvIds writes.
    u8 ids[19];
    ASSERT_EQ(4u, waas_.GetGeoSvIds(ids));
    EXPECT_EQ(48, ids[0]);
    EXPECT_EQ(51, ids[1]);
    EXPECT_EQ(42, ids[2]);
    EXPECT_EQ(50, ids[3]);
    ZrPeTestGeoRaw raw = {};
    // The last silent millisecond: the type 9 is neither stored nor counted.
    time_.m_uCurrentLms = kLms + 59999;
    waas_.ProcessMessage(ZrPeTestType9(40, raw).m);
    EXPECT_EQ(nullptr, waas_.GetSbasSat(40));
    EXPECT_EQ(1u, waas_.GetMsgCount(40));
    // The first millisecond after the silence. The count becomes 2: the type 0 itself and this
    // message.
    time_.m_uCurrentLms = kLms + 60000;
    waas_.ProcessMessage(ZrPeTestType9(40, raw).m);
    EXPECT_NE(nullptr, waas_.GetSbasSat(40));
    EXPECT_EQ(2u, waas_.GetMsgCount(40));
    // A list from XEV data stays through a type 0.
    const ZrPeGeoListEntry xev[1] = {{122, -15.5f, 0}};
    waas_.SetGeoList(xev, 1, 1);
    time_.m_uCurrentLms = kLms + 200000;
    // Sent by SV 41, which is not under silence, so the message reaches the list handling.
    waas_.ProcessMessage(ZrPeTestSbasMsg(41, 0).m);
    EXPECT_TRUE(waas_.FindGeo(35, &g));
    EXPECT_FALSE(waas_.FindGeo(48, &g));
}

// Each field gets its own value, negative ones where the field is signed, so swapped or shifted
// positions do not pass unseen.
TEST_F(WaasTest, NetworkTime) {
    ZrPeTestSbasMsg m(38, 12);
    m.PutSigned(14, 24, -1234567);
    m.PutSigned(38, 32, 987654321);
    m.Put(70, 8, 147);
    m.Put(78, 8, 99);
    m.PutSigned(86, 8, 15);
    m.Put(94, 8, 137);
    m.Put(102, 8, 0xFD);  // DN keeps its low three bits
    m.PutSigned(110, 8, -3);
    m.Put(118, 3, 5);
    waas_.ProcessMessage(m.m);
    EXPECT_EQ(1, waas_.m_utc.present);
    // ldexp scales by an exact power of two, so equality needs no tolerance.
    EXPECT_EQ(-1234567 * ldexp(1, -50), waas_.m_utc.a1);
    EXPECT_EQ(987654321 * ldexp(1, -30), waas_.m_utc.a0);
    EXPECT_EQ(147u * 4096u, waas_.m_utc.tot);
    EXPECT_EQ(99, waas_.m_utc.wnt);
    EXPECT_EQ(15, waas_.m_utc.dtls);
    EXPECT_EQ(137, waas_.m_utc.wnlsf);
    EXPECT_EQ(5, waas_.m_utc.dn);
    EXPECT_EQ(-3, waas_.m_utc.dtlsf);
    EXPECT_EQ(5, waas_.m_utc.standard);
}

// Band 4 covers longitudes -20 to +15 in columns of 5 degrees. IGPs are numbered column by
// column from the south: column -20 holds 27 points (75 S to 75 N), -15 holds 23 (55 S to
// 55 N), -10 27, -5 23, 0 28 (to 85 N), 5 23, 10 27, 15 23.
const int kBand4Count[8] = {27, 23, 27, 23, 28, 23, 27, 23};
const int kBand4South[8] = {-75, -55, -75, -55, -75, -55, -75, -55};

// The IGP number (0-based) of a band-4 point between 55 S and 55 N.
int Band4Igp(int lon, int lat) {
    // Column 0 is longitude -20.
    const int col = (lon + 20) / 5;
    int n = 0;
    for (int c = 0; c < col; c++) n += kBand4Count[c];
    const int south = kBand4South[col];
    // Below 55 S the lists step by 10 degrees.
    int k = 0;
    // Walks the column from its southern end. For -10 degrees and 30 N the columns before hold 27
    // + 23 = 50 points; two steps reach 55 S and 17 more reach 30 N, so the IGP is 69, entry 9 of
    // block 4.
    for (int l = south; l < lat; l += (l < -55 ? 10 : 5)) k++;
    return n + k;
}

// A full band-4 mask, and type-26 blocks giving IGP n the delay f(n) and GIVEI g(n).
void LoadBand4(ZrPeWaasMgr& w, int sv, u32 iodi, u32 (*delay)(int), u32 (*givei)(int)) {
    // The mask has to go first: corrections whose IODI differs from the stored one are dropped.
    ZrPeTestSbasMsg mask(sv, 18);
    mask.Put(14, 4, 1);
    mask.Put(18, 4, 4);
    mask.Put(22, 2, iodi);
    // All 201 points of the band are set, so a point's number in the mask equals its IGP number.
    for (int i = 0; i < 201; i++) mask.Put(24 + i, 1, 1);
    w.ProcessMessage(mask.m);
    // 201 points need 14 blocks of 15. The last one holds points 195 to 200, and its other nine
    // entries belong to no cell.
    for (int block = 0; block < 14; block++) {
        ZrPeTestSbasMsg m(sv, 26);
        m.Put(14, 4, 4);
        m.Put(18, 4, (u32)block);
        for (int k = 0; k < 15; k++) {
            const int n = block * 15 + k;
            m.Put(22 + 13 * k, 9, delay(n) & 511);
            m.Put(31 + 13 * k, 4, givei(n) & 15);
        }
        m.Put(217, 2, iodi);
        w.ProcessMessage(m.m);
    }
}

// Stays within 20 to 219, so it fits 9 bits and is never zero, and neighbouring numbers differ.
// IGP 69 gets 20 + 483 % 200 = 103, which is 12.875 m.
u32 DelayOf(int n) {
    return 20 + (u32)(n * 7) % 200;
}
// Stays below 15, so every loaded cell counts as monitored.
u32 GiveiOf(int n) {
    return (u32)n % 14;
}

TEST_F(WaasTest, MaskAndCorrectionsFillTheGrid) {
    // Set before the band is loaded, because the mask places points relative to this origin.
    waas_.SetUserLatLon(52.0f, 8.0f);
    EXPECT_EQ(30.0f, waas_.m_fOriginLat);  // floor(52 / 5) x 5 - 20
    EXPECT_EQ(-15.0f, waas_.m_fOriginLon);
    LoadBand4(waas_, 33, 2, DelayOf, GiveiOf);
    // Grid columns -15..30 of which band 4 holds -15..15; rows 30..75.
    for (int j = 0; j < 10; j++) {
        const int lon = -15 + 5 * j;
        for (int i = 0; i < 10; i++) {
            const int lat = 30 + 5 * i;
            const ZrPeWaasMgr::Cell& c = waas_.m_aGrid[i][j];
            // Band4Igp numbers points only up to 55 N, so the rows above are left to the single
            // checks after the loop.
            const bool igp = lon <= 15 && lat <= 55;
            if (!igp) {
                // These columns belong to band 5, whose mask was never sent.
                if (lon > 15) {
                    EXPECT_EQ(255, c.map) << lat << "/" << lon;
                }
                continue;
            }
            const int n = Band4Igp(lon, lat);
            EXPECT_EQ(DelayOf(n), c.delay) << lat << "/" << lon;
            EXPECT_EQ((s16)GiveiOf(n), c.givei) << lat << "/" << lon;
        }
    }
    // 65 N and 75 N exist in the columns -10 and 10 only, 85 N at 0.
    EXPECT_NE(255, waas_.m_aGrid[7][1].map);  // 65 N -10
    // Row 7 is 30 + 7 * 5 = 65 N and column 0 is 15 W, whose list ends at 55 N.
    EXPECT_EQ(255, waas_.m_aGrid[7][0].map);  // 65 N -15: not a point
    EXPECT_NE(255, waas_.m_aGrid[9][3].map);  // 75 N 0
    // Row 8 is 70 N, which the lists pass over between 65 and 75.
    EXPECT_EQ(255, waas_.m_aGrid[8][3].map);  // 70 N 0

    // Corrections of another IODI: nothing monitored.
    ZrPeTestSbasMsg m(33, 26);
    m.Put(14, 4, 4);
    // The mask was loaded with IODI 2, so IODI 1 does not match and the grid must go unmonitored.
    m.Put(217, 2, 1);
    waas_.ProcessMessage(m.m);
    for (int i = 0; i < 10; i++)
        for (int j = 0; j < 10; j++) EXPECT_EQ(15, waas_.m_aGrid[i][j].givei);
}

// The pierce point and the interpolation, computed here in double precision.
void Pierce(double lat, double lon, double el, double az, double* plat, double* plon) {
    const double d = M_PI / 180, e = el * d, a = az * d;
    const double psi = M_PI / 2 - e - asin(0.9479796 * cos(e));
    const double pl = asin(sin(lat * d) * cos(psi) + cos(lat * d) * sin(psi) * cos(a));
    *plat = pl / d;
    *plon = lon + asin(sin(psi) * sin(a) / cos(pl)) / d;
}

// Written out again instead of read from the manager, so an error in its table would show.
const double kGiveM[16] = {0.3, 0.6, 0.9, 1.2, 1.5, 1.8,  2.1,  2.4,
                           2.7, 3.0, 3.6, 4.5, 6.0, 15.0, 45.0, 10000};

TEST_F(WaasTest, SlantDelaysFromFourAndThreeCorners) {
    const float lat = 47.0f, lon = 2.0f;
    waas_.SetUserLatLon(lat, lon);
    LoadBand4(waas_, 33, 0, DelayOf, GiveiOf);
    // All five pierce points stay south of 55 N, so the corners lie 5 degrees apart and the
    // reference below needs no 10-degree step.
    const struct { float el, az; } dirs[] = {{45, 30}, {30, 200}, {60, 300}, {20, 100}, {75, 10}};
    for (const auto& d : dirs) {
        double plat, plon;
        Pierce(lat, lon, d.el, d.az, &plat, &plon);
        const int la0 = (int)floor(plat / 5) * 5, lo0 = (int)floor(plon / 5) * 5;
        const double x = (plon - lo0) / 5, y = (plat - la0) / 5;
        auto D = [&](int la, int lo) { return (double)DelayOf(Band4Igp(lo, la)); };
        auto G = [&](int la, int lo) { return kGiveM[GiveiOf(Band4Igp(lo, la))]; };
        // Same corner order as cl below: south-west, south-east, north-west, north-east. The
        // weights add up to 1.
        const double w[4] = {(1 - x) * (1 - y), x * (1 - y), (1 - x) * y, x * y};
        const int cl[4][2] = {{la0, lo0}, {la0, lo0 + 5}, {la0 + 5, lo0}, {la0 + 5, lo0 + 5}};
        double dv = 0, gv = 0;
        for (int k = 0; k < 4; k++) {
            dv += w[k] * D(cl[k][0], cl[k][1]);
            gv += w[k] * G(cl[k][0], cl[k][1]);
        }
        const double obl = 1 / sqrt(1 - pow(0.9479796 * cos(d.el * M_PI / 180), 2));
        double got = 0, var = 0;
        ASSERT_TRUE(waas_.GetIonoCorrection(d.el, d.az, &got, &var)) << d.el << "/" << d.az;
        // The manager computes in f32 and this reference in double, hence a tolerance instead of
        // equality.
        EXPECT_NEAR(0.125 * obl * dv, got, 2e-4) << d.el << "/" << d.az;
        EXPECT_NEAR(pow(obl * gv / 3.29, 2), var, 1e-4 * var) << d.el << "/" << d.az;
    }
}

TEST_F(WaasTest, ThreeCornersInsideTheTriangleOnly) {
    waas_.SetUserLatLon(47.0f, 2.0f);
    LoadBand4(waas_, 33, 0, DelayOf, GiveiOf);
    const double el = 45, az = 30;
    double plat, plon;
    Pierce(47, 2, el, az, &plat, &plon);
    const int la0 = (int)floor(plat / 5) * 5, lo0 = (int)floor(plon / 5) * 5;
    const double x = (plon - lo0) / 5, y = (plat - la0) / 5;
    // Turns the corner's degrees into cell indexes; with the origin at 25 N, 20 W the corner at 45
    // N, 0 E is cell (4, 4).
    const int i = (la0 - (int)waas_.m_fOriginLat) / 5, j = (lo0 - (int)waas_.m_fOriginLon) / 5;
    double got = 0, var = 0;
    // Take away the far corner when the point is nearer the origin corner, else the origin.
    const bool nearOrigin = x + y <= 1;
    if (nearOrigin)
        waas_.m_aGrid[i + 1][j + 1].givei = 15;
    else
        waas_.m_aGrid[i][j].givei = 15;
    ASSERT_TRUE(waas_.GetIonoCorrection((f32)el, (f32)az, &got, &var));
    auto D = [&](int la, int lo) { return (double)DelayOf(Band4Igp(lo, la)); };
    const double obl = 1 / sqrt(1 - pow(0.9479796 * cos(el * M_PI / 180), 2));
    double want;
    if (nearOrigin)
        want = (1 - x - y) * D(la0, lo0) + x * D(la0, lo0 + 5) + y * D(la0 + 5, lo0);
    else
        want = (x + y - 1) * D(la0 + 5, lo0 + 5) + (1 - y) * D(la0, lo0 + 5) + (1 - x) * D(la0 + 5, lo0);
    EXPECT_NEAR(0.125 * obl * want, got, 2e-4);
    // The other corner gone instead: the point lies outside the triangle left.
    waas_.m_aGrid[i + 1][j + 1].givei = waas_.m_aGrid[i][j].givei = 3;
    if (nearOrigin)
        waas_.m_aGrid[i][j].givei = 15;
    else
        waas_.m_aGrid[i + 1][j + 1].givei = 15;
    // The point now lies in the half of the missing corner, and the manager refuses to
    // extrapolate.
    EXPECT_FALSE(waas_.GetIonoCorrection((f32)el, (f32)az, &got, &var));
    // Two corners: nothing.
    waas_.m_aGrid[i][j + 1].givei = 15;
    EXPECT_FALSE(waas_.GetIonoCorrection((f32)el, (f32)az, &got, &var));
}

TEST_F(WaasTest, PiercePointOutsideTheWindowLoggedAboveNineDegrees) {
    // Far north the pierce points of low satellites to the east leave the 45-degree window.
    waas_.SetUserLatLon(65.0f, 4.9f);
    double d, v;
    // No mask is loaded in this test: the window check returns before a cell is looked at. The
    // elevations 8 and 10 lie on either side of the 9-degree limit for logging.
    EXPECT_FALSE(waas_.GetIonoCorrection(8.0f, 90.0f, &d, &v));
    EXPECT_FALSE(log_.Has("not in range"));
    // The pierce point comes out near 29.6 E, column index 9 from the origin at 20 W, one more
    // than the last allowed.
    EXPECT_FALSE(waas_.GetIonoCorrection(10.0f, 90.0f, &d, &v));
    EXPECT_TRUE(log_.Has("WAASDATA Warning: Pierce point ("));
    EXPECT_TRUE(log_.Has("not in range for elev=10.0, az=90.0\n"));
}

TEST_F(WaasTest, GeoRecordsRangeCheckedAndStored) {
    ZrPeSbasGeoNav r;
    memset(&r, 0, sizeof r);
    r.svId = 44;
    r.week = 600;  // below 1024: the next cycle
    r.t0 = 5000;
    r.ura = 4;
    r.x = 536870912;  // 42949672.96 m: at the limit
    r.y = -1000;
    r.z = 16777215;
    r.aGf0 = -2047;
    r.aGf1 = 127;
    ASSERT_TRUE(waas_.SetGeoEphem(r, 3));
    EXPECT_TRUE(log_.Has("SetGeoEphem(Svid:44) src:3\n"));
    const ZrPeSbasGeoState* g = waas_.GetSbasSat(44);
    ASSERT_NE(nullptr, g);
    // Week 600 resolves to 600 + 1024, the cycle nearest to the current week 1600.
    EXPECT_EQ(1624, g->week);
    EXPECT_EQ(80000u, g->t0);
    EXPECT_EQ(3u, g->source);
    EXPECT_EQ(zrpe_ura_meters(4), g->ura);
    // Each row puts one field one step past its limit and leaves the others at zero, so each
    // rejection belongs to a single check.
    const ZrPeSbasGeoNav bad[] = {
        {45, 0, 0, 0, 536870913, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // |X| above 42949673 m
        {45, 0, 0, 0, 0, 0, 16777217, 0, 0, 0, 0, 0, 0, 0, 0},
        {45, 0, 0, 0, 0, 0, 0, 65537, 0, 0, 0, 0, 0, 0, 0},
        {45, 0, 0, 0, 0, 0, 0, 0, 0, 131073, 0, 0, 0, 0, 0},
        {45, 0, 0, 0, 0, 0, 0, 0, 0, 0, 513, 0, 0, 0, 0},
        {45, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -513, 0, 0},
        {45, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2049, 0},
        {45, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -129},
    };
    for (const auto& b : bad) EXPECT_FALSE(waas_.SetGeoEphem(b, 3));
    // None of the rejected records may have left a state behind.
    EXPECT_EQ(nullptr, waas_.GetSbasSat(45));

    LineSink sink;
    waas_.SerializeAll(&sink);
    EXPECT_TRUE(log_.Has("Write NVRAM Ephemeris(SBAS,12)\n"));
    ZrUtlSlogDecoder dec;
    std::vector<ZrUtlSlogCodec> recs;
    u32 n = 0;
    for (std::string l : sink.lines) {
        if (!l.empty() && l.back() == '\n') l.pop_back();
        if (ZrUtlSlogCodec* c = dec.DecodeLine(l.c_str(), (u32)l.size(), ++n)) recs.push_back(*c);
    }
    // Only SV 44 holds a state, and satellites without a source write nothing.
    ASSERT_EQ(1u, recs.size());
    EXPECT_EQ(30u, recs[0].type);
    ZrPeWaasMgr other(&time_);
    // Loads without force because the new manager has no state for this satellite yet.
    EXPECT_EQ(44, other.Deserialize(&recs[0], false));
    const ZrPeSbasGeoState* h = other.GetSbasSat(44);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(0, memcmp(g, h, sizeof *g));
    // Version 1 has no source: broadcast.
    ZrUtlSlogCodec v1 = recs[0];
    v1.version = 1;
    // The source is the last byte of the record, so cutting one byte gives the version 1 layout.
    v1.length--;
    // The earlier Deserialize moved the cursor to the end of the copied record; 1 is the position
    // of the SV id.
    v1.cursor = 1;
    ZrPeWaasMgr third(&time_);
    EXPECT_EQ(44, third.Deserialize(&v1, false));
    EXPECT_EQ(1u, third.GetSbasSat(44)->source);
    // A satellite outside 33-51 or a short record reaches nothing.
    ZrUtlSlogCodec wrong = recs[0];
    wrong.data[1] = 60;
    wrong.cursor = 1;
    // Passing force shows that it only overrides an existing state, not the checks on the record.
    EXPECT_EQ(0, third.Deserialize(&wrong, true));
    ZrUtlSlogCodec cut = recs[0];
    cut.length -= 4;
    cut.cursor = 1;
    EXPECT_EQ(0, third.Deserialize(&cut, true));
}

TEST_F(WaasTest, TimeLeftAndStateSets) {
    ZrPeTestGeoRaw raw = {};
    // 43040 s divides evenly by 16, so the age at noon is exactly 160 s and 2160 - 160 = 2000 s
    // remain.
    raw.t0 = (12 * 3600 - 160) / 16;  // 160 s old at noon
    waas_.ProcessMessage(ZrPeTestType9(47, raw).m);
    EXPECT_EQ(2000u, waas_.GetEphTimeLeft(47));
    ZrUtlSet96 s1, s2, s3;
    ZrUtlSet96 all = waas_.GetSatSetsByState(&s1, &s2, &s3);
    EXPECT_TRUE(s1.IsMember(47));
    EXPECT_FALSE(s3.IsMember(47));
    EXPECT_TRUE(all.IsMember(47));
    // Another 2000 s bring the age to exactly 2160 s, where the remaining time becomes 0. The
    // state itself is still stored.
    time_.m_uCurrentLms += 2000000;
    EXPECT_EQ(0u, waas_.GetEphTimeLeft(47));
    EXPECT_TRUE(waas_.GetSatSetsByState(nullptr, nullptr, nullptr).IsEmpty());
    EXPECT_EQ(0x7FFFFFFFu, ZrPeWaasMgr::TimeLeftFromAge(0));
    EXPECT_EQ(160u, ZrPeWaasMgr::TimeLeftFromAge(2000));
    EXPECT_EQ(0u, ZrPeWaasMgr::TimeLeftFromAge(2160));
    waas_.InvalidateAll();
    EXPECT_EQ(nullptr, waas_.GetSbasSat(47));
}

TEST_F(WaasTest, GeoAidDirections) {
    const ZrPeGeoListEntry list[2] = {{135, 133.0f, 0}, {120, 15.5f, 0}};
    waas_.SetGeoList(list, 2, 0);
    // The position equals the stored start value 0, 0, so it is the update flag and not a move
    // that causes this rebuild.
    waas_.UpdateGeoAid(0.0, 0.0);
    EXPECT_TRUE(log_.Has("Update SBAS AID 0, update = 1\n"));
    const ZrSatAidEntry& a = waas_.m_geoAid.m_aotStorage[0];
    const ZrSatAidEntry& b = waas_.m_geoAid.m_aotStorage[1];
    EXPECT_EQ(48, a.m_usSvId);
    EXPECT_EQ(33, b.m_usSvId);
    EXPECT_TRUE(b.m_otFlags.IsMember(1) && b.m_otFlags.IsMember(4) && b.m_otFlags.IsMember(6) &&
                b.m_otFlags.IsMember(7));
    EXPECT_EQ(1.0, b.m_dRangeUncSec);
    EXPECT_EQ(1e-6, b.m_dDopplerUnc);
    // At the equator and 15.5 degrees of longitude away: elevation from the geometry.
    const double dl = 15.5 * M_PI / 180;
    // At latitude 0 the product cos(dl) * cos(la) is just cos(dl). The result is about 71.8
    // degrees, stored as 71.
    const double el = atan2(cos(dl) - 0.1512, sqrt(1 - cos(dl) * cos(dl))) * 180 / M_PI;
    EXPECT_EQ((s16)trunc(el), (s16)b.m_usAux2);
    // A move below one degree changes nothing.
    waas_.m_geoAid.m_aotStorage[1].m_usAux2 = 999;
    // The distance is about 0.71 degrees, so the marker 999 must survive.
    waas_.UpdateGeoAid(0.5, 0.5);
    EXPECT_EQ(999, waas_.m_geoAid.m_aotStorage[1].m_usAux2);
    // The skipped call left the reference at 0, 0, so the distance is about 1.41 degrees and the
    // table is rebuilt.
    waas_.UpdateGeoAid(1.0, 1.0);
    EXPECT_NE(999, waas_.m_geoAid.m_aotStorage[1].m_usAux2);
}

}  // namespace
