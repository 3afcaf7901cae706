/* The FM receiver module's own: events, control block, register ring and actions. */
#ifndef BTA_FM_INT_H
#define BTA_FM_INT_H

#include "bta_fm_api.h"
#include "bta_fm_co.h"
#include "btm_api.h"
#include "bta_sys.h"
#include "gki.h"

/* local events (0x1F00 + n) */
enum {
    /* Values run on from the module's base, so a new event shifts all that follow. Anything
       indexed by event number must keep the same order. */
    BTA_FM_API_ENABLE_EVT = BTA_SYS_EVT_START(BTA_ID_FM),
    BTA_FM_API_DISABLE_EVT,
    BTA_FM_API_READ_RDS_EVT,
    BTA_FM_API_SFREQ_EVT,
    BTA_FM_API_TFREQ_EVT,
    BTA_FM_API_AUD_MODE_EVT,
    BTA_FM_API_MUTE_EVT,
    BTA_FM_API_SCANSTEP_EVT,
    BTA_FM_API_RDS_MODE_EVT,
    BTA_FM_API_AUD_PATH_EVT,
    BTA_FM_API_AUD_DATA_EVT,
    BTA_FM_API_DEEMPHA_EVT,
    BTA_FM_API_SET_REG_EVT,
    BTA_FM_API_NFE_EVT,
    BTA_FM_API_RDS_RBDS_EVT,
    BTA_FM_API_BLEND_MUTE_EVT,
    BTA_FM_API_VOLUME_EVT,
    BTA_FM_API_COMBO_SFREQ_EVT,
    BTA_FM_INT_ENABLE_EVT,
    BTA_FM_VSC_CMPL_EVT,
    BTA_FM_INT_DISABLE_EVT,
    BTA_FM_INT_CMPL_EVT,
    BTA_FM_RDS_FLAG_TOUT_EVT,
    BTA_FM_UPD_TOUT_EVT,
    BTA_FM_RDS_READ_TOUT_EVT,
    BTA_FM_INTRP_EVT,
    BTA_FM_RDS_CHK_TOUT_EVT,
    BTA_FM_RDS_SCAN_EVT,
    BTA_FM_SCAN_CMPL,
    BTA_FM_API_ABORT_EVT,
    BTA_FM_INT_AF_JUMP_EVT,
    BTA_FM_AUD_PAUSE_EVT,
    BTA_FM_AF_NEXT_ATMP_EVT,
    BTA_FM_AF_JUMP_CMPL_EVT,
    BTA_FM_ENABLE_TOUT_EVT,
    BTA_FM_VSE_EVT,
    BTA_FM_VSC_EVT,
    BTA_FM_MAX_EVT
};
/* The low byte of the end marker is the number of events, 37 here. This holds only while the base
   has a zero low byte and there are fewer than 256 events. */
#define BTA_FM_NUM_EVT (BTA_FM_MAX_EVT & 0xFF)
/* Marks the end of the leading run of API events. BTA_FM_API_ABORT_EVT comes later in the list, so
   a comparison with this limit does not include it. */
#define BTA_FM_LAST_API_EVT BTA_FM_API_COMBO_SFREQ_EVT

/* states */
enum {
    /* Consecutive from zero, with BTA_FM_NUM_ST last so that it equals the number of states. */
    BTA_FM_IDLE_ST,
    BTA_FM_ACTIVE_ST,
    BTA_FM_BUSY_ST,
    BTA_FM_MAINT_ST,
    BTA_FM_QUEUE_ST,
    BTA_FM_JUMP_ST,
    BTA_FM_SEARCH_ST,
    BTA_FM_NUM_ST
};

