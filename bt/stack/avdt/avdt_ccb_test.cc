// The signalling channel: commands one at a time, packets cut at the peer's MTU, answers
// matched, time-outs, losses, reconnection and the channel-wide signals answered here.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "avdt_int.h"
#include "btm_int.h"
#include "btu.h"
#include "btu_timer_edge.h"
#include "btm_edge.h"
#include "gki_test_env.h"

namespace {

typedef std::vector<UINT8> Bytes;

struct Written {
    UINT8 type;
    Bytes b;
};
struct ScbEvt {
    UINT8 hdl, evt, err, param;
};
struct Cfm {
    UINT8 evt;
    UINT8 err;
    UINT8 num;
};

std::vector<Written> g_out;
std::vector<ScbEvt> g_scb;
std::vector<Cfm> g_cfm;
std::vector<UINT8> g_ind;
int g_opens, g_closes;
UINT16 g_mtu = 672;
// Returned for each packet written. 1 lets sending go on, 2 reports congestion.
UINT8 g_write_result = 1;

}  // namespace

void avdt_ad_open_req(UINT8, tAVDT_CCB*, tAVDT_SCB*, UINT8) {
    g_opens++;
}
void avdt_ad_close_req(UINT8, tAVDT_CCB*, tAVDT_SCB*) {
    g_closes++;
}
// Takes over the buffer as the real writer would: it copies the payload from behind the offset and
// frees it. Keeping the buffer would drain the pools during the longer tests.
UINT8 avdt_ad_write_req(UINT8 type, tAVDT_CCB*, tAVDT_SCB*, BT_HDR* p) {
    UINT8* d = (UINT8*)(p + 1) + p->offset;
    g_out.push_back({type, Bytes(d, d + p->len)});
    GKI_freebuf(p);
    return g_write_result;
}
UINT16 avdt_ad_sig_peer_mtu(tAVDT_CCB*) {
    return g_mtu;
}
// Records the event and does not run the stream machine. Stream states therefore stay as a test
// set them, and one event cannot set off another. Channel-close events come with NULL data and are
// logged with error 0.
void avdt_scb_event(tAVDT_SCB* p_scb, UINT8 event, void* p_data) {
    tAVDT_MSG* m = (tAVDT_MSG*)p_data;
    g_scb.push_back(
        {(UINT8)(p_scb - avdt_cb.scb + 1), event, m ? m->err_code : (UINT8)0, m ? m->err_param : (UINT8)0});
}

