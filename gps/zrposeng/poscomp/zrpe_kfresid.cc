// Residuals and covariance: the residual of one pseudorange against the propagated state,
// the post-fit residual log, covariance inflation and reopening, the carry of a
// pseudorange's whole milliseconds, the solution's confidence class, the oscillator
// calibration gate and two small statistics.
#include <math.h>
#include <string.h>

#include "zrpe_kf.h"

namespace {

// The code works on an eight-element state held as offsets from m_refLla, with north, east, clock
// and down at x[0], x[2], x[4] and x[6]. The covariance counts from 1, so x[5], the clock drift,
// belongs to m_P.E(6, 6). Both residual paths end in one helper that evaluates a single
// pseudorange against a given state, whether the filter's own or a propagated copy. The covariance
// code widens or reopens the filter when residuals, geometry or exclusions say it is too
// confident, and the confidence and calibration gates read the resulting counts and variances.
bool IsSbas(int sv) {
    return sv >= 33 && sv <= 51;
}

}  // namespace

// The result is a size, not a signed residual. A measurement that cannot be packed or evaluated
// gets 1e7, so it looks extremely bad rather than perfect. Satellites 33 to 51 get a flat 200, but
// only after packing has succeeded.
double ZrPeKF::GetPrResidMetric(const ZrMeSigMeas* m, const ZrPeSvDoppler* d) {
    ZR_ASSERT(m != nullptr && d != nullptr);
    const int sv = m->m_usSvId;
    ZrPeSkfMeas pr;
    if (!PackSkfMeas_PR_SvId(&pr, sv, false)) {
        ZR_LOG(99, "<SKFNAV> GetPrResidMetric: err from PackSkfMeas_PR_SvId\n");
        return 1e7;
    }
    if (IsSbas(sv)) return 200.0;
    // Signed, so it survives counter wrap and goes negative for a measurement older than the last
    // update, which carries the state backwards.
    const double dt = double(int32_t(uint32_t(pr.time) - m_uLastUpdateLms)) * 0.001;

    // The filter state moved to the last solution and carried to the measurement time.
    double x[8];
    memcpy(x, m_x, sizeof x);
    ZrPeLla sol = m_sol.lla;
    if (m_bMultipath) sol.alt = m_sol.filterAlt;
    ZrPeNed off;
    zrpe_lla_diff_ned(&off, &sol, &m_refLla, 0);
    // Speed and heading are split into north and east, with heading in radians. At 10 m/s due
    // north and 0.5 s, x[0] grows by 5 m on top of the solution's offset from the reference. Only
    // the local copy moves; the filter state stays as it was.
    x[0] += off.n + m_sol.speed * cos(m_sol.heading) * dt;
    x[2] += off.e + m_sol.speed * sin(m_sol.heading) * dt;
    x[6] += off.d + m_sol.vertRate * dt;
    x[4] += x[5] * dt;

    double res = 0;
    const int st = PrResidualAt(x, &pr, pr.bitOffset == -1, &res);
    if (st != 0) {
        ZR_LOG(99, "<SKFNAV> GetPrResidMetric: err from COmputeZRH(Svid;%d stat:%d)\n", sv, st);
        return 1e7;
    }
    return fabs(res);
}

// Returns the status of computeZRH, with 0 for success. On failure *res is left untouched, so
// callers must check the status before using it.
int ZrPeKF::PrResidualAt(const double* x, ZrPeSkfMeas* pr, bool unresolved, double* res) {
    const ZrPeZrhFlags f = {uint8_t(unresolved), 0, 0, CALLING_FROMSKF};
    ZrPeMatrix12 H;
    ZrPeVector12 R, Z, P;
    const int st = computeZRH(x, pr, 1, 0, f, H, R, Z, P, nullptr, nullptr);
    if (st == 0) *res = Z.m_adElem[0] - P.m_adElem[0];
    return st;
}