/* registers */
#define I2C_FM_REG_RDS_SYS 0x00
#define I2C_FM_REG_FM_CTRL 0x01
#define I2C_FM_REG_RDS_CTL0 0x02
#define I2C_FM_REG_AUD_PAUS 0x04
#define I2C_FM_REG_AUD_CTL0 0x05
#define I2C_FM_REG_SCH_CTL0 0x07
#define I2C_FM_REG_SCH_SNR 0x08
#define I2C_FM_REG_SCH_TUNE 0x09
#define I2C_FM_REG_FM_FREQ 0x0A
#define I2C_FM_REG_AF_FREQ 0x0C
#define I2C_FM_REG_RSSI 0x0F
#define I2C_FM_REG_FM_RDS_MSK 0x10
#define I2C_FM_REG_FM_RDS_FLAG 0x12
#define I2C_FM_REG_RDS_WLINE 0x14
#define I2C_FM_REG_BB_MATCH 0x16
#define I2C_FM_REG_BB_MASK 0x18
#define I2C_FM_REG_PI_MATCH 0x1A
#define I2C_FM_REG_PI_MASK 0x1C
#define I2C_FM_REG_PCM_ROUTE 0x4D
#define I2C_FM_REG_RDS_DATA 0x80
#define I2C_FM_REG_AF_FAILURE 0x90
#define I2C_FM_REG_COS 0xDE
#define I2C_FM_REG_SNR 0xDF
#define I2C_FM_REG_VOLUME_CTRL 0xF8
#define I2C_FM_REG_BLEND_MUTE 0xF9
#define I2C_FM_SEARCH_BOUNDARY 0xFB
#define I2C_FM_SEARCH_METHOD 0xFC
#define I2C_FM_REG_SCAN_STEP 0xFD
#define I2C_FM_REG_PRESET_MAX 0xFE
#define I2C_FM_REG_PRESET_STA 0xFF

/* A vendor-specific HCI opcode: group 0x3F in the upper six bits, command 0x15 in the lower ten. */
#define BTA_FM_VSC_OPCODE 0xFC15
#define BTA_FM_VSE_INTR 0x08
#define BTA_FM_HCI_TIMEOUT 0x1F

/* interrupt flags */
#define BTA_FM_INTR_TUNE 0x0001
#define BTA_FM_INTR_SCH_FAIL 0x0002
#define BTA_FM_INTR_AUD_PAUSE 0x0010
#define BTA_FM_INTR_STEREO 0x0020
#define BTA_FM_INTR_RDS 0x0200
#define BTA_FM_INTR_BBLK 0x0800

/* chk_type bits */
#define BTA_FM_CHK_READ 0x01
#define BTA_FM_CHK 0x08
#define BTA_FM_CHK_LAST 0x80
#define BTA_FM_PLAIN 0x00
#define BTA_FM_CHECKED 0x08
/* Joins BTA_FM_CHK and BTA_FM_CHK_LAST (0x08 | 0x80), so a last command is also a checked one. */
#define BTA_FM_LAST 0x88

/* The ring holds the largest operation (a search with every option enqueues 15 commands
 * before the first answer) with room to tell full from empty. */
#define BTA_FM_VCMD_Q_SIZE 24

/* One queued register access, held by value with room for up to four data bytes. The entry stores
   no length of its own. */
typedef struct {
    UINT8 data[4];
    UINT8 i2c;
    UINT8 chk_type;
} tBTA_FM_VCMD;

/* Every message of the module fits this: the largest is an answer of 256 bytes. */
#define BTA_FM_MSG_DATA_LEN 260
/* The general form of a message. The header comes first in every message type, so a handler can
   read the event before it knows the rest. Small arguments travel in hdr.layer_specific without
   using data. */
typedef struct {
    BT_HDR hdr;
    UINT8 data[BTA_FM_MSG_DATA_LEN];
} tBTA_FM_MSG;

typedef struct {
    BT_HDR hdr;
    UINT8 app_id;
    tBTA_FM_CBACK* p_cback;
    UINT8 func_mask;
} tBTA_FM_API_ENABLE;

/* search requests carry their condition inside the message, never a pointer to it */
typedef struct {
    BT_HDR hdr;
    UINT16 start, end; /* the combination search's, 10 kHz units */
    UINT8 scn_mode;
    UINT8 rssi_thresh;
    UINT8 direction;
    UINT8 multi_ch;
    UINT8 has_cond;
    /* Meaningful only when has_cond is set. */
    UINT8 cond[2];
} tBTA_FM_API_SEARCH;

typedef struct {
    BT_HDR hdr;
    UINT8 rds_on;
    UINT8 af_on;
    /* A full copy of the record that bta_fm_af_switch unpacks. That function reads up to byte 82,
       so the length must be at least 83. */
    UINT8 af[BTA_FM_AF_REC_LEN];
} tBTA_FM_API_RDS_MODE;

/* The biggest message: 2 + 2 + 256 bytes after the header, which is exactly BTA_FM_MSG_DATA_LEN.
   Enlarging param means enlarging that constant too. */
typedef struct {
    BT_HDR hdr;
    UINT16 opcode;
    UINT16 param_len;
    UINT8 param[256];
} tBTA_FM_VSC_MSG;

/* Tied to the record layout: 24 two-byte frequencies from byte 30 end before byte 78, clear of the
   thresholds at byte 80. */
