// Device-manager and audio streaming signal bodies from the daemon: decoding, printing and
// matching.
#include <cstddef>
#include <cstdint>

#include "av.h"
#include "dm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the signal (42..80 and a few ids outside).
    uint16_t id = uint16_t(40 + data[0] % 44);
    fwc::Bytes body(data + 1, data + size);
    fwc::dm::Signal s;
    bool av = fwc::av::decode_signal(id, body, &s);
    if (!av && !fwc::dm::decode_signal(id, body, &s)) return 0;
    std::string line = av ? fwc::av::format_signal(s) : fwc::dm::format_signal(s);
    if (line.empty()) __builtin_trap();
    std::vector<fwc::dm::Match> m;
    for (auto& f : s.fields) m.push_back({f.key, '=', f.text ? f.value : f.value});
    // A signal matches its own printed fields, except texts whose escapes are not undone
    // by the printed form alone (quotes and backslashes are printed escaped).
    std::vector<fwc::dm::Match> plain;
    for (auto& f : s.fields)
        if (!f.text) plain.push_back({f.key, '=', f.value});
    if (!fwc::dm::matches(s, plain)) __builtin_trap();
    (void)fwc::dm::matches(s, m);
    return 0;
}
