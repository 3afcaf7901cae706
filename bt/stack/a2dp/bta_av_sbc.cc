/* PCM up-sampling by sample repetition and the SBC media payload header.
 *
 * Every source frame is emitted once and then repeated while the accumulator stays
 * positive: it gains the destination rate per source frame and loses the source rate
 * per output frame, so a frame comes out about dst/src times with the remainder
 * carried on. cur_pos keeps that accumulator between calls as "destination rate +
 * remainder": above the destination rate the last frame still owes repeats, at or
 * below it the remainder is the head start of the next frame. */
#include "bta_av_sbc.h"

#include <string.h>

#include "a2d_api.h"
#include "bt_trace.h"

tBTA_AV_SBC_UPS_CB bta_av_sbc_ups_cb;

typedef struct {
    UINT8* out;
    UINT32 units;   /* destination units left */
    UINT32 per_out; /* units per output frame */
    int written;    /* bytes */
} tUPS_DST;

static inline BOOLEAN ups_room(const tUPS_DST* d) {
    return d->units >= d->per_out;
}

static inline void ups_emit(tUPS_DST* d) {
    const UINT16 l = (UINT16)bta_av_sbc_ups_cb.last_l, r = (UINT16)bta_av_sbc_ups_cb.last_r;
    d->out[0] = (UINT8)l;
    d->out[1] = (UINT8)(l >> 8);
    d->out[2] = (UINT8)r;
    d->out[3] = (UINT8)(r >> 8);
    d->out += 4;
    d->units -= d->per_out;
    d->written += 4;
}

/* The loop shared by the four conversions; `load` turns source frame i into last_l/last_r. */
template <typename Load>
static int ups_run(UINT8* src, void* p_dst, UINT32 src_frames, UINT32 dst_units, UINT32 per_out, UINT32 div,
                   UINT32* p_ret, Load load) {
    tBTA_AV_SBC_UPS_CB* cb = &bta_av_sbc_ups_cb;
    const INT32 S = cb->src_sps, D = cb->dst_sps;
    tUPS_DST d = {(UINT8*)p_dst, dst_units, per_out, 0};
    INT32 e = D; /* accumulator start of the next source frame */

    if (cb->cur_pos > D) {
        /* Repeats the last frame still owes from the previous call. */
        INT32 acc = cb->cur_pos - D;
        while (ups_room(&d) && acc > 0) {
            acc -= S;
            ups_emit(&d);
        }
        if (acc > 0) {
            cb->cur_pos = D + acc;
            *p_ret = 0;
            return d.written;
        }
        e = D + acc;
    } else if (cb->cur_pos > 0) {
        e = cb->cur_pos;
    }

    UINT32 used = 0;
    INT32 f = 0;
    BOOLEAN any = FALSE;
    while (used < src_frames && ups_room(&d)) {
        load(src + used * div);
        ++used;
        f = e - S;
        ups_emit(&d);
        while (ups_room(&d) && f > 0) {
            f -= S;
            ups_emit(&d);
        }
        /* At or above the destination rate nothing is repeated; keep f bounded. */
        if (f < -S) f = -S;
        e = D + f;
        any = TRUE;
    }
    if (any)
        cb->cur_pos = (f == 0) ? 0 : D + f;
    else
        cb->cur_pos = (e > 0 && e != D) ? e : 0; /* nothing new: keep the head start */
    *p_ret = used * div;
    return d.written;
}

static inline INT16 ups_s16(const UINT8* p) {
    return (INT16)(UINT16)(p[0] | (p[1] << 8));
}
static inline INT16 ups_u8(UINT8 v) {
    return (INT16)((v - 128) * 256);
}

int bta_av_sbc_up_sample_16s(void* p_src, void* p_dst, UINT32 src_samples, UINT32 dst_samples,
                             UINT32* p_ret) {
    return ups_run((UINT8*)p_src, p_dst, src_samples, dst_samples, 1, 4, p_ret, [](const UINT8* p) {
        bta_av_sbc_ups_cb.last_l = ups_s16(p);
        bta_av_sbc_ups_cb.last_r = ups_s16(p + 2);
    });
}

