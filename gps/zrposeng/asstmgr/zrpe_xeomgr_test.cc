// The XEV manager: a complete file's records reach every manager that owns them (GPS and
// GLONASS orbits, SBAS GEO list and navigation, UTC, GLONASS time) under the age rules, a
// damaged file reaches none; the bad sets, identity, times and auxiliary records survive a
// restart through records 36 and 52.
#include "asstmgr/zrpe_xeomgr.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "asstmgr/zrpe_asstmgr.h"
#include "asstmgr/zrpe_test_asst.h"
#include "zrpe_test_eph.h"
#include "zrpe_test_log.h"
#include "zrpe_test_xev.h"
#include "zrutl_slog_codec.h"

namespace {

// Four days into the week in seconds; orbits and the clock of the fixture are both built around
// it.
const u32 kToe = 345600;

// Keeps each written record as text, so that a test can decode it again and feed it to a second
// manager, as a restart would.
class LineSink : public ZrUtlNvSink {
  public:
    void WriteNv(u32, const char* text, u32 length) override { lines.emplace_back(text, length); }
    std::vector<std::string> lines;
};

// Turns sink lines back into codecs, using one decoder for all lines and a line number that counts
// from 1. Lines that yield no record are left out, so callers check the size of the result.
// Records are copied because the decoder is local.
std::vector<ZrUtlSlogCodec> DecodeAll(const std::vector<std::string>& lines) {
    std::vector<ZrUtlSlogCodec> out;
    ZrUtlSlogDecoder d;
    u32 n = 0;
    for (const std::string& l : lines) {
        std::string t = l;
        if (!t.empty() && t.back() == '\n') t.pop_back();
        if (ZrUtlSlogCodec* r = d.DecodeLine(t.c_str(), (u32)t.size(), ++n)) out.push_back(*r);
    }
    return out;
}

// Most significant byte first: 0x01020304 is appended as 01 02 03 04.
void Be32(std::vector<u8>& b, u32 v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back((u8)(v >> s));
}

// The record holds a1 before a0, then six single bytes and two zero bytes, 16 bytes in all.
Rec UtcRec(s32 a1, s32 a0, u8 tot, u8 wnt, s8 dtls, u8 wnlsf, u8 dn, s8 dtlsf) {
    std::vector<u8> b;
    Be32(b, (u32)a1);
    Be32(b, (u32)a0);
    for (u8 v : {tot, wnt, (u8)dtls, wnlsf, dn, (u8)dtlsf, (u8)0, (u8)0}) b.push_back(v);
    return {ZRPE_XEV_UTC, 0, b};
}

Rec GlnTimeRec(u8 n4, s8 kp, u16 na, s32 tauC, s32 tauGps) {
    // The 16-bit na is split by hand, high byte first, to match the byte order Be32 uses.
    std::vector<u8> b = {n4, (u8)kp, (u8)(na >> 8), (u8)na};
    Be32(b, (u32)tauC);
    Be32(b, (u32)tauGps);
    return {ZRPE_XEV_GLN_TIME, 0, b};
}

Rec GeoListRec(const std::vector<std::pair<u8, s16>>& geos) {
    std::vector<u8> b;
    Be32(b, (u32)geos.size());
    // PRN in the low byte, longitude in tenths of a degree in the upper half. {122, -155} becomes
    // 0xFF65007A, which ApplyGeoList turns back into -15.5.
    for (auto& g : geos) Be32(b, (u32)(u16)g.second << 16 | g.first);
    return {ZRPE_XEV_GEO_LIST, 0, b};
}

Rec GeoRec(const std::vector<Geo>& geos) {
    BitWriter b;
    // The count is stored as one less in five bits, so the list needs 1 to 32 entries; an empty
    // one would wrap.
    b.Put(geos.size() - 1, 5);
    b.Align();
    for (auto& g : geos) {
        PutFields(b, kGeoW, g.v, 15);
        b.Align();
    }
    return {ZRPE_XEV_GEOS, 0, b.Bytes()};
}

class XeoMgrTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The time is set ten minutes before kToe at local time 5000000 ms, and the next line
        // moves the local clock on by 600000 ms. The current time is then kToe, the same moment
        // Apply gives to the reader.
        box_.time.InitializeWithGpsTime(5000000, 2200, kToe * 1000 - 600000, 10);
        box_.time.m_uCurrentLms = 5600000;
    }
    // Feeds the file in small pieces, 13 bytes by default, so that records are split across calls;
    // the last piece is cut to what is left.
    void Apply(const std::vector<u8>& f, size_t chunk = 13) {
        ZrPeXeoReader r(&xeo(), 2200u * 604800u + kToe, nullptr);
        for (size_t at = 0; at < f.size(); at += chunk)
            r.FeedData(f.data() + at, (u32)std::min(chunk, f.size() - at));
    }
    ZrPeXeoMgr& xeo() { return box_.asst.m_xeo; }
    ZrPeTestLog log_;
    ZrPeTestAsst box_;
};

