/*
 * Collects GLONASS strings 1-4 per frequency channel into a packed bit record and turns a
 * completed record into an ephemeris on request. SetString fills a working record and uses small
 * counters to tell whether its four strings belong together; a full set then confirms, replaces or
 * leaves alone the committed record. DecodeEph unpacks and dates the committed record and checks
 * its age and health; the queries build on it, some falling back to the slot-based base store.
 * Satellite ids 52-65 stand for channels -7 to 6 (id = channel + 59), and arrays are indexed by id
 * - 52.
 */
#include "asstmgr/zrpe_glnephmgr.h"

#include <float.h>
#include <string.h>

#include "asstmgr/zrpe_glnsvstatusmgr.h"
#include "zrutl_log.h"

namespace {

// Bits counted from bit 31 of the first word; fields of up to 32 bits.
u32 GetBits(const u32* w, u32 pos, u32 n) {
    // Goes bit by bit, so a field may straddle two words: position 30, width 4 takes bits 1 and 0
    // of word 0, then bits 31 and 30 of word 1.
    u32 v = 0;
    for (u32 i = 0; i < n; i++) {
        const u32 b = pos + i;
        v = (v << 1) | ((w[b / 32] >> (31 - b % 32)) & 1u);
    }
    return v;
}

void SetBits(u32* w, u32 pos, u32 n, u32 v) {
    for (u32 i = 0; i < n; i++) {
        const u32 b = pos + i;
        // The most significant of the n bits goes first, matching GetBits; bits of v above the
        // lowest n are ignored.
        const u32 bit = (v >> (n - 1 - i)) & 1u;
        w[b / 32] = (w[b / 32] & ~(1u << (31 - b % 32))) | (bit << (31 - b % 32));
    }
}

// Copies or compares a run of any length, in pieces of at most 32 bits.
void CopyRun(u32* dst, u32 dpos, const u32* src, u32 spos, u32 n) {
    while (n > 0) {
        // GetBits returns at most 32 bits, so string 1's run of 70 goes as 32 + 32 + 6.
        const u32 k = n > 32 ? 32 : n;
        SetBits(dst, dpos, k, GetBits(src, spos, k));
        dpos += k;
        spos += k;
        n -= k;
    }
}

bool SameRun(const u32* a, u32 apos, const u32* b, u32 bpos, u32 n) {
    while (n > 0) {
        const u32 k = n > 32 ? 32 : n;
        if (GetBits(a, apos, k) != GetBits(b, bpos, k)) return false;
        apos += k;
        bpos += k;
        n -= k;
    }
    return true;
}

// The top bit is a sign and the rest a magnitude, not two's complement: for n = 5, binary 10011 is
// -3, and 10000 is 0.
s32 SignMag(u32 v, u32 n) {
    const u32 mag = v & ((1u << (n - 1)) - 1u);
    return (v >> (n - 1)) & 1u ? -(s32)mag : (s32)mag;
}

struct Run {
    u16 rec, str, len;
};

// Record bit, string bit, width.
const Run kCopy1[] = {{0, 7, 70}};
// Consecutive record fields can come from separate places in the string, hence several runs. Here
// 70-80 take Bn, P2 and tb, and 81-136 the y velocity, acceleration and position.
const Run kCopy2[] = {{70, 5, 11}, {81, 21, 56}};
const Run kCopy3[] = {{137, 5, 12}, {149, 18, 59}};
const Run kCopy4[] = {{208, 5, 32}, {240, 51, 5}, {245, 59, 18}};
// Fields that decide whether a repeated string still carries the same data. Those that may change
// between frames are left out, such as P1 and tk here: the run starts at record bit 14, which is
// string bit 7 + 14 = 21.
const Run kCmp1[] = {{14, 21, 56}};
const Run kCmp2[] = {{70, 5, 1}, {74, 9, 7}, {81, 21, 56}};
const Run kCmp3[] = {{138, 6, 11}, {151, 20, 57}};
const Run kCmp4[] = {{208, 5, 27}, {240, 51, 1}};

struct Table {
    const Run* runs;
    u32 n;
};
const Table kCopy[4] = {{kCopy1, 1}, {kCopy2, 2}, {kCopy3, 2}, {kCopy4, 3}};
const Table kCmp[4] = {{kCmp1, 1}, {kCmp2, 3}, {kCmp3, 2}, {kCmp4, 2}};

// Record bit, width.
const u16 kVerify[][2] = {{14, 57}, {73, 64}, {138, 97}, {240, 5}, {256, 7}};
// The first bit of Bn, tb, ln, P4 and NT: the fields that tell a set for another reference time or
// health state from one that merely differs in its orbit or clock values.
const u16 kSameFrame[][2] = {{70, 1}, {74, 7}, {151, 1}, {240, 1}, {245, 11}};

// Record layout, as offsets from bit 31 of word 0. The fields up to kPosM come from the strings;
// the last three are added locally. kPosLms is 32 bits wide and ends at bit 300, so a record needs
// ten words.
enum {
    kPosP1 = 0,
    kPosTk = 2,
    kPosVx = 14,
    kPosAx = 38,
    kPosX = 43,
    kPosBn = 70,
    kPosP2 = 73,
    kPosTb = 74,
    kPosVy = 81,
    kPosAy = 105,
    kPosY = 110,
    kPosP3 = 137,
    kPosGamma = 138,
    kPosP = 149,
    kPosLn = 151,
    kPosVz = 152,
    kPosAz = 176,
    kPosZ = 181,
    kPosTau = 208,
    kPosDTau = 230,
    kPosEn = 235,
    kPosP4 = 240,
    kPosFt = 241,
    kPosNt = 245,
    kPosN = 256,
    kPosM = 261,
    kPosN4Known = 263,
    kPosN4 = 264,
    kPosLms = 269,
};

}  // namespace

