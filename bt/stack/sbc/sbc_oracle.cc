/*
 * Generates repeatable PCM test signals, runs them through the encoder under test and through
 * libsbc, and measures how closely decoded audio follows its input. One Setting drives both
 * encoders, so their streams differ only by the encoder that made them. Decoded PCM goes to the
 * SNR functions, which first need the codec's delay: best_lag searches for it and snr_db_at then
 * scores the signal at that lag. Apart from these, run_tool starts an external program and
 * captures its output and exit status.
 */
#include "sbc_oracle.h"

#include <math.h>
#include <sbc/sbc.h>
#include <string.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <algorithm>
#include <random>

#include "sbc_encoder.h"

namespace sbc_oracle {

const Signal kAllSignals[6] = {kTone, kSweep, kNoise, kMixture, kSilence, kFullScale};

// Spells out every field of the setting, so two different valid settings get different names; the
// tests use the result as a file name as well as in failure messages.
std::string describe(const Setting& s) {
    static const char* modes[] = {"mono", "dual", "stereo", "joint"};
    return std::to_string(sample_rate(s.freq_idx)) + "Hz_" + modes[s.mode & 3] + "_sb" +
           std::to_string(s.subbands) + "_blk" + std::to_string(s.blocks) + (s.alloc ? "_snr" : "_loud") +
           "_bp" + std::to_string(s.bitpool);
}

int sample_rate(int freq_idx) {
    static const int fs[] = {16000, 32000, 44100, 48000};
    return fs[freq_idx & 3];
}

int channels(const Setting& s) {
    return s.mode == 0 ? 1 : 2;
}
int samples_per_frame(const Setting& s) {
    return s.subbands * s.blocks;
}

const char* signal_name(Signal s) {
    switch (s) {
        case kTone:
            return "tone";
        case kSweep:
            return "sweep";
        case kNoise:
            return "noise";
        case kMixture:
            return "mixture";
        case kSilence:
            return "silence";
        case kFullScale:
            return "fullscale";
    }
    return "?";
}

// The same arguments give the same samples with a given standard library, as the generator is
// seeded here and drawn in a fixed order. Samples are interleaved by channel, n per channel.
std::vector<int16_t> make_signal(Signal kind, const Setting& s, int frames, uint32_t seed) {
    const int nch = channels(s);
    const int n = frames * samples_per_frame(s);
    const double fs = sample_rate(s.freq_idx);
    std::vector<int16_t> pcm((size_t)n * nch);
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    // Each seed gives other frequencies, levels and phases, so that a comparison is
    // not decided by one lucky or unlucky tone.
    const double f_a = 1000.0 * (0.6 + 0.8 * uni(rng)), f_b = 440.0 * (0.6 + 0.8 * uni(rng));
    const double level = 0.35 + 0.3 * uni(rng), phase = 2 * M_PI * uni(rng);
    for (int i = 0; i < n; ++i) {
        const double t = i / fs;
        for (int ch = 0; ch < nch; ++ch) {
            double v = 0;
            switch (kind) {
                case kTone:  // different tones left and right
                    v = level * sin(2 * M_PI * (ch ? f_b : f_a) * t + phase);
                    break;
                case kSweep: {  // logarithmic 50 Hz .. 0.45 fs over the signal
                    const double f0 = 50, f1 = 0.45 * fs, T = n / fs;
                    const double k = log(f1 / f0) / T;
                    // The sine's argument is the integral of 2 pi f0 exp(k t), so the frequency
                    // itself climbs smoothly from f0 to f1. At 16 kHz that is 50 Hz at t = 0 to
                    // 7200 Hz at t = T.
                    v = level * sin(2 * M_PI * f0 * (exp(k * t) - 1) / k + ch * 0.3 + phase);
                    break;
                }
                case kNoise:
                    v = 0.2 * gauss(rng);
                    break;
                case kMixture:  // tones shared by both channels, plus noise of their own
                    v = 0.3 * sin(2 * M_PI * f_b * 0.75 * t + phase) +
                        0.2 * sin(2 * M_PI * f_a * 2.5 * t + ch) + 0.05 * gauss(rng);
                    break;
                case kSilence:
                    v = 0;
                    break;
                case kFullScale:  // square wave touching both rails
                    v = (fmod(t * f_b * 0.4 + ch * 0.25, 1.0) < 0.5) ? 1.0 : -1.0;
                    break;
            }
            // Gaussian noise has no bound: at a deviation of 0.2 a draw beyond five sigma passes
            // full scale, and without the clamp the cast would wrap it to the opposite sign.
            long q = lrint(v * 32767.0);
            if (q > 32767) q = 32767;
            if (q < -32768) q = -32768;
            // Scaling by 32767 takes -1.0 only to -32767, so the lower rail is set by hand.
            if (kind == kFullScale && v < 0) q = -32768;
            pcm[(size_t)i * nch + ch] = (int16_t)q;
        }
    }
    return pcm;
}

// Encodes whole frames only; samples left over after the last full frame are dropped.
// frames_per_call must be from 1 to 255, because it is the loop's step and frames_now is cast to 8
// bits.
std::vector<uint8_t> encode_ours(const Setting& s, const std::vector<int16_t>& pcm, int frames_per_call) {
    tSBC_ENCODER enc;
    memset(&enc, 0, sizeof(enc));
    enc.freq_idx = (int16_t)s.freq_idx;
    enc.chan_mode = (int16_t)s.mode;
    enc.n_subbands = (int16_t)s.subbands;
    enc.n_blocks = (int16_t)s.blocks;
    enc.alloc_method = (int16_t)s.alloc;
    enc.bitrate_kbps = 200;
    SBC_Encoder_Init(&enc);
    // Has to follow SBC_Encoder_Init, which derives a bit pool from the bit rate and would
    // overwrite this one.
    enc.bitpool = (uint16_t)s.bitpool;
    const size_t per_frame = (size_t)samples_per_frame(s) * channels(s);
    const size_t frames = pcm.size() / per_frame;
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf((size_t)SBC_MAX_FRAME_BYTES * frames_per_call);
    for (size_t f = 0; f < frames; f += frames_per_call) {
        // The last call takes what remains: 24 frames at 5 per call go as 5, 5, 5, 5 and 4. The
        // count is set anew for each call since the encoder leaves frames_now at 1.
        const size_t k = std::min<size_t>(frames_per_call, frames - f);
        enc.pcm_in = pcm.data() + f * per_frame;
        enc.out_base = buf.data();
        enc.frames_now = (uint8_t)k;
        SBC_Encoder(&enc);
        out.insert(out.end(), buf.data(), enc.out_pos);
    }
    return out;
}

std::vector<uint8_t> encode_libsbc(const Setting& s, const std::vector<int16_t>& pcm) {
    sbc_t sbc;
    sbc_init(&sbc, 0);
    sbc.frequency = (uint8_t)s.freq_idx;
    // libsbc takes the block count as an index: 4, 8, 12, 16 become 0, 1, 2, 3. Frequency and mode
    // already use the same numbering on both sides.
    sbc.blocks = (uint8_t)(s.blocks / 4 - 1);
    sbc.subbands = s.subbands == 8 ? SBC_SB_8 : SBC_SB_4;
    sbc.mode = (uint8_t)s.mode;
    sbc.allocation = s.alloc ? SBC_AM_SNR : SBC_AM_LOUDNESS;
    sbc.bitpool = (uint8_t)s.bitpool;
    // The samples are handed over as raw int16_t memory, so this has to match the host's byte
    // order.
    sbc.endian = SBC_LE;
    const size_t code = sbc_get_codesize(&sbc);
    const size_t flen = sbc_get_frame_length(&sbc);
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(flen + 16);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(pcm.data());
    const size_t bytes = pcm.size() * 2;
    for (size_t pos = 0; pos + code <= bytes; pos += code) {
        ssize_t written = 0;
        const ssize_t used = sbc_encode(&sbc, in + pos, code, buf.data(), buf.size(), &written);
        // An error ends the loop, and the caller gets the frames encoded up to there.
        if (used <= 0 || written <= 0) break;
        out.insert(out.end(), buf.data(), buf.data() + written);
    }
    sbc_finish(&sbc);
    return out;
}

// Returns false at the first frame libsbc rejects, leaving the samples decoded before it in pcm.
// Empty input succeeds with no samples.
bool decode_libsbc(const std::vector<uint8_t>& in, std::vector<int16_t>* pcm) {
    sbc_t sbc;
    sbc_init(&sbc, 0);
    sbc.endian = SBC_LE;
    pcm->clear();
    size_t pos = 0;
    // Ample for one frame, at most 16 blocks x 8 subbands x 2 channels x 2 bytes = 512 bytes.
    std::vector<uint8_t> buf(8192);
    bool ok = true;
    while (pos < in.size()) {
        size_t written = 0;
        const ssize_t used =
            sbc_decode(&sbc, in.data() + pos, in.size() - pos, buf.data(), buf.size(), &written);
        if (used <= 0) {
            ok = false;
            break;
        }
        pos += (size_t)used;
        const int16_t* p = reinterpret_cast<const int16_t*>(buf.data());
        pcm->insert(pcm->end(), p, p + written / 2);
    }
    sbc_finish(&sbc);
    return ok;
}

// Compares ref[i] with dec[i + lag] over [start, end), counted in samples per channel. The caller
// must keep end within ref and end + lag within dec, as nothing is checked here.
static double snr_at(const std::vector<int16_t>& ref, const std::vector<int16_t>& dec, int nch, int lag,
                     long start, long end) {
    double sig = 0, err = 0;
    for (long i = start; i < end; ++i) {
        for (int ch = 0; ch < nch; ++ch) {
            const double r = ref[(size_t)i * nch + ch];
            const double d = dec[(size_t)(i + lag) * nch + ch];
            sig += r * r;
            err += (r - d) * (r - d);
        }
    }
    // An exact match would divide by zero, so it scores a fixed 200 dB, even when both signals are
    // silent. A silent reference with any error scores -200.
    if (err == 0) return 200.0;
    return sig == 0 ? -200.0 : 10 * log10(sig / err);
}

// Tries each delay from 0 to max_lag and keeps the one with the highest SNR; on a tie the smaller
// lag stays. Returns -1 if no lag leaves 256 samples to compare.
int best_lag(const std::vector<int16_t>& ref, const std::vector<int16_t>& dec, int nch, int max_lag) {
    const long nref = (long)ref.size() / nch, ndec = (long)dec.size() / nch;
    const long start = 512;  // past the start-up of the filters
    int lag_found = -1;
    double best = -1e9;
    for (int lag = 0; lag <= max_lag; ++lag) {
        // At most 2048 samples are scored per lag to keep the search cheap. With 6144 samples on
        // both sides and lag 73, the end is min(6144, 6071, 2560) = 2560.
        const long end = std::min({nref, ndec - lag, start + 2048});
        if (end - start < 256) continue;
        const double snr = snr_at(ref, dec, nch, lag, start, end);
        if (snr > best) {
            best = snr;
            lag_found = lag;
        }
    }
    return lag_found;
}

// Scores everything past the start-up, not just the search window. A lag of -1 or too short an
// overlap gives -1e9, which fails any minimum SNR check.
double snr_db_at(const std::vector<int16_t>& ref, const std::vector<int16_t>& dec, int nch, int lag) {
    const long nref = (long)ref.size() / nch, ndec = (long)dec.size() / nch;
    if (lag < 0 || std::min(nref, ndec - lag) - 512 < 256) return -1e9;
    return snr_at(ref, dec, nch, lag, 512, std::min(nref, ndec - lag));
}

double snr_db(const std::vector<int16_t>& ref, const std::vector<int16_t>& dec, int nch, int max_lag) {
    return snr_db_at(ref, dec, nch, best_lag(ref, dec, nch, max_lag));
}

// Blocks until the program ends. argv[0] must be a path, since posix_spawn does not search PATH.
// Returns the exit status, or -1 if the program could not be started or waited for.
int run_tool(const std::vector<std::string>& argv, const std::string& out_file, std::string* output) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order added, so stderr joins stdout in the file only because the open
    // comes first.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid;
    const int err = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (err != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    if (output) {
        std::ifstream f(out_file);
        *output = std::string(std::istreambuf_iterator<char>(f), {});
    }
    // Death by a signal maps above 128 as in a shell, for example 139 for signal 11, so a crash
    // does not pass for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace sbc_oracle
