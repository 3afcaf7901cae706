/* Test builds only: the test entry's GAP bridges. "gap-bridge PSM ADDR NAME" opens a GAP
 * client channel to the peer's PSM ("any" instead of ADDR: a server channel on the PSM) and
 * joins it to a local seqpacket socket NAME (abstract, under the root): each SDU the channel
 * receives is one packet on the socket, each packet read from the socket one SDU, one client
 * of the socket at a time. NAME "tcp:PORT" joins the channel to loopback TCP PORT instead,
 * for a peer that keeps one SDU per write and per read: connected when the channel opens,
 * the channel's SDUs written GTE_TCP_GAP_US apart so that the stream keeps them apart, the
 * socket's end closes the channel and the channel's close ends the socket. A fourth word
 * "mtu=N" asks for that MTU on the channel (else L2CAP's default). Up to four bridges run at
 * once (a HID device's two channels on one link, say); results are logged as
 * "vmkd-test: gap ..." lines. */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdint.h>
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
#define GTE_MAX 4
#define GTE_TCP_GAP_US 10000

typedef struct {
    BOOLEAN used;
    int srv;  /* the seqpacket listener; -1 for a TCP bridge */
    int port; /* the TCP port; 0 for a seqpacket bridge */
    volatile int fd;
    int txq; /* a TCP bridge's SDUs for its writer, one packet each; -1 when none */
    UINT16 handle;
    BOOLEAN open;
    UINT32 to_sock, to_chan;
} tGTE_BRIDGE;

static tGTE_BRIDGE gte[GTE_MAX];
static BOOLEAN gte_routed;

static void gte_post(int i, UINT8 kind, const UINT8* p, UINT16 n) {
    BT_HDR* m;
    while ((m = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + n + 1))) == NULL) usleep(1000);
    m->event = (UINT16)(GTE_EVT | kind);
    m->offset = 0;
    m->len = n;
    m->layer_specific = (UINT16)i;
    if (n) memcpy(m + 1, p, n);
    GKI_send_msg(BTU_TASK, TASK_MBOX_0, m);
}

/* one socket's packets (or reads) to the stack task, then its end */
static void gte_read_socket(int i, int fd, UINT8* buf) {
    ssize_t n;
    while ((n = recv(fd, buf, GTE_MAX_SDU, 0)) > 0) gte_post(i, GTE_DATA, buf, (UINT16)n);
    gte_post(i, GTE_EOF, NULL, 0);
}

/* a seqpacket bridge: its clients one after another */
static void* gte_seqpacket_reader(void* arg) {
    int i = (int)(intptr_t)arg;
    UINT8* buf = (UINT8*)malloc(GTE_MAX_SDU);
    if (buf == NULL) return NULL;
    for (;;) {
        int fd = accept(gte[i].srv, NULL, NULL);
        if (fd < 0) continue;
        gte[i].fd = fd;
        gte_read_socket(i, fd, buf);
        for (int k = 0; k < 10000 && gte[i].fd >= 0; k++) usleep(1000);
        close(fd);
    }
    return NULL;
}

/* a TCP bridge: its one connection, until its end (the writer closes it after that) */
static void* gte_tcp_reader(void* arg) {
    int i = ((int*)arg)[0], fd = ((int*)arg)[1];
    free(arg);
    UINT8* buf = (UINT8*)malloc(GTE_MAX_SDU);
    if (buf != NULL)
        gte_read_socket(i, fd, buf);
    else
        gte_post(i, GTE_EOF, NULL, 0);
    free(buf);
    return NULL;
}

/* a TCP bridge's writer: the queued SDUs to the stream, a pause after each; at the queue's
 * end it closes the stream, after what was queued */
static void* gte_tcp_writer(void* arg) {
    int q = ((int*)arg)[0], fd = ((int*)arg)[1];
    free(arg);
    UINT8* buf = (UINT8*)malloc(GTE_MAX_SDU);
    ssize_t n;
    while (buf != NULL && (n = recv(q, buf, GTE_MAX_SDU, 0)) > 0) {
        if (send(fd, buf, (size_t)n, MSG_NOSIGNAL) != n)
            TLOG("vmkd-test: gap bridge dropped %d bytes", (int)n);
        usleep(GTE_TCP_GAP_US);
    }
    free(buf);
    close(q);
    close(fd);
    return NULL;
}

