// Tracking object: construction, states, the tracking program, start and aiding commands.
#include <math.h>
#include <string.h>

#include "zrdsp_trk.h"
#include "zrme_srchobj.h"
#include "zrutl_log.h"

// Builds a tracking object, programs its channel and runs its event loop. The constructor resets
// the state and starts the state machine; entry to Running reads an acquisition window, sets the
// parameters and sends the start sequence. Running then passes track reports to ProcessTrackReport
// and rearms the channel timeout, and a failed track ends in WaitHereToBeKilled. The code and
// Doppler corrections travel through m_otTrkAiding: report processing fills the set, and
// SendAiding turns it into commands and keeps the last two code corrections.
static void zrdsp_trk_hook() {}

namespace {

const double kC = 299792458.0;

// GLONASS ids are centred on 59, one 562.5 kHz channel per id: 59 gives 1602 MHz and 60 gives
// 1602.5625 MHz. Every other id gets 1575.42 MHz.
double CarrierOfSv(u8 sv) {
    if (zrme_is_glonass(sv)) return 1602000000.0 + (double)((s32)sv - 59) * 562500.0;
    return 1575420000.0;
}

}  // namespace

void ZrDspTrkAiding::Set(u32 kind, double v) {
    ZR_ASSERT(kind < ZRDSP_TRK_AID_KINDS);
    // The range is tested again after the assert, so a bad kind cannot write past m_adValue where
    // the assert returns.
    if (kind >= ZRDSP_TRK_AID_KINDS) return;
    m_otKinds.Insert(kind);
    m_adValue[kind] = v;
}

// The two multi-second containers take 3 taps for SBAS and 7 otherwise, the same counts StartTrack
// programs outside test mode; FitPeaks adds a vector only when its tap count matches. msOffset
// keeps its low two bits, so 5 becomes 1.
ZrDspTrk::ZrDspTrk(u8 svId, s8 chan, s8 soIdx, ZrMeEvtRouter* router, ZrMeSrchObj* srchObj,
                   ZrMeasAidFilter* aidFilter, ZrMeAsicLink* ctx, const ZrUtlSet96& creatorFlags,
                   u32 overrideValue, u8 msOffset, bool realign)
    : ZrDspBase(chan, ZRDSP_LOG_CODE, svId, chan, false, 0, false, soIdx, router, aidFilter, srchObj, ctx,
                ZrUtlSet96(), 0, 0, 0),
      m_otDspFilt(this, aidFilter, svId, chan),
      m_pSbasFilt(nullptr),
      m_otCv2(2, zrme_is_sbas(svId) ? 3 : 7),
      m_otCv32(32, zrme_is_sbas(svId) ? 3 : 7),
      m_otCreator(creatorFlags),
      m_ulOverride(overrideValue),
      m_ucMsOffset((u8)(msOffset & 3)),
      m_bRealign(realign) {
    CheckPatch(&zrdsp_trk_hook);
    // A tracking object never uses the alternate threshold table.
    ZR_ASSERT(!m_otCreator.IsMember(ZRDSP_TRK_CF_ALT_TABLE));
    m_ucAlgo = ZRDSP_TRK_ALGO;
    // Init has to come before the state machine starts: entry to Running calls
    // ParameterInitialization, which reads the bit period set there.
    Init();
    StartAndRegister(&Initial);
}

ZrDspTrk::~ZrDspTrk() {
    // This gives back the filter that Init allocates for SBAS; for other signals the pointer stays
    // null.
    if (m_pSbasFilt) m_pAsicCtx->m_rCfg.FreeDspFilt(m_pSbasFilt);
    m_pSbasFilt = nullptr;
}

