/*
 * The AVRCP target adaptation: a virtual keyboard "AVRCP" exists while a remote-control
 * channel is open, and the headset's pass-through keys are written into it as key events.
 * A PLAY that comes while the A2DP stream is still being opened is held back and fed once
 * the stream is up. Runs in the adaptation task; its delays block that task.
 */
#include "btapp_core_if.h"
#include "btapp_rc.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include "bt_trace.h"
#include "btui_av.h"
#include "gki.h"
#include "platform/devices.h"
#include "platform/platform.h"
#include "vmk_cfg.h"

#define RC_TAG "VMK-BTAPP_RC"
#define RC_LOGI(...) __android_log_print(ANDROID_LOG_INFO, RC_TAG, __VA_ARGS__)
#define RC_LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, RC_TAG, __VA_ARGS__)
#define RC_LOGW(...) __android_log_print(ANDROID_LOG_WARN, RC_TAG, __VA_ARGS__)
#define RC_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, RC_TAG, __VA_ARGS__)

#define RC_OP_PLAY 0x44
#define RC_OP_PAUSE 0x46
#define RC_OPCODE_PASS_THRU 0x7C
#define RC_EV_SYN 0
#define RC_EV_KEY 1
#define RC_EV_REP 2
#define RC_BUS_BLUETOOTH 5
#define RC_QUIRK_DELAY_MS 30
#define RC_PENDING_PLAY_DELAY_MS 200
#define RC_PENDING_RELEASE_DELAY_MS 100

tBTAPP_RC_CB btapp_rc_cb[BTAPP_RC_NUM_CB];
int uinput_fd = -1;

static const char* const uinput_paths[] = {"/dev/uinput", "/dev/input/uinput", "/dev/misc/uinput"};

typedef struct {
    const char* name;
    UINT8 avrcp;
    UINT16 mapped_id;
    UINT8 release_quirk;
} tKEY_MAP;

static const tKEY_MAP key_map[] = {{"PLAY", 0x44, 200, 1},         {"STOP", 0x45, 166, 0},
                                   {"PAUSE", 0x46, 201, 1},        {"FORWARD", 0x4B, 163, 0},
                                   {"BACKWARD", 0x4C, 165, 0},     {"REWIND", 0x48, 168, 0},
                                   {"FAST FORWARD", 0x49, 159, 0}, {NULL, 0, 0, 0}};

/* the records of <linux/uinput.h> and <linux/input.h> */
typedef struct {
    char name[80];
    UINT16 bustype, vendor, product, version;
    UINT32 ff_effects_max;
    INT32 absmax[64], absmin[64], absfuzz[64], absflat[64];
} tRC_UINPUT_DEV;
typedef struct {
    struct timeval time;
    UINT16 type;
    UINT16 code;
    INT32 value;
} tRC_INPUT_EVENT;

/* ---- records ---- */

static tBTAPP_RC_CB* rc_cb_get(UINT8 handle) {
    for (int i = 0; i < BTAPP_RC_NUM_CB; i++)
        if (btapp_rc_cb[i].in_use && btapp_rc_cb[i].rc_handle == handle) return &btapp_rc_cb[i];
    return NULL;
}

static tBTAPP_RC_CB* rc_cb_get_by_bdaddr(const BD_ADDR addr) {
    for (int i = 0; i < BTAPP_RC_NUM_CB; i++)
        if (btapp_rc_cb[i].in_use && memcmp(btapp_rc_cb[i].peer_addr, addr, BD_ADDR_LEN) == 0)
            return &btapp_rc_cb[i];
    return NULL;
}

static BOOLEAN rc_cb_isconnected(void) {
    for (int i = 0; i < BTAPP_RC_NUM_CB; i++)
        if (btapp_rc_cb[i].in_use) return TRUE;
    return FALSE;
}

static tBTAPP_RC_CB* rc_cb_alloc(UINT8 handle) {
    tBTAPP_RC_CB* p = rc_cb_get(handle);
    if (p == NULL) {
        for (int i = BTAPP_RC_NUM_CB - 1; i >= 0; i--) {
            if (!btapp_rc_cb[i].in_use) {
                p = &btapp_rc_cb[i];
                memset(p, 0, sizeof(*p));
                p->in_use = 1;
                p->rc_handle = handle;
                break;
            }
        }
    }
    RC_LOGD("rc_cb_alloc: returning: %p\n", (void*)p);
    return p;
}

static void rc_cb_dealloc(UINT8 handle) {
    RC_LOGD("rc_cb_dealloc: De-allocating rc_handle: %d\n", handle);
    tBTAPP_RC_CB* p = rc_cb_get(handle);
    if (p) memset(p, 0, sizeof(*p));
}

