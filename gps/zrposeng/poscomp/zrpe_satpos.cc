/*
 * Gives a satellite's position, velocity and clock terms at a receiver time, choosing the method
 * by constellation and by the set of sources the caller permits. Constellations 0 and 3 use a
 * table of fits, each a quadratic through three states 30 s apart: a request finds its fit, moves
 * it on or rebuilds it, and then evaluates it. SBAS states are extrapolated from a stored record
 * and GLONASS orbits are integrated from an ephemeris, with coarser almanac or geostationary
 * positions behind them under source 2. m_occupied alone tells which fits are live. Range, azimuth
 * and elevation are worked out from a finished state and share one cached rotation.
 */
#include "zrpe_satpos.h"

#include <math.h>
#include <string.h>

static void zrpe_satpos_hook(void) {}

static const double kOmegaE = 7.2921151467e-5;
// In m/s; AdvanceFit uses it to turn a clock step in seconds into metres.
static const double kC = 299792458.0;

// m_pFits points into this object's own m_aFits, so a member-wise copy would go on using the fits
// of the object it was copied from.
ZrPeSatPos::ZrPeSatPos(ZrPeAsstMgr* asst)
    : m_pFits(m_aFits),
      m_pFitAsst(asst),
      m_pAsst(asst),
      m_aFits(),
      m_dRotLat(0.0),
      m_dRotLon(0.0),
      m_dRotAlt(0.0) {
    CheckPatch(zrpe_satpos_hook);
}

// Earth rotation during the signal's travel, as a small rotation about z (x first).
static void zrpe_rotate_travel(ZrPeSatState* s, double travel) {
    // For a travel of 0.075 s the angle is about 5.5e-6 rad, which moves a satellite at 26,600 km
    // by up to some 145 m. Using the already changed x for y alters the result by less than 1 mm.
    // The velocity is left unrotated.
    const double w = kOmegaE * travel;
    s->x = s->x + w * s->y;
    s->y = s->y - w * s->x;
}

