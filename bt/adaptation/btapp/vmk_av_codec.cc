/*
 * A2DP streaming: the pacing thread accepts the audio HAL on the PCM socket and wakes the
 * PCM reader (task "AVR") every 58.05 ms; the reader fills a ring of six PCM buffers; the
 * encoder task ("SBC") turns each filled buffer into SBC media packets, queues them and
 * tells the AV module that data is ready. Also the codec set-up from the negotiated
 * configuration, congestion drops, the drain while a voice call holds the audio path, and
 * the stop when the audio client goes away.
 *
 * Threads: the pacing thread, tasks 3 and 4, and the stack task through the call-outs.
 * They hand over through OS-layer events and queues; the words they share are atomics.
 */
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "a2d_api.h"
#include "bt_trace.h"
#include "bta_av_api.h"
#include "bta_av_co.h"
#include "bta_av_sbc.h"
#include "btui_av.h"
#include "gki.h"
#include "platform/platform.h"

// Moves PCM from a client socket through a ring of buffers and an SBC encoder into out_q, from
// which btui_codec_readbuf hands packets out. btui_av_sbc_codec_init must run before
// btui_codec_start, as it sets the encoder, packet and queue sizes. An accepted client leads to a
// start request, or during a call to draining until the call ends. codec_started decides whether
// PCM is encoded or thrown away, started_sent and bit 0 of drain_until decide whether the pacing
// thread accepts or paces, and btui_codec_stop returns these to the idle state.
#define CODEC_TAG "VMK_AV_CODEC:"
#define CODEC_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, CODEC_TAG, __VA_ARGS__)
#define CODEC_LOGI(...) __android_log_print(ANDROID_LOG_INFO, CODEC_TAG, __VA_ARGS__)

#define BTUI_SHUTDOWN_EVT 0x8000
#define BTUI_POOL_ID 3
// Payload begins this many bytes into the buffer's data area, which keeps room in front of it for
// headers.
#define BTUI_PKT_OFFSET 24
#define BTUI_QUEUE_FACTOR 10
#define BTUI_SCO_RESTART_GAP_NS 500000000ULL

// A slot of the PCM ring. The state word says who owns it: the reader fills a slot in state 0 and
// sets 1, the encoder claims it by changing 1 to 2, and btui_release gives it back with 0. Neither
// side touches data or size outside its own state.
typedef struct {
    std::atomic<UINT32> state; /* 0 free, 1 filled, 2 being encoded */
    UINT32 index;
    UINT32 size;
    UINT8 done;
    int next;
    UINT8 data[BTUI_PCM_BUF_BYTES];
} tBTUI_PCM_BUF;

static tBTUI_PCM_BUF pcm_buf[BTUI_NUM_PCM_BUFS];
static std::atomic<int> p_wav_hdr{0}; /* the buffer the reader fills next */
// How many ring buffers the next read event takes: 1 in steady running, 2 at the start and after a
// late wake-up, 0 once the timer is stopped.
static std::atomic<UINT32> num_pcm_bufs_to_read{0};
// Bit 0 set means that a client is connected while a call is up: its PCM is discarded and the
// encoder task sends the start later.
static std::atomic<UINT32> drain_until{0};
// Set once a client has been taken and a start sent or a running stream resumed; while it is set
// the pacing thread accepts no further client.
static std::atomic<UINT8> started_sent{0};
static std::atomic<UINT8> codec_started{0};
static std::atomic<UINT8> codec_closing{0};
// No system timer stands behind this flag. It lets the encoder task act on its events, while the
// rhythm itself comes from the pacing thread.
static std::atomic<UINT8> timer_started{0};
static std::atomic<int> pcm_fd{-1};
static std::atomic<UINT8> AV_WAS_SUSPENDED_BY_AG{0};
/* the start the PCM task sent for a connected HAL was refused: set until a call is seen */
static std::atomic<UINT8> start_refused{0};
// Monotonic time in ns at which the last call ended; 0 means that none has ended yet.
static std::atomic<UINT64> last_sco_close_timestamp{0};
static pthread_t wav_timer_thread_id;
static std::atomic<UINT8> wav_timer_thread_created{0};
static UINT32 wav_timer_period;
// Bytes received but not yet copied into the ring. A single recv can bring more than the current
// buffer still needs, and the rest waits here for the next one.
static UINT8 staging[BTUI_PCM_BUF_BYTES];
static UINT32 staging_len, staging_pos;

// Index-matched with AVBitRates: index 2 pairs 44100 Hz with 0x20. The same index goes to the
// encoder as freq_idx, so the order of the entries matters.
static const UINT32 SbcBitRates[4] = {16000, 32000, 44100, 48000};
static const UINT8 AVBitRates[4] = {0x80, 0x40, 0x20, 0x10};

/* ---- pacing ---- */

