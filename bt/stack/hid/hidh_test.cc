// The HID host core over a stand-in L2CAP: opening and accepting the two channels, the
// peer MTU, segmentation, received transactions, re-paging after a lost link, and the
// HID service record walk.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "gki_test_env.h"
#include "hidh_test_stubs.h"

namespace {
typedef std::vector<UINT8> Bytes;
const BD_ADDR kDev = {0x00, 0x11, 0x22, 0x00, 0x00, 0x0b};
const BD_ADDR kStranger = {0x00, 0x11, 0x22, 0x00, 0x00, 0x0e};

struct Ev {
    UINT8 h, evt;
    UINT32 data;
    Bytes payload;
};
std::vector<Ev> g_ev;
void on_evt(UINT8 h, UINT8 evt, UINT32 data, BT_HDR* p) {
    Bytes b;
    if (p) {
        const UINT8* q = (const UINT8*)(p + 1) + p->offset;
        b.assign(q, q + p->len);
        GKI_freebuf(p);
    }
    g_ev.push_back({h, evt, data, b});
}

BT_HDR* buf_of(const Bytes& b, UINT16 offset = 16) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + offset + b.size() + 4));
    p->offset = offset;
    p->len = (UINT16)b.size();
    p->event = p->layer_specific = 0;
    if (!b.empty()) memcpy((UINT8*)(p + 1) + offset, b.data(), b.size());
    return p;
}

class HidHostTest : public ::testing::Test {
  protected:
    UINT8 h = 0xFF;
    UINT16 ctrl = 0, intr = 0;
    const l2c_appl_info* l2c() { return bt_edge::l2ca.registered[HID_PSM_CONTROL]; }
    void SetUp() override {
        GKI_init();
        hid_edges_reset();
        g_ev.clear();
        HID_HostInit();
        ASSERT_EQ(HID_SUCCESS, HID_HostRegister(on_evt));
        ASSERT_EQ(HID_SUCCESS, HID_HostAddDev((UINT8*)kDev, HID_NORMALLY_CONNECTABLE, &h));
        ASSERT_EQ(0, h);
    }
    void cfg(UINT16 cid, UINT16 mtu) {
        l2c_cfg_info c{};
        c.mtu_present = mtu != 0;
        c.mtu = mtu;
        l2c()->pL2CA_ConfigInd_Cb(cid, &c);
        l2c_cfg_info ok{};
        l2c()->pL2CA_ConfigCfm_Cb(cid, &ok);
    }
    void open(UINT16 mtu = 672) {
        ASSERT_EQ(HID_SUCCESS, HID_HostOpenDev(h));
        ctrl = hh_cb.devices[h].conn.ctrl_cid;
        l2c()->pL2CA_ConnectCfm_Cb(ctrl, 0);
        intr = hh_cb.devices[h].conn.intr_cid;
        ASSERT_NE(0, intr);
        l2c()->pL2CA_ConnectCfm_Cb(intr, 0);
        cfg(ctrl, mtu);
        cfg(intr, mtu);
        ASSERT_EQ(1u, g_ev.size());
        EXPECT_EQ(HID_HDEV_EVT_OPEN, g_ev[0].evt);
        g_ev.clear();
    }
    void rx(UINT16 cid, const Bytes& b) { l2c()->pL2CA_DataInd_Cb(cid, buf_of(b)); }
};

TEST_F(HidHostTest, OpensBothChannelsWithThePeersMtu) {
    struct Case {
        UINT16 peer, used;
    } cases[] = {{672, 640}, {0, 640}, {48, 48}, {100, 100}, {1, 48}, {23, 48}};
    for (auto& c : cases) {
        g_ev.clear();
        open(c.peer);
        EXPECT_EQ(c.used, hh_cb.devices[h].conn.rem_mtu_size) << c.peer;
        EXPECT_EQ(HID_SUCCESS, HID_HostCloseDev(h));
        l2c()->pL2CA_DisconnectCfm_Cb(intr, 0);
        l2c()->pL2CA_DisconnectCfm_Cb(ctrl, 0);
        ASSERT_FALSE(g_ev.empty());
        EXPECT_EQ(HID_HDEV_EVT_CLOSE, g_ev.back().evt);
    }
}

