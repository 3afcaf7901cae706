/*
 * Keeps a small table of predicted range, Doppler and search window per satellite, with m_aIndex
 * mapping SV ids to slots. Entries come from acquisition assistance, from the factory test, or
 * from AddSatAid, which computes them from satellite states and the assisted position; KfUpdate
 * overwrites those already held. RecomputeAiding is the periodic step: it carries all entries
 * forward from m_uLastLms, adds satellites whose data is new and refreshes one more in turn.
 * Ranges are negative travel times in seconds and Dopplers are fractions of the carrier, whatever
 * the source. Entries of source 2 survive a partial clear.
 */
#include "zrpe_rangeaidgen.h"

#include <math.h>
#include <string.h>

#include "asstmgr/zrpe_asstmgr.h"
#include "poscomp/zrpe_satpos.h"
#include "timemgr/zrpe_timemgr.h"
#include "zrsettings.h"
#include "zrutl_log.h"

static void zrpe_rangeaidgen_hook(void) {}

namespace {
const double kC = 299792458.0;
// Fractions of the carrier, the rate per second: 3e-6 is 3000 ppb, about 4726 Hz at 1575.42 MHz.
// AddSatAid drops an entry beyond either limit, KfUpdate one beyond the first.
const double kMaxDoppler = 3e-6, kMaxRate = 4e-9;

// First guess of the signal's travel time, used before a range is known; AddSatAid refines it.
u32 TravelMs(int sv) {
    if (sv >= 52 && sv <= 65) return 73;
    if (sv >= 33 && sv <= 51) return 125;
    if (sv >= 66 && sv <= 70) return 129;
    return 77;
}

// Zero stands for no source. In these sets 1 selects ephemeris and 2 almanac, which is not the
// numbering of an entry's source field.
ZrUtlSet96 Sources(u32 a, u32 b = 0) {
    ZrUtlSet96 s;
    if (a) s.Insert(a);
    if (b) s.Insert(b);
    return s;
}
}  // namespace

// GLONASS SV ids stand for frequency channels, not satellites: 52 is channel -7 at 1598.0625 MHz
// and 65 is channel +6. The others share one carrier.
double zrpe_carrier_hz(int sv) {
    if (sv >= 52 && sv <= 65) return 1602e6 + 0.5625e6 * (sv - 59);
    return 1575.42e6;
}

ZrPeRangeAidGen::ZrPeRangeAidGen(ZrPeTimeManager* time, ZrPeSatPos* satPos, ZrPeAsstMgr* asst,
                                 ZrSettings* settings)
    : m_pTime(time),
      m_pSatPos(satPos),
      m_header(),
      m_aEntry(),
      m_pAsst(asst),
      m_pSettings(settings),
      m_uCursor(1),
      m_uLastLms(0),
      m_uLastUnc(0xFFFFFFFFu),
      m_kf(),
      m_uKfLms(0),
      m_bForceNormal(0),
      m_bWokeFromSleep(0) {
    CheckPatch(zrpe_rangeaidgen_hook);
    // Slots and index must be marked free before Reset, because its Clear looks entries up through
    // them.
    for (ZrPeRangeAid& e : m_aEntry) e.svId = 0x0FFF;
    memset(m_aIndex, -1, sizeof m_aIndex);
    // An uncertainty of a whole week for GPS and a whole day for GLONASS means the time is
    // unknown.
    m_header = {0, 604800, 0, 86400, 0};
    Reset(true);
    ZR_LOG(71, "ZrPeRangeAidGen created\n");
}

// With all false, entries of source 2 stay. m_uLastLms is left alone, so what remains is still
// carried forward from the right moment.
void ZrPeRangeAidGen::Reset(bool all) {
    m_uCursor = 1;
    m_processed.Clear();
    for (u32& t : m_auGeoStart) t = 0xFFFFFFFFu;
    if (m_pSatPos != nullptr)
        for (int sv = 1; sv <= 70; sv++) m_pSatPos->DropCachedSat(sv);
    Clear(all);
    if (m_pAsst != nullptr) m_pAsst->m_waas.m_bAidUpdate = 1;
    // All ones makes the next RecomputeAiding see a large improvement in time, whatever the new
    // uncertainty is in practice.
    m_uLastUnc = 0xFFFFFFFFu;
    m_kfUpdated.Clear();
    m_uKfLms = 0;
}

