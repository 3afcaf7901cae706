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
