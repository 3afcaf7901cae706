/* The FM receiver adaptation: the framework's SUB_FM client commands become receiver
 * requests, the receiver's events become answers, and the RDS decoder's results become
 * RDS updates. The socket thread only posts application-task messages; the receiver's
 * callback runs in the stack task; the executor and the RDS decoder run in the
 * application task. The callback's and the tune's waits are timers that hold back what
 * would have come after them, so that the order of the requests stays as if they waited. */
#include <stdint.h>
#include <string.h>

#include "btapp_core_if.h"
#include "bt_trace.h"
#include "bta_fm_api.h"
#include "bta_rds_api.h"
#include "btapp_fm.h"
#include "btapp_fm_msg.h"
#include "btapp_modules.h"
#include "btu.h"
#include "gki.h"
#include "platform/platform.h"
#include "vmk_cfg.h"
#include "vmk_if_server.h"

#define FM_TAG "BTAPP_FM"
#define FMLOG(...) __android_log_print(ANDROID_LOG_INFO, FM_TAG, __VA_ARGS__)
#define FMWARN(...) __android_log_print(ANDROID_LOG_WARN, FM_TAG, __VA_ARGS__)

/* framework message ids */
#define VMKIF_FM_ENABLE 0x110A
#define VMKIF_FM_DISABLE 0x110B
#define VMKIF_FM_TUNE 0x110C
#define VMKIF_FM_MUTE 0x110D
#define VMKIF_FM_SEARCH 0x110E
#define VMKIF_FM_SEARCH_ABORT 0x110F
#define VMKIF_FM_SET_RDS_MODE 0x1110
#define VMKIF_FM_SET_RDS_RBDS 0x1111
#define VMKIF_FM_RDS_UPDATE 0x1112
#define VMKIF_FM_AUDIO_MODE 0x1113
#define VMKIF_FM_AUDIO_PATH 0x1114
#define VMKIF_FM_SCAN_STEP 0x1115
#define VMKIF_FM_SET_REGION 0x1116
#define VMKIF_FM_CONFIGURE_DEEMPHASIS 0x1117
#define VMKIF_FM_ESTIMATE_NFL 0x1118
#define VMKIF_FM_GET_AUDIO_QUALITY 0x1119
#define VMKIF_FM_CONFIGURE_SIGNAL_NOTIFICATION 0x111A
#define VMKIF_FM_AF_JMP_EVT 0x111B
#define VMKIF_FM_SET_VOLUME 0x111C
#define VMKIF_FM_SET_VOLUME_EVT 0x111D
#define VMKIF_FM_SEARCH_CMPL_EVT 0x111E

typedef struct {
    UINT8 rds_on;
    UINT8 audio_mode;
    INT16 cur_freq;
    UINT8 af_list_rcvd;
    UINT8 af_on;
    UINT16 pi_code;
    UINT8 enable_pending;
} tBTUI_FM_CB;

static tBTUI_FM_CB btui_fm_cb;
static int vmk_if_fm_handle = -1;
static tBTA_RDS_AF_LIST btapp_fm_af_list;
static volatile UINT8 mFmTuning;
static volatile UINT8 search_in_porgress;
static UINT32 save_audio_path;
static UINT8 btapp_fm_plat_cb;
static UINT8 af_margin_flag;
static int scroll_cnt;
static const UINT8 rssi_thresh_audio[4] = {85, 70, 85, 85};
static INT8 blend_softmute_cfg[8] = {50, 35, -56, -85, (INT8)255, 30, 9, -81};
#define FM_AF_MARGIN_CNT 10

#define BTAPP_FM_TUNE_WAIT_MS 400
#define BTAPP_FM_ENABLE_WAIT_MS 150
#define BTAPP_FM_UNMUTE_WAIT_MS 200
#define BTAPP_FM_DISABLE_WAIT_MS 300

/* internal application-task code: a timed tune step is due */
#define BTUI_FM_TUNE_DUE 40

/* ---- timed steps ---- */

typedef void(tBTAPP_FM_STEP)(uintptr_t arg);
typedef struct {
    tGKI_TIMER_LIST_ENTRY tle; /* first: the timer hands back this address */
    tBTAPP_FM_STEP* fn;
    uintptr_t arg;
} tBTAPP_FM_TIMED;

static void btapp_fm_timer_cback(tGKI_TIMER_LIST_ENTRY* p_tle) {
    tBTAPP_FM_TIMED* t = (tBTAPP_FM_TIMED*)p_tle;
    t->fn(t->arg);
    GKI_freebuf(t);
}

/* Runs fn(arg) in the stack task after ms; FALSE when no buffer was left. */
static BOOLEAN btapp_fm_after(INT32 ms, tBTAPP_FM_STEP* fn, uintptr_t arg) {
    tBTAPP_FM_TIMED* t = (tBTAPP_FM_TIMED*)GKI_getbuf(sizeof(tBTAPP_FM_TIMED));
    if (t == NULL) return FALSE;
    memset(t, 0, sizeof *t);
    t->fn = fn;
    t->arg = arg;
    /* one tick more: the list's first tick may come at once, and a wait is at least ms */
    btu_start_quick_timer(&t->tle, BTU_TTYPE_BTAPP_FM, (UINT32)GKI_MS_TO_TICKS(ms) + 1);
    return TRUE;
}

