/*
 * Holds one ionosphere model and converts it between physical units, the eight broadcast bytes and
 * subframe words. Assistance and broadcast data both pass through SetFromBytes, replace the model
 * and are then serialized. A stored record is taken only while no valid model is held. The byte
 * order is alpha0-3, then beta0-3, throughout.
 */
#include "zrpe_ionomgr.h"

#include <math.h>
#include <string.h>

#include "zrutl_log.h"
#include "zrutl_slog_codec.h"

static void zrpe_ionomgr_hook(void) {}

// Broadcast scaling (powers of two) of alpha0-3 and beta0-3.
static const int kScale[8] = {-30, -27, -24, -24, 11, 14, 16, 16};

void ZrPeIonoModel::Clear() {
    for (int i = 0; i < 4; i++) {
        alpha[i] = 0;
        beta[i] = 0;
    }
}

ZrPeIonoMgr::ZrPeIonoMgr() : m_model(), m_bValid(0), m_bChanged(0) {
    CheckPatch(zrpe_ionomgr_hook);
    m_model.Clear();
    Invalidate();
}

void ZrPeIonoMgr::SetFromBytes(const s8 b[8]) {
    for (int i = 0; i < 4; i++) m_model.alpha[i] = ldexp(double(b[i]), kScale[i]);
    // The beta exponents are positive, so integers hold the result exactly: a byte of 44 for beta0
    // becomes 44 * 2048 = 90112. The extreme, -128 * 65536, still fits in 32 bits.
    for (int i = 0; i < 4; i++) m_model.beta[i] = s32(b[4 + i]) * (1 << kScale[4 + i]);
    m_bValid = 1;
    m_bChanged = 1;
}

void ZrPeIonoMgr::SetAsstIono(const s8 bytes[8]) {
    ZR_ASSERT(bytes != nullptr);
    SetFromBytes(bytes);
    Serialize(nullptr);
}

// Undoes SetFromBytes. Scaling by powers of two is exact, so the truncating casts return the
// original bytes. With no valid model the output is left untouched.
int ZrPeIonoMgr::GetAsstIono(s8 bytes[8]) const {
    ZR_ASSERT(bytes != nullptr);
    if (!m_bValid) return 0;
    for (int i = 0; i < 4; i++) bytes[i] = s8(u8(s32(ldexp(m_model.alpha[i], -kScale[i]))));
    for (int i = 0; i < 4; i++) bytes[4 + i] = s8(u8(m_model.beta[i] / (1 << kScale[4 + i])));
    return 1;
}

int ZrPeIonoMgr::GetSubframeWord(u32* out, int word) const {
    ZR_ASSERT(out != nullptr);
    if (!m_bValid || word < 3 || word > 5) return 0;
    u32 p[8];
    for (int i = 0; i < 4; i++) p[i] = u32(zrutl_round(ldexp(m_model.alpha[i], -kScale[i]))) & 0xFF;
    for (int i = 0; i < 4; i++)
        p[4 + i] = u32(zrutl_round(ldexp(double(m_model.beta[i]), -kScale[4 + i]))) & 0xFF;
    // The constant puts 56 in bits 27-22, the page number SetDataSubFrmMeas looks for. That leaves
    // room for two coefficients here and three in each of the other words.
    if (word == 3)
        *out = 0x1E000000u | (p[0] << 14) | (p[1] << 6);
    else if (word == 4)
        *out = (p[2] << 22) | (p[3] << 14) | (p[4] << 6);
    else
        *out = (p[5] << 22) | (p[6] << 14) | (p[7] << 6);
    return 1;
}

static const u32 kFlags = 0xC0000000u;

// A satellite's subframe 4 counts only if its healthy subframe 1 arrived since the last subframe
// 5. Any satellite's subframe 5 empties the set for all, so health is proved anew in each frame.
void ZrPeIonoMgr::SetDataSubFrmMeas(const ZrMeGpsSubframe* m) {
    ZR_ASSERT(m != nullptr);
    const u16 sv = m->m_usSvId;
    ZR_ASSERT((sv >= 1 && sv <= 32) || (sv >= 66 && sv <= 70));
    const u32* w = m->m_aulWords;  // w[0] is word 1
    if (m->m_ucSubframeId == 1) {
        if ((w[2] & kFlags) == 0 && ((w[2] >> 8) & 0x3F) == 0) m_healthySf1.Insert(sv);
        return;
    }
    if (m->m_ucSubframeId == 5) {
        m_healthySf1.Clear();
        return;
    }
    if (!m_healthySf1.IsMember(sv)) return;
    ZR_ASSERT(m->m_ucSubframeId == 4);
    // All three words are checked before the model is touched, so a rejected page leaves the old
    // one whole.
    if ((w[2] & kFlags) != 0 || ((w[2] >> 22) & 0x3F) != 56) return;
    if (((w[3] | w[4]) & kFlags) != 0) return;
    const s8 b[8] = {s8((w[2] >> 14) & 0xFF), s8((w[2] >> 6) & 0xFF), s8((w[3] >> 22) & 0xFF),
                     s8((w[3] >> 14) & 0xFF), s8((w[3] >> 6) & 0xFF), s8((w[4] >> 22) & 0xFF),
                     s8((w[4] >> 14) & 0xFF), s8((w[4] >> 6) & 0xFF)};
    SetFromBytes(b);
    ZR_LOG(7, "Iono.GPS[%lu]\n", 56ul);
    Serialize(nullptr);
}

// The coefficients stay in place, but the getters refuse them and Deserialize accepts a record
// again.
void ZrPeIonoMgr::Invalidate() {
    m_bValid = 0;
    m_bChanged = 1;
}

// The order, four f64 and then four s32, must match Deserialize.
void ZrPeIonoMgr::Serialize(ZrUtlNvSink* sink) const {
    if (!m_bValid || !zrutl_slog_is_enabled(sink)) return;
    ZrUtlSlogCodec r;
    r.Init(ZRPE_IONO_NV_TYPE, ZRPE_IONO_NV_VERSION);
    for (double a : m_model.alpha) zrutl_slog_write_f64(&r, a);
    for (s32 b : m_model.beta) zrutl_slog_write_s32(&r, b);
    r.Emit(sink);
}

// A record of another length is dropped: its values cannot be relied on.
bool ZrPeIonoMgr::Deserialize(ZrUtlSlogCodec* r) {
    ZR_ASSERT(r != nullptr);
    if (m_bValid || r->type != ZRPE_IONO_NV_TYPE || r->version != ZRPE_IONO_NV_VERSION) return false;
    // Requires exactly 48 bytes before any read, so a bad record cannot half-overwrite the model.
    // Testing the cursor first keeps the subtraction from going below zero.
    if (r->cursor > r->length || r->length - r->cursor != 4 * 8 + 4 * 4) return false;
    for (double& a : m_model.alpha) a = zrutl_slog_read_f64(r);
    for (s32& b : m_model.beta) b = zrutl_slog_read_s32(r);
    m_bValid = 1;
    m_bChanged = 1;
    return true;
}
