// Framework client: the audio streaming tunnel methods (24-26, built from step words) and
// the stream event signal (62, decoded into named fields).
//
// Methods (an address most significant byte first, as written):
//   24 AM_AV_OPEN: peer address (6)
//   25 AM_AV_DISC: peer address (6)
//   26 AM_AV_STARTSTOP: u32 little-endian, 0 start, 1 stop, 2 suspend
// Signal 62 AM_AV_EVENT (40 bytes): peer address (6), event u8 (2 open, 3 close, 4 start,
// 15 suspend), status u8, path char[32] (the PCM socket's path after a good open, else zero).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dm.h"
#include "fwc.h"

namespace fwc::av {

constexpr uint16_t kEventSignal = 62;

// The method of an audio step ("av-open", "av-start", ...), or 0 when the word is none.
uint16_t method_of_step(const std::string& step);
const char* method_name(uint16_t id);  // "AM_AV_OPEN", ... or "?"
// Builds a method's payload from the words after the connection name; false with err.
bool encode(const std::string& step, const std::vector<std::string>& args, uint16_t* id, Bytes* payload,
            std::string* err);

const char* signal_name(uint16_t id);         // "AM_AV_EVENT" or nullptr
int signal_by_name(const std::string& name);  // with or without "DTUN_SIG_", "AV_EVENT", or 62; -1
// Signal 62's body as fields; false for any other id.
bool decode_signal(uint16_t id, const Bytes& body, dm::Signal* out);
std::string format_signal(const dm::Signal& s);  // "AM_AV_EVENT(62) addr=... event=open ..."

}  // namespace fwc::av