ZrPeRangeAid* ZrPeRangeAidGen::Find(int sv) {
    if (sv < 1 || sv > 70 || m_aIndex[sv] < 0) return nullptr;
    return &m_aEntry[m_aIndex[sv]];
}

// A satellite already held gets its present entry back with the old values in it; a new one gets a
// zeroed slot. Null means a bad id or a full table, so callers must check.
ZrPeRangeAid* ZrPeRangeAidGen::Add(int sv) {
    if (sv < 1 || sv > 70) return nullptr;
    if (ZrPeRangeAid* e = Find(sv)) return e;
    for (int i = 0; i < kEntries; i++) {
        if (m_aEntry[i].svId != 0x0FFF) continue;
        m_aEntry[i] = ZrPeRangeAid();
        m_aEntry[i].svId = (s16)sv;
        m_aEntry[i].source = 4;
        m_aIndex[sv] = (s8)i;
        return &m_aEntry[i];
    }
    return nullptr;
}

// Slot and index are released together, as Find trusts the index alone. The slot may be reused by
// the next Add, so pointers to it must not be kept.
void ZrPeRangeAidGen::Remove(int sv) {
    ZrPeRangeAid* e = Find(sv);
    if (e == nullptr) return;
    e->svId = 0x0FFF;
    m_aIndex[sv] = -1;
}

void ZrPeRangeAidGen::Clear(bool all) {
    bool left = false;
    for (int sv = 1; sv <= 70; sv++) {
        ZrPeRangeAid* e = Find(sv);
        if (e == nullptr) continue;
        if (all || e->source != 2)
            Remove(sv);
        else
            left = true;
    }
    // The header time is forgotten only when no entry is left that depends on it.
    if (!left) {
        m_header.gpsTime = m_header.glnsTime = 0;
        m_header.gpsTimeUnc = 604800;
        m_header.glnsTimeUnc = 86400;
    }
}

bool ZrPeRangeAidGen::HasSatAid() const {
    for (const ZrPeRangeAid& e : m_aEntry)
        if (e.svId != 0x0FFF) return true;
    return false;
}

// Five or more GPS satellites are needed, counting entries of source 1 and 2 only.
bool ZrPeRangeAidGen::HasEnoughAid() const {
    int n = 0;
    for (int sv = 1; sv <= 32; sv++) {
        const s8 i = m_aIndex[sv];
        if (i >= 0 && (m_aEntry[i].source == 1 || m_aEntry[i].source == 2)) n++;
    }
    return n > 4;
}

