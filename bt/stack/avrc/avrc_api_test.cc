// AV/C frames: what is built, what is answered here without the application, what is
// rejected or dropped, and what reaches the connection's user.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "avrc_int.h"
#include "gki_test_env.h"

namespace {
// Runs the core with AVCTP replaced by two recording functions. Outgoing frames land in g_sent,
// removed connections in g_removed, and messages passed up to the user in g_got. The fixture fills
// two connections directly, a target at handle 0 and a controller at handle 1, and rx hands frames
// to avrc_msg_cback as AVCTP would. SetUp empties the three lists, so each test counts from zero.
typedef std::vector<UINT8> Bytes;
struct Sent {
    UINT8 handle, label, cr;
    Bytes b;
};
std::vector<Sent> g_sent;
std::vector<UINT8> g_removed;
struct Got {
    UINT8 label, opcode;
    tAVRC_MSG msg;
    Bytes data;
};
std::vector<Got> g_got;
}  // namespace

UINT16 AVCT_MsgReq(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR* p) {
    if (p == NULL) return 1;
    // The frame starts offset bytes after the header, not right behind it. Its bytes are copied
    // out because the buffer is freed below, as its new owner must do.
    UINT8* d = (UINT8*)(p + 1) + p->offset;
    g_sent.push_back({handle, label, cr, Bytes(d, d + p->len)});
    GKI_freebuf(p);
    return 0;
}
UINT16 AVCT_RemoveConn(UINT8 handle) {
    g_removed.push_back(handle);
    return 0;
}

namespace {

// Payload bytes are copied during the callback because the record only points at them, and the
// tests look at g_got after the received buffer may be gone.
void msg_cback(UINT8, UINT8 label, UINT8 opcode, tAVRC_MSG* m) {
    Got g{label, opcode, *m, {}};
    if (opcode == AVRC_OP_PASS_THRU && m->pass.p_pass_data)
        g.data.assign(m->pass.p_pass_data, m->pass.p_pass_data + m->pass.pass_len);
    if (opcode == AVRC_OP_VENDOR)
        g.data.assign(m->vendor.p_vendor_data, m->vendor.p_vendor_data + m->vendor.vendor_len);
    g_got.push_back(g);
}

class AvrcApi : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_init();
        AVRC_Init();
        avrc_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
        // Written straight into avrc_cb, so no AVRC_Open and no AVCTP connection is needed. The
        // first entry takes commands and the second takes responses, which the table test relies
        // on.
        avrc_cb.ccb[0] = {nullptr, msg_cback, 0x001958, 1, AVRC_CT_TARGET};
        avrc_cb.ccb[1] = {nullptr, msg_cback, 0x001958, 0, AVRC_CT_CONTROL};
        g_sent.clear();
        g_removed.clear();
        g_got.clear();
    }
    // The label is always 7, the value expected back in answers. cr is 0 for a command, 2 for a
    // response and 3 for the IPID case. The default offset of 20 leaves room in front of the
    // frame; the buffer belongs to avrc_msg_cback after the call.
    void rx(UINT8 handle, UINT8 cr, const Bytes& b, UINT16 offset = 20) {
        BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_1);
        p->offset = offset;
        p->len = (UINT16)b.size();
        if (!b.empty()) memcpy((UINT8*)(p + 1) + offset, b.data(), b.size());
        avrc_msg_cback(handle, 7, cr, p);
    }
};