UINT64 btui_pace_step(UINT64 elapsed, UINT64* p_advance, UINT32* p_bufs) {
    // The base stays one period behind the current pass, so an on-time pass sees elapsed = P and
    // sleeps P. A pass at 1.2 P sleeps 0.8 P, which brings the next one back onto the grid.
    const UINT64 P = BTUI_PCM_PERIOD_NS;
    // Late by more than a period: at 2.5 P, n is 2, two buffers are read, the base moves 2 P and
    // the sleep is 0.5 P. At 5.3 P the read is still two buffers, so longer gaps are skipped and
    // not caught up.
    if (elapsed > 2 * P) {
        CODEC_LOGI("*******>>>>LATE-FOR-THE-PARTY<<<<******* = %d", (int)elapsed);
        const UINT64 n = elapsed / P;
        *p_bufs = (UINT32)(n + 1 < 2 ? n + 1 : 2);
        *p_advance = n * P;
        // n * P - elapsed wraps below zero in unsigned arithmetic and adding P brings it back. The
        // remainder of the division is below P, so the result lies between 1 and P.
        return n * P - elapsed + P;
    }
    *p_bufs = 1;
    *p_advance = P;
    return 2 * P > elapsed ? 2 * P - elapsed : 0;
}

/* ---- the codec's queue ---- */

void btui_codec_flush_out_q(void) {
    void* p;
    while ((p = GKI_dequeue(&btui_av_cb.out_q)) != NULL) GKI_freebuf(p);
}

static void btui_wav_close(void) {
    // The exchange hands the descriptor to one caller only, so two threads that stop at the same
    // time cannot both close it.
    const int fd = pcm_fd.exchange(-1);
    APPL_TRACE_DEBUG("btui_wav_close status: fd:%x", fd);
    if (fd > 0) close(fd);
}

/* ---- set-up ---- */

void btui_codec_init(void) {
    btui_av_cb.pcm_buf_size = BTUI_PCM_BUF_BYTES;
}

