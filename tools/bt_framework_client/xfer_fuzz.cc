// File transfer server events and object push signals from the daemon: decoding, printing,
// matching their own fields, and the answers the policies build from access requests; and
// the same bytes as the words of a step and of a policy.
#include <cstddef>
#include <cstdint>

#include "ftps.h"
#include "opp.h"
#include "xfer.h"

namespace {

void words(const uint8_t* data, size_t size, bool is_ftps) {
    static const char* const steps[] = {
        "ftps-access", "ftps-enable", "opc-push",          "op-grant",
        "opc-pull",    "ops-close",   "op-set-owner-card", "op-set-exchange-folder"};
    std::vector<std::string> w(1);
    for (size_t i = 2; i < size; i++) {
        if (data[i] == ' ') {
            w.emplace_back();
        } else {
            w.back() += char(data[i]);
        }
    }
    unsigned k = data[1] % 8;
    uint16_t id;
    fwc::Bytes out;
    std::string err;
    bool ok = k < 2 ? fwc::ftps::encode(steps[k], w, &id, &out, &err)
                    : fwc::opp::encode(steps[k], w, &id, &out, &err);
    if (ok && out.size() > fwc::FrameReader::kMaxLen) __builtin_trap();
    if (!ok && err.empty()) __builtin_trap();
    int op;
    fwc::xfer::Policy p;
    (void)fwc::xfer::parse_policy(w, is_ftps ? fwc::ftps::op_by_name : fwc::opp::op_by_name, &op, &p, &err);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    fwc::Bytes payload(data + 2, data + size);
    bool is_ftps = data[0] & 1;
    words(data, size, is_ftps);
    fwc::dm::Signal s;
    // FTPS events 0x11CA..0x11D3 and a few ids around; object push signals 65..78 and around.
    uint16_t id = is_ftps ? uint16_t(0x11C8 + data[1] % 14) : uint16_t(63 + data[1] % 18);
    bool known = is_ftps ? fwc::ftps::decode(id, payload, &s) : fwc::opp::decode_signal(id, payload, &s);
    if (!known) return 0;
    std::string line = is_ftps ? fwc::ftps::format(s) : fwc::opp::format_signal(s);
    if (line.empty()) __builtin_trap();
    std::vector<fwc::dm::Match> plain;
    for (auto& f : s.fields)
        if (!f.text) plain.push_back({f.key, '=', f.value});
    if (!fwc::dm::matches(s, plain)) __builtin_trap();
    // Every policy answers an access request of any length, or says why not.
    fwc::xfer::Policy p;
    p.kind = fwc::xfer::Policy::Kind(data[0] >> 1 & 3);
    p.value = data[0];
    p.path = "/sdcard/x";
    fwc::Bytes rsp;
    std::string err;
    bool ok = is_ftps ? fwc::ftps::answer(payload, p, &rsp, &err) : fwc::opp::answer(payload, p, &rsp, &err);
    if (ok && rsp.size() < 2) __builtin_trap();
    if (!ok && err.empty()) __builtin_trap();
    return 0;
}
