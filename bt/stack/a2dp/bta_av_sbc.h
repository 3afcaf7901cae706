/*
 * SBC source path helpers: PCM rate conversion by sample repetition into 16-bit stereo,
 * and the SBC media payload header in front of a media packet.
 *
 * One converter state, used by whichever task feeds the encoder; not thread-safe.
 */
#ifndef BTA_AV_SBC_H
#define BTA_AV_SBC_H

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

#endif
