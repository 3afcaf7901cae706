// The emulator driven as the daemon would drive it: over its pty and its TCP tunnel,
// with hand-written HCI packets, checking the answers, the record and every fault.
#include <arpa/inet.h>
#include <dirent.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "e2e.h"
#include "emu.h"

using namespace std::chrono_literals;
using btemu::Bytes;

namespace {

// Drives the emulator binary as a child process: hex strings become H4 bytes on its pty or TCP
// port, and the events that come back are compared byte for byte. Emu owns the process, its
// temporary root and its control socket, while Host owns one descriptor and does its own framing.
// PtyFixture serves tests with one controller, Air those with two that hear one another. Tests
// read an answer before they depend on its effect, since a skipped event is lost. Side effects are
// checked through control lines, the command record, the air record and the captures. Tests that
// run above scale 1 compare scaled emulator times with real elapsed time.
Bytes hex(const std::string& s) {
    Bytes b;
    EXPECT_TRUE(btemu::parse_hex(s, &b)) << s;
    return b;
}

// Lower-case hex without separators, so results compare directly with the literals in the tests
// and a failed comparison prints readable bytes. An empty vector gives "", which is how an event
// that did not come shows up in a failure.
std::string hexs(const Bytes& b) {
    return btemu::to_hex(b.data(), b.size());
}

// Real elapsed milliseconds, not the emulator's scaled ones. A test at scale 10 that waits for
// 1000 emulated milliseconds therefore compares with about 100. The cast drops the fraction, and
// the unsigned result suits the unsigned bounds in the tests.
uint64_t ms_since(std::chrono::steady_clock::time_point t) {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}

// A host end: a descriptor (pty slave or TCP socket) with an H4 event reader that has
// nothing in common with the emulator's own code.
class Host {
  public:
    // Takes ownership of the descriptor. A failed open or connect may be passed in as -1: the
    // destructor skips it and the test finds out through fd().
    explicit Host(int fd) : fd_(fd) {}
    ~Host() {
        if (fd_ >= 0) close(fd_);
    }
    int fd() const { return fd_; }
    // Hands the whole buffer to one write and expects it to be taken in full. The assertion leaves
    // just this function, so the calling test is marked as failed but carries on.
    void send(const Bytes& b) const { ASSERT_EQ(write(fd_, b.data(), b.size()), ssize_t(b.size())); }
    void send_hex(const std::string& s) const { send(hex(s)); }

    // Raw bytes read within the limit (all reads appended); used by the split test.
    // Reads until want bytes have come (never more), the other end closes, or the limit
    // passes; the size of each read in *reads.
    Bytes read_until(size_t want, std::chrono::milliseconds limit = 2000ms,
                     std::vector<size_t>* reads = nullptr) {
        // Works on the descriptor alone and does not look at in_: bytes that packet() has already
        // buffered are not seen here. It suits streams that cannot be framed, such as a truncated
        // event, and checks on the size of single reads.
        auto end = std::chrono::steady_clock::now() + limit;
        Bytes got;
        while (got.size() < want && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            // Ten-millisecond slices bring the loop back to its deadline check. A poll interrupted
            // by a signal counts as a slice without data.
            if (poll(&p, 1, 10) <= 0) continue;
            uint8_t buf[4096];
            // Capping the read at what is still wanted leaves later bytes in the kernel, so a
            // following packet() call starts at the right place.
            ssize_t n = read(fd_, buf, std::min(sizeof buf, want - got.size()));
            // End of file and read errors end the loop, and whatever had arrived by then is
            // returned. The caller has to check the size.
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
            if (reads) reads->push_back(size_t(n));
        }
        return got;
    }

    // Next H4 packet (type byte then body), or empty when none came in time. Bytes that
    // cannot start a packet are collected in junk.
    Bytes packet(std::chrono::milliseconds limit = 2000ms) {
        // Looks into the buffer before it polls. When one read brought two events, the second call
        // is served without touching the descriptor, and a packet already buffered is returned
        // even if the time limit is zero.
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            Bytes p;
            if (take_packet(&p)) return p;
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd pf{fd_, POLLIN, 0};
            // Waits at most 50 ms at a time, less when the deadline is closer, then tries again.
            // The cap also keeps the value well inside the int that poll takes.
            if (poll(&pf, 1, int(std::min<long>(left.count(), 50))) <= 0) continue;
            uint8_t buf[4096];
            ssize_t n = read(fd_, buf, sizeof buf);
            // A closed or failed descriptor gives the same empty result as a timeout. Tests that
            // must tell the two apart use sees_link_loss() instead.
            if (n <= 0) return {};
            in_.insert(in_.end(), buf, buf + n);
        }
    }
    // Next event as code + params (drops other packets), empty when none.
    Bytes event(std::chrono::milliseconds limit = 2000ms) {
        // Takes one packet per call. If an ACL packet is first in line it is consumed and the
        // result is empty, so tests with mixed traffic use event_of(), which keeps looking.
        Bytes p = packet(limit);
        if (p.empty() || p[0] != 4) return {};
        return Bytes(p.begin() + 1, p.end());
    }
    // Grows over the life of the Host and is not cleared between packets. Three answers with one
    // byte 55 in front of each leave 555555 here.
    Bytes junk;

  private:
    // Moves bytes ahead of the first 2 (ACL) or 4 (event) into junk, then cuts off one packet if
    // it is complete. With a partial packet it returns false and leaves the bytes for the next
    // read. Type 3, SCO data, is not recognised and would end up as junk.
    bool take_packet(Bytes* out) {
        while (!in_.empty() && in_[0] != 2 && in_[0] != 4) {
            junk.push_back(in_[0]);
            in_.erase(in_.begin());
        }
        if (in_.empty()) return false;
        // Bytes needed before the length can be read, type byte included: type, code and length
        // for an event, or type, two handle bytes and two length bytes for ACL.
        size_t hdr = in_[0] == 4 ? 3 : 5;
        if (in_.size() < hdr) return false;
        // One length byte for events, two little-endian bytes for ACL. For 04 0e 04 01 03 0c 00
        // this gives 4, so the packet is 3 + 4 = 7 bytes long.
        size_t len = in_[0] == 4 ? in_[2] : size_t(in_[3] | in_[4] << 8);
        // A header that promises more than has come keeps the packet waiting in the buffer. The
        // overlong-event test reads raw bytes for this reason: its header announces 200 bytes and
        // 3 follow.
        if (in_.size() < hdr + len) return false;
        out->assign(in_.begin(), in_.begin() + long(hdr + len));
        in_.erase(in_.begin(), in_.begin() + long(hdr + len));
        return true;
    }
    int fd_;
    // Bytes read from the descriptor but not yet handed out as a packet or as junk.
    Bytes in_;
};

// Opens the emulator's pty the way a host opens a UART, or returns -1. The speed matters although
// a pty has no real line: with its default settings the emulator drops bytes while the host's
// speed differs from the controller's, and both start at 115200. O_NOCTTY keeps the pty from
// becoming the test's controlling terminal.
int open_pty_host(const std::string& path, speed_t speed = B115200) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    struct termios t;
    tcgetattr(fd, &t);
    // Raw mode stops the terminal layer from echoing, translating or interpreting bytes. HCI
    // packets contain values such as 0x0d, 0x11 and 0x03 that a cooked terminal would act on.
    cfmakeraw(&t);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    t.c_cflag |= CRTSCTS;
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// The host's half of a speed change. It reads the current settings back first, so raw mode and
// flow control set by open_pty_host() stay as they were.
void set_speed(int fd, speed_t speed) {
    struct termios t;
    tcgetattr(fd, &t);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(fd, TCSANOW, &t);
}

// Looks every 10 ms of real time. access() follows symbolic links, so for a pty path it succeeds
// when the link's target exists too, not merely the link.
bool wait_file(const std::string& path, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (access(path.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Reads the file in binary, so zero bytes in captures and RAM dumps survive. A file that cannot be
// opened yields an empty string, which then fails the caller's comparison.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// One emulator process under a fresh root.
struct Emu {
    // Declared before the process, hence destroyed after it: the directory outlives the object
    // that runs the emulator inside it.
    e2e::TempRoot root;
    std::unique_ptr<e2e::Process> proc;
    std::string ctl, record, ready;

    // Every instance gets its own root, control socket, record and ready file, so emulators of
    // different tests do not share a path. The scale goes to the child process and leaves the
    // waits on the test's side in real time.
    explicit Emu(std::vector<std::string> args, double scale = 1.0) {
        ctl = root.path() + "/emu.ctl";
        record = root.path() + "/emu.record";
        ready = root.path() + "/emu.ready";
        std::vector<std::string> argv = {EMU_BIN, "--ctl", ctl, "--record", record, "--ready-file", ready};
        for (auto& a : args) {
            std::string s = a;
            // Replaces each @ROOT@ marker, six characters long, with the real root. This lets
            // tests write complete option strings before the temporary directory exists.
            for (size_t p; (p = s.find("@ROOT@")) != std::string::npos;) s.replace(p, 6, root.path());
            argv.push_back(s);
        }
        proc = std::make_unique<e2e::Process>(root, argv, std::map<std::string, std::string>{}, scale);
        // Returns once the emulator has written its ready file, so a test may open the pty or
        // connect right after construction. On a timeout the child's output is attached to the
        // failure.
        EXPECT_TRUE(wait_file(ready, 10s)) << proc->output();
    }
    // Path by convention: the test must have passed "--pty @ROOT@/dev/ttyHSn" with the same
    // number. Nothing here checks that such a controller was started.
    std::string pty(int i = 0) const { return root.path() + "/dev/ttyHS" + std::to_string(i); }

    // Opens one connection per control line and returns the reply without its newline. The read
    // has no time limit, which is what lets a "wait" command hold the caller until its condition
    // is met. A failed connection comes back as text, so it shows up in the comparison of the
    // reply.
    std::string control(const std::string& line) const {
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strcpy(a.sun_path, ctl.c_str());
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(s);
            return "connect failed";
        }
        std::string l = line + "\n";
        EXPECT_EQ(write(s, l.data(), l.size()), ssize_t(l.size()));
        std::string reply;
        char c;
        while (read(s, &c, 1) == 1 && c != '\n') reply.push_back(c);
        close(s);
        return reply;
    }
    // Reads the file anew at each call, so it shows the record as it stands at that moment. Tests
    // call it after the answer to the command they look for has arrived.
    std::vector<std::string> record_lines() const {
        std::vector<std::string> v;
        std::istringstream in(slurp(record));
        for (std::string l; std::getline(in, l);) v.push_back(l);
        return v;
    }
    // Record lines without their time field.
    std::vector<std::string> commands() const {
        // Cuts each line after its first space: "1234 0 0C03 0 -" becomes "0 0C03 0 -", that is
        // controller, opcode, parameter length and parameters, with "-" when there are none.
        std::vector<std::string> v;
        for (auto& l : record_lines()) v.push_back(l.substr(l.find(' ') + 1));
        return v;
    }
};

// Command Complete parameters: credits, opcode, return parameters.
Bytes cc_ret(const Bytes& ev, uint16_t op) {
    // Byte 0 is the code, 1 the length, 2 the credits, 3 and 4 the opcode with the low byte first.
    // For 0e0401030c00 and opcode 0x0C03 the result is 00, so the status is the first byte
    // returned. Another event, or none, records a failure and gives an empty result.
    if (ev.size() < 5 || ev[0] != 0x0E || (ev[3] | ev[4] << 8) != op) {
        ADD_FAILURE() << "not a Command Complete of " << std::hex << op << ": " << hexs(ev);
        return {};
    }
    return Bytes(ev.begin() + 5, ev.end());
}

// Builds a complete H4 command as hex, low opcode byte first: cmd(0x0C1A, "03") gives 011a0c0103.
std::string cmd(uint16_t op, const std::string& params = "") {
    Bytes p = hex(params);
    char h[16];
    // The length is counted from the parsed parameters, so it cannot disagree with them. It has to
    // fit the single length byte, which limits the parameters to 255 bytes.
    snprintf(h, sizeof h, "01%02x%02x%02x", op & 0xFF, op >> 8, unsigned(p.size()));
    return h + hexs(p);
}

// One controller on one pty, with a capture. The host is declared after the emulator and so is
// destroyed first, which closes the test's descriptor before the process object goes.
struct PtyFixture : ::testing::Test {
    std::unique_ptr<Emu> emu;
    std::unique_ptr<Host> host;
    // Not done in SetUp because tests choose their own options and time scale. It has to be called
    // before host or emu is used.
    void start(std::vector<std::string> extra = {}, double scale = 1.0) {
        std::vector<std::string> a = {"--pty", "@ROOT@/dev/ttyHS0", "--btsnoop", "@ROOT@/emu.snoop"};
        a.insert(a.end(), extra.begin(), extra.end());
        emu = std::make_unique<Emu>(a, scale);
        host = std::make_unique<Host>(open_pty_host(emu->pty()));
        ASSERT_GE(host->fd(), 0);
    }
    // Expects the very next event to be the Command Complete of this command. It does not fit
    // commands answered by Command Status, or moments when another event may come in between.
    // Air::ask() skips such events instead.
    Bytes ask(uint16_t op, const std::string& params = "") {
        host->send_hex(cmd(op, params));
        return cc_ret(host->event(), op);
    }
};

// ---- answers ---------------------------------------------------------------------------------

TEST_F(PtyFixture, ResetAndBringUpReadsAnswerWithThePersonality) {
    // The options differ from the built-in defaults, so an answer that ignored them would be
    // noticed. The buffers 672:48:10:2 are ACL length, SCO length, ACL count and SCO count; 672 is
    // 0x02A0 and comes back as a002 in the Read Buffer Size answer below.
    start({"--name", "CHIPX", "--hci-version", "5", "--hci-revision", "0x1234", "--lmp-version", "6",
           "--manufacturer", "0x0042", "--lmp-subversion", "0x5678", "--buffers", "672:48:10:2", "--bdaddr",
           "00:11:22:33:44:55", "--features", "ff00000000000000"});
    host->send_hex("01030c00");
    EXPECT_EQ(hexs(host->event()), "0e0401030c00");
    EXPECT_EQ(hexs(ask(0x1001)),
              "00"
              "05"
              "3412"
              "06"
              "4200"
              "7856");
    EXPECT_EQ(hexs(ask(0x1005)),
              "00"
              "a002"
              "30"
              "0a00"
              "0200");
    // Addresses travel with the least significant byte first, so 00:11:22:33:44:55 is read back
    // reversed.
    EXPECT_EQ(hexs(ask(0x1009)),
              "00"
              "554433221100");
    EXPECT_EQ(hexs(ask(0x1003)),
              "00"
              "ff00000000000000");
    Bytes name = ask(0x0C14);
    // One status byte and the fixed 248-byte name field. The field is padded with zeros, so
    // building a C string from the byte after the status stops at the end of the name.
    ASSERT_EQ(name.size(), 249u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name.data() + 1)), "CHIPX");

    // Writes are kept and read back.
    std::string nm = hexs(Bytes{'p', 'h', 'o', 'n', 'e'}) + std::string(243 * 2, '0');
    // Five letters and 243 zero bytes fill the 248-byte parameter exactly.
    EXPECT_EQ(hexs(ask(0x0C13, nm)), "00");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ask(0x0C14).data() + 1)), "phone");
    EXPECT_EQ(hexs(ask(0x0C24, "0c025a")), "00");
    EXPECT_EQ(hexs(ask(0x0C23)), "000c025a");
    EXPECT_EQ(hexs(ask(0x0C1A, "03")), "00");
    EXPECT_EQ(hexs(ask(0x0C19)), "0003");
    EXPECT_EQ(hexs(ask(0x0C1C, "00081200")), "00");
    EXPECT_EQ(hexs(ask(0x0C1B)), "0000081200");
    // Reset forgets the host's settings.
    EXPECT_EQ(hexs(ask(0x0C03)), "00");
    // The scan mode written as 3 above is back at its default of 0.
    EXPECT_EQ(hexs(ask(0x0C19)), "0000");
    // Unknown commands fail with Unknown HCI Command.
    EXPECT_EQ(hexs(ask(0x0C7F)), "01");

    auto c = emu->commands();
    ASSERT_GE(c.size(), 6u);
    EXPECT_EQ(c[0], "0 0C03 0 -");
    EXPECT_EQ(c[1], "0 1001 0 -");
    // Index 6 because Reset and five reads came first: 0C03, 1001, 1005, 1009, 1003 and 0C14. The
    // record keeps long parameters in full.
    EXPECT_EQ(c[6], "0 0C13 248 " + nm);
    // Counts both Resets, the one sent by hand at the start and the one sent through ask().
    EXPECT_EQ(emu->control("count 0x0c03"), "ok 2");
}

// Covers commands that the controller acknowledges with Command Status first and finishes with a
// later event, and the error codes for an unknown link and for short parameters.
TEST_F(PtyFixture, CommandStatusCommandsAndShortParameters) {
    start();
    // Create Connection: status now, then a page timeout (no links are emulated).
    host->send_hex(cmd(0x0C18, "1000"));  // page timeout 16 slots: 10 ms
    cc_ret(host->event(), 0x0C18);
    host->send_hex(cmd(0x0405,
                       "665544332211"
                       "18cc"
                       "01"
                       "00"
                       "0000"
                       "01"));
    EXPECT_EQ(hexs(host->event()), "0f0400010504");
    Bytes e = host->event(8000ms);
    // Connection Complete with status 0x04, Page Timeout: handle 0, the address that was paged,
    // link type 1 for ACL and no encryption.
    EXPECT_EQ(hexs(e),
              "030b040000"
              "665544332211"
              "0100");
    // An inquiry started and cancelled meanwhile leaves a pending page alone.
    host->send_hex(cmd(0x0C18, "0002"));  // 512 slots: 320 ms
    cc_ret(host->event(), 0x0C18);
    host->send_hex(cmd(0x0405,
                       "665544332211"
                       "18cc"
                       "01"
                       "00"
                       "0000"
                       "01"));
    EXPECT_EQ(hexs(host->event()), "0f0400010504");
    host->send_hex(cmd(0x0401,
                       "338b9e"
                       "08"
                       "00"));
    EXPECT_EQ(hexs(host->event()), "0f0400010104");
    host->send_hex(cmd(0x0402));
    EXPECT_EQ(hexs(cc_ret(host->event(), 0x0402)), "00");
    // The inquiry and its cancel have to fit into the 320 ms of the page. The timeout still
    // arrives afterwards with the paged address, so cancelling an inquiry does not invalidate the
    // page's timer.
    EXPECT_EQ(hexs(host->event(3000ms)),
              "030b040000"
              "665544332211"
              "0100");
    // Sniff mode names a link: unknown connection.
    host->send_hex(cmd(0x0803,
                       "0100"
                       "2000"
                       "1000"
                       "0100"
                       "0000"));
    // Status 0x02 is Unknown Connection Identifier: handle 1 does not exist because neither page
    // above led to a link.
    EXPECT_EQ(hexs(host->event()), "0f0402010308");
    // Too few parameters: Invalid HCI Command Parameters.
    EXPECT_EQ(hexs(ask(0x0C1A)), "12");
}

TEST_F(PtyFixture, StoredLinkKeysAreKeptAndReturned) {
    start();
    std::string k1 = "010203040506" + std::string("11") + "112233445566778899aabbccddeeff";
    std::string k2 = "0a0b0c0d0e0f" + std::string("ff") + "eeddccbbaa99887766554433221100";
    // The first byte is the number of keys, followed by 22 bytes for each: a 6-byte address and a
    // 16-byte key. The answer holds the status and the number of keys stored.
    EXPECT_EQ(hexs(ask(0x0C11, "02" + k1 + k2)), "0002");
    host->send_hex(cmd(0x0C0D,
                       "000000000000"
                       "01"));
    Bytes rl = host->event();
    // Return Link Keys comes ahead of the Command Complete. Its length 0x2d is 45, one count byte
    // plus 2 x 22 bytes.
    EXPECT_EQ(hexs(rl), "152d02" + k1 + k2);
    // The capacity of 20 keys, written 1400 on the wire, and the 2 keys that were returned.
    EXPECT_EQ(hexs(cc_ret(host->event(), 0x0C0D)),
              "00"
              "1400"
              "0200");
    EXPECT_EQ(hexs(ask(0x0C12,
                       "010203040506"
                       "00")),
              "00"
              "0100");
    // With the last byte set to 1 the address is ignored and the remaining keys go. The count is 1
    // because the other key was deleted just before.
    EXPECT_EQ(hexs(ask(0x0C12,
                       "000000000000"
                       "01")),
              "00"
              "0100");
}

// ---- vendor commands and the patch download -------------------------------------------------

TEST_F(PtyFixture, PatchDownloadKeepsTheRamImageAndRenamesTheChip) {
    // Walks through a download: two adjacent RAM writes, a read back, the launch, then the new
    // name. The two names differ so that the launch is visible in Read Local Name.
    start({"--name", "CHIPX", "--patched-name", "CHIPX patched", "--ram-dump", "@ROOT@/ram.bin"});
    EXPECT_EQ(hexs(ask(0xFC2E)), "00");
    // The parameters are a little-endian address and the data: 005d0800 is 0x00085D00. Four bytes
    // go there, and the next write starts at 0x00085D04, so the two blocks touch.
    EXPECT_EQ(hexs(ask(0xFC4C,
                       "005d0800"
                       "a1a2a3a4")),
              "00");
    EXPECT_EQ(hexs(ask(0xFC4C,
                       "045d0800"
                       "b1b2")),
              "00");
    // Reads 6 bytes from the first address and so crosses from one written block into the other,
    // which shows that the image is kept by address and not by write.
    EXPECT_EQ(hexs(ask(0xFC4D,
                       "005d0800"
                       "06")),
              "00"
              "a1a2a3a4b1b2");
    // The size covers the span from the lowest to the highest written address, here 4 + 2 = 6. The
    // number of launches is still 0 at this point.
    EXPECT_EQ(emu->control("ram-info"), "ok base 0x00085D00 size 6 bytes 6 writes 2 launches 0");
    EXPECT_EQ(hexs(ask(0xFC4E, "ffffffff")), "00");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ask(0x0C14).data() + 1)), "CHIPX patched");
    // The file named by --ram-dump is there after the launch without a control command. It is
    // compared before dump-ram writes its own copy elsewhere.
    EXPECT_EQ(slurp(emu->root.path() + "/ram.bin"), "\xa1\xa2\xa3\xa4\xb1\xb2");
    std::string other = emu->root.path() + "/ram2.bin";
    EXPECT_EQ(emu->control("dump-ram " + other).substr(0, 2), "ok");
    EXPECT_EQ(slurp(other), "\xa1\xa2\xa3\xa4\xb1\xb2");
    // Reset keeps the patch and its name.
    ask(0x0C03);
    // Unlike the settings written by the host, the patched state survives an HCI Reset.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ask(0x0C14).data() + 1)), "CHIPX patched");
}

