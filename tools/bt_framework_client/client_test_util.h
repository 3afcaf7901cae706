// Helpers of the framework client's tests: the platform root of the test process (the
// platform layer reads it once, and the fake daemons' abstract socket names are scoped by
// it), little-endian reads, and a run of the client program with given steps.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "e2e.h"
#include "fwc.h"

namespace fwc_test {

inline const std::string& proc_root() {
    static std::string root = [] {
        std::string tmpl = ::testing::TempDir() + "fwc_test.XXXXXX";
        std::string r = mkdtemp(tmpl.data());
        setenv("PLATFORM_ROOT", r.c_str(), 1);
        return r;
    }();
    return root;
}

inline uint16_t g16(const fwc::Bytes& b, size_t o) {
    return uint16_t(b[o] | b[o + 1] << 8);
}
inline uint32_t g32(const fwc::Bytes& b, size_t o) {
    return uint32_t(g16(b, o)) | uint32_t(g16(b, o + 2)) << 16;
}

struct ClientRun {
    int code;
    std::string out;
};

// FWC_BIN with a 3 s default time-out, the options, then the steps, under the process's root.
inline ClientRun client(const std::vector<std::string>& steps, std::vector<std::string> opts = {}) {
    e2e::TempRoot root;
    std::vector<std::string> argv = {FWC_BIN, "-t", "3000"};
    argv.insert(argv.end(), opts.begin(), opts.end());
    argv.insert(argv.end(), steps.begin(), steps.end());
    ClientRun r;
    r.code = e2e::run(root, argv, &r.out, {{"PLATFORM_ROOT", proc_root()}});
    return r;
}

inline bool has(const std::string& out, const std::string& s) {
    return out.find(s) != std::string::npos;
}

}  // namespace fwc_test
