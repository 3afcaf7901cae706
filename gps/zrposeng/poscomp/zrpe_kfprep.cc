// Measurement preparation: the walk over an epoch's satellites that takes what the chip
// measured into the per-satellite records, refusing what cannot be a measurement, and the
// time offset from the decoded times of week.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "timemgr/zrpe_gpstime.h"
#include "timemgr/zrpe_timemgr.h"
#include "zrpe_kf.h"

namespace {

const double kC = 299792458.0;

// The checks below need a plain bool that is false for NaN and for both infinities.
bool Finite(double v) {
    return isfinite(v) != 0;
}

}  // namespace

// Asks the aiding source of the satellite's system whether orbit data serves at t. The GLONASS and
// SBAS answers are plain yes or no, so they are mapped to 0 or a nonzero state, and one test at
// the end covers all systems. An id that cannot be classified is unusable.
bool ZrPeKF::IsSvDataUsable(int sv, uint32_t t) {
    int c = 5, n = 0;
    if (!m_pAsst->ClassifySvId(sv, &c, &n)) return false;
    double ref;
    uint32_t src;
    int state;
    switch (c) {
        case 0:
        case 3:
            // The state is asked for 300 s past t, not for t itself, so data has to hold for a
            // while beyond this epoch to count.
            state = (c == 0 ? m_pAsst->m_gpsEph : m_pAsst->m_qzssEph).GetEphState(n, t + 300000, &ref, &src);
            // Orbits from long-term data are watched: one that turns out unhealthy is a bad file.
            if (state == 0 && src == 3) {
                m_xevSvs.Insert(uint32_t(sv));
                m_xevSvsSeen.Insert(uint32_t(sv));
            }
            // State 6 counts against the long-term file only if this satellite was served from it
            // earlier. m_xevSvsSeen outlives the epoch for this purpose and is emptied in
            // FlushSvDataQa.
            if (state == 6 && m_xevSvsSeen.IsMember(uint32_t(sv))) RaiseXevQaAlert(sv);
            break;
        case 2: {
            ZrPeGlnEph e;
            state = m_pAsst->m_glnEph.DecodeEph(sv, &e, t, nullptr, 1800) ? 0 : 2;
            break;
        }
        case 1:
            state = m_pAsst->m_waas.GetEphTimeLeft(sv) ? 0 : 1;
            break;
        default:
            state = 1;
            break;
    }
    return state == 0;
}

// What the chip hands over is checked before any record takes it: a satellite id outside
// 1-70 or twice in one set, a sigma that is not a positive number, a value that is not a
// number, or a pseudorange of 200 ms or more cannot be a measurement.
void ZrPeKF::RaiseXevQaAlert(int sv) {
    // Leaves m_xevSvsSeen untouched, so the alert can repeat for the same satellite. An id that
    // cannot be classified is dropped without a log line.
    int c = 5, n = 0;
    if (!m_pAsst->ClassifySvId(sv, &c, &n)) return;
    m_pAsst->m_xeo.MarkSatBad(c, n);
    ZR_LOG(99, "<SKFNAV> XEV QA alert! Bad XEV for sv (%d,%d). XEV id=%lu\n", c, n,
           (unsigned long)m_uXevFileId);
    ZR_LOG(6, "Bad XEV for sv (%d,%d). XEV id=%lu\n", c, n, (unsigned long)m_uXevFileId);
}

// Marks every satellite seen on long-term data as bad, then forgets them. The set has to be
// cleared after the loop, since the loop reads it.
void ZrPeKF::FlushSvDataQa() {
    for (int sv = 1; sv <= 70; sv++)
        if (m_xevSvsSeen.IsMember(uint32_t(sv))) RaiseXevQaAlert(sv);
    m_xevSvsSeen.Clear();
    // No CBEE data is ever served in this build: its cumulative set stays empty.
    m_cbeeSvsSeen.Clear();
}