bool ZrPeSatPos::GetSatPos(int svId, uint32_t lms, double& travel, ZrPeSatState* out,
                           const ZrUtlSet96& sources, bool withVel) {
    // Starting from 5 sends an ID that the classification leaves alone to the default case, which
    // reports no position.
    int c = 5, n = 0;
    m_pAsst->ClassifySvId(svId, &c, &n);
    switch (c) {
        case 0:
        case 3: {
            ZrPeEphMgr* mgr = EphMgrFor(c);
            if (mgr->GetUnhealthySet().IsMember(n)) return false;
            if (sources.IsMember(1) || sources.IsMember(3)) {
                // Sources 1 and 3 share this path, and 3 takes precedence: with it in the set the
                // fit must come from CBEE data, and 1 is not tried separately.
                if (GetCachedSatPos(svId, lms, travel, out, withVel, sources.IsMember(3))) return true;
            }
            if (sources.IsMember(2) && m_pAsst->m_alm.GetSatPos(c, n, lms, out)) {
                if (zrutl_log_enabled(111)) {
                    ZrPeUtcTime u;
                    m_pAsst->m_pTime->LmsToUtc(lms, &u);
                    zrutl_log->Printf(
                        111,
                        "m_pAlmMgr->GetSatPos(%d): utc=[%d,%d,%d,%d,%d,%d,%d], s=%d, x=[%g,%g,%g], "
                        "v=[%g,%g,%g], dt=%g, dt.=%g\n",
                        svId, u.year, u.month, u.day, u.hour, u.minute, u.second, u.ms, out->kind, out->x,
                        out->y, out->z, out->vx, out->vy, out->vz, out->clkBias, out->clkDrift);
                }
                return true;
            }
            return false;
        }
        case 1: {
            if (sources.IsMember(1) && GetSbasSatPos(svId, lms, travel, out)) return true;
            if (sources.IsMember(2)) {
                ZrPeGeoListEntry g;
                if (!m_pAsst->m_waas.FindGeo(svId, &g) || g.unusable != 0) return false;
                // The list counts longitude positive to the west: an entry of 98 becomes -98
                // degrees, which gives a negative y. The satellite is then placed on the equator
                // at the geostationary radius in metres.
                const double lon = -g.lon * ZRPE_PI / 180.0;
                out->Clear();
                out->x = 42164000.0 * cos(lon);
                out->y = 42164000.0 * sin(lon);
                out->z = 0.0;
                out->kind = 4;
                return true;
            }
            return false;
        }
        case 2: {
            if (sources.IsMember(1) && GetGlnsSatPos(svId, lms, travel, sources, out)) return true;
            if (!sources.IsMember(2)) return false;
            // IDs 52 to 65 stand for frequency channels -7 to 6, so 59 is channel 0. IDs outside
            // that range get -8, just below the lowest of these channels.
            const int channel = (svId >= 52 && svId <= 65) ? svId - 59 : -8;
            int slots[2] = {0, 0};
            const int count = m_pAsst->m_alm.FindGlnsSlotsByChannel(channel, slots);
            ZrPeEcef user = {0.0, 0.0, 0.0};
            m_pAsst->m_asstPos.GetEcef(&user);
            // Two satellites can share a channel, so the one standing higher over the assistance
            // position is chosen. A slot that is absent or has no almanac keeps -90 and loses to
            // one above it.
            int32_t elev[2] = {-90, -90};
            for (int i = 0; i < count; i++) {
                ZrPeAlmanac a;
                if (!m_pAsst->m_alm.GetAlmanac(2, slots[i], &a, true)) continue;
                int32_t secs = 0;
                m_pAsst->m_pTime->GetSecondsSince(&secs, lms, {a.toa * 1000u, a.week, 256}, nullptr);
                elev[i] = m_pAsst->m_alm.ComputeSatPos(2, secs, user, a, nullptr);
            }
            // A tie leaves nothing to choose by; it also covers the case where neither almanac
            // could be read and both are still -90.
            if (elev[0] == elev[1]) return false;
            const int slot = elev[0] > elev[1] ? slots[0] : slots[1];
            return m_pAsst->m_alm.GetSatPos(2, slot, lms, out);
        }
        default:
            return false;
    }
}

ZrPeEphMgr* ZrPeSatPos::EphMgrFor(int constellation) {
    ZR_ASSERT(constellation == 0 || constellation == 3);
    return constellation == 3 ? &m_pFitAsst->m_qzssEph : &m_pFitAsst->m_gpsEph;
}

bool ZrPeSatPos::GetCachedSatPos(int svId, uint32_t lms, double& travel, ZrPeSatState* out, bool withVel,
                                 bool cbee) {
    // Only these ID ranges go on to the fits, because BuildFit asserts constellation 0 or 3.
    if (!((svId >= 1 && svId <= 32) || (svId >= 66 && svId <= 70))) return false;
    const int slot = GetFitSlot(svId, lms, cbee);
    if (slot < 0) return false;
    EvaluateFit(m_pFits[slot], lms, travel, withVel, out);
    return true;
}

// Only the occupancy bit is cleared and the old terms stay in the array, so a reader has to test
// m_occupied before it trusts a slot's svId.
void ZrPeSatPos::FreeSlot(int slot) {
    ZR_ASSERT(slot >= 0 && slot < kSlots);
    m_occupied.Remove(slot);
}

