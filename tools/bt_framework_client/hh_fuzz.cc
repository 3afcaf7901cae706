// HID host events from the daemon: decoding, printing and matching their own fields.
#include <cstddef>
#include <cstdint>

#include "hh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the event (0x11DF..0x11E6: the six and one on each side).
    uint16_t id = uint16_t(0x11DF + data[0] % 8);
    fwc::Bytes payload(data + 1, data + size);
    fwc::dm::Signal s;
    if (!fwc::hh::decode(id, payload, &s)) return 0;
    if (fwc::hh::format(s).empty()) __builtin_trap();
    std::vector<fwc::dm::Match> all;
    for (auto& f : s.fields) all.push_back({f.key, '=', f.value});
    if (!fwc::dm::matches(s, all)) __builtin_trap();
    return 0;
}
