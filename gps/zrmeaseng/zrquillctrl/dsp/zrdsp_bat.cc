// Block bit alignment: construction, states, the block program, block accumulation and
// the bit-alignment decision.
#include <math.h>
#include <string.h>

#include "zrdsp_bat.h"
#include "zrme_srchobj.h"
#include "zrutl_log.h"

// Tracks one satellite in fixed-length blocks and decides from the results whether the channel
// keeps running. On entry to Running the chip is programmed from the acquisition window; after
// that each packet drives the work. PacketBLK accepts blocks in numbered order and adds them into
// sums shared by the whole cycle, and the last block of a cycle lets Running call
// ProcessMeasurement. Separately, each mini-CV packet feeds CheckNavQualityBitSync, which builds a
// bit-edge histogram over many packets. A timeout, a finished measurement that asks to stop, or a
// misplaced bit edge moves the channel to WaitHereToBeKilled, which has no way out of its own.
static void zrdsp_bat_hook() {}

// Init() must run before StartAndRegister(), because the entry step of Running programs the chip
// from members that Init() sets, such as the two loop bits.
ZrDspBat::ZrDspBat(u8 svId, s8 chan, u8 group, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,
                   ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96& options, bool toAcqMgr)
    : ZrDspBase(chan, ZRDSP_LOG_CODE, svId, chan, true, group, toAcqMgr, soIdx, router, aidFilter, srchObj,
                ctx, options, 0, 0, 0),
      m_otDspFilt(this, aidFilter, svId, chan) {
    CheckPatch(&zrdsp_bat_hook);
    // Block alignment has no SBAS form.
    ZR_ASSERT(!zrme_is_sbas(svId));
    m_otBlockFlags.Clear();
    m_otCorrVecRec.Init(svId, (u8)chan);
    m_otMiniCv.Clear();
    Init();
    StartAndRegister(&Initial);
}

ZrDspBat::~ZrDspBat() {}

// Used for log text. Every GLONASS satellite comes out as 255, so the channel number is what tells
// two of them apart in the log.
u32 ZrDspBat::PrnForLog() const {
    if (m_bIsGlonass) return 255;
    if (zrme_is_qzss(m_ucSvId)) return m_ucSvId + 127u;
    return m_ucSvId;
}

double ZrDspBat::CarrierOfSv() const {
    // The GLONASS frequency number is the satellite id less 59, in steps of 562.5 kHz: id 59 gives
    // 1602 MHz, id 60 gives 1602.5625 MHz and id 58 gives 1601.4375 MHz. StartBat sends the chip
    // the same difference, so the two must change together.
    if (m_bIsGlonass) return 1602e6 + (double)((s32)m_ucSvId - 59) * 562500.0;
    return (double)1575.42e6f;
}

// Puts every loop, lock and sum member back to its start value and ends in ResetCycle(). The track
// parameters are left all zero here; SetupFromWindow must fill them before ProgramBatTrack reads
// them.
void ZrDspBat::Init() {
    m_ucAlgo = ZRDSP_BAT_ALGO;
    memset(&m_otParams, 0, sizeof(m_otParams));
    m_fISum = m_fQSum = 0.0f;
    memset(m_aulBitCnt, 0, sizeof(m_aulBitCnt));
    memset(m_aaulBits, 0, sizeof(m_aaulBits));
    memset(m_aucCountSum, 0, sizeof(m_aucCountSum));
    memset(m_aulLssSum, 0, sizeof(m_aulLssSum));
    memset(m_aaulMagSum, 0, sizeof(m_aaulMagSum));
    memset(m_aaulLastMag, 0, sizeof(m_aaulLastMag));
    m_bPhaseRolled = 0;
    m_sLastDisc = m_sLastDiscLo = 0;
    m_ulLastW4 = 0;
    m_ulBadBlocks = 0;
    m_ucLssCoh = 0;
    m_dCarrPhase = 0.0;
    m_usLastCarrWord = m_usLastFllWord = 0;
    m_dCycleStartCode = m_dLockStartCode = m_dLockStartPhase = m_dPhaseCopy = 0.0;
    m_bPhaseValid = m_bNewLock = m_bLock = 0;
    m_fPhaseVar = 0.0f;
    m_cWildA = m_cWildB = 0;
    m_ucDiffState = 0;
    m_usWeakLssCnt = 0;
    m_ucInvalidCnt = 0;
    m_ucLoopBit1 = 0;
    m_ucLoopBit2 = 1;
    m_bFirstMeas = 1;
    m_otCorrVecRec.Init(m_ucSvId, (u8)m_cChan);
    m_trace.LogState("BAT_initial", nullptr);
    ResetCycle();
    ZR_LOG(119, "Size,m_otDspFilt,%ld\n", (long)sizeof(m_otDspFilt));
}

