// The estimated horizontal accuracy of the reported solution: from the covariance and the
// residuals, with margins while the time offset is uncertain, raised to the spread of
// least-squares fixes that each leave one satellite out.
#include <math.h>

#include "zrpe_kf.h"

// Turns the covariance, the residuals and a set of least-squares fixes into one horizontal error
// figure, m_dEstPosErr. ComputeEA sets the base figure and its margins, then asks ComputeEAfromLS
// for the half diagonal of the box around fixes solved with the full set and with single
// satellites left out. CheckLsqKfDiff swaps that half diagonal for the distance to the reported
// position when a small box lies far from it, and sets the caller's clamped flag, which ComputeEA
// reads when it picks its threshold. The limit in that test uses m_dEstPosErr, so the base figure
// must be set before the fixes are judged.
double ZrPeKF::CheckLsqKfDiff(uint8_t* clamped, const ZrPeLla& a, const ZrPeLla& b) {
    const double s = zrpe_horizontal_distance(&a, &b) / 2.0;
    if (s < 75.0) {
        const ZrPeLla c = {(a.lat + b.lat) / 2.0, (a.lon + b.lon) / 2.0, 0};
        const ZrPeLla rt = {m_rtLat, m_rtLon, 0};
        const double d = zrpe_horizontal_distance(&c, &rt);
        // The allowance grows with the box and the current error but has a floor of 200 m: s = 10
        // and an error of 20 give 60, so 200 applies.
        const double limit = fmax(2.0 * (s + m_dEstPosErr), 200.0);
        if (d > limit) {
            ZR_LOG(103,
                   "<SKFNAV> ComputeEA: LSQ and KF diff over %5.1f m. Increase eals from %5.1f to %5.1f.\n",
                   limit, s, d);
            *clamped = 1;
            return d;
        }
    }
    return s;
}

double ZrPeKF::GetEalsFromBox(uint8_t* clamped, const ZrPeLla* fixes, const float* errs, int n, float limit) {
    ZrPeLla a = {0, 0, 0}, b = {0, 0, 0};
    bool any = false;
    for (int i = 0; i < n; i++) {
        // The test is strict, so passing the largest error as the limit leaves out the fix that
        // has it. A NaN error fails the comparison and is skipped as well.
        if (!(errs[i] < limit)) continue;
        if (!any) {
            a = b = {fixes[i].lat, fixes[i].lon, 0};
            any = true;
        }
        a.lat = fmin(a.lat, fixes[i].lat);
        a.lon = fmin(a.lon, fixes[i].lon);
        b.lat = fmax(b.lat, fixes[i].lat);
        b.lon = fmax(b.lon, fixes[i].lon);
    }
    // Zero means that no fix was below the limit; ComputeEAfromLS takes a result only if it is
    // above zero.
    return any ? CheckLsqKfDiff(clamped, a, b) : 0.0;
}

double ZrPeKF::ComputeEAfromLS(uint8_t* clamped) {
    if (GetSpareMeasCount() < 1) return 50.0;
    ZrUtlSet96 cand;
    RestorePrs(&cand, m_prSvsUsed);
    int ids[70], c = 0;
    for (int sv = 1; sv <= 70; sv++)
        if (cand.IsMember(uint32_t(sv))) ids[c++] = sv;
    ZrPeLla fixes[19];
    float errs[19];
    int n = 0;
    // Pass 0 solves with the full set, pass j without ids[j - 1]. Each removal works on a copy, so
    // the satellite is back for the next pass.
    for (int j = 0; j <= c; j++) {
        ZrUtlSet96 sub(cand);
        if (j > 0) sub.Remove(uint32_t(ids[j - 1]));
        if (LsPos(sub, 0) != 1 || n >= 19 || !m_lsFix.valid) continue;
        // LsPos leaves its answer in the shared m_lsFix, which the next pass overwrites, so the
        // fix is copied out at once.
        fixes[n] = {m_lsFix.lat, m_lsFix.lon, double(m_lsFix.alt)};
        errs[n] = m_lsFix.hErr;
        if (++n == 19) ZR_LOG(5, "ComputeEAfromLS: remove[%d] meas[%d] > %d\n", j, c, 19);
    }
    // With no valid fix there is no box, and the largest residual scaled by the horizontal DOP
    // stands in for it.
    if (n == 0) return m_sol.maxAbsRes * double(m_dop.hdop);
    ZrPeLla a = {fixes[0].lat, fixes[0].lon, 0}, b = a;
    for (int i = 1; i < n; i++) {
        a.lat = fmin(a.lat, fixes[i].lat);
        a.lon = fmin(a.lon, fixes[i].lon);
        b.lat = fmax(b.lat, fixes[i].lat);
        b.lon = fmax(b.lon, fixes[i].lon);
    }
    float sw = 0, slat = 0, slon = 0, salt = 0;
    int worst = -1, bad = 0;
    for (int i = 0; i < n; i++) {
        const float e = errs[i];
        if (e > 350.0f) ++bad;
        if (!(e > 0.1f)) continue;
        // Inverse-square weights: an error of 10 weighs 100, one of 100 weighs 1 and one of 400
        // only 0.0625. Errors of 0.1 or less are skipped above, which keeps the quotient bounded.
        const float w = 10000.0f / (e * e);
        slat += w * float(fixes[i].lat);
        slon += w * float(fixes[i].lon);
        salt += w * float(fixes[i].alt);
        sw += w;
        if (worst < 0 || e > errs[worst]) worst = i;
    }
    double eals = CheckLsqKfDiff(clamped, a, b);
    // A single fix with an error above 350 is necessarily the worst one. The box is redone without
    // it only if more than three fixes exist, and the test on sw keeps the division below away
    // from zero.
    if (eals > 50.0 && sw > 0.1f && bad == 1 && n > 3 && worst >= 0) {
        const ZrPeLla mean = {double(slat / sw), double(slon / sw), double(salt / sw)};
        if (zrpe_horizontal_distance(&mean, &fixes[worst]) > 50.0) {
            const double e2 = GetEalsFromBox(clamped, fixes, errs, n, errs[worst]);
            // The second box may only lower the figure; an empty or larger one is ignored.
            if (e2 > 0 && e2 < eals) {
                ZR_LOG(103, "<SKFNAV> ComputeEA: Reduce eals err from %5.1f to %5.1f.\n", eals, e2);
                eals = e2;
            }
        }
    }
    return eals;
}

