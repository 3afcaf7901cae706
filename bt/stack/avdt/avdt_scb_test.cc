// Streams end to end through AVDTP over a stand-in L2CAP: the source's procedure from
// discovery to close, the acceptor's answers given by AVDTP itself, the interface's
// refusals and the transport timer.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "avdt_int.h"
#include "btm_int.h"
#include "btu.h"
#include "gki_test_env.h"
#include "l2c_api.h"
#include "l2ca_edge.h"

const l2c_appl_info* avdt_l2c_appl_info(void);

namespace {

typedef std::vector<UINT8> Bytes;
using Out = bt_edge::L2caSdu;
// err and mtu stay 0 for events that carry neither, so an err of 0 does not by itself prove that
// an error code was delivered.
struct Evt {
    UINT8 hdl, evt, err;
    UINT16 mtu;
};

// what AVDTP asked of L2CAP
auto& g_out = bt_edge::l2ca.out;
auto& g_conn_req = bt_edge::l2ca.connect_lcids;
auto& g_disc = bt_edge::l2ca.discs;
auto& g_conn_rsp = bt_edge::l2ca.rsps;  // lcid, result
// Both callbacks append here in order of arrival, which lets tests count events as well as look
// for them.
std::vector<Evt> g_evt;
// Holds the transaction label of each configuration indication; a test hands it back to
// AVDT_ConfigRsp so that the answer carries the label of the request.
std::vector<UINT8> g_cfg_err;
// The security request still waiting for its result, or NULL when there is none.
tBTM_SEC_CBACK* g_sec_cb;
UINT16 g_route_first, g_route_last;
tBTU_TIMER_CALLBACK* g_route_cb;

}  // namespace

// The request is left pending and its callback kept, so a connecting channel goes no further until
// up_out() or up_in() reports success.
UINT8 btm_sec_mx_access_request(BD_ADDR, UINT16, BOOLEAN, UINT32, UINT32, tBTM_SEC_CBACK* cb, void*) {
    g_sec_cb = cb;
    return BTM_CMD_STARTED;
}
void BTM_SetOutService(const BD_ADDR, UINT8, UINT32) {}
BOOLEAN BTM_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT16, UINT16, UINT32, UINT32) {
    return TRUE;
}
// No time passes here. The entry only records what was asked for, and a test lets a timer expire
// by calling avdt_process_timeout on it.
void btu_start_timer(tGKI_TIMER_LIST_ENTRY* p, UINT16 type, UINT32 secs) {
    p->event = type;
    p->ticks = secs;
    p->active = 1;
}
void btu_stop_timer(tGKI_TIMER_LIST_ENTRY* p) {
    p->active = 0;
}
BOOLEAN btu_route_timer_types(UINT16 first, UINT16 last, BOOLEAN, tBTU_TIMER_CALLBACK* cb) {
    g_route_first = first;
    g_route_last = last;
    g_route_cb = cb;
    return TRUE;
}
void DispAvdtMsg(BT_HDR*, BOOLEAN) {}