void ZrPeRangeAidGen::SetAsstAcq(const ZrAsstAcqRecord& rec) {
    m_processed.Clear();
    u32 lms = m_pTime ? m_pTime->m_uCurrentLms : 0;
    if (m_pTime != nullptr && m_pTime->HasTime() && m_pTime->m_state.gpsValid) {
        ZrPeGpsTime g;
        m_pTime->LmsToGps(lms, &g);
        // The record gives only a time of week, so the current week completes it. The chip time
        // found becomes m_uLastLms, and the next RecomputeAiding propagates the entries from the
        // moment they were valid.
        m_pTime->GetLmsFromGpsTime(&lms, {rec.refTowMs, g.week, 0});
    }
    m_uLastLms = lms;
    m_header.gpsTime = double(float(rec.refTowMs) / 1000.0f);
    m_header.gpsTimeUnc = 1.0;
    static const int kWindowChips[16] = {512, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 192};
    const int n = rec.count < 14 ? rec.count : 14;
    for (int i = 0; i < n; i++) {
        const ZrAsstAcqRecord::Entry& a = rec.entry[i];
        int sv = 0;
        // PRN fields 0 to 31 become SV ids 1 to 32, 119 to 137 become 33 to 51, and 192 to 196
        // become 66 to 70. Anything else is skipped.
        if (a.prn >= 0 && a.prn <= 31)
            sv = a.prn + 1;
        else if (a.prn >= 119 && a.prn <= 137)
            sv = a.prn - 86;
        else if (a.prn >= 192 && a.prn <= 196)
            sv = a.prn - 126;
        if (sv == 0) continue;  // no SV id of ours
        ZrPeRangeAid* e = Add(sv);
        if (e == nullptr) continue;
        const double carrier = zrpe_carrier_hz(sv);
        e->source = 2;
        e->ageMs = 0;
        e->flags = 0;
        // The field counts steps of 2.5 Hz; dividing by the carrier gives the fraction used
        // throughout the table.
        e->doppler = a.doppler * 2.5 / carrier;
        e->flags |= 1u << 4;
        if (a.hasAzEl) {
            // Steps of 11.25 degrees, taken at the middle of the step: index 8 covers 90 to 101.25
            // and gives (360 + 22) >> 2 = 95.
            e->azimuth = (s16)((a.azIndex * 45 + 22) >> 2);
            e->elevation = (s16)((a.elIndex * 45 + 22) >> 2);
            e->flags |= (1u << 6) | (1u << 7);
        } else {
            e->azimuth = e->elevation = 0;
        }
        // Rate and uncertainty are taken only as a pair. Rate index 63 means 0.5 Hz/s and
        // uncertainty index 2 means 50 Hz; flag bit 5 tells that the rate is real rather than a
        // filler 0.
        if (a.hasDopplerRate && a.dopplerUncIndex != 0) {
            e->dopplerRate = (a.dopplerRateIndex / 42.0 - 1) / carrier;
            e->dopplerUnc = (200.0 / ldexp(1.0, a.dopplerUncIndex)) / carrier;
            e->flags |= 1u << 5;
        } else {
            e->dopplerRate = 0;
            e->dopplerUnc = 6e-9;
        }
        // The phase is known only modulo 80 ms, so the travel time is placed at 40 ms or more. Bit
        // 0, code 10 and chip phase 0 make 11 ms, thus 69 ms of travel; bit 3, code 0 and chip
        // phase 1023 make 60 ms, thus 20 ms, which becomes 100.
        double t = (a.bitNumber * 20 + a.intCodePhase + (1023 - a.codePhase) / 1023.0) / -1000.0 + 0.08;
        if (t < 0.04) t += 0.08;
        e->range = -t;
        const int wi = a.windowIndex >= 0 && a.windowIndex < 16 ? a.windowIndex : 0;
        // Chips to seconds, at 1023 chips per millisecond: 4 chips are about 3.9 microseconds. An
        // index out of range falls back to the widest window, 512 chips.
        e->window = kWindowChips[wi] / 1023.0 / 1000.0;
        e->flags |= (1u << 1) | (1u << 2) | (1u << 3);
    }
}

void ZrPeRangeAidGen::SetFactoryTestAid(int sv, int mode) {
    ZrPeRangeAid* e = Add(sv);
    ZR_ASSERT(e != nullptr);
    e->range = e->doppler = e->dopplerUnc = e->dopplerRate = 0;
    e->window = 1.0;
    e->azimuth = 90;
    e->elevation = 45;
    // Source 2 protects the test entry from the partial clears that RecomputeAiding and Regenerate
    // make.
    e->source = 2;
    e->flags = (1u << 1) | (1u << 3) | (1u << 4) | (1u << 7);
    m_header.testFlag = 1;
    if (mode == 4) {
        e->flags |= 1u << 2;
        e->window = m_header.gpsTimeUnc = m_header.glnsTimeUnc = 0.000495;
    }
}

// Takes over the filter's table for satellites that already have an entry; it never adds one. The
// ids go into m_kfUpdated, which spares them the next recomputation and the minimum window, but
// only while m_uKfLms equals the current chip time.
void ZrPeRangeAidGen::KfUpdate(u32 lms, const ZrPeKfAidTable* t, double oscOffset, double oscUnc,
                               bool setDyn) {
    ZR_ASSERT(t != nullptr);
    m_uKfLms = lms;
    m_kf = *t;
    m_kfUpdated.Clear();
    for (int i = 0; i < t->count && i < 36; i++) {
        const ZrPeKfAidTable::Entry& k = t->entry[i];
        ZrPeRangeAid* e = Find(k.svId);
        if (e == nullptr) continue;
        if (fabs(k.doppler) > kMaxDoppler) {
            ZR_LOG(143, "AddRngAid: Removing aiding for SVID %02d due to bad doppler %.1f ppb\n", (int)k.svId,
                   k.doppler * 1e9);
            // An entry of source 1 with an impossible Doppler casts doubt on the data behind it,
            // so the ephemeris is marked as well. Otherwise the same bad aiding could be computed
            // again.
            if (e->source == 1) {
                ZR_LOG(143,
                       "Invalid doppler aiding came from ephemeris - telling EphMgr to mark it unverified\n");
                if (m_pAsst) m_pAsst->MarkEphUnverified(k.svId);
            }
            Remove(k.svId);
            continue;
        }
        e->doppler = k.doppler;
        e->dopplerUnc = k.dopplerUnc;
        // The filter's range is positive, while the table holds negative travel times.
        e->range = -k.range;
        e->window = k.window;
        e->elevation = (s16)zrutl_round(k.elevation);
        e->azimuth = (s16)trunc(k.azimuth + 0.5);
        e->ageMs = 0;
        ZR_LOG(
            167,
            "KfUpdate: SvId:%02d  Lms:%lu  Lms1:%lu  PR:%.9f (%.9f)  DoppPpb:%+8.2f (%.2f)  Az:%d  El:%d\n",
            (int)k.svId, (unsigned long)lms, (unsigned long)m_uLastLms, e->range, e->window, e->doppler * 1e9,
            e->dopplerUnc * 1e9, (int)e->azimuth, (int)e->elevation);
        m_kfUpdated.Insert(k.svId);
    }
    if (m_pAsst != nullptr) {
        m_pAsst->m_osc.SetOscOff(oscOffset, oscUnc);
        if (setDyn) m_pAsst->m_asstPos.SetUserDyn(ZRPE_DYN_MOVING);
    }
}

