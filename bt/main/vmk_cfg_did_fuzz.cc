// The Device ID file reader on arbitrary file contents.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "vmk_cfg.h"

static char g_path[4096];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_path[0] == '\0') {
        const char* tmp = getenv("TMPDIR");
        snprintf(g_path, sizeof g_path, "%s/vmk_did_fuzz.%d", tmp && *tmp ? tmp : "/tmp", (int)getpid());
        setenv("PLATFORM_LOG", "/dev/null", 1);
    }
    FILE* f = fopen(g_path, "wb");
    if (f == NULL) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    btapp_conf_set_local_did_from(g_path);
    unlink(g_path);
    return 0;
}
