// bt_controller_emu: the event loop, the transports (pty, TCP tunnel), the control
// channel and the command line. See README.md for how to drive it.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <platform/platform.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emu.h"
#include "tool_util.h"

using namespace btemu;

static const char* TAG = "BTEMU";
// The handler only sets this flag; the loop tests it once per turn and main() then does the
// cleanup. A signal that misses the poll is seen within 200 ms, the longest time poll waits.
static volatile sig_atomic_t g_stop = 0;

static void on_signal(int) {
    g_stop = 1;
}

static void usage() {
    fprintf(stderr,
            "usage: bt_controller_emu [--ctl SOCKET] [--record FILE] [--ready-file FILE] [--rfkill ROOT] "
            "[defaults...]\n"
            "                         (--pty LINK | --tcp-listen [HOST:]PORT | --tcp-connect HOST:PORT) "
            "[options...] ...\n"
            "       bt_controller_emu ctl SOCKET COMMAND [ARGS...]\n"
            "see tools/bt_controller_emu/README.md\n");
}

// ---- per-controller transport state ----------------------------------------------------------

struct Link {
    int fd = -1;      // pty master or connected TCP socket
    int slave = -1;   // our own hold on the pty slave (keeps it alive, shows its termios)
    int listen = -1;  // TCP listener
    bool connecting = false;
    // Earliest time, on the now_ms() clock, for the next outgoing connection; 0 means at once.
    uint64_t next_try = 0;
    uint8_t baud_word[4] = {};
    int baud_n = 0;  // TCP: bytes of the baud word received so far
    std::string pts;
    // The port actually in use. It differs from the configured one when port 0 let the system
    // choose, and "restore" listens on it again.
    int bound_port = 0;
    // The GPS chip behind the controller (a simulator's pty or TCP port).
    std::string gps_target;
    int gps_fd = -1;
    uint64_t gps_next_try = 0;
    bool mismatch_logged = false;
    uint32_t epoch = 0;  // bumped when hangup/restore swap the descriptors: stale poll results are skipped
};

// The B constants are codes and need not equal the speeds they name, hence the table. A speed that
// isn't listed gives 0, which the baud check then treats as a mismatch with a controller running
// at any real speed.
static uint32_t speed_of(speed_t s) {
    static const struct {
        speed_t c;
        uint32_t v;
    } t[] = {{B300, 300},         {B600, 600},         {B1200, 1200},       {B2400, 2400},
             {B4800, 4800},       {B9600, 9600},       {B19200, 19200},     {B38400, 38400},
             {B57600, 57600},     {B115200, 115200},   {B230400, 230400},   {B460800, 460800},
             {B500000, 500000},   {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000},
             {B1152000, 1152000}, {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000},
             {B3000000, 3000000}, {B3500000, 3500000}, {B4000000, 4000000}};
    for (auto& e : t)
        if (e.c == s) return e.v;
    return 0;
}

// Adds O_NONBLOCK to the flags already set instead of replacing them.
static int set_nonblock(int fd) {
    int fl = fcntl(fd, F_GETFL);
    return fl < 0 ? -1 : fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

using toolutil::mkdirs_for;

// Leaves -1 behind, the mark for "closed" that the event loop tests, so a second call does
// nothing.
static void close_fd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

// Points LINK at the pty slave: a symlink made beside it and renamed over it, so a host
// that opens LINK meanwhile finds the old target or the new one, never nothing.
static bool place_symlink(const std::string& link, const std::string& target, std::string* err) {
    if (!mkdirs_for(link)) {
        *err = "cannot make the directory of " + link;
        return false;
    }
    struct stat st;
    // lstat looks at the link itself, so a leftover symlink to a pty that is gone is still
    // recognised and replaced, while a regular file or a directory is refused.
    if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        *err = link + " exists and is not a symlink; not replacing it";
        return false;
    }
    // The pid keeps two emulators from using the same temporary name. The unlink clears a
    // leftover, as symlink() fails on an existing name.
    std::string tmp = link + ".new." + std::to_string(getpid());
    unlink(tmp.c_str());
    if (symlink(target.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), link.c_str()) != 0) {
        *err = "symlink " + link + ": " + strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Opens the master, prepares the slave as a raw line at 115200 and publishes it as the link. The
// fields of the Link are filled only when every step has worked; on a failure the descriptors
// opened so far are closed.
static bool open_pty(Controller* c, Link* l, std::string* err) {
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
        *err = std::string("pty: ") + strerror(errno);
        if (m >= 0) close(m);
        return false;
    }
    const char* name = ptsname(m);
    if (!name) {
        *err = "ptsname failed";
        close(m);
        return false;
    }
    // ptsname returns a static buffer, so the name is copied before anything else can overwrite
    // it.
    std::string pts = name;
    int slave = open(pts.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        *err = "open " + pts + ": " + strerror(errno);
        close(m);
        return false;
    }
    struct termios t;
    tcgetattr(slave, &t);
    // Raw mode keeps the terminal layer from echoing, translating or line-buffering the binary
    // stream.
    cfmakeraw(&t);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    tcsetattr(slave, TCSANOW, &t);
    set_nonblock(m);
    // The symlink comes last, so a host that opens it finds the slave already raw and at its
    // starting speed.
    if (!place_symlink(c->link.path, pts, err)) {
        close(slave);
        close(m);
        return false;
    }
    l->fd = m;
    l->slave = slave;
    l->pts = pts;
    return true;
}

// Removes LINK when it still leads to this process's pty.
static void remove_own_symlink(Controller* c, const Link& l) {
    char target[256];
    ssize_t n = readlink(c->link.path.c_str(), target, sizeof target - 1);
    // readlink does not terminate its result, hence the length. The comparison leaves the link
    // alone when another process has pointed it at its own pty in the meantime.
    if (n > 0 && std::string(target, size_t(n)) == l.pts) unlink(c->link.path.c_str());
}

static bool resolve(const std::string& host, int port, sockaddr_in* a) {
    memset(a, 0, sizeof *a);
    a->sin_family = AF_INET;
    a->sin_port = htons(uint16_t(port));
    return inet_pton(AF_INET, host.c_str(), &a->sin_addr) == 1;
}

static bool open_listener(Controller* c, Link* l, std::string* err) {
    sockaddr_in a;
    if (!resolve(c->link.host, c->link.port, &a)) {
        *err = "bad address " + c->link.host;
        return false;
    }
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Allows "restore" to bind the same port again while connections from before the hangup linger
    // in TIME_WAIT.
    if (s >= 0) setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0) {
        *err = "listen on " + c->link.host + ":" + std::to_string(c->link.port) + ": " + strerror(errno);
        if (s >= 0) close(s);
        return false;
    }
    // With port 0 the system has picked one; it is read back for the ready report and for a later
    // restore.
    socklen_t al = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &al);
    l->bound_port = ntohs(a.sin_port);
    set_nonblock(s);
    l->listen = s;
    return true;
}

