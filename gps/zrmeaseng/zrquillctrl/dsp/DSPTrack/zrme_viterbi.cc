#include "zrme_viterbi.h"

#include <string.h>

#include "zrutl_log.h"

static const char kUnit[] = "zrmeaseng/zrquillctrl/dsp/DSPTrack/zrme_viterbi";

enum { kPolyA = 0x4F, kPolyB = 0x6D, kMetricTop = 107 };

static inline u32 zrme_vit_parity(u32 v) {
    return (u32)__builtin_parity(v);
}

// Expected symbols of butterfly i (old state i, new bit 0), as +1/-1.
struct ZrMeVitBranch {
    s8 a[32];
    s8 b[32];
    ZrMeVitBranch() {
        for (u32 i = 0; i < 32; ++i) {
            a[i] = zrme_vit_parity(i & 0x27) ? -1 : 1;
            b[i] = zrme_vit_parity(i & 0x36) ? -1 : 1;
        }
    }
};
static const ZrMeVitBranch kBranch;

u16 zrme_viterbi_decode_bits(u32 n, u32* words, bool restart, ZrMeViterbiState& st) {
    if (restart) {
        memset(&st, 0, sizeof st);
        st.m_ucSkip = ZRME_VITERBI_SKIP;
    }
    u32 steps = n / 2;
    if (steps >= 251) zrutl_assert_failed(kUnit, 78);

    // The received stream of this call: the carried symbols, then the new ones.
    s8 rx[ZRME_VITERBI_CARRY + 2 * ZRME_VITERBI_MAX_BITS];
    memcpy(rx, st.m_acSymbols, ZRME_VITERBI_CARRY);
    for (u32 k = 0; k < 2 * steps; ++k)
        rx[ZRME_VITERBI_CARRY + k] = ((words[k / 32] >> (31 - k % 32)) & 1) ? -1 : 1;

    // Decisions: the carried steps first, one bit per state and step.
    u8 dec[(ZRME_VITERBI_DELAY + ZRME_VITERBI_MAX_BITS) * 8];
    memcpy(dec, st.m_aucHistory, sizeof st.m_aucHistory);
    memset(dec + sizeof st.m_aucHistory, 0, steps * 8);

    u8 metric[ZRME_VITERBI_STATES], next[ZRME_VITERBI_STATES];
    memcpy(metric, st.m_aucMetrics, sizeof metric);
    u32 sub = 0;
    for (u32 s = 0; s < steps; ++s) {
        s32 s0 = rx[ZRME_VITERBI_CARRY + 2 * s], s1 = rx[ZRME_VITERBI_CARRY + 2 * s + 1];
        u8* d = dec + (ZRME_VITERBI_DELAY + s) * 8;
        u32 best = 0;
        for (u32 i = 0; i < 32; ++i) {
            // Branch metric offset by 2 so that it never goes below zero.
            s32 m = 2 + kBranch.a[i] * s0 + kBranch.b[i] * s1;  // old i -> 2i, old i+32 -> 2i+1
            s32 mc = 4 - m;                                     // the complementary branches
            s32 i0 = metric[i], i1 = metric[i + 32];
            s32 n0a = i0 + m - (s32)sub, n0b = i1 + mc - (s32)sub;  // new state 2i
            s32 n1a = i0 + mc - (s32)sub, n1b = i1 + m - (s32)sub;  // new state 2i+1
            u32 c0 = n0b > n0a, c1 = n1b > n1a;
            s32 v0 = c0 ? n0b : n0a, v1 = c1 ? n1b : n1a;
            if (v0 < 0) v0 = 0;
            if (v1 < 0) v1 = 0;
            next[2 * i] = (u8)v0;
            next[2 * i + 1] = (u8)v1;
            d[(2 * i) / 8] |= (u8)(c0 << ((2 * i) % 8));
            d[(2 * i + 1) / 8] |= (u8)(c1 << ((2 * i + 1) % 8));
            if ((u32)v0 > best) best = (u32)v0;
            if ((u32)v1 > best) best = (u32)v1;
        }
        memcpy(metric, next, sizeof metric);
        // Keep the metrics inside 8 bits: the next step takes the excess off.
        sub = best > kMetricTop ? best - kMetricTop : 0;
    }
    // The subtraction owed by the last step is applied now, so the carried metrics stay small.
    for (u32 i = 0; i < ZRME_VITERBI_STATES; ++i) metric[i] = (u8)(metric[i] > sub ? metric[i] - sub : 0);
    memcpy(st.m_aucMetrics, metric, sizeof metric);

    // Traceback from the best state.
    u32 state = 0;
    for (u32 i = 1; i < ZRME_VITERBI_STATES; ++i)
        if (metric[i] > metric[state]) state = i;
    u32 total = ZRME_VITERBI_DELAY + steps;
    u8 bits[ZRME_VITERBI_MAX_BITS];
    for (u32 j = total; j-- > 0;) {
        if (j < steps) bits[j] = (u8)(state & 1);
        u32 c = (dec[j * 8 + state / 8] >> (state % 8)) & 1;
        state = (state >> 1) | (c << 5);
    }

    // Errors: the decoded bits encoded again against the symbols 70 positions back.
    u16 errors = 0;
    u32 enc = st.m_ucEncoder;
    for (u32 k = 0; k < steps; ++k) {
        enc = ((enc << 1) | bits[k]) & 0x7F;
        s32 e0 = zrme_vit_parity(enc & kPolyA) ? -1 : 1, e1 = zrme_vit_parity(enc & kPolyB) ? -1 : 1;
        for (u32 h = 0; h < 2; ++h) {
            s32 e = h ? e1 : e0;
            if (st.m_ucSkip) {
                --st.m_ucSkip;
                continue;
            }
            if (e * rx[2 * k + h] < 0) ++errors;
        }
    }
    st.m_ucEncoder = (u8)enc;

    memcpy(st.m_acSymbols, rx + 2 * steps, ZRME_VITERBI_CARRY);
    memcpy(st.m_aucHistory, dec + steps * 8, sizeof st.m_aucHistory);
    for (u32 w = 0; w < (steps + 31) / 32; ++w) words[w] = 0;
    for (u32 k = 0; k < steps; ++k)
        if (bits[k]) words[k / 32] |= 1u << (31 - k % 32);
    return errors;
}
