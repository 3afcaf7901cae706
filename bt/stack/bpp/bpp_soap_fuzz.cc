// Answers into the sender's parser and requests into the printer's, cut into packets of
// random lengths drawn from the first bytes: no read or write outside the text or the records.
#include <stdint.h>
#include <string.h>

#include <memory>

#include "bpp_soap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    UINT8 side = (data[0] & 1) ? BPP_SIDE_SENDER : BPP_SIDE_PRINTER;
    UINT32 seed = 0x9E3779B9u ^ data[1];
    data += 2;
    size -= 2;
    auto p = std::make_unique<tBPP_SOAP_PARSER>();
    bpp_soap_parse_init(p.get(), side);
    size_t at = 0;
    while (at < size) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        size_t step = 1 + seed % 200;
        size_t n = size - at < step ? size - at : step;
        UINT8 code = bpp_soap_parse(p.get(), data + at, n, at + n == size);
        at += n;
        if (code != 0x10) break;
    }
    return 0;
}
