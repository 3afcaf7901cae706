// Measurement selection: the per-epoch counts, the bit-timing rule, the ghost guard and
// the packers that turn one satellite's pseudorange or range rate into a filter
// measurement.
#include <math.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include "zrpe_kf.h"

namespace {

// Metres per second. The packers turn seconds into metres and relative Doppler into range rate
// with it.
const double kC = 299792458.0;

bool IsSbas(int sv) {
    return sv >= 33 && sv <= 51;
}

// Flags 4 and 5 are both required, together with at least one of 2 and 3. NoteTowCapableSv asks
// for 4 and 5 only.
bool TowCapable(const ZrMeSigMeas& m) {
    const ZrUtlSet96& f = m.m_otFlags;
    return f.IsMember(4) && f.IsMember(5) && (f.IsMember(3) || f.IsMember(2));
}

}  // namespace

void zrpe_log_sv_list(int code, const char* head, const int* ids, int n) {
    if (!zrutl_log_enabled(code)) return;
    char line[320];
    int len = snprintf(line, sizeof line, "%s", head);
    // At least six bytes are left on each pass, room for a four-digit id, the blank and the
    // terminator. A head longer than the buffer makes len exceed its size, since snprintf returns
    // the length it wanted, and the loop is then skipped.
    for (int i = 0; i < n && len < int(sizeof line) - 5; i++)
        len += snprintf(line + len, sizeof line - size_t(len), "%d ", ids[i]);
    ZR_LOG(code, "%s\n", line);
}

void zrpe_log_sv_set(int code, const char* head, const ZrUtlSet96& set) {
    int ids[70], n = 0;
    for (int sv = 1; sv <= 70; sv++)
        if (set.IsMember(uint32_t(sv))) ids[n++] = sv;
    zrpe_log_sv_list(code, head, ids, n);
}

// Rebuilds every count from zero on each call. The split into full, needs-ms and state-2
// pseudoranges is made only with selectedOnly; otherwise those counts stay 0. Methods that change
// flags later do not update m_counts, so it describes the flags as they were at this call.
void ZrPeKF::CountMeasurements(const ZrUtlSet96& svs, bool selectedOnly) {
    memset(&m_counts, 0, sizeof m_counts);
    m_counts.fWeakestFullPrDbm = 0;
    m_cPrState2 = 0;
    for (int sv = 1; sv <= 70; sv++) {
        if (!svs.IsMember(uint32_t(sv))) continue;
        const ZrPeSvDoppler& d = m_pMsmt->GetSvDoppler(sv);
        const ZrMeSigMeas* m = m_pMsmt->GetMeas(uint16_t(sv), true);
        if (d.flags.IsMember(PR_PRESENT) && d.flags.IsNotMember(PR_EXCLUDED)) {
            if (!selectedOnly) {
                m_counts.cPr++;
            } else if (d.flags.IsMember(PR_SELECTED)) {
                m_counts.cPr++;
                // Time code 2 counts here and can also count as full below. Code 3 or more without
                // PR_NEEDS_MS adds to cPr but not to cFullPr.
                if (m && m->m_lTimeCode > 1) m_cPrState2++;
                if (d.flags.IsMember(PR_NEEDS_MS)) {
                    m_counts.cPrNeedsMs++;
                } else if (m && m->m_lTimeCode < 3) {
                    // cFullPr still excludes this satellite, so the first full pseudorange sets
                    // the minimum whatever its strength.
                    if (m_counts.cFullPr == 0 || m->m_fSs < m_counts.fWeakestFullPrDbm)
                        m_counts.fWeakestFullPrDbm = m->m_fSs;
                    m_counts.cFullPr++;
                }
            }
            // Selection plays no part here, even with selectedOnly: an unexcluded pseudorange is
            // enough.
            if (m && TowCapable(*m) && !IsSbas(sv)) m_counts.cTow++;
        }
        if (d.flags.IsMember(RR_PRESENT) && d.flags.IsNotMember(RR_EXCLUDED) &&
            (!selectedOnly || d.flags.IsMember(RR_SELECTED)))
            m_counts.cRr++;
    }
    // The limit of 20000 microseconds is 20 ms; a sigma of exactly that does not count.
    m_counts.cTime = m_dDtsSigmaUs < 20000 ? 1 : 0;
    m_counts.cAl = (m_bAltMeasValid && m_fAltMeasSigma <= 400.0f) ? 1 : 0;
    const ExtLocUse& x = m_extLoc;
    // A location already used counts only if it was packed, and both axes must lie strictly
    // between 0 and 100000.
    m_counts.cLoc = x.usable && (!x.used || x.packed) && x.majorAxis > 0 && x.majorAxis < 100000 &&
                            x.minorAxis > 0 && x.minorAxis < 100000
                        ? 1
                        : 0;
}

