// FM receiver, FM transmitter and SIM access answers from the daemon: decoding, printing and
// matching their own fields.
#include <cstddef>
#include <cstdint>

#include "fm.h"
#include "fmtx.h"
#include "saps.h"

static void check(const fwc::msgset::Set& set, uint16_t id, const fwc::Bytes& payload) {
    fwc::dm::Signal s;
    if (!fwc::msgset::decode(set, id, payload, &s)) return;
    if (fwc::msgset::format(s).empty()) __builtin_trap();
    std::vector<fwc::dm::Match> plain;
    for (auto& f : s.fields)
        if (!f.text) plain.push_back({f.key, '=', f.value});
    if (!fwc::dm::matches(s, plain)) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fwc::Bytes payload(data + 1, data + size);
    // The first byte picks the message: 0x1108..0x1121 (the FM answers and a few ids around),
    // with bit 7 0x120F..0x121C (the FM transmitter's), from 0xF0 0x11EC..0x11F9 (SIM access).
    if (data[0] >= 0xF0)
        check(fwc::saps::set(), uint16_t(0x11EC + (data[0] & 0x0F) % 14), payload);
    else if (data[0] & 0x80)
        check(fwc::fmtx::set(), uint16_t(0x120F + (data[0] & 0x7F) % 14), payload);
    else
        check(fwc::fm::set(), uint16_t(0x1108 + data[0] % 26), payload);
    return 0;
}
