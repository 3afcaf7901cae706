// The assistance container and the small managers it holds: satellite numbering,
// stored ephemerides read by both ephemeris managers, the ionosphere model and the
// clock calibration of long-term orbits.
#include "asstmgr/zrpe_asstmgr.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "asstmgr/zrpe_test_asst.h"
#include "asstmgr/zrpe_test_subframes.h"
#include "instance/zrpe_msmtmgr.h"
#include "poscomp/zrpe_kf.h"
#include "zrsettings.h"
#include "zrpe_test_log.h"
#include "zrutl_slog_codec.h"

namespace {

const double kPi = 3.14159265358979;

// Collects the text of each stored record as its own string, copied by length, so the tests can
// decode the lines after the manager has finished writing.
class LineSink : public ZrUtlNvSink {
  public:
    void WriteNv(u32, const char* text, u32 length) override { lines.emplace_back(text, length); }
    std::vector<std::string> lines;
};

// Every record the lines hold, decoded.
std::vector<ZrUtlSlogCodec> DecodeAll(const std::vector<std::string>& lines) {
    // A line that yields no record is dropped without a failure, so the tests check the number of
    // records before they index the result.
    std::vector<ZrUtlSlogCodec> out;
    ZrUtlSlogDecoder d;
    u32 n = 0;
    for (const std::string& l : lines) {
        std::string t = l;
        if (!t.empty() && t.back() == '\n') t.pop_back();
        // The record is copied out of the pointer, because the decoder that produced it goes away
        // when this function returns.
        if (ZrUtlSlogCodec* r = d.DecodeLine(t.c_str(), (u32)t.size(), ++n)) out.push_back(*r);
    }
    return out;
}

// Builds a GLONASS string as received on channel k, which also fixes the SV id: channel -3 gives
// 56. The slot is written only into string 4 and bn only into string 2; for other strings the two
// arguments have no effect.
ZrMeGlnsString GlnString(int k, u32 number, u32 slot, u32 bn) {
    ZrMeGlnsString s;
    s.m_usSvId = (u16)(k + 59);
    s.m_cFcn = (s8)k;
    memset(s.m_aulWords, 0, sizeof s.m_aulWords);
    // Writes the n low bits of v, most significant first, at a bit offset counted from the top of
    // word 0. Slot 17 (binary 10001) at offset 70 sets bits 25 and 21 of word 2.
    auto put = [&](u32 offset, u32 n, u32 v) {
        for (u32 i = 0; i < n; i++) {
            const u32 b = offset + i;
            if ((v >> (n - 1 - i)) & 1) s.m_aulWords[b / 32] |= 1u << (31 - b % 32);
        }
    };
    put(1, 4, number);
    if (number == 2) put(5, 3, bn);
    if (number == 4) put(70, 5, slot);
    return s;
}

// Container tests at a fixed instant: local time 5000000 ms is week 1600, 345600 s, the start of
// the fifth day of the GPS week.
class AsstMgrTest : public ::testing::Test {
  protected:
    void SetUp() override {
        box_.time.InitializeWithGpsTime(5000000, 1600, 345600000, 10);
        box_.time.m_uCurrentLms = 5000000;
    }
    // The settings come before the box because members are built in declaration order, and the
    // container's constructor reads refClockAcc through the settings pointer.
    ZrSettings settings_;
    ZrPeTestAsst box_{&settings_};
    ZrPeAsstMgr& asst_ = box_.asst;
};

TEST_F(AsstMgrTest, LinksAreTheEngineObjects) {
    EXPECT_EQ(asst_.m_pTime, &box_.time);
    EXPECT_EQ(asst_.m_pGlnTime, &box_.glnTime);
    EXPECT_EQ(asst_.m_pRangeAid, &box_.rangeAid);
    EXPECT_EQ(asst_.m_pSettings, &settings_);
    // The managers reach the same time manager and settings: stitching follows them.
    EXPECT_EQ(asst_.m_gpsEph.m_pTime, &box_.time);
    EXPECT_EQ(asst_.m_qzssEph.m_pSettings, &settings_);
    EXPECT_EQ(asst_.m_clkCal.m_pTime, &box_.time);
}

// Checks both ends of each id range and the ids just outside them. Ids 52 and 65 are recognised as
// GLONASS yet report number 0, as no string has named a slot for these channels.
TEST_F(AsstMgrTest, SatelliteNumbering) {
    const struct {
        int sv, kind, number;
        bool found;
    } cls[] = {
        {0, 5, 0, false},  {1, 0, 1, true},   {32, 0, 32, true}, {33, 1, 1, true}, {51, 1, 19, true},
        {52, 2, 0, false}, {65, 2, 0, false}, {66, 3, 1, true},  {70, 3, 5, true}, {71, 5, 0, false},
    };
    for (const auto& c : cls) {
        // The outputs start at -1, a value ClassifySvId does not give, so an output left unwritten
        // for a refused id would show.
        int k = -1, n = -1;
        EXPECT_EQ(c.found, asst_.ClassifySvId(c.sv, &k, &n)) << c.sv;
        EXPECT_EQ(c.kind, k) << c.sv;
        EXPECT_EQ(c.number, n) << c.sv;
    }
    // The reverse direction returns 0 both for a constellation it does not know (4) and for a
    // GLONASS slot without a known channel (slot 5).
    const struct {
        int kind, number, sv;
    } make[] = {{0, 7, 7}, {1, 19, 51}, {3, 1, 66}, {4, 3, 0}, {2, 5, 0}};
    for (const auto& c : make) EXPECT_EQ(c.sv, asst_.MakeSvId(c.kind, c.number)) << c.kind << "/" << c.number;
}

// A GLONASS channel gets its slot from two string 4s that agree; health from string 2.
TEST_F(AsstMgrTest, GlonassSlotFromStrings) {
    ZrPeGlnSvStatusMgr& st = asst_.m_glnSvStatus;
    st.SetGlonassDataString(GlnString(-3, 4, 17, 0), 4);
    int k = 0, n = 0;
    EXPECT_FALSE(asst_.ClassifySvId(56, &k, &n));  // one string 4 is not yet a slot
    // The second string 4 arrives 30 s later with the same slot, and that repeat is what makes the
    // assignment count.
    box_.time.m_uCurrentLms += 30000;
    st.SetGlonassDataString(GlnString(-3, 4, 17, 0), 4);
    EXPECT_TRUE(asst_.ClassifySvId(56, &k, &n));
    EXPECT_EQ(2, k);
    EXPECT_EQ(17, n);
    EXPECT_EQ(56, asst_.MakeSvId(2, 17));
    ZrPeGlnStringStatus s;
    st.GetStringStatus(-3, &s);
    // Health is a three-way value: -1 while no string 2 has been heard, then 0 for unhealthy or 1
    // for healthy.
    EXPECT_EQ(-1, s.healthy);
    st.SetGlonassDataString(GlnString(-3, 2, 0, 4), 2);  // Bn top bit: unhealthy
    st.GetStringStatus(-3, &s);
    EXPECT_EQ(0, s.healthy);
    // Bn 3 is binary 011: the two lower bits are set but the top one is clear, so the satellite
    // counts as healthy.
    st.SetGlonassDataString(GlnString(-3, 2, 0, 3), 2);
    st.GetStringStatus(-3, &s);
    EXPECT_EQ(1, s.healthy);
    // Old strings no longer name the slot (after the assignment's own 120 s).
    box_.time.m_uCurrentLms += 150000;
    EXPECT_EQ(17, st.GetSlotForChannel(-3));  // the call that expires it still answers
    EXPECT_EQ(0, st.GetSlotForChannel(-3));
    st.GetStringStatus(-3, &s);
    EXPECT_EQ(-1, s.healthy);
}

// A plausible GPS-like orbit in broadcast integers. With the IS-GPS-200 scaling, sqrtA is about
// 5155.2 m^1/2, the eccentricity about 0.0012 and the inclination about 54.5 degrees. Fields not
// set here stay zero, and toe16 is in units of 16 s and serves as both toc and toe.
ZrAsstEph Eph(int sv, u32 toe16) {
    ZrAsstEph e;
    memset(&e, 0, sizeof e);
    // The record holds the satellite number less one, so satellite 4 is stored as 3.
    e.svIndex = (u32)(sv - 1);
    e.ura = 2;
    e.iodc = 0x21;
    e.toc = toe16;
    e.toe = toe16;
    e.af0 = 1000;
    e.af1 = -3;
    e.sqrtA = 2702822000u;
    e.e = 10000000;
    e.i0 = 650000000;
    return e;
}

// Stored ephemerides go out GPS then QZSS, and a type-27 record offered to the
// container is read by both managers from its first field: each takes its own kind.
TEST_F(AsstMgrTest, StoredEphemeridesReachBothManagers) {
    const u32 toe16 = 345600 / 16;
    // Eph returns a temporary, and the cast to a const reference lets its address be taken; it
    // lives only until the end of this statement. The two managers get different numbers, 4 and 2,
    // so a record taken by the wrong one shows up below.
    ASSERT_EQ(1, asst_.m_gpsEph.SetAsstEph(&(const ZrAsstEph&)Eph(4, toe16), 2));
    ASSERT_EQ(1, asst_.m_qzssEph.SetAsstEph(&(const ZrAsstEph&)Eph(2, toe16), 2));
    // Week known once the state is asked for.
    ASSERT_EQ(0, asst_.m_gpsEph.GetEphState(4, 5000000, nullptr, nullptr));
    ASSERT_EQ(0, asst_.m_qzssEph.GetEphState(2, 5000000, nullptr, nullptr));
    LineSink sink;
    asst_.SerializeEph(false, &sink, nullptr);
    std::vector<ZrUtlSlogCodec> recs = DecodeAll(sink.lines);
    ASSERT_EQ(2u, recs.size());

    // A second, empty container at the same GPS time plays the next start: whatever it holds
    // afterwards can only have come from the stored records.
    ZrPeTestAsst other(&settings_);
    other.time.InitializeWithGpsTime(5000000, 1600, 345600000, 10);
    other.time.m_uCurrentLms = 5000000;
    for (ZrUtlSlogCodec& r : recs) {
        EXPECT_EQ(27u, r.type);
        // Each record is offered to both managers, whichever wrote it; the container rewinds the
        // cursor between the two reads.
        other.asst.DeserializeEph(&r, 1);
    }
    EXPECT_TRUE(other.asst.m_gpsEph.IsPresent(4));
    EXPECT_FALSE(other.asst.m_gpsEph.IsPresent(2));
    EXPECT_TRUE(other.asst.m_qzssEph.IsPresent(2));
    EXPECT_FALSE(other.asst.m_qzssEph.IsPresent(4));
    ZrAsstEph got;
    u32 src = 0;
    ASSERT_EQ(1, other.asst.m_gpsEph.GetAsstEph(4, &got, &src));
    // The source given to SetAsstEph comes back too, so it survives the trip through the stored
    // text.
    EXPECT_EQ(2u, src);
    EXPECT_EQ(1000, got.af0);

    // Clearing forgets them; an SBAS id marked unverified changes nothing.
    other.asst.MarkEphUnverified(40);
    EXPECT_TRUE(other.asst.m_gpsEph.IsVerified(4));
    other.asst.MarkEphUnverified(4);
    EXPECT_FALSE(other.asst.m_gpsEph.IsVerified(4));
    other.asst.ClearEph();
    EXPECT_FALSE(other.asst.m_gpsEph.IsPresent(4));
    EXPECT_FALSE(other.asst.m_qzssEph.IsPresent(2));
}

// ---- ionosphere ------------------------------------------------------------------------------

// Page 18 words 3-5 (24 data bits each) of eight parameter bytes.
void Page18(const s8 p[8], u32 words[8]) {
    memset(words, 0, 8 * sizeof(u32));
    // The cast through u8 stops a negative parameter from spreading its sign into neighbouring
    // bytes: -3 contributes 0xFD, not 0xFFFFFFFD.
    auto b = [&](int i) { return (u32)(u8)p[i]; };
    // Word 3 starts with data ID 1 in bits 23-22 and page ID 56 in bits 21-16, followed by the
    // first two alphas. For 12 and -3 the word is 0x780CFD.
    words[0] = (1u << 22) | (56u << 16) | (b(0) << 8) | b(1);
    words[1] = (b(2) << 16) | (b(3) << 8) | b(4);
    words[2] = (b(5) << 16) | (b(6) << 8) | b(7);
}

// Each case sends subframe 1 for its health bits and then the page itself, with a subframe 5
// between them in one case. The model may become valid only if the satellite is healthy, its
// subframe 1 is still held and the page ID is 56.
TEST(ZrPeIonoMgr, BroadcastOnlyFromAHealthySatelliteOfPage18) {
    const s8 p[8] = {12, -3, -7, 5, 80, -2, -64, 3};
    u32 data[8];
    Page18(p, data);
    const u32 tow = 345000;
    const struct {
        const char* what;
        u32 sf1Health;  // six health bits of subframe 1 word 3
        bool sf5Between;
        u32 pageId;
        bool taken;
    } cases[] = {
        {"healthy", 0, false, 56, true},
        {"unhealthy subframe 1", 0x20, false, 56, false},
        {"subframe 5 emptied the set", 0, true, 56, false},
        {"another page", 0, false, 55, false},
    };
    for (const auto& c : cases) {
        ZrPeIonoMgr m;
        EXPECT_FALSE(m.IsValid());
        u32 sf1[8] = {};
        // A word carries 24 data bits without parity, so bits 17-22 counted from the top end two
        // places above the lowest bit: health 0x20 becomes 0x80.
        sf1[0] = c.sf1Health << 2;  // word 3 bits 17-22
        ZrMeGpsSubframe s1 = zrpe_test::Subframe(9, tow, 1, sf1);
        m.SetDataSubFrmMeas(&s1);
        if (c.sf5Between) {
            // This subframe comes from satellite 20, not 9, and still makes the later page of
            // satellite 9 unusable.
            ZrMeGpsSubframe s5 = zrpe_test::Subframe(20, tow, 5, nullptr);
            m.SetDataSubFrmMeas(&s5);
        }
        u32 w[8];
        memcpy(w, data, sizeof w);
        // Only the six page ID bits are exchanged; the parameters stay valid, so a refusal can
        // only be due to the page number.
        w[0] = (w[0] & ~(0x3Fu << 16)) | (c.pageId << 16);
        ZrMeGpsSubframe s4 = zrpe_test::Subframe(9, tow, 4, w);
        m.SetDataSubFrmMeas(&s4);
        ASSERT_EQ(c.taken, m.IsValid()) << c.what;
        // Refused cases end here, as there is no model to compare.
        if (!c.taken) continue;
        // IS-GPS-200 scaling, written out here on its own.
        EXPECT_EQ(12 * pow(2, -30), m.Model().alpha[0]);
        EXPECT_EQ(-3 * pow(2, -27), m.Model().alpha[1]);
        EXPECT_EQ(-7 * pow(2, -24), m.Model().alpha[2]);
        EXPECT_EQ(5 * pow(2, -24), m.Model().alpha[3]);
        EXPECT_EQ(80 * 2048, m.Model().beta[0]);
        EXPECT_EQ(-2 * 16384, m.Model().beta[1]);
        EXPECT_EQ(-64 * 65536, m.Model().beta[2]);
        EXPECT_EQ(3 * 65536, m.Model().beta[3]);
        // The bit aid rebuilds the three data words exactly.
        for (int i = 0; i < 3; i++) {
            u32 out = 0;
            ASSERT_EQ(1, m.GetSubframeWord(&out, 3 + i));
            // The rebuilt word has its 24 data bits above six zero bits where the parity would go,
            // hence the shift by 6.
            EXPECT_EQ(data[i], out >> 6) << "word " << 3 + i;
            EXPECT_EQ(0u, out & 0x3F);
        }
    }
}

TEST(ZrPeIonoMgr, AssistanceBytesAndWords) {
    ZrPeIonoMgr m;
    u32 w = 0;
    // An empty manager answers 0 to both queries, which makes the successful calls further down
    // meaningful.
    EXPECT_EQ(0, m.GetSubframeWord(&w, 3));
    s8 out[8];
    EXPECT_EQ(0, m.GetAsstIono(out));
    // -128 is the lowest value a parameter byte can hold; every field must scale it as a signed
    // number and give the same byte back.
    const s8 all80[8] = {-128, -128, -128, -128, -128, -128, -128, -128};
    m.SetAsstIono(all80);
    EXPECT_EQ(-128 * pow(2, -30), m.Model().alpha[0]);
    EXPECT_EQ(-128 * 65536, m.Model().beta[3]);
    ASSERT_EQ(1, m.GetAsstIono(out));
    EXPECT_EQ(0, memcmp(out, all80, 8));
    const s8 minus1[8] = {0, -1, 0, 0, 0, 0, 0, 0};
    m.SetAsstIono(minus1);
    ASSERT_EQ(1, m.GetSubframeWord(&w, 3));
    // The second parameter, -1, must fill just its own eight bits above the parity.
    EXPECT_EQ(0xFFu, (w >> 6) & 0xFF);
    // The mask picks the top eight bits of the 30-bit word, data ID 1 and page ID 56 together, or
    // 0x78. A sign leaking upwards from the -1 would turn them all to ones.
    EXPECT_EQ(0x1E000000u, w & 0x3FC00000u);
    // Just words 3 to 5 of the page hold parameters the model can rebuild, so the neighbours 6 and
    // 2 are refused.
    EXPECT_EQ(0, m.GetSubframeWord(&w, 6));
    EXPECT_EQ(0, m.GetSubframeWord(&w, 2));
}

TEST(ZrPeIonoMgr, StoredModelOnlyReplacesAnInvalidOne) {
    ZrPeIonoMgr a;
    const s8 p[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    a.SetAsstIono(p);
    LineSink sink;
    a.Serialize(&sink);
    std::vector<ZrUtlSlogCodec> recs = DecodeAll(sink.lines);
    ASSERT_EQ(1u, recs.size());
    EXPECT_EQ(33u, recs[0].type);

    ZrPeIonoMgr b;
    const s8 q[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    b.SetAsstIono(q);
    // Deserialize gets a fresh copy of the record each time, since reading one moves its cursor.
    ZrUtlSlogCodec r = recs[0];
    EXPECT_FALSE(b.Deserialize(&r));  // valid already: kept
    s8 got[8];
    ASSERT_EQ(1, b.GetAsstIono(got));
    EXPECT_EQ(0, memcmp(got, q, 8));
    b.Invalidate();
    r = recs[0];
    EXPECT_TRUE(b.Deserialize(&r));
    ASSERT_EQ(1, b.GetAsstIono(got));
    EXPECT_EQ(0, memcmp(got, p, 8));
    // A damaged record is not taken.
    for (int delta : {-1, 1}) {
        // A new manager per pass starts invalid, so a refusal cannot be the result of a model
        // already held. The length is one too small in the first pass and one too large in the
        // second.
        ZrPeIonoMgr c;
        ZrUtlSlogCodec d = recs[0];
        d.length = (u16)(d.length + delta);
        EXPECT_FALSE(c.Deserialize(&d)) << delta;
        EXPECT_FALSE(c.IsValid());
    }
}

// ---- clock calibration -----------------------------------------------------------------------

class ClkCalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        time_.InitializeWithGpsTime(5000000, kWeek, kTowS * 1000, 10);
        time_.m_uCurrentLms = 5000000;
    }
    static const u16 kWeek = 1600;
    static const u32 kTowS = 345600;
    // The present in GPS seconds, 1600 x 604800 + 345600 = 968025600, which still fits 32 bits;
    // the tests subtract ages from it to get calibration epochs.
    u32 Now() const { return kWeek * 604800u + kTowS; }
    ZrSettings settings_;
    ZrPeTimeManager time_;
    ZrPeClkCalibrateMgr cal_{&time_, &settings_};
};

// The cases sit on the limits: the XEV data must be at least 259200 s old, the calibration at most
// 604800 s old and not older than the XEV data, and the constellation GPS.
TEST_F(ClkCalTest, AppliedOnlyWhenRecentAndOlderThanTheXevData) {
    const struct {
        const char* what;
        int constellation;
        u32 ageOfCalib;  // s before now
        u32 xevAge;
        bool applied;
    } cases[] = {
        {"recent, old XEV data", 0, 3600, 300000, true},
        {"XEV data exactly three days less a second", 0, 3600, 259199, false},
        {"calibration older than the XEV data", 0, 300001, 300000, false},
        {"calibration a week old", 0, 604800, 700000, true},
        {"calibration a week and a second old", 0, 604801, 700000, false},
        {"SBAS", 1, 3600, 300000, false},
        {"QZSS", 3, 3600, 300000, false},
    };
    for (const auto& c : cases) {
        ZrPeClkCalibrateMgr cal(&time_, &settings_);
        const u32 epoch = Now() - c.ageOfCalib;
        // The week is passed without its 1024-week cycle, as a broadcast gives it: 1600 goes in as
        // 576, yet GetCalibWeek must answer 1600.
        cal.XEVCalibrate(c.constellation, 7, {-1234, 56, epoch % 604800, (u16)(epoch / 604800 - 1024)});
        ZrAsstEph rec = Eph(7, 100);
        // An accuracy index of 9 that differs from the expected 2 shows that applying a
        // calibration also replaces ura.
        rec.ura = 9;
        const ZrAsstEph before = rec;
        EXPECT_EQ(c.applied ? 1 : 0, cal.ApplyCalibrationParameters(c.constellation, &rec, Now(), c.xevAge))
            << c.what;
        if (c.applied) {
            EXPECT_EQ(-1234, rec.af0) << c.what;
            EXPECT_EQ(56, rec.af1) << c.what;
            // The calibration holds its epoch in seconds while the record wants units of 16 s: a
            // calibration 3600 s old has its epoch at 342000 s and gives toc 21375.
            EXPECT_EQ((epoch % 604800) / 16, rec.toc) << c.what;
            EXPECT_EQ(2u, rec.ura) << c.what;
            EXPECT_EQ(epoch / 604800, cal.GetCalibWeek(0, 7)) << c.what;
        } else {
            // The record must be untouched, not merely keep its clock terms, so all of it is
            // compared with the copy.
            EXPECT_EQ(0, memcmp(&rec, &before, sizeof rec)) << c.what;
            // The week stays 0 even in the third case, where a calibration only 300001 s old was
            // handed in; it becomes readable once a calibration has been applied.
            EXPECT_EQ(0u, cal.GetCalibWeek(c.constellation, 7)) << c.what;
        }
    }
}

TEST_F(ClkCalTest, DisabledByTheFeatureSet) {
    settings_.features.Remove(8);
    cal_.XEVCalibrate(0, 3, {1, 2, kTowS, (u16)(kWeek - 1024)});
    EXPECT_EQ(nullptr, cal_.GetValidEntry(0, 3));
    // The feature is put back into the same settings object, and the same manager then accepts an
    // entry: it consults the settings at the time of the call, not only at construction.
    settings_.features.Insert(8);
    cal_.XEVCalibrate(0, 3, {1, 2, kTowS - 100, (u16)(kWeek - 1024)});
    ASSERT_NE(nullptr, cal_.GetValidEntry(0, 3));
    EXPECT_EQ(100, cal_.GetCalibAge(0, 3));
}

// An entry exactly 604800 s old is still restored, while one a second older is not. Here the full
// week number goes in, unlike the reduced one of the other calibration tests.
TEST_F(ClkCalTest, StoredEntriesAWeekOldAreNotRestored) {
    const struct {
        int sat;
        u32 age;
    } held[] = {{2, 604800}, {5, 604801}, {9, 10}};
    for (const auto& h : held) {
        const u32 epoch = Now() - h.age;
        // The clock terms are derived from the satellite number, so satellite 9 must come back
        // with 90 and -9 and a mix-up between entries would show.
        cal_.XEVCalibrate(0, h.sat, {h.sat * 10, -h.sat, epoch % 604800, (u16)(epoch / 604800)});
    }
    LineSink sink;
    cal_.Serialize(&sink);
    std::vector<ZrUtlSlogCodec> recs = DecodeAll(sink.lines);
    // All three entries are written, including the one that is too old; the age limit takes effect
    // when they are read back.
    ASSERT_EQ(3u, recs.size());
    ZrPeClkCalibrateMgr back(&time_, &settings_);
    for (ZrUtlSlogCodec& r : recs) {
        EXPECT_EQ(49u, r.type);
        // The record of satellite 5 is reported as read as well, although no valid entry results
        // from it; true here tells that the record was well formed.
        EXPECT_TRUE(back.Deserialize(&r));
    }
    ASSERT_NE(nullptr, back.GetValidEntry(0, 2));
    EXPECT_EQ(nullptr, back.GetValidEntry(0, 5));
    ASSERT_NE(nullptr, back.GetValidEntry(0, 9));
    EXPECT_EQ(90, back.GetValidEntry(0, 9)->af0);
    EXPECT_EQ(-9, back.GetValidEntry(0, 9)->af1);
    // A record of the wrong length or version is refused and changes nothing.
    for (int c = 0; c < 3; c++) {
        ZrPeClkCalibrateMgr none(&time_, &settings_);
        // Each pass works on a new copy and spoils one property only: one too short, one too long,
        // or another version.
        ZrUtlSlogCodec r = recs[0];
        if (c == 0) r.length--;
        if (c == 1) r.length++;
        if (c == 2) r.version = 3;
        EXPECT_FALSE(none.Deserialize(&r)) << c;
        EXPECT_EQ(nullptr, none.GetValidEntry(0, 2)) << c;
    }
}

// The ephemeris manager hands each accepted broadcast ephemeris's clock terms over.
TEST_F(AsstMgrTest, BroadcastClockTermsReachTheCalibration) {
    ZrAsstEph a = Eph(12, 345600 / 16);
    a.af0 = -4321;
    a.af1 = 77;
    a.iodc = 0x33;
    u32 sf[3][8];
    zrpe_test::EphData(a, 1600 % 1024, sf);
    const u32 frame = 345600 - 30 * 4;
    // The same three subframes are sent in two successive frames, starting at 345480 s and 345510
    // s, both before the time of clock at 345600 s.
    for (int rep = 0; rep < 2; rep++)
        for (u32 id = 1; id <= 3; id++) {
            ZrMeGpsSubframe m = zrpe_test::Subframe(12, frame + 30 * rep, id, sf[id - 1]);
            // The subframes take the full path from the container through the parser to the GPS
            // ephemeris manager, which holds a pointer to the container's clock calibration.
            asst_.SetSubFrameMeas(&m);
        }
    ASSERT_TRUE(asst_.m_gpsEph.IsPresent(12));
    const ZrPeClkCalibrateEntry* e = asst_.m_clkCal.GetValidEntry(0, 12);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(-4321, e->af0);
    EXPECT_EQ(77, e->af1);
    // The calibration entry keeps toc in seconds, 21600 x 16, while the ephemeris has it in units
    // of 16 s; its week is the broadcast one, 576.
    EXPECT_EQ(345600u, e->toc);
    EXPECT_EQ(1600 % 1024, e->week);
}

}  // namespace

