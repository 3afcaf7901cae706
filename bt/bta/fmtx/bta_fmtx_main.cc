/* The FM transmitter module: its requests (each posts one message), the state machine that
 * serialises operations in the stack task, the transmitter's registers behind vendor
 * command 0xFC82, its interrupt, the completion of operations and the actions. */
#include <stdlib.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_fmtx_int.h"
#include "bta_sys.h"
#include "btm_api.h"
#include "btu.h"
#include "gki.h"

/* ---- events, states, registers ---- */

enum {
    // The high byte of an event is the module id and the low byte its row in bta_fmtx_st_tbl. A
    // new event therefore needs a row at the same position in that table, and one placed in the
    // middle shifts all rows after it.
    BTA_FMTX_API_ENABLE_EVT = BTA_SYS_EVT_START(BTA_ID_FMTX),
    BTA_FMTX_API_DISABLE_EVT,
    BTA_FMTX_API_PWR_EVT,
    BTA_FMTX_API_SET_FREQ_EVT,
    BTA_FMTX_API_CFG_EVT,
    BTA_FMTX_API_MUTE_EVT,
    BTA_FMTX_API_INTF_EVT,
    BTA_FMTX_API_BCHNL_EVT,
    BTA_FMTX_API_RDS_INIT_EVT,
    BTA_FMTX_API_RDS_UPD_EVT,
    BTA_FMTX_API_RDS_RAW_EVT,
    BTA_FMTX_API_ABORT_EVT,
    BTA_FMTX_API_CHIRP_EVT,
    BTA_FMTX_INT_ENABLE_EVT,
    BTA_FMTX_VSC_CMPL_EVT,
    BTA_FMTX_INT_CMPL_EVT,
    BTA_FMTX_INT_DISABLE,
    BTA_FMTX_FLAG_TOUT_EVT,
    BTA_FMTX_INTP_EVT,
    BTA_FMTX_NOTF_TOUT_EVT,
    BTA_FMTX_ENABLE_TOUT_EVT,
    BTA_FMTX_SCAN_INTP_EVT,
    BTA_FMTX_INT_SCAN_EVT,
    BTA_FMTX_AUD_INTP_EVT,
    BTA_FMTX_MAX_EVT
};
#define BTA_FMTX_NUM_EVT (BTA_FMTX_MAX_EVT & 0xFF)

// These are the columns of bta_fmtx_st_tbl, so their order counts. IDLE is 0, which is why
// clearing the control block also puts the module into idle.
enum { BTA_FMTX_IDLE_ST, BTA_FMTX_ACTIVE_ST, BTA_FMTX_TXPG_ST, BTA_FMTX_QUEUE_ST, BTA_FMTX_NUM_ST };

#define BTA_FMTX_VSC_OPCODE 0xFC82
#define I2C_FMTX_REG_MUTE 0x63
#define I2C_FMTX_REG_CHNL_SET 0x6B
#define I2C_FMTX_REG_CHNL_BW_SET 0x6D
#define I2C_FMTX_REG_PA_CTRL 0x72
#define I2C_FMTX_REG_DEV_SET 0x74
#define I2C_FMTX_REG_CHIRP 0x75
#define I2C_FMTX_SCAN_START 0x77
#define I2C_FMTX_SCAN_END 0x79
#define I2C_FMTX_REG_RDS_DATA 0x80
#define I2C_FMTX_REG_CTRL_SET 0xA3
#define I2C_FMTX_REG_PI_SET 0xA4
#define I2C_FMTX_REG_RDS_TYPE 0xA6
#define I2C_FMTX_REG_AF 0xA8
#define I2C_FMTX_REG_DISP_SIZE 0xA9
#define I2C_FMTX_REG_RDS_MODE 0xAA
#define I2C_FM_REG_PAGE_CXT 0xAB
#define I2C_FMTX_REG_SCRL_RATE 0xAD
#define I2C_FMTX_REG_TOGL_AB 0xAF
#define I2C_FMTX_REG_RDS_RPTR 0xB0
#define I2C_FMTX_REG_RDS_COMIT 0xB1
#define I2C_FMTX_REG_IRQ_MASK 0xBB
#define I2C_FMTX_REG_IRQ_FLAG 0xBF
#define I2C_FMTX_REG_RSSI 0xD0
#define I2C_FMTX_REG_DISP_MODE 0xD2
#define I2C_FMTX_REG_AUD_DETECT 0xD7
#define I2C_FM_REG_PRESET_STA 0xFF

// The same bit values serve both ways: written to the mask register to choose what may interrupt,
// and tested in the flag register to see what did.
#define BTA_FMTX_INTR_CHNL 0x0008
#define BTA_FMTX_INTR_AUDIO 0x0010
#define BTA_FMTX_INTR_SCAN 0x0020
#define BTA_FMTX_INTR_RDS 0x0100

// An operation byte holds the callback event in bits 0 to 3, a configuration or RDS type in bits 4
// to 6 and this bit once no further interrupt is awaited. Type 3 gives 0x30 plus the event, and
// 0xB0 plus the event when done.
#define BTA_FMTX_OP_DONE 0x80
// The done bit is set in this value too, so a test for a finished operation has to exclude it by
// name.
#define BTA_FMTX_OP_NONE 0xFF
// With the register and direction bytes in front, a piece makes 255 bytes, the most that the
// one-byte command length can hold.
#define BTA_FMTX_RAW_PIECE 253
#define BTA_FMTX_MSG_LEN 700 /* the largest request: raw RDS data */

// Both bounds are indexed by region and both belong to the band. The low bound is channel 0 in
// bta_fmtx_set_freq as well as in the read-back.
static const UINT16 BTA_FMTX_LOW_BOUND[3] = {8810, 7600, 8750};
static const UINT16 BTA_FMTX_HIGH_BOUND[3] = {10790, 9000, 10800};
// The channel spacings, in the unit of the bounds above, are indexed by the bandwidth setting.
static const UINT16 BTA_FMTX_BW[3] = {5, 10, 20};

typedef struct {
    // All three are milliseconds: the wait between power-on and register setup, the time between
    // two signal reports, and the pause between two windows of a channel search.
    UINT32 enable_delay, notif_period, scan_pause;
    UINT8 region;
    // NULL skips the chip-specific writes of bta_fmtx_enable_cont; otherwise five bytes are read
    // from here.
    const UINT8* p_chip_params;
    UINT16 pi;
    UINT8 pty;
} tBTA_FMTX_CFG;
static tBTA_FMTX_CFG bta_fmtx_cfg = {2000, 5000, 1000, 0, NULL, 0x0001, 0};
static tBTA_FMTX_CFG* p_bta_fmtx_cfg = &bta_fmtx_cfg;

// A posted message is usually shorter than this type, because bta_fmtx_alloc reserves the header
// plus the bytes asked for. Read no further than hdr.len and do not copy a received message by
// sizeof.
typedef struct {
    BT_HDR hdr;
    UINT8 data[BTA_FMTX_MSG_LEN];
} tBTA_FMTX_MSG;

// The whole block is cleared on enable and after disable. Timers have to be stopped and the
// channel list freed before that, since the clearing wipes the timer entries and the pointer.
typedef struct {
    tGKI_TIMER_LIST_ENTRY flag_timer, notif_timer, scan_timer;
    // There is room for one held request. An event of 0 in its header means that nothing is held.
    tBTA_FMTX_MSG queued;
    tBTA_FMTX_CBACK* p_cback;
    // The block owns this heap array of count entries, sorted by falling rssi. It is NULL when no
    // search holds results or when zero channels were asked for.
    tBTA_FMTX_CHNL* p_chnl;
    UINT16 cur_freq;
    UINT16 deferred_evt;
    UINT16 chnl_set;
    UINT16 scan_start, scan_end;
    // This stays set through the pause between two windows, while the state is ACTIVE, so that a
    // second search request can be told apart from the continuation of the first.
    UINT8 scan_active;
    UINT16 scan_steps;
    UINT8 state;
    UINT8 bw;
    UINT8 rds_mode;
    UINT8 enabled;
    // Errors gather here while an operation runs. bta_fmtx_int_cmpl clears it after the report, so
    // that one failure does not leak into the next operation.
    UINT8 status;
    // Counts commands sent and not yet answered. Completion is considered when it comes back to 0.
    UINT8 outstanding;
    UINT8 op;
    UINT8 region, preemph, aud_mode;
    UINT8 ctrl;
    UINT8 pwr;
    UINT8 rssi;
    // Bit 0 says that the next answer from the flag register belongs to bta_fmtx_set_mask and must
    // be dropped.
    UINT8 flags;
    UINT8 count;
    UINT8 rds_type;
    // Bit 0 asks for periodic signal reports and bit 1 for audio detection. The value 2, audio
    // alone, makes other operations re-arm the audio interrupt when they end.
    UINT8 notif;
    UINT8 chnl_status;
} tBTA_FMTX_CB;

static tBTA_FMTX_CB bta_fmtx_cb;
/* the control block waiting for the controller's power-on */
static tBTA_FMTX_CB* bta_fmtx_init_fm_cb;
/* an enable that came while a disable ran or waited (the hardware-error recovery): it
 * runs once the disable is done instead of being refused */
static UINT8 bta_fmtx_reenable;
// This has a meaning while bta_fmtx_reenable is set. It may be NULL, in which case the later
// enable keeps the client's previous callback.
static tBTA_FMTX_CBACK* bta_fmtx_reenable_cback;

static void bta_fmtx_sm_execute(tBTA_FMTX_CB* p_cb, UINT16 event, tBTA_FMTX_MSG* p_msg);

/* ---- requests ---- */

static BOOLEAN bta_fmtx_hdl_event(BT_HDR* p_msg) {
    bta_fmtx_sm_execute(&bta_fmtx_cb, p_msg->event, (tBTA_FMTX_MSG*)p_msg);
    // TRUE leaves the buffer to the dispatcher to free. An action that needs the message later has
    // to copy it, as bta_fmtx_q_evt does.
    return TRUE;
}
static const tBTA_SYS_ID_REG bta_fmtx_reg = {bta_fmtx_hdl_event, NULL};

