/* The framework's device search and service queries: the methods (socket server thread),
 * the search callbacks (stack task) and their handling in "APPL", which turns results into
 * tunnel signals and keeps the inquiry database. */
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "btapp_core_if.h"
#include "bt_trace.h"
#include "bta_api.h"
#include "btapp_ag.h"
#include "btapp_dm_args.h"
#include "btapp_dm_methods.h"
#include "btm_int.h"
#include "btui.h"
#include "dtun.h"
#include "gki.h"
#include "platform/platform.h"
#include "vmk_cfg.h"

#define BTAPP_DM_TAG "VMK-BTAPP_DM"
#define BTAPP_DM_SEARCH_EVT 0x0202
#define BTAPP_DM_DISCOVER_BASE 0x0100
#define BTAPP_DM_EIR_LEN 240
#define BTAPP_DM_RAW_MAX 4096
#define BTAPP_DM_METHOD_MAX (DTUN_HDR_LEN + DTUN_MAX_PAYLOAD)
/* GET_REMOTE_SERVICES asks for the headset, handsfree, A2DP sink and HID services */
#define BTAPP_DM_REMOTE_SERVICES 0x00140060

typedef struct {
    BT_HDR hdr;
    tBTA_DM_SEARCH data;
    UINT8 has_eir;
    UINT8 eir[BTAPP_DM_EIR_LEN];
} tBTAPP_DM_SEARCH_MSG;

/* what runs and what waits; shared by the server thread and "APPL" */
static pthread_mutex_t btapp_disc_mu = PTHREAD_MUTEX_INITIALIZER;
UINT8 btapp_dm_discovery_in_progress;
static BD_ADDR btapp_disc_bdaddr;
static UINT32 btapp_pending_code, btapp_possible_cancel_code;
static UINT8 btapp_pending_msg[BTAPP_DM_METHOD_MAX];
static UINT8 btapp_possible_cancel_msg[BTAPP_DM_METHOD_MAX];
/* a services query that came while something ran: answered once that has run (one at a
 * time; signal 48 carries no address, so a second one could not be told apart) */
static UINT8 btapp_services_pending;
static UINT8 btapp_services_pending_msg[BTAPP_DM_METHOD_MAX];

static void keep_method(UINT8* dst, const UINT8* msg) {
    UINT16 len = (UINT16)(msg[2] | (msg[3] << 8));
    if (len > DTUN_MAX_PAYLOAD) len = DTUN_MAX_PAYLOAD;
    memcpy(dst, msg, DTUN_HDR_LEN + len);
}

/* a name cut to what the tables hold, always terminated */
static void btui_set_name(char* dst, const char* src) {
    size_t n = strnlen(src, BTUI_DEV_NAME_LENGTH);
    memcpy(dst, src, n);
    dst[n] = 0;
}

static void send_sig(UINT16 id, const UINT8* payload, UINT16 len) {
    static UINT8 buf[DTUN_HDR_LEN + DTUN_MAX_PAYLOAD];
    static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    if (len > DTUN_MAX_PAYLOAD) len = DTUN_MAX_PAYLOAD;
    pthread_mutex_lock(&mu);
    buf[0] = (UINT8)id;
    buf[1] = (UINT8)(id >> 8);
    buf[2] = (UINT8)len;
    buf[3] = (UINT8)(len >> 8);
    if (len) memcpy(buf + DTUN_HDR_LEN, payload, len);
    dtun_server_send_signal(buf);
    pthread_mutex_unlock(&mu);
}

static void put32(UINT8* p, UINT32 v) {
    p[0] = (UINT8)v;
    p[1] = (UINT8)(v >> 8);
    p[2] = (UINT8)(v >> 16);
    p[3] = (UINT8)(v >> 24);
}

static UINT32 cod32(const DEV_CLASS dc) {
    return (UINT32)dc[0] << 16 | (UINT32)dc[1] << 8 | dc[2];
}

