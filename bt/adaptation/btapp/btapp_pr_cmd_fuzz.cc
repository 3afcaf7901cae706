// The framework's printing commands as they arrive: the first byte picks the decoder, the
// rest is the payload. Every length prefix is checked against the payload; nothing is read
// past it and every decoded string is terminated.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "btapp_pr_ser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    UINT8 which = data[0] % 4;
    data++;
    size--;
    /* a copy of exactly the payload, so that a read past it is seen */
    UINT8* p = (UINT8*)malloc(size ? size : 1);
    if (p == NULL) return 0;
    if (size) memcpy(p, data, size);
    switch (which) {
        case 0: {
            tBTAPP_PR_PRINT_CMD c;
            if (btapp_pr_decode_print(p, size, &c)) {
                if (c.p_mime) (void)strlen(c.p_mime);
                if (c.p_path) (void)strlen(c.p_path);
                if (c.has_bp) (void)strnlen(c.bp.media_size, sizeof c.bp.media_size);
                btapp_pr_print_free(&c);
            }
            break;
        }
        case 1: {
            BD_ADDR bd;
            UINT32 svc;
            btapp_pr_decode_get_caps(p, size, bd, &svc);
            break;
        }
        case 2: {
            char *pw, *uid;
            if (btapp_pr_decode_auth(p, size, &pw, &uid)) {
                if (pw) (void)strlen(pw);
                if (uid) (void)strlen(uid);
                free(pw);
                free(uid);
            }
            break;
        }
        default: {
            tBTAPP_PR_RD r;
            btapp_pr_rd_init(&r, p, size);
            while (!r.failed) {
                char* s = ExtractBulkString(&r);
                if (s) (void)strlen(s);
                free(s);
                UINT8 arr[6];
                ExtractBulkFixedByteArray(&r, arr, sizeof arr);
                tBTA_PR_BI_DESC bi;
                ExtractBulkBipParameters(&r, &bi);
                ExtractBulkInt16(&r);
            }
            break;
        }
    }
    free(p);
    return 0;
}
