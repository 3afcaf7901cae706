// Replays fuzz inputs without libFuzzer: every file named on the command line (or
// found in a named directory) is fed to the target twice, plus a few fixed inputs.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static void run(const std::vector<uint8_t>& in) {
    LLVMFuzzerTestOneInput(in.data(), in.size());
    LLVMFuzzerTestOneInput(in.data(), in.size());
}

int main(int argc, char** argv) {
    std::vector<uint8_t> empty;
    run(empty);
    std::vector<uint8_t> ff(4096, 0xFF), zero(4096, 0);
    run(ff);
    run(zero);
    size_t count = 3;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path p(argv[i]);
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(p)) {
            for (auto& e : std::filesystem::recursive_directory_iterator(p))
                if (e.is_regular_file()) files.push_back(e.path());
        } else if (std::filesystem::exists(p)) {
            files.push_back(p);
        }
        for (auto& f : files) {
            std::ifstream s(f, std::ios::binary);
            std::vector<uint8_t> in((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
            run(in);
            ++count;
        }
    }
    std::printf("replayed %zu inputs\n", count);
    return 0;
}
