// Fuzz target: an assistance position, then a run of epochs through the filter's whole
// epoch (SetMsmt): preparation, seeding, update, integrity check, output gates and the
// solution handed to the fix status. A valid fix is never NaN or off the graticule, and
// nothing the filter keeps becomes NaN.
//
// Input: a 48-byte head {latitude, longitude, altitude, horizontal and vertical accuracy
// f64, age s u32, source kind u32}, then epochs, each a count byte n followed by n 40-byte
// signal records; epochs are a second apart, at most 8 of them.
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include "asstmgr/zrpe_asstposmgr.h"
#include "req_mgr/zrpe_fixstatus.h"
#include "zrpe_kf.h"
#include "zrpe_test_fuzz_epoch.h"

namespace {
const uint32_t kLms = 7020000;

void CheckFinite(double v) {
    if (isnan(v)) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 48) return 0;
    std::unique_ptr<ZrPeFuzzEngine> eng(new ZrPeFuzzEngine);
    std::unique_ptr<ZrPe_FixStatus> fix(new ZrPe_FixStatus);
    ZrPeKF& kf = eng->kf;
    kf.SetLinks(fix.get(), &eng->box.time);

    ZrPeFuzzAsstHead h = zrpe_fuzz_asst_head(data);
    ZrPeAsstPosMgr mgr(&kf, &eng->box.time);
    mgr.SetPosition(h.pos, h.kind, nullptr, &h.age);
    kf.SetAsstPos(&h.pos, h.age, int32_t(h.kind));

    size_t at = 48;
    for (int e = 0; e < 8 && at < size; e++) {
        const size_t n = data[at++];
        const size_t len = n * 40 < size - at ? n * 40 : size - at;
        const uint32_t lms = kLms + uint32_t(e) * 1000;
        eng->box.time.m_uCurrentLms = lms;
        zrpe_fuzz_load_epoch(eng->msmt, data + at, len, lms);
        at += len;
        kf.SetMsmt(nullptr, &eng->msmt);
        if (fix->posValid) {
            CheckFinite(fix->lat);
            CheckFinite(fix->lon);
            CheckFinite(fix->alt);
            CheckFinite(fix->hAcc);
            if (fabs(fix->lat) > 90 || fabs(fix->lon) > 180) __builtin_trap();
        }
        CheckFinite(kf.m_refLla.lat);
        CheckFinite(kf.m_refLla.lon);
        CheckFinite(kf.m_dBc);
        CheckFinite(kf.m_dDtsMs);
        for (int i = 0; i < 8; i++) CheckFinite(kf.m_x[i]);
    }
    return 0;
}
