// GAP connection channels and device services against a recorded AMP manager and device
// manager: open, configure, read, write, congestion, close and the name search.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "gap_int.h"
#include "gki.h"
#include "gki_test_env.h"
#include "amp_edge.h"
#include "btm_edge.h"

namespace {

struct Ev {
    UINT16 handle, event;
};
std::vector<Ev> g_ev;
bool g_close_in_cb = false;
void conn_cb(UINT16 h, UINT16 e) {
    g_ev.push_back({h, e});
    if (g_close_in_cb && e == GAP_EVT_CONN_CLOSED) GAP_ConnClose(h);
}
int count_ev(UINT16 e) {
    int n = 0;
    for (auto& x : g_ev) n += x.event == e;
    return n;
}

std::map<std::string, std::string> g_names;  // the peers' names, by address as hex
// fresh recordings of the AMP manager and the device manager; access checks wait for the test
void reset_edges() {
    bt_edge::amp_reset();
    bt_edge::btm_reset();
    bt_edge::btm.mx_async = true;
    g_names.clear();
}

BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
BD_ADDR kOther = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
BD_ADDR kAny = {0, 0, 0, 0, 0, 0};

class GapConn : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_init();
        reset_edges();
        GAP_Init();
        g_ev.clear();
        g_close_in_cb = false;
    }
    UINT16 open_server(UINT16 psm, UINT8 svc = 5, const l2c_cfg_info* cfg = nullptr,
                       const UINT8* addr = nullptr) {
        return GAP_ConnOpen("srv", svc, TRUE, addr, psm, cfg, 0, 0, conn_cb);
    }
    UINT16 open_client(UINT16 psm, UINT8 svc = 6, const l2c_cfg_info* cfg = nullptr, UINT16 sec = 0) {
        return GAP_ConnOpen("cli", svc, FALSE, kPeer, psm, cfg, sec, 0, conn_cb);
    }
    const tAMP_CLIENT_CBACKS& cb(UINT16 psm) { return *bt_edge::amp.reg.at(psm); }
    // an incoming channel on a listening server, configured both ways
    void accept(UINT16 psm, UINT16 cid, const UINT8* from = kPeer, UINT16 peer_mtu = 0) {
        BD_ADDR a;
        memcpy(a, from, 6);
        cb(psm).pAMP_ConnectInd_Cb(a, cid, psm, 1);
        configure(psm, cid, peer_mtu);
    }
    void configure(UINT16 psm, UINT16 cid, UINT16 peer_mtu = 0, UINT8 fcr_mode = 0) {
        l2c_cfg_info peer{};
        if (peer_mtu) {
            peer.mtu_present = TRUE;
            peer.mtu = peer_mtu;
        }
        cb(psm).pAMP_ConfigInd_Cb(cid, &peer);
        l2c_cfg_info ours{};
        ours.fcr.mode = fcr_mode;
        cb(psm).pAMP_ConfigCfm_Cb(cid, &ours);
    }
    tGAP_CCB& ccb(UINT16 h) { return gap_cb.conn_pool[h]; }
};

TEST_F(GapConn, NinthOpenFailsAndRegistersNothing) {
    for (int i = 0; i < 8; i++) ASSERT_EQ(i, open_server((UINT16)(0x1001 + 2 * i)));
    size_t regs = bt_edge::amp.registers.size();
    EXPECT_EQ(GAP_INVALID_HANDLE, open_server(0x1101));
    EXPECT_EQ(GAP_INVALID_HANDLE, open_client(0x1103));
    EXPECT_EQ(regs, bt_edge::amp.registers.size());
    // a freed block serves the next open
    EXPECT_EQ(GAP_SUCCESS, GAP_ConnClose(3));
    EXPECT_EQ(3, open_server(0x1101));
}