static void zrpe_glnephmgr_hook(void) {}

float ZrPeGlnEphMgr::AccuracyOfFt(u32 ft) {
    static const float kFt[15] = {1, 2, 2.5f, 4, 5, 7, 10, 12, 14, 16, 32, 64, 128, 256, 512};
    // The field has four bits, so 15 is the one code without a table entry; FLT_MAX makes it worse
    // than any real accuracy.
    return ft < 15 ? kFt[ft] : FLT_MAX;
}

ZrPeGlnEphMgr::ZrPeGlnEphMgr(ZrPeGlnTimeMgr* glnTime, ZrPeGlnSvStatusMgr* status, ZrPeTimeManager* time,
                             ZrPeAsstPosMgr* asstPos, ZrPeXeoMgr* xeo)
    : ZrPeEphStore(2, time, asstPos, xeo, nullptr, nullptr),
      m_pGlnTime(glnTime),
      m_pStatus(status),
      m_pTimeMgr(time),
      m_aCommitted(),
      m_aWorking(),
      m_auDeadline(),
      m_auCounters(),
      m_auSlotSource() {
    CheckPatch(zrpe_glnephmgr_hook);
}

u32 ZrPeGlnEphMgr::Counter(int c, int s) const {
    // Twelve bits for each channel, three for each string. Channel index 2, string 3 starts at bit
    // 24 + 6 = 30 and crosses into the next word.
    return GetBits(m_auCounters, (u32)(12 * c + 3 * (s - 1)), 3);
}

void ZrPeGlnEphMgr::SetCounter(int c, int s, u32 v) {
    // Held at 7, because 8 would be cut to 0 in three bits and read as a string not yet received.
    SetBits(m_auCounters, (u32)(12 * c + 3 * (s - 1)), 3, v > 7 ? 7 : v);
}

