// The AV module over recording stand-ins: registration, opening as initiator and as
// acceptor, the SBC configuration chosen through the call-outs, starting, the media path,
// SCO suspension, collisions and remote-control pass-through.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "a2d_api.h"
#include "bt_trace.h"
#include "bta_av_co_int.h"
#include "bta_av_test_stubs.h"
#include "btui_av.h"

namespace {

BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};

// Queues a packet in the fake media source the way the encoder would. layer_specific carries the
// frame count and event the duration in samples, 128 per frame: 7 frames last 896 samples and 6
// last 768. The time stamps expected below follow from these.
void queue_media(UINT16 frames) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR) + 700);
    ASSERT_NE(p, nullptr);
    memset(p, 0, sizeof(BT_HDR));
    p->offset = 23;
    p->len = (UINT16)(frames * 100);
    p->layer_specific = frames;
    p->event = (UINT16)(frames * 128);
    av_fake.media.push_back(p);
}

// Drives the module through its public calls and plays the lower layers by invoking the callbacks
// recorded in av_fake. Work travels as messages, so nothing has happened until av_pump delivers
// them. Most tests go through enable_register, open_to and start in that order.
class AvTest : public ::testing::Test {
  protected:
    // The module, its call-outs and the user interface keep their state in globals, which would
    // otherwise leak from one test into the next.
    void SetUp() override {
        GKI_init();
        av_fake.reset();
        memset(bta_av_co_snk, 0, sizeof(bta_av_co_snk));
        bta_av_co_inc = 0;
        memset(&btui_av_cb, 0, sizeof(btui_av_cb));
        appl_trace_level = BT_TRACE_LEVEL_DEBUG;
    }
    void TearDown() override {
        // Delivers messages still in transit while their streams exist; the streams are released
        // only afterwards.
        av_pump();
        for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
            if (bta_av_cb.p_scb[i]) {
                // Tests do not deregister their streams, so the buffers are returned here and the
                // slots emptied.
                GKI_freebuf(bta_av_cb.p_scb[i]);
                bta_av_cb.p_scb[i] = nullptr;
            }
        }
        // Packets the stream never fetched still belong to the fake source and have to go back to
        // GKI before the reset.
        while (!av_fake.media.empty()) {
            GKI_freebuf(av_fake.media.front());
            av_fake.media.pop_front();
        }
        av_fake.reset();
    }

    void enable_register(tBTA_AV_FEAT features = BTA_AV_FEAT_RCTG) {
        BTA_AvEnable(0x13, features, av_cback);
        BTA_AvRegister(BTA_AV_CHNL_AUDIO, "QNTR Advanced Audio", 0);
        av_pump();
    }
    // Searches from the newest event back and gives null when none matches, so tests check the
    // pointer before reading it.
    const AvEvent* last(UINT8 event) {
        for (auto it = av_events.rbegin(); it != av_events.rend(); ++it)
            if (it->event == event) return &*it;
        return nullptr;
    }
    int count(UINT8 event) {
        int n = 0;
        for (const auto& e : av_events)
            if (e.event == event) n++;
        return n;
    }
    // Slot 0 is the first registered stream, the one with handle 0x41.
    tBTA_AV_SCB* scb() { return bta_av_cb.p_scb[0]; }
    // Plays AVDTP for the first stream: index 1 is the callback recorded for stream handle 1. It
    // pumps afterwards, so the effects can be checked right away.
    void stream_evt(UINT8 event, void* p_data) {
        av_fake.stream_cback[1](1, kPeer, event, p_data);
        av_pump();
    }

    // Opens stream 0x41 to kPeer as initiator against a sink offering the given SEPs.
    void open_to(const std::vector<std::pair<UINT8, std::vector<UINT8>>>& seps, UINT16 peer_mtu = 672) {
        // The helper follows the order of a real open: service search, signalling connection,
        // discovery, capabilities, stream open. A failed ASSERT leaves only this helper, not the
        // calling test.
        BTA_AvOpen(kPeer, 0x41, TRUE, 0);
        av_pump();
        ASSERT_TRUE(av_called("a2d_find 110b"));
        tA2D_Service svc = {};
        svc.avdt_version = 0x0102;
        av_fake.a2d_find(TRUE, &svc);
        av_pump();
        ASSERT_TRUE(av_called("connect"));
        // The second byte is 0 because this side opened the channel; bta_av_conn_cback reads the
        // same byte as is_acp.
        UINT8 conn[2] = {0, 0};
        av_fake.stream_cback[1](0, kPeer, AVDT_CONNECT_IND_EVT, conn);
        av_pump();
        ASSERT_TRUE(av_called("discover 20"));
        // Fills the array the module handed to AVDTP. Identifiers start at 1, so the first sink is
        // SEID 1 and the calls are logged as getcap 1, getcap 2.
        for (size_t i = 0; i < seps.size(); i++) {
            av_fake.p_sep_info[i].in_use = FALSE;
            av_fake.p_sep_info[i].seid = (UINT8)(i + 1);
            av_fake.p_sep_info[i].media_type = 0;
            av_fake.p_sep_info[i].tsep = AVDT_TSEP_SNK;
        }
        tAVDT_MSG disc = {};
        disc.num_sep_info = (UINT8)seps.size();
        av_fake.proc_cback(0, kPeer, AVDT_DISCOVER_CFM_EVT, &disc);
        av_pump();
        // Answers capability requests one by one until the module opens a stream, so sinks after
        // the chosen one are never asked.
        for (size_t i = 0; i < seps.size() && !av_called("open "); i++) {
            ASSERT_NE(av_fake.p_getcap, nullptr);
            memset(av_fake.p_getcap, 0, sizeof(tAVDT_CFG));
            av_fake.p_getcap->num_codec = 1;
            memcpy(av_fake.p_getcap->codec_info, seps[i].second.data(), seps[i].second.size());
            // The first half of each pair overrides the codec type in the copied bytes; 0 is SBC.
            av_fake.p_getcap->codec_info[2] = seps[i].first;
            av_fake.p_getcap->psc_mask = AVDT_PSC_TRANS | AVDT_PSC_CODEC;
            tAVDT_MSG cap = {};
            av_fake.proc_cback(0, kPeer, AVDT_GETCAP_CFM_EVT, &cap);
            av_pump();
        }
        // No open means no sink was suitable; the calling test checks what happens then.
        if (!av_called("open ")) return;
        tAVDT_OPEN o = {0, peer_mtu, 0x41};
        stream_evt(AVDT_OPEN_CFM_EVT, &o);
    }
    void start() {
        BTA_AvStart();
        av_pump();
        ASSERT_TRUE(av_called("start 1 1"));
        // A zeroed message stands for a confirm without an error.
        tAVDT_MSG m = {};
        stream_evt(AVDT_START_CFM_EVT, &m);
    }
};

