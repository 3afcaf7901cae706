/*
 * The AV adaptation's state block, shared by the AV adaptation, the A2DP call-outs and
 * the streaming tasks, and the streaming code's entry points that the call-outs use.
 */
#ifndef BTUI_AV_H
#define BTUI_AV_H

#include "a2d_api.h"
#include "bt_types.h"
#include "bta_av_api.h"
#include "gki.h"
#include "sbc_encoder.h"

#define BTUI_AV_CODEC_INFO_LEN 10

typedef struct {
    tBTA_AV_CHNL chnl;
    tBTA_AV_HNDL hndl;
    UINT8 state;
    /* codec choice, kept by the call-outs */
    UINT8 cur_codec_info[BTUI_AV_CODEC_INFO_LEN];
    UINT8 saved_sbc_cfg[BTUI_AV_CODEC_INFO_LEN];
    UINT8 sel_sep_idx;
    UINT8 codec_mode; /* 0 SBC, 1 MPEG-1,2 */
    UINT8 codec_kind; /* 1 SBC, 3 MPEG-1,2 */
    UINT8 codec_idx;
    UINT8 ci_hndl;
    UINT32 media_timestamp; /* samples sent since open */

    /* the adaptation's */
    UINT8 rmt_lmp_ver;
    UINT16 rmt_mfr;
    UINT16 rmt_lmp_subver;
    int pcm_listen_fd;
    UINT8 sep_idx;

    /* the streaming code's (vmk_av_codec) */
    UINT16 fr_per_pkt;
    UINT16 pcm_bytes_per_frame;
    UINT8 pool_id;
    UINT16 pkt_offset;
    UINT32 pcm_buf_size;
    UINT32 pcm_seq;
    UINT16 out_q_max;
    tGKI_QUEUE out_q;
    UINT32 clk_tick; /* us */
    UINT8 upsample;
    UINT16 mtu;
    UINT16 bitrate;
    tSBC_ENCODER encoder;
    tA2D_SBC_PARAMS sbc_in_use;
    tA2D_SBC_PARAMS sbc_peer_default;
    tA2D_SBC_PARAMS sbc_last_sent;
    UINT8 codec_state;
    UINT8 pref_codec;
} tBTUI_AV_CB;

extern tBTUI_AV_CB btui_av_cb;

/* The AV adaptation's open-on-remote-control timer and held open event, which the
 * remote-control adaptation looks at to hold back a PLAY. */
#include "gki.h"
extern TIMER_LIST_ENT tle_av_open_on_rc;
extern BT_HDR* btui_av_pending_evt;
#define BTUI_AV_STATE_ACCEPTING 9

/* adaptation states */
#define BTUI_AV_STATE_IDLE 0
#define BTUI_AV_STATE_OPEN 1
#define BTUI_AV_STATE_STREAMING 4
#define BTUI_AV_STATE_CLOSING 5
#define BTUI_AV_STATE_SUSPENDED 6
#define BTUI_AV_STATE_DISCONNECTING 8
#define BTUI_AV_STATE_SUSPENDING 10

/* the streaming code's side, called by the call-outs in the stack task */
void btui_codec_init(void);
void btui_av_sbc_codec_init(UINT8* p_codec_info, UINT16 mtu);
void btui_codec_start(void);
void btui_codec_stop(void);
/* The AV module refused a start; the PCM task's own waits for the end of a call. */
void btui_codec_start_refused(void);
void btui_codec_close(void);
/* the next queued media packet of the codec type, or null; its event field holds its
 * sample count and its layer_specific its frame count */
BT_HDR* btui_codec_readbuf(UINT8 codec_type);

/* ---- streaming (vmk_av_codec) ---- */
#define BTUI_PCM_PERIOD_NS 58049846ULL
#define BTUI_PCM_BUF_BYTES 10240
#define BTUI_NUM_PCM_BUFS 6
#define BTUI_SBC_ENCODE_EVT 0x0800
#define BTUI_SBC_START_PACING_EVT 0x1000
#define BTUI_AVR_READ_EVT 0x2000

/* One pacing step: elapsed ns since the base time (not the first pass). Returns the sleep;
 * *p_advance is how far the base moves, *p_bufs the PCM buffers the next read takes. */
UINT64 btui_pace_step(UINT64 elapsed, UINT64* p_advance, UINT32* p_bufs);
void btui_codec_notify(void);
void vmk_av_sco_status(int up);
void btui_wav_start_timer(UINT32 tick_us);
void btui_wav_stop_timer(void);
void btui_codec_flush_out_q(void);
/* the AV adaptation's, used by the streaming code */
void btapp_av_start_play(void);
/* TRUE when the bit-pool range or the sampling frequency in use differs from the one last
 * sent to the peer; the reconfiguration sends the one in use */
BOOLEAN btui_av_is_need_reconfig(void);
void btui_av_reconfig(void);
BOOLEAN isRestartOnSuspendNeeded(void);
extern UINT8 av_was_suspended_by_hs;
/* TRUE when the PCM socket's client is one of the users that may feed it */
BOOLEAN btapp_av_pcm_peer_allowed(int fd);

/* Words that the pacing thread, the reader and encoder tasks and the stack task share are
 * read and written whole, atomically. */
#define BTUI_LOAD(x) __atomic_load_n(&(x), __ATOMIC_SEQ_CST)
#define BTUI_STORE(x, v) __atomic_store_n(&(x), (v), __ATOMIC_SEQ_CST)

#endif
