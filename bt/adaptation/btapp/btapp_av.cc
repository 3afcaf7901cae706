/*
 * The AV adaptation: enables the AV module, answers its callback in the stack task, carries
 * the events to the adaptation task, tells the framework about open, close, start and
 * suspend through the tunnel, runs the framework's open, disconnect and start/stop
 * methods, owns the PCM socket the audio HAL writes into, and decides whether a stream the
 * headset suspended may be restarted by playback.
 */
#include "btapp_av.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "bt_trace.h"
#include "btapp_rc.h"
#include "btm_int.h"
#include "btu.h"
#include "btui_av.h"
#include "gki.h"
#include "platform/platform.h"
#include "vmk_cfg.h"

#define AV_TAG "VMK-BTAPP_AV"
#define AV_LOGI(...) __android_log_print(ANDROID_LOG_INFO, AV_TAG, __VA_ARGS__)
#define AV_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, AV_TAG, __VA_ARGS__)

// A successful open is held back for this many seconds, unless a start or a close of the stream
// sends it on earlier.
#define BTAPP_AV_OPEN_NOTIFY_SEC 2
// Seconds left to the peer to open audio itself after its remote control connected; then
// btapp_initiate_av_open_tmr opens it from this side.
#define BTAPP_AV_OPEN_ON_RC_SEC 3
#define BTAPP_AV_SEC_MASK 0x13

// Set to 1 by btapp_av_connect_device and cleared on close. While it is set, BTA_AV_PENDING_EVT is
// ignored, because the open under way is this side's own.
UINT8 av_connection_initiator;
// 1 after the peer suspended the stream without this side having asked for it. Enable, open,
// close, a successful start and the PLAY key clear it.
UINT8 av_was_suspended_by_hs;
// Runs while btui_av_pending_evt holds a successful open. Whoever sends that event on early has to
// stop this timer, as btapp_av_deliver_pending does.
static TIMER_LIST_ENT tle_av_open_notify;

// The header comes first so that a pointer to it is also a pointer to the message: the queues
// carry BT_HDR and BTAPP_AvHandleEvents casts back. The AV event number travels in
// hdr.layer_specific, since hdr.event says only that this is an AV message.
typedef struct {
    BT_HDR hdr;
    tBTA_AV data;
} tBTAPP_AV_MSG;

/* ---- framework signal ---- */

static void btapp_av_send_signal(UINT8 event, UINT8 status, BOOLEAN with_path) {
    // Payload layout: bytes 0 to 5 the peer address, 6 the event, 7 the status, 8 to 39 the socket
    // path. The whole message is cleared first, so a signal without a path carries zeros there and
    // the high length byte stays 0 (40 fits in the low one).
    UINT8 sig[DTUN_HDR_LEN + BTAPP_AV_SIG_PAYLOAD_LEN];
    memset(sig, 0, sizeof sig);
    sig[0] = DTUN_SIG_AM_AV_EVENT;
    sig[2] = BTAPP_AV_SIG_PAYLOAD_LEN;
    // The address comes from the configuration, where btui_av_callback stores it on an open. It is
    // copied there before the status is looked at, so the signal for a failed open names its peer
    // too.
    memcpy(sig + DTUN_HDR_LEN, zqe_appl_cfg.sink_bdaddr, BD_ADDR_LEN);
    sig[DTUN_HDR_LEN + 6] = event;
    sig[DTUN_HDR_LEN + 7] = status;
    // The path has 19 characters, so with its terminator it takes 20 of the 32 bytes; snprintf
    // would cut a longer one rather than run past the payload.
    if (with_path) snprintf((char*)sig + DTUN_HDR_LEN + 8, 32, "%s", BTAPP_AV_PCM_PATH);
    dtun_server_send_signal(sig);
}

/* ---- the PCM socket ---- */

