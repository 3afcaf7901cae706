// Framework client: the card-exchange subsystem (TAPPET, 21): enable, disable and send
// requests, and the daemon's events decoded into named fields, matched like the device
// manager's signals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dm.h"
#include "fwc.h"

namespace fwc::tappet {

constexpr uint16_t kSubTappet = 21;

// The request id of a "tappet-..." step, 0 for none.
uint16_t command_of_step(const std::string& step);
// tappet-enable / tappet-disable take no words; tappet-send takes a path (sent with its
// NUL; without a path the request goes with no payload). False with err.
bool encode(const std::string& step, const std::vector<std::string>& args, uint16_t* id, Bytes* payload,
            std::string* err);

const char* event_name(uint16_t id);         // "SEARCH_STARTED_EVT", ... or nullptr
int event_by_name(const std::string& name);  // with or without "VMKIF_TAPPET_", or the id; -1
// An event as fields. False when id is no exchange event. A payload of another length than
// its layout gets "bad_len" (the length), bytes that should be 0 and are not "nonzero" (their
// count), a path without its terminator "unterminated=path".
bool decode(uint16_t id, const Bytes& payload, dm::Signal* out);

}  // namespace fwc::tappet
