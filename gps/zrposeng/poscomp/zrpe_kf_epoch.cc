// The filter's epoch cycle: the position manager's run over one epoch (update, fault
// exclusion, integrity check, reported solution, time and oscillator feedback), the epoch
// core with its output gates and post-fix bookkeeping, and the solution handed to the fix
// status.
#include <math.h>
#include <string.h>

#include "req_mgr/zrpe_fixstatus.h"
#include "req_mgr/zrpe_reqbag.h"
#include "timemgr/zrpe_timemgr.h"
#include "zrpe_kf.h"

namespace {

// Divides clock states held in metres into seconds; a bias of 299792.458 m is one millisecond.
const double kC = 299792458.0;

// A value as a whole number of the type, held to its range (NaN as 0).
int32_t ToS32(double v) {
    // The range tests come before the cast because converting an out-of-range double to an integer
    // is undefined in C++. NaN fails every comparison, including v == v, and so ends at 0.
    return v >= 2147483647.0    ? 2147483647
           : v <= -2147483648.0 ? int32_t(-2147483647 - 1)
           : v == v             ? int32_t(v)
                                : 0;
}

void SetMask(u32* words, int sv) {
    if (sv >= 1 && sv <= 32)
        words[0] |= 1u << (sv - 1);
    else if (sv >= 33 && sv <= 51)
        words[1] |= 1u << (sv - 33);
    else if (sv >= 52 && sv <= 65)
        words[2] |= 1u << (sv - 52);
    else if (sv >= 66 && sv <= 70)
        words[3] |= 1u << (sv - 66);
}

}  // namespace