TEST_F(GapConn, SharedPsmStaysUntilTheLastBlockGoes) {
    UINT16 s = open_server(0x1001, 7);
    UINT16 c = open_client(0x1001, 7);
    ASSERT_NE(GAP_INVALID_HANDLE, s);
    ASSERT_NE(GAP_INVALID_HANDLE, c);
    UINT16 cid = GAP_ConnGetL2CAPCid(c);
    ASSERT_NE(0, cid);
    EXPECT_EQ(GAP_SUCCESS, GAP_ConnClose(s));
    EXPECT_TRUE(bt_edge::amp.deregistered.empty());
    EXPECT_TRUE(bt_edge::btm.cleared.empty());
    EXPECT_TRUE(bt_edge::amp.disc_reqs.empty());  // a listening block has no channel
    EXPECT_EQ(GAP_SUCCESS, GAP_ConnClose(c));
    EXPECT_EQ(std::vector<UINT16>({0x1001}), bt_edge::amp.deregistered);
    EXPECT_EQ(std::vector<UINT8>({7}), bt_edge::btm.cleared);
    EXPECT_EQ(std::vector<UINT16>({cid}), bt_edge::amp.disc_reqs);
    EXPECT_EQ(GAP_ERR_BAD_HANDLE, GAP_ConnClose(c));
    EXPECT_TRUE(g_ev.empty());  // no callback for a close the user asked for
}

