/* Object push server adaptation: the server's events become tunnel signals, the framework's
 * tunnel methods become the server's API calls. Methods run on the framework socket server's
 * thread, the callback in the stack task. */
#include "btapp_ops.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bt_trace.h"
#include "bta_ops_api.h"
#include "btapp_modules.h"
#include "gki.h"
#include "platform/platform.h"

#define BTUI_OPS_FORMATS 0x75 /* vCard 2.1, vCal 1.0, vNote, vMessage, any other */

tBTUI_OP_CFG btui_op_cfg = {"/data/data/com.quintora.bt.app.opp/", "op_default.vcf", "Object Push", 1};

static pthread_mutex_t btui_op_mu = PTHREAD_MUTEX_INITIALIZER;

typedef struct {
    UINT32 total;
    UINT32 last_tick;
    UINT32 last_total;
    volatile UINT8 push_refused;
    volatile UINT8 pull_refused;
} tBTUI_OPS_CB;

static tBTUI_OPS_CB btui_ops_cb;

void btapp_op_put32(UINT8* p, UINT32 v) {
    for (int i = 0; i < 4; i++) p[i] = (UINT8)(v >> (8 * i));
}

void btapp_op_signal(UINT16 id, const UINT8* payload, UINT16 len) {
    UINT8* m = (UINT8*)GKI_getbuf((UINT16)(DTUN_HDR_LEN + len));
    if (m == NULL) return;
    m[0] = (UINT8)id;
    m[1] = (UINT8)(id >> 8);
    m[2] = (UINT8)len;
    m[3] = (UINT8)(len >> 8);
    if (len) memcpy(m + DTUN_HDR_LEN, payload, len);
    dtun_server_send_signal(m);
    GKI_freebuf(m);
}

/* a then b into out; FALSE (out empty) when they do not fit */
static BOOLEAN btapp_op_join(char* out, size_t n, const char* a, const char* b) {
    size_t al = strlen(a), bl = strlen(b);
    out[0] = '\0';
    if (al + bl >= n) return FALSE;
    memcpy(out, a, al);
    memcpy(out + al, b, bl + 1);
    return TRUE;
}

void btapp_op_exchange_folder(char* out, size_t n) {
    pthread_mutex_lock(&btui_op_mu);
    snprintf(out, n, "%s", btui_op_cfg.exchange_folder);
    pthread_mutex_unlock(&btui_op_mu);
}

/* the owner's card: absolute, or in the exchange folder */
void btapp_op_owner_path(char* out, size_t n) {
    pthread_mutex_lock(&btui_op_mu);
    btapp_op_join(out, n, btui_op_cfg.owner_card[0] == '/' ? "" : btui_op_cfg.exchange_folder,
                  btui_op_cfg.owner_card);
    pthread_mutex_unlock(&btui_op_mu);
}