// ---- oscillator ------------------------------------------------------------------------------

namespace {

// Writes an oscillator record by hand, so the tests can choose any stamp. The order of the writes
// is the stored layout: offset, uncertainty and default in ppb, then week and milliseconds of
// week.
ZrUtlSlogCodec OscRecord(s16 off, s16 unc, s16 dflt, u16 week, u32 ms) {
    ZrUtlSlogCodec r;
    r.Init(ZRPE_OSC_NV_TYPE, ZRPE_OSC_NV_VERSION);
    zrutl_slog_write_s16(&r, off);
    zrutl_slog_write_s16(&r, unc);
    zrutl_slog_write_s16(&r, dflt);
    zrutl_slog_write_u16(&r, week);
    zrutl_slog_write_u32(&r, ms);
    // Writing has moved the cursor to the end; it goes back to the first field so that the record
    // can be handed to Deserialize.
    r.cursor = 1;
    return r;
}

TEST(ZrPeOscMgr, SetGetAndTheFreshOverride) {
    ZrPeTimeManager tm;
    tm.m_uCurrentLms = 1234;
    ZrPeOscMgr o(2e-6, &tm);
    double off = 0, unc = 0;
    // Before any value is set, the returned time is all ones and the uncertainty is the default
    // given to the constructor.
    EXPECT_EQ(0xFFFFFFFFu, o.GetOscOff(&off, &unc));
    EXPECT_DOUBLE_EQ(2e-6, unc);
    o.SetOscOff(-12.5e-9, 30.4e-9);
    EXPECT_EQ(1234u, o.GetOscOff(&off, &unc));
    // Values are kept in whole ppb: -12.5 becomes -13 and 30.4 becomes 30.
    EXPECT_DOUBLE_EQ(-13e-9, off);  // halves away from zero
    EXPECT_DOUBLE_EQ(30e-9, unc);
    // After the override the next measured value is ignored. The clock is moved to 5000 first, so
    // an accepted value would show in the returned time as well as in the offset.
    o.SetFreshOverride();
    tm.m_uCurrentLms = 5000;
    o.SetOscOff(1e-6, 1e-6);
    EXPECT_EQ(1234u, o.GetOscOff(&off, &unc));
    EXPECT_DOUBLE_EQ(-13e-9, off);
}

// The stored uncertainty grows with the record's age at the next start.
TEST(ZrPeOscMgr, UpdateGrowsTheStoredUncertainty) {
    const u16 week = 1600;
    const u32 ms = 300000000;
    const struct {
        const char* what;
        s16 unc;
        s64 ageS;  // -1: no time
        u32 sleepS;
        s16 want;
    } cases[] = {
        {"50 ppb, an hour old", 50, 3600, 0, 98},
        {"50 ppb, three days old", 50, 259200, 0, 301},
        {"50 ppb, 7201 s old", 50, 7201, 0, 98},
        {"90 ppb, 7300 s old", 90, 7300, 0, 190},
        {"50 ppb, four weeks old", 50, 4 * 604800, 0, 381},
        {"120 ppb", 120, 3600, 0, 301},
        {"no time, short sleep", 50, -1, 600, 98},
        {"no time, long sleep", 50, -1, 7200, 301},
    };
    for (const auto& c : cases) {
        ZrPeTimeManager tm;
        // With an age of -1 the time manager is left without GPS time, so the sleep duration is
        // all that Update can go by.
        if (c.ageS >= 0) {
            // The present is built as stamp plus age in seconds and split again into week and time
            // of week: an hour gives week 1600 and 303600 s, four weeks give week 1604. The sum is
            // 64 bits wide, as ageS is.
            const s64 t = s64(week) * 604800 + ms / 1000 + c.ageS;
            tm.InitializeWithGpsTime(1000, u16(t / 604800), u32(t % 604800) * 1000, 10);
            tm.m_uCurrentLms = 1000;
        }
        tm.m_state.sleepSec = c.sleepS;
        ZrPeOscMgr o(2e-6, &tm);
        ZrUtlSlogCodec r = OscRecord(7, c.unc, 2000, week, ms);
        ASSERT_TRUE(o.Deserialize(&r, 0, 0)) << c.what;
        o.Update();
        EXPECT_EQ(c.want, o.UncPpb()) << c.what;
        // Ageing widens the uncertainty but leaves the offset itself alone.
        EXPECT_EQ(7, o.m_iOffsetPpb) << c.what;
        // A live value is not aged again.
        o.Update();
        EXPECT_EQ(c.want, o.UncPpb()) << c.what;
    }
}

// A shift is applied only from 1 s up to 24192000 s, which is 40 weeks. For 20 s the stamp of week
// 1000, 10 s becomes -10 s, that is week 999 and 604790 s.
TEST(ZrPeOscMgr, StoredStampMovedBackByTheHostShift) {
    const struct {
        s32 shift;
        s16 week;
        u32 ms;
    } cases[] = {
        {0, 1000, 10000},         // ignored
        {20, 999, 604790000},     // borrows a week
        {24192000, 960, 10000},   // exactly 40 weeks
        {24192001, 1000, 10000},  // ignored
        {-5, 1000, 10000},        // ignored
    };
    for (const auto& c : cases) {
        ZrPeOscMgr o(2e-6, nullptr);
        ZrUtlSlogCodec r = OscRecord(3, 40, 2000, 1000, 10000);
        ZrPeTestLog log;
        // The second argument is a correction in ppb added to the stored offset: 3 and -5 give the
        // -2 checked below, whether or not the time shift is accepted.
        ASSERT_TRUE(o.Deserialize(&r, -5, c.shift));
        EXPECT_EQ(c.week, o.m_iWeek) << c.shift;
        EXPECT_EQ(c.ms, o.m_uTowMs) << c.shift;
        EXPECT_EQ(-2, o.m_iOffsetPpb);
        // A shift outside the range leaves the stamp alone and says so in the log, and that
        // includes a shift of zero.
        EXPECT_EQ(c.shift < 1 || c.shift > 24192000, log.Has("IGNORED: ")) << c.shift;
    }
    // Old versions and damaged records are not taken.
    ZrPeOscMgr o(2e-6, nullptr);
    ZrUtlSlogCodec r = OscRecord(3, 40, 2000, 1000, 10000);
    r.version = 2;
    EXPECT_FALSE(o.Deserialize(&r, 0, 0));
    r = OscRecord(3, 40, 2000, 1000, 10000);
    r.length--;
    EXPECT_FALSE(o.Deserialize(&r, 0, 0));
    // Two refused records leave the manager with its constructor default, 2e-6 or 2000 ppb, not
    // with the 40 ppb of the records.
    EXPECT_EQ(2000, o.UncPpb());
}

// The stamp must belong to the moment the value was set: local time 61000 is 60 s after the
// reference at 1000, so 300000000 ms becomes 300060000 ms.
TEST(ZrPeOscMgr, StoredWithTheGpsTimeOfTheValue) {
    ZrPeTimeManager tm;
    tm.InitializeWithGpsTime(1000, 1600, 300000000, 10);
    tm.m_uCurrentLms = 61000;
    ZrPeOscMgr o(2e-6, &tm);
    o.SetOscOff(25e-9, 60e-9);
    LineSink sink;
    o.Serialize(&sink);
    std::vector<ZrUtlSlogCodec> recs = DecodeAll(sink.lines);
    ASSERT_EQ(1u, recs.size());
    EXPECT_EQ(55u, recs[0].type);
    ZrPeOscMgr back(2e-6, &tm);
    ASSERT_TRUE(back.Deserialize(&recs[0], 0, 0));
    EXPECT_EQ(25, back.m_iOffsetPpb);
    EXPECT_EQ(60, back.UncPpb());
    EXPECT_EQ(1600, back.m_iWeek);
    EXPECT_EQ(300060000u, back.m_uTowMs);
}

}  // namespace

