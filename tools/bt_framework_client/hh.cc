#include "hh.h"

#include <algorithm>
#include <cstdio>

#include "xfer.h"

namespace fwc::hh {

namespace {

// The words of a request in order: an address (most significant byte first, sent as
// written), numbers of 1, 2 or 4 bytes (little-endian), a protocol mode, report bytes in hex
// with their u16 length before them, or a text sent as it is with its NUL. kPad3 takes no
// word: three bytes the daemon does not read.
enum class Arg { kAddr, kU8, kU16, kU32, kMode, kDscp, kText, kPad3 };

struct Request {
    const char* step;
    uint16_t id;
    const char* usage;
    std::vector<Arg> args;
};

const Request kRequests[] = {
    {"hh-enable", 0x1156, "hh-enable NAME", {}},
    {"hh-disable", 0x1157, "hh-disable NAME", {}},
    {"hh-open", 0x1158, "hh-open NAME ADDR COD", {Arg::kAddr, Arg::kU32}},
    {"hh-close", 0x1159, "hh-close NAME ADDR", {Arg::kAddr}},
    {"hh-vup", 0x115A, "hh-vup NAME ADDR", {Arg::kAddr}},
    {"hh-hid-info",
     0x115B,
     "hh-hid-info NAME ADDR ATTR_MASK SUB_CLASS APP_ID DSCP_HEX|fill:N[:BYTE] [LEN]",
     {Arg::kAddr, Arg::kU16, Arg::kU8, Arg::kU8, Arg::kDscp}},
    {"hh-get-proto", 0x115C, "hh-get-proto NAME ADDR", {Arg::kAddr}},
    {"hh-set-proto", 0x115D, "hh-set-proto NAME ADDR report|boot|MODE", {Arg::kAddr, Arg::kMode}},
    {"hh-get-report",
     0x115E,
     "hh-get-report NAME ADDR TYPE ID BUFFER_SIZE",
     {Arg::kAddr, Arg::kU8, Arg::kU8, Arg::kU16}},
    {"hh-set-report",
     0x115F,
     "hh-set-report NAME ADDR TYPE HEX_TEXT",
     {Arg::kAddr, Arg::kU8, Arg::kPad3, Arg::kText}},
    {"hh-send-data",
     0x1160,
     "hh-send-data NAME ADDR TYPE HEX_TEXT",
     {Arg::kAddr, Arg::kU8, Arg::kPad3, Arg::kText}},
};

struct Event {
    uint16_t id;
    const char* name;
    bool info;  // the device information, else the 14-byte record
};

const Event kEvents[] = {
    {0x11E0, "ENABLE_EVT", false}, {0x11E1, "DISABLE_EVT", false}, {0x11E2, "OPEN_EVT", false},
    {0x11E3, "CLOSE_EVT", false},  {0x11E4, "VUP_EVT", false},     {0x11E5, "HID_INFO_EVT", true},
};

const Request* request(const std::string& step) {
    for (auto& r : kRequests)
        if (step == r.step) return &r;
    return nullptr;
}

const Event* event(uint16_t id) {
    for (auto& e : kEvents)
        if (e.id == id) return &e;
    return nullptr;
}

dm::Field number(const char* key, int64_t v, bool hex = false) {
    dm::Field f;
    f.key = key;
    char b[32];
    snprintf(b, sizeof b, hex ? "0x%llX" : "%lld", (long long)v);
    f.value = b;
    f.number = true;
    f.num = v;
    return f;
}

void put_le(Bytes* p, uint64_t v, int w) {
    for (int k = 0; k < w; k++) p->push_back(uint8_t(v >> (8 * k)));
}

uint64_t le(const Bytes& p, size_t off, size_t w) {
    uint64_t v = 0;
    for (size_t i = 0; i < w; i++) v |= uint64_t(p[off + i]) << (8 * i);
    return v;
}

// "fill:N" or "fill:N:BYTE": N copies of BYTE (default 0x00), for descriptors too long to write.
bool descriptor(const std::string& w, Bytes* out) {
    if (w.rfind("fill:", 0) != 0) return parse_hex(w, out);
    std::string rest = w.substr(5);
    size_t colon = rest.find(':');
    int64_t n, b = 0;
    if (!dm::parse_int(rest.substr(0, colon), &n) || n < 0 || n > 0xFFFF) return false;
    if (colon != std::string::npos && (!dm::parse_int(rest.substr(colon + 1), &b) || b < 0 || b > 255))
        return false;
    out->assign(size_t(n), uint8_t(b));
    return true;
}

}  // namespace

bool is_request(const std::string& step) {
    return request(step) != nullptr;
}

bool encode(const std::string& step, const std::vector<std::string>& args, uint16_t* id, Bytes* payload,
            std::string* err) {
    const Request* r = request(step);
    if (!r) {
        *err = "unknown step " + step;
        return false;
    }
    size_t words = 0;
    bool dscp = false;
    for (Arg a : r->args) {
        words += a != Arg::kPad3;
        dscp = dscp || a == Arg::kDscp;
    }
    // The descriptor's length may be given after it, to send one that disagrees.
    if (args.size() != words && !(dscp && args.size() == words + 1)) {
        *err = std::string("usage: ") + r->usage;
        return false;
    }
    payload->clear();
    size_t i = 0;
    for (Arg a : r->args) {
        if (a == Arg::kPad3) {
            payload->insert(payload->end(), 3, 0);
            continue;
        }
        const std::string& w = args[i++];
        int64_t v = 0;
        switch (a) {
            case Arg::kAddr: {
                uint8_t addr[6];
                if (!dm::parse_addr(w, addr)) {
                    *err = "bad address " + w;
                    return false;
                }
                payload->insert(payload->end(), addr, addr + 6);
                break;
            }
            case Arg::kMode:
                if (w == "report")
                    v = 0;
                else if (w == "boot")
                    v = 1;
                else if (!dm::parse_int(w, &v) || v < 0 || v > 255) {
                    *err = "bad protocol mode " + w + " (report, boot or 0 to 255)";
                    return false;
                }
                payload->push_back(uint8_t(v));
                break;
            case Arg::kU8:
            case Arg::kU16:
            case Arg::kU32: {
                int width = a == Arg::kU8 ? 1 : a == Arg::kU16 ? 2 : 4;
                if (!dm::parse_int(w, &v) || v < 0 || v >= (int64_t(1) << (8 * width))) {
                    *err = "bad value " + w + " (0 to " + std::to_string((int64_t(1) << (8 * width)) - 1) +
                           ") for " + r->usage;
                    return false;
                }
                put_le(payload, uint64_t(v), width);
                break;
            }
            case Arg::kDscp: {
                Bytes d;
                if (!descriptor(w, &d) || d.size() > 0xFFFF) {
                    *err = "bad descriptor " + w;
                    return false;
                }
                int64_t len = int64_t(d.size());
                if (i < args.size() && (!dm::parse_int(args[i], &len) || len < 0 || len > 0xFFFF)) {
                    *err = "bad descriptor length " + args[i];
                    return false;
                }
                put_le(payload, uint64_t(len), 2);
                payload->insert(payload->end(), d.begin(), d.end());
                break;
            }
            case Arg::kText:
                if (w.find('\0') != std::string::npos) {
                    *err = "a report text holds no NUL";
                    return false;
                }
                payload->insert(payload->end(), w.begin(), w.end());
                payload->push_back(0);
                break;
            case Arg::kPad3:
                break;
        }
    }
    *id = r->id;
    return true;
}

const char* event_name(uint16_t id) {
    const Event* e = event(id);
    return e ? e->name : nullptr;
}

int event_by_name(const std::string& name) {
    std::string n = name;
    if (n.rfind("VMKIF_HH_", 0) == 0) n = n.substr(9);
    for (auto& e : kEvents)
        if (n == e.name) return e.id;
    int64_t v;
    if (dm::parse_int(name, &v) && v >= 0 && v <= 0xFFFF && event(uint16_t(v))) return int(v);
    return -1;
}

bool decode(uint16_t id, const Bytes& p, dm::Signal* out) {
    const Event* e = event(id);
    if (!e) return false;
    *out = dm::Signal();
    out->id = id;
    out->name = e->name;
    auto short_at = [&]() {
        out->fields.push_back(number("short", int64_t(p.size())));
        return true;
    };
    if (p.size() < 6) return short_at();
    dm::Field a;
    a.key = "addr";
    a.value = dm::addr_str(p.data());
    out->fields.push_back(a);
    if (!e->info) {
        // addr (6), reserved (4), status (u16), zero (u16)
        if (p.size() < 14) return short_at();
        int64_t reserved = 0;
        for (size_t k = 6; k < 10; k++) reserved += p[k] != 0;
        out->fields.push_back(number("status", int64_t(le(p, 10, 2)), true));
        reserved += p[12] != 0;
        reserved += p[13] != 0;
        if (reserved) out->fields.push_back(number("reserved", reserved));
        if (p.size() > 14) out->fields.push_back(number("extra", int64_t(p.size() - 14)));
        return true;
    }
    // addr (6), attr_mask (u16), sub_class (u8), app_id (u8), length (u16), descriptor
    if (p.size() < 12) return short_at();
    out->fields.push_back(number("attr_mask", int64_t(le(p, 6, 2)), true));
    out->fields.push_back(number("sub_class", p[8], true));
    out->fields.push_back(number("app_id", p[9]));
    size_t len = size_t(le(p, 10, 2));
    out->fields.push_back(number("dscp_len", int64_t(len)));
    size_t have = std::min(len, p.size() - 12);
    dm::Field d;
    d.key = "dscp";
    d.value = have ? to_hex(Bytes(p.begin() + 12, p.begin() + 12 + long(have))) : "-";
    out->fields.push_back(d);
    if (have < len) return short_at();
    if (p.size() > 12 + len) out->fields.push_back(number("extra", int64_t(p.size() - 12 - len)));
    return true;
}

std::string format(const dm::Signal& s) {
    return xfer::format(s, true);
}

}  // namespace fwc::hh
