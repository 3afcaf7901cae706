/* Pairing and links as the framework sees them: the bonding and reply methods (socket
 * server thread), the device manager's security events copied to "APPL", and the signals
 * they become there. A bond's result is sent only after its link-up signal. */
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "btapp_core_if.h"
#include "bt_trace.h"
#include "bta_api.h"
#include "btapp_dm_args.h"
#include "btapp_dm_co.h"
#include "btapp_hh.h"
#include "btapp_dm_methods.h"
#include "btm_int.h"
#include "btapp_modules.h"
#include "btui.h"
#include "dtun.h"
#include "gki.h"
#include "l2c_api.h"
#include "platform/platform.h"

#define BTAPP_DM_TAG "VMK-BTAPP_DM"
#define BTAPP_DM_SEC_EVT 0x0201
#define BTAPP_LINK_UP_MAX 7
/* a CREATE_BONDING for a connected peer */
#define BTAPP_DM_STATUS_PAIRING_NOT_ALLOWED 24

typedef struct {
    BT_HDR hdr;
    UINT8 event;
    union {
        tBTA_DM_PIN_REQ pin;
        tBTA_DM_SP_CFM_REQ cfm;
        tBTA_DM_AUTHORIZE authorize;
        tBTA_DM_AUTH_CMPL auth;
        struct {
            BD_ADDR bd_addr;
            UINT8 reason;
        } link;
    } u;
} tBTAPP_DM_SEC_MSG;

static pthread_mutex_t btapp_sec_mu = PTHREAD_MUTEX_INITIALIZER;
static struct {
    BD_ADDR bond_bdaddr;
    UINT8 bonding;
    UINT8 auth_pending; /* 1 the result waits for the link-up, 2 the link-up came first */
    UINT8 held_sig[25];
    /* a confirmation request on its way to the framework; a failed pairing withdraws it */
    UINT8 cfm_pending;
    BD_ADDR cfm_bdaddr;
    struct {
        BD_ADDR bd;
        UINT8 in_use;
    } link_up[BTAPP_LINK_UP_MAX];
} btapp_sec;

/* a name cut to what the tables hold, always terminated */
static void btui_set_name(char* dst, const char* src) {
    size_t n = strnlen(src, BTUI_DEV_NAME_LENGTH);
    memcpy(dst, src, n);
    dst[n] = 0;
}

static void send_sig(UINT16 id, const UINT8* payload, UINT16 len) {
    UINT8 buf[DTUN_HDR_LEN + 300];
    if (len > sizeof buf - DTUN_HDR_LEN) return;
    buf[0] = (UINT8)id;
    buf[1] = (UINT8)(id >> 8);
    buf[2] = (UINT8)len;
    buf[3] = (UINT8)(len >> 8);
    if (len) memcpy(buf + DTUN_HDR_LEN, payload, len);
    dtun_server_send_signal(buf);
}

static void put32(UINT8* p, UINT32 v) {
    for (int i = 0; i < 4; i++) p[i] = (UINT8)(v >> (8 * i));
}

static UINT32 cod32(const DEV_CLASS dc) {
    return (UINT32)dc[0] << 16 | (UINT32)dc[1] << 8 | dc[2];
}

/* signal 51: {status, key present, key type, address, key} */
static void build_auth(UINT8* sig, UINT8 status, const tBTA_DM_AUTH_CMPL* a) {
    memset(sig, 0, 25);
    sig[0] = status == 11 ? 8 : status;
    sig[1] = a->key_present;
    sig[2] = a->key_type;
    memcpy(sig + 3, a->bd_addr, BD_ADDR_LEN);
    if (a->key_present) memcpy(sig + 9, a->key, 16);
}

static void send_auth_fail(const BD_ADDR bd, UINT8 status) {
    tBTA_DM_AUTH_CMPL a;
    memset(&a, 0, sizeof a);
    memcpy(a.bd_addr, bd, BD_ADDR_LEN);
    UINT8 sig[25];
    build_auth(sig, status, &a);
    send_sig(DTUN_SIG_DM_AUTH_COMP, sig, sizeof sig);
}

