/*
 * Turns the filter's latest fix into predicted Doppler and pseudorange for satellites 1 to 70, and
 * tracks how far each prediction can be relied on. kfAiding drives it: a satellite with a usable
 * state gets a list entry, ComputeAid fills in the prediction, which is collected unless the entry
 * is bad, and only then do CompareMsmtWithPrevAid and KfSatAid update the entry's state. A state
 * change therefore affects publication from the next call on. m_svs and the first m_ucCount slots
 * of m_entries describe the same satellites and must change together.
 */
#include "zrpe_kfaid.h"

#include <math.h>
#include <string.h>

#include "zrpe_kf.h"

namespace {
const double kC = 299792458.0;
// 1e9 / kC: a speed of 1 m/s is a Doppler ratio of about 3.336 ppb.
const double kPpbPerMps = 3.33564095198152;
}  // namespace

// A ratio, compared with the drift sigma over c: 10 ppb, or about 3 m/s.
f32 zrpe_kfaid_osc_limit() {
    return 1e-8f;
}

void ZrPeKfAidEntry::Clear() {
    state = kFree;
    memset(&aid, 0, sizeof aid);
    orbitKind = 4;
    m_ulLastMsmtLms = 0;
    aidTime = 0;
    // -1 means no known issue, so the first KfSatAid call on a fresh entry cannot report an
    // ephemeris change.
    ephX = ephY = -1;
    consistent = 0;
}

char ZrPeKfAidEntry::Letter() const {
    switch (state) {
        case kUnverified:
            return 'U';
        case kVerified:
            return 'V';
        case kBad:
            return 'B';
        default:
            return 'X';
    }
}

ZrPeKfAid::ZrPeKfAid(ZrPeKF* kf) : m_bEnabled(0), m_pKf(kf), m_table(), m_ucCount(0) {
    for (ZrPeKfAidEntry& e : m_entries) e.Clear();
}

int ZrPeKfAid::Index(int sv) const {
    for (int i = 0; i < m_ucCount; ++i)
        if (m_entries[i].aid.svId == sv) return i;
    return -1;
}

ZrPeKfAidEntry* ZrPeKfAid::Find(int sv) {
    const int i = Index(sv);
    return i < 0 ? nullptr : &m_entries[i];
}

// Does not look for duplicates: the caller checks m_svs first. Returns 0 when all kMax slots are
// taken.
int ZrPeKfAid::AddToList(int sv) {
    if (m_ucCount >= kMax) {
        ZR_LOG(3, "ZrPeKfAid::AddToList(%hu) no room %u > %d\n", (unsigned short)sv, (unsigned)m_ucCount,
               (int)kMax);
        return 0;
    }
    m_svs.Insert((u32)sv);
    ZrPeKfAidEntry& e = m_entries[m_ucCount++];
    e.Clear();
    e.state = ZrPeKfAidEntry::kUnverified;
    e.aid.svId = (u8)sv;
    return 1;
}

void ZrPeKfAid::RemoveFromList(int sv) {
    const int i = Index(sv);
    ZR_ASSERT(i >= 0 && i < m_ucCount);
    m_svs.Remove((u32)sv);
    --m_ucCount;
    // The last entry fills the gap, so slot order is not kept, and a pointer or index obtained
    // before the removal may now mean another satellite.
    m_entries[i] = m_entries[m_ucCount];
    m_entries[m_ucCount].Clear();
}

void ZrPeKfAid::ComputeAid(ZrPeKfAidEntry* e, const ZrPeZrhPoint& pt, const ZrPeSatState& s, double vN,
                           double vE, double hSigma, double vSigma, double dopSigmaPpb) {
    ZR_ASSERT(e->state != ZrPeKfAidEntry::kFree);
    e->aidTime = m_pKf->m_pMsmt->GetMeasLms();
    ZrPeMatrix losE, losN;
    double az = 0, el = 0;
    const double rho = m_pKf->SatPos()->ComputeAzElRange(s, pt.ecef, pt.lla.lat, pt.lla.lon, pt.lla.alt,
                                                         &losE, &losN, &az, &el, nullptr);
    const double vs = s.vx * *losE.AtFlat(1) + s.vy * *losE.AtFlat(2) + s.vz * *losE.AtFlat(3);
    const double vu = vN * *losN.At(1, 1) + vE * *losN.At(2, 1);
    // The receiver's own clock drift is not included, nor its clock offset in the range below;
    // CompareMsmtWithPrevAid applies both before comparing.
    e->aid.doppler = (kC * s.clkDrift - vs + vu) / kC;
    e->aid.dopplerUnc = dopSigmaPpb * 1e-9;
    e->aid.range = (rho - kC * s.clkBias) / kC;
    const double r = el * ZRPE_DEG2RAD;
    double prs = (hSigma * cos(r) + vSigma * sin(r)) / kC;
    // 6.67e-7 s is about 200 m. Above that the window opens to a full millisecond: a 300 m
    // horizontal sigma at elevation 0 gives 1.0e-6 s and so becomes 0.001.
    if (prs > 6.67e-7) prs = 0.001;
    e->aid.window = prs;
    e->aid.azimuth = az;
    e->aid.elevation = el;
}

