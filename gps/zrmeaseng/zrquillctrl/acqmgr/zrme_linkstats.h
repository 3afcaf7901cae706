// Link statistics of the chip link: the acquisition manager's record that the packet
// sender and the packet router count into. Only the counting side lives here; the
// acquisition manager prints and resets it.
#pragma once

#include "zr_types.h"

enum { ZRME_LINK_SEQ_INDICES = 70, ZRME_LINK_LATENCY_BINS = 9, ZRME_LINK_MALFORMED_KINDS = 5 };

class ZrMeLinkStats {
  public:
    ZrMeLinkStats() { Reset(); }

    void Reset() {
        m_dLastHbSec = 0.0;
        m_dLastRtcSec = 0.0;
        for (u32 i = 0; i < ZRME_LINK_SEQ_INDICES; ++i) m_adSendTimeMs[i] = -1.0;
        m_ulTxPackets = m_ulTxSeqErrors = m_ulTxCrcErrors = m_ulTxBytes = 0;
        m_ulRxPackets = m_ulRxSeqErrors = m_ulRxCrcErrors = m_ulRxMalformed = m_ulRxBytes = 0;
        for (u32 i = 0; i < ZRME_LINK_LATENCY_BINS; ++i) m_aulLatencyBins[i] = 0;
        for (u32 i = 0; i < ZRME_LINK_MALFORMED_KINDS; ++i) m_aulMalformedByKind[i] = 0;
        m_ucLastMalformedKind = 0;
        m_ucLastMalformedByte = 0;
    }

    void CountTxPacket(u32 bytes) {
        ++m_ulTxPackets;
        m_ulTxBytes += bytes;
    }
    void CountTxSeqError() { ++m_ulTxSeqErrors; }
    void CountTxCrcError() { ++m_ulTxCrcErrors; }
    void CountRxBytes(u32 n) { m_ulRxBytes += n; }
    void CountRxPacket(bool seqError, bool crcError) {
        ++m_ulRxPackets;
        if (seqError) ++m_ulRxSeqErrors;
        if (crcError) ++m_ulRxCrcErrors;
    }
    // kind 0 garbage, 1 length, 2 second marker, 4 end marker.
    void CountMalformed(u8 kind, u8 byte) {
        ++m_ulRxMalformed;
        if (kind < ZRME_LINK_MALFORMED_KINDS) ++m_aulMalformedByKind[kind];
        m_ucLastMalformedKind = kind;
        m_ucLastMalformedByte = byte;
    }
    void SetSendTime(u32 index, double ms) {
        if (index < ZRME_LINK_SEQ_INDICES) m_adSendTimeMs[index] = ms;
    }
    // Closes the round-trip measurement of an index: 250 ms per bin, the last bin
    // holds 2000 ms and above; a negative time or one above 10 s is not a round trip.
    void CloseLatency(u32 index, double nowMs) {
        if (index >= ZRME_LINK_SEQ_INDICES || m_adSendTimeMs[index] < 0.0) return;
        const double d = nowMs - m_adSendTimeMs[index];
        m_adSendTimeMs[index] = -1.0;
        if (d < 0.0 || d > 10000.0) return;
        u32 bin = d >= 2000.0 ? ZRME_LINK_LATENCY_BINS - 1 : (u32)(d / 250.0);
        ++m_aulLatencyBins[bin];
    }

    double m_dLastHbSec;
    double m_dLastRtcSec;
    double m_adSendTimeMs[ZRME_LINK_SEQ_INDICES];
    u32 m_ulTxPackets, m_ulTxSeqErrors, m_ulTxCrcErrors, m_ulTxBytes;
    u32 m_ulRxPackets, m_ulRxSeqErrors, m_ulRxCrcErrors, m_ulRxMalformed, m_ulRxBytes;
    u32 m_aulLatencyBins[ZRME_LINK_LATENCY_BINS];
    u32 m_aulMalformedByKind[ZRME_LINK_MALFORMED_KINDS];
    u8 m_ucLastMalformedKind;
    u8 m_ucLastMalformedByte;
};