TEST_F(PtyFixture, VendorReadsAndSettings) {
    // Checks that vendor reads return what the options gave, and that vendor writes are kept and
    // visible in the status line or in a later read.
    start({"--vendor-features", "0102030405060708", "--pcm-params", "0001020304", "--cfg-ver-info", "2d41"});
    EXPECT_EQ(hexs(ask(0xFC6E)),
              "00"
              "0102030405060708");
    EXPECT_EQ(hexs(ask(0xFC1D)),
              "00"
              "0001020304");
    EXPECT_EQ(hexs(ask(0xFC79)),
              "00"
              "2d41");
    // The new address is given in wire order, least significant byte first, and Read BD_ADDR
    // returns the same bytes. The status line further down prints it the usual way round, as
    // 00:11:22:33:44:55.
    EXPECT_EQ(hexs(ask(0xFC01, "554433221100")), "00");
    EXPECT_EQ(hexs(ask(0x1009)),
              "00"
              "554433221100");
    EXPECT_EQ(hexs(ask(0xFC27, "01020200000101000000")), "00");
    EXPECT_EQ(hexs(ask(0xFC45, "01")), "00");
    EXPECT_EQ(hexs(ask(0xFC51, "00112233445501000102030405")), "00");
    // The audio gateway's PCM set-up: 5 bytes each, kept as sent and in the record.
    EXPECT_EQ(emu->control("pcm"), "ok sco_pcm 0000000000 pcm_config 0000000000");
    EXPECT_EQ(hexs(ask(0xFC1C, "0102030405")), "00");
    EXPECT_EQ(hexs(ask(0xFC1E, "0000030300")), "00");
    // One byte too few, and below one too many, are refused with Invalid HCI Command Parameters.
    // The pcm query after them still shows the earlier values, so a refused command changes
    // nothing.
    EXPECT_EQ(hexs(ask(0xFC1C, "01020304")), "12");
    EXPECT_EQ(hexs(ask(0xFC1E, "000003030000")), "12");
    EXPECT_EQ(emu->control("pcm"), "ok sco_pcm 0102030405 pcm_config 0000030300");
    {
        auto c = emu->commands();
        EXPECT_NE(std::find(c.begin(), c.end(), "0 FC1C 5 0102030405"), c.end());
        EXPECT_NE(std::find(c.begin(), c.end(), "0 FC1E 5 0000030300"), c.end());
        // A command that was refused is in the record as well, with the length it really had.
        EXPECT_NE(std::find(c.begin(), c.end(), "0 FC1C 4 01020304"), c.end());
    }
    EXPECT_EQ(hexs(ask(0xFC01, "5544")), "12");  // wrong length
    EXPECT_EQ(hexs(ask(0xFCFF)), "01");          // unknown vendor command
    std::string st = emu->control("status");
    EXPECT_NE(st.find("bdaddr 00:11:22:33:44:55"), std::string::npos) << st;
    EXPECT_NE(st.find("sleep_mode 1"), std::string::npos) << st;
    EXPECT_NE(st.find("clock 1"), std::string::npos) << st;
}

TEST_F(PtyFixture, UartSpeedChangeMustBeFollowedByTheHost) {
    start();
    // 3000000 bit/s: the answer comes at the old speed, then the controller switches.
    EXPECT_EQ(hexs(ask(0xFC18, "0000c0c62d00")), "00");
    // Host still at 115200: the controller hears garbage and stays silent.
    host->send_hex(cmd(0x1001));
    EXPECT_TRUE(host->event(300ms).empty());
    set_speed(host->fd(), B3000000);
    host->send_hex(cmd(0x1001));
    // Nine bytes are the status and the version fields. The copy sent at the wrong speed was
    // dropped and not held back, so this answer belongs to the second attempt.
    EXPECT_EQ(cc_ret(host->event(), 0x1001).size(), 9u);
    EXPECT_NE(emu->control("status").find("baud 3000000 host_baud 3000000"), std::string::npos);
    // After a patch launch the controller is back at its power-on speed.
    ask(0xFC4E, "ffffffff");
    host->send_hex(cmd(0x1001));
    EXPECT_TRUE(host->event(300ms).empty());
    set_speed(host->fd(), B115200);
    host->send_hex(cmd(0x1001));
    EXPECT_EQ(cc_ret(host->event(), 0x1001).size(), 9u);
    // The bytes sent at the wrong speed were counted, so the counter must no longer be 0.
    EXPECT_EQ(emu->control("status").find("garbled 0 "), std::string::npos);
    // An unsupported speed is refused and nothing changes.
    EXPECT_EQ(hexs(ask(0xFC18, "0000e0930400")), "12");  // 300000
}

TEST_F(PtyFixture, GpsTunnelCommandsAndEvents) {
    start({"--gps-echo"});
    // One whole 8-byte frame comes back as a vendor event 0x10.
    EXPECT_EQ(hexs(ask(0xFC89,
                       "08"
                       "ff0102030405 06fc")),
              "00");
    EXPECT_EQ(hexs(host->event()),
              "ff0910ff0102030405"
              "06fc");
    // A count that does not match the parameter length is refused.
    EXPECT_EQ(hexs(ask(0xFC89,
                       "05"
                       "ff01")),
              "12");
    // Half a frame is counted as bad tunnel data.
    ask(0xFC89,
        "04"
        "ff010203");
    // Takes the echo of the half frame out of the way, so that the next event read is the injected
    // data.
    host->event();
    // The byte total is 8 + 4 = 12 from the two accepted commands. The one refused for its wrong
    // count adds neither to gps_commands nor to gps_bytes.
    EXPECT_NE(emu->control("status").find("gps_commands 2 gps_bytes 12 gps_bad 2"), std::string::npos)
        << emu->control("status");
    // Injected GPS data: cut into events of at most 254 bytes after the 0x10.
    std::string big(300 * 2, 'a');
    EXPECT_EQ(emu->control("gps " + big), "ok");
    Bytes e1 = host->event(), e2 = host->event();
    // An event has at most 255 parameter bytes, one of them the 0x10 marker. The 300 injected
    // bytes are therefore cut into 254 and 46.
    ASSERT_EQ(e1.size(), 2u + 255u);
    EXPECT_EQ(e1[2], 0x10);
    ASSERT_EQ(e2.size(), 2u + 1u + 46u);
    EXPECT_EQ(e2[2], 0x10);
    // Sends the given bytes as a vendor event exactly as they are, without the 0x10 that the gps
    // command puts in front.
    EXPECT_EQ(emu->control("vendor-event 07aabb"), "ok");
    EXPECT_EQ(hexs(host->event()), "ff0307aabb");
}

