// The encoder against independent oracles: every setting is accepted by sbcinfo and
// decoded by sbcdec without error, and on test signals the decoded SNR stays within
// 0.5 dB of the distribution's libsbc encoding the same input at the same setting.
#include <gtest/gtest.h>
#include <math.h>

#include <fstream>
#include <iterator>

#include "e2e.h"
#include "sbc_oracle.h"

using namespace sbc_oracle;

namespace {

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), (std::streamsize)data.size());
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

uint32_t be32(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Decodes an SBC stream with sbcdec into interleaved PCM; fails the test on any error.
std::vector<int16_t> sbcdec(const e2e::TempRoot& root, const std::vector<uint8_t>& sbc,
                            const std::string& name, int want_rate, int want_ch) {
    const std::string in = root.path() + "/" + name + ".sbc", out = root.path() + "/" + name + ".au";
    write_file(in, sbc);
    std::string output;
    const int rc = run_tool({SBCDEC_BIN, "-f", out, in}, root.path() + "/tool.out", &output);
    EXPECT_EQ(rc, 0) << name << ": " << output;
    EXPECT_EQ(output, "") << name;
    const std::vector<uint8_t> au = read_file(out);
    std::vector<int16_t> pcm;
    if (au.size() < 24 || be32(au.data()) != 0x2e736e64) {
        ADD_FAILURE() << name << ": sbcdec wrote no AU file";
        return pcm;
    }
    const uint32_t off = be32(au.data() + 4);
    EXPECT_EQ(be32(au.data() + 12), 3u) << name;  // 16-bit linear
    EXPECT_EQ(be32(au.data() + 16), (uint32_t)want_rate) << name;
    EXPECT_EQ(be32(au.data() + 20), (uint32_t)want_ch) << name;
    for (size_t i = off; i + 1 < au.size(); i += 2) pcm.push_back((int16_t)(au[i] << 8 | au[i + 1]));
    return pcm;
}

std::vector<Setting> all_settings(const std::vector<int>& (*pools)(const Setting&)) {
    std::vector<Setting> v;
    for (int f = 0; f < 4; ++f)
        for (int m = 0; m < 4; ++m)
            for (int sb : {4, 8})
                for (int blk : {4, 8, 12, 16})
                    for (int a = 0; a < 2; ++a) {
                        Setting s{f, m, sb, blk, a, 0};
                        for (int bp : pools(s)) {
                            s.bitpool = bp;
                            v.push_back(s);
                        }
                    }
    return v;
}

int max_pool(const Setting& s) {
    if (s.mode >= 2) return std::min(250, 32 * s.subbands);
    return 16 * s.subbands;
}

const std::vector<int>& edge_pools(const Setting& s) {
    static std::vector<int> v;
    v = {2, 19, 35, 53, max_pool(s)};
    return v;
}

// Bit pools of common use: high and middle quality of each mode.
const std::vector<int>& quality_pools(const Setting& s) {
    static std::vector<int> v;
    if (s.mode >= 2)
        v = {32, 53};
    else
        v = {std::min(31, max_pool(s)), std::min(19, max_pool(s))};
    return v;
}

}  // namespace

// Every setting the encoder supports, at the bit pool limits and between them.
TEST(SbcOracle, EverySettingAcceptedBySbcinfoAndSbcdec) {
    e2e::TempRoot root;
    int checked = 0;
    for (const Setting& s : all_settings(edge_pools)) {
        const int frames = 24;
        const std::vector<int16_t> pcm = make_signal(kMixture, s, frames, 7);
        const std::vector<uint8_t> sbc = encode_ours(s, pcm, 5);
        const std::string name = describe(s);
        write_file(root.path() + "/" + name + ".sbc", sbc);
        std::string info;
        ASSERT_EQ(
            run_tool({SBCINFO_BIN, root.path() + "/" + name + ".sbc"}, root.path() + "/tool.out", &info), 0)
            << name << info;
        // sbcinfo reports the stream's parameters: they must be the ones asked for.
        EXPECT_NE(info.find("Subbands\t\t" + std::to_string(s.subbands)), std::string::npos) << name << info;
        EXPECT_NE(info.find("Block length\t\t" + std::to_string(s.blocks)), std::string::npos)
            << name << info;
        EXPECT_NE(info.find("Number of frames\t" + std::to_string(frames)), std::string::npos)
            << name << info;
        EXPECT_NE(info.find("Bitpool\t\t\t" + std::to_string(s.bitpool)), std::string::npos) << name << info;
        const std::vector<int16_t> dec = sbcdec(root, sbc, name, sample_rate(s.freq_idx), channels(s));
        EXPECT_EQ(dec.size(), pcm.size()) << name;
        ++checked;
    }
    EXPECT_EQ(checked, 4 * 4 * 2 * 4 * 2 * 5);
}

