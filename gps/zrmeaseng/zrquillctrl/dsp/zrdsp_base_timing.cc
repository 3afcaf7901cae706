// Signal-processing base: block time stamps from the high-speed clock, carrier-increment
// estimates, millisecond counters, epoch alignment and the mode-1 measurement report.
#include <math.h>

#include "zrdsp_base.h"
#include "zrme_srchobj.h"
#include "zrutl_log.h"

static void zrdsp_base_timing_hook() {}

float zrdsp_fraction32(double x) {
    return (float)(x - floor(x));
}

u32 zrdsp_fraction32_u32(double x) {
    double f = (x - floor(x)) * 4294967296.0;
    return f >= 4294967295.0 ? 0xFFFFFFFFu : (u32)f;
}

s64 ZrDspBase::WrapHsClockDelta(s64 d) {
    if (d < -2147483648LL) d += 4294967296LL;
    if (d > 2147483648LL) d -= 4294967296LL;
    return d;
}

void ZrDspBase::SplitTimeMs(ZrDspTimeSplit& out, double s) {
    out.m_dMsPart = floor(s * 1000.0) / 1000.0 + 1e-12;
    out.m_dFrac = (s * 1000.0 - out.m_dMsPart * 1000.0) / 1000.0;
}

double ZrDspBase::BitPhaseCorrectionSec(s32 msOffset, double ratio) {
    s32 o = msOffset;
    if (o >= (s32)m_ucMsPerBit) o -= m_ucMsPerBit;
    return (double)(s8)o * -0.001 * (1.0 - ratio);
}

void ZrDspBase::ProcessTrigger(const ZrMeRspPacket& p) {
    CheckPatch(&zrdsp_base_timing_hook);
    const ZrMeAsicCfg& cfg = m_pAsicCtx->m_rCfg;
    m_bFirstBlock = 1;
    m_bNcoCheck = 0;
    m_bTrigSeen = 1;
    m_ucM3Dlys = (u8)p.GetTrigW1Bits24To27();
    m_bTrigBitA = (u8)p.GetTrigW1Bit20();
    m_bTrigBitB = (u8)p.GetTrigW1Bit28();
    m_bFineCodeRes = (u8)p.GetTrigW1Bit19();
    m_ucTrigOpt = (u8)p.GetTrigOptByte();
    double advance = 0.0;
    if (m_bProgrammed && m_ulCarrierScale != 0)
        advance = (double)((u32)m_ucTrigOpt << 24) / ((double)m_ulCarrierScale * cfg.m_dCorrClkHz);
    m_ulHsClk = p.GetTrigWord0();
    ZrMeAsicTimeRef ref;
    cfg.GetTimeRef(ref);
    s64 d = WrapHsClockDelta((s64)m_ulHsClk - (s64)ref.m_ulCounter);
    m_dTrigTimeSecs = ((double)d - 9.0) * cfg.m_dHsClkPeriod + ref.m_dTime;
    double ms = m_dTrigTimeSecs * 1000.0;
    if ((ms - floor(ms)) * 10000.0 > 9999.0) {
        PostToSo(DSP2SO_RESTARTME_WRONGTRIGGER, 0);
        ZR_LOG(135, "PRN %u chan %u issued DSP2SO_RESTARTME_WRONGTRIGGER, TrigMs:%lf\n", (unsigned)m_ucPrn,
               (unsigned)m_cChan, ms);
    }
    m_dTimeStampSecs = m_dTrigTimeSecs - advance;
    m_dCodePhaseAcc = 0.0;
    m_dHsTime = 0.0;
    // No GLONASS time query answers an epoch count yet: the current count is kept.
    ZR_LOG(95, "<%sProcessTrigger><CHN%d><PRN%d><TrigTime=%.8fms><dCodePhaseAdvance=%f,M3Dlys:%d>\n", Tag(),
           m_cChan, m_ucPrn, m_dTimeStampSecs * 1000.0, advance, m_ucM3Dlys);
}

