#include "dm.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace fwc::dm {

namespace {

void put8(Bytes& b, uint8_t v) {
    b.push_back(v);
}
void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}
void put_be(Bytes& b, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; i--) b.push_back(uint8_t(v >> (8 * i)));
}

std::string upper(std::string s) {
    for (auto& c : s) c = char(toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string lower(std::string s) {
    for (auto& c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string join(const std::vector<std::string>& w, size_t from) {
    std::string s;
    for (size_t i = from; i < w.size(); i++) s += (i > from ? " " : "") + w[i];
    return s;
}

struct Args {
    const std::vector<std::string>& w;
    std::string* err;
    bool fail(const std::string& e) {
        *err = e;
        return false;
    }
    bool addr(size_t i, Bytes& out) {
        uint8_t a[6];
        if (i >= w.size() || !parse_addr(w[i], a)) return fail("bad address " + (i < w.size() ? w[i] : ""));
        out.insert(out.end(), a, a + 6);
        return true;
    }
    bool num(size_t i, uint64_t max, uint64_t* v, const char* what) {
        if (i >= w.size() || !parse_num(w[i], v) || *v > max)
            return fail(std::string("bad ") + what + " " + (i < w.size() ? w[i] : ""));
        return true;
    }
};

// The Bluetooth base UUID, into which 16- and 32-bit UUIDs are placed.
const uint8_t kBase[16] = {0,    0,    0,    0,    0x00, 0x00, 0x10, 0x00,
                           0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

bool uuid_hex(std::string s, Bytes* out) {
    std::string t;
    for (char c : s)
        if (c != '-') t += c;
    if (t.rfind("0x", 0) == 0 || t.rfind("0X", 0) == 0) t = t.substr(2);
    if (t.size() != 4 && t.size() != 8 && t.size() != 32) return false;
    for (char c : t)
        if (!isxdigit(static_cast<unsigned char>(c))) return false;
    return parse_hex(t, out);
}

// An SDP data element from "TYPE:V" or hex.
bool sdp_value(const std::string& v, Bytes* out, std::string* err) {
    size_t colon = v.find(':');
    std::string type = colon == std::string::npos ? "" : v.substr(0, colon);
    std::string val = colon == std::string::npos ? v : v.substr(colon + 1);
    struct Int {
        const char* n;
        uint8_t hdr;
        int bytes;
        bool sign;
    } ints[] = {{"uint8", 0x08, 1, false},  {"uint16", 0x09, 2, false}, {"uint32", 0x0A, 4, false},
                {"uint64", 0x0B, 8, false}, {"int8", 0x10, 1, true},    {"int16", 0x11, 2, true},
                {"int32", 0x12, 4, true},   {"bool", 0x28, 1, false}};
    for (auto& t : ints) {
        if (type != t.n) continue;
        uint64_t u = 0;
        if (t.sign) {
            int64_t s;
            if (!parse_int(val, &s)) break;
            int64_t lim = int64_t(1) << (8 * t.bytes - 1);
            if (s < -lim || s >= lim) break;
            u = uint64_t(s);
        } else if (!parse_num(val, &u) || (t.bytes < 8 && u >> (8 * t.bytes))) {
            break;
        }
        out->push_back(t.hdr);
        put_be(*out, u, t.bytes);
        return true;
    }
    if (!out->empty()) return true;
    if (type == "uuid16" || type == "uuid32" || type == "uuid128") {
        Bytes u;
        size_t want = type == "uuid16" ? 2 : type == "uuid32" ? 4 : 16;
        if (!uuid_hex(val, &u) || u.size() != want) {
            *err = "bad " + type + " " + val;
            return false;
        }
        out->push_back(want == 2 ? 0x19 : want == 4 ? 0x1A : 0x1C);
        out->insert(out->end(), u.begin(), u.end());
        return true;
    }
    if (type == "text" || type == "url" || type == "seq" || type == "alt") {
        Bytes d;
        if (type == "text" || type == "url") {
            d.assign(val.begin(), val.end());
        } else if (!parse_hex(val, &d)) {
            *err = "bad hex " + val;
            return false;
        }
        uint8_t t = type == "text" ? 4 : type == "url" ? 8 : type == "seq" ? 6 : 7;
        if (d.size() > 0xFFFF) {
            *err = "value too long";
            return false;
        }
        if (d.size() <= 0xFF) {
            out->push_back(uint8_t(t << 3 | 5));
            out->push_back(uint8_t(d.size()));
        } else {
            out->push_back(uint8_t(t << 3 | 6));
            put_be(*out, d.size(), 2);
        }
        out->insert(out->end(), d.begin(), d.end());
        return true;
    }
    // A complete element in hex, whose separators may include ':'.
    if (parse_hex(type == "hex" ? val : v, out) && !out->empty()) return true;
    out->clear();
    *err = "bad attribute value " + v;
    return false;
}

const struct {
    const char* step;
    uint16_t id;
    const char* name;
} kMethods[] = {
    {"dm-local-info", 1, "GET_LOCAL_INFO"},
    {"dm-discover", 2, "START_DISCOVERY"},
    {"dm-cancel-discovery", 3, "CANCEL_DISCOVERY"},
    {"dm-service-channel", 4, "GET_REMOTE_SERVICE_CHANNEL"},
    {"dm-services", 5, "GET_REMOTE_SERVICES"},
    {"dm-all-services", 6, "GET_ALL_REMOTE_SERVICES"},
    {"dm-bond", 7, "CREATE_BONDING"},
    {"dm-unbond", 8, "REMOVE_BONDING"},
    {"dm-pin", 9, "PIN_REPLY"},
    {"dm-pin-refuse", 10, "PIN_NEG_REPLY"},
    {"dm-authorize", 11, "AUTHORIZE_RSP"},
    {"dm-mode", 12, "SET_MODE"},
    {"dm-name", 13, "SET_NAME"},
    {"dm-resolve-name", 14, "RESOLVE_NAME"},
    {"dm-add-dev", 15, "ADD_DEV"},
    {"dm-confirm", 16, "SSP_CONFIRM_REPLY"},
    {"dm-disconnect", 17, "DISC_RMT_DEV"},
    {"dm-add-sdp-rec", 18, "ADD_SDP_REC"},
    {"dm-del-sdp-rec", 19, "DEL_SDP_REC"},
    {"dm-testmode", 20, "SET_TESTMODE"},
    {"dm-di-info", 21, "FETCH_REMOTE_DI_INFO"},
    {"dm-block", 22, "BLOCK_DEV"},
    {"dm-local-oob", 23, "READ_LOCAL_OOB_DATA"},
    {"dm-sdp-add", 38, "SDP_ADD_RECORD"},
    {"dm-sdp-remove", 39, "SDP_REMOVE_RECORD"},
};

bool word_value(const std::string& s, const std::vector<std::pair<const char*, uint8_t>>& words, uint8_t* v) {
    for (auto& [w, n] : words)
        if (s == w) return *v = n, true;
    uint64_t u;
    if (!parse_num(s, &u) || u > 0xFF) return false;
    *v = uint8_t(u);
    return true;
}

}  // namespace

bool parse_addr(const std::string& s, uint8_t out[6]) {
    std::string h;
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        if (c == ':' || c == '-') {
            // Separators only between whole bytes.
            if (h.size() % 2 || h.empty() || i + 1 == s.size()) return false;
            continue;
        }
        if (!isxdigit(static_cast<unsigned char>(c))) return false;
        h += c;
    }
    if (h.size() != 12) return false;
    Bytes b;
    if (!parse_hex(h, &b) || b.size() != 6) return false;
    memcpy(out, b.data(), 6);
    return true;
}

std::string addr_str(const uint8_t* p) {
    char b[18];
    snprintf(b, sizeof b, "%02X:%02X:%02X:%02X:%02X:%02X", p[0], p[1], p[2], p[3], p[4], p[5]);
    return b;
}

bool parse_int(const std::string& s, int64_t* v) {
    bool neg = !s.empty() && s[0] == '-';
    uint64_t u;
    if (!parse_num(neg ? s.substr(1) : s, &u)) return false;
    if (neg ? u > (uint64_t(1) << 63) : u >= (uint64_t(1) << 63)) return false;
    *v = neg ? int64_t(0 - u) : int64_t(u);
    return true;
}

uint16_t method_of_step(const std::string& step) {
    for (auto& m : kMethods)
        if (step == m.step) return m.id;
    return 0;
}

const char* method_name(uint16_t id) {
    for (auto& m : kMethods)
        if (id == m.id) return m.name;
    return "?";
}

bool encode(const std::string& step, const std::vector<std::string>& w, uint16_t* id, Bytes* p,
            std::string* err) {
    *id = method_of_step(step);
    p->clear();
    Args a{w, err};
    auto need = [&](size_t n, const char* usage) {
        if (w.size() < n) return a.fail(std::string("usage: ") + step + " NAME " + usage);
        return true;
    };
    uint64_t v;
    switch (*id) {
        case 1:
        case 3:
        case 23:
            return true;
        case 2:
            if (!w.empty() && !parse_hex(join(w, 0), p)) return a.fail("bad hex " + join(w, 0));
            return true;
        case 4: {
            if (!need(2, "ADDR UUID")) return false;
            Bytes u;
            if (!uuid_hex(w[1], &u)) return a.fail("bad UUID " + w[1]);
            put8(*p, 0);
            put8(*p, u.size() == 2 ? 0 : u.size() == 4 ? 1 : 2);
            Bytes field(16, 0);
            if (u.size() == 16) {
                field = u;
            } else {
                // Little-endian like every other number of the tunnel.
                for (size_t i = 0; i < u.size(); i++) field[i] = u[u.size() - 1 - i];
            }
            p->insert(p->end(), field.begin(), field.end());
            return a.addr(0, *p);
        }
        case 5:
        case 6:
        case 10:
        case 14:
        case 17:
        case 21:
            if (!need(1, "ADDR")) return false;
            return a.addr(0, *p);
        case 7:
        case 8:
            if (!need(1, "ADDR [COD]")) return false;
            if (!a.addr(0, *p)) return false;
            v = 0;
            if (w.size() > 1 && !a.num(1, 0xFFFFFF, &v, "class of device")) return false;
            put8(*p, 0);
            put16(*p, uint16_t(v & 0xFFFF));
            return true;
        case 9: {
            if (!need(2, "ADDR PIN")) return false;
            if (!a.addr(0, *p)) return false;
            std::string pin = join(w, 1);
            if (pin.size() > 255) return a.fail("PIN longer than 255");
            put8(*p, uint8_t(pin.size()));
            p->insert(p->end(), pin.begin(), pin.end());
            return true;
        }
        case 11: {
            if (!need(3, "ADDR SERVICE RESPONSE")) return false;
            if (!a.addr(0, *p) || !a.num(1, 0xFF, &v, "service")) return false;
            uint8_t r;
            if (!word_value(w[2], {{"always", 0}, {"once", 1}, {"refuse", 2}}, &r))
                return a.fail("bad response " + w[2]);
            put8(*p, uint8_t(v));
            put8(*p, r);
            return true;
        }
        case 12: {
            if (!need(1, "MODE")) return false;
            uint8_t m;
            if (!word_value(w[0], {{"off", 0}, {"connectable", 1}, {"discoverable", 2}, {"limited", 3}}, &m))
                return a.fail("bad mode " + w[0]);
            put8(*p, m);
            return true;
        }
        case 13: {
            std::string n = join(w, 0);
            p->assign(n.begin(), n.end());
            p->push_back(0);
            return true;
        }
        case 15: {
            if (!need(3, "ADDR KEY TYPE")) return false;
            if (!a.addr(0, *p)) return false;
            Bytes k;
            if (!parse_hex(w[1], &k) || k.size() != 16)
                return a.fail("a link key is 16 bytes of hex: " + w[1]);
            if (!a.num(2, 0xFF, &v, "key type")) return false;
            p->insert(p->end(), k.begin(), k.end());
            put8(*p, uint8_t(v));
            return true;
        }
        case 16: {
            if (!need(2, "ADDR accept|refuse|N")) return false;
            if (!a.addr(0, *p)) return false;
            uint8_t r;
            if (!word_value(w[1], {{"accept", 1}, {"refuse", 0}}, &r)) return a.fail("bad answer " + w[1]);
            put8(*p, r);
            return true;
        }
        case 18: {
            if (!need(3, "RFC_HANDLE EXPECTED UUID [TEXT...]")) return false;
            uint64_t h, e;
            if (!a.num(0, 0xFFFF, &h, "RFCOMM handle") || !a.num(1, 0xFFFFFFFF, &e, "handle")) return false;
            Bytes u;
            if (!uuid_hex(w[2], &u)) return a.fail("bad UUID " + w[2]);
            Bytes full(kBase, kBase + 16);
            if (u.size() == 16)
                full = u;
            else if (u.size() == 4)
                std::copy(u.begin(), u.end(), full.begin());
            else
                std::copy(u.begin(), u.end(), full.begin() + 2);
            put16(*p, uint16_t(h));
            put32(*p, uint32_t(e));
            p->insert(p->end(), full.begin(), full.end());
            std::string n = join(w, 3);
            p->insert(p->end(), n.begin(), n.end());
            p->push_back(0);
            return true;
        }
        case 19:
        case 39:
            if (!need(1, "HANDLE")) return false;
            if (!a.num(0, 0xFFFFFFFF, &v, "handle")) return false;
            put32(*p, uint32_t(v));
            return true;
        case 20: {
            if (!need(1, "MODE")) return false;
            int64_t m;
            if (!parse_int(w[0], &m) || m < INT32_MIN || m > INT32_MAX) return a.fail("bad mode " + w[0]);
            put32(*p, uint32_t(int32_t(m)));
            return true;
        }
        case 22:
            if (!need(2, "ADDR BLOCK")) return false;
            if (!a.addr(0, *p) || !a.num(1, 0xFF, &v, "block")) return false;
            put8(*p, uint8_t(v));
            return true;
        case 38: {
            if (!need(1, "ID=VALUE...")) return false;
            // Words without '=' continue the text of the attribute before them.
            std::vector<std::pair<std::string, std::string>> attrs;
            for (auto& x : w) {
                size_t eq = x.find('=');
                if (eq == std::string::npos) {
                    if (attrs.empty()) return a.fail("bad attribute " + x);
                    attrs.back().second += " " + x;
                } else {
                    attrs.push_back({x.substr(0, eq), x.substr(eq + 1)});
                }
            }
            for (auto& [k, val] : attrs) {
                uint64_t aid;
                if (!parse_num(k, &aid) || aid > 0xFFFF) return a.fail("bad attribute id " + k);
                Bytes e;
                if (!sdp_value(val, &e, err)) return false;
                if (e.size() + 3 > 0xFFFF) return a.fail("attribute too long");
                put16(*p, uint16_t(e.size() + 3));
                put8(*p, 0x09);
                put_be(*p, aid, 2);
                p->insert(p->end(), e.begin(), e.end());
            }
            if (p->size() > 0xFFFF) return a.fail("record too long");
            return true;
        }
        default:
            return a.fail("not a device-manager step: " + step);
    }
}

// ---- signals ------------------------------------------------------------------------------------

namespace {

const struct {
    uint16_t id;
    const char* name;
    size_t max;  // the whole layout
} kSignals[] = {
    {42, "LOCAL_INFO", 6},
    {43, "DISCOVERY_STARTED", 0},
    {44, "DISCOVERY_COMPLETE", 0},
    {45, "DEVICE_FOUND", 253},
    {46, "RMT_NAME", 254},
    {47, "RMT_SERVICE_CHANNEL", 4105},
    {48, "RMT_SERVICES", 4106},
    {49, "PIN_REQ", 10},
    {50, "AUTHORIZE_REQ", 259},
    {51, "AUTH_COMP", 25},
    {52, "LINK_DOWN", 7},
    {53, "SSP_CFM_REQ", 18},
    {54, "SSP_KEY_NOTIF", 14},
    {55, "LINK_UP", 6},
    {56, "SDP_REC_HANDLE", 8},
    {57, "TESTMODE_STATE", 4},
    {58, "FETCH_REMOTE_DI_INFO", 10},
    {59, "FETCH_REMOTE_DI_REC", 402},
    {60, "LOCAL_OOB_KEYS", 36},
    {61, "AMP_STATE", 18},
    {79, "ADD_SDP_RECORD", 4},
    {80, "REMOVE_SDP_RECORD", 4},
};

}  // namespace

std::string quote(const std::string& raw) {
    std::string s;
    for (unsigned char c : raw) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            s += char(c);
        } else {
            char b[5];
            snprintf(b, sizeof b, "\\x%02x", c);
            s += b;
        }
    }
    return s;
}

namespace {

// Reads fields at fixed offsets; the first one that does not fit ends the decoding.
class Reader {
  public:
    Reader(const Bytes& b, Signal* s) : b_(b), s_(s) {}
    bool ok() const { return ok_; }

    void num(const char* k, size_t off, int n, bool sign = false, bool hex = false) {
        if (!fits(off, size_t(n))) return;
        uint64_t u = 0;
        for (int i = 0; i < n; i++) u |= uint64_t(b_[off + size_t(i)]) << (8 * i);
        int64_t v = int64_t(u);
        if (sign && n < 8 && (u >> (8 * n - 1)) & 1) v = int64_t(u) - (int64_t(1) << (8 * n));
        char t[32];
        if (hex)
            snprintf(t, sizeof t, "0x%0*llX", strcmp(k, "cod") == 0 ? 6 : 2 * n, (unsigned long long)u);
        else
            snprintf(t, sizeof t, "%lld", (long long)v);
        Field f;
        f.key = k;
        f.value = t;
        f.number = true;
        f.num = v;
        s_->fields.push_back(f);
    }
    void cod(size_t off) { num("cod", off, 4, false, true); }
    void addr(size_t off, const char* k = "addr") {
        if (!fits(off, 6)) return;
        add(k, addr_str(&b_[off]));
    }
    // Text up to its NUL within n bytes; a text at the end may come shorter.
    void text(const char* k, size_t off, size_t n, bool tail) {
        if (!fits(off, tail ? 0 : n)) return;
        size_t end = std::min(b_.size(), off + n);
        std::string raw;
        for (size_t i = off; i < end && b_[i]; i++) raw += char(b_[i]);
        Field f;
        f.key = k;
        f.raw = raw;
        f.value = quote(raw);
        f.text = true;
        s_->fields.push_back(f);
    }
    void hex(const char* k, size_t off, size_t n, bool tail) {
        if (!fits(off, tail ? 0 : n)) return;
        size_t end = std::min(b_.size(), off + n);
        add(k, to_hex(Bytes(b_.begin() + long(off), b_.begin() + long(end))));
    }
    void add(const std::string& k, const std::string& v) {
        Field f;
        f.key = k;
        f.value = v;
        int64_t n;
        if (parse_int(v, &n)) f.number = true, f.num = n;
        s_->fields.push_back(f);
    }
    uint64_t get(size_t off, int n) const {
        uint64_t u = 0;
        for (int i = 0; i < n && off + size_t(i) < b_.size(); i++)
            u |= uint64_t(b_[off + size_t(i)]) << (8 * i);
        return u;
    }

  private:
    bool fits(size_t off, size_t n) {
        if (!ok_) return false;
        if (off + n <= b_.size()) return true;
        ok_ = false;
        add("short", std::to_string(b_.size()));
        return false;
    }
    const Bytes& b_;
    Signal* s_;
    bool ok_ = true;
};

}  // namespace

const Field* Signal::get(const std::string& key) const {
    for (auto& f : fields)
        if (f.key == key) return &f;
    return nullptr;
}

const char* signal_name(uint16_t id) {
    for (auto& s : kSignals)
        if (s.id == id) return s.name;
    return nullptr;
}

int signal_by_name(const std::string& name) {
    uint64_t v;
    if (parse_num(name, &v)) return v <= 0xFFFF && signal_name(uint16_t(v)) ? int(v) : -1;
    std::string n = upper(name);
    for (auto& c : n)
        if (c == '-') c = '_';
    if (n.rfind("DTUN_SIG_DM_", 0) == 0)
        n = n.substr(12);
    else if (n.rfind("DTUN_SIG_", 0) == 0)
        n = n.substr(9);
    for (auto& s : kSignals)
        if (n == s.name) return s.id;
    return -1;
}

bool decode_signal(uint16_t id, const Bytes& b, Signal* s) {
    const char* name = signal_name(id);
    if (!name) return false;
    s->id = id;
    s->name = name;
    s->fields.clear();
    Reader r(b, s);
    switch (id) {
        case 42:
        case 55:
            r.addr(0);
            break;
        case 45: {
            r.addr(0);
            r.num("rssi", 6, 2, true);
            r.cod(8);
            r.num("eir_present", 12, 1);
            if (!r.ok() || b.size() < 13) break;
            // Name and UUIDs out of the EIR's structures, then the EIR itself.
            size_t end = std::min(b.size(), size_t(253)), i = 13;
            std::string complete, shortened, uuids;
            bool hc = false, hs = false;
            while (i < end) {
                size_t len = b[i];
                if (len == 0 || i + 1 + len > end) break;
                const uint8_t* d = &b[i + 2];
                size_t n = len - 1;
                uint8_t type = b[i + 1];
                if (type == 0x09) complete.assign(d, d + n), hc = true;
                if (type == 0x08) shortened.assign(d, d + n), hs = true;
                if (type == 0x02 || type == 0x03) {
                    for (size_t k = 0; k + 1 < n; k += 2) {
                        char t[8];
                        snprintf(t, sizeof t, "%s%04X", uuids.empty() ? "" : ",", d[k] | d[k + 1] << 8);
                        uuids += t;
                    }
                }
                i += 1 + len;
            }
            if (hc || hs) {
                Bytes nb;
                std::string& src = hc ? complete : shortened;
                nb.assign(src.begin(), src.end());
                Reader nr(nb, s);
                nr.text("name", 0, nb.size(), true);
            }
            if (!uuids.empty()) r.add("uuid16", uuids);
            r.hex("eir", 13, i - 13, true);
            break;
        }
        case 46:
            r.addr(0);
            r.text("name", 6, 248, true);
            break;
        case 47: {
            r.num("result", 0, 1);
            uint64_t res = r.get(0, 1);
            if (r.ok() && res >= 3) r.add("channel", std::to_string(res - 3));
            r.num("services", 1, 4, false, true);
            r.num("raw_len", 5, 4);
            uint64_t n = r.get(5, 4);
            if (r.ok()) r.hex("raw", 9, size_t(std::min<uint64_t>(n, 4096)), true);
            break;
        }
        case 48: {
            r.num("success", 0, 1);
            r.num("services", 2, 4, false, true);
            r.num("raw_len", 6, 4);
            uint64_t n = r.get(6, 4);
            if (r.ok()) r.hex("raw", 10, size_t(std::min<uint64_t>(n, 4096)), true);
            break;
        }
        case 49:
            r.addr(0);
            r.cod(6);
            break;
        case 50:
            r.addr(0);
            r.text("name", 6, 248, false);
            r.num("service", 254, 1);
            r.cod(255);
            break;
        case 51:
            r.num("status", 0, 1);
            r.num("key_present", 1, 1);
            r.num("key_type", 2, 1);
            r.addr(3);
            r.hex("key", 9, 16, false);
            break;
        case 52:
            r.addr(0);
            r.num("reason", 6, 1);
            break;
        case 53:
            r.addr(0);
            r.cod(6);
            r.num("value", 10, 4);
            r.num("just_works", 14, 2);
            break;
        case 54:
            r.addr(0);
            r.cod(6);
            r.num("passkey", 10, 4);
            break;
        case 56:
            r.num("expected", 0, 4, false, true);
            r.num("handle", 4, 4, false, true);
            break;
        case 57:
            r.num("state", 0, 4);
            break;
        case 58:
            r.addr(0);
            r.num("records", 6, 1);
            r.num("result", 8, 2);
            break;
        case 59:
            r.num("index", 0, 2);
            r.num("status", 2, 2);
            r.num("primary", 4, 4);
            r.num("spec_id", 8, 2, false, true);
            r.num("vendor", 10, 2);
            r.num("vendor_id_source", 12, 2);
            r.num("product", 14, 2, false, true);
            r.num("version", 16, 2, false, true);
            r.text("url", 18, 128, false);
            r.text("description", 146, 128, false);
            r.text("doc_url", 274, 128, true);
            break;
        case 60:
            r.hex("hash", 0, 16, false);
            r.hex("randomizer", 16, 16, false);
            break;
        case 61:
            r.addr(0);
            r.num("bta_id", 6, 4, false, true);
            r.num("on_amp", 10, 4);
            break;
        case 79:
            r.num("handle", 0, 4, false, true);
            break;
        case 80:
            r.num("removed", 0, 4);
            break;
        default:
            break;
    }
    size_t max = 0;
    for (auto& k : kSignals)
        if (k.id == id) max = k.max;
    if (r.ok() && b.size() > max) r.add("extra", std::to_string(b.size() - max));
    return true;
}

std::string format_signal(const Signal& s) {
    std::string out = s.name + "(" + std::to_string(s.id) + ")";
    for (auto& f : s.fields) out += " " + f.key + "=" + (f.text ? "\"" + f.value + "\"" : f.value);
    return out;
}

// ---- matching -----------------------------------------------------------------------------------

bool parse_matches(const std::vector<std::string>& w, std::vector<Match>* out, int64_t* timeout_ms,
                   std::string* err) {
    out->clear();
    for (auto& x : w) {
        size_t k = x.find_first_of("=~");
        if (k == std::string::npos || k == 0) {
            if (out->empty()) {
                *err = "bad match " + x + " (FIELD=VALUE or FIELD~VALUE)";
                return false;
            }
            out->back().value += " " + x;
            continue;
        }
        Match m{x.substr(0, k), x[k], x.substr(k + 1)};
        if (m.key == "timeout" && m.op == '=') {
            int64_t t;
            if (!parse_int(m.value, &t) || t < 0 || t > 3600000) {
                *err = "bad time-out " + m.value;
                return false;
            }
            *timeout_ms = t;
            continue;
        }
        out->push_back(m);
    }
    return true;
}

namespace {

std::string unescape(const std::string& s) {
    std::string o;
    for (size_t i = 0; i < s.size(); i++) {
        Bytes b;
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && parse_hex(s.substr(i + 2, 2), &b)) {
            o += char(b[0]);
            i += 3;
        } else {
            o += s[i];
        }
    }
    return o;
}

}  // namespace

bool matches(const Signal& s, const std::vector<Match>& ms) {
    for (auto& m : ms) {
        const Field* f = s.get(m.key);
        if (!f) return false;
        if (m.op == '~') {
            if (lower(f->value).find(lower(m.value)) == std::string::npos) return false;
            continue;
        }
        int64_t n;
        if (f->number && parse_int(m.value, &n)) {
            if (n != f->num) return false;
        } else if (f->text) {
            if (lower(f->raw) != lower(unescape(m.value))) return false;
        } else if (lower(f->value) != lower(m.value)) {
            return false;
        }
    }
    return true;
}

}  // namespace fwc::dm
