// The imaging headers in OBEX packets: handles as UTF-16 with hostile lengths, descriptors
// and application parameters read back from a packet.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "bip_api.h"
#include "gki_test_env.h"
#include "obx_api.h"

namespace {

class BipHdr : public ::testing::Test {
  protected:
    std::vector<BT_HDR*> owned;
    void SetUp() override {
        GKI_init();
        OBX_Init();
    }
    void TearDown() override {
        for (BT_HDR* p : owned) GKI_freebuf(p);
    }
    BT_HDR* fresh() {
        BT_HDR* p = OBX_HdrInit(0, 660);
        EXPECT_NE(nullptr, p);
        owned.push_back(p);
        return p;
    }
    // the packet as the peer receives it: opcode and length in front of its headers
    BT_HDR* received(BT_HDR* built) {
        const UINT8* h = (const UINT8*)(built + 1) + built->offset;
        UINT16 n = (UINT16)(built->len + 3);
        BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 8 + n));
        owned.push_back(p);
        p->event = 2;
        p->offset = 8;
        p->len = n;
        p->layer_specific = 0;
        UINT8* d = (UINT8*)(p + 1) + 8;
        d[0] = 0x82;
        d[1] = (UINT8)(n >> 8);
        d[2] = (UINT8)n;
        memcpy(d + 3, h, built->len);
        return p;
    }
};

TEST_F(BipHdr, HandleRoundTripAndRefusals) {
    BT_HDR* p = fresh();
    ASSERT_TRUE(bip_add_handle_hdr(p, "1000042"));
    char h[8];
    ASSERT_TRUE(bip_read_handle_hdr(received(p), h));
    EXPECT_STREQ("1000042", h);
    // not seven digits: not written
    BT_HDR* q = fresh();
    UINT16 before = q->len;
    EXPECT_FALSE(bip_add_handle_hdr(q, "12345678"));
    EXPECT_FALSE(bip_add_handle_hdr(q, "12a4567"));
    EXPECT_EQ(before, q->len);
    // none: the terminator alone, read as no handle
    ASSERT_TRUE(bip_add_handle_hdr(q, nullptr));
    EXPECT_FALSE(bip_read_handle_hdr(received(q), h));
    EXPECT_STREQ("", h);
}

TEST_F(BipHdr, HostileHandlesFromAPeer) {
    struct {
        std::vector<UINT16> units;
        bool ok;
    } cases[] = {
        {{'1', '2', '3', '4', '5', '6', '7', 0}, true},
        {{'1', '2', '3', '4', '5', '6', '7'}, true},                     // no terminator
        {{'1', '2', '3', '4', '5', '6', '7', '8', 0}, false},            // eight digits
        {{'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', 0}, false},  // longer still
        {{'1', '2', '3', 0x0660, '5', '6', '7', 0}, false},              // not an ASCII digit
        {{'1', '2', '3', 0}, false},
    };
    for (auto& c : cases) {
        BT_HDR* p = fresh();
        ASSERT_TRUE(OBX_AddUnicodeHdr(p, 0x30, c.units.data(), (UINT16)c.units.size()));
        char h[8];
        EXPECT_EQ(c.ok, (bool)bip_read_handle_hdr(received(p), h)) << c.units.size();
        if (c.ok)
            EXPECT_STREQ("1234567", h);
        else
            EXPECT_STREQ("", h);
    }
}

TEST_F(BipHdr, DescriptorAndParameters) {
    BT_HDR* p = fresh();
    tBIP_IMAGE_DESC d = {};
    strcpy(d.encoding, "JPEG");
    d.pixel = {1280, 960, 0, 0};
    d.size = 1234;
    UINT8 buf[512], *w = buf;
    ASSERT_EQ(BIP_BLD_OK, bip_bld_image_desc(&w, buf + sizeof buf, &d, BIP_DESC_PUT_IMAGE));
    ASSERT_TRUE(bip_add_desc_hdr(p, buf, (UINT16)(w - buf)));
    // parameters in another order, with an unknown tag between them
    UINT8 ap[] = {BIP_APH_PART_OFFSET, 4, 0, 0, 0, 100, 0x77, 1, 9, BIP_APH_PART_LEN, 4, 0, 0, 0, 50};
    ASSERT_TRUE(OBX_AddByteStrHdr(p, 0x4C, ap, sizeof ap));

    p = received(p);
    UINT8* x;
    UINT16 n;
    ASSERT_TRUE(bip_read_desc_hdr(p, &x, &n));
    tBIP_XML_RESULT* r = new tBIP_XML_RESULT;
    tBIP_XP* xp = bip_xp_init(r);
    EXPECT_EQ(BIP_XP_DONE, bip_xp_parse(xp, x, n, TRUE));
    bip_xp_free(xp);
    EXPECT_STREQ("JPEG", r->desc.encoding);
    EXPECT_EQ(1234u, r->desc.size);
    EXPECT_EQ(960, r->desc.pixel.h1);
    delete r;

    const UINT8 tags[] = {BIP_APH_PART_LEN, BIP_APH_PART_OFFSET};
    const UINT8* v[2];
    ASSERT_EQ(2, bip_read_aparams(p, tags, 2, v));
    EXPECT_EQ(50, v[0][3]);
    EXPECT_EQ(100, v[1][3]);
    EXPECT_EQ(0, bip_read_aparams(received(fresh()), tags, 2, v));
    EXPECT_EQ(nullptr, v[0]);
}

}  // namespace