// A usable orbit of satellite number sv in the slot given.
Orbit GoodOrbit(int sv, u32 slot) {
    const ZrAsstEph e = zrpe_test_asst_eph(sv, kToe, 3);
    Orbit o;
    u32 w[35];
    memcpy(w, &e, sizeof w);
    // The orbit struct is taken as 35 raw words. Signed fields are sign-extended and the others
    // zero-extended, so that a negative value survives the widening to 64 bits.
    for (int i = 0; i < 35; i++) o.v[i] = kOrbitW[i].sign ? (s64)(s32)w[i] : (s64)w[i];
    // Word 0 is replaced by the slot, which for the orbits used here is the satellite number minus
    // one.
    o.v[0] = slot;
    o.v[35] = 0;
    return o;
}

// A GEO record that passes the SBAS manager's range checks.
Geo SaneGeo(u32 sv) {
    // MakeGeo supplies the record, and then all 15 values are overwritten with ones in range.
    Geo g = MakeGeo(sv, 3);
    const s64 v[15] = {sv,    2200, 3000, 2,   500000000, -20000000, 100000, 1000,
                       -2000, 300,  40,   -50, 60,        -700,      20};
    memcpy(g.v, v, sizeof v);
    return g;
}

// One file with six kinds of record checks the whole path from bytes to stores. The expected
// values are worked out from the raw fields, so a wrong scale or field order shows up as well as a
// missing record.
TEST_F(XeoMgrTest, EveryKindReachesItsManager) {
    const Orbit gpsOrbit = GoodOrbit(5, 4);
    const Orbit glnOrbit = GoodOrbit(7, 6);
    const std::vector<Rec> recs = {
        OrbitList(0, {gpsOrbit}),
        OrbitList(2, {glnOrbit}),
        GeoListRec({{135, 1330}, {122, -155}}),
        GeoRec({SaneGeo(40)}),
        UtcRec(-3000, 123456, 144, 77, 15, 80, 5, 16),
        GlnTimeRec(6, 1, 1000, 1 << 20, 1 << 12),
    };
    Apply(File(recs));
    // GPS and GLONASS orbits in their stores by number and slot.
    EXPECT_TRUE(box_.asst.m_gpsEph.IsPresent(5));
    EXPECT_TRUE(box_.asst.m_glnEph.IsPresent(7));
    ZrAsstEph e;
    ASSERT_EQ(1, box_.asst.m_glnEph.GetAsstEph(7, &e, nullptr));
    // Compares words 23 and 19 of the packed orbit with named fields, which would fail if the bit
    // packing had shifted the words.
    EXPECT_EQ((u32)(s32)glnOrbit.v[23], e.sqrtA);
    EXPECT_EQ((u32)(s32)glnOrbit.v[19], (u32)e.m0);
    // The GEO list from XEV data, west-positive tenths of a degree.
    ZrPeGeoListEntry g;
    // The list is given by PRN but looked up by SV id, which is 87 lower: 135 becomes 48 and 122
    // becomes 35.
    ASSERT_TRUE(box_.asst.m_waas.FindGeo(48, &g));
    EXPECT_EQ(133.0f, g.lon);
    ASSERT_TRUE(box_.asst.m_waas.FindGeo(35, &g));
    EXPECT_EQ(-15.5f, g.lon);
    EXPECT_EQ(1u, box_.asst.m_waas.m_uGeoFromXev);
    // GEO navigation scaled by the SBAS manager, source XEV.
    const ZrPeSbasGeoState* s = box_.asst.m_waas.GetSbasSat(40);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(3u, s->source);
    EXPECT_EQ(2200, s->week);  // the record's 10-bit week in the era of the time held
    // The raw time of 3000 is in units of 16 seconds, so 48000 is expected.
    EXPECT_EQ(3000u * 16u, s->t0);
    EXPECT_EQ(500000000 * 0.08, s->x);
    EXPECT_EQ(-700 * 4.65661287307739e-10, s->af0);
    // UTC and GLONASS time.
    ZrAsstUtc u;
    ASSERT_TRUE(box_.asst.m_utc.GetAsstUtc(&u));
    EXPECT_EQ(123456, u.a0);
    EXPECT_EQ(-3000, u.a1);
    EXPECT_EQ(15, u.dtls);
    EXPECT_EQ(16, u.dtlsf);
    // n4 = 6 stands for four-year steps from 1992, giving 2016.
    EXPECT_EQ(6u * 4u + 1992u, box_.glnTime.m_uUtcYear);
    // The two corrections have different scales: 2^20 becomes 2^-11 with a factor of 2^-31, while
    // 2^12 becomes 2^-18 with 2^-30.
    EXPECT_EQ(ldexp(1.0, -11), box_.glnTime.m_dTauC);
    EXPECT_EQ(ldexp(1.0, -18), box_.glnTime.m_dTauGps);
}

