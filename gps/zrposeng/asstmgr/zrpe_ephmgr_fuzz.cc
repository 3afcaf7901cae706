// Fuzz target: subframe records through the navigation-message parser into the GPS
// and QZSS ephemeris managers (with or without stitching), with the queries that read
// what was collected.
//
// Input: one flag byte (bit 0 stitching, bit 1 a known GPS time), then records of 47
// bytes: SV id byte, LMS step (u16 LE, ms), TOW (u32 LE, reduced to a week), ten
// words (u32 LE).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "asstmgr/zrpe_asstmgr.h"
#include "asstmgr/zrpe_utcmgr.h"
#include "zrsettings.h"

namespace {

u32 Le32(const uint8_t* p) {
    return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

ZrSettings& Settings() {
    static ZrSettings s;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    ZrSettings& settings = Settings();
    settings.features.Clear();
    if (flags & 1) settings.features.Insert(1);
    ZrPeTimeManager time;
    if (flags & 2) time.InitializeWithGpsTime(5000000, 2200, 345000000, 10);
    time.m_uCurrentLms = 5000000;
    ZrPeAsstPosMgr pos(nullptr, &time);
    ZrPeXeoMgr xeo;
    ZrPeClkCalibrateMgr cal(&time, &settings);
    ZrPeAlmMgr alm(&time, nullptr);
    ZrPeRangeAidGen aid;
    ZrPeIonoMgr iono;
    ZrPeUtcMgr utc(&time);
    ZrPeEphMgr gps(0, &time, &settings, &pos, &aid, &alm, &xeo, &cal);
    ZrPeEphMgr qzss(3, &time, &settings, &pos, &aid, &alm, &xeo, &cal);
    ZrPeNavMsgParser parser(&gps, &qzss, &alm, &iono, &utc);

    size_t at = 1;
    while (size - at >= 47) {
        const uint8_t* p = data + at;
        at += 47;
        ZrMeGpsSubframe m;
        m.m_usSvId = p[0] % 72;
        time.m_uCurrentLms += (u32)p[1] | (u32)p[2] << 8;
        m.m_ulTowSec = Le32(p + 3) % 604801u;
        // The measurement side names the subframe by its time.
        m.m_ucSubframeId = (u8)(((m.m_ulTowSec + 24) % 30) / 6 + 1);
        for (int i = 0; i < 10; i++) m.m_aulWords[i] = Le32(p + 7 + 4 * i);
        parser.SetSubFrameMeas(&m);

        ZrPeEphMgr& mgr = m.m_usSvId >= 66 ? qzss : gps;
        const int n =
            m.m_usSvId >= 66 ? m.m_usSvId - 65 : (m.m_usSvId >= 1 && m.m_usSvId <= 32 ? m.m_usSvId : 1);
        ZrPeEph e;
        ZrPeSatState s;
        s.Clear();
        if (mgr.DecodeEph(n, &e, 0, nullptr)) {
            mgr.ComputeSatPos(e, 1000, 1000, nullptr, &s);
            ZrPeEphStore::PropagateEph(&e, 3600);
            const ZrPeEcef user = {4.0e6, 0.6e6, 4.9e6};
            mgr.IsVisible(n, time.m_uCurrentLms, user, nullptr);
        }
        mgr.GetEphState(n, time.m_uCurrentLms, nullptr, nullptr);
        u32 w = 0;
        for (int sf = 1; sf <= 3; sf++)
            for (int k = 3; k <= 10; k++) mgr.GetSubframeWord(n, &w, sf, k);
        ZrAsstEph a;
        mgr.GetAsstEph(n, &a, nullptr);
        mgr.GetUnhealthySet();
        mgr.GetValidSvSet(nullptr, nullptr, nullptr);
        mgr.LogEphStatus(6);
    }
    return 0;
}