// The full reset: unlike RestartCycle() it also drops the bit-edge histogram, its packet count,
// the expected peak and the block records.
void ZrDspBat::ResetCycle() {
    m_ulTriBlockNum = 0;
    m_ucBlockCnt = 1;
    m_ucExpectedPeak = 0;
    ClearBlockRecords();
    m_otBlockFlags.Clear();
    // With this flag set, the next block replaces the cycle's sums instead of adding to them,
    // which is why the sums themselves need no clearing here.
    m_otBlockFlags.Insert(ZRDSP_BAT_BF_NEW_CYCLE);
    for (float& v : m_afTriangle) v = 0.0f;
}

// Drops the cycle in progress but keeps the histogram in m_afTriangle, so one lost or odd block
// does not throw away the progress made towards bit sync.
void ZrDspBat::RestartCycle() {
    m_ucBlockCnt = 1;
    m_otBlockFlags.Insert(ZRDSP_BAT_BF_NEW_CYCLE);
    ClearCorrVecValues();
}

void ZrDspBat::ClearCorrVecValues() {
    m_otCorrVecRec.m_ulMask = 0;
    m_otCorrVecRec.m_usLen = 0;
    memset(m_otCorrVecRec.m_aausVec, 0, sizeof(m_otCorrVecRec.m_aausVec));
}

void ZrDspBat::ClearBlockRecords() {
    memset(m_aotBlock, 0, sizeof(m_aotBlock));
}

// Shifts left for positive n and right for negative n. Bits lost to the right are dropped (5 by -1
// gives 2), while any bit lost to the left turns the result into all ones: 0x80 by 24 gives
// 0x80000000, but by 25 gives 0xFFFFFFFF.
u32 ZrDspBat::ShiftSat(u32 value, s8 n) {
    if (n < 0) return n <= -32 ? 0 : value >> (u32)(-n);
    if (n == 0) return value;
    // Counts of 32 or more are handled apart because C++ leaves such a shift of a 32-bit value
    // undefined. Zero stays zero however far it is shifted.
    if (n >= 32) return value ? 0xFFFFFFFFu : 0;
    u32 out = value << (u32)n;
    return (out >> (u32)n) == value ? out : 0xFFFFFFFFu;
}

// Turns the acquisition window into the block program. It must run before StartBat, and before
// anything that uses m_usBlockMs, such as the first timeout in Running.
void ZrDspBat::SetupFromWindow(const ZrMeAcqWindow& win) {
    TimeTagBitAligned = win.m_otFlags.IsMember(4);
    DecodeQual = win.m_otFlags.IsMember(1);
    NavQual = win.m_otFlags.IsMember(3);
    m_usBlockMsPrev = 1000;
    // 200 ms holds a whole number of data bits in both systems: 10 bits of 20 ms, or 20 GLONASS
    // bits of 10 ms. PacketBLK relies on this when it works out the bits per block.
    m_usBlockMs = 200;
    static const u8 kBytes[7] = {0, 30, 0, 1, 1, 1, 1};
    memcpy(m_otParams.m_aucB, kBytes, sizeof(kBytes));
    m_otParams.m_aucB[7] = 1;
    m_otParams.m_fPllBwHz = 9.0f;
    m_otParams.m_fFllBwHz = 3.0f;
    m_ucMsPerBit = m_bIsGlonass ? 10 : 20;
    // Depends on byte 7, so that byte has to be set first. PacketBLK later uses this result as the
    // number of coherent steps and reads a zero as 1.
    m_otParams.m_aucB[8] = (u8)DecodeMarkedField(GetCohWordB(TimeTagBitAligned, m_otParams.m_aucB[7]));
    m_bProgrammed = 1;
    m_bHaveCarrier = 1;
    // The increment is the base frequency to which PacketBLK adds its measured offset. The scale,
    // together with m_bProgrammed, lets ProcessTrigger work out the code phase advance.
    m_ulCarrierInc = zrdsp_carrier_inc_for(*m_pAsicCtx, m_ucSvId, win.m_dDoppler);
    m_ulCarrierScale = zrdsp_carrier_scale(*m_pAsicCtx, true, win.m_dDoppler, GlonassMode());
    m_otDspFilt.Init(win.m_dDoppler, m_ucSvId, m_cChan);
}

