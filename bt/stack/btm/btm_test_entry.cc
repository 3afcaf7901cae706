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

/* L2CAP's commands, in a file of their own */
int btm_test_entry_l2c(const char* cmd, const char* const* arg);
void btm_test_entry_l2c_page(const BD_ADDR a);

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
    }
    if (r < 0 && !strncmp(cmd, "l2c-", 4)) r = btm_test_entry_l2c(cmd, arg);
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