// Common to accepted and outgoing connections. Each new host starts with a power-on, an empty
// output queue and four baud bytes to come, so nothing meant for the previous host reaches it.
static void new_connection(Controller* c, Link* l, int fd) {
    set_nonblock(fd);
    int one = 1;
    // HCI packets are small and often answered one by one; without this Nagle's algorithm could
    // hold them back.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    l->fd = fd;
    l->baud_n = 0;
    c->out.clear();
    c->power_on();
    __android_log_print(ANDROID_LOG_INFO, TAG, "ctl %d: host connected over TCP", c->index);
}

static void drop_connection(Controller* c, Link* l, const char* why) {
    __android_log_print(ANDROID_LOG_INFO, TAG, "ctl %d: host connection closed (%s)", c->index, why);
    close(l->fd);
    l->fd = -1;
    c->out.clear();
    // Used by outgoing links, which try again after 200 ms. A listening link still has its
    // listener open for the next host.
    l->next_try = now_ms() + 200;
}

// Starts a connection without blocking the loop. While it is in progress the socket is already in
// l->fd with `connecting` set; the loop then waits for POLLOUT, reads the result from SO_ERROR and
// calls new_connection().
static void try_connect(Controller* c, Link* l) {
    sockaddr_in a;
    resolve(c->link.host, c->link.port, &a);
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return;
    int r = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (r == 0) {
        new_connection(c, l, s);
    } else if (errno == EINPROGRESS) {
        l->fd = s;
        l->connecting = true;
    } else {
        close(s);
        l->next_try = now_ms() + 200;
    }
}

// Compares the host's line speed with the controller's. A tty has one termios shared by all who
// open it, so our own slave descriptor shows what the host has set. When that can't be read the
// answer is true, and the data passes.
static bool pty_speed_ok(Controller* c, Link* l) {
    struct termios t;
    if (l->slave < 0 || tcgetattr(l->slave, &t) != 0) return true;
    c->host_baud = speed_of(cfgetospeed(&t));
    c->host_baud_known = true;
    if (!c->pers.baud_check || c->host_baud == c->ctrl_baud) {
        l->mismatch_logged = false;
        return true;
    }
    // Warns once per mismatch; the mark is cleared as soon as the speeds agree again.
    if (!l->mismatch_logged)
        __android_log_print(ANDROID_LOG_WARN, TAG, "ctl %d: host UART at %u, controller at %u: bytes lost",
                            c->index, c->host_baud, c->ctrl_baud);
    l->mismatch_logged = true;
    return false;
}

// Takes one read from the host and hands it to the controller. A TCP stream first gives up its
// four baud bytes; pty data counts only when the line speeds match.
static void read_link(Controller* c, Link* l) {
    uint8_t buf[4096];
    ssize_t n = read(l->fd, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        if (c->link.kind == LinkKind::Pty) return;  // EIO while nobody has the slave open
        drop_connection(c, l, n == 0 ? "end of stream" : strerror(errno));
        return;
    }
    size_t off = 0;
    if (c->link.kind != LinkKind::Pty) {
        // The tunnel starts with the host's UART speed, 32-bit little-endian.
        while (l->baud_n < 4 && off < size_t(n)) l->baud_word[l->baud_n++] = buf[off++];
        // True only in the read that completes the word: later reads leave `off` at 0. The four
        // bytes may be split, for instance 3 in one read and 1 in the next. 00 C2 01 00 gives
        // 0x0001C200 = 115200.
        if (l->baud_n == 4 && off > 0) {
            c->tunnel_baud = uint32_t(l->baud_word[0]) | uint32_t(l->baud_word[1]) << 8 |
                             uint32_t(l->baud_word[2]) << 16 | uint32_t(l->baud_word[3]) << 24;
            __android_log_print(ANDROID_LOG_INFO, TAG, "ctl %d: tunnel baud word %u", c->index,
                                c->tunnel_baud);
        }
    } else if (!pty_speed_ok(c, l)) {
        // Bytes at the wrong speed are counted and discarded, never parsed.
        c->garbled_bytes += uint64_t(n);
        return;
    }
    // A read that held nothing but baud bytes leaves nothing to feed.
    if (off < size_t(n)) c->feed(buf + off, size_t(n) - off);
}

// A new controller speed waits until the output queue is empty, so everything queued before it is
// still checked and sent at the old speed.
static void apply_pending_baud(Controller* c) {
    if (c->out.empty() && c->pending_baud) {
        c->ctrl_baud = c->pending_baud;
        c->pending_baud = 0;
    }
}

// Sends queued output, called on POLLOUT and again at the end of each loop turn. One call makes at
// most one write; what the descriptor does not take stays queued.
static void write_link(Controller* c, Link* l) {
    apply_pending_baud(c);
    if (c->out.empty()) return;
    uint64_t now = now_ms();
    // In split mode the next piece is not due before next_write_ms.
    if (c->split_n > 0 && now < c->next_write_ms) return;
    if (l->fd < 0 || l->connecting) {
        if (c->link.kind != LinkKind::Pty) c->out.clear();  // nobody to hear it
        apply_pending_baud(c);
        return;
    }
    if (c->link.kind == LinkKind::Pty && !pty_speed_ok(c, l)) {
        // The host could not have read these bytes at its speed, so they are lost as on a real
        // line; the queue is then empty and a waiting speed change can take effect.
        c->garbled_bytes += c->out.size();
        c->out.clear();
        apply_pending_baud(c);
        return;
    }
    // With split_n = 3, ten queued bytes leave as 3, 3, 3 and 1, with split_delay_ms between the
    // writes.
    size_t want = c->split_n > 0 ? std::min<size_t>(size_t(c->split_n), c->out.size())
                                 : std::min<size_t>(c->out.size(), 65536);
    std::vector<uint8_t> chunk(c->out.begin(), c->out.begin() + long(want));
    ssize_t w = write(l->fd, chunk.data(), chunk.size());
    if (w < 0) {
        if (errno == EAGAIN || errno == EINTR) return;
        if (c->link.kind != LinkKind::Pty) drop_connection(c, l, strerror(errno));
        return;
    }
    // Only what was written is removed, as a write may take fewer bytes than offered.
    c->out.erase(c->out.begin(), c->out.begin() + w);
    if (c->split_n > 0) c->next_write_ms = now + c->split_delay_ms;
    // Checked again because this write may have emptied the queue.
    apply_pending_baud(c);
}

