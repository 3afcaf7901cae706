#include "fm.h"

#include <cstdio>
#include <cstring>

namespace fwc::fm {

namespace {

// A command: its step, id, and the payload fields in order (width in bytes).
struct Command {
    const char* step;
    uint16_t id;
    const char* usage;
    std::vector<int> widths;  // one argument per field; empty: no payload
    int optional = 0;         // trailing arguments that default to 0
};

const Command kCommands[] = {
    {"fm-enable", 0x110A, "fm-enable NAME FUNCTION_MASK", {1}},
    {"fm-disable", 0x110B, "fm-disable NAME", {}},
    {"fm-tune", 0x110C, "fm-tune NAME FREQ_10KHZ", {2}},
    {"fm-mute", 0x110D, "fm-mute NAME 0|1", {1}},
    {"fm-search", 0x110E, "fm-search NAME MODE RSSI [COND_TYPE COND_VALUE]", {4, 4, 4, 4}, 2},
    {"fm-search-abort", 0x110F, "fm-search-abort NAME", {}},
    {"fm-rds-mode", 0x1110, "fm-rds-mode NAME RDS_ON AF_ON", {1, 1}},
    {"fm-rds-type", 0x1111, "fm-rds-type NAME 0|1 (RDS, RBDS)", {4}},
    {"fm-audio-mode", 0x1113, "fm-audio-mode NAME MODE", {1}},
    {"fm-audio-path", 0x1114, "fm-audio-path NAME PATH", {4}},
    {"fm-scan-step", 0x1115, "fm-scan-step NAME STEP", {1}},
    {"fm-region", 0x1116, "fm-region NAME REGION", {1}},
    {"fm-deemphasis", 0x1117, "fm-deemphasis NAME VALUE", {1}},
    {"fm-nfl", 0x1118, "fm-nfl NAME LEVEL", {1}},
    {"fm-audio-quality", 0x1119, "fm-audio-quality NAME 0|1", {1}},
    {"fm-signal-notification", 0x111A, "fm-signal-notification NAME SETTING", {4}},
    {"fm-volume", 0x111C, "fm-volume NAME VOLUME", {2}},
};

// An answer field: its width (1, 2 or 4 bytes, little-endian) or 65 for the RDS text.
struct FieldDef {
    const char* key;
    int width;
};
struct Answer {
    uint16_t id;
    const char* name;
    std::vector<FieldDef> fields;
};

const Answer kAnswers[] = {
    {0x110A, "ENABLE", {{"status", 4}}},
    {0x110B, "DISABLE", {{"status", 4}}},
    {0x110C, "TUNE", {{"status", 4}, {"rssi", 4}, {"freq", 4}}},
    {0x110D, "MUTE", {{"status", 4}, {"mute", 1}}},
    {0x110E, "SEARCH", {{"rssi", 4}, {"freq", 4}}},
    {0x1110, "SET_RDS_MODE", {{"status", 4}, {"rds", 1}, {"af", 1}}},
    {0x1111, "SET_RDS_RBDS", {{"status", 4}, {"type", 4}}},
    {0x1112, "RDS_UPDATE", {{"status", 4}, {"type", 4}, {"value", 4}, {"text", 65}}},
    {0x1113, "AUDIO_MODE", {{"status", 4}, {"mode", 4}}},
    {0x1114, "AUDIO_PATH", {{"status", 4}, {"path", 4}}},
    {0x1115, "SCAN_STEP", {{"step", 4}}},
    {0x1116, "SET_REGION", {{"status", 4}, {"region", 4}}},
    {0x1117, "CONFIGURE_DEEMPHASIS", {{"status", 4}, {"value", 4}}},
    {0x1118, "ESTIMATE_NFL", {{"nfl", 4}}},
    {0x1119, "GET_AUDIO_QUALITY", {{"status", 4}, {"rssi", 4}, {"audio", 4}}},
    {0x111B, "AF_JMP_EVT", {{"status", 4}, {"freq", 4}, {"rssi", 4}}},
    {0x111D, "SET_VOLUME_EVT", {{"status", 4}, {"volume", 4}}},
    {0x111E, "SEARCH_CMPL_EVT", {{"status", 4}, {"rssi", 4}, {"freq", 4}}},
};

const Command* command(const std::string& step) {
    for (auto& c : kCommands)
        if (step == c.step) return &c;
    return nullptr;
}

const Answer* answer(uint16_t id) {
    for (auto& a : kAnswers)
        if (a.id == id) return &a;
    return nullptr;
}

}  // namespace

uint16_t command_of_step(const std::string& step) {
    const Command* c = command(step);
    return c ? c->id : 0;
}

bool encode(const std::string& step, const std::vector<std::string>& args, uint16_t* id, Bytes* payload,
            std::string* err) {
    const Command* c = command(step);
    if (!c) {
        *err = "unknown step " + step;
        return false;
    }
    size_t want = c->widths.size();
    if (args.size() > want || args.size() + size_t(c->optional) < want) {
        *err = std::string("usage: ") + c->usage;
        return false;
    }
    payload->clear();
    for (size_t i = 0; i < want; i++) {
        int64_t v = 0;
        int w = c->widths[i];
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

const char* message_name(uint16_t id) {
    const Answer* a = answer(id);
    return a ? a->name : nullptr;
}

int message_by_name(const std::string& name) {
    std::string n = name;
    if (n.rfind("VMKIF_FM_", 0) == 0) n = n.substr(9);
    for (auto& a : kAnswers)
        if (n == a.name) return a.id;
    int64_t v;
    if (dm::parse_int(name, &v) && v >= 0 && v <= 0xFFFF && answer(uint16_t(v))) return int(v);
    return -1;
}

bool decode(uint16_t id, const Bytes& p, dm::Signal* out) {
    const Answer* a = answer(id);
    if (!a) return false;
    *out = dm::Signal();
    out->id = id;
    out->name = a->name;
    size_t off = 0;
    for (auto& f : a->fields) {
        size_t w = size_t(f.width);
        dm::Field x;
        x.key = f.key;
        if (off + w > p.size()) {
            dm::Field s;
            s.key = "short";
            s.value = std::to_string(p.size());
            s.number = true;
            s.num = int64_t(p.size());
            out->fields.push_back(s);
            return true;
        }
        if (w == 65) {
            std::string raw;
            for (size_t i = off; i < off + w && p[i]; i++) raw += char(p[i]);
            x.raw = raw;
            x.value = dm::quote(raw);
            x.text = true;
        } else {
            uint64_t v = 0;
            for (size_t i = 0; i < w; i++) v |= uint64_t(p[off + i]) << (8 * i);
            x.value = std::to_string(v);
            x.number = true;
            x.num = int64_t(v);
        }
        out->fields.push_back(x);
        off += w;
    }
    if (off < p.size()) {
        dm::Field e;
        e.key = "extra";
        e.value = std::to_string(p.size() - off);
        e.number = true;
        e.num = int64_t(p.size() - off);
        out->fields.push_back(e);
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

}  // namespace fwc::fm
