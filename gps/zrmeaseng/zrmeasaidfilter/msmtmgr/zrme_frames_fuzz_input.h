// Fuzz input: a stream of data-bit reports. Each record is
//   u8 control (bit 0 report A, bit 1 empty report, bit 2 bits good, bit 3 wiped off,
//               bits 4-5 epoch: 0 follows on, 1 repeats, 2 jumps by the next byte x 10 ms,
//               3 goes back), u8 bit count, then (count + 7) / 8 bytes of bits;
// the bits of a short record are taken as zeros.
#pragma once

#include <string.h>

#include "zrme_meas.h"

struct ZrMeFuzzReports {
    ZrMeFuzzReports(const u8* data, size_t size, u32 period) : m_p(data), m_n(size), m_period(period) {}
    // The next report for the satellite, or false at the end of the input.
    bool Next(u16 sv, u32 maxBits, ZrMeChanMeasRpt& r) {
        if (m_n < 2) return false;
        u8 ctl = m_p[0];
        u32 bits = m_p[1] % (maxBits + 1);
        m_p += 2;
        m_n -= 2;
        r = ZrMeChanMeasRpt();
        r.m_usSvId = sv;
        if (ctl & 1) r.m_otFlags.Insert(ZRME_RPT_A);
        if (ctl & 2) r.m_otFlags.Insert(ZRME_RPT_EMPTY);
        if (ctl & 4) r.m_otFlags.Insert(ZRME_RPT_GOOD);
        if (ctl & 8) r.m_otFlags.Insert(ZRME_RPT_WIPED);
        r.m_ucNumBits = (u8)bits;
        u32 bytes = (bits + 7) / 8;
        u32 take = bytes < m_n ? bytes : (u32)m_n;
        u8 raw[32] = {0};
        memcpy(raw, m_p, take);
        m_p += take;
        m_n -= take;
        for (u32 i = 0; i < 8; ++i)
            r.m_aulBits[i] =
                (u32)raw[4 * i] << 24 | (u32)raw[4 * i + 1] << 16 | (u32)raw[4 * i + 2] << 8 | raw[4 * i + 3];
        switch ((ctl >> 4) & 3) {
            case 0:
                if (ctl & 1 || !m_sameAsA) m_epoch += m_period * bits;
                break;
            case 1:
                break;
            case 2:
                m_epoch += 10u * (m_n ? m_p[0] : 1);
                break;
            default:
                m_epoch -= m_period * 50;
                break;
        }
        r.m_ulEpochCnt = m_epoch;
        r.m_ulSysCnt = m_epoch;
        r.m_dTimeStampSecs = m_epoch / 1000.0;
        m_sameAsA = (ctl & 1) != 0;
        return true;
    }
    const u8* m_p;
    size_t m_n;
    u32 m_period;
    u32 m_epoch = 100000;
    bool m_sameAsA = false;
};
