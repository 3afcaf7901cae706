// The A2DP call-outs: the SBC configuration chosen for peer sinks, the check of a
// configuration the peer sets, and the media packets handed to the AV module.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bt_trace.h"
#include "bta_av_co.h"
#include "bta_av_co_int.h"
#include "btui_av.h"
#include "gki_test_env.h"

namespace {

struct SetcfgCall {
    UINT8 hndl, err, category, num;
    std::vector<UINT8> seids;
    BOOLEAN recfg;
};
std::vector<SetcfgCall> g_setcfg;
std::vector<UINT8> g_ready;
std::vector<BT_HDR*> g_readbufs;
int g_codec_init_calls;
UINT16 g_codec_mtu;

}  // namespace

UINT8 A2D_BitsSet(UINT8 num) {
    if (num == 0) return A2D_SET_ZERO_BIT;
    return (num & (num - 1)) == 0 ? A2D_SET_ONE_BIT : A2D_SET_MULTL_BIT;
}
void bta_av_ci_setconfig(tBTA_AV_HNDL hndl, UINT8 err_code, UINT8 category, UINT8 num_seid, UINT8* p_seid,
                         BOOLEAN recfg_needed) {
    g_setcfg.push_back(
        {hndl, err_code, category, num_seid, std::vector<UINT8>(p_seid, p_seid + num_seid), recfg_needed});
}
void bta_av_ci_src_data_ready(tBTA_AV_CHNL chnl) {
    g_ready.push_back(chnl);
}
void btui_codec_init(void) {
    g_codec_init_calls++;
}
void btui_codec_start(void) {}
void btui_codec_stop(void) {}
void btui_codec_close(void) {}
void btui_av_sbc_codec_init(UINT8*, UINT16 mtu) {
    g_codec_mtu = mtu;
}
BT_HDR* btui_codec_readbuf(UINT8) {
    if (g_readbufs.empty()) return nullptr;
    BT_HDR* p = g_readbufs.front();
    g_readbufs.erase(g_readbufs.begin());
    return p;
}

namespace {

using Info = std::vector<UINT8>;
const Info kFull = {0x06, 0x00, 0x00, 0xFF, 0xFF, 0x02, 0xFA};
const Info k48Only = {0x06, 0x00, 0x00, 0x1F, 0xFF, 0x02, 0xFA};
const Info kM12 = {0x06, 0x00, 0x01, 0xEF, 0x3F, 0xFF, 0xFF};

struct Sep {
    UINT8 codec_type;
    Info info;
    UINT8 seid;
};

BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};

class AvCoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        memset(bta_av_co_snk, 0, sizeof(bta_av_co_snk));
        bta_av_co_snk_idx = 0;
        bta_av_co_inc = 0;
        bta_av_co_sep_info_idx_temp = 0;
        memset(&btui_av_cb, 0, sizeof(btui_av_cb));
        g_setcfg.clear();
        g_ready.clear();
        g_codec_init_calls = 0;
        appl_trace_level = BT_TRACE_LEVEL_DEBUG;
        UINT8 type, info[AVDT_CODEC_SIZE], nprot, prot[AVDT_PROTECT_SIZE];
        ASSERT_TRUE(bta_av_co_audio_init(&type, info, &nprot, prot, 0));
    }

    // Runs the AV layer's walk over the sinks: one call per SEP until one is accepted.
    // Returns the answers; *chosen_idx and *cfg hold the selection when one ends.
    std::vector<UINT8> walk(const std::vector<Sep>& seps, UINT8* chosen_idx, Info* cfg) {
        bta_av_co_audio_disc_res(0x41, (UINT8)seps.size(), (UINT8)seps.size(), kPeer);
        std::vector<UINT8> answers;
        for (UINT8 i = 0; i < seps.size(); i++) {
            UINT8 info[AVDT_CODEC_SIZE] = {};
            memcpy(info, seps[i].info.data(), seps[i].info.size());
            UINT8 idx = i, nprot = 0, prot[AVDT_PROTECT_SIZE] = {};
            UINT8 r =
                bta_av_co_audio_getconfig(0x41, seps[i].codec_type, info, &idx, seps[i].seid, &nprot, prot);
            answers.push_back(r);
            if (r == 0) {
                *chosen_idx = idx;
                cfg->assign(info, info + 7);
                break;
            }
        }
        return answers;
    }
};

