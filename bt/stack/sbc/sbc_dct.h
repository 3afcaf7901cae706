// Cosine transforms of the analysis: out[k] = sum_n in[n] cos(pi (2k + 1) n / 2N),
// N = 8 or 4, split into even and odd halves. Constants are Q15, 32768 cos(k pi / 16)
// truncated; every product keeps a 64-bit intermediate. Inline: the analysis calls them
// once per block and channel.
#ifndef BT_STACK_SBC_SBC_DCT_H
#define BT_STACK_SBC_SBC_DCT_H

#include <stdint.h>

#define SBC_COS1 32138
#define SBC_COS2 30273
#define SBC_COS3 27245
#define SBC_COS4 23170
#define SBC_COS5 18204
#define SBC_COS6 12539
#define SBC_COS7 6392

static inline int32_t mulq15(int32_t v, int32_t c) {
    return (int32_t)(((int64_t)v * c) >> 15);
}

static inline int64_t mulq15_64(int64_t v, int32_t c) {
    return (v * c) >> 15;
}

inline void SBC_FastIDCT4(const int32_t* in, int32_t* out) {
    const int32_t u2 = mulq15(in[2], SBC_COS4);
    const int32_t ee0 = in[0] + u2;
    const int32_t ee1 = in[0] - u2;
    const int32_t eo0 = mulq15(in[1], SBC_COS2) + mulq15(in[3], SBC_COS6);
    const int32_t eo1 = mulq15(in[1], SBC_COS6) - mulq15(in[3], SBC_COS2);
    out[0] = ee0 + eo0;
    out[3] = ee0 - eo0;
    out[1] = ee1 + eo1;
    out[2] = ee1 - eo1;
}

inline void SBC_FastIDCT8(const int32_t* in, int32_t* out) {
    const int32_t even_in[4] = {in[0], in[2], in[4], in[6]};
    int32_t e[4];
    SBC_FastIDCT4(even_in, e);
    // Odd half in three butterfly stages: the rotations of (in1, in7) by cos 1 / cos 7 and of
    // (in5, in3) by cos 5 / cos 3, their sums and differences, and one scaling by cos 4 of
    // the middle pair (cos 4 (cos 1 + cos 7) = cos 3 and the like): 10 products, not 16.
    // The intermediates keep 64 bits: the middle pair is sqrt 2 times an output.
    const int64_t a = in[1], b = in[3], d = in[5], f = in[7];
    const int64_t t4 = mulq15_64(a, SBC_COS7) - mulq15_64(f, SBC_COS1);
    const int64_t t7 = mulq15_64(a, SBC_COS1) + mulq15_64(f, SBC_COS7);
    const int64_t t5 = mulq15_64(d, SBC_COS3) - mulq15_64(b, SBC_COS5);
    const int64_t t6 = mulq15_64(d, SBC_COS5) + mulq15_64(b, SBC_COS3);
    const int64_t s5 = t4 - t5, s6 = t7 - t6;
    int32_t o[4];
    o[0] = (int32_t)(t7 + t6);
    o[1] = (int32_t)mulq15_64(s6 + s5, SBC_COS4);
    o[2] = (int32_t)mulq15_64(s6 - s5, SBC_COS4);
    o[3] = (int32_t)(t4 + t5);
    for (int k = 0; k < 4; ++k) {
        out[k] = e[k] + o[k];
        out[7 - k] = e[k] - o[k];
    }
}

#endif
