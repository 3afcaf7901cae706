// Fuzz target: a time-assistance record into the bit-aid manager, then the predicted
// words at a time of week from the record's first bytes.
//
// Input: the record as the engine API hands it (count at byte 6, 8-byte entries from 8),
// of any size.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "asstmgr/zrpe_bitaidmgr.h"
#include "asstmgr/zrpe_test_asst.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (data == nullptr) return 0;
    static ZrPeTestAsst box;
    static bool init = false;
    if (!init) {
        box.time.InitializeWithGpsTime(4000000, 2200, 345600000, 10);
        init = true;
    }
    ZrPeBitAidMgr aid;
    aid.m_pAsst = &box.asst;
    aid.m_pTime = &box.time;
    aid.SetTowAssist(data, size);
    u32 tow = 0;
    if (size >= 4) memcpy(&tow, data, 4);
    ZrPeBitAidEntry out[32];
    u32 n = 0;
    aid.GetBitAid(tow % 604800000u, out, &n);
    if (n > 32) __builtin_trap();
    // No satellite outside 1-32 has an entry, whatever the record says.
    if (aid.GetTlmReserved(0) != 4 || aid.GetTlmReserved(33) != 4) __builtin_trap();
    for (u32 i = 0; i < n; ++i)
        if (out[i].svId < 1 || out[i].svId > 32 || out[i].kind != 20) __builtin_trap();
    return 0;
}
