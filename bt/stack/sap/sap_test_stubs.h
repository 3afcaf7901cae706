// The stack task's mailbox as the SIM Access core's tests see it, over the shared edges of
// RFCOMM's port, the device manager, SDP and the stack task's timers: the port's bytes come
// from a queue, what it writes is kept message by message, events posted to the stack task
// are kept to be run.
#pragma once

#include <string>
#include <vector>

#include "btu.h"
#include "btm_edge.h"
#include "btu_ext.h"
#include "btu_timer_edge.h"
#include "port_api.h"
#include "port_edge.h"
#include "sdp_api_edge.h"
#include "sap_int.h"

// fresh stand-ins and edges (what was posted is run first)
void sap_fake_reset();
// runs the posted port events in the stack task's order
void sap_fake_run_posted();
// a port event as RFCOMM gives it, posted and run
void sap_fake_port_event(UINT32 events);
// the port receives bytes in these reads, then the data event runs
void sap_fake_receive(const std::vector<std::vector<UINT8>>& reads);
// fires the disconnection timer if it runs
bool sap_fake_fire_timer();
// the bytes of one message (header and parameters, padded)
std::vector<UINT8> sap_msg(UINT8 id, const std::vector<std::pair<UINT8, std::vector<UINT8>>>& params);
