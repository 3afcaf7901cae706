#include "sbc_encoder.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "sbc_dct.h"
#include "sbc_enc_func.h"

namespace {

tSBC_ENCODER make(int freq_idx, int mode, int subbands, int blocks, int alloc, int kbps) {
    tSBC_ENCODER e;
    memset(&e, 0, sizeof(e));
    e.freq_idx = (int16_t)freq_idx;
    e.chan_mode = (int16_t)mode;
    e.n_subbands = (int16_t)subbands;
    e.n_blocks = (int16_t)blocks;
    e.alloc_method = (int16_t)alloc;
    e.bitrate_kbps = (uint16_t)kbps;
    SBC_Encoder_Init(&e);
    return e;
}

// Frame length from the SBC frame format, for cross-checking what the packer wrote.
int frame_length(const tSBC_ENCODER& e) {
    const int nch = e.n_channels, nsb = e.n_subbands, nb = e.n_blocks;
    int bits;
    if (e.chan_mode == SBC_MONO || e.chan_mode == SBC_DUAL)
        bits = nb * nch * e.bitpool;
    else
        bits = (e.chan_mode == SBC_JOINT_STEREO ? nsb : 0) + nb * e.bitpool;
    return 4 + 4 * nsb * nch / 8 + (bits + 7) / 8;
}

std::vector<uint8_t> encode(tSBC_ENCODER* e, const std::vector<int16_t>& pcm, int frames) {
    std::vector<uint8_t> out((size_t)SBC_MAX_FRAME_BYTES * frames);
    e->pcm_in = pcm.data();
    e->out_base = out.data();
    e->frames_now = (uint8_t)frames;
    SBC_Encoder(e);
    out.resize((size_t)(e->out_pos - out.data()));
    return out;
}

struct InitCase {
    int freq_idx, mode, subbands, blocks, alloc, kbps;
    int bitpool;
    uint8_t hdr;
};

TEST(SbcEncoderInit, BitPoolAndHeaderByte) {
    const InitCase cases[] = {
        // joint stereo 44.1 kHz 229 kbit/s: p = 41 + (8 * (2 - 8 - 3) - 32) / 16 = 35
        {2, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 229, 35, 0xBD},
        // mono 44.1 kHz 127 kbit/s: 23 + (-32 - 32) / 16 = 19
        {2, SBC_MONO, 8, 16, SBC_LOUDNESS, 127, 19, 0xB1},
        // stereo, SNR, 48 kHz 4 subbands 8 blocks 200 kbit/s: 4 * 200000 / 48000 = 16,
        // (4 * (2 - 8 - 2) - 32) / 8 = -8; frame 4 + 4 + 64 / 8 = 16 bytes,
        // 8 * 48000 * 16 / 32000 = 192 <= 200: 8
        {3, SBC_STEREO, 4, 8, SBC_SNR, 200, 8, 0xDA},
        // dual channel 16 kHz: 8 * 300000 / 32000 = 75, (-16 - 32) / 12 = -4 -> 71
        {0, SBC_DUAL, 8, 12, SBC_LOUDNESS, 300, 71, 0x25},
        // mono capped at 16 x subbands
        {1, SBC_MONO, 4, 4, SBC_SNR, 900, 64, 0x42},
        // stereo capped at 255 (8 subbands) and 128 (4)
        {0, SBC_STEREO, 8, 4, SBC_LOUDNESS, 1000, 255, 0x09},
        {0, SBC_JOINT_STEREO, 4, 4, SBC_LOUDNESS, 1000, 128, 0x0C},
        // a rate so low that the formula goes negative gives 0
        {2, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 10, 0, 0xBD},
        {2, SBC_MONO, 8, 4, SBC_LOUDNESS, 1, 0, 0x81},
    };
    for (const InitCase& c : cases) {
        tSBC_ENCODER e = make(c.freq_idx, c.mode, c.subbands, c.blocks, c.alloc, c.kbps);
        EXPECT_EQ(e.bitpool, c.bitpool) << c.kbps << " kbit/s mode " << c.mode;
        EXPECT_EQ(e.hdr_byte, c.hdr) << c.kbps << " kbit/s mode " << c.mode;
        EXPECT_EQ(e.n_channels, c.mode == SBC_MONO ? 1 : 2);
        EXPECT_EQ(e.frames_now, 1);
    }
}

TEST(SbcEncoder, JointStereo229kbpsFrameIs83Bytes) {
    tSBC_ENCODER e = make(2, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 229);
    std::vector<int16_t> pcm(128 * 2 * 3);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = (int16_t)(8000 * sin(i * 0.05) + (i & 1) * 3000 * sin(i * 0.3));
    const std::vector<uint8_t> out = encode(&e, pcm, 3);
    EXPECT_EQ(e.frame_len, 83);
    EXPECT_EQ(out.size(), 3u * 83);
    EXPECT_EQ(e.pcm_pos, pcm.data() + pcm.size());
    EXPECT_EQ(e.frames_now, 1);
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(out[f * 83], 0x9C);
        EXPECT_EQ(out[f * 83 + 1], 0xBD);
        EXPECT_EQ(out[f * 83 + 2], 35);
    }
}