int btui_a2dp_init(void) {
    APPL_TRACE_DEBUG("AV : btui_a2dp_init() ");
    // 108 bytes is the size of sun_path on Linux, so a path that fits here also fits the socket
    // address.
    char path[108];
    if (platform_path(BTAPP_AV_PCM_PATH, path, sizeof path) == NULL) return -1;
    platform_mkdirs("/data", 0755);
    // bind refuses a name that already exists in the file system, and the file outlives the daemon
    // that made it, so a leftover has to go first.
    unlink(path);
    // An open that follows another without a close in between finds the earlier listener still
    // there. It is closed and the field reset, so a failure further down leaves -1 and not a stale
    // descriptor.
    if (btui_av_cb.pcm_listen_fd >= 0) {
        close(btui_av_cb.pcm_listen_fd);
        BTUI_STORE(btui_av_cb.pcm_listen_fd, -1);
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        perror("socket");
        return -1;
    }
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
    // The address length is the two bytes of sun_family plus the path without its terminator: a
    // path of 19 characters gives 21.
    if (bind(fd, (struct sockaddr*)&addr, (socklen_t)(strlen(addr.sun_path) + 2)) < 0) {
        perror("bind");
        close(fd);
        return -1;
    }
    if (listen(fd, 3) < 0) {
        perror("listen");
        close(fd);
        return -1;
    }
    // The descriptor is published last, when it is already listening, so a reader of the field
    // does not meet a half-made socket.
    BTUI_STORE(btui_av_cb.pcm_listen_fd, fd);
    return 0;
}

static void btui_a2dp_close_listen(void) {
    // The field is set to -1 before the descriptor is closed. In the other order a reader could
    // pick up a number that the system has already given to another file.
    const int fd = btui_av_cb.pcm_listen_fd;
    BTUI_STORE(btui_av_cb.pcm_listen_fd, -1);
    if (fd >= 0) close(fd);
}

/* The socket is a file any local process could connect to: only the framework sockets'
 * users and the media user (a setting) may feed it; a refusal costs a line per 10 s. */
BOOLEAN btapp_av_pcm_peer_allowed(int fd) {
    struct ucred cred;
    socklen_t len = sizeof cred;
    static UINT64 last_log_ms;
    // SO_PEERCRED gives the user that the kernel recorded when the client connected, not one the
    // client states. On a descriptor that is no socket the call fails, and control falls through
    // to the refusal.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
        char v[PROPERTY_VALUE_MAX];
        property_get(BTAPP_AV_MEDIA_UID_PROP, v, BTAPP_AV_MEDIA_UID_DEFAULT);
        const uid_t media = (uid_t)strtoul(v, NULL, 10);
        // On Android 0 is root, 1000 system and 1002 bluetooth. The daemon's own effective user is
        // accepted as well, which lets a test process connect to itself.
        if (cred.uid == 0 || cred.uid == 1000 || cred.uid == 1002 || cred.uid == geteuid() ||
            cred.uid == media)
            return TRUE;
    }
    const UINT64 now = platform_monotonic_ms();
    // Zero stands for nothing logged yet, so the first refusal is reported. With refusals at 5000,
    // 9000 and 15000 ms, the first and the third are logged, since 15000 - 5000 reaches the 10000
    // limit.
    if (last_log_ms == 0 || now - last_log_ms >= 10000) {
        last_log_ms = now;
        AV_LOGE("PCM socket: refused a client that is neither the framework nor the media user (uid %u)",
                (unsigned)cred.uid);
    }
    return FALSE;
}

/* ---- restart after a headset suspend ---- */

BOOLEAN isRestartOnSuspendNeeded(void) {
    APPL_TRACE_DEBUG("isRestartOnSuspendNeeded for (ver=0x%x, mfr=0x%x, sub_ver=0x%x)",
                     btui_av_cb.rmt_lmp_ver, btui_av_cb.rmt_mfr, btui_av_cb.rmt_lmp_subver);
    // Version, manufacturer and one of two subversions must match together: 3, 10, 0x07A6 gives
    // TRUE, while 4, 10, 0x07A6 gives FALSE. The values are read on open and zeroed on close, so
    // without a connection the answer is FALSE.
    if (btui_av_cb.rmt_lmp_ver == 3 && btui_av_cb.rmt_mfr == 10 &&
        (btui_av_cb.rmt_lmp_subver == 0x11B7 || btui_av_cb.rmt_lmp_subver == 0x07A6)) {
        APPL_TRACE_DEBUG("restartOnSuspendNeeded=TRUE");
        return TRUE;
    }
    APPL_TRACE_DEBUG("restartOnSuspendNeeded=FALSE");
    return FALSE;
}

