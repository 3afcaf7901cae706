// Transport channels on L2CAP: incoming and outgoing connections with their security
// checks and configuration, collisions, refusals and the limit of six channels.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "avdt_int.h"
#include "btm_int.h"
#include "btu.h"
#include "gki_test_env.h"
#include "l2c_api.h"
#include "l2ca_edge.h"

// Drives the adaptation layer and the link code through the L2CAP callback table, as a peer would,
// and checks what they ask of L2CAP and report upstairs. The security check, the timers and the
// stream state machine are replaced here: a test answers the check by calling g_sec_cb, timers do
// not fire, and avdt_scb_event only notes the event in g_scb. The AvdtMedia tests therefore call
// the avdt_scb_ actions themselves, on a media channel opened over CID 0x43, and read packets from
// g_data and callbacks from g_media.
const l2c_appl_info* avdt_l2c_appl_info(void);

namespace {

typedef std::vector<UINT8> Bytes;
struct ScbEvt {
    UINT8 hdl, evt, type;
};

// what the adaptation layer asked of L2CAP
auto& g_rsp = bt_edge::l2ca.rsps;  // lcid, result
auto& g_cfg_req_mtu = bt_edge::l2ca.cfg_req_mtu;
auto& g_disc = bt_edge::l2ca.discs;
auto& g_data = bt_edge::l2ca.out;
std::vector<ScbEvt> g_scb;
std::vector<UINT8> g_ind;
UINT8 g_sec_rc;
tBTM_SEC_CBACK* g_sec_cb;

}  // namespace

// With g_sec_rc at BTM_CMD_STARTED the check stays pending until the test calls the saved callback
// with a result.
UINT8 btm_sec_mx_access_request(BD_ADDR, UINT16, BOOLEAN, UINT32, UINT32, tBTM_SEC_CBACK* cb, void*) {
    g_sec_cb = cb;
    return g_sec_rc;
}
void BTM_SetOutService(const BD_ADDR, UINT8, UINT32) {}
BOOLEAN BTM_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT16, UINT16, UINT32, UINT32) {
    return TRUE;
}
void btu_start_timer(tGKI_TIMER_LIST_ENTRY* p, UINT16 type, UINT32) {
    p->event = type;
    p->active = 1;
}
void btu_stop_timer(tGKI_TIMER_LIST_ENTRY* p) {
    p->active = 0;
}
void DispAvdtMsg(BT_HDR*, BOOLEAN) {}
void avdt_scb_dealloc(tAVDT_SCB* p_scb, void*) {
    memset(p_scb, 0, sizeof(*p_scb));
}
void avdt_scb_event(tAVDT_SCB* p_scb, UINT8 event, void* p_data) {
    UINT8 type = 0xFF;
    if (event == AVDT_SCB_TC_OPEN_EVT || event == AVDT_SCB_TC_CLOSE_EVT) type = ((tAVDT_TC_EVT*)p_data)->type;
    g_scb.push_back({(UINT8)(p_scb - avdt_cb.scb + 1), event, type});
}

