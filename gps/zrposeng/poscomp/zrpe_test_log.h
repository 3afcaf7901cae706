// Test helper: an engine log record whose lines are kept, every code switched on.
#pragma once

#include <stdlib.h>

#include <string>

#include "zrutl_log.h"

class ZrPeTestLog : public ZrEngineLogSink {
  public:
    ZrPeTestLog() : m_log(this), m_prev(zrutl_log) {
        m_log.SetPriMask(0xFF);
        m_log.SetFacMask(0xFFFFFFFFu);
        zrutl_log = &m_log;
    }
    // A log made inside another gives the lines back to it when it ends.
    ~ZrPeTestLog() override { zrutl_log = m_prev; }
    bool IsOn() override { return true; }
    bool WantsLines() override { return true; }
    void WriteLine(const char* text) override { m_text += text; }
    void Fatal(u32, const char*, va_list) override {}
    u32 GetTimeMs() override { return 0; }
    u32 GetTimeUs() override { return 0; }
    void AssertFailed(const char*, int, const char* text) override {
        fputs(text, stderr);
        exit(2);
    }
    bool Has(const char* s) const { return m_text.find(s) != std::string::npos; }
    const std::string& Text() const { return m_text; }

  private:
    ZrUtlLog m_log;
    ZrUtlLog* m_prev;
    std::string m_text;
};
