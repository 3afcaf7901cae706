// The client against this system's own server through a pair of scripted RFCOMM ports:
// Connect with target, Put and Get of a whole object with and without single response
// mode, SetPath, Abort, authentication, and writes that RFCOMM takes in parts.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "gki_test_env.h"
#include "obx_int.h"
#include "port_edge.h"
#include "btu_timer_edge.h"
#include "amp_edge.h"

namespace {
typedef std::vector<UINT8> Bytes;
bt_edge::PortRecord& g = bt_edge::port;

const UINT8 kFtp[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                        0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};
const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};

// the server's profile: keeps the last Put, serves it back to Get
struct Srv {
    tOBX_HANDLE h = 0;
    Bytes stored, incoming;
    size_t sent = 0;
    std::vector<UINT8> events;
    bool need_password = false;
} S;

// the client's profile
struct Cl {
    tOBX_HANDLE h = 0;
    std::vector<std::pair<UINT8, UINT8>> events;  // event, response code
    Bytes object;                                 // what to put
    size_t sent = 0;
    Bytes got;
    bool put_done = false, get_done = false;
    bool defer_get = false;  // the application asks for the next part later
    int get_wanted = 0;
    UINT16 mtu = 255;
} C;

// Writes the next part of an object as a body in place; true when it was the last.
bool add_body(BT_HDR* p, const Bytes& obj, size_t& sent) {
    UINT16 n = 0;
    UINT8* d = OBX_AddBodyStart(p, &n);
    size_t left = obj.size() - sent;
    if (n > left) n = (UINT16)left;
    memcpy(d, obj.data() + sent, n);
    sent += n;
    bool end = sent == obj.size();
    OBX_AddBodyEnd(p, d, n, end);
    return end;
}

void srv_cback(tOBX_HANDLE h, UINT8 ev, tOBX_EVENT_DATA, BT_HDR* p) {
    S.events.push_back(ev);
    switch (ev) {
        case OBX_CONNECT_REQ_EVT:
            OBX_ConnectRsp(h, OBX_RSP_OK, NULL);
            break;
        case OBX_PASSWORD_EVT:
            OBX_Password(h, (const UINT8*)"secret", 6, NULL, 0);
            break;
        case OBX_PUT_REQ_EVT: {
            UINT8* d;
            UINT16 l;
            BOOLEAN end;
            if (OBX_ReadBodyHdr(p, &d, &l, &end)) S.incoming.insert(S.incoming.end(), d, d + l);
            BOOLEAN final = (*((UINT8*)(p + 1) + p->offset) & 0x80) != 0;
            if (final) {
                S.stored = S.incoming;
                S.incoming.clear();
            }
            OBX_PutRsp(h, final ? OBX_RSP_OK : OBX_RSP_CONTINUE, NULL);
            break;
        }
        case OBX_GET_REQ_EVT: {
            BT_HDR* r = OBX_HdrInit(h, 0xC000);
            bool end = add_body(r, S.stored, S.sent);
            OBX_GetRsp(h, end ? OBX_RSP_OK : OBX_RSP_CONTINUE, r);
            break;
        }
        case OBX_SETPATH_REQ_EVT:
            OBX_SetPathRsp(h, OBX_RSP_OK, NULL);
            break;
        case OBX_ABORT_REQ_EVT:
            OBX_AbortRsp(h, OBX_RSP_OK, NULL);
            break;
        case OBX_DISCONNECT_REQ_EVT:
            OBX_DisconnectRsp(h, OBX_RSP_OK, NULL);
            break;
        default:
            break;
    }
    if (p) GKI_freebuf(p);
}

void put_next(tOBX_HANDLE h) {
    BT_HDR* p = OBX_HdrInit(h, 0xC000);
    if (C.sent == 0) {
        OBX_AddUtf8NameHdr(p, "obj.bin");
        OBX_AddLengthHdr(p, (UINT32)C.object.size());
    }
    bool end = add_body(p, C.object, C.sent);
    OBX_PutReq(h, end, p);
}

