// Serial-port and dial-up events from the daemon: decoding, printing and matching their own
// fields.
#include <cstddef>
#include <cstdint>

#include "dg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the message (0x11D4..0x11DF: the events and a few ids around).
    uint16_t id = uint16_t(0x11D4 + data[0] % 12);
    fwc::Bytes payload(data + 1, data + size);
    fwc::dm::Signal s;
    if (!fwc::dg::decode(id, payload, &s)) return 0;
    if (fwc::dg::format(s).empty()) __builtin_trap();
    std::vector<fwc::dm::Match> all;
    for (auto& f : s.fields) all.push_back({f.key, '=', f.value});
    if (!fwc::dm::matches(s, all)) __builtin_trap();
    return 0;
}