/* ---- messages ---- */

static BT_HDR* btapp_fm_msg(UINT16 code, UINT16 len) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + BTAPP_FM_MSG_LEN));
    if (p == NULL) return NULL;
    memset(p, 0, sizeof(BT_HDR) + BTAPP_FM_MSG_LEN);
    p->event = BTAPP_FM_APPL_MAIL_EVT;
    p->len = len;
    p->layer_specific = code;
    return p;
}

static void put16(UINT8* p, UINT16 v) {
    p[0] = (UINT8)v;
    p[1] = (UINT8)(v >> 8);
}
static UINT16 get16(const UINT8* p) {
    return (UINT16)(p[0] | (p[1] << 8));
}
static void put32(UINT8* p, UINT32 v) {
    for (int i = 0; i < 4; i++) p[i] = (UINT8)(v >> (8 * i));
}
static UINT32 get32(const UINT8* p) {
    return (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24);
}

/* a command with its parameter bytes */
static void btapp_fm_post_cmd(UINT16 code, const UINT8* params, UINT16 n) {
    BT_HDR* p = btapp_fm_msg(code, code == BTUI_FM_SET_VOLUME_CMD ? 4 : BTAPP_FM_MSG_LEN);
    if (p == NULL) return; /* dropped: the client gets no answer */
    memcpy(p + 1, params, n);
    GKI_send_msg(APPL_TASK, TASK_MBOX_0, p);
}

/* an event with u16 fields */
static void btapp_fm_post_evt(UINT16 code, const UINT16* v, int n) {
    BT_HDR* p = btapp_fm_msg(code, BTAPP_FM_MSG_LEN);
    if (p == NULL) return;
    UINT8* q = (UINT8*)(p + 1);
    for (int i = 0; i < n; i++) put16(q + 2 * i, v[i]);
    GKI_send_msg(APPL_TASK, TASK_MBOX_0, p);
}

/* ---- blend and soft mute, RDS and AF mode ---- */

static void btapp_fm_config_blend_softmute(void) {
    btapp_core_VMK_CfgGetFmBlndmuteIfNeeded(blend_softmute_cfg);
    BTA_FmConfigBlendSoftMuteParams((const UINT8*)blend_softmute_cfg);
}

static void btapp_fm_set_rds_mode(UINT8 rds_on, UINT8 af_on) {
    FMLOG("BTAPP_FM: btapp_fm_set_rds_mode rds_on %i af_on %i ", rds_on, af_on);
    if (!af_on) {
        BTA_FmSetRDSMode(rds_on, af_on, NULL);
        return;
    }
    tBTA_FM_AF_PARAM* rec = (tBTA_FM_AF_PARAM*)GKI_getbuf(sizeof(tBTA_FM_AF_PARAM));
    if (rec == NULL) {
        BTA_FmSetRDSMode(rds_on, af_on, NULL);
        return;
    }
    memset(rec, 0, sizeof *rec);
    rec->pi_code = btui_fm_cb.pi_code;
    rec->num_af = btapp_fm_af_list.num_af;
    memcpy(rec->af_type, btapp_fm_af_list.type, sizeof btapp_fm_af_list.type);
    memcpy(rec->af_freq, btapp_fm_af_list.freq, sizeof btapp_fm_af_list.freq);
    rec->rssi_thresh = 120;
    rec->snr_thresh = btapp_core_VMK_CfgGetFmAfSnrThresh();
    rec->snr_tolerance = btapp_core_VMK_CfgGetFmAfSnrTolerance();
    FMLOG("BTAPP_FM: PI code 0x%04x", rec->pi_code);
    for (int i = 0; i < BTA_RDS_MAX_AF && i < rec->num_af; i++)
        FMLOG("BTAPP_FM: AF[%d] = %d type %d", i, rec->af_freq[i], rec->af_type[i]);
    if (!af_margin_flag) {
        af_margin_flag = 1;
        BTA_FmsetMargin(FM_AF_MARGIN_CNT, 10, 180);
    }
    BTA_FmSetRDSMode(rds_on, af_on, rec);
    GKI_freebuf(rec);
}

static void btapp_fm_clear_af_info(void) {
    FMLOG("BTAPP_FM: clear_af_info");
    btui_fm_cb.af_list_rcvd = 0;
    btui_fm_cb.pi_code = 0;
    memset(&btapp_fm_af_list, 0, sizeof btapp_fm_af_list);
    if (btui_fm_cb.af_on == 1) btapp_fm_set_rds_mode(btui_fm_cb.rds_on, 1);
}

/* ---- the receiver's callback (stack task) ---- */

static void btui_fm_cback(UINT8 event, void* p_data);

static void btapp_fm_enable_step(uintptr_t) {
    BTA_FmConfigAudioPath(2); /* I2S */
    memset(&btui_fm_cb, 0, sizeof btui_fm_cb);
    btapp_fm_config_blend_softmute();
    btui_fm_cb.enable_pending = 1;
    BTA_FmHoldEvents(FALSE);
}

static void btapp_fm_disable_step(uintptr_t status) {
    memset(&btui_fm_cb, 0, sizeof btui_fm_cb);
    UINT16 v = (UINT16)status;
    btapp_fm_post_evt(BTUI_FM_DISABLE_EVT, &v, 1);
    BTA_FmHoldEvents(FALSE);
}