// Everything past SkfMgr hangs on m_bUpdatedThisEpoch, which ProcessEpoch clears before seeding.
// The flag is read again after the exclusion step instead of trusting the outer test. The clock
// feedback near the end needs only a valid filter, so it can run in an epoch without an update.
void ZrPeKF::PosManagerKF() {
    if (m_uInitSource == 0) return;
    ZrUtlSet96 measured;
    GetMeasuredSvs(&measured);
    CountMeasurements(measured, true);
    SetupAltMeas(m_counts.cPr, m_counts.cFullPr);
    TunnelExitAltAiding();
    // Acts when the pseudorange count first goes past three; storing the count closes the test for
    // later epochs. The stored count changes even if the filter is not initialized, and the
    // widening is then skipped. Adding 40000 m² means about 200 m of sigma: a variance of 100 (10
    // m) becomes 40100 (about 200.2 m).
    if (m_iMaxPrSeen < 4 && m_counts.cPr > 3) {
        m_iMaxPrSeen = m_counts.cPr;
        if (m_bKfInitialized) {
            m_P.E(1, 1) += 40000.0;
            m_P.E(3, 3) += 40000.0;
            m_P.E(5, 5) += 40000.0;
            m_P.E(7, 7) += 40000.0;
            ZR_LOG(103, "<SKFNAV> Bumped kF.P x,y,x,bc because we've used the 4th eph 1st time.\n");
        }
    }
    DrSupervise();
    m_bManyPrs = m_counts.cPr > 5;
    UpdateExtOnlyFlag(m_counts.cPr);
    // A fresh external location is marked used once this epoch is done with it.
    const bool freshLoc = CanUseExtLoc() && !IsExtLocPresent();
    CheckTunnelEntry();
    SkfMgr();
    TryAlMeas(m_counts.cPr);
    if (m_bUpdatedThisEpoch) {
        // A second pass runs only when the first returns true, so one epoch has at most two passes
        // here.
        if (FDI()) FDI();
        if (m_bUpdatedThisEpoch && m_uFixCount == 0) ApplyAsstPos();
        // Just inside a tunnel: a road under the filter's position holds it to the road.
        if (m_bUpdatedThisEpoch && m_sTunnelHold >= 1 && m_sTunnelHold <= 6) {
            ZrPeLla road = {0, 0, 0};
            float segHeading = 0;
            // A copy, so the road lookup works from the position held before ApplyRoadSegPosition
            // is called.
            const ZrPeLla at = m_refLla;
            if (GetRoadSegPosition(at, &road, m_rt.headingValid, m_rt.heading, &segHeading, 1)) {
                ApplyRoadSegPosition(road, segHeading);
                ZrUtlSet96 prs;
                RestorePrs(&prs, m_prSvsUsed);
                // The filter manager runs a second time in the same epoch, now with the road
                // position applied and the pseudorange set rebuilt from the satellites already
                // used.
                SkfMgr();
            }
        }
        UpdateGlnsIcBias();
        // The integrity analysis needs at least one pseudorange in use. It runs for a filter not
        // yet valid, and for a valid one only after 10 consecutive alarms or a residual above 150
        // km. Only the valid case marks the seed doubtful.
        if (m_prSvsUsed.Count() > 0) {
            bool run = true;
            if (!m_bKfValid) {
                ZR_LOG(103,
                       "<SKFNAV> intQA after fixing ints, m_stSKF.lla [%9.5f, %10.5f, %3.0f] spd %1.0fkm/h\n",
                       m_refLla.lat, m_refLla.lon, m_refLla.alt, hypot(m_x[1], m_x[3]) * 3.6);
            } else if (m_sRaimConsecAlarms >= 10 || m_dMaxPostRes > 150000.0) {
                m_bSeedDoubtful = 1;
                if (m_sRaimConsecAlarms >= 10)
                    ZR_LOG(103, "<SKFNAV> intQA because of %d Consecutive RAIM Alarms\n",
                           int(m_sRaimConsecAlarms));
                else
                    ZR_LOG(103, "<SKFNAV> intQA because max posteriori resid = %dm\n", ToS32(m_dMaxPostRes));
            } else {
                run = false;
            }
            if (run) ApplyIntQaResult(intQAAnalysis());
        }
        // The count restarts at 5 instead of 0, so after a flush it takes 55 further steps of one,
        // not 60, to trigger the next.
        if (m_sIntQaFails > 59) {
            FlushSvDataQa();
            m_sIntQaFails = 5;
        }
        // Must precede UpdateReportedSolution, which measures its time step from this stamp to the
        // time of the reported solution.
        m_uPrevUpdateLms = m_uCurLms;
        // With propagation off, FinishReportedSolution copies the filter state into the reported
        // solution instead.
        if (!m_bNoPropagation) {
            tSFilter();
            UpdateReportedSolution();
        }
        FinishReportedSolution();
        UpdateMpathAndDynClass();
        ZR_LOG(6, "<SKFNAV> m_stSKF.rt [%9.6f, %10.6f, %3.0f],[%3.1fm/s, %1.0fdeg] dts:%dms estPosErr:%fm\n",
               m_rt.lat, m_rt.lon, m_rt.alt, m_rt.speed, m_rt.heading * 57.29577951308232, int(m_rt.dts),
               m_rt.estPosErr);
        ZR_LOG(103, "<SKFNAV> m_stSKF.lla [%9.6f, %10.6f, %3.0f]\n", m_refLla.lat, m_refLla.lon,
               m_refLla.alt);
    }
    if (m_bKfValid && m_pAsst) {
        // State 8's sigma goes from seconds to milliseconds, and state 5's from metres through the
        // speed of light to milliseconds, so the two can be added.
        const double dtsUnc = sqrt(m_P.E(8, 8)) * 1000.0;
        const double bcUnc = sqrt(m_P.E(5, 5)) / kC * 1000.0;
        ZR_LOG(167, "KFPosMgrUncMs DTS %.9f BC %.9f Total %.9f\n", dtsUnc, bcUnc, dtsUnc + bcUnc);
        // The first sigma is rounded to whole milliseconds before the bias part is added, and the
        // sum is passed in microseconds. A dtsUnc of 1.6 gives ceil(1.1) = 2, hence 2000 plus the
        // bias part; 0.5 or less contributes nothing.
        m_pAsst->m_pTime->SetTimeCorrection(m_dDtsMs + m_dBc / kC * 1000.0,
                                            (ceil(dtsUnc - 0.5) + bcUnc) * 1000.0);
        const double driftUnc = sqrt(m_P.E(6, 6)) / kC;
        // The drift sigma is a fraction of the speed of light here, so the limit of 1e-8 is about
        // 3 m/s. At least one range rate must also have been used.
        if (driftUnc <= double(1e-8f) && m_rrSvsUsed.IsNotEmpty()) {
            m_pAsst->m_osc.SetOscOff(m_x[5] * 3.33564095198152e-9, driftUnc);
            m_bOscFed = 1;
        }
    }
    if (IsLsFixWanted() && m_bUpdatedThisEpoch && m_dDtsSigmaUsCopy < 12000) {
        ZrUtlSet96 out;
        RestorePrs(&out, m_prSvsUsed);
        LsPos(out, 1);
    }
    // Relies on the answer sampled before the update ran, so state changes during the epoch do not
    // alter it.
    if (freshLoc) m_drIn.MarkExtLocUsed();
}

