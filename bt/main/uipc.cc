/* The GPS tunnel's server: a one-client TCP listener on the loopback interface (task 6)
 * whose bytes become vendor commands 0xFC89, and the writer of the GPS events' bytes back
 * to that client. */
#include <arpa/inet.h>
#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bt_trace.h"
#include "btm_int.h"
#include "btu.h"
#include "hcidefs.h"
#include "platform/platform.h"
#include "zqe_main.h"

#define UIPC_CH_NUM 16
#define UIPC_CH_ID_1 1
#define UIPC_RX_BUF 2048

typedef BOOLEAN(tUIPC_SEND_FCN)(const UINT8* p, UINT16 len);

typedef struct {
    tUIPC_RCV_CBACK* p_rcv[UIPC_CH_NUM];
    tUIPC_SEND_FCN* p_send[UIPC_CH_NUM];
    volatile int listen_sock;
    volatile int accept_sock;
    volatile int conn_active;
    UINT8 rx[UIPC_RX_BUF];
} tUIPC_LINUX_CB;

static tUIPC_LINUX_CB uipc_linux_cb;

static const struct {
    const char* addr;
    UINT16 port;
} uipc_linux_cfg_zrgps = {"127.0.0.1", 27015};

/* Test runs side by side each need their own port: the test setting VMKD_GPS_PORT
 * replaces the tunnel's fixed one. */
static UINT16 uipc_gps_port(void) {
    const char* v = getenv("VMKD_GPS_PORT");
    int p = v ? atoi(v) : 0;
    return (p > 0 && p < 65536) ? (UINT16)p : uipc_linux_cfg_zrgps.port;
}

/* ---- who may speak to the chip ----------------------------------------------------------------- */

/* The tunnel is TCP, so the kernel tells no peer credentials; the owner of the peer's socket
 * comes from the kernel's socket table instead. Only the users that the setting
 * VMKD_GPS_PEER_USERS names (user names or ids, separated by commas) may connect; by default
 * root, the system user and our own user. */
#define UIPC_GPS_PEER_USERS_DEFAULT "0,1000"
#define UIPC_REFUSAL_LOG_MS 5000

static BOOLEAN uipc_user_named(const char* list, uid_t uid) {
    char copy[256];
    snprintf(copy, sizeof copy, "%s", list);
    char* save = NULL;
    for (char* t = strtok_r(copy, ", ", &save); t != NULL; t = strtok_r(NULL, ", ", &save)) {
        char* end = NULL;
        unsigned long v = strtoul(t, &end, 10);
        if (end != t && *end == '\0') {
            if ((uid_t)v == uid) return TRUE;
            continue;
        }
        struct passwd pw, *res = NULL;
        char buf[1024];
        if (getpwnam_r(t, &pw, buf, sizeof buf, &res) == 0 && res != NULL && res->pw_uid == uid) return TRUE;
    }
    return FALSE;
}

static BOOLEAN uipc_gps_user_allowed(uid_t uid) {
    const char* list = getenv("VMKD_GPS_PEER_USERS");
    if (list == NULL || list[0] == '\0')
        return uid == geteuid() || uipc_user_named(UIPC_GPS_PEER_USERS_DEFAULT, uid);
    return uipc_user_named(list, uid);
}

/* Finds the established socket whose own address is addr:port in one table of the kernel
 * ("/proc/net/tcp" or "/proc/net/tcp6", with the address as the table prints it). */
static BOOLEAN uipc_table_owner(const char* table, const char* addr, unsigned port, uid_t* p_uid) {
    FILE* f = fopen(table, "r");
    if (f == NULL) return FALSE;
    char line[512];
    BOOLEAN found = FALSE, whole = TRUE;
    while (!found && fgets(line, sizeof line, f) != NULL) {
        BOOLEAN starts = whole;
        whole = strchr(line, '\n') != NULL;
        if (!starts) continue; /* the tail of a line too long for the buffer */
        char la[40], ra[40];
        unsigned lp, rp, st, uid;
        if (sscanf(line, " %*u: %39[0-9A-Fa-f]:%x %39[0-9A-Fa-f]:%x %x %*x:%*x %*x:%*x %*x %u", la, &lp, ra,
                   &rp, &st, &uid) != 6)
            continue;
        /* 01: established; a socket already closing shows no owner worth trusting */
        if (st == 0x01 && lp == port && strcasecmp(la, addr) == 0) {
            *p_uid = (uid_t)uid;
            found = TRUE;
        }
    }
    fclose(f);
    return found;
}

