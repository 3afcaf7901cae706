#include "zrpe_reqhdlr_meas.h"

#include <string.h>

#include "asstmgr/zrpe_rangeaidgen.h"
#include "timemgr/zrpe_timemgr.h"
#include "zrrequest.h"
#include "zrutl_log.h"

namespace {
const u32 kLogMeas = 111;

// A chip value converted to a report word: out-of-range and undefined values saturate.
s32 zrpe_meas_word(f64 v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return (s32)-2147483647 - 1;
    return (s32)v;
}
const u32 kLogI = 6;
const u32 kLogPer = 0x4B;
}  // namespace

ZrPeRqHdlrMeas::ZrPeRqHdlrMeas(ZrRequest* r, u32 nowMs, u16 id, const ZrPeHdlrContext* ctx)
    : ZrPeRqHdlr(r, nowMs, id, 0),
      m_reported(0),
      m_due(0),
      m_bPosValid(0),
      m_lastValue(0),
      m_time(ctx ? ctx->time : nullptr),
      m_kf(ctx ? ctx->kf : nullptr) {}

void ZrPeRqHdlrMeas::SetFixStatus(ZrPe_FixStatus* f) {
    m_bPosValid = f->posValid && f->hAcc <= (f64)m_req->accuracy;
    ZR_LOG(kLogMeas, "ZrPeRqHdlrMeas::SetFixStatus m_bPosValid = %s\n", m_bPosValid ? "true" : "false");
}

void ZrPeRqHdlrMeas::SetSIGMeasuement(const ZrPeHdlrEpoch* e) {
    if (m_done || m_terminated || !e) return;
    // The usable measurements (flag 1), strongest first.
    const ZrPeHdlrMeas* use[ZRPE_MEASRPT_MAX];
    u32 n = 0;
    for (u32 i = 0; i < e->count; ++i) {
        const ZrPeHdlrMeas& m = e->meas[i];
        if (!(m.flags & (1u << 1)) || m.svId < 1 || m.svId > 70) continue;
        u32 at = n < (u32)ZRPE_MEASRPT_MAX ? n : (u32)ZRPE_MEASRPT_MAX;
        while (at > 0 && use[at - 1]->level < m.level) {
            if (at < ZRPE_MEASRPT_MAX) use[at] = use[at - 1];
            --at;
        }
        if (at < ZRPE_MEASRPT_MAX) {
            use[at] = &m;
            if (n < ZRPE_MEASRPT_MAX) ++n;
        }
    }
    u32 elapsed = GetReqElapsedTimeMs();
    // Enough for a position of the network's own, and not in the first five seconds.
    bool good = n >= 5 && elapsed >= 5000 && m_req->accuracy > 0;
    ZR_LOG(kLogMeas, "<HdlrMeas::SetSIG>[bGoodMeas=%c][iNumSvIds=%i]\n", good ? 'T' : 'F', (int)n);
    if (!m_timedOut && !good && !m_due) return;
    ZR_LOG(kLogI, "RequestResponse ");
    m_req->Print(kLogI);
    ZR_LOG(kLogI, "\n");
    m_reported = 1;
    if (!m_req->measCb) return;
    ZrPeMeasReport rpt;
    memset(&rpt, 0, sizeof rpt);
    rpt.timeUncMs = 65535;
    if (m_time) {
        ZrPeGpsTime g;
        if (m_time->LmsToGps(e->timeTag, &g) != ZrPeTimeManager::kNoTime) {
            rpt.towMs = g.msOfWeek;
            rpt.timeUncMs = g.unc / 1000;
        }
    }
    rpt.towMod = rpt.towMs % 14400000u;
    rpt.accuracy = 65535;
    rpt.count = n;
    for (u32 i = 0; i < n; ++i) {
        const ZrPeHdlrMeas& m = *use[i];
        ZrPeMeasReport::Entry& x = rpt.entry[i];
        x.satellite = m.svId - 1u;
        s32 cn0 = zrpe_meas_word((f64)m.level + 174.0 - 4.0);
        x.cn0 = cn0 > 0 ? (u32)cn0 : 0;
        x.doppler = zrpe_meas_word(m.doppler * zrpe_carrier_hz(m.svId) * 5.0);
    }
    m_req->measCb(m_req, &rpt);
    ZR_LOG(kLogI, "MSAMEASHeader: %d, %d, %d, %d, %d\n", (int)rpt.timeUncMs, (int)rpt.towMod, (int)rpt.towMs,
           (int)rpt.accuracy, (int)rpt.count);
}

void ZrPeRqHdlrMeasSingleShot::Cleanup() {
    if (m_reported || m_timedOut || m_terminated) CallDone();
}

bool ZrPeRqHdlrMeasPeriodic::Due() {
    if (m_terminated) return false;
    bool due;
    if (m_firstPending)
        due = (u64)GetReqElapsedTimeMs() + 1000 > m_req->period;
    else
        due = m_req->period < (u32)(m_currentTime + 300 - m_lastReportLms);
    ZR_LOG(kLogPer,
           "<ZrPeRqHdlrMeasPeriodic><GetCurrentTimeLms=%i><m_ulLastFixLms=%i><GetReqElapsedTimeMs=%i>"
           "<GetPeriodMs=%i> \n",
           (int)m_currentTime, (int)m_lastReportLms, (int)GetReqElapsedTimeMs(), (int)m_req->period);
    return due;
}

void ZrPeRqHdlrMeasPeriodic::SetSIGMeasuement(const ZrPeHdlrEpoch* e) {
    m_due = Due();
    bool before = m_reported;
    m_reported = 0;
    if (m_firstPending || m_due) ZrPeRqHdlrMeas::SetSIGMeasuement(e);
    if (m_reported || m_due) {
        m_lastReportLms = m_currentTime;
        m_firstPending = 0;
    }
    m_reported = m_reported || before;
}

void ZrPeRqHdlrMeasPeriodic::Cleanup() {
    if (!m_terminated && !m_durationReached) return;
    SendFin();
    CallDone();
}