// Either blends the last reported position, carried forward by its motion, with the filter's new
// one, or restarts from the filter state. The restart covers the first fix, a long gap, a tunnel
// outside class 0, and a reported error of 400 m or more.
void ZrPeKF::UpdateReportedSolution() {
    // Subtracting unsigned and then casting to signed survives a counter wrap: from 0xFFFFFF9C to
    // 0x64 gives 200 ms, or 0.2 s. An older stamp gives a negative step, which is why the limits
    // below use fabs.
    const double dt = double(int32_t(m_uPrevUpdateLms - m_rt.lms)) * 0.001;
    bool allowed;
    if (m_ucDynClass == 0)
        allowed = fabs(dt) < 30.0;
    else
        allowed = !m_bTunnel && fabs(dt) < m_uTunnelTimeoutMs * 0.001;
    const bool small = m_rt.estPosErr < 400.0;
    if (allowed && small && m_uFixCount >= 1 && m_rt.lms != 0) {
        Meas2 pos, motion;
        MakeRtPosMeas(&pos);
        m_rt.lms += uint32_t(int32_t(dt * 1000.0));
        // The larger speed variance goes into a copy, so it weights the motion measurement without
        // changing the variance held in m_rt.
        ZrPeRtSol over = m_rt;
        over.speedVar = fmax(m_rt.speedVar, m_dIntervalSpeedVar);
        MakeRtMotionMeas(over, dt, &motion);
        UpdateRtPosition(pos, motion);
        // Altitude is not blended; it follows the filter directly, and the error estimate covers
        // the horizontal axes only.
        m_rt.alt = m_refLla.alt;
        m_rt.estPosErr = sqrt(m_rt.varN + m_rt.varE);
        return;
    }
    m_rt.lms = m_uCurLms;
    m_rt.lat = m_refLla.lat;
    m_rt.lon = m_refLla.lon;
    m_rt.alt = m_refLla.alt;
    m_rt.varN = m_rt.hcov[0] = m_P.E(1, 1);
    m_rt.varE = m_rt.hcov[1] = m_P.E(3, 3);
    m_rt.covNE = m_rt.hcov[2] = m_P.E(1, 3);
    m_rt.estPosErr = sqrt(m_rt.varN + m_rt.varE);
    if (m_rt.estPosErr > 20000.0)
        ZR_LOG(103, "<SKFNAV>Bad sigma1 %e, %e, %e, %e\n", m_rt.varN, m_rt.varE, m_rt.covNE, m_rt.estPosErr);
}

