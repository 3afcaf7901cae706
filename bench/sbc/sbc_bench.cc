// Seconds of 44.1 kHz stereo audio encoded per CPU second: our SBC encoder beside the
// distribution's libsbc, same input and settings, in one run. Both streams are decoded by
// libsbc afterwards: ours must come within 0.5 dB of libsbc's SNR at every setting.
//   build-bench/bench/sbc/sbc_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <math.h>
#include <sbc/sbc.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "bench_report.h"
#include "sbc_encoder.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 2;

// Music-like input: a few tones with vibrato and some noise, different per channel.
const std::vector<int16_t>& pcm() {
    // Built on the first call and shared from then on, so both encoders and the SNR check see the
    // same samples. The fixed seed repeats the noise from run to run. Each benchmark calls this
    // before its timed loop, which keeps the synthesis out of the measurement.
    static std::vector<int16_t> v = [] {
        std::vector<int16_t> s(kRate * kSeconds * 2);
        std::mt19937 rng(1);
        std::normal_distribution<double> g(0, 1);
        for (int i = 0; i < kRate * kSeconds; ++i) {
            const double t = (double)i / kRate;
            for (int ch = 0; ch < 2; ++ch) {
                // The tone amplitudes add up to 0.55 of full scale and the noise has a deviation
                // of 0.02, which leaves ample headroom before the cast to 16 bits.
                const double x = 0.3 * sin(2 * M_PI * (220 + 3 * sin(6 * t)) * t + ch) +
                                 0.15 * sin(2 * M_PI * 1760 * t) +
                                 0.1 * sin(2 * M_PI * (5000 + 40 * ch) * t) + 0.02 * g(rng);
                // Channels are interleaved: sample frame i sits at 2i and 2i + 1.
                s[(size_t)i * 2 + ch] = (int16_t)lrint(x * 32767);
            }
        }
        return s;
    }();
    return v;
}

// One encoder configuration, given to both encoders. alloc is 0 for loudness and 1 for SNR; mode
// goes to each encoder as the same number.
struct Setting {
    int mode;  // 2 stereo, 3 joint
    int subbands, blocks, alloc, bitpool;
};
// The benchmarks' argument and the loop in main index this table, so a new row also needs the two
// DenseRange bounds and main's loop count raised.
const Setting kSettings[] = {
    {3, 8, 16, 0, 53},  // A2DP high quality
    {3, 8, 16, 1, 35},
    {2, 4, 16, 0, 53},
};

void init_ours(const Setting& s, tSBC_ENCODER& enc) {
    memset(&enc, 0, sizeof(enc));
    enc.freq_idx = SBC_sf44100;
    enc.chan_mode = (int16_t)s.mode;
    enc.n_subbands = (int16_t)s.subbands;
    enc.n_blocks = (int16_t)s.blocks;
    enc.alloc_method = (int16_t)s.alloc;
    enc.bitrate_kbps = 328;
    SBC_Encoder_Init(&enc);
    // Written after the init so that the setting's bit pool is the one in force, whatever the init
    // left there; both encoders must spend the same bits for the comparison to hold.
    enc.bitpool = (uint16_t)s.bitpool;
}

void BM_Ours(benchmark::State& state) {
    const Setting& s = kSettings[state.range(0)];
    tSBC_ENCODER enc;
    init_ours(s, enc);
    const std::vector<int16_t>& in = pcm();
    // Counted in 16-bit samples over both channels: 8 subbands and 16 blocks give 256, so the
    // 176400 samples hold 689 whole frames.
    const size_t per_frame = (size_t)s.subbands * s.blocks * 2;
    const size_t frames = in.size() / per_frame;
    std::vector<uint8_t> out(SBC_MAX_FRAME_BYTES * 15);
    double audio_s = 0;
    for (auto _ : state) {
        // Only full groups of 15 are encoded: of 689 frames 675 are used and 14 left over.
        // BM_Libsbc has the same bound, so an iteration covers the same audio in both.
        for (size_t f = 0; f + 15 <= frames; f += 15) {  // 15 frames per call, as one media packet
            enc.pcm_in = in.data() + f * per_frame;
            enc.out_base = out.data();
            enc.frames_now = 15;
            SBC_Encoder(&enc);
            benchmark::DoNotOptimize(out.data());
            // Adds the playing time of the 15 frames, 15 * 8 * 16 / 44100 = 0.0435 s with 8
            // subbands; the rate counter divides the sum by CPU time.
            audio_s += 15.0 * s.subbands * s.blocks / kRate;
        }
    }
    state.counters["audio_s_per_cpu_s"] = benchmark::Counter(audio_s, benchmark::Counter::kIsRate);
}

