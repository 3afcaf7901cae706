// SBC encoder: 16-bit PCM in, SBC frames out (polyphase analysis, scale factors,
// joint-stereo decision, loudness/SNR bit allocation, packing with CRC-8).
//
// Ground rules: fixed point only, no heap, no locks. There is one encoder instance
// per process: the analysis history is a single static buffer, so only one task
// (the A2DP encoder task) may call SBC_Encoder_Init / SBC_Encoder.
// The caller owns the record and both buffers; results are left in the record.
#ifndef BT_STACK_SBC_SBC_ENCODER_H
#define BT_STACK_SBC_SBC_ENCODER_H

#include <stdint.h>

#define SBC_MAX_NUM_OF_SUBBANDS 8
#define SBC_MAX_NUM_OF_CHANNELS 2
#define SBC_MAX_NUM_OF_BLOCKS 16

// freq_idx
#define SBC_sf16000 0
#define SBC_sf32000 1
#define SBC_sf44100 2
#define SBC_sf48000 3
// chan_mode
#define SBC_MONO 0
#define SBC_DUAL 1
#define SBC_STEREO 2
#define SBC_JOINT_STEREO 3
// alloc_method
#define SBC_LOUDNESS 0
#define SBC_SNR 1

#define SBC_SYNC_WORD 0x9C

// Largest frame: dual channel, 8 subbands, 16 blocks, bit pool 128 per channel:
// 4 header bytes + 8 scale-factor bytes + 2 x 16 x 128 bits.
#define SBC_MAX_FRAME_BYTES 524

typedef struct {
    int16_t freq_idx;
    int16_t chan_mode;
    int16_t n_subbands;
    int16_t n_channels;  // set by SBC_Encoder_Init
    int16_t n_blocks;
    int16_t alloc_method;
    uint16_t bitpool;  // computed by SBC_Encoder_Init; the caller may override it afterwards
    uint16_t bitrate_kbps;
    uint8_t frames_now;  // frames for the next SBC_Encoder call; left at 1 afterwards

    int16_t join[SBC_MAX_NUM_OF_SUBBANDS];
    int16_t max_sf;
    int16_t sf[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];  // channel-major

    const int16_t* pcm_pos;  // interleaved, left first
    const int16_t* pcm_in;

    int16_t bitneed[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
    // Subband samples scaled by 2^14: [block][channel][subband].
    int32_t sb_sample[SBC_MAX_NUM_OF_BLOCKS * SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
    int16_t sb_bits[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];

    uint8_t* out_base;
    uint8_t* out_pos;

    uint8_t hdr_byte;    // built by SBC_Encoder_Init
    uint16_t frame_len;  // bytes of the last frame written
} tSBC_ENCODER;

// Channels, bit pool from bitrate_kbps, header byte; clears the analysis history.
void SBC_Encoder_Init(tSBC_ENCODER* enc);

// Encodes frames_now frames from pcm_in into out_base. Each frame takes
// n_blocks * n_subbands * n_channels samples; pcm_pos and out_pos are left after
// the last frame, frame_len holds its length.
void SBC_Encoder(tSBC_ENCODER* enc);

#endif
