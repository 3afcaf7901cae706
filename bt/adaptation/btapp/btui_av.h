/*
 * The AV adaptation's state block, shared by the AV adaptation, the A2DP call-outs and
 * the streaming tasks, and the streaming code's entry points that the call-outs use.
 */
#ifndef BTUI_AV_H
#define BTUI_AV_H

#include "bt_types.h"
#include "bta_av_api.h"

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
} tBTUI_AV_CB;

extern tBTUI_AV_CB btui_av_cb;

/* The AV adaptation's open-on-remote-control timer and held open event, which the
 * remote-control adaptation looks at to hold back a PLAY. */
#include "gki.h"
extern TIMER_LIST_ENT tle_av_open_on_rc;
extern BT_HDR* btui_av_pending_evt;
#define BTUI_AV_STATE_ACCEPTING 9

/* the streaming code's side, called by the call-outs in the stack task */
void btui_codec_init(void);
void btui_av_sbc_codec_init(UINT8* p_codec_info, UINT16 mtu);
void btui_codec_start(void);
void btui_codec_stop(void);
void btui_codec_close(void);
/* the next queued media packet of the codec type, or null; its event field holds its
 * sample count and its layer_specific its frame count */
BT_HDR* btui_codec_readbuf(UINT8 codec_type);

#endif
