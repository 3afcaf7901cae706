/*
 * Walks a payload by a table of field definitions, appending named fields to a dm::Signal and then
 * notes on what did not fit. decode carries the running offset and checks each width before it
 * reads; decode_as gives it a fresh signal, and format prints the result. The rest writes
 * little-endian bytes and handles policies: parse_policy builds one from a step's words, Policies
 * keeps one rule per operation, and access_value gives the byte to send.
 */
#include "xfer.h"

#include <cstdio>

namespace fwc::xfer {

namespace {

dm::Field number(const std::string& key, uint64_t v) {
    dm::Field f;
    f.key = key;
    f.value = std::to_string(v);
    f.number = true;
    f.num = int64_t(v);
    return f;
}

// Reads at most n bytes. raw keeps the text as received, value its quoted form for printing. With
// n = 0 no NUL can be found, so an empty rest of a payload counts as unterminated.
dm::Field text(const std::string& key, const uint8_t* p, size_t n, bool* terminated) {
    std::string raw;
    size_t i = 0;
    for (; i < n && p[i]; i++) raw += char(p[i]);
    *terminated = i < n;
    dm::Field f;
    f.key = key;
    f.raw = raw;
    f.value = dm::quote(raw);
    f.text = true;
    return f;
}

}  // namespace

void decode(const std::vector<FieldDef>& layout, const Bytes& p, dm::Signal* out) {
    size_t off = 0;
    // Notes follow the fields, one of each kind, so that every key stays unique.
    std::string unterminated;
    // -1 means none found, since 0 is a valid offset.
    int64_t nonzero = -1;
    // Called on both ways out, so a payload that ends early still reports what was found before.
    auto notes = [&] {
        if (nonzero >= 0) out->fields.push_back(number("nonzero", uint64_t(nonzero)));
        if (!unterminated.empty()) {
            dm::Field f;
            f.key = "unterminated";
            f.value = unterminated;
            out->fields.push_back(f);
        }
    };
    for (auto& d : layout) {
        // kTextRest claims no width yet; its real one is known once the text has been read.
        size_t w = d.kind == Kind::kAddr ? 6 : d.kind == Kind::kTextRest ? 0 : d.width;
        // Must precede every read at this offset. With a 2-byte number and an address against 5
        // bytes, the number is decoded, then 2 + 6 > 5 gives short=5.
        if (off + w > p.size()) {
            out->fields.push_back(number("short", p.size()));
            notes();
            return;
        }
        const uint8_t* at = p.data() + off;
        bool nul = true;
        switch (d.kind) {
            case Kind::kNum: {
                uint64_t v = 0;
                // First byte lowest: 2C 01 gives 0x012C = 300.
                for (size_t i = 0; i < w; i++) v |= uint64_t(at[i]) << (8 * i);
                dm::Field f = number(d.key, v);
                const char* n = d.name_of ? d.name_of(v) : nullptr;
                // Only the shown value changes; num keeps the number.
                if (n) f.value = n;
                out->fields.push_back(f);
                break;
            }
            case Kind::kAddr: {
                dm::Field f;
                f.key = d.key;
                f.value = dm::addr_str(at);
                out->fields.push_back(f);
                break;
            }
            case Kind::kText:
                out->fields.push_back(text(d.key, at, w, &nul));
                break;
            case Kind::kTextRest: {
                // For "/a", NUL and two more bytes, the width becomes 2 + 1 = 3, and the two left
                // over end up as extra=2.
                out->fields.push_back(text(d.key, at, p.size() - off, &nul));
                // The text and its NUL; what follows is extra.
                w = out->fields.back().raw.size() + (nul ? 1 : 0);
                break;
            }
            case Kind::kZero:
                // The offset counts from the start of the payload, and a later filler cannot
                // replace the first one found.
                for (size_t i = 0; i < w && nonzero < 0; i++)
                    if (at[i]) nonzero = int64_t(off + i);
                break;
        }
        if (!nul) unterminated += (unterminated.empty() ? "" : ",") + std::string(d.key);
        off += w;
    }
    if (off < p.size()) out->fields.push_back(number("extra", p.size() - off));
    notes();
}

void decode_as(uint16_t id, const char* name, const std::vector<FieldDef>& layout, const Bytes& payload,
               dm::Signal* out) {
    *out = dm::Signal();
    out->id = id;
    out->name = name;
    decode(layout, payload, out);
}

// The buffer holds the longest forms, "(0x11CF)" and "(65535)".
std::string format(const dm::Signal& s, bool hex_id) {
    char id[16];
    snprintf(id, sizeof id, hex_id ? "(0x%04X)" : "(%u)", unsigned(s.id));
    std::string out = s.name + id;
    for (auto& f : s.fields) out += " " + f.key + "=" + (f.text ? "\"" + f.value + "\"" : f.value);
    return out;
}

void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}