// Returns a zeroed message with n data bytes, or NULL when the pool has no buffer. n excludes the
// header.
static tBTA_FMTX_MSG* bta_fmtx_alloc(UINT16 event, UINT16 n) {
    tBTA_FMTX_MSG* p = (tBTA_FMTX_MSG*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + n));
    if (p == NULL) return NULL;
    memset(p, 0, sizeof(BT_HDR) + n);
    p->hdr.event = event;
    p->hdr.len = n;
    return p;
}

static void bta_fmtx_post(UINT16 event, const UINT8* d, UINT16 n) {
    // Even an event without data gets eight zeroed bytes, so an action may look at the first few
    // without checking the length.
    tBTA_FMTX_MSG* p = bta_fmtx_alloc(event, n < 8 ? 8 : n);
    if (p == NULL) return;
    if (n) memcpy(p->data, d, n);
    bta_sys_sendmsg(p);
}

// The handler is registered before the message is posted, so that the message finds a receiver.
// The callback pointer travels as plain bytes in the data, and bta_fmtx_api_enable copies it out
// with memcpy, which needs no alignment.
void BTA_FmtxEnable(tBTA_FMTX_CBACK* p_cback) {
    GKI_sched_lock();
    bta_sys_register(BTA_ID_FMTX, &bta_fmtx_reg);
    GKI_sched_unlock();
    UINT8 d[sizeof p_cback];
    memcpy(d, &p_cback, sizeof p_cback);
    bta_fmtx_post(BTA_FMTX_API_ENABLE_EVT, d, sizeof d);
}
void BTA_FmtxDisable(void) {
    bta_fmtx_post(BTA_FMTX_API_DISABLE_EVT, NULL, 0);
}
// The action compares the value with 1, so 2 or 0xFF switches off just as 0 does.
void BTA_FmtxPower(UINT8 on) {
    bta_fmtx_post(BTA_FMTX_API_PWR_EVT, &on, 1);
}
void BTA_FmtxSetFreq(UINT16 freq) {
    // The low byte goes first, as bta_fmtx_set_freq reads it: 10790 is 0x2A26 and travels as 0x26,
    // 0x2A.
    UINT8 d[2] = {(UINT8)freq, (UINT8)(freq >> 8)};
    bta_fmtx_post(BTA_FMTX_API_SET_FREQ_EVT, d, 2);
}
void BTA_FmtxConfig(UINT8 type, UINT8 value) {
    UINT8 d[2] = {type, value};
    bta_fmtx_post(BTA_FMTX_API_CFG_EVT, d, 2);
}
void BTA_FmtxMute(UINT8 value) {
    bta_fmtx_post(BTA_FMTX_API_MUTE_EVT, &value, 1);
}
void BTA_FmtxGetIntfNotif(UINT8 flags) {
    bta_fmtx_post(BTA_FMTX_API_INTF_EVT, &flags, 1);
}
void BTA_FmtxBestChnls(UINT8 count, UINT8 optimize) {
    UINT8 d[2] = {count, optimize};
    bta_fmtx_post(BTA_FMTX_API_BCHNL_EVT, d, 2);
}
void BTA_FmtxRdsInit(UINT8 mode, const tBTA_FMTX_RDS_START* p_start) {
    // The second byte tells whether a start record follows. The message has the same size either
    // way, and the record is copied, so the caller's one need not outlive the call.
    UINT8 d[2 + sizeof(tBTA_FMTX_RDS_START)] = {mode, p_start != NULL};
    if (p_start) memcpy(d + 2, p_start, sizeof *p_start);
    bta_fmtx_post(BTA_FMTX_API_RDS_INIT_EVT, d, sizeof d);
}
void BTA_FmtxRdsAutoUpdate(UINT8 type, const UINT8* p_rec) {
    UINT8 d[1 + BTA_FMTX_RDS_UPD_LEN] = {type};
    // The full record length is read whatever the type, so the caller must supply that many bytes
    // even for a one-byte value. NULL sends a zeroed record.
    if (p_rec) memcpy(d + 1, p_rec, BTA_FMTX_RDS_UPD_LEN);
    bta_fmtx_post(BTA_FMTX_API_RDS_UPD_EVT, d, sizeof d);
}
void BTA_FmtxRdsRawData(UINT16 len, const UINT8* p_data) {
    if (p_data == NULL) len = 0;
    // Two of the 700 bytes carry the length, which leaves 698 for data; the rest of a longer block
    // is cut off.
    if (len > BTA_FMTX_MSG_LEN - 2) {
        APPL_TRACE_ERROR("RDS raw data of %d bytes: at most %d", len, BTA_FMTX_MSG_LEN - 2);
        len = BTA_FMTX_MSG_LEN - 2;
    }
    tBTA_FMTX_MSG* p = bta_fmtx_alloc(BTA_FMTX_API_RDS_RAW_EVT, (UINT16)(len + 2));
    if (p == NULL) {
        APPL_TRACE_ERROR("Can not allocate GKI buffer for RDS data len: %d", len);
        return;
    }
    // The length is carried in the data because hdr.len can grow: a held message with 3 data bytes
    // has hdr.len 5 and is sent again with 8, yet these two bytes still say 3.
    p->data[0] = (UINT8)len;
    p->data[1] = (UINT8)(len >> 8);
    if (len) memcpy(p->data + 2, p_data, len);
    bta_sys_sendmsg(p);
}
void BTA_FmtxAbortChnlScan(void) {
    bta_fmtx_post(BTA_FMTX_API_ABORT_EVT, NULL, 0);
}
void BTA_FmtxAudioChirp(UINT8 mode, const UINT16* p_coeff) {
    // Mode, a presence flag and eight 16-bit coefficients, low byte first, make the 18 bytes.
    UINT8 d[18] = {mode, p_coeff != NULL};
    if (p_coeff)
        for (int i = 0; i < 8; i++) {
            d[2 + 2 * i] = (UINT8)p_coeff[i];
            d[3 + 2 * i] = (UINT8)(p_coeff[i] >> 8);
        }
    bta_fmtx_post(BTA_FMTX_API_CHIRP_EVT, d, sizeof d);
}

/* ---- timers ---- */

static void bta_fmtx_timer_cback(tGKI_TIMER_LIST_ENTRY* p_tle) {
    // The timer's parameter is the event to post. A timeout thus goes through the state table in
    // line with the requests instead of touching the operation from the timer callback.
    bta_fmtx_post((UINT16)p_tle->param, NULL, 0);
}
static void bta_fmtx_start_timer(tGKI_TIMER_LIST_ENTRY* p_tle, UINT16 event, UINT32 ms) {
    p_tle->param = event;
    // The extra tick makes up for the part of the current tick that has already gone by, so that
    // the wait is not shorter than asked.
    btu_start_quick_timer(p_tle, BTU_TTYPE_BTA_FMTX, GKI_MS_TO_TICKS(ms) + 1);
}
// Stopping does not take back a timeout message that has already been posted; the state table
// decides what becomes of such a latecomer.
static void bta_fmtx_stop_timer(tGKI_TIMER_LIST_ENTRY* p_tle) {
    btu_stop_quick_timer(p_tle);
}
static void bta_fmtx_stop_timers(tBTA_FMTX_CB* p_cb) {
    bta_fmtx_stop_timer(&p_cb->flag_timer);
    bta_fmtx_stop_timer(&p_cb->notif_timer);
    bta_fmtx_stop_timer(&p_cb->scan_timer);
}

/* ---- call-outs: nothing to do on this platform ---- */

static int bta_fmtx_co_enable(UINT8) {
    return 0;
}
static int bta_fmtx_co_disable(void) {
    return 0;
}
static int bta_fmtx_co_aud_path(UINT8) {
    return 0;
}
static UINT8 bta_fmtx_co_rds_init(UINT8 mode) {
    return mode;
}

/* ---- registers ---- */

static const char* bta_fmtx_dbg_reg_code(UINT8 reg) {
    switch (reg) {
        case I2C_FMTX_REG_MUTE:
            return "I2C_FMTX_REG_MUTE";
        case I2C_FMTX_REG_CHNL_SET:
            return "I2C_FMTX_REG_CHNL_SET";
        case I2C_FMTX_REG_CHNL_BW_SET:
            return "I2C_FMTX_REG_CHNL_BW_SET";
        case I2C_FMTX_REG_PA_CTRL:
            return "I2C_FMTX_REG_PA_CTRL";
        case I2C_FMTX_REG_DEV_SET:
            return "I2C_FMTX_REG_DEV_SET";
        case I2C_FMTX_SCAN_START:
            return "I2C_FMTX_SCAN_START";
        case I2C_FMTX_SCAN_END:
            return "I2C_FMTX_SCAN_END";
        case I2C_FMTX_REG_RDS_DATA:
            return "I2C_FMTX_REG_RDS_DATA";
        case I2C_FMTX_REG_CTRL_SET:
            return "I2C_FMTX_REG_CTRL_SET";
        case I2C_FMTX_REG_PI_SET:
            return "I2C_FMTX_REG_PI_SET";
        case I2C_FMTX_REG_RDS_TYPE:
            return "I2C_FMTX_REG_RDS_TYPE";
        case I2C_FMTX_REG_AF:
            return "I2C_FMTX_REG_AF";
        case I2C_FMTX_REG_DISP_SIZE:
            return "I2C_FMTX_REG_DISP_SIZE";
        case I2C_FMTX_REG_RDS_MODE:
            return "I2C_FMTX_REG_RDS_MODE";
        case I2C_FM_REG_PAGE_CXT:
            return "I2C_FM_REG_PAGE_CXT";
        case I2C_FMTX_REG_SCRL_RATE:
            return "I2C_FMTX_REG_SCRL_RATE";
        case I2C_FMTX_REG_TOGL_AB:
            return "I2C_FMTX_REG_TOGL_AB";
        case I2C_FMTX_REG_RDS_RPTR:
            return "I2C_FMTX_REG_RDS_RPTR";
        case I2C_FMTX_REG_RDS_COMIT:
            return "I2C_FMTX_REG_RDS_COMIT";
        case I2C_FMTX_REG_IRQ_MASK:
            return "I2C_FMTX_REG_IRQ_MASK";
        case I2C_FMTX_REG_IRQ_FLAG:
            return "I2C_FMTX_REG_IRQ_FLAG";
        case I2C_FM_REG_PRESET_STA:
            return "I2C_FM_REG_PRESET_STA";
        default:
            // Only the trace text is affected. Registers without a name here, such as 0xD4, are
            // sent all the same.
            APPL_TRACE_WARNING("bta_fmtx_dbg_reg_code : unknown i2c addr %x", reg);
            return "??? Unknown register ???";
    }
}