void btapp_dm_send_rmt_name(const BD_ADDR bd, const char* name) {
    UINT8 p[BD_ADDR_LEN + BTA_DM_NAME_LEN];
    memset(p, 0, sizeof p);
    memcpy(p, bd, BD_ADDR_LEN);
    memcpy(p + BD_ADDR_LEN, name, strnlen(name, BTA_DM_NAME_LEN - 1));
    send_sig(DTUN_SIG_DM_RMT_NAME, p, sizeof p);
}

/* ---- callbacks of the device manager (stack task): handled in "APPL" ---- */

static void post_search(UINT16 layer, UINT8 event, const tBTA_DM_SEARCH* p_data) {
    tBTAPP_DM_SEARCH_MSG* m = (tBTAPP_DM_SEARCH_MSG*)GKI_getbuf(sizeof *m);
    if (m == NULL) {
        if (event == BTA_DM_DISC_RES_EVT && p_data && p_data->disc_res.p_raw_data)
            GKI_freebuf(p_data->disc_res.p_raw_data);
        return;
    }
    memset(m, 0, sizeof *m);
    m->hdr.event = BTAPP_DM_SEARCH_EVT;
    m->hdr.layer_specific = (UINT16)(layer + event);
    if (p_data) m->data = *p_data;
    if (event == BTA_DM_INQ_RES_EVT && p_data && p_data->inq_res.p_eir) {
        m->has_eir = 1;
        memcpy(m->eir, p_data->inq_res.p_eir, BTAPP_DM_EIR_LEN);
    }
    /* the core's copy of the EIR may change before "APPL" reads it */
    if (event == BTA_DM_INQ_RES_EVT) m->data.inq_res.p_eir = NULL;
    GKI_send_msg(APPL_TASK, 0, m);
}

static void btapp_dm_search_cb(UINT8 event, tBTA_DM_SEARCH* p_data) {
    post_search(0, event, p_data);
}

static void btapp_dm_discover_cb(UINT8 event, tBTA_DM_SEARCH* p_data) {
    post_search(BTAPP_DM_DISCOVER_BASE, event, p_data);
}

/* ---- methods ---- */

void btapp_dm_di_discover_start(const BD_ADDR bd, void* p_db, UINT32 len) {
    BTA_DmDiDiscover(bd, p_db, len, btapp_dm_discover_cb);
}

void btapp_dm_search(UINT32 services, const tBTA_DM_INQ* p_params) {
    tBTA_DM_INQ inq;
    if (p_params) {
        inq = *p_params;
    } else {
        memset(&inq, 0, sizeof inq);
        inq.duration = 10;
        inq.max_resps = BTUI_NUM_REM_DEVICE;
        inq.report_dup = 1;
        if (btapp_core_vmk_cfg_getBDAFilterCond(inq.filter_cond)) inq.filter_type = 2;
    }
    memset(&btui_inq_db, 0, sizeof btui_inq_db);
    btui_cb.search_services = services;
    BTA_DmSearch(&inq, services, btapp_dm_search_cb);
}

void btapp_dm_DiscoverDevices(UINT8* msg) {
    if (!btapp_dm_args_ok(msg, "btapp_dm_DiscoverDevices")) return;
    pthread_mutex_lock(&btapp_disc_mu);
    /* the device manager drops a search asked while it discovers a peer's services: wait
     * for the query's end (a services query, too, runs until its completion) */
    if (btapp_dm_discovery_in_progress == 2 || btapp_dm_discovery_in_progress == 3) {
        keep_method(btapp_pending_msg, msg);
        btapp_pending_code = 1;
        pthread_mutex_unlock(&btapp_disc_mu);
        printf("btapp_dm_DiscoverDevices: %s: postponing until current get SCN  is completed/cancelled.\n",
               "btapp_dm_DiscoverDevices");
        return;
    }
    keep_method(btapp_possible_cancel_msg, msg);
    btapp_dm_discovery_in_progress = 1;
    pthread_mutex_unlock(&btapp_disc_mu);
    btapp_dm_search(0, NULL);
    send_sig(DTUN_SIG_DM_DISCOVERY_STARTED, NULL, 0);
}

