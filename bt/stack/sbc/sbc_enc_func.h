// Steps of the SBC encoder, shared by its source files only.
#ifndef BT_STACK_SBC_SBC_ENC_FUNC_H
#define BT_STACK_SBC_SBC_ENC_FUNC_H

#include "sbc_encoder.h"

// Prototype filter coefficients, sign pattern of the analysis window included: 8 subbands
// x 2^17, 4 subbands x 2^16 for taps 16..24 and x 2^18 for the others, all in 16 bits: one
// 16 x 16-bit product per tap.
#define SBC_ANAL_COEFF_SHIFT8 17
#define SBC_ANAL_COEFF_SHIFT4 16
#define SBC_ANAL_COEFF_SHIFT4_SMALL 18
static constexpr bool sbc_coeff4_large(int k) {
    return k >= 16 && k <= 24;
}
extern const int16_t gas16AnalCoeff8[80];
extern const int16_t gas16AnalCoeff4[40];
// Loudness bit-allocation offsets by sampling frequency index.
extern const int16_t sbc_enc_as16Offset4[4][4];
extern const int16_t sbc_enc_as16Offset8[4][8];

// Analysis history (both channels) and its write offset.
#define SBC_ENC_HISTORY 224
extern int16_t* s16X;
extern int32_t ShiftCounter;
extern int32_t EncMaxShiftCounter;

// Vectors of the compiler's own types: the same source maps to SSE2 or AVX2 on a PC and
// to NEON on the phone. 16 bytes wide, the register width every one of them has.
typedef int16_t sbc_v4h __attribute__((vector_size(8)));
typedef int16_t sbc_v8h __attribute__((vector_size(16)));
typedef int16_t sbc_v16h __attribute__((vector_size(32)));
typedef int32_t sbc_v4w __attribute__((vector_size(16)));
typedef int32_t sbc_v8w __attribute__((vector_size(32)));
typedef uint32_t sbc_v4u __attribute__((vector_size(16)));
typedef uint32_t sbc_v8u __attribute__((vector_size(32)));

// The encoder's hot steps are built twice on a PC, for AVX2 (with BMI2) and for the baseline, and each
// call takes the one the processor runs: the vector types above then take eight 32-bit lanes
// in one instruction. Elsewhere (the phone's NEON) they are built once. The steps a variant
// calls are always inlined, so that they are built inside each variant.
#define SBC_ENC_INLINE inline __attribute__((always_inline))
#if defined(__x86_64__)
// AVX2 with the shifts by a register count of the same processors.
static inline bool sbc_enc_has_avx2(void) {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
}
// fn runs avx2_step in the AVX2 build and base_step in the baseline one.
#define SBC_ENC_DISPATCH_AS(fn, avx2_step, base_step)                               \
    __attribute__((target("avx2,bmi2"))) static void fn##_avx2(tSBC_ENCODER* enc) { \
        avx2_step(enc);                                                             \
    }                                                                               \
    static void fn##_base(tSBC_ENCODER* enc) {                                      \
        base_step(enc);                                                             \
    }                                                                               \
    static void fn(tSBC_ENCODER* enc) {                                             \
        if (!sbc_enc_baseline_only && sbc_enc_has_avx2())                           \
            fn##_avx2(enc);                                                         \
        else                                                                        \
            fn##_base(enc);                                                         \
    }
#else
#define SBC_ENC_DISPATCH_AS(fn, avx2_step, base_step) \
    static void fn(tSBC_ENCODER* enc) {               \
        base_step(enc);                               \
    }
#endif
#define SBC_ENC_DISPATCH(fn, impl) SBC_ENC_DISPATCH_AS(fn, impl, impl)
// A step that takes its build as a template argument (true: AVX2), for the instructions the
// generic vector types do not reach.
#define SBC_ENC_DISPATCH_WIDE(fn, impl) SBC_ENC_DISPATCH_AS(fn, impl<true>, impl<false>)

// Non-zero: the baseline variant even where AVX2 is there (the tests run both). Zero by
// default.
extern int sbc_enc_baseline_only;

// Non-zero: the encoder runs its plain (scalar) path, which the vector path must match bit
// for bit. Zero by default.
extern int sbc_enc_plain_path;

void SbcAnalysisInit(void);
void SbcAnalysisFilter8(tSBC_ENCODER* enc);
void SbcAnalysisFilter4(tSBC_ENCODER* enc);
// The bit-slice search of both allocations: the slice goes down from the largest bit need
// until the next one would overrun the bit pool. A slice s hands out 2 bits to each bit need
// of s + 1 and 1 to each of s + 2 .. s + 15, counted here from a histogram of the bit needs
// with a window that moves down with the slice, not by a pass over the subbands per slice.
// Bit needs lie in -5..15 and the pool is at most 16 bits per value, so the slice stays
// above -22 and every index below is inside the histogram. Returns the slice; *bitcount is
// the bits it hands out.
static inline int32_t sbc_bit_slice(const int16_t* bitneed, int n, int32_t max_bitneed, int32_t bitpool,
                                    int32_t* bitcount) {
    int16_t hist[64] = {0};
    for (int i = 0; i < n; ++i) hist[bitneed[i] + 32]++;
    int32_t count = 0, slicecount = 0, bitslice = max_bitneed + 1, window = 0;
    do {
        bitslice--;
        count += slicecount;
        window += hist[bitslice + 2 + 32] - hist[bitslice + 16 + 32];
        slicecount = window + 2 * hist[bitslice + 1 + 32];
    } while (count + slicecount < bitpool);
    if (count + slicecount == bitpool) {
        count += slicecount;
        bitslice--;
    }
    *bitcount = count;
    return bitslice;
}

// The bit needs of n values of one frame (value i in subband i & (nsb - 1), nsb 4 or 8) from
// their scale factors; returns the largest, at least 0. Without branches on the values: the
// loudness choices are selects.
static inline int32_t sbc_bit_need(const tSBC_ENCODER* enc, const int16_t* sf, int16_t* bitneed, int n) {
    const int nsb = enc->n_subbands;
    int32_t max_bitneed = 0;
    if (enc->alloc_method == SBC_SNR) {
        for (int i = 0; i < n; ++i) {
            bitneed[i] = sf[i];
            max_bitneed = sf[i] > max_bitneed ? sf[i] : max_bitneed;
        }
        return max_bitneed;
    }
    const int16_t* offset =
        (nsb == 4) ? sbc_enc_as16Offset4[enc->freq_idx & 3] : sbc_enc_as16Offset8[enc->freq_idx & 3];
    for (int i = 0; i < n; ++i) {
        const int32_t loudness = sf[i] - offset[i & (nsb - 1)];
        const int32_t need = sf[i] == 0 ? -5 : loudness > 0 ? loudness >> 1 : loudness;
        bitneed[i] = (int16_t)need;
        max_bitneed = need > max_bitneed ? need : max_bitneed;
    }
    return max_bitneed;
}

void sbc_enc_bit_alloc_mono(tSBC_ENCODER* enc);
void sbc_enc_bit_alloc_ste(tSBC_ENCODER* enc);
void EncPacking(tSBC_ENCODER* enc);

#endif
