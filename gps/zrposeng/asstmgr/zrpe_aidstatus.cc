/*
 * Fills the assistance record for the host and prints it to the log. BuildAidStatus starts from
 * Reset, which raises the need bits, then goes through broadcast ephemerides, long-term orbits and
 * almanacs one constellation at a time; what it finds becomes list entries through Append and
 * clears need bits. For GPS and QZSS the broadcast step has to come first, because it raises that
 * constellation's need bits again. PrintAidRequest reads a finished record and changes nothing in
 * it.
 */
#include "asstmgr/zrpe_aidstatus.h"

#include <stdio.h>
#include <string.h>

#include "asstmgr/zrpe_asstmgr.h"
#include "zrutl_log.h"

namespace {

// The largest positive s32, so one pattern marks "no value" in the unsigned fields and in the
// signed age alike.
const u32 kInvalid = 0x7FFFFFFFu;

const char* SourceName(u32 s) {
    static const char* const kNames[] = {"BE", "ALM", "XEV", "CBEE"};
    return s < 4 ? kNames[s] : "ZR_AID_SOURCE_unknown";
}

const char* GnssName(u32 k) {
    static const char* const kNames[] = {"GPS", "SBAS", "GLNS", "QZSS"};
    return k < 4 ? kNames[k] : "ZR_GNSS_unknown";
}

// Appends an entry unless the list is full; false when it was full.
bool Append(ZrAsstRequestList* l, u8 kind, u8 number, u32 expires, s32 age, u32 calib) {
    if (l->count >= ZR_AID_LIST_MAX) return false;
    ZrAsstRequestEntry& e = l->entry[l->count++];
    e.kind = kind;
    e.number = number;
    e.expires = expires;
    e.age = age;
    e.calib = calib;
    // The durations are formatted just for this log line, so the work is skipped when the level is
    // off.
    if (zrutl_log_enabled(5 * 8 + 6)) {
        char a[16], x[16], c[16];
        zrpe_aid_duration(a, sizeof a, u32(age), true);
        zrpe_aid_duration(x, sizeof x, expires, false);
        if (calib == kInvalid) {
            ZR_LOG(6, "<zrAid> %-4s %-4s %4d %8s %8s\n", SourceName(l->source), GnssName(kind), (int)number,
                   a, x);
        } else {
            zrpe_aid_duration(c, sizeof c, calib, false);
            ZR_LOG(6, "<zrAid> %-4s %-4s %4d %8s %8s %8s\n", SourceName(l->source), GnssName(kind),
                   (int)number, a, x, c);
        }
    }
    return true;
}

}  // namespace

// The unit follows the magnitude: 1700 gives "1700s", 1701 gives " 0.5h", 176400 gives "49.0h" and
// 176401 gives " 2.0d". The invalid mark is tested before the sign, so it reads the same in both
// modes. Returns buf, so a call can stand inside a log argument.
const char* zrpe_aid_duration(char* buf, size_t size, u32 v, bool isSigned) {
    if (v == kInvalid) {
        snprintf(buf, size, "invalid");
        return buf;
    }
    const bool neg = isSigned && s32(v) < 0;
    // Negated in 64 bits, because the smallest s32 has no positive counterpart in 32.
    const u32 m = neg ? u32(-s64(s32(v))) : v;
    const char* sign = neg ? "-" : "";
    if (m <= 1700)
        snprintf(buf, size, "%s%us", sign, (unsigned)m);
    else if (m <= 176400)
        snprintf(buf, size, "%s%4.1fh", sign, m / 3600.0);
    else
        snprintf(buf, size, "%s%4.1fd", sign, m / 86400.0);
    return buf;
}

