// Binning acquisition object: programming, states, peak tests and reports.
#include "zrdsp_binwmm.h"

#include <math.h>

#include "zrme_srchobj.h"
#include "zrutl_log.h"

// Runs one satellite's binning search on one chip channel as a state machine whose static handlers
// receive events and read the packet from the router. Coarse programs the bins and keeps the best
// and second-best results. After the trigger, a search with m_ulMode 3 reports from the coarse
// result and parks, while other modes go on through Mode1Range1, Subcoherent, Mode1Range2 and
// Mode3, plus two further steps for SBAS. The states share the best bin, its SNR and the
// multi-peak and retry flags, which decide between reporting, returning to Coarse and giving up.
// Endings without energy park in WaitHereToBeKilled.
static void zrdsp_binwmm_hook() {}

namespace {

// Indexed by mode - 1, so mode 4 gives type 1 and mode 9 gives type 3. GetBinType checks the range
// before it reads the table.
const u32 kBinType[10] = {0, 0, 0, 1, 2, 1, 2, 2, 3, 3};
// Indexed by mode - 1 as well. Only mode 3 yields the value 3, which ProgramBinning tests before
// it writes the trigger time to the caller's result.
const u32 kAlgo[10] = {1, 2, 3, 4, 5, 25, 26, 27, 6, 29};

// Rounds to the nearest integer: 2 gives 1 and 3 gives 2. Any input of 1 or more gives at least 1,
// and the stdev assertions in the SNR code rest on that.
u32 Isqrt(u64 x) {
    return (u32)(sqrt((double)x) + 0.5);
}

}  // namespace

ZrDspBinwmm::ZrDspBinwmm(u8 svId, s8 chan, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,
                         ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96& svSet, u32 mode,
                         bool toAcqMgr, double* result)
    : ZrDspBase(chan, ZRDSP_LOG_CODE, svId, chan, false, 0, toAcqMgr, soIdx, router, aidFilter, srchObj, ctx,
                svSet, 0, 0, 0),
      m_ulMode(mode),
      m_lFreqWord(0),
      m_usBinTime(0),
      m_ucContinueFrom(0),
      m_ucSecondBin(0),
      m_bEarlyReport(0),
      m_bTriggered(0),
      m_ucBestSnr(0),
      m_ucSecondSnr(0),
      m_fFreqStep(0.0f),
      m_usBins(0),
      m_lStepWord(0),
      m_usNonCoh(0),
      m_bDone(0),
      m_ulSecondPeakThr(ZRDSP_BIN_SECOND_PEAK_THR),
      m_bMultiPeak(0),
      m_bRetry(0),
      m_usRetryCount(0),
      m_ucLastBin(0),
      m_fFirstHssPeak(0.0f),
      m_pResult(result),
      m_ausVec(),
      m_usVecCount(0),
      m_ulBadPackets(0) {
    m_otMiniCv.Clear();
    m_otPeak.Clear();
    m_otFirstHss.Clear();
    m_otHss.Clear();
    CheckPatch(&zrdsp_binwmm_hook);
    m_bFineCodeRes = 0;
    // A mode outside 1 to 10 is accepted here with algorithm 0, but ProgramBinning asserts on it
    // because GetBinType then returns 4.
    m_ucAlgo = (mode >= 1 && mode <= 10) ? kAlgo[mode - 1] : 0;
    // Stays last: Initial leads into Coarse, whose entry programs the chip from the mode and the
    // fields set above.
    StartAndRegister(&Initial);
}

ZrDspBinwmm::~ZrDspBinwmm() {}

// Returns 4 for a mode outside 1 to 10. The table holds only 0 to 3, so 4 cannot be mistaken for a
// real type.
u32 ZrDspBinwmm::GetBinType(u32 mode) {
    return (mode >= 1 && mode <= 10) ? kBinType[mode - 1] : 4;
}

// ---- Programming --------------------------------------------------------------------

u16 ZrDspBinwmm::ProgramBinning() {
    u32 type = GetBinType(m_ulMode);
    ZR_ASSERT(type != 4);
    // The trigger flag and best SNR start afresh with each programming. m_ucContinueFrom is left
    // alone because it supplies the start bin further down.
    m_bTriggered = 0;
    m_ucBestSnr = 0;
    ZrMeAcqWindow w;
    FetchAcqWindow(w);
    // Once a stop is requested the search is centred on zero Doppler instead of the window's
    // value.
    double dop = IsStopRequested() ? 0.0 : w.m_dDoppler;
    ZrMeAsicCfg& cfg = m_pAsicCtx->m_rCfg;
    ZrMeBinSlotOut out = {};
    // The return value is the time of the bin slot. It is kept in m_usBinTime, from which the
    // coarse time-outs are computed, so it has to be known before Coarse arms its timer.
    float binMs = cfg.ProgramBinSlot(type, m_ulMode, *m_pAsicCtx, m_ucSvId, out);
    m_usBinTime = (u16)binMs;
    m_ucCohMs = (u8)out.m_ulCohMs;
    m_usBins = (u16)out.m_ulBins;
    m_lStepWord = out.m_lStepWord;
    m_usNonCoh = (u16)out.m_ulCohCount;
    m_bDone = (u8)out.m_ulDone;
    m_ulSecondPeakThr = ZRDSP_BIN_SECOND_PEAK_THR;

    ZrMeCmdBinningParams p = {};
    u8 test = m_pAidFilter->GetTestSvId();
    // A non-zero test id replaces the satellite only in the command sent to the chip. Reports and
    // logs go on using m_ucSvId.
    p.m_usSvId = test ? test : m_ucSvId;
    p.m_ucB22 = 0;
    // Types 0 to 3 serve the other systems and 4 to 7 serve GLONASS, so mode 9 is sent as 3, or as
    // 7 for a GLONASS satellite.
    p.m_ulB28To31 = type + (m_bIsGlonass ? 4 : 0);
    u32 start = m_ucContinueFrom;
    if (m_bRetry) {
        // A retry steps back two bins from the last one the chip reported, so that the bins around
        // the doubtful peak are searched again. Last bin 10 restarts at 8, while last bin 1
        // restarts at 0 instead of wrapping below zero.
        start = m_ucLastBin >= 2 ? m_ucLastBin - 2u : 0u;
        ZR_LOG(95, "ProgramBinning: (ch %d sv %d) retrying bin %lu\n", m_cChan, m_ucSvId,
               (unsigned long)start);
    }
    // The start index goes into bits 24 to 27, which hold 0 to 15. m_ucLastBin is stored
    // unclamped, so a retry after bin 18 asks for 16 and is cut to 15 here.
    if (start > 15) {
        ZR_LOG(3, "ProgramBinning: (ch %d sv %d) idx %lu too large.  retry %d  last %u  next %u\n", m_cChan,
               m_ucSvId, (unsigned long)start, m_bRetry, m_ucLastBin, m_ucContinueFrom);
        start = 15;
    }
    p.m_ulB24To27 = start;
    p.m_ucB0 = p.m_ucB1 = SmartBinning() ? 1 : 0;
    p.m_ucB3 = m_bRetry ? 1 : 0;
    p.m_ucB4 = p.m_ucB5 = 1;
    if (m_pResult && m_ucAlgo == 3) *m_pResult = w.m_dTrigTimeSec;
    double factor;
    s32 nominal;
    if (m_bIsGlonass) {
        // Frequency channel -7 maps to entry 0 of both GLONASS tables. The channel must not be
        // below -7, because k is unsigned and would wrap to a huge index.
        u32 k = (u32)(m_cGlnFreqChan + 7);
        factor = cfg.m_adGlnNco[k];
        nominal = cfg.m_alGlnNco4ZeroDoppler[k];
    } else {
        factor = cfg.m_dL1Nco;
        nominal = cfg.m_lCarrierNco4ZeroDoppler;
    }
    // The step word carries 8 fractional bits, hence the 256. Dividing by the NCO factor turns it
    // into the bin spacing in Hz, and a factor of zero gives a spacing of 0 instead of a division
    // by zero.
    m_fFreqStep = factor > 0.0 ? (float)(fabs((double)m_lStepWord) / (factor * 256.0)) : 0.0f;
    if (m_ulMode == 3) {
        if ((s8)cfg.m_ucMaxSnr == -2) cfg.m_ucMaxSnr = (u8)(s8)-3;
        // With valid smart memory, mode 3 starts one bin spacing away from the window's Doppler,
        // on the side given by the remembered direction that RptCoarse updates.
        if (SmartMemoryValid()) dop += cfg.GetBinDir() ? -(double)m_fFreqStep : (double)m_fFreqStep;
    }
    // The product is formed in 64 bits, as the rounded Doppler times both factors could overflow
    // 32. The cast below keeps the low 32 bits, the width of the carrier word.
    s64 word = (s64)nominal - (s64)zrutl_round(dop * factor) * cfg.m_lIF * cfg.m_lIDP;
    p.m_ulWord0 = (u32)word;
    // This is the carrier of the programmed centre. The coarse reports add the step word times the
    // bin offset to it to get the frequency of a bin.
    m_ulCarrierInc = p.m_ulWord0;
    ZrMeCmdProgramBinning c(p, *m_pAsicCtx);
    c.Send((u8)m_cChan);
    ReportChanStart(w);
    m_bFineCodeRes = 0;
    // Cleared at each programming so that a bit alignment found in an earlier pass cannot make the
    // end of mode 3 announce DSP2SO_FREQ_BIT_YES.
    TimeTagBitAligned = 0;
    return m_usBinTime;
}