void btapp_dm_cancel_search(void) {
    BTA_DmSearchCancel();
}

void btapp_dm_CancelDiscovery(UINT8* msg) {
    if (!btapp_dm_args_ok(msg, "btapp_dm_CancelDiscovery")) return;
    pthread_mutex_lock(&btapp_disc_mu);
    UINT8 state = btapp_dm_discovery_in_progress;
    /* a channel or services query that runs (a kept one, too, once the search has ended)
     * goes on to its answer: clearing its state would drop the answer the framework waits for */
    if (state != 2 && state != 3) btapp_dm_discovery_in_progress = 0;
    pthread_mutex_unlock(&btapp_disc_mu);
    if (state == 1) {
        __android_log_print(ANDROID_LOG_INFO, BTAPP_DM_TAG,
                            "%s: Still searching[btapp_dm_discovery_in_progress =%d] so cancel",
                            "btapp_dm_CancelDiscovery", state);
        btapp_dm_cancel_search();
    }
}

void btapp_dm_GetRemoteServiceChannel(UINT8* msg) {
    if (!btapp_dm_args_ok(msg, "btapp_dm_GetRemoteServiceChannel")) return;
    const UINT8* p = msg + DTUN_HDR_LEN;
    pthread_mutex_lock(&btapp_disc_mu);
    if (btapp_dm_discovery_in_progress) {
        keep_method(btapp_pending_msg, msg);
        btapp_pending_code = 2;
        btapp_possible_cancel_code = 1;
        pthread_mutex_unlock(&btapp_disc_mu);
        btapp_dm_cancel_search();
        printf(
            "btapp_dm_GetRemoteServiceChannel: %s: postponing until current service discovery is "
            "completed/cancelled.\n",
            "btapp_dm_GetRemoteServiceChannel");
        return;
    }
    btapp_dm_discovery_in_progress = 2;
    memcpy(btapp_disc_bdaddr, p + 18, BD_ADDR_LEN);
    pthread_mutex_unlock(&btapp_disc_mu);
    tBT_UUID uuid;
    memset(&uuid, 0, sizeof uuid);
    if (p[1] == 0) {
        uuid.len = LEN_UUID_16;
        uuid.uu.uuid16 = (UINT16)(p[2] | (p[3] << 8));
    } else if (p[1] == 1) {
        uuid.len = LEN_UUID_32;
        uuid.uu.uuid32 = (UINT32)p[2] | (UINT32)p[3] << 8 | (UINT32)p[4] << 16 | (UINT32)p[5] << 24;
    } else {
        uuid.len = LEN_UUID_128;
        memcpy(uuid.uu.uuid128, p + 2, LEN_UUID_128);
    }
    __android_log_print(ANDROID_LOG_INFO, BTAPP_DM_TAG, "%s: service channel query",
                        "btapp_dm_GetRemoteServiceChannel");
    BTA_DmDiscoverUUID(p + 18, &uuid, btapp_dm_discover_cb, TRUE);
}

static void send_services_refused(void) {
    UINT8 sig[10];
    memset(sig, 0, sizeof sig);
    send_sig(DTUN_SIG_DM_RMT_SERVICES, sig, sizeof sig);
}

static void btapp_dm_discover_services(const BD_ADDR bd, UINT32 mask, BOOLEAN sdp_search) {
    BTA_DmDiscover(bd, mask, btapp_dm_discover_cb, sdp_search);
}