// An SBC sink that supports everything: all sampling, channel, block, subband and allocation bits
// are set, with a bitpool from 2 to 250.
const std::vector<UINT8> kFull = {0x06, 0x00, 0x00, 0xFF, 0xFF, 0x02, 0xFA};
// Differs from kFull in one byte: the upper half of 0x1F has only the 48 kHz bit, while the lower
// half still allows every channel mode.
const std::vector<UINT8> k48 = {0x06, 0x00, 0x00, 0x1F, 0xFF, 0x02, 0xFA};

TEST_F(AvTest, RegistersOneSourceEndPointAndItsRecords) {
    enable_register();
    ASSERT_EQ(count(BTA_AV_ENABLE_EVT), 1);
    const AvEvent* r = last(BTA_AV_REGISTER_EVT);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->data.registr.status, BTA_AV_SUCCESS);
    EXPECT_EQ(r->data.registr.hndl, 0x41);
    EXPECT_EQ(av_count("create_stream"), 1);
    // Transport is the only service when no report or delay feature is requested, and security is
    // masked because content protection is off.
    EXPECT_TRUE(av_called("create_stream 1 psc=0x2 nsc=0x6 mtu=668"));
    EXPECT_TRUE(av_called("reg_avdt mtu=672"));
    EXPECT_TRUE(av_called("reg_avct 48"));
    EXPECT_TRUE(av_called("reg_avrc 110c 1"));
    EXPECT_TRUE(av_called("a2d_record 110a"));
    EXPECT_TRUE(av_called("rc_open 0 conn=1"));  // the acceptor channel, AVCTP's acceptor role

    // a second stream is the last: the third and a bad channel get no resources
    BTA_AvRegister(BTA_AV_CHNL_AUDIO, "second", 0);
    BTA_AvRegister(BTA_AV_CHNL_AUDIO, "third", 0);
    BTA_AvRegister(0x20, "bad", 0);
    av_pump();
    // The enable event is entry 0 of av_events, so the four registrations are entries 1 to 4 in
    // the order they were made.
    ASSERT_EQ(count(BTA_AV_REGISTER_EVT), 4);
    EXPECT_EQ(av_events[2].data.registr.status, BTA_AV_SUCCESS);
    // The audio channel bits combined with slot number two.
    EXPECT_EQ(av_events[2].data.registr.hndl, 0x42);
    EXPECT_EQ(av_events[3].data.registr.status, BTA_AV_FAIL_RESOURCES);
    EXPECT_EQ(av_events[4].data.registr.status, BTA_AV_FAIL_RESOURCES);
}

