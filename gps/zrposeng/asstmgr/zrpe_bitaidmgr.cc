/*
 * Predicts the navigation words that a GPS satellite will send over the next 12 seconds, and
 * separately smooths a sub-millisecond range. Loading a time-assistance record fills a table keyed
 * by SV id. A prediction walks that table, takes the data bits of 20 consecutive words from the
 * entry itself or from the assistance managers, and adds parity in transmission order, because the
 * parity of a word depends on the last two bits of the word before. The range smoother shares no
 * state with this and keeps a running mean from call to call.
 */
#include "asstmgr/zrpe_bitaidmgr.h"

#include <math.h>
#include <string.h>

#include <initializer_list>

#include "asstmgr/zrpe_asstmgr.h"
#include "zrutl_log.h"

namespace {

// Data bit i (1-24) of a word whose D1 is bit 29.
inline u32 Bit(u32 w, int i) {
    return (w >> (30 - i)) & 1u;
}

u32 Xor(u32 w, std::initializer_list<int> bits) {
    u32 x = 0;
    for (int b : bits) x ^= Bit(w, b);
    return x;
}

}  // namespace

ZrPeBitAidMgr::ZrPeBitAidMgr() : m_pAsst(nullptr), m_pTime(nullptr), m_aTow(), m_aTowMap(), m_aTowOrder() {
    m_towAssist.Init(m_aTow, sizeof(ZrPeTowAssist), 1, m_aTowMap, 32, m_aTowOrder, kMaxEntries);
}

int ZrPeBitAidMgr::SetTowAssist(const u8* record, size_t size) {
    ZR_ASSERT(record != nullptr);
    m_towAssist.Reset();
    // The table has already been emptied, so a record too short to hold its count byte leaves no
    // entries behind.
    if (size <= kRecordCountOffset) return 1;
    size_t n = record[kRecordCountOffset];
    // The size test comes first because the subtraction is unsigned and would wrap for 7 bytes. A
    // 24-byte record has room for (24 - 8) / 8 = 2 entries, even if its count says 10.
    const size_t fit =
        size > kRecordEntriesOffset ? (size - kRecordEntriesOffset) / sizeof(ZrPeTowAssist) : 0;
    if (n > fit) n = fit;
    if (n > kMaxEntries) n = kMaxEntries;
    for (size_t i = 0; i < n; ++i) {
        ZrPeTowAssist e;
        memcpy(&e, record + kRecordEntriesOffset + i * sizeof e, sizeof e);
        if (e.satellite >= 32) continue;
        const u32 sv = (u32)e.satellite + 1;
        // A satellite listed twice reuses its slot, so the later entry wins.
        ZrPeTowAssist* slot = (ZrPeTowAssist*)m_towAssist.Find(sv);
        if (slot == nullptr) slot = (ZrPeTowAssist*)m_towAssist.Insert(sv);
        if (slot == nullptr) continue;
        *slot = e;
        // Rebased from 0-31 to 1-32 to match the table key, which GetBitAid asserts.
        slot->satellite = (u8)sv;
    }
    return 1;
}

const ZrPeTowAssist* ZrPeBitAidMgr::Find(int svId) const {
    return svId >= 1 && svId <= 32 ? (const ZrPeTowAssist*)m_towAssist.Find((u32)svId) : nullptr;
}

u16 ZrPeBitAidMgr::GetTlmMessage(int svId) const {
    // The value for a missing entry is one above what the field's 14 bits can hold; the other
    // getters follow the same pattern with 2 and 4. Stored fields come back unmasked here, whereas
    // BuildWord masks them.
    const ZrPeTowAssist* e = Find(svId);
    return e ? e->tlmMessage : (u16)0x4000;
}

u8 ZrPeBitAidMgr::GetAlert(int svId) const {
    const ZrPeTowAssist* e = Find(svId);
    return e ? e->alert : (u8)2;
}

u8 ZrPeBitAidMgr::GetAntiSpoof(int svId) const {
    const ZrPeTowAssist* e = Find(svId);
    return e ? e->antiSpoof : (u8)2;
}

