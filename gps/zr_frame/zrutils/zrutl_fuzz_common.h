// Fuzz helper: a log sink whose assertion jumps back to the fuzz driver, so that a
// refused operation ends one input instead of the process.
#pragma once

#include <setjmp.h>

#include "zrutl_log.h"

struct ZrFuzzSink : ZrEngineLogSink {
    bool IsOn() override { return true; }
    bool WantsLines() override { return true; }
    void WriteLine(const char*) override {}
    void Fatal(u32, const char*, va_list) override {}
    u32 GetTimeMs() override { return 0; }
    u32 GetTimeUs() override { return 0; }
    void AssertFailed(const char*, int, const char*) override { longjmp(jump, 1); }
    jmp_buf jump;
};