double ZrDspBase::ProcessChanTime(const ZrMeRspPacket& p) {
    const ZrMeAsicCfg& cfg = m_pAsicCtx->m_rCfg;
    u32 w0 = p.GetChanTimeHsClk();
    u32 dHsCounts = w0 - m_ulHsClk;
    ZR_LOG(95, "<%sPrcChnTm><%d,%d><HsClk=%lu-%lu=%lu>", Tag(), m_cChan, m_ucPrn, (unsigned long)w0,
           (unsigned long)m_ulHsClk, (unsigned long)dHsCounts);
    double dHs = (double)dHsCounts;
    m_ulHsClk = w0;
    ZrMeAsicTimeRef ref;
    cfg.GetTimeRef(ref);
    double sub = (double)(s8)(u8)p.GetChanTimeW1Bits0To7() / 256.0;
    double rel = (double)WrapHsClockDelta((s64)w0 - (s64)ref.m_ulCounter) - sub;
    m_dTimeStampSecs = rel * cfg.m_dHsClkPeriod + ref.m_dTime;

    double counter = (double)p.GetChanTimeW1Bits16To31() + (double)p.GetChanTimeW1Bits8To15() / 256.0;
    double delta = counter - m_dHsTime;
    while (delta < 0.0) delta += 65536.0;
    m_dHsTime = counter;

    double x = cfg.m_adCodeClkHz[CodeClkIndex()] * dHs / cfg.m_dCorrClkHz;
    double ax = fabs(x);
    // Whole counter turns that bring the delta nearest the expected advance.
    double wraps = floor((floor(ax) - delta + 32768.0) / 65536.0) * 65536.0;
    double unwrapped = delta + wraps;
    if (x < 0.0) unwrapped = -unwrapped;
    m_dCodePhaseAcc += unwrapped - x;
    ZR_LOG(143, "ProcessChanTime PRN %u chan0 %u", (unsigned)m_ucPrn, (unsigned)m_cChan);

    bool mismatch = false;
    if (m_bFirstBlock) {
        ZR_LOG(143, " - first block, m_ulCarrierInc not updated\n");
        // The trigger's time less this block's, from the two counter words alone: a
        // heartbeat between them moves the time reference by the clock's drift since the
        // last one, and that step, kept in the offset, would shift this satellite alone.
        const double trigLessStamp = (sub - 9.0 - dHs) * cfg.m_dHsClkPeriod;
        double u = (GlonassMode() ? (m_bFineCodeRes ? 2555.0 : 1022.0) : (m_bFineCodeRes ? 5115.0 : 2046.0));
        double d = (double)m_usBlockMsPrev * u - (double)m_ucTrigOpt / 256.0;
        if (m_ulCarrierScale != 0) {
            double nd = ceil(d * 4294967296.0 / (double)m_ulCarrierScale);
            u64 n = nd > 0.0 ? (u64)nd : 0;
            u32 acc = (u32)(n * (u64)m_ulCarrierScale + ((u64)m_ucTrigOpt << 24));
            float M = (float)((double)acc / (double)m_ulCarrierScale);
            m_fHsDf = ((double)n - (double)M) * cfg.m_dHsClkPeriod + trigLessStamp;
        } else {
            m_fHsDf = trigLessStamp;
        }
        m_bFirstBlock = 0;
        if (!m_bBitsKnown) m_ulEpCnt = 0;
        m_bNcoCheck = 1;
    } else if (dHs > 0.0) {
        // Nearest word: the counter's 1/256-cycle reading already costs up to one LSB
        // either way, and a further half-LSB step down would fail the check below on a
        // chip that follows the programmed increment.
        s64 est = (s64)floor(unwrapped / dHs * 4294967296.0 + 0.5);
        u32 estimate = (u32)(s32)est;
        if (m_bNcoCheck) {
            m_bNcoCheck = 0;
            if (fabs((double)(s32)estimate - (double)(s32)m_ulCarrierInc) > 1.5) mismatch = true;
            ZR_LOG(95,
                   "DspBase::ProcessChanTime: lEstimatedNco:%08x  m_ulCarrierInc:%08x  CorrelatorFreq:%.2f  "
                   "ulHsDelta:%d  ratio:%.12f\n",
                   (unsigned)estimate, (unsigned)m_ulCarrierInc, cfg.m_dCorrClkHz, (int)dHsCounts,
                   unwrapped / dHs);
        }
        m_ulCarrierInc = estimate;
        ZR_LOG(143, " - m_ulCarrierInc updated to %lu (0x%08x)\n", (unsigned long)m_ulCarrierInc,
               (unsigned)m_ulCarrierInc);
    }
    ZR_LOG(95, "<HsDf PRN%hu, Chan%hu)=%f><TimeLms=%f+%f=%f>\n", (unsigned short)m_ucPrn,
           (unsigned short)m_cChan, m_fHsDf, m_dTimeStampSecs * 1000.0, m_fHsDf * 1000.0,
           (m_dTimeStampSecs + m_fHsDf) * 1000.0);
    m_dTimeStampSecs += m_fHsDf;
    if (m_usBlockMs != 0) {
        u8 L = (u8)(u32)floor(dHs * cfg.m_dHsClkPeriod * 1000.0 / m_usBlockMs + 0.5);
        m_ulSysCnt += (u32)L * m_usBlockMs;
        m_ulEpCnt += (u32)L * m_usBlockMs;
    }
    ZR_LOG(95, "SvId%d, sysCnt:%lu, epCnt:%lu\n", m_ucSvId, (unsigned long)m_ulSysCnt,
           (unsigned long)m_ulEpCnt);
    return mismatch ? -1.0 : dHs;
}