void cl_cback(tOBX_HANDLE h, UINT8 ev, UINT8 rsp, tOBX_EVENT_DATA, BT_HDR* p) {
    C.events.push_back({ev, rsp});
    if (ev == OBX_PUT_RSP_EVT) {
        if (rsp == OBX_RSP_CONTINUE)
            put_next(h);
        else
            C.put_done = true;
    } else if (ev == OBX_GET_RSP_EVT) {
        UINT8* d;
        UINT16 l;
        BOOLEAN end;
        if (p && OBX_ReadBodyHdr(p, &d, &l, &end)) C.got.insert(C.got.end(), d, d + l);
        if (rsp == OBX_RSP_CONTINUE && C.defer_get)
            C.get_wanted++;
        else if (rsp == OBX_RSP_CONTINUE)
            OBX_GetReq(h, TRUE, NULL);
        else
            C.get_done = true;
    } else if (ev == OBX_PASSWORD_EVT) {
        OBX_AuthResponse(h, (const UINT8*)"secret", 6, NULL, 0, FALSE);
    }
    if (p) GKI_freebuf(p);
}

class ObxCl : public ::testing::Test {
  protected:
    tOBX_TARGET target;
    void SetUp() override {
        GKI_init();
        OBX_Init();
        bt_edge::port_reset();
        bt_edge::btu_timers_reset();
        g.pipe = true;
        S = Srv();
        C = Cl();
    }
    void TearDown() override {
        if (S.h) OBX_StopServer(S.h);
        pump();
    }
    void start(bool auth = false, UINT16 mtu = 8000) {
        tOBX_StartParams sp;
        memset(&sp, 0, sizeof(sp));
        target.len = 16;
        memcpy(target.target, kFtp, 16);
        sp.p_target = &target;
        sp.p_cback = srv_cback;
        sp.mtu = mtu;
        sp.scn = 5;
        sp.max_sessions = 2;
        sp.srm = 1;
        sp.authenticate = auth;
        ASSERT_EQ(OBX_StartServer(&sp, &S.h), OBX_SUCCESS);
    }
    // Opens the client's port, pairs it with the listening server port and connects.
    void connect(bool srm, UINT16 mtu = 8000) {
        UINT16 srv_port = obx_sr_get_scb(S.h)->ll_cb.port_handle;
        ASSERT_EQ(OBX_AllocSession(NULL, 5, NULL, cl_cback, &C.h), OBX_SUCCESS);
        BT_HDR* p = OBX_HdrInit(C.h, 255);
        OBX_AddTargetHdr(p, kFtp, 16);
        UINT16 cl_port = g.next_handle;
        g.pipe_peer[cl_port] = srv_port;
        g.pipe_peer[srv_port] = cl_port;
        ASSERT_EQ(OBX_CreateSession(kPeer, mtu, srm, 0, C.h, p), OBX_SUCCESS);
        port_event(srv_port, OBX_RFC_EVT_CONNECTED);
        pump();
    }
    void port_event(UINT16 port, UINT32 code) {
        tOBX_TRANSPORT* tb = obx_port_handle_2cb(port);
        if (tb == NULL) return;
        tOBX_PORT_EVT e = {tb, code};
        if (tb->handle & OBX_CL_HANDLE_MASK)
            obx_cl_proc_evt(&e);
        else
            obx_sr_proc_evt(&e);
    }
    // Delivers data (and, while writes are cut, flow-control events) until both sides rest.
    void pump(int rounds = 100000) {
        for (int i = 0; i < rounds; i++) {
            bool any = false;
            for (auto& [port, q] : g.inbox) {
                if (!q.empty()) {
                    any = true;
                    port_event(port, OBX_RFC_EVT_DATA);
                }
            }
            {
                for (auto& [port, peer] : g.pipe_peer) {
                    tOBX_TRANSPORT* tb = obx_port_handle_2cb(port);
                    if (tb && tb->p_txmsg && !g.stopped[peer]) {
                        any = true;
                        port_event(port, OBX_RFC_EVT_FCS);
                    }
                }
            }
            if (!any) return;
        }
        std::string why;
        for (auto& [port, q] : g.inbox) {
            tOBX_TRANSPORT* tb = obx_port_handle_2cb(port);
            why += " port " + std::to_string(port) + " inbox " + std::to_string(q.size()) + " stopped " +
                   std::to_string(g.stopped[port]) + " rxq " + std::to_string(tb ? tb->rx_q_count : -1) +
                   " tx " + std::to_string(tb && tb->p_txmsg) + ";";
        }
        ADD_FAILURE() << "no rest:" << why << " pool4 free " << GKI_poolfreecount(GKI_POOL_ID_4);
    }
    static Bytes object(size_t n) {
        Bytes b(n);
        UINT32 x = 12345;
        for (auto& c : b) {
            x = x * 1103515245u + 12345u;
            c = (UINT8)(x >> 16);
        }
        return b;
    }
    void put_and_get(size_t n) {
        C.object = object(n);
        put_next(C.h);
        pump();
        ASSERT_TRUE(C.put_done);
        EXPECT_EQ(C.events.back(), std::make_pair((UINT8)OBX_PUT_RSP_EVT, (UINT8)OBX_RSP_OK));
        EXPECT_EQ(S.stored, C.object);
        BT_HDR* p = OBX_HdrInit(C.h, 255);
        OBX_AddUtf8NameHdr(p, "obj.bin");
        ASSERT_EQ(OBX_GetReq(C.h, TRUE, p), OBX_SUCCESS);
        pump();
        for (int i = 0; i < 100000 && C.get_wanted > 0; i++) {
            C.get_wanted--;
            OBX_GetReq(C.h, TRUE, NULL);
            pump();
        }
        ASSERT_TRUE(C.get_done);
        EXPECT_EQ(C.events.back(), std::make_pair((UINT8)OBX_GET_RSP_EVT, (UINT8)OBX_RSP_OK));
        EXPECT_EQ(C.got, C.object);
    }
};

