// Report descriptor parsing and input report decoding for the emulated HID bridge node:
// keyboard usages become key codes, buttons BTN_* codes, X/Y/wheel relative motion, as the
// phone's input core reports them to the framework.
#include "bthid.h"

#include <linux/input-event-codes.h>
#include <string.h>

#include <algorithm>

namespace platform_internal {

namespace {

constexpr uint32_t kMaxUsages = 12288;  // per descriptor
constexpr uint32_t kMaxReportBits = 16384 * 8;
constexpr size_t kMaxDepth = 64;  // collections and the global item stack

constexpr uint32_t kPageDesktop = 0x01, kPageKeyboard = 0x07, kPageButton = 0x09, kPageConsumer = 0x0C;
constexpr uint32_t kFlagConstant = 1, kFlagVariable = 2, kFlagRelative = 4;

// Keyboard page usages 0x00-0x94 to key codes (0: no key).
uint16_t keyboard_code(uint32_t id) {
    static const uint16_t low[] = {
        0,
        0,
        0,
        0,
        KEY_A,
        KEY_B,
        KEY_C,
        KEY_D,
        KEY_E,
        KEY_F,
        KEY_G,
        KEY_H,
        KEY_I,
        KEY_J,
        KEY_K,
        KEY_L,
        KEY_M,
        KEY_N,
        KEY_O,
        KEY_P,
        KEY_Q,
        KEY_R,
        KEY_S,
        KEY_T,
        KEY_U,
        KEY_V,
        KEY_W,
        KEY_X,
        KEY_Y,
        KEY_Z,
        KEY_1,
        KEY_2,
        KEY_3,
        KEY_4,
        KEY_5,
        KEY_6,
        KEY_7,
        KEY_8,
        KEY_9,
        KEY_0,  // 0x27
        KEY_ENTER,
        KEY_ESC,
        KEY_BACKSPACE,
        KEY_TAB,
        KEY_SPACE,
        KEY_MINUS,
        KEY_EQUAL,
        KEY_LEFTBRACE,  // 0x2F
        KEY_RIGHTBRACE,
        KEY_BACKSLASH,
        KEY_BACKSLASH,
        KEY_SEMICOLON,
        KEY_APOSTROPHE,
        KEY_GRAVE,  // 0x35
        KEY_COMMA,
        KEY_DOT,
        KEY_SLASH,
        KEY_CAPSLOCK,  // 0x39
        KEY_F1,
        KEY_F2,
        KEY_F3,
        KEY_F4,
        KEY_F5,
        KEY_F6,
        KEY_F7,
        KEY_F8,
        KEY_F9,
        KEY_F10,
        KEY_F11,
        KEY_F12,
        KEY_SYSRQ,
        KEY_SCROLLLOCK,
        KEY_PAUSE,
        KEY_INSERT,
        KEY_HOME,
        KEY_PAGEUP,
        KEY_DELETE,
        KEY_END,  // 0x4D
        KEY_PAGEDOWN,
        KEY_RIGHT,
        KEY_LEFT,
        KEY_DOWN,
        KEY_UP,
        KEY_NUMLOCK,
        KEY_KPSLASH,
        KEY_KPASTERISK,  // 0x55
        KEY_KPMINUS,
        KEY_KPPLUS,
        KEY_KPENTER,
        KEY_KP1,
        KEY_KP2,
        KEY_KP3,
        KEY_KP4,
        KEY_KP5,
        KEY_KP6,  // 0x5E
        KEY_KP7,
        KEY_KP8,
        KEY_KP9,
        KEY_KP0,
        KEY_KPDOT,
        KEY_102ND,
        KEY_COMPOSE,
        KEY_POWER,
        KEY_KPEQUAL,  // 0x67
        KEY_F13,
        KEY_F14,
        KEY_F15,
        KEY_F16,
        KEY_F17,
        KEY_F18,
        KEY_F19,
        KEY_F20,
        KEY_F21,
        KEY_F22,
        KEY_F23,
        KEY_F24,  // 0x73
        KEY_OPEN,
        KEY_HELP,
        KEY_PROPS,
        KEY_FRONT,
        KEY_STOP,
        KEY_AGAIN,
        KEY_UNDO,
        KEY_CUT,
        KEY_COPY,  // 0x7C
        KEY_PASTE,
        KEY_FIND,
        KEY_MUTE,
        KEY_VOLUMEUP,
        KEY_VOLUMEDOWN,  // 0x81
        0,
        0,
        0,
        KEY_KPCOMMA,
        0,
        KEY_RO,
        KEY_KATAKANAHIRAGANA,
        KEY_YEN,
        KEY_HENKAN,
        KEY_MUHENKAN,  // 0x8B
        KEY_KPJPCOMMA,
        0,
        0,
        0,
        KEY_HANGEUL,
        KEY_HANJA,
        KEY_KATAKANA,
        KEY_HIRAGANA,
        KEY_ZENKAKUHANKAKU,  // 0x94
    };
    if (id < sizeof low / sizeof low[0]) return low[id];
    static const uint16_t mods[] = {KEY_LEFTCTRL,  KEY_LEFTSHIFT,  KEY_LEFTALT,  KEY_LEFTMETA,
                                    KEY_RIGHTCTRL, KEY_RIGHTSHIFT, KEY_RIGHTALT, KEY_RIGHTMETA};
    if (id >= 0xE0 && id <= 0xE7) return mods[id - 0xE0];
    return 0;
}

uint16_t consumer_code(uint32_t id) {
    switch (id) {
        case 0xB5:
            return KEY_NEXTSONG;
        case 0xB6:
            return KEY_PREVIOUSSONG;
        case 0xB7:
            return KEY_STOPCD;
        case 0xCD:
            return KEY_PLAYPAUSE;
        case 0xE2:
            return KEY_MUTE;
        case 0xE9:
            return KEY_VOLUMEUP;
        case 0xEA:
            return KEY_VOLUMEDOWN;
        default:
            return 0;
    }
}

struct Globals {
    uint32_t page = 0, size = 0, count = 0;
    int32_t lmin = 0, lmax = 0;
    uint32_t lmax_raw = 0;
    uint8_t id = 0;
};

uint32_t item_u(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v |= (uint32_t)p[i] << (8 * i);
    return v;
}
int32_t item_s(const uint8_t* p, int n) {
    uint32_t v = item_u(p, n);
    if (n == 1) return (int8_t)v;
    if (n == 2) return (int16_t)v;
    return (int32_t)v;
}

uint32_t extract(const uint8_t* r, size_t len, uint32_t off, uint32_t size) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < size && i < 32; i++) {
        uint32_t bit = off + i;
        if (bit / 8 < len && (r[bit / 8] >> (bit % 8)) & 1) v |= 1u << i;
    }
    return v;
}

}  // namespace

