// Fuzz target: a block bit-alignment object started on one channel takes triggers, block
// reports and mini vectors of any length and content.
#include <stddef.h>
#include <stdint.h>

#include <new>
#include <vector>

#include "zrdsp_bat.h"
#include "zrdsp_fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZrDspFuzzAbortOnAssert();
    static ZrDspFuzzWorld w(&ZrDspFuzzIdleInitial, true);
    if (size < 2) return 0;
    static const u8 kSvs[4] = {9, 23, 55, 61};
    u8 sv = kSvs[data[0] & 3];
    w.cfg.m_lIDP = (data[0] & 4) ? -1 : 1;
    w.HandOver(sv);
    w.so.m_bFirstFix = (data[1] & 1) != 0;
    alignas(ZrDspBat) static u8 storage[sizeof(ZrDspBat)];
    ZrDspBat* b = new (storage) ZrDspBat(sv, 3, 0, 0, &w.evt, w.aid, &w.so, &w.link, ZrUtlSet96(), false);
    static const u32 kKeys[4] = {0x210E, 0x210E, 0x2106, 0x2102};
    size_t i = 2;
    std::vector<u32> words;
    while (i + 1 <= size) {
        u32 key = kKeys[data[i] >> 6];
        u32 n = data[i] % 40;
        ++i;
        words.assign(n, 0);
        for (u32 k = 0; k < n && i + 4 <= size; ++k, i += 4)
            words[k] =
                (u32)data[i] | ((u32)data[i + 1] << 8) | ((u32)data[i + 2] << 16) | ((u32)data[i + 3] << 24);
        // A least-squares section sums 2 or 4 of the tracker's intervals: it asserts on any
        // other count, which the block program never asks for.
        if (key == 0x210E && n > 4 && ((words[3] >> 23) & 1))
            words[4] = (words[4] & ~0x1Fu) | ((words[4] & 1) ? 19u : 9u);
        if (words.empty()) continue;
        w.rtr.GetRspPacket().Attach(key, (u16)words.size(), 4, words.data());
        ZrHsmEvent ev = {AI2DSP_GOT_PACKET_SEQ_OK, 0};
        w.evt.DispatchToDsp(3, ev);
        w.pump.Run();
    }
    b->~ZrDspBat();
    w.pump.Run();
    w.aid->ResetMeas(sv);
    return 0;
}
