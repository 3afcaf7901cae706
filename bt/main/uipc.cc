/* The GPS tunnel's server: a one-client TCP listener on the loopback interface (task 6)
 * whose bytes become vendor commands 0xFC89, and the writer of the GPS events' bytes back
 * to that client. */
#include <arpa/inet.h>
#include <errno.h>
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
            APPL_TRACE_ERROR("uipc_gps_tcp_send_buf(len: %d): iResult: %d, AcceptSocket: %d could not send gps data, errno: %d",
                             len, (int)r, uipc_linux_cb.accept_sock, errno);
            return FALSE;
        }
        if ((UINT16)r < left)
            APPL_TRACE_WARNING("uipc_gps_tcp_send_buf(): iResult: %d, AcceptSocket: %d NOT all data sent, RETRY for len: %d",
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
        APPL_TRACE_DEBUG("uipc_process_socket_msg(): zrgps socket %s, port %i", uipc_linux_cfg_zrgps.addr, port);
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
        int c = accept(s, NULL, NULL);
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
        while ((r = (int)recv(c, uipc_linux_cb.rx, UIPC_RX_BUF, 0)) > 0) uipc_send_gps_cmd_buf(uipc_linux_cb.rx, r);
        if (r == 0)
            APPL_TRACE_API("uipc_process_socket_msg(): Connection closed by peer on recv(AcceptSocket: %d)", c);
        else
            APPL_TRACE_WARNING("uipc_process_socket_msg(): iResult: %i recv(AcceptSocket: %d), errno: %d", r, c, errno);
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
        __android_log_print(ANDROID_LOG_ERROR, VMKD_LOG_TAG, "##### UIPC_Open( ch_id: %d ) NOT SUPPORTED! #####", ch_id);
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
        APPL_TRACE_WARNING("UIPC_Send(ch_id: %d, conn_active: %d ): no active connection - drop packet!", ch_id,
                           uipc_linux_cb.conn_active);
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
        APPL_TRACE_WARNING("UIPC_SendBuf(ch_id: %d, conn_active: %d ): no active connection - drop packet!", ch_id,
                           uipc_linux_cb.conn_active);
        return TRUE;
    }
    APPL_TRACE_WARNING("UIPC_Send(ch_id: %d): p_send_fcn FAILED", ch_id);
    return FALSE;
}

UINT32 UIPC_Recv(UINT8 ch_id, UINT16* p_msg_evt, UINT8* p_buf, UINT32 len) {
    APPL_TRACE_WARNING("UIPC_Recv(): not supported");
    return 0;
}
