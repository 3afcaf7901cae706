// A hash message from the GAP channel: nothing is read past it and the data kept never
// exceeds its record.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "bta_busapp_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UINT8* p = (UINT8*)malloc(size ? size : 1);
    if (p == NULL) return 0;
    if (size) memcpy(p, data, size);
    tBTA_BUSAPP_HASH_MSG r;
    UINT32 own = size >= 10 ? ((UINT32)p[6] << 24 | (UINT32)p[7] << 16 | (UINT32)p[8] << 8 | p[9]) : 0;
    for (UINT8 code : {BTA_BUSAPP_HASH_REQ, BTA_BUSAPP_HASH_RSP}) {
        UINT8 st = bta_busapp_process_hash_msg(p, size, code, own, &r);
        if (r.data_len > BTA_BUSAPP_DATA_MAX) abort();
        if (st == BTA_BUSAPP_MSG_MATCH && r.hash != own) abort();
    }
    free(p);
    return 0;
}
