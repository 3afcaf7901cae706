// Filter core: the eight-state filter linearised about a reference position, its time
// update and the iterated sequential update that either commits or rolls back whole.
#include <math.h>
#include <string.h>

#include "zrpe_kf.h"

namespace {

// Metres per second of range rate for one ppb of clock drift: the speed of light times 1e-9. The
// factor 3.33564095198152 used further down is its reciprocal.
const double kPpbToMs = 0.299792458;

// Halves away from zero.
int32_t RoundMs(double s) {
    return int32_t(llround(s * 1000.0));
}

}  // namespace

// m_x counts from 0 and m_P.E from 1, so m_x[5] goes with E(6, 6). The order is north, north
// speed, east, east speed, clock bias, clock drift, down, time correction; positions are offsets
// in metres from m_refLla, the time correction is in seconds.
void ZrPeKF::InitFilterCore() {
    const uint32_t now = m_pMsmt ? m_pMsmt->GetMeasLms() : m_uClockMs;
    ZrPeLla seed = {0, 0, 0};
    if (m_bSeedValid) {
        // Source 4 already comes as latitude, longitude and altitude; the others are earth-centred
        // and need converting. Without a valid seed the reference stays at 0, 0, 0.
        if (m_uSeedSource == 4)
            seed = m_seedLla;
        else
            zrpe_ecef_to_lla(&m_seed, &seed);
    }
    const char* src = m_uSeedSource == 3   ? "NVRAM pos "
                      : m_uSeedSource == 4 ? "doppler-nav pos "
                      : m_uSeedSource == 1 ? "recent pos "
                                           : "pos ";
    ZR_LOG(103, "<SKFNAV> ... INITIALIZE KF (%s) with %s[%10.5f, %11.5f, %1.0fm]\n", "@(#) SKF ver.0001", src,
           seed.lat, seed.lon, seed.alt);
    memset(m_x, 0, sizeof m_x);
    m_P.InitZero(8, 8);
    m_refLla = seed;
    m_initLla = seed;
    m_dBc = 0;
    static const double kDhw[14] = {2.75,  2.75, 2.3,  1.25, 0.35,  -0.7, -1.45,
                                    -1.84, -1.9, -1.6, -1.1, -0.55, 0.35, -0.55};
    m_dHwQ = 1e-20;
    for (int i = 0; i < 14; i++) {
        m_adDhw[i] = kDhw[i];
        m_adPhw[i] = 1e-9;
        m_aucHwCount[i] = 0;
    }
    double timeUncUs = 0;
    ZrPeGpsTime g;
    const bool hasTime = m_pAsst && m_pAsst->m_pTime->LmsToGps(now, &g) != ZrPeTimeManager::kNoTime;
    if (hasTime) timeUncUs = g.unc;
    // The uncertainty is in microseconds and the state in seconds. Without GPS time the variance
    // is that of a 60 s sigma.
    m_P.E(8, 8) = hasTime ? (timeUncUs * 1e-6) * (timeUncUs * 1e-6) : 3600.0;
    double off = 0, unc = 0;
    // A configured drift takes precedence over the oscillator's own estimate. Both are fractions
    // here, so 100 ppb is 1e-7 and becomes 29.98 m/s in m_x[5].
    if (m_bCfgDriftSet) {
        off = m_iCfgDriftPpb * 1e-9;
        unc = m_iCfgDriftUncPpb * 1e-9;
    } else if (m_pAsst) {
        m_pAsst->m_osc.GetOscOff(&off, &unc);
    }
    m_x[5] = off * 1e9 * kPpbToMs;
    m_P.E(6, 6) = (unc * 1e9 * kPpbToMs) * (unc * 1e9 * kPpbToMs);
    ZR_LOG(103, "<SKFNAV> ... bcDot: %1.0fppb, sigma: %1.0fppb\n", m_x[5] * 3.33564095198152,
           sqrt(m_P.E(6, 6)) * 3.33564095198152);
    // These are variances: the speed sigma is 300 m/s in flight and 1 m/s otherwise, the
    // horizontal sigma 3000 m, the clock bias 150 km, and the height 100 m for source 1 or 2000 m.
    const double v = InFlightMode() ? 90000.0 : 1.0;
    m_P.E(1, 1) = m_P.E(3, 3) = 9e6;
    m_P.E(2, 2) = m_P.E(4, 4) = v;
    m_P.E(5, 5) = 2.25e10;
    m_P.E(7, 7) = m_uSeedSource == 1 ? 10000.0 : 4e6;
    m_dAccel = m_bRareFixMode ? double(0.01f) : double(0.1f);
    m_dVertSlope = double(0.067f);
    m_dDriftRate = 2.5;
    m_dDt = 0;
    m_uFilterStartLms = m_uCurLms = now;
    m_bFirstPass = 1;
    m_bUpdated = 0;
    m_prSvsUsed.Clear();
    m_rrSvsUsed.Clear();
    for (int i = 0; i < 70; i++) m_asSs[i] = -200;
    // Starting with the alarm raised keeps UpdateGlnsIcBias from learning biases until the alarm
    // is cleared.
    m_iRaimAlarm = 1;
    m_bKfInitialized = 1;
    m_dDriftSnap = m_x[5];
    m_dVelVarOut = 1e6;
    m_dLastVv = 0;
    m_uLastVvLms = 0;
    ResetLsSolution();
}

