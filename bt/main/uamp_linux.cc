/* The AMP controller's driver adapter: the WLAN driver's private request for what goes
 * to the controller, two packet sockets and their receiver threads for what comes back. */
#include "uamp_linux.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "btu.h"
#include "disp_gates.h"
#include "gki.h"
#include "platform/platform.h"
#include "platform/wlan.h"

// Links the Bluetooth stack to an AMP controller behind the WLAN driver. UAMP_Init looks up the
// interface, and UAMP_Open then starts an event and a packet receiver, each a detached thread with
// its own socket and stop pipe. Received frames go to hcisu_handle_amp_evt_buf or the BTU task,
// while UAMP_Write sends through a private ioctl. Opening, closing and recovery take uamp_mu, and
// the generation count keeps threads of an earlier port from reporting errors for the current one.
#define UAMP_TAG "UAMP_LINUX"
#define UAMP_LOG(...) __android_log_print(ANDROID_LOG_DEBUG, UAMP_TAG, __VA_ARGS__)
#define UAMP_ERR(...) __android_log_print(ANDROID_LOG_ERROR, UAMP_TAG, __VA_ARGS__)
/* After a socket error: how often and how long apart the interface is looked for again. */
#define UAMP_RECOVER_TRIES 100
// With 100 tries this waits about 5 seconds in all, plus the time the searches take.
#define UAMP_RECOVER_WAIT_MS 50

enum { UAMP_RX_EVENT = 0, UAMP_RX_PKT = 1 };

// The port closes only the write ends of the pipes. The sockets and read ends belong to the
// receiver threads, which close them as they exit.
typedef struct {
    UINT8 ctrl_id;
    int evt_sock, evt_pipe_rd, evt_pipe_wr;
    int pkt_sock, pkt_pipe_rd, pkt_pipe_wr;
    UINT8 evt_buf[UAMP_EVT_BUF_SIZE];
} tUAMP_RX;

typedef struct {
    // An empty name means that no matching interface was found.
    char wl_name[PLATFORM_WLAN_IFNAMSIZ + 1];
    tUAMP_RX rx;
    UINT16 gen; /* counts openings, so that a thread of an earlier port reports nothing */
} tUAMP_MGR;

/* What a receiver thread keeps of the port it was started for. */
typedef struct {
    // The thread copies these values when it starts and closes both descriptors at its end.
    int sock;
    int pipe_rd;
    UINT16 gen;
} tUAMP_THREAD_ARG;

static tUAMP_MGR g_uamp_mgr;
static UINT8 uamp_ioc_buf[UAMP_IOC_BUF_SIZE];
// pthread_create may return before the new thread has copied its argument, so starts take the
// slots in turn; a slot is used again only after seven others.
static tUAMP_THREAD_ARG uamp_args[8];
// Wraps at 256, a multiple of 8, so the turn order holds across the wrap.
static UINT8 uamp_next_arg;
static int uamp_lost; /* an error report closed the port; the event receiver brings it back */
static pthread_mutex_t uamp_mu = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

// Both tags are sent with their terminating zero: 8 bytes for a command, 13 for ACL data.
static const UINT8 uamp_cmd_tag[8] = {'H', 'C', 'I', '_', 'c', 'm', 'd', 0};
static const char uamp_acl_tag[13] = "HCI_ACL_data";
// The LLC/SNAP start of a data frame; a two-byte protocol number follows it.
static const UINT8 uamp_snap[6] = {0xAA, 0xAA, 0x03, 0x00, 0x19, 0x58};

// The casts keep a first byte of 0x80 or more from being shifted into the sign bit of an int.
static UINT32 be32(const UINT8* p) {
    return ((UINT32)p[0] << 24) | ((UINT32)p[1] << 16) | ((UINT32)p[2] << 8) | p[3];
}

/* ---- the WLAN interface ---- */

static int uamp_is_wl_driver(const char* drv) {
    return strncmp(drv, UAMP_DRIVER_PREFIX_1, strlen(UAMP_DRIVER_PREFIX_1)) == 0 ||
           strncmp(drv, UAMP_DRIVER_PREFIX_2, strlen(UAMP_DRIVER_PREFIX_2)) == 0;
}

// Ends the whole process, with the errno value as its exit status.
static void uamp_fatal(const char* what, int e) {
    fprintf(stderr, "uamp_linux: %s: %s\n", what, strerror(e));
    exit(e);
}