/* The owner of the peer's end of an accepted connection; FALSE when it cannot be told. */
static BOOLEAN uipc_peer_owner(int c, struct sockaddr_in* peer, uid_t* p_uid) {
    socklen_t len = sizeof *peer;
    if (getpeername(c, (struct sockaddr*)peer, &len) != 0 || peer->sin_family != AF_INET) return FALSE;
    char a4[16], a6[40];
    /* the tables print each 32-bit word of the address as the machine holds it */
    snprintf(a4, sizeof a4, "%08X", (unsigned)peer->sin_addr.s_addr);
    UINT8 mapped[4] = {0x00, 0x00, 0xFF, 0xFF};
    UINT32 w3;
    memcpy(&w3, mapped, 4);
    snprintf(a6, sizeof a6, "%08X%08X%08X%08X", 0u, 0u, (unsigned)w3, (unsigned)peer->sin_addr.s_addr);
    unsigned port = ntohs(peer->sin_port);
    return uipc_table_owner("/proc/net/tcp", a4, port, p_uid) ||
           uipc_table_owner("/proc/net/tcp6", a6, port, p_uid);
}

/* Refusals are logged the first time, then as a count per interval. */
static struct {
    BOOLEAN open;
    UINT64 start_ms;
    UINT32 count;
} uipc_refused;

static void uipc_refusal_flush(BOOLEAN window_over_only) {
    UINT64 now = platform_monotonic_ms();
    if (!uipc_refused.open || (window_over_only && now - uipc_refused.start_ms < UIPC_REFUSAL_LOG_MS)) return;
    if (uipc_refused.count > 0)
        __android_log_print(ANDROID_LOG_ERROR, VMKD_LOG_TAG,
                            "uipc_process_socket_msg(): refused GPS tunnel peers: %u more in the last %u ms",
                            (unsigned)uipc_refused.count, (unsigned)(now - uipc_refused.start_ms));
    uipc_refused.count = 0;
    uipc_refused.open = FALSE;
}

/* TRUE when the accepted peer may use the tunnel; a refused one is logged in bounds. */
static BOOLEAN uipc_peer_allowed(int c) {
    struct sockaddr_in peer;
    memset(&peer, 0, sizeof peer);
    uid_t uid = 0;
    BOOLEAN known = uipc_peer_owner(c, &peer, &uid);
    uipc_refusal_flush(TRUE);
    if (known && uipc_gps_user_allowed(uid)) {
        uipc_refusal_flush(FALSE);
        return TRUE;
    }
    if (uipc_refused.open) {
        uipc_refused.count++;
        return FALSE;
    }
    uipc_refused.open = TRUE;
    uipc_refused.start_ms = platform_monotonic_ms();
    char a[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, a, sizeof a);
    if (known)
        __android_log_print(ANDROID_LOG_ERROR, VMKD_LOG_TAG,
                            "uipc_process_socket_msg(): refused peer %s:%d of uid %u: not a GPS tunnel user",
                            a, ntohs(peer.sin_port), (unsigned)uid);
    else
        __android_log_print(
            ANDROID_LOG_ERROR, VMKD_LOG_TAG,
            "uipc_process_socket_msg(): refused peer %s:%d: its owner is not in the socket table", a,
            ntohs(peer.sin_port));
    return FALSE;
}

void UIPC_Init(void* p_data) {
    memset(&uipc_linux_cb, 0, sizeof uipc_linux_cb);
    uipc_linux_cb.listen_sock = -1;
    uipc_linux_cb.accept_sock = -1;
    APPL_TRACE_API("UIPC_Init(p_init_info: x%x):  ch_id0: %d, ch_id1: %d", (unsigned)(uintptr_t)p_data, 1, 2);
}

static BOOLEAN uipc_gps_tcp_send_buf(const UINT8* p, UINT16 len) {
    UINT16 left = len;
    while (left > 0) {
        ssize_t r = send(uipc_linux_cb.accept_sock, p, left, MSG_NOSIGNAL);
        if (r < 0) {
            APPL_TRACE_ERROR(
                "uipc_gps_tcp_send_buf(len: %d): iResult: %d, AcceptSocket: %d could not send gps data, "
                "errno: %d",
                len, (int)r, uipc_linux_cb.accept_sock, errno);
            return FALSE;
        }
        if ((UINT16)r < left)
            APPL_TRACE_WARNING(
                "uipc_gps_tcp_send_buf(): iResult: %d, AcceptSocket: %d NOT all data sent, RETRY for len: %d",
                (int)r, uipc_linux_cb.accept_sock, left - (int)r);
        p += r;
        left = (UINT16)(left - r);
    }
    return TRUE;
}

