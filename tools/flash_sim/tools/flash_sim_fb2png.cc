// Turns the simulated frame buffer (or every frame it recorded) into PNG pictures.
#include <dirent.h>
#include <errno.h>
#include <png.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "platform/platform.h"

// Reads exactly len bytes from the start of the file. A shorter file is a failure; anything beyond
// len is ignored.
static bool read_all(const std::string& path, size_t len, std::vector<unsigned char>* out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    out->assign(len, 0);
    bool ok = fread(out->data(), 1, len, f) == len;
    fclose(f);
    return ok;
}

// Pixels are little-endian words: 0x00RRGGBB at 32 bpp, RGB565 at 16 bpp.
static bool write_png(const std::string& out, const platform_dev_device& g,
                      const std::vector<unsigned char>& px) {
    FILE* f = fopen(out.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        // Handles both failures: libpng accepts a null info, and does nothing if the write
        // structure itself is null.
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    // Built before setjmp, so an error jump can't skip its construction and it is freed on either
    // way out.
    std::vector<unsigned char> row(g.xres * 3);
    // With no error handlers given, libpng reports a failure in any later call by jumping back
    // here with a nonzero value.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, g.xres, g.yres, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    size_t bpp = g.bits_per_pixel / 8;
    for (uint32_t y = 0; y < g.yres; ++y) {
        // Rows follow each other without padding. The cast makes the offset a size_t before it is
        // multiplied.
        const unsigned char* s = px.data() + (size_t)y * g.xres * bpp;
        for (uint32_t x = 0; x < g.xres; ++x) {
            unsigned r, gr, b;
            if (bpp == 4) {
                // Put together byte by byte, so the host's byte order doesn't matter. The top byte
                // is made unsigned before the shift, as it could reach the sign bit of an int.
                uint32_t w = s[4 * x] | s[4 * x + 1] << 8 | s[4 * x + 2] << 16 | (uint32_t)s[4 * x + 3] << 24;
                r = (w >> 16) & 0xFF, gr = (w >> 8) & 0xFF, b = w & 0xFF;
            } else {
                unsigned w = s[2 * x] | s[2 * x + 1] << 8;
                // Scales 5 or 6 bits to the full range: red 16 becomes 131, green 32 becomes 129,
                // and the largest value becomes 255.
                r = ((w >> 11) & 0x1F) * 255 / 31, gr = ((w >> 5) & 0x3F) * 255 / 63,
                b = (w & 0x1F) * 255 / 31;
            }
            row[3 * x] = (unsigned char)r, row[3 * x + 1] = (unsigned char)gr,
                    row[3 * x + 2] = (unsigned char)b;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data may only be written out here, so a full disk can first show up as a failed
    // fclose.
    return fclose(f) == 0;
}

int main(int argc, char** argv) {
    bool frames = argc == 4 && !strcmp(argv[1], "--frames");
    if (argc != 3 && !frames) {
        fprintf(stderr,
                "usage: flash_sim_fb2png FBPATH OUT.png\n"
                "       flash_sim_fb2png --frames FBPATH OUTDIR\n"
                "FBPATH is the frame buffer's device path (\"/dev/graphics/fb0\"), placed under "
                "PLATFORM_ROOT.\n");
        return 2;
    }
    const char* dev = argv[frames ? 2 : 1];
    std::string out = argv[frames ? 3 : 2];
    char path[4096];
    platform_dev_device g;
    // The order matters: describe needs the path filled in, and g.kind is valid only once describe
    // has succeeded.
    if (!platform_path(dev, path, sizeof path) || platform_dev_describe(path, &g) != 0 ||
        strcmp(g.kind, "fb") != 0) {
        fprintf(stderr, "flash_sim_fb2png: %s is not a simulated frame buffer\n", dev);
        return 1;
    }
    size_t len = (size_t)g.xres * g.yres * g.bits_per_pixel / 8;
    std::vector<unsigned char> px;
    if (!frames) {
        if (!read_all(path, len, &px) || !write_png(out, g, px)) {
            fprintf(stderr, "flash_sim_fb2png: %s -> %s failed: %s\n", dev, out.c_str(), strerror(errno));
            return 1;
        }
        return 0;
    }
    std::string dir = std::string(path) + ".frames";
    DIR* d = opendir(dir.c_str());
    if (!d) {
        fprintf(stderr, "flash_sim_fb2png: no frames recorded for %s\n", dev);
        return 1;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        // The length test keeps size() - 4 from wrapping around on short names.
        if (n.size() > 4 && n.compare(0, 6, "frame-") == 0 && n.compare(n.size() - 4, 4, ".raw") == 0)
            names.push_back(n);
    }
    closedir(d);
    // readdir returns names in no set order. The numbers are padded with zeros, so sorting by name
    // gives the order of recording.
    std::sort(names.begin(), names.end());
    // The result is ignored because the directory may exist already; if it can't be made, opening
    // the first picture fails.
    mkdir(out.c_str(), 0755);
    for (const std::string& n : names) {
        std::string png = out + "/" + n.substr(0, n.size() - 4) + ".png";
        // Stops at the first bad frame; pictures already written stay.
        if (!read_all(dir + "/" + n, len, &px) || !write_png(png, g, px)) {
            fprintf(stderr, "flash_sim_fb2png: %s failed: %s\n", n.c_str(), strerror(errno));
            return 1;
        }
    }
    printf("%zu frames\n", names.size());
    return 0;
}
