// Satellite states and atmospheric delays for the filter, with their caches.
#include <math.h>
#include <string.h>

#include "zrpe_kf.h"

static void zrpe_kf_satstate_hook(void) {}

// Speed of light in m/s. The 299792.458 used further down is the same speed in metres per
// millisecond.
static const double kC = 299792458.0;

// ---- satellite-state cache ------------------------------------------------------------------

ZrPeSatStateCache::ZrPeSatStateCache() : m_pSlots(m_aSlots) {
    Clear();
}

void ZrPeSatStateCache::Clear() {
    m_uHits = m_uFromPr = m_uIterative = 0;
    m_usedSlots.Clear();
    m_cachedSvs.Clear();
    memset(m_aucSlotOfSv, 0, sizeof(m_aucSlotOfSv));
    memset(m_aSlots, 0, sizeof(m_aSlots));
}

// Returns a pointer into the cache, so its contents last only until a later Store or Clear reuses
// the slot; GetSatState copies it out at once. A cacheMode of 1 makes every lookup miss, while
// Store still fills the slots.
const ZrPeSatState* ZrPeSatStateCache::Lookup(int svId, uint32_t time, uint32_t refTime, int32_t cacheMode,
                                              bool cbee) {
    // The unsigned difference also rejects times before refTime: 1 ms early wraps to 4294967295.
    // Accepted times run from refTime to refTime + 2000 inclusive.
    if (time - refTime > 2000u || cacheMode == 1) return nullptr;
    if (svId < 1 || svId > 70 || m_cachedSvs.IsNotMember(svId)) return nullptr;
    const Slot& s = m_pSlots[m_aucSlotOfSv[svId]];
    // The time must match exactly, as a satellite moves too far between epochs for a near match to
    // serve.
    if (s.svId != svId || s.time != time) return nullptr;
    if (s.state.kind == 5 && !cbee) {
        ZR_LOG(103, "<SKFNAV> Stop using Cache from CBEE.\n");
        return nullptr;
    }
    m_uHits++;
    return &s.state;
}

void ZrPeSatStateCache::Store(int svId, uint32_t time, const ZrPeSatState& state) {
    ZR_ASSERT(svId >= 1 && svId <= 70);
    int slot = -1;
    // A satellite already cached reuses its own slot, so it never holds two.
    if (m_cachedSvs.IsMember(svId)) {
        slot = m_aucSlotOfSv[svId];
    } else if (m_usedSlots.Count() < kSlots) {
        // Count() below kSlots guarantees a free slot, which is what ends this search.
        for (slot = 0; m_usedSlots.IsMember(slot); slot++) {
        }
    } else {
        // All slots are taken, so the one with the smallest time goes, the lowest index on a tie.
        // Its satellite must leave m_cachedSvs, because m_aucSlotOfSv still points at the slot
        // about to be overwritten.
        slot = 0;
        for (int i = 1; i < kSlots; i++)
            if (m_pSlots[i].time < m_pSlots[slot].time) slot = i;
        m_cachedSvs.Remove(m_pSlots[slot].svId);
    }
    Slot& s = m_pSlots[slot];
    s.svId = int16_t(svId);
    s.time = time;
    s.state = state;
    m_usedSlots.Insert(slot);
    m_cachedSvs.Insert(svId);
    m_aucSlotOfSv[svId] = uint8_t(slot);
}

// ---- atmospheric-delay cache ----------------------------------------------------------------

CachedAtmosDelays::CachedAtmosDelays() : m_validity(0), m_uNextEvict(1), m_aSlots(), m_pSlots(m_aSlots) {}

// Drops entries 10 minutes or more away in time, or too far from pos, and returns the remaining
// bit mask, one bit per slot. Lookup and Store both run it first, so neither works from stale
// entries.
uint32_t CachedAtmosDelays::Revalidate(uint32_t time, const ZrPeLla& pos) {
    for (int i = 0; i < kSlots; i++) {
        if (!(m_validity & (1u << i))) continue;
        const Slot& s = m_pSlots[i];
        // The signed difference stays right when the millisecond counter wraps, and entries from
        // either side of time are judged alike.
        const int32_t dt = int32_t(time - s.time);
        const bool keep = (dt < 600000 && dt > -600000) && fabs(pos.lat - s.pos.lat) < 0.1 &&
                          fabs(pos.lon - s.pos.lon) < 0.1 && fabs(pos.alt - s.pos.alt) < 1000.0;
        if (!keep) m_validity &= ~(1u << i);
    }
    return m_validity;
}