TEST_F(PtyFixture, GpsChipLinkCarriesTheTunnelBothWays) {
    // A stand-in chip on a TCP port: what the controller hears from the host comes here,
    // and what the chip says goes back as vendor events.
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the kernel picks a free one. It is read back with getsockname and
    // passed to the emulator, which makes the connection itself.
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(l, 1), 0);
    socklen_t al = sizeof a;
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &al);
    start({"--gps-link", "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port))});
    pollfd p{l, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    Host chip(accept(l, nullptr, nullptr));
    close(l);
    // The kernel can complete the connection before the emulator's loop has noticed it, and tunnel
    // bytes for a link that is not open are dropped. Waiting up to 250 x 20 ms for gps_link 1
    // avoids that race.
    for (int i = 0; i < 250 && emu->control("status").find("gps_link 1") == std::string::npos; i++)
        std::this_thread::sleep_for(20ms);
    ASSERT_NE(emu->control("status").find("gps_link 1"), std::string::npos);
    EXPECT_EQ(hexs(ask(0xFC89,
                       "08"
                       "ff0102030405 06fc")),
              "00");
    // The chip sees the 8 frame bytes alone, without the count byte that led the command's
    // parameters.
    EXPECT_EQ(hexs(chip.read_until(8)), "ff010203040506fc");
    chip.send_hex("fe00aabbccddeeff00112233fc");
    EXPECT_EQ(hexs(host->event()),
              "ff0e10"
              "fe00aabbccddeeff00112233fc");
}

// ---- faults ----------------------------------------------------------------------------------

TEST_F(PtyFixture, MuteOnceThenAnswer) {
    // A fault given as an option works like the same words sent over the control socket, but it is
    // in force before the first command arrives.
    start({"--fault", "mute 0x1001 once"});
    host->send_hex(cmd(0x1001));
    EXPECT_TRUE(host->event(300ms).empty());
    host->send_hex(cmd(0x1001));
    EXPECT_EQ(cc_ret(host->event(), 0x1001).size(), 9u);
    // Always: every one is muted until cleared.
    EXPECT_EQ(emu->control("mute 0x1005 always"), "ok");
    for (int i = 0; i < 2; i++) {
        host->send_hex(cmd(0x1005));
        EXPECT_TRUE(host->event(200ms).empty());
    }
    EXPECT_EQ(emu->control("clear 0x1005"), "ok");
    // Eight bytes are the status and the four buffer fields, so the command is answered normally
    // again. The count that follows is 3: two muted and this one.
    EXPECT_EQ(ask(0x1005).size(), 8u);
    // Muted commands are still recorded.
    EXPECT_EQ(emu->control("count 0x1005"), "ok 3");
}

struct FaultCase {
    // A control line. The test runs it and then sends the command below twice: the first answer
    // must match expect, the second must be a success.
    const char* fault;
    uint16_t op;
    std::string params;
    const char* expect;  // first event, hex
};

TEST_F(PtyFixture, ErrorAndMismatchTable) {
    start();
    // An injected error uses the form the command normally has. Read commands carry it as the
    // return status of a Command Complete, while Inquiry carries it in its Command Status. The
    // mismatch row gives a successful Command Status for opcode 0x0C14, seen as 140c, although
    // 0x1005 was sent.
    const FaultCase cases[] = {
        {"error 0x1001 0x12 once", 0x1001, "", "0e0401011012"},
        {"error 0x0C03 0x03 once", 0x0C03, "", "0e0401030c03"},
        {"error 0x0401 0x0c once", 0x0401, "338b9e0800", "0f040c010104"},
        {"error 0xFC4C 0x12 once", 0xFC4C, "005d0800aa", "0e04014cfc12"},
        {"mismatch 0x1005 0x0c14 once", 0x1005, "", "0f040001140c"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(emu->control(c.fault), "ok");
        host->send_hex(cmd(c.op, c.params));
        EXPECT_EQ(hexs(host->event()), c.expect);
        // The injected answer replaces the normal one. A second event here would mean that the
        // command had been carried out as well.
        EXPECT_TRUE(host->event(100ms).empty());  // nothing else for it
        // Once means once: the next one is answered normally.
        host->send_hex(cmd(c.op, c.params));
        Bytes e = host->event();
        ASSERT_GE(e.size(), 3u);
        // The success is in a different place for the two forms: the first return byte of a
        // Command Complete, or the first parameter of a Command Status.
        if (e[0] == 0x0E)
            EXPECT_EQ(cc_ret(e, c.op)[0], 0);
        else
            EXPECT_EQ(e[2], 0);
        // The repeated Inquiry really started. It is cancelled, its answer is read, and a short
        // wait takes a late event, so the next row begins with nothing pending.
        if (c.op == 0x0401) host->send_hex(cmd(0x0402)), host->event(), host->event(100ms);
    }
    // The failed Write RAM wrote nothing.
    EXPECT_EQ(emu->control("ram-info"), "ok base 0x00085D00 size 1 bytes 1 writes 1 launches 0");
}

TEST_F(PtyFixture, CreditStarvationUntilToldOtherwise) {
    start();
    // Sets the number of commands the host may still send, which every answer reports. With 0 a
    // host that follows the HCI flow control has to stop sending.
    EXPECT_EQ(emu->control("credits 0"), "ok");
    host->send_hex(cmd(0x1001));
    Bytes e = host->event();
    ASSERT_GE(e.size(), 3u);
    EXPECT_EQ(e[2], 0) << hexs(e);
    EXPECT_EQ(emu->control("credits normal"), "ok");
    // Credit comes back through a no-op Command Complete.
    EXPECT_EQ(hexs(host->event()), "0e03010000");
    EXPECT_EQ(emu->control("credits 5"), "ok");
    host->send_hex(cmd(0x1001));
    EXPECT_EQ(host->event()[2], 5);
}

TEST_F(PtyFixture, HardwareErrorJunkOverlongAndRaw) {
    start();
    EXPECT_EQ(emu->control("hwerror 7"), "ok");
    EXPECT_EQ(hexs(host->event()), "100107");
    // None of the junk values is 2 or 4, the type bytes the Host looks for. It can therefore sort
    // them into its junk member and still find the event behind them.
    EXPECT_EQ(emu->control("junk 55aa00 once"), "ok");
    host->send_hex(cmd(0x0C19));
    EXPECT_EQ(hexs(host->event()), "0e0501190c0000");
    EXPECT_EQ(hexs(host->junk), "55aa00");
    EXPECT_EQ(emu->control("overlong-acl 1701 5"), "ok");
    Bytes acl = host->packet();
    ASSERT_EQ(acl.size(), 5u + 1701u);
    // Handle 5 with the first-fragment flag is sent as 0520, and the length 1701 is 0x06A5, sent
    // as a506.
    EXPECT_EQ(hexs(Bytes(acl.begin(), acl.begin() + 5)), "020520a506");
    // An event whose length byte promises more than follows: the stream is out of step
    // until the host resynchronises on its own.
    EXPECT_EQ(emu->control("overlong-event 200 3"), "ok");
    // Read raw, since packet() would wait for the 200 bytes that the length byte c8 announces.
    // Just 3 filler bytes follow it.
    Bytes raw = host->read_until(6);
    EXPECT_EQ(hexs(raw), "04ffc8eeeeee");
    EXPECT_EQ(emu->control("raw 0102"), "ok");
    EXPECT_EQ(hexs(host->read_until(2)), "0102");
    EXPECT_EQ(emu->control("bogus"), "err unknown command bogus");
    EXPECT_EQ(emu->control("mute xyz"), "err usage: mute OPCODE ...");
    // The number before the colon chooses the controller. One that does not exist gives an error
    // reply and nothing is run.
    EXPECT_EQ(emu->control("3:status"), "err no controller 3");
}

TEST_F(PtyFixture, SplitWritesComeInPieces) {
    // At most 2 bytes per write with 20 ms between writes, long enough for the test to pick up the
    // pieces separately.
    start({"--fault", "split 2 20"});
    host->send_hex(cmd(0x1001));
    std::vector<size_t> reads;
    // The 15 bytes are the type, code and length, credits and opcode, and 9 return bytes. At no
    // more than 2 bytes per read they need at least 8 reads.
    Bytes got = host->read_until(1u + 2u + 3u + 9u, 2000ms, &reads);
    EXPECT_EQ(got.size(), 1u + 2u + 3u + 9u);
    EXPECT_GE(reads.size(), 6u);
    for (size_t r : reads) EXPECT_LE(r, 2u);
    EXPECT_EQ(emu->control("split off"), "ok");
    host->send_hex(cmd(0x1001));
    EXPECT_EQ(host->event().size(), 14u);
}

TEST_F(PtyFixture, JunkBeforeEveryPacketAndSplitTogether) {
    // Both output faults at once. The junk byte goes ahead of the packet and the stream is then
    // cut into single bytes, and the Host must still put each answer together.
    start({"--fault", "junk 55 always", "--fault", "split 1 1"});
    for (int i = 0; i < 3; i++) {
        host->send_hex(cmd(0x0C19));
        EXPECT_EQ(hexs(host->event()), "0e0501190c0000");
    }
    EXPECT_EQ(hexs(host->junk), "555555");
}

TEST_F(PtyFixture, PowerAndWakeFollowTheRfkillTree) {
    // The emulator creates the tree itself: rfkill0 is the controller's power switch and rfkill1
    // its wake line. Tests then write the state files as a daemon would.
    start({"--rfkill", "@ROOT@"});
    std::string power = emu->root.path() + "/sys/class/rfkill/rfkill0/state";
    std::string wake = emu->root.path() + "/sys/class/rfkill/rfkill1/state";
    EXPECT_EQ(slurp(emu->root.path() + "/sys/class/rfkill/rfkill0/type"), "bluetooth\n");
    EXPECT_EQ(slurp(power), "1\n");
    EXPECT_EQ(slurp(wake), "0\n");
    // A changed address marks this power session. Its return to the default at the end proves that
    // the state was built afresh.
    ask(0xFC01, "010203040506");
    // The emulator notices a changed state file in its own time, so the status is asked up to 100
    // times, 20 ms apart.
    auto wait_status = [&](const std::string& text) {
        for (int i = 0; i < 100; i++) {
            if (emu->control("status").find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    emu->root.write_file("/sys/class/rfkill/rfkill1/state", "1");
    EXPECT_TRUE(wait_status("wake 1")) << emu->control("status");
    emu->root.write_file("/sys/class/rfkill/rfkill0/state", "0");
    EXPECT_TRUE(wait_status("power 0"));
    host->send_hex(cmd(0x0C03));
    // Without power the Reset is lost for good. The address read after power-on expects its own
    // answer as the next event, and a late Reset answer would break that.
    EXPECT_TRUE(host->event(300ms).empty());
    // Power back: a fresh controller with its own address.
    emu->root.write_file("/sys/class/rfkill/rfkill0/state", "1");
    EXPECT_TRUE(wait_status("power 1"));
    EXPECT_EQ(hexs(ask(0x1009)),
              "00"
              "00000000ee02");
}

// ---- the air ---------------------------------------------------------------------------------

TEST(EmuAir, InquiryAndRemoteNameBetweenTwoControllers) {
    // Two controllers in one process share the air. At scale 10 the inquiry of 8 x 1.28 s = 10.24
    // s takes about one real second.
    Emu emu({"--pty", "@ROOT@/dev/ttyHS0", "--pty", "@ROOT@/dev/ttyHS1", "--name", "PEER"}, 10.0);
    Host a(open_pty_host(emu.pty(0))), b(open_pty_host(emu.pty(1)));
    // B's class and scan mode must be set before A looks for it. Each answer is read at once so
    // that it is not mistaken for a later event.
    b.send_hex(cmd(0x0C24, "0c025a"));
    b.event();
    b.send_hex(cmd(0x0C1A, "03"));
    b.event();
    // Inquiry mode 1 selects results with signal strength, so the result below has code 0x22. Its
    // last byte d8 is -40, the default strength at which others hear a controller.
    a.send_hex(cmd(0x0C45, "01"));
    a.event();
    auto t0 = std::chrono::steady_clock::now();
    a.send_hex(cmd(0x0401,
                   "338b9e"
                   "08"
                   "00"));
    EXPECT_EQ(hexs(a.event()), "0f0400010104");
    // The peer's default address is the first one's plus 1 in the last byte.
    EXPECT_EQ(hexs(a.event()),
              "220f"
              "01"
              "01000000ee02"
              "01"
              "00"
              "0c025a"
              "1181"
              "d8");
    EXPECT_EQ(hexs(a.event(5000ms)), "010100");
    // 8 x 1.28 s, ten times faster.
    EXPECT_GE(ms_since(t0), 900u);
    a.send_hex(cmd(0x0419,
                   "01000000ee02"
                   "01"
                   "00"
                   "0000"));
    EXPECT_EQ(hexs(a.event()), "0f0400011904");
    // The far host's features come first (simple pairing off), then the name.
    EXPECT_EQ(hexs(a.event()), "3d0e01000000ee020000000000000000");
    Bytes n = a.event();
    // Code and length, status, address and the 248-byte name. The name therefore begins at offset
    // 2 + 1 + 6 = 9.
    ASSERT_EQ(n.size(), 2u + 1u + 6u + 248u);
    EXPECT_EQ(n[2], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(n.data() + 9)), "PEER");
    // Control lines choose their controller.
    EXPECT_EQ(emu.control("1:status").substr(0, 8), "ok ctl 1");
    // The prefix all: sends the line to both controllers, and each host receives its own event.
    EXPECT_EQ(emu.control("all:hwerror 9"), "ok");
    EXPECT_EQ(hexs(a.event()), "100109");
    EXPECT_EQ(hexs(b.event()), "100109");
    EXPECT_EQ(emu.control("list"), "ok 0 1");
    // A peer that does not scan is not found.
    b.send_hex(cmd(0x0C1A, "00"));
    b.event();
    a.send_hex(cmd(0x0401,
                   "338b9e"
                   "01"
                   "00"));
    a.event();
    // With B's scanning off the inquiry ends without a result, and Inquiry Complete is the next
    // event after the status.
    EXPECT_EQ(hexs(a.event(3000ms)), "010100");
}

// Every kind of event the controller writes decodes in tshark without a malformed or
// wrong-length packet: the daemon's parsers are tested against these layouts.
TEST(EmuAir, EveryEventLayoutDecodesInTshark) {
    // The %d in the capture path becomes the controller's number, giving one file for each
    // controller.
    Emu emu({"--btsnoop", "@ROOT@/c%d.snoop", "--pty", "@ROOT@/dev/ttyHS0", "--pty", "@ROOT@/dev/ttyHS1"},
            20.0);
    Host a(open_pty_host(emu.pty(0))), b(open_pty_host(emu.pty(1)));
    b.send_hex(cmd(0x0C1A, "03"));
    b.event();
    // Sends one command and takes the given number of events, so none is left to be confused with
    // the next command's. It checks just that they come; whether the layouts are right is left to
    // tshark.
    auto run = [&](uint16_t op, const std::string& p, int events) {
        a.send_hex(cmd(op, p));
        for (int i = 0; i < events; i++) EXPECT_FALSE(a.event(3000ms).empty()) << std::hex << op;
    };
    // Commands that need no parameters and are answered with one Command Complete. Read Local
    // Extended Features is run separately below because it takes a page number.
    for (uint16_t op :
         {0x0C03, 0x1001, 0x1002, 0x1003, 0x1005, 0x1009, 0x0C14, 0x0C19, 0x0C1B, 0x0C1D, 0x0C23,
          0x0C25, 0x0C38, 0x0C39, 0x0C42, 0x0C44, 0x0C46, 0x0C51, 0x0C55, 0x0C58, 0x080E, 0x1007})
        run(op, "", 1);
    run(0x1004, "00", 1);
    // The three inquiry modes give the three result layouts, event codes 0x02, 0x22 and 0x2f. The
    // last byte of the command limits the inquiry to one response.
    for (const char* mode : {"00", "01", "02"}) {
        run(0x0C45, mode, 1);
        run(0x0401,
            "338b9e"
            "01"
            "01",
            3);  // status, one result, complete
    }
    run(0x0419,
        "01000000ee02"
        "01"
        "00"
        "0000",
        3);  // status, remote host features, name
    // Shortens the page timeout to 16 slots so that the page to an address nobody has fails
    // quickly. The two events of that page are the status and Connection Complete.
    run(0x0C18, "1000", 1);
    run(0x0405,
        "665544332211"
        "18cc"
        "01"
        "00"
        "0000"
        "01",
        2);
    run(0x0C11,
        "01"
        "010203040506"
        "00112233445566778899aabbccddeeff",
        1);
    run(0x0C0D,
        "000000000000"
        "01",
        2);
    run(0x0C12,
        "010203040506"
        "00",
        1);
    run(0x0803,
        "0100"
        "2000"
        "1000"
        "0100"
        "0000",
        1);
    run(0x1405, "0100", 1);
    EXPECT_EQ(emu.control("hwerror 1"), "ok");
    EXPECT_EQ(emu.control("gps 0102"), "ok");
    // The two control lines above queued their events in this order: three bytes for the hardware
    // error, then ff 03 10 01 02 for the tunnel data.
    EXPECT_EQ(a.event().size(), 3u);
    EXPECT_EQ(a.event().size(), 5u);
    EXPECT_EQ(emu.control("quit"), "ok");
    int code;
    // The capture is read after the process has ended, so records still held in its buffers have
    // reached the file.
    ASSERT_TRUE(emu.proc->wait_exit(5s, &code));
    std::string out;
    e2e::run(emu.root,
             {"/usr/bin/tshark", "-r", emu.root.path() + "/c0.snoop", "-T", "fields", "-e", "frame.number",
              "-e", "bthci_evt.code", "-e", "_ws.malformed", "-e", "_ws.expert.message"},
             &out);
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
    EXPECT_EQ(out.find("alformed"), std::string::npos) << out;
    // The tab ties the value to the start of the event-code column. Requiring these codes keeps
    // the check for malformed packets from passing on a capture that has no such events.
    for (const char* code_seen : {"0x02", "0x22", "0x2f", "0x07", "0x03", "0x15", "0x10", "0x0f"})
        EXPECT_NE(out.find(std::string("\t") + code_seen), std::string::npos) << code_seen << "\n" << out;
}

// ---- TCP tunnel ------------------------------------------------------------------------------

int tcp_connect(int port) {
    // Connects to the loopback address and returns -1 when nobody listens. The hang-up tests use
    // that result as proof that the listener is closed.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// The ready file names the port as its fifth word, after three words and the host. Tests that
// listen on port 0 learn the chosen port this way. A file without a usable number gives a value
// that is not positive, which callers check.
int ready_port(const Emu& emu) {
    std::istringstream in(slurp(emu.ready));
    std::string w0, w1, w2, host;
    int port = -1;
    in >> w0 >> w1 >> w2 >> host >> port;
    return port;
}

TEST(EmuTcp, ListenTakesTheBaudWordThenH4) {
    Emu emu({"--tcp-listen", "127.0.0.1:0"});
    int port = ready_port(emu);
    ASSERT_GT(port, 0);
    // On a tunnel the host first sends its line speed as four little-endian bytes. The write below
    // carries that word, a complete Reset and the first byte of the next command, so the emulator
    // has to separate them and keep the partial command.
    Host h(tcp_connect(port));
    ASSERT_GE(h.fd(), 0);
    // The baud word and a Reset in one write, then a split read.
    h.send_hex(
        "c0c62d00"
        "01030c00"
        "01");
    h.send_hex("01");
    h.send_hex("1000");
    EXPECT_EQ(hexs(h.event()), "0e0401030c00");
    EXPECT_EQ(cc_ret(h.event(), 0x1001).size(), 9u);
    EXPECT_NE(emu.control("status").find("tunnel_baud 3000000"), std::string::npos);
    // A second host is refused while one is connected.
    Host h2(tcp_connect(port));
    // (nothing may come: one byte is enough to fail, in a short window)
    Bytes none = h2.read_until(1, 200ms);
    EXPECT_TRUE(none.empty());
}

TEST(EmuTcp, ReconnectIsAPowerCycle) {
    Emu emu({"--tcp-listen", "0"});
    int port = ready_port(emu);
    {
        // The inner scope ends this host's connection. The word 00c20100 is 0x0001C200, or 115200.
        Host h(tcp_connect(port));
        h.send_hex("00c20100" + cmd(0xFC01, "010203040506"));
        EXPECT_EQ(hexs(cc_ret(h.event(), 0xFC01)), "00");
    }
    // the next host is taken only once the emulator has seen the first one go
    ASSERT_TRUE(emu.root.wait_for_log("ctl 0: host connection closed", 10s)) << emu.proc->output();
    Host h(tcp_connect(port));
    h.send_hex("00c20100" + cmd(0x1009));
    // No Reset was sent, yet the address set through the first connection is gone: the new
    // connection itself put the controller into its power-on state.
    EXPECT_EQ(hexs(cc_ret(h.event(), 0x1009)),
              "00"
              "00000000ee02");
    EXPECT_NE(emu.control("status").find("tunnel_baud 115200"), std::string::npos);
}

TEST(EmuTcp, ConnectsToAListeningHost) {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(l, 1), 0);
    socklen_t al = sizeof a;
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &al);
    Emu emu({"--tcp-connect", "127.0.0.1:" + std::to_string(ntohs(a.sin_port))});
    // Here the emulator connects and the test listens. The wait with a limit keeps accept() from
    // blocking forever if no connection comes. The baud word is still sent by the host, whichever
    // end opened the connection.
    pollfd p{l, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    Host h(accept(l, nullptr, nullptr));
    close(l);
    h.send_hex("00c20100" + cmd(0x0C03));
    EXPECT_EQ(hexs(h.event()), "0e0401030c00");
}

// ---- link loss (hangup / restore) -------------------------------------------------------------

// Reads until the descriptor reports end of file or an error (EIO on a pty whose master
// went away, ECONNRESET on a socket); false when data kept coming or nothing happened in time.
bool sees_link_loss(int fd, std::chrono::milliseconds limit = 3000ms) {
    // Reads and throws away data until the other end is gone. poll reports a hang-up even though
    // just POLLIN was asked for, and the read then returns 0 or an error. EAGAIN and EINTR do not
    // count as a loss.
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        uint8_t buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0 && errno != EAGAIN && errno != EINTR) return true;
    }
    return false;
}

// Asks over a fresh control connection every 10 ms until the text appears in the status line. The
// limit is real time, so it does not shrink with the emulator's scale.
bool wait_status(const Emu& emu, const std::string& part, std::chrono::milliseconds limit = 5000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (emu.control("status").find(part) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Counts the entries of the process's descriptor directory, leaving out "." and "..". An
// unreadable directory gives 0, which the leak test rules out before it relies on the number.
size_t open_fds(pid_t pid) {
    std::string d = "/proc/" + std::to_string(pid) + "/fd";
    size_t n = 0;
    if (DIR* dir = opendir(d.c_str())) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.') n++;
        closedir(dir);
    }
    return n;
}

// Reset then Read BD_ADDR: the answer shows whether the controller is in its power-on state.
std::string bdaddr_after_reset(Host& h) {
    // An address set with the vendor command survives a Reset, as the first hang-up test shows.
    // Getting the default address after a Reset is therefore evidence of a new power-on. On a
    // wrong Reset answer the returned text makes the caller's comparison fail.
    h.send_hex(cmd(0x0C03));
    if (hexs(h.event()) != "0e0401030c00") return "no reset answer";
    h.send_hex(cmd(0x1009));
    return hexs(cc_ret(h.event(), 0x1009));
}

// Status 0 and the default address 02:EE:00:00:00:00 of controller 0 in wire order.
const char* kPowerOnAddr =
    "00"
    "00000000ee02";

TEST_F(PtyFixture, HangupClosesThePtyAndRestoreBringsANewOneInPowerOnState) {
    start();
    // Marks the state with another address. The next check shows that Reset keeps it, so the
    // default seen after the restore must come from the link having been down.
    EXPECT_EQ(hexs(ask(0xFC01, "010203040506")), "00");
    EXPECT_EQ(bdaddr_after_reset(*host),
              "00"
              "010203040506");
    std::string before;
    {
        char t[256];
        ssize_t n = readlink(emu->pty().c_str(), t, sizeof t - 1);
        ASSERT_GT(n, 0);
        before.assign(t, size_t(n));
    }
    EXPECT_NE(emu->control("status").find("link up hangups 0"), std::string::npos);
    EXPECT_EQ(emu->control("hangup"), "ok");
    EXPECT_TRUE(sees_link_loss(host->fd()));
    EXPECT_NE(emu->control("status").find("link down hangups 1"), std::string::npos);
    // A second hang-up is refused and not counted: the status after the restore still shows one.
    EXPECT_EQ(emu->control("hangup"), "err link already down");
    struct stat st;
    // lstat looks at the link itself and does not follow it, so this also catches a dangling
    // symlink.
    EXPECT_NE(lstat(emu->pty().c_str(), &st), 0) << "the symlink must not lead to a dead pty";
    EXPECT_EQ(emu->control("restore"), "ok");
    EXPECT_NE(emu->control("status").find("link up hangups 1"), std::string::npos);
    // The path is the same, but the descriptor belongs to a new pty and has to be opened and set
    // up again. Assigning the new Host closes the old descriptor.
    host = std::make_unique<Host>(open_pty_host(emu->pty()));
    ASSERT_GE(host->fd(), 0);
    EXPECT_EQ(bdaddr_after_reset(*host), kPowerOnAddr);
    EXPECT_EQ(emu->control("restore"), "ok");  // already up: nothing to do
    EXPECT_EQ(emu->control("hangup soon"), "err usage: hangup [MS]");
    // The record keeps the commands of both links.
    EXPECT_EQ(emu->control("count 0x0C03"), "ok 2");
}

TEST_F(PtyFixture, HangupWithATimeComesBackByItselfOnTheScaledClock) {
    start({}, 20.0);
    EXPECT_EQ(emu->control("hangup 4000"), "ok");  // 200 ms of real time
    EXPECT_TRUE(sees_link_loss(host->fd()));
    // At scale 20 the 4000 ms pass in 200 ms. Nobody sent a restore, so the link being up with one
    // hang-up counted is the work of the timer.
    ASSERT_TRUE(wait_status(*emu, "link up hangups 1"));
    ASSERT_TRUE(wait_file(emu->pty(), 2s));
    host = std::make_unique<Host>(open_pty_host(emu->pty()));
    ASSERT_GE(host->fd(), 0);
    EXPECT_EQ(bdaddr_after_reset(*host), kPowerOnAddr);
    // A restore in between cancels the timer of an earlier hangup.
    EXPECT_EQ(emu->control("hangup 40000"), "ok");
    EXPECT_EQ(emu->control("restore"), "ok");
    EXPECT_EQ(emu->control("hangup"), "ok");
    // Three hang-ups are counted: the one of 4000 ms, the one of 40000 ms that was restored early,
    // and the last one, which has no time.
    EXPECT_NE(emu->control("status").find("link down hangups 3"), std::string::npos);
}

TEST(EmuTcp, HangupClosesTheConnectionAndTheListener) {
    Emu emu({"--tcp-listen", "127.0.0.1:0"});
    int port = ready_port(emu);
    ASSERT_GT(port, 0);
    auto h = std::make_unique<Host>(tcp_connect(port));
    ASSERT_GE(h->fd(), 0);
    h->send_hex("00c20100" + cmd(0xFC01, "010203040506"));
    EXPECT_EQ(hexs(cc_ret(h->event(), 0xFC01)), "00");
    EXPECT_EQ(emu.control("hangup"), "ok");
    EXPECT_TRUE(sees_link_loss(h->fd()));
    // The port number stays the same throughout the test. It refuses connections while the link is
    // down and takes them again after the restore.
    EXPECT_LT(tcp_connect(port), 0) << "nobody listens while the link is down";
    EXPECT_EQ(emu.control("restore"), "ok");
    h = std::make_unique<Host>(tcp_connect(port));
    ASSERT_GE(h->fd(), 0);
    h->send_hex("00c20100");
    EXPECT_EQ(bdaddr_after_reset(*h), kPowerOnAddr);
    EXPECT_NE(emu.control("status").find("link up hangups 1"), std::string::npos);
}

TEST(EmuTcp, HangupStopsReconnectingUntilRestore) {
    // SOCK_CLOEXEC keeps the emulator, started further down as a child, from inheriting a copy of
    // the test's listening socket.
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(l, 4), 0);
    socklen_t al = sizeof a;
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &al);
    Emu emu({"--tcp-connect", "127.0.0.1:" + std::to_string(ntohs(a.sin_port))}, 10.0);
    pollfd p{l, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    auto h = std::make_unique<Host>(accept(l, nullptr, nullptr));
    h->send_hex("00c20100");
    EXPECT_EQ(bdaddr_after_reset(*h), kPowerOnAddr);
    EXPECT_EQ(emu.control("hangup"), "ok");
    EXPECT_TRUE(sees_link_loss(h->fd()));
    // Retries are 200 ms of scaled time apart: a second of real time would hold dozens.
    p.revents = 0;
    // The listener stays open, so a retry would show up as a pending connection within this
    // second.
    EXPECT_EQ(poll(&p, 1, 1000), 0) << "the emulator must not reconnect while hung up";
    EXPECT_EQ(emu.control("restore"), "ok");
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    h = std::make_unique<Host>(accept(l, nullptr, nullptr));
    h->send_hex("00c20100");
    EXPECT_EQ(bdaddr_after_reset(*h), kPowerOnAddr);
    close(l);
}

TEST(EmuLinkLoss, HangupGivenAtStartComesUpLater) {
    // The fault is given as an option, so the link is already down when the emulator begins. It
    // comes up after 4000 ms, 200 ms at this scale, and the count shows that the hang-up did take
    // place.
    Emu emu({"--pty", "@ROOT@/dev/ttyHS0", "--fault", "hangup 4000"}, 20.0);  // 200 ms of real time
    ASSERT_TRUE(wait_status(emu, "link up hangups 1"));
    ASSERT_TRUE(wait_file(emu.pty(), 2s));
    Host h(open_pty_host(emu.pty()));
    ASSERT_GE(h.fd(), 0);
    EXPECT_EQ(bdaddr_after_reset(h), kPowerOnAddr);
}

TEST(EmuLinkLoss, TwentyCyclesLeakNoDescriptors) {
    for (std::string kind : {"pty", "tcp"}) {
        SCOPED_TRACE(kind);
        Emu emu(kind == "pty" ? std::vector<std::string>{"--pty", "@ROOT@/dev/ttyHS0"}
                              : std::vector<std::string>{"--tcp-listen", "127.0.0.1:0"});
        int port = kind == "tcp" ? ready_port(emu) : 0;
        // Opens the host end for the transport under test. A TCP connection needs the baud word
        // before the first packet, a pty does not.
        auto open_host = [&]() -> std::unique_ptr<Host> {
            auto h = std::make_unique<Host>(kind == "pty" ? open_pty_host(emu.pty()) : tcp_connect(port));
            if (h->fd() >= 0 && kind == "tcp") h->send_hex("00c20100");
            return h;
        };
        auto h = open_host();
        ASSERT_GE(h->fd(), 0);
        EXPECT_EQ(bdaddr_after_reset(*h), kPowerOnAddr);
        // Taken while one host is connected, and compared later in the same situation. A
        // descriptor left behind in each cycle would show as 20 more.
        size_t before = open_fds(emu.proc->pid());
        ASSERT_GT(before, 0u);
        for (int i = 0; i < 20; i++) {
            ASSERT_EQ(emu.control("hangup"), "ok") << i;
            ASSERT_TRUE(sees_link_loss(h->fd())) << i;
            // Gives up the test's own end before the transport comes back, so the next host starts
            // on a fresh descriptor.
            h.reset();
            ASSERT_EQ(emu.control("restore"), "ok") << i;
            h = open_host();
            ASSERT_GE(h->fd(), 0) << i;
            ASSERT_EQ(bdaddr_after_reset(*h), kPowerOnAddr) << i;
        }
        EXPECT_EQ(open_fds(emu.proc->pid()), before);
        EXPECT_NE(emu.control("status").find("hangups 20"), std::string::npos);
    }
}

// ---- record, capture and the command-line client ---------------------------------------------

TEST_F(PtyFixture, CaptureDecodesInTsharkAndBtmon) {
    start();
    ask(0x0C03);
    ask(0x1001);
    ask(0x0C24, "0c025a");
    ask(0xFC18, "0000c0c62d00");
    EXPECT_EQ(emu->control("quit"), "ok");
    int code = -1;
    ASSERT_TRUE(emu->proc->wait_exit(5s, &code));
    // An exit code of 0 after quit means an orderly end, and the capture is complete from here on.
    EXPECT_EQ(code, 0);
    std::string snoop = emu->root.path() + "/emu.snoop";
    // scripts/setup installs both decoders (scripts/setup.d/bt-tools.txt).
    ASSERT_EQ(system("command -v tshark >/dev/null 2>&1"), 0) << "tshark not installed";
    ASSERT_EQ(system("command -v btmon >/dev/null 2>&1"), 0) << "btmon not installed";
    {
        std::string out;
        e2e::run(emu->root,
                 {"/usr/bin/tshark", "-r", snoop, "-T", "fields", "-e", "bthci_cmd.opcode", "-e",
                  "bthci_evt.code", "-e", "_ws.expert.message"},
                 &out);
        EXPECT_NE(out.find("0x0c03"), std::string::npos) << out;
        EXPECT_NE(out.find("0x1001"), std::string::npos) << out;
        EXPECT_NE(out.find("0xfc18"), std::string::npos) << out;
        EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
        std::string cls;
        e2e::run(emu->root,
                 {"/usr/bin/tshark", "-r", snoop, "-Y", "bthci_cmd.opcode == 0x0c24", "-T", "fields", "-e",
                  "btcommon.cod.major_device_class"},
                 &cls);
        // The class written as 0c025a is 0x5A020C. Its major class, bits 8 to 12, is 2.
        EXPECT_NE(cls.find("2"), std::string::npos) << cls;  // phone
    }
    {
        std::string out;
        e2e::run(emu->root, {"/usr/bin/btmon", "-r", snoop}, &out);
        EXPECT_NE(out.find("Read Local Version Information"), std::string::npos) << out;
        EXPECT_NE(out.find("Command Complete"), std::string::npos) << out;
    }
}

// The capture is written out in batches; a control reply still comes only after every record
// of what was exchanged before it is in the file, and nothing is left behind at the end.
TEST_F(PtyFixture, CaptureIsInTheFileBeforeTheNextControlReply) {
    start();
    // (H4 type and packet, host-to-controller?) of each record in the file, oldest first
    auto records = [&] {
        std::string b = slurp(emu->root.path() + "/emu.snoop");
        std::vector<std::pair<std::string, bool>> v;
        // The file starts with a 16-byte header whose first 8 bytes are the text btsnoop and a
        // zero byte. The explicit length 8 is needed because a plain C string would stop before
        // that zero.
        if (b.size() < 16 || b.compare(0, 8, std::string("btsnoop\0", 8)) != 0) return v;
        auto be32 = [&](size_t at) {
            return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
                   uint32_t(uint8_t(b[at + 2])) << 8 | uint32_t(uint8_t(b[at + 3]));
        };
        // A record has a 24-byte header of big-endian fields followed by the packet. The stored
        // length is at offset 4 and the flags at offset 8, where a clear lowest bit means sent by
        // the host.
        for (size_t at = 16; at + 24 <= b.size();) {
            uint32_t n = be32(at + 4);
            // An incomplete last record ends the walk and is not returned, so it would show up as
            // a wrong count in the checks below.
            if (at + 24 + n > b.size()) break;
            Bytes d(b.begin() + long(at + 24), b.begin() + long(at + 24 + n));
            v.push_back({hexs(d), (be32(at + 8) & 1) == 0});
            at += 24 + n;
        }
        return v;
    };
    ask(0x0C03);
    ask(0x1009);
    // the event is recorded and sent in the same turn of the emulator's loop as the reply
    EXPECT_EQ(emu->control("event 0x10 05"), "ok");
    // a Command Complete of the opcode (its credits and results are the personality's)
    auto complete_of = [](const std::string& h, const char* op) {
        // Works on hex text: characters 0 to 3 are the H4 type and event code, 4 to 7 the length
        // and credits, which are skipped, and 8 to 11 the opcode with its low byte first, such as
        // 030c for 0x0C03.
        return h.size() >= 12 && h.compare(0, 4, "040e") == 0 && h.compare(8, 4, op) == 0;
    };
    auto r = records();
    // Two commands with their answers and the injected event. The file is read directly after the
    // control reply and without waiting, since a delay would hide records that were still
    // buffered.
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].first, "01030c00");
    EXPECT_TRUE(r[0].second);
    EXPECT_TRUE(complete_of(r[1].first, "030c")) << r[1].first;
    EXPECT_FALSE(r[1].second);
    EXPECT_EQ(r[2].first, "01091000");
    EXPECT_TRUE(complete_of(r[3].first, "0910")) << r[3].first;
    EXPECT_FALSE(r[3].second);
    EXPECT_EQ(r[4].first, "04100105");
    EXPECT_FALSE(r[4].second);
    EXPECT_EQ(hexs(host->event()), "100105");
    // and nothing recorded after the last control reply is missing once the emulator has ended
    host->send_hex(cmd(0x1001));
    ASSERT_FALSE(host->event().empty());
    // Ends the process by signal and not by a control command, so no control reply can have
    // brought the last two records into the file.
    emu->proc->signal(SIGTERM);
    int code = -1;
    ASSERT_TRUE(emu->proc->wait_exit(5s, &code));
    r = records();
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[5].first, "01011000");
    EXPECT_TRUE(complete_of(r[6].first, "0110")) << r[6].first;
}

TEST_F(PtyFixture, RecordHasOneLinePerCommandWithTime) {
    start();
    ask(0x0C03);
    std::this_thread::sleep_for(150ms);
    ask(0xFC4C, "005d0800aabb");
    auto lines = emu->record_lines();
    ASSERT_EQ(lines.size(), 2u);
    unsigned long t0, t1;
    char rest[256];
    // The second field takes the rest of the line, spaces included, and its limit of 255 fits the
    // buffer with the closing zero.
    ASSERT_EQ(sscanf(lines[0].c_str(), "%lu %255[^\n]", &t0, rest), 2);
    EXPECT_STREQ(rest, "0 0C03 0 -");
    ASSERT_EQ(sscanf(lines[1].c_str(), "%lu %255[^\n]", &t1, rest), 2);
    EXPECT_STREQ(rest, "0 FC4C 6 005d0800aabb");
    // The scale is 1, so the record's times are real milliseconds. The pause was 150, and 10 are
    // allowed for rounding and scheduling.
    EXPECT_GE(t1 - t0, 140u);
}

TEST_F(PtyFixture, WaitHoldsTheReplyUntilTheCommandsCame) {
    start();
    // The wait counts the record's commands and answers with the count it saw: with one
    // already there, "ok 2" says it held its reply until the second came, whenever the wait
    // itself was taken in.
    ask(0x1001);
    std::string reply;
    // control() blocks until the reply comes, so the wait runs on its own thread while this one
    // sends the second command.
    std::thread t([&] { reply = emu->control("wait 0x1001 2 3000"); });
    ask(0x1001);
    t.join();
    EXPECT_EQ(reply, "ok 2");
    // The condition is already met, so the reply comes at once and gives the present count of 2,
    // not the 1 that was asked for.
    EXPECT_EQ(emu->control("0:wait 0x1001 1 10"), "ok 2");
    EXPECT_EQ(emu->control("wait 0x1005 1 50"), "err timeout 0");
    // A held reply belongs to one controller, so the prefix for several is refused instead of
    // being answered in part.
    EXPECT_EQ(emu->control("all:wait 0x1005"), "err wait needs one controller (N:wait)");
    EXPECT_EQ(emu->control("wait"), "err usage: wait OPCODE [COUNT [TIMEOUT_MS]]");
}

TEST_F(PtyFixture, CommandLineClient) {
    start();
    std::string out;
    // The binary doubles as its own client: it joins the words after the socket path into a
    // control line and prints the reply. The exit code is 0 for an ok reply and 1 for an err
    // reply.
    EXPECT_EQ(e2e::run(emu->root, {EMU_BIN, "ctl", emu->ctl, "hwerror", "2"}, &out), 0);
    EXPECT_EQ(out, "ok\n");
    EXPECT_EQ(hexs(host->event()), "100102");
    EXPECT_EQ(e2e::run(emu->root, {EMU_BIN, "ctl", emu->ctl, "nonsense"}, &out), 1);
    EXPECT_EQ(out.rfind("err", 0), 0u);
}