// A pseudorange used in the update reports its stored post-fit residual; the others are evaluated
// at the current state. A satellite that fails to pack or evaluate still uses up one of the 24
// places.
void ZrPeKF::ComputeAllResids() {
    int done = 0;
    for (int sv = 1; sv <= 70 && done < 24; sv++) {
        if (m_pMsmt->m_curSet.IsNotMember(uint32_t(sv))) continue;
        const ZrPeSvDoppler& d = m_pMsmt->GetSvDoppler(sv);
        done++;
        double res = 0;
        bool found = false;
        const int n = m_cNbSKFMeas < 24 ? m_cNbSKFMeas : 24;
        for (int i = 0; i < n && !found; i++)
            if (m_aSkfMeas[i].kind == SKF_MEAS_PR && m_aSkfMeas[i].svId == sv) {
                res = m_adPostRes[i];
                found = true;
            }
        if (!found) {
            ZrPeSkfMeas pr;
            if (!PackSkfMeas_PR_SvId(&pr, sv, true)) {
                ZR_LOG(103, "<SKFNAV> ComputeAllResids: err from PackSkfMeas_PR_SvId, SvId %d\n", sv);
                continue;
            }
            const int st = PrResidualAt(m_x, &pr, d.wholeMs == -1, &res);
            if (st != 0) {
                ZR_LOG(103, "<SKFNAV> ComputeAllResids: err from ComputeZRH(SvId:%d stat:%d)\n", sv, st);
                continue;
            }
        }
        ZR_LOG(103, "<SKFNAV> Post-Fit Resids SvId: %02d %d %f\n", sv, int(d.timeTag), res);
    }
}

// Raises the combined sigma of north, east, clock and down to a target and never shrinks it. The
// target is half the average residual or, before tight convergence and when not coasting, DOP
// times a factor if that is larger. With an average of 20 and a DOP of 3 the candidates are 10 and
// 15; a combined sigma of 5 is then scaled by 3.
void ZrPeKF::UpdateP() {
    double target = 0.5 * m_sol.avgAbsRes;
    if (!m_bTightConvergeFlag && m_cCoasting == 0) {
        double factor = 5.0;
        bool terrain = false;
        if (!m_bMultipath && m_uFixCount == 0 && m_fDop > 2.0f && !m_bIgnoreRomAlm) {
            ZrPeAltAsst a;
            terrain = GetTerrainAltAsst(&a);
        }
        if (m_bMultipath || terrain) {
            int used = 0, weak = 0;
            for (int sv = 1; sv <= 70; sv++) {
                if (m_prSvsUsed.IsNotMember(uint32_t(sv))) continue;
                used++;
                if (m_asSs[sv - 1] < -152) weak++;
            }
            factor = 10.0;
            // Needs a weak share strictly above 0.4: two weak of five do not qualify, three do.
            // Testing used first avoids dividing by zero.
            if (used >= 1 && m_fDop > 5.0f && double(weak) / used > 0.4) {
                factor = 30.0;
                ZR_LOG(103, "<SKFNAV> UpdateP: mp %d fms %5.1f dop %5.1f. cNumWeakPr %d (%d) sigma %5.1f\n",
                       int(m_bMultipath), factor, double(m_fDop), weak, used, double(m_fDop) * factor);
            }
        }
        const double t = double(m_fDop) * factor;
        if (t > target) target = t;
    }
    static const int kIdx[4] = {1, 3, 5, 7};  // N, E, clock, down
    double s = sqrt(m_P.E(1, 1) + m_P.E(3, 3) + m_P.E(5, 5) + m_P.E(7, 7));
    // Written as a negation so that a NaN from a negative sum is also replaced by 1, which keeps
    // the division below well defined.
    if (!(s >= 1.0)) s = 1.0;
    if (target > s) {
        const double r = target / s;
        // Scaling rows and then columns multiplies variances and the terms among these four states
        // by r squared, and their terms with the rates by r. The matrix stays symmetric and the
        // correlations are unchanged.
        for (int k : kIdx)
            for (int c = 1; c <= 8; c++) m_P.E(k, c) *= r;
        for (int k : kIdx)
            for (int rr = 1; rr <= 8; rr++) m_P.E(rr, k) *= r;
        if (m_iRaimAlarm == 1)
            ZR_LOG(103, "<SKFNAV> inflated P by %3.1f, Pxx=%1.0f^2, Pyy=%1.0f^2 \n", r, sqrt(m_P.E(1, 1)),
                   sqrt(m_P.E(3, 3)));
    }
    // These floors apply even when nothing was inflated. They keep the drift sigma at about 0.12
    // m/s or more and, during the first ten fixes, the down sigma at 10 m or more.
    if (m_P.E(6, 6) < 0.01438) m_P.E(6, 6) = 0.01438;
    if (m_uFixCount < 10 && m_P.E(7, 7) < 100.0) m_P.E(7, 7) = 100.0;
}

