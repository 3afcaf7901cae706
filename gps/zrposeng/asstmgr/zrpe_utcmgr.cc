/*
 * Keeps a single GPS-UTC model and converts GPS times to UTC with it. Assistance, broadcast
 * subframes and the store each fill the same fields and then go through Announce, which marks the
 * model valid and informs the time manager. The first two also write the model to the store.
 * Broadcast data counts only from satellites entered as healthy by an earlier subframe 1. The
 * getters and conversions return false until a model is held.
 */
#include "asstmgr/zrpe_utcmgr.h"

#include <math.h>

#include "timemgr/zrpe_timemgr.h"
#include "zrutl_log.h"

namespace {

void zrpe_utcmgr_hook(void) {}

// Bits hi..lo of a subframe word (bit 29 first transmitted).
u32 Bits(u32 word, int hi, int lo) {
    return (word >> lo) & ((1u << (hi - lo + 1)) - 1u);
}

// Flipping the sign bit and subtracting it extends the sign: 0xFFFFF4 in 24 bits becomes 0x7FFFF4
// - 0x800000 = -12.
s32 SignExtend(u32 v, int bits) {
    const u32 m = 1u << (bits - 1);
    return (s32)((v ^ m) - m);
}

s64 RoundHalfAway(double x) {
    return (s64)(x < 0 ? x - 0.5 : x + 0.5);
}

// A week difference modulo 256 into -127..127; a difference of 128 counts as 0.
int WeekDiff(int a, int b) {
    // The mask handles the rollover: weeks 1 and 255 differ by 2, not -254.
    int d = (a - b) & 0xFF;
    if (d == 128) return 0;
    return d > 128 ? d - 256 : d;
}

bool IsGpsOrQzss(u16 sv) {
    return (sv >= 1 && sv <= 32) || (sv >= 66 && sv <= 70);
}

}  // namespace

ZrPeUtcMgr::ZrPeUtcMgr(ZrPeTimeManager* time)
    : m_dA0(0),
      m_dA1(0),
      m_cDtLs(0),
      m_lTot(0),
      m_ucWnt(0),
      m_ucWnLsf(0),
      m_ucDn(0),
      m_cDtLsf(0),
      m_valid(0),
      m_pTime(time) {
    CheckPatch(zrpe_utcmgr_hook);
}

// The fields must be complete before this call, and m_valid is set first, because the time manager
// may ask for the offset during the update.
void ZrPeUtcMgr::Announce() {
    m_valid = 1;
    if (m_pTime) m_pTime->UpdateLeapSecFromUtcModel();
}

void ZrPeUtcMgr::SetAsstUtc(const ZrAsstUtc* r) {
    ZR_ASSERT(r != nullptr);
    m_dA0 = ldexp((double)r->a0, -30);
    m_dA1 = ldexp((double)r->a1, -50);
    m_cDtLs = r->dtls;
    m_lTot = (s32)r->tot * 4096;
    m_ucWnt = r->wnt;
    m_ucWnLsf = r->wnlsf;
    m_ucDn = (u8)(r->dn & 7);
    m_cDtLsf = r->dtlsf;
    Announce();
    Serialize(nullptr);
}

bool ZrPeUtcMgr::GetAsstUtc(ZrAsstUtc* r) const {
    ZR_ASSERT(r != nullptr);
    if (!m_valid) return false;
    // Scaling by a power of two is exact here, so the casts give back the integers that were set.
    r->a1 = (s32)ldexp(m_dA1, 50);
    r->a0 = (s32)ldexp(m_dA0, 30);
    r->tot = (u8)(m_lTot / 4096);
    r->wnt = m_ucWnt;
    r->dtls = m_cDtLs;
    r->wnlsf = m_ucWnLsf;
    r->dn = m_ucDn;
    r->dtlsf = m_cDtLsf;
    return true;
}

bool ZrPeUtcMgr::GetSubframeWord(u32 word, u32* out) const {
    ZR_ASSERT(out != nullptr);
    if (!m_valid || word < 6 || word > 9) return false;
    // a0 spans two words: its upper 24 bits go in word 7 and its low 8 in word 8.
    const s64 a0 = RoundHalfAway(ldexp(m_dA0, 30));
    switch (word) {
        case 6:
            *out = ((u32)RoundHalfAway(ldexp(m_dA1, 50)) & 0xFFFFFFu) << 6;
            break;
        case 7:
            *out = ((u32)(a0 >> 8) & 0xFFFFFFu) << 6;
            break;
        case 8:
            *out = ((u32)(a0 & 0xFF) << 22) | (((u32)RoundHalfAway(m_lTot / 4096.0) & 0xFFu) << 14) |
                   ((u32)m_ucWnt << 6);
            break;
        default:
            *out = ((u32)(u8)m_cDtLs << 22) | ((u32)m_ucWnLsf << 14) | ((u32)m_ucDn << 6);
            break;
    }
    return true;
}

