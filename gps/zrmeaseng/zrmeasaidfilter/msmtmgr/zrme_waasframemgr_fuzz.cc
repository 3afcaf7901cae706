// SBAS: arbitrary symbols through the Viterbi decoder into the WAAS frame manager, and
// arbitrary decoded-bit reports straight into a second one.
#include <setjmp.h>
#include <string.h>

#include "zrme_viterbi.h"
#include "zrme_waasframemgr.h"
#include "zrutl_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ZrFuzzSink sink;
    static ZrUtlLog record(&sink);
    record.SetPriMask(0xFF);
    record.SetFacMask(0xFFFFFFFF);
    zrutl_log = &record;
    ZrMeWaasFrameMgr coded, plain;
    ZrMeViterbiState st;
    if (setjmp(sink.jump) == 0) {
        bool first = true;
        size_t at = 0;
        while (at < size) {
            // u8 length selector, then up to 64 bytes of symbols (or bits).
            u32 n = data[at++];
            u32 bytes = n % 65;
            u8 raw[64] = {0};
            u32 take = bytes < size - at ? bytes : (u32)(size - at);
            memcpy(raw, data + at, take);
            at += take;
            u32 w[16];
            for (u32 i = 0; i < 16; ++i)
                w[i] = (u32)raw[4 * i] << 24 | (u32)raw[4 * i + 1] << 16 | (u32)raw[4 * i + 2] << 8 |
                       raw[4 * i + 3];
            ZrMeChanMeasRpt r;
            r.m_usSvId = 33;
            r.m_ucNumBits = 250;
            if (n & 0x80) {
                memcpy(r.m_aulBits, w, sizeof r.m_aulBits);
                r.m_ucNumBits = (n & 0x40) ? 250 : (u8)(n & 0x3F) * 4;
                plain.AddBits(r);
            } else {
                // At most 500 symbols a call, as the tracking channel hands them over.
                u32 symbols = bytes * 8 > 500 ? 500 : (bytes * 8) & ~1u;
                zrme_viterbi_decode_bits(symbols, w, first, st);
                first = false;
                memcpy(r.m_aulBits, w, sizeof r.m_aulBits);
                coded.AddBits(r);
            }
        }
    } else {
        __builtin_trap();
    }
    zrutl_log = nullptr;
    return 0;
}
