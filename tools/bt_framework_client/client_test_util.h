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

// Bytes from hex (a test failure when it does not parse); a text in a zero-filled field of
// n bytes; a text and its NUL.
inline fwc::Bytes hexb(const std::string& s) {
    fwc::Bytes b;
    EXPECT_TRUE(fwc::parse_hex(s, &b)) << s.substr(0, 80);
    return b;
}
inline fwc::Bytes chars(const std::string& t, size_t n) {
    fwc::Bytes b(t.begin(), t.end());
    b.resize(n, 0);
    return b;
}
inline fwc::Bytes text0(const std::string& t) {
    return chars(t, t.size() + 1);
}
// Step words encoded into a message: each case's id and payload (hex, "-" for none), and
// the step known by of_step; bad words refused with a reason.
using Encoder = bool (*)(const std::string&, const std::vector<std::string>&, uint16_t*, fwc::Bytes*,
                         std::string*);
struct EncodeCase {
    std::string step;
    std::vector<std::string> args;
    uint16_t id;
    std::string payload;
};
inline void expect_encodes(Encoder enc, uint16_t (*of_step)(const std::string&),
                           const std::vector<EncodeCase>& cases) {
    for (auto& c : cases) {
        uint16_t id = 0;
        fwc::Bytes p;
        std::string err;
        ASSERT_TRUE(enc(c.step, c.args, &id, &p, &err)) << c.step << ": " << err;
        EXPECT_EQ(id, c.id) << c.step;
        EXPECT_EQ(fwc::to_hex(p), c.payload) << c.step;
        EXPECT_EQ(of_step(c.step), c.id);
    }
}
inline void expect_refused(Encoder enc,
                           const std::vector<std::pair<std::string, std::vector<std::string>>>& bad) {
    for (auto& [step, args] : bad) {
        uint16_t id;
        fwc::Bytes p;
        std::string err;
        EXPECT_FALSE(enc(step, args, &id, &p, &err)) << step << " " << args.size();
        EXPECT_FALSE(err.empty()) << step;
    }
}

// The same two as hex, for tables of expected payloads.
inline std::string chars_hex(const std::string& t, size_t n) {
    return fwc::to_hex(chars(t, n));
}
inline std::string text0_hex(const std::string& t) {
    return fwc::to_hex(text0(t));
}

}  // namespace fwc_test
