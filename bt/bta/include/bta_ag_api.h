/* The hands-free and headset audio gateway of the application layer: public functions (any
 * thread; they only post to the stack task), call-ins, call-outs and the callback events. */
#ifndef BTA_AG_API_H
#define BTA_AG_API_H

#include "bt_types.h"
#include "bta_sys.h"

#define BTA_AG_PARSE 0
#define BTA_AG_PASS_THROUGH 1

#define BTA_AG_NUM_SCB 2
#define BTA_AG_HANDLE_ALL 0xFFFF
#define BTA_AG_SERVICE_NAME_LEN 35

/* services */
#define BTA_HSP_SERVICE_ID 5
#define BTA_HFP_SERVICE_ID 6
/* The masks are 1 shifted by the service id: 1 << 5 is 0x20 and 1 << 6 is 0x40. Ids and masks are
   not interchangeable. */
#define BTA_HSP_SERVICE_MASK 0x00000020
#define BTA_HFP_SERVICE_MASK 0x00000040

/* local features */
#define BTA_AG_FEAT_3WAY 0x00001
#define BTA_AG_FEAT_ECNR 0x00002
#define BTA_AG_FEAT_VREC 0x00004
#define BTA_AG_FEAT_INBAND 0x00008
#define BTA_AG_FEAT_VTAG 0x00010
#define BTA_AG_FEAT_REJECT 0x00020
#define BTA_AG_FEAT_ECS 0x00040
#define BTA_AG_FEAT_ECC 0x00080
#define BTA_AG_FEAT_EXTERR 0x00100
#define BTA_AG_FEAT_CODEC 0x00200
#define BTA_AG_FEAT_VOIP 0x00400
/* From here on the bits no longer fit in 16, so local features must travel in a UINT32, as in
   BTA_AgRegister. */
#define BTA_AG_FEAT_BTRH 0x10000
#define BTA_AG_FEAT_UNAT 0x20000
#define BTA_AG_FEAT_NOSCO 0x40000

/* peer features */
#define BTA_AG_PEER_FEAT_3WAY 0x0002
/* These bits are numbered apart from the local ones and must not be mixed with them: 0x0010 is VOL
   here but VTAG above, and ECC is 0x0040 here but 0x0080 there. All of them fit the UINT16
   peer_feat. */
#define BTA_AG_PEER_FEAT_VOL 0x0010
#define BTA_AG_PEER_FEAT_ECC 0x0040
#define BTA_AG_PEER_FEAT_VOIP 0x0100

/* callback events */
#define BTA_AG_ENABLE_EVT 0
#define BTA_AG_REGISTER_EVT 1
#define BTA_AG_OPEN_EVT 2
#define BTA_AG_CLOSE_EVT 3
#define BTA_AG_CONN_EVT 4
#define BTA_AG_AUDIO_OPEN_EVT 5
#define BTA_AG_AUDIO_CLOSE_EVT 6
#define BTA_AG_SPK_EVT 7
#define BTA_AG_MIC_EVT 8
#define BTA_AG_AT_CKPD_EVT 9
#define BTA_AG_AT_A_EVT 10
#define BTA_AG_AT_D_EVT 11
#define BTA_AG_AT_CHLD_EVT 12
#define BTA_AG_AT_CHUP_EVT 13
#define BTA_AG_AT_CIND_EVT 14
#define BTA_AG_AT_VTS_EVT 15
#define BTA_AG_AT_BINP_EVT 16
#define BTA_AG_AT_BLDN_EVT 17
#define BTA_AG_AT_BVRA_EVT 18
#define BTA_AG_AT_NREC_EVT 19
#define BTA_AG_AT_CNUM_EVT 20
#define BTA_AG_AT_BTRH_EVT 21
#define BTA_AG_AT_CLCC_EVT 22
#define BTA_AG_AT_COPS_EVT 23
#define BTA_AG_AT_UNAT_EVT 24
#define BTA_AG_AT_CBC_EVT 25
/* Numbered after a gap from 25 and without a member of its own in tBTA_AG; the data of the
   transmit call-out travels in tBTA_AG_CO_TX_MSG. */
#define BTA_AG_CO_TX_WRITE_EVT 32

/* open status */
#define BTA_AG_SUCCESS 0
#define BTA_AG_FAIL_SDP 1
#define BTA_AG_FAIL_RFCOMM 2

/* result codes */
#define BTA_AG_SPK_RES 0
#define BTA_AG_MIC_RES 1
#define BTA_AG_INBAND_RING_RES 2
#define BTA_AG_CIND_RES 3
#define BTA_AG_BINP_RES 4
#define BTA_AG_IND_RES 5
#define BTA_AG_BVRA_RES 6
#define BTA_AG_CNUM_RES 7
#define BTA_AG_BTRH_RES 8
#define BTA_AG_CLCC_RES 9
#define BTA_AG_COPS_RES 10
#define BTA_AG_IN_CALL_RES 11
#define BTA_AG_IN_CALL_CONN_RES 12
#define BTA_AG_CALL_WAIT_RES 13
#define BTA_AG_OUT_CALL_ORIG_RES 14
#define BTA_AG_OUT_CALL_ALERT_RES 15
#define BTA_AG_OUT_CALL_CONN_RES 16
#define BTA_AG_CALL_CANCEL_RES 17
#define BTA_AG_END_CALL_RES 18
#define BTA_AG_IN_CALL_HELD_RES 19
#define BTA_AG_UNAT_RES 20
typedef UINT8 tBTA_AG_RES;

