/* The vCard parser over any text, then its quoted-printable and Base64 decoders over every
 * value it found, as the store path runs them. */
#include <stdint.h>
#include <string.h>

#include <vector>

#include "bta_op_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8224) size = 8224;
    std::vector<UINT8> card(data, data + size);
    tBTA_OP_PROP props[BTA_OP_MAX_PROPS];
    UINT8 n = BTA_OP_MAX_PROPS;
    if (BTA_OpParseCard(props, &n, card.data(), (UINT16)card.size()) != BTA_OP_OK) return 0;
    for (UINT8 i = 0; i < n; i++) {
        const tBTA_OP_PROP& p = props[i];
        if (p.p_data < card.data() || p.p_data + p.len > card.data() + card.size()) __builtin_trap();
        std::vector<char> v(p.p_data, p.p_data + p.len);
        size_t l = bta_op_qp_decode(v.data(), v.size());
        if (l > v.size()) __builtin_trap();
        std::vector<UINT8> bin(p.len);
        size_t b = bta_op_base64_decode((const char*)p.p_data, p.len, bin.data(), bin.size());
        if (b > bin.size()) __builtin_trap();
        /* what was decoded encodes again within its computed size */
        std::vector<char> enc(bta_op_base64_encoded_size(b, 76));
        if (bta_op_base64_encode(bin.data(), b, enc.data(), enc.size(), 76) == 0) __builtin_trap();
    }
    UINT8 out[8224];
    UINT16 len = sizeof out;
    if (BTA_OpBuildCard(out, &len, BTA_OP_VCARD30, props, n) == BTA_OP_FAIL) __builtin_trap();
    if (len > sizeof out) __builtin_trap();
    return 0;
}
