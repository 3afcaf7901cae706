#include "zrme_rsp_packet.h"

#include "zrutl_log.h"
#include "zrutl_slog_codec.h"

static void zrme_rsp_packet_hook(void) {}

ZrMeRspPacket::ZrMeRspPacket()
    : m_ulKey(0), m_usNumWords(0), m_pulPayload(nullptr), m_ucFirstIdx(0), m_ucLastIdx(0), m_ucChannel(0) {
    CheckPatch(zrme_rsp_packet_hook);
}

ZrMeRspPacket::~ZrMeRspPacket() {}

void ZrMeRspPacket::Attach(u32 key, u16 numWords, u8 channel, const u32* payload) {
    m_ulKey = key;
    m_usNumWords = numWords;
    m_ucChannel = channel;
    m_pulPayload = payload;
    m_ucFirstIdx = (u8)key;
    m_ucLastIdx = (u8)(m_ucFirstIdx + numWords - 1);
}

u32 ZrMeRspPacket::GetWord(u32 i) const {
    ZR_ASSERT(m_pulPayload != nullptr);
    return i < m_usNumWords ? m_pulPayload[i] : 0;
}

u32 ZrMeRspPacket::GetField(u32 word, u32 shift, u32 mask) const {
    u32 w = GetWord(word);
    return (shift >= 32 ? 0 : (w >> shift)) & mask;
}

u32 ZrMeRspPacket::GetWord0() const {
    return GetWord(0);
}

bool ZrMeRspPacket::GetIndexedWord(u32 reg, u32* out) const {
    if (reg < m_ucFirstIdx || reg > m_ucLastIdx || reg - m_ucFirstIdx >= m_usNumWords) return false;
    *out = GetWord(reg - m_ucFirstIdx);
    return true;
}

u32 ZrMeRspPacket::DecodeFloat16(u16 code) const {
    u32 mantissa = (code >> 5) & 0x7FF;
    u32 exponent = code & 0x1F;
    return (mantissa << 21) >> exponent;
}

float ZrMeRspPacket::DecodeFloat12(u16 code) const {
    u32 m = code & 0xFF;
    u32 e = (code >> 8) & 7;
    float v;
    if (e < 7)
        v = (0.5f + (float)m / 512.0f) / (float)(1u << e);
    else
        v = (float)m / 256.0f / 128.0f;
    return (code & 0x800) ? -v : v;
}

u32 ZrMeRspPacket::Unpack12BitSamples(u32 n, u32* out) const {
    ZR_ASSERT(m_pulPayload != nullptr);
    u32 max = 2u * m_usNumWords;
    if (n > max) n = max;
    for (u32 k = 0; k < n; ++k) out[k] = (m_pulPayload[k / 2] >> ((k & 1) ? 12 : 0)) & 0xFFF;
    return n;
}

u32 ZrMeRspPacket::UnpackZoomSamples(u32 n, u32* out) const {
    return Unpack12BitSamples(n, out);
}

u32 ZrMeRspPacket::GetBitSyncBlock(ZrMeBitSyncBlock* out, u32 maxBlocks) const {
    s32 exponent = (s8)GetField(0, 8, 0xFF);
    u32 count = GetField(0, 16, 0xFF);
    // The count comes from the chip: never past the packet nor past the caller's records.
    u32 bytes = m_usNumWords > 1 ? ((u32)m_usNumWords - 1) * 4 : 0;
    if (count > bytes) count = bytes;
    if (count > maxBlocks * 4) count = maxBlocks * 4;
    s32 shift = 20 - exponent;
    for (u32 k = 0; k < count; ++k) {
        u32 b = (GetWord(1 + k / 4) >> (8 * (k % 4))) & 0xFF;
        u32 v;
        if (shift >= 32 || shift <= -32)
            v = 0;
        else if (shift >= 0)
            v = b << shift;
        else
            v = b >> -shift;
        out[k / 4].m_aulValues[k % 4] = v;
    }
    return count;
}