TEST_F(AvTest, OpensWithTheNegotiatedSbcConfigurationAndStaysQuietUntilStart) {
    enable_register();
    open_to({{0, kFull}});
    ASSERT_TRUE(av_called("open 1 1"));
    // The choice made from kFull: 0x21 is 44.1 kHz joint stereo, 0x15 is 16 blocks, 8 subbands and
    // loudness allocation, and the bitpool limit drops from 250 to 0x35, which is 53.
    EXPECT_EQ(std::vector<UINT8>(av_fake.last_open_cfg.codec_info, av_fake.last_open_cfg.codec_info + 7),
              (std::vector<UINT8>{0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35}));
    const AvEvent* o = last(BTA_AV_OPEN_EVT);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->data.open.status, BTA_AV_SUCCESS);
    EXPECT_EQ(o->data.open.hndl, 0x41);
    EXPECT_EQ(o->data.open.edr, 0x03);
    EXPECT_EQ(av_fake.codec_mtu, 660);  // the peer's media MTU less the media header
    EXPECT_EQ(scb()->state, BTA_AV_OPEN_SST);
    EXPECT_EQ(bta_av_cb.audio_open_cnt, 1);

    // congested from open to start: data ready sends nothing
    queue_media(7);
    bta_av_ci_src_data_ready(BTA_AV_CHNL_AUDIO);
    av_pump();
    EXPECT_FALSE(av_called("write"));
}

TEST_F(AvTest, SkipsASinkThatCannotTakeOurRateAndChoosesTheNext) {
    enable_register();
    open_to({{0, k48}, {0, kFull}});
    EXPECT_TRUE(av_called("getcap 1"));
    EXPECT_TRUE(av_called("getcap 2"));
    // Stream handle 1 opened towards SEID 2, the sink that offers the needed rate.
    ASSERT_TRUE(av_called("open 1 2"));
    EXPECT_EQ(last(BTA_AV_OPEN_EVT)->data.open.status, BTA_AV_SUCCESS);
}

