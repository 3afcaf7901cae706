// Polyphase analysis: windowing of the PCM history with the prototype filter and
// the symmetric folding that leaves an 8- (4-) point cosine transform.
//
// History layout: each channel owns a region of SBC_ENC_HISTORY / channels samples
// (all of it in mono). The analysis window X[0..L) starts at the write position p,
// X[0] being the newest sample; ShiftCounter is how far the window has moved down
// from the top (region - L). Each block moves it down by the number of subbands;
// past EncMaxShiftCounter (window at the bottom) the newest L - M samples move back
// to the top, so the copy is paid for only once every few blocks.
#include <string.h>

#include "sbc_dct.h"
#include "sbc_enc_func.h"

static int16_t s16HistoryBuf[SBC_ENC_HISTORY];
int sbc_enc_plain_path;
int sbc_enc_baseline_only;
int16_t* s16X = s16HistoryBuf;
int32_t ShiftCounter;
int32_t EncMaxShiftCounter;

// 4 subbands: the window and the fold in one pass. Each folded sum t[m] takes the products of
// a pair of outputs (t0 = Y2, t1 = Y1 + Y3, t2 = Y0 + Y4, t3 = Y5 - Y7; Y6 has weight 0), so
// the vector path puts each row's samples in pair order and takes the pairs' products and
// their sums in one multiply-add. The row's coefficients are kept in that order too, the
// difference's sign in them, apart by scale (large taps x 2^16, small ones x 2^18).
static const int8_t kFold4Lane[8] = {2, 6, 1, 3, 0, 4, 5, 7};
static constexpr int sbc_fold4_sign(int l) {
    return l == 1 ? 0 : l == 7 ? -1 : 1;
}
alignas(16) static int16_t s16Fold4[2][5][8];  // [small][row][lane]
// The same rows twice, for the two channels' windows of a block side by side.
alignas(32) static int16_t s16Fold4x2[2][5][16];

// 8 subbands, the same in one scale: t0 = Y4 (Y12 has weight 0), t1 = Y3 + Y5, t2 = Y2 + Y6,
// t3 = Y1 + Y7, t4 = Y0 + Y8, t5 = Y9 - Y15, t6 = Y10 - Y14, t7 = Y11 - Y13.
static const int8_t kFold8Lane[16] = {4, 12, 3, 5, 2, 6, 1, 7, 0, 8, 9, 15, 10, 14, 11, 13};
static constexpr int sbc_fold8_sign(int l) {
    return l == 1 ? 0 : (l == 11 || l == 13 || l == 15) ? -1 : 1;
}
alignas(16) static int16_t s16Fold8[5][16];

void SbcAnalysisInit(void) {
    memset(s16HistoryBuf, 0, sizeof(s16HistoryBuf));
    ShiftCounter = 0;
    for (int j = 0; j < 5; ++j)
        for (int l = 0; l < 8; ++l) {
            const int k = 8 * j + kFold4Lane[l];
            const int large = sbc_coeff4_large(k);
            s16Fold4[!large][j][l] = (int16_t)(sbc_fold4_sign(l) * gas16AnalCoeff4[k]);
            s16Fold4[large][j][l] = 0;
        }
    for (int small = 0; small < 2; ++small)
        for (int j = 0; j < 5; ++j)
            for (int l = 0; l < 16; ++l) s16Fold4x2[small][j][l] = s16Fold4[small][j][l & 7];
    for (int j = 0; j < 5; ++j)
        for (int l = 0; l < 16; ++l)
            s16Fold8[j][l] = (int16_t)(sbc_fold8_sign(l) * gas16AnalCoeff8[16 * j + kFold8Lane[l]]);
}

