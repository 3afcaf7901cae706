/* The FM transmitter's framework adaptation: the clients of SUB_FMTX (several may attach;
 * answers go to the one that attached last) drive the transmitter module, whose events
 * come back as answer records. Client commands arrive on the socket server thread, module
 * events in the stack task. */
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "bt_trace.h"
#include "bta_fmtx_api.h"
#include "btapp_modules.h"
#include "vmk_if_server.h"

// Client commands are length-checked, converted to the transmitter module's values and passed to
// its BTA_Fmtx calls, while the module's events are packed into little-endian records and sent
// back. The enable command hands the module the callback through which those events return. Both
// directions share one word, the handle of the client that gets the answers, which is atomic
// because the socket server thread writes it and the stack task reads it. Init registers the
// command handler, and until a client attaches every answer is dropped.
#define VMKIF_FMTX_ENABLE 0x1121
#define VMKIF_FMTX_DISABLE 0x1122
#define VMKIF_FMTX_TXPOWER 0x1123
#define VMKIF_FMTX_TXFREQ 0x1124
#define VMKIF_FMTX_CONFIG 0x1125
#define VMKIF_FMTX_SETMUTE 0x1126
#define VMKIF_FMTX_INTF_NOTIF 0x1127
#define VMKIF_FMTX_SEARCH_BEST_CHANS 0x1128
#define VMKIF_FMTX_ABORT_SEARCH 0x1129
#define VMKIF_FMTX_AUDIO_CHIRP 0x112A
// Most answer ids are this base plus the module's event number, so the order of the events is part
// of the client protocol.
#define VMKIF_FMTX_ENABLE_EVT 0x1211
#define VMKIF_FMTX_BCHNL_EVT 0x1218
#define VMKIF_FMTX_CHIRP_EVT 0x1219

// Sized for the channel list: 1 status byte, 2 count bytes, then 40 frequencies and 40 rssi values
// of 4 bytes each, 3 + 160 + 160 = 323. Changing the channel limit moves the rssi offset of 163 as
// well.
#define FMTX_REC_LEN 323
#define FMTX_MAX_CHANS 40

/* the most recently attached client; one word, written whole */
static std::atomic<int> fmtx_main{0};

static const char* const fmtx_evt[12] = {
    "BTA_FMTX_ENABLE_EVT",   "BTA_FMTX_DISABLE_EVT", "BTA_FMTX_POWER_EVT",    "BTA_FMTX_SET_FREQ_EVT",
    "BTA_FMTX_CFG_EVT",      "BTA_FMTX_MUTE_EVT",    "BTA_FMTX_INTF_EVT",     "BTA_FMTX_BCHNL_EVT",
    "BTA_FMTX_RDS_INIT_EVT", "BTA_FMTX_RDS_UPD_EVT", "BTA_FMTX_RDS_CMPL_EVT", "BTA_FMTX_CHIRP_EVT"};

static void put32(UINT8* p, UINT32 v) {
    p[0] = (UINT8)v;
    p[1] = (UINT8)(v >> 8);
    p[2] = (UINT8)(v >> 16);
    p[3] = (UINT8)(v >> 24);
}

static void fmtx_send(UINT16 id, const UINT8* rec, UINT16 len) {
    // The handle is loaded once, so the test and the send use the same value even if a client
    // attaches or detaches in between.
    int h = fmtx_main.load();
    if (h == 0) return; /* no client: dropped */
    VMK_IF_CtrlSend(h, SUB_FMTX, id, rec, len);
}

/* a command refused for its value: answered with status 1 under its own answer */
static void fmtx_refuse(UINT16 answer) {
    UINT8 rec[FMTX_REC_LEN];
    // Clearing the whole record keeps stack leftovers out of the bytes no field fills.
    memset(rec, 0, sizeof rec);
    rec[0] = BTA_FMTX_FAILED;
    fmtx_send(answer, rec, sizeof rec);
}

