/* The phonebook path test over any path and operation: a kind in 0-5, and an entry index
 * only for entry pulls, never negative but -1. */
#include <stdint.h>
#include <string.h>

#include <string>

#include "bta_pbs_co_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    UINT8 op = data[0];
    std::string path((const char*)data + 1, size - 1);
    path = path.c_str();
    INT32 index = 7;
    UINT8 kind = bta_pbs_is_valid_path(path.c_str(), op, &index);
    if (kind > 5) __builtin_trap();
    if (index < -1) __builtin_trap();
    if (op != BTA_PBS_OPER_PULL_VCARD_ENTRY && index != -1) __builtin_trap();
    if (kind != 0 && op != BTA_PBS_OPER_PULL_VCARD_LIST && path.find(".vcf") == std::string::npos)
        __builtin_trap();
    return 0;
}