// |d| in whole ms folded into one measurement interval o: [-o/2, o/2).
static s16 FoldAlignmentMs(double d, s32 o) {
    // A time far from the window (chip time gone wrong) must not overflow the fold below.
    double msd = floor(fabs(d) * 1000.0 + 0.5);
    s32 ms = msd >= 2147483647.0 || msd != msd ? 2147483647 : (s32)msd;
    if (o <= 0) return 0;
    s32 r = ms % o;
    if (r >= o / 2) r -= o;
    return (s16)r;
}

void ZrDspBase::CheckAlignment(double t, bool aligned, bool known, u16 blocks) {
    if (m_bBitsKnown && !aligned) {
        PostToSo(DSP2SO_GLNSWIPEOFF_ERROR, 0);
        ZR_LOG(135, "SvId %u chan %u issued DSP2SO_GLNSWIPEOFF_ERROR:bitsknown %s, bitsaligned %s\n",
               (unsigned)m_ucSvId, (unsigned)m_cChan, "true", "false");
        return;
    }
    if (!m_bBitsKnown && known) {
        PostToSo(DSP2SO_RESTARTME, aligned ? 0 : 1);
        ZR_LOG(135, "SvId %u chan %u issued DSP2SO_RESTARTME:bitsaligned %s,par %s\n", (unsigned)m_ucSvId,
               (unsigned)m_cChan, aligned ? "true" : "false", aligned ? "false" : "true");
        return;
    }
    if (!m_pSrchObj->IsItOkToMove()) {
        ZR_LOG(135,
               "Chan %u SvId %u CheckAlignment dTimeStampSecs = %.9f usNumBlocksPerMsmtIntvl = %hu : "
               "IsItOkToMove() "
               "returned false\n",
               (unsigned)m_cChan, (unsigned)m_ucSvId, m_dTimeStampSecs, blocks);
        return;
    }
    // One target for both the window and the grid check below: a second read could land
    // on the next grid point.
    const u32 targetLms = m_pSrchObj->GetTargetTimeLms();
    ZrMeAcqWindow win;
    ZrUtlSet96 none;
    m_pAidFilter->GetMeCurrAcqWindow(m_ucSvId, win, (double)targetLms, none);
    const s32 o = (s32)blocks * m_usBlockMs;
    const s16 sDelta = FoldAlignmentMs(t - GetAidTime(win), o);
    ZR_LOG(135,
           "Chan %u PRN %u CheckAlignment dTargetTime %.9f dTimeStampSecs %.9f msmtIntvlInMs %d sDelta %hd\n",
           (unsigned)m_cChan, (unsigned)m_ucPrn, t, m_dTimeStampSecs, (int)o, sDelta);
    if (sDelta >= -12 && sDelta <= 12) return;
    // The window names the bit edge nearest the target. When the target lies halfway
    // between two edges, a code epoch drifting by microseconds (or a report read against the
    // next grid point) makes the other edge the nearest: the track then sits one bit off the
    // window yet still within the tolerance of the grid itself, and moving it would only
    // throw away a good lock.
    const s16 gridDelta = FoldAlignmentMs(t - targetLms / 1000.0, o);
    if (gridDelta >= -12 && gridDelta <= 12) {
        ZR_LOG(135,
               "Chan %u PRN %u CheckAlignment sDelta %hd off the window's bit edge, %hd off the grid: kept\n",
               (unsigned)m_cChan, (unsigned)m_ucPrn, sDelta, gridDelta);
        return;
    }
    if (IsFirstFix()) return;
    PostToSo(DSP2SO_MOVEME, 0);
    m_pSrchObj->SetMoveRequest();
    ZR_LOG(135, "SvId %u chan %u issued DSP2SO_MOVEME, sDelta = %hd\n", (unsigned)m_ucSvId, (unsigned)m_cChan,
           sDelta);
}

void ZrDspBase::ReportM1Normal(bool flag) {
    ReportM1(false, flag, false);
}

void ZrDspBase::ReportM1Zoom(bool flag, bool multipath) {
    ReportM1(true, flag, multipath);
}