void ZrDspTrk::Init() {
    ZR_LOG(119, "Size,m_otDspFilt,%ld\n", 928L);
    zrdsp_set_pair_clear(m_otFailFlags);
    m_otTrkAiding.Clear();
    // Two bytes are cleared starting at m_bGood, so the byte that follows it in the struct is
    // reset with it. Keep this in mind when moving fields there.
    memset(&m_otAidUnc.m_bGood, 0, sizeof(u8) * 2);
    m_otAidUnc.m_dDoppler = 0.0;
    m_otAidUnc.m_fCodeErrChips = m_otAidUnc.m_fCodeErrDelays = 0.0f;
    m_otAidUnc.m_otWin = ZrMeAcqWindow();
    m_otTrkParams = zrdsp_trk_default_params(m_bIsSbas);
    // Bit length in milliseconds: 2 for SBAS, 10 for GLONASS, 20 for the rest. StartTrack sets the
    // GLONASS value again, to 20 when the bits are wiped off.
    m_ucBitPeriodMs = m_bIsSbas ? 2 : (m_bIsGlonass ? 10 : 20);
    m_usRptPeriodMs = m_usRptPeriodMs2 = 1000;
    m_fLastCodeCorr = m_fPrevCodeCorr = 0.0f;
    m_usNoMeasCnt = 0;
    m_bWaitToDie = m_bRestart = m_bAidedMode = m_bForcePeAiding = 0;
    m_ucLoopBit1 = 0;
    m_ucLoopBit2 = 1;
    m_ucWipeoffLevel = 0;
    m_bWinFlag4 = m_bWinFlag1 = m_bWinFlag3 = 0;
    m_bWipeoff = 0;
    m_bAidRenewed = 0;
    m_ulPeakFitValidResult = 0;
    memset(&m_otPhase, 0, sizeof(m_otPhase));
    m_otLock.m_cFllUnlockCnt = m_otLock.m_cPllUnlockCnt = 0;
    m_otCarrHist.m_fGrowth = 0.0f;
    m_otCarrHist.m_bWasLocked = 0;
    m_usLssCnt = 0;
    m_usAidedBlocks = 0;
    m_fAidTotalAdj = 0.0f;
    m_ucWaasLowCnt = 0;
    m_ulBlockCnt = 0;
    memset(&m_otViterbi, 0, sizeof(m_otViterbi));
    m_ucSbasBlockCnt = 0;
    m_bGotSbasBitTiming = 0;
    m_dWaasEphDecSecs = 0.0;
    // The null test keeps a second Init from allocating another filter and losing the first.
    // HandleDataBits tests the pointer again before it decodes.
    if (m_bIsSbas && !m_pSbasFilt) m_pSbasFilt = m_pAsicCtx->m_rCfg.AllocDspFilt();
    m_otCorrVecRec.Init(m_ucSvId, (u8)m_cChan);
    m_trace.LogState("Trk_initial", nullptr);
}

// ---- Parameters and programming ----------------------------------------------------

void ZrDspTrk::ParameterInitialization(const ZrMeAcqWindow& win) {
    m_bWinFlag4 = win.m_otFlags.IsMember(4);
    m_bWinFlag1 = win.m_otFlags.IsMember(1);
    m_bWinFlag3 = win.m_otFlags.IsMember(3);
    m_usRptPeriodMs = m_usRptPeriodMs2 = 1000;
    // The base's timing: a block is one data bit (the epoch count and the alignment
    // interval count them), and the first report's time correction spans one report.
    m_usBlockMs = m_ucBitPeriodMs;
    m_usBlockMsPrev = m_usRptPeriodMs;
    // Coherent length in milliseconds, 2 for SBAS and 5 otherwise. In test mode a non-zero
    // override replaces it, while an override of 0 keeps the default.
    u8 t = m_bIsSbas ? 2 : 5;
    if (m_otCreator.IsMember(ZRDSP_TRK_CF_TEST)) {
        t = (u8)(m_ulOverride ? m_ulOverride : t);
        ZR_LOG(119, "ZrDspTrk::ParameterInitialization: unit test overriding AcqCoh = %lu\n",
               (unsigned long)m_ulOverride);
    }
    // The defaults are loaded afresh first, then entries 7 and 8 are written over them. Entry 7 is
    // the coherent length the rest of the object reads, with 5 standing in when it is 0.
    m_otTrkParams = zrdsp_trk_default_params(m_bIsSbas);
    m_otTrkParams.m_aucB[7] = t;
    m_ucMsPerBit = m_ucBitPeriodMs;
    m_otTrkParams.m_aucB[8] = (u8)DecodeMarkedField(GetCohWordB(m_bWinFlag4, t));
    m_bProgrammed = 1;
    m_bTrackMode = 1;
    m_ulCarrierInc = zrdsp_carrier_inc_for(*m_pAsicCtx, m_ucSvId, win.m_dDoppler);
    m_ulCarrierScale = zrdsp_carrier_scale(*m_pAsicCtx, m_bFineCodeRes, win.m_dDoppler, GlonassMode());
    // The filter is initialised before it gets its parameters. The trigger time goes in as
    // milliseconds, of which only the fraction is passed on.
    m_otDspFilt.Init(win.m_dDoppler, m_ucSvId, m_cChan);
    m_otDspFilt.SetParams(m_bFineCodeRes, t, m_otTrkParams.m_aucB[1], m_usRptPeriodMs, GetCodeUnitsPerSec(),
                          zrdsp_fraction32_u32(win.m_dTrigTimeSec * 1000.0));
}