void ZrPeKF::CheckCovReopen() {
    const uint32_t now = m_pMsmt->GetMeasLms();
    const bool lost =
        !m_bRareFixMode && m_uFixCount == 0 && now - m_uLastFixLms > m_uTunnelTimeoutMs && m_iReopenMark != 0;
    const int excluded = m_fdeExcluded.Count();
    // With six full pseudoranges and two excluded, four remain, which is below five and reopens
    // the covariance. A single exclusion never does.
    const bool starved = excluded > 1 && int8_t(m_counts.cFullPr - excluded) < 5;
    if (!lost && !starved) return;
    ReinitPosVelCovariance();
    // A stored mark of 0 closes the lost branch above, so a long outage does not reopen the
    // covariance at every epoch.
    m_iReopenMark = int32_t(m_uFixCount);
}

// Returns the whole milliseconds for the fresh measurement, or -1 when they cannot be carried. The
// comparison is with the measurement still held for this satellite, so it has to happen before the
// fresh one replaces it.
int32_t ZrPeKF::CarryPrIntegerMs(const ZrPeSvDoppler& fresh, int svId) {
    ZR_ASSERT(svId >= 1 && svId <= 70);
    const ZrPeSvDoppler& d = m_pMsmt->GetSvDoppler(svId);
    if (d.wholeMs == -1) return -1;
    const uint32_t maxAge = m_fOscUncPpb > 300.0f ? 30000u : 60000u;
    if (int32_t(fresh.timeTag - d.timeTag) > int32_t(maxAge)) return -1;
    const double step = fresh.prMs - d.prMs;
    // A small step means no rollover and one near 1 means a rollover; anything between is
    // ambiguous and is refused.
    if (fabs(step) > 0.25 && fabs(step) < 0.75) {
        ZR_LOG(99,
               "<SKFNAV> delPrMs too large for SvId %d, change from %4.1fms to %.1fms in time[%d] to [%d]\n",
               svId, d.prMs, fresh.prMs, int(d.timeTag), int(fresh.timeTag));
        return -1;
    }
    // Going from 0.98 to 0.03 is a step of -0.95, which rounds to -1 and adds one whole
    // millisecond. The opposite move takes one away.
    return d.wholeMs - int32_t(lround(step));
}

// Can be negative. Altitude counts only once the fix count exceeds 1: with m_ucMinPrForFix at 5,
// six pseudoranges and one altitude give 7 - 4 = 3.
int ZrPeKF::GetNdof() const {
    const bool afterFirst = m_uFixCount > 1;
    const int need = afterFirst ? m_ucMinPrForFix - 1 : m_ucMinPrForFixLow;
    return m_counts.cPr + m_counts.cLoc + (afterFirst ? m_counts.cAl : 0) - need;
}

