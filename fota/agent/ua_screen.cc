// The progress screen: the PNG logo, a thin bar and the percentage, drawn straight
// into the frame buffer; the engine's per-partition progress becomes one overall
// percentage (verify pass 0-30 %, update pass 30-100 %).
#include <fcntl.h>
#include <linux/fb.h>
#include <linux/kd.h>
#include <png.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ua.h"
#include "ua_dev.h"

namespace {

struct Screen {
    int console = -1;
    int fb = -1;
    uint8_t* frame = nullptr;
    bool initialised = false;
    struct fb_var_screeninfo vi;
} g_screen;

struct Colours {
    uint32_t frame, fill, text;
};

Colours colours() {
    if (g_screen.vi.bits_per_pixel == 32) return {0x2D2D2D, 0x1414FF, 0xC8C8C8};
    return {0x2945, 0x109F, 0xCE59};
}

// ---- font: 19 rows; glyphs for 0x20-0x83 ------------------------------------------------------

const int kFontRows = 19;

int glyph_width(unsigned char c) {
    switch (c) {
        case ' ':
            return 3;
        case '%':
            return 14;
        case '1':
            return 7;
        case '4':
            return 9;
        default:
            return 8;
    }
}

// 5x7 shapes of the characters the screen prints; every other glyph is an empty box.
const char* shape(unsigned char c) {
    switch (c) {
        case '0':
            return "01110100011001110101110011000101110";
        case '1':
            return "00100011000010000100001000010001110";
        case '2':
            return "01110100010000100010001000100011111";
        case '3':
            return "11111000100010000010000011000101110";
        case '4':
            return "00010001100101010010111110001000010";
        case '5':
            return "11111100001111000001000011000101110";
        case '6':
            return "00110010001000011110100011000101110";
        case '7':
            return "11111000010001000100010000100001000";
        case '8':
            return "01110100011000101110100011000101110";
        case '9':
            return "01110100011000101111000010001001100";
        case '%':
            return "11000110010001000100010001001100011";
        case '?':
            return "01110100010000100010001000000000100";
        default:
            return nullptr;
    }
}

// Glyph pixel (col, row) of a character: the 5x7 shape doubled to 10x14 rows 3-16,
// squeezed into the glyph's width.
bool glyph_pixel(unsigned char c, int col, int row) {
    const char* s = shape(c);
    int w = glyph_width(c);
    if (s == nullptr) {
        if (c == ' ') return false;
        return (row == 3 || row == 16 || col == 0 || col == w - 2) && row >= 3 && row <= 16 && col < w - 1;
    }
    if (row < 3 || row > 16) return false;
    int sy = (row - 3) / 2;
    int sx = col * 5 / (w - 1 > 0 ? w - 1 : 1);
    if (sx > 4) return false;
    return s[sy * 5 + sx] == '1';
}

uint32_t rgb(uint8_t r, uint8_t g, uint8_t b) {
    if (g_screen.vi.bits_per_pixel == 32) return (uint32_t)r << 16 | (uint32_t)g << 8 | b;
    return (uint32_t)(r >> 3) << 11 | (uint32_t)(g >> 3) << 6 | (uint32_t)(b >> 3);
}

}  // namespace

void fb_put_pixel(int x, int y, uint32_t colour, uint8_t* fb) {
    if (fb == nullptr || x < 0 || y < 0 || (uint32_t)x >= g_screen.vi.xres || (uint32_t)y >= g_screen.vi.yres)
        return;
    size_t index = (size_t)x + (size_t)y * g_screen.vi.xres;
    if (g_screen.vi.bits_per_pixel == 32) {
        memcpy(fb + index * 4, &colour, 4);
    } else {
        uint16_t v = (uint16_t)colour;
        memcpy(fb + index * 2, &v, 2);
    }
}

void fb_draw_line(int x0, int y0, int x1, int y1, uint32_t colour, uint8_t* fb) {
    if (y0 == y1) {
        for (int x = x0; x <= x1; ++x) fb_put_pixel(x, y0, colour, fb);
    } else if (x0 == x1) {
        for (int y = y0; y <= y1; ++y) fb_put_pixel(x0, y, colour, fb);
    } else if (x1 > x0) {
        for (int x = x0; x <= x1; ++x) fb_put_pixel(x, y0 + (y1 - y0) * (x - x0) / (x1 - x0), colour, fb);
    }
}

