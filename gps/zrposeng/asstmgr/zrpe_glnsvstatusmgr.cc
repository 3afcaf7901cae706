#include "asstmgr/zrpe_glnsvstatusmgr.h"

#include "asstmgr/zrpe_asstmgr.h"
#include "zrutl_log.h"

ZrPeGlnSvStatusMgr::ZrPeGlnSvStatusMgr(ZrPeAsstMgr* asst)
    : m_pAsst(asst), m_aStr(), m_aVal(), m_aAssign(), m_uNextDupCheck(0) {}

// String bits counted from the first transmitted bit (bit 31 of word 0).
static u32 StrBits(const u32* w, u32 offset, u32 n) {
    u32 v = 0;
    for (u32 i = 0; i < n && offset + i < 96; ++i) {
        const u32 b = offset + i;
        v = (v << 1) | ((w[b / 32] >> (31 - b % 32)) & 1u);
    }
    return v;
}

u32 ZrPeGlnSvStatusMgr::Now() const {
    return m_pAsst != nullptr && m_pAsst->m_pTime != nullptr ? m_pAsst->m_pTime->m_uCurrentLms : 0;
}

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
    if (Fresh(st.lms3)) {
        if (st.ln == 1)
            out->healthy = 0;
        else if (out->healthy == -1)
            out->healthy = 1;
    }
}

s8 ZrPeGlnSvStatusMgr::GetChannelForSlot(int slot) {
    ZR_ASSERT(slot >= 1 && slot <= 24);
    for (int c = 0; c < 14; c++)
        if (m_aVal[c].count != 0 && Fresh(m_aVal[c].lms) && m_aVal[c].slot == slot) return s8(c - 7);
    return -8;
}

u8 ZrPeGlnSvStatusMgr::GetSlotForChannel(int k) {
    ZR_ASSERT(k >= -7 && k <= 6);
    Assignment& a = m_aAssign[k + 7];
    const u32 now = Now();
    if (a.source == 1) {
        if (now - a.lms > 119999u) a.source = 0;
        return a.slot;
    }
    if (a.source == 2 && now - a.lms > 9999u) a.source = 0;
    ZrPeGlnStringStatus st;
    GetStringStatus(k, &st);
    if (st.slot != 0) {
        a = {now, st.slot, 1, 0};
        return st.slot;
    }
    if (a.forced) return 0;
    if (a.source == 2) return a.slot;
    // A recent ephemeris of the channel names its slot.
    const int slot = m_pAsst != nullptr ? m_pAsst->m_glnEph.GetSlotForSvId(k + 59) : 0;
    if (slot >= 1 && slot <= 24) {
        a = {now, (u8)slot, 2, 0};
        ZR_LOG(159, "FCN2OSN: OSN %d derived recent eph at lms %lu. FCN:%d SVID:%d\n", slot,
               (unsigned long)now, k, k + 59);
        return (u8)slot;
    }
    return 0;
}

u8 ZrPeGlnSvStatusMgr::GetSlotForSvId(int svId) {
    ZR_ASSERT(svId >= 52 && svId <= 65);
    return GetSlotForChannel(svId - 59);
}
