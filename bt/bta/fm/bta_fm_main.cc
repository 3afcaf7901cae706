/* The FM receiver module: its API (each call posts one message), the state machine that
 * serialises operations in the stack task, the held request and the configuration. */
#include <string.h>

#include "bt_trace.h"
#include "bta_fm_int.h"
#include "btu.h"

// The working state that the actions share in the stack task; BTA_FmSetSchCriteria also writes it
// directly in its caller's context. bta_fm_api_enable and bta_fm_clear_cb zero the whole block, so
// nothing in it outlasts one enable. What must survive that is kept in the separate statics below.
tBTA_FM_CB bta_fm_cb;

tBTA_FM_CFG bta_fm_cfg = {
    {
        {23500, 44000, 0x40, 200},
        {23500, 44000, 0x00, 100},
        {12000, 26000, 0x00, 100},
        {1800, 44000, 0x40, 100},
        {12000, 44000, 0x40, 100},
    },
    1000,
    10000,
    300,
    8,
    30,
};
// BTA_FmSetSignalNotifSetting changes the polling interval through this pointer. The configuration
// lies outside bta_fm_cb, so a changed interval is still in force after a disable and a new
// enable.
tBTA_FM_CFG* p_bta_fm_cfg = &bta_fm_cfg;

static const tBTA_SYS_ID_REG bta_fm_reg = {bta_fm_hdl_event, NULL};

/* The client of the last enable: the frame's hardware-error recovery enables again with
 * no callback, and the client must keep hearing from the receiver. */
static tBTA_FM_CBACK* bta_fm_last_cback;
/* an enable that came while a disable ran or waited */
static tBTA_FM_MSG bta_fm_reenable_msg;
// Set by bta_fm_notify and consumed by bta_fm_post_reenable. There is room for one message: a
// second enable that comes meanwhile replaces the first. Both live outside bta_fm_cb because the
// disable they wait for zeroes that block.
static UINT8 bta_fm_reenable;
// Taken from the last enable that brought a callback. bta_fm_api_enable falls back on them when an
// enable brings neither a callback nor a value of its own.
static UINT8 bta_fm_last_mask, bta_fm_last_app;

/* ---- API ---- */

static tBTA_FM_MSG* bta_fm_alloc(UINT16 event) {
    // The buffer has the full message size whatever the request is: callers cast it to their own
    // request type, and bta_fm_q_evt and bta_fm_notify copy a whole tBTA_FM_MSG out of it.
    tBTA_FM_MSG* p = (tBTA_FM_MSG*)GKI_getbuf(sizeof(tBTA_FM_MSG));
    if (p == NULL) return NULL;
    // Callers fill in just what they were given and rely on the zeros for the rest, for instance
    // has_cond in a search without a condition.
    memset(p, 0, sizeof *p);
    p->hdr.event = event;
    return p;
}

// For requests with a single value, which travels in the header's layer_specific field instead of
// the payload. If no buffer can be had, the request is dropped and the caller is not told.
static void bta_fm_post_value(UINT16 event, UINT16 value) {
    tBTA_FM_MSG* p = bta_fm_alloc(event);
    if (p == NULL) return;
    p->hdr.layer_specific = value;
    bta_sys_sendmsg(p);
}

void BTA_FmEnable(UINT8 func_mask, tBTA_FM_CBACK* p_cback, UINT8 app_id) {
    APPL_TRACE_API("BTA_FmEnable: func_mask 0x%02x app_id %d", func_mask, app_id);
    GKI_sched_lock();
    // The frame finds bta_fm_hdl_event through this registration, so it has to be in place before
    // the first enable message is posted.
    bta_sys_register(BTA_ID_FM, &bta_fm_reg);
    GKI_sched_unlock();
    tBTA_FM_API_ENABLE* p = (tBTA_FM_API_ENABLE*)bta_fm_alloc(BTA_FM_API_ENABLE_EVT);
    if (p == NULL) return;
    p->app_id = app_id;
    p->p_cback = p_cback;
    p->func_mask = func_mask;
    bta_sys_sendmsg(p);
}

void BTA_FmDisable(void) {
    APPL_TRACE_API("BTA_FmDisable");
    bta_sys_deregister(BTA_ID_FM);
    tBTA_FM_MSG* p = bta_fm_alloc(BTA_FM_API_DISABLE_EVT);
    if (p != NULL) bta_sys_sendmsg(p);
    BTA_FMclearMargin();
}