// The program is first built as nine packed words and then cut into the command's fields. It reads
// m_ucBitPeriodMs and the two loop bits, so StartTrack must settle the GLONASS bit period before
// calling it.
void ZrDspTrk::ProgramTrack(const ZrDspTrkParams& prm) {
    u32 t = prm.m_aucB[7] ? prm.m_aucB[7] : 5;
    bool test = m_otCreator.IsMember(ZRDSP_TRK_CF_TEST);
    ZrDspTrkProgIn in = {};
    in.sbas = m_bIsSbas;
    in.glonass = m_bIsGlonass;
    in.chipType = m_pAsicCtx->m_rCfg.m_eChipType;
    in.rptPeriodMs = m_usRptPeriodMs;
    in.bitPeriodMs = m_ucBitPeriodMs;
    m_ucMsPerBit = m_ucBitPeriodMs;
    in.cohWordB = GetCohWordB(1, t);
    if (!m_bIsSbas && m_pThresholds) {
        // Number of coherent intervals in one bit: 20 ms at 5 ms gives 4, a 10 ms GLONASS bit
        // gives 2. The thresholds are scaled for that count.
        u32 cnt = m_ucBitPeriodMs / t;
        float pPll = DbmToPower(m_pThresholds->m_afDbm[3], (float)t);
        float pFll = DbmToPower(m_pThresholds->m_afDbm[2], (float)t);
        // The PLL thresholds are amplitudes, hence the square root, while the FLL ones below stay
        // powers and are compressed to 16 bits. Each pair shares one word, the low threshold in
        // the lower half and the high one in the upper half.
        u32 lo = (u32)(zrdsp_isqrt_q8(GetSignalPower(pPll, t, cnt, 0) / 256.0f) * 16.0f) & 0xFFFF;
        u32 hi = (u32)(zrdsp_isqrt_q8(GetSignalPower(pPll, t, cnt, 1) / 256.0f) * 16.0f) & 0xFFFF;
        in.pllLock = lo | (hi << 16);
        u32 flo = zrdsp_compress16((u32)GetSignalPower(pFll, t, cnt, 0));
        u32 fhi = zrdsp_compress16((u32)GetSignalPower(pFll, t, cnt, 1));
        in.fllLock = flo | (fhi << 16);
    }
    in.loopBit1 = m_ucLoopBit1;
    in.loopBit2 = m_ucLoopBit2;
    in.testOverride = test;
    in.overrideValue = m_ulOverride;
    if (test) ZR_LOG(119, "ProgramTrack: unit test overriding FLL, PLL, HSS switches = COP_DATA_STRIPPED\n");
    if (test && m_ulOverride >= 20) ZR_LOG(119, "ProgramTrack: unit test overriding CopCoh = 0\n");
    u32 w[9];
    zrdsp_trk_program_words(prm, in, w);
    ZrMeCmdTrackParams c = {};
    c.m_ucW0B30To31 = (u8)(w[0] >> 30);
    c.m_ucW0B28To29 = (u8)((w[0] >> 28) & 3);
    c.m_usW0B16To27 = (u16)((w[0] >> 16) & 0xFFF);
    c.m_ucW0B8To15 = (u8)((w[0] >> 8) & 0xFF);
    c.m_ucW0B5To7 = (u8)((w[0] >> 5) & 7);
    c.m_ucW0B0To4 = (u8)(w[0] & 0x1F);
    // This five-bit field is handed over as its value plus one, so a raw 0 to 31 becomes 1 to 32.
    c.m_ucW1B27To31 = (u8)(((w[1] >> 27) & 0x1F) + 1);
    c.m_ucW1B26 = (u8)((w[1] >> 26) & 1);
    c.m_ucW1B25 = (u8)((w[1] >> 25) & 1);
    c.m_ulW1B0To24 = w[1] & 0x1FFFFFF;
    c.m_usW2Hi = (u16)(w[2] >> 16);
    c.m_usW2Lo = (u16)w[2];
    c.m_ulW3 = w[3];
    c.m_usW4Lo = (u16)w[4];
    c.m_usW4Hi = (u16)(w[4] >> 16);
    c.m_usW5Lo = (u16)w[5];
    c.m_usW5Hi = (u16)(w[5] >> 16);
    c.m_ulW6 = w[6];
    c.m_ulW7 = w[7];
    c.m_usFlagHi = (u16)(w[8] >> 16);
    c.m_ucFlagB15 = (u8)((w[8] >> 15) & 1);
    c.m_ucFlagB14 = (u8)((w[8] >> 14) & 1);
    c.m_ucFlagB13 = (u8)((w[8] >> 13) & 1);
    c.m_ucFlagB8To12 = (u8)((w[8] >> 8) & 0x1F);
    c.m_ucFlagB7 = (u8)((w[8] >> 7) & 1);
    c.m_ucFlagB6 = (u8)((w[8] >> 6) & 1);
    c.m_ucFlagB5 = (u8)((w[8] >> 5) & 1);
    c.m_ucFlagB0To4 = (u8)(w[8] & 0x1F);
    ZrMeCmdProgramTrack prog(c, *m_pAsicCtx);
    prog.Send((u8)m_cChan);
    if (test) {
        ZrMeCmdMsg17 m(0x310031, *m_pAsicCtx);
        m.Send((u8)m_cChan);
    }
}

