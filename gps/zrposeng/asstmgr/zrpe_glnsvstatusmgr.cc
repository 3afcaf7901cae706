/*
 * Decodes the GLONASS string fields of each frequency channel and answers which orbital slot a
 * channel carries, or which channel carries a slot. SetGlonassDataString stamps each field with
 * the current LMS and builds confidence in the slot number. GetStringStatus reports only what is
 * still fresh. GetSlotForChannel tries the strings, then the ephemeris, then the almanac, and
 * caches the answer in m_aAssign, which CheckDuplicates scans for slots claimed twice. The
 * per-channel arrays are indexed by k + 7, so channels -7 to 6 map to 0 to 13.
 */
#include "asstmgr/zrpe_glnsvstatusmgr.h"

#include "asstmgr/zrpe_asstmgr.h"
#include "zrutl_log.h"

ZrPeGlnSvStatusMgr::ZrPeGlnSvStatusMgr(ZrPeAsstMgr* asst)
    : m_pAsst(asst), m_aStr(), m_aVal(), m_aAssign(), m_uNextDupCheck(0) {}

// String bits counted from the first transmitted bit (bit 31 of word 0).
static u32 StrBits(const u32* w, u32 offset, u32 n) {
    u32 v = 0;
    // Stops at bit 96, the end of the third word. Offset 70 with n = 5 reads word 2, bits 25 down
    // to 21.
    for (u32 i = 0; i < n && offset + i < 96; ++i) {
        const u32 b = offset + i;
        v = (v << 1) | ((w[b / 32] >> (31 - b % 32)) & 1u);
    }
    return v;
}

u32 ZrPeGlnSvStatusMgr::Now() const {
    return m_pAsst != nullptr && m_pAsst->m_pTime != nullptr ? m_pAsst->m_pTime->m_uCurrentLms : 0;
}

// A stamp of 0 means never received. The unsigned difference stays right when the LMS counter
// wraps. Without a time manager Now() is 0, so nothing gets a usable stamp.
bool ZrPeGlnSvStatusMgr::Fresh(u32 lms) const {
    return lms != 0 && Now() - lms <= 149999u;
}

void ZrPeGlnSvStatusMgr::SetGlonassDataString(const ZrMeGlnsString& s, u32 number) {
    const int k = s.m_cFcn;
    ZR_ASSERT(k >= -7 && k <= 6);
    const int c = k + 7;
    const u32 now = Now();
    Strings& st = m_aStr[c];
    if (number == 2) {
        st.lms2 = now;
        st.bn = (u8)StrBits(s.m_aulWords, 5, 3);
    } else if (number == 3) {
        st.lms3 = now;
        st.ln = (u8)StrBits(s.m_aulWords, 20, 1);
    } else if (number == 4) {
        st.lms4 = now;
        u32 n = StrBits(s.m_aulWords, 70, 5);
        if (n < 1 || n > 24) {
            n = 0;
        } else {
            st.m = (u8)StrBits(s.m_aulWords, 75, 2);
        }
        st.n = (u8)n;
        Validation& v = m_aVal[c];
        // A first sighting starts at count 0, which GetStringStatus does not report, so a slot
        // needs a second matching string within 150 s. A differing number wears a count above 2
        // down without renewing the stamp, then replaces the slot: from count 5, three mismatches
        // leave 2 and the fourth takes over.
        if (v.lms != 0 && now - v.lms < 150000u) {
            if (v.slot == n) {
                v.lms = now;
                if (v.count < 5) v.count++;
            } else if (v.count > 2) {
                v.count--;
            } else {
                v = {0, now, (u8)n};
            }
        } else if (n != 0) {
            v = {0, now, (u8)n};
        }
        ZR_LOG(159, "SetGlonassDataString: OSN Validation: FCN:%d  SVID:%d  LMS:%u  OSN:%d  ValidCnt:%d\n", k,
               (int)s.m_usSvId, (unsigned)v.lms, (int)v.slot, (int)v.count);
    }
}

void ZrPeGlnSvStatusMgr::GetStringStatus(int k, ZrPeGlnStringStatus* out) {
    ZR_ASSERT(k >= -7 && k <= 6 && out != nullptr);
    const int c = k + 7;
    const Validation& v = m_aVal[c];
    const Strings& st = m_aStr[c];
    out->slot = v.count != 0 && Fresh(v.lms) ? v.slot : 0;
    out->glnsM = Fresh(st.lms4) ? s8(st.m == 1) : s8(-1);
    out->healthy = -1;
    if (Fresh(st.lms2)) out->healthy = (st.bn & 4) ? 0 : 1;
    // String 3 can turn healthy into unhealthy, but its good value only fills in an unknown and
    // never overrides a bad string 2.
    if (Fresh(st.lms3)) {
        if (st.ln == 1)
            out->healthy = 0;
        else if (out->healthy == -1)
            out->healthy = 1;
    }
}

// Validated strings win over the almanac, and the lowest matching channel is returned. Without an
// assistance manager the result is -8, just outside the channel range.
s8 ZrPeGlnSvStatusMgr::GetChannelForSlot(int slot) {
    ZR_ASSERT(slot >= 1 && slot <= 24);
    for (int c = 0; c < 14; c++)
        if (m_aVal[c].count != 0 && Fresh(m_aVal[c].lms) && m_aVal[c].slot == slot) return s8(c - 7);
    return m_pAsst != nullptr ? m_pAsst->m_alm.GetGlnsChannel(slot) : s8(-8);
}