void fb_draw_rect(int x0, int y0, int x1, int y1, uint32_t colour, uint8_t* fb) {
    if (x1 < x0 || y1 < y0) return;
    fb_draw_line(x0, y0, x1, y0, colour, fb);
    fb_draw_line(x0, y1, x1, y1, colour, fb);
    fb_draw_line(x0, y0, x0, y1, colour, fb);
    fb_draw_line(x1, y0, x1, y1, colour, fb);
}

void fb_fill_rect(int x0, int y0, int x1, int y1, uint32_t colour, uint8_t* fb) {
    if (x1 < x0) return;
    for (int y = y0; y <= y1; ++y) fb_draw_line(x0, y, x1, y, colour, fb);
}

void fb_draw_char(unsigned char c, int x, int y, uint32_t colour, uint8_t* fb) {
    int w = glyph_width(c);
    for (int row = 0; row < kFontRows; ++row)
        for (int col = 0; col < w; ++col)
            if (glyph_pixel(c, col, row)) fb_put_pixel(x + col, y - kFontRows + row, colour, fb);
}

int text_width(const char* s) {
    int w = 0;
    for (; *s; ++s) {
        unsigned char c = (unsigned char)*s;
        if (c < 0x20 || c > 0x83) c = '?';
        w += glyph_width(c) - 1;
    }
    return w;
}

void fb_draw_text(const char* s, int x, int y, uint32_t colour, uint8_t* fb) {
    for (; *s; ++s) {
        unsigned char c = (unsigned char)*s;
        if (c < 0x20 || c > 0x83) c = '?';
        int w = glyph_width(c);
        if (x >= 0 && (uint32_t)(x + w - 1) > g_screen.vi.xres) return;
        if (x >= 0) {
            fb_draw_char(c, x, y, colour, fb);
            x += w;
        } else {
            x += w - 1;
        }
    }
}

void fb_update(void) {
    if (g_screen.fb < 0) return;
    // The pan request is repeated a bounded number of times: a driver that keeps refusing
    // it must not hang the update.
    for (int i = 0; i < 100; ++i)
        if (ua_dev_ioctl(g_screen.fb, FBIOPAN_DISPLAY, &g_screen.vi) >= 0) return;
}

void draw_percent(int x, int y, int w, int h, uint32_t frame, uint32_t background, uint32_t fill, int percent,
                  uint8_t* fb) {
    int right = x + w, bottom = y + h;
    fb_draw_rect(x, y, right, bottom, frame, fb);
    fb_fill_rect(x + 1, y + 1, right - 1, bottom - 1, background, fb);
    if (percent > 0) fb_fill_rect(x + 1, y + 1, x + (w - 1) * percent / 100, bottom - 1, fill, fb);
    ua_log("<2>UA/All(%s)  print percent text", "draw_percent");
    char text[10];
    snprintf(text, sizeof text, "%3d %%", percent);
    int tw = text_width(text);
    fb_fill_rect(right - 5 - tw, 263, right, 278, 0, fb);
    fb_draw_text(text, right - 5 - tw, 278, colours().text, fb);
}

