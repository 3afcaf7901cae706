// OBEX over L2CAP against a scripted AMP manager: registration, the channel's opening,
// configuration and security, one packet per SDU, congestion, moves, and a client and a
// server joined by a pair of channels putting and getting an object with single response
// mode.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "btu.h"
#include "gki_int.h"
#include "gki_test_env.h"
#include "obx_int.h"
#include "port_edge.h"
#include "btu_timer_edge.h"
#include "amp_edge.h"
#include "btm_edge.h"
#include "l2ca_edge.h"

namespace {

typedef std::vector<UINT8> Bytes;
// The AMP manager's side as these tests play it over the recorded edge: in pipe mode a write
// on one channel arrives as a data indication on the channel paired with it, and every n-th
// write can answer congested.
struct AmpSide {
    bool pipe = false;
    std::map<UINT16, UINT16> peer;  // channel, the channel its writes reach
    int cong_every = 0;             // every n-th write answers congested
    int write_count = 0;
    std::vector<UINT16> congested;  // channels told congested, not yet cleared
};
// State shared by the whole file. L is rebuilt in SetUp, while A and M are references to the
// edge's own records, so what a test writes through them is what the stack's calls see, and a
// reset of the edge shows through them at once.
AmpSide L;
bt_edge::AmpRecord& A = bt_edge::amp;
bt_edge::BtmRecord& M = bt_edge::btm;

// Installed as A.on_write, so it runs inside the stack's own write call. A congested answer does
// not lose the SDU: the channel is noted for pump() to clear later, and in pipe mode the bytes are
// still delivered. With cong_every 3, writes 3, 6 and 9 answer congested, counted over both
// directions together.
UINT8 amp_side_write(UINT16 lcid, const std::vector<UINT8>& sdu, UINT8 rc) {
    L.write_count++;
    if (L.cong_every && L.write_count % L.cong_every == 0) rc = L2CAP_DW_CONGESTED;
    if (rc == L2CAP_DW_CONGESTED) L.congested.push_back(lcid);
    // count() is asked first because the index operator on the map would insert a pairing with
    // channel 0. The receiving channel's PSM must be in A.psm_of, as that is how the callbacks for
    // the data indication are found.
    if (L.pipe && L.peer.count(lcid)) {
        UINT16 to = L.peer[lcid];
        const tAMP_CLIENT_CBACKS* cb = bt_edge::amp_registered(A.psm_of[to]);
        BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_4);
        if (p && cb) {
            p->offset = 13;
            p->len = (UINT16)sdu.size();
            p->event = p->layer_specific = 0;
            memcpy((UINT8*)(p + 1) + p->offset, sdu.data(), sdu.size());
            // The buffer passes to the callback here and is not touched afterwards. When no
            // callbacks are registered for the channel's PSM, the branch below frees it instead,
            // so the pool does not run down.
            cb->pAMP_DataInd_Cb(to, p);
        } else if (p) {
            GKI_freebuf(p);
        }
    }
    return rc;
}
const UINT8 kFtp[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                        0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};
const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
const UINT16 kPsm = 0x1001;
const UINT16 kClPsm = 0x8001;  // the PSM the manager gives the client
const UINT16 kClCid = 0x40;
const UINT16 kSrCid = 0x41;

struct Ev {
    UINT8 event, rsp;
    tOBX_EVENT_DATA data;
};

// One end's record of a test: its handle, the events its callback saw in order, and its bytes. On
// the server the same store collects a Put and feeds a later Get, which is what lets an object
// make the round trip.
struct Side {
    tOBX_HANDLE h = 0;
    std::vector<Ev> ev;
    Bytes store;  // what the server keeps and serves, what the client got
    size_t served = 0;
};
Side C, S;
// The Put in progress: the total size and how much has been handed to the stack. put_next advances
// g_put and cl_cback compares the two to decide whether another packet is due.
UINT32 g_to_put = 0, g_put = 0;
UINT8 g_info[OBX_SESSION_INFO_SIZE];

// A repeatable pattern, so any position can be checked without keeping a copy of the object. The
// product wraps at 32 bits and bits 13 to 20 are kept: k = 0 gives 0x00, k = 1 gives 0x9E3779B1 >>
// 13 = 0x4F1BB and so 0xBB, k = 2 gives 0x77.
UINT8 byte_at(UINT32 k) {
    return (UINT8)((k * 2654435761u) >> 13);
}

// Sends one Put packet: name and length on the first, then as much body as fits. The packet that
// brings g_put up to g_to_put is marked final both in its body header and in the request. A total
// of 0 gives a single final packet with an empty body.
void put_next(tOBX_HANDLE h, bool first) {
    BT_HDR* p = OBX_HdrInit(h, 0xC000);
    ASSERT_NE(p, nullptr);
    if (first) {
        OBX_AddUtf8NameHdr(p, "obj.bin");
        OBX_AddLengthHdr(p, g_to_put);
    }
    UINT16 n = 0;
    // n comes back as the room left for body bytes in this packet and is then cut to what remains
    // of the object. The bytes are written straight into the packet at d, and OBX_AddBodyEnd must
    // follow with the length really used.
    UINT8* d = OBX_AddBodyStart(p, &n);
    UINT32 left = g_to_put - g_put;
    if (n > left) n = (UINT16)left;
    for (UINT16 i = 0; i < n; i++) d[i] = byte_at(g_put + i);
    // Advanced before OBX_PutReq, so that a run of cl_cback from that call on compares against a
    // count that already includes this packet.
    g_put += n;
    BOOLEAN end = g_put == g_to_put;
    OBX_AddBodyEnd(p, d, n, end);
    OBX_PutReq(h, end, p);
}

// Plays the client's application. A Continue to a Put sends the next packet while bytes remain,
// and a Continue to a Get asks for more, so a single first request from the test drives a whole
// transfer. The callback owns p_pkt and frees it last, after the body bytes have been copied out
// of it.
void cl_cback(tOBX_HANDLE h, UINT8 event, UINT8 rsp, tOBX_EVENT_DATA data, BT_HDR* p_pkt) {
    C.ev.push_back({event, rsp, data});
    if (event == OBX_PUT_RSP_EVT && rsp == OBX_RSP_CONTINUE && g_put < g_to_put) put_next(h, false);
    if (event == OBX_GET_RSP_EVT && p_pkt) {
        UINT8* d;
        UINT16 l;
        BOOLEAN end;
        if (OBX_ReadBodyHdr(p_pkt, &d, &l, &end)) C.store.insert(C.store.end(), d, d + l);
        if (rsp == OBX_RSP_CONTINUE) OBX_GetReq(h, TRUE, NULL);
    }
    if (p_pkt) GKI_freebuf(p_pkt);
}

// Answers a Get with the next slice of S.store. The response is Continue until the slice that
// reaches the end, which carries the end-of-body mark and OK together. An empty store yields one
// final response with no bytes.
void serve_next(tOBX_HANDLE h) {
    BT_HDR* p = OBX_HdrInit(h, 0xC000);
    ASSERT_NE(p, nullptr);
    UINT16 n = 0;
    UINT8* d = OBX_AddBodyStart(p, &n);
    size_t left = S.store.size() - S.served;
    if (n > left) n = (UINT16)left;
    memcpy(d, S.store.data() + S.served, n);
    S.served += n;
    BOOLEAN end = S.served == S.store.size();
    OBX_AddBodyEnd(p, d, n, end);
    OBX_GetRsp(h, end ? OBX_RSP_OK : OBX_RSP_CONTINUE, p);
}

// Plays the server's profile and grants what it is asked, from inside the callback. A Put gets
// Continue until the final packet, then OK. The packet is freed after the switch, when the body
// has been copied and the answer given.
void srv_cback(tOBX_HANDLE h, UINT8 event, tOBX_EVENT_DATA data, BT_HDR* p_pkt) {
    S.ev.push_back({event, 0, data});
    switch (event) {
        case OBX_CONNECT_REQ_EVT:
            OBX_ConnectRsp(h, OBX_RSP_OK, NULL);
            break;
        case OBX_PUT_REQ_EVT: {
            UINT8* d;
            UINT16 l;
            BOOLEAN end;
            if (OBX_ReadBodyHdr(p_pkt, &d, &l, &end)) S.store.insert(S.store.end(), d, d + l);
            OBX_PutRsp(h, data.put.final ? OBX_RSP_OK : OBX_RSP_CONTINUE, NULL);
            break;
        }
        case OBX_GET_REQ_EVT:
            // A Get that comes with a packet starts the object from its beginning; an indication
            // without one goes on from S.served.
            if (p_pkt) S.served = 0;
            serve_next(h);
            break;
        case OBX_DISCONNECT_REQ_EVT:
            OBX_DisconnectRsp(h, OBX_RSP_OK, NULL);
            break;
        case OBX_SESSION_REQ_EVT:
            // Operation 2 is the suspend, the one the profile has to answer here. Other
            // operations, such as create (0) and resume (3), are recorded without an answer.
            if (data.sess.sess_op == 2) OBX_SessionRsp(h, OBX_RSP_OK, data.sess.ssn, 0, NULL);
            break;
        case OBX_SESSION_INFO_EVT:
            // The recorded event keeps just the pointer to the session info, so the bytes are
            // copied while the callback runs for tests that look at them later.
            memcpy(g_info, data.sess.p_sess_info, OBX_SESSION_INFO_SIZE);
            break;
        default:
            break;
    }
    if (p_pkt) GKI_freebuf(p_pkt);
}

int count_ev(const Side& s, UINT8 event) {
    int n = 0;
    for (const Ev& e : s.ev) n += e.event == event;
    return n;
}

// Runs the stack on the test's own thread: the test calls the registered callbacks as the AMP
// manager would, and pump() plays the stack task. Nothing posted to the mailbox takes effect until
// pump() is called, which the tests use to look at the state in between.
class ObxL2cTest : public ::testing::Test {
  protected:
    // Tests with several cases also call SetUp and TearDown themselves inside their loops, so both
    // have to leave the stack fit for another start. The thread is adopted as the BTU task because
    // pump() reads that task's mailbox.
    void SetUp() override {
        GKI_init();
        gki_adopt_thread(BTU_TASK, "BTU");
        OBX_Init();
        bt_edge::port_reset();
        bt_edge::btu_timers_reset();
        L = AmpSide();
        bt_edge::amp_reset();
        A.keep_failed = false;
        A.on_write = amp_side_write;
        bt_edge::btm_reset();
        bt_edge::l2ca_reset();
        C = Side();
        S = Side();
        g_to_put = g_put = 0;
    }
    // Drains the mailbox before the control blocks go, then again for what their release posts.
    // Client blocks are found by their non-zero handle, so a test need not keep the handles of
    // sessions it opened itself. The server is stopped through S.h, which must be 0 if none was
    // started.
    void TearDown() override {
        pump();
        for (int i = 0; i < OBX_NUM_CLIENTS; i++)
            if (obx_cb.client[i].ll_cb.handle) obx_cl_free_cb(&obx_cb.client[i]);
        if (S.h) OBX_StopServer(S.h);
        pump();
        gki_cb.task[BTU_TASK].state = TASK_DEAD;
        GKI_init();
    }
    // Runs what the stack task would take from its mailbox, clearing congestion once
    // nothing else is left, until all rests.
    int pump(int rounds = 200000) {
        int n = 0;
        for (int i = 0; i < rounds; i++) {
            BT_HDR* m = (BT_HDR*)GKI_read_mbox(TASK_MBOX_0);
            if (m == nullptr) {
                if (L.congested.empty()) break;
                std::vector<UINT16> c;
                // The list is emptied into a local one before the callbacks run, because a
                // callback may write again and have its channel put back on L.congested while this
                // loop is still going through the entries.
                c.swap(L.congested);
                for (UINT16 cid : c)
                    if (cong_cb(cid)) cong_cb(cid)->pAMP_CongestionStatus_Cb(cid, FALSE);
                continue;
            }
            n++;
            if (m->event == BTU_MSG_OBX_CL_L2C)
                obx_cl_proc_l2c_evt(m + 1);
            else if (m->event == BTU_MSG_OBX_SR_L2C)
                obx_sr_proc_l2c_evt(m + 1);
            GKI_freebuf(m);
        }
        return n;
    }
    // Goes from the channel to its PSM and from there to the callbacks, and gives null once that
    // PSM is no longer registered. pump() needs this, since a client's PSM can be released while
    // its channel is still on the congested list.
    const tAMP_CLIENT_CBACKS* cong_cb(UINT16 cid) {
        auto it = A.reg.find(A.psm_of[cid]);
        return it == A.reg.end() ? nullptr : it->second;
    }
    // These two look up without a check, so cl() is for use after a client has registered its PSM
    // and sr() after start_server. Before that the entry holds no callbacks to call through.
    const tAMP_CLIENT_CBACKS* cl() { return A.reg[kClPsm]; }
    const tAMP_CLIENT_CBACKS* sr() { return A.reg[kPsm]; }

