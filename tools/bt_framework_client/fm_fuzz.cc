// FM answers from the daemon: decoding, printing and matching their own fields.
#include <cstddef>
#include <cstdint>

#include "fm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the message (0x1108..0x1121: the answers and a few ids around).
    uint16_t id = uint16_t(0x1108 + data[0] % 26);
    fwc::Bytes payload(data + 1, data + size);
    fwc::dm::Signal s;
    if (!fwc::fm::decode(id, payload, &s)) return 0;
    if (fwc::fm::format(s).empty()) __builtin_trap();
    std::vector<fwc::dm::Match> plain;
    for (auto& f : s.fields)
        if (!f.text) plain.push_back({f.key, '=', f.value});
    if (!fwc::dm::matches(s, plain)) __builtin_trap();
    return 0;
}
