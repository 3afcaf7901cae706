// Option words from outside (command line, scenario files): never crash, and a refused
// word leaves the options as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sky_opts.h"

// Words are split at newlines and applied in turn to one Options, so a later word meets the state
// that earlier ones built up.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gpssky::Options o;
    std::string all(reinterpret_cast<const char*>(data), size), word, err;
    size_t start = 0;
    // With <= the text after a final newline counts as a word too: "a\n" gives "a", then an empty
    // word at start 2, and start 3 ends the loop.
    while (start <= all.size()) {
        size_t nl = all.find('\n', start);
        if (nl == std::string::npos) nl = all.size();
        word = all.substr(start, nl - start);
        // Taken anew for each word, because accepted words before it have already changed o.
        gpssky::Options before = o;
        if (!gpssky::apply_option(word, &o, &err)) {
            if (before.path.size() != o.path.size() || before.levels.size() != o.levels.size() ||
                before.seed != o.seed || before.route.size() != o.route.size() ||
                before.canyons.size() != o.canyons.size() || before.nlos.size() != o.nlos.size() ||
                before.multipath.size() != o.multipath.size() ||
                before.sensors.mounts.size() != o.sensors.mounts.size() || before.sensors.on != o.sensors.on)
                std::abort();
        }
        start = nl + 1;
    }
    return 0;
}
