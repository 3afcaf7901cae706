#include "opp.h"

#include <strings.h>

#include <cctype>

namespace fwc::opp {

namespace {

using xfer::FieldDef;
using xfer::Kind;

struct Method {
    const char* step;
    uint16_t id;
    const char* name;
    const char* usage;
};

const Method kMethods[] = {
    {"opc-enable", 27, "OPC_ENABLE", "opc-enable NAME"},
    {"opc-close", 28, "OPC_CLOSE", "opc-close NAME"},
    {"ops-close", 29, "OPS_CLOSE", "ops-close NAME"},
    {"opc-push", 30, "OPC_PUSH_OBJECT", "opc-push NAME ADDR [PATH...]"},
    {"opc-pull", 31, "OPC_PULL_VCARD", "opc-pull NAME ADDR"},
    {"opc-exchange", 32, "OPC_EXCH_VCARD", "opc-exchange NAME ADDR"},
    {"op-grant", kGrantAccess, "OP_GRANT_ACCESS",
     "op-grant NAME push|pull|OP grant|refuse|unsupported|ACCESS [PATH...]"},
    {"op-set-owner-card", 34, "OP_SET_OWNER_VCARD", "op-set-owner-card NAME [PATH...]"},
    {"op-set-exchange-folder", 35, "OP_SET_EXCHANGE_FOLDER", "op-set-exchange-folder NAME [PATH...]"},
};

const char* op_of(uint64_t v) {
    return v == 1 ? "push" : v == 2 ? "pull" : nullptr;
}

// Object formats as the daemon numbers them (by the file's extension).
const char* format_of(uint64_t v) {
    switch (v) {
        case 1:
            return "vcard21";
        case 2:
            return "vcard30";
        case 3:
            return "vcal10";
        case 4:
            return "ical20";
        case 5:
            return "vnote";
        case 6:
            return "vmsg";
        case 0xFF:
            return "other";
        default:
            return nullptr;
    }
}

struct Sig {
    uint16_t id;
    const char* name;
    std::vector<FieldDef> layout;
};

const std::vector<FieldDef> kProgress = {{"size", Kind::kNum, 4}, {"bytes", Kind::kNum, 4}};

const Sig kSignals[] = {
    {65, "OPC_ENABLE", {}},
    {66, "OPC_OPEN", {}},
    {67, "OPC_PROGRESS", kProgress},
    {68, "OPC_OBJECT_RECEIVED", {{"status", Kind::kNum, 1}, {"path", Kind::kText, kPathLen}}},
    {69, "OPC_OBJECT_PUSHED", {{"status", Kind::kNum, 1}, {"path", Kind::kText, kPathLen}}},
    {70, "OPC_CLOSE", {{"status", Kind::kNum, 1}}},
    {71, "OPS_PROGRESS", kProgress},
    {72, "OPS_OBJECT_RECEIVED", {{"format", Kind::kNum, 1, format_of}, {"path", Kind::kText, kPathLen}}},
    {73, "OPS_OPEN", {}},
    {kAccessRequest,
     "OPS_ACCESS_REQUEST",
     {{"name", Kind::kText, 248},
      {"addr", Kind::kText, 18},
      {"op", Kind::kNum, 1, op_of},
      {"format", Kind::kNum, 1, format_of},
      {"path", Kind::kText, kPathLen},
      {"size", Kind::kNum, 4}}},
    {75, "OPS_CLOSE", {}},
    {76, "OP_CREATE_VCARD", {{"result", Kind::kNum, 1}, {"path", Kind::kText, kPathLen}}},
    {77, "OP_OWNER_VCARD_NOT_SET", {{"path", Kind::kText, kPathLen}}},
    {78,
     "OP_STORE_VCARD",
     {{"result", Kind::kNum, 2},
      {"path", Kind::kText, kPathLen},
      {"contact", Kind::kText, 30},
      {"row", Kind::kNum, 2}}},
};

constexpr size_t kOpAt = 266, kPathAt = 268;

const Method* method(const std::string& step) {
    return xfer::method_entry(kMethods, step);
}

const Sig* sig(uint16_t id) {
    for (auto& s : kSignals)
        if (s.id == id) return &s;
    return nullptr;
}

std::string joined(const std::vector<std::string>& w, size_t from) {
    std::string s;
    for (size_t i = from; i < w.size(); i++) s += (i > from ? " " : "") + w[i];
    return s;
}

void put_text(Bytes& b, const std::string& t) {
    b.insert(b.end(), t.begin(), t.end());
    b.push_back(0);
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
    uint8_t addr[6];
    switch (m->id) {
        case 27:
        case 28:
        case 29:
            if (!a.empty()) return *err = usage, false;
            break;
        case 30:
        case 31:
        case 32:
            if (a.empty() || (m->id != 30 && a.size() != 1)) return *err = usage, false;
            if (!dm::parse_addr(a[0], addr)) return *err = "bad address " + a[0], false;
            p->assign(addr, addr + 6);
            if (m->id == 30) put_text(*p, joined(a, 1));
            break;
        case kGrantAccess: {
            if (a.size() < 2) return *err = usage, false;
            int op = op_by_name(a[0]);
            if (op < 0) return *err = "unknown operation " + a[0] + "; " + usage, false;
            uint64_t access;
            if (a[1] == "grant") {
                access = 0;
            } else if (a[1] == "refuse") {
                access = 1;
            } else if (a[1] == "unsupported") {
                access = 2;
            } else if (!parse_num(a[1], &access) || access > 0xFF) {
                return *err = "bad access " + a[1] + "; " + usage, false;
            }
            std::string path = joined(a, 2);
            // A path may fill the field whole, without its NUL, to try the daemon's check.
            if (path.size() > kPathLen)
                return *err = "a path is at most " + std::to_string(kPathLen) + " bytes", false;
            *p = grant_payload(uint8_t(op), uint8_t(access), path);
            break;
        }
        default:  // 34, 35: a text, which may be empty to try the refusal
            put_text(*p, joined(a, 0));
            if (p->size() > FrameReader::kMaxLen - 6) return *err = "path too long for one frame", false;
            break;
    }
    *id = m->id;
    return true;
}

const char* signal_name(uint16_t id) {
    const Sig* s = sig(id);
    return s ? s->name : nullptr;
}

int signal_by_name(const std::string& name) {
    uint64_t v;
    if (parse_num(name, &v)) return v <= 0xFFFF && sig(uint16_t(v)) ? int(v) : -1;
    std::string n = name;
    for (auto& c : n) c = c == '-' ? '_' : char(toupper(static_cast<unsigned char>(c)));
    if (n.rfind("DTUN_SIG_", 0) == 0) n = n.substr(9);
    for (auto& s : kSignals)
        if (n == s.name) return s.id;
    return -1;
}

bool decode_signal(uint16_t id, const Bytes& body, dm::Signal* out) {
    const Sig* s = sig(id);
    if (!s) return false;
    xfer::decode_as(id, s->name, s->layout, body, out);
    return true;
}

std::string format_signal(const dm::Signal& s) {
    return xfer::format(s, false);
}

int op_by_name(const std::string& s) {
    uint64_t v;
    if (parse_num(s, &v)) return v <= 0xFF ? int(v) : -1;
    if (strcasecmp(s.c_str(), "push") == 0) return 1;
    if (strcasecmp(s.c_str(), "pull") == 0) return 2;
    return -1;
}

Bytes grant_payload(uint8_t op, uint8_t access, const std::string& path) {
    Bytes b = {op, access};
    xfer::put_chars(b, path, kPathLen);
    return b;
}

bool answer(const Bytes& req, const xfer::Policy& p, Bytes* payload, std::string* err) {
    if (req.size() < kPathAt + kPathLen)
        return *err = "an access request of " + std::to_string(req.size()) + " bytes has no path", false;
    std::string path;
    for (size_t i = kPathAt; i < kPathAt + kPathLen && req[i]; i++) path += char(req[i]);
    if (p.kind == xfer::Policy::Kind::kPath) path = p.path.substr(0, kPathLen);
    *payload = grant_payload(req[kOpAt], xfer::access_value(p, 0, 1), path);
    return true;
}

}  // namespace fwc::opp
