// Test-only: what the comparisons of a divided routine with a frozen copy of its former self
// share. A run digests, step by step, every part of what the routine left behind, each part on
// its own so that the first difference names its step and part; the same inputs are run on
// a fresh world at one address with the divided and the frozen routine, and the two runs'
// digests must agree. The first half needs only the log sink; the chip world below it is the
// signal-processing fixture's chip link, aid filter, search object and manager.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>
#include <new>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "zrdsp_test_fixture.h"
#include "zrme_measaidfilter.h"
#include "zrutl_test_sink.h"

namespace zrdsp_frozen {

inline u64 Fnv(u64 h, const void* data, size_t n) {
    const u8* b = static_cast<const u8*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
    return h;
}
inline constexpr u64 kFnvSeed = 0xCBF29CE484222325ull;

// One step's digests, one per part, in the order a difference is named.
template <size_t N>
using Digest = std::array<u64, N>;

// The first step where two runs part, with the part named; "" when they agree.
template <size_t N>
std::string FirstDifference(const std::vector<Digest<N>>& a, const std::vector<Digest<N>>& b,
                            const char* const (&parts)[N]) {
    if (a.size() != b.size())
        return "step counts " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t p = 0; p < N; ++p)
            if (a[i][p] != b[i][p]) return "step " + std::to_string(i) + ": " + parts[p];
    return "";
}

// The log lines written since `line` (and the assertion text), digested; each line that holds
// one of the marks counts for it.
template <size_t M>
u64 DigestLines(const ZrTestSink& sink, size_t& line, const char* const (&marks)[M], u64 (&seen)[M],
                u64* lineCount = nullptr) {
    u64 h = kFnvSeed;
    for (; line < sink.lines.size(); ++line) {
        h = Fnv(h, sink.lines[line].data(), sink.lines[line].size() + 1);
        for (size_t k = 0; k < M; ++k) seen[k] += strstr(sink.lines[line].c_str(), marks[k]) != nullptr;
        if (lineCount) ++*lineCount;
    }
    return Fnv(h, sink.assertText.data(), sink.assertText.size());
}

// Runs `body` on a fresh world built at the one address `storage`, the frozen routine or the
// divided one; the world's Begin takes what it holds before the first step.
template <class Frozen, class World, class Trace, class Body, class... Args>
Trace InWorld(void* storage, bool frozen, Body body, Args&&... args) {
    Frozen::s_bFrozen = frozen;
    memset(storage, 0, sizeof(World));
    World* w = new (storage) World(std::forward<Args>(args)...);
    Trace t;
    w->Begin(t);
    body(*w, t);
    w->~World();
    Frozen::s_bFrozen = false;
    return t;
}

// Runs each key of [from, to) with the divided and the frozen routine, adding the divided run
// to `cov`; names the first key where they part ("" when all agree).
template <class Cov, class Run>
std::string CompareRuns(const char* what, u32 from, u32 to, Cov& cov, Run run) {
    for (u32 k = from; k < to; ++k) {
        const auto divided = run(false, k);
        const auto frozen = run(true, k);
        const std::string diff =
            FirstDifference(divided.steps, frozen.steps, std::remove_cvref_t<decltype(divided)>::kParts);
        if (!diff.empty()) return std::string(what) + " " + std::to_string(k) + ": " + diff;
        cov.Add(divided);
    }
    return "";
}

// The runs of one block of seeds (block * 100000 onwards), as CompareRuns.
template <class Cov, class Run>
std::string CompareSeedBlock(u32 block, u32 runs, Cov& cov, Run run) {
    const u32 first = block * 100000u;
    return CompareRuns("seed", first, first + runs, cov, run);
}