TEST_F(AvrcApi, FramesBuilt) {
    tAVRC_MSG_PASS pass;
    memset(&pass, 0, sizeof(pass));
    pass.op_id = 0x44;
    pass.state = 1;
    EXPECT_EQ(AVRC_PassCmd(0, 3, &pass), 0);
    UINT8 vend[2] = {0xAA, 0xBB};
    pass.op_id = AVRC_ID_VENDOR;
    pass.state = 0;
    pass.pass_len = 2;
    pass.p_pass_data = vend;
    pass.hdr.ctype = 9;
    EXPECT_EQ(AVRC_PassRsp(0, 4, &pass), 0);
    EXPECT_EQ(AVRC_UnitCmd(0, 5), 0);
    EXPECT_EQ(AVRC_SubCmd(0, 6, 1), 0);
    tAVRC_MSG_VENDOR v;
    memset(&v, 0, sizeof(v));
    v.hdr = {1, AVRC_SUB_PANEL, 0, 0};
    v.company_id = 0x001958;
    v.p_vendor_data = vend;
    v.vendor_len = 2;
    EXPECT_EQ(AVRC_VendorCmd(0, 8, &v), 0);
    // The refused NULL message must add nothing to g_sent, which is why five frames are expected
    // after six calls.
    EXPECT_EQ(AVRC_PassCmd(0, 3, nullptr), AVRC_NO_RESOURCES);
    ASSERT_EQ(g_sent.size(), 5u);
    // State 1 sets the top bit of the operation byte: 0x44 | 0x80 = 0xC4. The last byte is the
    // operand length, 0 here.
    EXPECT_EQ(g_sent[0].b, (Bytes{0x00, 0x48, 0x7C, 0xC4, 0x00}));  // PLAY released
    EXPECT_EQ(g_sent[0].cr, 0);
    EXPECT_EQ(g_sent[1].b, (Bytes{0x09, 0x48, 0x7C, 0x7E, 0x02, 0xAA, 0xBB}));
    EXPECT_EQ(g_sent[1].cr, 2);
    EXPECT_EQ(g_sent[2].b, (Bytes{0x01, 0xFF, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // The page goes in the high half of the operand: page 1 gives 0x17.
    EXPECT_EQ(g_sent[3].b, (Bytes{0x01, 0xFF, 0x31, 0x17, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(g_sent[4].b, (Bytes{0x01, 0x48, 0x00, 0x00, 0x19, 0x58, 0xAA, 0xBB}));
}

// A rejection is the received frame with its first byte changed to 0x0A, so short frames come back
// at their own length. The truncated unit info command still gets the full 8-byte answer, and no
// response frame in the table is answered.
TEST_F(AvrcApi, ReceivedTable) {
    struct {
        const char* name;
        UINT8 handle, cr;
        Bytes in;
        Bytes answer;  // empty: none
        int delivered;
    } rows[] = {
        {"unit info",
         0,
         0,
         {0x01, 0xFF, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {0x0C, 0xFF, 0x30, 0x07, 0x48, 0x00, 0x19, 0x58},
         0},
        {"subunit info",
         0,
         0,
         {0x01, 0xFF, 0x31, 0x07, 0xFF, 0xFF, 0xFF, 0xFF},
         {0x0C, 0xFF, 0x31, 0x07, 0x48, 0xFF, 0xFF, 0xFF},
         0},
        {"short unit info", 0, 0, {0x01, 0xFF, 0x30}, {0x0C, 0xFF, 0x30, 0x07, 0x48, 0x00, 0x19, 0x58}, 0},
        {"4-byte pass-through", 0, 0, {0x00, 0x48, 0x7C, 0x44}, {0x0A, 0x48, 0x7C, 0x44}, 0},
        {"pass-through", 0, 0, {0x00, 0x48, 0x7C, 0x44, 0x00}, {}, 1},
        {"short vendor", 0, 0, {0x00, 0x48, 0x00, 0x00, 0x19}, {0x0A, 0x48, 0x00, 0x00, 0x19}, 0},
        {"unknown opcode", 0, 0, {0x01, 0x48, 0x55, 1, 2}, {0x0A, 0x48, 0x55, 1, 2}, 0},
        {"response to a target", 0, 2, {0x09, 0x48, 0x7C, 0x44, 0x00}, {}, 0},
        {"command to a controller", 1, 0, {0x00, 0x48, 0x7C, 0x44, 0x00}, {}, 0},
        {"short response", 1, 2, {0x09, 0x48, 0x7C, 0x44}, {}, 0},
        {"unit info response", 1, 2, {0x0C, 0xFF, 0x30, 0x07, 0x48, 0x00, 0x19, 0x58}, {}, 1},
    };
    for (auto& r : rows) {
        g_sent.clear();
        g_got.clear();
        rx(r.handle, r.cr, r.in);
        if (r.answer.empty()) {
            EXPECT_TRUE(g_sent.empty()) << r.name;
        } else {
            ASSERT_EQ(g_sent.size(), 1u) << r.name;
            EXPECT_EQ(g_sent[0].b, r.answer) << r.name;
            EXPECT_EQ(g_sent[0].cr, 2) << r.name;
            EXPECT_EQ(g_sent[0].label, 7) << r.name;
        }
        EXPECT_EQ((int)g_got.size(), r.delivered) << r.name;
    }
}

TEST_F(AvrcApi, ParsedRecords) {
    rx(0, 0, {0x00, 0x48, 0x7C, 0xC1, 0x09, 0xEE});  // claims 9 operand bytes, carries 1
    ASSERT_EQ(g_got.size(), 1u);
    // 0xC1 splits into state 1 (bit 0x80) and operation 0x41.
    EXPECT_EQ(g_got[0].msg.pass.op_id, 0x41);
    EXPECT_EQ(g_got[0].msg.pass.state, 1);
    EXPECT_EQ(g_got[0].msg.pass.pass_len, 1);
    EXPECT_EQ(g_got[0].data, (Bytes{0xEE}));
    rx(0, 0, {0x01, 0x48, 0x00, 0x00, 0x19, 0x58, 1, 2, 3});
    ASSERT_EQ(g_got.size(), 2u);
    EXPECT_EQ(g_got[1].msg.vendor.company_id, 0x001958u);
    EXPECT_EQ(g_got[1].data, (Bytes{1, 2, 3}));
    rx(1, 2, {0x0C, 0xFF, 0x31, 0x07, 0x48, 0xFF, 0xFF, 0xFF});
    ASSERT_EQ(g_got.size(), 3u);
    EXPECT_TRUE(g_got[2].msg.sub.panel);
    // a frame without room before it is moved, not written before the buffer
    g_sent.clear();
    rx(0, 0, {0x01, 0xFF, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].b[0], 0x0C);
}

TEST_F(AvrcApi, IpidAnswerRemovesTheConnection) {
    rx(1, 3, {});
    ASSERT_EQ(g_removed.size(), 1u);
    EXPECT_EQ(g_removed[0], 1);
}

TEST_F(AvrcApi, MsgReqReleasesItsBuffer) {
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_1);
    ASSERT_NE(p, nullptr);
    // Counted with p already taken, so one more free buffer afterwards is p itself.
    UINT16 before = GKI_poolfreecount(GKI_POOL_ID_1);
    EXPECT_EQ(AVRC_MsgReq(0, 1, 0, p), 1);
    EXPECT_EQ(GKI_poolfreecount(GKI_POOL_ID_1), before + 1);
    EXPECT_TRUE(g_sent.empty());
}

}  // namespace