    // An scn of 0 leaves the server on L2CAP alone, a non-zero one adds an RFCOMM listener. A
    // nonce of 0 means that the server does not offer reliable sessions. The target is static, so
    // the pointer in sp stays valid after this helper returns.
    void start_server(UINT8 scn = 0, UINT8 sessions = 2, UINT32 nonce = 0) {
        static tOBX_TARGET target;
        tOBX_StartParams sp;
        memset(&sp, 0, sizeof(sp));
        target.len = 16;
        memcpy(target.target, kFtp, 16);
        sp.p_target = &target;
        sp.p_cback = srv_cback;
        sp.mtu = 32767;
        sp.scn = scn;
        sp.psm = kPsm;
        sp.max_sessions = sessions;
        sp.srm = 1;
        sp.nonce = nonce;
        ASSERT_EQ(OBX_StartServer(&sp, &S.h), OBX_SUCCESS);
        ASSERT_TRUE(A.reg.count(kPsm));
    }
    // The client's block with a channel asked for, its Connect waiting.
    void open_client(bool srm = true, UINT16 mtu = 32767) {
        // The value set here is what registration hands back. psm is both input and output: it
        // goes in as 0x1001, the server's PSM, and comes out as 0x8001, the client's own. The
        // setting is put back to 0 afterwards so that later registrations are not given the
        // client's PSM.
        A.reg_psm_rc = kClPsm;
        UINT16 psm = kPsm;
        ASSERT_EQ(OBX_AllocSession(NULL, 0, &psm, cl_cback, &C.h), OBX_SUCCESS);
        A.reg_psm_rc = 0;
        EXPECT_EQ(psm, kClPsm);
        BT_HDR* p = OBX_HdrInit(C.h, 255);
        OBX_AddTargetHdr(p, kFtp, 16);
        ASSERT_EQ(OBX_CreateSession(kPeer, mtu, srm, 0, C.h, p), OBX_SUCCESS);
        ASSERT_EQ(A.connect_reqs.size(), 1u);
        EXPECT_EQ(A.connect_reqs[0], std::make_pair(kClPsm, kClCid));
    }
    // Both ends of the pair through set-up, joined, and the Connect answered.
    void open_pair(bool srm = true) {
        start_server();
        open_client(srm);
        // The test invents this channel, so its PSM has to be entered by hand. amp_side_write and
        // cong_cb both find the server's callbacks through this entry.
        A.psm_of[kSrCid] = kPsm;
        BD_ADDR a;
        memcpy(a, kPeer, 6);
        sr()->pAMP_ConnectInd_Cb(a, kSrCid, kPsm, 7);
        pump();
        cl()->pAMP_ConnectCfm_Cb(kClCid, L2CAP_CONN_OK);
        ASSERT_EQ(A.cfg_reqs.size(), 2u);
        // The requests are crossed over. The server's was recorded first, because pump() ran its
        // accept before the client's connect was confirmed, so entry 0 is what the client must be
        // shown and entry 1, the client's, goes to the server.
        l2c_cfg_info to_cl = A.cfg_reqs[0].second, to_sr = A.cfg_reqs[1].second;
        cl()->pAMP_ConfigInd_Cb(kClCid, &to_cl);
        sr()->pAMP_ConfigInd_Cb(kSrCid, &to_sr);
        l2c_cfg_info ok;
        memset(&ok, 0, sizeof(ok));
        cl()->pAMP_ConfigCfm_Cb(kClCid, &ok);
        sr()->pAMP_ConfigCfm_Cb(kSrCid, &ok);
        // The pipe is joined before pump() and not after: the Connect is posted when configuration
        // ends and written once the stack task runs, so this is the last moment at which its write
        // will still be carried to the server.
        L.pipe = true;
        L.peer[kClCid] = kSrCid;
        L.peer[kSrCid] = kClCid;
        pump();
        ASSERT_EQ(count_ev(C, OBX_CONNECT_RSP_EVT), 1);
        EXPECT_EQ(C.ev.back().rsp, OBX_RSP_OK);
    }
    // Builds a whole OBEX packet: the code, a big-endian length that counts the three bytes in
    // front as well, then the headers. pkt(0xA0) is A0 00 03, and with a six-byte header the
    // length becomes 9.
    static Bytes pkt(UINT8 code, const Bytes& hdrs = {}) {
        Bytes b = {code, 0, 0};
        b.insert(b.end(), hdrs.begin(), hdrs.end());
        b[1] = (UINT8)(b.size() >> 8);
        b[2] = (UINT8)b.size();
        return b;
    }
    // Wraps bytes in a pool buffer as a data indication delivers them. The buffer belongs to the
    // callback it is handed to. An empty vector gives a buffer of length 0, which the tests use as
    // an empty SDU.
    static BT_HDR* sdu(const Bytes& b) {
        BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_4);
        p->offset = 13;
        p->len = (UINT16)b.size();
        p->event = p->layer_specific = 0;
        if (!b.empty()) memcpy((UINT8*)(p + 1) + p->offset, b.data(), b.size());
        return p;
    }
};

TEST_F(ObxL2cTest, ClientOpensAChannelInEnhancedRetransmission) {
    open_client();
    tOBX_CL_CB* p_cb = obx_cl_get_cb(C.h);
    ASSERT_NE(p_cb, nullptr);
    EXPECT_EQ(p_cb->ll_cb.port_handle, kClCid);
    EXPECT_EQ(p_cb->ll_cb.ch_state, OBX_CH_CONNECTING);
    // Dynamic L2CAP channel ids begin at 0x40, so channel 0x40 takes slot 0 of the map. The slot
    // holds the session's handle, through which obx_lcid_2lcb gets from a channel to its
    // lower-layer block.
    EXPECT_EQ(obx_cb.l2c_map[0], C.h);
    EXPECT_EQ(obx_lcid_2lcb(kClCid), &p_cb->ll_cb);
    EXPECT_EQ(obx_lcid_2lcb(kSrCid), nullptr);
    ASSERT_EQ(A.ertm.size(), 1u);
    EXPECT_EQ(A.ertm[0].preferred_mode, 3);
    // 0x08 is 1 << 3, the bit of the preferred mode 3, Enhanced Retransmission. With just that bit
    // set, the channel cannot fall back to another mode.
    EXPECT_EQ(A.ertm[0].allowed_modes, 0x08);
    EXPECT_EQ(A.ertm[0].user_rx_pool_id, 4);
    EXPECT_EQ(A.ertm[0].user_tx_pool_id, 4);
    EXPECT_EQ(A.ertm[0].fcr_rx_pool_id, 3);
    EXPECT_EQ(A.ertm[0].fcr_tx_pool_id, 3);
    // nothing goes out before the channel is up
    EXPECT_TRUE(A.writes.empty());
    EXPECT_EQ(p_cb->state, OBX_CS_PARTIAL_SENT);

    cl()->pAMP_ConnectCfm_Cb(kClCid, L2CAP_CONN_OK);
    EXPECT_EQ(M.mx_calls, 1);
    EXPECT_EQ(0, memcmp(M.mx_addr, kPeer, 6));
    ASSERT_EQ(A.cfg_reqs.size(), 1u);
    const l2c_cfg_info& req = A.cfg_reqs[0].second;
    EXPECT_TRUE(req.mtu_present);
    EXPECT_EQ(req.mtu, 32767);
    EXPECT_TRUE(req.fcr_present);
    EXPECT_EQ(req.fcr.mode, 3);
    EXPECT_EQ(req.fcr.tx_win_sz, 31);
    EXPECT_EQ(req.fcr.max_transmit, 20);
    EXPECT_EQ(req.fcr.rtrans_tout, 2000);
    EXPECT_EQ(req.fcr.mon_tout, 12000);
    EXPECT_EQ(req.fcr.mps, 0);
    EXPECT_FALSE(req.flush_to_present || req.qos_present || req.fcs_present);

    // the peer's MTU above the largest OBEX packet is answered with that largest
    l2c_cfg_info peer;
    memset(&peer, 0, sizeof(peer));
    peer.mtu_present = TRUE;
    peer.mtu = 65535;
    peer.flush_to_present = TRUE;
    peer.flush_to = 100;
    cl()->pAMP_ConfigInd_Cb(kClCid, &peer);
    ASSERT_EQ(A.cfg_rsps.size(), 1u);
    EXPECT_EQ(A.cfg_rsps[0].second.result, L2CAP_CFG_OK);
    EXPECT_TRUE(A.cfg_rsps[0].second.mtu_present);
    EXPECT_EQ(A.cfg_rsps[0].second.mtu, OBX_MAX_MTU);
    // The peer's flush time-out is accepted without being repeated; the answer carries the MTU
    // alone because that is the value that was changed.
    EXPECT_FALSE(A.cfg_rsps[0].second.flush_to_present);
    EXPECT_EQ(p_cb->ll_cb.tx_mtu, OBX_MAX_MTU);
    pump();
    EXPECT_TRUE(A.writes.empty());  // configuration one way only

    l2c_cfg_info ok;
    memset(&ok, 0, sizeof(ok));
    cl()->pAMP_ConfigCfm_Cb(kClCid, &ok);
    EXPECT_EQ(p_cb->ll_cb.ch_state, OBX_CH_OPEN);
    EXPECT_TRUE(A.writes.empty());  // posted: sent when the stack task takes the event
    pump();
    ASSERT_EQ(A.writes[kClCid].size(), 1u);
    const Bytes& c = A.writes[kClCid][0];
    ASSERT_GE(c.size(), 7u);
    EXPECT_EQ(c[0], 0x80);
    EXPECT_EQ((size_t)((c[1] << 8) | c[2]), c.size());  // the whole packet in one SDU
    // A Connect has four fixed bytes after the code and length: version 1.0 as 0x10, the flags,
    // and the largest packet the client takes. The last is the 32767 given to open_client, not the
    // limit settled for sending.
    EXPECT_EQ(c[3], 0x10);
    EXPECT_EQ((c[5] << 8) | c[6], 32767);
    EXPECT_EQ(p_cb->state, OBX_CS_CONNECT_REQ_SENT);
}

