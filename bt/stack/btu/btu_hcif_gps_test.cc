// GPS tunnel consolidation: tunnel commands leave carrying only whole GPS commands.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "btu.h"
#include "btu_transport.h"
#include "gki_int.h"
#include "gki_test_env.h"
#include "hcidefs.h"
#include "hcisu.h"

namespace {

using Bytes = std::vector<UINT8>;

BT_HDR* tunnel(const Bytes& gps) {
    BT_HDR* b = (BT_HDR*)GKI_getpoolbuf(2);
    b->event = BTU_MSG_HCI_CMD;
    b->offset = HCI_VSC_CBACK_SIZE;
    b->len = (UINT16)(gps.size() + 4);
    memset(b + 1, 0, HCI_VSC_CBACK_SIZE);
    UINT8* d = (UINT8*)(b + 1) + b->offset;
    d[0] = 0x89;
    d[1] = 0xFC;
    d[2] = (UINT8)(gps.size() + 1);
    d[3] = (UINT8)gps.size();
    memcpy(d + 4, gps.data(), gps.size());
    return b;
}

Bytes gps_of(BT_HDR* b) {
    UINT8* d = (UINT8*)(b + 1) + b->offset;
    EXPECT_EQ(d[2], (UINT8)(b->len - 3));
    EXPECT_EQ(d[3], (UINT8)(b->len - 4));
    return Bytes(d + 4, d + b->len);
}

Bytes shorts(int n) {
    Bytes b;
    for (int i = 0; i < n; i++) b.insert(b.end(), {0xFF, (UINT8)i, 2, 3, 4, 5, 6, 0xFC});
    return b;
}

class Gps : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_init();
        ZQE_Init();
        BTU_SetTransport(zqe_hcisu_send, zqe_hcisu_lp_allow_bt_device_sleep);
        GKI_init_q(&q);
    }
    void TearDown() override {
        void* p;
        while ((p = GKI_dequeue(&q)) != nullptr) GKI_freebuf(p);
        GKI_init();
    }
    // Runs the consolidation the way the sender does; returns what would be sent.
    std::vector<Bytes> send_all() {
        std::vector<Bytes> out;
        for (int guard = 0; guard < 100; guard++) {
            BT_HDR* h = (BT_HDR*)GKI_dequeue(&q);
            if (h == nullptr) break;
            UINT8 r = btu_hcif_consolidate_gps(&h, &q);
            if (r == 2 && h != nullptr) {
                out.push_back(gps_of(h));
                GKI_freebuf(h);
            }
            if (r == 1) break;
        }
        return out;
    }
    tGKI_QUEUE q;
};

TEST_F(Gps, FragmentsAreJoined) {
    GKI_enqueue(&q, tunnel({0xFF, 0x01, 0x02, 0x03}));
    GKI_enqueue(&q, tunnel({0x04, 0x05, 0x06, 0xFC}));
    auto out = send_all();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], Bytes({0xFF, 1, 2, 3, 4, 5, 6, 0xFC}));
    EXPECT_EQ(q.count, 0);  // the emptied second command was freed
}

TEST_F(Gps, LongCommandIsCutAt199Bytes) {
    GKI_enqueue(&q, tunnel(shorts(31)));  // 248 bytes
    auto out = send_all();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].size(), 192u);
    Bytes all = shorts(31);
    EXPECT_EQ(out[0], Bytes(all.begin(), all.begin() + 192));
    EXPECT_EQ(out[1], Bytes(all.begin() + 192, all.end()));
}

TEST_F(Gps, IncompleteCommandWaitsForMore) {
    Bytes first = shorts(2);
    first.push_back(0xFF);
    GKI_enqueue(&q, tunnel(first));
    auto out = send_all();
    ASSERT_EQ(out.size(), 1u);  // the whole ones go
    EXPECT_EQ(out[0].size(), 16u);
    EXPECT_EQ(q.count, 1);  // the stray byte waits
    GKI_enqueue(&q, tunnel({9, 9, 9, 9, 9, 9, 0xFC}));
    out = send_all();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], Bytes({0xFF, 9, 9, 9, 9, 9, 9, 0xFC}));
}

