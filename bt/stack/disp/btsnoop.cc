// btsnoop capture writer: version 1, datalink 1002 (HCI UART), one record per HCI packet.
//
// Record layout (big-endian): original length u32, included length u32, flags u32
// (0 sent data, 1 received data, 2 command, 3 event), drops u32 (0), timestamp u64 in
// microseconds since 1 January of year 0, then the H4 type byte and the HCI packet.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "disp.h"
#include "gki.h"
#include "platform/platform.h"

#define SNOOP_TAG "BTSNOOP-DISP"

int hci_btsnoop_fd = -1;

namespace {
char s_path[64];
uint64_t s_last_ts;

const uint64_t kEpochDelta = 0x00DCDDB30F2F8000ull;  // microseconds from year 0 to 1970

void put_be32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

void put_be64(uint8_t* p, uint64_t v) {
    put_be32(p, (uint32_t)(v >> 32));
    put_be32(p + 4, (uint32_t)v);
}

void zero(uint8_t* buf, int n, int off, int count) {
    if (off >= n || count <= 0) return;
    if (off + count > n) count = n - off;
    memset(buf + off, 0, count);
}

// Captures may lie on shared storage: PINs, link keys, passkeys and OOB values are
// zeroed in the record, which stays a valid packet of the same length.
void mask_cmd(uint8_t* b, int n) {
    if (n < 4) return;
    uint16_t op = (uint16_t)(b[1] | (b[2] << 8));
    const int P = 4;  // parameters start after type, opcode and length
    switch (op) {
        case 0x040B:
            zero(b, n, P + 6, 16);
            break;  // Link Key Request Reply
        case 0x040D:
            zero(b, n, P + 7, 16);
            break;  // PIN Code Request Reply
        case 0x042E:
            zero(b, n, P + 6, 4);
            break;  // User Passkey Request Reply
        case 0x0430:
            zero(b, n, P + 6, 32);
            break;    // Remote OOB Data Request Reply
        case 0x0C11:  // Write Stored Link Key
            if (n > P)
                for (int i = 0; i < b[P]; ++i) zero(b, n, P + 1 + 22 * i + 6, 16);
            break;
        case 0x0435:  // Create / Accept Physical Link
        case 0x0436:
            if (n > P + 1) zero(b, n, P + 3, b[P + 1]);
            break;
        default:
            break;
    }
}

void mask_evt(uint8_t* b, int n) {
    if (n < 3) return;
    const int P = 3;
    switch (b[1]) {
        case 0x18:
            zero(b, n, P + 6, 16);
            break;  // Link Key Notification
        case 0x3B:
            zero(b, n, P + 6, 4);
            break;  // User Passkey Notification
        case 0x15:  // Return Link Keys
            for (int i = 0; i < b[P]; ++i) zero(b, n, P + 1 + 22 * i + 6, 16);
            break;
        case 0x0E:  // Command Complete of Read Local OOB Data
            if (n >= P + 3 && b[P + 1] == 0x57 && b[P + 2] == 0x0C) zero(b, n, P + 4, 32);
            break;
        default:
            break;
    }
}

void write_record(uint8_t type, const uint8_t* pkt, int body, uint32_t flags) {
    if (hci_btsnoop_fd == -1) return;
    GKI_disable();
    if (hci_btsnoop_fd != -1) {
        uint32_t n = (uint32_t)body + 1;
        uint8_t head[25];
        put_be32(head, n);
        put_be32(head + 4, n);
        put_be32(head + 8, flags);
        put_be32(head + 12, 0);
        struct timespec ts;
        platform_clock_gettime(CLOCK_REALTIME, &ts);
        uint64_t t = (uint64_t)(uint32_t)ts.tv_sec * 1000000ull + (uint64_t)(ts.tv_nsec / 1000) + kEpochDelta;
        // A wall clock set back must not put records out of order.
        if (t < s_last_ts) t = s_last_ts;
        s_last_ts = t;
        put_be64(head + 16, t);
        head[24] = type;
        uint8_t masked[260];
        struct iovec iov[2] = {{head, sizeof head}, {const_cast<uint8_t*>(pkt), (size_t)body}};
        if ((type == 1 || type == 4) && body <= (int)sizeof masked - 1) {
            masked[0] = type;
            memcpy(masked + 1, pkt, body);
            if (type == 1)
                mask_cmd(masked, body + 1);
            else
                mask_evt(masked, body + 1);
            iov[1].iov_base = masked + 1;
        }
        // A failed write loses that part of the capture; the next record goes on as usual.
        ssize_t w = writev(hci_btsnoop_fd, iov, 2);
        (void)w;
    }
    GKI_enable();
}
}  // namespace

