// Frame packing: header, join flags, scale factors, quantised samples, CRC-8.
//
// Frame layout (bits, most significant first):
//   0x9C | header byte | bit pool | CRC
//   [joint stereo: one join bit per subband, subband 0 first]
//   4-bit scale factors, channel-major
//   samples: block, channel, subband order, sb_bits bits each; last byte 0-padded
// The CRC covers bytes 1-2 and the join and scale-factor bits.
#include <string.h>

#include "sbc_enc_func.h"

// CRC-8, x^8 + x^4 + x^3 + x^2 + 1, one byte at a time.
static const uint8_t sbc_crc_table[256] = {
    0x00, 0x1D, 0x3A, 0x27, 0x74, 0x69, 0x4E, 0x53, 0xE8, 0xF5, 0xD2, 0xCF, 0x9C, 0x81, 0xA6, 0xBB,
    0xCD, 0xD0, 0xF7, 0xEA, 0xB9, 0xA4, 0x83, 0x9E, 0x25, 0x38, 0x1F, 0x02, 0x51, 0x4C, 0x6B, 0x76,
    0x87, 0x9A, 0xBD, 0xA0, 0xF3, 0xEE, 0xC9, 0xD4, 0x6F, 0x72, 0x55, 0x48, 0x1B, 0x06, 0x21, 0x3C,
    0x4A, 0x57, 0x70, 0x6D, 0x3E, 0x23, 0x04, 0x19, 0xA2, 0xBF, 0x98, 0x85, 0xD6, 0xCB, 0xEC, 0xF1,
    0x13, 0x0E, 0x29, 0x34, 0x67, 0x7A, 0x5D, 0x40, 0xFB, 0xE6, 0xC1, 0xDC, 0x8F, 0x92, 0xB5, 0xA8,
    0xDE, 0xC3, 0xE4, 0xF9, 0xAA, 0xB7, 0x90, 0x8D, 0x36, 0x2B, 0x0C, 0x11, 0x42, 0x5F, 0x78, 0x65,
    0x94, 0x89, 0xAE, 0xB3, 0xE0, 0xFD, 0xDA, 0xC7, 0x7C, 0x61, 0x46, 0x5B, 0x08, 0x15, 0x32, 0x2F,
    0x59, 0x44, 0x63, 0x7E, 0x2D, 0x30, 0x17, 0x0A, 0xB1, 0xAC, 0x8B, 0x96, 0xC5, 0xD8, 0xFF, 0xE2,
    0x26, 0x3B, 0x1C, 0x01, 0x52, 0x4F, 0x68, 0x75, 0xCE, 0xD3, 0xF4, 0xE9, 0xBA, 0xA7, 0x80, 0x9D,
    0xEB, 0xF6, 0xD1, 0xCC, 0x9F, 0x82, 0xA5, 0xB8, 0x03, 0x1E, 0x39, 0x24, 0x77, 0x6A, 0x4D, 0x50,
    0xA1, 0xBC, 0x9B, 0x86, 0xD5, 0xC8, 0xEF, 0xF2, 0x49, 0x54, 0x73, 0x6E, 0x3D, 0x20, 0x07, 0x1A,
    0x6C, 0x71, 0x56, 0x4B, 0x18, 0x05, 0x22, 0x3F, 0x84, 0x99, 0xBE, 0xA3, 0xF0, 0xED, 0xCA, 0xD7,
    0x35, 0x28, 0x0F, 0x12, 0x41, 0x5C, 0x7B, 0x66, 0xDD, 0xC0, 0xE7, 0xFA, 0xA9, 0xB4, 0x93, 0x8E,
    0xF8, 0xE5, 0xC2, 0xDF, 0x8C, 0x91, 0xB6, 0xAB, 0x10, 0x0D, 0x2A, 0x37, 0x64, 0x79, 0x5E, 0x43,
    0xB2, 0xAF, 0x88, 0x95, 0xC6, 0xDB, 0xFC, 0xE1, 0x5A, 0x47, 0x60, 0x7D, 0x2E, 0x33, 0x14, 0x09,
    0x7F, 0x62, 0x45, 0x58, 0x0B, 0x16, 0x31, 0x2C, 0x97, 0x8A, 0xAD, 0xB0, 0xE3, 0xFE, 0xD9, 0xC4,
};

