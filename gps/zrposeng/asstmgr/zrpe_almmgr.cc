/*
 * Keeps one almanac record per GPS, QZSS and GLONASS satellite and derives positions, visibility
 * and search order from them. Records come from broadcast pages and strings, assistance,
 * ephemerides, stored records and a built-in table; each route fills the satellite's slot and
 * enters its number in m_current or m_old. Those sets, not the slots, decide what Lookup gives
 * out. A stored change also clears m_bPlanesValid, so that the plane table behind GetSearchList is
 * rebuilt. Kinds are 0 GPS, 1 SBAS, which has no table, 2 GLONASS and 3 QZSS.
 */
#include "asstmgr/zrpe_almmgr.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "asstmgr/zrpe_ephmgr.h"
#include "nvmem/zrnvmem.h"
#include "timemgr/zrpe_timemgr.h"
#include "zrutl_log.h"
#include "zrutl_slog_codec.h"

namespace {

const double kPi = 3.14159265358979;
// Reference inclinations of delta-i, semicircles, by kind.
double RefIncl(int kind) {
    // Packing subtracts this value and unpacking adds it back, so both must use the same one. In
    // degrees they are 45, 63 and 54: a GPS delta of 0 means an inclination of 54 degrees.
    return kind == 3 ? 0.25 : kind == 2 ? 0.35 : 0.30;
}
// Indexed by slot - 1. It serves the built-in almanac, stored records without a channel, and
// GetGlnsChannel when the ROM almanac is set to be ignored.
const s8 kDefaultGlnsChannel[24] = {1,  -4, -6, -5, 1, -4, 5, 6, -2, -7, 0, -1,
                                    -2, -7, 0,  -1, 4, -3, 3, 2, 4,  -3, 3, 2};
// A word with either of its two top bits set counts as unusable. The reference words start as all
// ones, so they read as not yet received.
const u32 kWordFlags = 0xC0000000u;

// Bit 0 is the top bit of w[0], and the value goes in with its highest bit first. A field may
// cross words: 4 bits at position 30 fill the last two bits of one word and the first two of the
// next. Neighbouring bits stay as they are.
void PutPageBits(u32* w, u32 pos, u32 n, u32 v) {
    for (u32 i = 0; i < n; i++) {
        const u32 b = pos + i, bit = (v >> (n - 1 - i)) & 1u;
        w[b / 32] = (w[b / 32] & ~(1u << (31 - b % 32))) | bit << (31 - b % 32);
    }
}

// Reads with the numbering of PutPageBits; the GLONASS strings use it as well.
u32 GetPageBits(const u32* w, u32 pos, u32 n) {
    u32 v = 0;
    for (u32 i = 0; i < n; i++) v = v << 1 | ((w[(pos + i) / 32] >> (31 - (pos + i) % 32)) & 1u);
    return v;
}

// Takes bits hi down to lo, both included. The field must be narrower than 32 bits, or the shift
// that makes the mask is undefined.
u32 Bits(u32 w, int hi, int lo) {
    return (w >> lo) & ((1u << (hi - lo + 1)) - 1u);
}
// Moves the field's sign bit to the top of the word and shifts back, which copies the sign down:
// 0x7FF in 11 bits gives -1.
s32 Signed(u32 v, int n) {
    return (s32)(v << (32 - n)) >> (32 - n);
}
// For 11 bits the range is -1024 to 1023. The value is taken as 64 bits so that no argument is cut
// before the test.
bool FitsSigned(s64 v, int n) {
    return v >= -(s64(1) << (n - 1)) && v < (s64(1) << (n - 1));
}

}  // namespace

const char* zrpe_alm_gnss_name(int kind) {
    static const char* const kNames[] = {"GPS", "SBAS", "GLNS", "QZSS"};
    return kind >= 0 && kind < 4 ? kNames[kind] : "unknownGnss";
}

// Source 4 marks a slot that was never filled, which the GLONASS channel lookups test. Health -1
// is not 0, so such a record also fails a request for healthy ones.
ZrPeAlmanac::ZrPeAlmanac()
    : number(0),
      health(-1),
      e(0),
      toa(0),
      i(0),
      omegaDot(0),
      sqrtA(0),
      omega0(0),
      omega(0),
      m0(0),
      af0(0),
      af1(0),
      week(0),
      source(4),
      channel(0) {}

// Scales the record to the integer units of the GPS almanac message, cutting fractions toward
// zero: an eccentricity of 0.01 becomes 20971 and a toa of 233472 becomes 57. Angles go from
// radians to semicircles first. The satellite field is the stored number less one.
void ZrPeAlmanac::Pack(const ZrPeAlmanac& a, ZrAsstAlm* out, int kind) {
    ZR_ASSERT(out != nullptr);
    memset(out, 0, sizeof *out);
    out->satellite = (u8)(a.number - 1);
    out->e = (u16)(u32)(a.e * 2097152.0);
    out->toa = (u8)(a.toa / 4096);
    out->deltaI = (s16)(s32)((a.i / kPi - RefIncl(kind)) * 524288.0);
    out->omegaDot = (s16)(s32)(a.omegaDot / (kPi * ldexp(1.0, -38)));
    out->sqrtA = (u32)(a.sqrtA * 2048.0);
    out->omega0 = (s32)(a.omega0 / (kPi * ldexp(1.0, -23)));
    out->omega = (s32)(a.omega / (kPi * ldexp(1.0, -23)));
    out->m0 = (s32)(a.m0 / (kPi * ldexp(1.0, -23)));
    out->af0 = (s16)(s32)(a.af0 * 1048576.0);
    out->af1 = (s16)(s32)(a.af1 * ldexp(1.0, 38));
    out->week = a.week;
    out->health = (u16)a.health;
}

// The reverse of Pack, apart from the fractions lost there. It leaves source alone, as the message
// does not carry one.
void ZrPeAlmanac::Unpack(ZrPeAlmanac* a, const ZrAsstAlm& in, int kind) {
    ZR_ASSERT(a != nullptr);
    a->number = (u16)(in.satellite + 1);
    a->e = ldexp(double(in.e), -21);
    a->toa = u32(in.toa) * 4096u;
    a->i = (ldexp(double(in.deltaI), -19) + RefIncl(kind)) * kPi;
    a->omegaDot = ldexp(double(in.omegaDot), -38) * kPi;
    a->sqrtA = ldexp(double(in.sqrtA), -11);
    a->omega0 = ldexp(double(in.omega0), -23) * kPi;
    a->omega = ldexp(double(in.omega), -23) * kPi;
    a->m0 = ldexp(double(in.m0), -23) * kPi;
    a->af0 = ldexp(double(in.af0), -20);
    a->af1 = ldexp(double(in.af1), -38);
    a->week = in.week;
    a->health = (s16)in.health;
    a->channel = 0;
}

ZrPeAlmMgr::ZrPeAlmMgr(ZrPeTimeManager* time, ZrNvMem* nvmem)
    : m_pTime(time),
      m_pNvMem(nvmem),
      m_aGpsPending(),
      m_aQzssPending(),
      m_auPage25(),
      m_abPage25(),
      m_auGlnsStr(),
      m_aGlnsAsm(),
      m_uGlnsOpenSlot(0),
      m_usGlnsNa(0xFFFF),
      m_uGlnsN4(0xFF),
      m_bGlnsStr5(0),
      m_bPlanesValid(0),
      m_aPlane(),
      m_bPrevTimeValid(0) {
    // All ones has the flag bits set, so almanac pages wait until a real reference word arrives.
    m_auRefWord[0] = m_auRefWord[1] = 0xFFFFFFFFu;
    for (GlnsAssembly& r : m_aGlnsAsm) r.spare = 4;
    // A full set stands for "no search list made yet"; GetSearchList tests for it.
    m_prevTracked.Fill();
    Reset();
}

// Empties the sets but not the slots. Lookup finds nothing afterwards, while the GLONASS channels,
// which are read by source, remain available.
void ZrPeAlmMgr::Reset() {
    for (int k = 0; k < 4; k++) {
        m_pending[k].Clear();
        m_current[k].Clear();
        m_old[k].Clear();
    }
    m_bPlanesValid = 0;
    m_abPage25[0] = m_abPage25[1] = 0;
}

// The one place that turns a satellite number into a table index. QZSS is numbered 1 to 5 here,
// although its records hold 193 to 197. Returns null for SBAS and for numbers outside the table.
ZrPeAlmanac* ZrPeAlmMgr::Slot(int kind, int n) {
    if (kind == 0 && n >= 1 && n <= 32) return &m_aGps[n - 1];
    if (kind == 3 && n >= 1 && n <= 5) return &m_aQzss[n - 1];
    if (kind == 2 && n >= 1 && n <= 24) return &m_aGlns[n - 1];
    return nullptr;
}

const ZrPeAlmanac* ZrPeAlmMgr::Slot(int kind, int n) const {
    return const_cast<ZrPeAlmMgr*>(this)->Slot(kind, n);
}

// The null test comes first so that sets is not indexed with an unknown kind. A number can be in
// both sets, and both then lead to the same slot. With healthyOnly a nonzero health refuses the
// record; out may be null to ask for presence alone.
bool ZrPeAlmMgr::Lookup(const ZrUtlSet96* sets, int kind, int n, ZrPeAlmanac* out, bool healthyOnly) const {
    const ZrPeAlmanac* a = Slot(kind, n);
    if (a == nullptr || !sets[kind].IsMember((u32)n)) return false;
    if (healthyOnly && a->health != 0) return false;
    if (out) *out = *a;
    return true;
}

