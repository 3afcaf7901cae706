// Codec information elements as a peer sends them: every parser on every input, and a
// configuration that parses must build back to the same element.
#include <stdint.h>
#include <string.h>

#include "a2d_api.h"

#define CODEC_INFO_SIZE 10  // AVDTP keeps codec information in arrays of this size

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UINT8 ie[CODEC_INFO_SIZE];
    memset(ie, 0, sizeof(ie));
    memcpy(ie, data, size < sizeof(ie) ? size : sizeof(ie));
    UINT8 out[CODEC_INFO_SIZE];

    for (BOOLEAN caps = 0; caps < 2; ++caps) {
        tA2D_SBC_PARAMS sbc;
        if (A2D_ParsSbcInfo(&sbc, ie, caps) == A2D_SUCCESS) {
            if (A2D_BldSbcInfo(ie[1], &sbc, out) != A2D_SUCCESS) __builtin_trap();
            if (memcmp(out, ie, A2D_SBC_INFO_LEN) != 0) __builtin_trap();
        }
        tA2D_M12_PARAMS m12;
        if (A2D_ParsM12Info(&m12, ie, caps) == A2D_SUCCESS) {
            if (A2D_BldM12Info(ie[1], &m12, out) != A2D_SUCCESS) __builtin_trap();
            // bit 7 of byte 4 is reserved and not kept
            if (memcmp(out, ie, 4) != 0 || out[4] != (ie[4] & 0x7F) || memcmp(out + 5, ie + 5, 2) != 0)
                __builtin_trap();
        }
        tA2D_M24_PARAMS m24;
        if (A2D_ParsM24Info(&m24, ie, caps) == A2D_SUCCESS) {
            // the object type's reserved low bits are kept by the parser but refused by the builder
            if (A2D_BldM24Info(ie[1], &m24, out) == A2D_SUCCESS) {
                if (memcmp(out, ie, 5) != 0 || out[5] != (ie[5] & 0xFC) || memcmp(out + 6, ie + 6, 3) != 0)
                    __builtin_trap();
            } else if ((m24.obj_type & 0x0F) == 0) {
                __builtin_trap();
            }
        }
    }

    BOOLEAN f, s, l;
    UINT8 n;
    A2D_ParsSbcMplHdr(ie, &f, &s, &l, &n);
    A2D_BldSbcMplHdr(out, f, s, l, n);
    if (out[0] != (ie[0] & 0xEF)) __builtin_trap();
    return 0;
}
