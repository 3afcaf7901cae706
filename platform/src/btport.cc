// The emulated "BtPort" driver: a raw pseudo-terminal per open node, a FIFO through which
// the driver's user changes its modem lines, and the notification signal of the driver.
#include "platform/btport.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace {

// Keeps the state of one open emulated port, found in ports() by the pty master descriptor the
// caller holds. Opening builds the pty, the .tty link, the .ctl FIFO and a watcher thread; lines
// written to the FIFO become queued events and, when asked for, a signal, and the caller fetches
// the events by ioctl. Watcher and callers share the event queue, the signal settings and the
// failure counter, all touched under lock(). Teardown takes the port out of the map first and then
// stops the thread.
struct Port {
    std::string path;
    int slave = -1;
    int ctl = -1;
    int stop[2] = {-1, -1};
    std::thread watcher;
    std::deque<platform_btport_event> events;
    int fail_set_signals = 0;
    pid_t owner = 0;
    int sig = 0;
    bool async = false;
};

std::mutex& lock() {
    static std::mutex m;
    return m;
}
std::map<int, Port*>& ports() {
    static std::map<int, Port*> p;
    return p;
}

// Appends one line such as "123456 open" to the port's .rec file. The length returned by snprintf
// is written as it is, so line must stay well under 128 bytes; callers here pass at most 63
// characters.
void record(const std::string& path, const char* line) {
    int fd = open((path + ".rec").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char b[128];
    int n = snprintf(b, sizeof b, "%llu %s\n", (unsigned long long)platform_monotonic_ns(), line);
    if (write(fd, b, (size_t)n) < 0) {
    }
    close(fd);
}

// Called with the lock held.
void notify(int fd, Port* p, platform_btport_event ev) {
    // Queued before the signal goes out, so the event is there when the receiver asks for it.
    p->events.push_back(ev);
    // Without O_ASYNC, a signal number and a positive owner, the event just waits in the queue.
    if (!p->async || p->sig == 0 || p->owner <= 0) return;
    siginfo_t si;
    memset(&si, 0, sizeof si);
    si.si_signo = p->sig;
    // a queued signal: the kernel lets a thread give its own process only codes below zero
    si.si_code = SI_QUEUE;
    // Carries the master descriptor, so a handler can tell which port has news.
    si.si_fd = fd;
    si.si_band = POLLIN;
    syscall(SYS_rt_sigqueueinfo, p->owner, p->sig, &si);
}

void handle_line(int fd, const char* line) {
    std::lock_guard<std::mutex> l(lock());
    auto it = ports().find(fd);
    if (it == ports().end()) return;
    unsigned v;
    int n;
    if (sscanf(line, "lines %x", &v) == 1)
        notify(fd, it->second, {PLATFORM_BTPORT_MODEM_CONTROL, (uint16_t)(v & 0x0F)});
    else if (strncmp(line, "status", 6) == 0)
        notify(fd, it->second, {PLATFORM_BTPORT_MODEM_STATUS, 0});
    else if (sscanf(line, "fail %d", &n) == 1 && n >= 0)
        it->second->fail_set_signals = n;
}

// Joins reads into whole lines, so "lin" followed by "es 3\n" is handled as one. It gets plain
// descriptors rather than the Port, and reaches shared state through handle_line, which locks.
void watch(int fd, int ctl, int stop) {
    std::string pending;
    for (;;) {
        pollfd pf[2] = {{ctl, POLLIN, 0}, {stop, POLLIN, 0}};
        if (poll(pf, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Tested before the FIFO, so a stop request wins over lines still waiting.
        if (pf[1].revents) return;
        char b[256];
        ssize_t n = read(ctl, b, sizeof b);
        // The FIFO is non-blocking; an empty or interrupted read goes back to poll.
        if (n <= 0) continue;
        pending.append(b, (size_t)n);
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            handle_line(fd, pending.substr(0, nl).c_str());
            pending.erase(0, nl + 1);
        }
        // Bounds the buffer when a writer sends no newline.
        if (pending.size() > 1024) pending.clear();
    }
}

bool is_node(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char b[32] = {0};
    ssize_t n = read(fd, b, sizeof b - 1);
    close(fd);
    int major, minor;
    return n > 0 && sscanf(b, "btport %d %d", &major, &minor) == 2;
}

// Passes ownership to the caller. A second call for the same descriptor gets null, so a port is
// released once.
Port* take(int fd) {
    std::lock_guard<std::mutex> l(lock());
    auto it = ports().find(fd);
    if (it == ports().end()) return nullptr;
    Port* p = it->second;
    ports().erase(it);
    return p;
}

// Must run without lock() held: the watcher may be waiting for it in handle_line, and the join
// would then not return. The join comes before the closes because the thread polls those
// descriptors. The master stays open.
void release(Port* p) {
    if (write(p->stop[1], "x", 1) < 0) {
    }
    if (p->watcher.joinable()) p->watcher.join();
    close(p->stop[0]);
    close(p->stop[1]);
    close(p->ctl);
    close(p->slave);
    unlink((p->path + ".tty").c_str());
    unlink((p->path + ".ctl").c_str());
    record(p->path, "close");
    delete p;
}

}  // namespace

int platform_btport_mknod(const char* path, int major, int minor) {
    if (major < 0 || minor < 0 || minor > 255) {
        errno = EINVAL;
        return -1;
    }
    if (platform_on_device()) {
        if (mknod(path, S_IFCHR | 0600, makedev((unsigned)major, (unsigned)minor)) != 0) return -1;
        return chown(path, 0, 0);
    }
    // Off the device a node is a regular file with text such as "btport 240 0", which is_node()
    // looks for. O_EXCL makes an existing path fail, as mknod does.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    char b[48];
    int n = snprintf(b, sizeof b, "btport %d %d\n", major, minor);
    ssize_t w = write(fd, b, (size_t)n);
    close(fd);
    return w == n ? 0 : -1;
}

int platform_btport_open(const char* path, int flags) {
    if (platform_on_device()) return open(path, flags);
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode) || !is_node(path)) {
        errno = ENODEV;
        return -1;
    }
    int master, slave;
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return -1;
    termios t;
    if (tcgetattr(slave, &t) == 0) {
        // Raw mode lets bytes through unchanged, without echo or newline translation.
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    if (flags & O_NONBLOCK) fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    auto* p = new Port;
    p->path = path;
    p->slave = slave;
    std::string tty = p->path + ".tty", ctl = p->path + ".ctl";
    // Leftovers of an earlier run would make symlink and mkfifo fail with EEXIST.
    unlink(tty.c_str());
    unlink(ctl.c_str());
    // Opening the FIFO for both reading and writing needs no peer, and keeps it from reporting end
    // of file when an outside writer closes. The pipe is made last, so the failure path has none
    // to close.
    if (symlink(name, tty.c_str()) != 0 || mkfifo(ctl.c_str(), 0600) != 0 ||
        (p->ctl = open(ctl.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0 || pipe2(p->stop, O_CLOEXEC) != 0) {
        // The cleanup calls may change errno, so the first cause is saved.
        int e = errno;
        if (p->ctl >= 0) close(p->ctl);
        unlink(tty.c_str());
        unlink(ctl.c_str());
        close(slave);
        close(master);
        delete p;
        errno = e;
        return -1;
    }
    {
        // Entered before the watcher starts, so its first line already finds the port.
        std::lock_guard<std::mutex> l(lock());
        ports()[master] = p;
    }
    p->watcher = std::thread(watch, master, p->ctl, p->stop[0]);
    record(p->path, "open");
    return master;
}

int platform_btport_ioctl(int fd, unsigned long request, void* arg) {
    if (platform_on_device()) return ioctl(fd, request, arg);
    std::lock_guard<std::mutex> l(lock());
    auto it = ports().find(fd);
    if (it == ports().end() || arg == nullptr) {
        errno = it == ports().end() ? ENOTTY : EFAULT;
        return -1;
    }
    Port* p = it->second;
    char b[64];
    switch (request) {
        case PLATFORM_BTPORT_GET_EVENT:
            if (p->events.empty()) {
                errno = EAGAIN;
                return -1;
            }
            *(platform_btport_event*)arg = p->events.front();
            p->events.pop_front();
            return 0;
        case PLATFORM_BTPORT_ANSWER: {
            const auto* a = (const platform_btport_answer*)arg;
            snprintf(b, sizeof b, "answer %d %d", (int)a->ok, (int)a->status);
            record(p->path, b);
            return 0;
        }
        case PLATFORM_BTPORT_SET_SIGNALS: {
            // Each injected failure is used up by one call, which leaves no record.
            if (p->fail_set_signals > 0) {
                p->fail_set_signals--;
                errno = EIO;
                return -1;
            }
            const auto* s = (const platform_btport_signals*)arg;
            snprintf(b, sizeof b, "set_signals %x %x", s->signals, s->values);
            record(p->path, b);
            return 0;
        }
        default:
            errno = ENOTTY;
            return -1;
    }
}

int platform_btport_fcntl(int fd, int cmd, long arg) {
    if (platform_on_device()) return fcntl(fd, cmd, arg);
    std::lock_guard<std::mutex> l(lock());
    auto it = ports().find(fd);
    if (it == ports().end()) {
        errno = EBADF;
        return -1;
    }
    Port* p = it->second;
    switch (cmd) {
        case F_SETOWN:
            p->owner = (pid_t)arg;
            return 0;
        case F_SETSIG:
            if (arg < 0 || arg >= NSIG) {
                errno = EINVAL;
                return -1;
            }
            p->sig = (int)arg;
            return 0;
        case F_GETFL: {
            int fl = fcntl(fd, F_GETFL);
            // O_ASYNC is reported from the port's own flag, since F_SETFL keeps it off the pty.
            return fl < 0 ? fl : (p->async ? fl | O_ASYNC : fl & ~O_ASYNC);
        }
        case F_SETFL:
            // O_ASYNC stays with the emulation: the pseudo-terminal's own would signal data
            p->async = (arg & O_ASYNC) != 0;
            return fcntl(fd, F_SETFL, arg & ~(long)O_ASYNC);
        default:
            errno = EINVAL;
            return -1;
    }
}

void platform_btport_detach(int fd) {
    if (platform_on_device()) return;
    Port* p = take(fd);
    if (p) release(p);
}

int platform_btport_close(int fd) {
    // Detached before closing, since a closed descriptor number can be reused by the next open.
    platform_btport_detach(fd);
    return close(fd);
}
