// RFCOMM's multiplexer, DLCs and ports against a peer played by the test on the RFCOMM
// edge: the peer's frames go in through the data callback RFCOMM registered with L2CAP,
// what RFCOMM sends is read back from the recorded L2CAP with the frame codec from the
// peer's side, and the timers and the device manager's checks are the edge's.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "rfc_edge.h"

namespace {

// Checks frames, states, events and timers step by step through whole exchanges. A test alternates
// between a cause, either rx with a frame built by the fixture or a call of the port API, and
// take, which decodes and empties what was sent; a frame not taken shows up in the next take.
// responder_up skips the start-up for tests that need an open DLC. The edge's records are global,
// so SetUp resets them, and peer.is_initiator has to be right before the first frame is built or
// parsed.
typedef std::vector<UINT8> Bytes;

// One sent frame, decoded. f is the frame's header, info its payload, and m the control message
// inside when the frame is a UIH on DLCI 0. For a frame that does not parse, ev alone means
// anything.
struct Got {
    UINT8 ev;
    tRFC_FRAME f;
    Bytes info;
    UINT8 mx;  // control-message type on DLCI 0, 0 when none
    UINT8 mx_cr;
    UINT8 mx_type_byte;
    tRFC_FRAME m;
};

using bt_edge::l2ca;
using bt_edge::rfc_below;
// References into the edge's own record: clearing one in a test also clears what all_events goes
// by.
std::vector<std::pair<UINT32, UINT16>>& g_mgmt = bt_edge::port_calls.mgmt;
std::vector<UINT32>& g_events = bt_edge::port_calls.events;
UINT32 all_events(void) {
    return bt_edge::port_calls.all_events();
}
tPORT_CALLBACK* const on_mgmt = bt_edge::rec_port_mgmt;
tPORT_CALLBACK* const on_event = bt_edge::rec_port_event;

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
// All 0xFF lets a server port accept whichever peer connects. It is not const because the API
// takes a plain UINT8 pointer, which is why kPeer is cast at its uses.
BD_ADDR kAny = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

class Rfc : public ::testing::Test {
  protected:
    tRFC_MCB peer;  // the peer's view of the multiplexer
    UINT16 lcid = 0x40;

    // The registration is checked and then cleared from the log, so that chan() shows only what
    // the test itself caused.
    void SetUp() override {
        bt_edge::rfc_fresh();
        // RFCOMM's init registers PSM 3 with the channel below
        ASSERT_EQ((std::vector<std::string>{"register 3 3"}), bt_edge::amp_chan.log);
        ASSERT_NE(nullptr, bt_edge::rfc_l2c());
        bt_edge::amp_chan.log.clear();
        memset(&peer, 0, sizeof(peer));
    }
    // ---- L2CAP's callbacks to RFCOMM ----
    static const l2c_appl_info* l2c() { return bt_edge::rfc_l2c(); }
    static void connect_ind(UINT16 cid, UINT8 id) {
        l2c()->pL2CA_ConnectInd_Cb((UINT8*)kPeer, cid, RFCOMM_PSM, id);
    }
    static void connect_cfm(UINT16 cid, UINT16 result) { l2c()->pL2CA_ConnectCfm_Cb(cid, result); }
    static void config_ind(UINT16 cid, l2c_cfg_info* c) { l2c()->pL2CA_ConfigInd_Cb(cid, c); }
    static void config_cfm(UINT16 cid, l2c_cfg_info* c) { l2c()->pL2CA_ConfigCfm_Cb(cid, c); }
    static void congestion(UINT16 cid, BOOLEAN on) { l2c()->pL2CA_CongestionStatus_Cb(cid, on); }
    static std::vector<std::string>& chan() { return bt_edge::amp_chan.log; }
    // The first multiplexer not idle, or NULL. The tests use one at a time, so the first is the
    // one meant; they dereference the result directly wherever one must exist.
    tRFC_MCB* live() {
        for (auto& m : rfc_cb.rfc_mcb)
            if (m.state != RFC_MX_STATE_IDLE) return &m;
        return NULL;
    }
    // Handles count from 1 and the table from 0, so h must be a handle that was really given out.
    tPORT* port(UINT16 h) { return &rfc_cb.port[h - 1]; }

    // ---- the peer's frames ----
    bt_edge::RfcPeer frames() const {
        bt_edge::RfcPeer f;
        // Read afresh for each frame, so a change of peer.is_initiator takes effect on the next
        // one. The role decides the C/R bit that tells commands from responses.
        f.initiator = peer.is_initiator;
        return f;
    }
    Bytes ctrl(UINT8 dlci, UINT8 control, bool cmd) { return frames().ctrl(dlci, control, cmd); }
    // The default of -1 builds a plain frame; a count from 0 up adds the credit byte.
    Bytes uih(UINT8 dlci, const Bytes& info, int credits = -1) { return frames().uih(dlci, info, credits); }
    Bytes mx(UINT8 type, bool cmd, const Bytes& v) { return frames().mx(type, cmd, v); }
    static Bytes pn(UINT8 dlci, UINT8 cl, UINT16 n1, UINT8 k) {
        return bt_edge::RfcPeer::pn(dlci, cl, n1, k);
    }
    static UINT8 db(UINT8 dlci) { return bt_edge::RfcPeer::db(dlci); }
    void rx(const Bytes& f) { EXPECT_TRUE(bt_edge::rfc_rx(lcid, f)); }

