// The RFCOMM transport against a scripted port: reassembly whatever the chunking, the
// length checks, partial writes, flow control and the response timers.
#include <gtest/gtest.h>
#include <string.h>

#include <deque>
#include <vector>

#include "btu.h"
#include "gki_test_env.h"
#include "obx_int.h"
#include "port_edge.h"
#include "btu_timer_edge.h"
#include "port_api.h"

namespace {
// Runs the RFCOMM transport against a scripted port that sets return codes, read chunks and write
// limits, and records what was opened, sent, stopped and closed. The fixture opens a client port
// with a receive MTU of 1000. A receive test puts bytes into g.rx, calls data_event and compares
// the packets collected in got. Those packets belong to the test, so they are freed when a test
// clears got and again at tear-down for what is left.
typedef std::vector<UINT8> Bytes;
// The record is global and outlives a test, so SetUp resets it before opening the port.
bt_edge::PortRecord& g = bt_edge::port;
}  // namespace

namespace {

class ObxRfc : public ::testing::Test {
  protected:
    tOBX_CL_CB* cl = nullptr;
    std::vector<BT_HDR*> got;
    void SetUp() override {
        GKI_init();
        OBX_Init();
        bt_edge::port_reset();
        bt_edge::btu_timers_reset();
        cl = obx_cl_alloc_cb();
        ASSERT_NE(cl, nullptr);
        cl->ll_cb.rx_mtu = 1000;
        ASSERT_EQ(obx_open_port(&cl->ll_cb, nullptr, 3), OBX_SUCCESS);
    }
    void TearDown() override {
        for (BT_HDR* p : got) GKI_freebuf(p);
        // Releases what the transport still holds, such as a half-read packet or one not fully
        // sent.
        obx_free_buf(&cl->ll_cb);
    }
    // One data event: reads packets until none is complete.
    void data_event(tOBX_VERIFY_OPCODE* verify = obx_verify_response) {
        BT_HDR* p;
        while ((p = obx_read_data(&cl->ll_cb, verify)) != nullptr) got.push_back(p);
    }
    static Bytes bytes(BT_HDR* p) {
        const UINT8* d = (const UINT8*)(p + 1) + p->offset;
        return Bytes(d, d + p->len);
    }
    // Builds a response with its total length, head included, in bytes 1 and 2: no headers and
    // code 0x90 give 0x90 0x00 0x03.
    static Bytes rsp(UINT8 code, const Bytes& hdrs) {
        Bytes b = {code, 0, 0};
        b.insert(b.end(), hdrs.begin(), hdrs.end());
        b[1] = (UINT8)(b.size() >> 8);
        b[2] = (UINT8)b.size();
        return b;
    }
};

TEST_F(ObxRfc, OpenSetsUpThePort) {
    EXPECT_EQ(g.mtu, 1001);  // one more than the receive MTU
    EXPECT_FALSE(g.is_server);
    EXPECT_EQ(g.mask, 0x30005u);
    EXPECT_EQ(cl->ll_cb.port_handle, 5);
    // Port handle 5 is stored at index 4, because port handles count from 1.
    EXPECT_EQ(obx_cb.hdl_map[4], cl->ll_cb.handle);
    EXPECT_EQ(obx_port_handle_2cb(5), &cl->ll_cb);
    EXPECT_EQ(obx_port_handle_2cb(6), nullptr);
    // The temporary pointer is set only while the port is being created.
    EXPECT_EQ(obx_cb.p_temp_tb, nullptr);
    // the receive MTU is clamped; a refused port is no resources
    tOBX_CL_CB* c2 = obx_cl_alloc_cb();
    c2->ll_cb.rx_mtu = 60000;
    // The clamp comes before the port is created, so the MTU is corrected even though the open
    // fails.
    g.create_rc = PORT_UNKNOWN_ERROR;
    EXPECT_EQ(obx_open_port(&c2->ll_cb, nullptr, 4), OBX_RESOURCES);
    EXPECT_EQ(c2->ll_cb.rx_mtu, OBX_MAX_MTU);
    EXPECT_EQ(g.mtu, OBX_MAX_MTU + 1);
}

TEST_F(ObxRfc, ReassemblyWhateverTheChunks) {
    // Sixteen bytes in all: a three-byte head, a five-byte connection id header and an eight-byte
    // header holding the text.
    Bytes a = rsp(0xA0, {0xCB, 0, 0, 0, 1, 0x48, 0, 8, 'h', 'e', 'l', 'l', 'o'});
    Bytes b = rsp(0x90, {});
    Bytes stream = a;
    stream.insert(stream.end(), b.begin(), b.end());
    // byte by byte: one byte per data event
    for (UINT8 x : stream) {
        g.rx.push_back(x);
        // One chunk of one byte lets each event deliver a single byte, so all three reading stages
        // are interrupted and resumed.
        g.chunks.assign(1, 1);
        g.reads = 0;
        data_event();
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(bytes(got[0]), a);
    EXPECT_EQ(bytes(got[1]), b);
    UINT8* pre = (UINT8*)(got[0] + 1);
    EXPECT_EQ(pre[OBX_PREFIX_CODE], 0xA0);
    // The event in the prefix must survive reassembly: 0xA0 is an OK confirmation and 0x90 a
    // Continue.
    EXPECT_EQ(pre[OBX_PREFIX_SM_EVT], OBX_OK_CFM_CEVT);
    EXPECT_EQ(((UINT8*)(got[1] + 1))[OBX_PREFIX_SM_EVT], OBX_CONT_CFM_CEVT);
    // everything at once, and in uneven chunks inside one event
    for (auto chunks : {std::vector<UINT16>{}, std::vector<UINT16>{2, 1, 5, 3, 1, 1, 7}}) {
        for (BT_HDR* p : got) GKI_freebuf(p);
        got.clear();
        g.rx.assign(stream.begin(), stream.end());
        g.chunks = chunks;
        g.reads = 0;
        data_event();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(bytes(got[0]), a);
        EXPECT_EQ(bytes(got[1]), b);
    }
    // None of the chunkings may be mistaken for a broken packet, which would have closed the port.
    EXPECT_EQ(g.removed, 0);
}

// Tries both sides of each limit: 3 and 5 pass while 4 does not, and 1000 equals the receive MTU
// while 1001 exceeds it.
TEST_F(ObxRfc, DeclaredLengths) {
    struct {
        UINT16 len;
        bool ok;
    } cases[] = {{0, false}, {1, false}, {2, false},   {3, true},
                 {4, false}, {5, true},  {1000, true}, {1001, false}};
    for (auto& c : cases) {
        for (BT_HDR* p : got) GKI_freebuf(p);
        got.clear();
        // Each case starts without a partial packet or a close count from the one before.
        obx_free_buf(&cl->ll_cb);
        g.removed = 0;
        Bytes b = {0xA0, (UINT8)(c.len >> 8), (UINT8)c.len};
        // Lengths up to 3 send only the head; longer ones are padded so that a packet that passes
        // the check can be completed.
        if (c.len > 3) b.resize(c.len, 0x97);
        g.rx.assign(b.begin(), b.end());
        data_event();
        EXPECT_EQ(got.size(), c.ok ? 1u : 0u) << c.len;
        EXPECT_EQ(g.removed, c.ok ? 0 : 1) << c.len;
        if (c.ok) {
            EXPECT_EQ(got[0]->len, c.len);
        }
    }
}

TEST_F(ObxRfc, ABrokenPacketIsNeverHandedOverLater) {
    // 0x9811 is 38929, far above the MTU of 1000.
    g.rx.assign({0xA0, 0x98, 0x11});  // longer than the receive MTU
    data_event();
    EXPECT_EQ(g.removed, 1);
    EXPECT_EQ(cl->ll_cb.p_rxmsg, nullptr);
    // more bytes before the port is gone: a fresh packet, checked from its first byte
    g.rx.assign({0xA0, 0x00, 0x03});
    data_event();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(bytes(got[0]), (Bytes{0xA0, 0x00, 0x03}));
}

TEST_F(ObxRfc, BadFirstByteClosesThePort) {
    struct {
        UINT8 code;
        tOBX_VERIFY_OPCODE* verify;
        UINT8 evt;
    } cases[] = {
        {0x20, obx_verify_response, OBX_BAD_SM_EVT},  // no final bit
        {0xE2, obx_verify_response, OBX_BAD_SM_EVT},  // unknown code
        {0xE0, obx_verify_response, OBX_FAIL_CFM_CEVT},
        {0xC1, obx_verify_response, OBX_FAIL_CFM_CEVT},
        {0xE1, obx_verify_response, OBX_FAIL_CFM_CEVT},
        {0xA6, obx_verify_response, OBX_OK_CFM_CEVT},
        {0x80, obx_verify_request, OBX_CONNECT_REQ_SEVT},
        {0x00, obx_verify_request, OBX_BAD_SM_EVT},  // Connect without the final bit
        {0x02, obx_verify_request, OBX_PUT_REQ_SEVT},
        {0x83, obx_verify_request, OBX_GET_REQ_SEVT},
        {0x87, obx_verify_request, OBX_SESSION_REQ_SEVT},
        {0x07, obx_verify_request, OBX_BAD_SM_EVT},
        {0xFF, obx_verify_request, OBX_ABORT_REQ_SEVT},
        {0x7F, obx_verify_request, OBX_BAD_SM_EVT},
        {0x84, obx_verify_request, OBX_BAD_SM_EVT},
    };
    for (auto& c : cases) {
        // The verify functions are called directly here, with a bare prefix, and have to write
        // both the code and the event into it.
        UINT8 pre[4] = {0};
        EXPECT_EQ(c.verify(c.code, pre), c.evt) << std::hex << (int)c.code;
        EXPECT_EQ(pre[OBX_PREFIX_SM_EVT], c.evt);
        EXPECT_EQ(pre[OBX_PREFIX_CODE], c.code);
    }
    // The length of 3 is valid, so only the first byte can be the cause of the close.
    g.rx.assign({0x20, 0, 3});
    data_event();
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(g.removed, 1);
}

TEST_F(ObxRfc, PartialWriteResumes) {
    BT_HDR* p = OBX_HdrInit(cl->ll_cb.handle, 660);
    Bytes body(150, 0x42);
    // Room for the opcode and length is claimed first, so the body goes behind them; both are
    // filled in afterwards.
    p->len = 3;
    ASSERT_TRUE(OBX_AddBodyHdr(p, body.data(), (UINT16)body.size(), TRUE));
    UINT8* d = (UINT8*)(p + 1) + p->offset;
    d[0] = 0x82;
    obx_adjust_packet_len(p);
    // Copied beforehand, because sending moves the packet's offset and frees it at the end.
    Bytes whole = bytes(p);
    cl->ll_cb.p_txmsg = p;
    g.write_limit = 40;
    EXPECT_FALSE(obx_rfc_snd_msg(&cl->ll_cb));
    EXPECT_EQ(g.tx.size(), 40u);
    EXPECT_EQ(cl->ll_cb.p_txmsg, p);
    // A write that takes nothing counts as partial too: the packet has to stay for the next try.
    g.write_limit = 0;  // nothing taken while the peer holds us
    EXPECT_FALSE(obx_rfc_snd_msg(&cl->ll_cb));
    g.write_limit = 0xFFFF;
    EXPECT_TRUE(obx_rfc_snd_msg(&cl->ll_cb));
    // Three calls together must send each byte once and in order.
    EXPECT_EQ(g.tx, whole);
    EXPECT_EQ(cl->ll_cb.p_txmsg, nullptr);
}

TEST_F(ObxRfc, ResponseTimers) {
    BT_HDR* p = OBX_HdrInit(cl->ll_cb.handle, 255);
    UINT8* d = (UINT8*)(p + 1) + p->offset;
    d[0] = 0x81;
    d[1] = 0;
    d[2] = 3;
    p->len = 3;
    cl->ll_cb.p_txmsg = p;
    obx_start_timer(&cl->ll_cb);
    d[0] = 0x82;
    obx_start_timer(&cl->ll_cb);
    obx_cb.timeout_val = 0;
    obx_start_timer(&cl->ll_cb);
    // The third start adds no entry, since a timeout_val of 0 turns the response timer off.
    // Connect, 0x81 after 0x80, is not covered here: the two entries are for 0x81 with 5 and 0x82
    // with 60.
    ASSERT_EQ(bt_edge::btu_timers.started.size(), 2u);
    EXPECT_EQ(bt_edge::btu_timers.started[0], std::make_pair((UINT16)BTU_TTYPE_OBX_CLIENT_TO, (UINT32)5));
    EXPECT_EQ(bt_edge::btu_timers.started[1], std::make_pair((UINT16)BTU_TTYPE_OBX_CLIENT_TO, (UINT32)60));
}

TEST_F(ObxRfc, FlowStopsThePeerAboveThreeQueued) {
    for (int i = 0; i < 4; i++) {
        BT_HDR* p = OBX_HdrInit(0, 255);
        obx_queue_rx(&cl->ll_cb, p);
        // The first three packets leave the peer running; the fourth, at index 3, stops it.
        EXPECT_EQ(g.flow.size(), i < 3 ? 0u : 1u) << i;
    }
    EXPECT_FALSE(g.flow[0]);
    EXPECT_TRUE(cl->ll_cb.stopped);
    // the application takes them: the peer may send again, once
    while (void* p = GKI_dequeue(&cl->ll_cb.rx_q)) GKI_freebuf(p);
    // The packets were taken from the queue directly, so the counter that flow control reads has
    // to be reset by hand.
    cl->ll_cb.rx_q_count = 0;
    obx_flow_control(&cl->ll_cb);
    // The second call must add nothing, because the peer is no longer marked as stopped.
    obx_flow_control(&cl->ll_cb);
    ASSERT_EQ(g.flow.size(), 2u);
    EXPECT_TRUE(g.flow[1]);
}

TEST_F(ObxRfc, ConnectionIdsSkipClientIdsAndTheLastValue) {
    cl->conn_id = 2;
    // The counter stands at 1 after OBX_Init; 2 is taken by the client, so 3 is the next free id.
    EXPECT_EQ(obx_sr_get_next_conn_id(), 3u);
    obx_cb.next_conn_id = 0xFFFFFFFD;
    EXPECT_EQ(obx_sr_get_next_conn_id(), 0xFFFFFFFEu);
    // After 0xFFFFFFFE both 0xFFFFFFFF and 0 are passed over, and the numbering goes on at 1.
    EXPECT_EQ(obx_sr_get_next_conn_id(), 1u);
}

}  // namespace
