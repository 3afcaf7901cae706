// Block bit alignment: the end-of-cycle measurement, the data-bit reports, the lock tests
// and the channel steering.
#include <math.h>
#include <string.h>

#include "zrdsp_bat.h"
#include "zrme_srchobj.h"
#include "zrutl_log.h"

namespace {

const double kMinDopUnc = 1.0006922632272405e-10;
const double kMinCodeUnc = 6.671281749e-9;

// Weakest second-to-first magnitude ratio (dB) that still shows the Doppler is held.
double DopplerRatioLimitDb(double ss) {
    double p = 755.0122 + 17.439537 * ss + 0.13420986 * ss * ss + 0.00034413734 * ss * ss * ss;
    return (p < 0.0 ? p : 0.0) - 1.5;
}

void CopyWords(u32* dst, const u32* src, u32 n) {
    if (n > ZRME_RPT_WORDS) n = ZRME_RPT_WORDS;
    memcpy(dst, src, n * sizeof(u32));
}

}  // namespace

void zrdsp_bat_diff_decode(u32* words, u32 nBits, u8& state) {
    for (u32 i = 0; i < nBits; ++i) {
        const u32 wi = i / 32, bi = 31 - (i % 32);
        if ((words[wi] >> bi) & 1) state ^= 1;
        words[wi] = (words[wi] & ~(1u << bi)) | ((u32)(state & 1) << bi);
    }
}

bool zrdsp_bat_wild_step(s8& counter, bool wild, bool force, s32 limit) {
    if (counter < 0) {
        ++counter;
        return false;
    }
    if (!wild) {
        counter = 0;
        return false;
    }
    if (counter < 127) ++counter;
    if (force || counter > limit) {
        counter = -1;
        return true;
    }
    return false;
}

u32 ZrDspBat::ClassifyMeas(float ss, float edge, float codeOffset) {
    if (ss >= -126.0f) return 1;
    if (codeOffset <= -2.0f || codeOffset >= 1.0f || edge > 200.0f) return 3;
    if (edge > 100.0f) return 2;
    return 1;
}

bool ZrDspBat::BlockPowerWords(float ssDbm, ZrDspBatPowerWords& out) {
    for (const ZrDspBatBlockRec& r : m_aotBlock)
        if (!r.m_bValid) return false;
    u32 sum1 = 0, sum2 = 0, s = 0;
    for (const ZrDspBatBlockRec& r : m_aotBlock) {
        const s8 e = (s8)((s32)r.m_ucExpB + 16 - (s32)r.m_ucExpA);
        u32 a1 = ShiftSat(r.m_ucMant1, e) / 5, a2 = ShiftSat(r.m_ucMant2, e) / 5;
        a1 >>= s;
        a2 >>= s;
        while ((u64)sum1 + a1 > 0x7FFFFF || (u64)sum2 + a2 > 0x7FFFFF) {
            sum1 >>= 1;
            sum2 >>= 1;
            a1 >>= 1;
            a2 >>= 1;
            ++s;
        }
        sum1 += a1;
        sum2 += a2;
    }
    if (s <= 7) {
        out.m_ulWord1 = sum1 << 8;
        out.m_ulWord2 = sum2 << 8;
        out.m_ulExp = s;
    } else {
        out.m_ulWord1 = 0xFFFFFFFFu;
        u64 w2 = (u64)sum2 << (s - 7);
        out.m_ulWord2 = w2 <= 0x7FFFFF ? (u32)(w2 << 8) : 0xFFFFFFFFu;
        out.m_ulExp = 7;
    }
    out.m_ulClass = ssDbm >= -131.0f ? 2 : (ssDbm >= -137.0f ? 1 : 0);
    return true;
}

void ZrDspBat::SendBlockPower(float ssDbm) {
    ZrDspBatPowerWords w;
    if (!BlockPowerWords(ssDbm, w)) return;
    ZrMeCmdMsg53 c(30, w.m_ulWord1, w.m_ulWord2, w.m_ulExp, w.m_ulClass, *m_pAsicCtx);
    c.Send((u8)m_cChan);
}

void ZrDspBat::SendProgramUpdate(float accMs, u8 mult) {
    const u32 t = m_otParams.m_aucB[7] ? m_otParams.m_aucB[7] : 1;
    const double v = accMs / (1000.0 / t) * 33554432.0;
    const u32 rate = v > 0.0 ? (u32)v : 0;
    ZrMeCmdMsg46 c(5u * mult, m_ucLoopBit2, m_ucLoopBit1, rate & 0x1FFFFFF, *m_pAsicCtx);
    c.Send((u8)m_cChan);
}