// Returns false when no set is at hand, which includes every SBAS id (33-51). A true result may
// still carry -1 in both numbers: that is a GLONASS set whose update flag is not raised.
bool ZrPeKF::GetEphIssue(int sv, int32_t* iode, int32_t* iodc) {
    *iode = *iodc = -1;
    if ((sv >= 1 && sv <= 32) || (sv >= 66 && sv <= 70)) {
        int c = 5, n = 0;
        if (!m_pAsst->ClassifySvId(sv, &c, &n)) return false;
        ZrPeEph e;
        if (!(c == 0 ? m_pAsst->m_gpsEph : m_pAsst->m_qzssEph).DecodeEph(n, &e, 0, nullptr)) return false;
        *iode = int32_t(e.iode);
        *iodc = int32_t(e.iodc);
        return true;
    }
    if (sv >= 52 && sv <= 65) {
        ZrPeGlnEph g;
        if (!m_pAsst->m_glnEph.GetEph(sv, &g, m_pMsmt->GetMeasLms(), nullptr)) return false;
        // A GLONASS set has no issue number: its update flag (P4) marks a newly uploaded
        // set, which the aid table takes as a changed identity.
        if (g.p4) *iode = *iodc = 1;
        return true;
    }
    return false;
}

// Relies on m_epochDupSvs, so BeginEpoch must have scanned the chip's list first.
bool ZrPeKF::IsSvMeasSane(const ZrMeSigMeas& m, const ZrPeSvDoppler& d) const {
    if (m.m_usSvId < 1 || m.m_usSvId > 70 || m_epochDupSvs.IsMember(m.m_usSvId)) return false;
    // Written as a negated comparison because NaN fails every comparison: !(NaN > 0) is true and
    // refuses it, where NaN <= 0 would let it through. The time sigma must be above zero, while a
    // Doppler error of exactly zero is accepted below.
    if (!(m.m_dRstUncSec > 0) || !Finite(m.m_dRstUncSec)) return false;
    if (!(m.m_dDopplerErr >= 0) || !Finite(m.m_dDopplerErr)) return false;
    if (!Finite(m.m_dRstBiasSec) || !Finite(m.m_dDoppler) || !Finite(double(m.m_fSs))) return false;
    if (fabs(m.m_dRstBiasSec) > 1e7 || fabs(m.m_dDoppler) > 1e-3) return false;
    // This is the whole-millisecond count already held in the satellite's record, because
    // CheckSvTime computes the new one later in the walk. -1 is accepted, anything lower is not.
    if (d.wholeMs >= 200 || d.wholeMs < -1) return false;
    return true;
}

// Resets the per-epoch state and fills two sets: cand holds what the chip measured, usable the
// part of it that also has orbit data.
void ZrPeKF::BeginEpoch(uint32_t* lms, ZrUtlSet96* cand, ZrUtlSet96* usable) {
    m_bAltMeasValid = 0;
    m_pMsmt->m_bTimeValid = 0;
    // Just the flags are cleared, for measured and unmeasured satellites alike, so no selection
    // survives from the last epoch. Time tag, phase and smoothed range stay, because RmvDr
    // continues from them.
    for (int sv = 1; sv <= 70; sv++) m_pMsmt->GetSvDoppler(sv).flags.Clear();
    *lms = m_pMsmt->GetMeasLms();
    // A measurement time of 0 means none was given, and the request's elapsed time stands in for
    // it.
    if (*lms == 0) *lms = m_uReqElapsedMs;
    cand->Clear();
    usable->Clear();
    m_epochDupSvs.Clear();
    // A satellite listed twice in the chip's set: neither entry can be trusted.
    ZrUtlSet96 seen;
    for (int i = 0; i < ZRME_MEAS_SLOTS; i++) {
        const uint16_t id = m_pMsmt->m_otCurrMeas.m_pSigMeas[i].m_usSvId;
        // The list ends at the first empty slot; slots after it are not read.
        if (id == ZRME_EMPTY_SV) break;
        if (id < 1 || id > 70) {
            m_uRefusedMeas++;
            continue;
        }
        // Must come before the insert below, or every id would count as its own duplicate.
        if (seen.IsMember(id)) m_epochDupSvs.Insert(id);
        seen.Insert(id);
    }
    for (int sv = 1; sv <= 70; sv++) {
        if (!m_pMsmt->m_otMeasSvs.IsMember(uint32_t(sv))) continue;
        cand->Insert(uint32_t(sv));
        if (IsSvDataUsable(sv, *lms)) usable->Insert(uint32_t(sv));
    }
    m_uProcessed = 0;
    m_fStrongestDbm = -1000;
    m_svsTaken.Clear();
    m_xevSvs.Clear();
    m_cbeeSvsEpoch.Clear();
}