// Turns the negotiated configuration into encoder settings: first a bit rate the peer's bit pool
// allows, then the encoder's own bit pool, then frames per packet and the queue limit. Each step
// uses the result of the one before, so their order matters.
void btui_av_sbc_codec_init(UINT8* p_codec_info, UINT16 mtu) {
    tA2D_SBC_PARAMS cfg;
    memset(&cfg, 0, sizeof(cfg));
    tA2D_STATUS st = A2D_ParsSbcInfo(&cfg, p_codec_info, FALSE);
    if (st != A2D_SUCCESS) APPL_TRACE_ERROR("ERROR btui_av_sbc_codec_init->A2D_ParsSbcInfo failed %d", st);
    if (mtu > 1680) mtu = 1680;
    btui_av_cb.mtu = mtu;
    btui_av_cb.pool_id = BTUI_POOL_ID;
    btui_av_cb.pkt_offset = BTUI_PKT_OFFSET;
    btui_av_cb.media_timestamp = 0;
    btui_av_cb.sbc_in_use = cfg;
    // The negotiated values count as already sent. A later change to sbc_in_use is what makes
    // btui_av_is_need_reconfig report a difference.
    btui_av_cb.sbc_last_sent = cfg;
    codec_closing = 0;
    codec_started = 0;
    btui_av_cb.pcm_seq = 0;
    pcm_fd = -1;
    btui_codec_flush_out_q();
    btui_av_cb.clk_tick = 0;

    /* the PCM is 16-bit stereo at 44.1 kHz */
    const UINT32 rate = 44100;
    const int freq_idx = 2;
    cfg.samp_freq = AVBitRates[freq_idx];
    btui_av_cb.upsample = rate != SbcBitRates[freq_idx];

    tSBC_ENCODER* e = &btui_av_cb.encoder;
    memset(e, 0, sizeof(*e));
    e->freq_idx = freq_idx;
    e->n_channels = 2;
    e->chan_mode = SBC_JOINT_STEREO;
    cfg.ch_mode = A2D_SBC_IE_CH_MD_JOINT;
    // Target rate in kbit/s; it is lowered below when the largest allowed bit pool cannot carry
    // it.
    UINT16 bitrate = 229;
    // The block length is a one-bit mask: 0x10, 0x20, 0x40 and 0x80 shifted right by 5 give 0, 1,
    // 2 and 4, hence 16, 12, 8 and 4 blocks. Index 3 has no mask of its own, and its 0 falls back
    // to 16.
    const int blocks_tbl[5] = {16, 12, 8, 0, 4};
    const int bi = (cfg.block_len >> 5) < 5 ? (cfg.block_len >> 5) : 0;
    e->n_blocks = (int16_t)(blocks_tbl[bi] ? blocks_tbl[bi] : 16);
    e->n_subbands = cfg.num_subbands == A2D_SBC_IE_SUBBAND_4 ? 4 : 8;
    e->alloc_method = cfg.alloc_mthd == A2D_SBC_IE_ALLOC_MD_L ? SBC_LOUDNESS : SBC_SNR;

    // The maximum in saved_sbc_cfg takes precedence over the negotiated one when it parses and is
    // not zero.
    tA2D_SBC_PARAMS saved;
    UINT8 max_bp = cfg.max_bitpool;
    if (A2D_ParsSbcInfo(&saved, btui_av_cb.saved_sbc_cfg, TRUE) == A2D_SUCCESS && saved.max_bitpool)
        max_bp = saved.max_bitpool;
    APPL_TRACE_DEBUG("peer_sbc_codec_info:0x%x cur_cie.max_bitpool:0x%x", max_bp, cfg.max_bitpool);
    // Bytes in one frame at the largest bit pool: header, scale factors, then samples with one
    // joint-stereo bit per subband. With 16 blocks, 8 subbands and bit pool 30 this is 4 + 8 +
    // (480 + 8) / 8 = 73.
    const UINT32 F = 4 + 4 * e->n_channels * e->n_subbands / 8 +
                     (e->n_blocks * max_bp + e->n_subbands * (e->chan_mode - 2)) / 8;
    // Frame bytes become kbit/s: 73 bytes at 44100 Hz give 201, which replaces 229. At bit pool 53
    // the frame has 119 bytes and the limit is 327, so 229 stays.
    const UINT32 rate_max = 8 * SbcBitRates[freq_idx] * F / (e->n_blocks * e->n_subbands * 1000);
    APPL_TRACE_DEBUG("bitrate_from_max_bitpool:%d", rate_max);
    if (rate_max < bitrate) {
        bitrate = (UINT16)rate_max;
        APPL_TRACE_DEBUG("Recomputed BitRate for the SBC Encoder Init:%d", bitrate);
    }
    e->bitrate_kbps = bitrate;
    btui_av_cb.bitrate = bitrate;
    // Derives the bit pool from the rate and the stream shape, so the fields above must be set
    // first.
    SBC_Encoder_Init(e);
    APPL_TRACE_DEBUG("Recomputed BitPool after SBC_Encoder_Init:0x%x", e->bitpool);

    // The range is compared with the encoder's bit pool before the pool is clamped below;
    // afterwards the difference would be gone. With a range up to 35 and a pool of 40, max_range
    // becomes 40 and the pool goes back to 35.
    UINT8 min_range = cfg.min_bitpool, max_range = cfg.max_bitpool;
    if (e->bitpool < cfg.min_bitpool) {
        min_range = (UINT8)e->bitpool;
        APPL_TRACE_DEBUG("btui_codec_open: SBC_Encoder_Init altered cur_cie.min_bitpool to 0x%x", min_range);
    } else if (e->bitpool > cfg.max_bitpool) {
        max_range = (UINT8)e->bitpool;
        APPL_TRACE_DEBUG("btui_codec_open: SBC_Encoder_Init altered cur_cie.max_bitpool to 0x%x", max_range);
    }
    if (e->bitpool > cfg.max_bitpool) e->bitpool = cfg.max_bitpool < 250 ? cfg.max_bitpool : 250;
    if (e->bitpool < cfg.min_bitpool) e->bitpool = cfg.min_bitpool > 2 ? cfg.min_bitpool : 2;

    /* frames per packet from the estimated frame size */
    UINT32 L;
    // Mono and dual channel spend the bit pool on each channel, the stereo modes share it. Joint
    // stereo with 16 blocks, 8 subbands and bit pool 35 gives 4 + 8 + 8 + 70 = 90 bytes.
    if (e->chan_mode == SBC_MONO || e->chan_mode == SBC_DUAL)
        L = 4 + e->n_channels * e->n_subbands / 2 + e->n_channels * e->n_blocks * e->bitpool / 8;
    else
        L = 4 + e->n_channels * e->n_subbands / 2 + (e->chan_mode == SBC_JOINT_STEREO ? e->n_subbands : 0) +
            e->n_blocks * e->bitpool / 8;
    // One byte of the MTU goes to the SBC payload header, whose frame count has four bits, hence
    // the limit of 15. With 90-byte frames an MTU of 895 gives 894 / 90 = 9 frames, and 1680 gives
    // 15.
    UINT16 fpp = (15 * L <= (UINT32)(mtu - 1)) ? 15 : (UINT16)((mtu - 1) / L);
    // Zero would divide by zero in the queue limit below and leave the encoder loop with no room
    // in any packet, so it would never consume a frame.
    if (fpp < 1) fpp = 1;
    btui_av_cb.fr_per_pkt = fpp;
    APPL_TRACE_DEBUG("bitpool:%d fr_per_pkt:%d", e->bitpool, fpp);
    // 8 subbands, 16 blocks, 2 channels and 2 bytes per sample make 512 bytes, so a full PCM
    // buffer holds 20 frames, about 58.05 ms of sound.
    btui_av_cb.pcm_bytes_per_frame = (UINT16)(e->n_subbands * e->n_blocks * e->n_channels * 2);
    APPL_TRACE_DEBUG("***fr_per_pkt = %d, bytes_per_fr %d ****", fpp, btui_av_cb.pcm_bytes_per_frame);

    const UINT32 fr_per_buf = 20;
    btui_av_cb.pcm_buf_size = BTUI_PCM_BUF_BYTES;
    UINT32 qmax =
        fpp < fr_per_buf ? BTUI_QUEUE_FACTOR * (fr_per_buf / fpp + fr_per_buf / 2) / fpp : BTUI_QUEUE_FACTOR;
    // 9 frames per packet give 10 * (2 + 10) / 9 = 13, and 1 frame gives 300, cut to 24. The value
    // holds until the reader's first pass, which puts 16 in its place.
    btui_av_cb.out_q_max = (UINT16)(qmax < 24 ? qmax : 24);
    APPL_TRACE_DEBUG("bytes_per_fr:%d out_q_max:%d", btui_av_cb.pcm_bytes_per_frame, btui_av_cb.out_q_max);
    btui_av_cb.clk_tick = 40000;

    // cur_codec_info is rebuilt with the changed range while sbc_last_sent keeps the negotiated
    // one, and that difference is what btui_codec_notify acts on.
    if (min_range != cfg.min_bitpool || max_range != cfg.max_bitpool) {
        APPL_TRACE_DEBUG("btui_codec_open: cur_codec_info needs to be updated with new bitpool range");
        btui_av_cb.sbc_in_use.min_bitpool = min_range;
        btui_av_cb.sbc_in_use.max_bitpool = max_range;
        tA2D_SBC_PARAMS adj = btui_av_cb.sbc_in_use;
        A2D_BldSbcInfo(A2D_MEDIA_TYPE_AUDIO, &adj, btui_av_cb.cur_codec_info);
    }
    APPL_TRACE_DEBUG("### :: codec open ::");
    APPL_TRACE_DEBUG("### mtu %d, %d bytes/frame, bitrate %d, nbr ch %d, freq %d", mtu, L, bitrate,
                     e->n_channels, SbcBitRates[freq_idx]);
}