// Loosens position and speed without losing the clock: the drift state and its variance survive,
// the bias variance only grows. InitZero drops the correlations, so the variances to be kept are
// read out first.
void ZrPeKF::ReinitPosVelCovariance() {
    ZR_LOG(103, "<SKFNAV> ... Re-initialize KF pos&spd covariance.\n");
    m_x[1] = m_x[3] = 0;
    const double p5 = m_P.E(5, 5), p6 = m_P.E(6, 6), p8 = m_P.E(8, 8);
    const double v = InFlightMode() ? 90000.0 : 1.0;
    m_P.InitZero(8, 8);
    m_P.E(1, 1) = m_P.E(3, 3) = 9e6;
    m_P.E(2, 2) = m_P.E(4, 4) = v;
    m_P.E(5, 5) = p5 + 9e6;
    m_P.E(6, 6) = p6;
    m_P.E(7, 7) = 10000.0;
    // With a time sigma above 1000 us the time variance is raised to at least 1 s squared;
    // otherwise it is kept as it was.
    m_P.E(8, 8) = m_dDtsSigmaUs <= 1000 ? p8 : (p8 > 1.0 ? p8 : 1.0);
    m_dAccel = double(0.1f);
    m_dVertSlope = double(0.067f);
    m_dVelVarOut = v;
    m_bUpdated = 0;
}

