// Test helper: a log sink that keeps its lines and runs on a clock the test sets.
#pragma once

#include <string>
#include <vector>

#include "zrutl_log.h"
#include "zrutl_slog_codec.h"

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

    // Every binary-log record of a type written so far, decoded from the lines (version
    // byte first, as the codec keeps it).
    std::vector<std::vector<u8>> SlogRecords(u32 type) const {
        std::vector<std::vector<u8>> out;
        ZrUtlSlogDecoder d;
        u32 n = 0;
        for (auto& l : lines) {
            size_t at = l.find("@^@");
            if (at == std::string::npos) continue;
            std::string line = l.substr(at);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            ZrUtlSlogCodec* r = d.DecodeLine(line.c_str(), ++n);
            if (r && r->type == type) out.push_back(std::vector<u8>(r->data, r->data + r->length));
        }
        return out;
    }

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
