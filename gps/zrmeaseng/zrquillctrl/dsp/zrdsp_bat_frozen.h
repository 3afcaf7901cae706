// Tests only: the block bit-alignment object with its end-of-cycle step as it stood before
// it was divided into its steps, frozen, so that the divided one can be held to it bit for
// bit. The object runs the divided step unless s_bFrozen is set.
#pragma once

#include <math.h>
#include <string.h>

#include "zrdsp_bat.h"
#include "zrme_srchobj.h"
#include "zrutl_log.h"

// Adds no per-object state: both versions of the end-of-cycle step work on the same inherited
// sums, counters and filter, so a comparison needs two objects fed alike, not one object stepped
// twice.
class ZrDspBatFrozen : public ZrDspBat {
  public:
    using ZrDspBat::ZrDspBat;
    // Which of the two the object runs, for every object at once.
    static inline bool s_bFrozen = false;
    // The flag is read on every call, so a change takes effect at the next cycle end. The
    // qualified base call bypasses virtual dispatch; an unqualified one would come back here and
    // recurse.
    bool ProcessMeasurement(const ZrMeRspPacket& p) override {
        return s_bFrozen ? FrozenProcessMeasurement(p) : ZrDspBat::ProcessMeasurement(p);
    }
    bool FrozenProcessMeasurement(const ZrMeRspPacket& p);
};

// The routine and its helpers as they were.

inline const double kFrozenMinDopUnc = 1.0006922632272405e-10;
inline const double kFrozenMinCodeUnc = 6.671281749e-9;

// A cubic in signal strength, capped at 0 dB and then lowered by 1.5, so the limit never exceeds
// -1.5 dB. At ss = -140 the cubic gives about -0.32 and the result is about -1.82 dB.
inline double FrozenDopplerRatioLimitDb(double ss) {
    double p = 755.0122 + 17.439537 * ss + 0.13420986 * ss * ss + 0.00034413734 * ss * ss * ss;
    return (p < 0.0 ? p : 0.0) - 1.5;
}

// Words beyond ZRME_RPT_WORDS are dropped to protect the report's array. Words of dst past n keep
// what they held.
inline void FrozenCopyWords(u32* dst, const u32* src, u32 n) {
    if (n > ZRME_RPT_WORDS) n = ZRME_RPT_WORDS;
    memcpy(dst, src, n * sizeof(u32));
}