TEST_F(GapConn, RefusedOpensLeaveNothingBehind) {
    struct {
        const char* name;
        bool server;
        const UINT8* addr;
        bool reg_fail, sec_fail, connect_fail;
        size_t registers;
        size_t deregisters;
    } cases[] = {
        {"client without address", false, nullptr, false, false, false, 0, 0},
        {"client to the wildcard", false, kAny, false, false, false, 0, 0},
        {"PSM refused", true, nullptr, true, false, false, 1, 0},
        {"security refused", true, nullptr, false, true, false, 1, 1},
        {"connect refused", false, kPeer, false, false, true, 1, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        bt_edge::amp.reg_fail = c.reg_fail;
        bt_edge::btm.level_ok = !c.sec_fail;
        bt_edge::amp.connect_fail = c.connect_fail;
        EXPECT_EQ(GAP_INVALID_HANDLE, GAP_ConnOpen("x", 9, c.server, c.addr, 0x1001, nullptr, 0, 0, conn_cb));
        EXPECT_EQ(c.registers, bt_edge::amp.registers.size());
        EXPECT_EQ(c.deregisters, bt_edge::amp.deregistered.size());
        EXPECT_EQ(c.deregisters, bt_edge::btm.cleared.size());
        for (auto& b : gap_cb.conn_pool) EXPECT_EQ(GAP_CCB_STATE_IDLE, b.con_state);
    }
}

TEST_F(GapConn, WildcardClientKeepsOtherServicesSecurity) {
    ASSERT_EQ(0, open_server(0x1001, 3));
    EXPECT_EQ(GAP_INVALID_HANDLE, GAP_ConnOpen("x", 4, FALSE, kAny, 0x1003, nullptr, 0, 0, conn_cb));
    EXPECT_TRUE(bt_edge::btm.cleared.empty());
    EXPECT_TRUE(bt_edge::amp.deregistered.empty());
    EXPECT_EQ(1u, bt_edge::amp.reg.count(0x1001));
}

TEST_F(GapConn, IncomingFromAnotherPeerIsDisconnected) {
    gki_test::LogCapture log;
    ASSERT_EQ(0, open_server(0x1001, 5, nullptr, kPeer));
    cb(0x1001).pAMP_ConnectInd_Cb(kOther, 0x50, 0x1001, 1);
    EXPECT_EQ(std::vector<UINT16>({0x50}), bt_edge::amp.disc_reqs);
    EXPECT_TRUE(bt_edge::amp.connect_rsps.empty());
    EXPECT_TRUE(log.has("WARNING: GAP Conn Indication for Unexpected Bd Addr...Disconnecting"));
    EXPECT_EQ(GAP_CCB_STATE_LISTENING, ccb(0).con_state);
    // the named peer is served
    accept(0x1001, 0x51);
    EXPECT_EQ(GAP_CCB_STATE_CONNECTED, ccb(0).con_state);
    EXPECT_EQ(1, count_ev(GAP_EVT_CONN_OPENED));
    EXPECT_EQ(0, memcmp(kPeer, GAP_ConnGetRemoteAddr(0), 6));
}

TEST_F(GapConn, OpensOnTheLastOfThreeStepsInAnyOrder) {
    // 0 peer configuration, 1 own configuration confirmed, 2 security passed
    const int orders[][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (auto& o : orders) {
        SetUp();
        UINT16 h = open_client(0x1001, 6, nullptr, 0x10);
        ASSERT_EQ(0, h);
        UINT16 cid = GAP_ConnGetL2CAPCid(h);
        EXPECT_EQ(nullptr, bt_edge::btm.mx_cb);
        cb(0x1001).pAMP_ConnectCfm_Cb(cid, 0);
        ASSERT_EQ(1, bt_edge::btm.mx_calls);
        EXPECT_EQ(GAP_CCB_STATE_CFG_SETUP, ccb(h).con_state);
        ASSERT_EQ(1u, bt_edge::amp.cfg_reqs.size());
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(0, count_ev(GAP_EVT_CONN_OPENED));
            l2c_cfg_info c{};
            if (o[k] == 0) cb(0x1001).pAMP_ConfigInd_Cb(cid, &c);
            if (o[k] == 1) cb(0x1001).pAMP_ConfigCfm_Cb(cid, &c);
            if (o[k] == 2) bt_edge::btm.mx_cb(kPeer, bt_edge::btm.mx_ref, 0);
        }
        EXPECT_EQ(1, count_ev(GAP_EVT_CONN_OPENED));
        EXPECT_EQ(GAP_CCB_STATE_CONNECTED, ccb(h).con_state);
    }
}

TEST_F(GapConn, ClientWithoutOutgoingSecurityNeedsNoCheck) {
    UINT16 h = open_client(0x1001, 6, nullptr, 0x01);  // incoming authorisation only
    cb(0x1001).pAMP_ConnectCfm_Cb(GAP_ConnGetL2CAPCid(h), 0);
    EXPECT_EQ(0, bt_edge::btm.mx_calls);
    configure(0x1001, GAP_ConnGetL2CAPCid(h));
    EXPECT_EQ(1, count_ev(GAP_EVT_CONN_OPENED));
}

TEST_F(GapConn, FailedSecurityReportsClosedAndReleases) {
    UINT16 h = open_client(0x1001, 6, nullptr, 0x10);
    UINT16 cid = GAP_ConnGetL2CAPCid(h);
    cb(0x1001).pAMP_ConnectCfm_Cb(cid, 0);
    configure(0x1001, cid);
    ASSERT_EQ(GAP_CCB_STATE_CFG_SETUP, ccb(h).con_state);
    bt_edge::btm.mx_cb(kPeer, bt_edge::btm.mx_ref, 5);
    EXPECT_EQ(std::vector<UINT16>({cid}), bt_edge::amp.disc_reqs);
    EXPECT_EQ(1, count_ev(GAP_EVT_CONN_CLOSED));
    EXPECT_EQ(0, count_ev(GAP_EVT_CONN_OPENED));
    EXPECT_EQ(GAP_CCB_STATE_IDLE, ccb(h).con_state);
    EXPECT_EQ(std::vector<UINT16>({0x1001}), bt_edge::amp.deregistered);
    // a late result for the released block changes nothing
    bt_edge::btm.mx_cb(kPeer, bt_edge::btm.mx_ref, 0);
    EXPECT_EQ(GAP_CCB_STATE_IDLE, ccb(h).con_state);
}

TEST_F(GapConn, FailuresWhileOpening) {
    struct {
        const char* name;
        UINT16 connect_result;
        UINT16 cfg_result;
        bool close_in_cb;
    } cases[] = {
        {"connect refused", 4, 0, false},
        {"own configuration rejected", 0, 1, false},
        {"own configuration rejected, closed from the callback", 0, 1, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_close_in_cb = c.close_in_cb;
        UINT16 h = open_client(0x1001);
        UINT16 cid = GAP_ConnGetL2CAPCid(h);
        cb(0x1001).pAMP_ConnectCfm_Cb(cid, c.connect_result);
        if (c.connect_result == 0) {
            l2c_cfg_info r{};
            r.result = c.cfg_result;
            bt_edge::amp.reg.at(0x1001)->pAMP_ConfigCfm_Cb(cid, &r);
        }
        EXPECT_EQ(1, count_ev(GAP_EVT_CONN_CLOSED));
        EXPECT_EQ(GAP_CCB_STATE_IDLE, ccb(h).con_state);
        // GAP sends no disconnect of its own; a user closing from the callback does
        EXPECT_EQ(c.close_in_cb ? 1u : 0u, bt_edge::amp.disc_reqs.size());
        EXPECT_EQ(1u, bt_edge::amp.deregistered.size());
    }
}

TEST_F(GapConn, SendingLimitFromModeAndPeerMtu) {
    struct {
        UINT8 mode;
        UINT16 peer_mtu;  // 0: none announced
        UINT16 want;
    } cases[] = {
        {0, 0, 1691}, {0, 672, 672},   {0, 2000, 1691}, {0, 20, 48},
        {3, 0, 1689}, {3, 1000, 1000}, {3, 1690, 1689}, {3, 47, 48},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.peer_mtu));
        SetUp();
        l2c_cfg_info cfg{};
        if (c.mode == 3) {
            cfg.fcr_present = TRUE;
            cfg.fcr.mode = 3;
        }
        UINT16 h = open_server(0x1001, 5, &cfg);
        accept(0x1001, 0x40, kPeer, c.peer_mtu);
        EXPECT_EQ(c.want, GAP_ConnGetRemMtuSize(h));
        // the answer echoes the peer but leaves out MTU, flush time-out and FCS
        ASSERT_EQ(1u, bt_edge::amp.cfg_rsps.size());
        EXPECT_FALSE(bt_edge::amp.cfg_rsps[0].second.mtu_present);
        EXPECT_EQ(0, bt_edge::amp.cfg_rsps[0].second.result);
        if (c.mode == 3) {
            ASSERT_FALSE(bt_edge::amp.ertm.empty());
            EXPECT_EQ(3, bt_edge::amp.ertm[0].preferred_mode);
            EXPECT_EQ(3, bt_edge::amp.ertm[0].user_tx_pool_id);
        }
    }
}