TEST_F(HidHostTest, LongPayloadsAreCut) {
    open(48);
    struct Case {
        size_t n;
        std::vector<size_t> packets;  // sizes on the air, header included
        std::vector<UINT8> headers;
    } cases[] = {
        {10, {11}, {0xA2}},
        {47, {48, 1}, {0xA2, 0xB2}},  // a full packet, then an empty DATC
        {48, {48, 2}, {0xA2, 0xB2}},  // a full packet, then a DATC of one byte
        {94, {48, 48, 1}, {0xA2, 0xB2, 0xB2}},
        {100, {48, 48, 7}, {0xA2, 0xB2, 0xB2}},
    };
    for (auto& c : cases) {
        bt_edge::l2ca.writes.clear();
        Bytes pl(c.n);
        for (size_t i = 0; i < c.n; i++) pl[i] = (UINT8)i;
        ASSERT_EQ(HID_SUCCESS, HID_HostWriteDev(h, HID_TRANS_DATA, 2, 0, 0, buf_of(pl)));
        auto& w = bt_edge::l2ca.writes[intr];
        ASSERT_EQ(c.packets.size(), w.size()) << c.n;
        Bytes joined;
        for (size_t i = 0; i < w.size(); i++) {
            EXPECT_EQ(c.packets[i], w[i].size()) << c.n << " packet " << i;
            EXPECT_EQ(c.headers[i], w[i][0]) << c.n << " packet " << i;
            joined.insert(joined.end(), w[i].begin() + 1, w[i].end());
        }
        EXPECT_EQ(pl, joined);
    }
    // control transactions without a buffer
    bt_edge::l2ca.writes.clear();
    EXPECT_EQ(HID_SUCCESS, HID_HostWriteDev(h, HID_TRANS_SET_IDLE, 0, 0x20, 0, NULL));
    EXPECT_EQ(HID_SUCCESS, HID_HostWriteDev(h, HID_TRANS_GET_REPORT, 0x09, 0x0140, 3, NULL));
    EXPECT_EQ((std::vector<Bytes>{{0x90, 0x20}, {0x49, 0x03, 0x40, 0x01}}), bt_edge::l2ca.writes[ctrl]);
    EXPECT_EQ(HID_ERR_INVALID_PARAM, HID_HostWriteDev(h, HID_TRANS_HANDSHAKE, 0, 0, 0, NULL));
    EXPECT_EQ(HID_ERR_INVALID_PARAM, HID_HostWriteDev(5, HID_TRANS_DATA, 0, 0, 0, buf_of({1})));
    l2c()->pL2CA_CongestionStatus_Cb(intr, TRUE);
    EXPECT_EQ(HID_ERR_CONGESTED, HID_HostWriteDev(h, HID_TRANS_DATA, 2, 0, 0, buf_of({1})));
}

TEST_F(HidHostTest, FullSizePacketsFitTheirBuffers) {
    gki_test::LogCapture log;
    open(640);
    Bytes pl(1300, 0x5A);
    ASSERT_EQ(HID_SUCCESS, HID_HostWriteDev(h, HID_TRANS_DATA, 1, 0, 0, buf_of(pl)));
    auto& w = bt_edge::l2ca.writes[intr];
    ASSERT_EQ(3u, w.size());
    EXPECT_EQ(640u, w[0].size());
    EXPECT_EQ(640u, w[1].size());
    EXPECT_EQ(1300u - 2 * 639 + 1, w[2].size());
    EXPECT_EQ(0, log.count("Corrupted"));
}