TEST_F(AvTest, NoUsableSinkFailsTheOpenWithStatusThree) {
    enable_register();
    // Neither sink fits: one takes only 48 kHz and the other has codec type 1, which is not SBC.
    open_to({{0, k48}, {1, {0x06, 0x00, 0x01, 0xEF, 0x3F, 0xFF, 0xFF}}});
    EXPECT_FALSE(av_called("open "));
    // The signalling channel is already up at this point, so the failure first has to take it
    // down. The open event is expected once the disconnect arrives.
    EXPECT_TRUE(av_called("disconnect"));
    EXPECT_EQ(scb()->state, BTA_AV_CLOSING_SST);
    UINT8 d[1] = {0};
    stream_evt(AVDT_DISCONNECT_IND_EVT, d);
    const AvEvent* o = last(BTA_AV_OPEN_EVT);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->data.open.status, BTA_AV_FAIL_STREAM);
    EXPECT_EQ(scb()->state, BTA_AV_INIT_SST);
}

TEST_F(AvTest, ServiceSearchFailureReportsStatusTwo) {
    enable_register();
    BTA_AvOpen(kPeer, 0x41, TRUE, 0);
    av_pump();
    // The search fails before anything is connected, so the result comes at once and the stream is
    // back in its initial state without a closing phase.
    av_fake.a2d_find(FALSE, nullptr);
    av_pump();
    ASSERT_NE(last(BTA_AV_OPEN_EVT), nullptr);
    EXPECT_EQ(last(BTA_AV_OPEN_EVT)->data.open.status, BTA_AV_FAIL_SDP);
    EXPECT_EQ(scb()->state, BTA_AV_INIT_SST);
}

TEST_F(AvTest, StreamsPacketsWithTheirTimeStampsAndQueuesWhileL2capIsFull) {
    enable_register();
    open_to({{0, kFull}});
    start();
    const AvEvent* s = last(BTA_AV_START_EVT);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->data.start.status, BTA_AV_SUCCESS);
    EXPECT_TRUE(s->data.start.initiator);
    EXPECT_FALSE(s->data.start.suspending);

    for (UINT16 f : {7, 7, 6}) queue_media(f);
    bta_av_ci_src_data_ready(BTA_AV_CHNL_AUDIO);
    av_pump();
    ASSERT_EQ(av_count("write"), 1);  // one in flight until its confirm
    tAVDT_MSG w = {};
    // Each confirm releases the next packet, so two confirms bring the writes to three.
    stream_evt(AVDT_WRITE_CFM_EVT, &w);
    stream_evt(AVDT_WRITE_CFM_EVT, &w);
    ASSERT_EQ(av_count("write 1 0x60"), 3);
    // Each stamp adds the length of the packets before it: 0, then 7 * 128 = 896, then 1792.
    EXPECT_EQ(av_fake.write_ts, (std::vector<UINT32>{0, 896, 1792}));
    EXPECT_EQ(av_fake.write_frames, (std::vector<UINT8>{7, 7, 6}));

    // L2CAP holds five: the packet waits in the stream's queue and goes first later
    av_fake.l2c_queued = 5;
    queue_media(7);
    queue_media(6);
    stream_evt(AVDT_WRITE_CFM_EVT, &w);
    bta_av_ci_src_data_ready(BTA_AV_CHNL_AUDIO);
    av_pump();
    EXPECT_EQ(av_count("write"), 3);
    // One packet was taken from the source and is held by the stream; the second data-ready must
    // not fetch another while that one waits, so one remains in the source.
    EXPECT_EQ(scb()->q_buf.count, 1);
    EXPECT_EQ(av_fake.media.size(), 1u);
    av_fake.l2c_queued = 0;
    bta_av_ci_src_data_ready(BTA_AV_CHNL_AUDIO);
    av_pump();
    stream_evt(AVDT_WRITE_CFM_EVT, &w);
    EXPECT_EQ(av_count("write"), 5);
    // The delay leaves no gap in the stamps: 1792 + 6 * 128 = 2560, and 2560 + 7 * 128 = 3456.
    EXPECT_EQ(av_fake.write_ts, (std::vector<UINT32>{0, 896, 1792, 2560, 3456}));
}

