// BNEP's and PAN's tests and fuzz targets run BNEP over the shared recorded edges: L2CAP
// (l2ca_edge.h), the device manager (btm_edge.h), SDP's records (sdp_api_edge.h) and the
// stack task's timers (btu_timer_edge.h, fired through the handler BNEP routed its timer
// type to). Only the protocol trace is BNEP's own stand-in, and shows nothing.
#pragma once

#include "bnep_int.h"
#include "btm_edge.h"
#include "btu_timer_edge.h"
#include "l2ca_edge.h"
#include "sdp_api_edge.h"

// Every edge fresh.
void bnep_edges_reset();