namespace {

BD_ADDR kPeer = {1, 2, 3, 4, 5, 6};

void cback(UINT8, BD_ADDR, UINT8 event, void* p_data) {
    // The second byte of the event data tells who opened the link, so g_ind gets 0x11 for the peer
    // and 0x10 for this side.
    if (event == AVDT_CONNECT_IND_EVT) g_ind.push_back((UINT8)(0x10 | ((UINT8*)p_data)[1]));
    if (event == AVDT_DISCONNECT_IND_EVT) g_ind.push_back(event);
}

class AvdtAd : public ::testing::Test {
  protected:
    const l2c_appl_info* l2c = avdt_l2c_appl_info();
    void SetUp() override {
        GKI_init();
        // Wipes the trace level and the registration too, so both are set after it. The 672 is the
        // MTU offered on the signalling channel, and cback gets the link events.
        memset(&avdt_cb, 0, sizeof(avdt_cb));
        avdt_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
        avdt_cb.rcb = {672, 4, 4, 2, 0, cback};
        avdt_ccb_init();
        avdt_ad_init();
        bt_edge::l2ca_reset();
        // every outgoing channel gets the same CID
        bt_edge::l2ca.lcid_advances = false;
        g_scb.clear();
        g_ind.clear();
        g_sec_rc = BTM_CMD_STARTED;
        g_sec_cb = nullptr;
        for (int i = 0; i < 3; i++) {
            avdt_cb.scb[i].allocated = TRUE;
            avdt_cb.scb[i].mtu = 895;
            avdt_cb.scb[i].flush_to = 0xFFFF;
        }
    }
    // Passes in the peer's configuration request and then its answer to ours. Without an MTU the
    // entry keeps the default, which the first test sees as 672.
    void configure(UINT16 lcid, bool with_mtu, UINT16 mtu = 0) {
        l2c_cfg_info cfg;
        memset(&cfg, 0, sizeof(cfg));
        cfg.mtu_present = with_mtu;
        cfg.mtu = mtu;
        l2c->pL2CA_ConfigInd_Cb(lcid, &cfg);
        memset(&cfg, 0, sizeof(cfg));
        l2c->pL2CA_ConfigCfm_Cb(lcid, &cfg);
    }
    // the peer opens the signalling channel on 0x41
    tAVDT_CCB* peer_connects() {
        l2c->pL2CA_ConnectInd_Cb(kPeer, 0x41, AVDT_PSM, 7);
        EXPECT_NE(g_sec_cb, nullptr);
        g_sec_cb(kPeer, nullptr, BTM_SUCCESS);
        configure(0x41, false);
        return avdt_ccb_by_bd(kPeer);
    }
};

TEST_F(AvdtAd, PeerSignallingChannelAfterSecurity) {
    l2c->pL2CA_ConnectInd_Cb(kPeer, 0x41, AVDT_PSM, 7);
    ASSERT_EQ(g_rsp.size(), 1u);
    EXPECT_EQ(g_rsp[0].second, 1);  // pending until the check
    EXPECT_TRUE(g_cfg_req_mtu.empty());
    ASSERT_NE(g_sec_cb, nullptr);
    g_sec_cb(kPeer, nullptr, BTM_SUCCESS);
    ASSERT_EQ(g_rsp.size(), 2u);
    EXPECT_EQ(g_rsp[1].second, 0);
    // The configuration request goes out only with the final acceptance, not while the answer is
    // pending.
    ASSERT_EQ(g_cfg_req_mtu.size(), 1u);
    EXPECT_EQ(g_cfg_req_mtu[0], 672);
    configure(0x41, false);
    tAVDT_CCB* ccb = avdt_ccb_by_bd(kPeer);
    ASSERT_NE(ccb, nullptr);
    EXPECT_EQ(ccb->state, AVDT_CCB_OPEN_ST);
    EXPECT_EQ(avdt_ad_sig_peer_mtu(ccb), 672);  // none configured
    ASSERT_EQ(g_ind.size(), 1u);
    EXPECT_EQ(g_ind[0], 0x10 | 1);  // opened by the peer

    // its signals reach the message code; the answer goes back on its channel
    avdt_cb.scb[0].tsep = AVDT_TSEP_SNK;
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
    p->offset = 8;
    p->len = 2;
    UINT8* d = (UINT8*)(p + 1) + 8;
    d[0] = 0x50;
    d[1] = AVDT_SIG_DISCOVER;
    l2c->pL2CA_DataInd_Cb(0x41, p);
    ASSERT_EQ(g_data.size(), 1u);
    // 0x52 keeps label 5 and marks an accept, then comes the signal 1. Each stream follows as two
    // bytes, its handle shifted by 2 and its kind: 0x08 comes from the sink type set on stream 1,
    // and the others stay 0.
    EXPECT_EQ(g_data[0].b, (Bytes{0x52, 1, 1 << 2, 0x08, 2 << 2, 0, 3 << 2, 0}));

    // and its loss is the link's
    l2c->pL2CA_DisconnectInd_Cb(0x41, TRUE);
    EXPECT_EQ(avdt_ccb_by_bd(kPeer), nullptr);
    EXPECT_EQ(g_ind.back(), AVDT_DISCONNECT_IND_EVT);
}

TEST_F(AvdtAd, RefusedSecurityBlocks) {
    l2c->pL2CA_ConnectInd_Cb(kPeer, 0x41, AVDT_PSM, 7);
    ASSERT_NE(g_sec_cb, nullptr);
    // 5 differs from BTM_SUCCESS, so the pending answer turns into 3, a security refusal, and no
    // entry may stay reserved.
    g_sec_cb(kPeer, nullptr, 5);
    ASSERT_EQ(g_rsp.size(), 2u);
    EXPECT_EQ(g_rsp[1].second, 3);
    for (auto& t : avdt_ad.tc_tbl) EXPECT_EQ(t.state, AVDT_AD_ST_UNUSED);
}

TEST_F(AvdtAd, CollisionRefusedWhileWeConnect) {
    tAVDT_CCB* ccb = avdt_ccb_alloc(kPeer);
    tAVDT_CCB_EVT e;
    memset(&e, 0, sizeof(e));
    avdt_ccb_event(ccb, AVDT_CCB_API_CONNECT_REQ_EVT, &e);
    EXPECT_EQ(ccb->state, AVDT_CCB_OPENING_ST);
    // The link is already opening on 0x40, so the peer's 0x42 is turned down with 4 and our
    // attempt keeps its entry.
    l2c->pL2CA_ConnectInd_Cb(kPeer, 0x42, AVDT_PSM, 9);
    ASSERT_EQ(g_rsp.size(), 1u);
    EXPECT_EQ(g_rsp[0].first, 0x42);
    EXPECT_EQ(g_rsp[0].second, 4);
    // ours goes on: connected, security, configured with the peer's MTU
    l2c->pL2CA_ConnectCfm_Cb(0x40, 0);
    ASSERT_NE(g_sec_cb, nullptr);
    g_sec_cb(kPeer, nullptr, BTM_SUCCESS);
    configure(0x40, true, 48);
    EXPECT_EQ(ccb->state, AVDT_CCB_OPEN_ST);
    // 48 is also the floor in avdt_ad_sig_peer_mtu, so it comes back unchanged.
    EXPECT_EQ(avdt_ad_sig_peer_mtu(ccb), 48);
    EXPECT_EQ(g_ind.back(), 0x10);  // opened by this side
}

TEST_F(AvdtAd, FailedConnectClosesTheLink) {
    tAVDT_CCB* ccb = avdt_ccb_alloc(kPeer);
    tAVDT_CCB_EVT e;
    memset(&e, 0, sizeof(e));
    avdt_ccb_event(ccb, AVDT_CCB_API_CONNECT_REQ_EVT, &e);
    l2c->pL2CA_ConnectCfm_Cb(0x40, 4);
    EXPECT_FALSE(ccb->allocated);
    EXPECT_EQ(g_ind.back(), AVDT_DISCONNECT_IND_EVT);
}

TEST_F(AvdtAd, MediaChannelOnlyAfterOpenWasAnswered) {
    tAVDT_CCB* ccb = peer_connects();
    ASSERT_NE(ccb, nullptr);
    tAVDT_SCB* scb = &avdt_cb.scb[0];
    scb->p_ccb = ccb;
    g_rsp.clear();
    // No entry waits as acceptor, so the channel is refused with 2.
    l2c->pL2CA_ConnectInd_Cb(kPeer, 0x43, AVDT_PSM, 11);
    ASSERT_EQ(g_rsp.size(), 1u);
    EXPECT_EQ(g_rsp[0].second, 2);

    // Reserves the entry that the next indication takes over. The answer is then a direct 0 with
    // no pending step: two responses in all for two attempts.
    avdt_ad_open_req(AVDT_CHAN_MEDIA, ccb, scb, AVDT_ACP);  // as the OPEN answer does
    l2c->pL2CA_ConnectInd_Cb(kPeer, 0x43, AVDT_PSM, 12);
    ASSERT_EQ(g_rsp.size(), 2u);
    EXPECT_EQ(g_rsp[1].second, 0);
    EXPECT_EQ(g_cfg_req_mtu.back(), 895);
    configure(0x43, true, 1000);
    ASSERT_FALSE(g_scb.empty());
    EXPECT_EQ(g_scb.back().evt, AVDT_SCB_TC_OPEN_EVT);
    EXPECT_EQ(g_scb.back().hdl, 1);
    EXPECT_EQ(g_scb.back().type, AVDT_CHAN_MEDIA);
    tAVDT_TC_TBL* t = avdt_ad_tc_tbl_by_type(AVDT_CHAN_MEDIA, ccb, scb);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->tcid, 1);
    EXPECT_EQ(t->peer_mtu, 1000);