void ZrPeKF::DeselectFlaggedPrs(bool firstPass) {
    // Acts only while cPr is short of the minimum, and once the filter is valid only on a first
    // pass. It reads m_counts, so CountMeasurements has to run before it.
    if ((m_bKfValid && !firstPass) || m_counts.cPr >= m_ucMinPrForFix) return;
    for (int sv = 1; sv <= 70; sv++) {
        ZrPeSvDoppler& d = m_pMsmt->GetSvDoppler(sv);
        if (d.flags.IsNotMember(PR_PRESENT)) continue;
        const ZrMeSigMeas* m = m_pMsmt->GetMeas(uint16_t(sv), true);
        if (!m || m->m_otFlags.IsNotMember(11)) continue;
        d.flags.Remove(PR_SELECTED);
        d.flags.Remove(RR_SELECTED);
    }
}

// What stays selected has a time code of at most 2 and no PR_NEEDS_MS, the same test by which
// CountMeasurements counts cFullPr. That is why the full count can simply be copied into cPr at
// the end.
void ZrPeKF::DeselectPartialPrs(int8_t* cPr, int8_t* cFullPr) {
    for (int sv = 1; sv <= 70; sv++) {
        ZrPeSvDoppler& d = m_pMsmt->GetSvDoppler(sv);
        if (d.flags.IsNotMember(PR_SELECTED) || d.flags.IsMember(PR_EXCLUDED)) continue;
        const ZrMeSigMeas* m = m_pMsmt->GetMeas(uint16_t(sv), true);
        if (m && (m->m_lTimeCode > 2 || d.flags.IsMember(PR_NEEDS_MS))) d.flags.Remove(PR_SELECTED);
    }
    *cPr = *cFullPr;
}

void ZrPeKF::DropNeedsMsPrs(int8_t* cPr, int8_t* cPrNeedsMs, int minPr) {
    // Drops nothing before the first fix, during tight convergence, or when the count already
    // reaches minPr.
    if (m_bTightConvergeFlag || *cPrNeedsMs == 0 || m_uFixCount == 0 || *cPr >= minPr) return;
    for (int sv = 1; sv <= 70; sv++) {
        ZrPeSvDoppler& d = m_pMsmt->GetSvDoppler(sv);
        if (d.flags.IsNotMember(PR_SELECTED) || d.flags.IsMember(PR_EXCLUDED) ||
            d.flags.IsNotMember(PR_NEEDS_MS))
            continue;
        if (!m_pMsmt->GetMeas(uint16_t(sv), true)) continue;
        d.flags.Remove(PR_SELECTED);
        (*cPr)--;
        (*cPrNeedsMs)--;
    }
    // The counts come from the caller and are not recomputed from the flags, so they are held at
    // zero or above.
    if (*cPr < 0) *cPr = 0;
    if (*cPrNeedsMs < 0) *cPrNeedsMs = 0;
}

// Only the exclusion is set; presence and selection stay, so RestorePrs can bring the pseudoranges
// back.
void ZrPeKF::ExcludeAllPr() {
    for (int sv = 1; sv <= 70; sv++) {
        if (m_pMsmt->m_otMeasSvs.IsNotMember(uint32_t(sv))) continue;
        ZrPeSvDoppler& d = m_pMsmt->GetSvDoppler(sv);
        if (d.flags.IsMember(PR_PRESENT)) d.flags.Insert(PR_EXCLUDED);
    }
}

void ZrPeKF::ExcludeAllRr() {
    for (int sv = 1; sv <= 70; sv++) {
        if (m_pMsmt->m_otMeasSvs.IsNotMember(uint32_t(sv))) continue;
        ZrPeSvDoppler& d = m_pMsmt->GetSvDoppler(sv);
        if (d.flags.IsMember(RR_PRESENT)) d.flags.Insert(RR_EXCLUDED);
    }
}

