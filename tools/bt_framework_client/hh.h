// Framework client: the HID host steps on SUB_HH (12). Requests are built from step words;
// the daemon's events (the 14-byte event record, and the device information with its report
// descriptor) are decoded into named fields, matched like the device manager's signals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dm.h"
#include "fwc.h"

namespace fwc::hh {

constexpr uint16_t kSubHh = 12;

// True for the request words ("hh-open", "hh-set-report", ...).
bool is_request(const std::string& step);
// Builds a request's id and payload from the words after the connection name; false with err.
bool encode(const std::string& step, const std::vector<std::string>& args, uint16_t* id, Bytes* payload,
            std::string* err);

const char* event_name(uint16_t id);  // "OPEN_EVT", ... or nullptr
// "OPEN_EVT", "VMKIF_HH_OPEN_EVT" or the id; -1
int event_by_name(const std::string& name);
// An event as fields (dm::Signal's form). False when id is no HID host event. What does not
// fit its layout is reported in "short" / "extra", non-zero reserved bytes in "reserved".
bool decode(uint16_t id, const Bytes& payload, dm::Signal* out);
std::string format(const dm::Signal& s);  // "NAME(0xID) key=value ..."

}  // namespace fwc::hh
