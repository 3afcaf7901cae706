// amp_controller_emu through the platform's WLAN seam, as its README describes it: the
// driver records, each command's answer against the standard's layouts, two linked
// controllers with physical links, logical links and data blocks, and the fault switches.
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "platform/wlan.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

const Bytes kKey(32, 0x5C);

// HCI parameters carry their low byte first: the bytes 35 04 read as 0x0435. The caller checks
// that two bytes are there.
uint16_t le16(const uint8_t* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}
// The event frame header stores its numbers high byte first, unlike the HCI event behind it. The
// cast on p[0] matters: a byte promotes to int, and shifting 0x80 or more by 24 would run into the
// sign bit.
uint32_t be32(const uint8_t* p) {
    return ((uint32_t)p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}
// Appends low byte first, so 0x0C03 goes out as 03 0C, the order HCI expects for opcodes, handles
// and lengths.
void put16(Bytes* v, uint16_t x) {
    v->push_back((uint8_t)x), v->push_back((uint8_t)(x >> 8));
}

// A file that can't be opened gives an empty string, so a polling caller simply finds nothing yet
// and tries again.
std::string slurp(const std::string& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// An HCI event without its two leading bytes: the length byte is checked in wait_event and then
// dropped, since params.size() carries the same number.
struct Event {
    uint8_t code = 0;
    Bytes params;
};

// One host's view of one emulated controller: its seam socket, event and data sockets.
class Host {
  public:
    // Opens nothing. Until open() has run, both descriptors stay -1 and events cannot be waited
    // for, but control() and the ioctl calls already work.
    explicit Host(std::string sock) : sock_(std::move(sock)) {}
    ~Host() {
        if (ev_ >= 0) platform_wlan_close(ev_);
        if (data_ >= 0) platform_wlan_close(data_);
    }
    // The seam finds its controller through this process-wide variable, so the methods that send
    // something set it first. With two hosts, a direct platform_wlan call goes to the host whose
    // use() ran last; reading from sockets already open does not depend on it.
    void use() const { setenv("PLATFORM_WLAN_SOCKET", sock_.c_str(), 1); }

    // ifconfig up, then both sockets.
    void open(uint16_t proto = 0x88B5) {
        use();
        // A failed ASSERT leaves only open(), not the test that called it. TwoHosts therefore
        // looks for a fatal failure afterwards.
        ASSERT_EQ(0, platform_wlan_ifconfig_up());
        ev_ = platform_wlan_open_event("eth0", proto);
        ASSERT_GE(ev_, 0) << strerror(errno);
        data_ = platform_wlan_open_data("eth0");
        ASSERT_GE(data_, 0) << strerror(errno);
    }
    // Returns the driver's verdict on the record: 0 when taken, -1 with errno when refused.
    // Command 3, set 1 and the magic number are what the driver accepts;
    // BadDriverRecordsAreRefused changes them one at a time.
    int ioctl_buf(const Bytes& buf) {
        use();
        struct platform_wlan_ioc ioc = {3, buf.data(), (uint32_t)buf.size(), 1, 0, 0, 0x00444944};
        return platform_wlan_priv_ioctl("eth0", &ioc);
    }
    // Record layout: the tag with its closing zero (8 bytes), the opcode, one length byte, the
    // parameters. A Reset ends in 03 0C 00. A return of 0 means just that the driver took the
    // record; the controller's own answer arrives later as an event, read by complete() or
    // status().
    int cmd(uint16_t op, const Bytes& params) {
        Bytes b = {'H', 'C', 'I', '_', 'c', 'm', 'd', 0};
        put16(&b, op);
        b.push_back((uint8_t)params.size());
        b.insert(b.end(), params.begin(), params.end());
        return ioctl_buf(b);
    }
    // Same scheme as cmd(), but with a 13-byte tag and a 16-bit length, so a record is 17 bytes
    // longer than its data. The top four bits of handle_flags are packet flags, the lower twelve
    // the logical link handle.
    int acl(uint16_t handle_flags, const Bytes& data) {
        Bytes b = {'H', 'C', 'I', '_', 'A', 'C', 'L', '_', 'd', 'a', 't', 'a', 0};
        put16(&b, handle_flags);
        put16(&b, (uint16_t)data.size());
        b.insert(b.end(), data.begin(), data.end());
        return ioctl_buf(b);
    }
    std::string control(const std::string& text) {
        use();
        char reply[512];
        platform_wlan_control(text.c_str(), reply, sizeof reply);
        return reply;
    }

    // The next HCI event of the given code (earlier others are kept in order).
    bool wait_event(uint8_t code, Event* out, std::chrono::milliseconds limit = 3000ms) {
        // The deadline is fixed once, so a stream of other events cannot stretch the wait.
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // The queue is searched before the deadline is checked, so an event read in the last
            // round is still found. Taking the oldest match and leaving the rest lets a test wait
            // for events in another order than they came; a test that cares about the order must
            // look at the record instead.
            for (size_t i = 0; i < pending_.size(); i++) {
                if (pending_[i].code == code) {
                    *out = pending_[i];
                    pending_.erase(pending_.begin() + (long)i);
                    return true;
                }
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            struct pollfd p = {ev_, POLLIN, 0};
            // A time-out or an interrupted poll goes back to the top, where the deadline decides
            // whether to wait again.
            if (poll(&p, 1, (int)left.count()) <= 0) continue;
            // Whole frames (up to 72 + 257 bytes): a 256-byte read would cut long events.
            uint8_t f[512];
            ssize_t n = platform_wlan_recv(ev_, f, sizeof f);
            if (n < 0) {
                // Saved at once because later library calls may overwrite errno;
                // SocketErrorSwitchTakesTheInterfaceDown reads it after the wait has failed.
                last_errno = errno;
                if (errno != EAGAIN) return false;
                continue;
            }
            if (n == 0) return false;
            // The driver's event frame: type at 28 and data length at 44 (big-endian), the
            // HCI event from 72.
            EXPECT_GE(n, 74);
            // The EXPECT above reports but does not stop, so this return is what keeps a short
            // frame from being indexed. 74 bytes are the 72-byte header, the event code and the
            // length byte.
            if (n < 74) return false;
            EXPECT_EQ(0x35u, be32(f + 28));
            // Worked through for a Reset answer, 0E 04 01 03 0C 00: the frame has 72 + 6 = 78
            // bytes, the header's data length is 6, and the event's own length byte is 78 - 74 =
            // 4.
            EXPECT_EQ((uint32_t)(n - 72), be32(f + 44));
            EXPECT_EQ((size_t)f[73], (size_t)n - 74) << "HCI event length";
            pending_.push_back({f[72], Bytes(f + 74, f + n)});
        }
    }
    // Command Complete for op: the return parameters.
    Bytes complete(uint16_t op) {
        // Parameters are the packet count, the opcode in two bytes, then the return values, hence
        // the 3 skipped bytes. Answers to other opcodes met on the way are discarded, so read the
        // answers in the order the commands were sent.
        Event e;
        while (wait_event(0x0E, &e)) {
            if (e.params.size() >= 3 && le16(&e.params[1]) == op) {
                EXPECT_EQ(1, e.params[0]) << "Num_HCI_Command_Packets";
                return Bytes(e.params.begin() + 3, e.params.end());
            }
        }
        ADD_FAILURE() << "no Command Complete for " << std::hex << op;
        return {};
    }
    // Command Status for op: the status.
    int status(uint16_t op) {
        // Command Status puts the status first and the opcode last, at byte 2. Like complete(), it
        // discards answers to other opcodes. The -1 for a missing answer cannot be mistaken for a
        // status, which is one byte.
        Event e;
        while (wait_event(0x0F, &e)) {
            if (e.params.size() == 4 && le16(&e.params[2]) == op) return e.params[0];
        }
        ADD_FAILURE() << "no Command Status for " << std::hex << op;
        return -1;
    }
    // For commands answered by Command Complete; the result starts with the status byte. Commands
    // that start a link procedure answer with Command Status instead and need cmd() followed by
    // status().
    Bytes ask(uint16_t op, const Bytes& params) {
        EXPECT_EQ(0, cmd(op, params)) << strerror(errno);
        return complete(op);
    }
    // One 802.2 data frame: the ACL packet after the 8-byte LLC/SNAP header.
    bool wait_data(Bytes* acl, std::chrono::milliseconds limit = 3000ms) {
        // A single poll with no queue behind it: the next frame is returned whatever it is. A
        // false result after the limit is also how a test shows that a frame was lost.
        struct pollfd p = {data_, POLLIN, 0};
        if (poll(&p, 1, (int)limit.count()) <= 0) return false;
        uint8_t f[4096];
        ssize_t n = platform_wlan_recv(data_, f, sizeof f);
        if (n < 8) return false;
        EXPECT_EQ(Bytes({0xAA, 0xAA, 0x03, 0x00, 0x19, 0x58, 0x00, 0x01}), Bytes(f, f + 8));
        acl->assign(f + 8, f + n);
        return true;
    }
    // Reset comes first because it puts settings back to their defaults. The mask FF 3F then sets
    // bits 0 to 13 of event mask page 2, which stand for events 0x40 to 0x4D; without it the link
    // events are masked. The last command selects data-block flow control, mode 1.
    void bring_up() {
        EXPECT_EQ(Bytes{0}, ask(0x0C03, {}));
        EXPECT_EQ(Bytes{0}, ask(0x0C63, {0xFF, 0x3F, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(Bytes{0}, ask(0x0C67, {1}));
    }
    // The offset sent is the number of bytes collected so far, so fragments of any size fit
    // together. An answer holds the status, the handle, the length remaining from that offset, and
    // a fragment. For 300 bytes: remaining 300 with 248 delivered, then remaining 52 with 52
    // delivered, which ends the loop. Handle 0 reads the assoc while no link exists.
    Bytes read_assoc(uint8_t handle, uint16_t max = 600) {
        Bytes all;
        // The bound turns an answer whose remaining length never runs out into a test failure
        // instead of an endless loop. At 248 bytes a round it allows 4960 bytes.
        for (int i = 0; i < 20; i++) {
            Bytes p = {handle};
            put16(&p, (uint16_t)all.size());
            put16(&p, max);
            Bytes r = ask(0x140A, p);
            if (r.size() < 4 || r[0] != 0) {
                ADD_FAILURE() << "Read Local AMP Assoc failed";
                return all;
            }
            EXPECT_EQ(handle, r[1]);
            uint16_t rem = le16(&r[2]);
            size_t frag = r.size() - 4;
            EXPECT_LE(frag, 248u);
            all.insert(all.end(), r.begin() + 4, r.end());
            if (frag >= rem) return all;
        }
        ADD_FAILURE() << "assoc never ends";
        return all;
    }
    // Write Remote AMP Assoc in 248-byte fragments; each Command Complete {0, handle}.
    void write_assoc(uint8_t handle, const Bytes& a) {
        // Each command carries the offset, the length remaining including this fragment, and the
        // fragment. For 300 bytes that is (0, 300) with 248 bytes, then (248, 52) with 52. With
        // the 5 bytes in front, a full fragment makes 253 parameter bytes, which still fits the
        // one-byte length of cmd(). An empty assoc sends one command with no data.
        size_t off = 0;
        do {
            size_t frag = std::min<size_t>(248, a.size() - off);
            Bytes p = {handle};
            put16(&p, (uint16_t)off);
            put16(&p, (uint16_t)(a.size() - off));
            p.insert(p.end(), a.begin() + off, a.begin() + off + frag);
            EXPECT_EQ(Bytes({0, handle}), ask(0x140B, p));
            off += frag;
        } while (off < a.size());
    }
    // Create (0x0435) and accept (0x0436) take the same layout: handle, key length, key type, key.
    // A 32-byte key gives 35 bytes.
    Bytes phys_params(uint8_t handle, const Bytes& key) {
        Bytes p = {handle, (uint8_t)key.size(), 0x03};
        p.insert(p.end(), key.begin(), key.end());
        return p;
    }
    int last_errno = 0;
    // Events read from the socket but not yet asked for, oldest first.
    std::vector<Event> pending_;

  private:
    std::string sock_;
    int ev_ = -1, data_ = -1;
};

// Runs the emulator as a process of its own in a temporary root and is reached through its
// sockets, its record and its ready file. The constructor cannot fail a test, so tests check ready
// before they go on.
class Emulator {
  public:
    // scale speeds up the emulator's clock: at 20.0 its 5-second time-out passes in 250 ms of real
    // time. The waits in Host stay in real time.
    Emulator(const std::vector<std::string>& extra, int controllers = 1, double scale = 1.0) {
        std::vector<std::string> argv = {EMU_BIN, "--record", root.path() + "/amp.record", "--ready-file",
                                         root.path() + "/amp.ready"};
        // Options before the first controller apply to every controller.
        argv.insert(argv.end(), extra.begin(), extra.end());
        // The order of the --socket options numbers the controllers, so sock(0) belongs to
        // controller 0, the number that also marks its lines in the record.
        for (int i = 0; i < controllers; i++) {
            argv.push_back("--socket");
            argv.push_back(sock(i));
        }
        proc = std::make_unique<e2e::Process>(root, argv, std::map<std::string, std::string>{}, scale);
        ready = e2e::wait_until([this] { return root.exists("/amp.ready"); }, 10s);
    }
    std::string sock(int i) const { return root.path() + "/dev/wlan_amp" + std::to_string(i); }
    // Read afresh on each call, because the emulator is still appending; tests poll it with
    // wait_until when a line may not be there yet.
    std::string record() const { return slurp(root.path() + "/amp.record"); }
    e2e::TempRoot root;
    // Declared after root and so destroyed before it: the process object goes while its directory
    // object still exists.
    std::unique_ptr<e2e::Process> proc;
    bool ready = false;
};

// Two controllers of one process, each with its host's sockets open and brought up.
struct TwoHosts {
    // The initialisers run in member order, so emu has its paths before a and b ask for them. On
    // an early return up stays false, which is what the tests assert.
    explicit TwoHosts(const std::vector<std::string>& extra) : emu(extra, 2), a(emu.sock(0)), b(emu.sock(1)) {
        if (!emu.ready) return;
        a.open();
        b.open();
        a.bring_up();
        b.bring_up();
        // An ASSERT inside open() cannot stop this constructor, so a fatal failure is turned into
        // up == false here. Failed EXPECTs in bring_up() do not count as fatal.
        up = !::testing::Test::HasFatalFailure();
    }
    // First in, last out: both hosts close their sockets before the emulator object is destroyed.
    Emulator emu;
    Host a, b;
    bool up = false;
};

TEST(AmpEmu, DriverSideBeforeAndAfterIfconfig) {
    Emulator emu({"--driver", "wlxyz"});
    ASSERT_TRUE(emu.ready) << emu.proc->output();
    Host h(emu.sock(0));
    h.use();
    char text[2048];
    ASSERT_GT(platform_wlan_read_net_dev(text, sizeof text), 0);
    // Two header lines, then one line per interface.
    std::string t = text;
    EXPECT_NE(std::string::npos, t.find("\n    lo:"));
    EXPECT_NE(std::string::npos, t.find("\n  eth0:"));
    char drv[32];
    ASSERT_EQ(0, platform_wlan_driver_name("eth0", drv, sizeof drv));
    EXPECT_STREQ("wlxyz", drv);
    // The loopback interface is listed but has no wireless driver to ask, so the name request
    // fails with an errno of its own, different from that of an unknown interface.
    EXPECT_EQ(-1, platform_wlan_driver_name("lo", drv, sizeof drv));
    EXPECT_EQ(EOPNOTSUPP, errno);
    EXPECT_EQ(-1, platform_wlan_open_event("", 0x88B5));
    EXPECT_EQ(ENODEV, errno);
    // The interface is down until "ifconfig eth0 up".
    EXPECT_EQ(-1, h.cmd(0x0C03, {}));
    EXPECT_EQ(ENETDOWN, errno);
    h.open();
    EXPECT_EQ(Bytes{0}, h.ask(0x0C03, {}));
    std::string rec = emu.record();
    EXPECT_NE(std::string::npos, rec.find(" 0 exec ifconfig eth0 up\n")) << rec;
    EXPECT_NE(std::string::npos, rec.find(" 0 0C03 0 -\n")) << rec;
}

// Each case spoils one property of an otherwise acceptable record, so a refusal can be traced to
// that property. They all end in EINVAL.
TEST(AmpEmu, BadDriverRecordsAreRefused) {
    Emulator emu({"--up"});
    ASSERT_TRUE(emu.ready);
    Host h(emu.sock(0));
    h.open();
    struct Case {
        const char* what;
        uint32_t cmd;
        uint8_t set;
        uint32_t magic;
        Bytes buf;
    };
    Bytes reset = {'H', 'C', 'I', '_', 'c', 'm', 'd', 0, 0x03, 0x0C, 0x00};
    // Declares five parameter bytes but carries one.
    Bytes bad_len = {'H', 'C', 'I', '_', 'c', 'm', 'd', 0, 0x03, 0x0C, 0x05, 1};
    Bytes no_tag = {'X', 'C', 'I', '_', 'c', 'm', 'd', 0, 0x03, 0x0C, 0x00};
    // The length field 23 08 is 0x0823 = 2083 and agrees with the payload added below, which
    // leaves the total size, 13 + 4 + 2083 = 2100 bytes, as the reason for the refusal.
    Bytes too_long = {'H', 'C', 'I', '_', 'A', 'C', 'L', '_', 'd', 'a', 't', 'a', 0, 0x10, 0x00, 0x23, 0x08};
    too_long.resize(13 + 4 + 2083, 0);  // 2084 + 13 bytes: above the driver's 2096
    Case cases[] = {
        {"command", 4, 1, 0x00444944, reset}, {"set", 3, 0, 0x00444944, reset},
        {"magic", 3, 1, 0x00444945, reset},   {"length", 3, 1, 0x00444944, bad_len},
        {"tag", 3, 1, 0x00444944, no_tag},    {"oversize", 3, 1, 0x00444944, too_long},
    };
    for (auto& c : cases) {
        struct platform_wlan_ioc ioc = {c.cmd, c.buf.data(), (uint32_t)c.buf.size(), c.set, 0, 0, c.magic};
        // Cleared so that EINVAL left over from the case before cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(-1, platform_wlan_priv_ioctl("eth0", &ioc)) << c.what;
        EXPECT_EQ(EINVAL, errno) << c.what;
    }
    // A good record after the bad ones: refused for an unknown interface with ENODEV, then taken
    // on eth0, which shows that the refusals left the controller working.
    struct platform_wlan_ioc ok = {3, reset.data(), (uint32_t)reset.size(), 1, 0, 0, 0x00444944};
    EXPECT_EQ(-1, platform_wlan_priv_ioctl("eth1", &ok));
    EXPECT_EQ(ENODEV, errno);
    EXPECT_EQ(0, platform_wlan_priv_ioctl("eth0", &ok));
    EXPECT_EQ(Bytes{0}, h.complete(0x0C03));
}

TEST(AmpEmu, EachCommandAnswersInTheStandardLayout) {
    // The three --blocks numbers are the longest ACL packet, the block length and the block count.
    // They come back low byte first: 1400 is 0x0578, so 78 05, and 700 is 0x02BC, so BC 02.
    Emulator emu({"--blocks", "1400:700:12", "--max-assoc-len", "500", "--amp-status", "5", "--manufacturer",
                  "0x0A0B"});
    ASSERT_TRUE(emu.ready);
    Host h(emu.sock(0));
    h.open();
    h.bring_up();
    // Read Data Block Size: status, max ACL length, block length, total blocks.
    EXPECT_EQ(Bytes({0, 0x78, 0x05, 0xBC, 0x02, 12, 0}), h.ask(0x100A, {}));
    // Reads back the flow control mode that bring_up() wrote.
    EXPECT_EQ(Bytes({0, 1}), h.ask(0x0C66, {}));
    // The default 0x1FA0 is read, replaced by 0x1000 and read again, which proves that the write
    // is kept and not merely acknowledged.
    EXPECT_EQ(Bytes({0, 0xA0, 0x1F}), h.ask(0x0C61, {}));
    EXPECT_EQ(Bytes{0}, h.ask(0x0C62, {0x00, 0x10}));
    EXPECT_EQ(Bytes({0, 0x00, 0x10}), h.ask(0x0C61, {}));
    // 0x1F40 is 8000 slots of 0.625 ms, 5 seconds: the default connection accept time-out that
    // CreationWithoutPeerTimesOut waits for.
    EXPECT_EQ(Bytes({0, 0x40, 0x1F}), h.ask(0x0C15, {}));
    // Modes 0 and 1 exist; 2 is refused with 0x12, invalid parameters.
    EXPECT_EQ(Bytes{0x12}, h.ask(0x0C67, {2}));
    // Read Local AMP Info: 31 bytes.
    Bytes info = h.ask(0x1409, {});
    // Two single bytes, four 32-bit values, the type byte, two 16-bit values and two more 32-bit
    // values: 2 + 16 + 1 + 4 + 8 = 31.
    ASSERT_EQ(31u, info.size());
    EXPECT_EQ(0, info[0]);
    EXPECT_EQ(5, info[1]);              // AMP status
    EXPECT_EQ(30000u, le32(&info[2]));  // total bandwidth
    EXPECT_EQ(20000u, le32(&info[6]));  // max guaranteed bandwidth
    EXPECT_EQ(1000u, le32(&info[10]));  // min latency
    EXPECT_EQ(1492u, le32(&info[14]));  // max PDU
    EXPECT_EQ(1, info[18]);             // controller type 802.11
    EXPECT_EQ(0, le16(&info[19]));      // PAL capabilities
    EXPECT_EQ(500, le16(&info[21]));    // max AMP assoc length
    EXPECT_EQ(0xFFFFFFFFu, le32(&info[23]));
    EXPECT_EQ(0xFFFFFFFFu, le32(&info[27]));
    Bytes ver = h.ask(0x1001, {});
    ASSERT_EQ(9u, ver.size());
    // The manufacturer follows the status, the HCI version, the two-byte revision and the PAL
    // version, 1 + 1 + 2 + 1 = 5 bytes in.
    EXPECT_EQ(0x0A0B, le16(&ver[5]));
    // Unknown and short commands, status and complete kinds.
    EXPECT_EQ(Bytes{0x01}, h.ask(0x0C05, {0}));
    // The event mask needs eight bytes; two are refused as invalid parameters.
    EXPECT_EQ(Bytes{0x12}, h.ask(0x0C63, {1, 2}));
    // One handle byte and two 16-byte flow specifications. The size is right, so the refusal comes
    // from the unknown physical link 0x44 and not from the length.
    Bytes ll(33, 0);
    ll[0] = 0x44;
    EXPECT_EQ(0, h.cmd(0x0438, ll));
    EXPECT_EQ(0x02, h.status(0x0438));  // no such physical link
    EXPECT_EQ(0, h.cmd(0x043A, {0x10, 0x00}));
    EXPECT_EQ(0x02, h.status(0x043A));
    EXPECT_EQ(0, h.cmd(0x0437, {0x44, 0x13}));
    EXPECT_EQ(0x02, h.status(0x0437));
    EXPECT_EQ(0, h.cmd(0x043C, Bytes(34, 0)));
    EXPECT_EQ(0x02, h.status(0x043C));
    // These two are answered by Command Complete even when they fail, and the failing answer still
    // repeats the identifiers from the command so that the host can match it.
    EXPECT_EQ(Bytes({0x02, 0x44, 0x01}), h.ask(0x043B, {0x44, 0x01}));
    EXPECT_EQ(Bytes({0x02, 0x07}), h.ask(0x140B, {0x07, 0, 0, 3, 0, 1, 2, 3}));
    EXPECT_EQ(0, h.cmd(0x0435, {0x00, 0x20, 0x03}));  // handle 0 is not a handle
    EXPECT_EQ(0x12, h.status(0x0435));
}

TEST(AmpEmu, LocalAssocReadsInFragmentsAndCarriesTheMac) {
    Emulator emu({"--up", "--assoc-pad", "400", "--mac", "02:11:22:33:44:55"});
    ASSERT_TRUE(emu.ready);
    Host h(emu.sock(0));
    h.open();
    h.bring_up();
    // Handle 0, offset 0 and a maximum of 0x0258 = 600 bytes.
    Bytes p = {0, 0, 0, 0x58, 0x02};
    Bytes first = h.ask(0x140A, p);
    ASSERT_EQ(4u + 248, first.size());
    // At offset 0 the remaining length is the length of the whole assoc, which the complete read
    // below must match.
    uint16_t total = le16(&first[2]);
    EXPECT_GT(total, 400);
    Bytes a = h.read_assoc(0);
    ASSERT_EQ(total, a.size());
    // Type-length-value list: the MAC address first.
    EXPECT_EQ(Bytes({0x01, 0x06, 0x00, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55}), Bytes(a.begin(), a.begin() + 9));
    size_t i = 0;
    while (i + 3 <= a.size()) i += 3 + le16(&a[i + 1]);
    // Each entry is a type byte, a two-byte length and that many bytes; the MAC entry takes 3 + 6
    // = 9. Landing exactly on the end shows that no entry is cut short and no stray bytes follow.
    EXPECT_EQ(a.size(), i);
    // Starting beyond the end is refused.
    Bytes past = {0};
    put16(&past, (uint16_t)(total + 1));
    put16(&past, 600);
    EXPECT_EQ(Bytes({0x12, 0}), h.ask(0x140A, past));
}

// Two controllers of one process: a physical link made from either side, then data blocks
// both ways with their credits.
class Linked : public ::testing::TestWithParam<int> {};

struct Link {
    uint8_t ha, hb;   // physical link handles on A and B
    uint16_t la, lb;  // logical link handles
};

// Links two hosts in the order the controllers need: the initiator gets the acceptor's assoc,
// reports Channel Selected, and after that its own assoc is read under the link's handle and given
// to the acceptor. Both sides must then report Physical Link Complete with status want, 0 for a
// link. A failed ASSERT leaves this helper, not the test.
void make_link(Host& init, Host& acc, uint8_t hi, uint8_t ha, const Bytes& key_i, const Bytes& key_a,
               uint8_t want) {
    // The acceptor's assoc reaches the initiator first (over A2MP in the daemon).
    Bytes acc_assoc = acc.read_assoc(0);
    EXPECT_EQ(0, init.cmd(0x0435, init.phys_params(hi, key_i)));
    EXPECT_EQ(0, init.status(0x0435));
    init.write_assoc(hi, acc_assoc);
    Event e;
    ASSERT_TRUE(init.wait_event(0x41, &e));  // Channel Selected
    EXPECT_EQ(Bytes{hi}, e.params);
    Bytes init_assoc = init.read_assoc(hi);
    EXPECT_EQ(0, acc.cmd(0x0436, acc.phys_params(ha, key_a)));
    EXPECT_EQ(0, acc.status(0x0436));
    acc.write_assoc(ha, init_assoc);
    ASSERT_TRUE(init.wait_event(0x40, &e));
    EXPECT_EQ(Bytes({want, hi}), e.params);
    ASSERT_TRUE(acc.wait_event(0x40, &e));
    EXPECT_EQ(Bytes({want, ha}), e.params);
}

// Builds 33 parameter bytes: the physical handle, then the transmit and the receive flow
// specification, which differ only in their identifier. Returns the logical link handle, or 0 when
// the event has the wrong size; that check comes before the bytes are indexed.
uint16_t make_logical(Host& h, uint16_t op, uint8_t phys, uint8_t tx_id, uint8_t rx_id) {
    Bytes p = {phys};
    Bytes fs(16, 0);
    fs[0] = tx_id;
    fs[1] = 0x01;  // best effort
    p.insert(p.end(), fs.begin(), fs.end());
    fs[0] = rx_id;
    p.insert(p.end(), fs.begin(), fs.end());
    EXPECT_EQ(0, h.cmd(op, p));
    EXPECT_EQ(0, h.status(op));
    Event e;
    EXPECT_TRUE(h.wait_event(0x45, &e));
    if (e.params.size() != 5) {
        ADD_FAILURE() << "Logical Link Complete size " << e.params.size();
        return 0;
    }
    EXPECT_EQ(0, e.params[0]);
    EXPECT_EQ(phys, e.params[3]);
    EXPECT_EQ(tx_id, e.params[4]);
    return le16(&e.params[1]);
}

TEST_P(Linked, PhysicalLinkFromEitherSideAndDataBlocksBothWays) {
    TwoHosts two({"--blocks", "1400:500:4", "--assoc-pad", "300"});
    ASSERT_TRUE(two.up);
    Host &a = two.a, &b = two.b;
    bool from_a = GetParam() == 0;
    Host& init = from_a ? a : b;
    Host& acc = from_a ? b : a;
    make_link(init, acc, 0x11, 0x22, kKey, kKey, 0);
    // Handles belong to roles, 0x11 to the initiator and 0x22 to the acceptor; this maps them back
    // to hosts A and B.
    uint8_t pa = from_a ? 0x11 : 0x22, pb = from_a ? 0x22 : 0x11;
    // The channel report comes with the link on both sides.
    Event e;
    for (Host* h : {&a, &b}) {
        ASSERT_TRUE(h->wait_event(0xFF, &e));
        // Byte 0 counts the 6 bytes that follow. 00 1A 11 is the configured OUI and 06 20 the
        // channel 0x2006, low byte first.
        EXPECT_EQ(Bytes({6, 0x00, 0x1A, 0x11, 3, 0x06, 0x20}), e.params);
    }
    // The identifiers mirror each other: what A sends on, B receives on. A's call waits for its
    // completion before B has asked for anything, so a logical link completes on each side by
    // itself.
    uint16_t la = make_logical(a, 0x0438, pa, 1, 2);
    uint16_t lb = make_logical(b, 0x0439, pb, 2, 1);
    struct Frame {
        size_t len;
        uint16_t blocks;
    };
    // One block, one byte more than a block, two blocks.
    const Frame frames[] = {{500, 1}, {501, 2}, {1000, 2}, {1, 1}};
    for (int dir = 0; dir < 2; dir++) {
        Host& tx = dir == 0 ? a : b;
        Host& rx = dir == 0 ? b : a;
        uint16_t th = dir == 0 ? la : lb, rh = dir == 0 ? lb : la;
        for (const auto& f : frames) {
            Bytes payload(f.len);
            // The pattern depends on position and direction, so a shifted frame or one from the
            // other direction would not compare equal.
            for (size_t i = 0; i < f.len; i++) payload[i] = (uint8_t)(i * 7 + dir);
            ASSERT_EQ(0, tx.acl((uint16_t)(0x3000 | th), payload));
            Bytes got;
            ASSERT_TRUE(rx.wait_data(&got)) << f.len;
            ASSERT_EQ(4 + f.len, got.size());
            // The flags arrive unchanged, but the handle is the receiver's own, since each side
            // numbers its logical links itself.
            EXPECT_EQ(0x3000 | rh, le16(&got[0]));
            EXPECT_EQ(f.len, le16(&got[2]));
            EXPECT_EQ(payload, Bytes(got.begin() + 4, got.end()));
            // Waiting for the credit keeps the sender within its pool: the four frames need 1 + 2
            // + 2 + 1 = 6 blocks and there are 4.
            ASSERT_TRUE(tx.wait_event(0x48, &e));
            // Total blocks, one handle: {handle, packets 1, blocks}.
            Bytes want = {4, 0, 1};
            put16(&want, th);
            put16(&want, 1);
            put16(&want, f.blocks);
            EXPECT_EQ(want, e.params) << f.len;
        }
    }
    // Disconnecting the physical link tells both sides.
    EXPECT_EQ(0, a.cmd(0x0437, {pa, 0x13}));
    EXPECT_EQ(0, a.status(0x0437));
    ASSERT_TRUE(a.wait_event(0x42, &e));
    EXPECT_EQ(Bytes({0, pa, 0x13}), e.params);
    ASSERT_TRUE(b.wait_event(0x42, &e));
    EXPECT_EQ(Bytes({0, pb, 0x13}), e.params);
    EXPECT_NE(std::string::npos, a.control("status").find("phys 0 connected 0 logical 0"));
}

// 0 lets A create the link, 1 lets B.
INSTANTIATE_TEST_SUITE_P(Sides, Linked, ::testing::Values(0, 1));

TEST(AmpEmu, DifferentKeysFailTheHandshake) {
    TwoHosts two({});
    ASSERT_TRUE(two.up);
    Host &a = two.a, &b = two.b;
    // The keys differ, so both sides end with status 0x05, authentication failure; make_link holds
    // all the checks.
    make_link(a, b, 0x05, 0x06, kKey, Bytes(32, 0x5D), 0x05);
}

TEST(AmpEmu, CreditsHeldUntilReleasedAndOverrunLost) {
    TwoHosts two({"--blocks", "1400:500:2"});
    ASSERT_TRUE(two.up);
    Emulator& emu = two.emu;
    Host &a = two.a, &b = two.b;
    make_link(a, b, 0x01, 0x02, kKey, kKey, 0);
    uint16_t la = make_logical(a, 0x0438, 0x01, 1, 1);
    make_logical(b, 0x0439, 0x02, 1, 1);
    EXPECT_EQ("ok", a.control("fault hold-credits"));
    // 900 bytes take two blocks of 500, the whole pool, and with the credits held back it stays
    // empty.
    ASSERT_EQ(0, a.acl((uint16_t)(0x3000 | la), Bytes(900)));  // both blocks
    Bytes got;
    ASSERT_TRUE(b.wait_data(&got));
    // The driver still takes the record and returns 0. The loss shows up only as a missing frame
    // and a line in the record.
    ASSERT_EQ(0, a.acl((uint16_t)(0x3000 | la), Bytes(10)));  // no block left: lost
    EXPECT_FALSE(b.wait_data(&got, 300ms));
    EXPECT_TRUE(
        e2e::wait_until([&] { return emu.record().find(" 0 acl-overrun ") != std::string::npos; }, 3s));
    Event e;
    EXPECT_FALSE(a.wait_event(0x48, &e, 200ms));
    // Turning the switch off also pays out what was held.
    EXPECT_EQ("ok", a.control("fault hold-credits off"));
    ASSERT_TRUE(a.wait_event(0x48, &e));
    // After the total (2 bytes), the handle count (1), the handle (2) and the packet count (2)
    // comes the block count at offset 7. It is 2, so the lost frame earned no credit.
    EXPECT_EQ(2, le16(&e.params[7]));
}

// Host B never accepts in the first half, so the outcome comes from the switch alone. Without a
// number plink-fail reports 0x1F; plink-cancel sends a disconnection with reason 0x16 instead of a
// completion.
TEST(AmpEmu, PhysicalLinkFailAndCancelSwitches) {
    struct Case {
        const char* fault;
        uint8_t code;
        Bytes params;  // with handle 0x09
    };
    const Case cases[] = {
        {"plink-fail 0x0d", 0x40, {0x0D, 0x09}},
        {"plink-fail", 0x40, {0x1F, 0x09}},
        {"plink-cancel", 0x42, {0x00, 0x09, 0x16}},
    };
    for (const auto& c : cases) {
        TwoHosts two({});
        ASSERT_TRUE(two.up);
        Host &a = two.a, &b = two.b;
        EXPECT_EQ("ok", a.control(std::string("fault ") + c.fault + " once"));
        Bytes assoc = b.read_assoc(0);
        EXPECT_EQ(0, a.cmd(0x0435, a.phys_params(0x09, kKey)));
        EXPECT_EQ(0, a.status(0x0435));
        a.write_assoc(0x09, assoc);
        Event e;
        // The fault strikes after Channel Selected, so the host has already come through the first
        // half of the procedure.
        ASSERT_TRUE(a.wait_event(0x41, &e)) << c.fault;
        ASSERT_TRUE(a.wait_event(c.code, &e)) << c.fault;
        EXPECT_EQ(c.params, e.params) << c.fault;
        // The failed creation must leave no physical link behind.
        EXPECT_NE(std::string::npos, a.control("status").find("phys 0")) << c.fault;
        // Once: the next creation works.
        make_link(a, b, 0x0A, 0x0B, kKey, kKey, 0);
    }
}

TEST(AmpEmu, DisconnectWhileCreatingEndsTheCreationAsCancelled) {
    Emulator emu({"--up"});
    ASSERT_TRUE(emu.ready);
    Host a(emu.sock(0));
    a.open();
    a.bring_up();
    EXPECT_EQ(0, a.cmd(0x0435, a.phys_params(0x03, kKey)));
    EXPECT_EQ(0, a.status(0x0435));
    // No assoc was written, so the link is still being created when it is disconnected.
    EXPECT_EQ(0, a.cmd(0x0437, {0x03, 0x13}));
    EXPECT_EQ(0, a.status(0x0437));
    Event e;
    ASSERT_TRUE(a.wait_event(0x42, &e));
    EXPECT_EQ(Bytes({0, 0x03, 0x13}), e.params);
    ASSERT_TRUE(a.wait_event(0x40, &e));
    EXPECT_EQ(Bytes({0x02, 0x03}), e.params);
    // The order: disconnection first, then the cancelled creation.
    std::string rec = emu.record();
    // wait_event finds events in whatever order they came, so the order can be proved only from
    // the record.
    EXPECT_LT(rec.find("evt 42 "), rec.find("evt 40 ")) << rec;
}

TEST(AmpEmu, CreationWithoutPeerTimesOut) {
    // On the 20x clock 5 seconds pass in 250 ms. An unscaled time-out would miss the 3-second
    // limit below.
    Emulator emu({"--up"}, 1, 20.0);
    ASSERT_TRUE(emu.ready);
    Host a(emu.sock(0));
    a.open();
    a.bring_up();
    EXPECT_EQ(0, a.cmd(0x0436, a.phys_params(0x07, kKey)));
    EXPECT_EQ(0, a.status(0x0436));
    Event e;
    // 5 s of connection accept time-out on a 20x clock.
    ASSERT_TRUE(a.wait_event(0x40, &e, 3000ms));
    EXPECT_EQ(Bytes({0x10, 0x07}), e.params);
}

// Skips bring_up() on purpose, so event mask page 2 is not set after the Reset.
TEST(AmpEmu, EventsFollowEventMaskPage2) {
    Emulator emu({"--up"});
    ASSERT_TRUE(emu.ready);
    Host a(emu.sock(0));
    a.open();
    EXPECT_EQ(Bytes{0}, a.ask(0x0C03, {}));
    EXPECT_EQ(0, a.cmd(0x0437, {0x03, 0x13}));
    EXPECT_EQ(0x02, a.status(0x0437));  // Command Status is never masked
    EXPECT_EQ(0, a.cmd(0x0435, a.phys_params(0x03, kKey)));
    EXPECT_EQ(0, a.status(0x0435));
    EXPECT_EQ(0, a.cmd(0x0437, {0x03, 0x13}));
    EXPECT_EQ(0, a.status(0x0437));
    Event e;
    EXPECT_FALSE(a.wait_event(0x42, &e, 300ms));
    // The record shows that the event was raised and then masked; silence on the socket alone
    // could also mean it never occurred.
    EXPECT_NE(std::string::npos, emu.record().find(" 0 masked 42\n"));
}

TEST(AmpEmu, SmallerFragmentsOnRequest) {
    Emulator emu({"--up", "--assoc-pad", "400", "--assoc-frag", "100"});
    ASSERT_TRUE(emu.ready);
    Host a(emu.sock(0));
    a.open();
    a.bring_up();
    Bytes first = a.ask(0x140A, {0, 0, 0, 0x58, 0x02});
    // Four leading bytes and 100 of data, although the host allowed 600: the controller's own
    // limit wins.
    ASSERT_EQ(104u, first.size());
    // read_assoc advances by what arrived, so more than 400 bytes in pieces of 100 take at least
    // five rounds, well within its 20.
    EXPECT_GT(a.read_assoc(0).size(), 400u);
}

TEST(AmpEmu, OversizeAssocSwitch) {
    Emulator emu({"--up", "--max-assoc-len", "300"});
    ASSERT_TRUE(emu.ready);
    Host a(emu.sock(0));
    a.open();
    a.bring_up();
    // The assoc is below the maximum before and after, so the size in between comes from the
    // switch.
    EXPECT_LT(a.read_assoc(0, 300).size(), 300u);
    EXPECT_EQ("ok", a.control("fault oversize-assoc"));
    Bytes all = a.read_assoc(0, 300);
    EXPECT_EQ(301u, all.size());  // one byte beyond the maximum it declares
    EXPECT_EQ("ok", a.control("fault oversize-assoc off"));
    EXPECT_LT(a.read_assoc(0, 300).size(), 300u);
}

TEST(AmpEmu, SocketErrorSwitchTakesTheInterfaceDown) {
    Emulator emu({"--up"});
    ASSERT_TRUE(emu.ready);
    Host a(emu.sock(0));
    a.open();
    EXPECT_EQ(Bytes{0}, a.ask(0x0C03, {}));
    // 100 is ENETDOWN on Linux. The waiting read gets it from the socket, and later commands fail
    // with it because the interface is down.
    EXPECT_EQ("ok", a.control("fault sock-error 100"));
    Event e;
    EXPECT_FALSE(a.wait_event(0x0E, &e, 2000ms));
    EXPECT_EQ(ENETDOWN, a.last_errno);
    EXPECT_EQ(-1, a.cmd(0x0C03, {}));
    EXPECT_EQ(ENETDOWN, errno);
    // Brought up again, the driver answers on new sockets.
    Host again(emu.sock(0));
    again.open();
    EXPECT_EQ(Bytes{0}, again.ask(0x0C03, {}));
    EXPECT_EQ(std::string("error unknown fault"), a.control("fault nothing"));
}

}  // namespace

namespace {

TEST(AmpEmu, CommandLineAndCtl) {
    e2e::TempRoot root;
    std::string out;
    // Bad command lines stop with 2.
    EXPECT_EQ(2, e2e::run(root, {EMU_BIN}, &out));
    EXPECT_EQ(2, e2e::run(root, {EMU_BIN, "--socket", root.path() + "/s", "--amp-status", "7"}, &out));
    EXPECT_EQ(2, e2e::run(root, {EMU_BIN, "--socket", root.path() + "/s", "--fault", "bogus"}, &out));
    // The same switches can be set from the command line, and a valid name is accepted there.
    Emulator emu({"--fault", "hold-credits", "--up"});
    ASSERT_TRUE(emu.ready);
    std::string ready = slurp(emu.root.path() + "/amp.ready");
    // The ready line gives the controller number, its socket, the interface and the MAC address,
    // here the defaults.
    EXPECT_EQ("amp 0 " + emu.sock(0) + " eth0 02a000000000\n", ready);
    EXPECT_EQ(0, e2e::run(emu.root, {EMU_BIN, "ctl", emu.sock(0), "status"}, &out));
    EXPECT_NE(std::string::npos, out.find("up 1 phys 0")) << out;
    // A link status is one byte, so 0x100 does not fit. The ctl command passes the error text on
    // and exits with 1.
    EXPECT_EQ(1, e2e::run(emu.root, {EMU_BIN, "ctl", emu.sock(0), "fault", "plink-fail", "0x100"}, &out));
    EXPECT_NE(std::string::npos, out.find("error status")) << out;
    EXPECT_EQ(0, e2e::run(emu.root, {EMU_BIN, "ctl", emu.sock(0), "chan-report", "0x2e0b"}, &out));
    EXPECT_TRUE(e2e::wait_until(
        [&] { return emu.record().find(" 0 evt FF 06001a11030b2e\n") != std::string::npos; }, 3s))
        << emu.record();
    // A normal end: SIGTERM gives exit code 0 and removes the socket from the file system.
    emu.proc->signal(SIGTERM);
    int code = -1;
    ASSERT_TRUE(emu.proc->wait_exit(5s, &code));
    EXPECT_EQ(0, code);
    EXPECT_FALSE(emu.root.exists("/dev/wlan_amp0"));
}

}  // namespace

namespace {

// Both hosts create at once: the links never pair; the host that gives way disconnects its
// own (cancelled with 0x02) and accepts with a new handle, which pairs with the other's.
TEST(AmpEmu, CreationRaceSettledByTheLoserAccepting) {
    TwoHosts two({});
    ASSERT_TRUE(two.up);
    Host &a = two.a, &b = two.b;
    // Read under handle 0, before either side has a link.
    Bytes assoc_a = a.read_assoc(0), assoc_b = b.read_assoc(0);
    EXPECT_EQ(0, a.cmd(0x0435, a.phys_params(0x01, kKey)));
    EXPECT_EQ(0, a.status(0x0435));
    EXPECT_EQ(0, b.cmd(0x0435, b.phys_params(0x02, kKey)));
    EXPECT_EQ(0, b.status(0x0435));
    a.write_assoc(0x01, assoc_b);
    b.write_assoc(0x02, assoc_a);
    Event e;
    ASSERT_TRUE(a.wait_event(0x41, &e));
    ASSERT_TRUE(b.wait_event(0x41, &e));
    // Both sides are initiators and know each other's assoc, yet no link forms. The wait is far
    // shorter than the 5-second accept time-out, so that cannot interfere.
    EXPECT_FALSE(a.wait_event(0x40, &e, 300ms));
    // B loses.
    EXPECT_EQ(0, b.cmd(0x0437, {0x02, 0x13}));
    EXPECT_EQ(0, b.status(0x0437));
    ASSERT_TRUE(b.wait_event(0x42, &e));
    ASSERT_TRUE(b.wait_event(0x40, &e));
    EXPECT_EQ(Bytes({0x02, 0x02}), e.params);
    EXPECT_EQ(0, b.cmd(0x0436, b.phys_params(0x03, kKey)));
    EXPECT_EQ(0, b.status(0x0436));
    // A's first creation is still open, so B takes A's assoc under link 0x01 and pairs its new
    // handle 0x03 with it.
    b.write_assoc(0x03, a.read_assoc(0x01));
    ASSERT_TRUE(a.wait_event(0x40, &e));
    EXPECT_EQ(Bytes({0x00, 0x01}), e.params);
    ASSERT_TRUE(b.wait_event(0x40, &e));
    EXPECT_EQ(Bytes({0x00, 0x03}), e.params);
    // A reset on one side takes the link down on the other.
    EXPECT_EQ(Bytes{0}, a.ask(0x0C03, {}));
    ASSERT_TRUE(b.wait_event(0x42, &e));
    EXPECT_EQ(Bytes({0x00, 0x03, 0x13}), e.params);
}

}  // namespace

namespace {

// The hold switch: the held side sends neither Channel Selected nor Physical Link Complete,
// the other side cannot pair with it, and neither the hold nor its accept time-out ends the
// creation until the release command (or the given delay).
TEST(AmpEmu, PhysicalLinkHeldUntilReleased) {
    struct Case {
        const char* name;
        bool hold_initiator;  // else the acceptor holds
        const char* fault;
        const char* release;  // control command, or nullptr for the delay
    };
    // Covers each way out of a hold: the command with and without a handle, the switch turned off,
    // all faults turned off, and a delay in milliseconds.
    const Case cases[] = {
        {"initiator, command", true, "fault plink-hold", "plink-release"},
        {"acceptor, command", false, "fault plink-hold once", "plink-release 0x22"},
        {"initiator, switch off", true, "fault plink-hold", "fault plink-hold off"},
        {"initiator, fault off", true, "fault plink-hold", "fault off"},
        {"acceptor, delay", false, "fault plink-hold 700", nullptr},
    };
    for (const auto& c : cases) {
        TwoHosts two({});
        ASSERT_TRUE(two.up);
        Emulator& emu = two.emu;
        Host &a = two.a, &b = two.b;
        Host& holder = c.hold_initiator ? a : b;
        // The held side's own accept time-out (500 ms) would end it long before the release.
        EXPECT_EQ(Bytes{0}, holder.ask(0x0C16, {0x20, 0x03})) << c.name;
        EXPECT_EQ("ok", holder.control(c.fault)) << c.name;
        // Taken before the hold can begin, so the time measured at the end is at least as long as
        // the hold itself.
        auto start = std::chrono::steady_clock::now();
        Bytes assoc_b = b.read_assoc(0);
        EXPECT_EQ(0, a.cmd(0x0435, a.phys_params(0x11, kKey)));
        EXPECT_EQ(0, a.status(0x0435));
        a.write_assoc(0x11, assoc_b);
        Event e;
        if (c.hold_initiator) {
            // A held initiator does not even report Channel Selected; with the acceptor held, the
            // initiator gets that far.
            EXPECT_FALSE(a.wait_event(0x41, &e, 200ms)) << c.name;
        } else {
            ASSERT_TRUE(a.wait_event(0x41, &e)) << c.name;
        }
        EXPECT_EQ(0, b.cmd(0x0436, b.phys_params(0x22, kKey)));
        EXPECT_EQ(0, b.status(0x0436));
        // The assoc can be read under the link's handle even while that link is held.
        b.write_assoc(0x22, a.read_assoc(0x11));
        std::string held = c.hold_initiator ? " 0 fault plink-hold 11\n" : " 1 fault plink-hold 22\n";
        // The record line shows that the hold has taken effect, so what follows tests a held link
        // and not a slow one.
        EXPECT_TRUE(e2e::wait_until([&] { return emu.record().find(held) != std::string::npos; }, 3s))
            << c.name << "\n"
            << emu.record();
        // Skipped for the delay case, whose 700 ms could run out during this wait.
        if (c.release != nullptr) {
            // Beyond the held side's 500 ms accept time-out: still nothing on either side.
            EXPECT_FALSE(holder.wait_event(0x40, &e, 700ms)) << c.name;
            EXPECT_EQ(std::string::npos, emu.record().find("evt 40 ")) << c.name;
            EXPECT_EQ("ok", holder.control(c.release)) << c.name;
        }
        if (c.hold_initiator) {
            ASSERT_TRUE(a.wait_event(0x41, &e)) << c.name;
            EXPECT_EQ(Bytes{0x11}, e.params);
        }
        ASSERT_TRUE(a.wait_event(0x40, &e, 3000ms)) << c.name;
        EXPECT_EQ(Bytes({0, 0x11}), e.params) << c.name;
        ASSERT_TRUE(b.wait_event(0x40, &e, 3000ms)) << c.name;
        EXPECT_EQ(Bytes({0, 0x22}), e.params) << c.name;
        if (c.release == nullptr) {
            // Released by its delay: never before it.
            EXPECT_GE(std::chrono::steady_clock::now() - start, 700ms) << c.name;
        }
        std::string rec = emu.record();
        EXPECT_LT(rec.find(held), rec.find("plink-release")) << c.name;
        EXPECT_LT(rec.find("plink-release"), rec.find("evt 40 ")) << c.name << "\n" << rec;
        // The release left nothing waiting, so a second one is refused.
        EXPECT_EQ("error nothing held", holder.control("plink-release")) << c.name;
    }
}

// A held link goes when its host disconnects it, and its peer waits for its own time-out.
TEST(AmpEmu, HeldLinkDisconnectedByItsHost) {
    TwoHosts two({"--fault", "plink-hold"});
    ASSERT_TRUE(two.up);
    Emulator& emu = two.emu;
    Host &a = two.a, &b = two.b;
    // The command-line fault holds both controllers; clearing it on B leaves A as the one held.
    EXPECT_EQ("ok", b.control("fault off"));
    EXPECT_EQ(Bytes{0}, b.ask(0x0C16, {0x20, 0x03}));  // 500 ms
    Bytes assoc_b = b.read_assoc(0);
    EXPECT_EQ(0, a.cmd(0x0435, a.phys_params(0x01, kKey)));
    EXPECT_EQ(0, a.status(0x0435));
    a.write_assoc(0x01, assoc_b);
    EXPECT_EQ(0, b.cmd(0x0436, b.phys_params(0x02, kKey)));
    EXPECT_EQ(0, b.status(0x0436));
    b.write_assoc(0x02, a.read_assoc(0x01));
    EXPECT_EQ(0, a.cmd(0x0437, {0x01, 0x13}));
    EXPECT_EQ(0, a.status(0x0437));
    Event e;
    ASSERT_TRUE(a.wait_event(0x42, &e));
    ASSERT_TRUE(a.wait_event(0x40, &e));
    EXPECT_EQ(Bytes({0x02, 0x01}), e.params);
    EXPECT_EQ("error nothing held", a.control("plink-release"));
    // A's disconnect does not reach B, because the two never paired. B ends by its own 500 ms
    // time-out with 0x10, accept time-out.
    ASSERT_TRUE(b.wait_event(0x40, &e, 3000ms));
    EXPECT_EQ(Bytes({0x10, 0x02}), e.params);
    // A was held from the moment its assoc was complete until the disconnect, so it must not have
    // reported Channel Selected.
    EXPECT_EQ(std::string::npos, emu.record().find(" 0 evt 41 ")) << emu.record();
    EXPECT_EQ("error delay", a.control("fault plink-hold soon"));
}

}  // namespace