void ZrDspBinwmm::RptCoarse() {
    ZrMeAsicCfg& cfg = m_pAsicCtx->m_rCfg;
    // Without valid smart memory, the stored SNR, centre and direction are left untouched.
    if (!SmartMemoryValid()) return;
    u32 b = m_ucContinueFrom;
    s8 max = (s8)cfg.m_ucMaxSnr;
    // The stored maximum is read as signed. A byte of 0xFD is -3, which any SNR beats, whereas
    // read as 253 it would block nearly every update. A stored -1 turns updates off.
    bool update = (s32)m_ucBestSnr > (s32)max && max != -1;
    bool oldCtr = cfg.m_bBinCtr, oldDir = cfg.m_bBinDir;
    if (update) {
        bool dir = cfg.GetBinDir() != 0;
        // Even bins other than 0 reverse the remembered direction, while bin 0 and odd bins keep
        // it. With best bin 2 and the centre flag off, the direction flips and the centre flag is
        // set. With best bin 1 and the flag on, the direction stays and so does the flag.
        cfg.m_bBinDir = (b % 2 == 0 && b != 0) ? !dir : dir;
        if (cfg.GetBinCtr())
            cfg.m_bBinCtr = b == 1;
        else
            cfg.m_bBinCtr = b == 2;
        cfg.m_ucMaxSnr = m_ucBestSnr;
    }
    ZR_LOG(79,
           "<Binwmm::RptCoarse><%s><m_ucSvId=%i> <m_ucContinueFrom=%i><cMaxPos=%i> <m_ucMaxSnr=%d> "
           "<m_bBinCtr=%c,%c><m_bBinDir=%c,%c>\n",
           update ? "UPDATE" : "NO UPDATE", m_ucSvId, m_ucContinueFrom, (int)BinOffset(b),
           (int)(s8)cfg.m_ucMaxSnr, oldCtr ? 'T' : 'F', cfg.m_bBinCtr ? 'T' : 'F', oldDir ? '+' : '-',
           cfg.m_bBinDir ? '+' : '-');
}

// ---- Vector windows and the mode-1 SNR -----------------------------------------------

bool ZrDspBinwmm::WindowBounds(u32 i, u32 a, u32 b, u32* lo, u32* hi) {
    // The window runs from i - a to i + b inclusive, cut to the stored vector. With 70 samples and
    // 25 on each side, i = 3 gives 0 to 28 and i = 60 gives 35 to 69. An empty vector trips the
    // assertion, so m_usVecCount must be set first.
    u32 n = m_usVecCount;
    *lo = i < a ? 0 : i - a;
    *hi = (i + b >= n) ? (n ? n - 1 : 0) : i + b;
    ZR_ASSERT(n > 0 && *lo < n && *hi < n && *hi >= *lo);
    return true;
}

// Callers get the number of samples actually summed, which shrinks near the ends of the vector.
// Squares are widened to 64 bits before the multiplication, because a 16-bit sample squared can
// exceed a signed 32-bit int.
void ZrDspBinwmm::WindowSums(u32 i, u32 a, u32 b, u32* sum, u64* sumSq, u32* count) {
    u32 lo, hi;
    WindowBounds(i, a, b, &lo, &hi);
    *sum = 0;
    *sumSq = 0;
    *count = 0;
    for (u32 k = lo; k <= hi; ++k) {
        *sum += m_ausVec[k];
        *sumSq += (u64)m_ausVec[k] * m_ausVec[k];
        ++*count;
    }
}

// The bounds come from m_usVecCount and not from v, so v must hold at least that many samples.
void ZrDspBinwmm::ClearWindow(u16* v, u32 i, u32 w) {
    u32 lo, hi;
    WindowBounds(i, w, w, &lo, &hi);
    for (u32 k = lo; k <= hi; ++k) v[k] = 0;
}

u32 ZrDspBinwmm::ArgMax(const u16* v, u32 n) {
    u32 best = 0;
    // The strict comparison lets the earliest of equal samples win. A length of 0 or 1 returns 0
    // without reading the array.
    for (u32 k = 1; k < n; ++k)
        if (v[k] > v[best]) best = k;
    return best;
}

u32 ZrDspBinwmm::PeakIndex() {
    return ArgMax(m_ausVec, m_usVecCount);
}

// Blanks the peak and up to 5 samples on each side, 11 in all, then takes the largest of the rest.
// This keeps the shoulders of the main peak from passing as a second one.
u32 ZrDspBinwmm::SecondPeakIndex(u32 i) {
    u16 copy[ZRDSP_VEC70];
    // Works on a copy because the caller still needs the full vector for the SNR of this second
    // peak and for the log.
    for (u32 k = 0; k < ZRDSP_VEC70; ++k) copy[k] = m_ausVec[k];
    ClearWindow(copy, i, 5);
    return ArgMax(copy, m_usVecCount);
}

// SNR of sample i over noise estimated outside the peak: M and P are the magnitude and power sums,
// from which the window around i is removed. If the remaining mean is 100 and the mean square
// 10400, the variance is 400 and the deviation 20, so a peak of 300 gives (300 - 100) / 20 = 10.
u8 ZrDspBinwmm::CalculateMode1Snr(u32 i, u32 M, u32 P, bool* success) {
    ZR_ASSERT(i < ZRDSP_VEC70);
    *success = true;
    u32 peak, n;
    u64 sq;
    WindowSums(i, 0, 0, &peak, &sq, &n);
    ZR_ASSERT(n > 0);
    u32 rs, rn;
    u64 rsq;
    // Up to 51 samples around the peak leave the noise estimate. At the edge of the vector fewer
    // are removed, so the divisors below use the real count rn.
    WindowSums(i, 25, 25, &rs, &rsq, &rn);
    u32 N = m_bIsGlonass ? 910 : 550;
    // Holds for both sample counts, as the window cannot exceed 51. It keeps the divisions below
    // away from zero.
    ZR_ASSERT(N > rn);
    // The chip's sums are outside input: a removal larger than the sum reads as empty.
    u32 mean = M > rs ? (M - rs) / (N - rn) : 0;
    u64 meanSq = (u64)P > rsq ? ((u64)P - rsq) / (N - rn) : 0;
    ZR_LOG(143,
           "CalculateMode1Snr(sv=%d,ch=%d): ulPeakSum %lu ulPeakRemovalSum %lu ulPeakRemovalSqrdSum %lu\n",
           m_ucSvId, m_cChan, (unsigned long)peak, (unsigned long)rs, (unsigned long)rsq);
    ZR_LOG(143, "CalculateMode1Snr(sv=%d,ch=%d): MagSum %lu PwrSum %lu\n", m_ucSvId, m_cChan,
           (unsigned long)M, (unsigned long)P);
    ZR_LOG(143, "CalculateMode1Snr(sv=%d,ch=%d): peakRemoved MagSum %lu PwrSum %lu numSamplesRemoved %u\n",
           m_ucSvId, m_cChan, (unsigned long)(M - rs), (unsigned long)(P - rsq), (unsigned)rn);
    ZR_LOG(143, "CalculateMode1Snr(sv=%d,ch=%d): normalized MagSum %lu PwrSum %lu\n", m_ucSvId, m_cChan,
           (unsigned long)mean, (unsigned long)meanSq);
    u64 m2 = (u64)mean * mean;
    // The truncated means can leave no positive variance, and the unsigned subtraction below would
    // then wrap. The result is SNR 0 with success false.
    if (m2 >= meanSq) {
        *success = false;
        return 0;
    }
    u32 stdev = Isqrt(meanSq - m2);
    // The variance is a whole number of at least 1 at this point, so the rounded root cannot be 0.
    ZR_ASSERT(stdev != 0);
    s64 d = (s64)peak - (s64)mean;
    // A peak below the noise mean counts as SNR 0 rather than as a negative value forced into an
    // unsigned byte.
    if (d < 0) d = 0;
    double snr = floor((double)d / stdev + 0.5);
    u8 out = snr > 255.0 ? 255 : (u8)snr;
    ZR_LOG(143, "CalculateMode1Snr(sv=%d,ch=%d): var %lu stdev %lu\n", m_ucSvId, m_cChan,
           (unsigned long)(meanSq - m2), (unsigned long)stdev);
    ZR_LOG(143, "CalculateMode1Snr(sv=%d,ch=%d): pkSum minus noise %ld\n", m_ucSvId, m_cChan, (long)d);
    ZR_LOG(143, "CalculateMode1Snr(sv=%d,ch=%d): ulSnrEst %lu\n", m_ucSvId, m_cChan, (unsigned long)out);
    return out;
}