    // media data goes to the stream, data on an unknown channel is dropped
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
    p->offset = 0;
    p->len = 0;
    l2c->pL2CA_DataInd_Cb(0x43, p);
    EXPECT_EQ(g_scb.back().evt, AVDT_SCB_TC_DATA_EVT);
    size_t n = g_scb.size();
    p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
    // No entry holds CID 0x49, so the stream must not hear of this buffer.
    l2c->pL2CA_DataInd_Cb(0x49, p);
    EXPECT_EQ(g_scb.size(), n);

    l2c->pL2CA_DisconnectInd_Cb(0x43, TRUE);
    EXPECT_EQ(g_scb.back().evt, AVDT_SCB_TC_CLOSE_EVT);
    EXPECT_EQ(avdt_ad_tc_tbl_by_type(AVDT_CHAN_MEDIA, ccb, scb), nullptr);
}

TEST_F(AvdtAd, SeventhChannelRefusedNothingOverwritten) {
    tAVDT_CCB* ccb = avdt_ccb_alloc(kPeer);
    for (int i = 0; i < 3; i++) avdt_cb.scb[i].p_ccb = ccb;
    // Three streams with media and reporting each take all six entries.
    for (int i = 0; i < 3; i++) {
        avdt_ad_open_req(AVDT_CHAN_MEDIA, ccb, &avdt_cb.scb[i], AVDT_ACP);
        avdt_ad_open_req(AVDT_CHAN_REPORT, ccb, &avdt_cb.scb[i], AVDT_ACP);
    }
    tAVDT_TC_TBL before[AVDT_NUM_TC_TBL];
    // The snapshot is compared bytewise later, so a refused request must leave every field as it
    // was.
    memcpy(before, avdt_ad.tc_tbl, sizeof(before));
    for (auto& t : before) EXPECT_EQ(t.state, AVDT_AD_ST_ACP);
    // the seventh: a second peer's signalling channel, refused as a channel that closed
    static BD_ADDR other = {6, 5, 4, 3, 2, 1};
    tAVDT_CCB* ccb2 = avdt_ccb_alloc(other);
    ASSERT_NE(ccb2, nullptr);
    g_scb.clear();
    g_ind.clear();
    avdt_ad_open_req(AVDT_CHAN_SIG, ccb2, NULL, AVDT_INT);
    EXPECT_EQ(0, memcmp(before, avdt_ad.tc_tbl, sizeof(before)));
    EXPECT_TRUE(g_scb.empty());
    ASSERT_EQ(g_ind.size(), 1u);
    EXPECT_EQ(g_ind[0], AVDT_DISCONNECT_IND_EVT);
    EXPECT_FALSE(ccb2->allocated);
    // and a stream's channel beyond them: its stream hears of a close
    avdt_ad_close_req(AVDT_CHAN_REPORT, ccb, &avdt_cb.scb[2]);
    avdt_ad_open_req(AVDT_CHAN_REPORT, ccb, &avdt_cb.scb[2], AVDT_ACP);
    avdt_ad_open_req(AVDT_CHAN_MEDIA, ccb, &avdt_cb.scb[1], AVDT_ACP);
    ASSERT_FALSE(g_scb.empty());
    EXPECT_EQ(g_scb.back().hdl, 2);
    EXPECT_EQ(g_scb.back().evt, AVDT_SCB_TC_CLOSE_EVT);
    // closing one that waits for the peer frees it at once
    avdt_ad_close_req(AVDT_CHAN_MEDIA, ccb, &avdt_cb.scb[0]);
    EXPECT_EQ(avdt_ad_tc_tbl_by_type(AVDT_CHAN_MEDIA, ccb, &avdt_cb.scb[0]), nullptr);
    // These entries never had an L2CAP channel, so there was nothing to disconnect.
    EXPECT_TRUE(g_disc.empty());
}

