/* The FM transmitter module (BTA id 32, hardware module 3): requests from any thread, each
 * answered through the one callback given at enable. Frequencies in 10 kHz units. */
#ifndef BTA_FMTX_API_H
#define BTA_FMTX_API_H

#include "bt_types.h"

/* callback events */
#define BTA_FMTX_ENABLE_EVT 0
#define BTA_FMTX_DISABLE_EVT 1
#define BTA_FMTX_POWER_EVT 2
#define BTA_FMTX_SET_FREQ_EVT 3
#define BTA_FMTX_CFG_EVT 4
#define BTA_FMTX_MUTE_EVT 5
#define BTA_FMTX_INTF_EVT 6
#define BTA_FMTX_BCHNL_EVT 7
#define BTA_FMTX_RDS_INIT_EVT 8
#define BTA_FMTX_RDS_UPD_EVT 9
#define BTA_FMTX_RDS_CMPL_EVT 10
#define BTA_FMTX_CHIRP_EVT 11

/* statuses */
#define BTA_FMTX_OK 0
#define BTA_FMTX_FAILED 1
#define BTA_FMTX_CMD_FAILED 2
#define BTA_FMTX_FREQ_RANGE 3
#define BTA_FMTX_FLAG_TIMEOUT 4
#define BTA_FMTX_BUSY 5

/* configuration types */
#define BTA_FMTX_CFG_TP_PWR 0
#define BTA_FMTX_CFG_TP_AUD_MODE 1
#define BTA_FMTX_CFG_TP_VOL 2
#define BTA_FMTX_CFG_TP_REG 3
#define BTA_FMTX_CFG_TP_BW 4
#define BTA_FMTX_CFG_TP_PREEMP 5
#define BTA_FMTX_CFG_TP_AUD_PATH 6

typedef struct {
    UINT16 freq;
    UINT8 rssi; /* magnitude: the signal is -rssi dBm */
} tBTA_FMTX_CHNL;

/* the event data: the status first, then the event's fields */
typedef struct {
    UINT8 status;
    UINT8 value; /* power on, configuration type, RDS mode or update type */
    UINT16 freq; /* SET_FREQ */
    UINT8 rssi;  /* INTF */
    UINT8 chnl_status;
    UINT16 num_chnl;        /* BCHNL */
    tBTA_FMTX_CHNL* p_chnl; /* BCHNL: quietest first, valid during the call only */
} tBTA_FMTX_EVT_DATA;

typedef void(tBTA_FMTX_CBACK)(UINT8 event, void* p_data);

/* RDS start record */
typedef struct {
    UINT8 ps[16];
    UINT8 ps_len, ps_flag, scroll_rate, disp_mode, disp_size;
    UINT8 pty;
    UINT16 pi;
} tBTA_FMTX_RDS_START;
#define BTA_FMTX_RDS_UPD_LEN 66

void BTA_FmtxEnable(tBTA_FMTX_CBACK* p_cback);
void BTA_FmtxDisable(void);
void BTA_FmtxPower(UINT8 on);
void BTA_FmtxSetFreq(UINT16 freq);
void BTA_FmtxConfig(UINT8 type, UINT8 value);
void BTA_FmtxMute(UINT8 value);
void BTA_FmtxGetIntfNotif(UINT8 flags);
void BTA_FmtxBestChnls(UINT8 count, UINT8 optimize);
void BTA_FmtxRdsInit(UINT8 mode, const tBTA_FMTX_RDS_START* p_start);
void BTA_FmtxRdsAutoUpdate(UINT8 type, const UINT8* p_rec);
void BTA_FmtxRdsRawData(UINT16 len, const UINT8* p_data);
void BTA_FmtxAbortChnlScan(void);
void BTA_FmtxAudioChirp(UINT8 mode, const UINT16* p_coeff);

#endif
