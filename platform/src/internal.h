// Shared by the platform stand-in's sources only.
#pragma once

#include <string>

#include "platform/platform.h"

namespace platform_internal {

struct Settings {
    std::string root;  // "" for "/"
    std::string log_file;
    double scale = 1.0;
    bool on_device = false;
    std::string error;  // first bad setting, empty when all are usable
};

const Settings& settings();

// Rooted path as a string; empty when it does not fit.
std::string rooted(const char* path);

// Writes the whole buffer to a file atomically (temporary file then rename).
bool write_file_atomic(const std::string& path, const std::string& data);

}  // namespace platform_internal