/* ---- bit-pool reconfiguration ---- */

BOOLEAN btui_av_is_need_reconfig(void) {
    // Compares the configuration in use with the one last sent to the peer. Only the bit pool
    // limits and the sampling frequency count; a difference in another SBC parameter alone gives
    // FALSE.
    const tA2D_SBC_PARAMS* u = &btui_av_cb.sbc_in_use;
    const tA2D_SBC_PARAMS* l = &btui_av_cb.sbc_last_sent;
    if (u->max_bitpool != l->max_bitpool || u->min_bitpool != l->min_bitpool) {
        APPL_TRACE_DEBUG("btui_av_is_need_reconfig: Is needed due to bitpool change");
        return TRUE;
    }
    if (u->samp_freq != l->samp_freq) {
        APPL_TRACE_DEBUG("btui_av_is_need_reconfig: Is needed due to sampling frequency change");
        return TRUE;
    }
    return FALSE;
}

// Asks the peer to take the current codec configuration. The stream goes on later:
// BTA_AV_RECONFIG_EVT is posted to the adaptation task, which then calls btapp_av_start_play.
void btui_av_reconfig(void) {
    const UINT8* c = btui_av_cb.cur_codec_info;
    APPL_TRACE_DEBUG("btui_av_reconfig [%x;%x;%x;%x;%x;%x]", c[1], c[2], c[3], c[4], c[5], c[6]);
    // Records what is being sent, so btui_av_is_need_reconfig stops asking for the same change. In
    // codec state 3 the record is left as it was.
    if (btui_av_cb.codec_state != 3) btui_av_cb.sbc_last_sent = btui_av_cb.sbc_in_use;
    /* a peer of manufacturer 18 is reconfigured by closing and reopening the stream */
    BTA_AvReconfig(btui_av_cb.hndl, btui_av_cb.rmt_mfr != 18, btui_av_cb.sel_sep_idx,
                   btui_av_cb.cur_codec_info, 0, NULL);
}

// Runs once a reconfiguration is done. The codec side is notified before the start is requested,
// so that it hears of the configuration ahead of the stream.
void btapp_av_start_play(void) {
    APPL_TRACE_DEBUG("### AV START ###");
    btui_codec_notify();
    BTA_AvStart();
}

/* ---- stack task: the AV callback ---- */

static void btapp_av_post(tBTA_AV_EVT event, const tBTA_AV* p_data) {
    // Copies the event into a buffer for the adaptation task, because the caller's data need not
    // outlive the callback. The copy is shallow: a pointer inside the union still points at the
    // caller's memory. Without p_data the union is all zeros, and without a buffer the event is
    // dropped with a trace.
    tBTAPP_AV_MSG* m = (tBTAPP_AV_MSG*)GKI_getbuf(sizeof(*m));
    if (m == NULL) {
        APPL_TRACE_ERROR("btui_av_callback( event %d ) NO GKI buffer!", event);
        return;
    }
    memset(m, 0, sizeof(*m));
    m->hdr.event = BTAPP_AV_MSG_EVT;
    m->hdr.layer_specific = event;
    m->hdr.len = sizeof(tBTA_AV);
    if (p_data) m->data = *p_data;
    GKI_send_msg(APPL_TASK, 0, m);
}

// Sends a held open on before its timer expires. The pointer is cleared before the message goes
// out, because from then on the buffer belongs to the receiver and may not be sent or freed a
// second time.
static void btapp_av_deliver_pending(void) {
    BT_HDR* p = btui_av_pending_evt;
    if (p == NULL) return;
    btu_stop_timer(&tle_av_open_notify);
    btui_av_pending_evt = NULL;
    GKI_send_msg(APPL_TASK, 0, p);
}

// Two seconds passed without a start or a close, so the held open now goes to the adaptation task.
// The timer has run out by itself and needs no stop.
static void btapp_av_connect_notify_tmr(TIMER_LIST_ENT*) {
    if (btui_av_pending_evt == NULL) {
        APPL_TRACE_DEBUG("btapp_av_connect_notify_tmr(): no pending event!");
        return;
    }
    BT_HDR* p = btui_av_pending_evt;
    btui_av_pending_evt = NULL;
    GKI_send_msg(APPL_TASK, 0, p);
}

