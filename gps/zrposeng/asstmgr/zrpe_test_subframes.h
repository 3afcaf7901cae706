// Test helper: GPS LNAV subframes 1-5 built from broadcast integers, with the parity of
// the broadcast parity rule chained from word to word, handed over as the measurement
// side does (data bits in true polarity, the parity bits as sent).
#pragma once

#include <string.h>

#include "asstmgr/zrpe_asst_types.h"
#include "zrmepeif_types.h"

namespace zrpe_test {

// Data-bit numbers (1 = first sent) of the six parity equations, D25 to D30.
static const int kParity[6][16] = {
    {1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23, 0},
    {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24, 0},
    {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22, 0},
    {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23, 0},
    {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24, 0},
    {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24, 0},
};
// D29* enters D25, D27 and D30; D30* the others.
static const int kUsesD29[6] = {1, 0, 1, 0, 0, 1};

// The six parity bits of 24 true data bits after a word ending in (d29, d30).
inline u32 Parity6(u32 data, u32 d29, u32 d30) {
    u32 p = 0;
    for (int i = 0; i < 6; i++) {
        u32 b = kUsesD29[i] ? d29 : d30;
        for (int k = 0; kParity[i][k]; k++) b ^= (data >> (24 - kParity[i][k])) & 1;
        p = (p << 1) | b;
    }
    return p;
}

// Ten words of 24 data bits (right-aligned) into measured words. Words 2 and 10 get
// their last two data bits solved so that they end in D29 = D30 = 0.
inline void Encode(const u32* data, u32* out) {
    u32 d29 = 0, d30 = 0;
    for (int i = 0; i < 10; i++) {
        u32 d = data[i] & 0xFFFFFF;
        if (i == 1 || i == 9) {
            for (u32 t = 0; t < 4; t++) {
                const u32 c = (d & ~3u) | t;
                if ((Parity6(c, d29, d30) & 3) == 0) {
                    d = c;
                    break;
                }
            }
        }
        const u32 p = Parity6(d, d29, d30);
        out[i] = (d << 6) | p;
        d29 = (p >> 1) & 1;
        d30 = p & 1;
    }
}

inline u32 Tlm() {
    return 0x8Bu << 16 | 0x1234u << 2;
}
inline u32 How(u32 towSec, u32 id) {
    return ((towSec % 604800u / 6) & 0x1FFFF) << 7 | id << 2;
}

// Data words 3-10 of subframes 1-3 of an ephemeris (week modulo 1024).
inline void EphData(const ZrAsstEph& a, u32 week, u32 sf[3][8]) {
    sf[0][0] = (week & 0x3FF) << 14 | (a.codesOnL2 & 3) << 12 | (a.ura & 15) << 8 | (a.health & 63) << 2 |
               (a.iodc >> 8 & 3);
    sf[0][1] = (a.l2pFlag & 1) << 23 | (a.reserved4 & 0x7FFFFF);
    sf[0][2] = a.reserved5 & 0xFFFFFF;
    sf[0][3] = a.reserved6 & 0xFFFFFF;
    sf[0][4] = (a.reserved7 & 0xFFFF) << 8 | ((u32)a.tgd & 0xFF);
    sf[0][5] = (a.iodc & 0xFF) << 16 | (a.toc & 0xFFFF);
    sf[0][6] = ((u32)a.af2 & 0xFF) << 16 | ((u32)a.af1 & 0xFFFF);
    sf[0][7] = ((u32)a.af0 & 0x3FFFFF) << 2;
    sf[1][0] = (a.iodc & 0xFF) << 16 | ((u32)a.crs & 0xFFFF);
    sf[1][1] = ((u32)a.deltaN & 0xFFFF) << 8 | (u32)a.m0 >> 24;
    sf[1][2] = (u32)a.m0 & 0xFFFFFF;
    sf[1][3] = ((u32)a.cuc & 0xFFFF) << 8 | a.e >> 24;
    sf[1][4] = a.e & 0xFFFFFF;
    sf[1][5] = ((u32)a.cus & 0xFFFF) << 8 | a.sqrtA >> 24;
    sf[1][6] = a.sqrtA & 0xFFFFFF;
    sf[1][7] = (a.toe & 0xFFFF) << 8 | (a.fitFlag & 1) << 7 | (a.aodo & 31) << 2;
    sf[2][0] = ((u32)a.cic & 0xFFFF) << 8 | (u32)a.omega0 >> 24;
    sf[2][1] = (u32)a.omega0 & 0xFFFFFF;
    sf[2][2] = ((u32)a.cis & 0xFFFF) << 8 | (u32)a.i0 >> 24;
    sf[2][3] = (u32)a.i0 & 0xFFFFFF;
    sf[2][4] = ((u32)a.crc & 0xFFFF) << 8 | (u32)a.omega >> 24;
    sf[2][5] = (u32)a.omega & 0xFFFFFF;
    sf[2][6] = (u32)a.omegaDot & 0xFFFFFF;
    sf[2][7] = (a.iodc & 0xFF) << 16 | ((u32)a.idot & 0x3FFF) << 2;
}

// Subframe id (1-5) of the frame that starts at frameTow (a multiple of 30 s); the data
// words 3-10 come from `words` (null: zeros).
inline ZrMeGpsSubframe Subframe(u16 sv, u32 frameTow, u32 id, const u32* words) {
    ZrMeGpsSubframe m;
    m.m_usSvId = sv;
    m.m_ucSubframeId = (u8)id;
    m.m_ulTowSec = frameTow + 6 * id;
    u32 data[10];
    data[0] = Tlm();
    data[1] = How(m.m_ulTowSec, id);
    for (int i = 0; i < 8; i++) data[i + 2] = words ? words[i] : 0;
    Encode(data, m.m_aulWords);
    return m;
}

}  // namespace zrpe_test
