// Test fixture helpers: a private root for the process and a capture of log lines.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace gki_test {

// The root set for this test process (a fresh temporary directory).
const std::string& root();

// Polls cond every millisecond until it holds or ms milliseconds have passed; true when
// it held. Tests wait on a condition this way instead of sleeping a fixed time.
bool wait_until(const std::function<bool()>& cond, int ms = 5000);

// Collects every log line while it lives.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines();
    int count(const std::string& text);
    bool has(const std::string& text) { return count(text) > 0; }

  private:
    static void hook(int prio, const char* tag, const char* line, void* ctx);
    std::mutex mu_;
    std::vector<std::string> lines_;
};

}  // namespace gki_test