TEST_F(ObxCl, ConnectFindsTheTargetAndGetsAnId) {
    start();
    connect(false);
    ASSERT_FALSE(C.events.empty());
    EXPECT_EQ(C.events[0], std::make_pair((UINT8)OBX_CONNECT_RSP_EVT, (UINT8)OBX_RSP_OK));
    tOBX_CL_CB* cb = obx_cl_get_cb(C.h);
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(cb->state, OBX_CS_CONNECTED);
    EXPECT_NE(cb->conn_id, 0xFFFFFFFFu);
    EXPECT_EQ(cb->conn_id, obx_sr_get_scb(S.h)->conn_id);
    EXPECT_EQ(cb->ll_cb.tx_mtu, 8000);
    // the server listens again on a second session
    EXPECT_NE(obx_cb.sr_sess[1].ll_cb.port_handle, 0);
}

TEST_F(ObxCl, PutAndGetBackWithoutSingleResponseMode) {
    start();
    connect(false);
    put_and_get(100000);
    size_t puts = 0;
    for (auto& e : C.events) puts += e.first == OBX_PUT_RSP_EVT;
    EXPECT_GT(puts, 10u);  // every packet answered by the server
}

TEST_F(ObxCl, PutAndGetBackWithSingleResponseMode) {
    start();
    connect(true);
    C.defer_get = true;
    put_and_get(300000);
    EXPECT_EQ(obx_sr_get_scb(S.h)->state, OBX_SS_CONNECTED);
    EXPECT_EQ(obx_cl_get_cb(C.h)->srm, OBX_SRM_ENABLE);
    // the peer was stopped while pushed Get responses waited for the application, and let
    // go again
    ASSERT_GE(g.flow.size(), 2u);
    EXPECT_FALSE(g.flow.front());
    EXPECT_TRUE(g.flow.back());
    EXPECT_LE(obx_cl_get_cb(C.h)->ll_cb.rx_q_count, 0);
}

