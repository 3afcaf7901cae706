/*
 * Exercises a GPS HAL against things the operating system supplies: a temporary directory as its
 * file root, pipes, FIFOs, a loopback TCP peer, a pseudo-terminal and local sockets. The fixture
 * points PLATFORM_ROOT at that directory, so tests hand the HAL paths such as /data/gps and check
 * the real files under root. Bytes and signals go in at the far end, a pass of the event loop or a
 * direct call moves them, and the test checks the events, HAL fields or files that result.
 * Callbacks report through global counters, which a test resets before it counts.
 */
#include <signal.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "zrgps_hal.h"

namespace {

// Each test gets its own root and a fresh HAL object and event loop.
class HalTest : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so it needs this writable string
        // rather than a literal. The result has no trailing slash, which is why tests join paths
        // as root + "/dev/...".
        std::string tmpl = ::testing::TempDir() + "zrhalXXXXXX";
        root = mkdtemp(tmpl.data());
        setenv("PLATFORM_ROOT", root.c_str(), 1);
        hal = GpsHalInstance();
        GpsHalSetDefaults(hal);
        hal->logSuppressed = 1;
        zrgps_event_init();
        GpsHalSerialInit(hal);
        // Leaves the event queue empty. It holds ten events, so one left over would make the tenth
        // post in EventRingHoldsTen fail.
        while (GpsHalTakeEvent()) {
        }
    }
    // The link is closed while the event loop still exists, and the directory goes last, once both
    // are finished with. PLATFORM_ROOT stays set until the next SetUp overwrites it.
    void TearDown() override {
        GpsHalPlatfSerialClose(hal);
        zrgps_event_deinit();
        std::string cmd = "rm -rf " + root;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string root;
    GpsHal* hal;
};

// Global because a callback gets the HAL, a value and a kind, but no pointer to the test's own
// data.
int g_calls;
int count_cb(GpsHal*, s32, u32) {
    return ++g_calls;
}

// All kinds share the ten places: after ten data events even a tick without data is refused with
// null. The byte count follows the queue, 10 * 5 = 50, then 45 once one event is taken, and that
// taken event frees the place for the last post.
TEST_F(HalTest, EventRingHoldsTen) {
    // Static, so that an event still queued when the test returns cannot refer to a dead stack
    // buffer.
    static u8 data[8];
    for (int i = 0; i < 10; ++i) ASSERT_NE(GpsHalPostEvent(GPSHAL_EV_ASIC_DATA, data, 5), nullptr);
    EXPECT_EQ(GpsHalPostEvent(GPSHAL_EV_TICK, nullptr, 0), nullptr);
    EXPECT_EQ(GpsHalQueuedAsicBytes(), 50u);
    GpsHalEvent* e = GpsHalTakeEvent();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, (u32)GPSHAL_EV_ASIC_DATA);
    EXPECT_EQ(GpsHalQueuedAsicBytes(), 45u);
    EXPECT_NE(GpsHalPostEvent(GPSHAL_EV_TICK, nullptr, 0), nullptr);
}

// Adding the same source again succeeds but takes no second entry, so callers need not check
// first. Deletion finds the source by flag and value, here with a null callback, and returns 1.
TEST_F(HalTest, SourcesAreNotDoubledAndDeleteByValue) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(zrgps_event_add(ZRGPS_EV_READ, p[0], count_cb), 0);
    EXPECT_EQ(zrgps_event_add(ZRGPS_EV_READ, p[0], count_cb), 0);
    EXPECT_EQ(zrgps_event_count(), 1u);
    EXPECT_EQ(zrgps_event_add(ZRGPS_EV_PERIODIC, 100, count_cb), 0);
    EXPECT_EQ(zrgps_event_add(ZRGPS_EV_PERIODIC, 100, count_cb), 0);
    EXPECT_EQ(zrgps_event_count(), 2u);
    EXPECT_EQ(zrgps_event_del(ZRGPS_EV_READ, p[0], nullptr), 1);
    EXPECT_EQ(zrgps_event_count(), 1u);
    // The periodic source is still held, so 1 + 31 = 32 sources fill the table and the next add
    // gets -1. The descriptors 100 to 130 need not be open, because no pass runs in this test.
    for (int i = 0; i < 31; ++i) EXPECT_EQ(zrgps_event_add(ZRGPS_EV_READ, 100 + i, count_cb), 0);
    EXPECT_EQ(zrgps_event_add(ZRGPS_EV_READ, 200, count_cb), -1);
    close(p[0]);
    close(p[1]);
}

