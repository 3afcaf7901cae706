/*
 * Port redirection through the kernel's virtual serial-port driver. The driver signals a
 * modem-line change with SIGUSR1 on any thread of the daemon; the handler only hands the
 * descriptor to the notification thread through a pipe, which then asks the driver and
 * posts to the stack.
 */
#include "btapp_core_if.h"
#include "btport.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "bt_trace.h"
#include "bta_dg_api.h"
#include "bta_dg_co.h"
#include "btport_major.h"
#include "platform/btport.h"
#include "platform/platform.h"
#include "port_api.h"
#include "vmk_cfg.h"
#include "vmk_if_server.h"

// Opens the virtual serial ports for SPP and DUN, ties each to a port handle and carries
// modem-line changes between driver and stack. BTPORT_Init comes first: it makes the nodes, the
// pipe and the notification thread. BTPORT_StartRedirection then records descriptor, handle and
// app id under btport_lock and turns on the signal. From there a change runs from SIGUSR1 through
// the pipe to btport_handle_notification, which looks the descriptor up and answers the driver.
// BTPORT_StopRedirection empties the record.
static int btport_redirection_enable;
// Each service has one slot; BTPORT_NONE marks it empty.
static int dg_dun_dialup_fd = BTPORT_NONE, dg_spp_dialup_fd = BTPORT_NONE;
static UINT16 dg_dun_handle = BTPORT_NONE, dg_spp_handle = BTPORT_NONE;
static UINT16 dg_dun_app_id = BTPORT_NONE, dg_spp_app_id = BTPORT_NONE;
/* the stack task, the notification thread and the socket server thread all look here */
static pthread_mutex_t btport_lock = PTHREAD_MUTEX_INITIALIZER;
// Both ends stay -1 until BTPORT_Init makes the pipe, and the handler tests the write end for
// that.
static int notify_pipe[2] = {-1, -1};

static void btport_create_node(const char* node, int minor) {
    int major = btport_find_major();
    if (major < 0) {
        APPL_TRACE_ERROR("btport_create_node: invalid btport major %d", major);
        return;
    }
    APPL_TRACE_DEBUG("btport_create_node: found btport major %d", major);
    char path[PATH_MAX];
    if (platform_path(node, path, sizeof(path)) == NULL) return;
    /* an existing node is left as it is */
    if (platform_btport_mknod(path, major, minor) == 0) APPL_TRACE_DEBUG("Created device node %s", node);
}

void create_dev_nodes(void) {
    APPL_TRACE_DEBUG("Creating device nodes...");
    btport_create_node(BTPORT_DUN_NODE, 0);
    btport_create_node(BTPORT_SPP_NODE, 1);
}

static void sig_port_status_handler(int, siginfo_t* si, void*) {
    // The handler may interrupt code between a system call and its look at errno, so the value is
    // saved here and put back at the end.
    int e = errno;
    int fd = si->si_fd;
    // write may be called in a signal handler and a mutex lock may not, so the lookup is left to
    // the thread. An int goes into a pipe whole, so descriptors written by several threads do not
    // mix.
    if (notify_pipe[1] >= 0 && write(notify_pipe[1], &fd, sizeof(fd)) < 0) {
        /* a full pipe loses only a repeat of a notification still pending */
    }
    errno = e;
}

static void* btport_notify_thread(void*) {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGUSR1);
    // A thread inherits its creator's signal mask; unblocking here makes sure that one thread can
    // take SIGUSR1 whatever the others block.
    pthread_sigmask(SIG_UNBLOCK, &s, NULL);
    for (;;) {
        int fd;
        ssize_t n = read(notify_pipe[0], &fd, sizeof(fd));
        if (n == (ssize_t)sizeof(fd))
            btport_handle_notification(fd);
        else if (n < 0 && errno != EINTR)
            return NULL;
    }
}