/* ---- the device manager's events (stack task) ---- */

void btapp_dm_sec_event(UINT8 event, void* p_data) {
    tBTAPP_DM_SEC_MSG m;
    memset(&m, 0, sizeof m);
    m.event = event;
    switch (event) {
        case BTA_DM_PIN_REQ_EVT:
            m.u.pin = *(tBTA_DM_PIN_REQ*)p_data;
            break;
        case BTA_DM_SP_CFM_REQ_EVT:
            m.u.cfm = *(tBTA_DM_SP_CFM_REQ*)p_data;
            printf("btui_security_cback: ############ Just works val is %d\n", m.u.cfm.just_works);
            pthread_mutex_lock(&btapp_sec_mu);
            btapp_sec.cfm_pending = 1;
            memcpy(btapp_sec.cfm_bdaddr, m.u.cfm.bd_addr, BD_ADDR_LEN);
            pthread_mutex_unlock(&btapp_sec_mu);
            break;
        case BTA_DM_AUTHORIZE_EVT:
            m.u.authorize = *(tBTA_DM_AUTHORIZE*)p_data;
            printf("btui_security_cback(AUTHORIZE): service %d\n", m.u.authorize.service);
            break;
        case BTA_DM_AUTH_CMPL_EVT: {
            m.u.auth = *(tBTA_DM_AUTH_CMPL*)p_data;
            tBTA_DM_AUTH_CMPL* a = &m.u.auth;
            BTM_SetPairableMode(TRUE, FALSE);
            btapp_dm_dd_bond_end(a->bd_addr);
            pthread_mutex_lock(&btapp_sec_mu);
            if (!a->success && btapp_sec.cfm_pending &&
                !memcmp(btapp_sec.cfm_bdaddr, a->bd_addr, BD_ADDR_LEN)) {
                printf(
                    "btui_security_cback: Auth failure during pending ssp user confirm req. Cancelling ssp "
                    "cfm "
                    "req.\n");
                btapp_sec.cfm_pending = 0;
            }
            pthread_mutex_unlock(&btapp_sec_mu);
            if (a->key_present) {
                /* the key itself is never logged */
                APPL_TRACE_EVENT("btui_security_cback: link key of type %d for a bonded device", a->key_type);
                tBTUI_REM_DEVICE* rec = btui_get_device_record(a->bd_addr);
                if (rec == NULL) rec = btui_alloc_device_record(a->bd_addr);
                if (rec) {
                    memcpy(rec->link_key, a->key, 16);
                    rec->link_key_known = 1;
                    rec->key_type = a->key_type;
                    if (a->bd_name[0]) btui_set_name(rec->name, a->bd_name);
                    btui_store_device(rec);
                }
            }
            break;
        }
        case BTA_DM_LINK_UP_EVT:
            memcpy(m.u.link.bd_addr, p_data, BD_ADDR_LEN);
            if (btapp_dm_discovery_in_progress == 1) btapp_dm_cancel_search();
            break;
        case BTA_DM_LINK_DOWN_EVT:
            memcpy(m.u.link.bd_addr, p_data, BD_ADDR_LEN);
            m.u.link.reason = ((UINT8*)p_data)[BD_ADDR_LEN];
            L2CA_SetIdleTimeoutByBdAddr(m.u.link.bd_addr, 4);
            btapp_dm_dd_bond_end(m.u.link.bd_addr);
            break;
        case BTA_DM_SP_KEY_NOTIF_EVT: {
            tBTA_DM_PIN_REQ* k = (tBTA_DM_PIN_REQ*)p_data;
            UINT8 sig[14];
            memcpy(sig, k->bd_addr, BD_ADDR_LEN);
            put32(sig + 6, cod32(k->dev_class));
            put32(sig + 10, k->num_val);
            __android_log_print(ANDROID_LOG_INFO, BTAPP_DM_TAG,
                                "%s: #### Sending ssp_key_notif DTUN signal ####", "btui_security_cback");
            send_sig(DTUN_SIG_DM_SSP_KEY_NOTIF, sig, sizeof sig);
            return;
        }
        default:
            return;
    }
    tBTAPP_DM_SEC_MSG* p = (tBTAPP_DM_SEC_MSG*)GKI_getbuf(sizeof *p);
    if (p == NULL) return;
    *p = m;
    p->hdr.event = BTAPP_DM_SEC_EVT;
    p->hdr.layer_specific = event;
    GKI_send_msg(APPL_TASK, 0, p);
}

