// The layers around the printing core as its fuzz targets and tests see them: what the core
// posts to the stack task is queued for the harness to hand over, SDP finds nothing, the
// device manager and GOEP agree to everything.
#pragma once

#include <deque>

#include "bt_types.h"

extern std::deque<BT_HDR*> bpp_test_q;