/* Cuts received bytes into tunnel commands of at most buffer size - 16 data bytes. */
static void uipc_send_gps_cmd_buf(const UINT8* p, int c) {
    while (c > 0) {
        BT_HDR* b = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
        if (b == NULL) {
            APPL_TRACE_ERROR("uipc_send_gps_cmd_buf(): could not allocate a buffer for gps traffic");
            return;
        }
        int room = (int)GKI_get_buf_size(b) - (int)sizeof(BT_HDR) - HCI_VSC_CBACK_SIZE - 4;
        int n = c < room ? c : room;
        b->event = BTU_MSG_HCI_CMD;
        b->len = (UINT16)(n + 4);
        b->offset = HCI_VSC_CBACK_SIZE;
        b->layer_specific = 0;
        memset(b + 1, 0, HCI_VSC_CBACK_SIZE); /* no completion callback */
        UINT8* d = (UINT8*)(b + 1) + b->offset;
        d[0] = 0x89;
        d[1] = 0xFC;
        d[2] = (UINT8)(n + 1);
        d[3] = (UINT8)n;
        memcpy(d + 4, p, (size_t)n);
        tUIPC_RCV_CBACK* cb = uipc_linux_cb.p_rcv[UIPC_CH_ID_GPS];
        if (cb == NULL) {
            GKI_freebuf(b);
            APPL_TRACE_WARNING("UIPC_CH_ID_1(GPS): No UIPC call back -> buffer dropped");
            return;
        }
        cb(b);
        p += n;
        c -= n;
    }
}

static int uipc_process_socket_msg(void) {
    APPL_TRACE_API("uipc_process_socket_msg( UIPC_CH_ID_1 ) starting");
    for (;;) {
        if (uipc_linux_cb.p_rcv[UIPC_CH_ID_GPS] == NULL) {
            uipc_linux_cb.conn_active = 0;
            return 0;
        }
        APPL_TRACE_API("uipc_process_socket_msg( UIPC_CH_ID_1 )...");
        int s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (s < 0) {
            APPL_TRACE_ERROR("uipc_process_socket_msg():Error at socket(AF_INET, ...)");
            return 1;
        }
        int one = 1;
        if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) {
            APPL_TRACE_ERROR("uipc_process_socket_msg()Error at setsockopt!!");
            close(s);
            return 1;
        }
        UINT16 port = uipc_gps_port();
        APPL_TRACE_DEBUG("uipc_process_socket_msg(): zrgps socket %s, port %i", uipc_linux_cfg_zrgps.addr,
                         port);
        struct sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, uipc_linux_cfg_zrgps.addr, &a.sin_addr);
        if (bind(s, (struct sockaddr*)&a, sizeof a) < 0) {
            APPL_TRACE_ERROR("uipc_process_socket_msg(): bind() FAILED on ListenSocket: %d", s);
            close(s);
            return 1;
        }
        if (listen(s, 1) < 0) {
            APPL_TRACE_ERROR("uipc_process_socket_msg(): FAILED listening on ListenSocket: %d", s);
            close(s);
            return 1;
        }
        APPL_TRACE_DEBUG("uipc_process_socket_msg(): listen client on ListenSocket: %d", s);
        uipc_linux_cb.listen_sock = s;
        int c;
        /* peers of other users are turned away while the listener waits for the right one */
        while ((c = accept(s, NULL, NULL)) >= 0 && !uipc_peer_allowed(c)) close(c);
        if (c < 0) {
            APPL_TRACE_ERROR("uipc_process_socket_msg(): accept failed closing ListenSocket: %d", s);
            if (uipc_linux_cb.listen_sock >= 0) close(uipc_linux_cb.listen_sock);
            uipc_linux_cb.listen_sock = -1;
            return 1;
        }
        uipc_linux_cb.accept_sock = c;
        uipc_linux_cb.conn_active = 1;
        APPL_TRACE_API("uipc_process_socket_msg(): Client accepted on AcceptSocket: %d ", c);
        /* one peer at a time: nobody else can connect while it is served */
        close(s);
        uipc_linux_cb.listen_sock = -1;
        int r;
        while ((r = (int)recv(c, uipc_linux_cb.rx, UIPC_RX_BUF, 0)) > 0)
            uipc_send_gps_cmd_buf(uipc_linux_cb.rx, r);
        if (r == 0)
            APPL_TRACE_API("uipc_process_socket_msg(): Connection closed by peer on recv(AcceptSocket: %d)",
                           c);
        else
            APPL_TRACE_WARNING("uipc_process_socket_msg(): iResult: %i recv(AcceptSocket: %d), errno: %d", r,
                               c, errno);
        uipc_linux_cb.conn_active = 0;
        uipc_linux_cb.accept_sock = -1;
        close(c);
    }
}

