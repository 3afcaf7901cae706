/* The message store's file primitives behind the message access file streams: buffered C
 * streams on device paths, opened with the profiles' file flags. */
#include <stdio.h>

#include "bta_ma_api.h"
#include "platform/platform.h"

void* bta_ma_co_open(const char* p_path, int oflags) {
    const char* mode;
    BOOLEAN trunc = (oflags & BTA_MA_O_TRUNC) != 0;
    switch (oflags & BTA_MA_O_ACCESS_MASK) {
        case BTA_MA_O_RDONLY:
            mode = "rb";
            break;
        case BTA_MA_O_WRONLY:
            mode = trunc ? "w+b" : "wb";
            break;
        default:
            mode = trunc ? "w+b" : "r+b";
            break;
    }
    char real[512];
    if (p_path == NULL || platform_path(p_path, real, sizeof real) == NULL) return NULL;
    return fopen(real, mode);
}

int bta_ma_co_read(void* p_file, void* p_buf, int len) {
    if (p_file == NULL || len <= 0) return 0;
    return (int)fread(p_buf, 1, (size_t)len, (FILE*)p_file);
}

int bta_ma_co_write(void* p_file, const void* p_buf, int len) {
    if (p_file == NULL || len <= 0) return 0;
    return (int)fwrite(p_buf, 1, (size_t)len, (FILE*)p_file);
}

void bta_ma_co_close(void* p_file) {
    if (p_file != NULL) fclose((FILE*)p_file);
}
