// BNEP over a stand-in L2CAP: set-up in both directions, the configuration's MTU, the
// compressed headers both ways, extension headers, the filters of both directions with the
// retransmission of unanswered ones, and the transmit queue under congestion.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "bnep_test_stubs.h"
#include "gki_test_env.h"

namespace {
typedef std::vector<UINT8> Bytes;
typedef std::vector<std::pair<UINT16, UINT32>> Starts;  // timer type, seconds

const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x00, 0x00, 0x0b};
const BD_ADDR kOther = {0x00, 0x11, 0x22, 0x00, 0x00, 0x0c};

struct State {
    UINT16 handle;
    tBNEP_RESULT result;
    BOOLEAN role_change;
};
struct Data {
    UINT16 handle;
    Bytes src, dst;
    UINT16 proto;
    Bytes payload;
    BOOLEAN ext;
};
struct Filt {
    UINT16 handle;
    // TRUE when the peer set filters on us, FALSE when it answered ours.
    BOOLEAN ind;
    tBNEP_RESULT result;
    UINT16 len;
};
std::vector<State> g_state;
std::vector<Data> g_data;
std::vector<Filt> g_pfilt, g_mfilt;
std::vector<UINT16> g_conn_ind;
std::vector<tBNEP_RESULT> g_flow;
// 0xFF stands for no answer, which leaves a setup request pending with the client. It has to be
// set before the request is fed in.
tBNEP_RESULT g_answer = 0xFF;  // answered at once from connect_ind when set

void on_conn_ind(UINT16 handle, BD_ADDR, tBT_UUID*, tBT_UUID*, BOOLEAN) {
    g_conn_ind.push_back(handle);
    if (g_answer != 0xFF) BNEP_ConnectResp(handle, g_answer);
}
void on_state(UINT16 handle, BD_ADDR, tBNEP_RESULT result, BOOLEAN rc) {
    g_state.push_back({handle, result, rc});
}
void on_data(UINT16 handle, UINT8* src, UINT8* dst, UINT16 proto, BT_HDR* p_buf, BOOLEAN ext) {
    const UINT8* p = (const UINT8*)(p_buf + 1) + p_buf->offset;
    g_data.push_back(
        {handle, Bytes(src, src + 6), Bytes(dst, dst + 6), proto, Bytes(p, p + p_buf->len), ext});
    // The buffer callback owns the buffer, so its contents are copied first and it is freed here.
    GKI_freebuf(p_buf);
}
void on_flow(UINT16, tBNEP_RESULT e) {
    g_flow.push_back(e);
}
void on_pfilt(UINT16 h, BOOLEAN ind, tBNEP_RESULT r, UINT16 n, UINT8*) {
    g_pfilt.push_back({h, ind, r, n});
}
void on_mfilt(UINT16 h, BOOLEAN ind, tBNEP_RESULT r, UINT16 n, UINT8*) {
    g_mfilt.push_back({h, ind, r, n});
}

// Builds a received frame at the given offset behind the buffer header, with 16 spare bytes after
// it. Ownership goes to the data callback it is passed to.
BT_HDR* buf_of(const Bytes& b, UINT16 offset = 20) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + offset + b.size() + 16));
    p->offset = offset;
    p->len = (UINT16)b.size();
    p->event = p->layer_specific = 0;
    memcpy((UINT8*)(p + 1) + offset, b.data(), b.size());
    return p;
}

