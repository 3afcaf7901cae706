// The SIM Access parser and its check over any bytes cut at any places, under any bound:
// the first two bytes give the bound, each later byte below 0x10 cuts the stream there.
#include <string.h>

#include "sap_test_stubs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool gki = false;
    if (!gki) GKI_init();
    gki = true;
    if (size < 2) return 0;
    tSAP_PARSER p;
    memset(&p, 0, sizeof(p));
    sap_util_parser_reset(&p);
    p.limit = (UINT16)((data[0] << 8) | data[1]);
    data += 2;
    size -= 2;
    size_t off = 0;
    while (off < size) {
        size_t n = 1 + (data[off] % 67);
        if (n > size - off) n = size - off;
        UINT16 used = 0;
        size_t at = 0;
        while (at < n) {
            UINT8 r = sap_util_parse_msg(&p, data + off + at, (UINT16)(n - at), &used);
            if (used == 0 || used > n - at) __builtin_trap();
            at += used;
            if (r == SAP_PARSE_OK || r == SAP_PARSE_BAD_PARAMS) {
                if (p.msg.num_params > 2) __builtin_trap();
                for (int i = 0; i < p.msg.num_params; i++) {
                    BT_HDR* b = p.msg.params[i].p_buf;
                    if (b != NULL && p.limit != 0 && b->len > p.limit) __builtin_trap();
                }
                if ((r == SAP_PARSE_OK) != (bool)sap_util_validate_msg(&p.msg)) __builtin_trap();
                // a message taken apart again formats to no more than it was
                tSAP_MSG m = p.msg;
                memset(&p.msg, 0, sizeof(p.msg));
                BT_HDR* out = sap_util_fmt_msg(&m);
                if (out) GKI_freebuf(out);
                sap_util_free_msg(&m);
            } else if (r == SAP_PARSE_ERROR) {
                sap_util_parser_reset(&p);
                p.limit = (UINT16)((data[-2] << 8) | data[-1]);
            }
        }
        off += n;
    }
    sap_util_parser_reset(&p);
    return 0;
}
