#include "msgset.h"

#include <algorithm>
#include <cstdio>

namespace fwc::msgset {

namespace {

const Command* command(const Set& set, const std::string& step) {
    for (size_t i = 0; i < set.ncommands; i++)
        if (step == set.commands[i].step) return &set.commands[i];
    return nullptr;
}

const Answer* answer(const Set& set, uint16_t id) {
    for (size_t i = 0; i < set.nanswers; i++)
        if (set.answers[i].id == id) return &set.answers[i];
    return nullptr;
}

dm::Field number(const std::string& key, int64_t v) {
    dm::Field f;
    f.key = key;
    f.value = std::to_string(v);
    f.number = true;
    f.num = v;
    return f;
}

uint64_t le(const Bytes& p, size_t off, size_t w) {
    uint64_t v = 0;
    for (size_t i = 0; i < w; i++) v |= uint64_t(off + i < p.size() ? p[off + i] : 0) << (8 * i);
    return v;
}

}  // namespace

uint16_t command_of_step(const Set& set, const std::string& step) {
    const Command* c = command(set, step);
    return c ? c->id : 0;
}

bool encode(const Set& set, const std::string& step, const std::vector<std::string>& args, uint16_t* id,
            Bytes* payload, std::string* err) {
    const Command* c = command(set, step);
    if (!c) {
        *err = "unknown step " + step;
        return false;
    }
    size_t want = c->widths.size();
    bool hex_tail = want > 0 && c->widths.back() == kHexRest;
    if ((args.size() > want && !hex_tail) || args.size() + size_t(c->optional) < want) {
        *err = std::string("usage: ") + c->usage;
        return false;
    }
    payload->clear();
    for (size_t i = 0; i < want; i++) {
        int64_t v = 0;
        int w = c->widths[i];
        if (w == kHexRest) {
            std::string text;
            for (size_t k = i; k < args.size(); k++) text += args[k];
            Bytes b;
            if (text == "-") text.clear();
            if (!parse_hex(text, &b) || b.size() > 0xFFFF) {
                *err = "bad bytes " + text + " for " + c->usage;
                return false;
            }
            payload->push_back(uint8_t(b.size()));
            payload->push_back(uint8_t(b.size() >> 8));
            payload->insert(payload->end(), b.begin(), b.end());
            break;
        }
        // Values one byte wider than the field are refused, but any value that fits goes,
        // to send what the daemon must refuse (a volume of 257, a region of 9).
        if (i < args.size() &&
            (!dm::parse_int(args[i], &v) || v < 0 || (w < 8 && v >= (int64_t(1) << (8 * w))))) {
            *err = "bad value " + args[i] + " (0 to " + std::to_string((int64_t(1) << (8 * w)) - 1) +
                   ") for " + c->usage;
            return false;
        }
        for (int k = 0; k < w; k++) payload->push_back(uint8_t(uint64_t(v) >> (8 * k)));
    }
    *id = c->id;
    return true;
}

const char* message_name(const Set& set, uint16_t id) {
    const Answer* a = answer(set, id);
    return a ? a->name : nullptr;
}

int message_by_name(const Set& set, const std::string& name) {
    std::string n = name;
    std::string prefix = set.prefix;
    if (n.rfind(prefix, 0) == 0) n = n.substr(prefix.size());
    for (size_t i = 0; i < set.nanswers; i++)
        if (n == set.answers[i].name) return set.answers[i].id;
    int64_t v;
    if (dm::parse_int(name, &v) && v >= 0 && v <= 0xFFFF && answer(set, uint16_t(v))) return int(v);
    return -1;
}

bool decode(const Set& set, uint16_t id, const Bytes& p, dm::Signal* out) {
    const Answer* a = answer(set, id);
    if (!a) return false;
    *out = dm::Signal();
    out->id = id;
    out->name = a->name;
    size_t off = 0;
    int64_t pad = 0;
    for (auto& f : a->fields) {
        size_t w = size_t(f.width);
        dm::Field x;
        x.key = f.key;
        if (f.width == kChannels40) {
            // The count is the field before; entries past it must be empty.
            int64_t n = out->fields.empty() ? 0 : out->fields.back().num;
            size_t used = size_t(std::min<int64_t>(std::max<int64_t>(n, 0), 40));
            if (used > 0 && off + 160 + 4 * used > p.size() + (used == 40 ? 1 : 0)) {
                out->fields.push_back(number("short", int64_t(p.size())));
                return true;
            }
            std::string list;
            for (size_t i = 0; i < used; i++) {
                if (i) list += ",";
                list +=
                    std::to_string(le(p, off + 4 * i, 4)) + ":" + std::to_string(le(p, off + 160 + 4 * i, 4));
            }
            for (size_t i = used; i < 40; i++)
                for (size_t k = 0; k < 4; k++) {
                    pad += off + 4 * i + k < p.size() && p[off + 4 * i + k] != 0;
                    pad += off + 160 + 4 * i + k < p.size() && p[off + 160 + 4 * i + k] != 0;
                }
            x.raw = list.empty() ? "-" : list;
            x.value = x.raw;
            x.text = true;
            out->fields.push_back(x);
            off += w;
            continue;
        }
        if (f.width == kHexRest) {
            x.value = off < p.size() ? to_hex(Bytes(p.begin() + long(off), p.end())) : "-";
            out->fields.push_back(x);
            off = p.size();
            continue;
        }
        if (off + w > p.size()) {
            out->fields.push_back(number("short", int64_t(p.size())));
            return true;
        }
        if (f.width == kAddr6) {
            x.value = dm::addr_str(p.data() + off);
        } else if (f.width == kText65) {
            std::string raw;
            for (size_t i = off; i < off + w && p[i]; i++) raw += char(p[i]);
            x.raw = raw;
            x.value = dm::quote(raw);
            x.text = true;
        } else {
            x.value = std::to_string(le(p, off, w));
            x.number = true;
            x.num = int64_t(le(p, off, w));
        }
        out->fields.push_back(x);
        off += w;
    }
    if (a->record) {
        for (size_t i = off; i < p.size(); i++) pad += p[i] != 0;
        out->fields.push_back(number("len", int64_t(p.size())));
        out->fields.push_back(number("pad", pad));
    } else if (off < p.size()) {
        out->fields.push_back(number("extra", int64_t(p.size() - off)));
    }
    return true;
}

std::string format(const dm::Signal& s) {
    char id[16];
    snprintf(id, sizeof id, "(0x%04X)", s.id);
    std::string out = s.name + id;
    for (auto& f : s.fields) out += " " + f.key + "=" + (f.text ? "\"" + f.value + "\"" : f.value);
    return out;
}

}  // namespace fwc::msgset
