// Fuzz target: raw navigation bits into the LTS manager.
//
// Input: a stream of 12-byte reports {SV, bit count, epoch step (2 bytes, ms), 8 bit bytes};
// an SV byte with its top bit set instead gives the slot its reference (Lms).
#include <stddef.h>
#include <stdint.h>

#include "asstmgr/zrpe_ltsmgr.h"
#include "asstmgr/zrpe_bitaidmgr.h"
#include "timemgr/zrpe_timemgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZrPeTimeManager time;
    time.InitializeWithGpsTime(4000000, 2200, 345602400, 10);
    ZrPeBitAidMgr aid;
    LtsMgr lts(&aid, &time);
    u32 epoch = 0;
    for (size_t i = 0; i + 12 <= size; i += 12) {
        const int sv = data[i] & 0x3F;
        epoch += (u32)data[i + 2] << 8 | data[i + 3];
        if (data[i] & 0x80) {
            lts.Lms(sv, 4000000u + epoch, epoch);
            continue;
        }
        u32 w[2];
        for (int k = 0; k < 2; k++)
            w[k] = (u32)data[i + 4 + 4 * k] << 24 | (u32)data[i + 5 + 4 * k] << 16 |
                   (u32)data[i + 6 + 4 * k] << 8 | data[i + 7 + 4 * k];
        lts.Bit(sv, data[i + 1] % 65, w, epoch);
    }
    for (int sv = 1; sv <= 32; sv++) lts.m_slots.IsTowValid(sv);
    return 0;
}
