/* Framework socket server: control connections, registration, control frames and data
 * channels, on one thread woken through a socket pair. */
#include "vmk_if_server.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "dtun.h"
#include "platform/platform.h"

// Serves framework clients over abstract local sockets: one control port for framed messages and a
// port range for raw data channels. VMK_IF_ServerInit clears the tables and starts
// main_server_thread; subsystems then register callbacks, and clients register over the control
// port. Control bytes run through conn_service and vmkif_rx_feed to client_register or ctrl_frame,
// and data bytes run through data_receive to the data callback. API calls on other threads change
// the shared lists under srv.lock and write to the wake pair so that select sees the change.
// srv.lock is not recursive, so it is released before a callback runs, since the callback may call
// back into the API.
#define TAG "VMK_IFS"
#define LOGI(...) __android_log_print(ANDROID_LOG_INFO, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

#define WSOCK_PER_SUB 40
#define SHARED_RX_SIZE 2048

// VMK_IF_ServerInit moves idle to starting, the thread moves it to running, VMK_IF_ServerShutdown
// moves it to stopping, and it returns to idle when the thread has ended.
enum { SRV_IDLE, SRV_STARTING, SRV_RUNNING, SRV_STOPPING };

// One data channel slot. It either listens (listen_fd set) or is connected (fd set), and may be
// linked into the listener list or the data list. The slots are static, so a stale pointer still
// points at a slot, but in_use has to be checked again.
typedef struct tWSOCK {
    struct tWSOCK* data_next;
    struct tWSOCK* lst_next;
    int handle;
    BOOLEAN in_use;
    BOOLEAN in_data_list;
    BOOLEAN in_lst_list;
    int fd;
    int listen_fd;
    // The full port number; the base port of the subsystem is subtracted when the sub port is
    // reported.
    int port;
    UINT8 sub;
    // A buffer owned by the subsystem, or NULL to read into the shared one. It is not freed here.
    UINT8* rx_buf;
    int rx_size;
    BOOLEAN rx_flow;
    // TRUE while a buffer has been supplied but no data has been read into it; on close the buffer
    // is then handed back with VMKIF_DISC_RX_BUF_PENDING.
    BOOLEAN rx_pending;
    // The descriptor came from VMK_IF_AttachExtFd, so read and write are used on it; recv and send
    // work only on sockets.
    BOOLEAN ext;
} tWSOCK;

// The registration of one subsystem: its callbacks and its client, one in fd or several in mc_fd
// when SUB_FLAG_MC is set. An unused descriptor is -1.
typedef struct {
    int fd;
    int mc_fd[VMKIF_MC_CLIENTS];
    UINT8 flags;
    // SUB_NONE until the subsystem registers; client_register reads it to tell whether clients may
    // attach.
    UINT8 sub;
    tVMKIF_DATA_CBACK data_cback;
    tVMKIF_CTRL_CBACK ctrl_cback;
} tVMKIF_SUB_CB;

#define SUB_FLAG_MC 0x01

enum { CONN_FREE, CONN_PENDING, CONN_ATTACHED };

/* One control connection: registering (pending) or attached to a subsystem. */
typedef struct {
    UINT8 state;
    UINT8 sub;      /* attached: its subsystem */
    BOOLEAN timing; /* a frame is partly in and its time runs */
    int fd;
    UINT64 accepted_ms; /* pending: when it was accepted */
    UINT64 frame_ms;    /* when the frame now partly in began */
    tVMKIF_RX rx;
} tVMKIF_CONN;

/* Repeated events logged the first time, then as a count per interval. */
typedef struct {
    const char* what;
    // TRUE from the first event until the interval is flushed. That first event is logged in full
    // and is not part of count.
    BOOLEAN open;
    UINT64 start_ms;
    UINT32 count;
} tVMKIF_LOG_LIMIT;

// The initializer below goes by position, so a new field needs its value at the same place in that
// list.
static struct {
    volatile UINT8 state;
    // The server thread watches and reads end 0, and wakeup writes to end 1. The pair is created
    // once and kept across restarts.
    int wake[2];
    fd_set active_set;
    // Grows during a run and is not lowered by unwatch; select accepts a bound above the highest
    // descriptor in the set.
    int max_fd;
    pthread_t thread;
    pthread_mutex_t lock;      /* guards the watched set, both lists and the wsocks */
    pthread_mutex_t send_lock; /* one frame at a time on any connection */
    tVMKIF_SUB_CB sub_cb[SUB_MAX];
    tWSOCK wcb[SUB_MAX][WSOCK_PER_SUB];
    tWSOCK* data_list;
    tWSOCK* lst_list;
    // 0 marks a free port; another value is the owner that took it.
    int dyn_ports[VMKIF_BTS_DYN_PORTS];
    // Used on the server thread only and overwritten by the next read, so a data callback must
    // copy what it wants to keep.
    UINT8 shared_rx[SHARED_RX_SIZE];
    int ctrl_listen_fd;
    tVMKIF_CONN conn[VMKIF_MAX_CONN];
    tVMKIF_LOG_LIMIT refused;
    tVMKIF_LOG_LIMIT evicted;
} srv = {SRV_IDLE,
         {-1, -1},
         {},
         0,
         {},
         PTHREAD_MUTEX_INITIALIZER,
         PTHREAD_MUTEX_INITIALIZER,
         {},
         {},
         NULL,
         NULL,
         {},
         {},
         -1,
         {},
         {"refused local peers", FALSE, 0, 0},
         {"connections closed before registering to make room", FALSE, 0, 0}};

// Indexed by subsystem number, so the order of the rows matters. A base port of -1 means the
// subsystem has no data ports.
static const struct {
    const char* name;
    int base_port;
} kSubs[SUB_MAX] = {
    {"NONE", -1}, {"CTRL", 9000}, {"DTUN", 9001}, {"AG", 9007},   {"AV", 9038},   {"FM", 9039},
    {"FMTX", -1}, {"SCO", 9040},  {"PR", -1},     {"PBS", 9041},  {"FTPS", 9042}, {"DUN", 9043},
    {"HH", 9046}, {"SPP", 9002},  {"TEST", 9047}, {"SAPS", 9048}, {"BTS", 9049},  {"HCIUTILS", -1},
    {"MSE", -1},  {"DM", -1},     {"AVRC", 9114}, {"TAPPET", -1}, {"DBG", -1},
};

const char* dump_subsys(UINT8 sub) {
    return sub < SUB_MAX ? kSubs[sub].name : "INVALID";
}

const char* dump_msg_id(UINT16 id) {
    static const struct {
        UINT16 id;
        const char* name;
    } kIds[] = {
        {0x1001, "VMKIF_REGISTER_SUBSYS_REQ"},
        {0x1002, "VMKIF_REGISTER_SUBSYS_RSP"},
        {0x1003, "VMKIF_UNREGISTER_SUBSYS_REQ"},
        {0x1004, "VMKIF_UNREGISTER_SUBSYS_RSP"},
        {0x1005, "VMKIF_CONNECT_REQ"},
        {0x1006, "VMKIF_CONNECT_RSP"},
        {0x1007, "VMKIF_CONNECT_IND"},
        {0x1008, "VMKIF_DISCONNECT_REQ"},
        {0x1009, "VMKIF_DISCONNECT_RSP"},
        {0x100A, "VMKIF_DISCONNECT_IND"},
        {0x100B, "VMKIF_LISTEN_REQ"},
        {0x100C, "VMKIF_SET_CONFIG"},
        {0x100D, "VMKIF_GET_CONFIG"},
        {0x100E, "VMKIF_DATA_CHAN_IND"},
        {0x100F, "VMKIF_DATA_CH_DISC_IND"},
        {0x1010, "VMKIF_SUBSYSTEM_ATTACHED"},
        {0x1011, "VMKIF_SUBSYSTEM_DETACHED"},
        {0x1012, "VMKIF_CONNECT_IND_ACK"},
        {0x1013, "VMKIF_DISC_RX_BUF_PENDING"},
        {0x1014, "VMKIF_NOTIFY_SLC_ESTABLISHED"},
        {0x1102, "VMKIF_DTUN_METHOD_CALL"},
        {0x1103, "VMKIF_DTUN_SIGNAL_EVT"},
        {0x1163, "VMKIF_TST_SET_TESTMODE"},
        {0x1164, "VMKIF_TST_GET_TST_STATE"},
        {0x1165, "VMKIF_TST_TX_RX_TEST"},
        {0x1166, "VMKIF_TST_SEND_TST_CMD"},
        {0x11A6, "VMKIF_DM_CMD"},
        {0x11EB, "VMKIF_TST_SEND_TST_CMD_RSP"},
        {0x121C, "VMKIF_DM_EVT"},
    };
    for (const auto& e : kIds)
        if (e.id == id) return e.name;
    // One buffer per thread, so threads do not overwrite each other's text. The result holds only
    // until the same thread asks for another unknown id.
    static __thread char unknown[32];
    snprintf(unknown, sizeof unknown, "Unknown message id %d", id);
    return unknown;
}