namespace {

// What one cycle's measurement carries from step to step.
struct BatCycle {
    const ZrMeAsicCfg* cfg = nullptr;
    unsigned prn = 0;
    u32 t = 1, coh = 1;
    double carrier = 0.0, lambda = 0.0;
    // Data bits.
    u32 nBits = 0, words = 0;
    bool present[ZRDSP_BAT_STREAMS] = {};
    // Strength.
    double angle = 0.0, samples = 0.0;
    float amp = 0.0f, snr = 0.0f, ss = 0.0f;
    double sqrtSnr = 0.0;
    // Carrier phase and frequency.
    double phaseBefore = 0.0;
    double rate = 0.0, rate2 = 0.0;
    bool discWild = false;
    // Peak.
    u32 n = 0;
    u32 status[2] = {0, 0};
    float pos[2] = {0, 0}, peak[2] = {0, 0}, third[2] = {0, 0};
    u32 use = 0;
    bool peakOk = false;
    float edge = 1.0f, position = 0.0f;
    // Reports and lock tests.
    ZrMeChanMeasRpt a, b;
    u32 bits[ZRDSP_BAT_STREAMS][ZRDSP_BAT_STREAM_WORDS] = {};
    double f = 0.0;
    bool wildA = false, wildB = false, trigA = false, trigB = false;
    // Filter input, measurement and output.
    ZrMeDspFiltIn in;
    double chanHz = 0.0, offsetHz = 0.0;
    bool lss = false, weak = false;
    ZrMeDspMeas m;
    u32 cups = 0;
    ZrMeDspFiltOut out;
    bool terminate = false, kill = false;
};

// The new-cycle mark, a rolled phase dropped, and the first block's channel time with the
// epoch count given up.
void OpenCycle(ZrDspBat& d, const ZrMeRspPacket& p, BatCycle& c) {
    d.m_otBlockFlags.Insert(ZRDSP_BAT_BF_NEW_CYCLE);
    if (d.m_bPhaseRolled) {
        d.m_dCarrPhase = 0.0;
        d.m_bPhaseValid = 0;
        d.m_bPhaseRolled = 0;
    }
    if (d.m_bFirstBlock) {
        d.m_dCycleStartCode = d.m_dCodePhaseAcc;
        d.ProcessChanTime(p);
        ZR_LOG(ZRDSP_BAT_LOG, "Requesting SigMeas for PRN %hu, dTargetTimeLms %.9f\n", (unsigned short)c.prn,
               d.m_dTimeStampSecs * 1000.0);
        ZR_LOG(ZRDSP_BAT_LOG,
               "ZrDspBat::ProcessMeasurement (PRN %hu chan %hu): epoch count reconstruction not possible - "
               "calling ReportEpochCntReset()\n",
               (unsigned short)c.prn, (unsigned short)d.m_cChan);
        d.ReportEpochCntReset();
    }
}

// The cycle's bit count, its word count and the streams present.
void CountDataWords(ZrDspBat& d, BatCycle& c) {
    c.nBits = 0;
    for (u32 k : d.m_aulBitCnt) c.nBits = k > c.nBits ? k : c.nBits;
    c.words = (c.nBits + 31) / 32;
    for (u32 s = 0; s < ZRDSP_BAT_STREAMS; ++s) c.present[s] = d.m_otBlockFlags.IsMember(s + 1);
}

// Phase angle, amplitude, SNR and signal strength of the cycle; the block power goes out and
// the block records are used up.
void MeasureStrength(ZrDspBat& d, BatCycle& c) {
    c.angle = atan2(d.m_fQSum, d.m_fISum);
    c.samples = 1000.0 / c.t;
    c.amp = sqrtf(d.m_fISum * d.m_fISum + d.m_fQSum * d.m_fQSum) * 256.0f;
    c.snr = d.GetM3Snr(c.amp, c.t, (u16)(1000 / (c.t * c.coh)), (u8)c.coh, 0, true);
    c.ss = zrdsp_ratio_to_db(c.snr, (float)(c.t * c.coh));
    c.sqrtSnr = c.snr > 0.0f ? sqrt(c.snr) : 0.0;
    d.SendBlockPower(c.ss);
    d.ClearBlockRecords();
}

// Carrier phase and FLL rate from the loop words of the last block; the discriminator
// overrides both rates when the block carries it.
void TrackPhaseAndRate(ZrDspBat& d, BatCycle& c) {
    c.phaseBefore = d.m_dCarrPhase;
    const u16 carrWord = (u16)(d.m_ulLastW4 & 0xFFFF), fllWord = (u16)(d.m_ulLastW4 >> 16);
    const s16 dPhase = (s16)(u16)(carrWord - d.m_usLastCarrWord);
    d.m_dCarrPhase += dPhase / 512.0;
    d.m_usLastCarrWord = carrWord;
    const s16 dFll = (s16)(u16)(fllWord - d.m_usLastFllWord);
    c.rate = dFll / (c.samples * 512.0);
    ZR_LOG(ZRDSP_BAT_LOG, "BAT DH %02u> FLLPhase %hu LastFLLPhase %hu FLLPhiDot %hu %hd %.5f\n",
           (unsigned)d.m_cChan, (unsigned short)fllWord, (unsigned short)d.m_usLastFllWord,
           (unsigned short)dFll, (short)dFll, c.rate);
    d.m_usLastFllWord = fllWord;
    c.rate2 = dPhase / (c.samples * 512.0);
    c.discWild = false;
    if (d.m_otBlockFlags.IsMember(ZRDSP_BAT_BF_DISC)) {
        c.rate2 = d.m_sLastDiscLo / 65536.0;
        c.rate = d.m_sLastDisc / 65536.0;
        c.discWild = d.m_sLastDisc == 32767 || d.m_sLastDisc < -32766;
        ZR_LOG(ZRDSP_BAT_LOG, "BAT DH %02u> FLLPhiDot overwritten %hd %.5f wild=%u\n", (unsigned)d.m_cChan,
               (short)d.m_sLastDisc, c.rate, (unsigned)c.discWild);
    }
}

// One magnitude set's fit, kept in the correlation-vector record; the interpolated peak
// replaces the fit for a sharp edge at a first fix.
void FitMagnitudeSet(ZrDspBat& d, BatCycle& c, u32 h, u32 units) {
    const u32* v = d.m_aaulMagSum[h];
    d.m_otCorrVecRec.StoreVector(v, ZRDSP_BAT_MAGS, h + 1, 0);
    c.status[h] = zrdsp_peak_fit(v, c.n, units, &c.pos[h], &c.peak[h], &c.third[h]);
    if (c.status[h] != 1) return;
    const float e1 = zrdsp_edge_error(v, c.n, c.pos[h], c.peak[h], c.third[h]) * 1000.0f;
    d.m_otCorrVecRec.StoreSlotValues(h + 1, 0, c.pos[h], c.peak[h], c.third[h], e1);
    if (d.IsFirstFix() && e1 >= 150.0f && c.ss > -139.0f) {
        zrdsp_peak_interp(v, c.n, units, &c.pos[h]);
        ZR_LOG(ZRDSP_BAT_LOG, "Use EL PkDetect PRN %d\n", (int)c.prn);
    } else {
        ZR_LOG(ZRDSP_BAT_LOG, "Do not use EL PkDetect PRN %d\n", (int)c.prn);
    }
}

// The early/late peak: both sets fitted, the better one chosen, its edge value and the code
// position.
void FitPeak(ZrDspBat& d, BatCycle& c) {
    c.n = d.m_ucM3Dlys < (u32)ZRDSP_BAT_MAGS ? (u32)d.m_ucM3Dlys : (u32)ZRDSP_BAT_MAGS;
    const u32 units = d.m_bFineCodeRes ? 5 : 2;
    const bool second = d.m_otBlockFlags.IsMember(ZRDSP_BAT_BF_SET2);
    for (u32 h = 0; h < (second ? 2u : 1u); ++h) FitMagnitudeSet(d, c, h, units);
    c.use = 0;
    if (second && (c.status[0] != 1 || c.peak[1] > c.peak[0] - 25000.0f)) c.use = 1;
    c.peakOk = c.status[c.use] == 1;
    c.edge = 1.0f;
    c.position = c.pos[c.use];
    if (c.peakOk) {
        float fv[ZRDSP_BAT_MAGS];
        for (u32 k = 0; k < c.n; ++k) fv[k] = (float)d.m_aaulMagSum[c.use][k];
        d.CorrVecModelError(fv, c.n, c.position, c.peak[c.use], c.third[c.use]);
        c.edge = zrdsp_edge_error(d.m_aaulMagSum[c.use], c.n, c.position, c.peak[c.use], c.third[c.use]);
    }
    if (d.m_bTrigBitB) c.position -= (float)(d.m_ucM3Dlys / 2);
}

// The two data-bit reports opened and the cycle's bit words copied, stream 2 decoded
// differentially.
void PrepareBitReports(ZrDspBat& d, BatCycle& c) {
    const bool* present = c.present;
    ZR_ASSERT(!((present[0] || present[1] || present[2]) && c.words > 4) &&
              c.words <= ZRDSP_BAT_STREAM_WORDS);
    ZrMeChanMeasRpt& a = c.a;
    ZrMeChanMeasRpt& b = c.b;
    a.m_ucChan = b.m_ucChan = (u8)d.m_cChan;
    a.m_usSvId = b.m_usSvId = d.m_ucSvId;
    a.m_ulEpochCnt = b.m_ulEpochCnt = d.m_ulEpCnt;
    a.m_ulSysCnt = b.m_ulSysCnt = d.m_ulSysCnt;
    a.m_dTimeStampSecs = b.m_dTimeStampSecs = d.m_dTimeStampSecs;
    a.m_otFlags.Insert(ZRME_RPT_A);
    for (u32 s = 0; s < ZRDSP_BAT_STREAMS; ++s)
        if (present[s]) memcpy(c.bits[s], d.m_aaulBits[s], c.words * sizeof(u32));
    if (present[1])
        zrdsp_bat_diff_decode(c.bits[1], c.nBits < 32 * c.words ? c.nBits : 32 * c.words, d.m_ucDiffState);
    if (d.m_bFirstMeas && present[0] && c.nBits > 0 && c.bits[0][0] == 0x80000000u) c.bits[0][0] = 0;
}

// The phase frequency and the two lock tests with their wild counters.
void TestLock(ZrDspBat& d, BatCycle& c) {
    c.f = c.angle / (2.0 * M_PI);
    d.m_bTrigSeen = 1;
    const ZrDspThresholds* th = d.m_pThresholds;
    const float thA = th ? th->m_afDbm[4] : -147.0f, thB = th ? th->m_afDbm[5] : -147.0f;
    const float frA = th ? th->m_afFrac[0] : 0.01f, frB = th ? th->m_afFrac[1] : 0.01f;
    c.wildA = c.ss < thA || (c.ss >= -142.0f && d.m_aucCountSum[1] > 0.1 * c.nBits) ||
              fabs(c.f - c.rate) > frA || c.discWild;
    c.wildB = c.ss < thB || d.m_aucCountSum[0] > 0.1 * c.nBits || fabs(c.f - c.rate2) > frB;
    c.trigA = zrdsp_bat_wild_step(d.m_cWildA, c.wildA, c.discWild, 5);
    c.trigB = zrdsp_bat_wild_step(d.m_cWildB, c.wildB, false, 3);
}

// One report's flags and bits: the main stream, the second stream (or its wild filler) and
// the count.
void FillBitReport(ZrMeChanMeasRpt& r, const BatCycle& c, bool good, bool wild, u32 mainStream,
                   u32 otherStream) {
    if (good) r.m_otFlags.Insert(ZRME_RPT_GOOD);
    if (wild) r.m_otFlags.Insert(ZRME_RPT_UNRELIABLE);
    CopyWords(r.m_aulBits, c.bits[mainStream], c.words);
    if (c.present[otherStream])
        CopyWords(r.m_aulBits2, c.bits[otherStream], c.words);
    else if (wild)
        memset(r.m_aulBits2, 0xFF, 32);
    r.m_ucNumBits = (u8)c.nBits;
}

// Bits are handed on only when the signal carries them.
void FillBitReports(BatCycle& c) {
    if (c.ss > -153.0f) {
        const bool good = c.ss > -150.0f;
        if (c.present[1]) FillBitReport(c.a, c, good, c.wildA, 1, 0);
        if (c.present[3]) FillBitReport(c.b, c, good, c.wildB, 3, 2);
    }
}

void SendWildTrigger(ZrDspBat& d, const BatCycle& c) {
    if (c.trigA || c.trigB) {
        ZrMeCmdMsg13 cmd(c.trigB, c.trigA, *d.m_pAsicCtx);
        cmd.Send((u8)d.m_cChan);
    }
}

// The filter input's fixed part: strength, frequencies, time and the peak and FLL flags.
void BeginFilterInput(ZrDspBat& d, BatCycle& c) {
    ZrMeDspFiltIn& in = c.in;
    in.m_bDataWipe = 0;
    in.m_fSnr = c.snr;
    in.m_fAmp = (float)c.sqrtSnr;
    c.chanHz = d.CarrierIncToFreq(d.m_ulCarrierInc);
    c.offsetHz = c.f * 1000.0 / c.t;
    in.m_fChanFreqHz = (float)c.chanHz;
    in.m_fHssFreqHz = (float)c.offsetHz;
    in.m_dTime = d.m_dTimeStampSecs;
    in.m_dRefCarrCycles = d.m_dCodePhaseAcc;
    in.m_fSqCvModErr = c.edge;
    in.m_bReacqNotLimited = d.m_pSrchObj ? !d.m_pSrchObj->IsReacqLimited() : 1;
    if (c.peakOk) in.m_otFlags.Insert(ZRME_DFI_PEAK_FIT);
    if (!c.wildA) in.m_otFlags.Insert(ZRME_DFI_FLL_LOCK);
}

// A weak cycle with a least-squares section: the window forced from the aiding and the
// section's energies scaled for the filter.
void WeakLssInput(ZrDspBat& d, BatCycle& c, float g, float g2, u32 lssCoh) {
    ZrMeDspFiltIn& in = c.in;
    ZrUtlSet96 opts;
    if (d.m_usWeakLssCnt > 179) d.NavQual = 0;
    ++d.m_usWeakLssCnt;
    in.m_otFlags.Insert(ZRME_DFI_LSS);
    opts.Insert(0);
    if (d.m_pAidFilter->GetMeCurrAcqWindow(d.m_ucSvId, in.m_otWin, d.m_dTimeStampSecs * 1000.0, opts)) {
        in.m_otFlags.Insert(ZRME_DFI_WINDOW);
        ZR_LOG(ZRDSP_BAT_LOG, "DH %02u> GetMeCurrAcqWindow FORCE_ACQ_WIN_BASED_ON_AIDING succeeded\n",
               (unsigned)d.m_cChan);
        d.m_otDspFilt.m_bCcResetPending = 0;
    } else {
        ZR_LOG(ZRDSP_BAT_LOG, "DH %02u> GetMeCurrAcqWindow FORCE_ACQ_WIN_BASED_ON_AIDING failed\n",
               (unsigned)d.m_cChan);
        ZrUtlSet96 none;
        d.m_pAidFilter->GetMeCurrAcqWindow(d.m_ucSvId, in.m_otWin, d.m_dTimeStampSecs * 1000.0, none);
    }
    if (in.m_otWin.m_dDopplerUnc > 2e-8) in.m_otWin.m_dDopplerUnc = 2e-8;
    u32 prompt = (u32)((float)d.m_aulLssSum[0] * g);
    s32 first = (s32)(-((float)d.m_aulLssSum[4] - (float)d.m_aulLssSum[3]) * g2) * c.cfg->m_lIDP;
    s32 secnd = (s32)(-((float)d.m_aulLssSum[2] - (float)d.m_aulLssSum[1]) * g);
    if (c.cfg->m_bRadioRegs) {
        prompt = (u32)(prompt * 0.9);
        first = (s32)(first * 0.9);
        secnd = (s32)(secnd * 0.9);
    }
    in.m_ulPrompt = prompt;
    in.m_lLowMinusHigh = first;
    in.m_lLateMinusEarly = secnd;
    in.m_ucCoh = (u8)(lssCoh / 5);
}

// The least-squares part of the filter input: the section's energies on a weak cycle, else
// nothing but the current window.
void LssFilterInput(ZrDspBat& d, BatCycle& c) {
    ZrMeDspFiltIn& in = c.in;
    const float n1 = d.GetNoisePower(1, 0);
    const float g = n1 != 0.0f ? d.GetNoisePower(5, 0) * 0.2f / n1 : 0.0f;
    const u32 lssCoh = d.m_ucLssCoh;
    c.lss = d.m_otBlockFlags.IsMember(ZRDSP_BAT_BF_LSS);
    // The section's coherent count comes from the chip: one the tracker has no form for
    // leaves the cycle without its least-squares input rather than stopping the engine.
    if (c.lss && lssCoh % 5 != 0) {
        ZR_LOG(ZRDSP_BAT_LOG, "BAT: PRN %u LSS coherent count %u not a multiple of 5: section ignored\n",
               c.prn, (unsigned)lssCoh);
        c.lss = false;
    }
    const float g2 = lssCoh == 10 ? g * 0.8256318f : g;
    if (c.lss && c.ss <= -147.0f) {
        WeakLssInput(d, c, g, g2, lssCoh);
    } else {
        ZrUtlSet96 opts;
        d.m_usWeakLssCnt = 0;
        d.m_pAidFilter->GetMeCurrAcqWindow(d.m_ucSvId, in.m_otWin, d.m_dTimeStampSecs * 1000.0, opts);
        in.m_ulPrompt = 0;
        in.m_lLowMinusHigh = in.m_lLateMinusEarly = 0;
        in.m_ucCoh = 0;
    }
    c.weak = in.m_otFlags.IsMember(ZRME_DFI_LSS);
}

// The measurement's identity, strength, Doppler and code offset.
void BuildMeasurement(ZrDspBat& d, BatCycle& c) {
    ZrMeDspMeas& m = c.m;
    m.Reset(255);
    m.m_ucSvId = d.m_ucSvId;
    m.m_ucGroup = d.m_ucGroup;
    m.m_ucChan = (u8)d.m_cChan;
    m.m_ucQuality = 0;
    m.m_fSs = c.ss;
    m.m_dDoppler = (c.chanHz + c.offsetHz) / c.carrier;
    c.cups = d.GetCodeUnitsPerSec();
    m.m_fCodeOffsetSec = (float)(c.position / (double)c.cups);
    m.m_fSnr = c.snr;
    ZR_LOG(ZRDSP_BAT_LOG,
           "BAT Test microKF %d InMeas dopPpb=%lf,ccp:%f,cdp:%f,tmpPpb:%f,acqFrqPpb:%f,SS:%f,TimeS:%lf\n",
           (int)c.prn, m.m_dDoppler * 1e9, d.m_dCarrPhase, d.m_dCodePhaseAcc, c.offsetHz / c.carrier * 1e9,
           c.in.m_otWin.m_dDoppler * 1e9, (double)c.ss, d.m_dTimeStampSecs);
}

// Carrier lock from the B test: the lock's start kept, the carrier phase and its
// uncertainty.
void UpdateCarrierLock(ZrDspBat& d, BatCycle& c) {
    ZrMeDspMeas& m = c.m;
    d.m_bLock = !c.wildB;
    d.m_dPhaseCopy = d.m_dCarrPhase;
    if (!d.m_bLock) {
        if (d.m_bPhaseValid) d.m_fPhaseVar += 0.04f;
        m.m_otFlags.Remove(ZRME_DSP_CP);
    } else {
        if (!d.m_bPhaseValid) {
            d.m_bNewLock = 1;
            d.m_fPhaseVar = 0.0f;
            d.m_dLockStartCode = d.m_dCycleStartCode;
            d.m_ulSysCnt = 0;
            d.m_dLockStartPhase = c.phaseBefore;
        }
        d.m_bPhaseValid = 1;
        m.m_otFlags.Insert(ZRME_DSP_CP);
        m.m_dDoppler = (c.rate2 * 1000.0 / c.t + c.chanHz) / c.carrier;
    }
    m.m_dCarrPhaseM =
        ((d.m_dCodePhaseAcc - d.m_dLockStartCode) - (d.m_dPhaseCopy - d.m_dLockStartPhase)) * c.lambda;
    double cu = c.sqrtSnr > 0.0 ? 0.01 / c.sqrtSnr : 1.0;
    cu = sqrt(cu * cu + d.m_fPhaseVar);
    m.m_fCarrPhaseUncM = (float)(cu < 1.6e-5 ? 1.6e-5 : (cu > 0.999 ? 0.999 : cu));
    c.in.m_dCarrAcc = d.m_dPhaseCopy;
    c.in.m_bPllLock = d.m_bLock;
}

// Without a least-squares section: whether the last block's two magnitude sets still show
// the Doppler held.
bool DopplerHeld(const ZrDspBat& d, const BatCycle& c) {
    if (c.lss) return true;
    u32 k = 0, max = 0;
    for (u32 i = 0; i < c.n; ++i)
        if (d.m_aaulLastMag[0][i] > max) {
            max = d.m_aaulLastMag[0][i];
            k = i;
        }
    const u32 v = d.m_aaulLastMag[1][k];
    // A zero magnitude gives no ratio: the chip's own fault, not ours to die on.
    return !(v != 0 && max != 0 && 20.0 * log10((double)v / max) < DopplerRatioLimitDb(c.ss));
}

// Doppler and code uncertainties.
void SetUncertainties(const ZrDspBat& d, BatCycle& c) {
    ZrMeDspMeas& m = c.m;
    if (!DopplerHeld(d, c)) {
        m.m_dDopplerUnc = 1.6e-8;
    } else {
        double u = c.sqrtSnr > 0.0 ? 1.1e-9 / c.sqrtSnr : 1.6e-8;
        m.m_dDopplerUnc = u < kMinDopUnc ? kMinDopUnc : u;
    }
    double cunc = c.sqrtSnr > 0.0 ? 0.2728 / (c.cups * c.sqrtSnr) : 1e-3;
    m.m_fCodeUncSec = (float)(cunc < kMinCodeUnc ? kMinCodeUnc : cunc);
}

// The class, the filter's parameters at the first measurement, and the quality.
void ClassifyMeasurement(ZrDspBat& d, BatCycle& c) {
    ZrMeDspMeas& m = c.m;
    if (!c.weak) {
        m.m_ulClass = 4;
        m.m_otFlags.Insert(ZRME_DSP_SS);
    } else {
        m.m_ulClass = 1;
    }
    if (d.m_bFirstMeas) {
        d.m_bFirstMeas = 0;
        m.m_otFlags.Insert(ZRME_DSP_R);
        d.m_otDspFilt.SetParams(d.m_bFineCodeRes, (u8)(5 * c.t), d.m_otParams.m_aucB[1], d.m_usBlockMsPrev,
                                c.cups, zrdsp_fraction32_u32(d.m_dTrigTimeSecs * 1000.0));
    }
    m.m_ucQuality = c.ss < -146.0f ? 0 : (u8)d.ClassifyMeas(c.ss, c.edge * 1000.0f, c.position);
}

void RunFilter(ZrDspBat& d, BatCycle& c) {
    d.m_otDspFilt.Run(c.m, c.in, c.out, false);
    // The running state reports the end once, for a terminate as for a kill (below).
    c.terminate = c.out.m_otFlags.IsMember(ZRME_DFO_END_AIDING);
}

// Code and carrier of a cycle the object steers itself.
void SteerCodeAndCarrier(ZrDspBat& d, const BatCycle& c) {
    const ZrMeAsicCfg& cfg = *c.cfg;
    float rateCmd = (float)(c.cups * (c.offsetHz / c.carrier));
    if (fabs(c.position) > 0.01f) rateCmd += c.position * -0.2f;
    ZrMeCmdMsg51 code(1, rateCmd, *d.m_pAsicCtx);
    code.Send((u8)d.m_cChan);
    double scale = cfg.m_dL1Nco;
    s32 centre = cfg.m_lCarrierNco4ZeroDoppler;
    if (d.m_bIsGlonass) {
        u32 gi = (u32)((s32)d.m_ucSvId - 59 + 7);
        if (gi < ZRME_GLN_FREQS) {
            scale = cfg.m_adGlnNco[gi];
            centre = cfg.m_alGlnNco4ZeroDoppler[gi];
        }
    }
    // The register word wraps as the NCO does; a wild Doppler from the chip must not overflow.
    const u32 word = (u32)((s64)centre - (s64)zrutl_round(c.m.m_dDoppler * scale) * cfg.m_lIF * cfg.m_lIDP);
    ZrMeCmdMsg52 car(1, 50, word, *d.m_pAsicCtx);
    car.Send((u8)d.m_cChan);
}

// The channel's commands: its own steering or the filter's code error, the range-rate
// correction and the program update the filter asks for.
void SteerChannel(ZrDspBat& d, const BatCycle& c) {
    const ZrMeDspFiltOut& out = c.out;
    if (!c.weak) {
        SteerCodeAndCarrier(d, c);
    } else if (out.m_otFlags.IsMember(ZRME_DFO_CODE_ERR)) {
        ZrMeCmdMsg51 code(1, out.m_fCodeErr, *d.m_pAsicCtx);
        code.Send((u8)d.m_cChan);
    }
    if (out.m_otFlags.IsMember(ZRME_DFO_RATE_CORR)) {
        ZrMeCmdMsg52 rr(out.m_fRngRateCorr, *d.m_pAsicCtx, d.m_cGlnFreqChan);
        rr.Send((u8)d.m_cChan);
    }
    if (out.m_otFlags.IsMember(ZRME_DFO_PROG_UPDATE)) d.SendProgramUpdate(out.m_fAccMs, out.m_ucAccMult);
}

void WriteCorrVec(ZrDspBat& d) {
    d.m_otCorrVecRec.m_ulUser = d.m_ulEpCnt;
    d.m_otCorrVecRec.m_ucUser = 1;
    d.m_otCorrVecRec.WriteSlog();
    d.m_otCorrVecRec.Init(d.m_ucSvId, (u8)d.m_cChan);
}

// Too many cycles without a measurement give the channel up.
void CountInvalid(ZrDspBat& d, BatCycle& c) {
    c.kill = false;
    if (c.lss) return;
    if (!c.m.m_otFlags.IsMember(ZRME_DSP_PK)) {
        if (d.m_ucInvalidCnt < 5)
            ++d.m_ucInvalidCnt;
        else
            c.kill = true;
    } else {
        d.m_ucInvalidCnt = 0;
    }
    ZR_LOG(ZRDSP_BAT_LOG, "PRN %hu invalid measurement count = %hu, kill = %hu\n", (unsigned short)c.prn,
           (unsigned short)d.m_ucInvalidCnt, (unsigned short)c.kill);
    if (c.kill) d.m_pAidFilter->ResetDspMeas(d.m_ucSvId, d.m_ulEpCnt, d.m_dTimeStampSecs);
}

// The measurement's bit and time flags, its time moved onto the bit edge when the triangle
// says where that is.
void StampMeasurement(ZrDspBat& d, BatCycle& c) {
    ZrMeDspMeas& m = c.m;
    if (d.TimeTagBitAligned) m.m_otFlags.Insert(ZRME_DSP_BL);
    if (d.DecodeQual)
        m.m_otFlags.Insert(ZRME_DSP_BM);
    else
        m.m_otFlags.Remove(ZRME_DSP_BM);
    if (d.NavQual)
        m.m_otFlags.Insert(ZRME_DSP_NAV);
    else
        m.m_otFlags.Remove(ZRME_DSP_NAV);
    m.m_otFlags.Insert(ZRME_DSP_EP);
    m.m_ulEpochCnt = d.m_ulEpCnt;
    m.m_ulEpochAux = d.m_ulSysCnt;
    m.m_dTimeSec = d.m_dTimeStampSecs;
    ZR_ASSERT(d.m_ucExpectedPeak <= 19);
    if (d.TimeTagBitAligned && d.m_ucExpectedPeak > 0) {
        const s32 ms = 20 - (s32)d.m_ucExpectedPeak;
        const double from = m.m_dTimeSec;
        m.m_dTimeSec += d.BitPhaseCorrectionSec(ms, m.m_dDoppler);
        ZR_LOG(ZRDSP_BAT_LOG,
               "BAT Chan %u Prn %u Propagating dTimeStampLs by %d ms from %.12f to %.12f (dopplerPpu = "
               "%.12f)\n",
               (unsigned)d.m_cChan, c.prn, (int)ms, from, m.m_dTimeSec, m.m_dDoppler);
    }
    m.m_otFlags.Insert(ZRME_DSP_TMT);
}

// The measurement goes on to the aid filter (or only to the binary log) and the search
// object hears of the energy.
void DeliverMeasurement(ZrDspBat& d, BatCycle& c) {
    if (c.kill || !c.m.m_otFlags.IsNotEmpty()) return;
    StampMeasurement(d, c);
    if (c.m.m_otFlags.IsMember(ZRME_DSP_PK))
        d.DeliverDspMeas(c.m);
    else
        c.m.WriteSlog();
    ZR_LOG(135, "After setdspmeas SvId %d, systimeCnt %lu, epochCnt %lu\n", (int)d.m_ucSvId,
           (unsigned long)d.m_ulSysCnt, (unsigned long)d.m_ulEpCnt);
    d.m_bNewLock = 0;
    d.ReportEnergyFound(c.ss >= -147.0f ? 1 : 0);
    if (d.m_ulEpCnt <= 5000) d.PostToSo(DSP2SO_TRK1ST2, 255);
}

// The data-bit reports go on and the bit timing is checked.
void HandOnReports(ZrDspBat& d, const BatCycle& c) {
    d.EndOfMeasHook();
    if (!d.m_bNoSo) {
        d.m_pAidFilter->SetChanMeasRpt(c.a, c.b);
        ZR_LOG(135, "After setdspdatabits SvId %d, systimeCnt %lu, epochCnt %lu\n", (int)d.m_ucSvId,
               (unsigned long)d.m_ulSysCnt, (unsigned long)d.m_ulEpCnt);
    }
    d.CheckAlignment(d.m_dTimeStampSecs, true, false, ZRDSP_BAT_BLOCKS);
}

}  // namespace