// The comparison itself: a run (`run(frozen, changeAt)`, changeAt past the end for none)
// repeated agrees with itself; a one-count change of one field before step `changeAt`
// parts it from the plain run first at `firstStep`, so named; and the frozen routine with
// the same change agrees with the divided one.
template <class Run>
void ExpectOneChangeSeen(Run run, u32 changeAt, size_t firstStep) {
    const auto plain = run(false, 0xFFFFFFFFu);
    const auto again = run(false, 0xFFFFFFFFu);
    using Trace = std::remove_cvref_t<decltype(plain)>;
    EXPECT_EQ(FirstDifference(plain.steps, again.steps, Trace::kParts), "");
    const auto nudged = run(false, changeAt);
    const std::string seen = FirstDifference(plain.steps, nudged.steps, Trace::kParts);
    EXPECT_EQ(seen.rfind("step " + std::to_string(firstStep) + ":", 0), 0u) << seen;
    const auto frozenNudged = run(true, changeAt);
    EXPECT_EQ(FirstDifference(nudged.steps, frozenNudged.steps, Trace::kParts), "");
}

// The runs per block of seeds: `fallback`, or what the environment's `name` widens it to.
inline u32 RunsFromEnv(const char* name, u32 fallback) {
    const char* env = getenv(name);
    return env && atoi(env) > 0 ? (u32)atoi(env) : fallback;
}

// Draws as every scramble draws them, in the order they are asked for.
struct Draw {
    std::mt19937& r;
    u32 U(u32 lo, u32 hi) const { return std::uniform_int_distribution<u32>(lo, hi)(r); }
    bool P(double p) const { return std::bernoulli_distribution(p)(r); }
    double F(double lo, double hi) const { return std::uniform_real_distribution<double>(lo, hi)(r); }
};

// What the runs of a chip-side object count besides its steps.
template <size_t Parts, size_t Marks>
struct ChipTrace {
    std::vector<Digest<Parts>> steps;
    u64 lineCount = 0, frameCount = 0, eventCount = 0;
    u64 marks[Marks] = {};
    u64 commands[256] = {};  // frames sent, by command id
};

// Counts of what the divided routine did over a set of runs: every step of it has to have
// been taken for the agreement to mean anything.
struct Coverage {
    std::map<std::string, u64> seen;
    template <size_t M>
    void AddMarks(const char* const (&marks)[M], const u64 (&counts)[M]) {
        for (size_t k = 0; k < M; ++k) seen[marks[k]] += counts[k];
    }
    // A chip-side run: its marks, and how many commands, events, log lines and steps it took.
    template <size_t P, size_t M>
    void AddChip(const ChipTrace<P, M>& t, const char* const (&marks)[M]) {
        AddMarks(marks, t.marks);
        seen["commands"] += t.frameCount;
        seen["events"] += t.eventCount;
        seen["log lines"] += t.lineCount;
        seen["steps"] += t.steps.size();
    }
    void Print() const {
        for (auto& s : seen) printf("  %-45s %llu\n", s.first.c_str(), (unsigned long long)s.second);
    }
};

// `n` little-endian words read from `data` at `i`, as many as the bytes left hold (the rest
// stay 0), as the fuzz targets read a packet's words.
inline void ReadWords(const std::vector<u8>& data, size_t& i, u32 n, std::vector<u32>& words) {
    words.assign(n, 0);
    for (u32 k = 0; k < n && i + 4 <= data.size(); ++k, i += 4)
        words[k] =
            (u32)data[i] | ((u32)data[i + 1] << 8) | ((u32)data[i + 2] << 16) | ((u32)data[i + 3] << 24);
}

inline std::vector<u8> ReadFile(const std::string& path) {
    std::vector<u8> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    u8 buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}

// The files of a corpus directory, in name order.
inline std::vector<std::string> CorpusFiles(const char* dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir);
    if (!d) return out;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') out.push_back(std::string(dir) + "/" + e->d_name);
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// Every file of the corpora, in directory and name order.
inline std::vector<std::vector<u8>> CorpusInputs(std::initializer_list<const char*> dirs) {
    std::vector<std::vector<u8>> inputs;
    for (const char* dir : dirs)
        for (const std::string& f : CorpusFiles(dir)) inputs.push_back(ReadFile(f));
    return inputs;
}

