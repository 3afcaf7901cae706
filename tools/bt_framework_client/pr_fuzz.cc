// Printing and card exchange events from the daemon, the capability message above all:
// decoding, printing and matching their own fields.
#include <cstddef>
#include <cstdint>

#include "msgset.h"
#include "pr.h"
#include "tappet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the message: mostly the capability event, else one of the others.
    uint8_t k = data[0];
    uint16_t id = k < 128 ? 0x11B9 : k < 192 ? uint16_t(0x11B5 + k % 12) : uint16_t(0x1221 + k % 4);
    fwc::Bytes payload(data + 1, data + size);
    fwc::dm::Signal s;
    bool ok = id >= 0x1221 ? fwc::tappet::decode(id, payload, &s) : fwc::pr::decode(id, payload, &s);
    if (!ok) return 0;
    if (fwc::msgset::format(s).empty()) __builtin_trap();
    std::vector<fwc::dm::Match> all;
    for (auto& f : s.fields) all.push_back({f.key, '=', f.value});
    if (!fwc::dm::matches(s, all)) __builtin_trap();
    if (id == 0x11B9) {
        fwc::pr::Caps c;
        std::string err;
        bool good = fwc::pr::decode_caps(payload, &c, &err);
        // A refusal always says why; an accepted message never holds more than it carried.
        if (good != err.empty()) __builtin_trap();
        if (c.longest > 127 || c.texts * 4 > payload.size()) __builtin_trap();
    }
    return 0;
}