void BTA_FmReadRDS(void) {
    APPL_TRACE_API("BTA_FmReadRDS");
    bta_fm_post_value(BTA_FM_API_READ_RDS_EVT, 0);
}

// Builds the message of both searches; the event tells them apart, and the plain search passes
// zero for the range, direction and multi-channel arguments it lacks.
static void bta_fm_post_search(UINT16 event, UINT16 start, UINT16 end, UINT8 mode, UINT8 rssi, UINT8 dir,
                               UINT8 multi, const UINT8* p_cond) {
    tBTA_FM_API_SEARCH* p = (tBTA_FM_API_SEARCH*)bta_fm_alloc(event);
    if (p != NULL) {
        p->start = start;
        p->end = end;
        p->scn_mode = mode;
        p->rssi_thresh = rssi;
        p->direction = dir;
        p->multi_ch = multi;
        // The two condition bytes are copied into the message, so the caller's array is not needed
        // after the return. has_cond distinguishes a missing condition from one made of zeros.
        if (p_cond != NULL) {
            p->has_cond = 1;
            p->cond[0] = p_cond[0];
            p->cond[1] = p_cond[1];
        }
        bta_sys_sendmsg(p);
    }
    BTA_FMclearMargin();
}

void BTA_FmSearchFreq(UINT8 scn_mode, UINT8 rssi_thresh, const UINT8* p_rds_cond) {
    APPL_TRACE_API("BTA_FmSearchFreq: mode 0x%02x rssi %d", scn_mode, rssi_thresh);
    bta_fm_post_search(BTA_FM_API_SFREQ_EVT, 0, 0, scn_mode, rssi_thresh, 0, 0, p_rds_cond);
}

void BTA_FmComboSearch(UINT16 start, UINT16 end, UINT8 rssi_thresh, UINT8 direction, UINT8 scn_method,
                       UINT8 multi_ch, const UINT8* p_rds_cond) {
    APPL_TRACE_API("BTA_FmComboSearch: %d..%d", start, end);
    bta_fm_post_search(BTA_FM_API_COMBO_SFREQ_EVT, start, end, scn_method, rssi_thresh, direction, multi_ch,
                       p_rds_cond);
}

void BTA_FmTuneFreq(UINT16 freq) {
    APPL_TRACE_API("BTA_FmTuneFreq: %d", freq);
    bta_fm_post_value(BTA_FM_API_TFREQ_EVT, freq);
    BTA_FMclearMargin();
}

void BTA_FmSetAudioMode(UINT8 mode) {
    APPL_TRACE_API("BTA_FmSetAudioMode: %d", mode);
    bta_fm_post_value(BTA_FM_API_AUD_MODE_EVT, mode);
}
void BTA_FmMute(UINT8 turn_on) {
    APPL_TRACE_API("BTA_FmMute: %d", turn_on);
    bta_fm_post_value(BTA_FM_API_MUTE_EVT, turn_on);
}
void BTA_FmSetScanStep(UINT8 step) {
    APPL_TRACE_API("BTA_FmSetScanStep: 0x%02x", step);
    bta_fm_post_value(BTA_FM_API_SCANSTEP_EVT, step);
}

void BTA_FmSetRDSMode(UINT8 rds_on, UINT8 af_on, const tBTA_FM_AF_PARAM* p_af) {
    APPL_TRACE_API("BTA_FmSetRDSMode: rds %d af %d", rds_on, af_on);
    tBTA_FM_API_RDS_MODE* p = (tBTA_FM_API_RDS_MODE*)bta_fm_alloc(BTA_FM_API_RDS_MODE_EVT);
    if (p == NULL) return;
    p->rds_on = rds_on;
    p->af_on = af_on;
    if (p_af != NULL) {
        // The parameters are flattened into a byte stream: 2 bytes of PI code, 2 of count, 26 of
        // types, 25 frequencies of 2 bytes and 3 thresholds, 83 bytes in all, which p->af has to
        // hold. With no parameters the area stays zero.
        UINT8* q = p->af;
        UINT16_TO_STREAM(q, p_af->pi_code);
        UINT16_TO_STREAM(q, p_af->num_af);
        memcpy(q, p_af->af_type, 26);
        q += 26;
        for (int i = 0; i < 25; i++) UINT16_TO_STREAM(q, p_af->af_freq[i]);
        *q++ = p_af->rssi_thresh;
        *q++ = p_af->snr_thresh;
        *q++ = p_af->snr_tolerance;
    }
    bta_sys_sendmsg(p);
}

