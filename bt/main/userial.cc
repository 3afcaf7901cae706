/* The UART driver over termios, or over the TCP hardware tunnel. */
#include "userial.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "bt_trace.h"
#include "platform/platform.h"
#include "vmk_cfg.h"
#include "zqe_main.h"

#define TAG "USERIAL_LINUX"
#define LOGI(...) __android_log_print(ANDROID_LOG_INFO, TAG, __VA_ARGS__)
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define LOGW(...) __android_log_print(ANDROID_LOG_WARN, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

/* the platform UART driver's requests */
#define USERIAL_IOCTL_BT_WAKE_ASSERT 0x8003
#define USERIAL_IOCTL_BT_WAKE_DEASSERT 0x8004
#define USERIAL_IOCTL_BT_WAKE_GET_ST 0x8005
#define USERIAL_IOCTL_SCO_UP 0x1009
#define USERIAL_IOCTL_SCO_DOWN 0x100A

#define READ_LIMIT 1704

static const UINT32 userial_baud_tbl[16] = {300,     600,     1200,    2400,   9600,   19200,
                                            57600,   115200,  230400,  460800, 921600, 1000000,
                                            1500000, 2000000, 3000000, 4000000};

typedef struct {
    UINT32 bt_wake_asserted;
    int sock;
    tUSERIAL_CBACK* p_cback;
    UINT8 port;
    tUSERIAL_OPEN_CFG open_cfg;
    UINT8 cur_baud;
    pthread_t reader;
    UINT8 reader_running;
    int signal_fds[2];
    /* the link to the controller: lost is set by whoever sees it go (reader or writer);
     * down while it waits to be reopened, with the back-off in force */
    volatile UINT8 lost;
    UINT8 down;
    UINT32 backoff_ms;
    UINT64 next_try_ms;
    UINT32 tries;
} tLINUX_CB;

static tLINUX_CB linux_cb = {0, -1, NULL, 0, {0, 0, 0, 0}, 0, {}, 0, {-1, -1}, 0, 0, 0, 0, 0};

/* Reopening after a lost link (or a port missing at start) starts at the first delay and
 * doubles up to the last one. */
#define USERIAL_BACKOFF_FIRST_MS 500
#define USERIAL_BACKOFF_MAX_MS 8000
static tGKI_QUEUE Userial_in_q;
static BT_HDR* pbuf_USERIAL_Read;

UINT32 USERIAL_GetLineSpeed(UINT8 baud) {
    return baud < 16 ? userial_baud_tbl[baud] : 0;
}

static BOOLEAN userial_to_tcio_baud(UINT8 idx, speed_t* out) {
    static const speed_t tbl[16] = {0,       B600,    B1200,   0,        B9600, B19200,   B57600,   B115200,
                                    B230400, B460800, B921600, B1000000, 0,     B2000000, B3000000, B4000000};
    if (idx >= 16 || tbl[idx] == 0) {
        APPL_TRACE_ERROR("USERIAL_Open: unsupported baud idx %i", idx);
        return FALSE;
    }
    *out = tbl[idx];
    return TRUE;
}

void USERIAL_Init(void* p_cfg) {
    __android_log_write(ANDROID_LOG_INFO, TAG, "USERIAL_Init");
    linux_cb.p_cback = NULL;
    linux_cb.sock = -1;
    linux_cb.lost = 0;
    linux_cb.down = 0;
    linux_cb.backoff_ms = 0;
    GKI_init_q(&Userial_in_q);
    pbuf_USERIAL_Read = NULL;
}

static void create_signal_sockets(void) {
    if (linux_cb.signal_fds[0] >= 0) return;
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, linux_cb.signal_fds) < 0) {
        LOGE("create_signal_sockets:socketpair failed, errno: %d", errno);
        linux_cb.signal_fds[0] = linux_cb.signal_fds[1] = -1;
    }
}

static int my_read(int fd, UINT8* p, int n) {
    create_signal_sockets();
    fd_set in;
    FD_ZERO(&in);
    FD_SET(fd, &in);
    int maxfd = fd;
    if (linux_cb.signal_fds[0] >= 0) {
        FD_SET(linux_cb.signal_fds[0], &in);
        if (linux_cb.signal_fds[0] > maxfd) maxfd = linux_cb.signal_fds[0];
    }
    int r = select(maxfd + 1, &in, NULL, NULL, NULL);
    if (r < 0) {
        if (errno == EINTR) return -2; /* try again */
        LOGD("select failed\n");
        return 0;
    }
    if (linux_cb.signal_fds[0] >= 0 && FD_ISSET(linux_cb.signal_fds[0], &in)) {
        char b;
        LOGD("socket signaled");
        (void)!read(linux_cb.signal_fds[0], &b, 1);
        LOGD("socket signal reseted");
        return -1;
    }
    if (FD_ISSET(fd, &in)) {
        ssize_t got = read(fd, p, (size_t)n);
        if (got == 0) LOGW("read() returned 0!");
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return -2;
        if (got < 0) {
            LOGW("read() failed: errno %d", errno);
            return -3; /* not the -1 of a close request */
        }
        return (int)got;
    }
    return -2;
}

