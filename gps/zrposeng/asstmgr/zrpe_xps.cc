/*
 * Predicts how a subframe starts at three successive TOW counts and scores received bits against
 * each prediction. BuildXP assembles TLM and HOW for a count, lets Parity complete both words and
 * Transitions turn them into a pattern of bit changes, stored with one mask that the three
 * patterns share. Xorr puts the received window through the same Transitions, so BuildXP must run
 * first: until then the mask is zero and the score is 0.
 */
#include "asstmgr/zrpe_xps.h"

#include "zrutl_log.h"

namespace {

u32 Pop(u32 v) {
    return (u32)__builtin_popcount(v);
}

// Source data bit d(1..24) of a word whose data sit in bits 29-6.
u32 D(u32 data, int i) {
    return (data >> (30 - i)) & 1u;
}

// Data bits count from 1, which leaves 0 free to end each list.
u32 Eq(u32 data, u32 star, const int* bits) {
    u32 v = star;
    for (; *bits; ++bits) v ^= D(data, *bits);
    return v;
}

const int kD25[] = {1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23, 0};
const int kD26[] = {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24, 0};
const int kD27[] = {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22, 0};
const int kD28[] = {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23, 0};
const int kD29[] = {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24, 0};
const int kD30[] = {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24, 0};

}  // namespace

ctXps::ctXps() : m_uTowMs(0), m_usSpare0(0), m_usSpare1(0), m_aauPattern(), m_auMask(), m_auTow() {}

u32 ctXps::Parity(u32 word, bool solve) {
    const u32 d29s = (word >> 31) & 1u, d30s = (word >> 30) & 1u;
    u32 data = word & 0x3FFFFFC0u;
    if (solve) {
        // Bit 6 is d24 and bit 7 is d23. D29 depends on d24 but not on d23, so d24 is settled
        // first; flipping d23 afterwards corrects D30 without disturbing D29.
        if (Eq(data, d30s, kD29)) data ^= 1u << 6;
        if (Eq(data, d29s, kD30)) data ^= 1u << 7;
    }
    const u32 p = Eq(data, d29s, kD25) << 5 | Eq(data, d30s, kD26) << 4 | Eq(data, d29s, kD27) << 3 |
                  Eq(data, d30s, kD28) << 2 | Eq(data, d30s, kD29) << 1 | Eq(data, d29s, kD30);
    if (d30s) data ^= 0x3FFFFFC0u;
    return (word & 0xC0000000u) | data | p;
}

void ctXps::Transitions(const u32 bits[2], const u32 mask[2], u32 outBits[2], u32 outMask[2]) {
    // Joined into 64 bits, the shift also compares the last bit of the first word with the first
    // bit of the second. In four bits, 0110 and its inverse 1001 both give 1010.
    const u64 b = (u64)bits[0] << 32 | bits[1];
    const u64 m = (u64)mask[0] << 32 | mask[1];
    // Bit k (from the first in time) against bit k + 1; the last bit has no successor.
    const u64 t = (b ^ (b << 1)) & ~1ull;
    const u64 tm = (m & (m << 1)) & ~1ull;
    outBits[0] = (u32)(t >> 32);
    outBits[1] = (u32)t;
    outMask[0] = (u32)(tm >> 32);
    outMask[1] = (u32)tm;
}