// Pseudoranges come back only for satellites in svs, but range rates for every measured satellite.
// The out set is cleared before svs is read, so the two must not be the same object.
ZrUtlSet96 ZrPeKF::RestorePrs(ZrUtlSet96* out, const ZrUtlSet96& svs) {
    out->Clear();
    for (int sv = 1; sv <= 70; sv++) {
        if (m_pMsmt->m_otMeasSvs.IsNotMember(uint32_t(sv))) continue;
        ZrPeSvDoppler& d = m_pMsmt->GetSvDoppler(sv);
        if (d.flags.IsMember(PR_PRESENT) && svs.IsMember(uint32_t(sv))) {
            d.flags.Remove(PR_EXCLUDED);
            d.flags.Insert(PR_SELECTED);
            out->Insert(uint32_t(sv));
        }
        if (d.flags.IsMember(RR_PRESENT)) d.flags.Remove(RR_EXCLUDED);
    }
    return *out;
}

uint32_t ZrPeKF::GetElapsedForMinSvs() const {
    // Before the first fix this is the time of the request, afterwards the time since the last
    // fix. The unsigned difference stays right when the millisecond counter wraps.
    return m_uFixCount == 0 ? m_uReqElapsedMs : m_pMsmt->GetMeasLms() - m_uLastFixLms;
}

int ZrPeKF::GetNeededPrCount() const {
    if (m_bTightConvergeFlag) return 2;
    const uint32_t t = GetElapsedForMinSvs();
    // Both limits are exclusive: at exactly 15000 ms without a fix the normal minimum still
    // applies, and at 15001 the low one does.
    const bool relax = m_uFixCount == 0 ? t > 15000 : t > 10000;
    return (relax ? m_ucMinPrForFixLow : m_ucMinPrForFix) + 1;
}

// Lists the satellites whose probation entry is under five minutes old and was made less than 150
// from the present solution, newest first. It writes all twelve slots of out, with svId 0 marking
// the unused ones, so the caller's array must hold twelve.
int ZrPeKF::GetMpProbationSvs(ZrPeMpProbationSv* out) {
    const uint32_t now = m_pMsmt->GetMeasLms();
    const MpProbation* on[12];
    int n = 0;
    for (const MpProbation& e : m_aMpProbation) {
        // The difference is unsigned, so an entry stamped later than now becomes a huge age and is
        // skipped.
        if (e.svId <= 0 || now - uint32_t(e.lms) >= 300000u) continue;
        const ZrMeSigMeas* m = m_pMsmt->GetMeas(uint16_t(e.svId), true);
        double dist;
        if (m_pMsmt->m_curSet.IsMember(uint32_t(e.svId)) && m && m->m_lTimeCode == 1) {
            // Just over the limit of 150 below, so a satellite in the current set with time code 1
            // is left off the list without a distance being computed.
            dist = 151;
        } else {
            // Stored coordinates are in millionths of a degree: 47400000 becomes 47.4. The
            // altitude is taken from the solution, as the entry supplies none.
            const ZrPeLla then = {e.lat * 1e-6, e.lon * 1e-6, m_sol.lla.alt};
            dist = zrpe_horizontal_distance(&then, &m_sol.lla);
        }
        if (dist < 150) on[n++] = &e;
    }
    // Newest first; for equal times the larger discrepancy, then the weaker signal.
    auto before = [](const MpProbation* a, const MpProbation* b) {
        // The signed view of the unsigned difference keeps newest-first order across a counter
        // wrap.
        if (a->lms != b->lms) return int32_t(uint32_t(a->lms) - uint32_t(b->lms)) > 0;
        if (a->discrepancy != b->discrepancy) return a->discrepancy > b->discrepancy;
        return a->ss < b->ss;
    };
    // Swaps happen only on a strict "before", so full ties keep their order and the loop ends.
    for (bool swapped = n >= 2; swapped;) {
        swapped = false;
        for (int i = 1; i < n; i++)
            if (before(on[i], on[i - 1])) {
                const MpProbation* t = on[i];
                on[i] = on[i - 1];
                on[i - 1] = t;
                swapped = true;
            }
    }
    int ids[12];
    for (int i = 0; i < n; i++) ids[i] = on[i]->svId;
    zrpe_log_sv_list(103, "<SKFNAV> Mp Probation SvIds:", ids, n);
    for (int i = 0; i < 12; i++) {
        if (i < n) {
            out[i].lms = on[i]->lms;
            out[i].svId = on[i]->svId;
        } else {
            out[i].svId = 0;
        }
    }
    return n;
}