TEST_F(AvTest, ScoSuspendsAStartedStreamAndItsCloseStartsItAgain) {
    enable_register();
    open_to({{0, kFull}});
    start();
    ASSERT_NE(bta_sys_edge::frame.sco_cback, nullptr);
    bta_sys_edge::frame.sco_cback(BTA_SYS_SCO_OPEN, 1, 0, kPeer);
    av_pump();
    EXPECT_TRUE(av_called("suspend 1"));
    tAVDT_MSG m = {};
    stream_evt(AVDT_SUSPEND_CFM_EVT, &m);
    const AvEvent* s = last(BTA_AV_SUSPEND_EVT);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->data.suspend.status, BTA_AV_SUCCESS);
    EXPECT_TRUE(s->data.suspend.initiator);

    // The log already holds the first start, so only the increase shows that the stream was
    // restarted.
    const int starts = av_count("start 1");
    bta_sys_edge::frame.sco_cback(BTA_SYS_SCO_CLOSE, 0, 0, kPeer);
    av_pump();
    EXPECT_EQ(av_count("start 1"), starts + 1);
}

TEST_F(AvTest, APublicStopWithSuspendSuspendsAndWithoutItStops) {
    enable_register();
    open_to({{0, kFull}});
    start();
    BTA_AvStop(TRUE);
    av_pump();
    EXPECT_TRUE(av_called("suspend 1"));
    // A suspend is reported through its own event and must not appear to the application as a
    // stop.
    EXPECT_EQ(last(BTA_AV_STOP_EVT), nullptr);
    tAVDT_MSG m = {};
    stream_evt(AVDT_SUSPEND_CFM_EVT, &m);
    ASSERT_NE(last(BTA_AV_SUSPEND_EVT), nullptr);
    start();
    BTA_AvStop(FALSE);
    av_pump();
    EXPECT_NE(last(BTA_AV_STOP_EVT), nullptr);
    // Still the one from the first half, so the second stop did not suspend.
    EXPECT_EQ(av_count("suspend 1"), 1);
}

TEST_F(AvTest, AStartWhileScoIsUpFailsAndSendsNothing) {
    enable_register();
    open_to({{0, kFull}});
    // The stream is open but not running, so nothing is suspended; the voice link is just noted as
    // present.
    bta_sys_edge::frame.sco_cback(BTA_SYS_SCO_OPEN, 1, 0, kPeer);
    av_pump();
    BTA_AvStart();
    av_pump();
    EXPECT_FALSE(av_called("start 1"));
    ASSERT_NE(last(BTA_AV_START_EVT), nullptr);
    EXPECT_EQ(last(BTA_AV_START_EVT)->data.start.status, BTA_AV_FAIL);
    EXPECT_TRUE(last(BTA_AV_START_EVT)->data.start.initiator);
}

TEST_F(AvTest, ScoLeavesTheStreamAloneWithoutSuspendFeature) {
    enable_register(BTA_AV_FEAT_RCTG | BTA_AV_FEAT_NO_SCO_SSPD);
    // No SCO callback may be registered at all when the feature is turned off.
    EXPECT_EQ(bta_sys_edge::frame.sco_cback, nullptr);
}

// One offered configuration and the answer expected for it. An err of 0 means it is accepted;
// otherwise category names the AVDTP service category that was refused, 7 for the codec and 4 for
// content protection.
struct IncomingCase {
    const char* name;
    std::vector<UINT8> codec;
    UINT8 num_protect;
    UINT8 err;
    UINT8 category;
};

