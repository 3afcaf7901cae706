// 2-D bit synchronisation object: bit-phase energies over 31 frequency rows.
#include <float.h>
#include <math.h>

#include "zrdsp_bitsync.h"
#include "zrme_srchobj.h"
#include "zrutl_log.h"

// Does nothing when called; the constructor passes its address to CheckPatch.
static void zrdsp_2dbit_hook() {}

namespace {

// Signal strengths that pair index by index with the knots below, so the three tables must keep
// the same length and order. A normalised GPS peak of 3904 reads -150.
const float kGridValues[15] = {-160.0f, -157.5f, -155.0f, -152.5f, -150.0f, -147.5f, -145.0f, -142.5f,
                               -140.0f, -137.5f, -135.0f, -132.5f, -130.0f, -127.5f, -125.0f};
const float kGridKnotsGps[15] = {2363,  2520,  2785,  3221,  3904,  4920,  6357, 8331,
                                 11002, 14592, 19399, 25824, 34403, 45853, 61127};
const float kGridKnotsGln[15] = {1575, 1680, 1856,  2147,  2602,  3280,  4238, 5554,
                                 7334, 9728, 12932, 17216, 22935, 30568, 40751};

}  // namespace

// Takes no grid yet: Running's entry allocates it, so m_pGrid stays null until then.
ZrDsp2dbit::ZrDsp2dbit(u8 svId, s8 chan, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,
                       ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96& options, bool toAcqMgr,
                       u8 creatorByte, double lssBinTrigTime)
    : ZrDspBase(chan, ZRDSP_LOG_CODE, svId, chan, false, 0, toAcqMgr, soIdx, router, aidFilter, srchObj, ctx,
                options, 0, 0, 0),
      m_pGrid(nullptr),
      m_ulReports(0),
      m_ulMaxReports(0),
      m_ucGridCoh(1),
      m_ucGridMode(0),
      m_lBinStep(0),
      m_afM3Vec(),
      m_ucM3Len(0),
      m_dBinWidth(0.0),
      m_fDopUnc(0.0f),
      m_ucCreatorByte(creatorByte),
      m_dElapsed(0.0),
      m_dLssBinTrigTime(lssBinTrigTime),
      m_dProgDoppler(0.0),
      m_bDopChanged(0),
      m_ulBadRows(0) {
    CheckPatch(&zrdsp_2dbit_hook);
    m_ucAlgo = ZRDSP_2DBIT_ALGO;
    StartAndRegister(&Initial);
}

ZrDsp2dbit::~ZrDsp2dbit() {
    m_otClockTimer.Disarm();
    // The grid is held through WaitHereToBeKilled and goes back to its pool here. The null test
    // covers an object whose allocation failed.
    if (m_pGrid) m_pAsicCtx->m_rCfg.Free2dBitBuf(m_pGrid);
    m_pGrid = nullptr;
}

// Rows arrive from the centre outwards, alternating sides: 0 is the centre, 1 is one above, 2 one
// below, 3 two above, and so on. A number that falls off either end gives -1.
s32 ZrDsp2dbit::GridRowOf(u32 a) {
    s32 half = (s32)((a + 1) / 2);
    s32 row = (a & 1) ? ZRDSP_BIT_CENTRE_ROW + half : ZRDSP_BIT_CENTRE_ROW - half;
    return (row < 0 || row >= ZRDSP_BIT_ROWS) ? -1 : row;
}

void ZrDsp2dbit::ClearBitGrid() {
    if (m_pGrid)
        for (u32 i = 0; i < ZRDSP_BIT_ROWS * ZRDSP_BIT_PHASES; ++i) m_pGrid->m_aulWords[i] = 0;
    // The count restarts with the cells because Report2dBit divides the accumulated peak by it.
    // The limit on reports therefore starts over too.
    m_ulReports = 0;
}

void ZrDsp2dbit::AddBitSyncRow(const ZrMeRspPacket& p) {
    u32 a = p.GetField(0, 0, 0xFF);
    // Row number 30 is the last of the 31, so it completes the response. This comes before the
    // range check so that a number past the grid also ends the wait.
    if (a >= 30) m_usPendingRsp &= (u16)~ZRDSP_RSP_MINI_CV_REC;
    s32 row = GridRowOf(a);
    if (row < 0 || !m_pGrid) {
        // A row number past the grid comes from the chip: counted, never stored.
        ++m_ulBadRows;
        ZR_LOG(95, "ZrDsp2dbit::AddBitSyncRow sv%d row %lu outside the grid\n", m_ucSvId, (unsigned long)a);
        return;
    }
    ZrMeBitSyncBlock blocks[ZRDSP_BIT_PHASES / 4];
    u32 n = p.GetBitSyncBlock(blocks, ZRDSP_BIT_PHASES / 4);
    // Adds to what earlier cycles left, so the grid integrates over the whole search. Value 7 of
    // the packet is entry 3 of block 1.
    for (u32 k = 0; k < n; ++k) Cell((u32)row, k) += blocks[k / 4].m_aulValues[k % 4];
}

