/* Object push client adaptation: tunnel methods enable, close, push, pull and exchange of
 * cards; the client's events become the signals 65 to 70 (77 for a missing owner card). Methods run on the
 * framework socket server's thread, the callback in the stack task. */
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "bt_trace.h"
#include "bta_opc_api.h"
#include "btapp_modules.h"
#include "btapp_ops.h"
#include "gki.h"
#include "platform/platform.h"

#define DTUN_SIG_OPC_ENABLE 65
#define DTUN_SIG_OPC_OPEN 66
#define DTUN_SIG_OPC_PROGRESS 67
#define DTUN_SIG_OPC_OBJECT_RECEIVED 68
#define DTUN_SIG_OPC_OBJECT_PUSHED 69
#define DTUN_SIG_OPC_CLOSE 70

typedef struct {
    UINT32 total;
    UINT32 last_tick;
    UINT32 last_total;
    UINT8 last_oper;
    volatile UINT8 enabled;
    UINT8 single_op;
} tBTUI_OPC_CB;

static tBTUI_OPC_CB btui_opc_cb;

static void btui_opc_cback(UINT8 event, tBTA_OPC* p_data) {
    UINT8 m[1 + BTAPP_OP_PATH_LEN];
    switch (event) {
        case BTA_OPC_ENABLE_EVT:
            btui_opc_cb.enabled = 1;
            APPL_TRACE_EVENT("BTUI Object Transfer Client ENABLED");
            btapp_op_signal(DTUN_SIG_OPC_ENABLE, NULL, 0);
            break;
        case BTA_OPC_OPEN_EVT:
            btui_opc_cb.total = 0;
            btui_opc_cb.last_total = 0;
            btui_opc_cb.last_tick = GKI_get_tick_count();
            btapp_op_signal(DTUN_SIG_OPC_OPEN, NULL, 0);
            break;
        case BTA_OPC_PROGRESS_EVT: {
            if (p_data->prog.operation != btui_opc_cb.last_oper) {
                btui_opc_cb.last_oper = p_data->prog.operation;
                btui_opc_cb.total = 0;
                btui_opc_cb.last_total = 0;
            }
            btui_opc_cb.total += p_data->prog.bytes;
            UINT32 now = GKI_get_tick_count();
            UINT32 elapsed_ms = (now - btui_opc_cb.last_tick) * 10;
            if (elapsed_ms <= 1000) break;
            APPL_TRACE_WARNING("btui_opc_cback(BTA_OPC_PROGRESS_EVT), %d KB/s, time_ms_elapsed: %d",
                               (int)((btui_opc_cb.total - btui_opc_cb.last_total) / elapsed_ms),
                               (int)elapsed_ms);
            btui_opc_cb.last_tick = now;
            btui_opc_cb.last_total = btui_opc_cb.total;
            UINT8 pr[8];
            btapp_op_put32(pr, p_data->prog.obj_size == 0xFFFFFFFF ? 0 : p_data->prog.obj_size);
            btapp_op_put32(pr + 4, btui_opc_cb.total);
            btapp_op_signal(DTUN_SIG_OPC_PROGRESS, pr, sizeof pr);
            break;
        }
        case BTA_OPC_OBJECT_PSHD_EVT: {
            const char* name = p_data->object.p_name ? p_data->object.p_name : "";
            if (p_data->object.status == BTA_OPC_OK)
                APPL_TRACE_EVENT("BTUI Object Transfer Client: Object Sent [name %s]", name);
            else if (p_data->object.status == BTA_OPC_NO_PERMISSION)
                APPL_TRACE_EVENT("BTUI Object Transfer Client: Object Not Sent [No Permission]");
            else
                APPL_TRACE_EVENT("BTUI Object Transfer Client: Object Not Sent [Failed]");
            memset(m, 0, sizeof m);
            m[0] = p_data->object.status;
            memcpy(m + 1, name, strnlen(name, 512));
            btapp_op_signal(DTUN_SIG_OPC_OBJECT_PUSHED, m, sizeof m);
            break;
        }
        case BTA_OPC_OBJECT_EVT: {
            const char* name = p_data->object.p_name ? p_data->object.p_name : "";
            if (p_data->object.status == BTA_OPC_OK)
                APPL_TRACE_EVENT("BTUI Object Transfer Client: vCard Received [name %s]", name);
            else if (p_data->object.status == BTA_OPC_NOT_FOUND)
                APPL_TRACE_EVENT("BTUI Object Transfer Client: vCard Not Found [name %s]", name);
            else if (p_data->object.status == BTA_OPC_NO_PERMISSION)
                APPL_TRACE_EVENT("BTUI Object Transfer Client: vCard [No Permission]");
            else
                APPL_TRACE_EVENT("BTUI Object Transfer Client: vCard [Failed]");
            memset(m, 0, sizeof m);
            m[0] = p_data->object.status;
            char folder[BTAPP_OP_PATH_LEN];
            btapp_op_exchange_folder(folder, sizeof folder);
            snprintf((char*)m + 1, BTAPP_OP_PATH_LEN, "%s%s", folder, name);
            btapp_op_signal(DTUN_SIG_OPC_OBJECT_RECEIVED, m, sizeof m);
            break;
        }
        case BTA_OPC_CLOSE_EVT:
            APPL_TRACE_EVENT("BTUI Object Transfer Client DISCONNECTED (status %d)",
                             p_data ? p_data->status : 0);
            m[0] = p_data ? p_data->status : 0;
            btapp_op_signal(DTUN_SIG_OPC_CLOSE, m, 1);
            break;
        default:
            break;
    }
}