u32 ZrMeRspPacket::GetDataBits(u32 firstWord, u32 n, u32* out) const {
    u32 words = (n + 31) / 32;
    for (u32 i = 0; i < words; ++i) out[i] = GetWord(firstWord + i);
    if (n % 32 != 0 && words > 0) out[words - 1] <<= (32 - n % 32);
    return words;
}

void ZrMeRspPacket::GetDataBitBuffer(u32 firstWord, u32 n, ZrUtlBitBuffer& bits) const {
    u32 words = (n + 31) / 32;
    for (u32 i = 0; i < words; ++i) {
        u32 width = (i + 1 == words && n % 32 != 0) ? n % 32 : 32;
        u32 w = GetWord(firstWord + i);
        if (width < 32) w &= (1u << width) - 1;
        bits.Write(w, width);
    }
}

u32 ZrMeRspPacket::GetTrkRptLss(u32 word, u32 c[4], u32* coherent) const {
    u32 a = GetWord(word), b = GetWord(word + 1);
    u32 p = DecodeFloat16((u16)a);
    for (u32 k = 0; k < 4; ++k) {
        u16 code = (u16)((((a >> (16 + 4 * k)) & 0xF) << 8) | ((b >> (8 * k)) & 0xFF));
        // A ratio near 2 on a large prompt passes 32 bits: saturate rather than wrap.
        double e = ((double)DecodeFloat12(code) + 1.0) * (double)p;
        c[k] = e >= 4294967295.0 ? 0xFFFFFFFFu : (u32)e;
    }
    if (coherent) *coherent = GetField(4, 0, 0x1F) + 1;
    return p;
}

u32 ZrMeRspPacket::GetTrkRptMagnitudes(u32 firstWord, u32 n, u32* out) const {
    u32 produced = 0, used = 0;
    for (u32 w = firstWord; produced < n; ++w) {
        u32 v = GetWord(w);
        ++used;
        bool both = n - produced >= 2;
        out[produced++] = DecodeFloat16((u16)v);
        if (both) out[produced++] = DecodeFloat16((u16)(v >> 16));
    }
    return used;
}

u32 ZrMeRspPacket::GetMiniCvFloat(u32* out, u32 capacity) const {
    u32 n = 0;
    for (u32 w = 0; w < m_usNumWords && n < capacity; ++w) {
        u32 v = GetWord(w);
        out[n++] = DecodeFloat16((u16)v);
        if (w + 1 < m_usNumWords && n < capacity) out[n++] = DecodeFloat16((u16)(v >> 16));
    }
    return n;
}

u32 ZrMeRspPacket::GetMiniCvValues(u32* out, u32 capacity) const {
    u32 n = m_usNumWords < capacity ? m_usNumWords : capacity;
    for (u32 i = 0; i < n; ++i) out[i] = GetWord(i);
    return n;
}

void ZrMeRspPacket::GetMiniCv(ZrMeMiniCv& cv) const {
    cv.Clear();
    // The record holds 20 values; a longer packet keeps its first 20.
    u32 count = GetMiniCvValues(cv.m_aulValues, ZRME_MINI_CV_VALUES);
    if (count == 0) return;
    u32 peak = 0;
    for (u32 i = 1; i < count; ++i)
        if (cv.m_aulValues[i] > cv.m_aulValues[peak]) peak = i;
    cv.m_ucPeakIdx = (u8)peak;
    cv.m_ulPeakVal = cv.m_aulValues[peak];
    u32 half = count / 2;
    u32 opposite = peak < half ? peak + half : peak - half;
    cv.m_fRatio = (float)cv.m_ulPeakVal / (float)cv.m_aulValues[opposite];
}

void ZrMeRspPacket::FindPeak(ZrMePeak& peak, u16 svId) const {
    peak.Clear();
    u32 n = (svId >= 52 && svId <= 65) ? 10 : 20;
    if (n > m_usNumWords) n = m_usNumWords;
    u32 best = 0;
    u16 sum = 0;
    for (u32 i = 0; i < n; ++i) {
        u32 v = GetWord(i);
        sum = (u16)(sum + v);
        if (i == 0 || v > best) {
            best = v;
            peak.m_ucIndex = (u8)i;
        }
    }
    peak.m_usValue = (u16)best;
    peak.m_ucSingle = (sum == peak.m_usValue) ? 1 : 0;
}