// A counter of 0 means the string is not held; otherwise it numbers the frame it came from,
// relative to the oldest data. With string 1 missed in the first frame the counters are 0,1,1,1;
// string 1 of the next frame makes them 2,1,1,1. If string 2 then repeats unchanged, both frames
// carry the same data, the 2 is lowered to 1 and the set is complete.
void ZrPeGlnEphMgr::SetString(const ZrMeGlnsString& str, u32 s) {
    ZR_ASSERT(s >= 1 && s <= 4);
    const int k = str.m_cFcn;
    ZR_ASSERT(k >= -7 && k <= 6);
    const int c = k + 7;
    const int id = k + 59;
    u32* w = m_aWorking[c].words;
    const u32 now = m_pTimeMgr != nullptr ? m_pTimeMgr->m_uCurrentLms : 0;

    u32 max = 0;
    for (int i = 1; i <= 4; i++)
        if (Counter(c, i) > max) max = Counter(c, i);
    const u32 cnt = Counter(c, (int)s);
    const bool had = cnt >= 1;
    bool late = max == 0;
    // The 64-bit sum catches a clock so near the top of its 32 bits that a deadline could wrap;
    // the string then counts as belonging to a new frame.
    if (!late) late = m_auDeadline[c] < now || (u64)now + 30000u - 2000u * s > 0xFFFFFFFFull;
    // Strings come 2 s apart, so the term in s gives one deadline for a whole frame: string 1 at t
    // sets t + 18000, and string 4 at t + 6000 sets the same.
    m_auDeadline[c] = now + 20000u - 2000u * s;
    u32 l = late ? max + 1 : max;

    bool same = false;
    // Must be compared before the copy below overwrites the held string.
    if (had) {
        same = true;
        const Table& t = kCmp[s - 1];
        for (u32 i = 0; i < t.n && same; i++)
            same = SameRun(w, t.runs[i].rec, str.m_aulWords, t.runs[i].str, t.runs[i].len);
    }
    if (same) {
        if (cnt < max)
            for (int i = 1; i <= 4; i++)
                if (Counter(c, i) > cnt) SetCounter(c, i, cnt);
    } else {
        // The string changed, so what is held from the other strings belongs to older data: their
        // counters are cleared and this string starts a new set at 1.
        if (had) {
            for (int i = 1; i <= 4; i++) SetCounter(c, i, 0);
            l = 1;
        }
        SetCounter(c, (int)s, l);
    }
    const Table& t = kCopy[s - 1];
    // Copied even when the string compared equal, so that the fields left out of the comparison,
    // such as tk and En, are refreshed.
    for (u32 i = 0; i < t.n; i++) CopyRun(w, t.runs[i].rec, str.m_aulWords, t.runs[i].str, t.runs[i].len);

    for (int i = 1; i <= 4; i++)
        if (Counter(c, i) != 1) return;
    for (int i = 1; i <= 4; i++) SetCounter(c, i, 0);
    // Clears the known flag and the five bits of N4 together; DecodeEph works N4 out later from
    // the arrival time stored next.
    SetBits(w, kPosN4Known, 6, 0);
    SetBits(w, kPosLms, 32, now);

    u32* cw = m_aCommitted[c].words;
    // An empty channel has nothing to verify against.
    bool equal = m_hasEph.IsMember((u32)id);
    for (u32 i = 0; i < 5 && equal; i++) equal = SameRun(w, kVerify[i][0], cw, kVerify[i][0], kVerify[i][1]);
    if (equal) {
        m_verifiedGln.Insert((u32)id);
        ZR_LOG(111, "Glonass ephemeris verified %d\n", id);
        return;
    }
    // A verified record is not given up for one differing set with the same reference time and
    // health bits. That set only removes the verified mark, so a second differing set gets past
    // this test and replaces the record.
    if (m_verifiedGln.IsMember((u32)id)) {
        m_verifiedGln.Remove((u32)id);
        ZR_LOG(111, "Glonass ephemeris unverified %d\n", id);
        bool frame = true;
        for (u32 i = 0; i < 5 && frame; i++)
            frame = SameRun(w, kSameFrame[i][0], cw, kSameFrame[i][0], kSameFrame[i][1]);
        if (frame) return;
    }
    m_hasEph.Insert((u32)id);
    m_aCommitted[c] = m_aWorking[c];
    ZR_LOG(111, "Glonass ephemeris updated %d\n", id);
    SerializeEph(id, nullptr);
}