/* ---- the keyboard ---- */

static int uinput_open_node(void) {
    for (const char* dev : uinput_paths) {
        char path[512];
        if (platform_path(dev, path, sizeof path) == NULL) continue;
        int fd = platform_dev_open(path, O_RDWR, 0);
        if (fd >= 0) return fd;
    }
    return -1;
}

static int uinput_create(const char* name) {
    int fd = uinput_open_node();
    if (fd < 0) {
        RC_LOGE("Can't open uinput device\n");
        return -1;
    }
    tRC_UINPUT_DEV dev;
    memset(&dev, 0, sizeof(dev));
    snprintf(dev.name, sizeof(dev.name), "%s", name);
    dev.bustype = RC_BUS_BLUETOOTH;
    if (platform_dev_write(fd, &dev, sizeof(dev)) < 0) {
        RC_LOGE("Can't write device information\n");
        platform_dev_close(fd);
        return -1;
    }
    platform_dev_ioctl(fd, PLATFORM_DEV_UI_SET_EVBIT, (void*)(uintptr_t)RC_EV_KEY);
    platform_dev_ioctl(fd, PLATFORM_DEV_UI_SET_EVBIT, (void*)(uintptr_t)RC_EV_REP);
    platform_dev_ioctl(fd, PLATFORM_DEV_UI_SET_EVBIT, (void*)(uintptr_t)RC_EV_SYN);
    for (int i = 0; key_map[i].name != NULL; i++)
        platform_dev_ioctl(fd, PLATFORM_DEV_UI_SET_KEYBIT, (void*)(uintptr_t)key_map[i].mapped_id);
    for (int i = 0; i < 511; i++) platform_dev_ioctl(fd, PLATFORM_DEV_UI_SET_KEYBIT, (void*)(uintptr_t)i);
    if (platform_dev_ioctl(fd, PLATFORM_DEV_UI_DEV_CREATE, NULL) < 0) {
        RC_LOGE("Can't create uinput device\n");
        platform_dev_close(fd);
        return -1;
    }
    return fd;
}

static void init_uinput(void) {
    const char* name = "AVRCP";
    RC_LOGD("+init_uinput");
    uinput_fd = uinput_create(name);
    if (uinput_fd < 0)
        RC_LOGE("AVRCP: Failed to initialize uinput for %s (%d)\n", name, uinput_fd);
    else
        RC_LOGD("AVRCP: Initialized uinput for %s (fd=%d)\n", name, uinput_fd);
    RC_LOGD("-init_uinput");
}

static void close_uinput(void) {
    if (uinput_fd >= 0) {
        platform_dev_ioctl(uinput_fd, PLATFORM_DEV_UI_DEV_DESTROY, NULL);
        platform_dev_close(uinput_fd);
        uinput_fd = -1;
    }
}

static void send_event(int fd, UINT16 type, UINT16 code, INT32 value) {
    tRC_INPUT_EVENT ev;
    memset(&ev, 0, sizeof(ev));
    ev.type = type;
    ev.code = code;
    ev.value = value;
    /* a failing write is left: the next key writes again */
    (void)platform_dev_write(fd, &ev, sizeof(ev));
}

static void send_key(int fd, UINT16 key, int pressed) {
    if (fd < 0 || !btapp_core_vmk_cfg_get_avrcp_pass_thru_status()) return;
    RC_LOGI("AVRCP: Send key %d (%d) fd=%d\n", key, pressed, fd);
    send_event(fd, RC_EV_KEY, key, pressed);
    send_event(fd, RC_EV_SYN, 0, 0);
}

/* ---- events ---- */

int btapp_rc_init(void) {
    RC_LOGD("btapp_rc_init");
    memset(btapp_rc_cb, 0, sizeof(btapp_rc_cb));
    for (const char* dev : uinput_paths) {
        char path[512];
        if (platform_path(dev, path, sizeof path) != NULL && access(path, W_OK) == 0) return 0;
    }
    RC_LOGE("ERROR: uinput device is not in the system\n");
    return -1;
}

static BOOLEAN rc_av_not_ready(void) {
    return tle_av_open_on_rc.active || btui_av_cb.state == BTUI_AV_STATE_ACCEPTING ||
           btui_av_pending_evt != NULL;
}