namespace {

BD_ADDR kPeer = {1, 2, 3, 4, 5, 6};
// Filled when the peer's answer arrives, after the request has returned, so these results must not
// live on the stack of a finished call.
tAVDT_SEP_INFO g_seps[4];
tAVDT_CFG g_caps;

void ctrl_cback(UINT8 hdl, BD_ADDR, UINT8 event, void* p_data) {
    UINT8 err = 0;
    // p_data is read as a tAVDT_MSG for these two confirms only; other control events are recorded
    // with err 0.
    if (event == AVDT_DISCOVER_CFM_EVT || event == AVDT_GETCAP_CFM_EVT) err = ((tAVDT_MSG*)p_data)->err_code;
    g_evt.push_back({hdl, event, err, 0});
}

void strm_cback(UINT8 hdl, BD_ADDR, UINT8 event, void* p_data) {
    Evt e = {hdl, event, 0, 0};
    // Open events come with a tAVDT_OPEN, which also carries the peer's MTU, so they are sorted
    // out before the general tAVDT_MSG case. The report channel events are not read at all.
    if (event == AVDT_OPEN_CFM_EVT || event == AVDT_OPEN_IND_EVT) {
        e.err = ((tAVDT_OPEN*)p_data)->err_code;
        e.mtu = ((tAVDT_OPEN*)p_data)->peer_mtu;
    } else if (p_data != NULL && event != AVDT_REPORT_CONN_EVT && event != AVDT_REPORT_DISCONN_EVT) {
        e.err = ((tAVDT_MSG*)p_data)->err_code;
    }
    if (event == AVDT_CONFIG_IND_EVT) g_cfg_err.push_back(((tAVDT_MSG*)p_data)->label);
    g_evt.push_back(e);
}

// SBC: 44.1 kHz joint stereo, 16 blocks, 8 subbands, loudness, bitpool 2..53
const UINT8 kSbc[] = {6, 0, 0, 0x21, 0x15, 2, 53};

// hdl is the end point under test. Helpers such as scb() and open_source() work on it, so a test
// that creates its own stream must store the handle here first.
class AvdtScb : public ::testing::Test {
  protected:
    const l2c_appl_info* l2c = avdt_l2c_appl_info();
    UINT8 hdl = 0;
    void SetUp() override {
        GKI_init();
        // AVDTP keeps its state in this global, which outlives a test. Without the clearing,
        // streams left by one test would use up the blocks the next one needs.
        memset(&avdt_cb, 0, sizeof(avdt_cb));
        bt_edge::l2ca_reset();
        g_evt.clear();
        g_cfg_err.clear();
        tAVDT_REGISTRATION reg = {672, 4, 4, 2, 0};
        AVDT_Register(&reg, ctrl_cback);
        // Set after the memset, which would otherwise wipe it.
        avdt_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
    }
    // The defaults give a source with media transport only. A test passes nsc to mark commands the
    // end point does not support, and psc to add services such as reporting.
    UINT8 create(UINT8 tsep = AVDT_TSEP_SRC, UINT16 nsc = 0, UINT16 psc = AVDT_PSC_TRANS) {
        tAVDT_STREAM_CREATE cs;
        memset(&cs, 0, sizeof(cs));
        memcpy(cs.cfg.codec_info, kSbc, sizeof(kSbc));
        cs.cfg.num_codec = 1;
        cs.cfg.psc_mask = psc;
        cs.p_ctrl_cback = strm_cback;
        cs.mtu = 672;
        cs.tsep = tsep;
        cs.nsc_mask = nsc;
        UINT8 h = 0;
        // An EXPECT is used because an ASSERT cannot stand in a function that returns a value;
        // after a failed creation the function still returns h.
        EXPECT_EQ(AVDT_CreateStream(&h, &cs), AVDT_SUCCESS);
        return h;
    }
    // the outgoing channel lcid through connection, security and configuration
    void up_out(UINT16 lcid, UINT16 peer_mtu = 672) {
        l2c->pL2CA_ConnectCfm_Cb(lcid, 0);
        // Only a channel that asked for security has a callback waiting. A media channel that did
        // not ask goes straight to configuration.
        if (g_sec_cb) {
            tBTM_SEC_CBACK* cb = g_sec_cb;
            // Cleared before the call, so that a new request made from inside the callback is not
            // wiped afterwards.
            g_sec_cb = NULL;
            cb(kPeer, NULL, BTM_SUCCESS);
        }
        configure(lcid, peer_mtu);
    }
    // A channel is usable only when both directions are configured: first the peer's request,
    // which carries its MTU, then the confirm of this side's own request.
    void configure(UINT16 lcid, UINT16 peer_mtu) {
        l2c_cfg_info c;
        memset(&c, 0, sizeof(c));
        c.mtu_present = TRUE;
        c.mtu = peer_mtu;
        l2c->pL2CA_ConfigInd_Cb(lcid, &c);
        // Zeroed again so that the confirm has result 0, success, and no MTU left over from the
        // indication.
        memset(&c, 0, sizeof(c));
        l2c->pL2CA_ConfigCfm_Cb(lcid, &c);
    }
    // the peer connects a channel
    void up_in(UINT16 lcid, UINT8 id = 1) {
        l2c->pL2CA_ConnectInd_Cb(kPeer, lcid, AVDT_PSM, id);
        if (g_sec_cb) {
            tBTM_SEC_CBACK* cb = g_sec_cb;
            g_sec_cb = NULL;
            cb(kPeer, NULL, BTM_SUCCESS);
        }
        // Runs even when AVDTP has just refused the connection, as with 0x41 in
        // AcceptorAnsweredByAvdtpItself; a refused channel must take these callbacks without
        // effect on the stream.
        configure(lcid, 672);
    }
    // Delivers one packet as L2CAP would: the payload starts p->offset bytes after the header, and
    // the buffer belongs to AVDTP once the callback is called, so it is not freed here.
    void rx(UINT16 lcid, const Bytes& b) {
        BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
        p->offset = 8;
        p->len = (UINT16)b.size();
        memcpy((UINT8*)(p + 1) + 8, b.data(), b.size());
        l2c->pL2CA_DataInd_Cb(lcid, p);
    }
    // The reference points into the output list and holds only until AVDTP sends again, so read it
    // before the next step. With no output the test fails and gets an empty packet, since back()
    // on an empty vector is undefined.
    const Out& last() {
        EXPECT_FALSE(g_out.empty());
        static Out none;
        return g_out.empty() ? none : g_out.back();
    }
    // An err of 0xFF matches any error code. has_evt(AVDT_OPEN_CFM_EVT) therefore accepts a failed
    // open too, while adding 0 demands success.
    bool has_evt(UINT8 evt, UINT8 err = 0xFF) {
        for (auto& e : g_evt)
            if (e.evt == evt && (err == 0xFF || e.err == err)) return true;
        return false;
    }
    // Looked up afresh each time, because the block may have been freed since; the result is then
    // null.
    tAVDT_SCB* scb() { return avdt_scb_by_hdl(hdl); }
    // source: configured, opened and its media channel up (signalling 0x40, media 0x41)
    void open_source() {
        hdl = create();
        tAVDT_CFG cfg;
        memset(&cfg, 0, sizeof(cfg));
        memcpy(cfg.codec_info, kSbc, sizeof(kSbc));
        cfg.num_codec = 1;
        cfg.psc_mask = AVDT_PSC_TRANS;
        // There is no signalling channel yet, so the request is kept and SETCONFIG goes out only
        // when up_out(0x40) has finished.
        ASSERT_EQ(AVDT_OpenReq(hdl, kPeer, 2, &cfg), AVDT_SUCCESS);
        up_out(0x40);
        ASSERT_EQ(last().b[1], AVDT_SIG_SETCONFIG);
        // A SEID sits in the upper six bits of its octet, so SEID 2 is sent as 2 << 2 = 8. The
        // peer's end point comes first, then this side's handle.
        EXPECT_EQ(last().b[2], 2 << 2);
        EXPECT_EQ(last().b[3], hdl << 2);
        // The label is the upper four bits of the first octet, and an answer must repeat it. The
        // low two bits give the kind: a request 0x20 is accepted with 0x22 and rejected with 0x23.
        UINT8 lbl = last().b[0] & 0xF0;
        rx(0x40, {(UINT8)(lbl | 0x02), AVDT_SIG_SETCONFIG});
        // OPEN follows by itself
        ASSERT_EQ(last().b, (Bytes{(UINT8)(lbl + 0x10), AVDT_SIG_OPEN, 2 << 2}));
        EXPECT_EQ(scb()->state, AVDT_SCB_CONF_ST);
        // Each new request takes the next label, hence lbl + 0x10 for OPEN. As initiator this side
        // connects the media channel once OPEN is accepted.
        rx(0x40, {(UINT8)((lbl + 0x10) | 0x02), AVDT_SIG_OPEN});
        ASSERT_EQ(g_conn_req.back(), 0x41);
        EXPECT_EQ(scb()->state, AVDT_SCB_OPENING_ST);
        EXPECT_TRUE(scb()->timer_entry.active);
        EXPECT_FALSE(has_evt(AVDT_OPEN_CFM_EVT));  // only once the media channel is up
        // 600 differs from the 672 used elsewhere, so the check below shows that the confirm
        // reports the peer's value and not our own.
        up_out(0x41, 600);
        EXPECT_EQ(scb()->state, AVDT_SCB_OPEN_ST);
        EXPECT_FALSE(scb()->timer_entry.active);
        ASSERT_TRUE(has_evt(AVDT_OPEN_CFM_EVT, 0));
        for (auto& e : g_evt) {
            if (e.evt == AVDT_OPEN_CFM_EVT) {
                EXPECT_EQ(e.mtu, 600);
            }
        }
    }
    // Gives the label of the packet sent last, not the one to come. Call it after the request
    // whose answer is being built.
    UINT8 next_label() { return (UINT8)(last().b[0] & 0xF0); }
};

TEST_F(AvdtScb, RegisterRoutesTheTimers) {
    EXPECT_EQ(g_route_first, BTU_TTYPE_AVDT_CCB_RET);
    EXPECT_EQ(g_route_last, BTU_TTYPE_AVDT_SCB_TC);
    EXPECT_EQ(g_route_cb, avdt_process_timeout);
}

TEST_F(AvdtScb, SourceFromDiscoveryToClose) {
    ASSERT_EQ(AVDT_DiscoverReq(kPeer, g_seps, 4, ctrl_cback), AVDT_SUCCESS);
    // The first request is still outstanding, even though its channel is not up, and a second one
    // is turned away rather than queued.
    EXPECT_EQ(AVDT_DiscoverReq(kPeer, g_seps, 4, ctrl_cback), AVDT_BUSY);
    up_out(0x40);
    ASSERT_EQ(last().b, (Bytes{0x00, AVDT_SIG_DISCOVER}));
    // The first octet is SEID 2 with the in-use bit clear; 0x08 in the second sets the bit that
    // marks a sink.
    rx(0x40, {0x02, AVDT_SIG_DISCOVER, 2 << 2, 0x08});
    ASSERT_TRUE(has_evt(AVDT_DISCOVER_CFM_EVT, 0));
    EXPECT_EQ(g_seps[0].seid, 2);
    EXPECT_EQ(g_seps[0].tsep, AVDT_TSEP_SNK);
    ASSERT_EQ(AVDT_GetAllCapReq(kPeer, 2, &g_caps, ctrl_cback), AVDT_SUCCESS);
    ASSERT_EQ(last().b, (Bytes{0x10, AVDT_SIG_GET_ALLCAP, 2 << 2}));
    // Capabilities are a category, a length and that many bytes: 1, 0 is media transport without
    // data, and 7, 6 is the codec with six bytes.
    rx(0x40, {0x12, AVDT_SIG_GET_ALLCAP, 1, 0, 7, 6, 0, 0, 0xFF, 0xFF, 2, 53});
    ASSERT_TRUE(has_evt(AVDT_GETCAP_CFM_EVT, 0));
    EXPECT_EQ(g_caps.codec_info[3], 0xFF);

    hdl = create();
    tAVDT_CFG cfg;
    memset(&cfg, 0, sizeof(cfg));
    memcpy(cfg.codec_info, kSbc, sizeof(kSbc));
    cfg.num_codec = 1;
    cfg.psc_mask = AVDT_PSC_TRANS;
    ASSERT_EQ(AVDT_OpenReq(hdl, kPeer, 2, &cfg), AVDT_SUCCESS);
    // Label 2, the peer's SEID, our SEID, then the configuration in the same category and length
    // form: transport first, codec after it.
    EXPECT_EQ(last().b, (Bytes{0x20, AVDT_SIG_SETCONFIG, 2 << 2, (UINT8)(hdl << 2), 1, 0, 7, 6, 0, 0, 0x21,
                               0x15, 2, 53}));
    rx(0x40, {0x22, AVDT_SIG_SETCONFIG});
    EXPECT_EQ(last().b, (Bytes{0x30, AVDT_SIG_OPEN, 2 << 2}));
    rx(0x40, {0x32, AVDT_SIG_OPEN});
    up_out(0x41, 895);
    ASSERT_TRUE(has_evt(AVDT_OPEN_CFM_EVT, 0));

    ASSERT_EQ(AVDT_StartReq(&hdl, 1), AVDT_SUCCESS);
    EXPECT_EQ(last().b, (Bytes{0x40, AVDT_SIG_START, 2 << 2}));
    rx(0x40, {0x42, AVDT_SIG_START});
    ASSERT_TRUE(has_evt(AVDT_START_CFM_EVT, 0));
    EXPECT_EQ(scb()->state, AVDT_SCB_STREAM_ST);

    // media: RTP version 2, sequence from 0, the time stamp as written, SSRC media | codec
    for (UINT32 i = 0; i < 2; i++) {
        BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
        // Leaves room in front of the payload for the 12-byte media header that goes out ahead of
        // it.
        p->offset = 40;
        p->len = 3;
        memcpy((UINT8*)(p + 1) + 40, "\x01\x9c\x00", 3);
        ASSERT_EQ(AVDT_WriteReq(hdl, p, 512 * i, 96), AVDT_SUCCESS);
    }
    ASSERT_EQ(last().lcid, 0x41);
    // This is the second packet: sequence number 1, time stamp 512 = 0x0200 as 0, 0, 2, 0, and
    // four zero bytes of SSRC. The 12 header bytes and 3 of payload make 15.
    EXPECT_EQ(last().b, (Bytes{0x80, 96, 0, 1, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0x9c, 0}));
    EXPECT_EQ(
        std::count_if(g_evt.begin(), g_evt.end(), [](const Evt& e) { return e.evt == AVDT_WRITE_CFM_EVT; }),
        2);

    ASSERT_EQ(AVDT_SuspendReq(&hdl, 1), AVDT_SUCCESS);
    EXPECT_EQ(last().b, (Bytes{0x50, AVDT_SIG_SUSPEND, 2 << 2}));
    rx(0x40, {0x52, AVDT_SIG_SUSPEND});
    ASSERT_TRUE(has_evt(AVDT_SUSPEND_CFM_EVT, 0));
    EXPECT_EQ(scb()->state, AVDT_SCB_OPEN_ST);

    ASSERT_EQ(AVDT_CloseReq(hdl), AVDT_SUCCESS);
    EXPECT_EQ(last().b, (Bytes{0x60, AVDT_SIG_CLOSE, 2 << 2}));
    rx(0x40, {0x62, AVDT_SIG_CLOSE});
    ASSERT_EQ(g_disc.back(), 0x41);
    // The peer's acceptance only starts the disconnection. The confirm waits until L2CAP reports
    // the media channel gone, so the upper layer cannot reopen too early.
    EXPECT_FALSE(has_evt(AVDT_CLOSE_CFM_EVT));
    l2c->pL2CA_DisconnectCfm_Cb(0x41, 0);
    ASSERT_TRUE(has_evt(AVDT_CLOSE_CFM_EVT, 0));
    EXPECT_EQ(scb()->state, AVDT_SCB_IDLE_ST);
    // The block still exists, as scb() shows; only the binding to the peer is dropped, and the
    // same handle can be opened again.
    EXPECT_FALSE(scb()->in_use);
    // the channel no stream uses waits for its idle time-out
    tAVDT_CCB* c = avdt_ccb_by_bd(kPeer);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->timer_entry.active);
    EXPECT_EQ(c->timer_entry.event, 63);
}

