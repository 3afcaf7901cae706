// Fuzz target: the measurement report's conversions (Doppler word, code phase in chips,
// RMS index) over arbitrary doubles, the smoothed sub-millisecond range carried by arbitrary
// received times and carrier phases, and whole epochs of arbitrary measurements through a
// measurement request with the time-of-week slots behind it.
//
// Input: 24-byte groups {Doppler fraction f64, code phase f64, sigma f32, SV id u16,
// spare u16}; the same bytes then fill the epochs' measurement records.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "asstmgr/zrpe_bitaidmgr.h"
#include "asstmgr/zrpe_ltsmgr.h"
#include "asstmgr/zrpe_test_asst.h"
#include "poscomp/zrpe_kf.h"
#include "zrpe_reqbag.h"
#include "zrpe_reqhdlr_meas.h"
#include "zrpe_reqsm.h"
#include "zrrequest.h"
#include "zrsettings.h"

namespace {
void on_meas(ZrRequest*, const void* rec) {
    const ZrPeMeasReport* r = (const ZrPeMeasReport*)rec;
    if (r->count > ZRPE_MEASRPT_MAX) __builtin_trap();
    for (u32 i = 0; i < r->count; ++i)
        if (r->entry[i].wholeChips > 1022 || r->entry[i].fracChips > 1023 || r->entry[i].rmsCode > 63)
            __builtin_trap();
}
void on_status(ZrRequest*, u32) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 24 <= size; i += 24) {
        f64 f, x;
        f32 s;
        u16 sv;
        memcpy(&f, data + i, 8);
        memcpy(&x, data + i + 8, 8);
        memcpy(&s, data + i + 16, 4);
        memcpy(&sv, data + i + 20, 2);
        s32 d;
        zrpe_meas_doppler_word(f, sv % 71, &d);
        u32 w, fr;
        if (zrpe_meas_code_phase(x, &w, &fr) && (w > 1022 || fr > 1023)) __builtin_trap();
        if (zrpe_meas_rms_code(s) > 63) __builtin_trap();
    }
    {
        ZrPeAccRng acc;
        ZrMeSigMeas g;
        g.Reset(5);
        g.m_otFlags.Insert(1);
        g.m_otFlags.Insert(12);
        for (size_t i = 0; i + 24 <= size; i += 24) {
            memcpy(&g.m_dRstBiasSec, data + i, 8);
            memcpy(&g.m_dCarrPhaseM, data + i + 8, 8);
            u32 step;
            memcpy(&step, data + i + 16, 4);
            g.m_ulEpochCnt += step % 3000;
            ZrPeHdlrMeas h;
            zrpe_hdlr_meas_from(g, g.m_ulEpochCnt, &acc, &h);
            if (!(h.accRngSubMs >= 0.0 && h.accRngSubMs < 1.0)) __builtin_trap();
        }
    }
    static ZrSettings settings;
    static ZrPeTestAsst box(&settings);
    static ZrPeKF kf(nullptr, nullptr, nullptr);
    static ZrPeBitAidMgr bitAid;
    static LtsMgr lts(&bitAid, &box.time);
    static bool init = false;
    if (!init) {
        box.time.InitializeWithGpsTime(80000000, 2200, 345600000, 10);
        init = true;
    }
    ZrPeReqBag bag(&settings, nullptr);
    ZrPeHdlrContext c = {&box.time, &box.asst, &box.rangeAid, &kf, &lts};
    bag.SetContext(c);
    ZrRequest* r = ZrRequest::CreateMeasSingleShot(3, 50, data && size ? data[0] & 1 : 0, on_status, on_meas,
                                                   nullptr, nullptr, size > 1 ? data[1] & 1 : 0);
    if (!r) return 0;
    u8 fin = 0;
    if (!bag.AddNewRequest(r, 80000000, nullptr, 0, nullptr, &fin)) {
        ZrRequest::Release(r);
        return 0;
    }
    const size_t per = sizeof(ZrPeHdlrMeas);
    ZrPeHdlrMeas m[16];
    for (u32 e = 1; e <= 4; ++e) {
        u32 n = 0;
        for (size_t i = (e - 1) * per; i + per <= size && n < 16; i += per * 4)
            memcpy(&m[n++], data + i, per);
        const u32 t = 80000000 + 1000 * e;
        bag.SetCurrentTime(t);
        ZrPeHdlrEpoch ep{t, n, m};
        bag.SetSIGMeasuement(&ep);
        bag.SetFixStatus();
        bag.CleanupAll();
    }
    bag.TerminateAll();
    bag.CleanupAll();
    return 0;
}