// Completes m_rt after either path of the epoch. The position must be settled before this call,
// because the error estimate and the assistance position are derived from it here.
void ZrPeKF::FinishReportedSolution() {
    m_epochFlags.Remove(SEED_TO_LAST_GOOD_FLAG);
    m_rt.drift = m_x[5];
    m_rt.driftSigma = sqrt(m_P.E(6, 6));
    m_rt.posSvs = m_prSvsUsed;
    m_rt.velSvs = m_rrSvsUsed;
    m_rt.dts = ToS32(m_dDtsMs);
    m_rt.elapsedS = m_uReqElapsedMs * 0.001;
    if (m_bNoPropagation) {
        m_rt.lms = m_uCurLms;
        m_rt.lat = m_refLla.lat;
        m_rt.lon = m_refLla.lon;
        m_rt.alt = m_refLla.alt;
        m_rt.varN = m_P.E(1, 1);
        m_rt.varE = m_P.E(3, 3);
        m_rt.covNE = m_P.E(1, 3);
        m_rt.estPosErr = sqrt(m_rt.varN + m_rt.varE);
        if (m_rt.estPosErr > 20000.0)
            ZR_LOG(103, "<SKFNAV>Bad sigma1 %e, %e, %e, %e\n", m_rt.varN, m_rt.varE, m_rt.covNE,
                   m_rt.estPosErr);
        ZrPeLsVel v = {};
        v.vn = m_x[1];
        v.ve = m_x[3];
        v.vd = 0;
        v.varN = m_P.E(2, 2);
        v.varE = m_P.E(4, 4);
        ZrPeSpdTrk st;
        SpdTrkFromVel(&st, v, false);
        m_rt.vn = v.vn;
        m_rt.ve = v.ve;
        m_rt.speed = st.speed;
        m_rt.speedVar = st.speedVar;
        // A usable speed needs at least three range rates, and a usable heading needs a usable
        // speed. The velocity numbers are stored even when these flags are false.
        m_rt.speedValid = st.speedValid && m_rrSvsUsed.Count() >= 3;
        m_rt.heading = st.heading;
        m_rt.headingVar = st.headingVar;
        m_rt.headingValid = st.headingValid && m_rt.speedValid;
        m_dSpeedOut = st.speed;
        m_bVelValid = m_rt.speedValid;
        m_dSpeed = st.speed;
    } else {
        // The velocity components are rebuilt from the propagated speed and heading so that they
        // agree. An invalid speed leaves m_rt.speed alone but is passed on as 0 in m_dSpeedOut and
        // m_dSpeed.
        m_rt.vn = m_rt.speed * m_rt.cosH;
        m_rt.ve = m_rt.speed * m_rt.sinH;
        m_dSpeedOut = m_rt.speedValid ? m_rt.speed : 0;
        m_bVelValid = m_rt.speedValid;
        m_dSpeed = m_dSpeedOut;
    }
    // ComputeEA takes no arguments, so the position and error are placed in members first. The
    // error is read back afterwards so that m_rt and the float copy carry the value it leaves.
    m_rtLat = m_rt.lat;
    m_rtLon = m_rt.lon;
    m_dEstPosErr = m_rt.estPosErr;
    ComputeEA();
    m_rt.estPosErr = m_dEstPosErr;
    m_fEstPosErr = float(m_dEstPosErr);
    // The position goes back to the assistance store only under 1 km of error, with a valid filter
    // and an initial position source of 0.
    if (m_rt.estPosErr < 1000.0 && m_bKfValid && m_initPos.source == 0 && m_pAsst) {
        ZrAsstPos p = {m_rt.lat, m_rt.lon, m_rt.alt, m_rt.estPosErr, 100.0};
        m_pAsst->m_asstPos.SetPosition(p, 1, nullptr, nullptr);
    }
}