// Tells whether a satellite is worth aiding; time and a position are needed first. A cached state
// with a held entry answers by the entry's elevation. Otherwise, if the set contains 1,
// IsSatVisible decides alone, and the almanac and SBAS branches below serve sets with 2 but not 1.
bool ZrPeRangeAidGen::IsSatAidable(int sv, u32 lms, const ZrUtlSet96& sources) {
    if (m_pAsst == nullptr || m_pTime == nullptr || !m_pTime->HasTime()) return false;
    ZrPeEcef user;
    if (!m_pAsst->m_asstPos.GetEcef(&user)) return false;
    if (m_pSatPos != nullptr && m_pSatPos->FindCachedSat(sv, lms))
        if (const ZrPeRangeAid* e = Find(sv)) return e->elevation >= 0;
    if (sources.IsMember(1)) return m_pAsst->IsSatVisible(sv, lms, user) != 0;
    if (!sources.IsMember(2)) return false;
    int kind = 5, number = 0;
    if (sv >= 1 && sv <= 32) {
        kind = 0;
        number = sv;
    } else if (sv >= 66 && sv <= 70) {
        kind = 3;
        number = sv - 65;
    }
    if (kind == 0 || kind == 3) {
        ZrPeAlmanac a;
        if (!m_pAsst->m_alm.GetAlmanac(kind, number, &a, true)) return false;
        s32 t = 0;
        m_pTime->GetSecondsSince(&t, lms, {a.toa * 1000u, a.week, 256}, nullptr);
        return m_pAsst->m_alm.IsAboveHorizon(kind, t, user, a);
    }
    // Two satellites on opposite sides of an orbit can share a GLONASS channel, so each slot on it
    // is tried and one above the horizon is enough.
    if (sv >= 52 && sv <= 65) {
        int slots[2];
        const int n = m_pAsst->m_alm.FindGlnsSlotsByChannel(sv - 59, slots);
        for (int i = 0; i < n; i++) {
            ZrPeAlmanac a;
            if (!m_pAsst->m_alm.GetAlmanac(2, slots[i], &a, true)) continue;
            s32 t = 0;
            m_pTime->GetSecondsSince(&t, lms, {a.toa * 1000u, a.week, 256}, nullptr);
            if (m_pAsst->m_alm.IsAboveHorizon(2, t, user, a)) return true;
        }
    }
    if (sv >= 33 && sv <= 51) {
        const ZrSatAidEntry* g = GeoAid(sv);
        // The elevation is kept in an unsigned field, and the cast restores its sign; without it a
        // satellite below the horizon would look high.
        return g != nullptr && (s16)g->m_usAux2 > 5;
    }
    return false;
}

const ZrSatAidEntry* ZrPeRangeAidGen::GeoAid(int sv) const {
    if (m_pAsst == nullptr) return nullptr;
    for (const ZrSatAidEntry& e : m_pAsst->m_waas.m_geoAid.m_aotStorage)
        if (e.m_usSvId == sv) return &e;
    return nullptr;
}