// Only derived assignments (sources 2 and 3) are forced; one read from the strings keeps its slot.
// If two derived channels claim the same slot, both are forced. The scan repeats after 1 s while a
// derived assignment exists, otherwise after 60 s.
void ZrPeGlnSvStatusMgr::CheckDuplicates(u32 now) {
    if (m_uNextDupCheck != 0 && now < m_uNextDupCheck) return;
    bool derived = false;
    for (int i = 0; i < 14; i++) {
        Assignment& a = m_aAssign[i];
        if (a.source != 2 && a.source != 3) continue;
        derived = true;
        for (int j = 0; j < 14; j++) {
            if (j == i || m_aAssign[j].source == 0 || m_aAssign[j].slot != a.slot) continue;
            a.forced = 1;
            ZR_LOG(159,
                   "FCN2OSN: Duplicate OSN %d found at lms %lu. Forcing source to be broadcast. FCN:%d "
                   "CurSrc:%d\n",
                   (int)a.slot, (unsigned long)now, i - 7, (int)a.source);
            break;
        }
    }
    m_uNextDupCheck = now + (derived ? 1000u : 60000u);
}

// Needs the time and an assistance position less than 4 hours old. Of the first two slots listed
// for the channel, the one higher above the horizon wins: elevations 35 and -20 give the first, 10
// and 40 the second, -5 and -20 none. A slot without an almanac stays at -90.
u8 ZrPeGlnSvStatusMgr::SlotFromAlmanac(int k, u32 now) {
    if (m_pAsst == nullptr || m_pAsst->m_pTime == nullptr) return 0;
    s32 age = 0;
    ZrPeEcef user;
    if (!m_pAsst->m_asstPos.GetAgeSeconds(&age) || !m_pAsst->m_asstPos.GetEcef(&user) || age > 14399)
        return 0;
    const ZrPeTimeManager& tm = *m_pAsst->m_pTime;
    if (!tm.HasTime()) return 0;
    int slots[2] = {0, 0};
    const int n = m_pAsst->m_alm.FindGlnsSlotsByChannel(k, slots);
    int el[2] = {-90, -90};
    for (int i = 0; i < n && i < 2; i++) {
        ZrPeAlmanac a;
        if (!m_pAsst->m_alm.GetAlmanac(2, slots[i], &a, true)) continue;
        s32 sec = 0, rem = 0;
        tm.GetSecondsSince(&sec, now, {a.toa * 1000u, a.week, 256}, &rem);
        el[i] = m_pAsst->m_alm.ComputeSatPos(2, double(sec) + rem / 1000.0, user, a, nullptr);
    }
    if (el[0] > el[1] && el[0] > 0) return (u8)slots[0];
    if (n >= 2 && el[1] > 0) return (u8)slots[1];
    return 0;
}

u8 ZrPeGlnSvStatusMgr::GetSlotForChannel(int k) {
    ZR_ASSERT(k >= -7 && k <= 6);
    Assignment& a = m_aAssign[k + 7];
    const u32 now = Now();
    CheckDuplicates(now);
    // An answer from the strings is reused for 120 s. The call that finds it expired still returns
    // it; the next call looks again.
    if (a.source == 1) {
        if (now - a.lms > 119999u) a.source = 0;
        return a.slot;
    }
    if ((a.source == 2 || a.source == 3) && now - a.lms > 9999u) a.source = 0;
    ZrPeGlnStringStatus st;
    GetStringStatus(k, &st);
    if (st.slot != 0) {
        a = {now, st.slot, 1, 0};
        return st.slot;
    }
    // Stays in force when the assignment expires, because only a slot from the strings rewrites
    // the entry before this point.
    if (a.forced) return 0;
    if (a.source == 2 || a.source == 3) return a.slot;
    const int slot = m_pAsst != nullptr ? m_pAsst->m_glnEph.GetSlotFromEph(k + 59, now, 3200) : 0;
    if (slot >= 1 && slot <= 24) {
        a = {now, (u8)slot, 2, 0};
        ZR_LOG(159, "FCN2OSN: OSN %d derived recent eph at lms %lu. FCN:%d SVID:%d\n", slot,
               (unsigned long)now, k, k + 59);
        // Brings the next duplicate scan forward, as it may have been set up to 60 s away while no
        // derived slot existed.
        m_uNextDupCheck = now + 1000u;
        return (u8)slot;
    }
    const u8 alm = SlotFromAlmanac(k, now);
    if (alm == 0) return 0;
    a = {now, alm, 3, 0};
    ZR_LOG(159, "FCN2OSN: OSN %d derived via time,pos,alm at lms %u. FCN:%d SVID:%d\n", (int)alm,
           (unsigned)now, k, k + 59);
    m_uNextDupCheck = now + 1000u;
    return alm;
}

// SV ids 52 to 65 are channels -7 to 6.
u8 ZrPeGlnSvStatusMgr::GetSlotForSvId(int svId) {
    ZR_ASSERT(svId >= 52 && svId <= 65);
    return GetSlotForChannel(svId - 59);
}