void ZrDsp2dbit::AddM3Vector(const ZrMeRspPacket& p) {
    m_usPendingRsp &= (u16)~ZRDSP_RSP_M3_CV_FLOAT;
    // One slot more than is kept, so that an overlong vector shows up in the count.
    u32 v[ZRDSP_M3_TAPS + 1] = {0};
    u32 n = p.GetMiniCvFloat(v, ZRDSP_M3_TAPS + 1);
    if (n > ZRDSP_M3_TAPS) {
        // A longer vector is the chip's fault: its first seven taps are kept.
        ++m_ulBadRows;
        ZR_LOG(95, "ZrDsp2dbit::AddM3Vector sv%d %lu taps, seven kept\n", m_ucSvId, (unsigned long)n);
        n = ZRDSP_M3_TAPS;
    }
    for (u32 i = 0; i < n; ++i) m_afM3Vec[i] += (float)v[i];
    // Keeps the longest length seen, because a shorter vector leaves the later taps of the sum in
    // place.
    if (n > m_ucM3Len) m_ucM3Len = (u8)n;
}

// Expects the peak normalised per report and per bit as Report2dBit does it, not the raw grid sum.
float ZrDsp2dbit::SigStrFromGridPeak(float peak) {
    return InterpolateTable(peak, m_bIsGlonass ? kGridKnotsGln : kGridKnotsGps, kGridValues, 15, false);
}

void ZrDsp2dbit::SendBit2dCfg() {
    ZrMeCmdMsg16 c(*m_pAsicCtx);
    c.SetBits0To15(m_usBlockMs / m_ucGridCoh);
    c.SetBits16To20(ZRDSP_BIT_ROWS);
    c.SetBits21To23(0);
    c.SetBits24To30(m_ucGridMode);
    c.SetBit31(0);
    // The widest bin, 1000 / 31 Hz, gives a step of 1082401, which fits in the signed 25-bit
    // field.
    c.SetSigned25(m_lBinStep);
    c.Send((u8)m_cChan);
}

// Derives the search length and the row spacing from the Doppler uncertainty u, then programs the
// chip. m_usBlockMs must already be set, as it is a divisor here.
void ZrDsp2dbit::StartBit2d(double t, double doppler, double u) {
    double f = CarrierHz();
    m_ucGridCoh = 1;
    m_ucGridMode = m_bIsGlonass ? 7 : 9;
    double most = 30000.0 / m_usBlockMs;
    // A smaller uncertainty allows a longer search, up to 30 s. With 500 ms blocks the cap is 60:
    // u = 1e-7 gives floor(11.73 + 10) = 21 reports, 2e-8 would give 68 and is cut to 60. A zero u
    // takes the cap and avoids the division.
    double reports = u > 0.0 ? floor(0.0005865102639296188 / u / m_usBlockMs + 10.0) : most;
    m_ulMaxReports = (u32)(reports < most ? reports : most);
    double lo = m_bIsSbas ? 500.0 : (m_bIsGlonass ? 100.0 : 50.0);
    // At 1575.42 MHz, u = 1e-7 gives 315.084 Hz, 10.164 Hz per row and a chip step of 341047. The
    // lower bound depends on the system; the upper bound of 1000 Hz is shared.
    double halfWidth = 2.0 * u * f;
    if (halfWidth < lo) halfWidth = lo;
    if (halfWidth > 1000.0) halfWidth = 1000.0;
    double binHz = halfWidth / 31.0;
    m_lBinStep = (s32)floor(binHz * 33554432.0 / 1000.0 + 0.5);
    // Kept as a fraction of the carrier, the unit of the Doppler that Report2dBit corrects with
    // it.
    m_dBinWidth = binHz / f;
    m_ucM3Dlys = 3;
    ProgramM3Track(1, 0, 3, doppler);
    if (m_bIsGlonass) {
        ZrMeCmdMsg55 g(m_cGlnFreqChan, 0, 0, *m_pAsicCtx);
        g.Send((u8)m_cChan);
    }
    SendBit2dCfg();
    if (m_otOptions.IsMember(3)) {
        ZrMeCmdMsg32 m(1, *m_pAsicCtx);
        m.Send((u8)m_cChan);
    }
    ZrMeCmdMsg29 s(t, 1, *m_pAsicCtx);
    s.Send((u8)m_cChan);
    ClearBitGrid();
}