// 8 subbands: each folded sum of one 16 x 16-bit product per tap, summed in 32 bits (no
// sum's ten taps add up to more than 46400 in absolute value: |sum| < 2^15 x 46400 < 2^31),
// then brought to the subband scale 2^14.
static SBC_ENC_INLINE void sbc_window_fold8(const int16_t* x, int32_t* t) {
    for (int m = 0; m < 8; ++m) {
        int32_t sum = 0;
        for (int j = 0; j < 5; ++j)
            for (int h = 0; h < 2; ++h) {
                const int l = 2 * m + h, k = 16 * j + kFold8Lane[l];
                sum += sbc_fold8_sign(l) * gas16AnalCoeff8[k] * x[k];
            }
        t[m] = sum >> (SBC_ANAL_COEFF_SHIFT8 - 14);
    }
}

// Brings the large and small taps' sums (x 2^16 and x 2^18) to the subband scale 2^14. Every
// folded sum's large taps add up to at most 37060 and its small ones to at most 42661, so
// each stays below 2^31 and they meet at 2^16.
static SBC_ENC_INLINE int32_t sbc_fold4_join(int32_t large, int32_t small) {
    return (large + (small >> (SBC_ANAL_COEFF_SHIFT4_SMALL - SBC_ANAL_COEFF_SHIFT4))) >>
           (SBC_ANAL_COEFF_SHIFT4 - 14);
}

static SBC_ENC_INLINE void sbc_window_fold4(const int16_t* x, int32_t* t) {
    for (int m = 0; m < 4; ++m) {
        int32_t sum[2] = {0, 0};  // large, small
        for (int j = 0; j < 5; ++j)
            for (int h = 0; h < 2; ++h) {
                const int l = 2 * m + h, k = 8 * j + kFold4Lane[l];
                sum[!sbc_coeff4_large(k)] += sbc_fold4_sign(l) * gas16AnalCoeff4[k] * x[k];
            }
        t[m] = sbc_fold4_join(sum[0], sum[1]);
    }
}

// Lane i of the result: a[2i] b[2i] + a[2i + 1] b[2i + 1], 16 x 16-bit products summed in 32
// bits: one multiply-add instruction on SSE2 and NEON. Spelt with the x86 builtin there, as
// the compiler does not always see the generic form through the shuffles before it.
static SBC_ENC_INLINE sbc_v4w sbc_madd(sbc_v8h a, sbc_v8h b) {
#if defined(__SSE2__)
    return (sbc_v4w)__builtin_ia32_pmaddwd128(a, b);
#else
    const sbc_v4w ae = __builtin_convertvector(__builtin_shufflevector(a, a, 0, 2, 4, 6), sbc_v4w);
    const sbc_v4w ao = __builtin_convertvector(__builtin_shufflevector(a, a, 1, 3, 5, 7), sbc_v4w);
    const sbc_v4w be = __builtin_convertvector(__builtin_shufflevector(b, b, 0, 2, 4, 6), sbc_v4w);
    const sbc_v4w bo = __builtin_convertvector(__builtin_shufflevector(b, b, 1, 3, 5, 7), sbc_v4w);
    return ae * be + ao * bo;
#endif
}

// Rows 0, 1 and 4 hold small taps only, row 2 large ones only.
static constexpr bool sbc_row4_has(int j, bool large) {
    for (int i = 0; i < 8; ++i)
        if (sbc_coeff4_large(8 * j + i) == large) return true;
    return false;
}

static SBC_ENC_INLINE void sbc_window_fold4_vec(const int16_t* x, int32_t* t) {
    sbc_v4w sum[2] = {};
    for (int j = 0; j < 5; ++j) {
        sbc_v8h row;
        memcpy(&row, x + 8 * j, sizeof row);
        const sbc_v8h pairs = __builtin_shufflevector(row, row, 2, 6, 1, 3, 0, 4, 5, 7);
        for (int small = 0; small < 2; ++small)
            if (sbc_row4_has(j, !small)) {
                sbc_v8h c;
                memcpy(&c, s16Fold4[small][j], sizeof c);
                sum[small] += sbc_madd(pairs, c);
            }
    }
    const sbc_v4w r = (sum[0] + (sum[1] >> (SBC_ANAL_COEFF_SHIFT4_SMALL - SBC_ANAL_COEFF_SHIFT4))) >>
                      (SBC_ANAL_COEFF_SHIFT4 - 14);
    memcpy(t, &r, sizeof r);
}