TEST(EmuOptions, BadOptionsAreRefused) {
    e2e::TempRoot root;
    std::string out;
    // Exit code 2 stands for a command line that was refused, 1 for a valid one that could not be
    // carried out. The last case is of that second kind: an ordinary file already sits where the
    // pty symlink should go.
    EXPECT_EQ(e2e::run(root, {EMU_BIN}, &out), 2);
    EXPECT_EQ(e2e::run(root, {EMU_BIN, "--pty", root.path() + "/p", "--bdaddr", "zz"}, &out), 2);
    EXPECT_EQ(e2e::run(root, {EMU_BIN, "--pty", root.path() + "/p", "--fault", "mute"}, &out), 2);
    root.write_file("/dev/ttyHS0", "not a link");
    EXPECT_EQ(e2e::run(root, {EMU_BIN, "--pty", root.path() + "/dev/ttyHS0"}, &out), 1);
    EXPECT_NE(out.find("not a symlink"), std::string::npos) << out;
}

// ---- the pieces in-process -------------------------------------------------------------------

TEST(EmuH4Reader, ResyncsAfterJunkAndJoinsSplitPackets) {
    // Uses the emulator's reader directly in the test process, without a child.
    btemu::H4Reader r;
    std::vector<std::string> got;
    auto sink = [&](uint8_t t, const uint8_t* p, size_t n) {
        got.push_back(std::to_string(t) + ":" + btemu::to_hex(p, n));
    };
    Bytes in = hex("55 66 01 03 0c 00 02 01 20 03 00 aa bb cc 04 01 01 10 00");
    // Feeding single bytes forces the reader to carry its state from call to call. The input holds
    // two junk bytes, a Reset, an ACL packet with 3 data bytes, a stray 04 and a version read.
    for (uint8_t b : in) r.feed(&b, 1, sink);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "1:030c00");
    EXPECT_EQ(got[1], "2:01200300aabbcc");
    EXPECT_EQ(got[2], "1:011000");
    // 04 starts an event, which a host does not send to a controller, so it is dropped like junk
    // and the command behind it is still found.
    EXPECT_EQ(r.dropped_bytes(), 3u);  // 55, 66 and the event type byte 04
}

// ---- the shared air: links between two hosts and host-less peers ---------------------------

bool wait_until(const std::function<bool()>& f, std::chrono::milliseconds limit = 3000ms) {
    // Tests the condition before it looks at the clock, so the condition is checked at least once
    // even with a very short limit.
    auto end = std::chrono::steady_clock::now() + limit;
    while (!f()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Next event with that code (code + length + params); other packets are skipped. Empty
// when none came in time.
Bytes event_of(Host& h, uint8_t code, std::chrono::milliseconds limit = 3000ms) {
    // The deadline covers the whole search, so a stream of other packets cannot prolong it.
    // Packets passed over are lost: tests must ask for events in the order in which they are sent,
    // or a Role Change in front of a Connection Complete is gone.
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        Bytes p = h.packet(left);
        if (p.empty()) return {};
        if (p[0] == 4 && p.size() >= 3 && p[1] == code) return Bytes(p.begin() + 1, p.end());
    }
}

// Event parameters (after code and length).
Bytes params(const Bytes& ev) {
    // An event that did not come gives an empty result instead of an invalid range, so the
    // comparison that follows fails with an empty string.
    return ev.size() < 2 ? Bytes{} : Bytes(ev.begin() + 2, ev.end());
}
uint16_t le16(const Bytes& b, size_t i) {
    // Little-endian read; positions past the end give 0xFFFF, which does not equal an expected
    // handle.
    return b.size() < i + 2 ? 0xFFFF : uint16_t(b[i] | b[i + 1] << 8);
}

const char* A_WIRE = "00000000ee02";  // 02:EE:00:00:00:00, controller 0
const char* B_WIRE = "01000000ee02";  // 02:EE:00:00:00:01, controller 1

// Two controllers on one air with a host for each: a belongs to controller 0 and b to controller
// 1. The run also writes one capture for each controller and a record of what crossed the air.
// Emulated time runs ten times faster unless a test asks otherwise.
struct Air {
    std::unique_ptr<Emu> emu;
    std::unique_ptr<Host> a, b;
    explicit Air(std::vector<std::string> extra = {}, double scale = 10.0) {
        std::vector<std::string> args = {"--btsnoop", "@ROOT@/c%d.snoop", "--air-record",
                                         "@ROOT@/air.record"};
        args.insert(args.end(), extra.begin(), extra.end());
        // The extra options go in front of the two --pty options, so settings such as a loss
        // switch or a buffer size apply to both controllers.
        for (const char* s : {"--pty", "@ROOT@/dev/ttyHS0", "--pty", "@ROOT@/dev/ttyHS1"}) args.push_back(s);
        emu = std::make_unique<Emu>(args, scale);
        a = std::make_unique<Host>(open_pty_host(emu->pty(0)));
        b = std::make_unique<Host>(open_pty_host(emu->pty(1)));
    }
    // Command Complete return parameters of a command.
    Bytes ask(Host& h, uint16_t op, const std::string& p = "") {
        // Waits for the next Command Complete and passes over other events, which are then lost.
        // The opcode is still checked by cc_ret().
        h.send_hex(cmd(op, p));
        return cc_ret(event_of(h, 0x0E), op);
    }
    // Command Status of a command: its status byte, 0xFF when none came.
    int status(Host& h, uint16_t op, const std::string& p) {
        h.send_hex(cmd(op, p));
        Bytes e = event_of(h, 0x0F);
        // A Command Status has code, length, status, credits and the opcode at offset 4. A status
        // for another opcode gives 0xFF as well, so it fails the caller's comparison.
        if (e.size() != 6 || le16(e, 4) != op) return 0xFF;
        return e[2];
    }
    // A pages B, B accepts with ROLE: the handles both sides were given (0 on failure).
    std::pair<uint16_t, uint16_t> connect(const std::string& role = "01") {
        // Goes through a whole connection: B starts page scan, A pages, B accepts and both hear
        // Connection Complete. With role 00 B takes over as master, with 01 it stays slave. B must
        // not be busy with another request from A.
        EXPECT_EQ(hexs(ask(*b, 0x0C1A, "02")), "00");
        EXPECT_EQ(status(*a, 0x0405,
                         std::string(B_WIRE) + "18cc"
                                               "01"
                                               "00"
                                               "0000"
                                               "01"),
                  0);
        Bytes req = params(event_of(*b, 0x04));
        EXPECT_EQ(hexs(Bytes(req.begin(), req.begin() + std::min<long>(6, long(req.size())))), A_WIRE);
        // A Connection Request is a 6-byte address, a 3-byte class and the link type. The size is
        // tested first, so an event that did not come cannot be indexed.
        EXPECT_EQ(req.size() == 10 ? req[9] : 0xFF, 1);  // ACL
        EXPECT_EQ(status(*b, 0x0409, std::string(A_WIRE) + role), 0);
        // With role 00 Role Change events come first, and these calls pass over them. A test that
        // wants to see them has to do the steps itself.
        Bytes ca = params(event_of(*a, 0x03)), cb = params(event_of(*b, 0x03));
        if (ca.size() != 11 || cb.size() != 11) {
            ADD_FAILURE() << hexs(ca) << " / " << hexs(cb);
            return {0, 0};
        }
        EXPECT_EQ(ca[0], 0);
        EXPECT_EQ(hexs(Bytes(ca.begin() + 3, ca.end())), std::string(B_WIRE) + "0100");
        EXPECT_EQ(hexs(Bytes(cb.begin() + 3, cb.end())), std::string(A_WIRE) + "0100");
        // Each side numbers its own links, so the two handles are separate values even when they
        // happen to be equal. They follow the status byte, low byte first.
        return {le16(ca, 1), le16(cb, 1)};
    }
    std::vector<std::string> air_lines() const {
        std::vector<std::string> v;
        std::istringstream in(slurp(emu->root.path() + "/air.record"));
        // Drops the time at the start of the line, so tests can compare the rest exactly.
        for (std::string l; std::getline(in, l);) v.push_back(l.substr(l.find(' ') + 1));
        return v;
    }
};

// A 16-bit value as it goes on the wire: 0x0640 becomes 4006.
std::string h16(uint16_t v) {
    char b[8];
    snprintf(b, sizeof b, "%02x%02x", v & 0xFF, v >> 8);
    return b;
}

// One inquiry result, decoded by the test's own reading of the three layouts.
struct Result {
    std::string addr, cod;
    // Stays at 127 for the standard result form, which carries no signal strength.
    int rssi = 127;
    uint16_t clock = 0;
    Bytes eir;
};
bool decode_result(const Bytes& ev, Result* r) {
    Bytes p = params(ev);
    // num, address 6, repetition mode, then the standard form's period and scan modes or
    // the others' single reserved byte, class 3, clock offset 2, RSSI, EIR 240.
    size_t cod_at = ev[0] == 0x02 ? 10 : 9;
    // Accepts events with a single result. The standard form has two scan-mode bytes where the
    // others have one reserved byte, so its class starts at 10 instead of 9. Its lack of a
    // strength byte makes up for that: both short forms come to 15 bytes.
    if (p.size() < cod_at + 5 || p[0] != 1) return false;
    r->addr = hexs(Bytes(p.begin() + 1, p.begin() + 7));
    r->cod = hexs(Bytes(p.begin() + long(cod_at), p.begin() + long(cod_at) + 3));
    r->clock = le16(p, cod_at + 3);
    if (ev[0] == 0x02) return p.size() == 15;
    // The cast restores the sign: 0xd8 is -40.
    r->rssi = int8_t(p[14]);
    if (ev[0] == 0x22) return p.size() == 15;
    if (ev[0] != 0x2F || p.size() != 15 + 240) return false;
    r->eir.assign(p.begin() + 15, p.end());
    return true;
}

// EIR element of a type: its data, or "none".
std::string eir_field(const Bytes& eir, uint8_t type) {
    // An element is a length that counts the type byte, the type and the data. For 05 09 4d 59 42
    // 31 the data is 4 bytes and the next element starts 6 bytes on. A length of zero ends the
    // list.
    for (size_t i = 0; i < eir.size() && eir[i] != 0;) {
        size_t len = eir[i];
        // An element that reaches past the field is reported as "overrun", which differs from both
        // a match and "none".
        if (i + 1 + len > eir.size()) return "overrun";
        if (eir[i + 1] == type)
            return hexs(Bytes(eir.begin() + long(i) + 2, eir.begin() + long(i + 1 + len)));
        i += len + 1;
    }
    return "none";
}

TEST(EmuAirLinks, InquiryFindsControllersAndPeersInEachResultForm) {
    // Peer 0 can be discovered. Peer 1 with scan=2 answers pages but not inquiries, so it must not
    // appear. The --rssi option sets how strongly others hear the controllers.
    Air air({"--peer", "addr=00:11:22:33:44:55,cod=240404,name=HEADSET,rssi=-70,uuids=1108:111e", "--peer",
             "addr=00:11:22:33:44:66,scan=2", "--rssi", "-33"});
    EXPECT_EQ(hexs(air.ask(*air.b, 0x0C24, "0c025a")), "00");
    EXPECT_EQ(hexs(air.ask(*air.b, 0x0C1A, "01")), "00");
    Bytes eir(241, 0);
    Bytes el =
        hex("0509"
            "4d594231");  // "MYB1"
    // The block written by the host is 241 bytes: the FEC flag at index 0, then the 240 bytes that
    // come back in the extended result.
    std::copy(el.begin(), el.end(), eir.begin() + 1);
    eir[0] = 1;  // FEC required
    EXPECT_EQ(hexs(air.ask(*air.b, 0x0C52, hexs(eir))), "00");
    struct Case {
        const char* mode;
        uint8_t code;
    } cases[] = {{"00", 0x02}, {"01", 0x22}, {"02", 0x2F}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(hexs(air.ask(*air.a, 0x0C45, c.mode)), "00");
        // A length of 2 is 2.56 s, about 256 ms at this scale, and 00 sets no limit on the number
        // of responses.
        EXPECT_EQ(air.status(*air.a, 0x0401,
                             "338b9e"
                             "02"
                             "00"),
                  0);
        std::vector<Result> got;
        // Collects until Inquiry Complete, so an unexpected third device would be noticed in the
        // count below.
        for (;;) {
            Bytes p = air.a->packet(4000ms);
            ASSERT_FALSE(p.empty()) << "no Inquiry Complete";
            Bytes ev(p.begin() + 1, p.end());
            if (ev[0] == 0x01) {
                EXPECT_EQ(hexs(ev), "010100");
                break;
            }
            ASSERT_EQ(ev[0], c.code) << hexs(ev);
            Result r;
            ASSERT_TRUE(decode_result(ev, &r)) << hexs(ev);
            got.push_back(r);
        }
        // Controller 1 (inquiry scan), then peer 0; peer 1 only page-scans.
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].addr, B_WIRE);
        EXPECT_EQ(got[0].cod, "0c025a");  // as B's host wrote it (little-endian)
        EXPECT_EQ(got[1].addr, "554433221100");
        EXPECT_EQ(got[1].cod, "040424");
        EXPECT_EQ(got[0].clock & 0x8000, 0x8000);
        // Two devices must not share one clock offset, or a host could mix them up without a test
        // noticing.
        EXPECT_NE(got[0].clock, got[1].clock);
        if (c.code != 0x02) {
            EXPECT_EQ(got[0].rssi, -33);
            EXPECT_EQ(got[1].rssi, -70);
        }
        if (c.code == 0x2F) {
            EXPECT_EQ(eir_field(got[0].eir, 0x09), hexs(Bytes{'M', 'Y', 'B', '1'}));
            EXPECT_EQ(eir_field(got[1].eir, 0x09), hexs(Bytes{'H', 'E', 'A', 'D', 'S', 'E', 'T'}));
            // The UUIDs 0x1108 and 0x111e are little-endian inside the element, whose type 0x03 is
            // the complete list of 16-bit service UUIDs.
            EXPECT_EQ(eir_field(got[1].eir, 0x03), "08111e11");
        }
    }
    // Num_Responses ends the inquiry early, well before its 2 x 1.28 s.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(air.status(*air.a, 0x0401,
                         "338b9e"
                         "30"
                         "01"),
              0);
    EXPECT_EQ(event_of(*air.a, 0x2F).size(), 2u + 255u);
    EXPECT_EQ(hexs(event_of(*air.a, 0x01)), "010100");
    // The length 0x30 would keep the inquiry going for 48 x 1.28 s, some 6 s at scale 10.
    // Finishing in under 2 s shows that the single allowed response ended it.
    EXPECT_LT(ms_since(t0), 2000u);
    // A second inquiry while one runs is refused; Inquiry Cancel stops it without Complete.
    EXPECT_EQ(air.status(*air.a, 0x0401,
                         "338b9e"
                         "30"
                         "00"),
              0);
    EXPECT_EQ(air.status(*air.a, 0x0401,
                         "338b9e"
                         "30"
                         "00"),
              0x0C);
    EXPECT_EQ(hexs(air.ask(*air.a, 0x0402)), "00");
    EXPECT_TRUE(event_of(*air.a, 0x01, 600ms).empty());
}

TEST(EmuAirLinks, ManyPeersWithFallingRssiAreAllFound) {
    // One description creates 45 peers whose strength falls by 1 from each to the next, starting
    // at -20.
    Air air({"--peer", "count=45,rssi=-20,rssi-step=-1,uuids=110a"});
    // The reply names the first and last index created. Peers 0 to 44 exist already, so the new
    // one is 45.
    EXPECT_EQ(air.emu->control("peer addr=00:aa:00:00:00:01,rssi=-5"), "ok 45 45");
    EXPECT_EQ(air.emu->control("peer rssi=500").rfind("err", 0), 0u);
    EXPECT_EQ(air.emu->control("peer-set 3 scan=0"), "ok");
    EXPECT_EQ(hexs(air.ask(*air.a, 0x0C45, "01")), "00");
    EXPECT_EQ(air.status(*air.a, 0x0401,
                         "338b9e"
                         "08"
                         "00"),
              0);
    std::map<std::string, int> seen;
    for (;;) {
        Bytes ev = air.a->event(4000ms);
        ASSERT_FALSE(ev.empty());
        if (ev[0] == 0x01) break;
        Result r;
        ASSERT_TRUE(decode_result(ev, &r)) << hexs(ev);
        // A device is reported once per inquiry, so an address that comes twice is an error.
        EXPECT_EQ(seen.count(r.addr), 0u) << r.addr;
        seen[r.addr] = r.rssi;
    }
    EXPECT_EQ(seen.size(), 45u);  // 46 peers, one not scanning
    // Looks before it reads, since the map's index operator would add a missing address and spoil
    // later counts. An absent one gives 999, outside the range of a strength.
    auto rssi_of = [&](const std::string& w) { return seen.count(w) ? seen[w] : 999; };
    EXPECT_EQ(rssi_of("01000000ef02"), -20);       // peer 0: 02:EF:00:00:00:01
    // The last address byte is the index plus 1: 43 + 1 = 44 = 0x2c. The strength is -20 - 43 =
    // -63.
    EXPECT_EQ(rssi_of("2c000000ef02"), -20 - 43);  // peer 43
    EXPECT_EQ(seen.count("04000000ef02"), 0u);     // peer 3 stopped scanning
    EXPECT_EQ(rssi_of("01000000aa00"), -5);
}

TEST(EmuAirLinks, PageBringsBothUpAndRemoteReadsAnswerWithThePeer) {
    Air air({"--lmp-version", "6", "--manufacturer", "0x0042", "--lmp-subversion", "0x5678"});
    EXPECT_EQ(hexs(air.ask(*air.a, 0x0C24, "04020c")), "00");
    // Nothing connectable yet: the page times out after Write Page Timeout (0x0320 = 500 ms,
    // 50 ms at scale 10).
    EXPECT_EQ(hexs(air.ask(*air.a, 0x0C18, "2003")), "00");
    EXPECT_EQ(air.status(*air.a, 0x0405,
                         std::string(B_WIRE) + "18cc01000000"
                                               "01"),
              0);
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x03))), std::string("04"
                                                                "0000") +
                                                        B_WIRE + "0100");
    EXPECT_EQ(hexs(air.ask(*air.b, 0x0C1A, "02")), "00");
    // B is scanning now but its host has not answered yet, so this page stays outstanding while
    // the next two commands are refused.
    EXPECT_EQ(air.status(*air.a, 0x0405,
                         std::string(B_WIRE) + "18cc01000000"
                                               "01"),
              0);
    // A second page while the first is out waits its turn (0x0C); to the same address 0x0B.
    EXPECT_EQ(air.status(*air.a, 0x0405,
                         "665544332211"
                         "18cc01000000"
                         "01"),
              0x0C);
    EXPECT_EQ(air.status(*air.a, 0x0405,
                         std::string(B_WIRE) + "18cc01000000"
                                               "01"),
              0x0B);
    Bytes req = params(event_of(*air.b, 0x04));
    EXPECT_EQ(hexs(req), std::string(A_WIRE) +
                             "04020c"
                             "01");
    EXPECT_EQ(air.status(*air.b, 0x0409, std::string(A_WIRE) + "00"), 0);  // B becomes master
    // B asked to be master while accepting. The switch is announced to both sides before
    // Connection Complete: A is now slave, 01, and B master, 00.
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x12))), std::string("00") + B_WIRE + "01");
    EXPECT_EQ(hexs(params(event_of(*air.b, 0x12))), std::string("00") + A_WIRE + "00");
    Bytes ca = params(event_of(*air.a, 0x03)), cb = params(event_of(*air.b, 0x03));
    ASSERT_EQ(ca.size(), 11u);
    ASSERT_EQ(cb.size(), 11u);
    uint16_t ha = le16(ca, 1), hb = le16(cb, 1);
    // Handles start at 1 on each controller separately, so both ends have the same number for
    // different link ends.
    EXPECT_EQ(ha, 1);
    EXPECT_EQ(hb, 1);
    struct Read {
        uint16_t op;
        std::string p;
        uint8_t code;
        std::string want;  // after status and handle
    } reads[] = {
        {0x041B, h16(ha), 0x0B, "fffe8ffe9bff5983"},
        {0x041C, h16(ha) + "00", 0x23, "0001fffe8ffe9bff5983"},
        {0x041C, h16(ha) + "01", 0x23,
         "01010000000000000000"},  // B's host has not switched simple pairing on
        {0x041D, h16(ha), 0x0C,
         "06"
         "4200"
         "7856"},
        {0x041F, h16(ha), 0x1C, h16(uint16_t(0x1234 + 0x100 * ha))},
    };
    for (auto& r : reads) {
        SCOPED_TRACE(r.op);
        // Each read is acknowledged by a status first, and the value follows in its own event. The
        // last row's clock offset depends on the handle: 0x1234 + 0x100 x 1 = 0x1334, sent as
        // 3413.
        EXPECT_EQ(air.status(*air.a, r.op, r.p), 0);
        EXPECT_EQ(hexs(params(event_of(*air.a, r.code))), "00" + h16(ha) + r.want);
    }
    EXPECT_EQ(air.status(*air.a, 0x041B, "0700"), 0x02);  // no such handle
    EXPECT_EQ(air.status(*air.a, 0x041B, "07"), 0x12);    // too short
    // Role Discovery confirms from A's side that it ended up as slave after B's switch.
    EXPECT_EQ(hexs(air.ask(*air.a, 0x0809, h16(ha))), "00" + h16(ha) + "01");
    std::string links = air.emu->control("links");
    EXPECT_NE(links.find("handle 1 peer 02:EE:00:00:00:01 end c1 type acl role slave mode active"),
              std::string::npos)
        << links;
    EXPECT_EQ(air.emu->control("1:link-count"), "ok 1");
    // Remote name over the link (B's host never wrote a name: the chip's).
    EXPECT_EQ(air.status(*air.a, 0x0419, std::string(B_WIRE) + "01000000"), 0);
    Bytes nm = params(event_of(*air.a, 0x07));
    ASSERT_EQ(nm.size(), 255u);
    EXPECT_EQ(nm[0], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(nm.data() + 7)), "QTX7304B1");
    // Disconnect from A: A hears 0x16, B the reason given; then a new page succeeds.
    EXPECT_EQ(air.status(*air.a, 0x0406, h16(ha) + "13"), 0);
    // The side that disconnects hears 0x16, ended by its own host. The other hears the reason
    // given in the command, here 0x13.
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x05))), "00" + h16(ha) + "16");
    EXPECT_EQ(hexs(params(event_of(*air.b, 0x05))), "00" + h16(hb) + "13");
    EXPECT_EQ(air.emu->control("link-count"), "ok 0");
    auto [ha2, hb2] = air.connect();
    // The handle was freed by the disconnect and is given out again.
    EXPECT_EQ(ha2, 1);
    // And from B's side.
    EXPECT_EQ(air.status(*air.b, 0x0406, h16(hb2) + "15"), 0);
    EXPECT_EQ(hexs(params(event_of(*air.b, 0x05))), "00" + h16(hb2) + "16");
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x05))), "00" + h16(ha2) + "15");
    EXPECT_EQ(air.status(*air.b, 0x0406, h16(hb2) + "13"), 0x02);
    auto lines = air.air_lines();
    std::string all;
    for (auto& l : lines) all += l + "\n";
    EXPECT_NE(all.find("conn c0 0 02:EE:00:00:00:01 0 acl status 0x04"), std::string::npos) << all;
    EXPECT_NE(all.find("conn c0 1 c1 1 acl status 0x00"), std::string::npos) << all;
    EXPECT_NE(all.find("disc c1 1 reason 0x13"), std::string::npos) << all;
}

std::string acl(uint16_t h, const std::string& data, uint16_t flags = 0x2000) {
    // Puts the packet-boundary flags into the top bits of the handle: 0x2000 marks a first
    // fragment, 0x1000 a continuation. For handle 1, data aabb and flag 0x1000 the result is
    // 0201100200aabb.
    Bytes d = hex(data);
    return "02" + h16(uint16_t(h | flags)) + h16(uint16_t(d.size())) + data;
}

