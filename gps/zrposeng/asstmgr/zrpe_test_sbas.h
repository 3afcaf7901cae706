// Test writer of SBAS messages by their published layout: preamble, 6-bit type, fields at
// their message bit positions (bit 0 first), MSB first.
#pragma once

#include <stdint.h>
#include <string.h>

#include "asstmgr/zrpe_waasmgr.h"

// The constructor zeroes the whole record first, so bits that are not put later read as 0.
struct ZrPeTestSbasMsg {
    ZrPeSbasMsg m;
    ZrPeTestSbasMsg(int svId, int type) {
        memset(&m, 0, sizeof m);
        m.svId = uint16_t(svId);
        m.type = uint8_t(type);
        Put(0, 8, 0x53);
        Put(8, 6, uint32_t(type));
    }
    // Bit b lands in word b / 32 at shift 31 - b % 32, so Put(8, 6, 9) sets word 0 to 9 << 18
    // within bits 8-13. Old bits are replaced, and a field may cross words.
    void Put(unsigned pos, unsigned n, uint32_t v) {
        for (unsigned i = 0; i < n; i++) {
            const unsigned b = pos + i;
            const uint32_t bit = (v >> (n - 1 - i)) & 1u;
            m.words[b / 32] = (m.words[b / 32] & ~(1u << (31 - b % 32))) | (bit << (31 - b % 32));
        }
    }
    void PutSigned(unsigned pos, unsigned n, int32_t v) {
        // The n >= 32 case avoids a shift by the full width, which is undefined.
        Put(pos, n, uint32_t(v) & (n >= 32 ? ~0u : (1u << n) - 1));
    }
};

// GEO navigation (type 9) in broadcast integers.
struct ZrPeTestGeoRaw {
    uint32_t iodn, t0, ura;
    int32_t x, y, z, vx, vy, vz, ax, ay, az, af0, af1;
};

// The fields run without gaps from bit 14 through bit 225.
inline ZrPeTestSbasMsg ZrPeTestType9(int svId, const ZrPeTestGeoRaw& g) {
    ZrPeTestSbasMsg m(svId, 9);
    m.Put(14, 8, g.iodn);
    m.Put(22, 13, g.t0);
    m.Put(35, 4, g.ura);
    m.PutSigned(39, 30, g.x);
    m.PutSigned(69, 30, g.y);
    m.PutSigned(99, 25, g.z);
    m.PutSigned(124, 17, g.vx);
    m.PutSigned(141, 17, g.vy);
    m.PutSigned(158, 18, g.vz);
    m.PutSigned(176, 10, g.ax);
    m.PutSigned(186, 10, g.ay);
    m.PutSigned(196, 10, g.az);
    m.PutSigned(206, 12, g.af0);
    m.PutSigned(218, 8, g.af1);
    return m;
}