// ---- assistance position ---------------------------------------------------------------------

namespace {

// The members are declared in the order they depend on each other: the filter needs the satellite
// positions and measurements, and pos_ needs the filter. pos_ is a separate manager tied to kf_,
// not the one inside the container, so kf_ shows each seed that pos_ gives it.
class AsstPosTest : public ::testing::Test {
  protected:
    void SetUp() override {
        box_.time.InitializeWithGpsTime(kLms, 1600, 300000000, 10);
        box_.time.m_uCurrentLms = kLms;
    }
    static const u32 kLms = 100000000;
    ZrPeTestAsst box_;
    ZrPeAsstMgr& asst_ = box_.asst;
    ZrPeSatPos sp_{&asst_};
    ZrPeMsmtMgr msmt_;
    ZrPeKF kf_{&asst_, &sp_, &msmt_};
    ZrPeAsstPosMgr pos_{&kf_, &box_.time};
    ZrPeTestLog log_;
};

TEST_F(AsstPosTest, DefaultAccuraciesAndCopies) {
    EXPECT_FALSE(pos_.GetEcef(nullptr));
    s32 age = 0;
    EXPECT_FALSE(pos_.GetAgeSeconds(&age));
    // Without a position the age is set to -1 as well as refused, so a caller that ignores the
    // result does not take it for a fresh one.
    EXPECT_EQ(-1, age);
    // Accuracies of zero or less count as not given and are replaced by 3000 m horizontally and
    // 300 m vertically.
    pos_.SetPosition({47.0, 8.0, 500.0, 0.0, -5.0}, ZRPE_POS_FROM_AGPS, nullptr, nullptr);
    ZrAsstPos p;
    ASSERT_TRUE(pos_.GetPosition(&p));
    EXPECT_EQ(3000.0, p.horAcc);
    EXPECT_EQ(300.0, p.verAcc);
    ZrPeLla lla;
    ASSERT_TRUE(pos_.GetLla(&lla));
    EXPECT_EQ(47.0, lla.lat);
    ZrPeEcef e;
    ASSERT_TRUE(pos_.GetEcef(&e));
    ZrPeEcef want;
    zrpe_lla_to_ecef(&want, &lla);
    EXPECT_EQ(want.x, e.x);
    EXPECT_EQ(ZRPE_POS_FROM_AGPS, pos_.CopyPosition(&p));
    pos_.Invalidate(true);
    EXPECT_FALSE(pos_.GetPosition(&p));
    // CopyPosition reports the source rather than success, so an invalidated position shows as
    // ZRPE_POS_INVALID.
    EXPECT_EQ(ZRPE_POS_INVALID, pos_.CopyPosition(&p));
}

// An age can come from the host or from a GPS time stamp. The host's age of 100 s keeps growing
// with local time, so 5 s later it is 105 s.
TEST_F(AsstPosTest, Ages) {
    const u32 age100 = 100;
    pos_.SetPosition({1, 2, 3, 10, 10}, ZRPE_POS_FROM_AGPS, nullptr, &age100);
    box_.time.m_uCurrentLms += 5000;
    s32 age = 0;
    ASSERT_TRUE(pos_.GetAgeSeconds(&age));
    EXPECT_EQ(105, age);
    // A GPS-timed position newer than the current time is 0 s old.
    const ZrPeGpsTime later = {1600, 300600000, 0, 0, 0};
    pos_.SetPosition({1, 2, 3, 10, 10}, ZRPE_POS_FROM_AGPS, &later, nullptr);
    ASSERT_TRUE(pos_.GetAgeSeconds(&age));
    EXPECT_EQ(0, age);
    const ZrPeGpsTime earlier = {1599, 300000000, 0, 0, 0};
    pos_.SetPosition({1, 2, 3, 10, 10}, ZRPE_POS_FROM_AGPS, &earlier, nullptr);
    ASSERT_TRUE(pos_.GetAgeSeconds(&age));
    // One week back at the same time of week, plus the 5 s that have passed locally: 604800 + 5.
    EXPECT_EQ(604805, age);
}

// The host may give any age up to 2^32 - 1 s: the position stays old as time goes on, in the
// filter's seed, across the stored record, and under the NVRAM's age override.
TEST_F(AsstPosTest, TheLargestAgeStaysOld) {
    const u32 largest = 0xFFFFFFFFu;
    pos_.SetPosition({47.5, 8.25, 400, 10, 20}, ZRPE_POS_FROM_AGPS, nullptr, &largest);
    EXPECT_EQ(1u, kf_.m_uSeedCount);
    EXPECT_EQ(3u, kf_.m_initPos.source);  // an hour old or more
    // Adding even one second to 2^32 - 1 in 32 bits would wrap to zero and make the position look
    // new; the answer has to stay at the largest signed value instead.
    for (u32 later : {0u, 1000u, 5000u, 3600000u}) {
        box_.time.m_uCurrentLms = kLms + later;
        s32 age = 0;
        ASSERT_TRUE(pos_.GetAgeSeconds(&age));
        EXPECT_EQ(0x7FFFFFFF, age) << later;
    }
    LineSink sink;
    pos_.Serialize(&sink, true);
    // The age reaches back beyond the start of GPS time, so the stored stamp stops at week 0, time
    // 0 instead of going negative.
    EXPECT_EQ(0u, pos_.m_time.week);
    EXPECT_EQ(0u, pos_.m_time.towMs);
    std::vector<ZrUtlSlogCodec> recs = DecodeAll(sink.lines);
    ASSERT_FALSE(recs.empty());
    ZrPeKF kf(&asst_, &sp_, &msmt_);
    ZrPeAsstPosMgr back(&kf, &box_.time);
    ASSERT_TRUE(back.Deserialize(&recs[0], false, 0, false, false));
    s32 age = 0;
    ASSERT_TRUE(back.GetAgeSeconds(&age));
    // After the reload the age is counted from that zero stamp: about 1600 weeks, smaller than
    // before but still far beyond any limit for a fresh position.
    EXPECT_GT(age, 1600 * 604800 - 1);  // since the start of GPS time
    EXPECT_EQ(3u, kf.m_initPos.source);
    // Flying, the override of the largest age drops a stored position.
    ZrPeKF flying(&asst_, &sp_, &msmt_);
    flying.m_bFlightMode = 1;
    ZrPeAsstPosMgr p(&flying, &box_.time);
    // The stamp equals the present, so by itself the position would be 0 s old; only the age
    // override can be the reason it is dropped.
    const ZrPeGpsTimeMod t = {300000000, 1600, 1024};
    p.ProcessAssistance({1, 2, 3, 10, 10}, ZRPE_DYN_STATIC, ZRPE_POS_FROM_NVRAM, &t, nullptr, 0, largest,
                        true);
    EXPECT_EQ(ZRPE_POS_INVALID, p.Source());
    EXPECT_EQ(0u, flying.m_uSeedCount);
}

// An assisted position seeds the filter unless the one before it came from the filter; in that
// case only an old one does. The seed counter after each step shows which rule applied.
TEST_F(AsstPosTest, WhenTheFilterIsSeeded) {
    pos_.SetPosition({1, 2, 3, 10, 10}, ZRPE_POS_FROM_AGPS, nullptr, nullptr);
    EXPECT_EQ(1u, kf_.m_uSeedCount);
    box_.time.m_uCurrentLms += 30000;
    pos_.SetPosition({1, 2, 3, 10, 10}, ZRPE_POS_FROM_AGPS, nullptr, nullptr);  // previous not FROM_KF
    EXPECT_EQ(2u, kf_.m_uSeedCount);
    // A position that came from the filter must not be fed back as a seed, so the count stays at
    // 2.
    pos_.SetPosition({1, 2, 3, 10, 10}, ZRPE_POS_FROM_KF, nullptr, nullptr);
    EXPECT_EQ(2u, kf_.m_uSeedCount);
    // After a filter fix, a fresh assisted position does not seed; an old one does.
    const u32 young = 10, old = 601;
    pos_.SetPosition({1, 2, 3, 10, 10}, ZRPE_POS_FROM_AGPS, nullptr, &young);
    EXPECT_EQ(2u, kf_.m_uSeedCount);
    // The filter's position is put in again so that the next assisted one is judged by its age;
    // after any other source it would seed regardless, as the second call showed.
    pos_.SetPosition({1, 2, 3, 10, 10}, ZRPE_POS_FROM_KF, nullptr, nullptr);
    pos_.SetPosition({1, 2, 3, 10, 10}, ZRPE_POS_FROM_AGPS, nullptr, &old);
    EXPECT_EQ(3u, kf_.m_uSeedCount);
    EXPECT_EQ(601, kf_.m_iSeedAgeS);
}

// In flight the limits are tighter: a stored position 300 s old is kept and seeds, at 361 s it is
// kept without seeding, and at 3601 s it is dropped.
TEST_F(AsstPosTest, StoredPositionWhileFlying) {
    const struct {
        u32 ageS;
        bool kept, seeded;
    } cases[] = {{300, true, true}, {361, true, false}, {3601, false, false}};
    for (const auto& c : cases) {
        // A new filter for each case, because the seed counter is compared with exactly 1.
        ZrPeKF kf(&asst_, &sp_, &msmt_);
        kf.m_bFlightMode = 1;
        ZrPeAsstPosMgr p(&kf, &box_.time);
        const ZrPeGpsTimeMod t = {300000000 - c.ageS * 1000, 1600, 1024};
        p.ProcessAssistance({1, 2, 3, 10, 10}, ZRPE_DYN_STATIC, ZRPE_POS_FROM_NVRAM, &t, nullptr, 0, 0, true);
        EXPECT_EQ(c.kept, p.Source() != ZRPE_POS_INVALID) << c.ageS;
        EXPECT_EQ(c.seeded, kf.m_uSeedCount == 1) << c.ageS;
    }
}

TEST_F(AsstPosTest, StoredRecordsAndTheirVersions) {
    // 700000 s is one week and 95200 s, so turning the age into a time stamp has to borrow a week.
    const u32 age = 700000;
    pos_.SetPosition({47.5, 8.25, 400, 10, 20}, ZRPE_POS_FROM_AGPS, nullptr, &age);
    pos_.SetUserDyn(ZRPE_DYN_MOVING);
    // An entry in the filter's position history makes Serialize write a second record, of type 66,
    // after the position itself.
    ZrPePosHistEntry h(1, 2);
    h.pos = {46, 7, 300, 5, 6};
    h.week = 1599;
    kf_.AddPosHistoryEntry(h);
    LineSink sink;
    pos_.Serialize(&sink, true);
    // One week and 95200 s before the receipt.
    EXPECT_EQ(1599u, pos_.m_time.week);
    EXPECT_EQ(300000000u - 95200000u, pos_.m_time.towMs);
    // The stamp is stored with a full week number, so its modulus is 65536 rather than the 1024 of
    // a broadcast week.
    EXPECT_EQ(65536u, pos_.m_time.modulus);
    std::vector<ZrUtlSlogCodec> recs = DecodeAll(sink.lines);
    ASSERT_EQ(2u, recs.size());
    EXPECT_EQ(37u, recs[0].type);
    EXPECT_EQ(66u, recs[1].type);

    ZrPeKF kf(&asst_, &sp_, &msmt_);
    ZrPeAsstPosMgr back(&kf, &box_.time);
    ZrUtlSlogCodec r = recs[0];
    ASSERT_TRUE(back.Deserialize(&r, false, 0, false, false));
    ZrAsstPos p;
    ASSERT_TRUE(back.GetPosition(&p));
    EXPECT_EQ(47.5, p.lat);
    EXPECT_EQ(20.0, p.verAcc);
    EXPECT_EQ(ZRPE_POS_FROM_AGPS, back.Source());
    EXPECT_EQ(u32(ZRPE_DYN_MOVING), back.GetUserDyn());
    s32 a = 0;
    ASSERT_TRUE(back.GetAgeSeconds(&a));
    // The age survives the conversion to a GPS stamp and back to the second.
    EXPECT_EQ(700000, a);
    // Held already: a second one is not read unless forced.
    r = recs[0];
    EXPECT_FALSE(back.Deserialize(&r, false, 0, false, false));
    r = recs[1];
    ASSERT_TRUE(back.Deserialize(&r, false, 0, true, true));
    ASSERT_EQ(1, kf.GetPosHistoryCount());
    EXPECT_EQ(46.0, kf.GetPosHistoryEntry(0)->pos.lat);
    EXPECT_EQ(4u, kf.GetPosHistoryEntry(0)->kind);

    // Version 3 (no source): taken as FROM_NVRAM with a warning; version 6 ignored; a
    // short record dropped.
    ZrUtlSlogCodec v3;
    // The record is written by hand in the old layout: five position values, then week,
    // milliseconds, week modulus and a final 16-bit field, with no source among them.
    v3.Init(37, 3);
    for (double d : {10.0, 20.0, 30.0, 40.0, 50.0}) zrutl_slog_write_f64(&v3, d);
    zrutl_slog_write_u32(&v3, 1600);
    zrutl_slog_write_u32(&v3, 299000000);
    zrutl_slog_write_u32(&v3, 1024);
    zrutl_slog_write_u16(&v3, 0);
    v3.cursor = 1;
    ZrPeAsstPosMgr c(&kf, &box_.time);
    ZrPeTestLog log;
    ZrUtlSlogCodec x = v3;
    ASSERT_TRUE(c.Deserialize(&x, false, 0, false, false));
    EXPECT_EQ(ZRPE_POS_FROM_NVRAM, c.Source());
    EXPECT_TRUE(log.Has("AsstPos source not derivable"));
    ZrPeAsstPosMgr d6(&kf, &box_.time);
    // Version 6 is set on an otherwise good record, so only the version can be the reason for the
    // refusal; the next copy is one unit short instead.
    x = recs[0];
    x.version = 6;
    EXPECT_FALSE(d6.Deserialize(&x, false, 0, false, false));
    x = recs[0];
    x.length--;
    EXPECT_FALSE(d6.Deserialize(&x, false, 0, false, false));
    EXPECT_EQ(ZRPE_POS_INVALID, d6.Source());
}

// The position-error test moves the stored position by a reported distance.
TEST_F(AsstPosTest, PositionErrorTestDisplacesTheStoredPosition) {
    LineSink sink;
    pos_.SetPosition({47.5, 8.25, 400, 10, 20}, ZRPE_POS_FROM_AGPS, nullptr, nullptr);
    pos_.Serialize(&sink, true);
    std::vector<ZrUtlSlogCodec> recs = DecodeAll(sink.lines);
    // There is a single record this time because the filter has no position history.
    ASSERT_EQ(1u, recs.size());
    ZrPeAsstPosMgr back(&kf_, &box_.time);
    ZrPeTestLog log;
    ASSERT_TRUE(back.Deserialize(&recs[0], true, 0, false, false));
    ASSERT_TRUE(log.Has("PosError: "));
    const std::string& t = log.Text();
    const size_t at = t.find("PosError: ");
    char name[8] = {};
    long km = -1;
    // The width of 7 leaves room for the terminator in the eight-byte name; both the name and the
    // distance must be found.
    ASSERT_EQ(2, sscanf(t.c_str() + at, "PosError: %7s %ldkm", name, &km));
    ZrAsstPos p;
    ASSERT_TRUE(back.GetPosition(&p));
    // Great-circle distance on the mean sphere: within a few per cent of the reported one
    // (the offset is applied in a local frame).
    const double rad = kPi / 180;
    const double c =
        sin(47.5 * rad) * sin(p.lat * rad) + cos(47.5 * rad) * cos(p.lat * rad) * cos((p.lon - 8.25) * rad);
    // Rounding can push the cosine slightly above 1, where acos has no value, so it is capped.
    const double d = acos(c > 1 ? 1 : c) * 6371000.0;
    // The fixed 1.5 km covers the reported distance being in whole kilometres; the 4 per cent
    // covers the local-frame approximation.
    EXPECT_NEAR(double(km), d / 1000, 0.04 * d / 1000 + 1.5) << name;
    EXPECT_EQ(1599u, back.m_time.week);  // the week moves back by one
}

}  // namespace

