// Bit allocation of both channels together (stereo and joint stereo).
#include "sbc_enc_func.h"

// Spends one bit pool over the subbands of both channels with a common slice, so the channel with
// larger needs can take more than half. For joint stereo, sf must already hold the sum and
// difference scale factors of joined subbands.
void sbc_enc_bit_alloc_ste(tSBC_ENCODER* enc) {
    const int nsb = enc->n_subbands;
    const int n = 2 * nsb;  // channel-major: index = ch * nsb + sb
    const int32_t bitpool = enc->bitpool;
    int16_t* bitneed = enc->bitneed;
    int16_t* bits = enc->sb_bits;
    const int32_t max_bitneed = sbc_bit_need(enc, enc->sf, bitneed, n);

    int32_t bitcount;
    const int32_t bitslice = sbc_bit_slice(bitneed, n, max_bitneed, bitpool, &bitcount);

    for (int i = 0; i < n; ++i) {
        if (bitneed[i] < bitslice + 2) {
            bits[i] = 0;
        } else {
            const int32_t b = bitneed[i] - bitslice;
            bits[i] = (int16_t)(b < 16 ? b : 16);
        }
    }
    // Remaining bits go out in subband order, left channel before right.
    for (int sb = 0, ch = 0; bitcount < bitpool && sb < nsb;) {
        // For 8 subbands i runs 0, 8, 1, 9 and so on.
        const int i = ch * nsb + sb;
        if (bits[i] >= 2 && bits[i] < 16) {
            bits[i]++;
            bitcount++;
        } else if (bitneed[i] == bitslice + 1 && bitpool > bitcount + 1) {
            // Opening a subband takes 2 bits at once; a single leftover bit moves on instead.
            bits[i] = 2;
            bitcount += 2;
        }
        if (ch == 1) {
            ch = 0;
            sb++;
        } else {
            ch = 1;
        }
    }
    // At most one bit is left by now; it may go to a subband still at 0.
    for (int sb = 0, ch = 0; bitcount < bitpool && sb < nsb;) {
        const int i = ch * nsb + sb;
        if (bits[i] < 16) {
            bits[i]++;
            bitcount++;
        }
        if (ch == 1) {
            ch = 0;
            sb++;
        } else {
            ch = 1;
        }
    }
}
