// Fuzz target: one epoch's records from the chip through the position engine: intake,
// preparation, Doppler navigation, least squares and the filter update.
//
// Input: 40-byte records {SV id u8, signal flags u16 (members 1-16), state u8, signal
// dBm f32, time of week s f64, its sigma s f64, Doppler f64, Doppler sigma f64}, in host
// byte order; any double may be NaN or infinite. At most 24 records make the set.
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include "asstmgr/zrpe_test_asst.h"
#include "zrpe_kf.h"
#include "zrpe_test_eph.h"
#include "zrpe_test_fuzz_epoch.h"

namespace {
const uint32_t kLms = 7020000;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<ZrPeFuzzEngine> eng(new ZrPeFuzzEngine);
    ZrPeMsmtMgr& msmt = eng->msmt;
    ZrPeKF& kf = eng->kf;

    zrpe_fuzz_load_epoch(msmt, data, size, kLms);
    const ZrPeLla seed = {47.4, 8.5, 450.0};
    zrpe_lla_to_ecef(&kf.m_seed, &seed);
    kf.m_bSeedValid = 1;
    kf.Initialize();
    kf.PrepareMeasurements();

    kf.m_dDtsSigmaUs = 10;
    msmt.m_bTimeValid = 1;
    kf.posManagerDN();

    ZrPeSkfMeas meas[24];
    int k = 0;
    for (int sv = 1; sv <= 70 && k < 12; sv++)
        if (msmt.GetSvDoppler(sv).flags.IsMember(PR_PRESENT))
            k += kf.PackSkfMeas_PR_SvId(&meas[k], sv, false);
    for (int sv = 1; sv <= 70 && k < 20; sv++)
        if (msmt.GetSvDoppler(sv).flags.IsMember(RR_PRESENT)) k += kf.PackSkfMeas_RR_SvId(&meas[k], sv);
    if (k > 0) {
        for (int i = 0; i < k; i++)
            if (meas[i].kind == SKF_MEAS_PR) meas[i].lPrIntMs = -1;
        kf.SequentialSKF(meas, k);
    }
    ZrUtlSet96 all;
    for (int sv = 1; sv <= 70; sv++) all.Insert(uint32_t(sv));
    for (int sv = 1; sv <= 70; sv++) {
        ZrPeSvDoppler& d = msmt.GetSvDoppler(sv);
        if (d.flags.IsMember(PR_PRESENT) && d.wholeMs < 0) d.wholeMs = 70;
    }
    kf.LsPos(all, 0);
    kf.LsPos(all, 1);
    // Nothing the engine keeps may be NaN.
    if (kf.m_lsFix.valid && (isnan(kf.m_lsFix.lat) || isnan(kf.m_lsFix.lon))) __builtin_trap();
    if (isnan(kf.m_refLla.lat) || isnan(kf.m_dBc) || isnan(kf.m_dn.refLla.lat)) __builtin_trap();
    for (int i = 0; i < 8; i++)
        if (isnan(kf.m_x[i])) __builtin_trap();
    return 0;
}
