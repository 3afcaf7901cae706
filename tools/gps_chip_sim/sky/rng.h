// Own uniform and normal deviates over the fully specified engine, so that every standard
// library draws the same sky for a seed.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

namespace gpssky {

class Rng {
  public:
    explicit Rng(uint64_t seed) : g_(seed) {}
    double uniform() { return (static_cast<double>(g_() >> 11) + 0.5) * (1.0 / 9007199254740992.0); }
    double normal() {
        double u = uniform(), v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * 3.1415926535898 * v);
    }

  private:
    std::mt19937_64 g_;
};

}  // namespace gpssky