// Fills q[0..2] with horizontal position variance, position-speed covariance and speed variance,
// q[3..5] with the same for clock bias and drift, q[6] for height and q[7] for time.
// PropagateCovariance adds them in that layout. The noise interval stops growing at 60 s.
void ZrPeKF::BuildProcessNoise(double* q) {
    const double T = fabs(m_dDt) < 60.0 ? fabs(m_dDt) : 60.0;
    const double sp2 = m_x[1] * m_x[1] + m_x[3] * m_x[3];
    double s0 = m_dDriftRate;
    // The unsigned difference stays right when the millisecond counter wraps. The first 30 s use a
    // fixed 5 ppb/s, later the adapted rate up to 2.5.
    if (m_uCurLms - m_uFilterStartLms < 30000u)
        s0 = 5.0;
    else if (s0 > 2.5)
        s0 = 2.5;
    if (m_bRareFixMode) s0 = 0.01;
    double s1 = s0 * T;
    if (s1 > m_fDriftChangeLimit) s1 = m_fDriftChangeLimit;
    const double d = (kPpbToMs * s1) * (kPpbToMs * s1);
    if (m_bRareFixMode) m_dVertSlope = 0.01;
    const double p = m_dVertSlope, a = m_dAccel;
    // With a = 0.1 and T = 1, h is 0.05, so q[0] = 250 * 0.0025 = 0.625, q[1] = 0.005 and q[2] =
    // 0.01. T = 0 would divide by zero, hence the test.
    const double h = 0.5 * a * T * T;
    q[0] = T > 0 ? (250.0 / T) * h * h : 0;
    q[1] = 0.5 * a * a * T * T * T;
    q[2] = a * a * T * T;
    q[3] = d * T * T > 9.0 ? d * T * T : 9.0;
    q[4] = d * T;
    q[5] = d;
    // Height noise comes from travelling over sloping ground: at 20 m/s for 1 s with slope 0.067
    // the first term is 1.8, and the floor of 25 (5 m sigma) applies.
    const double q6 = sp2 * T * T * p * p + q[0] * p * p;
    q[6] = q6 > 25.0 ? q6 : 25.0;
    // The drift in m/s over the speed of light is seconds of clock error per second, so t7 is the
    // time error gathered over T.
    const double t7 = T * m_dDriftSnap / 299792458.0;
    q[7] = t7 * t7;
}

void ZrPeKF::PropagateCovariance(ZrPeMatrix12& P, const double* q, double dt) {
    // F = I with F(1,2) = F(3,4) = F(5,6) = dt: P = F P F' + Q, kept symmetric.
    ZrPeMatrix12 o;
    // The loop writes P while it still needs the old neighbouring elements, so it reads from a
    // copy.
    o.Copy(P);
    for (int i = 1; i <= 8; i++)
        for (int j = 1; j <= 8; j++) {
            double v = o.E(i, j);
            // Only 1, 3 and 5 have a rate in the next element; height and time have none. E(1, 1),
            // for instance, becomes o11 + dt * (o21 + o12) + dt * dt * o22.
            const bool ri = i == 1 || i == 3 || i == 5, rj = j == 1 || j == 3 || j == 5;
            if (ri) v += dt * o.E(i + 1, j);
            if (rj) v += dt * o.E(i, j + 1);
            if (ri && rj) v += dt * dt * o.E(i + 1, j + 1);
            P.E(i, j) = v;
        }
    P.E(1, 1) += q[0];
    P.E(1, 2) += q[1];
    P.E(2, 1) += q[1];
    P.E(2, 2) += q[2];
    P.E(3, 3) += q[0];
    P.E(3, 4) += q[1];
    P.E(4, 3) += q[1];
    P.E(4, 4) += q[2];
    P.E(5, 5) += q[3];
    P.E(5, 6) += q[4];
    P.E(6, 5) += q[4];
    P.E(6, 6) += q[5];
    P.E(7, 7) += q[6];
    P.E(8, 8) += q[7];
}

void ZrPeKF::Propagate() {
    const double dt = m_dDt;
    if (dt != 0) {
        m_x[0] += dt * m_x[1];
        m_x[2] += dt * m_x[3];
        m_x[4] += dt * m_x[5];
        // The vertical rate is not a filter state, so its uncertainty is added to the height
        // variance by hand, as the square of 2 * sigma * dt.
        m_x[6] += dt * m_dVertRate;
        m_P.E(7, 7) += 4 * m_dVelVarOut * dt * dt;
        double q[8];
        BuildProcessNoise(q);
        PropagateCovariance(m_P, q, dt);
    }
    // The floors hold even when dt is 0. They keep the gains from shrinking towards zero, where
    // the filter would stop following new measurements: 2 m horizontally, about 0.28 m/s in speed,
    // and 1 m or 5 m in height by dynamics class.
    if (m_P.E(1, 1) < 4.0) m_P.E(1, 1) = 4.0;
    if (m_P.E(3, 3) < 4.0) m_P.E(3, 3) = 4.0;
    if (m_P.E(2, 2) < 0.077) m_P.E(2, 2) = 0.077;
    if (m_P.E(4, 4) < 0.077) m_P.E(4, 4) = 0.077;
    const double f7 = m_ucDynClass < 2 ? 1.0 : 25.0;
    if (m_P.E(7, 7) < f7) m_P.E(7, 7) = f7;
}