class BnepTest : public ::testing::Test {
  protected:
    // Stays 0 until accept, originate or the test itself picks a channel.
    UINT16 cid = 0;
    void SetUp() override {
        GKI_init();
        bnep_edges_reset();
        g_state.clear();
        g_data.clear();
        g_pfilt.clear();
        g_mfilt.clear();
        g_conn_ind.clear();
        g_flow.clear();
        g_answer = 0xFF;
        BNEP_Init();
        BNEP_SetTraceLevel(5);
        // Without this step the local address would stay unset, and the tests compare it with the
        // implied destination of compressed frames.
        ASSERT_TRUE(bt_edge::btu_timers_fire(&bnep_cb.bnep_tle));  // the address poll reads the local address
        tBNEP_REGISTER reg = {on_conn_ind, on_state, NULL, on_data, on_flow, on_pfilt, on_mfilt};
        ASSERT_EQ(BNEP_SUCCESS, BNEP_Register(&reg));
        ASSERT_NE(nullptr, bt_edge::l2ca_registered(BNEP_PSM));
    }
    void TearDown() override {
        // Releases blocks a test left in use; state 0 is a free one.
        for (int i = 0; i < BNEP_MAX_CONNS; i++)
            if (bnep_cb.bcb[i].con_state) bnepu_release_bcb(&bnep_cb.bcb[i]);
    }
    void rx(const Bytes& b, UINT16 c = 0) {
        bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_DataInd_Cb(c ? c : cid, buf_of(b));
    }
    std::vector<Bytes>& sent() { return bt_edge::l2ca.writes[cid]; }
    Bytes last() { return sent().empty() ? Bytes{} : sent().back(); }
    // Completes both directions: the peer's request with an MTU of 1691, which is just enough, and
    // a confirmation of ours whose zeroed result means success.
    void configure(UINT16 c) {
        l2c_cfg_info cfg{};
        cfg.mtu_present = TRUE;
        cfg.mtu = 1691;
        bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_ConfigInd_Cb(c, &cfg);
        l2c_cfg_info ok{};
        bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_ConfigCfm_Cb(c, &ok);
    }
    // the peer connects and asks for NAP from PANU; our client accepts
    UINT16 accept() {
        cid = 0x41;
        bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_ConnectInd_Cb((UINT8*)kPeer, cid, BNEP_PSM, 1);
        configure(cid);
        EXPECT_EQ(BNEP_STATE_SEC_CHECKING, bnep_cb.bcb[0].con_state);
        // Set just before the setup request, so the client accepts inside the indication and the
        // state is already connected when rx returns.
        g_answer = BNEP_SUCCESS;
        rx({0x01, 0x01, 0x02, 0x11, 0x16, 0x11, 0x15});
        EXPECT_EQ(1u, g_conn_ind.size());
        EXPECT_EQ(BNEP_STATE_CONNECTED, bnep_cb.bcb[0].con_state);
        // Drops the setup response, so a test sees only its own traffic.
        sent().clear();
        // Handles are the block's index plus one, and the first block is in use here.
        return 1;
    }
    // we connect to the peer as PANU to its NAP
    UINT16 originate() {
        tBT_UUID s{2, {0x1115}}, d{2, {0x1116}};
        UINT16 h = 0;
        EXPECT_EQ(BNEP_SUCCESS, BNEP_Connect((UINT8*)kPeer, &s, &d, &h));
        cid = bnep_cb.bcb[h - 1].l2cap_cid;
        bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_ConnectCfm_Cb(cid, 0);
        configure(cid);
        EXPECT_EQ(BNEP_STATE_CONN_SETUP, bnep_cb.bcb[h - 1].con_state);
        EXPECT_EQ((Bytes{0x01, 0x01, 0x02, 0x11, 0x16, 0x11, 0x15}), last());
        return h;
    }
};

TEST_F(BnepTest, ConfigurationWithoutMtuIsAnsweredWithOurs) {
    bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_ConnectInd_Cb((UINT8*)kPeer, 0x41, BNEP_PSM, 1);
    ASSERT_EQ(1u, bt_edge::l2ca.rsps.size());
    EXPECT_EQ(0, bt_edge::l2ca.rsps[0].second);
    // 0 is sent as an absent MTU, and 1690 is one below the limit. Each refusal leaves the block
    // waiting, so the next request can use the same channel.
    for (UINT16 mtu : {0, 672, 1690}) {
        l2c_cfg_info cfg{};
        cfg.mtu_present = mtu != 0;
        cfg.mtu = mtu;
        bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_ConfigInd_Cb(0x41, &cfg);
        ASSERT_FALSE(bt_edge::l2ca.cfg_rsps.empty());
        EXPECT_EQ(L2CAP_CFG_UNACCEPTABLE_PARAMS, bt_edge::l2ca.cfg_rsps.back().result) << mtu;
        EXPECT_TRUE(bt_edge::l2ca.cfg_rsps.back().mtu_present);
        EXPECT_EQ(1691, bt_edge::l2ca.cfg_rsps.back().mtu);
    }
    // a second channel from the same peer is refused
    bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_ConnectInd_Cb((UINT8*)kPeer, 0x42, BNEP_PSM, 2);
    EXPECT_EQ(L2CAP_CONN_NO_PSM, bt_edge::l2ca.rsps.back().second);
}