/* ---- peers --------------------------------------------------------------------------------- */

/* Data channels are accepted on callers' threads too. */
static pthread_mutex_t log_limit_lock = PTHREAD_MUTEX_INITIALIZER;

static void log_limit_flush_locked(tVMKIF_LOG_LIMIT* l, BOOLEAN window_over_only) {
    UINT64 now = platform_monotonic_ms();
    // With window_over_only set, an interval still running is left alone; otherwise it is closed
    // at once, as at shutdown.
    if (!l->open || (window_over_only && now - l->start_ms < VMKIF_REFUSAL_LOG_MS)) return;
    // Fifty refusals in one interval give one full line from the first and "49 more" here; a
    // single one gives no second line.
    if (l->count > 0)
        LOGE("[VMK_IFS] %s: %u more in the last %u ms", l->what, (unsigned)l->count,
             (unsigned)(now - l->start_ms));
    l->count = 0;
    l->open = FALSE;
}

/* Logs the count of an interval that is over (any interval when window_over_only is 0). */
static void log_limit_flush(tVMKIF_LOG_LIMIT* l, BOOLEAN window_over_only) {
    pthread_mutex_lock(&log_limit_lock);
    log_limit_flush_locked(l, window_over_only);
    pthread_mutex_unlock(&log_limit_lock);
}

/* Counts one event; TRUE when it opens an interval and is to be logged in full. */
static BOOLEAN log_limit_hit(tVMKIF_LOG_LIMIT* l) {
    pthread_mutex_lock(&log_limit_lock);
    // An expired interval is closed first, so an event that comes after it opens a new one and is
    // logged in full.
    log_limit_flush_locked(l, TRUE);
    BOOLEAN first = !l->open;
    if (first) {
        l->open = TRUE;
        l->start_ms = platform_monotonic_ms();
    } else {
        l->count++;
    }
    pthread_mutex_unlock(&log_limit_lock);
    return first;
}

/* When the open interval of a limited log ends (UINT64 max when none is open). */
static UINT64 log_limit_deadline(tVMKIF_LOG_LIMIT* l) {
    pthread_mutex_lock(&log_limit_lock);
    // An interval with nothing counted has no line to print, so it does not wake the server
    // thread; the next flush or event after its end closes it.
    UINT64 d = (l->open && l->count > 0) ? l->start_ms + VMKIF_REFUSAL_LOG_MS : ~(UINT64)0;
    pthread_mutex_unlock(&log_limit_lock);
    return d;
}

/* The framework runs as the system user; test tools and the daemon itself may run as root
 * or as the daemon's own user. Anyone else is refused; a flood of them costs a line per
 * interval, not one per attempt. */
static BOOLEAN peer_allowed(int fd) {
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        if (log_limit_hit(&srv.refused))
            LOGE("refused local peer: credentials unknown (%s)", strerror(errno));
        return FALSE;
    }
    uid_t self = geteuid();
    if (cred.uid == 0 || cred.uid == 1000 || cred.uid == 1002 || cred.uid == self) return TRUE;
    if (log_limit_hit(&srv.refused))
        LOGE("refused local peer pid %d uid %u", (int)cred.pid, (unsigned)cred.uid);
    return FALSE;
}

/* ---- small helpers ------------------------------------------------------------------------- */

static void wakeup(void) {
    // select waits on a copy of the watched set, so a descriptor added by another thread goes
    // unnoticed until select returns. One byte on the pair makes it return at once.
    UINT8 b = 1;
    if (srv.wake[1] >= 0) {
        ssize_t w = write(srv.wake[1], &b, 1);
        (void)w;
    }
}

// The caller holds srv.lock, as for unwatch.
static void watch(int fd) {
    if (fd < 0) return;
    FD_SET(fd, &srv.active_set);
    if (fd > srv.max_fd) srv.max_fd = fd;
}

// Must come before the descriptor is closed: once closed, its number can be given to a new
// descriptor, and clearing it then would stop the watching of that one.
static void unwatch(int fd) {
    if (fd >= 0) FD_CLR(fd, &srv.active_set);
}

// Repeats until all n bytes are out, since a stream socket may take only part of them. FALSE can
// follow a partial send. MSG_NOSIGNAL turns a closed peer into an error return rather than a
// SIGPIPE that would end the process.
static BOOLEAN send_full(int fd, const UINT8* p, size_t n, BOOLEAN ext) {
    while (n > 0) {
        ssize_t w = ext ? write(fd, p, n) : send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            LOGE("failed : %s (%d)", strerror(errno), fd);
            return FALSE;
        }
        p += w;
        n -= (size_t)w;
    }
    return TRUE;
}

// Low byte first, so 0x1102 is stored as 02 11; get16 reads it back the same way.
static void put16(UINT8* p, UINT16 v) {
    p[0] = (UINT8)v;
    p[1] = (UINT8)(v >> 8);
}

static UINT16 get16(const UINT8* p) {
    return (UINT16)(p[0] | p[1] << 8);
}

static BOOLEAN sub_valid(UINT8 sub) {
    return sub <= VMKIF_SUB_LAST;
}

int wrp_getport(UINT8 sub, int sub_port) {
    if (!sub_valid(sub) || kSubs[sub].base_port < 0) {
        LOGE("unsupported subsystem : %d", sub);
        return VMKIF_NO_PORT;
    }
    // For example, sub port 2 of AG is 9007 + 2 = 9009.
    return kSubs[sub].base_port + sub_port;
}

static int make_name(char* out, size_t n, int port) {
    // Port 9000 becomes "qntr.bt.vmkif.9000". Clients have to build the same name to connect.
    int r = snprintf(out, n, "qntr.bt.vmkif.%d", port);
    if (r < 0 || r > 97) {
        LOGE("VMKIF_MAKE_LOCAL_SERVER_NAME failed, the name is null or too long!");
        return -1;
    }
    return 0;
}

// Takes the first free slot of the subsystem; the caller holds srv.lock so that two threads cannot
// take the same one. NULL when all 40 are in use.
static tWSOCK* wsock_alloc(UINT8 sub, int handle) {
    if (!sub_valid(sub)) return NULL;
    for (int i = 0; i < WSOCK_PER_SUB; ++i) {
        tWSOCK* w = &srv.wcb[sub][i];
        if (!w->in_use) {
            memset(w, 0, sizeof *w);
            w->in_use = TRUE;
            // The memset left 0 here, which is a valid descriptor number, so "none" has to be set
            // explicitly.
            w->fd = -1;
            w->listen_fd = -1;
            w->sub = sub;
            w->handle = handle;
            w->rx_flow = TRUE;
            return w;
        }
    }
    LOGE("out of wsock blocks");
    return NULL;
}

static void list_remove(tWSOCK** head, tWSOCK* w, BOOLEAN data) {
    // Walks the address of each link rather than the nodes, so removing the head needs no special
    // case. A wsock that is not in the list only has its flag and link cleared.
    for (tWSOCK** pp = head; *pp; pp = data ? &(*pp)->data_next : &(*pp)->lst_next) {
        if (*pp == w) {
            *pp = data ? w->data_next : w->lst_next;
            break;
        }
    }
    if (data) {
        w->in_data_list = FALSE;
        w->data_next = NULL;
    } else {
        w->in_lst_list = FALSE;
        w->lst_next = NULL;
    }
}

static void data_list_add(tWSOCK* w) {
    // A second add would link the wsock to itself or cut the list, so a wsock already linked is
    // left as it is.
    if (w->in_data_list) return;
    w->data_next = srv.data_list;
    srv.data_list = w;
    w->in_data_list = TRUE;
    watch(w->fd);
}

// Unlinks the slot and gives it back, but closes no descriptor: the caller has to do that first.
// The lock is held.
static void wsock_free(tWSOCK* w) {
    if (w->in_data_list) list_remove(&srv.data_list, w, TRUE);
    if (w->in_lst_list) list_remove(&srv.lst_list, w, FALSE);
    w->in_use = FALSE;
    w->sub = SUB_MAX;
}

static tWSOCK* wsock_by_fd(int fd) {
    // Listening wsocks have fd -1, so without this test a lookup of -1 would find one of them.
    if (fd < 0) return NULL;
    for (int s = 0; s < SUB_MAX; ++s)
        for (int i = 0; i < WSOCK_PER_SUB; ++i)
            if (srv.wcb[s][i].in_use && srv.wcb[s][i].fd == fd) return &srv.wcb[s][i];
    return NULL;
}