// Sends the whole program to the channel. The command carrying the trigger time goes last, so the
// channel is fully set up before it is told when to start.
void ZrDspBat::StartBat(double trigTime, double doppler, const ZrDspTrkParams& prm) {
    const u8 mode = 7;
    ZrMeCmdMsg52 clr(0, 0, 0, *m_pAsicCtx);
    clr.Send((u8)m_cChan);
    ProgramM3Track(prm.m_aucB[7], mode, mode, doppler);
    if (m_bIsGlonass) {
        ZrMeCmdMsg55 g((s32)m_ucSvId - 59, 0, 0, *m_pAsicCtx);
        g.Send((u8)m_cChan);
    }
    ProgramBatTrack(prm);
    if (m_otOptions.IsMember(3)) {
        ZrMeCmdMsg32 m(1, *m_pAsicCtx);
        m.Send((u8)m_cChan);
    }
    ZR_LOG(ZRDSP_BAT_LOG, "StartBat (PRN %hu chan %hu): dTrigTime = %.12f dDopplerPpb = %.3f\n",
           (unsigned short)PrnForLog(), (unsigned short)m_cChan, trigTime, doppler * 1e9);
    ZrMeCmdMsg29 go(trigTime, 4, *m_pAsicCtx);
    go.Send((u8)m_cChan);
    ReportEpochCntReset();
}

// Packs the loop gains, block length and thresholds into one track command. Fields not assigned
// below go out as zero, since the structure is zero-initialised.
void ZrDspBat::ProgramBatTrack(const ZrDspTrkParams& prm) {
    // The interval is used as a divisor throughout, so a zero is read as 1.
    const u32 t = prm.m_aucB[7] ? prm.m_aucB[7] : 1;
    const u32 k = 5;
    // With the 9 Hz and 3 Hz set by SetupFromWindow and t = 1, w1 is 0.0108 and w2 is 0.00567. The
    // first three gains then round to 1416, 15 and 3, and the two W5 gains to 2676 and 107.
    const double w1 = prm.m_fPllBwHz * 1.2 * t * 0.001;
    const double w2 = prm.m_fFllBwHz * 1.89 * t * 0.001;
    // Adding 0.5 before the cut rounds to nearest, which holds for non-negative values. Results
    // above 65535 would lose their high bits, so wider bandwidths or longer intervals need a check
    // of every gain.
    auto coef = [](double v) { return (u16)(u32)(v + 0.5); };
    const u32 bitMs = m_bIsGlonass ? 10 : 20;
    ZrMeCmdTrackParams c = {};
    const bool on = prm.m_aucB[0] != 0;
    c.m_ucW0B5To7 = on ? 2 : 0;
    c.m_ucW0B30To31 = on ? 2 : 0;
    c.m_ucW0B28To29 = on ? 2 : 1;
    c.m_ucW0B0To4 = (u8)(bitMs / t);
    c.m_ucW1B25 = m_ucLoopBit1;
    c.m_ucW1B26 = m_ucLoopBit2;
    c.m_usW0B16To27 = (u16)(m_usBlockMs / t);
    c.m_ucW0B8To15 = 0;
    c.m_usW4Lo = coef(w1 * 131072.0);
    c.m_usW4Hi = coef(w1 * w1 * 131072.0);
    c.m_usFlagHi = coef(w1 * w1 * w1 * 2621440.0);
    c.m_usW5Lo = coef(w2 * 1048576.0 * 0.45015815);
    c.m_usW5Hi = coef(k * 2097152.0 * w2 * w2 / M_PI);
    c.m_ucW1B27To31 = 10;
    c.m_ulW3 = GetCohWordB(1, t);
    c.m_ucFlagB15 = prm.m_aucB[6];
    c.m_ucFlagB7 = prm.m_aucB[3];
    // Bytes 5 and 4 take effect only while bytes 6 and 3, respectively, are set; otherwise their
    // fields go out as zero.
    c.m_ucFlagB14 = prm.m_aucB[6] ? prm.m_aucB[5] : 0;
    c.m_ucFlagB6 = prm.m_aucB[3] ? prm.m_aucB[4] : 0;
    c.m_ucFlagB13 = 0;
    c.m_ucFlagB5 = prm.m_aucB[2];
    c.m_ucFlagB8To12 = (u8)k;
    c.m_ucFlagB0To4 = 5;
    // The ratio is sent as a 25-bit fraction, 33554432 being 2^25. Byte 1 is 30 and t is 1, so 30
    // / 1000 becomes 1006632 after the fraction is cut.
    c.m_ulW1B0To24 = (u32)((double)prm.m_aucB[1] / (1000.0 / t) * 33554432.0) & 0x1FFFFFF;
    // Without a threshold table, words 6 and 7 stay zero. With one, each word carries two 16-bit
    // halves, the low half from the call with 0 and the high half from the call with 1.
    if (m_pThresholds) {
        u32 cnt = bitMs / t;
        float pPll = DbmToPower(m_pThresholds->m_afDbm[3], (float)t);
        float pFll = DbmToPower(m_pThresholds->m_afDbm[2], (float)t);
        u32 lo = (u32)(zrdsp_isqrt_q8(GetSignalPower(pPll, t, cnt, 0) / 256.0f) * 16.0f) & 0xFFFF;
        u32 hi = (u32)(zrdsp_isqrt_q8(GetSignalPower(pPll, t, cnt, 1) / 256.0f) * 16.0f) & 0xFFFF;
        c.m_ulW6 = lo | (hi << 16);
        u32 flo = zrdsp_compress16((u32)GetSignalPower(pFll, t, cnt, 0));
        u32 fhi = zrdsp_compress16((u32)GetSignalPower(pFll, t, cnt, 1));
        c.m_ulW7 = flo | (fhi << 16);
    }
    u32 fam = m_pAsicCtx->m_rCfg.m_eChipType;
    bool small = fam == 1 || fam == 2 || fam == 4;
    c.m_usW2Lo = small ? 832 : 1248;
    c.m_usW2Hi = small ? 512 : 352;
    ZrMeCmdProgramTrack prog(c, *m_pAsicCtx);
    prog.Send((u8)m_cChan);
    ZrMeCmdMsg17 m(0x110011, *m_pAsicCtx);
    m.Send((u8)m_cChan);
}