// A command is the register, 1 for read or 0 for write, then the payload. For a write the payload
// is the value, for a read the one-byte count wanted. The length must not exceed 253, or the
// command length wraps.
static void bta_fmtx_snd_vendor_cmd(UINT8 reg, const UINT8* data, UINT8 is_read, UINT8 length) {
    UINT8* p = (UINT8*)GKI_getbuf((UINT16)(length + 2));
    if (p == NULL) return;
    p[0] = reg;
    p[1] = is_read;
    memcpy(p + 2, data, length);
    // The command is counted before it is handed over, so that its answer always finds it in the
    // count.
    bta_fmtx_cb.outstanding++;
    APPL_TRACE_DEBUG("%s i2c = [%s] length =%d", is_read ? "read" : "write", bta_fmtx_dbg_reg_code(reg),
                     length);
    BTM_VendorSpecificCommand(BTA_FMTX_VSC_OPCODE, (UINT8)(length + 2), p, bta_fmtx_i2c_cback);
    GKI_freebuf(p);
}

static void bta_fmtx_vnd_cmd_read(UINT8 reg, UINT8 n) {
    // A read of two flag bytes, for example, goes out as 0xBF, 0x01, 0x02.
    bta_fmtx_snd_vendor_cmd(reg, &n, 1, 1);
}
static void bta_fmtx_vnd_cmd_write_1b(UINT8 reg, UINT8 v) {
    bta_fmtx_snd_vendor_cmd(reg, &v, 0, 1);
}
static void bta_fmtx_vnd_cmd_write_2b(UINT8 reg, UINT16 v) {
    // Low byte first, the order in which bta_fmtx_check_reg_param puts a 16-bit answer together.
    UINT8 d[2] = {(UINT8)v, (UINT8)(v >> 8)};
    bta_fmtx_snd_vendor_cmd(reg, d, 0, 2);
}
static void bta_fmtx_vnd_cmd_write_mb(UINT8 reg, UINT8 n, const UINT8* d) {
    bta_fmtx_snd_vendor_cmd(reg, d, 0, n);
}

// This does not finish anything by itself: it permits the next BTA_FMTX_VSC_CMPL_EVT to do so. An
// operation that waits for an interrupt leaves the bit clear, or the answers to its setup commands
// would end it early.
static void bta_fmtx_mark_done(tBTA_FMTX_CB* p_cb) {
    p_cb->op |= BTA_FMTX_OP_DONE;
}

// Reads the flags to get rid of old ones, marks that answer to be dropped, then writes the mask.
// Callers do this before the write that starts the hardware, so that its interrupt is already
// enabled. With wait set, the operation stays open for an interrupt or the 10 second timeout;
// otherwise the answers to these two commands may complete it.
static void bta_fmtx_set_mask(tBTA_FMTX_CB* p_cb, UINT16 mask, BOOLEAN wait) {
    p_cb->flags |= 1;
    bta_fmtx_vnd_cmd_read(I2C_FMTX_REG_IRQ_FLAG, 2);
    bta_fmtx_vnd_cmd_write_2b(I2C_FMTX_REG_IRQ_MASK, mask);
    if (wait)
        bta_fmtx_start_timer(&p_cb->flag_timer, BTA_FMTX_FLAG_TOUT_EVT, 10000);
    else
        bta_fmtx_mark_done(p_cb);
}

// For an operation that ends without sending a command: no answer will arrive to complete it, so
// the completion is posted here.
static void bta_fmtx_post_cmpl(tBTA_FMTX_CB* p_cb) {
    bta_fmtx_mark_done(p_cb);
    bta_fmtx_post(BTA_FMTX_INT_CMPL_EVT, NULL, 0);
}

// Turns a negative two's complement reading into its magnitude, 1 to 128. For -60, the byte 0xC4,
// the low seven bits are 68 and 128 - 68 gives 60. A larger result means a weaker signal.
static UINT8 bta_fmtx_mag(UINT8 b) {
    return (UINT8)(128 - (b & 0x7F));
}

/* the channel spacing: region 0 always takes that of index 2 */
static UINT16 bta_fmtx_spacing(const tBTA_FMTX_CB* p_cb) {
    return BTA_FMTX_BW[p_cb->region == 0 ? 2 : (p_cb->bw < 3 ? p_cb->bw : 2)];
}
static UINT8 bta_fmtx_region(const tBTA_FMTX_CB* p_cb) {
    // An index outside the bound tables falls back to region 0.
    return p_cb->region < 3 ? p_cb->region : 0;
}

/* ---- interrupt ---- */

static void bta_fmtx_rcv_intrp_cback(UINT8 len, UINT8* p) {
    // Vendor events of other kinds arrive here too; those that do not begin with 0x08 are left
    // alone, and so are all of them while the module is off.
    if (len == 0 || p == NULL || p[0] != 0x08 || !bta_fmtx_cb.enabled) return;
    // The interrupt has come, so its timeout must not fire as well. What happened is not known
    // yet: the answer to this flag read picks the event in bta_fmtx_check_reg_param.
    bta_fmtx_stop_timer(&bta_fmtx_cb.flag_timer);
    bta_fmtx_vnd_cmd_read(I2C_FMTX_REG_IRQ_FLAG, 2);
}

/* ---- value handlers; TRUE when an event was posted ---- */

static void bta_fmtx_best_results(tBTA_FMTX_CB* p_cb, const UINT8* v, UINT16 n) {
    // Entry i is the reading of the i-th channel from scan_start, and a zero byte ends the list.
    // Each reading is inserted into the sorted list, weakest signal first: with room for two, 60,
    // 90 and 75 leave 90 and 75.
    for (UINT16 i = 0; i < n && v[i] != 0; i++) {
        UINT8 m = bta_fmtx_mag(v[i]);
        if (p_cb->p_chnl == NULL) continue;
        for (UINT8 k = 0; k < p_cb->count; k++) {
            // Equal readings keep the order in which they were found. Unused places hold 0, below
            // any magnitude, so they fill first.
            if (p_cb->p_chnl[k].rssi >= m) continue;
            // The entries from k on move down one place and the last drops out. At the last place
            // the length is 0 and nothing moves.
            memmove(&p_cb->p_chnl[k + 1], &p_cb->p_chnl[k],
                    (size_t)(p_cb->count - k - 1) * sizeof(tBTA_FMTX_CHNL));
            p_cb->p_chnl[k].freq = (UINT16)(p_cb->scan_start + BTA_FMTX_BW[p_cb->bw < 3 ? p_cb->bw : 2] * i);
            p_cb->p_chnl[k].rssi = m;
            break;
        }
    }
    for (UINT8 k = 0; p_cb->p_chnl && k < p_cb->count; k++)
        APPL_TRACE_DEBUG("chanl[%d] freq = %d rssi = -%d", k, p_cb->p_chnl[k].freq, p_cb->p_chnl[k].rssi);
}

// Acts on the value read from one register. TRUE means that a posted event carries the operation
// on, and the caller then must not report the commands as complete.
static BOOLEAN bta_fmtx_check_reg_param(tBTA_FMTX_CB* p_cb, UINT8 reg, const UINT8* v, UINT16 n) {
    UINT8 b0 = n ? v[0] : 0;
    // Short answers are taken as they are: one byte becomes the low half, and an empty answer
    // reads as 0.
    UINT16 w = n >= 2 ? (UINT16)(v[0] | v[1] << 8) : b0;
    switch (reg) {
        case I2C_FMTX_REG_CHNL_SET:
            p_cb->chnl_set = w;
            /* the same base and spacing as the request's */
            p_cb->cur_freq = (UINT16)(BTA_FMTX_LOW_BOUND[bta_fmtx_region(p_cb)] + bta_fmtx_spacing(p_cb) * w);
            APPL_TRACE_DEBUG("channel setting = %d freq = %d", w, p_cb->cur_freq);
            break;
        case I2C_FMTX_SCAN_START:
        case I2C_FMTX_REG_RSSI:
            // The scan start register is written with a frequency but read for the signal
            // strength.
            p_cb->rssi = bta_fmtx_mag(b0);
            APPL_TRACE_DEBUG("I2C_FMTX_SCAN_START:: RSSI = 0x%02x (2-compl), p_cb->rssi = %d", b0,
                             p_cb->rssi);
            break;
        case I2C_FMTX_SCAN_END:
            break;
        case I2C_FMTX_REG_CTRL_SET:
            // Second half of the configuration changes that bta_fmtx_do_cfg began with a read: the
            // new fields are merged with bits kept from the register. The write that follows is
            // counted at once, so the operation completes on its answer and not on the read's.
            p_cb->ctrl = (UINT8)(p_cb->aud_mode | p_cb->preemph | (p_cb->region << 6) | (b0 & 0x8D));
            bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_CTRL_SET, p_cb->ctrl);
            bta_fmtx_mark_done(p_cb);
            break;
        case I2C_FMTX_REG_IRQ_FLAG:
            if (p_cb->flags & 1) {
                // One answer is dropped per mask setting; the next flag read counts again.
                p_cb->flags &= (UINT8)~1;
                break;
            }
            if (w & BTA_FMTX_INTR_AUDIO) bta_fmtx_post(BTA_FMTX_AUD_INTP_EVT, NULL, 0);
            // A finished scan is looked at before the other flags. If several are set, the scan
            // event is the one that carries the operation on.
            if (w & BTA_FMTX_INTR_SCAN) {
                bta_fmtx_post(BTA_FMTX_SCAN_INTP_EVT, NULL, 0);
                return TRUE;
            }
            if (w & (BTA_FMTX_INTR_CHNL | BTA_FMTX_INTR_AUDIO | BTA_FMTX_INTR_RDS)) {
                bta_fmtx_post(BTA_FMTX_INTP_EVT, NULL, 0);
                return TRUE;
            }
            break;
        case I2C_FMTX_REG_AUD_DETECT:
            p_cb->chnl_status = b0 & 3;
            break;
        case I2C_FM_REG_PRESET_STA:
            bta_fmtx_best_results(p_cb, v, n);
            break;
        default:
            APPL_TRACE_DEBUG("no checking for i2c [0x%02x]", reg);
            break;
    }
    return FALSE;
}

