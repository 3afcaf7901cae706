/* Security of the device manager: the core's pairing requests become device-manager events
 * (the peer's name asked first when the core has none), the framework's answers go back to
 * the core, and known devices go to the core's security records with their trusted services. */
#include <string.h>

#include "bt_trace.h"
#include "bta_api.h"
#include "bta_dm_int.h"
#include "btm_api.h"
#include "btm_int.h"
#include "btm_sec_int.h"
#include "gki.h"

#define BTA_DM_API_BOND_EVT ((BTA_ID_DM << 8) | 10)
#define BTA_DM_API_BOND_CANCEL_EVT ((BTA_ID_DM << 8) | 11)
#define BTA_DM_API_PIN_REPLY_EVT ((BTA_ID_DM << 8) | 12)
#define BTA_DM_API_AUTH_REPLY_EVT ((BTA_ID_DM << 8) | 14)
#define BTA_DM_API_CONFIRM_EVT ((BTA_ID_DM << 8) | 17)
#define BTA_DM_API_PASKY_CANCEL_EVT ((BTA_ID_DM << 8) | 18)
#define BTA_DM_API_SEC_ACTIVATE_EVT ((BTA_ID_DM << 8) | 27)

#define BTA_DM_PIN_MAX 16
#define BTA_DM_SEC_MASK_WORDS 3

typedef struct {
    BT_HDR hdr;
    BD_ADDR bd_addr;
    UINT8 accept;  /* or the authorisation response */
    UINT8 pin_len; /* or the service */
    UINT8 pin[BTA_DM_PIN_MAX];
} tBTA_DM_API_SEC;

/* the prompt waiting for the peer's name */
static struct {
    BD_ADDR bd_addr;
    DEV_CLASS dev_class;
    UINT8 evt;
    UINT32 num_val;
    UINT8 just_works;
} bta_dm_pin;

UINT8 bta_dm_just_works_override;

static void set_trusted_bit(UINT32* mask, UINT8 btm_id) {
    if (btm_id < 32 * BTA_DM_SEC_MASK_WORDS) mask[btm_id / 32] |= (UINT32)1 << (btm_id % 32);
}

static void copy_name(char* dst, const UINT8* name) {
    memset(dst, 0, BTA_DM_NAME_LEN);
    if (name) memcpy(dst, name, strnlen((const char*)name, BTA_DM_NAME_LEN - 1));
}

/* reports the prompt kept in bta_dm_pin with this name */
static void report_prompt(const UINT8* name) {
    if (bta_dm_pin.evt == BTA_DM_SP_CFM_REQ_EVT) {
        tBTA_DM_SP_CFM_REQ e;
        memset(&e, 0, sizeof e);
        memcpy(e.bd_addr, bta_dm_pin.bd_addr, BD_ADDR_LEN);
        memcpy(e.dev_class, bta_dm_pin.dev_class, DEV_CLASS_LEN);
        copy_name(e.bd_name, name);
        e.num_val = bta_dm_pin.num_val;
        e.just_works = bta_dm_pin.just_works;
        bta_dm_report(BTA_DM_SP_CFM_REQ_EVT, &e);
        return;
    }
    tBTA_DM_PIN_REQ e;
    memset(&e, 0, sizeof e);
    memcpy(e.bd_addr, bta_dm_pin.bd_addr, BD_ADDR_LEN);
    memcpy(e.dev_class, bta_dm_pin.dev_class, DEV_CLASS_LEN);
    copy_name(e.bd_name, name);
    e.num_val = bta_dm_pin.num_val;
    bta_dm_report(bta_dm_pin.evt, &e);
}

static void bta_dm_pinname_cback(void* p_data) {
    tBTM_REMOTE_DEV_NAME* r = (tBTM_REMOTE_DEV_NAME*)p_data;
    report_prompt(r && r->status == BTM_SUCCESS ? r->remote_bd_name : NULL);
}