int bta_av_sbc_up_sample_16m(void* p_src, void* p_dst, UINT32 src_samples, UINT32 dst_samples,
                             UINT32* p_ret) {
    return ups_run((UINT8*)p_src, p_dst, src_samples, dst_samples, 2, 2, p_ret,
                   [](const UINT8* p) { bta_av_sbc_ups_cb.last_l = bta_av_sbc_ups_cb.last_r = ups_s16(p); });
}

int bta_av_sbc_up_sample_8s(void* p_src, void* p_dst, UINT32 src_samples, UINT32 dst_samples, UINT32* p_ret) {
    return ups_run((UINT8*)p_src, p_dst, src_samples, dst_samples, 2, 2, p_ret, [](const UINT8* p) {
        bta_av_sbc_ups_cb.last_l = ups_u8(p[0]);
        bta_av_sbc_ups_cb.last_r = ups_u8(p[1]);
    });
}

int bta_av_sbc_up_sample_8m(void* p_src, void* p_dst, UINT32 src_samples, UINT32 dst_samples, UINT32* p_ret) {
    return ups_run((UINT8*)p_src, p_dst, src_samples, dst_samples, 4, 1, p_ret, [](const UINT8* p) {
        bta_av_sbc_ups_cb.last_l = bta_av_sbc_ups_cb.last_r = ups_u8(p[0]);
    });
}

void bta_av_sbc_init_up_sample(UINT32 src_sps, UINT32 dst_sps, UINT16 bits, UINT16 n_channels) {
    tBTA_AV_SBC_UPS_CB* cb = &bta_av_sbc_ups_cb;
    cb->cur_pos = -1;
    cb->src_sps = (INT32)src_sps;
    cb->dst_sps = (INT32)dst_sps;
    cb->bits = bits;
    cb->n_channels = n_channels;
    cb->last_l = cb->last_r = 0;
    if (n_channels == 1) {
        if (bits == 8) {
            cb->p_act = bta_av_sbc_up_sample_8m;
            cb->div = 1;
        } else {
            cb->p_act = bta_av_sbc_up_sample_16m;
            cb->div = 2;
        }
    } else {
        if (bits == 8) {
            cb->p_act = bta_av_sbc_up_sample_8s;
            cb->div = 2;
        } else {
            cb->p_act = bta_av_sbc_up_sample_16s;
            cb->div = 4;
        }
    }
}

int bta_av_sbc_up_sample(void* p_src, void* p_dst, UINT32 src_samples, UINT32 dst_samples, UINT32* p_ret) {
    tBTA_AV_SBC_UPS_CB* cb = &bta_av_sbc_ups_cb;
    if (cb->p_act == NULL || cb->src_sps <= 0 || cb->dst_sps <= 0) {
        *p_ret = 0;
        return 0;
    }
    return cb->p_act(p_src, p_dst, src_samples / cb->div, dst_samples / cb->div, p_ret);
}

void bta_av_sbc_bld_hdr(BT_HDR* p_buf, UINT16 fr_per_pkt) {
    /* The header goes into the room the packet keeps before its payload. */
    if (p_buf == NULL || p_buf->offset == 0) {
        LogMsg(LOGMSG_WORD(LOGMSG_LAYER_NONE, LOGMSG_ORG_APPL, LOGMSG_SEV_ERROR),
               "bta_av_sbc_bld_hdr: no room for the media payload header");
        return;
    }
    p_buf->offset -= 1;
    p_buf->len += 1;
    A2D_BldSbcMplHdr(BT_HDR_DATA(p_buf) + p_buf->offset, FALSE, FALSE, FALSE, (UINT8)fr_per_pkt);
}

/* The configuration for a peer sink: our preferred single value of each field, which
 * the peer must support, and the narrower of the two bit-pool ranges. */
