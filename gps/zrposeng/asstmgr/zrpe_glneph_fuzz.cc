// Fuzz target: GLONASS strings (1-4 for the ephemeris manager, any to the almanac manager)
// and the stored type-29 record of the GLONASS ephemeris manager.
//
// Input: a stream of 14-byte strings {string number, channel, LMS step in 100 ms, 11 string
// bytes}; a first byte with its top bit set instead makes the rest one stored record
// (version in the low bits).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "asstmgr/zrpe_asstmgr.h"
#include "asstmgr/zrpe_test_asst.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    ZrPeTestAsst box;
    box.time.InitializeWithGpsTime(5000000, 2200, 345000000, 10);
    box.time.m_uCurrentLms = 5000000;
    box.time.m_state.tauGpsValid = 1;
    ZrPeGlnEphMgr& mgr = box.asst.m_glnEph;
    if (data[0] & 0x80) {
        ZrUtlSlogCodec c;
        c.Init(29, data[0] & 3);
        for (size_t i = 1; i < size && c.length < ZRUTL_SLOG_MAX; i++) zrutl_slog_write_u8(&c, data[i]);
        c.cursor = 1;
        mgr.Deserialize(&c, true);
    } else {
        for (size_t i = 0; i + 14 <= size; i += 14) {
            const u32 number = data[i] % 4 + 1;
            ZrMeGlnsString s;
            s.m_cFcn = (s8)(data[i + 1] % 14 - 7);
            s.m_usSvId = (u16)(s.m_cFcn + 59);
            box.time.m_uCurrentLms += 100u * data[i + 2];
            u8 bytes[12] = {};
            memcpy(bytes, data + i + 3, 11);
            for (int w = 0; w < 3; w++)
                s.m_aulWords[w] = (u32)bytes[4 * w] << 24 | (u32)bytes[4 * w + 1] << 16 |
                                  (u32)bytes[4 * w + 2] << 8 | bytes[4 * w + 3];
            box.asst.m_glnSvStatus.SetGlonassDataString(s, number);
            mgr.SetString(s, number);
            // The almanac side sees every string number, with and without a frame time.
            ZrMeGlnsString a = s;
            a.m_usTimeValid = data[i + 2] & 1;
            a.m_ulTodMs = 1000u * data[i + 13];
            box.asst.m_alm.SetGlnsAlmString(a);
        }
    }
    for (int id = 52; id <= 65; id++) {
        ZrPeGlnEph e;
        s32 off = 0;
        mgr.GetEph(id, &e, box.time.m_uCurrentLms, &off);
        float acc = 0;
        mgr.GetEphAccuracy(id, box.time.m_uCurrentLms, &acc);
        mgr.IsUnhealthy(id);
    }
    for (int slot = 1; slot <= 24; slot++) mgr.GetEphState(slot, box.time.m_uCurrentLms, nullptr, nullptr);
    mgr.GetValidSvSet(nullptr, nullptr, nullptr);
    mgr.Serialize(nullptr);
    return 0;
}
