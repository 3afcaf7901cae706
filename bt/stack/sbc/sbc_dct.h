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
    const int32_t a = in[1], b = in[3], d = in[5], f = in[7];
    int32_t o[4];
    o[0] = mulq15(a, SBC_COS1) + mulq15(b, SBC_COS3) + mulq15(d, SBC_COS5) + mulq15(f, SBC_COS7);
    o[1] = mulq15(a, SBC_COS3) - mulq15(b, SBC_COS7) - mulq15(d, SBC_COS1) - mulq15(f, SBC_COS5);
    o[2] = mulq15(a, SBC_COS5) - mulq15(b, SBC_COS1) + mulq15(d, SBC_COS7) + mulq15(f, SBC_COS3);
    o[3] = mulq15(a, SBC_COS7) - mulq15(b, SBC_COS5) + mulq15(d, SBC_COS3) - mulq15(f, SBC_COS1);
    for (int k = 0; k < 4; ++k) {
        out[k] = e[k] + o[k];
        out[7 - k] = e[k] - o[k];
    }
}

#endif