// Returns the slot of a fit usable at lms, or -1. A satellite has at most one slot, because a new
// one is taken only when the scan finds none; a fit that cannot be moved on is rebuilt in its own
// slot.
int ZrPeSatPos::GetFitSlot(int svId, uint32_t lms, bool cbee) {
    ZrUtlSet96 stale;
    int result = -1;
    bool found = false;
    for (int s = 0; s < kSlots; s++) {
        if (m_occupied.IsNotMember(s)) continue;
        ZrPeSatFit& f = m_pFits[s];
        if (f.svId != svId) {
            // The signed difference survives a wrap of the millisecond counter. A new fit starts
            // at -30000, so another satellite's fit is dropped once lms is over 30 s past its
            // centre or over 90 s before it.
            const int32_t d = int32_t(lms - f.t0);
            if (d > 30000 || d < -90000) stale.Insert(s);
            continue;
        }
        found = true;
        if (AdvanceFit(f, lms, cbee))
            result = s;
        else
            result = BuildFit(svId, lms + 30000, cbee, s);
        break;
    }
    // Stale slots are released before a new fit is built, since BuildFit gives up when the table
    // is full. The scan stops at a match, so slots after it are not aged in that call.
    for (int s = 0; s < kSlots; s++)
        if (stale.IsMember(s)) FreeSlot(s);
    if (!found) result = BuildFit(svId, lms + 30000, cbee, -1);
    ZR_ASSERT(result >= -1 && result < kSlots);
    return result;
}

bool ZrPeSatPos::EphStateAt(int constellation, int number, uint32_t lms, ZrPeSatState* out) {
    ZrPeEphMgr* mgr = EphMgrFor(constellation);
    ZrPeEph eph;
    if (!mgr->DecodeEph(number, &eph, 0, nullptr)) return false;
    const ZrPeTimeManager& tm = *m_pFitAsst->m_pTime;
    uint32_t toeLms = 0, tocLms = 0;
    ZrPeGpsTimeMod toe = {uint32_t(eph.toe) * 1000u, 0, 1};
    const ZrPeGpsTimeMod toc = {uint32_t(eph.toc) * 1000u, 0, 1};
    // A source 3 ephemeris takes the week of its toe from the clock calibration when one is
    // recorded; toc is converted without a week in either case.
    if (eph.source == 3) {
        const uint32_t w = m_pFitAsst->m_clkCal.GetCalibWeek(constellation, number);
        if (w != 0) toe = {uint32_t(eph.toe) * 1000u, w, 0};
    }
    // The conversions to receiver milliseconds need a known time, so this test has to come before
    // them.
    if (!tm.HasTime()) return false;
    tm.GetLmsFromGpsTime(&toeLms, toe);
    tm.GetLmsFromGpsTime(&tocLms, toc);
    if (!mgr->IsWithinFit(eph, int32_t(lms - tocLms), 300000)) return false;
    if (!mgr->GetSatState(number, int32_t(lms - tocLms), int32_t(lms - toeLms), 0.0, out)) return false;
    // The fit records which source the state came from.
    out->kind = int32_t(eph.source);
    return true;
}

// The CBEE data are compiled out of this system: there is never a record.
bool ZrPeSatPos::CbeeStateAt(int svId, uint32_t lms, ZrPeSatState* out) {
    const void* rec = m_pFitAsst->m_ee.GetSatRecord(svId);
    if (rec == nullptr) return false;
    const int first = m_pFitAsst->m_ee.FindPointIndex(rec, lms - 30000);
    if (first < 1) {
        ZR_LOG(99, "CBEE Err (SvId %02d) short of %d points! No CBEE used!\n", svId, 9);
        return false;
    }
    if (!m_pFitAsst->m_ee.ComputeSatState(rec, first, lms, out)) return false;
    m_pFitAsst->m_ee.NotePointUsed(svId, first);
    return true;
}