// Publishes two empty reports with zero epoch and system counts, differing only in the ZRME_RPT_A
// flag. Nothing is sent when m_bNoSo is set.
void ZrDspBat::ReportEpochCntReset() {
    if (m_bNoSo) return;
    ZrMeChanMeasRpt a, b;
    a.m_ucChan = b.m_ucChan = (u8)m_cChan;
    a.m_usSvId = b.m_usSvId = m_ucSvId;
    a.m_ulEpochCnt = b.m_ulEpochCnt = 0;
    a.m_ulSysCnt = b.m_ulSysCnt = 0;
    a.m_dTimeStampSecs = b.m_dTimeStampSecs = m_dTimeStampSecs;
    a.m_otFlags.Insert(ZRME_RPT_A);
    a.m_otFlags.Insert(ZRME_RPT_EMPTY);
    b.m_otFlags.Insert(ZRME_RPT_EMPTY);
    m_pAidFilter->SetChanMeasRpt(a, b);
}

// Chooses between the discriminator's frequency and the one from the block's phase. Readings of
// 32767, -32767 and -32768 count as no reading, and the phase value is then used.
double zrdsp_bat_offset_hz(bool discPresent, s16 discWord, double phaseHz, u32 cohMs) {
    if (!discPresent || discWord == 32767 || discWord < -32766) return phaseHz;
    // The word is a fraction of a turn per coherent interval. 655 over 1 ms is about 10 Hz: with a
    // phase value of 20 Hz the result is 10 Hz, but with 60 Hz the gap exceeds 30 Hz and 60 Hz is
    // kept.
    const double d = (double)discWord / 65536.0 * 1000.0 / (cohMs ? cohMs : 1);
    return fabs(phaseHz - d) <= 30.0 ? d : phaseHz;
}

// ---- Block packets -------------------------------------------------------------------

