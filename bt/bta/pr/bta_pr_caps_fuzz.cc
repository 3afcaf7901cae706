// A printer's GetPrinterAttributes answer from the air, cut into packets of lengths drawn
// from the first byte, through the sender's parser into the capability records and the
// adaptation's serialisation: nothing read or written outside them, and the message never
// longer than its buffer.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "bpp_soap.h"
#include "bta_pr_caps.h"
#include "btapp_pr_ser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    UINT32 seed = 0x9E3779B9u ^ data[0];
    data++;
    size--;
    auto p = std::make_unique<tBPP_SOAP_PARSER>();
    bpp_soap_parse_init(p.get(), BPP_SIDE_SENDER);
    size_t at = 0;
    while (at < size) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        size_t step = 1 + seed % 300;
        size_t n = size - at < step ? size - at : step;
        UINT8 code = bpp_soap_parse(p.get(), data + at, n, at + n == size);
        at += n;
        if (code != 0x10) break;
    }
    if (!p->deliver) return 0;
    tBTA_PR_BP_ATTR* a = bta_pr_caps_from_attrs(&p->snd);
    if (a == NULL) return 0;
    tBTA_PR_CAPS caps;
    memset(&caps, 0, sizeof caps);
    caps.services = BTA_BPP_SERVICE_MASK;
    caps.p_bp_attr = a;
    for (const tBTA_PR_LIST* n = a->p_doc_fmts; n; n = n->p_next) {
        UINT8 bit = bta_pr_type_bit(n->p_text);
        if (bit != 0xFF) caps.bp_doc_fmts |= 1u << bit;
    }
    std::vector<UINT8> out(BTAPP_PR_MSG_MAX + 64, 0xA5);
    size_t len = AppendCapsStruct(&caps, out.data(), BTAPP_PR_MSG_MAX);
    if (len > BTAPP_PR_MSG_MAX) abort();
    for (size_t i = BTAPP_PR_MSG_MAX; i < out.size(); i++)
        if (out[i] != 0xA5) abort();
    bta_pr_free_bp_attr(a);
    return 0;
}
