// The ephemeris store and manager: packed records, orbits against RTKLIB, fit
// intervals, source precedence, broadcast subframes verified by repetition and
// stitched, and the NVRAM records.
#include "zrpe_ephmgr.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "asstmgr/zrpe_asstmgr.h"
#include "asstmgr/zrpe_test_subframes.h"
#include "rtklib_oracle.h"
#include "zrpe_test_eph.h"
#include "zrpe_test_log.h"
#include "zrsettings.h"

namespace {

const int kWeek = 2200;
const uint32_t kRefLms = 5000000;
const uint32_t kToe = 345600;                     // s of week
const uint32_t kRefTowMs = kToe * 1000 - 600000;  // the reference is 10 min before toe
const uint32_t kToeLms = kRefLms + 600000;

class EphMgrTest : public ::testing::Test {
  protected:
    explicit EphMgrTest(bool stitching = false) : stitching_(stitching) {}
    void SetUp() override {
        settings_.features.Clear();
        if (stitching_) settings_.features.Insert(1);
        time_.InitializeWithGpsTime(kRefLms, kWeek, kRefTowMs, 10);
        time_.m_uCurrentLms = kToeLms;
    }
    ZrPeEphMgr& Mgr(u32 kind = 0) { return kind == 3 ? qzss_ : gps_; }
    // Every subframe 1-3 of an ephemeris, one frame starting at frameTow.
    void Feed(const ZrAsstEph& a, u16 sv, u32 frameTow, u32 week = kWeek) {
        u32 sf[3][8];
        zrpe_test::EphData(a, week, sf);
        for (u32 id = 1; id <= 3; id++) {
            const ZrMeGpsSubframe m = zrpe_test::Subframe(sv, frameTow, id, sf[id - 1]);
            Mgr(sv >= 66 ? 3 : 0).SetDataSubFrmMeas(&m);
        }
    }
    // The held record in broadcast form equals the input ephemeris.
    void ExpectHeld(int n, const ZrAsstEph& in, u32 wantSource, u32 kind = 0) {
        ZrAsstEph out;
        u32 src = 0;
        ASSERT_EQ(1, Mgr(kind).GetAsstEph(n, &out, &src)) << n;
        EXPECT_EQ(wantSource, src);
        ZrAsstEph want = in;
        want.svIndex = u32(n - 1);
        want.xevFlag = wantSource == 3 ? 1 : 0;
        want.xevCode = 0;
        EXPECT_EQ(0, memcmp(&want, &out, sizeof want)) << "sat " << n;
    }

