/*
 * Creates a temporary root directory and points PLATFORM_ROOT and PLATFORM_LOG into it during
 * static initialisation, before main can start a test, and removes it at exit. Tests also get a
 * polling wait and a log capture; the capture registers itself as the platform log hook and guards
 * its lines with a mutex, since tasks may log from other threads.
 */
#include "gki_test_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/platform.h"

namespace gki_test {

namespace {
std::string make_root() {
    std::string tmpl = ::testing::TempDir() + "gki_test.XXXXXX";
    const char* d = mkdtemp(tmpl.data());
    std::string r = d ? d : ::testing::TempDir();
    setenv("PLATFORM_ROOT", r.c_str(), 1);
    setenv("PLATFORM_LOG", (r + "/platform.log").c_str(), 1);
    return r;
}
const std::string g_root = make_root();
// the root goes when the test process ends
struct RootCleanup {
    ~RootCleanup() {
        std::error_code ec;
        // When mkdtemp fails the root is TempDir itself, and the prefix test keeps that from being
        // deleted. g_root is constructed before g_cleanup, so it still exists here.
        if (g_root.rfind(::testing::TempDir() + "gki_test.", 0) == 0) std::filesystem::remove_all(g_root, ec);
    }
} g_cleanup;
}  // namespace

bool wait_until(const std::function<bool()>& cond, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last look, so a condition that came true during the final sleep counts.
    return cond();
}

const std::string& root() {
    return g_root;
}

LogCapture::LogCapture() {
    platform_log_set_hook(&LogCapture::hook, this);
}
LogCapture::~LogCapture() {
    platform_log_set_hook(nullptr, nullptr);
}

void LogCapture::hook(int, const char*, const char* line, void* ctx) {
    auto* self = static_cast<LogCapture*>(ctx);
    std::lock_guard<std::mutex> g(self->mu_);
    self->lines_.push_back(line);
}

std::vector<std::string> LogCapture::lines() {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
}

int LogCapture::count(const std::string& text) {
    std::lock_guard<std::mutex> g(mu_);
    int n = 0;
    for (auto& l : lines_)
        if (l.find(text) != std::string::npos) n++;
    return n;
}

}  // namespace gki_test