/* Notifies a subsystem's control handler of a local event (server thread or API caller). */
static void notify(UINT8 sub, int handle, UINT16 id, void* payload) {
    if (!sub_valid(sub)) return;
    LOGI("Notify local event %s", dump_msg_id(id));
    wakeup();
    // The handler runs at once on the calling thread. Payloads are mostly locals of the caller, so
    // the handler must copy them if it needs them later.
    if (srv.sub_cb[sub].ctrl_cback) srv.sub_cb[sub].ctrl_cback(handle, id, (UINT8*)payload);
}

// The handle by which callbacks know a client: its descriptor for a multi-client subsystem,
// otherwise the subsystem number. VMK_IF_CtrlSend resolves it the other way round.
static int sub_handle(UINT8 sub, int client_fd) {
    return (srv.sub_cb[sub].flags & SUB_FLAG_MC) ? client_fd : sub;
}

/* ---- frames -------------------------------------------------------------------------------- */

void vmkif_rx_reset(tVMKIF_RX* rx) {
    rx->have = 0;
    rx->drop = 0;
    rx->declared = 0;
    rx->complete = FALSE;
}

// Bytes still to be skipped after an oversized or abandoned frame do not count, so no frame time
// runs for them.
BOOLEAN vmkif_rx_in_frame(const tVMKIF_RX* rx) {
    return !rx->complete && rx->have > 0;
}

/* Bytes of the frame to hold: the header until it is in, then the header and len. */
static UINT16 rx_need(const tVMKIF_RX* rx) {
    if (rx->have < 4) return 4;
    UINT16 len = get16(rx->buf + 2);
    // vmkif_rx_feed has cut len to the limit by the time four bytes are in, so this is also the
    // bound on what is copied into the buffer.
    return (UINT16)(4 + len);
}

// Consumes input up to the end of one frame and returns how much it used; the caller passes the
// rest in again. With len 10 and 20 bytes at hand it takes 4 for the header and 10 for the body,
// returns 14 and sets ready, leaving 6 for the next call.
int vmkif_rx_feed(tVMKIF_RX* rx, const UINT8* p, int n, BOOLEAN* ready) {
    *ready = FALSE;
    // The finished frame is released only now, so its handler could read it in place. The drop
    // count stays, as those bytes come next in the stream.
    if (rx->complete) {
        rx->complete = FALSE;
        rx->have = 0;
    }
    int used = 0;
    while (used < n) {
        // Skips the rest of a frame that was too long or took too long. Without this, its bytes
        // would be read as the next header.
        if (rx->have == 0 && rx->drop > 0) {
            int k = n - used < rx->drop ? n - used : rx->drop;
            rx->drop = (UINT16)(rx->drop - k);
            used += k;
            continue;
        }
        UINT16 need = rx_need(rx);
        int k = n - used < need - rx->have ? n - used : need - rx->have;
        memcpy(rx->buf + rx->have, p + used, (size_t)k);
        rx->have = (UINT16)(rx->have + k);
        used += k;
        // need is 4 until the header is in, so a copy stops exactly here and this block runs once
        // per frame.
        if (rx->have == 4) {
            // Keeps the length as sent, because the one in the buffer is cut below and the surplus
            // still has to be counted.
            rx->declared = get16(rx->buf + 2);
            if (rx->declared > VMKIF_MAX_PAYLOAD) {
                UINT16 drop = (UINT16)(rx->declared - VMKIF_MAX_PAYLOAD);
                LOGE("[VMK_IFS] ERROR rx pkt size too big, truncate data (%d out of %d)", drop, rx->declared);
                put16(rx->buf + 2, VMKIF_MAX_PAYLOAD);
            }
        }
        // A frame with len 0 is complete as soon as its header is in, since rx_need is then 4.
        if (rx->have >= 4 && rx->have == rx_need(rx)) {
            /* what lies beyond the limit is skipped after the frame is handled */
            rx->drop = rx->declared > VMKIF_MAX_PAYLOAD ? (UINT16)(rx->declared - VMKIF_MAX_PAYLOAD) : 0;
            rx->complete = TRUE;
            *ready = TRUE;
            break;
        }
    }
    return used;
}

// Gives up the frame now partly in. TRUE means the stream can still be followed, because the
// header told where the next frame starts; FALSE means the header was incomplete and that place is
// unknown.
BOOLEAN vmkif_rx_abandon(tVMKIF_RX* rx) {
    if (rx->complete || rx->have == 0) return TRUE;
    if (rx->have < 4) {
        vmkif_rx_reset(rx);
        return FALSE;
    }
    // With 100 bytes declared and 24 in, 20 of them are payload, so 80 more are skipped before the
    // next header is read.
    UINT32 left = (UINT32)rx->declared - (UINT32)(rx->have - 4);
    rx->have = 0;
    rx->drop = (UINT16)left;
    return TRUE;
}

// Frame layout: id, len, sub, payload, with 16-bit little-endian fields. len counts the sub field
// too, so an 8-byte payload gives len 10 and 14 bytes on the wire. Returns 0 when sent, 1 when
// not.
static int send_frame(int fd, UINT8 sub, UINT16 id, const UINT8* payload, UINT16 len) {
    if (len > VMKIF_MAX_PAYLOAD - 2) {
        LOGE("payload of %d bytes is over the frame limit", len);
        return 1;
    }
    UINT8 frame[6 + VMKIF_MAX_PAYLOAD];
    put16(frame, id);
    put16(frame + 2, (UINT16)(len + 2));
    put16(frame + 4, sub);
    if (len) memcpy(frame + 6, payload, len);
    // send_full may need several sends for one frame; the lock keeps another thread's frame from
    // landing in between.
    pthread_mutex_lock(&srv.send_lock);
    // fd is -1 when the subsystem has no client attached; the send then simply reports 1.
    BOOLEAN ok = fd >= 0 && send_full(fd, frame, (size_t)len + 6, FALSE);
    pthread_mutex_unlock(&srv.send_lock);
    return ok ? 0 : 1;
}

static void answer(int fd, UINT16 id, UINT16 result) {
    UINT8 p[2];
    put16(p, result);
    send_frame(fd, SUB_CTRL, id, p, 2);
}

int VMK_IF_CtrlSend(int handle, UINT8 sub, UINT16 id, const UINT8* payload, UINT16 len) {
    if (!sub_valid(sub)) {
        LOGE("invalid subsystem %d", sub);
        return 0;
    }
    int fd;
    // sub goes into the frame and its flag decides how handle is read; handle picks the
    // connection. A tunnel signal carries SUB_CTRL with the DTUN handle, so it goes out on the
    // DTUN client's connection.
    if (srv.sub_cb[sub].flags & SUB_FLAG_MC)
        fd = handle;
    else
        fd = (handle >= 0 && handle < SUB_MAX) ? srv.sub_cb[handle].fd : -1;
    LOGI("[VMK_IFS CTRL] send %s (%s) %d pbytes (hdl %d)", dump_msg_id(id), dump_subsys(sub), len, fd);
    return send_frame(fd, sub, id, payload, len);
}

int VMK_IF_SendMsgNoParams(int handle, UINT8 sub, UINT16 id) {
    if (!sub_valid(sub)) {
        LOGE("invalid subsystem %d", sub);
        return 1;
    }
    return VMK_IF_CtrlSend(handle, sub, id, NULL, 0);
}

// Payload of 8 bytes: the six address bytes in the order given, then the value.
static int send_bd_value(int handle, UINT8 sub, UINT16 id, const BD_ADDR bd, UINT16 value) {
    UINT8 p[8];
    memcpy(p, bd, 6);
    put16(p + 6, value);
    return VMK_IF_CtrlSend(handle, sub, id, p, 8);
}

static int send_two(int handle, UINT8 sub, UINT16 id, UINT16 a, UINT16 b) {
    UINT8 p[4];
    put16(p, a);
    put16(p + 2, b);
    return VMK_IF_CtrlSend(handle, sub, id, p, 4);
}

// The value followed by six zero bytes, which makes the payload as long as that of send_bd_value.
static int send_value_padded(int handle, UINT8 sub, UINT16 id, UINT16 value) {
    UINT8 p[8] = {0};
    put16(p, value);
    return VMK_IF_CtrlSend(handle, sub, id, p, 8);
}

int VMKIF_AG_ConnectReq(int h, const BD_ADDR bd, UINT16 v) {
    return send_bd_value(h, SUB_AG, VMKIF_CONNECT_REQ, bd, v);
}
int VMKIF_AG_ConnectRsp(int h, UINT16 a, UINT16 b) {
    return send_two(h, SUB_AG, VMKIF_CONNECT_RSP, a, b);
}
int VMKIF_AG_ConnectInd(int h, const BD_ADDR bd, UINT16 v) {
    return send_bd_value(h, SUB_AG, VMKIF_CONNECT_IND, bd, v);
}
int VMKIF_AG_DisconnectRsp(int h, UINT16 v) {
    return send_value_padded(h, SUB_AG, VMKIF_DISCONNECT_RSP, v);
}
int VMKIF_AG_DisconnectInd(int h, UINT16 v) {
    return send_value_padded(h, SUB_AG, VMKIF_DISCONNECT_IND, v);
}
int VMKIF_SCO_ConnectRsp(int h, UINT16 a, UINT16 b) {
    return send_two(h, SUB_SCO, VMKIF_CONNECT_RSP, a, b);
}
int VMKIF_ConnectRsp(int h, UINT8 sub, UINT16 a, UINT16 b) {
    return send_two(h, sub, VMKIF_CONNECT_RSP, a, b);
}

