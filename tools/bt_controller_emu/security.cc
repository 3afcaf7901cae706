// Authentication and pairing between two ends of a link (PIN pairing and simple
// pairing), link-key change, encryption key refresh, and the ACL loss switch.
// See README.md, "Security" and "ACL loss switch". Keys and values are derived from
// both addresses, a random nonce and the PIN: equal on both ends, never constant, never
// logged.
#include <fcntl.h>
#include <platform/platform.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "emu.h"

namespace btemu {

static const char* TAG = "BTEMU";

static void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
static void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}
static uint16_t get16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
static uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// HCI carries addresses with the last byte first, while the arrays here keep printing order.
// 01:02:03:04:05:06 therefore goes out as 06 05 04 03 02 01, and get_addr undoes it. Mixing the
// two orders makes every address comparison miss.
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
// The raw six bytes serve as the map key. The explicit length matters: an address may contain a
// zero byte, which would otherwise end the string early.
static std::string addr_key(const uint8_t a[6]) {
    return std::string(reinterpret_cast<const char*>(a), 6);
}
// SplitMix64 advances the caller's state in place, so one starting value yields a repeatable
// sequence. It serves three separate states here: the emulator's rng_, the hash in new_link_key
// and the loss switch's own state.
static uint64_t splitmix(uint64_t* s) {
    uint64_t z = (*s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// ---- pairing core ----------------------------------------------------------------------------

uint64_t Emulator::rand64() {
    // Zero means not seeded yet, so seeding happens on the first call. A failed open or short read
    // leaves zero, and the time and process id are mixed in either way. The final 1 keeps a seeded
    // state from looking unseeded.
    if (rng_ == 0) {
        int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            if (read(fd, &rng_, sizeof rng_) != ssize_t(sizeof rng_)) rng_ = 0;
            close(fd);
        }
        rng_ ^= now_ms() * 0x2545F4914F6CDD1Dull ^ uint64_t(getpid());
        if (rng_ == 0) rng_ = 1;
    }
    return splitmix(&rng_);
}

// Hashes both addresses, the salt and the PIN into 64 bits, then draws two 8-byte halves from that
// state. Swapping a and b changes the result, so callers compute the key once and hand the same
// bytes to both ends instead of deriving it at each end.
void Emulator::new_link_key(const uint8_t a[6], const uint8_t b[6], uint64_t salt, const Bytes& pin,
                            uint8_t key[16]) {
    uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a over everything the key depends on
    auto mix = [&h](const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001B3ull;
    };
    mix(a, 6);
    mix(b, 6);
    uint8_t s[8];
    for (int i = 0; i < 8; i++) s[i] = uint8_t(salt >> (8 * i));
    mix(s, 8);
    // Simple pairing and link-key change come here with an empty PIN; the salt then makes the
    // difference between two keys for the same pair of addresses.
    if (!pin.empty()) mix(pin.data(), pin.size());
    for (int i = 0; i < 16; i += 8) {
        uint64_t v = splitmix(&h);
        for (int j = 0; j < 8; j++) key[i + j] = uint8_t(v >> (8 * j));
    }
}

// A host-less peer has no controller on its side, so an event meant for it is simply dropped.
void Emulator::side_event(Pairing& p, int side, uint8_t code, const Bytes& params) {
    if (p.ctrl[side]) p.ctrl[side]->send_event(code, params);
}

// Finds the pairing by this controller and the address of the opposite end, and reports which side
// the controller is on. *side is written only on a match. The pointer refers into pairings and is
// dead once finish_pairing or end_pairings erases the entry.
Pairing* Emulator::pairing_of(const Controller* c, const uint8_t other[6], int* side) {
    for (auto& [id, p] : pairings)
        for (int s = 0; s < 2; s++)
            if (p.ctrl[s] == c && memcmp(p.addr[1 - s], other, 6) == 0) {
                *side = s;
                return &p;
            }
    return nullptr;
}

// Pairings made during connection setup are skipped: their link does not exist yet, so their
// handle fields say nothing about this handle.
bool Emulator::pairing_on(const Controller* c, uint16_t handle) const {
    for (auto& [id, p] : pairings)
        for (int s = 0; s < 2; s++)
            if (!p.at_connect && p.ctrl[s] == c && p.handle[s] == handle) return true;
    return false;
}

// A side leaves (link dropped, reset, power off, hang-up): its pairings end without
// events; a connection waiting for its authentication fails at the ends still there.
void Emulator::end_pairings(const Controller* c, int handle) {
    // Ids are collected first because erasing entries inside the range loop would invalidate its
    // iterator.
    std::vector<uint64_t> gone;
    for (auto& [id, p] : pairings) {
        bool mine = false;
        for (int s = 0; s < 2; s++)
            if (p.ctrl[s] == c && (handle < 0 || (!p.at_connect && p.handle[s] == handle))) mine = true;
        if (mine) gone.push_back(id);
    }
    for (uint64_t id : gone) {
        // Work continues on a copy after the erase, so whatever connect_fail sets off no longer
        // finds this pairing.
        Pairing p = pairings[id];
        pairings.erase(id);
        air("auth c%d %s gone", p.ctrl[0]->index, addr_text(p.addr[1]).c_str());
        if (!p.at_connect) continue;
        // The page id comparison makes sure the pager is still on the same connection attempt; a
        // newer page must not be failed by an old pairing. 0x08 is the HCI code for connection
        // timeout.
        if (p.pager != c && p.pager->page.id == p.page_id) {
            p.pager->page.id = 0;
            p.pager->connect_fail(0x08, p.pager->page.addr);
        }
        if (p.paged && p.paged != c) p.paged->connect_fail(0x08, p.pager->bdaddr);
    }
}

// Side 0 is the end that started the authentication and must have a controller; side 1 may be a
// host-less peer with a null controller. From here ask sends a request, the host's command or
// peer_answers replies through pair_step, and that either asks again or calls finish_pairing. It
// begins with side 0's stored link key.
void Emulator::start_pairing(Pairing p) {
    p.id = next_id++;
    uint64_t id = p.id;
    pairings[id] = p;
    air("auth c%d %s start", p.ctrl[0]->index, addr_text(p.addr[1]).c_str());
    // The stored entry is passed, not the local p: ask records the awaited answer and the timer
    // generation in it, and later steps look it up by id.
    ask(pairings[id], 0, Ask::LinkKey);
}

// Notes what this side owes, sends its host the matching HCI request event, and restarts the
// answer timer. The address in the event is that of the other end, since that is how a host
// identifies the link.
void Emulator::ask(Pairing& p, int side, Ask what) {
    // Set before the event goes out, because pair_step and sec_command reject an answer that does
    // not match the recorded request.
    p.ask[side] = what;
    Bytes e;
    put_addr(e, p.addr[1 - side]);
    uint8_t code = 0;
    switch (what) {
        case Ask::LinkKey:
            code = 0x17;
            break;
        case Ask::Pin:
            code = 0x16;
            break;
        case Ask::IoCap:
            code = 0x31;
            break;
        case Ask::Confirm:
            code = 0x33;
            put32(e, p.value);
            break;
        case Ask::Passkey:
            code = 0x34;
            break;
        case Ask::Oob:
            code = 0x35;
            break;
        case Ask::None:
            return;
    }
    uint64_t id = p.id;
    if (p.ctrl[side]) {
        p.ctrl[side]->send_event(code, e);
    } else {
        // The peer's answer is scheduled, not called directly. An immediate answer could finish
        // and erase the pairing while pair_step or choose_model still holds a reference to it. The
        // id is captured so that a pairing ended meanwhile is noticed.
        at(now_ms() + 10, [this, id] { peer_answers(id); });
    }
    // Each request outdates the timers before it. With two requests, the first timer holds
    // generation 1, finds 2 in the pairing and does nothing; only the second can end it.
    uint32_t gen = ++p.timer_gen;
    at(now_ms() + p.ctrl[0]->pers.lmp_timeout_ms, [this, id, gen] {
        auto it = pairings.find(id);
        if (it == pairings.end() || it->second.timer_gen != gen) return;
        // With no answer outstanding on either side there is nothing to time out. Otherwise the
        // pairing ends with 0x22, LMP response timeout, and no new key.
        if (it->second.ask[0] == Ask::None && it->second.ask[1] == Ask::None) return;
        __android_log_print(ANDROID_LOG_INFO, TAG, "ctl %d: pairing not answered in time",
                            it->second.ctrl[0]->index);
        finish_pairing(id, 0x22, -1);
    });
}

// A host-less peer answers as its description says.
void Emulator::peer_answers(uint64_t id) {
    auto it = pairings.find(id);
    if (it == pairings.end() || it->second.peer < 0) return;
    Pairing& p = it->second;
    Peer& pp = peers[size_t(p.peer)];
    if (!pp.alive) return;
    Ask w = p.ask[1];
    uint8_t b[4];
    switch (w) {
        case Ask::LinkKey: {
            auto k = pp.keys.find(addr_key(p.addr[0]));
            if (k != pp.keys.end())
                pair_step(id, 1, w, k->second.data(), k->second.size(), true);
            else
                pair_step(id, 1, w, nullptr, 0, false);
            return;
        }
        case Ask::Pin:
            if (pp.answer == 2) return;
            if (pp.has_pin)
                pair_step(id, 1, w, reinterpret_cast<const uint8_t*>(pp.pin.data()), pp.pin.size(), true);
            else
                pair_step(id, 1, w, nullptr, 0, false);
            return;
        case Ask::IoCap: {
            if (pp.answer == 2) return;
            if (pp.answer == 1) {
                // With a refusal, the single data byte is the reason, and pair_step passes it on
                // as the final status.
                b[0] = 0x18;  // pairing not allowed
                pair_step(id, 1, w, b, 1, false);
                return;
            }
            // The middle byte says no out-of-band data, so a host-less peer is not asked for any
            // in choose_model.
            uint8_t v[3] = {pp.io, 0, pp.auth};
            pair_step(id, 1, w, v, 3, true);
            return;
        }
        case Ask::Confirm:
            if (pp.answer == 2) return;
            pair_step(id, 1, w, nullptr, 0, pp.answer == 0);
            return;
        case Ask::Passkey: {
            if (pp.answer == 2) return;
            if (pp.answer == 1) {
                pair_step(id, 1, w, nullptr, 0, false);
                return;
            }
            int64_t v = pp.passkey;
            // A negative passkey in the description means copy the right one: the value shown on
            // side 0, or what side 0 typed when both ends type.
            if (v < 0) v = p.shows == 0 ? int64_t(p.value) : p.typed[0];
            if (v < 0) return;  // both type: it waits for the other side's value
            for (int i = 0; i < 4; i++) b[i] = uint8_t(uint64_t(v) >> (8 * i));
            pair_step(id, 1, w, b, 4, true);
            return;
        }
        case Ask::Oob:
            pair_step(id, 1, w, nullptr, 0, false);
            return;
        case Ask::None:
            return;
    }
}

// Gives the HCI link key type: 0x03 debug, 0x04 unauthenticated, 0x05 authenticated. Debug mode at
// either end wins. Numeric comparison counts as authenticated only if both ends can display and
// confirm (io 1) and at least one set the protection bit in auth.
uint8_t Emulator::ssp_key_type(const Pairing& p) const {
    if (p.ctrl[0]->ssp_debug || (p.ctrl[1] && p.ctrl[1]->ssp_debug)) return 0x03;
    switch (p.model) {
        case 0:
            return (p.io[0] == 1 && p.io[1] == 1 && ((p.auth[0] | p.auth[1]) & 1)) ? 0x05 : 0x04;
        case 2:
        case 3:
            return 0x05;
        default:
            return 0x04;
    }
}

// Picks the association model once both IO capabilities are known: out-of-band data at either end
// first, then just works if neither end set bit 0 of auth, then by IO capability. Here 2 is
// keyboard only and 3 is no input and no output. For example, io 1 against io 2 with the bit set
// gives passkey entry, with side 0 showing and side 1 typing.
void Emulator::choose_model(Pairing& p) {
    static const char* names[] = {"numeric", "justworks", "passkey", "oob"};
    if (p.oob[0] || p.oob[1]) {
        p.model = 3;
    } else if (!((p.auth[0] | p.auth[1]) & 0x01)) {
        p.model = 1;
    } else {
        uint8_t i = p.io[0], r = p.io[1];
        if (i == 3 || r == 3) {
            p.model = 0;
        } else if (i == 2 && r == 2) {
            p.model = 2;
            // Two keyboards: neither end can show a number, so -1 makes both type and pair_step
            // compares the two entries.
            p.shows = -1;
        } else if (r == 2) {
            p.model = 2;
            p.shows = 0;
        } else if (i == 2) {
            p.model = 2;
            p.shows = 1;
        } else {
            p.model = 0;
        }
    }
    air("pair c%d %s %s", p.ctrl[0]->index, addr_text(p.addr[1]).c_str(), names[p.model]);
    switch (p.model) {
        case 0:
        case 1:
            // Both ends get the same six-digit value, 0 to 999999, because it is stored once in
            // the pairing and ask reads it from there. Just works takes this same path, so its
            // hosts also receive a confirmation request.
            p.value = uint32_t(rand64() % 1000000);
            ask(p, 1, Ask::Confirm);
            ask(p, 0, Ask::Confirm);
            break;
        case 2:
            if (p.shows >= 0) {
                p.value = uint32_t(rand64() % 1000000);
                // The showing side gets only a passkey notification (0x3B) and owes no answer; the
                // pairing waits for the typing side alone.
                Bytes e;
                put_addr(e, p.addr[1 - p.shows]);
                put32(e, p.value);
                side_event(p, p.shows, 0x3B, e);
                ask(p, 1 - p.shows, Ask::Passkey);
            } else {
                ask(p, 1, Ask::Passkey);
                ask(p, 0, Ask::Passkey);
            }
            break;
        default:
            // A request goes only to an end that announced it holds out-of-band data. At least one
            // did, or this model would not have been chosen.
            for (int s = 0; s < 2; s++)
                if (p.oob[s]) ask(p, s, Ask::Oob);
            break;
    }
}

// Moves a pairing forward by one answer, from a host command or from peer_answers. finish_pairing
// erases the entry that p refers to, so a branch that calls it must return without touching p
// again.
void Emulator::pair_step(uint64_t id, int side, Ask what, const uint8_t* data, size_t n, bool yes) {
    auto it = pairings.find(id);
    if (it == pairings.end()) return;
    Pairing& p = it->second;
    // A late or repeated answer no longer matches what is awaited and is ignored. Clearing the
    // field right after means that one request accepts one answer.
    if (p.ask[side] != what) return;
    p.ask[side] = Ask::None;
    switch (what) {
        case Ask::LinkKey:
            if (side == 0) {
                // Side 0 has a key: keep it and ask the far end for its own. Without a key, a new
                // pairing starts here, and side 1 is not asked for a stored key at all.
                if (yes && n == 16) {
                    p.key0.assign(data, data + 16);
                    ask(p, 1, Ask::LinkKey);
                    return;
                }
                // Simple pairing needs support and the enabled mode at both ends; if either lacks
                // it, the PIN path is taken. For a host-less peer the feature bit and its ssp
                // setting stand in for host_ssp.
                bool far_ssp = p.ctrl[1]
                                   ? p.ctrl[1]->host_ssp()
                                   : (peers[size_t(p.peer)].features[6] & 0x08) && peers[size_t(p.peer)].ssp;
                p.ssp = p.ctrl[0]->host_ssp() && far_ssp;
                if (p.ssp) {
                    p.ssp_started = true;
                    ask(p, 0, Ask::IoCap);
                } else {
                    air("pair c%d %s legacy", p.ctrl[0]->index, addr_text(p.addr[1]).c_str());
                    ask(p, 0, Ask::Pin);
                }
                return;
            }
            if (!yes || n != 16) {
                finish_pairing(id, 0x06, -1);
                return;
            }
            // Equal keys authenticate the link without a new one, hence key type -1. A missing key
            // at side 1 ended above with 0x06 (PIN or key missing); a different one gives 0x05
            // (authentication failure).
            finish_pairing(id, memcmp(p.key0.data(), data, 16) == 0 ? 0x00 : 0x05, -1);
            return;
        case Ask::Pin:
            if (!yes) {
                finish_pairing(id, 0x06, -1);
                return;
            }
            p.pin[side].assign(data, data + n);
            if (side == 0) {
                ask(p, 1, Ask::Pin);
                return;
            }
            // Only equal PINs lead to a key, of type 0x00 (combination key), so it does not matter
            // that finish_pairing feeds just side 0's PIN into it.
            if (p.pin[0] == p.pin[1])
                finish_pairing(id, 0x00, 0x00);
            else
                finish_pairing(id, 0x05, -1);
            return;
        case Ask::IoCap: {
            if (!yes) {
                finish_pairing(id, n >= 1 ? data[0] : 0x05, -1);
                return;
            }
            p.io[side] = data[0];
            p.oob[side] = data[1];
            p.auth[side] = data[2];
            Bytes e;
            put_addr(e, p.addr[side]);
            e.push_back(data[0]);
            e.push_back(data[1]);
            e.push_back(data[2]);
            // Each end learns the other's capabilities before any request that follows from them:
            // side 1 sees side 0's before being asked for its own, and side 0 sees side 1's before
            // choose_model runs.
            side_event(p, 1 - side, 0x32, e);
            if (side == 0)
                ask(p, 1, Ask::IoCap);
            else
                choose_model(p);
            return;
        }
        case Ask::Confirm:
            if (!yes) {
                finish_pairing(id, 0x05, -1);
                return;
            }
            // One refusal ends the pairing at once, while success needs both ends, in either
            // order.
            p.done[side] = true;
            if (p.done[0] && p.done[1]) finish_pairing(id, 0x00, ssp_key_type(p));
            return;
        case Ask::Passkey: {
            if (!yes || n < 4) {
                finish_pairing(id, 0x05, -1);
                return;
            }
            // The field is wider than the 32-bit passkey so that a negative value can mean not
            // typed yet; 0 is a valid entry (000000).
            p.typed[side] = get32(data);
            if (p.shows >= 0) {
                finish_pairing(id, p.typed[side] == int64_t(p.value) ? 0x00 : 0x05,
                               p.typed[side] == int64_t(p.value) ? ssp_key_type(p) : -1);
                return;
            }
            if (p.typed[0] >= 0 && p.typed[1] >= 0) {
                bool same = p.typed[0] == p.typed[1];
                finish_pairing(id, same ? 0x00 : 0x05, same ? ssp_key_type(p) : -1);
                return;
            }
            // A peer that copies side 0's entry found nothing to copy when first asked and stayed
            // silent. Now that the entry exists, it is prompted again.
            if (side == 0 && p.peer >= 0 && p.ask[1] == Ask::Passkey)
                at(now_ms() + 10, [this, id] { peer_answers(id); });
            return;
        }
        case Ask::Oob: {
            Controller* other = p.ctrl[1 - side];
            // The data is the 16-byte hash followed by the 16-byte randomizer, and must equal what
            // the other controller last produced for command 0x0C57. A host-less peer has no such
            // values, so it cannot match.
            bool ok = yes && n >= 32 && other && other->oob_valid && memcmp(data, other->oob_c, 16) == 0 &&
                      memcmp(data + 16, other->oob_r, 16) == 0;
            if (!ok) {
                finish_pairing(id, 0x05, -1);
                return;
            }
            p.done[side] = true;
            // Only the ends that announced data need to have matched. If side 0 announced it and
            // side 1 did not, side 0's match alone finishes the pairing.
            if ((!p.oob[0] || p.done[0]) && (!p.oob[1] || p.done[1]))
                finish_pairing(id, 0x00, ssp_key_type(p));
            return;
        }
        case Ask::None:
            return;
    }
}

// The end of an authentication: events in the order a controller gives them, the key
// on both ends, the link authenticated or (at connection) made or refused.
void Emulator::finish_pairing(uint64_t id, uint8_t status, int key_type) {
    auto it = pairings.find(id);
    if (it == pairings.end()) return;
    // The entry is copied and erased before events go out, so a host reacting to them finds no
    // pairing in progress and a second finish for this id returns early.
    Pairing p = it->second;
    pairings.erase(it);
    Controller* c0 = p.ctrl[0];
    Controller* c1 = p.ctrl[1];
    uint8_t key[16] = {};
    // A key type of -1 marks success with a stored key: the status is 0, but no link key
    // notification is sent and nothing is stored.
    bool new_key = status == 0 && key_type >= 0;
    if (new_key) new_link_key(p.addr[0], p.addr[1], rand64(), p.pin[0], key);
    // The order is Simple Pairing Complete (0x36), Link Key Notification (0x18), then the result
    // of the authentication. A pairing that never reached the IO capability request skips the
    // first.
    if (p.ssp_started) {
        for (int s = 1; s >= 0; s--) {
            Bytes e = {status};
            put_addr(e, p.addr[1 - s]);
            side_event(p, s, 0x36, e);
        }
    }
    if (new_key) {
        for (int s = 1; s >= 0; s--) {
            Bytes e;
            put_addr(e, p.addr[1 - s]);
            e.insert(e.end(), key, key + 16);
            e.push_back(uint8_t(key_type));
            side_event(p, s, 0x18, e);
        }
        // The host-less peer remembers the key under side 0's address, which is where peer_answers
        // looks at the next authentication.
        if (p.peer >= 0) peers[size_t(p.peer)].keys[addr_key(p.addr[0])] = Bytes(key, key + 16);
    }
    char kt[8] = "-";
    if (new_key) snprintf(kt, sizeof kt, "0x%02X", unsigned(key_type));
    air("auth c%d %s status 0x%02X key %s", c0->index, addr_text(p.addr[1]).c_str(), status, kt);
    if (p.at_connect) {
        Controller* pager = p.pager;
        // The pager may have given up or begun another page meanwhile; only the attempt this
        // pairing belongs to may be completed or failed.
        if (pager->page.id == p.page_id) {
            if (status == 0) {
                pager->connect_ok(p.paged, p.paged ? -1 : p.peer, p.accept_role, p.page_id, true);
            } else {
                pager->page.id = 0;
                pager->connect_fail(status, pager->page.addr);
                if (p.paged) p.paged->connect_fail(status, pager->bdaddr);
            }
        } else if (p.paged) {
            // The pager's attempt is gone, so the paged end must see a failure even if
            // authentication succeeded; 0x02 replaces a status of 0, which would read as success.
            p.paged->connect_fail(status ? status : 0x02, pager->bdaddr);
        }
        return;
    }
    if (status == 0) {
        Conn* a = c0->conn(p.handle[0], 1);
        // Handles can be reused, so the connection id confirms that this is still the link on
        // which the authentication began.
        if (a && a->id == p.conn_id) a->auth = true;
        Conn* b = c1 ? c1->conn(p.handle[1], 1) : nullptr;
        if (b) b->auth = true;
    }
    Bytes e = {status};
    put16(e, p.handle[0]);
    // Authentication Complete goes to side 0 only, the end whose host asked for it.
    c0->send_event(0x06, e);
}

// ---- HCI commands ----------------------------------------------------------------------------

bool Controller::host_ssp() const {
    return (pers.features[6] & 0x08) && ssp_mode;
}

// One row per HCI command handled here. min is the least parameter length; status selects command
// status over command complete as the reply; ask and yes say which request a host answer belongs
// to and whether it accepts. For instance 0x040B needs 22 bytes: 6 of address and 16 of key.
struct SecOp {
    uint16_t op;
    uint8_t min;
    bool status;
    Ask ask;
    bool yes;
};
static const SecOp kSecOps[] = {
    {0x0411, 2, true, Ask::None, false},     {0x0415, 2, true, Ask::None, false},
    {0x0C53, 2, true, Ask::None, false},     {0x040B, 22, false, Ask::LinkKey, true},
    {0x040C, 6, false, Ask::LinkKey, false}, {0x040D, 23, false, Ask::Pin, true},
    {0x040E, 6, false, Ask::Pin, false},     {0x042B, 9, false, Ask::IoCap, true},
    {0x0434, 7, false, Ask::IoCap, false},   {0x042C, 6, false, Ask::Confirm, true},
    {0x042D, 6, false, Ask::Confirm, false}, {0x042E, 10, false, Ask::Passkey, true},
    {0x042F, 6, false, Ask::Passkey, false}, {0x0430, 38, false, Ask::Oob, true},
    {0x0433, 6, false, Ask::Oob, false},     {0x0C60, 7, false, Ask::None, false},
    {0x0C57, 0, false, Ask::None, false},    {0x1804, 1, false, Ask::None, false},
};

// Returns false for an opcode that is not in the table, leaving it to the caller; true means a
// reply was sent, errors included. The length check comes first, and the fixed offsets read below
// rely on it.
bool Controller::sec_command(uint16_t op, const uint8_t* p, size_t n) {
    const SecOp* d = nullptr;
    for (auto& x : kSecOps)
        if (x.op == op) d = &x;
    if (!d) return false;
    if (n < d->min) {
        if (d->status)
            cs(0x12, op);
        else
            cc(op, {0x12});
        return true;
    }
    // Both views of the parameters are decoded up front, but a given command uses one: the 12-bit
    // connection handle or the address.
    uint16_t h = n >= 2 ? get16(p) & 0x0FFF : 0;
    uint8_t a[6] = {};
    if (n >= 6) get_addr(p, a);
    // Replies with the status and the address as received. It copies six bytes, so it is only for
    // commands whose minimum length covers an address.
    auto cc_a = [&](uint8_t st) {
        Bytes r = {st};
        r.insert(r.end(), p, p + 6);
        cc(op, r);
    };
    switch (op) {
        case 0x0411: {
            Conn* c = conn(h, 1);
            if (!c) {
                cs(0x02, op);
                return true;
            }
            if (emu->pairing_on(this, h) || c->lost) {
                cs(0x0C, op);
                return true;
            }
            // The command status must reach the host before the link key request that
            // start_pairing sends.
            cs(0, op);
            Pairing pr;
            pr.ctrl[0] = this;
            memcpy(pr.addr[0], bdaddr, 6);
            memcpy(pr.addr[1], c->peer_addr, 6);
            pr.handle[0] = h;
            // Remembered so that finish_pairing can tell this link from a later one with the same
            // handle.
            pr.conn_id = c->id;
            if (c->peer) {
                pr.ctrl[1] = c->peer;
                pr.handle[1] = c->peer_handle;
            } else {
                pr.peer = c->peer_index;
            }
            emu->start_pairing(pr);
            return true;
        }
        case 0x0415: {
            Conn* c = conn(h, 1);
            if (!c) {
                cs(0x02, op);
                return true;
            }
            // The link must already be authenticated, still be up and have no pairing running;
            // otherwise the reply is 0x0C, command disallowed.
            if (!c->auth || c->lost || emu->pairing_on(this, h)) {
                cs(0x0C, op);
                return true;
            }
            cs(0, op);
            uint8_t key[16];
            emu->new_link_key(bdaddr, c->peer_addr, emu->rand64(), {}, key);
            Conn* far = c->peer ? c->peer->conn(c->peer_handle, 1) : nullptr;
            // Each end is told the key together with the address of the other end, so its host
            // files it under the right device.
            auto lkn = [&](Controller* ct, const uint8_t addr[6]) {
                Bytes e;
                put_addr(e, addr);
                e.insert(e.end(), key, key + 16);
                e.push_back(0x06);  // changed combination key
                ct->send_event(0x18, e);
            };
            lkn(this, c->peer_addr);
            if (far) lkn(c->peer, bdaddr);
            if (!c->peer && c->peer_index >= 0)
                emu->peers[size_t(c->peer_index)].keys[addr_key(bdaddr)] = Bytes(key, key + 16);
            Bytes e = {0};
            put16(e, h);
            send_event(0x09, e);
            emu->air("keychange c%d %u status 0x00", index, h);
            bool far_pause =
                c->peer ? c->peer->can_pause() : (emu->peers[size_t(c->peer_index)].features[5] & 0x04) != 0;
            // On an encrypted link where both ends support pausing encryption, the new key also
            // brings a key refresh event at each end, with that end's own handle.
            if (c->encrypt && can_pause() && far_pause) {
                send_event(0x30, e);
                if (far) {
                    Bytes e2 = {0};
                    put16(e2, c->peer_handle);
                    c->peer->send_event(0x30, e2);
                }
            }
            return true;
        }
        case 0x0C53: {
            Conn* c = conn(h, 1);
            if (!c) {
                cs(0x02, op);
                return true;
            }
            if (!c->encrypt || c->lost) {
                cs(0x0C, op);
                return true;
            }
            cs(0, op);
            Bytes e = {0};
            put16(e, h);
            // No key is computed: the refresh consists of the Encryption Key Refresh Complete
            // event at both ends, and requires encryption to be on.
            send_event(0x30, e);
            if (c->peer && c->peer->conn(c->peer_handle, 1)) {
                Bytes e2 = {0};
                put16(e2, c->peer_handle);
                c->peer->send_event(0x30, e2);
            }
            emu->air("refresh c%d %u", index, h);
            return true;
        }
        case 0x0C57: {
            // Each call replaces the previous hash and randomizer, so out-of-band data that a far
            // host obtained earlier stops matching in pair_step.
            oob_valid = true;
            for (int i = 0; i < 16; i += 8) {
                uint64_t x = emu->rand64(), y = emu->rand64();
                for (int j = 0; j < 8; j++) {
                    oob_c[i + j] = uint8_t(x >> (8 * j));
                    oob_r[i + j] = uint8_t(y >> (8 * j));
                }
            }
            Bytes r = {0};
            r.insert(r.end(), oob_c, oob_c + 16);
            r.insert(r.end(), oob_r, oob_r + 16);
            cc(op, r);
            return true;
        }
        case 0x1804:
            if (p[0] > 1) {
                cc(op, {0x12});
                return true;
            }
            ssp_debug = p[0];
            cc(op, {0});
            return true;
        case 0x0C60: {
            int side = 0;
            Pairing* pr = emu->pairing_of(this, a, &side);
            // Keypress notifications are accepted only while this side owes a passkey. They go to
            // the other end as event 0x3C and leave the pairing's state alone.
            if (!pr || pr->ask[side] != Ask::Passkey) {
                cc_a(pr || conn_to(a) ? 0x0C : 0x02);
                return true;
            }
            cc_a(0);
            Bytes e;
            put_addr(e, bdaddr);
            e.push_back(p[6]);
            emu->side_event(*pr, 1 - side, 0x3C, e);
            return true;
        }
        default:
            break;
    }
    // Host answers to the pairing's requests.
    int side = 0;
    Pairing* pr = emu->pairing_of(this, a, &side);
    // An answer nobody waits for gets 0x0C if the address belongs to a pairing or connection, and
    // 0x02 if it is unknown.
    if (!pr || pr->ask[side] != d->ask) {
        cc_a(pr || conn_to(a) ? 0x0C : 0x02);
        return true;
    }
    const uint8_t* data = p + 6;
    size_t dn = 0;
    switch (op) {
        case 0x040B:
            dn = 16;
            break;
        case 0x040D:
            // The length byte counts the PIN bytes after it. The row's minimum of 23 guarantees
            // all 16 are present, so any length from 1 to 16 stays inside the parameters. A
            // rejected value leaves the request open, and the host may answer again until the
            // timer ends it.
            if (p[6] < 1 || p[6] > 16) {
                cc_a(0x12);
                return true;
            }
            data = p + 7;
            dn = p[6];
            break;
        case 0x042B:
            if (p[6] > 3 || p[7] > 1 || p[8] > 5) {
                cc_a(0x12);
                return true;
            }
            dn = 3;
            break;
        case 0x0434:
            // The host's reason for refusing, which becomes the status of the whole pairing.
            dn = 1;
            break;
        case 0x042E:
            if (get32(p + 6) > 999999) {
                cc_a(0x12);
                return true;
            }
            dn = 4;
            break;
        case 0x0430:
            dn = 32;
            break;
        default:
            break;
    }
    // Command complete goes out before pair_step, whose events are consequences of this answer.
    cc_a(0);
    emu->pair_step(pr->id, side, d->ask, data, dn, d->yes);
    return true;
}

// ---- ACL loss switch -------------------------------------------------------------------------

std::string Controller::loss_control(const std::vector<std::string>& a) {
    if (a.size() == 1) {
        char b[128];
        snprintf(b, sizeof b, "ok sent %" PRIu64 " dropped %" PRIu64 " corrupted %" PRIu64, loss.sent,
                 loss.dropped, loss.corrupted);
        return b;
    }
    if (a.size() == 2 && a[1] == "off") {
        loss.on = false;
        return "ok";
    }
    AclLoss l;
    const char* usage = "err usage: acl-loss [drop PCT] [corrupt PCT] [seed N] [nth K[,K...]] | acl-loss off";
    for (size_t i = 1; i < a.size(); i += 2) {
        if (i + 1 >= a.size()) return usage;
        const std::string& k = a[i];
        const std::string& v = a[i + 1];
        uint64_t x = 0;
        if (k == "drop" || k == "corrupt") {
            if (!parse_num(v, &x) || x > 100) return usage;
            (k == "drop" ? l.drop_pct : l.corrupt_pct) = uint32_t(x);
        } else if (k == "seed") {
            if (!parse_num(v, &x)) return usage;
            l.seed = x;
        } else if (k == "nth") {
            size_t s0 = 0;
            // Splits the list at commas and skips empty items: "3,,7" and "3,7," both name packets
            // 3 and 7. Zero is refused because loss_decide numbers packets from 1.
            while (s0 <= v.size()) {
                size_t c = v.find(',', s0);
                if (c == std::string::npos) c = v.size();
                std::string one = v.substr(s0, c - s0);
                s0 = c + 1;
                if (one.empty()) continue;
                if (!parse_num(one, &x) || x == 0) return usage;
                if (l.nth.size() >= 4096) return "err at most 4096 packet numbers";
                l.nth.push_back(x);
            }
        } else {
            return usage;
        }
    }
    l.on = true;
    // Restarting from the seed makes the same settings and the same packet sequence produce the
    // same losses.
    l.state = l.seed;
    loss = l;
    return "ok";
}

// Decides the fate of one ACL packet of this controller's host: -1 delivered, -2
// dropped, else the payload offset to change.
int Controller::loss_decide(uint16_t h, size_t len) {
    if (!loss.on) return -1;
    // Packets are counted only while the switch is on, and the first is number 1. With nth 3,5 the
    // third and fifth are dropped.
    uint64_t k = ++loss.sent;
    bool drop = std::find(loss.nth.begin(), loss.nth.end(), k) != loss.nth.end();
    // The draw is made even for a packet that nth has already picked, so the list does not shift
    // the random drop decisions when no corruption is set. A value of 0 to 99 below the percentage
    // drops, so 100 drops everything.
    if (loss.drop_pct && splitmix(&loss.state) % 100 < loss.drop_pct) drop = true;
    if (drop) {
        loss.dropped++;
        emu->air("acl-drop c%d %u %" PRIu64, index, h, k);
        return -2;
    }
    // An empty payload has no byte to change and is delivered.
    if (!loss.corrupt_pct || len == 0 || splitmix(&loss.state) % 100 >= loss.corrupt_pct) return -1;
    uint64_t r = splitmix(&loss.state);
    // The first four bytes, where an L2CAP header sits at the start of a frame, are spared if
    // there is anything after them. A length of 10 gives offsets 4 to 9; a length of 3 gives 0 to
    // 2. Only the offset is returned, and changing the byte is up to the caller.
    size_t at = len > 4 ? 4 + size_t(r % (len - 4)) : size_t(r % len);
    loss.corrupted++;
    emu->air("acl-corrupt c%d %u %" PRIu64 " %zu", index, h, k, at);
    return int(at);
}

}  // namespace btemu