int lcd_init(void) {
    char p[4096];
    struct stat st;
    if (stat(ua_path("/dev/tty0", p, sizeof p), &st) == 0) {
        g_screen.console = ua_dev_open("/dev/tty0", O_RDWR | O_SYNC, 0);
        if (g_screen.console < 0) return -1;
        if (ua_dev_ioctl(g_screen.console, KDSETMODE, (void*)(uintptr_t)KD_GRAPHICS) < 0) {
            ua_dev_close(g_screen.console);
            g_screen.console = -1;
            return -1;
        }
    }
    g_screen.fb = ua_dev_open("/dev/graphics/fb0", O_RDWR, 0);
    if (g_screen.fb < 0) {
        printf("cannot open /dev/graphics/fb0, retrying with /dev/fb0\n");
        g_screen.fb = ua_dev_open("/dev/fb0", O_RDWR, 0);
        if (g_screen.fb < 0) {
            ua_log("<2>UA/All(%s)  cannot open /dev/fb0", "lcd_init");
            return -1;
        }
    }
    ua_log("<2>UA/All(%s)  lcd_init", "lcd_init");
    struct fb_var_screeninfo& vi = g_screen.vi;
    if (ua_dev_ioctl(g_screen.fb, FBIOGET_VSCREENINFO, &vi) < 0) {
        ua_log("<2>UA/All(%s)  failed to get fb0 info", "lcd_init");
        return -1;
    }
    ua_log("<2>UA/All(%s)  vi.xres/virtual (%d/%d) vi.yres/virtual(%d/%d), vi.bits_per_pixel(%d)", "lcd_init",
           vi.xres, vi.xres_virtual, vi.yres, vi.yres_virtual, vi.bits_per_pixel);
    fprintf(stderr, "vi.xres/virtual (%d/%d) vi.yres/virtual(%d/%d), vi.bits_per_pixel(%d)", vi.xres,
            vi.xres_virtual, vi.yres, vi.yres_virtual, vi.bits_per_pixel);
    fprintf(stderr, "vi.xres = %d\n", vi.xres);
    fprintf(stderr, "vi.yres = %d\n", vi.yres);
    fprintf(stderr, "vi.xresv = %d\n", vi.xres_virtual);
    fprintf(stderr, "vi.yresv = %d\n", vi.yres_virtual);
    fprintf(stderr, "vi.xoff = %d\n", vi.xoffset);
    fprintf(stderr, "vi.yoff = %d\n", vi.yoffset);
    fprintf(stderr, "vi.bits_per_pixel = %d\n", vi.bits_per_pixel);
    // The layout needs 286 rows and a depth of 16 or 32 bits.
    if (vi.yres < 286 || vi.xres < 80 || (vi.bits_per_pixel != 16 && vi.bits_per_pixel != 32)) {
        ua_log("<2>UA/All(%s)  unusable screen geometry", "lcd_init");
        return -1;
    }
    size_t len = (size_t)vi.xres * vi.yres * vi.bits_per_pixel / 8;
    void* m = ua_dev_mmap(len, g_screen.fb);
    if (m == nullptr) {
        perror("failed to mmap framebuffer");
        ua_log("<2>UA/All(%s)  failed to mmap framebuffer", "lcd_init");
        return -1;
    }
    g_screen.frame = (uint8_t*)m;
    vi.xoffset = 0;
    vi.yoffset = 0;
    if (ua_dev_ioctl(g_screen.fb, FBIOPUT_VSCREENINFO, &vi) < 0) {
        ua_log("<2>UA/All(%s)  fail FBIOPUT_VSCREENINFO info", "lcd_init");
        g_screen.frame = nullptr;
        return -1;
    }
    return 0;
}

int fota_lcd_init(void) {
    ua_log("<2>UA/All(%s)  lcd init", "fota_lcd_init");
    lcd_init();
    ua_log("<2>UA/All(%s)  lcd init clear screen", "fota_lcd_init");
    return 0;
}

static void logo_row(png_structp png, png_infop info, uint32_t row, png_bytep bytes) {
    size_t rowbytes = png_get_rowbytes(png, info);
    unsigned channels = png_get_channels(png, info);
    if (channels < 3) return;
    for (size_t off = 0; off + 2 < rowbytes; off += channels) {
        int x = (int)(off / channels);
        fb_put_pixel(x, (int)row, rgb(bytes[off], bytes[off + 1], bytes[off + 2]), g_screen.frame);
    }
}

typedef void (*png_row_fn)(png_structp, png_infop, uint32_t, png_bytep);

