/*
 * Holds a single assisted position with its source, user dynamics and time reference, and decides
 * whether it may seed the filter. SetPosition and the single-record path of Deserialize both end
 * in ProcessAssistance, which checks the position, fills in defaults, stores it, works out its age
 * and may pass it on. The age comes either from a local receipt counter or from a GPS time, and
 * Serialize turns the first into the second. A source of ZRPE_POS_INVALID is the sole mark that no
 * position is held.
 */
#include "asstmgr/zrpe_asstposmgr.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "poscomp/zrpe_kf.h"
#include "zrutl_log.h"
#include "zrutl_set.h"
#include "zrutl_slog_codec.h"

// The table order has to follow the source values. The bound matters because Deserialize passes in
// a 16-bit value straight from a record.
const char* zrpe_pos_source_name(u32 s) {
    static const char* const kNames[] = {"FROM_NVRAM", "FROM_KF", "FROM_AGPS", "INVALID", "KF_ASSIST"};
    return s < 5 ? kNames[s] : "INVALID";
}

const char* zrpe_user_dyn_name(u32 d) {
    static const char* const kNames[] = {"STATIC", "MOVING", "HIGH_SPEED", "FLYING"};
    return d < 4 ? kNames[d] : "STATIC";
}

ZrPeAsstPosMgr::ZrPeAsstPosMgr(ZrPeKF* kf, ZrPeTimeManager* time)
    : m_pos(),
      m_uReceiptLms(0xFFFFFFFFu),
      m_uReceiptAge(0),
      m_time{0, 0, 0},
      m_ecef{0, 0, 0},
      m_lla{0, 0, 0},
      m_uSource(ZRPE_POS_INVALID),
      m_uDyn(ZRPE_DYN_STATIC),
      m_pKF(kf),
      m_pTime(time) {}

// A given GPS time wins and ageS is then ignored. The stored dynamics survive only for a position
// from the filter; other sources reset them to STATIC.
void ZrPeAsstPosMgr::SetPosition(const ZrAsstPos& pos, u32 source, const ZrPeGpsTime* gpsTime,
                                 const u32* ageS) {
    const u32 dyn = source == ZRPE_POS_FROM_KF ? m_uDyn : u32(ZRPE_DYN_STATIC);
    if (gpsTime != nullptr) {
        const ZrPeGpsTimeMod t = {gpsTime->msOfWeek, gpsTime->week, 1024};
        ProcessAssistance(pos, dyn, source, &t, nullptr, 0, 0, false);
        return;
    }
    u32 lms = 0;
    if (m_pTime != nullptr && m_pTime->HasTime())
        lms = m_pTime->m_uCurrentLms != 0xFFFFFFFFu ? m_pTime->m_uCurrentLms : m_pTime->m_state.refLms;
    ProcessAssistance(pos, dyn, source, nullptr, &lms, ageS ? *ageS : 0, 0, false);
}

bool ZrPeAsstPosMgr::GetAgeSeconds(s32* out) const {
    ZR_ASSERT(out != nullptr);
    *out = -1;
    if (m_uSource == ZRPE_POS_INVALID) return false;
    if (m_uReceiptLms != 0xFFFFFFFFu) {
        // Unsigned subtraction keeps the difference right when the millisecond counter wraps:
        // receipt at 0xFFFFFF00 and now at 0x100 gives 512 ms.
        const u32 now = m_pTime ? m_pTime->m_uCurrentLms : m_uReceiptLms;
        // The age at receipt comes from the host: the largest one must not wrap round to a
        // fresh position a second later.
        const u64 s = u64((now - m_uReceiptLms) / 1000u) + m_uReceiptAge;
        *out = s > 0x7FFFFFFFu ? 0x7FFFFFFF : s32(s);
        return true;
    }
    if (m_pTime == nullptr || !m_pTime->HasTime()) return false;
    const u32 lms = m_pTime->m_uCurrentLms != 0xFFFFFFFFu ? m_pTime->m_uCurrentLms : m_pTime->m_state.refLms;
    s32 s = 0;
    // A negative difference is reported as 0, so -1 stays reserved for an unknown age.
    m_pTime->GetSecondsSince(&s, lms, m_time, nullptr);
    *out = s < 0 ? 0 : s;
    return true;
}