TEST_F(AvdtScb, AcceptorAnsweredByAvdtpItself) {
    hdl = create(AVDT_TSEP_SNK, AVDT_NSC_SUSPEND);
    up_in(0x40);
    ASSERT_EQ(g_conn_rsp.back(), (std::pair<UINT16, UINT16>(0x40, 0)));
    // a media connection before any OPEN is refused with no resources... (2)
    up_in(0x41, 2);
    EXPECT_EQ(g_conn_rsp.back(), (std::pair<UINT16, UINT16>(0x41, 2)));
    // OPEN before configuration: bad state
    rx(0x40, {0x00, AVDT_SIG_OPEN, (UINT8)(hdl << 2)});
    // 0x03 is label 0 with the reject bits, followed by the error code alone. The stream is
    // untouched and can still be configured below.
    EXPECT_EQ(last().b, (Bytes{0x03, AVDT_SIG_OPEN, AVDT_ERR_BAD_STATE}));
    // In the peer's request our SEID comes first and the peer's own, 5, second.
    rx(0x40, {0x10, AVDT_SIG_SETCONFIG, (UINT8)(hdl << 2), 5 << 2, 1, 0, 7, 6, 0, 0, 0x21, 0x15, 2, 53});
    ASSERT_TRUE(has_evt(AVDT_CONFIG_IND_EVT));
    size_t n = g_out.size();
    ASSERT_EQ(AVDT_ConfigRsp(hdl, g_cfg_err.back(), 0, 0), AVDT_SUCCESS);
    // Exactly one packet: the acceptor sends its answer and leaves OPEN to the peer, unlike a
    // source, which goes on to OPEN by itself.
    ASSERT_EQ(g_out.size(), n + 1);
    EXPECT_EQ(last().b, (Bytes{0x12, AVDT_SIG_SETCONFIG}));
    // a second configuration: in use
    rx(0x40, {0x20, AVDT_SIG_SETCONFIG, (UINT8)(hdl << 2), 5 << 2, 1, 0, 7, 6, 0, 0, 0x21, 0x15, 2, 53});
    // A SETCONFIG reject has a category octet before the error; 0 stands there when no single
    // category is to blame.
    EXPECT_EQ(last().b, (Bytes{0x23, AVDT_SIG_SETCONFIG, 0, AVDT_ERR_IN_USE}));
    // GET_CONFIGURATION answered with the configuration in force
    rx(0x40, {0x30, AVDT_SIG_GETCONFIG, (UINT8)(hdl << 2)});
    EXPECT_EQ(last().b, (Bytes{0x32, AVDT_SIG_GETCONFIG, 1, 0, 7, 6, 0, 0, 0x21, 0x15, 2, 53}));
    rx(0x40, {0x40, AVDT_SIG_OPEN, (UINT8)(hdl << 2)});
    EXPECT_EQ(last().b, (Bytes{0x42, AVDT_SIG_OPEN}));
    EXPECT_EQ(scb()->state, AVDT_SCB_OPENING_ST);
    // The same kind of connection was refused earlier on 0x41. It is accepted now because OPEN has
    // put the stream in the opening state, where a media channel is expected.
    up_in(0x42, 3);
    EXPECT_EQ(g_conn_rsp.back(), (std::pair<UINT16, UINT16>(0x42, 0)));
    ASSERT_TRUE(has_evt(AVDT_OPEN_IND_EVT, 0));
    rx(0x40, {0x50, AVDT_SIG_START, (UINT8)(hdl << 2)});
    EXPECT_EQ(last().b, (Bytes{0x52, AVDT_SIG_START}));
    ASSERT_TRUE(has_evt(AVDT_START_IND_EVT));
    // SUSPEND of a stream end point registered without it: 0x19 with its SEID
    rx(0x40, {0x60, AVDT_SIG_SUSPEND, (UINT8)(hdl << 2)});
    EXPECT_EQ(last().b, (Bytes{0x63, AVDT_SIG_SUSPEND, (UINT8)(hdl << 2), AVDT_ERR_NSC}));
    // ABORT answered, the media channel closed, the stream idle again
    rx(0x40, {0x70, AVDT_SIG_ABORT, (UINT8)(hdl << 2)});
    EXPECT_EQ(last().b, (Bytes{0x72, AVDT_SIG_ABORT}));
    // The answer to ABORT does not end the stream. It stays in closing until the media channel is
    // gone, which here is the peer's disconnection.
    EXPECT_EQ(scb()->state, AVDT_SCB_CLOSING_ST);
    l2c->pL2CA_DisconnectInd_Cb(0x42, TRUE);
    EXPECT_EQ(scb()->state, AVDT_SCB_IDLE_ST);
    ASSERT_TRUE(has_evt(AVDT_CLOSE_IND_EVT));
}