TEST_F(BnepTest, AcceptedConnectionCarriesFramesBothWays) {
    UINT16 h = accept();
    ASSERT_EQ(1u, g_state.size());
    EXPECT_EQ(BNEP_SUCCESS, g_state[0].result);
    // The security check is made for the destination UUID in the peer's request.
    EXPECT_EQ((UINT32)0x1116, bt_edge::btm.mx_chans.back());
    // compressed: both addresses implied
    rx({0x02, 0x08, 0x00, 0xAA, 0xBB});
    ASSERT_EQ(1u, g_data.size());
    EXPECT_EQ(Bytes(kPeer, kPeer + 6), g_data[0].src);
    EXPECT_EQ(Bytes(bt_edge::btm.local_addr, bt_edge::btm.local_addr + 6), g_data[0].dst);
    EXPECT_EQ(0x0800, g_data[0].proto);
    EXPECT_EQ((Bytes{0xAA, 0xBB}), g_data[0].payload);
    // general, and destination only
    rx({0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x11, 0x22, 0x00, 0x00, 0x0c, 0x08, 0x06, 0x01});
    rx({0x04, 0x00, 0x11, 0x22, 0x00, 0x00, 0x0c, 0x86, 0xDD, 0x02});
    ASSERT_EQ(3u, g_data.size());
    EXPECT_EQ(Bytes(kOther, kOther + 6), g_data[1].src);
    EXPECT_EQ(Bytes(6, 0xFF), g_data[1].dst);
    EXPECT_EQ(Bytes(kOther, kOther + 6), g_data[2].dst);
    EXPECT_EQ(Bytes(kPeer, kPeer + 6), g_data[2].src);
    // too short for its type, and an unknown type, are dropped
    rx({0x02, 0x08});
    rx({0x07, 0x00, 0x00, 0x00});
    EXPECT_EQ(3u, g_data.size());

    // our writes: to the peer from us is a 3-byte header; to another from us, 9; from
    // another to the peer, 9; neither, 15
    UINT8 d[2] = {1, 2};
    struct Case {
        const UINT8* dst;
        const UINT8* src;
        UINT8 type;
        size_t hdr;
    } cases[] = {{kPeer, NULL, 2, 3},
                 {kPeer, bt_edge::btm.local_addr, 2, 3},
                 {kOther, NULL, 4, 9},
                 {kPeer, kOther, 3, 9},
                 {kOther, kOther, 0, 15}};
    // An address is left out of the header when the peer can work it out. The protocol's high byte
    // sits two bytes before the payload, at hdr - 2, and the last byte shows that the payload
    // follows unchanged.
    for (auto& c : cases) {
        ASSERT_EQ(BNEP_SUCCESS, BNEP_Write(h, (UINT8*)c.dst, d, 2, 0x0800, (UINT8*)c.src, FALSE));
        Bytes b = last();
        ASSERT_EQ(c.hdr + 2, b.size());
        EXPECT_EQ(c.type, b[0]);
        EXPECT_EQ(0x08, b[c.hdr - 2]);
        EXPECT_EQ(2, b.back());
    }
    // d holds 2 bytes, so the length must be refused before any data is copied.
    EXPECT_EQ(BNEP_MTU_EXCEEDED, BNEP_Write(h, (UINT8*)kPeer, d, 1692, 0x0800, NULL, FALSE));
    // a full frame fits although pool 3 could not hold it behind the head room
    std::vector<UINT8> big(1691, 0x5A);
    ASSERT_EQ(BNEP_SUCCESS, BNEP_Write(h, (UINT8*)kOther, big.data(), 1691, 0x0800, (UINT8*)kOther, FALSE));
    EXPECT_EQ(1691u + 15, last().size());
}

