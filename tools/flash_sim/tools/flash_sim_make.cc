// Makes simulated devices under the root: flash partitions, a frame buffer, a console.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/devices.h"
#include "platform/platform.h"
#include "tool_util.h"

// Turns one command line into a single call on the simulated device layer: either it creates a
// device at a path under the root, or it prints what an existing one is. Settings are checked
// first, then the device path is mapped, because the describe branch and the three creating
// branches share that mapped path. Options are collected into local variables before the kind is
// acted on, so they may come in any order. Exit status 2 means a bad command line, 1 a failed
// operation.
static int usage() {
    fprintf(stderr,
            "usage: flash_sim_make qfl DEVPATH [--unit-size N] [--units N] [--page N] [--spare N] [--fill N] "
            "[--image FILE]\n"
            "       flash_sim_make fb DEVPATH --xres N --yres N [--bpp 16|32] [--frames]\n"
            "       flash_sim_make tty DEVPATH\n"
            "       flash_sim_make describe DEVPATH\n"
            "DEVPATH is a device path (\"/dev/block/qfl7\"), placed under PLATFORM_ROOT.\n");
    return 2;
}

// Refuses values above 32 bits, so the later casts to uint32_t lose nothing. On failure the target
// keeps its default.
static bool num(const char* s, unsigned long* out) {
    uint64_t v;
    if (!toolutil::parse_num(s, &v) || v > 0xFFFFFFFFu) return false;
    *out = (unsigned long)v;
    return true;
}

// Appends in 64 KiB pieces. A short read ends the loop both at end of file and on error, so ferror
// decides which it was before the stream is closed.
static bool read_file(const char* path, std::vector<unsigned char>* out) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

int main(int argc, char** argv) {
    char err[256];
    if (platform_check_settings(err, sizeof err) != 0) {
        fprintf(stderr, "flash_sim_make: %s\n", err);
        return 1;
    }
    if (argc < 3) return usage();
    std::string kind = argv[1];
    char path[4096];
    if (!platform_path(argv[2], path, sizeof path)) {
        fprintf(stderr, "flash_sim_make: path too long\n");
        return 1;
    }
    if (kind == "describe") {
        platform_dev_device d;
        if (platform_dev_describe(path, &d) != 0) {
            fprintf(stderr, "flash_sim_make: %s is not a simulated device\n", argv[2]);
            return 1;
        }
        if (!strcmp(d.kind, "qfl"))
            printf("qfl phy_unit_size 0x%x unit_count %u page_msize %u spare_size %u size 0x%llx\n",
                   d.phy_unit_size, d.unit_count, d.page_msize, d.spare_size,
                   (unsigned long long)d.phy_unit_size * d.unit_count);
        else if (!strcmp(d.kind, "fb"))
            printf("fb xres %u yres %u bits_per_pixel %u record_frames %u\n", d.xres, d.yres,
                   d.bits_per_pixel, d.record_frames);
        else
            printf("tty mode %u\n", d.mode);
        return 0;
    }
    unsigned long unit = 0x40000, units = 0, page = 4096, spare = 128, fill = 0xFF, xres = 0, yres = 0,
                  bpp = 32;
    bool frames = false;
    const char* image = nullptr;
    for (int i = 3; i < argc; ++i) {
        std::string a = argv[i];
        unsigned long* target = nullptr;
        // This option takes no value, so it has to be handled before the test below that demands a
        // following argument.
        if (a == "--frames") {
            frames = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        if (a == "--image") {
            image = argv[++i];
            continue;
        }
        if (a == "--unit-size")
            target = &unit;
        else if (a == "--units")
            target = &units;
        else if (a == "--page")
            target = &page;
        else if (a == "--spare")
            target = &spare;
        else if (a == "--fill")
            target = &fill;
        else if (a == "--xres")
            target = &xres;
        else if (a == "--yres")
            target = &yres;
        else if (a == "--bpp")
            target = &bpp;
        else
            return usage();
        if (!num(argv[++i], target)) {
            fprintf(stderr, "flash_sim_make: bad number for %s: %s\n", a.c_str(), argv[i]);
            return 2;
        }
    }
    int r;
    if (kind == "qfl") {
        std::vector<unsigned char> img;
        if (image && !read_file(image, &img)) {
            fprintf(stderr, "flash_sim_make: cannot read %s: %s\n", image, strerror(errno));
            return 1;
        }
        // Without --units the image sets the count, rounded up: 300000 bytes in units of 0x40000
        // (262144) give 562143 / 262144 = 2. No image gives one unit. The test on unit keeps a
        // zero size out of the division.
        if (units == 0 && unit) units = img.empty() ? 1 : (img.size() + unit - 1) / unit;
        // Anything larger would lose its high bits in the cast to uint8_t below.
        if (fill > 0xFF) return usage();
        r = platform_dev_make_qfl(path, (uint32_t)unit, (uint32_t)units, (uint32_t)page, (uint32_t)spare,
                                  (uint8_t)fill, img.data(), img.size());
    } else if (kind == "fb") {
        r = platform_dev_make_fb(path, (uint32_t)xres, (uint32_t)yres, (uint32_t)bpp, frames);
    } else if (kind == "tty") {
        r = platform_dev_make_tty(path);
    } else {
        return usage();
    }
    if (r != 0) {
        fprintf(stderr, "flash_sim_make: %s %s: %s\n", kind.c_str(), argv[2], strerror(errno));
        return 1;
    }
    return 0;
}