#define BTA_FM_MAX_AF 24
/* Zeroed as a whole at each switch-on, except for ber_timer; a new field that must survive needs
   the same saving. af_type and af_freq run in parallel, num_af entries are valid, and entry 0 is
   the next one to try. */
typedef struct {
    /* 1 and 2 choose the rank of a failed entry, 16 marks an aborted sequence, and other values
       send the entry to the end of the list. */
    UINT8 af_fail_code;
    UINT16 pi_code;
    UINT16 num_af;
    UINT8 af_type[BTA_FM_MAX_AF];
    /* In 10 kHz units, unlike cur_freq in the control block, which holds the tuner code. */
    UINT16 af_freq[BTA_FM_MAX_AF];
    /* Average in hundredths; 0 means not started, and the next sample then begins from the
       threshold. */
    UINT32 filtered_rssi;
    UINT32 filtered_snr;
    /* Compared as a positive level where larger is weaker, so reception is poor above this value
       and not below it. */
    UINT8 rssi_thresh;
    UINT8 snr_thresh;
    /* How many weak samples in a row lead to a jump once SNR readings are in use. */
    UINT8 snr_tolerance;
    UINT32 filtered_ber;
    tGKI_TIMER_LIST_ENTRY ber_timer;
    /* Number of untried entries at the front of the list. It falls by one with each ranking, and
       the round is over at zero. */
    UINT8 last_unsorted;
    /* Index of the last entry in the code 2 group, which sits behind the code 1 group that
       last_rssi_idx closes. Zero doubles as "group not opened". */
    UINT8 last_oshi_idx;
    UINT8 last_rssi_idx;
    /* Latched by the first nonzero SNR; it moves both the filter and the jump decision from RSSI
       to SNR rules. */
    UINT8 snr_valid;
    UINT8 below_cnt;
    /* The BTA_FM_JS_ bits plus a plain 1 for a failed or aborted round. Another attempt is
       requested only when the whole byte is 0. */
    UINT8 jump_state;
} tBTA_FM_AF_CB;

typedef struct {
    tBTA_FM_AF_CB af_cb;
    UINT8 blend_params[8];
    /* Tuner code, not a frequency: convert it with BTA_FM_CODE_TO_FREQ before reporting or posting
       it. */
    UINT16 cur_freq;
    UINT8 func_mask;
    tBTA_FM_CBACK* p_cback;
    UINT8 state;
    UINT8 status;
    UINT8 app_id;
    UINT8 pending_evt;
    UINT8 rssi;
    UINT8 pcm_reg;
    /* Base value for the audio control register. AF jumps write it with bit 1 set or cleared and
       leave this field unchanged. */
    UINT16 aud_ctl0;
    /* Records who still needs upd_timer; stop the timer only after looking at the remaining bits. */
    UINT8 upd_flags;
    UINT8 enabled;
    UINT16 chip_subver;
    UINT8 vsc_flags;
    UINT8 region;
    UINT16 intr_mask;
    UINT8 rds_mode;
    UINT8 sch_mode;
    UINT8 abort_flag;
    UINT8 scan_step;
    UINT8 dual_scan;
    UINT8 sch_rssi_thresh;
    INT8 snr_crit;
    UINT8 cos_crit;
    UINT8 cos_crit_set;
    UINT8 nfloor;
    /* Signed. The AF filter treats 0 as "no reading" until a nonzero value has been seen. */
    INT8 snr;
    /* the search that runs */
    UINT8 sch_method;
    UINT8 rds_sch;
    UINT8 rds_cond_type;
    UINT8 rds_cond_value;
    UINT16 saved_freq;
    UINT16 dual_mark[2];
    UINT16 sch_freq;
    UINT8 sch_status;
    UINT8 sch_rssi;
    UINT16 station_freq;
    UINT8 combo_sch;
    UINT16 combo_start, combo_end;
    UINT8 multi_ch;
    /* Keeps the audio bit from being written again for each alternative; it is cleared when the
       sequence closes. */
    UINT8 af_muted;
    tBTA_FM_VCMD vcmd_q[BTA_FM_VCMD_Q_SIZE];
    UINT8 q_tail, q_head, q_next;
    /* Holds an entire message by value, which is why every message type must fit tBTA_FM_MSG. */
    tBTA_FM_MSG queued_msg;
    UINT8 queued;
    UINT8 aud_mode;
    UINT8 stereo_ind;
    UINT8 aud_path;
    UINT16 volume;
    tGKI_TIMER_LIST_ENTRY flag_timer, upd_timer, rds_timer;
} tBTA_FM_CB;