void BTPORT_Init(void) {
    btport_redirection_enable = btapp_core_vmk_cfg_get_btport_redirection_enable();
    APPL_TRACE_DEBUG("Port redirection enable %d", btport_redirection_enable);
    if (!btport_redirection_enable) return;
    create_dev_nodes();
    pthread_mutex_lock(&btport_lock);
    // Testing the read end keeps a second BTPORT_Init from making another pipe and thread.
    if (notify_pipe[0] < 0 && pipe2(notify_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        /* the thread blocks on its end; the handler never waits on the other */
        fcntl(notify_pipe[0], F_SETFL, 0);
        pthread_t t;
        if (pthread_create(&t, NULL, btport_notify_thread, NULL) == 0) pthread_detach(t);
    }
    pthread_mutex_unlock(&btport_lock);
}

int BTPORT_IsEnabled(void) {
    return btport_redirection_enable;
}

int BTPORT_StartRedirection(int ctrl, UINT8 service, UINT8 app_id, UINT16 port_handle) {
    const char* node;
    if (service == BTA_DG_SERVICE_SPP) {
        node = BTPORT_SPP_NODE;
        APPL_TRACE_DEBUG("Opening SPP redirection port %s... app_id %d, dg handle %d", node, app_id,
                         port_handle);
    } else if (service == BTA_DG_SERVICE_DUN) {
        node = BTPORT_DUN_NODE;
        APPL_TRACE_DEBUG("Opening DUN redirection port %s... app_id %d, dg handle %d", node, app_id,
                         port_handle);
    } else {
        APPL_TRACE_ERROR("%s invalid service id", __func__);
        return -1;
    }
    char path[PATH_MAX];
    int fd = platform_path(node, path, sizeof(path)) ? platform_btport_open(path, O_RDWR | O_NOCTTY) : -1;
    if (fd < 0) {
        APPL_TRACE_ERROR(
            "%s", service == BTA_DG_SERVICE_SPP ? "Failed to open SPP port\n" : "Failed to open DUN port\n");
        return -1;
    }
    // The slot is filled before the signal is turned on below, because a notification for a
    // descriptor that is not recorded is dropped.
    pthread_mutex_lock(&btport_lock);
    if (service == BTA_DG_SERVICE_SPP) {
        dg_spp_dialup_fd = fd;
        dg_spp_handle = port_handle;
        dg_spp_app_id = app_id;
    } else {
        dg_dun_dialup_fd = fd;
        dg_dun_handle = port_handle;
        dg_dun_app_id = app_id;
    }
    pthread_mutex_unlock(&btport_lock);
    if (service == BTA_DG_SERVICE_SPP)
        VMK_IF_AttachExtFd(ctrl, fd, SUB_SPP, app_id);
    else
        VMK_IF_AttachExtFd(ctrl, fd, SUB_DUN, 0);
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = sig_port_status_handler;
    // SA_SIGINFO hands the handler the siginfo_t that holds the descriptor. SA_RESTART lets
    // restartable calls elsewhere in the daemon resume instead of failing with EINTR.
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGUSR1);
    if (sigaction(SIGUSR1, &sa, NULL) != 0) {
        APPL_TRACE_ERROR("sigaction error");
        BTPORT_StopRedirection(service, fd);
        return -1;
    }
    platform_btport_fcntl(fd, F_SETOWN, getpid());
    // O_ASYNC is added to the flags already set. A failed read of the flags counts as 0, since -1
    // would switch on every bit.
    int fl = platform_btport_fcntl(fd, F_GETFL, 0);
    platform_btport_fcntl(fd, F_SETFL, (fl < 0 ? 0 : fl) | O_ASYNC);
    // Without F_SETSIG the event would arrive as SIGIO and si_fd would not be filled in, and the
    // handler needs that descriptor.
    platform_btport_fcntl(fd, F_SETSIG, SIGUSR1);
    return 0;
}

int BTPORT_StopRedirection(UINT8 service, int fd) {
    APPL_TRACE_DEBUG("BTPORT_StopRedirection fd %d", fd);
    if (service != BTA_DG_SERVICE_SPP && service != BTA_DG_SERVICE_DUN) {
        APPL_TRACE_ERROR("%s invalid service id", __func__);
        return 0;
    }
    // Emptied before the descriptor is detached, so a notification still waiting in the pipe finds
    // no port and is ignored.
    pthread_mutex_lock(&btport_lock);
    if (service == BTA_DG_SERVICE_SPP) {
        // The constant passes through two UINT16 fields on its way to the int, so it has to fit in
        // 16 bits or the descriptor would no longer compare equal to BTPORT_NONE.
        dg_spp_dialup_fd = dg_spp_handle = dg_spp_app_id = BTPORT_NONE;
    } else {
        dg_dun_dialup_fd = dg_dun_handle = dg_dun_app_id = BTPORT_NONE;
    }
    pthread_mutex_unlock(&btport_lock);
    if (fd >= 0 && fd != BTPORT_NONE) {
        platform_btport_detach(fd);
        VMK_IF_DisconnectDatapath(fd);
    }
    return 0;
}

UINT16 get_dg_handle(int fd) {
    pthread_mutex_lock(&btport_lock);
    UINT16 h = fd == dg_dun_dialup_fd ? dg_dun_handle : fd == dg_spp_dialup_fd ? dg_spp_handle : BTPORT_NONE;
    pthread_mutex_unlock(&btport_lock);
    return h;
}

UINT8 get_dg_app_id(int fd) {
    pthread_mutex_lock(&btport_lock);
    UINT16 a = fd == dg_dun_dialup_fd ? dg_dun_app_id : fd == dg_spp_dialup_fd ? dg_spp_app_id : 255;
    pthread_mutex_unlock(&btport_lock);
    // Anything above 255 becomes 255, the value for no app; a plain cast would keep the low byte
    // and could name a real one.
    return a > 255 ? 255 : (UINT8)a;
}