// Takes the first interface whose driver name has one of the known prefixes, and leaves out empty
// if there is none. out needs PLATFORM_WLAN_IFNAMSIZ + 1 characters. text is static, so callers
// hold uamp_mu.
static void wl_get_interface_name(char* out) {
    static char text[8192];
    out[0] = 0;
    ssize_t n = platform_wlan_read_net_dev(text, sizeof text);
    if (n <= 0) return;
    char* line = text;
    int lineno = 0;
    while (line && *line) {
        char* nl = strchr(line, '\n');
        if (nl) *nl = 0;
        // Cuts an overlong line for parsing only; nl was found before, so the loop still goes on
        // at the real next line.
        if ((nl ? nl - line : (long)strlen(line)) > 999) line[999] = 0;
        // The first two lines are headings.
        if (lineno++ >= 2) {
            const char* s = line;
            while (*s == ' ' || *s == '\t') s++;
            const char* colon = strchr(s, ':');
            // Skips lines without a name and names that would not fit the array below.
            if (colon && colon > s && colon - s <= PLATFORM_WLAN_IFNAMSIZ) {
                char name[PLATFORM_WLAN_IFNAMSIZ + 1];
                memcpy(name, s, (size_t)(colon - s));
                name[colon - s] = 0;
                char drv[33];
                if (platform_wlan_driver_name(name, drv, sizeof drv) == 0) {
                    if (uamp_is_wl_driver(drv)) {
                        strcpy(out, name);
                        return;
                    }
                } else if (errno == EPERM) {
                    // An errno named in neither branch only means that this interface is passed
                    // over.
                    uamp_fatal("wl_get_dev_type", errno);
                } else if (errno == EMFILE || errno == ENFILE || errno == EAFNOSUPPORT || errno == ENOBUFS ||
                           errno == ENOMEM) {
                    /* no datagram socket for the request */
                    uamp_fatal("socket", errno);
                }
            }
        }
        line = nl ? nl + 1 : NULL;
    }
}

// Returns 1 if an interface was found. A failed search also clears the earlier name.
int uamp_find_interface(void) {
    platform_wlan_ifconfig_up();
    pthread_mutex_lock(&uamp_mu);
    wl_get_interface_name(g_uamp_mgr.wl_name);
    int found = g_uamp_mgr.wl_name[0] != 0;
    pthread_mutex_unlock(&uamp_mu);
    return found;
}

// Points into the shared state: the text changes with the next search, and the caller must not
// free it.
const char* uamp_wl_interface_name(void) {
    return g_uamp_mgr.wl_name;
}

// Returns 1 even when no interface was found; the name is then empty.
int UAMP_Init(void) {
    UAMP_LOG("UAMP_Init");
    platform_wlan_ifconfig_up();
    pthread_mutex_lock(&uamp_mu);
    // The generation survives the clearing, so a thread from before cannot match a count that
    // started over.
    UINT16 gen = g_uamp_mgr.gen;
    memset(&g_uamp_mgr, 0, sizeof g_uamp_mgr);
    g_uamp_mgr.gen = gen;
    // Zero is a valid descriptor, so after the memset uamp_stop_rx would close descriptor 0
    // without this.
    g_uamp_mgr.rx.evt_sock = g_uamp_mgr.rx.evt_pipe_rd = g_uamp_mgr.rx.evt_pipe_wr = -1;
    g_uamp_mgr.rx.pkt_sock = g_uamp_mgr.rx.pkt_pipe_rd = g_uamp_mgr.rx.pkt_pipe_wr = -1;
    wl_get_interface_name(g_uamp_mgr.wl_name);
    pthread_mutex_unlock(&uamp_mu);
    UAMP_LOG("%s: wl_interface_name: %s", "UAMP_Init", g_uamp_mgr.wl_name);
    return 1;
}

/* ---- frames ---- */

int uamp_handle_event_frame(const UINT8* frame, size_t len) {
    // The length field must be there in full before it is read.
    if (len < UAMP_EVT_OFF_LEN + 4) return 0;
    if (be32(frame + UAMP_EVT_OFF_TYPE) != UAMP_EVT_TYPE_HCI) return 0;
    UINT32 n = be32(frame + UAMP_EVT_OFF_LEN);
    // Keeps the subtraction below from wrapping around.
    if (len <= UAMP_EVT_OFF_HCI) return 0;
    // The frame's own length is not believed beyond what arrived: a claim of 300 with 40 bytes
    // behind the header passes on 40.
    if (n > len - UAMP_EVT_OFF_HCI) n = (UINT32)(len - UAMP_EVT_OFF_HCI);
    if (n == 0) return 0;
    hcisu_handle_amp_evt_buf(frame + UAMP_EVT_OFF_HCI, (UINT16)n);
    return 1;
}