// The peer's address is asked for at expiry and not when the timer was started: if the remote
// control has gone by then, no open is made.
static void btapp_initiate_av_open_tmr(TIMER_LIST_ENT*) {
    BD_ADDR addr;
    if (btapp_rc_get_connected_peer_addr(addr)) {
        APPL_TRACE_DEBUG("btapp_initiate_av_open_tmr: Initiating AV Open for existing RC_Open");
        btapp_av_connect_device(addr);
    }
}

// The callback travels as an integer in the timer's param field, which goes with the user-function
// timer type. The given TIMER_LIST_ENT must outlive the wait, so callers pass static ones.
static void btapp_av_start_btu_timer(TIMER_LIST_ENT* t, void (*cb)(TIMER_LIST_ENT*), UINT32 secs) {
    t->param = (uintptr_t)cb;
    btu_start_timer(t, BTU_TTYPE_USER_FUNC, secs);
}

// The AV module's callback. It does what the stack must do at once, such as answers, state changes
// and timers, and posts what the framework has to hear to BTAPP_AvHandleEvents in the adaptation
// task.
void btui_av_callback(tBTA_AV_EVT event, tBTA_AV* p_data) {
    APPL_TRACE_DEBUG("btui_av_callback %d", event);
    switch (event) {
        case BTA_AV_ENABLE_EVT:
            av_was_suspended_by_hs = 0;
            BTA_AvRegister(BTA_AV_CHNL_AUDIO, "QNTR Advanced Audio", 0);
            break;
        case BTA_AV_REGISTER_EVT:
            if (p_data->registr.status != BTA_AV_SUCCESS) {
                APPL_TRACE_ERROR("BTA_AV_REGISTER_EVT - Failure");
                break;
            }
            // The handle is kept because later open, close and reconfigure calls need it. After a
            // failed registration it keeps its old value.
            btui_av_cb.chnl = p_data->registr.chnl;
            btui_av_cb.hndl = p_data->registr.hndl;
            break;
        case BTA_AV_OPEN_EVT: {
            BTUI_STORE(av_was_suspended_by_hs, (UINT8)0);
            memcpy(zqe_appl_cfg.sink_bdaddr, p_data->open.bd_addr, BD_ADDR_LEN);
            // A failed open is posted at once, without the delay, and neither creates the PCM
            // socket nor changes the state.
            if (p_data->open.status != BTA_AV_SUCCESS) {
                btapp_av_post(event, p_data);
                break;
            }
            // The socket is made before the open event is queued: the framework's open signal
            // carries its path, and a client may connect as soon as it reads that.
            btui_a2dp_init();
            tBTAPP_AV_MSG* m = (tBTAPP_AV_MSG*)GKI_getbuf(sizeof(*m));
            if (m == NULL) {
                APPL_TRACE_ERROR("btui_av_callback( event %d ) NO GKI buffer!", event);
                break;
            }
            memset(m, 0, sizeof(*m));
            m->hdr.event = BTAPP_AV_MSG_EVT;
            m->hdr.layer_specific = event;
            m->data = *p_data;
            // Only one open can be held. An older one not yet sent is freed and the newer takes
            // its place, with the timer started anew.
            if (btui_av_pending_evt != NULL) {
                APPL_TRACE_DEBUG("btui_av_callback(): p_pending_evt NOT NULL");
                GKI_freebuf(btui_av_pending_evt);
            }
            btui_av_pending_evt = &m->hdr;
            APPL_TRACE_DEBUG("BTA_AV_OPEN_EVT start 2s timer");
            btapp_av_start_btu_timer(&tle_av_open_notify, btapp_av_connect_notify_tmr,
                                     BTAPP_AV_OPEN_NOTIFY_SEC);
            BTUI_STORE(btui_av_cb.state, (UINT8)BTUI_AV_STATE_OPEN);
            // These numbers decide later whether isRestartOnSuspendNeeded allows a restart and
            // whether btui_av_reconfig has to close and reopen the stream.
            if (BTM_ReadRemoteVersion(p_data->open.bd_addr, &btui_av_cb.rmt_lmp_ver, &btui_av_cb.rmt_mfr,
                                      &btui_av_cb.rmt_lmp_subver) != 0)
                APPL_TRACE_DEBUG("btui_av_callback: Unable to read remote version");
            else
                APPL_TRACE_DEBUG(
                    "btui_av_callback: RemoteVersion Info: lmp_ver:0x%x, mfr:0x%x, lmp_subver:0x%x",
                    btui_av_cb.rmt_lmp_ver, btui_av_cb.rmt_mfr, btui_av_cb.rmt_lmp_subver);
            break;
        }
        case BTA_AV_CLOSE_EVT:
            BTUI_STORE(btui_av_cb.state, (UINT8)BTUI_AV_STATE_IDLE);
            btui_av_cb.rmt_lmp_ver = 0;
            btui_av_cb.rmt_mfr = 0;
            btui_av_cb.rmt_lmp_subver = 0;
            BTUI_STORE(av_was_suspended_by_hs, (UINT8)0);
            av_connection_initiator = 0;
            // The held open goes into the queue ahead of the close, so the framework sees them in
            // the order they happened and does not get a close for a connection it was not told
            // of.
            if (btui_av_pending_evt) {
                APPL_TRACE_DEBUG("BTA_AV_CLOSE_EVT: Force triggering pending BTA_AV_OPEN_EVT");
                btapp_av_deliver_pending();
            }
            btapp_av_post(event, p_data);
            break;
        case BTA_AV_START_EVT:
            // A stream that really starts ends the wait, so the open reaches the framework before
            // the start. A start marked as suspending leaves the open on its timer.
            if (btui_av_pending_evt && !p_data->start.suspending) {
                APPL_TRACE_DEBUG("BTA_AV_START_EVT: Force triggering pending BTA_AV_OPEN_EVT");
                btapp_av_deliver_pending();
            }
            btapp_av_post(event, p_data);
            break;
        case BTA_AV_STOP_EVT:
            // Second half of a disconnect: btapp_am_AvDisc set DISCONNECTING and asked for a stop,
            // and now that the stream has stopped the connection is closed. In another state the
            // stop is only passed on.
            if (btui_av_cb.state == BTUI_AV_STATE_DISCONNECTING) {
                BTUI_STORE(btui_av_cb.state, (UINT8)BTUI_AV_STATE_CLOSING);
                BTA_AvClose(btui_av_cb.hndl);
            }
            btapp_av_post(event, p_data);
            break;
        case BTA_AV_PROTECT_REQ_EVT:
            BTA_AvProtectRsp(p_data->protect_req.hndl, 0, p_data->protect_req.p_data,
                             p_data->protect_req.len);
            break;
        case BTA_AV_PROTECT_RSP_EVT:
            APPL_TRACE_DEBUG("BTA_AV_PROTECT_RSP_EVT");
            break;
        case BTA_AV_RC_OPEN_EVT:
            btapp_av_post(event, p_data);
            // The remote control is connected but audio is not. The timer gives the peer three
            // seconds to open audio; an incoming connection, an open from this side or the loss of
            // the remote control cancels it.
            if (btui_av_cb.state == BTUI_AV_STATE_IDLE) {
                APPL_TRACE_DEBUG("BTA_AV_RC_OPEN_EVT: But AV not open. Starting timer");
                btapp_av_start_btu_timer(&tle_av_open_on_rc, btapp_initiate_av_open_tmr,
                                         BTAPP_AV_OPEN_ON_RC_SEC);
            }
            break;
        case BTA_AV_RC_CLOSE_EVT:
            btapp_av_post(event, p_data);
            if (tle_av_open_on_rc.active) {
                APPL_TRACE_DEBUG("BTA_AV_RC_CLOSE_EVT: Stopping AV Open timer.");
                btu_stop_timer(&tle_av_open_on_rc);
            }
            break;
        case BTA_AV_REMOTE_CMD_EVT:
            AV_LOGI("btui_av_callback(BTA_AV_REMOTE_CMD_EVT  rc_id: x%x key_state: %d)",
                    p_data->remote_cmd.rc_id, p_data->remote_cmd.key_state);
            btapp_av_post(event, p_data);
            break;
        case BTA_AV_REMOTE_RSP_EVT:
            AV_LOGI("btui_av_callback(BTA_AV_REMOTE_RSP_EVT rc_id: x%x)", p_data->remote_rsp.rc_id);
            break;
        case BTA_AV_VENDOR_CMD_EVT:
            BTA_AvVendorRsp(p_data->vendor_cmd.rc_handle, p_data->vendor_cmd.label, BTA_AV_RSP_ACCEPT,
                            p_data->vendor_cmd.p_data, p_data->vendor_cmd.len, p_data->vendor_cmd.company_id);
            break;
        case BTA_AV_VENDOR_RSP_EVT:
            APPL_TRACE_DEBUG("BTA_AV_VENDOR_RSP_EVT");
            break;
        case BTA_AV_RECONFIG_EVT:
            btapp_av_post(event, p_data);
            break;
        case BTA_AV_SUSPEND_EVT:
            // This test needs the old state, so it comes before the store of SUSPENDED. In
            // SUSPENDING this side has asked for a suspend itself, and a peer that gets there
            // first does not count as the one who suspended.
            if (!p_data->suspend.initiator && btui_av_cb.state != BTUI_AV_STATE_SUSPENDING) {
                BTUI_STORE(av_was_suspended_by_hs, (UINT8)1);
                APPL_TRACE_DEBUG("BTA_AV_SUSPEND_EVT: av_was_suspended_by_hs = TRUE");
            }
            BTUI_STORE(btui_av_cb.state, (UINT8)BTUI_AV_STATE_SUSPENDED);
            btapp_av_post(event, p_data);
            break;
        case BTA_AV_PENDING_EVT:
            // With an open of this side's own under way there is nothing to accept. Otherwise the
            // timer is stopped, so that it does not start a second open, and the peer's connection
            // is completed with BTA_AvOpen.
            if (av_connection_initiator) break;
            if (tle_av_open_on_rc.active) {
                APPL_TRACE_DEBUG("Incoming AV connection: Stopping the AV Open on RC Timer");
                btu_stop_timer(&tle_av_open_on_rc);
            }
            BTUI_STORE(btui_av_cb.state, (UINT8)BTUI_AV_STATE_ACCEPTING);
            BTA_AvOpen(p_data->pend.bd_addr, btui_av_cb.hndl, TRUE, 0);
            break;
        case BTA_AV_META_MSG_EVT:
        case BTA_AV_RC_FEAT_EVT:
            btapp_av_post(event, p_data);
            break;
        default:
            APPL_TRACE_DEBUG("btui_av_callback( event %d ) NOT handled", event);
            break;
    }
}

