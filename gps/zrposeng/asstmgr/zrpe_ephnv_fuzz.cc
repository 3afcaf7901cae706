// Fuzz target: the type-27 ephemeris record reader of the NVRAM store.
//
// Input: version byte, mode byte, then the record's data bytes as stored (after
// the version).
#include <stddef.h>
#include <stdint.h>

#include "asstmgr/zrpe_asstmgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    ZrPeTimeManager time;
    time.InitializeWithGpsTime(5000000, 2200, 345000000, 10);
    time.m_uCurrentLms = 5000000;
    ZrPeAsstPosMgr pos(nullptr, &time);
    ZrPeXeoMgr xeo;
    ZrPeClkCalibrateMgr cal(&time, nullptr);
    ZrPeAlmMgr alm(&time, nullptr);
    ZrPeRangeAidGen aid;
    ZrPeEphMgr gps(0, &time, nullptr, &pos, &aid, &alm, &xeo, &cal);
    ZrPeEphMgr qzss(3, &time, nullptr, &pos, &aid, &alm, &xeo, &cal);
    for (int pass = 0; pass < 2; pass++) {
        ZrUtlSlogCodec c;
        c.Init(27, data[0]);
        for (size_t i = 2; i < size && c.length < ZRUTL_SLOG_MAX; i++) zrutl_slog_write_u8(&c, data[i]);
        c.cursor = 1;
        ZrPeEphMgr& mgr = pass ? qzss : gps;
        const int n = mgr.Deserialize(&c, data[1] % 3);
        if (n) {
            ZrPeEph e;
            if (mgr.DecodeEph(n, &e, 1, nullptr)) {
                ZrPeSatState s;
                s.Clear();
                mgr.ComputeSatPos(e, 0, 0, nullptr, &s);
            }
            mgr.GetEphState(n, time.m_uCurrentLms, nullptr, nullptr);
            mgr.Serialize(true, nullptr, nullptr);
        }
    }
    return 0;
}