static int gte_find(UINT16 handle) {
    for (int i = 0; i < GTE_MAX; i++)
        if (gte[i].used && gte[i].handle == handle) return i;
    return -1;
}

/* the channel's SDUs to the socket, one packet or write each (dropped while none is there) */
static void gte_drain_channel(int i) {
    BT_HDR* p;
    while (GAP_ConnBTRead(gte[i].handle, &p) == GAP_SUCCESS && p != NULL) {
        /* a TCP bridge's queue never holds the stack task up: a full one drops */
        BOOLEAN tcp = gte[i].port != 0;
        int fd = tcp ? gte[i].txq : gte[i].fd;
        if (fd >= 0 && send(fd, (UINT8*)(p + 1) + p->offset, p->len,
                            MSG_NOSIGNAL | (tcp ? MSG_DONTWAIT : 0)) == (ssize_t)p->len)
            gte[i].to_sock += p->len;
        else
            TLOG("vmkd-test: gap bridge dropped %u bytes", p->len);
        GKI_freebuf(p);
    }
}

/* the writer ends with its queue, and closes the stream */
static void gte_tcp_end(int i) {
    if (gte[i].txq >= 0) close(gte[i].txq);
    gte[i].txq = -1;
    gte[i].fd = -1;
}

static BOOLEAN gte_tcp_connect(int i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return FALSE;
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)gte[i].port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (connect(fd, (struct sockaddr*)&sa, sizeof(sa)) != 0) {
        close(fd);
        return FALSE;
    }
    int q[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, q) != 0) {
        close(fd);
        return FALSE;
    }
    /* a queue deep enough for a burst of SDUs while the writer pauses */
    int big = 256 * 1024;
    setsockopt(q[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    int* wa = (int*)malloc(2 * sizeof(int));
    pthread_t th, tw;
    if (wa == NULL || (wa[0] = q[1], wa[1] = fd, pthread_create(&tw, NULL, gte_tcp_writer, wa) != 0)) {
        free(wa);
        close(q[0]);
        close(q[1]);
        close(fd);
        return FALSE;
    }
    pthread_detach(tw);
    gte[i].fd = fd;
    gte[i].txq = q[0];
    int* ra = (int*)malloc(2 * sizeof(int));
    if (ra == NULL || (ra[0] = i, ra[1] = fd, pthread_create(&th, NULL, gte_tcp_reader, ra) != 0)) {
        free(ra);
        gte_tcp_end(i);
        return FALSE;
    }
    pthread_detach(th);
    return TRUE;
}

static void gte_conn_cb(UINT16 handle, UINT16 event) {
    int i = gte_find(handle);
    if (i < 0) return;
    switch (event) {
        case GAP_EVT_CONN_OPENED:
            gte[i].open = TRUE;
            TLOG("vmkd-test: gap open handle %u mtu %u", handle, GAP_ConnGetRemMtuSize(handle));
            if (gte[i].port == 0) break;
            if (gte_tcp_connect(i)) {
                TLOG("vmkd-test: gap tcp connected handle %u port %d", handle, gte[i].port);
            } else {
                TLOG("vmkd-test: gap tcp connect failed handle %u port %d", handle, gte[i].port);
                GAP_ConnClose(handle);
                gte[i].open = FALSE;
                gte[i].handle = GAP_INVALID_HANDLE;
            }
            break;
        case GAP_EVT_CONN_CLOSED:
            gte[i].open = FALSE;
            TLOG("vmkd-test: gap closed handle %u to socket %u to channel %u", handle, gte[i].to_sock,
                 gte[i].to_chan);
            gte[i].handle = GAP_INVALID_HANDLE;
            /* the reader sees the end, and the writer closes the stream after what it has */
            if (gte[i].port != 0 && gte[i].fd >= 0) shutdown(gte[i].fd, SHUT_RD);
            break;
        case GAP_EVT_CONN_DATA:
            gte_drain_channel(i);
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
    int i = m->layer_specific;
    if (i >= GTE_MAX) {
        GKI_freebuf(m);
        return;
    }
    if ((m->event & 0xFF) == GTE_DATA) {
        BT_HDR* p =
            gte[i].open ? (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + GAP_DATA_BUF_OFFSET + m->len)) : NULL;
        if (p == NULL) {
            TLOG("vmkd-test: gap bridge dropped %u bytes", m->len);
        } else {
            p->offset = GAP_DATA_BUF_OFFSET;
            p->len = m->len;
            memcpy((UINT8*)(p + 1) + p->offset, m + 1, m->len);
            UINT16 rc = GAP_ConnBTWrite(gte[i].handle, p);
            if (rc == GAP_SUCCESS)
                gte[i].to_chan += m->len;
            else
                TLOG("vmkd-test: gap write refused %u (%u bytes)", rc, m->len);
        }
    } else if (gte[i].port == 0) {
        TLOG("vmkd-test: gap bridge socket closed");
        gte[i].fd = -1;
    } else {
        /* the peer ended its side: so does the channel, if it is still there */
        TLOG("vmkd-test: gap bridge tcp closed port %d", gte[i].port);
        if (gte[i].handle != GAP_INVALID_HANDLE) {
            GAP_ConnClose(gte[i].handle);
            TLOG("vmkd-test: gap closed handle %u to socket %u to channel %u", gte[i].handle, gte[i].to_sock,
                 gte[i].to_chan);
            gte[i].open = FALSE;
            gte[i].handle = GAP_INVALID_HANDLE;
        }
        gte_tcp_end(i);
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
    int i = 0;
    while (i < GTE_MAX && gte[i].used) i++;
    if (i == GTE_MAX) return 0;
    UINT16 psm = (UINT16)strtol(arg[0], NULL, 0);
    BOOLEAN server = strcmp(arg[1], "any") == 0;
    BD_ADDR a;
    memset(a, 0, sizeof(a));
    if (!server && !gte_parse_bda(arg[1], a)) return 0;
    int port = 0;
    if (!strncmp(arg[2], "tcp:", 4)) {
        port = atoi(arg[2] + 4);
        if (port <= 0 || port > 65535) return 0;
    }
    if (!gte_routed) btu_register_event_range(GTE_EVT, gte_evt);
    gte_routed = TRUE;
    tGTE_BRIDGE* b = &gte[i];
    memset(b, 0, sizeof(*b));
    b->srv = -1;
    b->fd = -1;
    b->txq = -1;
    b->port = port;
    b->handle = GAP_INVALID_HANDLE;
    if (port == 0) {
        int s = socket_local_server(arg[2], ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_SEQPACKET);
        if (s < 0) return 0;
        b->srv = s;
        pthread_t th;
        if (pthread_create(&th, NULL, gte_seqpacket_reader, (void*)(intptr_t)i) != 0) {
            close(s);
            b->srv = -1;
            return 0;
        }
        pthread_detach(th);
    }
    b->used = TRUE;
    l2c_cfg_info cfg;
    memset(&cfg, 0, sizeof(cfg));
    if (arg[3] && !strncmp(arg[3], "mtu=", 4)) {
        cfg.mtu_present = TRUE;
        cfg.mtu = (UINT16)atoi(arg[3] + 4);
    }
    /* the test's PSM asks for no security of its own */
    b->handle = GAP_ConnOpen("vmkd-test", 0, server, server ? NULL : a, psm, cfg.mtu_present ? &cfg : NULL, 0,
                             1, gte_conn_cb);
    TLOG("vmkd-test: gap bridge handle %u", b->handle);
    return b->handle != GAP_INVALID_HANDLE;
}

void gap_test_entry_init(void) {
    btm_test_entry_set_ext(gap_test_entry);
}