static void btapp_ops_access(tBTA_OPS_ACCESS* p) {
    btui_ops_cb.total = 0;
    btui_ops_cb.last_tick = GKI_get_tick_count();
    btui_ops_cb.last_total = 0;
    const char* name = p->p_name ? p->p_name : "";
    char path[BTAPP_OP_PATH_LEN];
    path[0] = '\0';
    BOOLEAN refuse = FALSE;
    if (p->oper == BTA_OP_OPER_PUSH) {
        pthread_mutex_lock(&btui_op_mu);
        size_t fl = strlen(btui_op_cfg.exchange_folder), nl = strlen(name);
        if (fl + nl > 512 || nl >= 256) {
            APPL_TRACE_ERROR("    ERROR: invalid filepath!!! path_length= %d, filename_length= %d",
                             (int)(fl + nl), (int)nl);
            refuse = TRUE;
        } else {
            btapp_op_join(path, sizeof path, btui_op_cfg.exchange_folder, name);
        }
        pthread_mutex_unlock(&btui_op_mu);
        if (btui_ops_cb.push_refused) refuse = TRUE;
    } else if (p->oper == BTA_OP_OPER_PULL) {
        btapp_op_owner_path(path, sizeof path);
        if (btui_ops_cb.pull_refused) refuse = TRUE;
    } else {
        APPL_TRACE_ERROR("ERROR: invalid OPS operation type %d", p->oper);
        refuse = TRUE;
    }
    APPL_TRACE_EVENT("Object Transfer: %s Access request: %s", p->oper == BTA_OP_OPER_PULL ? "PULL" : "PUSH",
                     refuse ? "DENIED for:" : "GRANTED for:");
    if (p->oper == BTA_OP_OPER_PUSH && p->p_type)
        APPL_TRACE_EVENT("   Obj [%s], Type [%s (%s)], Size [%d]", name, bta_ops_fmt_2_string(p->format),
                         p->p_type, (int)p->size);
    else if (p->oper == BTA_OP_OPER_PUSH)
        APPL_TRACE_EVENT("   Obj [%s], Type [%s], Size [%d]", name, bta_ops_fmt_2_string(p->format),
                         (int)p->size);
    else
        APPL_TRACE_EVENT("   Type [%s]", bta_ops_fmt_2_string(p->format));
    const UINT8* a = p->bd_addr;
    APPL_TRACE_EVENT("   Device [%s] %02X:%02X:%02X:%02X:%02X:%02X", p->dev_name, a[0], a[1], a[2], a[3],
                     a[4], a[5]);
    if (refuse) {
        BTA_OpsAccessRsp(p->oper, BTA_OP_ACCESS_FORBID, name);
        return;
    }
    UINT8 m[BTAPP_OPS_ACCESS_LEN];
    memset(m, 0, sizeof m);
    memcpy(m, p->dev_name, strnlen(p->dev_name, 247));
    snprintf((char*)m + 248, 18, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    m[266] = p->oper;
    m[267] = p->format;
    memcpy(m + 268, path, strnlen(path, 512));
    btapp_op_put32(m + 781, p->size);
    btapp_op_signal(DTUN_SIG_OPS_ACCESS_REQUEST, m, sizeof m);
}

static void btui_ops_cback(UINT8 event, tBTA_OPS* p_data) {
    switch (event) {
        case BTA_OPS_OPEN_EVT: {
            const UINT8* a = p_data->bd_addr;
            APPL_TRACE_EVENT("OPS Connection Opened with %02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2],
                             a[3], a[4], a[5]);
            btui_ops_cb.push_refused = 0;
            btui_ops_cb.pull_refused = 0;
            btapp_op_signal(DTUN_SIG_OPS_OPEN, NULL, 0);
            break;
        }
        case BTA_OPS_PROGRESS_EVT: {
            btui_ops_cb.total += p_data->prog.bytes;
            UINT32 now = GKI_get_tick_count();
            UINT32 elapsed_ms = (now - btui_ops_cb.last_tick) * 10;
            if (elapsed_ms <= 1000) break;
            APPL_TRACE_WARNING("btui_ops_cback(BTA_OPS_PROGRESS_EVT), %d KB/s, time_ms_elapsed: %d",
                               (int)((btui_ops_cb.total - btui_ops_cb.last_total) / elapsed_ms),
                               (int)elapsed_ms);
            btui_ops_cb.last_tick = now;
            btui_ops_cb.last_total = btui_ops_cb.total;
            UINT8 m[8];
            btapp_op_put32(m, p_data->prog.obj_size == 0xFFFFFFFF ? 0 : p_data->prog.obj_size);
            btapp_op_put32(m + 4, btui_ops_cb.total);
            btapp_op_signal(DTUN_SIG_OPS_PROGRESS, m, sizeof m);
            break;
        }
        case BTA_OPS_OBJECT_EVT: {
            APPL_TRACE_EVENT("Object Received: Name [%s], Type [%s]",
                             p_data->object.p_name ? p_data->object.p_name : "",
                             bta_ops_fmt_2_string(p_data->object.format));
            UINT8 m[1 + BTAPP_OP_PATH_LEN];
            memset(m, 0, sizeof m);
            m[0] = p_data->object.format;
            /* the stored file's path as the framework answered it */
            if (p_data->object.p_name)
                memcpy(m + 1, p_data->object.p_name, strnlen(p_data->object.p_name, 512));
            btapp_op_signal(DTUN_SIG_OPS_OBJECT_RECEIVED, m, sizeof m);
            break;
        }
        case BTA_OPS_CLOSE_EVT:
            APPL_TRACE_EVENT("OPS Connection Closed...");
            btapp_op_signal(DTUN_SIG_OPS_CLOSE, NULL, 0);
            break;
        case BTA_OPS_ACCESS_EVT:
            btapp_ops_access(&p_data->access);
            break;
        case BTA_OPS_CONTROLLER_EVT:
            break;
        default:
            APPL_TRACE_EVENT("OPS event:%d (0x%x) NOT handled", event, event);
            break;
    }
}

UINT16 btapp_op_len(const UINT8* msg) {
    return (UINT16)(msg[2] | (msg[3] << 8));
}

/* copies a NUL-terminated text argument of at most cap - 1 bytes; FALSE when it does not fit */
BOOLEAN btapp_op_text(const UINT8* p, UINT16 have, char* out, size_t cap) {
    size_t n = strnlen((const char*)p, have);
    if (n >= cap) return FALSE;
    memcpy(out, p, n);
    out[n] = '\0';
    return TRUE;
}

void btapp_ops_close(UINT8* msg) {
    (void)msg;
    APPL_TRACE_EVENT("btapp_ops_close");
    BTA_OpsClose();
}

void btapp_op_grant_access(UINT8* msg) {
    UINT16 len = btapp_op_len(msg);
    if (len < 2) return;
    UINT8 oper = msg[4], access = msg[5];
    char path[BTAPP_OP_PATH_LEN] = "";
    if (len > 2 && !btapp_op_text(msg + 6, (UINT16)(len - 2), path, sizeof path))
        access = BTA_OP_ACCESS_FORBID;
    APPL_TRACE_EVENT("btapp_op_grant_access(%d, %d, %s)", oper, access, path);
    if (oper == BTA_OP_OPER_PUSH) {
        btui_ops_cb.push_refused = access;
    } else if (oper == BTA_OP_OPER_PULL) {
        char real[1024];
        struct stat st;
        if (access == BTA_OP_ACCESS_ALLOW && (platform_path(path, real, sizeof real) == NULL ||
                                              stat(real, &st) != 0 || !S_ISREG(st.st_mode))) {
            APPL_TRACE_EVENT("Owner vCard not set");
            UINT8 m[BTAPP_OP_PATH_LEN];
            memset(m, 0, sizeof m);
            memcpy(m, path, strnlen(path, 512));
            btapp_op_signal(DTUN_SIG_OP_OWNER_VCARD_NOT_SET, m, sizeof m);
            access = BTA_OP_ACCESS_NONSUP;
        }
        btui_ops_cb.pull_refused = access;
    } else {
        APPL_TRACE_ERROR("ERROR: btapp_op_grant_access. Invalid operation %d", oper);
        access = BTA_OP_ACCESS_NONSUP;
    }
    BTA_OpsAccessRsp(oper, access, path);
}

void btapp_op_set_owner_vcard(UINT8* msg) {
    UINT16 len = btapp_op_len(msg);
    char name[BTAPP_OP_PATH_LEN];
    if (len == 0 || !btapp_op_text(msg + 4, len, name, sizeof name) || name[0] == '\0') {
        APPL_TRACE_ERROR("ERROR setting owner vcard. No file path specified.");
        return;
    }
    pthread_mutex_lock(&btui_op_mu);
    size_t full = name[0] == '/' ? strlen(name) : strlen(btui_op_cfg.exchange_folder) + strlen(name);
    const char* slash = strrchr(name, '/');
    size_t fl = strlen(slash ? slash + 1 : name);
    if (full > 512)
        APPL_TRACE_ERROR("ERROR setting owner vcard. Path length exceeded. path_length=%d ", (int)full);
    else if (fl >= 256)
        APPL_TRACE_ERROR("ERROR setting owner vcard. Filename length exceeded. filename_length=%d ", (int)fl);
    else
        strcpy(btui_op_cfg.owner_card, name);
    pthread_mutex_unlock(&btui_op_mu);
}

void btapp_op_set_exchange_folder(UINT8* msg) {
    UINT16 len = btapp_op_len(msg);
    char folder[BTAPP_OP_PATH_LEN];
    if (len == 0 || !btapp_op_text(msg + 4, len, folder, sizeof folder - 1) || folder[0] == '\0') return;
    size_t n = strlen(folder);
    if (folder[n - 1] != '/') strcat(folder, "/");
    pthread_mutex_lock(&btui_op_mu);
    strcpy(btui_op_cfg.exchange_folder, folder);
    pthread_mutex_unlock(&btui_op_mu);
    APPL_TRACE_EVENT("btapp_op_set_exchange_folder(%s)", folder);
}

void btapp_op_register_methods(tDTUN_METHOD_TBL* tbl) {
    tbl->method[DTUN_METHOD_OPS_CLOSE - 1] = btapp_ops_close;
    tbl->method[DTUN_METHOD_OP_GRANT_ACCESS - 1] = btapp_op_grant_access;
    tbl->method[DTUN_METHOD_OP_SET_OWNER_VCARD - 1] = btapp_op_set_owner_vcard;
    tbl->method[DTUN_METHOD_OP_SET_EXCHANGE_FOLDER - 1] = btapp_op_set_exchange_folder;
    tbl->method[DTUN_METHOD_OP_CREATE_VCARD - 1] = btapp_op_create_vcard;
    tbl->method[DTUN_METHOD_OP_STORE_VCARD - 1] = btapp_op_store_vcard;
    btapp_opc_register_methods(tbl);
}

void btapp_ops_init(void) {
    btui_ops_cb.push_refused = 0;
    btui_ops_cb.pull_refused = 0;
    APPL_TRACE_EVENT("OPS Supported Formats = 0x%x", BTUI_OPS_FORMATS);
    BTA_OpsEnable(btui_op_cfg.sec_mask, BTUI_OPS_FORMATS, btui_op_cfg.service_name, btui_ops_cback, 1, 0);
}

UINT8 BTAPP_OpsHandleEvents(BT_HDR* p) {
    APPL_TRACE_EVENT("BTAPP_OpsHandleEvents( Event %d )", p->layer_specific);
    return 1;
}