UINT8 bta_av_sbc_cfg_for_cap(UINT8* p_peer, tA2D_SBC_PARAMS* p_cap, tA2D_SBC_PARAMS* p_pref) {
    (void)p_cap;
    tA2D_SBC_PARAMS peer;
    tA2D_STATUS status = A2D_ParsSbcInfo(&peer, p_peer, TRUE);
    if (status != A2D_SUCCESS) return status;

    UINT8 result = A2D_SUCCESS;
    if ((p_pref->ch_mode & peer.ch_mode) == 0) {
        APPL_TRACE_ERROR("bta_av_sbc_cfg_for_cap: ch_mode(0x%02X) not supported", p_pref->ch_mode);
        result = A2D_FAIL;
    } else if ((p_pref->samp_freq & peer.samp_freq) == 0) {
        APPL_TRACE_ERROR("bta_av_sbc_cfg_for_cap: samp_freq(0x%02X) not supported", p_pref->samp_freq);
        result = A2D_FAIL;
    } else if ((p_pref->block_len & peer.block_len) == 0) {
        APPL_TRACE_ERROR("bta_av_sbc_cfg_for_cap: block_len(0x%02X) not supported", p_pref->block_len);
        result = A2D_FAIL;
    } else if ((p_pref->num_subbands & peer.num_subbands) == 0) {
        APPL_TRACE_ERROR("bta_av_sbc_cfg_for_cap: num_subbands(0x%02X) not supported", p_pref->num_subbands);
        result = A2D_FAIL;
    } else if ((p_pref->alloc_mthd & peer.alloc_mthd) == 0) {
        APPL_TRACE_ERROR("bta_av_sbc_cfg_for_cap: alloc_mthd(0x%02X) not supported", p_pref->alloc_mthd);
        result = A2D_FAIL;
    }
    if (result != A2D_SUCCESS) return result;

    tA2D_SBC_PARAMS cfg = *p_pref;
    cfg.max_bitpool = (p_pref->max_bitpool != 0 && p_pref->max_bitpool < peer.max_bitpool)
                          ? p_pref->max_bitpool
                          : peer.max_bitpool;
    cfg.min_bitpool = (p_pref->min_bitpool != 0 && p_pref->min_bitpool > peer.min_bitpool)
                          ? p_pref->min_bitpool
                          : peer.min_bitpool;
    /* built aside so that a configuration the builder refuses leaves the peer's element */
    UINT8 built[A2D_SBC_INFO_LEN];
    memcpy(built, p_peer, sizeof(built));
    /* A range the builder refuses (a peer minimum above our maximum) is no configuration:
     * answering success would send the peer's capabilities as one. */
    if (A2D_BldSbcInfo(A2D_MEDIA_TYPE_AUDIO, &cfg, built) != A2D_SUCCESS) return A2D_FAIL;
    memcpy(p_peer, built, sizeof(built));
    return A2D_SUCCESS;
}

/* Checks a configuration the peer set against our capability. */
UINT8 bta_av_sbc_cfg_in_cap(UINT8* p_cfg, tA2D_SBC_PARAMS* p_cap) {
    tA2D_SBC_PARAMS cfg;
    tA2D_STATUS status = A2D_ParsSbcInfo(&cfg, p_cfg, FALSE);
    if (status != A2D_SUCCESS) return status;
    if ((cfg.samp_freq & p_cap->samp_freq) == 0) return A2D_NS_SAMP_FREQ;
    if ((cfg.ch_mode & p_cap->ch_mode) == 0) return A2D_NS_CH_MODE;
    if ((cfg.block_len & p_cap->block_len) == 0) return A2D_BAD_BLOCK_LEN;
    if ((cfg.num_subbands & p_cap->num_subbands) == 0) return A2D_NS_SUBBANDS;
    if ((cfg.alloc_mthd & p_cap->alloc_mthd) == 0) return A2D_NS_ALLOC_MTHD;
    if (cfg.max_bitpool > p_cap->max_bitpool) return A2D_NS_MAX_BITPOOL;
    if (cfg.min_bitpool < p_cap->min_bitpool) return A2D_NS_MIN_BITPOOL;
    return A2D_SUCCESS;
}