/* ---- adaptation task ---- */

UINT8 BTAPP_AvHandleEvents(BT_HDR* p_msg) {
    tBTAPP_AV_MSG* m = (tBTAPP_AV_MSG*)p_msg;
    tBTA_AV* d = &m->data;
    // The AV event was put into layer_specific by btui_av_callback or btapp_av_post; hdr.event is
    // the same for every AV message.
    const UINT16 event = p_msg->layer_specific;
    APPL_TRACE_DEBUG("BTAPP_AvHandleEvt( %d )", event);
    switch (event) {
        case BTA_AV_OPEN_EVT:
            if (d->open.status != BTA_AV_SUCCESS) {
                APPL_TRACE_DEBUG(
                    "BTAPP_AvHandleEvents(BTA_AV_OPEN_EVT::FAILED (page-timeout or protocol)::status: %d",
                    d->open.status);
                btapp_av_send_signal(BTA_AV_OPEN_EVT, d->open.status, FALSE);
            } else {
                // IDLE is in the list because a close may overtake a held open: the callback sets
                // IDLE and then sends the open on, so it is handled here in that state. In
                // SUSPENDING, DISCONNECTING and CLOSING no open signal is sent, but pacing is
                // started all the same.
                const UINT8 st = btui_av_cb.state;
                if (st == BTUI_AV_STATE_OPEN || st == BTUI_AV_STATE_SUSPENDED ||
                    st == BTUI_AV_STATE_ACCEPTING || st == BTUI_AV_STATE_STREAMING ||
                    st == BTUI_AV_STATE_IDLE) {
                    APPL_TRACE_DEBUG("btapp_av_connect_notify_tmr: notify av state open. state: %d", st);
                    btapp_av_send_signal(BTA_AV_OPEN_EVT, 0, TRUE);
                }
                GKI_send_event(SBC_TASK, BTUI_SBC_START_PACING_EVT);
            }
            // Called for success and failure alike, so that a play command waiting for this
            // connection is settled in both cases.
            btapp_rc_check_handle_pending_play(d->open.bd_addr, d->open.status == BTA_AV_SUCCESS);
            break;
        case BTA_AV_CLOSE_EVT:
            if (btui_av_pending_evt) {
                APPL_TRACE_DEBUG("BTAPP_AvHandleEvents(): freeing non-executed event: %d", event);
                GKI_freebuf(btui_av_pending_evt);
                btui_av_pending_evt = NULL;
            }
            // The listener lives as long as the connection; the next successful open makes a new
            // one.
            btui_a2dp_close_listen();
            btapp_av_send_signal(BTA_AV_CLOSE_EVT, 0, FALSE);
            break;
        case BTA_AV_START_EVT:
            APPL_TRACE_DEBUG("BTAPP_AvHandleEvents(BTA_AV_START_EVT) status: %d suspending: %d",
                             d->start.status, d->start.suspending);
            // Only a start that succeeded and is not marked suspending counts as streaming. Other
            // starts lead to SUSPENDING, and a refused one is also reported to the codec side.
            if (d->start.status == BTA_AV_SUCCESS && !d->start.suspending) {
                btapp_av_send_signal(BTA_AV_START_EVT, 0, FALSE);
                BTUI_STORE(btui_av_cb.state, (UINT8)BTUI_AV_STATE_STREAMING);
                BTUI_STORE(av_was_suspended_by_hs, (UINT8)0);
            } else {
                BTUI_STORE(btui_av_cb.state, (UINT8)BTUI_AV_STATE_SUSPENDING);
                if (d->start.status != BTA_AV_SUCCESS) btui_codec_start_refused();
            }
            break;
        case BTA_AV_SUSPEND_EVT:
            btapp_av_send_signal(BTA_AV_SUSPEND_EVT, d->suspend.status, FALSE);
            break;
        case BTA_AV_STOP_EVT:
            APPL_TRACE_DEBUG("BTA_AV_STOP_EVT");
            break;
        case BTA_AV_RECONFIG_EVT:
            btapp_av_start_play();
            break;
        case BTA_AV_REMOTE_CMD_EVT:
            // The PLAY key on the headset takes back its own suspend, so the mark is cleared
            // before the key goes to the remote-control handler.
            if (d->remote_cmd.rc_id == 0x44) {
                APPL_TRACE_DEBUG("BTA_AV_REMOTE_CMD_EVT: Clearing suspend state on PLAY");
                BTUI_STORE(av_was_suspended_by_hs, (UINT8)0);
            }
            btapp_rc_handler((tBTA_AV_EVT)event, d);
            break;
        case BTA_AV_RC_OPEN_EVT:
        case BTA_AV_RC_CLOSE_EVT:
        case BTA_AV_REMOTE_RSP_EVT:
        case BTA_AV_META_MSG_EVT:
        case BTA_AV_RC_FEAT_EVT:
            btapp_rc_handler((tBTA_AV_EVT)event, d);
            break;
        default:
            break;
    }
    return TRUE;
}