int ZrPeGlnEphMgr::GetEph(int svId, ZrPeGlnEph* out, u32 lms, s32* offsetMs) {
    ZR_ASSERT(svId >= 52 && svId <= 65);
    return DecodeEph(svId, out, lms, offsetMs, 1800);
}

int ZrPeGlnEphMgr::DecodeEph(int id, ZrPeGlnEph* out, u32 lms, s32* offsetMs, u32 limit) {
    if (offsetMs) *offsetMs = 0;
    if (id < 52 || id > 65 || m_pTimeMgr == nullptr) return 0;
    if (m_hasEph.IsNotMember((u32)id) || !m_pTimeMgr->m_state.glnsValid) return 0;
    ZrPeGpsTime g;
    m_pTimeMgr->LmsToGps(lms, &g);
    ZrPeGnssTime now(ZrPeTimeSpan(), &m_pTimeMgr->m_conv);
    now.FromGps(g.week, (s32)(g.msOfWeek / 1000));
    // The calendar arithmetic below runs in whole seconds; the milliseconds are kept apart and
    // added back into offsetMs.
    const s32 remMs = (s32)(g.msOfWeek % 1000);

    u32* w = m_aCommitted[id - 52].words;
    memset(out, 0, sizeof(*out));
    out->p1 = (u8)GetBits(w, kPosP1, 2);
    out->vx = SignMag(GetBits(w, kPosVx, 24), 24) * 0x1p-20;
    out->ax = SignMag(GetBits(w, kPosAx, 5), 5) * 0x1p-30;
    out->x = SignMag(GetBits(w, kPosX, 27), 27) * 0x1p-11;
    out->bn = (u8)GetBits(w, kPosBn, 3);
    out->p2 = (u8)GetBits(w, kPosP2, 1);
    const u32 tb = GetBits(w, kPosTb, 7);
    out->vy = SignMag(GetBits(w, kPosVy, 24), 24) * 0x1p-20;
    out->ay = SignMag(GetBits(w, kPosAy, 5), 5) * 0x1p-30;
    out->y = SignMag(GetBits(w, kPosY, 27), 27) * 0x1p-11;
    out->p3 = (u8)GetBits(w, kPosP3, 1);
    out->gamma = SignMag(GetBits(w, kPosGamma, 11), 11) * 0x1p-40;
    out->p = (u8)GetBits(w, kPosP, 2);
    out->ln = (u8)GetBits(w, kPosLn, 1);
    out->vz = SignMag(GetBits(w, kPosVz, 24), 24) * 0x1p-20;
    out->az = SignMag(GetBits(w, kPosAz, 5), 5) * 0x1p-30;
    out->z = SignMag(GetBits(w, kPosZ, 27), 27) * 0x1p-11;
    out->tau = SignMag(GetBits(w, kPosTau, 22), 22) * 0x1p-30;
    out->dTau = SignMag(GetBits(w, kPosDTau, 5), 5) * 0x1p-30;
    out->en = (u8)GetBits(w, kPosEn, 5);
    out->p4 = (u8)GetBits(w, kPosP4, 1);
    out->accuracy = AccuracyOfFt(GetBits(w, kPosFt, 4));
    const u32 nt = GetBits(w, kPosNt, 11);
    out->n = (u8)GetBits(w, kPosN, 5);
    out->m = (u8)GetBits(w, kPosM, 2);

    u32 n4 = GetBits(w, kPosN4, 5);
    // Strings 1-4 carry no four-year number. It is derived once from the arrival time, not from
    // the time asked for, and cached in the committed record.
    if (GetBits(w, kPosN4Known, 1) == 0) {
        ZrPeGlnsTimeOfDay d;
        m_pTimeMgr->LmsToGlns(GetBits(w, kPosLms, 32), &d);
        n4 = (u32)d.n4 & 31u;
        SetBits(w, kPosN4Known, 1, 1);
        SetBits(w, kPosN4, 5, n4);
    }
    // N4 counts four-year periods from 1 for 1996-1999, so N4 = 8 gives 2024; NT is the day within
    // the period.
    const s32 year = (s32)n4 * 4 + 1992;

    const u32 tk = GetBits(w, kPosTk, 12);
    // tk packs 5 bits of hours, 6 of minutes and one half-minute bit: 1709 is 13:22:30. tb counts
    // quarter hours, so 53 is 795 minutes, or 13:15.
    ZrPeGlnsTime kt = {year, (s16)nt, (s8)(tk >> 7), (s8)((tk >> 1) & 63), (s8)(30 * (tk & 1))};
    ZrPeGlnsTime ct = {year, (s16)nt, (s8)(tb * 15 / 60), (s8)(tb * 15 % 60), 0};
    ZrPeGnssTime k(ZrPeTimeSpan(), &m_pTimeMgr->m_conv), cand(ZrPeTimeSpan(), &m_pTimeMgr->m_conv);
    // Fields out of their calendar ranges (a damaged record) give no reference time.
    if (!k.FromGlns(kt) || !cand.FromGlns(ct)) return 0;
    // tb has no day of its own. For a frame sent at 23:50 with tb at 00:15, the same day's 00:15
    // is over 23 hours away, so the candidate is moved by whole days to the one nearest the frame
    // time.
    const ZrPeGnssTime ref = ZrPeGnssTime::Closest(cand, ZrPeTimeSpan(0, 86400), k);
    ref.ToGlns(&out->ref);

    const ZrPeTimeSpan delta = now - ref;
    // Set before the age test, so a caller gets the offset of a record that is refused as too old.
    if (offsetMs) *offsetMs = (s32)(remMs + delta.TotalSeconds() * 1000);
    const ZrPeTimeSpan a = delta.Abs();
    if (a.m_lWeeks != 0 || a.m_lSeconds > (s32)limit) return 0;

    // ln counts towards health only when M is 1; the top bit of Bn counts in both cases.
    const bool healthy = out->m == 1 ? (out->bn & 4) == 0 && out->ln == 0 : (out->bn & 4) == 0;
    const bool tauGps = m_pTimeMgr->m_state.tauGpsValid != 0;
    int result = 1;
    if (!healthy || !tauGps) {
        ZR_LOG(135, "GLNS eph(%d) invalid: bWithinInterval:%c  bHealthy:%c  IsTauGpsSet:%c\n", id, 'T',
               healthy ? 'T' : 'F', tauGps ? 'T' : 'F');
        result = 0;
    }
    ZrPeUtcCalendar un, ur;
    now.ToUtc(&un);
    ref.ToUtc(&ur);
    // Month 3 gives quarter 0 and month 4 gives quarter 1. This runs for an unhealthy record too,
    // and a healthy one is still returned by this call although the held set has just been
    // emptied.
    if ((un.month - 1) / 3 != (ur.month - 1) / 3) {
        // A new quarter can carry a leap second: the held records and GLONASS time are redone.
        m_hasEph.Clear();
        m_pTimeMgr->ClearGlnsTime();
    }
    if (result == 0) return 0;
    if (out->n >= 1 && out->n <= 24) m_auSlotSource[out->n - 1] = 1;
    return 1;
}