TEST_F(AvCoTest, SourceOffersOneSbcEndPoint) {
    UINT8 type = 0xFF, info[AVDT_CODEC_SIZE] = {}, nprot = 9, prot[AVDT_PROTECT_SIZE] = {1};
    EXPECT_TRUE(bta_av_co_audio_init(&type, info, &nprot, prot, 0));
    EXPECT_EQ(type, BTA_AV_CODEC_SBC);
    EXPECT_EQ(nprot, 0);
    EXPECT_EQ(Info(info, info + 7), (Info{0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35}));
    EXPECT_EQ(g_codec_init_calls, 2);
    EXPECT_FALSE(bta_av_co_audio_init(&type, info, &nprot, prot, 1));
}

struct WalkCase {
    const char* name;
    std::vector<Sep> seps;
    std::vector<UINT8> answers;
    int chosen;  // -1 none
    Info cfg;
};

TEST_F(AvCoTest, SinkSelectionTable) {
    const std::vector<WalkCase> cases = {
        {"every option", {{0, kFull, 1}}, {0}, 0, {0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35}},
        {"48 kHz only skipped",
         {{0, k48Only, 1}, {0, kFull, 2}},
         {10, 0},
         1,
         {0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35}},
        {"max bit pool 32 kept",
         {{0, {0x06, 0x00, 0x00, 0xFF, 0xFF, 0x02, 0x20}, 1}},
         {0},
         0,
         {0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x20}},
        {"min bit pool 10 kept",
         {{0, {0x06, 0x00, 0x00, 0xFF, 0xFF, 0x0A, 0xFA}, 1}},
         {0},
         0,
         {0x06, 0x00, 0x00, 0x21, 0x15, 0x0A, 0x35}},
        {"SBC before MPEG-1,2",
         {{0, kFull, 1}, {1, kM12, 2}},
         {0},
         0,
         {0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35}},
        {"MPEG-1,2 skipped",
         {{1, kM12, 1}, {0, kFull, 2}},
         {10, 0},
         1,
         {0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35}},
        {"no usable sink", {{0, k48Only, 1}}, {10}, -1, {}},
        {"no usable sinks", {{1, kM12, 1}, {0, k48Only, 2}}, {10, 10}, -1, {}},
        {"mono only", {{0, {0x06, 0x00, 0x00, 0x28, 0xFF, 0x02, 0xFA}, 1}}, {10}, -1, {}},
        {"peer minimum above our maximum",
         {{0, {0x06, 0x00, 0x00, 0xFF, 0xFF, 0x40, 0xFA}, 1}},
         {10},
         -1,
         {}},
        {"bad element", {{0, {0x05, 0x00, 0x00, 0xFF, 0xFF, 0x02, 0xFA}, 1}}, {0x0D}, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        UINT8 chosen = 0xEE;
        Info cfg;
        std::vector<UINT8> answers = walk(c.seps, &chosen, &cfg);
        // a parse error is skipped like any other refusal
        std::vector<UINT8> expected = c.answers;
        for (auto& a : expected)
            if (a == 0x0D) a = 10;
        EXPECT_EQ(answers, expected);
        if (c.chosen < 0) {
            EXPECT_EQ(chosen, 0xEE);
        } else {
            EXPECT_EQ(chosen, c.chosen);
            EXPECT_EQ(cfg, c.cfg);
            EXPECT_EQ(Info(btui_av_cb.cur_codec_info, btui_av_cb.cur_codec_info + 7), c.cfg);
            EXPECT_EQ(btui_av_cb.codec_kind, 1);
            EXPECT_EQ(bta_av_co_get_sep_info_idx(BTA_AV_CODEC_SBC), c.chosen);
        }
    }
}

TEST_F(AvCoTest, FortyEightKilohertzSinkNamesThePreferredRate) {
    gki_test::LogCapture log;
    UINT8 chosen = 0;
    Info cfg;
    walk({{0, k48Only, 1}}, &chosen, &cfg);
    EXPECT_TRUE(log.has("bta_av_sbc_cfg_for_cap: samp_freq(0x20) not supported"));
}

TEST_F(AvCoTest, ThirdAcceptedSinkOfOnePeerStaysInsideItsRecord) {
    // the peer is the last record of the table, and its neighbour holds a pattern
    bta_av_co_snk_idx = 4;
    for (int i = 0; i < 4; i++) bta_av_co_snk[i].good = 1;
    memset(&bta_av_co_snk[3], 0xA5, sizeof(bta_av_co_snk[3]));
    bta_av_co_audio_disc_res(0x41, 3, 3, kPeer);
    ASSERT_EQ(bta_av_co_snk_idx, 4);
    bta_av_co_inc = 1;  // configured by the peer: the table is not reset between calls
    for (UINT8 i = 0; i < 3; i++) {
        UINT8 info[AVDT_CODEC_SIZE] = {};
        memcpy(info, kFull.data(), 7);
        UINT8 idx = i, nprot = 0, prot[AVDT_PROTECT_SIZE] = {};
        bta_av_co_audio_getconfig(0x41, 0, info, &idx, (UINT8)(10 + i), &nprot, prot);
    }
    const tBTA_AV_CO_SNK& p = bta_av_co_snk[4];
    EXPECT_LE(p.count, BTA_AV_CO_SEPS_PER_PEER);
    EXPECT_LE(p.good, BTA_AV_CO_SEPS_PER_PEER);
    EXPECT_EQ(p.sep[0].seid, 10);  // the first accepted end point stays chosen
    tBTA_AV_CO_SNK pattern;
    memset(&pattern, 0xA5, sizeof(pattern));
    EXPECT_EQ(memcmp(&bta_av_co_snk[3], &pattern, sizeof(pattern)), 0);
    EXPECT_EQ(bta_av_co_get_sep_info_idx(BTA_AV_CODEC_SBC), 0);
}

struct SetcfgCase {
    const char* name;
    UINT8 codec_type;
    Info info;
    UINT8 num_protect;
    UINT8 err;
    UINT8 category;
};

TEST_F(AvCoTest, PeerConfigurationTable) {
    const std::vector<SetcfgCase> cases = {
        {"ours", 0, {0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35}, 0, 0, 0},
        {"narrower bit pool", 0, {0x06, 0x00, 0x00, 0x21, 0x15, 0x10, 0x20}, 0, 0, 0},
        {"48 kHz", 0, {0x06, 0x00, 0x00, 0x11, 0x15, 0x02, 0x35}, 0, 0xC4, 7},
        {"stereo", 0, {0x06, 0x00, 0x00, 0x22, 0x15, 0x02, 0x35}, 0, 0xC6, 7},
        {"8 blocks", 0, {0x06, 0x00, 0x00, 0x21, 0x45, 0x02, 0x35}, 0, 0xDD, 7},
        {"4 subbands", 0, {0x06, 0x00, 0x00, 0x21, 0x19, 0x02, 0x35}, 0, 0xC8, 7},
        {"SNR allocation", 0, {0x06, 0x00, 0x00, 0x21, 0x16, 0x02, 0x35}, 0, 0xCA, 7},
        {"bit pool 60", 0, {0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x3C}, 0, 0xCE, 7},
        {"two rates", 0, {0x06, 0x00, 0x00, 0x31, 0x15, 0x02, 0x35}, 0, 0xC3, 7},
        {"content protection", 0, {0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35}, 1, 0xE0, 4},
        {"MPEG-1,2", 1, {0x06, 0x00, 0x01, 0x20, 0x02, 0x80, 0x00}, 0, 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_setcfg.clear();
        UINT8 info[AVDT_CODEC_SIZE] = {};
        memcpy(info, c.info.data(), 7);
        UINT8 prot[AVDT_PROTECT_SIZE] = {2, 0x02, 0x00};
        bta_av_co_audio_setconfig(0x41, c.codec_type, info, 1, kPeer, c.num_protect, prot);
        ASSERT_EQ(g_setcfg.size(), 1u);
        EXPECT_EQ(g_setcfg[0].hndl, 0x41);
        EXPECT_EQ(g_setcfg[0].err, c.err);
        EXPECT_EQ(g_setcfg[0].category, c.category);
        EXPECT_TRUE(g_setcfg[0].recfg);
        EXPECT_EQ(bta_av_co_inc, 1);
        EXPECT_EQ(Info(btui_av_cb.cur_codec_info, btui_av_cb.cur_codec_info + 7), c.info);
    }
}

TEST_F(AvCoTest, PeerConfigurationListsItsOtherGoodSinks) {
    // discovery found two accepted sinks of this peer (SEIDs 3 and 5)
    bta_av_co_audio_disc_res(0x41, 3, 3, kPeer);
    bta_av_co_inc = 1;
    for (UINT8 i = 0; i < 2; i++) {
        UINT8 info[AVDT_CODEC_SIZE] = {};
        memcpy(info, kFull.data(), 7);
        UINT8 idx = i, nprot = 0, prot[AVDT_PROTECT_SIZE] = {};
        bta_av_co_audio_getconfig(0x41, 0, info, &idx, (UINT8)(3 + 2 * i), &nprot, prot);
    }
    ASSERT_EQ(bta_av_co_snk[0].good, 2);
    UINT8 info[AVDT_CODEC_SIZE] = {0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35};
    UINT8 prot[AVDT_PROTECT_SIZE] = {};
    bta_av_co_audio_setconfig(0x41, 0, info, 3, kPeer, 0, prot);
    ASSERT_EQ(g_setcfg.size(), 1u);
    EXPECT_EQ(g_setcfg[0].seids, std::vector<UINT8>{5});
    EXPECT_EQ(bta_av_co_snk[0].count, 0);

    // another peer has no record: nothing listed
    BD_ADDR other = {1, 2, 3, 4, 5, 6};
    bta_av_co_audio_setconfig(0x41, 0, info, 3, other, 0, prot);
    ASSERT_EQ(g_setcfg.size(), 2u);
    EXPECT_EQ(g_setcfg[1].num, 0);
}

TEST_F(AvCoTest, MediaPacketsCarryFrameCountAndSampleClock) {
    UINT8 info[AVDT_CODEC_SIZE] = {0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35};
    bta_av_co_audio_open(0x41, 0, info, 660);
    EXPECT_EQ(g_codec_mtu, 660);
    const UINT16 frames[] = {7, 7, 6};
    for (UINT16 f : frames) {
        BT_HDR* p = (BT_HDR*)calloc(1, sizeof(BT_HDR) + 700);
        p->offset = 13;
        p->len = (UINT16)(f * 119);
        p->layer_specific = f;
        p->event = (UINT16)(f * 128);
        g_readbufs.push_back(p);
    }
    UINT32 expected_ts = 0;
    for (UINT16 f : frames) {
        UINT32 len = 0, ts = 0xFFFFFFFF;
        BT_HDR* p = (BT_HDR*)bta_av_co_audio_src_data_path(0, &len, &ts);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(len, f * 119u + 1);
        EXPECT_EQ(BT_HDR_DATA(p)[p->offset], f);  // unfragmented, frame count
        EXPECT_EQ(ts, expected_ts);
        expected_ts += f * 128u;
        free(p);
    }
    UINT32 len = 0, ts = 0;
    EXPECT_EQ(bta_av_co_audio_src_data_path(0, &len, &ts), nullptr);
    EXPECT_EQ(bta_av_co_audio_src_data_path(2, &len, &ts), nullptr);

    bta_av_audio_codec_callback(1);
    bta_av_audio_codec_callback(2);
    EXPECT_EQ(g_ready, std::vector<UINT8>{BTA_AV_CHNL_AUDIO});
}

TEST_F(AvCoTest, CloseForgetsThePeer) {
    UINT8 chosen = 0;
    Info cfg;
    walk({{0, kFull, 1}}, &chosen, &cfg);
    ASSERT_EQ(bta_av_co_snk[0].good, 1);
    bta_av_co_inc = 3;
    bta_av_co_audio_close(0x41, 0, 668);
    EXPECT_EQ(bta_av_co_inc, 0);
    EXPECT_EQ(bta_av_co_snk[0].good, 0);
    for (int i = 0; i < BD_ADDR_LEN; i++) EXPECT_EQ(bta_av_co_snk[0].addr[i], 0xFF);
}

}  // namespace