TEST_F(XeoMgrTest, DamagedFileReachesNothing) {
    const std::vector<Rec> recs = {OrbitList(2, {GoodOrbit(7, 6)}), GeoListRec({{135, 1330}}),
                                   GeoRec({SaneGeo(40)}), UtcRec(1, 2, 3, 4, 5, 6, 7, 8)};
    // The records would be accepted in a sound file, so their absence from every store checked
    // shows that the integrity failure stopped delivery.
    Apply(File(recs, 0, true));
    EXPECT_TRUE(log_.Has("XEV ignored (integrity)\n"));
    EXPECT_FALSE(box_.asst.m_glnEph.IsPresent(7));
    ZrPeGeoListEntry g;
    EXPECT_FALSE(box_.asst.m_waas.FindGeo(48, &g));
    EXPECT_EQ(nullptr, box_.asst.m_waas.GetSbasSat(40));
    ZrAsstUtc u;
    EXPECT_FALSE(box_.asst.m_utc.GetAsstUtc(&u));
    Apply(File(recs, 4));  // longer than its header says
    EXPECT_FALSE(box_.asst.m_glnEph.IsPresent(7));
}

TEST_F(XeoMgrTest, AgeRulesAndGlonassTimeOnlyWithOrbits) {
    // The two cases lie on either side of the UTC limit in ApplyFile. age1 is at its maximum in
    // both, so only age2 can decide.
    const struct {
        u32 age1, age2;
        bool utc;
    } cases[] = {{0xFFFFFFFFu, 4838399u, true}, {0xFFFFFFFFu, 4838400u, false}};
    for (const auto& c : cases) {
        // A new set of managers per case, because UTC accepted in the first would otherwise still
        // be there in the second.
        ZrPeTestAsst b;
        b.time.InitializeWithGpsTime(5000000, 2200, kToe * 1000 - 600000, 10);
        {
            ZrPeXeoReader r(&b.asst.m_xeo, 0, nullptr);
            const std::vector<u8> f =
                File({UtcRec(1, 2, 3, 4, 5, 6, 7, 8), GlnTimeRec(6, 0, 1, 5, 5)}, 0, false, c.age1, c.age2);
            r.FeedData(f.data(), (u32)f.size());
        }
        ZrAsstUtc u;
        EXPECT_EQ(c.utc, b.asst.m_utc.GetAsstUtc(&u)) << c.age2;
        // Both files carry a GLONASS time record, so the year stays 0 only because no orbit came
        // with it.
        EXPECT_EQ(0u, b.glnTime.m_uUtcYear);  // no GLONASS orbit: no GLONASS time
    }
}