bool ZrDspBat::PacketBLK(const ZrMeRspPacket& p) {
    const ZrMeAsicCfg& cfg = m_pAsicCtx->m_rCfg;
    if (!m_bFirstBlock) {
        // Taken before ProcessChanTime adds this block's share, so it holds the code phase at the
        // start of the cycle.
        if (m_ucBlockCnt == 1) m_dCycleStartCode = m_dCodePhaseAcc;
        ProcessChanTime(p);
    }
    // A block that does not match the program is the chip's fault: it is counted and the
    // cycle starts again, as for a block out of sequence.
    if (p.GetChannel() == 0 || 2 * p.GetTrkRptW2Bits21To22() + 1 != m_ucM3Dlys) {
        ++m_ulBadBlocks;
        ZR_LOG(ZRDSP_BAT_LOG,
               "BAT: PRN %u chan %u block with %u delays, programmed %u: cycle restarted (%lu)\n",
               PrnForLog(), (unsigned)m_cChan, 2 * p.GetTrkRptW2Bits21To22() + 1, (unsigned)m_ucM3Dlys,
               (unsigned long)m_ulBadBlocks);
        RestartCycle();
        return false;
    }
    const bool first = m_otBlockFlags.IsMember(ZRDSP_BAT_BF_NEW_CYCLE);
    // The first block's flags settle the packet layout for the whole cycle: which bit streams,
    // discriminator and second magnitude set are present. The two flags below this step are
    // refreshed from each block instead.
    if (first) {
        m_otBlockFlags.Clear();
        if (p.GetTrkRptW2Bit31()) m_otBlockFlags.Insert(ZRDSP_BAT_BF_S1);
        if (p.GetTrkRptW2Bit30()) m_otBlockFlags.Insert(ZRDSP_BAT_BF_S2);
        if (p.GetTrkRptW2Bit29()) m_otBlockFlags.Insert(ZRDSP_BAT_BF_S3);
        if (p.GetTrkRptW2Bit28()) m_otBlockFlags.Insert(ZRDSP_BAT_BF_S4);
        if (p.GetTrkRptW2Bit23()) m_otBlockFlags.Insert(ZRDSP_BAT_BF_DISC);
        if (p.GetTrkRptW3Bit31()) m_otBlockFlags.Insert(ZRDSP_BAT_BF_SET2);
    }
    if (p.GetTrkRptW2Bit27())
        m_otBlockFlags.Insert(ZRDSP_BAT_BF_B6);
    else
        m_otBlockFlags.Remove(ZRDSP_BAT_BF_B6);
    if (p.GetTrkRptW3Bit23())
        m_otBlockFlags.Insert(ZRDSP_BAT_BF_LSS);
    else
        m_otBlockFlags.Remove(ZRDSP_BAT_BF_LSS);
    const bool disc = m_otBlockFlags.IsMember(ZRDSP_BAT_BF_DISC);

    const u32 c1 = p.GetTrkRptW3Bits16To22(), c2 = p.GetTrkRptW3Bits24To30();
    if (first) {
        m_aucCountSum[0] = (u8)c1;
        m_aucCountSum[1] = (u8)c2;
    } else {
        m_aucCountSum[0] = (u8)(m_aucCountSum[0] + c1);
        m_aucCountSum[1] = (u8)(m_aucCountSum[1] + c2);
    }

    // The two exponent fields give a shift from -15 to 23. Fields of 4 and 18 give 2, so a
    // mantissa of 100 becomes 400. An 8-bit mantissa shifted by 23 still fits in 32 bits.
    const s8 e = (s8)((s32)p.GetTrkRptW2Bits24To26() + 16 - (s32)p.GetTrkRptW2Bits16To20());
    const u32 p1 = ShiftSat(p.GetTrkRptW3Bits0To7(), e);
    const u32 p2 = ShiftSat(p.GetTrkRptW3Bits8To15(), e);
    (void)p1;

    const u32 t = m_otParams.m_aucB[7] ? m_otParams.m_aucB[7] : 1;
    const double angle = (double)p.GetTrkRptW2Scaled(cfg) / 65536.0 * 2.0 * M_PI;
    const float i = (float)(p2 * cos(angle)), q = (float)(p2 * sin(angle));
    if (first) {
        m_fISum = i;
        m_fQSum = q;
    } else {
        m_fISum += i;
        m_fQSum += q;
    }
    const float mag = sqrtf(m_fISum * m_fISum + m_fQSum * m_fQSum);
    // A turn measured over t ms becomes Hz: a quarter turn at t = 1 is 250 Hz, and the result
    // cannot go beyond 500 Hz either way. The summed value is for the log, while the single-block
    // value on the next line feeds the offset.
    const double frqSum = atan2(m_fQSum, m_fISum) / (2.0 * M_PI) * 1000.0 / t;
    const double frqBlk = atan2(q, i) / (2.0 * M_PI) * 1000.0 / t;
    ZR_LOG(ZRDSP_BAT_LOG, "<BAT::PacketBLK><%d,%d> <Pwr=%lu> <Mag=%f> <Frq=%f,%f> <ACC>\n", (int)PrnForLog(),
           (int)m_ucBlockCnt, (unsigned long)p2, (double)mag, frqBlk, frqSum);

    // Frequency for the clock model, from this block alone.
    const u32 coh = m_otParams.m_aucB[8] ? m_otParams.m_aucB[8] : 1;
    const float amp = sqrtf(i * i + q * q) * 256.0f;
    const s16 discWord = p.GetTrkRptW5HiScaled(cfg);
    const float snr = GetM3Snr(amp, t, (u16)(200 / coh), (u8)coh, 0, true);
    const float ss = zrdsp_ratio_to_db(snr, (float)(t * coh));
    const double offset = zrdsp_bat_offset_hz(disc, discWord, frqBlk, t);
    const double carrier = CarrierOfSv();
    const double ratio = (CarrierIncToFreq(m_ulCarrierInc) + offset) / carrier;
    // The uncertainty falls with the square root of the SNR: 100 gives 1.1e-10, and the floor
    // below takes over near 121. A zero or negative SNR gives 1.0, which also avoids the division
    // and the root.
    double unc = snr > 0.0f ? 1.1e-9 / sqrt(snr) : 1.0;
    if (unc < 1.0006922632272405e-10) unc = 1.0006922632272405e-10;
    if (IsFirstFix()) {
        const double osc = m_pAidFilter->GetClkDynamics().m_dRate;
        // A signal above -146 dBm is enough by itself. Down to -152 dBm it is used only when the
        // clock rate is larger than 4e-9 in size, so -150 dBm passes with a rate of 5e-9 but not
        // with 1e-9.
        if (ss > -146.0f || (fabs(osc) > 4e-9 && ss > -152.0f))
            m_pAidFilter->SetFreqMeas(m_ucSvId, (float)ratio, (float)unc, (float)m_dTimeStampSecs);
    }

    // Magnitude sets.
    u32 w = disc ? 6 : 5;
    u32 mags[2][ZRDSP_BAT_MAGS] = {};
    const u32 n = m_ucM3Dlys < (u32)ZRDSP_BAT_MAGS ? (u32)m_ucM3Dlys : (u32)ZRDSP_BAT_MAGS;
    // From here w is a cursor through the packet. Each optional section must move it by its exact
    // length and in this order: magnitudes, second set, LSS, bit streams, block word. A wrong step
    // would make the block number below be read from another word.
    w += p.GetTrkRptMagnitudes(w, n, mags[0]);
    if (m_otBlockFlags.IsMember(ZRDSP_BAT_BF_SET2)) w += p.GetTrkRptMagnitudes(w, n, mags[1]);
    memcpy(m_aaulLastMag, mags, sizeof(mags));

    if (m_otBlockFlags.IsMember(ZRDSP_BAT_BF_LSS)) {
        u32 c[4] = {}, coh = 0;
        // Braced initialisers are evaluated left to right, so GetTrkRptLss has run before c[0] to
        // c[3] are read. Rewriting this as ordinary call arguments would lose that guarantee.
        const u32 v[ZRDSP_BAT_LSS] = {p.GetTrkRptLss(w, c, &coh), c[0], c[1], c[2], c[3]};
        m_ucLssCoh = (u8)coh;
        for (u32 k = 0; k < ZRDSP_BAT_LSS; ++k) m_aulLssSum[k] = first ? v[k] : m_aulLssSum[k] + v[k];
        w += 2;
    }

    if (first) {
        memset(m_aulBitCnt, 0, sizeof(m_aulBitCnt));
        memset(m_aaulBits, 0, sizeof(m_aaulBits));
    }
    const u32 bitMs = m_bIsGlonass ? 10 : 20;
    const u32 nb = m_usBlockMs / bitMs;
    // The streams are read from the highest number down, and an absent one takes up no words. The
    // loop number serves both as the flag to test and, less one, as the buffer index.
    for (s32 s = ZRDSP_BAT_STREAMS; s >= 1; --s) {
        if (!m_otBlockFlags.IsMember((u32)s)) continue;
        ZrUtlBitBuffer buf;
        buf.Init(m_aaulBits[s - 1], sizeof(m_aaulBits[s - 1]));
        // Writing resumes where the previous block stopped, so a stream's bits form one run over
        // the cycle.
        buf.Seek(m_aulBitCnt[s - 1]);
        // A buffer already full takes no more: the cycle's count of bits stays what fits.
        if (buf.Cursor() + nb <= buf.Capacity()) p.GetDataBitBuffer(w, nb, buf);
        // Each stream fills whole words, so 10 or 20 bits both take one. The cursor moves even
        // when the buffer was full and the bits were not copied, because the words are still in
        // the packet.
        w += (nb + 31) / 32;
        m_aulBitCnt[s - 1] = buf.Cursor();
    }

    const u32 blkWord = p.GetWord(w);
    const u32 blk = blkWord & 7;
    // A number out of range is counted here and needs no return of its own: m_ucBlockCnt stays
    // within 1 to ZRDSP_BAT_BLOCKS, so the comparison below fails and restarts the cycle.
    if (blk < 1 || blk > ZRDSP_BAT_BLOCKS) {
        ++m_ulBadBlocks;
        ZR_LOG(ZRDSP_BAT_LOG, "BAT: PRN %u chan %u block number %u: cycle restarted (%lu)\n", PrnForLog(),
               (unsigned)m_cChan, (unsigned)blk, (unsigned long)m_ulBadBlocks);
    }
    // Sums already changed by the rejected block do no harm, since the restart makes the next
    // block overwrite them. A block 1 that arrives while block 3 is expected is dropped as well,
    // and the cycle begins at the following block 1.
    if (blk != m_ucBlockCnt) {
        RestartCycle();
        return false;
    }
    m_ucBlockCnt = (u8)(blk == ZRDSP_BAT_BLOCKS ? 1 : blk + 1);
    // Latched: a later block without the bit does not clear it.
    if ((blkWord >> 4) & 1) m_bPhaseRolled = 1;
    ZrDspBatBlockRec& r = m_aotBlock[blk - 1];
    r.m_ucMant1 = (u8)p.GetTrkRptW3Bits0To7();
    r.m_ucMant2 = (u8)p.GetTrkRptW3Bits8To15();
    r.m_ucExpA = (u8)p.GetTrkRptW2Bits16To20();
    r.m_ucExpB = (u8)p.GetTrkRptW2Bits24To26();
    r.m_bValid = 1;
    // The record keeps one slot pair per block (the sets as its halves) and pair 0 for
    // the cycle's sums; a cycle that never reached its measurement leaves stale slots.
    if (first) ClearCorrVecValues();
    m_otCorrVecRec.StoreVector(mags[0], ZRDSP_BAT_MAGS, 1, blk);
    m_otCorrVecRec.StoreVector(mags[1], ZRDSP_BAT_MAGS, 2, blk);
    if (first) memset(m_aaulMagSum, 0, sizeof(m_aaulMagSum));
    for (u32 s = 0; s < 2; ++s)
        for (u32 k = 0; k < ZRDSP_BAT_MAGS; ++k) m_aaulMagSum[s][k] += mags[s][k];
    // These last-block values are stored after the sequence check, so they come from accepted
    // blocks alone.
    m_sLastDisc = discWord;
    m_sLastDiscLo = p.GetTrkRptW5LoScaled(cfg);
    m_ulLastW4 = p.GetWord(4);
    // The cycle is complete: the next block 1 opens a new one whether or not a
    // measurement is made from this one.
    if (blk == ZRDSP_BAT_BLOCKS) m_otBlockFlags.Insert(ZRDSP_BAT_BF_NEW_CYCLE);
    return blk == ZRDSP_BAT_BLOCKS;
}