/* ---- start, stop, close ---- */

void btui_wav_start_timer(UINT32 tick_us) {
    APPL_TRACE_DEBUG("btui_wav_start_timer");
    // With the codec running, both tasks are woken at once instead of at the next pacing step,
    // even if the timer flag is already set. While draining for a call only the flag matters, as
    // it lets the encoder task handle events.
    if (codec_started) {
        GKI_send_event(SBC_TASK, BTUI_SBC_ENCODE_EVT);
        num_pcm_bufs_to_read = 2; /* the first period reads two buffers */
        GKI_send_event(AVR_TASK, BTUI_AVR_READ_EVT);
    }
    if (timer_started) {
        APPL_TRACE_DEBUG("btui_wav_start_timer: Timer is already started!");
        return;
    }
    timer_started = 1;
    wav_timer_period = (tick_us + 500) / 1000;
    if (wav_timer_period == 0)
        APPL_TRACE_DEBUG("tick_period %d wav_timer_period %d\n", tick_us, wav_timer_period);
}

void btui_wav_stop_timer(void) {
    num_pcm_bufs_to_read = 0;
    if (!timer_started.exchange(0)) APPL_TRACE_DEBUG("btui_wav_stop_timer: Timer is already stopped!");
}

// A call while already started changes nothing, because resetting the ring under the reader and
// the encoder would lose or mix their buffers.
void btui_codec_start(void) {
    if (codec_started) return;
    APPL_TRACE_DEBUG("### btui_codec_start: codec_type %d ####", 0);
    for (int i = 0; i < BTUI_NUM_PCM_BUFS; i++) {
        pcm_buf[i].index = btui_av_cb.pcm_seq + (UINT32)i;
        pcm_buf[i].done = 1;
        pcm_buf[i].state = 0;
        pcm_buf[i].size = 0;
        pcm_buf[i].next = (i + 1) % BTUI_NUM_PCM_BUFS;
    }
    btui_codec_flush_out_q();
    staging_len = staging_pos = 0;
    p_wav_hdr = 0;
    start_refused = 0;
    // Set after the ring, queue and staging are reset, since the other tasks begin to use them as
    // soon as they see it. It must also precede btui_wav_start_timer, which sends its wake-ups
    // only when it is set.
    codec_started = 1;
    btui_wav_start_timer(btui_av_cb.clk_tick);
}

// Can be called when nothing is running. codec_started goes first so that the tasks stop using the
// ring and the socket before the socket is closed, and clearing started_sent and drain_until sends
// the pacing thread back to accepting clients.
void btui_codec_stop(void) {
    APPL_TRACE_DEBUG("### btui_codec_stop: codec_type %d ####", 0);
    start_refused = 0;
    drain_until = 0;
    codec_started = 0;
    started_sent = 0;
    btui_wav_stop_timer();
    btui_wav_close();
    btui_codec_flush_out_q();
}

void btui_codec_close(void) {
    APPL_TRACE_DEBUG("#### btui_codec_close: codec_type %d ####", 0);
    btui_codec_stop();
    codec_closing = 1;
    // The exchange lets just one call join the thread. codec_closing is set before the signal, so
    // a poll or sleep that is cut short finds it at the next check.
    if (wav_timer_thread_created.exchange(0)) {
        pthread_kill(wav_timer_thread_id, SIGINT);
        pthread_join(wav_timer_thread_id, NULL);
    }
}

// Types 0 and 1 both read the one queue. The buffer leaves the queue and belongs to the caller; an
// empty queue gives NULL.
BT_HDR* btui_codec_readbuf(UINT8 codec_type) {
    if (codec_type != 0 && codec_type != 1) {
        APPL_TRACE_DEBUG("btui_codec_readbuf: Unknown codec type");
        return NULL;
    }
    return (BT_HDR*)GKI_dequeue(&btui_av_cb.out_q);
}

