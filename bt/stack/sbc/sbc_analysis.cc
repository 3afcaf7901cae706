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

#include "sbc_enc_func.h"

static int16_t s16HistoryBuf[SBC_ENC_HISTORY];
int sbc_enc_plain_path;
int16_t* s16X = s16HistoryBuf;
int32_t ShiftCounter;
int32_t EncMaxShiftCounter;

// Each coefficient as hi * 2^9 + lo with 16-bit parts: two 16 x 16-bit products summed
// in 32 bits give the full 2^24 precision, and they vectorise.
#define SBC_COEFF_SPLIT 9
alignas(16) static int16_t s16CoeffHi8[80], s16CoeffLo8[80], s16CoeffHi4[40], s16CoeffLo4[40];

static void sbc_split_coeffs(const int32_t* c, int n, int16_t* hi, int16_t* lo) {
    for (int i = 0; i < n; ++i) {
        const int32_t h = (c[i] + (1 << (SBC_COEFF_SPLIT - 1))) >> SBC_COEFF_SPLIT;
        hi[i] = (int16_t)h;
        lo[i] = (int16_t)(c[i] - h * (1 << SBC_COEFF_SPLIT));
    }
}

void SbcAnalysisInit(void) {
    memset(s16HistoryBuf, 0, sizeof(s16HistoryBuf));
    ShiftCounter = 0;
    sbc_split_coeffs(gas32AnalCoeff8, 80, s16CoeffHi8, s16CoeffLo8);
    sbc_split_coeffs(gas32AnalCoeff4, 40, s16CoeffHi4, s16CoeffLo4);
}

// Y[i] = sum over the window's taps i, i + 2M, ... of coefficient x sample, at the
// subband scale 2^14.
template <int M>
static inline void sbc_window(const int16_t* x, const int16_t* hi, const int16_t* lo, int32_t* y) {
    int32_t yh[2 * M], yl[2 * M];
    for (int i = 0; i < 2 * M; ++i) {
        yh[i] = hi[i] * x[i];
        yl[i] = lo[i] * x[i];
    }
    for (int j = 1; j < 5; ++j)
        for (int i = 0; i < 2 * M; ++i) {
            yh[i] += hi[i + 2 * M * j] * x[i + 2 * M * j];
            yl[i] += lo[i + 2 * M * j] * x[i + 2 * M * j];
        }
    for (int i = 0; i < 2 * M; ++i)
        y[i] = (int32_t)((((int64_t)yh[i] << SBC_COEFF_SPLIT) + yl[i]) >> (SBC_ANAL_COEFF_SHIFT - 14));
}

// The same sums four outputs at a time. The 64-bit combination above is exactly
// ((yh + (yl >> 9)) >> 1) in 32 bits: yh * 2^9 is a multiple of 2^9, so flooring by 2^9
// first loses nothing, and |yh| stays below 5 * 2^15 * 4815 < 2^30.
template <int M>
static inline void sbc_window_vec(const int16_t* x, const int16_t* hi, const int16_t* lo, int32_t* y) {
    constexpr int G = 2 * M / 4;
    sbc_v4w yh[G], yl[G];
    for (int g = 0; g < G; ++g) yh[g] = yl[g] = sbc_v4w{0, 0, 0, 0};
    for (int j = 0; j < 5; ++j)
        for (int g = 0; g < G; ++g) {
            const int at = 2 * M * j + 4 * g;
            sbc_v4h xh, ch, cl;
            memcpy(&xh, x + at, sizeof xh);
            memcpy(&ch, hi + at, sizeof ch);
            memcpy(&cl, lo + at, sizeof cl);
            const sbc_v4w xv = __builtin_convertvector(xh, sbc_v4w);
            yh[g] += xv * __builtin_convertvector(ch, sbc_v4w);
            yl[g] += xv * __builtin_convertvector(cl, sbc_v4w);
        }
    for (int g = 0; g < G; ++g) {
        const sbc_v4w r =
            (yh[g] + (yl[g] >> SBC_COEFF_SPLIT)) >> (SBC_ANAL_COEFF_SHIFT - 14 - SBC_COEFF_SPLIT);
        memcpy(y + 4 * g, &r, sizeof r);
    }
}