static uint8_t sbc_crc8(const uint8_t* hdr, const uint8_t* data, int bits) {
    uint8_t crc = 0x0F;
    crc = sbc_crc_table[crc ^ hdr[0]];
    crc = sbc_crc_table[crc ^ hdr[1]];
    int i = 0;
    for (; bits >= 8; bits -= 8) crc = sbc_crc_table[crc ^ data[i++]];
    // Trailing bits one at a time (4 join bits of a 4-subband joint-stereo frame).
    for (int b = 0; b < bits; ++b) {
        const uint8_t in = (uint8_t)((data[i] >> (7 - b)) & 1);
        const uint8_t top = (uint8_t)((crc >> 7) ^ in);
        crc = (uint8_t)(crc << 1);
        if (top) crc ^= 0x1D;
    }
    return crc;
}

typedef struct {
    uint8_t* p;
    uint64_t acc;  // pending bits, right-aligned (bits above n are stale)
    int n;         // number of pending bits, below 8 between calls
} tSBC_BITW;

// Up to 56 bits at a time, without a branch: the pending bits always go out as 8 bytes and
// the position moves past the whole ones, so the writer needs 8 bytes of room past the
// frame (EncPacking builds the frame in a buffer of its own).
static inline void bitw_put(tSBC_BITW* w, uint64_t v, int bits) {
    w->acc = (w->acc << bits) | v;
    w->n += bits;  // 1..63: every put has bits
    const uint64_t word = __builtin_bswap64(w->acc << (64 - w->n));
    memcpy(w->p, &word, sizeof word);
    w->p += w->n >> 3;
    w->n &= 7;
}

// The last byte, 0-padded.
static inline void bitw_flush(tSBC_BITW* w) {
    if (w->n > 0) *w->p++ = (uint8_t)(w->acc << (8 - w->n));
    w->n = 0;
}

// The quantised samples. ((x >> 2) + 2^(13 + sf)) x levels >> (14 + sf) is taken as the
// same product times 2^(18 - sf), shifted by 32: one multiply by a factor per channel and
// subband and no shift by a variable count. Below the top scale factor every sample fits
// its scale factor, so the quantiser cannot leave 0..levels; only kClamp (a frame with scale
// factor 15, whose window may exceed it) bounds the value first.
template <bool kClamp>
static SBC_ENC_INLINE void sbc_put_samples(const tSBC_ENCODER* enc, tSBC_BITW* w, int n, int nb) {
    // Only the subbands with bits, in frame order: the others write nothing. An odd count
    // is padded with a lane of 0 bits and factor 0 (value 0), read from lane 0.
    uint64_t factor[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS + 1];
    int32_t bias[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS + 1];
    int bits[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS + 1];
    int lane[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS + 1];
    int m = 0;
    for (int i = 0; i < n; ++i) {
        if (enc->sb_bits[i] <= 0) continue;
        const int sf = enc->sf[i];
        bits[m] = enc->sb_bits[i];
        factor[m] = (uint64_t)((1u << bits[m]) - 1) << (18 - sf);
        bias[m] = (int32_t)1 << (13 + sf);
        lane[m++] = i;
    }
    if (m & 1) {
        bits[m] = 0;
        factor[m] = 0;
        bias[m] = 0;
        lane[m++] = 0;
    }
    const int32_t* s = enc->sb_sample;
    for (int blk = 0; blk < nb; ++blk, s += n) {
        // Two samples at a time: joined first, then put as one value of up to 32 bits, which
        // halves the chain of dependent shifts through the writer.
        for (int j = 0; j < m; j += 2) {
            uint32_t q2[2];
            for (int k = 0; k < 2; ++k) {
                int64_t x = (int64_t)(s[lane[j + k]] >> 2) + bias[j + k];
                if (kClamp) {
                    const int64_t top = (int64_t)bias[j + k] * 2;
                    x = x < 0 ? 0 : x > top ? top : x;
                }
                q2[k] = (uint32_t)(((uint64_t)x * factor[j + k]) >> 32);
            }
            bitw_put(w, (uint32_t)(((uint64_t)q2[0] << bits[j + 1]) | q2[1]), bits[j] + bits[j + 1]);
        }
    }
}