    // ---- what RFCOMM sent, read from the peer's side ----
    std::vector<Got> take() {
        std::vector<Got> out;
        tRFC_MCB* m = live();
        // Under credit flow control the P/F bit of a UIH announces a credit byte, so the parser
        // has to know the mode. Once the multiplexer is gone the last known mode is kept for the
        // frames it left behind.
        peer.flow = m ? m->flow : peer.flow;
        for (auto& s : l2ca.out) {
            Got g = {};
            // The parser works on a BT_HDR with the bytes right behind it, so each recorded frame
            // is copied into such a block. It moves offset and len on to the payload, which is
            // what info is then filled from.
            Bytes mem(sizeof(BT_HDR) + s.b.size());
            BT_HDR* p = (BT_HDR*)mem.data();
            p->offset = 0;
            p->len = (UINT16)s.b.size();
            memcpy(p + 1, s.b.data(), s.b.size());
            g.ev = rfc_parse_data(&peer, &g.f, p);
            if (g.ev != RFC_EVENT_BAD_FRAME) {
                const UINT8* d = (const UINT8*)(p + 1) + p->offset;
                g.info.assign(d, d + p->len);
                if (g.ev == RFC_EVENT_UIH && g.f.dlci == 0)
                    g.mx = rfc_parse_mx_message(&g.m, g.info.data(), (UINT16)g.info.size(), &g.mx_cr,
                                                &g.mx_type_byte);
            }
            out.push_back(g);
        }
        l2ca.out.clear();
        return out;
    }
    // A short form for comparisons and failure messages: a control message shows its first byte,
    // as in "mx11 ", and other frames the event and DLCI, as in "2@20 ". Each item ends in a
    // space, and so must the expected text.
    static std::string kinds(const std::vector<Got>& v) {
        std::string s;
        for (auto& g : v) {
            char b[32];
            if (g.ev == RFC_EVENT_UIH && g.f.dlci == 0)
                snprintf(b, sizeof b, "mx%02x ", g.info.empty() ? 0 : g.info[0]);
            else
                snprintf(b, sizeof b, "%d@%d ", g.ev, g.f.dlci);
            s += b;
        }
        return s;
    }

    // The peer opens the multiplexer to this side (responder) and DLC dlci on a server
    // port of channel dlci / 2, negotiating credits (cl 0xF0) or not (0).
    UINT16 responder_up(UINT8 dlci, UINT8 cl = 0xF0, UINT8 k = 3, UINT16 n1 = 500) {
        UINT16 h = 0;
        EXPECT_EQ(PORT_SUCCESS,
                  RFCOMM_CreateConnection(0x1101, (UINT8)(dlci >> 1), TRUE, 0, kAny, &h, on_mgmt));
        PORT_SetEventMask(h, 0x3FFFF);
        PORT_SetEventCallback(h, on_event);
        peer.is_initiator = TRUE;
        // The order is fixed: the L2CAP channel, its configuration both ways, SABME on DLCI 0, PN,
        // SABME on the DLC, then the MSCs. The PN settles the flow control mode, so it has to come
        // before the DLC opens.
        connect_ind(lcid, 9);
        l2c_cfg_info cfg = {};
        cfg.mtu_present = TRUE;
        cfg.mtu = 1000;
        config_ind(lcid, &cfg);
        l2c_cfg_info ok = {};
        config_cfm(lcid, &ok);
        rx(ctrl(0, RFCOMM_SABME | RFCOMM_PF, true));
        rx(mx(RFCOMM_MX_PN, true, pn(dlci, cl, n1, k)));
        rx(ctrl(dlci, RFCOMM_SABME | RFCOMM_PF, true));
        rx(mx(RFCOMM_MX_MSC, true, {db(dlci), 0x8D}));
        auto got = take();
        // This side's own MSC needs its answer too, since data waits for both exchanges and the
        // port's timer runs until then. info[3] is the signal octet, after type, length and DLCI,
        // and is echoed unchanged.
        for (auto& g : got)
            if (g.mx == RFCOMM_MX_MSC && g.mx_cr) rx(mx(RFCOMM_MX_MSC, false, {db(dlci), g.info[3]}));
        // Empties the record so that the test's first take shows only its own frames.
        take();
        return h;
    }
};

// Goes one frame at a time through the sequence that responder_up takes for granted.
TEST_F(Rfc, ResponderStartUpAnswersSabmPnAndMsc) {
    UINT16 h = 0;
    ASSERT_EQ(PORT_SUCCESS, RFCOMM_CreateConnection(0x1101, 5, TRUE, 0, kAny, &h, on_mgmt));
    PORT_SetEventMask(h, 0x3FFFF);
    PORT_SetEventCallback(h, on_event);
    peer.is_initiator = TRUE;
    connect_ind(lcid, 9);
    EXPECT_EQ((std::vector<std::string>{"connect_rsp 64 0", "config_req 64 1691"}), chan());
    l2c_cfg_info cfg = {};
    cfg.mtu_present = TRUE;
    cfg.mtu = 1000;
    config_ind(lcid, &cfg);
    // The peer's 1000 less 6 bytes kept for RFCOMM's framing. In the same way the 1691 requested
    // above leaves 1685 for this side.
    EXPECT_EQ(994, live()->peer_l2cap_mtu);
    l2c_cfg_info ok = {};
    config_cfm(lcid, &ok);
    EXPECT_EQ(RFC_MX_STATE_WAIT_SABME, live()->state);
    EXPECT_EQ(20u, bt_edge::btu_timers.running[&live()->tle]);

    rx(ctrl(0, RFCOMM_SABME | RFCOMM_PF, true));
    ASSERT_EQ(1u, l2ca.out.size());
    // 0x03 is DLCI 0 with C/R and EA set, 0x73 is UA (0x63) with F (0x10), 0x01 is a length of 0,
    // and the last byte is the FCS.
    EXPECT_EQ((Bytes{0x03, 0x73, 0x01, 0xD7}), l2ca.out[0].b);
    take();
    EXPECT_EQ(RFC_MX_STATE_CONNECTED, live()->state);

    rx(mx(RFCOMM_MX_PN, true, pn(10, 0xF0, 500, 3)));
    auto got = take();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(RFCOMM_MX_PN, got[0].mx);
    EXPECT_EQ(0, got[0].mx_cr);
    EXPECT_EQ(10, got[0].m.u.pn.dlci);
    // 0xE0 accepts the credit flow control that 0xF0 proposed. The k sent back is what this side
    // grants, while credit_tx below takes the 3 granted by the peer.
    EXPECT_EQ(0xE0, got[0].m.u.pn.conv_layer);
    EXPECT_EQ(7, got[0].m.u.pn.k);  // credit_rx_max 9 for MTU 1685, at most 7
    EXPECT_EQ(500, got[0].m.u.pn.mtu);
    EXPECT_EQ(RFC_MCB_FLOW_CREDIT, live()->flow);
    EXPECT_EQ(3, port(h)->credit_tx);

    rx(ctrl(10, RFCOMM_SABME | RFCOMM_PF, true));
    got = take();
    ASSERT_EQ(1u, got.size()) << kinds(got);
    EXPECT_EQ(RFC_EVENT_UA, got[0].ev);
    EXPECT_EQ(10, got[0].f.dlci);
    // The edge answers the security check without a further step, so the UA is already there after
    // one rx.
    EXPECT_EQ(1, rfc_below.sec_requests);
    ASSERT_EQ(1u, g_mgmt.size());
    EXPECT_EQ(PORT_SUCCESS, g_mgmt[0].first);
    EXPECT_TRUE(all_events() & PORT_EV_CONNECTED);

    // the peer's MSC: answered, and this side's own MSC follows
    rx(mx(RFCOMM_MX_MSC, true, {db(10), 0x8D}));
    got = take();
    ASSERT_EQ(2u, got.size()) << kinds(got);
    EXPECT_EQ(RFCOMM_MX_MSC, got[0].mx);
    EXPECT_EQ(0, got[0].mx_cr);
    EXPECT_EQ(0x8D, got[0].m.u.msc.signals);
    EXPECT_EQ(RFCOMM_MX_MSC, got[1].mx);
    EXPECT_EQ(1, got[1].mx_cr);
    EXPECT_EQ(0x8D, got[1].m.u.msc.signals);  // DTR, RTS, DCD
    UINT8 sig = 0;
    PORT_GetModemStatus(h, &sig);
    EXPECT_EQ(PORT_DTRDSR_ON | PORT_CTSRTS_ON | PORT_DCD_ON, sig);
    EXPECT_TRUE(all_events() & PORT_EV_DSRS);
}

TEST_F(Rfc, CreditsHoldTheWriterAndComeBackOnReading) {
    UINT16 h = responder_up(10, 0xF0, 3);
    ASSERT_EQ(3, port(h)->credit_tx);
    ASSERT_EQ(PORT_STATE_OPENED, port(h)->state);
    g_events.clear();
    char data[100];
    memset(data, 'x', sizeof data);
    UINT16 n = 0;
    // Each write leaves at once as a frame of its own while credits last. Three go out, and the
    // last 100 bytes stay queued with the writer held.
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(PORT_SUCCESS, PORT_WriteData(h, data, sizeof data, &n));
        EXPECT_EQ(100, n);
    }
    auto got = take();
    ASSERT_EQ(3u, got.size()) << kinds(got);
    for (auto& g : got) {
        EXPECT_EQ(RFC_EVENT_UIH, g.ev);
        EXPECT_EQ(10, g.f.dlci);
        EXPECT_EQ(100u, g.info.size());
    }
    EXPECT_EQ(1, got[0].f.pf);  // the first carries the peer's credits: 9 - 7
    EXPECT_EQ(2, got[0].f.credit);
    EXPECT_EQ(0, got[1].f.pf);
    EXPECT_TRUE(port(h)->tx.peer_fc);
    EXPECT_EQ(100u, port(h)->tx.queue_size);
    EXPECT_TRUE(all_events() & PORT_EV_FC);

