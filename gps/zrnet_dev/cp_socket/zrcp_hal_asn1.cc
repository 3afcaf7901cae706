// The control-plane socket towards the radio daemon: listen, take one client, cut its
// messages into records for the glue's callbacks, and send the glue's payloads back.
#include "zrcp_hal_asn1.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// An fd of -1 means there is none, and the functions below test for that before they use or close
// one. The callbacks are held by value, the log is a borrowed pointer, and path keeps the name
// actually bound so that closing can unlink it.
struct CpSocket {
    s32 listenFd;
    s32 clientFd;
    QntrCpCallbacks cb;
    GpsHal* log;
    char path[108];
};

// The only instance: its address is the handle given to the caller and to the callbacks.
CpSocket g_sock = {-1, -1, {nullptr, nullptr, nullptr}, nullptr, ""};
// Shared by all receives. A payload handed to a callback points into this buffer and is
// overwritten by the next message, so a callback that needs it longer must copy it.
u8 g_rx[QNTR_CP_HEADER + QNTR_CP_PAYLOAD_MAX + 1];

// Little-endian, built byte by byte, so neither host order nor alignment matters: 10 27 00 00 in
// hex reads as 10000.
u32 get32(const u8* p) {
    return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}
void put32(u8* p, u32 v) {
    p[0] = (u8)v;
    p[1] = (u8)(v >> 8);
    p[2] = (u8)(v >> 16);
    p[3] = (u8)(v >> 24);
}

// Declared early because drop_client needs its address to unregister it, and it calls drop_client
// itself.
int on_client(GpsHal* hal, s32 fd, u32 kind);

// Harmless without a client. The event goes before the close, since the kernel may give the same
// fd number to the next file opened; the -1 lets on_listen take a new client.
void drop_client(void) {
    if (g_sock.clientFd < 0) return;
    zrgps_event_del(ZRGPS_EV_READ, g_sock.clientFd, on_client);
    close(g_sock.clientFd);
    g_sock.clientFd = -1;
}

// One message, one record: its length must be the message's.
void dispatch(const u8* m, u32 n) {
    // Must come first: it covers the three header reads and keeps n - QNTR_CP_HEADER below from
    // wrapping.
    if (n < QNTR_CP_HEADER) {
        GpsHalLog(g_sock.log, "C-Plan: malformed record (%u bytes) dropped\n", (unsigned)n);
        return;
    }
    u32 type = get32(m), value = get32(m + 4), length = get32(m + 8);
    if (length != n - QNTR_CP_HEADER) {
        GpsHalLog(g_sock.log, "C-Plan: malformed record (type %u, length %u in %u bytes) dropped\n",
                  (unsigned)type, (unsigned)length, (unsigned)n);
        return;
    }
    const u8* payload = m + QNTR_CP_HEADER;
    switch (type) {
        case QNTR_CP_DATA:
            if (g_sock.cb.receiveData) g_sock.cb.receiveData(&g_sock, value, payload, length);
            return;
        case QNTR_CP_UE_STATE:
            // A break leads to the shared log line at the end, a return means the record was
            // handled. A callback left null drops its record silently.
            if (length != 4) break;
            if (g_sock.cb.setUeState) g_sock.cb.setUeState(&g_sock, value, get32(payload));
            return;
        case QNTR_CP_RESET_ASST:
            if (length != 0) break;
            if (g_sock.cb.resetAssistanceData) g_sock.cb.resetAssistanceData(&g_sock, value);
            return;
        default:
            break;
    }
    GpsHalLog(g_sock.log, "C-Plan: malformed record (type %u, length %u) dropped\n", (unsigned)type,
              (unsigned)length);
}

int on_client(GpsHal*, s32 fd, u32) {
    if (fd != g_sock.clientFd) return 0;
    // One byte more than the largest record: a longer message shows as too long.
    ssize_t n = recv(fd, g_rx, sizeof g_rx, MSG_TRUNC);
    // 0 is the peer's orderly end. EAGAIN and EINTR leave the client connected; other errors drop
    // it.
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
        GpsHalLog(g_sock.log, "C-Plan: radio daemon left\n");
        drop_client();
        return 1;
    }
    // MSG_TRUNC makes recv return the message's real length, which can exceed the buffer. The
    // excess is discarded with the message, so the next receive starts at a fresh record.
    if ((size_t)n > sizeof g_rx - 1) {
        GpsHalLog(g_sock.log, "C-Plan: record of %d bytes too long, dropped\n", (int)n);
        return 1;
    }
    dispatch(g_rx, (u32)n);
    return 1;
}