static void handle_rc_passthrough_cmd(UINT8 rc_handle, UINT8 rc_id, UINT8 key_state) {
    const int pressed = key_state == BTA_AV_STATE_PRESS;
    const char* status = pressed ? "pressed" : "released";
    tBTAPP_RC_CB* p_cb = rc_cb_get(rc_handle);
    if (p_cb != NULL) {
        if (rc_id == RC_OP_PLAY && rc_av_not_ready()) {
            if (pressed) {
                RC_LOGW("handle_rc_passthrough_cmd: AVDT is not open, queuing the PLAY command");
                p_cb->pending_play = 1;
            }
            return;
        }
        if (rc_id == RC_OP_PAUSE && p_cb->pending_play) {
            RC_LOGW("handle_rc_passthrough_cmd: Clear the pending PLAY on PAUSE received");
            p_cb->pending_play = 0;
            return;
        }
    }
    int i;
    for (i = 0; key_map[i].name != NULL; i++)
        if (key_map[i].avrcp == rc_id) break;
    if (key_map[i].name == NULL) {
        fprintf(stderr, "%s: AVRCP: unknown button 0x%02X %s\n", __func__, rc_id, status);
        return;
    }
    const tKEY_MAP* k = &key_map[i];
    RC_LOGD("AVRCP: %s %s", k->name, status);
    if (!pressed && k->release_quirk) {
        RC_LOGD("%s: AVRC %s Release Faked earlier, drowned now", __func__, k->name);
        return;
    }
    send_key(uinput_fd, k->mapped_id, pressed);
    if (pressed && k->release_quirk) {
        GKI_delay(RC_QUIRK_DELAY_MS);
        RC_LOGW("%s: AVRC %s Release quirk enabled, send release now", __func__, k->name);
        send_key(uinput_fd, k->mapped_id, 0);
    }
}

void btapp_rc_handler(tBTA_AV_EVT event, tBTA_AV* p_data) {
    RC_LOGD("+btapp_rc_handler\n");
    switch (event) {
        case BTA_AV_RC_OPEN_EVT: {
            RC_LOGD("handle_rc_connect: rc_handle: %d\n", p_data->rc_open.rc_handle);
            if (!rc_cb_isconnected()) init_uinput();
            tBTAPP_RC_CB* p = rc_cb_alloc(p_data->rc_open.rc_handle);
            if (p) memcpy(p->peer_addr, p_data->rc_open.peer_addr, BD_ADDR_LEN);
            break;
        }
        case BTA_AV_RC_CLOSE_EVT:
            RC_LOGD("handle_rc_disconnect: rc_handle: %d\n", p_data->rc_close.rc_handle);
            rc_cb_dealloc(p_data->rc_close.rc_handle);
            if (!rc_cb_isconnected()) close_uinput();
            break;
        case BTA_AV_REMOTE_CMD_EVT:
            handle_rc_passthrough_cmd(p_data->remote_cmd.rc_handle, p_data->remote_cmd.rc_id,
                                      p_data->remote_cmd.key_state);
            break;
        case BTA_AV_RC_FEAT_EVT: {
            RC_LOGD("handle_rc_features: rc_handle: %d, rc_features: 0x%02x\n", p_data->rc_feat.rc_handle,
                    p_data->rc_feat.peer_features);
            tBTAPP_RC_CB* p = rc_cb_get(p_data->rc_feat.rc_handle);
            if (p) p->peer_features = (UINT8)p_data->rc_feat.peer_features;
            break;
        }
        default:
            break;
    }
}

void btapp_rc_check_handle_pending_play(BD_ADDR peer_addr, BOOLEAN bSendToApp) {
    RC_LOGD("btapp_rc_check_handle_pending_play: bSendToApp=%d", bSendToApp);
    tBTAPP_RC_CB* p = rc_cb_get_by_bdaddr(peer_addr);
    if (p == NULL || !p->pending_play) return;
    if (bSendToApp) {
        RC_LOGD("btapp_rc_check_handle_pending_play: Sending queued PLAYED event to app");
        const UINT8 handle = p->rc_handle;
        p->pending_play = 0;
        GKI_delay(RC_PENDING_PLAY_DELAY_MS);
        handle_rc_passthrough_cmd(handle, RC_OP_PLAY, BTA_AV_STATE_PRESS);
        GKI_delay(RC_PENDING_RELEASE_DELAY_MS);
        handle_rc_passthrough_cmd(handle, RC_OP_PLAY, BTA_AV_STATE_RELEASE);
    }
    p->pending_play = 0;
}

BOOLEAN btapp_rc_get_connected_peer_addr(BD_ADDR peer_addr) {
    for (int i = 0; i < BTAPP_RC_NUM_CB; i++) {
        if (btapp_rc_cb[i].in_use) {
            memcpy(peer_addr, btapp_rc_cb[i].peer_addr, BD_ADDR_LEN);
            return TRUE;
        }
    }
    memset(peer_addr, 0, BD_ADDR_LEN);
    return FALSE;
}