TEST_F(BnepTest, ExtensionHeadersOfDataAndControl) {
    accept();
    // a control extension (a protocol filter set) in front of the payload is processed
    rx({0x82, 0x08, 0x00, 0x00, 0x07, 0x03, 0x00, 0x04, 0x08, 0x00, 0x08, 0x06, 0xCC});
    ASSERT_EQ(1u, g_data.size());
    EXPECT_FALSE(g_data[0].ext);
    EXPECT_EQ((Bytes{0xCC}), g_data[0].payload);
    ASSERT_EQ(1u, g_pfilt.size());
    EXPECT_TRUE(g_pfilt[0].ind);
    EXPECT_EQ((Bytes{0x01, 0x04, 0x00, 0x00}), last());
    EXPECT_EQ(1, bnep_cb.bcb[0].rcvd_num_filters);
    // a non-control extension stops the walk and goes up with the payload
    rx({0x82, 0x08, 0x00, 0x01, 0x02, 0x77, 0x78, 0xDD});
    ASSERT_EQ(2u, g_data.size());
    EXPECT_TRUE(g_data[1].ext);
    EXPECT_EQ((Bytes{0x01, 0x02, 0x77, 0x78, 0xDD}), g_data[1].payload);
    // an extension longer than the frame drops it
    rx({0x82, 0x08, 0x00, 0x00, 0x09, 0x03, 0x00});
    EXPECT_EQ(2u, g_data.size());
    // an unknown control type inside an extension is answered and skipped
    sent().clear();
    // Control type 9 is answered with command not understood; its length of 2 still leads the walk
    // to EE, which is delivered.
    rx({0x82, 0x08, 0x00, 0x00, 0x02, 0x09, 0x00, 0xEE});
    ASSERT_EQ(3u, g_data.size());
    EXPECT_EQ((Bytes{0x01, 0x00, 0x09}), sent().at(0));
}

TEST_F(BnepTest, PeerFilterSetsAreChecked) {
    UINT16 h = accept();
    struct Case {
        Bytes msg;
        UINT16 resp;
        // The count of ranges kept after the message; -1 leaves it unchecked.
        int stored;
    } cases[] = {
        // protocol filters: 24 bytes too many, 20 fine, not a multiple of 4, end below start
        {{0x01, 0x03, 0x00, 0x18, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10, 0, 11, 0, 12},
         3,
         -1},
        {{0x01, 0x03, 0x00, 0x14, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0x08, 0x00, 0x08, 0x06},
         0,
         5},
        {{0x01, 0x03, 0x00, 0x03, 0, 1, 0}, 2, 5},
        {{0x01, 0x03, 0x00, 0x04, 0x08, 0x06, 0x08, 0x00}, 2, 5},
        {{0x01, 0x03, 0x00, 0x00}, 0, 0},
    };
    // The order of the cases matters. 24 bytes are six ranges and are refused, while 20 bytes are
    // five and are stored. The two bad sets after that must leave those five in place, and the
    // empty set then clears them.
    for (auto& c : cases) {
        sent().clear();
        rx(c.msg);
        ASSERT_EQ(1u, sent().size());
        EXPECT_EQ((Bytes{0x01, 0x04, (UINT8)(c.resp >> 8), (UINT8)c.resp}), sent()[0]);
        if (c.stored >= 0) {
            EXPECT_EQ(c.stored, bnep_cb.bcb[0].rcvd_num_filters);
        }
    }
    // a protocol outside the peer's ranges is not sent
    rx({0x01, 0x03, 0x00, 0x04, 0x08, 0x06, 0x08, 0x06});
    UINT8 d[1] = {0};
    sent().clear();
    EXPECT_EQ(BNEP_IGNORE_CMD, BNEP_Write(h, (UINT8*)kPeer, d, 1, 0x0800, NULL, FALSE));
    EXPECT_EQ(BNEP_SUCCESS, BNEP_Write(h, (UINT8*)kPeer, d, 1, 0x0806, NULL, FALSE));
    // behind an 802.1Q tag the inner protocol decides
    UINT8 tagged[6] = {0x00, 0x05, 0x08, 0x00, 0x45, 0x00};
    EXPECT_EQ(BNEP_IGNORE_CMD, BNEP_Write(h, (UINT8*)kPeer, tagged, 6, 0x8100, NULL, FALSE));
    tagged[3] = 0x06;
    EXPECT_EQ(BNEP_SUCCESS, BNEP_Write(h, (UINT8*)kPeer, tagged, 6, 0x8100, NULL, FALSE));
    // a blocked frame with extension headers sends only those, protocol 0
    UINT8 with_ext[5] = {0x00, 0x01, 0x00, 0x45, 0x00};
    sent().clear();
    EXPECT_EQ(BNEP_SUCCESS, BNEP_Write(h, (UINT8*)kPeer, with_ext, 5, 0x0800, NULL, TRUE));
    EXPECT_EQ((Bytes{0x82, 0x00, 0x00, 0x00, 0x01, 0x00}), last());
    // extension headers past the data are refused
    UINT8 bad_ext[2] = {0x00, 0x07};
    EXPECT_EQ(BNEP_IGNORE_CMD, BNEP_Write(h, (UINT8*)kPeer, bad_ext, 2, 0x0806, NULL, TRUE));
}

