/* Feeds a current folder and a destination name to the resolver and asserts that every
 * accepted path stays below the root: no ".." or "." component, no leading '/', no '\\'
 * or control character, and within the length limit. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bta_fs_path.h"

static void check_in_root(const char* p) {
    size_t n = strlen(p);
    if (n > BTA_FS_PATH_MAX) abort();
    if (n > 0 && (p[0] == '/' || p[n - 1] == '/')) abort();
    const char* s = p;
    while (*s) {
        const char* e = strchr(s, '/');
        size_t len = e ? (size_t)(e - s) : strlen(s);
        std::string comp(s, len);
        if (!bta_fs_name_ok(comp.c_str())) abort();
        s += len;
        if (*s == '/') s++;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    /* the first NUL splits the input into folder and destination */
    const uint8_t* z = (const uint8_t*)memchr(data, 0, size);
    std::string cur = z ? std::string((const char*)data, (size_t)(z - data)) : std::string();
    std::string dest = z ? std::string((const char*)z + 1, size - (size_t)(z - data) - 1)
                         : std::string((const char*)data, size);
    dest = dest.c_str(); /* stop at an inner NUL as a C string would */
    char out[BTA_FS_PATH_MAX + 1];
    if (bta_fs_resolve(cur.c_str(), dest.c_str(), out, sizeof out)) check_in_root(out);
    bta_fs_name_ok(dest.c_str());
    return 0;
}