// A longer text is cut at n; one of exactly n characters leaves no NUL.
void put_chars(Bytes& b, const std::string& t, size_t n) {
    for (size_t i = 0; i < n; i++) b.push_back(i < t.size() ? uint8_t(t[i]) : 0);
}

// Keeps at most one rule per operation, so a later step replaces an earlier one.
void Policies::set(int op, const Policy& p) {
    for (auto& r : rules_)
        if (r.first == op) {
            r.second = p;
            return;
        }
    rules_.push_back({op, p});
}

const Policy* Policies::find(int op) const {
    const Policy* any = nullptr;
    for (auto& r : rules_) {
        // A kNever rule for this very operation ends the search: it must not fall back to the rule
        // for all, or "grant" with "op=pull never" would still answer pulls.
        if (r.first == op) return r.second.kind == Policy::Kind::kNever ? nullptr : &r.second;
        if (r.first == -1) any = &r.second;
    }
    return any && any->kind != Policy::Kind::kNever ? any : nullptr;
}

bool parse_policy(const std::vector<std::string>& w, int (*op_by_name)(const std::string&), int* op,
                  Policy* out, std::string* err) {
    size_t i = 0;
    *op = -1;
    if (i < w.size() && w[i].rfind("op=", 0) == 0) {
        *op = op_by_name(w[i].substr(3));
        if (*op < 0) return *err = "unknown operation " + w[i].substr(3), false;
        i++;
    }
    if (i == w.size()) return *err = "no policy (grant, refuse, never, value N, path PATH)", false;
    const std::string& k = w[i++];
    *out = Policy();
    if (k == "grant" || k == "refuse" || k == "never") {
        out->kind = k == "grant"    ? Policy::Kind::kGrant
                    : k == "refuse" ? Policy::Kind::kRefuse
                                    : Policy::Kind::kNever;
        if (i != w.size()) return *err = k + " takes no argument", false;
    } else if (k == "value") {
        uint64_t v;
        // The count is checked first, so w[i] is read only when it exists.
        if (i + 1 != w.size() || !parse_num(w[i], &v) || v > 0xFF)
            return *err = "usage: value N (0 to 255)", false;
        out->kind = Policy::Kind::kValue;
        out->value = unsigned(v);
    } else if (k == "path") {
        if (i == w.size()) return *err = "usage: path PATH", false;
        out->kind = Policy::Kind::kPath;
        for (size_t j = i; j < w.size(); j++) out->path += (j > i ? " " : "") + w[j];
    } else {
        return *err = "unknown policy " + k + " (grant, refuse, never, value N, path PATH)", false;
    }
    return true;
}

// Every kind but kRefuse and kValue gives allow, kNever included, so a caller must sort out kNever
// beforehand, as Policies::find does.
uint8_t access_value(const Policy& p, uint8_t allow, uint8_t refuse) {
    switch (p.kind) {
        case Policy::Kind::kRefuse:
            return refuse;
        case Policy::Kind::kValue:
            return uint8_t(p.value);
        default:
            return allow;
    }
}

// Writes words that parse_policy accepts again.
std::string policy_words(const Policy& p) {
    switch (p.kind) {
        case Policy::Kind::kGrant:
            return "grant";
        case Policy::Kind::kRefuse:
            return "refuse";
        case Policy::Kind::kValue:
            return "value " + std::to_string(p.value);
        case Policy::Kind::kPath:
            return "path " + p.path;
        default:
            return "never";
    }
}

}  // namespace fwc::xfer