// The order of commands matters: clear the aiding, program the correlator, settle the GLONASS
// wipe-off, program the loops, and only then send the start with its trigger time. The wipe-off
// step may move that time and change the bit period, so both the loop program and the start must
// follow it.
void ZrDspTrk::StartTrack(const ZrDspTrkParams& prm, double trigTime, double doppler) {
    u8 t = prm.m_aucB[7] ? prm.m_aucB[7] : 5;
    u16 stages = m_bIsSbas ? 3 : 7;
    // In test mode an override of 1 gives one stage, 0 and 2 to 4 give three, and 5 or more keeps
    // the signal's own count.
    if (m_otCreator.IsMember(ZRDSP_TRK_CF_TEST)) {
        if (m_ulOverride == 1)
            stages = 1;
        else if (m_ulOverride < 5)
            stages = 3;
    }
    ZrMeCmdMsg11 clr(0, 0, 0, *m_pAsicCtx);
    clr.Send((u8)m_cChan);
    m_dTrigTimeSecs = trigTime;
    ProgramM3Track(t, stages, 7, doppler);
    if (m_bIsGlonass) {
        s32 k = (s32)m_ucSvId - 59;
        u32 bitIdx = 0;
        m_bWipeoff = 0;
        if (m_pAsicCtx->m_rCfg.m_bGlonassCapable && m_otCreator.IsMember(ZRDSP_TRK_CF_WIPEOFF)) {
            ZR_LOG(119, "Requesting SigMeas for PRN %hu, dTargetTimeLms %.9f\n", (unsigned short)m_ucPrn,
                   trigTime * 1000.0);
            const ZrMeSigMeas& s = m_pAidFilter->GetSigMeas(m_ucSvId, trigTime * 1000.0, false, false, true);
            // Without flag 8 the epoch count is not taken over, and the track starts with the
            // wipe-off off and an empty measurement reported.
            if (!s.m_otFlags.IsMember(8)) {
                ReportEmptyMeas();
            } else {
                m_ulEpCnt = s.m_ulEpochCnt;
                m_bWipeoff = 1;
                ZR_LOG(119,
                       "ZrDspTrk::ProcessTrack (PRN %hu chan %hu): reconstructing epoch count = %lu, "
                       "wipeoffenable:%d\n",
                       (unsigned short)m_ucPrn, (unsigned short)m_cChan, (unsigned long)m_ulEpCnt, 1);
                u8 known = 0, aligned = 0;
                bitIdx = FeedGlnsWipeoff(&known, &aligned);
                if (!known) {
                    ReportEmptyMeas();
                    m_bWipeoff = 0;
                }
                // A wiped-off track integrates over 20 ms, two GLONASS bits, so it must start on
                // an even bit index. An odd index moves the start one bit later: 7 becomes 8 and
                // 199 wraps to 0. The trigger time moves by 10 ms corrected for Doppler, and the
                // epoch count by 10, to stay in step.
                if (m_bWipeoff && (bitIdx & 1)) {
                    bitIdx = bitIdx + 1 >= 200 ? 0 : bitIdx + 1;
                    trigTime += 0.010 * (1.0 - doppler);
                    m_dTrigTimeSecs = trigTime;
                    m_ulEpCnt += 10;
                }
            }
        } else if (m_pAsicCtx->m_rCfg.m_bGlonassCapable) {
            ReportEmptyMeas();
        }
        m_ucBitPeriodMs = m_bWipeoff ? 20 : 10;
        // The alignment check and the epoch reconstruction go by whether the bits are wiped
        // off: a track started with the wipe-off must not ask for another restart to get it.
        m_bBitsKnown = m_bWipeoff;
        ZrMeCmdMsg55 g(k, m_bWipeoff, m_bWipeoff ? bitIdx : 0, *m_pAsicCtx);
        g.Send((u8)m_cChan);
    }
    ProgramTrack(prm);
    if (m_otCreator.IsMember(ZRDSP_TRK_CF_MSG32)) {
        ZrMeCmdMsg32 m(1, *m_pAsicCtx);
        m.Send((u8)m_cChan);
    }
    if (m_bIsGlonass && m_pAsicCtx->m_rCfg.m_bGlonassCapable) {
        ZrMeCmdChanRegWrite r(0x1E, 1, *m_pAsicCtx);
        r.StoreWord(0, 0x1F090000u);
        r.Send((u8)m_cChan);
    }
    ZR_LOG(119, "StartTrack (PRN %hu chan %hu): dTrigTime = %.12f dDopplerPpb = %.3f\n",
           (unsigned short)m_ucPrn, (unsigned short)m_cChan, trigTime, doppler * 1e9);
    // The start uses the local trigger time, which by now includes any shift made for the wipe-off
    // and equals m_dTrigTimeSecs.
    ZrMeCmdMsg29 go(trigTime, 1, *m_pAsicCtx);
    go.Send((u8)m_cChan);
}

