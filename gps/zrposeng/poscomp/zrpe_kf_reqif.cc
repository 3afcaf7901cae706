// The filter's answers to the request handlers. The filter's own conditions (time since
// start, filtered fixes, tunnels, signal levels) decide them; until the filter runs its
// epochs here, they are the values last set on the filter.
#include "zrpe_kf.h"

bool ZrPeKF::IsAccyMaskWaived(ZrPeKF* kf, uint32_t, int16_t* marginMs, int32_t, uint8_t) {
    if (marginMs) *marginMs = kf ? kf->m_sAccyWaiveMarginMs : 0;
    return kf && kf->m_bAccyWaived;
}

void ZrPeKF::ClearAwaitingFirstFix(ZrPeKF* kf) {
    if (kf) kf->m_bAwaitingFirstFix = 0;
}

uint32_t GetDynamicAccyMask(ZrPeKF* kf, int32_t, uint32_t, int32_t) {
    return kf ? kf->m_uDynAccyMask : 50;
}