TEST_F(BnepTest, MulticastFilterSets) {
    UINT16 h = accept();
    UINT8 mc[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}, d[1] = {0};
    struct Case {
        Bytes list;
        UINT16 resp;
        bool mc_sent;
    } cases[] = {
        {Bytes(11, 0), 2, true},
        {Bytes(72, 0), 3, true},
        {{0x01, 0, 0x5e, 0, 0, 2, 0x01, 0, 0x5e, 0, 0, 1}, 2, true},
        {{0x01, 0, 0x5e, 0, 0, 0, 0x01, 0, 0x5e, 0x7f, 0xff, 0xff}, 0, true},
        {{0x33, 0x33, 0, 0, 0, 0, 0x33, 0x33, 0xff, 0xff, 0xff, 0xff}, 0, false},
        // the all-zero range blocks every multicast address
        {Bytes(12, 0), 0, false},
        {{}, 0, true},
    };
    for (auto& c : cases) {
        // The list's length follows the control type as two bytes, high byte first.
        Bytes msg = {0x01, 0x05, (UINT8)(c.list.size() >> 8), (UINT8)c.list.size()};
        msg.insert(msg.end(), c.list.begin(), c.list.end());
        sent().clear();
        rx(msg);
        ASSERT_EQ(1u, sent().size());
        EXPECT_EQ((Bytes{0x01, 0x06, 0x00, (UINT8)c.resp}), sent()[0]) << c.list.size();
        EXPECT_EQ(c.mc_sent ? BNEP_SUCCESS : BNEP_IGNORE_CMD, BNEP_Write(h, mc, d, 1, 0x0800, NULL, FALSE))
            << c.list.size();
        // unicast always goes
        EXPECT_EQ(BNEP_SUCCESS, BNEP_Write(h, (UINT8*)kPeer, d, 1, 0x0800, NULL, FALSE));
    }
    // The all-zero range is stored as the count 0xFFFF and not as one range, so code that loops up
    // to rcvd_mcast_filters has to test for that value first.
    EXPECT_EQ(0xFFFF, [&] {
        rx({0x01, 0x05, 0x00, 0x0c, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        return bnep_cb.bcb[0].rcvd_mcast_filters;
    }());
    EXPECT_FALSE(g_mfilt.empty());
}

TEST_F(BnepTest, UnansweredFiltersGoOutFourTimesThenTheConnectionFails) {
    UINT16 h = accept();
    UINT16 s[2] = {0x0800, 0x86DD}, e[2] = {0x0806, 0x86DD};
    // Six ranges are refused by their number, before the two-element arrays are read.
    EXPECT_EQ(BNEP_TOO_MANY_FILTERS, BNEP_SetProtocolFilters(h, 6, s, e));
    EXPECT_EQ(BNEP_SET_FILTER_FAIL, BNEP_SetProtocolFilters(h, 1, NULL, e));
    EXPECT_EQ(BNEP_WRONG_HANDLE, BNEP_SetProtocolFilters(8, 1, s, e));
    // Clears the timer starts made during set-up, so that the count below covers the filter
    // messages alone.
    bt_edge::btu_timers.started.clear();
    ASSERT_EQ(BNEP_SUCCESS, BNEP_SetProtocolFilters(h, 2, s, e));
    // Two ranges of 4 bytes make the length 8; the second one covers the single protocol 0x86DD.
    const Bytes set = {0x01, 0x03, 0x00, 0x08, 0x08, 0x00, 0x08, 0x06, 0x86, 0xDD, 0x86, 0xDD};
    tGKI_TIMER_LIST_ENTRY* t = &bnep_cb.bcb[0].conn_tle;
    // The first message is already out; three timeouts of 10 seconds each repeat it, making four.
    for (int i = 1; i < 4; i++) {
        ASSERT_TRUE(bt_edge::btu_timers.running.count(t));
        EXPECT_EQ(10u, bt_edge::btu_timers.running[t]);
        ASSERT_TRUE(bt_edge::btu_timers_fire(t));
    }
    ASSERT_EQ(4u, sent().size());
    for (auto& b : sent()) EXPECT_EQ(set, b);
    EXPECT_EQ(Starts(4, {BTU_TTYPE_BNEP, 10}), bt_edge::btu_timers.started);
    // The one state report so far is the successful connection from accept.
    EXPECT_TRUE(g_state.size() == 1);
    // The fourth timeout sends nothing more: it disconnects the channel, reports the failure and
    // releases the block.
    ASSERT_TRUE(bt_edge::btu_timers_fire(t));
    EXPECT_EQ(4u, sent().size());
    ASSERT_EQ(2u, g_state.size());
    EXPECT_EQ(BNEP_SET_FILTER_FAIL, g_state[1].result);
    EXPECT_EQ(BNEP_STATE_IDLE, bnep_cb.bcb[0].con_state);
    EXPECT_EQ(1u, bt_edge::l2ca.discs.size());
}

TEST_F(BnepTest, AnsweredFiltersStopTheTimer) {
    UINT16 h = accept();
    UINT8 s[6] = {0x01, 0, 0x5e, 0, 0, 0}, e[6] = {0x01, 0, 0x5e, 0x7f, 0xff, 0xff};
    ASSERT_EQ(BNEP_SUCCESS, BNEP_SetMulticastFilters(h, 1, s, e));
    // A 4-byte header and one range of 12 bytes.
    EXPECT_EQ(16u, last().size());
    // A refusal is an answer too: the client gets BNEP_SET_FILTER_FAIL, but the timer stops and
    // the connection stays up.
    rx({0x01, 0x06, 0x00, 0x03});
    ASSERT_EQ(1u, g_mfilt.size());
    EXPECT_FALSE(g_mfilt[0].ind);
    EXPECT_EQ(BNEP_SET_FILTER_FAIL, g_mfilt[0].result);
    EXPECT_FALSE(bt_edge::btu_timers.running.count(&bnep_cb.bcb[0].conn_tle));
    // a response nobody waits for is ignored
    rx({0x01, 0x04, 0x00, 0x00});
    EXPECT_TRUE(g_pfilt.empty());
}

TEST_F(BnepTest, SetupRequestsThatAreRefused) {
    cid = 0x41;
    bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_ConnectInd_Cb((UINT8*)kPeer, cid, BNEP_PSM, 1);
    configure(cid);
    // a UUID size of 8
    rx({0x01, 0x01, 0x08, 0, 0, 0, 0, 0, 0, 0x11, 0x16, 0, 0, 0, 0, 0, 0, 0x11, 0x15});
    EXPECT_EQ((Bytes{0x01, 0x02, 0x00, 0x03}), last());
    // a length the message does not hold
    sent().clear();
    // Size 16 calls for 32 bytes of UUIDs and one is there. The request is dropped without a
    // response.
    rx({0x01, 0x01, 0x10, 0x11});
    EXPECT_TRUE(sent().empty());
    // data before the connection is up is ignored, its unknown controls answered
    rx({0x82, 0x08, 0x00, 0x00, 0x01, 0x09, 0xAB});
    EXPECT_TRUE(g_data.empty());
    EXPECT_EQ((Bytes{0x01, 0x00, 0x09}), last());
    // our client refuses: 8 goes out as 1, the block waits for its timer
    g_answer = BNEP_CONN_FAILED_DST_UUID;
    rx({0x01, 0x01, 0x02, 0x11, 0x17, 0x11, 0x15});
    EXPECT_EQ((Bytes{0x01, 0x02, 0x00, 0x01}), last());
    EXPECT_EQ(BNEP_STATE_CONN_SETUP, bnep_cb.bcb[0].con_state);
    ASSERT_TRUE(bt_edge::btu_timers_fire(&bnep_cb.bcb[0].conn_tle));
    EXPECT_EQ(BNEP_STATE_IDLE, bnep_cb.bcb[0].con_state);
    EXPECT_TRUE(g_state.empty());  // a responder's failure is silent
}

TEST_F(BnepTest, SecurityRefusalAnswersNotAllowed) {
    // Any result but success has to be in place before the setup request, which is what triggers
    // the check for an incoming connection.
    bt_edge::btm.mx_result = 5;
    cid = 0x41;
    bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_ConnectInd_Cb((UINT8*)kPeer, cid, BNEP_PSM, 1);
    configure(cid);
    rx({0x01, 0x01, 0x02, 0x11, 0x16, 0x11, 0x15});
    EXPECT_EQ((Bytes{0x01, 0x02, 0x00, 0x04}), last());
    EXPECT_EQ(BNEP_STATE_IDLE, bnep_cb.bcb[0].con_state);
    // The client is not asked about a connection that security has refused.
    EXPECT_TRUE(g_conn_ind.empty());
}

TEST_F(BnepTest, OriginatedConnection) {
    UINT16 h = originate();
    // the setup request is resent at most three times, 20 s apart, then the connection fails
    tGKI_TIMER_LIST_ENTRY* t = &bnep_cb.bcb[h - 1].conn_tle;
    EXPECT_EQ(20u, bt_edge::btu_timers.running[t]);
    // One timeout gives a second request; the response after it must still complete the
    // connection.
    ASSERT_TRUE(bt_edge::btu_timers_fire(t));
    EXPECT_EQ(2u, sent().size());
    rx({0x01, 0x02, 0x00, 0x00});
    ASSERT_EQ(1u, g_state.size());
    EXPECT_EQ(BNEP_SUCCESS, g_state[0].result);
    EXPECT_FALSE(g_state[0].role_change);
    // a setup request while connected with the same UUIDs is answered 0
    sent().clear();
    // The UUIDs are swapped against our own request, because the peer names its own role as the
    // source. Seen from here they are the ones already in use.
    rx({0x01, 0x01, 0x02, 0x11, 0x15, 0x11, 0x16});
    EXPECT_EQ((Bytes{0x01, 0x02, 0x00, 0x00}), last());
    tBNEP_STATUS st;
    ASSERT_EQ(BNEP_SUCCESS, BNEP_GetStatus(h, &st));
    EXPECT_EQ(1691, st.rem_mtu_size);
    EXPECT_EQ(0x1115, st.src_uuid.uu.uuid16);
    // the peer leaves
    bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_DisconnectInd_Cb(cid, TRUE);
    ASSERT_EQ(2u, g_state.size());
    EXPECT_EQ(BNEP_CONN_DISCONNECTED, g_state[1].result);
    // The peer's disconnect asked for an acknowledgement and gets exactly one.
    EXPECT_EQ(1u, bt_edge::l2ca.disc_rsps.size());
}

TEST_F(BnepTest, RefusedSetupResponsesMapToResults) {
    struct Case {
        UINT8 resp;
        tBNEP_RESULT result;
    } cases[] = {{1, BNEP_CONN_FAILED_DST_UUID},
                 {2, BNEP_CONN_FAILED_SRC_UUID},
                 {3, BNEP_CONN_FAILED_UUID_SIZE},
                 {4, BNEP_CONN_FAILED}};
    // Each refusal releases the block, so the next round originates from the first block again.
    // Code 4 has no result of its own and comes out as the general failure.
    for (auto& c : cases) {
        g_state.clear();
        originate();
        rx({0x01, 0x02, 0x00, c.resp});
        ASSERT_EQ(1u, g_state.size());
        EXPECT_EQ(c.result, g_state[0].result);
        EXPECT_EQ(BNEP_STATE_IDLE, bnep_cb.bcb[0].con_state);
    }
    tBT_UUID s{2, {0x1115}}, d4{4, {0}};
    UINT16 h;
    // The two UUIDs differ in size, 2 and 4 bytes, which is refused in the call itself.
    EXPECT_EQ(BNEP_CONN_FAILED_UUID_SIZE, BNEP_Connect((UINT8*)kPeer, &s, &d4, &h));
    // With the channel request failing, the error is the return value of BNEP_Connect.
    bt_edge::l2ca.connect_fail = true;
    EXPECT_EQ(BNEP_CONN_FAILED, BNEP_Connect((UINT8*)kPeer, &s, &s, &h));
}

TEST_F(BnepTest, CongestionQueuesTwentyThenRefuses) {
    UINT16 h = accept();
    bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_CongestionStatus_Cb(cid, TRUE);
    EXPECT_EQ((std::vector<tBNEP_RESULT>{BNEP_TX_FLOW_OFF}), g_flow);
    UINT8 d[1] = {0};
    // Writes still succeed while the channel is congested, since they are queued; the 21st is
    // refused and nothing has reached L2CAP.
    for (int i = 0; i < 20; i++)
        ASSERT_EQ(BNEP_SUCCESS, BNEP_Write(h, (UINT8*)kPeer, d, 1, 0x0800, NULL, FALSE));
    EXPECT_EQ(BNEP_Q_SIZE_EXCEEDED, BNEP_Write(h, (UINT8*)kPeer, d, 1, 0x0800, NULL, FALSE));
    EXPECT_TRUE(sent().empty());
    bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_CongestionStatus_Cb(cid, FALSE);
    // The queue is sent in full when the congestion ends, and the refused write is not among it.
    EXPECT_EQ(20u, sent().size());
    EXPECT_EQ(BNEP_TX_FLOW_ON, g_flow.back());
}

TEST_F(BnepTest, InterfaceRefusals) {
    // A table without callbacks is refused like a NULL pointer.
    tBNEP_REGISTER none = {};
    EXPECT_EQ(BNEP_SECURITY_FAIL, BNEP_Register(&none));
    EXPECT_EQ(BNEP_SECURITY_FAIL, BNEP_Register(NULL));
    UINT8 d[1] = {0};
    // Handle 0 is outside the valid range. Handle 1 names a block that exists but has no
    // connection, so a write gets a state error, while BNEP_Disconnect calls the same handle
    // wrong.
    EXPECT_EQ(BNEP_WRONG_HANDLE, BNEP_Write(0, (UINT8*)kPeer, d, 1, 0x0800, NULL, FALSE));
    EXPECT_EQ(BNEP_WRONG_STATE, BNEP_Write(1, (UINT8*)kPeer, d, 1, 0x0800, NULL, FALSE));
    EXPECT_EQ(BNEP_WRONG_HANDLE, BNEP_Disconnect(1));
    EXPECT_EQ(BNEP_WRONG_STATE, BNEP_ConnectResp(1, 0));
    // Compares pointers: the caller gets the control block's own address field and not a copy.
    EXPECT_EQ(bnep_cb.my_bda, BNEP_GetMyBdAddr());
    // After this no client is registered, so a connection can no longer be started.
    BNEP_Deregister();
    tBT_UUID s{2, {0x1115}};
    UINT16 h;
    EXPECT_EQ(BNEP_WRONG_STATE, BNEP_Connect((UINT8*)kPeer, &s, &s, &h));
}
}  // namespace