void ZrPeKF::NoteMeasUsed(const ZrPeSkfMeas& m) {
    // The strength is stored only when the satellite first enters the set, so further iterations
    // leave it alone.
    if (m.kind == SKF_MEAS_PR && m.svId >= 1 && m.svId <= 70 && m_prSvsUsed.IsNotMember(uint32_t(m.svId))) {
        m_prSvsUsed.Insert(uint32_t(m.svId));
        m_asSs[m.svId - 1] = int16_t(lround(m.ss));
    } else if (m.kind == SKF_MEAS_RANGE_RATE && m.svId >= 1 && m.svId <= 70) {
        // Latitude and longitude come as a pair; counting only the latitude counts the pair once.
        m_rrSvsUsed.Insert(uint32_t(m.svId));
    } else if (m.kind == SKF_MEAS_LATITUDE) {
        m_ucPosMeasUsed++;
    }
}

void ZrPeKF::NoteMeasRejected(const ZrPeSkfMeas& m) {
    if (m.svId < 1 || m.svId > 70) return;
    if (m.kind == SKF_MEAS_PR) m_pMsmt->GetSvDoppler(m.svId).flags.Remove(PR_SELECTED);
    if (m.kind == SKF_MEAS_RANGE_RATE) m_pMsmt->GetSvDoppler(m.svId).flags.Remove(RR_SELECTED);
}

