// The filter's answers to the request handlers. The filter's own conditions (time since
// start, filtered fixes, tunnels, signal levels) decide them; until the filter runs its
// epochs here, they are the values last set on the filter.
#include "zrpe_kf.h"

#include "zrutl_slog_codec.h"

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

void ZrPeKF::LogRequestParams(const ZrPeRequestParams& p) const {
    if (!zrutl_log_enabled(22)) return;
    ZrUtlSlogCodec r;
    r.Init(24, 2);
    zrutl_slog_write_u16(&r, p.accuracyMask);
    zrutl_slog_write_u16(&r, p.periodS);
    zrutl_slog_write_u16(&r, p.rareFixMode);
    r.Emit(nullptr);
}

void ZrPeKF::SetRequestParams(const ZrPeRequestParams& p) {
    m_bRareFixMode = p.rareFixMode;
    ZR_LOG(6, "SetRequestParams: RareFixMode %s\n", p.rareFixMode ? "true" : "false");
}
