// Bit allocation of one channel at a time (mono and dual channel).
#include "sbc_enc_func.h"

// Gives each channel the full bit pool, so neither affects the other. Scale factors become bit
// needs, one slice level turns these into bits, and two passes from subband 0 up spend the
// remainder.
void sbc_enc_bit_alloc_mono(tSBC_ENCODER* enc) {
    const int nsb = enc->n_subbands;
    const int32_t bitpool = enc->bitpool;
    for (int ch = 0; ch < enc->n_channels; ++ch) {
        const int16_t* sf = enc->sf + ch * nsb;
        int16_t* bitneed = enc->bitneed + ch * nsb;
        int16_t* bits = enc->sb_bits + ch * nsb;
        const int32_t max_bitneed = sbc_bit_need(enc, sf, bitneed, nsb);

        // Lower the slice until the next one would overrun the bit pool.
        int32_t bitcount;
        const int32_t bitslice = sbc_bit_slice(bitneed, nsb, max_bitneed, bitpool, &bitcount);

        for (int sb = 0; sb < nsb; ++sb) {
            // With a slice of 3, needs of 4, 5 and 9 get 0, 2 and 6 bits.
            if (bitneed[sb] < bitslice + 2) {
                bits[sb] = 0;
            } else {
                const int32_t b = bitneed[sb] - bitslice;
                bits[sb] = (int16_t)(b < 16 ? b : 16);
            }
        }
        for (int sb = 0; bitcount < bitpool && sb < nsb; ++sb) {
            if (bits[sb] >= 2 && bits[sb] < 16) {
                bits[sb]++;
                bitcount++;
            } else if (bitneed[sb] == bitslice + 1 && bitpool > bitcount + 1) {
                bits[sb] = 2;
                bitcount += 2;
            }
        }
        // At most one bit is left here, since the pass above turns down a need of bitslice + 1
        // only then.
        for (int sb = 0; bitcount < bitpool && sb < nsb; ++sb) {
            if (bits[sb] < 16) {
                bits[sb]++;
                bitcount++;
            }
        }
    }
}