bool ZrPeAlmMgr::GetAlmanac(int kind, int n, ZrPeAlmanac* out, bool healthyOnly) const {
    return Lookup(m_current, kind, n, out, healthyOnly);
}

bool ZrPeAlmMgr::GetOldAlmanac(int kind, int n, ZrPeAlmanac* out, bool healthyOnly) const {
    return Lookup(m_old, kind, n, out, healthyOnly);
}

// Prefers the current set and falls back to the old one; unhealthy records are refused in both.
bool ZrPeAlmMgr::GetAnyAlmanac(int kind, int n, ZrPeAlmanac* out) const {
    if (kind != 0 && kind != 2 && kind != 3) return false;
    return GetAlmanac(kind, n, out, true) || GetOldAlmanac(kind, n, out, true);
}

// Seconds from the almanac's toa to now, negative while toa lies ahead. Without time it returns
// the largest s32, so that every upper age limit refuses the record.
s32 ZrPeAlmMgr::GetAlmanacAge(const ZrPeAlmanac& a) const {
    if (m_pTime == nullptr || !m_pTime->HasTime()) return 0x7FFFFFFF;
    s32 secs = 0;
    m_pTime->GetSecondsSince(&secs, m_pTime->m_uCurrentLms, {a.toa * 1000u, a.week, 256}, nullptr);
    return secs;
}

// Fresh means healthy, not built in, and within a week of toa on either side. A fresh record is
// what keeps SetAlmanacFromEph and SetSubframe45 from writing the slot again.
bool ZrPeAlmMgr::IsAlmanacFresh(int kind, int n) const {
    if (m_pTime == nullptr || !m_pTime->HasTime() || !m_pTime->m_state.gpsValid) return false;
    ZrPeAlmanac a;
    if (!GetAlmanac(kind, n, &a, true) || a.source == 2) return false;
    const s32 age = GetAlmanacAge(a);
    return age < 604800 && age > -604800;
}

// Returns -8, just below the valid range of -7 to 6, when the channel is unknown.
s8 ZrPeAlmMgr::GetGlnsChannel(int slot) const {
    ZR_ASSERT(slot >= 1 && slot <= 24);
    const ZrPeAlmanac& a = m_aGlns[slot - 1];
    if (a.source != 4) return a.channel;
    if (m_pNvMem != nullptr && (m_pNvMem->m_uIgnoreMask & ZRNV_IGNORE_ROM_ALM))
        return kDefaultGlnsChannel[slot - 1];
    return -8;
}

// Stops at two, as satellites on opposite sides of the Earth share a channel. The caller's array
// therefore needs room for two.
int ZrPeAlmMgr::FindGlnsSlotsByChannel(int channel, int* slots) const {
    ZR_ASSERT(slots != nullptr);
    int n = 0;
    for (int s = 1; s <= 24 && n < 2; s++)
        if (m_aGlns[s - 1].source != 4 && m_aGlns[s - 1].channel == channel) slots[n++] = s;
    return n;
}

// Takes the zero-based number of the message: 0 to 31 for GPS, 192 to 196 for QZSS, so 192 is QZSS
// number 1. Health is not tested; it travels in the packed record.
bool ZrPeAlmMgr::GetPackedAlmanac(u8 sat, ZrAsstAlm* out) const {
    int kind = 0, n = 0;
    if (sat <= 31) {
        n = sat + 1;
    } else if (sat >= 192 && sat <= 196) {
        kind = 3;
        n = sat - 191;
    } else {
        return false;
    }
    const ZrPeAlmanac* a = Slot(kind, n);
    if (!m_current[kind].IsMember((u32)n)) return false;
    // Pack derives the satellite field from the stored number, so a mismatch would hand out the
    // record under another satellite's number.
    ZR_ASSERT(a->number == sat + 1);
    ZrPeAlmanac::Pack(*a, out, kind);
    return true;
}

// Checks the ranges, then replaces the held almanac unless that one is the newer. The comparison
// needs valid GPS time and a healthy record that is not from the built-in table; otherwise the new
// data goes in directly.
bool ZrPeAlmMgr::SetAsstAlmanac(const ZrAsstAlm& in) {
    const int n = in.satellite + 1;
    const bool gps = in.satellite < 32, qzss = n >= 193 && n <= 197;
    // Runs parallel to kNames, so both must keep the same order. The second place stands for the
    // eccentricity, whose 16 bits allow no bad value. The toa limit follows from the week: 147 *
    // 4096 is 602112 s, while 148 * 4096 is past its 604800 s.
    const bool bad[11] = {!gps && !qzss,
                          false,
                          in.toa >= 148,
                          !FitsSigned(in.deltaI, 16),
                          !FitsSigned(in.omegaDot, 16),
                          in.sqrtA >= (1u << 24),
                          !FitsSigned(in.omega0, 24),
                          !FitsSigned(in.omega, 24),
                          !FitsSigned(in.m0, 24),
                          !FitsSigned(in.af0, 11),
                          !FitsSigned(in.af1, 11)};
    static const char* const kNames[11] = {"SatID ",  "",       "toa ", "deltai ", "Omega_dot ", "Asqrt ",
                                           "omega0 ", "omega ", "M0 ",  "a_f0 ",   "a_f1 "};
    bool any = false;
    for (bool b : bad) any = any || b;
    // All fields are checked before the refusal, so that one log line names all that were out of
    // range.
    if (any) {
        const char* p[11];
        for (int i = 0; i < 11; i++) p[i] = bad[i] ? kNames[i] : "";
        ZR_LOG(6, "Reject Alm %d [ %s%s%s%s%s%s%s%s%s%s%s]\n", n, p[0], p[1], p[2], p[3], p[4], p[5], p[6],
               p[7], p[8], p[9], p[10]);
        return false;
    }
    const int kind = gps ? 0 : 3;
    const int number = gps ? n : n - 192;
    ZrPeAlmanac held;
    if (m_pTime != nullptr && m_pTime->HasTime() && m_pTime->m_state.gpsValid &&
        GetAlmanac(kind, number, &held, true) && held.source != 2) {
        s32 oldAge = 0, newAge = 0;
        const u32 lms = m_pTime->m_uCurrentLms;
        m_pTime->GetSecondsSince(&oldAge, lms, {held.toa * 1000u, held.week, 256}, nullptr);
        m_pTime->GetSecondsSince(&newAge, lms, {u32(in.toa) * 4096000u, in.week, 256}, nullptr);
        // The smaller age is the newer almanac. With equal ages the incoming one wins.
        if (oldAge < newAge) return false;
    }
    ZrPeAlmanac* a = Slot(kind, number);
    const u32 source = a->source;
    ZrPeAlmanac::Unpack(a, in, kind);
    a->number = (u16)n;
    a->source = source;
    m_current[kind].Insert((u32)number);
    m_bPlanesValid = 0;
    return true;
}

// An ephemeris holds the same Kepler elements, so it can stand in for an almanac, with toe as toa
// and the correction terms left out. It fills the slot only when no fresh almanac is there, and is
// marked as source 3.
void ZrPeAlmMgr::SetAlmanacFromEph(const ZrPeEph& eph) {
    const int kind = eph.kind;
    if (kind != 0 && kind != 3) return;
    const int n = eph.number;
    ZrPeAlmanac* a = Slot(kind, n);
    if (a == nullptr || IsAlmanacFresh(kind, n)) return;
    a->number = (u16)(kind == 3 ? n + 192 : n);
    a->health = (s16)eph.health;
    a->e = eph.e;
    a->toa = (u32)eph.toe;
    a->i = eph.i0;
    a->omegaDot = eph.omegaDot;
    a->sqrtA = eph.sqrtA;
    a->omega0 = eph.omega0;
    a->omega = eph.omega;
    a->m0 = eph.m0;
    a->af0 = eph.af0;
    a->af1 = eph.af1;
    a->week = (u16)eph.week;
    a->source = 3;
    a->channel = 0;
    m_current[kind].Insert((u32)n);
    m_bPlanesValid = 0;
}