// acc lane i += a[2i] b[2i] + a[2i + 1] b[2i + 1] over sixteen lanes: one multiply-add of 32
// bytes in the AVX2 build (kWide), two of 16 bytes elsewhere. By reference: 32-byte vectors
// by value would change the baseline build's ABI. The AVX2 form is a function of that target
// of its own, which the compiler inlines where the caller has the target too.
#if defined(__x86_64__)
__attribute__((target("avx2"))) static inline void sbc_madd16_avx2(sbc_v8w& acc, const sbc_v16h& a,
                                                                   const sbc_v16h& b) {
    acc += (sbc_v8w)__builtin_ia32_pmaddwd256(a, b);
}
#endif

template <bool kWide>
static SBC_ENC_INLINE void sbc_madd16(sbc_v8w& acc, const sbc_v16h& a, const sbc_v16h& b) {
#if defined(__x86_64__)
    if constexpr (kWide) {
        sbc_madd16_avx2(acc, a, b);
        return;
    }
#endif
    const sbc_v8h alo = __builtin_shufflevector(a, a, 0, 1, 2, 3, 4, 5, 6, 7);
    const sbc_v8h ahi = __builtin_shufflevector(a, a, 8, 9, 10, 11, 12, 13, 14, 15);
    const sbc_v8h blo = __builtin_shufflevector(b, b, 0, 1, 2, 3, 4, 5, 6, 7);
    const sbc_v8h bhi = __builtin_shufflevector(b, b, 8, 9, 10, 11, 12, 13, 14, 15);
    const sbc_v4w lo = sbc_madd(alo, blo), hi = sbc_madd(ahi, bhi);
    acc += __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
}

// The windows of both channels of one block (left at xl, right at xr), side by side: their
// folded sums, left then right, at t[0..8). The same products and sums as above.
template <bool kWide>
static SBC_ENC_INLINE void sbc_window_fold4_vec2(const int16_t* xl, const int16_t* xr, int32_t* t) {
    sbc_v8w sum[2] = {};
    for (int j = 0; j < 5; ++j) {
        sbc_v8h l, r;
        memcpy(&l, xl + 8 * j, sizeof l);
        memcpy(&r, xr + 8 * j, sizeof r);
        const sbc_v16h pairs =
            __builtin_shufflevector(l, r, 2, 6, 1, 3, 0, 4, 5, 7, 10, 14, 9, 11, 8, 12, 13, 15);
        for (int small = 0; small < 2; ++small)
            if (sbc_row4_has(j, !small)) {
                sbc_v16h c;
                memcpy(&c, s16Fold4x2[small][j], sizeof c);
                sbc_madd16<kWide>(sum[small], pairs, c);
            }
    }
    const sbc_v8w res = (sum[0] + (sum[1] >> (SBC_ANAL_COEFF_SHIFT4_SMALL - SBC_ANAL_COEFF_SHIFT4))) >>
                        (SBC_ANAL_COEFF_SHIFT4 - 14);
    memcpy(t, &res, sizeof res);
}

// Each row's sixteen samples in pair order, in two vectors of eight: t0..t3 and t4..t7.
static SBC_ENC_INLINE void sbc_window_fold8_vec(const int16_t* x, int32_t* t) {
    sbc_v4w sum[2] = {};
    for (int j = 0; j < 5; ++j) {
        sbc_v8h lo, hi, c0, c1;
        memcpy(&lo, x + 16 * j, sizeof lo);
        memcpy(&hi, x + 16 * j + 8, sizeof hi);
        memcpy(&c0, s16Fold8[j], sizeof c0);
        memcpy(&c1, s16Fold8[j] + 8, sizeof c1);
        sum[0] += sbc_madd(__builtin_shufflevector(lo, hi, 4, 12, 3, 5, 2, 6, 1, 7), c0);
        sum[1] += sbc_madd(__builtin_shufflevector(lo, hi, 0, 8, 9, 15, 10, 14, 11, 13), c1);
    }
    for (int g = 0; g < 2; ++g) {
        const sbc_v4w r = sum[g] >> (SBC_ANAL_COEFF_SHIFT8 - 14);
        memcpy(t + 4 * g, &r, sizeof r);
    }
}