u8 ZrPeBitAidMgr::GetTlmReserved(int svId) const {
    const ZrPeTowAssist* e = Find(svId);
    return e ? e->tlmReserved : (u8)4;
}

u32 ZrPeBitAidMgr::Parity(u32 w) {
    const u32 d29 = (w >> 31) & 1u, d30 = (w >> 30) & 1u;
    const u32 p25 = d29 ^ Xor(w, {1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23});
    const u32 p26 = d30 ^ Xor(w, {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24});
    const u32 p27 = d29 ^ Xor(w, {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22});
    const u32 p28 = d30 ^ Xor(w, {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23});
    const u32 p29 = d30 ^ Xor(w, {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24});
    const u32 p30 = d29 ^ Xor(w, {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24});
    // D29 ends up in bit 1 and D30 in bit 0, which is where GetBitAid picks them up for the next
    // word.
    return p25 << 5 | p26 << 4 | p27 << 3 | p28 << 2 | p29 << 1 | p30;
}

u32 ZrPeBitAidMgr::BuildWord(int svId, u32 towCount, int page, int subframe, int word) {
    u32 out = 0;
    if (word == 1 || word == 2) {
        const ZrPeTowAssist* e = Find(svId);
        if (e == nullptr) return ZRPE_BITAID_UNAVAILABLE;
        u32 d;
        // The 24 data bits are packed right-aligned. TLM is the 8-bit preamble, 14 message bits
        // and 2 reserved bits. HOW is a 17-bit count, two flags and the 3-bit subframe id, with
        // its last two bits left zero for GetBitAid to solve.
        if (word == 1)
            d = 0x8Bu << 16 | (u32)(e->tlmMessage & 0x3FFF) << 2 | (e->tlmReserved & 3u);
        else
            d = (towCount & 0x1FFFF) << 7 | (e->alert & 1u) << 6 | (e->antiSpoof & 1u) << 5 |
                ((u32)subframe & 7u) << 2;
        return d << 6;
    }
    // Checked only now, since words 1 and 2 need nothing but the TOW-assist entry.
    if (m_pAsst == nullptr) return ZRPE_BITAID_UNAVAILABLE;
    bool ok = false;
    if (subframe >= 1 && subframe <= 3) {
        ok = m_pAsst->m_gpsEph.GetSubframeWord(svId, &out, subframe, word) != 0;
    } else if (subframe == 5) {
        ok = m_pAsst->m_alm.GetSubframeWord(5, page, word, &out);
    } else if (subframe == 4) {
        // Pages outside these cases stay unavailable, as does word 10 of page 18.
        switch (page) {
            case 2:
            case 3:
            case 4:
            case 5:
            case 7:
            case 8:
            case 9:
            case 10:
            case 25:
                ok = m_pAsst->m_alm.GetSubframeWord(4, page, word, &out);
                break;
            case 18:
                if (word >= 3 && word <= 5)
                    ok = m_pAsst->m_ionoMgr.GetSubframeWord(&out, word) != 0;
                else if (word >= 6 && word <= 9)
                    ok = m_pAsst->m_utc.GetSubframeWord((u32)word, &out);
                break;
            default:
                break;
        }
    }
    return ok ? (out & 0x3FFFFFC0u) : ZRPE_BITAID_UNAVAILABLE;
}