// Turns the sums of a whole cycle into one measurement, two data-bit reports and the channel's
// steering commands. Returns true when the object is to end, either because the filter asked for
// it or because too many cycles gave no measurement. The steps depend on each other's order: the
// strength feeds the lock tests, these feed the filter input, and the steering uses the filter's
// results.
inline bool ZrDspBatFrozen::FrozenProcessMeasurement(const ZrMeRspPacket& p) {
    const ZrMeAsicCfg& cfg = m_pAsicCtx->m_rCfg;
    const unsigned prn = PrnForLog();
    // Zero is replaced by 1 here and for coh below, because both are divisors later on.
    const u32 t = m_otParams.m_aucB[7] ? m_otParams.m_aucB[7] : 1;
    const u32 coh = m_otParams.m_aucB[8] ? m_otParams.m_aucB[8] : 1;
    const double carrier = CarrierOfSv();
    // Metres per carrier cycle, used to turn the accumulated phase into a distance. GLONASS
    // satellites differ in carrier, so theirs is computed; the others share one constant.
    const double lambda = m_bIsGlonass ? 299792458.0 / carrier : 0.19029367;

    // 1-3: cycle bookkeeping.
    m_otBlockFlags.Insert(ZRDSP_BAT_BF_NEW_CYCLE);
    // Clearing m_bPhaseValid makes the next locked cycle count as a new lock, which takes fresh
    // start values. Otherwise the phase restarted from zero would be compared with the old start.
    if (m_bPhaseRolled) {
        m_dCarrPhase = 0.0;
        m_bPhaseValid = 0;
        m_bPhaseRolled = 0;
    }
    if (m_bFirstBlock) {
        m_dCycleStartCode = m_dCodePhaseAcc;
        ProcessChanTime(p);
        ZR_LOG(ZRDSP_BAT_LOG, "Requesting SigMeas for PRN %hu, dTargetTimeLms %.9f\n", (unsigned short)prn,
               m_dTimeStampSecs * 1000.0);
        ZR_LOG(ZRDSP_BAT_LOG,
               "ZrDspBat::ProcessMeasurement (PRN %hu chan %hu): epoch count reconstruction not possible - "
               "calling ReportEpochCntReset()\n",
               (unsigned short)prn, (unsigned short)m_cChan);
        ReportEpochCntReset();
    }

    // 4: data-bit word counts.
    u32 nBits = 0;
    // The longest stream sets the length for all of them, and the word count rounds up: 50 bits
    // give (50 + 31) / 32 = 2 words.
    for (u32 c : m_aulBitCnt) nBits = c > nBits ? c : nBits;
    const u32 words = (nBits + 31) / 32;
    bool present[ZRDSP_BAT_STREAMS];
    // Relies on the flags ZRDSP_BAT_BF_S1 to ZRDSP_BAT_BF_S4 being 1 to 4, so stream index s has
    // flag s + 1.
    for (u32 s = 0; s < ZRDSP_BAT_STREAMS; ++s) present[s] = m_otBlockFlags.IsMember(s + 1);

    // 5: strength of the cycle.
    const double angle = atan2(m_fQSum, m_fISum);
    // Number of t-millisecond intervals in the 1000-ms cycle: t = 20 gives 50.
    const double samples = 1000.0 / t;
    const float amp = sqrtf(m_fISum * m_fISum + m_fQSum * m_fQSum) * 256.0f;
    const float snr = GetM3Snr(amp, t, (u16)(1000 / (t * coh)), (u8)coh, 0, true);
    const float ss = zrdsp_ratio_to_db(snr, (float)(t * coh));
    const double sqrtSnr = snr > 0.0f ? sqrt(snr) : 0.0;
    // Must come before ClearBlockRecords(), since the power command is built from the block
    // records.
    SendBlockPower(ss);
    ClearBlockRecords();

    // 6-7: carrier phase and frequency from the loop words of the last block.
    const double phaseBefore = m_dCarrPhase;
    const u16 carrWord = (u16)(m_ulLastW4 & 0xFFFF), fllWord = (u16)(m_ulLastW4 >> 16);
    // The subtraction is taken modulo 2^16 and read as signed, so a wrapped counter still gives
    // the right step: from 65530 to 10 is +16, or 16 / 512 = 0.03125 cycle. This holds for changes
    // of less than 64 cycles per cycle end.
    const s16 dPhase = (s16)(u16)(carrWord - m_usLastCarrWord);
    m_dCarrPhase += dPhase / 512.0;
    m_usLastCarrWord = carrWord;
    const s16 dFll = (s16)(u16)(fllWord - m_usLastFllWord);
    // Mean advance in carrier cycles per t interval, the same unit as f below: a step of 256 over
    // 50 intervals is 256 / (50 * 512) = 0.01.
    double rate = dFll / (samples * 512.0);
    ZR_LOG(ZRDSP_BAT_LOG, "BAT DH %02u> FLLPhase %hu LastFLLPhase %hu FLLPhiDot %hu %hd %.5f\n",
           (unsigned)m_cChan, (unsigned short)fllWord, (unsigned short)m_usLastFllWord, (unsigned short)dFll,
           (short)dFll, rate);
    m_usLastFllWord = fllWord;
    double rate2 = dPhase / (samples * 512.0);
    bool discWild = false;
    // The discriminator, when present, replaces both rates derived from the loop words. Values at
    // either end of the 16-bit range count as saturated and make the cycle wild, whatever the
    // other tests say.
    if (m_otBlockFlags.IsMember(ZRDSP_BAT_BF_DISC)) {
        rate2 = m_sLastDiscLo / 65536.0;
        rate = m_sLastDisc / 65536.0;
        discWild = m_sLastDisc == 32767 || m_sLastDisc < -32766;
        ZR_LOG(ZRDSP_BAT_LOG, "BAT DH %02u> FLLPhiDot overwritten %hd %.5f wild=%u\n", (unsigned)m_cChan,
               (short)m_sLastDisc, rate, (unsigned)discWild);
    }

    // 8: peak of the magnitude sums.
    const u32 n = m_ucM3Dlys < (u32)ZRDSP_BAT_MAGS ? (u32)m_ucM3Dlys : (u32)ZRDSP_BAT_MAGS;
    const u32 units = m_bFineCodeRes ? 5 : 2;
    u32 status[2] = {0, 0};
    float pos[2] = {0, 0}, peak[2] = {0, 0}, third[2] = {0, 0};
    const bool second = m_otBlockFlags.IsMember(ZRDSP_BAT_BF_SET2);
    for (u32 h = 0; h < (second ? 2u : 1u); ++h) {
        const u32* v = m_aaulMagSum[h];
        m_otCorrVecRec.StoreVector(v, ZRDSP_BAT_MAGS, h + 1, 0);
        status[h] = zrdsp_peak_fit(v, n, units, &pos[h], &peak[h], &third[h]);
        // A failed fit leaves this hypothesis out of the edge and interpolation steps; its status
        // also decides the choice between the two below.
        if (status[h] != 1) continue;
        const float e1 = zrdsp_edge_error(v, n, pos[h], peak[h], third[h]) * 1000.0f;
        m_otCorrVecRec.StoreSlotValues(h + 1, 0, pos[h], peak[h], third[h], e1);
        // While there is no first fix, a strong signal with a poorly fitting vector gets its
        // position from interpolation instead. The peak and third values stay those of the fit.
        if (IsFirstFix() && e1 >= 150.0f && ss > -139.0f) {
            zrdsp_peak_interp(v, n, units, &pos[h]);
            ZR_LOG(ZRDSP_BAT_LOG, "Use EL PkDetect PRN %d\n", (int)prn);
        } else {
            ZR_LOG(ZRDSP_BAT_LOG, "Do not use EL PkDetect PRN %d\n", (int)prn);
        }
    }
    u32 use = 0;
    // The second set wins even when it is slightly lower: with peaks of 1000000 and 980000 it is
    // chosen, as 980000 exceeds 975000. It is also taken when the first fit failed, and peakOk
    // then tells whether it can be used.
    if (second && (status[0] != 1 || peak[1] > peak[0] - 25000.0f)) use = 1;
    const bool peakOk = status[use] == 1;
    // Without a usable peak this value stays and goes on to both the filter and the quality
    // classification.
    float edge = 1.0f;
    float position = pos[use];
    if (peakOk) {
        float fv[ZRDSP_BAT_MAGS];
        for (u32 k = 0; k < n; ++k) fv[k] = (float)m_aaulMagSum[use][k];
        CorrVecModelError(fv, n, position, peak[use], third[use]);
        edge = zrdsp_edge_error(m_aaulMagSum[use], n, position, peak[use], third[use]);
    }
    // Moves the origin from the first delay to the middle one, so that 0 means centred. The
    // halving is an integer one: 7 delays subtract 3, and 3.2 becomes 0.2.
    if (m_bTrigBitB) position -= (float)(m_ucM3Dlys / 2);

    // 9: the data-bit reports.
    ZR_ASSERT(!((present[0] || present[1] || present[2]) && words > 4) && words <= ZRDSP_BAT_STREAM_WORDS);
    ZrMeChanMeasRpt a, b;
    a.m_ucChan = b.m_ucChan = (u8)m_cChan;
    a.m_usSvId = b.m_usSvId = m_ucSvId;
    a.m_ulEpochCnt = b.m_ulEpochCnt = m_ulEpCnt;
    a.m_ulSysCnt = b.m_ulSysCnt = m_ulSysCnt;
    a.m_dTimeStampSecs = b.m_dTimeStampSecs = m_dTimeStampSecs;
    a.m_otFlags.Insert(ZRME_RPT_A);
    u32 bits[ZRDSP_BAT_STREAMS][ZRDSP_BAT_STREAM_WORDS] = {};
    for (u32 s = 0; s < ZRDSP_BAT_STREAMS; ++s)
        if (present[s]) memcpy(bits[s], m_aaulBits[s], words * sizeof(u32));
    // Decoded in the local copy, leaving the accumulated stream as it was. It runs even when the
    // signal is too weak for the bits to be handed on, because m_ucDiffState has to follow the
    // stream from cycle to cycle.
    if (present[1]) zrdsp_bat_diff_decode(bits[1], nBits < 32 * words ? nBits : 32 * words, m_ucDiffState);
    // In the first measurement, a first word with nothing but its leading bit set is taken as
    // zero.
    if (m_bFirstMeas && present[0] && nBits > 0 && bits[0][0] == 0x80000000u) bits[0][0] = 0;

    // 10-11: lock tests.
    const double f = angle / (2.0 * M_PI);
    m_bTrigSeen = 1;
    const ZrDspThresholds* th = m_pThresholds;
    const float thA = th ? th->m_afDbm[4] : -147.0f, thB = th ? th->m_afDbm[5] : -147.0f;
    const float frA = th ? th->m_afFrac[0] : 0.01f, frB = th ? th->m_afFrac[1] : 0.01f;
    // Any one reason is enough. The count test applies from -142 upwards: with 50 bits, a count
    // above 5 makes the cycle wild. The last terms compare the measured angle with the loop's rate
    // and catch a saturated discriminator.
    const bool wildA =
        ss < thA || (ss >= -142.0f && m_aucCountSum[1] > 0.1 * nBits) || fabs(f - rate) > frA || discWild;
    // Differs from wildA in testing its count at every strength and in ignoring saturation. This
    // result decides the carrier lock below.
    const bool wildB = ss < thB || m_aucCountSum[0] > 0.1 * nBits || fabs(f - rate2) > frB;
    // Both counters must be stepped once per cycle, wild or not. A saturated discriminator is
    // passed as the force argument here, while the B counter is never forced.
    const bool trigA = zrdsp_bat_wild_step(m_cWildA, wildA, discWild, 5);
    const bool trigB = zrdsp_bat_wild_step(m_cWildB, wildB, false, 3);

    // 12: bits handed on only when the signal carries them.
    if (ss > -153.0f) {
        // Bits between -153 and -150 are still handed on, but without the good mark.
        const bool good = ss > -150.0f;
        // Report a carries stream 2 as its main bits and stream 1 as its second set. If stream 1
        // is missing in a wild cycle, the second set is filled with ones. Report b does the same
        // with streams 4 and 3.
        if (present[1]) {
            if (good) a.m_otFlags.Insert(ZRME_RPT_GOOD);
            if (wildA) a.m_otFlags.Insert(ZRME_RPT_UNRELIABLE);
            FrozenCopyWords(a.m_aulBits, bits[1], words);
            if (present[0])
                FrozenCopyWords(a.m_aulBits2, bits[0], words);
            else if (wildA)
                memset(a.m_aulBits2, 0xFF, 32);
            a.m_ucNumBits = (u8)nBits;
        }
        if (present[3]) {
            if (good) b.m_otFlags.Insert(ZRME_RPT_GOOD);
            if (wildB) b.m_otFlags.Insert(ZRME_RPT_UNRELIABLE);
            FrozenCopyWords(b.m_aulBits, bits[3], words);
            if (present[2])
                FrozenCopyWords(b.m_aulBits2, bits[2], words);
            else if (wildB)
                memset(b.m_aulBits2, 0xFF, 32);
            b.m_ucNumBits = (u8)nBits;
        }
    }
    // 13
    if (trigA || trigB) {
        // The B trigger comes first in the argument list; swapping the two would report the wrong
        // one.
        ZrMeCmdMsg13 c(trigB, trigA, *m_pAsicCtx);
        c.Send((u8)m_cChan);
    }

    // 14-16: filter input.
    ZrMeDspFiltIn in;
    in.m_bDataWipe = 0;
    in.m_fSnr = snr;
    in.m_fAmp = (float)sqrtSnr;
    const double chanHz = CarrierIncToFreq(m_ulCarrierInc);
    const double offsetHz = f * 1000.0 / t;
    in.m_fChanFreqHz = (float)chanHz;
    in.m_fHssFreqHz = (float)offsetHz;
    in.m_dTime = m_dTimeStampSecs;
    in.m_dRefCarrCycles = m_dCodePhaseAcc;
    in.m_fSqCvModErr = edge;
    in.m_bReacqNotLimited = m_pSrchObj ? !m_pSrchObj->IsReacqLimited() : 1;
    if (peakOk) in.m_otFlags.Insert(ZRME_DFI_PEAK_FIT);
    if (!wildA) in.m_otFlags.Insert(ZRME_DFI_FLL_LOCK);
    const float n1 = GetNoisePower(1, 0);
    const float g = n1 != 0.0f ? GetNoisePower(5, 0) * 0.2f / n1 : 0.0f;
    const u32 lssCoh = m_ucLssCoh;
    bool lss = m_otBlockFlags.IsMember(ZRDSP_BAT_BF_LSS);
    // The section's coherent count comes from the chip: one the tracker has no form for
    // leaves the cycle without its least-squares input rather than stopping the engine.
    if (lss && lssCoh % 5 != 0) {
        ZR_LOG(ZRDSP_BAT_LOG, "BAT: PRN %u LSS coherent count %u not a multiple of 5: section ignored\n", prn,
               (unsigned)lssCoh);
        // Later steps also see the cleared flag, so such a cycle gets the magnitude ratio test and
        // takes part in the invalid-measurement count.
        lss = false;
    }
    const float g2 = lssCoh == 10 ? g * 0.8256318f : g;
    ZrUtlSet96 opts;
    if (lss && ss <= -147.0f) {
        // The test precedes the increment, so NavQual drops in the 181st weak cycle in a row,
        // after some three minutes of 1000-ms cycles.
        if (m_usWeakLssCnt > 179) NavQual = 0;
        ++m_usWeakLssCnt;
        in.m_otFlags.Insert(ZRME_DFI_LSS);
        opts.Insert(0);
        // The window forced from aiding is tried first; if there is none, the second request
        // without options fills the filter's window instead.
        if (m_pAidFilter->GetMeCurrAcqWindow(m_ucSvId, in.m_otWin, m_dTimeStampSecs * 1000.0, opts)) {
            in.m_otFlags.Insert(ZRME_DFI_WINDOW);
            ZR_LOG(ZRDSP_BAT_LOG, "DH %02u> GetMeCurrAcqWindow FORCE_ACQ_WIN_BASED_ON_AIDING succeeded\n",
                   (unsigned)m_cChan);
            m_otDspFilt.m_bCcResetPending = 0;
        } else {
            ZR_LOG(ZRDSP_BAT_LOG, "DH %02u> GetMeCurrAcqWindow FORCE_ACQ_WIN_BASED_ON_AIDING failed\n",
                   (unsigned)m_cChan);
            ZrUtlSet96 none;
            m_pAidFilter->GetMeCurrAcqWindow(m_ucSvId, in.m_otWin, m_dTimeStampSecs * 1000.0, none);
        }
        if (in.m_otWin.m_dDopplerUnc > 2e-8) in.m_otWin.m_dDopplerUnc = 2e-8;
        u32 prompt = (u32)((float)m_aulLssSum[0] * g);
        // The cast truncates before the sign factor m_lIDP is applied. Both differences are
        // negated: sums of 900 at index 1 and 1000 at index 2 with g = 0.5 give -50 for the next
        // line.
        s32 first = (s32)(-((float)m_aulLssSum[4] - (float)m_aulLssSum[3]) * g2) * cfg.m_lIDP;
        s32 secnd = (s32)(-((float)m_aulLssSum[2] - (float)m_aulLssSum[1]) * g);
        if (cfg.m_bRadioRegs) {
            prompt = (u32)(prompt * 0.9);
            first = (s32)(first * 0.9);
            secnd = (s32)(secnd * 0.9);
        }
        in.m_ulPrompt = prompt;
        in.m_lLowMinusHigh = first;
        in.m_lLateMinusEarly = secnd;
        in.m_ucCoh = (u8)(lssCoh / 5);
    } else {
        m_usWeakLssCnt = 0;
        m_pAidFilter->GetMeCurrAcqWindow(m_ucSvId, in.m_otWin, m_dTimeStampSecs * 1000.0, opts);
        in.m_ulPrompt = 0;
        in.m_lLowMinusHigh = in.m_lLateMinusEarly = 0;
        in.m_ucCoh = 0;
    }
    // Not the same as lss: a cycle can have its least-squares section and still be strong, and
    // then it is steered directly. Steering and class follow weak; the ratio test and the invalid
    // count follow lss.
    const bool weak = in.m_otFlags.IsMember(ZRME_DFI_LSS);

    // 17: the measurement.
    ZrMeDspMeas m;
    m.Reset(255);
    m.m_ucSvId = m_ucSvId;
    m.m_ucGroup = m_ucGroup;
    m.m_ucChan = (u8)m_cChan;
    m.m_ucQuality = 0;
    m.m_fSs = ss;
    // Doppler as a fraction of the carrier: the channel's programmed frequency plus the offset
    // measured in this cycle. A locked cycle replaces it below with the loop's finer rate.
    m.m_dDoppler = (chanHz + offsetHz) / carrier;
    const u32 cups = GetCodeUnitsPerSec();
    m.m_fCodeOffsetSec = (float)(position / (double)cups);
    m.m_fSnr = snr;
    ZR_LOG(ZRDSP_BAT_LOG,
           "BAT Test microKF %d InMeas dopPpb=%lf,ccp:%f,cdp:%f,tmpPpb:%f,acqFrqPpb:%f,SS:%f,TimeS:%lf\n",
           (int)prn, m.m_dDoppler * 1e9, m_dCarrPhase, m_dCodePhaseAcc, offsetHz / carrier * 1e9,
           in.m_otWin.m_dDoppler * 1e9, (double)ss, m_dTimeStampSecs);

    // 18: carrier lock and phase.
    m_bLock = !wildB;
    m_dPhaseCopy = m_dCarrPhase;
    if (!m_bLock) {
        // The phase stays valid through a loss of lock, but its variance grows by 0.04 each cycle:
        // one unlocked cycle gives about 0.2 m of uncertainty, and 25 reach the 0.999 cap.
        if (m_bPhaseValid) m_fPhaseVar += 0.04f;
        m.m_otFlags.Remove(ZRME_DSP_CP);
    } else {
        if (!m_bPhaseValid) {
            m_bNewLock = 1;
            m_fPhaseVar = 0.0f;
            m_dLockStartCode = m_dCycleStartCode;
            // The reports a and b took their system count earlier and keep the old value, while
            // the measurement carries the restarted one.
            m_ulSysCnt = 0;
            m_dLockStartPhase = phaseBefore;
        }
        m_bPhaseValid = 1;
        m.m_otFlags.Insert(ZRME_DSP_CP);
        m.m_dDoppler = (rate2 * 1000.0 / t + chanHz) / carrier;
    }
    // Distance since the lock began, from the code's advance minus the phase's advance: 300 - 100
    // = 200 cycles at 0.19029367 m is about 38.06 m.
    m.m_dCarrPhaseM = ((m_dCodePhaseAcc - m_dLockStartCode) - (m_dPhaseCopy - m_dLockStartPhase)) * lambda;
    double cu = sqrtSnr > 0.0 ? 0.01 / sqrtSnr : 1.0;
    cu = sqrt(cu * cu + m_fPhaseVar);
    m.m_fCarrPhaseUncM = (float)(cu < 1.6e-5 ? 1.6e-5 : (cu > 0.999 ? 0.999 : cu));
    in.m_dCarrAcc = m_dPhaseCopy;
    in.m_bPllLock = m_bLock;

    // 19: uncertainties.
    bool held = true;
    // Finds the strongest delay in the last magnitudes and compares the second row at that same
    // delay. At ss = -140, 700 against 1000 is about -3.1 dB, below the limit of -1.82, so the
    // Doppler uncertainty is set to the coarse 1.6e-8.
    if (!lss) {
        u32 k = 0, max = 0;
        for (u32 i = 0; i < n; ++i)
            if (m_aaulLastMag[0][i] > max) {
                max = m_aaulLastMag[0][i];
                k = i;
            }
        const u32 v = m_aaulLastMag[1][k];
        // A zero magnitude gives no ratio: the chip's own fault, not ours to die on.
        if (v != 0 && max != 0 && 20.0 * log10((double)v / max) < FrozenDopplerRatioLimitDb(ss)) held = false;
    }
    if (!held) {
        m.m_dDopplerUnc = 1.6e-8;
    } else {
        // The uncertainty shrinks as the amplitude ratio grows: 10 gives 1.1e-10, just above the
        // floor.
        double u = sqrtSnr > 0.0 ? 1.1e-9 / sqrtSnr : 1.6e-8;
        m.m_dDopplerUnc = u < kFrozenMinDopUnc ? kFrozenMinDopUnc : u;
    }
    double cunc = sqrtSnr > 0.0 ? 0.2728 / (cups * sqrtSnr) : 1e-3;
    m.m_fCodeUncSec = (float)(cunc < kFrozenMinCodeUnc ? kFrozenMinCodeUnc : cunc);

    // 20-22
    if (!weak) {
        m.m_ulClass = 4;
        m.m_otFlags.Insert(ZRME_DSP_SS);
    } else {
        m.m_ulClass = 1;
    }
    // The filter has to get its parameters before its first run below.
    if (m_bFirstMeas) {
        m_bFirstMeas = 0;
        m.m_otFlags.Insert(ZRME_DSP_R);
        m_otDspFilt.SetParams(m_bFineCodeRes, (u8)(5 * t), m_otParams.m_aucB[1], m_usBlockMsPrev, cups,
                              zrdsp_fraction32_u32(m_dTrigTimeSecs * 1000.0));
    }
    m.m_ucQuality = ss < -146.0f ? 0 : (u8)ClassifyMeas(ss, edge * 1000.0f, position);

    // 23: the filter.
    ZrMeDspFiltOut out;
    m_otDspFilt.Run(m, in, out, false);
    // The running state reports the end once, for a terminate as for a kill (below).
    const bool terminate = out.m_otFlags.IsMember(ZRME_DFO_END_AIDING);

    // 24: steering.
    if (!weak) {
        // Code steering follows the Doppler offset and takes out a fifth of the position error per
        // cycle: 0.5 contributes -0.1. Errors up to 0.01 are left alone.
        float c = (float)(cups * (offsetHz / carrier));
        if (fabs(position) > 0.01f) c += position * -0.2f;
        ZrMeCmdMsg51 code(1, c, *m_pAsicCtx);
        code.Send((u8)m_cChan);
        double scale = cfg.m_dL1Nco;
        s32 centre = cfg.m_lCarrierNco4ZeroDoppler;
        if (m_bIsGlonass) {
            // Satellite 52 maps to index 0 and 59 to 7. A smaller id wraps to a huge unsigned
            // value, fails the range test and keeps the L1 scale and centre.
            u32 gi = (u32)((s32)m_ucSvId - 59 + 7);
            if (gi < ZRME_GLN_FREQS) {
                scale = cfg.m_adGlnNco[gi];
                centre = cfg.m_alGlnNco4ZeroDoppler[gi];
            }
        }
        // The register word wraps as the NCO does; a wild Doppler from the chip must not overflow.
        const u32 word = (u32)((s64)centre - (s64)zrutl_round(m.m_dDoppler * scale) * cfg.m_lIF * cfg.m_lIDP);
        ZrMeCmdMsg52 car(1, 50, word, *m_pAsicCtx);
        car.Send((u8)m_cChan);
    } else if (out.m_otFlags.IsMember(ZRME_DFO_CODE_ERR)) {
        ZrMeCmdMsg51 code(1, out.m_fCodeErr, *m_pAsicCtx);
        code.Send((u8)m_cChan);
    }
    // Rate corrections and program updates are sent in strong and weak cycles alike.
    if (out.m_otFlags.IsMember(ZRME_DFO_RATE_CORR)) {
        ZrMeCmdMsg52 rr(out.m_fRngRateCorr, *m_pAsicCtx, m_cGlnFreqChan);
        rr.Send((u8)m_cChan);
    }
    if (out.m_otFlags.IsMember(ZRME_DFO_PROG_UPDATE)) SendProgramUpdate(out.m_fAccMs, out.m_ucAccMult);

    // 25
    m_otCorrVecRec.m_ulUser = m_ulEpCnt;
    m_otCorrVecRec.m_ucUser = 1;
    // Written out before Init() empties the record for the next cycle.
    m_otCorrVecRec.WriteSlog();
    m_otCorrVecRec.Init(m_ucSvId, (u8)m_cChan);

    // 26: too many cycles without a measurement give the channel up.
    bool kill = false;
    if (!lss) {
        if (!m.m_otFlags.IsMember(ZRME_DSP_PK)) {
            // Five invalid cycles in a row are tolerated and the sixth gives up. Cycles with a
            // usable least-squares section neither add to the count nor reset it.
            if (m_ucInvalidCnt < 5)
                ++m_ucInvalidCnt;
            else
                kill = true;
        } else {
            m_ucInvalidCnt = 0;
        }
        ZR_LOG(ZRDSP_BAT_LOG, "PRN %hu invalid measurement count = %hu, kill = %hu\n", (unsigned short)prn,
               (unsigned short)m_ucInvalidCnt, (unsigned short)kill);
        if (kill) m_pAidFilter->ResetDspMeas(m_ucSvId, m_ulEpCnt, m_dTimeStampSecs);
    }

    // 27: the measurement goes on.
    if (!kill && m.m_otFlags.IsNotEmpty()) {
        if (TimeTagBitAligned) m.m_otFlags.Insert(ZRME_DSP_BL);
        if (DecodeQual)
            m.m_otFlags.Insert(ZRME_DSP_BM);
        else
            m.m_otFlags.Remove(ZRME_DSP_BM);
        if (NavQual)
            m.m_otFlags.Insert(ZRME_DSP_NAV);
        else
            m.m_otFlags.Remove(ZRME_DSP_NAV);
        m.m_otFlags.Insert(ZRME_DSP_EP);
        m.m_ulEpochCnt = m_ulEpCnt;
        m.m_ulEpochAux = m_ulSysCnt;
        m.m_dTimeSec = m_dTimeStampSecs;
        ZR_ASSERT(m_ucExpectedPeak <= 19);
        if (TimeTagBitAligned && m_ucExpectedPeak > 0) {
            // Moves the time on to the next 20-ms edge: an expected peak of 3 adds 17 ms. Zero is
            // already aligned and needs no shift. m_dTimeStampSecs and the bit reports keep the
            // unshifted time.
            const s32 ms = 20 - (s32)m_ucExpectedPeak;
            const double from = m.m_dTimeSec;
            m.m_dTimeSec += BitPhaseCorrectionSec(ms, m.m_dDoppler);
            ZR_LOG(ZRDSP_BAT_LOG,
                   "BAT Chan %u Prn %u Propagating dTimeStampLs by %d ms from %.12f to %.12f (dopplerPpu = "
                   "%.12f)\n",
                   (unsigned)m_cChan, prn, (int)ms, from, m.m_dTimeSec, m.m_dDoppler);
        }
        m.m_otFlags.Insert(ZRME_DSP_TMT);
        if (m.m_otFlags.IsMember(ZRME_DSP_PK))
            DeliverDspMeas(m);
        else
            m.WriteSlog();
        ZR_LOG(135, "After setdspmeas SvId %d, systimeCnt %lu, epochCnt %lu\n", (int)m_ucSvId,
               (unsigned long)m_ulSysCnt, (unsigned long)m_ulEpCnt);
        // Cleared only once a measurement has gone on, so a new lock stays pending through a cycle
        // that yields none.
        m_bNewLock = 0;
        ReportEnergyFound(ss >= -147.0f ? 1 : 0);
        if (m_ulEpCnt <= 5000) PostToSo(DSP2SO_TRK1ST2, 255);
    }

    // 28
    EndOfMeasHook();
    // The bit reports are handed over even in a cycle whose measurement was dropped.
    if (!m_bNoSo) {
        m_pAidFilter->SetChanMeasRpt(a, b);
        ZR_LOG(135, "After setdspdatabits SvId %d, systimeCnt %lu, epochCnt %lu\n", (int)m_ucSvId,
               (unsigned long)m_ulSysCnt, (unsigned long)m_ulEpCnt);
    }
    CheckAlignment(m_dTimeStampSecs, true, false, ZRDSP_BAT_BLOCKS);
    // A kill ends the object too: left running it would steer a channel it gave up and
    // report it again every cycle.
    return terminate || kill;
}