void ZrDspBase::ReportM1(bool zoom, bool flag, bool multipath) {
    ZR_ASSERT(m_bHaveCarrier && m_bHaveCodePhase && m_bHaveNcCount);
    ZrMeDspMeas m(255);
    m.m_ucSvId = m_ucSvId;
    m.m_ucGroup = m_ucGroup;
    m.m_ucChan = (u8)m_cChan;
    if (m_ucAlgo == 14 && m_bToAcqMgr) m_bToAcqMgr = 0;
    m.m_ulClass = (zoom && m_ucAlgo == 9) ? 2 : 6;

    float ss = SnrToSigStrDbm(m_ucCohMs, m_usNcStat, (float)m_ucSnr);
    m.m_fSs = ss;
    m.m_fSnr = (float)m_ucSnr;
    m.m_otFlags.Insert(ZRME_DSP_SS);
    if (m_pAidFilter->IsVlssEnabled() && ss < -138.0f && m_ucAlgo == 18) return;

    u32 coh = m_ucCohMs ? m_ucCohMs : 1;
    m.m_dDoppler = CarrierIncToFreq(m_ulCarrierInc) / CarrierHz();
    m.m_dDopplerUnc = (m_ucAlgo == 11 ? 9e-7 : 3e-7) / coh;
    if (m_ucAlgo == 14 && m.m_dDopplerUnc < 2e-8) m.m_dDopplerUnc = 2e-8;
    m.m_otFlags.Insert(ZRME_DSP_DOP);

    double units = (double)GetCodeUnitsPerSec();
    double codeUnc;
    if (zoom) {
        double off = m_bIsGlonass ? 455.0 : 275.0;
        m.m_fCodeOffsetSec = (float)(((double)m_usCodePhase - off + ((double)m_fPeakPos - 6.0)) / units);
        codeUnc = 1e-7 / (m_ucSnr ? m_ucSnr : 1);
        if (ss > -140.0f && multipath) {
            codeUnc = 6.7e-7;
            m.m_ucQuality = 3;
        }
        if (ss < -142.0f) codeUnc *= 7.0;
    } else {
        // A whole-code search sees the code modulo its 1-ms period, counted from the replica.
        // A peak in the later half of the period is the signal just ahead of the replica, not
        // a period behind it: taken as given, the time would put the satellite's millisecond
        // one off the replica's (and the bit edges a track builds on it one off the signal's).
        double code = ((double)m_usCodePhase + (double)m_fPeakPos - 2.0) / units;
        if (code >= 0.5e-3) code -= 1e-3;
        m.m_fCodeOffsetSec = (float)code;
        codeUnc = 3.3333e-7;
    }
    u32 b = m_bIsSbas ? 4 : 20;
    u32 intMs = ((u32)m_ucCohMs * m_usNcStat / b) * b;
    codeUnc += m.m_dDopplerUnc * ((double)intMs * 0.0005) / 5.0;
    m.m_fCodeUncSec = (float)codeUnc;
    m.m_otFlags.Insert(ZRME_DSP_PK);

    double adj = (1.0 - m.m_dDoppler) * (double)intMs * 0.5 / 1000.0;
    m.m_dTimeSec = m_dTimeStampSecs + adj + adj;
    m.m_otFlags.Insert(ZRME_DSP_TMT);
    if (flag)
        m.m_otFlags.Insert(ZRME_DSP_BL);
    else
        m.m_otFlags.Remove(ZRME_DSP_BL);
    m.m_otFlags.Insert(ZRME_DSP_R);
    if (m_ucSnr <= 6) m.m_otFlags.Insert(ZRME_DSP_CHECK);
    m.m_ulEpochCnt = m_ulEpCnt;

    if (zoom)
        ZR_LOG(95, "%sReportM1Zoom channel0 %d, Prn %d, Coh=%d, NcStat=%d, snr=%d, SS=%.1fdBm, MulDet:%s\n",
               Tag(), m_cChan, m_ucPrn, m_ucCohMs, m_usNcStat, m_ucSnr, (double)ss,
               multipath ? "true" : "false");
    else
        ZR_LOG(95, "%sReportM1Normal channel0 %d, Prn %d, Coh=%d, NcStat=%d, snr=%d, SS=%.1fdBm\n", Tag(),
               m_cChan, m_ucPrn, m_ucCohMs, m_usNcStat, m_ucSnr, (double)ss);
    ZR_LOG(95,
           "otRs.dTimeStampLs=%.10f m_dTimeStampSecs=%.10f dTimeAdjustment4Start2MidPointSec=%.10f "
           "dTimeAdjustment4Mid2EndPointSec=%.10f\n",
           m.m_dTimeSec, m_dTimeStampSecs, adj, adj);
    DeliverDspMeas(m);
    if (zoom && !m_bToAcqMgr && !m_bNoSo) m_bReported = 1;
    if (!m_bNoSo) ReportEnergyFound(255);
}