// Converts words 3 to 10 of an almanac page; ids 66 to 70 are QZSS 1 to 5. The page carries toa
// but no week, so it is usable only with a reference word of the same toa, which supplies the
// week. A page of an unhealthy satellite is refused as well. On false the slot is untouched.
bool ZrPeAlmMgr::SetBroadcastAlmanac(int svId, const u32* w) {
    const bool qzss = svId >= 66 && svId <= 70;
    ZR_ASSERT((svId >= 1 && svId <= 32) || qzss);
    const u32 ref = m_auRefWord[qzss ? 1 : 0];
    if ((ref & kWordFlags) != 0 || Bits(w[2], 13, 6) != 0 || Bits(w[1], 29, 22) != Bits(ref, 21, 14))
        return false;
    const int kind = qzss ? 3 : 0, number = qzss ? svId - 65 : svId;
    ZrPeAlmanac* a = Slot(kind, number);
    a->e = ldexp(double(Bits(w[0], 21, 6)), -21);
    a->toa = Bits(ref, 21, 14) * 4096u;
    a->i = (ldexp(double(Signed(Bits(w[1], 21, 6), 16)), -19) + RefIncl(kind)) * kPi;
    a->omegaDot = ldexp(double(Signed(Bits(w[2], 29, 14), 16)), -38) * kPi;
    a->sqrtA = ldexp(double(Bits(w[3], 29, 6)), -11);
    a->omega0 = ldexp(double(Signed(Bits(w[4], 29, 6), 24)), -23) * kPi;
    a->omega = ldexp(double(Signed(Bits(w[5], 29, 6), 24)), -23) * kPi;
    a->m0 = ldexp(double(Signed(Bits(w[6], 29, 6), 24)), -23) * kPi;
    // The 11 bits of af0 are split in the word: the upper eight at bits 29 to 22, the lower three
    // at bits 10 to 8. They must be joined before the sign is extended.
    a->af0 = ldexp(double(Signed((Bits(w[7], 29, 22) << 3) | Bits(w[7], 10, 8), 11)), -20);
    a->af1 = ldexp(double(Signed(Bits(w[7], 21, 11), 11)), -38);
    // The reference word has eight bits of week, so the stored value is 0 to 255.
    a->week = (u16)Bits(ref, 13, 6);
    a->health = 0;
    a->source = 1;
    a->channel = 0;
    // Turns the ids 66 to 70 into the stored numbers 193 to 197.
    a->number = (u16)(qzss ? svId + 127 : svId);
    m_current[kind].Insert((u32)number);
    m_bPlanesValid = 0;
    // A new broadcast almanac is recorded at once and does not wait for the next Serialize.
    SerializeEntry(kind, number, nullptr);
    return true;
}

// Sorts the pages three ways: satellite almanacs, pages kept as bits for GetSubframeWord, and
// reference pages that give toa and week. Almanac pages may arrive before their reference, so they
// are parked and converted when it comes.
void ZrPeAlmMgr::SetSubframe45(const ZrMeGpsSubframe* m) {
    ZR_ASSERT(m != nullptr);
    const int sv = m->m_usSvId;
    const bool qzssSender = sv >= 66 && sv <= 70;
    ZR_ASSERT((sv >= 1 && sv <= 32) || qzssSender);
    ZR_ASSERT(m->m_ucSubframeId == 4 || m->m_ucSubframeId == 5);
    const u32* w = &m->m_aulWords[2];  // words 3-10
    const u32 dataId = Bits(w[0], 29, 28), page = Bits(w[0], 27, 22);
    if (qzssSender ? (dataId != 3 && dataId != 0) : dataId != 1) return;
    bool allValid = true;
    for (int i = 0; i < 8; i++) allValid = allValid && (w[i] & kWordFlags) == 0;
    int almSv = 0;
    // The page field names the satellite: data id 3 with page 2 gives id 67, QZSS number 2.
    if (dataId == 3 && page >= 1 && page <= 5)
        almSv = 65 + (int)page;
    else if (page >= 1 && page <= 32)
        almSv = (int)page;
    if (almSv != 0) {
        const int kind = almSv > 32 ? 3 : 0, number = almSv > 32 ? almSv - 65 : almSv;
        if (IsAlmanacFresh(kind, number) || !allValid) return;
        // Direct conversion is tried only with the reference words of both systems in hand.
        // Otherwise, or when the page's toa differs from the reference, the raw words wait in the
        // pending table.
        if ((m_auRefWord[0] & kWordFlags) == 0 && (m_auRefWord[1] & kWordFlags) == 0 &&
            SetBroadcastAlmanac(almSv, w))
            return;
        memcpy(kind == 3 ? m_aQzssPending[number - 1] : m_aGpsPending[number - 1], w, 8 * sizeof(u32));
        m_pending[kind].Insert((u32)number);
        return;
    }
    if (allValid) {
        int at = -1;
        if ((page == 51 && dataId <= 1) || (page == 49 && dataId == 3)) at = 1;
        if ((page == 63 && dataId <= 1) || (page == 50 && dataId == 3)) at = 0;
        if (page == 51 && dataId == 3) at = 2;
        if (at >= 0) {
            // A kept page takes 182 bits: 16 of word 3, six words of 24 and 22 of word 10. The
            // data id and page number are left out, since GetSubframeWord puts them back.
            u32 pos = 182u * (u32)at;
            PutPageBits(m_auPage25, pos, 16, Bits(w[0], 21, 6));
            pos += 16;
            for (int i = 1; i <= 6; i++, pos += 24) PutPageBits(m_auPage25, pos, 24, Bits(w[i], 29, 6));
            PutPageBits(m_auPage25, pos, 22, Bits(w[7], 29, 8));
            m_abPage25[at] = 1;
        }
    }
    // The reference needs just its own word to be valid; the remaining words of the page may be
    // damaged.
    const bool gpsRef = page == 51 && dataId <= 1, qzssRef = dataId == 3 && page >= 49 && page <= 51;
    if ((!gpsRef && !qzssRef) || (w[0] & kWordFlags) != 0) return;
    const int sys = gpsRef ? 0 : 1;
    m_auRefWord[sys] = w[0];
    const int kind = sys == 0 ? 0 : 3;
    // A new reference can complete pages that came earlier, so the parked ones of its system are
    // tried again. Those with another toa stay parked for a later reference.
    for (int n = 1; n <= (kind == 0 ? 32 : 5); n++) {
        if (!m_pending[kind].IsMember((u32)n)) continue;
        const u32* pw = kind == 0 ? m_aGpsPending[n - 1] : m_aQzssPending[n - 1];
        if (SetBroadcastAlmanac(kind == 0 ? n : n + 65, pw)) m_pending[kind].Remove((u32)n);
    }
}

namespace {

// GLONASS sends the sign as a separate top bit, not as two's complement: 0x201 in 10 bits is -1.
s32 SignMag(u32 v, u32 n) {
    const u32 mag = v & ((1u << (n - 1)) - 1u);
    return (v >> (n - 1)) & 1u ? -(s32)mag : (s32)mag;
}

}  // namespace

// Turns the GLONASS almanac, given at a passage of the ascending node, into the Kepler elements
// used for GPS, with that passage as toa. It needs the day and four-year interval of string 5, so
// callers wait for that string. A slot of 0 is an empty assembly and is ignored.
void ZrPeAlmMgr::ConvertGlnsAlmanac(GlnsAssembly& r) {
    if (r.slot < 1 || r.slot > 24 || m_pTime == nullptr) return;
    const double pi = 3.14159265358979;
    // Starting from the held record keeps untouched members equal, so that the comparison at the
    // end can recognise a repeat.
    ZrPeAlmanac a = m_aGlns[r.slot - 1];
    a.number = r.slot;
    a.channel = r.channel;
    a.health = r.cn ? 0 : 63;
    a.e = r.eps;
    u16 week = 0;
    u32 towMs = 0;
    // The year passed is the first of the four-year interval: an interval of 8 gives 2024.
    m_pTime->GlnsToGps(r.tlambda * 1000u, m_usGlnsNa, 1992u + 4u * m_uGlnsN4, &week, &towMs);
    a.toa = towMs / 1000u;
    a.week = week;
    a.i = (r.deltaI + 0.35) * pi;
    // The message sends the period as a correction to 43200 s: -2656 makes it 40544 s.
    const double T = 43200.0 + r.deltaT;
    const double n = 2.0 * pi / T;
    const double w = r.omega * pi;
    // Finds the time from the node to perigee through the eccentric anomaly. Past half a turn the
    // tangent turns negative and the time with it, so a period is added.
    const double E = 2.0 * atan(sqrt((1.0 - a.e) / (1.0 + a.e)) * tan(w / 2.0));
    double tp = (E - a.e * sin(E)) / n;
    if (w >= pi) tp += T;
    // Kepler's third law: 40544 s gives a semi-major axis of about 25508 km.
    const double sma = cbrt(3.9860044e14 / (n * n));
    a.sqrtA = sqrt(sma);
    // The drift of the node caused by the Earth's flattening, which the message does not send. The
    // last factor turns degrees per day into radians per second.
    a.omegaDot = -10.0 * pow(6378136.0 / sma, 3.5) * 2.0200570046230647e-7 * cos(a.i);
    // The message gives the node's longitude on the turning Earth at toa, whereas omega0 refers to
    // the start of the week. Adding the Earth's turn since then converts it; GetSatPos takes the
    // same amount off again.
    double o0 = fmod(r.lambda * pi + a.toa * 7.292115e-5, 2.0 * pi);
    if (o0 >= pi) o0 -= 2.0 * pi;
    a.omega0 = o0;
    a.omega = w;
    // Perigee comes tp after the node, so at the node the mean anomaly is that far below zero.
    // With a perigee argument of 0 it is 0.
    a.m0 = -n * tp;
    // GLONASS states the clock correction with the opposite sign to the GPS one.
    a.af0 = -r.tau;
    a.af1 = 0;
    a.source = 1;
    m_current[2].Insert(r.slot);
    ZrPeAlmanac& held = m_aGlns[r.slot - 1];
    // The almanac repeats over and over; only a changed record is stored and written out, so
    // repeats do not wear the log or rebuild the planes.
    if (memcmp(&held, &a, sizeof a) != 0) {
        held = a;
        m_bPlanesValid = 0;
        SerializeEntry(2, r.slot, nullptr);
        ZR_LOG(135, "New Almanac for Glonass OSN:%d  from SVID:%d\n", (int)r.slot, (int)r.id);
    } else {
        ZR_LOG(135, "Duplicate Almanac for Glonass OSN:%d  from SVID:%d\n", (int)r.slot, (int)r.id);
    }
}

