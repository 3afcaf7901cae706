/* File transfer server adaptation: framework subsystem FTPS. Commands arrive on the framework
 * socket server's thread and only post API messages or call-ins; the server's callback runs
 * in the stack task and only sends framework messages. */
#include "btapp_fts.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_fs_ci.h"
#include "bta_fs_co.h"
#include "bta_fs_co_root.h"
#include "bta_fts_api.h"
#include "btapp_modules.h"
#include "gki.h"
#include "platform/platform.h"
#include "vmk_if_server.h"

// Bridges the OBEX file transfer server and the framework in both directions. A framework command
// enters through btapp_fts_on_rx_ctrl and becomes a BTA call; the enable command also sets the
// root folder and hands btui_fts_cback to the server, which reports through it. The callback packs
// what it forwards into little-endian records and sends them with the handle last seen on the
// command side. An access question makes a round trip: ACCESS_EVT goes out, and ACCESS_RSP brings
// back the decision and the path. A few counters thin the progress reports to about one message a
// second.
#define FTPS_TAG "BTAPP_FTPS"
#define BTUI_FTS_APP_ID 4
#define BTUI_FTS_DEFAULT_ROOT "/mnt/sdcard"

// The initialiser is positional, so its values must stay in the field order of tBTUI_FTS_CFG. The
// root at the end is filled in each time the server is enabled.
tBTUI_FTS_CFG btui_fts_cfg = {"OBEX File Transfer", 0x37, FALSE, "", "", "Guest", ""};

// Counters of the running transfer. total counts the bytes since the last access question;
// last_tick and last_total hold the tick count and the total at the previous progress message, so
// the differences give the rate over one window.
typedef struct {
    UINT32 total;
    UINT32 last_tick;
    UINT32 last_total;
    UINT32 spare;
} tBTUI_FTS_CB;

static tBTUI_FTS_CB btui_fts_cb;
// Written on the command side and read when the callback sends from the stack task.
static volatile int vmk_if_fts_handle = -1;

static UINT16 get16(const UINT8* p) {
    return (UINT16)(p[0] | (p[1] << 8));
}
// Stores v low byte first whatever the host's byte order: 0x00012345 becomes 45 23 01 00.
static void put32(UINT8* p, UINT32 v) {
    for (int i = 0; i < 4; i++) p[i] = (UINT8)(v >> (8 * i));
}

static void btapp_fts_send(UINT16 id, const UINT8* payload, UINT16 len) {
    VMK_IF_CtrlSend(vmk_if_fts_handle, SUB_FTPS, id, payload, len);
}

// Put, get and delete completions share one fixed record: the name from byte 0, cut to 549
// characters plus its NUL, and the status at byte 550. The buffer is cleared first, so a missing
// name goes out as an empty string. It stays this function's own and is freed after the send.
static void btapp_fts_send_cmpl(UINT16 id, const tBTA_FTS_OBJECT* p_obj) {
    UINT8* m = (UINT8*)GKI_getbuf(BTAPP_FTS_CMPL_LEN);
    if (m == NULL) {
        __android_log_print(ANDROID_LOG_ERROR, FTPS_TAG, "Can not allocate memory for p_vmk_if_params\n");
        return;
    }
    memset(m, 0, BTAPP_FTS_CMPL_LEN);
    if (p_obj->p_name) snprintf((char*)m, 550, "%s", p_obj->p_name);
    m[550] = p_obj->status;
    btapp_fts_send(id, m, BTAPP_FTS_CMPL_LEN);
    GKI_freebuf(m);
}