/* ---- subsystems ---------------------------------------------------------------------------- */

static void sub_clear(UINT8 sub) {
    tVMKIF_SUB_CB* cb = &srv.sub_cb[sub];
    memset(cb, 0, sizeof *cb);
    // Zero from the memset would pass for an open descriptor, so the empty entries are set to -1.
    cb->fd = -1;
    for (int i = 0; i < VMKIF_MC_CLIENTS; ++i) cb->mc_fd[i] = -1;
    cb->sub = SUB_NONE;
}

static int register_sub(UINT8 sub, tVMKIF_DATA_CBACK d, tVMKIF_CTRL_CBACK c, BOOLEAN mc) {
    if (!sub_valid(sub)) {
        LOGE("invalid subsystem %d", sub);
        return -1;
    }
    tVMKIF_SUB_CB* cb = &srv.sub_cb[sub];
    // A subsystem has one owner at a time: a second registration gets 1 and leaves the first
    // untouched.
    if (cb->sub != SUB_NONE || cb->ctrl_cback || cb->data_cback) {
        LOGE("register failed");
        return 1;
    }
    cb->data_cback = d;
    cb->ctrl_cback = c;
    cb->fd = -1;
    for (int i = 0; i < VMKIF_MC_CLIENTS; ++i) cb->mc_fd[i] = -1;
    cb->flags = mc ? SUB_FLAG_MC : 0;
    // Written after the callbacks, because client_register takes this field as the sign that the
    // subsystem accepts clients.
    cb->sub = sub;
    LOGI("registered subsystem %s", dump_subsys(sub));
    return 0;
}

int VMK_IF_RegisterSubSystem(int* handle, UINT8 sub, tVMKIF_DATA_CBACK d, tVMKIF_CTRL_CBACK c) {
    int r = register_sub(sub, d, c, FALSE);
    if (r < 0) return 0;
    if (r == 0 && handle) *handle = sub;
    return r;
}

int VMK_IF_RegisterSubSystemMultiClnt(UINT8 sub, tVMKIF_DATA_CBACK d, tVMKIF_CTRL_CBACK c) {
    int r = register_sub(sub, d, c, TRUE);
    return r < 0 ? 0 : r;
}

int VMK_IF_UnregisterSubSystem(UINT8 sub) {
    if (!sub_valid(sub)) {
        LOGE("invalid subsystem %d", sub);
        return 0;
    }
    tVMKIF_SUB_CB* cb = &srv.sub_cb[sub];
    if (!cb->ctrl_cback && !cb->data_cback) {
        LOGE("unregister failed");
        return 1;
    }
    // The client is forgotten here but not closed. Its connection entry still holds the
    // descriptor, which is closed when the client leaves or the server stops.
    cb->fd = -1;
    cb->sub = SUB_NONE;
    cb->ctrl_cback = NULL;
    cb->data_cback = NULL;
    return 0;
}

/* ---- data channels ------------------------------------------------------------------------- */

