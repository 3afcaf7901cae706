/*
 * Emulates a set of Bluetooth AMP controllers behind a Wi-Fi driver interface, so a host stack can
 * be run without the hardware. A request enters as one operation byte plus payload. HCI commands
 * and ACL data arrive inside a private ioctl, and their answers leave later as event or data
 * frames through the sink, not in the reply. Physical links on two emulated controllers pair by
 * matching MAC addresses, opposite roles and equal keys, after which data sent on one comes out on
 * the other. Time enters solely as the now argument, so creation time-outs and delayed faults need
 * tick to be called. Control lines inject faults and print state, and the sink also receives a
 * text record of the traffic.
 */
#include "amp_emu.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "platform/wlan.h"
#include "tool_util.h"

namespace ampemu {

namespace {

uint16_t le16(const uint8_t* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
void put16(std::vector<uint8_t>* v, uint16_t x) {
    v->push_back((uint8_t)x);
    v->push_back((uint8_t)(x >> 8));
}
void put32(std::vector<uint8_t>* v, uint32_t x) {
    for (int i = 0; i < 4; i++) v->push_back((uint8_t)(x >> (8 * i)));
}
// Unlike put16 and put32, this overwrites four bytes at an offset instead of appending, and in
// big-endian order. The vector must already reach at + 4.
void put32be(std::vector<uint8_t>* v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; i++) (*v)[at + i] = (uint8_t)(x >> (24 - 8 * i));
}

// Mirrors a failed system call: result is -1 and err holds the errno value. HCI-level errors do
// not come this way; they are reported in events.
Reply fail(int err) {
    Reply r;
    r.result = -1;
    r.err = (uint32_t)err;
    return r;
}

std::string hex4(unsigned v) {
    char b[8];
    snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}
std::string hex2(unsigned v) {
    char b[4];
    snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

// The terminating zero is part of each tag, and sizeof counts it, so the payload starts 8 bytes
// into a command buffer and 13 bytes into an ACL buffer.
const char kCmdTag[8] = {'H', 'C', 'I', '_', 'c', 'm', 'd', 0};
const char kAclTag[13] = {'H', 'C', 'I', '_', 'A', 'C', 'L', '_', 'd', 'a', 't', 'a', 0};
const uint8_t kSnap[6] = {0xAA, 0xAA, 0x03, 0x00, 0x19, 0x58};

// HCI status codes of the answers.
constexpr uint8_t kUnknownCommand = 0x01;
constexpr uint8_t kUnknownConnection = 0x02;
constexpr uint8_t kPageTimeout = 0x04;
constexpr uint8_t kAuthFailure = 0x05;
constexpr uint8_t kConnectionExists = 0x0B;
constexpr uint8_t kAcceptTimeout = 0x10;
constexpr uint8_t kInvalidParams = 0x12;
constexpr uint8_t kLocalHostTerminated = 0x16;

// Commands answered with Command Status (the others with Command Complete).
bool status_command(uint16_t op) {
    // 0x043B sits inside the range but is answered with Command Complete, so it has to be carved
    // out. The choice also decides how a parameter error is reported.
    return op >= 0x0435 && op <= 0x043C && op != 0x043B;
}

// One accepted opcode with the shortest parameter block its handler may see. The handlers index p
// without checking again, so min_len must cover their fixed reads: 0x043C reads a 2-byte handle
// and two 16-byte blocks, hence 34. A new command needs an entry here as well as a case in
// hci_command.
struct CmdEntry {
    uint16_t op;
    uint8_t min_len;
};
// Minimum parameter lengths, checked once before the handler runs.
const CmdEntry kCommands[] = {
    {0x0C03, 0}, {0x0C01, 8}, {0x0C63, 8},  {0x100A, 0},  {0x0C67, 1}, {0x0C66, 0}, {0x0C61, 0},
    {0x0C62, 2}, {0x0C15, 0}, {0x0C16, 2},  {0x1409, 0},  {0x140A, 5}, {0x140B, 5}, {0x0435, 3},
    {0x0436, 3}, {0x0437, 2}, {0x0438, 33}, {0x0439, 33}, {0x043A, 2}, {0x043B, 2}, {0x043C, 34},
    {0x1001, 0}, {0x1002, 0}, {0x0C69, 2},  {0x0C6A, 6},
};

}  // namespace

// Wire form of a reply: result and err as 32-bit little-endian values, then the data. The data
// therefore starts at offset 8, and a result of -1 goes out as four 0xFF bytes.
std::vector<uint8_t> Reply::bytes() const {
    std::vector<uint8_t> v;
    put32(&v, (uint32_t)result);
    put32(&v, err);
    v.insert(v.end(), data.begin(), data.end());
    return v;
}

// The returned index is the ctl argument of the other methods, which use it without a range check.
// All transmit blocks start out free.
int Emu::add(const Config& cfg) {
    Ctl c;
    c.cfg = cfg;
    c.up = cfg.up;
    c.free_blocks = cfg.blocks;
    ctls_.push_back(c);
    return (int)ctls_.size() - 1;
}

// Wraps one HCI event in the driver's Ethernet event header: broadcast destination, this
// controller's MAC as source, and multi-byte fields in network order, unlike the little-endian HCI
// payload behind it. The writes reach offset 70, so kEventHeader must be at least that large.
std::vector<uint8_t> Emu::event_frame(const Config& cfg, const std::vector<uint8_t>& ev) {
    std::vector<uint8_t> f(kEventHeader, 0);
    memset(f.data(), 0xFF, 6);
    memcpy(f.data() + 6, cfg.mac, 6);
    f[12] = (uint8_t)(cfg.event_proto >> 8);
    f[13] = (uint8_t)cfg.event_proto;
    put32be(&f, 28, kEventTypeHci);
    put32be(&f, 44, (uint32_t)ev.size());
    memcpy(f.data() + 48, cfg.mac, 6);
    // The name field holds 16 bytes with its terminator, so a longer interface name is cut to 15
    // characters.
    snprintf((char*)f.data() + 54, 16, "%s", cfg.ifname.c_str());
    f.insert(f.end(), ev.begin(), ev.end());
    return f;
}

// Puts the LLC/SNAP header and the two-byte protocol number 0x0001 before the ACL packet, making 8
// bytes ahead of the ACL header.
std::vector<uint8_t> Emu::data_frame(const std::vector<uint8_t>& acl) {
    std::vector<uint8_t> f(kSnap, kSnap + 6);
    f.push_back(0);
    f.push_back(1);
    f.insert(f.end(), acl.begin(), acl.end());
    return f;
}

// Walks the records (one type byte, a little-endian 16-bit length, the value) and copies out the
// first 6-byte value of type 0x01. The walk goes on after a match, so a truncated record further
// back still rejects the whole block. For example, 01 06 00 and six bytes make one 9-byte record;
// a single stray byte after it gives false. Empty input gives false too, and mac may already have
// been written when the result is false.
bool Emu::assoc_mac(const uint8_t* p, size_t n, uint8_t mac[6]) {
    bool found = false;
    size_t i = 0;
    while (i < n) {
        if (n - i < 3) return false;
        uint8_t type = p[i];
        size_t len = le16(p + i + 1);
        if (n - i - 3 < len) return false;
        if (type == 0x01 && len == 6 && !found) {
            memcpy(mac, p + i + 3, 6);
            found = true;
        }
        i += 3 + len;
    }
    return found;
}

// Builds the assoc block the host carries to the other side, in the same record format that
// assoc_mac reads. The MAC record is the part the peer needs, since pairing compares it. The five
// fixed records take 9 + 12 + 12 + 7 + 8 = 48 bytes before any padding.
std::vector<uint8_t> Emu::local_assoc(int ctl) const {
    const Ctl& c = ctls_[ctl];
    const Config& g = c.cfg;
    std::vector<uint8_t> a;
    auto tlv = [&a](uint8_t type, const std::vector<uint8_t>& v) {
        a.push_back(type);
        put16(&a, (uint16_t)v.size());
        a.insert(a.end(), v.begin(), v.end());
    };
    tlv(0x01, std::vector<uint8_t>(g.mac, g.mac + 6));
    // Preferred channel list: country "XX ", regulatory triplet, then channels 1 to 11.
    tlv(0x02, {'X', 'X', ' ', 201, 254, 0, 1, 11, 20});
    uint8_t chan = (uint8_t)g.chanspec;
    tlv(0x03, {'X', 'X', ' ', 201, 254, 0, chan, 1, 20});
    tlv(0x04, {0, 0, 0, 0});
    tlv(0x05, {g.pal_version, (uint8_t)g.manufacturer, (uint8_t)(g.manufacturer >> 8),
               (uint8_t)g.pal_subversion, (uint8_t)(g.pal_subversion >> 8)});
    size_t pad = g.assoc_pad;
    // The fault grows the padding until the block is exactly one byte over the advertised maximum.
    // With max_assoc_len 672, the 48 fixed bytes and the 3-byte record header leave a pad of 622,
    // and the total is 673. A configured pad that already goes beyond that is kept.
    if (c.faults.oversize_assoc && a.size() + pad + 3 <= (size_t)g.max_assoc_len + 1) {
        pad = g.max_assoc_len + 1 - a.size() - 3;
    }
    if (pad > 0) tlv(0xF0, std::vector<uint8_t>(pad, 0x5A));
    return a;
}

// Each record is one line: time, controller index, then the text.
void Emu::rec(int ctl, uint64_t now, const std::string& what) {
    sink_->record(std::to_string(now) + " " + std::to_string(ctl) + " " + what);
}

// Common exit for events: applies the mask, records the event, then frames and delivers it. The
// parameter length is sent in one byte, so params must not exceed 255 bytes. A masked event is
// recorded as such and dropped, not kept for later.
void Emu::send_event(int ctl, uint64_t now, uint8_t code, const std::vector<uint8_t>& params) {
    Ctl& c = ctls_[ctl];
    // The AMP events follow event mask page 2: bit (code - 0x40).
    if (code >= 0x40 && code <= 0x4D) {
        // Example: event 0x48 gives bit 8, which is bit 0 of mask2[1]. Codes outside 0x40 to 0x4D,
        // such as the command answers and the 0xFF vendor event, skip this test.
        int bit = code - 0x40;
        if ((c.mask2[bit / 8] & (1 << (bit % 8))) == 0) {
            rec(ctl, now, "masked " + hex2(code));
            return;
        }
    }
    std::vector<uint8_t> ev{code, (uint8_t)params.size()};
    ev.insert(ev.end(), params.begin(), params.end());
    rec(ctl, now,
        "evt " + hex2(code) + " " + (params.empty() ? "-" : toolutil::to_hex(params.data(), params.size())));
    if (!c.up) return;  // a down interface delivers nothing
    sink_->event_frame(ctl, event_frame(c.cfg, ev));
}

// The leading 1 is the number of commands the host may send next; since commands are handled
// synchronously, it is constant. The first byte of ret is the status.
void Emu::cmd_complete(int ctl, uint64_t now, uint16_t op, const std::vector<uint8_t>& ret) {
    std::vector<uint8_t> p{1};
    put16(&p, op);
    p.insert(p.end(), ret.begin(), ret.end());
    send_event(ctl, now, 0x0E, p);
}

// Used for commands whose outcome follows in a later event. Here the status comes before the
// command count, the reverse of Command Complete, where it follows the opcode.
void Emu::cmd_status(int ctl, uint64_t now, uint16_t op, uint8_t status) {
    std::vector<uint8_t> p{status, 1};
    put16(&p, op);
    send_event(ctl, now, 0x0F, p);
}

// Decodes one request: the first byte selects the operation and the rest is its payload. Lengths
// are checked before fields are read, and a failure comes back as an errno in the reply. An empty
// message gives EINVAL.
Reply Emu::request(int ctl, const uint8_t* msg, size_t len, uint64_t now) {
    Ctl& c = ctls_[ctl];
    if (len < 1) return fail(EINVAL);
    uint8_t op = msg[0];
    const uint8_t* p = msg + 1;
    size_t n = len - 1;
    auto ifname_of = [](const uint8_t* q) {
        // A name may fill the whole field with no terminator, so the search for its end is bounded
        // by the field size.
        return std::string((const char*)q, strnlen((const char*)q, PLATFORM_WLAN_IFNAMSIZ));
    };
    switch (op) {
        case PLATFORM_WLAN_OP_IOCTL: {
            // This minimum also keeps the subtraction for have, further down, from wrapping below
            // zero.
            if (n < 4 + PLATFORM_WLAN_IFNAMSIZ + PLATFORM_WLAN_IOC_RECORD_SIZE) return fail(EFAULT);
            uint32_t req = le32(p);
            std::string ifn = ifname_of(p + 4);
            const uint8_t* r = p + 4 + PLATFORM_WLAN_IFNAMSIZ;
            const uint8_t* buf = r + PLATFORM_WLAN_IOC_RECORD_SIZE;
            size_t have = n - 4 - PLATFORM_WLAN_IFNAMSIZ - PLATFORM_WLAN_IOC_RECORD_SIZE;
            uint32_t cmd = le32(r), blen = le32(r + 8), magic = le32(r + 24);
            uint8_t set = r[12];
            if (req != PLATFORM_WLAN_SIOCDEVPRIVATE) return fail(EOPNOTSUPP);
            if (ifn != c.cfg.ifname) return fail(ENODEV);
            if (!c.up) {
                rec(ctl, now, "ioctl-refused down");
                return fail(ENETDOWN);
            }
            // The record's own length must equal the bytes really present. The tag and HCI parsing
            // below rely on this, because they bound their reads by blen alone.
            if (blen != have) {
                rec(ctl, now, "ioctl-refused length " + std::to_string(blen) + " " + std::to_string(have));
                return fail(EFAULT);
            }
            if (cmd != 3 || set != 1 || magic != kDriverMagic || blen > kMaxDriverBuf) {
                rec(ctl, now,
                    "ioctl-refused record cmd " + std::to_string(cmd) + " set " + std::to_string(set) +
                        " magic " + std::to_string(magic) + " len " + std::to_string(blen));
                return fail(EINVAL);
            }
            // The 3 covers the opcode and length byte, so h[2] may be read. A command with 8
            // parameter bytes has blen 8 + 3 + 8 = 19, so hn is 11 and matches h[2] + 3.
            if (blen >= sizeof kCmdTag + 3 && memcmp(buf, kCmdTag, sizeof kCmdTag) == 0) {
                const uint8_t* h = buf + sizeof kCmdTag;
                size_t hn = blen - sizeof kCmdTag;
                if ((size_t)h[2] + 3 != hn) {
                    rec(ctl, now,
                        "ioctl-refused command-length " + std::to_string(h[2]) + " " +
                            std::to_string(hn - 3));
                    return fail(EINVAL);
                }
                hci_command(ctl, now, h, hn);
                // Success here means that the driver took the buffer. A command that the
                // controller rejects still returns 0, and its error arrives as an event.
                return Reply();
            }
            // Same scheme with the 4-byte ACL header: handle and flags, then a 16-bit data length
            // that must account for the rest of the buffer exactly.
            if (blen >= sizeof kAclTag + 4 && memcmp(buf, kAclTag, sizeof kAclTag) == 0) {
                const uint8_t* h = buf + sizeof kAclTag;
                size_t hn = blen - sizeof kAclTag;
                if ((size_t)le16(h + 2) + 4 != hn) {
                    rec(ctl, now,
                        "ioctl-refused acl-length " + std::to_string(le16(h + 2)) + " " +
                            std::to_string(hn - 4));
                    return fail(EINVAL);
                }
                hci_acl(ctl, now, h, hn);
                return Reply();
            }
            rec(ctl, now, "ioctl-refused tag");
            return fail(EINVAL);
        }
        case PLATFORM_WLAN_OP_DRVINFO: {
            if (n < 4 + PLATFORM_WLAN_IFNAMSIZ + PLATFORM_WLAN_DRVINFO_SIZE) return fail(EFAULT);
            if (le32(p) != PLATFORM_WLAN_SIOCETHTOOL) return fail(EOPNOTSUPP);
            std::string ifn = ifname_of(p + 4);
            const uint8_t* r = p + 4 + PLATFORM_WLAN_IFNAMSIZ;
            if (le32(r) != PLATFORM_WLAN_ETHTOOL_GDRVINFO) return fail(EOPNOTSUPP);
            rec(ctl, now, "drvinfo " + ifn);
            // Loopback exists but has no driver information, so it answers differently from an
            // unknown interface, which gives ENODEV.
            if (ifn == "lo") return fail(EOPNOTSUPP);
            if (ifn != c.cfg.ifname) return fail(ENODEV);
            Reply rp;
            // The reply is the caller's record with its command word kept and the rest cleared,
            // then filled in like ethtool's structure: driver name at offset 4, version at 36, 32
            // bytes each.
            rp.data.assign(r, r + PLATFORM_WLAN_DRVINFO_SIZE);
            memset(rp.data.data() + 4, 0, PLATFORM_WLAN_DRVINFO_SIZE - 4);
            snprintf((char*)rp.data.data() + 4, 32, "%s", c.cfg.driver.c_str());
            snprintf((char*)rp.data.data() + 36, 32, "%s", "1.0-emu");
            return rp;
        }
        // Imitates the text of /proc/net/dev. Directions are the host's: frames delivered from the
        // controller count as received, commands and ACL packets sent to it as transmitted. The
        // same counter fills both the bytes and the packets column.
        case PLATFORM_WLAN_OP_NETDEV: {
            std::string t =
                "Inter-|   Receive                                                |  Transmit\n"
                " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
                "drop "
                "fifo colls carrier compressed\n"
                "    lo:       0       0    0    0    0     0          0         0        0       0    0    "
                "0 "
                "   0     0       0          0\n";
            char line[256];
            snprintf(
                line, sizeof line,
                "%6s: %7llu %7llu    0    0    0     0          0         0 %8llu %7llu    0    0    0     0"
                "       0          0\n",
                c.cfg.ifname.c_str(), (unsigned long long)c.acl_out, (unsigned long long)c.acl_out,
                (unsigned long long)c.cmds + c.acl_in, (unsigned long long)c.cmds + c.acl_in);
            t += line;
            Reply rp;
            rp.data.assign(t.begin(), t.end());
            return rp;
        }
        case PLATFORM_WLAN_OP_COMMAND: {
            std::vector<std::string> argv;
            std::string cur;
            for (size_t i = 0; i < n; i++) {
                // Each argument ends with a zero byte; text after the last zero is not added to
                // argv.
                if (p[i] == 0) {
                    argv.push_back(cur);
                    cur.clear();
                } else {
                    cur += (char)p[i];
                }
            }
            std::string all;
            for (auto& a : argv) all += (all.empty() ? "" : " ") + a;
            rec(ctl, now, "exec " + all);
            Reply rp;
            // Bringing the interface up is the one program emulated. Other command lines get 127,
            // the shell's status for a command not found.
            if (argv.size() == 3 && argv[0] == "ifconfig" && argv[2] == "up") {
                if (argv[1] != c.cfg.ifname) {
                    rp.result = 1;  // ifconfig's status for an unknown interface
                    return rp;
                }
                c.up = true;
                return rp;
            }
            rp.result = 127;
            return rp;
        }
        case PLATFORM_WLAN_OP_EVENT_SOCKET:
        case PLATFORM_WLAN_OP_DATA_SOCKET: {
            if (n < 2 + PLATFORM_WLAN_IFNAMSIZ) return fail(EINVAL);
            uint16_t proto = le16(p);
            std::string ifn = ifname_of(p + 2);
            bool ev = op == PLATFORM_WLAN_OP_EVENT_SOCKET;
            // Recorded before the checks, so refused attempts to open a socket show up as well.
            rec(ctl, now,
                std::string("open ") + (ev ? "event " : "data ") + hex4(proto) + " " +
                    (ifn.empty() ? "-" : ifn));
            if (ifn != c.cfg.ifname) return fail(ENODEV);
            if (!ev && proto != PLATFORM_WLAN_ETH_P_802_2) return fail(EINVAL);
            return Reply();
        }
        case PLATFORM_WLAN_OP_CONTROL: {
            std::string line((const char*)p, n);
            Reply rp;
            std::string out = control(ctl, line, now);
            // The textual answer doubles as the status: text starting with "error" turns the reply
            // into EINVAL, with the text still attached. A successful answer must therefore not
            // begin with that word.
            if (out.compare(0, 5, "error") == 0) rp.result = -1, rp.err = EINVAL;
            rp.data.assign(out.begin(), out.end());
            return rp;
        }
        default:
            return fail(EOPNOTSUPP);
    }
}

// Runs one control line. Words are split first; "status", "chan-report" and "plink-release" act at
// once, while "fault" mostly sets switches that the link and credit code consult later. A trailing
// "once" makes a plink fault clear itself after its first use.
std::string Emu::control(int ctl, const std::string& line, uint64_t now) {
    Ctl& c = ctls_[ctl];
    std::vector<std::string> w = toolutil::split_words(line);
    if (w.empty()) return "error empty";
    uint64_t v = 0;
    if (w[0] == "status") {
        int nphys = 0, nconn = 0, nlog = 0;
        for (auto& pl : c.phys) {
            if (pl.st != kFree) nphys++;
            if (pl.st == kConnected) nconn++;
        }
        for (auto& ll : c.logical) nlog += ll.used ? 1 : 0;
        // Blocks are either free or held back here, so free_blocks and held_blocks add up to the
        // configured total between requests.
        size_t held = 0;
        for (auto& h : c.held) held += h.second;
        return "up " + std::to_string(c.up ? 1 : 0) + " phys " + std::to_string(nphys) + " connected " +
               std::to_string(nconn) + " logical " + std::to_string(nlog) + " free_blocks " +
               std::to_string(c.free_blocks) + " held_blocks " + std::to_string(held) + " flow_mode " +
               std::to_string(c.flow_mode) + " acl_in " + std::to_string(c.acl_in) + " acl_out " +
               std::to_string(c.acl_out);
    }
    if (w[0] == "chan-report") {
        uint16_t cs = c.cfg.chanspec;
        if (w.size() > 1) {
            if (!toolutil::parse_num(w[1], &v) || v > 0xFFFF) return "error chanspec";
            cs = (uint16_t)v;
        }
        chan_report(ctl, now, cs);
        return "ok";
    }
    if (w[0] == "plink-release") {
        // plink-release [HANDLE]: the held links go on (Channel Selected, then pairing).
        int h = -1;
        if (w.size() > 1) {
            if (!toolutil::parse_num(w[1], &v) || v > 0xFF) return "error handle";
            h = (int)v;
        }
        int n = phys_release(ctl, now, h);
        return n > 0 ? "ok" : "error nothing held";
    }
    if (w[0] != "fault" || w.size() < 2) return "error unknown command";
    const std::string& f = w[1];
    bool once = w.size() > 2 && w.back() == "once";
    if (f == "off") {
        // The old hold_credits value is saved because the next line wipes it. The faults must be
        // cleared before anything is released: otherwise credit would put the blocks straight back
        // into the held list, and the links let go would run into the remaining plink faults.
        bool held = c.faults.hold_credits;
        c.faults = Faults();
        if (held) release_held(ctl, now);
        phys_release(ctl, now, -1);
        return "ok";
    }
    if (f == "plink-hold") {
        // fault plink-hold [MS] [once] | off
        if (w.size() > 2 && w[2] == "off") {
            c.faults.plink_hold = false;
            phys_release(ctl, now, -1);
            return "ok";
        }
        // Zero means no automatic release, so the link waits for a control line. "fault plink-hold
        // 500 once" holds one link for 500 ms, while "fault plink-hold once" holds one link until
        // it is released by hand.
        uint64_t ms = 0;
        if (w.size() > 2 && w[2] != "once" && (!toolutil::parse_num(w[2], &ms) || ms > 3600000)) {
            return "error delay";
        }
        c.faults.plink_hold = true;
        c.faults.plink_hold_once = once;
        c.faults.plink_hold_ms = ms;
        return "ok";
    }
    if (f == "plink-fail") {
        // Status used when none is given. Zero is refused, both because it means success and
        // because a zero plink_fail stands for the fault being off.
        uint64_t st = 0x1F;
        if (w.size() > 2 && w[2] != "once" && (!toolutil::parse_num(w[2], &st) || st == 0 || st > 0xFF)) {
            return "error status";
        }
        c.faults.plink_fail = (uint8_t)st;
        c.faults.plink_fail_once = once;
        return "ok";
    }
    if (f == "plink-cancel") {
        c.faults.plink_cancel = true;
        c.faults.plink_cancel_once = once;
        return "ok";
    }
    if (f == "oversize-assoc" || f == "hold-credits") {
        bool on = !(w.size() > 2 && w[2] == "off");
        if (f == "oversize-assoc") {
            c.faults.oversize_assoc = on;
        } else {
            c.faults.hold_credits = on;
            // Must follow the assignment above, since release_held goes through credit, which
            // checks the same flag.
            if (!on) release_held(ctl, now);
        }
        return "ok";
    }
    if (f == "sock-error") {
        uint64_t e = ENETDOWN;
        if (w.size() > 2 && (!toolutil::parse_num(w[2], &e) || e == 0 || e > 4095)) return "error errno";
        rec(ctl, now, "sock-error " + std::to_string(e));
        // The driver lost the interface: its sockets fail and it stays down until brought up.
        c.up = false;
        sink_->socket_error(ctl, (int)e);
        return "ok";
    }
    return "error unknown fault";
}

// Runs whatever is due at now, for all controllers, and returns the earliest time at which
// something else falls due, or 0 if nothing is waiting on time. Connected and free links are
// skipped. A link held without a delay adds no wake-up time, as it ends by a control line.
uint64_t Emu::tick(uint64_t now) {
    uint64_t next = 0;
    for (int i = 0; i < count(); i++) {
        for (auto& pl : ctls_[i].phys) {
            if (pl.st != kCreating && pl.st != kAccepting) continue;
            if (pl.held) {
                // A held link neither times out nor goes on until its delay ends.
                if (pl.release_at != 0 && now >= pl.release_at) {
                    phys_release(i, now, pl.handle);
                    // The release may already have paired, failed or cancelled the link, so its
                    // state is read again. If it is still waiting, it carries a fresh deadline
                    // into the checks below.
                    if (pl.st != kCreating && pl.st != kAccepting) continue;
                } else {
                    if (pl.release_at != 0 && (next == 0 || pl.release_at < next)) next = pl.release_at;
                    continue;
                }
            }
            if (pl.deadline != 0 && now >= pl.deadline) {
                // The side that created the link reports a page time-out, the accepting side an
                // accept time-out.
                phys_complete(i, now, &pl, pl.initiator ? kPageTimeout : kAcceptTimeout);
                continue;
            }
            if (pl.deadline != 0 && (next == 0 || pl.deadline < next)) next = pl.deadline;
        }
    }
    return next;
}

// Free slots are skipped because a cleared slot keeps no meaningful handle. Callers treat null as
// an unknown connection.
Emu::Phys* Emu::phys_by_handle(int ctl, uint8_t h) {
    for (auto& pl : ctls_[ctl].phys) {
        if (pl.st != kFree && pl.handle == h) return &pl;
    }
    return nullptr;
}

Emu::Logical* Emu::logical_by_handle(int ctl, uint16_t h) {
    for (auto& ll : ctls_[ctl].logical) {
        if (ll.used && ll.handle == h) return &ll;
    }
    return nullptr;
}

// Returns the HCI state to its defaults. Peers of connected links get a disconnect event, while
// this controller sends none for its own links. Injected faults, counters, the up state and the
// next logical handle survive.
void Emu::reset(int ctl, uint64_t now) {
    Ctl& c = ctls_[ctl];
    for (auto& pl : c.phys) {
        if (pl.st != kFree) phys_drop(ctl, now, &pl, 0, true);
    }
    for (auto& ll : c.logical) ll = Logical();
    // With the mask cleared, events 0x40 to 0x4D are withheld until the host sets page 2 again
    // with 0x0C63, so a host that resets must repeat that command before creating links.
    memset(c.mask2, 0, sizeof c.mask2);
    c.flow_mode = 0;
    c.ll_accept_to = 0x1FA0;
    // In units of 0.625 ms: 0x1F40 is 8000, which gives 5000 ms.
    c.conn_accept_to = 0x1F40;
    c.free_blocks = c.cfg.blocks;
    // Held credits must go together with the refill above; releasing them later would count the
    // same blocks twice.
    c.held.clear();
}

// Handles one HCI command whose length the caller has already matched against the buffer. The
// opcode is looked up first, then the parameter length is checked, then the case runs. Cases that
// answer with Command Status send it before any event that results from the command.
void Emu::hci_command(int ctl, uint64_t now, const uint8_t* h, size_t hn) {
    Ctl& c = ctls_[ctl];
    uint16_t op = le16(h);
    uint8_t plen = h[2];
    const uint8_t* p = h + 3;
    c.cmds++;
    rec(ctl, now, hex4(op) + " " + std::to_string(plen) + " " + (plen ? toolutil::to_hex(p, plen) : "-"));
    (void)hn;
    const CmdEntry* e = nullptr;
    for (const auto& k : kCommands) {
        if (k.op == op) e = &k;
    }
    if (e == nullptr) {
        if (status_command(op)) {
            cmd_status(ctl, now, op, kUnknownCommand);
        } else {
            cmd_complete(ctl, now, op, {kUnknownCommand});
        }
        return;
    }
    if (plen < e->min_len) {
        if (status_command(op)) {
            cmd_status(ctl, now, op, kInvalidParams);
        } else {
            cmd_complete(ctl, now, op, {kInvalidParams});
        }
        return;
    }
    // A success status to which the read commands append their values. Cases that fail pass their
    // own list instead.
    std::vector<uint8_t> r{0};
    switch (op) {
        case 0x0C03:
            reset(ctl, now);
            cmd_complete(ctl, now, op, r);
            return;
        case 0x0C01:
            cmd_complete(ctl, now, op, r);
            return;
        case 0x0C63:
            memcpy(c.mask2, p, 8);
            cmd_complete(ctl, now, op, r);
            return;
        case 0x100A:
            put16(&r, c.cfg.max_acl_len);
            put16(&r, c.cfg.block_len);
            put16(&r, c.cfg.blocks);
            cmd_complete(ctl, now, op, r);
            return;
        case 0x0C67:
            if (p[0] > 1) {
                cmd_complete(ctl, now, op, {kInvalidParams});
                // Only modes 0 and 1 are accepted; the stored mode is reported back by 0x0C66 but
                // does not change how data is credited.
                return;
            }
            c.flow_mode = p[0];
            cmd_complete(ctl, now, op, r);
            return;
        case 0x0C66:
            r.push_back(c.flow_mode);
            cmd_complete(ctl, now, op, r);
            return;
        case 0x0C61:
            put16(&r, c.ll_accept_to);
            cmd_complete(ctl, now, op, r);
            return;
        case 0x0C62:
            c.ll_accept_to = le16(p);
            cmd_complete(ctl, now, op, r);
            return;
        case 0x0C15:
            put16(&r, c.conn_accept_to);
            cmd_complete(ctl, now, op, r);
            return;
        case 0x0C16:
            c.conn_accept_to = le16(p);
            cmd_complete(ctl, now, op, r);
            return;
        case 0x1001:
            r.push_back(c.cfg.hci_version);
            put16(&r, c.cfg.hci_revision);
            r.push_back(c.cfg.pal_version);
            put16(&r, c.cfg.manufacturer);
            put16(&r, c.cfg.pal_subversion);
            cmd_complete(ctl, now, op, r);
            return;
        case 0x1002:
            r.insert(r.end(), 64, 0xFF);
            cmd_complete(ctl, now, op, r);
            return;
        case 0x0C69: {
            if (logical_by_handle(ctl, le16(p)) == nullptr) {
                cmd_complete(ctl, now, op, {kUnknownConnection});
                return;
            }
            put32(&r, c.cfg.be_flush_to);
            cmd_complete(ctl, now, op, r);
            return;
        }
        case 0x0C6A:
            cmd_complete(ctl, now, op, {logical_by_handle(ctl, le16(p)) ? (uint8_t)0 : kUnknownConnection});
            return;
        case 0x1409: {
            r.push_back(c.cfg.amp_status);
            put32(&r, c.cfg.total_bw);
            put32(&r, c.cfg.max_guar_bw);
            put32(&r, c.cfg.min_latency);
            put32(&r, c.cfg.max_pdu);
            r.push_back(1);  // 802.11
            put16(&r, c.cfg.pal_caps);
            put16(&r, c.cfg.max_assoc_len);
            put32(&r, c.cfg.max_flush_to);
            put32(&r, c.cfg.be_flush_to);
            cmd_complete(ctl, now, op, r);
            return;
        }
        case 0x140A: {
            uint8_t ph = p[0];
            uint16_t so_far = le16(p + 1), max_len = le16(p + 3);
            std::vector<uint8_t> st{0, ph};
            // Handle 0 asks for the local assoc with no link in place; any other handle must name
            // an existing one.
            if (ph != 0 && phys_by_handle(ctl, ph) == nullptr) {
                cmd_complete(ctl, now, op, {kUnknownConnection, ph});
                return;
            }
            std::vector<uint8_t> a = local_assoc(ctl);
            // The oversize fault skips the host's limit on purpose, so that the overlong block is
            // really delivered. Starting exactly at the end is allowed and yields an empty
            // fragment.
            if (so_far > a.size() || (!c.faults.oversize_assoc && a.size() > max_len)) {
                cmd_complete(ctl, now, op, {kInvalidParams, ph});
                return;
            }
            // The remaining length includes the fragment sent with it. For a 300-byte block and
            // 248-byte fragments, the first answer says 300 and carries 248, the second says 52
            // and carries 52. Seven bytes precede the fragment in the event, so assoc_frag must
            // not exceed 248 if the one-byte event length is to hold.
            size_t rem = a.size() - so_far;
            size_t frag = rem < c.cfg.assoc_frag ? rem : c.cfg.assoc_frag;
            put16(&st, (uint16_t)rem);
            st.insert(st.end(), a.begin() + so_far, a.begin() + so_far + frag);
            cmd_complete(ctl, now, op, st);
            return;
        }
        case 0x140B: {
            uint8_t ph = p[0];
            uint16_t so_far = le16(p + 1), rem = le16(p + 3);
            // Cannot go negative, as the command table demands at least 5 parameter bytes.
            size_t frag = plen - 5u;
            Phys* pl = phys_by_handle(ctl, ph);
            // The remote assoc is accepted once per link, and before it connects; after that the
            // handle is reported as unknown.
            if (pl == nullptr || pl->st == kConnected || pl->assoc_done) {
                cmd_complete(ctl, now, op, {kUnknownConnection, ph});
                return;
            }
            // Fragments must arrive in order without gaps or repeats, so so_far has to equal what
            // is stored. Each one is full-sized except the last, whose size equals the remaining
            // length. The announced total must fit the advertised maximum, and empty fragments are
            // refused.
            if (frag > kAssocFrag || frag > rem || so_far != pl->rassoc.size() ||
                (size_t)so_far + rem > c.cfg.max_assoc_len || (frag < kAssocFrag && frag != rem) ||
                frag == 0) {
                cmd_complete(ctl, now, op, {kInvalidParams, ph});
                return;
            }
            pl->rassoc.insert(pl->rassoc.end(), p + 5, p + 5 + frag);
            if (frag == rem) {
                if (!assoc_mac(pl->rassoc.data(), pl->rassoc.size(), pl->rmac)) {
                    // Dropping the bad block lets the host start over from offset 0 on the same
                    // link.
                    pl->rassoc.clear();
                    cmd_complete(ctl, now, op, {kInvalidParams, ph});
                    return;
                }
                // The answer goes out first, because phys_assoc_done can at once send Channel
                // Selected and even the completion event.
                cmd_complete(ctl, now, op, {0, ph});
                phys_assoc_done(ctl, now, pl);
                return;
            }
            cmd_complete(ctl, now, op, {0, ph});
            return;
        }
        case 0x0435:
        case 0x0436:
            phys_start(ctl, now, op, p, plen, op == 0x0435);
            return;
        case 0x0437: {
            Phys* pl = phys_by_handle(ctl, p[0]);
            if (pl == nullptr) {
                cmd_status(ctl, now, op, kUnknownConnection);
                return;
            }
            cmd_status(ctl, now, op, 0);
            // Handle and state are copied now, since the slot is cleared before the last event is
            // sent. A connected link also takes its peer down; one still in creation has no peer
            // yet and ends with a failed completion instead.
            uint8_t h = pl->handle;
            bool connected = pl->st == kConnected;
            send_event(ctl, now, 0x42, {0, h, p[1]});
            if (connected) {
                phys_drop(ctl, now, pl, p[1], true);
            } else {
                *pl = Phys();
                // The creation in progress ends as cancelled.
                send_event(ctl, now, 0x40, {kUnknownConnection, h});
            }
            return;
        }
        case 0x0438:
        case 0x0439:
            logical_start(ctl, now, op, p);
            return;
        case 0x043A: {
            Logical* ll = logical_by_handle(ctl, le16(p));
            if (ll == nullptr) {
                cmd_status(ctl, now, op, kUnknownConnection);
                return;
            }
            cmd_status(ctl, now, op, 0);
            // Kept for the event, as the slot is cleared next. The logical link on the peer
            // controller stays in place.
            uint16_t h = ll->handle;
            *ll = Logical();
            std::vector<uint8_t> ev{0};
            put16(&ev, h);
            ev.push_back(kLocalHostTerminated);
            send_event(ctl, now, 0x46, ev);
            return;
        }
        case 0x043B:
            // Logical links complete at once: nothing is ever left to cancel.
            cmd_complete(ctl, now, op, {kUnknownConnection, p[0], p[1]});
            return;
        case 0x043C: {
            Logical* ll = logical_by_handle(ctl, le16(p));
            if (ll == nullptr) {
                cmd_status(ctl, now, op, kUnknownConnection);
                return;
            }
            cmd_status(ctl, now, op, 0);
            // Replaces both 16-byte flow specs. Their first bytes steer ACL delivery in hci_acl,
            // so a change here can redirect later packets.
            memcpy(ll->tx, p + 2, 16);
            memcpy(ll->rx, p + 18, 16);
            std::vector<uint8_t> ev{0};
            put16(&ev, ll->handle);
            send_event(ctl, now, 0x47, ev);
            return;
        }
        default:
            cmd_complete(ctl, now, op, {kUnknownCommand});
            return;
    }
}

// Checks a create or accept request and reserves a slot for it. No completion is sent yet: the
// link waits for the remote assoc from 0x140B, and tick ends it if the deadline passes first.
// Handle 0 is refused because 0x140A uses it to mean no link.
void Emu::phys_start(int ctl, uint64_t now, uint16_t op, const uint8_t* p, size_t n, bool initiator) {
    Ctl& c = ctls_[ctl];
    uint8_t h = p[0], klen = p[1];
    // The key follows three fixed bytes, so its stated length must fit in the parameters. A
    // 32-byte key needs 35 bytes in all.
    if (h == 0 || klen > 32 || (size_t)klen + 3 > n) {
        cmd_status(ctl, now, op, kInvalidParams);
        return;
    }
    if (phys_by_handle(ctl, h) != nullptr) {
        cmd_status(ctl, now, op, kConnectionExists);
        return;
    }
    Phys* pl = nullptr;
    for (auto& x : c.phys) {
        if (x.st == kFree) {
            pl = &x;
            break;
        }
    }
    if (pl == nullptr) {
        cmd_status(ctl, now, op, 0x09);  // memory capacity exceeded
        return;
    }
    *pl = Phys();
    pl->st = initiator ? kCreating : kAccepting;
    pl->handle = h;
    pl->initiator = initiator;
    pl->key_type = p[2];
    pl->key.assign(p + 3, p + 3 + klen);
    // Converts 0.625 ms units to milliseconds: 8000 becomes 5000. Widening to 64 bits first keeps
    // the product from overflowing.
    pl->deadline = now + (uint64_t)c.conn_accept_to * 625 / 1000;
    cmd_status(ctl, now, op, 0);
}

// Called when the remote assoc is complete. The link either moves straight on or is parked by the
// hold fault. While parked it sends no Channel Selected event, and phys_try_pair on the other side
// passes over it.
void Emu::phys_assoc_done(int ctl, uint64_t now, Phys* pl) {
    Ctl& c = ctls_[ctl];
    pl->assoc_done = true;
    if (c.faults.plink_hold) {
        if (c.faults.plink_hold_once) c.faults.plink_hold = false;
        pl->held = true;
        pl->release_at = c.faults.plink_hold_ms ? now + c.faults.plink_hold_ms : 0;
        rec(ctl, now, "fault plink-hold " + hex2(pl->handle));
        return;
    }
    phys_proceed(ctl, now, pl);
}

// Releases the held links (handle -1: all of them); how many were released.
int Emu::phys_release(int ctl, uint64_t now, int handle) {
    Ctl& c = ctls_[ctl];
    int n = 0;
    for (auto& pl : c.phys) {
        if (pl.st == kFree || !pl.held || (handle >= 0 && pl.handle != handle)) continue;
        // Cleared before the link goes on, because phys_proceed may connect it or empty its slot.
        pl.held = false;
        pl.release_at = 0;
        // The creation's time-out starts again: the hold stood for the time the radio took.
        pl.deadline = now + (uint64_t)c.conn_accept_to * 625 / 1000;
        rec(ctl, now, "plink-release " + hex2(pl.handle));
        n++;
        phys_proceed(ctl, now, &pl);
    }
    return n;
}

// Takes a link with a complete assoc to its next step. The initiator gets Channel Selected first,
// then the injected faults apply, cancel before fail, and otherwise pairing is tried. A faulted
// link never reaches pairing, so the other side is not told and keeps waiting until its own
// deadline.
void Emu::phys_proceed(int ctl, uint64_t now, Phys* pl) {
    Ctl& c = ctls_[ctl];
    if (pl->initiator) send_event(ctl, now, 0x41, {pl->handle});
    if (c.faults.plink_cancel) {
        if (c.faults.plink_cancel_once) c.faults.plink_cancel = false;
        // The handle has to outlive the clearing of the slot, as the record and the event below
        // still need it.
        uint8_t h = pl->handle;
        *pl = Phys();
        rec(ctl, now, "fault plink-cancel " + hex2(h));
        send_event(ctl, now, 0x42, {0, h, kLocalHostTerminated});
        return;
    }
    if (c.faults.plink_fail != 0) {
        uint8_t st = c.faults.plink_fail;
        if (c.faults.plink_fail_once) c.faults.plink_fail = 0;
        rec(ctl, now, "fault plink-fail " + hex2(pl->handle));
        phys_complete(ctl, now, pl, st);
        return;
    }
    phys_try_pair(ctl, now, pl);
}

// Whichever side becomes ready second finds the first one here and completes both. If no partner
// is ready, nothing happens and the link stays waiting until a later call from the other side or
// its deadline.
void Emu::phys_try_pair(int ctl, uint64_t now, Phys* pl) {
    const Ctl& c = ctls_[ctl];
    for (int d = 0; d < count(); d++) {
        if (d == ctl || memcmp(ctls_[d].cfg.mac, pl->rmac, 6) != 0) continue;
        for (auto& q : ctls_[d].phys) {
            if ((q.st != kCreating && q.st != kAccepting) || !q.assoc_done || q.held) continue;
            // The addresses must match in both directions, and one side must be the initiator and
            // the other the acceptor.
            if (memcmp(q.rmac, c.cfg.mac, 6) != 0 || q.initiator == pl->initiator) continue;
            // The 802.11 handshake works only with the same dedicated key on both sides.
            bool same = q.key == pl->key && q.key_type == pl->key_type;
            uint8_t st = same ? 0 : kAuthFailure;
            if (same) {
                pl->peer_ctl = d;
                pl->peer_handle = q.handle;
                q.peer_ctl = ctl;
                q.peer_handle = pl->handle;
            }
            // Both ends finish with the same status, so differing keys free both slots. The key
            // comparison and handle exchange come earlier because a failed completion wipes the
            // slot.
            phys_complete(d, now, &q, st);
            phys_complete(ctl, now, pl, st);
            return;
        }
    }
}

// Ends a creation with event 0x40. Success clears the deadline, so tick leaves the link alone, and
// sends a channel report ahead of the event. Failure empties the slot, which is why the handle is
// copied first.
void Emu::phys_complete(int ctl, uint64_t now, Phys* pl, uint8_t status) {
    uint8_t h = pl->handle;
    if (status == 0) {
        pl->st = kConnected;
        pl->deadline = 0;
        chan_report(ctl, now, ctls_[ctl].cfg.chanspec);
    } else {
        *pl = Phys();
    }
    send_event(ctl, now, 0x40, {status, h});
}

// Frees a physical link and the logical links on it, without events on this controller; the caller
// sends those it wants. With tell_peer, a connected partner gets a disconnect event and is dropped
// as well.
void Emu::phys_drop(int ctl, uint64_t now, Phys* pl, uint8_t reason, bool tell_peer) {
    Ctl& c = ctls_[ctl];
    int pc = pl->peer_ctl;
    uint8_t ph = pl->peer_handle;
    bool connected = pl->st == kConnected;
    // Must run before the slot is cleared, since it matches logical links by the physical handle.
    for (auto& ll : c.logical) {
        if (ll.used && ll.phys == pl->handle) ll = Logical();
    }
    *pl = Phys();
    if (tell_peer && connected && pc >= 0) {
        Phys* q = phys_by_handle(pc, ph);
        // The partner's slot could hold a different link by now, so it must be connected and point
        // back to this controller.
        if (q != nullptr && q->st == kConnected && q->peer_ctl == ctl) {
            // A reason of 0, as passed by reset, becomes 0x13 for the peer; a reason from the
            // host's disconnect command is passed on unchanged.
            send_event(pc, now, 0x42, {0, ph, reason == 0 ? (uint8_t)0x13 : reason});
            // The false stops the recursion here; the first side is already free.
            phys_drop(pc, now, q, 0, false);
        }
    }
}

// Opens a logical link over a connected physical one and completes it immediately: status first,
// then event 0x45. The parameters are the physical handle and two 16-byte flow specs, transmit
// then receive, which adds up to the 33 bytes in the command table.
void Emu::logical_start(int ctl, uint64_t now, uint16_t op, const uint8_t* p) {
    Ctl& c = ctls_[ctl];
    Phys* pl = phys_by_handle(ctl, p[0]);
    if (pl == nullptr || pl->st != kConnected) {
        cmd_status(ctl, now, op, kUnknownConnection);
        return;
    }
    Logical* ll = nullptr;
    for (auto& x : c.logical) {
        if (!x.used) {
            ll = &x;
            break;
        }
    }
    if (ll == nullptr) {
        cmd_status(ctl, now, op, 0x09);
        return;
    }
    cmd_status(ctl, now, op, 0);
    ll->used = true;
    ll->phys = p[0];
    memcpy(ll->tx, p + 1, 16);
    memcpy(ll->rx, p + 17, 16);
    // Handles are 12 bits and never 0; skip one still in use after wrapping.
    do {
        ll->handle = c.next_ll;
        c.next_ll = (uint16_t)(c.next_ll >= 0x0EFF ? 0x0010 : c.next_ll + 1);
    } while (logical_by_handle(ctl, ll->handle) != ll);
    std::vector<uint8_t> ev{0};
    put16(&ev, ll->handle);
    ev.push_back(ll->phys);
    // The first byte of the transmit spec identifies the link to the host in the event, and
    // hci_acl compares it with the peer's receive spec.
    ev.push_back(ll->tx[0]);
    send_event(ctl, now, 0x45, ev);
}

// Passes one ACL packet from the host to the paired controller and accounts for its buffer blocks.
// An unknown handle or too few free blocks loses the packet without a credit. Once blocks have
// been taken, they are credited even if the packet is then dropped.
void Emu::hci_acl(int ctl, uint64_t now, const uint8_t* h, size_t hn) {
    Ctl& c = ctls_[ctl];
    uint16_t hf = le16(h);
    uint16_t handle = hf & 0x0FFF;
    uint16_t len = le16(h + 2);
    c.acl_in++;
    rec(ctl, now, "acl " + hex4(hf) + " " + std::to_string(len));
    (void)hn;
    Logical* ll = logical_by_handle(ctl, handle);
    if (ll == nullptr) {
        rec(ctl, now, "acl-drop unknown-handle " + hex4(handle));
        return;
    }
    // Rounds up to whole blocks, and an empty packet still costs one. With a block_len of 256, 256
    // bytes take 1 block and 257 take 2. block_len must not be 0, as it is the divisor.
    uint16_t blocks = (uint16_t)(len == 0 ? 1 : (len + c.cfg.block_len - 1) / c.cfg.block_len);
    if (blocks > c.free_blocks) {
        // The host sent beyond its credits: a real controller would lose it.
        rec(ctl, now,
            "acl-overrun " + hex4(handle) + " " + std::to_string(blocks) + " " +
                std::to_string(c.free_blocks));
        return;
    }
    c.free_blocks -= blocks;
    if (len > c.cfg.max_acl_len) {
        rec(ctl, now, "acl-drop too-long " + hex4(handle) + " " + std::to_string(len));
    } else {
        Phys* pl = phys_by_handle(ctl, ll->phys);
        Logical* target = nullptr;
        if (pl != nullptr && pl->peer_ctl >= 0) {
            for (auto& x : ctls_[pl->peer_ctl].logical) {
                if (!x.used || x.phys != pl->peer_handle) continue;
                // The best target is the peer link whose receive spec starts with the same byte as
                // this link's transmit spec. If there is none, the first logical link on the same
                // physical link is used.
                if (x.rx[0] == ll->tx[0]) {
                    target = &x;
                    break;
                }
                if (target == nullptr) target = &x;
            }
        }
        if (target == nullptr) {
            rec(ctl, now, "acl-drop no-peer-link " + hex4(handle));
        } else {
            std::vector<uint8_t> acl;
            // The top four flag bits are kept and the handle is swapped for the receiver's own,
            // since the two controllers number their links separately.
            put16(&acl, (uint16_t)((hf & 0xF000) | target->handle));
            put16(&acl, len);
            acl.insert(acl.end(), h + 4, h + 4 + len);
            Ctl& d = ctls_[pl->peer_ctl];
            d.acl_out++;
            rec(pl->peer_ctl, now, "acl-rx " + hex4(target->handle) + " " + std::to_string(len));
            if (d.up) sink_->data_frame(pl->peer_ctl, data_frame(acl));
        }
    }
    credit(ctl, now, handle, blocks);
}

// Gives blocks back and tells the host through event 0x48, which lists the total block count, one
// handle, one completed packet and the blocks it used. Under the hold fault neither happens, so
// free_blocks stays low and a host that honours its credits eventually stops sending.
void Emu::credit(int ctl, uint64_t now, uint16_t handle, uint16_t blocks) {
    Ctl& c = ctls_[ctl];
    if (c.faults.hold_credits) {
        c.held.push_back({handle, blocks});
        return;
    }
    c.free_blocks += blocks;
    std::vector<uint8_t> ev;
    put16(&ev, c.cfg.blocks);
    ev.push_back(1);
    put16(&ev, handle);
    put16(&ev, 1);
    put16(&ev, blocks);
    send_event(ctl, now, 0x48, ev);
}

void Emu::release_held(int ctl, uint64_t now) {
    Ctl& c = ctls_[ctl];
    std::vector<std::pair<uint16_t, uint16_t>> held;
    // The list is moved aside because credit appends to c.held while the fault is on, which would
    // otherwise change the vector during the loop.
    held.swap(c.held);
    for (auto& h : held) credit(ctl, now, h.first, h.second);
}

// Sends the channel in a vendor event. The leading 6 counts the bytes after it: three of OUI, one
// of type and two of chanspec, low byte first. Code 0xFF lies outside the page 2 mask, so the
// report goes out even right after a reset.
void Emu::chan_report(int ctl, uint64_t now, uint16_t chanspec) {
    const Config& g = ctls_[ctl].cfg;
    send_event(ctl, now, 0xFF,
               {6, g.oui[0], g.oui[1], g.oui[2], 3, (uint8_t)chanspec, (uint8_t)(chanspec >> 8)});
}

}  // namespace ampemu
