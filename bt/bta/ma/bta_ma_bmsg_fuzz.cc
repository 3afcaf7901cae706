/* The bMessage parser over any bytes, both as a parse and as a check: it ends, frees all it
 * took, and what it returns is a bMessage the builder can write again. */
#include <stdint.h>
#include <string.h>

#include <vector>

#include "bta_ma_api.h"
#include "gki.h"

static int free_bufs() {
    int n = 0;
    for (UINT8 p = 0; p < 5; p++) n += GKI_poolfreecount(p);
    return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = (GKI_init(), true);
    (void)init;
    if (size > 0xFFFF) size = 0xFFFF;
    std::vector<UINT8> in(data, data + size);
    int before = free_bufs();
    for (int check = 0; check < 2; check++) {
        tBTA_MA_BMSG* p = BTA_MaBmsgCreate();
        tBTA_MA_STREAM s;
        BTA_MaInitMemStream(&s, in.data(), (UINT16)in.size());
        if (check)
            bta_ma_check_map_bmsg_obj(p, &s);
        else
            BTA_MaParseMapBmsgObj(p, &s);
        static UINT8 out[0x10000];
        tBTA_MA_STREAM o;
        BTA_MaInitMemStream(&o, out, sizeof out - 1);
        BTA_MaBuildMapBmsgObj(p, &o);
        BTA_MaBmsgFree(p);
    }
    if (free_bufs() != before) __builtin_trap();
    return 0;
}
