// The chip simulator's sky at packet level, in process: the engine's chip link and DSP
// objects of the fixture in this process, the simulator core fed with the frames they send
// and stepped on its own clock, its truth log as the oracle.
#pragma once

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim.h"
#include "zrdsp_test_fixture.h"
#include "zrme_windmgr_fixture.h"

constexpr double kL1 = 1575420000.0;

struct TruthSv {
    int sv = 0;
    double el = 0, dopPpb = 0, level = 0;
    double codeMs = 0, codeChips = 0;  // the received code time at chip time 0
};

// A `rep` line of the truth log: its time and its key=value fields.
struct Rep {
    double t = 0;
    std::map<std::string, std::string> kv;
    double num(const std::string& k) const {
        auto it = kv.find(k);
        return it == kv.end() ? NAN : atof(it->second.c_str());
    }
};

class ZrSkyTest : public ZrDspTest {
  protected:
    // `prefix` names the truth file, so that the tests of one program keep theirs apart.
    explicit ZrSkyTest(const char* prefix) {
        const char* tmp = getenv("TMPDIR");
        truthPath = std::string(tmp ? tmp : ".") + "/" + prefix + "_truth_" + std::to_string(getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
        // The chip's clock and NCO as the simulator's constants give them.
        ZrMeAsicTimeRef r;
        r.m_ulCounter = 0;
        r.m_dTime = 0.0;
        r.m_dScale = 1.0 / 16777216.0;
        cfg.SetTimeRef(r, false);
        cfg.m_dNcoPerHz = 256.0;
        cfg.m_dL1Nco = kL1 * 256.0;
        cfg.m_lCarrierNco4ZeroDoppler = 0x10000000;
        cfg.m_lIF = 1;
        cfg.m_lIDP = 1;
        // The packet protocol runs and the start frame was seen, as after bring-up.
        rtr.m_bRxEnabled = true;
        rtr.m_bArmed = true;
    }
    // The tests' own destructors drop their objects first, while the fixture still stands.
    ~ZrSkyTest() override {
        if (rec) fclose(rec);
        unlink(truthPath.c_str());
        unlink(recPath.c_str());
    }
    void StartSky(const std::vector<std::string>& words) {
        std::vector<std::string> w = words;
        w.push_back("truth=" + truthPath);
        std::string err;
        ASSERT_TRUE(sim.set_sky(w, &err)) << err;
        recPath = truthPath + ".rec";
        rec = fopen(recPath.c_str(), "w");
        sim.set_record(rec);
        sim.link_start(0);
        sim.tick(0);
        Step(5);
    }
    // Moves both sides on to chip time `until` (ms): frames out to the chip, the chip's
    // due output into the packet router, the engine's timers and queues.
    void Step(uint64_t until) {
        while (now < until) {
            Forward();
            uint64_t next = sim.next_due();
            uint64_t to = now + 5;
            if (next > now && next < to) to = next;
            if (to > until) to = until;
            now = to;
            sim.tick(now);
            auto& out = sim.output();
            while (!out.empty() && out.front().due_ms <= now) {
                std::vector<uint8_t> b = out.front().bytes;
                out.pop_front();
                for (size_t at = 0; at < b.size(); at += 268)
                    rtr.ParseChipData(b.data() + at, (u32)std::min<size_t>(268, b.size() - at));
            }
            sink.ms = (u32)now;
            pump.Run();
            Forward();
        }
    }
    void Forward() {
        for (auto& w : transport.writes) sim.on_input(w.data(), w.size(), now);
        transport.writes.clear();
    }
    bool RunUntil(const std::function<bool()>& done, uint64_t limitMs) {
        while (now < limitMs) {
            Step(now + 20);
            if (done()) return true;
        }
        return false;
    }
    std::string Truth() {
        std::ifstream f(truthPath);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // The satellites of the first truth record.
    std::vector<TruthSv> Svs() {
        std::vector<TruthSv> out;
        std::istringstream in(Truth());
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream l(line);
            std::string kind;
            double t;
            l >> kind >> t;
            if (kind != "sv" || t > 0.5) continue;
            TruthSv s;
            double az, range, pr, carrier;
            l >> s.sv >> az >> s.el >> range >> pr >> s.dopPpb >> s.codeMs >> s.codeChips >> carrier >>
                s.level;
            out.push_back(s);
        }
        return out;
    }
    // The highest of `svs`, which must not be empty.
    static TruthSv Highest(const std::vector<TruthSv>& svs) {
        TruthSv best = svs[0];
        for (auto& s : svs)
            if (s.el > best.el) best = s;
        return best;
    }
    std::vector<Rep> Reps(const std::string& what) {
        std::vector<Rep> out;
        std::istringstream in(Truth());
        std::string line;
        while (std::getline(in, line)) {
            if (line.compare(0, 4, "rep ") != 0) continue;
            std::istringstream l(line.substr(4));
            Rep r;
            l >> r.t;
            std::string kv;
            while (l >> kv) {
                size_t eq = kv.find('=');
                if (eq != std::string::npos) r.kv[kv.substr(0, eq)] = kv.substr(eq + 1);
            }
            if (r.kv["what"] == what) out.push_back(r);
        }
        return out;
    }
    // Aid from the truth: chip time 0 is GPS time 345600 (the start's time of week), and the
    // satellite's code received then is the truth's code time, so that the window's start
    // lands on a code epoch.
    void Aid(const TruthSv& s, double rangeUnc = 1e-3, double msOff = 0.0) {
        double rst = s.codeMs / 1000.0 + s.codeChips / 1.023e6;
        ZrSatAidSet set = EmptyAidSet(0, 345600.0, 1e-6);
        AidEntry(set, 0, (u16)s.sv, rst - 345600.0, rangeUnc, s.dopPpb * 1e-9, 5e-8);
        aid->SetSatAiding(set);
        // The clock known to GPS time and whole milliseconds (msOff whole ms wrong, so that a
        // start on a code epoch misses the bit edge), the oscillator to 10 ppb.
        ZrMeClkModel c;
        for (u32 f : {1u, 2u, 3u}) c.m_otFlags.Insert(f);
        c.m_ulLms = 0;
        c.m_dOscOff = 0.0;
        c.m_dOscUnc = 1e-8;
        c.m_dGpsBiasSec = 345600.0 + msOff / 1000.0;
        c.m_dGpsBiasUncSec = 1e-7;
        aid->SetClkModFromReset(c);
    }
    size_t Count(u8 signal) {
        size_t n = 0;
        for (auto& e : so.events) n += e.signal == signal;
        return n;
    }
    std::string Record() {
        if (rec) fflush(rec);
        std::ifstream f(recPath);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    gpschip::Sim sim{0};
    uint64_t now = 0;
    std::string truthPath, recPath;
    FILE* rec = nullptr;
};
