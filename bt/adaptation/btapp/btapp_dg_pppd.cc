/* The PPP helper of the dial-up ports. */
#include "btapp_dg_pppd.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "bt_trace.h"
#include "platform/platform.h"

/* start and stop may run in the stack task and on the framework server thread */
static std::mutex g_lock;
static pid_t g_pid[BTAPP_DUN_NUM_PORTS] = {-1, -1, -1};

static BOOLEAN valid_port(int port, const char* what) {
    if (port >= 0 && port < BTAPP_DUN_NUM_PORTS) return TRUE;
    APPL_TRACE_ERROR("%s: invalid dun port %d", what, port);
    return FALSE;
}

pid_t pppd_pid(int port) {
    if (port < 0 || port >= BTAPP_DUN_NUM_PORTS) return -1;
    std::lock_guard<std::mutex> g(g_lock);
    return g_pid[port];
}

int start_pppd(int port, int data_port, int redirection) {
    APPL_TRACE_DEBUG("### start_pppd : dun port %d ###", port);
    if (!valid_port(port, "start_pppd")) return -1;
    std::lock_guard<std::mutex> g(g_lock);
    if (g_pid[port] != -1) {
        APPL_TRACE_WARNING("warning : pppd already started (pid %d)", g_pid[port]);
        return -1;
    }
    char path[PATH_MAX];
    if (platform_path(BTAPP_PPPD_PATH, path, sizeof(path)) == NULL) return -1;
    char addr[32], sock[32];
    snprintf(addr, sizeof(addr), "172.16.0.1:172.16.0.%d", 10 + port);
    snprintf(sock, sizeof(sock), "qntr.bt.vmkif.%d", data_port);
    char* argv[] = {(char*)"qntr_bt_helper", (char*)"pppd", addr, redirection ? NULL : sock, NULL};
    APPL_TRACE_DEBUG("Starting pppd on dun port %d (%s)", port, path);
    for (int i = 0; argv[i] != NULL; i++)
        APPL_TRACE_DEBUG("btapp_dg:pppd_main:execvp argv[%d]: %s", i, argv[i]);
    /* the child reports a failed exec through this pipe; a successful one closes it */
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        APPL_TRACE_ERROR("from pipe(): %s", strerror(errno));
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        APPL_TRACE_ERROR("from fork(): %s", strerror(errno));
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        close(fds[0]);
        execv(path, argv);
        int err = errno;
        ssize_t w = write(fds[1], &err, sizeof(err));
        (void)w;
        _exit(0);
    }
    close(fds[1]);
    int err = 0;
    ssize_t n;
    do {
        n = read(fds[0], &err, sizeof(err));
    } while (n < 0 && errno == EINTR);
    close(fds[0]);
    if (n == (ssize_t)sizeof(err)) {
        /* the child is ending already: reaping it does not wait long */
        APPL_TRACE_ERROR("##### ERROR : %s:  exiting pppd (%s) #####", path, strerror(err));
        while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    g_pid[port] = pid;
    APPL_TRACE_DEBUG("pppd pid %d", pid);
    return 0;
}

/* waits up to ms (scaled) for pid to end; its exit status, or -1 when it is still running */
static int wait_bounded(pid_t pid, unsigned ms, int* p_status) {
    unsigned waited = 0;
    const unsigned step = 10;
    for (;;) {
        pid_t r = waitpid(pid, p_status, WNOHANG);
        if (r == pid) return 0;
        if (r < 0 && errno != EINTR) {
            APPL_TRACE_ERROR("##### ERROR : %s:  waitpid pppd %s #####", BTAPP_PPPD_PATH, strerror(errno));
            return 0;
        }
        if (waited >= ms) return -1;
        platform_sleep_ms(step);
        waited += step;
    }
}

void stop_pppd(int port) {
    if (!valid_port(port, "stop_pppd")) return;
    pid_t pid;
    {
        std::lock_guard<std::mutex> g(g_lock);
        pid = g_pid[port];
        g_pid[port] = -1;
    }
    if (pid == -1) return;
    APPL_TRACE_DEBUG("### stop_pppd : dun port %d (pid %d) ###", port, pid);
    if (kill(pid, SIGTERM) != 0) APPL_TRACE_ERROR("kill failed with reason %s", strerror(errno));
    int status = 0;
    if (wait_bounded(pid, BTAPP_PPPD_STOP_MS, &status) != 0) {
        APPL_TRACE_WARNING("stop_pppd: pid %d outlived SIGTERM, killing it", pid);
        kill(pid, SIGKILL);
        if (wait_bounded(pid, BTAPP_PPPD_STOP_MS, &status) != 0)
            APPL_TRACE_ERROR("stop_pppd: pid %d did not end", pid);
    }
    APPL_TRACE_DEBUG("terminated pppd on dun port %d... exit status %d", port, status);
}

int pppd_reap(int port) {
    if (port < 0 || port >= BTAPP_DUN_NUM_PORTS) return 0;
    std::lock_guard<std::mutex> g(g_lock);
    if (g_pid[port] == -1) return 0;
    int status = 0;
    if (waitpid(g_pid[port], &status, WNOHANG) != g_pid[port]) return 0;
    APPL_TRACE_DEBUG("terminated pppd on dun port %d... exit status %d", port, status);
    g_pid[port] = -1;
    return 1;
}
