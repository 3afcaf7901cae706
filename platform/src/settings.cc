// Settings of the platform stand-in, read once from the environment.
#include "internal.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <mutex>
#include <string>

namespace platform_internal {

namespace {
std::once_flag g_once;
Settings g_settings;

void load() {
    Settings& s = g_settings;
    const char* root = getenv("PLATFORM_ROOT");
    if (root == nullptr || *root == '\0') root = "/";
    std::string r = root;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    if (r[0] != '/') {
        s.error = "PLATFORM_ROOT \"" + r + "\" is not an absolute path";
    } else {
        struct stat st;
        if (stat(r.c_str(), &st) != 0) {
            s.error = "PLATFORM_ROOT \"" + r + "\" does not exist";
        } else if (!S_ISDIR(st.st_mode)) {
            s.error = "PLATFORM_ROOT \"" + r + "\" is not a directory";
        }
    }
    s.root = (r == "/") ? "" : r;

    const char* scale = getenv("PLATFORM_TIME_SCALE");
    s.scale = 1.0;
    if (scale != nullptr && *scale != '\0') {
        char* end = nullptr;
        errno = 0;
        double v = strtod(scale, &end);
        if (errno != 0 || end == scale || *end != '\0' || !(v > 0.0) || v > 1e6) {
            if (s.error.empty())
                s.error = std::string("PLATFORM_TIME_SCALE \"") + scale + "\" is not a positive number";
        } else {
            s.scale = v;
        }
    }

    const char* dev = getenv("PLATFORM_ON_DEVICE");
    s.on_device = false;
    if (dev != nullptr && *dev != '\0') {
        if (strcmp(dev, "1") == 0) {
            if (!s.root.empty()) {
                if (s.error.empty()) s.error = "PLATFORM_ON_DEVICE=1 needs PLATFORM_ROOT \"/\"";
            } else {
                s.on_device = true;
            }
        } else if (strcmp(dev, "0") != 0) {
            if (s.error.empty())
                s.error = std::string("PLATFORM_ON_DEVICE \"") + dev + "\" is neither 0 nor 1";
        }
    }

    const char* log = getenv("PLATFORM_LOG");
    s.log_file = (log != nullptr) ? log : "";
}
}  // namespace

const Settings& settings() {
    std::call_once(g_once, load);
    return g_settings;
}

}  // namespace platform_internal

using platform_internal::settings;

extern "C" int platform_check_settings(char* err, size_t errlen) {
    const auto& s = settings();
    if (s.error.empty()) return 0;
    if (err != nullptr && errlen > 0) snprintf(err, errlen, "%s", s.error.c_str());
    return -1;
}

extern "C" const char* platform_root(void) {
    return settings().root.c_str();
}

extern "C" int platform_on_device(void) {
    return settings().on_device ? 1 : 0;
}

extern "C" double platform_time_scale(void) {
    return settings().scale;
}

extern "C" char* platform_path(const char* path, char* out, size_t outlen) {
    if (path == nullptr || out == nullptr || outlen == 0) return nullptr;
    const std::string& root = settings().root;
    int n;
    if (path[0] == '/')
        n = snprintf(out, outlen, "%s%s", root.c_str(), path);
    else
        n = snprintf(out, outlen, "%s", path);
    if (n < 0 || (size_t)n >= outlen) {
        out[0] = '\0';
        return nullptr;
    }
    return out;
}

extern "C" int platform_mkdirs(const char* dir, mode_t mode) {
    char buf[4096];
    if (platform_path(dir, buf, sizeof buf) == nullptr) {
        errno = ENAMETOOLONG;
        return -1;
    }
    size_t len = strlen(buf);
    for (size_t i = 1; i <= len; ++i) {
        if (buf[i] == '/' || buf[i] == '\0') {
            char c = buf[i];
            buf[i] = '\0';
            if (mkdir(buf, mode) != 0 && errno != EEXIST) return -1;
            buf[i] = c;
        }
    }
    return 0;
}
