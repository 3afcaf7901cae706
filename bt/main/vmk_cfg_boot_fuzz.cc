// The boot configuration reader and its handlers on arbitrary file contents.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "vmk_cfg.h"

static char g_path[4096];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_path[0] == '\0') {
        const char* tmp = getenv("TMPDIR");
        snprintf(g_path, sizeof g_path, "%s/vmk_boot_fuzz.%d", tmp && *tmp ? tmp : "/tmp", (int)getpid());
        setenv("PLATFORM_LOG", "/dev/null", 1);
    }
    FILE* f = fopen(g_path, "wb");
    if (f == NULL) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    tVMK_CFG_ENTRY* e = (tVMK_CFG_ENTRY*)malloc(VMK_CFG_ENTRY_BLOCK_SIZE);
    int n = vmk_cfg_read_conf(g_path, e, VMK_CFG_MAX_BOOT_ENTRIES);
    if (n > VMK_CFG_MAX_BOOT_ENTRIES) abort();
    if (n >= 0) {
        vmk_cfg_set_conf(conf_table, e, prop_ignore_at_boot);
        // the trace lines too, as the stack task applies them
        vmk_cfg_set_by_idx_conf(conf_table, e, 4);
    }
    free(e);
    unlink(g_path);
    return 0;
}