int on_listen(GpsHal*, s32 fd, u32) {
    s32 c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) return 0;
    // The newcomer is accepted first and then closed; left in the queue, it would keep the
    // listening socket readable.
    if (g_sock.clientFd >= 0) {
        GpsHalLog(g_sock.log, "C-Plan: second radio client refused\n");
        close(c);
        return 1;
    }
    g_sock.clientFd = c;
    zrgps_event_add(ZRGPS_EV_READ, c, on_client);
    return 1;
}

}  // namespace

void* QntrCpHalAsn1_init(const QntrCpCallbacks* cb, QntrCpSendFn* send, GpsHal* log, const char* path) {
    if (!cb || !path || strlen(path) >= sizeof(sockaddr_un::sun_path)) return nullptr;
    // A repeated init replaces the running socket, but only after the arguments passed, so a bad
    // call leaves the old one working.
    if (g_sock.listenFd >= 0) QntrCpHalAsn1_close(&g_sock);
    g_sock.cb = *cb;
    g_sock.log = log;
    char rooted[512];
    const char* file = GpsHalPath(path, rooted, sizeof rooted);
    sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    // Checked again because the resolved name can differ in length from path. Being strictly
    // shorter, it keeps a terminating zero from the memset.
    if (strlen(file) >= sizeof a.sun_path) return nullptr;
    memcpy(a.sun_path, file, strlen(file));
    GpsHalStrCpy(g_sock.path, sizeof g_sock.path, file);
    s32 fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    // bind fails on a name that already exists, such as a socket file left by an earlier run.
    unlink(file);
    if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || listen(fd, 1) != 0) {
        int e = errno;
        GpsHalLog(log, "Error binding unix socket to %s (%d:%s)\n", path, e, strerror(e));
        close(fd);
        return nullptr;
    }
    // Whoever can connect can feed the engine assistance: owner and group only, as the
    // FIFOs are.
    chmod(file, 0660);
    // Stored only once bind and listen succeeded, so a failed init leaves -1 and nothing
    // registered.
    g_sock.listenFd = fd;
    zrgps_event_add(ZRGPS_EV_READ, fd, on_listen);
    if (send) *send = QntrCpHalAsn1_sendToRil;
    return &g_sock;
}

void QntrCpHalAsn1_close(void* handle) {
    if (handle != &g_sock) return;
    drop_client();
    if (g_sock.listenFd >= 0) {
        zrgps_event_del(ZRGPS_EV_READ, g_sock.listenFd, on_listen);
        close(g_sock.listenFd);
        unlink(g_sock.path);
    }
    g_sock.listenFd = -1;
    g_sock.clientFd = -1;
}

// Returns 0 when the whole record went out, -2 for a bad length or null bytes, and -7 without a
// client or when the send fails.
int QntrCpHalAsn1_sendToRil(u32 protocol, const u8* bytes, u32 length, void*) {
    if (length > QNTR_CP_PAYLOAD_MAX || (length && !bytes)) return -2;
    if (g_sock.clientFd < 0) return -7;
    u8 m[QNTR_CP_HEADER + QNTR_CP_PAYLOAD_MAX];
    put32(m, QNTR_CP_DATA);
    put32(m + 4, protocol);
    put32(m + 8, length);
    if (length) memcpy(m + QNTR_CP_HEADER, bytes, length);
    // Header and payload go in one call because each send is one message to the peer. MSG_NOSIGNAL
    // turns a vanished peer into an error instead of SIGPIPE. The socket does not block, so a full
    // buffer also gives -7, and the client is kept.
    ssize_t n = send(g_sock.clientFd, m, QNTR_CP_HEADER + length, MSG_NOSIGNAL);
    return n == (ssize_t)(QNTR_CP_HEADER + length) ? 0 : -7;
}