TEST_F(GapConn, WritesQueueWhileCongested) {
    UINT16 h = open_server(0x1001);
    accept(0x1001, 0x40, kPeer, 100);
    ASSERT_EQ(100, GAP_ConnGetRemMtuSize(h));
    cb(0x1001).pAMP_CongestionStatus_Cb(0x40, TRUE);
    EXPECT_EQ(1, count_ev(GAP_EVT_CONN_CONGESTED));
    std::vector<UINT8> data(300);
    for (size_t i = 0; i < data.size(); i++) data[i] = (UINT8)i;
    UINT16 taken = 0;
    EXPECT_EQ(GAP_SUCCESS, GAP_ConnWriteData(h, data.data(), 300, &taken));
    EXPECT_EQ(300, taken);
    EXPECT_TRUE(bt_edge::amp.writes[0x40].empty());
    EXPECT_EQ(3u, ccb(h).tx_queue.count);
    cb(0x1001).pAMP_CongestionStatus_Cb(0x40, FALSE);
    EXPECT_EQ(1, count_ev(GAP_EVT_CONN_UNCONGESTED));
    auto& w = bt_edge::amp.writes[0x40];
    ASSERT_EQ(3u, w.size());
    std::vector<UINT8> all;
    for (auto& s : w) {
        EXPECT_EQ(100u, s.size());
        all.insert(all.end(), s.begin(), s.end());
    }
    EXPECT_EQ(data, all);
    // a write the channel answers congested stops the queue until it clears
    bt_edge::amp.write_rcs = {L2CAP_DW_CONGESTED};
    EXPECT_EQ(GAP_SUCCESS, GAP_ConnWriteData(h, data.data(), 200, &taken));
    EXPECT_EQ(4u, w.size());
    EXPECT_EQ(1u, ccb(h).tx_queue.count);
    // a refused buffer answers 272
    cb(0x1001).pAMP_CongestionStatus_Cb(0x40, FALSE);
    bt_edge::amp.write_rcs = {L2CAP_DW_FAILED};
    EXPECT_EQ(GAP_ERR_BAD_STATE, GAP_ConnWriteData(h, data.data(), 10, &taken));
}

TEST_F(GapConn, WriteAndBufferChecks) {
    UINT16 h = open_server(0x1001);
    UINT16 taken = 7;
    UINT8 b[4] = {1, 2, 3, 4};
    EXPECT_EQ(GAP_ERR_BAD_STATE, GAP_ConnWriteData(h, b, 4, &taken));  // listening
    EXPECT_EQ(0, taken);
    EXPECT_EQ(GAP_ERR_BAD_HANDLE, GAP_ConnWriteData(9, b, 4, &taken));
    EXPECT_EQ(GAP_ERR_BAD_HANDLE, GAP_ConnWriteData(5, b, 4, &taken));  // idle
    accept(0x1001, 0x40);
    UINT16 free0 = GKI_poolfreecount(GAP_DATA_POOL_ID);
    struct {
        UINT16 offset;
        UINT16 handle;
        UINT16 want;
    } cases[] = {{14, h, GAP_ERR_BUF_OFFSET}, {15, 8, GAP_ERR_BAD_HANDLE}, {15, h, GAP_SUCCESS}};
    for (auto& c : cases) {
        BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GAP_DATA_POOL_ID);
        p->offset = c.offset;
        p->len = 4;
        EXPECT_EQ(c.want, GAP_ConnBTWrite(c.handle, p)) << c.offset;
        EXPECT_EQ(free0, GKI_poolfreecount(GAP_DATA_POOL_ID));  // freed or sent and freed
    }
    EXPECT_EQ(1u, bt_edge::amp.writes[0x40].size());
    EXPECT_EQ(0u, GAP_ConnGetRemMtuSize(9));
    EXPECT_EQ(nullptr, GAP_ConnGetRemoteAddr(6));
}

