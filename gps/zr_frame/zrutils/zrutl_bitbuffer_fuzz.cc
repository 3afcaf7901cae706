// Bit buffer driven by arbitrary operations: every access beyond the window or the
// storage must be refused by an assertion before memory is touched (ASan checks it).
#include <stdlib.h>
#include <string.h>

#include "zrutl_bitbuffer.h"
#include "zrutl_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ZrFuzzSink sink;
    static ZrUtlLog record(&sink);
    zrutl_log = &record;
    if (size < 1) return 0;
    // Exactly-sized heap storage so that ASan sees any overrun.
    u32 words = (u32)(data[0] % 8) + 1;
    u32* storage = (u32*)malloc(words * 4);
    memset(storage, 0, words * 4);
    static ZrUtlBitBuffer b;
    b.Init(storage, words * 4);
    static size_t i;
    i = 1;
    // A refused operation jumps back here with 1, skips the loop and goes on to the free. The
    // storage pointer is not changed after setjmp, so it is still valid then; the buffer and i do
    // change and are static.
    if (setjmp(sink.jump) == 0) {
        while (i + 1 < size) {
            u8 op = data[i], arg = data[i + 1];
            i += 2;
            switch (op % 9) {
                case 0:
                    // The byte is repeated, 0xAB giving 0xABABABAB. Widths run from 0 to 33, so
                    // the one just past the limit is tried too.
                    b.Write((u32)arg * 0x01010101u, arg % 34);
                    break;
                case 1:
                    b.Read(arg % 34);
                    break;
                case 2:
                    b.Seek(arg);
                    break;
                case 3:
                    b.SetWindow(arg);
                    break;
                case 4:
                    b.Flip();
                    break;
                case 5:
                    b.Compact();
                    break;
                case 6:
                    b.ReadTwosComplement(arg % 33);
                    break;
                case 7:
                    b.ReadSignMagnitude(arg % 33);
                    break;
                default: {
                    u16 p1 = arg, p2 = (u16)(arg / 2), len = (u16)(arg % 70);
                    // Both sides are one object, so the second Seek replaces the first and the
                    // reads follow each other from there. Bounds are tested here, not the result.
                    ZrUtlBitBuffer::CompareFields(b, b, &p1, &p2, &len, 1);
                    break;
                }
            }
            // Must hold after every operation that was not refused; the trap makes a breach a
            // crash the fuzzer reports.
            if (b.Cursor() > b.Window() || b.Window() > b.Capacity() || b.Start() >= b.Capacity())
                __builtin_trap();
        }
    }
    free(storage);
    zrutl_log = nullptr;
    return 0;
}