void ZrPeKF::UpdateMpathAndDynClass() {
    // The dynamics class follows the reported speed: driving above 19.4 m/s, city above
    // 6.67 m/s; a static receiver keeps the city class it starts with.
    if (!m_rt.speedValid || !m_bKfValid) return;
    const uint8_t before = m_ucDynClass;
    // The fix count rises later in the epoch, so it covers earlier fixes only. The limit is about
    // 70 km/h, and nothing in this method lowers the class again.
    if (m_rt.speed > 19.4 && m_uFixCount >= 3) m_ucDynClass = 2;
    if (m_ucDynClass != before) {
        static const char* kNames[3] = {"walking", "city", "driving"};
        ZR_LOG(103, "<SKFNAV> Chg Dyn from %s to %s\n", kNames[before % 3], kNames[m_ucDynClass % 3]);
    }
}

void ZrPeKF::SetOutputValidity() {
    const double e = m_rt.estPosErr;
    // Speed and heading from the host's inputs carry a fix without satellites; dead
    // reckoning's calibrated gyro heading counts as an accepted heading.
    const ZrPeDr& d = m_drIn;
    // Tests the raw horizontal variances, not estPosErr, which has been through ComputeEA.
    // Variances of 80000 each give exactly 400 m and still pass.
    const bool inputs = d.alongSpeed.usable && (d.heading.usable || d.headingCalibrated) &&
                        sqrt(m_rt.varN + m_rt.varE) <= 400.0;
    // Both routes need an update in this epoch. Without host inputs, the error must be within 400
    // m, the alarm state must not be 1, and there must be a satellite in use or coasting left.
    m_rt.outputValid =
        m_bUpdatedThisEpoch &&
        (inputs || (e <= 400.0 && m_iRaimAlarm != 1 && (m_prSvsUsed.IsNotEmpty() || m_cCoasting > 0)));
    m_rt.output50 = m_rt.outputValid && e <= 50.0;
    m_bOutputValid = m_rt.outputValid;
}

// Reinitialization is settled first, then seeding and the epoch run, then the output gates, and
// last the bookkeeping that relies on them. The result is true even when no usable fix came out;
// that verdict is in m_rt.outputValid.
bool ZrPeKF::ProcessEpoch() {
    m_bSpeedLimit = 0;
    m_uMaxCbeeAge = 0;
    // The least-squares cross-check is made only when the ephemeris store reports a change.
    if (m_pAsst && m_pAsst->m_gpsEph.TakeEphChanged()) {
        double d = 0;
        if (CheckLsAgainstKf(&d)) {
            ZR_LOG(103, "<SKFNAV> bad eph. and LS position disagrees with KF by %1.0fm. Initialize KF\n.", d);
            Initialize();
        }
    }
    if (m_bClearSeedRequest) {
        ZR_LOG(103, "<SKFNAV> Clear Init Pos! Initialize KF\n");
        Initialize();
        m_bClearSeedRequest = 0;
    }
    m_bUpdatedThisEpoch = 0;
    const bool ran = SeedFilter();
    if (m_bKfValid) {
        // A true result from SeedFilter means the position manager is not run here for this epoch.
        if (!ran) PosManagerKF();
        UpdateTightConvergeFlag();
    }
    SetOutputValidity();
    CheckOutputLimits();
    if (m_uFixCount == 0) {
        if (m_initPos.source == 1)
            m_epochFlags.Remove(SEED_NOT_RECENT_FLAG);
        else
            m_epochFlags.Insert(SEED_NOT_RECENT_FLAG);
    }
    m_dCfgDtsVar = m_P.E(8, 8);
    if (m_bKfInitialized && m_rt.outputValid) {
        const uint32_t lms = m_pMsmt->GetMeasLms();
        // Has to come before the increment below, since a zero count is what identifies the first
        // fix.
        if (m_uFixCount == 0) m_uFirstFixLms = lms;
        m_uLastFixLms = lms;
        ++m_uFixCount;
        if (m_rt.output50) ++m_uSmallErrFixes;
        SmoothAltAndSpeed();
        // Centimetres per second: 1.5 m/s is stored as 150. Negative or NaN speeds become 0 before
        // the unsigned cast.
        if (m_rt.speedValid) m_uSpeedCms = uint32_t(ToS32(m_rt.speed * 100.0 > 0 ? m_rt.speed * 100.0 : 0));
        UpdateFlyingFlags();
        CheckFreqCalibration();
        SetSeedFromFix();
        m_rtPrev = m_rt;
        // The calibration is held in parts per billion and handed over as a fraction. Without an
        // assistance object it stays pending for a later fix.
        if (m_oscCal.pending && m_pAsst) {
            m_pAsst->m_osc.SetOscOff(m_oscCal.offset * 1e-9, sqrt(m_oscCal.variance) * 1e-9);
            m_oscCal.pending = 0;
        }
        if (m_pAsst) {
            uint32_t dyn = 0;
            // The strongest state wins: confirmed flying, then confirmed high speed, then a valid
            // speed above 13.34 m/s (about 48 km/h).
            if (m_bFlyingConfirmed)
                dyn = 3;
            else if (m_bHighSpeedConfirmed)
                dyn = 2;
            else if (m_rt.speedValid && m_rt.speed > 13.34)
                dyn = 1;
            m_pAsst->m_asstPos.SetUserDyn(dyn);
        }
    }
    // Outside the block above, so it also runs in epochs without a valid output.
    UpdateGroundConfirmation();
    return true;
}

