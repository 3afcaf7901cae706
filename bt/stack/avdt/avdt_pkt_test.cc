// Media headers written and read, reports both ways, and the adaptation headers of
// multiplexed framing.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "avdt_int.h"

namespace {

typedef std::vector<UINT8> Bytes;

// A packet buffer in one block of memory: header, free room of offset bytes, then the payload. h
// points into mem, so the vector must not be resized while h is in use.
struct Buf {
    std::vector<UINT8> mem;
    BT_HDR* h;
    Buf(const Bytes& b, UINT16 offset) : mem(sizeof(BT_HDR) + offset + b.size()) {
        h = (BT_HDR*)mem.data();
        h->offset = offset;
        h->len = (UINT16)b.size();
        memcpy(mem.data() + sizeof(BT_HDR) + offset, b.data(), b.size());
    }
    // Follows the current offset and len, so it shows what a call has added in front or stripped
    // away.
    Bytes data() const {
        const UINT8* d = (const UINT8*)(h + 1) + h->offset;
        return Bytes(d, d + h->len);
    }
};

TEST(AvdtPkt, MediaHeaderWritten) {
    const UINT8 codec[10] = {6, 0x00, 0x00, 0xFF};
    EXPECT_EQ(avdt_pkt_ssrc(codec), 0u);
    const UINT8 mpeg[10] = {6, 0x10, 0x01};
    // 0x10 | 0x01 is 0x11; joining the two bytes as a number would give 0x1001.
    EXPECT_EQ(avdt_pkt_ssrc(mpeg), 0x11u);

    // Twelve bytes of room is exactly the header's size, so this is the smallest offset that
    // works.
    Buf b({0xAA, 0xBB}, 12);
    ASSERT_TRUE(avdt_pkt_bld_media_hdr(b.h, 0x60, 0x01020304, 0xFFFE, 0x11));
    EXPECT_EQ(b.data(), (Bytes{0x80, 0x60, 0xFF, 0xFE, 1, 2, 3, 4, 0, 0, 0, 0x11, 0xAA, 0xBB}));
    Buf small({1}, 11);
    EXPECT_FALSE(avdt_pkt_bld_media_hdr(small.h, 0x60, 0, 0, 0));
    // With one byte too few the call must fail before it moves the offset.
    EXPECT_EQ(small.h->offset, 11);
}

// payload is compared only when ok is true; the refused rows leave it empty.
struct MediaCase {
    const char* name;
    Bytes pkt;
    bool ok;
    Bytes payload;
};

TEST(AvdtPkt, MediaReadTable) {
    // The values checked in the loop come from here: payload type 0x60, sequence 7, time stamp
    // 0x00000100 = 256 and SSRC 1.
    const Bytes hdr = {0x80, 0x60, 0, 7, 0, 0, 1, 0, 0, 0, 0, 1};
    // Changes only the first byte, whose low four bits count CSRC entries, 0x10 announces an
    // extension and 0x20 padding.
    auto with = [&](UINT8 b0, const Bytes& rest) {
        Bytes p = hdr;
        p[0] = b0;
        p.insert(p.end(), rest.begin(), rest.end());
        return p;
    };
    // In "extension" the header is 12 + 4 + 4 = 20 of 21 bytes, leaving one. In "padding over
    // payload" the packet has 15 bytes but 12 + 9 = 21 are claimed, so it's refused.
    const std::vector<MediaCase> cases = {
        {"plain", with(0x80, {9, 8}), true, {9, 8}},
        {"two csrc", with(0x82, {1, 1, 1, 1, 2, 2, 2, 2, 9}), true, {9}},
        {"csrc past end", with(0x82, {1, 1, 1, 1}), false, {}},
        {"extension", with(0x90, {0xBE, 0xDE, 0, 1, 5, 5, 5, 5, 9}), true, {9}},
        {"extension past end", with(0x90, {0xBE, 0xDE, 0, 2, 5, 5, 5, 5}), false, {}},
        {"extension head cut", with(0x90, {0xBE}), false, {}},
        {"padding", with(0xA0, {9, 0, 2}), true, {9}},
        {"padding over payload", with(0xA0, {9, 0, 9}), false, {}},
        {"short", Bytes(hdr.begin(), hdr.end() - 1), false, {}},
    };
    for (const MediaCase& c : cases) {
        // Each row gets its own buffer because a successful parse moves offset and len.
        Buf b(c.pkt, 4);
        tAVDT_MEDIA_HDR h;
        EXPECT_EQ(avdt_pkt_prs_media(b.h, &h) == TRUE, c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(b.data(), c.payload) << c.name;
            EXPECT_EQ(h.seq, 7) << c.name;
            EXPECT_EQ(h.time_stamp, 256u) << c.name;
            EXPECT_EQ(h.ssrc, 1u) << c.name;
            EXPECT_EQ(h.m_pt, 0x60) << c.name;
        }
    }
}

TEST(AvdtPkt, ReportsRoundTrip) {
    UINT8 buf[64];
    tAVDT_REPORT_DATA d, r;
    UINT8 pt;
    memset(&d, 0, sizeof(d));
    d.sr = {1, 2, 3, 4, 5};
    UINT16 n = avdt_pkt_bld_report(buf, sizeof(buf), AVDT_RTCP_PT_SR, 0x11, &d);
    ASSERT_EQ(n, 28);
    EXPECT_EQ(buf[0], 0x80);
    // The report is 8 + 20 = 28 bytes, seven words, and the length field holds one less.
    EXPECT_EQ(buf[3], 6);
    ASSERT_TRUE(avdt_pkt_prs_report(buf, n, &pt, &r));
    EXPECT_EQ(pt, AVDT_RTCP_PT_SR);
    EXPECT_EQ(r.sr.octet_count, 5u);

    memset(&d, 0, sizeof(d));
    // The lost packet count travels in three bytes, and 0x123456 uses them fully.
    d.rr = {7, 0x123456, 8, 9, 10, 11};
    n = avdt_pkt_bld_report(buf, sizeof(buf), AVDT_RTCP_PT_RR, 0x11, &d);
    ASSERT_EQ(n, 28);
    EXPECT_EQ(buf[0], 0x81);
    ASSERT_TRUE(avdt_pkt_prs_report(buf, n, &pt, &r));
    EXPECT_EQ(r.rr.packet_lost, 0x123456u);
    EXPECT_EQ(r.rr.dlsr, 11u);

    memset(&d, 0, sizeof(d));
    strcpy((char*)d.cname, "phone");
    n = avdt_pkt_bld_report(buf, sizeof(buf), AVDT_RTCP_PT_SDES, 0x11, &d);
    ASSERT_EQ(n % 4, 0);
    ASSERT_TRUE(avdt_pkt_prs_report(buf, n, &pt, &r));
    EXPECT_STREQ((char*)r.cname, "phone");

    EXPECT_EQ(avdt_pkt_bld_report(buf, 20, AVDT_RTCP_PT_SR, 0, &d), 0);
    // The refused build above left buf alone, so it still holds the SDES report and n still fits
    // it; only the type is changed to one the parser doesn't know.
    buf[1] = 203;
    EXPECT_FALSE(avdt_pkt_prs_report(buf, n, &pt, &r));
    // a length that says more than the packet holds
    n = avdt_pkt_bld_report(buf, sizeof(buf), AVDT_RTCP_PT_SR, 0x11, &d);
    // The header still says 28 bytes while only 27 are offered.
    EXPECT_FALSE(avdt_pkt_prs_report(buf, (UINT16)(n - 1), &pt, &r));
}

TEST(AvdtPkt, AdaptationHeaders) {
    // first piece of TSID 1 with a 16-bit length, then TSID 2 (8-bit length, fragment),
    // then TSID 9 in the next byte without a length
    Bytes p = {(1 << 3) | 1, 0, 2, 'a', 'b', (2 << 3) | 0x04 | 2, 1, 'c', 0x00, 9, 'd', 'e'};
    std::vector<tAVDT_AL_PIECE> got;
    // Captures nothing, so it can be passed as a plain function pointer; the vector comes in
    // through ctx. The pieces are copied, but their data still points into p.
    auto cb = [](const tAVDT_AL_PIECE* x, void* ctx) -> BOOLEAN {
        ((std::vector<tAVDT_AL_PIECE>*)ctx)->push_back(*x);
        return TRUE;
    };
    ASSERT_TRUE(avdt_pkt_walk_al(p.data(), (UINT16)p.size(), cb, &got));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].tsid, 1);
    EXPECT_FALSE(got[0].frag);
    EXPECT_EQ(got[0].len, 2);
    EXPECT_EQ(got[1].tsid, 2);
    EXPECT_TRUE(got[1].frag);
    EXPECT_EQ(got[1].al_len, 1);
    EXPECT_EQ(got[2].tsid, 9);
    // Without a length field the last piece takes what remains, 'd' and 'e'.
    EXPECT_EQ(got[2].len, 2);
    // cut inside a length field
    got.clear();
    // Length type 1 needs two bytes and only one follows, so the walk fails before the callback is
    // called.
    Bytes cut = {(1 << 3) | 1, 0};
    EXPECT_FALSE(avdt_pkt_walk_al(cut.data(), 2, cb, &got));
    EXPECT_TRUE(got.empty());
}

}  // namespace