void ZrPeKF::NoteTowCapableSv(const ZrMeSigMeas& m, int sv, ZrUtlSet96* set) {
    if (m.m_otFlags.IsNotMember(4) || m.m_otFlags.IsNotMember(5)) return;
    m_bTowClockCorr = 1;
    set->Insert(uint32_t(sv));
}

// A bit time of -1 means it is still unknown. With -1 and no need, the satellite's membership is
// left unchanged.
void ZrPeKF::UpdateBitsNeeded(int sv, int32_t bitTime, bool need) {
    if (bitTime == -1) {
        if (need) m_bitsNeeded.Insert(uint32_t(sv));
    } else {
        m_bitsNeeded.Remove(uint32_t(sv));
    }
}

namespace {
constexpr int kMinGoodBitSvs = 4;
}  // namespace

// Outside a first pass that requires bit timing, no flag is touched and both counts come back as
// 0.
void ZrPeKF::ApplyBitSyncRequirement(int* numGoodBits, int* numPr) {
    int good = 0, pr = 0;
    if (m_bFirstPass && m_bRequireBitTiming) {
        for (int sv = 1; sv <= 70; sv++) {
            ZrPeSvDoppler& d = m_pMsmt->GetSvDoppler(sv);
            if (d.flags.IsNotMember(PR_PRESENT)) continue;
            pr++;
            // SBAS satellites are excluded even with a bit time, and count in pr but never in
            // good.
            if (d.bitRemMs == -1 || IsSbas(sv))
                d.flags.Insert(PR_EXCLUDED);
            else
                good++;
        }
        // Given up below four: a first fix without an altitude takes four pseudoranges, and
        // a track keeps the bit qualification its acquisition window gave it, so with three
        // qualified satellites among many the first pass would wait for a fourth that may
        // never come (seen: eleven satellites tracked with their ephemerides and no fix).
        if (good < kMinGoodBitSvs && pr > 4) {
            for (int sv = 1; sv <= 70; sv++) {
                ZrPeSvDoppler& d = m_pMsmt->GetSvDoppler(sv);
                if (d.flags.IsMember(PR_PRESENT)) d.flags.Remove(PR_EXCLUDED);
            }
            m_bRequireBitTiming = 0;
        }
    }
    if (numGoodBits) *numGoodBits = good;
    if (numPr) *numPr = pr;
}