TEST_F(AvdtScb, AcceptorClosesOnPeerClose) {
    hdl = create(AVDT_TSEP_SNK);
    up_in(0x40);
    rx(0x40, {0x10, AVDT_SIG_SETCONFIG, (UINT8)(hdl << 2), 5 << 2, 1, 0, 7, 6, 0, 0, 0x21, 0x15, 2, 53});
    // The label is 1, the upper half of the 0x10 that began the peer's request.
    AVDT_ConfigRsp(hdl, 1, 0, 0);
    rx(0x40, {0x20, AVDT_SIG_OPEN, (UINT8)(hdl << 2)});
    up_in(0x41, 2);
    rx(0x40, {0x30, AVDT_SIG_CLOSE, (UINT8)(hdl << 2)});
    EXPECT_EQ(last().b, (Bytes{0x32, AVDT_SIG_CLOSE}));
    EXPECT_EQ(scb()->state, AVDT_SCB_CLOSING_ST);
    // The peer is expected to drop the media channel; the timer runs while the stream waits for
    // that.
    EXPECT_TRUE(scb()->timer_entry.active);
    l2c->pL2CA_DisconnectInd_Cb(0x41, TRUE);
    ASSERT_TRUE(has_evt(AVDT_CLOSE_IND_EVT, 0));
    EXPECT_EQ(scb()->state, AVDT_SCB_IDLE_ST);
}