static void btapp_fm_unmute_step(uintptr_t) {
    BTA_FmMute(0);
    mFmTuning = 0;
    BTA_FmHoldEvents(FALSE);
}

/* Holds the receiver's messages for the wait, then runs the step; without a buffer for
 * the timer the step runs at once. */
static void btapp_fm_wait_then(INT32 ms, tBTAPP_FM_STEP* fn, uintptr_t arg) {
    BTA_FmHoldEvents(TRUE);
    if (!btapp_fm_after(ms, fn, arg)) fn(arg);
}

static void btui_fm_cback(UINT8 event, void* p_data) {
    tBTA_FM_EVT_DATA* d = (tBTA_FM_EVT_DATA*)p_data;
    tBTA_FM_EVT_DATA zero;
    if (d == NULL) {
        if (event == BTA_FM_RDS_UPD_EVT) {
            FMLOG("BTAPP_FM: BTA_FM_RDS_UPD_EVT FAILED!!! (DATA == NULL)");
            return;
        }
        memset(&zero, 0, sizeof zero);
        d = &zero;
    }
    switch (event) {
        case BTA_FM_ENABLE_EVT:
            btapp_fm_wait_then(BTAPP_FM_ENABLE_WAIT_MS, btapp_fm_enable_step, 0);
            break;
        case BTA_FM_DISABLE_EVT:
            af_margin_flag = 0;
            btui_fm_cb.af_list_rcvd = 0;
            btapp_fm_wait_then(BTAPP_FM_DISABLE_WAIT_MS, btapp_fm_disable_step, d->status);
            break;
        case BTA_FM_RDS_UPD_EVT: {
            /* the receiver's own answer to a read: a status and no item */
            UINT16 v[3] = {d->status, 0, 0};
            btapp_fm_post_evt(BTUI_FM_RDS_UPDATE_EVT, v, 3);
            break;
        }
        case BTA_FM_SEARCH_CMPL_EVT:
        case BTA_FM_TUNE_EVT: {
            search_in_porgress = 0;
            btapp_fm_clear_af_info();
            if (btui_fm_cb.rds_on) BTA_FmRDSResetDecoder(BTAPP_FM_RDS_APP_ID);
            btui_fm_cb.cur_freq = (INT16)d->chnl.freq;
            UINT16 v[3] = {d->status, d->chnl.freq, d->chnl.rssi};
            btapp_fm_post_evt(event == BTA_FM_TUNE_EVT ? BTUI_FM_TUNE_EVT : BTUI_FM_SEARCH_CMPL_EVT, v, 3);
            if (event == BTA_FM_TUNE_EVT)
                btapp_fm_wait_then(BTAPP_FM_UNMUTE_WAIT_MS, btapp_fm_unmute_step, 0);
            break;
        }
        case BTA_FM_AUD_MODE_EVT: {
            btui_fm_cb.audio_mode = d->v.value;
            UINT16 v[2] = {d->status, d->v.value};
            btapp_fm_post_evt(BTUI_FM_AUDIO_MODE_EVT, v, 2);
            break;
        }
        case BTA_FM_MUTE_AUD_EVT:
        case BTA_FM_SCAN_STEP_EVT:
        case BTA_FM_AUD_PATH_EVT:
        case BTA_FM_SET_DEEMPH_EVT:
        case BTA_FM_SET_REGION_EVT:
        case BTA_FM_RDS_TYPE_EVT: {
            UINT16 code;
            switch (event) {
                case BTA_FM_MUTE_AUD_EVT:
                    code = BTUI_FM_MUTE_EVT;
                    break;
                case BTA_FM_SCAN_STEP_EVT:
                    code = BTUI_FM_SCAN_STEP_EVT;
                    break;
                case BTA_FM_SET_DEEMPH_EVT:
                    code = BTUI_FM_DEEMPHASIS_EVT;
                    break;
                case BTA_FM_SET_REGION_EVT:
                    code = BTUI_FM_REGION_EVT;
                    break;
                case BTA_FM_RDS_TYPE_EVT:
                    code = BTUI_FM_RDS_TYPE_EVT;
                    break;
                default:
                    code = btui_fm_cb.enable_pending ? BTUI_FM_ENABLE_EVT : BTUI_FM_AUDIO_PATH_EVT;
                    btui_fm_cb.enable_pending = 0;
                    break;
            }
            UINT16 v[2] = {d->status, d->v.value};
            if (event == BTA_FM_SCAN_STEP_EVT) v[0] = d->v.value;
            btapp_fm_post_evt(code, v, 2);
            break;
        }
        case BTA_FM_RDS_MODE_EVT: {
            btui_fm_cb.af_on = d->v.value2;
            if (d->v.value != btui_fm_cb.rds_on) btui_fm_cb.rds_on = d->v.value;
            BT_HDR* p = btapp_fm_msg(BTUI_FM_RDS_MODE_EVT, BTAPP_FM_MSG_LEN);
            if (p == NULL) break;
            UINT8* q = (UINT8*)(p + 1);
            put16(q, d->status);
            q[2] = d->v.value;
            q[3] = d->v.value2;
            GKI_send_msg(APPL_TASK, TASK_MBOX_0, p);
            break;
        }
        case BTA_FM_AUD_DATA_EVT: {
            if (search_in_porgress) break;
            UINT16 v[3] = {d->aud.status, d->aud.rssi, d->aud.audio_ind};
            btapp_fm_post_evt(BTUI_FM_AUDIO_DATA_EVT, v, 3);
            break;
        }
        case BTA_FM_NFL_EVT: {
            UINT16 v = d->v.value;
            btapp_fm_post_evt(BTUI_FM_SET_NFL_EVT, &v, 1);
            break;
        }
        case BTA_FM_BLEND_MUTE_EVT:
            FMLOG("Config Stere/Mono blend and Soft mute Params %s", d->status ? "Failed" : "Succeed");
            break;
        case BTA_FM_VOLUME_EVT: {
            BT_HDR* p = btapp_fm_msg(BTUI_FM_VOLUME_EVT, 4);
            if (p == NULL) break;
            UINT8* q = (UINT8*)(p + 1);
            q[0] = d->vol.status;
            put16(q + 1, d->vol.volume);
            GKI_send_msg(APPL_TASK, TASK_MBOX_0, p);
            break;
        }
        case BTA_FM_SEARCH_EVT: {
            search_in_porgress = 0;
            btapp_fm_clear_af_info();
            btui_fm_cb.cur_freq = (INT16)d->scan.freq;
            FMLOG("BTAPP_FM: station %d rssi %d offset %d snr %d", d->scan.freq, d->scan.rssi, d->scan.offset,
                  d->scan.snr);
            UINT16 v[2] = {d->scan.freq, d->scan.rssi};
            btapp_fm_post_evt(BTUI_FM_SEARCH_EVT, v, 2);
            break;
        }
        case BTA_FM_AF_JMP_EVT: {
            btui_fm_cb.cur_freq = (INT16)d->chnl.freq;
            UINT16 v[3] = {d->status, d->chnl.freq, d->chnl.rssi};
            btapp_fm_post_evt(BTUI_FM_AF_JMP_EVT, v, 3);
            break;
        }
        default:
            FMLOG("BTAPP_FM: DEFAULT EVENT RECEIVED (%d)", event);
            break;
    }
}