static void btui_fts_cback(UINT8 event, tBTA_FTS* p_data) {
    switch (event) {
        case BTA_FTS_ENABLE_EVT:
            APPL_TRACE_EVENT("File Transfer: Server Enabled...");
            btapp_fts_send(VMKIF_FTPS_ENABLE_EVT, NULL, 0);
            break;
        case BTA_FTS_OPEN_EVT: {
            const UINT8* a = p_data->bd_addr;
            __android_log_print(ANDROID_LOG_INFO, FTPS_TAG,
                                "%s: BTA_FTS_OPEN_EVT, bd_addr = [%02x%02x%02x%02x%02x%02x]",
                                "btui_fts_cback", a[0], a[1], a[2], a[3], a[4], a[5]);
            btapp_fts_send(VMKIF_FTPS_OPEN_EVT, a, BD_ADDR_LEN);
            break;
        }
        case BTA_FTS_CLOSE_EVT:
            APPL_TRACE_EVENT("File Transfer: Connection Closed...");
            btapp_fts_send(VMKIF_FTPS_CLOSE_EVT, NULL, 0);
            break;
        case BTA_FTS_AUTH_EVT:
            /* the client's user id is never written to the log */
            if (p_data->auth.userid_len)
                APPL_TRACE_EVENT("File Transfer: Authentication Processed for a client user id...");
            else
                APPL_TRACE_EVENT("File Transfer: Authentication Processed without client user id...");
            if (p_data->auth.userid_required)
                APPL_TRACE_EVENT("               *** Client Requests User ID ***");
            // The answer comes at once from the stored settings, without asking the framework, so
            // VMKIF_FTPS_AUTH_RSP has nothing to do when it arrives.
            BTA_FtsAuthRsp(btui_fts_cfg.password, btui_fts_cfg.userid);
            break;
        case BTA_FTS_ACCESS_EVT: {
            tBTA_FTS_ACCESS* p = &p_data->access;
            const char* path = p->p_name ? p->p_name : "";
            size_t pl = strlen(path);
            // Record layout: operation at 0, size at 2 to 5, address at 6 to 11, device name at 12
            // to 43, path from 44 with its NUL. For the path "/a" len is 44 + 2 + 1 = 47.
            UINT16 len = (UINT16)(BTAPP_FTS_ACCESS_PATH_AT + pl + 1);
            const UINT8* a = p->bd_addr;
            __android_log_print(
                ANDROID_LOG_INFO, FTPS_TAG,
                "%s: BTA_FTS_ACCESS_EVT, File [%s], Size [%d], Device [%s][%02x%02x%02x%02x%02x%02x]",
                "btui_fts_cback", path, (int)p->size, p->dev_name, a[0], a[1], a[2], a[3], a[4], a[5]);
            // An access question starts a new count, so the bytes and the time window of the
            // previous transfer do not run into the next one's progress messages.
            btui_fts_cb.total = 0;
            btui_fts_cb.last_tick = GKI_get_tick_count();
            btui_fts_cb.last_total = 0;
            UINT8* m = (UINT8*)GKI_getbuf(len);
            if (m == NULL) {
                __android_log_print(ANDROID_LOG_ERROR, FTPS_TAG,
                                    "Can not allocate memory for p_vmk_if_params\n");
                break;
            }
            memset(m, 0, len);
            m[0] = p->oper;
            put32(m + 2, p->size);
            memcpy(m + 6, p->bd_addr, BD_ADDR_LEN);
            memcpy(m + 12, p->dev_name, strnlen(p->dev_name, 32)); /* 32 bytes, not terminated when full */
            memcpy(m + BTAPP_FTS_ACCESS_PATH_AT, path, pl + 1);
            btapp_fts_send(VMKIF_FTPS_ACCESS_EVT, m, len);
            GKI_freebuf(m);
            break;
        }
        case BTA_FTS_PROGRESS_EVT: {
            btui_fts_cb.total += p_data->prog.bytes;
            if (p_data->prog.obj_size == 0xFFFFFFFF)
                APPL_TRACE_EVENT("File Transfer Server PROGRESS (%d bytes total)...", (int)btui_fts_cb.total);
            else
                APPL_TRACE_EVENT("File Transfer Server PROGRESS (%d of %d total)...", (int)btui_fts_cb.total,
                                 (int)p_data->prog.obj_size);
            UINT32 now = GKI_get_tick_count();
            // The factor 10 turns ticks into milliseconds, and the unsigned subtraction stays
            // right when the tick counter wraps. 100 ticks give 1000 and are still skipped; 101
            // give 1010 and pass.
            UINT32 elapsed_ms = (now - btui_fts_cb.last_tick) * 10;
            if (elapsed_ms <= 1000) break;
            // Bytes per millisecond equal thousands of bytes per second: 500000 bytes in 1250 ms
            // print as 400. Skipped reports have already been added to total, so the next message
            // includes them.
            APPL_TRACE_WARNING("btui_fts_cback(BTA_FTS_PROGRESS_EVT), %d KB/s, time_ms_elapsed: %d",
                               (int)((btui_fts_cb.total - btui_fts_cb.last_total) / elapsed_ms),
                               (int)elapsed_ms);
            btui_fts_cb.last_tick = now;
            btui_fts_cb.last_total = btui_fts_cb.total;
            UINT8 m[8];
            put32(m, p_data->prog.obj_size);
            put32(m + 4, btui_fts_cb.total);
            btapp_fts_send(VMKIF_FTPS_FILE_TRANSFER_IN_PRGS_CMPL_EVT, m, sizeof m);
            break;
        }
        case BTA_FTS_PUT_CMPL_EVT:
            APPL_TRACE_EVENT("File Transfer: Put File Complete, status %d, [%s]", p_data->obj.status,
                             p_data->obj.p_name ? p_data->obj.p_name : "");
            btapp_fts_send_cmpl(VMKIF_FTPS_OPER_PUT_CMPL_EVT, &p_data->obj);
            break;
        case BTA_FTS_GET_CMPL_EVT:
            APPL_TRACE_EVENT("File Transfer: Get File Complete, status %d, [%s]", p_data->obj.status,
                             p_data->obj.p_name ? p_data->obj.p_name : "");
            btapp_fts_send_cmpl(VMKIF_FTPS_OPER_GET_CMPL_EVT, &p_data->obj);
            break;
        case BTA_FTS_DEL_CMPL_EVT:
            APPL_TRACE_EVENT("File Transfer: Delete Complete, status %d, [%s]", p_data->obj.status,
                             p_data->obj.p_name ? p_data->obj.p_name : "");
            btapp_fts_send_cmpl(VMKIF_FTPS_OPER_DEL_CMPL_EVT, &p_data->obj);
            break;
        case BTA_FTS_DISABLE_EVT:
            APPL_TRACE_EVENT("File Transfer: Server Disabled...");
            // The root is cleared before the framework hears of the disable. In the other order,
            // an enable sent in reply could set a new root on the socket thread and then lose it
            // here.
            bta_fs_co_set_root(NULL);
            btapp_fts_send(VMKIF_FTPS_DISABLE_EVT, NULL, 0);
            break;
        case BTA_FTS_CONTROLLER_EVT:
            break;
        default:
            APPL_TRACE_EVENT("File Transfer: Unknown Event (0x%02x)...", event);
            break;
    }
}