TEST_F(ObxL2cTest, PeerWithoutMtuGetsTheDefault) {
    open_client();
    cl()->pAMP_ConnectCfm_Cb(kClCid, L2CAP_CONN_OK);
    l2c_cfg_info peer;
    memset(&peer, 0, sizeof(peer));
    cl()->pAMP_ConfigInd_Cb(kClCid, &peer);
    // An absent MTU option means the L2CAP default and not zero or unlimited. The second
    // indication below shows that a later configuration on the same channel replaces the value.
    EXPECT_EQ(obx_cl_get_cb(C.h)->ll_cb.tx_mtu, L2CAP_DEFAULT_MTU);
    EXPECT_FALSE(A.cfg_rsps[0].second.mtu_present);
    // an MTU within bounds is taken and left out of the answer
    peer.mtu_present = TRUE;
    peer.mtu = 1000;
    cl()->pAMP_ConfigInd_Cb(kClCid, &peer);
    EXPECT_EQ(obx_cl_get_cb(C.h)->ll_cb.tx_mtu, 1000);
    EXPECT_FALSE(A.cfg_rsps[1].second.mtu_present);
}

TEST_F(ObxL2cTest, TheConnectWaitsForAllThreeSteps) {
    // every order of the three steps; the Connect leaves after the last one only
    const char* orders[] = {"ics", "isc", "cis", "csi", "sic", "sci"};
    for (const char* o : orders) {
        SetUp();
        // Holds the security result back, so that the test can deliver it through M.mx_cb at any
        // point. Without this it arrives during the connect confirmation and is no step of its
        // own.
        M.mx_async = true;
        open_client();
        cl()->pAMP_ConnectCfm_Cb(kClCid, L2CAP_CONN_OK);
        ASSERT_NE(M.mx_cb, nullptr);
        l2c_cfg_info cfg;
        memset(&cfg, 0, sizeof(cfg));
        // The check comes before each step, so a Connect that left after one or two steps is
        // caught, whichever two they were. pump() after the step gives a wrongly posted Connect
        // the chance to show itself.
        for (int i = 0; i < 3; i++) {
            EXPECT_TRUE(A.writes.empty()) << o << " step " << i;
            if (o[i] == 'i') cl()->pAMP_ConfigInd_Cb(kClCid, &cfg);
            if (o[i] == 'c') cl()->pAMP_ConfigCfm_Cb(kClCid, &cfg);
            if (o[i] == 's') M.mx_cb(M.mx_addr, M.mx_ref, BTM_SUCCESS);
            pump();
        }
        EXPECT_EQ(A.writes[kClCid].size(), 1u) << o;
        TearDown();
    }
}

TEST_F(ObxL2cTest, RefusalsCloseTheChannel) {
    // refused connect: the client hears the close and its block and PSM are released
    open_client();
    // No channel exists after this, so no disconnect is due: the close is reported from the
    // refusal itself, and the handle, the map slot and the PSM are all given back.
    cl()->pAMP_ConnectCfm_Cb(kClCid, L2CAP_CONN_NO_RESOURCES);
    pump();
    EXPECT_EQ(count_ev(C, OBX_CLOSE_IND_EVT), 1);
    EXPECT_EQ(obx_cl_get_cb(C.h), nullptr);
    EXPECT_EQ(obx_cb.l2c_map[0], 0);
    ASSERT_EQ(A.deregistered.size(), 1u);
    EXPECT_EQ(A.deregistered[0], kClPsm);

    // refused configuration and refused security disconnect the channel
    struct {
        const char* what;
        UINT16 cfg_result;
        UINT8 sec_result;
    } cases[] = {{"configuration", L2CAP_CFG_UNACCEPTABLE_PARAMS, BTM_SUCCESS},
                 {"security", L2CAP_CFG_OK, 5}};
    for (auto& c : cases) {
        SetUp();
        M.mx_result = c.sec_result;
        open_client();
        cl()->pAMP_ConnectCfm_Cb(kClCid, L2CAP_CONN_OK);
        l2c_cfg_info cfg;
        memset(&cfg, 0, sizeof(cfg));
        cfg.result = c.cfg_result;
        // In the security case the refusal has already come during the connect confirmation, and
        // this good confirmation arrives after it. Exactly one disconnect request is expected in
        // both cases.
        cl()->pAMP_ConfigCfm_Cb(kClCid, &cfg);
        ASSERT_EQ(A.disc_reqs.size(), 1u) << c.what;
        EXPECT_EQ(A.disc_reqs[0], kClCid);
        cl()->pAMP_DisconnectCfm_Cb(kClCid, 0);
        pump();
        EXPECT_EQ(count_ev(C, OBX_CLOSE_IND_EVT), 1) << c.what;
        EXPECT_TRUE(A.writes.empty()) << c.what;
        TearDown();
    }
}

TEST_F(ObxL2cTest, RegistrationRefused) {
    // no PSM: a channel given is used instead; without one the session is refused
    A.reg_fail = true;
    UINT16 psm = kPsm;
    EXPECT_EQ(OBX_AllocSession(NULL, 0, &psm, cl_cback, &C.h), OBX_RESOURCES);
    psm = kPsm;
    tOBX_HANDLE h = 0;
    ASSERT_EQ(OBX_AllocSession(NULL, 5, &psm, cl_cback, &h), OBX_SUCCESS);
    // A PSM of 0 tells the caller that the session will not run over L2CAP. The session created
    // next then sends through obx_rfc_snd_msg on channel 5 and asks for no L2CAP channel.
    EXPECT_EQ(psm, 0);
    ASSERT_EQ(OBX_CreateSession(kPeer, 1000, FALSE, 0, h, NULL), OBX_SUCCESS);
    EXPECT_TRUE(A.connect_reqs.empty());
    EXPECT_EQ(obx_cl_get_cb(h)->ll_cb.p_send_fn, obx_rfc_snd_msg);
    // a server whose PSM is refused does not start
    tOBX_StartParams sp;
    memset(&sp, 0, sizeof(sp));
    sp.p_cback = srv_cback;
    sp.psm = kPsm;
    sp.max_sessions = 1;
    EXPECT_EQ(OBX_StartServer(&sp, &S.h), OBX_RESOURCES);
    // No server is running, so the handle is cleared to keep TearDown from stopping one.
    S.h = 0;
}

TEST_F(ObxL2cTest, ServerTakesIncomingChannels) {
    start_server(0, 1);
    BD_ADDR a;
    memcpy(a, kPeer, 6);
    sr()->pAMP_ConnectInd_Cb(a, kSrCid, kPsm, 9);
    EXPECT_TRUE(A.connect_rsps.empty());  // answered from the stack task
    pump();
    ASSERT_EQ(A.connect_rsps.size(), 1u);
    EXPECT_EQ(A.connect_rsps[0], std::make_pair(kSrCid, (UINT16)L2CAP_CONN_OK));
    ASSERT_EQ(A.cfg_reqs.size(), 1u);
    EXPECT_EQ(A.cfg_reqs[0].first, kSrCid);
    tOBX_SR_SESS_CB* p_scb = obx_sr_get_scb(S.h);
    ASSERT_NE(p_scb, nullptr);
    EXPECT_EQ(p_scb->ll_cb.port_handle, kSrCid);
    EXPECT_EQ(0, memcmp(p_scb->peer_addr, kPeer, 6));
    EXPECT_EQ(obx_lcid_2lcb(kSrCid), &p_scb->ll_cb);
    EXPECT_EQ(M.mx_calls, 0);  // checked before the indication
    // its only session is taken: the next channel is refused with no resources
    sr()->pAMP_ConnectInd_Cb(a, 0x42, kPsm, 10);
    pump();
    ASSERT_EQ(A.connect_rsps.size(), 2u);
    EXPECT_EQ(A.connect_rsps[1], std::make_pair((UINT16)0x42, (UINT16)L2CAP_CONN_NO_RESOURCES));
    // the channel closed: the session waits for the next one
    sr()->pAMP_DisconnectInd_Cb(kSrCid, TRUE);
    ASSERT_EQ(A.disc_rsps.size(), 1u);
    pump();
    EXPECT_EQ(p_scb->ll_cb.port_handle, 0);
    EXPECT_EQ(obx_lcid_2lcb(kSrCid), nullptr);
    sr()->pAMP_ConnectInd_Cb(a, 0x43, kPsm, 11);
    pump();
    EXPECT_EQ(A.connect_rsps.back(), std::make_pair((UINT16)0x43, (UINT16)L2CAP_CONN_OK));
}

TEST_F(ObxL2cTest, ServerOnBothTakesOverTheRfcommListener) {
    start_server(5, 1);
    tOBX_SR_SESS_CB* p_scb = obx_sr_get_scb(S.h);
    ASSERT_NE(p_scb, nullptr);
    // With an scn given, the single session listens on an RFCOMM port first. The L2CAP channel
    // then takes over the same lower-layer block: the port is removed, its lookup cleared and the
    // send function changed, so one session is never reachable over both.
    UINT16 port = p_scb->ll_cb.port_handle;
    ASSERT_NE(port, 0);
    EXPECT_EQ(obx_port_handle_2cb(port), &p_scb->ll_cb);
    BD_ADDR a;
    memcpy(a, kPeer, 6);
    sr()->pAMP_ConnectInd_Cb(a, kSrCid, kPsm, 9);
    pump();
    EXPECT_EQ(A.connect_rsps.back(), std::make_pair(kSrCid, (UINT16)L2CAP_CONN_OK));
    EXPECT_EQ(bt_edge::port.removed, 1);
    EXPECT_EQ(obx_port_handle_2cb(port), nullptr);
    EXPECT_EQ(p_scb->ll_cb.p_send_fn, obx_l2c_snd_msg);
    EXPECT_EQ(p_scb->srm_criteria, OBX_L2C_CRITERIA);
}

