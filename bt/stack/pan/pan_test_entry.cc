/* Test builds only: the test entry's PAN client. "pan-register" registers the PAN core,
 * "pan-role N" switches roles on (bits 1 PANU, 2 GN, 4 NAP), "pan-connect ADDR LOCAL REMOTE"
 * connects, "pan-disconnect H" closes, "pan-tap NAME" joins every connection to one TAP
 * device (/dev/net/tun; its hardware address is the local device address), and
 * "pan-filter H START-END ..." / "pan-mfilter H START END ..." send filters, and
 * "pan-send H DST PROTO LEN" writes a frame of LEN pattern bytes from this device. Results are
 * logged as "vmkd-test: pan ..." lines. The TAP reader thread only posts frames to the
 * stack task; while BNEP reports the flow off it stops reading. */
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "btm_int.h"
#include "btu.h"
#include "pan_int.h"

// Bridges PAN connections to one TAP device and drives the PAN API from text commands.
// pan_test_entry_init hooks pan_test_entry into the test entry; its pan-register command installs
// the callbacks and the handler for PTE_EVT, so it has to run before frames can flow. Outgoing
// frames go from pte_reader, on its own thread, by message to pte_evt and on to PAN_Write;
// incoming ones reach pte_data_buf, which writes them to the TAP descriptor. The two directions
// share pte, whose handle and peer table is kept by pte_conn_state.
#define TLOG(...) LogMsg(0x000D0002, __VA_ARGS__)
#define PTE_EVT 0x7900 /* a range of its own */
#define PTE_MAX_FRAME 1600
#define PTE_MAX_LOGGED 200 /* multicast frames logged, then only counted */

static struct {
    // -1 until pan-tap has opened a device. Like flow_off, it is set outside the reader thread and
    // read inside it.
    volatile int fd;
    volatile int flow_off; /* connections whose flow is off */
    // 0 marks a free slot; handle[i] and peer[i] belong to the same connection.
    UINT16 handle[PAN_MAX_CONNECTIONS];
    BD_ADDR peer[PAN_MAX_CONNECTIONS];
    UINT32 logged;
    // dropped counts TAP frames that found no connection or for which PAN_Write did not return
    // PAN_SUCCESS.
    UINT32 to_tap, from_tap, dropped;
} pte = {-1, 0, {0}, {{0}}, 0, 0, 0, 0};

