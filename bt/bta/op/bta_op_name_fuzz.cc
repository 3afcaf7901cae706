/* The name splitter over any text: the N value stays in its buffer and holds no more
 * separators than the word count allows. */
#include <stdint.h>
#include <string.h>

#include <string>

#include "bta_op_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in((const char*)data, size);
    in = in.c_str(); /* the splitter takes a C string */
    char out[129];
    int n = bta_op_build_n(in.c_str(), out, sizeof out, 127);
    if (n < 0 || n > 5) __builtin_trap();
    size_t len = strnlen(out, sizeof out);
    if (len >= sizeof out) __builtin_trap();
    int semis = 0;
    for (size_t i = 0; i < len; i++) semis += out[i] == ';';
    if (in.find(';') == std::string::npos && len + 1 < sizeof out && n > 0 && semis != n - 1)
        __builtin_trap();
    char small[4];
    bta_op_build_n(in.c_str(), small, sizeof small, 127);
    if (strnlen(small, sizeof small) >= sizeof small) __builtin_trap();
    return 0;
}