    rx(uih(10, {}, 2));  // two credits back: the queued frame goes
    got = take();
    ASSERT_EQ(1u, got.size()) << kinds(got);
    EXPECT_EQ(100u, got[0].info.size());
    EXPECT_EQ(0u, port(h)->tx.queue_size);
    // Two credits came and the queued frame spent one.
    EXPECT_EQ(1, port(h)->credit_tx);

    // the data sent gave the peer 9 credits; five frames read leave it 4: nothing yet
    EXPECT_EQ(9, port(h)->credit_rx);
    for (int i = 0; i < 5; i++) rx(uih(10, {'a', (UINT8)('0' + i)}));
    char buf[64];
    // One read joins the five frames of 2 bytes. The 4 credits the peer has left are still above
    // the low mark of 3 that belongs to a maximum of 9, so none are returned.
    ASSERT_EQ(PORT_SUCCESS, PORT_ReadData(h, buf, sizeof buf, &n));
    EXPECT_EQ(10, n);
    EXPECT_EQ(0, memcmp(buf, "a0a1a2a3a4", 10));
    EXPECT_TRUE(take().empty());
    // one more read leaves it 3: back to 9 with a credit frame of 6
    rx(uih(10, {'z'}));
    BT_HDR* b = NULL;
    ASSERT_EQ(PORT_SUCCESS, PORT_Read(h, &b));
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(1, b->len);
    GKI_freebuf(b);
    got = take();
    ASSERT_EQ(1u, got.size()) << kinds(got);
    EXPECT_EQ(10, got[0].f.dlci);
    EXPECT_EQ(1, got[0].f.pf);
    EXPECT_EQ(6, got[0].f.credit);
    EXPECT_TRUE(got[0].info.empty());
}

