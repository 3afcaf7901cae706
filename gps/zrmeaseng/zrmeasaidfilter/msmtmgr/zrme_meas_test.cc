// Measurement records: reset and copy rules, binary-log records, bit-count limits,
// transition checks, time helpers and the per-satellite slot.
#include "zrme_meas.h"

#include <float.h>
#include <gtest/gtest.h>

#include "zrme_measslot.h"
#include "zrutl_slog_codec.h"
#include "zrutl_test_sink.h"

namespace {

// The sink is declared before the log, so it is constructed first and destroyed last, and the log
// never points to a sink that is gone.
class ZrMeMeasTest : public ::testing::Test {
  protected:
    ZrMeMeasTest() : log(&sink) {}
    std::vector<std::vector<u8>> Records(u32 type) { return sink.SlogRecords(type); }
    ZrTestSink sink;
    ZrTestLog log;
};

TEST_F(ZrMeMeasTest, ResetKeepsTheSnapshotValuesButNotTheirValidity) {
    ZrMeDspMeas m(7);
    EXPECT_EQ(m.m_ucChan, 255);
    EXPECT_EQ(m.m_dDopplerUnc, DBL_MAX);
    EXPECT_EQ(m.m_fCodeUncSec, FLT_MAX);
    EXPECT_EQ(m.m_fSnr, -1.0f);
    EXPECT_EQ(m.m_fRatio, 7000.0f);
    m.m_ulGoodEpochCnt = 1234;
    m.m_dGoodDoppler = 2e-6;
    m.m_bGoodValid = 1;
    m.m_otFlags.Insert(ZRME_DSP_PK);
    // Reset must drop the flag set above and the snapshot's validity, but leave 1234 and 2e-6 in
    // place, so a reader has to test m_bGoodValid before using them.
    m.Reset(9);
    EXPECT_EQ(m.m_ucSvId, 9);
    EXPECT_TRUE(m.m_otFlags.IsEmpty());
    EXPECT_EQ(m.m_ulGoodEpochCnt, 1234u);
    EXPECT_EQ(m.m_dGoodDoppler, 2e-6);
    EXPECT_EQ(m.m_bGoodValid, 0);
}

TEST_F(ZrMeMeasTest, CopiesLeaveTheSnapshotOut) {
    ZrMeDspMeas a(3), b(4);
    a.m_dDoppler = 1e-7;
    a.m_otFlags.Insert(ZRME_DSP_DOP);
    a.m_ulGoodEpochCnt = 99;
    a.m_bGoodValid = 1;
    b.m_ulGoodEpochCnt = 5;
    b.m_bGoodValid = 1;
    // Both records have a snapshot, with different counts, so the checks can tell a kept 5 from a
    // copied 99.
    b = a;
    EXPECT_EQ(b.m_ucSvId, 3);
    EXPECT_EQ(b.m_dDoppler, 1e-7);
    EXPECT_TRUE(b.m_otFlags.IsMember(ZRME_DSP_DOP));
    EXPECT_EQ(b.m_ulGoodEpochCnt, 5u);
    EXPECT_EQ(b.m_bGoodValid, 1);
    // The source has a valid snapshot, yet the new record must start without one. This differs
    // from the assignment above, where the target's own snapshot survives.
    ZrMeDspMeas c(a);
    EXPECT_EQ(c.m_dDoppler, 1e-7);
    EXPECT_EQ(c.m_bGoodValid, 0);
}

TEST_F(ZrMeMeasTest, DspRecordIsLoggedAndWrittenWithMixedModeAsModeOne) {
    ZrMeDspMeas m(12);
    m.m_ucChan = 4;
    m.m_ulClass = 5;
    m.m_fSs = -141.7f;
    m.m_ulEpochCnt = 0x01020304;
    m.m_ulEpochAux = 0xAABBCCDD;
    m.m_otFlags.Insert(ZRME_DSP_SS);
    m.m_otFlags.Insert(ZRME_DSP_BL);
    m.WriteSlog();
    auto recs = Records(ZRME_SLOG_DSP_MEAS);
    ASSERT_EQ(recs.size(), 1u);
    const auto& r = recs[0];
    // version, u16 sv, set (count byte and 12 bytes), u8 quality, f32 SS, u32 epoch ...
    ASSERT_EQ(r.size(), 1u + 2 + 13 + 1 + 4 + 4 + 8 + 8 + 8 + 4 + 4 + 4 + 8 + 8 + 1 + 1 + 4);
    EXPECT_EQ(r[0], 7);
    EXPECT_EQ(zr_get_le16(&r[1]), 12);
    // The set is written as a count byte of 12 followed by its 12 bytes. Its lowest word therefore
    // starts at offset 4 and holds bits 1 and 10, which is 0x402.
    EXPECT_EQ(r[3], 12);
    EXPECT_EQ(zr_get_le32(&r[4]), (1u << ZRME_DSP_SS) | (1u << ZRME_DSP_BL));
    EXPECT_EQ(zr_get_le32(&r[1 + 2 + 13 + 1 + 4]), 0x01020304u);
    // The last six bytes are the channel, the class and the four-byte epoch value, so they are
    // addressed from the end of the record.
    EXPECT_EQ(r[r.size() - 6], 4);  // channel
    EXPECT_EQ(r[r.size() - 5], 2);  // class 5 shows as 2
    EXPECT_EQ(zr_get_le32(&r[r.size() - 4]), 0xAABBCCDDu);
    m.Log("TRK");
    std::string all = sink.All();
    // The strength is cast to int for the line, which cuts -141.7 to -141 and does not round it to
    // -142.
    EXPECT_NE(all.find("<iDbgDsp(sv12,ch4)><TRK> <SS=-141>"), std::string::npos);
    EXPECT_NE(all.find("err=10000.000000"), std::string::npos);
    EXPECT_NE(all.find("<SS|tmt|pk|dop|cp|ep|bm|BL|DCD|dup|xcorr>"), std::string::npos);
}

TEST_F(ZrMeMeasTest, ChannelReportRecordCarriesWholeWordsOfBits) {
    ZrMeChanMeasRpt r;
    r.m_usSvId = 60;
    r.m_ucChan = 3;
    // 33 is the smallest count that needs a second word, so it shows that words are rounded up.
    // The record then has three blocks of two words, 24 bytes.
    r.m_ucNumBits = 33;
    r.m_ulEpochCnt = 77;
    r.m_ulSysCnt = 88;
    r.m_otFlags.Insert(ZRME_RPT_GOOD);
    for (u32 i = 0; i < 8; ++i) {
        r.m_aulBits[i] = 0x11111111 * (i + 1);
        r.m_aulBits2[i] = 0x01010101 * (i + 1);
    }
    ZrMeChanMeasRpt copy;
    copy = r;
    EXPECT_EQ(0, memcmp(copy.m_aulBits2, r.m_aulBits2, sizeof r.m_aulBits2));
    copy.WriteSlog();
    auto recs = Records(ZRME_SLOG_CHAN_RPT);
    ASSERT_EQ(recs.size(), 1u);
    const auto& d = recs[0];
    ASSERT_EQ(d.size(), 1u + 2 + 1 + 4 + 4 + 8 + 13 + 3 * 2 * 4 + 1);
    EXPECT_EQ(d[0], 6);
    EXPECT_EQ(zr_get_le16(&d[1]), 60);
    EXPECT_EQ(d[3], 33);
    size_t bits = 1 + 2 + 1 + 4 + 4 + 8 + 13;
    EXPECT_EQ(zr_get_le32(&d[bits]), 0u);
    // The first 8 bytes of the bit area are the zero block. The first bit array follows at 8 and
    // 12, and the second starts at 16.
    EXPECT_EQ(zr_get_le32(&d[bits + 8]), 0x11111111u);
    EXPECT_EQ(zr_get_le32(&d[bits + 12]), 0x22222222u);
    EXPECT_EQ(zr_get_le32(&d[bits + 16]), 0x01010101u);
    EXPECT_EQ(d.back(), 3);
}

// EXPECT_EXIT runs its statement in a child process, so the fatal assertion ends only the child.
// The expected text is the assertion number, which shows that the right system's limit was hit and
// not merely that something failed.
TEST(ZrMeMeasDeath, BitCountsBeyondTheSystemsLimitAreFatalWhenLogged) {
    struct Case {
        u16 sv;
        u8 ok, bad;
        const char* where;
    } cases[] = {
        {5, 50, 51, ":1866"}, {70, 50, 51, ":1866"}, {40, 250, 251, ":1870"}, {60, 100, 101, ":1874"}};
    for (auto& c : cases) {
        ZrMeChanMeasRpt r;
        r.m_usSvId = c.sv;
        r.m_ucNumBits = c.ok;
        // The highest allowed count has to return normally in the test process itself; only one
        // bit more may end it.
        r.WriteSlog();
        r.m_ucNumBits = c.bad;
        EXPECT_EXIT(r.WriteSlog(), ::testing::ExitedWithCode(2), c.where);
    }
    ZrMeChanMeasRpt r;
    // 71 is the first id above the QZSS range, so it belongs to no system and is fatal even with
    // zero bits.
    r.m_usSvId = 71;
    EXPECT_EXIT(r.WriteSlog(), ::testing::ExitedWithCode(2), ":1878");
}

// Each run of set bits inside the word adds two transitions, so 0x0F000000 has two and 0x0F0F0F00
// has six. Six in 100 bits is still reported because 6 * 16 = 96 is below 100.
TEST_F(ZrMeMeasTest, FewTransitionsAreReported) {
    struct Case {
        u16 sv;
        u8 bits;
        u32 w0, w1, w2;
        int code;  // -1 nothing
    } cases[] = {
        {5, 24, 0, 0, 0, -1},                    // too few bits to judge
        {5, 50, 0xAAAAAAAA, 0xAAAAAAAA, 0, -1},  // 49 transitions
        {5, 50, 0, 0, 0, 4},                     // none
        {5, 50, 0x0F000000, 0, 0, 5},            // two
        {5, 50, 0x0F0F0000, 0, 0, 6},            // four
        {60, 100, 0x0F0F0F00, 0, 0, 7},          // six, fewer than one in 16
        {60, 100, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 4},
        {40, 250, 0, 0, 0, -1},  // SBAS is not checked
    };
    for (auto& c : cases) {
        // Only one of the codes 4-7 on at a time: the line comes under its own code alone.
        for (int k = 4; k <= 7; ++k) {
            sink.lines.clear();
            // With a single priority enabled, a line can only appear when its code is k. Each case
            // therefore proves both the right code and silence under the other three.
            log.record.SetPriMask((u8)(1u << k));
            log.record.SetFacMask(1);
            ZrMeChanMeasRpt r;
            r.m_usSvId = c.sv;
            r.m_ucNumBits = c.bits;
            r.m_aulBits[0] = c.w0;
            r.m_aulBits[1] = c.w1;
            r.m_aulBits[2] = c.w2;
            // 100 bits reach four bits into the fourth word. Repeating w2 there keeps the all-ones
            // case free of a change between bits 95 and 96.
            r.m_aulBits[3] = c.w2;
            r.m_otFlags.Insert(ZRME_RPT_A);
            r.CheckTransitions();
            std::string all = sink.All();
            bool want = c.code == k;
            EXPECT_EQ(all.find("LowTransitionCount sv") != std::string::npos, want)
                << (int)c.bits << " " << k;
            if (want) {
                // The F comes from ZRME_RPT_A. The small d and the OK show that GOOD and
                // UNRELIABLE are not set.
                EXPECT_NE(all.find("FLL.d OK"), std::string::npos);
            }
        }
    }
}

// The second row is the first one negated. It shows truncation toward zero and the correction for
// positive results: -0.0057 becomes 0.0143 for a bit, and -0.0007 becomes 0.0003 for a
// millisecond. The tolerance absorbs floating-point rounding.
TEST(ZrMeMeas, TimeHelpers) {
    struct Case {
        double t, msInBit, modBit, modBitPos, modMs, modMsPos;
    } cases[] = {
        {0.0257, 0.005, 0.0057, 0.0057, 0.0007, 0.0007},
        {-0.0257, -0.005, -0.0057, 0.0143, -0.0007, 0.0003},
        {1.0, 0.0, 0.0, 0.0, 0.0, 0.0},
    };
    for (auto& c : cases) {
        EXPECT_NEAR(zrme_time_ms_in_bit(c.t), c.msInBit, 1e-12) << c.t;
        EXPECT_NEAR(zrme_time_mod_bit(c.t, false), c.modBit, 1e-12) << c.t;
        EXPECT_NEAR(zrme_time_mod_bit(c.t, true), c.modBitPos, 1e-12) << c.t;
        EXPECT_NEAR(zrme_time_mod_ms(c.t, false), c.modMs, 1e-12) << c.t;
        EXPECT_NEAR(zrme_time_mod_ms(c.t, true), c.modMsPos, 1e-12) << c.t;
    }
    double t = 1.5;
    zrme_time_add(t, 0.25);
    EXPECT_EQ(t, 1.75);
    ZrMeChanStart s;
    EXPECT_EQ(s.m_fDopplerUnc, 1e-4f);
    EXPECT_EQ(s.m_fCodeUncSec, 0.001f);
}

TEST_F(ZrMeMeasTest, SlotBuildsTheFrameManagerOfItsSystem) {
    ZrMeFrameAidMgr aid(nullptr);
    // The slot is built twice in the same aligned buffer, so the first object has to be destroyed
    // by hand before the second one takes its place.
    alignas(ZrMeMeasSlot) u8 store[sizeof(ZrMeMeasSlot)];
    ZrMeMeasSlot* gps = new (store) ZrMeMeasSlot(5, &aid, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(gps->m_otDspMeas.m_ucSvId, 5);
    EXPECT_EQ(gps->m_otBitSync.m_ucSvId, 5);
    EXPECT_EQ(gps->m_otBitSync.m_ulTimeSec, 0xFFFFFFFFu);
    ASSERT_NE(gps->GetGpsFrameMgr(), nullptr);
    EXPECT_EQ(gps->GetGpsFrameMgr()->GetSvId(), 5);
    EXPECT_EQ(aid.m_cSearching, 1);
    // Asking for the other system's manager must be fatal, since the accessor would otherwise cast
    // the stored pointer to the wrong type.
    EXPECT_EXIT(gps->GetGlnsFrameMgr(), ::testing::ExitedWithCode(2), ":61");
    gps->~ZrMeMeasSlot();
    ZrMeMeasSlot* glns = new (store) ZrMeMeasSlot(60, &aid, nullptr, nullptr, nullptr, 0);
    EXPECT_NE(glns->GetGlnsFrameMgr(), nullptr);
    EXPECT_EXIT(glns->GetGpsFrameMgr(), ::testing::ExitedWithCode(2), ":55");
    glns->~ZrMeMeasSlot();
}

}  // namespace
