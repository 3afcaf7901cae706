// Fuzz target: the XEV reader over a whole file.
//
// Input: one byte of chunk size (1-256), then the file bytes as the host would stream them.
#include <stddef.h>
#include <stdint.h>

#include "zrpe_asstmgr.h"
#include "zrpe_xeoreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t chunk = (size_t)data[0] + 1;
    ZrPeXeoMgr xeo;
    ZrPeXeoReader r(&xeo, 0, nullptr);
    for (size_t at = 1; at < size; at += chunk) {
        const size_t n = size - at < chunk ? size - at : chunk;
        r.FeedData(data + at, (uint32_t)n);
    }
    (void)r.IsComplete();
    return 0;
}