void btui_codec_notify(void) {
    /* the encoder's bit pool left the configured range: the peer is told the new one */
    if (btui_av_cb.codec_kind == 1 && btui_av_is_need_reconfig()) btui_av_reconfig();
}

/* The HAL's PCM is drained while a call holds the audio path; the encoder task starts the
 * stream once the call has ended. */
static void btui_wait_for_call_end(void) {
    start_refused = 0;
    // While this bit is set the pacing thread keeps pacing although started_sent is cleared, so
    // the client's socket goes on being emptied.
    drain_until |= 1;
    started_sent = 0;
    // Needed although nothing is encoded: the encoder task ignores its events while timer_started
    // is 0, and the check that restarts the stream after the call runs from those events.
    btui_wav_start_timer(btui_av_cb.clk_tick);
    CODEC_LOGI("Timer-tick: Suspended");
}

void vmk_av_sco_status(int up) {
    APPL_TRACE_DEBUG("######### SCO LINK IS %s #########", up ? "CHANNEL UP" : "CHANNEL DOWN");
    /* only the end of a call counts as an SCO close: the gateway also reports "down" at
     * enable and at every service connection, which must not delay the next start */
    const UINT8 was = AV_WAS_SUSPENDED_BY_AG.exchange(up ? 1 : 0);
    if (!up && was) last_sco_close_timestamp = platform_monotonic_ns();
    // Covers the refusal that arrives before the call is reported; btui_codec_start_refused covers
    // the opposite order.
    if (up && start_refused) btui_wait_for_call_end();
}

void btui_codec_start_refused(void) {
    /* A HAL that connects just as a call comes up has its start sent before this side hears
     * of the voice link, and the AV module refuses it: without this the stream stayed
     * stopped after the call, the HAL's PCM drained for good. Only the PCM task's own start
     * of a connected HAL counts (a refused start from the framework is the framework's). */
    if (!started_sent || pcm_fd == -1 || codec_started) return;
    // Set before the call flag is read, while vmk_av_sco_status sets the flag before it reads
    // this. Whichever runs second therefore sees the other's word, and both seeing it does no
    // harm.
    start_refused = 1;
    if (AV_WAS_SUSPENDED_BY_AG) btui_wait_for_call_end();
}

/* ---- the PCM socket ---- */

static void btui_stop_av_for_close(void) {
    btui_codec_stop();
    // A stream the peer has suspended gets no stop request; clearing the flag is enough. Otherwise
    // the state changes before BTA_AvStop, so whatever the stop sets off already finds SUSPENDING.
    if (BTUI_LOAD(av_was_suspended_by_hs)) {
        APPL_TRACE_DEBUG("Local close on a remote suspended device");
        BTUI_STORE(av_was_suspended_by_hs, (UINT8)0);
    } else {
        BTUI_STORE(btui_av_cb.state, (UINT8)BTUI_AV_STATE_SUSPENDING);
        BTA_AvStop(TRUE);
    }
}

static int btui_wav_buffer_read(int fd, UINT8* buf, UINT32 size) {
    struct pollfd p = {fd, POLLIN, 0};
    // Waits about one period, so a silent client cannot hold the reader for longer. Timeout, close
    // and error all return 0, which ends the caller's copy loop.
    int r = poll(&p, 1, 58);
    if (r == 0) {
        APPL_TRACE_DEBUG("underrun");
        return 0;
    }
    if (r < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        // A hang-up that still has POLLIN goes on to recv, so PCM sent before the close is used.
        // The close is then met by a later call, when recv returns 0.
        if (!(p.revents & POLLIN)) {
            APPL_TRACE_DEBUG("A2dp socket closed (err %d), SUSPEND remote device", p.revents);
            btui_codec_stop();
            BTUI_STORE(btui_av_cb.state, (UINT8)BTUI_AV_STATE_SUSPENDING);
            BTA_AvStop(TRUE);
            return 0;
        }
    }
    ssize_t n = recv(fd, buf, size, 0);
    if (n == 0) {
        APPL_TRACE_DEBUG("A2dp socket closed, SUSPEND remote device");
        btui_stop_av_for_close();
        return 0;
    }
    if (n < 0) {
        fprintf(stderr, "btui_wav_buffer_read: NO data available %d\n", errno == EAGAIN);
        return 0;
    }
    if ((UINT32)n < size) APPL_TRACE_DEBUG("only read %d bytes (fd %d) out of %d\n", (int)n, fd, size);
    return (int)n;
}

// Uses up staged bytes before receiving more. With 6000 staged and 10240 wanted, it copies 6000,
// receives up to 10240, takes 4240 and leaves the rest staged. A short count means that the client
// had no more to give.
static UINT32 btui_wav_get_data(int fd, UINT8* dst, UINT32 size) {
    UINT32 got = 0;
    while (got < size) {
        if (staging_pos >= staging_len) {
            int n = btui_wav_buffer_read(fd, staging, BTUI_PCM_BUF_BYTES);
            if (n <= 0) break;
            staging_len = (UINT32)n;
            staging_pos = 0;
        }
        UINT32 take = staging_len - staging_pos;
        if (take > size - got) take = size - got;
        memcpy(dst + got, staging + staging_pos, take);
        staging_pos += take;
        got += take;
    }
    return got;
}