// Samples the orbit at centre - 30 s, centre and centre + 30 s and stores differences counted back
// from the last sample. GetFitSlot passes lms + 30000 as the centre, so the first sample falls on
// the requested time and the fit reaches 60 s ahead.
int ZrPeSatPos::BuildFit(int svId, uint32_t centre, bool cbee, int slot) {
    int c = 5, n = 0;
    m_pFitAsst->ClassifySvId(svId, &c, &n);
    ZR_ASSERT(c == 0 || c == 3);
    ZrPeEphMgr* mgr = EphMgrFor(c);
    if (!cbee) {
        // The fit is refused only when the ephemeris state is nonzero at both ends, 300 s before
        // and 300 s after the centre. Failing the visibility test below is logged but does not
        // stop the build.
        if (mgr->GetEphState(n, centre - 300000, nullptr, nullptr) != 0 &&
            mgr->GetEphState(n, centre + 300000, nullptr, nullptr) != 0)
            return -1;
        if (!mgr->IsVisibleFromAsstPos(n, centre, nullptr, true))
            ZR_LOG(107, "PE Internal Error(100): %d\n", svId);
    }
    const int used = m_occupied.Count();
    ZR_ASSERT(used <= kSlots);
    if (slot == -1) {
        if (used >= kSlots) return -1;
        for (slot = 0; slot < kSlots && m_occupied.IsMember(slot); slot++) {
        }
        ZR_ASSERT(slot < kSlots);
    }
    ZR_ASSERT(slot >= 0 && slot < kSlots);
    // All three samples are collected locally before the slot is written, so a missing one cannot
    // leave a mixture of old and new terms.
    ZrPeSatState s[3];
    for (int i = 0; i < 3; i++) {
        const uint32_t t = centre - 30000 + uint32_t(i) * 30000;
        const bool ok = cbee ? CbeeStateAt(svId, t, &s[i]) : EphStateAt(c, n, t, &s[i]);
        if (!ok) return -1;
    }
    ZrPeSatFit& f = m_pFits[slot];
    f.constellation = c;
    f.number = uint8_t(n);
    f.svId = uint8_t(svId);
    f.t0 = centre;
    const double* px[3] = {&s[0].x, &s[1].x, &s[2].x};
    double* dst[4] = {f.x, f.y, f.z, f.clk};
    for (int k = 0; k < 4; k++) {
        // x, y, z are consecutive members; the clock is taken separately.
        const double sm = k < 3 ? px[0][k] : s[0].clkBias;
        const double s0 = k < 3 ? px[1][k] : s[1].clkBias;
        const double sp = k < 3 ? px[2][k] : s[2].clkBias;
        // With samples of 100, 110 and 122 in time order the terms are 122, -12 and -2. At u = 1
        // they give 122 - 12 = 110, and at u = 2 they give 122 - 24 - 2 = 96 + 4 only if the last
        // sign were reversed, so the sign of each difference matters.
        dst[k][0] = sp;
        dst[k][1] = s0 - sp;
        dst[k][2] = sm - 2.0 * s0 + sp;
    }
    f.kind = s[0].kind;
    m_occupied.Insert(slot);
    return slot;
}