/* ---- the RDS decoder's callback (application task) ---- */

typedef struct {
    UINT8 status;
    UINT8 spare;
    UINT16 type;
    UINT16 value;
    char text[65];
} tBTAPP_FM_RDS_REC;

static void btapp_fm_rds_update(UINT16 type, UINT16 value, const char* text, int n) {
    tBTAPP_FM_RDS_REC r;
    memset(&r, 0, sizeof r);
    r.type = type;
    r.value = value;
    if (text != NULL) memcpy(r.text, text, (size_t)n);
    /* the wire order: status u16, type u16, value u16, text */
    BT_HDR* p = btapp_fm_msg(BTUI_FM_RDS_UPDATE_EVT, BTAPP_FM_MSG_LEN);
    if (p == NULL) return;
    UINT8* q = (UINT8*)(p + 1);
    put16(q, r.status);
    put16(q + 2, r.type);
    put16(q + 4, r.value);
    memcpy(q + 6, r.text, 65);
    GKI_send_msg(APPL_TASK, TASK_MBOX_0, p);
}

void btapp_fm_rdsp_cback(UINT8 event, void* p_data, UINT8) {
    switch (event) {
        case BTA_RDS_REG_EVT:
            FMLOG("Client register status: %d", *(UINT8*)p_data);
            break;
        case BTA_RDS_PI_EVT: {
            UINT16 pi = *(UINT16*)p_data;
            if (btui_fm_cb.pi_code == 0 && btui_fm_cb.af_list_rcvd && btui_fm_cb.af_on) {
                btui_fm_cb.pi_code = pi;
                btapp_fm_set_rds_mode(1, 1);
            }
            btui_fm_cb.pi_code = pi;
            break;
        }
        case BTA_RDS_TPY_EVT: {
            tBTA_RDS_PTY* p = (tBTA_RDS_PTY*)p_data;
            btapp_fm_rds_update(2, p->pty, p->p_name, 9);
            break;
        }
        case BTA_RDS_TP_EVT:
            FMLOG("BTAPP_FM: TP/TA = 0x%02x", *(UINT8*)p_data);
            break;
        case BTA_RDS_AF_EVT: {
            tBTA_RDS_AF_LIST* l = (tBTA_RDS_AF_LIST*)p_data;
            FMLOG("BTAPP_FM: AF list %s", l->method == 2 ? "Method-B" : "Method-A");
            if (!btui_fm_cb.af_on) break;
            btapp_fm_af_list = *l;
            btui_fm_cb.af_list_rcvd = 1;
            btapp_fm_set_rds_mode(1, 1);
            break;
        }
        case BTA_RDS_PS_EVT:
            btapp_fm_rds_update(7, 0, (const char*)p_data, 9);
            break;
        case BTA_RDS_TPYN_EVT:
            btapp_fm_rds_update(8, 0, (const char*)p_data, 9);
            break;
        case BTA_RDS_RT_EVT: {
            tBTA_RDS_RT* rt = (tBTA_RDS_RT*)p_data;
            if (scroll_cnt < 9) {
                scroll_cnt++;
                FMLOG("DO NOT UPDATE BTAPP_RDS_UPDATE_FOR_RF_EVT");
                break;
            }
            scroll_cnt = 0;
            FMLOG("BTAPP_RDS_UPDATE_FOR_RF_EVT");
            btapp_fm_rds_update(9, rt->g_type, rt->p_text, 65);
            break;
        }
        default:
            FMLOG("RDS register status: %d", event);
            break;
    }
}

