// Fuzz target: the binning and the correlation-search objects take their reports (coarse
// results, vectors, second peaks, aborts, ends, triggers, channel times) of any length and
// content, with a stop request raised at a point the input chooses, so that the search's
// end-of-bin report and the detected-satellite hand-over run too.
#include <stddef.h>
#include <stdint.h>

#include <new>
#include <vector>

#include "zrdsp_binwmm.h"
#include "zrdsp_ccrnmm.h"
#include "zrdsp_fuzz_world.h"

namespace {

const u32 kKeys[] = {ZRDSP_KEY_COARSE,
                     ZRDSP_KEY_SECOND_PEAK,
                     ZRDSP_KEY_VECTOR70,
                     ZRDSP_KEY_BIN_ABORT,
                     ZRDSP_KEY_SUBCOH,
                     ZRDSP_KEY_BIN_END,
                     ZRDSP_KEY_TRIGGER,
                     ZRDSP_KEY_CHAN_TIME,
                     ZRDSP_KEY_FREQ_WORD,
                     ZRDSP_KEY_NO_ENERGY,
                     ZRDSP_KEY_SNR,
                     ZRDSP_KEY_NORM_CV,
                     ZRDSP_KEY_ZOOM_CV,
                     ZRDSP_KEY_MINI_CV,
                     0x211E,
                     0x2110};

void RunOnce(ZrDspFuzzWorld& w, const uint8_t* data, size_t size) {
    if (size < 3) return;
    const u8 sv = (u8)(data[0] % 71);
    w.cfg.m_bGlonassCapable = data[1] & 1;
    w.cfg.m_ucMaxSnr = data[2];
    alignas(ZrDspBinwmm) static u8 binStorage[sizeof(ZrDspBinwmm)];
    ZrDspBinwmm* bin = new (binStorage) ZrDspBinwmm(sv, 6, 0, &w.evt, w.aid, &w.so, &w.link, ZrUtlSet96(),
                                                    1 + (data[1] >> 4) % 10, (data[1] & 8) != 0);
    alignas(ZrDspCcrnmm) static u8 ccrStorage[sizeof(ZrDspCcrnmm)];
    ZrDspCcrnmm* ccr = new (ccrStorage)
        ZrDspCcrnmm(sv, 3, 0, &w.evt, &w.so, w.aid, &w.link, data[1] & 3, (s8)(data[2] % 6) - 4, 1000,
                    10 + (data[2] >> 6), (data[1] & 4) != 0, false);
    const size_t stopAt = 3 + (size_t)data[2] * 4;
    size_t i = 3;
    std::vector<u32> words;
    while (i + 2 <= size) {
        if (i >= stopAt) {
            bin->SetStopRequest();
            ccr->SetStopRequest();
        }
        const u32 key = kKeys[data[i] % (sizeof kKeys / sizeof kKeys[0])];
        const u32 n = data[i + 1] % 80;
        i += 2;
        ZrDspFuzzWorld::ReadWords(data, size, &i, n, &words);
        if (words.empty()) continue;
        w.Deliver(key, words, {3, 6});
    }
    bin->~ZrDspBinwmm();
    ccr->~ZrDspCcrnmm();
    w.pump.Run();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZrDspFuzzAbortOnAssert();
    static ZrDspFuzzWorld w(&ZrDspFuzzIdleInitial, false);
    RunOnce(w, data, size);
    return 0;
}