BT_HDR* make_buf(const std::string& s) {
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GAP_DATA_POOL_ID);
    p->offset = 8;
    p->len = (UINT16)s.size();
    memcpy((UINT8*)(p + 1) + p->offset, s.data(), s.size());
    return p;
}

TEST_F(GapConn, ReadsAsStreamAndByBuffer) {
    UINT16 h = open_server(0x1001);
    UINT32 n = 99;
    EXPECT_EQ(GAP_INVALID_HANDLE, GAP_GetRxQueueCnt(h, &n));
    UINT16 free0 = GKI_poolfreecount(GAP_DATA_POOL_ID);
    cb(0x1001).pAMP_DataInd_Cb(0x77, make_buf("lost"));  // unknown channel: freed
    EXPECT_EQ(free0, GKI_poolfreecount(GAP_DATA_POOL_ID));
    accept(0x1001, 0x40);
    UINT8 out[32];
    UINT16 got = 5;
    EXPECT_EQ(GAP_NO_DATA_AVAIL, GAP_ConnReadData(h, out, sizeof(out), &got));
    EXPECT_EQ(0, got);
    cb(0x1001).pAMP_DataInd_Cb(0x40, make_buf("hello"));
    cb(0x1001).pAMP_DataInd_Cb(0x40, make_buf("world!"));
    cb(0x1001).pAMP_DataInd_Cb(0x40, make_buf("tail"));
    EXPECT_EQ(3, count_ev(GAP_EVT_CONN_DATA));
    EXPECT_EQ(GAP_SUCCESS, GAP_GetRxQueueCnt(h, &n));
    EXPECT_EQ(15u, n);
    struct {
        UINT8* dst;
        UINT16 max;
        std::string want;  // what arrives (or is discarded when dst is null)
        UINT32 left;
    } steps[] = {
        {out, 3, "hel", 12},   {out, 0, "", 12},       {out, 4, "lowo", 8},
        {nullptr, 2, "rl", 6}, {out, 20, "d!tail", 0},
    };
    for (auto& s : steps) {
        memset(out, 0, sizeof(out));
        ASSERT_EQ(GAP_SUCCESS, GAP_ConnReadData(h, s.dst, s.max, &got)) << s.want;
        EXPECT_EQ(s.want.size(), got);
        if (s.dst) {
            EXPECT_EQ(s.want, std::string((char*)out, got));
        }
        GAP_GetRxQueueCnt(h, &n);
        EXPECT_EQ(s.left, n);
    }
    EXPECT_EQ(GAP_NO_DATA_AVAIL, GAP_ConnReadData(h, out, 1, &got));
    cb(0x1001).pAMP_DataInd_Cb(0x40, make_buf("abc"));
    BT_HDR* p = nullptr;
    EXPECT_EQ(GAP_SUCCESS, GAP_ConnBTRead(h, &p));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(3, p->len);
    GKI_freebuf(p);
    EXPECT_EQ(GAP_NO_DATA_AVAIL, GAP_ConnBTRead(h, &p));
    // what is still queued goes with the close
    cb(0x1001).pAMP_DataInd_Cb(0x40, make_buf("left over"));
    GAP_ConnClose(h);
    EXPECT_EQ(free0, GKI_poolfreecount(GAP_DATA_POOL_ID));
}