/* The HCI task hears of it through its receive event and reopens the port. */
static void userial_link_lost(void) {
    if (linux_cb.lost) return;
    linux_cb.lost = 1;
    GKI_send_event(HCI_TASK, 0x0100);
}

static void* userial_read_thread(void* arg) {
    for (;;) {
        BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3);
        if (p == NULL) {
            platform_sleep_ms(100);
            LOGW("userial_read_thread(): GKI_getbuf --- 0 no more buffers\n");
            continue;
        }
        p->offset = 0;
        p->layer_specific = 0;
        UINT16 room = GKI_get_buf_size(p) - (UINT16)sizeof(BT_HDR);
        int r;
        do {
            r = my_read(linux_cb.sock, (UINT8*)(p + 1), room < READ_LIMIT ? room : READ_LIMIT);
        } while (r == -2);
        if (r > 0) {
            p->len = (UINT16)r;
            GKI_enqueue(&Userial_in_q, p);
            GKI_send_event(HCI_TASK, 0x0100);
            continue;
        }
        LOGW("my_read return size <=0:%d, exiting userial_read_thread", r);
        GKI_freebuf(p);
        /* anything but our own close request means the other end went away */
        if (r != -1) userial_link_lost();
        break;
    }
    return NULL;
}

static void userial_bt_wake(int op) {
    if (linux_cb.sock < 0 || strcmp(userial_dev, "hwtun") == 0) return;
    ioctl(linux_cb.sock, op);
}

/* One attempt to reach the controller and start the reader. verbose: log a failure
 * (the back-off logs only the first one and each doubling). */
static BOOLEAN userial_open_link(BOOLEAN verbose) {
    speed_t speed;
    if (!userial_to_tcio_baud(linux_cb.open_cfg.baud, &speed)) return FALSE;
    BOOLEAN one_stop = (linux_cb.open_cfg.fmt & USERIAL_STOPBITS_1) != 0;

    if (strcmp(userial_dev, "hwtun") == 0) {
        if (verbose) LOGI("Connecting BT HW tunnel at %s\n", bthwtun_addr);
        int s = bthw_client_try_open(bthwtun_addr, vmk_cfg_get_hwtun_port(),
                                     USERIAL_GetLineSpeed(linux_cb.open_cfg.baud), verbose);
        if (s < 0) {
            if (verbose)
                LOGI("%s unable to connect BT HW tunnel at %s:%d", "USERIAL_Open", bthwtun_addr,
                     vmk_cfg_get_hwtun_port());
            return FALSE;
        }
        linux_cb.sock = s;
    } else {
        char path[512];
        if (platform_path(userial_dev, path, sizeof path) == NULL) return FALSE;
        if (verbose) LOGI("%s opening %s", "USERIAL_Open", path);
        int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            if (verbose) LOGI("%s unable to open %s", "USERIAL_Open", path);
            return FALSE;
        }
        struct termios t;
        tcflush(fd, TCIOFLUSH);
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        t.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
        t.c_cflag |= CS8 | CRTSCTS | CLOCAL | CREAD;
        if (!one_stop) t.c_cflag |= CSTOPB;
        tcsetattr(fd, TCSANOW, &t);
        tcflush(fd, TCIOFLUSH);
        cfsetospeed(&t, speed);
        cfsetispeed(&t, speed);
        tcsetattr(fd, TCSANOW, &t);
        linux_cb.sock = fd;
        /* the BT_WAKE requests belong to the phone's UART driver; elsewhere they fail */
        ioctl(fd, USERIAL_IOCTL_BT_WAKE_ASSERT);
        UINT32 st = 0;
        if (ioctl(fd, USERIAL_IOCTL_BT_WAKE_GET_ST, &st) == 0 && st == 0)
            LOGI(
                "\n***userial_io_init_bt_wake(): Ooops, asserted BT_WAKE signal, but still got BT_WAKE state "
                "== to %d\n",
                st);
        linux_cb.bt_wake_asserted = 1;
        LOGD("sock = %d\n", fd);
    }
    linux_cb.cur_baud = linux_cb.open_cfg.baud;
    /* a wake-up byte left from closing a reader that had already ended must not end the
     * next one */
    if (linux_cb.signal_fds[0] >= 0) {
        char b[16];
        while (recv(linux_cb.signal_fds[0], b, sizeof b, MSG_DONTWAIT) > 0) {
        }
    }
    linux_cb.lost = 0;
    if (pthread_create(&linux_cb.reader, NULL, userial_read_thread, NULL) != 0) {
        printf("pthread_create failed!\n\r");
        return TRUE;
    }
    linux_cb.reader_running = 1;
    struct sched_param sp;
    sp.sched_priority = 10;
    pthread_setschedparam(linux_cb.reader, SCHED_FIFO, &sp);
    LOGI("Leaving USERIAL_Open");
    return TRUE;
}