void bta_fmtx_i2c_cback(tBTM_VSC_CMPL* p) {
    tBTA_FMTX_CB* p_cb = &bta_fmtx_cb;
    // An unexpected answer does not take the count below 0.
    if (p_cb->outstanding) p_cb->outstanding--;
    const UINT8* a = p->p_param_buf;
    UINT16 len = p->param_len;
    // The answer is status, register, direction, then the value. An empty one has no status and
    // counts as failed.
    UINT8 status = (len && a) ? a[0] : 0xFF;
    if (status != 0) {
        APPL_TRACE_ERROR("VSC error code: %d", status);
        // A status above BTA_FMTX_FAILED that is already recorded is kept rather than replaced by
        // this general one.
        if (p_cb->status <= BTA_FMTX_FAILED) p_cb->status = BTA_FMTX_CMD_FAILED;
    } else if (len >= 3 && a[2] == 1) {
        // Three bytes are known to be there, so the value length cannot wrap; it may be 0.
        if (bta_fmtx_check_reg_param(p_cb, a[1], a + 3, (UINT16)(len - 3))) return;
    }
    // The answers to all commands of a step are collected before completion is considered. Whether
    // the operation ends is up to bta_fmtx_vsc_cmpl.
    if (p_cb->outstanding == 0) bta_fmtx_post(BTA_FMTX_VSC_CMPL_EVT, NULL, 0);
}

/* ---- completions ---- */

static void bta_fmtx_report(tBTA_FMTX_CB* p_cb, UINT8 evt, tBTA_FMTX_EVT_DATA* d) {
    d->status = p_cb->status;
    if (p_cb->p_cback) p_cb->p_cback(evt, d);
}

static void bta_fmtx_act_cmpl(tBTA_FMTX_CB* p_cb, UINT8 op) {
    tBTA_FMTX_EVT_DATA d;
    memset(&d, 0, sizeof d);
    UINT8 evt = op & 0x0F;
    switch (evt) {
        case BTA_FMTX_DISABLE_EVT:
            // A disable is not reported here. The state is already ACTIVE, and there the posted
            // event runs bta_fmtx_disable_cmpl, which reports it once the last register writes are
            // answered.
            bta_fmtx_post(p_cb->deferred_evt, NULL, 0);
            return;
        case BTA_FMTX_POWER_EVT:
            d.value = p_cb->pwr & 1;
            break;
        case BTA_FMTX_SET_FREQ_EVT:
            d.freq = p_cb->cur_freq;
            break;
        case BTA_FMTX_CFG_EVT:
        case BTA_FMTX_RDS_INIT_EVT:
        case BTA_FMTX_RDS_UPD_EVT:
            // The type comes back out of bits 4 to 6, so that the client can tell which setting
            // was completed.
            d.value = (UINT8)(op >> 4);
            break;
        case BTA_FMTX_INTF_EVT:
            d.rssi = p_cb->rssi;
            d.chnl_status = p_cb->chnl_status;
            break;
        case BTA_FMTX_BCHNL_EVT: {
            UINT16 s = bta_fmtx_spacing(p_cb);
            UINT8 r = bta_fmtx_region(p_cb);
            // The search is over when no further channel fits below the high bound: in region 2,
            // an end of 10800 plus 20 passes it. An aborted search ends here as well, with the
            // channels found so far.
            if ((UINT16)(p_cb->scan_end + s) > BTA_FMTX_HIGH_BOUND[r]) {
                p_cb->scan_active = 0;
                d.num_chnl = p_cb->count;
                d.p_chnl = p_cb->p_chnl;
                bta_fmtx_report(p_cb, evt, &d);
                // The list is freed after the callback has seen it, and the pointer cleared so
                // that a later free does nothing.
                free(p_cb->p_chnl);
                p_cb->p_chnl = NULL;
                // Reading the results switched the register page to 0, so it is switched back and
                // the power register written again. The operation byte is already
                // BTA_FMTX_OP_NONE, so the answers to these writes complete nothing.
                bta_fmtx_vnd_cmd_write_1b(I2C_FM_REG_PAGE_CXT, 1);
                bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_PA_CTRL, p_cb->pwr);
            } else if (p_cb->status != 0) {
                // A failed window ends the search without a channel list.
                p_cb->scan_active = 0;
                bta_fmtx_report(p_cb, evt, &d);
                free(p_cb->p_chnl);
                p_cb->p_chnl = NULL;
                bta_fmtx_vnd_cmd_write_1b(I2C_FM_REG_PAGE_CXT, 1);
            } else {
                // The next window begins one channel after the last, so no channel is scanned
                // twice. During the pause the module is in ACTIVE and other requests can run.
                p_cb->scan_start = (UINT16)(p_cb->scan_end + s);
                bta_fmtx_start_timer(&p_cb->scan_timer, BTA_FMTX_INT_SCAN_EVT, p_bta_fmtx_cfg->scan_pause);
            }
            return;
        }
        default:
            break;
    }
    bta_fmtx_report(p_cb, evt, &d);
}

typedef void (*tBTA_FMTX_ACTION)(tBTA_FMTX_CB*, tBTA_FMTX_MSG*);

static void bta_fmtx_vsc_cmpl(tBTA_FMTX_CB* p_cb, tBTA_FMTX_MSG*) {
    // With all commands answered but the operation not marked done, it is still waiting for an
    // interrupt or a timer. The end is posted rather than called, because the table row of
    // BTA_FMTX_INT_CMPL_EVT also changes the state.
    if (p_cb->op != BTA_FMTX_OP_NONE && (p_cb->op & BTA_FMTX_OP_DONE))
        bta_fmtx_post(BTA_FMTX_INT_CMPL_EVT, NULL, 0);
}

static void bta_fmtx_int_cmpl(tBTA_FMTX_CB* p_cb, tBTA_FMTX_MSG*) {
    // A second completion of the same operation finds BTA_FMTX_OP_NONE and reports nothing.
    if (p_cb->op < 0x80 || p_cb->op == BTA_FMTX_OP_NONE) return;
    UINT8 op = (UINT8)(p_cb->op & 0x7F);
    /* the operation is over before its report: a request posted from the callback finds
     * the module free */
    p_cb->op = BTA_FMTX_OP_NONE;
    bta_fmtx_act_cmpl(p_cb, op);
    p_cb->status = 0;
}

// Keeps a copy, as the message itself is freed when the handler returns. Other requests are held
// when the slot is free; a disable is taken in the QUEUE state too and replaces what is held
// there.
static void bta_fmtx_q_evt(tBTA_FMTX_CB* p_cb, tBTA_FMTX_MSG* p_msg) {
    UINT16 n = p_msg->hdr.len > BTA_FMTX_MSG_LEN ? BTA_FMTX_MSG_LEN : p_msg->hdr.len;
    memcpy(&p_cb->queued.hdr, &p_msg->hdr, sizeof(BT_HDR));
    p_cb->queued.hdr.len = n;
    memcpy(p_cb->queued.data, p_msg->data, n);
}

// Reports the finished operation first, then sends the held request again as a new message. The
// table has already set ACTIVE, so it is then handled like a fresh request.
static void bta_fmtx_next_inq(tBTA_FMTX_CB* p_cb, tBTA_FMTX_MSG* p_msg) {
    bta_fmtx_int_cmpl(p_cb, p_msg);
    if (p_cb->queued.hdr.event == 0) return;
    tBTA_FMTX_MSG* p =
        bta_fmtx_alloc(p_cb->queued.hdr.event, p_cb->queued.hdr.len < 8 ? 8 : p_cb->queued.hdr.len);
    if (p != NULL) {
        memcpy(p->data, p_cb->queued.data, p_cb->queued.hdr.len);
        bta_sys_sendmsg(p);
    }
    // Clearing the header is enough, since event 0 marks the slot as empty.
    memset(&p_cb->queued.hdr, 0, sizeof(BT_HDR));
}

/* ---- enable and disable ---- */

static void bta_fmtx_sys_hw_cback(int event) {
    if (event != BTA_SYS_EVT_ENABLED_EVT) return;
    bta_sys_hw_unregister(BTA_SYS_HW_FMTX);
    tBTA_FMTX_CB* p_cb = bta_fmtx_init_fm_cb;
    if (p_cb == NULL) {
        APPL_TRACE_ERROR(" bta_fmtx_enable_cback: ERROR, no bta_fm_init_fm_cb ");
        return;
    }
    // Releases the slot, so that a later enable is not refused by bta_fmtx_enable.
    bta_fmtx_init_fm_cb = NULL;
    bta_fmtx_vnd_cmd_write_1b(I2C_FM_REG_PAGE_CXT, 1);
    // The operation is not marked done, so the answer to the page write does not end the enable;
    // the rest of the setup follows in bta_fmtx_enable_cont when this delay is over.
    bta_fmtx_start_timer(&p_cb->flag_timer, BTA_FMTX_ENABLE_TOUT_EVT, p_bta_fmtx_cfg->enable_delay);
}

