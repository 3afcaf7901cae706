// The WLAN driver's AMP interface: straight to the kernel on the phone, handed to an
// emulator over a local seqpacket socket elsewhere.
#include "platform/wlan.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal.h"

namespace {

// Reaches the WLAN driver in one of two ways, chosen at call time by platform_on_device(). On the
// device the calls use kernel sockets, ioctls, /proc and a child process. Elsewhere they build a
// byte record that starts with an operation code, and emu_request sends it over a new connection
// and decodes the answer. The event and data openers keep that connection as their descriptor, and
// platform_wlan_recv then unwraps the messages that arrive on it. Multi-byte integers in these
// records are little-endian, whatever the host's order.
void put_le32(std::vector<uint8_t>* v, uint32_t x) {
    for (int i = 0; i < 4; i++) v->push_back((uint8_t)(x >> (8 * i)));
}
// p must point at four readable bytes. The casts come before the shifts so that a top byte of 0x80
// or more doesn't shift into the sign bit of an int.
uint32_t get_le32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
// Appends a fixed-width field padded with zeros. A longer name is cut so that the last byte stays
// zero, and a null name gives a field of zeros.
void put_ifname(std::vector<uint8_t>* v, const char* ifname) {
    char n[PLATFORM_WLAN_IFNAMSIZ] = {0};
    if (ifname != nullptr) strncpy(n, ifname, sizeof n - 1);
    v->insert(v->end(), n, n + sizeof n);
}

// Opens a new connection that the caller must close. The seqpacket type keeps message boundaries,
// so one send is one request and the records need no length prefix.
int emu_connect() {
    const char* path = platform_wlan_socket_path();
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The terminator is counted here because strcpy below copies it and checks no bounds itself.
    if (strlen(path) + 1 > sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    strcpy(addr.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Waits for one message of at most cap bytes; its length or -1.
ssize_t recv_wait(int fd, uint8_t* buf, size_t cap, int ms) {
    struct pollfd p = {fd, POLLIN, 0};
    for (;;) {
        int r = poll(&p, 1, ms);
        // An interrupted wait starts again with the full ms, so signals can make the total longer.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        break;
    }
    ssize_t n;
    do {
        // poll also returns when the far end hangs up; recv then gives 0 or an error, which the
        // caller must handle.
        n = recv(fd, buf, cap, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

// One request and its answer {result i32, errno u32, data}. keep: the connection stays
// open and is returned through keep_fd on success.
int emu_request(const std::vector<uint8_t>& req, std::vector<uint8_t>* data, int* keep_fd) {
    int fd = emu_connect();
    if (fd < 0) return -1;
    ssize_t w;
    do {
        w = send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    } while (w < 0 && errno == EINTR);
    if (w != (ssize_t)req.size()) {
        // errno is meaningful only when send itself failed; a partly sent record is reported as
        // EIO.
        int e = w < 0 ? errno : EIO;
        close(fd);
        errno = e;
        return -1;
    }
    // Room for the 8-byte header and up to 65536 bytes of data. A seqpacket read drops whatever
    // part of a message doesn't fit.
    std::vector<uint8_t> buf(8 + 65536);
    ssize_t n = recv_wait(fd, buf.data(), buf.size(), PLATFORM_WLAN_REPLY_MS);
    // This also covers a far end that closed without answering, where n is 0 and the caller sees
    // EPROTO.
    if (n < 8) {
        int e = n < 0 ? errno : EPROTO;
        close(fd);
        errno = e;
        return -1;
    }
    int32_t result = (int32_t)get_le32(buf.data());
    uint32_t err = get_le32(buf.data() + 4);
    // The data is copied before the result is looked at, so a refused request still delivers its
    // text. platform_wlan_control relies on this. If no full answer arrived, data is left
    // untouched.
    if (data != nullptr) data->assign(buf.begin() + 8, buf.begin() + n);
    if (result < 0 || keep_fd == nullptr) {
        close(fd);
    } else {
        *keep_fd = fd;
    }
    // errno is set after close, which could overwrite it. A refusal that carries no code becomes
    // EIO, so errno is never 0 after a negative result.
    if (result < 0) errno = err != 0 ? (int)err : EIO;
    return result;
}

// Opens a packet socket tied to one interface. With SOCK_RAW the reader sees the link-level
// header, with SOCK_DGRAM the kernel strips it. The caller owns the returned descriptor.
int device_bind_packet(const char* ifname, int type, uint16_t proto) {
    int fd = socket(AF_PACKET, type | SOCK_CLOEXEC, htons(proto));
    if (fd < 0) return -1;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
    // bind takes an interface number, not a name, so the kernel is asked for the index first.
    if (ioctl(fd, SIOCGIFINDEX, &ifr) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    struct sockaddr_ll sll;
    memset(&sll, 0, sizeof sll);
    sll.sll_family = AF_PACKET;
    // The protocol goes in network byte order, unlike in the emulator's record, where it is
    // little-endian.
    sll.sll_protocol = htons(proto);
    sll.sll_ifindex = ifr.ifr_ifindex;
    if (bind(fd, (struct sockaddr*)&sll, sizeof sll) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

int emu_open_socket(uint8_t op, const char* ifname, uint16_t proto) {
    std::vector<uint8_t> req{op, (uint8_t)proto, (uint8_t)(proto >> 8)};
    put_ifname(&req, ifname);
    // The descriptor returned is the request's own connection, left open after a non-negative
    // answer so that frames can follow on it.
    int fd = -1;
    if (emu_request(req, nullptr, &fd) < 0) return -1;
    return fd;
}

}  // namespace

// The result belongs to the calling thread and stays valid until that thread calls again. An empty
// variable counts as unset.
extern "C" const char* platform_wlan_socket_path(void) {
    // Read at every call, so that one test process can reach several emulated controllers.
    static thread_local std::string path;
    const char* s = getenv("PLATFORM_WLAN_SOCKET");
    path = (s != nullptr && *s != '\0') ? std::string(s)
                                        : platform_internal::rooted(PLATFORM_WLAN_SOCKET_DEFAULT);
    return path.c_str();
}

extern "C" int platform_wlan_priv_ioctl(const char* ifname, const struct platform_wlan_ioc* ioc) {
    // A null buffer is accepted only together with a zero length.
    if (ifname == nullptr || ioc == nullptr || (ioc->len > 0 && ioc->buf == nullptr)) {
        errno = EINVAL;
        return -1;
    }
    if (platform_on_device()) {
        // The driver's own layout of the record, native pointer included.
        struct {
            uint32_t cmd;
            const void* buf;
            uint32_t len;
            uint8_t set;
            uint32_t used;
            uint32_t needed;
            uint32_t driver;
        } rec = {ioc->cmd, ioc->buf, ioc->len, ioc->set, ioc->used, ioc->needed, ioc->driver};
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0) return -1;
        struct ifreq ifr;
        memset(&ifr, 0, sizeof ifr);
        strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
        // The ioctl gets a pointer to rec, not a copy, so rec must stay alive until the call
        // returns.
        ifr.ifr_data = (char*)&rec;
        int r = ioctl(s, PLATFORM_WLAN_SIOCDEVPRIVATE, &ifr);
        int e = errno;
        close(s);
        errno = e;
        return r;
    }
    // The emulator's record is 49 bytes before the buffer: 1 for the operation, 4 for the ioctl
    // number, 16 for the name and 28 for the driver's fields.
    std::vector<uint8_t> req{PLATFORM_WLAN_OP_IOCTL};
    put_le32(&req, PLATFORM_WLAN_SIOCDEVPRIVATE);
    put_ifname(&req, ifname);
    put_le32(&req, ioc->cmd);
    // An address means nothing in another process, so a zero holds its place and the buffer's
    // bytes follow the record.
    put_le32(&req, 0);  // the pointer word
    put_le32(&req, ioc->len);
    req.push_back(ioc->set);
    // Three bytes of padding after set put used at offset 16 of the driver's fields, on a 4-byte
    // boundary.
    req.insert(req.end(), 3, 0);
    put_le32(&req, ioc->used);
    put_le32(&req, ioc->needed);
    put_le32(&req, ioc->driver);
    const uint8_t* b = (const uint8_t*)ioc->buf;
    if (ioc->len > 0) req.insert(req.end(), b, b + ioc->len);
    return emu_request(req, nullptr, nullptr);
}

extern "C" int platform_wlan_driver_name(const char* ifname, char* driver, size_t cap) {
    if (ifname == nullptr || driver == nullptr || cap == 0) {
        errno = EINVAL;
        return -1;
    }
    // Failures from here on leave the caller with an empty string rather than old contents.
    driver[0] = '\0';
    if (platform_on_device()) {
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0) return -1;
        struct ethtool_drvinfo info;
        memset(&info, 0, sizeof info);
        info.cmd = ETHTOOL_GDRVINFO;
        struct ifreq ifr;
        memset(&ifr, 0, sizeof ifr);
        strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
        ifr.ifr_data = (char*)&info;
        int r = ioctl(s, PLATFORM_WLAN_SIOCETHTOOL, &ifr);
        int e = errno;
        close(s);
        if (r < 0) {
            errno = e;
            return -1;
        }
        // The precision bounds the read, so a name that fills the field without a terminator is
        // not overrun. snprintf cuts it to cap and terminates it.
        snprintf(driver, cap, "%.*s", (int)sizeof info.driver, info.driver);
        return 0;
    }
    std::vector<uint8_t> req{PLATFORM_WLAN_OP_DRVINFO};
    put_le32(&req, PLATFORM_WLAN_SIOCETHTOOL);
    put_ifname(&req, ifname);
    std::vector<uint8_t> rec(PLATFORM_WLAN_DRVINFO_SIZE, 0);
    // Setting the first byte is enough: the command is a little-endian 32-bit word and the other
    // three bytes are already zero.
    rec[0] = PLATFORM_WLAN_ETHTOOL_GDRVINFO;
    req.insert(req.end(), rec.begin(), rec.end());
    std::vector<uint8_t> data;
    if (emu_request(req, &data, nullptr) < 0) return -1;
    // The answer must reach the end of the driver name, which lies in bytes 4 to 35 after the
    // command word.
    if (data.size() < 4 + 32) {
        errno = EPROTO;
        return -1;
    }
    snprintf(driver, cap, "%.*s", (int)strnlen((const char*)data.data() + 4, 32),
             (const char*)data.data() + 4);
    return 0;
}

extern "C" ssize_t platform_wlan_read_net_dev(char* buf, size_t cap) {
    if (buf == nullptr || cap == 0) {
        errno = EINVAL;
        return -1;
    }
    buf[0] = '\0';
    if (platform_on_device()) {
        int fd = open("/proc/net/dev", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        size_t got = 0;
        // One read may return only part of the table, so reading goes on until the end or until
        // just the terminator's byte is left.
        while (got + 1 < cap) {
            ssize_t n = read(fd, buf + got, cap - 1 - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += (size_t)n;
        }
        close(fd);
        buf[got] = '\0';
        return (ssize_t)got;
    }
    std::vector<uint8_t> req{PLATFORM_WLAN_OP_NETDEV};
    std::vector<uint8_t> data;
    if (emu_request(req, &data, nullptr) < 0) return -1;
    // A longer table is cut to leave room for the terminator: 100 bytes with a cap of 64 give 63.
    size_t n = data.size() < cap - 1 ? data.size() : cap - 1;
    memcpy(buf, data.data(), n);
    buf[n] = '\0';
    return (ssize_t)n;
}

extern "C" int platform_wlan_ifconfig_up(void) {
    static const char* const argv[] = {"ifconfig", "eth0", "up", nullptr};
    if (platform_on_device()) {
        pid_t pid = fork();
        if (pid < 0) return -1;
        if (pid == 0) {
            execvp(argv[0], (char* const*)argv);
            // Reached only if execvp failed. _exit skips the exit handlers and stdio buffers
            // copied from the parent, which would otherwise run or be flushed twice.
            _exit(127);
        }
        int st = 0;
        while (waitpid(pid, &st, 0) < 0) {
            if (errno != EINTR) return -1;
        }
        // Follows the shell's convention: a child killed by signal 9 gives 137.
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    std::vector<uint8_t> req{PLATFORM_WLAN_OP_COMMAND};
    // Each argument is sent with its terminator, which marks where the next one starts: 9 + 5 + 3
    // = 17 bytes after the operation code.
    for (int i = 0; argv[i] != nullptr; i++) req.insert(req.end(), argv[i], argv[i] + strlen(argv[i]) + 1);
    return emu_request(req, nullptr, nullptr);
}

extern "C" int platform_wlan_open_event(const char* ifname, uint16_t proto) {
    if (ifname == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (platform_on_device()) return device_bind_packet(ifname, SOCK_RAW, proto);
    return emu_open_socket(PLATFORM_WLAN_OP_EVENT_SOCKET, ifname, proto);
}

extern "C" int platform_wlan_open_data(const char* ifname) {
    if (ifname == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (platform_on_device()) return device_bind_packet(ifname, SOCK_DGRAM, PLATFORM_WLAN_ETH_P_802_2);
    return emu_open_socket(PLATFORM_WLAN_OP_DATA_SOCKET, ifname, PLATFORM_WLAN_ETH_P_802_2);
}

// Never waits: with nothing queued it returns -1 with EAGAIN. Off the device, messages carry a tag
// byte in front, which is removed before the frame reaches buf.
extern "C" ssize_t platform_wlan_recv(int fd, void* buf, size_t cap) {
    if (platform_on_device()) return recv(fd, buf, cap, MSG_DONTWAIT);
    if (buf == nullptr && cap > 0) {
        errno = EINVAL;
        return -1;
    }
    // One byte for the tag plus cap for the frame, and never less than the 5 bytes of an error
    // message, even when cap is 0.
    std::vector<uint8_t> tmp(cap + 5);
    ssize_t n;
    do {
        n = recv(fd, tmp.data(), tmp.size(), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // A closed connection gives 0 and a failed recv gives -1; both pass through before the tag is
    // read.
    if (n <= 0) return n;
    if (tmp[0] == PLATFORM_WLAN_RX_ERROR) {
        // An error message is the tag and a 32-bit errno. One that is too short, or that carries
        // 0, is reported as EIO.
        errno = n >= 5 ? (int)get_le32(tmp.data() + 1) : EIO;
        if (errno == 0) errno = EIO;
        return -1;
    }
    if (tmp[0] != PLATFORM_WLAN_RX_FRAME) {
        errno = EPROTO;
        return -1;
    }
    size_t len = (size_t)n - 1;
    // The part beyond cap is lost; the next call starts with the next message.
    if (len > cap) len = cap;
    if (len > 0) memcpy(buf, tmp.data() + 1, len);
    if (len == 0) {
        // An empty frame must not look like end of file.
        errno = EAGAIN;
        return -1;
    }
    return (ssize_t)len;
}

extern "C" int platform_wlan_close(int fd) {
    return close(fd);
}

extern "C" ssize_t platform_wlan_control(const char* text, char* reply, size_t cap) {
    if (text == nullptr || reply == nullptr || cap == 0) {
        errno = EINVAL;
        return -1;
    }
    reply[0] = '\0';
    if (platform_on_device()) {
        errno = ENOTSUP;
        return -1;
    }
    std::vector<uint8_t> req{PLATFORM_WLAN_OP_CONTROL};
    req.insert(req.end(), text, text + strlen(text));
    std::vector<uint8_t> data;
    int r = emu_request(req, &data, nullptr);
    // Runs for a refused request as well, so reply holds the emulator's text even when the result
    // is -1. Without an answer data is empty, and so is reply.
    size_t n = data.size() < cap - 1 ? data.size() : cap - 1;
    memcpy(reply, data.data(), n);
    reply[n] = '\0';
    return r < 0 ? -1 : (ssize_t)n;
}