// ---- assistance status and request record ----------------------------------------------------

namespace {

// Status tests in which GPS time is unknown until At is called, so a test can also look at the
// record without any time.
class AidStatusTest : public ::testing::Test {
  protected:
    void At(u32 towS) {
        box_.time.InitializeWithGpsTime(kLms, 1600, towS * 1000, 10);
        box_.time.m_uCurrentLms = kLms;
    }
    void GpsEph(int sv, u32 toeS) {
        ZrAsstEph e = Eph(sv, toeS / 16);
        // A failed ASSERT in a helper leaves only the helper; the calling test runs on.
        ASSERT_EQ(1, asst_.m_gpsEph.SetAsstEph(&e, 2)) << sv;
    }
    static const u32 kLms = 50000000;
    ZrSettings settings_;
    ZrPeTestAsst box_{&settings_};
    ZrPeAsstMgr& asst_ = box_.asst;
    ZrAsstRequest r_;
};

TEST_F(AidStatusTest, WithoutTimeEverythingIsAskedFor) {
    ZrPeTestLog log;
    asst_.BuildAidStatus(&r_);
    EXPECT_EQ(0xFu, r_.flags);
    EXPECT_EQ(-1, r_.posAgeS);
    EXPECT_EQ(99999999.9, r_.pos.horAcc);
    EXPECT_EQ(99999999.9, r_.pos.verAcc);
    EXPECT_EQ(2, r_.toeLimit);
    // The masks have a bit for each satellite that can be asked for: 32 GPS, 19 SBAS, 24 GLONASS
    // and 3 QZSS.
    const u32 need[4] = {0xFFFFFFFFu, 0x7FFFFu, 0xFFFFFFu, 0x7u};
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(need[k], r_.need[k]);
        EXPECT_EQ(u32(k), r_.list[k].source);
        EXPECT_EQ(0, r_.list[k].count);
        // Entries beyond the count are filled too, with kind 5, the value ClassifySvId uses for no
        // constellation, and with an expiry of 0x7FFFFFFF for not valid.
        EXPECT_EQ(5, r_.list[k].entry[77].kind);
        EXPECT_EQ(0x7FFFFFFFu, r_.list[k].entry[0].expires);
    }
    // The host reads the bytes by offset.
    const u8* b = reinterpret_cast<const u8*>(&r_);
    EXPECT_EQ(0x0F, b[0]);
    EXPECT_EQ(2, b[67]);
    EXPECT_EQ(0xFF, b[16]);  // age -1
    // The masks start at byte 116, so the fourth is at 116 + 3 x 4 = 128, and its lowest byte
    // comes first.
    EXPECT_EQ(0x07, b[116 + 12]);
    EXPECT_EQ(0x01, b[1396]);  // ALM list's source kind
    asst_.PrintAidRequest("!req", "CB", r_);
    // A capital in the braces is a flag that is set, a small letter one that is clear: with flags
    // 0xF just M is off.
    for (const char* line : {"<zrAid> REQUEST(!req,CB) {APNTm}", "<zrAid> need  ffffffff.7ffff.ffffff.7",
                             "<zrAid> OSC ", "<zrAid> LLA ", "<zrAid> TIME ", "<zrAid> BE[0]",
                             "<zrAid> XEV[0]", "<zrAid> CBEE[0]", "<zrAid> ALM[0]", "</zrAid>"})
        EXPECT_TRUE(log.Has(line)) << line;
}

