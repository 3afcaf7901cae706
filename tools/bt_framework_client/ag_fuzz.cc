// Daemon-to-client frames of the gateway and SCO subsystems as the client describes them,
// and step words as the client plans them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    fwc::Frame f;
    f.id = uint16_t(0x1000 | data[0] % 0x20);
    f.payload.assign(data + 3, data + size);
    f.len = uint16_t(2 + f.payload.size());
    (void)fwc::ag::describe(f, data[1] & 1 ? fwc::ag::kSubSco : fwc::ag::kSubAg);
    // The same bytes as the words of a step.
    static const char* const steps[] = {"ag-listen",   "ag-connect", "ag-accept",   "ag-disconnect",
                                        "sco-connect", "ag-send",    "sco-wait-up", "ag-slc"};
    std::vector<std::string> words(1);
    for (size_t i = 3; i < size; i++) {
        if (data[i] == ' ') {
            words.emplace_back();
        } else {
            words.back() += char(data[i]);
        }
    }
    fwc::ag::Plan p;
    std::string err;
    (void)fwc::ag::plan(steps[data[2] % 8], words, &p, &err);
    fwc::Bytes b;
    (void)fwc::ag::unescape(words[0], &b, &err);
    return 0;
}