struct MediaSeen {
    std::vector<UINT8> cfm_errs;
    Bytes payload;
    UINT32 ts = 0;
    UINT16 seq = 0;
    UINT8 pt = 0, marker = 0;
    int media_calls = 0;
} g_media;

void stream_cback(UINT8, BD_ADDR, UINT8 event, void* p_data) {
    // Keeps only the error code of write confirmations: 0 for a packet sent, 0x31 for one cleared
    // or refused.
    if (event == AVDT_WRITE_CFM_EVT) g_media.cfm_errs.push_back(((tAVDT_MSG*)p_data)->err_code);
}
void media_cback(UINT8, UINT8* p, UINT32 len, UINT32 ts, UINT16 seq, UINT8 pt, UINT8 marker) {
    g_media.payload.assign(p, p + len);
    g_media.ts = ts;
    g_media.seq = seq;
    g_media.pt = pt;
    g_media.marker = marker;
    g_media.media_calls++;
}

class AvdtMedia : public AvdtAd {
  protected:
    tAVDT_CCB* ccb = nullptr;
    tAVDT_SCB* scb = nullptr;
    UINT8 media_buf[64];
    void SetUp() override {
        AvdtAd::SetUp();
        g_media = MediaSeen();
        bt_edge::l2ca.flushes = 0;
        ccb = peer_connects();
        ASSERT_NE(ccb, nullptr);
        scb = &avdt_cb.scb[0];
        scb->p_ccb = ccb;
        const UINT8 codec[AVDT_CODEC_SIZE] = {6, 0x00, 0x00, 0xFF, 0xFF, 2, 53};
        memcpy(scb->cfg.codec_info, codec, sizeof(codec));
        scb->p_ctrl_cback = stream_cback;
        // The entry must be reserved before the peer's connection comes in, or that connection is
        // refused.
        avdt_ad_open_req(AVDT_CHAN_MEDIA, ccb, scb, AVDT_ACP);
        l2c->pL2CA_ConnectInd_Cb(kPeer, 0x43, AVDT_PSM, 12);
        configure(0x43, true, 895);
        g_data.clear();
    }
    tAVDT_WRITE_REQ req(UINT8 tag, UINT32 ts) {
        BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
        // The 16 bytes in front leave room for the 12-byte media header. The tag is the last of
        // three payload bytes, so it lands at index 12 + 2 = 14 of the packet.
        p->offset = 16;
        p->len = 3;
        UINT8* d = (UINT8*)(p + 1) + 16;
        d[0] = 0x01;  // one SBC frame
        d[1] = 0x9C;
        d[2] = tag;
        return {p, ts, 0x60};
    }
};

