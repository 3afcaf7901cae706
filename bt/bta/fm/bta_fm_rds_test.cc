// The RDS decoder against groups built here from their block values.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "bta_rds_api.h"

namespace {

// Checks the RDS decoder's basic output, such as station name, radiotext, programme type, clock
// time and block statistics, by feeding it groups built block by block. cback() flattens an event
// to a code, a text and a number in g_ev, where of() looks events up by code; the statistics
// overwrite g_stats instead and so never disturb a count of events. The decoder carries unfinished
// groups, half-filled texts and its repeat filters from one feed() to the next, so tests that need
// a clean start in between call SetUp() themselves.
struct Ev {
    UINT8 evt;
    std::string text;
    UINT32 v = 0;
};
std::vector<Ev> g_ev;
UINT32 g_stats[4];

void cback(UINT8 evt, void* p, UINT8) {
    Ev e{evt, {}};
    switch (evt) {
        case BTA_RDS_REG_EVT:
        case BTA_RDS_TP_EVT:
        case BTA_RDS_MS_EVT:
        case BTA_RDS_DI_EVT:
            e.v = *(UINT8*)p;
            break;
        case BTA_RDS_PI_EVT:
            e.v = *(UINT16*)p;
            break;
        case BTA_RDS_TPY_EVT:
            e.v = ((tBTA_RDS_PTY*)p)->pty;
            e.text = ((tBTA_RDS_PTY*)p)->p_name;
            break;
        case BTA_RDS_PS_EVT:
        case BTA_RDS_TPYN_EVT:
            e.text = std::string((const char*)p, 8);
            break;
        case BTA_RDS_RT_EVT: {
            auto* rt = (tBTA_RDS_RT*)p;
            // All 64 positions are kept, zeros included, since the end of a text is stored as a
            // zero that the tests look for. The flag and the group type share v: a complete 2A
            // text gives 0x12A.
            e.text = std::string(rt->p_text, 64);
            e.v = (UINT32)(rt->complete << 8) | rt->g_type;
            break;
        }
        case BTA_RDS_CT_EVT: {
            auto* ct = (tBTA_RDS_CT*)p;
            e.v = ct->mjd;
            e.text = std::to_string(ct->hour) + ":" + std::to_string(ct->minute) +
                     (ct->offset_sign ? "-" : "+") + std::to_string(ct->offset);
            break;
        }
        case BTA_RDS_PIN_EVT: {
            auto* pin = (tBTA_RDS_PIN*)p;
            e.v = (UINT32)(pin->day << 16 | pin->hour << 8 | pin->minute);
            break;
        }
        case BTA_RDS_STATS_EVT:
            memcpy(g_stats, p, sizeof g_stats);
            return;  // every call reports them: kept apart
    }
    g_ev.push_back(e);
}

// a block triple: identity, correction descriptor, value
void blk(std::vector<UINT8>& out, UINT8 id, UINT16 v, UINT8 desc = 0) {
    out.push_back((UINT8)(id << 4 | desc << 2));
    out.push_back((UINT8)(v >> 8));
    out.push_back((UINT8)v);
}
// Blocks A and B go out with descriptor 0; a test that needs a bad one there lays out the group
// with blk().
void group(std::vector<UINT8>& out, UINT16 pi, UINT8 type, bool ver_b, UINT16 b_low, UINT16 c, UINT16 d,
           UINT8 pty = 10, UINT8 desc_c = 0, UINT8 desc_d = 0) {
    blk(out, 0, pi);
    blk(out, 1, (UINT16)(type << 12 | (ver_b ? 0x800 : 0) | pty << 5 | (b_low & 0x1F)));
    blk(out, ver_b ? 4 : 2, c, desc_c);
    blk(out, 3, d, desc_d);
}
std::vector<UINT8> ps_groups(const char* ps, UINT8 pty = 10) {
    std::vector<UINT8> g;
    for (int s = 0; s < 4; s++)
        group(g, 0x1234, 0, false, (UINT16)s, 0, (UINT16)(ps[2 * s] << 8 | ps[2 * s + 1]), pty);
    return g;
}
// 2A radiotext: segment s carries 4 characters (text padded with blanks)
std::vector<UINT8> rt_groups(const std::string& t, int ab = 0) {
    std::vector<UINT8> g;
    // A segment number has four bits, so a text must not exceed 64 characters: a 17th segment
    // would set bit 4, which is the A/B flag. A text of 19 characters makes five groups, the last
    // padded with one blank.
    for (size_t s = 0; s * 4 < t.size(); s++) {
        std::string q = t.substr(s * 4, 4);
        q.resize(4, ' ');
        // Where char is signed, the casts to UINT8 keep a character above 0x7F from being
        // sign-extended into the other byte.
        group(g, 0x1234, 2, false, (UINT16)(ab << 4 | s), (UINT16)((UINT8)q[0] << 8 | (UINT8)q[1]),
              (UINT16)((UINT8)q[2] << 8 | (UINT8)q[3]));
    }
    return g;
}
std::vector<Ev> of(UINT8 evt) {
    std::vector<Ev> r;
    for (auto& e : g_ev)
        if (e.evt == evt) r.push_back(e);
    return r;
}

class Rds : public ::testing::Test {
  protected:
    void SetUp() override {
        g_ev.clear();
        memset(g_stats, 0, sizeof g_stats);
        BTA_FmRDSInitDecoder();
        ASSERT_EQ(BTA_FmRDSRegister(0, 0xFFFFFFFF, cback, 1), 0);
        ASSERT_EQ(BTA_FmRDSResetDecoder(1), 0);
        // This second clear removes the event of the registration itself; without it the count of
        // REG events in the refusal test would be one too many.
        g_ev.clear();
    }
    void feed(std::vector<UINT8> d) { ASSERT_EQ(BTA_FmRDSDecode(1, d.data(), (UINT16)d.size()), 0); }
};

TEST_F(Rds, PsReportedOnceAndAChangedCharacterNeedsAllFourSegmentsAgain) {
    feed(ps_groups("TESTFM  "));
    ASSERT_EQ(of(BTA_RDS_PS_EVT).size(), 1u);
    EXPECT_EQ(of(BTA_RDS_PS_EVT)[0].text, "TESTFM  ");
    feed(ps_groups("TESTFM  "));
    EXPECT_EQ(of(BTA_RDS_PS_EVT).size(), 1u);
    // one changed character: segments 1 to 3 alone do not complete the new name
    std::vector<UINT8> g;
    group(g, 0x1234, 0, false, 1, 0, 'S' << 8 | 'X');
    group(g, 0x1234, 0, false, 2, 0, 'F' << 8 | 'M');
    group(g, 0x1234, 0, false, 3, 0, ' ' << 8 | ' ');
    feed(g);
    EXPECT_EQ(of(BTA_RDS_PS_EVT).size(), 1u);
    g.clear();
    // Changing ST to SX made the segments collected for the old name void, so TE, though
    // unchanged, has to come again before the new name is reported.
    group(g, 0x1234, 0, false, 0, 0, 'T' << 8 | 'E');
    feed(g);
    ASSERT_EQ(of(BTA_RDS_PS_EVT).size(), 2u);
    EXPECT_EQ(of(BTA_RDS_PS_EVT)[1].text, "TESXFM  ");
}

TEST_F(Rds, PtyReportedAtTheThirdIdenticalReceptionOnlyWithTheModesName) {
    struct {
        UINT8 mode;
        const char* name;
    } cases[] = {{0, "Pop_M   "}, {1, "Country "}};
    // SetUp() registered mode 0 only, so each case starts the decoder again with its own mode. Of
    // four identical feeds the third reports and the fourth stays silent.
    for (auto& c : cases) {
        BTA_FmRDSInitDecoder();
        ASSERT_EQ(BTA_FmRDSRegister(c.mode, 0xFFFFFFFF, cback, 1), 0);
        BTA_FmRDSResetDecoder(1);
        g_ev.clear();
        std::vector<UINT8> g;
        group(g, 0x1234, 4, false, 0, 0, 0, 10);
        feed(g);
        feed(g);
        EXPECT_TRUE(of(BTA_RDS_TPY_EVT).empty());
        feed(g);
        ASSERT_EQ(of(BTA_RDS_TPY_EVT).size(), 1u);
        EXPECT_EQ(of(BTA_RDS_TPY_EVT)[0].v, 10u);
        EXPECT_EQ(of(BTA_RDS_TPY_EVT)[0].text, c.name);
        feed(g);
        EXPECT_EQ(of(BTA_RDS_TPY_EVT).size(), 1u);
        // the PI went through the same filter
        ASSERT_EQ(of(BTA_RDS_PI_EVT).size(), 1u);
        EXPECT_EQ(of(BTA_RDS_PI_EVT)[0].v, 0x1234u);
    }
}

TEST_F(Rds, RadiotextEndedByACarriageReturnIsCompleteAndStoresItAsZero) {
    std::vector<UINT8> g;
    group(g, 0x1234, 2, false, 0, 'H' << 8 | 'e', 'l' << 8 | 'l');
    feed(g);
    ASSERT_EQ(of(BTA_RDS_RT_EVT).size(), 1u);
    EXPECT_EQ(of(BTA_RDS_RT_EVT)[0].v >> 8, 0u);
    g.clear();
    // segment 1, block C only; block D is uncorrectable and must not count
    group(g, 0x1234, 2, false, 1, 'o' << 8 | 0x0D, 'x' << 8 | 'x', 10, 0, 3);
    feed(g);
    auto rt = of(BTA_RDS_RT_EVT);
    ASSERT_EQ(rt.size(), 2u);
    EXPECT_EQ(rt[1].v, 0x100u | 0x2A);
    // The length argument keeps the zero in the expected string; 0x0D came in and 0 is stored in
    // its place.
    EXPECT_EQ(rt[1].text.substr(0, 6), std::string("Hello\0", 6));
    EXPECT_EQ(rt[1].text.find('x'), std::string::npos);
}

TEST_F(Rds, AChangedAbFlagClearsTheText) {
    feed(rt_groups("ABCDEFGH", 0));
    feed(rt_groups("XY", 1));
    auto rt = of(BTA_RDS_RT_EVT);
    ASSERT_FALSE(rt.empty());
    // Without the clearing the result would be XY, two blanks and EFGH.
    EXPECT_EQ(rt.back().text.substr(0, 8), "XY      ");
}

TEST_F(Rds, AWeakBlockDoesNotOverwriteACleanOne) {
    std::vector<UINT8> g;
    group(g, 0x1234, 2, false, 0, 'A' << 8 | 'B', 'C' << 8 | 'D');
    group(g, 0x1234, 2, false, 0, 'Q' << 8 | 'Q', 'C' << 8 | 'D', 10, 1, 0);
    feed(g);
    EXPECT_EQ(of(BTA_RDS_RT_EVT).back().text.substr(0, 4), "ABCD");
}

TEST_F(Rds, AGroupSplitOverTwoChunksIsDecodedOnce) {
    auto g = ps_groups("SPLIT  X");
    // the last group cut after A and B
    std::vector<UINT8> a(g.begin(), g.begin() + 42), b(g.begin() + 42, g.end());
    // A group is 12 bytes, so 42 bytes are three groups and the first two blocks of the fourth.
    // Those two are held back uncounted: 12 blocks after this call, 16 once C and D have come.
    feed(a);
    EXPECT_TRUE(of(BTA_RDS_PS_EVT).empty());
    EXPECT_EQ(g_stats[0], 12u);
    feed(b);
    ASSERT_EQ(of(BTA_RDS_PS_EVT).size(), 1u);
    EXPECT_EQ(of(BTA_RDS_PS_EVT)[0].text, "SPLIT  X");
    EXPECT_EQ(g_stats[0], 16u);
}

TEST_F(Rds, RandomChunkingGivesTheSameEventsAsOneCall) {
    std::vector<UINT8> stream;
    for (int r = 0; r < 3; r++) {
        auto p = ps_groups("RANDOM  ");
        stream.insert(stream.end(), p.begin(), p.end());
        auto t = rt_groups("Chunks of any size\r");
        stream.insert(stream.end(), t.begin(), t.end());
    }
    feed(stream);
    auto whole = g_ev;
    UINT32 whole_stats[4];
    memcpy(whole_stats, g_stats, sizeof g_stats);
    ASSERT_FALSE(of(BTA_RDS_PS_EVT).empty());
    // A fixed seed gives the same cuts in each run of the test, and the factor 3 below keeps them
    // between blocks, never inside one.
    std::mt19937 rng(75);
    for (int run = 0; run < 20; run++) {
        SetUp();
        size_t i = 0;
        while (i < stream.size()) {
            size_t n = 3 * (1 + rng() % 8);
            n = std::min(n, stream.size() - i);
            std::vector<UINT8> c(stream.begin() + (long)i, stream.begin() + (long)(i + n));
            feed(c);
            i += n;
        }
        ASSERT_EQ(g_ev.size(), whole.size()) << "run " << run;
        for (size_t k = 0; k < whole.size(); k++) {
            EXPECT_EQ(g_ev[k].evt, whole[k].evt);
            EXPECT_EQ(g_ev[k].text, whole[k].text);
        }
        EXPECT_EQ(0, memcmp(g_stats, whole_stats, sizeof g_stats));
    }
}

TEST_F(Rds, ALeftOverTooLongToCompleteTakesOneWholeGroupOfTheNewData) {
    std::vector<UINT8> head;
    blk(head, 0, 0x1234);
    blk(head, 1, 0x0000);
    blk(head, 2, 0);
    struct {
        int lead;  // non-A blocks the next chunk begins with
        UINT32 counted;
    } cases[] = {{2, 4}, {6, 4}, {1, 4}};
    for (auto& c : cases) {
        // All three cases expect 4: the held A, B and C and one D. Further D blocks without an A
        // before them begin no group and add nothing to the count.
        SetUp();
        feed(head);  // kept: A B C
        EXPECT_EQ(g_stats[0], 0u);
        std::vector<UINT8> tail;
        for (int i = 0; i < c.lead; i++) blk(tail, 3, 0);
        feed(tail);
        EXPECT_EQ(g_stats[0], c.counted) << c.lead;
    }
}

TEST_F(Rds, StatisticsCountEveryBlockOfEveryGroupByDescriptor) {
    std::vector<UINT8> g;
    group(g, 0x1234, 0, false, 0, 0, 'A' << 8 | 'B', 10, 2, 3);
    blk(g, 0, 0x1234, 1);
    blk(g, 1, 0, 3);  // block B uncorrectable: counted, not decoded
    blk(g, 2, 0);
    blk(g, 3, 0);
    feed(g);
    // The first group has descriptors 0, 0, 2, 3 and the second 1, 3, 0, 0. That makes four blocks
    // with 0, one with 1, one with 2 and two with 3.
    EXPECT_EQ(g_stats[0], 4u);
    EXPECT_EQ(g_stats[1], 1u);
    EXPECT_EQ(g_stats[2], 1u);
    EXPECT_EQ(g_stats[3], 2u);
}

TEST_F(Rds, ClockTimeAndProgrammeItem) {
    // MJD 61000 = 0b1_1101_1100_0100_1000, 14:35, offset +2 half hours
    UINT32 mjd = 61000;
    // The day number is 17 bits wide, two in block B and 15 in C above the hour's top bit. 61000
    // >> 15 is 1, and (61000 & 0x7FFF) << 1 is 0xDC90; hour 14, minute 35 and offset 2 give D =
    // 0xE8C2.
    UINT16 b = (UINT16)(mjd >> 15), c = (UINT16)(((mjd & 0x7FFF) << 1) | (14 >> 4)),
           d = (UINT16)((14 & 0xF) << 12 | 35 << 6 | 2);
    std::vector<UINT8> g;
    group(g, 0x1234, 4, false, b, c, d);
    // 1A: PIN day 28, 20:15; 25:00 is refused
    group(g, 0x1234, 1, false, 0, 0, (UINT16)(28 << 11 | 20 << 6 | 15));
    // The hour field has five bits, so 25 can be sent; the value is dropped and one event remains.
    group(g, 0x1234, 1, false, 0, 0, (UINT16)(28 << 11 | 25 << 6 | 0));
    feed(g);
    ASSERT_EQ(of(BTA_RDS_CT_EVT).size(), 1u);
    EXPECT_EQ(of(BTA_RDS_CT_EVT)[0].v, mjd);
    EXPECT_EQ(of(BTA_RDS_CT_EVT)[0].text, "14:35+2");
    ASSERT_EQ(of(BTA_RDS_PIN_EVT).size(), 1u);
    EXPECT_EQ(of(BTA_RDS_PIN_EVT)[0].v, (UINT32)(28 << 16 | 20 << 8 | 15));
}

TEST_F(Rds, ProgrammeTypeName) {
    std::vector<UINT8> g;
    // Bit 0 of block B picks the half of the name, four characters each; the report waits for
    // both.
    group(g, 0x1234, 10, false, 0, 'R' << 8 | 'o', 'c' << 8 | 'k');
    group(g, 0x1234, 10, false, 1, '_' << 8 | 'N', 'o' << 8 | 'w');
    feed(g);
    ASSERT_EQ(of(BTA_RDS_TPYN_EVT).size(), 1u);
    EXPECT_EQ(of(BTA_RDS_TPYN_EVT)[0].text, "Rock_Now");
}

TEST_F(Rds, AnotherApplicationIsRefusedAndWrongIdsChangeNothing) {
    EXPECT_EQ(BTA_FmRDSRegister(0, 0xFFFFFFFF, cback, 2), 1);
    ASSERT_EQ(of(BTA_RDS_REG_EVT).size(), 1u);
    EXPECT_EQ(of(BTA_RDS_REG_EVT)[0].v, 1u);
    auto g = ps_groups("STILL 1 ");
    EXPECT_EQ(BTA_FmRDSDecode(2, g.data(), (UINT16)g.size()), 4);
    EXPECT_EQ(BTA_FmRDSResetDecoder(2), 4);
    feed(g);
    ASSERT_EQ(of(BTA_RDS_PS_EVT).size(), 1u);
    EXPECT_EQ(BTA_FmRDSRegister(0, 0xFFFFFFFF, nullptr, 1), 1);
}

TEST_F(Rds, ResetForgetsTheNameSoTheSameNameIsReportedAgain) {
    feed(ps_groups("TESTFM  "));
    ASSERT_EQ(BTA_FmRDSResetDecoder(1), 0);
    feed(ps_groups("TESTFM  "));
    EXPECT_EQ(of(BTA_RDS_PS_EVT).size(), 2u);
}

TEST_F(Rds, EventMaskLimitsWhatComes) {
    BTA_FmRDSInitDecoder();
    ASSERT_EQ(BTA_FmRDSRegister(0, 0x40, cback, 1), 0);  // PS only
    BTA_FmRDSResetDecoder(1);
    g_ev.clear();
    auto g = ps_groups("MASKED  ");
    // Three rounds give PI and programme type the repetitions they need to be reported, so their
    // absence is the mask's doing. Statistics go to g_stats and are not covered by this check.
    for (int i = 0; i < 3; i++) feed(g);
    for (auto& e : g_ev) EXPECT_EQ(e.evt, BTA_RDS_PS_EVT);
    EXPECT_EQ(of(BTA_RDS_PS_EVT).size(), 1u);
}

}  // namespace