template <int M>
static SBC_ENC_INLINE void sbc_window_any(const int16_t* x, int32_t* y) {
    if constexpr (M == 8) {
        if (sbc_enc_plain_path)
            sbc_window_fold8(x, y);
        else
            sbc_window_fold8_vec(x, y);
    } else {
        if (sbc_enc_plain_path)
            sbc_window_fold4(x, y);
        else
            sbc_window_fold4_vec(x, y);
    }
}
// Puts the next M samples of each channel into its region, newest first, and
// returns the window start (offset inside a region).
template <int M>
static SBC_ENC_INLINE int32_t sbc_hist_push(tSBC_ENCODER* enc, int L) {
    const int nch = enc->n_channels;
    const int region = SBC_ENC_HISTORY / nch;
    if (ShiftCounter > EncMaxShiftCounter) {
        // The last window sat at the bottom of the region: keep its newest L - M
        // samples, at the top.
        for (int ch = 0; ch < nch; ++ch) {
            int16_t* r = s16X + ch * region;
            memmove(r + region - (L - M), r, (size_t)(L - M) * sizeof *r);  // they may overlap
        }
        ShiftCounter = 0;
    }
    const int32_t p = region - L - ShiftCounter;
    ShiftCounter += M;
    const int16_t* pcm = enc->pcm_pos;
    if (nch == 2 && !sbc_enc_plain_path) {
        // Left and right samples apart and newest first, in two shuffles per channel.
        int16_t* xl = s16X + p;
        int16_t* xr = s16X + region + p;
        if (M == 8) {
            sbc_v8h a, b;
            memcpy(&a, pcm, sizeof a);
            memcpy(&b, pcm + 8, sizeof b);
            const sbc_v8h l = __builtin_shufflevector(a, b, 14, 12, 10, 8, 6, 4, 2, 0);
            const sbc_v8h r = __builtin_shufflevector(a, b, 15, 13, 11, 9, 7, 5, 3, 1);
            memcpy(xl, &l, sizeof l);
            memcpy(xr, &r, sizeof r);
        } else {
            sbc_v8h a;
            memcpy(&a, pcm, sizeof a);
            const sbc_v4h l = __builtin_shufflevector(a, a, 6, 4, 2, 0);
            const sbc_v4h r = __builtin_shufflevector(a, a, 7, 5, 3, 1);
            memcpy(xl, &l, sizeof l);
            memcpy(xr, &r, sizeof r);
        }
    } else {
        for (int ch = 0; ch < nch; ++ch) {
            int16_t* x = s16X + ch * region + p;
            for (int i = 0; i < M; ++i) x[M - 1 - i] = pcm[i * nch + ch];
        }
    }
    enc->pcm_pos = pcm + M * nch;
    return p;
}

