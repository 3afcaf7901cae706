// The layers around the printing core as its fuzz targets and tests see them: what the core
// posts to the stack task is queued for the harness to hand over; SDP (it finds nothing),
// the device manager and GOEP's registration (they agree to everything) are the shared edges.
#pragma once

#include <deque>

#include "bt_types.h"

extern std::deque<BT_HDR*> bpp_test_q;

/* the sender's referenced-object service on channel 9, its job channel connected to the
 * printer at printer_addr: the start message is queued for the harness to hand over */
void bpp_test_start_obj_service(const void* p_co, const BD_ADDR printer_addr);
/* hands at most max queued messages to the core's handlers, as the stack task does */
int bpp_test_drain(int max);
