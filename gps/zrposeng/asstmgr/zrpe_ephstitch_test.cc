// Word-by-word stitching of subframes 1-3: counts, rivals, parity screening, the chain
// check and the IOD agreement.
#include "zrpe_ephstitch.h"

#include <gtest/gtest.h>
#include <string.h>

#include "asstmgr/zrpe_test_subframes.h"
#include "zrpe_test_eph.h"

namespace {

// GPS seconds of week at a frame boundary: 345000 / 30 = 11500 exactly, so the tests step to the
// next frame by adding 30.
const u32 kFrame = 345000;

class StitchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The class declares no constructor, so its fields have no defined value before the
        // memset. Reset then starts the collection at 1000 ms, the instant the restart test
        // measures from.
        memset(&st_, 0, sizeof st_);
        st_.Reset(1000);
        eph_ = zrpe_test_asst_eph(7, 345600);
        zrpe_test::EphData(eph_, 2200, sf_);
    }
    ZrMeGpsSubframe Sf(u32 id, u32 frame = kFrame) { return zrpe_test::Subframe(7, frame, id, sf_[id - 1]); }
    static u32 Count(u32 e) { return e & 0xF; }

    ZrPeEphStitchMgr st_;
    ZrAsstEph eph_;
    u32 sf_[3][8];
};

// A certain reception adds 2 to a word's count, so two frames give 4. The loop brings the
// receptions to twelve, which would make 24, but the count lives in the low four bits of the entry
// and has to stop at 15 rather than run into the bits above.
TEST_F(StitchTest, CertainCountsTwiceAndStopsAtFifteen) {
    ZrMeGpsSubframe m = Sf(2);
    st_.AddSubframe(&m, 1000);
    EXPECT_EQ(2u, Count(st_.Entry(1, 3)));
    EXPECT_EQ(sf_[1][3], st_.DataBits(1, 3));
    m = Sf(2, kFrame + 30);
    st_.AddSubframe(&m, 2000);
    EXPECT_EQ(4u, Count(st_.Entry(1, 3)));
    for (u32 f = 2; f < 12; f++) {
        m = Sf(2, kFrame + 30 * f);
        st_.AddSubframe(&m, 2000 + f);
    }
    EXPECT_EQ(15u, Count(st_.Entry(1, 3)));
    EXPECT_EQ(0xFF, st_.Confirmed(1));
    // A bit mask by subframe index: 2 is bit 1, which is subframe 2 alone.
    EXPECT_EQ(2, st_.ChainChecked());
}

TEST_F(StitchTest, RivalWordsCertainAtOnceUncertainAfterTwo) {
    ZrMeGpsSubframe m = Sf(3);
    st_.AddSubframe(&m, 1000);
    const u32 old = st_.Entry(2, 4);
    // The same subframe with another word 7 (index 4), its parity right.
    u32 other[8];
    memcpy(other, sf_[2], sizeof other);
    other[4] ^= 0x10;
    ZrMeGpsSubframe c = zrpe_test::Subframe(7, kFrame + 30, 3, other);
    // Bit 30 marks a received word as uncertain. m_aulWords starts at word 1 but the data index
    // starts at word 3, so data index 4 is found at 6.
    c.m_aulWords[6] |= 0x40000000u;  // uncertain
    st_.AddSubframe(&c, 2000);
    EXPECT_EQ(old, st_.Entry(2, 4));  // the held word stays
    EXPECT_EQ(1u, Count(st_.AltEntry(2, 4)));
    EXPECT_EQ(other[4], st_.AltEntry(2, 4) >> 8);
    c = zrpe_test::Subframe(7, kFrame + 60, 3, other);
    c.m_aulWords[6] |= 0x40000000u;
    st_.AddSubframe(&c, 3000);
    EXPECT_EQ(other[4], st_.DataBits(2, 4));  // counted twice: swapped in
    EXPECT_EQ(2u, Count(st_.Entry(2, 4)));
    EXPECT_EQ(sf_[2][4], st_.AltEntry(2, 4) >> 8);
    // A certain rival replaces the current word at once, with count 2.
    m = Sf(3, kFrame + 90);
    st_.AddSubframe(&m, 4000);
    EXPECT_EQ(sf_[2][4], st_.DataBits(2, 4));
    EXPECT_EQ(2u, Count(st_.Entry(2, 4)));
    EXPECT_EQ(other[4], st_.AltEntry(2, 4) >> 8);
}

// Words 6 and 7 are data indices 3 and 4. Word 5, at index 2, must still be counted: a lost word
// does not cost the rest of its subframe.
TEST_F(StitchTest, MissingAndBadParityWordsLeaveTheRecordUntouched) {
    ZrMeGpsSubframe m = Sf(2);
    m.m_aulWords[5] |= 0x80000000u;  // missing
    m.m_aulWords[6] ^= 1u << 20;     // a bit error
    st_.AddSubframe(&m, 1000);
    EXPECT_EQ(0u, st_.Entry(1, 3));
    EXPECT_EQ(0u, st_.Entry(1, 4));
    EXPECT_EQ(2u, Count(st_.Entry(1, 2)));
}

