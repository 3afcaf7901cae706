/*
 * The FM receiver module (BTA id 31, hardware module 2).
 *
 * Ground rules
 * - Every asynchronous function only posts a message to the stack task; the work runs
 *   there, one operation at a time, and its result comes back through the callback given
 *   at enable as an event with a data record (valid only during the call).
 * - Frequencies are in units of 10 kHz (8750 = 87.50 MHz); signal levels are magnitudes
 *   of dBm (larger is weaker).
 * - A request that arrives while an operation runs is held (one slot); a further one is
 *   answered at once with BTA_FM_STATUS_BUSY.
 */
#ifndef BTA_FM_API_H
#define BTA_FM_API_H

#include "bt_types.h"

/* callback events */
#define BTA_FM_ENABLE_EVT 0
#define BTA_FM_DISABLE_EVT 1
#define BTA_FM_RDS_UPD_EVT 2
#define BTA_FM_SEARCH_CMPL_EVT 3
#define BTA_FM_TUNE_EVT 4
#define BTA_FM_AUD_MODE_EVT 5
#define BTA_FM_MUTE_AUD_EVT 6
#define BTA_FM_SCAN_STEP_EVT 7
#define BTA_FM_RDS_MODE_EVT 8
#define BTA_FM_AUD_PATH_EVT 9
#define BTA_FM_AUD_DATA_EVT 10
#define BTA_FM_SET_DEEMPH_EVT 11
#define BTA_FM_SET_REGION_EVT 12
#define BTA_FM_NFL_EVT 13
#define BTA_FM_RDS_TYPE_EVT 14
#define BTA_FM_BLEND_MUTE_EVT 15
#define BTA_FM_VOLUME_EVT 16
#define BTA_FM_SEARCH_EVT 17
#define BTA_FM_AF_JMP_EVT 18

/* statuses */
#define BTA_FM_STATUS_OK 0
#define BTA_FM_STATUS_NO_STATION 2
#define BTA_FM_STATUS_ABORTED 3
#define BTA_FM_STATUS_FAILED 5
#define BTA_FM_STATUS_UNSUPPORTED 6
#define BTA_FM_STATUS_FLAG_TIMEOUT 7
#define BTA_FM_STATUS_FREQ_RANGE 8
#define BTA_FM_STATUS_CMD_FAILED 9
#define BTA_FM_STATUS_BUSY 10

/* function mask of BTA_FmEnable */
#define BTA_FM_REGION_MASK 0x07
#define BTA_FM_RDS_BIT 0x10
#define BTA_FM_RBDS_BIT 0x20

/* The event data record, zero-filled; which view holds depends on the event. */
typedef union {
    UINT8 status;
    struct {
        UINT8 status;
        UINT8 rssi;
        UINT16 freq;
    } chnl; /* search complete, tune, AF jump; the frequency of a rejected request */
    struct {
        UINT8 status;
        UINT8 value;  /* mode, muted, step, RDS on, path, de-emphasis, region, noise floor, type */
        UINT8 value2; /* AF on */
    } v;
    struct {
        UINT8 status;
        UINT8 rssi;
        UINT8 audio_ind;
        UINT8 snr;
    } aud;
    struct {
        UINT8 status;
        UINT8 spare;
        UINT16 volume;
    } vol;
    struct {
        UINT8 rssi;
        UINT16 freq;
        INT8 offset;
        INT8 snr;
    } scan; /* a station of a preset list */
    UINT8 raw[8];
} tBTA_FM_EVT_DATA;

typedef void(tBTA_FM_CBACK)(UINT8 event, void* p_data);

/* AF record of BTA_FmSetRDSMode (84 bytes) */
#define BTA_FM_AF_REC_LEN 84
typedef struct {
    UINT16 pi_code;
    UINT16 num_af;
    UINT8 af_type[26];
    UINT16 af_freq[25];
    UINT8 rssi_thresh;
    UINT8 snr_thresh;
    UINT8 snr_tolerance;
    UINT8 spare;
} tBTA_FM_AF_PARAM;

void BTA_FmEnable(UINT8 func_mask, tBTA_FM_CBACK* p_cback, UINT8 app_id);
void BTA_FmDisable(void);
void BTA_FmReadRDS(void);
void BTA_FmSearchFreq(UINT8 scn_mode, UINT8 rssi_thresh, const UINT8* p_rds_cond);
void BTA_FmComboSearch(UINT16 start, UINT16 end, UINT8 rssi_thresh, UINT8 direction, UINT8 scn_method,
                       UINT8 multi_ch, const UINT8* p_rds_cond);
void BTA_FmTuneFreq(UINT16 freq);
void BTA_FmSetAudioMode(UINT8 mode);
void BTA_FmMute(UINT8 turn_on);
void BTA_FmSetScanStep(UINT8 step);
void BTA_FmSetRDSMode(UINT8 rds_on, UINT8 af_on, const tBTA_FM_AF_PARAM* p_af);
void BTA_FmConfigAudioPath(UINT8 path);
void BTA_FmReadAudioQuality(UINT8 turn_on);
void BTA_FmConfigDeemphasis(UINT8 time_const);
void BTA_FmSetRegion(UINT8 region);
void BTA_FmEstNoiseFloor(UINT8 level);
void BTA_FmSetRdsRbds(UINT8 type);
UINT8 BTA_FmConfigBlendSoftMuteParams(const UINT8* p_params);
void BTA_FmVolumeControl(UINT16 volume);
void BTA_FmSearchAbort(void);

/* Stack task, from the callback: TRUE holds the module's further messages until the
 * matching FALSE, which lets them run after whatever the caller posted meanwhile. */
void BTA_FmHoldEvents(BOOLEAN hold);

/* synchronous; meant for while no search runs */
UINT8 BTA_FmSetSchCriteria(UINT8 type, const INT8* p_crit);
UINT8 BTA_FmSetSignalNotifSetting(int interval_ms);
void BTA_FmsetMargin(int count, int first_margin, int second_margin);
void BTA_FMclearMargin(void);

#endif
