/*
 * Finds 250-bit SBAS messages at whatever bit position they start in a stream that arrives 250
 * bits a report. AddBits puts a report behind the bits kept from earlier ones, and Search shifts
 * the whole window left bit by bit, testing each position until one message is found. That message
 * goes to the sink in upright form. The window must survive between calls, since a message is
 * accepted only once the preamble of the next one has arrived.
 */
#include "zrme_waasframemgr.h"

#include <string.h>

#include "zrutl_log.h"
#include "zrutl_slog_codec.h"

static void zrme_waasframemgr_hook(void) {}

ZrMeWaasFrameMgr::ZrMeWaasFrameMgr() : m_ucPrn(0), m_ucType(255), m_bFound(0), m_pSink(nullptr) {
    CheckPatch(zrme_waasframemgr_hook);
    memset(m_aulMessage, 0, sizeof m_aulMessage);
    memset(m_aulWindow, 0, sizeof m_aulWindow);
}

// Dividing message and parity together leaves zero when they agree. An all-zero window gives zero
// too, so the preamble test has to go with this one.
u32 zrme_crc24q_bits(const u32* words, u32 n, bool inverted) {
    u32 r = 0;
    for (u32 k = 0; k < n; ++k) {
        u32 bit = ((words[k / 32] >> (31 - k % 32)) & 1) ^ (inverted ? 1 : 0);
        u32 top = r & 0x800000;
        r = ((r << 1) | bit) & 0xFFFFFF;
        if (top) r ^= 0x864CFB;
    }
    return r;
}

bool ZrMeWaasFrameMgr::CheckCrc(bool inverted) const {
    return zrme_crc24q_bits(m_aulWindow, ZRME_SBAS_BITS, inverted) == 0;
}

bool ZrMeWaasFrameMgr::AddBits(const ZrMeChanMeasRpt& report) {
    m_ucPrn = (u8)report.m_usSvId;
    if (report.m_ucNumBits != ZRME_SBAS_BITS) return false;
    if (zrutl_slog_is_enabled(nullptr)) {
        static ZrUtlSlogCodec r;
        r.Init(ZRME_SLOG_SBAS, 2);
        zrutl_slog_write_u16(&r, (u16)(report.m_usSvId + 87));
        zrutl_slog_write_u8(&r, report.m_ucNumBits);
        for (u32 w : report.m_aulBits) zrutl_slog_write_u32(&r, w);
        r.Emit(nullptr);
    }
    // Search tests a position only while this is 0, so one report yields at most one message.
    m_bFound = 0;
    memcpy(&m_aulWindow[9], report.m_aulBits, sizeof report.m_aulBits);
    Search();
    if (!m_bFound) return false;
    ZrMeSbasFrame f;
    f.m_usSvId = report.m_usSvId;
    f.m_ucMsgType = m_ucType;
    f.m_ulSysCnt = report.m_ulSysCnt;
    for (u32 i = 0; i < 32; ++i) f.m_aucBits[i] = (u8)(m_aulMessage[i / 4] >> (24 - 8 * (i % 4)));
    if (m_pSink) m_pSink->SetSbasFrame(f);
    ZR_LOG(87, "Send WAASDATA PRN%d:%d\n", m_ucPrn, m_ucType);
    return m_ucType == 9;
}

static bool zrme_sbas_pair(u32 p, u32 n, bool& inverted) {
    static const u8 kUp[3][2] = {{0x9A, 0xC6}, {0x53, 0x9A}, {0xC6, 0x53}};
    for (auto& u : kUp) {
        if (p == u[0] && n == u[1]) {
            inverted = false;
            return true;
        }
        if (p == (u32)(u8)~u[0] && n == (u32)(u8)~u[1]) {
            inverted = true;
            return true;
        }
    }
    return false;
}

void ZrMeWaasFrameMgr::Search() {
    for (u32 j = 1; j <= ZRME_SBAS_BITS; ++j) {
        bool inv;
        if (!m_bFound && zrme_sbas_pair(m_aulWindow[0] >> 24, m_aulWindow[8], inv) && CheckCrc(inv)) {
            m_bFound = 1;
            for (u32 i = 0; i < 8; ++i) m_aulMessage[i] = inv ? ~m_aulWindow[i] : m_aulWindow[i];
            // Inverting also set the six unused low bits of word 7: 7 * 32 + 26 = 250.
            m_aulMessage[7] &= ~0x3Fu;
            m_ucType = (u8)((m_aulMessage[0] >> 18) & 0x3F);
            ZR_LOG(87, "WAASDATA Prn%d:%d,%c,%08lX\n", m_ucPrn, (int)(j + (inv ? 250 : 0)), 'T',
                   (unsigned long)m_aulMessage[0]);
        }
        // All 250 shifts run even after a find, or the next report would overwrite bits not yet
        // moved up.
        for (u32 i = 0; i < 16; ++i) m_aulWindow[i] = (m_aulWindow[i] << 1) | (m_aulWindow[i + 1] >> 31);
        m_aulWindow[16] <<= 1;
        // Word 8 is an 8-bit register behind the 250 message bits (bit 6 of word 7 is the last).
        if (m_aulWindow[8] > 255) {
            m_aulWindow[8] -= 256;
            m_aulWindow[7] += 64;
        }
    }
}
