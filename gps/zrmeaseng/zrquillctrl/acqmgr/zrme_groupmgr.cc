/*
 * Holds the phase within the measurement period at which epochs close, and relates chip times to
 * it. The phase comes from Set1HzPhaseMs or from the first heartbeat after initialisation is
 * cleared, less 100 ms. Later heartbeats are compared with it to decide on a shift, and
 * getTargetTimeLms turns a given time, or the last heartbeat, into the nearest epoch instant.
 */
#include "zrme_groupmgr.h"

#include <math.h>

#include "zrutl_log.h"

namespace {
enum { LOG_GROUP = 118 };
void zrme_groupmgr_hook() {}
}  // namespace

ZrMeGroupMgr::ZrMeGroupMgr(u16 periodMs)
    : m_d1HzPhaseMs(0.0),
      m_bPhaseInit(0),
      m_usPeriodMs(periodMs),
      m_ulLastHbLms(0),
      m_bHeartbeat(0),
      m_bPhaseSet(0),
      m_fPhaseOffset(0.0f) {
    CheckPatch(zrme_groupmgr_hook);
}

ZrMeGroupMgr::~ZrMeGroupMgr() {}

u32 ZrMeGroupMgr::getTargetTimeLms(u32 t, bool useLast) {
    if (useLast) t = m_ulLastHbLms;
    const u16 reqPhase = (u16)floor(m_d1HzPhaseMs + 0.5);
    const s32 p = m_usPeriodMs ? m_usPeriodMs : 1000;
    s32 d = (s16)((s32)(t % (u32)p) - reqPhase);
    // Folds d into half a period either way: at t = 12999 and phase 0, 999 becomes -1, so the
    // target is 13000.
    if (d < -(p / 2)) d += p;
    if (d > p / 2) d -= p;
    u32 target = t - (u32)d;
    // With t = 10 and phase 900, d is 110; subtracting it would wrap the unsigned time, so t
    // itself is returned.
    if (d > 0 && (u32)d > t) target = t;
    ZR_LOG(LOG_GROUP, "<ZrMeGroupMgr::getTargetTimeLms> <TargetTime = %lu> ,CurrentTime=%lu, usReqPhase=%d\n",
           (unsigned long)target, (unsigned long)t, (int)reqPhase);
    return target;
}

bool ZrMeGroupMgr::rcvdHeartbeat(u32 h, u16 interval, u16& newPhase) {
    m_bHeartbeat = 1;
    const u32 i = interval ? interval : 1;
    bool shift = false;
    if (!m_bPhaseInit) {
        m_bPhaseInit = 1;
        newPhase = (u16)(h % i);
        m_d1HzPhaseMs = (double)newPhase - 100.0;
        while (m_d1HzPhaseMs < 0.0) m_d1HzPhaseMs += i;
        ZR_LOG(LOG_GROUP, "<ZrMeGroupMgr::rcvdHeartbeat> <HbLms = %lu, XXX>\n", (unsigned long)h);
    } else if (i <= 1000) {
        const u16 target = (u16)floor(m_d1HzPhaseMs + 100.0 + 0.5);
        newPhase = (u16)(target % i);
        ZR_LOG(LOG_GROUP,
               "<ZrMeGroupMgr::rcvdHeartbeat> <HbLms = %lu, m_d1HzPhaseMs=%f usTargetPhase=%d> <NewLmsPhase "
               "= %i>\n",
               (unsigned long)h, m_d1HzPhaseMs, (int)target, (int)newPhase);
        // The difference is circular: wanted 995 against 5 gives 990, folded to -10, which is
        // still within tolerance.
        s32 d = (s16)((s32)newPhase - (s32)(h % i));
        const s32 half = (s32)i / 2;
        if (d >= half) d -= (s32)i;
        if (d < -half) d += (s32)i;
        shift = d < -10 || d > 10;
    } else {
        newPhase = (u16)(h % i);
    }
    m_ulLastHbLms = h;
    return shift;
}

// Does not mark the phase as initialised: while that flag is clear, the next heartbeat replaces
// the value.
void ZrMeGroupMgr::Set1HzPhaseMs(double x) {
    m_bPhaseSet = 1;
    const double p = m_usPeriodMs ? m_usPeriodMs : 1000;
    m_d1HzPhaseMs = x - floor(x / p) * p;
    ZR_LOG(LOG_GROUP, "<ZrMeGroupMgr::Set1HzPhaseMs>  m_d1HzPhaseMs = %f (arg=%f) \n", m_d1HzPhaseMs, x);
}
