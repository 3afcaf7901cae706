// Tracking reports built word by word, read back field by field; lock decisions by table.
#include "zrdsp_trk_report.h"

#include "zrme_meas.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

namespace {

struct Report {
    std::vector<u32> w = std::vector<u32>(6, 0);
    ZrMeRspPacket p;
    ZrMeAsicCfg cfg;
    Report() { cfg.m_lIDP = 1; }
    void Set(u32 word, u32 shift, u32 mask, u32 v) {
        w[word] = (w[word] & ~(mask << shift)) | ((v & mask) << shift);
    }
    // Appends the bit words, tap vectors and least-squares pair the W2/W3 flags announce.
    void Finish(u16 blocks, const std::vector<std::vector<u32>>& bits = {}) {
        u32 n = (blocks + 31) / 32;
        size_t bi = 0;
        for (int b = 31; b >= 28; --b)
            if ((w[2] >> b) & 1) {
                for (u32 k = 0; k < n; ++k) w.push_back(bi < bits.size() ? bits[bi][k] : 0);
                ++bi;
            }
        for (int k = 0; k < 8; ++k) w.push_back(0);
        if ((w[3] >> 23) & 1) {
            w.push_back(0);
            w.push_back(0);
        }
        Attach();
    }
    void Attach() { p.Attach(0x210E, (u16)w.size(), 4, w.data()); }
};

TEST(ZrDspTrkReport, FieldsOfAPlainReport) {
    Report r;
    r.Set(2, 21, 3, 3);           // 7 delays
    r.Set(2, 0, 0xFFFF, 0xF000);  // -4096 / 65536 cycles per block
    r.Set(2, 27, 1, 1);
    r.Set(2, 24, 7, 2);
    r.Set(2, 16, 0x1F, 20);  // exponent 2 + 24 - 20 = 6
    r.Set(3, 8, 0xFF, 100);
    r.Set(3, 16, 0x7F, 7);
    r.Set(3, 24, 0x7F, 9);
    r.Set(4, 0, 0xFFFF, 1024);     // PLL phase +2 cycles
    r.Set(4, 16, 0xFFFF, 0xFE00);  // FLL phase -1 cycle
    r.Finish(50);
    ZrDspTrkPhase ph = {};
    ZrDspTrkReport out;
    ASSERT_EQ(zrdsp_trk_parse(r.p, r.cfg, 50, 7, false, false, ph, out), (u32)ZRDSP_TRK_OK);
    EXPECT_EQ(out.m_ucDelays, 7);
    EXPECT_FLOAT_EQ(out.m_fHssFreq, -4096.0f / 65536.0f);
    EXPECT_TRUE(out.m_bHalfLong);
    EXPECT_EQ(out.m_lMagExp, 6);
    EXPECT_EQ(out.m_ulMagnitude, 6400u);
    EXPECT_EQ(out.m_ucPllLowMag, 7);
    EXPECT_EQ(out.m_ucFllLowMag, 9);
    EXPECT_DOUBLE_EQ(ph.m_dPllAcc, 2.0);
    EXPECT_DOUBLE_EQ(ph.m_dFllAcc, -1.0);
    EXPECT_FLOAT_EQ(out.m_fPllFreq, 2.0f / 50.0f);
    EXPECT_FLOAT_EQ(out.m_fFllFreq, -1.0f / 50.0f);
    EXPECT_TRUE(out.m_bHssValid);
    EXPECT_FALSE(out.m_bLss);
    // The next report's phases count from this one's, across the 16-bit wrap.
    r.Set(4, 0, 0xFFFF, 1024 + 512);
    r.Set(4, 16, 0xFFFF, 0x0200);
    r.Attach();
    zrdsp_trk_parse(r.p, r.cfg, 50, 7, false, false, ph, out);
    EXPECT_DOUBLE_EQ(ph.m_dPllAcc, 3.0);
    EXPECT_DOUBLE_EQ(ph.m_dFllAcc, 1.0);
}

// A loop far off the programmed increment turns the 128-cycle phase words more than half
// a turn a report: the loops' W5 frequencies pick the turn; without W5 the nearest holds.
TEST(ZrDspTrkReport, PhaseWordsFollowTheLoopFrequencyAcrossHalfATurn) {
    struct Case {
        const char* what;
        bool w5;
        double pllHz, fllHz;  // loop frequencies against the increment, T = 5 ms
        double pllCycles, fllCycles;
    };
    const Case cases[] = {
        {"slow loops, W5", true, 10.0, -10.0, 10.0, -10.0},
        {"65 Hz below, W5", true, -65.0, -65.0, -65.0, -65.0},
        // W5 holds up to half a cycle per interval: 100 Hz at 5 ms.
        {"95 Hz above, W5", true, 95.0, 95.0, 95.0, 95.0},
        {"99 Hz below, W5", true, -99.0, -99.0, -99.0, -99.0},
        {"65 Hz below, no W5: the nearest turn", false, -65.0, -65.0, 63.0, 63.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Report r;
        r.Set(2, 21, 3, 3);
        r.Set(2, 23, 1, c.w5 ? 1 : 0);
        // 200 blocks of 5 ms: a second of phase at the loops' frequencies.
        const u16 blocks = 200;
        const double pllPerBlock = c.pllHz * 0.005, fllPerBlock = c.fllHz * 0.005;
        r.Set(5, 0, 0xFFFF, (u32)(s32)lround(pllPerBlock * 65536.0));
        r.Set(5, 16, 0xFFFF, (u32)(s32)lround(fllPerBlock * 65536.0));
        r.Set(4, 0, 0xFFFF, 1000);
        r.Set(4, 16, 0xFFFF, 2000);
        r.Finish(blocks);
        ZrDspTrkPhase ph = {};
        ZrDspTrkReport out;
        ASSERT_EQ(zrdsp_trk_parse(r.p, r.cfg, blocks, 7, false, false, ph, out), (u32)ZRDSP_TRK_OK);
        const double pll0 = ph.m_dPllAcc, fll0 = ph.m_dFllAcc;
        // The words a second on, mod 2^16 in 1/512 cycle.
        r.w.resize(6);
        r.Set(4, 0, 0xFFFF, (u32)(1000 + (s64)lround(c.pllHz * 512.0)) & 0xFFFF);
        r.Set(4, 16, 0xFFFF, (u32)(2000 + (s64)lround(c.fllHz * 512.0)) & 0xFFFF);
        r.Finish(blocks);
        ASSERT_EQ(zrdsp_trk_parse(r.p, r.cfg, blocks, 7, false, false, ph, out), (u32)ZRDSP_TRK_OK);
        EXPECT_NEAR(ph.m_dPllAcc - pll0, c.pllCycles, 1e-6);
        EXPECT_NEAR(ph.m_dFllAcc - fll0, c.fllCycles, 1e-6);
    }
}

TEST(ZrDspTrkReport, MantissaExponentAndSaturation) {
    struct Case {
        u32 hi, lo, e1, e2;
        u32 mag;
    } cases[] = {{1, 254, 0, 24, 254},        {1, 253, 0, 24, 1},  {0, 255, 0, 24, 255},
                 {200, 0, 7, 0, 0xFFFFFFFFu}, {128, 0, 0, 27, 16}, {128, 0, 0, 31, 1}};
    for (const Case& c : cases) {
        Report r;
        r.Set(2, 21, 3, 3);
        r.Set(3, 8, 0xFF, c.hi);
        r.Set(3, 0, 0xFF, c.lo);
        r.Set(2, 24, 7, c.e1);
        r.Set(2, 16, 0x1F, c.e2);
        r.Finish(50);
        ZrDspTrkPhase ph = {};
        ZrDspTrkReport out;
        zrdsp_trk_parse(r.p, r.cfg, 50, 7, false, false, ph, out);
        EXPECT_EQ(out.m_ulMagnitude, c.mag) << c.hi << " " << c.lo;
    }
}

TEST(ZrDspTrkReport, DelayMismatchAndShortReports) {
    Report r;
    r.Set(2, 21, 3, 1);  // 3 delays
    r.Finish(50);
    ZrDspTrkPhase ph = {};
    ZrDspTrkReport out;
    EXPECT_EQ(zrdsp_trk_parse(r.p, r.cfg, 50, 7, false, false, ph, out), (u32)ZRDSP_TRK_DELAY_MISMATCH);
    EXPECT_EQ(zrdsp_trk_parse(r.p, r.cfg, 50, 7, false, true, ph, out), (u32)ZRDSP_TRK_OK);
    EXPECT_EQ(zrdsp_trk_parse(r.p, r.cfg, 50, 3, false, false, ph, out), (u32)ZRDSP_TRK_OK);
    // Bit words announced but not sent.
    Report s;
    s.Set(2, 21, 3, 3);
    s.Set(2, 30, 1, 1);
    s.Set(2, 28, 1, 1);
    s.Attach();
    EXPECT_EQ(zrdsp_trk_parse(s.p, s.cfg, 50, 7, false, false, ph, out), (u32)ZRDSP_TRK_SHORT);
    EXPECT_EQ(out.m_usWordsNeeded, 5 + 4 + 8);
}

// FLL bits arrive as transitions and leave as the running polarity; PLL bits as sent.
TEST(ZrDspTrkReport, MagnitudeWordsOfALongSbasReportAreRefused) {
    struct Case {
        u16 blocks;
        u32 kindBit;  // W2 bit announcing a word kind
        u32 expect;
    } cases[] = {
        {500, 29, ZRDSP_TRK_BAD_MAGS}, {500, 31, ZRDSP_TRK_BAD_MAGS}, {500, 28, ZRDSP_TRK_OK},
        {128, 29, ZRDSP_TRK_OK},       {129, 31, ZRDSP_TRK_BAD_MAGS},
    };
    for (const Case& c : cases) {
        Report r;
        r.Set(2, 21, 3, 3);
        r.Set(2, c.kindBit, 1, 1);
        r.Finish(c.blocks);
        ZrDspTrkPhase ph = {};
        ZrDspTrkReport out;
        EXPECT_EQ(zrdsp_trk_parse(r.p, r.cfg, c.blocks, 7, true, false, ph, out), c.expect)
            << c.blocks << " blocks, bit " << c.kindBit;
    }
}

TEST(ZrDspTrkReport, DataBitsWithChosenTransitions) {
    Report r;
    r.Set(2, 21, 3, 3);
    r.Set(2, 23, 1, 1);  // W5 present
    r.Set(2, 30, 1, 1);
    r.Set(2, 28, 1, 1);
    // 50 bits: transitions at bit 0 and bit 40 of the report; the second word holds the
    // last 18 bits right-aligned.
    u32 fll0 = 0x80000000u, fll1 = 1u << (17 - 8);
    u32 pll0 = 0xFFFF0000u, pll1 = 0x0003FFFFu;
    r.Finish(50, {{fll0, fll1}, {pll0, pll1}});
    ZrDspTrkPhase ph = {};
    ZrDspTrkReport out;
    ASSERT_EQ(zrdsp_trk_parse(r.p, r.cfg, 50, 7, false, false, ph, out), (u32)ZRDSP_TRK_OK);
    EXPECT_EQ(out.m_aucKindWords[ZRDSP_TRK_FBT], 2);
    EXPECT_EQ(out.m_aucKindWords[ZRDSP_TRK_PBT], 2);
    EXPECT_EQ(out.m_aucKindWords[ZRDSP_TRK_FMG], 0);
    EXPECT_EQ(out.m_aaulBits[ZRDSP_TRK_FBT][0], 0xFFFFFFFFu);  // polarity 1 from the first bit on
    // Bits 32-39 stay 1, bit 40 flips the polarity to 0 for the rest; the partial word is
    // kept MSB first, its 18 bits at the top.
    EXPECT_EQ(out.m_aaulBits[ZRDSP_TRK_FBT][1], 0xFF000000u);
    EXPECT_EQ(out.m_aaulBits[ZRDSP_TRK_PBT][0], pll0);
    EXPECT_EQ(out.m_aaulBits[ZRDSP_TRK_PBT][1], pll1 << 14);
}

// The FLL bits' running polarity goes on from one report to the next: a report without
// transitions keeps the polarity the last one ended with, and a new track starts from 0.
TEST(ZrDspTrkReport, FllPolarityCarriesOverReports) {
    struct Case {
        u32 fll0, fll1;    // the report's transitions (50 bits, the second word right-aligned)
        u32 want0, want1;  // the polarity stored, MSB first
        u8 endPol;
    } cases[] = {
        {0x80000000u, 0, 0xFFFFFFFFu, 0xFFFFC000u, 1},  // a transition at bit 0: polarity 1
        {0, 0, 0xFFFFFFFFu, 0xFFFFC000u, 1},            // none: still 1, as the last report ended
        {0, 1u << 17, 0xFFFFFFFFu, 0x00000000u, 0},     // at bit 32: 0 from there on
        {0, 0, 0, 0, 0},                                // none: still 0
        {0x00000001u, 0, 0x00000001u, 0xFFFFC000u, 1},  // at bit 31
    };
    ZrDspTrkPhase ph = {};
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        const Case& c = cases[k];
        Report r;
        r.Set(2, 21, 3, 3);
        r.Set(2, 23, 1, 1);
        r.Set(2, 30, 1, 1);
        r.Finish(50, {{c.fll0, c.fll1}});
        ZrDspTrkReport out;
        ASSERT_EQ(zrdsp_trk_parse(r.p, r.cfg, 50, 7, false, false, ph, out), (u32)ZRDSP_TRK_OK) << k;
        EXPECT_EQ(out.m_aaulBits[ZRDSP_TRK_FBT][0], c.want0) << "report " << k;
        EXPECT_EQ(out.m_aaulBits[ZRDSP_TRK_FBT][1], c.want1) << "report " << k;
        EXPECT_EQ(ph.m_ucFllPol, c.endPol) << "report " << k;
    }
}

TEST(ZrDspTrkReport, LeastSquaresSectionAndWildEstimates) {
    Report r;
    r.Set(2, 21, 3, 3);
    r.Set(2, 23, 1, 1);
    r.Set(3, 23, 1, 1);
    r.Set(4, 0, 0x1F, 3);          // m = 4
    r.Set(5, 16, 0xFFFF, 0x7FFF);  // FLL estimate pinned: wild
    r.Set(5, 0, 0xFFFF, 655);
    r.Finish(50);
    // Prompt 1000 (mantissa 1000 << 21 >> 21), early code 0 (x1.5), the rest -0.5 (x0.5).
    r.w[r.w.size() - 2] = (1000u << 5) | (21u) | (0x0u << 16) | (0x8u << 20) | (0x8u << 24) | (0x8u << 28);
    r.w[r.w.size() - 1] = 0x00000000u;
    r.Attach();
    ZrDspTrkPhase ph = {};
    ZrDspTrkReport out;
    ASSERT_EQ(zrdsp_trk_parse(r.p, r.cfg, 50, 7, false, false, ph, out), (u32)ZRDSP_TRK_OK);
    EXPECT_TRUE(out.m_bLss);
    EXPECT_FALSE(out.m_bHssValid);
    EXPECT_EQ(out.m_ucCoh, 4);
    EXPECT_EQ(out.m_ulPrompt, 1000u);
    EXPECT_EQ(out.m_ulEarly, 1500u);
    EXPECT_EQ(out.m_ulLate, 500u);
    EXPECT_TRUE(out.m_bWild);
    EXPECT_FLOAT_EQ(out.m_fPllFreq, 655.0f / 65536.0f);
    // SBAS never takes the least-squares path, yet its HSS frequency is still not valid.
    zrdsp_trk_parse(r.p, r.cfg, 500, 7, true, false, ph, out);
    EXPECT_FALSE(out.m_bLss);
    EXPECT_FALSE(out.m_bHssValid);
}

TEST(ZrDspTrkLock, UnlockCountsAndReinitialisation) {
    ZrDspTrkReport r = {};
    r.m_usBlocks = 50;
    ZrDspTrkLockIn in = {-140.0f, -147.0f, -147.0f, 0.05f};
    ZrDspTrkLock lock = {0, 0};
    // A FLL low-magnitude count of 6 at -140 dBm with 50 blocks is an unlock.
    r.m_ucFllLowMag = 6;
    int reinitAt = 0;
    for (int k = 1; k <= 6; ++k) {
        ZrDspTrkLockOut o = zrdsp_trk_lock(r, in, lock);
        EXPECT_TRUE(o.fllUnlock);
        EXPECT_FALSE(o.pllUnlock);
        if (o.fllReinit) reinitAt = k;
    }
    EXPECT_EQ(reinitAt, 6);
    EXPECT_EQ(lock.m_cFllUnlockCnt, -1);
    zrdsp_trk_lock(r, in, lock);  // not counted
    EXPECT_EQ(lock.m_cFllUnlockCnt, 0);
    // Below -142 dBm the FLL's low-magnitude test is off, the PLL's is not.
    ZrDspTrkLockIn weak = {-144.0f, -147.0f, -147.0f, 0.05f};
    r.m_ucPllLowMag = 6;
    EXPECT_FALSE(zrdsp_trk_lock(r, weak, lock).fllUnlock);
    lock = {0, 0};
    reinitAt = 0;
    for (int k = 1; k <= 4; ++k)
        if (zrdsp_trk_lock(r, weak, lock).pllReinit) reinitAt = k;
    EXPECT_EQ(reinitAt, 4);
    // Frequency disagreement and strength.
    ZrDspTrkReport f = {};
    f.m_usBlocks = 50;
    f.m_fHssFreq = 0.1f;
    f.m_fPllFreq = 0.1f;
    f.m_fFllFreq = 0.2f;
    lock = {0, 0};
    ZrDspTrkLockOut o = zrdsp_trk_lock(f, in, lock);
    EXPECT_TRUE(o.fllUnlock);
    EXPECT_FALSE(o.pllUnlock);
    ZrDspTrkLockIn faint = {-148.0f, -147.0f, -147.0f, 0.05f};
    f.m_fFllFreq = 0.1f;
    o = zrdsp_trk_lock(f, faint, lock);
    EXPECT_TRUE(o.fllUnlock);
    EXPECT_TRUE(o.pllUnlock);
    // A wild report re-initialises the FLL at once.
    ZrDspTrkReport w = {};
    w.m_usBlocks = 50;
    w.m_bWild = 1;
    lock = {0, 0};
    EXPECT_TRUE(zrdsp_trk_lock(w, in, lock).fllReinit);
}

// A report lost its signal when, at a strength the PLL holds, more than a tenth of its blocks
// were faint: the PLL's count, which has no strength gate of its own. Weaker reports and
// least-squares reports are judged elsewhere.
TEST(ZrDspTrkLock, FaintBlocksOfAStrongReportTellASignalLost) {
    const struct {
        const char* what;
        float ss;
        u8 pllLow, fllLow;
        bool lss;
        bool lost;
    } cases[] = {
        {"clean at -128 dBm", -128.0f, 0, 0, false, false},
        {"cut early in the report: -143.4 dBm, 34 faint", -143.4f, 34, 34, false, true},
        {"cut late: -128.5 dBm, 8 faint", -128.5f, 8, 8, false, true},
        {"a tenth faint", -130.0f, 5, 5, false, false},
        {"the PLL's count alone", -130.0f, 6, 0, false, true},
        {"the FLL's count alone", -130.0f, 0, 30, false, false},
        {"at the PLL's minimum", -147.0f, 20, 20, false, true},
        {"weaker than the PLL's minimum", -147.5f, 20, 20, false, false},
        {"the signal gone", -171.1f, 31, 31, false, false},
        {"a least-squares report", -140.0f, 30, 30, true, false},
    };
    for (const auto& c : cases) {
        ZrDspTrkReport r = {};
        r.m_usBlocks = 50;
        r.m_ucPllLowMag = c.pllLow;
        r.m_ucFllLowMag = c.fllLow;
        r.m_bLss = c.lss;
        r.m_bHssValid = !c.lss;
        ZrDspTrkLockIn in = {c.ss, -147.0f, -147.0f, 0.05f};
        ZrDspTrkLock lock = {0, 0};
        EXPECT_EQ(zrdsp_trk_lock(r, in, lock).sigLost, c.lost) << c.what;
    }
    // SBAS: its own minimum, and a tenth of its 500 blocks.
    ZrDspTrkReport s = {};
    s.m_usBlocks = 500;
    s.m_ucPllLowMag = 51;
    ZrDspTrkLock lock = {0, 0};
    EXPECT_TRUE(zrdsp_trk_lock(s, {-140.0f, -143.0f, -143.0f, 0.05f}, lock).sigLost);
    EXPECT_FALSE(zrdsp_trk_lock(s, {-144.0f, -143.0f, -143.0f, 0.05f}, lock).sigLost);
    s.m_ucPllLowMag = 50;
    EXPECT_FALSE(zrdsp_trk_lock(s, {-140.0f, -143.0f, -143.0f, 0.05f}, lock).sigLost);
}

TEST(ZrDspTrkReport, BitsHandedOverWithTheirFlags) {
    ZrDspTrkReport r = {};
    r.m_usBlocks = 50;
    r.m_aucKindWords[ZRDSP_TRK_FBT] = 2;
    r.m_aucKindWords[ZRDSP_TRK_PBT] = 2;
    r.m_aaulBits[ZRDSP_TRK_FBT][0] = 0xAAAA5555u;
    r.m_aaulBits[ZRDSP_TRK_FBT][1] = 0x1234u;
    r.m_aaulBits[ZRDSP_TRK_PBT][0] = 0x0F0F0F0Fu;
    struct Case {
        float ss;
        bool fllUnlock, pllUnlock;
        bool aStrong, aGood, aBad, bStrong, bBad;
        u32 aMag;
        bool handed;
    } cases[] = {{-141.0f, false, false, true, true, false, false, false, 0u, true},
                 {-139.0f, true, false, true, true, true, true, false, 0xFFFFFFFFu, true},
                 {-151.0f, false, true, false, false, false, false, true, 0u, true},
                 {-153.0f, false, false, false, false, false, false, false, 0u, false}};
    for (const Case& c : cases) {
        ZrMeChanMeasRpt a, b;
        ZrDspTrkLockOut lk = {c.fllUnlock, c.pllUnlock, 0, 0, 0};
        zrdsp_trk_bit_handover(r, c.ss, lk, a, b);
        EXPECT_EQ(a.m_otFlags.IsMember(ZRME_RPT_STRONG), c.aStrong) << c.ss;
        EXPECT_EQ(a.m_otFlags.IsMember(ZRME_RPT_GOOD), c.aGood) << c.ss;
        EXPECT_EQ(a.m_otFlags.IsMember(ZRME_RPT_UNRELIABLE), c.aBad) << c.ss;
        EXPECT_EQ(b.m_otFlags.IsMember(ZRME_RPT_STRONG), c.bStrong) << c.ss;
        EXPECT_EQ(b.m_otFlags.IsMember(ZRME_RPT_UNRELIABLE), c.bBad) << c.ss;
        if (!c.handed) {
            EXPECT_EQ(a.m_ucNumBits, 0);
            continue;
        }
        EXPECT_EQ(a.m_ucNumBits, 50);
        EXPECT_EQ(a.m_aulBits[0], 0xAAAA5555u);
        EXPECT_EQ(a.m_aulBits[1], 0x1234u);
        EXPECT_EQ(a.m_aulBits[2], 0u);
        EXPECT_EQ(a.m_aulBits2[0], c.aMag);
        EXPECT_EQ(b.m_aulBits[0], 0x0F0F0F0Fu);
    }
}

}  // namespace
