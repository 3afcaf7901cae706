// XEV files built by a writer of the test's own (field widths typed from the record
// layout, digest from OpenSSL), fed in every chunk size.
#include "zrpe_xeoreader.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <string.h>

#include <vector>

#include "zrpe_asstmgr.h"
#include "zrpe_test_eph.h"
#include "zrpe_test_xev.h"
#include "zrutl_test_sink.h"

namespace {

// The tests read the reader's log lines back through sink. xeo has no other managers linked unless
// a test calls SetLinks.
class XeoReaderTest : public ::testing::Test {
  protected:
    XeoReaderTest() : log(&sink) {}
    // chunk must be at least 1, or the loop would not move. IsComplete closes the digest, so a
    // reader takes one file; its destructor, which passes a complete file on, runs when the
    // caller's scope ends.
    bool Feed(ZrPeXeoReader& r, const std::vector<u8>& f, size_t chunk) {
        for (size_t at = 0; at < f.size(); at += chunk)
            r.FeedData(f.data() + at, (u32)std::min(chunk, f.size() - at));
        return r.IsComplete();
    }
    ZrTestSink sink;
    ZrTestLog log;
    ZrPeXeoMgr xeo;
};

// Reads one file of six records in many chunk sizes, so the header, record heads and bodies are
// split at varying places; the decoded values must not depend on where.
TEST_F(XeoReaderTest, EveryChunkSizeGivesTheWrittenRecords) {
    std::vector<Orbit> gps, gln;
    for (u32 s : {0u, 5u, 31u}) gps.push_back(MakeOrbit(s, s + 1));
    for (u32 s : {0u, 23u}) gln.push_back(MakeOrbit(s, s + 40));
    std::vector<Geo> geos = {MakeGeo(33, 1), MakeGeo(51, 2)};
    BitWriter gb;
    gb.Put(1, 5);
    gb.Align();
    // A record is 223 bits, so without padding the second GEO starts at the last bit of the
    // seventh word.
    for (auto& g : geos) PutFields(gb, kGeoW, g.v, 15);  // unaligned packing
    s64 alm[12];
    for (int i = 0; i < 12; i++) alm[i] = Fit(kAlmW[i], 900 + i);
    alm[0] = 7;
    BitWriter ab;
    ab.Put(0, 5);  // 0: one record
    ab.Align();
    PutFields(ab, kAlmW, alm, 12);
    // -2048 and 524287 are the ends of the signed 12-bit and 20-bit fields, and -1 has every bit
    // set, so sign extension is tested.
    s64 aux[5] = {12, -2048, 524287, -1, 3};
    BitWriter xb;
    xb.Put(0, 5);
    xb.Align();
    PutFields(xb, kAuxW, aux, 5);
    std::vector<u8> list = {0, 0, 0, 2, 0xFF, 0x4C, 0x00, 0x8A, 0x02, 0xD6, 0x00, 0x83};
    auto f = File({OrbitList(0, gps),
                   OrbitList(2, gln, true),
                   {ZRPE_XEV_GEOS, 0x10, gb.Bytes()},
                   {ZRPE_XEV_ALMANACS, 0, ab.Bytes()},
                   {ZRPE_XEV_AUX, 0, xb.Bytes()},
                   {ZRPE_XEV_GEO_LIST, 0, list}});
    for (size_t chunk = 1; chunk <= f.size(); chunk++) {
        SCOPED_TRACE(chunk);
        ZrPeXeoReader r(&xeo, 0, nullptr);
        ASSERT_TRUE(Feed(r, f, chunk));
        EXPECT_EQ(r.m_age1, 100u);
        EXPECT_EQ(r.m_age2, 200u);
        for (auto& o : gps) ExpectOrbit(r.m_gps[o.v[0]], o);
        for (auto& o : gln) ExpectOrbit(r.m_gln[o.v[0]], o);
        EXPECT_EQ(r.m_gps[1].svIndex, 255u);
        for (auto& g : geos) {
            const ZrPeSbasGeoNav& n = r.m_geo[g.v[0] - 33];
            const s64 got[15] = {n.svId,  n.week,  n.t0,   n.ura,  n.x,    n.y,    n.z,   n.xRate,
                                 n.yRate, n.zRate, n.xAcc, n.yAcc, n.zAcc, n.aGf0, n.aGf1};
            for (int i = 0; i < 15; i++) EXPECT_EQ(got[i], g.v[i]) << "GEO field " << i;
        }
        const ZrAsstAlm& a = r.m_alm[7];
        const s64 got[12] = {a.satellite, a.e,      a.toa,   a.deltaI, a.omegaDot, a.week,
                             a.sqrtA,     a.omega0, a.omega, a.m0,     a.af0,      a.af1};
        for (int i = 0; i < 12; i++) EXPECT_EQ(got[i], alm[i]) << "almanac field " << i;
        EXPECT_EQ(r.m_aux[11].svNumber, 12);
        EXPECT_EQ(r.m_aux[11].value[0], -2048);
        EXPECT_EQ(r.m_aux[11].value[1], 524287);
        EXPECT_EQ(r.m_aux[11].value[2], -1);
        EXPECT_EQ(r.m_geoCount, 2);
        EXPECT_EQ(r.m_geoList[0], 0xFF4C008Au);
        if (chunk > 64) chunk += 7;  // the large sizes in steps
    }
}

// The expected log line tells which check caught the damage: Parse prints an error code, while
// damage found at the end shows as the destructor's integrity line.
TEST_F(XeoReaderTest, DamagedFilesAreRefusedWhole) {
    std::vector<Orbit> gps = {MakeOrbit(3, 1)};
    auto good = File({OrbitList(0, gps)});
    // A file that is cut or shorter than announced leaves Parse waiting for more bytes, so it
    // reports no error; the byte counts in IsComplete refuse it.
    struct Case {
        const char* name;
        std::vector<u8> file;
        const char* log;
    } cases[] = {
        {"digest", File({OrbitList(0, gps)}, 0, true), "XEV ignored (integrity)"},
        {"longer than its header", File({OrbitList(0, gps)}, -4), "XEV error code"},
        {"shorter than its header", File({OrbitList(0, gps)}, 4), "XEV ignored (integrity)"},
        {"cut", std::vector<u8>(good.begin(), good.end() - 5), "XEV ignored (integrity)"},
        {"unknown record", File({{9, 0, {0, 0, 0, 0}}}), "XEV error code"},
        {"odd body length", File({{ZRPE_XEV_AUX, 0, {0, 0, 0}}}), "XEV error code"},
        {"GEO list of 20", File({{ZRPE_XEV_GEO_LIST, 0, std::vector<u8>(84, 0)}}), "XEV error code"},
        {"count beyond the body", File({{ZRPE_XEV_ORBITS, 0, {0xF8, 0, 0, 0, 0, 0, 0, 0}}}),
         "XEV error code"},
        {"nothing", {}, "XEV not read (no data)"},
    };
    // The low byte of the count, behind the 28-byte header and the 4-byte record head. It becomes
    // 20, one over the limit, and the body is long enough for 20 entries. Index 6 depends on the
    // order of cases.
    cases[6].file[28 + 4 + 3] = 20;
    for (auto& c : cases) {
        for (size_t chunk : {(size_t)1, (size_t)13}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(chunk);
            sink.lines.clear();
            {
                // The inner scope makes the destructor write its line before the sink is read.
                ZrPeXeoReader r(&xeo, 0, nullptr);
                if (!c.file.empty()) {
                    EXPECT_FALSE(Feed(r, c.file, chunk));
                }
            }
            EXPECT_NE(sink.All().find(c.log), std::string::npos) << sink.All();
        }
    }
    ZrPeXeoReader r(&xeo, 0, nullptr);
    EXPECT_TRUE(Feed(r, good, 3));
}

// Calls the decoder without Parse, so the test sets m_constellation itself, as ParseRecord would;
// the packing stays 0 from the constructor, which means aligned records.
TEST_F(XeoReaderTest, BadIndexesDropTheRecordAndReadOn) {
    ZrPeXeoReader r(&xeo, 0, nullptr);
    std::vector<Orbit> o = {MakeOrbit(40, 1), MakeOrbit(2, 2)};
    auto rec = OrbitList(0, o);
    ZrPeBitReader br(rec.body.data(), 0);
    r.m_constellation = 0;
    EXPECT_FALSE(r.DecodeOrbitList(br, rec.body.data() + rec.body.size()));
    // The record after the bad slot 40 is still stored, though the list as a whole returned false.
    ExpectOrbit(r.m_gps[2], o[1]);
    // GLONASS has 24 slots.
    std::vector<Orbit> g = {MakeOrbit(24, 3), MakeOrbit(23, 4)};
    auto rg = OrbitList(2, g);
    ZrPeBitReader bg(rg.body.data(), 0);
    r.m_constellation = 2;
    EXPECT_FALSE(r.DecodeOrbitList(bg, rg.body.data() + rg.body.size()));
    ExpectOrbit(r.m_gln[23], g[1]);
    // Another constellation: read and dropped.
    ZrPeBitReader bq(rec.body.data(), 0);
    r.m_constellation = 1;
    // Slot 40 does not fail the list here, as slots of other constellations are not tested.
    EXPECT_TRUE(r.DecodeOrbitList(bq, rec.body.data() + rec.body.size()));
}

// Descriptors: present, delta, signed, width - 1.
void PutDesc(BitWriter& b, bool present, bool delta, bool sign, int width) {
    b.Put(present, 1);
    b.Put(delta, 1);
    b.Put(sign, 1);
    // Width 32 is written as 31, the most 5 bits hold; an absent field still writes its 5 bits, so
    // a descriptor stays one byte.
    b.Put(present ? width - 1 : 0, 5);
}

TEST_F(XeoReaderTest, OrbitDeltasUpdateNamedSlotsAndEmptyTheRest) {
    std::vector<Orbit> full;
    for (u32 s = 0; s < 32; s++)
        if (s != 6) full.push_back(MakeOrbit(s, s + 1));
    // Deltas: field 0 (slot, 6 bits), field 19 (M0) as a signed 12-bit delta, field 24 (toe)
    // replaced by a 16-bit value; slot 6 was empty and stays so.
    BitWriter d;
    for (int f = 0; f < 36; f++) {
        if (f == 0)
            PutDesc(d, true, false, false, 6);
        else if (f == 19)
            PutDesc(d, true, true, true, 12);
        else if (f == 24)
            PutDesc(d, true, false, false, 16);
        else
            PutDesc(d, false, false, false, 0);
    }
    d.Align();
    d.Put(2, 5);
    d.Align();
    const s64 recs[3][3] = {{2, -100, 777}, {6, 5, 1}, {40, 1, 1}};
    // Each record takes 6 + 12 + 16 = 34 bits, and the three follow one another without padding.
    for (auto& r3 : recs) {
        d.Put((u64)r3[0], 6);
        // The mask cuts two's complement to the field width: -100 becomes 0xF9C, which the reader
        // sign-extends back.
        d.Put((u64)r3[1] & 0xFFF, 12);
        d.Put((u64)r3[2], 16);
    }
    auto f = File({OrbitList(0, std::vector<Orbit>(full.begin(), full.begin() + 16)),
                   OrbitList(0, std::vector<Orbit>(full.begin() + 16, full.end())),
                   {ZRPE_XEV_ORBIT_DELTAS, 0, d.Bytes()}});
    ZrPeXeoReader r(&xeo, 0, nullptr);
    EXPECT_FALSE(Feed(r, f, 17));  // the bad slot 40 fails the file
    Orbit want = full[2];
    want.v[19] = (s32)((u32)want.v[19] + (u32)-100);
    want.v[24] = 777;
    // The failed file is not handed to the manager, but the reader's own tables keep what was
    // decoded and can be checked.
    ExpectOrbit(r.m_gps[2], want);
    for (u32 s = 0; s < 32; s++)
        if (s != 2) {
            EXPECT_EQ(r.m_gps[s].svIndex, 255u) << s;
        }
}

// GEO 44 has a good delta record, but it comes after number 20, which ends the list, so its slot
// is emptied like that of 35, which no delta record names.
TEST_F(XeoReaderTest, GeoDeltaWithBadIdStopsAndEmptiesTheRest) {
    std::vector<Geo> geos = {MakeGeo(35, 1), MakeGeo(40, 2), MakeGeo(44, 3)};
    BitWriter gb;
    gb.Put(2, 5);
    gb.Align();
    for (auto& g : geos) {
        PutFields(gb, kGeoW, g.v, 15);
        gb.Align();
    }
    BitWriter d;
    for (int f = 0; f < 15; f++) {
        if (f == 0)
            PutDesc(d, true, false, false, 6);
        else if (f == 4)
            PutDesc(d, true, true, true, 8);
        else
            PutDesc(d, false, false, false, 0);
    }
    d.Align();
    d.Put(2, 5);
    d.Align();
    for (auto& r2 : {std::pair<int, int>{40, -3}, {20, 1}, {44, 1}}) {
        d.Put((u64)r2.first, 6);
        d.Put((u64)r2.second & 0xFF, 8);
    }
    auto f = File({{ZRPE_XEV_GEOS, 0, gb.Bytes()}, {ZRPE_XEV_GEO_DELTAS, 0, d.Bytes()}});
    ZrPeXeoReader r(&xeo, 0, nullptr);
    EXPECT_FALSE(Feed(r, f, 5));
    EXPECT_EQ(r.m_geo[40 - 33].svId, 40);
    // -3 was sent as 0xFD in 8 bits; y has no delta and keeps its old value.
    EXPECT_EQ(r.m_geo[40 - 33].x, (s32)geos[1].v[4] - 3);
    EXPECT_EQ(r.m_geo[40 - 33].y, (s32)geos[1].v[5]);
    EXPECT_EQ(r.m_geo[35 - 33].svId, 0);
    EXPECT_EQ(r.m_geo[44 - 33].svId, 0);
}

// The destructor must stay quiet too: the inner scope ends before the log is checked, and the line
// about a file not read must be missing.
TEST_F(XeoReaderTest, WithoutManagerNothingIsTaken) {
    sink.lines.clear();
    {
        ZrPeXeoReader r(nullptr, 0, nullptr);
        EXPECT_EQ(r.m_state, 23u);
        u8 b[40] = {};
        r.FeedData(b, sizeof b);
        EXPECT_EQ(r.m_total, 0u);
    }
    EXPECT_NE(sink.All().find("XEV error in initialization"), std::string::npos);
    EXPECT_EQ(sink.All().find("XEV not read"), std::string::npos);
}

// A complete file's orbits, almanacs and auxiliary records reach their managers; a
// damaged one leaves them untouched.
TEST_F(XeoReaderTest, CompleteFileReachesTheManagers) {
    const uint32_t kToe = 345600;
    ZrPeTimeManager time;
    // The clock is set 600000 ms before kToe and then moved on by the same amount, so the file is
    // applied at the orbit's own reference time.
    time.InitializeWithGpsTime(5000000, 2200, kToe * 1000 - 600000, 10);
    time.m_uCurrentLms = 5600000;
    ZrPeAsstPosMgr pos(nullptr, &time);
    ZrPeClkCalibrateMgr cal(&time, nullptr);
    ZrPeAlmMgr alm(&time, nullptr);
    ZrPeRangeAidGen aid;
    ZrPeEphMgr gps(0, &time, nullptr, &pos, &aid, &alm, &xeo, &cal);
    xeo.SetLinks(&alm, &gps, nullptr, nullptr);

    const ZrAsstEph e = zrpe_test_asst_eph(5, kToe, 3);
    Orbit o;
    u32 w[35];
    memcpy(w, &e, sizeof w);
    // Signed words go through s32 so that negative values stay negative in s64. The 36th field has
    // no word in ZrAsstEph and is written as 0.
    for (int i = 0; i < 35; i++) o.v[i] = kOrbitW[i].sign ? (s64)(s32)w[i] : (s64)w[i];
    o.v[35] = 0;
    s64 aux[5] = {5, 1, 2, 3, 4};
    BitWriter xb;
    xb.Put(0, 5);
    xb.Align();
    PutFields(xb, kAuxW, aux, 5);
    const std::vector<Rec> recs = {OrbitList(0, {o}), {ZRPE_XEV_AUX, 0, xb.Bytes()}};

    {
        // GPS seconds: week 2200 times 604800 plus the second of the week.
        ZrPeXeoReader r(&xeo, 2200 * 604800 + kToe, nullptr);
        EXPECT_FALSE(Feed(r, File(recs, 0, true), 11));
    }
    ZrAsstEph out;
    EXPECT_EQ(0, gps.GetAsstEph(5, &out, nullptr));
    EXPECT_EQ(xeo.FindAux(0, 5)->svNumber, 0);
    u8 id[16];
    EXPECT_EQ(0u, xeo.GetFileId(id, sizeof id));

    const std::vector<u8> f = File(recs);
    {
        ZrPeXeoReader r(&xeo, 2200 * 604800 + kToe, nullptr);
        EXPECT_TRUE(Feed(r, f, 11));
    }
    // Can be checked only now, as ApplyFile runs in the reader's destructor at the end of the
    // scope above.
    ASSERT_EQ(1, gps.GetAsstEph(5, &out, nullptr));
    EXPECT_EQ(out.sqrtA, e.sqrtA);
    EXPECT_EQ(out.m0, e.m0);
    EXPECT_EQ(out.toe, e.toe);
    ASSERT_EQ(xeo.FindAux(0, 5)->svNumber, 5);
    EXPECT_EQ(xeo.FindAux(0, 5)->value[3], 4);
    ASSERT_EQ(16u, xeo.GetFileId(id, sizeof id));
    EXPECT_EQ(0, memcmp(id, f.data() + 12, 16));  // the file's digest

    // The same file keeps what was marked bad; another one empties it.
    xeo.MarkSatBad(0, 5);
    {
        ZrPeXeoReader r(&xeo, 0, nullptr);
        EXPECT_TRUE(Feed(r, f, 64));
    }
    EXPECT_TRUE(xeo.IsSatBad(0, 5));
    {
        // Holds the auxiliary record alone, so its digest differs from that of f.
        ZrPeXeoReader r(&xeo, 0, nullptr);
        EXPECT_TRUE(Feed(r, File({{ZRPE_XEV_AUX, 0, xb.Bytes()}}), 64));
    }
    EXPECT_FALSE(xeo.IsSatBad(0, 5));
}

}  // namespace