// Assembles an almanac from two successive strings, the even one first. String 5 gives the day and
// interval that both need for conversion. Pairs that are complete before it are held in
// m_aGlnsAsm.
void ZrPeAlmMgr::SetGlnsAlmString(const ZrMeGlnsString& s) {
    ZR_ASSERT(s.m_cFcn >= -7 && s.m_cFcn <= 6);
    const u32* bits = s.m_aulWords;
    auto field = [bits](u32 pos, u32 n) { return GetPageBits(bits, pos, n); };
    const bool timed = (s.m_usTimeValid & 1u) != 0;
    // A superframe has five frames of 30 s: 95000 ms into the day falls into frame 4. Frame 0
    // means that the time is unknown.
    const u32 frame = timed ? (s.m_ulTodMs % 150000u) / 30000u + 1u : 0u;
    const u32 m = field(1, 4);
    const u32 now = m_pTime != nullptr ? m_pTime->m_uCurrentLms : 0;
    const u8 id = (u8)s.m_usSvId;
    // In the fifth frame these two strings hold no almanac, and without time the frame cannot be
    // told, so they are dropped then too.
    if ((m == 14 || m == 15) && (frame == 5 || !timed)) return;
    if (m == 5) {
        m_usGlnsNa = (u16)field(5, 11);
        m_uGlnsN4 = (u8)field(49, 5);
        // The first string 5 converts the pairs that were waiting for it. From then on a pair is
        // converted as soon as its second string arrives.
        const bool first = !m_bGlnsStr5;
        m_bGlnsStr5 = 1;
        if (first)
            for (GlnsAssembly& r : m_aGlnsAsm)
                if (r.lms != 0 && r.channelValid) {
                    ConvertGlnsAlmanac(r);
                    r.slot = 0;
                    r.lms = 0;
                    r.channelValid = 0;
                }
        ZR_LOG(135, "Glns StrFiveValid\n");
        return;
    }
    if (m < 6 || m > 15) return;
    GlnsAssembly* r = nullptr;
    if ((m & 1) == 0) {
        const u32 slot = field(8, 5);
        // With a known frame the slot must agree with the string's place: string 8 of frame 2 is
        // slot 7. Without one, a slot from 1 to 24 is accepted.
        const bool ok = frame ? slot == (m - 6) / 2 + 1 + (frame - 1) * 5 : slot >= 1 && slot <= 24;
        if (!ok || slot < 1 || slot > 24) return;
        for (u32 i = 0; i < 3; i++) m_auGlnsStr[i] = bits[i];
        // The odd string does not name its slot, so the even one leaves it here.
        m_uGlnsOpenSlot = (u8)slot;
        r = &m_aGlnsAsm[slot - 1];
        r->id = id;
        r->lms = now;
        r->cn = (u8)field(5, 1);
        r->slot = (u8)slot;
        r->tau = SignMag(field(13, 10), 10) * ldexp(1.0, -18);
        r->lambda = SignMag(field(23, 21), 21) * ldexp(1.0, -20);
        r->deltaI = SignMag(field(44, 18), 18) * ldexp(1.0, -20);
        r->eps = field(62, 15) * ldexp(1.0, -20);
        ZR_LOG(135, "Glns FrmNum %d, StrNum %d, OSN:%d,systime %lu, firstStrLms:%lu, str5valid %c\n",
               (int)frame, (int)m, (int)slot, (unsigned long)now, (unsigned long)r->lms,
               m_bGlnsStr5 ? 'T' : 'F');
    } else {
        if (m_uGlnsOpenSlot == 0) return;
        r = &m_aGlnsAsm[m_uGlnsOpenSlot - 1];
        // Cleared before the checks, so a first string is paired with at most one second string,
        // whether or not the pair is accepted.
        m_uGlnsOpenSlot = 0;
        // Both halves must come from the same satellite id and lie no more than 2000 ms apart, or
        // halves of different almanacs would be joined. The unsigned difference also holds when
        // the counter wraps.
        if (r->id != id || r->lms == 0 || now - r->lms > 2000u) return;
        for (u32 i = 0; i < 3; i++) m_auGlnsStr[3 + i] = bits[i];
        const u32* b2 = m_auGlnsStr;
        // The second string lies in words 3 to 5, so its bit 5 is read at 96 + 5 = 101.
        r->omega = SignMag(GetPageBits(b2, 101, 16), 16) * ldexp(1.0, -15);
        r->tlambda = (u32)(GetPageBits(b2, 117, 21) * ldexp(1.0, -5));
        r->deltaT = SignMag(GetPageBits(b2, 138, 22), 22) * ldexp(1.0, -9);
        r->deltaTDot = SignMag(GetPageBits(b2, 160, 7), 7) * ldexp(1.0, -14);
        // The channel's five bits wrap for negatives: 31 is -1 and 25 is -7. Values that come out
        // beyond -7 to 6 are marked invalid and not converted.
        const s32 h = (s32)(GetPageBits(b2, 167, 5) << 27) >> 27;
        r->channel = (s8)h;
        r->channelValid = h >= -7 && h <= 6;
        if (r->channelValid)
            ZR_LOG(135,
                   "Glns FrmNum %d, StrNum %d, OSN %d,H %d,systime %lu, secondStrLms:%lu, str5valid %c\n",
                   (int)frame, (int)m, (int)r->slot, (int)h, (unsigned long)now, (unsigned long)now,
                   m_bGlnsStr5 ? 'T' : 'F');
        else
            ZR_LOG(135, "Glns FrmNum %d, StrNum %d, OSN %d,H %d,systime %lu, Error: invalid FCN\n",
                   (int)frame, (int)m, (int)r->slot, (int)h, (unsigned long)now);
    }
    // Emptied after conversion, so that string 5 or a later half does not convert the same pair
    // again.
    if (m_bGlnsStr5 && r->lms != 0 && r->channelValid) {
        ConvertGlnsAlmanac(*r);
        r->slot = 0;
        r->lms = 0;
        r->channelValid = 0;
    }
}

namespace {

const double kRomPi = 3.14159265358979;

// Brings an angle into the range from -pi up to, but not including, pi. fmod keeps the sign of its
// argument, so both ends need a correction: 3.5 becomes about -2.783.
double Wrap(double a) {
    a = fmod(a, 2.0 * kRomPi);
    if (a >= kRomPi) a -= 2.0 * kRomPi;
    if (a < -kRomPi) a += 2.0 * kRomPi;
    return a;
}

}  // namespace

// UTC times of the built-in almanacs, by which LoadRomAlmanac judges their age. SBAS has none.
bool ZrPeAlmMgr::GetRomAlmDate(int kind, ZrPeUtcCalendar* out) {
    if (out == nullptr) return false;
    if (kind == 0)
        *out = {2011, 8, 7, 21, 2, 8};
    else if (kind == 3)
        *out = {2011, 8, 7, 21, 1, 40};
    else if (kind == 2)
        *out = {2011, 7, 30, 23, 59, 45};
    else
        return false;
    return true;
}

// The constellations of August 2011 in their plane layout: the first record of each kind
// as broadcast, the others spread over the planes (GPS six planes, GLONASS three of eight).
bool ZrPeAlmMgr::GetRomAlmanac(int kind, int i, ZrPeAlmanac* out) {
    ZrPeAlmanac a;
    a.source = 2;
    a.health = 0;
    if (kind == 0) {
        if (i < 0 || i >= 31) return false;
        // The index is dense but the numbers are not: 28 gives 29, 29 gives 31, and 30 is left
        // out.
        const int prn = i < 29 ? i + 1 : i + 2;  // 1-29, 31, 32
        a.number = (u16)prn;
        a.toa = 233472;
        a.week = 624;
        // The remainder is made positive first, because PRN 1 gives k = -1: it lands in plane 5 at
        // position -1, and PRN 2 in plane 0 at position 0.
        const int k = prn - 2, plane = ((k % 6) + 6) % 6, pos = (k - plane) / 6;
        a.e = prn == 2 ? 0.01039171219 : 0.004 + 0.0015 * plane + 0.001 * ((pos + 8) % 5);
        a.i = prn == 2 ? 0.9388217926 : 0.9388217926 + 0.004 * (plane - 2);
        a.omegaDot = -8.145434549e-09;
        a.sqrtA = prn == 2 ? 5153.727539 : 5153.6 + 0.02 * plane;
        a.omega0 = Wrap(-2.263976216 + plane * kRomPi / 3.0);
        a.omega = prn == 2 ? -2.95376575 : Wrap(-2.95376575 + 0.7 * pos + 0.3 * plane);
        a.m0 = Wrap(-0.4407939911 + pos * 2.0 * kRomPi / 5.0 + plane * 0.45);
        a.af0 = prn == 2 ? 0.0003509521484 : 1.0e-5 * ((prn * 7) % 40 - 20);
        a.af1 = 0;
        // Marked unhealthy, so lookups for healthy almanacs pass over it; QZSS and GLONASS slot 4
        // below are treated alike.
        if (prn == 1) a.health = 63;
    } else if (kind == 3) {
        if (i != 0) return false;
        a.number = 193;
        a.toa = 208896;
        a.week = 624;
        a.e = 0.07550626755;
        a.i = 0.7121026439;
        a.omegaDot = -3.2458494884e-09;
        a.sqrtA = 6493.288086;
        a.omega0 = -2.177884578;
        a.omega = -1.567414903;
        a.m0 = 2.536848441;
        a.af0 = 6.484985352e-05;
        a.af1 = -4.365574569e-11;
        a.health = 1;
    } else if (kind == 2) {
        if (i < 0 || i >= 24) return false;
        const int slot = i + 1, plane = i / 8, pos = i % 8;
        a.number = (u16)slot;
        a.toa = 0;
        a.week = 623;
        a.e = slot == 1 ? 0.000427 : 0.0002 + 0.0001 * ((slot * 3) % 13);
        a.i = 1.1257967087;
        a.omegaDot = -6.7980574365e-09;
        a.sqrtA = 5050.6;
        a.omega0 = Wrap(-0.88659235343 + plane * 2.0 * kRomPi / 3.0);
        a.omega = slot == 1 ? -0.81723296895 : Wrap(-0.81723296895 + 0.9 * pos + 0.4 * plane);
        // Subtracting the change in omega keeps the sum of m0 and omega on an even spacing: 45
        // degrees within a plane, with 15 degrees between planes.
        a.m0 =
            slot == 1
                ? 2.2933102772
                : Wrap(2.2933102772 - pos * kRomPi / 4.0 + plane * kRomPi / 12.0 - (a.omega + 0.81723296895));
        a.af0 = 0;
        a.af1 = 0;
        a.channel = kDefaultGlnsChannel[i];
        if (slot == 4) a.health = 32;
    } else {
        return false;
    }
    if (out) *out = a;
    return true;
}