// Returns -90 when the elevation cannot be found, so an unknown satellite never beats one with a
// real elevation in MakeRoom.
s8 ZrPeRangeAidGen::GetSatElevation(int sv, u32 lms, const ZrUtlSet96& sources) {
    if (sv >= 33 && sv <= 51) {
        const ZrSatAidEntry* g = GeoAid(sv);
        return g != nullptr ? (s8)(s16)g->m_usAux2 : (s8)-90;
    }
    if (m_pAsst == nullptr || m_pSatPos == nullptr) return -90;
    ZrPeEcef user;
    ZrPeLla lla;
    if (!m_pAsst->m_asstPos.GetEcef(&user) || !m_pAsst->m_asstPos.GetLla(&lla)) return -90;
    double travel = TravelMs(sv) / 1000.0;
    ZrPeSatState s;
    if (!m_pSatPos->GetSatPos(sv, lms - TravelMs(sv), travel, &s, sources, false)) return -90;
    double az = 0, el = -90;
    m_pSatPos->ComputeAzElRange(s, user, lla.lat, lla.lon, lla.alt, nullptr, nullptr, &az, &el, nullptr);
    return (s8)zrutl_round(el);
}

// Computes one entry afresh for time lms. The slot is taken first and given back if no satellite
// state is found or the result is implausible. A known position is a precondition, checked by the
// callers here beforehand.
bool ZrPeRangeAidGen::AddSatAid(int sv, u32 lms, const ZrUtlSet96& sources) {
    ZrPeRangeAid* e = Add(sv);
    if (e == nullptr || m_pSatPos == nullptr || m_pAsst == nullptr) return false;
    u32 flags = 0;
    if (m_pSatPos->CheckSatDataState(sv)) flags |= 1u << 8;
    double travel = TravelMs(sv) / 1000.0;
    ZrPeSatState s;
    if (!m_pSatPos->GetSatPos(sv, lms - TravelMs(sv), travel, &s, sources, true)) {
        Remove(sv);
        return false;
    }
    // Unless feature 6 is on, entries of kind 4 get aiding for five minutes, then none until ten
    // minutes have passed since the start. With a start at 1000000, a call at 1200000 is served,
    // one at 1400000 is refused and one at 1700000 starts a new period.
    if (s.kind == 4 && !(m_pSettings != nullptr && m_pSettings->features.IsMember(6))) {
        u32& t = m_auGeoStart[sv];
        if (t == 0xFFFFFFFFu || lms < t || lms - t > 600000u) {
            t = lms;
        } else if (lms - t > 300000u) {
            Remove(sv);
            return false;
        }
    }
    ZrPeEcef user;
    ZrPeLla lla;
    ZR_ASSERT(m_pAsst->m_asstPos.GetEcef(&user));
    m_pAsst->m_asstPos.GetLla(&lla);
    // Light time: the state at the moment of transmission.
    double r = m_pSatPos->ComputeRange(s, user, nullptr);
    double az = 0, el = 0;
    ZrPeMatrix los;
    // The range from the nominal travel time gives a better travel time, twice over. A range of
    // 21000 km is 70.05 ms, so the state is taken 70 ms before lms, with the exact value passed
    // beside it. Angles and line of sight are needed only from the second, better state.
    for (int i = 0; i < 2; i++) {
        travel = r / kC;
        if (!m_pSatPos->GetSatPos(sv, lms - u32(trunc(travel * 1000)), travel, &s, sources, true)) {
            Remove(sv);
            return false;
        }
        if (i == 0)
            r = m_pSatPos->ComputeRange(s, user, nullptr);
        else
            r = m_pSatPos->ComputeAzElRange(s, user, lla.lat, lla.lon, lla.alt, &los, nullptr, &az, &el,
                                            nullptr);
    }
    const double lx = *los.At(1, 1), ly = *los.At(1, 2), lz = *los.At(1, 3);
    e = Find(sv);
    // The satellite's clock bias and drift are taken out of range and range rate. A satellite
    // receding at 600 m/s, with no drift, gets a Doppler of about -2001 ppb.
    e->range = -(r - kC * s.clkBias) / kC;
    e->doppler = -(lx * s.vx + ly * s.vy + lz * s.vz - kC * s.clkDrift) / kC;
    const s32 kind = s.kind;
    flags |= (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 6) | (1u << 7);
    if (kind == 1 || kind == 2 || kind == 3 || kind == 5) {
        double rate[2] = {0, 0};
        for (int k = 0; k < 2; k++) {
            ZrPeSatState t;
            double tt = travel;
            if (!m_pSatPos->GetSatPos(sv, k == 0 ? lms - 1000 : lms + 1000, tt, &t, sources, true)) continue;
            ZrPeMatrix l;
            m_pSatPos->ComputeAzElRange(t, user, lla.lat, lla.lon, lla.alt, &l, nullptr, nullptr, nullptr,
                                        nullptr);
            rate[k] = *l.At(1, 1) * t.vx + *l.At(1, 2) * t.vy + *l.At(1, 3) * t.vz;
        }
        // Range rates one second before and one after lead to the slope, hence the factor 0.5 for
        // a span of 2 s.
        e->dopplerRate = -(rate[1] - rate[0]) * 0.5 / kC;
        flags |= 1u << 5;
        ZrAsstPos p;
        const u32 src = m_pAsst->m_asstPos.CopyPosition(&p);
        double h = p.horAcc, v = p.verAcc;
        // A position from NVRAM may be out of date, so its errors are taken as at least 3000 m
        // across and 300 m in height.
        if (src == ZRPE_POS_FROM_NVRAM) {
            h = fmax(h, 3000.0);
            v = fmax(v, 300.0);
        }
        const double elr = el * 3.14159265358979 / 180;
        // The position error is projected onto the line of sight. At 30 degrees elevation, 3000 m
        // and 300 m give 2598 + 150 = 2748 m, or 9.2 microseconds.
        e->window = (cos(elr) * h + sin(elr) * v) / kC;
        e->dopplerUnc = sqrt(h * h + v * v) * 0.00019 / kC;
    } else {
        ZR_ASSERT(kind == 4);
        // Kind 4 gets fixed, wide limits and no rate, so flag bit 5 stays clear.
        e->window = 0.0009;
        e->dopplerUnc = 1e-7;
        e->dopplerRate = 0;
    }
    if (fabs(e->doppler) > kMaxDoppler || fabs(e->dopplerRate) > kMaxRate) {
        ZR_LOG(143,
               "AddRngAid: Removing aiding for SVID %d due to bad doppler %.1f or dopplerRate %.1f ppb\n", sv,
               e->doppler * 1e9, e->dopplerRate * 1e9);
        if (kind == 1) {
            ZR_LOG(143,
                   "Invalid doppler aiding came from ephemeris - telling EphMgr to mark it unverified\n");
            m_pAsst->MarkEphUnverified(sv);
        }
        Remove(sv);
        return false;
    }
    e->azimuth = (s16)trunc(az + 0.5);
    e->elevation = (s16)zrutl_round(el);
    e->ageMs = 0;
    // Kind 2 is stored as source 1, because 2 in an entry marks externally supplied aiding, which
    // Clear(false) would keep.
    e->source = kind == 2 ? 1u : u32(kind);
    e->flags = flags;
    ZR_LOG(167,
           "SatAid:: SVID %d, AgeMs %d, RxSysTimeOffS %f, %f, DoppPpb %f, %f, DopRatePpbps %f, Az %d El %d "
           "Src %d\n",
           sv, (int)e->ageMs, e->range, e->window, e->doppler * 1e9, e->dopplerUnc * 1e9,
           e->dopplerRate * 1e9, (int)e->azimuth, (int)e->elevation, (int)e->source);
    return true;
}

