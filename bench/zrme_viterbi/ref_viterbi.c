/*
 * Decodes a rate 1/2, 64-state convolutional code from hard symbols: a forward pass stores the
 * cheaper predecessor of each state for every bit, then a walk back from the cheapest end state
 * reads out the bits.
 */
#include "ref_viterbi.h"

#include <limits.h>
#include <string.h>

static int parity(unsigned v) {
    /* Folds eight bits into one, enough for the 7-bit register values passed in. */
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return (int)(v & 1);
}

void ref_viterbi_decode(const uint8_t* symbols, size_t nbits, uint8_t* bits, uint8_t* decisions) {
    int metric[64], next[64];
    /* The encoder starts at state 0, so paths from other states begin with a prohibitive cost. */
    for (int s = 0; s < 64; ++s) metric[s] = s == 0 ? 0 : 1000000;
    for (size_t k = 0; k < nbits; ++k) {
        for (int ns = 0; ns < 64; ++ns) {
            int best = INT_MAX, from = 0;
            for (int hi = 0; hi < 2; ++hi) {
                /* State 5 can follow state 2 or 34; hi is the bit that was shifted out. On a tie
                   hi = 0 stays. */
                int ps = (ns >> 1) | (hi << 5);
                unsigned reg = ((unsigned)ps << 1) | (unsigned)(ns & 1);
                int d = (parity(reg & 0x4F) != symbols[2 * k]) + (parity(reg & 0x6D) != symbols[2 * k + 1]);
                int m = metric[ps] + d;
                if (m < best) {
                    best = m;
                    from = hi;
                }
            }
            next[ns] = best;
            decisions[k * 64 + (size_t)ns] = (uint8_t)from;
        }
        memcpy(metric, next, sizeof metric);
    }
    int state = 0;
    for (int s = 1; s < 64; ++s)
        if (metric[s] < metric[state]) state = s;
    for (size_t k = nbits; k-- > 0;) {
        bits[k] = (uint8_t)(state & 1);
        /* Puts the stored bit back on top, undoing one shift. */
        state = (state >> 1) | (decisions[k * 64 + (size_t)state] << 5);
    }
}