void BTA_FmConfigAudioPath(UINT8 path) {
    APPL_TRACE_API("BTA_FmConfigAudioPath: %d", path);
    bta_fm_post_value(BTA_FM_API_AUD_PATH_EVT, path);
}
void BTA_FmReadAudioQuality(UINT8 turn_on) {
    APPL_TRACE_API("BTA_FmReadAudioQuality: %d", turn_on);
    bta_fm_post_value(BTA_FM_API_AUD_DATA_EVT, turn_on);
}
void BTA_FmConfigDeemphasis(UINT8 time_const) {
    APPL_TRACE_API("BTA_FmConfigDeemphasis: 0x%02x", time_const);
    bta_fm_post_value(BTA_FM_API_DEEMPHA_EVT, time_const);
}
void BTA_FmSetRegion(UINT8 region) {
    APPL_TRACE_API("BTA_FmSetRegion: %d", region);
    bta_fm_post_value(BTA_FM_API_SET_REG_EVT, region);
}
void BTA_FmEstNoiseFloor(UINT8 level) {
    APPL_TRACE_API("BTA_FmEstNoiseFloor: %d", level);
    bta_fm_post_value(BTA_FM_API_NFE_EVT, level);
}
void BTA_FmSetRdsRbds(UINT8 type) {
    APPL_TRACE_API("BTA_FmSetRdsRbds: %d", type);
    bta_fm_post_value(BTA_FM_API_RDS_RBDS_EVT, type);
}

UINT8 BTA_FmConfigBlendSoftMuteParams(const UINT8* p_params) {
    APPL_TRACE_API("BTA_FmConfigBlendSoftMuteParams");
    if (p_params == NULL) return 0;
    tBTA_FM_MSG* p = bta_fm_alloc(BTA_FM_API_BLEND_MUTE_EVT);
    if (p == NULL) return 0;
    // Exactly 8 bytes are read, so the caller's array must be at least that long. The 1 returned
    // below means that the request was posted, not that it has been carried out.
    memcpy(p->data, p_params, 8);
    bta_sys_sendmsg(p);
    return 1;
}

void BTA_FmVolumeControl(UINT16 volume) {
    APPL_TRACE_API("BTA_FmVolumeControl: %d", volume);
    bta_fm_post_value(BTA_FM_API_VOLUME_EVT, volume);
}

// The table acts on this event while a request is held, during a jump and during a search; in the
// other states the message is ignored.
void BTA_FmSearchAbort(void) {
    APPL_TRACE_API("BTA_FmSearchAbort");
    bta_fm_post_value(BTA_FM_API_ABORT_EVT, 0);
}

UINT8 BTA_FmSetSchCriteria(UINT8 type, const INT8* p_crit) {
    // The cast makes negative values fail for type 1: -1 becomes 255, which is above the limit, so
    // 0 to 31 remain. Type 2 takes the full byte range.
    if (p_crit == NULL || (type != 1 && type != 2) || (type == 1 && (UINT8)*p_crit >= 32)) {
        APPL_TRACE_ERROR("Illegal Search Criteria type : 0x%02x snr = %d", type, p_crit ? *p_crit : 255);
        return BTA_FM_STATUS_FAILED;
    }
    if (type == 1) {
        bta_fm_cb.snr_crit = *p_crit;
    } else {
        bta_fm_cb.cos_crit = (UINT8)*p_crit;
        // Zero is a possible value of this criterion, so a separate flag records that the client
        // has chosen one.
        bta_fm_cb.cos_crit_set = 1;
    }
    return BTA_FM_STATUS_OK;
}

UINT8 BTA_FmSetSignalNotifSetting(int interval_ms) {
    if (interval_ms <= 0) return BTA_FM_STATUS_FAILED;
    p_bta_fm_cfg->poll_interval = interval_ms;
    return BTA_FM_STATUS_OK;
}

/* ---- timers ---- */

/* Each entry's param holds the event its expiry posts. */
static void bta_fm_timer_cback(tGKI_TIMER_LIST_ENTRY* p_tle) {
    bta_fm_post_msg((UINT16)p_tle->param, NULL);
}

// Has to run before a timer of this type is started, as expiries reach bta_fm_timer_cback through
// this route. bta_fm_api_enable calls it on each enable that it carries out.
void bta_fm_route_timers(void) {
    btu_route_timer_types(BTU_TTYPE_BTA_FM, BTU_TTYPE_BTA_FM, TRUE, bta_fm_timer_cback);
}

