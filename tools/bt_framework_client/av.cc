#include "av.h"

#include <cctype>

#include "xfer.h"

namespace fwc::av {

namespace {

using xfer::FieldDef;
using xfer::Kind;

struct Method {
    const char* step;
    uint16_t id;
    const char* name;
    const char* usage;
    int64_t action;  // method 26's value, -1 when it comes from the words
};

const Method kMethods[] = {
    {"av-open", 24, "AM_AV_OPEN", "av-open NAME ADDR", -1},
    {"av-disc", 25, "AM_AV_DISC", "av-disc NAME ADDR", -1},
    {"av-start", 26, "AM_AV_STARTSTOP", "av-start NAME", 0},
    {"av-stop", 26, "AM_AV_STARTSTOP", "av-stop NAME", 1},
    {"av-suspend", 26, "AM_AV_STARTSTOP", "av-suspend NAME", 2},
    {"av-startstop", 26, "AM_AV_STARTSTOP", "av-startstop NAME VALUE", -1},
};

const char* event_of(uint64_t v) {
    switch (v) {
        case 2:
            return "open";
        case 3:
            return "close";
        case 4:
            return "start";
        case 15:
            return "suspend";
        default:
            return nullptr;
    }
}

const std::vector<FieldDef> kEventLayout = {{"addr", Kind::kAddr, 6},
                                            {"event", Kind::kNum, 1, event_of},
                                            {"status", Kind::kNum, 1},
                                            {"path", Kind::kText, 32}};

const Method* method(const std::string& step) {
    return xfer::method_entry(kMethods, step);
}

}  // namespace

uint16_t method_of_step(const std::string& step) {
    return xfer::method_id(kMethods, step);
}

const char* method_name(uint16_t id) {
    return xfer::method_name_in(kMethods, id);
}

bool encode(const std::string& step, const std::vector<std::string>& a, uint16_t* id, Bytes* p,
            std::string* err) {
    const Method* m = method(step);
    if (!m) return *err = "unknown step " + step, false;
    std::string usage = std::string("usage: ") + m->usage;
    p->clear();
    if (m->id != 26) {
        uint8_t addr[6];
        if (a.size() != 1) return *err = usage, false;
        if (!dm::parse_addr(a[0], addr)) return *err = "bad address " + a[0], false;
        p->assign(addr, addr + 6);
    } else if (m->action >= 0) {
        if (!a.empty()) return *err = usage, false;
        xfer::put32(*p, uint32_t(m->action));
    } else {
        // Any 32-bit value goes out, to try the ones the daemon ignores.
        uint64_t v;
        if (a.size() != 1) return *err = usage, false;
        if (!parse_num(a[0], &v) || v > 0xFFFFFFFFu) return *err = "bad value " + a[0], false;
        xfer::put32(*p, uint32_t(v));
    }
    *id = m->id;
    return true;
}

const char* signal_name(uint16_t id) {
    return id == kEventSignal ? "AM_AV_EVENT" : nullptr;
}

int signal_by_name(const std::string& name) {
    uint64_t v;
    if (parse_num(name, &v)) return v == kEventSignal ? kEventSignal : -1;
    std::string n = name;
    for (auto& c : n) c = c == '-' ? '_' : char(toupper(static_cast<unsigned char>(c)));
    if (n.rfind("DTUN_SIG_", 0) == 0) n = n.substr(9);
    return n == "AM_AV_EVENT" || n == "AV_EVENT" ? kEventSignal : -1;
}

bool decode_signal(uint16_t id, const Bytes& body, dm::Signal* out) {
    if (id != kEventSignal) return false;
    xfer::decode_as(id, signal_name(id), kEventLayout, body, out);
    return true;
}

std::string format_signal(const dm::Signal& s) {
    return xfer::format(s, false);
}

}  // namespace fwc::av