// Returns 1 if the buffer went to the BTU task, and 0 if the caller still owns it. The frame was
// received from the buffer's first byte on, so the 8-byte SNAP header lies where BT_HDR belongs
// and the payload already sits right behind it, without a copy.
int uamp_handle_data_frame(BT_HDR* p_buf, size_t len) {
    const UINT8* q = (const UINT8*)p_buf;
    if (len < UAMP_SNAP_HDR_LEN || memcmp(q, uamp_snap, 6) != 0) return 0;
    if (((q[6] << 8) | q[7]) != UAMP_SNAP_PROTO_ACL) return 0;
    // These fields overwrite the SNAP header, so the checks through q have to be finished by now.
    p_buf->event = (UINT16)(BTU_MSG_ACL_DATA + UAMP_CTRL_ID);
    p_buf->len = (UINT16)(len - UAMP_SNAP_HDR_LEN);
    p_buf->offset = 0;
    p_buf->layer_specific = 0;
    DispL2CCmd(p_buf, 1);
    // The buffer belongs to the receiving task from here on, which is why it is displayed first.
    GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_buf);
    return 1;
}

/* ---- receivers ---- */

static int uamp_port_current(UINT16 gen) {
    // Read under uamp_mu, as opening and closing change the count there.
    return g_uamp_mgr.gen == gen;
}

/* The error report of a port that is still the open one. The receiver that made it brings
 * the port back once the interface answers again: the port's shutdown stops the other
 * receiver through its pipe, so whichever of the two saw the error first must do it. */
static void uamp_report_error(UINT16 gen) {
    pthread_mutex_lock(&uamp_mu);
    int current = uamp_port_current(gen);
    // Tells the wait below that the port is still to be reopened; a successful UAMP_Open clears
    // it.
    if (current) uamp_lost = 1;
    pthread_mutex_unlock(&uamp_mu);
    if (!current) return;
    /* outside the adapter's lock: the transport takes its own first, then ours */
    hcisu_amp_error();
    for (int tries = 0; tries < UAMP_RECOVER_TRIES; tries++) {
        pthread_mutex_lock(&uamp_mu);
        int lost = uamp_lost;
        pthread_mutex_unlock(&uamp_mu);
        if (!lost) return; /* opened again meanwhile */
        if (uamp_find_interface()) {
            UAMP_LOG("handle_event: Re-enable wifi interface for BT AMP");
            // Called without uamp_mu, for the same lock order as hcisu_amp_error().
            hcisu_amp_dev_present();
            return;
        }
        platform_sleep_ms(UAMP_RECOVER_WAIT_MS);
    }
    UAMP_ERR("%s: the wifi interface did not come back", "uamp_report_error");
}

/* 1 to go on waiting, 0 to end the thread */
static int handle_event(tUAMP_THREAD_ARG* a, UINT8* buf) {
    ssize_t n = platform_wlan_recv(a->sock, buf, UAMP_EVT_BUF_SIZE);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) return 1;
        UAMP_ERR("%s: Error reading event socket: %s\n", "handle_event", strerror(errno));
        uamp_report_error(a->gen);
        // The thread goes back to poll(): if the report closed the port, the stop pipe ends it
        // there.
        return 1;
    }
    if (n == 0) {
        /* the driver side went away: nothing more will come on this socket */
        UAMP_ERR("%s: EOF on event socket", "handle_event");
        return 0;
    }
    // The result is not needed, as frames that are not HCI events are just dropped.
    uamp_handle_event_frame(buf, (size_t)n);
    return 1;
}

// Reads a frame straight into a pool buffer, which is either passed on or freed on every path.
static int handle_rx_pkt(tUAMP_THREAD_ARG* a) {
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3);
    // Nothing was read, so the packet stays in the socket for the next round.
    if (p == NULL) return 1;
    ssize_t n = platform_wlan_recv(a->sock, p, GKI_get_buf_size(p));
    if (n < 0) {
        // Saved first, because freeing the buffer may change errno.
        int e = errno;
        GKI_freebuf(p);
        if (e == EINTR || e == EAGAIN) return 1;
        UAMP_ERR("%s: Error reading packet rx socket: %s\n", "handle_rx_pkt", strerror(e));
        uamp_report_error(a->gen);
        return 1;
    }
    if (n == 0) {
        GKI_freebuf(p);
        UAMP_ERR("%s: EOF on packet rx socket", "handle_rx_pkt");
        return 0;
    }
    if (!uamp_handle_data_frame(p, (size_t)n)) GKI_freebuf(p);
    return 1;
}