/* ---- "APPL" ---- */

static int link_is_up(const BD_ADDR bd) {
    for (int i = 0; i < BTAPP_LINK_UP_MAX; i++)
        if (btapp_sec.link_up[i].in_use && !memcmp(btapp_sec.link_up[i].bd, bd, BD_ADDR_LEN)) return 1;
    return 0;
}

static void handle_auth(tBTA_DM_AUTH_CMPL* a) {
    UINT8 sig[25];
    build_auth(sig, a->success ? 0 : (a->fail_reason ? a->fail_reason : 1), a);
    pthread_mutex_lock(&btapp_sec_mu);
    BOOLEAN ours = btapp_sec.bonding && !memcmp(btapp_sec.bond_bdaddr, a->bd_addr, BD_ADDR_LEN);
    if (ours && a->success && !link_is_up(a->bd_addr)) {
        memcpy(btapp_sec.held_sig, sig, sizeof sig);
        btapp_sec.auth_pending = 1;
        pthread_mutex_unlock(&btapp_sec_mu);
        printf("btapp_dm_handle_events: AUTH EVT: link not up so let link_up evt send AUTH EVT\n");
        return;
    }
    if (ours) {
        btapp_sec.bonding = 0;
        btapp_sec.auth_pending = 0;
    }
    pthread_mutex_unlock(&btapp_sec_mu);
    printf("btapp_dm_handle_events: BTA_DM_AUTH_CMPL_EVT: sending auth event to DTUN\n");
    send_sig(DTUN_SIG_DM_AUTH_COMP, sig, sizeof sig);
}

static void handle_link_up(const BD_ADDR bd) {
    UINT8 held[25];
    BOOLEAN send_held = FALSE;
    pthread_mutex_lock(&btapp_sec_mu);
    if (btapp_sec.bonding && !memcmp(btapp_sec.bond_bdaddr, bd, BD_ADDR_LEN)) {
        if (btapp_sec.auth_pending == 1) {
            memcpy(held, btapp_sec.held_sig, sizeof held);
            send_held = TRUE;
            btapp_sec.auth_pending = 0;
            btapp_sec.bonding = 0;
        } else {
            btapp_sec.auth_pending = 2;
        }
    }
    int i = 0;
    while (i < BTAPP_LINK_UP_MAX && btapp_sec.link_up[i].in_use) i++;
    if (i < BTAPP_LINK_UP_MAX) {
        memcpy(btapp_sec.link_up[i].bd, bd, BD_ADDR_LEN);
        btapp_sec.link_up[i].in_use = 1;
        printf("link up saved for %02x:%02x:%02x:%02x:%02x:%02x link_up = TRUE\n", bd[0], bd[1], bd[2], bd[3],
               bd[4], bd[5]);
    } else {
        printf("btapp_remove_link_up - unable to add record\n");
    }
    pthread_mutex_unlock(&btapp_sec_mu);
    send_sig(DTUN_SIG_DM_LINK_UP, bd, BD_ADDR_LEN);
    if (send_held) send_sig(DTUN_SIG_DM_AUTH_COMP, held, sizeof held);
}

