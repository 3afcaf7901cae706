// SBC encoder set-up and the per-frame driver: analysis, scale factors, joint
// stereo decision, bit allocation and packing.
#include "sbc_encoder.h"

#include <string.h>

#include "sbc_enc_func.h"

static const int32_t sbc_fs_hz[4] = {16000, 32000, 44100, 48000};

void SBC_Encoder_Init(tSBC_ENCODER* enc) {
    enc->n_channels = (enc->chan_mode == SBC_MONO) ? 1 : 2;
    const int32_t fs = sbc_fs_hz[enc->freq_idx & 3];
    const int32_t sb = enc->n_subbands, b = enc->n_blocks, c = enc->n_channels;
    const int32_t rate = enc->bitrate_kbps;
    int32_t pool;
    if (enc->chan_mode == SBC_MONO || enc->chan_mode == SBC_DUAL) {
        pool = sb * rate * 1000 / (c * fs) + (-32 / c - 4 * sb) / b;
        if (pool > 16 * sb) pool = 16 * sb;
    } else {
        const int32_t j = (enc->chan_mode == SBC_JOINT_STEREO) ? 1 : 0;
        pool = sb * rate * 1000 / fs + (sb * (2 - 4 * c - enc->chan_mode) - 32) / b;
        const int32_t frame_bytes = sb * 4 * c / 8 + (j * sb + b * pool) / 8 + 4;
        if (rate < 8 * fs * frame_bytes / (sb * b * 1000)) pool--;
        const int32_t cap = (sb == 8) ? 255 : 128;
        if (pool > cap) pool = cap;
    }
    enc->bitpool = (uint16_t)pool;
    if (enc->bitpool & 0x8000) enc->bitpool = 0;

    enc->hdr_byte =
        (uint8_t)((enc->freq_idx << 6) | ((((enc->n_blocks - 4) & 0x0C) | (enc->chan_mode & 3)) << 2) |
                  (enc->alloc_method << 1) | (enc->n_subbands == 8 ? 1 : 0));
    enc->frames_now = 1;
    if (enc->n_subbands == 4)
        EncMaxShiftCounter = (enc->n_channels == 1) ? 184 : 72;
    else
        EncMaxShiftCounter = (enc->n_channels == 1) ? 144 : 32;
    SbcAnalysisInit();
}

// Smallest sf with max <= 0x8000 << sf (subband samples carry a 2^14 scale), 0..15.
static inline int16_t sbc_scale_factor(uint32_t m) {
    if (m <= 0x8000u) return 0;
    const int sf = (32 - __builtin_clz(m - 1)) - 15;  // ceil(log2(m)) - 15
    return (int16_t)(sf > 15 ? 15 : sf);
}

static inline uint32_t sbc_abs(int32_t v) {
    return v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
}

static SBC_ENC_INLINE void sbc_scale_factors(tSBC_ENCODER* enc) {
    const int nch = enc->n_channels, nsb = enc->n_subbands, nb = enc->n_blocks;
    enc->max_sf = 0;
    for (int ch = 0; ch < nch; ++ch) {
        for (int sb = 0; sb < nsb; ++sb) {
            uint32_t m = 0;
            const int32_t* s = enc->sb_sample + ch * nsb + sb;
            for (int blk = 0; blk < nb; ++blk) {
                const uint32_t a = sbc_abs(s[blk * nch * nsb]);
                if (a > m) m = a;
            }
            const int16_t sf = sbc_scale_factor(m);
            enc->sf[ch * nsb + sb] = sf;
            if (sf > enc->max_sf) enc->max_sf = sf;
        }
    }
}

// |v| - 1 of each lane, 0 for 0: v - 1 above 0, ~v below. The scale factor depends only on
// the bit length of (largest |v|) - 1, which is the bit length of the OR of every |v| - 1, so
// the vector paths OR these together instead of taking a maximum (which the baseline vector
// units have for signed values only).
// Taken by reference: a 32-byte vector by value would change the ABI of the baseline build
// (the steps are inlined all the same).
template <typename U, typename V>
static SBC_ENC_INLINE void sbc_or_mag1(U& acc, const V& v) {
    acc |= (U)((v ^ (v >> 31)) + (v > 0));
}

// The scale factor from that OR: the same as sbc_scale_factor of the largest |v|.
static inline int16_t sbc_scale_factor_or(uint32_t u) {
    const int len = u ? 32 - __builtin_clz(u) : 0;
    return (int16_t)(len <= 15 ? 0 : len - 15 > 15 ? 15 : len - 15);
}

