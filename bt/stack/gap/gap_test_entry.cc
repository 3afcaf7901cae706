/* Test builds only: the test entry's GAP bridge. "gap-bridge PSM ADDR NAME" opens a GAP
 * client channel to the peer's PSM ("any" instead of ADDR: a server channel on the PSM) and
 * joins it to a local seqpacket socket NAME (abstract, under the root): each SDU the channel
 * receives is one packet on the socket, each packet read from the socket one SDU. One client
 * of the socket at a time; results are logged as "vmkd-test: gap ..." lines. A fourth word
 * "mtu=N" asks for that MTU on the channel (else L2CAP's default). */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "btm_int.h"
#include "btu.h"
#include "gap_int.h"
#include "platform/platform.h"

#define TLOG(...) LogMsg(0x000D0002, __VA_ARGS__)
#define GTE_EVT 0x7A00 /* a range of its own */
#define GTE_DATA 0
#define GTE_EOF 1
#define GTE_MAX_SDU 4096

static struct {
    int srv;
    volatile int fd;
    UINT16 handle;
    BOOLEAN open;
    UINT32 to_sock, to_chan;
} gte = {-1, -1, GAP_INVALID_HANDLE, FALSE, 0, 0};

static void gte_post(UINT8 kind, const UINT8* p, UINT16 n) {
    BT_HDR* m;
    while ((m = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + n + 1))) == NULL) usleep(1000);
    m->event = (UINT16)(GTE_EVT | kind);
    m->offset = 0;
    m->len = n;
    if (n) memcpy(m + 1, p, n);
    GKI_send_msg(BTU_TASK, TASK_MBOX_0, m);
}

static void* gte_reader(void*) {
    static UINT8 buf[GTE_MAX_SDU];
    for (;;) {
        int fd = accept(gte.srv, NULL, NULL);
        if (fd < 0) continue;
        gte.fd = fd;
        ssize_t n;
        while ((n = recv(fd, buf, sizeof(buf), 0)) > 0) gte_post(GTE_DATA, buf, (UINT16)n);
        gte_post(GTE_EOF, NULL, 0);
        for (int i = 0; i < 10000 && gte.fd >= 0; i++) usleep(1000);
        close(fd);
    }
    return NULL;
}

/* the channel's SDUs to the socket client, one packet each (dropped while none is there) */
static void gte_drain_channel(void) {
    BT_HDR* p;
    while (GAP_ConnBTRead(gte.handle, &p) == GAP_SUCCESS && p != NULL) {
        int fd = gte.fd;
        if (fd >= 0 && send(fd, (UINT8*)(p + 1) + p->offset, p->len, MSG_NOSIGNAL) == (ssize_t)p->len)
            gte.to_sock += p->len;
        else
            TLOG("vmkd-test: gap bridge dropped %u bytes", p->len);
        GKI_freebuf(p);
    }
}

static void gte_conn_cb(UINT16 handle, UINT16 event) {
    switch (event) {
        case GAP_EVT_CONN_OPENED:
            gte.open = TRUE;
            TLOG("vmkd-test: gap open handle %u mtu %u", handle, GAP_ConnGetRemMtuSize(handle));
            break;
        case GAP_EVT_CONN_CLOSED:
            gte.open = FALSE;
            TLOG("vmkd-test: gap closed handle %u to socket %u to channel %u", handle, gte.to_sock,
                 gte.to_chan);
            gte.handle = GAP_INVALID_HANDLE;
            break;
        case GAP_EVT_CONN_DATA:
            gte_drain_channel();
            break;
        case GAP_EVT_CONN_CONGESTED:
        case GAP_EVT_CONN_UNCONGESTED:
            TLOG("vmkd-test: gap congested %d", event == GAP_EVT_CONN_CONGESTED);
            break;
        default:
            break;
    }
}

static void gte_evt(BT_HDR* m) {
    if ((m->event & 0xFF) == GTE_DATA) {
        BT_HDR* p =
            gte.open ? (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + GAP_DATA_BUF_OFFSET + m->len)) : NULL;
        if (p == NULL) {
            TLOG("vmkd-test: gap bridge dropped %u bytes", m->len);
        } else {
            p->offset = GAP_DATA_BUF_OFFSET;
            p->len = m->len;
            memcpy((UINT8*)(p + 1) + p->offset, m + 1, m->len);
            UINT16 rc = GAP_ConnBTWrite(gte.handle, p);
            if (rc == GAP_SUCCESS)
                gte.to_chan += m->len;
            else
                TLOG("vmkd-test: gap write refused %u (%u bytes)", rc, m->len);
        }
    } else {
        TLOG("vmkd-test: gap bridge socket closed");
        gte.fd = -1;
    }
    GKI_freebuf(m);
}

static BOOLEAN gte_parse_bda(const char* s, BD_ADDR a) {
    unsigned v[6];
    if (!s || sscanf(s, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return FALSE;
    for (int i = 0; i < 6; i++) a[i] = (UINT8)v[i];
    return TRUE;
}

static int gap_test_entry(const char* cmd, const char* const* arg) {
    if (strcmp(cmd, "gap-bridge") != 0) return -1;
    if (!arg[0] || !arg[1] || !arg[2]) return -1;
    if (gte.srv >= 0 || gte.handle != GAP_INVALID_HANDLE) return 0; /* one bridge */
    UINT16 psm = (UINT16)strtol(arg[0], NULL, 0);
    BOOLEAN server = strcmp(arg[1], "any") == 0;
    BD_ADDR a;
    memset(a, 0, sizeof(a));
    if (!server && !gte_parse_bda(arg[1], a)) return 0;
    int s = socket_local_server(arg[2], ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_SEQPACKET);
    if (s < 0) return 0;
    gte.srv = s;
    gte.to_sock = gte.to_chan = 0;
    btu_register_event_range(GTE_EVT, gte_evt);
    pthread_t th;
    if (pthread_create(&th, NULL, gte_reader, NULL) != 0) {
        close(s);
        gte.srv = -1;
        return 0;
    }
    pthread_detach(th);
    l2c_cfg_info cfg;
    memset(&cfg, 0, sizeof(cfg));
    if (arg[3] && !strncmp(arg[3], "mtu=", 4)) {
        cfg.mtu_present = TRUE;
        cfg.mtu = (UINT16)atoi(arg[3] + 4);
    }
    /* the test's PSM asks for no security of its own */
    gte.handle = GAP_ConnOpen("vmkd-test", 0, server, server ? NULL : a, psm, cfg.mtu_present ? &cfg : NULL,
                              0, 1, gte_conn_cb);
    TLOG("vmkd-test: gap bridge handle %u", gte.handle);
    return gte.handle != GAP_INVALID_HANDLE;
}

void gap_test_entry_init(void) {
    btm_test_entry_set_ext(gap_test_entry);
}