TEST_F(ObxL2cTest, BadPacketsAreDropped) {
    open_pair();
    L.pipe = false;  // the server's answers are the test's
    BT_HDR* p = OBX_HdrInit(C.h, 255);
    OBX_AddUtf8NameHdr(p, "a");
    ASSERT_EQ(OBX_SetPathReq(C.h, 2, p), OBX_SUCCESS);
    // while the SetPath waits, the client drops what it cannot read and keeps the channel:
    // nothing, a short packet, lengths other than the SDU's, an unknown code
    for (const Bytes& b : {Bytes{}, Bytes{0xA0}, Bytes{0xA0, 0}, Bytes{0xA0, 0, 5, 0}, Bytes{0xA0, 0, 2},
                           Bytes{0x33, 0, 3}, Bytes{0xA0, 0, 3, 9}}) {
        cl()->pAMP_DataInd_Cb(kClCid, sdu(b));
        pump();
    }
    EXPECT_EQ(count_ev(C, OBX_SETPATH_RSP_EVT), 0);
    EXPECT_TRUE(A.disc_reqs.empty());
    // The request is still outstanding after all of these, which is why the well-formed answer
    // further down can complete it on the same channel.
    EXPECT_EQ(obx_cl_get_cb(C.h)->state, OBX_CS_SETPATH_REQ_SENT);
    // a packet for no known channel is freed
    cl()->pAMP_DataInd_Cb(0x4A, sdu(pkt(0xA0)));
    pump();
    EXPECT_EQ(count_ev(C, OBX_SETPATH_RSP_EVT), 0);
    cl()->pAMP_DataInd_Cb(kClCid, sdu(pkt(0xA0)));
    pump();
    EXPECT_EQ(count_ev(C, OBX_SETPATH_RSP_EVT), 1);

    // the server drops a bad request; its state machine hears it as an emptied transport
    size_t sbefore = S.ev.size();
    for (const Bytes& b : {Bytes{0x42, 0, 3}, Bytes{0x85, 0, 9, 2, 0}, Bytes{0x85}}) {
        sr()->pAMP_DataInd_Cb(kSrCid, sdu(b));
        pump();
    }
    EXPECT_EQ(S.ev.size(), sbefore);
    EXPECT_EQ(obx_sr_get_scb(S.h)->state, OBX_SS_CONNECTED);
    // a whole SetPath with the connection id still reaches the profile
    UINT32 id = obx_sr_get_scb(S.h)->conn_id;
    // Ten bytes in all: the three in front, the two SetPath bytes (flags and constants), and the
    // five-byte connection id header 0xCB with the id the server gave out at Connect.
    sr()->pAMP_DataInd_Cb(kSrCid, sdu(Bytes{0x85, 0, 10, 2, 0, 0xCB, (UINT8)(id >> 24), (UINT8)(id >> 16),
                                            (UINT8)(id >> 8), (UINT8)id}));
    pump();
    EXPECT_EQ(count_ev(S, OBX_SETPATH_REQ_EVT), 1);
}

TEST_F(ObxL2cTest, CongestionHoldsTheNextPacket) {
    open_pair(false);
    L.pipe = false;  // the server's answers are the test's
    size_t sent = A.writes[kClCid].size();
    // Scripts the result of the next write. Congested still means accepted: the SetPath counts as
    // sent and its answer is taken, and the effect falls on the packet after it.
    A.write_rcs = {L2CAP_DW_CONGESTED};
    BT_HDR* p = OBX_HdrInit(C.h, 255);
    OBX_AddUtf8NameHdr(p, "a");
    ASSERT_EQ(OBX_SetPathReq(C.h, 2, p), OBX_SUCCESS);
    EXPECT_EQ(A.writes[kClCid].size(), sent + 1);
    EXPECT_EQ(obx_cl_get_cb(C.h)->ll_cb.cong, 1);
    // amp_side_write has noted the channel as congested, and pump() would lift that as soon as the
    // mailbox is empty. Clearing the note leaves the test in charge of when congestion ends.
    L.congested.clear();
    cl()->pAMP_DataInd_Cb(kClCid, sdu(pkt(0xA0)));
    pump();
    ASSERT_EQ(count_ev(C, OBX_SETPATH_RSP_EVT), 1);
    // the next request waits while congested
    ASSERT_EQ(OBX_DisconnectReq(C.h, NULL), OBX_SUCCESS);
    EXPECT_EQ(A.writes[kClCid].size(), sent + 1);
    EXPECT_EQ(obx_cl_get_cb(C.h)->state, OBX_CS_PARTIAL_SENT);
    // A repeated report of congestion must not release the held packet; the report with FALSE
    // below does. The state moves from partly sent to waiting for the answer at that point and not
    // at the OBX_DisconnectReq call.
    cl()->pAMP_CongestionStatus_Cb(kClCid, TRUE);
    pump();
    EXPECT_EQ(A.writes[kClCid].size(), sent + 1);
    cl()->pAMP_CongestionStatus_Cb(kClCid, FALSE);
    pump();
    ASSERT_EQ(A.writes[kClCid].size(), sent + 2);
    EXPECT_EQ(A.writes[kClCid].back()[0], 0x81);
    EXPECT_EQ(obx_cl_get_cb(C.h)->state, OBX_CS_DISCNT_REQ_SENT);
}

TEST_F(ObxL2cTest, ResponseTimers) {
    open_pair(false);
    L.pipe = false;
    // a request starts the client's 60 s timer; a Disconnect's is 5 s
    bt_edge::btu_timers.started.clear();
    BT_HDR* p = OBX_HdrInit(C.h, 255);
    OBX_AddUtf8NameHdr(p, "a");
    OBX_SetPathReq(C.h, 2, p);
    ASSERT_FALSE(bt_edge::btu_timers.started.empty());
    // The last entry is the one to look at, as it belongs to the latest request.
    EXPECT_EQ(bt_edge::btu_timers.started.back(),
              std::make_pair((UINT16)BTU_TTYPE_OBX_CLIENT_TO, (UINT32)60));
    cl()->pAMP_DataInd_Cb(kClCid, sdu(pkt(0xA0)));
    pump();
    OBX_DisconnectReq(C.h, NULL);
    EXPECT_EQ(bt_edge::btu_timers.started.back(), std::make_pair((UINT16)BTU_TTYPE_OBX_CLIENT_TO, (UINT32)5));
    // none at all when the time-out is 0
    obx_cb.timeout_val = 0;
    bt_edge::btu_timers.started.clear();
    cl()->pAMP_DataInd_Cb(kClCid, sdu(pkt(0xA0)));
    pump();
    EXPECT_TRUE(bt_edge::btu_timers.started.empty());
}

TEST_F(ObxL2cTest, MovesAreReported) {
    open_pair();
    // The controller in the event comes from this entry as it stands when the move is confirmed: 1
    // for the client's move here and, after the change to 0 below, 0 for the server's.
    A.ctrl_of[0x0008] = 1;
    cl()->pAMP_MoveCfm_Cb(kClCid, 0);
    pump();
    ASSERT_EQ(count_ev(C, OBX_MOVE_CH_EVT), 1);
    EXPECT_EQ(C.ev.back().data.move.ctrl_id, 1);
    EXPECT_EQ(C.ev.back().rsp, 0);
    // a failed move tells nothing; the responder's side reports it too
    cl()->pAMP_MoveCfm_Cb(kClCid, 1);
    pump();
    EXPECT_EQ(count_ev(C, OBX_MOVE_CH_EVT), 1);
    A.ctrl_of[0x0008] = 0;
    sr()->pAMP_MoveCfmRsp_Cb(kSrCid);
    pump();
    ASSERT_EQ(count_ev(S, OBX_MOVE_CH_EVT), 1);
    EXPECT_EQ(S.ev.back().data.move.ctrl_id, 0);
}

TEST_F(ObxL2cTest, PutAndGetBackWithSingleResponseMode) {
    open_pair(true);
    // Every third write, counted over both channels, answers congested. The transfer therefore has
    // to stop and restart many times without losing, repeating or reordering a packet.
    L.cong_every = 3;
    size_t srv_pkts = A.writes[kSrCid].size();
    g_to_put = 600000;
    put_next(C.h, true);
    pump();
    ASSERT_EQ(S.store.size(), g_to_put);
    // Samples the object at 602 places, the last at 599197, against the pattern. Since the pattern
    // varies with position, a lost or repeated packet shifts the bytes and shows up here.
    for (UINT32 k = 0; k < g_to_put; k += 997) ASSERT_EQ(S.store[k], byte_at(k)) << k;
    // one Continue from the server engages the mode, then only the final answer
    const auto& sw = A.writes[kSrCid];
    ASSERT_EQ(sw.size(), srv_pkts + 2);
    EXPECT_EQ(sw[srv_pkts][0], 0x90);
    EXPECT_EQ(sw[srv_pkts + 1][0], 0xA0);
    // 600000 / 32767 is 18 in whole numbers, a lower bound, as headers take some of the room and
    // the earlier Connect is in the count too. The loop after it checks that each of the client's
    // SDUs is exactly one packet.
    EXPECT_GE(A.writes[kClCid].size(), 600000u / 32767u);
    for (const Bytes& b : A.writes[kClCid]) ASSERT_EQ((size_t)((b[1] << 8) | b[2]), b.size());
    ASSERT_GE(count_ev(C, OBX_PUT_RSP_EVT), 1);
    EXPECT_EQ(C.ev.back().rsp, OBX_RSP_OK);

    // the Get's answers are pushed: the client sends its request only once
    size_t cl_pkts = A.writes[kClCid].size();
    BT_HDR* p = OBX_HdrInit(C.h, 255);
    OBX_AddUtf8NameHdr(p, "obj.bin");
    ASSERT_EQ(OBX_GetReq(C.h, TRUE, p), OBX_SUCCESS);
    pump();
    ASSERT_EQ(C.store.size(), S.store.size());
    EXPECT_TRUE(C.store == S.store);
    // One write for the entire Get: although cl_cback calls OBX_GetReq on each Continue, single
    // response mode keeps those calls from going over the air.
    EXPECT_EQ(A.writes[kClCid].size(), cl_pkts + 1);
    EXPECT_EQ(obx_cl_get_cb(C.h)->state, OBX_CS_CONNECTED);
}

TEST_F(ObxL2cTest, HeldGetResponsesStopThePeer) {
    open_pair(true);
    S.store.assign(300000, 0x5A);
    // the client's application holds the first response: what follows queues up
    C.ev.clear();
    BT_HDR* p = OBX_HdrInit(C.h, 255);
    OBX_AddUtf8NameHdr(p, "x");
    // The low six bits of the handle, less one, are the index of the client's block. The
    // replacement callback records and frees but does not ask for more, unlike cl_cback, so the
    // responses after the first stay in the receive queue.
    obx_cb.client[(C.h & 0x3F) - 1].p_cback = [](tOBX_HANDLE, UINT8 event, UINT8 rsp, tOBX_EVENT_DATA data,
                                                 BT_HDR* p_pkt) {
        C.ev.push_back({event, rsp, data});
        if (p_pkt) GKI_freebuf(p_pkt);
    };
    ASSERT_EQ(OBX_GetReq(C.h, TRUE, p), OBX_SUCCESS);
    pump();
    EXPECT_EQ(count_ev(C, OBX_GET_RSP_EVT), 1);
    tOBX_CL_CB* p_cb = obx_cl_get_cb(C.h);
    // 300000 bytes need at least ten packets at an MTU of 32767, so the queue grows past its mark
    // while the application is silent. The first flow call must then be the FALSE that stops the
    // peer.
    EXPECT_GT(p_cb->ll_cb.rx_q_count, 3);
    ASSERT_FALSE(bt_edge::l2ca.flow.empty());
    EXPECT_EQ(bt_edge::l2ca.flow[0], std::make_pair(kClCid, (BOOLEAN)FALSE));
    // asking for the rest lets the peer go again once the queue is short
    p_cb->p_cback = cl_cback;
    // The limit on events ends the loop should the queue never empty. Each turn asks for the next
    // response, and pump() lets the peer fill the queue again.
    while (p_cb->ll_cb.rx_q_count && C.ev.size() < 100) {
        OBX_GetReq(C.h, TRUE, NULL);
        pump();
    }
    EXPECT_EQ(bt_edge::l2ca.flow.back(), std::make_pair(kClCid, (BOOLEAN)TRUE));
}

// ---- reliable sessions on the server side, driven by scripted requests ----

const BD_ADDR kLocal = {0x00, 0x11, 0x22, 0x00, 0x00, 0x0A};

// MD5 as the oracle computes it, apart from the stack's own
Bytes md5(const Bytes& in) {
    unsigned char d[16];
    unsigned int n = 0;
    EVP_Digest(in.data(), in.size(), d, &n, EVP_md5(), NULL);
    return Bytes(d, d + 16);
}