static void uipc_socket_read_task(UINT32) {
    APPL_TRACE_API("uipc_socket_read_task() starting...");
    uipc_process_socket_msg();
    APPL_TRACE_API("uipc_socket_read_task() exit");
}

BOOLEAN UIPC_Open(UINT8 ch_id, tUIPC_RCV_CBACK* p_cback) {
    if (ch_id >= UIPC_CH_NUM || uipc_linux_cb.p_rcv[ch_id] != NULL) return FALSE;
    uipc_linux_cb.conn_active = 0;
    if (ch_id == UIPC_CH_ID_1) {
        __android_log_print(ANDROID_LOG_ERROR, VMKD_LOG_TAG,
                            "##### UIPC_Open( ch_id: %d ) NOT SUPPORTED! #####", ch_id);
        return FALSE;
    }
    uipc_linux_cb.p_rcv[ch_id] = p_cback;
    if (ch_id == UIPC_CH_ID_GPS) {
        uipc_linux_cb.p_send[ch_id] = uipc_gps_tcp_send_buf;
        GKI_create_task(uipc_socket_read_task, UIPC_SOCKET_TASK, "uipc_socket_task", NULL, 8192);
    }
    return TRUE;
}

static void uipc_close_one(UINT8 ch) {
    uipc_linux_cb.p_rcv[ch] = NULL;
    uipc_linux_cb.p_send[ch] = NULL;
    if (ch != UIPC_CH_ID_GPS) return;
    int l = uipc_linux_cb.listen_sock;
    if (l >= 0) {
        uipc_linux_cb.listen_sock = -1;
        shutdown(l, SHUT_RDWR); /* wakes the task out of accept */
        close(l);
    }
    int a = uipc_linux_cb.accept_sock;
    if (a >= 0) {
        uipc_linux_cb.accept_sock = -1;
        shutdown(a, SHUT_RDWR);
        if (close(a) < 0) APPL_TRACE_ERROR("uipc_close: error close accept failed ");
    }
    GKI_exit_task(UIPC_SOCKET_TASK);
}

void UIPC_Close(UINT8 ch_id) {
    if (ch_id == 0) {
        for (UINT8 c = 1; c < UIPC_CH_NUM; c++)
            if (uipc_linux_cb.p_rcv[c] != NULL || c == UIPC_CH_ID_GPS) uipc_close_one(c);
    } else if (ch_id < UIPC_CH_NUM) {
        uipc_close_one(ch_id);
    }
}

BOOLEAN UIPC_Send(UINT8 ch_id, UINT16 msg_evt, const UINT8* p_buf, UINT16 msglen) {
    if (ch_id >= UIPC_CH_NUM || !uipc_linux_cb.conn_active || uipc_linux_cb.p_send[ch_id] == NULL) {
        APPL_TRACE_WARNING("UIPC_Send(ch_id: %d, conn_active: %d ): no active connection - drop packet!",
                           ch_id, uipc_linux_cb.conn_active);
        APPL_TRACE_WARNING("UIPC_Send(ch_id: %d): p_send_fcn FAILED", ch_id);
        return FALSE;
    }
    if (!uipc_linux_cb.p_send[ch_id](p_buf, msglen)) {
        APPL_TRACE_WARNING("UIPC_Send(ch_id: %d): p_send_fcn FAILED", ch_id);
        return FALSE;
    }
    return TRUE;
}

BOOLEAN UIPC_SendBuf(UINT8 ch_id, BT_HDR* p_msg) {
    GKI_freebuf(p_msg);
    if (ch_id >= UIPC_CH_NUM || !uipc_linux_cb.conn_active || uipc_linux_cb.p_send[ch_id] == NULL) {
        APPL_TRACE_WARNING("UIPC_SendBuf(ch_id: %d, conn_active: %d ): no active connection - drop packet!",
                           ch_id, uipc_linux_cb.conn_active);
        return TRUE;
    }
    APPL_TRACE_WARNING("UIPC_Send(ch_id: %d): p_send_fcn FAILED", ch_id);
    return FALSE;
}

UINT32 UIPC_Recv(UINT8 ch_id, UINT16* p_msg_evt, UINT8* p_buf, UINT32 len) {
    APPL_TRACE_WARNING("UIPC_Recv(): not supported");
    return 0;
}