TEST_F(AvdtScb, ConfigurationRefusedByTheUpperLayer) {
    hdl = create(AVDT_TSEP_SNK);
    up_in(0x40);
    rx(0x40, {0x10, AVDT_SIG_SETCONFIG, (UINT8)(hdl << 2), 5 << 2, 1, 0, 7, 6, 0, 0, 0x21, 0x15, 2, 53});
    // AVDTP sends the category first and the error second, the reverse of the argument order here.
    ASSERT_EQ(AVDT_ConfigRsp(hdl, 1, AVDT_ERR_UNSUP_CFG, AVDT_CAT_CODEC), AVDT_SUCCESS);
    EXPECT_EQ(last().b, (Bytes{0x13, AVDT_SIG_SETCONFIG, AVDT_CAT_CODEC, AVDT_ERR_UNSUP_CFG}));
    EXPECT_FALSE(scb()->in_use);
    // The refusal released the stream, so there is no longer a peer request to answer.
    EXPECT_EQ(AVDT_ConfigRsp(hdl, 1, 0, 0), AVDT_BAD_HANDLE);
    // another codec type than the end point's: 0x29
    rx(0x40, {0x20, AVDT_SIG_SETCONFIG, (UINT8)(hdl << 2), 5 << 2, 1, 0, 7, 6, 0, 2, 0x21, 0x15, 2, 53});
    // AVDTP rejects this one by itself, without waiting for AVDT_ConfigRsp.
    EXPECT_EQ(last().b, (Bytes{0x23, AVDT_SIG_SETCONFIG, 0, AVDT_ERR_UNSUP_CFG}));
}

TEST_F(AvdtScb, InterfaceRefusals) {
    tAVDT_STREAM_CREATE cs;
    memset(&cs, 0, sizeof(cs));
    cs.p_ctrl_cback = strm_cback;
    cs.cfg.psc_mask = AVDT_PSC_RECOV;
    UINT8 h = 0;
    EXPECT_EQ(AVDT_CreateStream(&h, &cs), AVDT_BAD_PARAMS);
    cs.cfg.psc_mask = AVDT_PSC_TRANS;
    cs.p_ctrl_cback = NULL;
    EXPECT_EQ(AVDT_CreateStream(&h, &cs), AVDT_BAD_PARAMS);
    hdl = create();
    create();
    create();
    // The callback is put back so that the missing block is the only reason left for refusal: the
    // three streams above have taken all of them.
    cs.p_ctrl_cback = strm_cback;
    EXPECT_EQ(AVDT_CreateStream(&h, &cs), AVDT_NO_RESOURCES);

    tAVDT_CFG cfg;
    memset(&cfg, 0, sizeof(cfg));
    // A SEID must lie in 1 to 62, so 63 and 0 fall just outside at either end.
    EXPECT_EQ(AVDT_OpenReq(hdl, kPeer, 63, &cfg), AVDT_BAD_PARAMS);
    EXPECT_EQ(AVDT_OpenReq(hdl, kPeer, 0, &cfg), AVDT_BAD_PARAMS);
    EXPECT_EQ(avdt_ccb_by_bd(kPeer), nullptr);  // nothing allocated
    EXPECT_EQ(AVDT_OpenReq(9, kPeer, 1, &cfg), AVDT_BAD_HANDLE);
    EXPECT_EQ(AVDT_GetCapReq(kPeer, 63, &g_caps, ctrl_cback), AVDT_BAD_PARAMS);
    // Four handles are more than there can be streams, and none at all is refused as well; the
    // count is tested before the handles matter.
    UINT8 four[4] = {1, 2, 3, 1};
    EXPECT_EQ(AVDT_StartReq(four, 4), AVDT_BAD_PARAMS);
    EXPECT_EQ(AVDT_StartReq(four, 0), AVDT_BAD_PARAMS);
    // Handle 1 exists, but without a peer there is no channel to send START on.
    EXPECT_EQ(AVDT_StartReq(four, 1), AVDT_BAD_HANDLE);  // not bound to a channel
    UINT8 bad = 7;
    EXPECT_EQ(AVDT_SuspendReq(&bad, 1), AVDT_BAD_HANDLE);
    EXPECT_EQ(AVDT_ConfigRsp(hdl, 0, 0, 0), AVDT_BAD_HANDLE);  // no peer configured it
    EXPECT_EQ(AVDT_CloseReq(8), AVDT_BAD_HANDLE);
    EXPECT_EQ(AVDT_WriteDataReq(hdl, NULL, 0xFFF4, 0, 96, 0), AVDT_BAD_PARAMS);
    UINT8 some[10] = {0};
    EXPECT_EQ(AVDT_WriteDataReq(hdl, some, 10, 0, 96, 0), AVDT_ERR_BAD_STATE);  // not bound
    EXPECT_EQ(AVDT_WriteDataReq(hdl, NULL, 10, 0, 96, 0), AVDT_BAD_PARAMS);
    // 0 means that no media channel is open.
    EXPECT_EQ(AVDT_GetL2CapChannel(hdl), 0);
    EXPECT_EQ(AVDT_DisconnectReq(kPeer, NULL), AVDT_BAD_PARAMS);

    // requests the state refuses come back as their confirm with 0x31
    g_evt.clear();
    // AVDT_SUCCESS says only that the request was taken. The refusal arrives as an event, already
    // recorded when the call returns, so callers must look at the confirm.
    EXPECT_EQ(AVDT_ReconfigReq(hdl, &cfg), AVDT_SUCCESS);
    ASSERT_EQ(g_evt.size(), 1u);
    EXPECT_EQ(g_evt[0].evt, AVDT_RECONFIG_CFM_EVT);
    EXPECT_EQ(g_evt[0].err, AVDT_ERR_BAD_STATE);
    // a write to a stream that does not stream is freed with a confirm of 0x31
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
    p->offset = 20;
    p->len = 1;
    // Success here too means that AVDTP has taken the buffer; it must not be used or freed
    // afterwards, although nothing was sent.
    EXPECT_EQ(AVDT_WriteReq(hdl, p, 0, 96), AVDT_SUCCESS);
    EXPECT_EQ(g_evt.back().evt, AVDT_WRITE_CFM_EVT);
    EXPECT_EQ(g_evt.back().err, AVDT_ERR_BAD_STATE);
}

