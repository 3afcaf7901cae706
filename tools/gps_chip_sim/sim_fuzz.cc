// The simulator's text inputs (scenario lines and control commands) and its host-byte
// path: the first line of the input is run as a command, the rest is fed as host bytes.
// A first line "personality NAME" drives that chip personality; a first line "sky" puts
// the simulated sky behind the channels.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gpschip::Sim sim;
    std::string s(reinterpret_cast<const char*>(data), size);
    size_t nl = s.find('\n');
    std::string rep;
    std::string first = s.substr(0, nl);
    // A personality answers frames itself; a catch-all rule would hide them from it.
    if (first == "sky") {
        std::string err;
        sim.set_sky({"seed=1", "cw=-120,100"}, &err);
    } else {
        if (first.rfind("personality ", 0) != 0) sim.command("on any reply key=0x2205 ch=0", 0, &rep);
        sim.command(first, 0, &rep);
    }
    if (nl != std::string::npos) {
        const uint8_t* p = data + nl + 1;
        size_t n = size - nl - 1;
        size_t i = 0;
        while (i < n) {
            size_t k = 1 + p[i] % 16;
            if (k > n - i) k = n - i;
            sim.on_input(p + i, k, 1000 + i);
            sim.tick(1000 + i);
            i += k;
        }
        sim.on_idle(5000);
        sim.tick(100000);
    }
    return 0;
}