// Declared early because gps_open() needs it before the command line section defines it.
static bool parse_hostport(const std::string& s, std::string* host, int* port, bool host_optional);

// ---- link loss (control commands hangup / restore) -------------------------------------------

// Closes the host's end as an unplugged UART or a dropped tunnel would: the pty master
// (the host's reads see end of file or EIO), or the connection and the listener.
static bool link_down(Controller* c, Link* l) {
    // A command served earlier in the same turn can close descriptors whose poll results are still
    // to be handled, and their numbers may be reused. The changed epoch makes the loop skip those
    // results.
    l->epoch++;
    if (c->link.kind == LinkKind::Pty) {
        // The symlink goes too: the old pty number may soon belong to another program.
        remove_own_symlink(c, *l);
        close_fd(&l->fd);
        close_fd(&l->slave);
        // Cleared after the symlink is removed, since that step compares the link's target with
        // this name. An empty name also tells the shutdown code that there is no link left to
        // remove.
        l->pts.clear();
        c->host_baud_known = false;
        l->mismatch_logged = false;
    } else {
        close_fd(&l->fd);
        close_fd(&l->listen);
        l->connecting = false;
        l->baud_n = 0;
    }
    c->out.clear();
    __android_log_print(ANDROID_LOG_INFO, TAG, "ctl %d: host link hung up", c->index);
    return true;
}

// Reopens what link_down() closed. A pty usually comes back under another number behind the same
// symlink; an outgoing connection is only marked as due and is made by the loop.
static bool link_up(Controller* c, Link* l, std::string* err) {
    l->epoch++;
    bool ok = true;
    if (c->link.kind == LinkKind::Pty) {
        ok = open_pty(c, l, err);
        if (ok)
            __android_log_print(ANDROID_LOG_INFO, TAG, "ctl %d: host link back on %s", c->index,
                                l->pts.c_str());
    } else if (c->link.kind == LinkKind::TcpListen) {
        // The same port as before, also when the first one was picked by the system.
        if (l->bound_port) c->link.port = l->bound_port;
        // Sets bound_port again from the new socket.
        ok = open_listener(c, l, err);
        if (ok)
            __android_log_print(ANDROID_LOG_INFO, TAG, "ctl %d: listening again on port %d", c->index,
                                l->bound_port);
    } else if (c->link.kind == LinkKind::TcpConnect) {
        // Makes the retry time lie in the past, so the loop connects at its next check.
        l->next_try = 0;
        __android_log_print(ANDROID_LOG_INFO, TAG, "ctl %d: connecting again", c->index);
    }
    return ok;
}

// ---- the GPS chip behind the controller -------------------------------------------------------