// Throws away about one buffer per call, so a client held during a call can keep writing at its
// normal pace. A client that closes goes through btui_codec_stop alone, with no stop request to
// the AV module.
static void btui_drain_socket(int fd) {
    APPL_TRACE_DEBUG("btui_drain_socket");
    if (fd < 0) return;
    UINT32 total = 0;
    UINT8 junk[BTUI_PCM_BUF_BYTES];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, 58);
        if (r == 0) {
            CODEC_LOGI("btui_drain_socket underrun");
            return;
        }
        if (r < 0 || ((p.revents & (POLLERR | POLLHUP)) && !(p.revents & POLLIN))) {
            CODEC_LOGI("Close detected from drain poll");
            btui_codec_stop();
            APPL_TRACE_DEBUG("no data available on pcm socket");
            return;
        }
        ssize_t n = recv(fd, junk, sizeof junk, 0);
        if (n == 0) {
            CODEC_LOGI("Close detected from drain recv");
            btui_codec_stop();
            return;
        }
        if (n < 0) return;
        total += (UINT32)n;
        APPL_TRACE_DEBUG("Draining count = %d", (int)n);
        if (total >= BTUI_PCM_BUF_BYTES) {
            APPL_TRACE_DEBUG("stop drain socket");
            return;
        }
    }
}

/* ---- the pacing thread ---- */

static void btui_sigint(int) {}

static void* btui_wav_timer_cback(void*) {
    /* not the creating task's name, which it would inherit */
    pthread_setname_np(pthread_self(), "wav_timer");
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    // The handler does nothing; it exists so that SIGINT interrupts a wait and does not end the
    // process. The thread starts with the signal blocked and unblocks it only once the handler is
    // in place.
    sa.sa_handler = btui_sigint;
    sigaction(SIGINT, &sa, NULL);
    pthread_sigmask(SIG_UNBLOCK, &set, NULL);
    UINT64 base = 0;
    BOOLEAN first = TRUE;
    while (!codec_closing) {
        // Without a client or a drain in progress the thread waits for a connection; otherwise it
        // falls through to pacing.
        if (!started_sent && !(drain_until & 1)) {
            APPL_TRACE_DEBUG("SBC_ENCODE_TASK: waiting for incoming socket connection...");
            const int listen_fd = btui_av_cb.pcm_listen_fd;
            struct pollfd p = {listen_fd, POLLIN, 0};
            int r = listen_fd >= 0 ? poll(&p, 1, 100) : -1;
            // Checked again after the wait, since btui_codec_close may have set it meanwhile. The
            // 100 ms limit on poll covers a signal that arrives just before the wait begins.
            if (codec_closing) break;
            if (r <= 0) {
                if (listen_fd < 0) platform_sleep_ms(10);
                continue;
            }
            int fd = accept(listen_fd, NULL, NULL);
            if (fd < 0) {
                /* a failed accept is not the end of streaming: wait for the next client */
                perror("accept");
                platform_sleep_ms(10);
                continue;
            }
            if (!btapp_av_pcm_peer_allowed(fd)) {
                close(fd);
                continue;
            }
            APPL_TRACE_DEBUG("SBC_ENCODE_TASK: incoming socket connection !");
            const UINT8 st = BTUI_LOAD(btui_av_cb.state);
            if (st == BTUI_AV_STATE_DISCONNECTING || codec_closing) {
                CODEC_LOGI("Detected state BTUI_AV_STATE_DISCONNECTING, close codec");
                close(fd);
                continue;
            }
            if (BTUI_LOAD(av_was_suspended_by_hs) && !isRestartOnSuspendNeeded()) {
                CODEC_LOGI("AVDTP Suspended: Close socket");
                close(fd);
                continue;
            }
            // During a call the client is kept but no start is sent: the socket is drained, and
            // btui_encode_buffers sends the start when the call is over.
            if (AV_WAS_SUSPENDED_BY_AG) {
                pcm_fd = fd;
                drain_until |= 1;
                btui_wav_start_timer(btui_av_cb.clk_tick);
                CODEC_LOGI("Timer-tick: Suspended");
            } else {
                APPL_TRACE_DEBUG("SCO not active, start stream");
                // The descriptor and started_sent are set before the start goes out, because
                // btui_codec_start_refused ignores a refusal unless it finds both.
                pcm_fd = fd;
                started_sent = 1;
                if (st == BTUI_AV_STATE_STREAMING) {
                    CODEC_LOGI("Resuming without sending A2DP_Start");
                } else {
                    const UINT64 closed = last_sco_close_timestamp;
                    // A start 200 ms after the end of a call first waits a full 500 ms; one 600 ms
                    // after goes out at once.
                    if (closed && platform_monotonic_ns() - closed <= BTUI_SCO_RESTART_GAP_NS) {
                        CODEC_LOGI("SCO closed recently. Delay AV start");
                        platform_sleep_ms(500);
                    }
                    btapp_av_start_play();
                }
            }
            BTUI_STORE(av_was_suspended_by_hs, (UINT8)0);
            // Restarts the time base, so the time spent waiting for the client is not taken for
            // lateness.
            first = TRUE;
            continue;
        }
        if (pcm_fd < 0) {
            platform_sleep_ms(2);
            continue;
        }
        // Sent while draining as well, since the reader is the one that empties the socket.
        GKI_send_event(AVR_TASK, BTUI_AVR_READ_EVT);
        const UINT64 now = platform_monotonic_ns();
        UINT64 sleep_ns;
        if (first) {
            base = now;
            sleep_ns = BTUI_PCM_PERIOD_NS;
            first = FALSE;
        } else {
            UINT64 adv = 0;
            UINT32 bufs = 1;
            sleep_ns = btui_pace_step(now - base, &adv, &bufs);
            // A 1 is not stored: the reader goes back to 1 by itself, and writing it here could
            // wipe out the 2 set by btui_wav_start_timer.
            if (bufs > 1) num_pcm_bufs_to_read = bufs;
            // Moves by whole periods and not to the current time, so small wake-up delays do not
            // add up.
            base += adv;
        }
        platform_sleep_ns(sleep_ns);
    }
    return NULL;
}