// Runs for each module event: the status goes in byte 0, the switch adds the event's fields, and
// the shared send at the end derives the id. The channel list and chirp cases send for themselves
// and return. The status is read before the event is looked at, so p_data must not be null.
static void fmtx_api_cback(UINT8 event, void* p_data) {
    const tBTA_FMTX_EVT_DATA* d = (const tBTA_FMTX_EVT_DATA*)p_data;
    APPL_TRACE_DEBUG("btapp_fmtx received BTA ev %s", event < 12 ? fmtx_evt[event] : "?");
    UINT8 rec[FMTX_REC_LEN];
    memset(rec, 0, sizeof rec);
    rec[0] = d->status;
    switch (event) {
        case BTA_FMTX_ENABLE_EVT:
        case BTA_FMTX_DISABLE_EVT:
        case BTA_FMTX_MUTE_EVT:
            break;
        case BTA_FMTX_POWER_EVT:
        case BTA_FMTX_CFG_EVT:
            rec[1] = d->value;
            break;
        case BTA_FMTX_SET_FREQ_EVT:
            rec[1] = (UINT8)d->freq;
            rec[2] = (UINT8)(d->freq >> 8);
            break;
        case BTA_FMTX_INTF_EVT:
            rec[1] = d->rssi;
            rec[2] = d->chnl_status;
            break;
        case BTA_FMTX_BCHNL_EVT: {
            // A missing list counts as zero channels, so the client still gets an answer, with
            // count 0.
            UINT16 n = d->p_chnl ? d->num_chnl : 0;
            if (n > FMTX_MAX_CHANS) {
                fprintf(stderr, "##### ERROR : %s:  %d channels > %d, limiting #####\n", __func__, n,
                        FMTX_MAX_CHANS);
                // Without this limit a 41st frequency would land at offset 163, over the first
                // rssi, and its own rssi at 323, past the end of the record.
                n = FMTX_MAX_CHANS;
            }
            rec[1] = (UINT8)n;
            rec[2] = (UINT8)(n >> 8);
            for (UINT16 i = 0; i < n; i++) {
                // Frequencies and rssi values form two parallel arrays, not pairs: channel index 1
                // has its frequency at offset 7 and its rssi at 167.
                put32(rec + 3 + 4 * i, d->p_chnl[i].freq);
                put32(rec + 163 + 4 * i, d->p_chnl[i].rssi);
            }
            /* the last byte of the record is not sent */
            fmtx_send(VMKIF_FMTX_BCHNL_EVT, rec, FMTX_REC_LEN - 1);
            return;
        }
        case BTA_FMTX_CHIRP_EVT:
            // Chirp needs its id spelled out, since the name table puts it at event 11 and the sum
            // would give 0x121C, not 0x1219.
            fmtx_send(VMKIF_FMTX_CHIRP_EVT, rec, sizeof rec);
            return;
        default:
            fprintf(stderr, "##### ERROR : %s:  not implemented... #####\n", __func__);
            return;
    }
    fmtx_send((UINT16)(VMKIF_FMTX_ENABLE_EVT + event), rec, sizeof rec);
}

