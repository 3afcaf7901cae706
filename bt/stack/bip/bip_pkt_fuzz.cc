// Any bytes as the headers of a received request: the imaging headers are read from it (a
// handle only as seven digits, the descriptor parsed, the parameters walked) without a read
// outside the packet.
#include <stdint.h>
#include <string.h>

#include <memory>

#include "bip_api.h"
#include "gki.h"
#include "obx_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        GKI_init();
        OBX_Init();
        return true;
    }();
    (void)init;
    if (size > 4000) return 0;
    UINT16 n = (UINT16)(size + 3);
    BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 8 + n));
    if (p == NULL) return 0;
    p->event = 2;
    p->offset = 8;
    p->len = n;
    p->layer_specific = 0;
    UINT8* d = (UINT8*)(p + 1) + 8;
    d[0] = 0x83;
    d[1] = (UINT8)(n >> 8);
    d[2] = (UINT8)n;
    if (size) memcpy(d + 3, data, size);

    char h[8];
    if (bip_read_handle_hdr(p, h) && !bip_handle_valid(h)) __builtin_trap();
    UINT8* x;
    UINT16 xl;
    if (bip_read_desc_hdr(p, &x, &xl)) {
        std::unique_ptr<tBIP_XML_RESULT> r(new tBIP_XML_RESULT);
        tBIP_XP* xp = bip_xp_init(r.get());
        bip_xp_parse(xp, x, xl, TRUE);
        bip_xp_free(xp);
    }
    const UINT8 tags[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const UINT8* v[10];
    bip_read_aparams(p, tags, 10, v);
    GKI_freebuf(p);
    return 0;
}