// Copies out the measurement and the record, so later steps work on private copies until
// StoreSvMeas writes them back. False means skip this satellite. Missing flag 1 or missing orbit
// data is a quiet skip; a failed sanity check is also counted in m_uRefusedMeas.
bool ZrPeKF::TakeSvMeas(int sv, const ZrUtlSet96& usable, ZrMeSigMeas* m, ZrPeSvDoppler* d) {
    const ZrMeSigMeas* cur = m_pMsmt->GetMeas(uint16_t(sv), true);
    if (!cur) return false;
    *m = *cur;
    if (!m->m_otFlags.IsMember(1) || !usable.IsMember(uint32_t(sv))) return false;
    *d = m_pMsmt->GetSvDoppler(sv);
    if (!IsSvMeasSane(*m, *d)) {
        m_uRefusedMeas++;
        ZR_LOG(99, "<SKFNAV> SvId %d: measurement refused (%u so far)\n", sv, unsigned(m_uRefusedMeas));
        return false;
    }
    m_svsTaken.Insert(uint32_t(sv));
    d->flags.Clear();
    return true;
}

// Decides whether the Doppler serves as a range rate. Doppler here is a fraction of the speed of
// light, so an error of 1.59e-8 is about 4.8 m/s.
void ZrPeKF::SelectRr(const ZrMeSigMeas& m, ZrPeSvDoppler* d) {
    if (m.m_dDopplerErr < 1.59e-8) {
        d->flags.Insert(RR_PRESENT);
        d->flags.Insert(RR_SELECTED);
    }
    // Before the tenth fix a weak signal keeps RR_PRESENT but loses its selection, unless
    // m_bIgnoreRomAlm or flight mode lifts the rule. RmvDr then restarts its smoothing for this
    // satellite, since it needs RR_SELECTED.
    if (m_uFixCount < 10 && m.m_fSs < -135.0f && !m_bIgnoreRomAlm && !InFlightMode())
        d->flags.Remove(RR_SELECTED);
}

void ZrPeKF::MarkSvUsable(const ZrMeSigMeas& m, ZrPeSvDoppler* d) {
    d->flags.Insert(PR_PRESENT);
    d->flags.Insert(PR_SELECTED);
    // Counted before the weak-signal case below can take the flags away, so m_uProcessed and
    // m_fStrongestDbm also cover satellites whose range ends up unselected.
    m_uProcessed++;
    if (m.m_fSs > m_fStrongestDbm) m_fStrongestDbm = m.m_fSs;
    if (m.m_dDopplerErr > 1.59e-8) {
        d->flags.Insert(PR_NEEDS_MS);
        // A very weak signal with a coarse Doppler is dropped once there has been a fix; before
        // the first fix it is kept.
        if (m.m_fSs < -154.0f && m_uFixCount >= 1) {
            d->flags.Remove(PR_PRESENT);
            d->flags.Remove(PR_SELECTED);
        }
    } else {
        d->flags.Remove(PR_NEEDS_MS);
    }
}

// A seed from source 0 or 4 never serves. An automatic seed also stops serving when more than 60 s
// have elapsed without a fix; other seeds have no such limit here.
bool ZrPeKF::HasUsableSeed() const {
    if (!m_bSeedValid || m_uSeedSource == 0 || m_uSeedSource == 4) return false;
    if (m_bAutoSeed) return !(m_uReqElapsedMs > 60000 && m_uFixCount == 0);
    return true;
}

