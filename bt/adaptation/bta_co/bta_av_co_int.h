/* The A2DP call-outs' peer sink table, for the call-outs and their tests. */
#ifndef BTA_AV_CO_INT_H
#define BTA_AV_CO_INT_H

#include "a2d_api.h"
#include "avdt_api.h"
#include "bt_types.h"

#define BTA_AV_CO_NUM_SNK 5
#define BTA_AV_CO_SEPS_PER_PEER 2

typedef struct {
    UINT8 codec_info[AVDT_CODEC_SIZE]; /* as the peer sent it */
    UINT8 seid;
    UINT8 sep_idx; /* in the discovery result */
} tBTA_AV_CO_SEP;

typedef struct {
    BD_ADDR addr;
    tBTA_AV_CO_SEP sep[BTA_AV_CO_SEPS_PER_PEER];
    UINT8 num_seps; /* end points the peer reported */
    UINT8 num_snk;  /* sinks among them */
    UINT8 good;     /* SBC sinks that accepted our preference */
    UINT8 count;    /* entries stored */
    UINT8 saved_count;
} tBTA_AV_CO_SNK;

extern tBTA_AV_CO_SNK bta_av_co_snk[BTA_AV_CO_NUM_SNK];
extern UINT8 bta_av_co_snk_idx;
extern UINT8 bta_av_co_inc;
extern UINT8 bta_av_co_sep_info_idx_temp;
extern const tA2D_SBC_PARAMS bta_av_co_sbc_cap;

#endif
