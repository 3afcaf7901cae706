// Helpers shared by the encoder's oracle tests and its benchmark: test signals,
// our encoder and the distribution's libsbc run at one setting, SNR with delay search.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace sbc_oracle {

struct Setting {
    int freq_idx;  // 0 16 kHz .. 3 48 kHz
    int mode;      // 0 mono, 1 dual, 2 stereo, 3 joint stereo
    int subbands;  // 4 or 8
    int blocks;    // 4, 8, 12, 16
    int alloc;     // 0 loudness, 1 SNR
    int bitpool;
};

std::string describe(const Setting& s);
int sample_rate(int freq_idx);
int channels(const Setting& s);
int samples_per_frame(const Setting& s);  // per channel

enum Signal { kTone, kSweep, kNoise, kMixture, kSilence, kFullScale };
extern const Signal kAllSignals[6];
const char* signal_name(Signal s);
// Interleaved 16-bit PCM, `frames` SBC frames long.
std::vector<int16_t> make_signal(Signal kind, const Setting& s, int frames, uint32_t seed = 1);

std::vector<uint8_t> encode_ours(const Setting& s, const std::vector<int16_t>& pcm, int frames_per_call = 1);
std::vector<uint8_t> encode_libsbc(const Setting& s, const std::vector<int16_t>& pcm);

// Decodes a whole stream with libsbc's decoder; false when a frame is refused.
bool decode_libsbc(const std::vector<uint8_t>& sbc, std::vector<int16_t>* pcm);

// SNR in dB of the decoded signal against the reference, over all channels, at the
// best delay in 0..max_lag samples; 200 when the error is zero.
double snr_db(const std::vector<int16_t>& ref, const std::vector<int16_t>& dec, int nch, int max_lag = 400);
// The same at a known delay (see best_lag), and the delay that gives the best SNR.
double snr_db_at(const std::vector<int16_t>& ref, const std::vector<int16_t>& dec, int nch, int lag);
int best_lag(const std::vector<int16_t>& ref, const std::vector<int16_t>& dec, int nch, int max_lag = 400);

// Runs a tool (posix_spawn: cheap from a sanitized test process) with standard output
// and error into `output`; returns its exit code, -1 when it could not start.
int run_tool(const std::vector<std::string>& argv, const std::string& out_file, std::string* output);

}  // namespace sbc_oracle