struct Tlv {
    UINT8 tag;
    Bytes v;
};

// Builds a session request: code 0x87, then header 0x52 whose length includes its own three bytes,
// then items of tag, one-byte length and value. One item {5, {0}} gives 87 00 09 52 00 06 05 01
// 00. The client's tests turn the result into an answer by writing 0xA0 over the first byte.
Bytes session_req(const std::vector<Tlv>& items, const Bytes& extra = {}) {
    Bytes tlv;
    for (const Tlv& t : items) {
        tlv.push_back(t.tag);
        tlv.push_back((UINT8)t.v.size());
        tlv.insert(tlv.end(), t.v.begin(), t.v.end());
    }
    Bytes b = {0x87, 0, 0, 0x52, (UINT8)((tlv.size() + 3) >> 8), (UINT8)(tlv.size() + 3)};
    b.insert(b.end(), tlv.begin(), tlv.end());
    b.insert(b.end(), extra.begin(), extra.end());
    b[1] = (UINT8)(b.size() >> 8);
    b[2] = (UINT8)b.size();
    return b;
}

// the items of the Session Parameters header of a response, by tag
std::map<UINT8, Bytes> session_items(const Bytes& rsp) {
    std::map<UINT8, Bytes> m;
    for (size_t i = 3; i + 3 <= rsp.size();) {
        UINT8 id = rsp[i];
        size_t hl = (id & 0xC0) == 0xC0   ? 5
                    : (id & 0xC0) == 0x80 ? 2
                                          : (size_t)((rsp[i + 1] << 8) | rsp[i + 2]);
        if (id == 0x52)
            for (size_t k = i + 3; k + 2 <= i + hl;) {
                m[rsp[k]] = Bytes(rsp.begin() + k + 2, rsp.begin() + k + 2 + rsp[k + 1]);
                k += 2 + rsp[k + 1];
            }
        // A header that claims length 0 would leave i where it is and the loop would not end.
        if (hl == 0) break;
        i += hl;
    }
    return m;
}

// -1 cannot equal a response code, so a packet that was not answered fails the comparison instead
// of being read past its end.
int code(const Bytes& r) {
    return r.empty() ? -1 : r[0];
}

Bytes be32(UINT32 v) {
    return {(UINT8)(v >> 24), (UINT8)(v >> 16), (UINT8)(v >> 8), (UINT8)v};
}

// The client is played byte by byte here: requests are built by hand and fed to the server's data
// callback, and the answers are read from A.writes. The pipe stays off, so no client block takes
// part.
class ObxSessTest : public ObxL2cTest {
  protected:
    // The channel send() writes to and reads from. channel() moves it, so after a resume on a new
    // channel the helpers follow without being told.
    UINT16 cid = kSrCid;
    void SetUp() override {
        ObxL2cTest::SetUp();
        memcpy(btm_cb.devcb.local_addr, kLocal, 6);
        memset(g_info, 0, sizeof(g_info));
    }
    // a channel from the peer to the server, set up both ways
    void channel(UINT16 c) {
        cid = c;
        A.psm_of[c] = kPsm;
        BD_ADDR a;
        memcpy(a, kPeer, 6);
        sr()->pAMP_ConnectInd_Cb(a, c, kPsm, 3);
        pump();
        configure(sr(), c);
    }
    // the peer's configuration (MTU 1000) and its answer to ours
    void configure(const tAMP_CLIENT_CBACKS* cb, UINT16 c) {
        l2c_cfg_info cfg;
        memset(&cfg, 0, sizeof(cfg));
        cfg.mtu_present = TRUE;
        cfg.mtu = 1000;
        cb->pAMP_ConfigInd_Cb(c, &cfg);
        cfg.mtu_present = FALSE;
        cb->pAMP_ConfigCfm_Cb(c, &cfg);
        pump();
    }
    // Gives back the last packet the server wrote in answer, or an empty vector if it wrote none.
    // The count taken beforehand keeps an older packet from passing for the answer.
    Bytes send(const Bytes& b) {
        size_t n = A.writes[cid].size();
        sr()->pAMP_DataInd_Cb(cid, sdu(b));
        pump();
        return A.writes[cid].size() > n ? A.writes[cid].back() : Bytes{};
    }
    static Bytes peer() { return Bytes(kPeer, kPeer + 6); }
    // The items are the operation (tag 5, 0 for create), the client's address (0), its nonce (1)
    // and the time-out it asks for (4). The default of 100 is the value the suspend test later
    // looks for among the timers.
    Bytes create(const Bytes& nonce, UINT32 timeout = 100) {
        return send(session_req({{5, {0}}, {0, peer()}, {1, nonce}, {4, be32(timeout)}}));
    }
    // the Connect of a created session, with its sequence number
    Bytes connect(UINT8 ssn) {
        Bytes b = {0x80, 0, 0, 0x10, 0, 0x03, 0xE8, 0x93, ssn, 0x46, 0, 19};
        b.insert(b.end(), kFtp, kFtp + 16);
        b[2] = (UINT8)b.size();
        return send(b);
    }
    // The search starts at byte 7, behind the fixed part of a Connect answer, and goes byte by
    // byte to the first 0xCB with four more bytes after it. 0 means that no connection id was
    // found.
    static UINT32 conn_id(const Bytes& rsp) {
        for (size_t i = 7; i + 5 <= rsp.size(); i++)
            if (rsp[i] == 0xCB)
                return (UINT32)(rsp[i + 1] << 24 | rsp[i + 2] << 16 | rsp[i + 3] << 8 | rsp[i + 4]);
        return 0;
    }
};

TEST_F(ObxSessTest, AServerWithoutNonceDoesNotOfferSessions) {
    start_server(0, 1, 0);
    channel(kSrCid);
    Bytes r = create({1, 2, 3, 4});
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(code(r), 0xD1);
    EXPECT_EQ(count_ev(S, OBX_SESSION_REQ_EVT), 0);
}

TEST_F(ObxSessTest, CreateAnswersTheSessionIdThenTheConnectIsNumbered) {
    start_server(0, 1, 0x01020304);
    channel(kSrCid);
    Bytes nonce = {9, 8, 7, 6, 5};
    Bytes r = create(nonce);
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(code(r), 0xA0);
    auto it = session_items(r);
    EXPECT_EQ(it[0], Bytes(kLocal, kLocal + 6));
    EXPECT_EQ(it[1], be32(0x01020304));
    // The session id is the MD5 of four parts in this order: client address, client nonce, server
    // address, server nonce. The server must send the nonce it used so that the client can compute
    // the same value.
    Bytes in = peer();
    in.insert(in.end(), nonce.begin(), nonce.end());
    in.insert(in.end(), kLocal, kLocal + 6);
    Bytes sn = be32(0x01020304);
    in.insert(in.end(), sn.begin(), sn.end());
    EXPECT_EQ(it[2], md5(in));
    EXPECT_EQ(it[4], be32(600));  // the client asked less than the server keeps sessions
    // The nonce moves on by one with each session created, so two sessions do not share a server
    // nonce.
    EXPECT_EQ(obx_cb.server[0].nonce, 0x01020305u);
    EXPECT_EQ(count_ev(S, OBX_SESSION_REQ_EVT), 0);  // told when the Connect comes
    // the Connect carries sequence number 0; the answer 1
    r = connect(0);
    ASSERT_GE(r.size(), 9u);
    EXPECT_EQ(code(r), 0xA0);
    EXPECT_EQ(r[7], 0x93);
    EXPECT_EQ(r[8], 1);
    ASSERT_EQ(S.ev.size(), 2u);
    EXPECT_EQ(S.ev[0].event, OBX_SESSION_REQ_EVT);
    EXPECT_EQ(S.ev[0].data.sess.sess_op, 0);
    EXPECT_EQ(S.ev[1].event, OBX_CONNECT_REQ_EVT);
    // a request one number off is refused
    Bytes put = {0x82, 0, 0, 0x93, 5, 0xCB};
    Bytes id = be32(conn_id(r));
    put.insert(put.end(), id.begin(), id.end());
    put[2] = (UINT8)put.size();
    r = send(put);
    EXPECT_EQ(count_ev(S, OBX_PUT_REQ_EVT), 0);
    put[4] = 1;
    send(put);
    EXPECT_EQ(count_ev(S, OBX_PUT_REQ_EVT), 1);
}

TEST_F(ObxSessTest, BadCreatesAreRefused) {
    start_server(0, 1, 7);
    channel(kSrCid);
    Bytes other = {1, 1, 1, 1, 1, 1};
    struct {
        const char* what;
        Bytes req;
        UINT8 code;
        // Whether the profile hears of the refused request. In this table that happens when the
        // operation is absent or has the wrong size, and not when the address, the nonce or the
        // session id is at fault.
        bool told;
    } cases[] = {
        {"no parameters", {0x87, 0, 3}, 0xC0, false},
        {"no opcode", session_req({{0, peer()}, {1, {1, 2, 3, 4}}}), 0xC3, true},
        {"a long opcode", session_req({{5, {0, 0}}, {0, peer()}, {1, {1, 2, 3, 4}}}), 0xC3, true},
        {"no address", session_req({{5, {0}}, {1, {1, 2, 3, 4}}}), 0xC3, false},
        {"another address", session_req({{5, {0}}, {0, other}, {1, {1, 2, 3, 4}}}), 0xC3, false},
        {"a short nonce", session_req({{5, {0}}, {0, peer()}, {1, {1, 2, 3}}}), 0xC3, false},
        {"a long nonce", session_req({{5, {0}}, {0, peer()}, {1, Bytes(17, 1)}}), 0xC3, false},
        {"a resume of nothing", session_req({{5, {3}}, {0, peer()}, {1, {1, 2, 3, 4}}, {2, Bytes(16, 0)}}),
         0xD3, false},
        {"a close", session_req({{5, {1}}}), 0xC3, false},
    };
    for (auto& c : cases) {
        // Events pile up over the cases, as they share one server and one channel, so the
        // difference is compared. The state and nonce checks at the end of the loop make sure that
        // the next case starts from the same position.
        size_t told = count_ev(S, OBX_SESSION_REQ_EVT);
        Bytes r = send(c.req);
        ASSERT_FALSE(r.empty()) << c.what;
        EXPECT_EQ(r[0], c.code) << c.what;
        EXPECT_EQ(count_ev(S, OBX_SESSION_REQ_EVT) - told, c.told ? 1u : 0u) << c.what;
        EXPECT_EQ(obx_sr_get_scb(S.h)->state, OBX_SS_NOT_CONN) << c.what;
        EXPECT_EQ(obx_cb.server[0].nonce, 7u) << c.what;  // nothing taken
    }
}

TEST_F(ObxSessTest, TheNonceNeverComesBackToZero) {
    start_server(0, 1, 0xFFFFFFFF);
    channel(kSrCid);
    Bytes r = create({1, 2, 3, 4});
    EXPECT_EQ(session_items(r)[1], be32(0xFFFFFFFF));
    // Adding one to 0xFFFFFFFF wraps to 0, the value that switches sessions off, so 1 is used
    // instead. The session itself still gets the full 0xFFFFFFFF.
    EXPECT_EQ(obx_cb.server[0].nonce, 1u);
}