// Sets the reserve and the root in the call-outs before BTA_FtsEnable, because the server may use
// them as soon as it is enabled.
static void btapp_fts_on_rx_enable(void) {
    btui_fts_cb.spare = 0;
    char root[261];
    property_get("service.qntr.bt.FTS_ROOT_FOLDER", root, "");
    if (root[0] == '\0') snprintf(root, sizeof root, "%s", BTUI_FTS_DEFAULT_ROOT);
    snprintf(btui_fts_cfg.root, sizeof btui_fts_cfg.root, "%s", root);
    /* space a PUT must leave free on the disk (0: no check); the name fits a property name */
    char reserve[32];
    property_get("service.qntr.bt.FTS_RESERVE", reserve, "0");
    // Text that does not start with a number converts to 0, which turns the check off.
    bta_fs_co_set_reserve(strtoull(reserve, NULL, 10));
    bta_fs_co_set_root(root);
    UINT8 is_dir = 0;
    // The probe only decides whether a warning is logged; the server is enabled with this root
    // either way.
    if (bta_fs_co_access(root, 0, &is_dir, BTUI_FTS_APP_ID) != BTA_FS_CO_OK)
        APPL_TRACE_WARNING("FTP SERVER cannot open Root Path [%s]", root);
    BTA_FtsEnable(btui_fts_cfg.sec_mask, btui_fts_cfg.service_name, root, btui_fts_cfg.auth_enabled,
                  (UINT8)strlen(btui_fts_cfg.realm), (const UINT8*)btui_fts_cfg.realm, btui_fts_cback,
                  BTUI_FTS_APP_ID);
    APPL_TRACE_EVENT("FTP SERVER enabled with Root Path [%s]", root);
}

