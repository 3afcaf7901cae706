// Pieces of the measurement update that keep the filter's clock, whole milliseconds and
// minimum counts consistent: the clock-bias wrap, the integer-millisecond test of a
// pseudorange residual, the position-jump test and the measurement minimums.
#include <math.h>

#include "zrpe_kf.h"

namespace {
const double kC = 299792458.0;
const double kMsM = 299792.458;
}  // namespace

void ZrPeKF::WrapClockBias() {
    // A bias of whole milliseconds belongs to the time offset and the satellites' whole
    // milliseconds; only the fraction stays in the clock.
    const double x = m_dBc / kC * 1000.0;
    const double whole = floor(x);
    const double f = x - whole;
    if (fabs(f - x) < 0.1) return;
    m_dBc = f * kMsM;
    const int32_t w = int32_t(whole);
    if (m_pMsmt)
        for (int sv = 1; sv <= 70; ++sv) {
            ZrPeSvDoppler& d = m_pMsmt->GetSvDoppler(sv);
            if (d.wholeMs != -1) d.wholeMs -= w;
        }
    m_dDtsMs += whole;
}

bool ZrPeKF::CheckIntegerMsError(ZrPeSkfMeas* rec, double residual) {
    if (!rec || rec->kind != 0 || !m_bKfValid || m_uFixCount < 1) return false;
    if (!(fabs(residual - kMsM) < 3000.0)) return false;
    rec->used = 0;
    if (m_pMsmt && rec->svId >= 1 && rec->svId <= 70) {
        ZrPeSvDoppler& d = m_pMsmt->GetSvDoppler(rec->svId);
        d.flags.Remove(PR_SELECTED);
        d.wholeMs = -1;
    }
    ZR_LOG(103, "<SKFNAV> SvId %d integer ms error, residual %.1fm\n", int(rec->svId), residual);
    return true;
}

double ZrPeKF::PosJumpLimit() const {
    if (m_ucDynClass == 0) return 30.0;
    return m_bVelValid && m_dSpeedOut < 1.0 ? 50.0 : 100.0;
}

bool ZrPeKF::isPosJumpDetected(double* jump) {
    const double limit = PosJumpLimit();
    const double d = zrpe_distance_3d(&m_prevLla, &m_refLla);
    if (jump) *jump = d;
    if (!(d > limit)) return false;
    ZR_LOG(99, "<SKFNAV> isPosJumpDetected large jump:%.1fm limit %.1fm\n", d, limit);
    return true;
}

int ZrPeKF::GetMinMeasForFix() const {
    return m_uFixCount < 2 ? int(m_ucMinPrForFixLow) : int(m_ucMinPrForFix) - 1;
}

int8_t ZrPeKF::GetSpareMeasCount() const {
    int n = m_counts.cLoc + m_counts.cPr;
    if (m_uFixCount > 2) n += m_counts.cAl;
    return int8_t(n - GetMinMeasForFix());
}
