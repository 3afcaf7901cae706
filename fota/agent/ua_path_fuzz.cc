// The agent's whole path on the emulated flash: the input is the modem's delta file (a
// delta or a package), resealed here so that the fuzzer gets past the package and delta
// CRCs; the agent then runs from its start to its recorded restart. A run that stores DONE
// must leave the partition equal to what the delta's own target signature says.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "ua.h"

namespace fs = std::filesystem;

namespace {

const uint32_t kUnit = 0x40000;
std::string g_root;
std::string g_old;  // the modem's image before the update

std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void spill(const std::string& p, const std::string& data) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(data.data(), (std::streamsize)data.size());
}

uint32_t le32(const std::string& b, size_t at) {
    if (at + 4 > b.size()) return 0;
    return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8 | (uint32_t)(uint8_t)b[at + 2] << 16 |
           (uint32_t)(uint8_t)b[at + 3] << 24;
}

void put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (char)(v >> (8 * i));
}

uint32_t crc(const std::string& b, size_t from, size_t n) {
    return (uint32_t)crc32(0, reinterpret_cast<const Bytef*>(b.data() + from), (uInt)n);
}

// The delta signature of the delta at d: CRC-32 of its bytes 4 .. deltaSize - 1.
void seal_delta(std::string& b, size_t d) {
    uint32_t size = le32(b, d + 4);
    if (d + 24 > b.size() || size < 4 || d + size > b.size()) return;
    put32(b, d, crc(b, d + 4, size - 4));
}

const char kMagic[] = "TollwayEFDPackage";

bool is_package(const std::string& b) {
    return b.size() >= 84 && memcmp(b.data(), kMagic, 17) == 0;
}

// Where the image delta whose target the check compares starts (the first index entry of
// a package), or -1.
long first_delta(const std::string& b) {
    if (!is_package(b)) return 0;
    uint32_t index = le32(b, 32);
    if ((uint64_t)index + 28 > b.size()) return -1;
    uint32_t at = le32(b, index + 20);
    return (uint64_t)at + 104 <= b.size() ? (long)at : -1;
}

void reseal(std::string& b) {
    if (!is_package(b)) {
        seal_delta(b, 0);
        return;
    }
    uint32_t index = le32(b, 32);
    if ((uint64_t)index + 20 <= b.size()) {
        uint64_t deltas = (uint64_t)le32(b, index + 8) + le32(b, index + 12) + le32(b, index + 16);
        for (uint64_t i = 0; i < deltas && index + 20 + 8 * i + 8 <= b.size(); ++i)
            seal_delta(b, le32(b, index + 20 + 8 * (size_t)i));
    }
    uint32_t size = le32(b, 28);
    if (size >= 84 && size <= b.size()) put32(b, size - 4, crc(b, 0, size - 4));
}

std::string status_bytes() {
    std::string s(40, '\xFF');
    s.replace(0, 4, std::string(4, '\0'));
    s.replace(12, 4, std::string(4, '\0'));  // no self-update pending
    return s;
}

std::string file(const std::string& device_path) {
    return g_root + device_path;
}

void fresh_phone() {
    for (const char* p : {"/data/fota", "/data/.platform", "/cache"}) fs::remove_all(file(p));
    fs::create_directories(file("/data/fota"));
    fs::create_directories(file("/cache"));
    platform_dev_make_qfl(file("/dev/block/qfl5").c_str(), kUnit, 4, 4096, 0, 0xFF, g_old.data(),
                          g_old.size());
    platform_dev_make_qfl(file("/dev/block/qfl8").c_str(), kUnit, 4, 4096, 0, 0xFF, nullptr, 0);
    spill(file("/mnt/.wvs/fota_reboot"), "FOTA_BOOT");
    spill(file("/data/fota/fota.status"), status_bytes());
}

// The image delta's target as its own header states it, for the partition at address 0:
// false when the delta says nothing checkable (several sections, ignored ranges, no target,
// or a delta that asks for its target not to be written, which leaves the partition as it was).
bool stated_target(const std::string& b, long d, uint32_t* start, uint32_t* len, uint32_t* sig) {
    if (d < 0) return false;
    size_t h = (size_t)d;
    uint32_t flags = le32(b, h + 16), sector = le32(b, h + 56);
    if ((flags & 0x40) || (flags & 0x200) || le32(b, h + 24) != 0 || sector == 0) return false;
    uint32_t low = le32(b, h + 40) < le32(b, h + 44) ? le32(b, h + 40) : le32(b, h + 44);
    *start = low / sector * sector;
    *len = le32(b, h + 92);
    *sig = le32(b, h + 100);
    return *len != 0;
}

// A root of its own under TMPDIR, set up once (before the platform layer reads its settings).
int set_up() {
    const char* tmp = getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/ua_path_fuzz.XXXXXX";
    std::vector<char> name(t.begin(), t.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) abort();
    g_root = name.data();
    atexit([] {
        std::error_code ec;
        fs::remove_all(g_root, ec);
    });
    setenv("PLATFORM_ROOT", g_root.c_str(), 1);
    setenv("PLATFORM_TIME_SCALE", "100000", 1);
    setenv("PLATFORM_LOG", "/dev/null", 1);
    unsetenv("PLATFORM_ON_DEVICE");
    for (const char* v :
         {"FLASH_SIM_CUT_AFTER", "FLASH_SIM_CUT_TORN", "FLASH_SIM_WRITE_LOG", "FLASH_SIM_FAIL_READ",
          "FLASH_SIM_FAIL_WRITE", "FLASH_SIM_FAIL_UNLOCK", "FLASH_SIM_WRITES_DONE"})
        unsetenv(v);
    if (!freopen("/dev/null", "w", stdout)) abort();
    g_old = slurp(std::string(FOTA_SUITE_DIR) + "/img_small_edits.old");
    g_old.resize(4 * kUnit, '\xFF');
    fs::create_directories(file("/dev/block"));
    fs::create_directories(file("/system/bin"));
    for (const char* p : {"/dev/block/qfl7", "/dev/block/qfl2", "/dev/block/qfl3"})
        platform_dev_make_qfl(file(p).c_str(), kUnit, 1, 4096, 0, 0xFF, nullptr, 0);
    platform_dev_make_fb(file("/dev/graphics/fb0").c_str(), 48, 80, 32, 0);
    platform_dev_make_tty(file("/dev/tty0").c_str());
    spill(file("/system/bin/tollway_ua"), "");
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int ready = set_up();
    (void)ready;
    std::string delta(reinterpret_cast<const char*>(data), size);
    reseal(delta);
    fresh_phone();
    spill(file("/data/fota/delta.modem"), delta);
    char arg0[] = "/system/bin/tollway_ua";
    char* argv[] = {arg0, nullptr};
    gv_status_lost = 0;
    ua_main(1, argv);
    std::string status = slurp(file("/data/fota/fota.status"));
    if (status.compare(0, 4, "DONE") != 0) return 0;
    uint32_t start = 0, len = 0, sig = 0;
    if (!stated_target(delta, first_delta(delta), &start, &len, &sig)) return 0;
    std::string part = slurp(file("/dev/block/qfl5"));
    // Success with a partition other than the stated target is the fault this looks for.
    if ((uint64_t)start + len > part.size() || crc(part, start, len) != sig) __builtin_trap();
    return 0;
}