TEST_F(GapConn, PeerDisconnectReportsClosed) {
    struct {
        bool ack;
        bool close_in_cb;
    } cases[] = {{true, false}, {false, false}, {true, true}};
    for (auto& c : cases) {
        SetUp();
        g_close_in_cb = c.close_in_cb;
        UINT16 h = open_server(0x1001);
        accept(0x1001, 0x40);
        cb(0x1001).pAMP_DisconnectInd_Cb(0x40, c.ack);
        EXPECT_EQ(c.ack ? 1u : 0u, bt_edge::amp.disc_rsps.size());
        EXPECT_EQ(1, count_ev(GAP_EVT_CONN_CLOSED));
        EXPECT_EQ(GAP_CCB_STATE_IDLE, ccb(h).con_state);
        EXPECT_EQ(1u, bt_edge::amp.deregistered.size());
    }
}

// ---- device services ----

void info_cb(UINT16 e, void* p);
struct Info {
    UINT16 event = 0;
    int calls = 0;
    UINT16 status = 0;
    UINT8 num = 0;
    tGAP_FINDADDR_RESULTS found{};
} g_info;
void info_cb(UINT16 e, void* p) {
    g_info.event = e;
    g_info.calls++;
    if (e == GAP_EVT_INQUIRY_COMPLETE) {
        g_info.status = ((tGAP_INQ_CMPL*)p)->status;
        g_info.num = ((tGAP_INQ_CMPL*)p)->num_results;
    } else if (e == GAP_EVT_REM_NAME_COMPLETE) {
        g_info.status = ((tBTM_REMOTE_DEV_NAME*)p)->status;
    } else if (e == GAP_EVT_FIND_ADDR_COMPLETE) {
        g_info.found = *(tGAP_FINDADDR_RESULTS*)p;
        g_info.status = g_info.found.status;
    }
}

class GapDev : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_edges();
        GAP_Init();
        g_info = Info{};
    }
    static tBTM_INQ_PARMS parms(UINT8 mode, UINT8 duration) {
        tBTM_INQ_PARMS p{};
        p.mode = mode;
        p.duration = duration;
        return p;
    }
    void add_peer(UINT8 last, const char* name) {
        tBTM_INQ_INFO e{};
        UINT8 a[6] = {0x10, 0x20, 0x30, 0x40, 0x50, last};
        memcpy(e.results.remote_bd_addr, a, 6);
        bt_edge::btm.db.push_back(e);
        g_names[bt_edge::addr_hex(a)] = name;
    }
    // answers the pending name request from the fake's names
    void answer_name(UINT8 status = 0) {
        ASSERT_NE(nullptr, bt_edge::btm.name_cb);
        tBTM_REMOTE_DEV_NAME n{};
        n.status = status;
        std::string nm = g_names[bt_edge::btm.name_asked.back()];
        n.length = (UINT16)nm.size();
        memcpy(n.remote_bd_name, nm.c_str(), nm.size() + 1);
        auto* cb = bt_edge::btm.name_cb;
        bt_edge::btm.name_cb = nullptr;
        cb(&n);
    }
};

TEST_F(GapDev, StatusConversion) {
    const UINT16 want[] = {0, 267, 259, 276, 265, 265, 268, 269, 277, 276, 276};
    for (UINT8 s = 0; s < 11; s++) EXPECT_EQ(want[s], gap_convert_btm_status(s)) << (int)s;
    EXPECT_EQ(276, gap_convert_btm_status(255));
}

TEST_F(GapDev, InquiryParameterChecks) {
    struct {
        UINT8 mode, duration;
        UINT16 want;
    } cases[] = {{0, 0, 264}, {0, 49, 264}, {2, 8, 263}, {1, 48, 267}, {0, 1, 267}};
    for (auto& c : cases) {
        SetUp();
        tBTM_INQ_PARMS p = parms(c.mode, c.duration);
        EXPECT_EQ(c.want, GAP_StartInquiry(&p, info_cb, info_cb)) << (int)c.mode << " " << (int)c.duration;
        EXPECT_EQ(c.want == 267 ? 1 : 0, bt_edge::btm.inquiries);
        EXPECT_EQ(c.want == 267, (bool)gap_cb.blk[0].in_use);
    }
    struct {
        UINT8 duration;
        UINT16 min, max, want;
    } per[] = {{8, 9, 10, 267}, {8, 8, 10, 264},          {8, 9, 9, 264}, {0, 9, 10, 264},
               {1, 1, 10, 264}, {1, 0xFFFF, 0xFFFF, 264}, {1, 2, 3, 267}};
    for (auto& c : per) {
        SetUp();
        tBTM_INQ_PARMS p = parms(0, c.duration);
        EXPECT_EQ(c.want, GAP_StartPeriodicInquiry(&p, c.min, c.max, info_cb)) << c.min << " " << c.max;
        EXPECT_EQ(c.want == 267, (bool)gap_cb.blk[0].in_use);
    }
}

