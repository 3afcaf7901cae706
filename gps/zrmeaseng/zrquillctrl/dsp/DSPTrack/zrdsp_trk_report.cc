#include "zrdsp_trk_report.h"

#include <math.h>
#include <string.h>

#include "zrme_meas.h"
#include "zrutl_log.h"

double zrdsp_trk_unwrap(double d, double expect) {
    return d + floor((expect - d) / 65536.0 + 0.5) * 65536.0;
}

u32 zrdsp_trk_parse(const ZrMeRspPacket& p, const ZrMeAsicCfg& cfg, u16 blocks, u8 progDelays, bool sbas,
                    bool delayWaiver, ZrDspTrkPhase& ph, ZrDspTrkReport& r) {
    memset(&r, 0, sizeof(r));
    r.m_usBlocks = blocks;
    r.m_ucBitWords = (u8)((blocks + 31) / 32);
    const u32 kinds[ZRDSP_TRK_KINDS] = {p.GetTrkRptW2Bit28(), p.GetTrkRptW2Bit29(), p.GetTrkRptW2Bit30(),
                                        p.GetTrkRptW2Bit31()};
    bool mags = kinds[ZRDSP_TRK_PMG] || kinds[ZRDSP_TRK_FMG];
    // The block count is ours, not the chip's: a count past the buffers is a programming error.
    ZR_ASSERT(r.m_ucBitWords <= ZRDSP_TRK_MAX_WORDS);
    // The magnitude flags are the chip's: magnitudes cover at most 4 words of blocks, so a
    // longer report that announces them (an SBAS report of 500 blocks) is refused.
    if (mags && r.m_ucBitWords > 4) return ZRDSP_TRK_BAD_MAGS;
    for (u32 k = 0; k < ZRDSP_TRK_KINDS; ++k) r.m_aucKindWords[k] = kinds[k] ? r.m_ucBitWords : 0;
    r.m_bHalfLong = (u8)p.GetTrkRptW2Bit27();
    r.m_bW5 = (u8)p.GetTrkRptW2Bit23();

    // Layout of what follows W5 (or W4 without it): bit words in the order b31, b30, b29,
    // b28, the 5-ms and 20-ms tap vectors, then the least-squares pair.
    u32 lss = p.GetTrkRptW3Bit23();
    u32 pos = r.m_bW5 ? 6 : 5;
    u32 bitStart[ZRDSP_TRK_KINDS];
    for (s32 k = ZRDSP_TRK_KINDS - 1; k >= 0; --k) {
        bitStart[k] = pos;
        pos += r.m_aucKindWords[k];
    }
    u32 tapStart = pos;
    pos += 8;
    if (lss) pos += 2;
    r.m_usWordsNeeded = (u16)pos;
    if (p.GetNumWords() < pos) return ZRDSP_TRK_SHORT;

    r.m_ucDelays = (u8)(2 * p.GetTrkRptW2Bits21To22() + 1);
    if (r.m_ucDelays != progDelays && !delayWaiver) return ZRDSP_TRK_DELAY_MISMATCH;

    r.m_fHssFreq = (float)p.GetTrkRptW2Scaled(cfg) / 65536.0f;
    r.m_bLss = sbas ? 0 : (u8)lss;
    r.m_bHssValid = !lss;

    r.m_lMagExp = (s32)p.GetTrkRptW2Bits24To26() + 24 - (s32)p.GetTrkRptW2Bits16To20();
    u32 hi = p.GetTrkRptW3Bits8To15(), lo = p.GetTrkRptW3Bits0To7();
    r.m_ulMantissa = (hi < 2 && lo > 253) ? lo : hi;
    if (r.m_lMagExp >= 0) {
        u64 m = (u64)r.m_ulMantissa << (r.m_lMagExp > 40 ? 40 : r.m_lMagExp);
        r.m_ulMagnitude = m > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)m;
    } else {
        r.m_ulMagnitude = r.m_lMagExp <= -32 ? 0 : r.m_ulMantissa >> -r.m_lMagExp;
    }
    r.m_ucPllLowMag = (u8)p.GetTrkRptW3Bits16To22();
    r.m_ucFllLowMag = (u8)p.GetTrkRptW3Bits24To30();

    u16 pll = (u16)p.GetTrkRptW4Bits0To15(), fll = (u16)p.GetTrkRptW4Bits16To31();
    double dp = (s16)(u16)(pll - ph.m_usLastPll), df = (s16)(u16)(fll - ph.m_usLastFll);
    ph.m_usLastPll = pll;
    ph.m_usLastFll = fll;
    double nb = blocks ? blocks : 1;
    r.m_fPllFreq = (float)(dp / (512.0 * nb));
    r.m_fFllFreq = (float)(df / (512.0 * nb));
    if (r.m_bW5) {
        s16 wl = p.GetTrkRptW5LoScaled(cfg), wh = p.GetTrkRptW5HiScaled(cfg);
        r.m_fPllFreq = wl / 65536.0f;
        r.m_fFllFreq = wh / 65536.0f;
        r.m_bWild = wh == 0x7FFF || wh < -0x7FFE;
        // The phase words turn over every 128 cycles: a loop more than 64 cycles a report
        // off the programmed increment (a long report, some way into a pass) would alias
        // to the other side. The loops' own frequencies say which turn the change took.
        if (!lss) {
            dp = zrdsp_trk_unwrap(dp, r.m_fPllFreq * 512.0 * nb);
            if (!r.m_bWild) df = zrdsp_trk_unwrap(df, r.m_fFllFreq * 512.0 * nb);
        }
    }
    ph.m_dPllAcc += dp / 512.0;
    ph.m_dFllAcc += df / 512.0;

    // The chip sends a partial last word in its low bits; it is kept MSB first like the rest.
    for (u32 k = 0; k < ZRDSP_TRK_KINDS; ++k)
        if (r.m_aucKindWords[k]) p.GetDataBits(bitStart[k], blocks, r.m_aaulBits[k]);
    // FLL bits are differential: the stored bits are the running polarity, which goes on from
    // the last report's. Started afresh in every report it would turn each report's bits over
    // at random, and no word across a report's edge (a TLM among them) would pass its parity.
    if (r.m_aucKindWords[ZRDSP_TRK_FBT]) {
        u32 pol = ph.m_ucFllPol & 1, left = blocks;
        for (u32 w = 0; w < r.m_aucKindWords[ZRDSP_TRK_FBT]; ++w) {
            u32 in = r.m_aaulBits[ZRDSP_TRK_FBT][w], n = left < 32 ? left : 32, out = 0;
            for (u32 b = 0; b < n; ++b) {
                if ((in >> (31 - b)) & 1) pol ^= 1;
                out |= pol << (31 - b);
            }
            r.m_aaulBits[ZRDSP_TRK_FBT][w] = out;
            left -= n;
        }
        ph.m_ucFllPol = (u8)pol;
    }
    p.GetTrkRptMagnitudes(tapStart, ZRDSP_TRK_TAPS, r.m_aul5ms);
    p.GetTrkRptMagnitudes(tapStart + 4, ZRDSP_TRK_TAPS, r.m_aul20ms);
    if (lss) {
        u32 c[4], coh = 0;
        r.m_ulPrompt = p.GetTrkRptLss(tapStart + 8, c, &coh);
        r.m_ulEarly = c[0];
        r.m_ulLate = c[1];
        r.m_ulHigh = c[2];
        r.m_ulLow = c[3];
        r.m_ucCoh = (u8)coh;
    }
    return ZRDSP_TRK_OK;
}

