// Fuzz target: the first byte chooses the byte order, the next 16 bytes a cycle of
// field widths; the rest is the record, read field by field while whole 32-bit
// words remain, as the record decoders do. Every value read must be one the bits
// allow and no read may leave the buffer.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "zrpe_bitreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 17) return 0;
    const int order = data[0] & 1;
    uint8_t widths[16];
    for (int i = 0; i < 16; i++) widths[i] = static_cast<uint8_t>(data[1 + i] % 32 + 1);
    const size_t words = (size - 17) / 4;
    // A heap copy of exactly the whole words, so that a read past them is caught.
    uint8_t* buf = static_cast<uint8_t*>(malloc(words * 4 + 1));
    memcpy(buf, data + 17, words * 4);
    ZrPeBitReader r(buf, order);
    uint64_t bitsAvail = words * 32;
    for (int i = 0; bitsAvail > 0; i++) {
        const int w = widths[i % 16];
        const uint32_t left = r.BitsLeft();
        if ((data[1 + i % 16] & 0x40) && left != 0 && left != 32) {
            // Skipping is a read of the rest of the word.
            r.SkipToNextWord();
            if (r.BitsLeft() != 0) abort();
            bitsAvail -= left;
            continue;
        }
        if (static_cast<uint64_t>(w) > bitsAvail) break;
        if (i & 1) {
            const int32_t v = r.ReadSignedBits(w);
            if (w < 32 && (v < -(int64_t(1) << (w - 1)) || v >= (int64_t(1) << (w - 1)))) abort();
        } else {
            const uint32_t v = r.ReadBits(w);
            if (w < 32 && (v >> w) != 0) abort();
        }
        bitsAvail -= w;
    }
    free(buf);
    return 0;
}