TEST_F(Gps, BadCommandsAreDropped) {
    gki_test::LogCapture log;
    GKI_enqueue(&q, tunnel({0x12, 1, 2, 3, 4, 5, 6, 0xFC}));
    EXPECT_TRUE(send_all().empty());
    EXPECT_TRUE(log.has("Unknown GPS command type(0x12), btu_hcif_is_gps_fragmented"));
    Bytes big = {0xFE, 60};
    big.resize(252 - 1, 7);
    big.push_back(0xFC);
    GKI_enqueue(&q, tunnel(big));
    GKI_enqueue(&q, tunnel(shorts(1)));
    auto out = send_all();
    EXPECT_TRUE(log.has("GPS command is bigger than command buffer"));
    ASSERT_GE(out.size(), 1u);
    EXPECT_EQ(out.back(), shorts(1));
    GKI_enqueue(&q, tunnel({0xFF, 1, 2, 3, 4, 5, 6, 0x00}));
    EXPECT_TRUE(send_all().empty());
    EXPECT_TRUE(log.has("Unexpected end of GPS command(0x0)"));
}

// A stream of whole GPS commands cut anywhere into tunnel commands comes out whole, in
// order, nothing lost, in commands of at most 199 bytes, as they arrive.
TEST_F(Gps, StreamCutAnywhereComesOutWholeAndInOrder) {
    for (unsigned seed = 1; seed <= 40; seed++) {
        std::mt19937 rnd(seed);
        Bytes stream;
        for (int i = 0; i < 60; i++) {
            if (rnd() % 3) {
                Bytes c = {0xFF, (UINT8)i, 1, 2, 3, 4, 5, 0xFC};
                stream.insert(stream.end(), c.begin(), c.end());
            } else {
                UINT8 b = (UINT8)(rnd() % 40);
                Bytes c(12 + 4 * b, (UINT8)i);
                c[0] = 0xFE;
                c[1] = b;
                c.back() = 0xFC;
                stream.insert(stream.end(), c.begin(), c.end());
            }
        }
        Bytes got;
        size_t pos = 0;
        // the socket reader fills whole buffers when the GPS daemon writes fast
        BT_HDR* probe = tunnel({0xFF});
        size_t full = GKI_get_buf_size(probe) - sizeof(BT_HDR) - HCI_VSC_CBACK_SIZE - 4;
        GKI_freebuf(probe);
        while (pos < stream.size()) {
            size_t n = seed % 2 ? full : 1 + rnd() % 120;
            if (n > stream.size() - pos) n = stream.size() - pos;
            GKI_enqueue(&q, tunnel(Bytes(stream.begin() + pos, stream.begin() + pos + n)));
            pos += n;
            if (rnd() % 2) continue;  // sometimes several arrive before a send attempt
            for (auto& out : send_all()) {
                EXPECT_LE(out.size(), 199u) << seed;
                got.insert(got.end(), out.begin(), out.end());
            }
        }
        for (auto& out : send_all()) {
            EXPECT_LE(out.size(), 199u) << seed;
            got.insert(got.end(), out.begin(), out.end());
        }
        ASSERT_EQ(stream, got) << seed;
        EXPECT_EQ(q.count, 0) << seed;
    }
}

TEST_F(Gps, OtherCommandsPassUnchanged) {
    BT_HDR* b = (BT_HDR*)GKI_getpoolbuf(2);
    b->offset = 0;
    b->len = 3;
    UINT8* d = (UINT8*)(b + 1);
    d[0] = 0x03;
    d[1] = 0x0C;
    d[2] = 0;
    EXPECT_EQ(btu_hcif_consolidate_gps(&b, &q), 2);
    EXPECT_NE(b, nullptr);
    GKI_freebuf(b);
}

}  // namespace
