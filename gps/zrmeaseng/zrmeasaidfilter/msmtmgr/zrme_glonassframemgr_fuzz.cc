// GLONASS frame manager over arbitrary report pairs, symbols and wiped-off bits.
#include <setjmp.h>

#include "zrme_frames_fuzz_input.h"
#include "zrme_glonassframemgr.h"
#include "zrutl_fuzz_common.h"

// Drives one frame manager, new for each input, with report pairs built from the fuzz data, and
// queries wipeoff bits and string timing after each pair.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ZrFuzzSink sink;
    static ZrUtlLog record(&sink);
    record.SetPriMask(0xFF);
    record.SetFacMask(0xFFFFFFFF);
    zrutl_log = &record;
    ZrMeGlonassFrameMgr fm(60, nullptr);
    if (setjmp(sink.jump) == 0) {
        ZrMeFuzzReports in(data, size, 10);
        ZrMeChanMeasRpt a, b;
        // Both reads must succeed, so a final A without its B is dropped.
        while (in.Next(60, 100, a) && in.Next(60, 100, b)) {
            fm.Update(a, b);
            ZrMeGlnsWipeoffBits w;
            fm.GetWipeoffBits(a.m_ulEpochCnt, (u8)b.m_ucNumBits, w);
            u32 ep, tod;
            u8 known;
            fm.GetStringSync(ep, tod, known);
        }
    } else {
        // Reached only by a longjmp to sink.jump, which thus ends the run as a crash.
        __builtin_trap();
    }
    zrutl_log = nullptr;
    return 0;
}