void ZrPeAsstPosMgr::ProcessAssistance(const ZrAsstPos& pos, u32 dyn, u32 source,
                                       const ZrPeGpsTimeMod* gpsTime, const u32* receiptLms, u32 receiptAge,
                                       u32 ageOverride, bool force) {
    // Refusal comes before any member is changed, so an earlier position stays in force.
    if (!zrpe_asst_pos_usable(pos)) {
        ZR_LOG(4, "ZrPeAsstPosMgr::ProcessAssistance - unusable position refused\n");
        return;
    }
    m_pos = pos;
    if (m_pos.horAcc <= 0.0) {
        m_pos.horAcc = 3000.0;
        ZR_LOG(4, "Warning: Using default horizontal accuracy (%f)\n", m_pos.horAcc);
    }
    if (m_pos.verAcc <= 0.0) {
        m_pos.verAcc = 300.0;
        ZR_LOG(4, "Warning: Using default vertical accuracy (%f)\n", m_pos.verAcc);
    }
    m_lla = {m_pos.lat, m_pos.lon, m_pos.alt};
    zrpe_lla_to_ecef(&m_ecef, &m_lla);
    // GetAgeSeconds looks at the receipt counter first, so a GPS time has to clear it or the old
    // receipt would still set the age.
    if (gpsTime != nullptr) {
        m_time = *gpsTime;
        m_uReceiptLms = 0xFFFFFFFFu;
    } else if (receiptLms != nullptr) {
        m_uReceiptLms = *receiptLms;
        m_uReceiptAge = receiptAge;
    }
    // The old values are kept for the decisions below. The new source must be set before
    // GetAgeSeconds runs, as that gives no age while the source is INVALID.
    const u32 prevDyn = m_uDyn, prevSource = m_uSource;
    m_uDyn = dyn;
    m_uSource = source;
    s32 age = -1;
    const bool known = GetAgeSeconds(&age);
    // An override of 0 means none. Otherwise it replaces the age for the decisions here and for
    // the filter, but leaves the stored time alone.
    if (ageOverride != 0) {
        ZR_LOG(20 * 8 + 6, "ZrPeAsstPosMgr::ProcessAssistance - update age from %lu to %lu\n",
               (unsigned long)age, (unsigned long)ageOverride);
        age = ageOverride > 0x7FFFFFFFu ? 0x7FFFFFFF : s32(ageOverride);
    }
    bool use = true;
    const bool flying = dyn == ZRPE_DYN_FLYING || (m_pKF != nullptr && m_pKF->m_bFlightMode);
    if (flying && source == ZRPE_POS_FROM_NVRAM) {
        ZR_LOG(6, "ZrPeAsstPosMgr::ProcessAsstPos: flight mode %d. user dyn:%d->%d, pos age: %d\n",
               m_pKF ? (int)m_pKF->m_bFlightMode : 0, (int)prevDyn, (int)dyn, (int)age);
        // In flight a stored position ages quickly: at 300 s it is used, at 400 s it is kept but
        // does not seed the filter, at 4000 s it is dropped. An unknown age passes both tests.
        if ((known || ageOverride) && age > 3600) {
            Invalidate(false);
            use = false;
        } else if ((known || ageOverride) && age > 360) {
            use = false;
        }
    }
    if (use && source != ZRPE_POS_FROM_KF) {
        // Serialize refreshes m_time from the receipt counter before it looks at the sink, so the
        // call has an effect even with a null one.
        Serialize(nullptr, true);
        const u32 a = u32(age);  // unsigned: an unknown age counts as old
        // The age limits matter only when the position being replaced came from the filter and
        // force is off. The test on prevDyn covers HIGH_SPEED and FLYING.
        if (m_pKF != nullptr &&
            (force || prevSource != ZRPE_POS_FROM_KF || a > 600 || (prevDyn > 1 && a > 120)))
            m_pKF->SetAsstPos(&m_pos, u32(age), s32(source));
    }
    ZR_LOG(6,
           "ZrPeAsstPosMgr::ProcessAssistance(lla: [%.5f %.5f %.1f] acc: [%.0f %.0f] UserDyn:%s, Src:%s, "
           "AgeS:%d%s)\n",
           m_pos.lat, m_pos.lon, m_pos.alt, m_pos.horAcc, m_pos.verAcc, zrpe_user_dyn_name(dyn),
           zrpe_pos_source_name(source), (known || ageOverride) ? (int)age : 0,
           (known || ageOverride) ? "" : "<unknown>");
}