/* ---- the executor (application task) ---- */

static void btapp_fm_send(UINT16 id, const UINT8* payload, UINT16 len) {
    VMK_IF_CtrlSend(vmk_if_fm_handle, SUB_FM, id, payload, len);
}

/* the u16 fields of an event message widened to u32 */
static void btapp_fm_send_u32(UINT16 id, const UINT8* q, int n) {
    UINT8 out[16];
    for (int i = 0; i < n; i++) put32(out + 4 * i, get16(q + 2 * i));
    btapp_fm_send(id, out, (UINT16)(4 * n));
}

/* Runs in the stack task: the tune step itself belongs to the application task, whose
 * message was taken when the wait began, so that the step cannot be lost. */
static void btapp_fm_tune_due(uintptr_t msg) {
    GKI_send_msg(APPL_TASK, TASK_MBOX_0, (BT_HDR*)msg);
}

/* The application task's messages that came during a tune's wait follow its tune step. */
static tGKI_QUEUE btapp_fm_held_q;
static UINT8 btapp_fm_holding;

static void btapp_fm_tune_start(UINT16 freq, INT32 wait_ms) {
    if (!mFmTuning) BTA_FmMute(1);
    BT_HDR* due = btapp_fm_msg(BTUI_FM_TUNE_DUE, BTAPP_FM_MSG_LEN);
    if (due != NULL) {
        put16((UINT8*)(due + 1), freq);
        btapp_fm_holding = 1;
        if (btapp_fm_after(wait_ms, btapp_fm_tune_due, (uintptr_t)due)) return;
        btapp_fm_holding = 0;
        GKI_freebuf(due);
    }
    /* no buffer for the wait: tune without it */
    BTA_FmTuneFreq(freq);
    mFmTuning = 1;
}

static void btapp_fm_search(const UINT8* q) {
    UINT8 mode = q[0], rssi = q[1];
    UINT8 cond[2] = {q[2], q[3]};
    INT8 v = btapp_core_VMK_CfgGetFmSnrThresh();
    if (v <= 31 && BTA_FmSetSchCriteria(1, &v) != 0) FMLOG("write SNR criteria failed");
    const UINT8* p_cond = (cond[0] == 0 && cond[1] == 0) ? NULL : cond;
    if (mode & 0x04) {
        mode &= (UINT8)~0x04;
        int f = btui_fm_cb.cur_freq, start;
        UINT8 dir, multi;
        if (mode == 0) {
            start = f - 10;
            dir = 0;
            multi = 0;
        } else if (mode == 0x81 || mode == 0x82) {
            start = f;
            dir = 0x80;
            multi = 1;
        } else {
            start = f + 10;
            dir = 0x80;
            multi = 0;
        }
        if (start < 8750) start = 8750;
        if (start > 10800) start = 10800;
        BTA_FmComboSearch((UINT16)start, (UINT16)start, rssi_thresh_audio[btui_fm_cb.audio_mode & 3], dir,
                          mode == 0x81, multi, p_cond);
        return;
    }
    BTA_FmSearchFreq(mode, rssi, p_cond);
}

static void btapp_fm_audio_path(UINT8 path) {
    if (path >= 1 && path <= 3) path = 2;
    if (path > 3) {
        FMWARN("BTUI_FM_SET_AUDIO_PATH_CMD:: unsupported path: %d!", path);
    } else if (path != btapp_fm_plat_cb) {
        btapp_fm_plat_cb = path;
        BTA_FmConfigAudioPath(path);
        return;
    }
    /* answered at once: a success that kept the current path */
    tBTA_FM_EVT_DATA d;
    memset(&d, 0, sizeof d);
    d.v.value = btapp_fm_plat_cb;
    btui_fm_cback(BTA_FM_AUD_PATH_EVT, &d);
}

static void btapp_fm_volume_control(UINT16 volume) {
    FMLOG("BTAPP_FM: btapp_fm_volume_control %d", volume);
    BTA_FmVolumeControl(volume);
}