TEST_F(HalTest, NextEventTicksAndReadsDescriptors) {
    GpsHalEvent e;
    // With nothing queued and a wait of 0 the call still succeeds and fills in a tick, so a caller
    // gets an event to act on even when idle.
    ASSERT_EQ(GpsHalNextEvent(hal, &e, 0), 0);
    EXPECT_EQ(e.kind, (u32)GPSHAL_EV_TICK);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    g_calls = 0;
    zrgps_event_add(ZRGPS_EV_READ, p[0], count_cb);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    // count_cb leaves the byte in the pipe, so the descriptor stays readable. The count of 1 shows
    // that one pass calls a source once and does not repeat while data remains.
    zrgps_event_loop_once(hal);
    EXPECT_EQ(g_calls, 1);
    close(p[0]);
    close(p[1]);
}

// The far end of the TCP link. Since the socket already listens, the kernel completes the HAL's
// connect before Accept is called, so a single thread can open the link first and accept
// afterwards.
struct Peer {
    int listenFd = -1, fd = -1;
    u16 port = 0;
    Peer() {
        listenFd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port is still zero, which asks the kernel for a free port; getsockname then reads
        // back the one chosen. Tests therefore do not collide over a fixed port number.
        bind(listenFd, (sockaddr*)&a, sizeof a);
        socklen_t len = sizeof a;
        getsockname(listenFd, (sockaddr*)&a, &len);
        port = ntohs(a.sin_port);
        listen(listenFd, 1);
    }
    ~Peer() {
        if (fd >= 0) close(fd);
        close(listenFd);
    }
    void Accept() { fd = accept(listenFd, nullptr, nullptr); }
};

// Waits, boundedly, until the socket holds at least n bytes to read.
bool WaitReadable(int fd, int n) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        // Reset on each round, so a failed ioctl cannot leave an old count behind. The count is
        // tested before the deadline, so bytes that arrived during the last sleep still give true.
        int queued = 0;
        if (ioctl(fd, FIONREAD, &queued) == 0 && queued >= n) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        // poll without descriptors is just a sleep of one millisecond.
        poll(nullptr, 0, 1);
    }
}

TEST_F(HalTest, TcpLinkCarriesBytesBothWays) {
    Peer peer;
    std::string port = "tcp:127.0.0.1:" + std::to_string(peer.port);
    ASSERT_EQ(GpsHalPlatfSerialOpen(hal, port.c_str(), 115200), 1);
    peer.Accept();
    ASSERT_GE(hal->asicFd, 0);
    std::vector<u8> out(300);
    // The values wrap after 256, so bytes lost, repeated or out of order within the 300 show up in
    // the comparison.
    for (size_t i = 0; i < out.size(); ++i) out[i] = (u8)i;
    GpsHalSerialWrite(hal, out.data(), (u32)out.size());
    for (int i = 0; i < 5 && hal->writeRing.count; ++i) zrgps_event_loop_once(hal);
    std::vector<u8> got(300);
    size_t have = 0;
    while (have < got.size()) {
        // TCP keeps no message boundaries, so one read may return any part of the 300 bytes; the
        // loop adds them up.
        ssize_t n = read(peer.fd, got.data() + have, got.size() - have);
        ASSERT_GT(n, 0);
        have += (size_t)n;
    }
    EXPECT_EQ(got, out);
    // 600 bytes from the chip: at most 536 are taken while earlier events are unconsumed.
    std::vector<u8> in(600, 0x5A);
    ASSERT_EQ(write(peer.fd, in.data(), in.size()), 600);
    // The 600 bytes may arrive in pieces. Without this wait the next call could find fewer than
    // GPSHAL_RX_BUF bytes and return a smaller number.
    ASSERT_TRUE(WaitReadable(hal->asicFd, 600)) << "the 600 bytes did not arrive";
    int n1 = GpsHalSerialOnReadable(hal, hal->asicFd, 1);
    EXPECT_EQ(n1, GPSHAL_RX_BUF);
    EXPECT_EQ(GpsHalSerialOnReadable(hal, hal->asicFd, 1), 0);  // no room until an event is taken
    EXPECT_EQ(GpsHalQueuedAsicBytes(), (u32)GPSHAL_RX_BUF);
    GpsHalEvent* e = GpsHalTakeEvent();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->length, GPSHAL_RX_BUF);
    // Through the loop: the pass reads the rest and hands back its event.
    e = zrgps_event_loop_once(hal);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, (u32)GPSHAL_EV_ASIC_DATA);
    // The remainder, 600 - 536 = 64, which stayed in the socket while the receive buffer was full.
    EXPECT_EQ(e->length, 64);
    EXPECT_EQ(GpsHalPlatfSerialClose(hal), 1);
    EXPECT_EQ(hal->asicFd, -1);
}

TEST_F(HalTest, PortTexts) {
    struct Case {
        const char* port;
        int want;
    } cases[] = {
        {"tcp:127.0.0.1", 0},      // no port field
        {"tcp:127.0.0.1:1", 0},    // refused
        {"TCP:10.0.0.1:7000", 0},  // a device path, which does not exist
        {"/dev/no_such_tty", 0},
    };
    // Each failure gives 0, whether the text is malformed, the connection is refused or the device
    // is missing. The port text is printed to tell which case failed.
    for (auto& c : cases) EXPECT_EQ(GpsHalPlatfSerialOpen(hal, c.port, 115200), c.want) << c.port;
    EXPECT_EQ(hal->asicFd, -1);
}