// Looks for the strongest cell in the accumulated grid: its row gives the Doppler and its column
// the bit phase. False leaves the sums in place, unless they are cleared below, so later cycles
// can strengthen a weak candidate.
bool ZrDsp2dbit::Report2dBit() {
    ++m_ulReports;
    u32 n = m_ulReports;
    u32 b = m_ucMsPerBit;
    u32 r = 0, p = 0, top = 0;
    bool any = false;
    for (u32 i = 0; i < ZRDSP_BIT_ROWS; ++i)
        for (u32 j = 0; j < b; ++j)
            if (!any || Cell(i, j) > top) {
                top = Cell(i, j);
                r = i;
                p = j;
                any = true;
            }
    // The phase half a bit away in the same row, wrapped: with 20 phases, 3 gives 13 and 15 gives
    // 5.
    u32 o = p < b / 2 ? p + b / 2 : p - b / 2;
    u32 opp = Cell(r, o);
    u32 second = 0;
    for (u32 j = 0; j < b; ++j)
        if (j != p && Cell(r, j) > second) second = Cell(r, j);
    float row[ZRDSP_BIT_PHASES];
    for (u32 j = 0; j < b; ++j) row[j] = (float)Cell(r, j);
    float contrast = ComputeBitContrast(row, b);
    bool found = false;
    // The peak must lead the runner-up by more than 5 percent of its lead over the opposite phase.
    // With 1000 at the peak and 600 opposite, the runner-up must stay below 980. A flat row
    // compares 0 with 0 and fails.
    if ((double)(top - second) > (double)(top - opp) * 0.05) {
        // The required ratio relaxes as reports add up: 1.328 after the first, 1.10 after 20, and
        // 1.05 from the 24th on, where the floor of 1.06 is replaced.
        double l = 1.34 - 0.012 * n;
        if (l < 1.06) l = 1.06;
        if (n > 6 && l <= 1.06) l = 1.05;
        // An empty opposite phase counts as an unlimited ratio if there is a peak, and as 0 if
        // there is none.
        double ratio = opp ? (double)top / (double)opp : (top ? DBL_MAX : 0.0);
        found = GetRefPowerC() <= (float)top && (ratio >= l || contrast >= 0.95f);
        ZR_LOG(95, "ZrDsp2dbit::Report2dBit ");
        for (u32 j = 0; j < b; ++j) ZR_LOG(95, "%lu ", (unsigned long)Cell(r, j));
        ZR_LOG(95, "\nJ: %.4f<=%.4f   New: %.4f<=%.4f  Max: %lu<=%f\n", l, ratio, 0.95, (double)contrast,
               (unsigned long)top, (double)GetRefPowerC());
        ZR_LOG(95, "CorrVec:  ");
        for (u32 i = 0; i < m_ucM3Len; ++i) ZR_LOG(95, "%f ", (double)m_afM3Vec[i]);
        ZR_LOG(95, "\n");
    }
    // A 500 ms block holds 25 bits of 20 ms, less one gives 24. A sum of 58560 after 10 reports
    // becomes 5856 * 16 / 24 = 3904, which reads -150 in the GPS table.
    float bitsPerBlock = (float)m_usBlockMs / (float)b - 1.0f;
    float ss =
        SigStrFromGridPeak((float)top / (float)n * 16.0f / (bitsPerBlock > 0.0f ? bitsPerBlock : 1.0f));
    if (!found) {
        // Good strength with almost no contrast between phases means the sums do not point to a
        // bit edge, so integration starts over. GLONASS is exempt.
        if (contrast <= 0.3f && ss >= -150.0f && !m_bIsGlonass) ClearBitGrid();
        return false;
    }
    ZrMeDspMeas m(m_ucSvId);
    m.m_ucSvId = m_ucSvId;
    m.m_ucGroup = m_ucGroup;
    m.m_ucChan = (u8)m_cChan;
    m.m_otFlags.Remove(ZRME_DSP_NAV);
    m.m_fSs = ss;
    m.m_otFlags.Insert(ZRME_DSP_SS);
    m.m_ulClass = 7;
    ZR_LOG(95, "LssBit:  SigStr %10.5f   GridPeak  %10.5f \n", (double)ss, (double)top);
    // Weaker signals need more reports: from -158 up to -155 at least 10, from -162.5 up to -158
    // at least 14. Outside the first fix nothing below -155 passes. The test precedes the change
    // to m_dTimeStampSecs, so a rejected candidate leaves the stamp alone.
    bool pass = ss >= -162.5f && (ss >= -158.0f || n > 13) && (ss < -158.0f || ss >= -155.0f || n > 9) &&
                (IsFirstFix() || ss >= -155.0f);
    if (!pass) return false;
    // Signed distance from the centre row. The conversion to double comes before the subtraction,
    // since rows below the centre give a negative result.
    double rowOff = ((double)r - (double)(u32)ZRDSP_BIT_CENTRE_ROW) * m_dBinWidth;
    double dop = CarrierIncToFreq(m_ulCarrierInc) / CarrierHz();
    // The configuration tells whether rising rows mean rising or falling frequency.
    dop += m_pAsicCtx->m_rCfg.GetBinDir() ? -rowOff : rowOff;
    m.m_dDoppler = dop;
    m.m_dDopplerUnc = m_dBinWidth;
    m.m_otFlags.Insert(ZRME_DSP_DOP);
    m.m_otFlags.Insert(ZRME_DSP_BM);
    u32 B = m_bIsGlonass ? 10 : 20;
    // Phase 3 of 20 moves the stamp by 17, phase 0 by nothing. p stays below B, so the unsigned
    // difference does not wrap.
    m_dTimeStampSecs += BitPhaseCorrectionSec((s32)((B - p) % B), dop);
    m.m_otFlags.Insert(ZRME_DSP_BL);
    // The accumulated vector, scaled so that its largest tap reads 2^31, for the peak fit.
    u32 v[ZRDSP_M3_TAPS] = {0};
    float big = 0.0f;
    for (u32 i = 0; i < m_ucM3Len; ++i)
        if (m_afM3Vec[i] > big) big = m_afM3Vec[i];
    for (u32 i = 0; i < m_ucM3Len; ++i)
        v[i] = big > 0.0f ? (u32)((double)m_afM3Vec[i] / (double)big * 2147483648.0) : 0u;
    float pos = 0.0f, h = 0.0f, s = 0.0f;
    zrdsp_peak_fit(v, m_ucM3Len, 5, &pos, &h, &s);
    // The taps count from the middle one: an odd count has a whole middle tap.
    if (m_bTrigBitB) pos -= (float)(m_ucM3Len / 2);
    double code = (double)pos / (double)GetCodeUnitsPerSec();
    double ran = (double)n * m_usBlockMs;
    double change = m.m_dDoppler - m_dProgDoppler;
    // Replica and signal drift apart while the grid runs at a Doppler other than the one found. A
    // change of 5e-8 over 2000 ms takes 1e-7 s off the code, and the fixed term another 7.5e-8 s.
    // This is skipped when Running's entry has already compensated the start.
    if (m_bNoSo && ran >= 500.0 && fabs(change) >= 2.5e-8 && !m_bDopChanged) {
        double before = code;
        code -= 0.001 * change * ran;
        code -= 1.5 * change;
        ZR_LOG(95, "Change 2dBit pkOff: timeran%lf,DopChangeppb%lf(%lf, %lf),PkOffChgInUs:%lf\n", ran,
               change * 1e9, m.m_dDoppler * 1e9, m_dProgDoppler * 1e9, (code - before) * 1e6);
    }
    m.m_fCodeOffsetSec = (float)code;
    // The code drifts by the frequency uncertainty over the time the grid has run.
    double unc = ran / 1000.0 * m_dBinWidth;
    // The floor of 0.45 us rules in short or narrow searches; 30 s with a bin of 2e-8 gives 0.6 us
    // and exceeds it.
    m.m_fCodeUncSec = (float)(unc > 4.5e-7 ? unc : 4.5e-7);
    m.m_otFlags.Insert(ZRME_DSP_PK);
    m.m_dTimeSec = m_dTimeStampSecs;
    m.m_otFlags.Insert(ZRME_DSP_TMT);
    m.m_otFlags.Insert(ZRME_DSP_R);
    m.m_ulEpochCnt = m_ulEpCnt;
    DeliverDspMeas(m);
    if (!m_bNoSo) ReportEnergyFound(255);
    return true;
}

