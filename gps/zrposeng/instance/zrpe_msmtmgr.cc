/*
 * Keeps per-satellite measurement state from one epoch to the next. CurrentDoppler takes in an
 * epoch, records decoded times and Dopplers, feeds the signal levels to the signal environment
 * average, and carries GPS measurements through short dropouts. GetMeas, GetCurrentDoppler and the
 * NVRAM writers then read the sets and tables it filled, where set membership decides whether a
 * table entry counts. The Read methods restore what the Write methods saved, so the field order of
 * each pair must match.
 */
#include <math.h>
#include <stdlib.h>

#include "zrpe_msmtmgr.h"

namespace {
const u32 kLogSep = 0x9F;
const u32 kSlogSignalEnv = 48;

int zrpe_level_desc(const void* a, const void* b) {
    float x = *(const float*)a, y = *(const float*)b;
    return x < y ? 1 : (x > y ? -1 : 0);
}
}  // namespace

void ZrPeMsmtMgr::SignalEnvParameter(uint32_t n, const float* levels) {
    if (n < 4 || !levels) return;
    float v[24];
    // The local array has 24 places, so levels after the first 24 are not considered.
    if (n > 24) n = 24;
    for (uint32_t i = 0; i < n; ++i) v[i] = levels[i];
    qsort(v, n, sizeof v[0], zrpe_level_desc);
    float s = v[0] + v[1] + v[2] + v[3];
    // A sum near zero means the levels carry no real power; four signals near -130 sum to about
    // -520. It also keeps a zero mean from seeding the average, where 0 stands for none.
    if (fabsf(s) <= 0.1f) return;
    float meas = s * 0.25f;
    // The first mean seeds the average; later ones weigh 1/60. With an average of -132 and a new
    // mean of -126 the result is -131.9.
    m_fSepAvg = m_fSepAvg == 0 ? meas : m_fSepAvg * 0.98333333f + meas * 0.016666668f;
    float cur = m_fSepAvg + 130.0f;
    // The comparison is with the last value saved, not the last epoch's, so slow drift adds up
    // until it reaches 1 dB. This keeps NVRAM writes rare: after saving -2.0, nothing is written
    // until cur reaches -3.0 or -1.0.
    if (m_fSep == 0 || fabsf(m_fSep - cur) >= 1.0f) {
        m_fSep = cur;
        WriteSignalEnv(m_pNvSink);
    }
    ZR_LOG(kLogSep, "SignalEnvParameter: %+6.2f  cur:%.2f  avg:%.2f  meas:%.2f\n", (double)m_fSep,
           (double)cur, (double)m_fSepAvg, (double)meas);
}

void ZrPeMsmtMgr::WriteSignalEnv(ZrUtlNvSink* sink) {
    if (!sink) return;
    ZrUtlSlogCodec r;
    r.Init(kSlogSignalEnv, 1);
    zrutl_slog_write_f32(&r, m_fSep);
    zrutl_slog_write_f32(&r, m_fSepAvg);
    r.Emit(sink);
}

// A restored nonzero average makes the next epoch blend into it instead of seeding anew.
void ZrPeMsmtMgr::ReadSignalEnv(ZrUtlSlogCodec* record) {
    m_fSep = zrutl_slog_read_f32(record);
    m_fSepAvg = zrutl_slog_read_f32(record);
}

// ---------------------------------------------------------------------------------------
// Dopplers and stored measurements

namespace {
const u32 kLogDopp = 0xA7;
const u32 kSlogInitDopp = 44;
const u32 kDoppKeepMs = 600000;
const double kStoredKeepMs = 3000.0;
const u32 kDopplerValid = 1;

// Moves the range time by elapsed time times Doppler: 1000 ms at 1e-6 adds 1e-6 s. A value above
// one second is treated as a running time and also advances by the elapsed time itself. The
// uncertainty grows with the Doppler error.
void zrpe_propagate(ZrMeSigMeas& m, double dtMs) {
    if (m.m_dRstBiasSec > 1.0) m.m_dRstBiasSec += dtMs / 1000.0;
    m.m_dRstBiasSec += dtMs * m.m_dDoppler / 1000.0;
    m.m_dRstUncSec += dtMs * m.m_dDopplerErr / 1000.0;
}
}  // namespace