TEST_F(Rfc, InitiatorStartUpNegotiatesCreditsThenClosesAndTheMultiplexerFollows) {
    UINT16 h = 0;
    ASSERT_EQ(PORT_SUCCESS, RFCOMM_CreateConnection(0x1101, 3, FALSE, 0, (UINT8*)kPeer, &h, on_mgmt));
    PORT_SetEventMask(h, 0x3FFFF);
    PORT_SetEventCallback(h, on_event);
    EXPECT_EQ((std::vector<std::string>{"connect_req 3 64"}), chan());
    connect_cfm(lcid, 0);
    l2c_cfg_info none = {};
    config_ind(lcid, &none);
    // The peer's configuration names no MTU, so L2CAP's default of 672 holds, less the same 6
    // bytes.
    EXPECT_EQ(666, live()->peer_l2cap_mtu);
    l2c_cfg_info ok = {};
    config_cfm(lcid, &ok);
    ASSERT_EQ(1u, l2ca.out.size());
    // 0x3F is SABM (0x2F) with P (0x10), again on DLCI 0 and with length 0.
    EXPECT_EQ((Bytes{0x03, 0x3F, 0x01, 0x1C}), l2ca.out[0].b);
    l2ca.out.clear();
    // The roles are swapped here: this side opened the channel, so the peer's frames must be built
    // as the responder's.
    peer.is_initiator = FALSE;
    rx(ctrl(0, RFCOMM_UA | RFCOMM_PF, false));
    auto got = take();
    ASSERT_EQ(1u, got.size()) << kinds(got);
    EXPECT_EQ(RFCOMM_MX_PN, got[0].mx);
    EXPECT_EQ(6, got[0].m.u.pn.dlci);
    EXPECT_EQ(0xF0, got[0].m.u.pn.conv_layer);
    EXPECT_EQ(7, got[0].m.u.pn.k);
    EXPECT_EQ(1685, got[0].m.u.pn.mtu);

    // The peer may answer with a smaller frame size: 1685 was offered, 1000 comes back and becomes
    // peer_mtu. The response also leads on to the security check and, once that passes, to the
    // SABME.
    rx(mx(RFCOMM_MX_PN, false, pn(6, 0xE0, 1000, 5)));
    EXPECT_EQ(RFC_MCB_FLOW_CREDIT, live()->flow);
    EXPECT_EQ(5, port(h)->credit_tx);
    EXPECT_EQ(1000, port(h)->peer_mtu);
    got = take();
    ASSERT_EQ(1u, got.size()) << kinds(got);
    EXPECT_EQ(RFC_EVENT_SABME, got[0].ev);
    EXPECT_EQ(6, got[0].f.dlci);
    rx(ctrl(6, RFCOMM_UA | RFCOMM_PF, false));
    got = take();
    ASSERT_EQ(1u, got.size()) << kinds(got);
    EXPECT_EQ(RFCOMM_MX_MSC, got[0].mx);
    EXPECT_EQ(1, got[0].mx_cr);
    ASSERT_EQ(1u, g_mgmt.size());
    EXPECT_EQ(PORT_SUCCESS, g_mgmt[0].first);

    // data waits for both MSCs
    char d[3] = {'a', 'b', 'c'};
    UINT16 n = 0;
    PORT_WriteData(h, d, 3, &n);
    EXPECT_TRUE(take().empty());
    // One exchange is not enough. Data stays queued until this side's MSC is answered and the
    // peer's own has come, so the second of these frames releases the MSC answer and then the
    // data.
    rx(mx(RFCOMM_MX_MSC, false, {db(6), 0x8D}));
    rx(mx(RFCOMM_MX_MSC, true, {db(6), 0x8D}));
    got = take();
    ASSERT_EQ(2u, got.size()) << kinds(got);
    EXPECT_EQ(RFCOMM_MX_MSC, got[0].mx);
    EXPECT_EQ(0, got[0].mx_cr);
    EXPECT_EQ(6, got[1].f.dlci);
    EXPECT_EQ((Bytes{'a', 'b', 'c'}), got[1].info);

    // this side closes the DLC; with its UA the multiplexer goes at once
    ASSERT_EQ(PORT_SUCCESS, RFCOMM_RemoveConnection(h));
    got = take();
    ASSERT_EQ(1u, got.size()) << kinds(got);
    EXPECT_EQ(RFC_EVENT_DISC, got[0].ev);
    EXPECT_EQ(6, got[0].f.dlci);
    // sm_disc_wait_ua marks this side as the one that closed. With no DLC left, the DISC on DLCI 0
    // therefore follows without the idle timer that runs when the peer closes.
    rx(ctrl(6, RFCOMM_UA | RFCOMM_PF, false));
    got = take();
    ASSERT_EQ(1u, got.size()) << kinds(got);
    EXPECT_EQ(RFC_EVENT_DISC, got[0].ev);
    EXPECT_EQ(0, got[0].f.dlci);
    EXPECT_EQ(PORT_CLOSED, g_mgmt.back().first);
    rx(ctrl(0, RFCOMM_UA | RFCOMM_PF, false));
    ASSERT_FALSE(l2ca.discs.empty());
    EXPECT_EQ(lcid, l2ca.discs.back());
    EXPECT_EQ(nullptr, live());
    // A client's handle is given up on closing, unlike a server's, which goes back to listening.
    EXPECT_EQ(PORT_NOT_OPENED, PORT_SetEventMask(h, 0));
}

TEST_F(Rfc, PeerClosingTheLastDlcStartsTheIdleTimerThenDisc) {
    UINT16 h = responder_up(10);
    rx(ctrl(10, RFCOMM_DISC | RFCOMM_PF, true));
    auto got = take();
    ASSERT_EQ(1u, got.size()) << kinds(got);
    EXPECT_EQ(RFC_EVENT_UA, got[0].ev);
    EXPECT_EQ(PORT_CLOSED, g_mgmt.back().first);
    // the server port listens again on its handle
    EXPECT_EQ(PORT_STATE_OPENING, port(h)->state);
    EXPECT_EQ(10, port(h)->dlci);
    // The peer closed, so the multiplexer is kept for a short while in which another DLC could
    // open. Only the expiry sends the DISC.
    ASSERT_EQ(2u, bt_edge::btu_timers.running[&live()->tle]);
    ASSERT_TRUE(bt_edge::btu_timers_fire(&live()->tle));
    got = take();
    ASSERT_EQ(1u, got.size()) << kinds(got);
    EXPECT_EQ(RFC_EVENT_DISC, got[0].ev);
    EXPECT_EQ(0, got[0].f.dlci);
    EXPECT_EQ(RFC_MX_STATE_DISC_WAIT_UA, live()->state);
}