// Follows a fast-changing oscillator during the search by shifting the programmed carrier. The
// thresholds are those of Running's entry: a high count above 2, or a rate above 4 ppb per second.
void ZrDsp2dbit::OnClockTimer() {
    const ZrMeOscRateDet& clk = m_pAidFilter->GetClkDynamics();
    if (clk.m_ulHighCount > 2 || fabs(clk.m_dRate * 1e9) > 4.0) {
        // The timer repeats after 500 ms, so half the rate per second is applied; before the first
        // report the full rate is used. At 6 ppb per second that is 3 ppb per tick.
        m_dProgDoppler -= m_ulReports ? clk.m_dRate / 2.0 : clk.m_dRate;
        // Report2dBit computes the Doppler from this increment, so it must change together with
        // what the chip is sent.
        m_ulCarrierInc = zrdsp_carrier_inc_for(*m_pAsicCtx, m_ucSvId, m_dProgDoppler);
        ZrMeCmdMsg11 c(1, 5, m_ulCarrierInc, *m_pAsicCtx);
        c.Send((u8)m_cChan);
        ZR_LOG(95, "LssBit: m_ulCarrierInc updated %lu, %f, %f, %f\n", (unsigned long)m_ulCarrierInc,
               m_dProgDoppler * 1e9, clk.m_dRate * 1e9, (double)m_ulReports);
    }
    // Armed again outside the condition, so a clock that is steady now is still checked later.
    m_otClockTimer.FireIn(this, ZRDSP_SIG_BIT_CLOCK, 0, 500);
}

