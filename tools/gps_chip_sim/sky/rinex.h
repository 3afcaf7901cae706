// The sky's own RINEX 3.03: observations (C1C, L1C, D1C, S1C) of every satellite above the
// mask at whole seconds of the receiver's clock, and the navigation file of the broadcast
// ephemerides with the sky's Klobuchar coefficients: a reference for the positions that
// the receiver's measurements give.
#pragma once

#include <cstdio>

#include "sky.h"

namespace gpssky {

// Epochs at receiver clock readings tow0 + k, k = 0 .. seconds - 1. False on a write error.
bool write_rinex_obs(FILE* f, const Sky& sky, long seconds);
bool write_rinex_nav(FILE* f, const Sky& sky);

}  // namespace gpssky
