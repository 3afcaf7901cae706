/*
 * Pins the formatter's exact output, including the points where it departs from C's printf. The
 * two table tests go through F, which formats into a stack buffer and checks the returned count
 * against the text. The bounds test calls the public functions directly, because a result that
 * fills its buffer has no NUL and must be compared by length.
 */
#include "zrutl_str_format.h"

#include <gtest/gtest.h>
#include <math.h>

#include <string>

namespace {

std::string F(const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = zrutl_vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // strlen needs the NUL, so a case's text has to stay below 256 characters.
    EXPECT_EQ((size_t)n, strlen(buf));
    return std::string(buf, (size_t)n);
}

// Note the sign's place: "%+5d" of 42 puts the plus first and pads after it, giving "+  42".
// Precision adds no zeros to integers, so "%.2X" of 10 is "A", and %c ignores its width.
TEST(ZrutlStrFormat, IntegersAndStrings) {
    struct Case {
        std::string got, want;
    } cases[] = {
        {F("%.2X", 10), "A"},
        {F("%+5d", 42), "+  42"},
        {F("%5d", 42), "   42"},
        {F("%5d", -42), "-  42"},
        {F("%05d", -42), "-0042"},
        {F("%-5d|", 42), "42   |"},
        {F("% d", 7), " 7"},
        {F("%u", 4294967295u), "4294967295"},
        {F("%d", (int)0x80000000), "-2147483648"},
        {F("%o %#o %#o", 8, 8, 0), "10 010 0"},
        {F("%x %#x %#X", 255, 255, 255), "ff 0xff 0XFF"},
        {F("%ld", 123456L), "123456"},
        {F("%hd %Lu", 5, 6u), "5 6"},
        {F("%*d|%-*d|", 4, 1, 3, 2), "   1|2  |"},
        {F("%*d|", -3, 1), "1  |"},
        {F("%'d", 1000), "1000"},
        {F("%5c|", 'a'), "a|"},
        {F("%.3s", "abcdef"), "abc"},
        {F("%5.2s|", "abc"), "  |"},
        {F("%-5.2s|", "abc"), "ab|"},
        {F("%5s|", "ab"), "   ab|"},
        {F("%-5s|", "ab"), "ab   |"},
        {F("100%%"), "100%"},
    };
    for (auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Exponents have at least three digits. Ties round away from zero: "%.0f" of 2.5 gives "3".
// Precision is capped, so "%.20f" prints fewer than twenty decimals.
TEST(ZrutlStrFormat, FloatingPoint) {
    struct Case {
        std::string got, want;
    } cases[] = {
        {F("%g", 0.00025), "2.5e-004"},
        {F("%g", 123456.0), "123456"},
        {F("%g", 1234567.0), "1.23457e+006"},
        {F("%g", 1.0), "1"},
        {F("%g", 0.5), "0.5"},
        {F("%G", 1e-10), "1E-010"},
        {F("%f", 1e18), "-[%f -> %g as number too big!]-1e+018"},
        {F("%e", 1.5), "1.500000e+000"},
        {F("%E", -1.5), "-1.500000E+000"},
        {F("%e", 0.0), "0.000000e+000"},
        {F("%.2e", 9.999), "1.00e+001"},
        {F("%e", 1e-300), "1.000000e-300"},
        {F("%f", 1.5), "1.500000"},
        {F("%.2f", 2.5), "2.50"},
        {F("%.3f", 0.0625), "0.063"},
        {F("%.0f", 2.5), "3"},
        {F("%.1f", 0.96), "1.0"},
        {F("%.2f", -3.14159), "-3.14"},
        {F("%+.1f", 3.0), "+3.0"},
        {F("%8.2f|", 3.14159), "    3.14|"},
        {F("%08.2f|", -3.14159), "-0003.14|"},
        {F("%-8.2f|", 3.14159), "3.14    |"},
        {F("%.20f", 0.5), "0.50000000000000000"},
        {F("%.0f", 12345678901.0), "12345678901"},
        {F("%f", 1000000000.25), "1000000000.250000"},
        {F("%f", NAN), "0.NaN"},
        {F("%5f", -INFINITY), "1.!FINITE"},
        {F("%12e|", 1.5), "1.500000e+000|"},
        {F("%15e|", 1.5), "  1.500000e+000|"},
    };
    for (auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Text before the bad directive is kept and everything after it is dropped: neither "b" nor the 1
// appears in the first result.
TEST(ZrutlStrFormat, UnsupportedConversionEndsTheText) {
    EXPECT_EQ(F("a%pb%d", (void*)nullptr, 1), "a***Unsupported format***:'%p'\n");
    EXPECT_EQ(F("%lld", 1LL), "***Unsupported format***:'%lld'\n");
    EXPECT_EQ(F("%-5n x"), "***Unsupported format***:'%-5n'\n");
    // Cut: the last character becomes the NUL.
    char buf[10];
    int n = zrutl_snprintf(buf, sizeof buf, "%p", (void*)nullptr);
    EXPECT_EQ(n, 9);
    EXPECT_STREQ(buf, "***Unsupp");
}

TEST(ZrutlStrFormat, BufferBounds) {
    char buf[8];
    // The fill makes a write past the given size visible.
    memset(buf, 'x', sizeof buf);
    // Exactly size characters: no NUL, result = size.
    EXPECT_EQ(zrutl_snprintf(buf, 5, "abcde"), 5);
    // Index 5 still holds 'x', so no NUL was written after the five characters.
    EXPECT_EQ(std::string(buf, 6), "abcdex");
    EXPECT_EQ(zrutl_snprintf(buf, 4, "%d", 123456), 4);
    EXPECT_EQ(std::string(buf, 4), "1234");
    EXPECT_EQ(zrutl_snprintf(buf, 8, "%s", "ab"), 2);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(zrutl_snprintf(nullptr, 8, "x"), 0);
    EXPECT_EQ(zrutl_snprintf(buf, 0, "x"), 0);
    EXPECT_EQ(zrutl_snprintf(buf, 8, nullptr), 0);
    char big[32];
    // zrutl_sprintf takes no size, so the caller must provide enough room.
    EXPECT_EQ(zrutl_sprintf(big, "%d-%s", 7, "z"), 3);
    EXPECT_STREQ(big, "7-z");
}

}  // namespace