// Broadcast entries within half their fit interval (4 h ephemerides: 7200 s), the
// need mask cleared when they last more than a minute.
TEST_F(AidStatusTest, GpsBroadcastEntries) {
    // The entry lasts until toe + 7200 and its age counts from toe - 7200. At toe + 7139 that
    // leaves 61 s and gives an age of 14339 s; at 60 s left the satellite is still listed but
    // already needed again.
    const u32 toe = 345600;
    const struct {
        const char* what;
        u32 now;
        bool listed, needed;
        u32 expires;
        s32 age;
    } cases[] = {
        {"expires in 61 s", toe + 7139, true, false, 61, 14339},
        {"expires in 60 s", toe + 7140, true, true, 60, 14340},
        {"at half the fit interval", toe + 7200, false, true, 0, 0},
        {"before toe", toe - 100, true, false, 7300, 7100},
    };
    for (const auto& c : cases) {
        ZrPeTestAsst box(&settings_);
        box.time.InitializeWithGpsTime(kLms, 1600, c.now * 1000, 10);
        box.time.m_uCurrentLms = kLms;
        ZrAsstEph e = Eph(7, toe / 16);
        e.iodc = 0x155;
        ASSERT_EQ(1, box.asst.m_gpsEph.SetAsstEph(&e, 2));
        box.asst.BuildAidStatus(&r_);
        EXPECT_EQ(c.listed ? 1 : 0, r_.list[ZR_AID_SRC_BE].count) << c.what;
        // Bit 6 of the GPS mask belongs to satellite 7.
        EXPECT_EQ(c.needed, (r_.need[0] >> 6) & 1) << c.what;
        // The IODE is the low eight bits of the IODC, so 0x155 gives 0x55.
        EXPECT_EQ(0x55, r_.iode[6]) << c.what;
        // The newest ephemeris is noted whether listed or not (an assisted one learns its
        // week once it is first found valid).
        EXPECT_EQ((toe >> 4) & 0xFF, r_.ephToe) << c.what;
        EXPECT_EQ(c.listed ? 1600 % 1024 : 0, r_.ephWeek) << c.what;
        if (c.listed) {
            const ZrAsstRequestEntry& x = r_.list[ZR_AID_SRC_BE].entry[0];
            EXPECT_EQ(0, x.kind);
            EXPECT_EQ(7, x.number);
            EXPECT_EQ(c.expires, x.expires) << c.what;
            EXPECT_EQ(c.age, x.age) << c.what;
        }
    }
}

