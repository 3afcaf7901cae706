// Chip reports to the plus/minus-one reacquisition and power-managed tracking objects: any
// key of theirs, any words, any order.
#include <stddef.h>
#include <stdint.h>

#include <new>
#include <vector>

#include "zrdsp_pm.h"
#include "zrdsp_fuzz_world.h"

namespace {

// Feeds both power-managed objects the same generated reports. The first two input bytes pick the
// satellite, block length and correlation time; after them each pair of bytes picks a key and a
// word count, and the words follow.
const u32 kKeys[] = {ZRDSP_KEY_TRIGGER,  ZRDSP_KEY_SNR,     ZRDSP_KEY_ZOOM_CV,     ZRDSP_KEY_CHAN_STATE,
                     ZRDSP_KEY_HSS_FREQ, ZRDSP_KEY_NORM_CV, ZRDSP_KEY_M3_CV_FLOAT, 0x2109};

void RunOnce(ZrDspFuzzWorld& w, const uint8_t* data, size_t size) {
    static const u8 kSvs[4] = {9, 23, 40, 55};
    u8 sv = kSvs[data[0] & 3];
    w.so.m_ulNowTargetLms = 5000;
    // The low four bits give 100 to 1600 ms and the high four 5 to 80 ms: 0x23 means 400 ms blocks
    // with 15 ms of correlation.
    u16 block = (u16)(100 + 100 * (data[1] & 15));
    u16 corr = (u16)(5 + 5 * (data[1] >> 4));
    alignas(ZrDspPm1Reacq) static u8 s1[sizeof(ZrDspPm1Reacq)];
    alignas(ZrDspPmmTrk) static u8 s2[sizeof(ZrDspPmmTrk)];
    ZrDspPm1Reacq* a =
        new (s1) ZrDspPm1Reacq(sv, 3, 1, 0, &w.evt, w.aid, &w.so, &w.link, ZrUtlSet96(), false, block, corr);
    ZrDspPmmTrk* b =
        new (s2) ZrDspPmmTrk(sv, 4, 1, 0, &w.evt, w.aid, &w.so, &w.link, ZrUtlSet96(), false, block, corr);
    size_t i = 2;
    std::vector<u32> words;
    while (i + 2 <= size) {
        u32 key = kKeys[data[i] % (sizeof kKeys / sizeof kKeys[0])];
        u32 n = data[i + 1] % 24;
        i += 2;
        ZrDspFuzzWorld::ReadWords(data, size, &i, n, &words);
        if (words.empty()) continue;
        w.Deliver(key, words, {3, 4});
    }
    // Both must be gone before the next run builds in the same static storage.
    a->~ZrDspPm1Reacq();
    b->~ZrDspPmmTrk();
    w.pump.Run();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZrDspFuzzAbortOnAssert();
    static ZrDspFuzzWorld w(&ZrDspFuzzIdleInitial, true);
    if (size < 2) return 0;
    RunOnce(w, data, size);
    // The second pass starts from whatever state the first left in the shared world.
    RunOnce(w, data, size);
    return 0;
}