typedef struct {
    UINT16 low, high;
    UINT8 deemphasis;
    UINT8 spare;
} tBTA_FM_REGION_CFG;

typedef struct {
    tBTA_FM_REGION_CFG region[5];
    INT32 poll_interval;
    INT32 rds_interval;
    INT32 enable_delay;
    UINT8 rds_wline;
    UINT8 max_preset;
} tBTA_FM_CFG;

extern tBTA_FM_CB bta_fm_cb;
extern tBTA_FM_CFG bta_fm_cfg;
extern tBTA_FM_CFG* p_bta_fm_cfg;

/* vsc_flags */
#define BTA_FM_VSC_FIRST_FLAG 0x01
#define BTA_FM_VSC_MASK_REWRITE 0x02
#define BTA_FM_VSC_TUNING 0x04
/* upd_flags */
#define BTA_FM_UPD_NOTIF 0x01
#define BTA_FM_UPD_AF 0x02
#define BTA_FM_UPD_MAINT 0x10

/* Already contains bit 0x80, so setting that bit on top, as the AF code does, leaves "none"
   unchanged. */
#define BTA_FM_PENDING_NONE 0xFF
#define BTA_FM_CHIP_410B 0x410B
#define BTA_FM_CHIP_2222 0x2222

/* the frame's handler */
BOOLEAN bta_fm_hdl_event(BT_HDR* p_msg);
void bta_fm_sm_execute(tBTA_FM_CB* p_cb, UINT16 event, tBTA_FM_MSG* p_msg);
const char* bta_fm_evt_code(UINT16 evt);

/* register ring (runs in the stack task) */
void bta_fm_vnd_cmd_write_1b(UINT8 reg, UINT8 value, UINT8 chk);
void bta_fm_vnd_cmd_write_2b(UINT8 reg, UINT16 value, UINT8 chk);
void bta_fm_write_search_boundary(UINT16 high, UINT16 low, UINT8 chk);
void bta_fm_vnd_cmd_read(UINT8 reg, UINT8 flags, UINT8 count);
/* Sets the interrupt mask together with a time limit and the event to raise on expiry; the AF code
   uses 100 ms for the pause and 15000 ms for the tune. */
void bta_fm_set_mask(UINT16 mask, UINT8 chk, UINT16 timeout_evt, INT32 ms);
/* Pass NULL when the event number alone says enough. */
void bta_fm_post_msg(UINT16 event, const void* p_copy);
void bta_fm_vcmd_send_next(void);
BOOLEAN bta_fm_vcmd_empty(void);
BOOLEAN bta_fm_vcmd_no_pending(void);
void bta_fm_i2c_cback(tBTM_VSC_CMPL* p);
void bta_fm_rcv_intrp_cback(UINT8 len, UINT8* p);
const char* bta_fm_dbg_reg_code(UINT8 reg);
void bta_fm_get_chipversion(tBTA_FM_CB* p_cb);

/* timers: the module's own, on the stack task's 10 ms list */
void bta_fm_start_timer(tGKI_TIMER_LIST_ENTRY* p_tle, UINT16 event, INT32 ms);
void bta_fm_stop_timer(tGKI_TIMER_LIST_ENTRY* p_tle);
void bta_fm_route_timers(void);

/* The code is the frequency in kHz minus 64000; adding 1536 has the same effect in 16 bits, as
   65536 - 64000 = 1536. For 9810: 98100 + 1536 = 99636, which wraps to 34100. Valid from 6400 to
   12953. */
#define BTA_FM_FREQ_TO_CODE(f) ((UINT16)((f)*10 + 1536))
/* The way back: (34100 + 64000) / 10 = 9810. The division drops the last kHz digit, so code 34105
   also gives 9810. */
#define BTA_FM_CODE_TO_FREQ(c) ((UINT16)(((UINT32)(c) + 64000) / 10))

const tBTA_FM_REGION_CFG* bta_fm_region(const tBTA_FM_CB* p_cb);
void bta_fm_sch_tune_op(tBTA_FM_CB* p_cb, UINT8 cmd, UINT16 code);
void bta_fm_update_maint(tBTA_FM_CB* p_cb, UINT16 rewrite_mask);