TEST_F(AvTest, IncomingConfigurationsAreCheckedByTheCallOuts) {
    const std::vector<IncomingCase> cases = {
        {"48 kHz", {0x06, 0x00, 0x00, 0x11, 0x15, 0x02, 0x35}, 0, 0xC4, 7},
        {"content protection", {0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35}, 1, 0xE0, 4},
        {"ours", {0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs a fresh module, so the fixture is taken down and set up again inside
        // the loop; the last one is left for the framework to tear down.
        TearDown();
        SetUp();
        enable_register();
        UINT8 conn[2] = {0, 1};  // the peer opened the channel
        av_fake.avdt_ctrl(0, kPeer, AVDT_CONNECT_IND_EVT, conn);
        av_pump();
        ASSERT_EQ(scb()->state, BTA_AV_INCOMING_SST);
        EXPECT_EQ(count(BTA_AV_PENDING_EVT), 1);
        tAVDT_CFG cfg = {};
        cfg.num_codec = 1;
        memcpy(cfg.codec_info, c.codec.data(), 7);
        cfg.num_protect = c.num_protect;
        cfg.psc_mask = AVDT_PSC_TRANS;
        tAVDT_MSG m = {};
        m.label = 5;
        m.int_seid = 3;
        m.p_cfg = &cfg;
        stream_evt(AVDT_CONFIG_IND_EVT, &m);
        char want[64];
        // Built in the format of the log: stream handle, label, error, category. The label 5 from
        // the request has to come back in the answer.
        snprintf(want, sizeof(want), "config_rsp 1 5 0x%02x %u", c.err, c.category);
        EXPECT_TRUE(av_called(want)) << want;
        // A refusal releases the stream for another attempt, while an accepted configuration keeps
        // it waiting for the peer to go on.
        EXPECT_EQ(scb()->state, c.err ? BTA_AV_INIT_SST : BTA_AV_INCOMING_SST);
    }
}

TEST_F(AvTest, AConfigurationWithAnUnregisteredCategoryIsRefused) {
    enable_register();
    UINT8 conn[2] = {0, 1};
    av_fake.avdt_ctrl(0, kPeer, AVDT_CONNECT_IND_EVT, conn);
    av_pump();
    tAVDT_CFG cfg = {};
    cfg.num_codec = 1;
    const UINT8 codec[] = {0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35};
    memcpy(cfg.codec_info, codec, 7);
    // The end point was created with transport only, so asking for recovery goes beyond what it
    // offers, even though the codec bytes are acceptable.
    cfg.psc_mask = AVDT_PSC_TRANS | AVDT_PSC_RECOV;
    tAVDT_MSG m = {};
    m.label = 2;
    m.p_cfg = &cfg;
    stream_evt(AVDT_CONFIG_IND_EVT, &m);
    EXPECT_TRUE(av_called("config_rsp 1 2 0x29 0"));
}

TEST_F(AvTest, APeerThatBindsNoStreamIsReportedEveryEightSeconds) {
    enable_register();
    UINT8 conn[2] = {0, 1};
    av_fake.avdt_ctrl(0, kPeer, AVDT_CONNECT_IND_EVT, conn);
    av_pump();
    ASSERT_EQ(count(BTA_AV_PENDING_EVT), 1);
    ASSERT_EQ(bta_sys_edge::frame.timers.count(&bta_av_cb.sig_tmr), 1u);
    EXPECT_EQ(bta_sys_edge::frame.timers[&bta_av_cb.sig_tmr].timeout, 8000);
    EXPECT_EQ(bta_sys_edge::frame.timers[&bta_av_cb.acp_sig_tmr].timeout, 2000);
    // Each expiry has to arm the timer again, or the next av_fire would find nothing to fire. The
    // first report plus three expiries give the four expected below.
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(av_fire(&bta_av_cb.sig_tmr));
        av_pump();
    }
    EXPECT_EQ(count(BTA_AV_PENDING_EVT), 4);
    EXPECT_EQ(memcmp(last(BTA_AV_PENDING_EVT)->data.pend.bd_addr, kPeer, BD_ADDR_LEN), 0);
}

TEST_F(AvTest, AnOpenDuringThePeersConnectionWaitsForTheCollisionWindow) {
    enable_register();
    UINT8 conn[2] = {0, 1};
    av_fake.avdt_ctrl(0, kPeer, AVDT_CONNECT_IND_EVT, conn);
    av_pump();
    BTA_AvOpen(kPeer, 0x41, TRUE, 0);
    av_pump();
    EXPECT_FALSE(av_called("a2d_find"));
    // The peer's connection opened the window and the call was noted in it, so both bits are set
    // and no search has gone out.
    EXPECT_EQ(scb()->coll_mask, BTA_AV_COLL_INC_TMR | BTA_AV_COLL_API_CALLED);
    // The end of the window resumes the noted open, which then begins with the service search as
    // usual.
    ASSERT_TRUE(av_fire(&bta_av_cb.acp_sig_tmr));
    av_pump();
    EXPECT_TRUE(av_called("a2d_find 110b"));
    EXPECT_EQ(scb()->state, BTA_AV_OPENING_SST);
}

TEST_F(AvTest, PassThroughPlayIsAcceptedAndReportedPowerIsNot) {
    enable_register();
    ASSERT_NE(av_fake.rc_ctrl, nullptr);
    av_fake.rc_ctrl(0, AVRC_OPEN_IND_EVT, 0, kPeer);
    av_pump();
    ASSERT_NE(last(BTA_AV_RC_OPEN_EVT), nullptr);
    // 1 is the open state of the main machine, in which remote commands are passed on.
    EXPECT_EQ(bta_av_cb.state, 1);

    struct Case {
        UINT8 ctype, op_id;
        UINT8 rsp;
        bool reported;
    };
    // Ids are checked against bta_av_rc_id: 0x44 is bit 4 of word 4 (0x1B70), which is set, so it
    // is accepted with 9. 0x40 is bit 0 of the same word and clear, and word 7 for 0x7E is empty,
    // so both get 8. A supported id with ctype 3 gets 10 and is not reported.
    const Case cases[] = {{0, 0x44, 9, true},
                          {0, 0x45, 9, true},
                          {0, 0x40, 8, false},
                          {0, 0x7E, 8, false},
                          {3, 0x44, 10, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op_id);
        // Cleared for each case, so that a size of one proves this message was answered exactly
        // once.
        av_fake.pass_rsps.clear();
        const int before = count(BTA_AV_REMOTE_CMD_EVT);
        tAVRC_MSG msg = {};
        msg.pass.hdr.ctype = c.ctype;
        msg.pass.hdr.opcode = AVRC_OP_PASS_THRU;
        msg.pass.op_id = c.op_id;
        msg.pass.state = 0;
        av_fake.rc_msg(0, 3, AVRC_OP_PASS_THRU, &msg);
        av_pump();
        ASSERT_EQ(av_fake.pass_rsps.size(), 1u);
        EXPECT_EQ(av_fake.pass_rsps[0].hdr.ctype, c.rsp);
        EXPECT_EQ(count(BTA_AV_REMOTE_CMD_EVT) - before, c.reported ? 1 : 0);
        if (c.reported) {
            EXPECT_EQ(last(BTA_AV_REMOTE_CMD_EVT)->data.remote_cmd.rc_id, c.op_id);
        }
    }
}

TEST_F(AvTest, CloseStopsAndReportsTheClose) {
    enable_register();
    open_to({{0, kFull}});
    start();
    BTA_AvClose(0x41);
    av_pump();
    EXPECT_TRUE(av_called("close 1"));
    // The request only begins the close; the stream counts as closed after AVDTP has confirmed it
    // and the signalling channel has gone.
    EXPECT_EQ(scb()->state, BTA_AV_CLOSING_SST);
    tAVDT_MSG m = {};
    stream_evt(AVDT_CLOSE_CFM_EVT, &m);
    UINT8 d[1] = {0};
    stream_evt(AVDT_DISCONNECT_IND_EVT, d);
    EXPECT_NE(last(BTA_AV_CLOSE_EVT), nullptr);
    EXPECT_EQ(scb()->state, BTA_AV_INIT_SST);
    // The counter has to return to zero, because the MTU, duplication and start checks all depend
    // on it.
    EXPECT_EQ(bta_av_cb.audio_open_cnt, 0);
}

}  // namespace