// Fills the gaps left by better data, so it belongs after the stored records are read: a number
// already current is skipped. The table counts as current for 26 weeks after its date, and
// otherwise, or without time, goes to the old set.
int ZrPeAlmMgr::LoadRomAlmanac() {
    bool fresh[4] = {false, false, false, false};
    if (m_pTime != nullptr && m_pTime->HasTime()) {
        ZrPeGpsTime g;
        m_pTime->LmsToGps(m_pTime->m_uCurrentLms, &g);
        const s64 now = (s64)g.week * 604800 + g.msOfWeek / 1000;
        static const int kDated[2] = {0, 2};
        for (int kind : kDated) {
            ZrPeUtcCalendar d = {2011, 1, 1, 0, 0, 0};
            GetRomAlmDate(kind, &d);
            const ZrPeTimeSpan utc = ZrPeTimeSpan::FromCalendar(
                d.year, zrpe_date_to_day_of_year(d.year, d.month, d.day), d.hour, d.minute, d.second);
            const ZrPeTimeSpan gps = m_pTime->m_conv.UtcToGps(utc) - kZrPeGpsEpoch;
            // Week numbers modulo 65536 on both sides; a date ahead of now is stale.
            const s64 ref = (s64)(gps.m_lWeeks & 0xFFFF) * 604800 + gps.m_lSeconds;
            // The cast makes a negative difference huge, so one comparison covers both ends.
            fresh[kind] = (u64)(now - ref) <= 15724800u;
        }
        // QZSS has no date check of its own here and follows the GPS result.
        fresh[3] = fresh[0];
    }
    static const int kKinds[3] = {0, 2, 3};
    for (int kind : kKinds) {
        ZrPeAlmanac a;
        for (int i = 0; GetRomAlmanac(kind, i, &a); i++) {
            const int n = kind == 3 ? a.number - 192 : a.number;
            ZrPeAlmanac* slot = Slot(kind, n);
            if (slot == nullptr || m_current[kind].IsMember((u32)n)) continue;
            if (fresh[kind]) {
                *slot = a;
                m_current[kind].Insert((u32)n);
            } else if (!m_old[kind].IsMember((u32)n)) {
                *slot = a;
                m_old[kind].Insert((u32)n);
            }
        }
    }
    m_bPlanesValid = 0;
    return 1;
}

// Rebuilds a word of the broadcast message with data from bit 29 down and the parity bits zero.
// Page 25 comes from the kept bits, other pages from the GPS records. False means that nothing is
// held for the request.
bool ZrPeAlmMgr::GetSubframeWord(int subframe, int page, int word, u32* out) const {
    if (out == nullptr || (subframe != 4 && subframe != 5) || word < 3 || word > 10) return false;
    *out = 0;
    if (page == 25) {
        const int at = subframe == 4 ? 0 : 1;
        if (!m_abPage25[at]) return false;
        const u32 base = 182u * (u32)at;
        const u32 svid = subframe == 4 ? 63u : 51u;
        if (word == 3)
            *out = 1u << 28 | svid << 22 | GetPageBits(m_auPage25, base, 16) << 6;
        else if (word <= 9)
            *out = GetPageBits(m_auPage25, base + (u32)word * 24u - 80u, 24) << 6;
        else
            // Word 10 holds 22 data bits: they sit in bits 29..8 like those of any word.
            *out = GetPageBits(m_auPage25, base + 160u, 22) << 8;
        return true;
    }
    int prn = 0;
    // Subframe 5 holds PRN 1 to 24. In subframe 4 pages 2 to 5 hold 25 to 28 and pages 7 to 10
    // hold 29 to 32; page 6 has none.
    if (subframe == 5 && page >= 1 && page <= 24) prn = page;
    if (subframe == 4 && page >= 2 && page <= 5) prn = page + 23;
    if (subframe == 4 && page >= 7 && page <= 10) prn = page + 22;
    if (prn == 0 || !m_current[0].IsMember((u32)prn)) return false;
    const ZrPeAlmanac& a = m_aGps[prn - 1];
    const double pi = 3.14159265358979;
    // Rounds to the nearest step and keeps the low bits, which leaves a negative value in two's
    // complement: -1 in 11 bits is 0x7FF.
    auto field = [](double v, int bits) { return (u32)(s64)llround(v) & ((1u << bits) - 1u); };
    switch (word) {
        case 3:
            *out = 1u << 28 | ((u32)prn & 0x3Fu) << 22 | field(a.e * 2097152.0, 16) << 6;
            break;
        // The shift by 12 undoes the factor 4096 of toa, so 233472 gives 57. The inclination is
        // cut toward zero as in Pack, not rounded like the other fields.
        case 4:
            *out = (a.toa >> 12) << 22 | ((u32)(s32)trunc((a.i / pi - 0.30) * 524288.0) & 0xFFFFu) << 6;
            break;
        case 5:
            *out = field(a.omegaDot * 274877906944.0 / pi, 16) << 14 | ((u32)a.health & 0xFFu) << 6;
            break;
        case 6:
            *out = field(a.sqrtA * 2048.0, 24) << 6;
            break;
        case 7:
        case 8:
        case 9: {
            const double v = word == 7 ? a.omega0 : word == 8 ? a.omega : a.m0;
            *out = field(v * 8388608.0 / pi, 24) << 6;
            break;
        }
        // Splits af0 the way SetBroadcastAlmanac joins it: eight upper bits first, the three lower
        // ones after af1.
        default: {
            const u32 af0 = field(a.af0 * 1048576.0, 11), af1 = field(a.af1 * 274877906944.0, 11);
            *out = (af0 >> 3) << 22 | af1 << 11 | (af0 & 7u) << 8;
            break;
        }
    }
    return true;
}

void ZrPeAlmMgr::Serialize(ZrUtlNvSink* sink) {
    for (int n = 1; n <= 32; n++) SerializeEntry(0, n, sink);
    for (int n = 1; n <= 5; n++) SerializeEntry(3, n, sink);
    for (int n = 1; n <= 24; n++) SerializeEntry(2, n, sink);
}

// Writes one current almanac. Built-in ones are left out, as LoadRomAlmanac can supply them again.
// The field order is a contract with DeserializeRecord, so both must change together, along with
// the version.
void ZrPeAlmMgr::SerializeEntry(int kind, int n, ZrUtlNvSink* sink) {
    const ZrPeAlmanac* a = Slot(kind, n);
    if (a == nullptr || !m_current[kind].IsMember((u32)n) || a->source == 2) return;
    if (!zrutl_slog_is_enabled(sink)) return;
    ZrUtlSlogCodec r;
    r.Init(ZRPE_ALM_NV_TYPE, ZRPE_ALM_NV_VERSION);
    zrutl_slog_write_u8(&r, (u8)kind);
    zrutl_slog_write_s16(&r, (s16)n);
    zrutl_slog_write_s16(&r, a->health);
    zrutl_slog_write_f64(&r, a->e);
    zrutl_slog_write_u32(&r, a->toa);
    const double v[8] = {a->i, a->omegaDot, a->sqrtA, a->omega0, a->omega, a->m0, a->af0, a->af1};
    for (double x : v) zrutl_slog_write_f64(&r, x);
    zrutl_slog_write_u16(&r, a->week);
    zrutl_slog_write_u32(&r, a->source);
    zrutl_slog_write_s8(&r, a->channel);
    r.Emit(sink);
    if (sink != nullptr)
        ZR_LOG(6, "Write NVRAM %s Almanac %s%d\n", zrpe_alm_gnss_name(kind), kind == 2 ? "OSN" : "PRN", n);
}

