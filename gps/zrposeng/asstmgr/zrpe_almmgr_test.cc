// The almanac manager: assistance, broadcast pages, ephemerides and NVRAM into one
// table; orbits against RTKLIB's almanac computation and visibility from a known place.
#include "asstmgr/zrpe_almmgr.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "asstmgr/zrpe_ephmgr.h"
#include "asstmgr/zrpe_test_subframes.h"
#include "nvmem/zrnvmem.h"
#include "rtklib_oracle.h"
#include "timemgr/zrpe_timemgr.h"
#include "zrpe_test_log.h"
#include "zrutl_slog_codec.h"

namespace {

const double kPi = 3.14159265358979;
const u16 kWeek = 1640;
const u32 kNowTow = 300000;   // s
const u32 kLms = 1000000000;  // far enough from 0 that the tests never wrap the counter

// Broadcast almanacs of a few satellites (integers in IS-GPS-200 scaling).
ZrAsstAlm Alm(u8 sat, u8 toa, s32 m0, s32 omega0, u16 e = 21800, s16 deltaI = 5000) {
    ZrAsstAlm a{};
    a.satellite = sat;
    a.e = e;
    a.toa = toa;
    a.deltaI = deltaI;
    a.omegaDot = -165;
    a.sqrtA = 10554900;
    a.omega0 = omega0;
    a.omega = -3800000;
    a.m0 = m0;
    a.af0 = 300;
    a.af1 = -2;
    a.week = kWeek % 256;
    return a;
}

class AlmMgrTest : public ::testing::Test {
  protected:
    void SetUp() override {
        time_.InitializeWithGpsTime(kLms, kWeek, kNowTow * 1000, 10);
        time_.m_uCurrentLms = kLms;
    }
    // The same almanac in RTKLIB's form.
    static rtk_alm_t Rtk(const ZrAsstAlm& a, int prn) {
        rtk_alm_t r;
        memset(&r, 0, sizeof r);
        r.sat = satno(1, prn);
        r.week = kWeek;
        r.toas = a.toa * 4096.0;
        r.toa = gpst2time(kWeek, r.toas);
        const double sqrtA = a.sqrtA / 2048.0;
        r.A = sqrtA * sqrtA;
        r.e = a.e / 2097152.0;
        r.i0 = (a.deltaI / 524288.0 + 0.30) * kPi;
        r.OMG0 = a.omega0 / 8388608.0 * kPi;
        r.omg = a.omega / 8388608.0 * kPi;
        r.M0 = a.m0 / 8388608.0 * kPi;
        r.OMGd = a.omegaDot / 274877906944.0 * kPi;
        r.f0 = a.af0 / 1048576.0;
        r.f1 = a.af1 / 274877906944.0;
        return r;
    }
    ZrPeTestLog log_;
    ZrPeTimeManager time_;
    ZrPeAlmMgr alm_{&time_, nullptr};
};

// Positions and clocks over +-3 days of the toa agree with RTKLIB's almanac model to a
// centimetre (the two Kepler solvers stop at different tolerances; the almanac itself
// is good to kilometres); the velocity agrees with RTKLIB's positions differenced over
// a second.
TEST_F(AlmMgrTest, OrbitAgreesWithRtklib) {
    const ZrAsstAlm alms[] = {Alm(1, 73, 1000000, 2000000), Alm(12, 74, -5000000, 7000000, 900, -3000),
                              Alm(30, 72, 8000000, -8300000, 60000, 12000)};
    for (const ZrAsstAlm& a : alms) {
        const int prn = a.satellite + 1;
        ASSERT_TRUE(alm_.SetAsstAlmanac(a)) << prn;
        const rtk_alm_t r = Rtk(a, prn);
        for (s32 dt = -259200; dt <= 259200; dt += 21600) {
            const u32 lms = kLms + u32(s32(a.toa * 4096 - kNowTow + dt) * 1000);
            ZrPeSatState s;
            ASSERT_TRUE(alm_.GetSatPos(0, prn, lms, &s)) << prn << " " << dt;
            EXPECT_EQ(4, s.kind);
            double rs[3], dts = 0;
            alm2pos(gpst2time(kWeek, r.toas + dt), &r, rs, &dts);
            EXPECT_NEAR(rs[0], s.x, 1e-2) << prn << " " << dt;
            EXPECT_NEAR(rs[1], s.y, 1e-2) << prn << " " << dt;
            EXPECT_NEAR(rs[2], s.z, 1e-2) << prn << " " << dt;
            EXPECT_NEAR(dts, s.clkBias, 1e-12) << prn << " " << dt;
            double r0[3], r1[3], d;
            alm2pos(gpst2time(kWeek, r.toas + dt - 0.5), &r, r0, &d);
            alm2pos(gpst2time(kWeek, r.toas + dt + 0.5), &r, r1, &d);
            EXPECT_NEAR(r1[0] - r0[0], s.vx, 1e-3) << prn << " " << dt;
            EXPECT_NEAR(r1[1] - r0[1], s.vy, 1e-3) << prn << " " << dt;
            EXPECT_NEAR(r1[2] - r0[2], s.vz, 1e-3) << prn << " " << dt;
        }
    }
}

// Elevation and azimuth of every satellite from a known place, from the almanac states,
// against a table worked out here from RTKLIB's positions; the elevation estimate tells
// the satellites above the horizon from those below it away from the horizon.
TEST_F(AlmMgrTest, VisibilityFromAKnownPlace) {
    const double place[3] = {47.3769 * kPi / 180, 8.5417 * kPi / 180, 408.0};
    double user[3];
    pos2ecef(place, user);
    const ZrPeEcef u = {user[0], user[1], user[2]};
    int above = 0, below = 0;
    for (int prn = 1; prn <= 32; prn++) {
        // Six planes 60 degrees apart, the satellites spread round each.
        const ZrAsstAlm a =
            Alm(u8(prn - 1), 73, s32((prn * 7 % 32) * 524288 - 8388608), s32((prn % 6) * 2796202 - 8388607));
        ASSERT_TRUE(alm_.SetAsstAlmanac(a));
        const rtk_alm_t r = Rtk(a, prn);
        double rs[3], dts;
        alm2pos(gpst2time(kWeek, kNowTow), &r, rs, &dts);
        // East, north, up of the line of sight, by hand.
        const double d[3] = {rs[0] - user[0], rs[1] - user[1], rs[2] - user[2]};
        const double sl = sin(place[0]), cl = cos(place[0]), so = sin(place[1]), co = cos(place[1]);
        const double e = -so * d[0] + co * d[1];
        const double n = -sl * co * d[0] - sl * so * d[1] + cl * d[2];
        const double up = cl * co * d[0] + cl * so * d[1] + sl * d[2];
        const double wantEl = atan2(up, sqrt(e * e + n * n)) * 180 / kPi;
        double wantAz = atan2(e, n) * 180 / kPi;
        if (wantAz < 0) wantAz += 360;

        ZrPeSatState s;
        ASSERT_TRUE(alm_.GetSatPos(0, prn, kLms, &s));
        const double g[3] = {s.x - user[0], s.y - user[1], s.z - user[2]};
        const double ge = -so * g[0] + co * g[1];
        const double gn = -sl * co * g[0] - sl * so * g[1] + cl * g[2];
        const double gu = cl * co * g[0] + cl * so * g[1] + sl * g[2];
        double az = atan2(ge, gn) * 180 / kPi;
        if (az < 0) az += 360;
        EXPECT_NEAR(wantEl, atan2(gu, sqrt(ge * ge + gn * gn)) * 180 / kPi, 1e-7) << prn;
        EXPECT_NEAR(wantAz, az, 1e-7) << prn;

        ZrPeAlmanac rec;
        ASSERT_TRUE(alm_.GetAlmanac(0, prn, &rec, true));
        bool computed = false;
        const int est = alm_.ComputeSatPos(0, kNowTow - rec.toa, u, rec, &computed);
        EXPECT_TRUE(computed);
        // The estimate is coarse (a circular orbit and a linear elevation scale): it tells
        // the sky from the ground away from the horizon and is near the truth above it.
        if (wantEl > 15) {
            EXPECT_TRUE(alm_.IsAboveHorizon(0, kNowTow - rec.toa, u, rec)) << prn << " el " << wantEl;
            EXPECT_NEAR(wantEl, est, 25) << prn;
            ++above;
        } else if (wantEl < -15) {
            EXPECT_FALSE(alm_.IsAboveHorizon(0, kNowTow - rec.toa, u, rec)) << prn << " el " << wantEl;
            ++below;
        }
    }
    EXPECT_GT(above, 3);
    EXPECT_GT(below, 3);
    bool flag = false;
    ZrPeAlmanac any;
    EXPECT_EQ(-90, alm_.ComputeSatPos(1, 0, u, any, &flag));
    EXPECT_FALSE(flag);
}

// 182 days (26 weeks) from the toa is the last instant with a state.
TEST_F(AlmMgrTest, AgeLimitOfTheOrbit) {
    const struct {
        u32 secondsAfter;
        bool state;
    } cases[] = {{15724800, true}, {15724801, false}, {0, true}};
    for (const auto& c : cases) {
        ZrPeTimeManager tm;
        const u32 t = 73 * 4096 + c.secondsAfter;
        tm.InitializeWithGpsTime(kLms, u16(kWeek + t / 604800), (t % 604800) * 1000, 10);
        tm.m_uCurrentLms = kLms;
        ZrPeAlmMgr m(&tm, nullptr);
        ASSERT_TRUE(m.SetAsstAlmanac(Alm(4, 73, 0, 0)));
        ZrPeSatState s;
        EXPECT_EQ(c.state, m.GetSatPos(0, 5, kLms, &s)) << c.secondsAfter;
        EXPECT_FALSE(m.GetSatPos(0, 6, kLms, &s));  // none held
    }
}

TEST_F(AlmMgrTest, AssistanceChecksAndAges) {
    const struct {
        const char* what;
        ZrAsstAlm a;
        bool taken;
        const char* listed;
    } cases[] = {
        {"good", Alm(2, 73, 0, 0), true, nullptr},
        {"toa 148", Alm(2, 148, 0, 0), false, "toa "},
        {"SBAS PRN 120", Alm(119, 73, 0, 0), false, "SatID "},
        {"M0 beyond 24 bits", Alm(2, 73, 8388608, 0), false, "M0 "},
        {"QZSS PRN 193", Alm(192, 73, 0, 0), true, nullptr},
    };
    for (const auto& c : cases) {
        ZrPeAlmMgr m(&time_, nullptr);
        ZrPeTestLog log;
        EXPECT_EQ(c.taken, m.SetAsstAlmanac(c.a)) << c.what;
        EXPECT_EQ(c.listed != nullptr, log.Has("Reject Alm")) << c.what;
        if (c.listed) {
            EXPECT_TRUE(log.Has(c.listed)) << c.what;
        }
    }
    // An older almanac is refused, one of the same age replaces the held one.
    ASSERT_TRUE(alm_.SetAsstAlmanac(Alm(2, 73, 0, 0)));
    EXPECT_FALSE(alm_.SetAsstAlmanac(Alm(2, 72, 5, 0)));
    EXPECT_TRUE(alm_.SetAsstAlmanac(Alm(2, 73, 7, 0)));
    ZrAsstAlm back;
    ASSERT_TRUE(alm_.GetPackedAlmanac(2, &back));
    EXPECT_EQ(7, back.m0);
    EXPECT_EQ(4u, alm_.m_aGps[2].source);  // an empty slot's source stays
    ZrPeAlmanac a;
    ASSERT_TRUE(alm_.GetAlmanac(0, 3, &a, true));
    EXPECT_EQ(3, a.number);
    EXPECT_GT(alm_.GetAlmanacAge(a), 0);
    EXPECT_FALSE(alm_.GetPackedAlmanac(3, &back));
    EXPECT_FALSE(alm_.GetPackedAlmanac(119, &back));
}

// The broadcast integers come back exactly through the stored form.
TEST_F(AlmMgrTest, PackedFormRoundTrips) {
    const ZrAsstAlm alms[] = {Alm(0, 1, -8388608, 8388607, 65535, -32768),
                              Alm(31, 147, 12345, -54321, 1, 32767), Alm(194, 80, 77, -77, 300, -1)};
    for (const ZrAsstAlm& in : alms) {
        ZrPeAlmMgr m(&time_, nullptr);
        ZrAsstAlm a = in;
        a.af0 = -1024;
        a.af1 = 1023;
        ASSERT_TRUE(m.SetAsstAlmanac(a)) << int(a.satellite);
        ZrAsstAlm out;
        ASSERT_TRUE(m.GetPackedAlmanac(a.satellite, &out));
        EXPECT_EQ(a.satellite, out.satellite);
        EXPECT_EQ(a.e, out.e);
        EXPECT_EQ(a.toa, out.toa);
        // Fields scaled by pi come back truncated toward zero: within one unit.
        EXPECT_NEAR(a.deltaI, out.deltaI, 1) << int(a.satellite);
        EXPECT_NEAR(a.omegaDot, out.omegaDot, 1);
        EXPECT_EQ(a.sqrtA, out.sqrtA);
        EXPECT_NEAR(a.omega0, out.omega0, 1);
        EXPECT_NEAR(a.omega, out.omega, 1);
        EXPECT_NEAR(a.m0, out.m0, 1);
        EXPECT_EQ(a.af0, out.af0);
        EXPECT_EQ(a.af1, out.af1);
        EXPECT_EQ(a.week, out.week);
    }
}

// Subframe 5 page of one PRN's almanac (words 3-10, 24 data bits each).
void AlmPage(const ZrAsstAlm& a, int prn, u32 health, u32 w[8]) {
    w[0] = (1u << 22) | (u32(prn) << 16) | a.e;
    w[1] = (u32(a.toa) << 16) | u16(a.deltaI);
    w[2] = (u32(u16(a.omegaDot)) << 8) | health;
    w[3] = a.sqrtA;
    w[4] = u32(a.omega0) & 0xFFFFFF;
    w[5] = u32(a.omega) & 0xFFFFFF;
    w[6] = u32(a.m0) & 0xFFFFFF;
    const u32 af0 = u32(a.af0) & 0x7FF, af1 = u32(a.af1) & 0x7FF;
    w[7] = ((af0 >> 3) << 16) | (af1 << 5) | ((af0 & 7) << 2);
}

void RefPage(u32 svId, u32 dataId, u32 toa, u32 wna, u32 w[8]) {
    memset(w, 0, 8 * sizeof(u32));
    w[0] = (dataId << 22) | (svId << 16) | (toa << 8) | wna;
}

TEST_F(AlmMgrTest, BroadcastPagesWaitForTheirReferencePage) {
    const ZrAsstAlm a = Alm(6, 73, 123456, -654321);
    u32 words[8];
    AlmPage(a, 7, 0, words);
    const u32 frame = 299970;
    ZrMeGpsSubframe page = zrpe_test::Subframe(3, frame, 5, words);
    alm_.SetSubframe45(&page);
    EXPECT_TRUE(alm_.m_pending[0].IsMember(7));
    EXPECT_FALSE(alm_.GetAlmanac(0, 7, nullptr, false));
    // A GPS reference of another toa: the page stays pending.
    RefPage(51, 1, 74, kWeek % 256, words);
    ZrMeGpsSubframe ref = zrpe_test::Subframe(3, frame, 5, words);
    alm_.SetSubframe45(&ref);
    EXPECT_TRUE(alm_.m_pending[0].IsMember(7));
    // The right one decodes it.
    RefPage(51, 1, 73, kWeek % 256, words);
    ref = zrpe_test::Subframe(3, frame, 5, words);
    alm_.SetSubframe45(&ref);
    EXPECT_FALSE(alm_.m_pending[0].IsMember(7));
    ZrAsstAlm out;
    ASSERT_TRUE(alm_.GetPackedAlmanac(6, &out));
    EXPECT_EQ(a.m0, out.m0);
    EXPECT_EQ(a.omega0, out.omega0);
    EXPECT_EQ(a.sqrtA, out.sqrtA);
    EXPECT_EQ(a.af0, out.af0);
    EXPECT_EQ(a.af1, out.af1);
    EXPECT_EQ(a.deltaI, out.deltaI);
    EXPECT_EQ(1u, alm_.m_aGps[6].source);
    // With the GPS reference held but none of QZSS, a new page waits for the next one.
    AlmPage(Alm(8, 73, 1, 1), 9, 0, words);
    page = zrpe_test::Subframe(3, frame, 5, words);
    alm_.SetSubframe45(&page);
    EXPECT_TRUE(alm_.m_pending[0].IsMember(9));
    // An unhealthy page, and a flagged word, are not decoded.
    AlmPage(Alm(9, 73, 1, 1), 10, 0x3F, words);
    page = zrpe_test::Subframe(3, frame, 5, words);
    alm_.SetSubframe45(&page);
    AlmPage(Alm(10, 73, 1, 1), 11, 0, words);
    page = zrpe_test::Subframe(3, frame, 5, words);
    page.m_aulWords[6] |= 0x80000000u;
    alm_.SetSubframe45(&page);
    EXPECT_FALSE(alm_.m_pending[0].IsMember(11));
    alm_.SetSubframe45(&ref);
    EXPECT_TRUE(alm_.GetAlmanac(0, 9, nullptr, true));
    EXPECT_FALSE(alm_.GetAlmanac(0, 10, nullptr, false));
    EXPECT_TRUE(alm_.m_pending[0].IsMember(10));
    EXPECT_FALSE(alm_.GetAlmanac(0, 11, nullptr, false));
}

// A healthy almanac younger than a week is kept against ephemerides.
TEST_F(AlmMgrTest, FreshAlmanacIsNotReplacedByAnEphemeris) {
    ZrPeEph e;
    memset(&e, 0, sizeof e);
    e.kind = 0;
    e.number = 5;
    e.sqrtA = 5153.0;
    e.toe = 302400;
    e.week = kWeek % 1024;
    alm_.SetAlmanacFromEph(e);
    ZrPeAlmanac a;
    ASSERT_TRUE(alm_.GetAlmanac(0, 5, &a, true));
    EXPECT_EQ(3u, a.source);
    EXPECT_EQ(5153.0, a.sqrtA);
    e.sqrtA = 5154.0;
    alm_.SetAlmanacFromEph(e);  // the first is fresh now
    ASSERT_TRUE(alm_.GetAlmanac(0, 5, &a, true));
    EXPECT_EQ(5153.0, a.sqrtA);
    e.kind = 3;
    e.number = 2;
    alm_.SetAlmanacFromEph(e);
    ASSERT_TRUE(alm_.GetAlmanac(3, 2, &a, true));
    EXPECT_EQ(194, a.number);
}

class LineSink : public ZrUtlNvSink {
  public:
    void WriteNv(u32, const char* text, u32 length) override { lines.emplace_back(text, length); }
    std::vector<std::string> lines;
};

TEST_F(AlmMgrTest, StoredAlmanacsAndTheirAges) {
    ASSERT_TRUE(alm_.SetAsstAlmanac(Alm(0, 73, 1, 2)));
    ASSERT_TRUE(alm_.SetAsstAlmanac(Alm(193, 73, 3, 4)));  // QZSS 2
    alm_.m_aGlns[4].number = 5;
    alm_.m_aGlns[4].health = 0;
    alm_.m_aGlns[4].source = 1;
    alm_.m_aGlns[4].channel = -5;
    alm_.m_aGlns[4].toa = kNowTow;
    alm_.m_aGlns[4].week = kWeek % 256;
    alm_.m_current[2].Insert(5);
    LineSink sink;
    alm_.Serialize(&sink);
    std::vector<ZrUtlSlogCodec> recs;
    ZrUtlSlogDecoder d;
    u32 n = 0;
    for (std::string l : sink.lines) {
        if (!l.empty() && l.back() == '\n') l.pop_back();
        if (ZrUtlSlogCodec* r = d.DecodeLine(l.c_str(), (u32)l.size(), ++n)) recs.push_back(*r);
    }
    ASSERT_EQ(3u, recs.size());
    ZrPeAlmMgr back(&time_, nullptr);
    for (ZrUtlSlogCodec r : recs) EXPECT_TRUE(back.DeserializeRecord(&r, true));
    ZrAsstAlm out;
    ASSERT_TRUE(back.GetPackedAlmanac(0, &out));
    EXPECT_EQ(1, out.m0);
    ASSERT_TRUE(back.GetPackedAlmanac(193, &out));
    EXPECT_EQ(3, out.m0);
    EXPECT_EQ(-5, back.GetGlnsChannel(5));
    int slots[2];
    ASSERT_EQ(1, back.FindGlnsSlotsByChannel(-5, slots));
    EXPECT_EQ(5, slots[0]);

    // Ages at the limit: 15724799 s is current, 15724800 s goes to the old set.
    for (u32 age : {15724799u, 15724800u}) {
        // the same record, read that long after its toa
        ZrPeTimeManager later;
        const u32 t = 73 * 4096 + age;
        later.InitializeWithGpsTime(kLms, u16(kWeek + t / 604800), (t % 604800) * 1000, 10);
        later.m_uCurrentLms = kLms;
        ZrPeAlmMgr m2(&later, nullptr);
        ZrUtlSlogCodec r = recs[0];
        ASSERT_TRUE(m2.DeserializeRecord(&r, true));
        EXPECT_EQ(age <= 15724799, m2.GetAlmanac(0, 1, nullptr, true)) << age;
        EXPECT_EQ(age > 15724799, m2.GetOldAlmanac(0, 1, nullptr, true)) << age;
        EXPECT_TRUE(m2.GetAnyAlmanac(0, 1, nullptr)) << age;
    }
    // Cut short, too long or naming a satellite out of range: refused, nothing stops.
    for (int c = 0; c < 3; c++) {
        ZrPeAlmMgr m(&time_, nullptr);
        ZrUtlSlogCodec r = recs[0];
        if (c == 0) r.length--;
        if (c == 1) r.length++;
        if (c == 2) r.data[r.cursor + 1] = 40;  // GPS number 40
        EXPECT_FALSE(m.DeserializeRecord(&r, true)) << c;
        EXPECT_FALSE(m.GetAnyAlmanac(0, 1, nullptr)) << c;
    }
}

TEST_F(AlmMgrTest, GlonassChannelWithoutAlmanac) {
    EXPECT_EQ(-8, alm_.GetGlnsChannel(10));
    ZrNvMem nv(nullptr, &time_, nullptr, nullptr);
    nv.m_uIgnoreMask = ZRNV_IGNORE_ROM_ALM;
    ZrPeAlmMgr m(&time_, &nv);
    EXPECT_EQ(-7, m.GetGlnsChannel(10));
    EXPECT_EQ(1, m.GetGlnsChannel(1));
}

}  // namespace

