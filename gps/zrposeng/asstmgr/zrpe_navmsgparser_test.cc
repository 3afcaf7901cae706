// The navigation-message parser: word checks and where each subframe goes.
#include "zrpe_navmsgparser.h"

#include <gtest/gtest.h>
#include <string.h>

#include "asstmgr/zrpe_asstmgr.h"
#include "asstmgr/zrpe_test_subframes.h"
#include "asstmgr/zrpe_utcmgr.h"
#include "zrsettings.h"

namespace {

// A multiple of 30 s, so it can start a frame: subframe 1 then ends at 345006 and subframe 5 at
// 345030.
const u32 kFrame = 345000;

// The ionosphere manager, also keeping what reached it.
struct IonoRecorder : ZrPeIonoMgr {
    // Copies the record before the base class runs, so m_last shows the words just as the parser
    // passed them. Keeping the pointer instead would fail, since it leads to a local of the
    // parser.
    void SetDataSubFrmMeas(const ZrMeGpsSubframe* m) override {
        m_last = *m;
        m_uSubframes++;
        ZrPeIonoMgr::SetDataSubFrmMeas(m);
    }
    u32 m_uSubframes = 0;
    ZrMeGpsSubframe m_last;
};

// The almanac manager, also counting the subframes that reached it.
struct AlmRecorder : ZrPeAlmMgr {
    explicit AlmRecorder(ZrPeTimeManager* t) : ZrPeAlmMgr(t, nullptr) {}
    void SetSubframe45(const ZrMeGpsSubframe* m) override {
        m_uSubframes++;
        ZrPeAlmMgr::SetSubframe45(m);
    }
    u32 m_uSubframes = 0;
};

// Runs the parser against real managers, with recorders in place of two of them. Members are built
// in the order declared and take the addresses of earlier ones, so parser_ has to stay last.
class NavMsgTest : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_.features.Clear();
        time_.InitializeWithGpsTime(5000000, 2200, kFrame * 1000, 10);
        time_.m_uCurrentLms = 5000000;
    }
    // Counts of what each manager received.
    struct Seen {
        // The two counts are compared by difference, while the flags can only show a first
        // arrival. That is why each row of the routing table uses a satellite of its own.
        u32 iono, alm;
        bool utcHealthy, gpsBuf, qzssBuf;
    };
    Seen Now(u16 sv) {
        Seen s;
        s.iono = iono_.m_uSubframes;
        s.alm = alm_.m_uSubframes;
        // The healthy set stands in for delivery to the UTC manager. It shows subframe 1 only: the
        // rows for subframes 4 and 5 expect no change here although the parser passes those on as
        // well.
        s.utcHealthy = utc_.m_healthy.IsMember(sv);
        s.gpsBuf = sv <= 32 && gps_.FindBuffer(sv) != nullptr;
        // The QZSS manager numbers its satellites from 1, so SV id 68 is looked up as 3.
        s.qzssBuf = sv >= 66 && sv <= 70 && qzss_.FindBuffer(sv - 65) != nullptr;
        return s;
    }

    ZrSettings settings_;
    ZrPeTimeManager time_;
    ZrPeAsstPosMgr pos_{nullptr, &time_};
    ZrPeXeoMgr xeo_;
    ZrPeClkCalibrateMgr cal_{&time_, &settings_};
    AlmRecorder alm_{&time_};
    ZrPeRangeAidGen aid_;
    IonoRecorder iono_;
    ZrPeUtcMgr utc_{&time_};
    ZrPeEphMgr gps_{0, &time_, &settings_, &pos_, &aid_, &alm_, &xeo_, &cal_};
    ZrPeEphMgr qzss_{3, &time_, &settings_, &pos_, &aid_, &alm_, &xeo_, &cal_};
    ZrPeNavMsgParser parser_{&gps_, &qzss_, &alm_, &iono_, &utc_};
};