bool HidDecoder::parse(const uint8_t* d, size_t len, std::string* why) {
    auto fail = [&](const char* w) {
        if (why) *why = w;
        input_.clear();
        parsed_ = false;
        return false;
    };
    input_.clear();
    uses_ids_ = false;
    Globals g;
    std::vector<Globals> stack;
    std::vector<uint32_t> usages;
    uint32_t umin = 0, umax = 0;
    bool have_min = false, have_max = false;
    std::vector<uint32_t> apps;  // application usage per open collection (inherited inward)
    uint32_t total_usages = 0;
    bool any_main = false;
    size_t i = 0;
    while (i < len) {
        uint8_t b = d[i];
        if (b == 0xFE) {  // long item: size, tag, data
            if (i + 2 >= len || i + 3 + d[i + 1] > len) return fail("truncated long item");
            i += 3 + d[i + 1];
            continue;
        }
        int n = (b & 3) == 3 ? 4 : (b & 3);
        if (i + 1 + n > len) return fail("truncated item");
        const uint8_t* p = d + i + 1;
        uint8_t type = (b >> 2) & 3, tag = b >> 4;
        i += 1 + n;
        if (type == 1) {  // global
            switch (tag) {
                case 0:
                    g.page = item_u(p, n);
                    break;
                case 1:
                    g.lmin = item_s(p, n);
                    break;
                case 2:
                    g.lmax = item_s(p, n);
                    g.lmax_raw = item_u(p, n);
                    break;
                case 7:
                    g.size = item_u(p, n);
                    if (g.size > 256) return fail("report size above 256");
                    break;
                case 8:
                    if (n == 0 || item_u(p, n) == 0 || item_u(p, n) > 255) return fail("bad report id");
                    if (any_main && !uses_ids_) return fail("report id after reports without one");
                    g.id = (uint8_t)item_u(p, n);
                    uses_ids_ = true;
                    break;
                case 9:
                    g.count = item_u(p, n);
                    if (g.count > kMaxUsages) return fail("report count too large");
                    break;
                case 10:
                    if (stack.size() >= kMaxDepth) return fail("push too deep");
                    stack.push_back(g);
                    break;
                case 11:
                    if (stack.empty()) return fail("pop without push");
                    g = stack.back();
                    stack.pop_back();
                    break;
                default:
                    break;  // physical range, units: not needed for events
            }
            continue;
        }
        auto full = [&](uint32_t v, int sz) { return sz == 4 ? v : (g.page << 16) | (v & 0xFFFF); };
        if (type == 2) {  // local
            if (tag == 0) {
                if (++total_usages > kMaxUsages) return fail("too many usages");
                usages.push_back(full(item_u(p, n), n));
            } else if (tag == 1) {
                umin = full(item_u(p, n), n), have_min = true;
            } else if (tag == 2) {
                umax = full(item_u(p, n), n), have_max = true;
            }
            continue;
        }
        if (type != 0) return fail("reserved item type");
        // main items
        uint32_t data = item_u(p, n);
        if (have_min && have_max) {
            if (umax < umin || umax - umin >= kMaxUsages || total_usages + (umax - umin + 1) > kMaxUsages)
                return fail("usage range too large");
            for (uint32_t u = umin; u <= umax; u++) usages.push_back(u);
            total_usages += umax - umin + 1;
        }
        if (tag == 10) {  // collection
            if (apps.size() >= kMaxDepth) return fail("collections too deep");
            uint32_t app = apps.empty() ? 0 : apps.back();
            if (data == 1) app = usages.empty() ? 0 : usages[0];
            apps.push_back(app);
        } else if (tag == 12) {  // end collection
            if (apps.empty()) return fail("end collection without collection");
            apps.pop_back();
        } else if (tag == 8 || tag == 9 || tag == 11) {  // input, output, feature
            any_main = true;
            if (uses_ids_ && g.id == 0) return fail("report without id");
            if (tag == 8) {
                Report& rep = input_[g.id];
                uint64_t bits = (uint64_t)g.size * g.count;
                if (rep.bits + bits > kMaxReportBits) return fail("report too long");
                if (!(data & kFlagConstant) && g.size > 0 && g.count > 0 && g.size <= 32) {
                    Field f;
                    f.bit_off = rep.bits;
                    f.size = g.size;
                    f.count = g.count;
                    f.flags = data;
                    f.lmin = g.lmin;
                    // a non-negative minimum makes the maximum unsigned
                    f.lmax = g.lmin >= 0 ? (int32_t)std::min<uint32_t>(g.lmax_raw, 0x7FFFFFFF) : g.lmax;
                    f.app = apps.empty() ? 0 : apps.back();
                    f.usages = usages;
                    f.last.assign(g.count, 0);
                    rep.fields.push_back(std::move(f));
                }
                rep.bits += (uint32_t)bits;
            }
        } else {
            return fail("unknown main item");
        }
        usages.clear();
        have_min = have_max = false;
    }
    if (!apps.empty()) return fail("unbalanced collection");
    if (input_.empty()) return fail("no input report");
    parsed_ = true;
    return true;
}

