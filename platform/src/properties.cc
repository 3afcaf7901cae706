// Android properties stand-in: one file per property under the root, replaced
// atomically, so that every process under the same root shares one store and a
// reader never sees a torn value. "persist.*" values live under "/data/property"
// (they survive restarts); the others under "/dev/__properties__".
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <string>

#include "internal.h"

namespace platform_internal {

std::string rooted(const char* path) {
    char buf[4096];
    if (platform_path(path, buf, sizeof buf) == nullptr) return std::string();
    return buf;
}

bool write_file_atomic(const std::string& path, const std::string& data) {
    std::string tmp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(syscall(SYS_gettid));
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t off = 0;
    while (off < data.size()) {
        ssize_t w = write(fd, data.data() + off, data.size() - off);
        if (w <= 0) {
            close(fd);
            unlink(tmp.c_str());
            return false;
        }
        off += (size_t)w;
    }
    close(fd);
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace platform_internal

namespace {

const char kVolatileDir[] = "/dev/__properties__";
const char kPersistDir[] = "/data/property";

bool valid_name(const char* key) {
    if (key == nullptr) return false;
    size_t n = strlen(key);
    if (n == 0 || n >= PROP_NAME_MAX) return false;
    if (key[0] == '.') return false;
    for (size_t i = 0; i < n; ++i) {
        char c = key[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool is_persist(const char* key) {
    return strncmp(key, "persist.", 8) == 0;
}

std::string prop_file(const char* key) {
    return platform_internal::rooted(is_persist(key) ? kPersistDir : kVolatileDir) + "/" + key;
}

bool read_value(const std::string& file, char* value) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = read(fd, value, PROP_VALUE_MAX - 1);
    close(fd);
    if (n < 0) return false;
    value[n] = '\0';
    return true;
}

void list_dir(const char* dir, std::map<std::string, std::string>& out) {
    std::string d = platform_internal::rooted(dir);
    DIR* dp = opendir(d.c_str());
    if (dp == nullptr) return;
    while (struct dirent* e = readdir(dp)) {
        if (!valid_name(e->d_name)) continue;
        if (strstr(e->d_name, ".tmp.") != nullptr) continue;
        char v[PROP_VALUE_MAX];
        if (read_value(d + "/" + e->d_name, v)) out[e->d_name] = v;
    }
    closedir(dp);
}

}  // namespace

extern "C" int property_get(const char* key, char* value, const char* default_value) {
    if (value == nullptr) return 0;
    if (valid_name(key) && read_value(prop_file(key), value)) return (int)strlen(value);
    if (default_value != nullptr) {
        snprintf(value, PROP_VALUE_MAX, "%s", default_value);
        return (int)strlen(value);
    }
    value[0] = '\0';
    return 0;
}

extern "C" int property_set(const char* key, const char* value) {
    if (value == nullptr) value = "";
    if (!valid_name(key) || strlen(value) >= PROP_VALUE_MAX) {
        errno = EINVAL;
        return -1;
    }
    const char* dir = is_persist(key) ? kPersistDir : kVolatileDir;
    if (platform_mkdirs(dir, 0755) != 0) return -1;
    if (!platform_internal::write_file_atomic(prop_file(key), value)) return -1;
    return 0;
}

extern "C" void property_list(void (*fn)(const char*, const char*, void*), void* ctx) {
    std::map<std::string, std::string> all;
    list_dir(kVolatileDir, all);
    list_dir(kPersistDir, all);
    for (auto& [k, v] : all) fn(k.c_str(), v.c_str(), ctx);
}