TEST(SbcEncoder, FrameLengthMatchesFormatForEverySetting) {
    for (int mode = 0; mode < 4; ++mode)
        for (int sb : {4, 8})
            for (int blk : {4, 8, 12, 16})
                for (int pool : {2, 7, 19, 32, 64, 128, 250}) {
                    tSBC_ENCODER e = make(1, mode, sb, blk, SBC_SNR, 200);
                    e.bitpool = (uint16_t)pool;
                    std::vector<int16_t> pcm((size_t)sb * blk * e.n_channels * 2);
                    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = (int16_t)((i * 7919) % 20000 - 10000);
                    encode(&e, pcm, 2);
                    // Bit pools beyond what the frame can carry are brought down to its limit.
                    const int limit = mode >= 2 ? (sb == 8 ? 255 : 128) : 16 * sb;
                    EXPECT_EQ(e.bitpool, std::min(pool, limit));
                    EXPECT_EQ(e.frame_len, frame_length(e))
                        << "mode " << mode << " sb " << sb << " blk " << blk;
                }
}

TEST(SbcEncoder, SilenceHasAllScaleFactorsZero) {
    for (int mode = 0; mode < 4; ++mode) {
        tSBC_ENCODER e = make(2, mode, 8, 16, SBC_LOUDNESS, 300);
        std::vector<int16_t> pcm(128 * e.n_channels * 4, 0);
        const std::vector<uint8_t> out = encode(&e, pcm, 4);
        EXPECT_EQ(e.max_sf, 0);
        for (int i = 0; i < e.n_channels * 8; ++i) EXPECT_EQ(e.sf[i], 0);
        // Scale-factor bytes of the last frame (after the join byte in joint stereo).
        const size_t sf_at = out.size() - e.frame_len + 4 + (mode == SBC_JOINT_STEREO ? 1 : 0);
        for (int i = 0; i < e.n_channels * 4; ++i) EXPECT_EQ(out[sf_at + i], 0) << mode;
    }
}

TEST(SbcEncoder, EqualChannelsTakeJointCoding) {
    tSBC_ENCODER e = make(2, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 229);
    std::vector<int16_t> pcm(128 * 2 * 2);
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        double v = 0;  // a tone in the middle of every subband
        for (int k = 0; k < 8; ++k) v += 3000 * sin(i * M_PI * (k + 0.5) / 8);
        pcm[2 * i] = (int16_t)v;
        pcm[2 * i + 1] = (int16_t)v;
    }
    const std::vector<uint8_t> out = encode(&e, pcm, 2);
    // Difference is silent, so every subband but the last goes to sum/difference.
    for (int sb = 0; sb < 7; ++sb) {
        EXPECT_EQ(e.join[sb], 1) << sb;
        EXPECT_EQ(e.sf[8 + sb], 0) << sb;
    }
    EXPECT_EQ(e.join[7], 0);
    EXPECT_EQ(out[out.size() - e.frame_len + 4], 0xFE);  // join bits, subband 0 first
}

TEST(SbcEncoder, IndependentChannelsStayLeftRight) {
    tSBC_ENCODER e = make(2, SBC_JOINT_STEREO, 4, 8, SBC_SNR, 229);
    std::vector<int16_t> pcm(32 * 2 * 2);
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        pcm[2 * i] = (int16_t)(9000 * sin(i * 0.3));
        pcm[2 * i + 1] = 0;  // sum and difference would both need the left's scale factors
    }
    encode(&e, pcm, 2);
    for (int sb = 0; sb < 4; ++sb) EXPECT_EQ(e.join[sb], 0) << sb;
}