static void bta_fmtx_api_enable(tBTA_FMTX_CB* p_cb, tBTA_FMTX_MSG* p_msg) {
    if (p_cb->enabled) return;
    tBTA_FMTX_CBACK* cb;
    memcpy(&cb, p_msg->data, sizeof cb);
    // Taken before the block is cleared, or the client's callback would be lost.
    tBTA_FMTX_CBACK* keep = p_cb->p_cback;
    bta_fmtx_stop_timers(p_cb);
    free(p_cb->p_chnl);
    memset(p_cb, 0, sizeof *p_cb);
    p_cb->op = BTA_FMTX_OP_NONE;
    p_cb->state = BTA_FMTX_ACTIVE_ST;
    p_cb->enabled = 1;
    /* the hardware-error recovery enables without a callback: keep the client's */
    p_cb->p_cback = cb ? cb : keep;
    btu_route_timer_types(BTU_TTYPE_BTA_FMTX, BTU_TTYPE_BTA_FMTX, TRUE, bta_fmtx_timer_cback);
    // Called directly, so no other message can come between. It needs the ACTIVE state set above,
    // and it moves on to TXPG before it returns.
    bta_fmtx_sm_execute(p_cb, BTA_FMTX_INT_ENABLE_EVT, p_msg);
}

static void bta_fmtx_enable(tBTA_FMTX_CB* p_cb, tBTA_FMTX_MSG*) {
    if (bta_fmtx_init_fm_cb != NULL) {
        /* answered, and the module free again, instead of waiting in txpg for nothing */
        APPL_TRACE_ERROR(" bta_fmtx_enable: ERROR, bta_fm_init_fm_cb is already used");
        p_cb->op = BTA_FMTX_ENABLE_EVT;
        p_cb->status = BTA_FMTX_FAILED;
        bta_fmtx_post_cmpl(p_cb);
        return;
    }
    // Holds the block for bta_fmtx_sys_hw_cback, which goes on when the hardware manager answers.
    bta_fmtx_init_fm_cb = p_cb;
    BTM_RegisterForVSEvents(bta_fmtx_rcv_intrp_cback, TRUE);
    p_cb->op = BTA_FMTX_ENABLE_EVT;
    p_cb->region = p_bta_fmtx_cfg->region;
    // Registered before the request is sent, so that the answer has a receiver.
    bta_sys_hw_register(BTA_SYS_HW_FMTX, bta_fmtx_sys_hw_cback);
    bta_sys_hw_send(BTA_SYS_API_ENABLE_EVT, BTA_SYS_HW_FMTX);
}

// Writes the initial register values and marks the operation done at the end; the enable is
// reported when all of them have been answered.
static void bta_fmtx_enable_cont(tBTA_FMTX_CB* p_cb, tBTA_FMTX_MSG*) {
    bta_fmtx_stop_timer(&p_cb->flag_timer);
    // The region sits in the top two bits: region 1 gives 64 + 5 = 0x45. Bits 2 and 3 hold the
    // audio path, here 1.
    p_cb->ctrl = (UINT8)(p_bta_fmtx_cfg->region * 64 + 5);
    bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_CTRL_SET, p_cb->ctrl);
    p_cb->bw = 2;
    bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_CHNL_BW_SET, 2);
    p_cb->chnl_set = 0;
    bta_fmtx_vnd_cmd_write_1b(0xD4, 0xFF);
    bta_fmtx_vnd_cmd_write_1b(0xD3, 0x1C);
    // Bit 0 is the on switch and it is clear, so the transmitter stays off until BTA_FmtxPower(1)
    // makes this 0x15.
    p_cb->pwr = 0x14;
    bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_PA_CTRL, 0x14);
    bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_MUTE, 0);
    bta_fmtx_co_enable((UINT8)((p_cb->ctrl >> 2) & 3));
    const UINT8* c = p_bta_fmtx_cfg->p_chip_params;
    if (c != NULL) {
        bta_fmtx_vnd_cmd_write_1b(0x7D, c[1]);
        bta_fmtx_vnd_cmd_write_1b(0x7E, c[0]);
        bta_fmtx_vnd_cmd_write_1b(0x7B, c[3]);
        bta_fmtx_vnd_cmd_write_1b(0x7C, c[2]);
        bta_fmtx_vnd_cmd_write_1b(0xD5, c[4]);
    }
    bta_fmtx_mark_done(p_cb);
}

static void bta_fmtx_disable(tBTA_FMTX_CB* p_cb, tBTA_FMTX_MSG*) {
    // First of all, so that neither a search nor a periodic report starts again while the
    // registers are being shut down.
    bta_fmtx_stop_timers(p_cb);
    p_cb->deferred_evt = BTA_FMTX_INT_DISABLE;
    p_cb->op = BTA_FMTX_DISABLE_EVT;
    bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_MUTE, 1);
    bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_PA_CTRL, 0);
    bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_CTRL_SET, 0);
    bta_fmtx_co_disable();
    bta_fmtx_mark_done(p_cb);
}

static void bta_fmtx_disable_hw_cback(int) {
    bta_sys_hw_unregister(BTA_SYS_HW_FMTX);
}

static void bta_fmtx_disable_cmpl(tBTA_FMTX_CB* p_cb, tBTA_FMTX_MSG*) {
    free(p_cb->p_chnl);
    p_cb->p_chnl = NULL;
    BTM_RegisterForVSEvents(bta_fmtx_rcv_intrp_cback, FALSE);
    tBTA_FMTX_EVT_DATA d;
    memset(&d, 0, sizeof d);
    // The report goes out while the status and callback are still in the block; the clearing below
    // removes both.
    bta_fmtx_report(p_cb, BTA_FMTX_DISABLE_EVT, &d);
    bta_sys_hw_register(BTA_SYS_HW_FMTX, bta_fmtx_disable_hw_cback);
    bta_sys_hw_send(BTA_SYS_API_DISABLE_EVT, BTA_SYS_HW_FMTX);
    tBTA_FMTX_CBACK* cb = p_cb->p_cback;
    bta_fmtx_stop_timers(p_cb);
    memset(p_cb, 0, sizeof *p_cb);
    p_cb->p_cback = cb; /* for a later enable without one */
    // The cleared value 0 would look like an operation in progress.
    p_cb->op = BTA_FMTX_OP_NONE;
    // An enable that arrived during the disable is posted now that the block is clear and idle, so
    // the normal enable path takes it.
    if (bta_fmtx_reenable) {
        bta_fmtx_reenable = 0;
        UINT8 d[sizeof bta_fmtx_reenable_cback];
        memcpy(d, &bta_fmtx_reenable_cback, sizeof d);
        bta_fmtx_post(BTA_FMTX_API_ENABLE_EVT, d, sizeof d);
    }
}

/* ---- actions ---- */

static void bta_fmtx_power(tBTA_FMTX_CB* p_cb, tBTA_FMTX_MSG* p_msg) {
    // Only the switch bit changes and the level stays: 0x14 becomes 0x15 for on and 0x14 again for
    // off.
    p_cb->pwr = (UINT8)((p_cb->pwr & ~1) | (p_msg->data[0] == 1 ? 1 : 0));
    bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_PA_CTRL, p_cb->pwr);
    // Marked done from the start: the answer to this single write completes it.
    p_cb->op = 0x82;
}

static void bta_fmtx_mute_act(tBTA_FMTX_CB* p_cb, tBTA_FMTX_MSG* p_msg) {
    p_cb->op = 0x85;
    bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_MUTE, p_msg->data[0]);
}

static void bta_fmtx_set_freq(tBTA_FMTX_CB* p_cb, tBTA_FMTX_MSG* p_msg) {
    UINT16 f = (UINT16)(p_msg->data[0] | p_msg->data[1] << 8);
    UINT8 r = bta_fmtx_region(p_cb);
    UINT16 s = bta_fmtx_spacing(p_cb), low = BTA_FMTX_LOW_BOUND[r];
    p_cb->op = BTA_FMTX_SET_FREQ_EVT;
    // The frequency must lie on the channel grid as well as in the band. In region 2 with spacing
    // 20, 10150 is channel 1400 / 20 = 70, while 8760 is refused because it is 10 off the grid.
    if (f >= low && f <= BTA_FMTX_HIGH_BOUND[r] && (f - low) % s == 0) {
        /* one base (the region's low bound) and one spacing, as the read-back uses */
        p_cb->chnl_set = (UINT16)((f - low) / s);
        APPL_TRACE_EVENT("freq= %d bw = %d low_bound = %d chnl setting = %d", f, s, low, p_cb->chnl_set);
        // The interrupt is enabled before the channel write that raises it. The operation stays
        // open until bta_fmtx_proc_intp marks it done.
        bta_fmtx_set_mask(p_cb, BTA_FMTX_INTR_CHNL, TRUE);
        bta_fmtx_vnd_cmd_write_2b(I2C_FMTX_REG_CHNL_SET, p_cb->chnl_set);
        return;
    }
    APPL_TRACE_ERROR("Frequency(%d) out of range or does not match bandwidth setting", f);
    APPL_TRACE_ERROR("region = %d tune_freq = %d", r, f);
    APPL_TRACE_ERROR("low = %d high = %d", low, BTA_FMTX_HIGH_BOUND[r]);
    p_cb->status = BTA_FMTX_FREQ_RANGE;
    // No command was sent, so the refusal has to post its own completion.
    bta_fmtx_post_cmpl(p_cb);
}

static void bta_fmtx_proc_intp(tBTA_FMTX_CB* p_cb, tBTA_FMTX_MSG* p_msg) {
    bta_fmtx_mark_done(p_cb);
    BOOLEAN reading = FALSE;
    if ((p_cb->op & 0x7F) == BTA_FMTX_SET_FREQ_EVT) {
        // The channel is read back, so the report gives the frequency the controller holds. The
        // answer to this read completes the operation.
        bta_fmtx_vnd_cmd_read(I2C_FMTX_REG_CHNL_SET, 2);
        reading = TRUE;
    }
    if (p_cb->notif == 2) {
        // The operation had put its own mask in place of the audio one, so the audio interrupt is
        // armed again. The answers to these commands then complete the operation.
        bta_fmtx_set_mask(p_cb, BTA_FMTX_INTR_AUDIO, FALSE);
        return;
    }
    // Nothing was sent here, so no answer will follow and completion is checked directly.
    if (!reading) bta_fmtx_vsc_cmpl(p_cb, p_msg);
}