bool ZrPeSatPos::AdvanceFit(ZrPeSatFit& f, uint32_t lms, bool cbee) {
    // Kind 5 serves only cbee requests and kinds 1 to 3 only the others. A mismatch returns false,
    // and the caller rebuilds the fit from the requested source.
    if (f.kind == 5) {
        if (!cbee) return false;
    } else if (f.kind >= 1 && f.kind <= 3) {
        if (cbee) return false;
    } else {
        return false;
    }
    // The unsigned offset folds several ranges into two comparisons. From 35 s before the centre
    // up to the centre the fit is used as it is; up to 30 s past it the fit moves on one step.
    // Anything earlier wraps to a huge value and, like anything later, calls for a rebuild.
    const uint32_t d = lms - f.t0 + 35000u;
    if (d <= 35000u) return true;
    if (d > 65000u) return false;

    ZrPeSatState s;
    // The one new sample lies 30 s beyond the last one, which is the centre plus 30 s.
    const uint32_t t = f.t0 + 60000u;
    const bool ok = cbee ? CbeeStateAt(f.svId, t, &s) : EphStateAt(f.constellation, f.number, t, &s);
    if (!ok) return false;

    const double a2Before[4] = {f.x[2], f.y[2], f.z[2], 0.0};
    const double clkBefore = f.clk[0];
    const int kindBefore = f.kind;
    f.t0 += 30000u;
    f.kind = s.kind;
    const double nv[4] = {s.x, s.y, s.z, s.clkBias};
    double* tr[4] = {f.x, f.y, f.z, f.clk};
    for (int k = 0; k < 4; k++) {
        // The old last sample becomes the new centre, so both differences follow from the stored
        // terms and two of the three states need no recomputing.
        const double a0 = tr[k][0], a1 = tr[k][1];
        tr[k][0] = nv[k];
        tr[k][1] = a0 - nv[k];
        tr[k][2] = a1 - (a0 - nv[k]);
    }

    static const char kAxis[3] = {'X', 'Y', 'Z'};
    double diff[4];
    bool bad = false;
    for (int k = 0; k < 3; k++) {
        // The second difference is acceleration times 900 s^2, so a change of 100 m between
        // neighbouring fits is about 0.11 m/s^2. A jump that large points to samples from orbits
        // that do not agree.
        diff[k] = fabs(a2Before[k] - tr[k][2]);
        if (diff[k] > 10.0) ZR_LOG(6, "SatPos(%d) LargeAcc %c %f\n", f.svId, kAxis[k], diff[k]);
        if (diff[k] > 100.0) bad = true;
    }
    // Compares the clock at two samples 30 s apart; the 100 m limit is about 3.3e-7 s, or a drift
    // near 1.1e-8.
    diff[3] = fabs(clkBefore - f.clk[0]) * kC;
    if (diff[3] > 10.0) ZR_LOG(6, "SatPos(%d) LargeClkErr %fm\n", f.svId, diff[3]);
    if (diff[3] > 100.0) bad = true;
    if (!bad) return true;

    ZR_LOG(3, "BadFitDetected(%d) (%d->%d) (%d %d %d %d)\n", f.svId, kindBefore, f.kind, int(diff[0]),
           int(diff[1]), int(diff[2]), int(diff[3]));
    // Both steps can run for one jump: going from kind 3 to kind 1 invalidates the new ephemeris
    // and marks the old source bad. The false result then makes GetFitSlot rebuild from what is
    // left.
    if (f.kind == 1) EphMgrFor(f.constellation)->InvalidateEph(f.number);
    if (kindBefore == 3 && f.constellation == 0) {
        m_pFitAsst->m_xeo.MarkSatBad(0, f.number);
        ZR_LOG(3, "Xev(%d) marked bad\n", f.svId);
    }
    return false;
}

void ZrPeSatPos::EvaluateFit(const ZrPeSatFit& f, uint32_t lms, double travel, bool withVel,
                             ZrPeSatState* out) const {
    // u = (T0 + 30000 - lms) / 30000, through int32 so that a fit across the LMS wrap
    // still evaluates near its centre.
    const double uu = (30000.0 + double(int32_t(f.t0 - lms))) / 30000.0;
    const double* tr[3] = {f.x, f.y, f.z};
    double p[3], v[3];
    for (int k = 0; k < 3; k++) {
        p[k] = tr[k][0] + uu * tr[k][1] + 0.5 * uu * (uu - 1.0) * tr[k][2];
        // The derivative with respect to u is divided by -30, because u falls by 1 in every 30 s;
        // this gives m/s.
        v[k] = withVel ? -tr[k][1] / 30.0 - (2.0 * uu - 1.0) * tr[k][2] / 60.0 : 0.0;
    }
    out->x = p[0];
    out->y = p[1];
    out->z = p[2];
    out->vx = v[0];
    out->vy = v[1];
    out->vz = v[2];
    // The clock is a straight line through the centre and last samples; its second difference is
    // stored but not used here.
    out->clkBias = f.clk[0] + uu * f.clk[1];
    out->clkDrift = -f.clk[1] / 30.0;
    // The rotation is applied to the result and not to the fit, so one fit can serve calls with
    // different travel times.
    zrpe_rotate_travel(out, travel);
    out->kind = f.kind;
}