static void gps_open(Controller* c, Link* l) {
    // Called every turn; does nothing without a target, with an open link or before the retry
    // time.
    if (l->gps_target.empty() || l->gps_fd >= 0 || now_ms() < l->gps_next_try) return;
    // Set before the attempt, so that each way of failing below is retried after one second and
    // not on every turn.
    l->gps_next_try = now_ms() + 1000;
    int fd = -1;
    if (l->gps_target.rfind("tcp:", 0) == 0) {
        std::string host;
        int port;
        sockaddr_in a;
        if (!parse_hostport(l->gps_target.substr(4), &host, &port, false) || !resolve(host, port, &a)) return;
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The socket is still blocking here, so connect() returns with a final result; it becomes
        // non-blocking further down.
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    } else {
        fd = open(l->gps_target.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        struct termios t;
        // Only a terminal gets raw mode. On another kind of file tcgetattr fails and the
        // descriptor is used as it is.
        if (fd >= 0 && tcgetattr(fd, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(fd, TCSANOW, &t);
        }
    }
    if (fd < 0) return;
    set_nonblock(fd);
    l->gps_fd = fd;
    __android_log_print(ANDROID_LOG_INFO, TAG, "ctl %d: GPS chip link %s open", c->index,
                        l->gps_target.c_str());
}

static void gps_close(Controller* c, Link* l, const char* why) {
    __android_log_print(ANDROID_LOG_INFO, TAG, "ctl %d: GPS chip link closed (%s)", c->index, why);
    close(l->gps_fd);
    l->gps_fd = -1;
}

// Chip bytes go to the host as vendor events 0x10, at most 254 bytes each.
static void gps_read(Controller* c, Link* l) {
    uint8_t buf[1024];
    ssize_t n = read(l->gps_fd, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        gps_close(c, l, n == 0 ? "end of stream" : strerror(errno));
        return;
    }
    // An HCI event has a one-byte parameter length, at most 255: the 0x10 byte and 254 of data. A
    // read of 600 bytes becomes events with 254, 254 and 92.
    for (ssize_t i = 0; i < n; i += 254) {
        size_t m = size_t(std::min<ssize_t>(n, i + 254) - i);
        Bytes e(1 + m);
        e[0] = 0x10;
        std::copy(buf + i, buf + i + m, e.begin() + 1);
        c->send_event(0xFF, e);
    }
}

// Writes all of B to the chip, or gives up on the link. Bytes that can't be delivered are added to
// gps_dropped, and gps_open() tries the target again later.
static void gps_write(Controller* c, Link* l, const Bytes& b) {
    if (l->gps_fd < 0) {
        c->gps_dropped += b.size();
        return;
    }
    size_t off = 0;
    while (off < b.size()) {
        ssize_t w = write(l->gps_fd, b.data() + off, b.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            c->snoop_flush();  // no record waits behind a stalled GPS reader
            pollfd p{l->gps_fd, POLLOUT, 0};
            // Waits up to a second for the reader to make room. If it doesn't, w is still negative
            // and the code below closes the link.
            if (poll(&p, 1, 1000) == 1) continue;
        }
        if (w <= 0) {
            // Only the part not yet written counts as dropped.
            c->gps_dropped += b.size() - off;
            gps_close(c, l, "write failed");
            return;
        }
        off += size_t(w);
    }
}

// ---- fake rfkill tree -------------------------------------------------------------------------

static bool write_text(const std::string& path, const char* text) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    bool ok = fputs(text, f) >= 0;
    // Buffered text may reach the file only at fclose, so its result counts as well as that of
    // fputs.
    return fclose(f) == 0 && ok;
}

// Returns 0 for a missing, unreadable or empty file. The file is opened anew each time, so the
// current content is seen even when a writer has replaced it.
static char read_first(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    char c = 0;
    if (read(fd, &c, 1) != 1) c = 0;
    close(fd);
    return c;
}

// The phone's rfkill nodes under a root: rfkill0 is the Bluetooth power switch (on at
// start), rfkill1 the BT_WAKE line (released at start).
static bool make_rfkill(const std::string& root, std::string* power, std::string* wake, std::string* err) {
    std::string base = root + "/sys/class/rfkill/";
    // Each node gets a "type" and a "state" file; the state starts with the values main() assumes,
    // "1" for power and "0" for wake.
    for (int i = 0; i < 2; i++) {
        std::string d = base + "rfkill" + std::to_string(i) + "/";
        if (!mkdirs_for(d + "state") || !write_text(d + "type", i == 0 ? "bluetooth\n" : "bt_wake\n") ||
            !write_text(d + "state", i == 0 ? "1\n" : "0\n")) {
            *err = "cannot make the rfkill tree under " + root;
            return false;
        }
    }
    *power = base + "rfkill0/state";
    *wake = base + "rfkill1/state";
    return true;
}

// ---- control channel -------------------------------------------------------------------------

// A "wait" command holds its client's reply (and its later lines) until the controller
// has received enough commands with the opcode, or the time-out (real milliseconds).
struct Wait {
    bool active = false;
    bool events = false;  // wait-event: counts events sent, not commands received
    size_t ctrl = 0;
    uint16_t op = 0;
    uint64_t count = 1;
    // On the real_ms() clock, unlike the controllers' timers, which run on now_ms().
    uint64_t deadline = 0;
};

struct CtlClient {
    int fd;
    // Bytes received but not yet executed: an unfinished line, or lines held back by an active
    // wait.
    std::string in;
    Wait wait;
};

// Monotonic time, so setting the system clock can't shorten or stretch a wait.
static uint64_t real_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// Parses "[N:]wait OPCODE [COUNT [TIMEOUT_MS]]"; false when the line is another command.
static bool parse_wait(const Emulator& emu, const std::string& line, Wait* w, std::string* err) {
    // Three outcomes: false leaves the line to the general control commands, true with an empty
    // error gives a filled Wait, and true with an error text means a wait that was badly formed.
    std::vector<std::string> a = split_words(line);
    if (a.empty()) return false;
    size_t ctrl = 0;
    size_t colon = a[0].find(':');
    if (colon != std::string::npos) {
        std::string sel = a[0].substr(0, colon);
        a[0] = a[0].substr(colon + 1);
        // Allows a space after the colon: in "1: wait OPCODE" the first word is left empty and is
        // dropped, so the command word comes first again.
        if (a[0].empty()) a.erase(a.begin());
        uint64_t v;
        // Another command with a controller prefix is not an error here; its line goes on
        // unchanged.
        if (a.empty() || (a[0] != "wait" && a[0] != "wait-event")) return false;
        if (!parse_num(sel, &v) || v >= emu.ctrls.size()) {
            *err = "err wait needs one controller (N:wait)";
            return true;
        }
        ctrl = size_t(v);
    }
    if (a[0] != "wait" && a[0] != "wait-event") return false;
    bool events = a[0] == "wait-event";
    uint64_t op, count = 1, tmo = 5000;
    // Event codes have one byte and opcodes two. COUNT defaults to 1 and the time-out to 5000 ms,
    // with one hour as the limit.
    if (a.size() < 2 || a.size() > 4 || !parse_num(a[1], &op) || op > (events ? 0xFFu : 0xFFFFu) ||
        (a.size() > 2 && !parse_num(a[2], &count)) ||
        (a.size() > 3 && (!parse_num(a[3], &tmo) || tmo > 3600000))) {
        *err = events ? "err usage: wait-event CODE [COUNT [TIMEOUT_MS]]"
                      : "err usage: wait OPCODE [COUNT [TIMEOUT_MS]]";
        return true;
    }
    *w = Wait{true, events, ctrl, uint16_t(op), count, real_ms() + tmo};
    return true;
}

// The captures are written out once per turn of the loop, after the replies to the host have
// gone (a record then costs the host no time), and before any control reply, so that a client
// told "ok" finds every record of what it waited for in the file.
static void flush_captures(Emulator& emu) {
    for (auto& c : emu.ctrls) c->snoop_flush();
}

// Replies to a finished wait; true when the client may go on with its next line.
static bool check_wait(Emulator& emu, CtlClient& cl, bool* dead) {
    // A client without a wait is free to go on. Otherwise the controller's own counter is compared
    // with the wanted count, so commands received before the wait was sent count too: "wait OPCODE
    // 2" is met at once if two have already come.
    if (!cl.wait.active) return true;
    Controller* c = emu.ctrls[cl.wait.ctrl].get();
    uint64_t n = 0;
    if (cl.wait.events) {
        auto it = c->event_counts.find(uint8_t(cl.wait.op));
        n = it == c->event_counts.end() ? 0 : it->second;
    } else {
        auto it = c->counts.find(cl.wait.op);
        n = it == c->counts.end() ? 0 : it->second;
    }
    std::string reply;
    // The count is tested before the deadline, so a wait that is met is answered "ok" even when it
    // is looked at late. The time-out reply carries the count reached.
    if (n >= cl.wait.count)
        reply = "ok " + std::to_string(n) + "\n";
    else if (real_ms() >= cl.wait.deadline)
        reply = "err timeout " + std::to_string(n) + "\n";
    else
        return false;
    // Cleared first, so that serve_lines() takes up the lines held back behind the wait.
    cl.wait.active = false;
    flush_captures(emu);
    if (write(cl.fd, reply.data(), reply.size()) < 0) *dead = true;
    return true;
}

static void serve_lines(Emulator& emu, CtlClient& cl, bool* dead) {
    size_t nl;
    // Runs complete lines in order and stops as soon as a wait becomes active; the rest stays in
    // cl.in until check_wait() has replied.
    while (!cl.wait.active && (nl = cl.in.find('\n')) != std::string::npos) {
        std::string line = cl.in.substr(0, nl);
        cl.in.erase(0, nl + 1);
        std::string err;
        Wait w;
        std::string reply;
        if (parse_wait(emu, line, &w, &err)) {
            if (!err.empty())
                reply = err;
            else {
                cl.wait = w;
                // Checked at once, so a wait that is already met replies here and the loop goes
                // on; otherwise it stays active and ends the loop.
                check_wait(emu, cl, dead);
                continue;
            }
        } else {
            reply = emu.control_line(line);
        }
        __android_log_print(ANDROID_LOG_INFO, TAG, "control: %s -> %s", line.c_str(), reply.c_str());
        reply += "\n";
        // Replies are short; a client that does not read them loses them.
        flush_captures(emu);
        if (write(cl.fd, reply.data(), reply.size()) < 0) *dead = true;
    }
}

static int open_ctl(const std::string& path, std::string* err) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // sun_path has a fixed size and the strcpy below also needs room for the terminating zero,
    // hence >=.
    if (path.size() >= sizeof a.sun_path) {
        *err = "control socket path too long: " + path;
        return -1;
    }
    strcpy(a.sun_path, path.c_str());
    struct stat st;
    // bind() fails on an existing name, so the socket left by an earlier run is removed. Anything
    // that isn't a socket is kept and reported.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            *err = path + " exists and is not a socket; not replacing it";
            return -1;
        }
        unlink(path.c_str());
    }
    mkdirs_for(path);
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 8) != 0) {
        *err = "control socket " + path + ": " + strerror(errno);
        if (s >= 0) close(s);
        return -1;
    }
    chmod(path.c_str(), 0600);  // only the user who runs the tests drives the faults
    return s;
}

