// zrme_sky_runner: the engine's search objects against the simulated chip's sky, in one
// process on the sky's own time (not the daemon). The highest satellites are aided from the
// sky's truth, acquired and tracked; every few seconds a line per satellite shows its state,
// its reported level against the sky's, its loop locks and its code and Doppler errors
// against the truth, and a summary ends the run.
//
//   zrme_sky_runner [--seconds N] [--svs N] [--every S] [SKY_WORD ...]
//
// Sky words as the chip simulator's --sky (default "seed=11 clock=0,0,0 level=-130,0
// bits=random"). Exit status 0 when every satellite was acquired and held its locks for
// its first 20 s of tracking, 1 otherwise, 2 for a bad command line.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "zrme_sky_harness.h"

namespace {

struct Seen {
    double acquired = -1;  // chip time of the first tracking measurement
    double lost = -1;      // when it left tracking after that
    u32 reports = 0, fllUnlocks = 0, pllUnlocks = 0, firstUnlock20 = 0;
    double worstCodeM = 0, worstDopPpb = 0;
    size_t used = 0;  // measurements already shown
};

int Usage() {
    fprintf(stderr, "usage: zrme_sky_runner [--seconds N] [--svs N] [--every S] [SKY_WORD ...]\n");
    return 2;
}

bool Number(const char* s, long lo, long hi, long* out) {
    char* end = nullptr;
    long v = strtol(s, &end, 10);
    if (!s[0] || *end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long seconds = 60, count = 8, every = 10;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        bool ok = true;
        if (!strcmp(a, "--seconds"))
            ok = i + 1 < argc && Number(argv[++i], 5, 3600, &seconds);
        else if (!strcmp(a, "--svs"))
            ok = i + 1 < argc && Number(argv[++i], 1, 12, &count);
        else if (!strcmp(a, "--every"))
            ok = i + 1 < argc && Number(argv[++i], 1, 600, &every);
        else if (a[0] == '-')
            ok = false;
        else
            words.push_back(a);
        if (!ok) return Usage();
    }
    if (words.empty()) words = {"seed=11", "clock=0,0,0", "level=-130,0", "bits=random"};

    zrme_sky::Harness h;
    std::string err;
    if (!h.Open(words, &err)) {
        fprintf(stderr, "zrme_sky_runner: sky: %s\n", err.c_str());
        return 2;
    }
    const std::vector<int> svs = h.Highest((size_t)count);
    if (svs.empty()) {
        fprintf(stderr, "zrme_sky_runner: no satellite in view\n");
        return 1;
    }
    printf("sky:");
    for (const std::string& w : words) printf(" %s", w.c_str());
    printf("\nsatellites aided from the truth at 2 s:");
    for (int sv : svs) {
        gpssky::Obs o = h.Obs(sv, 0.0);
        printf(" SV%d (el %.0f deg, %.1f dBm)", sv, o.el * 180.0 / M_PI, o.level_dbm);
    }
    printf("\n");
    if (!h.StartSearches(svs, &err)) {
        fprintf(stderr, "zrme_sky_runner: %s\n", err.c_str());
        return 1;
    }

    std::map<int, Seen> seen;
    const uint64_t end = (uint64_t)seconds * 1000;
    for (uint64_t t = h.now + (uint64_t)every * 1000;; t += (uint64_t)every * 1000) {
        const uint64_t stop = t < end ? t : end;
        h.RunUntil(stop, [] { return false; });
        printf("t=%3.0f s\n", stop / 1000.0);
        for (int sv : svs) {
            zrme_sky::Harness::Sat& s = h.sats[sv];
            Seen& z = seen[sv];
            const bool trk = h.Tracking(s);
            const u32 newReports = s.reports - z.reports, fll = s.fllUnlocks - z.fllUnlocks,
                      pll = s.pllUnlocks - z.pllUnlocks;
            z.reports = s.reports;
            z.fllUnlocks = s.fllUnlocks;
            z.pllUnlocks = s.pllUnlocks;
            // The measurements since the last line against the truth.
            double level = NAN, truth = NAN, codeM = 0, dopPpb = 0;
            size_t n = 0;
            bool lss = !s.lssTimes.empty() && s.lssTimes.back() > stop / 1000.0 - every;
            for (; z.used < s.meas.size(); ++z.used) {
                const ZrMeDspMeas& m = s.meas[z.used];
                if (!m.m_otFlags.IsMember(ZRME_DSP_PK)) continue;
                const gpssky::Obs o = h.Obs(sv, m.m_dTimeSec + m.m_fCodeOffsetSec);
                double chips = fmod(o.code_chips, 1023.0);
                if (chips > 511.5) chips -= 1023.0;
                codeM = std::max(codeM, fabs(chips) / 1.023e6 * gpssky::kC);
                if (m.m_otFlags.IsMember(ZRME_DSP_DOP))
                    dopPpb = std::max(dopPpb, fabs(m.m_dDoppler - o.doppler) * 1e9);
                level = m.m_fSs;
                truth = o.level_dbm;
                if (z.acquired < 0) z.acquired = m.m_dTimeSec;
                ++n;
            }
            if (z.acquired >= 0 && z.lost < 0 && !trk) z.lost = stop / 1000.0;
            if (z.acquired >= 0 && stop / 1000.0 <= z.acquired + 20.0) z.firstUnlock20 += fll + pll;
            z.worstCodeM = std::max(z.worstCodeM, codeM);
            z.worstDopPpb = std::max(z.worstDopPpb, dopPpb);
            printf("  SV%-2d %-9s", sv, trk ? (lss ? "lsq-track" : "tracking") : "searching");
            if (n)
                printf(
                    " level %6.1f dBm (sky %6.1f)  FLL %-8s PLL %-8s  %2zu meas  code err <= %5.1f m  "
                    "Doppler err <= %5.2f ppb\n",
                    level, truth,
                    fll          ? "unlocked"
                    : newReports ? "locked"
                                 : "-",
                    pll          ? "unlocked"
                    : newReports ? "locked"
                                 : "-",
                    n, codeM, dopPpb);
            else
                printf(" no measurement\n");
        }
        if (stop >= end) break;
    }

    bool ok = true;
    printf("summary over %ld s:\n", seconds);
    for (int sv : svs) {
        const Seen& z = seen[sv];
        const zrme_sky::Harness::Sat& s = h.sats[sv];
        printf("  SV%-2d ", sv);
        if (z.acquired < 0) {
            printf("never tracked\n");
            ok = false;
            continue;
        }
        printf(
            "first measured at %.1f s, %u reports (%u FLL, %u PLL unlocked), %zu measurements, worst code "
            "error %.1f m, Doppler %.2f ppb",
            z.acquired, s.reports, s.fllUnlocks, s.pllUnlocks, s.meas.size(), z.worstCodeM, z.worstDopPpb);
        if (z.lost >= 0) printf(", track lost by %.0f s", z.lost);
        printf("\n");
        if (z.firstUnlock20) ok = false;
    }
    printf("%s\n",
           ok ? "every satellite acquired and locked for its first 20 s" : "not every satellite held");
    return ok ? 0 : 1;
}