// Our SNR against libsbc's on each kind of test signal, for every setting at two bit
// pools. Each kind is averaged over four instances (other frequencies, levels and
// phases): near the filter bank's own limit a single tone decides scale factors on a
// knife's edge, which says little about the encoder.
class SbcSnr : public ::testing::TestWithParam<int> {};

TEST_P(SbcSnr, WithinHalfADbOfLibsbc) {
    const int freq_idx = GetParam();
    // The delay of encoder plus decoder depends on the encoder and the subbands only.
    int lag_cache[2][2] = {{-1, -1}, {-1, -1}};
    auto lag_of = [&](int which, const Setting& s, const std::vector<int16_t>& pcm,
                      const std::vector<int16_t>& dec) {
        int& lag = lag_cache[which][s.subbands == 8];
        if (lag < 0) lag = best_lag(pcm, dec, channels(s));
        return lag;
    };
    double worst = 1e9, sum = 0;
    int n = 0;
    std::string worst_name;
    for (const Setting& s : all_settings(quality_pools)) {
        if (s.freq_idx != freq_idx) continue;
        for (Signal sig : kAllSignals) {
            const std::string name = describe(s) + "_" + signal_name(sig);
            double snr_ours = 0, snr_lib = 0;
            for (uint32_t seed = 1; seed <= 4; ++seed) {
                const std::vector<int16_t> pcm = make_signal(sig, s, 6144 / samples_per_frame(s), seed);
                std::vector<int16_t> ours, ref;
                ASSERT_TRUE(decode_libsbc(encode_ours(s, pcm), &ours)) << name;
                ASSERT_TRUE(decode_libsbc(encode_libsbc(s, pcm), &ref)) << name;
                ASSERT_EQ(ours.size(), pcm.size()) << name;
                if (sig == kSilence) {
                    // Silence has no SNR: it must decode to silence.
                    int peak = 0;
                    for (int16_t v : ours) peak = std::max(peak, abs(v));
                    EXPECT_EQ(peak, 0) << name;
                    continue;
                }
                snr_ours += snr_db_at(pcm, ours, channels(s), lag_of(0, s, pcm, ours)) / 4;
                snr_lib += snr_db_at(pcm, ref, channels(s), lag_of(1, s, pcm, ref)) / 4;
            }
            if (sig == kSilence) continue;
            EXPECT_GE(snr_ours, snr_lib - 0.5)
                << name << " ours " << snr_ours << " dB, libsbc " << snr_lib << " dB";
            sum += snr_ours - snr_lib;
            ++n;
            if (snr_ours - snr_lib < worst) {
                worst = snr_ours - snr_lib;
                worst_name = name;
            }
        }
    }
    printf("SNR ours - libsbc: mean %.3f dB, worst %.2f dB at %s\n", sum / n, worst, worst_name.c_str());
}

INSTANTIATE_TEST_SUITE_P(SamplingRates, SbcSnr, ::testing::Values(0, 1, 2, 3));

// The same stream comes out of sbcdec, an independent program, as out of the library.
TEST(SbcOracle, SbcdecAgreesOnTestSignals) {
    e2e::TempRoot root;
    const Setting settings[] = {
        {2, 3, 8, 16, 0, 53}, {3, 0, 4, 8, 1, 31}, {0, 1, 8, 12, 0, 19}, {1, 2, 4, 4, 1, 40}};
    for (const Setting& s : settings) {
        for (Signal sig : kAllSignals) {
            const std::vector<int16_t> pcm = make_signal(sig, s, 8192 / samples_per_frame(s), 5);
            const std::vector<uint8_t> sbc = encode_ours(s, pcm);
            const std::string name = describe(s) + "_" + signal_name(sig);
            const std::vector<int16_t> dec = sbcdec(root, sbc, name, sample_rate(s.freq_idx), channels(s));
            std::vector<int16_t> lib;
            ASSERT_TRUE(decode_libsbc(sbc, &lib)) << name;
            EXPECT_EQ(dec, lib) << name;
            if (sig != kSilence) {
                EXPECT_GT(snr_db(pcm, dec, channels(s)), 3.0) << name;
            }
        }
    }
}