// The "ctl" mode: sends one command line and prints the one-line reply. The exit status is 0 for a
// reply beginning with "ok", 1 for another reply and 2 when the command could not be sent.
static int ctl_client_main(int argc, char** argv) {
    if (argc < 4) {
        usage();
        return 2;
    }
    std::string line;
    // The arguments are joined with single spaces, so shell quoting is gone by the time the
    // emulator splits the line again.
    for (int i = 3; i < argc; i++) line += (i > 3 ? " " : "") + std::string(argv[i]);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (strlen(argv[2]) >= sizeof a.sun_path) {
        fprintf(stderr, "socket path too long\n");
        return 2;
    }
    strcpy(a.sun_path, argv[2]);
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        fprintf(stderr, "cannot connect to %s: %s\n", argv[2], strerror(errno));
        return 2;
    }
    line += "\n";
    if (write(s, line.data(), line.size()) != ssize_t(line.size())) return 2;
    std::string reply;
    // Read one byte at a time up to the newline. For a "wait" command this blocks until the
    // emulator answers.
    char c;
    while (read(s, &c, 1) == 1 && c != '\n') reply.push_back(c);
    close(s);
    printf("%s\n", reply.c_str());
    return reply.rfind("ok", 0) == 0 ? 0 : 1;
}

// ---- command line ----------------------------------------------------------------------------

// One controller as the command line sets it up.
struct ControllerOptions {
    Personality p;
    LinkConfig link;
    // Control commands run once the controller exists, in the order given; --fm, --fmtx,
    // --acl-loss and similar options are stored here as well.
    std::vector<std::string> faults;
    std::string snoop, ram_dump, gps_link;
    // False means the address is derived from the controller's position, so that copied defaults
    // don't give two controllers the same one.
    bool own_bdaddr = false;
    int ssp = -1, pause = -1;  // feature bits set (1) or cleared (0) after --features
};

// Replaces the first "%d" with the controller's index: "cap%d.log" becomes "cap1.log" for
// controller 1. A name without it is the same for each controller.
static std::string with_index(const std::string& s, int i) {
    std::string r = s;
    size_t pos = r.find("%d");
    if (pos != std::string::npos) r.replace(pos, 2, std::to_string(i));
    return r;
}

static bool parse_hostport(const std::string& s, std::string* host, int* port, bool host_optional) {
    // Splits at the last colon. With an optional host a bare "5000" is taken as the port and *host
    // keeps its preset value.
    size_t c = s.rfind(':');
    std::string ps = s;
    if (c != std::string::npos) {
        *host = s.substr(0, c);
        ps = s.substr(c + 1);
    } else if (!host_optional) {
        return false;
    }
    uint64_t v;
    // Port 0 is accepted; for a listener it lets the system choose.
    if (!parse_num(ps, &v) || v > 65535) return false;
    *port = int(v);
    return true;
}