/* ---- task 4: the PCM reader ---- */

void av_src_read_task(UINT32) {
    for (;;) {
        UINT16 evt = GKI_wait(0xFFFF, 0);
        if (evt & BTUI_SHUTDOWN_EVT) break;
        if (!(evt & BTUI_AVR_READ_EVT)) continue;
        UINT32 n = num_pcm_bufs_to_read;
        for (UINT32 i = 0; i < n; i++) {
            btui_av_cb.pcm_buf_size = BTUI_PCM_BUF_BYTES;
            btui_av_cb.out_q_max = 16;
            const int fd = pcm_fd;
            if (codec_started && fd != -1) {
                tBTUI_PCM_BUF* b = &pcm_buf[p_wav_hdr];
                if (b->state != 0) break; /* the ring is full: the encoder is behind */
                UINT32 got = btui_wav_get_data(fd, b->data, btui_av_cb.pcm_buf_size);
                // An empty read leaves the slot free and the write position where it is, so the
                // next pass tries the same slot.
                if (got > 0) {
                    b->size = got;
                    b->done = 0;
                    // Written after size and data, because from this store on the encoder may
                    // claim the slot.
                    b->state = 1;
                    p_wav_hdr = b->next;
                }
            } else {
                APPL_TRACE_DEBUG("Not started yet!");
                btui_drain_socket(fd);
            }
        }
        // Sent even when no PCM was read: while draining, this event is what makes the encoder
        // task look for the end of the call.
        if (timer_started) GKI_send_event(SBC_TASK, BTUI_SBC_ENCODE_EVT);
        num_pcm_bufs_to_read = 1;
    }
    __android_log_print(ANDROID_LOG_INFO, "BTAPP_AV", "%s is exiting.", "av_src_read_task");
}

/* ---- task 3: the encoder ---- */

static void btui_release(tBTUI_PCM_BUF* b) {
    b->index = btui_av_cb.pcm_seq++;
    b->done = 1;
    // Comes last, as the reader may refill the slot as soon as it sees 0.
    b->state = 0;
}

static void btui_queue_pkt(BT_HDR* p) {
    const tSBC_ENCODER* e = &btui_av_cb.encoder;
    // The sample count goes in before the packet is queued, since another task may take it right
    // after. 9 frames of 16 blocks and 8 subbands make 1152 samples.
    p->event = (UINT16)(p->layer_specific * e->n_blocks * e->n_subbands);
    GKI_enqueue(&btui_av_cb.out_q, p);
    APPL_TRACE_DEBUG("que-count = %d\n", btui_av_cb.out_q.count);
}

