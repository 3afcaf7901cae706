/*
 * The assistance status and request record the engine hands to its host: what the
 * managers hold per source, constellation and satellite, the time, oscillator and
 * reference position, the satellites still needing navigation data and the request
 * flags. 5168 bytes, little-endian; the location modules read it by offset.
 */
#pragma once

#include <stddef.h>

#include "asstmgr/zrpe_asst_types.h"
#include "timemgr/zrpe_gpstime.h"
#include "zr_types.h"

enum {
    ZR_AID_FLAG_A = 1u << 0,  // acquisition assistance
    ZR_AID_FLAG_P = 1u << 1,  // reference position
    ZR_AID_FLAG_N = 1u << 2,  // navigation model
    ZR_AID_FLAG_T = 1u << 3,  // reference time
    ZR_AID_FLAG_M = 1u << 4,  // almanac
};
enum { ZR_AID_SRC_BE = 0, ZR_AID_SRC_ALM = 1, ZR_AID_SRC_XEV = 2, ZR_AID_SRC_CBEE = 3, ZR_AID_LIST_MAX = 78 };

struct ZrAsstRequestEntry {
    u8 kind;  // constellation; 5 in an empty entry
    u8 number;
    u8 zero[2];
    u32 expires;  // s; 0x7FFFFFFF: invalid
    s32 age;      // s
    u32 calib;
};

struct ZrAsstRequestList {
    u32 source;
    u8 count;
    u8 zero[3];
    ZrAsstRequestEntry entry[ZR_AID_LIST_MAX];
};

struct ZrAsstRequest {
    u32 flags;
    s16 reqWord4;  // filled by the request state machine
    u8 zero6[2];
    u32 reqWord8;
    s16 reqWord12;
    u8 zero14[2];
    s32 posAgeS;  // -1: none
    u8 zero20[4];
    ZrAsstPos pos;
    u16 ephWeek;  // newest GPS ephemeris, 10 bits
    u8 ephToe;    // its toe bits 4-11
    u8 toeLimit;
    u8 iode[32];
    ZrPeGpsTime time;
    u32 need[4];  // by constellation kind: bit n-1 = number n still needs data
    s32 oscPpb;
    u16 oscUncPpb;
    u8 zero138[2];
    ZrAsstRequestList list[4];  // BE, ALM, XEV, CBEE
    u8 zero5164[4];

    void Reset();
};

static_assert(sizeof(ZrAsstRequest) == 5168, "the host's record is 5168 bytes");
static_assert(offsetof(ZrAsstRequest, posAgeS) == 16 && offsetof(ZrAsstRequest, pos) == 24 &&
                  offsetof(ZrAsstRequest, ephWeek) == 64 && offsetof(ZrAsstRequest, iode) == 68 &&
                  offsetof(ZrAsstRequest, time) == 100 && offsetof(ZrAsstRequest, need) == 116 &&
                  offsetof(ZrAsstRequest, oscPpb) == 132 && offsetof(ZrAsstRequest, oscUncPpb) == 136 &&
                  offsetof(ZrAsstRequest, list) == 140,
              "the host reads the record by offset");
static_assert(sizeof(ZrAsstRequestList) == 1256 && sizeof(ZrAsstRequestEntry) == 16, "list layout");

// "invalid", "%ds", "%4.1fh" or "%4.1fd".
const char* zrpe_aid_duration(char* buf, size_t size, u32 v, bool isSigned);