TEST(SbcEncoder, FullScaleStaysInRange) {
    // Worst case for the analysis: samples at both rails in the filter's sign pattern.
    for (int sb : {4, 8}) {
        tSBC_ENCODER e = make(3, SBC_STEREO, sb, 16, SBC_SNR, 345);
        e.bitpool = 250;
        std::vector<int16_t> pcm((size_t)sb * 16 * 2 * 8);
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = ((i / 2 / (sb * 2)) & 1) ? 32767 : -32768;
        encode(&e, pcm, 8);
        EXPECT_LE(e.max_sf, 15);
        EXPECT_GT(e.max_sf, 10);
    }
}

// The vector path, in each of its builds (AVX2 where the processor has it, and the
// baseline), gives the plain path's frames bit for bit at every setting, on signals
// that reach the extremes: full-scale noise, a square wave between the two 16-bit limits
// (the largest subband samples, where sums and differences come nearest to overflow) and a
// quiet tone.
TEST(SbcEncoder, VectorPathMatchesPlainPath) {
    struct PathGuard {
        ~PathGuard() {
            sbc_enc_plain_path = 0;
            sbc_enc_baseline_only = 0;
        }
    } guard;
    constexpr int kFrames = 24;
    const int n = 16 * 8 * 2 * kFrames;  // enough for the largest frame, stereo
    std::vector<std::vector<int16_t>> signals(3, std::vector<int16_t>((size_t)n));
    std::mt19937 rng(7);
    for (int i = 0; i < n; ++i) {
        signals[0][(size_t)i] = (int16_t)(rng() & 0xFFFF);
        signals[1][(size_t)i] = (i / 2 / 3) % 2 ? INT16_MAX : INT16_MIN;
        signals[2][(size_t)i] = (int16_t)lrint(300 * sin(i * 0.05));
    }
    for (int f = 0; f < 4; ++f)
        for (int mode = 0; mode < 4; ++mode)
            for (int sb : {4, 8})
                for (int blk : {4, 8, 12, 16})
                    for (int alloc = 0; alloc < 2; ++alloc)
                        for (int sig = 0; sig < 3; ++sig) {
                            // plain, vector, vector in its baseline build
                            std::vector<uint8_t> out[3];
                            tSBC_ENCODER e[3];
                            for (int path = 0; path < 3; ++path) {
                                sbc_enc_plain_path = path == 0;
                                sbc_enc_baseline_only = path == 2;
                                e[path] = make(f, mode, sb, blk, alloc, 345);
                                out[path] = encode(&e[path], signals[(size_t)sig], kFrames);
                            }
                            for (int path = 1; path < 3; ++path) {
                                ASSERT_FALSE(out[path].empty());
                                ASSERT_EQ(out[0], out[path])
                                    << "path " << path << " freq " << f << " mode " << mode << " subbands "
                                    << sb << " blocks " << blk << " alloc " << alloc << " signal " << sig;
                                EXPECT_EQ(memcmp(e[0].sb_sample, e[path].sb_sample, sizeof e[0].sb_sample),
                                          0);
                                EXPECT_EQ(memcmp(e[0].sf, e[path].sf, sizeof e[0].sf), 0);
                                EXPECT_EQ(memcmp(e[0].join, e[path].join, sizeof e[0].join), 0);
                            }
                        }
}

