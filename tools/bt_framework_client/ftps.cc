#include "ftps.h"

#include <strings.h>

#include <cctype>
#include <cstring>

namespace fwc::ftps {

namespace {

using xfer::FieldDef;
using xfer::Kind;

const char* const kOps[] = {"list",  "put",   "get",  "delete", "rmdir",
                            "chdir", "mkdir", "copy", "move",   "perms"};

const char* op_of(uint64_t v) {
    return op_name(v);
}

const char* length_of(uint64_t v) {
    return v == 0xFFFFFFFFu ? "none" : nullptr;
}

struct Event {
    uint16_t id;
    const char* name;
    std::vector<FieldDef> layout;
};

const std::vector<FieldDef> kCompletion = {
    {"path", Kind::kText, 550}, {"status", Kind::kNum, 1}, {"", Kind::kZero, 1}};

const Event kEvents[] = {
    {0x11CA, "ENABLE_EVT", {}},
    {0x11CB, "DISABLE_EVT", {}},
    {0x11CC, "OPEN_EVT", {{"addr", Kind::kAddr}}},
    {0x11CD, "CLOSE_EVT", {}},
    {0x11CE, "AUTH_EVT", {}},
    {kAccessEvt,
     "ACCESS_EVT",
     {{"op", Kind::kNum, 1, op_of},
      {"", Kind::kZero, 1},
      {"length", Kind::kNum, 4},
      {"addr", Kind::kAddr},
      {"name", Kind::kText, 32},
      {"path", Kind::kTextRest}}},
    {0x11D0,
     "FILE_TRANSFER_IN_PRGS_CMPL_EVT",
     {{"length", Kind::kNum, 4, length_of}, {"total", Kind::kNum, 4}}},
    {0x11D1, "OPER_PUT_CMPL_EVT", kCompletion},
    {0x11D2, "OPER_GET_CMPL_EVT", kCompletion},
    {0x11D3, "OPER_DEL_CMPL_EVT", kCompletion},
};

const Event* event(uint16_t id) {
    for (auto& e : kEvents)
        if (e.id == id) return &e;
    return nullptr;
}

struct Command {
    const char* step;
    uint16_t id;
};
const Command kCommands[] = {{"ftps-enable", 0x1143},
                             {"ftps-disable", 0x1144},
                             {"ftps-close", 0x1145},
                             {"ftps-auth-rsp", 0x1146},
                             {"ftps-access", kAccessRsp}};

std::string upper(std::string s) {
    for (auto& c : s) c = char(toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string joined(const std::vector<std::string>& w, size_t from) {
    std::string s;
    for (size_t i = from; i < w.size(); i++) s += (i > from ? " " : "") + w[i];
    return s;
}

}  // namespace

uint16_t command_of_step(const std::string& step) {
    for (auto& c : kCommands)
        if (step == c.step) return c.id;
    return 0;
}

bool encode(const std::string& step, const std::vector<std::string>& args, uint16_t* id, Bytes* payload,
            std::string* err) {
    uint16_t c = command_of_step(step);
    if (!c) return *err = "unknown step " + step, false;
    payload->clear();
    if (c != kAccessRsp) {
        if (!args.empty()) return *err = "usage: " + step + " NAME", false;
        *id = c;
        return true;
    }
    const char* usage = "usage: ftps-access NAME OP grant|refuse|ACCESS [PATH...]";
    if (args.size() < 2) return *err = usage, false;
    int op = op_by_name(args[0]);
    if (op < 0) return *err = "unknown operation " + args[0] + "; " + usage, false;
    uint64_t access;
    if (args[1] == "grant") {
        access = 1;
    } else if (args[1] == "refuse") {
        access = 0;
    } else if (!parse_num(args[1], &access) || access > 0xFF) {
        return *err = "bad access " + args[1] + "; " + usage, false;
    }
    std::string path = joined(args, 2);
    // The whole frame must stay within the socket protocol's limit.
    if (kPathAt + path.size() + 1 > FrameReader::kMaxLen - 2)
        return *err = "path too long for one frame", false;
    *payload = access_rsp(uint8_t(op), uint8_t(access), path);
    *id = c;
    return true;
}

const char* event_name(uint16_t id) {
    const Event* e = event(id);
    return e ? e->name : nullptr;
}

int event_by_name(const std::string& name) {
    uint64_t v;
    if (parse_num(name, &v)) return v <= 0xFFFF && event(uint16_t(v)) ? int(v) : -1;
    std::string n = upper(name);
    if (n.rfind("VMKIF_FTPS_", 0) == 0) n = n.substr(11);
    if (n == "PROGRESS") return 0x11D0;
    for (auto& e : kEvents)
        if (n == e.name || n + "_EVT" == e.name) return e.id;
    return -1;
}

bool decode(uint16_t id, const Bytes& p, dm::Signal* out) {
    const Event* e = event(id);
    if (!e) return false;
    xfer::decode_as(id, e->name, e->layout, p, out);
    return true;
}

std::string format(const dm::Signal& s) {
    return xfer::format(s, true);
}

int op_by_name(const std::string& s) {
    uint64_t v;
    if (parse_num(s, &v)) return v <= 0xFF ? int(v) : -1;
    for (size_t i = 0; i < sizeof kOps / sizeof kOps[0]; i++)
        if (strcasecmp(s.c_str(), kOps[i]) == 0) return int(i);
    return -1;
}

const char* op_name(uint64_t op) {
    return op < sizeof kOps / sizeof kOps[0] ? kOps[op] : nullptr;
}

Bytes access_rsp(uint8_t op, uint8_t access, const std::string& path) {
    Bytes b = {op, access};
    b.resize(kPathAt, 0);
    b.insert(b.end(), path.begin(), path.end());
    b.push_back(0);
    return b;
}

bool answer(const Bytes& ev, const xfer::Policy& p, Bytes* rsp, std::string* err) {
    if (ev.size() <= kPathAt)
        return *err = "an access event of " + std::to_string(ev.size()) + " bytes has no path", false;
    std::string path;
    for (size_t i = kPathAt; i < ev.size() && ev[i]; i++) path += char(ev[i]);
    if (p.kind == xfer::Policy::Kind::kPath) path = p.path;
    *rsp = access_rsp(ev[0], xfer::access_value(p, 1, 0), path);
    return true;
}

}  // namespace fwc::ftps