static void bta_fmtx_flag_tout(tBTA_FMTX_CB* p_cb, tBTA_FMTX_MSG* p_msg) {
    bta_fmtx_stop_timer(&p_cb->flag_timer);
    // Set before the common path runs, so that the operation ends as after an interrupt but
    // reports the timeout.
    p_cb->status = BTA_FMTX_FLAG_TIMEOUT;
    bta_fmtx_proc_intp(p_cb, p_msg);
}

static void bta_fmtx_do_cfg(tBTA_FMTX_CB* p_cb, tBTA_FMTX_MSG* p_msg) {
    UINT8 t = p_msg->data[0], v = p_msg->data[1];
    // Audio mode, region and pre-emphasis share the control register. They start with a read and
    // are not marked done here; bta_fmtx_check_reg_param does that after writing the merged value.
    p_cb->op = (UINT8)(((t & 7) << 4) | BTA_FMTX_CFG_EVT);
    switch (t) {
        case BTA_FMTX_CFG_TP_PWR:
            // The on switch in bit 0 survives a change of level.
            p_cb->pwr = (UINT8)(v | (p_cb->pwr & 1));
            bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_PA_CTRL, p_cb->pwr);
            bta_fmtx_mark_done(p_cb);
            break;
        case BTA_FMTX_CFG_TP_AUD_MODE:
            p_cb->aud_mode = v;
            bta_fmtx_vnd_cmd_read(I2C_FMTX_REG_CTRL_SET, 1);
            break;
        case BTA_FMTX_CFG_TP_VOL:
            bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_DEV_SET, v);
            bta_fmtx_mark_done(p_cb);
            break;
        case BTA_FMTX_CFG_TP_REG:
            p_cb->region = v < 3 ? v : 0;
            bta_fmtx_vnd_cmd_read(I2C_FMTX_REG_CTRL_SET, 1);
            break;
        case BTA_FMTX_CFG_TP_BW:
            // Region 0 has a single spacing, whatever is asked for.
            p_cb->bw = p_cb->region == 0 ? 2 : (v < 3 ? v : 2);
            bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_CHNL_BW_SET, p_cb->bw);
            bta_fmtx_mark_done(p_cb);
            break;
        case BTA_FMTX_CFG_TP_PREEMP:
            p_cb->preemph = v;
            bta_fmtx_vnd_cmd_read(I2C_FMTX_REG_CTRL_SET, 1);
            break;
        case BTA_FMTX_CFG_TP_AUD_PATH:
            // Replaces bits 2 and 3 in the remembered register value, without reading it first:
            // path 2 turns 0x05 into 0x09.
            p_cb->ctrl = (UINT8)((p_cb->ctrl & 0xF3) | (v << 2));
            bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_CTRL_SET, p_cb->ctrl);
            bta_fmtx_co_aud_path(v);
            bta_fmtx_mark_done(p_cb);
            break;
        default:
            APPL_TRACE_ERROR("unknown configuration type.");
            p_cb->op = (UINT8)((t << 4) | BTA_FMTX_CFG_EVT);
            p_cb->status = BTA_FMTX_FAILED;
            bta_fmtx_post_cmpl(p_cb);
            break;
    }
}

static void bta_fmtx_get_intf(tBTA_FMTX_CB* p_cb, tBTA_FMTX_MSG* p_msg) {
    bta_fmtx_stop_timer(&p_cb->notif_timer);
    bta_fmtx_mark_done(p_cb);
    BOOLEAN wrote = FALSE;
    // bta_fmtx_read_rssi calls with NULL just to arm the next report. The settings are taken over
    // from a client request and from nothing else.
    BOOLEAN api = p_msg != NULL && p_msg->hdr.event == BTA_FMTX_API_INTF_EVT;
    if (api) {
        p_cb->op = BTA_FMTX_INTF_EVT | BTA_FMTX_OP_DONE;
        p_cb->notif = p_msg->data[0];
        // Marks the channel status as not read yet.
        p_cb->chnl_status = 0xFF;
        p_cb->rssi = 0;
        if (p_cb->notif & 2) {
            bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_AUD_DETECT, 0x20);
            wrote = TRUE;
        }
    }
    if (p_cb->notif & 1) {
        bta_fmtx_start_timer(&p_cb->notif_timer, BTA_FMTX_NOTF_TOUT_EVT, p_bta_fmtx_cfg->notif_period);
    } else if (p_cb->notif & 2) {
        bta_fmtx_set_mask(p_cb, BTA_FMTX_INTR_AUDIO, FALSE);
        return;
    }
    // When the audio register was written, its answer completes the request; otherwise nothing was
    // sent and the completion is posted here.
    if (api && !wrote) bta_fmtx_post(BTA_FMTX_INT_CMPL_EVT, NULL, 0);
}

static void bta_fmtx_intf_notif(tBTA_FMTX_CB* p_cb, tBTA_FMTX_MSG*) {
    p_cb->op = BTA_FMTX_INTF_EVT;
    APPL_TRACE_DEBUG("RSSI scan start = %d end = %d", p_cb->cur_freq, p_cb->cur_freq);
    bta_fmtx_set_mask(p_cb, BTA_FMTX_INTR_SCAN, TRUE);
    // A scan whose start and end are the current frequency measures just that channel. Its
    // interrupt leads to bta_fmtx_read_rssi.
    bta_fmtx_vnd_cmd_write_2b(I2C_FMTX_SCAN_START, p_cb->cur_freq);
    bta_fmtx_vnd_cmd_write_2b(I2C_FMTX_SCAN_END, p_cb->cur_freq);
}

static void bta_fmtx_read_rssi(tBTA_FMTX_CB* p_cb, tBTA_FMTX_MSG*) {
    // The scan interrupt is shared: the running operation tells a single-channel measurement from
    // a window of the channel search.
    if ((p_cb->op & 0x7F) == BTA_FMTX_INTF_EVT) {
        bta_fmtx_vnd_cmd_read(I2C_FMTX_SCAN_START, 1);
        if (p_cb->notif & 2) bta_fmtx_vnd_cmd_read(I2C_FMTX_REG_AUD_DETECT, 2);
        bta_fmtx_get_intf(p_cb, NULL);
    } else {
        APPL_TRACE_DEBUG("#### bta_fmtx_read_rssi, switch to RX context while scanning");
        bta_fmtx_vnd_cmd_write_1b(I2C_FM_REG_PAGE_CXT, 0);
        // 242 is also the largest number of steps in a window, one byte for each channel from
        // scan_start on.
        bta_fmtx_vnd_cmd_read(I2C_FM_REG_PRESET_STA, 242);
        if (p_cb->notif == 2) bta_fmtx_set_mask(p_cb, BTA_FMTX_INTR_AUDIO, FALSE);
    }
    bta_fmtx_mark_done(p_cb);
}

static void bta_fmtx_aud_detect(tBTA_FMTX_CB* p_cb, tBTA_FMTX_MSG*) {
    p_cb->op = BTA_FMTX_INTF_EVT;
    bta_fmtx_vnd_cmd_read(I2C_FMTX_REG_AUD_DETECT, 2);
    bta_fmtx_set_mask(p_cb, BTA_FMTX_INTR_AUDIO, FALSE);
}

static void bta_fmtx_sch_chnl(tBTA_FMTX_CB* p_cb, tBTA_FMTX_MSG* p_msg) {
    UINT8 r = bta_fmtx_region(p_cb);
    UINT16 s = bta_fmtx_spacing(p_cb), high = BTA_FMTX_HIGH_BOUND[r];
    p_cb->op = BTA_FMTX_BCHNL_EVT;
    if (p_msg->hdr.event == BTA_FMTX_API_BCHNL_EVT) {
        if (p_cb->scan_active) {
            APPL_TRACE_ERROR("Best Channel Search Active, Second Attempt Failed.");
            p_cb->status = BTA_FMTX_BUSY;
            /* the running search keeps its state: answered without touching it */
            tBTA_FMTX_EVT_DATA d;
            memset(&d, 0, sizeof d);
            p_cb->op = BTA_FMTX_OP_NONE;
            bta_fmtx_report(p_cb, BTA_FMTX_BCHNL_EVT, &d);
            p_cb->status = 0;
            // The table has already set TXPG for this request. No operation was started that could
            // end it, so the state is put back by hand.
            p_cb->state = BTA_FMTX_ACTIVE_ST;
            return;
        }
        free(p_cb->p_chnl);
        p_cb->p_chnl = NULL;
        p_cb->count = p_msg->data[0];
        if (p_cb->count > 0) {
            // The entries start zeroed, so an rssi of 0 marks a free place. A count of 0 skips
            // this, and the search runs without a list.
            p_cb->p_chnl = (tBTA_FMTX_CHNL*)calloc(p_cb->count, sizeof(tBTA_FMTX_CHNL));
            if (p_cb->p_chnl == NULL) {
                p_cb->status = BTA_FMTX_FAILED;
                bta_fmtx_post_cmpl(p_cb);
                return;
            }
        }
        p_cb->scan_start = BTA_FMTX_LOW_BOUND[r];
        p_cb->scan_steps = p_msg->data[1] ? 14 : 242;
        // With spacing 20 from 8750, 14 steps end at 9030 and the next window starts at 9050. With
        // 242 steps the sum is 13590, which the next line cuts to the high bound, so one window
        // covers the band.
        UINT16 e = (UINT16)(p_cb->scan_start + s * p_cb->scan_steps);
        p_cb->scan_end = e < high ? e : high;
    } else {
        // An abort during the pause has moved the end to the high bound. No scan is started; the
        // posted completion reports the list as it stands.
        if (p_cb->scan_end >= high) {
            p_cb->op = BTA_FMTX_BCHNL_EVT | BTA_FMTX_OP_DONE;
            bta_fmtx_post(BTA_FMTX_INT_CMPL_EVT, NULL, 0);
            return;
        }
        UINT16 e = (UINT16)(p_cb->scan_start + s * p_cb->scan_steps);
        p_cb->scan_end = e < high ? e : high;
    }
    p_cb->scan_active = 1;
    APPL_TRACE_EVENT("RSSI scan start = %d end = %d", p_cb->scan_start, p_cb->scan_end);
    if (p_cb->scan_end != p_cb->scan_start) bta_fmtx_vnd_cmd_write_1b(I2C_FM_REG_PAGE_CXT, 1);
    // As with tuning, the scan interrupt is enabled before the two writes that set the window.
    bta_fmtx_set_mask(p_cb, BTA_FMTX_INTR_SCAN, TRUE);
    bta_fmtx_vnd_cmd_write_2b(I2C_FMTX_SCAN_START, p_cb->scan_start);
    bta_fmtx_vnd_cmd_write_2b(I2C_FMTX_SCAN_END, p_cb->scan_end);
}

