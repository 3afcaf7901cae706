// The shared air: pages and links between controllers and host-less peers, ACL relay
// with credits, SCO/eSCO, modes, role and encryption changes, names and remote reads,
// the air faults and the air record. See README.md, "The air".
#include <platform/platform.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstring>

#include "emu.h"

namespace btemu {

// Plays the radio between emulated Bluetooth controllers and scripted peers that have no host of
// their own. Host commands enter through air_command and ACL data through air_acl; they work on
// Conn records and send events to the hosts concerned. The two ends of a link between controllers
// are separate Conn records that name each other by controller pointer and handle, so state shared
// by the link has to be written at both ends. Delayed work captures the id or generation of what
// it belongs to and compares it again when it runs, because a page, link or inquiry may have ended
// meanwhile. Text commands reach peer_control and air_control, which manage peers, set faults and
// list links.
static const char* TAG = "BTEMU";

// Appends low byte first, the order of multi-byte HCI fields: 0x0405 goes out as 05 04.
static void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
static uint16_t get16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
// Addresses are stored in the order they are printed and travel reversed, so a[5] goes out first.
// get_addr is the inverse; mixing the two orders would make the memcmp lookups by address miss.
static void put_addr(Bytes& b, const uint8_t a[6]) {
    for (int i = 5; i >= 0; i--) b.push_back(a[i]);
}
static void get_addr(const uint8_t* wire, uint8_t a[6]) {
    for (int i = 0; i < 6; i++) a[i] = wire[5 - i];
}
static std::string addr_text(const uint8_t a[6]) {
    char b[24];
    snprintf(b, sizeof b, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    return b;
}
// Makes a map key from the six raw bytes. The explicit length matters, since an address may
// contain zero bytes that would end a C string early.
static std::string wire_key(const uint8_t a[6]) {
    return std::string(reinterpret_cast<const char*>(a), 6);
}
// A baseband slot is 0.625 ms. The product is widened to 64 bits before the division, and
// fractions are cut off: 32000 slots give 20000 ms, 1 slot gives 0.
static uint64_t slots_ms(uint32_t slots) {
    return uint64_t(slots) * 625 / 1000;
}
static const char* mode_text(uint8_t m) {
    static const char* t[] = {"active", "hold", "sniff", "park"};
    return m < 4 ? t[m] : "?";
}
static const char* type_text(uint8_t t) {
    return t == 1 ? "acl" : t == 2 ? "esco" : "sco";
}

// ---- emulator side: record, peers ------------------------------------------------------------

void Emulator::air(const char* fmt, ...) {
    // Without a record file nothing is formatted. Otherwise a line holds the milliseconds since
    // start_ms, a space and the text, and it is flushed at once so that a reader of the file sees
    // it while the emulator runs.
    if (!air_record) return;
    fprintf(air_record, "%" PRIu64 " ", now_ms() - start_ms);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(air_record, fmt, ap);
    va_end(ap);
    fputc('\n', air_record);
    fflush(air_record);
}

// Finds a controller that can be reached on the air: powered, link_up and with this address.
// `except` is normally the caller, which keeps a controller from paging itself.
Controller* Emulator::find_ctrl(const uint8_t a[6], const Controller* except) const {
    for (auto& c : ctrls)
        if (c.get() != except && c->powered && c->link_up && memcmp(c->bdaddr, a, 6) == 0) return c.get();
    return nullptr;
}

// Deleted peers stay in the list with alive cleared, so they have to be skipped here. Their
// address can then be given to a new peer.
Peer* Emulator::find_peer(const uint8_t a[6]) {
    for (auto& p : peers)
        if (p.alive && memcmp(p.bdaddr, a, 6) == 0) return &p;
    return nullptr;
}

// EIR built from the name and a complete list of 16-bit UUIDs.
static void build_eir(Peer* p, const std::vector<uint16_t>& uuids) {
    memset(p->eir, 0, sizeof p->eir);
    size_t i = 0;
    // At most 200 name bytes go in, which leaves room for a UUID list in the 240 bytes. A field's
    // length byte counts its type byte too, hence nl + 1.
    size_t nl = std::min<size_t>(p->name.size(), 200);
    p->eir[i++] = uint8_t(nl + 1);
    p->eir[i++] = 0x09;
    memcpy(p->eir + i, p->name.data(), nl);
    i += nl;
    // Two bytes are held back for the list's own length and type. With a 200-byte name i is 202,
    // so (240 - 202 - 2) / 2 = 18 UUIDs fit and the data ends exactly at 240; further UUIDs are
    // left out.
    size_t k = std::min<size_t>(uuids.size(), (240 - i - 2) / 2);
    if (k) {
        p->eir[i++] = uint8_t(2 * k + 1);
        p->eir[i++] = 0x03;
        for (size_t j = 0; j < k; j++) {
            p->eir[i++] = uint8_t(uuids[j]);
            p->eir[i++] = uint8_t(uuids[j] >> 8);
        }
    }
}

// Parses a decimal with an optional minus by handing the digits to parse_num. The limit of 1000 is
// tested before the cast to int so that a huge number cannot wrap into the range; *v is written
// only on success.
static bool parse_signed(const std::string& s, int lo, int hi, int* v) {
    uint64_t x;
    bool neg = !s.empty() && s[0] == '-';
    if (!parse_num(neg ? s.substr(1) : s, &x) || x > 1000) return false;
    int r = neg ? -int(x) : int(x);
    if (r < lo || r > hi) return false;
    *v = r;
    return true;
}

// Applies a comma-separated list of key=value pairs to *p and returns an empty string, or the
// error text. Keys take effect one by one, so after an error *p may be half changed; callers
// therefore pass a scratch Peer and keep it only on success. With a null count or step the
// matching key is reported as unknown.
std::string Emulator::set_peer(Peer* p, const std::string& desc, int* count, int* step) {
    std::vector<uint16_t> uuids;
    bool eir_given = false, rebuild = false;
    size_t start = 0;
    // The test is <= so that the last item, which has no comma after it, is still handled. Each
    // pass moves start past the comma or past the end, and empty items are skipped, so an empty
    // description or a trailing comma is accepted.
    while (start <= desc.size()) {
        size_t comma = desc.find(',', start);
        if (comma == std::string::npos) comma = desc.size();
        std::string kv = desc.substr(start, comma - start);
        start = comma + 1;
        if (kv.empty()) continue;
        size_t eq = kv.find('=');
        if (eq == std::string::npos) return "no '=' in " + kv;
        // The split is at the first '=', so a value may contain further ones. A comma cannot
        // appear in a value, because the items were cut at commas first.
        std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
        Bytes b;
        uint64_t x;
        int sv;
        if (k == "addr") {
            if (!parse_bdaddr(v, p->bdaddr)) return "bad addr";
        } else if (k == "cod") {
            // The three bytes keep the order they are written in; events send them from cod[2]
            // down to cod[0], so 5A020C goes out as 0C 02 5A.
            if (!parse_hex(v, &b) || b.size() != 3) return "bad cod";
            memcpy(p->cod, b.data(), 3);
        } else if (k == "name") {
            if (v.size() > 248) return "name longer than 248 bytes";
            p->name = v;
            rebuild = true;
        } else if (k == "rssi") {
            if (!parse_signed(v, -127, 20, &sv)) return "bad rssi";
            p->rssi = int8_t(sv);
        } else if (k == "scan") {
            if (!parse_num(v, &x) || x > 3) return "bad scan";
            p->scan = uint8_t(x);
        } else if (k == "uuids") {
            size_t s0 = 0;
            // Values are separated by colons and each is four hex digits, high byte first:
            // 110B:110E gives 0x110B and 0x110E. Empty parts are skipped.
            while (s0 <= v.size()) {
                size_t c = v.find(':', s0);
                if (c == std::string::npos) c = v.size();
                std::string u = v.substr(s0, c - s0);
                s0 = c + 1;
                if (u.empty()) continue;
                if (!parse_hex(u, &b) || b.size() != 2) return "bad uuid " + u;
                uuids.push_back(uint16_t(b[0] << 8 | b[1]));
            }
            rebuild = true;
        } else if (k == "eir") {
            if (!parse_hex(v, &b) || b.size() > 240) return "bad eir (hex, at most 240 bytes)";
            // The old contents are cleared first, so a shorter EIR is followed by zeros rather
            // than by the tail of the previous one.
            memset(p->eir, 0, 240);
            if (!b.empty()) memcpy(p->eir, b.data(), b.size());
            eir_given = true;
        } else if (k == "features") {
            if (!parse_hex(v, &b) || b.size() != 8) return "bad features";
            memcpy(p->features, b.data(), 8);
        } else if (k == "ssp") {
            if (v != "0" && v != "1") return "bad ssp (0 or 1)";
            p->ssp = v == "1";
        } else if (k == "pin") {
            if (v == "-") {
                p->has_pin = false;
            } else {
                if (v.empty() || v.size() > 16) return "bad pin (1..16 bytes, or -)";
                p->has_pin = true;
                p->pin = v;
            }
        } else if (k == "io" || k == "auth") {
            // Both keys are plain numbers and share this branch; only the limit and the target
            // field differ, 0..3 for io and 0..5 for auth.
            if (!parse_num(v, &x) || x > (k == "io" ? 3u : 5u)) return "bad " + k;
            (k == "io" ? p->io : p->auth) = uint8_t(x);
        } else if (k == "answer") {
            if (v == "yes")
                p->answer = 0;
            else if (v == "no")
                p->answer = 1;
            else if (v == "silent")
                p->answer = 2;
            else
                return "bad answer (yes, no or silent)";
        } else if (k == "passkey") {
            if (v == "auto") {
                p->passkey = -1;
            } else {
                if (!parse_num(v, &x) || x > 999999) return "bad passkey (0..999999 or auto)";
                p->passkey = int64_t(x);
            }
        } else if (k == "forget") {
            if (v != "1") return "bad forget (1)";
            p->keys.clear();
        } else if (k == "count" && count) {
            if (!parse_num(v, &x) || x == 0 || x > 1000) return "bad count (1..1000)";
            *count = int(x);
        } else if (k == "rssi-step" && step) {
            if (!parse_signed(v, -100, 100, &sv)) return "bad rssi-step";
            *step = sv;
        } else {
            return "unknown key " + k;
        }
    }
    // An EIR given in the description wins over a generated one, whatever the order of the keys.
    // Otherwise it is rebuilt when the name or the UUIDs were given, or when none exists yet,
    // which a zero first length byte shows.
    if (!eir_given && (rebuild || p->eir[0] == 0)) {
        if (uuids.empty()) {
            // Keep a list given earlier when only the name changes.
            size_t i = size_t(p->eir[0]) + 1;
            // i is the offset of the second field. For the name "PEER 0" the first length byte is
            // 7, so i is 8, the list's length is at 8 and its type at 9. A length of 3 means one
            // UUID: j = 0 passes 1 < 3 and j = 2 fails 3 < 3. The checks against 240 keep a
            // hand-made EIR with odd lengths from leading the reads outside the array.
            if (i + 1 < 240 && p->eir[i + 1] == 0x03)
                for (size_t j = 0; j + 1 < p->eir[i] && i + 2 + j + 1 < 240; j += 2)
                    uuids.push_back(uint16_t(p->eir[i + 2 + j] | p->eir[i + 3 + j] << 8));
        }
        build_eir(p, uuids);
    }
    return "";
}

// Builds one base peer from the description, then appends `count` variants of it. *first and *last
// receive their index range and are set only on success; no peer is added when the description is
// bad or the total would exceed 4096.
std::string Emulator::add_peers(const std::string& desc, int* first, int* last) {
    Peer base;
    base.index = int(peers.size());
    uint8_t def[6] = {0x02, 0xEF, 0x00, 0x00, 0x00, 0x00};
    uint32_t n = uint32_t(peers.size()) + 1;
    // The default address is 02:EF:00 followed by the peer's one-based number in three bytes, so
    // peer 0 gets 02:EF:00:00:00:01. An addr= key overwrites it.
    def[3] = uint8_t(n >> 16), def[4] = uint8_t(n >> 8), def[5] = uint8_t(n);
    memcpy(base.bdaddr, def, 6);
    base.name = "PEER " + std::to_string(base.index);
    bool named = desc.find("name=") != std::string::npos;
    int count = 1, step = 0;
    std::string err = set_peer(&base, desc, &count, &step);
    if (!err.empty()) return err;
    if (peers.size() + size_t(count) > 4096) return "too many peers";
    *first = int(peers.size());
    // Each copy takes the list's current size as its index, which keeps index equal to position.
    // peer_control and the paging code rely on that when they use an index on `peers`.
    for (int i = 0; i < count; i++) {
        Peer p = base;
        p.index = int(peers.size());
        // The lower three address bytes are counted up as one 24-bit number so that a carry moves
        // on: base ...:00:00:FF is followed by ...:00:01:00. The upper three bytes stay the same.
        uint32_t low = uint32_t(base.bdaddr[3]) << 16 | uint32_t(base.bdaddr[4]) << 8 | base.bdaddr[5];
        low += uint32_t(i);
        p.bdaddr[3] = uint8_t(low >> 16), p.bdaddr[4] = uint8_t(low >> 8), p.bdaddr[5] = uint8_t(low);
        // The sum is made in int and clamped before it is narrowed to int8_t. With a base of -60
        // and a step of -30 the fourth peer would be at -150 and gets -127.
        p.rssi = int8_t(std::max(-127, std::min(20, int(base.rssi) + step * i)));
        if (i > 0) {
            p.name = named ? base.name + " " + std::to_string(i) : "PEER " + std::to_string(p.index);
            // Rebuilds the copy's EIR around its own name; the UUID list is carried over from the
            // base EIR. An EIR given explicitly is left alone, so all copies then share it.
            if (desc.find("eir=") == std::string::npos) set_peer(&p, "name=" + p.name, nullptr, nullptr);
        }
        peers.push_back(p);
    }
    *last = int(peers.size()) - 1;
    return "";
}

// Runs the text commands about peers. The reply starts with "ok" or "err"; *handled becomes false
// when the word is not one of these commands, so the caller can tell that from an error. The list
// must have at least one word, since a[0] is read without a check.
std::string Emulator::peer_control(const std::vector<std::string>& a, bool* handled) {
    *handled = true;
    const std::string& c = a[0];
    if (c == "peer") {
        if (a.size() != 2) return "err usage: peer key=value,...";
        int f, l;
        std::string err = add_peers(a[1], &f, &l);
        if (!err.empty()) return "err " + err;
        return "ok " + std::to_string(f) + " " + std::to_string(l);
    }
    if (c == "peers") {
        std::string r = "ok";
        bool first = true;
        for (auto& p : peers) {
            if (!p.alive) continue;
            char b[160];
            snprintf(b, sizeof b, "%s%d %s rssi %d scan %u name %s", first ? " " : " | ", p.index,
                     addr_text(p.bdaddr).c_str(), p.rssi, p.scan, p.name.c_str());
            r += b;
            first = false;
        }
        return r;
    }
    if (c == "peer-set" || c == "peer-del") {
        uint64_t i = 0;
        bool all = a.size() >= 2 && a[1] == "all" && c == "peer-del";
        // The size test comes first and short-circuits, so a[1] and a[2] exist wherever they are
        // used. "all" is recognised for peer-del only, and a deleted peer is refused like an index
        // out of range.
        if (a.size() != (c == "peer-set" ? 3u : 2u) ||
            (!all && (!parse_num(a[1], &i) || i >= peers.size() || !peers[i].alive)))
            return "err usage: " + c + (c == "peer-set" ? " N key=value,..." : " N|all") + " (a live peer)";
        if (c == "peer-set") {
            // The edit is made on a copy and stored only when the whole description was good, so a
            // bad key leaves the live peer as it was.
            Peer tmp = peers[i];
            std::string err = set_peer(&tmp, a[2], nullptr, nullptr);
            if (!err.empty()) return "err " + err;
            peers[i] = tmp;
            return "ok";
        }
        for (auto& p : peers) {
            if (!p.alive || (!all && p.index != int(i))) continue;
            // The entry is only marked dead. Erasing it would shift the later peers and break the
            // peer_index kept in links and in delayed callbacks.
            p.alive = false;
            for (auto& ct : ctrls) {
                std::vector<uint16_t> hs;
                // Links between two controllers have a peer_index of -1, so they cannot match
                // here. The host hears of the loss later, when lose_link's supervision timeout has
                // passed.
                for (auto& [h, cn] : ct->conns)
                    if (cn.peer_index == p.index && cn.type == 1) hs.push_back(h);
                for (uint16_t h : hs) ct->lose_link(h);
            }
        }
        return "ok";
    }
    *handled = false;
    return "";
}

// ---- controller side -------------------------------------------------------------------------

uint16_t Controller::new_handle() const {
    // Takes the lowest free handle from 1 to 0x0EFE. ACL and synchronous links share the number
    // space, and a handle is free again as soon as its link is dropped, so callbacks must compare
    // the link's id as well. 0 means that none is free.
    for (uint16_t h = 1; h < 0x0EFF; h++)
        if (!conns.count(h)) return h;
    return 0;
}

// Looks a link up by handle and kind: type 1 accepts ACL links, type 0 accepts synchronous ones
// (SCO or eSCO), and another value accepts both. The mask drops the flag bits in the top four bits
// of an ACL header. Returns null when nothing fits.
Conn* Controller::conn(uint16_t h, int type) {
    auto it = conns.find(h & 0x0FFF);
    if (it == conns.end()) return nullptr;
    if (type == 1 && it->second.type != 1) return nullptr;
    if (type == 0 && it->second.type == 1) return nullptr;
    return &it->second;
}

// Synchronous links carry the same peer address, so the type test is needed to get the ACL link. A
// lost link is still found until its supervision timeout removes it.
Conn* Controller::conn_to(const uint8_t a[6]) {
    for (auto& [h, c] : conns)
        if (c.type == 1 && memcmp(c.peer_addr, a, 6) == 0) return &c;
    return nullptr;
}

static std::string end_of(const Conn& c) {
    return c.peer ? c.peer->end_name() : "p" + std::to_string(c.peer_index);
}

void Controller::connect_fail(uint8_t status, const uint8_t a[6]) {
    Bytes e = {status, 0x00, 0x00};
    put_addr(e, a);
    e.push_back(1);
    e.push_back(0);
    send_event(0x03, e);
    emu->air("conn %s 0 %s 0 acl status 0x%02X", end_name().c_str(), addr_text(a).c_str(), status);
}

// The link is up: handles at both ends, Role Change when the paged side asked to be
// master, then Connection Complete on both sides.
void Controller::connect_ok(Controller* to, int peer_index, uint8_t accept_role, uint64_t page_id,
                            bool authed) {
    // Runs on the paging controller, even when the other side's accept triggers it. An accept or a
    // delayed answer for a page that was cancelled, timed out or replaced carries an id that no
    // longer matches and ends here.
    if (page.id != page_id) return;
    if (!authed && (auth_enable || (to && to->auth_enable))) {
        // Authentication Enable: the link is authenticated before either host hears of it.
        Pairing pr;
        // The side with authentication enabled becomes end 0 of the pairing, the pager first if
        // both have it. The record also keeps the pager, the paged side, accept_role and page_id.
        // page.id stays set on this path, so a cancel can still find the page and end the pairing
        // through page_id.
        Controller* first = auth_enable ? this : to;
        pr.at_connect = true;
        pr.pager = this;
        pr.paged = to;
        pr.accept_role = accept_role;
        pr.page_id = page_id;
        pr.ctrl[0] = first;
        memcpy(pr.addr[0], first->bdaddr, 6);
        if (first == this) {
            pr.ctrl[1] = to;
            pr.peer = to ? -1 : peer_index;
            memcpy(pr.addr[1], to ? to->bdaddr : emu->peers[size_t(peer_index)].bdaddr, 6);
        } else {
            // Here the paged side is the one that wants authentication, so `to` cannot be null and
            // the other end is this controller.
            pr.ctrl[1] = this;
            memcpy(pr.addr[1], bdaddr, 6);
        }
        emu->start_pairing(pr);
        return;
    }
    page.id = 0;
    // A new link starts encrypted only if it was authenticated and at least one end has encr_mode
    // set.
    uint8_t enc = authed && (encr_mode || (to && to->encr_mode)) ? 1 : 0;
    Conn a;
    a.id = emu->next_id++;
    a.handle = new_handle();
    a.policy = def_policy;
    a.peer = to;
    a.peer_index = peer_index;
    Conn b;
    // Each end takes a handle from its own controller, so the two numbers may differ; peer_handle
    // stores the other one. A host-less peer has no second record, and then a.peer is null and
    // peer_index names the peer.
    if (to) {
        memcpy(a.peer_addr, to->bdaddr, 6);
        b.id = emu->next_id++;
        b.handle = to->new_handle();
        b.policy = to->def_policy;
        b.peer = this;
        memcpy(b.peer_addr, bdaddr, 6);
        b.role = 1;
        a.peer_handle = b.handle;
        b.peer_handle = a.handle;
    } else {
        memcpy(a.peer_addr, emu->peers[size_t(peer_index)].bdaddr, 6);
    }
    // Role 0 is master and 1 is slave. An accept_role of 0 makes the paged side master, and each
    // host is told the other end's address with its own new role: the pager gets 1, the paged side
    // 0. Host-less peers are connected with 1 and so never take this path.
    if (to && accept_role == 0) {
        a.role = 1;
        b.role = 0;
        Bytes r = {0};
        put_addr(r, a.peer_addr);
        r.push_back(1);
        send_event(0x12, r);
        Bytes r2 = {0};
        put_addr(r2, b.peer_addr);
        r2.push_back(0);
        to->send_event(0x12, r2);
        emu->air("role %s %s slave", end_name().c_str(), addr_text(a.peer_addr).c_str());
    }
    a.auth = b.auth = authed;
    a.encrypt = b.encrypt = enc;
    // The record is stored before the event is sent, so the handle in the event can already be
    // looked up.
    conns[a.handle] = a;
    Bytes e = {0};
    put16(e, a.handle);
    put_addr(e, a.peer_addr);
    e.push_back(1);
    e.push_back(enc);
    send_event(0x03, e);
    if (to) {
        to->conns[b.handle] = b;
        Bytes e2 = {0};
        put16(e2, b.handle);
        put_addr(e2, b.peer_addr);
        e2.push_back(1);
        e2.push_back(enc);
        to->send_event(0x03, e2);
    }
    emu->air("conn %s %u %s %u acl status 0x00", end_name().c_str(), a.handle, end_of(a).c_str(),
             to ? b.handle : 0);
}

// Reports a failed synchronous connection in the form that matches the request. A setup made with
// the newer command gets event 0x2C, where seven zero bytes fill the interval, window, packet
// lengths and air mode; the older one gets Connection Complete with link type 0.
void Controller::sync_fail(bool sync_cmd, uint8_t status, const uint8_t a[6], uint8_t type) {
    Bytes e = {status, 0, 0};
    put_addr(e, a);
    if (sync_cmd) {
        e.push_back(type);
        e.insert(e.end(), 7, 0);
        send_event(0x2C, e);
    } else {
        e.push_back(0);
        e.push_back(0);
        send_event(0x03, e);
    }
}

// Only the low two bits of the voice setting select the coding: 0x0060 gives index 0 and so CVSD,
// while 0x0063 gives transparent.
static uint8_t air_mode(uint16_t voice) {
    static const uint8_t m[4] = {0x02, 0x00, 0x01, 0x03};  // CVSD, u-law, A-law, transparent
    return m[voice & 3];
}

// A synchronous link is up on the ACL link acl_h: its handles and complete events.
void Controller::sync_ok(uint16_t acl_h, Controller* to, int peer_index, uint16_t to_acl, bool sync_cmd,
                         uint16_t pkt, uint16_t voice) {
    // The ACL link may have been dropped while the request waited for an answer; then there is
    // nothing to attach to.
    Conn* acl = conn(acl_h, 1);
    if (!acl) return;
    // The bits 0x0038 are the EV3, EV4 and EV5 packet types. A request for 0x003F becomes eSCO (2)
    // and one for 0x0007 becomes SCO (0); the older command gives SCO whatever the bits are.
    uint8_t type = (sync_cmd && (pkt & 0x0038)) ? 2 : 0;
    // The new link starts as a copy of its ACL link, which supplies the address, the far
    // controller and the rest of the state. What belongs to one link alone is then replaced: id,
    // handle, type, packet types, counters and outstanding credits. `acl` ties it to the parent so
    // that it can be ended with it.
    Conn a = *acl;
    a.id = emu->next_id++;
    a.handle = new_handle();
    a.type = type;
    a.acl = acl_h;
    a.pkt = pkt;
    a.peer_index = peer_index;
    a.tx_packets = a.tx_bytes = a.rx_packets = a.rx_bytes = 0;
    a.outstanding = 0;
    Conn b;
    Conn* bacl = to ? to->conn(to_acl, 1) : nullptr;
    // Both ends or neither: when the far controller no longer has its ACL link, nothing has been
    // stored here yet.
    if (to && !bacl) return;
    if (bacl) {
        b = *bacl;
        b.id = emu->next_id++;
        b.handle = to->new_handle();
        b.type = type;
        b.acl = to_acl;
        b.pkt = pkt;
        b.tx_packets = b.tx_bytes = b.rx_packets = b.rx_bytes = 0;
        b.outstanding = 0;
        a.peer_handle = b.handle;
        b.peer_handle = a.handle;
    }
    // Builds the complete event for one end from that end's own record. eSCO reports an interval
    // of 6, a window of 2 and packet lengths of 60; SCO reports 0, 0 and 30.
    auto complete = [&](Controller* c, const Conn& x) {
        Bytes e = {0};
        put16(e, x.handle);
        put_addr(e, x.peer_addr);
        if (sync_cmd) {
            e.push_back(type);
            e.push_back(type == 2 ? 6 : 0);
            e.push_back(type == 2 ? 2 : 0);
            put16(e, type == 2 ? 60 : 30);
            put16(e, type == 2 ? 60 : 30);
            e.push_back(air_mode(voice));
            c->send_event(0x2C, e);
        } else {
            e.push_back(0);
            e.push_back(0);
            c->send_event(0x03, e);
        }
    };
    conns[a.handle] = a;
    complete(this, a);
    if (bacl) {
        to->conns[b.handle] = b;
        complete(to, b);
    }
    emu->air("sco %s %u %s %u %s status 0x00 pkt 0x%04X", end_name().c_str(), a.handle, end_of(a).c_str(),
             bacl ? b.handle : 0, type_text(type), pkt);
}

// Removes one end of one link. The far end and the synchronous links on an ACL link are left to
// the caller, which should drop those links first. With `tell` false the link vanishes without an
// event or a record line; an unknown handle is ignored.
void Controller::drop(uint16_t h, uint8_t reason, bool tell) {
    auto it = conns.find(h);
    if (it == conns.end()) return;
    if (it->second.type == 1) emu->end_pairings(this, h);
    conns.erase(it);
    if (!tell) return;
    Bytes e = {0};
    put16(e, h);
    e.push_back(reason);
    send_event(0x05, e);
    emu->air("disc %s %u reason 0x%02X", end_name().c_str(), h, reason);
}

// This end has lost its link (and the SCO links on it): after its supervision timeout
// the host is told with reason 0x08.
void Controller::lose_link(uint16_t h) {
    Conn* c = conn(h, 1);
    // A second loss of the same link is ignored, so it neither restarts the timeout nor reports
    // the disconnection twice.
    if (!c || c->lost) return;
    c->lost = true;
    // The handle may belong to a new link by the time the timeout ends, so the id decides whether
    // this is still the same one. With lsto at 32000 slots the wait is 20 s.
    uint64_t id = c->id;
    emu->at(now_ms() + slots_ms(c->lsto), [this, h, id] {
        Conn* x = conn(h, 1);
        if (!x || x->id != id) return;
        // The handles are gathered first because drop erases from conns, which must not happen
        // during a walk over it. The synchronous links go before the ACL link that carries them.
        std::vector<uint16_t> scos;
        for (auto& [sh, s] : conns)
            if (s.type != 1 && s.acl == h) scos.push_back(sh);
        for (uint16_t sh : scos) drop(sh, 0x08, true);
        drop(h, 0x08, true);
    });
}

// This controller leaves the air (reset, power off, hang-up): its links and requests
// vanish here without events; the far ends lose them.
void Controller::air_gone() {
    emu->end_pairings(this, -1);
    for (auto& [h, c] : conns) {
        if (c.type != 1 || !c.peer) continue;
        Conn* far = c.peer->conn(c.peer_handle, 1);
        // The stored far handle could by now belong to a link with someone else, so the far record
        // must name this controller's address before it is declared lost.
        if (far && memcmp(far->peer_addr, bdaddr, 6) == 0) c.peer->lose_link(c.peer_handle);
    }
    conns.clear();
    // Requests this controller made at others go away with it.
    for (auto& o : emu->ctrls) {
        auto& in = o->incoming;
        // A waiting request holds a pointer to its sender. Removing it here keeps a later accept
        // from connecting to a controller that has left the air.
        in.erase(std::remove_if(in.begin(), in.end(), [this](const Incoming& x) { return x.from == this; }),
                 in.end());
    }
    // Clearing these also disarms callbacks that are still queued: a page timer finds another id,
    // a name timer finds no entry, and inquiry timers find their flags false.
    incoming.clear();
    page.id = 0;
    names.clear();
    periodic = false;
    inquiring = false;
}

// Host ACL data: relayed to the other end, credits back after 5 ms (or late).
void Controller::air_acl(const uint8_t* pkt, size_t len) {
    if (len < 4) return;
    // The first header word holds the handle in 12 bits and the packet flags in the top four. The
    // payload size comes from the bytes received, not from the header's length field.
    uint16_t hf = get16(pkt);
    uint16_t h = hf & 0x0FFF;
    size_t dl = len - 4;
    Conn* c = conn(h, 1);
    // The host may have at most acl_num packets unacknowledged on a link, each with at most
    // acl_len payload bytes. A packet beyond that, or on an unknown handle, is counted and
    // dropped, and no credit is returned for it. With acl_num at 4 the fifth packet without a
    // credit is dropped.
    if (!c || dl > pers.acl_len || c->outstanding >= int(pers.acl_num)) {
        acl_overrun++;
        __android_log_print(ANDROID_LOG_WARN, TAG, "ctl %d: ACL packet on handle 0x%03X (%zu bytes) dropped",
                            index, h, dl);
        return;
    }
    c->outstanding++;
    c->tx_packets++;
    c->tx_bytes += dl;
    emu->air("acl %s %u %zu", end_name().c_str(), h, dl);
    if (c->lost) return;  // credits come back with the Disconnection Complete
    // -2 means that the packet is lost on the way, a value from 0 up is the offset of a payload
    // byte to damage, and otherwise the packet arrives intact. The sender gets its credit in all
    // of these cases.
    int fate = loss_decide(h, dl);
    if (c->peer && fate != -2) {
        Conn* far = c->peer->conn(c->peer_handle, 1);
        if (far && !far->lost) {
            far->rx_packets++;
            far->rx_bytes += dl;
            Bytes b;
            // The far host knows the link by its own handle, so the number is replaced and the
            // flags are kept: 0x2001 with far handle 3 becomes 0x2003.
            put16(b, uint16_t(far->handle | (hf & 0xF000)));
            put16(b, uint16_t(dl));
            b.insert(b.end(), pkt + 4, pkt + len);
            // The four header bytes come first in b, so the offset into the payload is shifted by
            // 4; the XOR inverts all bits of that byte.
            if (fate >= 0) b[4 + size_t(fate)] ^= 0xFF;
            c->peer->send_packet(H4_ACL, b);
        }
    }
    uint64_t delay = f_slow.take() ? f_slow.arg : 5;
    uint64_t id = c->id;
    emu->at(now_ms() + delay, [this, h, id] {
        Conn* x = conn(h, 1);
        // The link may have been dropped and its handle reused during the delay. A credit for the
        // old link must not be given to the new one.
        if (!x || x->id != id || x->outstanding <= 0) return;
        x->outstanding--;
        // The event lists one handle and one completed packet, so each accepted packet returns its
        // own credit.
        Bytes e = {1};
        put16(e, h);
        put16(e, 1);
        send_event(0x13, e);
    });
}

// Sets mode and interval at both ends and tells both hosts. The air record gets a single line,
// from the end that called.
void Controller::mode_both(Conn* c, uint8_t mode, uint16_t interval) {
    c->mode = mode;
    c->interval = interval;
    Bytes e = {0};
    put16(e, c->handle);
    e.push_back(mode);
    put16(e, interval);
    send_event(0x14, e);
    emu->air("mode %s %u %s %u", end_name().c_str(), c->handle, mode_text(mode), interval);
    if (c->peer) {
        Conn* far = c->peer->conn(c->peer_handle, 1);
        if (far) {
            far->mode = mode;
            far->interval = interval;
            Bytes e2 = {0};
            put16(e2, far->handle);
            e2.push_back(mode);
            put16(e2, interval);
            c->peer->send_event(0x14, e2);
        }
    }
}

// Minimum parameter lengths of the air commands, checked once here; `status` tells
// whether HCI answers the command with Command Status.
struct AirOp {
    uint16_t op;
    // Counts parameter bytes after the command header. Opcode 0x0405 needs 13: address 6, packet
    // types 2, scan mode 1, reserved 1, clock offset 2 and role switch 1. The cases in air_command
    // read p up to this length without further checks.
    uint8_t min;
    bool status;
};
// An opcode without a row here is turned away before the switch, so a new command needs both a row
// and a case.
static const AirOp kAirOps[] = {
    {0x0401, 5, true},  {0x0402, 0, false}, {0x0403, 9, false}, {0x0404, 0, false}, {0x0405, 13, true},
    {0x0406, 3, true},  {0x0407, 4, true},  {0x0408, 6, false}, {0x0409, 7, true},  {0x040A, 7, true},
    {0x040F, 4, true},  {0x0413, 3, true},  {0x0419, 10, true}, {0x041A, 6, false}, {0x041B, 2, true},
    {0x041C, 3, true},  {0x041D, 2, true},  {0x041F, 2, true},  {0x0428, 17, true}, {0x0429, 21, true},
    {0x042A, 7, true},  {0x0801, 6, true},  {0x0803, 10, true}, {0x0804, 2, true},  {0x0805, 6, true},
    {0x0806, 2, true},  {0x0807, 20, true}, {0x0809, 2, false}, {0x080B, 7, true},  {0x080C, 2, false},
    {0x080D, 4, false}, {0x0811, 8, false}, {0x0C36, 2, false}, {0x0C37, 4, false}, {0x1405, 2, false},
    {0x1403, 2, false},
};

// Carries out one host command. False means that the opcode is not an air command and nothing was
// done; true means that it was answered, also when the answer is an error. Most cases answer the
// command first and send the resulting events afterwards.
bool Controller::air_command(uint16_t op, const uint8_t* p, size_t n) {
    const AirOp* d = nullptr;
    for (auto& x : kAirOps)
        if (x.op == op) d = &x;
    if (!d) return false;
    if (n < d->min) {
        if (d->status)
            cs(0x12, op);
        else
            cc(op, {0x12});
        return true;
    }
    uint8_t a[6] = {};
    // Air commands start with either an address or a handle. Both readings are prepared here and
    // each case uses the one that fits its opcode; the other is then meaningless.
    if (n >= 6) get_addr(p, a);
    uint16_t h = n >= 2 ? get16(p) & 0x0FFF : 0;
    // Answers with status and handle, followed by extra return values if there are any. cc_a below
    // does the same for commands that return the address, which is copied as it arrived, still in
    // wire order.
    auto cc_h = [&](uint8_t st, const Bytes& more = {}) {
        Bytes r = {st};
        put16(r, h);
        r.insert(r.end(), more.begin(), more.end());
        cc(op, r);
    };
    auto cc_a = [&](uint8_t st) {
        Bytes r = {st};
        r.insert(r.end(), p, p + 6);
        cc(op, r);
    };
    switch (op) {
        case 0x0401:
            if (inquiring || periodic) {
                cs(0x0C, op);
                return true;
            }
            cs(0, op);
            start_inquiry(p, n, now_ms());
            return true;
        case 0x0402:
            inquiring = false;
            // Answers already queued for the old inquiry carry the previous generation, so even if
            // a new inquiry starts at once they are not mixed into it.
            inq_generation++;
            cc(op, {0});
            return true;
        case 0x0403: {
            uint16_t maxp = get16(p), minp = get16(p + 2);
            uint8_t len = p[7];
            if (periodic || inquiring) {
                cc(op, {0x0C});
                return true;
            }
            // The order must be strict: a maximum of 10, a minimum of 9 and a length of 8 pass,
            // while 9, 8 and 8 do not, since a round has to end before the next one starts. The
            // length itself must be 1 to 0x30.
            if (!(maxp > minp && minp > len) || len == 0 || len > 0x30) {
                cc(op, {0x12});
                return true;
            }
            cc(op, {0});
            periodic = true;
            periodic_min = minp;
            // Keeps the five bytes that start_inquiry expects: the access code in three, then
            // length and maximum responses. Later rounds use this copy because the command buffer
            // is gone by then.
            memcpy(inq_lap_len, p + 4, 5);
            inquiry_cycle(++inq_generation, now_ms());
            return true;
        }
        case 0x0404:
            if (!periodic) {
                cc(op, {0x0C});
                return true;
            }
            periodic = false;
            inquiring = false;
            inq_generation++;
            cc(op, {0});
            return true;
        case 0x0405: {
            // A link or a running page to this address gives 0x0B. A page to somebody else gives
            // 0x0C, since a controller has room for one page at a time.
            if (conn_to(a) || (page.id && memcmp(page.addr, a, 6) == 0)) {
                cs(0x0B, op);
                return true;
            }
            if (page.id) {
                cs(0x0C, op);
                return true;
            }
            cs(0, op);
            page.id = emu->next_id++;
            memcpy(page.addr, a, 6);
            uint64_t id = page.id;
            emu->air("page %s %s", end_name().c_str(), addr_text(a).c_str());
            // Fails the page after a delay unless it has ended by then. page.id is cleared before
            // the host is told, so a new page is possible at once; page.addr still holds the
            // address for the event.
            auto fail_later = [this, id](uint64_t ms, uint8_t st) {
                emu->at(now_ms() + ms, [this, id, st] {
                    if (page.id != id) return;
                    page.id = 0;
                    connect_fail(st, page.addr);
                });
            };
            // A controller hides a host-less peer with the same address.
            Controller* to = emu->find_ctrl(a, this);
            Peer* pp = to ? nullptr : emu->find_peer(a);
            // The fault is tested first, so a counted one is used up even if the target would not
            // have answered anyway. Bit value 2 of the scan setting means that the device listens
            // for pages; without it, or without a target, the page runs into its timeout.
            if (f_page_timeout.take() || (to && !(to->scan_enable & 2)) || (pp && !(pp->scan & 2)) ||
                (!to && !pp)) {
                fail_later(slots_ms(page_timeout), 0x04);
            } else if (f_page_reject.take()) {
                fail_later(20, uint8_t(f_page_reject.arg));
            } else if (pp) {
                // The peer's index is captured and looked up again after 20 ms, together with its
                // alive flag, because it can be deleted in between. A host-less peer accepts by
                // itself and stays slave.
                int pi = pp->index;
                emu->at(now_ms() + 20, [this, id, pi] {
                    if (page.id == id && emu->peers[size_t(pi)].alive) connect_ok(nullptr, pi, 1, id);
                });
            } else {
                // The request takes the page's id. That lets a cancel remove it from the far
                // controller and lets connect_ok match the answer to the page.
                Incoming in;
                in.id = id;
                in.from = this;
                memcpy(in.addr, bdaddr, 6);
                to->incoming.push_back(in);
                Bytes e;
                put_addr(e, bdaddr);
                e.push_back(cod[2]);
                e.push_back(cod[1]);
                e.push_back(cod[0]);
                e.push_back(1);
                to->send_event(0x04, e);
                // If the far host has neither accepted nor rejected in its accept timeout, the
                // request is still listed. It is then removed, and both hosts get Connection
                // Complete with status 0x10. An answered or cancelled request is not found and
                // nothing happens.
                emu->at(now_ms() + slots_ms(to->conn_accept_timeout), [this, to, id] {
                    auto& v = to->incoming;
                    auto it =
                        std::find_if(v.begin(), v.end(), [id](const Incoming& x) { return x.id == id; });
                    if (it == v.end()) return;
                    v.erase(it);
                    to->connect_fail(0x10, bdaddr);
                    if (page.id == id) {
                        page.id = 0;
                        connect_fail(0x10, page.addr);
                    }
                });
            }
            return true;
        }
        case 0x0408: {
            if (conn_to(a)) {
                cc_a(0x0B);
                return true;
            }
            if (!page.id || memcmp(page.addr, a, 6) != 0) {
                cc_a(0x02);
                return true;
            }
            // The id is saved before the page is cleared, since it is needed to find the waiting
            // request and a pairing that belongs to this page.
            uint64_t id = page.id;
            page.id = 0;
            for (auto& o : emu->ctrls) {
                auto& v = o->incoming;
                v.erase(std::remove_if(v.begin(), v.end(), [id](const Incoming& x) { return x.id == id; }),
                        v.end());
            }
            // The command is answered first; after that the host gets the Connection Complete that
            // closes its original connection attempt.
            cc_a(0);
            connect_fail(0x02, a);
            // Authentication before the connection may be under way for this page, and it is ended
            // too. The loop stops right after finish_pairing, because that call may change the map
            // being walked.
            for (auto& [pid, pr] : emu->pairings)
                if (pr.at_connect && pr.pager == this && pr.page_id == id) {
                    emu->finish_pairing(pid, 0x02, -1);
                    break;
                }
            return true;
        }
        case 0x0409:
        case 0x0429:
        case 0x040A:
        case 0x042A: {
            // ACL and synchronous requests wait in the same list and are found by the sender's
            // address. The entry is copied before it is erased, as the rest of the case still
            // needs it.
            auto it = std::find_if(incoming.begin(), incoming.end(),
                                   [&](const Incoming& x) { return memcmp(x.addr, a, 6) == 0; });
            if (it == incoming.end()) {
                cs(0x02, op);
                return true;
            }
            Incoming in = *it;
            incoming.erase(it);
            cs(0, op);
            bool accept = op == 0x0409 || op == 0x0429;
            Controller* from = in.from;
            if (in.type == 1) {
                if (accept) {
                    // The connection is made by the pager, so the call goes to `from`. In an
                    // accept p[6] is the wanted role; in a reject the same byte is the reason.
                    from->connect_ok(this, -1, p[6], in.id);
                } else {
                    uint8_t reason = p[6];
                    connect_fail(reason, a);
                    // This side's host is always told of its rejection, the pager only if it is
                    // still on that same page.
                    if (from->page.id == in.id) {
                        from->page.id = 0;
                        from->connect_fail(reason, bdaddr);
                    }
                }
                return true;
            }
            Conn* mine = conn_to(a);
            // A synchronous link needs the ACL link below it. If that is gone, an accept also
            // fails, with reason 0x02 instead of one chosen by the host.
            if (!accept || !mine) {
                uint8_t reason = accept ? 0x02 : p[6];
                sync_fail(in.sync_cmd, reason, a, in.type);
                from->sync_fail(in.sync_cmd, reason, bdaddr, in.type);
                emu->air("sco %s 0 %s 0 %s status 0x%02X pkt 0x%04X", from->end_name().c_str(),
                         end_name().c_str(), type_text(in.type), reason, in.pkt);
                return true;
            }
            // The requester builds both ends, using its own ACL handle from the request and this
            // controller's handle for the same link.
            from->sync_ok(in.from_acl, this, -1, mine->handle, in.sync_cmd, in.pkt, in.voice);
            return true;
        }
        case 0x0407:
        case 0x0428: {
            Conn* c = conn(h);
            if (!c) {
                cs(0x02, op);
                return true;
            }
            // The two commands place the packet types at different offsets. 0x0428 carries
            // bandwidths, latency and its own voice setting before them; 0x0407 has no voice
            // field, so the controller's current setting applies.
            uint16_t pkt = op == 0x0407 ? get16(p + 2) : get16(p + 15);
            uint16_t voice = op == 0x0407 ? this->voice : get16(p + 12);
            if (c->type != 1) {
                if (op == 0x0407) {
                    cs(0x0C, op);
                    return true;
                }
                // Setup Synchronous Connection on a synchronous handle changes it.
                cs(0, op);
                c->pkt = pkt;
                emu->air("sco-change %s %u pkt 0x%04X", end_name().c_str(), h, pkt);
                auto changed = [&](Controller* ct, uint16_t hh, uint8_t type) {
                    Bytes e = {0};
                    put16(e, hh);
                    e.push_back(type == 2 ? 6 : 0);
                    e.push_back(type == 2 ? 2 : 0);
                    put16(e, type == 2 ? 60 : 30);
                    put16(e, type == 2 ? 60 : 30);
                    ct->send_event(0x2D, e);
                };
                changed(this, h, c->type);
                // The far record gets the new packet types too, and its host gets the same change
                // event with its own handle.
                if (c->peer && c->peer->conn(c->peer_handle, 0)) {
                    c->peer->conn(c->peer_handle, 0)->pkt = pkt;
                    changed(c->peer, c->peer_handle, c->type);
                }
                return true;
            }
            cs(0, op);
            bool sync_cmd = op == 0x0428;
            // The same rule as in sync_ok. Both must agree, because the far host is told this type
            // in the connection request and the other one when the link is up.
            uint8_t type = (sync_cmd && (pkt & 0x0038)) ? 2 : 0;
            if (c->peer) {
                Incoming in;
                in.id = emu->next_id++;
                in.from = this;
                in.from_acl = h;
                memcpy(in.addr, bdaddr, 6);
                in.type = type;
                in.sync_cmd = sync_cmd;
                in.pkt = pkt;
                in.voice = voice;
                Controller* to = c->peer;
                to->incoming.push_back(in);
                Bytes e;
                put_addr(e, bdaddr);
                e.push_back(cod[2]);
                e.push_back(cod[1]);
                e.push_back(cod[0]);
                e.push_back(type);
                to->send_event(0x04, e);
                uint64_t id = in.id;
                // The far host gets its accept timeout to answer. After that both sides are told
                // 0x10 in the event form that belongs to the command used.
                emu->at(now_ms() + slots_ms(to->conn_accept_timeout), [this, to, id, sync_cmd, type] {
                    auto& v = to->incoming;
                    auto it =
                        std::find_if(v.begin(), v.end(), [id](const Incoming& x) { return x.id == id; });
                    if (it == v.end()) return;
                    v.erase(it);
                    to->sync_fail(sync_cmd, 0x10, bdaddr, type);
                    sync_fail(sync_cmd, 0x10, to->bdaddr, type);
                });
            } else {
                int pi = c->peer_index;
                uint64_t id = c->id;
                // A host-less peer accepts after 20 ms without being asked. The ACL link is
                // checked by id, since it may have ended or been replaced in that time.
                emu->at(now_ms() + 20, [this, h, id, pi, sync_cmd, pkt, voice] {
                    Conn* x = conn(h, 1);
                    if (x && x->id == id) sync_ok(h, nullptr, pi, 0, sync_cmd, pkt, voice);
                });
            }
            return true;
        }
        case 0x0406: {
            Conn* c = conn(h);
            if (!c) {
                cs(0x02, op);
                return true;
            }
            cs(0, op);
            uint8_t reason = p[2];
            std::vector<uint16_t> hs;
            // Ending an ACL link ends the synchronous links on it as well. They are listed first
            // and the ACL handle last, so no synchronous link outlives its carrier.
            if (c->type == 1)
                for (auto& [sh, s] : conns)
                    if (s.type != 1 && s.acl == h) hs.push_back(sh);
            hs.push_back(h);
            for (uint16_t x : hs) {
                // A copy is needed because drop erases the record and the far end is looked up
                // afterwards. This host gets reason 0x16, and the far host gets the reason given
                // in the command.
                Conn cp = conns[x];
                drop(x, 0x16, true);
                if (cp.peer && cp.peer->conn(cp.peer_handle)) cp.peer->drop(cp.peer_handle, reason, true);
            }
            return true;
        }
        case 0x040F: {
            Conn* c = conn(h);
            if (!c) {
                cs(0x02, op);
                return true;
            }
            cs(0, op);
            c->pkt = get16(p + 2);
            Bytes e = {0};
            put16(e, h);
            put16(e, c->pkt);
            send_event(0x1D, e);
            return true;
        }
        case 0x0413: {
            Conn* c = conn(h, 1);
            if (!c) {
                cs(0x02, op);
                return true;
            }
            if (p[2] > 1) {
                cs(0x12, op);
                return true;
            }
            cs(0, op);
            uint8_t en = p[2];
            // Encryption belongs to the link as a whole, so the flag is changed at both ends and
            // both hosts get the event, each with its own handle.
            c->encrypt = en;
            Bytes e = {0};
            put16(e, h);
            e.push_back(en);
            send_event(0x08, e);
            emu->air("encrypt %s %u %s", end_name().c_str(), h, en ? "on" : "off");
            if (c->peer && c->peer->conn(c->peer_handle, 1)) {
                c->peer->conn(c->peer_handle, 1)->encrypt = en;
                Bytes e2 = {0};
                put16(e2, c->peer_handle);
                e2.push_back(en);
                c->peer->send_event(0x08, e2);
            }
            return true;
        }
        case 0x0419: {
            cs(0, op);
            Controller* to = emu->find_ctrl(a, this);
            Peer* pp = to ? nullptr : emu->find_peer(a);
            bool linked = conn_to(a) != nullptr;
            // A device answers a name request if it listens for pages or already has a link with
            // this controller.
            bool there = (to && ((to->scan_enable & 2) || linked)) || (pp && ((pp->scan & 2) || linked));
            uint64_t id = emu->next_id++;
            // There is one entry per address. A second request for the same address overwrites the
            // id, and the callback of the first then finds a foreign id and sends nothing.
            names[wire_key(a)] = id;
            // The entry stays in names, so the request never completes by itself but can still be
            // cancelled.
            if (f_name_silent.take()) {
                emu->air("name %s %s silent", end_name().c_str(), addr_text(a).c_str());
                return true;
            }
            Bytes nm(248, 0);
            if (to)
                nm = to->name_bytes();
            else if (pp)
                memcpy(nm.data(), pp->name.data(), std::min<size_t>(pp->name.size(), 248));
            Bytes e = {uint8_t(there ? 0 : 0x04)};
            e.insert(e.end(), p, p + 6);
            // When the device is not there, an empty range is inserted. The resize then pads with
            // zeros, so the event is 255 bytes long in both cases: 1 status, 6 address and 248
            // name bytes.
            e.insert(e.end(), there ? nm.begin() : nm.end(), nm.end());
            e.resize(1 + 6 + 248, 0);
            std::string key = wire_key(a);
            uint8_t host_feat = (to && to->ssp_mode) || (pp && pp->ssp) ? 0x01 : 0x00;
            // A reachable device answers after 30 ms, an absent one fails after the page timeout.
            // The event is built now, so a name changed in the meantime is not seen.
            emu->at(now_ms() + (there ? 30 : slots_ms(page_timeout)), [this, e, key, id, host_feat] {
                auto it = names.find(key);
                if (it == names.end() || it->second != id) return;
                names.erase(it);
                uint8_t ad[6];
                get_addr(e.data() + 1, ad);
                // On success the remote host's features go out before the name: six address bytes
                // and eight feature bytes, where bit 0 of the first says that the remote host uses
                // Simple Pairing.
                if (e[0] == 0) {
                    Bytes hf(e.begin() + 1, e.begin() + 7);
                    hf.push_back(host_feat);
                    hf.resize(6 + 8, 0);
                    send_event(0x3D, hf);
                }
                emu->air("name %s %s status 0x%02X", end_name().c_str(), addr_text(ad).c_str(), e[0]);
                send_event(0x07, e);
            });
            return true;
        }
        case 0x041A: {
            auto it = names.find(wire_key(a));
            if (it == names.end()) {
                cc_a(0x02);
                return true;
            }
            // Removing the entry disarms the queued answer. The host still gets its name event,
            // with status 0x02 and an empty name, after the reply to the cancel itself.
            names.erase(it);
            cc_a(0);
            Bytes e = {0x02};
            e.insert(e.end(), p, p + 6);
            e.resize(1 + 6 + 248, 0);
            send_event(0x07, e);
            return true;
        }
        case 0x041B:
        case 0x041C:
        case 0x041D:
        case 0x041F: {
            Conn* c = conn(h, 1);
            if (!c) {
                cs(0x02, op);
                return true;
            }
            cs(0, op);
            const uint8_t* feat =
                c->peer ? c->peer->pers.features : emu->peers[size_t(c->peer_index)].features;
            // A host-less peer has features of its own but no version data, so the default
            // Personality supplies version, manufacturer and subversion.
            Personality defaults;
            const Personality& pv = c->peer ? c->peer->pers : defaults;
            Bytes e = {0};
            put16(e, h);
            uint8_t code = 0;
            if (op == 0x041B) {
                code = 0x0B;
                e.insert(e.end(), feat, feat + 8);
            } else if (op == 0x041C) {
                code = 0x23;
                uint8_t pg = p[2];
                e.push_back(pg);
                e.push_back(1);
                // Page 0 is the ordinary feature mask. Page 1 shows in bit 0 whether the remote
                // host uses Simple Pairing; other pages are zero.
                if (pg == 0)
                    e.insert(e.end(), feat, feat + 8);
                else {
                    bool host_ssp = c->peer ? c->peer->ssp_mode != 0 : emu->peers[size_t(c->peer_index)].ssp;
                    e.push_back(pg == 1 && host_ssp ? 0x01 : 0x00);
                    e.insert(e.end(), 7, 0);
                }
            } else if (op == 0x041D) {
                code = 0x0C;
                e.push_back(pv.lmp_version);
                put16(e, pv.manufacturer);
                put16(e, pv.lmp_subversion);
            } else {
                code = 0x1C;
                // The clock offset is made up from the handle, so it is repeatable and differs
                // between links: handle 2 gives 0x1434.
                put16(e, uint16_t(0x1234 + 0x100 * h));
            }
            uint64_t id = c->id;
            // The answer is fixed now and sent 10 ms later, provided that the same link still
            // exists.
            emu->at(now_ms() + 10, [this, h, id, code, e] {
                Conn* x = conn(h, 1);
                if (x && x->id == id) send_event(code, e);
            });
            return true;
        }
        case 0x0801:
        case 0x0803:
        case 0x0805:
        case 0x0804:
        case 0x0806: {
            Conn* c = conn(h, 1);
            if (!c) {
                cs(0x02, op);
                return true;
            }
            // The two commands that leave a mode may have only two parameter bytes, so the
            // intervals are read only when the length covers them.
            uint16_t mx = n >= 4 ? get16(p + 2) : 0, mn = n >= 6 ? get16(p + 4) : 0;
            // `want` is the mode to enter, numbered as in mode_text, and 0 means a return to
            // active. Each mode has its own bit in the link policy, which the host must have set.
            uint8_t want = op == 0x0801 ? 1 : op == 0x0803 ? 2 : op == 0x0805 ? 3 : 0;
            uint16_t need_policy = op == 0x0801 ? 0x0002 : op == 0x0803 ? 0x0004 : op == 0x0805 ? 0x0008 : 0;
            if (want) {
                // A mode can be entered only from active, with its policy bit set and the link not
                // lost. The way back requires the mode that the command is meant to leave.
                if (c->mode != 0 || !(c->policy & need_policy) || c->lost) {
                    cs(0x0C, op);
                    return true;
                }
                if (mx < mn || mx == 0) {
                    cs(0x12, op);
                    return true;
                }
            } else if (c->mode != (op == 0x0804 ? 2 : 3)) {
                cs(0x0C, op);
                return true;
            }
            cs(0, op);
            // The largest interval the host allows is taken: with 800 as maximum and 400 as
            // minimum both ends report 800.
            mode_both(c, want, want ? mx : 0);
            // Hold ends by itself after its interval, 800 slots being 500 ms. The mode is tested
            // again so that a link that has already left hold is not changed. Sniff and park last
            // until a command ends them.
            if (want == 1) {
                uint64_t id = c->id;
                emu->at(now_ms() + slots_ms(mx), [this, h, id] {
                    Conn* x = conn(h, 1);
                    if (x && x->id == id && x->mode == 1) mode_both(x, 0, 0);
                });
            }
            return true;
        }
        case 0x0807: {
            Conn* c = conn(h, 1);
            if (!c) {
                cs(0x02, op);
                return true;
            }
            cs(0, op);
            Bytes e = {0};
            put16(e, h);
            e.insert(e.end(), p + 2, p + 20);  // the flow asked is granted
            send_event(0x0D, e);
            return true;
        }
        case 0x0809: {
            Conn* c = conn(h, 1);
            if (!c) {
                cc_h(0x02, {0});
                return true;
            }
            cc_h(0, {c->role});
            return true;
        }
        case 0x080B: {
            Conn* c = conn_to(a);
            uint8_t role = p[6];
            if (!c) {
                cs(0x02, op);
                return true;
            }
            // A switch is refused when the role is already held, outside active mode, without
            // policy bit 1 or on a lost link.
            if (role > 1 || c->role == role || c->mode != 0 || !(c->policy & 1) || c->lost) {
                cs(0x0C, op);
                return true;
            }
            cs(0, op);
            bool far_pause =
                c->peer ? c->peer->can_pause() : (emu->peers[size_t(c->peer_index)].features[5] & 0x04) != 0;
            // On an encrypted link both ends must be able to pause encryption. If one cannot, the
            // command was still accepted, and the failure arrives as a Role Change with status
            // 0x25 and the old role.
            if (c->encrypt && !(can_pause() && far_pause)) {
                // Encrypted, and one end cannot pause encryption for the switch.
                Bytes e = {0x25};
                put_addr(e, a);
                e.push_back(c->role);
                send_event(0x12, e);
                emu->air("role c%d %s refused 0x25", index, addr_text(a).c_str());
                return true;
            }
            c->role = role;
            Bytes e = {0};
            put_addr(e, a);
            e.push_back(role);
            send_event(0x12, e);
            emu->air("role %s %s %s", end_name().c_str(), addr_text(a).c_str(), role ? "slave" : "master");
            if (c->peer && c->peer->conn(c->peer_handle, 1)) {
                // The two ends always hold opposite roles, so the far one gets the inverse and its
                // host is told its own new role.
                c->peer->conn(c->peer_handle, 1)->role = uint8_t(!role);
                Bytes e2 = {0};
                put_addr(e2, bdaddr);
                e2.push_back(uint8_t(!role));
                c->peer->send_event(0x12, e2);
            }
            return true;
        }
        case 0x080C:
        case 0x080D:
        case 0x0C36:
        case 0x0C37:
        case 0x1405:
        case 0x1403: {
            Conn* c = conn(h, 1);
            Bytes more;
            // Placeholder values give an error reply the same length as a successful one, so the
            // host can parse both alike.
            if (op == 0x080C || op == 0x0C36) more = {0, 0};
            if (op == 0x1405 || op == 0x1403) more = {0};
            if (!c) {
                cc_h(0x02, more);
                return true;
            }
            if (op == 0x080C) {
                more.clear();
                put16(more, c->policy);
            }
            if (op == 0x0C36) {
                more.clear();
                put16(more, c->lsto);
            }
            if (op == 0x1405) more = {0};
            if (op == 0x1403) more = {0xFF};
            if (op == 0x080D) c->policy = get16(p + 2);
            if (op == 0x0C37) {
                // Only the master may set the supervision timeout. The value is copied to the far
                // end, whose host is told by event 0x38, because lose_link reads it separately at
                // each end.
                if (c->role != 0) {
                    cc_h(0x0C);
                    return true;
                }
                c->lsto = get16(p + 2);
                if (c->peer && c->peer->conn(c->peer_handle, 1)) {
                    c->peer->conn(c->peer_handle, 1)->lsto = c->lsto;
                    Bytes e;
                    put16(e, c->peer_handle);
                    put16(e, c->lsto);
                    c->peer->send_event(0x38, e);
                }
            }
            cc_h(0, more);
            return true;
        }
        case 0x0811: {
            Conn* c = conn(h, 1);
            if (!c) {
                cc_h(0x02);
                return true;
            }
            cc_h(0);
            // The command succeeds in any mode, but the event to both ends is sent only in sniff
            // mode. The one latency from the command fills both the transmit and the receive
            // field.
            if (c->mode == 2) {
                auto ev = [&](Controller* ct, uint16_t hh) {
                    Bytes e = {0};
                    put16(e, hh);
                    put16(e, get16(p + 2));
                    put16(e, get16(p + 2));
                    put16(e, get16(p + 4));
                    put16(e, get16(p + 6));
                    ct->send_event(0x2E, e);
                };
                ev(this, h);
                if (c->peer && c->peer->conn(c->peer_handle, 1)) ev(c->peer, c->peer_handle);
            }
            return true;
        }
        default:
            return false;
    }
}

// ---- inquiry ---------------------------------------------------------------------------------

void Controller::start_inquiry(const uint8_t* p, size_t, uint64_t t) {
    inquiring = true;
    // Answers check both counters: `generation` of the controller and igen of this inquiry. A new
    // inquiry takes a new igen, which makes answers left from an earlier one drop out.
    uint32_t gen = generation, igen = ++inq_generation;
    // The length is in units of 1280 ms; a maximum of 0 means no limit on responses.
    uint8_t length = p[3], max_resp = p[4];
    int sent = 0;
    // A snapshot of one device taken when the inquiry starts. Answers go out later and must not
    // depend on a controller or peer that may have changed or gone by then.
    struct Hit {
        uint8_t addr[6];
        uint8_t cod[3];
        uint16_t clk;
        int8_t rssi;
        Bytes eir;
    };
    std::vector<Hit> hits;
    for (auto& o : emu->ctrls) {
        Controller* c = o.get();
        // Bit value 1 of the scan setting means that a device listens for inquiries. This
        // controller does not find itself.
        if (c == this || !(c->scan_enable & 1) || !c->powered || !c->link_up) continue;
        Hit x;
        memcpy(x.addr, c->bdaddr, 6);
        memcpy(x.cod, c->cod, 3);
        x.clk = uint16_t(0x8000 | (c->index * 0x111));
        x.rssi = c->pers.rssi;
        x.eir.assign(c->eir + 1, c->eir + 241);  // after the FEC byte
        hits.push_back(x);
    }
    for (auto& pp : emu->peers) {
        if (!pp.alive || !(pp.scan & 1)) continue;
        Hit x;
        memcpy(x.addr, pp.bdaddr, 6);
        memcpy(x.cod, pp.cod, 3);
        // Peers are numbered from 16 here to keep their offsets apart from those of the first
        // controllers: peer 0 gets 0x9110. The mask keeps the product away from the top bit, which
        // is always set.
        x.clk = uint16_t(0x8000 | (((pp.index + 16) * 0x111) & 0x7FFF));
        x.rssi = pp.rssi;
        x.eir.assign(pp.eir, pp.eir + 240);
        hits.push_back(x);
    }
    for (auto& x : hits) {
        if (max_resp && sent >= max_resp) break;
        sent++;
        // Responses are spaced 20 ms apart, so the third comes at t + 60. inquiry_mode is read
        // when the answer is sent, not when the inquiry starts.
        emu->at(t + 20 * uint64_t(sent), [this, x, gen, igen] {
            if (gen != generation || igen != inq_generation || !inquiring) return;
            Bytes e = {1};
            put_addr(e, x.addr);
            e.push_back(1);  // page scan repetition mode R1
            e.push_back(0);
            // The plain format has one more reserved byte, and the other two end the fixed part
            // with the RSSI instead. The fixed part is 15 bytes either way, and 240 EIR bytes
            // bring the extended form to 255.
            if (inquiry_mode == 0) e.push_back(0);
            e.push_back(x.cod[2]);
            e.push_back(x.cod[1]);
            e.push_back(x.cod[0]);
            put16(e, x.clk);
            if (inquiry_mode == 0) {
                send_event(0x02, e);
            } else if (inquiry_mode == 1) {
                e.push_back(uint8_t(x.rssi));
                send_event(0x22, e);
            } else {
                e.push_back(uint8_t(x.rssi));
                e.insert(e.end(), x.eir.begin(), x.eir.end());
                send_event(0x2F, e);
            }
        });
    }
    // With a limit of 3 that is reached, the inquiry completes 10 ms after the last response, at t
    // + 70. Otherwise it runs its full length, 10240 ms for a length of 8; responses due later
    // find `inquiring` false and are not sent.
    uint64_t done =
        (max_resp && sent >= max_resp) ? t + 20 * uint64_t(sent) + 10 : t + uint64_t(length) * 1280;
    emu->at(done, [this, gen, igen] {
        if (gen != generation || igen != inq_generation || !inquiring) return;
        inquiring = false;
        send_event(0x01, {0});
    });
}

// One round of a periodic inquiry, and the timer of the next one.
// Rounds are planned from the first one's start, not from when a timer ran late.
void Controller::inquiry_cycle(uint32_t pgen, uint64_t t) {
    // A cancel or another inquiry changes inq_generation, which ends the chain of rounds here.
    if (!periodic || pgen != inq_generation) return;
    uint8_t p[5];
    memcpy(p, inq_lap_len, 5);
    uint32_t gen = generation;
    start_inquiry(p, 5, t);
    uint32_t igen = inq_generation;  // start_inquiry took a new one
    // The next round starts after the minimum period, so a value of 9 gives 11520 ms. Passing
    // `next` on, instead of the current time, keeps late timers from adding up.
    uint64_t next = t + uint64_t(periodic_min) * 1280;
    emu->at(next, [this, gen, igen, next] {
        if (gen != generation || igen != inq_generation || !periodic) return;
        inquiry_cycle(inq_generation, next);
    });
}

// ---- control commands of the air -------------------------------------------------------------

bool air_count(const std::vector<std::string>& a, size_t i, int* left) {
    *left = -1;
    // A missing count and the word "always" both leave -1, meaning no limit. The returned
    // comparison refuses words after "always".
    if (a.size() <= i || a[i] == "always") return a.size() <= i + 1;
    if (a.size() > i + 1) return false;
    if (a[i] == "once") {
        *left = 1;
        return true;
    }
    uint64_t v;
    // Zero is refused, and the upper limit is tested before the cast so that the count stays
    // positive as an int.
    if (!parse_num(a[i], &v) || v == 0 || v > INT_MAX) return false;
    *left = int(v);
    return true;
}

// Runs the text commands of one controller with the same rules as peer_control: a[0] must exist,
// and *handled turns false for an unknown word.
std::string Controller::air_control(const std::vector<std::string>& a, bool* handled) {
    *handled = true;
    const std::string& c = a[0];
    uint64_t v = 0;
    if (c == "page-timeout" || c == "name-silent") {
        AirFault& f = c == "page-timeout" ? f_page_timeout : f_name_silent;
        int left;
        if (!air_count(a, 1, &left)) return "err usage: " + c + " [COUNT]";
        f.left = left;
        return "ok";
    }
    if (c == "page-reject" || c == "slow-credits") {
        int left;
        // The size test protects a[1], and the optional count is parsed last. A reason must fit in
        // one byte, and a credit delay may be at most 600000 ms.
        if (a.size() < 2 || !parse_num(a[1], &v) || v > (c == "page-reject" ? 255u : 600000u) ||
            !air_count(a, 2, &left))
            return "err usage: " + c + (c == "page-reject" ? " REASON [COUNT]" : " MS [COUNT]");
        AirFault& f = c == "page-reject" ? f_page_reject : f_slow;
        f.left = left;
        f.arg = uint32_t(v);
        return "ok";
    }
    if (c == "air-clear") {
        // A default AirFault replaces all four, so counts and arguments are cleared together.
        f_page_timeout = f_page_reject = f_name_silent = f_slow = AirFault{};
        return "ok";
    }
    if (c == "link-loss") {
        // conn masks its argument to 12 bits, so without the range test 0x1001 would be taken for
        // handle 1.
        if (a.size() > 2 || (a.size() == 2 && (!parse_num(a[1], &v) || !conn(uint16_t(v), 1) || v > 0x0FFF)))
            return "err usage: link-loss [HANDLE] (an ACL handle of this controller)";
        std::vector<uint16_t> hs;
        if (a.size() == 2)
            hs.push_back(uint16_t(v));
        else
            for (auto& [h, cn] : conns)
                if (cn.type == 1) hs.push_back(h);
        if (hs.empty()) return "err no link";
        for (uint16_t h : hs) {
            Conn* cn = conn(h, 1);
            if (!cn) continue;
            // Both ends lose the link, and each then waits for its own supervision timeout before
            // its host is told. A host-less peer has no end to inform.
            Controller* far = cn->peer;
            uint16_t fh = cn->peer_handle;
            emu->air("loss %s %u", end_name().c_str(), h);
            lose_link(h);
            if (far) far->lose_link(fh);
        }
        return "ok";
    }
    if (c == "links") {
        if (a.size() != 1) return "err usage: links";
        std::string r = "ok";
        for (auto& [h, cn] : conns) {
            char b[512];
            snprintf(b, sizeof b,
                     " handle %u peer %s end %s type %s role %s mode %s interval %u encrypt %u policy 0x%04X "
                     "lsto %u pkt 0x%04X"
                     " tx_packets %" PRIu64 " tx_bytes %" PRIu64 " rx_packets %" PRIu64 " rx_bytes %" PRIu64
                     " outstanding %d lost %d auth %d |",
                     h, addr_text(cn.peer_addr).c_str(), end_of(cn).c_str(), type_text(cn.type),
                     cn.role ? "slave" : "master", mode_text(cn.mode), cn.interval, cn.encrypt, cn.policy,
                     cn.lsto, cn.pkt, cn.tx_packets, cn.tx_bytes, cn.rx_packets, cn.rx_bytes, cn.outstanding,
                     cn.lost ? 1 : 0, cn.auth ? 1 : 0);
            r += b;
        }
        return r + " acl_overrun " + std::to_string(acl_overrun);
    }
    if (c == "acl-loss") return loss_control(a);
    if (c == "link-count") {
        size_t k = 0;
        for (auto& [h, cn] : conns) k += cn.type == 1;
        return "ok " + std::to_string(k);
    }
    if (c == "event-count") {
        if (a.size() != 2 || !parse_num(a[1], &v) || v > 255) return "err usage: event-count CODE";
        // find is used so that asking for an event that was never sent does not create an entry;
        // the answer is then 0.
        auto it = event_counts.find(uint8_t(v));
        return "ok " + std::to_string(it == event_counts.end() ? 0 : it->second);
    }
    *handled = false;
    return "";
}

}  // namespace btemu
