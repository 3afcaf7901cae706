// Test fixture: runs the navigation-bit generator (tools/gps_navbits) on a scenario and
// reads back its data-bit reports and its truth, for the frame-manager tests.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "zrme_meas.h"
#include "zrme_mepeif.h"

namespace navbits {

// One line of the generator's report file, already parsed. Rpt() turns it into the structure that
// the measurement manager and frame managers take.
struct Report {
    u32 sv;
    char pair;  // 'A', 'B' or 'S' (SBAS symbols)
    std::vector<u32> flags;
    u32 n;
    u32 epoch;
    std::vector<u32> words;  // bits (16 words for SBAS symbols)
    std::vector<u32> words2;
    ZrMeChanMeasRpt Rpt() const {
        ZrMeChanMeasRpt r;
        r.m_usSvId = (u16)sv;
        // The flags are numbers of set members, inserted one by one, not a bit mask.
        for (u32 f : flags) r.m_otFlags.Insert(f);
        r.m_ucNumBits = (u8)n;
        r.m_ulEpochCnt = epoch;
        r.m_ulSysCnt = epoch;
        r.m_dTimeStampSecs = epoch / 1000.0;
        // Eight words at most are copied, and fewer if the line was short. An 'S' report holds 16,
        // so its second half is reachable through words but not through the returned structure.
        for (u32 i = 0; i < 8 && i < words.size(); ++i) r.m_aulBits[i] = words[i];
        for (u32 i = 0; i < 8 && i < words2.size(); ++i) r.m_aulBits2[i] = words2[i];
        return r;
    }
};

// Result of one generator run: the reports in file order and the truth as lines split at white
// space.
struct NavRun {
    std::vector<Report> reports;
    std::vector<std::vector<std::string>> truth;  // split lines
    // Picks the truth lines whose first word is kind and whose second is the satellite number. The
    // number is parsed only after the kind has matched, so lines of other kinds may hold anything
    // there.
    std::vector<std::vector<std::string>> Truth(const char* kind, u32 sv) const {
        std::vector<std::vector<std::string>> out;
        for (auto& l : truth)
            if (l[0] == kind && (u32)std::stoul(l[1]) == sv) out.push_back(l);
        return out;
    }
};

inline std::vector<std::string> Split(const std::string& line) {
    std::istringstream is(line);
    std::vector<std::string> out;
    std::string w;
    while (is >> w) out.push_back(w);
    return out;
}

// Runs a shell command and returns its standard output, or an empty string if the pipe cannot be
// opened. A non-zero exit fails the running test but still returns what was read.
inline std::string Slurp(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    EXPECT_EQ(rc, 0) << cmd;
    return out;
}

// Runs the generator on the scenario (JSON text) with the extra options.
inline NavRun Generate(const std::string& scenario, const std::string& options = "") {
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/navbitsXXXXXX";
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable,
    // zero-terminated copy.
    std::vector<char> d(dir.begin(), dir.end());
    d.push_back(0);
    EXPECT_NE(mkdtemp(d.data()), nullptr);
    std::string base(d.data());
    {
        FILE* f = fopen((base + "/scenario.json").c_str(), "w");
        EXPECT_NE(f, nullptr);
        fputs(scenario.c_str(), f);
        fclose(f);
    }
    NavRun run;
    // NAVBITS_PY has to be defined by the build as a string literal, since it is joined to its
    // neighbours at compile time.
    Slurp("python3 " NAVBITS_PY " " + base + "/scenario.json --reports " + base + "/reports.txt --truth " +
          base + "/truth.json " + options);
    std::string rep = Slurp("cat " + base + "/reports.txt");
    std::istringstream is(rep);
    std::string line;
    while (std::getline(is, line)) {
        auto w = Split(line);
        // Satellite, pair, flags, bit count and epoch are required; shorter lines are skipped.
        if (w.size() < 5) continue;
        Report r;
        r.sv = (u32)std::stoul(w[0]);
        r.pair = w[1][0];
        // A lone dash stands for no flags.
        if (w[2] != "-") {
            std::istringstream fs(w[2]);
            std::string f;
            while (std::getline(fs, f, ',')) r.flags.push_back((u32)std::stoul(f));
        }
        r.n = (u32)std::stoul(w[3]);
        r.epoch = (u32)std::stoul(w[4]);
        size_t nw = r.pair == 'S' ? 16 : 8;
        for (size_t i = 0; i < nw && 5 + i < w.size(); ++i)
            r.words.push_back((u32)std::stoul(w[5 + i], nullptr, 16));
        // Hexadecimal words beyond the first 8 (16 for 'S') belong to the second bit array: on an
        // 'A' line with 21 fields, fields 5 to 12 fill words and 13 to 20 fill words2.
        for (size_t i = 5 + nw; i < w.size(); ++i) r.words2.push_back((u32)std::stoul(w[i], nullptr, 16));
        run.reports.push_back(r);
    }
    std::string tr = Slurp("python3 " NAVBITS_TRUTH_PY " " + base + "/truth.json");
    std::istringstream ts(tr);
    while (std::getline(ts, line)) {
        auto w = Split(line);
        if (!w.empty()) run.truth.push_back(w);
    }
    // Both outputs are in memory by now, so the directory can go.
    Slurp("rm -rf " + base);
    return run;
}

// Keeps what the frame managers hand to the position engine.
class PeRecorder : public ZrMePeIf {
  public:
    // Measurement sets and raw data bits are dropped; subframes, SBAS frames and GLONASS strings
    // are copied in the order they arrive.
    void SetSIGMeasuement(const ZrMeas&) override {}
    void SetGpsSubframe(const ZrMeGpsSubframe& s) override { subframes.push_back(s); }
    void SetSbasFrame(const ZrMeSbasFrame& f) override { frames.push_back(f); }
    void SetGlnsString(const ZrMeGlnsString& s) override { strings.push_back(s); }
    void SetDataBits(const ZrMeDataBits&) override {}
    std::vector<ZrMeGpsSubframe> subframes;
    std::vector<ZrMeSbasFrame> frames;
    std::vector<ZrMeGlnsString> strings;
};

}  // namespace navbits