// A stored record comes from outside: a bad number or length is refused, not asserted.
bool ZrPeAlmMgr::DeserializeRecord(ZrUtlSlogCodec* r, bool ageCheck) {
    ZR_ASSERT(r != nullptr);
    if (r->type != ZRPE_ALM_NV_TYPE || r->version < 1 || r->version > 3) return false;
    // These fields make 86 bytes; the kind byte of version 2 makes it 87 and the channel of
    // version 3 makes it 88. The length must match exactly, so the reads below cannot run past the
    // record.
    const u32 fields = 2 + 2 + 8 + 4 + 8 * 8 + 2 + 4;
    const u32 need = fields + (r->version >= 2 ? 1u : 0u) + (r->version >= 3 ? 1u : 0u);
    if (r->cursor > r->length || u32(r->length - r->cursor) != need) return false;
    const int kind = r->version >= 2 ? zrutl_slog_read_u8(r) : 0;
    const int n = zrutl_slog_read_s16(r);
    // An unknown kind gets a maximum of 0, so that any number is refused before Slot is used.
    const int max = kind == 0 ? 32 : kind == 1 ? 19 : kind == 2 ? 24 : kind == 3 ? 5 : 0;
    if (n < 1 || n > max) return false;
    if (kind == 1) return true;  // no SBAS table
    ZrPeAlmanac held;
    // A healthy current almanac wins over a stored one, unless it is from the built-in table.
    if (GetAlmanac(kind, n, &held, true) && held.source != 2) return false;
    ZrPeAlmanac* a = Slot(kind, n);
    a->number = (u16)(kind == 3 ? n + 192 : n);
    a->health = zrutl_slog_read_s16(r);
    a->e = zrutl_slog_read_f64(r);
    a->toa = zrutl_slog_read_u32(r);
    a->i = zrutl_slog_read_f64(r);
    a->omegaDot = zrutl_slog_read_f64(r);
    a->sqrtA = zrutl_slog_read_f64(r);
    a->omega0 = zrutl_slog_read_f64(r);
    a->omega = zrutl_slog_read_f64(r);
    a->m0 = zrutl_slog_read_f64(r);
    a->af0 = zrutl_slog_read_f64(r);
    a->af1 = zrutl_slog_read_f64(r);
    a->week = zrutl_slog_read_u16(r);
    a->source = zrutl_slog_read_u32(r);
    // Older GLONASS records have no channel and take it from the default table.
    a->channel = r->version >= 3 ? zrutl_slog_read_s8(r) : (kind == 2 ? kDefaultGlnsChannel[n - 1] : 0);
    const bool hasTime = m_pTime != nullptr && m_pTime->HasTime();
    const s32 age = GetAlmanacAge(*a);
    // With ageCheck a record of unknown age, or 26 weeks or more from toa, goes to the old set.
    // Either way the number is taken out of the other set, so it ends up in one.
    if (ageCheck && (!hasTime || age > 15724799 || age < -15724799)) {
        m_current[kind].Remove((u32)n);
        m_old[kind].Insert((u32)n);
    } else {
        m_old[kind].Remove((u32)n);
        m_current[kind].Insert((u32)n);
    }
    ZR_LOG(6, "Read NVRAM %s Almanac %s%d\n", zrpe_alm_gnss_name(kind), kind == 2 ? "OSN" : "PRN", n);
    m_bPlanesValid = 0;
    return true;
}

// Solves the orbit for position, velocity and clock in the Earth-fixed frame. It uses healthy
// current almanacs, not old ones, and refuses times more than 26 weeks from toa. On false, out is
// not written.
bool ZrPeAlmMgr::GetSatPos(int kind, int n, u32 lms, ZrPeSatState* out) {
    ZR_ASSERT(out != nullptr);
    ZrPeAlmanac a;
    if (!GetAlmanac(kind, n, &a, true) || m_pTime == nullptr || !m_pTime->HasTime()) return false;
    s32 tk = 0, rem = 0;
    m_pTime->GetSecondsSince(&tk, lms, {a.toa * 1000u, a.week, 256}, &rem);
    if (tk > 15724800 || tk < -15724800) return false;
    const double t = tk + rem / 1000.0;
    const bool glns = kind == 2;
    // GLONASS and GPS define their own gravity and Earth rotation constants, and the elements fit
    // only their own system's.
    const double mu = glns ? 3.9860044e14 : 3.986005e14;
    const double we = glns ? 7.292115e-5 : 7.2921151467e-5;
    const double A = a.sqrtA * a.sqrtA;
    if (A <= 0.0) return false;
    const double nMotion = sqrt(mu / (A * A * A));
    double E = 0;
    // Elements without a solution are taken out of the current set, so that later callers do not
    // try them again. This is why the method is not const.
    if (!ZrPeEphStore::Kepler(a.m0 + nMotion * t, a.e, &E)) {
        m_current[kind].Remove((u32)n);
        return false;
    }
    const double sE = sin(E), cE = cos(E), q = sqrt(1.0 - a.e * a.e);
    const double nu = atan2(q * sE, cE - a.e);
    const double u = nu + a.omega;
    const double r = A * (1.0 - a.e * cE);
    const double eDot = nMotion / (1.0 - a.e * cE);
    const double uDot = eDot * q / (1.0 - a.e * cE);
    const double rDot = A * a.e * sE * eDot;
    const double xp = r * cos(u), yp = r * sin(u);
    const double xpDot = rDot * cos(u) - r * uDot * sin(u), ypDot = rDot * sin(u) + r * uDot * cos(u);
    // The node's drift is taken relative to the turning Earth. omega0 refers to the start of the
    // week, so the turn up to toa comes off as well.
    const double omDot = a.omegaDot - we;
    const double om = a.omega0 + omDot * t - we * a.toa;
    const double cO = cos(om), sO = sin(om), ci = cos(a.i), si = sin(a.i);
    out->x = xp * cO - yp * ci * sO;
    out->y = xp * sO + yp * ci * cO;
    out->z = yp * si;
    // The last term is the frame's own rotation. It uses the position just written, so x and y
    // must be set before the velocities.
    out->vx = xpDot * cO - ypDot * ci * sO - omDot * out->y;
    out->vy = xpDot * sO + ypDot * ci * cO + omDot * out->x;
    out->vz = ypDot * si;
    out->clkBias = a.af0 + a.af1 * t;
    out->clkDrift = a.af1;
    out->kind = 4;
    return true;
}

// A quick elevation estimate on a circular orbit of nominal radius, without eccentricity or node
// drift; t is in seconds since toa. Callers here and in the aid status rely on its sign more than
// on its size. For a kind without constants it returns -90 and leaves computed as it was.
s8 ZrPeAlmMgr::ComputeSatPos(int kind, double t, const ZrPeEcef& user, const ZrPeAlmanac& a,
                             bool* computed) const {
    double motion, radius, norm;
    if (kind == 0 || kind == 3) {
        motion = 1.4585e-4;
        radius = 26560700.0;
        norm = 1.6912e14;
    } else if (kind == 2) {
        motion = 1.5497e-4;
        radius = 25508560.0;
        norm = 1.6242e14;
    } else {
        return -90;
    }
    const double u = motion * t + a.m0 + a.omega;
    const double om = (t + a.toa) * -7.2921151467e-5 + a.omega0;
    const double X = radius * (cos(u) * cos(om) - sin(u) * cos(a.i) * sin(om));
    const double Y = radius * (cos(u) * sin(om) + sin(u) * cos(a.i) * cos(om));
    const double Z = radius * sin(u) * sin(a.i);
    // The quotient is the cosine of the angle at the Earth's centre, and 0.24 is about its value
    // at the horizon. Overhead gives 0.76 * 90, or 68, and the far side about -112, which is
    // clamped to -90 so that it fits an s8.
    int el = zrutl_round(((X * user.x + Y * user.y + Z * user.z) / norm - 0.24) * 90.0);
    if (el > 90) el = 90;
    if (el < -90) el = -90;
    if (computed) *computed = true;
    return (s8)el;
}

// ---- visibility and search planning ----------------------------------------------------------

namespace {
const double kEarthRate = 7.2921151467e-5;
const double kDegPerRad = 57.29577951308238;

// Degrees reduced to (-180, 180], as a magnitude truncated to whole degrees.
int KeyDistance(u32 a, u32 b) {
    // Going round the circle, 350 and 10 are 20 apart, not 340.
    const double d = zrpe_remainder(double(a) - double(b), 360.0, 1);
    return int(fabs(d));
}
}  // namespace

