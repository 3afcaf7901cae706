// Framework client: a subsystem's control messages described by tables, for the FM receiver
// and transmitter clients. Commands are built from step words (one argument per payload
// field); the daemon's answers are decoded into named fields, matched like the device
// manager's signals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dm.h"
#include "fwc.h"

namespace fwc::msgset {

// A command: its step, id, and the payload fields in order (width in bytes).
struct Command {
    const char* step;
    uint16_t id;
    const char* usage;
    std::vector<int> widths;  // one argument per field; empty: no payload
    int optional = 0;         // trailing arguments that default to 0
};

// Field widths besides 1, 2 and 4 (little-endian numbers).
enum : int {
    // Commands: the remaining words as hex bytes, after their count as a u16 (one HEX, which
    // may be spread over several words). Answers: every byte left, shown as hex ("-": none).
    kHexRest = -1,
    kAddr6 = 6,    // an address as sent, shown most significant byte first
    kText65 = 65,  // a text of 65 bytes, up to its first 0
    // Forty {frequency u32} then forty {RSSI u32}; the entries the field before it counts
    // are shown as "FREQ:RSSI,..." ("-" for none), the others must be 0. Bytes the record
    // leaves out at its end count as 0.
    kChannels40 = 320,
};

struct FieldDef {
    const char* key;
    int width;
};
struct Answer {
    uint16_t id;
    const char* name;
    std::vector<FieldDef> fields;
    // A fixed-size record: its bytes after the fields are padding, shown as len=N (the
    // payload's length) and pad=K (how many of them are not 0) instead of "extra".
    bool record = false;
};

struct Set {
    uint16_t sub;
    const char* prefix;  // of the full answer names: "VMKIF_FM_"
    const Command* commands;
    size_t ncommands;
    const Answer* answers;
    size_t nanswers;
};

uint16_t command_of_step(const Set& set, const std::string& step);
bool encode(const Set& set, const std::string& step, const std::vector<std::string>& args, uint16_t* id,
            Bytes* payload, std::string* err);
const char* message_name(const Set& set, uint16_t id);
int message_by_name(const Set& set, const std::string& name);
// False when id is no answer of the set. What does not fit its layout is reported in
// "short" / "extra" (or "len" / "pad" for records).
bool decode(const Set& set, uint16_t id, const Bytes& payload, dm::Signal* out);
std::string format(const dm::Signal& s);  // "NAME(0xID) key=value ..."

}  // namespace fwc::msgset