void ZrPeKfAid::CompareMsmtWithPrevAid(ZrPeKfAidEntry* e, const ZrMeSigMeas* m, double driftRatio,
                                       const ZrPeSvDoppler& d, double clockMs) {
    // Cleared first, so that each early return leaves the entry unconfirmed.
    e->consistent = 0;
    if (e->aidTime == 0 || !m) return;
    // A record of another epoch than the aid's cannot confirm it: the daemon goes on.
    if (e->aidTime != d.timeTag) {
        ZR_LOG(167, "CompareMsmtWithPrevAid: SvId:%02d aid time %lu, Doppler record time %lu: not compared\n",
               (int)e->aid.svId, (unsigned long)e->aidTime, (unsigned long)d.timeTag);
        return;
    }
    const double aidPpb = (e->aid.doppler - driftRatio) * 1e9, measPpb = m->m_dDoppler * 1e9;
    const double dDop = fabs(aidPpb - measPpb);
    const double pred = zrpe_remainder(e->aid.range * 1000.0 + clockMs, 1.0, 3);
    const double dPr = fabs(pred - d.prMs);
    // 0.0005 ms of code phase is about 150 m, and 50 ppb about 15 m/s; both limits are inclusive.
    e->consistent = dDop <= 50.0 && dPr <= 0.0005;
    ZR_LOG(167, "CompareMsmtWithPrevAid:  SvId:%02d DopplerPpb: Aid %.4f (%.4f) Meas %.4f (%.4f) %f\n",
           (int)e->aid.svId, aidPpb, e->aid.dopplerUnc * 1e9, measPpb, m->m_dDopplerErr * 1e9, dDop);
    ZR_LOG(167, "CompareMsmtWithPrevAid: SvId:%02d PRms: Aid %.9f Meas %.9f\n", (int)e->aid.svId, pred,
           d.prMs);
    ZR_LOG(167, "CompareMsmtWithPrevAid: SvId:%02d %f %f %s\n", (int)e->aid.svId, dDop, dPr,
           e->consistent ? "OK" : "BAD");
}

void ZrPeKfAid::KfSatAid(ZrPeKfAidEntry* e, u32 time, s32 orbitKind, bool measured, s32 x, s32 y) {
    const int sv = e->aid.svId;
    ZR_LOG(167, "KfSatAid:  SvId:%02d  State:%c", sv, e->Letter());
    bool changed;
    // An unknown issue on either side is no evidence of change. As x is stored below even when it
    // is -1, the sequence 5, -1, 6 passes unnoticed.
    if (x == -1 || e->ephX == -1)
        changed = false;
    else if (sv >= 52 && sv <= 65)
        changed = x == 1;
    else if (!((sv >= 1 && sv <= 32) || (sv >= 66 && sv <= 70)))
        changed = false;
    else
        changed = x != e->ephX || y != e->ephY;
    switch (e->state) {
        case ZrPeKfAidEntry::kVerified:
            // Elapsed time is not checked here: without a new measurement, consistent keeps its
            // last value and the entry can stay verified.
            if (orbitKind != e->orbitKind || changed || !e->consistent)
                e->state = ZrPeKfAidEntry::kUnverified;
            break;
        case ZrPeKfAidEntry::kBad:
            if (measured && e->consistent) e->state = ZrPeKfAidEntry::kVerified;
            break;
        case ZrPeKfAidEntry::kUnverified:
            if (measured && e->consistent) {
                e->state = ZrPeKfAidEntry::kVerified;
            } else {
                // Measured from the previous measurement, since m_ulLastMsmtLms is updated only
                // after the switch. Last measured at 100000, an entry survives at 220000 and turns
                // bad at 220001. One never measured counts from 0, so it turns bad on its first
                // call once time exceeds 120000.
                const u32 since = time - e->m_ulLastMsmtLms;
                ZR_LOG(167, " m_ulLastMsmtLms %lu ulTimeStampLms %lu ulTimeSinceLastMsmtLms %lu ",
                       (unsigned long)e->m_ulLastMsmtLms, (unsigned long)time, (unsigned long)since);
                if (since > 120000) e->state = ZrPeKfAidEntry::kBad;
            }
            break;
        default:
            break;
    }
    if (measured) e->m_ulLastMsmtLms = time;
    e->orbitKind = orbitKind;
    e->ephX = x;
    e->ephY = y;
    ZR_LOG(167, " %c\n", e->Letter());
}