/* the prompt, after the peer's name when the core has none; 1: the answer follows later */
static UINT8 prompt(const BD_ADDR bd, const DEV_CLASS dc, const UINT8* name, UINT8 evt, UINT32 num_val,
                    UINT8 just_works) {
    memcpy(bta_dm_pin.bd_addr, bd, BD_ADDR_LEN);
    if (dc)
        memcpy(bta_dm_pin.dev_class, dc, DEV_CLASS_LEN);
    else
        memset(bta_dm_pin.dev_class, 0, DEV_CLASS_LEN);
    bta_dm_pin.evt = evt;
    bta_dm_pin.num_val = num_val;
    bta_dm_pin.just_works = just_works;
    if (name && name[0]) {
        report_prompt(name);
        return BTM_CMD_STARTED;
    }
    if (BTM_ReadRemoteDeviceName(bd, bta_dm_pinname_cback) == BTM_CMD_STARTED) return BTM_CMD_STARTED;
    APPL_TRACE_WARNING(" bta_dm_pin_cback() -> Failed to start Remote Name Request  ");
    report_prompt(NULL);
    return BTM_CMD_STARTED;
}

/* ---- the core's callbacks (stack task) ---- */

static UINT8 bta_dm_pin_cback(BD_ADDR bd, DEV_CLASS dc, UINT8* name) {
    if (bta_dm_sec_cback_get() == NULL) return BTM_NOT_AUTHORIZED;
    return prompt(bd, dc, name, BTA_DM_PIN_REQ_EVT, 0, 0);
}

static UINT8 bta_dm_authorize_cback(BD_ADDR bd, DEV_CLASS dc, UINT8* name, UINT8* service_name,
                                    UINT8 service_id, BOOLEAN is_originator) {
    (void)service_name;
    (void)is_originator;
    UINT8 id = 0;
    for (UINT8 i = 1; i < BTA_MAX_SERVICE_ID - 1; i++)
        if (bta_service_id_to_btm_srv_id_lkup_tbl[i] == service_id) {
            id = i;
            break;
        }
    if (id == 0) {
        if (service_id < 52 || service_id > 64) return BTM_NOT_AUTHORIZED;
        id = service_id;
    }
    if (bta_dm_sec_cback_get() == NULL) return BTM_NOT_AUTHORIZED;
    tBTA_DM_AUTHORIZE e;
    memset(&e, 0, sizeof e);
    memcpy(e.bd_addr, bd, BD_ADDR_LEN);
    if (dc) memcpy(e.dev_class, dc, DEV_CLASS_LEN);
    copy_name(e.bd_name, name);
    e.service = id;
    bta_dm_report(BTA_DM_AUTHORIZE_EVT, &e);
    return BTM_CMD_STARTED;
}

static UINT8 bta_dm_new_link_key_cback(BD_ADDR bd, DEV_CLASS dc, UINT8* name, UINT8* key, UINT8 key_type) {
    (void)dc;
    if (key_type == 0x80 || key_type == 0x81) {
        tBTA_DM_AMP_KEY e;
        memset(&e, 0, sizeof e);
        memcpy(e.bd_addr, bd, BD_ADDR_LEN);
        memcpy(e.key, key, sizeof e.key);
        e.key_type = key_type;
        bta_dm_report(BTA_DM_AMP_KEY_EVT, &e);
        return BTM_CMD_STARTED;
    }
    tBTA_DM_AUTH_CMPL e;
    memset(&e, 0, sizeof e);
    memcpy(e.bd_addr, bd, BD_ADDR_LEN);
    copy_name(e.bd_name, name);
    e.key_present = 1;
    memcpy(e.key, key, sizeof e.key);
    e.key_type = key_type;
    e.success = 1;
    bta_dm_report(BTA_DM_AUTH_CMPL_EVT, &e);
    return BTM_CMD_STARTED;
}

static UINT8 bta_dm_link_key_request_cback(BD_ADDR bd, UINT8* key) {
    (void)bd;
    (void)key;
    return BTM_NOT_AUTHORIZED; /* the core's own records hold the keys */
}

static UINT8 bta_dm_authentication_complete_cback(BD_ADDR bd, DEV_CLASS dc, UINT8* name, int result) {
    (void)dc;
    if (result != BTM_SUCCESS) {
        tBTA_DM_AUTH_CMPL e;
        memset(&e, 0, sizeof e);
        memcpy(e.bd_addr, bd, BD_ADDR_LEN);
        copy_name(e.bd_name, name);
        e.fail_reason = (UINT8)result;
        bta_dm_report(BTA_DM_AUTH_CMPL_EVT, &e);
    }
    return BTM_SUCCESS;
}

static void bta_dm_bond_cancel_complete_cback(UINT8 result) {
    UINT8 r = result == BTM_SUCCESS ? 0 : 1;
    bta_dm_report(BTA_DM_BOND_CANCEL_CMPL_EVT, &r);
}