static void btapp_opc_enable(UINT8* msg) {
    (void)msg;
    memset(&btui_opc_cb, 0, sizeof btui_opc_cb);
    BTA_OpcEnable(0, btui_opc_cback, btui_opc_cb.single_op, 1, 0);
}

static void btapp_opc_close(UINT8* msg) {
    (void)msg;
    BTA_OpcClose();
}

/* the object format a path names, from its extension in lower case */
static UINT8 btapp_opc_format(const char* path) {
    char low[BTAPP_OP_PATH_LEN];
    size_t n = strnlen(path, sizeof low - 1);
    for (size_t i = 0; i < n; i++)
        low[i] = (char)((path[i] >= 'A' && path[i] <= 'Z') ? path[i] + 32 : path[i]);
    low[n] = '\0';
    static const char* const ext[] = {".vcf", ".vcd", ".vcs", ".ics", ".vnt", ".vmg"};
    for (int i = 0; i < 6; i++)
        if (strstr(low, ext[i])) return (UINT8)(i + 1);
    return 0xFF;
}

static void btapp_opc_push_object(UINT8* msg) {
    UINT16 len = (UINT16)(msg[2] | (msg[3] << 8));
    if (!btui_opc_cb.enabled || len < BD_ADDR_LEN + 1) return;
    const UINT8* a = msg + DTUN_HDR_LEN;
    char path[BTAPP_OP_PATH_LEN];
    size_t pl = strnlen((const char*)a + BD_ADDR_LEN, len - BD_ADDR_LEN);
    if (pl == 0 || pl >= sizeof path) return;
    memcpy(path, a + BD_ADDR_LEN, pl);
    path[pl] = '\0';
    UINT8 fmt = btapp_opc_format(path);
    APPL_TRACE_EVENT("%s(%02X:%02X:%02X:%02X:%02X:%02X, %d, %s)", "btapp_opc_push_object", a[0], a[1], a[2],
                     a[3], a[4], a[5], fmt, path);
    BTA_OpcPush(a, fmt, path);
}

/* the peer's address of a method whose payload begins with it; NULL when short or disabled */
static const UINT8* btapp_opc_peer(const UINT8* msg) {
    UINT16 len = (UINT16)(msg[2] | (msg[3] << 8));
    if (!btui_opc_cb.enabled || len < BD_ADDR_LEN) return NULL;
    return msg + DTUN_HDR_LEN;
}

static void btapp_opc_pull_vcard(UINT8* msg) {
    const UINT8* a = btapp_opc_peer(msg);
    if (a == NULL) return;
    char folder[BTAPP_OP_PATH_LEN];
    btapp_op_exchange_folder(folder, sizeof folder);
    APPL_TRACE_EVENT("%s(%02X:%02X:%02X:%02X:%02X:%02X, %s)", "btapp_opc_pull_vcard", a[0], a[1], a[2], a[3],
                     a[4], a[5], folder);
    BTA_OpcPullCard(a, folder);
}

static void btapp_opc_exch_vcard(UINT8* msg) {
    const UINT8* a = btapp_opc_peer(msg);
    if (a == NULL) return;
    char folder[BTAPP_OP_PATH_LEN], card[BTAPP_OP_PATH_LEN];
    btapp_op_exchange_folder(folder, sizeof folder);
    btapp_op_owner_path(card, sizeof card);
    char real[1024];
    struct stat st;
    if (card[0] == '\0' || platform_path(card, real, sizeof real) == NULL || stat(real, &st) != 0 ||
        !S_ISREG(st.st_mode)) {
        APPL_TRACE_WARNING("Owner vCard not set");
        UINT8 p[BTAPP_OP_PATH_LEN];
        memset(p, 0, sizeof p);
        memcpy(p, card, strnlen(card, sizeof p - 1));
        btapp_op_signal(DTUN_SIG_OP_OWNER_VCARD_NOT_SET, p, sizeof p);
        return;
    }
    APPL_TRACE_EVENT("%s(%02X:%02X:%02X:%02X:%02X:%02X, %s, %s)", "btapp_opc_exch_vcard", a[0], a[1], a[2],
                     a[3], a[4], a[5], card, folder);
    BTA_OpcExchCard(a, card, folder);
}

void btapp_opc_register_methods(tDTUN_METHOD_TBL* tbl) {
    tbl->method[DTUN_METHOD_OPC_PULL_VCARD - 1] = btapp_opc_pull_vcard;
    tbl->method[DTUN_METHOD_OPC_EXCH_VCARD - 1] = btapp_opc_exch_vcard;
    tbl->method[DTUN_METHOD_OPC_ENABLE - 1] = btapp_opc_enable;
    tbl->method[DTUN_METHOD_OPC_CLOSE - 1] = btapp_opc_close;
    tbl->method[DTUN_METHOD_OPC_PUSH_OBJECT - 1] = btapp_opc_push_object;
}

void btapp_opc_init(void) {
    APPL_TRACE_EVENT("**** Starting DTUN [OPC] Interface ****");
}

UINT8 BTAPP_OpcHandleEvents(BT_HDR* p) {
    APPL_TRACE_WARNING("BTAPP_OpcHandleEvents( unhandled event %d (0x%x) )", p->event, p->event);
    return 1;
}
