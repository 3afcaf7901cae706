// Control-channel lines: every command's argument parsing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "emu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    btemu::Emulator emu;
    btemu::LinkConfig link;
    btemu::Personality p;
    emu.ctrls.push_back(std::make_unique<btemu::Controller>(&emu, 0, p, link));
    emu.ctrls.push_back(std::make_unique<btemu::Controller>(&emu, 1, p, link));
    std::string all(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= all.size()) {
        size_t nl = all.find('\n', start);
        if (nl == std::string::npos) nl = all.size();
        std::string line = all.substr(start, nl - start);
        // Paths from fuzz input must not write files.
        if (line.find("dump-ram") == std::string::npos) emu.control_line(line);
        start = nl + 1;
        for (auto& c : emu.ctrls) c->out.clear();
    }
    emu.run_timers(UINT64_MAX);  // what the lines scheduled (a timed hangup's restore, inquiries)
    return 0;
}