// One callback serves the timers of the module because the entry itself carries the event to post;
// param is therefore set before the entry is started.
void bta_fm_start_timer(tGKI_TIMER_LIST_ENTRY* p_tle, UINT16 event, INT32 ms) {
    p_tle->param = event;
    /* one tick more: the first tick of the list may come at once, and a wait is at least
     * as long as asked */
    btu_start_quick_timer(p_tle, BTU_TTYPE_BTA_FM, (UINT32)GKI_MS_TO_TICKS(ms) + 1);
}

void bta_fm_stop_timer(tGKI_TIMER_LIST_ENTRY* p_tle) {
    btu_stop_quick_timer(p_tle);
}

// Must come before the control block is zeroed. The entries lie inside that block and are linked
// into the timer list while they run, so wiping a running one would damage the list.
static void bta_fm_stop_all_timers(tBTA_FM_CB* p_cb) {
    bta_fm_stop_timer(&p_cb->flag_timer);
    bta_fm_stop_timer(&p_cb->upd_timer);
    bta_fm_stop_timer(&p_cb->rds_timer);
    bta_fm_stop_timer(&p_cb->af_cb.ber_timer);
}

/* ---- state machine ---- */

enum {
    // The values index bta_fm_action, so both lists must keep the same order. A_IGNORE stays last
    // and has no function: bta_fm_sm_execute returns before it would use it as an index.
    A_ENABLE,
    A_DISABLE,
    A_SCAN_FREQ,
    A_TUNE_FREQ,
    A_ABORT,
    A_READ_RDS,
    A_VSC_CMPL,
    A_DISABLE_CMPL,
    A_SET_RDS_MODE,
    A_SET_AUD_MODE,
    A_SET_AUDIO_PATH,
    A_UPDATE_AUD_DATA,
    A_FLAG_TOUT,
    A_LIVE_UPDATE,
    A_INT_CMPL,
    A_SET_DEEMPHASIS,
    A_Q_EVT,
    A_NEXT_INQ,
    A_CUR_FREQ,
    A_CHECK_RDS,
    A_MUTE_AUD,
    A_FIND_AF,
    A_AF_JUMP,
    A_JUMP_CMPL,
    A_AF_ABORT,
    A_SET_STEP,
    A_API_ENABLE,
    A_INIT_DELAY,
    A_SET_REGION,
    A_DO_NFE,
    A_CHG_RDS_TYPE,
    A_PROC_VSE,
    A_PROC_VSC,
    A_CFG_BLEND_MUTE,
    A_VOLUME_CTRL,
    A_NOTIFY,
    A_RESTART_RDS_READ_TIMER,
    A_ABORT_HELD,
    A_IGNORE
};

static const tBTA_FM_ACTION bta_fm_action[] = {
    bta_fm_enable,
    bta_fm_disable,
    bta_fm_scan_freq,
    bta_fm_tune_freq,
    bta_fm_abort,
    bta_fm_read_rds,
    bta_fm_vsc_cmpl,
    bta_fm_disable_cmpl,
    bta_fm_set_rds_mode,
    bta_fm_set_aud_mode,
    bta_fm_set_audio_path,
    bta_fm_update_aud_data,
    bta_fm_flag_tout,
    bta_fm_live_update,
    bta_fm_int_cmpl,
    bta_fm_set_deemphasis,
    bta_fm_q_evt,
    bta_fm_next_inq,
    bta_fm_cur_freq,
    bta_fm_check_rds,
    bta_fm_mute_aud,
    bta_fm_find_af,
    bta_fm_af_jump,
    bta_fm_jump_cmpl,
    bta_fm_af_abort,
    bta_fm_set_step,
    bta_fm_api_enable,
    bta_fm_init_delay,
    bta_fm_set_region,
    bta_fm_do_nfe,
    bta_fm_chg_rds_type,
    bta_fm_proc_vse,
    bta_fm_proc_vsc,
    bta_fm_cfg_blend_mute,
    bta_volume_ctrl,
    bta_fm_notify,
    bta_fm_restart_rds_read_timer,
    bta_fm_abort_held,
};

// What one event does in one state: the action to run and the state to enter before it runs.
typedef struct {
    UINT8 action;
    UINT8 next;
} tBTA_FM_CELL;

// The next state given here is not used, because an ignored event returns before the state is
// stored. It does not mean a move to state 0.
#define IG \
    { A_IGNORE, 0 }