int ZrPeGlnEphMgr::GetSlotFromEph(int svId, u32 lms, u32 limit) {
    ZR_ASSERT(svId >= 52 && svId <= 65);
    ZrPeGlnEph e;
    return DecodeEph(svId, &e, lms, nullptr, limit) ? e.n : 0;
}

int ZrPeGlnEphMgr::GetEphState(int slot, u32 lms, double* refTime, u32* source) {
    if (refTime) *refTime = 0;
    if (source) *source = 0;
    if (slot < 1 || slot > 32) return 5;
    if (m_pTimeMgr == nullptr || !m_pTimeMgr->m_state.glnsValid) return 3;
    // -8 lies just below the channel range and means that no channel is known for the slot.
    const int k = m_pStatus != nullptr && slot <= 24 ? m_pStatus->GetChannelForSlot(slot) : -8;
    if (k < -7 || k > 6) return 2;
    const int id = k + 59;
    if (m_hasEph.IsNotMember((u32)id) && m_present.IsNotMember((u32)slot)) return 2;
    // Asked before GetEph, which also fails for an unhealthy satellite; the fallback to the base
    // store would then hide the reason.
    if (IsUnhealthy(id)) return 6;
    ZrPeGlnEph e;
    if (!GetEph(id, &e, lms, nullptr)) return ZrPeEphStore::GetEphState(slot, lms + 300000u, refTime, source);
    ZrPeGnssTime ref(ZrPeTimeSpan(), &m_pTimeMgr->m_conv);
    ref.FromGlns(e.ref);
    s32 week = 0, sec = 0;
    ref.ToGps(&week, &sec);
    if (refTime) *refTime = (double)week * 604800.0 + sec;
    if (source) *source = 1;
    return 0;
}

