// Test helper: takes the analyser's lines from the Android log stand-in (lines without a
// tag), with the logcat header and, for info lines, the time prefix removed.
#pragma once

#include <ctype.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

class DispLogCapture {
  public:
    DispLogCapture() { platform_log_set_hook(&DispLogCapture::hook, this); }
    ~DispLogCapture() { platform_log_set_hook(nullptr, nullptr); }
    DispLogCapture(const DispLogCapture&) = delete;
    DispLogCapture& operator=(const DispLogCapture&) = delete;

    void clear() {
        std::lock_guard<std::mutex> g(mu_);
        lines.clear();
        prios.clear();
        bad_prefix = 0;
    }

    std::vector<std::string> lines;
    std::vector<int> prios;
    int bad_prefix = 0;  // info lines without the "hh:mm:ss.mmm " prefix

  private:
    static bool time_prefix(const std::string& t) {
        static const char pat[] = "dd:dd:dd.ddd ";
        if (t.size() < 13) return false;
        for (int i = 0; i < 13; ++i) {
            if (pat[i] == 'd' ? !isdigit((unsigned char)t[i]) : t[i] != pat[i]) return false;
        }
        return true;
    }

    static void hook(int prio, const char* tag, const char* line, void* ctx) {
        if (tag != nullptr && tag[0] != '\0') return;
        auto* self = static_cast<DispLogCapture*>(ctx);
        std::string l = line;
        // "MM-DD hh:mm:ss.mmm  pid  tid P : text": with an empty tag the first " : " ends
        // the header.
        size_t pos = l.find(" : ");
        if (pos == std::string::npos) return;
        std::string text = l.substr(pos + 3);
        std::lock_guard<std::mutex> g(self->mu_);
        if (prio == ANDROID_LOG_INFO) {
            if (time_prefix(text))
                text = text.substr(13);
            else
                self->bad_prefix++;
        }
        self->lines.push_back(text);
        self->prios.push_back(prio);
    }

    std::mutex mu_;
};
