/*
 * Looks up a class's hook in the table of patched classes and stops with an assertion if it is
 * found. The search is binary, so entries must be in ascending order of hook address; an empty or
 * null table ends the check at once.
 */
#include "zrutl_patch_base.h"

#include <stdint.h>

#include "zrutl_log.h"

const ZrUtlClassPatch* zrutl_class_patch_table = nullptr;
u32 zrutl_class_patch_count = 0;

ZrUtlPatchBase::~ZrUtlPatchBase() {}

u32 zrutl_patch_get_table(const ZrUtlClassPatch** table) {
    *table = zrutl_class_patch_table;
    return zrutl_class_patch_count;
}

void ZrUtlPatchBase::CheckPatch(ZrUtlPatchHook hook) {
    const ZrUtlClassPatch* t;
    u32 n = zrutl_patch_get_table(&t);
    if (n == 0 || !t) return;
    uintptr_t key = (uintptr_t)hook;
    // Signed, because high becomes -1 when the key lies below the first entry.
    s32 low = 0, high = (s32)n - 1;
    while (low <= high) {
        s32 mid = (low + high) / 2;
        uintptr_t a = (uintptr_t)t[mid].hook;
        if (a == key) {
            // Patched classes are not supported by this build.
            ZR_ASSERT(0);
        }
        if (a < key)
            low = mid + 1;
        else
            high = mid - 1;
    }
}