TEST_F(ObxCl, WritesInPartsAndAnAbortHeldMeanwhile) {
    start();
    connect(false);
    g.write_limit = 100;
    C.object = object(20000);
    put_next(C.h);
    EXPECT_EQ(obx_cl_get_cb(C.h)->state, OBX_CS_PARTIAL_SENT);
    ASSERT_EQ(OBX_AbortReq(C.h, NULL), OBX_SUCCESS);  // held until the Put's last byte
    pump();
    g.write_limit = 0xFFFF;
    pump();
    bool aborted = false;
    for (auto& e : C.events) aborted |= e.first == OBX_ABORT_RSP_EVT;
    EXPECT_TRUE(aborted);
    EXPECT_EQ(obx_cl_get_cb(C.h)->state, OBX_CS_CONNECTED);
    // what the server received before the Abort is a prefix of the object
    ASSERT_LE(S.incoming.size(), C.object.size());
    EXPECT_TRUE(std::equal(S.incoming.begin(), S.incoming.end(), C.object.begin()));
}

TEST_F(ObxCl, AbortWithNothingToAbortIsAnsweredAtOnce) {
    start();
    connect(false);
    C.events.clear();
    ASSERT_EQ(OBX_AbortReq(C.h, NULL), OBX_SUCCESS);
    ASSERT_EQ(C.events.size(), 1u);
    EXPECT_EQ(C.events[0].first, OBX_ABORT_RSP_EVT);
    EXPECT_TRUE(g.inbox[obx_sr_get_scb(S.h)->ll_cb.port_handle].empty());  // nothing sent
}

TEST_F(ObxCl, SetPathAndDisconnect) {
    start();
    connect(false);
    BT_HDR* p = OBX_HdrInit(C.h, 255);
    OBX_AddUtf8NameHdr(p, "sub");
    ASSERT_EQ(OBX_SetPathReq(C.h, 2, p), OBX_SUCCESS);
    pump();
    EXPECT_EQ(C.events.back(), std::make_pair((UINT8)OBX_SETPATH_RSP_EVT, (UINT8)OBX_RSP_OK));
    ASSERT_EQ(OBX_DisconnectReq(C.h, NULL), OBX_SUCCESS);
    pump();
    EXPECT_EQ(C.events.back(), std::make_pair((UINT8)OBX_DISCONNECT_RSP_EVT, (UINT8)OBX_RSP_OK));
    EXPECT_EQ(g.removed, 1);  // the client closes its port after the answer
}

TEST_F(ObxCl, AuthenticatedConnect) {
    start(true);
    connect(false);
    std::vector<UINT8> ev;
    for (auto& e : C.events) ev.push_back(e.first);
    ASSERT_EQ(ev, (std::vector<UINT8>{OBX_PASSWORD_EVT, OBX_CONNECT_RSP_EVT}));
    EXPECT_EQ(C.events[1].second, OBX_RSP_OK);
    EXPECT_EQ(obx_cl_get_cb(C.h)->state, OBX_CS_CONNECTED);
    put_and_get(5000);
}

TEST_F(ObxCl, PortLossClosesTheClient) {
    start();
    connect(false);
    tOBX_HANDLE h = C.h;
    UINT16 port = obx_cl_get_cb(h)->ll_cb.port_handle;
    port_event(port, OBX_RFC_EVT_CLOSED);
    EXPECT_EQ(C.events.back().first, OBX_CLOSE_IND_EVT);
    EXPECT_EQ(obx_cl_get_cb(h), nullptr);
    EXPECT_EQ(obx_port_handle_2cb(port), nullptr);
}

}  // namespace

