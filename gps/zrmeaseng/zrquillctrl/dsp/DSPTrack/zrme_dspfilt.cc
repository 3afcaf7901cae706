#include "zrme_dspfilt.h"

#include <math.h>

#include "zrme_srchobj.h"
#include "zrutl_log.h"

static void zrme_dspfilt_hook() {}

namespace {
const double kC = 299792458.0;
const double kChipGps = 293.05224609375;
const double kChipGlo = 586.677978515625;
}  // namespace

ZrMeDspFiltIn::ZrMeDspFiltIn()
    : m_bHalfLong(0),
      m_fSnr(0),
      m_fAmp(0),
      m_fChanFreqHz(0),
      m_fHssFreqHz(0),
      m_ulPrompt(0),
      m_ucCoh(0),
      m_lLowMinusHigh(0),
      m_lLateMinusEarly(0),
      m_dTime(0),
      m_bReacqNotLimited(0),
      m_bDataWipe(0),
      m_dRefCarrCycles(0),
      m_dCarrAcc(0),
      m_bPllLock(0),
      m_fSqCvModErr(0) {}

ZrMeDspFiltOut::ZrMeDspFiltOut()
    : m_ucAccMult(0),
      m_fCodeErr(0),
      m_fAccMs(0),
      m_fRngRateCorr(0),
      m_pFailFlags(nullptr),
      m_bLssPeakFitGood(0) {}

ZrMeDspFilt::ZrMeDspFilt(ZrDspBase* owner, ZrMeasAidFilter* aid, u8 svId, s8 chan)
    : m_otLssTrk(owner),
      m_pOwner(owner),
      m_pAidFilter(aid),
      m_bStarted(0),
      m_bCcResetPending(1),
      m_ulLastFrac(0),
      m_ucCohMs(5),
      m_usRptPeriodMs(1000),
      m_ulCodeUnitsPerSec(5115000),
      m_ucSecondStageMs(30),
      m_bFineCode(1),
      m_ucSvId(svId),
      m_cChan(chan),
      m_dAccRng(0),
      m_dCarrRngRef(0),
      m_fLastRngRate(0) {
    CheckPatch(zrme_dspfilt_hook);
    ZR_LOG(119, "Size,m_otLssTrk,%ld", 440L);
    ZR_LOG(119, "Size,m_otCodeCarrTrk,%ld", 368L);
    ZR_LOG(119, "Size,m_otDetMultpth,%ld", 52L);
}

bool ZrMeDspFilt::OwnerIsFirstFix() {
    return m_pOwner && m_pOwner->IsFirstFix();
}

float ZrMeDspFilt::Threshold(u32 i) {
    if (m_pOwner && m_pOwner->m_pThresholds) return m_pOwner->m_pThresholds->m_afDbm[i];
    return -148.0f;
}

bool ZrMeDspFilt::GroupFlag() {
    return m_pOwner && m_pOwner->m_pSrchObj && m_pOwner->m_pSrchObj->GetGroupFlag();
}

// The report's SNR is a coherent-sum power ratio, not a mode-1 index: its level is the
// ratio per ms of coherent time.
float ZrMeDspFilt::StrengthOfSnr(float snr) {
    return zrdsp_ratio_to_db(snr, (float)(m_ucCohMs ? m_ucCohMs : 5));
}

double ZrMeDspFilt::CarrierHz() const {
    if (!IsGlonass()) return 1575.42e6;
    return 1602e6 + (m_ucSvId - 59) * 562.5e3;
}

double ZrMeDspFilt::Wavelength() const {
    return IsGlonass() ? kC / CarrierHz() : 0.19029367279836487;
}

void ZrMeDspFilt::Init(double doppler, u8 svId, s8 chan) {
    m_ucSvId = svId;
    m_cChan = chan;
    m_fLastRngRate = (float)(-doppler * kC);
    m_dAccRng = 0.0;
    m_dCarrRngRef = 0.0;
    m_bStarted = 1;
    m_bCcResetPending = 1;
}