// MAX must fit T, as the cast would cut off larger values. *out is not touched when the text is no
// number or too large.
template <typename T>
static bool num_opt(const char* v, T* out, uint64_t max) {
    uint64_t x;
    if (!parse_num(v, &x) || x > max) return false;
    *out = T(x);
    return true;
}

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "ctl") == 0) return ctl_client_main(argc, argv);
    char perr[256];
    if (platform_check_settings(perr, sizeof perr) != 0) {
        fprintf(stderr, "bt_controller_emu: %s\n", perr);
        return 2;
    }
    std::string ctl_path, record_path, ready_path, rfkill_root, air_record_path, fm_record_path;
    std::vector<std::string> peer_descs;
    ControllerOptions def;
    std::vector<ControllerOptions> controllers;
    for (int i = 1; i < argc; i++) {
        std::string o = argv[i];
        // Takes the next argument and moves i past it, so the loop does not see the value as an
        // option. A missing value ends the program.
        auto val = [&]() -> const char* {
            if (i + 1 >= argc) {
                fprintf(stderr, "bt_controller_emu: %s needs a value\n", o.c_str());
                exit(2);
            }
            return argv[++i];
        };
        // Options before the first transport option change the defaults; later ones change the
        // controller opened last. The reference is taken anew for each argument because push_back
        // may move the elements.
        ControllerOptions& cur = controllers.empty() ? def : controllers.back();
        bool ok = true;
        if (o == "--help" || o == "-h") {
            usage();
            return 0;
        } else if (o == "--ctl") {
            ctl_path = val();
        } else if (o == "--record") {
            record_path = val();
        } else if (o == "--ready-file") {
            ready_path = val();
        } else if (o == "--rfkill") {
            rfkill_root = val();
        } else if (o == "--peer") {
            peer_descs.push_back(val());
        } else if (o == "--air-record") {
            air_record_path = val();
        } else if (o == "--fm-record") {
            fm_record_path = val();
        } else if (o == "--fm-station") {
            cur.faults.push_back(std::string("fm station ") + val());
        } else if (o == "--fm") {
            // "KEY VALUE": a setting of the FM core, as the control command "fm set KEY VALUE".
            cur.faults.push_back(std::string("fm set ") + val());
        } else if (o == "--fmtx-band") {
            // What the transmitter's scans hear, as the control command "fmtx band DESC".
            cur.faults.push_back(std::string("fmtx band ") + val());
        } else if (o == "--fmtx") {
            cur.faults.push_back(std::string("fmtx set ") + val());
        } else if (o == "--rssi") {
            std::string v = val();
            // The sign is split off before parsing and put back below; the range is -127 to 127.
            bool neg = !v.empty() && v[0] == '-';
            uint64_t x;
            ok = parse_num(neg ? v.substr(1) : v, &x) && x <= 127;
            if (ok) cur.p.rssi = int8_t(neg ? -int(x) : int(x));
        } else if (o == "--pty" || o == "--tcp-listen" || o == "--tcp-connect") {
            // The new controller starts as a copy of the defaults, stored commands included.
            // own_bdaddr is cleared even if --bdaddr was among them, so the shared address is
            // still made distinct by position.
            ControllerOptions s = def;
            s.own_bdaddr = false;
            const char* v = val();
            if (o == "--pty") {
                s.link.kind = LinkKind::Pty;
                s.link.path = v;
            } else {
                s.link.kind = o == "--tcp-listen" ? LinkKind::TcpListen : LinkKind::TcpConnect;
                ok = parse_hostport(v, &s.link.host, &s.link.port, o == "--tcp-listen");
            }
            controllers.push_back(s);
        } else if (o == "--bdaddr") {
            ok = parse_bdaddr(val(), cur.p.bdaddr);
            cur.own_bdaddr = true;
        } else if (o == "--name") {
            cur.p.chip_name = val();
        } else if (o == "--patched-name") {
            cur.p.patched_name = val();
        } else if (o == "--hci-version") {
            ok = num_opt(val(), &cur.p.hci_version, 255);
        } else if (o == "--hci-revision") {
            ok = num_opt(val(), &cur.p.hci_revision, 0xFFFF);
        } else if (o == "--lmp-version") {
            ok = num_opt(val(), &cur.p.lmp_version, 255);
        } else if (o == "--lmp-subversion") {
            ok = num_opt(val(), &cur.p.lmp_subversion, 0xFFFF);
        } else if (o == "--manufacturer") {
            ok = num_opt(val(), &cur.p.manufacturer, 0xFFFF);
        } else if (o == "--features" || o == "--vendor-features" || o == "--pcm-params") {
            Bytes b;
            // The length must match exactly, as the memcpy below copies this many bytes into fixed
            // arrays.
            size_t want = o == "--pcm-params" ? 5 : 8;
            ok = parse_hex(val(), &b) && b.size() == want;
            if (ok)
                memcpy(o == "--features"          ? cur.p.features
                       : o == "--vendor-features" ? cur.p.vendor_features
                                                  : cur.p.pcm_params,
                       b.data(), want);
        } else if (o == "--cfg-ver-info") {
            ok = parse_hex(val(), &cur.p.cfg_ver_info) && cur.p.cfg_ver_info.size() <= 250;
        } else if (o == "--buffers") {
            unsigned a, s, n, m;
            char extra;
            // Exactly four conversions are accepted: trailing text would fill `extra` and make it
            // five, so "1:2:3:4x" is refused.
            ok = sscanf(val(), "%u:%u:%u:%u%c", &a, &s, &n, &m, &extra) == 4 && a <= 0xFFFF && s <= 255 &&
                 n <= 0xFFFF && m <= 0xFFFF;
            if (ok)
                cur.p.acl_len = uint16_t(a), cur.p.sco_len = uint8_t(s), cur.p.acl_num = uint16_t(n),
                cur.p.sco_num = uint16_t(m);
        } else if (o == "--num-cmd") {
            ok = num_opt(val(), &cur.p.num_cmd, 255);
        } else if (o == "--baud") {
            ok = num_opt(val(), &cur.p.baud, 0xFFFFFFFF);
        } else if (o == "--no-baud-check") {
            cur.p.baud_check = false;
        } else if (o == "--max-keys") {
            ok = num_opt(val(), &cur.p.max_keys, 0xFFFF);
        } else if (o == "--gps-echo") {
            cur.p.gps_echo = true;
        } else if (o == "--btsnoop") {
            cur.snoop = val();
        } else if (o == "--ram-dump") {
            cur.ram_dump = val();
        } else if (o == "--gps-link") {
            cur.gps_link = val();
        } else if (o == "--fault") {
            cur.faults.push_back(val());
        } else if (o == "--acl-loss") {
            cur.faults.push_back(std::string("acl-loss ") + val());
        } else if (o == "--ssp" || o == "--pause-encryption") {
            std::string v = val();
            // Only "on" and "off" are valid; leaving the option out keeps -1, which leaves the
            // feature bit as it is.
            ok = v == "on" || v == "off";
            (o == "--ssp" ? cur.ssp : cur.pause) = v == "on";
        } else if (o == "--lmp-timeout") {
            ok = num_opt(val(), &cur.p.lmp_timeout_ms, 3600000);
        } else {
            fprintf(stderr, "bt_controller_emu: unknown option %s\n", o.c_str());
            usage();
            return 2;
        }
        if (!ok) {
            fprintf(stderr, "bt_controller_emu: bad value for %s\n", o.c_str());
            return 2;
        }
    }
    if (controllers.empty()) {
        fprintf(stderr, "bt_controller_emu: no controller (--pty, --tcp-listen or --tcp-connect)\n");
        usage();
        return 2;
    }

    // A write to a connection the peer has closed then returns an error, which the write paths
    // handle, instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    Emulator emu;
    emu.start_ms = now_ms();
    if (!record_path.empty()) {
        mkdirs_for(record_path);
        emu.record = fopen(record_path.c_str(), "w");
        if (!emu.record) {
            fprintf(stderr, "bt_controller_emu: cannot write %s: %s\n", record_path.c_str(), strerror(errno));
            return 1;
        }
    }
    if (!fm_record_path.empty()) {
        mkdirs_for(fm_record_path);
        emu.fm_record = fopen(fm_record_path.c_str(), "w");
        if (!emu.fm_record) {
            fprintf(stderr, "bt_controller_emu: cannot write %s: %s\n", fm_record_path.c_str(),
                    strerror(errno));
            return 1;
        }
    }
    if (!air_record_path.empty()) {
        mkdirs_for(air_record_path);
        emu.air_record = fopen(air_record_path.c_str(), "w");
        if (!emu.air_record) {
            fprintf(stderr, "bt_controller_emu: cannot write %s: %s\n", air_record_path.c_str(),
                    strerror(errno));
            return 1;
        }
    }
    for (auto& desc : peer_descs) {
        int f, l;
        std::string err = emu.add_peers(desc, &f, &l);
        if (!err.empty()) {
            fprintf(stderr, "bt_controller_emu: --peer '%s': %s\n", desc.c_str(), err.c_str());
            return 2;
        }
    }
    // Sized once and never grown: the callbacks and the loop keep references into it. links[i]
    // belongs to emu.ctrls[i].
    std::vector<Link> links(controllers.size());
    // Set before the --fault commands run, so that a hangup given at start closes the link.
    emu.link_ctl = [&links](Controller* c, bool up, std::string* err) {
        Link* l = &links[size_t(c->index)];
        return up ? link_up(c, l, err) : link_down(c, l);
    };
    std::string report;
    for (size_t i = 0; i < controllers.size(); i++) {
        ControllerOptions& s = controllers[i];
        // With a default address ending in 0x10 the controllers get 0x10, 0x11, 0x12; the last
        // byte wraps without a carry.
        if (!s.own_bdaddr) s.p.bdaddr[5] = uint8_t(s.p.bdaddr[5] + i);
        // Applied after parsing, so --ssp wins over --features whichever comes first on the
        // command line.
        if (s.ssp >= 0) s.p.features[6] = uint8_t(s.ssp ? s.p.features[6] | 0x08 : s.p.features[6] & ~0x08);
        if (s.pause >= 0)
            s.p.features[5] = uint8_t(s.pause ? s.p.features[5] | 0x04 : s.p.features[5] & ~0x04);
        emu.ctrls.push_back(std::make_unique<Controller>(&emu, int(i), s.p, s.link));
        Controller* c = emu.ctrls.back().get();
        c->ram_dump_path = with_index(s.ram_dump, int(i));
        links[i].gps_target = s.gps_link;
        if (!s.snoop.empty()) {
            std::string p = with_index(s.snoop, int(i));
            mkdirs_for(p);
            c->snoop = fopen(p.c_str(), "wb");
            if (!c->snoop) {
                fprintf(stderr, "bt_controller_emu: cannot write %s: %s\n", p.c_str(), strerror(errno));
                return 1;
            }
            // btsnoop header: magic, version 1, datalink 1002 (H4).
            static const uint8_t h[16] = {'b', 't', 's', 'n', 'o', 'o', 'p', 0, 0, 0, 0, 1, 0, 0, 0x03, 0xEA};
            fwrite(h, 1, 16, c->snoop);
            // Flushed at once, so a reader that opens the capture early already finds a complete
            // header.
            fflush(c->snoop);
        }
        std::string err;
        bool ok = true;
        char line[512];
        if (s.link.kind == LinkKind::Pty) {
            ok = open_pty(c, &links[i], &err);
            snprintf(line, sizeof line, "ctl %zu pty %s %s\n", i, s.link.path.c_str(), links[i].pts.c_str());
        } else if (s.link.kind == LinkKind::TcpListen) {
            ok = open_listener(c, &links[i], &err);
            snprintf(line, sizeof line, "ctl %zu tcp-listen %s %d\n", i, s.link.host.c_str(),
                     links[i].bound_port);
        } else {
            snprintf(line, sizeof line, "ctl %zu tcp-connect %s %d\n", i, s.link.host.c_str(), s.link.port);
        }
        if (!ok) {
            fprintf(stderr, "bt_controller_emu: controller %zu: %s\n", i, err.c_str());
            return 1;
        }
        report += line;
        for (auto& f : s.faults) {
            // Runs after the link is open, so commands that act on the link have something to work
            // on. Any reply that does not begin with "ok" stops the start.
            std::string r = c->control(split_words(f));
            if (r.rfind("ok", 0) != 0) {
                fprintf(stderr, "bt_controller_emu: --fault '%s': %s\n", f.c_str(), r.c_str());
                return 2;
            }
        }
    }
    std::string rfkill_power, rfkill_wake;
    // Matches the "1" that make_rfkill() writes, so the first turn of the loop sees no change of
    // power.
    char last_power = '1';
    if (!rfkill_root.empty()) {
        std::string err;
        if (!make_rfkill(rfkill_root, &rfkill_power, &rfkill_wake, &err)) {
            fprintf(stderr, "bt_controller_emu: %s\n", err.c_str());
            return 1;
        }
        report += "rfkill " + rfkill_power + " " + rfkill_wake + "\n";
    }
    int ctl = -1;
    if (!ctl_path.empty()) {
        std::string err;
        ctl = open_ctl(ctl_path, &err);
        if (ctl < 0) {
            fprintf(stderr, "bt_controller_emu: %s\n", err.c_str());
            return 1;
        }
        report += "ctl-socket " + ctl_path + "\n";
    }
    // Printed only now that every pty, listener and the control socket exist. The ready file is
    // written after it and in one step, so a script that waits for the file can connect at once
    // and never reads half a report.
    fputs(report.c_str(), stdout);
    fflush(stdout);
    if (!ready_path.empty() && !toolutil::write_file_atomic(ready_path, report)) {
        fprintf(stderr, "bt_controller_emu: cannot write %s\n", ready_path.c_str());
        return 1;
    }
    __android_log_print(ANDROID_LOG_INFO, TAG, "ready: %zu controller(s)", controllers.size());

    emu.gps_out = [&links](Controller* c, const Bytes& b) { gps_write(c, &links[size_t(c->index)], b); };
    std::vector<CtlClient> clients;
    double scale = platform_time_scale();
    while (!g_stop && !emu.quit) {
        std::vector<pollfd> pf;
        std::vector<std::pair<int, int>>
            who;  // (kind, index): 0 ctl listen, 1 ctl client, 2 link fd, 3 link listen
        // Taken before the poll, to be compared with the links' epochs when the results are
        // handled.
        std::vector<uint32_t> epochs(links.size());
        for (size_t i = 0; i < links.size(); i++) epochs[i] = links[i].epoch;
        uint64_t now = now_ms();
        uint64_t wake = emu.next_timer();
        // pf and who grow together: who[k] tells what pf[k] belongs to.
        if (ctl >= 0) pf.push_back({ctl, POLLIN, 0}), who.push_back({0, 0});
        for (size_t i = 0; i < clients.size(); i++)
            pf.push_back({clients[i].fd, POLLIN, 0}), who.push_back({1, int(i)});
        for (size_t i = 0; i < links.size(); i++) {
            Controller* c = emu.ctrls[i].get();
            Link& l = links[i];
            if (c->link.kind == LinkKind::TcpConnect && l.fd < 0 && c->link_up)
                wake = std::min(wake, l.next_try);
            if (l.fd >= 0) {
                short ev = POLLIN;
                if (l.connecting)
                    ev = POLLOUT;
                else if (!c->out.empty()) {
                    // Asking for POLLOUT during a split delay would make poll return at once, over
                    // and over; the due time goes into `wake` instead.
                    if (c->split_n > 0 && c->next_write_ms > now)
                        wake = std::min(wake, c->next_write_ms);
                    else
                        ev |= POLLOUT;
                }
                pf.push_back({l.fd, ev, 0}), who.push_back({2, int(i)});
            } else if (!c->out.empty()) {
                // A link without a descriptor has no listener for its output, so nothing piles up
                // for a host that comes later.
                c->out.clear();
            }
            if (l.listen >= 0) pf.push_back({l.listen, POLLIN, 0}), who.push_back({3, int(i)});
            if (l.gps_fd >= 0)
                pf.push_back({l.gps_fd, POLLIN, 0}), who.push_back({4, int(i)});
            else if (!l.gps_target.empty())
                wake = std::min(wake, l.gps_next_try);
        }
        // An upper limit even when nothing is due, since the rfkill files and the stop flag are
        // only seen by looking at them.
        int timeout = 200;
        // A pending wait has no descriptor or timer of its own, so its count and deadline are
        // checked every 10 ms.
        for (auto& cl : clients)
            if (cl.wait.active) timeout = 10;
        if (wake != UINT64_MAX) {
            // Timers run in scaled time and poll in real time: 500 ms ahead at scale 10 is 50 ms.
            // Rounding up avoids waking just before the timer is due and spinning with a timeout
            // of 0.
            double real = wake > now ? double(wake - now) / scale : 0.0;
            timeout = int(std::min(double(timeout), std::ceil(real)));
        }
        int r = poll(pf.data(), pf.size(), timeout);
        // An interrupted poll is no error: r is negative, the handling loop below is skipped and
        // the stop flag is tested at the top.
        if (r < 0 && errno != EINTR) {
            perror("poll");
            break;
        }
        // Clients are only marked here and removed after both passes, because `who` refers to them
        // by index.
        std::vector<int> closed_clients;
        for (size_t k = 0; r > 0 && k < pf.size(); k++) {
            if (!pf[k].revents) continue;
            auto [kind, i] = who[k];
            if (kind == 0) {
                int fd = accept4(ctl, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd >= 0) clients.push_back({fd, "", Wait{}});
            } else if (kind == 1) {
                char buf[4096];
                ssize_t n = read(clients[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                    closed_clients.push_back(i);
                    continue;
                }
                clients[i].in.append(buf, size_t(n));
                bool dead = false;
                serve_lines(emu, clients[i], &dead);
                // Bounds what one client can queue, whether as a line without an end or as lines
                // held back by a wait.
                if (dead || clients[i].in.size() > 65536) closed_clients.push_back(i);
            } else if (kind == 2) {
                Controller* c = emu.ctrls[i].get();
                Link& l = links[i];
                // A control command handled earlier in this turn may have hung up or restored the
                // link, and the result would then belong to a closed descriptor.
                if (l.epoch != epochs[size_t(i)] || l.fd < 0) continue;
                if (l.connecting) {
                    int e = 0;
                    socklen_t el = sizeof e;
                    // POLLOUT alone does not mean success: SO_ERROR holds the outcome of the
                    // connection attempt.
                    getsockopt(l.fd, SOL_SOCKET, SO_ERROR, &e, &el);
                    l.connecting = false;
                    if (e != 0) {
                        close(l.fd);
                        l.fd = -1;
                        l.next_try = now_ms() + 200;
                    } else {
                        new_connection(c, &l, l.fd);
                    }
                    continue;
                }
                // Hangups and errors also go through read_link(), which delivers the data still
                // waiting before it meets the end of the stream.
                if (pf[k].revents & (POLLIN | POLLHUP | POLLERR)) read_link(c, &l);
                // Tested again because read_link() may have dropped the connection.
                if (l.fd >= 0 && (pf[k].revents & POLLOUT)) write_link(c, &l);
            } else if (kind == 4) {
                if (links[i].gps_fd >= 0) gps_read(emu.ctrls[i].get(), &links[i]);
            } else if (kind == 3) {
                Link& l = links[i];
                if (l.epoch != epochs[size_t(i)] || l.listen < 0) continue;
                int fd = accept4(l.listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                if (l.fd >= 0) {
                    // One host per controller, as with a real UART.
                    __android_log_print(ANDROID_LOG_WARN, TAG, "ctl %d: second TCP host refused", int(i));
                    close(fd);
                } else {
                    new_connection(emu.ctrls[i].get(), &l, fd);
                }
            }
        }
        // Every client is checked each turn, also without input, as a wait can end through a host
        // command or the passing of time. After the reply the lines held back behind it are run.
        for (size_t i = 0; i < clients.size(); i++) {
            bool dead = false;
            if (check_wait(emu, clients[i], &dead) && !dead) serve_lines(emu, clients[i], &dead);
            if (dead) closed_clients.push_back(int(i));
        }
        // A client can be marked twice, once in each pass. Duplicates are dropped, and removal
        // goes from the highest index down so that the remaining indexes stay right.
        std::sort(closed_clients.begin(), closed_clients.end());
        closed_clients.erase(std::unique(closed_clients.begin(), closed_clients.end()), closed_clients.end());
        for (auto it = closed_clients.rbegin(); it != closed_clients.rend(); ++it) {
            close(clients[*it].fd);
            clients.erase(clients.begin() + *it);
        }
        if (!rfkill_power.empty()) {
            // Controller 0 is the phone's: its power follows the rfkill switch.
            Controller* c0 = emu.ctrls[0].get();
            char p = read_first(rfkill_power);
            // Acts on changes only: a switch left at "0" powers the controller off once, not on
            // every turn.
            if (p == '0' && last_power != '0') {
                __android_log_print(ANDROID_LOG_INFO, TAG, "ctl 0: power off (rfkill)");
                c0->power_off();
            } else if (p == '1' && last_power != '1') {
                __android_log_print(ANDROID_LOG_INFO, TAG, "ctl 0: power on (rfkill)");
                c0->power_on();
            }
            // A file caught empty during a rewrite gives 0 and leaves the last known state in
            // place.
            if (p == '0' || p == '1') last_power = p;
            char w = read_first(rfkill_wake);
            c0->wake_line = w ? w : '-';
        }
        // Runs after the input of this turn, so timers started by it that are already due fire
        // now, and their output can go out below.
        emu.run_timers(now_ms());
        for (size_t i = 0; i < links.size(); i++) {
            Controller* c = emu.ctrls[i].get();
            Link& l = links[i];
            if (c->link.kind == LinkKind::TcpConnect && c->link_up && l.fd < 0 && now_ms() >= l.next_try)
                try_connect(c, &l);
            gps_open(c, &l);
            c->gps_linked = l.gps_fd >= 0;
            // Sends replies in the turn that produced them, without waiting for another poll to
            // report POLLOUT.
            if (l.fd >= 0 && !l.connecting) write_link(c, &l);
        }
        flush_captures(emu);
    }
    for (size_t i = 0; i < links.size(); i++) {
        Controller* c = emu.ctrls[i].get();
        // A link that is hung up has an empty name: its symlink was removed then, and another
        // program may own the path by now.
        if (c->link.kind == LinkKind::Pty && !links[i].pts.empty()) remove_own_symlink(c, links[i]);
        if (!c->ram_dump_path.empty()) {
            std::string err;
            if (!c->dump_ram(c->ram_dump_path, &err)) fprintf(stderr, "bt_controller_emu: %s\n", err.c_str());
        }
    }
    if (ctl >= 0) unlink(ctl_path.c_str());
    __android_log_print(ANDROID_LOG_INFO, TAG, "stopped");
    return 0;
}
