// Test helper: a log sink that keeps its lines and runs on a clock the test sets.
#pragma once

#include <string>
#include <vector>

#include "zrutl_log.h"

class ZrTestSink : public ZrEngineLogSink {
  public:
    bool IsOn() override { return on; }
    bool WantsLines() override { return true; }
    void WriteLine(const char* text) override { lines.push_back(text); }
    void Fatal(u32, const char*, va_list) override {}
    u32 GetTimeMs() override {
        u32 t = ms;
        ms += step;
        return t;
    }
    u32 GetTimeUs() override { return ms * 1000; }
    void AssertFailed(const char*, int, const char* text) override { assertText = text; }

    std::string All() const {
        std::string s;
        for (auto& l : lines) s += l;
        return s;
    }

    bool on = true;
    u32 ms = 0;
    u32 step = 0;  // how far the clock moves per reading
    std::vector<std::string> lines;
    std::string assertText;
};

// Installs a log record on the sink with every code enabled, for one test.
class ZrTestLog {
  public:
    explicit ZrTestLog(ZrTestSink* sink, u8 pri = 0xFF, u32 fac = 0xFFFFFFFF) : record(sink) {
        record.SetPriMask(pri);
        record.SetFacMask(fac);
        zrutl_log = &record;
    }
    ~ZrTestLog() { zrutl_log = nullptr; }
    ZrUtlLog record;
};