/* search: shared tests, the report filter, the after-step decision and the preset list */
UINT8 bta_fm_cal_thresh(UINT8 requested, UINT8 nfloor, UINT8 aud_mode);
BOOLEAN bta_fm_pass_efreq(const tBTA_FM_CB* p_cb, UINT16 code);
BOOLEAN bta_fm_in_range(const tBTA_FM_CB* p_cb, UINT16 code);
BOOLEAN bta_fm_chnl_cback(tBTA_FM_CB* p_cb, UINT8 evt, tBTA_FM_EVT_DATA* p_data);
void bta_fm_proc_sch_evt(tBTA_FM_CB* p_cb);
void bta_fm_decode_station(tBTA_FM_CB* p_cb, const UINT8* p, UINT16 len);

/* AF following and the noise floor */
BOOLEAN bta_fm_filter_signal(tBTA_FM_CB* p_cb, UINT8 rssi, INT8 snr);
BOOLEAN bta_fm_af_jump_decision(tBTA_FM_CB* p_cb, UINT8 rssi, INT8 snr);
/* Takes whole groups of three bytes; during a margin it returns FALSE without reading them. */
BOOLEAN bta_fm_af_ber_jump(tBTA_FM_CB* p_cb, const UINT8* p_triples, UINT16 len);
/* p_af is not read when on is FALSE. */
void bta_fm_af_switch(tBTA_FM_CB* p_cb, BOOLEAN on, const UINT8* p_af);
/* The result is a positive number, 93 standing for -93 dBm, and 93 is also the answer when no
   sample qualifies. */
UINT8 bta_fm_start_nfe(const UINT8* p_samples, UINT16 count);
/* Initialised by position, so adding or moving a field means changing the initialiser as well.
   Margins are counted in calls of bta_fm_af_jump_decision, not in time. */
typedef struct {
    INT32 margin_cnt, first_fail, second_fail;
    /* Nonzero while decisions are held off: set when an attempt starts, cleared when the counter
       runs out or the margin is cleared. */
    UINT8 af_margin;
    INT32 af_margin_counter, af_fail_counter;
    /* Derived in BTA_FmsetMargin: 1 only when both failure margins are zero. */
    UINT8 disable_in_failure;
} tBTA_FM_MARGIN;
/* a copy of the margin state, for the log and the tests */
tBTA_FM_MARGIN bta_fm_margin_state(void);

/* report now: the operation is finished with the current status */
void bta_fm_report_now(tBTA_FM_CB* p_cb);
void bta_fm_clear_cb(tBTA_FM_CB* p_cb);
/* the stack task, once disabled: an enable that came meanwhile is posted again */
void bta_fm_post_reenable(void);

/* actions */
typedef void (*tBTA_FM_ACTION)(tBTA_FM_CB* p_cb, tBTA_FM_MSG* p_msg);
/* All actions share the tBTA_FM_ACTION signature, including those that ignore their message, so
   they can be called through one pointer type. */
void bta_fm_enable(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_disable(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_scan_freq(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_tune_freq(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_abort(tBTA_FM_CB*, tBTA_FM_MSG*);
/* An abort while the search it is meant for is still held behind another operation. */
void bta_fm_abort_held(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_read_rds(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_vsc_cmpl(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_disable_cmpl(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_set_rds_mode(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_set_aud_mode(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_set_audio_path(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_update_aud_data(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_flag_tout(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_live_update(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_int_cmpl(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_set_deemphasis(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_q_evt(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_next_inq(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_cur_freq(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_check_rds(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_mute_aud(tBTA_FM_CB*, tBTA_FM_MSG*);
/* Picks the first untried alternative that differs from the current frequency and posts the pause
   event, or reports failure when none is left. */
void bta_fm_find_af(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_af_jump(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_jump_cmpl(tBTA_FM_CB*, tBTA_FM_MSG*);
/* Has no effect once the sequence is closing, because the closing tune is already on its way. */
void bta_fm_af_abort(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_set_step(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_api_enable(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_init_delay(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_set_region(tBTA_FM_CB*, tBTA_FM_MSG*);
/* Takes the scan level from hdr.layer_specific, of which only the low byte is used. */
void bta_fm_do_nfe(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_chg_rds_type(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_proc_vse(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_proc_vsc(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_cfg_blend_mute(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_volume_ctrl(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_notify(tBTA_FM_CB*, tBTA_FM_MSG*);
void bta_fm_restart_rds_read_timer(tBTA_FM_CB*, tBTA_FM_MSG*);

/* the receiver's parser of answered reads; returns the last event it posted or 0 */
UINT16 bta_fm_check_reg_param(tBTA_FM_CB* p_cb, UINT8 reg, const UINT8* p_ans, UINT16 len);
UINT16 bta_fm_check_intp_evt(tBTA_FM_CB* p_cb, UINT16 flags);

#endif