TEST_F(AvdtScb, RemoveFreesIdleAtOnceAndConfiguredAfterAbort) {
    hdl = create();
    ASSERT_EQ(AVDT_RemoveStream(hdl), AVDT_SUCCESS);
    EXPECT_EQ(scb(), nullptr);

    hdl = create();
    tAVDT_CFG cfg;
    memset(&cfg, 0, sizeof(cfg));
    memcpy(cfg.codec_info, kSbc, sizeof(kSbc));
    cfg.num_codec = 1;
    AVDT_OpenReq(hdl, kPeer, 2, &cfg);
    up_out(0x40);
    // Read after up_out(), since SETCONFIG does not leave before the signalling channel is up.
    UINT8 lbl = next_label();
    rx(0x40, {(UINT8)(lbl | 2), AVDT_SIG_SETCONFIG});  // OPEN goes out
    // A rejected OPEN undoes the whole open: the stream is released, which lets the same handle be
    // used again below.
    rx(0x40, {(UINT8)((lbl + 0x10) | 3), AVDT_SIG_OPEN, AVDT_ERR_BAD_STATE});
    ASSERT_TRUE(has_evt(AVDT_OPEN_CFM_EVT, AVDT_ERR_BAD_STATE));
    EXPECT_FALSE(scb()->in_use);

    AVDT_OpenReq(hdl, kPeer, 2, &cfg);
    // The signalling channel is still up from the first attempt, so SETCONFIG leaves during
    // AVDT_OpenReq and its label can be read at once.
    lbl = next_label();
    rx(0x40, {(UINT8)(lbl | 2), AVDT_SIG_SETCONFIG});
    rx(0x40, {(UINT8)((lbl + 0x10) | 2), AVDT_SIG_OPEN});
    EXPECT_EQ(scb()->state, AVDT_SCB_OPENING_ST);
    // A stream that is in use is only marked for removal: CLOSE goes out first, and the block
    // stays until the media channel is gone. The handle must be treated as given up from here on.
    ASSERT_EQ(AVDT_RemoveStream(hdl), AVDT_SUCCESS);
    EXPECT_EQ(last().b[1], AVDT_SIG_CLOSE);
    EXPECT_NE(scb(), nullptr);
    lbl = next_label();
    rx(0x40, {(UINT8)(lbl | 2), AVDT_SIG_CLOSE});
    // the media channel that was still connecting goes, and with it the block
    l2c->pL2CA_DisconnectCfm_Cb(0x41, 0);
    EXPECT_EQ(scb(), nullptr);
}

TEST_F(AvdtScb, TransportTimerSendsAbort) {
    hdl = create();
    tAVDT_CFG cfg;
    memset(&cfg, 0, sizeof(cfg));
    memcpy(cfg.codec_info, kSbc, sizeof(kSbc));
    cfg.num_codec = 1;
    AVDT_OpenReq(hdl, kPeer, 2, &cfg);
    up_out(0x40);
    UINT8 lbl = next_label();
    rx(0x40, {(UINT8)(lbl | 2), AVDT_SIG_SETCONFIG});
    rx(0x40, {(UINT8)((lbl + 0x10) | 2), AVDT_SIG_OPEN});
    ASSERT_TRUE(scb()->timer_entry.active);
    EXPECT_EQ(scb()->timer_entry.event, BTU_TTYPE_AVDT_SCB_TC);
    // The wait for the media channel is ten ticks, which btu_start_timer above receives as
    // seconds.
    EXPECT_EQ(scb()->timer_entry.ticks, 10u);
    // the media channel never comes up
    avdt_process_timeout(&scb()->timer_entry);
    // SETCONFIG used lbl and OPEN the next label, so ABORT has lbl + 0x20. With lbl 0x00 that is
    // 0x20.
    EXPECT_EQ(last().b, (Bytes{(UINT8)(lbl + 0x20), AVDT_SIG_ABORT, 2 << 2}));
    EXPECT_EQ(scb()->state, AVDT_SCB_CLOSING_ST);
    rx(0x40, {(UINT8)((lbl + 0x20) | 2), AVDT_SIG_ABORT});
    l2c->pL2CA_DisconnectCfm_Cb(0x41, 0);
    EXPECT_EQ(scb()->state, AVDT_SCB_IDLE_ST);
    // This side gave the stream up, so the end is reported as a confirm and not as an indication.
    EXPECT_TRUE(has_evt(AVDT_CLOSE_CFM_EVT));
}

TEST_F(AvdtScb, LinkLossClosesTheStreams) {
    open_source();
    // Only the signalling channel is reported lost. The media channel 0x41 has to be taken down by
    // the stream itself.
    l2c->pL2CA_DisconnectInd_Cb(0x40, FALSE);
    // the stream closes its media channel; when it is gone the stream is idle
    ASSERT_FALSE(g_disc.empty());
    EXPECT_EQ(g_disc.back(), 0x41);
    l2c->pL2CA_DisconnectCfm_Cb(0x41, 0);
    EXPECT_EQ(scb()->state, AVDT_SCB_IDLE_ST);
    // Either event will do: the test requires that the upper layer is told, not in which form.
    EXPECT_TRUE(has_evt(AVDT_CLOSE_IND_EVT) || has_evt(AVDT_CLOSE_CFM_EVT));
}

TEST_F(AvdtScb, MediaChannelLossWhileOpenReportsCloseIndication) {
    open_source();
    // No CLOSE was exchanged, so the loss of the channel alone must bring the stream to idle and
    // tell the upper layer.
    l2c->pL2CA_DisconnectInd_Cb(0x41, TRUE);
    EXPECT_EQ(scb()->state, AVDT_SCB_IDLE_ST);
    EXPECT_TRUE(has_evt(AVDT_CLOSE_IND_EVT));
}