void ZrPeKF::CheckSvTime(const ZrMeSigMeas& m, uint32_t lms, int sv, ZrPeSvDoppler* d) {
    // Apparent travel time in ms, known here up to whole milliseconds. With lms 5000 and a
    // transmit time of 4.9237 s, x is 76.3, prMs becomes 0.3 and prMeters about 89937.7. Using
    // floor keeps prMs from going negative when x does.
    const double x = double(lms) - m.m_dRstBiasSec * 1000.0;
    d->prMs = x - floor(x);
    d->prMeters = d->prMs * 299792.458;
    d->timeTag = lms;
    // Needs prMs and timeTag of this epoch, so it follows their assignment.
    d->wholeMs = CarryPrIntegerMs(*d, sv);
    d->bitRemMs = -1;
    bool full = false, partial = false;
    CheckSyncHistory(m, lms, &full, &partial);
    if (full || partial) {
        // The remainder is taken over 20 ms, or over 10 ms for a GLONASS satellite with partial
        // synchronisation alone. For x = 76.3 that gives 16 or 6. Without any synchronisation
        // bitRemMs stays -1.
        const double p = (sv >= 52 && sv <= 65 && !full) ? 10.0 : 20.0;
        d->bitRemMs = int32_t(x - p * floor(x / p));
    }
    // Bits are asked for while neither the filter nor a seed gives a position, and then just for
    // signals above -147.
    const bool need = !m_bKfValid && !HasUsableSeed() && m.m_fSs > -147.0f;
    UpdateBitsNeeded(sv, d->bitRemMs, need);
}

// A satellite's bit synchronisation outlives short losses: its marks are kept with the
// time of week they were seen at, and a later measurement without marks inherits them
// while its time of week still lines up with that entry's.
void ZrPeKF::CheckSyncHistory(const ZrMeSigMeas& m, uint32_t lms, bool* full, bool* partial) {
    *full = m.m_otFlags.IsMember(3);
    *partial = m.m_otFlags.IsMember(2);
    SyncEntry* e = nullptr;
    for (SyncEntry& s : m_aSync)
        if (s.svId != 0 && s.svId == m.m_usSvId) e = &s;
    if (!*full && !*partial) {
        // The unsigned difference also rejects an entry later than lms, because it wraps to a huge
        // value. Inheriting marks does not refresh the entry, so they lapse 180 s after they were
        // last really seen.
        if (!e || lms - e->lms >= 180000u) return;
        const double elapsed = double(int32_t(lms - e->lms));
        const double dms = (e->tow - m.m_dRstBiasSec) * 1000.0;
        // Whole milliseconds are removed and the expected drift is subtracted, so just the
        // sub-millisecond part is compared. With no drift, dms = -1000.1 leaves -0.1 and inherits
        // the marks; dms = -1000.4 leaves -0.4 and does not.
        const double v = dms - floor(dms + 0.5) - m.m_dTimeRate * elapsed;
        if (fabs(v) < 0.25) {
            *full = e->full != 0;
            *partial = e->partial != 0;
        }
        return;
    }
    if (!e) {
        e = &m_aSync[0];
        // Takes the first free slot, or else the oldest entry. The signed difference keeps the age
        // order right when the millisecond counter wraps.
        for (SyncEntry& s : m_aSync)
            if (s.svId == 0 || int32_t(s.lms - e->lms) < 0) {
                e = &s;
                if (s.svId == 0) break;
            }
    }
    e->svId = uint8_t(m.m_usSvId);
    e->lms = lms;
    e->tow = m.m_dRstBiasSec;
    e->full = *full;
    e->partial = *partial;
}

namespace {

// Starts the filter afresh from the raw range with its own sigma. carrierNote remembers a flagged
// slip, so the next epoch's carrier comparison is not held against the satellite.
void RestartSmoothing(const ZrMeSigMeas& m, ZrPeSvDoppler* d) {
    d->smoothedPr = d->prMs * 299792.458;
    d->smoothedPrSigma = m.m_dRstUncSec * kC;
    d->lastPhase = m.m_dCarrPhaseM;
    d->carrierNote = m.m_otFlags.IsMember(6) ? 1 : 0;
}

// a - b with both on the one-millisecond range circle, into [-half, half).
double RangeDiff(double a, double b) {
    const double ms = 299792.458;
    double v = fmod(a - b, ms);
    if (v >= ms / 2) v -= ms;
    if (v < -ms / 2) v += ms;
    return v;
}

}  // namespace

