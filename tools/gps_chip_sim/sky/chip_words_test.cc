// Round trips through the chip's words: the sky's truth into packet words, back through the
// host's formulas as the daemon computes them (written out here from the chip constants,
// not taken from the daemon), and compared with the truth.
#include "chip_words.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sky.h"

using namespace gpssky;

namespace {

// The host's increment-to-Doppler conversion: (clock base - inc / carrier scale) x clock
// factor, over the L1 carrier.
double host_doppler(uint32_t inc) {
    return (1048576.0 - inc / 256.0) * 1.0 / 1575420000.0;
}

struct HostChanTime {
    uint32_t hs = 0;
    double counter = 0;
    double acc = 0;  // accumulated carrier cycles against the zero-Doppler clock
    bool first = true;
    // Returns the estimated increment (or -1 for the first packet).
    int64_t take(const uint32_t w[2]) {
        uint32_t dhs = w[0] - hs;
        hs = w[0];
        double now = (w[1] >> 16) + ((w[1] >> 8) & 0xFF) / 256.0;
        double delta = now - counter;
        while (delta < 0) delta += 65536.0;
        counter = now;
        if (first) {
            first = false;
            return -1;
        }
        double x = 1048576.0 * dhs / 16777216.0;
        uint32_t u =
            static_cast<uint32_t>(static_cast<int64_t>(std::fabs(x)) - static_cast<int64_t>(delta) + 32768);
        double unwrapped = delta + static_cast<double>(u & 0xFFFF0000u);
        if (x < 0) unwrapped = -unwrapped;
        acc += unwrapped - x;
        return static_cast<int64_t>(unwrapped / dhs * 4294967296.0 - 0.5);
    }
};

}  // namespace

TEST(ChipWords, CarrierIncrementCarriesTheDoppler) {
    Sky sky(Options{});
    std::vector<double> dopplers = {0.0, 1e-9, -1e-9, 3.1e-6, -4.2e-6, 6.3e-7};
    for (const Kepler& k : sky.ephemerides()) {
        Obs o = sky.observe(k.sv, 30.0);
        if (o.visible) dopplers.push_back(o.doppler);
    }
    for (double d : dopplers) {
        uint32_t inc = carrier_inc_for(d);
        EXPECT_NEAR(host_doppler(inc), d, 0.5 / 1575420000.0 + 1e-15) << d;
        EXPECT_EQ(host_doppler(inc), carrier_inc_doppler(inc));
        // Steering at the NCO's own step: one LSB is 1/256 Hz.
        EXPECT_NEAR((host_doppler(inc - 1) - host_doppler(inc)) * 1575420000.0, 1.0 / 256.0, 1e-9);
    }
}

TEST(ChipWords, CodeRateWordIsCodeUnitsPerCount) {
    for (double d : {0.0, 2.5e-6, -3.7e-6}) {
        for (bool fine : {false, true}) {
            uint32_t w = code_rate_word(d, fine);
            double units = (fine ? 5115000.0 : 2046000.0) * (1.0 + d);
            EXPECT_NEAR(w * 16777216.0 / 4294967296.0, units, 1.0 / 256.0);
        }
    }
}

TEST(ChipWords, ChannelTimeGivesBackTheIncrementAndTheCarrierCycles) {
    struct Case {
        double doppler;
        double t0;    // oscillator time of the channel start, s
        double step;  // between packets, s
    } cases[] = {{0.0, 10.0, 1.0}, {2.9e-6, 0.3, 1.0}, {-3.3e-6, 255.5, 1.0}, {1.7e-6, 12.0, 2.0}};
    for (const Case& c : cases) {
        uint32_t inc = carrier_inc_for(c.doppler);
        uint32_t c0 = hs_count(c.t0);
        HostChanTime host;
        uint32_t first = 0, last = 0;
        for (int i = 0; i < 6; i++) {
            // Packets latch on whole counts; the counter wraps past 256 s in one case.
            uint32_t count = c0 + static_cast<uint32_t>(std::llround((i + 1) * c.step * 16777216.0)) + 7u * i;
            double counts = static_cast<double>(count - c0);
            double cycles = counts * inc / 4294967296.0;
            uint32_t w[2];
            chan_time_words(count, cycles, w);
            EXPECT_EQ(w[1] & 0xFF, 0u);
            int64_t est = host.take(w);
            last = count;
            if (i == 0) {
                first = count;  // the host starts accumulating here
                continue;
            }
            // The counter's 1/256 cycle at both ends is one LSB over a second; the host's
            // rounding (minus a half, then truncated) takes up to one more off.
            int64_t off = est - static_cast<int64_t>(inc);
            EXPECT_GE(off, c.step >= 2.0 ? -1 : -2) << c.doppler << " packet " << i;
            EXPECT_LE(off, 0) << c.doppler << " packet " << i;
        }
        // The accumulated cycles against the zero-Doppler clock are the Doppler's cycles.
        double span = static_cast<double>(last - first);
        double want = -host_doppler(inc) * 1575420000.0 * span / 16777216.0;
        EXPECT_NEAR(host.acc, want, 2.0 / 256.0) << c.doppler;
    }
}

TEST(ChipWords, HeartbeatTimeAndLatchedCounter) {
    for (double osc : {0.0, 0.0004, 1.2345678, 99.9999999, 3600.25, 255.99999}) {
        uint32_t w[7];
        heartbeat_words(osc, w);
        // The host's reading: ms + (sub-count + fraction) / 10000, no carry flags set.
        ASSERT_EQ(w[3] & 0x70000u, 0u);
        double ms = w[2] + ((w[3] & 0xFFFF) + w[1] / 4294967296.0) / 10000.0;
        EXPECT_NEAR(ms, osc * 1000.0, 1e-7) << osc;
        EXPECT_LE(w[3] & 0xFFFF, 9999u);
        // The latched counter is the high-speed count at that same instant.
        double counted = std::fmod(osc * 16777216.0, 4294967296.0);
        EXPECT_NEAR(static_cast<double>(w[5]), std::floor(counted), 0.5) << osc;
        EXPECT_EQ(w[4], 0xFFFFFFFFu);
    }
}