void ZrPeKF::ComputeEA() {
    const double h = sqrt(m_P.E(1, 1) + m_P.E(3, 3));
    const bool coarse = m_P.E(8, 8) > 1e-6;
    int strong = 0;
    for (int sv = 1; sv <= 70; sv++)
        if (m_prSvsUsed.IsMember(uint32_t(sv)) && m_asSs[sv - 1] > -143) ++strong;
    const bool extOnly = m_bExtOnly || (m_counts.cLoc > 0 && m_counts.cPr <= 0);
    // Before the first fix, a solution resting on the external location alone keeps the error it
    // already has.
    if (!(extOnly && m_uFixCount == 0)) m_dEstPosErr = fmax(1.5 * h, 1.5 * m_sol.avgAbsRes);
    const bool margin = coarse && m_bExtMeasUsed == 0;
    if (margin) m_dEstPosErr += 10.0;
    // Few strong signals lift a small error into the low thirties: 15 plus the margin of 10 gives
    // 25, which becomes 32.5.
    if (margin && strong <= 6 && m_dEstPosErr < 30.0) m_dEstPosErr = m_dEstPosErr / 10.0 + 30.0;
    bool jump = false;
    const int dof = GetSpareMeasCount();
    if (m_bIgnoreRomAlm) {
        // Stored almanacs disregarded: the least-squares spread is not consulted.
    } else if (m_bTightConvergeFlag || m_dEstPosErr > 400.0 || !m_cbeeSvs.IsEmpty() || m_bExtLocFlag) {
        ZR_LOG(103, "<SKFNAV> ComputeEA: Skip EALS. dts %ld. ndof %d. KFErr %5.1f (%d %d %d)\n",
               long(m_dDtsSigmaUs), dof, m_dEstPosErr, int(m_bTightConvergeFlag), int(m_dEstPosErr > 400.0),
               int(!m_cbeeSvs.IsEmpty()));
    } else {
        uint8_t clamped = 0;
        const double eals = ComputeEAfromLS(&clamped);
        double t = 0;
        if (m_bAwaitingFirstFix) {
            // The subtraction is unsigned, so a mark above the count wraps to a large number and
            // does not pass as fewer than four fixes.
            t = 0;
        } else if (m_uFixCount - uint32_t(m_iReopenMark) < 4 || m_uFixCount < 91) {
            t = 200.0;
        } else {
            double d = 0;
            jump = isPosJumpDetected(&d);
            // A box that was clamped, or a report not yet done, leaves the threshold at 0, so any
            // spread above the current error raises it.
            if (clamped == 0 && m_bReportDone) {
                if (d > 50.0) {
                    t = 50.0;
                    ZR_LOG(99,
                           "<SKFNAV> ComputeEA: lower EALS threshholds due to large jump:%.1fm limit %.1fm\n",
                           d, PosJumpLimit());
                } else {
                    t = 200.0;
                }
            }
        }
        // The spread can only raise the error. With an error of 30, a spread of 120 counts at a
        // threshold of 50 but not at 200.
        if (eals > t && eals > m_dEstPosErr) {
            ZR_LOG(103,
                   "<SKFNAV> ComputeEA: increase estPosErr from %5.1f to %.1f. dts %ld. ndof %d Hdop %.1f, "
                   "clamped %d. "
                   "thresh %5.1f, colds %d fn %d fu %d\n",
                   m_dEstPosErr, eals, long(m_dDtsSigmaUs), dof, double(m_dop.hdop), int(clamped), t,
                   int(m_bReportDone), int(m_bAwaitingFirstFix), int(m_bUpdated));
            m_dEstPosErr = eals;
        } else {
            ZR_LOG(103,
                   "<SKFNAV> ComputeEA: DO NOT increase estPosErr from %5.1f to lsq  %.1f. dts %ld. ndof %d "
                   "Hdop %.1f. "
                   "clamped %d\n",
                   m_dEstPosErr, eals, long(m_dDtsSigmaUs), dof, double(m_dop.hdop), int(clamped));
        }
    }
    // The previous position moves on only after an update without a jump or an alarm and with the
    // two variances summing below 10000, so a doubtful fix does not become the reference.
    if (m_bUpdated && !jump && m_iRaimAlarm == 0 && m_P.E(1, 1) + m_P.E(3, 3) < 10000.0) {
        m_prevLla = m_refLla;
    }
    const int d = GetSpareMeasCount();
    if (m_bExtLocRemoved && m_bUpdated && d > 1 && !(m_ucExtLocDisp & 2)) m_bExtLocRemoved = 0;
    m_bAccDegraded = m_dEstPosErr >= 50.0 || (d - m_cPrState2 < 2 && m_bMultipath);
}