/* indicator ids */
#define BTA_AG_IND_CALL 1
#define BTA_AG_IND_CALLSETUP 2
#define BTA_AG_IND_SERVICE 3
#define BTA_AG_IND_SIGNAL 4
#define BTA_AG_IND_ROAM 5
#define BTA_AG_IND_BATTCHG 6
#define BTA_AG_IND_CALLHELD 7
#define BTA_AG_IND_BEARER 8

/* ok_flag */
#define BTA_AG_OK_NONE 0
#define BTA_AG_OK_DONE 1
#define BTA_AG_OK_ERROR 2

/* audio states told to bta_ag_co_audio_state */
#define BTA_AG_CO_AUD_STATE_OFF 0
#define BTA_AG_CO_AUD_STATE_OFF_XFER 1
#define BTA_AG_CO_AUD_STATE_ON 2
#define BTA_AG_CO_AUD_STATE_SETUP 3

/* Text length without a terminator. tBTA_AG_VAL adds one byte to it and tBTA_AG_RES_DATA two, so
   changing it resizes both structures. */
#define BTA_AG_AT_MAX_LEN 512
/* Equals BTA_AG_AT_MAX_LEN + 2, the size of str in tBTA_AG_RES_DATA, but is written as a number,
   so it does not follow a change of that length. */
#define BTA_AG_MAX_CLIP_LEN 514

typedef struct {
    UINT16 id;
    UINT16 value;
} tBTA_AG_IND;

/* One structure serves all result codes, so a caller fills what its result needs and should zero
   the rest. */
typedef struct {
    char str[BTA_AG_AT_MAX_LEN + 2];
    tBTA_AG_IND ind;
    UINT16 num;
    UINT16 audio_handle;
    UINT16 errcode;
    UINT8 ok_flag;
    UINT8 state;
} tBTA_AG_RES_DATA;

/* Stands first in the other event structures, so the handle and app_id can be read through hdr
   whichever member of tBTA_AG is filled. A new event structure has to begin with it too. */
typedef struct {
    UINT16 handle;
    UINT8 app_id;
} tBTA_AG_HDR;

typedef tBTA_AG_HDR tBTA_AG_REGISTER;

typedef struct {
    tBTA_AG_HDR hdr;
    BD_ADDR bd_addr;
    UINT8 service_id;
    UINT8 status;
} tBTA_AG_OPEN;

typedef tBTA_AG_HDR tBTA_AG_CLOSE;

typedef struct {
    tBTA_AG_HDR hdr;
    UINT16 peer_feat;
} tBTA_AG_CONN;

/* The text is stored in place, not pointed to, which makes this the largest member and gives every
   tBTA_AG its size of over 500 bytes. */
typedef struct {
    tBTA_AG_HDR hdr;
    char str[BTA_AG_AT_MAX_LEN + 1];
    UINT16 num;
    UINT8 idx;
} tBTA_AG_VAL;

typedef union {
    tBTA_AG_HDR hdr;
    tBTA_AG_REGISTER reg;
    tBTA_AG_OPEN open;
    tBTA_AG_CLOSE close;
    tBTA_AG_CONN conn;
    tBTA_AG_VAL val;
} tBTA_AG;

/* The event tells which union member is valid. This is a function type, not a pointer, hence the
   star in BTA_AgEnable. */
typedef void(tBTA_AG_CBACK)(UINT8 event, tBTA_AG* p_data);

/* the API */
void BTA_AgEnable(UINT8 parse_mode, tBTA_AG_CBACK* p_cback);
void BTA_AgDisable(void);
/* Takes service masks, which can be combined, rather than ids. The handle is not returned, since
   the call only posts a message; it comes with the register event. */
void BTA_AgRegister(UINT32 services, UINT8 sec_mask, UINT32 features, const char* p_service_names[],
                    UINT8 app_id);
void BTA_AgDeregister(UINT16 handle);
void BTA_AgOpen(UINT16 handle, const BD_ADDR bd_addr, UINT8 sec_mask, UINT32 services);
void BTA_AgClose(UINT16 handle);
void BTA_AgAudioOpen(UINT16 handle);
void BTA_AgAudioClose(UINT16 handle);
void BTA_AgResult(UINT16 handle, tBTA_AG_RES result, const tBTA_AG_RES_DATA* p_data);
void BTA_AgSetCodec(UINT16 handle, UINT16 codec);

/* call-ins (pass-through mode) */
void bta_ag_ci_rx_write(UINT16 handle, const char* p_data, UINT16 len);
void bta_ag_ci_slc_ready(UINT16 handle);

/* call-outs, implemented by the adaptation */
void bta_ag_co_init(void);
void bta_ag_co_audio_state(UINT16 handle, UINT8 app_id, UINT8 state);
void bta_ag_co_data_open(UINT16 handle, UINT8 service);
void bta_ag_co_data_close(UINT16 handle);
void bta_ag_co_tx_write(UINT16 handle, UINT8* p_data, UINT16 len);

/* the message the call-out bta_ag_co_tx_write posts to the adaptation task */
typedef struct {
    /* The header comes first so that the message can be handled as a plain BT_HDR buffer. */
    BT_HDR hdr;
    UINT16 handle;
    UINT8 app_id;
    UINT16 len;
    /* Start of a tail of len bytes, of which the structure counts one. A text of 10 bytes fits in
       sizeof(tBTA_AG_CO_TX_MSG) + 9, and sizeof alone is too small for longer data. */
    UINT8 data[1];
} tBTA_AG_CO_TX_MSG;

#endif