typedef uint64_t sbc_v4q __attribute__((vector_size(32)));

// The vector path's blocks of G groups of four values: each quantised and its runs put. A
// lane's value goes to its run (run[g]) at its place there (shift[g]); with one run, no lane
// needs its run told apart.
template <int G>
static SBC_ENC_INLINE void sbc_put_blocks(const int32_t* s, tSBC_BITW* w, int nb, int runs,
                                          const int* run_bits, const sbc_v4w* bias, const sbc_v4u* factor,
                                          const sbc_v4q* run, const sbc_v4q* shift) {
    for (int blk = 0; blk < nb; ++blk, s += 4 * G) {
        sbc_v4q q[G];
        for (int g = 0; g < G; ++g) {
            sbc_v4w x;
            memcpy(&x, s + 4 * g, sizeof x);
            x = (x >> 2) + bias[g];
            const sbc_v4w top = bias[g] + bias[g];
            x &= ~(x >> 31);
            const sbc_v4w over = x > top;
            x = (x & ~over) | (top & over);
            q[g] = (__builtin_convertvector((sbc_v4u)x, sbc_v4q) *
                    __builtin_convertvector(factor[g], sbc_v4q)) >>
                   30;
        }
        if (runs == 1) {
            sbc_v4q acc = q[0] << shift[0];
            for (int g = 1; g < G; ++g) acc |= q[g] << shift[g];
            bitw_put(w, acc[0] | acc[1] | acc[2] | acc[3], run_bits[0]);
            continue;
        }
        for (int r = 0; r < runs; ++r) {
            const uint64_t rr = (uint64_t)r;
            sbc_v4q acc = (q[0] & (sbc_v4q)(run[0] == rr)) << shift[0];
            for (int g = 1; g < G; ++g) acc |= (q[g] & (sbc_v4q)(run[g] == rr)) << shift[g];
            bitw_put(w, acc[0] | acc[1] | acc[2] | acc[3], run_bits[r]);
        }
    }
}