TEST(EmuAirLinks, AclBytesCrossWithCreditsAndBufferLimits) {
    // ACL packets of at most 64 bytes and 3 buffers, small enough for the test to exceed both
    // limits.
    Air air({"--buffers", "64:48:3:1"});
    auto [ha, hb] = air.connect();
    ASSERT_NE(ha, 0);
    EXPECT_EQ(hexs(air.ask(*air.a, 0x1005)),
              "00"
              "4000"
              "30"
              "0300"
              "0100");
    // A to B: the same bytes and flags under B's handle; A's credit comes back.
    air.a->send_hex(acl(ha, "0600400001020304"));
    EXPECT_EQ(hexs(air.b->packet()), acl(hb, "0600400001020304"));
    // Number Of Completed Packets for one handle with a count of 1: the credit that lets A send
    // again.
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x13))), "01" + h16(ha) + "0100");
    // A continuation fragment keeps its flags; B to A works the same way.
    air.b->send_hex(acl(hb, "aabb", 0x1000));
    EXPECT_EQ(hexs(air.a->packet()), acl(ha, "aabb", 0x1000));
    EXPECT_EQ(hexs(params(event_of(*air.b, 0x13))), "01" + h16(hb) + "0100");
    // Longer than the buffer (64): dropped and counted, nothing crosses.
    air.a->send_hex(acl(ha, std::string(65 * 2, 'e')));
    // Late credits: three packets fill the buffers, a fourth is an overrun.
    EXPECT_EQ(air.emu->control("slow-credits 3000 3"), "ok");
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; i++) air.a->send_hex(acl(ha, "0" + std::to_string(i)));
    for (int i = 0; i < 3; i++) EXPECT_EQ(hexs(air.b->packet()), acl(hb, "0" + std::to_string(i)));
    // The fourth packet had no free buffer and was dropped, so it does not follow later when the
    // credits return.
    EXPECT_TRUE(air.b->packet(200ms).empty());
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(hexs(params(event_of(*air.a, 0x13, 2000ms))), "01" + h16(ha) + "0100");
    EXPECT_GE(ms_since(t0), 250u);  // 3000 ms scaled by 10
    std::string links = air.emu->control("links");
    // Four packets crossed, 8 + 1 + 1 + 1 = 11 bytes. The two overruns are the packet of 65 bytes
    // and the fourth of the burst.
    EXPECT_NE(links.find("tx_packets 4 tx_bytes 11 rx_packets 1 rx_bytes 2 outstanding 0"), std::string::npos)
        << links;
    EXPECT_NE(links.find("acl_overrun 2"), std::string::npos) << links;
    EXPECT_NE(air.emu->control("1:links").find("tx_packets 1 tx_bytes 2 rx_packets 4 rx_bytes 11"),
              std::string::npos);
    // Unknown handle: dropped too.
    air.a->send_hex(acl(0x0777, "00"));
    // No event tells the host that a packet for an unknown handle was dropped, so the test watches
    // the counter.
    EXPECT_TRUE(
        wait_until([&] { return air.emu->control("links").find("acl_overrun 3") != std::string::npos; }));
    auto lines = air.air_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "acl c0 1 1"), 3);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "acl c0 1 8"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "acl c1 1 2"), 1);
}

TEST(EmuAirLinks, PageFaultsReachThePagerWithTheirCodes) {
    Air air;
    // B can be connected to, so the failures that follow come from the faults and not from an
    // unreachable device.
    EXPECT_EQ(hexs(air.ask(*air.b, 0x0C1A, "02")), "00");
    EXPECT_EQ(hexs(air.ask(*air.a, 0x0C18, "4006")), "00");  // 1 s, 100 ms real
    struct Case {
        std::string fault;
        uint8_t status;
    } cases[] = {
        {"page-timeout once", 0x04},
        {"page-reject 0x0D once", 0x0D},
        {"page-reject 0x0E once", 0x0E},
        {"page-reject 0x0F 1", 0x0F},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(air.emu->control(c.fault), "ok");
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(air.status(*air.a, 0x0405,
                             std::string(B_WIRE) + "18cc01000000"
                                                   "01"),
                  0);
        EXPECT_EQ(hexs(params(event_of(*air.a, 0x03))), hexs(Bytes{c.status}) + "0000" + B_WIRE + "0100");
        if (c.status == 0x04) {
            // The injected timeout waits for the page timeout of 1 s, 100 ms here, as a real one
            // would. The rejections carry no such lower limit.
            EXPECT_GE(ms_since(t0), 90u);
        }
        // The fault is settled at the pager: B's host does not even see a request.
        EXPECT_TRUE(event_of(*air.b, 0x04, 100ms).empty());
    }
    // The counts are used up: the next page reaches B. B rejects it with a reason, both
    // sides hear it.
    EXPECT_EQ(air.status(*air.a, 0x0405,
                         std::string(B_WIRE) + "18cc01000000"
                                               "01"),
              0);
    EXPECT_FALSE(event_of(*air.b, 0x04).empty());
    EXPECT_EQ(air.status(*air.b, 0x040A, std::string(A_WIRE) + "0d"), 0);
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x03))), std::string("0d"
                                                                "0000") +
                                                        B_WIRE + "0100");
    EXPECT_EQ(hexs(params(event_of(*air.b, 0x03))), std::string("0d"
                                                                "0000") +
                                                        A_WIRE + "0100");
    // B's host does not answer: both sides hear 0x10 after B's connection accept timeout.
    EXPECT_EQ(hexs(air.ask(*air.b, 0x0C16, "2003")), "00");
    EXPECT_EQ(air.status(*air.a, 0x0405,
                         std::string(B_WIRE) + "18cc01000000"
                                               "01"),
              0);
    EXPECT_FALSE(event_of(*air.b, 0x04).empty());
    EXPECT_EQ(params(event_of(*air.a, 0x03))[0], 0x10);
    EXPECT_EQ(params(event_of(*air.b, 0x03))[0], 0x10);
    // Create Connection Cancel: Command Complete with the address, Connection Complete 0x02.
    EXPECT_EQ(air.status(*air.a, 0x0405,
                         std::string(B_WIRE) + "18cc01000000"
                                               "01"),
              0);
    EXPECT_FALSE(event_of(*air.b, 0x04).empty());
    EXPECT_EQ(hexs(air.ask(*air.a, 0x0408, B_WIRE)), std::string("00") + B_WIRE);
    EXPECT_EQ(params(event_of(*air.a, 0x03))[0], 0x02);
    // The page is already gone, so a second cancel finds nothing and reports an unknown
    // connection.
    EXPECT_EQ(hexs(air.ask(*air.a, 0x0408, B_WIRE)), std::string("02") + B_WIRE);
    EXPECT_EQ(air.status(*air.b, 0x0409, std::string(A_WIRE) + "01"), 0x02);  // nothing to accept any more
    // Bad fault commands.
    for (const char* bad :
         {"page-reject", "page-reject 300", "page-timeout twice", "slow-credits", "link-loss", "link-loss 9"})
        EXPECT_EQ(air.emu->control(bad).rfind("err", 0), 0u) << bad;
}

TEST(EmuAirLinks, SilentNameRequestAndCancel) {
    Air air({"--peer", "addr=00:11:22:33:44:55,name=FAR AWAY"});
    const std::string peer = "554433221100";
    EXPECT_EQ(air.status(*air.a, 0x0419, peer + "01000000"), 0);
    Bytes nm = params(event_of(*air.a, 0x07));
    ASSERT_EQ(nm.size(), 255u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(nm.data() + 7)), "FAR AWAY");
    EXPECT_EQ(air.emu->control("name-silent once"), "ok");
    EXPECT_EQ(air.status(*air.a, 0x0419, peer + "01000000"), 0);
    EXPECT_TRUE(event_of(*air.a, 0x07, 800ms).empty());  // never answered
    // The cancel is answered first and then ends the request itself: the name event comes with
    // status 0x02. Without that event the host would still believe a request to be open.
    EXPECT_EQ(hexs(air.ask(*air.a, 0x041A, peer)), "00" + peer);
    nm = params(event_of(*air.a, 0x07));
    ASSERT_EQ(nm.size(), 255u);
    EXPECT_EQ(nm[0], 0x02);
    EXPECT_EQ(hexs(air.ask(*air.a, 0x041A, peer)), "02" + peer);
    // Nobody at an address: page time-out status after the page timeout.
    EXPECT_EQ(hexs(air.ask(*air.a, 0x0C18, "2003")), "00");
    EXPECT_EQ(air.status(*air.a, 0x0419, std::string("665544332211") + "01000000"), 0);
    EXPECT_EQ(params(event_of(*air.a, 0x07))[0], 0x04);
}

TEST(EmuAirLinks, LinkLossEndsBothSidesAfterTheSupervisionTimeout) {
    Air air;
    auto [ha, hb] = air.connect();
    ASSERT_NE(ha, 0);
    // A is master: it writes 0x0640 slots (1 s; 100 ms here), B's host is told.
    EXPECT_EQ(hexs(air.ask(*air.a, 0x0C37, h16(ha) + "4006")), "00" + h16(ha));
    EXPECT_EQ(hexs(params(event_of(*air.b, 0x38))), h16(hb) + "4006");
    EXPECT_EQ(hexs(air.ask(*air.b, 0x0C36, h16(hb))), "00" + h16(hb) + "4006");
    EXPECT_EQ(hexs(air.ask(*air.b, 0x0C37, h16(hb) + "4006")), "0c" + h16(hb));  // slave may not
    EXPECT_EQ(air.emu->control("link-loss"), "ok");
    auto t0 = std::chrono::steady_clock::now();
    air.a->send_hex(acl(ha, "0102"));
    // The packet leaves A's host and is counted as sent, but B's counter stays at 0 because the
    // link is broken in between.
    EXPECT_TRUE(
        wait_until([&] { return air.emu->control("links").find("tx_packets 1") != std::string::npos; }));
    EXPECT_NE(air.emu->control("1:links").find("rx_packets 0"), std::string::npos);
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x05))), "00" + h16(ha) + "08");
    EXPECT_EQ(hexs(params(event_of(*air.b, 0x05))), "00" + h16(hb) + "08");
    // The links end after the timeout of 100 ms and not at once. The bound leaves 20 ms of slack
    // because the timer had already started when t0 was taken.
    EXPECT_GE(ms_since(t0), 80u);
    EXPECT_EQ(air.emu->control("link-count"), "ok 0");
    // Then a new page succeeds.
    auto [ha2, hb2] = air.connect();
    EXPECT_NE(ha2, 0);
    // A hang-up of B's host link drops the link on B and is a link loss for A.
    EXPECT_EQ(hexs(air.ask(*air.a, 0x0C37, h16(ha2) + "4006")), "00" + h16(ha2));
    // Closing B's transport makes that controller disappear for A, which finds out through its own
    // supervision timeout, reason 0x08.
    EXPECT_EQ(air.emu->control("1:hangup"), "ok");
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x05))), "00" + h16(ha2) + "08");
    (void)hb2;
}

TEST(EmuAirLinks, HostlessPeerIsPagedAndGoesAway) {
    // The peer has no host that must accept, so the page succeeds without a Connection Request
    // being answered anywhere. Its features are set unlike the default to show where the remote
    // read gets them.
    Air air({"--peer", "addr=00:11:22:33:44:55,features=ff00000000000000"});
    EXPECT_EQ(air.status(*air.a, 0x0405,
                         std::string("554433221100") + "18cc01000000"
                                                       "01"),
              0);
    Bytes c = params(event_of(*air.a, 0x03));
    ASSERT_EQ(c.size(), 11u);
    EXPECT_EQ(c[0], 0);
    uint16_t h = le16(c, 1);
    EXPECT_EQ(air.status(*air.a, 0x041B, h16(h)), 0);
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x0B))), "00" + h16(h) + "ff00000000000000");
    air.a->send_hex(acl(h, "0102030405"));
    // The credit comes back even though no second host receives the data. Otherwise a sender would
    // stall after filling its buffers.
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x13))), "01" + h16(h) + "0100");
    // The peer accepts an eSCO link and a sniff request.
    EXPECT_EQ(air.status(*air.a, 0x0428,
                         h16(h) + "401f0000"
                                  "401f0000"
                                  "0a00"
                                  "6000"
                                  "01"
                                  "3800"),
              0);
    Bytes sc = params(event_of(*air.a, 0x2C));
    ASSERT_EQ(sc.size(), 17u);
    EXPECT_EQ(hexs(sc).substr(0, 2), "00");
    EXPECT_EQ(hexs(Bytes(sc.begin() + 3, sc.begin() + 10)),
              "554433221100"
              "02");
    // The policy 0x0005 permits role switch and sniff. Without the sniff bit the next command
    // would be refused, as the mode test shows.
    EXPECT_EQ(hexs(air.ask(*air.a, 0x080D, h16(h) + "0500")), "00" + h16(h));
    EXPECT_EQ(air.status(*air.a, 0x0803,
                         h16(h) + "2003"
                                  "9001"
                                  "0400"
                                  "0100"),
              0);
    // Mode 2 is sniff, and the interval granted is the maximum that was asked for, 0x0320.
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x14))), "00" + h16(h) +
                                                        "02"
                                                        "2003");
    EXPECT_EQ(hexs(air.ask(*air.a, 0x0C37, h16(h) + "2003")), "00" + h16(h));
    EXPECT_EQ(air.emu->control("peers").substr(0, 22), "ok 0 00:11:22:33:44:55");
    EXPECT_EQ(air.emu->control("peer-del 0"), "ok");
    // The eSCO link goes first, then the ACL link, both as a supervision time-out.
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x05))), "00" + h16(le16(sc, 1)) + "08");
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x05))), "00" + h16(h) + "08");
    EXPECT_EQ(air.emu->control("peer-del 0").rfind("err", 0), 0u);
    EXPECT_EQ(air.emu->control("peers"), "ok");
}

TEST(EmuAirLinks, ScoAndEscoAreSetUpChangedRejectedAndRemoved) {
    Air air;
    auto [ha, hb] = air.connect();
    ASSERT_NE(ha, 0);
    // eSCO: Setup Synchronous Connection asking EV3 (0x0008) among others, CVSD voice.
    std::string setup = h16(ha) +
                        "401f0000"
                        "401f0000"
                        "0a00"
                        "6000"
                        "01"
                        "3f03";
    // The allowed packet types 0x033F include eSCO ones, so B's request arrives with link type 2.
    // Further down the value 0x0004, HV3 alone, makes it a plain SCO request of type 0.
    EXPECT_EQ(air.status(*air.a, 0x0428, setup), 0);
    EXPECT_EQ(hexs(params(event_of(*air.b, 0x04))), std::string(A_WIRE) +
                                                        "000000"
                                                        "02");
    EXPECT_EQ(air.status(*air.b, 0x0429,
                         std::string(A_WIRE) + "401f0000"
                                               "401f0000"
                                               "0a00"
                                               "6000"
                                               "01"
                                               "3f03"),
              0);
    Bytes sa = params(event_of(*air.a, 0x2C)), sb = params(event_of(*air.b, 0x2C));
    ASSERT_EQ(sa.size(), 17u);
    ASSERT_EQ(sb.size(), 17u);
    uint16_t sha = le16(sa, 1), shb = le16(sb, 1);
    // Synchronous links take their handles from the same numbers as ACL links, so the two must
    // differ on one controller.
    EXPECT_NE(sha, ha);
    EXPECT_EQ(hexs(sa), "00" + h16(sha) + B_WIRE +
                            "02"
                            "06"
                            "02"
                            "3c00"
                            "3c00"
                            "02");
    EXPECT_EQ(hexs(sb), "00" + h16(shb) + A_WIRE +
                            "02"
                            "06"
                            "02"
                            "3c00"
                            "3c00"
                            "02");
    // Changed on the synchronous handle: both sides hear it.
    EXPECT_EQ(air.status(*air.a, 0x0428,
                         h16(sha) + "401f0000"
                                    "401f0000"
                                    "0c00"
                                    "6000"
                                    "02"
                                    "0800"),
              0);
    // Setup Synchronous Connection on an existing synchronous handle changes that link instead of
    // creating one, so the event is 0x2D and the handle stays.
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x2D))), "00" + h16(sha) +
                                                        "0602"
                                                        "3c00"
                                                        "3c00");
    EXPECT_EQ(hexs(params(event_of(*air.b, 0x2D))), "00" + h16(shb) +
                                                        "0602"
                                                        "3c00"
                                                        "3c00");
    // Removed: B hears the reason, A 0x16.
    EXPECT_EQ(air.status(*air.a, 0x0406, h16(sha) + "13"), 0);
    // Just the eSCO link goes. The ACL link under it remains and carries the next attempts.
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x05))), "00" + h16(sha) + "16");
    EXPECT_EQ(hexs(params(event_of(*air.b, 0x05))), "00" + h16(shb) + "13");
    // SCO only (HV3), rejected by B with limited resources: both sides hear 0x0D.
    EXPECT_EQ(air.status(*air.a, 0x0428,
                         h16(ha) + "401f0000"
                                   "401f0000"
                                   "ffff"
                                   "6000"
                                   "ff"
                                   "0400"),
              0);
    EXPECT_EQ(hexs(params(event_of(*air.b, 0x04))), std::string(A_WIRE) +
                                                        "000000"
                                                        "00");
    EXPECT_EQ(air.status(*air.b, 0x042A, std::string(A_WIRE) + "0d"), 0);
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x2C))).substr(0, 2), "0d");
    EXPECT_EQ(hexs(params(event_of(*air.b, 0x2C))).substr(0, 2), "0d");
    // Add SCO Connection: Connection Complete with link type 0 on both sides.
    EXPECT_EQ(air.status(*air.a, 0x0407, h16(ha) + "8000"), 0);
    EXPECT_EQ(hexs(params(event_of(*air.b, 0x04))), std::string(A_WIRE) +
                                                        "000000"
                                                        "00");
    EXPECT_EQ(air.status(*air.b, 0x0409, std::string(A_WIRE) + "01"), 0);
    Bytes ca = params(event_of(*air.a, 0x03)), cb = params(event_of(*air.b, 0x03));
    ASSERT_EQ(ca.size(), 11u);
    EXPECT_EQ(hexs(Bytes(ca.begin() + 3, ca.end())), std::string(B_WIRE) + "0000");
    EXPECT_EQ(cb[0], 0);
    // The ACL link going takes its SCO link first.
    EXPECT_EQ(air.status(*air.b, 0x0406, h16(hb) + "13"), 0);
    // Ending the ACL link takes the SCO link on it first. Both sides get two events in that order,
    // so a host does not hold a SCO link without its base.
    EXPECT_EQ(hexs(params(event_of(*air.b, 0x05))), "00" + h16(le16(cb, 1)) + "16");
    EXPECT_EQ(hexs(params(event_of(*air.b, 0x05))), "00" + h16(hb) + "16");
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x05))), "00" + h16(le16(ca, 1)) + "13");
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x05))), "00" + h16(ha) + "13");
    auto lines = air.air_lines();
    std::string all;
    for (auto& l : lines) all += l + "\n";
    EXPECT_NE(all.find("sco c0 2 c1 2 esco status 0x00 pkt 0x033F"), std::string::npos) << all;
    EXPECT_NE(all.find("sco-change c0 2 pkt 0x0008"), std::string::npos) << all;
    EXPECT_NE(all.find("sco c0 0 c1 0 sco status 0x0D pkt 0x0004"), std::string::npos) << all;
    // Handle 2 appears again: it was freed when the eSCO link was removed, and the rejected
    // attempt in between is recorded with handle 0.
    EXPECT_NE(all.find("sco c0 2 c1 2 sco status 0x00 pkt 0x0080"), std::string::npos) << all;
}

TEST(EmuAirLinks, ModesRoleEncryptionAndPacketTypes) {
    Air air;
    auto [ha, hb] = air.connect();
    ASSERT_NE(ha, 0);
    // Without a link policy that allows it, sniff is refused.
    EXPECT_EQ(air.status(*air.a, 0x0803,
                         h16(ha) + "2003"
                                   "9001"
                                   "0400"
                                   "0100"),
              0x0C);
    // 0x000F allows role switch, hold, sniff and park. The default policy of 0 led to the refusal
    // just above.
    EXPECT_EQ(hexs(air.ask(*air.a, 0x080D, h16(ha) + "0f00")), "00" + h16(ha));
    EXPECT_EQ(hexs(air.ask(*air.a, 0x080C, h16(ha))), "00" + h16(ha) + "0f00");
    // The steps run in order on one link, and each starts in the mode the previous one left.
    // Moving or removing a step changes the status expected from those after it.
    struct Step {
        uint16_t op;
        std::string args;  // after the handle
        int status;
        std::string mode;  // Mode Change after status and handle, "" for none
    } steps[] = {
        {0x0803,
         "9001"
         "2003"
         "0400"
         "0100",
         0x12, ""},  // max < min
        {0x0803,
         "2003"
         "9001"
         "0400"
         "0100",
         0,
         "02"
         "2003"},
        {0x0803,
         "2003"
         "9001"
         "0400"
         "0100",
         0x0C, ""},  // already in sniff
        {0x0804, "", 0,
         "00"
         "0000"},
        {0x0804, "", 0x0C, ""},
        {0x0805,
         "0008"
         "0004",
         0,
         "03"
         "0008"},
        {0x0806, "", 0,
         "00"
         "0000"},
        {0x0801,
         "3200"
         "1000",
         0,
         "01"
         "3200"},  // hold 50 slots, then back to active
    };
    for (auto& s : steps) {
        SCOPED_TRACE(s.op);
        EXPECT_EQ(air.status(*air.a, s.op, h16(ha) + s.args), s.status);
        // A refused request must leave the mode alone, so there is no Mode Change to read and the
        // loop goes on.
        if (s.mode.empty()) continue;
        EXPECT_EQ(hexs(params(event_of(*air.a, 0x14))), "00" + h16(ha) + s.mode);
        EXPECT_EQ(hexs(params(event_of(*air.b, 0x14))), "00" + h16(hb) + s.mode);
    }
    // Hold ends by itself after 50 slots, 31.25 ms of emulated time. The second Mode Change comes
    // without a command.
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x14))), "00" + h16(ha) + "000000");  // hold ended
    // Sniff subrating in sniff: both sides get the event.
    EXPECT_EQ(air.status(*air.a, 0x0803,
                         h16(ha) + "2003"
                                   "9001"
                                   "0400"
                                   "0100"),
              0);
    event_of(*air.a, 0x14);
    EXPECT_EQ(hexs(air.ask(*air.a, 0x0811,
                           h16(ha) + "4006"
                                     "0000"
                                     "0000")),
              "00" + h16(ha));
    // Both latency fields of B's event show 0x0640, the value A sent, and the two timeouts are 0.
    EXPECT_EQ(hexs(params(event_of(*air.b, 0x2E))), "00" + h16(hb) +
                                                        "4006"
                                                        "4006"
                                                        "0000"
                                                        "0000");
    // Role switch needs an active link.
    EXPECT_EQ(air.status(*air.a, 0x080B, std::string(B_WIRE) + "01"), 0x0C);
    EXPECT_EQ(air.status(*air.a, 0x0804, h16(ha)), 0);
    EXPECT_EQ(air.status(*air.a, 0x080B, std::string(B_WIRE) + "00"), 0x0C);  // already master
    EXPECT_EQ(air.status(*air.a, 0x080B, std::string(B_WIRE) + "01"), 0);
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x12))), std::string("00") + B_WIRE + "01");
    EXPECT_EQ(hexs(params(event_of(*air.b, 0x12))), std::string("00") + A_WIRE + "00");
    // Encryption on and off, both sides.
    for (const char* en : {"01", "00"}) {
        // Encryption is switched by the slave's host here, and both sides still hear about it.
        EXPECT_EQ(air.status(*air.b, 0x0413, h16(hb) + en), 0);
        EXPECT_EQ(hexs(params(event_of(*air.b, 0x08))), "00" + h16(hb) + en);
        EXPECT_EQ(hexs(params(event_of(*air.a, 0x08))), "00" + h16(ha) + en);
    }
    EXPECT_EQ(air.status(*air.a, 0x040F, h16(ha) + "1800"), 0);
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x1D))), "00" + h16(ha) + "1800");
    std::string links = air.emu->control("links");
    // The link ends as slave because of the last role switch. 32000 is 0x7D00, the default
    // supervision timeout in slots, which this test does not touch.
    EXPECT_NE(links.find("role slave mode active interval 0 encrypt 0 policy 0x000F lsto 32000 pkt 0x0018"),
              std::string::npos)
        << links;
    auto lines = air.air_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "mode c0 1 sniff 800"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "mode c0 1 hold 50"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "encrypt c1 1 on"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "role c0 02:EE:00:00:00:01 slave"), lines.end());
}