// A pseudo-terminal plays the serial device. The HAL opens the slave through the link under root,
// while the test keeps its own slave descriptor to read the line settings and uses the master as
// the chip's end.
TEST_F(HalTest, SerialLineIsRawAtTheConfiguredSpeed) {
    int master, slave;
    char name[256];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // The device path is rooted: the pty stands under the root as /dev/ttyGPS.
    ASSERT_EQ(GpsHalMakeDirs("/dev"), 0);
    ASSERT_EQ(symlink(name, (root + "/dev/ttyGPS").c_str()), 0);
    EXPECT_EQ(GpsHalPlatfTTYOpen(hal, "/dev/ttyGPS", 4800), 0);  // not a supported speed
    ASSERT_EQ(GpsHalPlatfTTYOpen(hal, "/dev/ttyGPS", 57600), 1);
    termios t;
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B57600);
    EXPECT_EQ(t.c_lflag & ICANON, 0u);
    EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
    // Output processing that turns 0x0A into 0x0D 0x0A would make six bytes of these five. The
    // read buffer has room for eight, so an added byte would be seen. No loop pass runs before the
    // read, so GpsHalSerialWrite itself must send them.
    const u8 bytes[] = {0xFF, 0x01, 0x0A, 0x0D, 0xFC};
    GpsHalSerialWrite(hal, bytes, sizeof bytes);
    u8 got[8];
    ssize_t n = read(master, got, sizeof got);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(memcmp(got, bytes, 5), 0);  // raw: no CR/LF translation
    close(master);
    close(slave);
}

TEST_F(HalTest, WriteRingKeepsWhatFits) {
    std::vector<u8> big(5000, 1);
    GpsHalSerialWrite(hal, big.data(), (u32)big.size());  // no link: the bytes wait
    // The ring takes 4096 of the 5000 bytes and the last 904 are dropped.
    EXPECT_EQ(hal->writeRing.count, 4096u);
    u8 peek[10];
    // Leaves six old bytes at the end of the storage, and the eight new ones go in at its start. A
    // peek of ten then yields the six old ones followed by 1, 2, 3, 4, so peek[6] is 1 and peek[9]
    // is 4.
    EXPECT_EQ(GpsHalRingBufSkip(&hal->writeRing, 4090), 4090u);
    const u8 more[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(GpsHalRingBufPut(&hal->writeRing, more, 8), 8u);
    EXPECT_EQ(GpsHalRingBufPeek(&hal->writeRing, peek, 10), 10u);
    EXPECT_EQ(peek[6], 1);
    EXPECT_EQ(peek[9], 4);  // across the end of the storage
}

TEST_F(HalTest, ControlFifoIsOwnerAndGroupOnly) {
    GpsHalStrCpy(hal->ctrlPipe, sizeof hal->ctrlPipe, "/data/gps/zrgpsctrl");
    ASSERT_EQ(GpsHalMakeDirs("/data/gps"), 0);
    std::string path = root + "/data/gps/zrgpsctrl";
    {
        FILE* f = fopen(path.c_str(), "w");  // an old regular file is replaced
        fclose(f);
    }
    GpsHalCtrlFifoOpen(hal);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    // Opening a FIFO for writing blocks until someone has it open for reading, so this line
    // returns only because GpsHalCtrlFifoOpen already holds the reading end.
    int w = open(path.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    std::string cmd(300, 'c');
    ASSERT_EQ(write(w, cmd.data(), cmd.size()), 300);
    GpsHalEvent* e = zrgps_event_loop_once(hal);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, (u32)GPSHAL_EV_CTRL_FIFO);
    // One event carries at most 268 bytes. The 300 written therefore take two passes, 268 and then
    // 32, and a long command reaches the consumer in pieces.
    EXPECT_EQ(e->length, 268);
    e = zrgps_event_loop_once(hal);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->length, 32);
    close(w);
    zrgps_event_loop_once(hal);  // end of file: a fresh FIFO
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    GpsHalCtrlFifoClose(hal);
    EXPECT_NE(stat(path.c_str(), &st), 0);
}