// Same test as SecondPeakTestVector, but from peaks the chip has already picked. The sums are
// divided by a fixed count with no window removed. For 480 samples, sums of 48000 and 4992000 give
// mean 100, mean square 10400 and deviation 20, so a second peak of 220 has SNR 6.
u8 ZrDspBinwmm::SecondPeakTestPacket(const ZrMeRspPacket& p) {
    u32 a = p.GetPeakVal(), b = p.GetPeakIdx(), c = p.GetSecondPeakVal(), e = p.GetSecondPeakIdx();
    u32 M = p.GetPeakMagSum(), P = p.GetPeakPwrSum();
    ZR_LOG(
        143,
        "DPDe:SecondPeakParams ch %d sv %d : pkVal %hu pkIdx %hu secondPkVal %hu secondPkIdx %hu magSum %lu "
        "pwrSum %lu\n",
        m_cChan, m_ucSvId, (unsigned short)a, (unsigned short)b, (unsigned short)c, (unsigned short)e,
        (unsigned long)M, (unsigned long)P);
    u32 N = m_bIsGlonass ? 840 : 480;
    u32 mean = M / N, meanSq = P / N;
    u64 m2 = (u64)mean * mean;
    // No positive variance means no usable noise level, so the packet does not count as
    // multi-peak.
    if (m2 >= meanSq) return 0;
    u32 stdev = Isqrt(meanSq - m2);
    ZR_ASSERT(stdev != 0);
    // Each peak is rounded to the nearest whole SNR, and a value under the mean gives 0 because
    // the unsigned difference would wrap.
    u32 s1 = (u32)floor((double)(a > mean ? a - mean : 0) / stdev + 0.5);
    u32 s2 = (u32)floor((double)(c > mean ? c - mean : 0) / stdev + 0.5);
    ZR_LOG(143,
           "DPDe:SecondPeakParams ch %d sv %d : pkSnrEst %lu secondPkSnrEst %lu StdDev %lu NormMagSum %lu "
           "NormPwrSum %lu\n",
           m_cChan, m_ucSvId, (unsigned long)s1, (unsigned long)s2, (unsigned long)stdev, (unsigned long)mean,
           (unsigned long)meanSq);
    if (s2 > 255) s2 = 255;
    ZR_LOG(143, "DPDe:Performing multiple peak test: 2nd peak SNR %lu thresh %lu peakIdx %hu 2ndPkIdx %hu\n",
           (unsigned long)s2, (unsigned long)m_ulSecondPeakThr, (unsigned short)b, (unsigned short)e);
    // Only a second peak earlier than the main one counts. A later one, however strong, leaves the
    // result at 0.
    if (s2 >= m_ulSecondPeakThr && e < b) {
        ZR_LOG(142, "DPDe:2ND PEAK LEFT: IGNORE MSMT2 sv %d SNR %lu > %lu.  %hu earlier than SNR %lu\n",
               m_ucSvId, (unsigned long)s2, (unsigned long)m_ulSecondPeakThr, (unsigned short)(b - e),
               (unsigned long)(s1 > 255 ? 255 : s1));
        return 1;
    }
    return 0;
}

u8 ZrDspBinwmm::SecondPeakTestVector(const ZrMeRspPacket& p) {
    u32 v[ZRDSP_VEC70];
    // Seventy 12-bit samples take 840 bits, or 27 words, and the sums are read from words 38 and
    // 39, so exactly 40 words are required. The check comes before m_ausVec is overwritten, so a
    // bad packet leaves the earlier vector as it was.
    if (p.GetNumWords() != 40 || p.Unpack12BitSamples(ZRDSP_VEC70, v) != ZRDSP_VEC70) {
        // A vector of another size is the chip's fault: counted, and it proves nothing.
        ++m_ulBadPackets;
        ZR_LOG(95, "DPDg: sv%d ch%d vector of %u words ignored\n", m_ucSvId, m_cChan,
               (unsigned)p.GetNumWords());
        return 0;
    }
    for (u32 k = 0; k < ZRDSP_VEC70; ++k) m_ausVec[k] = (u16)v[k];
    // Has to be set before PeakIndex, SecondPeakIndex and the window helpers run, since they take
    // their bounds from it.
    m_usVecCount = ZRDSP_VEC70;
    u32 M = p.GetWord(38), P = p.GetWord(39);
    u32 m = PeakIndex();
    bool ok;
    u8 s1 = CalculateMode1Snr(m, M, P, &ok);
    ZR_LOG(143, "DPDg:CalcMode1Snr(Main peak): pkIdx %hu MagSum %lu PwrSum %lu success %d snr %hu\n",
           (unsigned short)m, (unsigned long)M, (unsigned long)P, ok, (unsigned short)s1);
    u32 k = SecondPeakIndex(m);
    // When the SNR cannot be computed it comes back as 0, so ok is needed only for the log and the
    // threshold test below works on s2 alone.
    u8 s2 = CalculateMode1Snr(k, M, P, &ok);
    ZR_LOG(143, "DPDg:CalcMode1Snr(2nd peak): pkIdx %hu MagSum %lu PwrSum %lu success %d snr %hu\n",
           (unsigned short)k, (unsigned long)M, (unsigned long)P, ok, (unsigned short)s2);
    ZR_LOG(143, "DPDg:Performing multiple peak test: 2nd peak SNR %hu thresh %lu peakIdx %hu 2ndPkIdx %hu\n",
           (unsigned short)s2, (unsigned long)m_ulSecondPeakThr, (unsigned short)m, (unsigned short)k);
    u8 r = 0;
    if (s2 >= m_ulSecondPeakThr && k < m) {
        ZR_LOG(142, "DPDg:2ND PEAK LEFT: IGNORE MSMT sv %d SNR %hu > %lu.  %hu earlier than SNR %hu\n",
               m_ucSvId, (unsigned short)s2, (unsigned long)m_ulSecondPeakThr, (unsigned short)(m - k),
               (unsigned short)s2);
        r = 1;
    }
    u32 code = r ? 142 : 143;
    ZR_LOG(code, "DPDg: sv%d ch%d : ", m_ucSvId, m_cChan);
    for (u32 i = 0; i < ZRDSP_VEC70; ++i) ZR_LOG(code, "%hu ", m_ausVec[i]);
    ZR_LOG(code, "\n");
    return r;
}

void ZrDspBinwmm::ProcessBitHist(const ZrMeRspPacket& p) {
    // Clears this response from the pending set that Mode3Entry filled, so that the cycle can
    // complete. The peak found here is the first choice for bit alignment in ReportFullBinning.
    m_usPendingRsp &= (u16)~ZRDSP_RSP_SUB_80;
    p.FindPeak(m_otPeak, m_ucSvId);
}

void ZrDspBinwmm::ProcessFreqWord(const ZrMeRspPacket& p) {
    m_usPendingRsp &= (u16)~ZRDSP_RSP_SUB_20;
    // Signed fraction of 1 kHz in units of 2^-25: a word of 16777216 stands for 500 Hz.
    // ReportFullBinning uses it when the HSS reading is not taken.
    m_lFreqWord = (s32)p.GetWord0();
}

// ---- Reports ------------------------------------------------------------------------

void ZrDspBinwmm::FillCommon(ZrMeDspMeas& m) {
    m.m_ucSvId = m_ucSvId;
    m.m_ucGroup = m_ucGroup;
    m.m_ucChan = (u8)m_cChan;
    m.m_ulEpochCnt = m_ulEpCnt;
}

// Returns the linear ratio, which the callers use to scale uncertainties, and writes the decibel
// value to ss, which they compare with their signal thresholds.
float ZrDspBinwmm::FullSnr(float mag, u16 samples, float* ss) {
    float snr = GetM3Snr(mag, 1, samples, 1, 1, true);
    *ss = zrdsp_ratio_to_db(snr, 1.0f);
    return snr;
}