static void handle_link_down(const BD_ADDR bd, UINT8 reason) {
    APPL_TRACE_WARNING("BTA_DM_LINK_DOWN_EVT::bdaddr %02x:%02x:%02x:%02x:%02x:%02x reason x%02x", bd[0],
                       bd[1], bd[2], bd[3], bd[4], bd[5], reason);
    pthread_mutex_lock(&btapp_sec_mu);
    for (int i = 0; i < BTAPP_LINK_UP_MAX; i++)
        if (btapp_sec.link_up[i].in_use && !memcmp(btapp_sec.link_up[i].bd, bd, BD_ADDR_LEN))
            btapp_sec.link_up[i].in_use = 0;
    pthread_mutex_unlock(&btapp_sec_mu);
    btapp_dm_di_free();
    UINT8 sig[7];
    memcpy(sig, bd, BD_ADDR_LEN);
    sig[6] = reason;
    send_sig(DTUN_SIG_DM_LINK_DOWN, sig, sizeof sig);
}

/* An AMP physical link came or went: {status u16, state u16 (1 up), peer BD_ADDR}. While
 * one is up the daemon runs at the raised scheduling level. */
static void handle_amp_status(const UINT8* d, UINT16 len) {
    UINT16 status = len >= 2 ? (UINT16)(d[0] | d[1] << 8) : 0xFFFF;
    if (status != 0 || len < 4) {
        APPL_TRACE_WARNING("btapp_dm_handle_events(BTAPP_DM_AMP_STATUS_EVT::event %d) NOT handled", status);
        return;
    }
    UINT16 state = (UINT16)(d[2] | d[3] << 8);
    APPL_TRACE_EVENT("btapp_dm_handle_events(BTA_DM_AMP_PHY_LINK_STATUS_EVT:state: %d)", state);
    if (btapp_core_BTAPP_BtNiceChange(1, state == 1 ? 2 : 1) < 0)
        APPL_TRACE_WARNING("btapp_dm_handle_events(BTAPP_DM_AMP_STATUS_EVT)::BTAPP_BtNiceChange() failed");
}

UINT8 btapp_dm_sec_handle_events(BT_HDR* p_msg) {
    tBTAPP_DM_SEC_MSG* m = (tBTAPP_DM_SEC_MSG*)p_msg;
    if (p_msg->layer_specific == BTA_DM_AMP_PHY_LINK_STATUS_EVT) {
        handle_amp_status((const UINT8*)(p_msg + 1) + p_msg->offset, p_msg->len);
        return 1;
    }
    APPL_TRACE_EVENT("btapp_dm_handle_events(event %d)", m->event);
    switch (m->event) {
        case BTA_DM_PIN_REQ_EVT: {
            m->u.pin.bd_name[BTA_DM_NAME_LEN - 1] = 0;
            if (m->u.pin.bd_name[0]) btapp_dm_send_rmt_name(m->u.pin.bd_addr, m->u.pin.bd_name);
            UINT8 sig[10];
            memcpy(sig, m->u.pin.bd_addr, BD_ADDR_LEN);
            put32(sig + 6, cod32(m->u.pin.dev_class));
            send_sig(DTUN_SIG_DM_PIN_REQ, sig, sizeof sig);
            break;
        }
        case BTA_DM_SP_CFM_REQ_EVT: {
            m->u.cfm.bd_name[BTA_DM_NAME_LEN - 1] = 0;
            if (m->u.cfm.bd_name[0]) btapp_dm_send_rmt_name(m->u.cfm.bd_addr, m->u.cfm.bd_name);
            UINT8 sig[18];
            memset(sig, 0, sizeof sig);
            memcpy(sig, m->u.cfm.bd_addr, BD_ADDR_LEN);
            put32(sig + 6, cod32(m->u.cfm.dev_class));
            put32(sig + 10, m->u.cfm.num_val);
            sig[14] = m->u.cfm.just_works;
            pthread_mutex_lock(&btapp_sec_mu);
            BOOLEAN pending =
                btapp_sec.cfm_pending && !memcmp(btapp_sec.cfm_bdaddr, m->u.cfm.bd_addr, BD_ADDR_LEN);
            btapp_sec.cfm_pending = 0;
            pthread_mutex_unlock(&btapp_sec_mu);
            if (!pending) break; /* the pairing failed meanwhile */
            __android_log_print(ANDROID_LOG_INFO, BTAPP_DM_TAG,
                                "%s: #### Sending ssp_cfm_req DTUN signal ####", "btapp_dm_ssp_cfm_req");
            send_sig(DTUN_SIG_DM_SSP_CFM_REQ, sig, sizeof sig);
            break;
        }
        case BTA_DM_AUTHORIZE_EVT: {
            UINT8 sig[259];
            memset(sig, 0, sizeof sig);
            memcpy(sig, m->u.authorize.bd_addr, BD_ADDR_LEN);
            memcpy(sig + 6, m->u.authorize.bd_name, BTA_DM_NAME_LEN - 1);
            sig[254] = m->u.authorize.service;
            put32(sig + 255, cod32(m->u.authorize.dev_class));
            send_sig(DTUN_SIG_DM_AUTHORIZE_REQ, sig, sizeof sig);
            break;
        }
        case BTA_DM_AUTH_CMPL_EVT:
            handle_auth(&m->u.auth);
            break;
        case BTA_DM_LINK_UP_EVT:
            handle_link_up(m->u.link.bd_addr);
            break;
        case BTA_DM_LINK_DOWN_EVT:
            handle_link_down(m->u.link.bd_addr, m->u.link.reason);
            break;
    }
    return 1;
}