TEST_F(GapDev, BlocksHeldUntilCompletion) {
    tBTM_INQ_PARMS p = parms(0, 8);
    ASSERT_EQ(267, GAP_StartPeriodicInquiry(&p, 9, 10, info_cb));
    BD_ADDR a = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(267, GAP_GetRemoteDeviceName(a, info_cb));
    EXPECT_EQ(260, GAP_StartInquiry(&p, info_cb, info_cb));
    EXPECT_EQ(260, GAP_StartDiscovery(info_cb));
    // an unknown address reaches the callback as 269, and frees the block
    g_names[bt_edge::addr_hex(a)] = "";
    answer_name(BTM_UNKNOWN_ADDR);
    EXPECT_EQ(GAP_EVT_REM_NAME_COMPLETE, g_info.event);
    EXPECT_EQ(269, g_info.status);
    // a refused request frees its block at once
    bt_edge::btm.name_rc = BTM_BUSY;
    EXPECT_EQ(259, GAP_GetRemoteDeviceName(a, info_cb));
    EXPECT_FALSE(gap_cb.blk[1].in_use);
    // the periodic inquiry keeps its block until cancelled
    EXPECT_EQ(0, GAP_CancelPeriodicInquiry());
    EXPECT_FALSE(gap_cb.blk[0].in_use);
    EXPECT_EQ(260, GAP_CancelInquiry());
}

TEST_F(GapDev, InquiryCompletionAndResults) {
    int results = 0;
    static int* s_results;
    s_results = &results;
    tBTM_INQ_PARMS p = parms(0, 4);
    ASSERT_EQ(267, GAP_StartInquiry(
                       &p, [](UINT16 e, void*) { *s_results += e == GAP_EVT_INQUIRY_RESULTS; }, info_cb));
    tBTM_INQ_RESULTS r{};
    bt_edge::btm.inq_results(&r, nullptr);
    EXPECT_EQ(1, results);
    tBTM_INQUIRY_CMPL c = {3, 2};
    bt_edge::btm.inq_cmpl(&c);
    EXPECT_EQ(GAP_EVT_INQUIRY_COMPLETE, g_info.event);
    EXPECT_EQ(276, g_info.status);
    EXPECT_EQ(2, g_info.num);
    EXPECT_FALSE(gap_cb.blk[0].in_use);
    // a late completion for a freed block is ignored
    bt_edge::btm.inq_cmpl(&c);
    EXPECT_EQ(1, g_info.calls);
}

TEST_F(GapDev, ResultCursor) {
    add_peer(1, "a");
    add_peer(2, "b");
    tBTM_INQ_RESULTS r;
    ASSERT_EQ(0, GAP_GetFirstInquiryResult(&r));
    EXPECT_EQ(1, r.remote_bd_addr[5]);
    ASSERT_EQ(0, GAP_GetNextInquiryResult(&r));
    EXPECT_EQ(2, r.remote_bd_addr[5]);
    EXPECT_EQ(258, GAP_GetNextInquiryResult(&r));
    EXPECT_EQ(0, r.remote_bd_addr[5]);
    EXPECT_EQ(0, GAP_GetNextInquiryResult(&r));  // starts over
    EXPECT_EQ(1, r.remote_bd_addr[5]);
}

TEST_F(GapDev, FindAddrByName) {
    struct {
        const char* name;
        int want_peer;  // last address byte, 0: not found (258)
        size_t names_read;
    } cases[] = {
        {"ABC", 2, 2},  // XABC does not begin with ABC, ABC-1 does
        {"", 1, 1},     // an empty name matches the first device read
        {"XABC", 1, 1},
        {"ABC-12", 0, 3},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        add_peer(1, "XABC");
        add_peer(2, "ABC-1");
        add_peer(3, "Other");
        tBTM_INQ_PARMS p = parms(0, 4);
        BD_ADDR local;
        ASSERT_EQ(267, GAP_FindAddrByName(c.name, &p, info_cb, local));
        EXPECT_EQ(259, GAP_FindAddrByName(c.name, &p, info_cb, local));
        tBTM_INQUIRY_CMPL done = {0, 3};
        bt_edge::btm.inq_cmpl(&done);
        while (g_info.calls == 0 && bt_edge::btm.name_cb) answer_name();
        ASSERT_EQ(1, g_info.calls);
        EXPECT_EQ(GAP_EVT_FIND_ADDR_COMPLETE, g_info.event);
        EXPECT_EQ(c.names_read, bt_edge::btm.name_asked.size());
        if (c.want_peer) {
            EXPECT_EQ(0, g_info.status);
            EXPECT_EQ(c.want_peer, g_info.found.bd_addr[5]);
        } else {
            EXPECT_EQ(258, g_info.status);
        }
        EXPECT_FALSE(gap_cb.findaddr_cb.active);
    }
}