void ZrDspBinwmm::EarlyCoarseM1NormalReport(ZrMeDspMeas& m) {
    m.Reset(255);
    FillCommon(m);
    m.m_ulClass = 6;
    m.m_fSnr = m_ucBestSnr;
    m.m_fSs = SnrToSigStrDbm(m_ucCohMs, m_usNonCoh, m_ucBestSnr);
    m.m_otFlags.Insert(ZRME_DSP_SS);
    RptCoarse();
    // Kept in a local because the search goes on and later reports add the bin offset to
    // m_ulCarrierInc again. Multiplying before dividing keeps the fraction: step word 640 at
    // offset 3 gives 1920 / 256 = 7, where 640 / 256 first would give 2 * 3 = 6.
    u32 inc = m_ulCarrierInc + (u32)(m_lStepWord * BinOffset(m_ucContinueFrom) / 256);
    m.m_dDoppler = CarrierIncToFreq(inc) / CarrierHz();
    m.m_otFlags.Insert(ZRME_DSP_DOP);
    // Longer coherent time narrows the uncertainty: 1 ms gives 3e-7 and 20 ms gives 1.5e-8. A
    // coherent time of 0 is treated as 1 to avoid dividing by zero.
    m.m_dDopplerUnc = 3e-7 / (m_ucCohMs ? m_ucCohMs : 1);
    m.m_fCodeOffsetSec = (float)((double)m_usCodePhase / (double)GetCodeUnitsPerSec());
    m.m_otFlags.Insert(ZRME_DSP_PK);
    m.m_fCodeUncSec = 2.5e-7f;
    m.m_ucQuality = 0;
    m.m_dTimeSec = m_dTimeStampSecs;
    m.m_otFlags.Insert(ZRME_DSP_TMT);
    if (m_ucSnr <= 6) m.m_otFlags.Insert(ZRME_DSP_CHECK);
    ZR_LOG(95,
           "ZrDspBase::EarlyCoarseM1NormalReport channel0 %d, Prn %d, Coh=%d, NcStat=NA, snr=%d, SS=%f, "
           "dTimeStampLs=%.10f, fPeakOffS=%.10f\n",
           m_cChan, m_ucSvId, m_ucCohMs, m_ucSnr, (double)m.m_fSs, m.m_dTimeSec, (double)m.m_fCodeOffsetSec);
    DeliverDspMeas(m);
    ReportM1Snf(m_ucContinueFrom);
}

void ZrDspBinwmm::RptCoarseN() {
    float ratio = m_ucSecondSnr ? (float)m_ucBestSnr / (float)m_ucSecondSnr : 0.0f;
    ZR_LOG(79,
           "<Binwmm::RptCoarse><N><MaxPos[(Mag,Idx,Snr)]=[(%d,%d,%d)(%d,%d,%d)][fSnrRat=%f][MaxPos=%d]>\n",
           (int)BinOffset(m_ucContinueFrom), m_ucContinueFrom, m_ucBestSnr, (int)BinOffset(m_ucSecondBin),
           m_ucSecondBin, m_ucSecondSnr, (double)ratio, (int)BinOffset(m_ucContinueFrom));
    // Unlike the early report, this moves m_ulCarrierInc itself to the best bin. A second call
    // without new programming would add the offset twice. Coarse kills the channel before calling
    // it and parks afterwards.
    m_ulCarrierInc += (u32)(m_lStepWord * BinOffset(m_ucContinueFrom) / 256);
    RptCoarse();
    ZrMeDspMeas m(255);
    FillCommon(m);
    m.m_ulClass = 0;
    m.m_fSs = SnrToSigStrDbm(m_ucCohMs, m_usNonCoh, m_ucBestSnr);
    m.m_otFlags.Insert(ZRME_DSP_SS);
    m.m_dDoppler = CarrierIncToFreq(m_ulCarrierInc) / CarrierHz();
    m.m_otFlags.Insert(ZRME_DSP_DOP);
    m.m_dDopplerUnc = 3e-7 / (m_ucCohMs ? m_ucCohMs : 1);
    m.m_fCodeOffsetSec = 0.0f;
    m.m_otFlags.Insert(ZRME_DSP_PK);
    m.m_fCodeUncSec = 2.4437927e-7f;
    m.m_ucQuality = 0;
    m.m_otFlags.Remove(ZRME_DSP_BL);
    m.m_dTimeSec = m_dTimeStampSecs;
    m.m_otFlags.Insert(ZRME_DSP_TMT);
    m.m_otFlags.Insert(ZRME_DSP_R);
    if (m_ucSnr <= 6) m.m_otFlags.Insert(ZRME_DSP_CHECK);
    DeliverDspMeas(m);
    PostToSo(DSP2SO_M1EGY, m_ucContinueFrom);
    if (!m_bNoSo) ReportEnergyFound(255);
}

// Mode 3 takes its frequency from the phase steps of 1-ms sums, which repeat every 1 kHz: a
// residual r is also r - 1 kHz or r + 1 kHz. Within 500 Hz of the bin it is r, but the best
// bin can lie further off: the coarse index saturates on strong signals, so that a neighbour
// of the signal's nearest bin wins the tie, and a signal past the last bin searched still
// shows in that bin (1 ms keeps 60 % of its amplitude 500 Hz off). Taken as it comes, the
// alias puts the replica 1 kHz off the signal, bit sync fails and the satellite is lost for
// the search. Where both readings lie within a bin spacing of the best bin the coarse bins
// tell them apart in two cases. An adjacent second-best bin near the best one's index puts
// the signal between the two: on the far side of the best bin that neighbour would lie past
// the first null (1 kHz at 1 ms) and show next to nothing. And a reading that puts the
// signal nearer the inner neighbour of the last bin than the last bin itself cannot be
// right when that neighbour, like every other bin, read in the noise: the signal lies past
// the last bin. Otherwise the index is too coarse to tell (a signal 300 Hz inside the last
// bin and one 700 Hz past it both leave the inner neighbour about half the best index).
double ZrDspBinwmm::ResolveM3Alias(double r) {
    const double kPeriodHz = 1000.0;
    const double kBetweenRatio = 2.0 / 3.0;
    // With no coarse result, or with no second bin distinct from the best, there is nothing to
    // compare and the reading stands.
    if (m_ucBestSnr == 0 || m_ucSecondBin == m_ucContinueFrom) return r;
    const s32 ob = BinOffset(m_ucContinueFrom);
    // Undoes the offset of the best bin to get back to the centre carrier, so m_ulCarrierInc must
    // hold the best bin's carrier here. The unsigned arithmetic wraps modulo 2^32, which lets
    // negative offsets work too.
    const u32 base = m_ulCarrierInc - (u32)(m_lStepWord * ob / 256);
    auto freqOf = [&](s32 off) { return CarrierIncToFreq(base + (u32)(m_lStepWord * off / 256)); };
    const double fBest = CarrierIncToFreq(m_ulCarrierInc);
    // The other reading lies on the opposite side of the bin: 300 Hz becomes -700 Hz, and -300 Hz
    // becomes 700 Hz.
    const double alias = r > 0 ? r - kPeriodHz : r + kPeriodHz;
    bool take = false;
    const s32 os = BinOffset(m_ucSecondBin);
    if ((os - ob == 1 || ob - os == 1) && m_ucSecondSnr >= ZRDSP_BIN_SECOND_PEAK_THR &&
        (double)m_ucSecondSnr >= kBetweenRatio * (double)m_ucBestSnr) {
        const double toSecond = freqOf(os) - fBest;
        // Takes the alias only if both readings fit within the distance to the neighbour and r
        // points away from it. With SNRs 24 and 18 and the second bin 800 Hz above the best, r =
        // -300 is replaced by 700.
        take = fabs(r) <= fabs(toSecond) && fabs(alias) <= fabs(toSecond) && (r > 0) != (toSecond > 0);
    }
    // The last bin on its side (the next one of that side past the slot's count), every other
    // bin in the noise.
    const bool outermost = m_ucContinueFrom != 0 && (u32)m_ucContinueFrom + 2 >= (u32)m_usBins;
    if (!take && outermost && m_ucSecondSnr < ZRDSP_BIN_SECOND_PEAK_THR && 2 * m_ucSecondSnr < m_ucBestSnr) {
        const double toInner = freqOf(ob > 0 ? ob - 1 : ob + 1) - fBest;
        const double spacing = fabs(toInner);
        // Here r points inward by more than half a spacing, which would put the signal closer to
        // the silent inner bin. With bins 800 Hz apart and the inner one below, r = -500 is
        // replaced by 500.
        take = (r > 0) == (toInner > 0) && fabs(r) > 0.5 * spacing && fabs(alias) <= spacing;
    }
    if (!take) return r;
    ZR_LOG(95, "ZrDspBinwmm sv%d ch%d mode 3 residual %.1f Hz taken as %.1f Hz (bins %d,%d snr %d,%d)\n",
           m_ucSvId, m_cChan, r, alias, m_ucContinueFrom, m_ucSecondBin, m_ucBestSnr, m_ucSecondSnr);
    return alias;
}

static double zrdsp_m3_alias(double r) {
    return r > 0 ? r - 1000.0 : r + 1000.0;
}

// Tells whether the reading and its alias both lie within one bin spacing, so that either could be
// true. At 800 Hz spacing, r = 300 is open because its alias is -700, but r = 100 is not, since
// -900 is too far off. Without a coarse result or step word the answer is false.
bool ZrDspBinwmm::M3AliasOpen(double r) {
    if (m_ucBestSnr == 0 || m_lStepWord == 0) return false;
    const double spacing =
        fabs(CarrierIncToFreq(m_ulCarrierInc + (u32)(m_lStepWord / 256)) - CarrierIncToFreq(m_ulCarrierInc));
    return fabs(r) <= spacing && fabs(zrdsp_m3_alias(r)) <= spacing;
}