namespace {
BOOLEAN fake_l2c_send(tOBX_TRANSPORT*) {
    return TRUE;
}
// A client block dressed as one whose channel over L2CAP is open to a peer.
tOBX_HANDLE open_l2c_client(const BD_ADDR peer, UINT16 lcid, UINT32 criteria) {
    tOBX_CL_CB* p_cb = obx_cl_alloc_cb();
    if (p_cb == NULL) return 0;
    p_cb->ll_cb.p_send_fn = fake_l2c_send;
    p_cb->ll_cb.port_handle = lcid;
    p_cb->ll_cb.ch_state = OBX_CH_OPEN;
    p_cb->srm_criteria = criteria;
    memcpy(p_cb->peer_addr, peer, BD_ADDR_LEN);
    return p_cb->ll_cb.handle;
}
}  // namespace

TEST_F(ObxCl, PeerAddressPortAndControllerOfALink) {
    start();
    connect(false);
    const BD_ADDR kPortPeer = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};  // what the scripted RFCOMM names
    const BD_ADDR kUntouched = {1, 2, 3, 4, 5, 6};
    BD_ADDR a;
    // unknown handles: nothing, and the caller's buffer as it was
    for (tOBX_HANDLE h : {(tOBX_HANDLE)0, (tOBX_HANDLE)0x87, (tOBX_HANDLE)0x0009}) {
        memcpy(a, kUntouched, 6);
        EXPECT_EQ(OBX_GetPeerAddr(h, a), 0) << h;
        EXPECT_EQ(memcmp(a, kUntouched, 6), 0) << h;
        UINT16 port = 0x1234;
        EXPECT_EQ(OBX_GetPortHandle(h, &port), OBX_BAD_HANDLE) << h;
        EXPECT_EQ(port, 0x1234);
        EXPECT_EQ(OBX_GetControllerId(h), 0) << h;
    }
    UINT16 cl_port = obx_cl_get_cb(C.h)->ll_cb.port_handle;
    // a client names its port, a server session the channel RFCOMM runs on (0x40 here)
    memset(a, 0, 6);
    EXPECT_EQ(OBX_GetPeerAddr(C.h, a), cl_port);
    EXPECT_EQ(memcmp(a, kPortPeer, 6), 0);
    EXPECT_EQ(memcmp(obx_cl_get_cb(C.h)->peer_addr, kPortPeer, 6), 0);  // refreshed from RFCOMM
    memset(a, 0, 6);
    EXPECT_EQ(OBX_GetPeerAddr(S.h, a), 0x40);
    EXPECT_EQ(memcmp(a, kPortPeer, 6), 0);
    UINT16 port = 0;
    EXPECT_EQ(OBX_GetPortHandle(C.h, &port), OBX_SUCCESS);
    EXPECT_EQ(port, cl_port);
    EXPECT_EQ(OBX_GetPortHandle(S.h, &port), OBX_SUCCESS);
    EXPECT_EQ(port, obx_sr_get_scb(S.h)->ll_cb.port_handle);
    // the controller is asked for the OBEX protocol UUID (the stand-in answers 0xEE otherwise)
    bt_edge::amp.ctrl_of[0x0008] = 0;
    EXPECT_EQ(OBX_GetControllerId(C.h), 0);
    bt_edge::amp.ctrl_of[0x0008] = 7;
    EXPECT_EQ(OBX_GetControllerId(C.h), 7);
    EXPECT_EQ(OBX_GetControllerId(S.h), 7);
    // a listening session without a port has no controller
    tOBX_SR_SESS_CB* other = &obx_cb.sr_sess[1];
    ASSERT_NE(other->ll_cb.handle, 0);
    UINT16 keep = other->ll_cb.port_handle;
    other->ll_cb.port_handle = 0;
    EXPECT_EQ(OBX_GetControllerId(other->ll_cb.handle), 0);
    other->ll_cb.port_handle = keep;
    // RFCOMM no longer knows the port
    g.check_rc = PORT_ERR_BREAK;
    memcpy(a, kUntouched, 6);
    EXPECT_EQ(OBX_GetPeerAddr(C.h, a), 0);
    EXPECT_EQ(memcmp(a, kUntouched, 6), 0);
    EXPECT_EQ(OBX_GetPortHandle(C.h, &port), OBX_RESOURCES);
    g.check_rc = PORT_SUCCESS;
    // over L2CAP: the channel id and the block's own peer; no RFCOMM port handle
    const BD_ADDR kL2cPeer = {0x00, 0x1B, 0xDC, 0x07, 0x08, 0x09};
    tOBX_HANDLE l2 = open_l2c_client(kL2cPeer, 0x41, 0x80000005);
    ASSERT_NE(l2, 0);
    EXPECT_EQ(OBX_GetPeerAddr(l2, a), 0x41);
    EXPECT_EQ(memcmp(a, kL2cPeer, 6), 0);
    EXPECT_EQ(OBX_GetPortHandle(l2, &port), OBX_RESOURCES);
    obx_cl_get_cb(l2)->ll_cb.ch_state = OBX_CH_CONFIGURING;  // not open yet
    memcpy(a, kUntouched, 6);
    EXPECT_EQ(OBX_GetPeerAddr(l2, a), 0);
    EXPECT_EQ(memcmp(a, kUntouched, 6), 0);
}