TEST(EmuAirLinks, PeriodicInquiryRepeatsUntilExit) {
    Air air({"--peer", "name=P"}, 20.0);
    // Periods 3 and 2 (x 1.28 s), length 1: min period must exceed the length.
    EXPECT_EQ(hexs(air.ask(*air.a, 0x0403,
                           "0200"
                           "0300"
                           "338b9e"
                           "01"
                           "00")),
              "12");
    // The first value is the maximum period, the second the minimum. The order maximum 3, minimum
    // 2, length 1 is accepted, while the attempt above had the maximum below the minimum.
    EXPECT_EQ(hexs(air.ask(*air.a, 0x0403,
                           "0300"
                           "0200"
                           "338b9e"
                           "01"
                           "00")),
              "00");
    EXPECT_EQ(air.status(*air.a, 0x0401,
                         "338b9e"
                         "01"
                         "00"),
              0x0C);
    // Two rounds with a result and a Complete each show that the inquiry starts again without a
    // command.
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(event_of(*air.a, 0x02).size(), 17u) << round;
        EXPECT_EQ(hexs(event_of(*air.a, 0x01)), "010100") << round;
    }
    EXPECT_EQ(hexs(air.ask(*air.a, 0x0404)), "00");
    // 400 ms at scale 20 are 8 s, more than two of the longest periods of 3 x 1.28 s. Another
    // round would have been seen.
    EXPECT_TRUE(event_of(*air.a, 0x02, 400ms).empty());
    EXPECT_EQ(hexs(air.ask(*air.a, 0x0404)), "0c");
}

// Both controllers' captures of a run with every air event decode without a malformed
// packet in tshark, and btmon reads them.
TEST(EmuAirLinks, CapturesOfBothEndsDecodeInTsharkAndBtmon) {
    Air air({"--peer", "addr=00:11:22:33:44:55,uuids=110a:111f"});
    EXPECT_EQ(hexs(air.ask(*air.a, 0x0C45, "02")), "00");
    EXPECT_EQ(air.status(*air.a, 0x0401,
                         "338b9e"
                         "01"
                         "00"),
              0);
    EXPECT_FALSE(event_of(*air.a, 0x01).empty());
    // B accepts as master, which adds Role Change events to both captures.
    auto [ha, hb] = air.connect("00");
    ASSERT_NE(ha, 0);
    for (auto& [op, p] : std::vector<std::pair<uint16_t, std::string>>{{0x041B, h16(ha)},
                                                                       {0x041C, h16(ha) + "01"},
                                                                       {0x041D, h16(ha)},
                                                                       {0x041F, h16(ha)},
                                                                       {0x040F, h16(ha) + "18cc"}}) {
        // Just the status is awaited. The events that follow are passed over here, since this test
        // is about their layout in the capture.
        EXPECT_EQ(air.status(*air.a, op, p), 0);
    }
    air.a->send_hex(acl(ha, "0400400041424344"));  // L2CAP: 4 bytes on a dynamic channel
    EXPECT_EQ(hexs(air.b->packet()).substr(0, 2), "02");
    EXPECT_FALSE(event_of(*air.a, 0x13).empty());
    EXPECT_EQ(hexs(air.ask(*air.b, 0x080D, h16(hb) + "0f00")), "00" + h16(hb));
    EXPECT_EQ(air.status(*air.b, 0x0803,
                         h16(hb) + "2003"
                                   "9001"
                                   "0400"
                                   "0100"),
              0);
    EXPECT_FALSE(event_of(*air.a, 0x14).empty());
    EXPECT_EQ(air.status(*air.b, 0x0804, h16(hb)), 0);
    EXPECT_EQ(air.status(*air.a, 0x0413, h16(ha) + "01"), 0);
    EXPECT_EQ(air.status(*air.a, 0x0428,
                         h16(ha) + "401f0000"
                                   "401f0000"
                                   "0a00"
                                   "6000"
                                   "01"
                                   "3f03"),
              0);
    EXPECT_FALSE(event_of(*air.b, 0x04).empty());
    EXPECT_EQ(air.status(*air.b, 0x0429,
                         std::string(A_WIRE) + "401f0000"
                                               "401f0000"
                                               "0a00"
                                               "6000"
                                               "01"
                                               "3f03"),
              0);
    EXPECT_FALSE(event_of(*air.a, 0x2C).empty());
    EXPECT_EQ(air.status(*air.a, 0x0419, std::string(B_WIRE) + "01000000"), 0);
    EXPECT_FALSE(event_of(*air.a, 0x07).empty());
    EXPECT_EQ(air.status(*air.a, 0x0406, h16(ha) + "13"), 0);
    EXPECT_EQ(params(event_of(*air.b, 0x05)).size(), 4u);
    // B's side has both a synchronous and an ACL link to lose, so the test waits until none is
    // left before it ends the emulator.
    EXPECT_TRUE(wait_until([&] { return air.emu->control("1:link-count") == "ok 0"; }));
    EXPECT_EQ(air.emu->control("quit"), "ok");
    int code;
    ASSERT_TRUE(air.emu->proc->wait_exit(5s, &code));
    for (int i = 0; i < 2; i++) {
        std::string snoop = air.emu->root.path() + "/c" + std::to_string(i) + ".snoop";
        std::string out;
        e2e::run(air.emu->root,
                 {"/usr/bin/tshark", "-r", snoop, "-T", "fields", "-e", "frame.number", "-e",
                  "bthci_evt.code", "-e", "_ws.malformed", "-e", "_ws.expert.message"},
                 &out);
        EXPECT_EQ(out.find("alformed"), std::string::npos) << out;
        const std::vector<const char*> want0 = {"0x2f", "0x03", "0x0b", "0x23", "0x0c", "0x1c", "0x1d",
                                                "0x13", "0x14", "0x08", "0x2c", "0x07", "0x05", "0x12"};
        const std::vector<const char*> want1 = {"0x04", "0x03", "0x14", "0x08", "0x2c", "0x05", "0x12"};
        // The two ends hear different events: Connection Request on B, for instance, and inquiry
        // results on A. The tabs on both sides make the code match a whole column.
        for (const char* c : i == 0 ? want0 : want1)
            EXPECT_NE(out.find(std::string("\t") + c + "\t"), std::string::npos) << i << " " << c << "\n"
                                                                                 << out;
        if (i == 0) {
            // The peer's EIR as tshark reads it: the services it was given.
            std::string uu;
            e2e::run(air.emu->root,
                     {"/usr/bin/tshark", "-r", snoop, "-Y", "bthci_evt.code == 0x2f", "-T", "fields", "-e",
                      "btcommon.eir_ad.entry.uuid_16"},
                     &uu);
            EXPECT_NE(uu.find("0x110a"), std::string::npos) << uu;
            EXPECT_NE(uu.find("0x111f"), std::string::npos) << uu;
        }
        std::string acl_out;
        e2e::run(air.emu->root,
                 {"/usr/bin/tshark", "-r", snoop, "-Y", "bthci_acl", "-T", "fields", "-e",
                  "bthci_acl.chandle", "-e", "bthci_acl.length"},
                 &acl_out);
        EXPECT_NE(acl_out.find("8"), std::string::npos) << acl_out;
        std::string mon;
        e2e::run(air.emu->root, {"/usr/bin/btmon", "-r", snoop}, &mon);
        EXPECT_NE(mon.find("Connect Complete"), std::string::npos) << mon.substr(0, 4000);
        EXPECT_EQ(mon.find("invalid packet size"), std::string::npos) << mon;
        EXPECT_EQ(mon.find("Malformed"), std::string::npos);
    }
}

TEST(EmuAirLinks, WaitEventHoldsTheReplyUntilTheEventWasSent) {
    Air air;
    // Counts events of one code sent to this controller's host, independently of whether the test
    // has read them.
    EXPECT_EQ(air.emu->control("event-count 0x03"), "ok 0");
    EXPECT_EQ(hexs(air.ask(*air.a, 0x0C18, "4006")), "00");
    EXPECT_EQ(air.status(*air.a, 0x0405,
                         std::string(B_WIRE) + "18cc01000000"
                                               "01"),
              0);
    // Held until the page times out (100 ms here), well inside its own limit.
    EXPECT_EQ(air.emu->control("wait-event 0x03 1 3000"), "ok 1");
    EXPECT_EQ(air.emu->control("event-count 3"), "ok 1");
    // A timeout reply carries the count reached so far, here 1 of the 2 that were asked for.
    EXPECT_EQ(air.emu->control("wait-event 0x03 2 100"), "err timeout 1");
    EXPECT_EQ(air.emu->control("1:wait-event 0x03 1 100"), "err timeout 0");
    // Event codes are one byte, so 0x103 is refused rather than cut down to 0x03.
    EXPECT_EQ(air.emu->control("wait-event 0x103").rfind("err usage", 0), 0u);
    EXPECT_EQ(air.emu->control("event-count").rfind("err usage", 0), 0u);
}

TEST(EmuAirLinks, BadPeerSpecsAreRefused) {
    e2e::TempRoot root;
    std::string out;
    for (const char* bad : {"rssi=x", "addr=00:11", "cod=1234", "scan=4", "eir=zz", "count=0", "nokey",
                            "color=red", "uuids=12345"}) {
        // Runs the binary to its end without Emu, whose constructor would wait for a ready file
        // that a refused command line does not produce.
        EXPECT_EQ(e2e::run(root, {EMU_BIN, "--peer", bad, "--pty", root.path() + "/dev/ttyHS0"}, &out), 2)
            << bad;
        EXPECT_NE(out.find("--peer"), std::string::npos) << out;
    }
    // Without an address the peers are numbered from 02:EF:00:00:00:01. With a count the second
    // and later names get their index appended: HS, HS 1, HS 2.
    Emu emu({"--pty", "@ROOT@/dev/ttyHS0", "--peer", "count=3,name=HS"});
    EXPECT_EQ(
        emu.control("peers"),
        "ok 0 02:EF:00:00:00:01 rssi -60 scan 3 name HS | 1 02:EF:00:00:00:02 rssi -60 scan 3 name HS 1 | "
        "2 02:EF:00:00:00:03 rssi -60 scan 3 name HS 2");
    EXPECT_EQ(emu.control("peer-set 1 nokey").rfind("err", 0), 0u);
    EXPECT_EQ(emu.control("peer-set 7 rssi=1").rfind("err", 0), 0u);
    EXPECT_EQ(emu.control("peer-set 1 rssi=-1,name=NEW"), "ok");
    EXPECT_NE(emu.control("peers").find("1 02:EF:00:00:00:02 rssi -1 scan 3 name NEW"), std::string::npos);
    EXPECT_EQ(emu.control("peer-del all"), "ok");
    EXPECT_EQ(emu.control("peers"), "ok");
}

TEST(EmuAirLinks, ResetOfOneEndIsALinkLossForTheOther) {
    Air air;
    auto [ha, hb] = air.connect();
    ASSERT_NE(ha, 0);
    EXPECT_EQ(hexs(air.ask(*air.a, 0x0C37, h16(ha) + "4006")), "00" + h16(ha));
    EXPECT_EQ(hexs(air.ask(*air.b, 0x0C03)), "00");
    EXPECT_EQ(air.emu->control("1:link-count"), "ok 0");  // gone at once on B, no event
    // A is not told of B's Reset directly. It notices after the supervision timeout set above, 1 s
    // or 100 ms here.
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x05))), "00" + h16(ha) + "08");
    EXPECT_TRUE(event_of(*air.b, 0x05, 200ms).empty());
    (void)hb;
}

// ---- security: authentication, pairing, keys ---------------------------------------------------

uint32_t le32(const Bytes& b, size_t i) {
    // A position past the end gives 0xFFFFFFFF, far above the largest six-digit passkey, so the
    // range check in the tests catches it.
    return b.size() < i + 4 ? 0xFFFFFFFFu
                            : uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 |
                                  uint32_t(b[i + 3]) << 24;
}
// A 32-bit value in wire order: 123456 is 0x0001E240 and becomes 40e20100.
std::string h32(uint32_t v) {
    char b[12];
    snprintf(b, sizeof b, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    return b;
}
// Makes a std::string of a literal, so that + joins text where two plain pointers could not be
// added.
std::string S(const char* a) {
    return a;
}
// Host side of Write Simple Pairing Mode 1 on both controllers.
void ssp_on(Air& air) {
    // Both hosts have to switch it on. If it is off on either side the controllers use a PIN, so
    // tests of simple pairing call this before they authenticate.
    for (Host* h : {air.a.get(), air.b.get()}) EXPECT_EQ(hexs(air.ask(*h, 0x0C56, "01")), "00");
}
// Link Key Notification: the key (16 bytes hex) and its type, checked for the address.
std::pair<std::string, int> key_of(Host& h, const std::string& addr) {
    // The 23 bytes are address, key and key type. Events ahead of the notification are passed
    // over, so Simple Pairing Complete must have been read before this is called.
    Bytes k = params(event_of(h, 0x18));
    if (k.size() != 23) {
        ADD_FAILURE() << "link key notification " << hexs(k);
        return {"", -1};
    }
    EXPECT_EQ(hexs(Bytes(k.begin(), k.begin() + 6)), addr);
    return {hexs(Bytes(k.begin() + 6, k.begin() + 22)), k[22]};
}
// A starts authentication on ha and refuses the key; both answer IO capability requests.
void ssp_start(Air& air, uint16_t ha, const std::string& caps_a, const std::string& caps_b) {
    // Brings a pairing up to the point where the model has been chosen, and leaves the confirm or
    // passkey requests for the caller to read. The capability strings are three bytes: IO
    // capability, OOB present and authentication requirements. It needs a link and simple pairing
    // on at both ends.
    EXPECT_EQ(air.status(*air.a, 0x0411, h16(ha)), 0);
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x17))), B_WIRE);
    EXPECT_EQ(hexs(air.ask(*air.a, 0x040C, B_WIRE)), "00" + S(B_WIRE));
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x31))), B_WIRE);
    EXPECT_EQ(hexs(air.ask(*air.a, 0x042B, B_WIRE + caps_a)), "00" + S(B_WIRE));
    // The responder hears the initiator's capabilities before it is asked for its own.
    EXPECT_EQ(hexs(params(event_of(*air.b, 0x32))), A_WIRE + caps_a);
    EXPECT_EQ(hexs(params(event_of(*air.b, 0x31))), A_WIRE);
    EXPECT_EQ(hexs(air.ask(*air.b, 0x042B, A_WIRE + caps_b)), "00" + S(A_WIRE));
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x32))), B_WIRE + caps_b);
}
// A just-works pairing on ha that succeeds: the key both sides got.
std::string just_works(Air& air, uint16_t ha) {
    ssp_start(air, ha, "030000", "030000");
    // Both hosts are asked to confirm even in the just-works model, and the pairing waits for both
    // answers. The value has to be the same on the two sides.
    Bytes ua = params(event_of(*air.a, 0x33)), ub = params(event_of(*air.b, 0x33));
    EXPECT_EQ(le32(ua, 6), le32(ub, 6));
    EXPECT_EQ(hexs(air.ask(*air.b, 0x042C, A_WIRE)), "00" + S(A_WIRE));
    EXPECT_EQ(hexs(air.ask(*air.a, 0x042C, B_WIRE)), "00" + S(B_WIRE));
    // Read in the order of sending: pairing complete, the key, then authentication complete.
    // event_of() would throw away the earlier ones if they were asked for in another order.
    EXPECT_EQ(hexs(params(event_of(*air.b, 0x36))), "00" + S(A_WIRE));
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x36))), "00" + S(B_WIRE));
    auto ka = key_of(*air.a, B_WIRE), kb = key_of(*air.b, A_WIRE);
    EXPECT_EQ(ka.first, kb.first);
    EXPECT_EQ(ka.second, 4);
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x06))), "00" + h16(ha));
    return ka.first;
}

struct SspCase {
    const char* caps_a;  // IO capability, OOB present, authentication requirements
    const char* caps_b;
    // The name used in the air record, with the side that shows the passkey after a dash:
    // passkey-a means that A shows and B types, passkey-both that both type.
    const char* model;
    int key_type;
};

TEST(EmuSecurity, SimplePairingChoosesTheModelFromBothSidesAndBothGetOneKey) {
    // The lowest bit of the third byte asks for protection against a man in the middle. If neither
    // side asks, the result is just works with key type 4. If one asks, the IO capabilities
    // decide: 01 with 01 compares numbers and gives type 5, while 01 with 03 still shows a number
    // but gives type 4, as one end cannot confirm it.
    const SspCase cases[] = {
        {"030000", "030000", "justworks", 4},    {"010000", "010000", "justworks", 4},
        {"010001", "010000", "numeric", 5},      {"000001", "010001", "numeric", 4},
        {"010001", "030000", "numeric", 4},      {"030005", "020001", "numeric", 4},
        {"010001", "020000", "passkey-a", 5},    {"000001", "020001", "passkey-a", 5},
        {"020001", "010000", "passkey-b", 5},    {"020003", "000000", "passkey-b", 5},
        {"020001", "020000", "passkey-both", 5},
    };
    std::set<std::string> keys, values;
    for (const SspCase& k : cases) {
        SCOPED_TRACE(std::string(k.caps_a) + " / " + k.caps_b);
        Air air;
        ssp_on(air);
        auto [ha, hb] = air.connect();
        ASSERT_NE(ha, 0);
        ssp_start(air, ha, k.caps_a, k.caps_b);
        std::string m = k.model;
        // The host sees the same confirmation request for both models. They are told apart by the
        // air record and the key type, checked further down.
        if (m == "numeric" || m == "justworks") {
            Bytes ub = params(event_of(*air.b, 0x33)), ua = params(event_of(*air.a, 0x33));
            ASSERT_EQ(ua.size(), 10u);
            ASSERT_EQ(ub.size(), 10u);
            EXPECT_EQ(hexs(Bytes(ua.begin(), ua.begin() + 6)), B_WIRE);
            EXPECT_EQ(le32(ua, 6), le32(ub, 6));
            EXPECT_LE(le32(ua, 6), 999999u);
            values.insert(h32(le32(ua, 6)));
            EXPECT_EQ(hexs(air.ask(*air.a, 0x042C, B_WIRE)), "00" + S(B_WIRE));
            EXPECT_EQ(hexs(air.ask(*air.b, 0x042C, A_WIRE)), "00" + S(A_WIRE));
        } else if (m == "passkey-both") {
            EXPECT_EQ(hexs(params(event_of(*air.a, 0x34))), B_WIRE);
            EXPECT_EQ(hexs(params(event_of(*air.b, 0x34))), A_WIRE);
            // No side shows a number, so the users agree on one. Equal entries are all that
            // counts.
            EXPECT_EQ(hexs(air.ask(*air.a, 0x042E, B_WIRE + h32(123456))), "00" + S(B_WIRE));
            EXPECT_EQ(hexs(air.ask(*air.b, 0x042E, A_WIRE + h32(123456))), "00" + S(A_WIRE));
        } else {
            bool a_shows = m == "passkey-a";
            Host& shows = a_shows ? *air.a : *air.b;
            // The showing side gets a Passkey Notification, the typing side a Passkey Request.
            // Names and addresses are chosen once here so that the checks below serve both
            // directions.
            Host& types = a_shows ? *air.b : *air.a;
            std::string shown_to = a_shows ? B_WIRE : A_WIRE, typed_for = a_shows ? A_WIRE : B_WIRE;
            Bytes n = params(event_of(shows, 0x3B));
            ASSERT_EQ(n.size(), 10u);
            EXPECT_EQ(hexs(Bytes(n.begin(), n.begin() + 6)), shown_to);
            EXPECT_EQ(hexs(params(event_of(types, 0x34))), typed_for);
            // Out of range first: refused, the request stays open.
            EXPECT_EQ(hexs(air.ask(types, 0x042E, typed_for + h32(1000000))), "12" + typed_for);
            EXPECT_EQ(hexs(air.ask(types, 0x042E, typed_for + h32(le32(n, 6)))), "00" + typed_for);
        }
        EXPECT_EQ(hexs(params(event_of(*air.b, 0x36))), "00" + S(A_WIRE));
        EXPECT_EQ(hexs(params(event_of(*air.a, 0x36))), "00" + S(B_WIRE));
        auto ka = key_of(*air.a, B_WIRE), kb = key_of(*air.b, A_WIRE);
        EXPECT_EQ(ka.first, kb.first);
        EXPECT_EQ(ka.second, k.key_type);
        EXPECT_EQ(kb.second, k.key_type);
        keys.insert(ka.first);
        EXPECT_EQ(hexs(params(event_of(*air.a, 0x06))), "00" + h16(ha));
        EXPECT_EQ(air.emu->control("1:event-count 0x06"), "ok 0");  // the responder's host is not told
        EXPECT_NE(air.emu->control("links").find("auth 1"), std::string::npos);
        EXPECT_NE(air.emu->control("1:links").find("auth 1"), std::string::npos);
        std::vector<std::string> rec = air.air_lines();
        // Cuts the side from the model's name: passkey-a becomes passkey. Names without a dash
        // stay whole.
        std::string want = "pair c0 02:EE:00:00:00:01 " + m.substr(0, m.find('-'));
        EXPECT_NE(std::find(rec.begin(), rec.end(), want), rec.end()) << want;
        char done[80];
        snprintf(done, sizeof done, "auth c0 02:EE:00:00:00:01 status 0x00 key 0x%02X", k.key_type);
        EXPECT_NE(std::find(rec.begin(), rec.end(), std::string(done)), rec.end()) << done;
        (void)hb;
    }
    // Neither keys nor values are constants.
    EXPECT_EQ(keys.size(), std::size(cases));
    EXPECT_GT(values.size(), 1u);
}

struct SspFail {
    const char* what;
    uint8_t status;
};