// A FIFO cannot be opened for writing without blocking while nobody reads it. The slot then stays
// in use with fd -1 and the sentence is lost, but the next write tries the open again, so a reader
// may come later.
TEST_F(HalTest, NmeaFifoDropsWithoutReader) {
    GpsHalStrCpy(hal->acNmeaOutName, sizeof hal->acNmeaOutName, "/var/run/gpspipe");
    ASSERT_EQ(GpsHalMakeDirs("/var/run"), 0);
    GpsHalNmeaInit(hal);
    int slot = GpsHalNmeaOpen(hal);
    ASSERT_EQ(slot, 0);
    const char* s = "$GPGGA,x*00\r\n";
    GpsHalNmeaWrite(hal, slot, (const u8*)s, (u32)strlen(s));  // nobody reads: dropped
    EXPECT_EQ(hal->nmea[slot].fd, -1);
    std::string path = root + "/var/run/gpspipe";
    int r = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(r, 0);
    GpsHalNmeaWrite(hal, slot, (const u8*)s, (u32)strlen(s));
    char buf[64];
    // The sentence is 13 bytes long; had the first one been kept, 26 would arrive.
    EXPECT_EQ(read(r, buf, sizeof buf), (ssize_t)strlen(s));
    GpsHalNmeaClose(hal, slot);
    EXPECT_EQ(hal->nmea[slot].inUse, 0u);
    close(r);
    // Slots are given out lowest number first, and the closed slot 0 comes back. Sixteen can be
    // open at once; the next request gets -1.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(GpsHalNmeaOpen(hal), i);
    EXPECT_EQ(GpsHalNmeaOpen(hal), -1);
}

// Values are converted on the way in: 30 seconds become 30000 milliseconds. The log switch is
// stored inverted and "1" does not turn logging on, so logSuppressed keeps the 1 from SetUp until
// the word "true" arrives.
TEST_F(HalTest, ConfigKeysAndPaths) {
    struct Case {
        const char* key;
        const char* value;
    } keys[] = {{"ReAidingIntervalSec", "30"},
                {"arp-supl-ssl-method", "TLSv1"},
                {"cLogEnableInitState", "1"},
                {"gpioDelayMs", "0"},
                {"SuplPort", "7000"}};
    for (auto& k : keys) GpsHalConfigKey(hal, k.key, k.value);
    EXPECT_EQ(hal->ReAidingIntervalMs, 30000u);
    EXPECT_EQ(hal->suplSslMethod, 0u);
    EXPECT_EQ(hal->logSuppressed, 1u);
    EXPECT_EQ(hal->gpioDelayMs, 0u);
    EXPECT_EQ(hal->SuplPort, 7000u);
    GpsHalConfigKey(hal, "cLogEnableInitState", "true");
    EXPECT_EQ(hal->logSuppressed, 0u);
    GpsHalStrCpy(hal->acNvStoDir, 256, "/data/gps");
    GpsHalNvInit(hal);
    EXPECT_STREQ(hal->nvPath, "/data/gpszrdata.sto");  // no separator is inserted
    char small[4];
    // A text that does not fit is cut to three characters plus the terminator, and 34 reports the
    // cut. The destination is usable even then; a null destination gives 22.
    EXPECT_EQ(GpsHalStrCpy(small, 4, "abcdef"), 34);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(GpsHalStrCpy(nullptr, 4, "a"), 22);
}

// The directory must end in a slash here, because the store's file name is appended to it
// directly. Reading a closed store gives 0, the same as reaching its end.
TEST_F(HalTest, NvramStoreWriteReadAndSuppression) {
    GpsHalStrCpy(hal->acNvStoDir, 256, "/data/gps/");
    GpsHalNvInit(hal);
    ASSERT_EQ(GpsHalNvCreate(hal), 1);
    EXPECT_EQ(GpsHalNvWrite(hal, (const u8*)"abc\n", 4), 4);
    GpsHalNvClose(hal);
    ASSERT_EQ(GpsHalNvOpen(hal), 1);
    u8 buf[16];
    EXPECT_EQ(GpsHalNvRead(hal, buf, sizeof buf), 4);
    GpsHalNvClose(hal);
    EXPECT_EQ(GpsHalNvRead(hal, buf, sizeof buf), 0);  // closed
    hal->cSuppressNvmemWrite = 1;
    ASSERT_EQ(GpsHalNvCreate(hal), 1);
    // A suppressed write still reports its full length, so the caller cannot tell that nothing was
    // stored. The four bytes read back below are those of the first store.
    EXPECT_EQ(GpsHalNvWrite(hal, (const u8*)"zz", 2), 2);
    GpsHalNvClose(hal);
    ASSERT_EQ(GpsHalNvOpen(hal), 1);  // the old store is still there
    EXPECT_EQ(GpsHalNvRead(hal, buf, sizeof buf), 4);
    GpsHalNvClose(hal);
}

}  // namespace

