// The filter's answers to the request handlers: an early report (the accuracy mask set
// aside) and the accuracy mask for the present conditions, from the filter's own state.
#include "zrpe_kf.h"

#include "zrutl_slog_codec.h"

bool ZrPeKF::IsAccyMaskWaived(ZrPeKF* kf, uint32_t elapsedMs, int16_t* marginMs, int32_t goodFixes,
                              uint8_t flag) {
    if (!kf) return false;
    const bool flagA = goodFixes != 0;
    if (flagA && flag) return false;
    const bool trusted = kf->m_extLoc.packed && kf->m_bExtLocTrusted;
    bool waived = kf->m_counts.cPr <= 5 && !trusted && elapsedMs < 9000;
    if (kf->m_cPrState2 > 1 && kf->m_counts.cPr < 8 && kf->m_pMsmt) {
        int strong = 0;
        for (int sv = 1; sv <= 70; sv++) {
            if (kf->m_pMsmt->m_otMeasSvs.IsNotMember(uint32_t(sv))) continue;
            const ZrMeSigMeas* m = kf->m_pMsmt->GetMeas(uint16_t(sv), true);
            if (m && m->m_fSs > -140.0f) ++strong;
        }
        if (strong > 3) {
            if (!flagA && !trusted) waived = true;
            if (marginMs) *marginMs = 1000;
        }
    }
    return waived;
}

void ZrPeKF::ClearAwaitingFirstFix(ZrPeKF* kf) {
    if (kf) kf->m_bAwaitingFirstFix = 0;
}

uint32_t GetDynamicAccyMask(ZrPeKF* kf, int32_t, uint32_t elapsedMs, int32_t) {
    if (!kf) return 50;
    uint32_t mask = 50;
    if (!kf->m_bTightConvergeFlag) {
        mask = 100;
        ZR_LOG(103, "GetDynamicAccyMask: tight flag, %d\n", int(mask));
    }
    // The periodic handler asks without its handler flag: satellites whose broadcast
    // ephemeris is recent make a very large mask acceptable after the first 18 s. (No CBEE
    // data serves a satellite in this build.)
    int recent = 0;
    if (kf->Asst() && kf->Msmt())
        for (int sv = 1; sv <= 70; sv++) {
            if (kf->m_prSvsUsed.IsNotMember(uint32_t(sv))) continue;
            if (!((sv >= 1 && sv <= 32) || (sv >= 66 && sv <= 70))) continue;
            double ref = 0;
            u32 src = 0;
            if (kf->Asst()->m_gpsEph.GetEphState(sv, kf->Msmt()->GetMeasLms(), &ref, &src) == 0) ++recent;
        }
    if (recent > 2 && elapsedMs > 18000) {
        ZR_LOG(103, "<SKFNAV> VLM %d recent BE\n", recent);
        mask = 400;
    }
    kf->m_uDynAccyMask = mask;
    return mask;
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