/* The link is down: try again after the back-off. */
static void userial_arm_backoff(void) {
    linux_cb.down = 1;
    if (linux_cb.backoff_ms == 0)
        linux_cb.backoff_ms = USERIAL_BACKOFF_FIRST_MS;
    else if (linux_cb.backoff_ms < USERIAL_BACKOFF_MAX_MS)
        linux_cb.backoff_ms = linux_cb.backoff_ms * 2 > USERIAL_BACKOFF_MAX_MS ? USERIAL_BACKOFF_MAX_MS
                                                                               : linux_cb.backoff_ms * 2;
    linux_cb.next_try_ms = platform_monotonic_ms() + linux_cb.backoff_ms;
}

void USERIAL_Open(UINT8 port, const tUSERIAL_OPEN_CFG* p_cfg, tUSERIAL_CBACK* p_cback) {
    LOGI("USERIAL_Open( port: %d, baud: %d", port, p_cfg->baud);
    if (port >= USERIAL_MAX_PORTS) {
        LOGD("Port > MAX_SERIAL_PORT\n");
        return;
    }
    speed_t speed;
    if (!userial_to_tcio_baud(p_cfg->baud, &speed)) return;
    UINT16 f = p_cfg->fmt;
    if (!((f & 0x0300) || (f & 0x00C0)) || !((f & 0x0008) || (f & 0x0030) == 0x0030) ||
        !((f & 0x0001) || (f & 0x0004)))
        return;
    linux_cb.p_cback = p_cback;
    linux_cb.port = port;
    linux_cb.open_cfg = *p_cfg;
    linux_cb.down = 0;
    linux_cb.backoff_ms = 0;
    linux_cb.tries = 1;
    if (!userial_open_link(TRUE)) {
        /* the port may come later (a module loading, a tunnel peer starting): keep trying */
        userial_arm_backoff();
        LOGW("USERIAL_Open: controller link unavailable, retrying in %u ms", (unsigned)linux_cb.backoff_ms);
    }
}

UINT32 USERIAL_CheckLink(UINT8 port) {
    if (linux_cb.p_cback == NULL) return 0;
    if (linux_cb.lost && !linux_cb.down) {
        LOGE("USERIAL: controller link lost (%s)", userial_dev);
        USERIAL_Close(port);
        linux_cb.backoff_ms = 0;
        linux_cb.tries = 0;
        userial_arm_backoff();
        linux_cb.p_cback(linux_cb.port, USERIAL_LINK_DOWN_EVT);
    }
    if (!linux_cb.down) return 0;
    UINT64 now = platform_monotonic_ms();
    if (now < linux_cb.next_try_ms) {
        UINT64 left = linux_cb.next_try_ms - now;
        return left > 0 ? (UINT32)left : 1;
    }
    /* the first failure and each doubling of the delay are logged, not every retry */
    UINT32 before = linux_cb.backoff_ms;
    BOOLEAN verbose = linux_cb.tries == 0 || before < USERIAL_BACKOFF_MAX_MS;
    linux_cb.tries++;
    if (userial_open_link(verbose)) {
        LOGI("USERIAL: controller link up again after %u attempts", (unsigned)linux_cb.tries);
        linux_cb.down = 0;
        linux_cb.backoff_ms = 0;
        linux_cb.p_cback(linux_cb.port, USERIAL_LINK_UP_EVT);
        return 0;
    }
    userial_arm_backoff();
    if (verbose)
        LOGW("USERIAL: controller link unavailable (%u attempts), retrying in %u ms",
             (unsigned)linux_cb.tries, (unsigned)linux_cb.backoff_ms);
    return linux_cb.backoff_ms;
}