// Only the source and dynamics are reset. The coordinates stay in the members, hidden by the
// getters that check the source.
void ZrPeAsstPosMgr::Invalidate(bool clearFilter) {
    m_uSource = ZRPE_POS_INVALID;
    m_uDyn = ZRPE_DYN_STATIC;
    if (clearFilter && m_pKF != nullptr) m_pKF->ClearSeedPosition(false);
}

bool zrpe_asst_pos_usable(const ZrAsstPos& p) {
    // Assistance comes from the host, the network and stored files: a position that no
    // place on Earth has, or whose numbers are not numbers, seeds nothing.
    if (!isfinite(p.lat) || !isfinite(p.lon) || !isfinite(p.alt)) return false;
    // These comparisons are false for NaN, so it is the finite check above that stops one. The
    // limits themselves, such as 90 degrees, are accepted.
    if (fabs(p.lat) > 90.0 || fabs(p.lon) > 180.0) return false;
    // From a deep mine to well above any aircraft; beyond that the altitude is garbage and
    // would carry the filter's geometry into overflow.
    if (p.alt < -10000.0 || p.alt > 100000.0) return false;
    // Accuracies at or below 0 mean "not given" and take defaults; NaN and infinities do not.
    if (isnan(p.horAcc) || isnan(p.verAcc) || isinf(p.horAcc) || isinf(p.verAcc)) return false;
    return true;
}

bool ZrPeAsstPosMgr::GetEcef(ZrPeEcef* out) const {
    if (m_uSource == ZRPE_POS_INVALID) return false;
    *out = m_ecef;
    return true;
}

bool ZrPeAsstPosMgr::GetLla(ZrPeLla* out) const {
    if (m_uSource == ZRPE_POS_INVALID) return false;
    *out = m_lla;
    return true;
}

bool ZrPeAsstPosMgr::GetPosition(ZrAsstPos* out) const {
    if (m_uSource == ZRPE_POS_INVALID) return false;
    *out = m_pos;
    return true;
}

// Unlike the getters above, this copies even when nothing valid is held, so the caller must check
// the returned source.
u32 ZrPeAsstPosMgr::CopyPosition(ZrAsstPos* out) const {
    *out = m_pos;
    return m_uSource;
}

void ZrPeAsstPosMgr::SetUserDyn(u32 dyn) {
    ZR_LOG(8 * 8 + 6, "ZrPeAsstPosMgr::SetUserDyn(from:%s to:%s)\n", zrpe_user_dyn_name(m_uDyn),
           zrpe_user_dyn_name(dyn));
    m_uDyn = dyn;
}

// Five doubles, 40 bytes. The order must match ReadPos, and the size is counted in the length
// check of Deserialize.
static void WritePos(ZrUtlSlogCodec* r, const ZrAsstPos& p) {
    zrutl_slog_write_f64(r, p.lat);
    zrutl_slog_write_f64(r, p.lon);
    zrutl_slog_write_f64(r, p.alt);
    zrutl_slog_write_f64(r, p.horAcc);
    zrutl_slog_write_f64(r, p.verAcc);
}

static void ReadPos(ZrUtlSlogCodec* r, ZrAsstPos* p) {
    p->lat = zrutl_slog_read_f64(r);
    p->lon = zrutl_slog_read_f64(r);
    p->alt = zrutl_slog_read_f64(r);
    p->horAcc = zrutl_slog_read_f64(r);
    p->verAcc = zrutl_slog_read_f64(r);
}