// Runs on both sides of two limits: navigation data is wanted with five or fewer usable
// ephemerides, a position when it is more than 3600 s old. The A flag must be set exactly when one
// of the two is.
TEST_F(AidStatusTest, NavigationAndPositionFlags) {
    const u32 toe = 345600;
    for (int count : {5, 6}) {
        ZrPeTestAsst box(&settings_);
        box.time.InitializeWithGpsTime(kLms, 1600, toe * 1000, 10);
        box.time.m_uCurrentLms = kLms;
        for (int sv = 1; sv <= count; sv++) {
            ZrAsstEph e = Eph(sv, toe / 16);
            ASSERT_EQ(1, box.asst.m_gpsEph.SetAsstEph(&e, 2));
        }
        // Both ages are tried on the same container; each SetPosition replaces the position before
        // it.
        for (u32 age : {3600u, 3601u}) {
            box.asst.m_asstPos.SetPosition({47, 8, 400, 10, 20}, ZRPE_POS_FROM_AGPS, nullptr, &age);
            box.asst.BuildAidStatus(&r_);
            const bool n = count <= 5, p = age > 3600;
            EXPECT_EQ(n, (r_.flags & ZR_AID_FLAG_N) != 0) << count << " " << age;
            EXPECT_EQ(p, (r_.flags & ZR_AID_FLAG_P) != 0) << count << " " << age;
            EXPECT_EQ(n || p, (r_.flags & ZR_AID_FLAG_A) != 0) << count << " " << age;
            EXPECT_EQ(0u, r_.flags & (ZR_AID_FLAG_T | ZR_AID_FLAG_M));
            EXPECT_EQ(s32(age), r_.posAgeS);
            EXPECT_EQ(47.0, r_.pos.lat);
        }
        // A position of the filter's own is not asked for again; one from NVRAM is.
        box.asst.m_asstPos.SetPosition({47, 8, 400, 10, 20}, ZRPE_POS_FROM_NVRAM, nullptr, nullptr);
        // This position is brand new, so only its NVRAM source can raise the flag.
        box.asst.BuildAidStatus(&r_);
        EXPECT_TRUE(r_.flags & ZR_AID_FLAG_P);
    }
}

