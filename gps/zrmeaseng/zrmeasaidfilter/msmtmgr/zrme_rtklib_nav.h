// Test oracle: RTKLIB's navigation-message routines (the library ships without a header).
#pragma once

#include "rtklib_oracle.h"

extern "C" {
// Subframe of ten 24-bit data words (30 bytes, parity removed); the id decoded, 0 on error.
// The trailing pointer is accepted by library versions that take a leap-second out value.
int decode_frame(const unsigned char* buff, rtk_eph_t* eph, void* alm, double* ion, double* utc, int* leaps);
// GLONASS string of 85 bits (11 bytes, bit 85 first): Hamming check.
int test_glostr(const unsigned char* buff);
unsigned int rtk_crc24q(const unsigned char* buff, int len);
}