/* ---- the framework's methods (socket server thread) ---- */

/* the payload of a method, or NULL when it is shorter than need */
static const UINT8* btapp_av_payload(const UINT8* msg, UINT16 need, const char* who) {
    // The length is little-endian in header bytes 2 and 3: 5, 0 means 5 bytes, which is refused
    // where an address of 6 is needed. Callers read no further than the need they pass.
    const UINT16 len = (UINT16)(msg[2] | (msg[3] << 8));
    if (len < need) {
        AV_LOGE("%s: refused, payload of %u bytes where %u are needed", who, len, need);
        return NULL;
    }
    return msg + DTUN_HDR_LEN;
}

void btapp_av_connect_device(BD_ADDR addr) {
    if (tle_av_open_on_rc.active) {
        APPL_TRACE_DEBUG("btapp_av_connect_device: av_open_on_rc timer in use. Stopping it");
        btu_stop_timer(&tle_av_open_on_rc);
    }
    // Set before the open is requested, so that a pending event caused by this open is already
    // ignored.
    av_connection_initiator = 1;
    BTA_AvOpen(addr, btui_av_cb.hndl, TRUE, 0);
}

void btapp_am_AvOpen(UINT8* msg) {
    const UINT8* p = btapp_av_payload(msg, BD_ADDR_LEN, "btapp_am_AvOpen");
    if (p == NULL) return;
    BD_ADDR addr;
    memcpy(addr, p, BD_ADDR_LEN);
    btapp_av_connect_device(addr);
}