/* one message; FALSE when it was kept */
static UINT8 btapp_fm_exec(BT_HDR* p) {
    UINT8* q = (UINT8*)(p + 1);
    UINT8 out[80];
    switch (p->layer_specific) {
        case BTUI_FM_TUNE_CMD:
            btapp_fm_tune_start(get16(q), BTAPP_FM_TUNE_WAIT_MS);
            break;
        case BTUI_FM_TUNE_DUE:
            BTA_FmTuneFreq(get16(q));
            mFmTuning = 1;
            break;
        case BTUI_FM_MUTE_CMD:
            BTA_FmMute(q[0]);
            break;
        case BTUI_FM_SEARCH_CMD:
            btapp_fm_search(q);
            break;
        case BTUI_FM_SEARCH_ABORT_CMD:
            BTA_FmSearchAbort();
            break;
        case BTUI_FM_SET_RDS_MODE_CMD:
            btapp_fm_set_rds_mode(q[0], q[1]);
            break;
        case BTUI_FM_SET_RDS_RBDS_CMD:
            BTA_FmSetRdsRbds(q[0]);
            break;
        case BTUI_FM_SET_AUDIO_MODE_CMD:
            BTA_FmSetAudioMode(q[0]);
            break;
        case BTUI_FM_SET_AUDIO_PATH_CMD:
            btapp_fm_audio_path(q[0]);
            break;
        case BTUI_FM_SET_SCAN_STEP_CMD:
            BTA_FmSetScanStep(q[0]);
            break;
        case BTUI_FM_SET_REGION_CMD:
            BTA_FmSetRegion(q[0]);
            break;
        case BTUI_FM_CONFIG_DEEMPHASIS_CMD:
            BTA_FmConfigDeemphasis(q[0]);
            break;
        case BTUI_FM_ESTIMATE_NFL_CMD:
            BTA_FmEstNoiseFloor(q[0]);
            break;
        case BTUI_FM_GET_AUDIO_QUALITY_CMD:
            BTA_FmReadAudioQuality(q[0]);
            break;
        case BTUI_FM_CONFIG_SIGNAL_NOTIF_CMD:
            BTA_FmSetSignalNotifSetting((int)get32(q));
            break;
        case BTUI_FM_SET_VOLUME_CMD:
            btapp_fm_volume_control(get16(q));
            break;
        case BTUI_FM_ENABLE_EVT:
            btapp_fm_send_u32(VMKIF_FM_ENABLE, q, 1);
            break;
        case BTUI_FM_DISABLE_EVT:
            btapp_fm_send_u32(VMKIF_FM_DISABLE, q, 1);
            break;
        case BTUI_FM_AF_JMP_EVT:
            btapp_fm_send_u32(VMKIF_FM_AF_JMP_EVT, q, 3);
            break;
        case BTUI_FM_TUNE_EVT:
        case BTUI_FM_SEARCH_CMPL_EVT: {
            /* status, RSSI, frequency */
            UINT8 v[6];
            put16(v, get16(q));
            put16(v + 2, get16(q + 4));
            put16(v + 4, get16(q + 2));
            btapp_fm_send_u32(
                p->layer_specific == BTUI_FM_TUNE_EVT ? VMKIF_FM_TUNE : VMKIF_FM_SEARCH_CMPL_EVT, v, 3);
            break;
        }
        case BTUI_FM_SEARCH_EVT: {
            UINT8 v[4];
            put16(v, get16(q + 2));
            put16(v + 2, get16(q));
            btapp_fm_send_u32(VMKIF_FM_SEARCH, v, 2);
            break;
        }
        case BTUI_FM_AUDIO_MODE_EVT:
            btapp_fm_send_u32(VMKIF_FM_AUDIO_MODE, q, 2);
            break;
        case BTUI_FM_RDS_UPDATE_EVT:
            put32(out, get16(q));
            put32(out + 4, get16(q + 2));
            put32(out + 8, get16(q + 4));
            memcpy(out + 12, q + 6, 65);
            btapp_fm_send(VMKIF_FM_RDS_UPDATE, out, 77);
            break;
        case BTUI_FM_AUDIO_DATA_EVT:
            btapp_fm_send_u32(VMKIF_FM_GET_AUDIO_QUALITY, q, 3);
            break;
        case BTUI_FM_AUDIO_PATH_EVT:
            put32(out, get16(q));
            put32(out + 4, save_audio_path & 0xFFFF);
            btapp_fm_send(VMKIF_FM_AUDIO_PATH, out, 8);
            break;
        case BTUI_FM_RDS_MODE_EVT:
            put32(out, get16(q));
            out[4] = q[2];
            out[5] = q[3];
            btapp_fm_send(VMKIF_FM_SET_RDS_MODE, out, 6);
            break;
        case BTUI_FM_DEEMPHASIS_EVT:
            btapp_fm_send_u32(VMKIF_FM_CONFIGURE_DEEMPHASIS, q, 2);
            break;
        case BTUI_FM_MUTE_EVT:
            put32(out, get16(q));
            out[4] = q[2];
            btapp_fm_send(VMKIF_FM_MUTE, out, 5);
            break;
        case BTUI_FM_SCAN_STEP_EVT:
            btapp_fm_send_u32(VMKIF_FM_SCAN_STEP, q, 1);
            break;
        case BTUI_FM_REGION_EVT:
            btapp_fm_send_u32(VMKIF_FM_SET_REGION, q, 2);
            break;
        case BTUI_FM_SET_NFL_EVT: {
            UINT16 nfl = get16(q);
            FMLOG("BTAPP_FM: BTUI_FM_SET_NFL_EVT > rssi = %d", nfl);
            if (btapp_core_VMK_TstFmCmdRsp(vmk_if_fm_handle, nfl) != 0) {
                FMLOG("BTAPP_FM: BTUI_FM_SET_NFL_EVT > an error occurred we try again on SUB_FM");
                put32(out, nfl);
                btapp_fm_send(VMKIF_FM_ESTIMATE_NFL, out, 4);
            }
            break;
        }
        case BTUI_FM_RDS_TYPE_EVT:
            btapp_fm_send_u32(VMKIF_FM_SET_RDS_RBDS, q, 2);
            break;
        case BTUI_FM_RDS_DATA_EVT: {
            UINT16 n = get16(q);
            if (n > BTAPP_FM_RDS_PIECE) n = BTAPP_FM_RDS_PIECE;
            BTA_FmRDSDecode(BTAPP_FM_RDS_APP_ID, q + 2, n);
            break;
        }
        case BTUI_FM_VOLUME_EVT: {
            UINT8 status = q[0] == BTA_FM_STATUS_UNSUPPORTED ? 0 : q[0];
            put32(out, status);
            put32(out + 4, get16(q + 1));
            btapp_fm_send(VMKIF_FM_SET_VOLUME_EVT, out, 8);
            break;
        }
        default:
            FMWARN("BTAPP_FmHandleEvents( layer_specific: 0x%x ) NOT handled!", p->layer_specific);
            break;
    }
    return 1;
}

