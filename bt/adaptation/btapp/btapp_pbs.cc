/* Phonebook access server adaptation: framework subsystem PBS. Commands arrive on the
 * framework socket server's thread and only post API messages; the server's callback runs in
 * the stack task, answers a client's challenge with the password setting and sends framework
 * messages. Neither the password nor a user id is ever logged. */
#include "btapp_pbs.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "bt_trace.h"
#include "bta_pbs_api.h"
#include "btapp_modules.h"
#include "gki.h"
#include "platform/platform.h"
#include "vmk_if_server.h"

// Links the framework's phonebook commands to the BTA phonebook server and carries the server's
// events back. An enable command fills btui_pbs_cfg and starts the server with btui_pbs_cback,
// which from then on moves btui_pbs_cb.state and reports enable, open, close and access events. An
// access request is a round trip: the callback sends VMKIF_PBS_ACCESS_EVT, and the framework's
// VMKIF_PBS_ACCESS_RSP returns through btapp_pbs_on_rx_ctrl to BTA_PbsAccessRsp. Password
// challenges are settled here without asking the framework. btapp_pbs_init comes first, since it
// registers the command handler.
#define PBS_TAG "BTAPP_PBS"

tBTUI_PBS_CB btui_pbs_cb;
tBTUI_PBS_CFG btui_pbs_cfg;
// Connection that btapp_pbs_send writes to. It is set at registration and again by each control
// message, while the callback reads it from the stack task.
static volatile int vmk_if_pbs_handle = -1;

// Reads a little-endian 16-bit value byte by byte, so p needs no alignment: bytes 3D 11 give
// 0x113D.
static UINT16 get16(const UINT8* p) {
    return (UINT16)(p[0] | (p[1] << 8));
}

static void btapp_pbs_send(UINT16 id, const UINT8* payload, UINT16 len) {
    VMK_IF_CtrlSend(vmk_if_pbs_handle, SUB_PBS, id, payload, len);
}