// Returns the first valid slot within 5 units of azimuth and 3 of elevation after rounding. On a
// miss the record comes back with zero delays, and the caller tells the two apart by the kinds it
// contains.
ZrPeAtmosCorr CachedAtmosDelays::Lookup(uint32_t time, const ZrPeLla& pos, double az, double el) {
    ZrPeAtmosCorr r;
    r.Init();
    r.ionoModel = r.ionoWaas = r.tropo = 0.0;
    Revalidate(time, pos);
    const int a = int(az + 0.5), e = int(el + 0.5);
    for (int i = 0; i < kSlots; i++) {
        if (!(m_validity & (1u << i))) continue;
        const Slot& s = m_pSlots[i];
        if (abs(a - s.az) <= 5 && abs(e - s.el) <= 3) return s.corr;
    }
    return r;
}

void CachedAtmosDelays::Store(uint32_t time, const ZrPeLla& pos, double az, double el,
                              const ZrPeAtmosCorr& corr) {
    Revalidate(time, pos);
    // All 16 bits set means no free slot. One must be cleared here, or the search below would run
    // past the last slot. Eviction goes round robin, starting from slot 1.
    if (m_validity == 0xFFFFu) {
        ZR_LOG(143, "Cache full!\n");
        m_validity &= ~(1u << m_uNextEvict);
        m_uNextEvict = (m_uNextEvict + 1) % kSlots;
    }
    ZR_LOG(143, "m_validity before = %08X\n", m_validity);
    unsigned slot = 0;
    while (m_validity & (1u << slot)) slot++;
    ZR_LOG(143, "storing in slot %u\n", slot);
    Slot& s = m_pSlots[slot];
    s.time = time;
    s.pos = pos;
    s.az = int16_t(int(az + 0.5));
    s.el = int16_t(int(el + 0.5));
    s.corr = corr;
    m_validity |= 1u << slot;
    ZR_LOG(143, "m_validity after = %08X\n", m_validity);
}

// Only the kind's mark is removed; the slot stays valid and the delay value stays in it, so
// readers must check kinds before using a value.
void CachedAtmosDelays::DropKind(int kind) {
    for (int i = 0; i < kSlots; i++) m_pSlots[i].corr.kinds.Remove(kind);
}

// ---- filter operations ----------------------------------------------------------------------

ZrPeKF::ZrPeKF(ZrPeAsstMgr* asst, ZrPeSatPos* satPos, ZrPeMsmtMgr* msmt)
    : m_iRaimAlarm(1), m_uEpochMeasLms(0), m_pAsst(asst), m_pSatPos(satPos), m_pMsmt(msmt) {
    CheckPatch(zrpe_kf_satstate_hook);
    Reset();
    // The time to first fix counts from here, where the engine's log starts.
    m_uLogStartMs = zrutl_log ? zrutl_log->UpdateTimeMs() : 0;
}

// Returns 0 with *out filled, 1 when visTest finds the satellite not visible, or 2 when no
// position could be computed. It tries the cache, then the measured pseudorange, then the
// iteration from a nominal travel time; the last two store what they compute.
int ZrPeKF::GetSatState(int svId, uint32_t time, const ZrPeZrhPoint& pt, ZrPeSatState* out, bool visTest) {
    const bool cbee = m_cbeeSvs.IsMember(svId);
    if (visTest && !m_pAsst->IsSatVisible(svId, time, pt.ecef)) return 1;
    // Callers' times have the point's offset taken off, so the measurement epoch is shifted alike
    // before the cache compares them.
    const uint32_t ref = m_uEpochMeasLms - uint32_t(zrutl_round(1000.0 * pt.timeOffset));
    const ZrPeSatState* hit = m_satCache.Lookup(svId, time, ref, m_iRaimAlarm, cbee);
    if (hit) {
        *out = *hit;
        return 0;
    }
    if (ComputeSatStateFromPr(svId, time, pt, out, visTest, cbee) == 0) return 0;
    return ComputeSatStateIterative(svId, time, pt, out, visTest, cbee);
}

bool ZrPeKF::EvaluateAt(int svId, uint32_t tx, double travel, bool cbee, ZrPeSatState* out) {
    ZrUtlSet96 sources;
    sources.Insert(cbee ? 3 : 1);
    // 5 matches no case, so a satellite that ClassifySvId leaves unset ends in the default branch.
    int c = 5, n = 0;
    m_pAsst->ClassifySvId(svId, &c, &n);
    switch (c) {
        case 0:
        case 3:
            return m_pSatPos->GetSatPos(svId, tx, travel, out, sources, true);
        case 1:
            return m_pSatPos->GetSbasSatPos(svId, tx, travel, out);
        case 2:
            return m_pSatPos->GetGlnsSatPos(svId, tx, travel, sources, out);
        default:
            return false;
    }
}

