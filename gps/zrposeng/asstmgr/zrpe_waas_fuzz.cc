// Fuzz target: SBAS messages and the stored type-30 record of the SBAS manager.
//
// Input: a stream of 35-byte messages {SV index, type, LMS step in 100 ms, 32 message bytes};
// a first byte with its top bit set instead makes the rest one stored record (version in
// the low bit).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "asstmgr/zrpe_waasmgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    ZrPeTimeManager time;
    time.InitializeWithGpsTime(5000000, 1600, 345000000, 10);
    time.m_uCurrentLms = 5000000;
    ZrPeWaasMgr w(&time);
    w.SetUserLatLon(47.0f, 8.0f);
    if (data[0] & 0x80) {
        ZrUtlSlogCodec c;
        c.Init(30, 1 + (data[0] & 1));
        for (size_t i = 1; i < size && c.length < ZRUTL_SLOG_MAX; i++) zrutl_slog_write_u8(&c, data[i]);
        c.cursor = 1;
        w.Deserialize(&c, true);
    } else {
        for (size_t i = 0; i + 35 <= size; i += 35) {
            ZrMeSbasFrame f;
            f.m_usSvId = (u16)(33 + data[i] % 19);
            f.m_ucMsgType = data[i + 1] % 64;
            time.m_uCurrentLms += 100u * data[i + 2];
            memcpy(f.m_aucBits, data + i + 3, 32);
            w.ProcessMessage(ZrPeSbasMsg::FromFrame(f));
        }
    }
    for (int el = 5; el <= 90; el += 17)
        for (int az = 0; az < 360; az += 45) {
            double d, v;
            w.GetIonoCorrection((f32)el, (f32)az, &d, &v);
        }
    for (int sv = 33; sv <= 51; sv++) w.GetEphTimeLeft(sv);
    w.UpdateGeoAid(47.0, 8.0);
    w.SerializeAll(nullptr);
    return 0;
}