TEST_F(Rfc, ControlMessagesReachThePortAndAreAnswered) {
    UINT16 h = responder_up(10);
    g_events.clear();
    // RLS from the peer: overrun reported and echoed
    rx(mx(RFCOMM_MX_RLS, true, {db(10), 0x03}));
    auto got = take();
    ASSERT_EQ(1u, got.size()) << kinds(got);
    EXPECT_EQ(RFCOMM_MX_RLS, got[0].mx);
    EXPECT_EQ(0, got[0].mx_cr);
    EXPECT_TRUE(all_events() & PORT_EV_OVERRUN);
    UINT16 errs = 0;
    tPORT_STATUS st;
    PORT_ClearError(h, &errs, &st);
    EXPECT_EQ(PORT_ERR_OVERRUN, errs);
    // RLS from this side
    ASSERT_EQ(PORT_SUCCESS, PORT_SendError(h, PORT_ERR_FRAME));
    got = take();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(RFCOMM_MX_RLS, got[0].mx);
    EXPECT_EQ(1, got[0].mx_cr);
    EXPECT_EQ(PORT_ERR_FRAME, got[0].m.u.rls.line_status);
    // RPN: a query is answered with the peer settings; settings reach the port
    rx(mx(RFCOMM_MX_RPN, true, {db(10)}));
    got = take();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(RFCOMM_MX_RPN, got[0].mx);
    EXPECT_EQ(0, got[0].m.u.rpn.param_mask);
    EXPECT_EQ(PORT_BAUD_RATE_9600, got[0].m.u.rpn.baud_rate);
    // The values are baud rate, format, flow control, XON, XOFF and the mask, low byte first: 0x01
    // and 0x0C make 0x0C01. The mask selects the baud rate and the RTR pair, so the other values
    // leave the port's settings alone.
    rx(mx(RFCOMM_MX_RPN, true, {db(10), 0x07, 0x03, 0x0C, 0x11, 0x13, 0x01, 0x0C}));
    got = take();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0x0C01, got[0].m.u.rpn.param_mask);
    EXPECT_EQ(0x07, port(h)->peer_port_pars.baud_rate);
    EXPECT_EQ(0x0C, port(h)->peer_port_pars.fc_type);
    // this side's settings go out when the baud rate changes
    tPORT_STATE s;
    ASSERT_EQ(PORT_SUCCESS, PORT_GetState(h, &s));
    s.baud_rate = 0x07;
    ASSERT_EQ(PORT_SUCCESS, PORT_SetState(h, &s));
    got = take();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(RFCOMM_MX_RPN, got[0].mx);
    EXPECT_EQ(1, got[0].mx_cr);
    // 0x3F7F holds every mask bit that rfc_process_rpn reads: the whole set goes out although one
    // value changed.
    EXPECT_EQ(0x3F7F, got[0].m.u.rpn.param_mask);
    EXPECT_EQ(0x07, got[0].m.u.rpn.baud_rate);
    // Test echoed; this side's own Test carries its bytes
    rx(mx(RFCOMM_MX_TEST, true, {'x', 'y', 'z'}));
    got = take();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(RFCOMM_MX_TEST, got[0].mx);
    EXPECT_EQ(0, got[0].mx_cr);
    // 0x21 is the Test type without the command bit, which makes it 0x23 further down. The length
    // octet is the count shifted left by one with the low bit set: 3 gives 0x07 and 2 gives 0x05.
    EXPECT_EQ((Bytes{0x21, 0x07, 'x', 'y', 'z'}), got[0].info);
    UINT8 t[2] = {1, 2};
    ASSERT_EQ(PORT_SUCCESS, PORT_Test(h, t, 2));
    got = take();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ((Bytes{0x23, 0x05, 1, 2}), got[0].info);
    // modem status from this side
    ASSERT_EQ(PORT_SUCCESS, PORT_Control(h, PORT_SET_RI));
    got = take();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(RFCOMM_MX_MSC, got[0].mx);
    // The 0x8D of the start-up plus 0x40 for ring.
    EXPECT_EQ(0xCD, got[0].m.u.msc.signals);
    ASSERT_EQ(PORT_SUCCESS, PORT_Control(h, PORT_SET_RI));  // no change: nothing sent
    EXPECT_TRUE(take().empty());
}

TEST_F(Rfc, FconFcoffHoldEveryPortOfTheMultiplexer) {
    UINT16 h = responder_up(10);
    // FCoff works above the credits: the port still has the 3 it was granted, yet the write below
    // stays queued. After FCon the answer goes out before the held data.
    rx(mx(RFCOMM_MX_FCOFF, true, {}));
    auto got = take();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(RFCOMM_MX_FCOFF, got[0].mx);
    EXPECT_EQ(0, got[0].mx_cr);
    char d[4] = {'d', 'a', 't', 'a'};
    UINT16 n = 0;
    PORT_WriteData(h, d, 4, &n);
    EXPECT_TRUE(take().empty());
    // the end of L2CAP congestion does not undo the peer's FCoff
    congestion(lcid, TRUE);
    congestion(lcid, FALSE);
    EXPECT_TRUE(take().empty());
    rx(mx(RFCOMM_MX_FCON, true, {}));
    got = take();
    ASSERT_EQ(2u, got.size()) << kinds(got);
    EXPECT_EQ(RFCOMM_MX_FCON, got[0].mx);
    EXPECT_EQ(10, got[1].f.dlci);
    EXPECT_EQ(4u, got[1].info.size() - (got[1].f.pf ? 0 : 0));
}