static UINT8 bta_dm_sp_cback(UINT8 event, tBTM_SP_EVT_DATA* p) {
    APPL_TRACE_EVENT("bta_dm_sp_cback: %d", event);
    if (bta_dm_sec_cback_get() == NULL) return BTM_NOT_AUTHORIZED;
    UINT8 status = BTM_CMD_STARTED;
    switch (event) {
        case BTM_SP_IO_REQ_EVT:
            bta_dm_co_io_req(p->io_req.bd_addr, &p->io_req.io_cap, &p->io_req.oob_data, &p->io_req.auth_req,
                             p->io_req.is_orig);
            if (bta_dm_just_works_applies(p->io_req.bd_addr)) {
                APPL_TRACE_EVENT("Overriding auth_req:%d => %d", p->io_req.auth_req, 0);
                p->io_req.auth_req = 0;
            }
            APPL_TRACE_EVENT("io mitm: %d oob_data:%d", p->io_req.auth_req, p->io_req.oob_data);
            break;
        case BTM_SP_IO_RSP_EVT:
            bta_dm_co_io_rsp(p->io_rsp.bd_addr, p->io_rsp.io_cap, p->io_rsp.oob_data, p->io_rsp.auth_req);
            break;
        case BTM_SP_CFM_REQ_EVT:
            status = prompt(p->cfm_req.bd_addr, p->cfm_req.dev_class, p->cfm_req.bd_name,
                            BTA_DM_SP_CFM_REQ_EVT, p->cfm_req.num_val, p->cfm_req.just_works);
            break;
        case BTM_SP_KEY_NOTIF_EVT:
            status = prompt(p->key_notif.bd_addr, p->key_notif.dev_class, p->key_notif.bd_name,
                            BTA_DM_SP_KEY_NOTIF_EVT, p->key_notif.passkey, 0);
            break;
        case BTM_SP_KEYPRESS_EVT: {
            tBTA_DM_SP_KEY_PRESS e;
            memcpy(e.bd_addr, p->key_press.bd_addr, BD_ADDR_LEN);
            e.notif_type = p->key_press.notif_type;
            bta_dm_report(BTA_DM_SP_KEYPRESS_EVT, &e);
            break;
        }
        case BTM_SP_LOC_OOB_EVT:
            bta_dm_co_loc_oob(p->loc_oob.status == BTM_SUCCESS, p->loc_oob.c, p->loc_oob.r);
            break;
        case BTM_SP_RMT_OOB_EVT:
            prompt(p->rmt_oob.bd_addr, p->rmt_oob.dev_class, p->rmt_oob.bd_name, BTA_DM_SP_RMT_OOB_EVT, 0, 0);
            bta_dm_co_rmt_oob(p->rmt_oob.bd_addr);
            break;
        case BTM_SP_COMPLT_EVT:
            break;
        case BTM_SP_UPGRADE_EVT:
            bta_dm_co_lk_upgrade(p->upgrade.bd_addr, &p->upgrade.upgrade);
            break;
        default: /* passkey entry is not offered */
            status = BTM_NOT_AUTHORIZED;
            break;
    }
    APPL_TRACE_EVENT("dm status: %d", status);
    return status;
}

static const tBTM_APPL_INFO bta_security = {bta_dm_authorize_cback,
                                            bta_dm_pin_cback,
                                            bta_dm_new_link_key_cback,
                                            bta_dm_link_key_request_cback,
                                            bta_dm_authentication_complete_cback,
                                            NULL,
                                            bta_dm_bond_cancel_complete_cback,
                                            bta_dm_sp_cback};

/* Pairing prompts wait for the framework's answer, so the callbacks go to the core only once
 * a framework has spoken to the device manager; until then the core's own defaults hold.
 * Set in the stack task. */
static UINT8 bta_dm_sec_active;

/* at every controller start; an application that put its own callbacks in place keeps them */
void bta_dm_sec_register(void) {
    if (!bta_dm_sec_active) return;
    if (btm_cb.api.p_sp_callback != NULL && btm_cb.api.p_sp_callback != bta_dm_sp_cback) return;
    BTM_SecRegister(&bta_security);
}

/* ---- the framework's answers (posted; run in the stack task) ---- */

static void post_sec(UINT16 event, const BD_ADDR bd, UINT8 accept, UINT8 pin_len, const UINT8* pin) {
    tBTA_DM_API_SEC* p = (tBTA_DM_API_SEC*)GKI_getbuf(sizeof *p);
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = event;
    memcpy(p->bd_addr, bd, BD_ADDR_LEN);
    p->accept = accept;
    p->pin_len = pin_len;
    if (pin && pin_len) memcpy(p->pin, pin, pin_len);
    bta_sys_sendmsg(p);
}