TEST_F(AvdtScb, PeerSuspendWhileStreamingClearsMedia) {
    open_source();
    UINT8 lbl = next_label();
    AVDT_StartReq(&hdl, 1);
    lbl = next_label();
    rx(0x40, {(UINT8)(lbl | 2), AVDT_SIG_START});
    ASSERT_EQ(scb()->state, AVDT_SCB_STREAM_ST);
    // Label 0 is the peer's own. The two sides number their requests independently, so it need not
    // follow the labels used above.
    rx(0x40, {0x00, AVDT_SIG_SUSPEND, (UINT8)(hdl << 2)});
    EXPECT_EQ(last().b, (Bytes{0x02, AVDT_SIG_SUSPEND}));
    EXPECT_EQ(scb()->state, AVDT_SCB_OPEN_ST);
    EXPECT_TRUE(has_evt(AVDT_SUSPEND_IND_EVT));
}

}  // namespace

namespace {
// A configuration cut into a start, a continue and an end, with a stray continue before
// them, is put together and accepted.
TEST_F(AvdtScb, FragmentedConfigurationPutTogether) {
    hdl = create(AVDT_TSEP_SNK);
    up_in(0x40);
    // The whole body is 4 bytes here, eleven entries of 10 and a codec entry of 12, 126 in all. It
    // is cut at 45 and 92, so the three packets are 48, 48 and 35 bytes long with their headers.
    Bytes body = {(UINT8)(hdl << 2), 5 << 2, 1, 0};
    for (int i = 0; i < 11; i++) {
        Bytes e = {4, 8, 0, 2, 0x11, 0x22, 0x33, 0x44, 0x55, (UINT8)i};
        body.insert(body.end(), e.begin(), e.end());
    }
    // longer than the record's nine bytes: kept at nine
    Bytes codec = {7, 10, 0, 0, 0x21, 0x15, 2, 53, 0xaa, 0xbb, 0xcc, 0xdd};
    body.insert(body.end(), codec.begin(), codec.end());
    // Bits 2 and 3 of the first octet give the packet type: 0x14 is a start, 0x18 a continue and
    // 0x1c an end, all with label 1. Only the start carries the number of packets, 3, and the
    // signal.
    Bytes start = {0x14, 3, AVDT_SIG_SETCONFIG};
    start.insert(start.end(), body.begin(), body.begin() + 45);
    Bytes cont = {0x18};
    cont.insert(cont.end(), body.begin() + 45, body.begin() + 92);
    Bytes end = {0x1c};
    end.insert(end.end(), body.begin() + 92, body.end());
    // Nothing has been started, so this piece must be dropped. If it were kept, its 47 bytes would
    // come ahead of the real body.
    rx(0x40, cont);
    rx(0x40, start);
    rx(0x40, cont);
    rx(0x40, end);
    // On failure the last octet of the last answer is printed, which in a reject is the error
    // code.
    ASSERT_TRUE(has_evt(AVDT_CONFIG_IND_EVT)) << (g_out.empty() ? 0 : (int)last().b.back());
    // The peer announced ten bytes. The stored length is cut along with the data, so that later
    // users do not read beyond what was kept.
    EXPECT_EQ(scb()->req_cfg.codec_info[0], 9);
    EXPECT_EQ(scb()->req_cfg.num_protect, 10);
    AVDT_ConfigRsp(hdl, 1, 0, 0);
    // the answer to GET_CONFIGURATION builds the codec with the length kept
    rx(0x40, {0x20, AVDT_SIG_GETCONFIG, (UINT8)(hdl << 2)});
    // The codec goes back with length 9 and without its last byte, 0xdd. Of the eleven entries of
    // category 4 only the first follows, the one that ends in 0.
    EXPECT_EQ(last().b, (Bytes{0x22, AVDT_SIG_GETCONFIG,
                               1,    0,
                               7,    9,
                               0,    0,
                               0x21, 0x15,
                               2,    53,
                               0xaa, 0xbb,
                               0xcc, 4,
                               8,    0,
                               2,    0x11,
                               0x22, 0x33,
                               0x44, 0x55,
                               0}));
}
}  // namespace