TEST_F(NavMsgTest, RoutingBySubframeAndSatellite) {
    enum { kNone = 0, kHowSays3 = 1, kHowTail11 = 2 };
    struct Case {
        const char* what;
        u16 sv;
        u32 id;
        int change;
        bool iono, alm, utc, gps, qzss;
    } cases[] = {
        {"GPS subframe 1", 3, 1, kNone, true, false, true, true, false},
        {"GPS subframe 2", 4, 2, kNone, false, false, false, true, false},
        {"GPS subframe 3", 5, 3, kNone, false, false, false, true, false},
        {"GPS subframe 4", 6, 4, kNone, true, true, false, false, false},
        {"GPS subframe 5", 7, 5, kNone, true, true, false, false, false},
        {"QZSS subframe 1", 68, 1, kNone, true, false, true, false, true},
        {"QZSS subframe 3", 69, 3, kNone, false, false, false, false, true},
        {"HOW says subframe 3 in a subframe-2 record", 8, 2, kHowSays3, false, false, false, false, false},
        {"HOW ending in 11 passes", 9, 1, kHowTail11, true, false, true, true, false},
        {"SBAS id", 40, 1, kNone, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        const Seen before = Now(c.sv);
        ZrMeGpsSubframe m = zrpe_test::Subframe(c.sv, kFrame, c.id, nullptr);
        // Keeps the right time count and changes only the id; the shift leaves the six low bits
        // zero, so the tail passes. The id mismatch alone must stop the subframe.
        if (c.change == kHowSays3) m.m_aulWords[1] = zrpe_test::How(m.m_ulTowSec, 3) << 6;
        if (c.change == kHowTail11) m.m_aulWords[1] |= 3;
        parser_.SetSubFrameMeas(&m);
        const Seen after = Now(c.sv);
        EXPECT_EQ(c.iono, after.iono != before.iono) << c.what;
        EXPECT_EQ(c.alm, after.alm != before.alm) << c.what;
        EXPECT_EQ(c.utc, after.utcHealthy && !before.utcHealthy) << c.what;
        EXPECT_EQ(c.gps, after.gpsBuf && !before.gpsBuf) << c.what;
        EXPECT_EQ(c.qzss, after.qzssBuf && !before.qzssBuf) << c.what;
        if (c.change == kHowTail11) {
            // Reaching the managers is not enough here, as a marked word would be routed too; the
            // word must also carry no verdict bit.
            EXPECT_EQ(0u, iono_.m_last.m_aulWords[1] & 0xC0000000u);
        }
    }
}

// Subframe 4 is used because it goes to the ionosphere recorder, which keeps the words for
// inspection. Flipping bit 22 turns preamble 0x8B into 0x8A; flipping bit 13 turns count 57504
// into 57505, which is 345030 s against the record's 345024.
TEST_F(NavMsgTest, BadWordsAreMarkedAndStillRouted) {
    struct Case {
        const char* what;
        int word;     // 0-based word that is spoiled
        u32 spoil;    // XOR applied
        bool marked;  // bit 31 set afterwards
    } cases[] = {
        {"clean", 0, 0, false},
        {"TLM preamble 0x8A", 0, 1u << 22, true},
        {"HOW ending in 01", 1, 1, true},
        {"HOW ending in 10", 1, 2, true},
        {"HOW count off by one", 1, 1u << 13, true},
        {"word 10 ending in 01", 9, 1, true},
        {"word 10 ending in 10", 9, 2, true},
    };
    for (const Case& c : cases) {
        ZrMeGpsSubframe m = zrpe_test::Subframe(11, kFrame, 4, nullptr);
        m.m_aulWords[c.word] ^= c.spoil;
        const u32 before = iono_.m_uSubframes;
        parser_.SetSubFrameMeas(&m);
        ASSERT_EQ(before + 1, iono_.m_uSubframes) << c.what;
        EXPECT_EQ(c.marked, (iono_.m_last.m_aulWords[c.word] & 0x80000000u) != 0) << c.what;
        // a word already judged is left as it is
        m.m_aulWords[c.word] |= 0x40000000u;
        // The record still holds the spoiled bits, but bit 30 now makes the parser skip the word.
        // This would also fail if the first call had written its mark into the caller's record.
        parser_.SetSubFrameMeas(&m);
        EXPECT_EQ(0u, iono_.m_last.m_aulWords[c.word] & 0x80000000u) << c.what;
    }
}

// The subframe that ends the week: its HOW count is 0, and a count of 100800 is
// marked bad but the subframe still reaches the managers.
TEST_F(NavMsgTest, WeekEndSubframe) {
    ZrMeGpsSubframe m = zrpe_test::Subframe(12, 604770, 5, nullptr);
    ASSERT_EQ(604800u, m.m_ulTowSec);
    parser_.SetSubFrameMeas(&m);
    EXPECT_EQ(0u, iono_.m_last.m_aulWords[1] & 0x80000000u);
    // In the 24 data bits the count starts at bit 7 and the id at bit 2; the shift by 6 moves them
    // to bits 13 and 8, where the parser reads them. 100800 still fits in 17 bits, so it arrives
    // uncut.
    u32 data = ((100800u & 0x1FFFF) << 7) | 5u << 2;
    m.m_aulWords[1] = data << 6;
    const u32 alm = alm_.m_uSubframes;
    parser_.SetSubFrameMeas(&m);
    EXPECT_EQ(alm + 1, alm_.m_uSubframes);
    EXPECT_NE(0u, iono_.m_last.m_aulWords[1] & 0x80000000u);
}

// Decoded subframes through the parser give the ephemeris manager its record.
TEST_F(NavMsgTest, EphemerisThroughTheParser) {
    ZrAsstEph a;
    memset(&a, 0, sizeof a);
    a.svIndex = 13;
    a.iodc = 77;
    // Both times are in units of 16 s, so 345600 s is stored as 21600. svIndex counts from 0,
    // which makes 13 satellite 14.
    a.toe = a.toc = 345600 / 16;
    a.sqrtA = 2702000000u;
    a.e = 10000000;
    u32 sf[3][8];
    zrpe_test::EphData(a, 2200, sf);
    // The same three subframes are sent twice, 30 s apart, and both checks wait until the second
    // round is in.
    for (u32 f = 0; f < 2; f++)
        for (u32 id = 1; id <= 3; id++) {
            const ZrMeGpsSubframe m = zrpe_test::Subframe(14, kFrame + 30 * f, id, sf[id - 1]);
            parser_.SetSubFrameMeas(&m);
        }
    EXPECT_TRUE(gps_.IsPresent(14));
    EXPECT_TRUE(gps_.IsVerified(14));
}

}  // namespace