void ZrPeKF::RemoveGhosts(int8_t* cPr, int8_t* cRr, int minPr) {
    const float kWeak = -154.5f;
    bool strong = false;
    // Any measured signal counts here, selected or not; a single one above the limit prevents the
    // full removal below.
    for (int sv = 1; sv <= 70 && !strong; sv++) {
        const ZrMeSigMeas* m = m_pMsmt->GetMeas(uint16_t(sv), true);
        strong = m && m->m_fSs > kWeak;
    }
    // PR_PRESENT goes too, so RestorePrs, which requires it, cannot bring a ghost back.
    auto dropPr = [&](int sv, ZrPeSvDoppler& d, bool log) {
        d.flags.Remove(PR_SELECTED);
        d.flags.Remove(PR_PRESENT);
        (*cPr)--;
        if (log) ZR_LOG(103, "<SKFNAV>RemovedGhost PR SV %d\n", sv);
    };
    auto dropRr = [&](int sv, ZrPeSvDoppler& d, bool log) {
        d.flags.Remove(RR_SELECTED);
        d.flags.Remove(RR_PRESENT);
        (*cRr)--;
        if (log) ZR_LOG(103, "<SKFNAV>RemovedGhost RR SV %d\n", sv);
    };
    if (!strong) {
        // The latch makes the request to reacquire all satellites a single one. CheckTunnelEntry
        // tests and sets the same latch.
        if (!m_bReacqAllLatch) {
            m_bReacqAllLatch = 1;
            for (int sv = 1; sv <= 70; sv++) m_toReacquire.Insert(uint32_t(sv));
            ZR_LOG(103, "<SKFNAV>Removed All Measurements - Ghosts  -- Reacquire all channels sent\n");
        }
        for (int sv = 1; sv <= 70; sv++) {
            ZrPeSvDoppler& d = m_pMsmt->GetSvDoppler(sv);
            if (d.flags.IsMember(PR_SELECTED) && d.flags.IsNotMember(PR_EXCLUDED)) dropPr(sv, d, false);
            if (d.flags.IsMember(RR_SELECTED) && d.flags.IsNotMember(RR_EXCLUDED)) dropRr(sv, d, false);
        }
        *cPr = *cRr = 0;
        ZR_LOG(103, "<SKFNAV>Removed All Measurements - Ghosts\n");
        return;
    }
    auto removeWeak = [&]() {
        for (int sv = 1; sv <= 70; sv++) {
            const ZrMeSigMeas* m = m_pMsmt->GetMeas(uint16_t(sv), true);
            // A signal at exactly -154.5 is weak, in line with the test for a strong one above.
            if (!m || m->m_fSs > kWeak) continue;
            ZrPeSvDoppler& d = m_pMsmt->GetSvDoppler(sv);
            if (d.flags.IsMember(PR_SELECTED)) dropPr(sv, d, true);
            if (d.flags.IsMember(RR_SELECTED)) dropRr(sv, d, true);
        }
    };
    if (m_bVelValid && m_dSpeed > 6.67) removeWeak();
    // Tested on the count after the speed rule has run. If that rule already removed the weak
    // signals, their selection flags are gone and nothing is counted down twice.
    if (*cPr <= minPr) removeWeak();
    if (*cPr < 0) *cPr = 0;
    if (*cRr < 0) *cRr = 0;
}

// Returns how many entries were filled, 0 or 1, so a caller can add it to its index. The entry is
// cleared even when nothing is packed.
int ZrPeKF::PackSkfMeas_PR_SvId(ZrPeSkfMeas* out, int sv, bool useMs) {
    ZR_ASSERT(out != nullptr);
    out->Clear();
    if (sv < 1 || sv > 70) return 0;
    const ZrMeSigMeas* m = m_pMsmt->GetMeas(uint16_t(sv), true);
    if (!m) return 0;
    const ZrPeSvDoppler& d = m_pMsmt->GetSvDoppler(sv);
    out->kind = SKF_MEAS_PR;
    out->time = int32_t(m_pMsmt->GetMeasLms());
    out->svId = int16_t(sv);
    if (IsSbas(sv) || useMs) {
        // Milliseconds times metres per millisecond: 70 ms gives about 20985472 m.
        out->value = d.prMs * 299792.458;
        out->sigma = m->m_dRstUncSec * kC;
    } else {
        out->value = d.smoothedPr;
        out->sigma = d.smoothedPrSigma;
    }
    out->ss = m->m_fSs;
    out->used = out->used2 = 1;
    out->lPrIntMs = d.wholeMs;
    out->bitOffset = d.bitRemMs;
    return 1;
}

int ZrPeKF::PackSkfMeas_RR_SvId(ZrPeSkfMeas* out, int sv) {
    ZR_ASSERT(out != nullptr);
    out->Clear();
    if (sv < 1 || sv > 70) return 0;
    const ZrMeSigMeas* m = m_pMsmt->GetMeas(uint16_t(sv), true);
    if (!m) return 0;
    const ZrPeSvDoppler& d = m_pMsmt->GetSvDoppler(sv);
    out->kind = SKF_MEAS_RANGE_RATE;
    out->time = int32_t(m_pMsmt->GetMeasLms());
    out->svId = int16_t(sv);
    // Negated because a positive Doppler means the range is shrinking: 1e-6 gives about -299.8
    // m/s.
    out->value = m->m_dDoppler * -kC;
    out->sigma = m->m_dDopplerErr * kC;
    out->ss = m->m_fSs;
    out->used = 1;
    out->used2 = d.flags.IsMember(RR_SELECTED) ? 1 : 0;
    out->lPrIntMs = out->bitOffset = -1;
    return 1;
}

