// The daemon's fixes against the sky's truth and beside rnx2rtkp on the daemon's own sets:
// the horizontal errors, their median and 95th percentile, and the share of fixes whose
// true error lies within the accuracy the GGA reports. The including test defines what
// zrgps_sky_daemon.h needs.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "zrgps_sky_daemon.h"

namespace zrgps_sky {

struct FixErrors {
    std::vector<double> all;        // every fix of the daemon
    std::vector<double> ours;       // at the epochs where rnx2rtkp has a solution too
    std::vector<double> theirs;     // rnx2rtkp's at those epochs
    std::vector<double> theirsFde;  // rnx2rtkp's with its RAIM exclusion, where it solved
    std::vector<double> oursFde;    // the daemon's at those epochs
    size_t withAccuracy = 0, within = 0;
};

// The error table of a run, printed fix by fix and summed up; `raimFde` also solves the
// sets with rnx2rtkp's own RAIM exclusion, `conf` adds to rnx2rtkp's settings. Every fix must carry an
// accuracy and rnx2rtkp must have solved at least half of the daemon's epochs.
// With `sameSatellites` rnx2rtkp solves each set on the satellites the daemon's fix used (its
// GSA), so that a fix made before most ephemerides are decoded is not held against a solution
// from the sky's whole broadcast file; a set the daemon did not fix is left out.
inline FixErrors CompareFixes(const char* name, SkyDaemon& run, double firstFixSky, bool raimFde = false,
                              const std::string& conf = "", bool sameSatellites = false) {
    FixErrors r;
    int week = 0;
    std::map<long, Pos> truth;
    run.Truth(&week, &truth);
    EXPECT_FALSE(truth.empty());
    if (truth.empty()) return r;
    const double tow0 = truth.begin()->second.tow;
    const std::map<long, Pos> fixes = run.DecodedFixes(tow0);
    const std::map<long, std::set<int>> used =
        sameSatellites ? run.UsedSatellites(tow0) : std::map<long, std::set<int>>();
    const std::map<long, Pos> rtk = run.Rnx2rtkp(week, false, conf, sameSatellites ? &used : nullptr);
    const std::map<long, Pos> fde =
        raimFde ? run.Rnx2rtkp(week, true, conf, sameSatellites ? &used : nullptr) : std::map<long, Pos>();
    EXPECT_FALSE(rtk.empty()) << "rnx2rtkp solved none of the daemon's sets";
    // The truth is a record a second: a moving receiver's position in between is
    // interpolated, so that a fix and rnx2rtkp's solution are each held against their own
    // instant.
    auto truthAt = [&](double tow) -> Pos {
        auto hi = truth.lower_bound(long(std::ceil(tow)));
        if (hi == truth.end()) return truth.rbegin()->second;
        if (hi == truth.begin() || hi->second.tow <= tow) return hi->second;
        auto lo = std::prev(hi);
        const double f = (tow - lo->second.tow) / (hi->second.tow - lo->second.tow);
        Pos p{tow, {}};
        for (int i = 0; i < 3; i++) p.p[i] = lo->second.p[i] + f * (hi->second.p[i] - lo->second.p[i]);
        return p;
    };
    // rnx2rtkp's solution nearest in time, within half a second.
    auto near = [&](const std::map<long, Pos>& sol, long ms) -> const Pos* {
        auto it = sol.lower_bound(ms - 500);
        return it != sol.end() && it->first <= ms + 500 ? &it->second : nullptr;
    };
    const std::map<long, double> accuracy = run.ReportedAccuracy(tow0);
    printf("%s: time of week, horizontal error (m), reported accuracy (m), rnx2rtkp's error (m)%s\n", name,
           raimFde ? ", with its RAIM exclusion (m)" : "");
    for (auto& f : fixes) {
        const double err = Horizontal(f.second.p, truthAt(f.second.tow).p);
        r.all.push_back(err);
        auto acc = accuracy.find(f.first);
        if (acc != accuracy.end()) {
            ++r.withAccuracy;
            if (err <= acc->second) ++r.within;
        }
        char theirsText[32] = "-", fdeText[32] = "";
        if (const Pos* p = near(rtk, f.first)) {
            r.ours.push_back(err);
            r.theirs.push_back(Horizontal(p->p, truthAt(p->tow).p));
            snprintf(theirsText, sizeof theirsText, "%.2f", r.theirs.back());
        }
        if (raimFde) {
            snprintf(fdeText, sizeof fdeText, " %12s", "-");
            if (const Pos* p = near(fde, f.first)) {
                r.oursFde.push_back(err);
                r.theirsFde.push_back(Horizontal(p->p, truthAt(p->tow).p));
                snprintf(fdeText, sizeof fdeText, " %12.2f", r.theirsFde.back());
            }
        }
        printf("%s:   %10.2f %8.2f %8.1f %12s%s\n", name, f.second.tow, err,
               acc != accuracy.end() ? acc->second : NAN, theirsText, fdeText);
    }
    printf(
        "%s: first fix at %.1f s of the sky, %zu fixes, median %.2f m, 95th percentile %.2f m; beside "
        "rnx2rtkp at %zu epochs: median %.2f m (rnx2rtkp %.2f m), 95th percentile %.2f m (rnx2rtkp %.2f m)\n",
        name, firstFixSky, r.all.size(), Percentile(r.all, 0.5), Percentile(r.all, 0.95), r.ours.size(),
        Percentile(r.ours, 0.5), Percentile(r.theirs, 0.5), Percentile(r.ours, 0.95),
        Percentile(r.theirs, 0.95));
    if (raimFde)
        printf(
            "%s: beside rnx2rtkp with RAIM exclusion at %zu epochs: median %.2f m (rnx2rtkp %.2f m), 95th "
            "percentile %.2f m (rnx2rtkp %.2f m)\n",
            name, r.oursFde.size(), Percentile(r.oursFde, 0.5), Percentile(r.theirsFde, 0.5),
            Percentile(r.oursFde, 0.95), Percentile(r.theirsFde, 0.95));
    printf("%s: %zu of %zu fixes within their reported accuracy\n", name, r.within, r.withAccuracy);
    // In open sky rnx2rtkp solves nearly every set; with reflections its chi-square test
    // refuses most of them, and the caller judges how many are shared.
    if (!raimFde) {
        EXPECT_GE(r.ours.size(), r.all.size() / 2)
            << "rnx2rtkp has a solution at too few of the daemon's fixes";
    }
    EXPECT_EQ(r.withAccuracy, r.all.size()) << "a fix whose GGA is missing";
    return r;
}

}  // namespace zrgps_sky
