// The HID host core's tests and fuzz target run it over the shared recorded edges: L2CAP
// (l2ca_edge.h), the device manager (btm_edge.h), SDP's search (sdp_api_edge.h: searches
// start, the record found is the test's) and the stack task's timers (btu_timer_edge.h,
// fired through the handler the core routed its repage timer to). Only the protocol trace
// is the core's own stand-in, and shows nothing.
#pragma once

#include "btm_edge.h"
#include "btu_timer_edge.h"
#include "hidh_int.h"
#include "l2ca_edge.h"
#include "sdp_api_edge.h"

// Every edge fresh, SDP's searches let start.
void hid_edges_reset();
