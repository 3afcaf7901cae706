/* Test builds only: device-manager calls driven from outside before the application
 * layer exists. A thread reads lines from the local socket that VMKD_TEST_SOCKET names
 * (filesystem namespace, under the root) and mails each line to the stack task, where it
 * runs; results and callbacks are logged as "vmkd-test: ..." lines. No stack function is
 * called from the reader thread. */
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bt_trace.h"
#include "btm_int.h"
#include "btm_sec_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcimsgs.h"
#include "platform/platform.h"

#define BTM_TEST_ENTRY_EVT 0x7D00 /* a range of its own: 0x7E00 is the bring-up's */
#define BTM_TEST_LINE_MAX 200

#define TLOG(...) LogMsg(0x000D0002, __VA_ARGS__)

/* L2CAP's commands, in a file of their own */
int btm_test_entry_l2c(const char* cmd, const char* const* arg);
void btm_test_entry_l2c_page(const BD_ADDR a);
int btm_test_entry_sdp(const char* cmd, const char* const* arg);
int btm_test_entry_amp(const char* cmd, const char* const* arg);
int btm_test_entry_rfc(const char* cmd, const char* const* arg);
int btm_test_entry_obx(const char* cmd, const char* const* arg);
int btm_test_entry_avdt(const char* cmd, const char* const* arg);
int btm_test_entry_avrc(const char* cmd, const char* const* arg);
int btm_test_entry_bip(const char* cmd, const char* const* arg);

