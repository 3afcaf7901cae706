/*
 * A2DP support: codec information elements (SBC, MPEG-1,2 Audio, MPEG-2,4 AAC), the
 * SBC media payload header, the A2DP service record and the search for a peer's one.
 *
 * Stateless helpers callable from any task, except A2D_FindService, which runs in the
 * stack task and reports once through its callback. Results are the codes below.
 *
 * Element layouts (byte 0 is LOSC, the bytes that follow it):
 *   SBC (7 bytes):  6 | media type | 0 | freq(7-4) mode(3-0) | blocks(7-4) subbands(3-2)
 *                   alloc(1-0) | min bit pool | max bit pool
 *   MPEG-1,2 (7):   6 | media type | 1 | layer(7-5) crc(4) mode(3-0) | mpf(6) freq(5-0) |
 *                   vbr(7) bit rate(14-8) | bit rate(7-0)
 *   MPEG-2,4 (9):   8 | media type | 2 | object type | freq(15-8) | freq(7-4) channels(3-2) |
 *                   vbr(7) bit rate(22-16) | bit rate(15-8) | bit rate(7-0)
 * The caller's element buffer holds at least LOSC + 1 bytes (AVDTP keeps codec
 * information in fixed 10-byte arrays).
 */
#ifndef A2D_API_H
#define A2D_API_H

#include "bt_types.h"
#include "sdp_api.h"

typedef UINT8 tA2D_STATUS;

#define A2D_SUCCESS 0
#define A2D_FAIL 0x0A
#define A2D_BUSY 0x0B
#define A2D_INVALID_PARAMS 0x0C
#define A2D_WRONG_CODEC 0x0D
#define A2D_BAD_SAMP_FREQ 0xC3
#define A2D_BAD_CH_MODE 0xC5
#define A2D_BAD_SUBBANDS 0xC7
#define A2D_BAD_ALLOC_MTHD 0xC9
#define A2D_BAD_MIN_BITPOOL 0xCB
#define A2D_BAD_MAX_BITPOOL 0xCD
#define A2D_BAD_LAYER 0xCF
#define A2D_BAD_BIT_RATE 0xD4
#define A2D_BAD_OBJ_TYPE 0xD6
#define A2D_BAD_CHANNEL 0xD8
#define A2D_BAD_BLOCK_LEN 0xDD

#define A2D_MEDIA_TYPE_AUDIO 0x00
#define A2D_MEDIA_CT_SBC 0x00
#define A2D_MEDIA_CT_M12 0x01
#define A2D_MEDIA_CT_M24 0x02

#define A2D_SET_ZERO_BIT 0
#define A2D_SET_ONE_BIT 1
#define A2D_SET_MULTL_BIT 2

#define A2D_SBC_INFO_LEN 7
#define A2D_M12_INFO_LEN 7
#define A2D_M24_INFO_LEN 9

/* SBC */
#define A2D_SBC_IE_SAMP_FREQ_MSK 0xF0
#define A2D_SBC_IE_SAMP_FREQ_16 0x80
#define A2D_SBC_IE_SAMP_FREQ_32 0x40
#define A2D_SBC_IE_SAMP_FREQ_44 0x20
#define A2D_SBC_IE_SAMP_FREQ_48 0x10
#define A2D_SBC_IE_CH_MD_MSK 0x0F
#define A2D_SBC_IE_CH_MD_MONO 0x08
#define A2D_SBC_IE_CH_MD_DUAL 0x04
#define A2D_SBC_IE_CH_MD_STEREO 0x02
#define A2D_SBC_IE_CH_MD_JOINT 0x01
#define A2D_SBC_IE_BLOCKS_MSK 0xF0
#define A2D_SBC_IE_BLOCKS_4 0x80
#define A2D_SBC_IE_BLOCKS_8 0x40
#define A2D_SBC_IE_BLOCKS_12 0x20
#define A2D_SBC_IE_BLOCKS_16 0x10
#define A2D_SBC_IE_SUBBAND_MSK 0x0C
#define A2D_SBC_IE_SUBBAND_4 0x08
#define A2D_SBC_IE_SUBBAND_8 0x04
#define A2D_SBC_IE_ALLOC_MD_MSK 0x03
#define A2D_SBC_IE_ALLOC_MD_S 0x02
#define A2D_SBC_IE_ALLOC_MD_L 0x01
#define A2D_SBC_IE_MIN_BITPOOL 2
#define A2D_SBC_IE_MAX_BITPOOL 250

typedef struct {
    UINT8 samp_freq;
    UINT8 ch_mode;
    UINT8 block_len;
    UINT8 num_subbands;
    UINT8 alloc_mthd;
    UINT8 max_bitpool;
    UINT8 min_bitpool;
} tA2D_SBC_PARAMS;