// The vector path's packing cuts each block's samples into runs of at most 56 bits: at bit
// pools from the least to the frame's limit (one run of a few bits to sixteen of up to 16
// bits each) its frames stay the plain path's, and each is as long as the format says.
TEST(SbcEncoder, VectorPathMatchesPlainPathAtEveryBitPool) {
    struct PathGuard {
        ~PathGuard() { sbc_enc_plain_path = 0; }
    } guard;
    constexpr int kFrames = 6;
    std::vector<int16_t> pcm((size_t)16 * 8 * 2 * kFrames);
    std::mt19937 rng(3);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = (int16_t)(rng() & 0xFFFF);
    for (int mode : {SBC_MONO, SBC_DUAL, SBC_STEREO, SBC_JOINT_STEREO})
        for (int sb : {4, 8})
            for (int pool : {2, 7, 16, 35, 53, 64, 100, 128, 200, 255}) {
                std::vector<uint8_t> out[2];
                for (int path = 0; path < 2; ++path) {
                    sbc_enc_plain_path = path == 0;
                    tSBC_ENCODER e = make(2, mode, sb, 16, SBC_LOUDNESS, 345);
                    e.bitpool = (uint16_t)pool;
                    out[path] = encode(&e, pcm, kFrames);
                    ASSERT_EQ(out[path].size(), (size_t)kFrames * frame_length(e))
                        << "mode " << mode << " subbands " << sb << " pool " << pool;
                }
                ASSERT_EQ(out[0], out[1]) << "mode " << mode << " subbands " << sb << " pool " << pool;
            }
}

// The histogram search for the bit slice gives what a pass over the bit needs per slice
// gives, for bit needs anywhere in their range and every bit pool up to the frame's limit.
TEST(SbcBitAlloc, SliceSearchMatchesCountingEverySlice) {
    std::mt19937 rng(11);
    int cases = 0;
    for (int n : {4, 8, 16}) {
        for (int round = 0; round < 300; ++round) {
            int16_t need[16];
            int32_t max_need = 0;
            // mostly spread over -5..15, sometimes bunched at one end
            const int lo = round % 3 == 0 ? 10 : -5, hi = round % 3 == 1 ? -2 : 15;
            for (int i = 0; i < n; ++i) {
                need[i] = (int16_t)(lo + (int)(rng() % (uint32_t)(hi - lo + 1)));
                if (need[i] > max_need) max_need = need[i];
            }
            for (int32_t pool = 0; pool <= 16 * n; pool += 1 + (int32_t)(rng() % 7)) {
                int32_t want_count = 0, slicecount = 0, want_slice = max_need + 1;
                do {
                    want_slice--;
                    want_count += slicecount;
                    slicecount = 0;
                    for (int i = 0; i < n; ++i) {
                        if (need[i] > want_slice + 1 && need[i] < want_slice + 16)
                            slicecount++;
                        else if (need[i] == want_slice + 1)
                            slicecount += 2;
                    }
                } while (want_count + slicecount < pool);
                if (want_count + slicecount == pool) {
                    want_count += slicecount;
                    want_slice--;
                }
                int32_t count = -1;
                const int32_t slice = sbc_bit_slice(need, n, max_need, pool, &count);
                ASSERT_EQ(slice, want_slice) << "n " << n << " round " << round << " pool " << pool;
                ASSERT_EQ(count, want_count) << "n " << n << " round " << round << " pool " << pool;
                ++cases;
            }
        }
    }
    EXPECT_GT(cases, 10000);
}

// Both cosine transforms against the sum they stand for, out[k] = sum_n in[n] cos(pi (2k + 1)
// n / 2N), on inputs up to the partial sums' range: off by no more than the truncated Q15
// constants explain (a few parts in 10^5 of the inputs' size).
TEST(SbcDct, TransformsMatchTheCosineSum) {
    std::mt19937 rng(5);
    for (int N : {4, 8}) {
        double worst = 0;
        for (int round = 0; round < 20000; ++round) {
            int32_t in[8], out[8];
            const int32_t span = round % 2 ? (1 << 29) : (1 << 16);
            double size = 0;
            for (int i = 0; i < N; ++i) {
                in[i] = (int32_t)(rng() % (uint32_t)span) - span / 2;
                size += fabs((double)in[i]);
            }
            if (N == 8)
                SBC_FastIDCT8(in, out);
            else
                SBC_FastIDCT4(in, out);
            for (int k = 0; k < N; ++k) {
                double want = 0;
                for (int n = 0; n < N; ++n) want += in[n] * cos(M_PI * (2 * k + 1) * n / (2 * N));
                const double err = fabs(want - out[k]) / (size + 1);
                worst = std::max(worst, err);
                ASSERT_LE(fabs(want - out[k]), 4e-5 * size + 4)
                    << "N " << N << " k " << k << " round " << round;
            }
        }
        printf("%d-point transform: worst error %.2g of the inputs' size\n", N, worst);
    }
}

}  // namespace
