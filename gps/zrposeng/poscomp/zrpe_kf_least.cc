// The filter's epoch until the navigation filter proper is in: it solves nothing from the
// measurements. Its solution is the position it was seeded with, the assistance position
// the host gave (or the last fix taken back as assistance), reported at the epoch's time
// with that position's accuracy; without a seed the epoch has no valid position.
#include <string.h>

#include "req_mgr/zrpe_fixstatus.h"
#include "timemgr/zrpe_timemgr.h"
#include "zrpe_kf.h"

void ZrPeKF::SetMsmt(ZrPeReqBag*, ZrPeMsmtMgr* msmt) {
    ++m_uEpochs;
    const uint32_t lms = msmt ? msmt->GetMeasLms() : m_uClockMs;
    m_uClockMs = lms;
    m_uEpochMeasLms = lms;
    if (!m_pFix) return;
    ZrPeSolution s;
    memset(&s, 0, sizeof s);
    s.lms = lms;
    // The fix status took the epoch's time from the time manager just before.
    s.gps = m_pFix->gps;
    s.utc = m_pFix->utc;
    ZrAsstPos p;
    if (m_pAsst && m_pAsst->m_asstPos.GetPosition(&p)) {
        s.valid = 1;
        s.kind = 1;
        s.lat = p.lat;
        s.lon = p.lon;
        s.alt = p.alt;
        s.alt2 = p.alt;
        s.hAcc = p.horAcc;
        s.acc2 = p.horAcc;
        s.acc3 = p.verAcc;
        s.hdop = s.vdop = s.dop3 = 1.0;
        s.varEast = s.varNorth = p.horAcc * p.horAcc / 2.0;
        s.posSource = 1;
        s.confidence = 68;
        if (msmt)
            for (uint32_t id = 1; id <= 70; ++id)
                if (msmt->m_curSet.IsMember(id)) s.used[(id - 1) / 32] |= 1u << ((id - 1) % 32);
        m_dCurLat = p.lat;
        m_dCurLon = p.lon;
        m_uLastPosLms = lms;
        ++m_uPositions;
    }
    if (m_pAsst) {
        double off = 0, unc = 0;
        m_pAsst->m_osc.GetOscOff(&off, &unc);
        s.oscOffsetPpb = (int32_t)(off * 1e9);
        s.oscUncPpb = (uint16_t)(unc * 1e9 > 65535.0 ? 65535.0 : unc * 1e9);
    }
    m_pFix->SetPosition(s);
}

void ZrPeKF::Initialize() {
    m_bAwaitingFirstFix = 1;
    m_uInitSource = m_bSeedValid ? m_uSeedSource : 0;
    m_bAwaitingFirstPr = 1;
    m_iMaxPrSeen = 0;
    m_bKfValid = 0;
    m_epochFlags.Insert(KF_INITIALIZED_FLAG);
    m_uLastPosLms = 0;
    m_wanted.Clear();
    m_toReset.Clear();
    m_toReacquire.Clear();
    ZR_LOG(6, "ZrPeKF::Initialize\n");
    InitFilterCore();
}

ZrUtlSet96 ZrPeKF::TakeSvsToReacquire() {
    ZrUtlSet96 s = m_toReacquire;
    m_toReacquire.Clear();
    return s;
}
