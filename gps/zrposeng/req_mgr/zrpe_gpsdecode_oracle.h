// Test helper: gpsd's gpsdecode as the independent reader of the NMEA stream. It runs on a
// file in the test's temporary directory and hands back its JSON reports and its warnings.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zr_types.h"

inline std::string TempPath(const char* name) {
    const char* d = getenv("TMPDIR");
    std::string dir = d && *d ? d : testing::TempDir();
    if (dir.back() != '/') dir += '/';
    return dir + name + std::to_string(getpid());
}

// The tests that read through gpsdecode fail, naming it, when it is missing: scripts/setup
// installs it.
inline bool HaveGpsdecode() {
    return system("command -v gpsdecode >/dev/null 2>&1") == 0;
}

// Runs gpsdecode over the text; returns its JSON lines, and its warnings in *err.
inline std::vector<std::string> Gpsdecode(const std::string& text, const char* tag, std::string* err) {
    std::string in = TempPath(tag), out = in + ".json", log = in + ".err";
    {
        std::ofstream f(in, std::ios::binary);
        f << text;
    }
    std::string cmd = "gpsdecode -d -D 2 < '" + in + "' > '" + out + "' 2> '" + log + "'";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    std::vector<std::string> lines;
    std::ifstream jf(out);
    for (std::string l; std::getline(jf, l);) lines.push_back(l);
    std::ifstream ef(log);
    std::stringstream ss;
    ss << ef.rdbuf();
    *err = ss.str();
    remove(in.c_str());
    remove(out.c_str());
    remove(log.c_str());
    return lines;
}

inline bool JsonNum(const std::string& l, const char* key, f64* v) {
    std::string k = std::string("\"") + key + "\":";
    size_t at = l.find(k);
    if (at == std::string::npos) return false;
    *v = strtod(l.c_str() + at + k.size(), nullptr);
    return true;
}

inline std::string JsonStr(const std::string& l, const char* key) {
    std::string k = std::string("\"") + key + "\":\"";
    size_t at = l.find(k);
    if (at == std::string::npos) return "";
    size_t end = l.find('"', at + k.size());
    return l.substr(at + k.size(), end - at - k.size());
}

// Warnings gpsdecode gives for broken sentences.
inline void ExpectNoParseError(const std::string& err) {
    for (const char* bad : {"checksum", "malformed", "garbage", "unknown sentence", "too long", "bad "})
        EXPECT_EQ(err.find(bad), std::string::npos) << bad << " in:\n" << err;
}
