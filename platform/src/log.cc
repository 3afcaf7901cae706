// Android logging stand-in: logcat "threadtime" lines on standard error or a log file.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "internal.h"

namespace {
std::mutex g_hook_mutex;
platform_log_hook_t g_hook = nullptr;
void* g_hook_ctx = nullptr;

char prio_letter(int prio) {
    static const char letters[] = "??VDIWEFS";
    if (prio < 0 || prio > ANDROID_LOG_SILENT) return '?';
    return letters[prio];
}

int log_fd() {
    static std::once_flag once;
    static int fd = 2;
    std::call_once(once, [] {
        const std::string& f = platform_internal::settings().log_file;
        if (!f.empty()) {
            int o = open(f.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (o >= 0) fd = o;
        }
    });
    return fd;
}

void emit(int prio, const char* tag, const char* text, size_t len) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    char head[128];
    snprintf(head, sizeof head, "%02d-%02d %02d:%02d:%02d.%03d %5d %5d %c ", tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, (int)(tv.tv_usec / 1000), (int)getpid(),
             (int)syscall(SYS_gettid), prio_letter(prio));
    std::string line = head;
    line += tag;
    line += ": ";
    line.append(text, len);
    {
        std::lock_guard<std::mutex> g(g_hook_mutex);
        if (g_hook != nullptr) g_hook(prio, tag, line.c_str(), g_hook_ctx);
    }
    line += '\n';
    // One write per line, so that lines of several processes never interleave.
    ssize_t off = 0;
    while (off < (ssize_t)line.size()) {
        ssize_t w = write(log_fd(), line.data() + off, line.size() - off);
        if (w <= 0) break;
        off += w;
    }
}
}  // namespace

extern "C" void platform_log_set_hook(platform_log_hook_t fn, void* ctx) {
    std::lock_guard<std::mutex> g(g_hook_mutex);
    g_hook = fn;
    g_hook_ctx = ctx;
}

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
    if (tag == nullptr) tag = "";
    if (text == nullptr) text = "(null)";
    size_t total = strlen(text);
    const char* p = text;
    const char* end = text + total;
    // A trailing newline ends the last line; it does not start an empty one.
    if (end > p && end[-1] == '\n') --end;
    do {
        const char* nl = static_cast<const char*>(memchr(p, '\n', end - p));
        const char* stop = nl ? nl : end;
        emit(prio, tag, p, stop - p);
        p = nl ? nl + 1 : end;
    } while (p < end);
    return (int)total;
}

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
    char buf[4096];
    vsnprintf(buf, sizeof buf, fmt, ap);
    return __android_log_write(prio, tag, buf);
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return n;
}
