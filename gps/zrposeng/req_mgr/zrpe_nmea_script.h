// Test helper: scripted fixes as the position engine would hand them to the fix status
// (time, position, velocity, accuracy, satellites used and in view with their levels),
// and a run of the sentence set of one epoch.
#pragma once

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "zrpe_fixstatus.h"
#include "zrpe_nmeagen.h"

struct ZrTestSv {
    u16 svId;
    s16 elevation, azimuth;
    s16 cn0;  // dB-Hz
};

struct ZrTestFix {
    s16 year, month, day, hour, minute, second, ms;
    bool valid;
    f64 lat, lon, alt;
    f32 geoidSep;
    f64 speedMs;  // < 0: no speed
    f64 course;   // < 0: no course
    f64 hAcc, hdop, vdop;
    std::vector<u16> used;
    std::vector<ZrTestSv> inView;
};

inline void zrtest_classify(u16 id, s8* c, u8* n) {
    if (id >= 1 && id <= 32) {
        *c = ZRPE_CONST_GPS;
        *n = (u8)id;
    } else if (id >= 33 && id <= 51) {
        *c = ZRPE_CONST_SBAS;
        *n = (u8)(id - 32);
    } else if (id >= 52 && id <= 65) {
        *c = ZRPE_CONST_GLONASS;
        *n = (u8)(id - 51);  // slot
    } else {
        *c = ZRPE_CONST_QZSS;
        *n = (u8)(id - 65);
    }
}

// The fix goes through the fix status as the filter's solution would; the satellite
// table is filled as the epoch's satellite update would.
inline void zrtest_fill(const ZrTestFix& s, ZrPeFixRecord* f) {
    ZrPeSolution sol;
    memset(&sol, 0, sizeof sol);
    sol.utc = {s.year, s.month, s.day, s.hour, s.minute, s.second, s.ms, 0, 0};
    sol.valid = s.valid;
    sol.lat = s.lat;
    sol.lon = s.lon;
    sol.alt = s.alt;
    sol.geoidSep = s.geoidSep;
    sol.hAcc = s.hAcc;
    sol.acc2 = 9999;
    sol.hdop = s.hdop;
    sol.vdop = s.vdop;
    sol.dop3 = 99;
    sol.speedValid = s.speedMs >= 0;
    sol.speedMs = s.speedMs >= 0 ? s.speedMs : 0;
    sol.headingValid = s.course >= 0;
    sol.headingRad = s.course >= 0 ? s.course / 57.29577951 : 0;
    for (u16 id : s.used) sol.used[(id - 1) / 32] |= 1u << ((id - 1) % 32);
    ZrPe_FixStatus fs;
    fs.SetPosition(sol);
    *f = fs;
    int k = 0;
    for (const ZrTestSv& v : s.inView) {
        if (k >= ZRPE_FIX_MAX_SATS) break;
        ZrPeFixSat& e = f->sats[k++];
        e.svId = v.svId;
        zrtest_classify(v.svId, &e.constell, &e.number);
        e.levelValid = v.cn0 > 0;
        e.elevation = v.elevation;
        e.azimuth = v.azimuth;
        e.filtCn0 = v.cn0;
        e.filtLevel = (s16)(v.cn0 - 174);
        e.measLevel = -200;
    }
    f->numSats = (s16)k;
    f->lsq.valid = -1;  // no least-squares solution
}

// One epoch's standard sentences in the order the generator hands them out.
inline std::vector<std::string> zrtest_standard_set(ZrPeNmeaGen& gen, const ZrPeFixRecord& f,
                                                    std::vector<u32>* kinds = nullptr) {
    std::vector<std::string> out;
    gen.Reset();
    ZrPeNmeaGen::FormatUtcTime(f);
    char buf[ZRPE_NMEA_BUF];
    for (int guard = 0; guard < 64 && !gen.IsDone(); ++guard) {
        memset(buf, 0x5A, sizeof buf);
        u32 k = gen.Next(f, buf, sizeof buf);
        if (!buf[0]) continue;
        out.push_back(buf);
        if (kinds) kinds->push_back(k);
    }
    return out;
}
