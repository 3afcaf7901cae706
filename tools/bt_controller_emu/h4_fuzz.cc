// Host bytes into a controller: the H4 receiver and every command handler, in chunks
// whose sizes come from the input itself.
#include <cstddef>
#include <cstdint>

#include "emu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    btemu::Emulator emu;
    btemu::LinkConfig link;
    btemu::Personality p;
    p.gps_echo = true;
    emu.ctrls.push_back(std::make_unique<btemu::Controller>(&emu, 0, p, link));
    emu.ctrls.push_back(std::make_unique<btemu::Controller>(&emu, 1, p, link));
    emu.ctrls[1]->scan_enable = 3;
    size_t i = 0;
    while (i < size) {
        size_t n = 1 + data[i] % 64;
        i++;
        if (n > size - i) n = size - i;
        emu.ctrls[0]->feed(data + i, n);
        i += n;
        emu.run_timers(UINT64_MAX - 1);
        emu.ctrls[0]->out.clear();
        emu.ctrls[1]->out.clear();
    }
    return 0;
}