// Smooths the code range with the carrier phase change since the last epoch. Returns true when
// carrier and Doppler disagree, and the caller then deselects the range rate. Wherever smoothing
// cannot go on, it restarts from the raw range.
bool ZrPeKF::RmvDr(ZrMeSigMeas* m, uint32_t lms, ZrPeSvDoppler* d) {
    const int sv = m->m_usSvId;
    // This refers to the stored record of the previous epoch, while d already carries the new
    // timeTag. StoreSvMeas must therefore run after this method, or the interval would be zero.
    const ZrPeSvDoppler& prev = m_pMsmt->GetSvDoppler(sv);
    const bool slip = m->m_otFlags.IsMember(6);
    // Continuity needs no slip flag, an earlier record at most 1000 ms old, an epoch count that
    // has not gone back, and flag 8 set.
    if (slip || prev.timeTag == 0 || lms - prev.timeTag > 1000u || m->m_ulEpochCnt < prev.integCount ||
        m->m_otFlags.IsNotMember(8)) {
        RestartSmoothing(*m, d);
        return false;
    }
    double dphi = m->m_dCarrPhaseM - prev.lastPhase;
    if (m_bCarrierSign) dphi = -dphi;
    // The phase difference is folded across a wrap of 524288. From 524280 to 8 the raw difference
    // is -524272, which becomes 16.
    dphi = fmod(dphi, 524288.0);
    if (dphi > 262144.0) dphi -= 524288.0;
    if (dphi < -262144.0) dphi += 524288.0;
    double dtMs = double(lms - prev.timeTag);
    if (dtMs < 1) dtMs = 1;
    const double predicted = m->m_dDoppler * 299792.458 * dtMs;
    // The mismatch in metres per second, scaled to parts in 1e9 of the speed of light. One metre
    // over one second gives about 3.34, which is already above the limit of 3.
    const double rateErr = (dphi - predicted) / (dtMs * 0.001) * 3.33564095198152;
    const bool inconsistent = fabs(rateErr) > 3 && !prev.carrierNote && !slip;
    if (inconsistent) {
        ZR_LOG(103, "RmvDr(SvId%d), cphM:%e, dopPpu:%e\n", sv, dphi, m->m_dDoppler);
    } else if (fabs(dphi - predicted) <= 3 && d->flags.IsMember(RR_SELECTED)) {
        const double sigma = m->m_dRstUncSec * kC;
        const double q = sigma * sigma;
        // The floor on the old variance keeps it from collapsing to zero, and the cap on w below
        // leaves the raw range at least 1 % weight. With a raw sigma of 3 m and a smoothed one of
        // 1 m, w is 9 / 10 and the new sigma about 0.95 m.
        const double r = fmax(prev.smoothedPrSigma * prev.smoothedPrSigma, 0.00012);
        const double w = fmin(q / (q + r), 0.99);
        const double raw = d->prMs * 299792.458;
        // The prediction is brought next to the raw value across a millisecond wrap.
        const double prediction = raw + RangeDiff(prev.smoothedPr - dphi, raw);
        double smoothed = w * prediction + (1 - w) * raw;
        // The prediction may lie just outside the millisecond circle, so the blend is brought back
        // into [0, 299792.458).
        smoothed = fmod(smoothed, 299792.458);
        if (smoothed < 0) smoothed += 299792.458;
        d->smoothedPr = smoothed;
        d->smoothedPrSigma = sqrt(w * w * r + (1 - w) * (1 - w) * q);
        d->lastPhase = m->m_dCarrPhaseM;
        if (sv >= 33 && sv <= 51)
            ZR_LOG(103, "SvId%d dRawPrM:%lf, fDeltaCph:%lf, ulTimeStampLms:%lf\n", sv, raw, dphi,
                   double(lms));
        const double off = RangeDiff(raw, smoothed);
        if (fabs(off) > 30) {
            // A raw range 45 m longer than the smoothed one is marked as multipath and the
            // smoothed value is kept. One 45 m shorter, with a sigma of 10 m, means the smoothed
            // value is off, so smoothing restarts from the raw range.
            if (off > -sigma) {
                m->m_ucQuality = 3;
                ZR_LOG(103, "<SKFNAV> etMultipathInd SvId %d rawPr-FLOATPr=%1.0fm\n", sv, off);
            } else {
                RestartSmoothing(*m, d);
            }
        }
        return false;
    }
    RestartSmoothing(*m, d);
    return inconsistent;
}