void bta_dm_sec_activate(void) {
    static const BD_ADDR none = {0, 0, 0, 0, 0, 0};
    post_sec(BTA_DM_API_SEC_ACTIVATE_EVT, none, 0, 0, NULL);
}

void BTA_DmBond(const BD_ADDR bd_addr) {
    post_sec(BTA_DM_API_BOND_EVT, bd_addr, 0, 0, NULL);
}
void BTA_DmBondCancel(const BD_ADDR bd_addr) {
    post_sec(BTA_DM_API_BOND_CANCEL_EVT, bd_addr, 0, 0, NULL);
}
void BTA_DmPinReply(const BD_ADDR bd_addr, BOOLEAN accept, UINT8 pin_len, const UINT8* p_pin) {
    if (accept && (pin_len > BTA_DM_PIN_MAX || pin_len == 0)) accept = FALSE;
    post_sec(BTA_DM_API_PIN_REPLY_EVT, bd_addr, accept, accept ? pin_len : 0, accept ? p_pin : NULL);
}
void BTA_DmAuthorizeReply(const BD_ADDR bd_addr, UINT8 service, UINT8 response) {
    post_sec(BTA_DM_API_AUTH_REPLY_EVT, bd_addr, response, service, NULL);
}
void BTA_DmConfirm(const BD_ADDR bd_addr, BOOLEAN accept) {
    post_sec(BTA_DM_API_CONFIRM_EVT, bd_addr, accept, 0, NULL);
}
void BTA_DmPasskeyCancel(const BD_ADDR bd_addr) {
    post_sec(BTA_DM_API_PASKY_CANCEL_EVT, bd_addr, 0, 0, NULL);
}

int BTA_DmRemoveDevice(const BD_ADDR bd_addr) {
    if (BTM_IsAclConnectionUp(bd_addr)) return 1;
    BTM_SecDeleteDevice(bd_addr);
    return 0;
}

static void bta_dm_bond(tBTA_DM_API_SEC* m) {
    UINT8 st = BTM_SecBond(m->bd_addr, 0, NULL, NULL);
    if (st == BTM_CMD_STARTED) return;
    tBTA_DM_AUTH_CMPL e;
    memset(&e, 0, sizeof e);
    memcpy(e.bd_addr, m->bd_addr, BD_ADDR_LEN);
    copy_name(e.bd_name, BTM_SecReadDevName(m->bd_addr));
    e.fail_reason = 1;
    e.success = st == BTM_SUCCESS ? 1 : 0;
    bta_dm_report(BTA_DM_AUTH_CMPL_EVT, &e);
}

static void trusted_mask(const BD_ADDR bd, UINT32* mask) {
    const UINT32* t = BTM_ReadTrustedMask(bd);
    if (t)
        memcpy(mask, t, sizeof(UINT32) * BTA_DM_SEC_MASK_WORDS);
    else
        memset(mask, 0, sizeof(UINT32) * BTA_DM_SEC_MASK_WORDS);
}

static void bta_dm_bond_cancel(tBTA_DM_API_SEC* m) {
    if (BTM_SecBondCancel(m->bd_addr) > BTM_CMD_STARTED) {
        UINT8 r = 1;
        bta_dm_report(BTA_DM_BOND_CANCEL_CMPL_EVT, &r);
    }
}

static void bta_dm_pin_reply(tBTA_DM_API_SEC* m) {
    UINT32 mask[BTA_DM_SEC_MASK_WORDS];
    trusted_mask(m->bd_addr, mask);
    if (m->accept)
        BTM_PINCodeReply(m->bd_addr, BTM_SUCCESS, m->pin_len, m->pin, mask);
    else
        BTM_PINCodeReply(m->bd_addr, BTM_NOT_AUTHORIZED, 0, NULL, mask);
}

/* the service rides in pin_len */
static void bta_dm_auth_reply(tBTA_DM_API_SEC* m) {
    UINT32 mask[BTA_DM_SEC_MASK_WORDS];
    trusted_mask(m->bd_addr, mask);
    UINT8 service = m->pin_len;
    if (m->accept == BTA_DM_AUTH_PERM && service > 0 && service < BTA_MAX_SERVICE_ID - 1)
        set_trusted_bit(mask, bta_service_id_to_btm_srv_id_lkup_tbl[service]);
    else if (m->accept == BTA_DM_AUTH_PERM && service >= 52 && service <= 64)
        set_trusted_bit(mask, service);
    BTM_DeviceAuthorized(m->bd_addr, m->accept == BTA_DM_NOT_AUTH ? BTM_NOT_AUTHORIZED : BTM_SUCCESS, mask);
}