void HidDecoder::key(uint16_t code, int32_t value, std::vector<HidEvent>& out) {
    bool down = value != 0;
    if (code == 0 || code >= keys_.size() || keys_[code] == down) return;
    keys_[code] = down;
    out.push_back({EV_KEY, code, down ? 1 : 0});
}

void HidDecoder::emit_usage(uint32_t usage, uint32_t app, bool relative, int32_t value,
                            std::vector<HidEvent>& out) {
    uint32_t page = usage >> 16, id = usage & 0xFFFF;
    if (page == kPageKeyboard) return key(keyboard_code(id), value, out);
    if (page == kPageConsumer) {
        if (id == 0x238) {
            if (relative && value) out.push_back({EV_REL, REL_HWHEEL, value});
            return;
        }
        return key(consumer_code(id), value, out);
    }
    if (page == kPageButton) {
        if (id == 0) return;
        bool mouse = app == ((kPageDesktop << 16) | 0x02) || app == ((kPageDesktop << 16) | 0x01);
        if (mouse && id <= 8) return key((uint16_t)(BTN_MOUSE + id - 1), value, out);
        if (!mouse && id <= 16) return key((uint16_t)(BTN_MISC + id - 1), value, out);
        return;
    }
    if (page == kPageDesktop) {
        uint16_t code;
        switch (id) {
            case 0x30:
                code = REL_X;
                break;
            case 0x31:
                code = REL_Y;
                break;
            case 0x32:
                code = REL_Z;
                break;
            case 0x38:
                code = REL_WHEEL;
                break;
            default:
                return;
        }
        if (relative) {
            if (value) out.push_back({EV_REL, code, value});  // no motion, no event
            return;
        }
        // absolute axes use the same numbers (ABS_X..ABS_Z, ABS_WHEEL)
        auto it = abs_.find(code);
        if (it != abs_.end() && it->second == value) return;
        abs_[code] = value;
        out.push_back({EV_ABS, code, value});
    }
}