// Starts a disconnect in two steps. The state must be DISCONNECTING before the stop is requested,
// since BTA_AV_STOP_EVT closes the connection only in that state. The address is checked for
// length and traced; the stop acts on the current stream.
void btapp_am_AvDisc(UINT8* msg) {
    const UINT8* p = btapp_av_payload(msg, BD_ADDR_LEN, "btapp_am_AvDisc");
    if (p == NULL) return;
    APPL_TRACE_DEBUG("btapp_am_AvDisc %02x:%02x:%02x:%02x:%02x:%02x", p[0], p[1], p[2], p[3], p[4], p[5]);
    BTUI_STORE(btui_av_cb.state, (UINT8)BTUI_AV_STATE_DISCONNECTING);
    APPL_TRACE_DEBUG("### AV STOP (state %d) ###", btui_av_cb.state);
    BTA_AvStop(FALSE);
    btui_wav_stop_timer();
}

void btapp_am_AvStartStop(UINT8* msg) {
    const UINT8* p = btapp_av_payload(msg, 4, "btapp_am_AvStartStop");
    if (p == NULL) return;
    // A little-endian command: 0 starts, 1 stops, 2 suspends, so the payload 2, 0, 0, 0 is a
    // suspend. Other values do nothing.
    const UINT32 what = (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24);
    switch (what) {
        case 0:
            BTA_AvStart();
            break;
        case 1:
            BTA_AvStop(FALSE);
            break;
        case 2:
            // Stored before the request, so a suspend event that arrives meanwhile is not taken
            // for the headset's own.
            BTUI_STORE(btui_av_cb.state, (UINT8)BTUI_AV_STATE_SUSPENDING);
            BTA_AvStop(TRUE);
            break;
        default:
            break;
    }
}