// Leaves a record that asks for everything and holds nothing. The masks have one bit per satellite
// number: 32 for GPS, 19 for SBAS, 24 for GLONASS and 3 for QZSS. The memset clears the whole
// object, so the other values have to be set after it.
void ZrAsstRequest::Reset() {
    memset(this, 0, sizeof *this);
    toeLimit = 2;
    posAgeS = -1;
    pos.horAcc = pos.verAcc = 99999999.9;
    need[0] = 0xFFFFFFFFu;
    need[1] = 0x7FFFFu;
    need[2] = 0xFFFFFFu;
    need[3] = 0x7u;
    for (u32 s = 0; s < 4; s++) {
        // The list's index is its source number; SourceName prints from this field.
        list[s].source = s;
        for (ZrAsstRequestEntry& e : list[s].entry) {
            e.kind = 5;
            e.expires = e.age = kInvalid;
            e.calib = kInvalid;
        }
    }
}

// Needs the time for ages and expiries. Without it the record goes back with empty lists, the need
// bits of Reset and the flags A, P, N and T.
void ZrPeAsstMgr::BuildAidStatus(ZrAsstRequest* r) {
    ZR_ASSERT(r != nullptr);
    r->Reset();
    if (m_pTime == nullptr || !m_pTime->HasTime()) {
        r->flags = ZR_AID_FLAG_A | ZR_AID_FLAG_P | ZR_AID_FLAG_N | ZR_AID_FLAG_T;
        return;
    }
    ZR_LOG(5, "<zrAid> SRC  GNSS   ID      Age  Expires  [Calib]\n");
    ZrPeEcef ecef;
    ZrPeLla lla;
    const bool haveEcef = m_asstPos.GetEcef(&ecef);
    const bool haveLla = m_asstPos.GetLla(&lla);
    // The position goes to the SBAS manager ahead of the loop over its GEO points near the end,
    // which runs under the same condition.
    if (haveLla) {
        m_waas.SetUserLatLon((f32)lla.lat, (f32)lla.lon);
        m_waas.UpdateGeoAid(lla.lat, lla.lon);
    }
    const u32 src = m_asstPos.CopyPosition(&r->pos);
    if (src != ZRPE_POS_FROM_KF && src != ZRPE_POS_FROM_AGPS) r->flags |= ZR_AID_FLAG_P;
    const u32 lms = m_pTime->m_uCurrentLms;
    m_pTime->LmsToGps(lms, &r->time);
    double off = 0, unc = 0;
    m_osc.GetOscOff(&off, &unc);
    // A relative offset becomes parts per billion: 1.5e-6 is stored as 1500.
    r->oscPpb = s32(off * 1e9);
    r->oscUncPpb = u16(unc * 1e9);
    if (m_pRangeAid != nullptr && !m_pRangeAid->HasSatAid()) {
        m_pRangeAid->m_bWokeFromSleep = 1;
        m_pRangeAid->Regenerate(lms, true);
    }
    // Whole seconds counted from GPS week 0, the scale on which the XEV start and end are compared
    // below.
    const u32 nowS = r->time.week * 604800u + r->time.msOfWeek / 1000u;

    // Broadcast (and assisted) ephemerides of GPS or QZSS: listed while within half
    // their fit interval.
    auto broadcast = [&](ZrPeEphMgr& mgr, u8 kind, int count) {
        int appended = 0;
        // Replaces the mask of Reset, for QZSS by one wider than its 3 bits, which is why
        // PrintAidRequest masks before printing. Bits cleared earlier for this kind would be lost.
        r->need[kind] = 0xFFFFFFFFu;
        for (int n = 1; n <= count; n++) {
            ZrPeEph e;
            if (!mgr.DecodeEph(n, &e, 0, nullptr) || (e.source != 1 && e.source != 2)) continue;
            if (kind == 0) r->iode[n - 1] = (u8)e.iode;
            const s32 half = s32(mgr.GetFitIntervalMs(e.source, e.fitFlag, e.iodc) / 1000) / 2;
            // The distance from toe is folded across the week's end: at second 100 with a toe of
            // 604000 the difference is -603900, which becomes 900.
            s32 dt = s32(r->time.msOfWeek / 1000) - e.toe;
            if (dt > 302400)
                dt -= 604800;
            else if (dt < -302400)
                dt += 604800;
            if ((dt < 0 ? -dt : dt) < half) {
                // With half an interval of 7200 s and dt of 900 the entry expires in 6300 s and
                // has an age of 8100 s, counted from the start of the interval and not from toe.
                const u32 expires = u32(half - dt);
                if (Append(&r->list[ZR_AID_SRC_BE], kind, (u8)n, expires, dt + half, kInvalid)) {
                    appended++;
                    // With a minute or less to go the ephemeris is still listed and counted, but
                    // the satellite stays marked as needing data.
                    if (expires > 60) r->need[kind] &= ~(1u << (n - 1));
                }
            }
            // Runs for ephemerides outside their interval too, so it tells the newest one held,
            // not the newest usable one. A toe of 7200 is stored as 194: 7200 / 16 is 450, of
            // which the low eight bits remain.
            if (kind == 0) {
                const u16 w = u16(e.week % 1024);
                const u8 t = u8((u32(e.toe) >> 4) & 0xFF);
                if (w > r->ephWeek || (w == r->ephWeek && t > r->ephToe)) {
                    r->ephWeek = w;
                    r->ephToe = t;
                }
            }
        }
        return appended;
    };
    // Long-term orbits of GPS or QZSS, between the XEV data's start and end.
    auto longTerm = [&](ZrPeEphStore* mgr, u8 kind) {
        if (mgr == nullptr) return;
        ZrUtlSet96 set;
        s32 ages[32], calib[32];
        if (mgr->GetXeoEphAges(&set, ages, calib) == 0) return;
        const u32 a = m_xeo.GetTimeA(kind), b = m_xeo.GetTimeB(kind);
        if (nowS >= b) return;
        // Before the data's start the age is 0 instead of a wrapped unsigned difference. Age and
        // expiry belong to the data set, so its satellites share them; calib is their own.
        const s32 age = nowS < a ? 0 : s32(nowS - a);
        for (u32 n = 1; n <= 32; n++) {
            if (!set.IsMember(n)) continue;
            if (!Append(&r->list[ZR_AID_SRC_XEV], kind, (u8)n, b - nowS, age, u32(calib[n - 1]))) return;
            r->need[kind] &= ~(1u << (n - 1));
        }
    };
    // Almanacs: current, else old; the need bit of a satellite below the horizon is cleared.
    auto almanac = [&](u8 kind, int count) {
        for (int n = 1; n <= count; n++) {
            ZrPeAlmanac a;
            // The last argument admits healthy almanacs only, so an unhealthy satellite gets no
            // entry here.
            if (!m_alm.GetAlmanac(kind, n, &a, true) && !m_alm.GetOldAlmanac(kind, n, &a, true)) continue;
            const s32 age = m_alm.GetAlmanacAge(a);
            // The limit is about half a year: an age of 604800 leaves 15173663 s. An unknown age
            // is above the limit and yields an invalid expiry.
            const u32 expires = age <= 15778462 ? u32(15778463 - age) : kInvalid;
            if (!Append(&r->list[ZR_AID_SRC_ALM], kind, (u8)n, expires, age, kInvalid)) return;
            // A satellite below the horizon cannot be received now, so its navigation data is not
            // asked for. That takes a position and a known age.
            if (haveEcef && age != s32(kInvalid)) {
                bool computed = false;
                const s8 el = m_alm.ComputeSatPos(kind, age, ecef, a, &computed);
                if (computed && el < 0) r->need[kind] &= ~(1u << (n - 1));
            }
        }
    };
    const int gpsBe = broadcast(m_gpsEph, 0, 32);
    longTerm(&m_gpsEph, 0);
    // CBEE: the store never has data.
    almanac(0, 32);
    // GLONASS broadcast: a channel with an ephemeris of its slot.
    for (int slot = 1; slot <= 24; slot++) {
        const int ch = m_glnSvStatus.GetChannelForSlot(slot);
        // Channels run from -7 to 6, and adding 59 turns them into the ids 52 to 65 that the
        // ephemeris manager uses. Two satellites on opposite sides of the Earth may share a
        // channel, hence the check that the ephemeris is of this slot.
        if (ch < -7 || ch > 6) continue;
        ZrPeGlnEph e;
        s32 dtMs = 0;
        if (!m_glnEph.GetEph(ch + 59, &e, lms, &dtMs) || e.n != slot) continue;
        r->need[2] &= ~(1u << (slot - 1));
        const s32 s = dtMs / 1000;
        // The window is 1800 s to either side of the ephemeris time: 600 s after it, 1200 s are
        // left and the age is 2400 s.
        if (!Append(&r->list[ZR_AID_SRC_BE], 2, (u8)slot, u32(1800 - s), 1800 + s, kInvalid)) break;
    }
    longTerm(&m_glnEph, 2);
    almanac(2, 24);
    // SBAS broadcast GEO navigation, then that from XEV data, then the GEO list's points.
    for (int sv = 33; sv <= 51; sv++) {
        u32 state = 0;
        if (!m_waas.GetSatState(sv, &state) || state != 1) continue;
        // The SV ids 33 to 51 are numbers 1 to 19, so bit 0 stands for 33. The bit is cleared even
        // when no time is left and no entry is made.
        r->need[1] &= ~(1u << (sv - 33));
        const u32 left = m_waas.GetEphTimeLeft(sv);
        if (left != 0 && !Append(&r->list[ZR_AID_SRC_BE], 1, (u8)(sv - 32), left, s32(2160 - left), kInvalid))
            break;
    }
    {
        const u32 a = m_xeo.GetTimeA(1), b = m_xeo.GetTimeB(1);
        const s32 age = nowS < a ? 0 : s32(nowS - a);
        // Testing nowS against b in the loop condition keeps b - nowS from wrapping.
        for (int sv = 33; sv <= 51 && nowS < b; sv++) {
            u32 state = 0;
            if (!m_waas.GetSatState(sv, &state) || state != 3) continue;
            if (!Append(&r->list[ZR_AID_SRC_XEV], 1, (u8)(sv - 32), b - nowS, age, 0)) break;
            r->need[1] &= ~(1u << (sv - 33));
        }
    }
    if (haveLla)
        for (const ZrSatAidEntry& g : m_waas.m_geoAid.m_aotStorage) {
            if (g.m_usSvId < 33 || g.m_usSvId > 51 || !g.m_otFlags.IsMember(6) || !g.m_otFlags.IsMember(7))
                continue;
            if (!Append(&r->list[ZR_AID_SRC_ALM], 1, (u8)(g.m_usSvId - 32), 15778463u, 604800, kInvalid))
                break;
            // The field is unsigned, so the cast is what lets a negative value show.
            if ((s16)g.m_usAux2 < 0) r->need[1] &= ~(1u << (g.m_usSvId - 33));
        }
    broadcast(m_qzssEph, 3, 5);
    longTerm(&m_qzssEph, 3);
    almanac(3, 5);
    // Five or fewer usable GPS broadcast ephemerides call for the navigation model; orbits from
    // XEV data do not count here.
    if (gpsBe <= 5) r->flags |= ZR_AID_FLAG_N;
    ZR_LOG(7, "<zrAid> REQUEST NAV 0x%x  %d  0x%x\n", (unsigned)r->flags, gpsBe, (unsigned)~r->need[0]);
    // A position of an accepted source still raises P when its age is unknown or above an hour.
    s32 age = -1;
    if (!m_asstPos.GetAgeSeconds(&age) || age > 3600) r->flags |= ZR_AID_FLAG_P;
    r->posAgeS = age;
    // Must come last, since it follows from the flags set above.
    if (r->flags & (ZR_AID_FLAG_P | ZR_AID_FLAG_N | ZR_AID_FLAG_T)) r->flags |= ZR_AID_FLAG_A;
}

