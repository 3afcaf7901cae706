// A peer's extended inquiry response: the vendor walk never reads past the data and the name
// is always terminated within its record.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "bta_busapp_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UINT8* p = (UINT8*)malloc(size ? size : 1);
    if (p == NULL) return 0;
    if (size) memcpy(p, data, size);
    char name[BTA_BUSAPP_PEER_NAME_LEN];
    memset(name, 'x', sizeof name);
    if (bta_busapp_search_qntr_aware(p, size, 0x0F1E, 0x01020304, name) &&
        strnlen(name, sizeof name) >= sizeof name)
        abort();
    free(p);
    return 0;
}