void ZrPeKF::RmvDrIfInconsistent(ZrMeSigMeas* m, uint32_t lms, ZrPeSvDoppler* d) {
    if (RmvDr(m, lms, d)) d->flags.Remove(RR_SELECTED);
}

void ZrPeKF::CheckSbasStrength(ZrMeSigMeas* m) const {
    // Has to run before RmvDr, which may overwrite this quality with 3.
    if (m->m_usSvId >= 33 && m->m_usSvId <= 51) m->m_ucQuality = m->m_fSs >= -135.0f ? 1 : 0;
}

void ZrPeKF::StoreSvMeas(const ZrMeSigMeas& m, ZrPeSvDoppler* d, int sv) {
    // Saved for the next epoch's continuity test in RmvDr. It is set after that test has compared
    // the new count with the old one.
    d->integCount = m.m_ulEpochCnt;
    m_pMsmt->GetSvDoppler(sv) = *d;
    NoteTowCapableSv(m, sv, &m_towSvs);
    // The measurement goes back with what the walk set in it (multipath, SBAS state); the
    // manager owns it, GetMeas only hands it out read-only.
    ZrMeSigMeas* own = const_cast<ZrMeSigMeas*>(m_pMsmt->GetMeas(uint16_t(sv), true));
    if (own) *own = m;
}

// The order of the steps matters: SelectRr sets the flag RmvDr tests, CheckSvTime gives it prMs,
// and StoreSvMeas comes last because it overwrites the previous epoch's record. The time offset is
// sought after the loop, when m_towSvs is complete.
void ZrPeKF::PrepareMeasurements() {
    uint32_t lms;
    ZrUtlSet96 cand, usable;
    BeginEpoch(&lms, &cand, &usable);
    m_towSvs.Clear();
    for (int sv = 1; sv <= 70; sv++) {
        if (!cand.IsMember(uint32_t(sv))) continue;
        ZrMeSigMeas m;
        ZrPeSvDoppler d;
        if (!TakeSvMeas(sv, usable, &m, &d)) continue;
        SelectRr(m, &d);
        MarkSvUsable(m, &d);
        CheckSbasStrength(&m);
        CheckSvTime(m, lms, sv, &d);
        RmvDrIfInconsistent(&m, lms, &d);
        StoreSvMeas(m, &d, sv);
    }
    MaybeSetDtsFromTow(lms);
    if (m_bitsNeeded.IsNotEmpty()) zrpe_log_sv_set(103, "<SKFNAV> bitsNeeded for SvIds: ", m_bitsNeeded);
}

void ZrPeKF::MaybeSetDtsFromTow(uint32_t lms) {
    ZrPeGpsTime g;
    const bool hasTime = m_pAsst->m_pTime->LmsToGps(lms, &g) != ZrPeTimeManager::kNoTime;
    // When the time manager knows the time better than the present offset does, its time is taken
    // as it stands, with an offset of zero.
    if (hasTime && double(g.unc) < m_dDtsSigmaUs) {
        m_dDtsMs = 0;
        m_dDtsSigmaUs = g.unc;
    }
    // The offset is worth solving again at an uncertainty of 12 ms or more. The fallback in
    // SetDtsFromTow leaves exactly 12000, so later epochs keep trying for a finer value.
    const bool coarse = m_dDtsSigmaUs >= 12000 || (m_bKfValid && m_P.E(8, 8) > 1e-8);
    if (m_towSvs.IsNotEmpty() && coarse && hasTime) SetDtsFromTow(lms, g);
    m_pMsmt->m_bTimeValid = m_dDtsSigmaUs < 60000000 ? 1 : 0;
}