void ZrDspBinwmm::ReportFullBinning(bool multipath) {
    if (!m_bHaveCarrier) {
        // No channel state came from the chip before the end of mode 3: nothing to report from.
        ++m_ulBadPackets;
        ZR_LOG(95, "ZrDspBinwmm sv%d ch%d mode 3 ended without a channel state\n", m_ucSvId, m_cChan);
        ReportNoEnergy();
        return;
    }
    ZrMeDspMeas m(255);
    FillCommon(m);
    m.m_ulClass = 0;
    float ss;
    float snr = FullSnr(m_otHss.m_fSum1, 420, &ss);
    // Keeps the uncertainty divisions below finite when the SNR is zero or negative.
    float snrDiv = snr > 0.0f ? snr : 1e-5f;
    m.m_fSs = ss;
    m.m_otFlags.Insert(ZRME_DSP_SS);
    // Number of possible bit-edge positions. The alignment below works modulo this value.
    u32 H = m_bIsGlonass ? 10 : 20;
    double dop = 0.0;
    // Where the coarse bins cannot settle the reading's 1 kHz alias, the frequencies left
    // open go to the search object: a replica on the wrong one sits 1 kHz off the signal, bit
    // sync and the search at the window's Doppler then find nothing, and the next strategy
    // starts over (a blind search from the back of its queue). Its "Hacq" tries them first.
    const double fBin = CarrierIncToFreq(m_ulCarrierInc);
    // Room for the largest case, the weak-signal branch, which stores three frequencies. The other
    // branch stores two.
    double open[3];
    u8 nOpen = 0;
    if (ss > -144.0f) {
        double f = fBin;
        // From -142 upwards non-SBAS satellites use the HSS reading, otherwise the frequency word.
        // Both are scaled so that 2^25 equals 1 kHz.
        const double r = (ss >= -142.0f && !m_bIsSbas) ? (double)m_otHss.m_lScaled * 1000.0 / 33554432.0
                                                       : (double)m_lFreqWord * 1000.0 / 33554432.0;
        const double taken = ResolveM3Alias(r);
        m.m_dDopplerUnc = (ss >= -142.0f && !m_bIsSbas) ? 5e-9 / snrDiv : 1e-8;
        f += taken;
        // The exact comparison works because ResolveM3Alias returns its argument unchanged when it
        // cannot decide. A replaced reading differs by 1000 Hz, and then no candidates are stored.
        if (taken == r && !m_bIsSbas && M3AliasOpen(r)) {
            // The reading is delivered (bit sync tries it); the alias, then the reading again.
            open[nOpen++] = (fBin + zrdsp_m3_alias(r)) / CarrierHz();
            open[nOpen++] = (fBin + r) / CarrierHz();
        }
        dop = f / CarrierHz();
        m.m_dDoppler = dop;
        m.m_otFlags.Insert(ZRME_DSP_DOP);
        float c = m_bTrigBitB ? (float)(m_ucM3Dlys / 2) : 0.0f;
        m.m_fCodeOffsetSec = (float)(((double)m_fPeakPos - c) / (double)GetCodeUnitsPerSec());
        m.m_fCodeUncSec = 1e-7f / snrDiv;
        if (ss > -140.0f && multipath) {
            m.m_ucQuality = 3;
            m.m_fCodeUncSec = 6.7e-7f;
        }
        m.m_otFlags.Insert(ZRME_DSP_PK);
    } else if (!m_bIsSbas) {
        // Too weak a result for its Doppler, often because the signal lies off the bin (past
        // the last one, 1 ms keeps 60 % of the amplitude 500 Hz off): the reading, its alias,
        // and last the coarse bin itself, where the search would otherwise run.
        const double r = (double)m_lFreqWord * 1000.0 / 33554432.0;
        if (M3AliasOpen(r)) {
            open[nOpen++] = (fBin + r) / CarrierHz();
            open[nOpen++] = (fBin + zrdsp_m3_alias(r)) / CarrierHz();
            open[nOpen++] = fBin / CarrierHz();
        }
    }
    if (nOpen)
        ZR_LOG(95, "ZrDspBinwmm sv%d ch%d mode 3 leaves %d frequencies open, first %.1f Hz off the bin\n",
               m_ucSvId, m_cChan, nOpen, open[0] * CarrierHz() - fBin);
    // Also called with a count of 0 when nothing is open. The array entries are unset in that
    // case, so only the count may be relied on.
    if (!m_bNoSo && m_pSrchObj) m_pSrchObj->SetM3Candidates(open, nOpen);
    ZR_LOG(95, "<ReportFullBinning::Bit::Energy> <svId:%i> <", m_ucSvId);
    for (u32 i = 0; i < H; ++i) ZR_LOG(95, "%lu ", (unsigned long)m_otMiniCv.m_aulValues[i]);
    ZR_LOG(95, ">\n");
    ZR_LOG(95, "<ReportFullBinning::Bit::Hist> <svId:%i> Max:%d Trans:%d singleSpike:%s\n", m_ucSvId,
           m_otPeak.m_ucIndex, m_otPeak.m_usValue, m_otPeak.m_ucSingle ? "T" : "F");
    // Bit alignment is attempted only when a code offset was reported above. A weaker result keeps
    // its time stamp unshifted.
    if (m.m_otFlags.IsMember(ZRME_DSP_PK)) {
        u32 a = 0;
        if (m_otPeak.m_ucSingle && m_otPeak.m_usValue > 3) {
            // Slots from the histogram peak to the next bit edge: with 20 slots, index 3 gives 17.
            // The outer modulo turns index 0 into 0 instead of a full 20.
            a = (H - m_otPeak.m_ucIndex % H) % H;
            m.m_otFlags.Insert(ZRME_DSP_BM);
            m.m_otFlags.Insert(ZRME_DSP_NAV);
            TimeTagBitAligned = 1;
        } else if (m_otMiniCv.m_fRatio >= 1.35f && (float)m_otMiniCv.m_ulPeakVal >= GetRefPowerA()) {
            // Fallback on the energies when the histogram has no clear single spike. A ratio of
            // 1.35 is enough to align the bits, and 1.475 with the higher reference power also
            // sets the NAV flag.
            u32 pk = m_otMiniCv.m_ucPeakIdx % H;
            a = (H - pk) % H;
            if (m_otMiniCv.m_fRatio >= 1.475f && (float)m_otMiniCv.m_ulPeakVal >= GetRefPowerB())
                m.m_otFlags.Insert(ZRME_DSP_NAV);
            else
                m.m_otFlags.Remove(ZRME_DSP_NAV);
            m.m_otFlags.Insert(ZRME_DSP_BM);
            TimeTagBitAligned = 1;
            u32 other = 0;
            for (u32 i = 0; i < H; ++i)
                if (i != m_otMiniCv.m_ucPeakIdx && m_otMiniCv.m_aulValues[i] > other)
                    other = m_otMiniCv.m_aulValues[i];
            // A runner-up above 97.5 % of the peak makes the edge ambiguous and withdraws the
            // alignment: 980 against 1000 cancels it, 970 does not.
            if (m_otMiniCv.m_ulPeakVal && (double)other / (double)m_otMiniCv.m_ulPeakVal > 0.975) {
                m.m_otFlags.Remove(ZRME_DSP_NAV);
                m.m_otFlags.Remove(ZRME_DSP_BM);
                TimeTagBitAligned = 0;
            }
        }
        if (m.m_otFlags.IsMember(ZRME_DSP_BM)) {
            // The stamp moves by the slots to the bit edge, corrected for Doppler. It must happen
            // before the time is copied into the measurement below.
            m_dTimeStampSecs += BitPhaseCorrectionSec((s32)a, dop);
            m.m_otFlags.Insert(ZRME_DSP_BL);
        }
    }
    m.m_dTimeSec = m_dTimeStampSecs;
    m.m_otFlags.Insert(ZRME_DSP_TMT);
    m.m_otFlags.Insert(ZRME_DSP_R);
    if (m_ucSnr <= 6) m.m_otFlags.Insert(ZRME_DSP_CHECK);
    DeliverDspMeas(m);
    if (!m_bNoSo) ReportEnergyFound(255);
}