TEST_F(HidHostTest, ReceivedTransactions) {
    open();
    rx(intr, {0xA1, 0x00, 0x00, 0x0B});
    rx(ctrl, {0xA3, 0x01});
    rx(intr, {0xB1, 0x02});
    rx(ctrl, {0x03});
    rx(ctrl, {0xC0, 0x01});
    rx(ctrl, {0x41});
    rx(0x99, {0xA1, 0x00});
    ASSERT_EQ(4u, g_ev.size());
    EXPECT_EQ(HID_HDEV_EVT_INTR_DATA, g_ev[0].evt);
    EXPECT_EQ(1u, g_ev[0].data);
    EXPECT_EQ((Bytes{0x00, 0x00, 0x0B}), g_ev[0].payload);
    EXPECT_EQ(HID_HDEV_EVT_CTRL_DATA, g_ev[1].evt);
    EXPECT_EQ(3u, g_ev[1].data);
    EXPECT_EQ(HID_HDEV_EVT_INTR_DATC, g_ev[2].evt);
    EXPECT_EQ(HID_HDEV_EVT_HANDSHAKE, g_ev[3].evt);
    EXPECT_EQ(3u, g_ev[3].data);
    // a virtual cable unplug closes
    rx(ctrl, {0x15});
    EXPECT_EQ(HID_HDEV_EVT_VC_UNPLUG, g_ev.back().evt);
    EXPECT_EQ((std::vector<UINT16>{intr, ctrl}), bt_edge::l2ca.discs);
}

TEST_F(HidHostTest, IncomingChannels) {
    // a stranger's control channel: refused with 3
    l2c()->pL2CA_ConnectInd_Cb((UINT8*)kStranger, 0x60, HID_PSM_CONTROL, 1);
    EXPECT_EQ((std::pair<UINT16, UINT16>{0x60, 3}), bt_edge::l2ca.rsps.back());
    // an interrupt channel before the control channel: 4
    l2c()->pL2CA_ConnectInd_Cb((UINT8*)kDev, 0x61, HID_PSM_INTERRUPT, 2);
    EXPECT_EQ((std::pair<UINT16, UINT16>{0x61, 4}), bt_edge::l2ca.rsps.back());
    // control, then an early interrupt channel while security runs, then a second control
    bt_edge::btm.mx_async = true;
    l2c()->pL2CA_ConnectInd_Cb((UINT8*)kDev, 0x62, HID_PSM_CONTROL, 3);
    EXPECT_EQ((std::pair<UINT16, UINT16>{0x62, 1}), bt_edge::l2ca.rsps.back());
    l2c()->pL2CA_ConnectInd_Cb((UINT8*)kDev, 0x63, HID_PSM_INTERRUPT, 4);
    EXPECT_EQ((std::pair<UINT16, UINT16>{0x63, 4}), bt_edge::l2ca.rsps.back());
    l2c()->pL2CA_ConnectInd_Cb((UINT8*)kDev, 0x64, HID_PSM_CONTROL, 5);
    EXPECT_EQ((std::pair<UINT16, UINT16>{0x64, 4}), bt_edge::l2ca.rsps.back());
    bt_edge::btm.mx_cb((UINT8*)kDev, bt_edge::btm.mx_ref, 0);
    EXPECT_EQ((std::pair<UINT16, UINT16>{0x62, 0}), bt_edge::l2ca.rsps.back());
    l2c()->pL2CA_ConnectInd_Cb((UINT8*)kDev, 0x65, HID_PSM_INTERRUPT, 6);
    EXPECT_EQ((std::pair<UINT16, UINT16>{0x65, 0}), bt_edge::l2ca.rsps.back());
    cfg(0x62, 672);
    cfg(0x65, 672);
    ASSERT_EQ(1u, g_ev.size());
    EXPECT_EQ(HID_HDEV_EVT_OPEN, g_ev[0].evt);
}

