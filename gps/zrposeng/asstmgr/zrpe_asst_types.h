// Assistance records in the forms the engine API carries and the assistance managers
// read and write (broadcast units, little fields, no pointers).
#pragma once

#include "zr_types.h"

// GPS-UTC model in broadcast units (subframe 4 page 18).
struct ZrAsstUtc {
    s32 a1;    // A1 x 2^50
    s32 a0;    // A0 x 2^30
    u8 tot;    // tot / 4096
    u8 wnt;    // week of tot, modulo 256
    s8 dtls;   // leap seconds now
    u8 wnlsf;  // week of the leap event, modulo 256
    u8 dn;     // day of the leap event, 1-7
    s8 dtlsf;  // leap seconds after the event
};

// A reference position: degrees, metres; accuracies in metres.
struct ZrAsstPos {
    f64 lat, lon, alt, horAcc, verAcc;
};

// Almanac in broadcast integers (IS-GPS-200 scaling), as the engine API carries it.
struct ZrAsstAlm {
    u8 satellite;  // PRN - 1: 0-31 GPS, 119-137 SBAS, 192-196 QZSS
    u16 e;         // 2^-21
    u8 toa;        // 4096 s
    s16 deltaI;    // 2^-19 semicircles from the reference inclination
    s16 omegaDot;  // 2^-38 semicircles/s
    u32 sqrtA;     // 2^-11 m^1/2
    s32 omega0;    // 2^-23 semicircles
    s32 omega;     // 2^-23 semicircles
    s32 m0;        // 2^-23 semicircles
    s16 af1;       // 2^-38 s/s
    s16 af0;       // 2^-20 s
    u16 week;      // compared modulo 256
    u16 health;
};

// Keplerian ephemeris in broadcast integers, one 32-bit word per field (signed
// fields sign-extended), as the engine API, SUPL and the XEV reader carry it.
struct ZrAsstEph {
    u32 svIndex;  // satellite number - 1 (read as a byte)
    u32 xevFlag;  // non-zero: a long-term (XEV) orbit
    u32 xevCode;  // XEV two-bit code
    u32 codesOnL2;
    u32 ura;
    u32 health;
    u32 iodc;
    u32 l2pFlag;
    u32 reserved4;  // 23 reserved bits of subframe 1 word 4
    u32 reserved5;  // 24 bits
    u32 reserved6;  // 24 bits
    u32 reserved7;  // 16 reserved bits of word 7
    s32 tgd;
    u32 toc;  // x 16 s
    s32 af2;
    s32 af1;
    s32 af0;
    s32 crs;
    s32 deltaN;
    s32 m0;
    s32 cuc;
    u32 e;
    s32 cus;
    u32 sqrtA;
    u32 toe;  // x 16 s
    u32 fitFlag;
    u32 aodo;
    s32 cic;
    s32 omega0;
    s32 cis;
    s32 i0;
    s32 crc;
    s32 omega;
    s32 omegaDot;
    s32 idot;
};