TEST(EmuSecurity, SimplePairingFailuresEndOnBothSides) {
    for (const SspFail& f :
         {SspFail{"reject-confirm", 0x05}, SspFail{"wrong-passkey", 0x05}, SspFail{"refuse-passkey", 0x05},
          SspFail{"refuse-iocap", 0x18}, SspFail{"both-type-differ", 0x05}}) {
        SCOPED_TRACE(f.what);
        Air air;
        ssp_on(air);
        auto [ha, hb] = air.connect();
        ASSERT_NE(ha, 0);
        std::string w = f.what;
        // This case needs its own path: B refuses when it is asked for its capabilities, so
        // ssp_start(), which expects an answer from B, cannot be used. The status 0x18 is the
        // reason B's host gave.
        if (w == "refuse-iocap") {
            EXPECT_EQ(air.status(*air.a, 0x0411, h16(ha)), 0);
            EXPECT_FALSE(event_of(*air.a, 0x17).empty());
            air.ask(*air.a, 0x040C, B_WIRE);
            EXPECT_FALSE(event_of(*air.a, 0x31).empty());
            EXPECT_EQ(hexs(air.ask(*air.a, 0x042B, B_WIRE + S("010001"))), "00" + S(B_WIRE));
            EXPECT_FALSE(event_of(*air.b, 0x31).empty());
            EXPECT_EQ(hexs(air.ask(*air.b, 0x0434, A_WIRE + S("18"))), "00" + S(A_WIRE));
        } else if (w == "reject-confirm") {
            ssp_start(air, ha, "010001", "010001");
            EXPECT_FALSE(event_of(*air.b, 0x33).empty());
            EXPECT_EQ(hexs(air.ask(*air.b, 0x042D, A_WIRE)), "00" + S(A_WIRE));
        } else if (w == "both-type-differ") {
            ssp_start(air, ha, "020001", "020001");
            air.ask(*air.a, 0x042E, B_WIRE + h32(111111));
            air.ask(*air.b, 0x042E, A_WIRE + h32(111112));
        } else {
            ssp_start(air, ha, "010001", "020001");
            Bytes n = params(event_of(*air.a, 0x3B));
            ASSERT_EQ(n.size(), 10u);
            EXPECT_FALSE(event_of(*air.b, 0x34).empty());
            // The modulo keeps the wrong value inside the valid range, 999999 becoming 0. The
            // failure then comes from the mismatch and not from the range check.
            if (w == "wrong-passkey")
                air.ask(*air.b, 0x042E, A_WIRE + h32((le32(n, 6) + 1) % 1000000));
            else
                EXPECT_EQ(hexs(air.ask(*air.b, 0x042F, A_WIRE)), "00" + S(A_WIRE));
        }
        char st[4];
        snprintf(st, sizeof st, "%02x", f.status);
        // Both ends hear that the pairing failed, with the same status, and the initiator's
        // authentication then ends with it too. No key is given out.
        EXPECT_EQ(hexs(params(event_of(*air.b, 0x36))), st + S(A_WIRE));
        EXPECT_EQ(hexs(params(event_of(*air.a, 0x36))), st + S(B_WIRE));
        EXPECT_EQ(hexs(params(event_of(*air.a, 0x06))), st + h16(ha));
        EXPECT_EQ(air.emu->control("event-count 0x18"), "ok 0");
        EXPECT_EQ(air.emu->control("1:event-count 0x18"), "ok 0");
        EXPECT_NE(air.emu->control("links").find("auth 0"), std::string::npos);
        // The pairing is over: a late answer is out of place.
        EXPECT_EQ(hexs(air.ask(*air.a, 0x042C, B_WIRE)), "0c" + S(B_WIRE));
        (void)hb;
    }
}

TEST(EmuSecurity, KnownKeysAuthenticateWithoutPairingAndDifferentOnesFail) {
    Air air;
    ssp_on(air);
    auto [ha, hb] = air.connect();
    ASSERT_NE(ha, 0);
    std::string k1 = just_works(air, ha);
    struct Case {
        const char* b_answer;  // key B's host gives, or "-" for its negative reply
        uint8_t status;
    };
    // Changes one hex digit of the key, so the two hosts hold keys that differ in a single byte.
    std::string other = k1;
    other[0] = other[0] == '0' ? '1' : '0';
    // The initiator offers the true key each time. B answers with the same one, with the altered
    // one, or says that it has none: success, 0x05 authentication failure and 0x06 key missing.
    for (const Case& c : {Case{"same", 0x00}, Case{"other", 0x05}, Case{"-", 0x06}}) {
        SCOPED_TRACE(c.b_answer);
        EXPECT_EQ(air.status(*air.a, 0x0411, h16(ha)), 0);
        EXPECT_FALSE(event_of(*air.a, 0x17).empty());
        EXPECT_EQ(air.status(*air.a, 0x0411, h16(ha)), 0x0C);  // one at a time
        EXPECT_EQ(hexs(air.ask(*air.a, 0x040B, B_WIRE + k1)), "00" + S(B_WIRE));
        // B is asked for its key after A has given one. If A refused, pairing would start instead.
        EXPECT_EQ(hexs(params(event_of(*air.b, 0x17))), A_WIRE);
        std::string b = c.b_answer;
        if (b == "-")
            EXPECT_EQ(hexs(air.ask(*air.b, 0x040C, A_WIRE)), "00" + S(A_WIRE));
        else
            EXPECT_EQ(hexs(air.ask(*air.b, 0x040B, A_WIRE + (b == "same" ? k1 : other))), "00" + S(A_WIRE));
        char st[4];
        snprintf(st, sizeof st, "%02x", c.status);
        EXPECT_EQ(hexs(params(event_of(*air.a, 0x06))), st + h16(ha));
    }
    EXPECT_EQ(air.emu->control("event-count 0x36"), "ok 1");  // only the first one paired
    // Pairing again makes another key.
    std::string k2 = just_works(air, ha);
    EXPECT_NE(k1, k2);
    // Replies nobody asked for.
    EXPECT_EQ(hexs(air.ask(*air.a, 0x040B, B_WIRE + k2)), "0c" + S(B_WIRE));
    // There is no link to this address, hence 0x02. The reply for B's address gets 0x0C, because
    // the link exists but no request is open.
    EXPECT_EQ(hexs(air.ask(*air.a, 0x040E, "665544332211")), "02665544332211");
    EXPECT_EQ(hexs(air.ask(*air.a, 0x042B, B_WIRE + S("03"))), "12");  // too short
    (void)hb;
}

struct PinCase {
    const char* pin_a;  // PIN Code Request Reply parameters after the address, or "-"
    const char* pin_b;
    uint8_t status;
};

TEST(EmuSecurity, PinPairingNeedsTheSamePinOnBothSides) {
    const std::string p0000 =
        "04"
        "30303030"
        "000000000000000000000000";
    const std::string p1234 =
        "04"
        "31323334"
        "000000000000000000000000";
    // Declares 3 digits although the field holds 4. Against 1234 it must fail, which shows that
    // the length takes part in the comparison.
    const std::string p123 =
        "03"
        "31323334"
        "000000000000000000000000";
    // The longest PIN, 16 bytes, fills the field without padding.
    const std::string long16 =
        "10"
        "3132333435363738393031323334353f";
    const PinCase cases[] = {
        {p0000.c_str(), p0000.c_str(), 0x00}, {long16.c_str(), long16.c_str(), 0x00},
        {p1234.c_str(), p0000.c_str(), 0x05}, {p1234.c_str(), p123.c_str(), 0x05},
        {"-", p0000.c_str(), 0x06},           {p0000.c_str(), "-", 0x06},
    };
    std::set<std::string> keys;
    for (const PinCase& k : cases) {
        SCOPED_TRACE(std::string(k.pin_a) + " / " + k.pin_b);
        Air air;  // neither host switched simple pairing on
        auto [ha, hb] = air.connect();
        ASSERT_NE(ha, 0);
        EXPECT_EQ(air.status(*air.a, 0x0411, h16(ha)), 0);
        EXPECT_FALSE(event_of(*air.a, 0x17).empty());
        air.ask(*air.a, 0x040C, B_WIRE);
        EXPECT_EQ(hexs(params(event_of(*air.a, 0x16))), B_WIRE);
        // When A has no PIN the pairing ends at once with 0x06, before B is asked.
        if (S(k.pin_a) == "-") {
            EXPECT_EQ(hexs(air.ask(*air.a, 0x040E, B_WIRE)), "00" + S(B_WIRE));
        } else {
            // A length of 0 is refused and the request stays open.
            EXPECT_EQ(hexs(air.ask(*air.a, 0x040D, B_WIRE + S("00") + std::string(32, '0'))),
                      "12" + S(B_WIRE));
            EXPECT_EQ(hexs(air.ask(*air.a, 0x040D, B_WIRE + S(k.pin_a))), "00" + S(B_WIRE));
            EXPECT_EQ(hexs(params(event_of(*air.b, 0x16))), A_WIRE);
            if (S(k.pin_b) == "-")
                air.ask(*air.b, 0x040E, A_WIRE);
            else
                air.ask(*air.b, 0x040D, A_WIRE + S(k.pin_b));
        }
        if (k.status == 0) {
            auto ka = key_of(*air.a, B_WIRE), kb = key_of(*air.b, A_WIRE);
            EXPECT_EQ(ka.first, kb.first);
            EXPECT_EQ(ka.second, 0);
            EXPECT_EQ(kb.second, 0);
            keys.insert(ka.first);
        }
        char st[4];
        snprintf(st, sizeof st, "%02x", k.status);
        EXPECT_EQ(hexs(params(event_of(*air.a, 0x06))), st + h16(ha));
        if (k.status) {
            EXPECT_EQ(air.emu->control("event-count 0x18"), "ok 0");
        }
        // Simple Pairing Complete does not belong to pairing with a PIN.
        EXPECT_EQ(air.emu->control("event-count 0x36"), "ok 0");
        (void)hb;
    }
    // Two of the cases succeed, and their keys must differ.
    EXPECT_EQ(keys.size(), 2u);
}

TEST(EmuSecurity, UnansweredRequestsTimeOutWithLmpResponseTimeout) {
    // The name gives the side that stays silent and the request it leaves open. The steps before
    // that request are carried out normally, so the timeout is tested at different stages.
    for (const char* who : {"b-iocap", "b-pin", "a-linkkey", "b-confirm"}) {
        SCOPED_TRACE(who);
        Air air({"--lmp-timeout", "2000"});  // 200 ms at scale 10
        std::string w = who;
        bool ssp = w != "b-pin";
        if (ssp) ssp_on(air);
        auto [ha, hb] = air.connect();
        ASSERT_NE(ha, 0);
        auto t0 = std::chrono::steady_clock::now();
        if (w == "b-confirm") {
            ssp_start(air, ha, "030000", "030000");
            EXPECT_FALSE(event_of(*air.a, 0x33).empty());
            air.ask(*air.a, 0x042C, B_WIRE);
        } else {
            EXPECT_EQ(air.status(*air.a, 0x0411, h16(ha)), 0);
            EXPECT_FALSE(event_of(*air.a, 0x17).empty());
        }
        if (w != "a-linkkey" && w != "b-confirm") {
            air.ask(*air.a, 0x040C, B_WIRE);
            if (w == "b-pin") {
                EXPECT_FALSE(event_of(*air.a, 0x16).empty());
                air.ask(*air.a, 0x040D, B_WIRE + S("0430303030") + std::string(24, '0'));
                EXPECT_FALSE(event_of(*air.b, 0x16).empty());
            } else {
                EXPECT_FALSE(event_of(*air.a, 0x31).empty());
                air.ask(*air.a, 0x042B, B_WIRE + S("030000"));
                EXPECT_FALSE(event_of(*air.b, 0x31).empty());
            }
        }
        // Simple Pairing Complete is expected just when the pairing had reached the simple pairing
        // stage. The other two cases report the timeout 0x22 in Authentication Complete alone.
        bool ssp_phase = w == "b-iocap" || w == "b-confirm";
        if (ssp_phase) {
            EXPECT_EQ(hexs(params(event_of(*air.a, 0x36, 5000ms))), "22" + S(B_WIRE));
            EXPECT_EQ(hexs(params(event_of(*air.b, 0x36))), "22" + S(A_WIRE));
        }
        EXPECT_EQ(hexs(params(event_of(*air.a, 0x06, 5000ms))), "22" + h16(ha));
        EXPECT_GE(ms_since(t0),
                  150u);  // not before the time-out: 2000 ms scaled by 10, from the last request
        if (!ssp_phase) {
            EXPECT_EQ(air.emu->control("event-count 0x36"), "ok 0");
        }
        (void)hb;
    }
}

TEST(EmuSecurity, AuthenticationEnablePairsBeforeConnectionComplete) {
    for (bool same_pin : {true, false}) {
        SCOPED_TRACE(same_pin);
        Air air;
        // With Authentication Enable set, the controller authenticates during connection set-up.
        // The Encryption Mode written next asks for encryption in the same step.
        EXPECT_EQ(hexs(air.ask(*air.a, 0x0C20, "01")), "00");
        EXPECT_EQ(hexs(air.ask(*air.a, 0x0C22, "01")), "00");
        EXPECT_EQ(hexs(air.ask(*air.b, 0x0C1A, "02")), "00");
        EXPECT_EQ(air.status(*air.a, 0x0405,
                             std::string(B_WIRE) + "18cc01000000"
                                                   "01"),
                  0);
        EXPECT_FALSE(event_of(*air.b, 0x04).empty());
        EXPECT_EQ(air.status(*air.b, 0x0409, std::string(A_WIRE) + "01"), 0);
        // B has accepted, but A is asked for a key first. Connection Complete is held back until
        // this is settled, as the next check shows on both sides.
        EXPECT_EQ(hexs(params(event_of(*air.a, 0x17))), B_WIRE);
        EXPECT_EQ(air.emu->control("all:event-count 0x03"), "ok 0 | 0");  // no link yet on either side
        air.ask(*air.a, 0x040C, B_WIRE);
        EXPECT_FALSE(event_of(*air.a, 0x16).empty());
        air.ask(*air.a, 0x040D, B_WIRE + S("0431323334") + std::string(24, '0'));
        EXPECT_EQ(hexs(params(event_of(*air.b, 0x16))), A_WIRE);
        air.ask(*air.b, 0x040D, A_WIRE + S(same_pin ? "0431323334" : "0431323335") + std::string(24, '0'));
        Bytes ca = params(event_of(*air.a, 0x03)), cb = params(event_of(*air.b, 0x03));
        ASSERT_EQ(ca.size(), 11u);
        ASSERT_EQ(cb.size(), 11u);
        if (same_pin) {
            EXPECT_EQ(ca[0], 0);
            EXPECT_EQ(cb[0], 0);
            EXPECT_EQ(ca[10], 1);  // encrypted at once: Write Encryption Mode 1
            EXPECT_EQ(cb[10], 1);
            EXPECT_EQ(air.emu->control("event-count 0x18"), "ok 1");
            std::string l = air.emu->control("links");
            EXPECT_NE(l.find("encrypt 1"), std::string::npos) << l;
            EXPECT_NE(l.find("auth 1"), std::string::npos) << l;
        } else {
            // A failed authentication turns into a failed connection: status 0x05, handle 0 and no
            // link left on either side.
            EXPECT_EQ(hexs(ca), "050000" + S(B_WIRE) + "0100");
            EXPECT_EQ(hexs(cb), "050000" + S(A_WIRE) + "0100");
            EXPECT_EQ(air.emu->control("all:link-count"), "ok 0 | 0");
        }
        // A's host did not request an authentication, so it hears the outcome through Connection
        // Complete and not through Authentication Complete.
        EXPECT_EQ(air.emu->control("event-count 0x06"), "ok 0");
    }
}

TEST(EmuSecurity, LinkKeyChangeRefreshAndRoleSwitchOnEncryptedLinks) {
    for (bool pause : {true, false}) {
        SCOPED_TRACE(pause);
        // The option decides whether the controllers can pause encryption, which changes what
        // happens to keys and roles on an encrypted link.
        Air air({"--pause-encryption", pause ? "on" : "off"});
        ssp_on(air);
        auto [ha, hb] = air.connect();
        ASSERT_NE(ha, 0);
        EXPECT_EQ(air.status(*air.a, 0x0415, h16(ha)), 0x0C);  // not authenticated yet
        EXPECT_EQ(air.status(*air.a, 0x0C53, h16(ha)), 0x0C);  // not encrypted
        std::string k1 = just_works(air, ha);
        EXPECT_EQ(air.status(*air.a, 0x0413, h16(ha) + "01"), 0);
        EXPECT_FALSE(event_of(*air.a, 0x08).empty());
        EXPECT_FALSE(event_of(*air.b, 0x08).empty());
        // Changing the link key needs an authenticated link, as the refusal above shows. Both
        // sides receive a new key of type 6, a changed combination key.
        EXPECT_EQ(air.status(*air.a, 0x0415, h16(ha)), 0);
        auto ka = key_of(*air.a, B_WIRE), kb = key_of(*air.b, A_WIRE);
        EXPECT_EQ(ka.first, kb.first);
        EXPECT_NE(ka.first, k1);
        EXPECT_EQ(ka.second, 6);
        EXPECT_EQ(kb.second, 6);
        EXPECT_EQ(hexs(params(event_of(*air.a, 0x09))), "00" + h16(ha));
        // With pausing, the new key is taken into use at once and both hosts hear an encryption
        // refresh. Without it there is no such event after the change.
        if (pause) {
            EXPECT_EQ(hexs(params(event_of(*air.a, 0x30))), "00" + h16(ha));
            EXPECT_EQ(hexs(params(event_of(*air.b, 0x30))), "00" + h16(hb));
        } else {
            EXPECT_EQ(air.emu->control("all:event-count 0x30"), "ok 0 | 0");
        }
        EXPECT_EQ(air.status(*air.b, 0x0C53, h16(hb)), 0);
        EXPECT_EQ(hexs(params(event_of(*air.b, 0x30))), "00" + h16(hb));
        EXPECT_EQ(hexs(params(event_of(*air.a, 0x30))), "00" + h16(ha));
        EXPECT_EQ(hexs(air.ask(*air.a, 0x080D, h16(ha) + "0100")), "00" + h16(ha));
        EXPECT_EQ(air.status(*air.a, 0x080B, std::string(B_WIRE) + "01"), 0);
        if (pause) {
            EXPECT_EQ(hexs(params(event_of(*air.a, 0x12))), "00" + S(B_WIRE) + "01");
            EXPECT_EQ(hexs(params(event_of(*air.b, 0x12))), "00" + S(A_WIRE) + "00");
        } else {
            // Without pausing, the role cannot change under encryption. The status is 0x25, the
            // role stays master, 00, and B hears nothing.
            EXPECT_EQ(hexs(params(event_of(*air.a, 0x12))), "25" + S(B_WIRE) + "00");
            EXPECT_EQ(air.emu->control("1:event-count 0x12"), "ok 0");
            EXPECT_NE(air.emu->control("links").find("role master"), std::string::npos);
            // Encryption off first, then the switch goes through.
            EXPECT_EQ(air.status(*air.a, 0x0413, h16(ha) + "00"), 0);
            EXPECT_FALSE(event_of(*air.a, 0x08).empty());
            EXPECT_EQ(air.status(*air.a, 0x080B, std::string(B_WIRE) + "01"), 0);
            EXPECT_EQ(hexs(params(event_of(*air.a, 0x12))), "00" + S(B_WIRE) + "01");
        }
    }
}

// Out-of-band data works only while it is current: every read makes new values, so the data from
// B's first read is already out of date.
TEST(EmuSecurity, OutOfBandDataMustBeTheOtherControllersOwn) {
    for (bool right : {true, false}) {
        SCOPED_TRACE(right);
        Air air;
        ssp_on(air);
        auto [ha, hb] = air.connect();
        ASSERT_NE(ha, 0);
        Bytes oob = air.ask(*air.b, 0x0C57);
        // Status and two 16-byte values, 33 bytes in all. The second read replaces them.
        ASSERT_EQ(oob.size(), 33u);
        EXPECT_EQ(oob[0], 0);
        Bytes again = air.ask(*air.b, 0x0C57);
        EXPECT_NE(hexs(again), hexs(oob));  // new values at every read
        std::string cr = hexs(Bytes(again.begin() + 1, again.end()));
        // The failing case uses real data from the right controller, but from the earlier read, so
        // the test covers staleness and not just random bytes.
        if (!right) cr = hexs(Bytes(oob.begin() + 1, oob.end()));
        // A's second byte says that it holds data for B, so A is asked for it. The pairing then
        // needs no confirmation on either side.
        ssp_start(air, ha, "010100", "010000");
        EXPECT_EQ(hexs(params(event_of(*air.a, 0x35))), B_WIRE);
        EXPECT_EQ(hexs(air.ask(*air.a, 0x0430, B_WIRE + cr)), "00" + S(B_WIRE));
        EXPECT_EQ(air.emu->control("1:event-count 0x35"), "ok 0");  // B said it has none
        EXPECT_EQ(air.emu->control("all:event-count 0x33"), "ok 0 | 0");
        EXPECT_EQ(hexs(params(event_of(*air.a, 0x36))), (right ? "00" : "05") + S(B_WIRE));
        if (right) {
            EXPECT_EQ(key_of(*air.a, B_WIRE).second, 5);
        }
        EXPECT_EQ(hexs(params(event_of(*air.a, 0x06))), (right ? "00" : "05") + h16(ha));
        (void)hb;
    }
}

TEST(EmuSecurity, KeypressNotificationsAndRemoteHostFeatures) {
    Air air;
    ssp_on(air);
    auto [ha, hb] = air.connect();
    ASSERT_NE(ha, 0);
    // Status, page 1, highest page 1, then the features. The lowest bit follows the host's simple
    // pairing setting, so it turns to 0 after the next write.
    EXPECT_EQ(hexs(air.ask(*air.a, 0x1004, "01")),
              "000101"
              "0100000000000000");
    EXPECT_EQ(hexs(air.ask(*air.a, 0x0C56, "00")), "00");
    EXPECT_EQ(hexs(air.ask(*air.a, 0x1004, "01")),
              "000101"
              "0000000000000000");
    // Page 0 describes the controller and does not change with the host's setting.
    EXPECT_EQ(hexs(air.ask(*air.a, 0x1004, "00")),
              "000001"
              "fffe8ffe9bff5983");
    EXPECT_EQ(hexs(air.ask(*air.a, 0x0C56, "01")), "00");
    EXPECT_EQ(air.status(*air.a, 0x041C, h16(ha) + "01"), 0);
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x23))), "00" + h16(ha) +
                                                        "0101"
                                                        "0100000000000000");
    EXPECT_EQ(air.status(*air.a, 0x0419, std::string(B_WIRE) + "01000000"), 0);
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x3D))), std::string(B_WIRE) + "0100000000000000");
    EXPECT_FALSE(event_of(*air.a, 0x07).empty());
    // No passkey is being typed yet, so the notification is refused. It is accepted once B has
    // received its passkey request.
    EXPECT_EQ(hexs(air.ask(*air.b, 0x0C60, std::string(A_WIRE) + "00")), "0c" + S(A_WIRE));
    ssp_start(air, ha, "010001", "020000");
    EXPECT_FALSE(event_of(*air.b, 0x34).empty());
    for (const char* t : {"00", "01", "04"}) {
        EXPECT_EQ(hexs(air.ask(*air.b, 0x0C60, std::string(A_WIRE) + t)), "00" + S(A_WIRE));
        EXPECT_EQ(hexs(params(event_of(*air.a, 0x3C))), B_WIRE + S(t));
    }
    EXPECT_EQ(hexs(air.ask(*air.a, 0x1804, "02")), "12");
    EXPECT_EQ(hexs(air.ask(*air.a, 0x1804, "01")), "00");
    (void)hb;
}