// Returns a class from 0, unknown, to 3. Class 3 needs at least four degrees of freedom and tight
// convergence, and a removed external location with fewer than two gives 0 before the other limits
// are tried.
int32_t ZrPeKF::GetConfidence() {
    const int ndof = GetNdof();
    ZR_LOG(103, "<SKFNAV> CONF: ndof %d state %d, Pr %d cLoc %d cAl %d fn %d\n", ndof, int(m_bExtLocRemoved),
           int(m_counts.cPr), int(m_counts.cLoc), int(m_counts.cAl), int(m_uFixCount));
    if (ndof < 2 && m_bExtLocRemoved) {
        ZR_LOG(103, "<SKFNAV> CONF: ndof %d < 2 state %d. Set Unknown\n", ndof, int(m_bExtLocRemoved));
        return 0;
    }
    if (ndof >= 4) return m_bTightConvergeFlag ? 3 : 2;
    if (ndof >= 2) return 2;
    if (ndof >= 0) return 1;
    ZR_LOG(103, "<SKFNAV> CONF neg: ndof %d\n", ndof);
    // A negative count normally means 0. The exception is 1, for valid output at the second epoch
    // when the external location is not trusted.
    return !m_bExtLocTrusted && m_uSecondEpochLms == m_pMsmt->GetMeasLms() && m_bOutputValid ? 1 : 0;
}

void ZrPeKF::CheckFreqCalibration() {
    // With two or fewer pseudoranges used the earlier quality flag is kept; past this point it is
    // cleared and must be earned again.
    if (m_prSvsUsed.Count() <= 2) return;
    m_bCalQuality = 0;
    if (!m_bKfInitialized) return;
    if (m_P.E(8, 8) < 0.01 && m_iRaimAlarm == 0 && m_P.E(1, 1) + m_P.E(3, 3) < 10000.0) m_bCalQuality = 1;
    // Any mode other than 1 or 3 leaves both limits at 0, which a non-negative variance cannot be
    // below, so no calibration runs. Mode 1 asks for a drift sigma under about 0.3 m/s, mode 3
    // under about 3 m/s.
    double driftLimit = 0, speedLimit = 0;
    switch (m_ucOscCalMode) {
        case 1:
            driftLimit = 0.0898755;
            speedLimit = 1.0;
            break;
        case 3:
            driftLimit = 8.98755;
            speedLimit = 1000.0;
            break;
        default:
            break;
    }
    // Only a drift known this well is worth handing to the oscillator manager.
    if (m_P.E(6, 6) < driftLimit && m_sol.speed < speedLimit && m_bVelValid && m_bOutputValid) {
        m_uFreqCalRuns++;
        CheckOscCalibration();
    }
}

// The offset is not marked as absent: it stays set at zero with an uncertainty of 4000000 ppb, or
// 0.4 percent.
void ZrPeKF::ForgetOscOffset() {
    m_iCfgDriftPpb = 0;
    m_iCfgDriftUncPpb = 4000000;
    m_bCfgDriftSet = 1;
}

// Halves round away from zero, so a mean of 2.5 gives 3 and -2.5 gives -3. n must not be zero.
int32_t RoundedMean(int n, const double* values) {
    ZR_ASSERT(n != 0 && values != nullptr);
    double v = values[0];
    if (n > 1) {
        double sum = 0;
        for (int i = 0; i < n; i++) sum += values[i];
        v = sum / n;
    }
    return int32_t(lround(v));
}

// Sorts the caller's array in place when it has three or more values. One or two need no sorting,
// since the mean of two does not depend on their order. For 4, 1, 3, 2 the result is 2.5.
float zrpe_median(float* v, int n) {
    ZR_ASSERT(n > 0 && v != nullptr);
    if (n >= 3) {
        bool swapped = true;
        while (swapped) {
            swapped = false;
            for (int i = n - 1; i > 0; i--)
                if (v[i] < v[i - 1]) {
                    const float t = v[i];
                    v[i] = v[i - 1];
                    v[i - 1] = t;
                    swapped = true;
                }
        }
    }
    return n % 2 ? v[n / 2] : 0.5f * (v[n / 2 - 1] + v[n / 2]);
}