// An almanac lasts 15778463 s from its toa, about 182.6 days: at an age of 1000 s there are
// 15777463 s left, and one second before the limit there is 1. At the limit it is still listed,
// but its expiry turns to not valid.
TEST_F(AidStatusTest, AlmanacEntriesAndTheirExpiry) {
    const struct {
        u32 age;
        u32 expires;
    } cases[] = {{15778462, 1}, {15778463, 0x7FFFFFFF}, {1000, 15777463}};
    for (const auto& c : cases) {
        ZrPeTestAsst box(&settings_);
        // The toa of 73 x 4096 = 299008 s is in week 1600; adding the longest ages moves the
        // present to week 1626, which the division below works out.
        const u32 toa = 73 * 4096, t = toa + c.age;
        box.time.InitializeWithGpsTime(kLms, u16(1600 + t / 604800), (t % 604800) * 1000, 10);
        box.time.m_uCurrentLms = kLms;
        ZrAsstAlm a{};
        a.satellite = 11;
        a.toa = 73;
        a.sqrtA = 10554900;
        a.week = 1600 % 256;
        ASSERT_TRUE(box.asst.m_alm.SetAsstAlmanac(a));
        box.asst.BuildAidStatus(&r_);
        ASSERT_EQ(1, r_.list[ZR_AID_SRC_ALM].count) << c.age;
        const ZrAsstRequestEntry& e = r_.list[ZR_AID_SRC_ALM].entry[0];
        EXPECT_EQ(12, e.number);
        EXPECT_EQ(s32(c.age), e.age);
        EXPECT_EQ(c.expires, e.expires) << c.age;
        EXPECT_EQ(0x7FFFFFFFu, e.calib);
    }
}