TEST_F(AvdtMedia, PacketsCarryTheMediaHeader) {
    for (UINT32 i = 0; i < 3; i++) {
        tAVDT_WRITE_REQ r = req((UINT8)i, 128 * i);
        avdt_scb_hdl_write_req(scb, &r);
        avdt_scb_chk_snd_pkt(scb);
    }
    ASSERT_EQ(g_data.size(), 3u);
    for (UINT8 i = 0; i < 3; i++) {
        const Bytes& b = g_data[i].b;
        ASSERT_EQ(b.size(), 15u);
        EXPECT_EQ(b[0], 0x80);  // version 2, nothing else
        EXPECT_EQ(b[1], 0x60);
        EXPECT_EQ((b[2] << 8) | b[3], i);  // from 0
        EXPECT_EQ((UINT32)((b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7]), 128u * i);
        EXPECT_EQ((UINT32)((b[8] << 24) | (b[9] << 16) | (b[10] << 8) | b[11]), 0u);  // audio | SBC
        EXPECT_EQ(b[14], i);
    }
    EXPECT_EQ(g_media.cfm_errs, (std::vector<UINT8>{0, 0, 0}));
}

TEST_F(AvdtMedia, CongestionKeepsOnlyTheNewest) {
    gki_test::LogCapture log;
    l2c->pL2CA_CongestionStatus_Cb(0x43, TRUE);
    ASSERT_FALSE(g_scb.empty());
    EXPECT_EQ(g_scb.back().evt, AVDT_SCB_TC_CONG_EVT);
    // The indication above only reaches the recording avdt_scb_event, so the stream has to be told
    // of congestion by hand.
    avdt_scb_hdl_tc_cong(scb, TRUE);
    for (UINT8 i = 0; i < 3; i++) {
        tAVDT_WRITE_REQ r = req(i, i);
        avdt_scb_hdl_write_req(scb, &r);
        avdt_scb_chk_snd_pkt(scb);
    }
    EXPECT_TRUE(g_data.empty());
    EXPECT_TRUE(g_media.cfm_errs.empty());
    // Tag 1 pushes out tag 0 and tag 2 pushes out tag 1; neither lost write is confirmed.
    EXPECT_EQ(log.count("Dropped media packet; congested"), 2);
    // Ending congestion sends the kept packet by itself, with no further check call.
    avdt_scb_hdl_tc_cong(scb, FALSE);
    ASSERT_EQ(g_data.size(), 1u);
    EXPECT_EQ(g_data[0].b[14], 2);  // the newest
    EXPECT_EQ(g_media.cfm_errs, (std::vector<UINT8>{0}));
    EXPECT_EQ(scb->p_pkt, nullptr);
}