TEST_F(HidHostTest, LostLinkIsPagedAgainFourTimes) {
    struct Case {
        UINT16 attr;
        UINT8 reason;
        bool repaged;
    } cases[] = {{HID_NORMALLY_CONNECTABLE, 0x08, true},
                 {HID_NORMALLY_CONNECTABLE | HID_RECONN_INIT, 0x08, false},
                 {HID_NORMALLY_CONNECTABLE, 0x13, false}};
    for (auto& c : cases) {
        g_ev.clear();
        bt_edge::l2ca.writes.clear();
        ASSERT_EQ(HID_SUCCESS, HID_HostAddDev((UINT8*)kDev, c.attr, &h));
        open();
        bt_edge::btm.acl_disc_reason = c.reason;
        l2c()->pL2CA_DisconnectInd_Cb(intr, FALSE);
        l2c()->pL2CA_DisconnectInd_Cb(ctrl, FALSE);
        if (!c.repaged) {
            ASSERT_EQ(1u, g_ev.size()) << c.attr;
            EXPECT_EQ(HID_HDEV_EVT_CLOSE, g_ev[0].evt);
            continue;
        }
        EXPECT_TRUE(g_ev.empty());
        tGKI_TIMER_LIST_ENTRY* t = &hh_cb.devices[h].conn_retry_timer;
        for (UINT32 n = 1; n <= 4; n++) {
            ASSERT_EQ(2u, bt_edge::btu_timers.running[t]) << n;
            ASSERT_TRUE(bt_edge::btu_timers_fire(t));
            ASSERT_EQ(HID_HDEV_EVT_RETRYING, g_ev.back().evt);
            EXPECT_EQ(n, g_ev.back().data);
            // the page fails again
            l2c()->pL2CA_ConnectCfm_Cb(hh_cb.devices[h].conn.ctrl_cid, 4);
        }
        EXPECT_EQ(0u, bt_edge::btu_timers.running.count(t));
        ASSERT_EQ(HID_HDEV_EVT_CLOSE, g_ev.back().evt);
        EXPECT_EQ(0x104u, g_ev.back().data);
        size_t closes = 0;
        for (auto& e : g_ev) closes += e.evt == HID_HDEV_EVT_CLOSE;
        EXPECT_EQ(1u, closes);
    }
}

// a discovered record made by hand: attributes as the SDP database lays them out
struct Rec {
    std::vector<std::unique_ptr<UINT8[]>> mem;
    tSDP_DISC_REC rec{};
    tSDP_DISC_ATTR* attr(UINT16 id, UINT8 type, const Bytes& v, tSDP_DISC_ATTR** head) {
        mem.emplace_back(new UINT8[sizeof(tSDP_DISC_ATTR) + v.size() + 4]());
        tSDP_DISC_ATTR* a = (tSDP_DISC_ATTR*)mem.back().get();
        a->attr_id = id;
        a->attr_len_type = (UINT16)((type << 12) | v.size());
        if (type == UINT_DESC_TYPE && v.size() == 2)
            a->attr_value.u16 = (UINT16)((v[0] << 8) | v[1]);
        else if (!v.empty())
            memcpy(a->attr_value.array, v.data(), v.size());
        tSDP_DISC_ATTR** at = head;
        while (*at) at = &(*at)->p_next_attr;
        *at = a;
        return a;
    }
    tSDP_DISC_ATTR* seq(UINT16 id, tSDP_DISC_ATTR** head) {
        tSDP_DISC_ATTR* a = attr(id, DATA_ELE_SEQ_DESC_TYPE, {}, head);
        a->attr_value.p_sub_attr = nullptr;
        return a;
    }
};

std::vector<UINT16> g_sdp;
UINT16 g_mask;
tHID_DEV_SDP_INFO* g_info;
void on_sdp(UINT16 r, UINT16 m, tHID_DEV_SDP_INFO* i) {
    g_sdp.push_back(r);
    g_mask = m;
    g_info = i;
}