int ctXps::BuildXP(u32 towMs, u32 tlmMessage, u32 tlmReserved, u32 alert, u32 antiSpoof) {
    m_uTowMs = towMs;
    m_usSpare0 = m_usSpare1 = 0;
    // A week has 100800 counts. A towMs of 604799999 gives 100799 + 1, which wraps to 0.
    u32 t0 = towMs / 6000u + 1u;
    if (t0 > 100799u) t0 -= 100800u;
    int result = 0;
    for (u32 c = 0; c < 3; c++) {
        u32 t = t0 + c;
        if (t > 100799u) t -= 100800u;
        m_auTow[c] = t;
        // A cleared mask bit means unknown. An unknown field makes the parity over it unknown too,
        // and the TLM parity feeds the HOW, so known carries over from one word to the next.
        u32 tlmMask = 0xFFFFFFFFu, howMask = 0x3FFFFFFFu;
        int known = 1;
        if (tlmMessage == 0x4000u) {
            tlmMask = 0xFFC000FFu;
            known = 0;
        }
        if (tlmReserved == 4u) {
            tlmMask ^= 0xC0u;
            tlmMask ^= 0x3Fu;
            known = 0;
        } else if (!known) {
            tlmMask ^= 0x3Fu;
        }
        // Count 1 belongs to subframe 1 and count 0 to subframe 5: 100799 % 5 + 1 = 5.
        const u32 sfid = (t + 100799u) % 100800u % 5u + 1u;
        if (alert == 2u) {
            howMask ^= 0x1000u;
            known = 0;
        }
        if (antiSpoof == 2u) {
            howMask ^= 0x800u;
            // 0xFC covers the two solved bits and D25 to D28. D29 and D30 stay known, because
            // solving makes them 0 whatever the fields hold.
            howMask ^= 0xFCu;
            result = 0;
        } else {
            result = 1;
            if (!known) {
                howMask ^= 0xFCu;
                result = 0;
            }
        }
        // The unknown-message marker lies outside the 14 message bits: it must not reach
        // the preamble.
        const u32 tlm =
            Parity(((0x8Bu << 16) + ((tlmMessage & 0x3FFFu) << 2) + (tlmReserved & 3u)) << 6, false);
        const u32 how = Parity((((t & 0x1FFFFu) << 7) + ((alert & 1u) << 6) + ((antiSpoof & 1u) << 5) +
                                (sfid << 2) + ((tlm & 3u) << 24))
                                   << 6,
                               true);
        // The window opens with two zero bits for the previous word's D29 and D30 and ends with
        // two bits past the HOW, which the mask leaves unknown. With all fields known, 62 bits
        // give 61 transitions.
        const u32 bits[2] = {tlm & 0x3FFFFFFFu, how << 2};
        const u32 mask[2] = {tlmMask, howMask << 2};
        Transitions(bits, mask, m_aauPattern[c], m_auMask);
        ZR_LOG(7,
               "<ctXps::BuildXP><EstBit(%08x,%08x):EstMsk(%08x,%08x)><EstDpBit%i(%08x,%08x):EstDpMsk%i(%08x,%"
               "08x)>\n",
               (unsigned)bits[0], (unsigned)bits[1], (unsigned)mask[0], (unsigned)mask[1], (int)c,
               (unsigned)m_aauPattern[c][0], (unsigned)m_aauPattern[c][1], (int)c, (unsigned)m_auMask[0],
               (unsigned)m_auMask[1]);
    }
    return result;
}

float ctXps::Xorr(u32 index, const u32 rxData[2], const u32 rxMask[2]) const {
    ZR_ASSERT(index < 3);
    u32 rt[2], rm[2];
    Transitions(rxData, rxMask, rt, rm);
    const u32 mm[2] = {rm[0] & m_auMask[0], rm[1] & m_auMask[1]};
    const u32 matchMaskCnt = Pop(mm[0]) + Pop(mm[1]);
    const u32 matchBitCnt =
        Pop(mm[0] & ~(rt[0] ^ m_aauPattern[index][0])) + Pop(mm[1] & ~(rt[1] ^ m_aauPattern[index][1]));
    const u32 estMaskCnt = Pop(m_auMask[0]) + Pop(m_auMask[1]);
    ZR_LOG(79, "<ctXps::Xorr>[ucEstMskCnt=%i][ucMatchMskCnt=%i][ucMatchBitCnt=%i]\n", (int)estMaskCnt,
           (int)matchMaskCnt, (int)matchBitCnt);
    // mm is a subset of the predicted mask, so the first test holds only when both counts are
    // equal; the second avoids dividing by zero. One wrong bit inside the window spoils two
    // transitions: 59 / 61 is about 0.97.
    const float ratio =
        estMaskCnt <= matchMaskCnt && matchMaskCnt > 0 ? (float)matchBitCnt / (float)matchMaskCnt : 0.0f;
    ZR_LOG(79,
           "<ctXps::Xorr><Rat=%f,Idx=%i><SrcBit(%08x,%08x):SrcMsk(%08x,%08x)><EstDpBit0(%08x,%08x)><"
           "EstDpBit1(%08x,%08x)>"
           "<EstDpMsk(%08x,%08x)>\n",
           (double)ratio, (int)index, (unsigned)rxData[0], (unsigned)rxData[1], (unsigned)rxMask[0],
           (unsigned)rxMask[1], (unsigned)m_aauPattern[0][0], (unsigned)m_aauPattern[0][1],
           (unsigned)m_aauPattern[1][0], (unsigned)m_aauPattern[1][1], (unsigned)m_auMask[0],
           (unsigned)m_auMask[1]);
    return ratio;
}