void ZrMeDspFilt::SetParams(bool fineCode, u8 cohMs, u8 secondStageMs, u16 rptPeriodMs, u32 codeUnitsPerSec,
                            u32 rptFrac32) {
    m_bFineCode = fineCode;
    m_ucCohMs = cohMs ? cohMs : 5;
    m_ucSecondStageMs = secondStageMs;
    m_usRptPeriodMs = rptPeriodMs;
    m_ulCodeUnitsPerSec = codeUnitsPerSec;
    m_ulLastFrac = rptFrac32;
    ApplyParams();
}

void ZrMeDspFilt::ApplyParams() {
    LssParams();
    m_otCodeCarrTrk.SetParams(m_ucCohMs, (u16)(m_usRptPeriodMs / m_ucCohMs));
}

void ZrMeDspFilt::LssParams() {
    double chip = IsGlonass() ? kChipGlo : kChipGps;
    m_otLssTrk.SetParams((float)(Wavelength() * m_ucSecondStageMs), (float)(chip / (m_bFineCode ? 5.0 : 2.0)),
                         m_ucCohMs, (u16)(m_usRptPeriodMs / m_ucCohMs));
}

void ZrMeDspFilt::SetLssMeas(u32 flag, double rng, double rngRate) {
    m_otLssTrk.SetMeas(flag, rng, rngRate);
}

void ZrMeDspFilt::ResetLss(u32 rngFrac32, double rngRate, double) {
    // The range is a fraction of a code millisecond, placed against the accumulated range.
    double rng = (double)rngFrac32 / 4294967296.0 * kC * 0.001 + m_dAccRng;
    m_otLssTrk.Reset(rng, rngRate);
}