void ZrPeUtcMgr::SetDataSubFrmMeas(const ZrSubFrmMeas* m) {
    ZR_ASSERT(m != nullptr);
    ZR_ASSERT(IsGpsOrQzss(m->m_usSvId));
    const u32* w = m->m_aulWords;  // w[0] is word 1
    const u16 sv = m->m_usSvId;
    if (m->m_ucSubframeId == 1) {
        if ((w[2] & 0xC0000000u) == 0 && Bits(w[2], 13, 8) == 0) m_healthy.Insert(sv);
        return;
    }
    if (m->m_ucSubframeId == 5) {
        // A subframe 5 from any satellite empties the whole set, so each satellite needs a new
        // subframe 1 before its page 18 counts.
        m_healthy.Clear();
        return;
    }
    if (!m_healthy.IsMember(sv)) return;
    ZR_ASSERT(m->m_ucSubframeId == 4);
    if (Bits(w[2], 27, 22) != 56) return;
    // The marks of all words used are checked before the first field is written, so a marked word
    // leaves the held model untouched.
    const u32 marks = w[2] | w[5] | w[6] | w[7] | w[8] | w[9];
    if (marks & 0xC0000000u) return;
    m_dA1 = ldexp((double)SignExtend(Bits(w[5], 29, 6), 24), -50);
    const u32 a0 = (Bits(w[6], 29, 6) << 8) | Bits(w[7], 29, 22);
    m_dA0 = ldexp((double)(s32)a0, -30);
    m_lTot = (s32)Bits(w[7], 21, 14) * 4096;
    m_ucWnt = (u8)Bits(w[7], 13, 6);
    m_cDtLs = (s8)Bits(w[8], 29, 22);
    m_ucWnLsf = (u8)Bits(w[8], 21, 14);
    m_ucDn = (u8)Bits(w[8], 8, 6);
    m_cDtLsf = (s8)Bits(w[9], 29, 22);
    Announce();
    Serialize(nullptr);
}

bool ZrPeUtcMgr::Deserialize(ZrUtlSlogCodec* c) {
    ZR_ASSERT(c != nullptr);
    if (m_valid) return false;
    // The cursor is compared with the length before the subtraction. The 25 bytes are two f64, one
    // s32 and five single bytes.
    if (c->version != kNvVersion || c->cursor > c->length || c->length - c->cursor != kNvLength) {
        ZR_LOG(6, "ZrPeUtcMgr: stored UTC model refused (version %u, %u bytes)\n", (unsigned)c->version,
               (unsigned)(c->length - c->cursor));
        return false;
    }
    // The reads must keep the order of the writes in Serialize.
    m_dA0 = zrutl_slog_read_f64(c);
    m_dA1 = zrutl_slog_read_f64(c);
    m_cDtLs = zrutl_slog_read_s8(c);
    m_lTot = zrutl_slog_read_s32(c);
    m_ucWnt = zrutl_slog_read_u8(c);
    m_ucWnLsf = zrutl_slog_read_u8(c);
    m_ucDn = zrutl_slog_read_u8(c);
    m_cDtLsf = zrutl_slog_read_s8(c);
    // Not serialized again, since the record has just come from the store.
    Announce();
    return true;
}

void ZrPeUtcMgr::Serialize(ZrUtlNvSink* sink) const {
    if (!m_valid || !zrutl_slog_is_enabled(sink)) return;
    ZrUtlSlogCodec r;
    r.Init(kNvType, kNvVersion);
    zrutl_slog_write_f64(&r, m_dA0);
    zrutl_slog_write_f64(&r, m_dA1);
    zrutl_slog_write_s8(&r, m_cDtLs);
    zrutl_slog_write_s32(&r, m_lTot);
    zrutl_slog_write_u8(&r, m_ucWnt);
    zrutl_slog_write_u8(&r, m_ucWnLsf);
    zrutl_slog_write_u8(&r, m_ucDn);
    zrutl_slog_write_s8(&r, m_cDtLsf);
    r.Emit(sink);
}

bool ZrPeUtcMgr::GpsToUtcTod(const ZrPeUtcGpsTime& t, double* utcTod) const {
    if (!m_valid) return false;
    const int dLsf = WeekDiff(t.week, m_ucWnLsf);
    const int dT = WeekDiff(t.week, m_ucWnt);
    const double tE = t.towMs / 1000.0 + t.us / 1e6;
    const double event = m_ucDn * 86400.0;
    // The event is the end of day m_ucDn, so day 7 puts it at 604800 s, the end of the week.
    const bool passed = dLsf >= 1 || (dLsf == 0 && event < tE);
    // The window reaches six hours either side of the event. The second clause covers its later
    // half when day 7 pushes that into the next week.
    const bool window =
        (dLsf == 0 && fabs(tE - event) < 21600.0) || (dLsf == 1 && m_ucDn == 7 && tE < 21600.0);
    // Inside the window the old count stays in use even after the event, and the longer day below
    // absorbs the step.
    const double ls = (passed && !window) ? m_cDtLsf : m_cDtLs;
    const double dt = ls + m_dA0 + m_dA1 * (tE - m_lTot + 604800.0 * dT);
    if (window) {
        // Shifting by half a day moves the wrap to noon, so w can pass 86400 at midnight. With
        // counts 17 and 18, second 17 of the new week gives w = 86400, kept by the modulus 86401
        // as 23:59:60; second 18 gives 86401, which becomes 0.
        double w = fmod(tE - dt - 43200.0, 86400.0);
        if (w < 0) w += 86400.0;
        w += 43200.0;
        *utcTod = fmod(w, 86400.0 + m_cDtLsf - m_cDtLs);
    } else {
        double u = fmod(tE - dt, 86400.0);
        if (u < 0) u += 86400.0;
        *utcTod = u;
    }
    return true;
}

bool ZrPeUtcMgr::GetUtcOffset(const ZrPeUtcGpsTime* t, s32* seconds) const {
    ZR_ASSERT(t != nullptr && seconds != nullptr);
    double tod;
    if (!GpsToUtcTod(*t, &tod)) return false;
    const double gpsTod = fmod(t->towMs / 1000.0, 86400.0);
    s64 off = RoundHalfAway(gpsTod - tod);
    // The two times of day may lie on different dates. At tow 0 with 15 leap seconds, 0 - 86385
    // becomes 15 after adding a day.
    if (off > 43200) off -= 86400;
    if (off < -43200) off += 86400;
    *seconds = (s32)off;
    return true;
}