void ZrMeRspPacket::GetHssFreq(ZrMeHssFreq& f, const ZrMeAsicCfg& cfg) const {
    f.Clear();
    f.m_ucFlag = (u8)GetField(3, 8, 1);
    f.m_ucExp = (u8)GetField(3, 0, 7);
    f.m_lScaled = (s32)((u32)GetWord(0) * (u32)cfg.m_lIDP);
    float scale = (float)(1u << f.m_ucExp);
    f.m_fSum1 = (float)GetWord(1) * scale;
    f.m_fSum2 = (float)GetWord(2) * scale;
    float d = f.m_fSum2 - f.m_fSum1;
    float r = d > 0.0f ? f.m_fSum1 / d : 0.0f;
    f.m_fRatio = r > 255.0f ? 255.0f : r;
}

void ZrMeRspPacket::GetHbNibbles(u8 out[18], bool second, bool more) const {
    u32 w3 = GetWord(3), w4 = GetWord(4);
    for (u32 i = 0; i < 8; ++i) out[i] = (u8)((w3 >> (4 * i)) & 0xF);
    for (u32 i = 0; i < 4; ++i) out[8 + i] = (u8)((w4 >> (4 * i)) & 0xF);
    if (more) {
        u32 w = GetWord(second ? 6 : 5);
        for (u32 i = 0; i < 6; ++i) out[12 + i] = (u8)((w >> (4 * i)) & 0xF);
    }
}

double ZrMeRspPacket::GetHbTimeMs() const {
    u32 ms = GetWord(2);
    u32 w3 = GetWord(3);
    u32 sub = w3 & 0xFFFF;
    if (w3 & (1u << 16)) {
        ++sub;
        if (sub > 9999) {
            sub = 0;
            ++ms;
        }
    } else if (w3 & (3u << 17)) {
        ++ms;
    }
    return (double)ms + ((double)sub + (double)GetWord(1) / 4294967296.0) / 10000.0;
}

double ZrMeRspPacket::GetHbRate(const ZrMeAsicCfg& cfg) const {
    u32 w4 = GetWord(4);
    if (w4 == 0xFFFFFFFFu) return -1.0;
    double divisor;
    if (GetField(0, 28, 1)) {
        divisor = 32768.0;
    } else {
        static const double kScale[4] = {1.0 / 256.0, 1.0 / 65536.0, 0.125, 1.0 / 262144.0};
        divisor = (double)cfg.m_ulRefClkHz * kScale[GetField(0, 26, 3)];
    }
    return (double)w4 / divisor;
}

bool ZrMeRspPacket::GetHbWord5(bool second, u32* out) const {
    if (m_usNumWords < (second ? 7 : 6)) return false;
    *out = GetWord(5);
    return true;
}

bool ZrMeRspPacket::CheckStopAck() const {
    return m_usNumWords >= 1 && GetWord(0) == ZRME_STOP_ACK_GUARD;
}

void ZrMeRspPacket::WriteSlog() const {
    if (!zrutl_slog_is_enabled(nullptr)) return;
    static ZrUtlSlogCodec r;
    r.Init(53, 1);
    zrutl_slog_write_u16(&r, (u16)m_ulKey);
    zrutl_slog_write_u16(&r, m_usNumWords);
    zrutl_slog_write_u8(&r, m_ucFirstIdx);
    zrutl_slog_write_u8(&r, m_ucLastIdx);
    zrutl_slog_write_u8(&r, m_ucChannel);
    for (u32 i = 0; i < m_usNumWords; ++i) zrutl_slog_write_u32(&r, GetWord(i));
    r.Emit(nullptr);
}

u32 zrme_parity32(u32 x) {
    x ^= x >> 16;
    x ^= x >> 8;
    x ^= x >> 4;
    x ^= x >> 2;
    x ^= x >> 1;
    return x & 1;
}