static void bta_dm_confirm(tBTA_DM_API_SEC* m) {
    BTM_ConfirmReqReply(m->accept ? BTM_SUCCESS : BTM_NOT_AUTHORIZED, m->bd_addr);
}

static void bta_dm_passkey_cancel(tBTA_DM_API_SEC* m) {
    BTM_PasskeyReqReply(BTM_NOT_AUTHORIZED, m->bd_addr, 0);
}

/* Around its own pairing the business-card exchange asks for no man-in-the-middle
 * protection in the IO capability answer. The lowered requirement is for the exchange's
 * peer only: until the exchange names it, and for every other device, pairing keeps the
 * normal requirement. */
static BD_ADDR bta_dm_just_works_bda;
static BOOLEAN bta_dm_just_works_has_peer;

void bta_dm_set_just_works(void) {
    bta_dm_just_works_override = 1;
}

void bta_dm_set_just_works_peer(const BD_ADDR bd) {
    if (bd == NULL) {
        bta_dm_just_works_has_peer = FALSE;
        return;
    }
    memcpy(bta_dm_just_works_bda, bd, BD_ADDR_LEN);
    bta_dm_just_works_has_peer = TRUE;
}

void bta_dm_reset_just_works(void) {
    bta_dm_just_works_override = 0;
    bta_dm_just_works_has_peer = FALSE;
}

BOOLEAN bta_dm_just_works_applies(const BD_ADDR bd) {
    if (!bta_dm_just_works_override || !bta_dm_just_works_has_peer || bd == NULL) return FALSE;
    return memcmp(bd, bta_dm_just_works_bda, BD_ADDR_LEN) == 0;
}

BOOLEAN bta_dm_sec_execute(BT_HDR* p_msg) {
    tBTA_DM_API_SEC* m = (tBTA_DM_API_SEC*)p_msg;
    switch (p_msg->event) {
        case BTA_DM_API_SEC_ACTIVATE_EVT:
            if (!bta_dm_sec_active) {
                bta_dm_sec_active = 1;
                bta_dm_sec_register();
            }
            return TRUE;
        case BTA_DM_API_BOND_EVT:
            bta_dm_bond(m);
            return TRUE;
        case BTA_DM_API_BOND_CANCEL_EVT:
            bta_dm_bond_cancel(m);
            return TRUE;
        case BTA_DM_API_PIN_REPLY_EVT:
            bta_dm_pin_reply(m);
            return TRUE;
        case BTA_DM_API_AUTH_REPLY_EVT:
            bta_dm_auth_reply(m);
            return TRUE;
        case BTA_DM_API_CONFIRM_EVT:
            bta_dm_confirm(m);
            return TRUE;
        case BTA_DM_API_PASKY_CANCEL_EVT:
            bta_dm_passkey_cancel(m);
            return TRUE;
    }
    return FALSE;
}

void BTA_DmAddDevice(const BD_ADDR bd_addr, const DEV_CLASS dev_class, const UINT8* link_key,
                     UINT32 trusted_service_mask, BOOLEAN is_trusted, UINT8 key_type, UINT8 io_cap) {
    UINT32 mask[BTA_DM_SEC_MASK_WORDS] = {0, 0, 0};
    if (is_trusted)
        for (int i = 0; i < BTA_MAX_SERVICE_ID - 1; i++)
            if (trusted_service_mask & ((UINT32)1 << i))
                set_trusted_bit(mask, bta_service_id_to_btm_srv_id_lkup_tbl[i]);
    BOOLEAN dc_known = dev_class && (dev_class[0] | dev_class[1] | dev_class[2]);
    if (!BTM_SecAddDevice(bd_addr, dc_known ? dev_class : NULL, NULL, NULL, is_trusted ? mask : NULL,
                          link_key, key_type, io_cap))
        APPL_TRACE_ERROR("BTA_DM: Error adding device %08x%04x",
                         (bd_addr[0] << 24) + (bd_addr[1] << 16) + (bd_addr[2] << 8) + bd_addr[3],
                         (bd_addr[4] << 8) + bd_addr[5]);
}