void ZrPeKfAid::kfAiding(ZrPeKfAidTable* out) {
    ZrPeKF& kf = *m_pKf;
    const ZrPeKF::ZrPeRtSol& rt = kf.m_rt;
    memset(&m_table, 0, sizeof m_table);
    const u32 now = kf.m_pMsmt->GetMeasLms();
    // A fix less than two minutes old at more than 13.8 m/s enables aiding whatever the position
    // error, and fixes the Doppler sigma at 1 ppb below.
    const bool fast = kf.m_uLastFixLms != 0 && now >= kf.m_uLastFixLms && now - kf.m_uLastFixLms <= 119999 &&
                      rt.speedValid && rt.speed > 13.8;
    if (rt.estPosErr <= 50.0 || fast)
        m_bEnabled = 1;
    else if (rt.estPosErr > 400.0)
        m_bEnabled = 0;
    ZrPeKfSatAid collected[kMax];
    int n = 0;
    if (m_bEnabled && !(rt.driftSigma / kC > (double)zrpe_kfaid_osc_limit())) {
        const double vN = rt.speed * cos(rt.heading), vE = rt.speed * sin(rt.heading);
        // Never below 10 ppb when not fast: a drift sigma of 2 m/s with a speed variance of 12
        // gives 4 m/s, about 13.3 ppb.
        const double dopPpb =
            fast ? 1.0 : fmax(10.0, sqrt(rt.driftSigma * rt.driftSigma + rt.speedVar) * kPpbPerMps);
        // A variance that came out slightly negative would otherwise make the sigma NaN.
        const double vSigma = sqrt(fmax(kf.m_P.E(7, 7), 0.0));
        ZrPeZrhPoint pt;
        memset(&pt, 0, sizeof pt);
        pt.lla = {rt.lat, rt.lon, rt.alt};
        zrpe_lla_to_ecef(&pt.ecef, &pt.lla);
        pt.clock = kf.m_dBc;
        pt.timeOffset = rt.dts / 1000.0;
        // dts is in milliseconds: 3.7 takes 3 ms off lms here, while timeOffset holds 0.0037 s.
        const u32 t = rt.lms - (u32)rt.dts;
        for (int sv = 1; sv <= 70 && n < kMax; ++sv) {
            ZrPeSatState s;
            s.Clear();
            if (kf.GetSatState(sv, t, pt, &s, true) != 0) {
                // Dropping the entry also drops its trust, so a satellite that returns starts
                // again as unverified.
                if (m_svs.IsMember((u32)sv)) RemoveFromList(sv);
                continue;
            }
            if (!m_svs.IsMember((u32)sv) && !AddToList(sv)) continue;
            const int i = Index(sv);
            ZR_ASSERT(i >= 0 && i < kMax);
            ZrPeKfAidEntry* e = &m_entries[i];
            ComputeAid(e, pt, s, vN, vE, rt.estPosErr, vSigma, dopPpb);
            if (e->aid.elevation < -0.5) {
                RemoveFromList(sv);
                continue;
            }
            // Unverified entries are published too. The copy is taken before KfSatAid runs, so a
            // new satellite goes out once even if it turns bad in this pass.
            if (e->state != ZrPeKfAidEntry::kBad) {
                collected[n++] = e->aid;
                ZR_LOG(
                    167,
                    "KfAiding SvId:%02d  PR_milliSec:%.6f (%.6f)  DoppPpb:%+.6f (%.6f)  Az:%.1f  El:%.1f\n",
                    sv, e->aid.range * 1000.0, e->aid.window * 1000.0, e->aid.doppler * 1e9,
                    e->aid.dopplerUnc * 1e9, e->aid.azimuth, e->aid.elevation);
            }
            s32 x = -1, y = -1;
            kf.GetEphIssue(sv, &x, &y);
            const bool measured = kf.m_pMsmt->m_otMeasSvs.IsMember((u32)sv);
            // The aid compared is the one ComputeAid has just filled in, stamped with the current
            // measurement time, which the Doppler record's timeTag must equal.
            if (measured)
                CompareMsmtWithPrevAid(e, kf.m_pMsmt->GetMeas((u16)sv, true), rt.drift / kC,
                                       kf.m_pMsmt->GetSvDoppler(sv), kf.m_dBc / kC * 1000.0);
            KfSatAid(e, rt.lms, s.kind, measured, x, y);
        }
        // With nothing collected, m_table stays zeroed and the range-aid generator is not called.
        if (n == 0) {
            ZR_LOG(99, "<SKFNAV> Err in kfAiding, kfAid not updt.\n");
        } else {
            const bool moving = rt.speed > (double)13.34f;
            ZR_LOG(103,
                   "<SKFNAVAID> KfAidingRrOsc: NbSats:%d  RrOscPpb:%+.0f (%.0f)ppb  Dyn:%s  Spd:%.0fkph\n", n,
                   rt.drift / kC * 1e9, rt.driftSigma / kC * 1e9, moving ? "MOVING" : "STATIC", rt.speed);
            m_table.count = (s16)n;
            for (int k = 0; k < n; ++k) m_table.entry[k] = collected[k];
            ZrPeRangeAidGen* ra = kf.m_pAsst ? kf.m_pAsst->m_pRangeAid : nullptr;
            if (ra) ra->KfUpdate(rt.lms, &m_table, rt.drift / kC, rt.driftSigma / kC, moving);
        }
    }
    // Also reached when aiding is off or the drift is too uncertain; the caller then gets a table
    // with count 0.
    if (out) *out = m_table;
}
