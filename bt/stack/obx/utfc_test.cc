// The UTF converters against iconv on well-formed text, and their own rules where text is
// broken or the buffer is short.
#include <gtest/gtest.h>
#include <iconv.h>
#include <string.h>

#include <string>
#include <vector>

#include "utfc.h"

namespace {

typedef std::vector<UINT16> Units;

// iconv's UTF-16 (host order) of a UTF-8 text, without a terminator.
Units iconv_16(const std::string& s) {
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    EXPECT_NE(cd, (iconv_t)-1);
    std::vector<char> out(s.size() * 4 + 4);
    char* in = const_cast<char*>(s.data());
    size_t il = s.size(), ol = out.size();
    char* op = out.data();
    EXPECT_NE(iconv(cd, &in, &il, &op, &ol), (size_t)-1) << s;
    iconv_close(cd);
    Units u;
    for (char* q = out.data(); q < op; q += 2) u.push_back((UINT16)((UINT8)q[0] | ((UINT8)q[1] << 8)));
    return u;
}

std::string iconv_8(const Units& u) {
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    EXPECT_NE(cd, (iconv_t)-1);
    std::vector<char> in;
    for (UINT16 x : u) {
        in.push_back((char)(x & 0xFF));
        in.push_back((char)(x >> 8));
    }
    std::vector<char> out(u.size() * 4 + 4);
    char* ip = in.data();
    size_t il = in.size(), ol = out.size();
    char* op = out.data();
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), (size_t)-1);
    iconv_close(cd);
    return std::string(out.data(), op);
}

const char* kTexts[] = {
    "",
    "plain ascii.txt",
    "caf\xC3\xA9",                           // 2-byte
    "\xE2\x82\xAC 100",                      // 3-byte
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",  // CJK
    "\xF0\x9F\x98\x80 smile",                // 4-byte, surrogate pair
    "\xF4\x8F\xBF\xBD",                      // U+10FFFD, the top of the range
    "\xEF\xBF\xBD\xEE\x80\x80",              // U+FFFD, U+E000 (private use, above the surrogates)
    "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80",      // boundaries of each length
    "mixed \xC3\xBC\xE2\x82\xAC\xF0\x90\x80\x80 end",
};

TEST(Utfc, AgreesWithIconv) {
    for (const char* t : kTexts) {
        Units want = iconv_16(t);
        Units got(strlen(t) + 1);
        UINT16 n = utfc_8_to_16(got.data(), (UINT16)got.size(), (const UINT8*)t);
        ASSERT_EQ(n, want.size() + 1) << t;
        got.resize(n - 1);
        EXPECT_EQ(got, want) << t;
        EXPECT_EQ(iconv_8(want), std::string(t));
        std::vector<UINT8> back(strlen(t) + 1);
        UINT16 b = utfc_16_to_8(back.data(), (UINT16)back.size(), want.data(), (UINT16)want.size());
        EXPECT_EQ(std::string((char*)back.data(), b), std::string(t)) << t;
        EXPECT_EQ(back[b], 0);
    }
}

TEST(Utfc, SixteenToEightRules) {
    UINT8 out[16];
    const Units abc = {'a', 'b', 'c', 'd', 'e', 'f'};
    EXPECT_EQ(utfc_16_to_8(out, 4, abc.data(), 6), 3);
    EXPECT_STREQ((char*)out, "abc");
    struct {
        const char* what;
        Units in;
        std::string out;
    } cases[] = {
        {"high surrogate last stops", {'a', 0xD83D}, "a"},
        {"broken pair drops both", {'a', 0xD83D, 'b', 'c'}, "ac"},
        {"lone low surrogate is encoded", {0xDC00}, "\xED\xB0\x80"},
        {"a 0 unit ends the text", {'a', 0, 'b'}, "a"},
        {"a 3-byte char that does not fit stops", {'a', 'b', 0x20AC}, "ab"},
    };
    for (auto& c : cases) {
        UINT16 n = utfc_16_to_8(out, 5, c.in.data(), (UINT16)c.in.size());
        EXPECT_EQ(std::string((char*)out, n), c.out) << c.what;
        EXPECT_EQ(out[n], 0) << c.what;
    }
    // no room at all: nothing is written
    out[0] = 0x55;
    EXPECT_EQ(utfc_16_to_8(out, 0, abc.data(), 6), 0);
    EXPECT_EQ(out[0], 0x55);
}

TEST(Utfc, EightToSixteenRules) {
    UINT16 u[8];
    // a 4-byte character with one unit left before the limit: no half pair
    EXPECT_EQ(utfc_8_to_16(u, 3, (const UINT8*)"a\xF0\x9F\x98\x80"), 2);
    EXPECT_EQ(u[0], 'a');
    EXPECT_EQ(u[1], 0);
    struct {
        const char* what;
        const char* in;
        Units out;
    } cases[] = {
        {"stray continuation skipped",
         "a\x80"
         "b",
         {'a', 'b'}},
        {"sequence cut by the end stops", "a\xE2\x82", {'a'}},
        {"encoded surrogate dropped", "\xED\xA0\x80z", {'z'}},
        {"above the range dropped", "\xF4\x90\x80\x80z", {'z'}},
    };
    for (auto& c : cases) {
        UINT16 n = utfc_8_to_16(u, 8, (const UINT8*)c.in);
        ASSERT_GE(n, 1) << c.what;
        EXPECT_EQ(Units(u, u + n - 1), c.out) << c.what;
        EXPECT_EQ(u[n - 1], 0) << c.what;
    }
    u[0] = 0x5555;
    EXPECT_EQ(utfc_8_to_16(u, 0, (const UINT8*)"a"), 0);
    EXPECT_EQ(u[0], 0x5555);
}

}  // namespace