TEST_F(XeoMgrTest, GeoListOfTwentyIgnored) {
    u32 entries[20];
    // PRN 120 is SV id 33, so looking up 33 tells whether the list was taken. Twenty entries are
    // one too many, and 19 is the largest list accepted.
    for (u32 i = 0; i < 20; i++) entries[i] = 120 + i;
    xeo().ApplyGeoList(entries, 20);
    ZrPeGeoListEntry g;
    EXPECT_FALSE(box_.asst.m_waas.FindGeo(33, &g));
    xeo().ApplyGeoList(entries, 0);
    EXPECT_FALSE(box_.asst.m_waas.FindGeo(33, &g));
    xeo().ApplyGeoList(entries, 19);
    EXPECT_TRUE(box_.asst.m_waas.FindGeo(33, &g));
}

TEST_F(XeoMgrTest, BadSetsIdentityAndTimesAcrossARestart) {
    // The file comes first for two reasons: without an identity SerializeBad writes nothing, and a
    // new identity would empty sets marked earlier.
    Apply(File({GeoListRec({{135, 1330}})}));
    xeo().MarkSatBad(0, 5);
    xeo().MarkSatBad(2, 17);
    xeo().SetValidity(0, 1000, 2000);
    xeo().SetValidity(3, 3000, 4000);
    xeo().SerializeBad(nullptr);
    // Number 5 is bit 0x20 and number 17 is bit 0x20000; constellations with an empty set are not
    // printed.
    EXPECT_TRUE(log_.Has("XEV_BAD { GPS 0x20 GLNS 0x20000 }\n"));
    LineSink sink;
    xeo().SerializeBad(&sink);
    std::vector<ZrUtlSlogCodec> recs = DecodeAll(sink.lines);
    ASSERT_EQ(1u, recs.size());
    EXPECT_EQ(36u, recs[0].type);
    EXPECT_EQ(6u, recs[0].version);

    ZrPeXeoMgr b;
    // Reading moves the cursor, so each attempt works on a fresh copy of the record.
    ZrUtlSlogCodec r = recs[0];
    ASSERT_TRUE(b.ReadBadRecord(&r, true));
    EXPECT_TRUE(b.IsSatBad(0, 5));
    EXPECT_TRUE(b.IsSatBad(2, 17));
    EXPECT_FALSE(b.IsSatBad(0, 6));
    EXPECT_EQ(1000u, b.GetTimeA(0));
    EXPECT_EQ(4000u, b.GetTimeB(3));
    u8 id[16], id2[16];
    ASSERT_EQ(16u, b.GetFileId(id, 16));
    xeo().GetFileId(id2, 16);
    EXPECT_EQ(0, memcmp(id, id2, 16));
    // Read while the identity is already valid: nothing changes.
    b.ClearSatBad(0, 5);
    r = recs[0];
    // Bit 5 is set in the record but was just cleared in b, so it would return if the refused
    // record had changed anything.
    EXPECT_FALSE(b.ReadBadRecord(&r, true));
    EXPECT_FALSE(b.IsSatBad(0, 5));

    // Version 1: the GPS set as two words, then the identity.
    ZrUtlSlogCodec v1;
    v1.Init(36, 1);
    // 0x30 has bits 4 and 5 set, the two numbers checked below.
    zrutl_slog_write_u32(&v1, 0x30);
    zrutl_slog_write_u32(&v1, 0);
    zrutl_slog_write_u16(&v1, 16);
    zrutl_slog_write_bytes(&v1, id, 16);
    // Fields are read from byte 1, so the cursor is put there by hand for a codec that was written
    // and not decoded.
    v1.cursor = 1;
    ZrPeXeoMgr c;
    ASSERT_TRUE(c.ReadBadRecord(&v1, true));
    EXPECT_TRUE(c.IsSatBad(0, 4));
    EXPECT_TRUE(c.IsSatBad(0, 5));
    // Version 1 carries no times, so the constructor's 0 remains.
    EXPECT_EQ(0u, c.GetTimeA(0));
    EXPECT_EQ(16u, c.GetFileId(id2, 16));

    // Damaged: one byte short, a set count that is not whole words, another version.
    const struct {
        int cut;
        int countAt;
        u8 version;
    } bad[] = {{1, -1, 6}, {0, 1, 6}, {0, -1, 7}};
    for (const auto& k : bad) {
        ZrUtlSlogCodec d = recs[0];
        d.length = (u16)(d.length - k.cut);
        // Byte 1 is the byte count of the first set; 5 is not a multiple of four, so
        // ReadCountedSet refuses it.
        if (k.countAt >= 0) d.data[k.countAt] = 5;
        d.version = k.version;
        d.cursor = 1;
        ZrPeXeoMgr m;
        EXPECT_FALSE(m.ReadBadRecord(&d, true)) << k.cut << " " << k.countAt;
        // A refused record must leave no trace: no identity and no marked satellite, even where
        // the sets themselves were read without trouble.
        EXPECT_EQ(0u, m.GetFileId(id2, 16));
        EXPECT_FALSE(m.IsSatBad(0, 5));
    }
}