void ZrDspBinwmm::ReportHssMeas() {
    if (!m_bHaveCarrier) {
        // No channel state came from the chip before the end of mode 3: nothing to report from.
        ++m_ulBadPackets;
        ZR_LOG(95, "ZrDspBinwmm sv%d ch%d mode 3 ended without a channel state\n", m_ucSvId, m_cChan);
        ReportNoEnergy();
        return;
    }
    ZrMeDspMeas m(255);
    FillCommon(m);
    m.m_ulClass = 0;
    // Chooses the stronger of the two SBAS measurements, and a tie goes to the second. The
    // frequency, sum and peak position must all come from the same one.
    bool first = m_otFirstHss.m_fSum1 > m_otHss.m_fSum1;
    const ZrMeHssFreq& chosen = first ? m_otFirstHss : m_otHss;
    float other = first ? m_otHss.m_fSum1 : m_otFirstHss.m_fSum1;
    // A zero sum on the other side gives a very large ratio, so the NAV test below passes without
    // a division by zero.
    float ratio = other > 0.0f ? chosen.m_fSum1 / other : 1e30f;
    float peak = first ? m_fFirstHssPeak : m_fPeakPos;
    float ss;
    float snr = FullSnr(chosen.m_fSum1, 419, &ss);
    float snrDiv = snr > 0.0f ? snr : 1e-5f;
    m.m_fSs = ss;
    m.m_otFlags.Insert(ZRME_DSP_SS);
    double f = CarrierIncToFreq(m_ulCarrierInc);
    // Below -142 the fine reading is left out and the bin's own carrier gives the Doppler. The
    // Doppler flag itself is set down to -148.
    if (ss >= -142.0f) f += (double)chosen.m_lScaled * 1000.0 / 33554432.0;
    double dop = f / CarrierHz();
    m.m_dDoppler = dop;
    m.m_dDopplerUnc = 5e-9 / snrDiv;
    if (ss >= -148.0f) m.m_otFlags.Insert(ZRME_DSP_DOP);
    float c = m_bTrigBitB ? (float)(m_ucM3Dlys / 2) : 0.0f;
    m.m_fCodeOffsetSec = (float)(((double)peak - c) / (double)GetCodeUnitsPerSec());
    m.m_fCodeUncSec = 1e-7f / snrDiv;
    m.m_otFlags.Insert(ZRME_DSP_PK);
    if (ratio >= 1.475f)
        m.m_otFlags.Insert(ZRME_DSP_NAV);
    else
        m.m_otFlags.Remove(ZRME_DSP_NAV);
    m.m_otFlags.Insert(ZRME_DSP_BM);
    TimeTagBitAligned = 1;
    // The stamp moves on by 1 ms of signal time when the second measurement wins. A Doppler ratio
    // of 1e-6 makes the step 0.000999999 s.
    if (!first) m_dTimeStampSecs += (1.0 - dop) * 0.001;
    m.m_otFlags.Insert(ZRME_DSP_BL);
    m.m_dTimeSec = m_dTimeStampSecs;
    m.m_otFlags.Insert(ZRME_DSP_TMT);
    m.m_otFlags.Insert(ZRME_DSP_R);
    DeliverDspMeas(m);
    if (!m_bNoSo) ReportEnergyFound(255);
}

void ZrDspBinwmm::ReportSrchEob(u8 b, u8 s) {
    u32 inc = m_ulCarrierInc + (u32)(m_lStepWord * BinOffset(b) / 256);
    double ppb = CarrierIncToFreq(inc) / CarrierHz() * 1e9;
    // The signal level is computed for an SNR of at least 6. Weaker results print that level as an
    // upper bound, marked with the "less or equal" sign in the log.
    float ss = SnrToSigStrDbm(m_ucCohMs, m_usNonCoh, s > 6 ? s : 6);
    ZR_LOG(78, "<SRCH-EOB %02d,%02d> <SNR=%02d> <%s%4.1fdBm> <DOP= %5.1f, %5.1fppb>\n", m_ucPrn, m_cChan, s,
           s <= 5 ? "SS <= " : "SS == ", (double)ss, ppb, 280.0 / (m_ucCohMs ? m_ucCohMs : 1));
    // A find strong enough goes on the acquisition manager's list of detected satellites.
    // The chip's result can name any increment: the Doppler saturates at the field's range.
    if (s >= 7 && m_pSrchObj) {
        double d = ppb + 0.5;
        // The negated comparison also sends a NaN to -32768. Converting a NaN or an out-of-range
        // double straight to an integer would be undefined behaviour.
        s16 v = !(d > -32768.0) ? (s16)-32768 : (d >= 32767.0 ? (s16)32767 : (s16)d);
        m_pSrchObj->AddDetectedSv(m_ucSvId, v);
    }
}

// ---- States -------------------------------------------------------------------------

void ZrDspBinwmm::EndNoEnergy(bool kill) {
    // The flag tells whether the channel still has to be stopped by us. The kill goes out before
    // the report, and the object then parks until it is removed.
    if (kill) KillChannel();
    ReportNoEnergy();
    TranDyn(&WaitHereToBeKilled);
}

ZrHsmPseudoState ZrDspBinwmm::Initial(ZrHsm* me, const ZrHsmEvent*) {
    ZrDspBinwmm* d = static_cast<ZrDspBinwmm*>(me);
    me->m_trace.LogState("Binwmm_initial", nullptr);
    d->m_ucContinueFrom = d->m_ucSecondBin = 0;
    d->m_ucBestSnr = d->m_ucSecondSnr = 0;
    d->m_bEarlyReport = d->m_bMultiPeak = d->m_bRetry = 0;
    d->m_usRetryCount = 0;
    d->m_bDone = 0;
    me->InitTran(&Coarse);
    return ZR_HSM_HANDLED;
}