/* MPEG-1,2 Audio */
#define A2D_M12_IE_LAYER_MSK 0xE0
#define A2D_M12_IE_LAYER1 0x80
#define A2D_M12_IE_LAYER2 0x40
#define A2D_M12_IE_LAYER3 0x20
#define A2D_M12_IE_CRC_MSK 0x10
#define A2D_M12_IE_CH_MD_MSK 0x0F
#define A2D_M12_IE_MPF_MSK 0x40
#define A2D_M12_IE_SAMP_FREQ_MSK 0x3F
#define A2D_M12_IE_VBR_MSK 0x80
#define A2D_M12_IE_BITRATE_MSK 0x7FFF

typedef struct {
    UINT8 layer;
    UINT8 crc;
    UINT8 ch_mode;
    UINT8 mpf;
    UINT8 samp_freq;
    UINT8 vbr;
    UINT16 bitrate;
} tA2D_M12_PARAMS;

/* MPEG-2,4 AAC */
#define A2D_M24_IE_OBJ_MSK 0xF0
#define A2D_M24_IE_SAMP_FREQ_MSK 0xFFF0
#define A2D_M24_IE_CHNL_MSK 0x0C
#define A2D_M24_IE_CHNL_1 0x08
#define A2D_M24_IE_CHNL_2 0x04
#define A2D_M24_IE_VBR_MSK 0x80
#define A2D_M24_IE_BITRATE_MSK 0x7FFFFF

typedef struct {
    UINT8 obj_type;
    UINT16 samp_freq;
    UINT8 chnl;
    UINT8 vbr;
    UINT32 bitrate;
} tA2D_M24_PARAMS;

/* SBC media payload header */
#define A2D_SBC_HDR_F_MSK 0x80
#define A2D_SBC_HDR_S_MSK 0x40
#define A2D_SBC_HDR_L_MSK 0x20
#define A2D_SBC_HDR_NUM_MSK 0x0F

/* Service records */
#define UUID_SERVCLASS_AUDIO_SOURCE 0x110A
#define UUID_SERVCLASS_AUDIO_SINK 0x110B
#define UUID_SERVCLASS_ADV_AUDIO_DISTRIBUTION 0x110D
#define A2D_VERSION 0x0102
#define AVDT_PSM 0x0019

typedef struct {
    UINT16 service_len;
    UINT16 provider_len;
    char* p_service_name; /* into the discovery database, not terminated */
    char* p_provider_name;
    UINT16 features;
    UINT16 avdt_version;
} tA2D_Service;

typedef struct {
    UINT32 db_len;
    UINT16 num_attr;
    tSDP_DISCOVERY_DB* p_db;
    UINT16* p_attrs;
} tA2D_SDP_DB_PARAMS;

typedef void(tA2D_FIND_CBACK)(BOOLEAN found, tA2D_Service* p_service);

void A2D_Init(void);
UINT8 A2D_SetTraceLevel(UINT8 new_level); /* 0xFF only reads */
void a2d_set_avdt_sdp_ver(UINT16 avdt_sdp_ver);

/* 0 no bit set, 1 exactly one, 2 several */
UINT8 A2D_BitsSet(UINT8 num);

tA2D_STATUS A2D_BldSbcInfo(UINT8 media_type, tA2D_SBC_PARAMS* p_ie, UINT8* p_result);
tA2D_STATUS A2D_ParsSbcInfo(tA2D_SBC_PARAMS* p_ie, UINT8* p_info, BOOLEAN for_caps);
tA2D_STATUS A2D_BldM12Info(UINT8 media_type, tA2D_M12_PARAMS* p_ie, UINT8* p_result);
tA2D_STATUS A2D_ParsM12Info(tA2D_M12_PARAMS* p_ie, UINT8* p_info, BOOLEAN for_caps);
tA2D_STATUS A2D_BldM24Info(UINT8 media_type, tA2D_M24_PARAMS* p_ie, UINT8* p_result);
tA2D_STATUS A2D_ParsM24Info(tA2D_M24_PARAMS* p_ie, UINT8* p_info, BOOLEAN for_caps);

void A2D_BldSbcMplHdr(UINT8* p_dst, BOOLEAN frag, BOOLEAN start, BOOLEAN last, UINT8 num);
void A2D_ParsSbcMplHdr(UINT8* p_src, BOOLEAN* p_frag, BOOLEAN* p_start, BOOLEAN* p_last, UINT8* p_num);

tA2D_STATUS A2D_AddRecord(UINT16 service_uuid, char* p_service_name, char* p_provider_name, UINT16 features,
                          UINT32 sdp_handle);
tA2D_STATUS A2D_FindService(UINT16 service_uuid, BD_ADDR bd_addr, tA2D_SDP_DB_PARAMS* p_db,
                            tA2D_FIND_CBACK* p_cback);

#endif
