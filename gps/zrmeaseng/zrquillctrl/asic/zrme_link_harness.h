// For the fuzz targets and the benchmark of the chip link: a log sink for which any
// assertion is a failure (nothing the chip sends may end the engine), and a transport
// that drops what is sent.
#pragma once

#include <stdarg.h>
#include <stdlib.h>

#include "zrme_asic_transport.h"
#include "zrutl_log.h"

struct ZrMeAbortSink : ZrEngineLogSink {
    bool IsOn() override { return true; }
    bool WantsLines() override { return true; }
    void WriteLine(const char*) override {}
    void Fatal(u32, const char*, va_list) override {}
    u32 GetTimeMs() override { return 0; }
    u32 GetTimeUs() override { return 0; }
    void AssertFailed(const char*, int, const char*) override { abort(); }
};

struct ZrMeDiscardTransport : ZrMeAsicTransport {
    void SendToAsic(const u8*, s16) override {}
};