UINT8 BTAPP_FmHandleEvents(BT_HDR* p) {
    if (btapp_fm_holding && p->layer_specific != BTUI_FM_TUNE_DUE) {
        /* a tune waits: what came after it runs after its step, in order */
        GKI_enqueue(&btapp_fm_held_q, p);
        return 0;
    }
    btapp_fm_exec(p);
    if (p->layer_specific == BTUI_FM_TUNE_DUE) {
        btapp_fm_holding = 0;
        GKI_freebuf(p);
        while (!btapp_fm_holding) {
            BT_HDR* h = (BT_HDR*)GKI_dequeue(&btapp_fm_held_q);
            if (h == NULL) break;
            btapp_fm_exec(h);
            GKI_freebuf(h);
        }
        return 0;
    }
    return 1;
}

/* ---- client commands (socket thread) ---- */

void btapp_fm_on_rx_ctrl(int handle, UINT16 id, UINT8* p) {
    vmk_if_fm_handle = handle;
    if (id == VMKIF_SUBSYSTEM_ATTACHED || id == VMKIF_SUBSYSTEM_DETACHED) return;
    /* the frame's length (sub included) sits 4 bytes before the payload */
    UINT16 frame_len = get16(p - 4);
    UINT16 have = frame_len >= 2 ? (UINT16)(frame_len - 2) : 0;
    static const struct {
        UINT16 id;
        UINT8 need;
    } need[] = {
        {VMKIF_FM_ENABLE, 1},
        {VMKIF_FM_TUNE, 2},
        {VMKIF_FM_MUTE, 1},
        {VMKIF_FM_SEARCH, 16},
        {VMKIF_FM_SET_RDS_MODE, 2},
        {VMKIF_FM_SET_RDS_RBDS, 4},
        {VMKIF_FM_AUDIO_MODE, 1},
        {VMKIF_FM_AUDIO_PATH, 4},
        {VMKIF_FM_SCAN_STEP, 1},
        {VMKIF_FM_SET_REGION, 1},
        {VMKIF_FM_CONFIGURE_DEEMPHASIS, 1},
        {VMKIF_FM_ESTIMATE_NFL, 1},
        {VMKIF_FM_GET_AUDIO_QUALITY, 1},
        {VMKIF_FM_CONFIGURE_SIGNAL_NOTIFICATION, 4},
        {VMKIF_FM_SET_VOLUME, 2},
    };
    for (auto& n : need)
        if (n.id == id && have < n.need) {
            FMWARN("BTAPP_FM: btapp_fm_on_rx_ctrl: command 0x%04x of %d bytes refused (needs %d)", id, have,
                   n.need);
            return;
        }
    UINT8 b[4];
    switch (id) {
        case VMKIF_FM_ENABLE:
            btui_fm_cb.enable_pending = 0;
            BTA_FmEnable(p[0], btui_fm_cback, 1);
            break;
        case VMKIF_FM_DISABLE:
            BTA_FmConfigAudioPath(0);
            memset(&btui_fm_cb, 0, sizeof btui_fm_cb);
            BTA_FmDisable();
            break;
        case VMKIF_FM_TUNE:
            search_in_porgress = 1;
            btapp_fm_post_cmd(BTUI_FM_TUNE_CMD, p, 2);
            break;
        case VMKIF_FM_MUTE:
            btapp_fm_post_cmd(BTUI_FM_MUTE_CMD, p, 1);
            break;
        case VMKIF_FM_SEARCH:
            search_in_porgress = 1;
            for (int i = 0; i < 4; i++) b[i] = p[4 * i];
            btapp_fm_post_cmd(BTUI_FM_SEARCH_CMD, b, 4);
            break;
        case VMKIF_FM_SEARCH_ABORT: {
            search_in_porgress = 0;
            /* the search goes through the application task: so does its abort, or it
             * could reach the receiver first and be lost */
            UINT8 none = 0;
            btapp_fm_post_cmd(BTUI_FM_SEARCH_ABORT_CMD, &none, 1);
            break;
        }
        case VMKIF_FM_SET_RDS_MODE:
            btui_fm_cb.rds_on = p[0];
            btui_fm_cb.af_on = p[1];
            btapp_fm_post_cmd(BTUI_FM_SET_RDS_MODE_CMD, p, 2);
            break;
        case VMKIF_FM_SET_RDS_RBDS:
            btapp_fm_post_cmd(BTUI_FM_SET_RDS_RBDS_CMD, p, 1);
            break;
        case VMKIF_FM_AUDIO_MODE:
            btapp_fm_post_cmd(BTUI_FM_SET_AUDIO_MODE_CMD, p, 1);
            break;
        case VMKIF_FM_AUDIO_PATH:
            save_audio_path = get32(p);
            btapp_fm_post_cmd(BTUI_FM_SET_AUDIO_PATH_CMD, p, 1);
            break;
        case VMKIF_FM_SCAN_STEP:
            btapp_fm_post_cmd(BTUI_FM_SET_SCAN_STEP_CMD, p, 1);
            break;
        case VMKIF_FM_SET_REGION:
            btapp_fm_post_cmd(BTUI_FM_SET_REGION_CMD, p, 1);
            break;
        case VMKIF_FM_CONFIGURE_DEEMPHASIS:
            btapp_fm_post_cmd(BTUI_FM_CONFIG_DEEMPHASIS_CMD, p, 1);
            break;
        case VMKIF_FM_ESTIMATE_NFL:
            btapp_fm_post_cmd(BTUI_FM_ESTIMATE_NFL_CMD, p, 1);
            break;
        case VMKIF_FM_GET_AUDIO_QUALITY:
            btapp_fm_post_cmd(BTUI_FM_GET_AUDIO_QUALITY_CMD, p, 1);
            break;
        case VMKIF_FM_CONFIGURE_SIGNAL_NOTIFICATION:
            btapp_fm_post_cmd(BTUI_FM_CONFIG_SIGNAL_NOTIF_CMD, p, 4);
            break;
        case VMKIF_FM_SET_VOLUME:
            btapp_fm_post_cmd(BTUI_FM_SET_VOLUME_CMD, p, 2);
            break;
        default:
            FMLOG("BTAPP_FM: btapp_fm_on_rx_ctrl: UNKNOWN COMMAND (ID=%d) RECEIVED!", id);
            break;
    }
}

