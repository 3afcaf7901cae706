// The filter's answers to the request handlers: the accuracy mask that applies under the
// present conditions, and whether a request's own mask may be set aside for an early report.
// Both are asked between epochs, from what the last epoch left on the filter.
#include "zrpe_kf.h"

#include <math.h>

#include "asstmgr/zrpe_asstmgr.h"
#include "instance/zrpe_msmtmgr.h"
#include "zrutl_slog_codec.h"

// A null filter gives false and leaves *marginMs as it was. goodFixes and flag arrive as flagA and
// flagB, each reduced to zero or nonzero.
bool ZrPeKF::IsAccyMaskWaived(ZrPeKF* kf, uint32_t elapsedMs, int16_t* marginMs, int32_t goodFixes,
                              uint8_t flag) {
    if (!kf) return false;
    return kf->AccyMaskWaived(elapsedMs, marginMs, goodFixes != 0, flag != 0);
}

// *marginMs is written only when more than three strong satellites are found, so the caller must
// set it beforehand. With both flags set the answer is false at once.
bool ZrPeKF::AccyMaskWaived(uint32_t elapsedMs, int16_t* marginMs, bool flagA, bool flagB) const {
    if (flagA && flagB) return false;
    const bool trusted = m_bExtLocTrusted != 0;
    bool waived = m_counts.cPr <= 5 && !trusted && elapsedMs < 9000;
    if (m_cPrState2 > 1 && m_counts.cPr < 8 && m_pMsmt) {
        int strong = 0;
        for (int sv = 1; sv <= 70; sv++) {
            if (m_pMsmt->m_otMeasSvs.IsNotMember(uint32_t(sv))) continue;
            const ZrMeSigMeas* m = m_pMsmt->GetMeas(uint16_t(sv), true);
            if (m && m->m_fSs > -140.0f) strong++;
        }
        if (strong > 3) {
            // This can raise the answer but not withdraw it. The margin is granted even when flagA
            // or a trusted location leaves waived false.
            if (!flagA && !trusted) waived = true;
            if (marginMs) *marginMs = 1000;
        }
    }
    return waived;
}

void ZrPeKF::ClearAwaitingFirstFix(ZrPeKF* kf) {
    if (kf) kf->m_bAwaitingFirstFix = 0;
}

// Satellites 52 to 65 in posSvs match no branch and add nothing. sv - 65 turns 66 into 1 for the
// QZSS table.
int ZrPeKF::CountRecentBeSvs() const {
    if (!m_pAsst) return 0;
    int n = 0;
    for (int sv = 1; sv <= 70; sv++) {
        if (m_rt.posSvs.IsNotMember(uint32_t(sv))) continue;
        if (sv <= 32) {
            n += m_pAsst->m_gpsEph.IsEphLongValid(sv) ? 1 : 0;
        } else if (sv <= 51) {
            uint32_t src = 0;
            n += m_pAsst->m_waas.GetSatState(sv, &src) ? 1 : 0;
        } else if (sv >= 66) {
            n += m_pAsst->m_qzssEph.IsEphLongValid(sv - 65) ? 1 : 0;
        }
    }
    return n;
}

// The last assignment wins: without handlerFlag, the 400 for recent orbits replaces the 100 of an
// unconverged filter; with it, an empty m_svsTaken replaces either starting value, and the tunnel
// mask can replace that.
int16_t ZrPeKF::GetDynamicAccyMask(int16_t reqMask, uint32_t elapsedMs, bool handlerFlag) {
    int16_t mask = 50;
    if (!m_bTightConvergeFlag) {
        mask = 100;
        ZR_LOG(103, "GetDynamicAccyMask: tight flag, %d\n", int(mask));
    }
    if (!handlerFlag) {
        // No CBEE data serves a satellite in this build (m_cbeeSvsEpoch stays empty), so its
        // relaxation never applies.
        const int recent = CountRecentBeSvs();
        if (recent > 2 && elapsedMs > 18000) {
            ZR_LOG(103, "<SKFNAV> VLM %d recent BE\n", recent);
            mask = 400;
        }
    } else {
        if (m_svsTaken.IsEmpty()) {
            if (m_bExtOnly)
                mask = 400;
            else
                mask = fabs(AngleDiff(m_rtPrev.heading, m_rtPrev.smHeading)) > 0.087266 ? 30 : 50;
        }
        ZrPeAltAsst terrain = {0, 0, 0, 0, 0, 0};
        // With a tunnel mask of 200, a request of 100 gets 200 and a request of 200 changes
        // nothing. Terrain is looked up only once the first two tests hold.
        if (reqMask < m_sTunnelAccyMask && m_bTunnel && !GetTerrainAltAsst(&terrain)) {
            mask = m_sTunnelAccyMask;
            ZR_LOG(103, "GetDynamicAccyMask: tunnel flag, %d\n", int(mask));
        }
    }
    return mask;
}

uint32_t GetDynamicAccyMask(ZrPeKF* kf, int32_t curAccy, uint32_t elapsedMs, int32_t goodFixes) {
    if (!kf) return 50;
    // Clamped before narrowing: 40000 becomes 32767, where a bare cast would wrap to -25536 and
    // count as a small request in the tunnel test.
    const int16_t req = int16_t(curAccy < -32768 ? -32768 : curAccy > 32767 ? 32767 : curAccy);
    return uint32_t(kf->GetDynamicAccyMask(req, elapsedMs, goodFixes != 0));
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
