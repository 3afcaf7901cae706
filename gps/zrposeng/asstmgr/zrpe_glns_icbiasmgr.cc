#include "asstmgr/zrpe_glns_icbiasmgr.h"

#include "zrutl_log.h"
#include "zrutl_slog_codec.h"

ZrPeGlnsIcBiasMgr::ZrPeGlnsIcBiasMgr() : m_aEntry() {}

void ZrPeGlnsIcBiasMgr::SetBias(u32 c, u32 timeTag, f64 bias, f64 variance) {
    ZR_ASSERT(c <= 13);
    m_aEntry[c] = {timeTag, bias, variance};
}

bool ZrPeGlnsIcBiasMgr::HasBias(u32 c) const {
    ZR_ASSERT(c <= 13);
    return m_aEntry[c].timeTag != 0;
}

bool ZrPeGlnsIcBiasMgr::GetBias(u32 c, u32* timeTag, f64* bias, f64* variance) const {
    ZR_ASSERT(c <= 13);
    const Entry& e = m_aEntry[c];
    if (timeTag) *timeTag = e.timeTag;
    if (bias) *bias = e.bias;
    if (variance) *variance = e.variance;
    return e.timeTag != 0;
}

void ZrPeGlnsIcBiasMgr::Serialize(ZrUtlNvSink* sink) {
    if (!zrutl_slog_is_enabled(sink)) return;
    for (u32 c = 0; c < 14; c++) {
        if (!HasBias(c)) continue;
        ZrUtlSlogCodec r;
        r.Init(ZRPE_GLN_ICB_NV_TYPE, ZRPE_GLN_ICB_NV_VERSION);
        zrutl_slog_write_s8(&r, (s8)((int)c - 7));
        zrutl_slog_write_u32(&r, m_aEntry[c].timeTag);
        zrutl_slog_write_f64(&r, m_aEntry[c].bias);
        zrutl_slog_write_f64(&r, m_aEntry[c].variance);
        r.Emit(sink);
    }
}

bool ZrPeGlnsIcBiasMgr::Deserialize(ZrUtlSlogCodec* r) {
    ZR_ASSERT(r != nullptr);
    if (r->type != ZRPE_GLN_ICB_NV_TYPE || r->version != ZRPE_GLN_ICB_NV_VERSION) return false;
    // A damaged store can yield a record of another size or channel: it is dropped.
    if (r->cursor > r->length || (u32)(r->length - r->cursor) != 21u) return false;
    const int k = zrutl_slog_read_s8(r);
    if (k < -7 || k > 6) return false;
    Entry& e = m_aEntry[k + 7];
    e.timeTag = zrutl_slog_read_u32(r);
    e.bias = zrutl_slog_read_f64(r);
    e.variance = zrutl_slog_read_f64(r);
    return true;
}