bool ZrDspBat::ProcessMeasurement(const ZrMeRspPacket& p) {
    BatCycle c;
    c.cfg = &m_pAsicCtx->m_rCfg;
    c.prn = PrnForLog();
    c.t = m_otParams.m_aucB[7] ? m_otParams.m_aucB[7] : 1;
    c.coh = m_otParams.m_aucB[8] ? m_otParams.m_aucB[8] : 1;
    c.carrier = CarrierOfSv();
    c.lambda = m_bIsGlonass ? 299792458.0 / c.carrier : 0.19029367;

    OpenCycle(*this, p, c);
    CountDataWords(*this, c);
    MeasureStrength(*this, c);
    TrackPhaseAndRate(*this, c);
    FitPeak(*this, c);
    PrepareBitReports(*this, c);
    TestLock(*this, c);
    FillBitReports(c);
    SendWildTrigger(*this, c);
    BeginFilterInput(*this, c);
    LssFilterInput(*this, c);
    BuildMeasurement(*this, c);
    UpdateCarrierLock(*this, c);
    SetUncertainties(*this, c);
    ClassifyMeasurement(*this, c);
    RunFilter(*this, c);
    SteerChannel(*this, c);
    WriteCorrVec(*this);
    CountInvalid(*this, c);
    DeliverMeasurement(*this, c);
    HandOnReports(*this, c);
    // A kill ends the object too: left running it would steer a channel it gave up and
    // report it again every cycle.
    return c.terminate || c.kill;
}