template <int M>
static inline void sbc_window_any(const int16_t* x, const int16_t* hi, const int16_t* lo, int32_t* y) {
    if (sbc_enc_plain_path)
        sbc_window<M>(x, hi, lo, y);
    else
        sbc_window_vec<M>(x, hi, lo, y);
}
// Puts the next M samples of each channel into its region, newest first, and
// returns the window start (offset inside a region).
template <int M>
static int32_t sbc_hist_push(tSBC_ENCODER* enc, int L) {
    const int nch = enc->n_channels;
    const int region = SBC_ENC_HISTORY / nch;
    if (ShiftCounter > EncMaxShiftCounter) {
        // The last window sat at the bottom of the region: keep its newest L - M
        // samples, at the top.
        for (int ch = 0; ch < nch; ++ch) {
            int16_t* r = s16X + ch * region;
            int16_t* dst = r + region - (L - M);
            for (int i = L - M - 1; i >= 0; --i) dst[i] = r[i];  // regions overlap, source lower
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

void SbcAnalysisFilter8(tSBC_ENCODER* enc) {
    const int nch = enc->n_channels;
    const int region = SBC_ENC_HISTORY / nch;
    int32_t s32DCTY[16];
    int32_t t[8];
    for (int blk = 0; blk < enc->n_blocks; ++blk) {
        const int32_t p = sbc_hist_push<8>(enc, 80);
        for (int ch = 0; ch < nch; ++ch) {
            const int16_t* x = s16X + ch * region + p;
            sbc_window_any<8>(x, s16CoeffHi8, s16CoeffLo8, s32DCTY);
            // Fold the 16 partial sums on the symmetries of cos((k + 1/2)(i - 4) pi / 8):
            // weight of Y[12] is 0, Y[4 - m] and Y[4 + m] share cos(m), Y[12 - m] and
            // Y[12 + m] have opposite weights.
            t[0] = s32DCTY[4];
            t[1] = s32DCTY[3] + s32DCTY[5];
            t[2] = s32DCTY[2] + s32DCTY[6];
            t[3] = s32DCTY[1] + s32DCTY[7];
            t[4] = s32DCTY[0] + s32DCTY[8];
            t[5] = s32DCTY[9] - s32DCTY[15];
            t[6] = s32DCTY[10] - s32DCTY[14];
            t[7] = s32DCTY[11] - s32DCTY[13];
            SBC_FastIDCT8(t, enc->sb_sample + (blk * nch + ch) * 8);
        }
    }
}

void SbcAnalysisFilter4(tSBC_ENCODER* enc) {
    const int nch = enc->n_channels;
    const int region = SBC_ENC_HISTORY / nch;
    int32_t s32DCTY[8];
    int32_t t[4];
    for (int blk = 0; blk < enc->n_blocks; ++blk) {
        const int32_t p = sbc_hist_push<4>(enc, 40);
        for (int ch = 0; ch < nch; ++ch) {
            const int16_t* x = s16X + ch * region + p;
            sbc_window_any<4>(x, s16CoeffHi4, s16CoeffLo4, s32DCTY);
            // cos((k + 1/2)(i - 2) pi / 4): Y[6] has weight 0, Y[5] and Y[7] opposite.
            t[0] = s32DCTY[2];
            t[1] = s32DCTY[1] + s32DCTY[3];
            t[2] = s32DCTY[0] + s32DCTY[4];
            t[3] = s32DCTY[5] - s32DCTY[7];
            SBC_FastIDCT4(t, enc->sb_sample + (blk * nch + ch) * 4);
        }
    }
}
