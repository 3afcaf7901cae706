// Fuzz target: an assistance position as the host, the network or a stored file may give
// it, through the assistance-position manager into the filter's seed, then one epoch's
// records through preparation, the seed's elevation test, the filter update, RAIM and the
// clock wrap. Nothing the filter keeps may become NaN.
//
// Input: a 48-byte head {latitude, longitude, altitude, horizontal and vertical accuracy
// f64, age s u32, source kind u32}, then the epoch's 40-byte signal records.
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include "asstmgr/zrpe_asstposmgr.h"
#include "asstmgr/zrpe_test_asst.h"
#include "zrpe_kf.h"
#include "zrpe_test_eph.h"
#include "zrpe_test_fuzz_epoch.h"

namespace {
const uint32_t kLms = 7020000;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 48) return 0;
    std::unique_ptr<ZrPeFuzzEngine> eng(new ZrPeFuzzEngine);
    ZrPeMsmtMgr& msmt = eng->msmt;
    ZrPeKF& kf = eng->kf;

    ZrPeFuzzAsstHead h = zrpe_fuzz_asst_head(data);
    ZrPeAsstPosMgr mgr(&kf, &eng->box.time);
    mgr.SetPosition(h.pos, h.kind, nullptr, &h.age);
    kf.SetAsstPos(&h.pos, h.age, int32_t(h.kind));

    zrpe_fuzz_load_epoch(msmt, data + 48, size - 48, kLms);
    kf.m_uEpochMeasLms = kLms;
    kf.Initialize();
    kf.PrepareMeasurements();
    ZrUtlSet96 all;
    for (int sv = 1; sv <= 70; sv++) all.Insert(uint32_t(sv));
    kf.CheckSeedElevation(all, kLms);
    kf.Initialize();
    kf.m_dDtsSigmaUs = 10;
    ZrPeSkfMeas meas[24];
    int k = 0;
    for (int sv = 1; sv <= 70 && k < 12; sv++)
        if (msmt.GetSvDoppler(sv).flags.IsMember(PR_PRESENT))
            k += kf.PackSkfMeas_PR_SvId(&meas[k], sv, false);
    for (int i = 0; i < k; i++) meas[i].lPrIntMs = -1;
    if (k > 0) kf.SequentialSKF(meas, k);
    kf.m_cNbSKFSats = int8_t(k);
    for (int i = 0; i < k; i++) kf.m_adSatPostRes[i] = kf.m_adPostRes[i];
    kf.SkfRAIM(1);
    if (kf.m_dBc < 0 || kf.m_dBc >= 299792.458) kf.WrapClockBias();

    const ZrPeKF::ZrPeInitPos& s = kf.m_initPos;
    if (isnan(s.lat) || isnan(s.lon) || isnan(s.alt) || isnan(s.unc) || fabs(s.lat) > 90 || fabs(s.lon) > 180)
        __builtin_trap();
    if (isnan(kf.m_refLla.lat) || isnan(kf.m_refLla.lon) || isnan(kf.m_dBc) || isnan(kf.m_dDtsMs))
        __builtin_trap();
    for (int i = 0; i < 8; i++)
        if (isnan(kf.m_x[i])) __builtin_trap();
    return 0;
}