int get_btport_fd_by_app_id(UINT8 app_id) {
    pthread_mutex_lock(&btport_lock);
    int fd = app_id == dg_dun_app_id   ? dg_dun_dialup_fd
             : app_id == dg_spp_app_id ? dg_spp_dialup_fd
                                       : BTPORT_NONE;
    pthread_mutex_unlock(&btport_lock);
    return fd;
}

static void btport_handle_event(int fd, UINT16 port_handle, UINT8 app_id,
                                const struct platform_btport_event* p_ev);

void btport_handle_notification(int fd) {
    UINT16 port_handle = get_dg_handle(fd);
    UINT8 app_id = get_dg_app_id(fd);
    APPL_TRACE_DEBUG("sig_port_status_handler -- signo %d errno %d code %d fd %d band %d\n", SIGUSR1, 0, 0,
                     fd, 0);
    /* a descriptor that is no redirected port changes nothing */
    if (port_handle == BTPORT_NONE || app_id >= BTUI_DG_NUM_APPS) return;
    /* signals of one kind merge while one is pending: take every notification waiting */
    struct platform_btport_event ev;
    // Ends at the first ioctl that fails, taken as no event left, and after 16 events, so that one
    // busy port cannot hold the thread.
    for (int i = 0; i < 16 && platform_btport_ioctl(fd, PLATFORM_BTPORT_GET_EVENT, &ev) == 0; i++)
        btport_handle_event(fd, port_handle, app_id, &ev);
}

static void btport_handle_event(int fd, UINT16 port_handle, UINT8 app_id,
                                const struct platform_btport_event* p_ev) {
    const struct platform_btport_event& ev = *p_ev;
    struct platform_btport_answer ans = {1, 0};
    if (ev.type == PLATFORM_BTPORT_MODEM_CONTROL) {
        // For 0x0B, binary 1011, DSR, CTS and DCD are set and RING is clear, and the same four
        // bits go on to the stack.
        UINT16 s = ev.signals;
        APPL_TRACE_DEBUG("[KERNEL [DCE] --> USER[DTE] [KESTRIX_PORT_MODEM_CONTROL] control %x\n", s);
        APPL_TRACE_DEBUG("%s", (s & 1) ? "[DCE] DSR SET" : "[DCE] DSR     CLR");
        APPL_TRACE_DEBUG("%s", (s & 2) ? "[DCE] CTS SET" : "[DCE] CTS     CLR");
        APPL_TRACE_DEBUG("%s", (s & 4) ? "[DCE] RING SET" : "[DCE] RING    CLR");
        APPL_TRACE_DEBUG("%s", (s & 8) ? "[DCE] DCD SET" : "[DCE] DCD     CLR");
        /* DSR, CTS, RING and DCD sit on the bits of DTR/DSR, RTS/CTS, RI and DCD */
        bta_dg_ci_control(port_handle, BTA_DG_DTRDSR | BTA_DG_RTSCTS | BTA_DG_RI | BTA_DG_CD,
                          (UINT8)(s & 0x0F));
        // The caller has checked app_id against BTUI_DG_NUM_APPS, which keeps the index in range.
        // While tx_enabled stays 1, later events with CTS still set do not report the port ready
        // again.
        if ((s & 2) && btui_dg_cb[app_id].tx_enabled == 0) {
            btui_dg_cb[app_id].tx_enabled = 1;
            bta_dg_ci_tx_ready(port_handle);
        }
        int rc = platform_btport_ioctl(fd, PLATFORM_BTPORT_ANSWER, &ans);
        APPL_TRACE_DEBUG("Received kernel status ok (ioctl result %d)", rc);
    } else if (ev.type == PLATFORM_BTPORT_MODEM_STATUS) {
        UINT8 status = 0;
        if (PORT_GetModemStatus(port_handle, &status) == PORT_SUCCESS) {
            APPL_TRACE_DEBUG(
                "KERNEL [DCE] <-- USER[DTE] [KESTRIX_PORT_MODEM_STATUS] fetched rfcomm status, notify driver "
                "[%x]\n",
                status);
            ans.status = status;
        } else {
            APPL_TRACE_WARNING("sig_port_status_handler()::PORT_GetModemStatus() failed!");
            // The driver is answered after a failure too, with ok at 0, so its request does not go
            // without a reply.
            ans.ok = 0;
        }
        int rc = platform_btport_ioctl(fd, PLATFORM_BTPORT_ANSWER, &ans);
        if (rc != 0) APPL_TRACE_ERROR("sig_port_status_handler():ioctl failed : result %d", rc);
    }
}