// Method numbers count from 1 and the table from 0, hence the subtraction: method 24 goes into
// slot 23.
void btapp_av_register_methods(tDTUN_METHOD_TBL* tbl) {
    tbl->method[DTUN_METHOD_AM_AV_OPEN - 1] = btapp_am_AvOpen;
    tbl->method[DTUN_METHOD_AM_AV_DISC - 1] = btapp_am_AvDisc;
    tbl->method[DTUN_METHOD_AM_AV_STARTSTOP - 1] = btapp_am_AvStartStop;
}

/* ---- enable ---- */

void btapp_av_enable(int on) {
    if (on == 1) {
        memset(&btui_av_cb, 0, sizeof(btui_av_cb));
        // After the memset the field would be 0, which is a valid descriptor that btui_a2dp_init
        // would close. -1 means no listener.
        btui_av_cb.pcm_listen_fd = -1;
        btui_av_cb.codec_state = 1;
        GKI_init_q(&btui_av_cb.out_q);
        APPL_TRACE_DEBUG("AV : btui_av_init() ");
        APPL_TRACE_DEBUG("Starting DTUN [AV] Interface");
        // Remote-control support is offered to the AV module only if its own set-up worked; audio
        // is enabled either way.
        if (btapp_rc_init() == 0) {
            BTA_AvEnable(BTAPP_AV_SEC_MASK, BTA_AV_FEAT_RCTG, btui_av_callback);
            AV_LOGI("AVRCP enabled\n");
        } else {
            BTA_AvEnable(BTAPP_AV_SEC_MASK, 0, btui_av_callback);
        }
        AV_LOGI("Advanced Audio enabled");
    } else {
        AV_LOGI("AV disabled\n");
        BTA_AvDisable();
    }
}