void init_libsbc(const Setting& s, sbc_t& sbc) {
    sbc_init(&sbc, 0);
    sbc.frequency = SBC_FREQ_44100;
    sbc.mode = (uint8_t)s.mode;
    sbc.subbands = s.subbands == 8 ? SBC_SB_8 : SBC_SB_4;
    // libsbc takes a code for the block count, not the count itself: 16 blocks become 3.
    sbc.blocks = (uint8_t)(s.blocks / 4 - 1);
    sbc.allocation = s.alloc ? SBC_AM_SNR : SBC_AM_LOUDNESS;
    sbc.bitpool = (uint8_t)s.bitpool;
    sbc.endian = SBC_LE;
}

void BM_Libsbc(benchmark::State& state) {
    const Setting& s = kSettings[state.range(0)];
    sbc_t sbc;
    init_libsbc(s, sbc);
    const std::vector<int16_t>& in = pcm();
    // Input bytes per frame, which depend on the settings made just above: 512 for 8 subbands, 16
    // blocks and two channels. Hence the sample count is doubled below.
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
                sbc_encode(&sbc, bytes + (f + k) * code, code, o, out.size() - (size_t)(o - out.data()),
                           &written);
                // Packs the frames back to back, and the room offered to the next call shrinks by
                // the same amount.
                o += written;
            }
            benchmark::DoNotOptimize(out.data());
            audio_s += 15.0 * s.subbands * s.blocks / kRate;
        }
    }
    state.counters["audio_s_per_cpu_s"] = benchmark::Counter(audio_s, benchmark::Counter::kIsRate);
    sbc_finish(&sbc);
}

// The whole input through each encoder, as one stream.
std::vector<uint8_t> stream_ours(const Setting& s) {
    tSBC_ENCODER enc;
    init_ours(s, enc);
    const std::vector<int16_t>& in = pcm();
    const size_t per_frame = (size_t)s.subbands * s.blocks * 2;
    std::vector<uint8_t> out(SBC_MAX_FRAME_BYTES * (in.size() / per_frame + 1));
    size_t used = 0;
    // One frame per call, since the write position moves on by frame_len each time. Samples after
    // the last whole frame are dropped, here 16 of 176400.
    for (size_t f = 0; (f + 1) * per_frame <= in.size(); ++f) {
        enc.pcm_in = in.data() + f * per_frame;
        enc.out_base = out.data() + used;
        enc.frames_now = 1;
        SBC_Encoder(&enc);
        used += enc.frame_len;
    }
    out.resize(used);
    return out;
}

std::vector<uint8_t> stream_libsbc(const Setting& s) {
    sbc_t sbc;
    init_libsbc(s, sbc);
    const std::vector<int16_t>& in = pcm();
    const size_t code = sbc_get_codesize(&sbc);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(in.data());
    std::vector<uint8_t> out(SBC_MAX_FRAME_BYTES * (in.size() * 2 / code + 1));
    size_t used = 0;
    for (size_t at = 0; at + code <= in.size() * 2; at += code) {
        ssize_t written = 0;
        // A failed encode ends the stream at the frames already written.
        if (sbc_encode(&sbc, bytes + at, code, out.data() + used, out.size() - used, &written) <= 0) break;
        used += (size_t)written;
    }
    sbc_finish(&sbc);
    out.resize(used);
    return out;
}

