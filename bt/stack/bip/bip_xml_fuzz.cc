// Any bytes as an imaging object, cut into pieces at points the first byte chooses: the
// parse never reads or writes outside its pieces and records, and every kept string ends
// within its field.
#include <stdint.h>
#include <string.h>

#include <memory>

#include "bip_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    uint32_t rnd = data[0] * 2654435761u + 7;
    data++;
    size--;
    std::unique_ptr<tBIP_XML_RESULT> res(new tBIP_XML_RESULT);
    tBIP_XP* xp = bip_xp_init(res.get());
    size_t at = 0;
    while (at < size) {
        rnd = rnd * 1103515245u + 12345u;
        size_t n = 1 + (rnd >> 16) % 300;
        if (n > size - at) n = size - at;
        if (bip_xp_parse(xp, data + at, (UINT16)n, at + n == size) == BIP_XP_BROKEN) break;
        at += n;
    }
    bip_xp_free(xp);
    for (int i = 0; i < res->num_entries; i++)
        if (strlen(res->entries[i].handle) > 7 || strlen(res->entries[i].created) > 16) __builtin_trap();
    if (strlen(res->props.friendly_name) > 20 || strlen(res->att.name) > 200) __builtin_trap();
    return 0;
}