ZrHsmPseudoState ZrDsp2dbit::Initial(ZrHsm* me, const ZrHsmEvent*) {
    me->m_trace.LogState("Bit2d_initial", nullptr);
    me->InitTran(&Running);
    return ZR_HSM_HANDLED;
}

// A cycle opens with the channel time and waits for two responses: the correlation vector and the
// grid rows, the latter complete with the last row.
void ZrDsp2dbit::OnPacket(const ZrMeRspPacket& p) {
    switch (p.GetKey()) {
        case ZRDSP_KEY_M3_CV_FLOAT:
            AddM3Vector(p);
            break;
        case ZRDSP_KEY_TRIGGER:
            ProcessTrigger(p);
            break;
        case ZRDSP_KEY_CHAN_TIME:
            ProcessChanTime(p);
            StartCycle();
            ExpectResponse(ZRDSP_RSP_M3_CV_FLOAT, true);
            ExpectResponse(ZRDSP_RSP_MINI_CV_REC, true);
            return;
        case ZRDSP_KEY_BIT_SYNC_ROW:
            AddBitSyncRow(p);
            break;
        default:
            return;
    }
    if (!IsCycleComplete()) return;
    if (m_dTrigTimeSecs < 0.0) {
        TranDyn(&WaitHereToBeKilled);
        return;
    }
    if (Report2dBit()) {
        PostToSo(DSP2SO_FREQ_BIT_YES, 255);
    } else if (m_ulReports > m_ulMaxReports) {
        // Reached when the count exceeds the limit set by StartBit2d. Clearing the grid resets
        // that count, so the limit applies to the current accumulation.
        ReportNoEnergy();
        TranDyn(&WaitHereToBeKilled);
        return;
    }
    ArmChanTimeout(3u * m_usBlockMs + 1500u);
}