std::vector<HidEvent> HidDecoder::report(const uint8_t* r, size_t len) {
    std::vector<HidEvent> out;
    if (!parsed_ || len == 0) return out;
    uint8_t id = 0;
    if (uses_ids_) {
        id = r[0];
        r++, len--;
    }
    auto it = input_.find(id);
    if (it == input_.end()) return out;
    // a short report reads as zeros past its end
    for (Field& f : it->second.fields) {
        std::vector<int32_t> v(f.count);
        for (uint32_t n = 0; n < f.count; n++) {
            uint32_t raw = extract(r, len, f.bit_off + n * f.size, f.size);
            if (f.lmin < 0 && f.size < 32 && (raw >> (f.size - 1)) & 1) raw |= ~0u << f.size;
            v[n] = (int32_t)raw;
        }
        bool relative = f.flags & kFlagRelative;
        if (f.flags & kFlagVariable) {
            for (uint32_t n = 0; n < f.count; n++) {
                if (f.usages.empty()) break;
                uint32_t u = f.usages[std::min<size_t>(n, f.usages.size() - 1)];
                emit_usage(u, f.app, relative, v[n], out);
            }
            f.last = v;
            continue;
        }
        // array: each value selects a usage; keys come and go between reports
        auto usage_of = [&](int32_t val, uint32_t* u) {
            if (val < f.lmin || val > f.lmax) return false;
            uint64_t k = (uint64_t)((int64_t)val - f.lmin);
            if (k >= f.usages.size()) return false;
            *u = f.usages[k];
            return *u != 0 && (*u & 0xFFFF) != 0;
        };
        bool rollover = false;
        for (int32_t val : v) {
            uint32_t u;
            if (usage_of(val, &u) && u == ((kPageKeyboard << 16) | 0x01)) rollover = true;
        }
        if (rollover) continue;  // too many keys down: the report says nothing new
        for (uint32_t n = 0; n < f.count; n++) {
            uint32_t u;
            if (usage_of(f.last[n], &u) && std::find(v.begin(), v.end(), f.last[n]) == v.end())
                emit_usage(u, f.app, false, 0, out);
            if (usage_of(v[n], &u) && std::find(f.last.begin(), f.last.end(), v[n]) == f.last.end())
                emit_usage(u, f.app, false, 1, out);
        }
        f.last = v;
    }
    if (!out.empty()) out.push_back({EV_SYN, SYN_REPORT, 0});
    return out;
}

}  // namespace platform_internal