void ZrPeAsstPosMgr::Serialize(ZrUtlNvSink* sink, bool withSource) {
    if (m_uSource == ZRPE_POS_INVALID) {
        ZR_LOG(6, "ZrPeAsstPosMgr::Serialize  returning because asst pos is invalid\n");
        return;
    }
    if (m_uReceiptLms != 0xFFFFFFFFu && m_pTime != nullptr && m_pTime->HasTime()) {
        ZrPeGpsTime g;
        m_pTime->LmsToGps(m_uReceiptLms, &g);
        s64 week = g.week, tow = g.msOfWeek;
        u32 a = m_uReceiptAge;
        // Whole weeks come off first so that one borrow is enough below. An age of 700000 s takes
        // one week and leaves 95200 s; with a time of week of 50000000 ms another week is
        // borrowed, giving 559600000 ms.
        if (a >= 604800) {
            week -= a / 604800;
            a %= 604800;
        }
        if (tow <= s64(a) * 1000) {
            week -= 1;
            tow += 604800000;
        }
        tow -= s64(a) * 1000;
        // Older than the GPS clock itself: stored as its start, which reads back as old
        // rather than as a week in the future.
        if (week < 0) week = tow = 0;
        // The receipt counter is kept, so each later call starts again from it and the age is not
        // subtracted twice.
        m_time = {u32(tow), u32(week), 65536};
    }
    if (!zrutl_slog_is_enabled(sink)) return;
    ZrUtlSlogCodec r;
    r.Init(ZRPE_ASSTPOS_NV_TYPE, ZRPE_ASSTPOS_NV_VERSION);
    WritePos(&r, m_pos);
    zrutl_slog_write_u32(&r, m_time.week);
    zrutl_slog_write_u32(&r, m_time.towMs);
    zrutl_slog_write_u32(&r, m_time.modulus);
    zrutl_slog_write_u16(&r, (u16)m_uDyn);
    // Without the source, 0 is written, which reads back as FROM_NVRAM.
    zrutl_slog_write_u16(&r, (u16)(withSource ? m_uSource : 0));
    r.Emit(sink);
    if (m_pKF == nullptr) return;
    for (int i = 0; i < m_pKF->GetPosHistoryCount(); i++) {
        ZrPePosHistEntry* e = m_pKF->GetPosHistoryEntry(i);
        if (e == nullptr) continue;
        // Kind 4 makes SerializeEntry choose the history record type. The mark is set through the
        // pointer, on the entry itself.
        e->kind = 4;
        SerializeEntry(*e, sink, 5);
    }
}

void ZrPeAsstPosMgr::SerializeEntry(const ZrPePosHistEntry& e, ZrUtlNvSink* sink, int version) {
    // Version 0 selects the current layout, 5. The version conditions below must match those in
    // Deserialize, which derives the record length from them.
    if (version == 0) version = 5;
    ZrUtlSlogCodec r;
    r.Init(e.kind == 4 ? ZRPE_POSHIST_NV_TYPE : ZRPE_ASSTPOS_NV_TYPE, (u8)version);
    WritePos(&r, e.pos);
    zrutl_slog_write_u32(&r, e.week);
    zrutl_slog_write_u32(&r, e.towMs);
    zrutl_slog_write_u32(&r, e.modulus);
    if (version >= 3) zrutl_slog_write_u16(&r, (u16)e.source);
    if (version >= 4) zrutl_slog_write_u16(&r, (u16)e.kind);
    r.Emit(sink);
}

// Stored records come from outside: one whose length does not match its version is
// dropped rather than asserted on.
bool ZrPeAsstPosMgr::Deserialize(ZrUtlSlogCodec* r, bool posError, u32 ageOverride, bool force,
                                 bool history) {
    ZR_ASSERT(r != nullptr);
    // Without force, a position already held wins, and this also blocks history records.
    if (!force && m_uSource != ZRPE_POS_INVALID) return false;
    // A cursor beyond the length would make the subtraction below wrap to a huge remainder.
    if (r->version < 1 || r->version > 5 || r->cursor > r->length) return false;
    const u32 left = u32(r->length - r->cursor);
    const u32 base = 5 * 8 + 3 * 4;
    if (history) {
        // An entry takes 52 bytes in versions 1 and 2, 54 in version 3 and 56 from version 4, so
        // 112 bytes of version 5 are two entries. The exact multiple ensures the loop never reads
        // a partial entry.
        const u32 each = base + (r->version >= 3 ? 2u : 0u) + (r->version >= 4 ? 2u : 0u);
        if (left == 0 || left % each != 0) return false;
        while (r->cursor < r->length) {
            ZrPePosHistEntry e(0, 3);
            ReadPos(r, &e.pos);
            e.week = zrutl_slog_read_u32(r);
            e.towMs = zrutl_slog_read_u32(r);
            e.modulus = zrutl_slog_read_u32(r);
            if (r->version >= 3) e.source = zrutl_slog_read_u16(r);
            if (r->version >= 4) e.kind = zrutl_slog_read_u16(r);
            if (m_pKF != nullptr) m_pKF->AddPosHistoryEntry(e);
        }
        return true;
    }
    const u32 need = base + (r->version >= 3 ? 2u : 0u) + (r->version >= 4 ? 2u : 0u);
    if (left != need) return false;
    ZrAsstPos p;
    ReadPos(r, &p);
    ZrPeGpsTimeMod t;
    t.week = zrutl_slog_read_u32(r);
    t.towMs = zrutl_slog_read_u32(r);
    t.modulus = zrutl_slog_read_u32(r);
    const u32 dyn = r->version >= 3 ? zrutl_slog_read_u16(r) : 0;
    u32 source = 0;
    if (r->version >= 4)
        source = zrutl_slog_read_u16(r);
    else
        ZR_LOG(6 * 8 + 4, "~>>> Warning: AsstPos source not derivable.  Assuming FROMNVRAM.\n");
    ZR_LOG(6, "ZrPeAsstPosMgr::Deserialize(LLA: [%.6f, %.6f, %.0f]  Acc: [%.0f %.0f]\n", p.lat, p.lon, p.alt,
           p.horAcc, p.verAcc);
    ZR_LOG(6, "        GpsTime: [Mod:0x%x Wk:%d Ms:%d]  UserDyn:%s  Src:%s)\n", (unsigned)t.modulus,
           (int)t.week, (int)t.towMs, zrpe_user_dyn_name(dyn), zrpe_pos_source_name(source));
    // Week 0 borrows from the modulus before the step back: with 65536 it becomes 65535 instead of
    // wrapping. The shifted position still passes through the checks in ProcessAssistance.
    if (posError) {
        if (t.week == 0) t.week = t.modulus;
        t.week -= 1;
        Displace(&p);
    }
    // True means the record was parsed; ProcessAssistance may still refuse the position or hold it
    // back in flight.
    ProcessAssistance(p, dyn, source, &t, nullptr, 0, ageOverride, true);
    return true;
}