TEST_F(ObxSessTest, SuspendAndResumeOnANewChannel) {
    start_server(0, 1, 0x55);
    channel(kSrCid);
    Bytes r = create({1, 2, 3, 4});
    Bytes sid = session_items(r)[2];
    r = connect(0);
    UINT32 id = conn_id(r);
    ASSERT_NE(id, 0u);
    // suspended by request: the profile answers, the session goes into the table with the
    // time-out the client asked
    r = send(session_req({{5, {2}}}));
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(code(r), 0xA0);
    EXPECT_EQ(count_ev(S, OBX_SESSION_REQ_EVT), 2);
    EXPECT_EQ(obx_sr_get_scb(S.h)->sess_st, 2);
    // The other timers in the list do not matter: what counts is that the suspended session's own
    // timer was started with 100, the time-out given in create().
    bool timer = false;
    for (auto& t : bt_edge::btu_timers.started)
        timer |= t == std::make_pair((UINT16)BTU_TTYPE_OBX_SVR_SESS_TO, 100u);
    EXPECT_TRUE(timer);
    sr()->pAMP_DisconnectInd_Cb(kSrCid, TRUE);
    pump();
    EXPECT_EQ(count_ev(S, OBX_SESSION_INFO_EVT), 0);  // suspended, not lost

    // the resume on another channel: a wrong address is refused and changes nothing
    channel(0x42);
    Bytes other = {1, 1, 1, 1, 1, 1};
    r = send(session_req({{5, {3}}, {0, other}, {1, {1, 2, 3, 4}}, {2, sid}}));
    EXPECT_EQ(code(r), 0xC3);
    // a nonce other than the one the id was made from does not match
    r = send(session_req({{5, {3}}, {0, peer()}, {1, {4, 3, 2, 1}}, {2, sid}, {3, {1}}}));
    EXPECT_EQ(code(r), 0xC3);
    r = send(session_req({{5, {3}}, {0, peer()}, {1, {1, 2, 3, 4}}, {2, sid}, {3, {1}}}));
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(code(r), 0xA0);
    auto it = session_items(r);
    EXPECT_EQ(it[2], sid);
    EXPECT_EQ(it[3], Bytes{1});
    EXPECT_EQ(it.count(6), 0u);  // no object offset without single response mode
    tOBX_SR_SESS_CB* p_scb = obx_sr_get_scb(S.h);
    EXPECT_EQ(p_scb->state, OBX_SS_CONNECTED);
    EXPECT_EQ(p_scb->conn_id, id);
    EXPECT_EQ(p_scb->sess_st, 1);
    ASSERT_GE(S.ev.size(), 2u);
    EXPECT_EQ(S.ev[S.ev.size() - 2].event, OBX_SESSION_REQ_EVT);
    EXPECT_EQ(S.ev[S.ev.size() - 2].data.sess.sess_op, 3);
    EXPECT_EQ(S.ev.back().event, OBX_CONNECT_REQ_EVT);
    // the session goes on where it stopped: a Put numbered 1 with the old connection id
    Bytes put = {0x82, 0, 0, 0x93, 1, 0xCB};
    Bytes idb = be32(id);
    put.insert(put.end(), idb.begin(), idb.end());
    put[2] = (UINT8)put.size();
    send(put);
    EXPECT_EQ(count_ev(S, OBX_PUT_REQ_EVT), 1);
    // the entry is gone: a second resume finds nothing
    sr()->pAMP_DisconnectInd_Cb(0x42, TRUE);
    pump();
    channel(0x43);
    // A successful resume takes the entry out of the table, so the same correct parameters now get
    // 0xD3, as for a session that was never there, rather than the 0xC3 of a mismatch.
    r = send(session_req({{5, {3}}, {0, peer()}, {1, {1, 2, 3, 4}}, {2, sid}}));
    EXPECT_EQ(code(r), 0xD3);
}

TEST_F(ObxSessTest, ALostTransportIsReportedThenClosed) {
    start_server(0, 1, 0x55);
    channel(kSrCid);
    create({1, 2, 3, 4});
    connect(0);
    sr()->pAMP_DisconnectInd_Cb(kSrCid, TRUE);
    pump();
    ASSERT_GE(S.ev.size(), 2u);
    // The session info comes before the close, so the profile can save it while the session is
    // still reported as active (state 1). Afterwards the block is back to 0, ready for a new
    // session.
    EXPECT_EQ(S.ev[S.ev.size() - 2].event, OBX_SESSION_INFO_EVT);
    EXPECT_EQ(S.ev[S.ev.size() - 2].data.sess.sess_st, 1);
    EXPECT_EQ(S.ev.back().event, OBX_CLOSE_IND_EVT);
    EXPECT_EQ(g_info[30], OBX_SS_CONNECTED);  // where a resume goes back to
    EXPECT_EQ(obx_sr_get_scb(S.h)->sess_st, 0);
}

TEST_F(ObxSessTest, SuspendedEntriesExpireAndAreReplaced) {
    start_server(0, 1, 0x55);
    tOBX_SR_CB* p_cb = obx_sr_get_cb(S.h);
    // Limits the table to four entries before the first is added, so that the fifth has to push
    // one out.
    p_cb->max_suspend = 4;
    UINT8 info[OBX_SESSION_INFO_SIZE];
    BD_ADDR peers[5];
    for (int i = 0; i < 5; i++) {
        memcpy(peers[i], kPeer, 6);
        peers[i][5] = (UINT8)(0x10 + i);
    }
    // 0xFFFFFFFF is the time-out without end, for which no timer runs. It sits in slot 1, so the
    // slot replaced shows that the choice goes by time-out and not by position.
    UINT32 touts[4] = {300, 0xFFFFFFFF, 100, 200};
    for (int i = 0; i < 4; i++) {
        memset(info, 0, sizeof(info));
        info[0] = (UINT8)(i + 1);
        ASSERT_EQ(OBX_AddSuspendedSession(S.h, peers[i], info, touts[i], 0, 0), OBX_SUCCESS);
    }
    // Repeats the layout of the table entry the server keeps behind p_suspend, so that the slots
    // can be read directly. Fields, order and types have to follow the stack's own structure, or
    // the checks below read the wrong bytes.
    struct E {
        tGKI_TIMER_LIST_ENTRY timer;
        BD_ADDR peer_addr;
        UINT8 sess_info[OBX_SESSION_INFO_SIZE];
        UINT32 offset;
        UINT8 state, ssn;
    };
    E* t = (E*)p_cb->p_suspend;
    ASSERT_NE(t, nullptr);
    // full: the entry kept without a timer is the one replaced
    memset(info, 0, sizeof(info));
    info[0] = 5;
    OBX_AddSuspendedSession(S.h, peers[4], info, 50, 0, 0);
    EXPECT_EQ(t[1].sess_info[0], 5);
    // then the one with the least time left
    info[0] = 6;
    peers[4][5] = 0x20;
    OBX_AddSuspendedSession(S.h, peers[4], info, 50, 0, 0);
    // The slots now have 300, 50, 100 and 200 seconds, so slot 1 goes again.
    EXPECT_EQ(t[1].sess_info[0], 6);  // 50 s left on it, the least
    // an entry whose timer ran out is free again
    obx_sr_sess_timeout(&t[2].timer);
    EXPECT_EQ(t[2].state, 0);
    info[0] = 7;
    peers[4][5] = 0x21;
    OBX_AddSuspendedSession(S.h, peers[4], info, 50, 0, 0);
    EXPECT_EQ(t[2].sess_info[0], 7);
    EXPECT_EQ(OBX_AddSuspendedSession(S.h, peers[4], NULL, 50, 0, 0), OBX_BAD_HANDLE);
    EXPECT_EQ(OBX_AddSuspendedSession(0x0C, peers[4], info, 50, 0, 0), OBX_BAD_HANDLE);
}

TEST_F(ObxSessTest, WithSingleResponseModeTheLowerObjectOffsetWins) {
    start_server(0, 1, 0x55);
    // a session suspended with single response mode engaged at offset 1000, sequence 4
    Bytes nonce = {1, 2, 3, 4};
    UINT8 info[OBX_SESSION_INFO_SIZE];
    memset(info, 0, sizeof(info));
    Bytes sn = be32(0x99);
    // The info is put together by hand: the session id in bytes 0 to 15, the server's nonce in 16
    // to 19, the state to go back to in 30 and the single response mode flags in 31. The nonce
    // 0x99 in it, not the server's current 0x55, is what the id was made from.
    memcpy(info + 16, sn.data(), 4);
    Bytes in = peer();
    in.insert(in.end(), nonce.begin(), nonce.end());
    in.insert(in.end(), kLocal, kLocal + 6);
    in.insert(in.end(), sn.begin(), sn.end());
    Bytes sid = md5(in);
    memcpy(info, sid.data(), 16);
    info[30] = OBX_SS_PUT_SRM;
    info[31] = OBX_SRM_ENABLE | OBX_SRM_ENGAGE;
    struct {
        UINT32 asked;
        UINT32 answered;
        UINT8 nssn;
    } cases[] = {{500, 500, 9}, {2000, 1000, 4}, {0, 1000, 4}};
    UINT16 c = 0x42;
    for (auto& k : cases) {
        // Added again for each case, because a successful resume uses the entry up.
        ASSERT_EQ(OBX_AddSuspendedSession(S.h, (UINT8*)kPeer, info, 100, 4, 1000), OBX_SUCCESS);
        channel(c);
        Bytes r =
            send(session_req({{5, {3}}, {0, peer()}, {1, nonce}, {2, sid}, {3, {9}}, {6, be32(k.asked)}}));
        ASSERT_EQ(code(r), 0xA0) << k.asked;
        auto it = session_items(r);
        EXPECT_EQ(it[6], be32(k.answered)) << k.asked;
        EXPECT_EQ(it[3], Bytes{k.nssn}) << k.asked;
        EXPECT_EQ(obx_sr_get_scb(S.h)->state, OBX_SS_PUT_SRM) << k.asked;
        sr()->pAMP_DisconnectInd_Cb(c, TRUE);
        pump();
        c++;
    }
}

TEST_F(ObxSessTest, ASuspendWhileAGetWaitsIsToldAfterTheAnswer) {
    start_server(0, 1, 0x55);
    channel(kSrCid);
    create({1, 2, 3, 4});
    Bytes r = connect(0);
    UINT32 id = 0;
    for (size_t i = 7; i + 5 <= r.size(); i++)
        if (r[i] == 0xCB) id = (UINT32)(r[i + 1] << 24 | r[i + 2] << 16 | r[i + 3] << 8 | r[i + 4]);
    // a Get the profile does not answer at once
    obx_cb.server[0].p_cback = [](tOBX_HANDLE, UINT8 event, tOBX_EVENT_DATA data, BT_HDR* p_pkt) {
        S.ev.push_back({event, 0, data});
        if (p_pkt) GKI_freebuf(p_pkt);
    };
    Bytes get = {0x83, 0, 0, 0x93, 1, 0xCB};
    Bytes idb = be32(id);
    get.insert(get.end(), idb.begin(), idb.end());
    get[2] = (UINT8)get.size();
    send(get);
    ASSERT_EQ(count_ev(S, OBX_GET_REQ_EVT), 1);
    EXPECT_EQ(obx_sr_get_scb(S.h)->state, OBX_SS_GET_INDICATED);
    // the suspend waits for the Get's answer
    size_t before = S.ev.size();
    r = send(session_req({{5, {2}}}));
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(S.ev.size(), before);
    // 8 marks a suspend that has been received and is waiting. The Get's own state is untouched,
    // so its answer can still be given in the normal way.
    EXPECT_EQ(obx_sr_get_scb(S.h)->sess_st, 8);
    EXPECT_EQ(obx_sr_get_scb(S.h)->state, OBX_SS_GET_INDICATED);
    // Has to be back before serve_next: the suspend is told to the profile from within the
    // OBX_GetRsp made there, with no pump() in between, and srv_cback is what grants it.
    obx_cb.server[0].p_cback = srv_cback;
    S.store.assign(10, 0x33);
    S.served = 0;
    serve_next(S.h);
    ASSERT_GE(S.ev.size(), before + 1);
    EXPECT_EQ(S.ev.back().event, OBX_SESSION_REQ_EVT);
    EXPECT_EQ(S.ev.back().data.sess.sess_op, 2);
    // the profile granted it: the Get's answer went first, then the suspend's
    auto& w = A.writes[kSrCid];
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[w.size() - 2][0], 0xA0);
    EXPECT_EQ(w.back()[0], 0xA0);
    EXPECT_EQ(w.back().size(), 3u);
    EXPECT_EQ(obx_sr_get_scb(S.h)->sess_st, 2);
}