TEST_F(Rfc, HostileFramesAreRefusedAndTheMultiplexerStaysUp) {
    responder_up(10);
    // The answer uses the format of kinds: "2@20 " is a DM on DLCI 20 and "mx11 " an NSC on DLCI
    // 0.
    struct Case {
        const char* what;
        Bytes frame;
        std::string answer;  // kinds of what goes back
    } cases[] = {
        {"uih with a bad fcs",
         [&] {
             Bytes f = uih(10, {1, 2});
             // The FCS is the last byte, so flipping one bit there spoils it and nothing else in
             // the frame.
             f.back() ^= 1;
             return f;
         }(),
         ""},
        {"uih to an unknown dlci", uih(20, {1}), "2@20 "},
        {"sabm on a channel nobody serves", ctrl(20, RFCOMM_SABME | RFCOMM_PF, true), "2@20 "},
        {"length longer than the frame",
         [&] {
             Bytes f = uih(10, {1, 2, 3});
             // Byte 2 is the length, which now claims 9 bytes where 3 follow. The FCS of a UIH
             // covers only address and control, so it still matches, and the length has to be
             // caught by a check of its own.
             f[2] = (UINT8)((9 << 1) | 1);
             return f;
         }(),
         ""},
        {"control message whose length lies", uih(0, {0x83, 0x11, 10, 0xF0, 0, 0, 0x10}), "mx11 "},
        {"unknown command", mx(0x10, true, {}), "mx11 "},
        {"unknown response", mx(0x10, false, {}), ""},
        {"pn with n1 22", mx(RFCOMM_MX_PN, true, pn(12, 0xF0, 22, 1)), "mx11 "},
        {"pn on dlci 0", mx(RFCOMM_MX_PN, true, pn(0, 0xF0, 100, 1)), "mx11 "},
        {"sabm with p clear", ctrl(12, RFCOMM_SABME, true), ""},
    };
    // The cases run on one multiplexer in turn, so damage left behind by one frame would show up
    // in a later case.
    for (auto& c : cases) {
        rx(c.frame);
        auto got = take();
        EXPECT_EQ(c.answer, kinds(got)) << c.what;
        EXPECT_EQ(RFC_MX_STATE_CONNECTED, live()->state) << c.what;
    }
    // the NSC names the message it refused
    rx(mx(0x10, true, {}));
    auto got = take();
    ASSERT_EQ(1u, got.size());
    // 0x11 is the NSC, 0x03 a length of 1, and 0x43 the refused type octet: 0x10 shifted left by
    // two with the command and EA bits set.
    EXPECT_EQ((Bytes{0x11, 0x03, 0x43}), got[0].info);
}

TEST_F(Rfc, MscFlowControlStopsThePeerAtTheHighMarkAndOverrunDrops) {
    // A cl of 0 declines credits, so the FC bit of the MSC has to hold the peer back.
    UINT16 h = responder_up(10, 0);
    ASSERT_EQ(RFC_MCB_FLOW_FC, live()->flow);
    // Nothing is read meanwhile. The request to stop goes out once for the whole run, not again
    // for each further frame.
    for (int i = 0; i < 11; i++) rx(uih(10, {(UINT8)i}));
    auto got = take();
    ASSERT_EQ(1u, got.size()) << kinds(got);
    EXPECT_EQ(RFCOMM_MX_MSC, got[0].mx);
    EXPECT_TRUE(got[0].m.u.msc.signals & 0x02);  // FC set
    // Answers the request to stop, which clears the pending MSC bit and stops the port's timer.
    rx(mx(RFCOMM_MX_MSC, false, {db(10), got[0].info[3]}));
    // the queue takes rx_buf_critical buffers; the next is dropped with RLS overrun
    for (int i = 11; i < port(h)->rx_buf_critical; i++) rx(uih(10, {(UINT8)i}));
    EXPECT_TRUE(take().empty());
    rx(uih(10, {0xEE}));
    got = take();
    ASSERT_EQ(1u, got.size()) << kinds(got);
    EXPECT_EQ(RFCOMM_MX_RLS, got[0].mx);
    EXPECT_EQ(PORT_ERR_OVERRUN, got[0].m.u.rls.line_status);
    EXPECT_EQ(port(h)->rx_buf_critical, port(h)->rx.queue.count);
    // reading down to three buffers lets the peer send again
    rx(mx(RFCOMM_MX_RLS, false, {db(10), 0x03}));
    BT_HDR* b = NULL;
    // All these reads together give one MSC, because the restart mark lies well below the mark
    // that stopped the peer.
    while (port(h)->rx.queue.count > 3) {
        ASSERT_EQ(PORT_SUCCESS, PORT_Read(h, &b));
        ASSERT_NE(nullptr, b);
        GKI_freebuf(b);
    }
    got = take();
    ASSERT_EQ(1u, got.size()) << kinds(got);
    EXPECT_EQ(RFCOMM_MX_MSC, got[0].mx);
    EXPECT_FALSE(got[0].m.u.msc.signals & 0x02);
}

TEST_F(Rfc, PortApiErrors) {
    UINT16 h = 0;
    EXPECT_EQ(PORT_INVALID_SCN, RFCOMM_CreateConnection(0x1101, 0, TRUE, 0, kAny, &h, NULL));
    // Server channels run from 1 to 30, so 0 and 31 are the values just outside.
    EXPECT_EQ(PORT_INVALID_SCN, RFCOMM_CreateConnection(0x1101, 31, TRUE, 0, kAny, &h, NULL));
    UINT16 s1 = 0, s2 = 0, c1 = 0, c2 = 0;
    // Servers may share a channel, each with its own handle, but a second client port to the same
    // peer and channel is refused.
    ASSERT_EQ(PORT_SUCCESS, RFCOMM_CreateConnection(0x1101, 4, TRUE, 0, kAny, &s1, NULL));
    ASSERT_EQ(PORT_SUCCESS, RFCOMM_CreateConnection(0x1101, 4, TRUE, 0, kAny, &s2, NULL));
    EXPECT_NE(s1, s2);
    ASSERT_EQ(PORT_SUCCESS, RFCOMM_CreateConnection(0x1101, 4, FALSE, 0, (UINT8*)kPeer, &c1, NULL));
    EXPECT_EQ(PORT_ALREADY_OPENED, RFCOMM_CreateConnection(0x1101, 4, FALSE, 0, (UINT8*)kPeer, &c2, NULL));
    tPORT_STATE st;
    UINT8 sig;
    EXPECT_EQ(PORT_BAD_HANDLE, PORT_GetState(0, &st));
    EXPECT_EQ(PORT_BAD_HANDLE, PORT_GetModemStatus(31, &sig));
    EXPECT_EQ(PORT_BAD_HANDLE, RFCOMM_RemoveConnection(0));
    ASSERT_EQ(PORT_SUCCESS, RFCOMM_RemoveServer(s2));
    EXPECT_EQ(PORT_NOT_OPENED, PORT_GetState(s2, &st));
    EXPECT_EQ(PORT_NOT_OPENED, PORT_SetEventMask(s2, 1));
    // the client waits for its multiplexer: data queues, a too-long Test is refused
    UINT8 t[200] = {};
    // 1686 is one more than the largest MTU of 1685. t holds only 200 bytes, so the refusal has to
    // come before anything is read from it.
    EXPECT_EQ(PORT_UNKNOWN_ERROR, PORT_Test(c1, t, 1686));
    char d[1] = {0};
    // Preset to 5 to show that a refused write still sets the count to 0.
    UINT16 n = 5;
    EXPECT_EQ(PORT_UNKNOWN_ERROR, PORT_WriteData(c1, d, 0, &n));
    EXPECT_EQ(0, n);
}