static void bta_fmtx_scan_timer(tBTA_FMTX_CB* p_cb, tBTA_FMTX_MSG*) {
    // The pause ended while an operation runs and the one slot is taken, so the search waits for
    // another pause instead of being dropped.
    bta_fmtx_start_timer(&p_cb->scan_timer, BTA_FMTX_INT_SCAN_EVT, p_bta_fmtx_cfg->scan_pause);
}

static void bta_fmtx_abort(tBTA_FMTX_CB* p_cb, tBTA_FMTX_MSG*) {
    // Nothing is stopped at once. A running window still finishes, and the moved end then makes
    // bta_fmtx_act_cmpl treat the search as complete.
    p_cb->scan_end = BTA_FMTX_HIGH_BOUND[bta_fmtx_region(p_cb)];
}

static void bta_fmtx_rds_cfg_pi(UINT16 pi) {
    bta_fmtx_vnd_cmd_write_2b(I2C_FMTX_REG_PI_SET, pi);
}
static void bta_fmtx_rds_cfg_pty(tBTA_FMTX_CB* p_cb, UINT8 pty) {
    // The programme type takes bits 2 to 6 and the other bits stay: type 10 adds 0x28.
    p_cb->rds_type = (UINT8)((p_cb->rds_type & 0x83) | (pty << 2));
    bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_RDS_TYPE, p_cb->rds_type);
}
/* the PS record: text[16], length, flag, scroll rate, display mode, display size */
static void bta_fmtx_rds_cfg_ps(tBTA_FMTX_CB* p_cb, const UINT8* r) {
    p_cb->rds_type = (UINT8)((p_cb->rds_type & ~3) | (r[17] ? 1 : 0));
    bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_RDS_TYPE, p_cb->rds_type);
    bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_SCRL_RATE, r[18]);
    // The display mode goes into bits 2 to 5. The low two bits keep the RDS mode, which
    // bta_fmtx_rds_upd and bta_fmtx_raw_data test.
    p_cb->rds_mode = (UINT8)((p_cb->rds_mode & 0xC3) | (r[19] << 2));
    bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_DISP_MODE, r[19]);
    bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_RDS_MODE, p_cb->rds_mode);
    bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_DISP_SIZE, r[20]);
    // The stated length is limited to the 16 text bytes of the record, so the bytes behind them
    // are not sent as text.
    bta_fmtx_vnd_cmd_write_mb(I2C_FMTX_REG_RDS_DATA, r[16] > 16 ? 16 : r[16], r);
}
static void bta_fmtx_rds_cfg_rt(tBTA_FMTX_CB* p_cb, const UINT8* r) {
    // The record is 64 text bytes, the length and a flag. A larger length is cut to the text.
    UINT8 n = r[64] > 64 ? 64 : r[64];
    if (n == 0) {
        bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_RDS_COMIT, 2);
        return;
    }
    p_cb->rds_type = (UINT8)((p_cb->rds_type & ~3) | 2 | (r[65] ? 1 : 0));
    bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_RDS_TYPE, p_cb->rds_type);
    bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_TOGL_AB, 1);
    bta_fmtx_vnd_cmd_write_mb(I2C_FMTX_REG_RDS_DATA, n, r);
}
static void bta_fmtx_rds_cfg_af(tBTA_FMTX_CB* p_cb, const UINT8* r) {
    UINT16 f = (UINT16)(r[0] | r[1] << 8);
    UINT8 g = bta_fmtx_region(p_cb);
    // A frequency outside the band writes nothing here; the update is still committed and
    // completed by the caller.
    if (f < BTA_FMTX_LOW_BOUND[g] || f > BTA_FMTX_HIGH_BOUND[g]) return;
    p_cb->rds_type &= (UINT8)~3;
    bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_RDS_TYPE, p_cb->rds_type);
    bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_AF, (UINT8)((f - BTA_FMTX_LOW_BOUND[g] + 10) / 10));
}

static void bta_fmtx_rds_init(tBTA_FMTX_CB* p_cb, tBTA_FMTX_MSG* p_msg) {
    UINT8 m = p_msg->data[0];
    const tBTA_FMTX_RDS_START* r = p_msg->data[1] ? (const tBTA_FMTX_RDS_START*)(p_msg->data + 2) : NULL;
    p_cb->rds_mode = m;
    p_cb->op = (UINT8)(((m & 7) << 4) | BTA_FMTX_RDS_INIT_EVT);
    UINT8 commit = 1;
    if (m == 1) {
        if (r) {
            bta_fmtx_rds_cfg_pi(r->pi);
            bta_fmtx_rds_cfg_pty(p_cb, r->pty);
            bta_fmtx_rds_cfg_ps(p_cb, r->ps);
        } else {
            // Without a start record, the configured identification and programme type are used
            // and no PS text is sent.
            bta_fmtx_rds_cfg_pi(p_bta_fmtx_cfg->pi);
            bta_fmtx_rds_cfg_pty(p_cb, p_bta_fmtx_cfg->pty);
        }
    } else if (m == 0) {
        commit = 2;
    } else if (m > 2) {
        bta_fmtx_mark_done(p_cb);
        APPL_TRACE_ERROR("Unknown RDS mode is being requested");
    }
    bta_fmtx_co_rds_init(m & 3);
    bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_RDS_MODE, p_cb->rds_mode);
    // The RDS interrupt is enabled before the commit that follows. For modes 0 to 2 the operation
    // then ends on that interrupt or on its timeout.
    bta_fmtx_set_mask(p_cb, BTA_FMTX_INTR_RDS, TRUE);
    bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_RDS_COMIT, commit);
}

static void bta_fmtx_rds_upd(tBTA_FMTX_CB* p_cb, tBTA_FMTX_MSG* p_msg) {
    UINT8 t = p_msg->data[0];
    const UINT8* r = p_msg->data + 1;
    p_cb->op = BTA_FMTX_RDS_UPD_EVT;
    // Single fields can be updated in mode 1 and for types 0 to 5. Anything else fails before a
    // register is touched.
    if ((p_cb->rds_mode & 3) != 1 || t > 5) {
        p_cb->op = (UINT8)(((t & 7) << 4) | BTA_FMTX_RDS_UPD_EVT);
        p_cb->status = BTA_FMTX_FAILED;
        bta_fmtx_post_cmpl(p_cb);
        return;
    }
    p_cb->op = (UINT8)((t << 4) | BTA_FMTX_RDS_UPD_EVT);
    switch (t) {
        case 0:
            bta_fmtx_rds_cfg_rt(p_cb, r);
            break;
        case 1:
            bta_fmtx_rds_cfg_ps(p_cb, r);
            break;
        case 2:
            bta_fmtx_rds_cfg_af(p_cb, r);
            break;
        case 3:
            bta_fmtx_rds_cfg_pi((UINT16)(r[0] | r[1] << 8));
            break;
        case 4:
            bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_RDS_RPTR, r[0]);
            break;
        case 5:
            bta_fmtx_rds_cfg_pty(p_cb, r[0]);
            break;
    }
    bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_RDS_COMIT, p_cb->rds_mode & 3);
    // Unlike the start of RDS and raw data, an update does not wait for the RDS interrupt; the
    // answers to its writes complete it.
    bta_fmtx_mark_done(p_cb);
}

static void bta_fmtx_raw_data(tBTA_FMTX_CB* p_cb, tBTA_FMTX_MSG* p_msg) {
    p_cb->op = BTA_FMTX_RDS_CMPL_EVT;
    if ((p_cb->rds_mode & 3) != 2) {
        APPL_TRACE_ERROR("update RDS raw data in wrong mode");
        p_cb->status = BTA_FMTX_FAILED;
        bta_fmtx_post_cmpl(p_cb);
        return;
    }
    UINT16 n = (UINT16)(p_msg->data[0] | p_msg->data[1] << 8);
    const UINT8* d = p_msg->data + 2;
    /* in forward order: the controller's RDS buffer takes the pieces as they come */
    for (UINT16 i = 0; i < n; i = (UINT16)(i + BTA_FMTX_RAW_PIECE)) {
        // 698 bytes go out as pieces of 253, 253 and 192. With a length of 0 the loop sends
        // nothing and only the commit follows.
        UINT16 k = (UINT16)(n - i < BTA_FMTX_RAW_PIECE ? n - i : BTA_FMTX_RAW_PIECE);
        bta_fmtx_vnd_cmd_write_mb(I2C_FMTX_REG_RDS_DATA, (UINT8)k, d + i);
    }
    bta_fmtx_set_mask(p_cb, BTA_FMTX_INTR_RDS, TRUE);
    bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_RDS_COMIT, 1);
}

static void bta_fmtx_chirp(tBTA_FMTX_CB* p_cb, tBTA_FMTX_MSG* p_msg) {
    p_cb->op = BTA_FMTX_CHIRP_EVT;
    UINT8 mode = p_msg->data[0], flag = 0;
    if (p_msg->data[1]) {
        for (int i = 0; i < 8; i++)
            bta_fmtx_vnd_cmd_write_2b((UINT8)(0x4F + 2 * i),
                                      (UINT16)(p_msg->data[2 + 2 * i] | p_msg->data[3 + 2 * i] << 8));
        // Tells the chirp register that coefficients were supplied; mode 1 with them is written as
        // 5.
        flag = 4;
    }
    if (mode == 2) bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_AUD_DETECT, 0x20);
    bta_fmtx_vnd_cmd_write_1b(I2C_FMTX_REG_CHIRP, (UINT8)(flag | mode));
    bta_fmtx_mark_done(p_cb);
}

