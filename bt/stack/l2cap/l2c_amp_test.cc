// L2CAP channels on an AMP controller's logical link: blocks per frame, the controller's
// data-block size, block quotas shared out by flow spec, and data sent within the credits
// that Number Of Completed Data Blocks gives back.
#include "amp_test_env.h"

using namespace amp_env;

namespace {

constexpr UINT16 kHandle = 0x0041;
constexpr UINT8 kPeer = 2;
constexpr UINT16 kLl = 0x011;  // logical-link handle on the AMP

UINT8 g_stype = 1;  // what the flow-spec callback reports
BOOLEAN flow_spec(UINT8, UINT16, UINT8* out) {
    memset(out, 0, 16);
    out[1] = g_stype;
    memset(out + 8, 0xFF, 4);  // access latency: don't care
    return TRUE;
}

class L2cAmp : public AmpEnv {
  protected:
    void SetUp() override {
        AmpEnv::SetUp();
        g_stype = 1;
        l2cb.amp_cbacks.pL2CA_AmpGetTxFlowSpec_Cb = flow_spec;
        L2CA_AmpAddLc(1);
    }
    // the AMP controller's event
    void amp_event(std::vector<UINT8> bytes) {
        BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(3);
        p->event = 0x1001;
        p->offset = 0;
        p->len = (UINT16)bytes.size();
        memcpy(p + 1, bytes.data(), bytes.size());
        btu_hcif_process_event(1, p);
        GKI_freebuf(p);
    }
    void block_size(UINT16 pkt, UINT16 blk, UINT16 total, UINT8 status = 0) {
        UINT8 r[7] = {status,       (UINT8)pkt,         (UINT8)(pkt >> 8), (UINT8)blk, (UINT8)(blk >> 8),
                      (UINT8)total, (UINT8)(total >> 8)};
        l2c_amp_process_read_data_block_size_complete(1, r);
    }
    void completed(UINT16 total, UINT16 handle, UINT16 blocks) {
        amp_event({0x48, 9, (UINT8)total, (UINT8)(total >> 8), 1, (UINT8)handle, (UINT8)(handle >> 8), 1, 0,
                   (UINT8)blocks, (UINT8)(blocks >> 8)});
    }
    l2c_amp_ctrl* ctrl() { return &l2cb.amp_ctrl[1]; }
};

TEST_F(L2cAmp, FramesTakeTheBlocksTheirLengthNeeds) {
    struct Case {
        UINT16 payload, block_len, want;
    };
    const Case cases[] = {{512, 512, 1}, {513, 512, 2}, {1024, 512, 2},
                          {1, 512, 1},   {0, 512, 0},   {1484, 1484, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(c.want, l2c_amp_blocks_of((UINT16)(c.payload + 4), c.block_len));
    }
}

TEST_F(L2cAmp, DataBlockSizeIsStoredWithItsLimits) {
    block_size(1500, 1500, 10);
    EXPECT_EQ(1484, ctrl()->max_pkt_len);
    EXPECT_EQ(1484, ctrl()->block_len);
    EXPECT_EQ(10, ctrl()->total_blocks);
    EXPECT_TRUE(ctrl()->block_size_known);
    block_size(2000, 512, 12);
    EXPECT_EQ(1691, ctrl()->max_pkt_len);
    EXPECT_EQ(512, ctrl()->block_len);
    block_size(1000, 100, 3, 0x0C);  // a failure keeps what was known
    EXPECT_EQ(512, ctrl()->block_len);
    EXPECT_EQ(12, ctrl()->total_blocks);
}

TEST_F(L2cAmp, BestEffortQuotasFollowTheWeights) {
    struct Case {
        UINT16 spare;
        UINT16 want_a, want_b;
    };
    // one block per frame each, data rates 2 and 6: weights 2 and 6
    const Case cases[] = {{8, 1 + 2, 1 + 6}, {7, 1 + 2, 1 + 5}, {0, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spare);
        block_size(1000, 1000, (UINT16)(2 + c.spare));
        l2c_lcb lcb{};
        l2c_amp_llcb* a = l2c_amp_allocate_llcb(1, 0x21, &lcb);
        l2c_amp_llcb* b = l2c_amp_allocate_llcb(1, 0x22, &lcb);
        ASSERT_TRUE(a && b);
        l2c_ccb ca{}, cb{};
        ca.peer_cfg.fcr.mps = cb.peer_cfg.fcr.mps = 500;
        ca.tx_data_rate = 2;
        cb.tx_data_rate = 6;
        a->ccb_queue.p_first_ccb = &ca;
        b->ccb_queue.p_first_ccb = &cb;
        l2c_amp_link_adjust_allocation(1);
        EXPECT_EQ(c.want_a, a->block_quota);
        EXPECT_EQ(c.want_b, b->block_quota);
        EXPECT_EQ(2, a->weight);
        EXPECT_EQ(6, b->weight);
        a->in_use = b->in_use = 0;
    }
    // a link whose flow spec cannot be read counts as no traffic
    l2c_lcb lcb{};
    l2c_amp_llcb* a = l2c_amp_allocate_llcb(1, 0x23, &lcb);
    l2cb.amp_cbacks.pL2CA_AmpGetTxFlowSpec_Cb = nullptr;
    l2c_amp_link_adjust_allocation(1);
    EXPECT_EQ(0, a->block_quota);
    a->in_use = 0;
}

TEST_F(L2cAmp, ChannelDataGoesInBlocksAsTheControllerGivesThemBack) {
    UINT16 cid = open_out(kHandle, kPeer);
    ASSERT_NE(0, cid);
    take_acl();
    block_size(1021, 512, 4);
    // the channel is put on the logical link
    ASSERT_TRUE(L2CA_AmpAssignment(cid, 1, kLl));
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, cid);
    ASSERT_NE(nullptr, c->p_llcb);
    l2c_amp_llcb* l = c->p_llcb;
    EXPECT_EQ(kLl, l->handle);
    // best effort, MPS 0: one block per frame, the whole spare is its own
    EXPECT_EQ(4, l->block_quota);
    // 508 bytes of data + 4 of L2CAP header fill one block; 509 take two: 1 + 2 + 1 blocks
    // go and the fourth frame waits
    for (UINT16 n : {508, 509, 508, 508}) EXPECT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(cid, data(n)));
    EXPECT_EQ(4, ctrl()->blocks_in_flight);
    EXPECT_EQ(4, l->unacked_blocks);
    EXPECT_EQ(1, c->xmit_hold_q.count);
    EXPECT_TRUE(take_acl().empty());  // nothing on BR/EDR
    completed(4, kLl, 1);
    EXPECT_EQ(0, c->xmit_hold_q.count);
    EXPECT_EQ(4, l->unacked_blocks);
    // a report for an unknown handle counts against logical link 0, of which there is none
    completed(4, 0x055, 2);
    EXPECT_EQ(2, ctrl()->blocks_in_flight);
    EXPECT_EQ(4, l->unacked_blocks);
    // a total of 0 stops all sending until the block size is read again
    completed(0, kLl, 4);
    EXPECT_TRUE(ctrl()->waiting_for_blocks);
    EXPECT_EQ(0, l->unacked_blocks);
    L2CA_DataWrite(cid, data(10));
    EXPECT_EQ(1, c->xmit_hold_q.count);
    block_size(1021, 512, 4);
    EXPECT_FALSE(ctrl()->waiting_for_blocks);
    EXPECT_EQ(0, c->xmit_hold_q.count);
    EXPECT_EQ(1, l->unacked_blocks);
    // a logical link with handle 0 takes the reports of unknown handles
    l2c_lcb other{};
    l2c_amp_llcb* zero = l2c_amp_allocate_llcb(1, 0, &other);
    ASSERT_NE(nullptr, zero);
    zero->unacked_blocks = 3;
    completed(4, 0x055, 2);
    EXPECT_EQ(1, zero->unacked_blocks);
    zero->in_use = 0;
    other.p_first_llcb = nullptr;
    // back on BR/EDR the logical link goes and data takes the ACL link again
    ASSERT_TRUE(L2CA_AmpAssignment(cid, 0, kLl));
    EXPECT_EQ(nullptr, c->p_llcb);
    EXPECT_EQ(nullptr, l2c_amp_find_llcb_by_ll_handle(1, kLl));
    L2CA_DataWrite(cid, data(20));
    auto acl = take_acl();
    ASSERT_EQ(1u, acl.size());
    EXPECT_EQ(kHandle, acl[0].handle);
}