static void services_query(UINT8* msg, UINT32 mask, const char* fn) {
    if (!btapp_dm_args_ok(msg, fn)) return;
    pthread_mutex_lock(&btapp_disc_mu);
    if (btapp_dm_discovery_in_progress) {
        /* something else runs: the query waits for it, and its answer is the search's */
        if (btapp_services_pending) {
            pthread_mutex_unlock(&btapp_disc_mu);
            printf("%s: %s: a services query already waits, refused.\n", fn, fn);
            send_services_refused();
            return;
        }
        keep_method(btapp_services_pending_msg, msg);
        btapp_services_pending = 1;
        pthread_mutex_unlock(&btapp_disc_mu);
        printf("%s: %s: postponing until the current search is completed/cancelled.\n", fn, fn);
        return;
    }
    btapp_dm_discovery_in_progress = 3;
    memcpy(btapp_disc_bdaddr, msg + DTUN_HDR_LEN, BD_ADDR_LEN);
    pthread_mutex_unlock(&btapp_disc_mu);
    __android_log_print(ANDROID_LOG_INFO, BTAPP_DM_TAG, "%s: services query 0x%08X", fn, (unsigned)mask);
    btapp_dm_discover_services(msg + DTUN_HDR_LEN, mask, TRUE);
}

void btapp_dm_discover_device(const BD_ADDR bd, BOOLEAN sdp_search) {
    btapp_dm_discover_services(bd, BTAPP_DM_REMOTE_SERVICES, sdp_search);
}

void btapp_dm_GetRemoteServices(UINT8* msg) {
    services_query(msg, BTAPP_DM_REMOTE_SERVICES, "btapp_dm_GetRemoteServices");
}

void btapp_dm_GetAllRemoteServices(UINT8* msg) {
    services_query(msg, BTUI_ALL_SERVICES, "btapp_dm_GetAllRemoteServices");
}

/* a postponed method runs now that the device manager is free */
static void btapp_dm_check_pending(void) {
    UINT8 copy[BTAPP_DM_METHOD_MAX];
    pthread_mutex_lock(&btapp_disc_mu);
    UINT32 code = btapp_pending_code;
    int run = 0;
    if (code == 1 || code == 2) {
        memcpy(copy, btapp_pending_msg, sizeof copy);
        btapp_pending_code = 0;
        run = (int)code;
    } else if (btapp_possible_cancel_code == 2) {
        memcpy(copy, btapp_possible_cancel_msg, sizeof copy);
        btapp_possible_cancel_code = 0;
        run = 3;
    } else if (btapp_services_pending && btapp_dm_discovery_in_progress == 0) {
        memcpy(copy, btapp_services_pending_msg, sizeof copy);
        btapp_services_pending = 0;
        run = 4;
    }
    pthread_mutex_unlock(&btapp_disc_mu);
    if (run == 2) {
        printf("btapp_dm_check_pending: Resuming GetRemoteServiceChannel...\n");
        btapp_dm_GetRemoteServiceChannel(copy);
    } else if (run == 1) {
        printf("btapp_dm_check_pending: Resuming DiscoverDevices...\n");
        btapp_dm_DiscoverDevices(copy);
    } else if (run == 3) {
        printf("btapp_dm_check_pending: Resuming DiscoverDevices after cancellation...\n");
        btapp_dm_DiscoverDevices(copy);
    } else if (run == 4) {
        UINT16 id = (UINT16)(copy[0] | (copy[1] << 8));
        printf("btapp_dm_check_pending: Resuming GetRemoteServices...\n");
        if (id == DTUN_METHOD_DM_GET_ALL_REMOTE_SERVICES)
            btapp_dm_GetAllRemoteServices(copy);
        else
            btapp_dm_GetRemoteServices(copy);
    }
}

/* ---- "APPL": search results ---- */

static void eir_name(const UINT8* eir, char* out) {
    UINT8 len = 0;
    UINT8* p = BTA_CheckEirData((UINT8*)eir, 0x09, &len);
    if (p == NULL) p = BTA_CheckEirData((UINT8*)eir, 0x08, &len);
    if (p == NULL) return;
    if (len > BTUI_DEV_NAME_LENGTH) len = BTUI_DEV_NAME_LENGTH;
    memcpy(out, p, len);
    out[len] = 0;
}