bool ZrPeSatPos::GetSbasSatPos(int svId, uint32_t lms, double& travel, ZrPeSatState* out) {
    const ZrPeSbasGeoState* r = m_pAsst->m_waas.GetSbasSat(svId);
    if (r == nullptr || !r->usable) return false;
    ZrPeGpsTime g;
    if (m_pAsst->m_pTime->LmsToGps(lms, &g) == ZrPeTimeManager::kNoTime) return false;
    // The week term carries the age across a week change: a record at 604790 s and a request at 20
    // s of the next week are 604800 + 20 - 604790 = 30 s apart. Ages beyond 2160 s either way are
    // refused.
    const double dt = double(int32_t(g.week) - int32_t(r->week)) * 604800.0 + g.msOfWeek * 0.001 - r->t0;
    if (fabs(dt) > 2160.0) return false;
    const double r0[3] = {r->x, r->y, r->z};
    const double vel[3] = {r->vx, r->vy, r->vz}, acc[3] = {r->ax, r->ay, r->az};
    double p[3], v[3];
    for (int k = 0; k < 3; k++) {
        p[k] = r0[k] + vel[k] * dt + 0.5 * acc[k] * dt * dt;
        v[k] = vel[k] + acc[k] * dt;
    }
    out->x = p[0];
    out->y = p[1];
    out->z = p[2];
    zrpe_rotate_travel(out, travel);
    out->vx = v[0];
    out->vy = v[1];
    out->vz = v[2];
    out->clkBias = r->af0 + r->af1 * dt;
    out->clkDrift = r->af1;
    out->kind = int32_t(r->source);
    return true;
}

bool ZrPeSatPos::GetGlnsSatPos(int svId, uint32_t lms, double& travel, const ZrUtlSet96& sources,
                               ZrPeSatState* out) {
    const ZrPeTimeManager& tm = *m_pAsst->m_pTime;
    if (!tm.m_state.glnsValid) return false;
    // GLONASS orbits come from ephemerides only: there is no CBEE for them.
    if (!sources.IsMember(1)) return false;
    ZrPeGlnEph e;
    int32_t dtMs = 0;
    if (svId >= 52 && svId <= 65 && m_pAsst->m_glnEph.GetEph(svId, &e, lms, &dtMs)) {
        // The lunisolar acceleration is held constant over the interval.
        double st[9] = {e.x, e.y, e.z, e.vx, e.vy, e.vz, e.ax, e.ay, e.az};
        IntegrateGlnsOrbit(st, dtMs / 1000.0);
        // The state is in km and leaves in metres. The unrotated x is kept so that y is turned
        // with the old value.
        const double x = st[0] * 1000.0, yy = st[1] * 1000.0;
        const double w = kOmegaE * travel;
        out->x = x + w * yy;
        out->y = yy - w * x;
        out->z = st[2] * 1000.0;
        out->vx = st[3] * 1000.0;
        out->vy = st[4] * 1000.0;
        out->vz = st[5] * 1000.0;
        const double dt = dtMs / 1000.0;
        // Without a valid tauGps the ephemeris path goes on with 0 in its place, while the path
        // below returns false.
        out->clkBias = -(e.tau - e.gamma * dt + (tm.m_state.tauGpsValid ? tm.m_state.tauGps : 0.0));
        out->clkDrift = e.gamma;
        out->kind = 1;
        ZR_LOG(159, "GetGlnsSatPos: Using BE  for SvId:%d  OSN:%d\n", svId, e.n);
        return true;
    }
    if (!tm.m_state.tauGpsValid) return false;
    const int slot = m_pAsst->m_glnEph.GetSlotForSvId(svId);
    if (slot == 0) return false;
    ZrPeEph x;
    if (!m_pAsst->m_glnEph.GetXeoEph(slot, &x)) return false;
    uint32_t toeLms = 0, tocLms = 0;
    if (!tm.HasTime()) return false;
    tm.GetLmsFromGpsTime(&toeLms, {uint32_t(x.toe) * 1000u, 0, 1});
    tm.GetLmsFromGpsTime(&tocLms, {uint32_t(x.toc) * 1000u, 0, 1});
    if (!m_pAsst->m_gpsEph.IsWithinFit(x, int32_t(lms - toeLms), 0)) return false;
    if (!m_pAsst->m_gpsEph.ComputeSatPos(x, int32_t(lms - tocLms), int32_t(lms - toeLms), &travel, out))
        return false;
    out->kind = int32_t(x.source);
    // Moves the clock by tauGps, as the ephemeris path does inside its own sum.
    out->clkBias -= tm.m_state.tauGps;
    ZR_LOG(159, "GetGlnsSatPos: Using XEV for SvId:%d  OSN:%d\n", svId, slot);
    return true;
}