// Returns 1 when the update converged and was committed, 0 when the state was put back. Each pass
// applies the measurements one at a time, moves the reference by the result and linearises again
// there.
int ZrPeKF::SequentialSKF(ZrPeSkfMeas* meas, int count) {
    ZR_ASSERT(meas != nullptr && count >= 1);
    m_bUpdated = 0;
    m_iSkfIterations = 0;
    m_bExcludedThisEpoch = 0;
    Propagate();

    // Everything an update changes, for the roll-back.
    ZrPeMatrix12 savedP;
    // The snapshot is taken after Propagate, so a roll-back returns to the state predicted for
    // this epoch, not to the previous epoch's.
    savedP.Copy(m_P);
    double savedX[8];
    memcpy(savedX, m_x, sizeof savedX);
    const ZrPeLla savedRef = m_refLla;
    const double savedBc = m_dBc, savedDts = m_dDtsMs;
    double savedDhw[14], savedPhw[14];
    memcpy(savedDhw, m_adDhw, sizeof savedDhw);
    memcpy(savedPhw, m_adPhw, sizeof savedPhw);

    if (m_bFirstPass) {
        ZrPeSkfMeas batch[12];
        int from[12], n = 0;
        for (int i = 0; i < count && n < 12; i++)
            if (meas[i].kind == SKF_MEAS_PR) {
                batch[n] = meas[i];
                from[n++] = i;
            }
        if (n > 0) {
            const double zero[8] = {};
            const ZrPeZrhFlags f = {1, 1, m_bBitAmbiguity, CALLING_FROMSKF};
            ZrPeMatrix12 H;
            ZrPeVector12 R, Z, P;
            computeZRH(zero, batch, n, 0, f, H, R, Z, P, nullptr, nullptr);
            // computeZRH worked on copies; what it changed in them must go back to the entries
            // they came from, as the list may hold other kinds in between.
            for (int k = 0; k < n; k++) meas[from[k]] = batch[k];
        }
    }
    // A horizontal sigma above 100 m in total makes the first linearisation coarse, so a second
    // pass is forced even if the first looks converged. After InitFilterCore the sum is 1.8e7, so
    // two passes run.
    const int minIt = m_P.E(1, 1) + m_P.E(3, 3) > 10000.0 ? 2 : 1;
    const int maxIt = m_uFixCount ? 5 : 10;
    bool converged = false, abandoned = false;
    int failSv = 0;
    double dxy2 = 0, dv2 = 0;
    for (int it = 0; it < maxIt && !abandoned; it++) {
        m_iSkfIterations = it + 1;
        // Each pass uses the same measurements again. Starting from the saved covariance keeps
        // them from being counted as new information every time.
        if (it > 0) m_P.Copy(savedP);
        const double x0[4] = {m_x[0], m_x[1], m_x[2], m_x[3]};
        int nPr = 0, nRr = 0;
        for (int i = 0; i < count && !abandoned; i++) {
            ZrPeSkfMeas& m = meas[i];
            // Latitude and longitude only when this epoch's list carries the external location.
            const bool kindOk =
                (m.kind >= 0 && m.kind <= 3) ||
                (m_bExtLocThisEpoch && (m.kind == SKF_MEAS_LATITUDE || m.kind == SKF_MEAS_LONGITUDE));
            if (!kindOk || !m.used) continue;
            const ZrPeZrhFlags f = {uint8_t(m.lPrIntMs == -1), 0, 0, CALLING_FROMSKF};
            ZrPeMatrix12 H;
            ZrPeVector12 R, Z, P;
            double el = 0;
            if (computeZRH(m_x, &m, 1, 0, f, H, R, Z, P, nullptr, &el) != 0) {
                NoteMeasRejected(m);
                // A failed computation for a satellite outside m_cbeeSvs gives up the whole
                // update; for one inside, only this measurement is skipped.
                if (m_cbeeSvs.IsNotMember(uint32_t(m.svId))) {
                    abandoned = true;
                    failSv = m.svId;
                }
                continue;
            }
            if ((m.kind == SKF_MEAS_PR || m.kind == SKF_MEAS_RANGE_RATE) && m.svId >= 1 && m.svId <= 70)
                m_pMsmt->GetSvDoppler(m.svId).elevation = int16_t(el);
            const double res = Z.m_adElem[0] - P.m_adElem[0];
            if (m.kind == SKF_MEAS_PR) {
                // Screening may clear m.used. As m refers to the caller's list, the measurement
                // then stays out of the later passes too, and a weak satellite loses its range
                // rates with it.
                ScreenPrResidual(&m, res, int8_t(nPr));
                if (!m.used) {
                    const ZrMeSigMeas* sm =
                        m.svId >= 1 && m.svId <= 70 ? m_pMsmt->GetMeas(uint16_t(m.svId), true) : nullptr;
                    if (sm && sm->m_fSs < -152.0f) DropRangeRatesOfSv(meas, count, m.svId);
                    continue;
                }
            }
            if (m.kind == SKF_MEAS_PR && (nPr >= 18)) continue;
            if (m.kind == SKF_MEAS_RANGE_RATE && (nRr >= 18)) continue;
            // The innovation variance; a variance that is not a positive number cannot
            // weigh the measurement.
            double ph[8], s = R.m_adElem[0];
            for (int r = 0; r < 8; r++) {
                ph[r] = 0;
                for (int c = 0; c < 8; c++) ph[r] += m_P.E(r + 1, c + 1) * H.E(1, c + 1);
            }
            for (int c = 0; c < 8; c++) s += H.E(1, c + 1) * ph[c];
            if (!(s > 0) || !isfinite(s) || !isfinite(res)) {
                NoteMeasRejected(m);
                continue;
            }
            NoteMeasUsed(m);
            if (m.kind == SKF_MEAS_PR) nPr++;
            if (m.kind == SKF_MEAS_RANGE_RATE) nRr++;
            // The measurement is a scalar, so the gain is ph / s and no matrix is inverted. With
            // variance 100, R = 25 and H = 1, s is 125 and the gain 0.8: a residual of 10 moves
            // the state by 8 and the variance falls to 20.
            for (int r = 0; r < 8; r++) m_x[r] += ph[r] / s * res;
            // Only the upper triangle is computed and then mirrored, so rounding cannot make the
            // matrix asymmetric.
            for (int r = 1; r <= 8; r++)
                for (int c = r; c <= 8; c++) m_P.E(r, c) -= ph[r - 1] / s * ph[c - 1];
            for (int r = 1; r <= 8; r++)
                for (int c = 1; c < r; c++) m_P.E(r, c) = m_P.E(c, r);
        }
        if (abandoned) break;
        // Convergence is judged by how far this pass moved the state: under 100 m and under 10
        // m/s. The latest pass decides.
        const double dn = m_x[0] - x0[0], de = m_x[2] - x0[2], dvn = m_x[1] - x0[1], dve = m_x[3] - x0[3];
        dxy2 = dn * dn + de * de;
        dv2 = dvn * dvn + dve * dve;
        converged = dxy2 < 10000.0 && dv2 < 100.0;
        const ZrPeNed d = {m_x[0], m_x[2], m_x[6]};
        ZrPeLla moved;
        zrpe_lla_add_ned(&moved, &m_refLla, &d);
        // The offsets now live in the reference, the bias and the millisecond count, so they must
        // be zeroed below or the next pass would apply them twice. Speeds and drift have no such
        // reference and stay in m_x.
        m_refLla = moved;
        m_dBc += m_x[4];
        m_dDtsMs += RoundMs(m_x[7]);
        ZR_LOG(135, "<SKFNAV> SKF dtsMs:%d\n", int(m_dDtsMs));
        m_x[0] = m_x[2] = m_x[4] = m_x[6] = m_x[7] = 0;
        if (it + 1 >= minIt && converged) break;
    }
    if (m_pAsst) m_pAsst->m_bIonoEval = 1;
    if (converged && !abandoned) {
        m_bUpdated = 1;
        // The list this update used, with its variances and post-fit residuals.
        m_cNbSKFMeas = count < 24 ? count : 24;
        for (int i = 0; i < m_cNbSKFMeas; i++) {
            m_aSkfMeas[i] = meas[i];
            const ZrPeZrhFlags f = {0, 0, 0, CALLING_FROMSKF};
            ZrPeMatrix12 H;
            ZrPeVector12 R, Z, P;
            const bool ok = meas[i].lPrIntMs != -1 || meas[i].kind != SKF_MEAS_PR;
            // It runs on the stored copy with the final state, so the caller's list stays
            // unchanged. A pseudorange whose whole milliseconds are still unresolved (-1) gets
            // residual and variance 0.
            if (ok && computeZRH(m_x, &m_aSkfMeas[i], 1, 0, f, H, R, Z, P, nullptr, nullptr) == 0) {
                m_adPostRes[i] = Z.m_adElem[0] - P.m_adElem[0];
                m_adSkfR[i] = R.m_adElem[0];
            } else {
                m_adPostRes[i] = 0;
                m_adSkfR[i] = 0;
            }
        }
        return 1;
    }
    if (!abandoned)
        ZR_LOG(99,
               "<SKFNAV> SKF didnot converge to dxy<%2.0f, dv<%1.0f.Final dxy=%3.0fm, dv=%3.1fm/s lla=[%9.5f "
               "%10.5f "
               "%ld] dts=%5.3fs\n",
               100.0, 10.0, sqrt(dxy2), sqrt(dv2), m_refLla.lat, m_refLla.lon, long(m_refLla.alt),
               m_dDtsMs * 0.001);
    else
        ZR_LOG(99, "<SKFNAV> SequentialSKF COmputeZRH failure, svId %d, dts=%5.3fs\n", failSv,
               m_dDtsMs * 0.001);
    // m_bUpdated was cleared on entry and stays 0 here, which tells later steps that this epoch
    // has no update.
    memcpy(m_x, savedX, sizeof savedX);
    m_refLla = savedRef;
    m_dBc = savedBc;
    m_dDtsMs = savedDts;
    m_P.Copy(savedP);
    memcpy(m_adDhw, savedDhw, sizeof savedDhw);
    memcpy(m_adPhw, savedPhw, sizeof savedPhw);
    return 0;
}