int DispBtSnoopOpen(void) {
    GKI_disable();
    if (hci_btsnoop_fd != -1) close(hci_btsnoop_fd);
    hci_btsnoop_fd = -1;
    s_last_ts = 0;
    time_t now = time(nullptr);
    struct tm tm;
    if (now != (time_t)-1 && localtime_r(&now, &tm) != nullptr)
        snprintf(s_path, sizeof s_path, "/mnt/sdcard/%04d-%02d-%02d-%02d-%02d-%02d.cfa", tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    else
        snprintf(s_path, sizeof s_path, "/mnt/sdcard/no_time.cfa");
    __android_log_print(ANDROID_LOG_ERROR, SNOOP_TAG, "DispBtSnoopOpen: snoop log file = %s\n", s_path);
    char real[4096];
    int fd = -1;
    if (platform_path(s_path, real, sizeof real) != nullptr)
        fd = open(real, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    else
        errno = ENAMETOOLONG;
    if (fd < 0) {
        perror("open");
        __android_log_print(ANDROID_LOG_ERROR, SNOOP_TAG, "DispBtSnoopOpen: Unable to open snoop log file\n");
        s_path[0] = '\0';
        GKI_enable();
        return 0;
    }
    hci_btsnoop_fd = fd;
    static const uint8_t header[16] = {'b', 't', 's', 'n', 'o', 'o', 'p', 0, 0, 0, 0, 1, 0, 0, 0x03, 0xEA};
    ssize_t w = write(fd, header, sizeof header);
    (void)w;
    GKI_enable();
    return 1;
}

int DispBtSnoopClose(void) {
    GKI_disable();
    if (hci_btsnoop_fd == -1) {
        GKI_enable();
        return 0;
    }
    __android_log_print(ANDROID_LOG_DEBUG, SNOOP_TAG, "DispBtSnoopClose: Closing snoop log file\n");
    close(hci_btsnoop_fd);
    hci_btsnoop_fd = -1;
    s_path[0] = '\0';
    GKI_enable();
    return 1;
}

int DispBtSnoopIsOpen(void) {
    int fd = hci_btsnoop_fd;
    __android_log_print(ANDROID_LOG_DEBUG, SNOOP_TAG, "DispBtSnoopIsOpen: snoop fd = %d\n", fd);
    return fd != -1 ? 1 : 0;
}

const char* disp_btsnoop_path(void) {
    return s_path;
}

void DispBtSnoopCmd(UINT8* pkt) {
    if (hci_btsnoop_fd == -1 || pkt == nullptr) return;
    write_record(1, pkt, 3 + pkt[2], 2);
}

void DispBtSnoopEvt(UINT8* pkt) {
    if (hci_btsnoop_fd == -1 || pkt == nullptr) return;
    write_record(4, pkt, 2 + pkt[1], 3);
}

void DispBtSnoopAclData(UINT8* pkt, BOOLEAN received) {
    if (hci_btsnoop_fd == -1 || pkt == nullptr) return;
    write_record(2, pkt, 4 + (pkt[2] | (pkt[3] << 8)), received ? 1 : 0);
}

void DispBtSnoopScoData(UINT8* pkt, BOOLEAN received) {
    if (hci_btsnoop_fd == -1 || pkt == nullptr) return;
    write_record(3, pkt, 3 + pkt[2], received ? 1 : 0);
}

void DispBtSnoopWritten(UINT8 type, const UINT8* pkt, UINT16 len) {
    if (hci_btsnoop_fd == -1 || pkt == nullptr || type < 1 || type > 3) return;
    write_record(type, pkt, len, type == 1 ? 2 : 0);
}