// `count` random byte streams of 200 to 3199 bytes, the same on every run.
inline void AddRandomStreams(std::vector<std::vector<u8>>& inputs, u32 count) {
    std::mt19937 r(4242);
    for (u32 k = 0; k < count; ++k) {
        std::vector<u8> d(200 + r() % 3000);
        for (u8& b : d) b = (u8)r();
        inputs.push_back(d);
    }
}

// ---- The chip world. ----

// Where the aid filter lives: its static storage block, learned once from its own release.
inline const u8* g_aidStorage = nullptr;
inline u32 g_aidSize = 0;
inline void LearnAidStorage(void* storage, u32 size) {
    g_aidStorage = static_cast<const u8*>(storage);
    g_aidSize = size;
    memset(storage, 0xA5, size);
}
inline void LearnAidFilter() {
    if (g_aidStorage) return;
    ZrMeasAidFilter::Create(nullptr, false, 0, 0);
    ZrMeasAidFilter::Destroy(&LearnAidStorage);
}
inline u64 DigestAid(bool hashAid) {
    return hashAid && g_aidStorage ? Fnv(kFnvSeed, g_aidStorage, g_aidSize) : 0;
}

// The fixture's chip link, aid filter, search object and manager, with the object under test
// built by the test in storage of its own.
struct ChipWorld : ZrDspTest {
    using ZrDspTest::aid;
    using ZrDspTest::cfg;
    using ZrDspTest::evt;
    using ZrDspTest::link;
    using ZrDspTest::payload;
    using ZrDspTest::rtr;
    using ZrDspTest::so;
    void TestBody() override {}

    // The measurement the search hands over with the channel, at strength `ss`.
    void SetChannelMeas(u8 sv, u8 chan, float ss) {
        ZrMeDspMeas m(sv);
        m.m_ucChan = chan;
        m.m_ulClass = 6;
        m.m_fSs = ss;
        m.m_dTimeSec = 0.5;
        m.m_dDopplerUnc = 5e-9;
        m.m_fCodeUncSec = 1e-7f;
        for (u32 f : {ZRME_DSP_SS, ZRME_DSP_TMT, ZRME_DSP_PK, ZRME_DSP_DOP}) m.m_otFlags.Insert(f);
        aid->SetDspMeas(m);
    }

    // Log lines, commands and events since the last step, digested (the events with the
    // search object's count of acquisition measurements), and counted into `t`.
    template <size_t Parts, size_t Marks>
    void DigestSince(ChipTrace<Parts, Marks>& t, const char* const (&marks)[Marks], u64& lines, u64& frames,
                     u64& events) {
        lines = DigestLines(sink, line, marks, t.marks, &t.lineCount);
        frames = kFnvSeed;
        for (; write < transport.writes.size(); ++write) {
            frames = Fnv(frames, transport.writes[write].data(), transport.writes[write].size());
            for (const ZrDspTestFrame& f : zrdsp_test_frames({transport.writes[write]})) ++t.commands[f.id];
            ++t.frameCount;
        }
        events = kFnvSeed;
        for (; soEvent < so.events.size(); ++soEvent) {
            events = Fnv(events, &so.events[soEvent].signal, 1);
            events = Fnv(events, &so.events[soEvent].parameter, 1);
            ++t.eventCount;
        }
        for (; acqEvent < acq.events.size(); ++acqEvent) {
            events = Fnv(events ^ 1, &acq.events[acqEvent].signal, 1);
            events = Fnv(events, &acq.events[acqEvent].parameter, 1);
            ++t.eventCount;
        }
        events = Fnv(events, &so.acqMeas, sizeof so.acqMeas);
    }

    // A packet of `key` for the object's channel, handed on as the router hands it.
    void Dispatch(u8 chan, u32 key, const std::vector<u32>& words) {
        payload = words;
        rtr.GetRspPacket().Attach(key, (u16)payload.size(), chan + 1, payload.data());
        ZrHsmEvent e = {AI2DSP_GOT_PACKET_SEQ_OK, 0};
        evt.DispatchToDsp(chan, e);
    }

    size_t line = 0, write = 0, soEvent = 0, acqEvent = 0;
};

}  // namespace zrdsp_frozen