void ZrPeMsmtMgr::CurrentDoppler(const ZrMeas& epoch, uint32_t n) {
    m_otPrevMeas = m_otCurrMeas;
    m_otCurrMeas = epoch;
    // Only the per-epoch sets are cleared. m_otCurrDoppSvs must survive, since it remembers
    // Dopplers across epochs.
    m_otCurrSvs.Clear();
    m_otMeasSvs.Clear();
    const ZrMeSigMeas* sig = m_otCurrMeas.m_pSigMeas;
    // The next two loops stop at the first empty slot, so the signals have to be packed at the
    // front.
    int end = 0;
    while (end < ZRME_MEAS_SLOTS && sig[end].m_usSvId != ZRME_EMPTY_SV) ++end;
    // Each satellite's time as the measurement engine decoded it (its range time, with the
    // engine's time-known flag among the flags), for the time managers' checks.
    for (int i = 0; i < end; ++i) {
        const ZrMeSigMeas& m = sig[i];
        if (m.m_usSvId < 1 || m.m_usSvId > 70) continue;
        m_otCurrSvs.Insert(m.m_usSvId);
        ZrPeSvTimeMeas& tm = m_aTimeMeas[m.m_usSvId - 1];
        tm.flags = m.m_otFlags.GetWord(0);
        tm.todSec = m.m_dRstBiasSec;
        tm.lms16 = (uint16_t)(m_otCurrMeas.m_ulTimeLms & 0xFFFFu);
    }
    // Entries of satellites that left the epoch stay in m_aTimeMeas; this set is what makes
    // GetTimeMeas hide them.
    m_curSet.Assign(m_otCurrSvs);
    m_uMeasLms = m_otCurrMeas.m_ulTimeLms;
    float levels[ZRME_MEAS_SLOTS];
    uint32_t nLevels = 0, recorded = 0;
    const uint32_t t = m_otCurrMeas.m_ulTimeLms;
    // Only recorded Dopplers count towards n; a skipped signal does not use up the limit.
    for (int i = 0; i < end && recorded < n; ++i) {
        const ZrMeSigMeas& m = sig[i];
        if (m.m_usSvId < 1 || m.m_usSvId > 70 || !m.m_otFlags.IsMember(kDopplerValid)) continue;
        m_otMeasSvs.Insert(m.m_usSvId);
        // The slot is meaningful only while the satellite is in m_otMeasSvs, which GetMeas checks
        // first.
        m_aucSlot[m.m_usSvId] = (uint8_t)i;
        levels[nLevels++] = m.m_fSs;
        m_aCurrDopp[m.m_usSvId - 1] = {m.m_usSvId, m.m_dDoppler, t};
        m_otCurrDoppSvs.Insert(m.m_usSvId);
        ZR_LOG(kLogDopp, "CurrentDoppler: SvId %d DoppPpb %f Time %lu ArrayIndex %d\n", m.m_usSvId,
               m.m_dDoppler * 1e9, (unsigned long)t, i);
        ++recorded;
    }
    SignalEnvParameter(nLevels, levels);
    for (uint32_t id = 1; id <= 70; ++id) {
        if (!m_otCurrDoppSvs.IsMember(id) || m_otMeasSvs.IsMember(id)) continue;
        // Unsigned subtraction gives the right age across a counter wrap: a tag of 0xFFFFFF00 and
        // a time of 0x100 give 512 ms.
        uint32_t age = t - m_aCurrDopp[id - 1].timeTag;
        ZR_LOG(kLogDopp, "CurrentDoppler: SvId %d (%d) is not in currmeas but in curr dopp age = %lu ms\n",
               (int)id, (int)m_aCurrDopp[id - 1].svId, (unsigned long)age);
        if (age > kDoppKeepMs) m_otCurrDoppSvs.Remove(id);
    }

    // GPS measurements that lose their Doppler are carried forward for a while.
    const double dt = (double)(uint32_t)(t - m_otPropMeas.m_ulTimeLms);
    for (uint32_t id = 1; id <= 32; ++id) {
        if (!m_otStoredSvs.IsMember(id)) continue;
        // A fresh Doppler makes the stored copy obsolete, so it is dropped before any ageing.
        if (m_otMeasSvs.IsMember(id)) {
            m_otStoredSvs.Remove(id);
            m_adStoredAge[id - 1] = 0;
            continue;
        }
        m_adStoredAge[id - 1] += dt;
        if (m_adStoredAge[id - 1] > kStoredKeepMs) {
            m_otStoredSvs.Remove(id);
            m_adStoredAge[id - 1] = 0;
        } else {
            zrpe_propagate(m_aotStored[id - 1], dt);
        }
    }
    for (int i = 0; i < ZRME_MEAS_SLOTS; ++i) {
        ZrMeSigMeas& m = m_otCurrMeas.m_pSigMeas[i];
        uint16_t id = m.m_usSvId;
        if (id < 1 || id > 32) continue;
        // True only in the first epoch after a valid Doppler, because m_otPrevMeasSvs holds just
        // the previous epoch. Later dropout epochs leave the stored copy to the loop above.
        if (!m.m_otFlags.IsMember(kDopplerValid) && m_otPrevMeasSvs.IsMember(id) && m.m_fSs > -153.0f) {
            zrpe_propagate(m, dt);
            // The age starts at dt, not 0, so it counts from the last valid Doppler.
            m_adStoredAge[id - 1] = dt;
            if (dt <= kStoredKeepMs) {
                m_aotStored[id - 1] = m;
                m_otStoredSvs.Insert(id);
            } else {
                m_otStoredSvs.Remove(id);
                m_adStoredAge[id - 1] = 0;
            }
        } else if (!m_otStoredSvs.IsMember(id) || m_otMeasSvs.IsMember(id)) {
            m_adStoredAge[id - 1] = 0;
            m_otStoredSvs.Remove(id);
        }
    }
    // Has to follow the loop above, which still needs the previous epoch's set.
    m_otPrevMeasSvs.Assign(m_otMeasSvs);
    m_otPropMeas = m_otCurrMeas;
}

