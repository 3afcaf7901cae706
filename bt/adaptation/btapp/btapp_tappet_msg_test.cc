// The card exchange's reports as the framework reads them: lengths, kinds, the stored path
// with exactly one "/", and the display name in UTF-16.
#include "btapp_tappet_msg.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

UINT32 le32(const UINT8* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((UINT32)p[3] << 24);
}

int nonzero(const UINT8* p, size_t from, size_t to) {
    int n = 0;
    for (size_t i = from; i < to; i++) n += p[i] != 0;
    return n;
}

TEST(TappetMsg, DisplayNameInUtf16) {
    UINT8 d[64];
    ASSERT_EQ(18, btapp_tappet_app_data(d, sizeof d));
    const UINT8 want[] = {'B', 0, 'T', 0, ' ', 0, 'T', 0, 'a', 0, 'p', 0, 'p', 0, 'e', 0, 't', 0};
    EXPECT_EQ(0, memcmp(want, d, sizeof want));
    EXPECT_EQ(0, btapp_tappet_app_data(d, 10));  // no room: nothing
}

TEST(TappetMsg, ReceivedPathHasOneSlash) {
    struct {
        const char* folder;
        const char* name;
        const char* path;
    } cases[] = {
        {"/sdcard/bluetooth", "card.vcf", "/sdcard/bluetooth/card.vcf"},
        {"/sdcard/bluetooth/", "card.vcf", "/sdcard/bluetooth/card.vcf"},
    };
    for (auto& c : cases) {
        UINT8 m[BTAPP_TAPPET_TXRX_LONG];
        ASSERT_EQ(266, btapp_tappet_build_received(c.folder, c.name, m));
        EXPECT_EQ(BTAPP_TAPPET_RECEIVED, m[8]);
        EXPECT_EQ('c', m[9]);
        EXPECT_STREQ(c.path, (const char*)m + 10) << c.folder;
        EXPECT_EQ(0, nonzero(m, 0, 8));
        EXPECT_EQ(0, nonzero(m, 10 + strlen(c.path), sizeof m));
    }
    // a path past the field is cut at 255 characters with its terminator
    std::string folder(300, 'f');
    UINT8 m[BTAPP_TAPPET_TXRX_LONG];
    btapp_tappet_build_received(folder.c_str(), "x", m);
    EXPECT_EQ(255u, strnlen((const char*)m + 10, 256));
}

TEST(TappetMsg, ProgressAndShortKinds) {
    UINT8 m[BTAPP_TAPPET_TXRX_LONG];
    ASSERT_EQ(266, btapp_tappet_build_progress(BTAPP_TAPPET_RX_PROGRESS, 0xFFFF, 300000, m));
    EXPECT_EQ(0xFFFFu, le32(m));
    EXPECT_EQ(300000u, le32(m + 4));
    EXPECT_EQ(1, m[8]);
    EXPECT_EQ(0, nonzero(m, 9, sizeof m));
    UINT8 s[BTAPP_TAPPET_TXRX_SHORT];
    ASSERT_EQ(11, btapp_tappet_build_short(BTAPP_TAPPET_PUSHED, 3, s));
    EXPECT_EQ(2, s[8]);
    EXPECT_EQ(3, s[9]);
    EXPECT_EQ(0, nonzero(s, 0, 8));
}

TEST(TappetMsg, ConnectedCarriesAddressAndName) {
    const BD_ADDR a = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
    UINT8 m[BTAPP_TAPPET_CONNECTED_LEN];
    std::string longname(300, 'n');
    btapp_tappet_build_connected(a, longname.c_str(), m);
    EXPECT_EQ(0, memcmp(a, m, 6));
    EXPECT_EQ(247u, strnlen((const char*)m + 6, 248));  // the last byte stays the terminator
    btapp_tappet_build_connected(a, "phone B", m);
    EXPECT_STREQ("phone B", (const char*)m + 6);
}

}  // namespace