static void inq_res(tBTAPP_DM_SEARCH_MSG* m) {
    tBTA_DM_INQ_RES* r = &m->data.inq_res;
    if (btapp_dm_chk_inq_db(r)) return; /* a device that answers again only re-sorts */
    if (btui_inq_db.count >= BTUI_NUM_REM_DEVICE) return;
    UINT8 idx = btui_inq_db.count;
    tBTUI_REM_DEVICE* e = &btui_inq_db.remote_device[idx];
    memset(e, 0, sizeof *e);
    e->in_use = 1;
    memcpy(e->bd_addr, r->bd_addr, BD_ADDR_LEN);
    memcpy(e->dev_class, r->dev_class, DEV_CLASS_LEN);
    e->rssi = r->rssi;
    e->rssi_offset = r->is_limited ? BTUI_LIMITED_RSSI_OFFSET : 0;
    if (m->has_eir) {
        eir_name(m->eir, e->name);
    } else {
        const UINT8* n = BTM_SecReadDevName(r->bd_addr);
        if (n) btui_set_name(e->name, (const char*)n);
    }
    if (e->name[0]) btapp_dm_send_rmt_name(e->bd_addr, e->name);
    UINT32 eir_services = 0;
    if (m->has_eir) BTA_GetEirService(m->eir, &eir_services);
    UINT8 sig[BD_ADDR_LEN + 2 + 4 + 1 + BTAPP_DM_EIR_LEN];
    memset(sig, 0, sizeof sig);
    memcpy(sig, r->bd_addr, BD_ADDR_LEN);
    sig[6] = (UINT8)r->rssi;
    sig[7] = r->rssi < 0 ? 0xFF : 0;
    put32(sig + 8, cod32(r->dev_class));
    sig[12] = m->has_eir;
    if (m->has_eir) memcpy(sig + 13, m->eir, BTAPP_DM_EIR_LEN);
    send_sig(DTUN_SIG_DM_DEVICE_FOUND, sig, sizeof sig);
    tBTUI_REM_DEVICE* rec = btui_get_device_record(r->bd_addr);
    if (rec) {
        if (e->name[0])
            btui_set_name(rec->name, e->name);
        else
            btui_set_name(e->name, rec->name);
        INT8 rssi = e->rssi, off = e->rssi_offset;
        *e = *rec;
        e->rssi = rssi;
        e->rssi_offset = off;
    }
    e->services |= eir_services;
    btui_inq_db.count++;
    btapp_dm_sort_inq_db(idx);
}

/* A device the gateway is connected to offers that service whatever its records say. */
static UINT32 btapp_dm_ag_services(const tBTUI_REM_DEVICE* d) {
    if (btapp_ag_service_connected(d, BTA_HFP_SERVICE_ID)) return BTA_HFP_SERVICE_MASK;
    if (btapp_ag_service_connected(d, BTA_HSP_SERVICE_ID)) return BTA_HSP_SERVICE_MASK;
    return 0;
}

static void search_disc_res(tBTAPP_DM_SEARCH_MSG* m) {
    tBTA_DM_DISC_RES* r = &m->data.disc_res;
    UINT32 want = btui_cb.search_services;
    if (r->p_raw_data) GKI_freebuf(r->p_raw_data);
    if (!(want == 0 || (want & r->services))) return;
    r->bd_name[BTA_DM_NAME_LEN - 1] = 0;
    tBTUI_REM_DEVICE* e = btui_get_inquiry_record(r->bd_addr);
    if (e) {
        e->services |= r->services | btapp_dm_ag_services(e);
        if (r->bd_name[0]) btui_set_name(e->name, r->bd_name);
    }
    tBTUI_REM_DEVICE* rec = btui_get_device_record(r->bd_addr);
    if (rec) {
        rec->services |= r->services | btapp_dm_ag_services(rec);
        if (r->bd_name[0]) btui_set_name(rec->name, r->bd_name);
        btui_store_device(rec);
    }
    if (r->bd_name[0]) btapp_dm_send_rmt_name(r->bd_addr, r->bd_name);
}