TEST_F(GapDev, FindAddrFailures) {
    add_peer(1, "ABC-1");
    tBTM_INQ_PARMS p = parms(0, 4);
    BD_ADDR local;
    bt_edge::btm.inq_rc = BTM_BUSY;
    EXPECT_EQ(259, GAP_FindAddrByName("ABC", &p, info_cb, local));
    EXPECT_FALSE(gap_cb.findaddr_cb.active);
    bt_edge::btm.inq_rc = BTM_CMD_STARTED;
    ASSERT_EQ(267, GAP_FindAddrByName("ABC", &p, info_cb, local));
    // a failed name request ends the search with its status
    tBTM_INQUIRY_CMPL done = {0, 1};
    bt_edge::btm.inq_cmpl(&done);
    answer_name(BTM_UNKNOWN_ADDR);
    EXPECT_EQ(269, g_info.status);
    EXPECT_FALSE(gap_cb.findaddr_cb.active);
    // a failed inquiry, an empty database
    struct {
        UINT8 inq_status;
        bool empty_db;
        UINT16 want;
    } cases[] = {{3, false, 276}, {0, true, 258}};
    for (auto& c : cases) {
        g_info = Info{};
        if (c.empty_db) bt_edge::btm.db.clear();
        ASSERT_EQ(267, GAP_FindAddrByName("ABC", &p, info_cb, local));
        tBTM_INQUIRY_CMPL d = {c.inq_status, 0};
        bt_edge::btm.inq_cmpl(&d);
        EXPECT_EQ(1, g_info.calls);
        EXPECT_EQ(c.want, g_info.status);
    }
}

TEST_F(GapDev, PairableMode) {
    EXPECT_EQ(0, GAP_SetPairableMode(1, FALSE));
    EXPECT_EQ(0, GAP_SetPairableMode(0, FALSE));
    EXPECT_EQ(263, GAP_SetPairableMode(2, FALSE));
    bt_edge::btm.conn_rc = BTM_WRONG_MODE;
    EXPECT_EQ(268, GAP_SetPairableMode(1, FALSE));
    EXPECT_EQ(std::vector<std::string>({"conn 1", "pair 1", "pair 0", "conn 1"}), bt_edge::btm.modes);
}

TEST_F(GapDev, DeviceClass) {
    const UINT8 phone[3] = {0x5A, 0x02, 0x0C};  // services 0x5A00, major phone, minor 3
    memcpy(bt_edge::btm.dev_class, phone, 3);
    tGAP_COD cod;
    EXPECT_EQ(0, GAP_ReadDeviceClass(&cod));
    EXPECT_EQ(0x0C, cod.minor);
    EXPECT_EQ(0x02, cod.major);
    EXPECT_EQ(0x5A00, cod.service);
    tGAP_COD rm = {0, 0, 0x0200 | 0x1F};
    EXPECT_EQ(0, GAP_SetDeviceClass(&rm, GAP_CLR_SERVICE_CLASS));
    EXPECT_EQ(0x0200, rm.service);  // the low five bits cleared in the caller's record too
    EXPECT_EQ(std::vector<UINT8>({0x58, 0x02, 0x0C}),
              std::vector<UINT8>(bt_edge::btm.dev_class, bt_edge::btm.dev_class + 3));
    EXPECT_EQ(265, GAP_SetDeviceClass(&rm, 3));
    EXPECT_EQ(1, bt_edge::btm.set_class_calls);
    bt_edge::btm.set_class_rc = BTM_NO_RESOURCES;
    EXPECT_EQ(276, GAP_SetDeviceClass(&rm, GAP_SET_SERVICE_CLASS));
    EXPECT_EQ(257, GAP_ReadLocalDeviceInfo());
    EXPECT_EQ(4, GAP_SetTraceLevel(4));
    EXPECT_EQ(4, GAP_SetTraceLevel(255));
}

}  // namespace