// The pointer leads into the manager's own tables, and the next CurrentDoppler overwrites what it
// points to.
const ZrMeSigMeas* ZrPeMsmtMgr::GetMeas(uint16_t svId, bool absenceAllowed) const {
    const ZrMeSigMeas* m = nullptr;
    if (svId >= 1 && svId <= 70 && m_otMeasSvs.IsMember(svId))
        m = &m_otCurrMeas.m_pSigMeas[m_aucSlot[svId]];
    else if (svId >= 1 && svId <= 70 && m_otStoredSvs.IsMember(svId))
        m = &m_aotStored[svId - 1];
    if (!m) {
        ZR_ASSERT(absenceAllowed);
        return nullptr;
    }
    ZR_ASSERT(m->m_usSvId == svId);
    return m;
}

// Check HasCurrentDoppler first. The value may come from an earlier epoch, up to 600000 ms back.
double ZrPeMsmtMgr::GetCurrentDoppler(uint16_t svId) const {
    ZR_ASSERT(svId >= 1 && svId <= 70 && m_otCurrDoppSvs.IsMember(svId));
    return m_aCurrDopp[svId - 1].doppler;
}

// Writes a count, then id and Doppler pairs. The offset is already added to the stored values, and
// the reader does not take it out again. With a null sink the record is built and logged but not
// emitted.
void ZrPeMsmtMgr::WriteInitialDopplers(ZrUtlNvSink* sink, double oscOffset) {
    ZrUtlSlogCodec r;
    r.Init(kSlogInitDopp, 1);
    zrutl_slog_write_u8(&r, m_otCurrDoppSvs.Count());
    ZR_LOG(kLogDopp, "InitialDopplers: Writing %u SVIds ", (unsigned)m_otCurrDoppSvs.Count());
    for (uint32_t id = 1; id <= 70; ++id) {
        if (!m_otCurrDoppSvs.IsMember(id)) continue;
        double d = m_aCurrDopp[id - 1].doppler + oscOffset;
        zrutl_slog_write_u8(&r, (uint8_t)id);
        zrutl_slog_write_f64(&r, d);
        ZR_LOG(kLogDopp, " (%u, %f)  ", (unsigned)id, d * 1e9);
    }
    ZR_LOG(kLogDopp, "\n");
    if (sink) r.Emit(sink);
}

void ZrPeMsmtMgr::ReadInitialDopplers(ZrUtlSlogCodec* r) {
    uint32_t count = zrutl_slog_read_u8(r);
    if (count > 70) count = 70;
    m_otInitDoppSvs.Clear();
    ZR_LOG(kLogDopp, "InitialDopplers: Reading %u SVIds ", (unsigned)count);
    m_ucInitDoppCount = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t id = zrutl_slog_read_u8(r);
        // Both fields are read before the id is judged, so that a dropped entry does not shift the
        // ones after it.
        double d = zrutl_slog_read_f64(r);
        // A damaged record may name ids outside the table: those entries are dropped.
        if (id < 1 || id > 70) continue;
        // Entries are packed in record order, not indexed by id, which is why GetInitialDoppler
        // searches.
        m_aInitDopp[m_ucInitDoppCount++] = {id, d, 0};
        m_otInitDoppSvs.Insert(id);
        ZR_LOG(kLogDopp, " (%u, %f)  ", (unsigned)id, d * 1e9);
    }
    ZR_LOG(kLogDopp, "\n");
    m_ucInitDoppValid = 1;
    if (m_otInitDoppSvs.IsEmpty() || m_ucInitDoppCount == 0) InvalidateInitialDopplers();
}

// Clears only the flag; the entries remain, so users have to look at m_ucInitDoppValid.
void ZrPeMsmtMgr::InvalidateInitialDopplers() {
    m_ucInitDoppValid = 0;
    ZR_LOG(kLogDopp, "InitialDopplers: Setting validitiy to %s\n", "FALSE");
}

double ZrPeMsmtMgr::GetInitialDoppler(uint16_t svId) const {
    ZR_ASSERT(svId >= 1 && svId <= 70 && m_otInitDoppSvs.IsMember(svId));
    ZR_ASSERT(m_ucInitDoppCount != 0);
    for (uint32_t i = 0; i < m_ucInitDoppCount; ++i)
        if (m_aInitDopp[i].svId == svId) return m_aInitDopp[i].doppler;
    return 0;
}
