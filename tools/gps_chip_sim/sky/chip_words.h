// The simulated chip's clocks and NCO words (values and reasons: CONSTANTS.md), and the
// packet words that carry them. Pure functions of the sky's truth: no state, no I/O.
#pragma once

#include <cstdint>

namespace gpssky {

constexpr double kHsHz = 16777216.0;                // high-speed clock, 2^24 Hz
constexpr double kNcoF0Hz = 1048576.0;              // carrier NCO output at zero Doppler
constexpr uint32_t kCarrierBaseWord = 0x10000000u;  // kNcoF0Hz x 2^32 / kHsHz
constexpr uint32_t kNcoScale1 = 256, kNcoScale2 = 1;
constexpr double kCarrierScale = 256.0;  // of the increment-to-frequency conversion
constexpr double kClockFactor = 1.0;
constexpr double kCorrFactor = 256.0;  // 2^32 / kHsHz
constexpr uint32_t kTrigLatencyCounts = 9;
constexpr uint32_t kGuardWord = 0xA5C3D2E1u;  // commands 22 and 27
constexpr uint16_t kGuard16 = 0x5A3C;         // command 23
constexpr uint32_t kStopAckWord = 0x3C96E15Au;
constexpr uint8_t kNvmemCrcConst = 0x5B;

// Carrier increment of a Doppler (ratio) on L1, as the host programs it.
uint32_t carrier_inc_for(double doppler);
// The Doppler (ratio) that the replica of an increment follows.
double carrier_inc_doppler(uint32_t inc);
// Code rate word: 2^-32 code units per high-speed count.
uint32_t code_rate_word(double doppler, bool fine);

// The chip's counters for an oscillator time (seconds since power-on).
uint32_t hs_count(double osc_s);
uint32_t chip_ms(double osc_s);

// Channel-time packet (key 0x210C) for the high-speed count `count` at which the chip
// latched it, the channel's carrier NCO having run `cycles` cycles by then. The chip
// latches on whole counts, so b0-7 (the sub-count) is 0.
void chan_time_words(uint32_t count, double cycles, uint32_t w[2]);

// Heartbeat packet (key 0x2F0B, 7 words) at oscillator time osc_s.
void heartbeat_words(double osc_s, uint32_t w[7]);

}  // namespace gpssky