/* client values to module values; FALSE (with the reason on stderr) when out of range */
static BOOLEAN fmtx_cfg_convert(const UINT8* p, UINT8* p_type, UINT8* p_value) {
    UINT8 t = p[0];
    // The value is range-checked at its full 32 bits before it is narrowed; otherwise 256 would
    // pass as 0. The output value is written only on success.
    UINT32 v = (UINT32)p[1] | (UINT32)p[2] << 8 | (UINT32)p[3] << 16 | (UINT32)p[4] << 24;
    *p_type = t;
    switch (t) {
        case 0:
            if (v > 24) {
                fprintf(stderr, "##### ERROR : %s:  invalid pwr level %d #####\n", __func__, (int)v);
                return FALSE;
            }
            *p_value = (UINT8)v;
            return TRUE;
        case 1:
            // The module's numbering differs here: client 0 becomes 2 and client 1 becomes 0.
            if (v > 1) {
                fprintf(stderr, "##### ERROR : %s:  invalid audio mode %d #####\n", __func__, (int)v);
                return FALSE;
            }
            *p_value = v == 0 ? 2 : 0;
            return TRUE;
        case 2:
            if (v > 3) {
                fprintf(stderr, "##### ERROR : %s:  invalid vol level %d #####\n", __func__, (int)v);
                return FALSE;
            }
            *p_value = (UINT8)v;
            return TRUE;
        case 3:
            if (v > 2) {
                fprintf(stderr, "##### ERROR : %s:  invalid region %d #####\n", __func__, (int)v);
                return FALSE;
            }
            *p_value = (UINT8)v;
            return TRUE;
        case 4:
            if (v > 2) {
                fprintf(stderr, "##### ERROR : %s:  invalid bandwidth %d #####\n", __func__, (int)v);
                return FALSE;
            }
            *p_value = (UINT8)v;
            return TRUE;
        case 5:
            // Client values 0, 1 and 2 become 0x00, 0x10 and 0x20.
            if (v > 2) {
                fprintf(stderr, "##### ERROR : %s:  invalid preemph %d #####\n", __func__, (int)v);
                return FALSE;
            }
            *p_value = (UINT8)(v * 0x10);
            return TRUE;
        case 6:
            if (v > 2) {
                fprintf(stderr, "##### ERROR : %s:  invalid audio path %d #####\n", __func__, (int)v);
                return FALSE;
            }
            *p_value = (UINT8)v;
            return TRUE;
        default:
            fprintf(stderr, "##### ERROR : %s:  can't parse config type %x #####\n", __func__, t);
            return FALSE;
    }
}

