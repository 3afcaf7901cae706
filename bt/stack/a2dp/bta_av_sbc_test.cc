#include "bta_av_sbc.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

namespace {

std::vector<UINT8> le16(const std::vector<int16_t>& v) {
    std::vector<UINT8> b;
    for (int16_t s : v) {
        b.push_back((UINT8)(uint16_t)s);
        b.push_back((UINT8)((uint16_t)s >> 8));
    }
    return b;
}

std::vector<int16_t> from_le16(const UINT8* p, int bytes) {
    std::vector<int16_t> v;
    for (int i = 0; i + 1 < bytes; i += 2) v.push_back((int16_t)(uint16_t)(p[i] | p[i + 1] << 8));
    return v;
}

// Converts src in one call with ample room; returns the output samples (L, R, ...).
std::vector<int16_t> convert(std::vector<UINT8> src, UINT32 room_bytes, UINT32* consumed) {
    std::vector<UINT8> dst(room_bytes + 8, 0xEE);
    const int n = bta_av_sbc_up_sample(src.data(), dst.data(), (UINT32)src.size(), room_bytes, consumed);
    EXPECT_EQ(dst[room_bytes], 0xEE) << "wrote past the room given";
    return from_le16(dst.data(), n);
}

TEST(BtaAvSbcUpSample, EqualRatesStereo16IsIdentity) {
    bta_av_sbc_init_up_sample(44100, 44100, 16, 2);
    EXPECT_EQ(bta_av_sbc_ups_cb.cur_pos, -1);
    EXPECT_EQ(bta_av_sbc_ups_cb.div, 4);
    std::vector<int16_t> in;
    for (int i = 0; i < 200; ++i) in.push_back((int16_t)(i * 331 - 30000));
    UINT32 used = 0;
    EXPECT_EQ(convert(le16(in), 4096, &used), in);
    EXPECT_EQ(used, in.size() * 2);
    EXPECT_EQ(bta_av_sbc_ups_cb.cur_pos, 0);
}

TEST(BtaAvSbcUpSample, Mono16DoubledInBothChannels) {
    bta_av_sbc_init_up_sample(8000, 16000, 16, 1);
    EXPECT_EQ(bta_av_sbc_ups_cb.div, 2);
    const std::vector<int16_t> in = {100, -200, 32767, -32768};
    UINT32 used = 0;
    const std::vector<int16_t> out = convert(le16(in), 1024, &used);
    const std::vector<int16_t> want = {100,   100,   100,   100,   -200,   -200,   -200,   -200,
                                       32767, 32767, 32767, 32767, -32768, -32768, -32768, -32768};
    EXPECT_EQ(out, want);
    EXPECT_EQ(used, 8u);
}

TEST(BtaAvSbcUpSample, EightBitSamplesAreCentredAndScaled) {
    bta_av_sbc_init_up_sample(22050, 22050, 8, 2);
    EXPECT_EQ(bta_av_sbc_ups_cb.div, 2);
    UINT32 used = 0;
    std::vector<int16_t> out = convert({0x80, 0xFF, 0x00, 0x81}, 64, &used);
    EXPECT_EQ(out, (std::vector<int16_t>{0, 0x7F00, -32768, 0x100}));
    EXPECT_EQ(used, 4u);

    bta_av_sbc_init_up_sample(11025, 44100, 8, 1);  // four output frames per input byte
    EXPECT_EQ(bta_av_sbc_ups_cb.div, 1);
    out = convert({0x90, 0x70}, 64, &used);
    const std::vector<int16_t> want = {0x1000,  0x1000,  0x1000,  0x1000,  0x1000,  0x1000,
                                       0x1000,  0x1000,  -0x1000, -0x1000, -0x1000, -0x1000,
                                       -0x1000, -0x1000, -0x1000, -0x1000};
    EXPECT_EQ(out, want);
    EXPECT_EQ(used, 2u);
}

TEST(BtaAvSbcUpSample, FullDestinationRepeatsTheLastFrameFirst) {
    bta_av_sbc_init_up_sample(8000, 16000, 16, 1);
    UINT32 used = 0;
    // room for three output frames: 1, 1, 2 -- frame 2 still owes one repeat
    std::vector<int16_t> out = convert(le16({1, 2, 3}), 12, &used);
    EXPECT_EQ(out, (std::vector<int16_t>{1, 1, 1, 1, 2, 2}));
    EXPECT_EQ(used, 4u);
    out = convert(le16({3, 4}), 64, &used);
    EXPECT_EQ(out, (std::vector<int16_t>{2, 2, 3, 3, 3, 3, 4, 4, 4, 4}));
    EXPECT_EQ(used, 4u);
    // a call that only pays back repeats consumes nothing
    bta_av_sbc_init_up_sample(8000, 32000, 16, 2);
    out = convert(le16({5, 6}), 4, &used);
    EXPECT_EQ(out, (std::vector<int16_t>{5, 6}));
    out = convert(le16({7, 8}), 8, &used);
    EXPECT_EQ(out, (std::vector<int16_t>{5, 6, 5, 6}));
    EXPECT_EQ(used, 0u);
    out = convert(le16({7, 8}), 64, &used);
    EXPECT_EQ(out, (std::vector<int16_t>{5, 6, 7, 8, 7, 8, 7, 8, 7, 8}));
}

TEST(BtaAvSbcUpSample, NoConversionSelected) {
    memset(&bta_av_sbc_ups_cb, 0, sizeof(bta_av_sbc_ups_cb));
    UINT8 src[8] = {0}, dst[8];
    UINT32 used = 99;
    EXPECT_EQ(bta_av_sbc_up_sample(src, dst, 8, 8, &used), 0);
    EXPECT_EQ(used, 0u);
}

TEST(BtaAvSbcUpSample, DestinationOfPartialFrameIsNotOverrun) {
    bta_av_sbc_init_up_sample(16000, 16000, 16, 2);
    UINT32 used = 0;
    std::vector<int16_t> out = convert(le16({1, 2, 3, 4}), 6, &used);  // one and a half frames
    EXPECT_EQ(out, (std::vector<int16_t>{1, 2}));
    EXPECT_EQ(used, 4u);
    bta_av_sbc_init_up_sample(11025, 44100, 8, 1);
    out = convert({0x80, 0x80}, 7, &used);  // 8-bit mono: output frames of 4 units
    EXPECT_EQ(out.size(), 2u);
}

// Converting a stream in pieces gives what converting it at once gives: the remainder
// carries across calls, with neither a duplicated nor a lost frame at the joins.
TEST(BtaAvSbcUpSample, PiecesEqualOneCall) {
    struct Rates {
        UINT32 src, dst;
        UINT16 bits, ch;
    } rates[] = {{44100, 48000, 16, 2}, {22050, 44100, 16, 1}, {32000, 44100, 8, 2},
                 {8000, 44100, 8, 1},   {48000, 44100, 16, 2}, {44100, 44100, 16, 2}};
    std::mt19937 rng(11);
    for (const Rates& r : rates) {
        const UINT32 frame_bytes = (r.bits / 8) * r.ch;
        const UINT32 frames = 3000;
        std::vector<UINT8> src(frames * frame_bytes);
        for (UINT8& b : src) b = (UINT8)rng();
        const UINT32 room = 4 * (frames * (r.dst / r.src + 2) + 16);

        bta_av_sbc_init_up_sample(r.src, r.dst, r.bits, r.ch);
        UINT32 used = 0;
        const std::vector<int16_t> whole = convert(src, room, &used);
        ASSERT_EQ(used, src.size());
        // every source frame comes out once at least; in total about dst/src times
        const double want = r.dst > r.src ? (double)frames * r.dst / r.src : frames;
        EXPECT_NEAR(whole.size() / 2.0, want, 1.5) << r.src << "->" << r.dst;

        bta_av_sbc_init_up_sample(r.src, r.dst, r.bits, r.ch);
        std::vector<int16_t> pieces;
        size_t pos = 0;
        while (pos < src.size()) {
            const UINT32 in = std::min<UINT32>((UINT32)(src.size() - pos), frame_bytes * (1 + rng() % 300));
            const UINT32 out_room = 4 * (1 + rng() % 700);
            std::vector<UINT8> chunk(src.begin() + pos, src.begin() + pos + in);
            const std::vector<int16_t> got = convert(chunk, out_room, &used);
            pieces.insert(pieces.end(), got.begin(), got.end());
            pos += used;
        }
        // the last frame may still owe repeats: pay them back
        const std::vector<int16_t> tail = convert({}, room, &used);
        pieces.insert(pieces.end(), tail.begin(), tail.end());
        EXPECT_EQ(pieces, whole) << r.src << "->" << r.dst;
    }
}

TEST(BtaAvSbcHeader, PutsFrameCountBeforePayload) {
    alignas(8) UINT8 mem[sizeof(BT_HDR) + 64];
    memset(mem, 0, sizeof(mem));
    BT_HDR* p = reinterpret_cast<BT_HDR*>(mem);
    p->offset = 24;
    p->len = 40;
    BT_HDR_DATA(p)[24] = 0x9C;
    bta_av_sbc_bld_hdr(p, 10);
    EXPECT_EQ(p->offset, 23);
    EXPECT_EQ(p->len, 41);
    EXPECT_EQ(BT_HDR_DATA(p)[23], 0x0A);
    EXPECT_EQ(BT_HDR_DATA(p)[24], 0x9C);
    bta_av_sbc_bld_hdr(p, 0x13);  // the count keeps four bits
    EXPECT_EQ(BT_HDR_DATA(p)[22], 0x03);

    p->offset = 0;  // no room before the payload: left alone
    p->len = 5;
    bta_av_sbc_bld_hdr(p, 3);
    EXPECT_EQ(p->offset, 0);
    EXPECT_EQ(p->len, 5);
}

}  // namespace