void ZrDspTrk::SendProgramUpdate(float accMs, u8 mult) {
    u32 t = m_otTrkParams.m_aucB[7] ? m_otTrkParams.m_aucB[7] : 5;
    ZR_ASSERT(mult == 2 || mult == 4 || mult == 8);
    // Single precision, as the start program's own field (30 ms at 5 ms gives 5033165).
    float v = accMs / (1000.0f / (float)t) * 33554432.0f;
    // The field has 25 bits, so accMs has to stay below 1000 / t: at 5 ms a value of 200 would
    // already wrap to 0. Zero, negative and NaN inputs give 0.
    u32 field = v > 0.0f ? (u32)v & 0x1FFFFFF : 0;
    ZrMeCmdMsg46 c(mult ? mult : 2, m_ucLoopBit2, m_ucLoopBit1, field, *m_pAsicCtx);
    c.Send((u8)m_cChan);
}

// Sends a pair of reports with the current epoch and time but no data, both marked empty and the
// first also marked as the A report. A slave channel sends nothing.
void ZrDspTrk::ReportEmptyMeas() {
    if (IsSlave()) return;
    ZrMeChanMeasRpt a, b;
    a.m_ucChan = b.m_ucChan = (u8)m_cChan;
    a.m_usSvId = b.m_usSvId = m_ucSvId;
    a.m_ulEpochCnt = b.m_ulEpochCnt = m_ulEpCnt;
    a.m_ulSysCnt = b.m_ulSysCnt = m_ulSysCnt;
    a.m_dTimeStampSecs = b.m_dTimeStampSecs = m_dTimeStampSecs;
    a.m_otFlags.Insert(ZRME_RPT_A);
    a.m_otFlags.Insert(ZRME_RPT_EMPTY);
    b.m_otFlags.Insert(ZRME_RPT_EMPTY);
    m_pAidFilter->SetChanMeasRpt(a, b);
}

u32 ZrDspTrk::DopplerToNcoWord(double doppler) const {
    const ZrMeAsicCfg& cfg = m_pAsicCtx->m_rCfg;
    double scale = cfg.m_dL1Nco;
    s32 centre = cfg.m_lCarrierNco4ZeroDoppler;
    if (m_bIsGlonass) {
        // Id 59 maps to index 7 and 52 to index 0. A lower id goes negative and wraps to a large
        // unsigned value, so it fails the range test and the L1 scale and centre stay in use.
        u32 i = (u32)((s32)m_ucSvId - 59 + 7);
        if (i < ZRME_GLN_FREQS) {
            scale = cfg.m_adGlnNco[i];
            centre = cfg.m_alGlnNco4ZeroDoppler[i];
        }
    }
    // The aiding value comes from the chip's reports and may be anything: the step saturates
    // (NaN gives none) and the word wraps as the NCO register does, without an overflow.
    return (u32)((s64)centre - (s64)zrutl_floor(doppler * scale + 0.5));
}