// The same four lanes at a time, each block's samples quantised and joined in vectors. The
// factor is taken as levels x 2^(16 - sf), below 2^32, and the product shifted by 30: the
// same value, from a 32 x 32-bit unsigned multiply. Every lane is clamped (a no-op below the
// top scale factor); lanes without bits have factor 0, so their value is 0.
//
// The lanes are cut into runs of consecutive lanes of at most 56 bits, the same for every
// block. Each run is put as one value, its lanes' values shifted into place in their 64-bit
// lanes (the other runs' lanes masked off) and ORed together, so that the writer's chain of
// dependent shifts and stores is paid once a run, and no lane waits for the one before it.
// The per-frame factors are computed in vectors and the runs in one pass over the lanes:
// lanes written one by one and read back as vectors would wait on every store.
static SBC_ENC_INLINE void sbc_put_samples_vec(const tSBC_ENCODER* enc, tSBC_BITW* w, int n, int nb) {
    constexpr int kGroups = SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS / 4;
    constexpr int kMaxRuns = SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS;
    static_assert(kGroups == 4, "the blocks take at most four groups");
    const int groups = n / 4;
    sbc_v4w bias[kGroups];
    sbc_v4u factor[kGroups];
    for (int g = 0; g < groups; ++g) {
        sbc_v4h sf16, b16;
        memcpy(&sf16, enc->sf + 4 * g, sizeof sf16);
        memcpy(&b16, enc->sb_bits + 4 * g, sizeof b16);
        const sbc_v4u sf = __builtin_convertvector(sf16, sbc_v4u);
        const sbc_v4w b16w = __builtin_convertvector(b16, sbc_v4w);
        const sbc_v4u b = (sbc_v4u)(b16w & (b16w > 0));  // no bits below 0
        const sbc_v4u one = {1, 1, 1, 1};
        bias[g] = (sbc_v4w)(one << (sf + 13));
        factor[g] = ((one << b) - 1) << (16 - sf);
    }
    // Runs of lanes, closed where the next lane with bits would pass 56 bits; each lane's
    // place is the bits of its run's lanes after it.
    int run_bits[kMaxRuns];
    uint64_t run_of[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
    int upto[SBC_MAX_NUM_OF_CHANNELS * SBC_MAX_NUM_OF_SUBBANDS];
    int runs = 0;
    for (int i = 0; i < n; ++i) {
        const int b = enc->sb_bits[i] > 0 ? enc->sb_bits[i] : 0;
        if (b > 0 && (runs == 0 || run_bits[runs - 1] + b > 56)) run_bits[runs++] = 0;
        const int r = runs > 0 ? runs - 1 : 0;
        if (runs > 0) run_bits[r] += b;
        run_of[i] = (uint64_t)r;
        upto[i] = runs > 0 ? run_bits[r] : 0;
    }
    sbc_v4q run[kGroups], shift[kGroups];
    for (int i = 0; i < n; ++i) {
        run[i / 4][i % 4] = run_of[i];
        shift[i / 4][i % 4] = runs > 0 ? (uint64_t)(run_bits[run_of[i]] - upto[i]) : 0;
    }
    if (runs == 0) return;
    // The blocks with the number of groups fixed, so that a block's values stay in registers.
    switch (groups) {
        case 1:
            sbc_put_blocks<1>(enc->sb_sample, w, nb, runs, run_bits, bias, factor, run, shift);
            break;
        case 2:
            sbc_put_blocks<2>(enc->sb_sample, w, nb, runs, run_bits, bias, factor, run, shift);
            break;
        default:
            sbc_put_blocks<4>(enc->sb_sample, w, nb, runs, run_bits, bias, factor, run, shift);
            break;
    }
}

static SBC_ENC_INLINE void sbc_packing_impl(tSBC_ENCODER* enc) {
    const int nch = enc->n_channels, nsb = enc->n_subbands, nb = enc->n_blocks;
    uint8_t out[SBC_MAX_FRAME_BYTES + 8];
    out[0] = SBC_SYNC_WORD;
    out[1] = enc->hdr_byte;
    out[2] = (uint8_t)enc->bitpool;
    tSBC_BITW w = {out + 4, 0, 0};

    int crc_bits = 4 * nch * nsb;
    if (enc->chan_mode == SBC_JOINT_STEREO) {
        uint32_t j = 0;
        for (int sb = 0; sb < nsb; ++sb) j = (j << 1) | (enc->join[sb] & 1);
        bitw_put(&w, j, nsb);
        crc_bits += nsb;
    }
    // The scale factors eight at a time (32 bits), in one put each.
    for (int i = 0; i < nch * nsb; i += 8) {
        const int k = nch * nsb - i < 8 ? nch * nsb - i : 8;
        uint32_t v = 0;
        for (int j = 0; j < k; ++j) v = (v << 4) | ((uint32_t)enc->sf[i + j] & 0x0F);
        bitw_put(&w, v, 4 * k);
    }
    const int n = nch * nsb;
    if (!sbc_enc_plain_path)
        sbc_put_samples_vec(enc, &w, n, nb);
    else if (enc->max_sf >= 15)
        sbc_put_samples<true>(enc, &w, n, nb);
    else
        sbc_put_samples<false>(enc, &w, n, nb);
    bitw_flush(&w);
    // Written last: the join and scale-factor bits are all in the frame by now.
    out[3] = sbc_crc8(out + 1, out + 4, crc_bits);
    enc->frame_len = (uint16_t)(w.p - out);
    memcpy(enc->out_pos, out, enc->frame_len);
    enc->out_pos += enc->frame_len;
}

SBC_ENC_DISPATCH(sbc_packing, sbc_packing_impl)

void EncPacking(tSBC_ENCODER* enc) {
    sbc_packing(enc);
}