namespace {

const BD_ADDR kPeer = {1, 2, 3, 4, 5, 6};

// Serves as both connection and procedure callback. Connection events carry a small byte array, so
// they must be sorted out before p_data is read as a tAVDT_MSG.
void cback(UINT8, BD_ADDR, UINT8 event, void* p_data) {
    if (event == AVDT_CONNECT_IND_EVT || event == AVDT_DISCONNECT_IND_EVT) {
        g_ind.push_back(event);
        return;
    }
    tAVDT_MSG* m = (tAVDT_MSG*)p_data;
    g_cfm.push_back({event, m->err_code, m->num_sep_info});
}

class AvdtCcb : public ::testing::Test {
  protected:
    tAVDT_CCB* ccb = nullptr;
    tAVDT_SEP_INFO seps[4];
    void SetUp() override {
        GKI_init();
        memset(&avdt_cb, 0, sizeof(avdt_cb));
        bt_edge::btu_timers_reset();
        bt_edge::btm_reset();
        avdt_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
        // cback is registered here as the control callback, which conn_cback falls back to. That
        // is how connection events arrive although no test passes a callback in a connect request.
        avdt_cb.rcb = {672, 4, 4, 2, 0, cback};
        g_out.clear();
        g_scb.clear();
        g_cfm.clear();
        g_ind.clear();
        g_opens = g_closes = 0;
        g_mtu = 672;
        g_write_result = 1;
        avdt_ccb_init();
        ccb = avdt_ccb_alloc(kPeer);
        ASSERT_NE(ccb, nullptr);
        for (int i = 0; i < 2; i++) {  // SEIDs 1 and 2, bound to this link
            avdt_cb.scb[i].allocated = TRUE;
            avdt_cb.scb[i].p_ccb = ccb;
            // Peer SEIDs 5 and 6 differ from the local handles 1 and 2, so a mix-up of the two
            // shows in the bytes sent.
            avdt_cb.scb[i].peer_seid = (UINT8)(i + 5);
        }
    }
    void TearDown() override {
        // Closing the link lets the machine free its queued and pending buffers. NULL data is
        // enough, since no action behind LL_CLOSE reads it.
        if (ccb->allocated) avdt_ccb_event(ccb, AVDT_CCB_LL_CLOSE_EVT, nullptr);
    }
    // Supplies a zeroed event when none is given, because several actions read their data without
    // a NULL test.
    void ev(UINT8 e, tAVDT_CCB_EVT* d = nullptr) {
        tAVDT_CCB_EVT z;
        memset(&z, 0, sizeof(z));
        avdt_ccb_event(ccb, e, d ? d : &z);
    }
    void discover() {
        tAVDT_CCB_EVT e;
        memset(&e, 0, sizeof(e));
        e.p_cback = cback;
        e.p_data = seps;
        e.num_seps = 4;
        ev(AVDT_CCB_API_DISCOVER_REQ_EVT, &e);
    }
    void open() {
        tAVDT_CCB_EVT e;
        memset(&e, 0, sizeof(e));
        ev(AVDT_CCB_LL_OPEN_EVT, &e);
    }
    // Plays a packet from the peer. The buffer is handed over to avdt_msg_ind and is not freed
    // here.
    void rx(const Bytes& b) {
        BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
        p->offset = 8;
        p->len = (UINT16)b.size();
        memcpy((UINT8*)(p + 1) + 8, b.data(), b.size());
        avdt_msg_ind(ccb, p);
    }
    // a stream command through the queue, as the stream machine sends one
    void stream_cmd(UINT8 sig, UINT8 hdl) {
        tAVDT_MSG m;
        memset(&m, 0, sizeof(m));
        m.seid = avdt_cb.scb[hdl - 1].peer_seid;
        avdt_msg_send_cmd(ccb, &hdl, 1, sig, &m);
        // Sends at once when the channel is open. In idle, opening and closing this event has no
        // row, so the command stays queued.
        ev(AVDT_CCB_SENDMSG_EVT);
    }
};

TEST_F(AvdtCcb, DiscoverOpensTheChannelAndGoesOutWhenUp) {
    discover();
    EXPECT_EQ(g_opens, 1);
    EXPECT_EQ(ccb->state, AVDT_CCB_OPENING_ST);
    EXPECT_TRUE(g_out.empty());
    open();
    EXPECT_EQ(ccb->state, AVDT_CCB_OPEN_ST);
    ASSERT_EQ(g_out.size(), 1u);
    // The first byte holds the label in the upper four bits, the packet type in the next two and
    // the message type in the lowest two. Label 0, single packet and command give 0x00.
    EXPECT_EQ(g_out[0].b, (Bytes{0x00, AVDT_SIG_DISCOVER}));
    ASSERT_EQ(g_ind.size(), 1u);
    EXPECT_EQ(g_ind[0], AVDT_CONNECT_IND_EVT);
    EXPECT_TRUE(ccb->timer_entry.active);
    EXPECT_EQ(ccb->timer_entry.event, 62);

    // the answer fills the caller's array; a wrong label is not it
    rx({0x12, AVDT_SIG_DISCOVER, 1 << 2, 0x08});
    EXPECT_TRUE(g_cfm.empty());
    // 0x02 is an accept with label 0, where 0x12 above had label 1. The second entry, (3 << 2) |
    // 2, is SEID 3 with the in-use bit set.
    rx({0x02, AVDT_SIG_DISCOVER, 1 << 2, 0x08, (3 << 2) | 2, 0x00});
    ASSERT_EQ(g_cfm.size(), 1u);
    EXPECT_EQ(g_cfm[0].evt, AVDT_DISCOVER_CFM_EVT);
    EXPECT_EQ(g_cfm[0].err, 0);
    EXPECT_EQ(g_cfm[0].num, 2);
    EXPECT_EQ(seps[1].seid, 3);
    EXPECT_TRUE(seps[1].in_use);
    EXPECT_EQ(ccb->p_curr_cmd, nullptr);
    // Streams are bound to the link, so no idle timer replaces the stopped response timer.
    EXPECT_FALSE(ccb->timer_entry.active && ccb->timer_entry.event == 62);
}

TEST_F(AvdtCcb, SecondCommandWaitsForTheAnswer) {
    discover();
    open();
    stream_cmd(AVDT_SIG_OPEN, 1);
    // OPEN is queued but not sent, as DISCOVER still occupies p_curr_cmd.
    ASSERT_EQ(g_out.size(), 1u);
    rx({0x02, AVDT_SIG_DISCOVER});
    ASSERT_EQ(g_out.size(), 2u);
    // The second command has label 1, hence 0x10, and names the peer's SEID 5 and not handle 1.
    EXPECT_EQ(g_out[1].b, (Bytes{0x10, AVDT_SIG_OPEN, 5 << 2}));
    EXPECT_EQ(ccb->timer_entry.event, 61);  // retransmission time-out for OPEN
    rx({0x12, AVDT_SIG_OPEN});
    ASSERT_FALSE(g_scb.empty());
    EXPECT_EQ(g_scb.back().hdl, 1);
    EXPECT_EQ(g_scb.back().evt, AVDT_SCB_MSG_OPEN_RSP_EVT);
}

// Messages cut at a signalling MTU of 48, and read back whole by reassembly.
TEST_F(AvdtCcb, PacketsCutAtPeerMtu) {
    g_mtu = 48;
    open();
    struct {
        UINT16 body;
        std::vector<UINT8> kinds;  // packet types in order
    } rows[] = {
        {46, {0}},          // peer_mtu - 2: one single of 48 bytes
        {47, {1, 3}},       // one more: start and end
        {45 + 47, {1, 3}},  // start takes 45, the end 47 (< mtu)
        {45 + 48, {1, 2, 3}},
        {45 + 47 * 3 + 10, {1, 2, 2, 2, 3}},
    };
    // Starts at 0 with the fresh channel block and follows the label given to each command.
    UINT8 label = 0;
    // A start packet spends 3 bytes on header, count and signal, leaving 45 of 48 for the body;
    // continue and end spend 1, leaving 47. The last row has 45 + 141 + 10 = 196 bytes: one start,
    // three full continues and an end with 10, five packets in all.
    for (auto& r : rows) {
        g_out.clear();
        tAVDT_MSG m;
        memset(&m, 0, sizeof(m));
        // The SEID byte counts as part of the body, so the data is one byte shorter.
        Bytes data(r.body - 1u);
        for (size_t i = 0; i < data.size(); i++) data[i] = (UINT8)i;
        m.seid = 5;
        m.p_data = data.data();
        m.data_len = (UINT16)data.size();
        UINT8 hdl = 1;
        avdt_msg_send_cmd(ccb, &hdl, 1, AVDT_SIG_SECURITY, &m);
        ev(AVDT_CCB_SENDMSG_EVT);
        ASSERT_EQ(g_out.size(), r.kinds.size()) << r.body;
        BT_HDR* rxm = nullptr;
        BT_HDR* whole = nullptr;
        for (size_t i = 0; i < g_out.size(); i++) {
            const Bytes& b = g_out[i].b;
            EXPECT_LE(b.size(), 48u);
            EXPECT_EQ((b[0] >> 2) & 3, r.kinds[i]) << r.body << " packet " << i;
            EXPECT_EQ(b[0] >> 4, label);
            if (r.kinds[i] == 1) {
                // The start announces the total number of packets, itself included.
                EXPECT_EQ(b[1], r.kinds.size()) << "count in the start";
            }
            if (r.kinds[i] == 2 || r.kinds.size() == 1) {
                EXPECT_EQ(b.size(), 48u);
            }
            BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
            p->offset = 4;
            p->len = (UINT16)b.size();
            memcpy((UINT8*)(p + 1) + 4, b.data(), b.size());
            // rxm keeps the partial message between calls. What matters is the result of the last
            // call, when the end packet completes it.
            whole = avdt_msg_asmbl(&rxm, p);
        }
        ASSERT_NE(whole, nullptr);
        UINT8* d = (UINT8*)(whole + 1) + whole->offset;
        // The message comes back in single-packet form, with 2 bytes for header and signal before
        // the body.
        EXPECT_EQ(whole->len, r.body + 2);
        EXPECT_EQ(d[1], AVDT_SIG_SECURITY);
        EXPECT_EQ(d[2], 5 << 2);
        EXPECT_EQ(0, memcmp(d + 3, data.data(), data.size()));
        GKI_freebuf(whole);
        // answered, so that the next goes out
        rx({(UINT8)((label << 4) | 2), AVDT_SIG_SECURITY});
        // Labels have four bits, so 15 is followed by 0.
        label = (UINT8)((label + 1) & 15);
    }
}

TEST_F(AvdtCcb, SilentPeerFailsTheCommandAndTheNextGoesOut) {
    discover();
    open();
    stream_cmd(AVDT_SIG_OPEN, 1);
    ccb->timer_entry.event = 62;  // the response time-out, as the stack task reports it
    avdt_process_timeout(&ccb->timer_entry);
    ASSERT_EQ(g_cfm.size(), 1u);
    EXPECT_EQ(g_cfm[0].err, AVDT_ERR_TIMEOUT);
    // The time-out row fails DISCOVER and then runs CCB_SND_CMD, which releases the waiting OPEN.
    ASSERT_EQ(g_out.size(), 2u);
    EXPECT_EQ(g_out[1].b[1], AVDT_SIG_OPEN);
    // the retransmission time-out of OPEN fails it at the first expiry
    tAVDT_CCB_EVT e;
    memset(&e, 0, sizeof(e));
    e.err_code = AVDT_ERR_TIMEOUT;
    ev(AVDT_CCB_RET_TOUT_EVT, &e);
    ASSERT_FALSE(g_scb.empty());
    EXPECT_EQ(g_scb.back().evt, AVDT_SCB_MSG_OPEN_REJ_EVT);
    EXPECT_EQ(g_scb.back().err, AVDT_ERR_TIMEOUT);
    EXPECT_EQ(ccb->p_curr_cmd, nullptr);
    // a late answer is not taken
    rx({0x12, AVDT_SIG_OPEN});
    // The label fits the failed OPEN, but with no command outstanding there is nothing to match,
    // so no new stream event is recorded.
    EXPECT_EQ(g_scb.back().evt, AVDT_SCB_MSG_OPEN_REJ_EVT);
}

TEST_F(AvdtCcb, TimeoutRoutesByTimerType) {
    open();
    stream_cmd(AVDT_SIG_OPEN, 1);
    // Goes through the timer entry instead of ev, which also checks that param leads back to the
    // channel block and that the time-out error is filled in.
    ccb->timer_entry.event = BTU_TTYPE_AVDT_CCB_RET;
    avdt_process_timeout(&ccb->timer_entry);
    ASSERT_FALSE(g_scb.empty());
    EXPECT_EQ(g_scb.back().evt, AVDT_SCB_MSG_OPEN_REJ_EVT);
    EXPECT_EQ(g_scb.back().err, AVDT_ERR_TIMEOUT);
    ccb->timer_entry.event = 63;  // idle
    avdt_process_timeout(&ccb->timer_entry);
    // The idle event closes the channel even though two streams are bound: that check is made when
    // the timer is started, not when it expires.
    EXPECT_EQ(ccb->state, AVDT_CCB_CLOSING_ST);
    EXPECT_EQ(g_closes, 1);
}

TEST_F(AvdtCcb, LinkLossFailsPendingAndClosesStreams) {
    // In opening both commands are still in cmd_q. In open DISCOVER is outstanding and CLOSE is
    // queued, so the two passes cover both sources of failed commands.
    for (UINT8 st : {AVDT_CCB_OPENING_ST, AVDT_CCB_OPEN_ST}) {
        SCOPED_TRACE((int)st);
        g_scb.clear();
        g_cfm.clear();
        g_ind.clear();
        if (!ccb->allocated) {
            ccb = avdt_ccb_alloc(kPeer);
            ASSERT_NE(ccb, nullptr);
        }
        discover();
        if (st == AVDT_CCB_OPEN_ST) open();
        stream_cmd(AVDT_SIG_CLOSE, 2);
        ev(AVDT_CCB_LL_CLOSE_EVT);
        ASSERT_GE(g_cfm.size(), 1u);
        EXPECT_EQ(g_cfm[0].err, AVDT_ERR_CONNECT);
        bool close_rej = false, cc_close = false;
        for (auto& s : g_scb) {
            // A failed CLOSE reaches its stream as the normal CLOSE response event with an error
            // code, unlike OPEN, which has a reject event of its own.
            if (s.hdl == 2 && s.evt == AVDT_SCB_MSG_CLOSE_RSP_EVT && s.err == AVDT_ERR_CONNECT)
                close_rej = true;
            if (s.evt == AVDT_SCB_CC_CLOSE_EVT) cc_close = true;
        }
        EXPECT_TRUE(close_rej);
        EXPECT_TRUE(cc_close);
        ASSERT_FALSE(g_ind.empty());
        EXPECT_EQ(g_ind.back(), AVDT_DISCONNECT_IND_EVT);
        // The block is an element of a static array, so it can still be read after it was freed.
        EXPECT_FALSE(ccb->allocated);
        // The next round allocates the first free block, ccb[0], and both streams have to point to
        // it.
        for (int i = 0; i < 2; i++) avdt_cb.scb[i].p_ccb = &avdt_cb.ccb[0];
    }
}

TEST_F(AvdtCcb, RequestWhileClosingReconnects) {
    open();
    ev(AVDT_CCB_IDLE_TOUT_EVT);
    EXPECT_EQ(ccb->state, AVDT_CCB_CLOSING_ST);
    discover();
    EXPECT_TRUE(ccb->reconn);
    ev(AVDT_CCB_LL_CLOSE_EVT);
    EXPECT_TRUE(ccb->allocated);
    EXPECT_EQ(ccb->state, AVDT_CCB_OPENING_ST);
    // One request in total: the first channel came up by LL_OPEN from idle, so this one comes from
    // the reconnection.
    EXPECT_EQ(g_opens, 1);
    g_out.clear();
    open();
    ASSERT_EQ(g_out.size(), 1u);
    // DISCOVER was queued during closing and has survived the loss of the old channel.
    EXPECT_EQ(g_out[0].b[1], AVDT_SIG_DISCOVER);

    // a disconnect while closing cancels the reconnection
    ev(AVDT_CCB_API_DISCONNECT_REQ_EVT);
    discover();
    ev(AVDT_CCB_API_DISCONNECT_REQ_EVT);
    EXPECT_FALSE(ccb->reconn);
    ev(AVDT_CCB_LL_CLOSE_EVT);
    // With reconn cleared the same event frees the block, and the DISCOVER still queued fails on
    // the way.
    EXPECT_FALSE(ccb->allocated);
}

TEST_F(AvdtCcb, IdleTimerOnlyWithoutStreams) {
    open();
    ev(AVDT_CCB_UL_CLOSE_EVT);
    EXPECT_FALSE(ccb->timer_entry.active);  // streams still bound
    for (int i = 0; i < 2; i++) avdt_cb.scb[i].p_ccb = nullptr;
    ev(AVDT_CCB_UL_CLOSE_EVT);
    EXPECT_TRUE(ccb->timer_entry.active);
    EXPECT_EQ(ccb->timer_entry.event, 63);
    // Renewed use of the channel stops the idle timer before it can close the link.
    ev(AVDT_CCB_UL_OPEN_EVT);
    EXPECT_FALSE(ccb->timer_entry.active);
}

// Each row uses its own label, and the answer must repeat it: 0x30 in, 0x32 out. The low two bits
// of the answer are 2 for accept, 3 for reject and 1 for a general reject of an unknown signal.
TEST_F(AvdtCcb, PeerCommandsAnsweredHere) {
    open();
    avdt_cb.scb[0].state = AVDT_SCB_OPEN_ST;
    avdt_cb.scb[1].state = AVDT_SCB_STREAM_ST;
    // Stream 2 is streaming, so its START fails with AVDT_ERR_BAD_STATE (0x31). Its SUSPEND passes
    // the state check and then fails on this mask with AVDT_ERR_NSC (0x19).
    avdt_cb.scb[1].nsc_mask = AVDT_NSC_SUSPEND;
    avdt_cb.scb[0].media_type = 0;
    avdt_cb.scb[0].tsep = AVDT_TSEP_SRC;
    struct {
        const char* name;
        Bytes in;
        Bytes out;
    } rows[] = {
        {"discover", {0x30, 1}, {0x32, 1, 1 << 2, 0x00, 2 << 2, 0x00}},
        {"start open stream", {0x40, 7, 1 << 2}, {0x42, 7}},
        {"start not open", {0x50, 7, 2 << 2}, {0x53, 7, 2 << 2, 0x31}},
        {"start 4 seids", {0x60, 7, 4, 4, 4, 4}, {0x63, 7, 0, 0x11}},
        {"start unknown", {0x70, 7, 9 << 2}, {0x73, 7, 9 << 2, 0x12}},
        {"suspend without support", {0x80, 9, 2 << 2}, {0x83, 9, 2 << 2, 0x19}},
        {"signal 14", {0x90, 14}, {0x91, 14}},
        {"setconfig recovery",
         {0xA0, 3, 1 << 2, 1 << 2, 7, 6, 0, 0, 0xFF, 0xFF, 2, 53, 3, 3, 1, 2, 2},
         {0xA3, 3, 3, 0x1A}},
        {"abort malformed is not rejected", {0xB0, 10}, {}},
        {"getcap unknown", {0xC0, 2, 5 << 2}, {0xC3, 2, 0x12}},
    };
    for (auto& r : rows) {
        g_out.clear();
        rx(r.in);
        // An empty expected answer means that silence is required.
        if (r.out.empty()) {
            EXPECT_TRUE(g_out.empty()) << r.name;
            continue;
        }
        ASSERT_EQ(g_out.size(), 1u) << r.name;
        EXPECT_EQ(g_out[0].b, r.out) << r.name;
    }
    // the accepted START reached its stream
    bool started = false;
    for (auto& s : g_scb)
        if (s.hdl == 1 && s.evt == AVDT_SCB_MSG_START_CMD_EVT) started = true;
    // The response alone would not show this: snd_ss_rsp tells the streams in a separate step.
    EXPECT_TRUE(started);
}

TEST_F(AvdtCcb, ShortRejectAnswersOutstandingWithNotSupported) {
    open();
    stream_cmd(AVDT_SIG_OPEN, 1);
    // A reject this short has no error code to read, so the stream is given AVDT_ERR_NSC instead.
    rx({0x03, AVDT_SIG_OPEN});  // header and signal only
    ASSERT_FALSE(g_scb.empty());
    EXPECT_EQ(g_scb.back().evt, AVDT_SCB_MSG_OPEN_REJ_EVT);
    EXPECT_EQ(g_scb.back().err, AVDT_ERR_NSC);
    EXPECT_EQ(ccb->p_curr_cmd, nullptr);
    // The two packets that follow must leave no event behind, so the log is the evidence that they
    // were dropped.
    gki_test::LogCapture log;
    rx({0x13, AVDT_SIG_OPEN});  // nothing outstanding now
    EXPECT_TRUE(log.has("Cmd not found for rsp"));
    rx({0x01, AVDT_SIG_OPEN});  // a general reject from the peer
    EXPECT_TRUE(log.has("Dropping msg msg_type=1"));
}

TEST_F(AvdtCcb, CongestionHoldsTheRest) {
    g_mtu = 48;
    open();
    g_write_result = 2;  // congested after the first packet
    tAVDT_MSG m;
    memset(&m, 0, sizeof(m));
    Bytes data(100, 0x55);
    m.seid = 5;
    m.p_data = data.data();
    m.data_len = 100;
    UINT8 hdl = 1;
    avdt_msg_send_cmd(ccb, &hdl, 1, AVDT_SIG_SECURITY, &m);
    ev(AVDT_CCB_SENDMSG_EVT);
    // 101 bytes of body need three packets: 45, 47 and 9. The rest stays in p_curr_msg after the
    // first one reports congestion.
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_TRUE(ccb->cong);
    g_write_result = 1;
    tAVDT_CCB_EVT e;
    memset(&e, 0, sizeof(e));
    e.flag = FALSE;
    // Clearing the flag runs CCB_SND_MSG as second action, which continues the held message
    // without a further request.
    ev(AVDT_CCB_LL_CONG_EVT, &e);
    EXPECT_EQ(g_out.size(), 3u);  // start, continue, end
    EXPECT_EQ(ccb->p_curr_msg, nullptr);
}

// An answer to a command that is not outstanding is never read into the running
// procedure's array.
TEST_F(AvdtCcb, UnsolicitedAnswerLeavesTheProcedureAlone) {
    discover();
    open();
    memset(seps, 0xAB, sizeof(seps));
    // The label is 0, the same as that of the outstanding DISCOVER, so the signal alone tells the
    // two apart. Accepting it would write capabilities into seps.
    Bytes getcap = {0x02, AVDT_SIG_GETCAP, 7, 6, 0, 0, 0xFF, 0xFF, 2, 53, 4, 20};
    getcap.resize(getcap.size() + 20, 0xCD);
    rx(getcap);
    // The fill pattern shows any write, even one that would happen to store zeros.
    for (size_t i = 0; i < sizeof(seps); i++) ASSERT_EQ(((UINT8*)seps)[i], 0xAB) << i;
    EXPECT_TRUE(g_cfm.empty());
    EXPECT_NE(ccb->p_curr_cmd, nullptr);  // the DISCOVER still waits
}

// Without a buffer for the copy that answers are matched against, the command fails as
// one without an answer does, and the next one is tried.
TEST_F(AvdtCcb, CommandWithoutCopyFailsAsTimeout) {
    discover();  // queued while the channel opens
    stream_cmd(AVDT_SIG_OPEN, 1);
    std::vector<void*> held;
    // Takes buffers until none is left for a request of this size, so the copy made in
    // avdt_ccb_snd_cmd cannot be allocated.
    for (void* p; (p = GKI_getbuf(64)) != nullptr;) held.push_back(p);
    ASSERT_FALSE(held.empty());
    open();
    // Given back before the checks, so a failing assertion does not leave the pools empty.
    for (void* p : held) GKI_freebuf(p);
    ASSERT_EQ(g_cfm.size(), 1u);
    EXPECT_EQ(g_cfm[0].evt, AVDT_DISCOVER_CFM_EVT);
    EXPECT_EQ(g_cfm[0].err, AVDT_ERR_TIMEOUT);
    // the failed command's own buffer went back to the pool: the next one has its copy
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(g_out[0].b[1], AVDT_SIG_OPEN);
    // OPEN could be copied because failing DISCOVER released a buffer inside the same loop.
    ASSERT_NE(ccb->p_curr_cmd, nullptr);
    EXPECT_EQ(ccb->p_curr_cmd->event, AVDT_SIG_OPEN);
    EXPECT_FALSE(ccb->proc_busy);
}

TEST_F(AvdtCcb, ThirdPeerGetsNoBlock) {
    const BD_ADDR b = {9, 9, 9, 9, 9, 9};
    const BD_ADDR c = {8, 8, 8, 8, 8, 8};
    tAVDT_CCB* second = avdt_ccb_alloc(b);
    ASSERT_NE(second, nullptr);
    gki_test::LogCapture log;
    // The fixture holds one block and this test the second, which uses up the two links.
    EXPECT_EQ(avdt_ccb_alloc(c), nullptr);
    EXPECT_TRUE(log.has("Out of ccbs"));
    EXPECT_EQ(avdt_ccb_by_bd(b), second);
    EXPECT_EQ(avdt_ccb_by_bd(kPeer), ccb);
    // Valid indexes are 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(avdt_ccb_by_idx(2), nullptr);
    // TearDown releases the fixture's block alone, so this one is freed here.
    avdt_ccb_dealloc(second);
}

}  // namespace