// State {x, y, z, vx, vy, vz} in km and km/s followed by the constant lunisolar
// acceleration (km/s^2); the acceleration is not integrated.
void ZrPeSatPos::IntegrateGlnsOrbit(double* st, double dt) {
    const double* acc = st + 6;
    auto step = [&](double h) {
        double k1[6], k2[6], k3[6], k4[6], t[6];
        GlnsDerivatives(st, acc, k1);
        for (int i = 0; i < 6; i++) t[i] = st[i] + h / 2.0 * k1[i];
        GlnsDerivatives(t, acc, k2);
        for (int i = 0; i < 6; i++) t[i] = st[i] + h / 2.0 * k2[i];
        GlnsDerivatives(t, acc, k3);
        for (int i = 0; i < 6; i++) t[i] = st[i] + h * k3[i];
        GlnsDerivatives(t, acc, k4);
        // st changes only after all four slopes are known, since each of them starts from the same
        // state. acc points into the same array, but the loops stop at index 5 and leave it alone.
        for (int i = 0; i < 6; i++) st[i] += h / 6.0 * (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]);
    };
    const double adt = fabs(dt);
    const double h = dt < 0 ? -60.0 : 60.0;
    if (adt < 60.0) {
        if (dt != 0.0) step(dt);
        return;
    }
    int k = 1;
    while (static_cast<float>(k * 60) <= static_cast<float>(adt)) {
        step(h);
        k++;
    }
    // k - 1 is the number of full steps taken. For dt = -150 two steps of -60 are made and the
    // rest is -150 + 120 = -30.
    const double rest = dt - (k - 1) * h;
    if (rest != 0.0) step(rest);
}

// The constants are in km and seconds, so a state in metres would give wrong accelerations. The
// frame turns with the Earth: the wg2 terms are centrifugal and the wg2x terms Coriolis, and z has
// neither because it is the rotation axis.
void ZrPeSatPos::GlnsDerivatives(const double* y, const double* acc, double* dy) {
    const double mu = 398600.44;
    const double j2x15 = 0.001623945;
    const double ae2 = 40680618.83449601;
    const double wg2 = 5.3174941173225e-9;
    const double wg2x = 1.458423e-4;
    const double r2 = y[0] * y[0] + y[1] * y[1] + y[2] * y[2];
    const double r = sqrt(r2);
    const double r3 = r2 * r;
    const double r5 = r3 * r2;
    const double k = -j2x15 * mu * ae2 / r5;
    const double zz = 5.0 * y[2] * y[2] / r2;
    dy[0] = y[3];
    dy[1] = y[4];
    dy[2] = y[5];
    dy[3] = -mu / r3 * y[0] + k * y[0] * (1.0 - zz) + wg2 * y[0] + wg2x * y[4] + acc[0];
    dy[4] = -mu / r3 * y[1] + k * y[1] * (1.0 - zz) + wg2 * y[1] - wg2x * y[3] + acc[1];
    dy[5] = -mu / r3 * y[2] + k * y[2] * (3.0 - zz) + acc[2];
}