TEST_F(Rfc, WriteDataCutsAtThePeerMtuAndAppendsToTheLastQueuedBuffer) {
    UINT16 c = 0;
    ASSERT_EQ(PORT_SUCCESS, RFCOMM_CreateConnection(0x1101, 4, FALSE, 0, (UINT8*)kPeer, &c, NULL));
    // Nothing can leave while the multiplexer is not connected, so the queue shows how the data
    // was cut: five buffers of 990 bytes and one of 50.
    port(c)->peer_mtu = 990;
    std::vector<char> d(5000, 'q');
    UINT16 n = 0;
    ASSERT_EQ(PORT_SUCCESS, PORT_WriteData(c, d.data(), 5000, &n));
    EXPECT_EQ(5000, n);
    EXPECT_EQ(6, port(c)->tx.queue.count);
    EXPECT_EQ(5000u, port(c)->tx.queue_size);
    ASSERT_EQ(PORT_SUCCESS, PORT_WriteData(c, d.data(), 100, &n));
    EXPECT_EQ(100, n);
    EXPECT_EQ(6, port(c)->tx.queue.count);
    // The 100 bytes fit behind the 50 already in the last buffer, so no new buffer is taken.
    EXPECT_EQ(150, ((BT_HDR*)port(c)->tx.queue.last)->len);
    // buffers go in while the queue holds at most 10: it passes its high mark and the rest
    // is not accepted
    d.assign(20000, 'r');
    // These bytes do not fit into the 840 left in the last buffer, so new ones are begun. Five
    // take the queue from 6 to 11, past the limit of 10, and 4950 of the 20000 bytes are accepted.
    ASSERT_EQ(PORT_SUCCESS, PORT_WriteData(c, d.data(), 20000, &n));
    EXPECT_EQ(11, port(c)->tx.queue.count);
    EXPECT_EQ(5 * 990, n);
}

// An open port whose data cannot go yet (the peer's modem status has not come) with credits
// to spare: a write that is not taken whole leaves the queue past a high mark, and the
// user told to stop writing, so that a writer waits for the flow to come back instead of
// writing again at once and being given nothing, for ever.
class RfcWriteMark : public Rfc, public ::testing::WithParamInterface<UINT16> {};

TEST_P(RfcWriteMark, AWriteNotTakenWholeStopsTheUser) {
    UINT16 h = responder_up(10, 0xF0, 7);
    ASSERT_EQ(PORT_STATE_OPENED, port(h)->state);
    // Puts the port back to where the peer's MSC has not come: it is open and has credits, but may
    // not send, so a write can only fill the queue.
    port(h)->port_ctrl &= (UINT8)~PORT_CTRL_IND_RECEIVED;
    port(h)->peer_mtu = GetParam();
    g_events.clear();
    std::vector<char> d(30000, 'w');
    UINT16 n = 0;
    ASSERT_EQ(PORT_SUCCESS, PORT_WriteData(h, d.data(), (UINT16)d.size(), &n));
    ASSERT_LT(n, d.size());
    // The count returned has to match what was queued, since the caller goes on from there with
    // the rest.
    EXPECT_EQ(n, port(h)->tx.queue_size);
    EXPECT_TRUE(port(h)->tx.queue_size > PORT_TX_HIGH_WM || port(h)->tx.queue.count > PORT_TX_BUF_HIGH_WM)
        << port(h)->tx.queue_size << " bytes in " << port(h)->tx.queue.count << " buffers";
    EXPECT_TRUE(port(h)->tx.user_fc);
    ASSERT_FALSE(g_events.empty());
    // FC reports a change of flow control and FCS that writing is allowed, so FC without FCS as
    // the last word means stop.
    EXPECT_EQ((UINT32)PORT_EV_FC, g_events.back() & (PORT_EV_FC | PORT_EV_FCS));
    // nothing more is taken while the user stays stopped
    ASSERT_EQ(PORT_SUCCESS, PORT_WriteData(h, d.data(), 100, &n));
    EXPECT_EQ(0, n);
    EXPECT_TRUE(port(h)->tx.user_fc);
}

// the peer's MTU: the buffer mark first (500, 990), both marks at once (1670: ten buffers
// of 16700 bytes), the byte mark first (1683)
INSTANTIATE_TEST_SUITE_P(PeerMtu, RfcWriteMark, ::testing::Values(500, 990, 1670, 1683));