// ---- search planning -------------------------------------------------------------------------

namespace {

// Six planes; plane k holds PRNs 4k-3..4k at arguments of latitude 10, 50, 200 and 301
// degrees. Right ascensions are 60 degrees apart, plane 6 the lowest.
void LoadPlanes(ZrPeAlmMgr* m) {
    const double keys[4] = {10, 50, 200, 301};
    for (int k = 1; k <= 6; k++) {
        const double om = -170.0 + 60.0 * (k % 6);
        for (int s = 0; s < 4; s++) {
            double key = keys[s];
            if (key > 180) key -= 360;
            ZrAsstAlm a = Alm(u8(4 * k - 3 + s - 1), 73, s32(lround(key / 180 * 8388608)),
                              s32(lround(om / 180 * 8388608)));
            a.omega = 0;
            ASSERT_TRUE(m->SetAsstAlmanac(a));
        }
    }
}

std::vector<int> Ids(const ZrMeSigAid& a) {
    std::vector<int> v;
    for (int i = 0; i < a.m_usNumSvs; i++) v.push_back(a.m_aotEntries[i].m_usSvId);
    return v;
}

}  // namespace

// Without time or tracked satellites: the farthest pair of each plane, planes 1, 3, 5,
// 2, 4, 6, then the rest of each plane, then every PRN not yet listed.
TEST(AlmSearch, ColdStartSpreadsOverThePlanes) {
    ZrPeTimeManager tm;
    ZrPeAlmMgr m(&tm, nullptr);
    LoadPlanes(&m);
    ZrUtlSet96 none;
    ZrMeSigAid out;
    ASSERT_TRUE(m.GetSearchList(&none, &out, 0xE, 1, 0));
    const std::vector<int> want = {1,  3,  9, 11, 17, 19, 5,  7,  13, 15, 21, 23, 2,  4,  10, 12,
                                   18, 20, 6, 8,  14, 16, 22, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    EXPECT_EQ(want, Ids(out));
    EXPECT_EQ(0xE, out.m_aotEntries[0].m_usFlags);
    // The same (still no time, nothing new tracked): keep the previous list.
    EXPECT_FALSE(m.GetSearchList(&none, &out, 0xE, 1, 0));
}

// Without time but with a tracked satellite: it and its nearer plane neighbour first,
// then the other planes.
TEST(AlmSearch, TrackedSatelliteWithoutTime) {
    ZrPeTimeManager tm;
    ZrPeAlmMgr m(&tm, nullptr);
    LoadPlanes(&m);
    ZrUtlSet96 tracked;
    tracked.Insert(5);
    ZrMeSigAid out;
    ASSERT_TRUE(m.GetSearchList(&tracked, &out, 0xE, 1, 0));
    const std::vector<int> want = {5,  6,  1,  3,  9,  11, 17, 19, 13, 15, 21, 23, 2,  4,  10, 12,
                                   18, 20, 14, 16, 22, 24, 7,  8,  25, 26, 27, 28, 29, 30, 31, 32};
    EXPECT_EQ(want, Ids(out));
}

// GPS time with almanacs too old for an orbit (their week 30 weeks back): no distances to
// order by, so the planes spread the search as they do without time, not the PRN order.
TEST(AlmSearch, TimeWithoutAnOrbitKeepsThePlaneOrder) {
    const std::vector<int> cold = {1,  3,  9, 11, 17, 19, 5,  7,  13, 15, 21, 23, 2,  4,  10, 12,
                                   18, 20, 6, 8,  14, 16, 22, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    const std::vector<int> after5 = {5,  6,  1,  3,  9,  11, 17, 19, 13, 15, 21, 23, 2,  4,  10, 12,
                                     18, 20, 14, 16, 22, 24, 7,  8,  25, 26, 27, 28, 29, 30, 31, 32};
    const struct {
        const char* name;
        bool time;
        std::vector<int> tracked;
        const std::vector<int>& want;
    } cases[] = {
        {"no time, nothing tracked", false, {}, cold},
        {"no time, 5 tracked", false, {5}, after5},
        {"stale time, nothing tracked", true, {}, cold},
        {"stale time, 5 tracked", true, {5}, after5},
    };
    for (const auto& c : cases) {
        ZrPeTimeManager tm;
        if (c.time) {
            tm.InitializeWithGpsTime(kLms, kWeek + 30, kNowTow * 1000, 10);
            tm.m_uCurrentLms = kLms;
        }
        ZrPeAlmMgr m(&tm, nullptr);
        LoadPlanes(&m);
        ZrPeSatState st;
        EXPECT_FALSE(m.GetSatPos(0, 5, kLms, &st)) << c.name << ": the almanac still gives an orbit";
        ZrUtlSet96 tracked;
        for (int s : c.tracked) tracked.Insert((u32)s);
        ZrMeSigAid out;
        ASSERT_TRUE(m.GetSearchList(&tracked, &out, 0xE, 1, 0)) << c.name;
        EXPECT_EQ(c.want, Ids(out)) << c.name;
    }
}

// With GPS time: the tracked satellites, then the others by distance from their mean.
TEST(AlmSearch, WarmStartByDistanceFromTheTrackedOnes) {
    ZrPeTimeManager tm;
    tm.InitializeWithGpsTime(kLms, kWeek, kNowTow * 1000, 10);
    tm.m_uCurrentLms = kLms;
    ZrPeAlmMgr m(&tm, nullptr);
    LoadPlanes(&m);
    ZrUtlSet96 tracked;
    tracked.Insert(9);
    tracked.Insert(14);
    tracked.Insert(60);  // GLONASS: not a GPS member
    ZrMeSigAid out;
    ASSERT_TRUE(m.GetSearchList(&tracked, &out, 0xE, 1, 0));
    std::vector<int> got = Ids(out);
    ASSERT_EQ(32u, got.size());
    EXPECT_EQ(9, got[0]);
    EXPECT_EQ(14, got[1]);
    // Distances worked out here from RTKLIB's positions of the same almanacs.
    double pos[33][3];
    for (int prn = 1; prn <= 24; prn++) {
        ZrAsstAlm a;
        ASSERT_TRUE(m.GetPackedAlmanac(u8(prn - 1), &a));
        rtk_alm_t r;
        memset(&r, 0, sizeof r);
        r.sat = satno(1, prn);
        r.toas = a.toa * 4096.0;
        r.toa = gpst2time(kWeek, r.toas);
        r.A = pow(a.sqrtA / 2048.0, 2);
        r.e = a.e / 2097152.0;
        r.i0 = (a.deltaI / 524288.0 + 0.30) * kPi;
        r.OMG0 = a.omega0 / 8388608.0 * kPi;
        r.omg = a.omega / 8388608.0 * kPi;
        r.M0 = a.m0 / 8388608.0 * kPi;
        r.OMGd = a.omegaDot / 274877906944.0 * kPi;
        double dts;
        alm2pos(gpst2time(kWeek, kNowTow), &r, pos[prn], &dts);
    }
    double mean[3];
    for (int i = 0; i < 3; i++) mean[i] = (pos[9][i] + pos[14][i]) / 2;
    // PRNs 25-32 have no almanac: they come last, in order.
    for (int prn = 25; prn <= 32; prn++) EXPECT_EQ(prn, got[size_t(prn - 1)]);
    double last = -1;
    for (size_t k = 2; k < 24; k++) {
        const double* p = pos[got[k]];
        const double d = sqrt(pow(p[0] - mean[0], 2) + pow(p[1] - mean[1], 2) + pow(p[2] - mean[2], 2));
        EXPECT_GE(d, last - 1.0) << "position " << k << " PRN " << got[k];
        last = d;
    }
    // Hot: time valid and more than two tracked at the previous search: keep that list.
    tracked.Insert(20);
    ASSERT_TRUE(m.GetSearchList(&tracked, &out, 0xE, 1, 0));
    EXPECT_FALSE(m.GetSearchList(&tracked, &out, 0xE, 1, 0));
}

TEST(AlmSearch, GlonassIdsInterleaved) {
    ZrPeTimeManager tm;
    ZrPeAlmMgr m(&tm, nullptr);
    ZrUtlSet96 none;
    ZrMeSigAid out;
    ASSERT_TRUE(m.GetSearchList(&none, &out, 0xE, 1, 1));  // no almanac: PRNs in order
    const std::vector<int> got = Ids(out);
    std::vector<int> want = {1, 2, 52, 3, 4, 53, 5, 54};
    for (int prn = 6, g = 55; prn <= 32; prn++) {
        want.push_back(prn);
        if (g < 66) want.push_back(g++);
    }
    EXPECT_EQ(want, got);
    // GLONASS only.
    ZrPeAlmMgr m2(&tm, nullptr);
    ASSERT_TRUE(m2.GetSearchList(&none, &out, 0xE, 0, 1));
    std::vector<int> glns;
    for (int g = 52; g <= 65; g++) glns.push_back(g);
    EXPECT_EQ(glns, Ids(out));
}

// Satellites below the horizon, nearest first and then one per bearing sector in turn.
TEST_F(AlmMgrTest, InvisibleSatellitesInSearchOrder) {
    LoadPlanes(&alm_);
    const double place[2] = {47.3769, 8.5417};
    ZrUtlSet96 set;
    s32 list[32];
    int count = -1;
    alm_.ComputeVisibility(0, kLms, place[0], place[1], 408.0, &set, list, &count);
    ASSERT_GT(count, 4);
    double user[3];
    const double pr[3] = {place[0] * kPi / 180, place[1] * kPi / 180, 408.0};
    pos2ecef(pr, user);
    const ZrPeEcef u = {user[0], user[1], user[2]};
    // Central angle and bearing of each satellite's sub-point, by hand.
    double dist[33] = {};
    int sector[33] = {};
    for (int prn = 1; prn <= 24; prn++) {
        ZrPeSatState s;
        ASSERT_TRUE(alm_.GetSatPos(0, prn, kLms, &s));
        double r[3] = {s.x, s.y, s.z}, g[3];
        ecef2pos(r, g);
        const double dlon = g[1] - pr[1];
        const double c = sin(pr[0]) * sin(g[0]) + cos(pr[0]) * cos(g[0]) * cos(dlon);
        dist[prn] = acos(c > 1 ? 1 : c);
        double b = atan2(sin(dlon) * cos(g[0]), cos(pr[0]) * sin(g[0]) - sin(pr[0]) * cos(g[0]) * cos(dlon));
        if (b < 0) b += 2 * kPi;
        sector[prn] = int(b / (kPi / 4));
        ZrPeAlmanac a;
        ASSERT_TRUE(alm_.GetAlmanac(0, prn, &a, true));
        EXPECT_EQ(!alm_.IsAboveHorizon(0, kNowTow - a.toa, u, a), set.IsMember(prn)) << prn;
    }
    // The first is the nearest of all; the first entries are the nearest of their sectors.
    int nearest = 0;
    for (int prn = 1; prn <= 32; prn++)
        if (set.IsMember(prn) && (nearest == 0 || dist[prn] < dist[nearest])) nearest = prn;
    EXPECT_EQ(nearest, list[0]);
    bool seen[9] = {};
    int distinct = 0;
    for (int prn = 1; prn <= 32; prn++)
        if (set.IsMember(prn) && !seen[sector[prn]]) {
            seen[sector[prn]] = true;
            distinct++;
        }
    for (int i = 0; i < distinct; i++) {
        for (int prn = 1; prn <= 32; prn++) {
            if (set.IsMember(prn) && sector[prn] == sector[list[i]]) {
                EXPECT_LE(dist[list[i]], dist[prn] + 1e-9) << "entry " << i;
            }
        }
        for (int j = 0; j < i; j++) EXPECT_NE(sector[list[i]], sector[list[j]]) << i << " " << j;
    }
}
