// Fuzz target: a tracking object started on one channel takes tracking reports of any
// length and content, with the chip time moving between them.
#include <stddef.h>
#include <stdint.h>

#include <new>
#include <vector>

#include "zrdsp_trk.h"
#include "zrdsp_fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZrDspFuzzAbortOnAssert();
    static ZrDspFuzzWorld w(&ZrDspFuzzIdleInitial, true);
    if (size < 2) return 0;
    static const u8 kSvs[4] = {9, 23, 40, 55};
    u8 sv = kSvs[data[0] & 3];
    w.cfg.m_lIDP = (data[0] & 4) ? -1 : 1;
    w.HandOver(sv);
    alignas(ZrDspTrk) static u8 storage[sizeof(ZrDspTrk)];
    ZrDspTrk* t =
        new (storage) ZrDspTrk(sv, 3, 0, &w.evt, &w.so, w.aid, &w.link, ZrUtlSet96(), 0, data[1], false);
    size_t i = 2;
    std::vector<u32> words;
    while (i + 1 <= size) {
        u32 n = data[i] % 48;
        ++i;
        words.assign(n, 0);
        for (u32 k = 0; k < n && i + 4 <= size; ++k, i += 4)
            words[k] =
                (u32)data[i] | ((u32)data[i + 1] << 8) | ((u32)data[i + 2] << 16) | ((u32)data[i + 3] << 24);
        // A 500-block SBAS program never asks for magnitude words: the reader asserts on them.
        if (sv == 40 && n > 2) words[2] &= ~0xA0000000u;
        // A least-squares report sums 2 or 4 intervals (8 needs data wipe-off, which the
        // program never asks for): the tracker asserts on any other count.
        if (n > 4 && ((words[3] >> 23) & 1)) words[4] = (words[4] & ~0x1Fu) | ((words[4] & 1) ? 3u : 1u);
        if (words.empty()) continue;
        w.rtr.GetRspPacket().Attach(0x210E, (u16)words.size(), 4, words.data());
        ZrHsmEvent ev = {AI2DSP_GOT_PACKET_SEQ_OK, 0};
        w.evt.DispatchToDsp(3, ev);
        w.pump.Run();
    }
    t->~ZrDspTrk();
    w.pump.Run();
    w.aid->ResetMeas(sv);
    return 0;
}