// The optional los receives the unit vector from the user toward the satellite, stored as a row.
double ZrPeSatPos::ComputeRange(const ZrPeSatState& sat, const ZrPeEcef& user, ZrPeMatrix* los) {
    const double dx = sat.x - user.x, dy = sat.y - user.y, dz = sat.z - user.z;
    const double range = sqrt(dx * dx + dy * dy + dz * dz);
    if (los) los->SetRow3(dx / range, dy / range, dz / range);
    return range;
}

double ZrPeSatPos::ComputeAzElRange(const ZrPeSatState& sat, const ZrPeEcef& user, double lat, double lon,
                                    double alt, ZrPeMatrix* losEcef, ZrPeMatrix* losLocal, double* az,
                                    double* el, ZrPeMatrix* rot) {
    ZrPeMatrix los;
    const double range = ComputeRange(sat, user, &los);
    if (losEcef) losEcef->Copy(los);
    if (!az && !el && !losLocal && !rot) return range;
    // The rotation is shared between calls and recomputed only after a move past these limits. The
    // move is measured from where it was last computed, not from the previous call, so slow drift
    // still adds up to a refresh.
    if (m_rot.m_sRows == 0 || fabs(lat - m_dRotLat) >= 0.001 || fabs(lon - m_dRotLon) >= 0.001 ||
        fabs(alt - m_dRotAlt) >= 100.0) {
        zrpe_ecef_to_ned_rotation(&m_rot, lat, lon);
        m_dRotLat = lat;
        m_dRotLon = lon;
        m_dRotAlt = alt;
    }
    ZrPeMatrix col, loc;
    ZrPeMatrix::Transpose(col, los);
    ZrPeMatrix::Multiply(loc, m_rot, col);  // 3 x 1: north, east, down
    if (losLocal) losLocal->Copy(loc);
    if (el) {
        // Down is negated to give the sine of the elevation. Rounding can push it slightly past 1,
        // where asin would return NaN, hence the clamp.
        double d = -*loc.At(3, 1);
        if (d > 1.0) d = 1.0;
        if (d < -1.0) d = -1.0;
        *el = asin(d) * ZRPE_RAD2DEG;
    }
    // Adding a full turn before fmod brings the azimuth into 0 to 360: due west is -90 degrees
    // from atan2 and comes out as 270.
    if (az) *az = fmod(atan2(*loc.At(2, 1), *loc.At(1, 1)) + ZRPE_TWO_PI, ZRPE_TWO_PI) * ZRPE_RAD2DEG;
    if (rot) rot->Copy(m_rot);
    return range;
}

// True means the data mark the satellite as unhealthy or unusable. False does not prove the
// opposite, since an SBAS satellite without a record and an unclassified ID also give false.
bool ZrPeSatPos::CheckSatDataState(int svId) {
    int c = 5, n = 0;
    m_pAsst->ClassifySvId(svId, &c, &n);
    switch (c) {
        case 0:
        case 3:
            return EphMgrFor(c)->GetUnhealthySet().IsMember(n);
        case 1: {
            const ZrPeSbasGeoState* r = m_pAsst->m_waas.GetSbasSat(svId);
            return r != nullptr && r->usable != 1;
        }
        case 2:
            return m_pAsst->m_glnEph.IsUnhealthy(svId);
        default:
            return false;
    }
}

// Only reports whether a fit's three samples span lms, from 30 s before its centre to 30 s after;
// it neither builds a fit nor moves one on.
bool ZrPeSatPos::FindCachedSat(int svId, uint32_t lms) const {
    for (int s = 0; s < kSlots; s++) {
        if (m_occupied.IsNotMember(s) || m_aFits[s].svId != svId) continue;
        const int32_t d = int32_t(lms - m_aFits[s].t0);
        if (d >= -30000 && d <= 30000) return true;
    }
    return false;
}

void ZrPeSatPos::DropCachedSat(int svId) {
    for (int s = 0; s < kSlots; s++) {
        if (m_occupied.IsMember(s) && m_aFits[s].svId == svId) {
            FreeSlot(s);
            // Stopping at the first match is enough because a satellite holds at most one slot.
            return;
        }
    }
}