int ZrPeGlnEphMgr::GetEphAccuracy(int svId, u32 lms, float* meters) {
    ZR_ASSERT(svId >= 52 && svId <= 65 && meters != nullptr);
    *meters = 0;
    ZrPeGlnEph e;
    if (GetEph(svId, &e, lms, nullptr)) {
        *meters = e.accuracy;
        return 1;
    }
    // Without a usable broadcast record the accuracy comes from the base store, which is keyed by
    // slot, so the channel must first be mapped to one.
    const int slot = m_pStatus != nullptr ? m_pStatus->GetSlotForChannel(svId - 59) : 0;
    ZrPeEph x;
    if (slot != 0 && ZrPeEphStore::DecodeEph(slot, &x, 0, nullptr)) {
        *meters = zrpe_ura_meters(x.ura);
        return 1;
    }
    return 0;
}

int ZrPeGlnEphMgr::GetXeoEph(int slot, ZrPeEph* out) {
    if (slot < 1 || slot > kMaxSat || !ZrPeEphStore::DecodeEph(slot, out, 0, nullptr)) return 0;
    if (slot <= 24) m_auSlotSource[slot - 1] = 3;
    return 1;
}

u32 ZrPeGlnEphMgr::GetEphSource(int slot) const {
    ZR_ASSERT(slot >= 1 && slot <= 24);
    return m_auSlotSource[slot - 1];
}

bool ZrPeGlnEphMgr::IsUnhealthy(int svId) const {
    ZR_ASSERT(svId >= 52 && svId <= 65);
    if (m_hasEph.IsNotMember((u32)svId)) return false;
    const u32* w = m_aCommitted[svId - 52].words;
    if (GetBits(w, kPosBn, 3) & 4) return true;
    return GetBits(w, kPosM, 2) == 1 && GetBits(w, kPosLn, 1) == 1;
}

int ZrPeGlnEphMgr::GetSlotForSvId(int svId) {
    return m_pStatus != nullptr ? m_pStatus->GetSlotForSvId(svId) : 0;
}

