// The navigation filter's position manager pieces: the starting state, the seed choice
// and the re-initialisation checks, the measurement update of one epoch (list, packing,
// altitude measurement, DOPs, fault exclusion), the output limits, the integrity check
// and the small support routines the rest of the filter calls by name.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "zrpe_kf.h"
#include "zrsettings.h"

namespace {

const double kC = 299792458.0;
// Metres of range in one millisecond of light travel. SkfMgr calls WrapClockBias when the clock
// bias in metres leaves the interval from 0 up to, but not including, this value.
const double kMsM = 299792.458;

// Numbers 33 to 51 inclusive count as SBAS. The result feeds the 1e4 term of GetPrPackKey, so such
// a satellite packs behind one that ties with it in the larger terms.
bool IsSbas(int sv) {
    return sv >= 33 && sv <= 51;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Starting state.

void ZrPeKF::Reset() {
    m_bFirstPass = 1;
    m_bKfValid = 0;
    m_bUpdated = 0;
    m_bUpdatedThisEpoch = 0;
    m_bRequireBitTiming = 0;
    m_uFixCount = 0;
    m_uFilterStartLms = 0;
    m_uLastUpdateLms = 0;
    m_uPrevUpdateLms = 0;
    m_dDtsMs = 0;
    // No time-offset sigma yet: all bits set.
    m_dDtsSigmaUs = double(0xFFFFFFFFu);
    // The copy starts equally large, so CheckLsAgainstKf, which needs it below 12000 us, makes no
    // comparison until a fine value has been stored.
    m_dDtsSigmaUsCopy = double(0xFFFFFFFFu);
    m_bExtOnly = 0;
    m_cCoasting = 0;
    m_bSpeedLimit = 0;
    m_cPrState2 = 0;
    m_pEventTarget = nullptr;
    m_pfnPost = nullptr;
    m_epochFlags.Clear();
    // Seven flags start set. Whatever this loop does to SEED_NOT_RECENT_FLAG, the last statement
    // of Reset sets or removes it again according to the seed's source.
    static const int kSet[7] = {1, 5, 11, 12, 14, 15, 19};
    for (int f : kSet) m_epochFlags.Insert(uint32_t(f));
    m_bKfInitialized = 0;
    m_uInitSource = 0;
    for (int i = 0; i < 70; i++) m_asSs[i] = -200;
    static const double kDhw[14] = {2.75,  2.75, 2.3,  1.25, 0.35,  -0.7, -1.45,
                                    -1.84, -1.9, -1.6, -1.1, -0.55, 0.35, -0.55};
    for (int i = 0; i < 14; i++) {
        m_aucHwCount[i] = 0;
        m_adDhw[i] = kDhw[i];
        m_adPhw[i] = 1e-9;
    }
    m_dHwQ = 1e-20;
    // Without assistance data the oscillator uncertainty keeps its previous value. The factor 1e9
    // turns a fraction into ppb, so 5e-7 becomes 500.
    if (m_pAsst) {
        double off = 0, unc = 0;
        m_pAsst->m_osc.GetOscOff(&off, &unc);
        m_fOscUncPpb = float(unc * 1e9);
    }
    static const double kAlpha[4] = {4.6566129e-9, 1.4901161e-8, -5.96046e-8, -5.96046e-8};
    static const int32_t kBeta[4] = {79872, 65536, -65536, -393216};
    for (int i = 0; i < 4; i++) {
        m_defIono.alpha[i] = kAlpha[i];
        m_defIono.beta[i] = kBeta[i];
    }
    m_satCache.m_uHits = m_satCache.m_uFromPr = m_satCache.m_uIterative = 0;
    memset(&m_counts, 0, sizeof m_counts);
    m_extLoc = {0, 0, 0, 0, 0};
    m_uPosSource = 0;
    m_bReacqAllLatch = 0;
    m_bIgnoreRomAlm = 0;
    m_bFlightMode = 0;
    m_bFlightSetHold = 0;
    m_flightKeep.Clear();
    m_adExtLocRes[0] = m_adExtLocRes[1] = -1.0;
    m_bClearSeedRequest = 0;
    // Configuration starting values.
    m_ucDynClass = 1;
    // These two minimums hold just until the first epoch: SkfMgr recomputes both through
    // SetMinPrForFix and SetMinPrForFirstFix from the time quality and the altitude count.
    m_ucMinPrForFix = 5;
    m_ucMinPrForFixLow = 4;
    // 99 marks a DOP not computed. It fails the "below 10" test of UpdateTightConvergeFlag, so the
    // filter cannot count as tightly converged before UpdateDops has stored a real value.
    m_dop.hdop = m_dop.vdop = m_dop.hdop09 = 99.0f;
    m_fDopplerHdop = 99.0f;
    m_bTightConvergeFlag = 0;
    m_bMultipath = 0;
    m_uTunnelTimeoutMs = 14000;
    m_sTunnelAccyMask = 200;
    m_bTunnel = 0;
    m_sTunnelHold = 0;
    m_bReportDone = 0;
    m_bScreenActive = m_bScreenedThisEpoch = m_bExcludedThisEpoch = 0;
    m_fLargestExcludedRes = 0;
    memset(m_auLastScreenedLms, 0, sizeof m_auLastScreenedLms);
    m_uScreenResetMark = 0;
    m_xcorrSuspects.Clear();
    m_bSeedHistStarted = 0;
    m_bTowClockCorr = 0;
    m_bitsNeeded.Clear();
    m_fdeExcluded.Clear();
    m_iReopenMark = 0;
    m_uLastFixLms = 0;
    m_iCfgDriftPpb = 0;
    m_iCfgDriftUncPpb = 10000;
    m_dCfgDtsVar = 10000.0;
    m_iMaxPrSeen = 0;
    m_iStartupType = -1;
    // A negative last value switches off the hysteresis in QuantizeAccuracy, so the first accuracy
    // reported after a reset comes straight from the ladder.
    m_dQuantLast = -1;
    m_iQuantRepeat = 0;
    m_rt = ZrPeRtSol{};
    m_rtPrev = ZrPeRtSol{};
    // Value initialisation leaves zeros, and a zero error would read as a perfect fix. 9999 m
    // keeps the accuracy tests (50 m for tight convergence and for the ground confirmation) from
    // passing before a real solution exists.
    m_rt.estPosErr = m_rtPrev.estPosErr = 9999.0;
    m_stLSVel = ZrPeLsVel{};
    m_bExtInputsEnabled = 1;
    m_bVerifyExtLoc = 1;
    m_startUp = StartUp{};
    m_uLsVelLms = m_uTsVelLms = m_uLastSmoothLms = 0;
    m_dSmAlt = m_dSmAltSigma = m_dSmSpeed = 0;
    m_altMeas.Clear();
    ResetLsSolution();
    const uint32_t dyn = m_pAsst ? m_pAsst->m_asstPos.GetUserDyn() : 0;
    (void)dyn;
    if (m_initPos.source == 1)
        m_epochFlags.Remove(SEED_NOT_RECENT_FLAG);
    else
        m_epochFlags.Insert(SEED_NOT_RECENT_FLAG);
}

// ---------------------------------------------------------------------------------------
// Seed choice and re-initialisation checks.

bool ZrPeKF::SeedFilter() {
    // Picks a start according to the source of m_initPos, initialises the filter and runs
    // PosManagerKF on it. A true result means that a filter run was made in this call, not that
    // the filter became valid; false means that it was valid already, that a retry came too soon,
    // or that nothing has initialised it.
    if (m_bKfValid) return false;
    const uint32_t now = m_pMsmt->GetMeasLms();
    const int32_t sinceUpdate = int32_t(now - m_uLastUpdateLms);
    // After a failed integrity check a new attempt waits until the last update is a full second
    // away. With the last update at 4400 and now at 5000 the call returns; at 5400 it goes on. The
    // signed difference keeps this right when the millisecond counter wraps.
    if ((sinceUpdate < 1000 && sinceUpdate > -1000) && m_sIntQaFails != 0) return false;
    CountMeasurements(m_pMsmt->m_otMeasSvs, false);
    // Kept in a local because the Doppler branch below rewrites m_initPos.source to 4, while the
    // test after the switch needs the source the call began with.
    const uint32_t source = m_initPos.source;
    switch (source) {
        case 1:
            m_bSeedRejected = 0;
            SyncSeedFromRecord();
            m_initPosForInit = m_initPos;
            m_bAutoSeed = 0;
            ZR_LOG(103, "<SKFNAV> SKF_EST!!!\n");
            break;
        case 3:
            m_bSeedRejected = 0;
            SyncSeedFromRecord();
            m_initPosForInit = m_initPos;
            m_bAutoSeed = m_counts.cPr < 4;
            ZR_LOG(103, "<SKFNAV> SKF_NVRAM!!!\n");
            break;
        case 0:
        case 4:
            m_bAutoSeed = 1;
            ZR_LOG(103, "<SKFNAV> SKF_AUTO!!!\n");
            // Without a usable position, Doppler navigation supplies one in m_seedLla and
            // m_fSeedUnc. It is copied to m_initPos as source 4 and on to m_initPosForInit before
            // Initialize runs. If it finds no position, the records stay as they were.
            if (posManagerDN()) {
                m_initPos.source = 4;
                m_initPos.lat = m_seedLla.lat;
                m_initPos.lon = m_seedLla.lon;
                m_initPos.alt = m_seedLla.alt;
                m_initPos.unc = m_fSeedUnc;
                m_initPosForInit = m_initPos;
                Initialize();
            }
            break;
        default:
            break;
    }
    // A position seed reaches a filter that was never initialised (or was cleared) through
    // the copy above; it starts from it now.
    if ((source == 1 || source == 3) && m_uInitSource == 0) Initialize();
    if (!m_bKfValid && m_uInitSource != 0) {
        PosManagerKF();
        // A position seed that the integrity check has rejected (ApplyIntQaResult sets
        // m_bSeedRejected) is replaced within the same call by a Doppler position, and the filter
        // is run a second time from there.
        if ((m_initPos.source == 1 || m_initPos.source == 3) && !m_bKfValid && m_bSeedRejected) {
            // The failed run leaves exclusion marks on the satellites it packed. They are taken
            // off for satellites measured in this epoch so that Doppler navigation and the second
            // run can use them again.
            for (int sv = 1; sv <= 70; sv++) {
                if (m_pMsmt->m_otMeasSvs.IsNotMember(uint32_t(sv))) continue;
                ZrPeSvDoppler& d = m_pMsmt->GetSvDoppler(sv);
                d.flags.Remove(PR_EXCLUDED);
                d.flags.Remove(RR_EXCLUDED);
            }
            m_bAutoSeed = 1;
            if (posManagerDN()) {
                // The Doppler result is held in locals across ClearSeedPosition, and the seed
                // record, the seed point and its uncertainty are then written from them. Reading
                // the members after the clear instead would make the new seed depend on what the
                // clear leaves behind.
                const ZrPeLla dn = m_seedLla;
                const float unc = m_fSeedUnc;
                ClearSeedPosition(false);
                m_initPos.source = 4;
                m_initPos.lat = dn.lat;
                m_initPos.lon = dn.lon;
                m_initPos.alt = dn.alt;
                m_initPos.unc = unc;
                m_initPosForInit = m_initPos;
                m_seedLla = dn;
                zrpe_lla_to_ecef(&m_seed, &m_seedLla);
                m_uSeedSource = 4;
                m_bSeedValid = 1;
                m_fSeedUnc = unc;
                Initialize();
                // The time offset and its sigma come from their copies after Initialize and before
                // the second run, so that run starts from the copied time state whatever
                // Initialize has set.
                m_dDtsSigmaUs = m_dDtsSigmaUsCopy;
                m_dDtsMs = m_dDtsMsCopy;
                PosManagerKF();
            }
        }
        return true;
    }
    return false;
}

// Compares a least-squares fix with the last reported one, moved forward to now. True means 400 m
// or more apart, or that no comparison could be made; in the second case *dist stays 0, so a
// caller can tell the two apart. It needs an initialised filter, fine time and satellites that
// have a range rate.
bool ZrPeKF::CheckLsAgainstKf(double* dist) {
    *dist = 0;
    if (m_bKfInitialized && m_dDtsSigmaUsCopy < 12000) {
        ZrUtlSet96 cand;
        for (int sv = 1; sv <= 70; sv++)
            if (m_pMsmt->m_otMeasSvs.IsMember(uint32_t(sv)) &&
                m_pMsmt->GetSvDoppler(sv).flags.IsMember(RR_PRESENT))
                cand.Insert(uint32_t(sv));
        if (LsPos(cand, 0) == 1 && m_lsFix.valid) {
            const double dt = double(int32_t(m_pMsmt->GetMeasLms() - m_rt.lms)) * 0.001;
            const ZrPeLla rt = {m_rt.lat, m_rt.lon, m_rt.alt};
            // The last fix is carried forward with the filter's north and east velocities: 20 m/s
            // north over 2 s moves it 40 m. Without this step a moving receiver would show its own
            // travel as disagreement.
            const ZrPeNed d = {m_x[1] * dt, m_x[3] * dt, 0};
            ZrPeLla moved;
            zrpe_lla_add_ned(&moved, &rt, &d);
            // The least-squares point borrows the moved point's altitude, so its own vertical
            // error has no part in the comparison.
            const ZrPeLla ls = {m_lsFix.lat, m_lsFix.lon, moved.alt};
            *dist = zrpe_horizontal_distance(&moved, &ls);
            return *dist >= 400.0;
        }
    }
    return true;
}

// Compares the median of the position history with the reference point. Within 200 m the epoch's
// pseudoranges are restored and the time offset is refreshed; farther away nothing but the log
// line happens. An empty history gives a median of 0, 0, which fails the test unless the reference
// point lies near there.
void ZrPeKF::ApplyAsstPos() {
    // Without dead reckoning in this build there is no external location to stand against.
    const double lat = GetPosHistoryMedian(true), lon = GetPosHistoryMedian(false);
    const ZrPeLla med = {lat, lon, m_refLla.alt};
    const double dist = zrpe_horizontal_distance(&med, &m_refLla);
    ZR_LOG(103, "<SKFNAV> Apply ASSTPOS: Lat/Lon: %.6lf, %.6lf dist %.1f m (%.6lf, %.6lf) (%.6lf, %.6lf)\n",
           lat, lon, dist, m_rt.lat, m_rt.lon, m_refLla.lat, m_refLla.lon);
    if (dist < 200.0) {
        ZrUtlSet96 out;
        RestorePrs(&out, m_prSvsUsed);
        UpdateTimeOffsetSigma();
        // The pull needs dead reckoning's external location; none is held here, so the
        // update is not run again.
    }
}

// ---------------------------------------------------------------------------------------
// The measurement update of one epoch.

bool ZrPeKF::SkfMgr() {
    // One epoch from measurement selection to the RAIM call. False means that the epoch stopped
    // before SequentialSKF was called; true means that it was called, even if it failed, and
    // m_bUpdatedThisEpoch tells whether the update counts. FDI calls this again within an epoch,
    // so the per-epoch sets and flags are cleared here first, and a caller that needs m_prSvsUsed
    // must use it before the call.
    m_cNbSKFMeas = 0;
    m_rt.posSvs.Clear();
    m_rt.velSvs.Clear();
    m_bUpdatedThisEpoch = 0;
    m_prSvsUsed.Clear();
    m_rrSvsUsed.Clear();
    m_bExtMeasUsed = 0;
    m_bFewMeas = 0;
    m_bExtLocFlag = 0;
    m_ucPosMeasUsed = 0;
    m_adExtLocRes[0] = m_adExtLocRes[1] = 999.0;
    CheckCovReopen();
    // The external location, or dead reckoning's coupling, can carry an epoch without
    // satellites (a tunnel); one waiting for verification is tried only beside a satellite fix.
    const bool held = NeedsExtLocVerification();
    const bool other = CanUseExtLoc() || IsDrCouplingActive();
    ZrUtlSet96 measured;
    GetMeasuredSvs(&measured);
    if (measured.IsEmpty() && !other) return false;
    // The position is loose while the first pseudoranges are awaited, or when the north and east
    // variances add up to more than 900 m^2, a horizontal sigma of 30 m.
    const bool loose = m_bAwaitingFirstPr || (m_bKfInitialized && m_P.E(1, 1) + m_P.E(3, 3) > 900.0);
    int goodBits = 0, numPr = 0;
    ApplyBitSyncRequirement(&goodBits, &numPr);
    if (goodBits) ZR_LOG(103, "<SKFNAV> numGoodBits:%d\n", goodBits);
    if (numPr) ZR_LOG(103, "<SKFNAV> numPr:%d\n", numPr);
    CountMeasurements(measured, true);
    DeselectFlaggedPrs(loose);
    SetMinPrForFix();
    int nAl = m_counts.cAl;
    SetMinPrForFirstFix(&nAl);
    const uint32_t now = m_pMsmt->GetMeasLms();
    const bool stale = loose || m_uFixCount == 0 || now - m_uLastFixLms > 10000u;
    int r;
    // A tightly converged filter carries on with two pseudoranges and skips the pruning. Otherwise
    // r comes from GetNeededPrCount, and the helpers take the local counts by pointer because the
    // tests below depend on what is left after pruning.
    if (m_bTightConvergeFlag) {
        r = 2;
    } else {
        r = GetNeededPrCount();
        if (m_counts.cPr <= m_ucMinPrForFixLow && m_counts.fWeakestFullPrDbm < -144.0f) m_bFewMeas = 1;
        RemoveLowestElPrForFF(&m_counts.cPr, &m_counts.cFullPr);
        // Partial pseudoranges go once the full ones come within one of the need: with r = 5, four
        // full ones are enough to drop them.
        if (m_counts.cFullPr >= r - 1) DeselectPartialPrs(&m_counts.cPr, &m_counts.cFullPr);
        DropNeedsMsPrs(&m_counts.cPr, &m_counts.cPrNeedsMs, r);
    }
    if (m_uFixCount > 2) RemoveGhosts(&m_counts.cPr, &m_counts.cRr, r);
    if (m_counts.cPr < r) m_bFewMeas = 1;
    const bool trustedLoc = m_counts.cLoc > 0 && (m_drIn.loc.conf == 3 || m_drIn.loc.conf == 0);
    // Too little to work with ends the epoch, unless a trusted external location can carry it
    // alone. While stale, three pseudoranges and one altitude make 4, below 5, and stop. Otherwise
    // the limit is r - 1, so with r = 5 three pseudoranges stop and four go on.
    if ((stale && m_counts.cPr + m_counts.cAl + m_counts.cTime < 5) || m_counts.cPr < r - 1) {
        if (!(m_bExtLocEnabled && trustedLoc)) return false;
        ExcludeAllPr();
        m_counts.cPr = m_counts.cFullPr = 0;
    }
    const bool early = !m_bIgnoreRomAlm && m_bAwaitingFirstPr && !m_bUpdated && m_uPrevUpdateLms < 60000;
    // Fewer than three range rates are dropped, with one exception: exactly two are kept when the
    // filter has converged and is not in a tunnel. Early after start, outside flight mode, range
    // rates are dropped whatever their number.
    const bool strict = m_bTunnel ? true : !m_bUpdated;
    if (((early && !InFlightMode()) || (m_counts.cRr < 3 && (strict || m_counts.cRr != 2))) &&
        m_counts.cRr > 0) {
        ExcludeAllRr();
        ZR_LOG(103, "<SKFNAV> Rr meas rmv! %d %d %d\n", int(early), int(strict), int(m_counts.cRr));
        m_counts.cRr = 0;
    }
    // A weak satellite fix gives way to a trusted external location.
    if (!held && !IsExtLocPresent() && m_counts.cLoc > 0 && (m_counts.cPr > 0 || m_counts.cRr > 0) &&
        (m_counts.cPr < 3 || (m_counts.cPr < 5 && m_P.E(5, 5) > 10000.0)) && trustedLoc) {
        ExcludeAllPr();
        ExcludeAllRr();
        m_counts.cPr = m_counts.cFullPr = m_counts.cRr = 0;
    }
    if (m_bAwaitingFirstPr) {
        ZR_LOG(103, "<SKFNAV> Calling SKF 1st time w/ PR meas.\n");
        Initialize();
        // The first pseudorange update happens once per initialisation.
        m_bAwaitingFirstPr = 0;
        ApplyBitSyncRequirement(&goodBits, &numPr);
    }
    // A location waiting for verification has its flag cleared so that this epoch can try it. If
    // the update then does not count, the flag is set back below; both halves must stay together
    // or an untested location would pass as verified.
    if (held) {
        ZR_LOG(103, "<SKFNAV> ExtLoc verification pre-set\n");
        m_bVerifyExtLoc = 0;
    } else if (m_counts.cLoc > 0 && (m_drIn.loc.conf == 1 || m_drIn.loc.conf == 2) && !IsFixStale() &&
               GetSpareMeasCount() < 2) {
        // Too few satellites to check it against: an unverified location is dropped.
        m_counts.cLoc = 0;
        InvalidateExtLoc();
    }
    if (InFlightMode()) {
        m_bAltMeasValid = 0;
        m_altMeas.used = m_altMeas.used2 = 0;
    }
    ZrPeSkfMeas list[24];
    // ZrPeSkfMeas has no constructor, so the entries hold garbage until Clear gives them kind NONE
    // and zeros.
    for (ZrPeSkfMeas& m : list) m.Clear();
    int nRr = 0;
    int n = BuildSkfMeasList(list, 24, &nRr);
    // This may strip the range rates and shorten n, even to zero when nothing else was packed, so
    // the test for an empty list has to follow it.
    CheckDopplerHdop(list, &n, nRr);
    if (n <= 0) {
        ZR_LOG(103, "<SKFNAV> m_cNbSKFMeas=0!\n");
        return false;
    }
    const uint32_t t = uint32_t(list[0].time);
    // The signed difference survives a wrap of the counter. A filter neither valid nor initialised
    // has no earlier epoch to propagate from and takes 0, and a measurement older than the current
    // time also gives 0 rather than a step backwards.
    double dt = double(int32_t(t - m_uCurLms)) * 0.001;
    if (!m_bKfValid && !m_bKfInitialized) dt = 0;
    m_dDt = dt < 0 ? 0 : dt;
    m_uCurLms = t;
    m_dRemovedAltSigma = -1;
    // A failed update still returns true. m_cNbSKFMeas = 0 and the flag m_bUpdatedThisEpoch, still
    // clear, are what show the failure.
    if (!SequentialSKF(list, n)) {
        m_cNbSKFMeas = 0;
        return true;
    }
    m_bUpdatedThisEpoch = 1;
    m_uLastUpdateLms = now;
    const int pr = m_prSvsUsed.Count(), rr = m_rrSvsUsed.Count();
    m_rt.posSvs = m_prSvsUsed;
    m_rt.velSvs = m_rrSvsUsed;
    m_counts.cPr = int8_t(pr);
    m_counts.cRr = int8_t(rr);
    m_bExtLocFlag = m_ucPosMeasUsed > 0;
    // With at most one pseudorange and at most one range rate the update does not count, unless an
    // external location or dead reckoning supports it. A location still under verification gives
    // no such support once the fix is stale.
    if (pr < 2 && rr < 2 && (!other || (held && IsFixStale()))) m_bUpdatedThisEpoch = 0;
    if (!m_bUpdatedThisEpoch && held) {
        m_bVerifyExtLoc = 1;
        ZR_LOG(103, "<SKFNAV> ExtLoc verification set back\n");
    }
    // The residuals are taken at the updated state, before the clock wrap, the DOPs and RAIM.
    // PosteriorResids fills the arrays from which FDI picks its worst satellite, so it has to run
    // before any exclusion.
    if (m_bUpdatedThisEpoch) PosteriorResids();
    if (pr > 3) m_uLast4PrLms = now;
    if (pr + rr > 1 || other) AdaptProcessNoise();
    if (m_bUpdatedThisEpoch) {
        if (m_dBc < 0 || m_dBc >= kMsM) WrapClockBias();
        UpdateDops();
        SkfRAIM(1);
    }
    return true;
}

// Fills the list in a fixed order: time, location pair, altitude, pseudoranges, range rates. It
// returns the entries used, with the number of range rates in *nRr. With SkfMgr's 24 slots the
// first three groups take at most 4 and the pseudoranges at most 12, which leaves room for the
// full 8 range rates.
int ZrPeKF::BuildSkfMeasList(ZrPeSkfMeas* list, int n, int* nRr) {
    ZR_ASSERT(list != nullptr);
    ZR_ASSERT(n >= 1);
    int used = 0;
    *nRr = 0;
    if (m_P.E(8, 8) > 1e-8 && m_pMsmt->m_bTimeValid && used < n) used += MakeTimeMeas(&list[used]);
    // Latitude and longitude enter as a pair. If either fails to pack, the count does not advance
    // and the next measurement overwrites the slots, so half a location cannot reach the filter.
    if (CanUseExtLoc() && !IsExtLocPresent() && used + 2 <= n && PackExtLocLat(&list[used]) &&
        PackExtLocLon(&list[used + 1])) {
        used += 2;
        m_bExtLocThisEpoch = 1;
        m_extLoc.packed = 1;
        ChooseExtLocAlt();
    }
    PackAltMeas(list, &used);
    // Pseudoranges may take 12 slots, but in a short list they take half of what is left so that
    // range rates still fit: n = 12 with 2 used gives (12 - 2) / 2 = 5.
    int b = 12;
    if (n <= used + 11) b = (n - used) / 2;
    used += PackSkfMeas_PR(&list[used], b);
    const int rb = n - used < 8 ? n - used : 8;
    ZrUtlSet96 skip;
    if (rb > 0) {
        *nRr = PackSkfMeas_RR(&list[used], rb, true, true, skip);
        used += *nRr;
    }
    static const char* kLabels[10] = {"pr", "dt", "rr", "al", "vx", "vy", "dr", "mt", "lt", "ln"};
    if (zrutl_log_enabled(6)) {
        char line[1024];
        int len = snprintf(line, sizeof line, "ZR102 {%d}", used);
        for (int i = 0; i < used && len < int(sizeof line) - 40; i++) {
            const char* pre = i > 0 && i % 8 == 0 ? "\nZR102 ..." : "";
            const int k = list[i].kind;
            const char* lab = k >= 0 && k < 10 ? kLabels[k] : "ILLEGAL";
            len += snprintf(line + len, sizeof line - size_t(len), "%s  %s[%d]=%.1f", pre, lab,
                            int(list[i].svId), list[i].sigma);
        }
        ZR_LOG(6, "%s\n", line);
    }
    if (m_bIgnoreRomAlm || (!m_pMsmt->m_otMeasSvs.IsEmpty() && m_fStrongestDbm > -150.0f))
        m_uLastStrongLms = m_pMsmt->GetMeasLms();
    return used;
}

// Builds the sort key by which PackSkfMeas_PR orders candidates, smallest first. Each trait has
// its own decimal weight so that a graver one outranks the lesser: unresolved milliseconds, a very
// weak signal, a missing time code on a weak signal, multipath probation, SBAS, signal level and,
// last, the smoothed sigma in metres.
double ZrPeKF::GetPrPackKey(const ZrMeSigMeas& m, const ZrPeSvDoppler& d) const {
    int a = 10;
    for (const MpProbation& p : m_aMpProbation) {
        if (p.svId == 0 || p.svId != int8_t(m.m_usSvId)) continue;
        const double age = double(int32_t(m_pMsmt->GetMeasLms() - uint32_t(p.lms))) / 10000.0;
        // Probation counts in steps of 10 s and its penalty fades with age: 30 s gives a = 3 and
        // adds 700000, while 200 s is capped at 9 and adds 100000. A satellite not on probation
        // keeps a = 10 and adds nothing.
        a = int(lround(age));
        if (a == 0) a = 1;
        if (a > 8) a = 9;
        break;
    }
    double key = 1e9 * d.flags.IsMember(PR_NEEDS_MS) + 1e7 * (m.m_fSs < -154.0f) +
                 1e6 * (m.m_lTimeCode == 0 && m.m_fSs < -140.0f) + 1e5 * (10 - a) + 1e4 * IsSbas(m.m_usSvId);
    // The tracking quality grows with the signal: a stronger signal packs first.
    const float qf = (-120.0f - m.m_fSs) / 5.0f;
    // Despite the comment above, q is a penalty: -142 dBm gives 22 / 5 = 4.4, cut to 4, which adds
    // 4000. From -120 dBm upwards it is 0, and from -165 dBm downwards it stays at 9.
    const int q = qf >= 9.0f ? 9 : qf > 0.0f ? int(qf) : 0;
    key += 1000.0 * q + d.smoothedPrSigma;
    // A sigma beyond any real one sorts last as it is; it needs no rounding.
    if (!(key < 1e12)) return isnan(key) ? 1e12 : key;
    // Rounding to thousandths makes nearly equal keys equal. The sort keeps the order of equal
    // keys, so such ties fall to the lower satellite number.
    return double(int64_t(key * 1000.0 + 0.5)) * 1e-3;
}

// Gathers the selected satellites not yet excluded, sorts them by key, thins out those on
// multipath probation and packs the best ones up to the budget. It returns the number packed. When
// the filter is tightly converged GetMeasRankKey replaces the usual key.
int ZrPeKF::PackSkfMeas_PR(ZrPeSkfMeas* list, int budget) {
    ZR_ASSERT(list != nullptr);
    struct Cand {
        double key;
        int sv;
    } c[70];
    int n = 0, strong = 0;
    ZrPeMpProbationSv probation[12];
    const int onProbation = GetMpProbationSvs(probation);
    for (int sv = 1; sv <= 70; sv++) {
        if (m_pMsmt->m_otMeasSvs.IsNotMember(uint32_t(sv))) continue;
        const ZrPeSvDoppler& d = m_pMsmt->GetSvDoppler(sv);
        if (d.flags.IsNotMember(PR_SELECTED) || d.flags.IsMember(PR_EXCLUDED)) continue;
        const ZrMeSigMeas* m = m_pMsmt->GetMeas(uint16_t(sv), true);
        if (!m) continue;
        c[n].key = m_bTightConvergeFlag ? GetMeasRankKey(*m, probation, onProbation) : GetPrPackKey(*m, d);
        c[n].sv = sv;
        strong += m->m_fSs > -130.0f;
        n++;
    }
    zrpe_sort_by_key_asc(c, n);
    // Four or more signals above -130 dBm mean that six candidates are enough; otherwise eight are
    // kept.
    const int keep = strong >= 4 ? 6 : 8;
    ZrUtlSet96 removed;
    // Probation satellites leave one at a time, and only while more than `keep` remain. With 9
    // candidates, 4 of them on probation, and keep = 6, three go and the fourth stays.
    for (int p = 0; p < onProbation && n > keep; p++)
        for (int i = 0; i < n; i++)
            if (c[i].sv == probation[p].svId) {
                removed.Insert(uint32_t(c[i].sv));
                for (int j = i; j + 1 < n; j++) c[j] = c[j + 1];
                n--;
                break;
            }
    int packed = 0;
    const int want = n < budget ? n : budget;
    // The loop runs over all the candidates, not just the first `want`, so that one that fails to
    // pack is replaced by the next in the order.
    for (int i = 0; i < n && packed < want; i++)
        if (PackSkfMeas_PR_SvId(&list[packed], c[i].sv, false)) {
            // The mark keeps a later packing in the same epoch from taking this satellite again,
            // because the candidate loop skips excluded ones. This is why FDI calls RestorePrs
            // before it runs the epoch a second time.
            m_pMsmt->GetSvDoppler(c[i].sv).flags.Insert(PR_EXCLUDED);
            packed++;
        }
    if (removed.IsNotEmpty()) zrpe_log_sv_set(103, "<SKFNAV> Rmv Mp Probation SvIds: ", removed);
    return packed;
}

// m_altMeas may have been made at an earlier time, so the packed copy is stamped with the current
// one. Both the valid flag and the measurement's own `used` must be set for it to enter.
void ZrPeKF::PackAltMeas(ZrPeSkfMeas* list, int* n) {
    if (!m_bAltMeasValid || !m_altMeas.used) return;
    list[*n] = m_altMeas;
    list[*n].time = int32_t(m_pMsmt->GetMeasLms());
    ++*n;
}

// Makes an altitude measurement from the assistance altitude, with a sigma that grows with the
// horizontal distance between the given point and the assistance position. The result is stored in
// m_altMeas and also returned as a copy, so later changes must go to the member to reach the
// filter.
ZrPeSkfMeas ZrPeKF::MakeAltMeas(double lat, double lon) {
    m_altMeas.Clear();
    const ZrPeLla a = {lat, lon, 0}, b = {m_altAsstSeed.lat, m_altAsstSeed.lon, 0};
    const double d = zrpe_horizontal_distance(&a, &b);
    const double d2 = d * d;
    const double s0 = m_altAsstSeed.sigma;
    const double ceiling = s0 > 400.0 ? s0 : 400.0;
    double sigma = 2000.0;
    // The sigma grows by 67 m per km, since 0.067 squared is 0.004489. With s0 = 50 m, 1 km gives
    // sqrt(2500 + 4489), about 84 m, and 10 km would give 672 m but is held at 400. Beyond 40 km
    // (1.6e9 m^2) the altitude says little and 2000 m is used.
    if (d2 <= 1.6e9) sigma = fmin(ceiling, sqrt(s0 * s0 + 0.004489 * d2));
    m_altMeas.value = m_altAsstSeed.alt;
    m_altMeas.sigma = sigma;
    m_altMeas.kind = SKF_MEAS_ALTITUDE;
    m_altMeas.time = int32_t(m_pMsmt->GetMeasLms());
    m_altMeas.used = m_altMeas.used2 = 1;
    m_bAltMeasValid = 1;
    m_fAltMeasSigma = float(sigma);
    ZR_LOG(103, "<SKFNAV> Alt meas:%.0fm sigma:%.0fm  orgSigma:%.0f\n", m_altMeas.value, sigma, s0);
    return m_altMeas;
}

void ZrPeKF::SetupAltMeas(int p, int nGood) {
    // Coarse time makes the time offset one more unknown, so the pseudorange limits below all rise
    // by one.
    const int h = m_dDtsSigmaUs > 12000 ? 1 : 0;
    m_bAltMeasValid = 0;
    m_altMeas.used = m_altMeas.used2 = 0;
    // Without an altitude assistance position there is nothing to measure against.
    if (m_altAsstSeed.lat == 0 && m_altAsstSeed.lon == 0 && m_altAsstSeed.alt == 0) return;
    if (!m_bKfInitialized) {
        // Before initialisation the altitude stands in for exactly one missing pseudorange: 3 with
        // fine time or 4 with coarse time. The sigma is fixed at 400 m whatever the distance gave,
        // and its float copy is kept equal.
        if (p == 3 + h) {
            MakeAltMeas(m_altAsstSeed.lat, m_altAsstSeed.lon);
            m_altMeas.sigma = 400.0;
            m_fAltMeasSigma = 400.0f;
        }
        return;
    }
    // An initialised filter takes the altitude while pseudoranges are few: up to 4, or up to 6
    // when slow in multipath, or up to 3 with m_bIgnoreRomAlm set. With coarse time, multipath and
    // 10 m/s, for example, the limit is 7.
    bool use;
    if (m_bIgnoreRomAlm)
        use = p <= 3 + h;
    else if (m_dSpeedOut < 15.0 && m_bMultipath)
        use = p <= 6 + h;
    else
        use = p <= 4 + h;
    if (use && p > 0) {
        MakeAltMeas(m_refLla.lat, m_refLla.lon);
        if (!m_bNoPropagation && !m_bIgnoreRomAlm && m_uFixCount >= 1 && !m_bFlyingConfirmed) {
            // The terrain routine may change the measurement in place, so m_fAltMeasSigma is
            // copied again afterwards.
            GetAltMeasFromTerrain(&m_altMeas);
            m_fAltMeasSigma = float(m_altMeas.sigma);
        }
        ZR_LOG(103, "<SKFNAV>numPrGood:%d\n", nGood);
    }
}

void ZrPeKF::TunnelExitAltAiding() {
    // The countdown stands at 6 from the epoch after the tunnel is seen until the second
    // epoch after a strong signal returns: an established filter keeps its altitude within
    // 10 m meanwhile, so that the first satellites out of the tunnel fix the horizontal.
    if (m_sTunnelHold != 6 || m_bNoPropagation || m_bIgnoreRomAlm || m_uFixCount <= 30 || m_bFlyingConfirmed)
        return;
    MakeAltMeas(m_refLla.lat, m_refLla.lon);
    // The cap must follow MakeAltMeas, which writes the sigma afresh: an assistance sigma of 50 m
    // becomes 10 here, and a smaller one stays.
    if (m_altMeas.sigma > 10.0) m_altMeas.sigma = 10.0;
    m_fAltMeasSigma = float(m_altMeas.sigma);
    ZR_LOG(103, "<SKFNAV>Tunnel Exit Alt Aiding:%.0f %.0f\n", m_altMeas.value, m_altMeas.sigma);
}

// Removes the pseudorange with the largest post-fit residual and runs the epoch again through
// SkfMgr. It acts while RAIM alarms or the filter has not converged, and needs more pseudoranges
// than m_ucMinPrForFix, so with a minimum of 5 it needs 6. Every path returns false; the outcome
// is found in the filter's members.
bool ZrPeKF::FDI() {
    const int q = m_prSvsUsed.Count();
    const int m = m_ucMinPrForFix;
    const bool run = m_iRaimAlarm == 1 || !m_bUpdated;
    const bool skip = q <= m;
    if (!run || skip) {
        ZR_LOG(103, "<SKFNAV> FDI not run because nPr %d em %d min %d rf %d cf %d (%d, %d)\n", q, 0, m,
               int(m_iRaimAlarm), int(m_bUpdated), int(run), int(skip));
        return false;
    }
    int worst = -1;
    double worstRes = 0;
    // Residuals and satellite numbers share an index, both written by PosteriorResids. The strict
    // comparison with 0 leaves worst at -1 when all the residuals are zero, and nothing is removed
    // then.
    for (int i = 0; i < m_cNbSKFSats && i < 24; i++)
        if (fabs(m_adSatPostRes[i]) > worstRes) {
            worstRes = fabs(m_adSatPostRes[i]);
            worst = i;
        }
    ZR_LOG(103, "<SKFNAV> Run FDI because of GNSS: Pr %d min %d RAIM %d conv %d\n", q, m, int(m_iRaimAlarm),
           int(m_bUpdated));
    if (worst < 0) return false;
    const int sv = m_aPostSv[worst];
    ZrUtlSet96 out;
    // The pseudoranges and the time offset are put back before the decision below, so the epoch's
    // selection is whole again even when the worst satellite turns out to be kept.
    RestorePrs(&out, m_prSvsUsed);
    UpdateTimeOffsetSigma();
    ZrPeSvDoppler& d = m_pMsmt->GetSvDoppler(sv);
    const ZrMeSigMeas* sm = m_pMsmt->GetMeas(uint16_t(sv), true);
    // A satellite at 40 degrees or higher is removed only with a further reason: unresolved
    // milliseconds, a sigma above 40 m (about 133 ns of time uncertainty) or a signal below -154
    // dBm. Lower satellites go on the residual alone.
    if (d.elevation >= 40) {
        const double sigma = sm ? sm->m_dRstUncSec * kC : 0;
        const bool lowSnr = sm && sm->m_fSs < -154.0f;
        if (!(d.flags.IsMember(PR_NEEDS_MS) || sigma > 40.0 || lowSnr)) {
            ZR_LOG(103,
                   "<SKFNAV> FDI Wants to Rmv SvId:%d with el %d, bMode1:%d, bLowSnr:%d bVlss:%d - do not "
                   "remove\n",
                   sv, int(d.elevation), 0, 0, 0);
            return false;
        }
    }
    // Without PR_SELECTED the candidate loop of PackSkfMeas_PR passes the satellite over when the
    // epoch runs again.
    d.flags.Remove(PR_SELECTED);
    m_fdeExcluded.Insert(uint32_t(sv));
    ZR_LOG(103, "<SKFNAV> FDI Rmv SvId:%d RAIM Flag %d\n", sv, int(m_iRaimAlarm));
    // The first update has already drawn the state towards the removed satellite. Before any fix
    // exists the position and velocity covariance is reinitialised, so the rerun is not tied to
    // that result.
    if (m_uFixCount == 0) {
        ZR_LOG(103, "<SKFNAV> ... Re-initialize KF in FDI, Pt.1\n");
        ReinitPosVelCovariance();
    }
    SkfMgr();
    return false;
}

// Reuses the stored DOPs while the satellites are the same, the record is under 5 minutes old and
// a fix exists, because the geometry changes slowly. The result goes to a local first because
// reuse reads m_dop.
void ZrPeKF::UpdateDops() {
    if (!m_bKfInitialized) return;
    const bool reuse =
        m_prSvsUsed.Equals(m_dop.svs) && m_pMsmt->GetMeasLms() - m_dop.time < 300000u && m_uFixCount >= 1;
    ZrPeDopRec r;
    cmptHDop(&r, m_prSvsUsed, reuse, !InFlightMode(), false);
    m_dop = r;
    m_fDop = r.hdop;
}

// Drops all the range rates when their geometry is too weak for a filter not yet tightly
// converged. Fewer than 3 of them, or an HDOP above 5, is enough. In a tunnel or when tightly
// converged the test is skipped and the HDOP is set to 1.
void ZrPeKF::CheckDopplerHdop(ZrPeSkfMeas* list, int* n, int nRr) {
    ZR_ASSERT(list != nullptr);
    if (m_bTightConvergeFlag || m_bTunnel) {
        m_fDopplerHdop = 1.0f;
        return;
    }
    m_fDopplerHdop = 99.0f;
    if (nRr <= 0) return;
    bool drop = false;
    if (*n < 3 || nRr < 3) {
        ZR_LOG(103, "<SKFNAV> Doppler too few dopplers when not tightly converged hDop\n");
        drop = true;
    } else {
        ZrUtlSet96 svs;
        for (int i = 0; i < *n; i++)
            if (list[i].kind == SKF_MEAS_RANGE_RATE) svs.Insert(uint32_t(list[i].svId));
        ZrPeDopRec r;
        const bool alt = !InFlightMode();
        cmptHDop(&r, svs, false, alt, alt);
        m_fDopplerHdop = r.hdop;
        if (r.hdop > 5.0f) {
            ZR_LOG(103, "<SKFNAV> Doppler HDOP too large when not tightly converged hDop = %f\n",
                   double(r.hdop));
            drop = true;
        }
    }
    if (!drop) return;
    // The satellites' marks and the list must agree, so the range rates are excluded there and
    // squeezed out here. The tail is cleared so that old copies do not linger behind the new
    // count.
    ExcludeAllRr();
    int k = 0;
    for (int i = 0; i < *n; i++)
        if (list[i].kind != SKF_MEAS_RANGE_RATE) list[k++] = list[i];
    for (int i = k; i < *n; i++) list[i].Clear();
    *n = k;
}

// An altitude outside -1000 to 18288 m blocks the output and restarts the filter, while a speed
// above 600 m/s blocks the output and sets m_bSpeedLimit. When both are exceeded the altitude
// branch alone runs.
void ZrPeKF::CheckOutputLimits() {
    if (!m_bKfInitialized) return;
    if (m_rt.alt > 18288.0 || m_rt.alt < -1000.0) {
        m_rt.outputValid = 0;
        ZR_LOG(103, "<SKFNAV> COCOM limit exceeded. Alt=%em No output & KF reset!\n", m_rt.alt);
        Initialize();
    } else if (m_rt.speed > 600.0) {
        m_rt.outputValid = 0;
        m_bSpeedLimit = 1;
        ZR_LOG(103, "<SKFNAV> <SKFNAV> Speed limit exceeded. Speed=%1.0f m/s No output \n", m_rt.speed);
    }
}

// ---------------------------------------------------------------------------------------
// Support routines.

void ZrPeKF::UpdateTightConvergeFlag() {
    // The flag is harder to gain than to keep. To hold it, more than k pseudoranges must have been
    // used within the last 5 s: k is 2, plus 1 for coarse time and 1 for multipath, so 3 are
    // enough at best and 5 are needed at worst.
    const bool fine = m_dDtsSigmaUs <= 12000;
    const int k = 2 + (fine ? 0 : 1) + (m_bMultipath ? 1 : 0);
    const uint32_t now = m_pMsmt->GetMeasLms();
    if (m_prSvsUsed.Count() > k) m_uWellDeterminedLms = now;
    if (!m_bTightConvergeFlag) {
        const bool over = m_ucMinPrForFix <= m_prSvsUsed.Count();
        const bool raim = m_iRaimAlarm == 0;
        const bool ea = m_rt.estPosErr <= 50.0;
        const bool hdop = m_dop.hdop < 10.0f;
        // All four quality tests must hold at once. Fine time is needed as well, unless
        // m_bIgnoreRomAlm is set.
        if (over && raim && ea && hdop && (m_bIgnoreRomAlm || fine)) {
            m_bTightConvergeFlag = 1;
            ZR_LOG(103, "<SKFNAV> bTightConvergeFlag = true\n");
        }
        auto tf = [](bool b) { return b ? 'T' : 'F'; };
        ZR_LOG(159,
               "<SKFNAV> TightConvergeFlag=%c Overdetermined:%c  Finetime:%c  Raimgood:%c  EaSmall:%c  "
               "HdopSmall:%c\n",
               tf(m_bTightConvergeFlag), tf(over), tf(fine), tf(raim), tf(ea), tf(hdop));
    } else if (now - m_uWellDeterminedLms > 5000u) {
        m_bTightConvergeFlag = 0;
        ZR_LOG(103, "<SKFNAV> bTightConvergeFlag = false\n");
    }
    // While not tightly converged, the north and east variances are held at 400 m^2 or more, a
    // sigma of 20 m each. A filter that grew too sure of itself would otherwise give new
    // pseudoranges little weight.
    if (!m_bTightConvergeFlag && m_bKfInitialized) {
        if (m_P.E(1, 1) < 400.0) m_P.E(1, 1) = 400.0;
        if (m_P.E(3, 3) < 400.0) m_P.E(3, 3) = 400.0;
    }
}

// Written with a negation, the variance test also turns away a NaN. When the speed cannot be
// relied on, both flags keep their last values. 100 m/s at 2000 m sets the high-speed flag but not
// the flying one, which also needs more than 3000 m.
void ZrPeKF::UpdateFlyingFlags() {
    if (!m_rt.speedValid || !(m_dVelVarOut < 7.7)) return;
    const uint8_t fly = m_rt.speed > double(83.3f) && m_rt.alt > 3000.0;
    const uint8_t high = m_rt.speed > double(44.4f);
    if (fly != m_bFlyingConfirmed) ZR_LOG(103, "<SKFNAV> bFlyingConfirmed changed to %d\n", int(fly));
    if (high != m_bHighSpeedConfirmed) ZR_LOG(103, "<SKFNAV> bHighSpeedConfirmed changed to %d\n", int(high));
    m_bFlyingConfirmed = fly;
    m_bHighSpeedConfirmed = high;
}

// Low power is allowed with a valid output, known time, little multipath and calm motion. The call
// also stores the heading and its time for the next turn rate, whatever the verdict, so calling it
// twice for one fix leaves the second call with no interval to measure.
bool ZrPeKF::IsLowPowerAllowed(uint8_t entry) {
    const double speed = m_rt.speed;
    const double acc = m_fAccel;
    const double headingDeg = m_rt.heading * 180.0 / M_PI;
    double rate = 0, dt = 0;
    bool dyn;
    if (m_rt.speedValid && speed < 1.0 && acc >= -1.0) {
        dyn = true;
    } else {
        if (m_rt.headingValid) {
            double dh = fabs(headingDeg - m_dLastHeadingDeg);
            // Takes the shorter way round the circle: from 350 to 10 degrees is 340 by subtraction
            // and 20 here.
            if (dh > 180.0) dh = 360.0 - dh;
            dt = (double)(int32_t)(m_rt.lms - m_uLastHeadingLms) * 0.001;
            // The interval counts as at least 0.5 s so that heading noise over a short gap does
            // not pass for a turn: 3 degrees in 0.1 s give 6 deg/s, not 30. With no time elapsed
            // the rate is 0.
            rate = dt <= 0 ? 0 : dh / (dt > 0.5 ? dt : 0.5);
        }
        // Above 19 m/s without a calibrated gyro heading, 2 deg/s already counts as turning;
        // otherwise it takes more than 5.
        const double limit = speed > 19.0 && !m_bGyroHeadingCalibrated ? 2.0 : 5.0;
        const bool turning = rate > limit;
        const bool braking = m_rt.speedValid && acc < -1.0 && speed < 10.0;
        if (turning || braking) {
            if (turning)
                ZR_LOG(103, "<SKFNAV> LDC off, hRate:%2.0f deg/s\n", rate);
            else
                ZR_LOG(103, "<SKFNAV> LDC off, acc:%2.0f m/s^2\n", acc);
            m_uLastDynEventLms = m_rt.lms;
            dyn = false;
        } else {
            dyn = true;
        }
    }
    const bool walk = m_ucDynClass == 0 && speed > 0.07;
    const bool nav = m_rt.outputValid != 0;
    const bool mpLow = m_sMpathScore < 6;
    const bool tow = m_pMsmt && m_pMsmt->m_bTimeValid;
    const bool allowed = !walk && dyn && nav && mpLow && tow;
    const double previous = m_dLastHeadingDeg;
    m_dLastHeadingDeg = headingDeg;
    m_uLastHeadingLms = m_rt.lms;
    ZR_LOG(103, "PMM::pe td:%.3f,TRK:%.1f,%.1f,headRate:%.1f,dAcc:%.1f,speed:%.1f,speedVal:%c,timeDis:%.1f\n",
           dt, headingDeg, previous, rate, acc, speed, m_rt.speedValid ? 'T' : 'F',
           (double)(int32_t)(m_rt.lms - m_uLastDynEventLms) * 0.001);
    if (entry || !allowed)
        ZR_LOG(6, "PMM::pe %cLowPowerAllowed = !%s && (%s %s %s %s)\n", allowed ? '+' : '-',
               walk ? "WALK" : "!walk", dyn ? "DYN" : "!dyn", nav ? "NAV" : "!nav",
               mpLow ? "MPLOW" : "!mplow", tow ? "TOW" : "!tow");
    return allowed;
}

// The confirmation needs tight convergence, a valid output, no RAIM alarm, an error below 50 m,
// and low speed and altitude. Once given, it is not withdrawn when one of these fails, only after
// more than 60 s without a fix.
void ZrPeKF::UpdateGroundConfirmation() {
    const uint32_t now = m_pMsmt->GetMeasLms();
    if (m_iGroundConf == 0) {
        if (m_bTightConvergeFlag && m_rt.outputValid && m_rt.estPosErr < 50.0 && m_iRaimAlarm == 0 &&
            m_rt.speed < double(44.4f) && m_rt.alt < 3028.0)
            m_iGroundConf = 1;
    } else if (now - m_uLastFixLms > 60000u) {
        m_iGroundConf = 0;
    }
}

// One pseudorange more than the unknowns: three coordinates and the clock need 4, and coarse time
// adds the time offset as a fifth.
void ZrPeKF::SetMinPrForFix() {
    m_ucMinPrForFix = m_dDtsSigmaUs > 12000 ? 6 : 5;
}

void ZrPeKF::SetMinPrForFirstFix(int* nAl) {
    if (*nAl > 1) {
        *nAl = 1;
        ZR_LOG(103,
               "<SKFNAV> Warning cNumAlMeas>1 in SetMinPrForFirstFix(SkfMgr), this should not happen - check "
               "CountNewValidMeas\n");
    }
    // With fine time this gives 4, or 3 beside an altitude measurement; with coarse time 5 or 4.
    // Before the first fix, a time sigma of 121 s or more adds one, up to 6.
    int v = 5 - *nAl;
    if (m_dDtsSigmaUs <= 12000) v -= 1;
    if (m_uFixCount == 0 && m_dDtsSigmaUs >= 121000000.0) v += 1;
    m_ucMinPrForFixLow = uint8_t(v);
}

// Puts the time offset back to a state from which the epoch can be run again. A coarse offset is
// zeroed and its sigma taken from the time manager, or kept if that has no time. A fine one
// returns to the stored copy, provided the copy is fine too.
void ZrPeKF::UpdateTimeOffsetSigma() {
    if (m_dDtsSigmaUs > 12000) {
        m_dDtsMs = 0;
        ZrPeGpsTime g;
        if (m_pAsst && m_pAsst->m_pTime->LmsToGps(m_pMsmt->GetMeasLms(), &g) != ZrPeTimeManager::kNoTime)
            m_dDtsSigmaUs = g.unc;
    } else if (float(m_dDtsSigmaUsCopy) <= 12000.0f) {
        m_dDtsMs = m_dDtsMsCopy;
        m_dDtsSigmaUs = m_dDtsSigmaUsCopy;
    }
}

// Turns the time offset into a measurement in seconds: 250 ms becomes 0.25 and a sigma of 12000 us
// becomes 0.012. The return value is the number of list entries written, which the caller adds to
// its count.
int ZrPeKF::MakeTimeMeas(ZrPeSkfMeas* out) {
    if (!m_pMsmt->m_bTimeValid) return 0;
    out->Clear();
    out->kind = SKF_MEAS_TIME;
    out->used = out->used2 = 1;
    out->value = m_dDtsMs * 0.001;
    out->sigma = m_dDtsSigmaUs * 1e-6;
    out->time = int32_t(m_pMsmt->GetMeasLms());
    m_dTimeMeasSigma = out->sigma;
    return 1;
}

bool ZrPeKF::IsFixStale() const {
    return m_uFixCount == 0 || m_pMsmt->GetMeasLms() - m_uLastFixLms >= 14000u;
}

// Before the first fix, source 1 cannot be replaced by another; after it, any value is taken.
void ZrPeKF::SetPosSource(uint32_t v) {
    if (m_uFixCount == 0 && m_uPosSource == 1 && v != 1) return;
    m_uPosSource = v;
}

// Makes the current fix the seed for a later start, with a wide 3000 m uncertainty.
// m_initPosForInit must be given the same record, because the integrity check measures its
// distance from that copy, and SyncSeedFromRecord comes last so that it sees the finished record.
void ZrPeKF::SetSeedFromFix() {
    m_initPos.lat = m_rt.lat;
    m_initPos.lon = m_rt.lon;
    m_initPos.alt = m_rt.alt;
    m_initPos.unc = 3000.0f;
    m_initPos.time = m_rt.lms;
    m_initPos.source = 1;
    m_initPos.vn = float(m_x[1]);
    m_initPos.ve = float(m_x[3]);
    m_initPos.drift = float(m_x[5]);
    m_initPosForInit = m_initPos;
    SyncSeedFromRecord();
}

double ZrPeKF::GetPosHistoryMedian(bool latitude) const {
    const int n = m_iSeedHistCount < 10 ? m_iSeedHistCount : 10;
    if (n <= 0) return 0.0;
    double v[10];
    for (int i = 0; i < n; i++) v[i] = latitude ? m_aSeedHist[i].pos.lat : m_aSeedHist[i].pos.lon;
    // The selection sort stops at the middle because nothing above it has to be in order: 7 values
    // need 4 places, and the median is v[3]. Latitude and longitude are taken in separate calls,
    // so the resulting point need not be one of the stored ones.
    const int place = (n + 1) / 2;
    for (int i = 0; i < place; i++) {
        int m = i;
        for (int j = i + 1; j < n; j++)
            if (v[j] < v[m]) m = j;
        const double t = v[i];
        v[i] = v[m];
        v[m] = t;
    }
    const double last = v[place - 1];
    if (n % 2) return last;
    double w = 180.0;
    bool found = false;
    for (int i = 0; i < n; i++)
        if (v[i] > last && v[i] < w) {
            w = v[i];
            found = true;
        }
    return found ? (last + w) / 2 : last;
}

double ZrPeKF::QuantizeAccuracy(double v) {
    static const double kLadder[22] = {5,  10, 15, 20,  25,  30,  35,  40,  45,  50,  60,
                                       70, 80, 90, 100, 150, 200, 250, 300, 350, 400, 3000};
    static const double kEdge[22] = {7.5,   12.5,  17.5,  22.5,  27.5,   32.5,  37.5,  42.5,
                                     47.5,  55.0,  65.0,  75.0,  85.0,   95.0,  125.0, 175.0,
                                     225.0, 275.0, 325.0, 375.0, 1700.0, 6500.0};
    // Converting a huge double to long is undefined, so large values are capped first. A NaN fails
    // the comparison, takes the cap as well and ends at 10000.
    const long i = v < 1e9 ? long(v) : 1000000000L;
    double q;
    if (i > 3000 || isnan(v)) {
        q = 10000.0;
    } else if (i > 400) {
        q = 3000.0;
    } else {
        q = 3000.0;
        // The first rung whose midpoint to the next one is not below v wins: 33 lies above (30 +
        // 35) / 2 = 32 and below (35 + 40) / 2 = 37, so it gives 35.
        for (int k = 0; k + 1 < 22; k++)
            if (v <= double((long(kLadder[k]) + long(kLadder[k + 1])) / 2)) {
                q = kLadder[k];
                break;
            }
    }
    const double r = m_dQuantLast;
    // Hysteresis holds the last value for up to three calls while v stays within its band, widened
    // by 10 percent at each end. After 10 the band is 7.5 to 12.5, widened to 6.75 to 13.75, so 13
    // still reports 10 three times and then 15.
    if (r >= 0 && r < 10000 && m_iQuantRepeat < 3) {
        int b = 21;
        for (int k = 0; k < 22; k++)
            if (kEdge[k] >= r) {
                b = k;
                break;
            }
        const double lo = b > 0 ? kEdge[b - 1] : 0, hi = kEdge[b];
        const double f = double(0.1f);
        if (v >= lo - f * lo && v <= hi + f * hi && q != r) {
            ++m_iQuantRepeat;
            return r;
        }
    }
    m_iQuantRepeat = 0;
    m_dQuantLast = q;
    return q;
}

void ZrPeKF::CheckOscCalibration() {
    if (!m_bUpdatedThisEpoch) {
        m_oscCal.pending = 0;
        return;
    }
    const uint32_t now = m_pMsmt->GetMeasLms();
    const double dt = double(int32_t(now - m_oscCal.lms)) * 0.001;
    if (dt < 10.0) return;
    // Converts a clock drift from m/s to ppb, that is 1e9 divided by the speed of light: 30 m/s is
    // about 100 ppb. The variance takes the factor squared. E counts from one, so E(6, 6) belongs
    // to m_x[5].
    const double k = 3.33564095198152;
    OscCal c = {float(m_x[5] * k), float(m_P.E(6, 6) * k * k), now, 0};
    if (m_ucOscCalMode == 3) {
        c.pending = 1;
    } else if (dt < 60.0 && fabs(double(c.offset) - double(m_oscCal.offset)) < 0.33 * dt &&
               m_oscCal.variance < 100.0f) {
        c.pending = 1;
        ZR_LOG(103, "<SKFNAV> calF=%3.1fppb\n", double(c.offset));
    }
    m_oscCal = c;
}

// ---------------------------------------------------------------------------------------
// Integrity.

void ZrPeKF::PosteriorResids() {
    // Computes each used pseudorange again against the updated state, one at a time, and stores
    // measured minus predicted beside the satellite number. At most 18 satellites are kept. One
    // that cannot be packed or predicted gets 999 m, which also raises m_dMaxPostRes.
    m_cNbSKFSats = 0;
    m_dMaxPostRes = 0;
    for (int sv = 1; sv <= 70 && m_cNbSKFSats < 18; sv++) {
        if (m_prSvsUsed.IsNotMember(uint32_t(sv))) continue;
        const int i = m_cNbSKFSats;
        m_aPostSv[i] = int8_t(sv);
        if (!m_pMsmt->GetMeas(uint16_t(sv), true)) {
            // The count does not advance here, so the next satellite reuses this slot and one
            // without a measurement is not counted.
            m_adSatPostRes[i] = 999.0;
            continue;
        }
        ZrPeSkfMeas pr;
        double res = 999.0;
        if (PackSkfMeas_PR_SvId(&pr, sv, false)) {
            ZrPeMatrix12 H;
            ZrPeVector12 R, Z, P;
            const ZrPeZrhFlags f = {0, 0, 0, CALLING_FROMSKF};
            if (computeZRH(m_x, &pr, 1, 0, f, H, R, Z, P, nullptr, nullptr) == 0) {
                res = Z.m_adElem[0] - P.m_adElem[0];
                ZR_LOG(167, "PosteriorResids LMS %lu PRN %u PR %.12f\n", (unsigned long)m_pMsmt->GetMeasLms(),
                       unsigned(sv), P.m_adElem[0] / kC);
            }
        }
        m_adSatPostRes[i] = res;
        if (fabs(res) > m_dMaxPostRes) m_dMaxPostRes = fabs(res);
        ++m_cNbSKFSats;
    }
    // The external location's, north and east of the updated position.
    if (m_bExtLocFlag) {
        const ZrPeLla loc = {m_drIn.loc.lat, m_drIn.loc.lon, m_refLla.alt};
        ZrPeNed d;
        zrpe_lla_diff_ned(&d, &loc, &m_refLla, 0);
        m_adExtLocRes[0] = d.n;
        m_adExtLocRes[1] = d.e;
    }
}

// Checks that the solution stayed near its seed: within 100 km with four or more pseudoranges and
// within 50 km with fewer, as fewer satellites can settle on a wrong solution more easily. The
// time offset must also be within 90 s, unless m_bTowClockCorr is set.
bool ZrPeKF::CheckIntQaDistance(const ZrPeInitPos& seed) {
    const ZrPeLla s = {seed.lat, seed.lon, 0};
    const double d = zrpe_horizontal_distance(&m_refLla, &s) * 0.001;
    const double limit = m_counts.cPr > 3 ? 100.0 : 50.0;
    ZR_LOG(103, "<SKFNAV> Int QA Distance from init pos=%3.0fm. dts=%5.3fs\n", d, m_dDtsMs * 0.001);
    if (d > limit) {
        ZR_LOG(103, "<SKFNAV> Int QA failed (pos>%3.0fkm from init val)\n", d);
        return false;
    }
    if (m_bTowClockCorr || fabs(m_dDtsMs) <= 90000.0) return true;
    ZR_LOG(103, "<SKFNAV> Int QA failed (|dts|>90s)\n");
    return false;
}

bool ZrPeKF::DopResidChk() {
    ZrPeSkfMeas rr[8];
    ZrUtlSet96 skip;
    // The check looks at the epoch's range rates whether or not the update packed them.
    for (int sv = 1; sv <= 70; sv++)
        if (m_pMsmt->m_otMeasSvs.IsMember(uint32_t(sv))) m_pMsmt->GetSvDoppler(sv).flags.Remove(RR_EXCLUDED);
    // Fewer than two range rates leave no pair to difference, and that counts as a failure.
    const int n = PackSkfMeas_RR(rr, 8, false, false, skip);
    if (n < 2) {
        ZR_LOG(99, "<SKFNAV> Int QA failed (not enough dop meas in DopResidChk).\n");
        return false;
    }
    double x[8];
    // The check works on a copy of the state, so the velocity solved below replaces the filter's
    // for the prediction alone. rr2Vel likewise gets a copy of the list, which keeps rr as packed
    // for computeZRH.
    memcpy(x, m_x, sizeof x);
    ZrPeLsVel v = {};
    v.drift = m_x[5];
    int io = 0;
    ZrPeSkfMeas tmp[8];
    memcpy(tmp, rr, sizeof tmp);
    if (n >= 4 && rr2Vel(tmp, n, false, 7, false, &v, &io)) {
        x[1] = v.vn;
        x[3] = v.ve;
    }
    ZrPeMatrix12 H;
    ZrPeVector12 R, Z, P;
    const ZrPeZrhFlags f = {0, 0, 0, CALLING_FROMSKF};
    if (computeZRH(x, rr, n, 0, f, H, R, Z, P, nullptr, nullptr) != 0) {
        ZR_LOG(99, "<SKFNAV> ComputeZRH fails @ DopResidChk.\n");
        return false;
    }
    for (int i = 1; i < n; i++) {
        // Differencing against the first satellite cancels the clock drift common to all. If
        // predicted minus measured is 35 m/s for one and 12 for the first, the difference is 23,
        // above the limit of 20, and the check fails.
        const double sd = (P.m_adElem[i] - P.m_adElem[0]) - (Z.m_adElem[i] - Z.m_adElem[0]);
        ZR_LOG(103, "<SKFNAV> intQA sd dop resid %6.1fm/s, prns %2d-%2d, %d-%d\n", sd, int(rr[i].svId),
               int(rr[0].svId), int(rr[i].kind), int(rr[0].kind));
        if (fabs(sd) > 20.0) {
            ZR_LOG(99, "<SKFNAV> intQA failed DopResidChk.\n");
            return false;
        }
    }
    return true;
}

bool ZrPeKF::intQAAnalysis() {
    if (m_cNbSKFSats > 0) {
        int ids[18];
        for (int i = 0; i < m_cNbSKFSats && i < 18; i++) ids[i] = m_aPostSv[i];
        zrpe_log_sv_list(103, "<SKFNAV> Int QA w/ prns: ", ids, m_cNbSKFSats);
    }
    // The first four tests run even after one has failed, so the log names every reason among them
    // before the verdict.
    bool pass = true;
    if (m_cNbSKFSats < 3) {
        ZR_LOG(103, "<SKFNAV> Int QA failed (not enough sats) m_stSKF.cNbSKFSats: %d\n", int(m_cNbSKFSats));
        pass = false;
    }
    if (!m_bUpdated) {
        ZR_LOG(103, "<SKFNAV> Int QA failed (KF not converge)!\n");
        pass = false;
    }
    if (m_sol.maxAbsRes >= 500.0) {
        ZR_LOG(103, "<SKFNAV> Int QA failed (|resid| = %ekm).\n", m_sol.maxAbsRes * 0.001);
        pass = false;
    }
    if (m_refLla.alt < -999.0 || m_refLla.alt > 18287.0) {
        ZR_LOG(99,
               "<SKFNAV> Int QA failed (alt out of rng (-1km,18.3km), KF lla=[%10.5f, %11.5f, %3.1fkm])\n",
               m_refLla.lat, m_refLla.lon, m_refLla.alt * 0.001);
        pass = false;
    }
    const uint32_t s = m_uInitSource;
    // The thinner the evidence, the more is asked. A Doppler-seeded start that is not automatic
    // fails with four satellites or fewer. With three or four and a position seed the distance to
    // that seed decides, and from five on the residual test above is enough.
    if (s == 4 && !m_bAutoSeed && m_cNbSKFSats <= 4) {
        pass = false;
    } else if (pass) {
        if (m_cNbSKFSats < 5 && (s == 1 || s == 3))
            pass = CheckIntQaDistance(m_initPosForInit);
        else if (m_cNbSKFSats >= 5)
            ZR_LOG(103, "<SKFNAV> Int QA w/ resid, %d prns\n", int(m_cNbSKFSats));
    }
    // A seed from any source but 1 is doubtful, and stays so until ApplyIntQaResult records a
    // pass. For source 1 the mark comes from the seed fallback there.
    if (s != 1) m_bSeedDoubtful = 1;
    // A doubtful seed with fewer than six satellites must also agree with the range rates, and no
    // satellite used may stand below the horizon, which would point to a position far from the
    // true one.
    if (pass && m_cNbSKFSats < 6 && m_bSeedDoubtful) {
        pass = DopResidChk();
        for (int i = 0; i < m_cNbSKFSats; i++) {
            const ZrPeSvDoppler& d = m_pMsmt->GetSvDoppler(m_aPostSv[i]);
            if (d.flags.IsMember(PR_PRESENT) && d.elevation < 0) {
                ZR_LOG(103, "<SKFNAV> Int QA failed (sat elevation < 0.)\n");
                return false;
            }
        }
    }
    return pass;
}

void ZrPeKF::ApplyIntQaResult(bool pass) {
    if (!pass) {
        m_bFirstPass = 1;
        m_bUpdated = 0;
        m_bKfValid = 0;
        // The whole milliseconds may have been resolved with the position now rejected, so they
        // are discarded for all the satellites and have to be found again.
        for (int sv = 1; sv <= 70; sv++) m_pMsmt->GetSvDoppler(sv).wholeMs = -1;
        // Adds a sigma of about 707 m per axis, which lets the next measurements pull the position
        // well away from the rejected one.
        m_P.E(1, 1) += 500000.0;
        m_P.E(3, 3) += 500000.0;
        m_iRaimAlarm = 1;
        UpdateTimeOffsetSigma();
        ++m_ucIntQaSteps;
        m_intQaFailedSvs.UnionWith(m_prSvsUsed);
        ++m_sIntQaFails;
        ZR_LOG(99, "<SKFNAV> Int QA failed!\n");
    } else {
        m_bitsNeeded.Clear();
        m_bFirstPass = 0;
        m_bKfValid = 1;
        m_sIntQaFails = 0;
        m_sRaimConsecAlarms = 1;
        m_ucIntQaSteps = 0;
        m_intQaFailedSvs.Clear();
        m_bSeedDoubtful = 0;
        m_bAutoSeed = 0;
        int ids[18];
        for (int i = 0; i < m_cNbSKFSats && i < 18; i++) ids[i] = m_aPostSv[i];
        zrpe_log_sv_list(103, "<SKFNAV> Int QA passed, prns: ", ids, m_cNbSKFSats);
        ZR_LOG(103, "\nlla: [%9.5f, %10.5f, %2.0f]\n", m_refLla.lat, m_refLla.lon, m_refLla.alt);
    }
    // Five failures in a row, or one failure after ten RAIM alarms in a row, give up a source 1
    // seed if the settings allow a fallback. SeedFilter sees m_bSeedRejected and turns to Doppler
    // navigation.
    if (m_uInitSource == 1 && Settings() && Settings()->GetSeedFallback()) {
        bool fall = false;
        if (m_sIntQaFails >= 5) {
            ZR_LOG(99, "<SKFNAV> 5 consecutive intQA fail, rmv init pos\n");
            fall = true;
        } else if (!pass && m_sRaimConsecAlarms >= 10) {
            fall = true;
        }
        if (fall) {
            if (!pass && m_sRaimConsecAlarms > 9)
                ZR_LOG(99, "<SKFNAV> 10 consecutive RAIM alarms + int QA fail, rmv init pos\n");
            ZR_LOG(103, "<SKFNAV> will try doppler nav.\n");
            m_bSeedRejected = 1;
            m_bSeedDoubtful = 1;
        }
    }
    // A source 3 seed gets no such patience: the first failure rejects it, whatever the settings
    // say.
    if (m_uInitSource == 3 && !pass) {
        m_bSeedRejected = 1;
        ZR_LOG(99, "<SKFNAV> intQA fail w/ POS_NVRAM, will try doppler nav.\n");
    }
    // After this the flag equals `pass`; the condition is there so that a line is logged just when
    // it changes.
    if ((!m_bStrongDopplersOnly && pass) || (m_bStrongDopplersOnly && !pass)) {
        m_bStrongDopplersOnly = !m_bStrongDopplersOnly;
        ZR_LOG(103, "<SKFNAV> bStrongDopplersOnly chged to %s!\n", m_bStrongDopplersOnly ? "true" : "false");
    }
}

// Missing settings count as least squares switched off.
bool ZrPeKF::LsEnabledBySettings() const {
    const ZrSettings* s = Settings();
    return s && s->IsLeastSquaresEnabled();
}

// A pending snapshot request asks for a least-squares fix even when the settings have it off.
bool ZrPeKF::IsLsFixWanted() const {
    return LsEnabledBySettings() || m_bLsSnapshotReq;
}