// GLONASS inter-channel biases: one scalar filter per frequency slot, refined from the
// post-fit residuals of the last update and kept by the assistance data.
void ZrPeKF::UpdateGlnsIcBias() {
    if (m_iRaimAlarm != 0 || !m_pAsst) return;
    ZrPeGpsTime g;
    if (m_pAsst->m_pTime->LmsToGps(m_uEpochMeasLms, &g) == ZrPeTimeManager::kNoTime) return;
    const int n = m_cNbSKFMeas < 24 ? m_cNbSKFMeas : 24;
    int gps = 0;
    // At least five measurements from satellites 1 to 51 are required, so that the residuals are
    // judged against a solution not resting on GLONASS alone.
    for (int i = 0; i < n; i++) gps += m_aSkfMeas[i].svId >= 1 && m_aSkfMeas[i].svId <= 51;
    if (gps <= 4) return;
    // Whole seconds since GPS week 0: week 2000 and 1000 ms give 1209600001. One running count
    // lets stored biases be aged across week changes.
    const uint32_t t = uint32_t(g.week) * 604800u + g.msOfWeek / 1000u;
    const double q = m_dHwQ;
    ZrPeGlnsIcBiasMgr& mgr = m_pAsst->m_glnsIcBias;
    for (int i = 0; i < n; i++) {
        const int sv = m_aSkfMeas[i].svId;
        if (sv < 52 || sv > 65) continue;
        const int k = sv - 52;
        // The filter's own position, height and clock variances count as noise here, so an
        // uncertain solution hardly moves the bias.
        const double S = m_P.E(1, 1) + m_P.E(3, 3) + m_P.E(7, 7) + m_P.E(5, 5) + m_adSkfR[i];
        if (m_aucHwCount[k] == 0 && mgr.HasBias(uint32_t(k))) {
            u32 t0 = 0;
            f64 b = 0, v = 0;
            mgr.GetBias(uint32_t(k), &t0, &b, &v);
            // The test also protects the unsigned t - t0 from wrapping. The stored variance is
            // aged by the time passed and taken only if it is below the current one.
            if (t0 < t) {
                v += double(t - t0) * q;
                if (v < m_adPhw[k]) m_adPhw[k] = v;
                m_adDhw[k] = b;
            }
            ZR_LOG(103,
                   "<SKFNAV> Glns icBias init from NvRam:  SvId:%d  idx:%d  delFct:%d  Dhw:%.2f  Phw:%.1f\n",
                   sv, k, int(t - t0), m_adDhw[k], m_adPhw[k]);
        }
        m_adPhw[k] += q;
        // With the initial variance of 1e-9 and S = 100 the gain is about 1e-11, so the bias
        // changes very slowly.
        const double K = m_adPhw[k] / (m_adPhw[k] + S);
        const double dz = m_adPostRes[i];
        m_adDhw[k] += K * dz;
        m_adPhw[k] = (1 - K) * m_adPhw[k];
        if (m_adPhw[k] < q) m_adPhw[k] = q;
        // Stopping at 255 matters: a wrap to 0 would load the stored bias again.
        if (m_aucHwCount[k] < 255) m_aucHwCount[k]++;
        mgr.SetBias(uint32_t(k), t, m_adDhw[k], m_adPhw[k]);
        ZR_LOG(135, "<SKFNAV> Glns icBias:  SvId:%d  idx:%d  Dhw:%.2f  Phw:%f  Khw:%f dz:%.2f  R:%.2f\n", sv,
               k, m_adDhw[k], m_adPhw[k], K, dz, S);
    }
}

