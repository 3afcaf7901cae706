// The AV adaptation and the streaming code without a link: the codec set-up for the
// negotiated configuration, the pacing step, the tunnel methods' payload checks, the PCM
// socket and its peer check, and the restart rule after a headset's suspend.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "btapp_av.h"
#include "btui_av.h"
#include "gki.h"
#include "gki_test_env.h"
#include "platform/platform.h"

namespace {

class AvAdaptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_init();
        memset(&btui_av_cb, 0, sizeof(btui_av_cb));
        btui_av_cb.pcm_listen_fd = -1;
        GKI_init_q(&btui_av_cb.out_q);
    }
};

TEST_F(AvAdaptTest, NegotiatedConfigurationGivesBitPool35AndSevenFramesPerPacket) {
    UINT8 info[10] = {0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35};
    memcpy(btui_av_cb.saved_sbc_cfg, info, sizeof info);
    btui_av_sbc_codec_init(info, 660);  // a 672-byte media MTU less the media header
    EXPECT_EQ(btui_av_cb.encoder.bitpool, 35);
    EXPECT_EQ(btui_av_cb.bitrate, 229);
    EXPECT_EQ(btui_av_cb.fr_per_pkt, 7);
    EXPECT_EQ(btui_av_cb.pcm_bytes_per_frame, 512);
    EXPECT_EQ(btui_av_cb.encoder.n_blocks, 16);
    EXPECT_EQ(btui_av_cb.encoder.n_subbands, 8);
    EXPECT_EQ(btui_av_cb.encoder.alloc_method, 0);  // loudness
    EXPECT_EQ(btui_av_cb.clk_tick, 40000u);

    // a peer whose maximum bit pool is 32 lowers the rate and the bit pool
    UINT8 narrow[10] = {0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x20};
    memcpy(btui_av_cb.saved_sbc_cfg, narrow, sizeof narrow);
    btui_av_sbc_codec_init(narrow, 660);
    EXPECT_LE(btui_av_cb.encoder.bitpool, 32);
    EXPECT_LT(btui_av_cb.bitrate, 229);
}

TEST_F(AvAdaptTest, PacingCatchesUpWithAtMostTwoBuffers) {
    const UINT64 P = BTUI_PCM_PERIOD_NS;
    UINT64 adv = 0;
    UINT32 bufs = 0;
    // on time: one buffer, the base moves one period, sleep to the next period
    EXPECT_EQ(btui_pace_step(P, &adv, &bufs), P);
    EXPECT_EQ(bufs, 1u);
    EXPECT_EQ(adv, P);
    // held 300 ms: two buffers next, not five, and the sleep ends on the period grid
    const UINT64 late = 300000000ULL;
    const UINT64 sleep = btui_pace_step(late, &adv, &bufs);
    EXPECT_EQ(bufs, 2u);
    EXPECT_EQ(adv, (late / P) * P);
    EXPECT_EQ((late + sleep) % P, 0u);
    EXPECT_LE(sleep, P);
}

TEST_F(AvAdaptTest, ShortTunnelPayloadsAreRefused) {
    gki_test::LogCapture log;
    UINT8 open_short[4 + 5] = {24, 0, 5, 0, 1, 2, 3, 4, 5};
    btapp_am_AvOpen(open_short);
    UINT8 disc_short[4 + 2] = {25, 0, 2, 0, 1, 2};
    btapp_am_AvDisc(disc_short);
    UINT8 ss_short[4 + 3] = {26, 0, 3, 0, 2, 0, 0};
    btapp_am_AvStartStop(ss_short);
    EXPECT_TRUE(log.has("btapp_am_AvOpen: refused, payload of 5 bytes where 6 are needed"));
    EXPECT_TRUE(log.has("btapp_am_AvDisc: refused, payload of 2 bytes where 6 are needed"));
    EXPECT_TRUE(log.has("btapp_am_AvStartStop: refused, payload of 3 bytes where 4 are needed"));
    EXPECT_EQ(btui_av_cb.state, 0);  // neither a disconnect nor a suspend began

    UINT8 ss[4 + 4] = {26, 0, 4, 0, 2, 0, 0, 0};
    btapp_am_AvStartStop(ss);
    EXPECT_EQ(btui_av_cb.state, BTUI_AV_STATE_SUSPENDING);
}

TEST_F(AvAdaptTest, PcmSocketTakesTheFrameworkUsersAndTheMediaUser) {
    ASSERT_EQ(btui_a2dp_init(), 0);
    ASSERT_GE(btui_av_cb.pcm_listen_fd, 0);
    char path[108];
    platform_path(BTAPP_AV_PCM_PATH, path, sizeof path);
    int c = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path);
    ASSERT_EQ(connect(c, (sockaddr*)&a, sizeof a), 0);
    int s = accept(btui_av_cb.pcm_listen_fd, nullptr, nullptr);
    ASSERT_GE(s, 0);
    // this process is the daemon's own user: allowed
    EXPECT_TRUE(btapp_av_pcm_peer_allowed(s));
    close(s);
    close(c);
    // a descriptor that is no socket has no credentials: refused
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_FALSE(btapp_av_pcm_peer_allowed(fds[0]));
    close(fds[0]);
    close(fds[1]);
    close(btui_av_cb.pcm_listen_fd);
}

struct RemoteVersion {
    UINT8 lmp;
    UINT16 mfr, sub;
    bool restart;
};

TEST_F(AvAdaptTest, OnlySomeHeadsetsAreRestartedAfterTheirSuspend) {
    const RemoteVersion cases[] = {{3, 10, 0x11B7, true},
                                   {3, 10, 0x07A6, true},
                                   {3, 10, 0x1234, false},
                                   {4, 10, 0x07A6, false},
                                   {3, 15, 0x07A6, false}};
    for (const auto& c : cases) {
        btui_av_cb.rmt_lmp_ver = c.lmp;
        btui_av_cb.rmt_mfr = c.mfr;
        btui_av_cb.rmt_lmp_subver = c.sub;
        EXPECT_EQ(isRestartOnSuspendNeeded(), c.restart) << c.lmp << " " << c.mfr << " " << c.sub;
    }
}

}  // namespace