// Forms one offset per satellite, as receiver time minus transmit time minus travel time, and lets
// SolveDtsFromTow merge them. If that fails, the earlier offset and sigma stay.
void ZrPeKF::SetDtsFromTow(uint32_t lms, const ZrPeGpsTime&) {
    ZrPeTimeManager& tm = *m_pAsst->m_pTime;
    // Each satellite's transmit time as a GLONASS time of day (s): the newest ones serve;
    // one that lags them by more than 25 ms holds an old time of week.
    double tod[71] = {};
    double newest = -1e30;
    ZrUtlSet96 svs;
    for (int sv = 1; sv <= 70; sv++) {
        if (!m_towSvs.IsMember(uint32_t(sv))) continue;
        const ZrMeSigMeas* m = m_pMsmt->GetMeas(uint16_t(sv), true);
        if (!m) continue;
        const bool gln = sv >= 52 && sv <= 65;
        // Times of week are converted so that both kinds of satellite can be compared on one
        // scale.
        tod[sv] = gln ? m->m_dRstBiasSec : tm.GpsToGlnsTod(m->m_dRstBiasSec * 1000.0) * 0.001;
        if (tod[sv] > newest) newest = tod[sv];
        svs.Insert(uint32_t(sv));
    }
    for (int sv = 1; sv <= 70; sv++) {
        if (svs.IsNotMember(uint32_t(sv)) || tod[sv] >= newest - 0.025) continue;
        ZR_LOG(99, "<SKFNAV> old towSvId: %d\n", sv);
        svs.Remove(uint32_t(sv));
    }
    // The receiver's own time at the epoch, from the time manager's reference pair.
    const ZrPeTimeState& ts = tm.m_state;
    // The signed difference allows an epoch slightly before the reference as well as after it.
    const double gpsT = double(ts.towMs) + double(int32_t(lms - ts.refLms));
    const double glnT = double(ts.glnsTodMs) + double(int32_t(lms - ts.refLms));
    // Nominal travel times in ms, used where no computed range is available and as the first guess
    // for the satellite position.
    auto guessOf = [](int sv) {
        return sv >= 52 && sv <= 65 ? 73.0 : sv >= 33 && sv <= 51 ? 125.0 : sv >= 66 ? 129.0 : 77.0;
    };
    // Brings a difference across the day end (GLONASS) or week end (the others) back to the short
    // way round. A receiver time of 10 ms, a transmit time of 86399940 ms and 73 ms of travel give
    // -86400003, which becomes -3.
    auto wrap = [](double v, bool gln) {
        const double half = gln ? 43200000.0 : 302400000.0;
        if (v > half) v -= 2 * half;
        if (v < -half) v += 2 * half;
        return v;
    };
    double v[70];
    int n = 0;
    double sigma = 12000;
    if (m_bKfValid) {
        ZrPeEcef user;
        zrpe_lla_to_ecef(&user, &m_refLla);
        ZrUtlSet96 broadcast;
        broadcast.Insert(1);
        for (int sv = 1; sv <= 70 && n < 70; sv++) {
            if (svs.IsNotMember(uint32_t(sv))) continue;
            const bool gln = sv >= 52 && sv <= 65;
            const double guess = guessOf(sv);
            double travel = guess * 0.001;
            ZrPeSatState st;
            // The casts go through int32_t so that a negative offset wraps correctly and moves the
            // transmit time later.
            const uint32_t tx = lms - uint32_t(int32_t(llround(m_dDtsMs))) - uint32_t(guess);
            const bool ok = gln ? m_pSatPos->GetGlnsSatPos(sv, tx, travel, broadcast, &st)
                            : (sv >= 33 && sv <= 51)
                                ? m_pSatPos->GetSbasSatPos(sv, tx, travel, &st)
                                : m_pSatPos->GetSatPos(sv, tx, travel, &st, broadcast, false);
            if (!ok) continue;
            const ZrMeSigMeas* m = m_pMsmt->GetMeas(uint16_t(sv), true);
            const double rho = m_pSatPos->ComputeRange(st, user, nullptr);
            const double txS = gln ? m->m_dRstBiasSec : m->m_dRstBiasSec;
            v[n++] = wrap(
                (gln ? glnT : gpsT) - m_dBc / 299792.458 - (txS - st.clkBias) * 1000.0 - rho / 299792.458,
                gln);
        }
        // In microseconds: 1, or 10 when the estimated position error exceeds 400.
        if (n > 0) sigma = m_fEstPosErr > 400.0f ? 10 : 1;
    }
    // Reached without a valid filter or when no satellite position could be computed. Nominal
    // travel times replace the ranges, hence the 12 ms sigma.
    if (n == 0) {
        for (int sv = 1; sv <= 70 && n < 70; sv++) {
            if (svs.IsNotMember(uint32_t(sv))) continue;
            const bool gln = sv >= 52 && sv <= 65;
            const ZrMeSigMeas* m = m_pMsmt->GetMeas(uint16_t(sv), true);
            v[n++] =
                wrap((gln ? glnT : gpsT) - double(llround(m->m_dRstBiasSec * 1000.0)) - guessOf(sv), gln);
        }
        sigma = 12000;
    }
    double dts;
    if (n == 0 || !SolveDtsFromTow(n, v, &dts)) return;
    m_dDtsMs = m_dDtsMsCopy = dts;
    m_dDtsSigmaUs = m_dDtsSigmaUsCopy = sigma;
    char head[128];
    snprintf(head, sizeof head,
             "<SKFNAV> Set dts from Tow, bc %5.3fms, dts %5.3fs, sigma %5.3fms, towSvIds: ",
             m_dBc / 299792.458, dts * 0.001, m_dDtsSigmaUs * 0.001);
    zrpe_log_sv_set(103, head, svs);
}