static BOOLEAN parse_addr(const char* s, BD_ADDR a) {
    unsigned v[6];
    if (!s || sscanf(s, "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return FALSE;
    for (int i = 0; i < 6; i++) a[i] = (UINT8)v[i];
    return TRUE;
}

static void on_inq_result(tBTM_INQ_RESULTS* r, UINT8*) {
    const UINT8* a = r->remote_bd_addr;
    TLOG("vmkd-test: inq result %02x:%02x:%02x:%02x:%02x:%02x class %02x%02x%02x rssi %d uuids %08x%08x",
         a[0], a[1], a[2], a[3], a[4], a[5], r->dev_class[0], r->dev_class[1], r->dev_class[2], r->rssi,
         r->eir_uuid[1], r->eir_uuid[0]);
}

static void on_inq_cmpl(void* p) {
    tBTM_INQUIRY_CMPL* c = (tBTM_INQUIRY_CMPL*)p;
    TLOG("vmkd-test: inq complete status %d num %d db %d", c->status, c->num_resp, BTM_ReadNumInqDbEntries());
}

static void on_name(void* p) {
    tBTM_REMOTE_DEV_NAME* n = (tBTM_REMOTE_DEV_NAME*)p;
    TLOG("vmkd-test: name status %d len %d [%s]", n->status, n->length, (const char*)n->remote_bd_name);
}

static void on_pm(BD_ADDR, UINT8 status, UINT16 value, UINT8 hci_status) {
    TLOG("vmkd-test: pm status %d value %d hci %d", status, value, hci_status);
}

static void log_link(const BD_ADDR a) {
    tACL_CONN* p = btm_bda_to_acl(a);
    if (!p) {
        TLOG("vmkd-test: link down");
        return;
    }
    const UINT8* f = p->features;
    TLOG(
        "vmkd-test: link up handle 0x%04x role %d pkt 0x%04x tout %d lmp %d manu 0x%04x sub 0x%04x "
        "feat %02x%02x%02x%02x%02x%02x%02x%02x",
        p->hci_handle, p->link_role, p->pkt_types_mask, p->link_super_tout, p->lmp_version, p->manufacturer,
        p->lmp_subversion, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
}

static void on_sco_up(UINT16 idx) {
    tBTM_ESCO_DATA d;
    BTM_ReadEScoLinkParms(idx, &d);
    TLOG("vmkd-test: sco up idx %d handle 0x%04x pkt 0x%04x type %d interval %d rx %d tx %d air %d", idx,
         BTM_ReadScoHandle(idx), BTM_ReadScoPacketTypes(idx), d.link_type, d.tx_interval, d.rx_pkt_len,
         d.tx_pkt_len, d.air_mode);
}

static void on_sco_down(UINT16 idx) {
    TLOG("vmkd-test: sco down idx %d reason 0x%04x", idx, BTM_ReadScoDiscReason());
}

static void on_esco_evt(UINT8 event, tBTM_ESCO_EVT_DATA* p) {
    if (event == BTM_ESCO_CHG_EVT)
        TLOG("vmkd-test: sco changed idx %d status %d interval %d window %d rx %d tx %d", p->chg_evt.sco_inx,
             p->chg_evt.hci_status, p->chg_evt.tx_interval, p->chg_evt.retrans_window, p->chg_evt.rx_pkt_len,
             p->chg_evt.tx_pkt_len);
    else
        TLOG("vmkd-test: sco request idx %d type %d", p->conn_evt.sco_inx, p->conn_evt.link_type);
}

static void on_txpwr(void* p) {
    tBTM_INQ_TXPWR_RESULTS* r = (tBTM_INQ_TXPWR_RESULTS*)p;
    TLOG("vmkd-test: tx power status %d hci %d power %d", r->status, r->hci_status, r->tx_power);
}

static void on_qos(void* p) {
    tBTM_QOS_SETUP_CMPL* r = (tBTM_QOS_SETUP_CMPL*)p;
    TLOG("vmkd-test: qos status %d hci %d handle 0x%04x service %d token %u peak %u latency %u", r->status,
         r->hci_status, r->handle, r->flow.service_type, r->flow.token_rate, r->flow.peak_bandwidth,
         r->flow.latency);
}

#define EIR_HDR 4 /* opcode, length, FEC: the command's bytes before the EIR */

/* EIR: the complete local name, then the 16-bit services as a list */
static int write_eir(const char* name, char** save) {
    if (!name) return -1;
    BT_HDR* b = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + EIR_HDR + BTM_EIR_MAX_LEN));
    if (!b) return BTM_NO_RESOURCES;
    UINT8* eir = (UINT8*)(b + 1) + EIR_HDR;
    memset(eir, 0, BTM_EIR_MAX_LEN);
    UINT32 uuids[2] = {0, 0};
    for (const char* u; (u = strtok_r(NULL, " \t\r\n", save)) != NULL;)
        BTM_AddEirService(uuids, (UINT16)strtoul(u, NULL, 16));
    size_t n = strlen(name);
    if (n > 60) n = 60;
    UINT8* p = eir;
    *p++ = (UINT8)(n + 1);
    *p++ = 0x09;
    memcpy(p, name, n);
    p += n;
    UINT8* hdr = p;
    p += 2;
    UINT8 num = 0;
    UINT8 type =
        BTM_GetEirSupportedServices(uuids, &p, (UINT8)((BTM_EIR_MAX_LEN - (hdr - eir) - 2) / 2), &num);
    if (num) {
        hdr[0] = (UINT8)(1 + 2 * num);
        hdr[1] = type;
    } else {
        hdr[0] = hdr[1] = 0;
    }
    return BTM_WriteEIR(b);
}

/* ---- security: the application's part while the device manager above is not there ----
 * What a user would see on the phone's screen (numeric values, passkeys shown, the local
 * out-of-band data to hand over) goes to the display file "/data/vmkd-test.display", one
 * "<what> <address> <value>" line each, never to the log. */
static struct {
    BOOLEAN registered;
    char auto_pin[17]; /* answered at once when set */
    int confirm;       /* 1 yes, 0 no, -1 the test answers */
    UINT8 io_cap;
    BOOLEAN oob;
    BOOLEAN io_later;
} tsec = {FALSE, "", -1, 1, FALSE, FALSE};

static void addr_text(const UINT8* a, char* out) {
    snprintf(out, 18, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
}

static void display(const char* what, const UINT8* a, const char* value) {
    char path[512], ad[18];
    if (!platform_path("/data/vmkd-test.display", path, sizeof path)) return;
    addr_text(a, ad);
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    char line[160];
    int n = snprintf(line, sizeof line, "%s %s %s\n", what, ad, value);
    if (n > 0 && write(fd, line, (size_t)n) != n) TLOG("vmkd-test: display write failed");
    close(fd);
}

static UINT8 tsec_authorize(BD_ADDR a, DEV_CLASS, UINT8*, UINT8*, UINT8 id, BOOLEAN orig) {
    char ad[18];
    addr_text(a, ad);
    TLOG("vmkd-test: sec authorize %s service %d orig %d", ad, id, orig);
    return BTM_SUCCESS;
}
static UINT8 tsec_pin(BD_ADDR a, DEV_CLASS, UINT8* name) {
    char ad[18];
    addr_text(a, ad);
    TLOG("vmkd-test: sec pin-request %s name [%s]", ad, (const char*)name);
    if (tsec.auto_pin[0])
        BTM_PINCodeReply(a, BTM_SUCCESS, (UINT8)strlen(tsec.auto_pin), (const UINT8*)tsec.auto_pin, NULL);
    return 0;
}
static UINT8 tsec_link_key(BD_ADDR a, DEV_CLASS, UINT8*, UINT8*, UINT8 type) {
    char ad[18];
    addr_text(a, ad);
    TLOG("vmkd-test: sec link-key %s type %d", ad, type);
    return 0;
}
static UINT8 tsec_link_key_req(BD_ADDR, UINT8*) {
    return 1; /* the daemon's own records are the only store here */
}
static UINT8 tsec_auth_cmpl(BD_ADDR a, DEV_CLASS, UINT8*, int result) {
    char ad[18];
    addr_text(a, ad);
    TLOG("vmkd-test: sec auth-complete %s result %d", ad, result);
    return 0;
}
static UINT8 tsec_abort(BD_ADDR a, DEV_CLASS, UINT8*) {
    char ad[18];
    addr_text(a, ad);
    TLOG("vmkd-test: sec abort %s", ad);
    return 0;
}
static void tsec_bond_cancel(UINT8 result) {
    TLOG("vmkd-test: sec bond-cancel result %d", result);
}
static UINT8 tsec_sp(UINT8 event, tBTM_SP_EVT_DATA* d) {
    char ad[18], v[80];
    switch (event) {
        case BTM_SP_IO_REQ_EVT:
            addr_text(d->io_req.bd_addr, ad);
            d->io_req.io_cap = tsec.io_cap;
            d->io_req.oob_data = tsec.oob ? 1 : 0;
            TLOG("vmkd-test: sec io-request %s orig %d", ad, d->io_req.is_orig);
            if (tsec.io_later) {
                d->io_req.oob_data = 2;
                return BTM_CMD_STARTED;
            }
            return BTM_SUCCESS;
        case BTM_SP_IO_RSP_EVT:
            addr_text(d->io_rsp.bd_addr, ad);
            TLOG("vmkd-test: sec io-response %s io %d oob %d auth %d", ad, d->io_rsp.io_cap,
                 d->io_rsp.oob_data, d->io_rsp.auth_req);
            return BTM_SUCCESS;
        case BTM_SP_CFM_REQ_EVT:
            addr_text(d->cfm_req.bd_addr, ad);
            snprintf(v, sizeof v, "%06u", (unsigned)d->cfm_req.num_val);
            display("confirm", d->cfm_req.bd_addr, v);
            TLOG("vmkd-test: sec confirm-request %s just_works %d", ad, d->cfm_req.just_works);
            if (tsec.confirm >= 0) {
                BTM_ConfirmReqReply(tsec.confirm ? BTM_SUCCESS : BTM_NOT_AUTHORIZED, d->cfm_req.bd_addr);
            }
            return BTM_CMD_STARTED;
        case BTM_SP_KEY_NOTIF_EVT:
            addr_text(d->key_notif.bd_addr, ad);
            snprintf(v, sizeof v, "%06u", (unsigned)d->key_notif.passkey);
            display("passkey", d->key_notif.bd_addr, v);
            TLOG("vmkd-test: sec passkey-notif %s", ad);
            return BTM_SUCCESS;
        case BTM_SP_KEY_REQ_EVT:
            addr_text(d->key_req.bd_addr, ad);
            TLOG("vmkd-test: sec passkey-request %s", ad);
            return BTM_CMD_STARTED;
        case BTM_SP_LOC_OOB_EVT: {
            static const BD_ADDR none = {0, 0, 0, 0, 0, 0};
            char cr[80];
            for (int i = 0; i < 16; i++) {
                snprintf(cr + 2 * i, 3, "%02x", d->loc_oob.c[i]);
                snprintf(cr + 33 + 2 * i, 3, "%02x", d->loc_oob.r[i]);
            }
            cr[32] = ' ';
            display("oob", none, cr);
            TLOG("vmkd-test: sec local-oob status %d", d->loc_oob.status);
            return BTM_SUCCESS;
        }
        case BTM_SP_RMT_OOB_EVT:
            addr_text(d->rmt_oob.bd_addr, ad);
            TLOG("vmkd-test: sec oob-request %s", ad);
            return BTM_CMD_STARTED;
        case BTM_SP_COMPLT_EVT:
            addr_text(d->complt.bd_addr, ad);
            TLOG("vmkd-test: sec sp-complete %s status %d", ad, d->complt.status);
            return BTM_SUCCESS;
        case BTM_SP_KEYPRESS_EVT:
            addr_text(d->key_press.bd_addr, ad);
            TLOG("vmkd-test: sec keypress %s type %d", ad, d->key_press.notif_type);
            return BTM_SUCCESS;
        case BTM_SP_UPGRADE_EVT:
            addr_text(d->upgrade.bd_addr, ad);
            TLOG("vmkd-test: sec upgrade %s", ad);
            return BTM_SUCCESS;
        default:
            return BTM_SUCCESS;
    }
}

static void tsec_result(BD_ADDR a, void*, UINT8 result) {
    char ad[18];
    addr_text(a, ad);
    TLOG("vmkd-test: sec result %s %d", ad, result);
}
static void tsec_switch_done(void*) {
    TLOG("vmkd-test: switch-role done");
}
static void tsec_key_changed(void* p) {
    TLOG("vmkd-test: change-key done status %d", ((tBTM_CHANGE_KEY_CMPL*)p)->hci_status);
}

static BOOLEAN parse_hex16(const char* s, UINT8* out) {
    if (!s || strlen(s) != 32) return FALSE;
    for (int i = 0; i < 16; i++) {
        unsigned v;
        if (sscanf(s + 2 * i, "%2x", &v) != 1) return FALSE;
        out[i] = (UINT8)v;
    }
    return TRUE;
}

/* "sec-app [pin=P] [confirm=yes|no|ask] [io=N] [oob=0|1] [io-later=0|1]" */
static int tsec_app(const char* const* arg) {
    static const tBTM_APPL_INFO app = {tsec_authorize, tsec_pin,   tsec_link_key,    tsec_link_key_req,
                                       tsec_auth_cmpl, tsec_abort, tsec_bond_cancel, tsec_sp};
    for (int i = 0; i < 6 && arg[i]; i++) {
        if (!strncmp(arg[i], "pin=", 4))
            snprintf(tsec.auto_pin, sizeof tsec.auto_pin, "%s", arg[i] + 4);
        else if (!strcmp(arg[i], "confirm=yes"))
            tsec.confirm = 1;
        else if (!strcmp(arg[i], "confirm=no"))
            tsec.confirm = 0;
        else if (!strcmp(arg[i], "confirm=ask"))
            tsec.confirm = -1;
        else if (!strncmp(arg[i], "io=", 3))
            tsec.io_cap = (UINT8)atoi(arg[i] + 3);
        else if (!strncmp(arg[i], "oob=", 4))
            tsec.oob = atoi(arg[i] + 4) != 0;
        else if (!strncmp(arg[i], "io-later=", 9))
            tsec.io_later = atoi(arg[i] + 9) != 0;
    }
    if (!tsec.registered) BTM_SecRegister(&app);
    tsec.registered = TRUE;
    return 0;
}

static int tsec_exec(const char* cmd, const char* const* arg) {
    BD_ADDR a;
    UINT8 c[16], r[16];
    if (!strcmp(cmd, "sec-app")) return tsec_app(arg);
    if (!parse_addr(arg[0], a)) return -1;
    if (!strcmp(cmd, "bond")) {
        const char* pin = arg[1];
        return BTM_SecBond(a, pin ? (UINT8)strlen(pin) : 0, (const UINT8*)pin, NULL);
    }
    if (!strcmp(cmd, "bond-cancel")) return BTM_SecBondCancel(a);
    if (!strcmp(cmd, "pin") && arg[1]) {
        if (!strcmp(arg[1], "-"))
            BTM_PINCodeReply(a, BTM_NOT_AUTHORIZED, 0, NULL, NULL);
        else
            BTM_PINCodeReply(a, BTM_SUCCESS, (UINT8)strlen(arg[1]), (const UINT8*)arg[1], NULL);
        return 0;
    }
    if (!strcmp(cmd, "confirm") && arg[1]) {
        BTM_ConfirmReqReply(!strcmp(arg[1], "yes") ? BTM_SUCCESS : BTM_NOT_AUTHORIZED, a);
        return 0;
    }
    if (!strcmp(cmd, "passkey") && arg[1]) {
        if (!strcmp(arg[1], "-"))
            BTM_PasskeyReqReply(BTM_NOT_AUTHORIZED, a, 0);
        else
            BTM_PasskeyReqReply(BTM_SUCCESS, a, (UINT32)strtoul(arg[1], NULL, 10));
        return 0;
    }
    if (!strcmp(cmd, "oob-reply") && arg[1]) {
        if (!strcmp(arg[1], "-") || !parse_hex16(arg[1], c) || !parse_hex16(arg[2], r))
            BTM_RemoteOobDataReply(1, a, NULL, NULL);
        else
            BTM_RemoteOobDataReply(0, a, c, r);
        return 0;
    }
    if (!strcmp(cmd, "io-reply")) {
        BTM_IoCapRsp(a, tsec.io_cap, tsec.oob ? 1 : 0, 3);
        return 0;
    }
    if (!strcmp(cmd, "sec-delete")) return BTM_SecDeleteDevice(a);
    if (!strcmp(cmd, "sec-flags")) {
        UINT8 f = 0;
        BOOLEAN ok = BTM_GetSecurityFlags(a, &f);
        tBTM_SEC_DEV_REC* d = btm_find_dev(a);
        TLOG("vmkd-test: sec-flags %s 0x%02x key-type %d", ok ? "known" : "unknown", f,
             d ? d->link_key_type : 0);
        return ok;
    }
    if (!strcmp(cmd, "encrypt")) return BTM_SetEncryption(a, tsec_result, NULL);
    if (!strcmp(cmd, "switch-role") && arg[1])
        return BTM_SwitchRole(a, (UINT8)atoi(arg[1]), tsec_switch_done);
    if (!strcmp(cmd, "change-key")) return BTM_ChangeLinkKey(a, tsec_key_changed);
    return -1;
}

/* the layers above that answer commands, each once, asked in the order they came */
#define BTM_TEST_ENTRY_MAX_EXT 16
static tBTM_TEST_ENTRY_EXT* btm_test_entry_ext[BTM_TEST_ENTRY_MAX_EXT];

void btm_test_entry_set_ext(tBTM_TEST_ENTRY_EXT* p_ext) {
    for (int i = 0; i < BTM_TEST_ENTRY_MAX_EXT; i++) {
        if (btm_test_entry_ext[i] == p_ext) return;
        if (btm_test_entry_ext[i] == NULL) {
            btm_test_entry_ext[i] = p_ext;
            return;
        }
    }
}

/* one command line, in the stack task */
void btm_test_entry_exec(const char* line) {
    char buf[BTM_TEST_LINE_MAX + 1];
    snprintf(buf, sizeof buf, "%s", line);
    char* save = NULL;
    const char* cmd = strtok_r(buf, " \t\r\n", &save);
    if (!cmd) return;
    /* up to eight words after the command, and always a NULL behind them: commands that
     * take options walk the list to its end */
    const char* arg[9] = {NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL};
    for (int i = 0; i < 8; i++) arg[i] = strtok_r(NULL, " \t\r\n", &save);
    BD_ADDR a;
    int r = -1;
    if (!strcmp(cmd, "inquiry") && arg[1]) {
        tBTM_INQ_PARMS p = {0, (UINT8)atoi(arg[0]), (UINT8)atoi(arg[1]), 0, 0, {0}};
        r = BTM_StartInquiry(&p, on_inq_result, on_inq_cmpl);
    } else if (!strcmp(cmd, "periodic") && arg[2]) {
        tBTM_INQ_PARMS p = {0, (UINT8)atoi(arg[0]), 0, 0, 0, {0}};
        r = BTM_SetPeriodicInquiryMode(&p, (UINT16)atoi(arg[2]), (UINT16)atoi(arg[1]), on_inq_result);
    } else if (!strcmp(cmd, "cancel-periodic")) {
        r = BTM_CancelPeriodicInquiry();
    } else if (!strcmp(cmd, "db")) {
        int i = 0;
        for (tBTM_INQ_INFO* e = BTM_InqDbFirst(); e; e = BTM_InqDbNext(e), i++) {
            const UINT8* b = e->results.remote_bd_addr;
            TLOG("vmkd-test: db %d %02x:%02x:%02x:%02x:%02x:%02x rssi %d", i, b[0], b[1], b[2], b[3], b[4],
                 b[5], e->results.rssi);
        }
        r = i;
    } else if (!strcmp(cmd, "clear-db")) {
        r = BTM_ClearInqDb(NULL);
    } else if (!strcmp(cmd, "name") && parse_addr(arg[0], a)) {
        r = BTM_ReadRemoteDeviceName(a, on_name);
    } else if (!strcmp(cmd, "page") && parse_addr(arg[0], a)) {
        tINQ_DB_ENT* e = btm_inq_db_find(a);
        btm_test_entry_l2c_page(a);
        btm_acl_update_busy_level(2);
        r = btsnd_hcic_create_conn(a, btm_cb.devcb.btm_acl_pkt_types_supported,
                                   e ? e->inq_info.results.page_scan_rep_mode : 1, 0,
                                   e ? e->inq_info.results.clock_offset : 0, 1)
                ? BTM_CMD_STARTED
                : BTM_NO_RESOURCES;
    } else if (!strcmp(cmd, "disc") && parse_addr(arg[0], a)) {
        r = btm_remove_acl(a);
    } else if (!strcmp(cmd, "link") && parse_addr(arg[0], a)) {
        log_link(a);
        r = 0;
    } else if (!strcmp(cmd, "pm-register")) {
        UINT8 id = 0xFF;
        r = BTM_PmRegister(BTM_PM_REG_SET | BTM_PM_REG_NOTIF, &id, on_pm);
        TLOG("vmkd-test: pm id %d", id);
    } else if (!strcmp(cmd, "pm") && arg[4] && parse_addr(arg[1], a)) {
        tBTM_PM_PWR_MD md = {(UINT16)atoi(arg[3]), (UINT16)atoi(arg[4]), 4, 1,
                             (UINT8)strtol(arg[2], NULL, 0)};
        r = BTM_SetPowerMode((UINT8)atoi(arg[0]), a, &md);
    } else if (!strcmp(cmd, "discoverable") && arg[0]) {
        r = BTM_SetDiscoverability((UINT16)atoi(arg[0]), arg[1] ? (UINT16)atoi(arg[1]) : 0,
                                   arg[2] ? (UINT16)atoi(arg[2]) : 0);
    } else if (!strcmp(cmd, "connectable") && arg[0]) {
        r = BTM_SetConnectability((UINT16)atoi(arg[0]), arg[1] ? (UINT16)atoi(arg[1]) : 0,
                                  arg[2] ? (UINT16)atoi(arg[2]) : 0);
    } else if (!strcmp(cmd, "accept") && parse_addr(arg[0], a)) {
        /* answers an ACL Connection Request, staying slave */
        r = btsnd_hcic_accept_conn(a, 1) ? BTM_SUCCESS : BTM_NO_RESOURCES;
    } else if (!strcmp(cmd, "sco") && arg[2]) {
        BOOLEAN any = !strcmp(arg[0], "any");
        if (any || parse_addr(arg[0], a)) {
            UINT16 idx = BTM_INVALID_SCO_INDEX;
            r = BTM_CreateSco(any ? NULL : a, (BOOLEAN)atoi(arg[1]), (UINT16)strtol(arg[2], NULL, 0), &idx,
                              on_sco_up, on_sco_down);
            if (idx != BTM_INVALID_SCO_INDEX && arg[3] && !strcmp(arg[3], "events"))
                BTM_RegForEScoEvts(idx, on_esco_evt);
            TLOG("vmkd-test: sco idx %d", idx);
        }
    } else if (!strcmp(cmd, "sco-rsp") && arg[1]) {
        BTM_EScoConnRsp((UINT16)atoi(arg[0]), (UINT8)strtol(arg[1], NULL, 0), NULL);
        r = 0;
    } else if (!strcmp(cmd, "sco-remove") && arg[0]) {
        r = BTM_RemoveSco((UINT16)atoi(arg[0]));
    } else if (!strcmp(cmd, "sco-change") && arg[3]) {
        tBTM_CHG_ESCO_PARAMS c = {(UINT16)strtol(arg[1], NULL, 0), (UINT16)atoi(arg[2]), (UINT8)atoi(arg[3])};
        r = BTM_ChangeEScoLinkParms((UINT16)atoi(arg[0]), &c);
        TLOG("vmkd-test: sco-change pkt 0x%04x", c.packet_types);
    } else if (!strcmp(cmd, "esco-mode") && arg[1]) {
        tBTM_ESCO_PARAMS p;
        btm_read_def_esco_mode(&p);
        p.packet_types = (UINT16)strtol(arg[1], NULL, 0);
        if (arg[2]) p.voice_contfmt = (UINT16)strtol(arg[2], NULL, 0);
        r = BTM_SetEScoMode((UINT8)atoi(arg[0]), &p);
    } else if (!strcmp(cmd, "eir")) {
        /* the name and the services were taken by the argument split: take them again */
        snprintf(buf, sizeof buf, "%s", line);
        save = NULL;
        strtok_r(buf, " \t\r\n", &save);
        r = write_eir(strtok_r(NULL, " \t\r\n", &save), &save);
    } else if (!strcmp(cmd, "tx-power") && arg[0]) {
        r = BTM_WriteInquiryTxPower((INT8)atoi(arg[0]));
    } else if (!strcmp(cmd, "read-tx-power")) {
        r = BTM_ReadInquiryRspTxPower(on_txpwr);
    } else if (!strcmp(cmd, "qos") && arg[4] && parse_addr(arg[0], a)) {
        FLOW_SPEC f = {0,
                       (UINT8)atoi(arg[1]),
                       (UINT32)strtoul(arg[2], NULL, 0),
                       0,
                       (UINT32)strtoul(arg[3], NULL, 0),
                       (UINT32)strtoul(arg[4], NULL, 0),
                       0xFFFFFFFF};
        r = BTM_SetQoS(a, &f, on_qos);
    }
    if (r < 0 && strcmp(cmd, "oob-read") == 0) r = BTM_ReadLocalOobData();
    /* page and inquiry scan as the connectability setting will give them */
    if (r < 0 && strcmp(cmd, "scan") == 0 && arg[0])
        r = btsnd_hcic_write_scan_enable((UINT8)atoi(arg[0])) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
    if (r < 0 && !strncmp(cmd, "l2c-", 4)) r = btm_test_entry_l2c(cmd, arg);
    if (r < 0 && !strncmp(cmd, "sdp-", 4)) r = btm_test_entry_sdp(cmd, arg);
    if (r < 0 && !strncmp(cmd, "amp-", 4)) r = btm_test_entry_amp(cmd, arg);
    if (r < 0 && !strncmp(cmd, "rfc-", 4)) r = btm_test_entry_rfc(cmd, arg);
    if (r < 0 && !strncmp(cmd, "obx-", 4)) r = btm_test_entry_obx(cmd, arg);
    if (r < 0 && !strncmp(cmd, "avdt-", 5)) r = btm_test_entry_avdt(cmd, arg);
    if (r < 0 && !strncmp(cmd, "avrc-", 5)) r = btm_test_entry_avrc(cmd, arg);
    if (r < 0 && !strncmp(cmd, "bip-", 4)) r = btm_test_entry_bip(cmd, arg);
    if (r < 0) r = tsec_exec(cmd, arg);
    for (int i = 0; r < 0 && i < BTM_TEST_ENTRY_MAX_EXT && btm_test_entry_ext[i]; i++)
        r = btm_test_entry_ext[i](cmd, arg);
    if (r < 0)
        TLOG("vmkd-test: %s: not understood", cmd);
    else
        TLOG("vmkd-test: %s -> %d", cmd, r);
}

static void btm_test_entry_route(BT_HDR* p_msg) {
    btm_test_entry_exec((const char*)(p_msg + 1));
    GKI_freebuf(p_msg);
}

static void post_line(const char* line, size_t n) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + n + 1));
    if (!p) return;
    p->event = BTM_TEST_ENTRY_EVT;
    p->offset = 0;
    p->len = (UINT16)n;
    memcpy(p + 1, line, n);
    ((char*)(p + 1))[n] = 0;
    GKI_send_msg(BTU_TASK, TASK_MBOX_0, p);
}

