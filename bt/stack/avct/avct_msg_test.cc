// AVCTP messages on the control channel cut to the peer's MTU and reassembled, the answer
// for a PID nobody serves, and the browsing channel's single packets.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "avct_int.h"
#include "gki_test_env.h"
#include "l2c_api.h"

namespace {
typedef std::vector<UINT8> Bytes;
std::vector<Bytes> g_out;
// What L2CA_DataWrite answers: 1 lets sending go on, 2 reports congestion.
UINT8 g_write_result = 1;
struct Got {
    UINT8 handle, label, cr;
    Bytes body;
};
std::vector<Got> g_got;
}  // namespace

// Takes over the buffer, so the bytes are copied out before it is freed. It is freed under
// congestion too, since that packet counts as sent.
UINT8 L2CA_DataWrite(UINT16, BT_HDR* p) {
    UINT8* d = (UINT8*)(p + 1) + p->offset;
    g_out.push_back(Bytes(d, d + p->len));
    GKI_freebuf(p);
    return g_write_result;
}
void DispAvct(BT_HDR*, BOOLEAN) {}

namespace {

void msg_cback(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR* p) {
    UINT8* d = (UINT8*)(p + 1) + p->offset;
    g_got.push_back({handle, label, cr, Bytes(d, d + p->len)});
    GKI_freebuf(p);
}

// Sets up a link and a connection directly in avct_cb, with no channel opening. The connection is
// in slot 1, so the handle 1 seen in g_got cannot come from a zeroed field.
class AvctMsg : public ::testing::Test {
  protected:
    tAVCT_LCB* lcb = nullptr;
    void SetUp() override {
        GKI_init();
        memset(&avct_cb, 0, sizeof(avct_cb));
        avct_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
        lcb = &avct_cb.lcb[0];
        lcb->allocated = 1;
        lcb->peer_mtu = 48;
        lcb->ch_lcid = 0x40;
        GKI_init_q(&lcb->tx_q);
        avct_cb.ccb[1].p_msg_cback = msg_cback;
        avct_cb.ccb[1].pid = 0x110E;
        avct_cb.ccb[1].role = 1;
        avct_cb.ccb[1].control = 0;
        avct_cb.ccb[1].p_lcb = lcb;
        avct_cb.ccb[1].allocated = 1;
        g_out.clear();
        g_got.clear();
        g_write_result = 1;
    }
    // Leaves 16 bytes in front for headers. The payload counts up and wraps at 256, so lost or
    // swapped pieces show.
    BT_HDR* msg(UINT16 len) {
        BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
        p->offset = 16;
        p->len = len;
        for (UINT16 i = 0; i < len; i++) ((UINT8*)(p + 1))[16 + i] = (UINT8)i;
        return p;
    }
    void rx(const Bytes& b, bool browse = false) {
        BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
        p->offset = 8;
        p->len = (UINT16)b.size();
        memcpy((UINT8*)(p + 1) + 8, b.data(), b.size());
        if (browse)
            avct_bcb_msg_ind(lcb, p);
        else
            avct_lcb_msg_ind(lcb, p);
    }
};

TEST_F(AvctMsg, CutAtMtu48) {
    // The header takes 3 bytes in a single packet, 4 in a start and 1 in a continue or end. So 45
    // + 3 just fits 48, while 46 splits into 44 + 4 and 2 + 1; 91 fills a start and an end, and 92
    // needs a third packet for its last byte.
    struct {
        UINT16 len;
        std::vector<size_t> payloads;  // payload bytes of each packet
    } rows[] = {
        {45, {45}},           // M - 3: single
        {46, {44, 2}},        // M - 2: start and end
        {100, {44, 47, 9}},   // start, continue, end
        {44 + 47, {44, 47}},  // the rest fits an end packet
        {44 + 48, {44, 47, 1}},
    };
    for (auto& r : rows) {
        g_out.clear();
        avct_lcb_send_msg(lcb, msg(r.len), 5, AVCT_CMD, 0x110E);
        ASSERT_EQ(g_out.size(), r.payloads.size()) << r.len;
        for (size_t i = 0; i < g_out.size(); i++) {
            const Bytes& b = g_out[i];
            // Bits 2 and 3 hold the type: 0 single, 1 start, 2 continue, 3 end.
            UINT8 type = (b[0] >> 2) & 3;
            UINT8 want = r.payloads.size() == 1 ? 0 : i == 0 ? 1 : i + 1 == r.payloads.size() ? 3 : 2;
            EXPECT_EQ(type, want) << r.len << " #" << i;
            EXPECT_EQ(b[0] >> 4, 5);
            EXPECT_EQ(b.size() - avct_lcb_pkt_type_len[type], r.payloads[i]) << r.len << " #" << i;
            EXPECT_LE(b.size(), 48u);
            if (type == 1) {
                EXPECT_EQ(b[1], r.payloads.size());
                EXPECT_EQ((b[2] << 8) | b[3], 0x110E);
            }
        }
        // the peer's side of it: reassembled into one message for the PID's connection
        g_got.clear();
        // Works on a copy, since an answer sent during rx would append to g_out while it is being
        // walked.
        std::vector<Bytes> pkts = g_out;
        g_out.clear();
        for (auto& b : pkts) rx(b);
        ASSERT_EQ(g_got.size(), 1u) << r.len;
        EXPECT_EQ(g_got[0].handle, 1);
        EXPECT_EQ(g_got[0].label, 5);
        EXPECT_EQ(g_got[0].cr, AVCT_CMD);
        ASSERT_EQ(g_got[0].body.size(), r.len);
        for (UINT16 i = 0; i < r.len; i++) ASSERT_EQ(g_got[0].body[i], (UINT8)i);
    }
}

// In the first bytes, 0x58 is label 5 continue, 0x54 label 5 start, 0x64 label 6 start and 0x6C
// label 6 end. The start for label 6 throws away 'a', so only b and c are delivered.
TEST_F(AvctMsg, ReassemblyFaults) {
    gki_test::LogCapture log;
    rx({0x58});  // continue with no start
    EXPECT_TRUE(log.has("Pkt type=2 out of order"));
    rx({0x54, 3, 0x11, 0x0E, 'a'});
    rx({0x64, 2, 0x11, 0x0E, 'b'});  // a new start restarts
    EXPECT_TRUE(log.has("Got start during reassembly"));
    rx({0x6C, 'c'});
    ASSERT_EQ(g_got.size(), 1u);
    EXPECT_EQ(g_got[0].body, (Bytes{'b', 'c'}));
    rx({0x00, 0x11});  // shorter than a single header
    EXPECT_TRUE(log.has("Bad length during reassembly"));
    // Bit 1 is clear, which makes it a command, while bit 0, IPID, is set; that pair is rejected.
    rx({0x01, 0x11, 0x0E});  // a command with IPID
    EXPECT_TRUE(log.has("Invalid cr_ipid"));
    EXPECT_EQ(g_got.size(), 1u);
    // growing past the buffer abandons the message
    rx({0x74, 30, 0x11, 0x0E});
    Bytes big(600, 'z');
    big[0] = 0x78;
    // Each continue adds 599 bytes; the loop ends as soon as the partial message is dropped.
    for (int i = 0; i < 3 && lcb->p_rx_msg; i++) rx(big);
    EXPECT_EQ(lcb->p_rx_msg, nullptr);
    EXPECT_TRUE(log.has("Fragmented message to big!"));
}

TEST_F(AvctMsg, UnservedPidAnsweredWithIpid) {
    rx({0x70, 0x11, 0x0F, 0x00, 0x48});
    ASSERT_EQ(g_out.size(), 1u);
    // 0x73 is the command's 0x70 with the response bit 0x02 and the IPID bit 0x01 added; the
    // payload is not sent back.
    EXPECT_EQ(g_out[0], (Bytes{0x73, 0x11, 0x0F}));
    EXPECT_TRUE(g_got.empty());
    rx({0x72, 0x11, 0x0F, 0x00});  // a response is only dropped
    EXPECT_EQ(g_out.size(), 1u);
}

TEST_F(AvctMsg, CongestionQueuesFragments) {
    g_write_result = 2;
    avct_lcb_send_msg(lcb, msg(100), 1, AVCT_RSP, 0x110E);
    // The first packet is taken although the write reports congestion; the other two wait in tx_q
    // until avct_lcb_cong_ind reports the end of it.
    EXPECT_EQ(g_out.size(), 1u);
    EXPECT_EQ(lcb->tx_q.count, 2);
    g_write_result = 1;
    avct_lcb_cong_ind(lcb, FALSE);
    EXPECT_EQ(g_out.size(), 3u);
    EXPECT_EQ(lcb->tx_q.count, 0);
}

TEST_F(AvctMsg, BrowsingSinglesOnly) {
    gki_test::LogCapture log;
    lcb->peer_mtu = 335;
    // 332 + 3 header bytes is exactly 335; 333 is one too many and is dropped whole, since this
    // channel has no fragments.
    avct_bcb_send_msg(lcb, msg(332), 2, AVCT_RSP, 0x110E);
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(g_out[0].size(), 335u);
    EXPECT_EQ(g_out[0][0], 0x22);
    avct_bcb_send_msg(lcb, msg(333), 2, AVCT_RSP, 0x110E);
    EXPECT_EQ(g_out.size(), 1u);
    EXPECT_TRUE(log.has("exceeds peer mtu(335-3)"));
    rx({0x24, 2, 0x11, 0x0E, 1}, true);
    EXPECT_TRUE(log.has("Pkt type=1 - fragmentation not allowed. drop it"));
    rx({0x30, 0x11, 0x0E, 9}, true);
    ASSERT_EQ(g_got.size(), 1u);
    EXPECT_EQ(g_got[0].body, (Bytes{9}));
}

}  // namespace
