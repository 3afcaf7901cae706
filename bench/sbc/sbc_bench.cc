// Seconds of 44.1 kHz stereo audio encoded per CPU second: our SBC encoder beside the
// distribution's libsbc, same input and settings, in one run.
//   build/bench/sbc/sbc_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <math.h>
#include <sbc/sbc.h>
#include <string.h>

#include <random>
#include <vector>

#include "sbc_encoder.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 2;

// Music-like input: a few tones with vibrato and some noise, different per channel.
const std::vector<int16_t>& pcm() {
  static std::vector<int16_t> v = [] {
    std::vector<int16_t> s(kRate * kSeconds * 2);
    std::mt19937 rng(1);
    std::normal_distribution<double> g(0, 1);
    for (int i = 0; i < kRate * kSeconds; ++i) {
      const double t = (double)i / kRate;
      for (int ch = 0; ch < 2; ++ch) {
        const double x = 0.3 * sin(2 * M_PI * (220 + 3 * sin(6 * t)) * t + ch) + 0.15 * sin(2 * M_PI * 1760 * t) +
                         0.1 * sin(2 * M_PI * (5000 + 40 * ch) * t) + 0.02 * g(rng);
        s[(size_t)i * 2 + ch] = (int16_t)lrint(x * 32767);
      }
    }
    return s;
  }();
  return v;
}

struct Setting {
  int mode;  // 2 stereo, 3 joint
  int subbands, blocks, alloc, bitpool;
};
const Setting kSettings[] = {
    {3, 8, 16, 0, 53},  // A2DP high quality
    {3, 8, 16, 1, 35},
    {2, 4, 16, 0, 53},
};

void BM_Ours(benchmark::State& state) {
  const Setting& s = kSettings[state.range(0)];
  tSBC_ENCODER enc;
  memset(&enc, 0, sizeof(enc));
  enc.freq_idx = SBC_sf44100;
  enc.chan_mode = (int16_t)s.mode;
  enc.n_subbands = (int16_t)s.subbands;
  enc.n_blocks = (int16_t)s.blocks;
  enc.alloc_method = (int16_t)s.alloc;
  enc.bitrate_kbps = 328;
  SBC_Encoder_Init(&enc);
  enc.bitpool = (uint16_t)s.bitpool;
  const std::vector<int16_t>& in = pcm();
  const size_t per_frame = (size_t)s.subbands * s.blocks * 2;
  const size_t frames = in.size() / per_frame;
  std::vector<uint8_t> out(SBC_MAX_FRAME_BYTES * 15);
  double audio_s = 0;
  for (auto _ : state) {
    for (size_t f = 0; f + 15 <= frames; f += 15) {  // 15 frames per call, as one media packet
      enc.pcm_in = in.data() + f * per_frame;
      enc.out_base = out.data();
      enc.frames_now = 15;
      SBC_Encoder(&enc);
      benchmark::DoNotOptimize(out.data());
      audio_s += 15.0 * s.subbands * s.blocks / kRate;
    }
  }
  state.counters["audio_s_per_cpu_s"] = benchmark::Counter(audio_s, benchmark::Counter::kIsRate);
}

void BM_Libsbc(benchmark::State& state) {
  const Setting& s = kSettings[state.range(0)];
  sbc_t sbc;
  sbc_init(&sbc, 0);
  sbc.frequency = SBC_FREQ_44100;
  sbc.mode = (uint8_t)s.mode;
  sbc.subbands = s.subbands == 8 ? SBC_SB_8 : SBC_SB_4;
  sbc.blocks = (uint8_t)(s.blocks / 4 - 1);
  sbc.allocation = s.alloc ? SBC_AM_SNR : SBC_AM_LOUDNESS;
  sbc.bitpool = (uint8_t)s.bitpool;
  sbc.endian = SBC_LE;
  const std::vector<int16_t>& in = pcm();
  const size_t code = sbc_get_codesize(&sbc);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(in.data());
  const size_t frames = in.size() * 2 / code;
  std::vector<uint8_t> out(SBC_MAX_FRAME_BYTES * 15);
  double audio_s = 0;
  for (auto _ : state) {
    for (size_t f = 0; f + 15 <= frames; f += 15) {
      // the library encodes one frame per call: 15 calls make a media packet
      uint8_t* o = out.data();
      for (int k = 0; k < 15; ++k) {
        ssize_t written = 0;
        sbc_encode(&sbc, bytes + (f + k) * code, code, o, out.size() - (size_t)(o - out.data()), &written);
        o += written;
      }
      benchmark::DoNotOptimize(out.data());
      audio_s += 15.0 * s.subbands * s.blocks / kRate;
    }
  }
  state.counters["audio_s_per_cpu_s"] = benchmark::Counter(audio_s, benchmark::Counter::kIsRate);
  sbc_finish(&sbc);
}

}  // namespace

BENCHMARK(BM_Ours)->DenseRange(0, 2)->ArgName("setting");
BENCHMARK(BM_Libsbc)->DenseRange(0, 2)->ArgName("setting");
BENCHMARK_MAIN();