void vmkif_fmtx_api_ctrl_cb(int handle, UINT16 id, UINT8* p) {
    printf("%s: btapp_fmtx received: %s (%d) on hdl %d\n", __func__, dump_msg_id(id), id, handle);
    if (p == NULL) return;
    if (id != VMKIF_SUBSYSTEM_ATTACHED && id != VMKIF_SUBSYSTEM_DETACHED) {
        /* the frame's length (sub included) sits 4 bytes before the payload: a command
         * shorter than its fields is refused, never read past */
        UINT16 frame_len = (UINT16)(p[-4] | p[-3] << 8);
        // The two bytes of sub are taken off, so a config frame of length 7 has 5 bytes of fields.
        // A length below 2 counts as 0, where a plain subtraction would wrap to a huge size and
        // pass the check.
        UINT16 have = frame_len >= 2 ? (UINT16)(frame_len - 2) : 0;
        // Commands without fields are not listed and pass at any length. Each entry must cover the
        // highest byte its case below reads.
        static const struct {
            UINT16 id;
            UINT8 need;
        } need[] = {{VMKIF_FMTX_TXPOWER, 1},     {VMKIF_FMTX_TXFREQ, 4},
                    {VMKIF_FMTX_CONFIG, 5},      {VMKIF_FMTX_SETMUTE, 1},
                    {VMKIF_FMTX_INTF_NOTIF, 1},  {VMKIF_FMTX_SEARCH_BEST_CHANS, 2},
                    {VMKIF_FMTX_AUDIO_CHIRP, 17}};
        for (auto& n : need)
            if (n.id == id && have < n.need) {
                fprintf(stderr, "##### ERROR : %s:  command 0x%04x of %d bytes, needs %d #####\n", __func__,
                        id, have, n.need);
                return;
            }
    }
    switch (id) {
        case VMKIF_SUBSYSTEM_ATTACHED:
            // Commands from earlier clients are still carried out, as the handle is not compared,
            // but their answers go to this one.
            fmtx_main = handle;
            break;
        case VMKIF_SUBSYSTEM_DETACHED: {
            // Only the current client's detach clears the word. If 3 and then 5 attach, a detach
            // of 3 changes nothing, while a detach of 5 leaves 0, not 3, and answers are dropped
            // until the next attach. The copy is needed because a failed exchange overwrites its
            // expected value.
            int h = handle;
            fmtx_main.compare_exchange_strong(h, 0);
            break;
        }
        case VMKIF_FMTX_ENABLE:
            BTA_FmtxEnable(fmtx_api_cback);
            break;
        case VMKIF_FMTX_DISABLE:
            BTA_FmtxDisable();
            break;
        case VMKIF_FMTX_TXPOWER:
            printf("%s: turn on fm transmitter\n", __func__);
            BTA_FmtxPower(p[0]);
            break;
        case VMKIF_FMTX_TXFREQ: {
            // Sent as hundredths of a MHz, low byte first: 9850 is 98.50 MHz.
            UINT32 f = (UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24;
            printf("%s: set tx frequency %d.%d MHz\n", __func__, (int)(f / 100), (int)(f % 100));
            BTA_FmtxSetFreq((UINT16)f);
            break;
        }
        case VMKIF_FMTX_CONFIG: {
            printf("%s: set config\n", __func__);
            UINT8 t, v;
            if (fmtx_cfg_convert(p, &t, &v))
                BTA_FmtxConfig(t, v);
            else
                fmtx_refuse(VMKIF_FMTX_ENABLE_EVT + BTA_FMTX_CFG_EVT);
            break;
        }
        case VMKIF_FMTX_SETMUTE: {
            printf("%s: set mute\n", __func__);
            // Indexed by the client's mute value, so the range check has to come before the
            // lookup; client 0 gives 1 and client 3 gives 4.
            static const UINT8 map[4] = {1, 0, 2, 4};
            if (p[0] > 3) {
                fprintf(stderr, "##### ERROR : %s:  invalid mute value %d #####\n", __func__, p[0]);
                fmtx_refuse(VMKIF_FMTX_ENABLE_EVT + BTA_FMTX_MUTE_EVT);
                break;
            }
            BTA_FmtxMute(map[p[0]]);
            break;
        }
        case VMKIF_FMTX_INTF_NOTIF: {
            UINT8 m = p[0];
            // Zero is accepted, but any other mask needs one of its low two bits: 4 is refused,
            // while 5 passes and reaches the module as 1.
            if (m != 0 && !(m & 3)) {
                fprintf(stderr, "##### ERROR : %s:  invalid notification mask %x #####\n", __func__, m);
                fmtx_refuse(VMKIF_FMTX_ENABLE_EVT + BTA_FMTX_INTF_EVT);
                break;
            }
            BTA_FmtxGetIntfNotif((UINT8)(m & 3));
            break;
        }
        case VMKIF_FMTX_SEARCH_BEST_CHANS: {
            UINT8 n = p[0];
            printf("%s: num_ch %d, optimize %d\n", __func__, n, p[1]);
            if (n > FMTX_MAX_CHANS) {
                fprintf(stderr, "##### ERROR : %s:  number of channels to large %d, limit to %d #####\n",
                        __func__, n, FMTX_MAX_CHANS);
                // The same limit as the answer record, so no more channels are requested than it
                // can hold.
                n = FMTX_MAX_CHANS;
            }
            BTA_FmtxBestChnls(n, p[1]);
            break;
        }
        case VMKIF_FMTX_ABORT_SEARCH:
            printf("%s: aborting best channel scan\n", __func__);
            BTA_FmtxAbortChnlScan();
            break;
        case VMKIF_FMTX_AUDIO_CHIRP: {
            UINT16 c[8];
            // Eight 16-bit values follow the first byte, the last from p[15] and p[16], which is
            // why the length table asks for 17.
            for (int i = 0; i < 8; i++) c[i] = (UINT16)(p[1 + 2 * i] | p[2 + 2 * i] << 8);
            BTA_FmtxAudioChirp(p[0], c);
            break;
        }
        default:
            printf("%s: not implemented\n", __func__);
            break;
    }
    fflush(stdout);
}

static int fmtx_interface_check(void) {
    return 1;
}

void btapp_fmtx_init(void) {
    printf("%s: %s\n", __func__, __func__);
    fmtx_interface_check();
    // From here on the handler can be called; the transmitter itself waits for a client's enable
    // command.
    VMK_IF_RegisterSubSystemMultiClnt(SUB_FMTX, NULL, vmkif_fmtx_api_ctrl_cb);
}

void btapp_fmtx_disable(void) {
    printf("%s: %s\n", __func__, __func__);
}