// Word 3 after a HOW whose last bits seem to be 11 is stored complemented; 01 or 10
// is refused; so is a word 10 ending in 01.
TEST_F(StitchTest, WordThreeAndTenPairs) {
    struct Case {
        u32 d29, d30;
        bool stored;
    } cases[] = {{0, 0, true}, {1, 1, true}, {0, 1, false}, {1, 0, false}};
    for (const Case& c : cases) {
        ZrPeEphStitchMgr st;
        memset(&st, 0, sizeof st);
        st.Reset(0);
        ZrMeGpsSubframe m = Sf(2);
        const u32 d = sf_[1][0];
        // The raw word has its data in bits 29-6 and its parity in bits 5-0. The data is the same
        // in the four cases; what varies is the pair of preceding bits the parity was computed
        // with.
        m.m_aulWords[2] = (d << 6) | zrpe_test::Parity6(d, c.d29, c.d30);
        st.AddSubframe(&m, 0);
        EXPECT_EQ(c.stored, Count(st.Entry(1, 0)) != 0) << c.d29 << c.d30;
        if (c.stored) {
            // Data sits in bits 31-8 and the count in bits 3-0. Bits 7 and 6 must read 0 for the
            // 11 case too, so both accepted cases are stored in one form.
            EXPECT_EQ(0u, (st.Entry(1, 0) >> 6) & 3);
        }
    }
    ZrMeGpsSubframe m;
    m = Sf(2);
    m.m_aulWords[9] = (m.m_aulWords[9] & ~3u) | 1;  // word 10 ending in 01
    ZrPeEphStitchMgr st2;
    memset(&st2, 0, sizeof st2);
    st2.Reset(0);
    st2.AddSubframe(&m, 0);
    EXPECT_EQ(0u, Count(st2.Entry(1, 7)));
}

TEST_F(StitchTest, CompleteOnlyWithAllThreeAndTheIod) {
    int done = 0;
    for (u32 f = 0; f < 2; f++)
        for (u32 id = 1; id <= 3; id++) {
            ZrMeGpsSubframe m = Sf(id, kFrame + 30 * f);
            done = st_.AddSubframe(&m, 1000 + f * 30000);
            if (f == 0 && id < 3) {
                EXPECT_EQ(0, done);  // until all three are in
            }
        }
    EXPECT_EQ(1, done);
    EXPECT_EQ(7, st_.ChainChecked());
    EXPECT_TRUE(st_.IodKnown());
    // The IODC has ten bits; its low eight are the part that the IODE of subframes 2 and 3 can be
    // compared with.
    EXPECT_EQ(eph_.iodc & 0xFF, st_.IodValue());
    // Subframe 1 completes without its reserved words 4-6.
    ZrPeEphStitchMgr st;
    memset(&st, 0, sizeof st);
    st.Reset(0);
    for (u32 f = 0; f < 2; f++)
        for (u32 id = 1; id <= 3; id++) {
            ZrMeGpsSubframe m = Sf(id, kFrame + 30 * f);
            if (id == 1)
                for (int w = 3; w <= 5; w++) m.m_aulWords[w] |= 0x80000000u;
            done = st.AddSubframe(&m, 0);
        }
    EXPECT_EQ(1, done);
    // Words 4-6 are data indices 1-3, so their bits stay clear: 0xFF - 0x0E = 0xF1.
    EXPECT_EQ(0xF1, st.Confirmed(0));
}

TEST_F(StitchTest, NewIodUnconfirmsWordsNotSeenInTheFrame) {
    for (u32 f = 0; f < 2; f++)
        for (u32 id = 1; id <= 3; id++) {
            ZrMeGpsSubframe m = Sf(id, kFrame + 30 * f);
            st_.AddSubframe(&m, 0);
        }
    ASSERT_EQ(7, st_.ChainChecked());
    // A new issue of data in subframe 2 only.
    u32 other[8];
    memcpy(other, sf_[1], sizeof other);
    other[0] ^= 0x10000;  // IODE
    ZrMeGpsSubframe m = zrpe_test::Subframe(7, kFrame + 60, 2, other);
    EXPECT_EQ(0, st_.AddSubframe(&m, 5000));
    EXPECT_EQ((other[0] >> 16) & 0xFF, st_.IodValue());
    EXPECT_EQ(5000u, st_.StartLms());
    // Two certain receptions had brought this word to 4. It falls to 1, not 0, so its data stays
    // held while it waits to be received again.
    EXPECT_EQ(1u, Count(st_.Entry(0, 5)));  // subframe 1 was not seen in this frame
    EXPECT_EQ(1u, Count(st_.Entry(2, 7)));
    EXPECT_EQ(2u, Count(st_.Entry(1, 0)));
}

TEST_F(StitchTest, OldCollectionRestarts) {
    ZrMeGpsSubframe m = Sf(2);
    st_.AddSubframe(&m, 1000);
    ASSERT_EQ(2u, Count(st_.Entry(1, 1)));
    m = Sf(3, kFrame + 30);
    // 21600000 ms is six hours, counted from the Reset at 1000, so an age of exactly six hours
    // already restarts the collection. The word is then cleared, not merely lowered in count.
    st_.AddSubframe(&m, 1000 + 21600000);
    EXPECT_EQ(0u, st_.Entry(1, 1));
    EXPECT_EQ(1000u + 21600000u, st_.StartLms());
}

TEST(StitchParity, XorOfAllBits) {
    EXPECT_EQ(0u, ZrPeEphStitchMgr::Parity(0));
    EXPECT_EQ(1u, ZrPeEphStitchMgr::Parity(0x80000000u));
    EXPECT_EQ(0u, ZrPeEphStitchMgr::Parity(0x80000001u));
    // 31 bits are set, an odd number, so the result is 1.
    EXPECT_EQ(1u, ZrPeEphStitchMgr::Parity(0xFFFFFFFEu));
}

}  // namespace