BOOLEAN USERIAL_LinkUp(UINT8 port) {
    return linux_cb.sock >= 0 && !linux_cb.lost && !linux_cb.down;
}

UINT16 USERIAL_Read(UINT8 port, UINT8* p_data, UINT16 len) {
    UINT16 n = 0;
    while (n < len) {
        if (pbuf_USERIAL_Read == NULL) {
            pbuf_USERIAL_Read = (BT_HDR*)GKI_dequeue(&Userial_in_q);
            if (pbuf_USERIAL_Read == NULL) break;
        }
        BT_HDR* b = pbuf_USERIAL_Read;
        UINT16 k = (UINT16)(len - n) < b->len ? (UINT16)(len - n) : b->len;
        memcpy(p_data + n, (UINT8*)(b + 1) + b->offset, k);
        b->offset = (UINT16)(b->offset + k);
        b->len = (UINT16)(b->len - k);
        n = (UINT16)(n + k);
        if (b->len == 0) {
            GKI_freebuf(b);
            pbuf_USERIAL_Read = NULL;
        }
    }
    return n;
}

UINT16 USERIAL_Write(UINT8 port, const UINT8* p_data, UINT16 len) {
    UINT16 done = 0;
    if (linux_cb.sock < 0) return 0;
    BOOLEAN tunnel = strcmp(userial_dev, "hwtun") == 0;
    while (done < len) {
        /* a tunnel peer that left must not kill us with SIGPIPE */
        ssize_t w = tunnel ? send(linux_cb.sock, p_data + done, len - done, MSG_NOSIGNAL)
                           : write(linux_cb.sock, p_data + done, len - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            LOGE("USERIAL_Write: write failed after %u of %u bytes: errno %d", done, len, w < 0 ? errno : 0);
            /* these mean the other end is gone; the reader may not notice before we do */
            if (w < 0 && (errno == EIO || errno == EPIPE || errno == ECONNRESET || errno == EBADF ||
                          errno == ENOTCONN))
                userial_link_lost();
            break;
        }
        done = (UINT16)(done + w);
    }
    return done;
}

void USERIAL_Close(UINT8 port) {
    if (linux_cb.reader_running) {
        if (linux_cb.signal_fds[1] >= 0) {
            char one = 1;
            (void)!write(linux_cb.signal_fds[1], &one, 1);
        }
        int r = pthread_join(linux_cb.reader, NULL);
        if (r != 0) LOGE("pthread_join() FAILED: result: %d", r);
        linux_cb.reader_running = 0;
    }
    LOGI("USERIAL_Close");
    if (linux_cb.bt_wake_asserted) userial_bt_wake(USERIAL_IOCTL_BT_WAKE_DEASSERT);
    linux_cb.bt_wake_asserted = 0;
    if (linux_cb.sock >= 0 && close(linux_cb.sock) < 0) perror("close");
    linux_cb.sock = -1;
    void* p;
    while ((p = GKI_dequeue(&Userial_in_q)) != NULL) GKI_freebuf(p);
    if (pbuf_USERIAL_Read != NULL) {
        GKI_freebuf(pbuf_USERIAL_Read);
        pbuf_USERIAL_Read = NULL;
    }
}

static void userial_change_rate(UINT8 baud) {
    fprintf(stderr, "userial_change_rate(): changeing baud rate via TCIO \n");
    LOGI("userial_change_rate: (): changeing baud rate via TCIO \n");
    linux_cb.cur_baud = baud;
    speed_t speed;
    if (!userial_to_tcio_baud(baud, &speed)) return;
    if (strcmp(userial_dev, "hwtun") == 0) return; /* no line to set over TCP */
    struct termios t;
    tcflush(linux_cb.sock, TCIOFLUSH);
    tcgetattr(linux_cb.sock, &t);
    cfsetospeed(&t, speed);
    cfsetispeed(&t, speed);
    tcsetattr(linux_cb.sock, TCSANOW, &t);
    tcflush(linux_cb.sock, TCIOFLUSH);
}