// b must hold 18 bytes, 17 characters and the terminator. It is returned so that the call can
// stand as a log argument; two addresses in one log line need two buffers.
static char* bda_str(const UINT8* a, char* b) {
    snprintf(b, 18, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return b;
}

// a is written only after all six hex groups have been read, so a FALSE return leaves it as it
// was.
static BOOLEAN pte_parse_bda(const char* s, BD_ADDR a) {
    unsigned v[6];
    if (!s || sscanf(s, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return FALSE;
    for (int i = 0; i < 6; i++) a[i] = (UINT8)v[i];
    return TRUE;
}

static void* pte_reader(void*) {
    static UINT8 buf[PTE_MAX_FRAME];
    for (;;) {
        // Waits in steps of 500 microseconds while a flow is off, but for at most 2000 of them,
        // about a second before each read; after that it reads even if flow_off is still above
        // zero.
        for (int i = 0; pte.flow_off > 0 && i < 2000; i++) usleep(500);
        ssize_t n = read(pte.fd, buf, sizeof buf);
        if (n < 0) {
            usleep(1000);
            continue;
        }
        // An Ethernet header takes 14 bytes. pte_evt indexes up to f[13] and subtracts 14 from the
        // length, so shorter reads have to stop here.
        if (n < 14) continue;
        BT_HDR* m;
        while ((m = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + n))) == NULL) usleep(1000);
        m->event = PTE_EVT;
        m->offset = 0;
        m->len = (UINT16)n;
        // Copied because the next read reuses buf. Once sent, the message belongs to the stack
        // task, and pte_evt frees it.
        memcpy(m + 1, buf, (size_t)n);
        GKI_send_msg(BTU_TASK, TASK_MBOX_0, m);
    }
    return NULL;
}

/* a frame read from the TAP device, in the stack task */
static void pte_evt(BT_HDR* m) {
    // The destination address in the first six bytes picks the connection. If no peer matches, as
    // with a broadcast, the first connection in the table takes the frame; with an empty table the
    // handle stays invalid and the frame is counted as dropped.
    UINT8* f = (UINT8*)(m + 1);
    UINT16 handle = PAN_INVALID_HANDLE;
    for (int i = 0; i < PAN_MAX_CONNECTIONS; i++) {
        if (pte.handle[i] == 0) continue;
        if (handle == PAN_INVALID_HANDLE) handle = pte.handle[i];
        if (memcmp(pte.peer[i], f, BD_ADDR_LEN) == 0) {
            handle = pte.handle[i];
            break;
        }
    }
    // The protocol is stored high byte first: 0x08 and 0x06 give 0x0806.
    UINT16 proto = (UINT16)((f[12] << 8) | f[13]);
    if (handle != PAN_INVALID_HANDLE &&
        PAN_Write(handle, f, f + 6, proto, f + 14, (UINT16)(m->len - 14), FALSE) == PAN_SUCCESS)
        pte.from_tap++;
    else
        pte.dropped++;
    GKI_freebuf(m);
}

static void pte_conn_state(UINT16 handle, BD_ADDR bd_addr, tPAN_RESULT state, BOOLEAN is_role_change,
                           UINT8 src_role, UINT8 dst_role) {
    char b[18];
    TLOG("vmkd-test: pan state handle %u peer %s result %u role-change %d local %u remote %u", handle,
         bda_str(bd_addr, b), state, is_role_change, src_role, dst_role);
    // Success takes the first free slot and stops; another result clears the slots that hold this
    // handle, which takes them out of the search in pte_evt.
    for (int i = 0; i < PAN_MAX_CONNECTIONS; i++) {
        if (state == PAN_SUCCESS && pte.handle[i] == 0) {
            pte.handle[i] = handle;
            memcpy(pte.peer[i], bd_addr, BD_ADDR_LEN);
            break;
        }
        if (state != PAN_SUCCESS && pte.handle[i] == handle) pte.handle[i] = 0;
    }
}

static void pte_bridge(BD_ADDR bd_addr, BOOLEAN on) {
    char b[18];
    TLOG("vmkd-test: pan bridge %s %d", bda_str(bd_addr, b), on);
}

static void pte_data_buf(UINT16 handle, BD_ADDR src, BD_ADDR dst, UINT16 protocol, BT_HDR* p_buf, BOOLEAN ext,
                         BOOLEAN forward) {
    UINT8* p = (UINT8*)(p_buf + 1) + p_buf->offset;
    UINT16 len = p_buf->len;
    /* extension headers are BNEP's, not the frame's */
    while (ext && len >= 2 && (UINT16)(p[1] + 2) <= len) {
        // p[0] carries the more-follows bit and p[1] the body length, so one header takes p[1] + 2
        // bytes. With len 20 and the bytes 0x80 0x03, ext stays true, len becomes 15 and p moves
        // by 5. p has to move last, as the lines above it still read the old header.
        ext = (p[0] & 0x80) != 0;
        len = (UINT16)(len - p[1] - 2);
        p += p[1] + 2;
    }
    // The lowest bit of the first address byte marks a group address, broadcast included.
    if ((dst[0] & 0x01) && pte.logged < PTE_MAX_LOGGED) {
        char s[18], d[18];
        pte.logged++;
        TLOG("vmkd-test: pan multicast handle %u src %s dst %s proto 0x%04x len %u forward %d", handle,
             bda_str(src, s), bda_str(dst, d), protocol, len, forward);
    }
    static UINT8 frame[14 + BNEP_MTU_SIZE];
    int fd = pte.fd;
    // The Ethernet header is rebuilt from the separate arguments. A payload above BNEP_MTU_SIZE
    // would overrun frame, so it is not written; p_buf is freed on both paths.
    if (fd >= 0 && len <= BNEP_MTU_SIZE) {
        memcpy(frame, dst, 6);
        memcpy(frame + 6, src, 6);
        frame[12] = (UINT8)(protocol >> 8);
        frame[13] = (UINT8)protocol;
        memcpy(frame + 14, p, len);
        if (write(fd, frame, 14u + len) == (ssize_t)(14u + len)) pte.to_tap++;
    }
    GKI_freebuf(p_buf);
}

static void pte_pfilt(UINT16 handle, BOOLEAN indication, tBNEP_RESULT result, UINT16 num, UINT8*) {
    TLOG("vmkd-test: pan pfilt handle %u ind %d result %u len %u", handle, indication, result, num);
}
static void pte_mfilt(UINT16 handle, BOOLEAN indication, tBNEP_RESULT result, UINT16 num, UINT8*) {
    TLOG("vmkd-test: pan mfilt handle %u ind %d result %u len %u", handle, indication, result, num);
}
// A count rather than a flag, since several connections can be off at once. Events other than
// BNEP_TX_FLOW_OFF count as flow on, and the count does not go below zero.
static void pte_flow(UINT16 handle, tPAN_RESULT event) {
    if (event == BNEP_TX_FLOW_OFF)
        pte.flow_off = pte.flow_off + 1;
    else if (pte.flow_off > 0)
        pte.flow_off = pte.flow_off - 1;
    (void)handle;
}

static int pte_open_tap(const char* name) {
    int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    // IFF_NO_PI keeps the kernel from putting packet information ahead of the frame; pte_evt and
    // pte_data_buf both rely on the frame starting with the destination address.
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name);
    if (ioctl(fd, TUNSETIFF, &ifr) < 0) {
        close(fd);
        return -1;
    }
    /* the interface speaks as this device */
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The socket only carries the ioctl, and ifr still holds the interface name from TUNSETIFF. A
    // failure here is logged and the device is used with the address it has.
    if (s >= 0) {
        ifr.ifr_hwaddr.sa_family = 1; /* ARPHRD_ETHER */
        memcpy(ifr.ifr_hwaddr.sa_data, btm_cb.devcb.local_addr, BD_ADDR_LEN);
        if (ioctl(s, SIOCSIFHWADDR, &ifr) < 0) TLOG("vmkd-test: pan tap address not set");
        close(s);
    }
    return fd;
}