/* ---- life cycle ---- */

void btapp_fm_init(void) {
    btu_route_timer_types(BTU_TTYPE_BTAPP_FM, BTU_TTYPE_BTAPP_FM, TRUE, btapp_fm_timer_cback);
    GKI_init_q(&btapp_fm_held_q);
    int r = VMK_IF_ServerInit();
    FMLOG("BTAPP_FM: Initialized IFS (res = %d)", r);
    r = VMK_IF_RegisterSubSystem(&vmk_if_fm_handle, SUB_FM, NULL, btapp_fm_on_rx_ctrl);
    FMLOG("BTAPP_FM: Registered IFS (res = %d)", r);
}

void btapp_fm_disable(void) {
    memset(&btui_fm_cb, 0, sizeof btui_fm_cb);
    BTA_FmDisable();
    VMK_IF_UnregisterSubSystem(SUB_FM);
}

/* ---- functions for other callers ---- */

void btapp_fm_mute_audio(UINT8 on) {
    BTA_FmMute(on);
}
int btapp_fm_tune_freq(UINT16 freq) {
    btapp_fm_tune_start(freq, BTAPP_FM_UNMUTE_WAIT_MS);
    return 1;
}
void btapp_fm_read_rds(void) {
    BTA_FmReadRDS();
}
void btapp_fm_abort(void) {
    BTA_FmSearchAbort();
}
void btapp_fm_set_rds(UINT8 v) {
    BTA_FmSetRdsRbds(v);
}
void btapp_fm_set_audio_mode(UINT8 v) {
    BTA_FmSetAudioMode(v);
}
void btapp_fm_set_scan_step(UINT8 v) {
    BTA_FmSetScanStep(v);
}
void btapp_fm_set_region(UINT8 v) {
    BTA_FmSetRegion(v);
}
void btapp_fm_set_deemphasis(UINT8 v) {
    BTA_FmConfigDeemphasis(v);
}
void btapp_fm_get_nfe(UINT8 v) {
    BTA_FmEstNoiseFloor(v);
}
void btapp_fm_rssi_notification(UINT8 v) {
    BTA_FmReadAudioQuality(v);
}
void btapp_fm_rds_search(UINT8 mode, UINT16 condition) {
    UINT8 cond[2] = {(UINT8)condition, (UINT8)(condition >> 8)};
    BTA_FmSearchFreq(mode, rssi_thresh_audio[btui_fm_cb.audio_mode & 3], cond);
}
void btapp_fm_search_freq(UINT8 mode, UINT8 combo) {
    UINT8 q[4] = {(UINT8)(combo == 1 ? (mode | 0x04) : mode), rssi_thresh_audio[btui_fm_cb.audio_mode & 3], 0,
                  0};
    btapp_fm_search(q);
}
void btapp_fm_cfg_blend_mute(UINT8 start_snr, UINT8 stop_snr, INT8 start_rssi, INT8 stop_rssi,
                             UINT8 start_mute, INT8 stop_atten, UINT8 mute_rate, INT8 snr_40) {
    FMLOG("BTAPP_FM: blend/mute %d %d %d %d %d %d %d %d", start_snr, stop_snr, start_rssi, stop_rssi,
          start_mute, stop_atten, mute_rate, snr_40);
    UINT8 rec[8] = {start_snr,  stop_snr,          (UINT8)start_rssi, (UINT8)stop_rssi,
                    start_mute, (UINT8)stop_atten, mute_rate,         (UINT8)snr_40};
    BTA_FmConfigBlendSoftMuteParams(rec);
}