// Smaller keys are packed first. A signal below -154 costs 1e6, time code 0 below -140 costs 1e5,
// and probation costs 1e4 to 9e4, so an ordinary Doppler sigma only decides between satellites
// equal in the rest.
double ZrPeKF::GetMeasRankKey(const ZrMeSigMeas& m, const ZrPeMpProbationSv* probation, int count) {
    // Ten stands for no probation and makes that term zero.
    int n = 10;
    for (int i = 0; i < count && probation; i++) {
        if (probation[i].svId != int8_t(m.m_usSvId)) continue;
        const double age = double(int32_t(m_pMsmt->GetMeasLms() - uint32_t(probation[i].lms))) / 10000.0;
        // Age in steps of ten seconds: 30 s gives 3 and a cost of 70000, 4 s rounds to 0 and is
        // raised to 1 for 90000. The cap of 9 keeps a cost of at least 10000 on any listed
        // satellite.
        n = int(lround(age));
        if (n == 0) n = 1;
        if (n > 9) n = 9;
        break;
    }
    const double key = 1e6 * (m.m_fSs < -154.0f) + 1e5 * (m.m_lTimeCode == 0 && m.m_fSs < -140.0f) +
                       1e4 * (10 - n) + m.m_dDopplerErr * kC;
    // A Doppler sigma beyond any real one sorts last as it is; it needs no rounding.
    if (!(key < 1e12)) return isnan(key) ? 1e12 : key;
    // Rounded to four decimals, so sigma differences below that mostly do not affect the order.
    return double(int64_t(key * 10000.0 + 0.5)) * 1e-4;
}

int ZrPeKF::PackSkfMeas_RR(ZrPeSkfMeas* list, int budget, bool notExcluded, bool selected,
                           const ZrUtlSet96& skip) {
    // The list must have room for budget entries.
    ZR_ASSERT(list != nullptr);
    struct Cand {
        double key;
        int sv;
    } c[70];
    int n = 0;
    ZrPeMpProbationSv probation[12];
    const int onProbation = GetMpProbationSvs(probation);
    for (int sv = 1; sv <= 70; sv++) {
        if (!m_pMsmt->m_otMeasSvs.IsMember(uint32_t(sv)) || skip.IsMember(uint32_t(sv))) continue;
        const ZrPeSvDoppler& d = m_pMsmt->GetSvDoppler(sv);
        if (d.flags.IsNotMember(RR_PRESENT)) continue;
        if (notExcluded && d.flags.IsMember(RR_EXCLUDED)) continue;
        if (selected && d.flags.IsNotMember(RR_SELECTED)) continue;
        const ZrMeSigMeas* m = m_pMsmt->GetMeas(uint16_t(sv), true);
        if (!m) continue;
        c[n].key = GetMeasRankKey(*m, probation, onProbation);
        c[n].sv = sv;
        n++;
    }
    // Sorting comes before the budget is applied, so a small budget takes the best ranked
    // satellites and not the lowest numbers.
    zrpe_sort_by_key_asc(c, n);
    int packed = 0;
    for (int i = 0; i < n && packed < budget; i++)
        if (PackSkfMeas_RR_SvId(&list[packed], c[i].sv)) {
            // Marks the range rate as taken: a later call with notExcluded set passes over it,
            // until RestorePrs lifts the exclusion.
            m_pMsmt->GetSvDoppler(c[i].sv).flags.Insert(RR_EXCLUDED);
            packed++;
        }
    return packed;
}

// Signal 0x54 goes to the request state machine only when it registered a target: after a
// reset there is none, and the reset set is still handed back.
ZrUtlSet96 ZrPeKF::TakeSvsToReset() {
    // Copied and then cleared, so each request is handed out once.
    ZrUtlSet96 s = m_toReset;
    m_toReset.Clear();
    if (InFlightMode()) {
        // In flight mode every satellite outside m_flightKeep is added to the reset, unless the
        // hold is set.
        if (!m_bFlightSetHold)
            for (int sv = 1; sv <= 70; sv++)
                if (m_flightKeep.IsNotMember(uint32_t(sv))) s.Insert(uint32_t(sv));
        if (m_pEventTarget && m_pfnPost) m_pfnPost(m_pEventTarget, 0x54, 0);
    }
    return s;
}