// ---- Bit alignment -------------------------------------------------------------------

bool ZrDspBat::CheckNavQualityBitSync() {
    // Adds one mini-CV packet to a histogram with one bin per millisecond of a data bit and tests
    // where its peak lies. Returns true when the channel must be stopped; false covers both a good
    // edge and a test not yet passed.
    const u32 h = m_bIsGlonass ? 10 : 20;
    const s32 tol = m_bIsGlonass ? 3 : 5;
    const unsigned prn = PrnForLog();
    ++m_ulTriBlockNum;
    u32 pos = 0;
    float max = 0.0f;
    for (u32 i = 0; i < h; ++i) {
        m_afTriangle[i] += (float)m_otMiniCv.m_aulValues[i];
        // The strict comparison keeps the earliest bin on a tie. If no bin is above zero, the
        // position stays 0 and the maximum 0.
        if (m_afTriangle[i] > max) {
            max = m_afTriangle[i];
            pos = i;
        }
    }
    // GLONASS takes the contrast of the latest packet, whereas the other systems use the histogram
    // summed so far.
    const float contrast = m_bIsGlonass ? m_otMiniCv.m_fRatio : ComputeBitContrast(m_afTriangle, h);
    const float need = GetRefPowerB();
    ZR_LOG(ZRDSP_BAT_LOG, "BAT: PRN %u MaxPos = %u BlockNum = %lu MaxVal = %.6e ContrastRatio = %.6e\n", prn,
           (unsigned)pos, (unsigned long)m_ulTriBlockNum, (double)max, (double)contrast);
    ZR_LOG(ZRDSP_BAT_LOG, "BAT: PRN %u Check contrast = %.6e, need %.6e for nav quality bit sync\n", prn,
           (double)contrast, 1.475);
    ZR_LOG(ZRDSP_BAT_LOG, "BAT: PRN %u Check max val = %.6e, need %.6e for nav quality bit sync\n", prn,
           (double)max, (double)need);
    // At least three packets are needed, so one or two strong ones cannot decide the edge.
    if (m_ulTriBlockNum > 2 && contrast >= 1.475f && max >= need) {
        ZR_LOG(ZRDSP_BAT_LOG, "BAT: PRN %u Nav quality OK ", prn);
        DecodeQual = NavQual = TimeTagBitAligned = 1;
        if (pos != m_ucExpectedPeak) {
            ZR_LOG(ZRDSP_BAT_LOG, "- WARNING: measured bit triangle max pos = %u, versus expected %u",
                   (unsigned)pos, (unsigned)m_ucExpectedPeak);
            m_ucExpectedPeak = (u8)pos;
        }
        ZR_LOG(ZRDSP_BAT_LOG, "\n");
        // The position is circular, so the upper half counts as early. With 20 bins, 18 becomes -2
        // and passes the limit of 5, while 12 becomes -8 and stops the channel. With 10 bins, 8
        // becomes -2 and passes the limit of 3.
        const s32 a = pos > h / 2 ? (s32)pos - (s32)h : (s32)pos;
        if (a > tol || a < -tol) {
            ZR_LOG(ZRDSP_BAT_LOG,
                   "BAT: PRN %hu KILLING CHANNEL because nav quality bit alignment is %hd, max tolerable is "
                   "%hd\n",
                   (unsigned short)prn, (short)a, (short)tol);
            return true;
        }
        return false;
    }
    ZR_LOG(ZRDSP_BAT_LOG,
           "BAT: PRN %hu Nav quality test failed; DecodeQual = %hu, NavQual = %hu, TimeTagBitAligned = %hu\n",
           (unsigned short)prn, (unsigned short)DecodeQual, (unsigned short)NavQual,
           (unsigned short)TimeTagBitAligned);
    return false;
}