/* ---- methods ---- */

/* a mouse is not paired: its name is read and the framework hears of a bond */
#define BTAPP_COD_MASK 0x1FC0
#define BTAPP_COD_HID_MOUSE 0x0580
#define BTAPP_COD_HID_KEYBOARD 0x0540
#define BTAPP_COD_HID_COMBO 0x05C0
#define BTAPP_DM_STATUS_NO_NAME 4
static BD_ADDR btapp_mouse_bdaddr;
static const char btapp_mouse_key[17] = "0000000000000000";

static void btapp_dm_mouse_name_cback(void* p_data) {
    tBTM_REMOTE_DEV_NAME* r = (tBTM_REMOTE_DEV_NAME*)p_data;
    if (r == NULL || r->status != BTM_SUCCESS) {
        send_auth_fail(btapp_mouse_bdaddr, BTAPP_DM_STATUS_NO_NAME);
        return;
    }
    if (r->length) {
        char name[BTA_DM_NAME_LEN];
        size_t n = r->length < BTA_DM_NAME_LEN - 1 ? r->length : BTA_DM_NAME_LEN - 1;
        memcpy(name, r->remote_bd_name, n);
        name[n] = 0;
        btapp_dm_send_rmt_name(btapp_mouse_bdaddr, name);
    }
    UINT8 sig[25];
    memset(sig, 0, sizeof sig);
    sig[1] = 1; /* key present, type 0: the framework keeps the device as bonded */
    memcpy(sig + 3, btapp_mouse_bdaddr, BD_ADDR_LEN);
    memcpy(sig + 9, btapp_mouse_key, 16);
    send_sig(DTUN_SIG_DM_AUTH_COMP, sig, sizeof sig);
}

static UINT16 btapp_dm_bond_cod(const UINT8* msg) {
    return (UINT16)(msg[DTUN_HDR_LEN + 7] | (msg[DTUN_HDR_LEN + 8] << 8));
}

