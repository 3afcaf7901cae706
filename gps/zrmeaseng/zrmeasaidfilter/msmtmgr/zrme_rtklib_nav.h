// Test oracle: RTKLIB's navigation-message routines (the library ships without a header).
#pragma once

#include "rtklib_oracle.h"

extern "C" {
// Subframes 1-5, each ten 24-bit data words (30 bytes, parity removed), back to back; the
// ephemeris from subframes 1-3 (non-zero when decoded), the rest when asked.
int decode_frame(const unsigned char* buff, rtk_eph_t* eph, void* alm, double* ion, double* utc);
// GLONASS string of 85 bits (11 bytes, bit 85 first): Hamming check.
int test_glostr(const unsigned char* buff);
unsigned int rtk_crc24q(const unsigned char* buff, int len);
}