ZrDspTrkLockOut zrdsp_trk_lock(const ZrDspTrkReport& r, const ZrDspTrkLockIn& in, ZrDspTrkLock& lock) {
    ZrDspTrkLockOut o = {0, 0, 0, 0, 0};
    float tenth = 0.1f * r.m_usBlocks;
    o.fllUnlock = in.ss < in.fllMinSs || (in.ss >= -142.0f && r.m_ucFllLowMag > tenth) ||
                  fabsf(r.m_fHssFreq - r.m_fFllFreq) > in.tolerance || r.m_bWild;
    if (lock.m_cFllUnlockCnt < 0) {
        lock.m_cFllUnlockCnt = 0;  // the report after a re-initialisation is not judged
    } else if (!o.fllUnlock) {
        lock.m_cFllUnlockCnt = 0;
    } else {
        ++lock.m_cFllUnlockCnt;
        if (r.m_bWild || lock.m_cFllUnlockCnt > 5) {
            o.fllReinit = 1;
            lock.m_cFllUnlockCnt = -1;
        }
    }
    o.pllUnlock =
        in.ss < in.pllMinSs || r.m_ucPllLowMag > tenth || fabsf(r.m_fHssFreq - r.m_fPllFreq) > in.tolerance;
    if (lock.m_cPllUnlockCnt < 0) {
        lock.m_cPllUnlockCnt = 0;
    } else if (!o.pllUnlock) {
        lock.m_cPllUnlockCnt = 0;
    } else if (++lock.m_cPllUnlockCnt > 3) {
        o.pllReinit = 1;
        lock.m_cPllUnlockCnt = -1;
    }
    // A signal this strong leaves next to no faint blocks; many of them mean it was not there
    // for part of the report. Weaker reports are left to the filter's strength thresholds, and
    // least-squares reports to the least-squares tracker.
    o.sigLost = !r.m_bLss && in.ss >= in.pllMinSs && r.m_ucPllLowMag > tenth;
    ZR_LOG(119, "FllLockInfo<Unlock=%c><SigStr=%5.1f,%5.1f><LowMagCnt=%5i,%5.3f><FrqDiff=%10.5f,%10.5f> \n",
           o.fllUnlock ? 'T' : 'F', (double)in.ss, (double)in.fllMinSs, (int)r.m_ucFllLowMag, (double)tenth,
           (double)(r.m_fHssFreq - r.m_fFllFreq), (double)in.tolerance);
    ZR_LOG(119, "PllLockInfo<Unlock=%c><SigStr=%5.1f,%5.1f><LowMagCnt=%5i,%5.3f><FrqDiff=%10.5f,%10.5f> \n",
           o.pllUnlock ? 'T' : 'F', (double)in.ss, (double)in.pllMinSs, (int)r.m_ucPllLowMag, (double)tenth,
           (double)(r.m_fHssFreq - r.m_fPllFreq), (double)in.tolerance);
    return o;
}