void USERIAL_Ioctl(UINT8 port, UINT8 op, void* p_data) {
    switch (op) {
        case USERIAL_OP_BAUD_WR: {
            UINT8 b = p_data ? *(UINT8*)p_data : 0;
            LOGI("USERIAL_Ioctl: Received USERIAL_OP_BAUD_WR on port: %d, ioctl baud%i\n", port, b);
            linux_cb.port = port;
            userial_change_rate(b);
            break;
        }
        case USERIAL_OP_SCO_UP:
        case USERIAL_OP_SCO_DOWN: {
            LOGD(op == USERIAL_OP_SCO_UP ? "USERIAL_Ioctl: Received USERIAL_OP_SCO_UP ioctl\n"
                                         : "USERIAL_Ioctl: Received USERIAL_OP_SCO_DOWN ioctl\n");
            struct {
                UINT16 handle;
                UINT8 state;
            } arg = {p_data ? *(UINT16*)p_data : (UINT16)0, (UINT8)(op == USERIAL_OP_SCO_UP ? '0' : 0)};
            if (linux_cb.sock >= 0 && strcmp(userial_dev, "hwtun") != 0)
                ioctl(linux_cb.sock, op == USERIAL_OP_SCO_UP ? USERIAL_IOCTL_SCO_UP : USERIAL_IOCTL_SCO_DOWN,
                      &arg);
            break;
        }
        case USERIAL_OP_ASSERT_BT_WAKE:
            if (!linux_cb.bt_wake_asserted) {
                printf("##### USERIAL_Ioctl: BT_Wake, USERIAL_IO_BT_WAKE_ASSERT ####\n");
                userial_bt_wake(USERIAL_IOCTL_BT_WAKE_ASSERT);
                linux_cb.bt_wake_asserted = 1;
            }
            break;
        case USERIAL_OP_DEASSERT_BT_WAKE:
            if (linux_cb.bt_wake_asserted) {
                linux_cb.bt_wake_asserted = 0;
                printf("##### USERIAL_Ioctl: BT_Sleep, USERIAL_IO_BT_WAKE_DEASSERT ####\n");
                userial_bt_wake(USERIAL_IOCTL_BT_WAKE_DEASSERT);
            }
            break;
        case USERIAL_OP_GET_BT_WAKE_STATE: {
            UINT32 st = linux_cb.bt_wake_asserted;
            if (linux_cb.sock >= 0 && strcmp(userial_dev, "hwtun") != 0 &&
                ioctl(linux_cb.sock, USERIAL_IOCTL_BT_WAKE_GET_ST, &st) == 0)
                linux_cb.bt_wake_asserted = st;
            if (p_data)
                *(UINT16*)p_data = (UINT16)linux_cb.bt_wake_asserted;
            else
                printf(
                    "##### USERIAL_Ioctl: BT_Wake, USERIAL_IO_BT_WAKE_GET_ST can not return the read result "
                    "####\n");
            break;
        }
        default:
            break;
    }
}

UINT16 USERIAL_ReadBuf(UINT8 port, BT_HDR** p_buf) {
    return 0;
}
BOOLEAN USERIAL_WriteBuf(UINT8 port, BT_HDR* p_buf) {
    return p_buf != NULL;
}
BOOLEAN USERIAL_Feature(UINT32 feature) {
    static const UINT8 tbl[40] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0,
                                  1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    return feature < 40 ? tbl[feature] : 0;
}
void userial_close_port(void) {
    USERIAL_Close(linux_cb.port);
}

void UTIMER_Init(void* p_cfg) {}
void UTIMER_Start(UINT8 id, void* p_cfg, void* p_cback) {}
void UTIMER_Stop(UINT8 id) {}
void UTIMER_Read(UINT8 id, UINT32* p_count) {
    if (p_count) *p_count = 0;
}
BOOLEAN UTIMER_Feature(UINT32 feature) {
    return 0;
}

/* Test hooks: bytes as if the reader had received them, and a descriptor to write to. */
void userial_inject_for_test(const UINT8* p, UINT16 len) {
    while (len > 0) {
        BT_HDR* b = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3);
        if (b == NULL) return;
        UINT16 room = (UINT16)(GKI_get_buf_size(b) - sizeof(BT_HDR));
        UINT16 n = len < room ? len : room;
        b->offset = 0;
        b->len = n;
        memcpy(b + 1, p, n);
        GKI_enqueue(&Userial_in_q, b);
        p += n;
        len = (UINT16)(len - n);
    }
}

void userial_set_fd_for_test(int fd) {
    linux_cb.sock = fd;
}

void userial_drop_input_for_test(void) {
    void* p;
    while ((p = GKI_dequeue(&Userial_in_q)) != NULL) GKI_freebuf(p);
    if (pbuf_USERIAL_Read != NULL) {
        GKI_freebuf(pbuf_USERIAL_Read);
        pbuf_USERIAL_Read = NULL;
    }
}