ZrUtlSet96 ZrPeGlnEphMgr::GetValidSvSet(ZrUtlSet96* broadcast, ZrUtlSet96* assisted, ZrUtlSet96* xev) {
    ZrUtlSet96 be, as, xe;
    const u32 now = Now();
    for (int id = 52; id <= 65; id++) {
        ZrPeGlnEph e;
        if (GetEph(id, &e, now, nullptr)) be.Insert((u32)id);
    }
    ZrUtlSet96 slotsA, slotsX;
    ZrPeEphStore::GetValidSvSet(nullptr, &slotsA, &slotsX);
    for (int slot = 1; slot <= 24; slot++) {
        if (slotsA.IsNotMember((u32)slot) && slotsX.IsNotMember((u32)slot)) continue;
        const int k = m_pStatus != nullptr ? m_pStatus->GetChannelForSlot(slot) : -8;
        // Broadcast data takes precedence over the store. Slots can share a channel, so several of
        // them may end up as one id.
        if (k < -7 || k > 6 || be.IsMember((u32)(k + 59))) continue;
        (slotsA.IsMember((u32)slot) ? as : xe).Insert((u32)(k + 59));
    }
    // The results are added to the caller's sets, which keep what they held before.
    if (broadcast) broadcast->UnionWith(be);
    if (assisted) assisted->UnionWith(as);
    if (xev) xev->UnionWith(xe);
    return be | as | xe;
}

void ZrPeGlnEphMgr::Serialize(ZrUtlNvSink* sink) {
    for (int id = 52; id <= 65; id++) SerializeEph(id, sink);
}

void ZrPeGlnEphMgr::SerializeEph(int id, ZrUtlNvSink* sink) {
    ZR_ASSERT(id >= 52 && id <= 65);
    if (m_hasEph.IsNotMember((u32)id) || !zrutl_slog_is_enabled(sink)) return;
    ZrUtlSlogCodec c;
    c.Init(ZRPE_GLN_EPH_NV_TYPE, ZRPE_GLN_EPH_NV_VERSION);
    zrutl_slog_write_s8(&c, (s8)(id - 59));
    const ZrPeGlnStrRecord& r = m_aCommitted[id - 52];
    for (u32 i = 0; i < 10; i++) zrutl_slog_write_u32(&c, r.words[i]);
    if (sink) ZR_LOG(6, "Write NVRAM Ephemeris(GLONASS,%d)\n", (int)GetBits(r.words, kPosN, 5));
    c.Emit(sink);
}

int ZrPeGlnEphMgr::Deserialize(ZrUtlSlogCodec* c, bool overwrite) {
    ZR_ASSERT(c != nullptr);
    if (c->type != ZRPE_GLN_EPH_NV_TYPE || c->version > ZRPE_GLN_EPH_NV_VERSION) return 0;
    const u32 words = c->version == 1 ? 9u : 10u;
    // A damaged store can hold a record of the wrong size or channel: it is dropped.
    if (c->cursor > c->length || (u32)(c->length - c->cursor) != 1u + 4u * words) return 0;
    const int k = zrutl_slog_read_s8(c);
    if (k < -7 || k > 6) return 0;
    const int id = k + 59;
    if (!overwrite && m_hasEph.IsMember((u32)id)) return id;
    ZrPeGlnStrRecord r = {};
    for (u32 i = 0; i < words; i++) r.words[i] = zrutl_slog_read_u32(c);
    if (words == 9) {
        // Word 8 holds n and M in its top 7 bits, then N4 in the next five.
        const u32 w8 = r.words[8];
        const u32 n4 = (w8 >> 20) & 31u;
        // Moves N4 down one bit to make room for the known flag at bit 24: N4 = 8 goes from
        // 0x00800000 to 0x01400000 with the flag. The arrival time stays zero, which is harmless
        // since DecodeEph reads it only while the flag is clear.
        r.words[8] = (w8 & 0xFE000000u) | (1u << 24) | (n4 << 19);
    }
    m_aCommitted[id - 52] = r;
    m_hasEph.Insert((u32)id);
    ZR_LOG(6, "Read NVRAM Ephemeris(GLONASS,%d)\n", (int)GetBits(r.words, kPosN, 5));
    return id;
}