// The horizontal acceleration follows the speed changes the filter sees (smoothed, clamped
// to what a handset can do), and the clock's drift rate the drift changes.
void ZrPeKF::AdaptProcessNoise() {
    // Adaptation needs an earlier epoch to compare with. A first pass only arms the mark, the next
    // call stores the baselines, and changes are measured from the one after.
    if (m_bFirstPass) {
        m_bFirstEpochMark = 1;
        m_dPrevSpeed = m_dPrevHeight = 0;
        m_uBrakeLms = 0;
        m_bBraking = 0;
        return;
    }
    const double speed = hypot(m_x[1], m_x[3]);
    if (m_bFirstEpochMark) {
        m_dPrevSpeed = speed;
        m_dPrevDrift = m_x[5];
        m_dPrevHeight = m_refLla.alt;
        m_bFirstEpochMark = 0;
        return;
    }
    m_dPrevHeight = m_refLla.alt;
    if (m_bRareFixMode) {
        m_dAccel = 0.01;
        return;
    }
    double bound = (m_ucDynClass == 1 && m_bSlow) ? 0.5 : 3.0;
    const double dt = m_dDt;
    const double prevSpeed = m_dPrevSpeed, prevDrift = m_dPrevDrift;
    m_dPrevSpeed = speed;
    m_dPrevDrift = m_x[5];
    double lower = 0.1;
    if (dt > 0.1) {
        const double r = fabs(m_x[5] - prevDrift) * 3.33564095198152 / dt;
        // Speed changes count only while the two speed variances sum to less than 25; otherwise
        // the previous acceleration is kept.
        if (m_P.E(2, 2) + m_P.E(4, 4) < 25.0) {
            double alpha = 0;
            // The constant is exp(-0.7), ready for the usual 1 s step. From 10 to 12 m/s in 1 s
            // with 0.1 before, the result is 0.497 * 0.1 + 0.503 * 2 = 1.06. Beyond 60 s the old
            // value has no weight.
            if (dt <= 60) alpha = fabs(dt - 1) < 0.001 ? 0.49658530379141 : exp(-0.7 * dt);
            m_dAccel = alpha * m_dAccel + (1 - alpha) * (speed - prevSpeed) / dt;
            // This copy keeps the sign and is not clamped; the braking test below needs both.
            m_fAccel = float(m_dAccel);
            lower = speed > 10 ? 0.5 : speed > 3 ? 0.25 : 0.1;
        }
        const double beta = fmin(0.0333 * dt, 0.5);
        m_dDriftRate = fmin(beta * r + (1 - beta) * m_dDriftRate, 2.5);
    }
    if (m_dSpeedOut < 0.278) lower = 0.01;
    // This comes after the standstill test so that hold wins: its lower limit is 0.3 even at speed
    // 0.
    if (m_bHold && lower < 0.3) lower = 0.3;
    if (m_fAccel < -2.0f) {
        m_uBrakeLms = m_uCurLms;
        m_bBraking = 1;
    }
    // Hard braking keeps the wide limit for up to 5 s while the acceleration remains negative,
    // even in the slow class that is otherwise held to 0.5.
    if ((m_bBraking && m_uCurLms - m_uBrakeLms <= 5000u && m_fAccel < 0) || m_bHold) bound = 3.0;
    // The clamp works on the size and the sign is put back for the next smoothing step.
    // BuildProcessNoise uses only the square, so the sign does not affect the noise.
    double a = fabs(m_dAccel);
    if (a < lower) a = lower;
    if (a > bound) a = bound;
    m_dAccel = m_dAccel > 0 ? a : -a;
}