namespace {

std::string ReadAll(const std::string& path) {
    FILE* f = fopen(path.c_str(), "r");
    // The marker tells a missing file from an empty one. Contents are taken by length, so zero
    // bytes survive, but just the first 256 bytes are returned.
    if (!f) return "<missing>";
    char buf[256];
    size_t n = fread(buf, 1, sizeof buf, f);
    fclose(f);
    return std::string(buf, n);
}

void Touch(const std::string& path, const std::string& content) {
    std::string dir = path.substr(0, path.rfind('/'));
    std::string cmd = "mkdir -p " + dir;
    ASSERT_EQ(system(cmd.c_str()), 0);
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(content.c_str(), f);
    fclose(f);
}

// Plain files stand in for the sysfs entries, so they keep what was last written. The reset line
// is gpio12 and the standby line, index 1 in the calls, is gpio13.
TEST_F(HalTest, PowerLinesThroughSysfsGpio) {
    Touch(root + "/sys/class/gpio/export", "");
    Touch(root + "/sys/class/gpio/gpio12/value", "0");
    Touch(root + "/sys/class/gpio/gpio12/direction", "in");
    Touch(root + "/sys/class/gpio/gpio13/value", "1");  // standby already enabled
    Touch(root + "/sys/class/gpio/gpio13/direction", "in");
    GpsHalConfigKey(hal, "gpioNResetPath", "/sys/class/gpio/gpio12");
    GpsHalConfigKey(hal, "gpioNStdbyPath", "/sys/class/gpio/gpio13");
    GpsHalConfigKey(hal, "gpioDelayMs", "0");
    GpsHalGpioInit(hal);
    EXPECT_EQ(ReadAll(root + "/sys/class/gpio/gpio12/value"), "1\n");  // reset released
    // The explicit length keeps the terminating zero in the expected text, as the HAL writes it
    // along with the word; the pin number in export has one too.
    EXPECT_EQ(ReadAll(root + "/sys/class/gpio/gpio12/direction"), std::string("out\0", 4));
    EXPECT_EQ(ReadAll(root + "/sys/class/gpio/export"), std::string("13\0", 3));
    EXPECT_EQ(GpsHalGpioRead(hal, 1), 1);
    GpsHalAsicPowerEnable(hal);  // off pulse, then on
    EXPECT_EQ(GpsHalGpioRead(hal, 1), 1);
    GpsHalAsicStandby(hal);
    EXPECT_EQ(ReadAll(root + "/sys/class/gpio/gpio13/value"), "0\n");
    EXPECT_EQ(GpsHalGpioOpen(hal, 2), -1);
    // The standby line through an rfkill switch of the named type.
    Touch(root + "/sys/class/rfkill/rfkill0/type", "bluetooth\n");
    Touch(root + "/sys/class/rfkill/rfkill1/type", "gps\n");
    Touch(root + "/sys/class/rfkill/rfkill1/state", "0\n");
    GpsHalConfigKey(hal, "rfkillNStdby", "gps");
    // With rfkillNStdby set, the standby line goes through the switch whose type file reads "gps".
    // The newline in that file does not spoil the match, and rfkill0 is passed over for its other
    // type.
    GpsHalGpioSet(hal, 1);
    EXPECT_EQ(ReadAll(root + "/sys/class/rfkill/rfkill1/state"), "1\n");
    char path[256] = "keep";
    // Here 1 means that no switch has the type, and the caller's buffer is left as it was.
    EXPECT_EQ(GpsHalRfkillFind("wlan", path, sizeof path), 1);
    EXPECT_STREQ(path, "keep");
}

// GpsHalAsicStart returns 0 on success and 1 when the link cannot be opened, the reverse of
// GpsHalPlatfSerialOpen. The port name "null" counts as a success with no descriptor.
TEST_F(HalTest, NullPortStartTouchesNoLink) {
    GpsHalStrCpy(hal->acPortName, sizeof hal->acPortName, "null");
    EXPECT_EQ(GpsHalAsicStart(hal), 0);
    EXPECT_EQ(hal->asicFd, -1);
    GpsHalStrCpy(hal->acPortName, sizeof hal->acPortName, "tcp:127.0.0.1:1");
    hal->gpioDelayMs = 0;
    EXPECT_EQ(GpsHalAsicStart(hal), 1);
}

TEST_F(HalTest, LogGoesToATimeStampedOwnerOnlyFile) {
    hal->logSuppressed = 0;
    hal->cLogEnabled = 1;
    GpsHalStrCpy(hal->acLogDirectory, 256, "/var/log/zr");
    testing::internal::CaptureStdout();
    GpsHalLog(hal, "first %d\n", 1);
    GpsHalLog(hal, "second\n");
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("New file [/var/log/zr/zr-"), std::string::npos) << said;
    std::string cmd = "ls " + root + "/var/log/zr";
    FILE* p = popen(cmd.c_str(), "r");
    char name[128] = "";
    ASSERT_NE(fgets(name, sizeof name, p), nullptr);
    pclose(p);
    std::string file = root + "/var/log/zr/" + std::string(name, strcspn(name, "\n"));
    // The sample name serves for its length alone, 24 characters; the date in it is not compared.
    EXPECT_EQ(file.size() - file.rfind("zr-"), strlen("zr-2026-12-21-142000.txt"));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = ReadAll(file);
    EXPECT_NE(text.find(" first 1\n"), std::string::npos);
    EXPECT_NE(text.find(" second\n"), std::string::npos);
    GpsHalPlatfCloseLogFile(hal);
    // Suppressed: nothing at all.
    hal->logSuppressed = 1;
    testing::internal::CaptureStderr();
    GpsHalLog(hal, "hidden\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

int g_signals;
int sig_cb(GpsHal*, s32, u32 kind) {
    if (kind == ZRGPS_EV_SIGNAL) ++g_signals;
    return 0;
}

// A standard signal does not queue: two sent while it is blocked leave one pending, so the
// callback runs once. A signal source may thus stand for several signals, and 40 is refused as a
// source.
TEST_F(HalTest, SignalSourceIsServedOnceInThePass) {
    g_signals = 0;
    ASSERT_EQ(zrgps_event_add(ZRGPS_EV_SIGNAL, SIGUSR1, sig_cb), 0);
    EXPECT_EQ(zrgps_event_add(ZRGPS_EV_SIGNAL, 40, sig_cb), -1);
    kill(getpid(), SIGUSR1);  // blocked until the pass's select
    kill(getpid(), SIGUSR1);
    zrgps_event_wait(hal, 10);
    EXPECT_EQ(g_signals, 1);
    EXPECT_EQ(zrgps_event_del(ZRGPS_EV_SIGNAL, SIGUSR1, nullptr), 1);
}

}  // namespace

namespace {

TEST_F(HalTest, LinkCountersAreLoggedWhenTheyChange) {
    hal->logSuppressed = 0;
    hal->bPrintToConsole = 1;
    GpsHalSerialErrorsReset();
    GpsHalLinkStats s{};
    s.tx = 10;
    s.rx = 20;
    s.txCrc = 2;
    s.rxMal = 1;
    s.txBracket = 3;
    s.rxBracket = 4;
    testing::internal::CaptureStdout();
    // The first call prints the nonzero error counters and then the totals with the bracket
    // values, TX10[3] and RX20[4]. After rxSeq changes, the third call prints RXseq 5 without
    // repeating TXcrc, since a counter appears only when it differs from the last call.
    GpsHalSerialErrorsLog(hal, &s);
    GpsHalSerialErrorsLog(hal, &s);  // nothing changed: nothing logged
    s.rxSeq = 5;
    GpsHalSerialErrorsLog(hal, &s);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Serial_Errors: TXcrc 2"), std::string::npos) << out;
    EXPECT_NE(out.find(", RXmal 1"), std::string::npos);
    EXPECT_NE(out.find(" TX10[3]  RX20[4]\n"), std::string::npos);
    EXPECT_NE(out.find("Serial_Errors: RXseq 5"), std::string::npos);
    size_t first = out.find("TXcrc");
    EXPECT_EQ(out.find("TXcrc", first + 1), std::string::npos);
}

// Unlike GpsHalCtrlFifoOpen, which replaces an old regular file, OpenFifo leaves it and returns
// -1. The message shows the path as the HAL was given it, without root.
TEST_F(HalTest, FifoPathHoldingAnotherFileIsRefused) {
    hal->logSuppressed = 0;
    hal->bPrintToConsole = 1;
    ASSERT_EQ(GpsHalMakeDirs("/var/run"), 0);
    FILE* f = fopen((root + "/var/run/gpspipe").c_str(), "w");
    fclose(f);
    testing::internal::CaptureStdout();
    EXPECT_EQ(OpenFifo(hal, "/var/run/gpspipe", O_WRONLY | O_NONBLOCK), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("OpenFifo: Existing file \"/var/run/gpspipe\" is not fifo."), std::string::npos)
        << out;
}

}  // namespace

namespace {

int g_selfCalls;
int g_bothFd;
int self_delete(GpsHal*, s32 fd, u32) {
    ++g_selfCalls;
    // The descriptor registered for both directions drops both flags at once, the other just its
    // write flag. This runs inside the pass that is serving the source, so the loop must cope with
    // its table changing under it.
    zrgps_event_del(fd == g_bothFd ? ZRGPS_EV_READ | ZRGPS_EV_WRITE : ZRGPS_EV_WRITE, fd, self_delete);
    return 0;
}

TEST_F(HalTest, CallbackDeletingItsOwnSourceDuringAPass) {
    int p[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);  // both ends readable and writable
    ASSERT_EQ(write(p[1], "x", 1), 1);
    ASSERT_EQ(write(p[0], "y", 1), 1);
    g_selfCalls = 0;
    g_bothFd = p[0];
    // Readable and writable at once: the read callback removes both flags.
    zrgps_event_add(ZRGPS_EV_READ | ZRGPS_EV_WRITE, p[0], self_delete);
    zrgps_event_add(ZRGPS_EV_WRITE, p[1], self_delete);
    zrgps_event_loop_once(hal);
    // p[0] counts once for reading and p[1] once for writing. A third call would mean that the
    // pass still served the write readiness of p[0] found before its flag was removed.
    EXPECT_EQ(g_selfCalls, 2);           // once per source, not again for the removed flag
    EXPECT_EQ(zrgps_event_count(), 0u);  // emptied entries removed at the end of the pass
    close(p[0]);
    close(p[1]);
}

// The table has three entries, and names are cut to 15 characters. Opening a listener takes an
// NMEA slot, hence GpsHalNmeaInit first; closing gives back the slot and clears the name, so the
// next create reuses that entry.
TEST_F(HalTest, RequestListeners) {
    ZrctListenerClearAll();
    ZrctListener* a = ZrctListenerCreate("first-listener-name-too-long");
    ZrctListener* b = ZrctListenerCreate("b");
    ZrctListener* c = ZrctListenerCreate("c");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(strlen(a->name), 15u);
    EXPECT_EQ(ZrctListenerCreate("d"), nullptr);
    EXPECT_EQ(ZrctListenerFind("b"), b);
    EXPECT_EQ(ZrctListenerFind("zz"), nullptr);
    GpsHalNmeaInit(hal);
    ZrctListenerOnOpen(b);
    EXPECT_EQ(b->slot, 0);
    ZrctListenerOnClose(b);
    EXPECT_EQ(b->slot, -1);
    EXPECT_EQ(b->name[0], '\0');
    EXPECT_EQ(ZrctListenerCreate("d"), b);  // free again
    ZrctListenerClearAll();
}

// The writer is killed after its k-th write, for every k (close included): the store
// read back afterwards is the old one or the new one, never a mix or a cut.
TEST_F(HalTest, NvramStoreSurvivesAPowerCutAtEveryWrite) {
    GpsHalStrCpy(hal->acNvStoDir, 256, "/data/gps/");
    GpsHalNvInit(hal);
    const std::string old = "@^@old line one\n@^@old line two\n";
    ASSERT_EQ(GpsHalNvCreate(hal), 1);
    ASSERT_EQ(GpsHalNvWrite(hal, (const u8*)old.data(), (u32)old.size()), old.size());
    GpsHalNvClose(hal);
    const char* chunks[] = {"@^@new 1\n", "@^@new 2\n", "@^@new 3\n"};
    const std::string fresh = std::string(chunks[0]) + chunks[1] + chunks[2];
    // Reads in pieces until GpsHalNvRead gives 0. A store that cannot be opened yields an empty
    // string, which equals neither expected text and so fails the test.
    auto readStore = [&]() {
        std::string got;
        if (!GpsHalNvOpen(hal)) return got;
        u8 buf[64];
        for (u16 n; (n = GpsHalNvRead(hal, buf, sizeof buf)) > 0;) got.append((const char*)buf, n);
        GpsHalNvClose(hal);
        return got;
    };
    bool sawNew = false;
    for (int k = 0; k <= 5; ++k) {
        SCOPED_TRACE(k);
        const std::string before = readStore();
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The writer stand-in: power goes after k operations.
            int ops = 0;
            auto cut = [&]() {
                // SIGKILL cannot be caught, so no buffer is flushed and no cleanup runs. There are
                // five cut points: 0 before the create, 1 to 3 before the chunks and 4 before the
                // close. At k = 4 all chunks are written yet the old store must remain, so it is
                // the close that puts the new one in place.
                if (ops++ == k) raise(SIGKILL);
            };
            cut();
            if (!GpsHalNvCreate(hal)) _exit(3);
            for (const char* c : chunks) {
                cut();
                GpsHalNvWrite(hal, (const u8*)c, (u32)strlen(c));
            }
            cut();
            GpsHalNvClose(hal);
            // _exit keeps the child out of the test framework. Returning from here would run
            // TearDown in the child and remove the directory the parent still checks.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const bool killed = WIFSIGNALED(status);
        EXPECT_EQ(killed, k <= 4);
        const std::string got = readStore();
        EXPECT_TRUE(got == old || got == fresh) << got;
        if (killed) {
            EXPECT_EQ(got, before);  // a cut write changes nothing
        } else {
            EXPECT_EQ(got, fresh);
        }
        sawNew = sawNew || got == fresh;
    }
    EXPECT_TRUE(sawNew);
}

}  // namespace

namespace {

// The phone's sensor records from the local socket the setting names, off the phone.
struct SensorPeer {
    int listenFd = -1, fd = -1;
    explicit SensorPeer(const std::string& path) {
        listenFd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        // bind fails on a path that already exists, so a leftover socket file is removed first.
        unlink(path.c_str());
        if (bind(listenFd, (sockaddr*)&a, sizeof a) != 0 || listen(listenFd, 2) != 0) listenFd = -1;
    }
    ~SensorPeer() {
        if (fd >= 0) close(fd);
        if (listenFd >= 0) close(listenFd);
    }
    // Waits (serving the HAL's loop) for the HAL's connection.
    bool Accept(GpsHal* hal, int ms) {
        // The HAL connects from its own loop, so waiting in accept alone could block for good;
        // short polls alternate with passes. Events met on the way are thrown away, so call this
        // when no records are expected. The caller must close an earlier fd first, as it is
        // overwritten.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p = {listenFd, POLLIN, 0};
            if (poll(&p, 1, 20) == 1) {
                fd = accept(listenFd, nullptr, nullptr);
                return fd >= 0;
            }
            zrgps_event_wait(hal, 20);
            while (GpsHalTakeEvent()) {
            }
        }
        return false;
    }
};

std::string Records(int first, int n) {
    std::string b;
    // Each record is 1214 bytes of one value, so Records(1, 6) holds the values 1 to 6 and a
    // shifted or mixed record shows at once.
    for (int i = 0; i < n; i++) b += std::string(1214, char(first + i));
    return b;
}

// Serves the loop until `want` records arrived in sensor events (or the time is up).
std::string TakeSensorRecords(GpsHal* hal, size_t want, int ms) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < want * 1214 && std::chrono::steady_clock::now() < end) {
        // The pass hands back the first event it queued; the rest wait in the queue.
        for (GpsHalEvent* e = zrgps_event_wait(hal, 20); e; e = GpsHalTakeEvent()) {
            if (e->kind != (u32)GPSHAL_EV_EXT_SENSOR) continue;
            // Must match the layout the HAL posts: a count, then a pointer to the records, which
            // are not stored in the event block itself. They are copied out before the next event
            // is taken.
            struct Block {
                s16 count;
                const void* records;
            };
            const Block* b = (const Block*)e->data;
            EXPECT_GE(b->count, 1);
            EXPECT_LE(b->count, 4);
            got.append((const char*)b->records, size_t(b->count) * 1214);
        }
    }
    return got;
}

