/*
 * Builds the payloads of the tappet requests and decodes the daemon's four tappet events into
 * named signal fields. encode resolves the step through command_of_step, and decode takes its name
 * from the event table, so an id outside that table is refused. The reading helpers stay inside
 * the body and treat missing bytes as 0, so a short or odd event still decodes, with its oddities
 * added as extra fields. Nothing is kept between calls, so they may come in any order.
 */
#include "tappet.h"

#include <iterator>

#include "msgset.h"

namespace fwc::tappet {

namespace {

const msgset::Named kEvents[] = {
    {0x1221, "SEARCH_STARTED_EVT"},
    {0x1222, "CONNECTED_EVT"},
    {0x1223, "FINISHED_EVT"},
    {0x1224, "TXRX_STATUS_EVT"},
};

// kConnected is a 6-byte address plus a 248-byte name; kLong is 10 leading bytes plus the 256-byte
// path field.
constexpr size_t kLong = 266, kShort = 11, kConnected = 254, kPathField = 256;

dm::Field number(const std::string& key, int64_t v) {
    return msgset::number_field(key, v);
}
dm::Field text(const std::string& key, const std::string& raw) {
    return msgset::text_field(key, raw);
}
// Little-endian, with bytes past the end read as 0: a body of just 34 12 gives 0x1234.
uint32_t le32(const Bytes& p, size_t o) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; i++) v |= uint32_t(o + i < p.size() ? p[o + i] : 0) << (8 * i);
    return v;
}
uint8_t at(const Bytes& p, size_t o) {
    return o < p.size() ? p[o] : 0;
}
// The text of a field up to its NUL; false when the field has none.
bool cstr(const Bytes& p, size_t o, size_t n, std::string* s) {
    // Stops at the end of the field or of the body, whichever is first; without a NUL by then, s
    // keeps the text read so far.
    s->clear();
    for (size_t i = o; i < o + n && i < p.size(); i++) {
        if (!p[i]) return true;
        *s += char(p[i]);
    }
    return false;
}

}  // namespace

uint16_t command_of_step(const std::string& step) {
    if (step == "tappet-enable") return 0x11AD;
    if (step == "tappet-disable") return 0x11AE;
    if (step == "tappet-send") return 0x11AF;
    return 0;
}

// id is written only on success. An unknown step leaves payload untouched, while a usage error
// leaves it empty.
bool encode(const std::string& step, const std::vector<std::string>& args, uint16_t* id, Bytes* payload,
            std::string* err) {
    uint16_t c = command_of_step(step);
    if (!c) {
        *err = "unknown step " + step;
        return false;
    }
    payload->clear();
    if (c == 0x11AF) {
        if (args.size() > 1) {
            *err = "usage: tappet-send NAME [PATH]";
            return false;
        }
        // Without PATH the payload is empty, whereas an empty PATH still sends its NUL; "/a"
        // becomes 2f 61 00.
        if (!args.empty()) {
            payload->assign(args[0].begin(), args[0].end());
            payload->push_back(0);
        }
    } else if (!args.empty()) {
        *err = "usage: " + step + " NAME";
        return false;
    }
    *id = c;
    return true;
}

const char* event_name(uint16_t id) {
    return msgset::name_of(kEvents, std::size(kEvents), id);
}

int event_by_name(const std::string& name) {
    return msgset::id_by_name(kEvents, std::size(kEvents), "VMKIF_TAPPET_", name);
}

bool decode(uint16_t id, const Bytes& p, dm::Signal* out) {
    const char* name = event_name(id);
    if (!name) return false;
    *out = dm::Signal();
    out->id = id;
    out->name = name;
    auto& f = out->fields;
    // Stays 0 for the two events without a branch below, so any byte in their bodies is reported
    // through bad_len.
    size_t want = 0;
    size_t used_from = 0, used_to = 0;  // the bytes the layout gives a meaning (others must be 0)
    if (id == 0x1222) {
        want = kConnected;
        // addr_str gets a bare pointer, so all six bytes must be present; a shorter body yields
        // only bad_len.
        if (p.size() >= 6) {
            dm::Field a;
            a.key = "addr";
            a.value = dm::addr_str(p.data());
            f.push_back(a);
            std::string n;
            bool term = cstr(p, 6, 248, &n);
            f.push_back(text("name", n));
            if (!term) f.push_back(text("unterminated", "name"));
        }
        used_to = p.size();
    } else if (id == 0x1224) {
        // Byte 8 selects the layout of the rest. If it is missing it reads as 0, so an empty body
        // decodes as tx_progress with bad_len=0.
        uint8_t kind = at(p, 8);
        static const char* const kWhat[] = {"tx_progress", "rx_progress", "pushed",
                                            "received",    "tx_moved",    "rx_moved"};
        f.push_back(number("kind", kind));
        f.push_back(text("what", kind < 6 ? kWhat[kind] : "unknown"));
        // Unknown kinds are held to the long size.
        want = kind == 2 || kind == 4 || kind == 5 ? kShort : kLong;
        used_from = 8;
        used_to = 9;
        if (kind == 0 || kind == 1) {
            f.push_back(number("bytes", le32(p, 0)));
            f.push_back(number("size", le32(p, 4)));
            // Only the progress kinds use the first eight bytes; for other kinds a set byte there
            // counts as nonzero.
            used_from = 0;
        } else if (kind == 2) {
            uint8_t s = at(p, 9);
            f.push_back(number("status", s));
            f.push_back(text("result", s == 0 ? "sent" : s == 3 ? "no_permission" : "failed"));
            used_to = 10;
        } else if (kind == 3) {
            uint8_t c = at(p, 9);
            // A zero byte gives an empty text instead of one holding a NUL.
            f.push_back(text("first", std::string(c ? 1 : 0, char(c))));
            std::string path;
            bool term = cstr(p, 10, kPathField, &path);
            f.push_back(text("path", path));
            if (!term) f.push_back(text("unterminated", "path"));
            used_to = 10 + kPathField;
        } else if (kind == 4 || kind == 5) {
            uint8_t c = at(p, 9);
            f.push_back(number("controller", c));
            f.push_back(text("mode", c == 6 ? "AMP" : "BT"));
            used_to = 10;
        }
    }
    // The bytes outside the used span that are not 0 (a received path's field counts as used
    // up to its end: what follows the terminator is not looked at).
    int64_t nonzero = 0;
    // For kind 2, a 1 in byte 0 and a 5 in byte 10 give nonzero=2, a count and not a sum.
    for (size_t i = 0; i < p.size(); i++)
        if ((i < used_from || i >= used_to) && p[i]) nonzero++;
    if (nonzero) f.push_back(number("nonzero", nonzero));
    // The value is the actual length, not the difference.
    if (p.size() != want) f.push_back(number("bad_len", int64_t(p.size())));
    return true;
}

}  // namespace fwc::tappet