    bool stitching_;
    ZrSettings settings_;
    ZrPeTimeManager time_;
    ZrPeAsstPosMgr pos_{nullptr, &time_};
    ZrPeXeoMgr xeo_;
    ZrPeClkCalibrateMgr cal_{&time_, &settings_};
    ZrPeAlmMgr alm_{&time_, nullptr};
    ZrPeRangeAidGen aid_;
    ZrPeEphMgr gps_{0, &time_, &settings_, &pos_, &aid_, &alm_, &xeo_, &cal_};
    ZrPeEphMgr qzss_{3, &time_, &settings_, &pos_, &aid_, &alm_, &xeo_, &cal_};
};

class EphStitchTest : public EphMgrTest {
  protected:
    EphStitchTest() : EphMgrTest(true) {}
};

ZrAsstEph Extreme(bool high) {
    ZrAsstEph a;
    memset(&a, 0, sizeof a);
    a.svIndex = high ? 31 : 0;
    a.codesOnL2 = high ? 3 : 0;
    a.ura = high ? 14 : 0;
    a.iodc = high ? 1023 : 0;
    a.l2pFlag = high;
    a.reserved4 = high ? 0x7FFFFF : 0;
    a.reserved5 = a.reserved6 = high ? 0xFFFFFF : 0;
    a.reserved7 = high ? 0xFFFF : 0;
    a.tgd = high ? 127 : -128;
    a.toc = high ? 0xFFFF : 0;
    a.af2 = high ? 127 : -128;
    a.af1 = high ? 32767 : -32768;
    a.af0 = high ? 0x1FFFFF : -0x200000;
    a.crs = a.cuc = a.cus = a.cic = a.cis = a.crc = a.deltaN = high ? 32767 : -32768;
    a.m0 = a.omega0 = a.i0 = a.omega = high ? 0x7FFFFFFF : (s32)0x80000000;
    a.e = a.sqrtA = high ? 0xFFFFFFFFu : 0;
    a.toe = high ? 0xFFFF : 0;
    a.fitFlag = high;
    a.aodo = high ? 31 : 0;
    a.omegaDot = high ? 0x7FFFFF : -0x800000;
    a.idot = high ? 0x1FFF : -0x2000;
    return a;
}

TEST_F(EphMgrTest, RecordWrittenFromAssistanceReadsBackEqual) {
    const ZrAsstEph cases[] = {Extreme(false), Extreme(true), zrpe_test_asst_eph(17, kToe)};
    for (const ZrAsstEph& in : cases)
        for (u32 source = 1; source <= 3; source++) {
            ZrPeEphRecord r;
            memset(&r, 0xA5, sizeof r);
            ZrUtlBitBuffer v;
            gps_.GetRecordBits(0, &v, &r);
            const u32 n = (in.svIndex & 0x1F) + 1;
            ZrPeEphStore::WriteRecord(n, source, &in, &v);
            ZrAsstEph out;
            u32 num = 0, src = 0;
            ZrPeEphStore::ReadRecord(&v, &num, &src, &out);
            EXPECT_EQ(n, num);
            EXPECT_EQ(source, src);
            ZrAsstEph want = in;
            want.xevFlag = source == 3;
            const u32* pw = &want.svIndex;
            const u32* po = &out.svIndex;
            for (int i = 0; i < 35; i++) EXPECT_EQ(pw[i], po[i]) << "word " << i << " source " << source;
            // week-known, week, trailing flags and the spare bits are written 0
            EXPECT_EQ(0u, (r.words[14] >> 12) & 0x7FF);
            EXPECT_EQ(0u, r.words[17] & 0x1FFF);
        }
}

TEST_F(EphMgrTest, DecodeScalesLikeTheBroadcastUnits) {
    ASSERT_TRUE(zrpe_test_store_eph(gps_, 9, kToe));
    ZrPeEph got;
    ASSERT_EQ(1, gps_.DecodeEph(9, &got, 0, nullptr));
    ZrPeEph want = zrpe_test_eph(9, kToe);
    want.kind = 0;
    EXPECT_EQ(1u, got.weekKnown);  // completed from the current time
    EXPECT_EQ(u32(kWeek % 1024), got.week);
    want.weekKnown = got.weekKnown;
    want.week = got.week;
    EXPECT_EQ(0, memcmp(&want, &got, sizeof want));
    EXPECT_EQ(0, gps_.DecodeEph(10, &got, 0, nullptr));  // not present
}

// Broadcast orbits and clocks agree with RTKLIB's eph2pos to millimetres over the whole
// fit interval, for satellites whose fit interval crosses the end of the week.
TEST_F(EphMgrTest, OrbitAndClockMatchRtklibAcrossTheWeekEnd) {
    const uint32_t toe = 603600;  // 20 min before the week ends
    time_.Reset();                // a new reference: the fixture's is 10 min before its own toe
    time_.InitializeWithGpsTime(kRefLms, kWeek, toe * 1000 - 7200000, 10);
    const uint32_t toeLms = kRefLms + 7200000;
    double maxPos = 0, maxClk = 0;
    for (int prn : {1, 7, 19, 31}) {
        time_.m_uCurrentLms = toeLms - 7200000;
        ASSERT_TRUE(zrpe_test_store_eph(gps_, prn, toe));
        const rtk_eph_t r = zrpe_test_rtk_eph(zrpe_test_eph(prn, toe), kWeek);
        for (int dt = -7199; dt <= 7199; dt += 600) {
            const uint32_t lms = toeLms + uint32_t(dt * 1000);
            time_.m_uCurrentLms = lms;
            ASSERT_EQ(0, gps_.GetEphState(prn, lms, nullptr, nullptr)) << dt;
            ZrPeEph e;
            ASSERT_EQ(1, gps_.DecodeEph(prn, &e, 0, nullptr));
            const int32_t orbit = -gps_.GetLmsOfToe(e, lms);
            ASSERT_EQ(dt * 1000, orbit);
            ZrPeSatState s;
            ASSERT_EQ(1, gps_.GetSatState(prn, orbit, orbit, 0.0, &s));
            EXPECT_EQ(0, s.kind);
            double rs[3], dts[2], var;
            eph2pos(gpst2time(kWeek, toe + dt), &r, rs, dts, &var);
            maxPos = fmax(maxPos, sqrt(pow(s.x - rs[0], 2) + pow(s.y - rs[1], 2) + pow(s.z - rs[2], 2)));
            maxClk = fmax(maxClk, fabs(s.clkBias + e.tgd - dts[0]) * 299792458.0);
        }
        EXPECT_EQ(1, gps_.GetEphState(prn, toeLms + 7200000, nullptr, nullptr));  // exactly half the fit
    }
    EXPECT_LT(maxPos, 0.005);
    EXPECT_LT(maxClk, 0.001);
}

TEST_F(EphMgrTest, QuickElevationTable) {
    ZrPeEph e;
    memset(&e, 0, sizeof e);  // on the x axis at t = 0
    const double R = 2.65607e7;
    const struct {
        double s;
        int el;
    } cases[] = {{1.24, 90},   {3.0, 90},    {0.24, 0},   {0.2456, 1},
                 {0.2344, -1}, {-0.76, -90}, {-3.0, -90}, {0.74, 45}};
    for (const auto& c : cases) {
        const ZrPeEcef user = {c.s * 1.6912e14 / R, 0.0, 0.0};
        EXPECT_EQ(c.el, ZrPeEphStore::QuickElevation(e, 0.0, user)) << c.s;
    }
}

TEST_F(EphMgrTest, KeplerAndTransitTime) {
    double E = 0;
    EXPECT_EQ(1, ZrPeEphStore::Kepler(1.25, 0.0, &E));
    EXPECT_EQ(1.25, E);
    ASSERT_TRUE(zrpe_test_store_eph(gps_, 30, kToe));
    ZrPeEph e;
    ASSERT_EQ(1, gps_.DecodeEph(30, &e, 0, nullptr));
    // The transit time lengthens only the node's rotation.
    ZrPeSatState a, b;
    const double tt = 0.075;
    ASSERT_EQ(1, gps_.ComputeSatPos(e, 0, 0, nullptr, &a));
    ASSERT_EQ(1, gps_.ComputeSatPos(e, 0, 0, &tt, &b));
    const double rot = (e.omegaDot - 7.2921151467e-5) * tt;
    EXPECT_NEAR(atan2(a.y, a.x) + rot, atan2(b.y, b.x), 1e-12);
    EXPECT_NEAR(a.z, b.z, 1e-6);
    // A pathological eccentricity does not converge: the satellite leaves the store.
    ZrPeEph bad = e;
    bad.e = 0.9999999;
    bad.m0 = 0.001;
    ZrPeSatState s;
    EXPECT_EQ(0, gps_.ComputeSatPos(bad, 0, 0, nullptr, &s));
    EXPECT_FALSE(gps_.IsPresent(30));
}

TEST_F(EphMgrTest, CompareEphsByPositionClockAndFit) {
    ASSERT_TRUE(zrpe_test_store_eph(gps_, 28, kToe));
    ZrPeEph a;
    ASSERT_EQ(1, gps_.DecodeEph(28, &a, 0, nullptr));
    const double r = a.sqrtA * a.sqrtA;  // along-track metres per radian, near enough
    const double c = 299792458.0;
    struct Case {
        double alongM, clockM;
        int want;
    } cases[] = {{0, 0, 0}, {400, 0, 0}, {400, 90, 0}, {400, 150, 1}, {600, 0, 1}, {0, 100.5, 1}};
    for (const Case& k : cases) {
        ZrPeEph b = a;
        b.m0 += k.alongM / r;
        b.af0 += k.clockM / c;
        EXPECT_EQ(k.want, gps_.CompareEphs(a, b)) << k.alongM << " " << k.clockM;
    }
    time_.m_uCurrentLms = kToeLms + 7200000 + 300000;  // half the fit plus the margin
    EXPECT_EQ(2, gps_.CompareEphs(a, a));
    time_.m_uCurrentLms -= 1;
    EXPECT_EQ(0, gps_.CompareEphs(a, a));
}

TEST_F(EphMgrTest, FitIntervalTable) {
    struct Case {
        u32 kind, source, fit, iodc, ms;
    } cases[] = {
        {0, 1, 1, 496, 50400000},   {0, 1, 1, 511, 266400000},  {0, 1, 1, 1021, 21600000},
        {0, 1, 0, 496, 14400000},   {0, 2, 0, 1011, 14400000},  {3, 1, 1, 496, 7200000},
        {3, 3, 0, 0, 7200000},      {0, 3, 1, 496, 21600000},   {0, 3, 0, 100, 21600000},
        {0, 1, 1, 240, 28800000},   {0, 1, 1, 247, 28800000},   {0, 1, 1, 248, 50400000},
        {0, 1, 1, 497, 93600000},   {0, 1, 1, 504, 180000000},  {0, 1, 1, 752, 266400000},
        {0, 1, 1, 757, 352800000},  {0, 1, 1, 764, 439200000},  {0, 1, 1, 1010, 439200000},
        {0, 1, 1, 1011, 525600000}, {0, 1, 1, 1020, 525600000}, {0, 1, 1, 239, 21600000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.ms, Mgr(c.kind).GetFitIntervalMs(c.source, c.fit, c.iodc))
            << c.kind << " " << c.source << " " << c.fit << " " << c.iodc;
}

TEST_F(EphMgrTest, UraTable) {
    const float want[16] = {2.4f, 3.4f, 4.85f, 6.85f, 9.65f, 13.65f, 24,   48,
                            96,   192,  384,   768,   1536,  3072,   6144, 6144};
    for (int i = 0; i < 16; i++) EXPECT_EQ(want[i], zrpe_ura_meters(i)) << i;
    EXPECT_EQ(6144.0f, zrpe_ura_meters(40));
    ZrAsstEph a = zrpe_test_asst_eph(4, kToe);
    a.ura = 15;
    EXPECT_EQ(0, gps_.SetAsstEph(&a, 2));
}

TEST_F(EphMgrTest, StateCodes) {
    EXPECT_EQ(5, gps_.GetEphState(0, kToeLms, nullptr, nullptr));
    EXPECT_EQ(5, gps_.GetEphState(33, kToeLms, nullptr, nullptr));
    EXPECT_EQ(2, gps_.GetEphState(3, kToeLms, nullptr, nullptr));
    ASSERT_TRUE(zrpe_test_store_eph(gps_, 3, kToe, 2));
    double ref = -1;
    u32 src = 0;
    EXPECT_EQ(0, gps_.GetEphState(3, kToeLms, &ref, &src));
    EXPECT_EQ(2u, src);
    EXPECT_EQ(double(kWeek % 1024 + 1024) * 604800.0 + kToe, ref);
    EXPECT_EQ(0, gps_.GetEphState(3, kToeLms + 7199999, nullptr, nullptr));
    EXPECT_EQ(1, gps_.GetEphState(3, kToeLms + 7200000, nullptr, nullptr));
    EXPECT_EQ(1, gps_.GetEphState(3, kToeLms - 7200000, nullptr, nullptr));
    ASSERT_TRUE(zrpe_test_store_eph(gps_, 4, kToe, 3));
    EXPECT_EQ(0, gps_.GetEphState(4, kToeLms, nullptr, nullptr));
    xeo_.MarkSatBad(0, 4);
    EXPECT_EQ(2, gps_.GetEphState(4, kToeLms, nullptr, nullptr));
    time_.Reset();
    EXPECT_EQ(3, gps_.GetEphState(3, kToeLms, nullptr, nullptr));
}

// An assisted record without a week reports state 0 and gains its week at the first
// valid GetEphState; its reference time is 0 until then.
TEST_F(EphMgrTest, WeekIsCompletedAtTheFirstValidState) {
    time_.m_uCurrentLms = kToeLms + 100000000;  // far outside the fit: no week yet
    ASSERT_TRUE(zrpe_test_store_eph(gps_, 6, kToe, 2));
    u32 w = 0;
    EXPECT_EQ(0, gps_.GetSubframeWord(6, &w, 1, 3));
    double ref = -1;
    EXPECT_EQ(1, gps_.GetEphState(6, time_.m_uCurrentLms, &ref, nullptr));
    EXPECT_EQ(0.0, ref);
    time_.m_uCurrentLms = kToeLms;
    EXPECT_EQ(0, gps_.GetEphState(6, kToeLms, &ref, nullptr));
    EXPECT_EQ(0.0, ref);  // the outputs are taken before the week is completed
    EXPECT_EQ(0, gps_.GetEphState(6, kToeLms, &ref, nullptr));
    EXPECT_EQ(double(kWeek % 1024 + 1024) * 604800.0 + kToe, ref);
    ASSERT_EQ(1, gps_.GetSubframeWord(6, &w, 1, 3));
    EXPECT_EQ(u32(kWeek % 1024), w >> 20);
}

// Sources: broadcast beats assisted beats XEV while the held ephemeris is valid; an
// equal source replaces; an expired ephemeris gives way to anything.
TEST_F(EphMgrTest, SourcePrecedenceAndAgeing) {
    struct Arrival {
        u32 source;
        u32 toe;     // s of week of the arriving ephemeris
        u32 nowLms;  // when it arrives
        int taken;
        u32 held;     // source held afterwards
        u32 heldToe;  // and its toe
    } table[] = {
        {2, kToe, kToeLms, 1, 2, kToe},                             // assisted into an empty slot
        {3, kToe + 1600, kToeLms, 0, 2, kToe},                      // XEV does not replace assisted
        {1, kToe + 3200, kToeLms, 1, 1, kToe + 3200},               // broadcast replaces assisted
        {2, kToe + 4800, kToeLms, 0, 1, kToe + 3200},               // assisted does not replace broadcast
        {3, kToe + 4800, kToeLms, 0, 1, kToe + 3200},               // nor does XEV
        {1, kToe + 6400, kToeLms, 1, 1, kToe + 6400},               // equal source replaces
        {2, kToe + 8000, kToeLms + 5000000, 0, 1, kToe + 6400},     // still within its fit
        {3, kToe + 19200, kToeLms + 20000000, 1, 3, kToe + 19200},  // the broadcast one has aged out
        {3, kToe + 20800, kToeLms + 20000000, 1, 3, kToe + 20800},  // equal source
        {2, kToe + 20800, kToeLms + 20000000, 1, 2, kToe + 20800},  // assisted beats XEV
        {3, kToe + 22400, kToeLms + 20000000, 0, 2, kToe + 20800},
        {2, kToe + 22400, kToeLms + 20000000, 1, 2, kToe + 22400},
    };
    int step = 0;
    for (const Arrival& a : table) {
        time_.m_uCurrentLms = a.nowLms;
        const ZrAsstEph e = zrpe_test_asst_eph(5, a.toe, a.source);
        EXPECT_EQ(a.taken, gps_.SetAsstEph(&e, a.source)) << "step " << step;
        u32 src = 0;
        ASSERT_EQ(1, gps_.GetEphSource(5, &src));
        EXPECT_EQ(a.held, src) << "step " << step;
        ZrPeEph d;
        ASSERT_EQ(1, gps_.DecodeEph(5, &d, 0, nullptr));
        EXPECT_EQ(int32_t(a.heldToe), d.toe) << "step " << step;
        step++;
    }
    // Refused outright: unhealthy, URA 15, index above 31.
    ZrAsstEph bad = zrpe_test_asst_eph(8, kToe, 2);
    bad.health = 1;
    EXPECT_EQ(0, gps_.SetAsstEph(&bad, 2));
    bad = zrpe_test_asst_eph(8, kToe, 2);
    bad.svIndex = 32;
    EXPECT_EQ(0, gps_.SetAsstEph(&bad, 2));
    EXPECT_FALSE(gps_.IsPresent(8));
}

TEST_F(EphMgrTest, ValidSetsAreByEachSourceAndQzssUsesSvIds) {
    ASSERT_TRUE(zrpe_test_store_eph(gps_, 1, kToe, 1));
    ASSERT_TRUE(zrpe_test_store_eph(gps_, 2, kToe, 2));
    ASSERT_TRUE(zrpe_test_store_eph(gps_, 3, kToe, 3));
    ASSERT_TRUE(zrpe_test_store_eph(qzss_, 2, kToe, 2));
    ZrUtlSet96 b, a, x;
    const ZrUtlSet96 all = gps_.GetValidSvSet(&b, &a, &x);
    EXPECT_EQ(3, all.Count());
    EXPECT_TRUE(b.IsMember(1) && a.IsMember(2) && x.IsMember(3));
    EXPECT_EQ(1, b.Count());
    ZrUtlSet96 qa;
    const ZrUtlSet96 q = qzss_.GetValidSvSet(nullptr, &qa, nullptr);
    EXPECT_TRUE(q.IsMember(67));
    EXPECT_TRUE(qa.IsMember(67));
    EXPECT_EQ(1, q.Count());
}

TEST_F(EphMgrTest, XevErrorInjectionMovesAf0OnceLogged) {
    settings_.qaSat1 = 11;
    settings_.qaSat2 = 12;
    settings_.qaError = 1000;
    ZrPeTestLog log;
    ZrAsstEph e = zrpe_test_asst_eph(11, kToe, 3);
    ASSERT_EQ(1, gps_.SetAsstEph(&e, 3));
    ZrAsstEph out;
    ASSERT_EQ(1, gps_.GetAsstEph(11, &out, nullptr));
    EXPECT_EQ(e.af0 + 7163, out.af0);
    ASSERT_EQ(1, gps_.SetAsstEph(&e, 3));
    ZrAsstEph e12 = zrpe_test_asst_eph(12, kToe, 3);
    ASSERT_EQ(1, gps_.SetAsstEph(&e12, 3));
    size_t count = 0, at = 0;
    while ((at = log.Text().find("\aXEV error: SVID {11,12} 1km\n", at)) != std::string::npos) {
        count++;
        at++;
    }
    EXPECT_EQ(1u, count);
    // The kept XEV orbit is the one that arrived.
    ZrUtlSet96 set;
    s32 ages[32];
    EXPECT_EQ(2, gps_.GetXeoEphAges(&set, ages, nullptr));
    EXPECT_EQ(0, ages[10]);
}

// ---- broadcast subframes ---------------------------------------------------------------

const u32 kFrame = kToe - 30 * 20;  // frames start 10 min before toe

TEST_F(EphMgrTest, TwoEqualCopiesGiveAVerifiedRecordEqualToTheBroadcast) {
    const ZrAsstEph in = zrpe_test_asst_eph(14, kToe);
    Feed(in, 14, kFrame);
    EXPECT_FALSE(gps_.IsPresent(14) && gps_.IsVerified(14));
    ASSERT_TRUE(gps_.IsPresent(14));  // one copy of each: accepted, not verified
    EXPECT_FALSE(gps_.IsVerified(14));
    Feed(in, 14, kFrame + 30);
    EXPECT_TRUE(gps_.IsVerified(14));
    ExpectHeld(14, in, 1);
    ZrPeEph d;
    ASSERT_EQ(1, gps_.DecodeEph(14, &d, 0, nullptr));
    EXPECT_EQ(1u, d.weekKnown);
    EXPECT_EQ(u32(kWeek % 1024), d.week);
    EXPECT_EQ(1u, d.verified);
    ZrPeAlmanac alm;
    ASSERT_TRUE(alm_.GetAlmanac(0, 14, &alm, false));
    EXPECT_EQ(3u, alm.source);  // taken from the ephemeris
    EXPECT_EQ(d.sqrtA, alm.sqrtA);
    // Bit-aid words rebuild the broadcast data.
    u32 sf[3][8];
    zrpe_test::EphData(in, kWeek, sf);
    for (int s = 1; s <= 3; s++)
        for (int w = 3; w <= 10; w++) {
            u32 word = 0;
            ASSERT_EQ(1, gps_.GetSubframeWord(14, &word, s, w));
            EXPECT_EQ(0u, word & 0x3F);
            const bool reserved = s == 1 && w == 10;
            EXPECT_EQ(reserved ? sf[0][7] & ~3u : sf[s - 1][w - 3] & ~(w == 10 ? 3u : 0u), word >> 6)
                << s << " " << w;
        }
    u32 word;
    EXPECT_EQ(0, gps_.GetSubframeWord(14, &word, 4, 3));
    EXPECT_EQ(0, gps_.GetSubframeWord(14, &word, 1, 2));
}

TEST_F(EphMgrTest, ADifferingCopyBlocksUntilTwoEqualOnes) {
    const ZrAsstEph in = zrpe_test_asst_eph(15, kToe);
    ZrAsstEph other = in;
    other.crs += 5;  // same IODE, different data
    Feed(in, 15, kFrame);
    ASSERT_TRUE(gps_.IsPresent(15));
    ZrPeTestLog log;
    u32 sf[3][8];
    zrpe_test::EphData(other, kWeek, sf);
    ZrMeGpsSubframe m = zrpe_test::Subframe(15, kFrame + 30, 2, sf[1]);
    gps_.SetDataSubFrmMeas(&m);
    // The unverified broadcast record changed under the same IOD: it goes.
    EXPECT_FALSE(gps_.IsPresent(15));
    m = zrpe_test::Subframe(15, kFrame + 60, 2, sf[1]);
    gps_.SetDataSubFrmMeas(&m);
    EXPECT_TRUE(log.Has("EphMgr new eph, wait to be verified GPS: 15\n")) << log.Text();
    EXPECT_FALSE(gps_.IsPresent(15));
    m = zrpe_test::Subframe(15, kFrame + 90, 2, sf[1]);
    gps_.SetDataSubFrmMeas(&m);
    ASSERT_TRUE(gps_.IsPresent(15));
    ZrPeEph d;
    ASSERT_EQ(1, gps_.DecodeEph(15, &d, 0, nullptr));
    EXPECT_EQ(ldexp(other.crs, -5), d.crs);
}

TEST_F(EphMgrTest, MismatchedIodsAreNeverCombined) {
    const ZrAsstEph in = zrpe_test_asst_eph(16, kToe);
    u32 sf[3][8];
    zrpe_test::EphData(in, kWeek, sf);
    sf[2][7] ^= 0x10000;  // subframe 3 says another IODE
    for (u32 f = 0; f < 3; f++)
        for (u32 id = 1; id <= 3; id++) {
            const ZrMeGpsSubframe m = zrpe_test::Subframe(16, kFrame + 30 * f, id, sf[id - 1]);
            gps_.SetDataSubFrmMeas(&m);
        }
    EXPECT_FALSE(gps_.IsPresent(16));
}

TEST_F(EphMgrTest, FlaggedWordIgnoresTheCopyWithoutStitching) {
    const ZrAsstEph in = zrpe_test_asst_eph(18, kToe);
    u32 sf[3][8];
    zrpe_test::EphData(in, kWeek, sf);
    for (u32 id = 1; id <= 3; id++) {
        ZrMeGpsSubframe m = zrpe_test::Subframe(18, kFrame, id, sf[id - 1]);
        m.m_aulWords[4] |= 0x40000000u;  // uncertain
        gps_.SetDataSubFrmMeas(&m);
    }
    EXPECT_FALSE(gps_.IsPresent(18));
    EXPECT_EQ(2u, gps_.FindBuffer(18)->state[1]);
}

TEST_F(EphMgrTest, UnhealthySubframeOneTwiceMarksTheSatelliteForAnHour) {
    ZrAsstEph in = zrpe_test_asst_eph(19, kToe);
    in.health = 0x20;
    Feed(in, 19, kFrame);
    Feed(in, 19, kFrame + 30);
    // Nothing usable: the record the first copies made says unhealthy.
    EXPECT_EQ(6, gps_.GetEphState(19, time_.m_uCurrentLms, nullptr, nullptr));
    ZrPeEph d;
    EXPECT_EQ(0, gps_.DecodeEph(19, &d, 0, nullptr));
    EXPECT_TRUE(gps_.GetUnhealthySet().IsMember(19));
    time_.m_uCurrentLms += 3600000;
    EXPECT_TRUE(gps_.GetUnhealthySet().IsMember(19));
    time_.m_uCurrentLms += 1;
    EXPECT_FALSE(gps_.GetUnhealthySet().IsMember(19));
    // QZSS only looks at the top health bit.
    ZrAsstEph q = zrpe_test_asst_eph(3, kToe);
    q.health = 0x0F;
    Feed(q, 68, kFrame);
    Feed(q, 68, kFrame + 30);
    EXPECT_TRUE(qzss_.IsPresent(3));
    EXPECT_EQ(0, qzss_.GetEphState(3, time_.m_uCurrentLms - 3600001, nullptr, nullptr));
}

TEST_F(EphMgrTest, SeventeenthSatelliteEvictsTheOldestBuffer) {
    const ZrAsstEph in = zrpe_test_asst_eph(1, kToe);
    u32 sf[3][8];
    zrpe_test::EphData(in, kWeek, sf);
    for (u16 sv = 1; sv <= 17; sv++) {
        time_.m_uCurrentLms = kToeLms + sv * 1000u;
        const ZrMeGpsSubframe m = zrpe_test::Subframe(sv, kFrame, 2, sf[1]);
        gps_.SetDataSubFrmMeas(&m);
    }
    EXPECT_EQ(nullptr, gps_.FindBuffer(1));
    for (int sv = 2; sv <= 17; sv++) EXPECT_NE(nullptr, gps_.FindBuffer(sv)) << sv;
}

TEST_F(EphMgrTest, ContradictingBroadcastEphemerides) {
    // A cross-checked record, then one whose orbit is 40 degrees away less than a week
    // later: refused, the old record stays.
    const ZrAsstEph first = zrpe_test_asst_eph(20, kToe);
    Feed(first, 20, kFrame);
    Feed(first, 20, kFrame + 30);
    ASSERT_TRUE(gps_.IsVerified(20));
    ZrAsstEph second = zrpe_test_asst_eph(20, kToe + 7200);
    second.iodc += 1;
    // Where the satellite really is two hours on, then 40 degrees further.
    const double a = pow(ldexp(double(first.sqrtA), -19), 2);
    const double n0 = sqrt(3.986005e14 / (a * a * a)) + ldexp(first.deltaN, -43) * 3.1415926535898;
    second.m0 = int32_t(uint32_t(first.m0) +
                        uint32_t(llround(ldexp(n0 * 7200.0 / 3.1415926535898 + 40.0 / 180.0, 31))));
    ZrPeTestLog log;
    time_.m_uCurrentLms = kToeLms + 7200000;
    // The first copy empties the held one, the next two are stored and confirmed.
    Feed(second, 20, kFrame + 7200);
    Feed(second, 20, kFrame + 7230);
    Feed(second, 20, kFrame + 7260);
    EXPECT_TRUE(log.Has("SuspectedBadEph GPS,20 (7200)\n")) << log.Text() << "present " << gps_.IsPresent(20);
    // The old record was not cross-checked: the ephemeris is removed.
    EXPECT_FALSE(gps_.IsPresent(20));
    EXPECT_EQ(1, gps_.TakeEphChanged());
    EXPECT_EQ(0, gps_.TakeEphChanged());
    EXPECT_TRUE(aid_.m_reaid[0].IsMember(20));
}

// Mean anomaly of an ephemeris moved on by dt seconds, plus an extra angle (degrees).
int32_t MovedM0(const ZrAsstEph& e, double dt, double extraDeg) {
    const double a = pow(ldexp(double(e.sqrtA), -19), 2);
    const double n0 = sqrt(3.986005e14 / (a * a * a)) + ldexp(e.deltaN, -43) * 3.1415926535898;
    return int32_t(uint32_t(e.m0) +
                   uint32_t(llround(ldexp(n0 * dt / 3.1415926535898 + extraDeg / 180.0, 31))));
}

TEST_F(EphMgrTest, CrossCheckedEphemerisRefusesAContradictingOne) {
    const ZrAsstEph a = zrpe_test_asst_eph(26, kToe);
    Feed(a, 26, kFrame);
    Feed(a, 26, kFrame + 30);
    // Six hours on, consistent: accepted and cross-checked.
    ZrAsstEph b = zrpe_test_asst_eph(26, kToe + 21600);
    b.iodc += 1;
    b.m0 = MovedM0(a, 21600, 0.5);
    time_.m_uCurrentLms = kToeLms + 21600000;
    for (u32 f = 0; f < 3; f++) Feed(b, 26, kFrame + 21600 + 30 * f);
    ZrPeEph d;
    ASSERT_EQ(1, gps_.DecodeEph(26, &d, 0, nullptr));
    ASSERT_EQ(int32_t(kToe + 21600), d.toe);
    EXPECT_EQ(1u, d.crossChecked);
    // Two hours later one 40 degrees off: refused, the cross-checked one stays.
    ZrAsstEph c = zrpe_test_asst_eph(26, kToe + 28800);
    c.iodc += 2;
    c.m0 = MovedM0(b, 7200, 40.0);
    time_.m_uCurrentLms = kToeLms + 28800000;
    ZrPeTestLog log;
    for (u32 f = 0; f < 3; f++) Feed(c, 26, kFrame + 28800 + 30 * f);
    EXPECT_TRUE(log.Has("SuspectedBadEph GPS,26 (7200)\n")) << log.Text();
    ASSERT_TRUE(gps_.IsPresent(26));
    ASSERT_EQ(1, gps_.DecodeEph(26, &d, 0, nullptr));
    EXPECT_EQ(int32_t(kToe + 21600), d.toe);
}

TEST_F(EphMgrTest, BroadcastCrossChecksTheXevOrbit) {
    struct Case {
        int sv;
        double offDeg;  // along-track error of the XEV orbit
        bool bad;       // marked bad afterwards
        const char* line;
    } cases[] = {
        {25, 0.05, true, "suspected Xev (GPS,25)\n"},  // about 23 km
        {27, 0.0, false, "rehabilitate the suspected XEV(GPS,27)!\n"},
    };
    for (const Case& c : cases) {
        const ZrAsstEph b = zrpe_test_asst_eph(c.sv, kToe);
        ZrAsstEph x = zrpe_test_asst_eph(c.sv, kToe, 3);
        x.m0 = MovedM0(x, 0, c.offDeg);
        ASSERT_EQ(1, gps_.SetAsstEph(&x, 3));  // valid, so its week is completed
        if (!c.bad) xeo_.MarkSatBad(0, c.sv);
        ZrPeTestLog log;
        Feed(b, u16(c.sv), kFrame);
        EXPECT_TRUE(log.Has(c.line)) << log.Text();
        EXPECT_EQ(c.bad, xeo_.IsSatBad(0, c.sv)) << c.sv;
        u32 src = 0;
        ASSERT_EQ(1, gps_.GetEphSource(c.sv, &src)) << log.Text();
        EXPECT_EQ(1u, src);  // the broadcast one is held either way
    }
}

TEST_F(EphStitchTest, WordsStitchedAcrossDamagedFramesGiveTheBroadcast) {
    for (int prn : {3, 22, 29}) {
        const ZrAsstEph in = zrpe_test_asst_eph(prn, kToe);
        u32 sf[3][8];
        zrpe_test::EphData(in, kWeek, sf);
        // Three frames; every frame has some words missing or with a bit error, never
        // the same word twice in a row.
        for (u32 f = 0; f < 3; f++)
            for (u32 id = 1; id <= 3; id++) {
                ZrMeGpsSubframe m = zrpe_test::Subframe(u16(prn), kFrame + 30 * f, id, sf[id - 1]);
                const u32 bad = 2 + (f * 3 + id + prn) % 8;
                if (f % 2)
                    m.m_aulWords[bad] ^= 1u << (7 + f * 5);  // a bit error: parity fails
                else
                    m.m_aulWords[bad] |= 0x80000000u;  // missing
                gps_.SetDataSubFrmMeas(&m);
            }
        ASSERT_TRUE(gps_.IsPresent(prn)) << prn;
        ExpectHeld(prn, in, 1);
    }
}

TEST_F(EphStitchTest, DamagedWordsAreNeverStitchedIn) {
    const ZrAsstEph in = zrpe_test_asst_eph(24, kToe);
    u32 sf[3][8];
    zrpe_test::EphData(in, kWeek, sf);
    // Every copy of subframe 2 word 5 carries a bit error: nothing is completed.
    for (u32 f = 0; f < 6; f++)
        for (u32 id = 1; id <= 3; id++) {
            ZrMeGpsSubframe m = zrpe_test::Subframe(24, kFrame + 30 * f, id, sf[id - 1]);
            if (id == 2) m.m_aulWords[4] ^= 1u << (6 + f);
            gps_.SetDataSubFrmMeas(&m);
        }
    EXPECT_FALSE(gps_.IsPresent(24));
    // The first clean copies complete it.
    for (u32 f = 6; f < 8; f++) {
        const ZrMeGpsSubframe m = zrpe_test::Subframe(24, kFrame + 30 * f, 2, sf[1]);
        gps_.SetDataSubFrmMeas(&m);
    }
    ASSERT_TRUE(gps_.IsPresent(24));
    ExpectHeld(24, in, 1);
}

// ---- NVRAM -----------------------------------------------------------------------------

class LineSink : public ZrUtlNvSink {
  public:
    void WriteNv(u32 kind, const char* text, u32 length) override {
        if (kind == 1) lines.push_back(std::string(text, length));
    }
    std::vector<std::string> lines;
};

TEST_F(EphMgrTest, StoredRecordsReadBackIntoAnotherManager) {
    ASSERT_TRUE(zrpe_test_store_eph(gps_, 21, kToe, 2));
    ASSERT_EQ(0, gps_.GetEphState(21, kToeLms, nullptr, nullptr));  // week known
    ASSERT_TRUE(zrpe_test_store_eph(gps_, 23, kToe, 2));
    LineSink sink;
    gps_.Serialize(false, &sink, nullptr);
    ASSERT_FALSE(sink.lines.empty());
    ZrPeEphMgr other(0, &time_, &settings_, &pos_, &aid_, &alm_, &xeo_, &cal_);
    ZrUtlSlogDecoder dec;
    int loaded = 0;
    for (size_t i = 0; i < sink.lines.size(); i++) {
        ZrUtlSlogCodec* c = dec.DecodeLine(sink.lines[i].c_str(), u32(i + 1));
        if (c == nullptr) continue;
        ASSERT_EQ(u32(ZRPE_EPH_NV_TYPE), c->type);
        const int n = other.Deserialize(c, 1);
        EXPECT_TRUE(n == 21 || n == 23) << n;
        EXPECT_EQ(c->length, c->cursor);
        loaded++;
    }
    EXPECT_EQ(2, loaded);
    EXPECT_EQ(0, memcmp(&gps_.m_aRecord[20], &other.m_aRecord[20], sizeof(ZrPeEphRecord)));
    EXPECT_TRUE(other.IsVerified(21));
    ZrUtlSet96 set;
    EXPECT_EQ(2, other.GetBroadcastEphAges(&set, nullptr));
}

ZrUtlSlogCodec Record27(u8 version, const u32* words, int kind = -1, int extra = 0) {
    ZrUtlSlogCodec c;
    c.Init(ZRPE_EPH_NV_TYPE, version);
    if (kind >= 0) zrutl_slog_write_u8(&c, u8(kind));
    for (int i = 0; i < 18 - (extra < 0 ? 1 : 0); i++) zrutl_slog_write_u32(&c, words[i]);
    if (extra > 0) zrutl_slog_write_u8(&c, 0);
    c.cursor = 1;
    return c;
}

TEST_F(EphMgrTest, OldVersionsAndDamagedRecords) {
    ASSERT_TRUE(zrpe_test_store_eph(gps_, 2, kToe, 2));
    u32 cur[18];
    memcpy(cur, gps_.m_aRecord[1].words, sizeof cur);
    // Version 7: SV id in the top 7 bits, the rest one bit to the right.
    u32 v7[18];
    for (int i = 0; i < 18; i++) v7[i] = (cur[i] >> 1) | (i ? cur[i - 1] << 31 : 0);
    v7[0] = (v7[0] & 0x01FFFFFFu) | (67u << 25);
    ZrUtlSlogCodec c = Record27(7, v7);
    EXPECT_EQ(0, gps_.Deserialize(&c, 2));
    c = Record27(7, v7);
    ASSERT_EQ(2, qzss_.Deserialize(&c, 2));
    u32 want[18];
    memcpy(want, cur, sizeof want);
    // bits after the record's own 565 are shifted in as 0
    want[17] &= ~1u;
    EXPECT_EQ(0, memcmp(want, qzss_.m_aRecord[1].words, sizeof want));
    // Version 5 and 6 hold GPS records without the kind byte; 8 with it.
    ZrPeEphMgr g2(0, &time_, &settings_, &pos_, &aid_, &alm_, &xeo_, &cal_);
    c = Record27(5, cur);
    EXPECT_EQ(2, g2.Deserialize(&c, 0));
    c = Record27(8, cur, 3);
    EXPECT_EQ(0, g2.Deserialize(&c, 0));  // another kind
    c = Record27(4, cur);
    EXPECT_EQ(0, g2.Deserialize(&c, 0));
    c = Record27(8, cur, 0, -1);  // cut short
    EXPECT_EQ(0, g2.Deserialize(&c, 2));
    c = Record27(8, cur, 0, 1);  // one byte too many
    EXPECT_EQ(0, g2.Deserialize(&c, 2));
    u32 zero[18] = {};
    c = Record27(8, zero, 0);  // satellite 0
    EXPECT_EQ(0, g2.Deserialize(&c, 2));
}

}  // namespace