// Stereo, 4 subbands, vector path: the blocks of one run (up to where the history must move
// back to its top) pushed as above, two at a time while two fit in it: their eight samples of
// a channel, newest first, are one shuffle and one store. Returns the next block.
static SBC_ENC_INLINE int sbc_hist_push_run4s(tSBC_ENCODER* enc, int32_t* pos, int blk, int nb) {
    constexpr int M = 4, L = 10 * M, region = SBC_ENC_HISTORY / 2;
    if (ShiftCounter > EncMaxShiftCounter) {
        for (int ch = 0; ch < 2; ++ch) {
            int16_t* r = s16X + ch * region;
            memmove(r + region - (L - M), r, (size_t)(L - M) * sizeof *r);
        }
        ShiftCounter = 0;
    }
    const int32_t max = EncMaxShiftCounter;
    int32_t sc = ShiftCounter;
    const int16_t* pcm = enc->pcm_pos;
    int16_t* const xl = s16X;
    int16_t* const xr = s16X + region;
    for (; blk + 1 < nb && sc + M <= max; blk += 2, sc += 2 * M, pcm += 4 * M) {
        const int32_t p = region - L - sc;
        pos[blk] = p;
        pos[blk + 1] = p - M;
        sbc_v8h a, b;
        memcpy(&a, pcm, sizeof a);
        memcpy(&b, pcm + 8, sizeof b);
        const sbc_v8h l = __builtin_shufflevector(a, b, 14, 12, 10, 8, 6, 4, 2, 0);
        const sbc_v8h r = __builtin_shufflevector(a, b, 15, 13, 11, 9, 7, 5, 3, 1);
        memcpy(xl + p - M, &l, sizeof l);
        memcpy(xr + p - M, &r, sizeof r);
    }
    if (blk < nb && sc <= max) {
        const int32_t p = region - L - sc;
        pos[blk++] = p;
        sc += M;
        sbc_v8h a;
        memcpy(&a, pcm, sizeof a);
        const sbc_v4h l = __builtin_shufflevector(a, a, 6, 4, 2, 0);
        const sbc_v4h r = __builtin_shufflevector(a, a, 7, 5, 3, 1);
        memcpy(xl + p, &l, sizeof l);
        memcpy(xr + p, &r, sizeof r);
        pcm += 2 * M;
    }
    ShiftCounter = sc;
    enc->pcm_pos = pcm;
    return blk;
}

// The cosine transforms of four blocks (or channels) at a time, one in each lane, with the
// plain transforms' products and sums: each product (32-bit value x constant) >> 15 in 64-bit
// lanes, and the 8-point odd half's intermediates in 64 bits as there.
typedef int64_t sbc_v4q __attribute__((vector_size(32)));

static SBC_ENC_INLINE sbc_v4w sbc_vmulq15(sbc_v4w v, int32_t c) {
    return __builtin_convertvector((__builtin_convertvector(v, sbc_v4q) * c) >> 15, sbc_v4w);
}

static SBC_ENC_INLINE void sbc_vdct4(const sbc_v4w* in, sbc_v4w* out) {
    const sbc_v4w u2 = sbc_vmulq15(in[2], SBC_COS4);
    const sbc_v4w ee0 = in[0] + u2, ee1 = in[0] - u2;
    const sbc_v4w eo0 = sbc_vmulq15(in[1], SBC_COS2) + sbc_vmulq15(in[3], SBC_COS6);
    const sbc_v4w eo1 = sbc_vmulq15(in[1], SBC_COS6) - sbc_vmulq15(in[3], SBC_COS2);
    out[0] = ee0 + eo0;
    out[3] = ee0 - eo0;
    out[1] = ee1 + eo1;
    out[2] = ee1 - eo1;
}

static SBC_ENC_INLINE void sbc_vdct8(const sbc_v4w* in, sbc_v4w* out) {
    const sbc_v4w even_in[4] = {in[0], in[2], in[4], in[6]};
    sbc_v4w e[4];
    sbc_vdct4(even_in, e);
    const sbc_v4q a = __builtin_convertvector(in[1], sbc_v4q), b = __builtin_convertvector(in[3], sbc_v4q);
    const sbc_v4q d = __builtin_convertvector(in[5], sbc_v4q), f = __builtin_convertvector(in[7], sbc_v4q);
    const sbc_v4q t4 = ((a * SBC_COS7) >> 15) - ((f * SBC_COS1) >> 15);
    const sbc_v4q t7 = ((a * SBC_COS1) >> 15) + ((f * SBC_COS7) >> 15);
    const sbc_v4q t5 = ((d * SBC_COS3) >> 15) - ((b * SBC_COS5) >> 15);
    const sbc_v4q t6 = ((d * SBC_COS5) >> 15) + ((b * SBC_COS3) >> 15);
    const sbc_v4q s5 = t4 - t5, s6 = t7 - t6;
    sbc_v4w o[4];
    o[0] = __builtin_convertvector(t7 + t6, sbc_v4w);
    o[1] = __builtin_convertvector(((s6 + s5) * SBC_COS4) >> 15, sbc_v4w);
    o[2] = __builtin_convertvector(((s6 - s5) * SBC_COS4) >> 15, sbc_v4w);
    o[3] = __builtin_convertvector(t4 + t5, sbc_v4w);
    for (int k = 0; k < 4; ++k) {
        out[k] = e[k] + o[k];
        out[7 - k] = e[k] - o[k];
    }
}