// Pastes the short names together: C(TUNE_FREQ, BUSY) becomes { A_TUNE_FREQ, BTA_FM_BUSY_ST }.
#define C(a, s) \
    { A_##a, BTA_FM_##s##_ST }
/* The request rows share a shape: run in active, held while busy or polling, refused while
 * one is held or a search runs, held (aborting the jump) in the jump state. */
#define REQ(a) \
    { IG, C(a, BUSY), C(Q_EVT, QUEUE), C(Q_EVT, QUEUE), C(NOTIFY, QUEUE), C(Q_EVT, JUMP), C(NOTIFY, SEARCH) }
// For controller events that are handled in each state but idle and leave the state as it was.
#define ALL(a) \
    { IG, C(a, ACTIVE), C(a, BUSY), C(a, MAINT), C(a, QUEUE), C(a, JUMP), C(a, SEARCH) }

// Rows follow the low byte of the event codes, columns the order of bta_fm_st_names. For example,
// a tune in ACTIVE runs and enters BUSY; a second tune is held and enters QUEUE; a third is
// answered busy by bta_fm_notify. INT_CMPL then returns to ACTIVE, where bta_fm_next_inq posts the
// held tune. In IDLE nothing but API_ENABLE has an effect.
static const tBTA_FM_CELL bta_fm_st_tbl[BTA_FM_NUM_EVT][BTA_FM_NUM_ST] = {
    /* API_ENABLE */
    {C(API_ENABLE, ACTIVE), C(NOTIFY, ACTIVE), C(NOTIFY, BUSY), C(NOTIFY, MAINT), C(NOTIFY, QUEUE),
     C(NOTIFY, JUMP), C(NOTIFY, SEARCH)},
    /* API_DISABLE */
    {IG, C(DISABLE, BUSY), C(Q_EVT, QUEUE), C(Q_EVT, QUEUE), C(Q_EVT, QUEUE), C(Q_EVT, JUMP),
     C(Q_EVT, SEARCH)},
    /* API_READ_RDS */ REQ(READ_RDS),
    /* API_SFREQ */
    {IG, C(SCAN_FREQ, SEARCH), C(Q_EVT, QUEUE), C(Q_EVT, QUEUE), C(NOTIFY, QUEUE), C(Q_EVT, JUMP),
     C(NOTIFY, SEARCH)},
    /* API_TFREQ */ REQ(TUNE_FREQ),
    /* API_AUD_MODE */ REQ(SET_AUD_MODE),
    /* API_MUTE */
    {IG, C(MUTE_AUD, BUSY), C(Q_EVT, QUEUE), C(Q_EVT, QUEUE), C(NOTIFY, QUEUE), C(Q_EVT, JUMP),
     C(Q_EVT, SEARCH)},
    /* API_SCANSTEP */ REQ(SET_STEP),
    /* API_RDS_MODE */ REQ(SET_RDS_MODE),
    /* API_AUD_PATH */ REQ(SET_AUDIO_PATH),
    /* API_AUD_DATA */
    {IG, C(LIVE_UPDATE, ACTIVE), C(LIVE_UPDATE, BUSY), C(Q_EVT, QUEUE), C(LIVE_UPDATE, QUEUE), C(Q_EVT, JUMP),
     C(LIVE_UPDATE, SEARCH)},
    /* API_DEEMPHA */ REQ(SET_DEEMPHASIS),
    /* API_SET_REG */ REQ(SET_REGION),
    /* API_NFE */ REQ(DO_NFE),
    /* API_RDS_RBDS */ REQ(CHG_RDS_TYPE),
    /* API_BLEND_MUTE */ REQ(CFG_BLEND_MUTE),
    /* API_VOLUME */ REQ(VOLUME_CTRL),
    /* API_COMBO_SFREQ */
    {IG, C(SCAN_FREQ, SEARCH), C(Q_EVT, QUEUE), C(Q_EVT, QUEUE), C(NOTIFY, QUEUE), C(Q_EVT, JUMP),
     C(NOTIFY, SEARCH)},
    /* INT_ENABLE */ {IG, C(ENABLE, BUSY), IG, IG, IG, IG, IG},
    /* VSC_CMPL */
    {IG, IG, C(VSC_CMPL, BUSY), C(VSC_CMPL, MAINT), C(VSC_CMPL, QUEUE), C(VSC_CMPL, JUMP),
     C(VSC_CMPL, SEARCH)},
    /* INT_DISABLE */ {IG, C(DISABLE_CMPL, IDLE), IG, IG, IG, IG, IG},
    /* INT_CMPL */
    {IG, IG, C(INT_CMPL, ACTIVE), C(INT_CMPL, ACTIVE), C(NEXT_INQ, ACTIVE), C(JUMP_CMPL, JUMP),
     C(INT_CMPL, SEARCH)},
    /* RDS_FLAG_TOUT */
    {IG, IG, C(FLAG_TOUT, BUSY), C(FLAG_TOUT, MAINT), C(FLAG_TOUT, QUEUE), C(FLAG_TOUT, JUMP),
     C(FLAG_TOUT, SEARCH)},
    /* UPD_TOUT */
    {IG, C(UPDATE_AUD_DATA, MAINT), C(LIVE_UPDATE, BUSY), C(LIVE_UPDATE, MAINT), C(LIVE_UPDATE, QUEUE), IG,
     IG},
    /* RDS_READ_TOUT */
    {IG, C(READ_RDS, MAINT), C(Q_EVT, QUEUE), C(Q_EVT, QUEUE), C(RESTART_RDS_READ_TIMER, QUEUE), IG, IG},
    /* INTRP */ {IG, IG, C(CUR_FREQ, BUSY), IG, C(CUR_FREQ, QUEUE), C(CUR_FREQ, JUMP), C(CUR_FREQ, SEARCH)},
    /* RDS_CHK_TOUT */ {IG, IG, IG, IG, IG, IG, C(SCAN_FREQ, SEARCH)},
    /* RDS_SCAN */ {IG, IG, IG, IG, IG, IG, C(CHECK_RDS, SEARCH)},
    /* SCAN_CMPL */ {IG, IG, IG, IG, IG, IG, C(NEXT_INQ, ACTIVE)},
    /* API_ABORT */ {IG, IG, IG, IG, C(ABORT_HELD, QUEUE), C(AF_ABORT, JUMP), C(ABORT, SEARCH)},
    /* INT_AF_JUMP */ {IG, C(FIND_AF, JUMP), IG, C(Q_EVT, QUEUE), IG, IG, IG},
    /* AUD_PAUSE */ {IG, IG, IG, IG, IG, C(AF_JUMP, JUMP), IG},
    /* AF_NEXT_ATMP */ {IG, IG, IG, IG, IG, C(FIND_AF, JUMP), IG},
    /* AF_JUMP_CMPL */ {IG, IG, IG, IG, IG, C(NEXT_INQ, ACTIVE), IG},
    /* ENABLE_TOUT */ {IG, IG, C(INIT_DELAY, BUSY), IG, C(INIT_DELAY, QUEUE), C(CUR_FREQ, JUMP), IG},
    /* VSE */ ALL(PROC_VSE),
    /* VSC */ ALL(PROC_VSC),
};

static const char* const bta_fm_st_names[] = {"IDLE", "ACTIVE", "BUSY", "MAINT", "QUEUE", "JUMP", "SEARCH"};
static const char* const bta_fm_evt_names[] = {
    "API_ENABLE",    "API_DISABLE",  "API_READ_RDS", "API_SFREQ",      "API_TFREQ",     "API_AUD_MODE",
    "API_MUTE",      "API_SCANSTEP", "API_RDS_MODE", "API_AUD_PATH",   "API_AUD_DATA",  "API_DEEMPHA",
    "API_SET_REG",   "API_NFE",      NULL,           "API_BLEND_MUTE", "API_VOLUME",    "API_COMBO_SFREQ",
    "INT_ENABLE",    "VSC_CMPL",     "INT_DISABLE",  "INT_CMPL",       "RDS_FLAG_TOUT", "UPD_TOUT",
    "RDS_READ_TOUT", "INTRP",        "RDS_CHK_TOUT", "RDS_SCAN",       "SCAN_CMPL",     "API_ABORT",
    "INT_AF_JUMP",   "AUD_PAUSE",    "AF_NEXT_ATMP", "AF_JUMP_CMPL",   "ENABLE_TOUT",   "VSE",
    "VSC",
};

// The high byte must be the module's ID. Codes from elsewhere, out of range or without a name in
// the table give the fallback text, so the result can go straight into a trace.
const char* bta_fm_evt_code(UINT16 evt) {
    UINT8 n = (UINT8)evt;
    if ((evt >> 8) != BTA_ID_FM || n >= BTA_FM_NUM_EVT || bta_fm_evt_names[n] == NULL)
        return "unknown FM event code";
    return bta_fm_evt_names[n];
}

static const char* bta_fm_st_code(UINT8 st) {
    return st < BTA_FM_NUM_ST ? bta_fm_st_names[st] : "unknown FM state code";
}

void bta_fm_sm_execute(tBTA_FM_CB* p_cb, UINT16 event, tBTA_FM_MSG* p_msg) {
    UINT8 n = (UINT8)event, st = p_cb->state;
    // Both values index the table, so an event or state outside it is dropped here.
    if (n >= BTA_FM_NUM_EVT || st >= BTA_FM_NUM_ST) return;
    APPL_TRACE_DEBUG("BTA_FM Event Handler: State 0x%02x [%s], Event [%s]", st, bta_fm_st_code(st),
                     bta_fm_evt_code(event));
    APPL_TRACE_DEBUG("BTA FM FSM Debug: In State: %s - Event: %s - Local Event #%d\n", bta_fm_st_code(st),
                     bta_fm_evt_code(event), n);
    const tBTA_FM_CELL* c = &bta_fm_st_tbl[n][st];
    if (c->action == A_IGNORE) return;
    // The next state is stored before the action because an action may change it again. An enable
    // in IDLE enters ACTIVE, and bta_fm_api_enable then feeds in INT_ENABLE, which moves on to
    // BUSY; storing ACTIVE afterwards would undo that.
    p_cb->state = c->next;
    bta_fm_action[c->action](p_cb, p_msg);
    if (p_cb->state != st)
        APPL_TRACE_DEBUG("BTA_FM State Change: [%s] -> [%s] after Event [%s]", bta_fm_st_code(st),
                         bta_fm_st_code(p_cb->state), bta_fm_evt_code(event));
}

/* While the client holds the module (its callback waits before its next request), the
 * module's messages wait in arrival order; released, they follow what the client posted. */
static tGKI_QUEUE bta_fm_held_q;
// Counts nested holds; messages flow again when the last one is released.
static UINT8 bta_fm_hold_cnt;

void BTA_FmHoldEvents(BOOLEAN hold) {
    if (hold) {
        // Just the outermost hold prepares the queue: doing it again in a nested hold would lose
        // the messages already waiting.
        if (bta_fm_hold_cnt++ == 0) GKI_init_q(&bta_fm_held_q);
        return;
    }
    // A release without a matching hold is ignored, so the counter cannot wrap below zero.
    if (bta_fm_hold_cnt == 0 || --bta_fm_hold_cnt != 0) return;
    while (void* p = GKI_dequeue(&bta_fm_held_q)) bta_sys_sendmsg(p);
}

BOOLEAN bta_fm_hdl_event(BT_HDR* p_msg) {
    if (bta_fm_hold_cnt) {
        GKI_enqueue(&bta_fm_held_q, p_msg);
        // FALSE tells the frame not to free the buffer, which now belongs to the held queue until
        // it is sent again. After TRUE the frame frees it, so an action that needs the message
        // later has to copy it.
        return FALSE;
    }
    bta_fm_sm_execute(&bta_fm_cb, p_msg->event, (tBTA_FM_MSG*)p_msg);
    return TRUE;
}

/* ---- requests that cannot run now ---- */

void bta_fm_notify(tBTA_FM_CB* p_cb, tBTA_FM_MSG* p_msg) {
    UINT16 evt = p_msg->hdr.event;
    if (evt == BTA_FM_API_ENABLE_EVT &&
        ((p_cb->pending_evt & 0x7F) == BTA_FM_DISABLE_EVT ||
         (p_cb->queued && p_cb->queued_msg.hdr.event == BTA_FM_API_DISABLE_EVT))) {
        /* an enable behind a disable (the hardware-error recovery) runs once the disable
         * is done instead of being lost */
        memcpy(&bta_fm_reenable_msg, p_msg, sizeof bta_fm_reenable_msg);
        bta_fm_reenable = 1;
        return;
    }
    // Internal events get no answer, and without a client there is nobody to tell.
    if (p_cb->p_cback == NULL || evt > BTA_FM_LAST_API_EVT) return;
    tBTA_FM_EVT_DATA d;
    memset(&d, 0, sizeof d);
    d.status = BTA_FM_STATUS_BUSY;
    // cur_freq is an offset from 64000 and the client gets tenths of the sum: 23500 becomes 87500
    // / 10 = 8750.
    d.chnl.freq = (UINT16)((p_cb->cur_freq + 64000u) / 10);
    // A refused tune reports the frequency that was asked for instead of the current one.
    if (evt == BTA_FM_API_TFREQ_EVT) d.chnl.freq = p_msg->hdr.layer_specific;
    // The callback's event number is the low byte of the API event, except that the combined
    // search is answered as a completed search.
    UINT8 cb_evt = evt == BTA_FM_API_COMBO_SFREQ_EVT ? BTA_FM_SEARCH_CMPL_EVT : (UINT8)evt;
    p_cb->p_cback(cb_evt, &d);
}

void bta_fm_q_evt(tBTA_FM_CB* p_cb, tBTA_FM_MSG* p_msg) {
    UINT16 evt = p_msg->hdr.event;
    // There is a single slot, and during an aborted search it may hold the disable that caused the
    // abort. A mute stored now would overwrite it, so the mute is dropped.
    if (p_cb->pending_evt == BTA_FM_SEARCH_EVT && p_cb->abort_flag && evt == BTA_FM_API_MUTE_EVT) {
        APPL_TRACE_WARNING("Prevent queuing event during searchAbort with Disable FM: %04x", evt);
        return;
    }
    // Copied by value because the frame frees the message once the handler returns. A disable that
    // comes in QUEUE replaces the request held so far.
    memcpy(&p_cb->queued_msg, p_msg, sizeof p_cb->queued_msg);
    p_cb->queued = 1;
    // A disable does not wait for a search to run its course: it aborts it, unless an abort is
    // already under way.
    if (p_cb->pending_evt == BTA_FM_SEARCH_EVT && evt == BTA_FM_API_DISABLE_EVT && !p_cb->abort_flag)
        bta_fm_abort(p_cb, p_msg);
    // A jump to another frequency gives way to whatever request has just been held.
    if (p_cb->pending_evt == BTA_FM_AF_JMP_EVT) bta_fm_af_abort(p_cb, p_msg);
}

void bta_fm_next_inq(tBTA_FM_CB* p_cb, tBTA_FM_MSG* p_msg) {
    if (!p_cb->queued) {
        bta_fm_int_cmpl(p_cb, p_msg);
        return;
    }
    // The finished operation is completed before the held request is posted. When a jump was
    // pending and a request is held, this completion is skipped.
    if ((p_cb->pending_evt & 0x7F) != BTA_FM_AF_JMP_EVT) bta_fm_int_cmpl(p_cb, p_msg);
    p_cb->queued = 0;
    // Posted as a new message instead of being run here, so it passes through the table again in
    // the state that holds by then. If the module is no longer enabled, the request is dropped.
    if (p_cb->enabled) bta_fm_post_msg(p_cb->queued_msg.hdr.event, &p_cb->queued_msg);
}

/* ---- enable ---- */

void bta_fm_api_enable(tBTA_FM_CB* p_cb, tBTA_FM_MSG* p_msg) {
    if (p_cb->enabled) return;
    tBTA_FM_API_ENABLE* p = (tBTA_FM_API_ENABLE*)p_msg;
    if (p->p_cback != NULL) {
        bta_fm_last_cback = p->p_cback;
        bta_fm_last_mask = p->func_mask;
        bta_fm_last_app = p->app_id;
    }
    bta_fm_stop_all_timers(p_cb);
    memset(p_cb, 0, sizeof *p_cb);
    // The zeroing above also wiped the state that bta_fm_sm_execute had stored. INT_ENABLE is
    // acted on in ACTIVE alone, so without this line the enable would end here.
    p_cb->state = BTA_FM_ACTIVE_ST;
    p_cb->enabled = 1;
    /* a re-enable without a client (the hardware-error recovery) keeps the last one */
    p_cb->p_cback = p->p_cback ? p->p_cback : bta_fm_last_cback;
    // A client's own mask is taken as it is, even zero. Without a callback, a zero mask or
    // application ID is replaced by the remembered one.
    p_cb->func_mask = p->p_cback ? p->func_mask : (p->func_mask ? p->func_mask : bta_fm_last_mask);
    p_cb->app_id = p->p_cback ? p->app_id : (p->app_id ? p->app_id : bta_fm_last_app);
    bta_fm_route_timers();
    bta_fm_sm_execute(p_cb, BTA_FM_INT_ENABLE_EVT, p_msg);
}

// Zero is also the idle state, so this leaves the module accepting nothing but an enable. The
// remembered client and a waiting enable lie outside the block and survive.
void bta_fm_clear_cb(tBTA_FM_CB* p_cb) {
    bta_fm_stop_all_timers(p_cb);
    memset(p_cb, 0, sizeof *p_cb);
}

void bta_fm_post_reenable(void) {
    if (!bta_fm_reenable) return;
    // Cleared first so that one waiting enable is posted once. It is carried out only if the state
    // is idle when the message arrives, so the disable has to clear the block before that.
    bta_fm_reenable = 0;
    bta_fm_post_msg(BTA_FM_API_ENABLE_EVT, &bta_fm_reenable_msg);
}