// Elevations come from the satellites' Doppler records, which the filter writes at every
// update; a satellite without one counts as overhead.
void ZrPeKF::RemoveLowestElPrForFF(int8_t* cPr, int8_t* cFullPr) {
    if (m_bIgnoreRomAlm) return;
    // Needs at least two more than the minimum in one of the counts: with a minimum of 4, that is
    // 6. At most one satellite is dropped per call.
    if (!(*cPr > m_ucMinPrForFix + 1 || *cFullPr > m_ucMinPrForFix + 1)) return;
    int lowEl = 91, cand = 0;
    float strongest = -176.0f;
    for (int sv = 1; sv <= 70; sv++) {
        const ZrPeSvDoppler& d = m_pMsmt->GetSvDoppler(sv);
        const ZrMeSigMeas* m = m_pMsmt->GetMeas(uint16_t(sv), true);
        if (!m || d.flags.IsNotMember(PR_SELECTED) || d.flags.IsMember(PR_EXCLUDED)) continue;
        const int el = d.elevation > 0 ? d.elevation : 90;
        if (el < lowEl) {
            lowEl = el;
            cand = sv;
        }
        if (m->m_fSs > strongest) strongest = m->m_fSs;
    }
    // Goes on only if some signal reaches -140 and the lowest elevation is 10 or less. Here cand 0
    // means no selected pseudorange was found, so the lookups below get a valid number.
    if (!(strongest >= -140.0f) || lowEl > 10 || cand == 0) return;
    ZrPeSvDoppler& d = m_pMsmt->GetSvDoppler(cand);
    const bool full = d.flags.IsNotMember(PR_NEEDS_MS);
    // A full pseudorange is kept if dropping it would leave fewer full ones than the minimum.
    if (full && *cFullPr <= m_ucMinPrForFix) return;
    const ZrMeSigMeas* m = m_pMsmt->GetMeas(uint16_t(cand), true);
    // A low satellite is dropped only if its own signal is below -140; otherwise the selection
    // stays as it is.
    if (m->m_fSs < -140.0f) {
        ZR_LOG(103, "<SKFNAV>RemoveLowestElPrForFF exclude SV %d (el %d)\n", cand, lowEl);
        d.flags.Remove(PR_SELECTED);
        (*cPr)--;
        if (full) (*cFullPr)--;
    }
}

void ZrPeKF::CheckTunnelEntry() {
    // After an entry sets the hold to 6, six calls without a new trigger count it down to 0 and
    // the seventh clears m_bTunnel.
    if (m_sTunnelHold == 0)
        m_bTunnel = 0;
    else
        m_sTunnelHold--;
    uint32_t timeout = m_uTunnelTimeoutMs;
    if (m_ucDynClass != 0) {
        float strongest = -1000.0f;
        for (int sv = 1; sv <= 70; sv++) {
            if (!m_pMsmt->m_otMeasSvs.IsMember(uint32_t(sv))) continue;
            const ZrMeSigMeas* m = m_pMsmt->GetMeas(uint16_t(sv), true);
            if (m && m->m_fSs > strongest) strongest = m->m_fSs;
        }
        // With no measurement at all, strongest stays at -1000, so the 6 s limit applies then too.
        if (strongest < -154.5f) timeout = 6000;
    }
    const uint32_t now = m_pMsmt->GetMeasLms();
    // Zero means that no strong signal has been noted yet, which cannot count as a loss.
    const bool lost = m_uLastStrongLms != 0 && now - m_uLastStrongLms > timeout;
    const bool noFix = !m_bRareFixMode && m_uFixCount == 0;
    if (!lost && !noFix) return;
    // The latch limits the reacquisition and the terrain altitude to one time, while the tunnel
    // flag and hold below are renewed on each call that still meets a condition.
    if (lost && !m_bReacqAllLatch) {
        m_bReacqAllLatch = 1;
        for (int sv = 1; sv <= 70; sv++) m_toReacquire.Insert(uint32_t(sv));
        SetAltAsstFromTerrain(m_refLla.lat, m_refLla.lon, float(m_P.E(7, 7)), false);
        ZR_LOG(103, "<SKFNAV>Removed All Measurements - Tunnel Entry (kfposmgr.cpp) alt %.0f\n",
               m_altAsst.alt);
    }
    ZR_LOG(103, "<SKFNAV>In Tunnel Now %d\n", int(now - m_uLastStrongLms));
    m_bTunnel = 1;
    m_sTunnelHold = 6;
}
