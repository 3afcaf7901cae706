/*
 * Averages the four strongest signal levels of an epoch, smooths the mean over epochs and stores
 * the result through the NVRAM sink when it has moved enough. ReadSignalEnv restores the same two
 * floats in the order WriteSignalEnv wrote them.
 */
#include <math.h>
#include <stdlib.h>

#include "zrpe_msmtmgr.h"

namespace {
const u32 kLogSep = 0x9F;
const u32 kSlogSignalEnv = 48;

int zrpe_level_desc(const void* a, const void* b) {
    float x = *(const float*)a, y = *(const float*)b;
    return x < y ? 1 : (x > y ? -1 : 0);
}
}  // namespace

void ZrPeMsmtMgr::SignalEnvParameter(uint32_t n, const float* levels) {
    if (n < 4 || !levels) return;
    float v[24];
    if (n > 24) n = 24;
    // Sorting happens on a copy, so the caller's levels keep their order.
    for (uint32_t i = 0; i < n; ++i) v[i] = levels[i];
    qsort(v, n, sizeof v[0], zrpe_level_desc);
    float s = v[0] + v[1] + v[2] + v[3];
    if (fabsf(s) <= 0.1f) return;
    float meas = s * 0.25f;
    m_fSepAvg = m_fSepAvg == 0 ? meas : m_fSepAvg * 0.98333333f + meas * 0.016666668f;
    float cur = m_fSepAvg + 130.0f;
    if (m_fSep == 0 || fabsf(m_fSep - cur) >= 1.0f) {
        // Set before the write, because WriteSignalEnv saves the member. With a null sink the new
        // value still takes effect in memory.
        m_fSep = cur;
        WriteSignalEnv(m_pNvSink);
    }
    ZR_LOG(kLogSep, "SignalEnvParameter: %+6.2f  cur:%.2f  avg:%.2f  meas:%.2f\n", (double)m_fSep, (double)cur,
           (double)m_fSepAvg, (double)meas);
}

void ZrPeMsmtMgr::WriteSignalEnv(ZrUtlNvSink* sink) {
    if (!sink) return;
    ZrUtlSlogCodec r;
    r.Init(kSlogSignalEnv, 1);
    zrutl_slog_write_f32(&r, m_fSep);
    zrutl_slog_write_f32(&r, m_fSepAvg);
    r.Emit(sink);
}

void ZrPeMsmtMgr::ReadSignalEnv(ZrUtlSlogCodec* record) {
    m_fSep = zrutl_slog_read_f32(record);
    m_fSepAvg = zrutl_slog_read_f32(record);
}