namespace {

// What one report carries from step to step of the filter.
struct FiltCycle {
    FiltCycle(ZrMeDspMeas& m, const ZrMeDspFiltIn& input, ZrMeDspFiltOut& output, bool wipe)
        : meas(m), in(input), out(output), win(input.m_otWin), glnsWipe(wipe) {}
    ZrMeDspMeas& meas;
    const ZrMeDspFiltIn& in;
    ZrMeDspFiltOut& out;
    const ZrMeAcqWindow& win;
    bool glnsWipe;
    // The report's mode and what the owner says.
    bool lss = false, fit = false, ffix = false;
    int sv = 0;
    double wl = 0.0;
    // Strength and the measured range rate.
    float ss = 0.0f;
    double rateMeas = 0.0;
    // The least-squares tracker's output.
    ZrDspLssOut lo = {};
    bool terminate = false;
    // The code/carrier smoother's output and the threshold-table entries.
    ZrMeCodeCarrOut cc = {};
    float thr0 = 0.0f, thr1 = 0.0f;
    // Whether the least-squares estimate may be used.
    float lssMin = 0.0f;
    bool lssUsable = false;
};

// The report's mode, the Doppler advanced by half a second of its rate, and the wavelength.
void BeginReport(ZrMeDspFilt& f, FiltCycle& c) {
    c.lss = c.in.m_otFlags.IsMember(ZRME_DFI_LSS);
    c.fit = c.in.m_otFlags.IsMember(ZRME_DFI_PEAK_FIT);
    c.ffix = f.OwnerIsFirstFix();
    c.sv = f.m_ucSvId;
    c.out.m_bLssPeakFitGood = 0;
    c.meas.m_dDoppler += 0.5 * c.win.m_dDopplerRate;
    c.wl = f.Wavelength();
    ZR_LOG(119, "TrkFrq(%i,%i,%9.6f) <RngRt=%20.10e,%20.10e>\n", c.sv, (int)f.m_cChan, c.in.m_dTime,
           -c.meas.m_dDoppler * kC, -(double)c.in.m_fChanFreqHz * c.wl);
}

// SNR (the window's on a first least-squares report), strength and code uncertainty.
void MeasureStrength(ZrMeDspFilt& f, FiltCycle& c) {
    float snr = c.in.m_fSnr;
    if (f.m_bStarted && c.lss) {
        float snrW = (float)pow(10.0, (c.win.m_fSs + 140.0 + 10.0 * log10((double)f.m_ucCohMs)) / 10.0);
        if (snr < snrW) snr = snrW;
    }
    c.ss = f.StrengthOfSnr(snr);
    c.meas.m_fSs = c.ss;
    double amp = sqrt(snr > 0.0f ? snr : 0.0f);
    double cu = amp > 0.0 ? 0.2728 / (f.m_ulCodeUnitsPerSec * amp) : 1.0;
    if (cu < 6.67e-9) cu = 6.67e-9;
    c.meas.m_fCodeUncSec = (float)cu;
}

// The accumulated range follows the report-time fraction; the least-squares tracker is
// seeded on a first report and on every HSS report.
void KeepRange(ZrMeDspFilt& f, FiltCycle& c) {
    u32 frac = zrdsp_fraction32_u32(c.in.m_dTime * 1000.0);
    s32 dFrac = (s32)(frac - f.m_ulLastFrac);
    f.m_ulLastFrac = frac;
    f.m_dAccRng += (double)dFrac / 4294967296.0 * kC * 0.001;
    c.rateMeas = -(double)c.in.m_fChanFreqHz * c.wl;
    if (f.m_bStarted || !c.lss)
        f.SetLssMeas(1, (f.m_bStarted && c.lss) ? 0.0 : c.meas.m_fCodeOffsetSec * kC + f.m_dAccRng,
                     c.rateMeas);
}

// HSS mode: the chip's estimates logged as they came.
void LogHssInput(ZrMeDspFilt& f, const FiltCycle& c) {
    const ZrMeDspMeas& meas = c.meas;
    ZR_LOG(119, "HssBlkTrkOut(%i,%i,%9.6f) <Rng=%5.1f,%5.1f><RngRt=%5.3f,%5.3f><SgStr=%2.1f><EstValid=T> \n",
           c.sv, (int)f.m_cChan, c.in.m_dTime, meas.m_fCodeOffsetSec * kC, meas.m_fCodeUncSec * kC,
           c.rateMeas, meas.m_dDopplerUnc * kC, (double)c.ss);
    ZR_LOG(119,
           "HssTrkAux(%i,%i,%9.6f) <AcqRng=%5.1f><AcqRngRt=%5.1f><DelRng=%5.3f,%5.3f><PkFitValid=%c>"
           "<SqrdCorVecModErr=%10.5f><DataWipeoff=%c>\n",
           c.sv, (int)f.m_cChan, c.in.m_dTime, f.m_dAccRng, c.rateMeas, 0.0, 0.0, c.fit ? 'T' : 'F',
           (double)c.in.m_fSqCvModErr, c.in.m_bDataWipe ? 'T' : 'F');
}

// A scaled chip energy saturates rather than wraps.
s32 SaturateS32(double v) {
    return v >= 2147483647.0 ? 0x7FFFFFFF : v <= -2147483648.0 ? (s32)0x80000000 : (s32)v;
}

// LSS mode: the least-squares tracker on the report's energies and the aiding, its estimate
// and status in the output, and the multipath detector reset once per run of such reports.
void RunLssTracker(ZrMeDspFilt& f, FiltCycle& c) {
    const ZrMeDspFiltIn& in = c.in;
    ZrMeDspFiltOut& out = c.out;
    ZrDspLssOut& lo = c.lo;
    ZrDspLssMeas lm = {};
    lm.m_otAcq.m_ulFlag = 1;
    lm.m_otAcq.m_fRng = (float)f.m_dAccRng;
    lm.m_otAcq.m_fRngRate = (float)c.rateMeas;
    double r = in.m_bHalfLong ? f.m_otLssTrk.m_fNoiseRatio : 1.0;
    double p = in.m_ulPrompt * r, le = in.m_lLateMinusEarly * r, lh = in.m_lLowMinusHigh * r;
    lm.m_ulPrompt = p >= 4294967295.0 ? 0xFFFFFFFFu : (u32)p;
    lm.m_lLateMinusEarly = SaturateS32(le);
    lm.m_lLowMinusHigh = SaturateS32(lh);
    lm.m_fRngAccel = (float)(c.win.m_dDopplerRate * -299792448.0);
    lm.m_ucCoh = in.m_ucCoh;
    lm.m_fSs = c.ss;
    lm.m_bDataWipe = in.m_bDataWipe;
    lm.m_ucSvId = f.m_ucSvId;
    lm.m_dTime = in.m_dTime;
    lm.m_cChan = f.m_cChan;
    lm.m_dWinDopUnc = c.win.m_dDopplerUnc;
    lm.m_dWinDop = c.win.m_dDoppler;
    lm.m_dAccRng = f.m_dAccRng;
    lm.m_bWinObtained = in.m_otFlags.IsMember(ZRME_DFI_WINDOW);
    lm.m_bGroupFlag = f.GroupFlag();
    lm.m_bGlnsWipe = c.glnsWipe;
    f.m_otLssTrk.Run(lm, lo, out.m_pFailFlags);
    if (lo.m_bValid) {
        out.m_otFlags.Insert(ZRME_DFO_CODE_ERR);
        out.m_fCodeErr = -lo.m_fCodeAdj;
        out.m_otFlags.Insert(ZRME_DFO_RATE_CORR);
        out.m_fRngRateCorr = lo.m_fRngRateAdj;
    }
    switch (lo.m_ulStatus) {
        case 2:
        case 5:
            out.m_ucAccMult = 2;
            out.m_fAccMs = 30.0f;
            break;
        case 3:
        case 6:
            out.m_ucAccMult = 4;
            out.m_fAccMs = 25.0f;
            break;
        case 4:
            out.m_ucAccMult = 8;
            out.m_fAccMs = 10.0f;
            break;
        default:
            ZR_ASSERT(0);
    }
    c.terminate = lo.m_ulStatus == 5 || lo.m_ulStatus == 6;
    if (c.terminate) out.m_otFlags.Insert(ZRME_DFO_END_AIDING);
    if (out.m_pFailFlags) zrdsp_set_pair_update(*out.m_pFailFlags, ZRDSP_FF_END_AIDING, c.terminate);
    out.m_otFlags.Insert(ZRME_DFO_PROG_UPDATE);
    if (!f.m_otDetMultpth.m_bReset) f.m_otDetMultpth.Reset();
}

// HSS mode: the carrier-aided code smoother reset when one is pending and the report allows,
// else run on the carrier range's change; without the peak fit its output is invalid.
void SmoothCodeWithCarrier(ZrMeDspFilt& f, FiltCycle& c) {
    ZrMeDspMeas& meas = c.meas;
    ZrMeCodeCarrOut& cc = c.cc;
    if (!c.ffix) {
        if (meas.m_ucQuality == 2) meas.m_fCodeUncSec = (float)(25.0 / kC);
        if (meas.m_ucQuality == 3) meas.m_fCodeUncSec = (float)(50.0 / kC);
    }
    double codeRng = meas.m_fCodeOffsetSec * kC + f.m_dAccRng;
    double carrRng = (c.in.m_dRefCarrCycles - c.in.m_dCarrAcc) * c.wl;
    if (f.m_bCcResetPending) {
        if (c.fit && c.ss >= c.thr0 && c.ss >= c.thr1) {
            f.m_otCodeCarrTrk.Reset(codeRng, meas.m_fCodeUncSec * kC, -meas.m_dDoppler * kC,
                                    meas.m_dDopplerUnc * kC);
            f.m_dCarrRngRef = carrRng;
            f.m_bCcResetPending = 0;
            ZR_LOG(119, "CodeCarrTrkReset(%i,%9.6f)\n ", c.sv, c.in.m_dTime);
            // The freshly seeded state is this report's output; counting it invalid
            // would ask for another reset and the smoother would never run.
            cc.m_dRng = codeRng;
            cc.m_dRngRate = -meas.m_dDoppler * kC;
            cc.m_dCodeUnc = meas.m_fCodeUncSec * kC;
            cc.m_dDopUnc = meas.m_dDopplerUnc * kC;
            cc.m_bValid = 1;
        }
    } else {
        ZrMeCodeCarrIn ci = {};
        ci.m_fCodeRng = (float)codeRng;
        ci.m_fRngRate = (float)(-meas.m_dDoppler * kC);
        ci.m_fCarrRngChg = (float)(carrRng - f.m_dCarrRngRef);
        f.m_dCarrRngRef = carrRng;
        ci.m_fCodeUnc = (float)(meas.m_fCodeUncSec * kC);
        ci.m_fDopUnc = (float)(meas.m_dDopplerUnc * kC);
        ci.m_fCarrUnc = meas.m_fCarrPhaseUncM;
        ci.m_fSs = c.ss;
        ci.m_bCodeOk = c.ss >= c.thr0 && c.fit;
        ci.m_bDopOk = c.ss >= c.thr1;
        ci.m_bPllLock = c.in.m_bPllLock;
        f.m_otCodeCarrTrk.Run(ci, cc);
    }
    if (!c.fit) cc.m_bValid = 0;
}

// HSS mode: the multipath detector on the report, reset first when the report is no valid
// input; before the first fix its result is the measurement's multipath indicator.
void DetectMultipath(ZrMeDspFilt& f, FiltCycle& c) {
    ZrMeDspMeas& meas = c.meas;
    ZrMeCodeCarrOut& cc = c.cc;
    bool validIn = (c.fit && c.ss >= c.thr0) || cc.m_bValid;
    if (!validIn) {
        ZR_LOG(119, "MultipathResetHss(%i,%9.6f) \n", c.sv, c.in.m_dTime);
        f.m_otDetMultpth.Reset();
    }
    if (!cc.m_bValid) f.m_bCcResetPending = 1;
    if (!c.ffix) return;
    bool inflate = false;
    float inflation = 0.0f;
    u32 mp = f.m_otDetMultpth.Run(cc.m_fInnovStat, c.in.m_fSqCvModErr, c.ss, validIn, &inflate, &inflation);
    meas.m_ucQuality = (u8)mp;
    if (inflate) {
        if (cc.m_bValid)
            cc.m_dCodeUnc = 100.0;
        else
            meas.m_fCodeUncSec = (float)(100.0 / kC);
    }
    ZR_LOG(119,
           "MultipathDet(%i,%i,%9.6f) <InnovTestStat=%6.2f><CorrVecTestStat=%6.2e><SgStr=%2.1f>"
           "<RmseInflate=%c><DetMpRes=%i>\n",
           c.sv, (int)f.m_cChan, c.in.m_dTime, (double)cc.m_fInnovStat, (double)c.in.m_fSqCvModErr,
           (double)c.ss, inflate ? 'T' : 'F', (int)mp);
}

// Whether the least-squares estimate may stand: strong enough, valid, and with a window
// (or no aiding asked for yet).
void JudgeLssEstimate(ZrMeDspFilt& f, FiltCycle& c) {
    c.lssMin = (f.IsGlonass() && !c.in.m_bDataWipe) ? -154.0f : -163.5f;
    c.lssUsable = c.lss && c.lo.m_fSs > c.lssMin && c.lo.m_bValid &&
                  (c.in.m_otFlags.IsMember(ZRME_DFI_WINDOW) || f.m_otLssTrk.m_ulNoAidYet == 2);
}

// HSS mode's Doppler: the chip's (or before the first fix the smoother's) when strong enough.
void DecideHssDoppler(ZrMeDspFilt& f, FiltCycle& c) {
    ZrMeDspMeas& meas = c.meas;
    if (c.ss < c.thr1) {
        f.m_bCcResetPending = 1;
        meas.m_dDopplerUnc = 1000000.0;
        return;
    }
    if (c.ffix && c.cc.m_bValid) {
        meas.m_dDoppler = -c.cc.m_dRngRate / kC;
        meas.m_dDopplerUnc = c.cc.m_dDopUnc / kC;
    }
    meas.m_otFlags.Insert(6);
    ZR_LOG(119, "DH %02u> HSS DSPFilt Doppler OK (sigstr %.1f, need %.1f)\n", (unsigned)f.m_cChan,
           (double)c.ss, (double)c.thr1);
    f.m_fLastRngRate = (float)(-(meas.m_dDoppler * f.CarrierHz()) * c.wl);
}

// LSS mode's Doppler: the tracker's when it may stand; the range-rate correction always.
void DecideLssDoppler(ZrMeDspFilt& f, FiltCycle& c) {
    ZrMeDspMeas& meas = c.meas;
    const ZrDspLssOut& lo = c.lo;
    ZR_LOG(119, "DH %02u> LSS DSPFilt\n", (unsigned)f.m_cChan);
    meas.m_fSs = lo.m_fSs;
    if (lo.m_bValid) meas.m_otFlags.Insert(1);
    if (c.lssUsable) {
        meas.m_dDoppler = -lo.m_fRngRate / kC;
        meas.m_dDopplerUnc = lo.m_fRngRateRmse / kC;
        meas.m_otFlags.Insert(6);
        f.m_fLastRngRate = lo.m_fRngRate;
        ZR_LOG(119, "DH %02u> LSS DSPFilt Doppler OK (sigstr %.1f, need %.1f)\n", (unsigned)f.m_cChan,
               (double)lo.m_fSs, (double)c.lssMin);
    } else {
        ZR_LOG(119,
               "DH %02u> LSS DSPFilt Doppler INVALID (sigstr %.1f, need %.1f) (terminate = %u) "
               "(bLssTrkEstValid "
               "= %u)\n",
               (unsigned)f.m_cChan, (double)lo.m_fSs, (double)c.lssMin, (unsigned)c.terminate,
               (unsigned)lo.m_bValid);
    }
    c.out.m_otFlags.Insert(ZRME_DFO_RATE_CORR);
    c.out.m_fRngRateCorr = (float)(-3.0 * (c.win.m_dDopplerRate * -299792448.0) - f.m_fLastRngRate);
    f.m_bCcResetPending = 1;
}

// HSS mode's peak offset: strong enough and fitted, from the smoother before the first fix;
// a clean indicator hands the code phase on as a code error.
void DecideHssPeakOffset(ZrMeDspFilt& f, FiltCycle& c) {
    ZrMeDspMeas& meas = c.meas;
    if (c.ss < c.thr0) {
        meas.m_otFlags.Remove(5);
        meas.m_fCodeUncSec = 100000.0f;
        ZR_LOG(119,
               "DH %02u> HSS DSPFilt, Peak Offset INVALID (sigstr too low: %.1f, need %.1f) (DspFiltIn "
               "flag = %u)\n",
               (unsigned)f.m_cChan, (double)c.ss, (double)c.thr0, (unsigned)c.fit);
    } else if (!c.fit) {
        meas.m_otFlags.Remove(5);
        meas.m_otFlags.Remove(6);
        ZR_LOG(119,
               "DH %02u> HSS DSPFilt, Peak Offset INVALID (sigstr OK: %.1f, need %.1f) (DspFiltIn flag = "
               "%u)\n",
               (unsigned)f.m_cChan, (double)c.ss, (double)c.thr0, (unsigned)c.fit);
    } else {
        meas.m_otFlags.Insert(5);
        if (c.ffix && c.cc.m_bValid) {
            meas.m_fCodeOffsetSec = (float)((c.cc.m_dRng - f.m_dAccRng) / kC);
            meas.m_fCodeUncSec = (float)(c.cc.m_dCodeUnc / kC);
        }
        ZR_LOG(119, "DH %02u> HSS DSPFilt, Peak Offset Valid, %s from codeCarr smoothing before firstfix\n",
               (unsigned)f.m_cChan, c.cc.m_bValid ? "T" : "F");
        if (meas.m_ucQuality == 1) {
            c.out.m_otFlags.Insert(ZRME_DFO_CODE_ERR);
            c.out.m_fCodeErr = (float)(meas.m_fCodeOffsetSec * f.m_ulCodeUnitsPerSec);
        }
    }
}

// LSS mode's peak offset: the tracker's range when its estimate may stand.
void DecideLssPeakOffset(ZrMeDspFilt& f, FiltCycle& c) {
    ZrMeDspMeas& meas = c.meas;
    const ZrDspLssOut& lo = c.lo;
    if (c.lssUsable) {
        meas.m_otFlags.Insert(5);
        meas.m_fCodeOffsetSec = (float)((lo.m_dRng - f.m_dAccRng) / kC);
        meas.m_fCodeUncSec = (float)(lo.m_fRngRmse / kC);
        c.out.m_bLssPeakFitGood = 1;
        ZR_LOG(119, "DH %02u> LSS DSPFilt, Peak Offset Valid\n", (unsigned)f.m_cChan);
    } else {
        meas.m_otFlags.Remove(5);
        ZR_LOG(119,
               "DH %02u> LSS DSPFilt, Peak Offset INVALID (sigstr %.1f, need %.1f) (terminateTrkImm = %u) "
               "(bLssTrkEstValid = %u)\n",
               (unsigned)f.m_cChan, (double)lo.m_fSs, (double)c.lssMin, (unsigned)c.terminate,
               (unsigned)lo.m_bValid);
    }
}

// The started flag goes; HSS mode logs what it hands out.
void EndReport(ZrMeDspFilt& f, const FiltCycle& c) {
    f.m_bStarted = 0;
    if (c.lss) return;
    const ZrMeDspMeas& meas = c.meas;
    ZR_LOG(119, "%s(%i,%9.6f) <Rng=%.3e><Unc=%.3e>\n",
           c.cc.m_bValid ? "HssTrkOutCodeCarr" : "HssTrkOutCodeOnly", c.sv, c.in.m_dTime,
           (double)meas.m_fCodeOffsetSec, (double)meas.m_fCodeUncSec);
    ZR_LOG(119, "HssTrkFullOut(%i,%9.6f) <Dop=%.6e,%.3e><SgStr=%2.1f>\n", c.sv, c.in.m_dTime, meas.m_dDoppler,
           meas.m_dDopplerUnc, (double)meas.m_fSs);
}

}  // namespace

ZrMeDspMeas& ZrMeDspFilt::Run(ZrMeDspMeas& meas, const ZrMeDspFiltIn& in, ZrMeDspFiltOut& out,
                              bool glnsWipe) {
    FiltCycle c(meas, in, out, glnsWipe);
    BeginReport(*this, c);
    MeasureStrength(*this, c);
    KeepRange(*this, c);
    if (c.lss)
        RunLssTracker(*this, c);
    else
        LogHssInput(*this, c);
    c.thr0 = Threshold(0);
    c.thr1 = Threshold(1);
    if (!c.lss) {
        SmoothCodeWithCarrier(*this, c);
        DetectMultipath(*this, c);
    }
    JudgeLssEstimate(*this, c);
    if (c.lss) {
        DecideLssDoppler(*this, c);
        DecideLssPeakOffset(*this, c);
    } else {
        DecideHssDoppler(*this, c);
        DecideHssPeakOffset(*this, c);
    }
    EndReport(*this, c);
    return meas;
}
