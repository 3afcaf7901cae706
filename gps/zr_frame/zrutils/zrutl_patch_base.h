// Root of every engine class, with the hook through which a build could attach patches.
// Both patch tables are empty in this system, so every lookup misses.
#pragma once

#include "zr_types.h"

// Every source file that defines engine classes has one empty function of its own;
// its address names the file.
typedef void (*ZrUtlPatchHook)(void);

struct ZrUtlClassPatch {
    ZrUtlPatchHook hook;  // sorted ascending by address
    u32 words[3];         // not read
};

class ZrUtlPatchBase {
  public:
    ZrUtlPatchBase() {}
    virtual ~ZrUtlPatchBase();
    // A hit in the class-patch table is a fatal assertion; a miss returns.
    virtual void CheckPatch(ZrUtlPatchHook hook);
    // Engine objects live in fixed storage or pools: deleting one frees nothing.
    static void operator delete(void*) {}
};

// The class-patch table (address and entry count; both zero in this system).
extern const ZrUtlClassPatch* zrutl_class_patch_table;
extern u32 zrutl_class_patch_count;

u32 zrutl_patch_get_table(const ZrUtlClassPatch** table);