namespace {
// Multiplexed media written from the caller's data: cut to the media channel's MTU with
// adaptation headers (the whole length first, then what is still to come), the media
// header in the first piece, one write confirm when all went out.
TEST_F(AvdtScb, WriteDataCutIntoMultiplexedPieces) {
    open_source();
    UINT8 lbl = next_label();
    AVDT_StartReq(&hdl, 1);
    lbl = next_label();
    rx(0x40, {(UINT8)(lbl | 2), AVDT_SIG_START});
    ASSERT_EQ(scb()->state, AVDT_SCB_STREAM_ST);
    static UINT8 data[1500];
    // Each byte holds its index modulo 256, so a byte found in a piece shows which part of the
    // data it came from.
    for (int i = 0; i < 1500; i++) data[i] = (UINT8)i;
    // no media TSID: refused
    EXPECT_EQ(AVDT_WriteDataReq(hdl, data, 100, 0, 96, 0), AVDT_ERR_BAD_STATE);
    // With the 12-byte media header 0xFFF4 becomes 0x10000, one more than a 16-bit length can
    // hold.
    EXPECT_EQ(AVDT_WriteDataReq(hdl, data, 0xFFF4, 0, 96, 0), AVDT_BAD_PARAMS);
    // open_source() negotiates no multiplexing, so the TSID is put straight into the configuration
    // in force.
    scb()->curr_cfg.mux_tsid_media = 3;
    g_out.clear();
    g_evt.clear();
    // 1500 bytes and the media header make 1512. A piece has 600 - 3 = 597 bytes after its
    // adaptation header, which gives 597, 597 and 318.
    ASSERT_EQ(AVDT_WriteDataReq(hdl, data, 1500, 640, 96, 1), AVDT_SUCCESS);
    // peer MTU 600: pieces of at most 600 bytes, all on the media channel
    ASSERT_GE(g_out.size(), 3u);
    size_t total = 0;
    for (size_t i = 0; i < g_out.size(); i++) {
        const Bytes& b = g_out[i].b;
        EXPECT_EQ(g_out[i].lcid, 0x41);
        EXPECT_LE(b.size(), 600u);
        EXPECT_EQ(b[0] >> 3, 3);
        EXPECT_EQ((b[0] & 0x04) != 0, i != 0);  // fragments after the first
        EXPECT_EQ(b[0] & 3, 1);                 // a 16-bit length follows
        UINT16 al = (UINT16)(b[1] << 8 | b[2]);
        // For full pieces the three lengths read 1512, 915 and 318. Each counts its own piece as
        // well as those after it.
        EXPECT_EQ(al, 1512 - total);  // the whole packet, then what is still to come
        total += b.size() - 3;
    }
    EXPECT_EQ(total, 1512u);
    const Bytes& f = g_out[0].b;
    EXPECT_EQ(f[3], 0x80);
    // The last argument, 1, sets the marker bit above the payload type: 0x80 | 96 = 0xE0.
    EXPECT_EQ(f[4], 0x80 | 96);  // the marker
    // The media header begins at f[3], so its time stamp is f[7] to f[10], and these two bytes are
    // the low half: 640 = 0x0280.
    EXPECT_EQ((f[9] << 8) | f[10], 640 & 0xFFFF);
    // 3 bytes of adaptation header and 12 of media header put data[0] at f[15].
    EXPECT_EQ(f[15], 0);  // the data follow the media header
    EXPECT_EQ(f[16], 1);
    ASSERT_EQ(
        std::count_if(g_evt.begin(), g_evt.end(), [](const Evt& e) { return e.evt == AVDT_WRITE_CFM_EVT; }),
        1);
    EXPECT_EQ(g_evt.back().err, 0);
    // done: the next one may go
    EXPECT_EQ(AVDT_WriteDataReq(hdl, data, 10, 0, 96, 0), AVDT_SUCCESS);

    // L2CAP congested after the first piece: the rest waits for the end of congestion
    g_out.clear();
    g_evt.clear();
    // Result 2 means that L2CAP took the packet but is now congested, so the first piece counts as
    // sent and must not be repeated.
    bt_edge::l2ca.next_write_result = 2;
    ASSERT_EQ(AVDT_WriteDataReq(hdl, data, 1500, 0, 96, 0), AVDT_SUCCESS);
    EXPECT_EQ(g_out.size(), 1u);
    // Media still waiting blocks the next write, which is refused by the return value and not by a
    // confirm.
    EXPECT_EQ(AVDT_WriteDataReq(hdl, data, 10, 0, 96, 0), AVDT_ERR_BAD_STATE);  // one at a time
    EXPECT_TRUE(g_evt.empty());
    // FALSE reports the end of congestion. The two remaining pieces go out from inside this
    // callback, and the confirm follows the last.
    l2c->pL2CA_CongestionStatus_Cb(0x41, FALSE);
    EXPECT_EQ(g_out.size(), 3u);
    ASSERT_EQ(g_evt.size(), 1u);
    EXPECT_EQ(g_evt[0].evt, AVDT_WRITE_CFM_EVT);
    // a suspend drops what waits, with a confirm of 0x31
    bt_edge::l2ca.next_write_result = 2;
    g_evt.clear();
    ASSERT_EQ(AVDT_WriteDataReq(hdl, data, 1500, 0, 96, 0), AVDT_SUCCESS);
    rx(0x40, {0x00, AVDT_SIG_SUSPEND, (UINT8)(hdl << 2)});
    ASSERT_FALSE(g_evt.empty());
    // The suspend raises an event of its own as well, so the confirm is searched for among all of
    // them.
    bool dropped = false;
    for (auto& e : g_evt) dropped |= e.evt == AVDT_WRITE_CFM_EVT && e.err == AVDT_ERR_BAD_STATE;
    EXPECT_TRUE(dropped);
    // The queue must be empty, or old pieces would go out when the stream starts again.
    EXPECT_EQ(scb()->frag_q.count, 0u);
}
}  // namespace

namespace {
// With reporting configured the reporting channel follows the media channel; a sender
// report goes out on it, a receiver report from a source is refused; its loss is reported.
TEST_F(AvdtScb, ReportingChannelAndSenderReport) {
    hdl = create(AVDT_TSEP_SRC, 0, AVDT_PSC_TRANS | AVDT_PSC_REPORT);
    tAVDT_CFG cfg;
    memset(&cfg, 0, sizeof(cfg));
    memcpy(cfg.codec_info, kSbc, sizeof(kSbc));
    cfg.num_codec = 1;
    cfg.psc_mask = AVDT_PSC_TRANS | AVDT_PSC_REPORT;
    ASSERT_EQ(AVDT_OpenReq(hdl, kPeer, 2, &cfg), AVDT_SUCCESS);
    up_out(0x40);
    // The reporting service appears as 2, 0 between transport and codec, without data of its own.
    EXPECT_EQ(last().b, (Bytes{0x00, AVDT_SIG_SETCONFIG, 2 << 2, (UINT8)(hdl << 2), 1, 0, 2, 0, 7, 6, 0, 0,
                               0x21, 0x15, 2, 53}));
    rx(0x40, {0x02, AVDT_SIG_SETCONFIG});
    rx(0x40, {0x12, AVDT_SIG_OPEN});
    up_out(0x41, 600);
    ASSERT_TRUE(has_evt(AVDT_OPEN_CFM_EVT, 0));
    ASSERT_EQ(g_conn_req.back(), 0x42);  // the reporting channel, as initiator
    tAVDT_REPORT_DATA d;
    memset(&d, 0, sizeof(d));
    d.sr.pkt_count = 5;
    // The connection has only been asked for; a report is refused, not kept, until the channel is
    // configured.
    EXPECT_EQ(AVDT_SendReport(hdl, AVDT_RTCP_PT_SR, &d), AVDT_NO_RESOURCES);  // not open yet
    up_out(0x42, 600);
    ASSERT_TRUE(has_evt(AVDT_REPORT_CONN_EVT));
    ASSERT_EQ(AVDT_SendReport(hdl, AVDT_RTCP_PT_SR, &d), AVDT_SUCCESS);
    ASSERT_EQ(last().lcid, 0x42);
    EXPECT_EQ(last().b[0], 0x80);
    EXPECT_EQ(last().b[1], AVDT_RTCP_PT_SR);
    EXPECT_EQ(AVDT_SendReport(hdl, AVDT_RTCP_PT_RR, &d),
              AVDT_BAD_PARAMS);  // a source sends no receiver report
    l2c->pL2CA_DisconnectInd_Cb(0x42, TRUE);
    EXPECT_TRUE(has_evt(AVDT_REPORT_DISCONN_EVT));
    // Losing the media channel ends a stream, but losing the reporting channel only ends the
    // reports.
    EXPECT_EQ(scb()->state, AVDT_SCB_OPEN_ST);  // the stream stays open
}
}  // namespace