// ---- reliable sessions on the client side, against scripted answers ----

class ObxClSessTest : public ObxSessTest {
  protected:
    // The channel that answer() uses. up() sets it from the newest connect request, so after a
    // resume it follows to the new channel.
    UINT16 ccid = kClCid;
    const Bytes srn = {0xA1, 0xA2, 0xA3, 0xA4};
    Bytes sid;  // what the server computes
    void SetUp() override {
        ObxSessTest::SetUp();
        // Same recipe as on the server side but with the roles turned round: here the client is
        // kLocal with nonce 0x11223344, the one create_req passes, and the scripted server is
        // kPeer with srn.
        Bytes in(kLocal, kLocal + 6);
        Bytes n = be32(0x11223344);
        in.insert(in.end(), n.begin(), n.end());
        in.insert(in.end(), kPeer, kPeer + 6);
        in.insert(in.end(), srn.begin(), srn.end());
        sid = md5(in);
    }
    // the client's channel up; what it wrote first
    Bytes up() {
        ccid = A.connect_reqs.back().second;
        A.psm_of[ccid] = kClPsm;
        cl()->pAMP_ConnectCfm_Cb(ccid, L2CAP_CONN_OK);
        configure(cl(), ccid);
        return A.writes[ccid].empty() ? Bytes{} : A.writes[ccid].back();
    }
    Bytes answer(const Bytes& b) {
        size_t n = A.writes[ccid].size();
        cl()->pAMP_DataInd_Cb(ccid, sdu(b));
        pump();
        return A.writes[ccid].size() > n ? A.writes[ccid].back() : Bytes{};
    }
    Bytes create_req(bool srm = false) {
        // Left set, unlike in open_client, so that the sessions a test allocates later for a
        // resume are given the client's PSM as well.
        A.reg_psm_rc = kClPsm;
        UINT16 psm = kPsm;
        EXPECT_EQ(OBX_AllocSession(NULL, 0, &psm, cl_cback, &C.h), OBX_SUCCESS);
        BT_HDR* p = OBX_HdrInit(C.h, 255);
        OBX_AddTargetHdr(p, kFtp, 16);
        EXPECT_EQ(OBX_CreateSession(kPeer, 32767, srm, 0x11223344, C.h, p), OBX_SUCCESS);
        return up();
    }
    Bytes create_rsp(const Bytes& id) {
        Bytes r = session_req({{0, peer()}, {1, srn}, {2, id}, {4, be32(300)}});
        r[0] = 0xA0;
        return r;
    }
    // created and connected; the Connect answered with connection id 7 and sequence 1
    void connected(bool srm = false) {
        create_req(srm);
        Bytes c = answer(create_rsp(sid));
        ASSERT_GE(c.size(), 9u);
        EXPECT_EQ(c[0], 0x80);
        EXPECT_EQ(c[7], 0x93);
        EXPECT_EQ(c[8], 0);
        // The answer's fixed part names 0x0100 = 256 as the server's largest packet, then come
        // connection id 7 and sequence number 1. Later tests find the 256 and the 7 again in the
        // session info and after a resume.
        answer(pkt(0xA0, {0x10, 0, 0x01, 0x00, 0xCB, 0, 0, 0, 7, 0x93, 1}));
    }
    // Searches from the newest event back and gives null if there is none. The pointer goes into
    // C.ev, which may move when another event is recorded, so tests ask again after each exchange.
    const Ev* last(UINT8 event) {
        for (size_t i = C.ev.size(); i-- > 0;)
            if (C.ev[i].event == event) return &C.ev[i];
        return nullptr;
    }
};

TEST_F(ObxClSessTest, CreateVerifiesTheSessionIdThenConnectsNumbered) {
    Bytes r = create_req();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0], 0x87);
    auto it = session_items(r);
    EXPECT_EQ(it[5], Bytes{0});
    EXPECT_EQ(it[0], Bytes(kLocal, kLocal + 6));
    EXPECT_EQ(it[1], be32(0x11223344));
    EXPECT_EQ(it[4], be32(600));
    Bytes c = answer(create_rsp(sid));
    ASSERT_GE(c.size(), 9u);
    // 0x7FFF is the 32767 given to OBX_CreateSession. The sequence number, 0 for the first
    // request, stands before the Target header that was held back while the session was being
    // created.
    EXPECT_EQ(Bytes(c.begin(), c.begin() + 9),
              (Bytes{0x80, 0, (UINT8)c.size(), 0x10, 0, 0x7F, 0xFF, 0x93, 0}));
    EXPECT_EQ(c[9], 0x46);  // the held headers follow
    answer(pkt(0xA0, {0x10, 0, 0x01, 0x00, 0xCB, 0, 0, 0, 7, 0x93, 1}));
    ASSERT_GE(C.ev.size(), 2u);
    const Ev& se = C.ev[C.ev.size() - 2];
    EXPECT_EQ(se.event, OBX_SESSION_RSP_EVT);
    EXPECT_EQ(se.data.sess.sess_op, 0);
    EXPECT_EQ(se.data.sess.sess_st, 1);
    EXPECT_EQ(se.data.sess.timeout, 300u);  // the smaller of both
    EXPECT_EQ(C.ev.back().event, OBX_CONNECT_RSP_EVT);
    EXPECT_EQ(C.ev.back().rsp, OBX_RSP_OK);
    tOBX_CL_CB* p_cb = obx_cl_get_cb(C.h);
    ASSERT_NE(p_cb, nullptr);
    // The info a client needs for a resume: the session id in bytes 0 to 15, the connection id in
    // 20 to 23 and the peer's largest packet in 28 and 29, big-endian.
    EXPECT_EQ(Bytes(p_cb->sess_info, p_cb->sess_info + 16), sid);
    EXPECT_EQ(Bytes(p_cb->sess_info + 20, p_cb->sess_info + 24), be32(7));
    EXPECT_EQ(p_cb->sess_info[28], 0x01);  // the peer's largest packet, 256
    EXPECT_EQ(p_cb->sess_info[29], 0x00);
    // the next request carries the number the server expects
    OBX_PutReq(C.h, TRUE, NULL);
    Bytes put = A.writes[ccid].back();
    ASSERT_GE(put.size(), 5u);
    EXPECT_EQ(put[3], 0x93);
    EXPECT_EQ(put[4], 1);
}

TEST_F(ObxClSessTest, BadCreateAnswersFailOrFallBack) {
    Bytes other = sid;
    other[3] ^= 1;
    Bytes refused = pkt(0xC3);
    Bytes no_id = session_req({{0, peer()}, {1, srn}});
    no_id[0] = 0xA0;
    struct {
        const char* what;
        Bytes rsp;
        UINT8 code;
        // A plain refusal means that the server does not do sessions, so the client goes on with
        // an ordinary Connect. A wrong or absent id ends the transport instead. The refusal 0xC3
        // reaches the application as 0x43, without the final bit.
        bool plain_connect;
    } cases[] = {
        {"another session id", create_rsp(other), OBX_BAD_DIGEST_RSP, false},
        {"no session id", no_id, OBX_BAD_DIGEST_RSP, false},
        {"refused", refused, 0x43, true},
    };
    for (auto& k : cases) {
        SetUp();
        create_req();
        size_t discs = A.disc_reqs.size();
        Bytes w = answer(k.rsp);
        const Ev* e = last(OBX_SESSION_RSP_EVT);
        ASSERT_NE(e, nullptr) << k.what;
        EXPECT_EQ(e->rsp, k.code) << k.what;
        if (k.plain_connect) {
            ASSERT_GE(w.size(), 8u) << k.what;
            EXPECT_EQ(w[0], 0x80) << k.what;
            EXPECT_EQ(w[7], 0x46) << k.what;  // no sequence number
            EXPECT_EQ(obx_cl_get_cb(C.h)->sess_st, 0) << k.what;
        } else {
            EXPECT_TRUE(w.empty()) << k.what;
            EXPECT_EQ(A.disc_reqs.size(), discs + 1) << k.what;
        }
        TearDown();
    }
}

TEST_F(ObxClSessTest, RequestsInTheWrongSessionStateAreRefused) {
    A.reg_psm_rc = kClPsm;
    UINT16 psm = kPsm;
    ASSERT_EQ(OBX_AllocSession(NULL, 0, &psm, cl_cback, &C.h), OBX_SUCCESS);
    // Suspend, set time-out and close are known operations but need an active session, hence the
    // bad handle; 9 is no operation at all and gives another error. A resume is refused too, since
    // this handle was allocated without session info.
    EXPECT_EQ(OBX_SessionReq(C.h, 2, 0), OBX_BAD_HANDLE);
    EXPECT_EQ(OBX_SessionReq(C.h, 4, 0), OBX_BAD_HANDLE);
    EXPECT_EQ(OBX_SessionReq(C.h, 1, 0), OBX_BAD_HANDLE);
    EXPECT_EQ(OBX_SessionReq(C.h, 9, 0), OBX_ERROR);
    EXPECT_EQ(OBX_SessionReq(0x7F, 2, 0), OBX_RESOURCES);
    EXPECT_EQ(OBX_ResumeSession(kPeer, 0, 0, C.h), OBX_BAD_HANDLE);
}