// The caller provides room for one output per stored entry, up to 32. The count is zeroed before
// the time check, so unknown time yields an empty result.
void ZrPeBitAidMgr::GetBitAid(u32 towMs, ZrPeBitAidEntry* out, u32* count) {
    ZR_ASSERT(out != nullptr && count != nullptr);
    *count = 0;
    if (m_pTime == nullptr || !m_pTime->HasTime()) return;
    // Rounds down to a word start: 30 bits of 20 ms last 600 ms. For towMs 7250, t is 7200, w0 is
    // 12 and s0 is 1, giving page 1, subframe 2, word 3.
    const u32 t = towMs - towMs % 600;
    const u32 w0 = t / 600, s0 = t / 6000;
    const int page0 = (int)((s0 / 5) % 25 + 1), sub0 = (int)(s0 % 5 + 1), word0 = (int)(w0 % 10 + 1);
    ZrUtlArrayIter it;
    it.Init(m_towAssist);
    while (it.HasNext() && *count < kMaxEntries) {
        const u32 key = it.Next();
        const ZrPeTowAssist* e = (const ZrPeTowAssist*)m_towAssist.Find(key);
        ZR_ASSERT(e != nullptr && e->satellite == key);
        ZrPeBitAidEntry& o = out[(*count)++];
        o.kind = 20;
        o.svId = (u16)key;
        o.sats.Clear();
        o.start = t;
        int page = page0, sub = sub0, word = word0;
        // The HOW carries the count of the following subframe's start in 6 s units, so the last
        // subframe of the week (s0 = 100799) carries 0.
        u32 tow = (s0 + 1) % 100800;
        bool chain = false;
        u32 prev = 0;  // the previous word's D29, D30 in bits 1, 0
        for (int i = 0; i < 20; ++i) {
            const u32 w = BuildWord((int)key, tow, page, sub, word);
            u32 res;
            if (w & ZRPE_BITAID_UNAVAILABLE) {
                res = w | ZRPE_BITAID_NO_PARITY;
                chain = false;
            } else if (word == 1 || word == 3) {
                // Words 1 and 3 follow words 10 and 2, which end with D29 = D30 = 0. Parity can
                // therefore start here without knowing the previous word, which is how a broken
                // chain recovers.
                res = w | Parity(w);
                chain = true;
            } else if (chain) {
                u32 x = (prev << 30) | w;
                if (word == 2 || word == 10) {
                    // The last two data bits are chosen so that D29 and D30 come out 0.
                    if ((Parity(x) >> 1) & 1u) x |= 1u << 6;
                    // The order matters: data bit 24 (bit 6) feeds both D29 and D30, while data
                    // bit 23 (bit 7) feeds D30 but not D29. Settling D29 first lets this step
                    // correct D30 without disturbing it.
                    if (Parity(x) & 1u) x |= 1u << 7;
                }
                x |= Parity(x);
                // Parity is computed on the true data, so the inversion comes afterwards and
                // touches only the 24 data bits.
                if (prev & 1u) x ^= 0x3FFFFFC0u;
                // Clears the previous word's D29 and D30 from bits 31 and 30, where they would
                // read as the unavailable and no-parity flags.
                res = x & 0x3FFFFFFFu;
            } else {
                res = w | ZRPE_BITAID_NO_PARITY;
            }
            o.words[i] = res;
            prev = res & 3u;
            if (++word > 10) {
                word = 1;
                tow = tow + 1 > 100799 ? 0 : tow + 1;
                if (++sub > 5) {
                    sub = 1;
                    if (++page > 25) page = 1;
                }
            }
        }
        ZR_LOG(111, "BITAID: %02d %ld %d %d %d\n", (int)key, (long)t, page0, sub0, word0);
        for (int h = 0; h < 2; ++h) {
            const u32* v = o.words + 10 * h;
            ZR_LOG(111, "BITAID: %02d %ld %08lx %08lx %08lx %08lx %08lx %08lx %08lx %08lx %08lx %08lx\n",
                   (int)key, (long)(t + 6000u * (u32)h), (unsigned long)v[0], (unsigned long)v[1],
                   (unsigned long)v[2], (unsigned long)v[3], (unsigned long)v[4], (unsigned long)v[5],
                   (unsigned long)v[6], (unsigned long)v[7], (unsigned long)v[8], (unsigned long)v[9]);
        }
    }
}

void ZrPeAccRng::Reset() {
    m_dAccRngSubMs = 0.0;
    m_ulLatestEpochCount = 0;
    m_iMeasCount = 1;
    m_dPrevAccCarRngMs = 0.0;
    m_ulPrevTime = 0;
}