TEST_F(AvdtMedia, ClearedAndRefusedWrites) {
    avdt_scb_hdl_tc_cong(scb, TRUE);
    tAVDT_WRITE_REQ r = req(1, 1);
    avdt_scb_hdl_write_req(scb, &r);
    // Clearing flushes L2CAP once and confirms the waiting write with 0x31; avdt_scb_free_pkt
    // confirms the second write with the same code.
    avdt_scb_clr_pkt(scb);
    EXPECT_EQ(bt_edge::l2ca.flushes, 1);
    EXPECT_EQ(scb->p_pkt, nullptr);
    r = req(2, 2);
    avdt_scb_free_pkt(scb, &r);
    EXPECT_EQ(g_media.cfm_errs, (std::vector<UINT8>{0x31, 0x31}));
    // a buffer without room for the header
    r = req(3, 3);
    // 4 bytes cannot take the 12-byte header, so the write is refused with a confirmation and not
    // kept.
    r.p_buf->offset = 4;
    avdt_scb_hdl_write_req(scb, &r);
    EXPECT_EQ(scb->p_pkt, nullptr);
    EXPECT_EQ(g_media.cfm_errs.back(), 0x31);
}

TEST_F(AvdtMedia, ReceivedMediaToTheMediaBuffer) {
    scb->p_media_cback = media_cback;
    scb->p_media_buf = media_buf;
    scb->media_buf_len = 4;
    auto rxm = [&](const Bytes& b) {
        BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
        p->offset = 8;
        p->len = (UINT16)b.size();
        memcpy((UINT8*)(p + 1) + 8, b.data(), b.size());
        avdt_scb_hdl_pkt(scb, p);
    };
    // 0xE0 is the marker bit 0x80 over payload type 0x60; then come sequence 9, timestamp 77 and a
    // source of 0. Three payload bytes fit the buffer of 4.
    rxm({0x80, 0xE0, 0, 9, 0, 0, 0, 77, 0, 0, 0, 0, 1, 2, 3});
    ASSERT_EQ(g_media.media_calls, 1);
    EXPECT_EQ(g_media.payload, (Bytes{1, 2, 3}));
    EXPECT_EQ(g_media.seq, 9);
    EXPECT_EQ(g_media.ts, 77u);
    EXPECT_EQ(g_media.pt, 0x60);
    EXPECT_EQ(g_media.marker, 1);
    gki_test::LogCapture log;
    // 0xA0 sets the padding bit, which makes the last byte a padding count: 9, with only 3 bytes
    // after the header.
    rxm({0xA0, 0x60, 0, 9, 0, 0, 0, 77, 0, 0, 0, 0, 1, 2, 9});  // padding over the payload
    EXPECT_TRUE(log.has("Got bad media packet"));
    // 5 payload bytes against a buffer of 4: nothing is delivered, not even a shortened payload.
    rxm({0x80, 0x60, 0, 10, 0, 0, 0, 78, 0, 0, 0, 0, 1, 2, 3, 4, 5});  // larger than the buffer
    EXPECT_EQ(g_media.media_calls, 1);
}