// libpng reports decoding errors by a long jump back here.
int read_png(const char* path, png_bytep* rows, png_row_fn callback) {
    printf("%s(%s, 0x%x)\n", "read_png", path, (unsigned)(uintptr_t)rows);
    char p[4096];
    FILE* f = fopen(ua_path(path, p, sizeof p), "rb");
    if (f == nullptr) {
        perror("read_png");
        return -1;
    }
    unsigned char sig[8];
    if (fread(sig, 1, 8, f) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
        fprintf(stderr, "%s(%s) is not png\n", "read_png", path);
        fclose(f);
        return -2;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        fprintf(stderr, "%s(%s) png_ptr is NULL\n", "read_png", path);
        fclose(f);
        return -1;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        fprintf(stderr, "%s(%s) info_ptr is NULL\n", "read_png", path);
        png_destroy_read_struct(&png, nullptr, nullptr);
        fclose(f);
        return -1;
    }
    png_infop end_info = png_create_info_struct(png);
    if (end_info == nullptr) {
        fprintf(stderr, "%s(%s) end_info is NULL\n", "read_png", path);
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(f);
        return -1;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, &end_info);
        fclose(f);
        return -1;
    }
    png_init_io(png, f);
    png_set_sig_bytes(png, 8);
    // Only 8-bit samples are drawn; the logo's decoded rows must be a sane size.
    png_set_user_limits(png, 4096, 4096);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_bytepp lib_rows = png_get_rows(png, info);
    uint32_t height = png_get_image_height(png, info);
    printf("width:%d, height:%d, rowbytes:%d, num_palette:%d, bit_depth:%d, color_type:%d, channels:%d\n",
           (int)png_get_image_width(png, info), (int)height, (int)png_get_rowbytes(png, info), 0,
           (int)png_get_bit_depth(png, info), (int)png_get_color_type(png, info),
           (int)png_get_channels(png, info));
    if (callback != nullptr && png_get_bit_depth(png, info) == 8)
        for (uint32_t i = 0; i < height; ++i) callback(png, info, i, lib_rows[i]);
    png_destroy_read_struct(&png, &info, &end_info);
    fclose(f);
    return 1;
}

void InitScreen(int mode) {
    if (g_screen.initialised) return;
    g_screen.initialised = true;
    printf("[FOTA] Init Screen\n");
    if (mode == 2) fota_lcd_init();
    if (g_screen.frame == nullptr) return;
    read_png(UA_LOGO_PATH, nullptr, logo_row);
    ua_log("<2>UA/All(%s)  draw_percent", "InitScreen");
    Colours c = colours();
    draw_percent(20, 280, (int)g_screen.vi.xres - 40, 5, c.frame, c.frame, c.fill, gv_percent,
                 g_screen.frame);
    ua_log("<2>UA/All(%s)  update frame buffer", "InitScreen");
    fb_update();
}

uint32_t gui_progress(PartitionContext* ctx, uint32_t percent) {
    int p = (int)percent;
    printf("[FOTA] ++ uPercent(%d%%), gv_delta_count=(%ld)\n [function: %s()]\n", p, (long)gv_delta_count,
           "gui_progress");
    fprintf(stderr, "++ uPercent(%d%%), gv_delta_count=(%ld)\n", p, (long)gv_delta_count);
    int n = gv_delta_count > 0 ? gv_delta_count : 1;
    int overall;
    if (gv_verify_remain != 0)
        overall = 3 * ((n - gv_verify_remain) * 100 / n + p / n) / 10;
    else
        overall = 30 + 7 * ((n - gv_update_remain) * 100 / n + p / n) / 10;
    gv_percent = overall;
    if (gv_show_progress == 0) gv_percent = 0;
    if (g_screen.frame != nullptr) {
        Colours c = colours();
        draw_percent(20, 280, (int)g_screen.vi.xres - 40, 5, c.frame, c.frame, c.fill, gv_percent,
                     g_screen.frame);
        printf("[FOTA] -- Print Percent(%d)\n [function: %s()]\n", gv_percent, "gui_progress");
        fb_update();
    }
    return 0;
}

uint8_t* ua_screen_frame(uint32_t* xres, uint32_t* yres, uint32_t* bpp) {
    if (xres) *xres = g_screen.vi.xres;
    if (yres) *yres = g_screen.vi.yres;
    if (bpp) *bpp = g_screen.vi.bits_per_pixel;
    return g_screen.frame;
}
