/*
 * The WLAN seam: the WLAN driver's AMP interface (the driver-private request that carries
 * HCI commands and ACL data, the packet sockets for HCI event frames and 802.2 data frames,
 * the driver-information request, the interface list and bringing the interface up).
 *
 * Ground rules
 * - A program calls these functions where, on the phone, it would open sockets and issue
 *   ioctl(), recv(), fopen("/proc/net/dev") and "ifconfig eth0 up" for the WLAN driver.
 * - On the phone (platform_on_device()) every call goes straight to the kernel: an IPv4
 *   datagram socket per request, AF_PACKET sockets bound to the interface index, the real
 *   "/proc/net/dev", and "ifconfig eth0 up" run as a fixed argv (no shell).
 * - Elsewhere every call is handed to an AMP controller emulator over a local seqpacket
 *   socket: the path named by the setting PLATFORM_WLAN_SOCKET (read at every call), else
 *   "/dev/wlan_amp" under the root. No emulator there: the calls fail with errno
 *   ECONNREFUSED or ENOENT.
 * - Results and errno as the system calls they stand in for: -1 with errno on failure.
 * - Thread-safe; nothing is kept between calls but the descriptors returned. The request
 *   calls wait at most PLATFORM_WLAN_REPLY_MS (real time) for the emulator's answer
 *   (ETIMEDOUT); receives never block.
 * - Descriptors from platform_wlan_open_* can be waited on with select()/poll() and must be
 *   read with platform_wlan_recv() and closed with platform_wlan_close().
 *
 * Records carried to the emulator (integers little-endian unless said otherwise). Every
 * connection starts with one request message {op u8, body}; the emulator answers with one
 * message {result i32, errno u32, data}:
 *   op 1 driver request: {ioctl number u32, interface name 16 bytes (NUL-padded), the
 *        driver record: command u32, buffer pointer as a 32-bit word (0), buffer length u32,
 *        set u8, 3 padding bytes, used u32, needed u32, driver magic u32; then the buffer}.
 *        Answer data: none.
 *   op 2 driver information (ethtool): {ioctl number u32, interface name 16 bytes, the
 *        196-byte driver-information record as the kernel lays it out (command u32 = 3,
 *        driver 32, version 32, firmware 32, bus 32, expansion ROM 32, reserved 12, five u32
 *        counts)}. Answer data: the filled 196-byte record.
 *   op 3 interface list: no body. Answer data: the text of "/proc/net/dev".
 *   op 4 command: {argv strings, each NUL-terminated}. Answer result: the exit status.
 *   op 5 event socket: {Ethernet protocol u16 (host order value), interface name 16 bytes}.
 *   op 6 data socket: {protocol u16 (0x0004, 802.2), interface name 16 bytes}.
 *        After a 0 answer to op 5 or 6 the emulator sends one message per received frame:
 *        {kind u8: 0 frame, then the frame's bytes as the socket would return them;
 *                  1 receive error, then errno u32}.
 *   op 7 emulator control: {text}. Answer data: text. Not a phone call; tests use it.
 */
#ifndef PLATFORM_WLAN_H
#define PLATFORM_WLAN_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PLATFORM_WLAN_SOCKET_DEFAULT "/dev/wlan_amp" /* under the root */
#define PLATFORM_WLAN_REPLY_MS 5000

#define PLATFORM_WLAN_SIOCDEVPRIVATE 0x89F0 /* the first device-private request */
#define PLATFORM_WLAN_SIOCETHTOOL 0x8946
#define PLATFORM_WLAN_ETHTOOL_GDRVINFO 3
#define PLATFORM_WLAN_DRVINFO_SIZE 196
#define PLATFORM_WLAN_IFNAMSIZ 16
#define PLATFORM_WLAN_IOC_RECORD_SIZE 28 /* the driver record on the wire */
#define PLATFORM_WLAN_ETH_P_802_2 0x0004

enum {
    PLATFORM_WLAN_OP_IOCTL = 1,
    PLATFORM_WLAN_OP_DRVINFO = 2,
    PLATFORM_WLAN_OP_NETDEV = 3,
    PLATFORM_WLAN_OP_COMMAND = 4,
    PLATFORM_WLAN_OP_EVENT_SOCKET = 5,
    PLATFORM_WLAN_OP_DATA_SOCKET = 6,
    PLATFORM_WLAN_OP_CONTROL = 7,
};
enum { PLATFORM_WLAN_RX_FRAME = 0, PLATFORM_WLAN_RX_ERROR = 1 };

/* The driver record of the private request. On the phone buf is passed to the driver as a
 * native pointer; elsewhere len bytes at buf follow the record. */
struct platform_wlan_ioc {
    uint32_t cmd;
    const void* buf;
    uint32_t len;
    uint8_t set;
    uint32_t used;
    uint32_t needed;
    uint32_t driver; /* magic */
};

/* The path of the emulator's socket (PLATFORM_WLAN_SOCKET, else the rooted default). */
const char* platform_wlan_socket_path(void);

/* Private request 0x89F0 on interface ifname with the record: the ioctl's result. */
int platform_wlan_priv_ioctl(const char* ifname, const struct platform_wlan_ioc* ioc);
/* Ethtool driver information of ifname: 0 with the driver's name (NUL-terminated, cut to
 * cap) in driver, else -1 (EPERM refused, EOPNOTSUPP/ENODEV not a driver that answers,
 * or the errno of creating the datagram socket). */
int platform_wlan_driver_name(const char* ifname, char* driver, size_t cap);
/* Reads "/proc/net/dev" into buf (NUL-terminated, cut to cap - 1): bytes read, or -1. */
ssize_t platform_wlan_read_net_dev(char* buf, size_t cap);
/* "ifconfig eth0 up": the command's exit status (0 success), or -1. */
int platform_wlan_ifconfig_up(void);

/* Event socket: packet family, raw, on Ethernet protocol proto, bound to ifname's index.
 * Data socket: packet family, datagram, protocol 802.2, bound to ifname's index.
 * A descriptor, or -1 (ENODEV: no such interface; other errno from socket/bind). */
int platform_wlan_open_event(const char* ifname, uint16_t proto);
int platform_wlan_open_data(const char* ifname);
/* One frame into buf without blocking (at most cap bytes; the rest of a longer frame is
 * lost, as on a packet socket): its length, 0 at end of file, -1 with errno (EAGAIN when
 * nothing is waiting; a receive error the driver reports). */
ssize_t platform_wlan_recv(int fd, void* buf, size_t cap);
int platform_wlan_close(int fd);

/* Emulator control (tests): sends text, copies the answer (NUL-terminated) into reply.
 * The answer's length, or -1. Off the phone only. */
ssize_t platform_wlan_control(const char* text, char* reply, size_t cap);

#ifdef __cplusplus
}
#endif

#endif