// Vectors of W 32-bit lanes: 4 or 8 (8 when the lanes of a block come in eights, which the
// AVX2 build takes in one instruction and the baseline in two).
template <int W>
struct sbc_lanes;
template <>
struct sbc_lanes<4> {
    typedef sbc_v4w s;
    typedef sbc_v4u u;
};
template <>
struct sbc_lanes<8> {
    typedef sbc_v8w s;
    typedef sbc_v8u u;
};

// The same, W subbands at a time: a block's samples of all channels are contiguous.
template <int W>
static SBC_ENC_INLINE void sbc_scale_factors_vec(tSBC_ENCODER* enc) {
    typedef typename sbc_lanes<W>::s vs;
    typedef typename sbc_lanes<W>::u vu;
    const int n = enc->n_channels * enc->n_subbands, nb = enc->n_blocks;
    vu m[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS / W];
    for (int g = 0; g < n / W; ++g) {
        vu acc = {};  // in a register: not a load and store a block
        for (int blk = 0; blk < nb; ++blk) {
            vs v;
            memcpy(&v, enc->sb_sample + blk * n + W * g, sizeof v);
            sbc_or_mag1(acc, v);
        }
        m[g] = acc;
    }
    enc->max_sf = 0;
    for (int i = 0; i < n; ++i) {
        const int16_t sf = sbc_scale_factor_or(m[i / W][i % W]);
        enc->sf[i] = sf;
        if (sf > enc->max_sf) enc->max_sf = sf;
    }
}

// Codes a subband as sum/difference when that needs smaller scale factors.
static SBC_ENC_INLINE void sbc_joint_stereo(tSBC_ENCODER* enc) {
    const int nsb = enc->n_subbands, nb = enc->n_blocks;
    int32_t s32LRSum[SBC_MAX_NUM_OF_BLOCKS];
    int32_t s32LRDiff[SBC_MAX_NUM_OF_BLOCKS];
    for (int sb = 0; sb < nsb - 1; ++sb) {
        uint32_t msum = 0, mdiff = 0;
        for (int blk = 0; blk < nb; ++blk) {
            const int64_t l = enc->sb_sample[(blk * 2) * nsb + sb];
            const int64_t r = enc->sb_sample[(blk * 2 + 1) * nsb + sb];
            s32LRSum[blk] = (int32_t)((l + r) >> 1);
            s32LRDiff[blk] = (int32_t)((l - r) >> 1);
            const uint32_t as = sbc_abs(s32LRSum[blk]), ad = sbc_abs(s32LRDiff[blk]);
            if (as > msum) msum = as;
            if (ad > mdiff) mdiff = ad;
        }
        const int16_t sf_sum = sbc_scale_factor(msum), sf_diff = sbc_scale_factor(mdiff);
        if (sf_sum + sf_diff < enc->sf[sb] + enc->sf[nsb + sb]) {
            enc->join[sb] = 1;
            enc->sf[sb] = sf_sum;
            enc->sf[nsb + sb] = sf_diff;
            for (int blk = 0; blk < nb; ++blk) {
                enc->sb_sample[(blk * 2) * nsb + sb] = s32LRSum[blk];
                enc->sb_sample[(blk * 2 + 1) * nsb + sb] = s32LRDiff[blk];
            }
        } else {
            enc->join[sb] = 0;
        }
    }
    enc->join[nsb - 1] = 0;
    enc->max_sf = 0;
    for (int i = 0; i < 2 * nsb; ++i)
        if (enc->sf[i] > enc->max_sf) enc->max_sf = enc->sf[i];
}

// The same with the sums and differences made a block's subbands (NSB lanes) at a time, in
// 32 bits: with l = 2a + p and r = 2b + q (p, q the low bits), floor((l + r) / 2) is
// a + b + (p & q) and floor((l - r) / 2) is a - b - (~p & q). One pass over the blocks finds
// the left, right, sum and difference scale factors together; the sums and differences are
// made again to replace the joined subbands by a lane mask, rather than stored between.
template <typename V>
static SBC_ENC_INLINE void sbc_sum_diff(const V& l, const V& r, V* s, V* d) {
    const V a = l >> 1, b = r >> 1, p = l & 1, q = r & 1;
    *s = a + b + (p & q);
    *d = a - b - (~p & q);
}

