// The string helpers on arbitrary text (they read AT command text that peers send).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "bta_sys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char* s = (char*)malloc(size + 1);
    if (s == NULL) return 0;
    memcpy(s, data, size);
    s[size] = '\0';
    INT16 v = utl_str2int(s);
    if (v < -1) abort();
    if (v >= 0) {
        char out[8];
        UINT8 n = utl_itoa((UINT16)v, out);
        if (n != strlen(out) || utl_str2int(out) != v) abort();
    }
    size_t half = strlen(s) / 2;
    char* upper = strndup(s, half);
    if (upper != NULL) {
        int r = utl_strucmp(upper, s + half);
        if (r < -1 || r > 1) abort();
        free(upper);
    }
    if (utl_isintstr(s) && !utl_isdialstr(s)) abort();  // every int string dials
    free(s);
    return 0;
}
