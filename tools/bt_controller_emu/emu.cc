/*
 * Emulates a Bluetooth controller at the far end of an H4 byte stream. Host bytes enter through
 * Controller::feed, H4Reader cuts them into packets, and on_packet logs them and hands commands to
 * on_command, where a control rule may intercept them before answer or vendor does the work.
 * Replies built by cc, cs and send_event collect in the out buffer. The counters generation and
 * hangup_generation outdate delayed work when the chip is reset or the link drops. Emulator holds
 * the controllers, the timer queue and the text control interface, whose lines end up in
 * Controller::control.
 */
#include "emu.h"

#include <platform/platform.h>
#include <sys/time.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstring>

namespace btemu {

static const char* TAG = "BTEMU";

// ---- small helpers ---------------------------------------------------------------------------

uint64_t now_ms() {
    return platform_monotonic_ms();
}

// Copies the bytes in the order they are written, so out[0] is the leftmost, most significant
// byte. On bad hex or a length other than 6 it returns false and leaves out untouched.
bool parse_bdaddr(const std::string& s, uint8_t out[6]) {
    Bytes b;
    if (!parse_hex(s, &b) || b.size() != 6) return false;
    memcpy(out, b.data(), 6);
    return true;
}

// HCI fields are little-endian: 0x0C03 is appended as 03 0C.
static void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
static void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}
// Reads two bytes without a length check, so the caller must have made sure they exist. Bytes 03
// 0C give 0x0C03.
static uint16_t get16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
// Each byte is widened to uint32_t before its shift; as a promoted int, a top byte of 0x80 or more
// would be shifted into the sign bit.
static uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Addresses are held most significant byte first, while HCI sends them least significant byte
// first, hence the backwards loop.
static void put_bdaddr_wire(Bytes& b, const uint8_t a[6]) {
    for (int i = 5; i >= 0; i--) b.push_back(a[i]);
}

// ---- H4 receiver -----------------------------------------------------------------------------

void H4Reader::reset() {
    // A half-received packet is forgotten here, but dropped_ is left alone, so the count runs on
    // across resets.
    state_ = 0;
    buf_.clear();
    need_ = 0;
}

// A state machine that keeps its place between calls, so a packet may arrive in pieces of any size
// and one call may complete several. State 0 waits for the type byte, 1 collects the header and 2
// the payload. The sink gets header plus payload without the type byte; the pointer leads into
// buf_, which the next packet overwrites.
void H4Reader::feed(const uint8_t* p, size_t n, const Sink& sink) {
    for (size_t i = 0; i < n; i++) {
        uint8_t c = p[i];
        switch (state_) {
            case 0:
                if (c == H4_CMD || c == H4_SCO) {
                    // need_ is the header length: two bytes of opcode or handle plus one length
                    // byte. ACL has a two-byte length and so needs 4.
                    need_ = 3;
                } else if (c == H4_ACL) {
                    need_ = 4;
                } else {
                    // An unknown type byte is skipped singly, so after garbage the reader locks on
                    // to the next byte that looks like a type. An event type coming from the host
                    // lands here too.
                    dropped_++;
                    continue;
                }
                type_ = c;
                buf_.clear();
                state_ = 1;
                break;
            case 1:
                buf_.push_back(c);
                if (--need_ == 0) {
                    // The header is complete, and need_ now becomes the payload length. For the
                    // command 01 03 0C 00 the header is 03 0C 00, the length is 0, and the packet
                    // is delivered at once with 3 bytes.
                    need_ = type_ == H4_ACL ? size_t(buf_[2] | buf_[3] << 8) : buf_[2];
                    if (need_ == 0) {
                        // The state is set before the sink runs and not written after it, so a
                        // reset made from within the sink is not undone.
                        state_ = 0;
                        sink(type_, buf_.data(), buf_.size());
                    } else {
                        state_ = 2;
                    }
                }
                break;
            default: {
                // Takes the payload in bulk. With need_ 10 and 4 bytes left in the input, 4 are
                // copied, need_ falls to 6 and state 2 lasts into the next call. Both operands are
                // at least 1 here, so take - 1 below cannot wrap.
                size_t take = std::min(need_, n - i);
                buf_.insert(buf_.end(), p + i, p + i + take);
                // One less than was taken, because the loop's own i++ adds the last step.
                i += take - 1;
                need_ -= take;
                if (need_ == 0) {
                    state_ = 0;
                    sink(type_, buf_.data(), buf_.size());
                }
                break;
            }
        }
    }
}

// ---- controller ------------------------------------------------------------------------------

Controller::Controller(Emulator* e, int idx, const Personality& p, const LinkConfig& l)
    : index(idx), pers(p), link(l), emu(e) {
    // The members are built by the time the body runs, which matters because power_on goes through
    // hci_reset to fm, fmtx and air_gone.
    power_on();
}

// The output is cleared last, so bytes still queued, including those queued during the teardown
// above, never reach the host. From then on send_packet and send_raw drop what they are given and
// feed counts input without reading it.
void Controller::power_off() {
    generation++;
    fm.reset();
    fmtx.reset();
    air_gone();
    powered = false;
    out.clear();
    reader_.reset();
}

// Restores what a plain HCI reset leaves alone: UART speed, address, patch state and minidriver
// mode. Neither this nor hci_reset itself touches keys, ram, rules or the command counts, so these
// outlive a power cycle.
void Controller::power_on() {
    powered = true;
    generation++;
    reader_.reset();
    ctrl_baud = pers.baud;
    pending_baud = 0;
    minidriver = false;
    patched = false;
    memcpy(bdaddr, pers.bdaddr, 6);
    hci_reset();
}

// Gives exactly 248 bytes, padded with zeros. A name the host has written wins; otherwise the
// built-in name depends on whether the patch was launched.
Bytes Controller::name_bytes() const {
    Bytes n(248, 0);
    if (name_written) return local_name;
    const std::string& s = patched ? pers.patched_name : pers.chip_name;
    memcpy(n.data(), s.data(), std::min<size_t>(s.size(), 248));
    return n;
}