// Without valid measurement time it returns early, leaving the caller's defaults in the solution
// and the epoch's fix flag cleared.
void ZrPeKF::KFComputePosition(ZrPeSolution* s) {
    ResetLsSolution();
    m_epochFlags.Remove(FIX_THIS_EPOCH_FLAG);
    if (!m_pMsmt->m_bTimeValid) return;
    if (m_epochFlags.IsMember(FIRSTTIME_TIMEVALID_FLAG)) {
        m_epochFlags.Remove(FIRSTTIME_TIMEVALID_FLAG);
        ZrPeGpsTime g;
        long fct = 0;
        if (m_pAsst && m_pAsst->m_pTime->LmsToGps(m_pMsmt->GetMeasLms(), &g) != ZrPeTimeManager::kNoTime)
            fct = long(g.week) * 604800L + long(lround(g.msOfWeek * 0.001));
        ReportStartupType();
        ZR_LOG(5, "KFComputePosition::FIRSTTIME_TIMEVALID_FLAG curFct:%d  buildFct:%.0f\n", int(fct), 0.0);
    }
    if (ProcessEpoch()) m_epochFlags.Insert(FIX_THIS_EPOCH_FLAG);
    FillPosSolution(s);
    // s->valid is set by FillPosSolution, so these steps have to follow it.
    if (m_epochFlags.IsMember(FIX_THIS_EPOCH_FLAG) && s->valid) {
        if (!m_bReportDone) LogInitialDataAnalysis();
        ApplyRoadSegFix();
    }
}