// Rows r[0..3] (four values each) to columns, in place.
static SBC_ENC_INLINE void sbc_transpose4(sbc_v4w* r) {
    const sbc_v4w a = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5);
    const sbc_v4w b = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
    const sbc_v4w c = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);
    const sbc_v4w d = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
    r[0] = __builtin_shufflevector(a, c, 0, 1, 4, 5);
    r[1] = __builtin_shufflevector(a, c, 2, 3, 6, 7);
    r[2] = __builtin_shufflevector(b, d, 0, 1, 4, 5);
    r[3] = __builtin_shufflevector(b, d, 2, 3, 6, 7);
}

// The 4-point transform of eight units at a time in the AVX2 build, the same products in
// 64-bit lanes. By reference throughout: 32-byte vectors by value would change the baseline
// build's ABI.
typedef int64_t sbc_v8q __attribute__((vector_size(64)));

static SBC_ENC_INLINE void sbc_vmulq15w(sbc_v8w& r, const sbc_v8w& v, int32_t c) {
    r = __builtin_convertvector((__builtin_convertvector(v, sbc_v8q) * c) >> 15, sbc_v8w);
}

static SBC_ENC_INLINE void sbc_vdct4w(const sbc_v8w* in, sbc_v8w* out) {
    sbc_v8w u2, p1, p3, q1, q3;
    sbc_vmulq15w(u2, in[2], SBC_COS4);
    sbc_vmulq15w(p1, in[1], SBC_COS2);
    sbc_vmulq15w(p3, in[3], SBC_COS6);
    sbc_vmulq15w(q1, in[1], SBC_COS6);
    sbc_vmulq15w(q3, in[3], SBC_COS2);
    const sbc_v8w ee0 = in[0] + u2, ee1 = in[0] - u2;
    const sbc_v8w eo0 = p1 + p3, eo1 = q1 - q3;
    out[0] = ee0 + eo0;
    out[3] = ee0 - eo0;
    out[1] = ee1 + eo1;
    out[2] = ee1 - eo1;
}

// sbc_transpose4 in each 16-byte half: rows r[0..3] hold two units each (one per half).
static SBC_ENC_INLINE void sbc_transpose4w(sbc_v8w* r) {
    const sbc_v8w a = __builtin_shufflevector(r[0], r[1], 0, 8, 1, 9, 4, 12, 5, 13);
    const sbc_v8w b = __builtin_shufflevector(r[0], r[1], 2, 10, 3, 11, 6, 14, 7, 15);
    const sbc_v8w c = __builtin_shufflevector(r[2], r[3], 0, 8, 1, 9, 4, 12, 5, 13);
    const sbc_v8w d = __builtin_shufflevector(r[2], r[3], 2, 10, 3, 11, 6, 14, 7, 15);
    r[0] = __builtin_shufflevector(a, c, 0, 1, 8, 9, 4, 5, 12, 13);
    r[1] = __builtin_shufflevector(a, c, 2, 3, 10, 11, 6, 7, 14, 15);
    r[2] = __builtin_shufflevector(b, d, 0, 1, 8, 9, 4, 5, 12, 13);
    r[3] = __builtin_shufflevector(b, d, 2, 3, 10, 11, 6, 7, 14, 15);
}