// ---- States --------------------------------------------------------------------------

ZrHsmPseudoState ZrDspBat::Initial(ZrHsm* me, const ZrHsmEvent*) {
    me->InitTran(&Running);
    return ZR_HSM_HANDLED;
}

ZrHsmPseudoState ZrDspBat::Running(ZrHsm* me, const ZrHsmEvent* e) {
    ZrDspBat* d = static_cast<ZrDspBat*>(me);
    me->m_trace.LogState("BatRunning", e);
    // 2500 ms: five 200 ms blocks plus 1500 ms of slack. The first wait, armed on entry, is 3 *
    // 200 + 1500 = 2100 ms.
    const u32 rearm = 5u * 200u + 1500u;
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            ZrMeAcqWindow w;
            ZrUtlSet96 none;
            d->m_pAidFilter->GetMeCurrAcqWindow(d->m_ucSvId, w, (double)d->m_pSrchObj->GetTargetTimeLms(),
                                                none);
            d->SetupFromWindow(w);
            d->ArmChanTimeout(3u * d->m_usBlockMs + 1500u);
            d->StartBat(d->GetAidTime(w), w.m_dDoppler, d->m_otParams);
            d->ReportChanStart(w);
            return ZR_HSM_HANDLED;
        }
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        case DSP2DSP_CHAN_TIMEOUT:
            d->ReportNoEnergy();
            me->TranDyn(&WaitHereToBeKilled);
            return ZR_HSM_HANDLED;
        case AI2DSP_GOT_PACKET_SEQ_NO:
        case AI2DSP_GOT_PACKET_SEQ_OK: {
            // A break in the packet sequence clears the trigger mark, but the packet itself is
            // still handled below.
            if (e->signal == AI2DSP_GOT_PACKET_SEQ_NO) d->m_bTrigSeen = 0;
            const ZrMeRspPacket& p = d->m_pAsicCtx->m_rRouter.GetRspPacket();
            p.WriteSlog();
            switch (p.GetKey()) {
                case ZRDSP_KEY_TRIGGER:
                    if (p.GetChannel() != 0) {
                        d->RegroupChannel();
                        d->ProcessTrigger(p);
                        d->ArmChanTimeout(rearm);
                    }
                    break;
                case ZRDSP_KEY_BAT_BLOCK:
                    // Packets number channels from 1 and m_cChan from 0, with 0 in a packet
                    // meaning no channel. The zero test must come first, as subtracting 1 from it
                    // could not give a valid index.
                    if (p.GetChannel() == 0 || p.GetChannel() - 1 != d->m_cChan) break;
                    // Renewed before the block is checked, so even a rejected block keeps the
                    // channel from timing out.
                    d->ArmChanTimeout(rearm);
                    // The order matters: PacketBLK must see every block, and ProcessMeasurement
                    // runs only once a cycle is complete. A negative trigger time ends the channel
                    // at that point without a measurement.
                    if (d->PacketBLK(p) && (d->m_dTrigTimeSecs < 0.0 || d->ProcessMeasurement(p))) {
                        d->ReportNoEnergy();
                        me->TranDyn(&WaitHereToBeKilled);
                    }
                    break;
                // The timeout is not renewed here, so mini-CV packets without blocks do not keep
                // the channel alive.
                case ZRDSP_KEY_MINI_CV:
                    d->ProcessMiniCv(d->m_otMiniCv, p);
                    if (d->CheckNavQualityBitSync()) {
                        d->ReportBadBitAlign();
                        me->TranDyn(&WaitHereToBeKilled);
                    }
                    break;
                default:
                    break;
            }
            return ZR_HSM_HANDLED;
        }
        case AI2DSP_IQ_DUMP:
            d->ProcessIqDump(d->m_pAsicCtx->m_rRouter.GetRspPacket(), 0xFFFF);
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

// A parking state: packets and timeouts are no longer handled here but passed to Top, so late ones
// cannot change the sums or send a second report from Running.
ZrHsmPseudoState ZrDspBat::WaitHereToBeKilled(ZrHsm* me, const ZrHsmEvent* e) {
    me->m_trace.LogState("BatWaitHereToBeKilled", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}