void btapp_dm_CreateBonding(UINT8* msg) {
    if (!btapp_dm_args_ok(msg, "btapp_dm_CreateBonding")) return;
    const UINT8* bd = msg + DTUN_HDR_LEN;
    if ((btapp_dm_bond_cod(msg) & BTAPP_COD_MASK) == BTAPP_COD_HID_MOUSE) {
        printf("btapp_dm_CreateBonding: %s: CreateBonding() for HID Mouse...\n", "btapp_dm_CreateBonding");
        memcpy(btapp_mouse_bdaddr, bd, BD_ADDR_LEN);
        UINT8 st = BTM_ReadRemoteDeviceName(btapp_mouse_bdaddr, btapp_dm_mouse_name_cback);
        if (st != BTM_CMD_STARTED) {
            __android_log_print(ANDROID_LOG_ERROR, BTAPP_DM_TAG, "%s: status = %d", "btapp_dm_CreateBonding",
                                st);
            send_auth_fail(bd, BTAPP_DM_STATUS_NO_NAME);
        }
        return;
    }
    if (BTM_IsAclConnectionUp(bd)) {
        printf("btapp_dm_CreateBonding: %s: %s: Device is currently connected - Pairing Not ALLOWED\n",
               "btapp_dm_CreateBonding", "btapp_dm_CreateBonding");
        send_auth_fail(bd, BTAPP_DM_STATUS_PAIRING_NOT_ALLOWED);
        return;
    }
    pthread_mutex_lock(&btapp_sec_mu);
    btapp_sec.bonding = 1;
    btapp_sec.auth_pending = 0;
    memcpy(btapp_sec.bond_bdaddr, bd, BD_ADDR_LEN);
    pthread_mutex_unlock(&btapp_sec_mu);
    BTM_SetPairableMode(TRUE, TRUE);
    BTA_DmBond(bd);
}

void btapp_dm_RemoveBonding(UINT8* msg) {
    if (!btapp_dm_args_ok(msg, "btapp_dm_RemoveBonding")) return;
    const UINT8* bd = msg + DTUN_HDR_LEN;
    /* the HID host forgets the device too, a mouse included */
    btapp_hh_remove_device(bd);
    /* a mouse was never paired with the core: nothing to remove here */
    if ((btapp_dm_bond_cod(msg) & BTAPP_COD_MASK) == BTAPP_COD_HID_MOUSE) return;
    btui_delete_device(bd);
    if (BTA_DmRemoveDevice(bd)) {
        printf("RemoveBonding: connection still active. Closing connection first.\n");
        btm_remove_acl(bd);
    }
}

void btapp_dm_pin_code_reply(const BD_ADDR bd, BOOLEAN accept, UINT8 pin_len, const UINT8* p_pin) {
    BTA_DmPinReply(bd, accept, accept ? pin_len : 0, accept ? p_pin : NULL);
}

void btapp_dm_confirm_reply(const BD_ADDR bd, BOOLEAN accept) {
    BTA_DmConfirm(bd, accept);
}

void btapp_dm_passkey_cancel(const BD_ADDR bd) {
    BTA_DmPasskeyCancel(bd);
}

void btapp_dm_bond_cancel(const BD_ADDR bd) {
    BTA_DmBondCancel(bd);
}

void btapp_dm_PinReply(UINT8* msg) {
    if (!btapp_dm_args_ok(msg, "btapp_dm_PinReply")) return;
    const UINT8* p = msg + DTUN_HDR_LEN;
    btapp_dm_pin_code_reply(p, TRUE, p[6], p + 7);
}

void btapp_dm_PinNegReply(UINT8* msg) {
    if (!btapp_dm_args_ok(msg, "btapp_dm_PinNegReply")) return;
    const UINT8* p = msg + DTUN_HDR_LEN;
    btapp_dm_pin_code_reply(p, FALSE, 0, NULL);
    /* the framework expects the link to be reported down after a refused PIN */
    sleep(1);
    UINT8 sig[7];
    memcpy(sig, p, BD_ADDR_LEN);
    sig[6] = 5;
    send_sig(DTUN_SIG_DM_LINK_DOWN, sig, sizeof sig);
}

void btapp_dm_AuthorizeRsp(UINT8* msg) {
    if (!btapp_dm_args_ok(msg, "btapp_dm_AuthorizeRsp")) return;
    const UINT8* p = msg + DTUN_HDR_LEN;
    BTA_DmAuthorizeReply(p, p[6], p[7]);
}