TEST_F(Rfc, MtuAndCreditLimitsFollowTheBasebandPacketSize) {
    // The MTU is as many whole packets as stay within 1685 once 10 bytes are taken off: 1021 gives
    // 1011, and 679 gives 2 * 679 - 10 = 1348. A packet of 3000 is cut to 1685, and a size of 0
    // falls back to 127. In these rows the critical mark is the credit maximum plus 5.
    struct Case {
        UINT16 packet, mtu, max, low, critical;
    } cases[] = {
        {1021, 1011, 10, 4, 15},
        {679, 1348, 10, 4, 15},
        {0, 127, 10, 4, 15},
        {3000, 1685, 9, 3, 14},
    };
    for (auto& c : cases) {
        rfc_below.packet_size = c.packet;
        tPORT* p = port_allocate_port(2, (UINT8*)kPeer);
        ASSERT_NE(nullptr, p);
        p->mtu = 0;
        port_select_mtu(p);
        EXPECT_EQ(c.mtu, p->mtu) << c.packet;
        EXPECT_EQ(c.max, p->credit_rx_max) << c.packet;
        EXPECT_EQ(c.low, p->credit_rx_low) << c.packet;
        EXPECT_EQ(c.critical, p->rx_buf_critical) << c.packet;
        port_release_port(p);
    }
}

TEST_F(Rfc, CollisionEndsWithOneChannelAndWaitingPortsOnOddDlcis) {
    UINT16 c = 0;
    ASSERT_EQ(PORT_SUCCESS, RFCOMM_CreateConnection(0x1101, 4, FALSE, 0, (UINT8*)kPeer, &c, on_mgmt));
    ASSERT_EQ(8, port(c)->dlci);
    ASSERT_EQ(RFC_MX_STATE_WAIT_CONN_CNF, live()->state);
    chan().clear();
    // The peer's channel arrives while this side's own request is still open, so the answer is put
    // off until it is clear which channel survives.
    connect_ind(0x41, 4);
    EXPECT_TRUE(chan().empty());  // no answer yet
    EXPECT_TRUE(l2ca.rsps.empty());
    // The delay varies from run to run, so only its range is checked.
    UINT32 t = bt_edge::btu_timers.running[&live()->tle];
    EXPECT_GE(t, 2u);
    EXPECT_LE(t, 11u);
    // this side's own channel fails: the peer's is taken over as responder
    connect_cfm(lcid, L2CAP_CONN_NO_RESOURCES);
    ASSERT_GE(chan().size(), 2u);
    EXPECT_EQ("connect_rsp 65 0", chan()[0]);
    EXPECT_EQ("config_req 65 1691", chan()[1]);
    // The lowest bit of the DLCI follows the role. Channel 4 was DLCI 8 for the initiator and
    // becomes 9 now that this side is the responder.
    EXPECT_EQ(9, port(c)->dlci);
    EXPECT_FALSE(live()->is_initiator);
    EXPECT_EQ(0x41, live()->lcid);
    // the peer opens DLCI 0; the waiting port's PN follows on the odd DLCI
    lcid = 0x41;
    peer.is_initiator = TRUE;
    l2c_cfg_info ok = {};
    config_ind(lcid, &ok);
    config_cfm(lcid, &ok);
    rx(ctrl(0, RFCOMM_SABME | RFCOMM_PF, true));
    auto got = take();
    ASSERT_EQ(2u, got.size()) << kinds(got);
    EXPECT_EQ(RFC_EVENT_UA, got[0].ev);
    EXPECT_EQ(RFCOMM_MX_PN, got[1].mx);
    EXPECT_EQ(9, got[1].m.u.pn.dlci);
}

TEST_F(Rfc, SecurityRefusalOfAnIncomingDlcAnswersDm) {
    UINT16 h = 0;
    ASSERT_EQ(PORT_SUCCESS, RFCOMM_CreateConnection(0x1101, 5, TRUE, 0, kAny, &h, on_mgmt));
    peer.is_initiator = TRUE;
    connect_ind(lcid, 9);
    l2c_cfg_info ok = {};
    config_ind(lcid, &ok);
    config_cfm(lcid, &ok);
    rx(ctrl(0, RFCOMM_SABME | RFCOMM_PF, true));
    take();
    // Anything but BTM_SUCCESS makes sm_term_wait_sec_check refuse the SABME it has been holding.
    rfc_below.sec_result = 5;  // refused
    rx(ctrl(10, RFCOMM_SABME | RFCOMM_PF, true));
    // DM with F; with no DLC left, and this side the one that refused, DISC at once
    auto got = take();
    ASSERT_EQ(2u, got.size()) << kinds(got);
    EXPECT_EQ(RFC_EVENT_DM, got[0].ev);
    EXPECT_EQ(10, got[0].f.dlci);
    EXPECT_EQ(1, got[0].f.pf);
    EXPECT_EQ(RFC_EVENT_DISC, got[1].ev);
    EXPECT_EQ(0, got[1].f.dlci);
    // the server keeps listening
    EXPECT_EQ(PORT_STATE_OPENING, port(h)->state);
}

TEST_F(Rfc, DiscWithDataQueuedKeepsThePortUntilItsTimerClosesTheMultiplexersPorts) {
    UINT16 h = responder_up(10);
    // Left unread on purpose, so that the receive queue is not empty when the DISC comes.
    rx(uih(10, {1, 2, 3}));
    rx(ctrl(10, RFCOMM_DISC | RFCOMM_PF, true));
    auto got = take();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(RFC_EVENT_UA, got[0].ev);
    // The DLC itself is closed and its UA sent, but the port stays open so that the user can still
    // read the 3 bytes.
    EXPECT_EQ(PORT_STATE_OPENED, port(h)->state);
    ASSERT_EQ(3u, bt_edge::btu_timers.running[&port(h)->rfc.tle]);
    g_mgmt.clear();
    // The expiry finds the DLC in RFC_STATE_CLOSED and goes through Port_TimeOutCloseMux, so the
    // user is told once, with PORT_PEER_TIMEOUT and not PORT_CLOSED.
    ASSERT_TRUE(bt_edge::btu_timers_fire(&port(h)->rfc.tle));
    ASSERT_EQ(1u, g_mgmt.size());
    EXPECT_EQ(PORT_PEER_TIMEOUT, g_mgmt[0].first);
}

}  // namespace