ZrHsmPseudoState ZrDsp2dbit::Running(ZrHsm* me, const ZrHsmEvent* e) {
    ZrDsp2dbit* d = static_cast<ZrDsp2dbit*>(me);
    me->m_trace.LogState("Bit2DRunning", e);
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            d->m_pGrid = d->m_pAsicCtx->m_rCfg.Alloc2dBitBuf();
            if (!d->m_pGrid) {
                // No grid to fill: no energy, and nothing is programmed.
                d->ReportNoEnergy();
                return ZR_HSM_HANDLED;
            }
            d->ClearBitGrid();
            // Must precede StartBit2d, which divides by the block length. The 3000 ms timeout
            // equals 3 * 500 + 1500, the value OnPacket arms later.
            d->m_usBlockMs = d->m_usBlockMsPrev = 500;
            d->ArmChanTimeout(3000);
            d->m_otClockTimer.FireIn(d, ZRDSP_SIG_BIT_CLOCK, 0, 400);
            ZrMeAcqWindow w;
            d->FetchAcqWindow(w);
            d->TimeTagBitAligned = w.m_otFlags.IsMember(4);
            // The cap bounds the uncertainty handed to StartBit2d, which in turn sets the row
            // spacing and the number of reports.
            double u = w.m_dDopplerUnc < 6e-7 ? w.m_dDopplerUnc : 6e-7;
            d->m_fDopUnc = (float)u;
            double D = w.m_dDoppler;
            double t = d->GetAidTime(w);
            const ZrMeOscRateDet& clk = d->m_pAidFilter->GetClkDynamics();
            double R = clk.m_dRate;
            u32 N = clk.m_ulHighCount;
            double L = d->m_dLssBinTrigTime;
            ZR_LOG(95,
                   "LssBit before change: In running: ProgDopPpb:%f,trigTime:%lf,ClkRatePpbPerSec:%f,"
                   "CntHighClkRate:%d,LssBinTrigTimeS:%e\n",
                   D * 1e9, t, R * 1e9, (int)N, L);
            // Entered when the clock moves fast; the window's Doppler and start time are then
            // carried forward by the measured rate. DBL_MAX in L stands for no earlier trigger
            // time, and in that case an object without a search object counts from t itself.
            if (!(N <= 2 && fabs(R * 1e9) <= 4.0)) {
                bool step = false;
                double E = 0.0;
                if (L != DBL_MAX) {
                    // E holds one extra second for the Doppler step and drops it again for the
                    // time step. With t = 10, L = 7 and a rate of 5e-9, the Doppler falls by 4 *
                    // 5e-9 = 2e-8 and E returns to 3.
                    E = t - L + 1.0;
                    if (E > 0.0 && d->m_ucCreatorByte == 0) {
                        D -= E * R;
                        E -= 1.0;
                        step = true;
                    }
                } else if (d->m_bNoSo) {
                    E = t - 1.0;
                    if (E > 0.0) D -= E * R;
                    E -= 1.0;
                    step = true;
                }
                d->m_dElapsed = E;
                if (step && E > 0.0) {
                    // Continuing that example, the start moves by 1.5e-8 + 2.25e-8 = 3.75e-8 s.
                    // The flag then stops Report2dBit from correcting the code offset a second
                    // time.
                    t += R * E + 0.5 * R * E * E;
                    d->m_bDopChanged = 1;
                }
            }
            // The Doppler actually programmed; OnClockTimer moves it on and Report2dBit measures
            // the change from it.
            d->m_dProgDoppler = D;
            ZR_LOG(95,
                   "LssBit: In running: ProgDopPpb:%f,trigTime:%lf,ClkRatePpbPerSec:%f,CntHighClkRate:%d,"
                   "LssBinTrigTimeS:%e\n",
                   D * 1e9, t, R * 1e9, (int)N, L);
            d->StartBit2d(t, D, u);
            d->ReportChanStart(w);
            return ZR_HSM_HANDLED;
        }
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        case ZRDSP_SIG_BIT_CLOCK:
            d->OnClockTimer();
            return ZR_HSM_HANDLED;
        case AI2DSP_GOT_PACKET_SEQ_OK:
            // Without a grid the entry action programmed nothing and stayed in Running; the first
            // packet in sequence moves the object on to wait.
            if (!d->m_pGrid) {
                me->TranDyn(&WaitHereToBeKilled);
                return ZR_HSM_HANDLED;
            }
            d->OnPacket(d->m_pAsicCtx->m_rRouter.GetRspPacket());
            return ZR_HSM_HANDLED;
        case AI2DSP_GOT_PACKET_SEQ_NO:
            d->ReportSeqError();
            return ZR_HSM_HANDLED;
        case AI2DSP_IQ_DUMP:
            d->ProcessIqDump(d->m_pAsicCtx->m_rRouter.GetRspPacket(), 0xFFFF);
            return ZR_HSM_HANDLED;
        case DSP2DSP_CHAN_TIMEOUT:
            d->ReportNoEnergy();
            me->TranDyn(&WaitHereToBeKilled);
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

ZrHsmPseudoState ZrDsp2dbit::WaitHereToBeKilled(ZrHsm* me, const ZrHsmEvent* e) {
    ZrDsp2dbit* d = static_cast<ZrDsp2dbit*>(me);
    me->m_trace.LogState("2DBitWaitHereToBeKilled", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // Both timers stop here: the clock timer rearms itself and would otherwise go on
            // signalling an object that has finished.
            d->m_otClockTimer.Disarm();
            d->m_otTimer.Disarm();
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}
