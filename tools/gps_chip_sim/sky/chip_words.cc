/*
 * Turns true Doppler, oscillator time and carrier cycles into fixed-point words, with the counters
 * reduced modulo 2^32 so they wrap as hardware registers do.
 */
#include "chip_words.h"

#include <algorithm>
#include <cmath>

#include "sky.h"

namespace gpssky {

uint32_t carrier_inc_for(double doppler) {
    double hz = std::nearbyint(doppler * kL1Hz);
    // A positive Doppler lowers the word: +10 Hz subtracts 2560 from the base.
    double w = static_cast<double>(kCarrierBaseWord) - static_cast<double>(kNcoScale1 * kNcoScale2) * hz;
    return static_cast<uint32_t>(static_cast<int64_t>(w));
}

double carrier_inc_doppler(uint32_t inc) {
    return (kNcoF0Hz - inc / kCarrierScale) * kClockFactor / kL1Hz;
}

uint32_t code_rate_word(double doppler, bool fine) {
    double k = fine ? 5115000.0 : 2046000.0;
    // At zero Doppler the coarse word is 2046000 x 256 = 523776000.
    return static_cast<uint32_t>(std::floor((doppler + 1.0) * k * kCorrFactor + 0.5));
}

uint32_t hs_count(double osc_s) {
    double c = std::floor(osc_s * kHsHz);
    // Wraps every 256 s; fmod comes before the cast because converting an out-of-range double is
    // undefined.
    return static_cast<uint32_t>(static_cast<uint64_t>(std::fmod(c, 4294967296.0)));
}

uint32_t chip_ms(double osc_s) {
    return static_cast<uint32_t>(static_cast<uint64_t>(std::fmod(std::floor(osc_s * 1000.0), 4294967296.0)));
}

void chan_time_words(uint32_t count, double cycles, uint32_t w[2]) {
    w[0] = count;
    // Floor keeps negative cycles in range: -0.25 becomes 65535.75, giving 0xFFFFC000.
    double c = cycles - std::floor(cycles / 65536.0) * 65536.0;
    uint32_t whole = static_cast<uint32_t>(c) & 0xFFFF;
    uint32_t frac = static_cast<uint32_t>((c - std::floor(c)) * 256.0) & 0xFF;
    w[1] = (whole << 16) | (frac << 8);
}

void heartbeat_words(double osc_s, uint32_t w[7]) {
    // Must floor the same product as chip_ms, or w[2] and the sub-count could disagree by a
    // millisecond.
    double ms = std::floor(osc_s * 1000.0);
    double sub = std::max(0.0, osc_s * 1000.0 - ms) * 10000.0;  // 0.1-us units (never below 0 by rounding)
    double sub_whole = std::floor(sub);
    w[0] = 0;
    w[1] = static_cast<uint32_t>(std::floor((sub - sub_whole) * 4294967296.0));
    w[2] = chip_ms(osc_s);
    w[3] = static_cast<uint32_t>(sub_whole) & 0xFFFF;
    w[4] = 0xFFFFFFFFu;
    w[5] = hs_count(osc_s);
    w[6] = 0;
}

}  // namespace gpssky