// Kinds 0 to 6 are code corrections and 8 to 11 are frequency ones, and at most one of each group
// may be set. Code that replaces a correction therefore clears the set first. An empty set sends
// no command but still moves the history on.
void ZrDspTrk::SendAiding() {
    float sent = 0.0f;
    u32 code = 0, freq = 0;
    for (u32 k = 0; k <= 6; ++k)
        if (m_otTrkAiding.m_otKinds.IsMember(k)) ++code;
    for (u32 k = 8; k <= 11; ++k)
        if (m_otTrkAiding.m_otKinds.IsMember(k)) ++freq;
    ZR_ASSERT(code <= 1 && freq <= 1);
    for (u32 k = 0; k <= 6; ++k) {
        if (!m_otTrkAiding.m_otKinds.IsMember(k)) continue;
        sent = zrdsp_trk_code_correction(k, m_otTrkAiding.m_adValue[k], m_fLastCodeCorr, m_fPrevCodeCorr);
        ZrMeCmdMsg10 c(2, sent, *m_pAsicCtx);
        c.Send((u8)m_cChan);
        break;
    }
    for (u32 k = 8; k <= 11; ++k) {
        if (!m_otTrkAiding.m_otKinds.IsMember(k)) continue;
        u32 word = DopplerToNcoWord(m_otTrkAiding.m_adValue[k]);
        ZR_ASSERT(word != 0);
        // Kinds 10 and 11 carry a whole Doppler from an aiding window, kind 8 a rate correction.
        // All go through the same conversion, and the first argument tells the chip which group it
        // is.
        ZrMeCmdMsg11 c(k > 9 ? 1 : 0, 2, word, *m_pAsicCtx);
        c.Send((u8)m_cChan);
        break;
    }
    // The older correction must be saved before the newer one is overwritten. A call without a
    // code correction enters 0, so the next correction is worked out against what was really sent.
    m_fPrevCodeCorr = m_fLastCodeCorr;
    m_fLastCodeCorr = sent;
}

void ZrDspTrk::CheckAidingUnc(double t, double doppler) {
    // The results are cleared first, so that SBAS and a failed window request leave the aiding
    // neither good nor usable.
    m_otAidUnc.m_bGood = m_otAidUnc.m_bUsable = 0;
    m_otAidUnc.m_dDoppler = 0.0;
    m_otAidUnc.m_fCodeErrChips = m_otAidUnc.m_fCodeErrDelays = 0.0f;
    m_otAidUnc.m_otWin = ZrMeAcqWindow();
    if (m_bIsSbas) return;
    double len = m_bIsGlonass ? 511.0 : 1023.0;
    double rate = m_bIsGlonass ? 511000.0 : 1.023e6;
    ZrMeAcqWindow second;
    bool a = m_pAidFilter->GetMeAidParams(m_ucSvId, m_otAidUnc.m_otWin, t * 1000.0);
    // The uncertainties are judged on a window 3 s ahead, while m_otWin keeps the one for the
    // present time.
    bool b = m_pAidFilter->GetMeAidParams(m_ucSvId, second, (t + 3.0) * 1000.0);
    if (!a || !b) return;
    m_otAidUnc.m_dDoppler = m_otAidUnc.m_otWin.m_dDoppler;
    double m = fmod(((t - 2.0 * doppler) - second.m_dDoppler) * rate, len);
    double rngChips = rate * second.m_dCodeUncSec;
    // Good implies usable, since both of its limits are tighter. At 1.023 Mchip/s half a chip is
    // about 0.49 us of code uncertainty, at the GLONASS rate about 0.98 us.
    m_otAidUnc.m_bUsable = second.m_dDopplerUnc < 7.5e-8 && rngChips < 0.75;
    m_otAidUnc.m_bGood = second.m_dDopplerUnc < 5e-8 && rngChips < 0.5;
    if (m_otAidUnc.m_bGood) {
        double aided = fmod(rate * second.m_dTrigTimeSec, len);
        if (aided < 0.0) aided += len;
        // The two phases should add up to a whole code. With 1023 chips, 1000 and 22 leave an
        // error of 1; 2 and 1 leave 1020, which wraps to -3.
        double err = len - m - aided;
        if (err > len / 2.0) err -= len;
        m_otAidUnc.m_fCodeErrChips = (float)err;
        m_otAidUnc.m_fCodeErrDelays = (float)(err * GetCodeUnitsPerChip());
        ZR_LOG(119, "PRN%02dAidingCodeErr: chips=%.3f delays=%.3f\n", m_ucPrn, err,
               (double)m_otAidUnc.m_fCodeErrDelays);
    }
    if (m_otAidUnc.m_bUsable)
        ZR_LOG(119, "PRN%02dAidingUnc: DopplerUnc=%.2f ppb,  RangeUnc=%.2f chips\n", m_ucPrn,
               second.m_dDopplerUnc * 1e9, rngChips);
}