TEST_F(ObxClSessTest, SuspendThenResumeNeedsTheExactNumber) {
    connected();
    ASSERT_EQ(OBX_SessionReq(C.h, 2, 0), OBX_SUCCESS);
    Bytes r = A.writes[ccid].back();
    auto it = session_items(r);
    EXPECT_EQ(it[5], Bytes{2});
    EXPECT_EQ(it[4], be32(600));
    answer(pkt(0xA0));
    const Ev* e = last(OBX_SESSION_RSP_EVT);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->data.sess.sess_op, 2);
    EXPECT_EQ(e->data.sess.sess_st, 2);
    ASSERT_EQ(A.disc_reqs.size(), 1u);
    UINT8 info[OBX_SESSION_INFO_SIZE];
    // Copied now because the block the info comes from is gone after the disconnect below.
    memcpy(info, e->data.sess.p_sess_info, sizeof(info));
    cl()->pAMP_DisconnectInd_Cb(ccid, FALSE);
    pump();
    EXPECT_EQ(count_ev(C, OBX_SESSION_INFO_EVT), 0);  // suspended, not lost
    EXPECT_EQ(obx_cl_get_cb(C.h), nullptr);

    struct {
        UINT8 nssn;
        bool ok;
    } cases[] = {{2, false}, {0, false}, {1, true}};
    for (auto& k : cases) {
        tOBX_HANDLE h = 0;
        UINT16 psm = kPsm;
        ASSERT_EQ(OBX_AllocSession(info, 0, &psm, cl_cback, &h), OBX_SUCCESS);
        ASSERT_EQ(OBX_ResumeSession(kPeer, 1, 0, h), OBX_SUCCESS);
        C.h = h;
        r = up();
        it = session_items(r);
        EXPECT_EQ(it[5], Bytes{3});
        EXPECT_EQ(it[2], sid);
        EXPECT_EQ(it[1], be32(0x11223344));
        EXPECT_EQ(it.count(3), 0u);  // no numbers without single response mode
        Bytes a = session_req({{0, peer()}, {1, srn}, {2, sid}, {3, {k.nssn}}});
        a[0] = 0xA0;
        answer(a);
        e = last(OBX_SESSION_RSP_EVT);
        ASSERT_NE(e, nullptr);
        if (k.ok) {
            EXPECT_EQ(e->rsp, OBX_RSP_OK);
            EXPECT_EQ(e->data.sess.sess_op, 3);
            EXPECT_EQ(C.ev.back().event, OBX_CONNECT_RSP_EVT);
            tOBX_CL_CB* p_cb = obx_cl_get_cb(h);
            ASSERT_NE(p_cb, nullptr);
            EXPECT_EQ(p_cb->state, OBX_CS_CONNECTED);
            // 256 is the limit from the original Connect, kept in the session info. It applies
            // although the new channel's configuration would allow 1000.
            EXPECT_EQ(p_cb->ll_cb.tx_mtu, 256);
            OBX_PutReq(h, TRUE, NULL);
            Bytes put = A.writes[ccid].back();
            EXPECT_EQ(put[4], 1);
            EXPECT_EQ(Bytes(put.begin() + 5, put.begin() + 10), (Bytes{0xCB, 0, 0, 0, 7}));
        } else {
            EXPECT_EQ(e->rsp, OBX_BAD_DIGEST_RSP) << (int)k.nssn;
            cl()->pAMP_DisconnectInd_Cb(ccid, FALSE);
            pump();
        }
    }
}

TEST_F(ObxClSessTest, ALostLinkIsReportedAndResumesOneNumberOff) {
    connected();
    // The Put goes out with number 1 and moves the client on to 2, which is the number reported in
    // the session info event.
    OBX_PutReq(C.h, FALSE, NULL);  // sequence 1 out, unanswered
    cl()->pAMP_DisconnectInd_Cb(ccid, FALSE);
    pump();
    const Ev* e = last(OBX_SESSION_INFO_EVT);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->data.sess.sess_op, 0xFF);
    EXPECT_EQ(e->data.sess.sess_st, 1);
    EXPECT_EQ(e->data.sess.timeout, 600u);
    EXPECT_EQ(e->data.sess.ssn, 2);
    EXPECT_EQ(0, memcmp(e->data.sess.peer_addr, kPeer, 6));
    UINT8 info[OBX_SESSION_INFO_SIZE];
    memcpy(info, e->data.sess.p_sess_info, sizeof(info));
    // Bit 0x80 on top of the saved state marks a request whose answer was still due when the link
    // went.
    EXPECT_EQ(info[30], 0x80 | OBX_CS_PUT_REQ_SENT);
    EXPECT_EQ(C.ev.back().event, OBX_CLOSE_IND_EVT);
    EXPECT_EQ(obx_cl_get_cb(C.h), nullptr);
    // the server did not get the Put: one number less passes after a loss
    tOBX_HANDLE h = 0;
    UINT16 psm = kPsm;
    ASSERT_EQ(OBX_AllocSession(info, 0, &psm, cl_cback, &h), OBX_SUCCESS);
    ASSERT_EQ(OBX_ResumeSession(kPeer, 2, 0, h), OBX_SUCCESS);
    up();
    // The client resumes with 2 and the server answers that it expects 1: it did not see the Put.
    // After a loss this difference of one is accepted, and the client falls back to the server's
    // number.
    Bytes a = session_req({{0, peer()}, {1, srn}, {2, sid}, {3, {1}}});
    a[0] = 0xA0;
    answer(a);
    e = last(OBX_SESSION_RSP_EVT);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->rsp, OBX_RSP_OK);
    tOBX_CL_CB* p_cb = obx_cl_get_cb(h);
    ASSERT_NE(p_cb, nullptr);
    EXPECT_EQ(p_cb->ssn, 1);
    // the Put the server still holds open is really aborted
    OBX_AbortReq(h, NULL);
    EXPECT_EQ(A.writes[ccid].back()[0], 0xFF);
    EXPECT_EQ(p_cb->state, OBX_CS_ABORT_REQ_SENT);
}

TEST_F(ObxClSessTest, ADisconnectClosesTheSessionBeforeTheTransport) {
    connected();
    OBX_DisconnectReq(C.h, NULL);
    size_t discs = A.disc_reqs.size();
    // The answer to the Disconnect triggers a close of the session (operation 1, naming the
    // session id) on the same channel. The transport has to stay up for that, so the disconnect
    // request follows after the close is answered.
    Bytes w = answer(pkt(0xA0, {0x93, 2}));
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w[0], 0x87);
    auto it = session_items(w);
    EXPECT_EQ(it[5], Bytes{1});
    EXPECT_EQ(it[2], sid);
    EXPECT_EQ(A.disc_reqs.size(), discs);  // not yet
    EXPECT_EQ(C.ev.back().event, OBX_DISCONNECT_RSP_EVT);
    answer(pkt(0xA0));
    const Ev* e = last(OBX_SESSION_RSP_EVT);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->data.sess.sess_op, 1);
    EXPECT_EQ(e->data.sess.sess_st, 0);
    EXPECT_EQ(A.disc_reqs.size(), discs + 1);
}

TEST_F(ObxClSessTest, WithSingleResponseModeTheResumeTakesTheLowerOffset) {
    connected(true);
    tOBX_CL_CB* p_cb = obx_cl_get_cb(C.h);
    ASSERT_NE(p_cb, nullptr);
    // suspended with single response mode engaged in a Put
    p_cb->srm = OBX_SRM_ENABLE | OBX_SRM_ENGAGE;
    p_cb->state = OBX_CS_PUT_SRM;
    ASSERT_EQ(OBX_SessionReq(C.h, 2, 0), OBX_SUCCESS);
    EXPECT_EQ(session_items(A.writes[ccid].back())[4], be32(1200));  // doubled with SRM allowed
    answer(pkt(0xA0));
    UINT8 info[OBX_SESSION_INFO_SIZE];
    memcpy(info, last(OBX_SESSION_RSP_EVT)->data.sess.p_sess_info, sizeof(info));
    EXPECT_EQ(info[30], OBX_CS_PUT_SRM);
    cl()->pAMP_DisconnectInd_Cb(ccid, FALSE);
    pump();
    struct {
        UINT32 asked, server, got;
    } cases[] = {{5000, 3000, 3000}, {2000, 3000, 2000}};
    for (auto& k : cases) {
        tOBX_HANDLE h = 0;
        UINT16 psm = kPsm;
        ASSERT_EQ(OBX_AllocSession(info, 0, &psm, cl_cback, &h), OBX_SUCCESS);
        ASSERT_EQ(OBX_ResumeSession(kPeer, 4, k.asked, h), OBX_SUCCESS);
        auto it = session_items(up());
        EXPECT_EQ(it[3], Bytes{4});
        EXPECT_EQ(it[6], be32(k.asked));
        Bytes a = session_req({{0, peer()}, {1, srn}, {2, sid}, {3, {7}}, {6, be32(k.server)}});
        a[0] = 0xA0;
        answer(a);
        const Ev* e = last(OBX_SESSION_RSP_EVT);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->rsp, OBX_RSP_OK) << k.asked;
        EXPECT_EQ(e->data.sess.obj_offset, k.got) << k.asked;
        p_cb = obx_cl_get_cb(h);
        ASSERT_NE(p_cb, nullptr);
        EXPECT_EQ(p_cb->ssn, 7) << k.asked;  // the server's number
        EXPECT_EQ(p_cb->state, OBX_CS_PUT_SRM) << k.asked;
        cl()->pAMP_DisconnectInd_Cb(ccid, FALSE);
        pump();
        EXPECT_EQ(last(OBX_SESSION_INFO_EVT) != nullptr, true);
        // The info from this loss is what the next case resumes from, so the second round also
        // shows that a resumed session can be resumed again.
        memcpy(info, last(OBX_SESSION_INFO_EVT)->data.sess.p_sess_info, sizeof(info));
    }
}

TEST_F(ObxClSessTest, ASetTimeoutAnswerIsReportedAsSuccess) {
    connected();
    ASSERT_EQ(OBX_SessionReq(C.h, 4, 100), OBX_SUCCESS);
    auto it = session_items(A.writes[ccid].back());
    EXPECT_EQ(it[5], Bytes{4});
    EXPECT_EQ(it[4], be32(100));
    Bytes a = session_req({{4, be32(50)}});
    a[0] = 0xA0;
    size_t discs = A.disc_reqs.size();
    answer(a);
    const Ev* e = last(OBX_SESSION_RSP_EVT);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->rsp, OBX_RSP_OK);
    // The operation comes from the request the client has outstanding, as the answer carries just
    // the new time-out. The value reported is the server's 50 and not the 100 asked for, and the
    // session stays active on its channel.
    EXPECT_EQ(e->data.sess.sess_op, 4);
    EXPECT_EQ(e->data.sess.timeout, 50u);
    EXPECT_EQ(A.disc_reqs.size(), discs);
    tOBX_CL_CB* p_cb = obx_cl_get_cb(C.h);
    ASSERT_NE(p_cb, nullptr);
    EXPECT_EQ(p_cb->state, OBX_CS_CONNECTED);
    EXPECT_EQ(p_cb->sess_st, 1);
}

TEST_F(ObxClSessTest, GetAnswersBeforeTheSuspendAnswerStillArrive) {
    connected(true);
    tOBX_CL_CB* p_cb = obx_cl_get_cb(C.h);
    ASSERT_NE(p_cb, nullptr);
    p_cb->srm = OBX_SRM_ENABLE | OBX_SRM_ENGAGE;
    p_cb->state = OBX_CS_GET_SRM;
    ASSERT_EQ(OBX_SessionReq(C.h, 2, 0), OBX_SUCCESS);
    // A body header 0x48 of length 6: three bytes in front and three of content. Two such Continue
    // answers were already on their way when the suspend went out, and they must reach the
    // application before the suspend is settled.
    Bytes body = {0x48, 0, 6, 'a', 'b', 'c'};
    // the application has not asked for more yet: the first is told, the next held until it
    // asks (the test's client asks on every Continue)
    answer(pkt(0x90, body));
    answer(pkt(0x90, body));
    EXPECT_EQ(count_ev(C, OBX_GET_RSP_EVT), 2);
    EXPECT_EQ(C.store, (Bytes{'a', 'b', 'c', 'a', 'b', 'c'}));
    answer(pkt(0xA0));
    const Ev* e = last(OBX_SESSION_RSP_EVT);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->data.sess.sess_op, 2);
    // The saved state is the Get's and not that of the suspend request, so a resume goes on with
    // the object.
    EXPECT_EQ(e->data.sess.p_sess_info[30], OBX_CS_GET_SRM);
}

}  // namespace
