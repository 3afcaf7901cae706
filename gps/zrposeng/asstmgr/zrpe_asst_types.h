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