TEST_F(ObxCl, SwitchCriteriaAreSharedByTheLinksToOnePeer) {
    const BD_ADDR kOther = {0x00, 0x1B, 0xDC, 0x0F, 0x0F, 0x0F};
    tOBX_HANDLE a = open_l2c_client(kPeer, 0x41, 0x80000005);
    tOBX_HANDLE b = open_l2c_client(kPeer, 0x42, 0x80000005);
    tOBX_HANDLE o = open_l2c_client(kOther, 0x43, 0x00000009);
    ASSERT_TRUE(a && b && o);
    EXPECT_EQ(obx_get_switch_criteria(kPeer), 0x80000005u);
    EXPECT_EQ(obx_get_switch_criteria(kOther), 0x00000009u);
    const BD_ADDR kNobody = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(obx_get_switch_criteria(kNobody), 0x80000000u);
    struct Step {
        tOBX_HANDLE h;
        UINT32 criteria;
        std::vector<UINT32> to_amp;  // what AMP is given (nothing when the sum stays)
    } steps[] = {
        {a, 0x80000005, {}},            // same as stored
        {a, 0x00000005, {0x00000005}},  // one link wants off BR/EDR: bit 31 goes
        {b, 0x80000003, {}},            // a smaller wish changes nothing
        {b, 0x80000008, {0x00000008}},  // the largest wish wins
        {a, 0x80000005, {0x80000008}},  // every link allows BR/EDR again
        {b, 0xFFFFFFFF, {0x80000005}},  // a link without criteria stops counting
    };
    for (const auto& s : steps) {
        bt_edge::amp.criteria.clear();
        OBX_ChangeCriteria(s.h, s.criteria);
        std::vector<UINT32> got;
        for (auto& [uuid, c] : bt_edge::amp.criteria) {
            EXPECT_EQ(uuid, 0x0008);
            got.push_back(c);
        }
        EXPECT_EQ(got, s.to_amp) << std::hex << s.h << " " << s.criteria;
    }
    // links over RFCOMM, unknown handles and channels not yet open take no part
    start();
    connect(false);
    bt_edge::amp.criteria.clear();
    OBX_ChangeCriteria(C.h, 0x00000001);
    OBX_ChangeCriteria(0x87, 0x00000001);
    obx_cl_get_cb(a)->ll_cb.ch_state = OBX_CH_CONFIGURING;
    OBX_ChangeCriteria(a, 0x0000000A);
    EXPECT_TRUE(bt_edge::amp.criteria.empty());
    EXPECT_EQ(obx_cl_get_cb(C.h)->srm_criteria, 0xFFFFFFFFu);
}