void ZrDspTrk::ApplySlaveAiding() {
    ZrMeAcqWindow w;
    ZrUtlSet96 none;
    // The window manager fills the window from what it has even when it answers false.
    m_pAidFilter->GetMeCurrAcqWindow(m_ucSvId, w, m_dTimeStampSecs * 1000.0, none);
    double d = w.m_dTrigTimeSec - m_dTimeStampSecs;
    // Only the part below one millisecond counts, as the code repeats each millisecond. An offset
    // of 2.0009 s leaves 0.9 ms or 920.7 chips, which wraps to -102.3.
    d -= floor(d * 1000.0) / 1000.0;
    double chips = fmod(d * 1023000.0, 1023.0);
    if (chips >= 511.5) chips -= 1023.0;
    if (chips < -511.5) chips += 1023.0;
    ZR_LOG(
        119,
        "DH Chan %02u PRN %02u> Slave channel - pilot window manager aiding available at target time = %lu\n",
        (unsigned)m_cChan, (unsigned)m_ucPrn, (unsigned long)(u32)(s64)(m_dTimeStampSecs * 1000.0));
    // A code offset of 0.01 units or less is not worth a command; the Doppler is set in either
    // case.
    if (fabs(chips * GetCodeUnitsPerChip()) > 0.01) m_otTrkAiding.Set(6, chips * GetCodeUnitsPerChip());
    m_otTrkAiding.Set(11, w.m_dDoppler);
}

// ---- States -------------------------------------------------------------------------

ZrHsmPseudoState ZrDspTrk::Initial(ZrHsm* me, const ZrHsmEvent*) {
    me->InitTran(&Running);
    return ZR_HSM_HANDLED;
}

