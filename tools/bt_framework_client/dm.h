// Framework client: the device manager's tunnel methods (built from step words) and
// signals (decoded into named fields), shared by the program, its tests and fuzzers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fwc.h"

namespace fwc::dm {

// Addresses are written most significant byte first and travel in that order.
bool parse_addr(const std::string& s, uint8_t out[6]);
std::string addr_str(const uint8_t* p);
// Signed C-style number ("-0x105", "12").
bool parse_int(const std::string& s, int64_t* v);
// A text as printed: printable ASCII, with '"', '\\' and other bytes as \xNN.
std::string quote(const std::string& raw);

// The method of a "dm-..." step, or 0 when the word is no such step.
uint16_t method_of_step(const std::string& step);
const char* method_name(uint16_t id);  // "CREATE_BONDING", ... or "?"
// Builds a method's payload from the words after the connection name; false with err.
bool encode(const std::string& step, const std::vector<std::string>& args, uint16_t* id, Bytes* payload,
            std::string* err);

struct Field {
    std::string key;
    std::string value;  // as printed, less the quotes of texts
    std::string raw;    // texts: the bytes themselves
    bool text = false;
    bool number = false;
    int64_t num = 0;
};

struct Signal {
    uint16_t id = 0;
    std::string name;
    std::vector<Field> fields;
    const Field* get(const std::string& key) const;
};

const char* signal_name(uint16_t id);         // short name, or nullptr when not a device-manager signal
int signal_by_name(const std::string& name);  // short or full name, or id; -1
// False when id is not a device-manager signal. Any body decodes: what does not fit is
// reported in the fields "short" and "extra".
bool decode_signal(uint16_t id, const Bytes& body, Signal* out);
std::string format_signal(const Signal& s);  // "NAME(ID) key=value ..."

struct Match {
    std::string key;
    char op = '=';  // '=' equal, '~' contains
    std::string value;
};
// Match words ("key=value", "key~value", continuation words, "timeout=MS").
bool parse_matches(const std::vector<std::string>& words, std::vector<Match>* out, int64_t* timeout_ms,
                   std::string* err);
bool matches(const Signal& s, const std::vector<Match>& m);

}  // namespace fwc::dm
