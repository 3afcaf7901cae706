#include "ag.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "dm.h"

namespace fwc::ag {

namespace {

// Ids of the control frames the gateway and SCO subsystems use.
constexpr uint16_t kConnectReq = 0x1005, kConnectRsp = 0x1006, kConnectInd = 0x1007, kDisconnectReq = 0x1008,
                   kDisconnectRsp = 0x1009, kDisconnectInd = 0x100A, kListenReq = 0x100B,
                   kConnectIndAck = 0x1012, kSlcEstablished = 0x1014;

void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// The daemon takes most addresses least significant byte first ("reversed").
void put_addr_reversed(Bytes& b, const uint8_t a[6]) {
    for (int i = 5; i >= 0; i--) b.push_back(a[i]);
}

struct Words {
    std::vector<std::string> w;
    uint32_t timeout = 0;
    std::string* err;
    bool fail(const std::string& e) {
        *err = e;
        return false;
    }
    bool addr(size_t i, uint8_t a[6]) {
        if (i >= w.size() || !dm::parse_addr(w[i], a))
            return fail("bad address " + (i < w.size() ? w[i] : ""));
        return true;
    }
    bool u16(size_t i, uint16_t* v, const char* what) {
        uint64_t x;
        if (i >= w.size() || !parse_num(w[i], &x) || x > 0xFFFF)
            return fail(std::string("bad ") + what + " " + (i < w.size() ? w[i] : ""));
        *v = uint16_t(x);
        return true;
    }
    bool count(size_t lo, size_t hi, const char* usage) {
        if (w.size() < lo || w.size() > hi) return fail(std::string("usage: ") + usage);
        return true;
    }
};

bool is_number(const std::string& s) {
    uint64_t v;
    return parse_num(s, &v);
}

}  // namespace

bool is_step(const std::string& s) {
    static const char* const steps[] = {
        "ag-listen",      "ag-connect",    "ag-wait-connect",    "ag-ack",     "ag-accept",
        "ag-slc",         "ag-disconnect", "ag-wait-disconnect", "sco-listen", "sco-connect",
        "sco-disconnect", "sco-wait-up",   "sco-wait-down",      "ag-send",    "ag-expect"};
    for (const char* x : steps)
        if (s == x) return true;
    return false;
}

bool plan(const std::string& step, const std::vector<std::string>& args, Plan* p, std::string* err) {
    Words a{args, 0, err};
    *p = Plan();
    p->sub = step.rfind("sco-", 0) == 0 ? kSubSco : kSubAg;
    // A last "timeout=MS" word sets the waits' time-out.
    if (!a.w.empty() && a.w.back().rfind("timeout=", 0) == 0) {
        uint64_t ms;
        if (!parse_num(a.w.back().substr(8), &ms) || ms > 3600000) return a.fail("bad " + a.w.back());
        p->timeout_ms = uint32_t(ms);
        a.w.pop_back();
    }
    uint8_t addr[6];
    uint16_t ch = 0;
    if (step == "ag-listen") {
        if (!a.count(1, 1, "ag-listen NAME CHANNEL") || !a.u16(0, &ch, "channel")) return false;
        p->send = true;
        p->id = kListenReq;
        p->payload.assign(6, 0);
        put16(p->payload, ch);
    } else if (step == "ag-connect") {
        // ag-connect NAME ADDR CHANNEL [STATUS] [DATA]
        if (!a.count(2, 4, "ag-connect NAME ADDR CHANNEL [STATUS] [DATA]") || !a.addr(0, addr) ||
            !a.u16(1, &ch, "channel"))
            return false;
        uint16_t status = 0;
        size_t i = 2;
        if (i < a.w.size() && is_number(a.w[i]) && !a.u16(i++, &status, "status")) return false;
        if (i < a.w.size()) {
            if (status != 0) return a.fail("a refused connection has no data channel");
            p->data = Plan::Data::kConnect;
            p->data_name = a.w[i++];
            p->data_port = uint16_t(kAgBasePort + ch);
        }
        if (i != a.w.size()) return a.fail("usage: ag-connect NAME ADDR CHANNEL [STATUS] [DATA]");
        p->send = true;
        p->id = kConnectReq;
        put_addr_reversed(p->payload, addr);
        put16(p->payload, ch);
        p->wait_id = kConnectRsp;
        put16(p->wait_payload, status);
        put16(p->wait_payload, 0);
    } else if (step == "ag-wait-connect" || step == "ag-ack" || step == "ag-accept") {
        bool data = step != "ag-wait-connect";
        const char* usage =
            data ? "ag-ack|ag-accept NAME ADDR CHANNEL DATA" : "ag-wait-connect NAME ADDR CHANNEL";
        if (!a.count(data ? 3 : 2, data ? 3 : 2, usage) || !a.addr(0, addr) || !a.u16(1, &ch, "channel"))
            return false;
        if (data && is_number(a.w[2])) return a.fail("a data channel name is not a number");
        Bytes ind(addr, addr + 6);  // the indication carries the address as it is
        put16(ind, ch);
        if (step != "ag-ack") {
            p->wait_ind = true;
            p->ind_id = kConnectInd;
            p->ind_payload = ind;
        }
        if (data) {
            p->send = true;
            p->id = kConnectIndAck;
            p->payload = ind;
            p->data = Plan::Data::kListenAccept;
            p->data_name = a.w[2];
            p->data_port = uint16_t(kAgBasePort + ch);
        }
    } else if (step == "ag-slc") {
        if (!a.count(1, 1, "ag-slc NAME ADDR") || !a.addr(0, addr)) return false;
        p->send = true;
        p->id = kSlcEstablished;
        put_addr_reversed(p->payload, addr);
    } else if (step == "ag-disconnect") {
        if (!a.count(1, 1, "ag-disconnect NAME ADDR") || !a.addr(0, addr)) return false;
        p->send = true;
        p->id = kDisconnectReq;
        p->payload = {0, 0};
        put_addr_reversed(p->payload, addr);
        p->wait_id = kDisconnectRsp;
        p->wait_payload = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
    } else if (step == "ag-wait-disconnect") {
        if (!a.count(0, 0, "ag-wait-disconnect NAME")) return false;
        p->wait_id = kDisconnectInd;
        p->wait_payload = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
    } else if (step == "sco-listen") {
        if (!a.count(0, 0, "sco-listen NAME")) return false;
        p->send = true;
        p->id = kListenReq;
        p->payload.assign(8, 0);
    } else if (step == "sco-connect") {
        if (!a.count(1, 2, "sco-connect NAME ADDR [CHANNEL]") || !a.addr(0, addr)) return false;
        ch = 30;
        if (a.w.size() > 1 && !a.u16(1, &ch, "channel")) return false;
        p->send = true;
        p->id = kConnectReq;
        put_addr_reversed(p->payload, addr);
        put16(p->payload, ch);
        p->wait_id = kConnectRsp;
    } else if (step == "sco-disconnect") {
        if (!a.count(0, 0, "sco-disconnect NAME")) return false;
        p->send = true;
        p->id = kDisconnectReq;
        p->wait_id = kDisconnectInd;
    } else if (step == "sco-wait-up" || step == "sco-wait-down") {
        if (!a.count(0, 0, "sco-wait-up|sco-wait-down NAME")) return false;
        p->wait_id = step == "sco-wait-up" ? kConnectRsp : kDisconnectInd;
    } else {
        return a.fail("unknown step " + step);
    }
    return true;
}

bool unescape(const std::string& t, Bytes* out, std::string* err) {
    out->clear();
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i] != '\\') {
            out->push_back(uint8_t(t[i]));
            continue;
        }
        if (++i == t.size()) return *err = "a lone \\ at the end", false;
        char c = t[i];
        if (c == 'r') {
            out->push_back('\r');
        } else if (c == 'n') {
            out->push_back('\n');
        } else if (c == 't') {
            out->push_back('\t');
        } else if (c == '\\') {
            out->push_back('\\');
        } else if (c == 'x' && i + 2 < t.size() && isxdigit(static_cast<unsigned char>(t[i + 1])) &&
                   isxdigit(static_cast<unsigned char>(t[i + 2]))) {
            out->push_back(uint8_t(std::stoi(t.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            return *err = std::string("bad escape \\") + c, false;
        }
    }
    return true;
}

std::string describe(const Frame& f, uint16_t sub) {
    const Bytes& p = f.payload;
    char b[96];
    auto u16 = [&](size_t o) { return unsigned(p[o] | p[o + 1] << 8); };
    const char* side = sub == kSubSco ? "sco" : "ag";
    if (f.id == kConnectInd && p.size() == 8) {
        snprintf(b, sizeof b, "%s CONNECT_IND addr=%s channel=%u", side, dm::addr_str(p.data()).c_str(),
                 u16(6));
    } else if (f.id == kConnectRsp && p.size() == 4) {
        snprintf(b, sizeof b, "%s CONNECT_RSP status=%u", side, u16(0));
    } else if (f.id == kConnectRsp && p.empty()) {
        snprintf(b, sizeof b, "%s CONNECT_RSP", side);
    } else if ((f.id == kDisconnectRsp || f.id == kDisconnectInd) && p.size() >= 2) {
        snprintf(b, sizeof b, "%s %s channel=0x%04X", side,
                 f.id == kDisconnectRsp ? "DISCONNECT_RSP" : "DISCONNECT_IND", u16(0));
    } else if (f.id == kDisconnectInd && p.empty()) {
        snprintf(b, sizeof b, "%s DISCONNECT_IND", side);
    } else {
        snprintf(b, sizeof b, "%s 0x%04X with %zu payload bytes", side, f.id, p.size());
    }
    return b;
}

}  // namespace fwc::ag