// The results hold the GPS satellites that are not visible, nearest to the user first and spread
// over the directions. A satellite whose position cannot be computed counts as visible and is left
// out; one without a healthy current almanac appears in neither group.
void ZrPeAlmMgr::ComputeVisibility(int kind, u32 lms, double latDeg, double lonDeg, double height,
                                   ZrUtlSet96* out, s32* list, int* count) {
    ZR_ASSERT(out != nullptr && list != nullptr && count != nullptr);
    out->Clear();
    *count = 0;
    if (kind != 0 || m_pTime == nullptr) return;
    const ZrPeLla lla = {latDeg, lonDeg, height};
    ZrPeEcef user;
    zrpe_lla_to_ecef(&user, &lla);
    struct Rec {
        int prn;
        s32 dist;
        int sector;
    } recs[32];
    int n = 0;
    ZrUtlSet96 visible;
    for (int prn = 1; prn <= 32; prn++) {
        ZrPeAlmanac a;
        if (!GetAlmanac(0, prn, &a, true)) continue;
        s32 t = 0;
        m_pTime->GetSecondsSince(&t, lms, {a.toa * 1000u, a.week, 256}, nullptr);
        ZrPeSatState st;
        ZrPeLla sat;
        if (IsAboveHorizon(0, t, user, a) || !GetSatPos(0, prn, m_pTime->m_uCurrentLms, &st)) {
            visible.Insert((u32)prn);
            continue;
        }
        const ZrPeEcef se = {st.x, st.y, st.z};
        if (!zrpe_ecef_to_lla(&se, &sat)) {
            visible.Insert((u32)prn);
            continue;
        }
        const double p1[2] = {latDeg, lonDeg}, p2[2] = {sat.lat, sat.lon};
        double angle = 0, bearing = 0;
        zrpe_great_circle(p1, p2, &angle, &bearing);
        const s32 dist = (s32)floor(1000.0 * angle);
        if (dist <= 0) continue;
        // Eight sectors of 45 degrees. A bearing of a full turn gives 8, hence the nine counters
        // in taken.
        int sector = (int)floor(bearing / (kPi / 4));
        if (sector > 8) sector = 8;
        if (sector < 0) sector = 0;
        recs[n++] = {prn, dist, sector};
    }
    // Nearest first, stable among equals.
    for (int i = 1; i < n; i++)
        for (int j = i; j > 0 && recs[j].dist < recs[j - 1].dist; j--) {
            const Rec t = recs[j];
            recs[j] = recs[j - 1];
            recs[j - 1] = t;
        }
    int taken[9] = {};
    // Pass by pass a sector may supply one more satellite, so the directions alternate. With the
    // nearest three in sectors 0, 0 and 3 the order is first, third, second.
    for (int pass = 1; *count < n; pass++) {
        for (int i = 0; i < n && *count < n; i++) {
            const Rec& r = recs[i];
            if (out->IsMember((u32)r.prn) || taken[r.sector] >= pass) continue;
            out->Insert((u32)r.prn);
            list[(*count)++] = r.prn;
            taken[r.sector]++;
        }
    }
    ZR_ASSERT(*count == n);
    if (zrutl_log_enabled(13 * 8 + 7)) {
        char vis[200];
        char inv[200];
        int v = 0, w = 0;
        for (int prn = 1; prn <= 32; prn++)
            if (visible.IsMember((u32)prn)) v += snprintf(vis + v, sizeof vis - v, " %d", prn);
        for (int i = 0; i < *count; i++) w += snprintf(inv + w, sizeof inv - w, " %d", (int)list[i]);
        vis[v] = inv[w] = 0;
        ZR_LOG(13 * 8 + 7, "AlmMgr::Visible %s\n", vis);
        ZR_LOG(13 * 8 + 7, "AlmMgr::Invisible %s\n", inv);
    }
}

bool ZrPeAlmMgr::PropagateElements(int kind, int number, ZrPeAlmElements* out, double dt) const {
    ZrPeAlmanac a;
    if (!GetAnyAlmanac(kind, number, &a)) return false;
    out->number = (s16)number;
    out->m = a.m0;
    out->omega0 = a.omega0;
    out->omega = a.omega;
    if (dt != 0.0) {
        const double T = a.toa + dt;
        const double w = trunc(T / 604800.0);
        const double om =
            a.omega0 + dt * a.omegaDot - dt * kEarthRate + (T - (w * 604800.0 - a.toa)) * kEarthRate;
        out->omega0 = zrpe_remainder(om, 2 * kPi, 1);
        const double sa3 = a.sqrtA * a.sqrtA * a.sqrtA;
        // The product of sa3 with itself is the cube of the semi-major axis, as sqrtA is its root.
        out->m = zrpe_remainder(a.m0 + sqrt(3.986005e14 / (sa3 * sa3)) * dt, 2 * kPi, 1);
    }
    return true;
}

// Brings the GPS almanacs to the newest toa among them, so that their nodes can be compared, then
// sorts them into six planes by node and by position along the orbit. Returns false when there is
// no almanac at all, and the table is then empty.
bool ZrPeAlmMgr::BuildPlaneTable() {
    memset(m_aPlane, 0, sizeof m_aPlane);
    int refWeek = -1;
    u32 refToa = 0;
    for (int prn = 1; prn <= 32; prn++) {
        ZrPeAlmanac a;
        if (!GetAnyAlmanac(0, prn, &a)) continue;
        const int w = a.week & 0xFF;
        if (w > refWeek || (w == refWeek && a.toa > refToa)) {
            refWeek = w;
            refToa = a.toa;
        }
    }
    ZrPeAlmElements el[33];
    bool have[33] = {};
    double smallest = kPi;
    for (int prn = 1; prn <= 32; prn++) {
        ZrPeAlmanac a;
        if (!GetAnyAlmanac(0, prn, &a)) continue;
        // Weeks are compared modulo 256: with a reference of 255 and a week of 1 the difference is
        // 254, which becomes -2, so week 1 is taken as two weeks later.
        int dw = (u8)(refWeek - (a.week & 0xFF));
        if (dw > 128) dw -= 256;
        const double dt = double(dw) * 604800.0 + double(refToa) - double(a.toa);
        if (!PropagateElements(0, prn, &el[prn], dt)) continue;
        have[prn] = true;
        if (el[prn].omega0 < smallest) smallest = el[prn].omega0;
    }
    if (smallest >= kPi) return false;
    int plane[33] = {};
    for (int prn = 1; prn <= 32; prn++) {
        if (!have[prn]) continue;
        // Planes lie 60 degrees apart, so 62 degrees above the smallest node rounds to plane 1. A
        // result of 0 is the same direction as a full turn, so both become plane 6.
        int p = zrutl_round(3.0 * (el[prn].omega0 - smallest) / kPi);
        if (p == 0) p = 6;
        plane[prn] = p >= 1 && p <= 6 ? p : 0;
    }
    for (int p = 1; p <= 6; p++) {
        Plane& pl = m_aPlane[p - 1];
        // A plane has room for six; by rising PRN, further satellites are left out.
        for (int prn = 1; prn <= 32 && pl.count < 6; prn++) {
            if (plane[prn] != p) continue;
            // The angle from the node along the orbit, in whole degrees, is the sort key that
            // makes table neighbours also neighbours in the sky.
            const double deg = zrpe_remainder((el[prn].omega + el[prn].m) * kDegPerRad, 360.0, 3);
            u32 key = (u32)deg;
            // Insert in ascending key order.
            u32 i = pl.count;
            while (i > 0 && pl.key[i - 1] > key) {
                pl.key[i] = pl.key[i - 1];
                pl.prn[i] = pl.prn[i - 1];
                i--;
            }
            pl.key[i] = key;
            pl.prn[i] = (u8)prn;
            pl.count++;
        }
    }
    m_bPlanesValid = 1;
    return true;
}

// Walks round the plane once from start, so a start past the end wraps to the first entry. Returns
// 0 when the plane is empty or used up.
int ZrPeAlmMgr::NextInPlane(const ZrUtlSet96& used, int plane, int start) const {
    const Plane& pl = m_aPlane[plane - 1];
    if (pl.count == 0) return 0;
    for (u32 k = 0; k <= pl.count; k++) {
        const int prn = pl.prn[(u32(start) + k) % pl.count];
        if (!used.IsMember((u32)prn)) return prn;
    }
    return 0;
}

// Orders each plane so that its first satellites lie far apart, then deals the planes out in turn.
// If the table is stale it is rebuilt first. Planes in skip are passed over.
void ZrPeAlmMgr::OrderByPlanes(ZrPeAlmSearchList* list, const ZrUtlSet96& skip) {
    if (!m_bPlanesValid) BuildPlaneTable();
    int order[6][6] = {};
    int counts[6] = {};
    for (int p = 1; p <= 6; p++) {
        if (skip.IsMember((u32)p)) continue;
        const Plane& pl = m_aPlane[p - 1];
        if (pl.count == 0) continue;
        // The two satellites farthest apart in the plane come first. A plane with a single one
        // keeps bi equal to bj, so it is entered once.
        int bi = 0, bj = pl.count > 1 ? 1 : 0, best = -1;
        for (u32 i = 0; i < pl.count; i++)
            for (u32 j = i + 1; j < pl.count; j++) {
                const int d = KeyDistance(pl.key[i], pl.key[j]);
                if (d > best) {
                    best = d;
                    bi = (int)i;
                    bj = (int)j;
                }
            }
        ZrUtlSet96 used;
        int& c = counts[p - 1];
        order[p - 1][c++] = pl.prn[bi];
        used.Insert(pl.prn[bi]);
        if (bj != bi) {
            order[p - 1][c++] = pl.prn[bj];
            used.Insert(pl.prn[bj]);
        }
        int si = bi, sj = bj;
        bool fromI = true;
        // Two cursors move on in turn from that pair. Keys 0, 90, 180 and 270 come out as 0, 180,
        // 90, 270.
        while ((u32)c < pl.count) {
            int& s = fromI ? si : sj;
            const int prn = NextInPlane(used, p, s + 1);
            if (prn == 0) break;
            for (u32 k = 0; k < pl.count; k++)
                if (pl.prn[k] == prn) s = (int)k;
            order[p - 1][c++] = prn;
            used.Insert((u32)prn);
            fromI = !fromI;
        }
    }
    static const int kPlaneOrder[6] = {1, 3, 5, 2, 4, 6};
    // Three rounds take two satellites from each plane. The plane order visits those 120 degrees
    // apart one after the other, so an early part of the list already covers the sky.
    for (int r = 1; r <= 5; r += 2)
        for (int p : kPlaneOrder) {
            if (skip.IsMember((u32)p)) continue;
            const int c = counts[p - 1];
            if (r <= c) list->Add(order[p - 1][r - 1]);
            if (r < c) list->Add(order[p - 1][r]);
            if (list->count >= 70) return;
        }
}

