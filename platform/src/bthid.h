// The decoding half of the emulated HID bridge node: what an input core makes of a HID
// device's report descriptor and input reports. Shared by the platform sources only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace platform_internal {

struct HidEvent {
    uint16_t type, code;
    int32_t value;
};

class HidDecoder {
  public:
    // Parses a report descriptor; false (and nothing kept) when it is malformed.
    bool parse(const uint8_t* d, size_t len, std::string* why);
    // The input events one input report gives, in the order the input core sends them,
    // closed by a SYN_REPORT when there is any. Unknown report ids give none.
    std::vector<HidEvent> report(const uint8_t* r, size_t len);
    bool parsed() const { return parsed_; }

  private:
    struct Field {
        uint32_t bit_off = 0, size = 0, count = 0, flags = 0;
        int32_t lmin = 0, lmax = 0;
        uint32_t app = 0;              // usage of the application collection around it
        std::vector<uint32_t> usages;  // page << 16 | id
        std::vector<int32_t> last;     // values of the previous report
    };
    struct Report {
        uint32_t bits = 0;
        std::vector<Field> fields;
    };
    void emit_usage(uint32_t usage, uint32_t app, bool relative, int32_t value, std::vector<HidEvent>& out);
    void key(uint16_t code, int32_t value, std::vector<HidEvent>& out);

    bool parsed_ = false;
    bool uses_ids_ = false;
    std::map<uint8_t, Report> input_;  // by report id (0 when the device uses none)
    std::vector<bool> keys_ = std::vector<bool>(0x300);
    std::map<uint32_t, int32_t> abs_;  // last absolute value per event code
};

}  // namespace platform_internal