TEST(EmuSecurity, HostlessPeerPairsAsItsDescriptionSays) {
    Air air({"--peer", "addr=00:11:22:33:44:55,io=1,auth=1", "--lmp-timeout", "2000"});
    const std::string P = "554433221100";
    EXPECT_EQ(hexs(air.ask(*air.a, 0x0C56, "01")), "00");
    EXPECT_EQ(air.status(*air.a, 0x0405,
                         P + "18cc01000000"
                             "01"),
              0);
    Bytes c = params(event_of(*air.a, 0x03));
    ASSERT_EQ(c.size(), 11u);
    uint16_t h = le16(c, 1);
    // Starts an authentication, refuses the key and gives A's capabilities. The peer answers for
    // itself, so the caller goes on with the events at A.
    auto begin = [&](const std::string& caps) {
        EXPECT_EQ(air.status(*air.a, 0x0411, h16(h)), 0);
        EXPECT_FALSE(event_of(*air.a, 0x17).empty());
        air.ask(*air.a, 0x040C, P);
        EXPECT_FALSE(event_of(*air.a, 0x31).empty());
        air.ask(*air.a, 0x042B, P + caps);
    };
    // Numeric comparison: the peer confirms by itself.
    begin("010001");
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x32))), P + "010001");
    EXPECT_FALSE(event_of(*air.a, 0x33).empty());
    air.ask(*air.a, 0x042C, P);
    // One confirmation from A is enough, because a peer with answer=yes confirms without being
    // asked through a host.
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x36))), "00" + P);
    auto k = key_of(*air.a, P);
    EXPECT_EQ(k.second, 5);
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x06))), "00" + h16(h));
    // It remembers the key.
    EXPECT_EQ(air.status(*air.a, 0x0411, h16(h)), 0);
    EXPECT_FALSE(event_of(*air.a, 0x17).empty());
    // The peer stored the key from the pairing and compares it with the one A gives now.
    air.ask(*air.a, 0x040B, P + k.first);
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x06))), "00" + h16(h));
    // Forgotten: key missing; then it refuses to pair.
    EXPECT_EQ(air.emu->control("peer-set 0 forget=1,answer=no"), "ok");
    EXPECT_EQ(air.status(*air.a, 0x0411, h16(h)), 0);
    EXPECT_FALSE(event_of(*air.a, 0x17).empty());
    air.ask(*air.a, 0x040B, P + k.first);
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x06))), "06" + h16(h));
    begin("010001");
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x36))), "18" + P);
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x06))), "18" + h16(h));
    // Keyboard: it types what A shows.
    EXPECT_EQ(air.emu->control("peer-set 0 answer=yes,io=2,auth=0"), "ok");
    // A can display and the peer now has a keyboard, so A shows the passkey and the peer enters
    // that same number.
    begin("000001");
    EXPECT_FALSE(event_of(*air.a, 0x3B).empty());
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x36))), "00" + P);
    EXPECT_EQ(key_of(*air.a, P).second, 5);
    EXPECT_FALSE(event_of(*air.a, 0x06).empty());
    // A typed passkey that A cannot match.
    EXPECT_EQ(air.emu->control("peer-set 0 passkey=999999"), "ok");
    EXPECT_EQ(air.emu->control("peer-set 0 passkey=1000000"), "err bad passkey (0..999999 or auto)");
    begin("000001");
    Bytes n = params(event_of(*air.a, 0x3B));
    // The peer types 999999 whatever is shown. The shown number is random, so the rare case in
    // which it is that very value has to count as a success.
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x36))), (le32(n, 6) == 999999 ? "00" : "05") + P);
    EXPECT_FALSE(event_of(*air.a, 0x06).empty());
    // Legacy: its PIN.
    EXPECT_EQ(air.emu->control("peer-set 0 ssp=0,pin=1234"), "ok");
    for (const char* pin : {"31323334", "30303030"}) {
        EXPECT_EQ(air.status(*air.a, 0x0411, h16(h)), 0);
        EXPECT_FALSE(event_of(*air.a, 0x17).empty());
        air.ask(*air.a, 0x040C, P);
        EXPECT_FALSE(event_of(*air.a, 0x16).empty());
        air.ask(*air.a, 0x040D, P + "04" + pin + std::string(24, '0'));
        // The peer's PIN is 1234, so the first round must give a key and the second must fail with
        // 0x05.
        bool ok = S(pin) == "31323334";
        if (ok) {
            EXPECT_EQ(key_of(*air.a, P).second, 0);
        }
        EXPECT_EQ(hexs(params(event_of(*air.a, 0x06))), (ok ? "00" : "05") + h16(h));
    }
    // Silent: the LMP response time-out.
    EXPECT_EQ(air.emu->control("peer-set 0 answer=silent"), "ok");
    EXPECT_EQ(air.status(*air.a, 0x0411, h16(h)), 0);
    EXPECT_FALSE(event_of(*air.a, 0x17).empty());
    air.ask(*air.a, 0x040C, P);
    EXPECT_FALSE(event_of(*air.a, 0x16).empty());
    air.ask(*air.a, 0x040D, P + "0431323334" + std::string(24, '0'));
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x06, 5000ms))), "22" + h16(h));
    EXPECT_EQ(air.emu->control("peer-set 0 answer=maybe"), "err bad answer (yes, no or silent)");
    EXPECT_EQ(air.emu->control("peer-set 0 pin=12345678901234567"), "err bad pin (1..16 bytes, or -)");
}

TEST(EmuSecurity, CapturesOfPairingsDecodeInTsharkAndBtmon) {
    Air air;
    ssp_on(air);
    auto [ha, hb] = air.connect();
    ASSERT_NE(ha, 0);
    EXPECT_EQ(air.status(*air.a, 0x0419, std::string(B_WIRE) + "01000000"), 0);
    EXPECT_FALSE(event_of(*air.a, 0x07).empty());
    just_works(air, ha);
    // Pairs a second time on the same link, now with a passkey, so that the passkey and keypress
    // events are in the capture too.
    ssp_start(air, ha, "010001", "020000");
    Bytes n = params(event_of(*air.a, 0x3B));
    EXPECT_FALSE(event_of(*air.b, 0x34).empty());
    air.ask(*air.b, 0x0C60, std::string(A_WIRE) + "01");
    air.ask(*air.b, 0x042E, A_WIRE + h32(le32(n, 6)));
    EXPECT_FALSE(event_of(*air.a, 0x06).empty());
    EXPECT_EQ(air.status(*air.a, 0x0413, h16(ha) + "01"), 0);
    EXPECT_FALSE(event_of(*air.a, 0x08).empty());
    EXPECT_EQ(air.status(*air.a, 0x0415, h16(ha)), 0);
    EXPECT_FALSE(event_of(*air.a, 0x30).empty());
    EXPECT_EQ(air.status(*air.a, 0x0C53, h16(ha)), 0);
    EXPECT_FALSE(event_of(*air.b, 0x30).empty());
    // Legacy pairing after the hosts switch simple pairing off.
    for (Host* h : {air.a.get(), air.b.get()}) air.ask(*h, 0x0C56, "00");
    EXPECT_EQ(air.status(*air.a, 0x0411, h16(ha)), 0);
    EXPECT_FALSE(event_of(*air.a, 0x17).empty());
    air.ask(*air.a, 0x040C, B_WIRE);
    EXPECT_FALSE(event_of(*air.a, 0x16).empty());
    air.ask(*air.a, 0x040D, B_WIRE + S("0430303030") + std::string(24, '0'));
    EXPECT_FALSE(event_of(*air.b, 0x16).empty());
    air.ask(*air.b, 0x040D, A_WIRE + S("0430303030") + std::string(24, '0'));
    EXPECT_FALSE(event_of(*air.a, 0x06).empty());
    EXPECT_EQ(air.emu->control("quit"), "ok");
    int code;
    ASSERT_TRUE(air.emu->proc->wait_exit(5s, &code));
    for (int i = 0; i < 2; i++) {
        std::string snoop = air.emu->root.path() + "/c" + std::to_string(i) + ".snoop";
        std::string out;
        e2e::run(air.emu->root,
                 {"/usr/bin/tshark", "-r", snoop, "-T", "fields", "-e", "frame.number", "-e",
                  "bthci_evt.code", "-e", "_ws.malformed", "-e", "_ws.expert.message"},
                 &out);
        EXPECT_EQ(out.find("alformed"), std::string::npos) << out;
        // Codes that must occur at the initiator. The list for B is shorter: B is not asked for a
        // link key here and does not hear Authentication Complete.
        const std::vector<const char*> want0 = {"0x17", "0x31", "0x32", "0x33", "0x36", "0x18", "0x06",
                                                "0x3b", "0x3c", "0x09", "0x30", "0x16", "0x3d"};
        const std::vector<const char*> want1 = {"0x31", "0x32", "0x33", "0x36",
                                                "0x18", "0x34", "0x30", "0x16"};
        for (const char* c : i == 0 ? want0 : want1)
            EXPECT_NE(out.find(std::string("\t") + c + "\t"), std::string::npos) << i << " " << c << "\n"
                                                                                 << out;
        std::string mon;
        e2e::run(air.emu->root, {"/usr/bin/btmon", "-r", snoop}, &mon);
        for (const char* t : {"Link Key Notification", "IO Capability Response", "Simple Pairing Complete",
                              "PIN Code Request"})
            EXPECT_NE(mon.find(t), std::string::npos) << t;
        EXPECT_EQ(mon.find("invalid packet size"), std::string::npos) << mon;
        EXPECT_EQ(mon.find("Malformed"), std::string::npos);
    }
    (void)hb;
}

TEST(EmuSecurity, ControllerWithoutSimplePairingPairsWithAPin) {
    Air air({"--ssp", "off"});
    // The write itself is accepted, but the mode takes effect just when the controller has the
    // feature, so the pairing below asks for a PIN.
    ssp_on(air);  // the hosts want it, the controllers cannot
    Bytes f = air.ask(*air.a, 0x1003);
    ASSERT_EQ(f.size(), 9u);
    // Index 7 is feature byte 6, since the status comes first. Bit 3 of that byte is Secure Simple
    // Pairing.
    EXPECT_EQ(f[7] & 0x08, 0);
    auto [ha, hb] = air.connect();
    ASSERT_NE(ha, 0);
    EXPECT_EQ(air.status(*air.a, 0x0411, h16(ha)), 0);
    EXPECT_FALSE(event_of(*air.a, 0x17).empty());
    air.ask(*air.a, 0x040C, B_WIRE);
    EXPECT_EQ(hexs(params(event_of(*air.a, 0x16))), B_WIRE);
    EXPECT_EQ(air.emu->control("event-count 0x31"), "ok 0");
    (void)hb;
}

TEST(EmuSecurity, PairingsEndWithTheirLinkOrPage) {
    {
        SCOPED_TRACE("disconnect");
        Air air;
        auto [ha, hb] = air.connect();
        ASSERT_NE(ha, 0);
        EXPECT_EQ(air.status(*air.a, 0x0411, h16(ha)), 0);
        EXPECT_FALSE(event_of(*air.a, 0x17).empty());
        // B disconnects while A's host still has a key request open. A hears the disconnection and
        // no Authentication Complete, and its late reply finds no link any more, 0x02.
        EXPECT_EQ(air.status(*air.b, 0x0406, h16(hb) + "13"), 0);
        EXPECT_EQ(hexs(params(event_of(*air.a, 0x05))), "00" + h16(ha) + "13");
        EXPECT_EQ(air.emu->control("event-count 0x06"), "ok 0");
        EXPECT_EQ(hexs(air.ask(*air.a, 0x040C, B_WIRE)), "02" + S(B_WIRE));
        std::vector<std::string> rec = air.air_lines();
        EXPECT_NE(std::find(rec.begin(), rec.end(), "auth c0 02:EE:00:00:00:01 gone"), rec.end());
    }
    {
        SCOPED_TRACE("cancel during authentication at connection");
        Air air;
        EXPECT_EQ(hexs(air.ask(*air.b, 0x0C20, "01")), "00");  // the paged side authenticates
        ssp_on(air);
        EXPECT_EQ(hexs(air.ask(*air.b, 0x0C1A, "02")), "00");
        EXPECT_EQ(air.status(*air.a, 0x0405,
                             std::string(B_WIRE) + "18cc01000000"
                                                   "01"),
                  0);
        EXPECT_FALSE(event_of(*air.b, 0x04).empty());
        EXPECT_EQ(air.status(*air.b, 0x0409, std::string(A_WIRE) + "01"), 0);
        // The paged side has Authentication Enable set, so B starts the authentication and is
        // asked for the key first. The roles of the two ends are swapped compared with the other
        // tests.
        EXPECT_EQ(hexs(params(event_of(*air.b, 0x17))), A_WIRE);
        air.ask(*air.b, 0x040C, A_WIRE);
        EXPECT_FALSE(event_of(*air.b, 0x31).empty());
        air.ask(*air.b, 0x042B, A_WIRE + S("030000"));
        EXPECT_EQ(hexs(params(event_of(*air.a, 0x32))), B_WIRE + S("030000"));
        EXPECT_FALSE(event_of(*air.a, 0x31).empty());
        // The connection does not exist yet for the hosts, so A can still cancel its page. Both
        // ends get Connection Complete with 0x02, and the half-finished pairing goes with it.
        EXPECT_EQ(hexs(air.ask(*air.a, 0x0408, B_WIRE)), "00" + S(B_WIRE));
        EXPECT_EQ(hexs(params(event_of(*air.a, 0x03))), "020000" + S(B_WIRE) + "0100");
        EXPECT_EQ(hexs(params(event_of(*air.b, 0x03))), "020000" + S(A_WIRE) + "0100");
        EXPECT_EQ(air.emu->control("all:link-count"), "ok 0 | 0");
    }
    {
        SCOPED_TRACE("simple pairing at connection");
        Air air;
        EXPECT_EQ(hexs(air.ask(*air.a, 0x0C20, "01")), "00");
        ssp_on(air);
        EXPECT_EQ(hexs(air.ask(*air.b, 0x0C1A, "02")), "00");
        EXPECT_EQ(air.status(*air.a, 0x0405,
                             std::string(B_WIRE) + "18cc01000000"
                                                   "01"),
                  0);
        EXPECT_FALSE(event_of(*air.b, 0x04).empty());
        EXPECT_EQ(air.status(*air.b, 0x0409, std::string(A_WIRE) + "01"), 0);
        EXPECT_FALSE(event_of(*air.a, 0x17).empty());
        air.ask(*air.a, 0x040C, B_WIRE);
        EXPECT_FALSE(event_of(*air.a, 0x31).empty());
        air.ask(*air.a, 0x042B, B_WIRE + S("030000"));
        EXPECT_FALSE(event_of(*air.b, 0x31).empty());
        air.ask(*air.b, 0x042B, A_WIRE + S("030000"));
        EXPECT_FALSE(event_of(*air.b, 0x33).empty());
        EXPECT_FALSE(event_of(*air.a, 0x33).empty());
        air.ask(*air.b, 0x042C, A_WIRE);
        air.ask(*air.a, 0x042C, B_WIRE);
        auto ka = key_of(*air.a, B_WIRE), kb = key_of(*air.b, A_WIRE);
        EXPECT_EQ(ka.first, kb.first);
        Bytes ca = params(event_of(*air.a, 0x03)), cb = params(event_of(*air.b, 0x03));
        ASSERT_EQ(ca.size(), 11u);
        ASSERT_EQ(cb.size(), 11u);
        EXPECT_EQ(ca[0], 0);
        EXPECT_EQ(ca[10], 0);  // Write Encryption Mode left at 0
        // The link came up with its authentication done, at the paged end as well, although B's
        // host did not ask for it.
        EXPECT_NE(air.emu->control("1:links").find("auth 1"), std::string::npos);
    }
}

TEST(EmuSecurity, DebugModeOnEitherHostMakesADebugKey) {
    for (int who = 0; who < 2; who++) {
        SCOPED_TRACE(who);
        Air air;
        ssp_on(air);
        // One host in debug mode is enough: both sides get key type 3, the debug combination key,
        // in place of the type that numeric comparison normally gives.
        EXPECT_EQ(hexs(air.ask(who ? *air.b : *air.a, 0x1804, "01")), "00");
        auto [ha, hb] = air.connect();
        ASSERT_NE(ha, 0);
        ssp_start(air, ha, "010001", "010001");
        EXPECT_FALSE(event_of(*air.b, 0x33).empty());
        EXPECT_FALSE(event_of(*air.a, 0x33).empty());
        air.ask(*air.b, 0x042C, A_WIRE);
        air.ask(*air.a, 0x042C, B_WIRE);
        EXPECT_EQ(key_of(*air.a, B_WIRE).second, 3);
        EXPECT_EQ(key_of(*air.b, A_WIRE).second, 3);
        (void)hb;
    }
}

// ---- ACL loss switch ---------------------------------------------------------------------------

// Sends count one-byte-numbered packets from a to b, one credit at a time: the numbers b got.
std::vector<int> send_numbered(Air& air, Host& from, Host& to, uint16_t h, int count) {
    std::vector<int> got;
    for (int i = 1; i <= count; i++) {
        // Builds 12 data bytes: an L2CAP header for 8 bytes on channel 0x0040, the packet's
        // number, and filler. The number is one byte, so count must not exceed 255.
        char d[64];
        snprintf(d, sizeof d,
                 "0800"
                 "4000"
                 "%02x112233445566ee",
                 i);
        from.send_hex(acl(h, d));
        // Waiting for the credit after each packet keeps the buffers from overflowing, so a gap in
        // the numbers can come just from the loss switch.
        EXPECT_FALSE(event_of(from, 0x13).empty()) << i;  // completed whether it arrived or not
    }
    // Everything delivered was queued before its completion.
    for (;;) {
        // Reads until 300 ms pass without a packet, since the number of arrivals is what the test
        // wants to find out.
        Bytes p = to.packet(300ms);
        if (p.empty()) break;
        // After the type byte, 4 header bytes and 4 L2CAP bytes the number is at index 9. Events
        // and packets of another size are passed over.
        if (p[0] == 2 && p.size() == 5 + 12) got.push_back(p[9]);
    }
    (void)air;
    return got;
}

TEST(EmuAclLoss, ChosenPacketsAreDroppedInOneDirectionOnly) {
    Air air({"--acl-loss", "nth 2,4"});
    auto [ha, hb] = air.connect();
    ASSERT_NE(ha, 0);
    EXPECT_EQ(send_numbered(air, *air.a, *air.b, ha, 5), (std::vector<int>{1, 3, 5}));
    // Dropped packets count as sent. The sender got its credit for them, and the loss itself is
    // visible in the counter and the air record alone.
    EXPECT_EQ(air.emu->control("acl-loss"), "ok sent 5 dropped 2 corrupted 0");
    std::vector<std::string> rec = air.air_lines();
    EXPECT_NE(std::find(rec.begin(), rec.end(), "acl-drop c0 " + std::to_string(ha) + " 2"), rec.end());
    EXPECT_NE(std::find(rec.begin(), rec.end(), "acl-drop c0 " + std::to_string(ha) + " 4"), rec.end());
    // Given before the controllers it is each one's, counted on its own.
    EXPECT_EQ(send_numbered(air, *air.b, *air.a, hb, 5), (std::vector<int>{1, 3, 5}));
    // Off in one direction; the other keeps counting (6, 7, 8 are not chosen).
    EXPECT_EQ(air.emu->control("0:acl-loss off"), "ok");
    EXPECT_EQ(send_numbered(air, *air.a, *air.b, ha, 3), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(send_numbered(air, *air.b, *air.a, hb, 3), (std::vector<int>{1, 2, 3}));
    // 5 + 3 packets were sent by B. Numbers 6 to 8 are not on the list, so the two drops are still
    // those of the first round.
    EXPECT_EQ(air.emu->control("1:acl-loss"), "ok sent 8 dropped 2 corrupted 0");
    // Set at run time: counting starts again.
    EXPECT_EQ(air.emu->control("1:acl-loss nth 1"), "ok");
    EXPECT_EQ(send_numbered(air, *air.b, *air.a, hb, 3), (std::vector<int>{2, 3}));
    EXPECT_EQ(send_numbered(air, *air.a, *air.b, ha, 3), (std::vector<int>{1, 2, 3}));
    for (const char* bad :
         {"acl-loss drop 101", "acl-loss nth 0", "acl-loss seed", "acl-loss jitter 3", "acl-loss nth 1,x"})
        EXPECT_EQ(air.emu->control(bad).substr(0, 3), "err") << bad;
}

TEST(EmuAclLoss, RandomLossFollowsTheSeed) {
    Air air;
    auto [ha, hb] = air.connect();
    ASSERT_NE(ha, 0);
    EXPECT_EQ(air.emu->control("acl-loss drop 30 seed 7"), "ok");
    std::vector<int> first = send_numbered(air, *air.a, *air.b, ha, 40);
    // With 30 percent loss about 28 of the 40 packets arrive. The wide bounds show that some are
    // lost and some get through, whatever pattern the seed gives.
    EXPECT_GT(first.size(), 10u);
    EXPECT_LT(first.size(), 39u);
    // The same seed starts the same sequence again, so the same packets must be lost. This is what
    // makes a failure under random loss repeatable.
    EXPECT_EQ(air.emu->control("acl-loss drop 30 seed 7"), "ok");
    EXPECT_EQ(send_numbered(air, *air.a, *air.b, ha, 40), first);
    EXPECT_EQ(air.emu->control("acl-loss drop 30 seed 8"), "ok");
    EXPECT_NE(send_numbered(air, *air.a, *air.b, ha, 40), first);
    EXPECT_EQ(air.emu->control("acl-loss drop 100"), "ok");
    EXPECT_TRUE(send_numbered(air, *air.a, *air.b, ha, 3).empty());
    (void)hb;
}

TEST(EmuAclLoss, CorruptedPacketsArriveWithOneByteChangedAfterTheHeader) {
    Air air;
    auto [ha, hb] = air.connect();
    ASSERT_NE(ha, 0);
    EXPECT_EQ(air.emu->control("acl-loss corrupt 100 seed 3"), "ok");
    const std::string payload = "0800400001112233445566ee";
    Bytes sent = hex(payload);
    std::set<size_t> offsets;
    for (int i = 0; i < 12; i++) {
        air.a->send_hex(acl(ha, payload));
        Bytes p = air.b->packet();
        ASSERT_EQ(p.size(), 5u + 12u);
        Bytes got(p.begin() + 5, p.end());
        // Compares byte by byte to find how many positions changed and where the last change was.
        size_t diff = 0, at = 0;
        for (size_t j = 0; j < got.size(); j++)
            if (got[j] != sent[j]) {
                diff++;
                at = j;
            }
        EXPECT_EQ(diff, 1u);
        // The first 4 data bytes are the L2CAP header. They stay intact, so the packet still
        // reaches its channel with a valid length and the damage is in the content.
        EXPECT_GE(at, 4u);
        // The chosen byte is inverted, which guarantees a change: 0x11 becomes 0xee. A random
        // replacement could happen to be the old value.
        EXPECT_EQ(got[at], uint8_t(sent[at] ^ 0xFF));
        offsets.insert(at);
        EXPECT_FALSE(event_of(*air.a, 0x13).empty());
    }
    // The position must vary between packets. Over 12 packets more than one offset is expected.
    EXPECT_GT(offsets.size(), 1u);
    EXPECT_EQ(air.emu->control("acl-loss"), "ok sent 12 dropped 0 corrupted 12");
    std::vector<std::string> rec = air.air_lines();
    EXPECT_EQ(std::count_if(rec.begin(), rec.end(),
                            [](const std::string& l) { return l.rfind("acl-corrupt c0 ", 0) == 0; }),
              12);
    (void)hb;
}

}  // namespace
