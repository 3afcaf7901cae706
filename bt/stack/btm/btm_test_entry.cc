/* Test builds only: device-manager calls driven from outside before the application
 * layer exists. A thread reads lines from the local socket that VMKD_TEST_SOCKET names
 * (filesystem namespace, under the root) and mails each line to the stack task, where it
 * runs; results and callbacks are logged as "vmkd-test: ..." lines. No stack function is
 * called from the reader thread. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bt_trace.h"
#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcimsgs.h"
#include "platform/platform.h"

#define BTM_TEST_ENTRY_EVT 0x7D00 /* a range of its own: 0x7E00 is the bring-up's */
#define BTM_TEST_LINE_MAX 200

#define TLOG(...) LogMsg(0x000D0002, __VA_ARGS__)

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

/* one command line, in the stack task */
void btm_test_entry_exec(const char* line) {
    char buf[BTM_TEST_LINE_MAX + 1];
    snprintf(buf, sizeof buf, "%s", line);
    char* save = NULL;
    const char* cmd = strtok_r(buf, " \t\r\n", &save);
    if (!cmd) return;
    const char* arg[6] = {NULL, NULL, NULL, NULL, NULL, NULL};
    for (int i = 0; i < 6; i++) arg[i] = strtok_r(NULL, " \t\r\n", &save);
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