static void HandOver(const ZrDspTrkReport& r, float ss, float strong, bool unlock, u32 bitKind, u32 magKind,
                     ZrMeChanMeasRpt& m) {
    if (!r.m_aucKindWords[bitKind]) return;
    if (ss > strong) m.m_otFlags.Insert(ZRME_RPT_STRONG);
    if (ss > -150.0f) m.m_otFlags.Insert(ZRME_RPT_GOOD);
    if (unlock) m.m_otFlags.Insert(ZRME_RPT_UNRELIABLE);
    u32 n = r.m_aucKindWords[bitKind] < (u32)ZRME_RPT_WORDS ? r.m_aucKindWords[bitKind] : (u32)ZRME_RPT_WORDS;
    for (u32 w = 0; w < ZRME_RPT_WORDS; ++w) {
        m.m_aulBits[w] = w < n ? r.m_aaulBits[bitKind][w] : 0;
        // Without magnitudes an unlocked loop's bits are all marked weak.
        u32 none = unlock ? 0xFFFFFFFFu : 0;
        m.m_aulBits2[w] = r.m_aucKindWords[magKind] ? (w < n ? r.m_aaulBits[magKind][w] : 0) : none;
    }
    m.m_ucNumBits = (u8)(r.m_usBlocks > 255 ? 255 : r.m_usBlocks);
}

void zrdsp_trk_bit_handover(const ZrDspTrkReport& r, float ss, const ZrDspTrkLockOut& lk, ZrMeChanMeasRpt& a,
                            ZrMeChanMeasRpt& b) {
    if (!(ss > -153.0f) || !r.m_aucKindWords[ZRDSP_TRK_FBT]) return;
    HandOver(r, ss, -142.0f, lk.fllUnlock, ZRDSP_TRK_FBT, ZRDSP_TRK_FMG, a);
    HandOver(r, ss, -140.0f, lk.pllUnlock, ZRDSP_TRK_PBT, ZRDSP_TRK_PMG, b);
}
