/*
 * The A2DP call-outs that the AV module asks about codec matters, and the call-ins
 * through which they answer. Everything here runs in the stack task.
 */
#ifndef BTA_AV_CO_H
#define BTA_AV_CO_H

#include "bt_types.h"
#include "bta_av_api.h"

typedef BOOLEAN(tBTA_AV_CO_INIT)(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect,
                                 UINT8* p_protect_info, UINT8 index);
typedef void(tBTA_AV_CO_DISC_RES)(tBTA_AV_HNDL hndl, UINT8 num_seps, UINT8 num_snk, BD_ADDR addr);
typedef UINT8(tBTA_AV_CO_GETCFG)(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type, UINT8* p_codec_info,
                                 UINT8* p_sep_info_idx, UINT8 seid, UINT8* p_num_protect,
                                 UINT8* p_protect_info);
typedef void(tBTA_AV_CO_SETCFG)(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type, UINT8* p_codec_info, UINT8 seid,
                                BD_ADDR addr, UINT8 num_protect, UINT8* p_protect_info);
typedef void(tBTA_AV_CO_OPEN)(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type, UINT8* p_codec_info, UINT16 mtu);
typedef void(tBTA_AV_CO_CLOSE)(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type, UINT16 mtu);
typedef void(tBTA_AV_CO_START)(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type);
typedef void(tBTA_AV_CO_STOP)(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type);
typedef void*(tBTA_AV_CO_DATAPATH)(tBTA_AV_CODEC codec_type, UINT32* p_len, UINT32* p_timestamp);
typedef void(tBTA_AV_CO_DELAY)(tBTA_AV_HNDL hndl, UINT16 delay);

typedef struct {
    tBTA_AV_CO_INIT* init;
    tBTA_AV_CO_DISC_RES* disc_res;
    tBTA_AV_CO_GETCFG* getcfg;
    tBTA_AV_CO_SETCFG* setcfg;
    tBTA_AV_CO_OPEN* open;
    tBTA_AV_CO_CLOSE* close;
    tBTA_AV_CO_START* start;
    tBTA_AV_CO_STOP* stop;
    tBTA_AV_CO_DATAPATH* data;
    tBTA_AV_CO_DELAY* delay;
} tBTA_AV_CO_FUNCS;

extern const tBTA_AV_CO_FUNCS bta_av_a2d_cos;

BOOLEAN bta_av_co_audio_init(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect,
                             UINT8* p_protect_info, UINT8 index);
void bta_av_co_audio_disc_res(tBTA_AV_HNDL hndl, UINT8 num_seps, UINT8 num_snk, BD_ADDR addr);
UINT8 bta_av_co_audio_getconfig(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type, UINT8* p_codec_info,
                                UINT8* p_sep_info_idx, UINT8 seid, UINT8* p_num_protect,
                                UINT8* p_protect_info);
void bta_av_co_audio_setconfig(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type, UINT8* p_codec_info, UINT8 seid,
                               BD_ADDR addr, UINT8 num_protect, UINT8* p_protect_info);
void bta_av_co_audio_open(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type, UINT8* p_codec_info, UINT16 mtu);
void bta_av_co_audio_close(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type, UINT16 mtu);
void bta_av_co_audio_start(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type);
void bta_av_co_audio_stop(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type);
void* bta_av_co_audio_src_data_path(tBTA_AV_CODEC codec_type, UINT32* p_len, UINT32* p_timestamp);
void bta_av_co_audio_delay(tBTA_AV_HNDL hndl, UINT16 delay);
void bta_av_co_audio_drop(tBTA_AV_HNDL hndl);
UINT8 bta_av_co_get_sep_info_idx(tBTA_AV_CODEC codec_type);
void bta_av_audio_codec_callback(int event);

/* call-ins */
void bta_av_ci_setconfig(tBTA_AV_HNDL hndl, UINT8 err_code, UINT8 category, UINT8 num_seid, UINT8* p_seid,
                         BOOLEAN recfg_needed);
void bta_av_ci_src_data_ready(tBTA_AV_CHNL chnl);

#endif