void ZrPeAccRng::Update(double rcvdTimeS, double accCarRng, u32 epoch, s16 prn, u32 timeTag, u8 force) {
    const double t = rcvdTimeS * 1000.0;
    const double a = accCarRng * -1000.0;
    ZR_LOG(111,
           "PRN:%hd "
           "m_dAccRngSubMs:%.5f,dRcvdTimeMs:%.5f,dRcvdAccCarRngMs:%f,m_dPrevAccCarRngMs:%f,DifAcc:%.5f\n",
           prn, m_dAccRngSubMs, t, a, m_dPrevAccCarRngMs, a - m_dPrevAccCarRngMs);
    ZR_LOG(111, "m_dAccRngSubMs:ulEpochCount=%lu,m_ulLatestEpochCount:%lu\n", (unsigned long)epoch,
           (unsigned long)m_ulLatestEpochCount);
    // The time tag difference is unsigned, so a tag that goes backwards also exceeds 1500 and
    // restarts the mean. The count limit keeps the increment at the end from overflowing. Except
    // when forced, the current measurement then seeds the new mean.
    if (epoch > m_ulLatestEpochCount + 1500u || epoch <= m_ulLatestEpochCount || m_iMeasCount == 2147483647 ||
        force || timeTag - m_ulPrevTime > 1500u) {
        ZR_LOG(111, "m_dAccRngSubMs:RESET:ulEpochCount=%lu,m_ulLatestEpochCount:%lu,bForceReset:%c\n",
               (unsigned long)epoch, (unsigned long)m_ulLatestEpochCount, force ? 'T' : 'F');
        Reset();
        if (force) return;
    }
    if (m_iMeasCount == 1) {
        m_dAccRngSubMs = t - floor(t);
    } else {
        // The seed leaves the count at 2, so the second sample weighs 1/2, the third 1/3, and so
        // on: a plain mean of all samples since the reset.
        const float r = 1.0f / (float)m_iMeasCount;
        // Change of carrier range in metres, treated as wrapping every 524288 m: a jump of 524000
        // becomes -288.
        float d = (float)(a * 299792458.0 / 1000.0 - m_dPrevAccCarRngMs * 299792458.0 / 1000.0);
        if (d > 262144.0f) {
            d -= 524288.0f;
            ZR_LOG(111, "Adjust dRcvdAccCarRngMs1:%d, %.5f\n", (int)prn, (double)d);
        } else if (d < -262144.0f) {
            d += 524288.0f;
            ZR_LOG(111, "Adjust dRcvdAccCarRngMs2:%d, %.5f\n", (int)prn, (double)d);
        }
        // Moves the old mean to the current time. The change is subtracted because the stored
        // carrier range has its sign flipped. With d within 262144 m, less than 0.875 ms, one step
        // of 1 brings the result back into range.
        float p = (float)(m_dAccRngSubMs - (double)d * 1000.0 / 299792458.0);
        if (p > 1.0f)
            p -= 1.0f;
        else if (p < 0.0f)
            p += 1.0f;
        double f = t - floor(t);
        double pp = p;
        // Fractions near 0 and 1 are neighbours, so the smaller is raised by 1 before averaging.
        // With f = 0.02, pp = 0.98 and r = 1/4, the mean is 0.25 * 1.02 + 0.75 * 0.98 = 0.99;
        // averaging directly would give 0.74.
        if (fabs(f - pp) > 0.5) {
            if (f > pp)
                pp += 1.0;
            else
                f += 1.0;
            m_dAccRngSubMs = r * f + (1.0 - r) * pp;
            if (m_dAccRngSubMs >= 1.0) m_dAccRngSubMs -= 1.0;
        } else {
            m_dAccRngSubMs = r * f + (1.0 - r) * pp;
        }
    }
    ZR_LOG(111, "m_dAccRngSubMs:%.5f,m_iMeasCount:%d\n", m_dAccRngSubMs, (int)m_iMeasCount);
    // Reached by seeding and averaging calls alike, so the next call measures its gaps and carrier
    // change from this one. A forced reset returns earlier and leaves these at zero.
    m_ulLatestEpochCount = epoch;
    m_dPrevAccCarRngMs = a;
    m_ulPrevTime = timeTag;
    ++m_iMeasCount;
}