// A full table gives way to a satellite strictly higher than its lowest entry.
bool ZrPeRangeAidGen::MakeRoom(int sv, u32 lms, const ZrUtlSet96& sources) {
    int used = 0, lowest = 0;
    for (int s = 1; s <= 70; s++) {
        const ZrPeRangeAid* e = Find(s);
        if (e == nullptr) continue;
        used++;
        if (lowest == 0 || e->elevation < Find(lowest)->elevation) lowest = s;
    }
    if (used < kEntries) return true;
    if (GetSatElevation(sv, lms, sources) > GetSatElevation(lowest, lms, sources)) {
        Remove(lowest);
        return true;
    }
    return false;
}

bool ZrPeRangeAidGen::RecomputeAiding(u32 lms, const ZrUtlSet96& geo) {
    if (m_bWokeFromSleep) {
        // Cleared before the call because Regenerate comes back into this function; with the flag
        // still set the two would call each other without end.
        m_bWokeFromSleep = 0;
        ZR_LOG(6, "WokeupFromSleep:: Recomputing aiding\n");
        return Regenerate(lms, false);
    }
    if (m_pTime == nullptr || m_pAsst == nullptr) return false;
    // Unsigned subtraction gives the right interval even when the chip counter wraps between two
    // calls.
    const u32 elapsed = lms - m_uLastLms;
    m_uLastLms = lms;
    if (m_uKfLms != m_pTime->m_uCurrentLms) m_kfUpdated.Clear();
    // Header time.
    u32 unc = 0;
    if (!m_pTime->HasTime() || !m_pTime->m_state.gpsValid) {
        ZrPeGlnsTimeOfDay g;
        if (!m_pTime->HasTime() || !m_pTime->m_state.glnsValid ||
            m_pTime->LmsToGlns(lms, &g) == ZrPeTimeManager::kNoTime) {
            // Without a usable time nothing can be predicted; only externally supplied entries
            // stay.
            Clear(false);
            return false;
        }
        ZrPeGpsTime gps;
        m_pTime->LmsToGps(lms, &gps);
        m_header.glnsTime = g.todMs / 1000.0;
        m_header.gpsTime = gps.msOfWeek / 1000.0;
        unc = gps.unc;
        m_header.gpsTimeUnc = m_header.glnsTimeUnc = unc * 1e-6;
    } else {
        ZrPeGpsTime g;
        m_pTime->LmsToGps(lms, &g);
        m_header.gpsTime = g.msOfWeek / 1000.0 + g.us * 1e-6 + g.ns * 1e-9;
        m_header.glnsTime = m_pTime->GpsToGlnsTod(g.msOfWeek) / 1000.0;
        unc = g.unc;
        m_header.gpsTimeUnc = unc * 1e-6;
        m_header.glnsTimeUnc = m_pTime->m_state.glnsValid ? unc * 1e-6 : 86400;
    }
    const u32 U = m_uLastUnc;
    // Uncertainties are in microseconds. Entries are rebuilt when time improves by over 100 ms, or
    // by over 15 ms to a value under 100 ms: 40000 to 20000 rebuilds, 300000 to 250000 does not.
    // In the latter case the old value is kept for comparison, so small gains add up until they
    // pass the limit.
    if ((U > unc && U - unc > 100000u) || (unc < 100000u && U > unc && U - unc > 15000u)) {
        ZR_LOG(71, "ZrPeRangeAidGen: recomputing aiding(%lu, %lu)\n", (unsigned long)U, (unsigned long)unc);
        Reset(false);
        m_uLastUnc = unc;
    } else if (unc > U || U == 0xFFFFFFFFu) {
        m_uLastUnc = unc;
    }
    // Propagate what is held.
    bool wasEmpty = true;
    const double dt = elapsed / 1000.0;
    for (int sv = 1; sv <= 70; sv++) {
        ZrPeRangeAid* e = Find(sv);
        if (e == nullptr) continue;
        wasEmpty = false;
        e->ageMs += (s32)elapsed;
        // An entry not refreshed for 46 s is given up rather than carried further.
        if (e->ageMs > 46000) {
            ZR_LOG(6, "Raidegen: removed due to expired: %d  ageMs:%d\n", sv, (int)e->ageMs);
            Remove(sv);
            continue;
        }
        if (e->elevation < 0) {
            ZR_LOG(6, "Raidegen: removed due to setting: %d  elev:%d\n", sv, (int)e->elevation);
            Remove(sv);
            continue;
        }
        // Range must be advanced before Doppler, as the formula needs the Doppler at the start of
        // the interval. The window widens with the Doppler's uncertainty, so older predictions are
        // searched more widely.
        e->range += dt * e->doppler + 0.5 * e->dopplerRate * dt * dt;
        e->window += dt * e->dopplerUnc;
        e->doppler += dt * e->dopplerRate;
        // Satellites named in geo have their five-minute period restarted here, so AddSatAid goes
        // on serving them.
        if (e->source == 4 && geo.IsMember((u32)sv)) m_auGeoStart[sv] = lms;
    }
    ZrPeEcef user;
    // With no position nothing new can be computed, but the propagated entries remain usable.
    if (!m_pTime->HasTime() || !m_pAsst->m_asstPos.GetEcef(&user)) return true;
    const ZrUtlSet96 sources = Sources(1, 2);
    // Satellites with data not yet considered.
    ZrUtlSet96 have;
    for (int n = 1; n <= 32; n++)
        if (m_pAsst->m_gpsEph.IsPresent(n)) have.Insert((u32)n);
    for (int n = 1; n <= 5; n++)
        if (m_pAsst->m_qzssEph.IsPresent(n)) have.Insert((u32)(n + 65));
    for (int sv = 52; sv <= 65; sv++)
        if (m_pAsst->m_glnEph.GetSlotForSvId(sv) != 0) have.Insert((u32)sv);
    ZrPeLla lla;
    if (m_pAsst->m_asstPos.GetLla(&lla)) m_pAsst->m_waas.SetUserLatLon((f32)lla.lat, (f32)lla.lon);
    have.UnionWith(m_pAsst->m_waas.GetSatSetsByState(nullptr, nullptr, nullptr));
    ZrUtlSet96 added;
    auto aid = [&](int sv) {
        // Removing first frees a slot for MakeRoom and keeps IsSatAidable from answering out of
        // the old entry. If a later step fails, the satellite is left without aiding.
        Remove(sv);
        if (IsSatAidable(sv, lms, sources) && MakeRoom(sv, lms, sources) && AddSatAid(sv, lms, sources))
            added.Insert((u32)sv);
    };
    for (int sv = 1; sv <= 70; sv++) {
        if (!have.IsMember((u32)sv)) {
            // Forgetting a satellite whose data has gone lets it be considered at once when data
            // comes back.
            m_processed.Remove((u32)sv);
            continue;
        }
        if (m_processed.IsMember((u32)sv)) continue;
        ZR_LOG(111, "ZrPeRangeAidGen: svId %d\n", sv);
        aid(sv);
        m_processed.Insert((u32)sv);
    }
    // If the table was empty at the start, every satellite is tried now instead of waiting for its
    // turn.
    if (wasEmpty)
        for (int sv = 1; sv <= 70; sv++)
            if (Find(sv) == nullptr && !added.IsMember((u32)sv)) aid(sv);
    // Round robin: one satellite refreshed per call.
    for (int k = 0; k < 70; k++) {
        const int sv = m_uCursor;
        m_uCursor = u8(m_uCursor % 70 + 1);
        if (added.IsMember((u32)sv) || !IsSatAidable(sv, lms, sources)) continue;
        if (Find(sv) != nullptr && m_kfUpdated.IsMember((u32)sv)) {
            Find(sv)->ageMs = 0;
            ZR_LOG(167, "RangeAidGen update: SvId %d Aid from KF, age set to 0s\n", sv);
        } else {
            aid(sv);
        }
        break;
    }
    for (int sv = 1; sv <= 70; sv++) {
        ZrPeRangeAid* e = Find(sv);
        // Four microseconds are about 1200 m of range; entries from the current filter update may
        // be narrower.
        if (e != nullptr && !m_kfUpdated.IsMember((u32)sv) && e->window < 4e-6) e->window = 4e-6;
    }
    if (m_bForceNormal) {
        for (int sv = 1; sv <= 70; sv++) {
            ZrPeRangeAid* e = Find(sv);
            if (e == nullptr) continue;
            const double w = sv >= 52 && sv <= 65 ? 0.00035616438356164383 : 0.00010752688172043011;
            // A widened entry is at or above the limit, so the next call does not widen it again:
            // 4 microseconds become about 111.5 and then stay clear of this step.
            if (e->window < w) e->window += w;
        }
    }
    return true;
}