void btapp_pbs_load_password(char* p_out, size_t out_size) {
    // The default goes in first, so each early return below leaves a usable password in p_out.
    snprintf(p_out, out_size, "%s", BTUI_PBS_DEFAULT_PASSWORD);
    char path[300];
    if (platform_path(BTUI_PBS_PASSWORD_FILE, path, sizeof path) == NULL) return;
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link; the default
    // then stays.
    int fd = open(path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return;
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return;
    buf[n] = '\0';
    // Cuts at the first CR or LF, so "abcd\r\n" becomes "abcd". An empty first line leaves buf
    // empty and keeps the default. The copy is also cut to out_size - 1 characters, which is 16
    // for btui_pbs_cfg.password.
    buf[strcspn(buf, "\r\n")] = '\0';
    if (buf[0]) snprintf(p_out, out_size, "%s", buf);
}

static void btui_pbs_cback(UINT8 event, tBTA_PBS* p_data) {
    APPL_TRACE_DEBUG("btui_pbs_cback : events %d received ...", event);
    switch (event) {
        case BTA_PBS_ENABLE_EVT:
            APPL_TRACE_EVENT("PBS : Server Enabled...");
            btui_pbs_cb.state = 1;
            btapp_pbs_send(VMKIF_PBS_ENABLE_EVT, NULL, 0);
            break;
        case BTA_PBS_OPEN_EVT: {
            btui_pbs_cb.state = 2;
            btapp_pbs_send(VMKIF_PBS_OPEN_EVT, NULL, 0);
            const UINT8* a = p_data->open.bd_addr;
            APPL_TRACE_EVENT("PBS: Connection Opened, peer BD %02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1],
                             a[2], a[3], a[4], a[5]);
            break;
        }
        case BTA_PBS_CLOSE_EVT:
            // Back to enabled, not disabled: the server stays up for the next client.
            btui_pbs_cb.state = 1;
            btapp_pbs_send(VMKIF_PBS_CLOSE_EVT, NULL, 0);
            APPL_TRACE_EVENT("PBS: Connection Closed...");
            break;
        case BTA_PBS_AUTH_EVT:
            if (p_data->auth.userid_len)
                APPL_TRACE_EVENT("PBS: Authentication Processed for a client user id...");
            else
                APPL_TRACE_EVENT("PBS: Authentication Processed without client user id...");
            if (p_data->auth.userid_required)
                APPL_TRACE_EVENT("               *** Client Requests User ID ***");
            // Reloaded for each challenge, so a changed password file takes effect without
            // enabling the server again.
            btapp_pbs_load_password(btui_pbs_cfg.password, sizeof btui_pbs_cfg.password);
            BTA_PbsAuthRsp(btui_pbs_cfg.password, "Guest");
            break;
        case BTA_PBS_ACCESS_EVT: {
            tBTA_PBS_ACCESS* p = &p_data->access;
            const char* path = p->p_name ? p->p_name : "";
            APPL_TRACE_EVENT("  Name [%s], Device [%s]", path, p->dev_name);
            // Flat message with fixed offsets: operation at 0, address text at 2, device name at
            // 22, path at 270. calloc supplies the zero padding and the terminators of the shorter
            // fields, so the copies below write only the text itself.
            UINT8* m = (UINT8*)calloc(1, BTAPP_PBS_ACCESS_LEN);
            if (m == NULL) {
                // Without the buffer no event goes out, so the framework is not asked about this
                // access.
                __android_log_print(ANDROID_LOG_ERROR, PBS_TAG, "Can not allocate memory for vmk_params\n");
                break;
            }
            m[0] = p->oper;
            const UINT8* a = p->bd_addr;
            snprintf((char*)m + 2, 20, "%2.2X:%2.2X:%2.2X:%2.2X:%2.2X:%2.2X", a[0], a[1], a[2], a[3], a[4],
                     a[5]);
            // At most 31 bytes of the device name and 256 of the path (526 - 270) are copied,
            // which keeps both inside their fields.
            memcpy(m + 22, p->dev_name, strnlen(p->dev_name, 31));
            memcpy(m + BTAPP_PBS_ACCESS_PATH_AT, path,
                   strnlen(path, BTAPP_PBS_ACCESS_LEN - BTAPP_PBS_ACCESS_PATH_AT));
            APPL_TRACE_EVENT("#### PBS Access %s %s %s %d ####\n", path, (char*)m + 2, p->dev_name, p->oper);
            btapp_pbs_send(VMKIF_PBS_ACCESS_EVT, m, BTAPP_PBS_ACCESS_LEN);
            free(m);
            break;
        }
        case BTA_PBS_OPER_CMPL_EVT: {
            static const char* const ops[] = {"", "PBS: Pull PB ", "PBS: Set Path ", "PBS: Pull Vcard List ",
                                              "PBS: Pull Vcard Entry "};
            // Operations 1 to 4 have a label; a larger value prints an empty one instead of
            // reading past the table. The outcome is only logged, not sent to the framework.
            UINT8 op = p_data->obj.operation;
            APPL_TRACE_EVENT("%s%s%.400s", op <= 4 ? ops[op] : "",
                             p_data->obj.status ? "Failed for:" : "Successed for:",
                             p_data->obj.p_name ? p_data->obj.p_name : "");
            break;
        }
        default:
            APPL_TRACE_EVENT("PBS: Unknown Event (0x%02x)...", event);
            break;
    }
}

// Resets the settings to their fixed values on each enable, then starts the server. state is left
// alone here; it becomes 1 when BTA_PBS_ENABLE_EVT reaches the callback.
static void btapp_pbs_on_rx_enable(void) {
    btui_pbs_cb.access_flag = 0;
    snprintf(btui_pbs_cfg.service_name, sizeof btui_pbs_cfg.service_name, "%s", "Phonebook Access PSE");
    snprintf(btui_pbs_cfg.realm, sizeof btui_pbs_cfg.realm, "%s", "guest");
    btui_pbs_cfg.auth_enabled = 0;
    btapp_pbs_load_password(btui_pbs_cfg.password, sizeof btui_pbs_cfg.password);
    char* root = (char*)GKI_getbuf(261);
    // With no buffer the server is not started and no event tells the framework so.
    if (root == NULL) return;
    root[0] = '\0';
    BTA_PbsEnable(1, btui_pbs_cfg.service_name, root, btui_pbs_cfg.auth_enabled, 5,
                  (const UINT8*)btui_pbs_cfg.realm, btui_pbs_cback, BTUI_PBS_APP_ID);
    APPL_TRACE_EVENT("PBS SERVER enabled with Root Path [%s]", root);
    // Freed last, because both BTA_PbsEnable and the trace use root.
    GKI_freebuf(root);
}

void btapp_pbs_disable(void) {
    BTA_PbsDisable();
    // Set at once, without waiting for an event from the server.
    btui_pbs_cb.state = 0;
}

// p points at the payload, and the frame header must lie directly before it, because the length is
// read from p - 4.
void btapp_pbs_on_rx_ctrl(int handle, UINT16 msg_id, UINT8* p) {
    vmk_if_pbs_handle = handle;
    // Attach and detach notices only refresh the handle; they leave before the header is read.
    if (msg_id == VMKIF_SUBSYSTEM_ATTACHED || msg_id == VMKIF_SUBSYSTEM_DETACHED) return;
    UINT16 frame_len = get16(p - 4);
    // The length field also counts the two bytes between it and the payload: 528 means 526 bytes
    // of payload. Values below 2 count as empty instead of wrapping round to a huge length.
    UINT16 have = frame_len >= 2 ? (UINT16)(frame_len - 2) : 0;
    switch (msg_id) {
        case VMKIF_PBS_ENABLE:
            btapp_pbs_on_rx_enable();
            break;
        case VMKIF_PBS_DISABLE:
            APPL_TRACE_EVENT("%s VMKIF_PBS_DISABLE", "btapp_pbs_on_rx_ctrl");
            btapp_pbs_disable();
            APPL_TRACE_EVENT("#### Finish btapp_pbs_disable() ####");
            break;
        // Accepted without action, as the callback has already answered the challenge.
        case VMKIF_PBS_AUTH_RSP:
            break;
        case VMKIF_PBS_ACCESS_RSP: {
            if (have < 2) {
                APPL_TRACE_WARNING("btapp_pbs_on_rx_ctrl: access answer of %d bytes refused", have);
                break;
            }
            UINT8 oper = p[0], access = p[1];
            // One byte longer than the 256-byte path field, so a path that fills the field can
            // still be terminated.
            char name[BTAPP_PBS_ACCESS_LEN - BTAPP_PBS_ACCESS_PATH_AT + 1];
            name[0] = '\0';
            // The answer carries its path at the same offset as the request. A payload of 270
            // bytes or fewer has none and leaves name empty; with 280 bytes at most 10 are read,
            // and strnlen stops earlier at a NUL.
            if (have > BTAPP_PBS_ACCESS_PATH_AT) {
                size_t n = have - BTAPP_PBS_ACCESS_PATH_AT;
                if (n > sizeof name - 1) n = sizeof name - 1;
                size_t l = strnlen((const char*)p + BTAPP_PBS_ACCESS_PATH_AT, n);
                memcpy(name, p + BTAPP_PBS_ACCESS_PATH_AT, l);
                name[l] = '\0';
            }
            APPL_TRACE_EVENT("#### %s op_code = %d access = %d file name %s ####\n", "btapp_pbs_on_rx_ctrl",
                             oper, access, name);
            /* 0 forbids; 1 and every other value allow, as the framework relies on */
            BTA_PbsAccessRsp(oper, access == 0 ? BTA_PBS_ACCESS_FORBID : BTA_PBS_ACCESS_ALLOW, name);
            break;
        }
        default:
            APPL_TRACE_DEBUG("%s unknow command %d", "btapp_pbs_on_rx_ctrl", msg_id);
            break;
    }
}

// Registers btapp_pbs_on_rx_ctrl for SUB_PBS; the server itself starts only when the framework
// sends VMKIF_PBS_ENABLE.
void btapp_pbs_init(void) {
    int r = VMK_IF_ServerInit();
    APPL_TRACE_DEBUG("%s IFS init result = %d", "btapp_pbs_init", r);
    int h = -1;
    r = VMK_IF_RegisterSubSystem(&h, SUB_PBS, NULL, btapp_pbs_on_rx_ctrl);
    vmk_if_pbs_handle = h;
    APPL_TRACE_DEBUG("VMK_IF_RegisterSubSystem result = %d vmk_if_pbs_handle = %d", r, h);
}