// Used by both power_on and the host's reset command. It leaves out and reader_ alone, so answers
// queued earlier still go out and the command being handled can still be answered. The address,
// UART speed and patched state also survive.
void Controller::hci_reset() {
    generation++;
    fm.reset();
    fmtx.reset();
    air_gone();
    inquiring = false;
    name_written = false;
    local_name.assign(248, 0);
    scan_enable = 0;
    memset(cod, 0, sizeof cod);
    inquiry_mode = 0;
    inq_scan_type = page_scan_type = 0;
    page_timeout = 0x2000;
    conn_accept_timeout = 0x1F40;
    page_scan_interval = 0x0800;
    page_scan_window = 0x0012;
    inq_scan_interval = 0x1000;
    inq_scan_window = 0x0012;
    auth_enable = encr_mode = pin_type = ssp_mode = 0;
    voice = 0x0060;
    def_policy = 0;
    static const uint8_t def_mask[8] = {0x00, 0x00, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    memcpy(event_mask, def_mask, 8);
    // Nine full bytes and seven bits of the tenth make 9 x 8 + 7 = 79 bits, one for each classic
    // Bluetooth channel.
    memset(afh_map, 0xFF, 9);
    afh_map[9] = 0x7F;
    afh_assess = 1;
    memset(eir, 0, sizeof eir);
    dut = 0;
    ssp_debug = 0;
    oob_valid = false;
}

// A negative override means none is set. An override of 0 is valid and tells the host to stop
// sending commands.
uint8_t Controller::credits() const {
    return credits_override >= 0 ? uint8_t(credits_override) : pers.num_cmd;
}

void Controller::snoop_write(uint8_t type, const uint8_t* body, size_t len, bool to_host) {
    if (!snoop) return;
    // btsnoop record: lengths, flags, drops, timestamp (microseconds since year 0), all
    // big-endian; the H4 type byte leads the packet data for datalink 1002.
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    uint64_t ts = uint64_t(tv.tv_sec) * 1000000u + uint64_t(tv.tv_usec) + 0x00dcddb30f2f8000ull;
    // The H4 type byte is part of the recorded packet, so a 3-byte command body is logged with
    // length 4. Original and included length are equal because records are not truncated.
    uint32_t l = uint32_t(len + 1);
    // Bit 0 is the direction, bit 1 marks commands and events. A host command gets 2, an event to
    // the host 3, and ACL data to the host 1.
    uint32_t flags = (to_host ? 1u : 0u) | ((type == H4_CMD || type == H4_EVT) ? 2u : 0u);
    uint8_t h[24];
    for (int i = 0; i < 4; i++) {
        h[i] = uint8_t(l >> (24 - 8 * i));
        h[4 + i] = uint8_t(l >> (24 - 8 * i));
        h[8 + i] = uint8_t(flags >> (24 - 8 * i));
        h[12 + i] = 0;
    }
    for (int i = 0; i < 8; i++) h[16 + i] = uint8_t(ts >> (56 - 8 * i));
    fwrite(h, 1, 24, snoop);
    fwrite(&type, 1, 1, snoop);
    if (len) fwrite(body, 1, len, snoop);
}

void Controller::snoop_flush() {
    if (snoop) fflush(snoop);
}

// Queues bytes exactly as given: no type byte, no junk prefix and no snoop record, unlike
// send_packet.
void Controller::send_raw(const Bytes& b) {
    if (!powered) return;
    out.insert(out.end(), b.begin(), b.end());
}

void Controller::send_packet(uint8_t type, const Bytes& body) {
    if (!powered) return;
    // Junk goes in front of the type byte, where the host expects a packet to start. It is not
    // written to the snoop log. Unless junk_always is set, it is used up by the first packet of
    // whatever type.
    if (!junk.empty()) {
        out.insert(out.end(), junk.begin(), junk.end());
        if (!junk_always) junk.clear();
    }
    snoop_write(type, body.data(), body.size(), true);
    out.push_back(type);
    out.insert(out.end(), body.begin(), body.end());
}

// The event length field is one byte, so parameters beyond 255 are cut off and the length is set
// to match what is sent. Events sent while unpowered are neither counted nor queued.
void Controller::send_event(uint8_t code, const Bytes& params) {
    if (powered) event_counts[code]++;
    Bytes b;
    b.push_back(code);
    b.push_back(uint8_t(std::min<size_t>(params.size(), 255)));
    b.insert(b.end(), params.begin(), params.begin() + std::min<size_t>(params.size(), 255));
    send_packet(H4_EVT, b);
}

// Command Complete: credits, opcode, then the return parameters, whose first byte is the status.
// With one credit, cc(0x0C03, {0}) yields the event body 0E 04 01 03 0C 00.
void Controller::cc(uint16_t op, const Bytes& ret) {
    Bytes p;
    p.push_back(credits());
    put16(p, op);
    p.insert(p.end(), ret.begin(), ret.end());
    send_event(0x0E, p);
}

// Command Status puts the status in front of the credits, the other way round from Command
// Complete, and carries no return parameters.
void Controller::cs(uint8_t status, uint16_t op) {
    Bytes p;
    p.push_back(status);
    p.push_back(credits());
    put16(p, op);
    send_event(0x0F, p);
}

// feeds counts calls, not packets. One call may lead to several on_packet calls or to none.
void Controller::feed(const uint8_t* p, size_t n) {
    if (!powered) {
        unpowered_bytes += n;
        return;
    }
    feeds++;
    reader_.feed(p, n, [this](uint8_t type, const uint8_t* pkt, size_t len) { on_packet(type, pkt, len); });
}

void Controller::on_packet(uint8_t type, const uint8_t* pkt, size_t len) {
    // Logged before handling, so that in the snoop file a command stands ahead of its own answer.
    snoop_write(type, pkt, len, false);
    if (type == H4_ACL) air_acl(pkt, len);
    if (type != H4_CMD) return;  // SCO data is not carried
    // Reading three bytes is sound because H4Reader delivers a command only with its full header,
    // and n then equals the header's length byte.
    uint16_t op = get16(pkt);
    const uint8_t* p = pkt + 3;
    size_t n = len - 3;
    // Recording and counting come before the rules, so a command that is muted or made to fail
    // still appears in the record and in "count".
    emu->record_command(index, op, p, n);
    counts[op]++;
    on_command(op, p, n);
}

// Commands answered by Command Status rather than Command Complete.
static bool status_command(uint16_t op) {
    switch (op) {
        case 0x0401:
        case 0x0405:
        case 0x0406:
        case 0x0407:
        case 0x040F:
        case 0x0411:
        case 0x0413:
        case 0x0415:
        case 0x0417:
        case 0x0419:
        case 0x041B:
        case 0x041C:
        case 0x041D:
        case 0x041F:
        case 0x0428:
        case 0x0435:
        case 0x0436:
        case 0x0437:
        case 0x0438:
        case 0x0439:
        case 0x043A:
        case 0x043C:
        case 0x0801:
        case 0x0803:
        case 0x0804:
        case 0x0805:
        case 0x0806:
        case 0x0807:
        case 0x080B:
        case 0x0810:
        case 0x0C53:
            return true;
        default:
            return false;
    }
}

void Controller::on_command(uint16_t op, const uint8_t* p, size_t n) {
    // A matching rule replaces the command's execution: in the three cases below answer is not
    // reached, so the command changes no controller state.
    auto it = rules.find(op);
    if (it != rules.end()) {
        // The rule is copied because the next line may erase the map entry, after which it would
        // dangle.
        Rule r = it->second;
        // A remaining value of -1 never runs out. With 2, the first match leaves 1 and the second
        // erases the entry yet still applies, thanks to the copy.
        if (r.remaining > 0 && --it->second.remaining == 0) rules.erase(it);
        switch (r.kind) {
            case RuleKind::Mute:
                __android_log_print(ANDROID_LOG_INFO, TAG, "ctl %d: muted 0x%04X", index, op);
                return;
            case RuleKind::Mismatch:
                __android_log_print(ANDROID_LOG_INFO, TAG, "ctl %d: 0x%04X answered as 0x%04X", index, op,
                                    r.other);
                // Reports success for the other opcode, so the host gets no answer for the command
                // it really sent.
                cs(0, r.other);
                return;
            case RuleKind::Error:
                // The command fails without effect: a Command Status for the commands that
                // get one, else a Command Complete holding only the status byte.
                __android_log_print(ANDROID_LOG_INFO, TAG, "ctl %d: 0x%04X fails with 0x%02X", index, op,
                                    r.status);
                if (status_command(op))
                    cs(r.status, op);
                else
                    cc(op, {r.status});
                return;
        }
    }
    answer(op, p, n);
}

void Controller::answer(uint16_t op, const uint8_t* p, size_t n) {
    // The top six bits of an opcode are its group; 0x3F is the vendor group, which covers 0xFC00
    // to 0xFFFF.
    if ((op >> 10) == 0x3F) {
        vendor(op, p, n);
        return;
    }
    // These two handlers get the first look at standard commands. When one returns true, nothing
    // more is sent from here, so an opcode they claim never reaches the switch.
    if (sec_command(op, p, n)) return;
    if (air_command(op, p, n)) return;
    // r holds the return parameters and starts as status 0. Cases that break out of the switch
    // share the cc at the end; those that return do without it.
    Bytes r;
    r.push_back(0);
    // On short input this replaces the whole answer with the error status and returns false, so
    // the state stays unchanged. Longer input than needed is accepted.
    auto need = [&](size_t k) {
        if (n < k) {
            r = {0x12};  // Invalid HCI Command Parameters
            return false;
        }
        return true;
    };
    switch (op) {
        // Link control (links, inquiry and names are the air's: air.cc)
        case 0x040B:
        case 0x040C:
        case 0x040D:
        case 0x040E:
        case 0x042B:
        case 0x042C:
        case 0x042D:
        case 0x042E:
        case 0x042F:
        case 0x0430:
        case 0x0433:
        case 0x0434:
            // Replies naming a BD_ADDR: status 0x02 (unknown connection) then the address.
            r = {0x02};
            if (n >= 6) r.insert(r.end(), p, p + 6);
            break;
        // Link policy
        case 0x080E:
            put16(r, def_policy);
            break;
        case 0x080F:
            if (need(2)) def_policy = get16(p);
            break;
        // Controller and baseband
        case 0x0C01:
            if (need(8)) memcpy(event_mask, p, 8);
            break;
        case 0x0C03:
            // The reset runs first and the Command Complete follows, already describing a
            // controller in its fresh state.
            hci_reset();
            break;
        case 0x0C05:
            break;
        case 0x0C08:
            r = {0x02};
            if (n >= 2) put16(r, get16(p));
            break;
        case 0x0C09:
            r.push_back(pin_type);
            break;
        case 0x0C0A:
            if (need(1)) pin_type = p[0];
            break;
        case 0x0C0D: {
            if (!need(7)) break;
            std::vector<std::pair<std::string, Bytes>> sel;
            // Keys are stored under the raw six address bytes in wire order, so they can be
            // compared and sent back without reversing.
            std::string a(reinterpret_cast<const char*>(p), 6);
            for (auto& [k, v] : keys)
                if (p[6] || k == a) sel.push_back({k, v});
            // A key entry takes 6 + 16 = 22 bytes, so 11 of them plus the count byte make 243 and
            // fit one event. 25 keys go out as events of 11, 11 and 3, ahead of the Command
            // Complete. No match means no event, and a count of 0.
            for (size_t i = 0; i < sel.size(); i += 11) {
                Bytes e;
                size_t cnt = std::min<size_t>(11, sel.size() - i);
                e.push_back(uint8_t(cnt));
                for (size_t j = 0; j < cnt; j++) {
                    e.insert(e.end(), sel[i + j].first.begin(), sel[i + j].first.end());
                    e.insert(e.end(), sel[i + j].second.begin(), sel[i + j].second.end());
                }
                send_event(0x15, e);
            }
            put16(r, pers.max_keys);
            put16(r, uint16_t(sel.size()));
            break;
        }
        case 0x0C11: {
            // The size check covers the count byte and 22 bytes per key: two keys need 45. The
            // error answer carries a written count of 0 so that it keeps its full layout.
            if (!need(1) || n < 1 + size_t(p[0]) * 22) {
                r = {0x12, 0};
                break;
            }
            uint8_t written = 0;
            for (int i = 0; i < p[0]; i++) {
                std::string a(reinterpret_cast<const char*>(p + 1 + 22 * i), 6);
                // A full store refuses new addresses but still lets a known one be overwritten.
                // Skipped keys show up as a written count lower than the number sent.
                if (!keys.count(a) && keys.size() >= pers.max_keys) continue;
                keys[a] = Bytes(p + 1 + 22 * i + 6, p + 1 + 22 * i + 22);
                written++;
            }
            r.push_back(written);
            break;
        }
        case 0x0C12: {
            if (!need(7)) {
                r.push_back(0);
                r.push_back(0);
                break;
            }
            uint16_t del = 0;
            // A nonzero flag deletes the whole store; otherwise erase returns 1 or 0 for the one
            // address, which becomes the reported count.
            if (p[6]) {
                del = uint16_t(keys.size());
                keys.clear();
            } else {
                del = uint16_t(keys.erase(std::string(reinterpret_cast<const char*>(p), 6)));
            }
            put16(r, del);
            break;
        }
        case 0x0C13:
            if (need(248)) {
                local_name.assign(p, p + 248);
                // The flag, not the content, decides what name_bytes returns, so a name made of
                // zeros still replaces the built-in one.
                name_written = true;
            }
            break;
        case 0x0C14: {
            Bytes nm = name_bytes();
            r.insert(r.end(), nm.begin(), nm.end());
            break;
        }
        case 0x0C15:
            put16(r, conn_accept_timeout);
            break;
        case 0x0C16:
            if (need(2)) conn_accept_timeout = get16(p);
            break;
        case 0x0C17:
            put16(r, page_timeout);
            break;
        case 0x0C18:
            if (need(2)) page_timeout = get16(p);
            break;
        case 0x0C19:
            r.push_back(scan_enable);
            break;
        case 0x0C1A:
            if (need(1)) {
                if (p[0] > 3)
                    r = {0x12};
                else
                    scan_enable = p[0];
            }
            break;
        case 0x0C1B:
            put16(r, page_scan_interval);
            put16(r, page_scan_window);
            break;
        case 0x0C1C:
            if (need(4)) {
                page_scan_interval = get16(p);
                page_scan_window = get16(p + 2);
            }
            break;
        case 0x0C1D:
            put16(r, inq_scan_interval);
            put16(r, inq_scan_window);
            break;
        case 0x0C1E:
            if (need(4)) {
                inq_scan_interval = get16(p);
                inq_scan_window = get16(p + 2);
            }
            break;
        case 0x0C1F:
            r.push_back(auth_enable);
            break;
        case 0x0C20:
            if (need(1)) auth_enable = p[0];
            break;
        case 0x0C21:
            r.push_back(encr_mode);
            break;
        case 0x0C22:
            if (need(1)) encr_mode = p[0];
            break;
        case 0x0C23:
            // cod is kept most significant byte first and the wire order is the reverse, so
            // reading and writing both swap the ends.
            r.push_back(cod[2]);
            r.push_back(cod[1]);
            r.push_back(cod[0]);
            break;
        case 0x0C24:
            if (need(3)) {
                cod[0] = p[2];
                cod[1] = p[1];
                cod[2] = p[0];
            }
            break;
        case 0x0C25:
            put16(r, voice);
            break;
        case 0x0C26:
            // Just the low ten bits are kept, so a written 0xFC60 reads back as 0x0060.
            if (need(2)) voice = get16(p) & 0x3FF;
            break;
        case 0x0C2D:
        case 0x0C27:
        case 0x0C36:
            // The status says there is no such connection, but the handle is echoed and zero
            // values follow, one byte or two depending on the command, so the answer keeps its
            // normal length.
            r = {0x02};
            if (n >= 2) put16(r, get16(p));
            if (op == 0x0C2D)
                r.push_back(0);
            else
                put16(r, 0);
            break;
        case 0x0C28:
        case 0x0C37:
            r = {0x02};
            if (n >= 2) put16(r, get16(p));
            break;
        // Accepted with status 0, but nothing is stored and the parameters are not checked for
        // length.
        case 0x0C31:
        case 0x0C33:
        case 0x0C2A:
        case 0x0C2C:
        case 0x0C2F:
        case 0x0C3A:
        case 0x0C3C:
        case 0x0C3E:
        case 0x0C59:
        case 0x0C5B:
        case 0x0C62:
        case 0x0C65:
        case 0x0C67:
        case 0x0C6A:
        case 0x0C6B:
            break;
        case 0x0C35:
            return;  // Host Number Of Completed Packets: no answer unless it is bad
        case 0x0C38:
            r.push_back(1);
            break;
        case 0x0C39:
            r.push_back(1);
            r.push_back(0x33);
            r.push_back(0x8B);
            r.push_back(0x9E);
            break;
        case 0x0C3F:
            if (need(10)) memcpy(afh_map, p, 10);
            break;
        case 0x0C42:
            r.push_back(inq_scan_type);
            break;
        case 0x0C43:
            if (need(1)) inq_scan_type = p[0];
            break;
        case 0x0C44:
            r.push_back(inquiry_mode);
            break;
        case 0x0C45:
            if (need(1)) {
                if (p[0] > 2)
                    r = {0x12};
                else
                    inquiry_mode = p[0];
            }
            break;
        case 0x0C46:
            r.push_back(page_scan_type);
            break;
        case 0x0C47:
            if (need(1)) page_scan_type = p[0];
            break;
        case 0x0C48:
            r.push_back(afh_assess);
            break;
        case 0x0C49:
            if (need(1)) afh_assess = p[0];
            break;
        case 0x0C51:
            r.insert(r.end(), eir, eir + 241);
            break;
        case 0x0C52:
            if (need(241)) memcpy(eir, p, 241);
            break;
        case 0x0C55:
            r.push_back(ssp_mode);
            break;
        case 0x0C56:
            if (need(1)) ssp_mode = p[0];
            break;
        case 0x0C58:
            r.push_back(4);
            break;
        case 0x0C63:
            break;
        // Informational
        case 0x1001:
            r.push_back(pers.hci_version);
            put16(r, pers.hci_revision);
            r.push_back(pers.lmp_version);
            put16(r, pers.manufacturer);
            put16(r, pers.lmp_subversion);
            break;
        case 0x1002:
            r.insert(r.end(), 64, 0xFF);
            break;
        case 0x1003:
            r.insert(r.end(), pers.features, pers.features + 8);
            break;
        case 0x1004: {
            // A missing page number counts as page 0. The byte after the page is the highest page
            // number, 1.
            uint8_t page = n >= 1 ? p[0] : 0;
            r.push_back(page);
            r.push_back(1);
            if (page == 0) {
                r.insert(r.end(), pers.features, pers.features + 8);
            } else {
                // Page 1 mirrors ssp_mode as the host last wrote it. Other pages above 0 are
                // answered with eight zero bytes.
                r.push_back(page == 1 && ssp_mode ? 0x01 : 0x00);  // host features: simple pairing
                r.insert(r.end(), 7, 0);
            }
            break;
        }
        case 0x1005:
            put16(r, pers.acl_len);
            r.push_back(pers.sco_len);
            put16(r, pers.acl_num);
            put16(r, pers.sco_num);
            break;
        case 0x1007:
            r.push_back(0);
            break;
        case 0x1009:
            put_bdaddr_wire(r, bdaddr);
            break;
        // Status
        case 0x1401:
        case 0x1402:
        case 0x1403:
        case 0x1405:
        case 0x1406:
            // Link-specific readings fail with an unknown connection, yet zero fields pad the
            // answer to the layout of each command.
            r = {0x02};
            if (n >= 2) put16(r, get16(p));
            if (op == 0x1401 || op == 0x1403 || op == 0x1405) r.push_back(0);
            if (op == 0x1401) r.push_back(0);
            if (op == 0x1406) r.insert(r.end(), 11, 0);
            break;
        case 0x1407:
            put16(r, 0);
            // The Bluetooth clock ticks every 312.5 microseconds, which is 3.2 ticks per
            // millisecond. Multiplying first keeps the fraction: 5 ms gives 16 ticks. The cast
            // lets the value wrap at 32 bits.
            put32(r, uint32_t(now_ms() * 32 / 10));
            put16(r, 0);
            break;
        // Testing
        case 0x1801:
            r.push_back(0);
            break;
        case 0x1802:
            break;
        case 0x1803:
            dut = 1;
            break;
        default:
            if (status_command(op)) {
                cs(0x02, op);  // every such command names a link, and there is none
                return;
            }
            r = {0x01};  // Unknown HCI Command
            break;
    }
    cc(op, r);
}

// Walks from frame to frame by computed length. It stops at the first bad one, so a payload adds
// at most 1 to gps_bad however much of it is malformed. An empty payload passes.
void Controller::gps_check(const uint8_t* d, size_t n) {
    // The chip's frames: 0xFF starts an 8-byte frame, 0xFE one of 12 + 4 x (second byte);
    // both end with 0xFC. A tunnel command must carry only whole frames.
    size_t i = 0;
    while (i < n) {
        size_t len;
        // A second byte of 3 makes a 0xFE frame 12 + 12 = 24 bytes long. If 0xFE is the last byte,
        // its length cannot be read and the payload counts as bad.
        if (d[i] == 0xFF)
            len = 8;
        else if (d[i] == 0xFE && i + 1 < n)
            len = 12 + 4 * size_t(d[i + 1]);
        else {
            gps_bad++;
            return;
        }
        // The bounds test comes first, so the end marker is read only when it lies inside the
        // payload.
        if (i + len > n || d[i + len - 1] != 0xFC) {
            gps_bad++;
            return;
        }
        i += len;
    }
}

// Same pattern as answer: break leads to the shared cc at the end, while return is for cases that
// send their reply themselves or leave it to another handler.
void Controller::vendor(uint16_t op, const uint8_t* p, size_t n) {
    Bytes r = {0};
    switch (op) {
        case 0xFC01:
            if (n != 6) {
                r = {0x12};
                break;
            }
            // The address arrives least significant byte first and is turned round for storage.
            // power_on puts the personality's own address back; an HCI reset does not.
            for (int i = 0; i < 6; i++) bdaddr[i] = p[5 - i];
            break;
        case 0xFC18: {
            if (n != 6) {
                r = {0x12};
                break;
            }
            // The speed is a little-endian number after two leading bytes: 00 00 00 C2 01 00 asks
            // for 115200. A speed outside the table is refused and the present one stays.
            uint32_t b = get32(p + 2);
            static const uint32_t ok[] = {600,    1200,   9600,    19200,   57600,   115200,  230400,
                                          460800, 921600, 1000000, 1500000, 2000000, 3000000, 4000000};
            if (std::find(std::begin(ok), std::end(ok), b) == std::end(ok)) {
                r = {0x12};
                break;
            }
            // The answer is queued before pending_baud is set, so it still belongs to the old
            // speed.
            cc(op, r);
            // The controller switches once its answer is out; the host follows.
            pending_baud = b;
            __android_log_print(ANDROID_LOG_INFO, TAG, "ctl %d: UART speed %u", index, b);
            return;
        }
        case 0xFC45:
            if (n >= 1) uart_clock = p[0];
            break;
        case 0xFC27:
            // Clearing first means a short command leaves zeros behind it, not bytes of an earlier
            // setting; more than ten bytes are cut.
            memset(sleep_mode, 0, 10);
            memcpy(sleep_mode, p, std::min<size_t>(n, 10));
            break;
        case 0xFC2E:
            minidriver = true;
            break;
        case 0xFC4C: {
            if (n < 4) {
                r = {0x12};
                break;
            }
            uint32_t a = get32(p);
            // RAM is a sparse map from address to byte, so patches can write anywhere without a
            // buffer for the whole space. A later write to the same address wins. ram_writes
            // counts commands, not bytes.
            for (size_t i = 4; i < n; i++) ram[a + uint32_t(i - 4)] = p[i];
            ram_writes++;
            break;
        }
        case 0xFC4D: {
            if (n < 5) {
                r = {0x12};
                break;
            }
            uint32_t a = get32(p);
            for (int i = 0; i < p[4]; i++) {
                // find is used so that reading does not create entries, which would distort
                // ram_info and dump_ram. Addresses never written read as 0.
                auto it = ram.find(a + uint32_t(i));
                r.push_back(it == ram.end() ? 0 : it->second);
            }
            break;
        }
        case 0xFC4E: {
            // Answered before the switch to the patched state, so the reply goes out under the old
            // speed. The written RAM is kept after the launch.
            cc(op, r);
            // The patched firmware starts at the power-on UART speed with a new name.
            minidriver = false;
            patched = true;
            launches++;
            pending_baud = pers.baud;
            name_written = false;
            __android_log_print(ANDROID_LOG_INFO, TAG, "ctl %d: patch launched (%zu RAM bytes)", index,
                                ram.size());
            // A failed dump is only logged; the host has had its success answer by now.
            if (!ram_dump_path.empty()) {
                std::string err;
                if (!dump_ram(ram_dump_path, &err))
                    __android_log_print(ANDROID_LOG_ERROR, TAG, "ctl %d: %s", index, err.c_str());
            }
            return;
        }
        case 0xFC6E:
            r.insert(r.end(), pers.vendor_features, pers.vendor_features + 8);
            break;
        case 0xFC1D:
            r.insert(r.end(), pers.pcm_params, pers.pcm_params + 5);
            break;
        case 0xFC15:
            // The return skips the cc below, so any reply to this command must come from
            // fm.command; fmtx is treated the same way.
            fm.command(p, n);
            return;
        case 0xFC82:
            fmtx.command(p, n);
            return;
        case 0xFC1C:  // SCO routing over PCM: 5 bytes, kept as given
        case 0xFC1E:  // PCM data format: 5 bytes
            if (n != 5) {
                r = {0x12};
                break;
            }
            memcpy(op == 0xFC1C ? sco_pcm : pcm_config, p, 5);
            break;
        case 0xFC79:
            r.insert(r.end(), pers.cfg_ver_info.begin(), pers.cfg_ver_info.end());
            break;
        case 0xFC89: {
            // The first byte must equal the number of bytes after it. A mismatch is refused and
            // counted in gps_bad, without adding to gps_commands or gps_bytes.
            if (n < 1 || size_t(p[0]) + 1 != n) {
                gps_bad++;
                r = {0x12};
                break;
            }
            gps_commands++;
            gps_bytes += p[0];
            // Bad framing is just counted: the command still succeeds, and its data is still
            // echoed and passed on.
            gps_check(p + 1, p[0]);
            cc(op, r);
            Bytes data(p + 1, p + n);
            if (pers.gps_echo) {
                // An event holds 255 parameter bytes and the leading 0x10 uses one, leaving 254
                // for data. The payload's length is a single byte, so a full 255 bytes need two
                // events, of 254 and 1.
                for (size_t i = 0; i < data.size(); i += 254) {
                    Bytes e = {0x10};
                    e.insert(e.end(), data.begin() + i, data.begin() + std::min(data.size(), i + 254));
                    send_event(0xFF, e);
                }
            }
            if (emu->gps_out) emu->gps_out(this, data);
            return;
        }
        case 0xFC0A:
            if (n >= 1 && (p[0] == 1 || p[0] == 4)) r.insert(r.end(), 4, 0);
            break;
        case 0xFC0B:
        case 0xFC14:
        case 0xFC16:
        case 0xFC3C:
        case 0xFC43:
        case 0xFC51:
        case 0xFC52:
        case 0xFC5E:
            break;
        default:
            r = {0x01};
            break;
    }
    cc(op, r);
}

// "size" is the span from lowest to highest address, "bytes" the number of addresses really
// written. Bytes at 0x1000 and 0x1003 alone give size 4 and bytes 2.
std::string Controller::ram_info() const {
    if (ram.empty()) return "base 0x00000000 size 0 writes 0 launches " + std::to_string(launches);
    char b[128];
    uint32_t lo = ram.begin()->first, hi = ram.rbegin()->first;
    snprintf(b, sizeof b, "base 0x%08X size %u bytes %zu writes %" PRIu64 " launches %" PRIu64, lo,
             hi - lo + 1, ram.size(), ram_writes, launches);
    return b;
}

// Writes one flat image starting at the lowest written address, with gaps filled by zeros. The
// whole span is built in memory, so far-apart writes make a large file. With empty RAM the file is
// created empty and this counts as success.
bool Controller::dump_ram(const std::string& path, std::string* err) const {
    Bytes img;
    if (!ram.empty()) {
        uint32_t lo = ram.begin()->first, hi = ram.rbegin()->first;
        // Converted to size_t before the addition, so that with a 64-bit size_t a span over the
        // full 32-bit space does not wrap to 0.
        img.assign(size_t(hi - lo) + 1, 0);
        for (auto& [a, v] : ram) img[a - lo] = v;
    }
    std::FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        *err = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    bool ok = img.empty() || fwrite(img.data(), 1, img.size(), f) == img.size();
    // fclose stands on the left of && so that the file is closed even after a short write. Its
    // result counts because buffered data may fail to reach the disk only then.
    ok = fclose(f) == 0 && ok;
    if (!ok) *err = "cannot write " + path;
    return ok;
}

// The arguments must keep the order and types of the format string. A host speed that is not known
// is printed as 0, and text beyond the 1024-byte buffer is cut.
std::string Controller::status_line() const {
    char b[1024];
    snprintf(b, sizeof b,
             "ctl %d bdaddr %02X:%02X:%02X:%02X:%02X:%02X baud %u host_baud %u tunnel_baud %u clock %u "
             "patched %d minidriver %d scan %u credits %u dut %u sleep_mode %u garbled %" PRIu64
             " dropped %" PRIu64 " gps_commands %" PRIu64 " gps_bytes %" PRIu64 " gps_bad %" PRIu64
             " keys %zu power %d wake %c gps_link %d gps_dropped %" PRIu64 " link %s hangups %" PRIu64,
             index, bdaddr[0], bdaddr[1], bdaddr[2], bdaddr[3], bdaddr[4], bdaddr[5], ctrl_baud,
             host_baud_known ? host_baud : 0, tunnel_baud, uart_clock, patched, minidriver, scan_enable,
             credits(), dut, sleep_mode[0], garbled_bytes, reader_.dropped_bytes(), gps_commands, gps_bytes,
             gps_bad, keys.size(), powered, wake_line, gps_linked, gps_dropped, link_up ? "up" : "down",
             hangups);
    return b;
}

// ---- link loss -------------------------------------------------------------------------------

// The host transport comes back as after a power cycle of the chip: a new pty, a fresh
// listener or a new connection, and the controller in its power-on state.
bool Controller::bring_up(std::string* err) {
    // The transport is asked first; if it fails, the link stays down and no state has changed, so
    // the call can be repeated.
    if (emu->link_ctl && !emu->link_ctl(this, true, err)) return false;
    link_up = true;
    // Outdates a restore timer that is still waiting, whether this call came from that timer or
    // from the "restore" command.
    hangup_generation++;
    out.clear();
    // A controller that was switched off stays off; the link returns without it.
    if (powered) power_on();
    return true;
}

// Timer of "hangup MS": a restore or a newer hangup in between cancels it. A transport
// that cannot come back yet (its port taken meanwhile) is tried again.
void Controller::restore_later(uint32_t gen) {
    // Suppose a hangup set the counter to 1. A manual restore makes it 2 and a new hangup 3, so
    // the first timer, still holding 1, returns here and does not cut the second outage short.
    if (gen != hangup_generation || link_up) return;
    std::string err;
    if (bring_up(&err)) return;
    __android_log_print(ANDROID_LOG_WARN, TAG, "ctl %d: link not restored (%s); trying again", index,
                        err.c_str());
    // The retry passes on the same gen, so a manual restore or a newer hangup stops the whole
    // chain.
    emu->at(now_ms() + 200, [this, gen] { restore_later(gen); });
}

std::string Controller::hang_up(const std::vector<std::string>& a) {
    uint64_t ms = 0;
    // The delay is limited to 86400000 ms, which is 24 hours. Without a delay no timer is set and
    // the link stays down until "restore".
    if (a.size() > 2 || (a.size() == 2 && (!parse_num(a[1], &ms) || ms > 86400000)))
        return "err usage: hangup [MS]";
    if (!link_up) return "err link already down";
    std::string err;
    if (emu->link_ctl && !emu->link_ctl(this, false, &err)) return "err " + err;
    link_up = false;
    hangups++;
    uint32_t gen = ++hangup_generation;
    generation++;  // pending inquiry and page timers belong to the lost link
    air_gone();
    out.clear();
    // Drops a half-received packet, whose missing part will not arrive over the next link.
    reader_.reset();
    if (a.size() == 2) {
        emu->at(now_ms() + ms, [this, gen] { restore_later(gen); });
    }
    return "ok";
}

// ---- control commands ------------------------------------------------------------------------

static bool parse_count(const std::vector<std::string>& a, size_t i, int* remaining) {
    *remaining = -1;
    // The count stays at -1, without limit, when the word is missing as well as for "always".
    if (a.size() <= i) return true;
    if (a[i] == "always") return true;
    if (a[i] == "once") {
        *remaining = 1;
        return true;
    }
    uint64_t v;
    // Zero is refused because a rule with remaining 0 would never be counted down and so would
    // never end.
    if (!parse_num(a[i], &v) || v == 0 || v > INT_MAX) return false;
    *remaining = int(v);
    return true;
}

static bool parse_u16(const std::string& s, uint16_t* v) {
    uint64_t x;
    if (!parse_num(s, &x) || x > 0xFFFF) return false;
    *v = uint16_t(x);
    return true;
}

// Runs one command for this controller. a[0] is the command word and must exist, which
// control_line guarantees. Replies start with "ok" or "err", and control_line relies on that
// prefix when it merges them.
std::string Controller::control(const std::vector<std::string>& a) {
    const std::string& c = a[0];
    uint64_t v = 0;
    uint16_t op = 0;
    Bytes hex;
    if (c == "status") return "ok " + status_line();
    if (c == "fm") return fm.control(a);
    if (c == "fmtx") return fmtx.control(a);
    if (c == "pcm") return "ok sco_pcm " + to_hex(sco_pcm, 5) + " pcm_config " + to_hex(pcm_config, 5);
    bool air_cmd = false;
    // air_control reports through the flag whether the word was its own. The names tested above it
    // are taken first, those below it only if it declines.
    std::string air_reply = air_control(a, &air_cmd);
    if (air_cmd) return air_reply;
    if (c == "hangup") return hang_up(a);
    if (c == "restore") {
        if (a.size() != 1) return "err usage: restore";
        // Restoring a link that is up does nothing, so it does not reset the controller.
        if (link_up) return "ok";
        std::string err;
        if (!bring_up(&err)) return "err " + err;
        return "ok";
    }
    if (c == "count") {
        if (a.size() != 2 || !parse_u16(a[1], &op)) return "err usage: count OPCODE";
        // find avoids creating an entry for an opcode that was merely asked about.
        auto it = counts.find(op);
        return "ok " + std::to_string(it == counts.end() ? 0 : it->second);
    }
    if (c == "mute" || c == "error" || c == "mismatch") {
        Rule r;
        // ci is the position of the optional count word: 2 after "mute OPCODE", 3 after the two
        // forms that take an extra value.
        size_t ci = 2;
        if (a.size() < 2 || !parse_u16(a[1], &op)) return "err usage: " + c + " OPCODE ...";
        if (c == "mute") {
            r.kind = RuleKind::Mute;
        } else if (c == "error") {
            if (a.size() < 3 || !parse_num(a[2], &v) || v > 255)
                return "err usage: error OPCODE STATUS [once|always|N]";
            r.kind = RuleKind::Error;
            r.status = uint8_t(v);
            ci = 3;
        } else {
            if (a.size() < 3 || !parse_u16(a[2], &r.other))
                return "err usage: mismatch OPCODE OTHER [once|always|N]";
            r.kind = RuleKind::Mismatch;
            ci = 3;
        }
        if (a.size() > ci + 1 || !parse_count(a, ci, &r.remaining))
            return "err bad count (once, always or a number)";
        // One rule per opcode: a new one replaces the old together with its remaining count. It is
        // stored only after the whole line has been parsed.
        rules[op] = r;
        return "ok";
    }
    if (c == "clear") {
        if (a.size() == 1) {
            rules.clear();
            return "ok";
        }
        if (a.size() != 2 || !parse_u16(a[1], &op)) return "err usage: clear [OPCODE]";
        rules.erase(op);
        return "ok";
    }
    if (c == "credits") {
        if (a.size() != 2) return "err usage: credits N|normal";
        // Taken before the change, to detect the step from 0 to something usable further down.
        int before = credits();
        if (a[1] == "normal") {
            credits_override = -1;
        } else {
            if (!parse_num(a[1], &v) || v > 255) return "err usage: credits N|normal";
            credits_override = int(v);
        }
        // Credit coming back after starvation: tell the host with a no-op completion,
        // since it has nothing outstanding that could be answered.
        if (before == 0 && credits() > 0) cc(0x0000, {});
        return "ok";
    }
    if (c == "split") {
        if (a.size() == 2 && a[1] == "off") {
            split_n = 0;
            return "ok";
        }
        if (a.size() < 2 || a.size() > 3 || !parse_num(a[1], &v) || v == 0 || v > 65535)
            return "err usage: split N [DELAY_MS] | split off";
        // From here on the size is set even if the delay turns out to be bad. Without a delay word
        // the earlier delay remains in force.
        split_n = int(v);
        if (a.size() == 3) {
            uint64_t d;
            if (!parse_num(a[2], &d) || d > 10000) return "err bad delay";
            split_delay_ms = uint32_t(d);
        }
        return "ok";
    }
    if (c == "junk") {
        if (a.size() == 2 && a[1] == "off") {
            junk.clear();
            junk_always = false;
            return "ok";
        }
        if (a.size() < 2 || a.size() > 3 || !parse_hex(a[1], &hex) || hex.empty())
            return "err usage: junk HEX [once|always] | junk off";
        if (a.size() == 3 && a[2] != "once" && a[2] != "always") return "err usage: junk HEX [once|always]";
        junk = hex;
        junk_always = a.size() == 3 && a[2] == "always";
        return "ok";
    }
    if (c == "hwerror") {
        if (a.size() > 2 || (a.size() == 2 && (!parse_num(a[1], &v) || v > 255)))
            return "err usage: hwerror [CODE]";
        hw_errors++;
        // The transmitter core loses its state with the hardware error.
        fmtx.reset();
        send_event(0x10, {uint8_t(a.size() == 2 ? v : 0)});
        return "ok";
    }
    // Sends an ACL packet of a chosen size without comparing it with the personality's acl_len, so
    // it can exceed what the host was told. Header and payload length agree.
    if (c == "overlong-acl") {
        uint64_t len = 1701, handle = 0x0001;
        if (a.size() > 3 || (a.size() >= 2 && (!parse_num(a[1], &len) || len > 0xFFFF)) ||
            (a.size() == 3 && (!parse_num(a[2], &handle) || handle > 0x0FFF)))
            return "err usage: overlong-acl [LEN [HANDLE]]";
        Bytes b;
        // Handle 0x0001 with the start-of-packet flag 0x2000 is sent as 01 20, and the default
        // length 1701 as A5 06.
        put16(b, uint16_t(handle | 0x2000));
        put16(b, uint16_t(len));
        b.insert(b.end(), size_t(len), 0xA5);
        send_packet(H4_ACL, b);
        return "ok";
    }
    // The length byte and the number of bytes that follow are chosen separately, by default 255
    // and 2. The event is therefore built by hand, since send_event would make them match; it also
    // stays out of event_counts.
    if (c == "overlong-event") {
        uint64_t len = 255, actual = 2;
        if (a.size() > 3 || (a.size() >= 2 && (!parse_num(a[1], &len) || len > 255)) ||
            (a.size() == 3 && (!parse_num(a[2], &actual) || actual > 255)))
            return "err usage: overlong-event [LEN [ACTUAL]]";
        Bytes b = {0xFF, uint8_t(len)};
        b.insert(b.end(), size_t(actual), 0xEE);
        send_packet(H4_EVT, b);
        return "ok";
    }
    if (c == "event") {
        if (a.size() < 2 || a.size() > 3 || !parse_num(a[1], &v) || v > 255 ||
            (a.size() == 3 && !parse_hex(a[2], &hex)) || hex.size() > 255)
            return "err usage: event CODE [HEX]";
        send_event(uint8_t(v), hex);
        return "ok";
    }
    if (c == "vendor-event" || c == "gps") {
        if (a.size() != 2 || !parse_hex(a[1], &hex)) return "err usage: " + c + " HEX";
        if (c == "vendor-event") {
            if (hex.size() > 255) return "err at most 255 bytes";
            send_event(0xFF, hex);
            return "ok";
        }
        if (hex.empty()) return "err no GPS bytes";
        // The same 254-byte split as for the GPS echo in vendor: 600 bytes go out as events of
        // 254, 254 and 92.
        for (size_t i = 0; i < hex.size(); i += 254) {
            Bytes e = {0x10};
            e.insert(e.end(), hex.begin() + i, hex.begin() + std::min(hex.size(), i + 254));
            send_event(0xFF, e);
        }
        return "ok";
    }
    if (c == "raw") {
        if (a.size() != 2 || !parse_hex(a[1], &hex)) return "err usage: raw HEX";
        send_raw(hex);
        return "ok";
    }
    if (c == "ram-info") return "ok " + ram_info();
    if (c == "dump-ram") {
        if (a.size() != 2) return "err usage: dump-ram PATH";
        std::string err;
        if (!dump_ram(a[1], &err)) return "err " + err;
        return "ok " + ram_info();
    }
    if (c == "scan") {
        if (a.size() != 2 || !parse_num(a[1], &v) || v > 3) return "err usage: scan 0..3";
        scan_enable = uint8_t(v);
        return "ok";
    }
    if (c == "name") {
        // name_bytes is padded to 248 bytes; strnlen ends the text at the first zero and stays in
        // bounds when the name fills the field.
        Bytes nm = name_bytes();
        return "ok " + std::string(reinterpret_cast<const char*>(nm.data()),
                                   strnlen(reinterpret_cast<const char*>(nm.data()), 248));
    }
    return "err unknown command " + c;
}

// ---- emulator --------------------------------------------------------------------------------

Emulator::~Emulator() {
    // The emulator closes these files itself, including the snoop file of each controller, so
    // nobody else may close them first without clearing the pointer.
    if (record) fclose(record);
    if (air_record) fclose(air_record);
    if (fm_record) fclose(fm_record);
    for (auto& c : ctrls)
        if (c->snoop) fclose(c->snoop);
}

void Emulator::record_command(int ctrl, uint16_t op, const uint8_t* p, size_t n) {
    if (!record) return;
    // One line per command: milliseconds since the start, controller, opcode, parameter length,
    // then the bytes or "-". A reset might read "1532 0 0C03 0 -". Flushing each line lets another
    // process follow along.
    fprintf(record, "%" PRIu64 " %d %04X %zu %s\n", now_ms() - start_ms, ctrl, op, n,
            n ? to_hex(p, n).c_str() : "-");
    fflush(record);
}

void Emulator::at(uint64_t due, std::function<void()> fn) {
    timers_.emplace(due, std::move(fn));
}

// UINT64_MAX stands for no timer, so a caller can take a minimum without a special case.
uint64_t Emulator::next_timer() const {
    return timers_.empty() ? UINT64_MAX : timers_.begin()->first;
}

void Emulator::run_timers(uint64_t now) {
    // now stays fixed for the whole run. A callback that adds a timer already due by that time
    // gets it run in this same call; a later one waits for the next.
    while (!timers_.empty() && timers_.begin()->first <= now) {
        // The function is moved out and its entry erased before the call, because callbacks such
        // as restore_later add timers themselves.
        auto fn = std::move(timers_.begin()->second);
        timers_.erase(timers_.begin());
        fn();
    }
}

std::string Emulator::control_line(const std::string& line) {
    std::vector<std::string> w = split_words(line);
    if (w.empty()) return "err empty command";
    std::vector<Controller*> targets;
    std::string& first = w[0];
    // A colon in the first word ends a controller selector. "1:status" goes to controller 1,
    // "all:status" to each in turn, and a line without a selector to controller 0.
    size_t colon = first.find(':');
    if (colon != std::string::npos) {
        std::string sel = first.substr(0, colon);
        first = first.substr(colon + 1);
        if (first.empty()) {
            if (w.size() < 2) return "err no command";
            // Allows a space after the colon: "1: status" leaves an empty first word, and removing
            // it makes the command w[0] again. The reference first is not used after this.
            w.erase(w.begin());
        }
        if (sel == "all") {
            for (auto& c : ctrls) targets.push_back(c.get());
        } else {
            uint64_t i;
            if (!parse_num(sel, &i) || i >= ctrls.size()) return "err no controller " + sel;
            targets.push_back(ctrls[i].get());
        }
    } else if (!ctrls.empty()) {
        targets.push_back(ctrls[0].get());
    }
    // This, the peer commands and "list" concern the whole emulator and ignore the chosen targets,
    // so they work without controllers. A bad selector has been refused by now, though.
    if (w[0] == "quit") {
        quit = true;
        return "ok";
    }
    bool peer_cmd = false;
    std::string peer_reply = peer_control(w, &peer_cmd);
    if (peer_cmd) return peer_reply;
    if (w[0] == "list") {
        std::string s = "ok";
        for (auto& c : ctrls) s += " " + std::to_string(c->index);
        return s;
    }
    if (targets.empty()) return "err no controller";
    std::string reply;
    for (Controller* c : targets) {
        std::string r = c->control(w);
        // The first error ends the loop and is the whole reply. Controllers served before it keep
        // their changes.
        if (r.rfind("err", 0) == 0) return r;
        if (reply.empty())
            reply = r;
        else if (r.size() > 2)
            reply += " |" + r.substr(2);
    }
    return reply;
}

}  // namespace btemu