// Waits on the socket and the stop pipe until told to stop, a handler ends it or poll() fails.
// Whichever way the loop ends, the thread then closes its socket and read end.
static void* uamp_rx_thread(void* arg, int kind) {
    tUAMP_THREAD_ARG a = *(tUAMP_THREAD_ARG*)arg;
    static UINT8 evt_buf[UAMP_EVT_BUF_SIZE]; /* one event thread runs at a time */
    const char* name = kind == UAMP_RX_EVENT ? "event_thread" : "packet_rx_thread";
    UAMP_LOG(kind == UAMP_RX_EVENT ? "Start event wait loop\n" : "Start packet rx wait loop\n");
    for (;;) {
        struct pollfd fds[2] = {{a.sock, POLLIN, 0}, {a.pipe_rd, POLLIN, 0}};
        int r = poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (kind == UAMP_RX_EVENT)
                UAMP_ERR("%s: Unhandled signal on qntr event socket\n", name);
            else
                UAMP_ERR("packet_rx_thread(): Unhandled signal %d on pkt rx socket\n", errno);
            break;
        }
        // Closing the write end raises POLLHUP here, which poll() reports without being asked.
        // Testing the pipe before the socket lets a stop win over waiting traffic.
        if (fds[1].revents) {
            UAMP_LOG("%s: stop rcvd on dispatcher pipe\n", name);
            break;
        }
        if (!fds[0].revents) continue;
        int go_on = kind == UAMP_RX_EVENT ? handle_event(&a, evt_buf) : handle_rx_pkt(&a);
        if (!go_on) break;
    }
    UAMP_LOG(kind == UAMP_RX_EVENT ? "%s: End event wait loop\n" : "%s: End packet rx wait loop\n", name);
    platform_wlan_close(a.sock);
    close(a.pipe_rd);
    UAMP_LOG("Exit %s\n", name);
    return NULL;
}

static void* event_thread(void* arg) {
    return uamp_rx_thread(arg, UAMP_RX_EVENT);
}
static void* packet_rx_thread(void* arg) {
    return uamp_rx_thread(arg, UAMP_RX_PKT);
}

// Opens the socket and the pipe and starts the thread. On failure it releases what it had made and
// leaves the outputs unchanged. The caller holds uamp_mu and has already raised the generation
// that the thread will carry.
static int uamp_init_rx(int kind, int* p_sock, int* p_rd, int* p_wr) {
    const char* who = kind == UAMP_RX_EVENT ? "init_event_rx" : "init_pkt_rx";
    const char* ifname = g_uamp_mgr.wl_name;
    if (kind == UAMP_RX_EVENT) UAMP_LOG("ifr_name (%s)\n", ifname);
    int s = kind == UAMP_RX_EVENT ? platform_wlan_open_event(ifname, UAMP_EVENT_PROTO)
                                  : platform_wlan_open_data(ifname);
    if (s < 0) {
        if (errno == ENODEV)
            UAMP_ERR("%s: Cannot get index %d\n", who, errno);
        else
            UAMP_ERR(kind == UAMP_RX_EVENT ? "%s: Cannot bind event socket" : "%s: Cannot bind socket", who);
        return -1;
    }
    int pfd[2];
    if (pipe(pfd) != 0) {
        UAMP_ERR("%s: pipe failed\n", who);
        platform_wlan_close(s);
        return -1;
    }
    tUAMP_THREAD_ARG* a = &uamp_args[uamp_next_arg++ % 8];
    a->sock = s;
    a->pipe_rd = pfd[0];
    a->gen = g_uamp_mgr.gen;
    pthread_t t;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins the receivers, so they must release their resources themselves.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int r = pthread_create(&t, &attr, kind == UAMP_RX_EVENT ? event_thread : packet_rx_thread, a);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        UAMP_ERR("%s: Cannot open socket", who);
        platform_wlan_close(s);
        close(pfd[0]);
        close(pfd[1]);
        return -1;
    }
    if (kind == UAMP_RX_PKT) {
        struct sched_param sp;
        // SCHED_OTHER accepts only priority 0.
        memset(&sp, 0, sizeof sp);
        pthread_setschedparam(t, SCHED_OTHER, &sp);
    }
    *p_sock = s;
    *p_rd = pfd[0];
    *p_wr = pfd[1];
    return 0;
}