// Takes over the handle before anything else, so even an attach or detach notice updates the one
// that later events are sent with. Those notices return before p - 4 is read, since the length
// field belongs to a command frame.
void btapp_fts_on_rx_ctrl(int handle, UINT16 msg_id, UINT8* p) {
    vmk_if_fts_handle = handle;
    if (msg_id == VMKIF_SUBSYSTEM_ATTACHED || msg_id == VMKIF_SUBSYSTEM_DETACHED) return;
    /* the frame's length (sub included) sits 4 bytes before the payload */
    UINT16 frame_len = get16(p - 4);
    // Two of the counted bytes precede the payload: a frame length of 49 leaves 47 bytes at p. A
    // length below 2 counts as no payload instead of wrapping round to a large number.
    UINT16 have = frame_len >= 2 ? (UINT16)(frame_len - 2) : 0;
    switch (msg_id) {
        case VMKIF_FTPS_ENABLE:
            btapp_fts_on_rx_enable();
            break;
        case VMKIF_FTPS_DISABLE:
            BTA_FtsDisable();
            break;
        case VMKIF_FTPS_CLOSE:
            BTA_FtsClose();
            break;
        case VMKIF_FTPS_AUTH_RSP:
            break;
        case VMKIF_FTPS_ACCESS_RSP: {
            if (have < 2) {
                APPL_TRACE_WARNING("btapp_fts_on_rx_ctrl: access answer of %d bytes refused", have);
                break;
            }
            UINT8 oper = p[0], access = p[1];
            char path[BTA_FTS_MAX_PATH + 1];
            path[0] = '\0';
            if (have > BTAPP_FTS_ACCESS_PATH_AT) {
                // have is above 44 here, so n is at least 1. strnlen stops at the payload's end
                // when the text has no NUL, and the length test keeps one byte of path for the
                // terminator.
                size_t n = have - BTAPP_FTS_ACCESS_PATH_AT;
                const char* src = (const char*)p + BTAPP_FTS_ACCESS_PATH_AT;
                size_t l = strnlen(src, n);
                if (l <= BTA_FTS_MAX_PATH) {
                    memcpy(path, src, l);
                    path[l] = '\0';
                }
            }
            APPL_TRACE_EVENT("#### %s op_code = %d access = %d file name %s ####\n", "btapp_fts_init", oper,
                             access, path);
            // A list answer continues a directory read instead of an access question: zero reports
            // the end of the directory, any other value an entry. For the other operations zero
            // forbids and any other value allows.
            if (oper == BTA_FT_OPER_GET_LIST)
                bta_fs_ci_direntry(access ? BTA_FS_CO_OK : BTA_FS_CO_EODIR, 0xFFFF);
            else
                BTA_FtsAccessRsp(oper, access == 0 ? BTA_FT_ACCESS_FORBID : BTA_FT_ACCESS_ALLOW, path);
            break;
        }
        default:
            APPL_TRACE_DEBUG("%s unknow command %d", "btapp_fts_init", msg_id);
            break;
    }
}

void btapp_fts_init(void) {
    int r = VMK_IF_ServerInit();
    APPL_TRACE_DEBUG("%s IFS init result = %d", "btapp_fts_init", r);
    int h = -1;
    r = VMK_IF_RegisterSubSystem(&h, SUB_FTPS, NULL, btapp_fts_on_rx_ctrl);
    vmk_if_fts_handle = h;
    APPL_TRACE_DEBUG("VMK_IF_RegisterSubSystem result = %d vmk_if_fts_handle = %d", r, h);
}

// Only asks for the disable; the root is cleared and the framework told when BTA_FTS_DISABLE_EVT
// comes back.
void btapp_fts_disable(void) {
    BTA_FtsDisable();
}

// Handles no event: whatever arrives is logged and answered with 1, and p is not freed here.
UINT8 BTAPP_FtsHandleEvents(BT_HDR* p) {
    APPL_TRACE_EVENT("BTAPP_FtsHandleEvents( Event %d )", p->layer_specific);
    APPL_TRACE_WARNING("BTAPP_FtsHandleEvents( unhandled event %d (0x%x) )", p->event, p->event);
    return 1;
}