static void* reader(void* arg) {
    int srv = (int)(intptr_t)arg;
    for (;;) {
        int fd = accept(srv, NULL, NULL);
        if (fd < 0) continue;
        char line[BTM_TEST_LINE_MAX + 1];
        size_t n = 0;
        char c;
        while (read(fd, &c, 1) == 1) {
            if (c == '\n') {
                post_line(line, n);
                n = 0;
            } else if (n < BTM_TEST_LINE_MAX) {
                line[n++] = c;
            }
        }
        if (n) post_line(line, n);
        close(fd);
    }
    return NULL;
}

void btm_test_entry_init(void) {
    btu_register_event_range(BTM_TEST_ENTRY_EVT, btm_test_entry_route);
    static int started;
    const char* name = getenv("VMKD_TEST_SOCKET");
    if (started || !name || !*name) return;
    int srv = socket_local_server(name, ANDROID_SOCKET_NAMESPACE_FILESYSTEM, SOCK_STREAM);
    if (srv < 0) {
        TLOG("vmkd-test: cannot listen on %s", name);
        return;
    }
    pthread_t th;
    if (pthread_create(&th, NULL, reader, (void*)(intptr_t)srv) != 0) {
        close(srv);
        return;
    }
    pthread_detach(th);
    started = 1;
    TLOG("vmkd-test: listening on %s", name);
}
