/*
 * Keeps the latest set of satellite aid and answers questions about it at other chip times.
 * SetSatAid copies the set, marks unusable entries as empty, rebuilds the list of aided satellites
 * and logs what is left. GetSatAid finds an entry through FindEntry and moves a copy of it to the
 * target time, while the stored set stays at its own time, so successive answers do not build on
 * one another. That one copy serves each answer in turn, so a caller must finish with it before
 * asking again.
 */
#include "zrme_sataidmgr.h"

#include <math.h>

#include "zrutl_log.h"
#include "zrutl_slog_codec.h"

static void zrme_sataidmgr_hook(void) {}

namespace {

// Satellite ids 0 and 0x0FFF both mark an empty slot; used slots need not be adjacent.
bool used(const ZrSatAidEntry& e) {
    return e.m_usSvId != 0 && e.m_usSvId != 0x0FFF;
}

// An entry whose numbers cannot be propagated (not finite, negative uncertainty).
bool sound(const ZrSatAidEntry& e) {
    return isfinite(e.m_dRangeSec) && isfinite(e.m_dRangeUncSec) && isfinite(e.m_dDoppler) &&
           isfinite(e.m_dDopplerUnc) && isfinite(e.m_dAux) && e.m_dRangeUncSec >= 0 && e.m_dDopplerUnc >= 0;
}

}  // namespace

ZrMeSatAidMgr::ZrMeSatAidMgr() {
    CheckPatch(zrme_sataidmgr_hook);
}

void ZrMeSatAidMgr::SetSatAid(const ZrSatAidSet& set) {
    m_otSet = set;
    m_otAidedSvs.Clear();
    u32 n = 0;
    for (u32 i = 0; i < ZRME_SAT_AID_ENTRIES; ++i) {
        ZrSatAidEntry& e = m_otSet.m_pEntries[i];
        if (!used(e)) continue;
        if (e.m_usSvId > 70 || !sound(e)) {
            // Kept out of every answer rather than spread into windows and filters.
            ZR_LOG(143, "ZrMeSatAidMgr::SetSatAid PRN %hu dropped: unusable aid\n", e.m_usSvId);
            // Marking the slot empty makes the logging loop below skip it too, so the count n
            // matches the entries written.
            e.m_usSvId = 0x0FFF;
            continue;
        }
        ++n;
        // An entry with just one of the two flags stays findable but does not count as aided.
        if (e.m_otFlags.IsMember(ZRME_AID_CODE) && e.m_otFlags.IsMember(ZRME_AID_DOPPLER))
            m_otAidedSvs.Insert(e.m_usSvId);
    }
    if (!zrutl_slog_is_enabled(nullptr)) return;
    static ZrUtlSlogCodec r;
    r.Init(20, 4);
    zrutl_slog_write_u8(&r, (u8)n);
    zrutl_slog_write_u32(&r, m_otSet.m_ulLms);
    zrutl_slog_write_f64(&r, m_otSet.m_dGpsTimeSec);
    for (u32 i = 0; i < ZRME_SAT_AID_ENTRIES; ++i) {
        const ZrSatAidEntry& e = m_otSet.m_pEntries[i];
        if (!used(e)) continue;
        zrutl_slog_write_s16(&r, (s16)e.m_usSvId);
        zrutl_slog_write_u16(&r, (u16)e.m_ulAux);
        zrutl_slog_write_set(&r, e.m_otFlags);
        zrutl_slog_write_f64(&r, e.m_dRangeSec);
        zrutl_slog_write_f64(&r, e.m_dRangeUncSec);
        zrutl_slog_write_f64(&r, e.m_dDoppler);
        zrutl_slog_write_f64(&r, e.m_dDopplerUnc);
        zrutl_slog_write_f64(&r, e.m_dAux);
        zrutl_slog_write_u16(&r, e.m_usAux1);
        zrutl_slog_write_s16(&r, (s16)e.m_usAux2);
        zrutl_slog_write_u32(&r, e.m_ulAux3);
    }
    r.Emit(nullptr);
}

double ZrMeSatAidMgr::GetAidSysTm(u32 lms, double* unc, bool glonass) const {
    double base = glonass ? m_otSet.m_dGlnsTimeSec : m_otSet.m_dGpsTimeSec;
    // The unsigned difference read as signed also covers times before the set and a counter wrap:
    // 52500 against 50000 gives 2500 ms, so 2.5 s are added.
    double t = base + (s32)(lms - m_otSet.m_ulLms) / 1000.0;
    if (unc) *unc = glonass ? m_otSet.m_dGlnsTimeUncSec : m_otSet.m_dGpsTimeUncSec;
    ZR_LOG(143, "<DbgMkf> <GetAidSysTm> <TimeStamptLms=%i> <PeGlbSysTm=%f>\n", (int)lms, t);
    return t;
}

ZrSatAidEntry* ZrMeSatAidMgr::FindEntry(u16 sv) {
    for (u32 i = 0; i < ZRME_SAT_AID_ENTRIES; ++i)
        if (m_otSet.m_pEntries[i].m_usSvId == sv) return &m_otSet.m_pEntries[i];
    return nullptr;
}

ZrSatAidEntry* ZrMeSatAidMgr::GetSatAid(s16 sv, double targetLms) {
    ZR_LOG(143, "ZrMeSatAidMgr::GetSatAid PRN %hd dTargetTimeLms %.3f ", sv, targetLms);
    // 0x0FFF has to be refused before the search, since FindEntry would match it to an empty slot.
    ZrSatAidEntry* e = sv > 0 && sv != 0x0FFF && isfinite(targetLms) ? FindEntry((u16)sv) : nullptr;
    if (!e) {
        ZR_LOG(143, "UNAVAILABLE\n");
        return nullptr;
    }
    m_otOut = *e;
    double dt = targetLms - m_otSet.m_ulLms;
    double x = dt / 1000.0;
    m_otOut.m_ulAux += (u32)(s32)lround(dt);
    m_otOut.m_dRangeUncSec += m_otOut.m_dDopplerUnc * fabs(x);
    if (m_otOut.m_otFlags.IsMember(ZRME_AID_RATE)) {
        // Range goes first because it needs the Doppler of the set time. With Doppler 1.5e-6, rate
        // 1e-9 and 20 s it gains 3e-5 + 2e-7 s, and then Doppler becomes 1.52e-6.
        m_otOut.m_dRangeSec += m_otOut.m_dDoppler * x + 0.5 * m_otOut.m_dAux * x * x;
        m_otOut.m_dDoppler += m_otOut.m_dAux * x;
    } else {
        m_otOut.m_dRangeSec += m_otOut.m_dDoppler * x;
    }
    ZR_LOG(143,
           "PropTimeLms %.3f Age [%ld %ld] DopplerPpb %.3f DopplerUncPpb %.3g RcvdSysTimeMs %.6f "
           "RcvdSysTimeUncMs "
           "%.6f\n",
           dt, (long)e->m_ulAux, (long)m_otOut.m_ulAux, m_otOut.m_dDoppler * 1e9, m_otOut.m_dDopplerUnc * 1e9,
           m_otOut.m_dRangeSec * 1e3, m_otOut.m_dRangeUncSec * 1e3);
    return &m_otOut;
}

void ZrMeSatAidMgr::GetGpsTimeAid(double& towSec, double& uncSec, u32& lms) const {
    towSec = m_otSet.m_dGpsTimeSec;
    uncSec = m_otSet.m_dGpsTimeUncSec;
    lms = m_otSet.m_ulLms;
}