/* ---- state machine ---- */

enum {
    // Each value is an index into bta_fmtx_action, so both lists must keep the same order.
    // A_REFUSE and A_IGNORE have no function there and must stay last; bta_fmtx_sm_execute deals
    // with them before the lookup.
    A_API_ENABLE,
    A_ENABLE,
    A_DISABLE,
    A_VSC_CMPL,
    A_INT_CMPL,
    A_DISABLE_CMPL,
    A_Q_EVT,
    A_FLAG_TOUT,
    A_PROC_INTP,
    A_SET_FREQ,
    A_DO_CFG,
    A_RDS_INIT,
    A_RDS_UPD,
    A_MUTE,
    A_SCH_CHNL,
    A_POWER,
    A_GET_INTF,
    A_RAW_DATA,
    A_ENABLE_CONT,
    A_NEXT_INQ,
    A_INTF_NOTIF,
    A_READ_RSSI,
    A_SCAN_TIMER,
    A_ABORT,
    A_CHIRP,
    A_AUD_DETECT,
    A_REFUSE,
    A_IGNORE
};

static const tBTA_FMTX_ACTION bta_fmtx_action[] = {
    bta_fmtx_api_enable,   bta_fmtx_enable,    bta_fmtx_disable,    bta_fmtx_vsc_cmpl,    bta_fmtx_int_cmpl,
    bta_fmtx_disable_cmpl, bta_fmtx_q_evt,     bta_fmtx_flag_tout,  bta_fmtx_proc_intp,   bta_fmtx_set_freq,
    bta_fmtx_do_cfg,       bta_fmtx_rds_init,  bta_fmtx_rds_upd,    bta_fmtx_mute_act,    bta_fmtx_sch_chnl,
    bta_fmtx_power,        bta_fmtx_get_intf,  bta_fmtx_raw_data,   bta_fmtx_enable_cont, bta_fmtx_next_inq,
    bta_fmtx_intf_notif,   bta_fmtx_read_rssi, bta_fmtx_scan_timer, bta_fmtx_abort,       bta_fmtx_chirp,
    bta_fmtx_aud_detect,
};

typedef struct {
    // The state in next is entered before the action runs.
    UINT8 action, next;
} tBTA_FMTX_CELL;

// The 0 is not a move to idle: an ignored event returns before the state is written.
#define IG \
    { A_IGNORE, 0 }
// C(SET_FREQ, TXPG) becomes A_SET_FREQ with BTA_FMTX_TXPG_ST.
#define C(a, s) \
    { A_##a, BTA_FMTX_##s##_ST }

// Rows are events and columns are IDLE, ACTIVE, TXPG and QUEUE. While an operation runs, a request
// is held with Q_EVT, which moves to QUEUE, or answered as busy with REFUSE. When a row is
// changed, its next state has to agree with what the action leaves running.
static const tBTA_FMTX_CELL bta_fmtx_st_tbl[BTA_FMTX_NUM_EVT][BTA_FMTX_NUM_ST] = {
    /* API_ENABLE */ {C(API_ENABLE, ACTIVE), IG, C(REFUSE, TXPG), C(REFUSE, QUEUE)},
    /* API_DISABLE */ {IG, C(DISABLE, TXPG), C(Q_EVT, QUEUE), C(Q_EVT, QUEUE)},
    /* API_PWR */ {IG, C(POWER, TXPG), C(REFUSE, TXPG), C(REFUSE, QUEUE)},
    /* API_SET_FREQ */ {IG, C(SET_FREQ, TXPG), C(Q_EVT, QUEUE), C(REFUSE, QUEUE)},
    /* API_CFG */ {IG, C(DO_CFG, TXPG), C(REFUSE, TXPG), C(REFUSE, QUEUE)},
    /* API_MUTE */ {IG, C(MUTE, TXPG), C(REFUSE, TXPG), C(REFUSE, QUEUE)},
    /* API_INTF */ {IG, C(GET_INTF, TXPG), C(Q_EVT, QUEUE), C(REFUSE, QUEUE)},
    /* API_BCHNL */ {IG, C(SCH_CHNL, TXPG), C(Q_EVT, QUEUE), C(REFUSE, QUEUE)},
    /* API_RDS_INIT */ {IG, C(RDS_INIT, TXPG), C(Q_EVT, QUEUE), C(REFUSE, QUEUE)},
    /* API_RDS_UPD */ {IG, C(RDS_UPD, TXPG), C(REFUSE, TXPG), C(REFUSE, QUEUE)},
    /* API_RDS_RAW */ {IG, C(RAW_DATA, TXPG), C(Q_EVT, QUEUE), IG},
    /* API_ABORT */ {IG, C(ABORT, ACTIVE), C(ABORT, TXPG), C(ABORT, QUEUE)},
    /* API_CHIRP */ {IG, C(CHIRP, TXPG), IG, IG},
    /* INT_ENABLE */ {IG, C(ENABLE, TXPG), IG, IG},
    /* VSC_CMPL */ {IG, IG, C(VSC_CMPL, TXPG), C(VSC_CMPL, QUEUE)},
    /* INT_CMPL */ {IG, IG, C(INT_CMPL, ACTIVE), C(NEXT_INQ, ACTIVE)},
    /* INT_DISABLE */ {IG, C(DISABLE_CMPL, IDLE), IG, IG},
    /* FLAG_TOUT */ {IG, IG, C(FLAG_TOUT, TXPG), C(FLAG_TOUT, QUEUE)},
    /* INTP */ {IG, IG, C(PROC_INTP, TXPG), C(PROC_INTP, QUEUE)},
    /* NOTF_TOUT */ {IG, C(INTF_NOTIF, TXPG), C(Q_EVT, QUEUE), C(GET_INTF, QUEUE)},
    /* ENABLE_TOUT */ {IG, IG, C(ENABLE_CONT, TXPG), IG},
    /* SCAN_INTP */ {IG, IG, C(READ_RSSI, TXPG), C(READ_RSSI, QUEUE)},
    /* INT_SCAN */ {IG, C(SCH_CHNL, TXPG), C(Q_EVT, QUEUE), C(SCAN_TIMER, QUEUE)},
    /* AUD_INTP */ {IG, C(ABORT, ACTIVE), IG, IG},
};

static void bta_fmtx_sm_execute(tBTA_FMTX_CB* p_cb, UINT16 event, tBTA_FMTX_MSG* p_msg) {
    UINT8 n = (UINT8)event, st = p_cb->state;
    // An event of another module, or a row or state outside the table, is dropped before it is
    // used as an index.
    if ((event >> 8) != BTA_ID_FMTX || n >= BTA_FMTX_NUM_EVT || st >= BTA_FMTX_NUM_ST) return;
    const tBTA_FMTX_CELL* c = &bta_fmtx_st_tbl[n][st];
    if (c->action == A_IGNORE) return;
    APPL_TRACE_DEBUG("bta_fmtx_sm_execute: state %d event 0x%04x", st, event);
    // Checked before the state changes: the enable is remembered and the running or held disable
    // goes on undisturbed. bta_fmtx_disable_cmpl then posts it again.
    if (event == BTA_FMTX_API_ENABLE_EVT && st != BTA_FMTX_IDLE_ST &&
        ((p_cb->op & 0x0F) == BTA_FMTX_DISABLE_EVT || p_cb->queued.hdr.event == BTA_FMTX_API_DISABLE_EVT)) {
        bta_fmtx_reenable = 1;
        memcpy(&bta_fmtx_reenable_cback, p_msg->data, sizeof bta_fmtx_reenable_cback);
        return;
    }
    // Written before the action, because an action may set the state itself: the nested enable
    // goes on to TXPG and a refused second search returns to ACTIVE. Writing it afterwards would
    // undo both.
    p_cb->state = c->next;
    // The busy answer uses its own event data, so the status of the running operation is not
    // changed.
    if (c->action == A_REFUSE) {
        tBTA_FMTX_EVT_DATA d;
        memset(&d, 0, sizeof d);
        d.status = BTA_FMTX_BUSY;
        if (p_cb->p_cback) p_cb->p_cback((UINT8)(event & 0xFF), &d);
        return;
    }
    bta_fmtx_action[c->action](p_cb, p_msg);
}

UINT8 bta_fmtx_state(void) {
    return bta_fmtx_cb.state;
}

void bta_fmtx_fuzz_setup(UINT8 state, UINT8 op, UINT8 flags, UINT8 outstanding) {
    // Timers and the old list go first, since the clearing below would lose them.
    bta_fmtx_stop_timers(&bta_fmtx_cb);
    free(bta_fmtx_cb.p_chnl);
    memset(&bta_fmtx_cb, 0, sizeof bta_fmtx_cb);
    // Any byte is folded into a valid state: 6 becomes 2, an operation in progress.
    bta_fmtx_cb.state = state % BTA_FMTX_NUM_ST;
    bta_fmtx_cb.enabled = bta_fmtx_cb.state != BTA_FMTX_IDLE_ST;
    bta_fmtx_init_fm_cb = NULL;
    bta_fmtx_reenable = 0;
    bta_fmtx_cb.op = op;
    bta_fmtx_cb.flags = flags & 1;
    bta_fmtx_cb.outstanding = outstanding;
    // The count is at most 40, and the list allocated below has exactly that many entries, as
    // bta_fmtx_best_results expects.
    bta_fmtx_cb.count = (UINT8)(flags >> 1) % 41;
    bta_fmtx_cb.region = (UINT8)((flags >> 6) % 3);
    bta_fmtx_cb.bw = (UINT8)(op % 3);
    if (bta_fmtx_cb.count)
        bta_fmtx_cb.p_chnl = (tBTA_FMTX_CHNL*)calloc(bta_fmtx_cb.count, sizeof(tBTA_FMTX_CHNL));
}