static int listen_on(tWSOCK* w, int port) {
    char name[128];
    if (make_name(name, sizeof name, port) != 0) return -1;
    int s = socket_local_server(name, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    if (s < 0) {
        LOGE("listen failed (%s)", strerror(errno));
        return -1;
    }
    w->listen_fd = s;
    w->port = port;
    return 0;
}

// Ends the waiting listeners of a subsystem, once one of them has got its connection or a client
// has detached. The caller holds srv.lock.
static void close_listeners_of(UINT8 sub) {
    for (tWSOCK* w = srv.lst_list; w;) {
        // Read before the removal below, which clears the link.
        tWSOCK* next = w->lst_next;
        if (w->sub == sub) {
            unwatch(w->listen_fd);
            close(w->listen_fd);
            w->listen_fd = -1;
            list_remove(&srv.lst_list, w, FALSE);
            if (w->fd < 0) wsock_free(w);
        }
        w = next;
    }
}

/* A wsock listening on the subsystem's port; returned with the lock held, or NULL. */
static tWSOCK* new_listener(int handle, UINT8 sub, UINT16 sub_port) {
    int port = wrp_getport(sub, sub_port);
    if (port == VMKIF_NO_PORT) return NULL;
    pthread_mutex_lock(&srv.lock);
    tWSOCK* w = wsock_alloc(sub, handle);
    if (w == NULL || listen_on(w, port) != 0) {
        if (w) wsock_free(w);
        // On failure the lock is released here, so a caller that gets NULL must not unlock.
        pthread_mutex_unlock(&srv.lock);
        return NULL;
    }
    return w;
}

// Returns without waiting. The server thread accepts the connection later and reports it with
// VMKIF_DATA_CHAN_IND.
int VMK_IF_SetupListener(int handle, UINT8 sub, UINT16 sub_port) {
    tWSOCK* w = new_listener(handle, sub, sub_port);
    if (w == NULL) return 1;
    w->lst_next = srv.lst_list;
    srv.lst_list = w;
    w->in_lst_list = TRUE;
    watch(w->listen_fd);
    pthread_mutex_unlock(&srv.lock);
    wakeup();
    return 0;
}

/* Makes an accepted connection the wsock's data channel and tells the subsystem. */
static void announce_channel(tWSOCK* w, int fd) {
    w->fd = fd;
    LOGI("[DATA] Connected (%d) [%s]", fd, dump_subsys(w->sub));
    // Port 9009 of AG is reported as sub port 9009 - 9007 = 2.
    tVMKIF_DATA_CHAN_IND ind = {(UINT16)(w->port - kSubs[w->sub].base_port), fd};
    pthread_mutex_lock(&srv.lock);
    // Without a data callback nobody would take the bytes, so the channel is not watched and
    // reading is left to the holder of the descriptor.
    if (srv.sub_cb[w->sub].data_cback) data_list_add(w);
    pthread_mutex_unlock(&srv.lock);
    notify(w->sub, w->handle, VMKIF_DATA_CHAN_IND, &ind);
}

// Blocks the calling thread until one peer connects. The wsock is not put in the listener list, so
// the server thread does not accept on it as well.
int VMK_IF_WaitForDataChan(int* fd, int handle, UINT8 sub, UINT16 sub_port) {
    tWSOCK* w = new_listener(handle, sub, sub_port);
    if (w == NULL) return 1;
    // accept may wait for long, and the server thread needs this lock on each turn of its loop.
    pthread_mutex_unlock(&srv.lock);
    int a;
    do {
        a = accept(w->listen_fd, NULL, NULL);
    } while (a < 0 && errno == EINTR);
    close(w->listen_fd);
    w->listen_fd = -1;
    // A refused peer ends the wait with 1; there is no second accept, as the listener is already
    // closed.
    if (a < 0 || !peer_allowed(a)) {
        if (a >= 0) close(a);
        LOGE("accept failed (%s)", strerror(errno));
        pthread_mutex_lock(&srv.lock);
        wsock_free(w);
        pthread_mutex_unlock(&srv.lock);
        return 1;
    }
    announce_channel(w, a);
    pthread_mutex_lock(&srv.lock);
    close_listeners_of(sub);
    pthread_mutex_unlock(&srv.lock);
    *fd = a;
    return 0;
}

// Connects to a port where the peer listens. The descriptor is returned directly, so no
// VMKIF_DATA_CHAN_IND is sent; on failure nothing stays open.
int VMK_IF_ConnectDatapath(int handle, int* fd, UINT8 sub, UINT16 sub_port) {
    int port = wrp_getport(sub, sub_port);
    char name[128];
    if (port == VMKIF_NO_PORT || make_name(name, sizeof name, port) != 0) return 1;
    int s = socket_local_client(name, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    if (s < 0) {
        LOGE("connect failed (%s)", strerror(errno));
        return 1;
    }
    pthread_mutex_lock(&srv.lock);
    tWSOCK* w = wsock_alloc(sub, handle);
    if (w == NULL) {
        pthread_mutex_unlock(&srv.lock);
        close(s);
        return 1;
    }
    w->fd = s;
    w->port = port;
    if (srv.sub_cb[sub].data_cback) data_list_add(w);
    pthread_mutex_unlock(&srv.lock);
    wakeup();
    *fd = s;
    return 0;
}

// Takes over a descriptor opened elsewhere. After success the server closes it when the channel
// ends; when 1 is returned it still belongs to the caller.
int VMK_IF_AttachExtFd(int handle, int fd, UINT8 sub, UINT16 sub_port) {
    if (fd < 0) return 1;
    pthread_mutex_lock(&srv.lock);
    tWSOCK* w = wsock_alloc(sub, handle);
    if (w) {
        w->ext = TRUE;
        w->port = wrp_getport(sub, sub_port);
    }
    pthread_mutex_unlock(&srv.lock);
    if (w == NULL) return 1;
    announce_channel(w, fd);
    return 0;
}

int VMK_IF_CancelListener(int handle, UINT8 sub, UINT16 sub_port) {
    int port = wrp_getport(sub, sub_port);
    pthread_mutex_lock(&srv.lock);
    for (tWSOCK* w = srv.lst_list; w; w = w->lst_next) {
        if (w->sub == sub && w->port == port) {
            list_remove(&srv.lst_list, w, FALSE);
            unwatch(w->listen_fd);
            if (w->listen_fd >= 0) close(w->listen_fd);
            if (w->fd >= 0) {
                unwatch(w->fd);
                close(w->fd);
            }
            // This clears the link the loop would follow, so the function has to return after the
            // first match.
            wsock_free(w);
            pthread_mutex_unlock(&srv.lock);
            wakeup();
            return 0;
        }
    }
    pthread_mutex_unlock(&srv.lock);
    LOGE("[VMK_IFS] subport not found");
    return 1;
}

/* Closes a data channel: out of the data list and the watched set, descriptor closed. */
static void close_channel(tWSOCK* w) {
    unwatch(w->fd);
    if (w->fd >= 0) close(w->fd);
    w->fd = -1;
    wsock_free(w);
}

// Closes a channel at the subsystem's own request, so no VMKIF_DATA_CH_DISC_IND follows. Only a
// supplied buffer that got no data is reported.
int VMK_IF_DisconnectDatapath(int fd) {
    pthread_mutex_lock(&srv.lock);
    tWSOCK* w = wsock_by_fd(fd);
    if (w == NULL) {
        pthread_mutex_unlock(&srv.lock);
        LOGE("wsock not found, already disconnected ?");
        return 1;
    }
    w->rx_flow = FALSE;
    UINT8 sub = w->sub;
    int handle = w->handle;
    // Copied while the slot is still held; once it is freed, another thread may take and clear it.
    tVMKIF_RX_BUF_PENDING pend = {fd, w->rx_buf, w->rx_size};
    BOOLEAN pending = w->rx_pending;
    w->rx_pending = FALSE;
    close_channel(w);
    pthread_mutex_unlock(&srv.lock);
    // Sent after the unlock, because the handler may call functions that take the same lock.
    if (pending) notify(sub, handle, VMKIF_DISC_RX_BUF_PENDING, &pend);
    wakeup();
    return 0;
}

// With the flow off the channel is not watched, so unread bytes stay in the kernel and the sender
// is held back once the socket buffer is full.
int VMK_IF_SetupRxFlow(int fd, BOOLEAN on) {
    pthread_mutex_lock(&srv.lock);
    tWSOCK* w = wsock_by_fd(fd);
    if (w == NULL) {
        pthread_mutex_unlock(&srv.lock);
        return 1;
    }
    // Compares truth values, since a BOOLEAN may hold any non-zero number; asking for the state
    // already set changes nothing.
    if ((on != 0) != (w->rx_flow != 0)) {
        w->rx_flow = on ? TRUE : FALSE;
        if (on) {
            data_list_add(w);
        } else if (w->in_data_list) {
            list_remove(&srv.data_list, w, TRUE);
            unwatch(w->fd);
        }
    }
    pthread_mutex_unlock(&srv.lock);
    wakeup();
    return 0;
}

// Later reads on the channel go straight into this buffer, so it must stay valid until it is
// replaced or the channel is closed.
int VMK_IF_SetupRxBuf(int fd, UINT8* buf, int size) {
    pthread_mutex_lock(&srv.lock);
    tWSOCK* w = wsock_by_fd(fd);
    if (w) {
        w->rx_buf = buf;
        w->rx_size = size;
        w->rx_pending = TRUE;
    }
    pthread_mutex_unlock(&srv.lock);
    return w ? 0 : 1;
}

UINT8* VMK_IF_GetRxBuf(int fd) {
    pthread_mutex_lock(&srv.lock);
    tWSOCK* w = wsock_by_fd(fd);
    UINT8* b = w ? w->rx_buf : NULL;
    pthread_mutex_unlock(&srv.lock);
    if (w == NULL) LOGE("VMK_IF_GetRxBuf: unknown fd %d", fd);
    return b;
}

int VMK_IF_SendData(int fd, const UINT8* p, int count) {
    pthread_mutex_lock(&srv.lock);
    tWSOCK* w = wsock_by_fd(fd);
    // Only the lookup is under the lock. The send may block on a slow peer, and holding the lock
    // meanwhile would stall the server thread.
    BOOLEAN ext = w ? w->ext : FALSE;
    pthread_mutex_unlock(&srv.lock);
    if (w == NULL || count < 0) return 1;
    return send_full(fd, p, (size_t)count, ext) ? 0 : 1;
}

int wrp_alloc_dynamicport(UINT8 sub, int owner) {
    if (sub != SUB_BTS) {
        LOGE("subsystem [%s] does not support dynamic port mapping", dump_subsys(sub));
        return -1;
    }
    pthread_mutex_lock(&srv.lock);
    for (int i = 0; i < VMKIF_BTS_DYN_PORTS; ++i) {
        if (srv.dyn_ports[i] == 0) {
            // Owner 0 is stored as 1, because 0 would leave the port marked free and it would be
            // given out twice.
            srv.dyn_ports[i] = owner ? owner : 1;
            pthread_mutex_unlock(&srv.lock);
            LOGI("allocated port %d (s:%d) (sub %d)", VMKIF_BTS_DYN_BASE + i, owner, sub);
            return VMKIF_BTS_DYN_BASE + i;
        }
    }
    pthread_mutex_unlock(&srv.lock);
    return -1;
}

int wrp_free_dynamicport(UINT8 sub, int port) {
    if (sub != SUB_BTS) {
        LOGE("subsystem does not support dynamic port mapping");
        return -1;
    }
    // A port outside the dynamic range is ignored and still answered with 0, so a caller may pass
    // a fixed port.
    if (port >= VMKIF_BTS_DYN_BASE && port < VMKIF_BTS_DYN_BASE + VMKIF_BTS_DYN_PORTS) {
        pthread_mutex_lock(&srv.lock);
        srv.dyn_ports[port - VMKIF_BTS_DYN_BASE] = 0;
        pthread_mutex_unlock(&srv.lock);
    }
    return 0;
}

/* ---- the server thread --------------------------------------------------------------------- */

static tVMKIF_CONN* conn_by_fd(int fd) {
    for (int i = 0; i < VMKIF_MAX_CONN; ++i)
        if (srv.conn[i].state != CONN_FREE && srv.conn[i].fd == fd) return &srv.conn[i];
    return NULL;
}

// Does not close the descriptor, which the caller does beforehand. The receive state is reset so
// that the next client starts at a frame boundary.
static void conn_free(tVMKIF_CONN* c) {
    c->state = CONN_FREE;
    c->fd = -1;
    c->timing = FALSE;
    vmkif_rx_reset(&c->rx);
}

/* Closes a connection that never registered. */
static void conn_drop_pending(tVMKIF_CONN* c) {
    LOGE("Client registration failed, disconnecting socket... (%d)", c->fd);
    pthread_mutex_lock(&srv.lock);
    unwatch(c->fd);
    pthread_mutex_unlock(&srv.lock);
    close(c->fd);
    conn_free(c);
}

// Takes an attached client off its subsystem, closes the connection and tells the control handler.
// It takes srv.lock itself, so the caller must not hold it.
static void detach(UINT8 sub, int fd) {
    LOGI("########  Detached client subsystem (%s) fd %d ########", dump_subsys(sub), fd);
    tVMKIF_SUB_CB* cb = &srv.sub_cb[sub];
    pthread_mutex_lock(&srv.lock);
    if (cb->flags & SUB_FLAG_MC) {
        int i = 0;
        while (i < VMKIF_MC_CLIENTS && cb->mc_fd[i] != fd) ++i;
        if (i == VMKIF_MC_CLIENTS) {
            LOGE("find failed (%d)", fd);
            LOGE("invalid ctrl fd %d (sub %d)", fd, sub);
            /* its subsystem was unregistered meanwhile: the connection still goes */
            tVMKIF_CONN* c = conn_by_fd(fd);
            if (c) {
                unwatch(fd);
                close(fd);
                conn_free(c);
            }
            pthread_mutex_unlock(&srv.lock);
            return;
        }
        cb->mc_fd[i] = -1;
    } else {
        cb->fd = -1;
    }
    unwatch(fd);
    close(fd);
    close_listeners_of(sub);
    pthread_mutex_unlock(&srv.lock);
    tVMKIF_CONN* c = conn_by_fd(fd);
    // Freed before the notification, so a handler that looks at the connections no longer finds
    // this one.
    if (c) conn_free(c);
    // The descriptor is closed by now; the number only tells the handler which client left.
    INT32 d = fd;
    notify(sub, sub_handle(sub, fd), VMKIF_SUBSYSTEM_DETACHED, &d);
}

static void conn_service(tVMKIF_CONN* c, int rounds);

/* Reads what a holder of a subsystem has sent, so that a client that closed (or left) is
 * released before a new registration for its subsystem is judged. */
static void settle_holder(int fd) {
    tVMKIF_CONN* c = fd >= 0 ? conn_by_fd(fd) : NULL;
    // At most 64 reads of 2048 bytes, 131072 in all. The test for an attached connection also
    // keeps this from recursing, as serving a pending one would lead back into client_register.
    if (c && c->state == CONN_ATTACHED) conn_service(c, 64);
}

/* Judges a complete registration frame; FALSE when the connection was refused (and the
 * answer sent). */
static BOOLEAN client_register(tVMKIF_CONN* c) {
    int fd = c->fd;
    UINT16 id = get16(c->rx.buf);
    UINT16 len = get16(c->rx.buf + 2);
    /* A frame too short to hold its sub field names no subsystem. */
    UINT16 sub = len >= 2 ? get16(c->rx.buf + 4) : (UINT16)SUB_MAX;
    if (id != VMKIF_REGISTER_SUBSYS_REQ) {
        LOGE("error : protocol error [%x]", id);
        answer(fd, VMKIF_REGISTER_SUBSYS_RSP, VMKIF_REG_PROTOCOL_ERROR);
        return FALSE;
    }
    // Tested on the full 16 bits before the value is narrowed: 258 cut to 8 bits would pass as
    // subsystem 2.
    if (sub > VMKIF_SUB_LAST) {
        LOGE("error : invalid sub system");
        answer(fd, VMKIF_REGISTER_SUBSYS_RSP, VMKIF_REG_INVALID_SUBSYS);
        return FALSE;
    }
    tVMKIF_SUB_CB* cb = &srv.sub_cb[sub];
    if (cb->sub == SUB_NONE) {
        LOGE("error : subsystem not registered");
        answer(fd, VMKIF_REGISTER_SUBSYS_RSP, VMKIF_REG_NOT_REGISTERED);
        return FALSE;
    }
    // Only when no place is free are the present holders read, so that one that has already closed
    // gives up its place before the answer is decided.
    if (cb->flags & SUB_FLAG_MC) {
        int i = 0;
        while (i < VMKIF_MC_CLIENTS && cb->mc_fd[i] != -1) ++i;
        if (i == VMKIF_MC_CLIENTS)
            for (int k = 0; k < VMKIF_MC_CLIENTS; ++k) settle_holder(cb->mc_fd[k]);
    } else if (cb->fd != -1) {
        settle_holder(cb->fd);
    }
    pthread_mutex_lock(&srv.lock);
    // Looked up again, since settling may have freed a place; the place is taken under the lock.
    BOOLEAN busy = FALSE;
    if (cb->flags & SUB_FLAG_MC) {
        int i = 0;
        while (i < VMKIF_MC_CLIENTS && cb->mc_fd[i] != -1) ++i;
        if (i == VMKIF_MC_CLIENTS) {
            LOGE("no available handles");
            busy = TRUE;
        } else {
            cb->mc_fd[i] = fd;
        }
    } else if (cb->fd != -1) {
        busy = TRUE;
    } else {
        cb->fd = fd;
    }
    pthread_mutex_unlock(&srv.lock);
    if (busy) {
        LOGE("error : subsystem busy");
        answer(fd, VMKIF_REGISTER_SUBSYS_RSP, VMKIF_REG_BUSY);
        return FALSE;
    }
    c->state = CONN_ATTACHED;
    c->sub = (UINT8)sub;
    LOGI("######## Attached client subsystem %s (%d) ########", dump_subsys((UINT8)sub), sub);
    // For a multi-client subsystem the handle is the new descriptor, which its handler can learn
    // only from this event. What the handler sends from here reaches the client ahead of the
    // registration answer.
    if (cb->flags & SUB_FLAG_MC) {
        INT32 d = fd;
        notify((UINT8)sub, fd, VMKIF_SUBSYSTEM_ATTACHED, &d);
    }
    answer(fd, VMKIF_REGISTER_SUBSYS_RSP, VMKIF_REG_SUCCESS);
    return TRUE;
}

/* Handles a complete frame of an attached connection; FALSE when it detached. */
static BOOLEAN ctrl_frame(tVMKIF_CONN* c) {
    // Copied because a handler may detach the client, and the entry is then cleared.
    UINT8 own_sub = c->sub;
    int fd = c->fd;
    UINT16 id = get16(c->rx.buf);
    UINT16 len = get16(c->rx.buf + 2);
    UINT16 sub = len >= 2 ? get16(c->rx.buf + 4) : (UINT16)SUB_MAX;
    if (id == VMKIF_UNREGISTER_SUBSYS_REQ) {
        /* A connection leaves only its own subsystem. */
        if (sub != own_sub) {
            LOGE("unregistration of %s refused on a %s connection",
                 dump_subsys((UINT8)(sub < SUB_MAX ? sub : (UINT16)SUB_MAX)), dump_subsys(own_sub));
            answer(fd, VMKIF_UNREGISTER_SUBSYS_RSP, VMKIF_UNREG_NOT_REGISTERED);
            return TRUE;
        }
        // The answer has to go out first, since detach closes the socket.
        answer(fd, VMKIF_UNREGISTER_SUBSYS_RSP, VMKIF_REG_SUCCESS);
        detach(own_sub, fd);
        return FALSE;
    }
    // The handler is given the bytes after the sub field; a shorter frame would leave it with what
    // an earlier frame left in the buffer. The connection stays open.
    if (len < 2) {
        LOGE("frame of %s too short (%d bytes)", dump_msg_id(id), len);
        return TRUE;
    }
    // Dispatch follows the subsystem the connection registered for, not the sub field of the
    // frame. No length is passed on, so a handler that needs it reads it from the header in front
    // of the payload, as dtun_receive_msg does.
    if (srv.sub_cb[own_sub].ctrl_cback)
        srv.sub_cb[own_sub].ctrl_cback(sub_handle(own_sub, fd), id, c->rx.buf + 6);
    /* the handler may have closed the client (a subsystem shutting down) */
    return c->state == CONN_ATTACHED && c->fd == fd;
}

/* The stream of a connection ended or failed. */
static void conn_lost(tVMKIF_CONN* c) {
    if (c->state == CONN_PENDING)
        conn_drop_pending(c);
    else
        detach(c->sub, c->fd);
}

/* Reads what the connection has, at most `rounds` reads, and handles every frame that
 * completes; never waits for more. */
static void conn_service(tVMKIF_CONN* c, int rounds) {
    UINT8 tmp[2048];
    int fd = c->fd;
    for (int r = 0; r < rounds; ++r) {
        // The socket itself stays blocking for sends; the flag keeps just this read from waiting.
        ssize_t n = recv(fd, tmp, sizeof tmp, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // 0 means that the peer closed its end; other errors end the connection in the same way.
        if (n <= 0) {
            conn_lost(c);
            return;
        }
        int off = 0;
        // One read may bring several frames or only part of one, so the input is fed until it is
        // used up.
        while (off < (int)n) {
            BOOLEAN ready = FALSE;
            off += vmkif_rx_feed(&c->rx, tmp + off, (int)n - off, &ready);
            if (!ready) {
                // The time runs from the first read that left the frame unfinished. Later bytes do
                // not restart it, so sending slowly does not extend it.
                if (!c->timing && vmkif_rx_in_frame(&c->rx)) {
                    c->timing = TRUE;
                    c->frame_ms = platform_monotonic_ms();
                }
                continue;
            }
            c->timing = FALSE;
            // The first frame has to be the registration. Frames that follow it in the same read
            // are already handled as those of an attached client.
            if (c->state == CONN_PENDING) {
                if (!client_register(c)) {
                    conn_drop_pending(c);
                    return;
                }
            } else if (!ctrl_frame(c)) {
                return;
            }
            // A handler may have closed this client, and the entry may be free or hold another
            // one; the rest of tmp is then dropped.
            if (c->state == CONN_FREE || c->fd != fd) return;
        }
    }
}

/* Closes connections that did not register in their time and drops frames that did not
 * complete in theirs. Returns the next such deadline (UINT64 max when none). */
static UINT64 conn_deadlines(void) {
    UINT64 now = platform_monotonic_ms(), next = ~(UINT64)0;
    for (int i = 0; i < VMKIF_MAX_CONN; ++i) {
        tVMKIF_CONN* c = &srv.conn[i];
        if (c->state == CONN_PENDING) {
            if (now - c->accepted_ms >= VMKIF_REG_TIME_MS) {
                LOGE("[CTRL] Client (%d) did not register within %d ms", c->fd, VMKIF_REG_TIME_MS);
                conn_drop_pending(c);
                continue;
            }
            if (c->accepted_ms + VMKIF_REG_TIME_MS < next) next = c->accepted_ms + VMKIF_REG_TIME_MS;
        } else if (c->state == CONN_ATTACHED && c->timing) {
            if (now - c->frame_ms >= VMKIF_FRAME_TIME_MS) {
                LOGE(
                    "[VMK_IFS] frame %s of %s (fd %d) not complete within %d ms: dropped (%d of %d bytes in)",
                    c->rx.have >= 4 ? dump_msg_id(get16(c->rx.buf)) : "(header incomplete)",
                    dump_subsys(c->sub), c->fd, VMKIF_FRAME_TIME_MS, c->rx.have > 4 ? c->rx.have - 4 : 0,
                    c->rx.have >= 4 ? c->rx.declared : -1);
                // The skipped remainder is not timed; the time starts again with the next
                // unfinished frame.
                c->timing = FALSE;
                /* without its header the stream cannot be followed any more */
                if (!vmkif_rx_abandon(&c->rx)) detach(c->sub, c->fd);
                continue;
            }
            if (c->frame_ms + VMKIF_FRAME_TIME_MS < next) next = c->frame_ms + VMKIF_FRAME_TIME_MS;
        }
    }
    return next;
}

/* Takes a new control connection; the oldest one still registering makes room when the
 * table is full, so idle connections never lock the framework out. */
static void ctrl_accept(int c) {
    // FD_SET on a number this high would write past the end of the set.
    if (c >= FD_SETSIZE) {
        LOGE("[CTRL] Client (%d) refused: descriptor beyond the watched set", c);
        close(c);
        return;
    }
    if (!peer_allowed(c)) {
        close(c);
        return;
    }
    LOGI("[CTRL] Client connected (%d)", c);
    tVMKIF_CONN* slot = NULL;
    tVMKIF_CONN* oldest = NULL;
    // Stops at the first free entry, so the oldest pending connection matters only when none is
    // free. Attached clients are not considered for closing.
    for (int i = 0; i < VMKIF_MAX_CONN && slot == NULL; ++i) {
        tVMKIF_CONN* k = &srv.conn[i];
        if (k->state == CONN_FREE)
            slot = k;
        else if (k->state == CONN_PENDING && (oldest == NULL || k->accepted_ms < oldest->accepted_ms))
            oldest = k;
    }
    if (slot == NULL && oldest != NULL) {
        if (log_limit_hit(&srv.evicted))
            LOGE("[CTRL] too many connections registering: closing the oldest (%d)", oldest->fd);
        conn_drop_pending(oldest);
        // conn_drop_pending has just freed this entry, so it can be filled at once.
        slot = oldest;
    }
    if (slot == NULL) {
        LOGE("Client registration failed, disconnecting socket... (%d)", c);
        close(c);
        return;
    }
    /* a client that stops reading cannot hold a sender for long */
    struct timeval tv = {1, 0};
    setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    slot->state = CONN_PENDING;
    slot->fd = c;
    slot->sub = SUB_NONE;
    slot->timing = FALSE;
    slot->accepted_ms = platform_monotonic_ms();
    vmkif_rx_reset(&slot->rx);
    pthread_mutex_lock(&srv.lock);
    // No wakeup is needed: this runs on the server thread, which copies the set again before its
    // next select.
    watch(c);
    pthread_mutex_unlock(&srv.lock);
}

static void data_receive(tWSOCK* w) {
    if (!w->rx_flow) LOGE("warning : received data although flow is off");
    UINT8* buf = srv.shared_rx;
    int size = SHARED_RX_SIZE;
    BOOLEAN dedicated = w->rx_buf != NULL;
    if (dedicated) {
        buf = w->rx_buf;
        size = w->rx_size;
        if (size == 0) LOGE("warning : dedicated rx buf is set to 0 bytes");
    }
    ssize_t n;
    do {
        n = w->ext ? read(w->fd, buf, (size_t)size) : recv(w->fd, buf, (size_t)size, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // Nothing to read after all, which is no reason to close the channel.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n > 0) {
        // Cleared before the callback, because the callback may supply the next buffer, and its
        // pending mark must not be lost.
        if (dedicated) w->rx_pending = FALSE;
        if (srv.sub_cb[w->sub].data_cback) srv.sub_cb[w->sub].data_cback(w->fd, buf, (int)n);
        return;
    }
    if (n == 0)
        LOGI("[DATA] Channel disconnected [%s]", dump_subsys(w->sub));
    else
        LOGE("[DATA] Read error (%s)", strerror(errno));
    // Copied before the close, as freeing the slot sets its sub to SUB_MAX.
    UINT8 sub = w->sub;
    int handle = w->handle, fd = w->fd;
    if (w->rx_pending) {
        tVMKIF_RX_BUF_PENDING pend = {fd, w->rx_buf, w->rx_size};
        w->rx_pending = FALSE;
        // The unused buffer goes back to its owner before the disconnect is reported.
        notify(sub, handle, VMKIF_DISC_RX_BUF_PENDING, &pend);
    }
    tVMKIF_DATA_CHAN_IND ind = {(UINT16)(w->port - kSubs[sub].base_port), fd};
    pthread_mutex_lock(&srv.lock);
    close_channel(w);
    pthread_mutex_unlock(&srv.lock);
    notify(sub, handle, VMKIF_DATA_CH_DISC_IND, &ind);
}

// Turns the listening wsock itself into the data channel, so each listener serves one connection.
static void listener_accept(tWSOCK* w) {
    LOGI("[DATA] Incoming connection on [%s] (%d)", dump_subsys(w->sub), w->listen_fd);
    int a;
    do {
        a = accept(w->listen_fd, NULL, NULL);
    } while (a < 0 && errno == EINTR);
    if (a < 0) {
        LOGE("accept failed (%s)", strerror(errno));
        return;
    }
    // A refused peer does not use up the listener; it stays open for the next one.
    if (!peer_allowed(a)) {
        close(a);
        return;
    }
    pthread_mutex_lock(&srv.lock);
    list_remove(&srv.lst_list, w, FALSE);
    unwatch(w->listen_fd);
    close(w->listen_fd);
    w->listen_fd = -1;
    pthread_mutex_unlock(&srv.lock);
    // Saved because the handler told of the channel may close it at once, which resets the sub of
    // the slot.
    UINT8 sub = w->sub;
    announce_channel(w, a);
    pthread_mutex_lock(&srv.lock);
    close_listeners_of(sub);
    pthread_mutex_unlock(&srv.lock);
}

// Closes data channels and listeners without telling their subsystems, then detaches each client
// with its event, then closes connections still registering or left without a subsystem.
static void close_all(void) {
    pthread_mutex_lock(&srv.lock);
    while (srv.data_list) close_channel(srv.data_list);
    while (srv.lst_list) {
        tWSOCK* w = srv.lst_list;
        list_remove(&srv.lst_list, w, FALSE);
        unwatch(w->listen_fd);
        close(w->listen_fd);
        wsock_free(w);
    }
    // Released here because detach and conn_drop_pending take the lock themselves.
    pthread_mutex_unlock(&srv.lock);
    for (int s = 0; s < SUB_MAX; ++s) {
        tVMKIF_SUB_CB* cb = &srv.sub_cb[s];
        if (cb->fd >= 0) detach((UINT8)s, cb->fd);
        for (int i = 0; i < VMKIF_MC_CLIENTS; ++i)
            if (cb->mc_fd[i] >= 0) detach((UINT8)s, cb->mc_fd[i]);
    }
    for (int i = 0; i < VMKIF_MAX_CONN; ++i) {
        tVMKIF_CONN* c = &srv.conn[i];
        if (c->state == CONN_PENDING)
            conn_drop_pending(c);
        else if (c->state == CONN_ATTACHED) {
            /* attached to a subsystem that was unregistered meanwhile */
            pthread_mutex_lock(&srv.lock);
            unwatch(c->fd);
            pthread_mutex_unlock(&srv.lock);
            close(c->fd);
            conn_free(c);
        }
    }
    // Prints the counts of intervals still running, which would otherwise be lost.
    log_limit_flush(&srv.refused, FALSE);
    log_limit_flush(&srv.evicted, FALSE);
}

/* select's time-out for the nearest deadline of the platform clock, in real time. */
static struct timeval* select_timeout(UINT64 deadline, struct timeval* tv) {
    // A NULL time-out lets select wait until a descriptor is ready.
    if (deadline == ~(UINT64)0) return NULL;
    UINT64 now = platform_monotonic_ms();
    double ms = deadline > now ? (double)(deadline - now) / platform_time_scale() : 0.0;
    // Rounded up, so that select does not return just before the deadline and loop for the last
    // fraction. At scale 1, 2500 ms becomes 2501, that is 2 s and 501000 us.
    UINT64 real = (UINT64)ms + 1;
    tv->tv_sec = (time_t)(real / 1000);
    tv->tv_usec = (suseconds_t)((real % 1000) * 1000);
    return tv;
}

static void* main_server_thread(void*) {
    // A shutdown may have been asked for before this thread got to run; the caller joining it then
    // sets the state to idle.
    if (srv.state == SRV_STOPPING) {
        LOGI("VMK-IF server start cancelled");
        return NULL;
    }
    srv.state = SRV_RUNNING;
    char name[64];
    make_name(name, sizeof name, VMKIF_CTRL_PORT);
    srv.ctrl_listen_fd = socket_local_server(name, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    if (srv.ctrl_listen_fd < 0) {
        LOGE("critical error :: main ctrl channel listen failed: %s", strerror(errno));
        close_all();
        srv.state = SRV_IDLE;
        // Ends the whole process, not just the thread: without the control port no client can
        // register.
        exit(1);
    }
    /* accepts are taken as they come and never wait */
    fcntl(srv.ctrl_listen_fd, F_SETFL, fcntl(srv.ctrl_listen_fd, F_GETFL) | O_NONBLOCK);
    pthread_mutex_lock(&srv.lock);
    watch(srv.ctrl_listen_fd);
    pthread_mutex_unlock(&srv.lock);
    UINT64 deadline = ~(UINT64)0;
    while (srv.state == SRV_RUNNING) {
        pthread_mutex_lock(&srv.lock);
        // select overwrites the set it is given, and other threads may change the original during
        // the wait, so each turn works on a fresh copy.
        fd_set read_set = srv.active_set;
        int max_fd = srv.max_fd;
        pthread_mutex_unlock(&srv.lock);
        struct timeval tv;
        int r = select(max_fd + 1, &read_set, NULL, NULL, select_timeout(deadline, &tv));
        if (r < 0) {
            if (errno != EINTR) LOGE("select err %s", strerror(errno));
            // After a failure the contents of the set are undefined, so it must not be read as a
            // list of ready descriptors.
            FD_ZERO(&read_set);
        }
        if (r > 0 && FD_ISSET(srv.wake[0], &read_set)) {
            UINT8 b[64];
            // Takes up to 64 wake bytes at once; what is left makes the next select return
            // straight away.
            ssize_t n = read(srv.wake[0], b, sizeof b);
            (void)n;
            if (srv.state != SRV_RUNNING) {
                LOGI("main_server_thread: bt shutdown while waiting for select");
                break;
            }
        }
        if (r > 0) {
            /* Walk copies of the lists: handlers may change them. */
            tWSOCK* ready[SUB_MAX * WSOCK_PER_SUB];
            int n = 0;
            pthread_mutex_lock(&srv.lock);
            for (tWSOCK* w = srv.data_list; w; w = w->data_next)
                if (w->fd >= 0 && FD_ISSET(w->fd, &read_set)) ready[n++] = w;
            pthread_mutex_unlock(&srv.lock);
            // Checked again because the handler of an earlier channel may have closed this one or
            // turned its flow off.
            for (int i = 0; i < n; ++i)
                if (ready[i]->in_use && ready[i]->in_data_list) data_receive(ready[i]);
            n = 0;
            pthread_mutex_lock(&srv.lock);
            for (tWSOCK* w = srv.lst_list; w; w = w->lst_next)
                if (w->listen_fd >= 0 && FD_ISSET(w->listen_fd, &read_set)) ready[n++] = w;
            pthread_mutex_unlock(&srv.lock);
            for (int i = 0; i < n; ++i)
                if (ready[i]->in_use && ready[i]->in_lst_list) listener_accept(ready[i]);
            /* attached clients first: a closed one is released before a new registration */
            for (int pass = 0; pass < 2; ++pass)
                for (int i = 0; i < VMKIF_MAX_CONN; ++i) {
                    tVMKIF_CONN* c = &srv.conn[i];
                    if (c->state != (pass == 0 ? CONN_ATTACHED : CONN_PENDING)) continue;
                    // Four reads per turn keep one busy client from holding up the others; select
                    // reports the remaining bytes again.
                    if (FD_ISSET(c->fd, &read_set)) conn_service(c, 4);
                }
            // Accepting comes last, because read_set was filled before the new connections existed
            // and says nothing about them.
            if (FD_ISSET(srv.ctrl_listen_fd, &read_set)) {
                // Up to 32 per turn. The listener does not block, so accept fails once the queue
                // is empty; a longer queue is reported by the next select.
                for (int k = 0; k < 32; ++k) {
                    int c = accept4(srv.ctrl_listen_fd, NULL, NULL, SOCK_CLOEXEC);
                    if (c < 0 && errno == EINTR) continue;
                    if (c < 0) break;
                    ctrl_accept(c);
                }
            }
        }
        // Done on each turn, also when nothing was ready: a time-out of select is how an overdue
        // connection or frame gets noticed.
        deadline = conn_deadlines();
        log_limit_flush(&srv.refused, TRUE);
        log_limit_flush(&srv.evicted, TRUE);
        UINT64 d = log_limit_deadline(&srv.refused);
        if (d < deadline) deadline = d;
        d = log_limit_deadline(&srv.evicted);
        if (d < deadline) deadline = d;
    }
    close_all();
    pthread_mutex_lock(&srv.lock);
    unwatch(srv.ctrl_listen_fd);
    pthread_mutex_unlock(&srv.lock);
    close(srv.ctrl_listen_fd);
    srv.ctrl_listen_fd = -1;
    // Set last, since VMK_IF_ServerInit accepts a new start as soon as it sees idle.
    srv.state = SRV_IDLE;
    LOGI("VMK-IF server thread terminating...");
    return NULL;
}

// Starts the server. It returns 0 when the thread was created and non-zero when the server is not
// idle or could not start. The registrations of all subsystems are cleared, so they have to
// register after this call.
int VMK_IF_ServerInit(void) {
    if (srv.state != SRV_IDLE) return 6;
    pthread_mutex_lock(&srv.lock);
    srv.data_list = NULL;
    srv.lst_list = NULL;
    memset(srv.dyn_ports, 0, sizeof srv.dyn_ports);
    for (int s = 0; s < SUB_MAX; ++s)
        for (int i = 0; i < WSOCK_PER_SUB; ++i) {
            srv.wcb[s][i].in_use = FALSE;
            srv.wcb[s][i].sub = SUB_MAX;
        }
    FD_ZERO(&srv.active_set);
    srv.max_fd = 0;
    // The pair left by an earlier run is used again.
    if (srv.wake[0] < 0 && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, srv.wake) != 0) {
        pthread_mutex_unlock(&srv.lock);
        LOGE("socket create failed %s", strerror(errno));
        return 1;
    }
    watch(srv.wake[0]);
    for (int s = 0; s < SUB_MAX; ++s) sub_clear((UINT8)s);
    for (int i = 0; i < VMKIF_MAX_CONN; ++i) conn_free(&srv.conn[i]);
    // Set before the thread exists, so that a shutdown called right after this one finds a server
    // to stop.
    srv.state = SRV_STARTING;
    pthread_mutex_unlock(&srv.lock);
    if (pthread_create(&srv.thread, NULL, main_server_thread, NULL) != 0) {
        srv.state = SRV_IDLE;
        LOGE("cannot start main_server_thread");
        return 1;
    }
    return 0;
}

// Waits for the server thread to end, so it must be called from another thread.
int VMK_IF_ServerShutdown(void) {
    if (srv.state != SRV_RUNNING && srv.state != SRV_STARTING) {
        LOGI("VMK-IF server never started, ignore shutdown request");
        return 1;
    }
    LOGI("VMK-IF Server shutting down...");
    // Written before the wakeup, so that the thread finds the new state when select returns.
    srv.state = SRV_STOPPING;
    wakeup();
    if (pthread_join(srv.thread, NULL) != 0) LOGE("Failed to join main_server_thread");
    srv.state = SRV_IDLE;
    LOGI("VMK-IF Server shutdown complete.");
    // Comes after the join, so the tunnel's handler is still registered when close_all reports its
    // client as detached.
    dtun_server_stop();
    return 0;
}