// Expects v sorted ascending and removes at most one value, looking at the high end first. True
// means both ends lie within 13 ms of the median. For -1, 0, 40 the median is 0, so 40 goes and
// false asks for another round.
bool ZrPeKF::TrimTowOutlier(int* n, double* v) {
    const int k = *n;
    const double med = (k % 2) ? v[k / 2] : 0.5 * (v[k / 2 - 1] + v[k / 2]);
    if (v[k - 1] - med > 13.0) {
        (*n)--;
        return false;
    }
    if (med - v[0] > 13.0) {
        for (int i = 1; i < k; i++) v[i - 1] = v[i];
        (*n)--;
        return false;
    }
    return true;
}

bool ZrPeKF::SolveDtsFromTow(int n, double* v, double* out) {
    if (n == 1) {
        const double r = double(llround(v[0]));
        // A lone value has nothing to be compared with except the present offset. Once there has
        // been a fix it must lie within six sigma of it: at 12000 us that is 72 ms.
        if (m_bKfValid && m_uFixCount >= 1) {
            const double d = r - m_dDtsMs;
            if (d * d > m_dDtsSigmaUs * m_dDtsSigmaUs * 1e-6 * 36) return false;
        }
        *out = r;
        return true;
    }
    // TrimTowOutlier reads the median and the extremes by position, so the values are sorted
    // first.
    for (int i = 1; i < n; i++)
        for (int j = i; j > 0 && v[j] < v[j - 1]; j--) {
            const double t = v[j];
            v[j] = v[j - 1];
            v[j - 1] = t;
        }
    for (int tries = n - 1; tries > 0 && n >= 2; tries--)
        if (TrimTowOutlier(&n, v)) break;
    // Two values more than 26 ms apart lie over 13 ms from their median, so one is cut and the
    // survivor is not believed. No offset is given then.
    if (n < 2) return false;
    double s = 0;
    for (int i = 0; i < n; i++) s += v[i];
    *out = double(llround(s / n));
    return true;
}