// Returns -1 for a command it does not know or whose arguments do not fit, and -2 when the TAP
// setup fails.
static int pan_test_entry(const char* cmd, const char* const* arg) {
    if (strncmp(cmd, "pan-", 4) != 0) return -1;
    BD_ADDR a;
    if (!strcmp(cmd, "pan-register")) {
        static const tPAN_REGISTER reg = {pte_conn_state, pte_bridge, NULL,    pte_data_buf,
                                          pte_pfilt,      pte_mfilt,  pte_flow};
        btu_register_event_range(PTE_EVT, pte_evt);
        PAN_Register(&reg);
        return 0;
    }
    if (!strcmp(cmd, "pan-role") && arg[0])
        return PAN_SetRole((UINT8)strtol(arg[0], NULL, 0), NULL, NULL, NULL, NULL);
    if (!strcmp(cmd, "pan-connect") && arg[2] && pte_parse_bda(arg[0], a)) {
        UINT16 h = PAN_INVALID_HANDLE;
        int r = PAN_Connect(a, (UINT8)atoi(arg[1]), (UINT8)atoi(arg[2]), &h);
        TLOG("vmkd-test: pan connect handle %u", h);
        return r;
    }
    if (!strcmp(cmd, "pan-disconnect") && arg[0]) return PAN_Disconnect((UINT16)atoi(arg[0]));
    if (!strcmp(cmd, "pan-tap") && arg[0]) {
        // A second pan-tap keeps the first device, so no second reader shares the static buffer in
        // pte_reader.
        if (pte.fd >= 0) return 0;
        int fd = pte_open_tap(arg[0]);
        if (fd < 0) {
            TLOG("vmkd-test: pan tap %s not opened", arg[0]);
            return -2;
        }
        // Set before the thread starts, because the reader uses it from its first read.
        pte.fd = fd;
        pthread_t th;
        if (pthread_create(&th, NULL, pte_reader, NULL) != 0) return -2;
        pthread_detach(th);
        TLOG("vmkd-test: pan tap %s open", arg[0]);
        return 1;
    }
    if (!strcmp(cmd, "pan-send") && arg[3] && pte_parse_bda(arg[1], a)) {
        static UINT8 data[BNEP_MTU_SIZE];
        UINT16 n = (UINT16)atoi(arg[3]);
        // Has to precede the fill loop, which writes n bytes into data. The pattern wraps after
        // 256 bytes: data[256] is 0 again.
        if (n > sizeof data) return -1;
        for (UINT16 i = 0; i < n; i++) data[i] = (UINT8)i;
        return PAN_Write((UINT16)atoi(arg[0]), a, btm_cb.devcb.local_addr, (UINT16)strtol(arg[2], NULL, 0),
                         data, n, FALSE);
    }
    if (!strcmp(cmd, "pan-stats")) {
        const UINT8* me = BNEP_GetMyBdAddr();
        char b[18];
        TLOG("vmkd-test: pan stats to-tap %u from-tap %u dropped %u bnep-addr %s", pte.to_tap, pte.from_tap,
             pte.dropped, me ? bda_str(me, b) : "none");
        return 0;
    }
    if (!strcmp(cmd, "pan-filter") && arg[0]) {
        UINT16 start[8], end[8], n = 0;
        // Takes arg[1] to arg[8] at most, which fills the eight entries of start and end. Without
        // a range n stays 0 and an empty list is passed on.
        for (int i = 1; i < 9 && arg[i]; i++, n++) {
            unsigned s = 0, e = 0;
            if (sscanf(arg[i], "%x-%x", &s, &e) != 2) return -1;
            start[n] = (UINT16)s;
            end[n] = (UINT16)e;
        }
        return PAN_SetProtocolFilters((UINT16)atoi(arg[0]), n, start, end);
    }
    if (!strcmp(cmd, "pan-mfilter") && arg[0]) {
        UINT8 start[4 * BD_ADDR_LEN], end[4 * BD_ADDR_LEN];
        UINT16 n = 0;
        // Addresses come in pairs at i = 1, 3, 5 and 7, so four ranges at most; the pair at i = 3
        // goes to byte 6 of start and end. A last address without a partner is ignored.
        for (int i = 1; i + 1 < 9 && arg[i] && arg[i + 1] && n < 4; i += 2, n++)
            if (!pte_parse_bda(arg[i], start + n * BD_ADDR_LEN) ||
                !pte_parse_bda(arg[i + 1], end + n * BD_ADDR_LEN))
                return -1;
        return PAN_SetMulticastFilters((UINT16)atoi(arg[0]), n, start, end);
    }
    return -1;
}

void pan_test_entry_init(void) {
    btm_test_entry_set_ext(pan_test_entry);
}