static void search_done(BOOLEAN cancelled) {
    pthread_mutex_lock(&btapp_disc_mu);
    if (btapp_dm_discovery_in_progress == 1) btapp_dm_discovery_in_progress = 0;
    pthread_mutex_unlock(&btapp_disc_mu);
    btapp_dm_check_pending();
    pthread_mutex_lock(&btapp_disc_mu);
    BOOLEAN restart = FALSE;
    if (btapp_possible_cancel_code == 1) {
        if (cancelled) {
            btapp_possible_cancel_code = 2;
            restart = TRUE;
        } else {
            btapp_possible_cancel_code = 0;
        }
    }
    pthread_mutex_unlock(&btapp_disc_mu);
    if (!restart) send_sig(DTUN_SIG_DM_DISCOVERY_COMPLETE, NULL, 0);
}

static void discover_disc_res(tBTAPP_DM_SEARCH_MSG* m) {
    tBTA_DM_DISC_RES* r = &m->data.disc_res;
    pthread_mutex_lock(&btapp_disc_mu);
    UINT8 state = btapp_dm_discovery_in_progress;
    pthread_mutex_unlock(&btapp_disc_mu);
    UINT32 raw = (r->p_raw_data && r->services) ? r->raw_data_size : 0;
    if (raw > BTAPP_DM_RAW_MAX) raw = BTAPP_DM_RAW_MAX;
    static UINT8 sig[10 + BTAPP_DM_RAW_MAX];
    if (state == 2) {
        memset(sig, 0, 9);
        sig[0] = r->result;
        put32(sig + 1, r->services);
        put32(sig + 5, raw);
        if (raw) memcpy(sig + 9, r->p_raw_data, raw);
        __android_log_print(ANDROID_LOG_INFO, BTAPP_DM_TAG, "service channel result %d", r->result);
        send_sig(DTUN_SIG_DM_RMT_SERVICE_CHANNEL, sig, (UINT16)(9 + raw));
    } else if (state == 3) {
        if (r->result != 0) raw = 0;
        memset(sig, 0, 10);
        sig[0] = r->result == 0 ? 1 : 0;
        put32(sig + 2, r->services);
        put32(sig + 6, raw);
        if (raw) memcpy(sig + 10, r->p_raw_data, raw);
        __android_log_print(ANDROID_LOG_INFO, BTAPP_DM_TAG, "services result 0x%08X", (unsigned)r->services);
        send_sig(DTUN_SIG_DM_RMT_SERVICES, sig, (UINT16)(10 + raw));
    } else {
        printf("btapp_dm_discover_handle_events(), no discovery in progress\n");
    }
    if (r->p_raw_data) GKI_freebuf(r->p_raw_data);
}

UINT8 btapp_dm_search_handle_events(BT_HDR* p_msg) {
    tBTAPP_DM_SEARCH_MSG* m = (tBTAPP_DM_SEARCH_MSG*)p_msg;
    UINT16 ev = p_msg->layer_specific;
    if (ev >= BTAPP_DM_DISCOVER_BASE) {
        switch (ev - BTAPP_DM_DISCOVER_BASE) {
            case BTA_DM_DISC_RES_EVT:
                discover_disc_res(m);
                break;
            case BTA_DM_DI_DISC_CMPL_EVT:
                btapp_dm_di_disc_cmpl(&m->data.di_disc);
                break;
            case BTA_DM_DISC_CMPL_EVT:
            case BTA_DM_SEARCH_CANCEL_CMPL_EVT:
                pthread_mutex_lock(&btapp_disc_mu);
                if (btapp_dm_discovery_in_progress == 2 || btapp_dm_discovery_in_progress == 3)
                    btapp_dm_discovery_in_progress = 0;
                pthread_mutex_unlock(&btapp_disc_mu);
                btapp_dm_check_pending();
                break;
        }
        return 1;
    }
    switch (ev) {
        case BTA_DM_INQ_RES_EVT:
            inq_res(m);
            break;
        case BTA_DM_DISC_RES_EVT:
            search_disc_res(m);
            break;
        case BTA_DM_DISC_CMPL_EVT:
        case BTA_DM_DI_DISC_CMPL_EVT:
            search_done(FALSE);
            break;
        case BTA_DM_SEARCH_CANCEL_CMPL_EVT:
            search_done(TRUE);
            break;
    }
    return 1;
}