int ZrPeKF::ComputeSatStateFromPr(int svId, uint32_t time, const ZrPeZrhPoint& pt, ZrPeSatState* out,
                                  bool visTest, bool cbee) {
    if (svId < 1 || svId > 70) {
        ZR_LOG(99, "<SKFNAV> GetSatPos(prn:%d) err at line %d. TimeLms(%d)!\n", svId, __LINE__, int(time));
        return 2;
    }
    const ZrPeSvDoppler& d = m_pMsmt->GetSvDoppler(svId);
    // The offset is added back to compare with the measurement's own tag: with an offset of 0.08
    // s, time 500000 needs a tag of 500080. A mismatch, an unknown whole-millisecond count or a
    // missing pseudorange returns 2, which sends GetSatState to the iteration.
    if (d.timeTag != time + uint32_t(zrutl_round(1000.0 * pt.timeOffset)) || d.wholeMs == -1 ||
        d.flags.IsNotMember(PR_PRESENT))
        return 2;
    const double pr = d.wholeMs * 299792.458 + d.prMeters;
    // 70 whole ms plus 90000 m is about 70.3002 ms of travel, so tx is time - 70. The unrounded
    // travel is passed along with it.
    const uint32_t tx = time - uint32_t(zrutl_round(1000.0 * pr / kC));
    if (!EvaluateAt(svId, tx, pr / kC, cbee, out)) {
        ZR_LOG(99, "<SKFNAV> GetSatPos(prn:%d) err at line %d. TimeLms(%d)!\n", svId, __LINE__, int(time));
        return 2;
    }
    m_satCache.Store(svId, time, *out);
    m_satCache.m_uFromPr++;
    return 0;
}

int ZrPeKF::ComputeSatStateIterative(int svId, uint32_t time, const ZrPeZrhPoint& pt, ZrPeSatState* out,
                                     bool visTest, bool cbee) {
    int c = 5, n = 0;
    m_pAsst->ClassifySvId(svId, &c, &n);
    double tau;
    switch (c) {
        case 0:
            tau = 0.077;
            break;
        case 2:
            tau = 0.073;
            break;
        case 1:
            tau = 0.125;
            break;
        case 3:
            tau = 0.129;
            break;
        default:
            return 2;
    }
    // The first pass uses the nominal travel time, the second the one from the computed range.
    // Starting at 0.077 s, tx is time - 77; a range of 21000000 m gives 0.07005 s, so the second
    // pass uses time - 70.
    for (int pass = 0; pass < 2; pass++) {
        const uint32_t tx = time - uint32_t(zrutl_round(1000.0 * tau));
        if (!EvaluateAt(svId, tx, tau, cbee, out)) return 2;
        if (pass == 0) tau = m_pSatPos->ComputeRange(*out, pt.ecef, nullptr) / kC;
    }
    m_satCache.Store(svId, time, *out);
    m_satCache.m_uIterative++;
    return 0;
}

void ZrPeKF::GetAtmosCorrections(uint32_t time, const ZrPeLla& user, double az, double el, ZrPeAtmosCorr* out,
                                 const ZrPeIonoModel* model) {
    ZrPeAtmosCorr rec = m_atmosCache.Lookup(time, user, az, el);
    // The troposphere is recomputed on each call, even on a cache hit, since the hit may come from
    // a slightly different elevation.
    rec.tropo = zrpe_tropo_delay(el, float(user.alt));
    rec.kinds.Insert(ZrPeAtmosCorr::kTropo);
    *out = rec;
    // A cached ionosphere delay of either kind finishes the job; *out already holds the full
    // record.
    if (rec.kinds.IsMember(ZrPeAtmosCorr::kIonoWaas) || rec.kinds.IsMember(ZrPeAtmosCorr::kIonoModel)) return;
    if (!m_pAsst->m_bIonoEval) return;

    bool found = false;
    if (m_pAsst->m_bWaasIonoAvailable) {
        double dly = 0.0, var = 0.0;
        if (m_pAsst->m_waas.GetIonoCorrection(float(el), float(az), &dly, &var)) {
            rec.ionoWaas = dly;
            rec.kinds.Insert(ZrPeAtmosCorr::kIonoWaas);
            m_pAsst->m_bIonoEval = 0;
            ZR_LOG(103, "WAASDATA Got iono parameters[az %3f el %3f]: Dly:%2.2f\n", az, el, dly);
            found = true;
        }
    }
    if (!found) {
        ZrPeGpsTime g;
        // Without GPS time or a valid model the function leaves here: *out keeps the troposphere
        // alone and nothing is cached, so the next call tries again.
        if (m_pAsst->m_pTime->LmsToGps(time, &g) == ZrPeTimeManager::kNoTime) return;
        if (model == nullptr || !model->valid) return;
        ZrPeKlobCoef k;
        for (int i = 0; i < 4; i++) {
            k.alpha[i] = float(model->alpha[i]);
            k.beta[i] = float(model->beta[i]);
        }
        rec.ionoModel = zrpe_klobuchar_delay(&g, &user, az, el, &k);
        rec.kinds.Insert(ZrPeAtmosCorr::kIonoModel);
        ZR_LOG(103, "MODEL Got iono parameters[az %3f el %3f]: DlyM:%2.2f\n", az, el, rec.ionoModel);
    }
    m_atmosCache.Store(time, user, az, el, rec);
    *out = rec;
}