TEST_F(L2cAmp, DataWrittenBeforeTheBlockSizeIsKnownGoesOnceItIs) {
    UINT16 cid = open_out(kHandle, kPeer);
    ASSERT_NE(0, cid);
    take_acl();
    ASSERT_TRUE(L2CA_AmpAssignment(cid, 1, kLl));
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, cid);
    EXPECT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(cid, data(100)));
    EXPECT_EQ(1, c->xmit_hold_q.count);
    block_size(1021, 512, 4);
    EXPECT_EQ(4, c->p_llcb->block_quota);
    EXPECT_EQ(0, c->xmit_hold_q.count);
    EXPECT_EQ(1, ctrl()->blocks_in_flight);
}

TEST_F(L2cAmp, ReturningTheLastChannelFreesTheLinkAndTheOthersShareAgain) {
    block_size(1021, 512, 6);
    UINT16 a = open_out(kHandle, kPeer);
    UINT16 b = open_out(kHandle, kPeer);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(L2CA_AmpAssignment(a, 1, 0x31));
    ASSERT_TRUE(L2CA_AmpAssignment(b, 1, 0x32));
    l2c_amp_llcb* la = l2c_amp_find_llcb_by_ll_handle(1, 0x31);
    l2c_amp_llcb* lb = l2c_amp_find_llcb_by_ll_handle(1, 0x32);
    ASSERT_TRUE(la && lb);
    EXPECT_EQ(3, la->block_quota);
    EXPECT_EQ(3, lb->block_quota);
    ASSERT_TRUE(L2CA_AmpAssignment(a, 0, 0x31));
    EXPECT_EQ(nullptr, l2c_amp_find_llcb_by_ll_handle(1, 0x31));
    EXPECT_EQ(6, lb->block_quota);
    EXPECT_FALSE(L2CA_AmpAssignment(0x49, 1, 0x33));  // no such channel
    EXPECT_FALSE(L2CA_AmpRemoveChannel(1, 0x31));
    EXPECT_TRUE(L2CA_AmpRemoveChannel(1, 0x32));
    EXPECT_EQ(nullptr, l2cu_find_ccb_by_cid(NULL, b)->p_llcb);
}

TEST_F(L2cAmp, MoveSignalsOnlyInTheirStates) {
    UINT16 cid = open_out(kHandle, kPeer);
    ASSERT_NE(0, cid);
    take_acl();
    EXPECT_FALSE(L2CA_AmpMoveChanRsp(cid, 0));
    EXPECT_FALSE(L2CA_AmpMoveChanCfm(cid, 0));
    EXPECT_FALSE(L2CA_AmpMoveChannel(0x49, 1));
    EXPECT_TRUE(L2CA_AmpMoveChannel(cid, 5));
    auto req = sig_out(L2CAP_CMD_MOVE_REQ);
    ASSERT_EQ(1u, req.size());
    EXPECT_EQ(cid, req[0].u16(8));
    EXPECT_EQ(5, req[0].bytes[10]);
    EXPECT_EQ(CST_AMP_MOVING, l2cu_find_ccb_by_cid(NULL, cid)->chnl_state);
    EXPECT_TRUE(L2CA_AmpMoveChanCfm(cid, 1));
    EXPECT_EQ(1u, sig_out(L2CAP_CMD_MOVE_CFM).size());
}

}  // namespace