// Puts the tracked satellites first, then those tracked at some time, then the nearest neighbour
// in the plane of each. The planes that hold a tracked satellite are reported back, and
// GetSearchList has OrderByPlanes skip them.
void ZrPeAlmMgr::OrderFromTracked(ZrUtlSet96* planes, ZrPeAlmSearchList* list, const ZrUtlSet96& tracked) {
    if (!m_bPlanesValid) BuildPlaneTable();
    int neighbour[33] = {};
    for (int p = 1; p <= 6; p++) {
        const Plane& pl = m_aPlane[p - 1];
        for (u32 k = 0; k < pl.count; k++) {
            const int prn = pl.prn[k];
            if (tracked.IsMember((u32)prn)) planes->Insert((u32)p);
            // A satellite alone in its plane has no neighbour, but its plane has been reported by
            // then.
            if (pl.count < 2) continue;
            const u32 prev = (k + pl.count - 1) % pl.count, next = (k + 1) % pl.count;
            const int dp = KeyDistance(pl.key[k], pl.key[prev]), dn = KeyDistance(pl.key[k], pl.key[next]);
            neighbour[prn] = dn < dp ? pl.prn[next] : pl.prn[prev];
        }
    }
    for (int prn = 1; prn <= 32; prn++)
        if (tracked.IsMember((u32)prn)) list->Add(prn);
    for (int prn = 1; prn <= 32; prn++)
        if (m_everTracked.IsMember((u32)prn)) list->Add(prn);
    // Fixed before the loop, because Add makes the list longer and neighbours of neighbours would
    // otherwise follow.
    const int present = list->count;
    for (int i = 0; i < present; i++) {
        const int prn = list->list[i];
        if (prn >= 1 && prn <= 32) list->Add(neighbour[prn]);
    }
}

// Builds the order in which signals are searched. False means that the earlier list still holds,
// and out is not written. The order is by distance from the tracked satellites when time and
// orbits allow, else by planes, and by PRN without any almanac.
bool ZrPeAlmMgr::GetSearchList(const ZrUtlSet96* tracked, ZrMeSigAid* out, u16 flags, u8 withGps,
                               u8 withGlns) {
    ZR_ASSERT(tracked != nullptr && out != nullptr);
    ZrUtlSet96 S;
    for (u32 prn = 1; prn <= 32; prn++)
        if (tracked->IsMember(prn)) S.Insert(prn);
    const bool hasTime = m_pTime != nullptr && m_pTime->HasTime();
    const u8 gpsValid = hasTime && m_pTime->m_state.gpsValid ? 1 : 0;
    if (zrutl_log_enabled(13 * 8 + 7)) {
        char buf[300];
        int n = 0;
        for (u32 i = 0; i < 96; i++)
            if (tracked->IsMember(i)) n += snprintf(buf + n, sizeof buf - n, " %02d", (int)i);
        buf[n] = 0;
        ZR_LOG(13 * 8 + 7, "AlmMgr TM=%d RxPwr:%s\n", (int)gpsValid, buf);
    }
    ZrPeAlmSearchList L;
    const bool previous = !m_prevTracked.IsFull();
    ZrUtlSet96 T = S;
    // The satellites of the previous list are kept in play, so one that has just been lost is
    // still searched early.
    if (previous) T.UnionWith(m_prevTracked);
    bool any = false;
    for (u32 prn = 1; prn <= 32; prn++) any = any || m_current[0].IsMember(prn) || m_old[0].IsMember(prn);
    bool order = true;
    if (!any) {
        if (previous) return false;
        order = false;
    } else if (!BuildPlaneTable()) {
        order = false;
    }
    // With the time state unchanged a new list is made only for a reason. With valid time, more
    // than two satellites tracked before are enough to keep it; otherwise it takes a satellite
    // that was not tracked until now.
    if (order && previous && m_bPrevTimeValid == (hasTime ? 1 : 0) && m_bPrevTimeValid == gpsValid) {
        if (gpsValid && m_prevTracked.Count() > 2) return false;
        bool adds = false;
        for (u32 prn = 1; prn <= 32; prn++) adds = adds || (S.IsMember(prn) && !m_everTracked.IsMember(prn));
        if (m_bPlanesValid && (!adds || S.Equals(m_everTracked))) return false;
    }
    if (order) {
        bool byDistance = false;
        if (!T.IsEmpty() && gpsValid) {
            double mean[3] = {0, 0, 0};
            int m = 0;
            for (u32 prn = 1; prn <= 32; prn++) {
                if (!T.IsMember(prn)) continue;
                L.Add((int)prn);
                ZrPeSatState st;
                if (GetSatPos(0, (int)prn, m_pTime->m_uCurrentLms, &st)) {
                    mean[0] += st.x;
                    mean[1] += st.y;
                    mean[2] += st.z;
                    m++;
                }
            }
            // Satellites near the mean position of the tracked ones are likely to be in view as
            // well, so the rest are sorted by distance from it. Those without a position are not
            // in this step.
            if (m > 0) {
                byDistance = true;
                for (double& v : mean) v /= m;
                struct {
                    int prn;
                    u32 d;
                } rest[32];
                int n = 0;
                for (int prn = 1; prn <= 32; prn++) {
                    ZrPeSatState st;
                    if (L.Has(prn) || !GetSatPos(0, prn, m_pTime->m_uCurrentLms, &st)) continue;
                    const double d =
                        sqrt((st.x - mean[0]) * (st.x - mean[0]) + (st.y - mean[1]) * (st.y - mean[1]) +
                             (st.z - mean[2]) * (st.z - mean[2]));
                    rest[n++] = {prn, (u32)d};
                }
                for (int i = 1; i < n; i++)
                    for (int j = i; j > 0 && rest[j].d < rest[j - 1].d; j--) {
                        const auto t = rest[j];
                        rest[j] = rest[j - 1];
                        rest[j - 1] = t;
                    }
                for (int i = 0; i < n; i++) L.Add(rest[i].prn);
            }
        }
        if (!byDistance && !T.IsEmpty()) {
            // Without time, or with time but no orbit to measure from (an almanac too old, such
            // as the ROM's before its date): the planes still spread the search over the sky,
            // which the PRN order after the tracked ones would not.
            L.Clear();
            ZrUtlSet96 planes;
            OrderFromTracked(&planes, &L, T);
            OrderByPlanes(&L, planes);
        } else if (T.IsEmpty()) {
            OrderByPlanes(&L, ZrUtlSet96());
        }
    }
    // Satellites without a usable orbit still get a place at the end. When no order was possible
    // this line alone makes the list.
    for (int prn = 1; prn <= 32 && L.count < 70; prn++) L.Add(prn);
    out->m_usNumSvs = 0;
    char buf[400];
    int bn = 0;
    // The ids 52 to 65 are the 14 GLONASS channels, -7 to 6 plus 59.
    int g = 52;
    auto append = [&](int id) {
        // Entries beyond the table's size are dropped, so the order above decides which signals
        // are left out.
        if (out->m_usNumSvs >= ZRME_SIG_AID_MAX) return;
        out->m_aotEntries[out->m_usNumSvs].m_usSvId = (u16)id;
        out->m_aotEntries[out->m_usNumSvs].m_usFlags = flags;
        out->m_usNumSvs++;
        if (bn < (int)sizeof buf - 4) bn += snprintf(buf + bn, sizeof buf - bn, " %02d", id);
    };
    for (int k = 0; k < L.count; k++) {
        if (withGps) append(L.list[k]);
        // GLONASS channels are mixed in after the second and fourth GPS entries and then after
        // each one, so the fourteenth follows the sixteenth GPS entry.
        if (withGlns && g < 66 && (k % 2 == 1 || k > 3)) append(g++);
        // A short list ends before the channels do, so the rest are added behind its last entry.
        if (withGlns && k == L.count - 1)
            while (g < 66) append(g++);
    }
    buf[bn] = 0;
    ZR_LOG(13 * 8 + 7, "AlmMgr SEARCH(%d):%s\n", m_pTime ? (int)m_pTime->m_uCurrentLms : 0, buf);
    // Saved only when a list was made, so a refused call leaves the comparison with the last real
    // list intact.
    m_bPrevTimeValid = gpsValid;
    m_prevTracked = S;
    m_everTracked.UnionWith(S);
    return true;
}