// SNR in dB of a stream decoded by libsbc against the input, at the best delay; -1 when
// the decoder refuses a frame.
double decoded_snr(const std::vector<uint8_t>& stream) {
    sbc_t sbc;
    sbc_init(&sbc, 0);
    // Only the byte order of the output is set; the decoder takes mode, subbands, blocks and bit
    // pool from each frame's header.
    sbc.endian = SBC_LE;
    std::vector<int16_t> dec;
    size_t at = 0;
    while (at < stream.size()) {
        int16_t pcm_out[SBC_MAX_NUM_OF_SUBBANDS * SBC_MAX_NUM_OF_BLOCKS * 2];
        size_t written = 0;
        ssize_t used =
            sbc_decode(&sbc, stream.data() + at, stream.size() - at, pcm_out, sizeof pcm_out, &written);
        if (used <= 0) {
            sbc_finish(&sbc);
            return -1;
        }
        at += (size_t)used;
        // written is in bytes, hence the halving to get samples.
        dec.insert(dec.end(), pcm_out, pcm_out + written / 2);
    }
    sbc_finish(&sbc);
    const std::vector<int16_t>& ref = pcm();
    double best = -1;
    // The codec's filter banks delay the output, so each shift is tried and the best match kept.
    // Stepping by two samples keeps left against left: lag 10 compares ref[0] with dec[20].
    for (size_t lag = 0; lag <= 400; ++lag) {  // whole sample frames of two channels
        double sig = 0, err = 0;
        for (size_t i = 0; i + 2 * lag < dec.size() && i < ref.size(); ++i) {
            const double r = ref[i], d = dec[i + 2 * lag];
            sig += r * r;
            err += (r - d) * (r - d);
        }
        // An exact match would divide by zero and counts as 200 dB. With an empty stream sig stays
        // 0 and the result is -1.
        if (sig > 0) best = std::max(best, err > 0 ? 10 * log10(sig / err) : 200.0);
    }
    return best;
}

}  // namespace

BENCHMARK(BM_Ours)->DenseRange(0, 2)->ArgName("setting");
BENCHMARK(BM_Libsbc)->DenseRange(0, 2)->ArgName("setting");

int main(int argc, char** argv) {
    bench::Report rep;
    if (!rep.run(&argc, argv)) return 2;
    for (int i = 0; i < 3; ++i) {
        const Setting& s = kSettings[i];
        char name[96];
        snprintf(name, sizeof name, "%s %d subbands %d blocks %s bit pool %d",
                 s.mode == 3 ? "joint" : "stereo", s.subbands, s.blocks, s.alloc ? "SNR" : "loudness",
                 s.bitpool);
        const double ours = decoded_snr(stream_ours(s)), lib = decoded_snr(stream_libsbc(s));
        char line[192];
        snprintf(line, sizeof line, "%s: SNR ours %.2f dB, libsbc %.2f dB", name, ours, lib);
        rep.note(line);
        // The test for a negative value is needed on its own: if both streams gave -1, -1 < -1.5
        // would be false and the failure would pass unnoticed.
        if (ours < 0 || ours < lib - 0.5)
            rep.fail(std::string(name) + ": our stream decodes more than 0.5 dB below libsbc's");
        // Must match the name the benchmark library builds from ArgName and the argument, such as
        // BM_Ours/setting:0.
        const std::string arg = "/setting:" + std::to_string(i);
        const bench::Result* o = rep.get("BM_Ours" + arg);
        const bench::Result* l = rep.get("BM_Libsbc" + arg);
        // Both encode the same audio per iteration, so the inverse ratio of CPU times is the
        // throughput ratio: 3 ms for libsbc against 2 ms for ours gives 1.5. A missing result
        // gives 0.
        rep.ratio(std::string("encoder throughput / libsbc, ") + name, o && l ? l->cpu_ns / o->cpu_ns : 0,
                  false, 1.0);
    }
    return rep.finish();
}