ZrHsmPseudoState ZrDspTrk::Running(ZrHsm* me, const ZrHsmEvent* e) {
    ZrDspTrk* d = static_cast<ZrDspTrk*>(me);
    me->m_trace.LogState("TrackRunning", e);
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            ZrMeAcqWindow w;
            ZrUtlSet96 opts;
            if (d->m_otCreator.IsMember(ZRDSP_TRK_CF_FORCE_WIN)) opts.Insert(0);
            d->m_pAidFilter->GetMeCurrAcqWindow(d->m_ucSvId, w, (double)d->m_pSrchObj->GetTargetTimeLms(),
                                                opts);
            d->ParameterInitialization(w);
            // The first report gets 3 * 1000 + 1500 = 4500 ms to arrive. Later packets rearm the
            // timer with 5 * 1000 + 1500 = 6500 ms.
            d->ArmChanTimeout(3u * d->m_usRptPeriodMs + 1500u);
            ZR_LOG(119, "TrkRunning entry SvId %02u [IsGlns %s, Realign %s]  \n", (unsigned)d->m_ucSvId,
                   d->m_bIsGlonass ? "true" : "false", d->m_bRealign ? "true" : "false");
            // The start is shifted before GetAidTime is asked: SBAS by 0 to 3 ms, a realigned
            // GLONASS track by one 10 ms bit. The factor 1 - Doppler turns signal time into
            // receiver time.
            if (d->m_bIsSbas) w.m_dTrigTimeSec += d->m_ucMsOffset / 1000.0 * (1.0 - w.m_dDoppler);
            if (d->m_bIsGlonass && d->m_bRealign) w.m_dTrigTimeSec += 0.01 * (1.0 - w.m_dDoppler);
            double trig = d->GetAidTime(w);
            d->StartTrack(d->m_otTrkParams, trig, w.m_dDoppler);
            d->ReportChanStart(w);
            return ZR_HSM_HANDLED;
        }
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        case AI2DSP_GOT_PACKET_SEQ_OK:
        case AI2DSP_GOT_PACKET_SEQ_NO: {
            if (e->signal == AI2DSP_GOT_PACKET_SEQ_NO) d->m_bTrigSeen = 0;
            const ZrMeRspPacket& p = d->m_pAsicCtx->m_rRouter.GetRspPacket();
            if (p.GetKey() == ZRDSP_KEY_TRIGGER) {
                d->RegroupChannel();
                d->ProcessTrigger(p);
            } else if (p.GetKey() == ZRDSP_KEY_TRK_REPORT) {
                // The chip numbers channels from 1 here, so a report for channel 3 carries 4. A
                // report with 0 or another channel's number returns early and does not rearm the
                // timeout.
                if (p.GetChannel() == 0) return ZR_HSM_HANDLED;
                zrdsp_set_pair_clear(d->m_otFailFlags);
                d->m_bWaitToDie = 0;
                if (p.GetChannel() != (u8)(d->m_cChan + 1)) return ZR_HSM_HANDLED;
                bool negTrig = d->m_dTrigTimeSecs < 0.0;
                zrdsp_set_pair_update(d->m_otFailFlags, ZRDSP_TRK_FF_NEG_TRIG, negTrig);
                d->ProcessTrackReport(p);
                // This must follow ProcessTrackReport, which clears m_bWaitToDie when it begins.
                // The report is still processed, but a track with a negative trigger time ends
                // after it.
                if (negTrig) d->m_bWaitToDie = 1;
                ZR_LOG(119, "DSPTrk%02d, chan0 %hd, FailFlags: %s\n", d->m_ucPrn, (short)d->m_cChan,
                       zrdsp_flag_letters(d->m_otFailFlags));
                if (d->m_bRestart) d->PostToSo(DSP2SO_RESTARTME_FROM_AIDING, 0);
                d->ArmChanTimeout(5u * d->m_usRptPeriodMs + 1500u);
                if (d->m_bWaitToDie) {
                    ZR_LOG(119, "DSPTrkFailed%02dWaitToDie, chan0 %hd\n", d->m_ucPrn, (short)d->m_cChan);
                    d->ReportNoEnergy();
                    me->TranDyn(&WaitHereToBeKilled);
                }
                return ZR_HSM_HANDLED;
            }
            d->ArmChanTimeout(5u * d->m_usRptPeriodMs + 1500u);
            return ZR_HSM_HANDLED;
        }
        case DSP2DSP_CHAN_TIMEOUT:
            ZR_LOG(119, "DH Chan %02u PRN %02u> DSP2DSP_CHAN_TIMEOUT, calling ReportNoEnergy\n",
                   (unsigned)d->m_cChan, (unsigned)d->m_ucPrn);
            // A silent channel ends like a failed report: fail flag, no energy reported, then the
            // waiting state.
            d->m_bWaitToDie = 1;
            zrdsp_set_pair_update(d->m_otFailFlags, ZRDSP_TRK_FF_TIMEOUT, true);
            ZR_LOG(119, "DSPTrkFailed%02d, chan0 %hd, FailFlags: %s\n", d->m_ucPrn, (short)d->m_cChan,
                   zrdsp_flag_letters(d->m_otFailFlags));
            d->ReportNoEnergy();
            me->TranDyn(&WaitHereToBeKilled);
            return ZR_HSM_HANDLED;
        case AI2DSP_IQ_DUMP:
            d->ProcessIqDump(d->m_pAsicCtx->m_rRouter.GetRspPacket(), 0xFFFF);
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

// The object stays here until it is destroyed. Entry disarms the timer so that no timeout follows,
// and reports that still arrive are no longer processed.
ZrHsmPseudoState ZrDspTrk::WaitHereToBeKilled(ZrHsm* me, const ZrHsmEvent* e) {
    ZrDspTrk* d = static_cast<ZrDspTrk*>(me);
    me->m_trace.LogState("TrackWaitHereToBeKilled", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            d->m_otTimer.Disarm();
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

// Gives the report processing in the other source access to the carrier table above.
double zrdsp_trk_carrier_hz(u8 sv) {
    return CarrierOfSv(sv);
}
double zrdsp_trk_c() {
    return kC;
}
