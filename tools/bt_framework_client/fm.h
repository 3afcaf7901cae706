// Framework client: the FM radio client's messages on SUB_FM (5). Commands are built from
// step words; the daemon's answers are decoded into named fields, matched like the device
// manager's signals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dm.h"
#include "fwc.h"
#include "msgset.h"

namespace fwc::fm {

constexpr uint16_t kSubFm = 5;

const msgset::Set& set();  // the tables below, for the program's steps

// The message id of an "fm-..." command step, or 0 when the word is no such step.
uint16_t command_of_step(const std::string& step);
// Builds the command's payload from the words after the connection name; false with err.
bool encode(const std::string& step, const std::vector<std::string>& args, uint16_t* id, Bytes* payload,
            std::string* err);

const char* message_name(uint16_t id);         // "TUNE", ... or nullptr when not an FM message
int message_by_name(const std::string& name);  // "TUNE", "VMKIF_FM_TUNE" or the id; -1
// An answer of the daemon as fields (dm::Signal's form, so dm::matches applies). False when
// id is no FM answer. What does not fit its layout is reported in "short" / "extra".
bool decode(uint16_t id, const Bytes& payload, dm::Signal* out);
std::string format(const dm::Signal& s);  // "NAME(0xID) key=value ..."

}  // namespace fwc::fm