// A test of the engine with a wrong stored position: near, medium or far from the
// stored one, drawn from a generator seeded by the position.
void ZrPeAsstPosMgr::Displace(ZrAsstPos* p) {
    // The same position always gives the same displacement. Seeding resets the generator shared by
    // the whole process.
    srand48(long(trunc(fmod((p->lat + p->lon + p->alt) * 1000000007.0, 32749.0))));
    const double r31 = 2147483648.0;
    // lrand48 stays below 2^31, so the quotient stays below 3 and the class is 0, 1 or 2.
    const int cls = int(trunc(double(lrand48()) * 3 / r31));
    double d = 0;
    const ZrPeLla old = {p->lat, p->lon, p->alt};
    if (cls == 2) {
        p->lat = double(lrand48()) * 180 / 2147483647.0 - 90;
        p->lon = double(lrand48()) * 360 / 2147483647.0 - 180;
        const ZrPeLla neu = {p->lat, p->lon, p->alt};
        ZrPeNed ned;
        zrpe_lla_diff_ned(&ned, &neu, &old, 0);
        // The far class draws from the whole globe, so its distance is known only afterwards and
        // may turn out short.
        d = sqrt(ned.n * ned.n + ned.e * ned.e + ned.d * ned.d);
    } else {
        // Class 0 gives 1 to 150000 m, class 1 gives 150001 to 800000 m.
        d = cls == 0 ? trunc(double(lrand48()) * 150000 / r31) + 1
                     : trunc(double(lrand48()) * 650000 / r31) + 150001;
        // North is drawn within plus or minus d and east takes the rest: d of 5000 with n of 3000
        // gives 4000 east or west. fmax keeps rounding from putting a negative number under the
        // root.
        const double n = 2 * d * double(lrand48()) / 2147483647.0 - d;
        const double sign = (lrand48() & 1) ? 1.0 : -1.0;
        const ZrPeNed ned = {n, sign * sqrt(fmax(0.0, d * d - n * n)), 0.0};
        ZrPeLla moved;
        zrpe_lla_add_ned(&moved, &old, &ned);
        p->lat = moved.lat;
        p->lon = moved.lon;
    }
    const char* name = d < 150000 ? "Near" : d < 800000 ? "Med" : "Far";
    // Above 200 km the figure is rounded to hundreds, above 2000 km to thousands: 1234 km prints
    // as 1,200km.
    long k = lround(d / 1000);
    if (k > 2000)
        k = lround(double(k) / 1000) * 1000;
    else if (k > 200)
        k = lround(double(k) / 100) * 100;
    if (k >= 1000)
        ZR_LOG(6, "\t%s %ld,%03ldkm\n", name, k / 1000, k % 1000);
    else
        ZR_LOG(6, "\t%s %ldkm\n", name, k);
    ZR_LOG(5, "PosError: %s %ldkm\n", name, lround(d / 1000));
}