// Satellites the almanac puts below the horizon of the reference position need nothing.
TEST_F(AidStatusTest, AlmanacClearsTheNeedOfSatellitesBelowTheHorizon) {
    At(300000);
    asst_.m_asstPos.SetPosition({47.4, 8.5, 400, 10, 20}, ZRPE_POS_FROM_AGPS, nullptr, nullptr);
    ZrPeEcef user;
    ASSERT_TRUE(asst_.m_asstPos.GetEcef(&user));
    for (int prn = 1; prn <= 32; prn++) {
        ZrAsstAlm a{};
        a.satellite = u8(prn - 1);
        a.toa = 73;
        a.sqrtA = 10554900;
        // The mean anomalies go in steps of 524288 x 2^-23 semicircles, or 11.25 degrees. As 7 and
        // 32 share no factor, all 32 satellites get different ones.
        a.m0 = s32((prn * 7 % 32) * 524288 - 8388608);
        // The ascending nodes fall into six planes about 60 degrees apart, so the satellites
        // surround the user and some are sure to be below the horizon.
        a.omega0 = s32((prn % 6) * 2796202 - 8388607);
        a.deltaI = 5000;
        a.week = 1600 % 256;
        ASSERT_TRUE(asst_.m_alm.SetAsstAlmanac(a));
    }
    asst_.BuildAidStatus(&r_);
    ASSERT_EQ(32, r_.list[ZR_AID_SRC_ALM].count);
    int below = 0;
    for (int prn = 1; prn <= 32; prn++) {
        ZrPeAlmanac a;
        ASSERT_TRUE(asst_.m_alm.GetAlmanac(0, prn, &a, true));
        bool computed = false;
        // The elevation is worked out again with the almanac manager's own method, age and
        // reference position, and the need bit must stay set exactly when it is not negative.
        const int el = asst_.m_alm.ComputeSatPos(0, asst_.m_alm.GetAlmanacAge(a), user, a, &computed);
        EXPECT_EQ(el >= 0, (r_.need[0] >> (prn - 1)) & 1) << prn;
        below += el < 0;
    }
    // Without at least one satellite below the horizon the loop would pass even if no need was
    // ever cleared.
    EXPECT_GT(below, 0);
}

// Seconds are printed up to 1700 and hours up to 176400, which is 49 h; beyond that come days. A
// signed value is judged by its magnitude with the sign in front, so -3600 prints as hours.
TEST(AidDuration, Formats) {
    const struct {
        u32 v;
        bool isSigned;
        const char* want;
    } cases[] = {{1700, false, "1700s"},         {1701, false, " 0.5h"},
                 {176400, false, "49.0h"},       {176401, false, " 2.0d"},
                 {0x7FFFFFFF, false, "invalid"}, {u32(-5), true, "-5s"},
                 {u32(-3600), true, "- 1.0h"},   {0, false, "0s"}};
    for (const auto& c : cases) {
        char buf[16];
        EXPECT_STREQ(c.want, zrpe_aid_duration(buf, sizeof buf, c.v, c.isSigned)) << c.v;
    }
}

// Twenty usable ephemerides make a list too long for one line: fourteen numbers fit after the
// heading, and the other six follow on a line that starts with a plus sign.
TEST_F(AidStatusTest, PrintedListsWrapAtTheColumnLimit) {
    At(345600);
    for (int sv = 1; sv <= 20; sv++) GpsEph(sv, 345600);
    asst_.BuildAidStatus(&r_);
    ASSERT_EQ(20, r_.list[ZR_AID_SRC_BE].count);
    ZrPeTestLog log;
    asst_.PrintAidRequest("REQ", "!cb", r_);
    EXPECT_TRUE(log.Has("<zrAid> REQUEST(REQ,!cb) {APntm}"));  // no reference position
    EXPECT_TRUE(log.Has("<zrAid> BE[20] GPS 1 2 3 4 5 6 7 8 9 10 11 12 13 14\n"));
    EXPECT_TRUE(log.Has("<zrAid> + 15 16 17 18 19 20\n"));
}

}  // namespace

namespace {

// The CBEE store is on stand-by: it takes nothing and reports nothing.
TEST(ZrPeEeMgr, ReportsNoData) {
    ZrPeEeMgr ee;
    ZrPeTestLog log;
    const u8 rec[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(0, ee.AddRecord(rec, sizeof rec));
    EXPECT_TRUE(log.Has("<EEMGR> CBEE ZRL_INCLUDE_CBEE NOT defined in zrl!!"));
    ZrUtlSet96 set;
    // The set goes in with a member, so the check below proves that GetValidSatSet clears it
    // rather than leaving it alone.
    set.Insert(5);
    EXPECT_EQ(0, ee.GetValidSatSet(&set));
    EXPECT_TRUE(set.IsEmpty());
    EXPECT_TRUE(ee.GetSatSet().IsEmpty());
    EXPECT_EQ(-1, ee.FindPointIndex(nullptr, 0));
    ZrUtlSlogCodec r;
    r.Init(43, 1);
    EXPECT_EQ(-1, ee.Deserialize(&r));
    EXPECT_EQ(nullptr, ee.GetSatRecord(3));
    EXPECT_EQ(0u, ee.GetSatStartTime(3));
}

}  // namespace

namespace {

// SBAS and GLONASS visibility comes from the filter's satellite positions: a GEO
// satellite over the user is visible, one over the far side is not, one without any
// data is not.
TEST_F(AsstPosTest, SbasVisibilityFromTheGeoPoint) {
    // IsSatVisible takes SBAS positions from the container's filter, so the container has to point
    // to this one.
    asst_.m_pKF = &kf_;
    const ZrPeLla here = {0.0, 20.0, 0.0};
    ZrPeEcef u;
    zrpe_lla_to_ecef(&u, &here);
    EXPECT_EQ(0, asst_.IsSatVisible(40, kLms, u));                          // nothing known of it
    const ZrPeGeoListEntry geos[2] = {{127, -20.0f, 0}, {128, 160.0f, 0}};  // longitudes west-positive
    // Id 40 is PRN 127 and id 41 is PRN 128. With west counted positive, -20 is 20 degrees east,
    // straight above the user, and 160 is 160 degrees west, on the opposite side of the Earth.
    asst_.m_waas.SetGeoList(geos, 2, 0);
    EXPECT_EQ(1, asst_.IsSatVisible(40, kLms, u));
    EXPECT_EQ(0, asst_.IsSatVisible(41, kLms, u));
    // Ids 0 and 71 belong to no constellation and are answered before the filter is asked.
    EXPECT_EQ(0, asst_.IsSatVisible(0, kLms, u));
    EXPECT_EQ(0, asst_.IsSatVisible(71, kLms, u));
}

}  // namespace