// The folded sums t of `units` (a multiple of 4) blocks and channels, M each, to their
// subband samples.
template <int M, bool kWide>
static SBC_ENC_INLINE void sbc_dct_vec(const int32_t* t, int32_t* out, int units) {
    int u = 0;
    if constexpr (M == 4 && kWide) {
        // Eight units: unit 2k in the low half of row k, unit 2k + 1 in the high one.
        for (; u + 8 <= units; u += 8, t += 8 * M, out += 8 * M) {
            sbc_v8w r[4], res[4];
            memcpy(r, t, sizeof r);
            sbc_transpose4w(r);
            sbc_vdct4w(r, res);
            sbc_transpose4w(res);
            memcpy(out, res, sizeof res);
        }
    }
    for (; u < units; u += 4, t += 4 * M, out += 4 * M) {
        sbc_v4w in[M], res[M];
        for (int h = 0; h < M / 4; ++h) {
            sbc_v4w* r = in + 4 * h;  // inputs 4h..4h+3 of the four units
            for (int k = 0; k < 4; ++k) memcpy(&r[k], t + k * M + 4 * h, sizeof r[k]);
            sbc_transpose4(r);
        }
        if constexpr (M == 8)
            sbc_vdct8(in, res);
        else
            sbc_vdct4(in, res);
        for (int h = 0; h < M / 4; ++h) {
            sbc_v4w* r = res + 4 * h;
            sbc_transpose4(r);
            for (int k = 0; k < 4; ++k) memcpy(out + k * M + 4 * h, &r[k], sizeof r[k]);
        }
    }
}

// The blocks are pushed into the history in runs that end where the history must move
// back to its top, and each run is windowed after it is written: a window read right
// behind the small stores of its own block would wait for them on most cores. The vector
// path transforms the whole frame's blocks after their windows.
template <int M, bool kWide>
static SBC_ENC_INLINE void sbc_analysis(tSBC_ENCODER* enc) {
    constexpr int L = 10 * M;
    const int nch = enc->n_channels, nb = enc->n_blocks;
    const int region = SBC_ENC_HISTORY / nch;
    int32_t pos[SBC_MAX_NUM_OF_BLOCKS];
    int32_t s32DCTY[SBC_MAX_NUM_OF_BLOCKS * SBC_MAX_NUM_OF_CHANNELS * M];
    for (int blk = 0; blk < nb;) {
        const int first = blk;
        if (M == 4 && nch == 2 && !sbc_enc_plain_path) {
            blk = sbc_hist_push_run4s(enc, pos, blk, nb);
        } else {
            do pos[blk++] = sbc_hist_push<M>(enc, L);
            while (blk < nb && ShiftCounter <= EncMaxShiftCounter);
        }
        if (M == 4 && nch == 2 && !sbc_enc_plain_path) {
            for (int b = first; b < blk; ++b)
                sbc_window_fold4_vec2<kWide>(s16X + pos[b], s16X + region + pos[b], s32DCTY + b * 2 * M);
            continue;
        }
        for (int b = first; b < blk; ++b)
            for (int ch = 0; ch < nch; ++ch) {
                const int unit = b * nch + ch;
                if (!sbc_enc_plain_path) {
                    sbc_window_any<M>(s16X + ch * region + pos[b], s32DCTY + unit * M);
                    continue;
                }
                sbc_window_any<M>(s16X + ch * region + pos[b], s32DCTY);
                if constexpr (M == 8)
                    SBC_FastIDCT8(s32DCTY, enc->sb_sample + unit * M);
                else
                    SBC_FastIDCT4(s32DCTY, enc->sb_sample + unit * M);
            }
    }
    if (!sbc_enc_plain_path) sbc_dct_vec<M, kWide>(s32DCTY, enc->sb_sample, nb * nch);
}

template <bool kWide>
static SBC_ENC_INLINE void sbc_analysis8w(tSBC_ENCODER* enc) {
    sbc_analysis<8, kWide>(enc);
}
template <bool kWide>
static SBC_ENC_INLINE void sbc_analysis4w(tSBC_ENCODER* enc) {
    sbc_analysis<4, kWide>(enc);
}
SBC_ENC_DISPATCH_WIDE(sbc_analysis8, sbc_analysis8w)
SBC_ENC_DISPATCH_WIDE(sbc_analysis4, sbc_analysis4w)

void SbcAnalysisFilter8(tSBC_ENCODER* enc) {
    sbc_analysis8(enc);
}

void SbcAnalysisFilter4(tSBC_ENCODER* enc) {
    sbc_analysis4(enc);
}
