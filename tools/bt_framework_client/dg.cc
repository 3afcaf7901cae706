#include "dg.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>

namespace fwc::dg {

namespace {

// The words of a request, in order: a byte, a signed 32-bit integer (little-endian), an address
// (written most significant byte first; sent as written, or reversed), or a NUL-terminated
// service name. The zero kinds take no word: bytes the daemon does not read.
enum class Arg { kU8, kS32, kAddr, kAddrReversed, kName, kZero, kZero32 };

struct Request {
    const char* step;
    uint16_t id;
    uint16_t sub;
    const char* usage;
    std::vector<Arg> args;
};

const Request kRequests[] = {
    {"spp-listen",
     0x114C,
     kSubSpp,
     "spp-listen NAME APP_ID SERVICE_NAME",
     {Arg::kZero, Arg::kU8, Arg::kName}},
    {"spp-open",
     0x114D,
     kSubSpp,
     "spp-open NAME ADDR SECURITY_MASK APP_ID SERVICE_NAME",
     {Arg::kAddr, Arg::kU8, Arg::kU8, Arg::kName}},
    {"spp-close", 0x114E, kSubSpp, "spp-close NAME APP_ID", {Arg::kU8}},
    {"spp-shutdown", 0x114F, kSubSpp, "spp-shutdown NAME APP_ID", {Arg::kU8}},
    {"dun-enable", 0x114A, kSubDun, "dun-enable NAME", {}},
    {"dun-disable", 0x114B, kSubDun, "dun-disable NAME", {}},
    {"dun-close", 0x114E, kSubDun, "dun-close NAME APP_ID", {Arg::kU8}},
    {"bts-bind", 0x1176, kSubBts, "bts-bind NAME RC_CHAN SOCKET_ID", {Arg::kS32, Arg::kS32}},
    {"bts-listen",
     0x1178,
     kSubBts,
     "bts-listen NAME SCN AUTHENTICATE ENCRYPT MASTER LISTEN_SOCKET DATA_PORT",
     {Arg::kS32, Arg::kS32, Arg::kS32, Arg::kS32, Arg::kS32, Arg::kS32}},
    {"bts-listen-cancel", 0x117A, kSubBts, "bts-listen-cancel NAME LISTEN_SOCKET", {Arg::kZero32, Arg::kS32}},
    {"bts-con-ind-ack", 0x117C, kSubBts, "bts-con-ind-ack NAME BTA_HDL", {Arg::kS32}},
    {"bts-connect",
     0x117D,
     kSubBts,
     "bts-connect NAME SCN ADDR AUTHENTICATE ENCRYPT MASTER SOCKET_ID",
     {Arg::kU8, Arg::kAddrReversed, Arg::kS32, Arg::kS32, Arg::kS32, Arg::kS32}},
    {"bts-close", 0x117F, kSubBts, "bts-close NAME SCN SOCKET_ID", {Arg::kS32, Arg::kS32}},
    {"bts-disc-ind-ack",
     0x1182,
     kSubBts,
     "bts-disc-ind-ack NAME SCN SOCKET_ID",
     {Arg::kZero, Arg::kS32, Arg::kS32}},
    {"bts-notify-dsock",
     0x1183,
     kSubBts,
     "bts-notify-dsock NAME LISTEN_SOCKET DATA_SOCKET",
     {Arg::kS32, Arg::kS32}},
};

// An event field: an unsigned byte, a signed 32-bit integer, an address as sent or reversed
// (shown most significant byte first), or a reserved span of zero bytes (a null key).
enum class Kind { kU8, kS32, kAddr, kAddrReversed, kReserved };
struct FieldDef {
    const char* key;
    Kind kind;
    int width = 0;  // of a reserved span
};
constexpr FieldDef U8(const char* k) {
    return {k, Kind::kU8};
}
constexpr FieldDef S32(const char* k) {
    return {k, Kind::kS32};
}
struct Event {
    uint16_t id;
    const char* name;
    std::vector<FieldDef> fields;
};

const Event kEvents[] = {
    {0x11D6, "ENABLE_EVT", {}},
    {0x11D7, "DISABLE_EVT", {}},
    {0x11D8, "LISTEN_EVT", {U8("app_id")}},
    {0x11D9, "OPENING_EVT", {U8("app_id")}},
    {0x11DA,
     "OPEN_EVT",
     {{"addr", Kind::kAddr},
      {nullptr, Kind::kReserved, 1},
      U8("app_id"),
      {nullptr, Kind::kReserved, 32},
      U8("kernel")}},
    {0x11DB, "CLOSE_EVT", {U8("app_id"), U8("kernel")}},
    {0x1177, "BIND_RSP", {S32("status"), S32("data_port"), S32("socket")}},
    {0x1179, "LISTEN_RSP", {S32("rc_chan"), U8("scn"), S32("bta_hdl"), S32("status"), S32("listen_socket")}},
    {0x117B, "CON_IND", {U8("status"), S32("bta_hdl"), {"addr", Kind::kAddrReversed}, S32("listen_socket")}},
    {0x117E,
     "CON_RSP",
     {U8("status"),
      S32("bta_hdl"),
      S32("data_port"),
      {"addr", Kind::kAddr},
      U8("rc_chan"),
      S32("data_socket")}},
    {0x1180, "CLOSE_CFM", {U8("status"), S32("bta_hdl")}},
    {0x1181, "DISC_IND", {U8("status"), S32("scn"), S32("socket")}},
};

size_t width(const FieldDef& f) {
    switch (f.kind) {
        case Kind::kU8:
            return 1;
        case Kind::kS32:
            return 4;
        case Kind::kAddr:
        case Kind::kAddrReversed:
            return 6;
        case Kind::kReserved:
            break;
    }
    return size_t(f.width);
}

bool is_bts(uint16_t id) {
    return id >= 0x1176 && id <= 0x1191;
}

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

dm::Field number(const char* key, int64_t v) {
    dm::Field f;
    f.key = key;
    f.value = std::to_string(v);
    f.number = true;
    f.num = v;
    return f;
}

}  // namespace

uint16_t sub_of_event(uint16_t id) {
    if (!event(id)) return 0;
    return is_bts(id) ? kSubBts : kSubSpp;
}

bool is_request(const std::string& step) {
    return request(step) != nullptr;
}

bool encode(const std::string& step, const std::vector<std::string>& args, uint16_t* id, uint16_t* sub,
            Bytes* payload, std::string* err) {
    const Request* r = request(step);
    if (!r) {
        *err = "unknown step " + step;
        return false;
    }
    size_t words = 0;
    for (Arg a : r->args) words += a != Arg::kZero && a != Arg::kZero32;
    if (args.size() != words) {
        *err = std::string("usage: ") + r->usage;
        return false;
    }
    payload->clear();
    size_t i = 0;
    for (Arg a : r->args) {
        if (a == Arg::kZero || a == Arg::kZero32) {
            payload->insert(payload->end(), a == Arg::kZero ? 1 : 4, 0);
            continue;
        }
        const std::string& w = args[i++];
        if (a == Arg::kU8) {
            int64_t v;
            if (!dm::parse_int(w, &v) || v < 0 || v > 255) {
                *err = "bad value " + w + " (0 to 255) for " + r->usage;
                return false;
            }
            payload->push_back(uint8_t(v));
        } else if (a == Arg::kS32) {
            int64_t v;
            if (!dm::parse_int(w, &v) || v < INT32_MIN || v > UINT32_MAX) {
                *err = "bad value " + w + " (a 32-bit integer) for " + r->usage;
                return false;
            }
            for (int k = 0; k < 4; k++) payload->push_back(uint8_t(uint64_t(v) >> (8 * k)));
        } else if (a == Arg::kAddr || a == Arg::kAddrReversed) {
            uint8_t addr[6];
            if (!dm::parse_addr(w, addr)) {
                *err = "bad address " + w;
                return false;
            }
            if (a == Arg::kAddrReversed) std::reverse(addr, addr + 6);
            payload->insert(payload->end(), addr, addr + 6);
        } else {
            if (w.find('\0') != std::string::npos) {
                *err = "a service name holds no NUL";
                return false;
            }
            payload->insert(payload->end(), w.begin(), w.end());
            payload->push_back(0);
        }
    }
    *id = r->id;
    *sub = r->sub;
    return true;
}

const char* event_name(uint16_t id) {
    const Event* e = event(id);
    return e ? e->name : nullptr;
}

int event_by_name(const std::string& name) {
    std::string n = name;
    if (n.rfind("VMKIF_DG_", 0) == 0) n = n.substr(9);
    if (n.rfind("VMKIF_BTS_RFC_", 0) == 0) n = n.substr(14);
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
    size_t off = 0;
    int64_t reserved = 0;
    for (auto& f : e->fields) {
        size_t w = width(f);
        if (off + w > p.size()) {
            out->fields.push_back(number("short", int64_t(p.size())));
            return true;
        }
        const uint8_t* b = p.data() + off;
        if (f.kind == Kind::kReserved) {
            for (size_t k = 0; k < w; k++) reserved += b[k] != 0;
        } else if (f.kind == Kind::kAddr || f.kind == Kind::kAddrReversed) {
            uint8_t a[6];
            std::copy(b, b + 6, a);
            if (f.kind == Kind::kAddrReversed) std::reverse(a, a + 6);
            dm::Field x;
            x.key = f.key;
            x.value = dm::addr_str(a);
            out->fields.push_back(x);
        } else if (f.kind == Kind::kS32) {
            out->fields.push_back(number(f.key, int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 |
                                                        uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24)));
        } else {
            out->fields.push_back(number(f.key, b[0]));
        }
        off += w;
    }
    if (reserved) out->fields.push_back(number("reserved", reserved));
    if (off < p.size()) out->fields.push_back(number("extra", int64_t(p.size() - off)));
    return true;
}

std::string format(const dm::Signal& s) {
    char id[16];
    snprintf(id, sizeof id, "(0x%04X)", s.id);
    std::string out = s.name + id;
    for (auto& f : s.fields) out += " " + f.key + "=" + f.value;
    return out;
}

}  // namespace fwc::dg
