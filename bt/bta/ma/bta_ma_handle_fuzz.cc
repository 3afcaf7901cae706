/* The handle text converter over any text: at most 16 characters give a handle, which
 * written back and read again is the same handle. */
#include <stdint.h>
#include <string.h>

#include <string>

#include "bta_ma_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text((const char*)data, strnlen((const char*)data, size));
    UINT8 h[8];
    BOOLEAN ok = bta_ma_convert_hex_str_to_64bit_handle(text.c_str(), h);
    if (ok != (text.size() <= 16)) __builtin_trap();
    char buf[17];
    tBTA_MA_STREAM s;
    BTA_MaInitMemStream(&s, (UINT8*)buf, 16);
    if (!bta_ma_stream_handle(&s, h)) __builtin_trap();
    buf[bta_ma_stream_used_size(&s)] = '\0';
    UINT8 back[8];
    if (!bta_ma_convert_hex_str_to_64bit_handle(buf, back) || memcmp(h, back, 8) != 0) __builtin_trap();
    return 0;
}