// With the codec stopped, this sends the start that a call held back and empties the queue. With
// it running, it encodes filled slots until none is left, then reports waiting packets to the AV
// module.
static void btui_encode_buffers(void) {
    if (!codec_started) {
        if ((drain_until & 1) && !AV_WAS_SUSPENDED_BY_AG) {
            CODEC_LOGI("SBC_ENCODE_TASK: Clearing Draining");
            drain_until &= ~1u;
            btapp_av_start_play();
            started_sent = 1;
        }
        btui_codec_flush_out_q();
        return;
    }
    for (;;) {
        tBTUI_PCM_BUF* b = NULL;
        // The scan starts at the slot the reader fills next, so the oldest filled slot is met
        // first. With slots 0 and 1 filled and the position at 2, it passes 2 to 5 and claims 0.
        const int start = p_wav_hdr;
        for (int k = 0; k < BTUI_NUM_PCM_BUFS; k++) {
            tBTUI_PCM_BUF* c = &pcm_buf[(start + k) % BTUI_NUM_PCM_BUFS];
            // Set again for each slot, because a failed exchange overwrites it with the state it
            // found.
            UINT32 filled = 1;
            if (c->state.compare_exchange_strong(filled, 2)) {
                b = c;
                break;
            }
        }
        if (b == NULL) break;
        // A stop can come from another thread between two buffers, so it is checked for each one;
        // the claimed slot has to be released or it would be lost to the ring.
        if (codec_closing || !codec_started) {
            btui_release(b);
            btui_codec_flush_out_q();
            return;
        }
        // A buffer filled only in part, after an underrun or a close, is dropped and not encoded.
        if (b->size != btui_av_cb.pcm_buf_size) {
            btui_release(b);
            continue;
        }
        // At the limit the three oldest packets go, so a slow link costs a short gap in the sound
        // and not a growing delay. At 16 queued packets 13 remain.
        if (btui_av_cb.out_q.count >= btui_av_cb.out_q_max) {
            APPL_TRACE_DEBUG("sbc_encode_task: outq.count(%d) > out_q_max(%d)\n", btui_av_cb.out_q.count,
                             btui_av_cb.out_q_max);
            CODEC_LOGI("Congested: making space for new data");
            for (int k = 0; k < 3; k++) {
                void* p = GKI_dequeue(&btui_av_cb.out_q);
                if (p) GKI_freebuf(p);
            }
        }
        tSBC_ENCODER* e = &btui_av_cb.encoder;
        // 10240 bytes at 512 per frame give 20 frames; with 9 frames per packet they leave as
        // packets of 9, 9 and 2.
        UINT32 frames = b->size / btui_av_cb.pcm_bytes_per_frame;
        const int16_t* pcm = (const int16_t*)b->data;
        BT_HDR* pkt = NULL;
        while (frames > 0) {
            if (pkt == NULL) {
                pkt = (BT_HDR*)GKI_getpoolbuf(btui_av_cb.pool_id);
                if (pkt == NULL) {
                    // The rest of this PCM buffer is given up. pkt is NULL here, so nothing
                    // half-built reaches the queue, and the slot is still released below.
                    CODEC_LOGE("Out of GKI buffers");
                    break;
                }
                pkt->len = 0;
                pkt->offset = btui_av_cb.pkt_offset;
                pkt->layer_specific = 0;
            }
            const UINT32 room = (UINT32)(btui_av_cb.fr_per_pkt - pkt->layer_specific);
            const UINT32 n = frames < room ? frames : room;
            /* the n frames in one call, straight after the packet's payload so far */
            e->pcm_in = pcm;
            e->frames_now = (UINT8)n;
            // Frames are written straight behind those already in the packet, so several encoder
            // calls can fill one packet without copying.
            e->out_base = BT_HDR_DATA(pkt) + pkt->offset + pkt->len;
            SBC_Encoder(e);
            pcm = e->pcm_pos;
            pkt->len = (UINT16)(pkt->len + (e->out_pos - e->out_base));
            pkt->layer_specific = (UINT16)(pkt->layer_specific + n);
            frames -= n;
            if (pkt->layer_specific >= btui_av_cb.fr_per_pkt) {
                btui_queue_pkt(pkt);
                pkt = NULL;
            }
        }
        btui_release(b);
        // A packet that is not full goes out with the end of its PCM buffer and is not held for
        // the next one. The release before it is fine, as the packet already contains the encoded
        // bytes.
        if (pkt != NULL) btui_queue_pkt(pkt);
    }
    // While the peer has suspended the stream, packets are thrown away and not announced, so no
    // old sound waits in the queue for a resume.
    if (BTUI_LOAD(av_was_suspended_by_hs)) {
        CODEC_LOGI("sbc codec drop packets due to remote suspend");
        btui_codec_flush_out_q();
    } else if (btui_av_cb.out_q.count > 0) {
        bta_av_audio_codec_callback(1);
    }
}

void sbc_encode_task(UINT32) {
    for (;;) {
        UINT16 evt = GKI_wait(0xFFFF, 0);
        if (evt & BTUI_SHUTDOWN_EVT) break;
        if ((evt & BTUI_SBC_ENCODE_EVT) && timer_started) btui_encode_buffers();
        if (evt & BTUI_SBC_START_PACING_EVT) {
            if (wav_timer_thread_created) continue;
            // Cleared before the thread is created, because its loop ends as soon as it finds this
            // set.
            codec_closing = 0;
            sigset_t set, old;
            sigemptyset(&set);
            sigaddset(&set, SIGINT);
            // A new thread inherits the signal mask, so SIGINT stays blocked in it until its
            // handler is installed; this task's own mask is put back afterwards.
            pthread_sigmask(SIG_BLOCK, &set, &old);
            pthread_attr_t attr;
            pthread_attr_init(&attr);
            int r = pthread_create(&wav_timer_thread_id, &attr, btui_wav_timer_cback, NULL);
            pthread_attr_destroy(&attr);
            pthread_sigmask(SIG_SETMASK, &old, NULL);
            if (r != 0) {
                APPL_TRACE_ERROR("pthread_create failed!\n\r");
                break;
            }
            /* real-time when allowed; the phone's daemon may, a test run mostly may not */
            struct sched_param sp;
            sp.sched_priority = 13;
            pthread_setschedparam(wav_timer_thread_id, SCHED_FIFO, &sp);
            // Set only after the thread id is valid, as btui_codec_close signals and joins that id
            // when it finds this flag.
            wav_timer_thread_created = 1;
        }
    }
    APPL_TRACE_DEBUG("SBC TASK: EXITING TASK");
}
