// Fuzz helper: one epoch's signal records from raw bytes into the measurement manager.
//
// 40-byte records {SV id u8, signal flags u16 (members 1-16), state u8, signal dBm f32,
// time of week s f64, its sigma s f64, Doppler f64, Doppler sigma f64}, in host byte
// order; any double may be NaN or infinite. At most the manager's slots make the set.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include "asstmgr/zrpe_test_asst.h"
#include "instance/zrpe_msmtmgr.h"
#include "zrpe_kf.h"
#include "zrpe_test_eph.h"

// The engine objects the epoch fuzzers drive, at a known GPS time with twelve ephemerides.
// They are large: a fuzzer keeps them on the heap, as the daemon does in its pools.
struct ZrPeFuzzEngine {
    ZrPeFuzzEngine() {
        box.time.InitializeWithGpsTime(7000000, 2200, 432000000, 10);
        for (int prn = 1; prn <= 12; prn++) zrpe_test_store_eph(box.asst.m_gpsEph, prn, 432000);
    }
    ZrPeTestAsst box;
    ZrPeSatPos sp{&box.asst};
    ZrPeMsmtMgr msmt;
    ZrPeKF kf{&box.asst, &sp, &msmt};
};

inline void zrpe_fuzz_load_epoch(ZrPeMsmtMgr& msmt, const uint8_t* data, size_t size, uint32_t lms) {
    std::unique_ptr<ZrMeas> ep(new ZrMeas);
    ZrMeas& e = *ep;
    e.m_ulTimeLms = lms;
    int n = 0;
    for (size_t at = 0; at + 40 <= size && n < ZRME_MEAS_SLOTS; at += 40, n++) {
        const uint8_t* r = data + at;
        ZrMeSigMeas& m = e.m_pSigMeas[n];
        m.Reset(r[0]);
        uint16_t fl;
        memcpy(&fl, r + 1, 2);
        for (int b = 0; b < 16; b++)
            if (fl & (1u << b)) m.m_otFlags.Insert(uint32_t(b + 1));
        m.m_ucQuality = r[3];
        memcpy(&m.m_fSs, r + 4, 4);
        memcpy(&m.m_dRstBiasSec, r + 8, 8);
        memcpy(&m.m_dRstUncSec, r + 16, 8);
        memcpy(&m.m_dDoppler, r + 24, 8);
        memcpy(&m.m_dDopplerErr, r + 32, 8);
    }
    msmt.CurrentDoppler(e, 32);
}

// The 48-byte head of the seed fuzzers: an assistance position {latitude, longitude,
// altitude, horizontal and vertical accuracy f64, age s u32, source kind u32}.
struct ZrPeFuzzAsstHead {
    ZrAsstPos pos;
    uint32_t age, kind;
};
inline ZrPeFuzzAsstHead zrpe_fuzz_asst_head(const uint8_t* data) {
    ZrPeFuzzAsstHead h;
    memcpy(&h.pos, data, 40);
    memcpy(&h.age, data + 40, 4);
    memcpy(&h.kind, data + 44, 4);
    h.kind %= 4;
    return h;
}
