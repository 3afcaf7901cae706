/*
 * SBC source path helpers: PCM rate conversion by sample repetition into 16-bit stereo,
 * and the SBC media payload header in front of a media packet.
 *
 * One converter state, used by whichever task feeds the encoder; not thread-safe.
 */
#ifndef BTA_AV_SBC_H
#define BTA_AV_SBC_H

#include "a2d_api.h"
#include "bt_types.h"

typedef int(tBTA_AV_SBC_ACT)(void* p_src, void* p_dst, UINT32 src_samples, UINT32 dst_samples, UINT32* p_ret);

typedef struct {
    INT32 cur_pos; /* carried accumulator: -1 after set-up, 0 nothing pending */
    INT32 src_sps;
    INT32 dst_sps;
    tBTA_AV_SBC_ACT* p_act;
    UINT16 bits;
    UINT16 n_channels;
    INT16 last_l;
    INT16 last_r;
    UINT8 div; /* source bytes per source frame */
} tBTA_AV_SBC_UPS_CB;

extern tBTA_AV_SBC_UPS_CB bta_av_sbc_ups_cb;

/* Selects the conversion for the source format (bits 8 or 16, channels 1 or 2). */
void bta_av_sbc_init_up_sample(UINT32 src_sps, UINT32 dst_sps, UINT16 bits, UINT16 n_channels);

/* Converts from src (src_samples bytes) into dst (room for dst_samples bytes, whole
 * 4-byte output frames); returns the bytes written, *p_ret the source bytes used. */
int bta_av_sbc_up_sample(void* p_src, void* p_dst, UINT32 src_samples, UINT32 dst_samples, UINT32* p_ret);

/* The four conversions; sample counts are in source frames and destination units. */
int bta_av_sbc_up_sample_16s(void* p_src, void* p_dst, UINT32 src_samples, UINT32 dst_samples, UINT32* p_ret);
int bta_av_sbc_up_sample_16m(void* p_src, void* p_dst, UINT32 src_samples, UINT32 dst_samples, UINT32* p_ret);
int bta_av_sbc_up_sample_8s(void* p_src, void* p_dst, UINT32 src_samples, UINT32 dst_samples, UINT32* p_ret);
int bta_av_sbc_up_sample_8m(void* p_src, void* p_dst, UINT32 src_samples, UINT32 dst_samples, UINT32* p_ret);

/* Puts the one-byte payload header (unfragmented, frame count) before the payload. */
void bta_av_sbc_bld_hdr(BT_HDR* p_buf, UINT16 fr_per_pkt);

/* Codec errors of a configuration set by the peer, beside those of a2d_api.h. */
#define A2D_NS_SAMP_FREQ 0xC4
#define A2D_NS_CH_MODE 0xC6
#define A2D_NS_SUBBANDS 0xC8
#define A2D_NS_ALLOC_MTHD 0xCA
#define A2D_NS_MIN_BITPOOL 0xCC
#define A2D_NS_MAX_BITPOOL 0xCE

/* The SBC configuration for a peer sink's capability element p_peer, written over it:
 * p_pref's single values, each of which the peer must support, and the narrower bit-pool
 * range. 0, a parse error of the element, or A2D_FAIL (10) when no configuration fits.
 * p_cap is not consulted. */
UINT8 bta_av_sbc_cfg_for_cap(UINT8* p_peer, tA2D_SBC_PARAMS* p_cap, tA2D_SBC_PARAMS* p_pref);
/* 0 when the configuration element p_cfg lies within p_cap, else the codec error. */
UINT8 bta_av_sbc_cfg_in_cap(UINT8* p_cfg, tA2D_SBC_PARAMS* p_cap);

#endif