// A capital letter is a raised flag: flags of 7 print as {APNtm}. Each list is broken into several
// log lines when it is long.
void ZrPeAsstMgr::PrintAidRequest(const char* req, const char* cb, const ZrAsstRequest& r) const {
    if (!zrutl_log_enabled(5)) return;
    const u32 f = r.flags;
    ZR_LOG(5, "<zrAid> REQUEST(%s,%s) {%c%c%c%c%c}\n", req, cb, (f & 1) ? 'A' : 'a', (f & 2) ? 'P' : 'p',
           (f & 4) ? 'N' : 'n', (f & 8) ? 'T' : 't', (f & 16) ? 'M' : 'm');
    ZR_LOG(5, "<zrAid> need  %08x.%05x.%06x.%x\n", (unsigned)r.need[0], (unsigned)(r.need[1] & 0x7FFFF),
           (unsigned)(r.need[2] & 0xFFFFFF), (unsigned)(r.need[3] & 7));
    ZR_LOG(5, "<zrAid> OSC %ld+/-%luppb\n", (long)r.oscPpb, (unsigned long)r.oscUncPpb);
    char age[16];
    zrpe_aid_duration(age, sizeof age, u32(r.posAgeS), false);
    ZR_LOG(5, "<zrAid> LLA %.6f,%.6f,%.1f +/-%.1fm(H) %.1fm(V) %s\n", r.pos.lat, r.pos.lon, r.pos.alt,
           r.pos.horAcc, r.pos.verAcc, age);
    ZR_LOG(5, "<zrAid> TIME %huw:%lums +/-%luus\n", (unsigned short)r.time.week,
           (unsigned long)r.time.msOfWeek, (unsigned long)r.time.unc);
    static const int kOrder[4] = {ZR_AID_SRC_BE, ZR_AID_SRC_XEV, ZR_AID_SRC_CBEE, ZR_AID_SRC_ALM};
    for (int s : kOrder) {
        const ZrAsstRequestList& l = r.list[s];
        char line[1200];
        int n = snprintf(line, sizeof line, "<zrAid> %s[%d]", SourceName(l.source), (int)l.count);
        if (l.count == 0) {
            ZR_LOG(5, "%s\n", line);
            continue;
        }
        int c = 1;
        // No entry has kind 5 once it is filled, so the first one prints its constellation name.
        u32 prev = 5;
        for (int i = 0; i < l.count && i < ZR_AID_LIST_MAX; i++) {
            const ZrAsstRequestEntry& e = l.entry[i];
            // The margin of 64 bytes exceeds any piece written here, so n cannot run past the
            // buffer; without it snprintf's return value could.
            auto put = [&](const char* fmt, const char* a, const char* b) {
                if (n < (int)sizeof line - 64) n += snprintf(line + n, sizeof line - n, fmt, a, b);
            };
            // c counts the pieces on the current line, and 0 means the last one was just flushed.
            // The constellation name is not repeated after such a break, as prev is kept.
            if (c == 0) put("%s%s", "<zrAid> +", "");
            if (e.kind != prev) {
                put("%s%s", c > 7 ? "\n<zrAid> +" : " ", GnssName(e.kind));
                prev = e.kind;
                c = 2;
            }
            if (n < (int)sizeof line - 64) n += snprintf(line + n, sizeof line - n, " %d", (int)e.number);
            c++;
            if (c > 15) {
                ZR_LOG(5, "%s\n", line);
                n = 0;
                line[0] = 0;
                c = 0;
            }
        }
        // Skipped when the last entry has just flushed the line, which would otherwise print an
        // empty one.
        if (c != 0) ZR_LOG(5, "%s\n", line);
    }
    ZR_LOG(5, "</zrAid>\n");
}
