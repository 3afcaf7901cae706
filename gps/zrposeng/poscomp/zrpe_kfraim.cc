// RAIM over the posterior residuals of the last update: the average and largest residual,
// the verdict (good, alarm, nothing to judge), the terrain disagreement and the run of
// consecutive alarms, then the covariance inflation that reads them.
#include <math.h>

#include "zrpe_kf.h"

namespace {

// A small surveyed area where the thresholds tighten after a large jump (degrees).
const double kAreaLat0 = 37.0 + 11.0 / 60 + 38.976 / 3600, kAreaLat1 = 37.0 + 12.0 / 60 + 27.072 / 3600;
const double kAreaLon0 = 127.0 + 3.0 / 60 + 58.644 / 3600, kAreaLon1 = 127.0 + 4.0 / 60 + 37.2 / 3600;

}  // namespace

// Both outputs are written whatever the result, so callers can log them. A jump exactly equal to
// the limit does not count as one.
bool ZrPeKF::IsJumpFromPrev(double* jump, double* limit) const {
    *limit = PosJumpLimit();
    *jump = zrpe_distance_3d(&m_prevLla, &m_refLla);
    return *jump > *limit;
}

// The verdict is built in stages and later checks can override earlier ones, so their order
// matters. A zero count judges the epoch again without moving the alarm run.
void ZrPeKF::SkfRAIM(uint8_t count) {
    if (m_bExtLocFlag) m_iRaimAlarm = 0;
    const int n = m_cNbSKFSats;
    double sum = 0, largest = 0, smallest = 0;
    for (int i = 0; i < n && i < 24; i++) {
        const double r = m_adSatPostRes[i];
        sum += fabs(r);
        if (fabs(r) > largest) largest = fabs(r);
        // This one keeps its sign, to catch a strongly negative residual. The first satellite
        // seeds it; with no satellites it stays 0.
        if (i == 0 || r < smallest) smallest = r;
    }
    bool extSuspect = false;
    if (!m_bExtLocFlag) {
        ZR_LOG(103, "ExtLoc: none\n");
        m_bExtMeasUsed = 0;
    } else {
        const double e = sqrt(m_adExtLocRes[0] * m_adExtLocRes[0] + m_adExtLocRes[1] * m_adExtLocRes[1]);
        sum += e;
        m_bExtMeasUsed = 1;
        m_ucExtLocDisp = 1;
        m_uPosSource = 1;
        if (e > largest) {
            // Must be tested before the next line overwrites the satellites' own largest residual.
            extSuspect = largest > 0.1 && m_dop.hdop > 45.0f;
            largest = e;
        }
        ZR_LOG(103, "ExtLoc: Resid:%f Max %f\n", e, largest);
    }
    m_cRaimSats = int8_t(n);
    m_sol.maxAbsRes = largest;
    // The external location weighs as two residuals, one per horizontal axis.
    const int m = n + 2 * m_bExtMeasUsed;
    double aveLimit = 100.0, maxLimit = 200.0;
    double jump = 0, limit = 0;
    if (m_refLla.lat >= kAreaLat0 && m_refLla.lat <= kAreaLat1 && m_refLla.lon >= kAreaLon0 &&
        m_refLla.lon <= kAreaLon1 && m_uFixCount > 30 && IsJumpFromPrev(&jump, &limit)) {
        aveLimit = 50.0;
        maxLimit = 100.0;
        ZR_LOG(99, "<SKFNAV> SkfRAIM lower RAIM threshholds due to large jump:%.1fm limit %.1fm\n", jump,
               limit);
    }
    const double hSigma = sqrt(m_P.E(1, 1) + m_P.E(3, 3));
    // The negated comparison also turns a NaN sigma into 0, which switches the negative limit off.
    // Once it applies, a residual of -120 m raises the alarm although its size is under the 200 m
    // maximum.
    const int32_t s = (m_uFixCount < 11 || !(hSigma < 30.0)) ? 0 : zrutl_round(smallest);
    if (m >= 1) {
        const double ave = sum / m;
        m_sol.avgAbsRes = ave;
        // A NaN residual makes the average NaN, fails this test and so ends as an alarm.
        if (ave <= aveLimit && s >= -100 && largest <= maxLimit) {
            m_iRaimAlarm = 0;
            ZrPeAltAsst t;
            if (n <= m_ucMinPrForFix && !m_bFlyingConfirmed && GetTerrainAltAsst(&t) &&
                fabs(t.alt - m_refLla.alt) > 500.0) {
                m_iRaimAlarm = 1;
                m_iRaimAltFlag = 1;
                ZR_LOG(99, "<SKFNAV> SkfRAIM altitude residual %.1fm\n", t.alt - m_refLla.alt);
            }
        } else {
            m_iRaimAlarm = 1;
            // The divisor is held at 1 or more, so four or fewer satellites cannot divide by zero.
            // Six satellites with a sum of 900 m give 450 m.
            const double est = fmax(hSigma, sum / fmax(n - 4, 1));
            ZR_LOG(99, "ZR009 KF Large residuals, est pos err %.0f m\n", est);
            ZR_LOG(99, "KFRAIM resids. Min %d. |Ave| %e, |Max| %e.\n", int(s), ave, largest);
            ZR_LOG(99, "KF internal state: ");
            ZR_LOG(99, "lla=[%10.5f, %11.5f, %3.0f] dts=%5.3fs, bcDot=%3.0fppb\n", m_refLla.lat, m_refLla.lon,
                   m_refLla.alt, m_dDtsMs * 0.001, m_x[5] * 3.33564095198152);
            ZrPeNed d;
            const ZrPeLla seed = {m_initPos.lat, m_initPos.lon, m_initPos.alt};
            zrpe_lla_diff_ned(&d, &m_refLla, &seed, 0);
            ZR_LOG(103, "<SKFNAV> KF Distance from initial position %4.1fkm\n",
                   sqrt(d.n * d.n + d.e * d.e) / 1000.0);
        }
    } else if (m_iRaimAlarm == 0 && !m_bExtLocFlag) {
        // Only a good verdict becomes "nothing to judge"; an earlier alarm stays.
        m_iRaimAlarm = 2;
    }
    if (!m_bUpdated) m_iRaimAlarm = 1;
    if (extSuspect && m_iRaimAlarm == 0 && n <= m_ucMinPrForFix) m_iRaimAlarm = 1;
    // External-only mode follows the external inputs, which this build has none of.
    if (m_iRaimAlarm == 0 && m < m_ucMinPrForFix && m_uFixCount > 30 && !InFlightMode() &&
        IsJumpFromPrev(&jump, &limit)) {
        m_iRaimAlarm = 1;
        ZR_LOG(99, "<SKFNAV> SkfRAIM set BAD due to large jump:%.1fm limit %.1fm\n", jump, limit);
    }
    if (count) {
        // Verdict 2, or an alarm with no residuals, leaves the run as it was.
        if (m >= 1 && m_iRaimAlarm == 1)
            ++m_sRaimConsecAlarms;
        else if (m_iRaimAlarm == 0)
            m_sRaimConsecAlarms = 0;
    }
    // Stays last, and runs even when count is zero.
    UpdateP();
}
