// The first bytes of an image file, as a peer may have pushed it, read for the image
// descriptor: nothing read outside them, and a size only with its encoding.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "bta_bi_img.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    /* an exact-size copy, so that a read past the end is caught */
    UINT8* p = (UINT8*)malloc(size ? size : 1);
    if (p == NULL) return 0;
    if (size) memcpy(p, data, size);
    char enc[10];
    UINT16 w = 0, h = 0;
    if (bta_bi_image_info(p, (UINT32)size, enc, sizeof enc, &w, &h)) {
        if (w == 0 || h == 0 || (strcmp(enc, "JPEG") && strcmp(enc, "PNG"))) abort();
    }
    free(p);
    return 0;
}