void ZrPeKF::FillPosSolution(ZrPeSolution* s) {
    const ZrPeRtSol& r = m_rt;
    const bool fresh = r.lms == m_pMsmt->GetMeasLms() || m_uCurLms == m_pMsmt->GetMeasLms();
    s->hdop = m_dop.hdop;
    s->vdop = m_dop.vdop;
    s->dop3 = m_dop.hdop09;
    // Until the filter is initialized only the dilution values are written; the rest, including
    // valid, keeps what the caller put there.
    if (!m_bKfInitialized) return;
    const bool valid = r.outputValid && fresh && m_epochFlags.IsMember(FIX_THIS_EPOCH_FLAG);
    s->valid = valid;
    s->kind = valid ? 2 : 0;
    s->lms = r.lms;
    s->lat = r.lat;
    s->lon = r.lon;
    s->alt = r.alt;
    s->alt2 = r.alt;
    // The reported accuracy: never better than the geometry allows, on the reporting ladder.
    double e = r.estPosErr;
    const bool locCarried = m_counts.cLoc > 0 && (m_counts.cPr <= 0 || m_drIn.loc.conf == 3);
    // The floor is five times the horizontal dilution, capped at 200 m. With hdop 2, an error of 6
    // m is raised to 10 m; with hdop 50 the floor is 200, not 250. Calibrated dead reckoning,
    // external-only operation or a carrying location bypasses it.
    if (!(m_drIn.calibrated || m_bExtOnly || locCarried)) e = fmax(e, fmin(5.0 * m_dop.hdop, 200.0));
    s->hAcc = QuantizeAccuracy(e);
    s->acc3 = sqrt(m_P.E(7, 7));
    s->headingRad = r.heading;
    s->headingVar = r.headingVar;
    s->headingValid = r.headingValid;
    s->speedMs = r.speedValid ? r.speed : 0;
    s->speedVar = r.speedVar;
    s->speedValid = r.speedValid;
    s->varNorth = r.varN;
    s->varEast = r.varE;
    s->covEastNorth = r.covNE;
    s->warn1 = m_bAccDegraded;
    s->warn2 = m_bExtOnly;
    s->posSource = valid ? GetPosSrcFlags(0) : 0u;
    s->confidence = valid ? uint32_t(GetConfidence()) : 0;
    memset(s->used, 0, sizeof s->used);
    // Satellites are packed 32 to a word without gaps: 33 is bit 0 of word 1, and 70 is bit 5 of
    // word 2.
    if (valid)
        for (int sv = 1; sv <= 70; sv++)
            if (r.posSvs.IsMember(uint32_t(sv))) s->used[(sv - 1) / 32] |= 1u << ((sv - 1) % 32);
    (void)SetMask;
    if (m_pAsst) {
        double off = 0, unc = 0;
        m_pAsst->m_osc.GetOscOff(&off, &unc);
        s->oscOffsetPpb = ToS32(off * 1e9);
        // Capped first, because a larger value does not fit the 16-bit field.
        s->oscUncPpb = uint16_t(unc * 1e9 > 65535.0 ? 65535.0 : unc * 1e9);
    }
    ZR_LOG(102, "ZR006 Lat=%f Lon=%f Alt=%.0f EstAcc=%.0f AltAcc=%.0f AccMask=%d dts=%ld(%ld:%ld) %s\n",
           s->lat, s->lon, s->alt, s->hAcc, s->acc3, 400, long(r.dts), 0L, long(m_dDtsSigmaUs),
           valid ? "Valid" : "Invalid");
    if (valid)
        ZR_LOG(102, "************ FIX:%d, LMS:%ld ************\n", int(m_uFixCount),
               long(m_pMsmt->GetMeasLms()));
}