TEST_F(HidHostTest, ServiceRecordWalk) {
    tSDP_DISCOVERY_DB db{};
    g_sdp.clear();
    // no record, then a record without a descriptor list, then a whole one
    ASSERT_EQ(HID_SUCCESS, HID_HostGetSDPRecord((UINT8*)kDev, &db, sizeof db, on_sdp));
    EXPECT_EQ(HID_ERR_SDP_BUSY, HID_HostGetSDPRecord((UINT8*)kDev, &db, sizeof db, on_sdp));
    bt_edge::sdp_api.search_cb(0);
    Rec r;
    bt_edge::sdp_api.db = {&r.rec};
    r.attr(0x0100, TEXT_STR_DESC_TYPE, Bytes(40, 'k'), &r.rec.p_first_attr);
    ASSERT_EQ(HID_SUCCESS, HID_HostGetSDPRecord((UINT8*)kDev, &db, sizeof db, on_sdp));
    bt_edge::sdp_api.search_cb(0);
    tSDP_DISC_ATTR* list = r.seq(0x0206, &r.rec.p_first_attr);
    tSDP_DISC_ATTR* one = r.seq(0, &list->attr_value.p_sub_attr);
    r.attr(0, UINT_DESC_TYPE, {0x22}, &one->attr_value.p_sub_attr);
    const Bytes dscp = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0};
    r.attr(0, TEXT_STR_DESC_TYPE, dscp, &one->attr_value.p_sub_attr);
    r.attr(0x0204, 5, {1}, &r.rec.p_first_attr);
    r.attr(0x0205, 5, {0}, &r.rec.p_first_attr);
    r.attr(0x020D, 5, {1}, &r.rec.p_first_attr);
    r.attr(0x0202, UINT_DESC_TYPE, {0x40}, &r.rec.p_first_attr);
    r.attr(0x020C, UINT_DESC_TYPE, {0x0C, 0x80}, &r.rec.p_first_attr);
    ASSERT_EQ(HID_SUCCESS, HID_HostGetSDPRecord((UINT8*)kDev, &db, sizeof db, on_sdp));
    bt_edge::sdp_api.search_cb(0);
    ASSERT_EQ((std::vector<UINT16>{HID_ERR_SDP_NO_RECORD, HID_ERR_SDP_BAD_RECORD, 0}), g_sdp);
    EXPECT_EQ(HID_VIRTUAL_CABLE | HID_NORMALLY_CONNECTABLE | HID_SUP_TOUT_AVLBL, g_mask);
    ASSERT_NE(nullptr, g_info);
    EXPECT_EQ(std::string(31, 'k'), g_info->svc_name);
    EXPECT_EQ(0x40, g_info->sub_class);
    EXPECT_EQ(0x0C80, g_info->sup_timeout);
    ASSERT_EQ(dscp.size(), g_info->dscp_info.dl_len);
    EXPECT_EQ(dscp, Bytes(g_info->dscp_info.dsc_list, g_info->dscp_info.dsc_list + dscp.size()));
    // an SDP failure is passed on as it is
    ASSERT_EQ(HID_SUCCESS, HID_HostGetSDPRecord((UINT8*)kDev, &db, sizeof db, on_sdp));
    bt_edge::sdp_api.search_cb(4);
    EXPECT_EQ(4, g_sdp.back());
}

// the security levels granted: originator, service, level, PSM, channel
std::vector<std::vector<UINT32>> levels() {
    std::vector<std::vector<UINT32>> out;
    for (auto& l : bt_edge::btm.levels) out.push_back({l.orig, l.service_id, l.level, l.psm, l.mx_chan});
    return out;
}

TEST_F(HidHostTest, SecurityRecordsAndRefusals) {
    ASSERT_EQ(HID_SUCCESS, HID_HostSetSecurityLevel("HID", 0x12));
    EXPECT_EQ((std::vector<std::vector<UINT32>>{{0, 32, 0x12, 0x11, 1},
                                                {1, 32, 0x12, 0x11, 1},
                                                {0, 33, 0, 0x11, 2},
                                                {1, 33, 0, 0x11, 2},
                                                {1, 34, 0, 0x13, 0},
                                                {0, 34, 0, 0x13, 0}}),
              levels());
    EXPECT_EQ(HID_ERR_ALREADY_REGISTERED, HID_HostRegister(on_evt));
    EXPECT_EQ(HID_ERR_NO_CONNECTION, HID_HostCloseDev(h));
    EXPECT_EQ(HID_ERR_INVALID_PARAM, HID_HostOpenDev(7));
    bt_edge::l2ca.connect_fail = true;
    EXPECT_EQ(HID_SUCCESS, HID_HostOpenDev(h));
    ASSERT_EQ(1u, g_ev.size());
    EXPECT_EQ(HID_ERR_L2CAP_FAILED, g_ev[0].data);
    UINT8 x;
    for (int i = 1; i < 7; i++) {
        BD_ADDR a = {1, 2, 3, 4, 5, (UINT8)i};
        ASSERT_EQ(HID_SUCCESS, HID_HostAddDev(a, 0, &x));
    }
    BD_ADDR full = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(HID_ERR_NO_RESOURCES, HID_HostAddDev(full, 0, &x));
    EXPECT_EQ(HID_SUCCESS, HID_HostDeregister());
    EXPECT_EQ(HID_ERR_NOT_REGISTERED, HID_HostOpenDev(h));
}
}  // namespace