// Multiplexed media: pieces of the media TSID put together in the media buffer across
// packets, a report piece beside them, and the inconsistent ones dropped.
TEST_F(AvdtMedia, MultiplexedPiecesPutTogether) {
    scb->p_media_cback = media_cback;
    scb->p_media_buf = media_buf;
    scb->media_buf_len = sizeof(media_buf);
    // With multiplexing on, a packet starts with a byte holding the TSID shifted by 3, 0x04 on a
    // later piece, and 2 when a one-byte length follows.
    scb->curr_cfg.psc_mask = AVDT_PSC_MUX;
    scb->curr_cfg.mux_tsid_media = 5;
    auto rxm = [&](const Bytes& b) {
        BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
        p->offset = 8;
        p->len = (UINT16)b.size();
        memcpy((UINT8*)(p + 1) + 8, b.data(), b.size());
        avdt_scb_hdl_pkt(scb, p);
    };
    // a first piece announcing 16 bytes (12 of header), then the last 4 in a later piece
    rxm({5 << 3 | 2, 16, 0x80, 0x60, 0, 7, 0, 0, 0, 42, 0, 0, 0, 0, 1, 2});
    EXPECT_EQ(g_media.media_calls, 0);
    rxm({5 << 3 | 0x04 | 2, 2, 3, 4});
    ASSERT_EQ(g_media.media_calls, 1);
    EXPECT_EQ(g_media.payload, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(g_media.seq, 7);
    EXPECT_EQ(g_media.ts, 42u);
    gki_test::LogCapture log;
    // The finished message has set the offset back to 0, so a later piece has nothing to continue.
    rxm({5 << 3 | 0x04 | 2, 2, 3, 4});  // a later piece without a first
    EXPECT_TRUE(log.has("frag_off=0"));
    rxm({5 << 3 | 2, 8, 0x80, 0x60});  // a first piece shorter than a media header
    EXPECT_TRUE(log.has("bad al_len: 8(<12)"));
    rxm({5 << 3 | 2, 200, 0x80});  // more than the media buffer
    EXPECT_TRUE(log.has("bad al_len: 200(>64)"));
    rxm({5 << 3 | 2, 16, 0x80, 0x60, 0, 8, 0, 0, 0, 43, 0, 0, 0, 0, 1, 2});
    // 14 of 16 bytes are held, so 2 are missing; a length of 3 does not match and is dropped.
    rxm({5 << 3 | 0x04 | 2, 3, 3, 4, 5});  // announces more than is missing
    EXPECT_TRUE(log.has("al_len:3 != (frag_org_len:16 - frag_off:14) 2"));
    rxm({9 << 3 | 2, 1, 0});  // nobody's TSID
    EXPECT_TRUE(log.has("bad tsid: 9, mux_tsid_media:5"));
    EXPECT_EQ(log.count("*** Got bad media packet"), 5);
    EXPECT_EQ(g_media.media_calls, 1);
}

}  // namespace