// Not a pure query: it also updates m_uPosSource and m_ucUseFlags, which steer later calls. A
// nonzero argument takes the short path that reports only the external location.
uint32_t ZrPeKF::GetPosSrcFlags(uint8_t flag) {
    const uint32_t now = m_pMsmt->GetMeasLms();
    if (flag) {
        if (!IsExtLocUsable() && m_ucUseFlags != 2) return 0;
        // The external location must be at most 1000 ms old. The first test skips this age check
        // while the clock itself is at or below 1000. A use flag of 2 bypasses both.
        if (m_ucUseFlags != 2 && now > 1000 && now - m_drIn.loc.lms > 1000) return 0;
        m_uPosSource = 2;
        return 0x10000;
    }
    if (!m_bUpdatedThisEpoch) return 0;
    uint32_t base = m_ucUseFlags == 2 && !IsExtLocUsable() ? 2 : 0;
    const bool counted = m_counts.cPr > 0 || m_counts.cRr > 0 || m_counts.cTime > 0;
    if (m_pMsmt->m_otMeasSvs.IsNotEmpty() && counted && !(m_bExtInputsEnabled && m_bExtOnly)) {
        const int n = m_bExtInputsEnabled ? m_ucMinPrForFixLow : GetNeededPrCount();
        base |= m_prSvsUsed.Count() >= n ? 2 : 1;
    }
    if (!m_bExtInputsEnabled) return base;
    if (m_drIn.altitude.usable && m_counts.cAl > 0) base |= m_drIn.altitude.fromExtLoc ? 8 : 0x10;
    uint8_t u = m_ucUseFlags;
    // FillPosSolution asks after the fix count has been raised, so a limit of 1 still covers the
    // first fix.
    if (m_uFixCount <= 1 && (m_uPosSource == 1 || m_ucUseFlags == 0))
        m_ucUseFlags = u = uint8_t(m_uPosSource);
    // u keeps the earlier value, so this change does not affect the choice below in this call; it
    // is seen by the next one.
    if (m_extLoc.packed && m_counts.cLoc > 0) m_ucUseFlags = 1;
    ZR_LOG(103, "<SKFNAV> PosSrc: UseFlags 0x%x, packed %d cLoc %d\n", unsigned(m_ucUseFlags),
           int(m_extLoc.packed), int(m_counts.cLoc));
    // The order sets the precedence: flags of 3 take this branch and never reach the test for bit
    // 0.
    if (u & 2) {
        m_uPosSource = 2;
        return base | 0x10000;
    }
    if (u & 4) {
        m_uPosSource = 4;
        return base | 0x8000;
    }
    if (u & 1) {
        m_uPosSource = 1;
        m_ucUseFlags = 1;
        return base | 4;
    }
    return base;
}

// Takes in one epoch's measurements and carries it through to the fix status. Time and
// measurements are prepared first, because the seed check and the filter run both depend on them.
void ZrPeKF::SetMsmt(ZrPeReqBag* bag, ZrPeMsmtMgr* msmt) {
    ++m_uEpochs;
    if (msmt) m_pMsmt = msmt;
    const uint32_t lms = m_pMsmt->GetMeasLms();
    m_uClockMs = lms;
    m_uEpochMeasLms = lms;
    if (bag) m_uReqElapsedMs = bag->GetReqElapsedTimeMs();
    ZR_LOG(103, "<ZrPeKF::SetMsmt> New measurement  LMS:%d\n", int(lms));
    // Applied once, on the first epoch that finds the flag unset.
    if (m_epochFlags.IsNotMember(ROM_ALM_SETTING_DONE_FLAG)) {
        ApplyRomAlmSetting();
        m_epochFlags.Insert(ROM_ALM_SETTING_DONE_FLAG);
    }
    PrepareMeasurements();
    PrepareExtLoc();
    // A seed that puts the epoch's satellites below its horizon is discarded before it
    // seeds anything.
    CheckSeedElevation(m_svsTaken, lms);
    ZrPeSolution s;
    memset(&s, 0, sizeof s);
    s.lms = lms;
    // Deliberately poor values that remain visible if the filter run returns early.
    s.hdop = s.vdop = s.dop3 = 99.0;
    s.hAcc = s.acc2 = s.acc3 = 9999.0;
    s.varEast = s.varNorth = s.covEastNorth = 9999.0;
    if (m_pFix) {
        // The fix status took the epoch's time from the time manager just before.
        s.gps = m_pFix->gps;
        s.utc = m_pFix->utc;
    }
    KFComputePosition(&s);
    FillExtInputRecord(&m_extInputs);
    memcpy(s.extInputs, m_extInputs.w, sizeof s.extInputs);
    if (s.valid) {
        // The current position and its time stamp move only on a valid fix, so they keep the last
        // good one otherwise.
        m_dCurLat = s.lat;
        m_dCurLon = s.lon;
        m_uLastPosLms = lms;
        ++m_uPositions;
        // The fix tells the measurement engine where every visible satellite is.
        m_kfAid.kfAiding(&m_kfAidOut);
    }
    // The solution is handed over whether valid or not; its valid field tells the receiver which
    // it is.
    if (m_pFix) m_pFix->SetPosition(s);
    AfterFixHandOff();
}
