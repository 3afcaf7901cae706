// The a-priori screening of pseudoranges: before the sequential update applies a
// pseudorange, its residual against the filter is judged. Whole-millisecond errors, gross
// errors, cross-correlation suspects and (walking or in the city) reflections that arrive
// late are left out of the update.
#include <math.h>

#include "zrpe_kf.h"

void ZrPeKF::XevQaOnExclusion(int svId, double residual) {
    if (svId < 1 || svId > 70) return;
    if (m_xevSvs.IsNotMember(uint32_t(svId))) return;
    if (m_pAsst) {
        uint8_t id[4] = {0, 0, 0, 0};
        const uint32_t n = m_pAsst->m_xeo.GetFileId(id, sizeof id);
        const uint32_t fileId =
            uint32_t(id[0]) | uint32_t(id[1]) << 8 | uint32_t(id[2]) << 16 | uint32_t(id[3]) << 24;
        if (m_epochFlags.IsMember(XEV_ID_CHECK_FLAG) || (n > 0 && fileId != m_uXevFileId)) {
            m_epochFlags.Remove(XEV_ID_CHECK_FLAG);
            m_uXevFileId = fileId;
        }
    }
    // No CBEE data is ever served in this build: only long-term orbits are judged.
    if (residual > 400.0) RaiseXevQaAlert(svId);
}

void ZrPeKF::DropRangeRatesOfSv(ZrPeSkfMeas* meas, int count, int svId) {
    for (int i = 0; i < count; i++)
        if (meas[i].kind == SKF_MEAS_RANGE_RATE && meas[i].svId == svId) meas[i].used = 0;
}

void ZrPeKF::ScreenPrResidual(ZrPeSkfMeas* m, double r, int8_t k) {
    ZR_ASSERT(m != nullptr);
    if (m->kind != SKF_MEAS_PR || m_iFilterMode == 2 || m_bHold) return;
    m_bScreenedThisEpoch = 0;
    if (!m_bKfValid || m_uFixCount == 0 || int32_t(m_uFixCount) == m_iReopenMark) return;
    if (CheckIntegerMsError(m, r)) return;
    if (!m_bTightConvergeFlag) return;

    // The filter's altitude against the terrain's (or the external altitude): far off, the
    // filter is not trusted to judge; somewhat off after many fixes, it judges loosely.
    bool relaxed = false;
    if (!m_bIgnoreRomAlm) {
        ZrPeAltAsst t;
        if (GetTerrainAltAsst(&t)) {
            double alt = t.alt, sigma = t.sigma;
            if (m_bExtLocEnabled && m_drIn.altitude.usable) {
                alt = m_drIn.altitude.value;
                sigma = m_drIn.altitude.sigma;
            }
            const double d = double(lround(fabs(m_refLla.alt - alt)));
            const float L = fmaxf(2.0f * float(sigma), 50.0f);
            const double L2 = m_uFixCount > 30 ? 2.0 * double(L) : double(L);
            if (d > L2) {
                if (m_bScreenActive) {
                    ZR_LOG(103, "<SKFNAV> PR screening disabled, altitude off the terrain by %.0fm\n", d);
                    m_bScreenActive = 0;
                }
                return;
            }
            if (d > double(L) && m_bScreenActive && m_uFixCount > 30) {
                relaxed = true;
                ZR_LOG(103, "<SKFNAV> PR screening relaxed, poor altitude (off by %.0fm)\n", d);
            }
        }
    }

    const bool good = m_ucPosMeasUsed > 0 && !NeedsExtLocVerification() &&
                      !IsExtLocFarFromFilter(50.0, false) && m_P.E(1, 1) + m_P.E(3, 3) < 225.0;
    const bool clockGood = m_P.E(5, 5) < 225.0;
    bool loose = false;
    if (!(good && clockGood)) {
        const uint32_t now = m_pMsmt->GetMeasLms();
        if (m->svId >= 1 && m->svId <= 70) m_auLastScreenedLms[m->svId - 1] = uint32_t(m->time);
        int recent = 0;
        for (int i = 0; i < 70; i++) {
            const int32_t dt = int32_t(m_auLastScreenedLms[i] - now);
            if ((dt < 0 ? -int64_t(dt) : int64_t(dt)) < 3000) ++recent;
        }
        if (int32_t(now - m_uLastFixLms) > 5000) {
            m_uScreenResetMark = m_uFixCount;
            ZR_LOG(103, "<SKFNAV> PR screening reset, no fix for %3.1fs\n",
                   int32_t(now - m_uLastFixLms) * 0.001);
        }
        if (int32_t(now - m_uLast4PrLms) > 3000) {
            m_uScreenResetMark = m_uFixCount;
            ZR_LOG(103, "<SKFNAV> PR screening reset, no fully determined fix for %3.1fs\n",
                   int32_t(now - m_uLast4PrLms) * 0.001);
        }
        loose = m_uFixCount - m_uScreenResetMark <= 4 || recent < 4;
    }

    // The threshold for a pseudorange longer than predicted: tighter the more pseudoranges
    // already pulled the filter this update.
    double T = 100.0;
    if (k == 4) T = 40.0;
    if (k >= 5 || (good && clockGood)) T = m_bMultipath ? 30.0 : (k <= 5 ? 20.0 : 10.0);
    double V = 10000.0, A = 100.0;
    if (InFlightMode() || loose) {
        T = 400.0;
        V = 160000.0;
        A = 400.0;
    }
    if (m_bManyPrs && m_uFixCount < 5 && !InFlightMode()) A = 100.0;
    if (relaxed) {
        A = double(int32_t(A * 1.5));
        T = double(int32_t(T * 1.5));
        V = double(int32_t(V * 2.25));
    }
    const double var = m_P.E(1, 1) + m_P.E(3, 3) + m_P.E(5, 5) + m_P.E(7, 7);
    const double v = fmax(var, double(m_fEstPosErr) * double(m_fEstPosErr));
    if (v >= V) return;

    // A residual within three sigma of the filter's own uncertainty is never excluded.
    bool exclude = false;
    if (r * r > 9.0 * v) {
        if (fabs(r) > 1000.0 && m->svId >= 1 && m->svId <= 70) m_fdeExcluded.Insert(uint32_t(m->svId));
        const ZrMeSigMeas* sm =
            m->svId >= 1 && m->svId <= 70 ? m_pMsmt->GetMeas(uint16_t(m->svId), true) : nullptr;
        if (sm && m->used && sm->m_otFlags.IsMember(11) && fabs(r) > 400.0) {
            m_xcorrSuspects.Insert(uint32_t(m->svId));
            ZR_LOG(103, "<SKFNAV>PR screening excludes cross-correlation suspect SvId %2d, resid %0.f\n",
                   int(m->svId), r);
            exclude = true;
        } else if (fabs(r) > A) {
            exclude = true;
        }
        // Only a pseudorange longer than predicted: a reflection arrives late.
        if (!exclude && r > T && m_ucDynClass <= 1) exclude = true;
    }
    if (exclude) {
        m->used = 0;
        m_bExcludedThisEpoch = 1;
        if (r > m_fLargestExcludedRes) m_fLargestExcludedRes = float(r);
        if (m->svId >= 1 && m->svId <= 70) m_pMsmt->GetSvDoppler(m->svId).flags.Remove(PR_SELECTED);
        XevQaOnExclusion(m->svId, fabs(r));
        ZR_LOG(103, "<SKFNAV>PR screening excludes SvId %2d, resid %.0f\n", int(m->svId), r);
    }
    m_bScreenActive = 1;
    m_bScreenedThisEpoch = 1;
}