// Closing the write end is the stop signal. The -1 makes a second call do nothing, where it might
// otherwise close a descriptor reused elsewhere.
static void uamp_stop_rx(int* p_wr) {
    if (*p_wr >= 0) {
        close(*p_wr);
        *p_wr = -1;
    }
}

int UAMP_Open(UINT8 ctrl_id) {
    UAMP_LOG("UAMP_Open");
    if (ctrl_id != UAMP_CTRL_ID) return 0;
    pthread_mutex_lock(&uamp_mu);
    tUAMP_RX* rx = &g_uamp_mgr.rx;
    // Threads of an earlier port stop being current before the new ones start.
    g_uamp_mgr.gen++;
    int ok = uamp_init_rx(UAMP_RX_EVENT, &rx->evt_sock, &rx->evt_pipe_rd, &rx->evt_pipe_wr) == 0;
    if (ok && uamp_init_rx(UAMP_RX_PKT, &rx->pkt_sock, &rx->pkt_pipe_rd, &rx->pkt_pipe_wr) != 0) {
        // The event thread is already running, so it is stopped through its pipe and closes its
        // own socket.
        uamp_stop_rx(&rx->evt_pipe_wr);
        ok = 0;
    }
    if (!ok) {
        // Raised again so that an error from that event thread is not taken for one of an open
        // port.
        g_uamp_mgr.gen++;
        pthread_mutex_unlock(&uamp_mu);
        UAMP_ERR("Error opening uamp port");
        return 0;
    }
    rx->ctrl_id = ctrl_id;
    // Ends the wait of a receiver that is still looking for the interface.
    uamp_lost = 0;
    pthread_mutex_unlock(&uamp_mu);
    UAMP_LOG("uamp port opened");
    return 1;
}

void UAMP_Close(UINT8 ctrl_id) {
    UAMP_LOG("UAMP_Close");
    if (ctrl_id != UAMP_CTRL_ID) return;
    pthread_mutex_lock(&uamp_mu);
    /* a thread of this port that still reports an error is too late */
    g_uamp_mgr.gen++;
    uamp_stop_rx(&g_uamp_mgr.rx.evt_pipe_wr);
    uamp_stop_rx(&g_uamp_mgr.rx.pkt_pipe_wr);
    // Only forgets the numbers: the threads may still be polling these sockets and close them on
    // their way out.
    g_uamp_mgr.rx.evt_sock = g_uamp_mgr.rx.pkt_sock = -1;
    pthread_mutex_unlock(&uamp_mu);
}

// Returns len on success and 0 on failure. The request is the tag followed by the packet, so 100
// bytes of ACL data go out as 113. Calls must not overlap, as each fills the shared uamp_ioc_buf
// without a lock.
UINT32 UAMP_Write(UINT8 ctrl_id, const UINT8* p, UINT16 len, UINT8 kind) {
    const UINT8* tag = kind == UAMP_WRITE_CMD ? uamp_cmd_tag : (const UINT8*)uamp_acl_tag;
    size_t tag_len = kind == UAMP_WRITE_CMD ? sizeof uamp_cmd_tag : sizeof uamp_acl_tag;
    // Stays -1 when the controller, the kind or the size is refused, so the log then shows -1
    // although no request was made.
    int r = -1;
    if (ctrl_id == UAMP_CTRL_ID && (kind == UAMP_WRITE_CMD || kind == UAMP_WRITE_ACL) &&
        (size_t)len + tag_len <= sizeof uamp_ioc_buf) {
        // Clears what an earlier, longer packet left behind.
        memset(uamp_ioc_buf, 0, sizeof uamp_ioc_buf);
        memcpy(uamp_ioc_buf, tag, tag_len);
        memcpy(uamp_ioc_buf + tag_len, p, len);
        struct platform_wlan_ioc ioc;
        memset(&ioc, 0, sizeof ioc);
        ioc.cmd = UAMP_IOC_CMD;
        ioc.buf = uamp_ioc_buf;
        ioc.len = (UINT32)(len + tag_len);
        ioc.set = 1;
        ioc.driver = UAMP_DRIVER_MAGIC;
        r = platform_wlan_priv_ioctl(g_uamp_mgr.wl_name, &ioc);
        if (r >= 0) return len;
    }
    UAMP_ERR("UAMP_Write error: %i  ( 0=success )\n", r);
    return 0;
}

// Delivers nothing, as received data comes in through the receiver threads.
UINT32 UAMP_Read(UINT8, UINT8*, UINT16) {
    UAMP_LOG("UAMP_Read");
    return 0;
}
