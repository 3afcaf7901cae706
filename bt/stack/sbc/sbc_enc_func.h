// Steps of the SBC encoder, shared by its source files only.
#ifndef BT_STACK_SBC_SBC_ENC_FUNC_H
#define BT_STACK_SBC_SBC_ENC_FUNC_H

#include "sbc_encoder.h"

// Prototype filter coefficients x 2^24, sign pattern of the analysis window included.
#define SBC_ANAL_COEFF_SHIFT 24
extern const int32_t gas32AnalCoeff8[80];
extern const int32_t gas32AnalCoeff4[40];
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
typedef int32_t sbc_v4w __attribute__((vector_size(16)));
typedef uint32_t sbc_v4u __attribute__((vector_size(16)));

// Non-zero: the encoder runs its plain (scalar) path, which the vector path must match bit
// for bit. Zero by default.
extern int sbc_enc_plain_path;

void SbcAnalysisInit(void);
void SbcAnalysisFilter8(tSBC_ENCODER* enc);
void SbcAnalysisFilter4(tSBC_ENCODER* enc);
// In: 8 (4) partial sums scaled by 2^14; out: the block's subband samples.
void SBC_FastIDCT8(const int32_t* in, int32_t* out);
void SBC_FastIDCT4(const int32_t* in, int32_t* out);
void sbc_enc_bit_alloc_mono(tSBC_ENCODER* enc);
void sbc_enc_bit_alloc_ste(tSBC_ENCODER* enc);
void EncPacking(tSBC_ENCODER* enc);

#endif