// With reset set, cached satellite states, the cursor and the SBAS periods start over too. The
// result tells whether the table holds an entry, which can be true even if the recomputation
// failed, since source 2 entries are kept.
bool ZrPeRangeAidGen::Regenerate(u32 lms, bool reset) {
    if (reset) {
        Reset(false);
    } else {
        m_processed.Clear();
        Clear(false);
    }
    RecomputeAiding(lms, ZrUtlSet96());
    return HasSatAid();
}

void ZrPeRangeAidGen::ReaidAfterEphRemoval(u32 kind, u32 number) {
    if (kind < 4 && number < 96) m_reaid[kind].Insert(number);
    if (m_pAsst == nullptr || (kind != 0 && kind != 3)) return;
    // Within its own system a QZSS satellite counts from 1, so number 3 is SV id 68.
    const int sv = kind == 0 ? int(number) : int(number) + 65;
    Remove(sv);
    // The cached state may rest on the removed ephemeris and must not feed the new entry.
    if (m_pSatPos != nullptr) m_pSatPos->DropCachedSat(sv);
    if (m_pAsst->m_asstPos.Source() == ZRPE_POS_INVALID || m_pTime == nullptr || !m_pTime->HasTime()) return;
    // Only the almanac is left as a source. The entry is computed for about m_uLastLms, not the
    // present, because the next RecomputeAiding carries all entries forward from there; it also
    // drops this one if the elevation proves negative.
    AddSatAid(sv, m_uLastLms - u32(trunc(m_pTime->m_dFineCorrMs)), Sources(2));
}