void btapp_dm_SspConfirmReply(UINT8* msg) {
    if (!btapp_dm_args_ok(msg, "btapp_dm_SspConfirmReply")) return;
    const UINT8* p = msg + DTUN_HDR_LEN;
    btapp_dm_confirm_reply(p, p[6] ? TRUE : FALSE);
}

void btapp_dm_DiscRmtDev(UINT8* msg) {
    if (!btapp_dm_args_ok(msg, "btapp_dm_DiscRmtDev")) return;
    btm_remove_acl(msg + DTUN_HDR_LEN);
}

void btapp_dm_sec_add_device(const tBTUI_REM_DEVICE* p_rec) {
    static const DEV_CLASS no_class = {0, 0, 0};
    BTA_DmAddDevice(p_rec->bd_addr, no_class, p_rec->link_key_known ? p_rec->link_key : NULL,
                    p_rec->trusted_mask, p_rec->is_trusted ? TRUE : FALSE, p_rec->key_type, p_rec->io_cap);
}

UINT8 btapp_dm_set_trusted(UINT32 services, tBTUI_REM_DEVICE* p_rec) {
    p_rec->is_trusted = 1;
    p_rec->trusted_mask |= services;
    if (!btui_store_device(p_rec)) return 0;
    btapp_dm_sec_add_device(p_rec);
    return 1;
}

void btapp_dm_set_not_trusted(tBTUI_REM_DEVICE* p_rec) {
    p_rec->is_trusted = 0;
    p_rec->trusted_mask = 0;
    btui_store_device(p_rec);
    btapp_dm_sec_add_device(p_rec);
}

void btapp_dm_authorize_resp(const tBTA_DM_AUTHORIZE* p_req, UINT8 response) {
    if (response == BTA_DM_AUTH_PERM) {
        tBTUI_REM_DEVICE rec;
        tBTUI_REM_DEVICE* p = btui_get_device_record(p_req->bd_addr);
        if (p == NULL) {
            memset(&rec, 0, sizeof rec);
            memcpy(rec.bd_addr, p_req->bd_addr, BD_ADDR_LEN);
            btui_set_name(rec.name, p_req->bd_name);
            p = &rec;
        }
        /* a full store still lets the peer in, only not trusted for the next time */
        if (p_req->service >= 32 || !btapp_dm_set_trusted((UINT32)1 << p_req->service, p)) {
            APPL_TRACE_ERROR("btapp_dm_authorize_resp: device not trusted, granted once");
            response = BTA_DM_AUTH_TEMP;
        }
    } else if (response != BTA_DM_AUTH_TEMP) {
        response = BTA_DM_NOT_AUTH;
    }
    BTA_DmAuthorizeReply(p_req->bd_addr, p_req->service, response);
}

BOOLEAN btapp_dm_bond(tBTUI_REM_DEVICE* p_rec) {
    /* one dedicated bond at a time, the framework's included: its result goes to its peer */
    pthread_mutex_lock(&btapp_sec_mu);
    if (btapp_sec.bonding) {
        pthread_mutex_unlock(&btapp_sec_mu);
        return FALSE;
    }
    btapp_sec.bonding = 1;
    btapp_sec.auth_pending = 0;
    memcpy(btapp_sec.bond_bdaddr, p_rec->bd_addr, BD_ADDR_LEN);
    pthread_mutex_unlock(&btapp_sec_mu);
    BTA_DmBond(p_rec->bd_addr);
    btui_store_device(p_rec);
    return TRUE;
}

BOOLEAN btapp_dm_delete_device(const BD_ADDR bd) {
    if (BTA_DmRemoveDevice(bd)) return FALSE;
    btui_delete_device(bd);
    return TRUE;
}

BOOLEAN btapp_dm_stored_device_unbond(const BD_ADDR bd) {
    if (BTA_DmRemoveDevice(bd)) return FALSE;
    tBTUI_REM_DEVICE* p = btui_get_device_record(bd);
    if (p != NULL) {
        p->link_key_known = 0;
        memset(p->link_key, 0, sizeof p->link_key);
        btui_store_device(p);
    }
    return TRUE;
}