// Parent of the working states. A time-out or a packet sequence error in any of them goes back to
// Coarse, whose entry programs the chip again from m_ucContinueFrom.
ZrHsmPseudoState ZrDspBinwmm::RunningTop(ZrHsm* me, const ZrHsmEvent* e) {
    ZrDspBinwmm* d = static_cast<ZrDspBinwmm*>(me);
    me->m_trace.LogState("running", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        case DSP2DSP_CHAN_TIMEOUT:
            me->TranDyn(&Coarse);
            return ZR_HSM_HANDLED;
        case AI2DSP_GOT_PACKET_SEQ_NO:
            d->ReportSeqError();
            me->TranDyn(&Coarse);
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

void ZrDspBinwmm::OnCoarse(const ZrMeRspPacket& p) {
    bool smartKey = p.GetKey() == ZRDSP_KEY_COARSE_SMART;
    // Checked before any state changes: a result of the wrong kind is dropped, and it does not
    // extend the time-out either.
    if (smartKey != SmartBinning()) {
        // The chip sent the other kind of coarse result: its patch and our setting disagree.
        ++m_ulBadPackets;
        if (SmartBinning()) ZR_LOG(6, "SMART BINNING NOT SUPPORTED! PLEASE LOAD APPROPRIATE PATCH!\n");
        return;
    }
    u8 s = (u8)p.GetCoarseSnr();
    u32 idx = p.GetCoarseW0Bits8To15();
    u32 time = smartKey ? p.GetCoarse30Word1() : 0;
    u32 code = smartKey ? p.GetCoarse30W2Bits0To11() : 0;
    // Stored unclamped, unlike m_ucContinueFrom, because Mode1Packet compares it with a limit of
    // 17 and a retry counts back from it.
    m_ucLastBin = (u8)idx;
    bool lower = IsFirstFix() && m_pAidFilter->IsLowerAcqThresholds();
    if (s > m_ucBestSnr) {
        // The old best moves down to second place only if it beats the present second. Results of
        // 5, 9 and 7 leave 9 as best and 7 as second.
        if (m_ucBestSnr > m_ucSecondSnr) {
            m_ucSecondSnr = m_ucBestSnr;
            m_ucSecondBin = m_ucContinueFrom;
        }
        m_ucBestSnr = s;
        m_ucContinueFrom = (u8)(idx < 15 ? idx : 15);
        // SNR 7 and above qualifies, and 6 only on a first fix with lowered thresholds. The flag
        // is used up by the next ZRDSP_KEY_NORM_CV packet in Coarse, which sends the early report.
        if (s > 5 && (s != 6 || lower) && m_ulMode == 3 && SmartBinning()) {
            m_ucSnr = s;
            m_usCodePhase = (u16)code;
            m_dTimeStampSecs = (double)time / 1000.0;
            m_bEarlyReport = 1;
        }
    } else if (s > m_ucSecondSnr) {
        m_ucSecondSnr = s;
        m_ucSecondBin = (u8)idx;
    }
    if (IsStopRequested()) ReportSrchEob((u8)idx, s);
    const ZrMeAsicCfg& cfg = m_pAsicCtx->m_rCfg;
    ZR_LOG(
        79,
        "ZrDspBinwmm::coarseCHN%d><PRN%02d> IDX=%d SNR=%02d PK=%f(%i,%i) BIN(1,2)=(%d,%d) MAX(1,2)=(%d,%d) "
        "Bin(snr=%d,ctr=%c/%c,dir=%c/%c)\n",
        m_cChan, m_ucPrn, (int)idx, s, (double)code / (m_bIsGlonass ? 1022.0 : 2046.0) + time, (int)code,
        (int)time, m_ucContinueFrom, m_ucSecondBin, m_ucBestSnr, m_ucSecondSnr, (int)(s8)cfg.m_ucMaxSnr,
        cfg.m_bBinCtr ? 'T' : 'F', cfg.GetBinCtr() ? 'T' : 'F', cfg.m_bBinDir ? '+' : '-',
        cfg.GetBinDir() ? '+' : '-');
    // Each accepted result restarts the timer with one bin slot plus a margin of 3000, so the
    // limit applies to the gap between results and not to the whole search.
    ArmChanTimeout(m_usBinTime + 3000u);
}

ZrHsmPseudoState ZrDspBinwmm::Coarse(ZrHsm* me, const ZrHsmEvent* e) {
    ZrDspBinwmm* d = static_cast<ZrDspBinwmm*>(me);
    me->m_trace.LogState("coarse", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            d->m_bFineCodeRes = 0;
            // Must run before the time-out is armed below, since it sets m_usBinTime.
            d->ProgramBinning();
            if (d->m_otOptions.IsMember(3)) {
                ZrMeCmdMsg32 m(1, *d->m_pAsicCtx);
                m.Send((u8)d->m_cChan);
            }
            d->ArmChanTimeout(d->m_usBinTime + 3000u);
            d->m_bProgrammed = 0;
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        case AI2DSP_GOT_PACKET_SEQ_OK:
            break;
        default:
            // Only good packets are handled here. Time-outs and sequence errors go to the parent
            // state, which re-enters Coarse.
            return ZR_HSM_SUPER(&RunningTop);
    }
    const ZrMeRspPacket& p = d->m_pAsicCtx->m_rRouter.GetRspPacket();
    switch (p.GetKey()) {
        case ZRDSP_KEY_COARSE:
        case ZRDSP_KEY_COARSE_SMART:
            d->OnCoarse(p);
            break;
        case ZRDSP_KEY_NORM_CV:
            if (d->m_bEarlyReport) {
                d->ProcessEgy0MiniCvNormal(p);
                // SNR 6 is enough on a first fix, otherwise at least 7 is needed. The flag is
                // cleared either way, so each new best bin leads to at most one early report.
                if ((d->m_ucSnr > 5 && d->IsFirstFix()) || d->m_ucSnr > 6) {
                    ZrMeDspMeas m(255);
                    d->EarlyCoarseM1NormalReport(m);
                }
                d->m_bEarlyReport = 0;
            }
            d->ReportEndOfBin(d->m_ucLastBin);
            break;
        case ZRDSP_KEY_TRIGGER:
            d->ArmChanTimeout(d->m_usBinTime + 3000u);
            d->ProcessTrigger(p);
            d->m_bTriggered = 1;
            // This is the acquisition mode, not the Mode3 state. A search with m_ulMode 3 ends on
            // its trigger, so the mode-1 and Mode3 states run only for the other modes.
            if (d->m_ulMode == 3) {
                d->KillChannel();
                d->RptCoarseN();
                me->TranDyn(&WaitHereToBeKilled);
            } else {
                me->TranDyn(&Mode1Range1);
            }
            break;
        case ZRDSP_KEY_NO_ENERGY:
            d->ReportNoEnergy();
            me->TranDyn(&WaitHereToBeKilled);
            break;
        default:
            break;
    }
    return ZR_HSM_HANDLED;
}

void ZrDspBinwmm::Mode1CycleEnd() {
    // Called after each handled packet, because any of them may be the last response the cycle
    // waits for.
    if (!IsCycleComplete()) return;
    u8 flag;
    u32 mean, meanSq;
    u8 s = CalculateMode1SnrZoom(&flag, &mean, &meanSq);
    // A zoom SNR of 0 or 1 overrides the SNR from the chip's packet, so the test below fails and
    // nothing is reported from noise.
    if (s <= 1) m_ucSnr = 1;
    if (!m_bMultiPeak && m_ucSnr > 6 && !IsStopRequested()) {
        // A channel state that lacked a word leaves nothing to report from: the range's
        // trigger or the time-out moves on.
        if (!(m_bHaveCarrier && m_bHaveCodePhase && m_bHaveNcCount)) return;
        // Both estimates must exceed 6 for a report. If only the chip's SNR does, the channel is
        // killed and the search ends without energy.
        if (s > 6)
            ReportM1Zoom(0, m_bMultipath);
        else
            EndNoEnergy(true);
    }
}

// True when the packet ended the state.
bool ZrDspBinwmm::Mode1Packet(const ZrMeRspPacket& p, bool range2) {
    switch (p.GetKey()) {
        case ZRDSP_KEY_SECOND_PEAK:
            // The verdict is sticky: once one packet of the range shows an earlier second peak, a
            // later clean one does not clear it. Entry to a range resets it.
            m_bMultiPeak |= SecondPeakTestPacket(p);
            break;
        case ZRDSP_KEY_VECTOR70:
            m_bMultiPeak |= SecondPeakTestVector(p);
            break;
        case ZRDSP_KEY_ZOOM_CV:
            ProcessEgy0MiniCvZoom(p);
            break;
        case ZRDSP_KEY_CHAN_STATE:
            ProcessChanState(p);
            break;
        case ZRDSP_KEY_SNR:
            ProcessSNR(p);
            // Range 1 expects status 0 and range 2 expects status 1. Any other status kills the
            // channel and ends the search.
            if (p.GetSnrStatus() != (range2 ? 1u : 0u)) {
                EndNoEnergy(true);
                return true;
            }
            break;
        case ZRDSP_KEY_TRIGGER:
            ArmChanTimeout(m_usBinTime + 3000u);
            ProcessTrigger(p);
            // A multi-peak result past the last bin that may be retried ends here, before
            // mode 3 is entered.
            if (range2 && m_bMultiPeak && !m_bRetry && m_ucLastBin > 17) {
                ZR_LOG(95, "Binwmm::mode3 (ch %d sv %d) bin limit %d reached - reporting no energy\n",
                       m_cChan, m_ucSvId, m_ucLastBin);
                EndNoEnergy(false);
                return true;
            }
            // The first range goes on to Subcoherent, which leads to the second range, and the
            // second range leads to Mode3.
            TranDyn(range2 ? &Mode3 : &Subcoherent);
            return true;
        case ZRDSP_KEY_BIN_ABORT: {
            // An abort drops the retry state, so the restart below begins at bin 0 and not two
            // bins before the last one.
            m_bRetry = 0;
            ZrHsmEvent ev = {DSP2AM_ERR_BIN_RNG_ABORT, (u8)m_cSoIdx};
            m_pEvtRtr->PostToAcqMgr(ev);
            if (m_bTriggered && !IsStopRequested()) {
                m_ucContinueFrom = 0;
                TranDyn(&Coarse);
            } else {
                ReportNoEnergy();
                TranDyn(&WaitHereToBeKilled);
            }
            return true;
        }
        default:
            return false;
    }
    Mode1CycleEnd();
    return false;
}

ZrHsmPseudoState ZrDspBinwmm::Mode1Range1(ZrHsm* me, const ZrHsmEvent* e) {
    ZrDspBinwmm* d = static_cast<ZrDspBinwmm*>(me);
    me->m_trace.LogState("mode1range1", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            d->StartCycle();
            d->ExpectResponse(ZRDSP_RSP_MINI_CV, true);
            d->ExpectResponse(ZRDSP_RSP_CHAN_STATE, true);
            d->ExpectResponse(ZRDSP_RSP_SNR, true);
            // Reset in both ranges, so a second peak seen only in range 1 does not start a retry
            // in Mode3.
            d->m_bMultiPeak = 0;
            d->ArmChanTimeout(3000);
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        case AI2DSP_GOT_PACKET_SEQ_OK:
            d->Mode1Packet(d->m_pAsicCtx->m_rRouter.GetRspPacket(), false);
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&RunningTop);
}

ZrHsmPseudoState ZrDspBinwmm::Mode1Range2(ZrHsm* me, const ZrHsmEvent* e) {
    ZrDspBinwmm* d = static_cast<ZrDspBinwmm*>(me);
    me->m_trace.LogState("mode1range2", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            d->StartCycle();
            d->ExpectResponse(ZRDSP_RSP_MINI_CV, true);
            d->ExpectResponse(ZRDSP_RSP_CHAN_STATE, true);
            d->ExpectResponse(ZRDSP_RSP_SNR, true);
            // The value gathered from here on is the one Mode3Entry reads to decide between
            // measuring and retrying.
            d->m_bMultiPeak = 0;
            d->ArmChanTimeout(3000);
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        case AI2DSP_GOT_PACKET_SEQ_OK:
            d->Mode1Packet(d->m_pAsicCtx->m_rRouter.GetRspPacket(), true);
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&RunningTop);
}

ZrHsmPseudoState ZrDspBinwmm::Subcoherent(ZrHsm* me, const ZrHsmEvent* e) {
    ZrDspBinwmm* d = static_cast<ZrDspBinwmm*>(me);
    me->m_trace.LogState("subcoherent", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            d->ArmChanTimeout(3000);
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        case AI2DSP_GOT_PACKET_SEQ_OK: {
            const ZrMeRspPacket& p = d->m_pAsicCtx->m_rRouter.GetRspPacket();
            if (p.GetKey() == ZRDSP_KEY_TRIGGER) {
                d->ArmChanTimeout(d->m_usBinTime + 3000u);
                d->ProcessTrigger(p);
                me->TranDyn(&Mode1Range2);
            } else if (p.GetKey() == ZRDSP_KEY_SUBCOH) {
                // Without a second trigger the search returns to Coarse and resumes at
                // m_ucContinueFrom, unless a stop is requested, in which case it parks.
                if (d->m_bTriggered && d->m_ucContinueFrom <= 15 && !d->IsStopRequested())
                    me->TranDyn(&Coarse);
                else
                    d->EndNoEnergy(false);
            }
            return ZR_HSM_HANDLED;
        }
        default:
            break;
    }
    return ZR_HSM_SUPER(&RunningTop);
}

// Decides between measuring and retrying. The first multi-peak result sets the count to 3 and each
// further one lowers it, so successive entries see 3, 2, 1 and 0. Coarse is therefore repeated up
// to three times before Mode3Packet gives up, and an entry without a second peak clears the retry.
void ZrDspBinwmm::Mode3Entry() {
    StartCycle();
    ZR_LOG(95, "Binwmm::mode3 (ch %d sv %d) previous vals: retryBin %d retryBinCnt %hu\n", m_cChan, m_ucSvId,
           m_bRetry, m_usRetryCount);
    if (!m_bMultiPeak) {
        m_bRetry = 0;
        m_usRetryCount = 0;
    } else if (!m_bRetry) {
        m_bRetry = 1;
        m_usRetryCount = 3;
    } else if (m_usRetryCount > 0) {
        --m_usRetryCount;
    }
    ZR_LOG(95, "Binwmm::mode3 (ch %d sv %d) updated vals: retryBin %d retryBinCnt %hu\n", m_cChan, m_ucSvId,
           m_bRetry, m_usRetryCount);
    // The measurement responses are awaited only when the result will be used. A retry just waits
    // for the end of the bin.
    if (!m_bRetry) {
        ExpectResponse(ZRDSP_RSP_M3_CV, true);
        ExpectResponse(ZRDSP_RSP_MINI_CV_REC, true);
        ExpectResponse(ZRDSP_RSP_SUB_20, true);
        ExpectResponse(ZRDSP_RSP_HSS, true);
        ExpectResponse(ZRDSP_RSP_SUB_80, true);
    }
    ArmChanTimeout(3000);
}

void ZrDspBinwmm::Mode3Packet(const ZrMeRspPacket& p) {
    u32 key = p.GetKey();
    if (m_bRetry) {
        if (key == ZRDSP_KEY_BIN_END) {
            if (m_usRetryCount == 0) {
                ZR_LOG(95, "Binwmm::mode3 (ch %d sv %d) retry limit reached - reporting no energy\n", m_cChan,
                       m_ucSvId);
                EndNoEnergy(false);
            } else {
                ZR_LOG(
                    95,
                    "Binwmm::mode3 (ch %d sv %d) retry limit not reached (cnt = %hu) - returning to coarse "
                    "stage\n",
                    m_cChan, m_ucSvId, m_usRetryCount);
                TranDyn(&Coarse);
            }
            return;
        }
    } else {
        switch (key) {
            case ZRDSP_KEY_M3_CV:
                ProcessEgy0MiniCv(p);
                break;
            case ZRDSP_KEY_MINI_CV:
                ProcessMiniCv(m_otMiniCv, p);
                break;
            case ZRDSP_KEY_FREQ_WORD:
                ProcessFreqWord(p);
                break;
            case ZRDSP_KEY_BIT_HIST:
                ProcessBitHist(p);
                break;
            case ZRDSP_KEY_HSS_FREQ:
                ProcessHssFreq(p);
                break;
            case ZRDSP_KEY_BIN_END:
                if (IsStopRequested()) {
                    ReportNoEnergy();
                } else if (m_bIsSbas) {
                    // SBAS takes its measurement in the two WassHss states instead of from the
                    // mode 3 responses, hence the return before the full report below.
                    TranDyn(&WassHss1);
                    return;
                } else {
                    // Reflects the alignment made by ReportFullBinning if that report ran before
                    // this packet. Otherwise the flag still holds the 0 from ProgramBinning.
                    PostToSo(TimeTagBitAligned ? DSP2SO_FREQ_BIT_YES : DSP2SO_FREQ_BIT_NO, 255);
                }
                break;
            default:
                break;
        }
    }
    if (IsStopRequested()) {
        ReportNoEnergy();
    } else if (IsCycleComplete() && !m_bIsSbas) {
        ReportFullBinning(m_bMultipath);
    }
}

ZrHsmPseudoState ZrDspBinwmm::Mode3(ZrHsm* me, const ZrHsmEvent* e) {
    ZrDspBinwmm* d = static_cast<ZrDspBinwmm*>(me);
    me->m_trace.LogState("mode3", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            d->Mode3Entry();
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        case AI2DSP_IQ_DUMP:
            d->ProcessIqDump(d->m_pAsicCtx->m_rRouter.GetRspPacket(), 0xFFFF);
            return ZR_HSM_HANDLED;
        case AI2DSP_GOT_PACKET_SEQ_OK:
            d->Mode3Packet(d->m_pAsicCtx->m_rRouter.GetRspPacket());
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&RunningTop);
}

void ZrDspBinwmm::HssEntry(bool second) {
    ZrMeCmdMsg5Params r = {};
    r.m_ucA = m_ucM3Dlys;
    // The second measurement is requested m_ucM3Dlys further on, and the first starts at 0.
    // ReportHssMeas compares the two.
    r.m_usB = second ? m_ucM3Dlys : 0;
    r.m_ucC = 0;
    r.m_usD = 419;
    r.m_ulE = 129;
    ZrMeCmdMsg5 c(r, *m_pAsicCtx);
    c.Send((u8)m_cChan);
    StartCycle();
    ExpectResponse(ZRDSP_RSP_M3_CV, true);
    ExpectResponse(ZRDSP_RSP_HSS, true);
    ArmChanTimeout(3000);
}

ZrHsmPseudoState ZrDspBinwmm::WassHss1(ZrHsm* me, const ZrHsmEvent* e) {
    ZrDspBinwmm* d = static_cast<ZrDspBinwmm*>(me);
    me->m_trace.LogState("wassHss1", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            d->HssEntry(false);
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        case AI2DSP_GOT_PACKET_SEQ_OK: {
            const ZrMeRspPacket& p = d->m_pAsicCtx->m_rRouter.GetRspPacket();
            if (p.GetKey() == ZRDSP_KEY_M3_CV_FLOAT) {
                d->ProcessEgy0MiniCvFloat(p, nullptr);
                // Saved because WassHss2 overwrites m_fPeakPos. The frequency packet ends this
                // state, so the peak packet has to come before it to be recorded.
                d->m_fFirstHssPeak = d->m_fPeakPos;
            } else if (p.GetKey() == ZRDSP_KEY_HSS_FREQ) {
                d->ProcessHssFreq(p);
                // Copied before the transition, since the second measurement is written to the
                // same m_otHss.
                d->m_otFirstHss = d->m_otHss;
                me->TranDyn(&WassHss2);
            }
            return ZR_HSM_HANDLED;
        }
        default:
            break;
    }
    return ZR_HSM_SUPER(&RunningTop);
}

ZrHsmPseudoState ZrDspBinwmm::WassHss2(ZrHsm* me, const ZrHsmEvent* e) {
    ZrDspBinwmm* d = static_cast<ZrDspBinwmm*>(me);
    me->m_trace.LogState("wassHss2", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            d->HssEntry(true);
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        case AI2DSP_GOT_PACKET_SEQ_OK: {
            const ZrMeRspPacket& p = d->m_pAsicCtx->m_rRouter.GetRspPacket();
            if (p.GetKey() == ZRDSP_KEY_M3_CV_FLOAT) {
                d->ProcessEgy0MiniCvFloat(p, nullptr);
            } else if (p.GetKey() == ZRDSP_KEY_HSS_FREQ) {
                d->ProcessHssFreq(p);
                // Runs before the message below because it sets TimeTagBitAligned, which selects
                // the message.
                d->ReportHssMeas();
                d->PostToSo(d->TimeTagBitAligned ? DSP2SO_FREQ_BIT_YES : DSP2SO_FREQ_BIT_NO, 255);
            }
            return ZR_HSM_HANDLED;
        }
        default:
            break;
    }
    return ZR_HSM_SUPER(&RunningTop);
}

ZrHsmPseudoState ZrDspBinwmm::WaitHereToBeKilled(ZrHsm* me, const ZrHsmEvent* e) {
    ZrDspBinwmm* d = static_cast<ZrDspBinwmm*>(me);
    me->m_trace.LogState("WaitHereToBeKilled", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // A parked object must not time out. Its parent is Top and not RunningTop, so a late
            // time-out or sequence error cannot send it back to Coarse and program the chip again.
            d->m_otTimer.Disarm();
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}