TEST_F(XeoMgrTest, AuxiliaryRecordsAcrossARestart) {
    ZrPeXeoAux a = {9, {-5, 100, -200, 300}};
    xeo().ApplyAux(0, &a);
    // 32 is the highest number that has a slot, so this checks the upper end of the array and of
    // the write loop.
    ZrPeXeoAux z = {32, {1, 2, 3, 4}};
    xeo().ApplyAux(0, &z);
    LineSink sink;
    xeo().SerializeAux(&sink);
    std::vector<ZrUtlSlogCodec> recs = DecodeAll(sink.lines);
    // Two of the 32 slots are filled, and only those give a record.
    ASSERT_EQ(2u, recs.size());
    ZrPeXeoMgr b;
    for (ZrUtlSlogCodec& r : recs) EXPECT_TRUE(b.ReadAuxRecord(&r));
    ASSERT_EQ(9, b.FindAux(0, 9)->svNumber);
    EXPECT_EQ(-200, b.FindAux(0, 9)->value[2]);
    EXPECT_EQ(4, b.FindAux(0, 32)->value[3]);
    EXPECT_EQ(0, b.FindAux(0, 10)->svNumber);
    // A record of another constellation or a short one is not taken.
    ZrUtlSlogCodec o = recs[0];
    // Bytes 1 to 4 hold the file value, so byte 5 is the constellation. With 2 there, FindAux
    // finds no slot.
    o.data[5] = 2;
    o.cursor = 1;
    EXPECT_FALSE(b.ReadAuxRecord(&o));
    ZrUtlSlogCodec s = recs[0];
    // One byte less breaks the exact 22-byte size that ReadAuxRecord demands.
    s.length--;
    s.cursor = 1;
    EXPECT_FALSE(b.ReadAuxRecord(&s));
}

}  // namespace