TEST_F(HalTest, SensorRecordsFromTheLocalSocketBecomeSensorEvents) {
    unsetenv("ZRGPS_SENSOR_SOCKET");
    const u32 before = zrgps_event_count();
    GpsHalSensorSourceStart(hal);
    EXPECT_EQ(zrgps_event_count(), before) << "off unless the setting names a socket";

    ASSERT_EQ(mkdir((root + "/data").c_str(), 0700), 0);
    SensorPeer peer(root + "/data/sensors.sock");
    ASSERT_GE(peer.listenFd, 0);
    setenv("ZRGPS_SENSOR_SOCKET", "/data/sensors.sock", 1);
    GpsHalSensorSourceStart(hal);
    ASSERT_TRUE(peer.Accept(hal, 5000));

    // Two and a half records, then the rest and two more: only whole records, in order.
    const std::string all = Records(1, 6);
    // Sends 2428 + 600 bytes. The 600 of the third record must wait inside the HAL until the next
    // write brings the missing 614, followed by three whole records, so the second take returns
    // records 3 to 6.
    ASSERT_EQ(write(peer.fd, all.data(), 1214 * 2 + 600), 1214 * 2 + 600);
    EXPECT_EQ(TakeSensorRecords(hal, 2, 5000), all.substr(0, 1214 * 2));
    ASSERT_EQ(write(peer.fd, all.data() + 1214 * 2 + 600, 614 + 1214 * 3), 614 + 1214 * 3);
    EXPECT_EQ(TakeSensorRecords(hal, 4, 5000), all.substr(1214 * 2));

    // A record cut off by the peer's going away is dropped; the source is tried again.
    const std::string more = Records(20, 2);
    // The 100 bytes of the second record are still held when the peer closes. If they were kept
    // over the reconnect, the next record would begin with them and be shifted.
    ASSERT_EQ(write(peer.fd, more.data(), 1214 + 100), 1214 + 100);
    EXPECT_EQ(TakeSensorRecords(hal, 1, 5000), more.substr(0, 1214));
    close(peer.fd);
    peer.fd = -1;
    ASSERT_TRUE(peer.Accept(hal, 5000)) << "connected again";
    const std::string next = Records(40, 1);
    ASSERT_EQ(write(peer.fd, next.data(), next.size()), (ssize_t)next.size());
    EXPECT_EQ(TakeSensorRecords(hal, 1, 5000), next) << "nothing of the cut record";
    // 2 + 4 + 1 + 1 = 8: the counter runs on across the reconnect and leaves out the record that
    // was cut off.
    EXPECT_EQ(GpsHalSensorRecordsPosted(), 8u);

    GpsHalSensorSourceStop(hal);
    EXPECT_EQ(zrgps_event_count(), before);
    unsetenv("ZRGPS_SENSOR_SOCKET");
}

}  // namespace