template <int NSB>
static SBC_ENC_INLINE void sbc_joint_stereo_vec(tSBC_ENCODER* enc) {
    typedef typename sbc_lanes<NSB>::s vs;
    typedef typename sbc_lanes<NSB>::u vu;
    const int nb = enc->n_blocks;
    vu ml = {}, mr = {}, msum = {}, mdiff = {};
    for (int blk = 0; blk < nb; ++blk) {
        vs l, r, s, d;
        memcpy(&l, enc->sb_sample + (blk * 2) * NSB, sizeof l);
        memcpy(&r, enc->sb_sample + (blk * 2 + 1) * NSB, sizeof r);
        sbc_sum_diff(l, r, &s, &d);
        sbc_or_mag1(ml, l);
        sbc_or_mag1(mr, r);
        sbc_or_mag1(msum, s);
        sbc_or_mag1(mdiff, d);
    }
    for (int sb = 0; sb < NSB; ++sb) {
        enc->sf[sb] = sbc_scale_factor_or(ml[sb]);
        enc->sf[NSB + sb] = sbc_scale_factor_or(mr[sb]);
    }
    vs join = {};
    int any = 0;
    for (int sb = 0; sb < NSB - 1; ++sb) {
        const int16_t sf_sum = sbc_scale_factor_or(msum[sb]);
        const int16_t sf_diff = sbc_scale_factor_or(mdiff[sb]);
        if (sf_sum + sf_diff < enc->sf[sb] + enc->sf[NSB + sb]) {
            enc->join[sb] = 1;
            enc->sf[sb] = sf_sum;
            enc->sf[NSB + sb] = sf_diff;
            join[sb] = -1;
            any = 1;
        } else {
            enc->join[sb] = 0;
        }
    }
    enc->join[NSB - 1] = 0;
    if (any)
        for (int blk = 0; blk < nb; ++blk) {
            int32_t* lp = enc->sb_sample + (blk * 2) * NSB;
            int32_t* rp = lp + NSB;
            vs s, d, l, r;
            memcpy(&l, lp, sizeof l);
            memcpy(&r, rp, sizeof r);
            sbc_sum_diff(l, r, &s, &d);
            l = (s & join) | (l & ~join);
            r = (d & join) | (r & ~join);
            memcpy(lp, &l, sizeof l);
            memcpy(rp, &r, sizeof r);
        }
    enc->max_sf = 0;
    for (int i = 0; i < 2 * NSB; ++i)
        if (enc->sf[i] > enc->max_sf) enc->max_sf = enc->sf[i];
}

// The scale factors and the joint-stereo decision of one frame.
static SBC_ENC_INLINE void sbc_frame_scale_impl(tSBC_ENCODER* enc) {
    if (sbc_enc_plain_path) {
        sbc_scale_factors(enc);
        if (enc->chan_mode == SBC_JOINT_STEREO) sbc_joint_stereo(enc);
    } else {
        if (enc->chan_mode == SBC_JOINT_STEREO) {
            if (enc->n_subbands == 8)
                sbc_joint_stereo_vec<8>(enc);
            else
                sbc_joint_stereo_vec<4>(enc);
        } else if ((enc->n_channels * enc->n_subbands) % 8 == 0) {
            sbc_scale_factors_vec<8>(enc);
        } else {
            sbc_scale_factors_vec<4>(enc);
        }
    }
}

SBC_ENC_DISPATCH(sbc_frame_scale, sbc_frame_scale_impl)

void SBC_Encoder(tSBC_ENCODER* enc) {
    // A bit pool set by the caller above what a frame can carry would make the bit
    // allocation spin and the frame undecodable: keep it within the frame's limit.
    const int32_t pool_max = (enc->chan_mode == SBC_STEREO || enc->chan_mode == SBC_JOINT_STEREO)
                                 ? (enc->n_subbands == 8 ? 255 : 128)
                                 : 16 * enc->n_subbands;
    if (enc->bitpool > pool_max) enc->bitpool = (uint16_t)pool_max;
    enc->pcm_pos = enc->pcm_in;
    enc->out_pos = enc->out_base;
    for (int n = 0; n < enc->frames_now; ++n) {
        if (enc->n_subbands == 8)
            SbcAnalysisFilter8(enc);
        else
            SbcAnalysisFilter4(enc);
        // Mono frames of 4 subbands have four values a block: the vector path covers every mode.
        sbc_frame_scale(enc);
        if (enc->chan_mode == SBC_STEREO || enc->chan_mode == SBC_JOINT_STEREO)
            sbc_enc_bit_alloc_ste(enc);
        else
            sbc_enc_bit_alloc_mono(enc);
        EncPacking(enc);
    }
    enc->frames_now = 1;
}
