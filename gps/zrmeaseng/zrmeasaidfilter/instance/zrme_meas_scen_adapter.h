// Test adapter: runs the measurement scenario writer (tools/gps_meas_scen) and reads its
// truth, aid set and DSP measurements into the aid filter's records.
//
// The writer's conventions (its README) against the records':
// - a range aid counted from the chip time (code_time - lms / 1000) becomes a range aid
//   counted from the aid's GPS time (code_time - gps_time), as the window manager and the
//   measurement Kalman filter add the clock's offset to it;
// - a measurement's code time (whole ms and offset) at chip time lms becomes a DSP record at
//   the chip time where that whole millisecond arrived: lms / 1000 - offset / (1 + doppler),
//   with the whole milliseconds as its epoch count.
#pragma once

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zrme_meas.h"
#include "zrmepeif_types.h"

namespace measscen {

using Fields = std::map<std::string, std::string>;

struct Line {
    std::string kind;
    Fields f;
    double D(const char* k) const {
        auto it = f.find(k);
        return it == f.end() ? 0.0 : strtod(it->second.c_str(), nullptr);
    }
    long long I(const char* k) const {
        auto it = f.find(k);
        return it == f.end() ? 0 : strtoll(it->second.c_str(), nullptr, 10);
    }
    const std::string& S(const char* k) const {
        static const std::string none;
        auto it = f.find(k);
        return it == f.end() ? none : it->second;
    }
};

inline std::vector<Line> ReadLines(const std::string& path) {
    std::vector<Line> out;
    FILE* fp = fopen(path.c_str(), "r");
    EXPECT_NE(fp, nullptr) << path;
    if (!fp) return out;
    char buf[4096];
    while (fgets(buf, sizeof buf, fp)) {
        std::istringstream is(buf);
        Line l;
        is >> l.kind;
        std::string kv;
        while (is >> kv) {
            size_t eq = kv.find('=');
            if (eq != std::string::npos) l.f[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        if (!l.kind.empty()) out.push_back(l);
    }
    fclose(fp);
    return out;
}

struct TruthSv {
    u16 sv;
    double codeTime, doppler, cn0, outlierCode, outlierDoppler;
};
struct Epoch {
    u32 k, lms;
    double rxTime, gpsTime, bias, drift, speed;
    std::vector<TruthSv> svs;
    std::vector<ZrMeDspMeas> meas;
    std::vector<double> measCodeTime;  // the writer's code time of each record
};
struct Scenario {
    u32 periodMs = 1000;
    double startTow = 0;
    u32 lms0 = 0;
    ZrSatAidSet aid;
    std::vector<Epoch> epochs;
    // The receiver clock's offset as the clock model keeps it: GPS time minus chip time.
    double Offset(const Epoch& e) const { return e.gpsTime - e.lms / 1000.0; }
};

inline std::string Run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
}

inline void Flags(ZrUtlSet96& set, const std::string& list) {
    static const std::map<std::string, u32> names = {
        {"SS", ZRME_DSP_SS}, {"TMT", ZRME_DSP_TMT}, {"PK", ZRME_DSP_PK}, {"DOP", ZRME_DSP_DOP},
        {"EP", ZRME_DSP_EP}, {"BM", ZRME_DSP_BM},   {"BL", ZRME_DSP_BL}, {"NAV", ZRME_DSP_NAV}};
    std::istringstream is(list);
    std::string n;
    while (std::getline(is, n, ','))
        if (names.count(n)) set.Insert(names.at(n));
}

// Writes the description (JSON text) and reads what the writer makes of it.
inline Scenario Load(const std::string& json) {
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/measscenXXXXXX";
    std::vector<char> d(dir.begin(), dir.end());
    d.push_back(0);
    EXPECT_NE(mkdtemp(d.data()), nullptr);
    std::string base(d.data());
    FILE* f = fopen((base + "/in.json").c_str(), "w");
    EXPECT_NE(f, nullptr);
    if (f) {
        fputs(json.c_str(), f);
        fclose(f);
    }
    Run("python3 " MEAS_SCEN_PY " " + base + "/in.json -o " + base);
    Scenario s;
    for (auto& i : s.aid.m_aotStorage) i.m_usSvId = 0x0FFF;
    std::map<u32, size_t> byK;
    for (auto& l : ReadLines(base + "/truth.txt")) {
        if (l.kind == "scenario") {
            s.periodMs = (u32)l.I("period_ms");
            s.startTow = l.D("start_tow");
            s.lms0 = (u32)l.I("lms0");
        } else if (l.kind == "epoch") {
            Epoch e;
            e.k = (u32)l.I("k");
            e.lms = (u32)l.I("lms");
            e.rxTime = l.D("rx_time");
            e.gpsTime = l.D("gps_time");
            e.bias = l.D("clk_bias");
            e.drift = l.D("clk_drift");
            double vx = l.D("vx"), vy = l.D("vy"), vz = l.D("vz");
            e.speed = sqrt(vx * vx + vy * vy + vz * vz);
            byK[e.k] = s.epochs.size();
            s.epochs.push_back(e);
        } else if (l.kind == "sv") {
            Epoch& e = s.epochs[byK.at((u32)l.I("k"))];
            e.svs.push_back({(u16)l.I("sv"), l.D("code_time"), l.D("doppler"), l.D("cn0"),
                             l.D("outlier_code_m"), l.D("outlier_doppler_mps")});
        }
    }
    double aidGps = 0;
    u32 aidLms = 0, n = 0;
    for (auto& l : ReadLines(base + "/aid.txt")) {
        if (l.kind == "aidset") {
            aidLms = (u32)l.I("lms");
            aidGps = l.D("gps_time");
            s.aid.m_ulLms = aidLms;
            s.aid.m_dGpsTimeSec = aidGps;
            s.aid.m_dGpsTimeUncSec = l.D("gps_time_unc");
            s.aid.m_dGlnsTimeSec = l.D("glns_time");
            s.aid.m_dGlnsTimeUncSec = l.D("glns_time_unc");
        } else if (l.kind == "aid" && n < ZRME_SAT_AID_ENTRIES) {
            ZrSatAidEntry& a = s.aid.m_pEntries[n++];
            a.Reset();
            a.m_usSvId = (u16)l.I("sv");
            const std::string& fl = l.S("flags");
            if (fl.find('C') != std::string::npos) a.m_otFlags.Insert(1);
            if (fl.find('D') != std::string::npos) a.m_otFlags.Insert(4);
            if (fl.find('R') != std::string::npos) a.m_otFlags.Insert(5);
            a.m_ulAux = (u32)l.I("age_ms");
            a.m_dRangeSec = l.D("code_time") - aidGps;
            // The writer's range uncertainty holds the aid's time uncertainty too; the
            // entry keeps the satellite's own part (the clock keeps the time's).
            double ru = l.D("range_unc_sec"), tu = s.aid.m_dGpsTimeUncSec;
            a.m_dRangeUncSec = ru * ru > tu * tu ? sqrt(ru * ru - tu * tu) : 0;
            a.m_dDoppler = l.D("doppler");
            a.m_dDopplerUnc = l.D("doppler_unc");
            a.m_dAux = l.D("doppler_rate");
        }
    }
    for (auto& l : ReadLines(base + "/meas.txt")) {
        if (l.kind != "meas") continue;
        Epoch& e = s.epochs[byK.at((u32)l.I("k"))];
        u16 sv = (u16)l.I("sv");
        ZrMeDspMeas m(255);
        m.Reset((u8)sv);
        m.m_ucChan = (u8)l.I("chan");
        Flags(m.m_otFlags, l.S("flags"));
        m.m_ulClass = (u32)l.I("cls");
        m.m_ucQuality = (u8)l.I("quality");
        double dop = l.D("doppler");
        m.m_dTimeSec = (double)l.I("lms") / 1000.0 - l.D("code_offset_sec") / (1 + dop);
        m.m_fCodeOffsetSec = 0;
        m.m_fCodeUncSec = (float)l.D("code_unc_sec");
        m.m_dDoppler = dop;
        m.m_dDopplerUnc = l.D("doppler_unc");
        m.m_fSs = (float)l.D("ss_dbm");
        m.m_ulEpochCnt = (u32)l.I("epoch_cnt");
        e.meas.push_back(m);
        e.measCodeTime.push_back(l.D("code_time"));
    }
    Run("rm -rf " + base);
    return s;
}

inline std::string ReadFile(const std::string& path) {
    std::string out;
    FILE* fp = fopen(path.c_str(), "r");
    if (!fp) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
    fclose(fp);
    return out;
}

}  // namespace measscen
