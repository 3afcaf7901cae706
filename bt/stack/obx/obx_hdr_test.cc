// Building and reading OBEX packets: sizes, every header class, the walk over received
// packets and what it refuses to read.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gki_test_env.h"
#include "obx_int.h"

namespace {

// Checks the OBEX header builders and readers against hand-written bytes, using real GKI buffers.
// The ObxHdr fixture starts GKI and OBEX for each test, hands out packets to fill with fresh() and
// packets that look received with rx(), and frees them at teardown. Building tests call the
// OBX_Add functions and compare bytes(); reading tests usually wrap raw headers with put(), pass
// them to rx() and query the result. Several tests also set fields of obx_cb directly, such as
// MTUs and the trace level.
typedef std::vector<UINT8> Bytes;

class ObxHdr : public ::testing::Test {
  protected:
    // Buffers listed here are freed in TearDown, so a test must not free them itself. One obtained
    // directly from OBX_HdrInit or obx_dup_pkt has to be added by hand.
    std::vector<BT_HDR*> owned;
    void SetUp() override {
        GKI_init();
        OBX_Init();
    }
    void TearDown() override {
        for (BT_HDR* p : owned) GKI_freebuf(p);
    }
    // Uses handle 0, which belongs to no client, so the packet has the room of the smallest MTU.
    // EXPECT_NE is used because gtest's ASSERT macros cannot leave a function that returns a
    // value.
    BT_HDR* fresh(UINT16 want = 660) {
        BT_HDR* p = OBX_HdrInit(0, want);
        EXPECT_NE(p, nullptr);
        owned.push_back(p);
        return p;
    }
    // A received packet of the given kind whose bytes are exactly these.
    BT_HDR* rx(UINT16 kind, const Bytes& b) {
        BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 8 + b.size()));
        owned.push_back(p);
        p->event = kind;
        // The packet starts 8 bytes behind the BT_HDR, not directly after it, so a reader that
        // forgets to add offset fails these tests.
        p->offset = 8;
        p->len = (UINT16)b.size();
        p->layer_specific = 0;
        memcpy((UINT8*)(p + 1) + 8, b.data(), b.size());
        return p;
    }
    static Bytes bytes(BT_HDR* p) {
        const UINT8* d = (const UINT8*)(p + 1) + p->offset;
        return Bytes(d, d + p->len);
    }
    // An ordinary request (Put) around the given headers, its length written in.
    static Bytes put(const Bytes& hdrs) {
        // The length field counts the opcode and itself as well: the headers {0x97, 1} become 82
        // 00 05 97 01.
        size_t n = hdrs.size() + 3;
        Bytes b(n);
        b[0] = 0x82;
        b[1] = (UINT8)(n >> 8);
        b[2] = (UINT8)n;
        std::copy(hdrs.begin(), hdrs.end(), b.begin() + 3);
        return b;
    }
};

TEST_F(ObxHdr, SizesFollowTheMtuAndThePool) {
    // handle 0: MTU 255; 660 wanted: packet size 296, room 220
    BT_HDR* p = fresh(660);
    EXPECT_GE(GKI_get_buf_size(p), 296);
    // The room is the MTU less 35: 255 - 35 = 220. The larger MTUs below follow the same sum.
    EXPECT_EQ(p->layer_specific, 220);
    EXPECT_EQ(p->offset, 33);
    EXPECT_EQ(p->len, 0);
    EXPECT_EQ(p->event, 0);

    // a client block with a large peer MTU takes the large pool; with it empty, 1712 bytes
    obx_cb.client[0].ll_cb.handle = 0x81;
    obx_cb.client[0].ll_cb.tx_mtu = 49111;
    obx_cb.client[0].ll_cb.rx_mtu = 300;
    BT_HDR* big = OBX_HdrInit(0x81, 0xC000);
    ASSERT_NE(big, nullptr);
    owned.push_back(big);
    EXPECT_EQ(GKI_get_buf_size(big), 49152);
    EXPECT_EQ(big->layer_specific, 49111 - 35);
    std::vector<void*> drained;
    // Holding all the buffers of this pool forces the next OBX_HdrInit to fall back to a smaller
    // one. They are given back further down, before the test ends.
    void* q;
    while ((q = GKI_getpoolbuf(GKI_POOL_ID_4)) != nullptr) drained.push_back(q);
    BT_HDR* fb = OBX_HdrInit(0x81, 0xC000);
    ASSERT_NE(fb, nullptr);
    owned.push_back(fb);
    UINT16 bs = GKI_get_buf_size(fb);
    EXPECT_GE(bs, 1712);
    EXPECT_LT(bs, 49152);
    // the room keeps the reserved fixed fields inside the buffer
    EXPECT_LE(33 + 7 + fb->layer_specific, bs - 8);
    for (void* d : drained) GKI_freebuf(d);

    // the receive MTU through bit 6, never below 255
    BT_HDR* r = OBX_HdrInit(0x81 | 0x40, 660);
    ASSERT_NE(r, nullptr);
    owned.push_back(r);
    // Handle 0x81 | 0x40 is 0xC1: still client 0, but measured by rx_mtu, so the room is 300 - 35
    // = 265 instead of 49076.
    EXPECT_EQ(r->layer_specific, 300 - 35);
    EXPECT_EQ(OBX_HandleToMtu(0x82), 255);  // unknown client
    obx_cb.client[0].ll_cb.tx_mtu = 100;
    // The stored MTU of 100 is raised to the floor of 255.
    EXPECT_EQ(OBX_HandleToMtu(0x81), 255);

    // a wanted size below 8 does not wrap into the largest packet
    BT_HDR* tiny = OBX_HdrInit(0x81, 3);
    ASSERT_NE(tiny, nullptr);
    owned.push_back(tiny);
    EXPECT_LT(GKI_get_buf_size(tiny), 288);
}

TEST_F(ObxHdr, EveryClassIsWrittenAsOnTheAir) {
    BT_HDR* p = fresh();
    const UINT16 units[] = {'a', 0x20AC, 0};
    const UINT8 who[] = {1, 2, 3};
    tOBX_TLV_ITEM items[2] = {{1, 2, (UINT8*)"xy"}, {7, 0, nullptr}};
    ASSERT_TRUE(OBX_Add1ByteHdr(p, OBX_HI_SRM, 1));
    ASSERT_TRUE(OBX_Add4ByteHdr(p, OBX_HI_CONN_ID, 0x01020304));
    ASSERT_TRUE(OBX_AddUnicodeHdr(p, OBX_HI_NAME, units, 3));
    ASSERT_TRUE(OBX_AddWhoHdr(p, who, 3));
    ASSERT_TRUE(OBX_AddTypeHdr(p, "x/y"));
    ASSERT_TRUE(OBX_AddAppParamHdr(p, items, 2));
    ASSERT_TRUE(OBX_AddPermissionHdr(p, 7, 5, 1));
    ASSERT_TRUE(OBX_AddBodyHdr(p, who, 2, TRUE));
    // The top two bits of an id choose the layout: 0x00 is Unicode, 0x40 a byte string, 0x80 one
    // byte and 0xC0 four bytes. The first two carry a length that includes its own three bytes:
    // the name is 3 units * 2 + 3 = 9, the type is "x/y" with its terminator + 3 = 7, and the two
    // triplets are 4 + 2 + 3 = 9.
    Bytes want = {0x97, 1, 0xCB, 1,   2, 3, 4,    0x01, 0, 9,   0,   'a',  0x20, 0xAC, 0, 0,
                  0x4A, 0, 6,    1,   2, 3, 0x42, 0,    7, 'x', '/', 'y',  0,    0x4C, 0, 9,
                  1,    2, 'x',  'y', 7, 0, 0xD6, 0,    7, 5,   1,   0x49, 0,    5,    1, 2};
    EXPECT_EQ(bytes(p), want);
    // The eight headers take 48 bytes, so 220 - 48 = 172 bytes of room remain.
    EXPECT_EQ(p->layer_specific, 220 - want.size());
}

TEST_F(ObxHdr, WrongClassOrNoRoomLeavesThePacketAlone) {
    BT_HDR* p = fresh();
    struct {
        const char* what;
        bool ok;
    } cases[] = {
        {"1-byte id 0x48", OBX_Add1ByteHdr(p, 0x48, 1) != 0},
        {"4-byte id 0x97", OBX_Add4ByteHdr(p, 0x97, 1) != 0},
        {"byte string id 0xCB", OBX_AddByteStrHdr(p, 0xCB, (const UINT8*)"a", 1) != 0},
        {"unicode id 0x42", OBX_AddUnicodeHdr(p, 0x42, nullptr, 0) != 0},
        {"triplet id 0x01", OBX_AddTriplet(p, 0x01, nullptr, 0) != 0},
        {"null packet", OBX_Add1ByteHdr(nullptr, 0x97, 1) != 0},
    };
    // The calls already ran while the table was being initialised; the loop only reports their
    // results. Those with a packet all used p, so the single length check after the loop covers
    // them.
    for (auto& c : cases) EXPECT_FALSE(c.ok) << c.what;
    EXPECT_EQ(p->len, 0);
    Bytes big(218);
    EXPECT_FALSE(OBX_AddBodyHdr(p, big.data(), 218, FALSE));  // 221 > 220
    EXPECT_EQ(p->len, 0);
    EXPECT_TRUE(OBX_AddBodyHdr(p, big.data(), 217, FALSE));
    // 217 bytes and the 3-byte header fill the room of 220 exactly, which is why even a one-byte
    // header is refused next.
    EXPECT_EQ(p->layer_specific, 0);
    EXPECT_FALSE(OBX_Add1ByteHdr(p, 0x97, 1));
    // triplets whose sizes would wrap 16 bits are refused
    std::vector<tOBX_TLV_ITEM> many(255, tOBX_TLV_ITEM{1, 255, big.data()});
    BT_HDR* q = fresh();
    // Each item needs 2 + 255 bytes, so the header would be 255 * 257 + 3 = 65538, which is 2 in
    // 16 bits. The refusal has to come before any copying, since the items claim 255 bytes of a
    // 218-byte buffer.
    EXPECT_FALSE(OBX_AddTriplet(q, 0x4C, many.data(), 255));
    EXPECT_EQ(q->len, 0);
}

TEST_F(ObxHdr, TargetGoesFirstOrAfterTheSequenceNumber) {
    gki_test::LogCapture logs;
    // Level 1 lets OBX_TRACE_ERROR through and keeps the warnings and lower levels out.
    obx_cb.trace_level = 1;
    BT_HDR* p = fresh();
    ASSERT_TRUE(OBX_Add1ByteHdr(p, OBX_HI_SESSION_SN, 4));
    // A session sequence number is the one header this test allows ahead of the target; the SRM
    // header in q makes the same call fail.
    EXPECT_TRUE(OBX_AddTargetHdr(p, (const UINT8*)"0123456789abcdef", 16));
    BT_HDR* q = fresh();
    ASSERT_TRUE(OBX_Add1ByteHdr(q, OBX_HI_SRM, 1));
    EXPECT_FALSE(OBX_AddTargetHdr(q, (const UINT8*)"t", 1));
    EXPECT_TRUE(logs.has("Target header must be the first:2"));
    EXPECT_EQ(q->len, 2);
}

TEST_F(ObxHdr, BodyInPlace) {
    struct {
        UINT16 want;
        UINT16 got;
    } cases[] = {{0, 217}, {218, 217}, {219, 217}, {216, 216}, {5, 5}};
    for (auto& c : cases) {
        BT_HDR* p = fresh();
        UINT16 n = c.want;
        UINT8* d = OBX_AddBodyStart(p, &n);
        ASSERT_NE(d, nullptr);
        // A wanted size of 0 asks for all there is: 220 - 3 = 217. Larger requests are cut to
        // that, smaller ones are kept.
        EXPECT_EQ(n, c.got) << c.want;
        EXPECT_EQ(d, (UINT8*)(p + 1) + p->offset + 3);
        memset(d, 0x5A, n);
        // The pointer from OBX_AddBodyStart leaves three bytes free before the data; this call
        // fills in the id and length there and adds to the packet length. The case of 5 is the one
        // closed as End of Body.
        ASSERT_TRUE(OBX_AddBodyEnd(p, d, n, c.want == 5));
        Bytes b = bytes(p);
        ASSERT_EQ(b.size(), (size_t)n + 3);
        EXPECT_EQ(b[0], c.want == 5 ? 0x49 : 0x48);
        EXPECT_EQ((b[1] << 8) | b[2], n + 3);
    }
    // an empty End of Body, then nothing more fits than the room
    BT_HDR* p = fresh();
    ASSERT_TRUE(OBX_AddBodyEnd(p, nullptr, 0, TRUE));
    EXPECT_EQ(bytes(p), (Bytes{0x49, 0, 3}));
    // The empty header used 3 bytes, leaving 217, while this body would need 218 + 3 = 221.
    EXPECT_FALSE(OBX_AddBodyEnd(p, nullptr, 218, FALSE));
}

TEST_F(ObxHdr, Utf8HeadersRoundTrip) {
    BT_HDR* p = fresh();
    ASSERT_TRUE(OBX_AddUtf8NameHdr(p, ""));
    // An empty name still carries its terminator, 3 + 2 = 5 bytes, whereas a null name gives a
    // bare header of 3 bytes.
    EXPECT_EQ(bytes(p), (Bytes{0x01, 0, 5, 0, 0}));
    BT_HDR* n = fresh();
    ASSERT_TRUE(OBX_AddUtf8NameHdr(n, nullptr));
    EXPECT_EQ(bytes(n), (Bytes{0x01, 0, 3}));
    EXPECT_FALSE(OBX_AddUtf8DescrHdr(n, nullptr));

    BT_HDR* q = fresh();
    // In UTF-16 the last character before ".txt" takes a surrogate pair, so the name is 13 units
    // and a terminator. A hex escape runs on while hex digits follow, so a letter from a to f must
    // not come directly after one.
    const char* name = "r\xC3\xA9sum\xC3\xA9 \xF0\x9F\x98\x80.txt";
    ASSERT_TRUE(OBX_AddUtf8NameHdr(q, name));
    ASSERT_TRUE(OBX_AddUtf8DescrHdr(q, "d"));
    Bytes b = put(bytes(q));
    BT_HDR* r = rx(4, b);
    UINT8 out[64];
    ASSERT_TRUE(OBX_ReadUtf8NameHdr(r, out, sizeof(out)));
    EXPECT_STREQ((char*)out, name);
    ASSERT_TRUE(OBX_ReadUtf8DescrHdr(r, out, sizeof(out)));
    EXPECT_STREQ((char*)out, "d");
    EXPECT_FALSE(OBX_ReadUtf8DestNameHdr(r, out, sizeof(out)));
    // a short buffer cuts at a whole character
    ASSERT_TRUE(OBX_ReadUtf8NameHdr(r, out, 3));
    // The second character needs two bytes, and 1 + 2 + terminator is 4, one more than the buffer
    // of 3 holds.
    EXPECT_STREQ((char*)out, "r");
}

TEST_F(ObxHdr, WalkFindsHeadersByKind) {
    // Connect request: headers start at 7
    Bytes c = {0x80, 0, 12, 0x10, 0, 0x10, 0, 0xCB, 0, 0, 0, 9};
    BT_HDR* p = rx(1, c);
    UINT32 v = 0;
    EXPECT_TRUE(OBX_Read4ByteHdr(p, OBX_HI_CONN_ID, &v));
    EXPECT_EQ(v, 9u);
    // the same bytes as a kind-3 packet: the fixed fields read as a bogus header
    p->event = 3;
    // With kind 3 the walk starts at byte 3 and reads 10 00 10: a Unicode header of length 16,
    // with only 9 bytes left. The walk ends before it gets to 0xCB.
    EXPECT_FALSE(OBX_Read4ByteHdr(p, OBX_HI_CONN_ID, &v));
    // SetPath: headers start at 5
    BT_HDR* s = rx(6, {0x85, 0, 7, 2, 0, 0x97, 1});
    UINT8 b = 0;
    EXPECT_TRUE(OBX_Read1ByteHdr(s, OBX_HI_SRM, &b));
    EXPECT_EQ(b, 1);
    // kinds 0 and 16 hold no findable header, though kind 0 is counted
    BT_HDR* k0 = rx(0, {0x97, 1, 0x93, 2});
    EXPECT_EQ(OBX_CheckHdr(k0, 0x97), nullptr);
    // For kind 0 counting starts at the first byte, so the four bytes are two one-byte headers.
    // The second argument may be null when the number of body headers is not wanted.
    EXPECT_EQ(OBX_ReadNumHdrs(k0, nullptr), 2);
    BT_HDR* k16 = rx(16, put({0x97, 1}));
    // 16 is one above OBX_KIND_MAX.
    EXPECT_EQ(OBX_CheckHdr(k16, 0x97), nullptr);
}

TEST_F(ObxHdr, Readers) {
    Bytes h = {0x4C, 0, 7,  1,   2,   'a', 'b',                        // app params #1
               0x4C, 0, 6,  2,   1,   'c',                             // app params #2, adjacent
               0x97, 1,                                                //
               0x4C, 0, 6,  3,   1,   'd',                             // app params #3, not adjacent
               0x48, 0, 5,  'x', 'y',                                  // body
               0x49, 0, 3,                                             // end of body
               0xC3, 0, 0,  1,   0,                                    // length
               0x94, 3,                                                // action id above 2
               0xD6, 0, 7,  5,   1,                                    // permissions
               0x42, 0, 6,  't', '/', 0,                               // type
               0x4D, 0, 12, 1,   1,   1,   2,   4, 0, 'r', 'e', 'a'};  // challenge
    BT_HDR* p = rx(4, put(h));
    UINT8* d = nullptr;
    UINT16 l = 0;
    // The last argument is an index into a run of adjacent headers with the same id. Index 1 is
    // the second header, 6 - 3 = 3 bytes of value; index 2 fails because the 0x97 header breaks
    // the run.
    ASSERT_TRUE(OBX_ReadByteStrHdr(p, 0x4C, &d, &l, 1));
    EXPECT_EQ(l, 3);
    EXPECT_EQ(d[2], 'c');
    EXPECT_FALSE(OBX_ReadByteStrHdr(p, 0x4C, &d, &l, 2));
    EXPECT_FALSE(OBX_ReadByteStrHdr(p, 0x4C, &d, &l, 0xFF));
    l = 9;
    EXPECT_FALSE(OBX_ReadByteStrHdr(p, 0x4A, &d, &l, 0));
    // A miss clears the length, so the 9 set before the call does not survive.
    EXPECT_EQ(l, 0);
    BOOLEAN end = TRUE;
    // The body comes back with end cleared even though an empty End of Body follows. The result is
    // 2 here and 1 for a lone empty End of Body, so it says more than found or not found.
    EXPECT_EQ(OBX_ReadBodyHdr(p, &d, &l, &end), 2);
    EXPECT_FALSE(end);
    EXPECT_EQ(l, 2);
    UINT32 len = 0;
    EXPECT_TRUE(OBX_ReadLengthHdr(p, &len));
    EXPECT_EQ(len, 256u);
    UINT8 a = 0;
    EXPECT_FALSE(OBX_ReadActionIdHdr(p, &a));
    UINT8 u, g, o;
    ASSERT_TRUE(OBX_ReadPermissionHdr(p, &u, &g, &o));
    EXPECT_EQ(u * 100 + g * 10 + o, 751);
    ASSERT_TRUE(OBX_ReadTypeHdr(p, &d, &l));
    // The length of 3 includes the terminator sent with the type, hence the string built with an
    // explicit size.
    EXPECT_EQ(std::string((char*)d, l), std::string("t/\0", 3));
    UINT8 tag = 0, tl = 0;
    ASSERT_TRUE(OBX_ReadAppParamHdr(p, &tag, &d, &tl, 0));
    EXPECT_EQ(tag, 1);
    EXPECT_EQ(tl, 2);
    // The index counts triplets inside the first header, which holds one; the next 0x4C header is
    // not consulted.
    EXPECT_FALSE(OBX_ReadAppParamHdr(p, &tag, &d, &tl, 1));
    UINT8 cs = 9, rl = 0, opt = 0;
    ASSERT_TRUE(OBX_ReadChallenge(p, &cs, &d, &rl, &opt));
    EXPECT_EQ(opt, 1);
    EXPECT_EQ(cs, 0);
    // Triplet 2 has 4 bytes: the first is the character set, 0, and the other three are the realm.
    EXPECT_EQ(std::string((char*)d, rl), "rea");
    UINT8 nb = 0;
    EXPECT_EQ(OBX_ReadNumHdrs(p, &nb), 11);
    EXPECT_EQ(nb, 2);
    EXPECT_EQ(OBX_ReadHdrLen(p, 0x42), 6);
    EXPECT_EQ(OBX_ReadHdrLen(p, 0x4A), 0xFFFF);
    UINT8* first = OBX_CheckHdr(p, 0x4C);
    UINT8* third = OBX_CheckNext(p, first + 1, 0x4C);
    ASSERT_NE(third, nullptr);
    // The search starts inside the first header and stops at the next one with this id. That is
    // the second header, 7 bytes on, the full length of the first.
    EXPECT_EQ(third - first, 7);

    // only an empty End of Body
    BT_HDR* e = rx(4, put({0x49, 0, 3}));
    EXPECT_EQ(OBX_ReadBodyHdr(e, &d, &l, &end), 1);
    EXPECT_TRUE(end);
    EXPECT_EQ(l, 0);
}

TEST_F(ObxHdr, AuthParamsFindTheUserIdAndTheCounterChallenge) {
    Bytes h = {0x4E, 0, 26, 1, 3, 'b', 'o', 'b', 0, 16};
    for (int i = 0; i < 16; i++) h.push_back((UINT8)i);
    Bytes c = {0x4D, 0, 24, 0, 16};
    for (int i = 0; i < 16; i++) c.push_back('0');
    c.insert(c.end(), {1, 1, 3});
    h.insert(h.end(), c.begin(), c.end());
    BT_HDR* p = rx(1, [&] {
        Bytes b = {0x80, 0, 0, 0x10, 0, 0x01, 0};
        b.insert(b.end(), h.begin(), h.end());
        // The packet is 7 + 26 + 24 = 57 bytes, so the low length byte is enough.
        b[2] = (UINT8)b.size();
        return b;
    }());
    UINT8* uid = nullptr;
    UINT8 ul = 0, opt = 0;
    BOOLEAN ch = FALSE;
    // The user id is triplet 1 of the 0x4E header, while ch and opt come from the 0x4D header that
    // follows it.
    ASSERT_TRUE(OBX_ReadAuthParams(p, &uid, &ul, &ch, &opt));
    EXPECT_EQ(std::string((char*)uid, ul), "bob");
    EXPECT_TRUE(ch);
    EXPECT_EQ(opt, 3);
}

TEST_F(ObxHdr, Triplets) {
    tOBX_TLV_ITEM it[4];
    struct {
        const char* what;
        Bytes hdrs;
        UINT8 cap;
        bool ok;
        UINT8 count;
    } cases[] = {
        {"absent", {0x97, 1}, 4, false, 0},
        {"empty value", {0x52, 0, 3}, 4, true, 0},
        {"capacity 0", {0x52, 0, 6, 1, 1, 9}, 0, true, 0},
        {"two items", {0x52, 0, 10, 1, 1, 9, 2, 2, 8, 8}, 4, true, 2},
        {"capacity cuts", {0x52, 0, 10, 1, 1, 9, 2, 2, 8, 8}, 1, true, 1},
        {"item past the header is dropped", {0x52, 0, 9, 1, 1, 9, 2, 5, 8}, 4, true, 1},
        {"lone tag byte", {0x52, 0, 7, 1, 1, 9, 2}, 4, true, 1},
    };
    for (auto& c : cases) {
        BT_HDR* p = rx(4, put(c.hdrs));
        UINT8 n = c.cap;
        EXPECT_EQ(OBX_ReadTriplet(p, 0x52, it, &n) != 0, c.ok) << c.what;
        // The count goes in as capacity and comes out as items found. An incomplete item is
        // dropped without failing the call: in 02 05 08 the item claims 5 bytes and has 1, so only
        // the item before it counts.
        EXPECT_EQ(n, c.count) << c.what;
        const UINT8* end = (const UINT8*)(p + 1) + p->offset + p->len;
        for (UINT8 i = 0; i < n; i++) EXPECT_LE(it[i].p_data + it[i].len, end) << c.what;
    }
}

TEST_F(ObxHdr, BrokenLengthsEndTheWalk) {
    struct {
        const char* what;
        Bytes hdrs;
        UINT8 found;  // headers the walk sees
        bool body;
    } cases[] = {
        {"length 0 after a good header", {0x97, 1, 0x48, 0, 0, 0x93, 1}, 1, false},
        {"length 2 on a byte string", {0x48, 0, 2, 0x93, 1}, 0, false},
        {"runs past the packet", {0x97, 1, 0x48, 0, 40, 'a'}, 1, false},
        {"exactly to the end", {0x97, 1, 0x48, 0, 4, 'a'}, 2, true},
        {"cut 4-byte header", {0x97, 1, 0xCB, 0, 0}, 1, false},
        {"cut length field", {0x97, 1, 0x48, 0}, 1, false},
    };
    for (auto& c : cases) {
        BT_HDR* p = rx(4, put(c.hdrs));
        // A byte string is at least 3 bytes long, so lengths 0 and 2 stop the walk; a length of 0
        // would otherwise never advance it. Whatever comes after the broken header stays unseen.
        EXPECT_EQ(OBX_ReadNumHdrs(p, nullptr), c.found) << c.what;
        UINT8* d;
        UINT16 l;
        BOOLEAN e;
        EXPECT_EQ(OBX_ReadBodyHdr(p, &d, &l, &e) != 0, c.body) << c.what;
    }
    // the length written in the packet is believed only up to the bytes received
    Bytes b = put({0x97, 1, 0x93, 2});
    b[2] = 200;
    BT_HDR* p = rx(4, b);
    UINT8 v;
    EXPECT_TRUE(OBX_Read1ByteHdr(p, 0x93, &v));
    // Five bytes hold the opcode, the length and the 0x97 header, so 0x93 now lies outside,
    // although the length field still says 200.
    p->len = 5;
    EXPECT_FALSE(OBX_Read1ByteHdr(p, 0x93, &v));
}

TEST_F(ObxHdr, UnicodeReaderJoinsHeadersUpToTheCapacity) {
    BT_HDR* p = rx(4, put({0x01, 0, 7, 0, 'a', 0, 'b', 0x97, 1, 0x01, 0, 5, 0, 'c'}));
    UINT16 u[8];
    UINT16 n = 8;
    ASSERT_TRUE(OBX_ReadUnicodeHdr(p, 0x01, u, &n));
    // The first header gives (7 - 3) / 2 = 2 units and the second 1; the 0x97 header between them
    // does not stop the joining. With a capacity of 2 the 'c' is left out.
    EXPECT_EQ(n, 3);
    EXPECT_EQ(u[2], 'c');
    n = 2;
    ASSERT_TRUE(OBX_ReadUnicodeHdr(p, 0x01, u, &n));
    EXPECT_EQ(n, 2);
    n = 8;
    EXPECT_FALSE(OBX_ReadUnicodeHdr(p, 0x05, u, &n));
    EXPECT_EQ(n, 0);
}

TEST_F(ObxHdr, SmallRoutines) {
    BT_HDR* p = fresh();
    // Skips the response code and the length field, which the two calls below write.
    p->len = 3;
    ASSERT_TRUE(OBX_Add1ByteHdr(p, 0x97, 1));
    UINT8 code = 0xA0;
    obx_access_rsp_code(p, &code);
    obx_adjust_packet_len(p);
    EXPECT_EQ(bytes(p)[0], 0xA0);
    EXPECT_EQ(bytes(p)[2], 5);
    code = 0;
    // A zero code asks for the stored one; a nonzero code, as above, is written into the packet.
    obx_access_rsp_code(p, &code);
    EXPECT_EQ(code, 0xA0);
    const UINT8 h1[] = {0x93, 9}, h4[] = {0xCB, 0, 0, 0, 0}, hs[] = {0x48, 1, 2};
    EXPECT_EQ(obx_read_header_len(h1), 2);
    EXPECT_EQ(obx_read_header_len(h4), 5);
    EXPECT_EQ(obx_read_header_len(hs), 0x102);
    BT_HDR* d = obx_dup_pkt(p);
    ASSERT_NE(d, nullptr);
    owned.push_back(d);
    EXPECT_EQ(bytes(d), bytes(p));
    // The copy of this 5-byte packet gets a large buffer, leaving room to add headers to it.
    EXPECT_GE(GKI_get_buf_size(d), 1712);
}

TEST_F(ObxHdr, WideningAndNarrowing) {
    UINT16 w[8];
    EXPECT_EQ(OBX_CharToWchar(w, nullptr, 8), 0);
    EXPECT_EQ(OBX_CharToWchar(w, "ab", 0), 1);
    EXPECT_EQ(OBX_CharToWchar(w, "ab", 8), 3);
    EXPECT_EQ(w[1], 'b');
    EXPECT_EQ(w[2], 0);
    w[3] = 0x7777;
    // The result is 4 although three units were written and w[3] is untouched. A result above the
    // capacity therefore means there is no terminator.
    EXPECT_EQ(OBX_CharToWchar(w, "abc", 3), 4);
    EXPECT_EQ(w[3], 0x7777);
    char a[8];
    const UINT16 s[] = {'h', 'i', 0};
    OBX_WcharToChar(a, s, 8);
    EXPECT_STREQ(a, "hi");
    const UINT16 wide[] = {'h', 0x100, 0};
    OBX_WcharToChar(a, wide, 8);
    // One unit that does not fit a char empties the whole result; the "h" before it is not kept.
    EXPECT_STREQ(a, "");
}

TEST_F(ObxHdr, DumpsMaskAuthenticationItems) {
    gki_test::LogCapture logs;
    obx_cb.trace_level = 5;
    Bytes h = {0x4E, 0, 10, 1, 5, 's', 'e', 'c', 'r', 't', 0x97, 1};
    BT_HDR* p = rx(4, put(h));
    obx_dump_pkt(p, "rx");
    std::string all;
    for (auto& l : logs.lines()) all += l + "\n";
    EXPECT_NE(all.find("rx"), std::string::npos);
    EXPECT_NE(all.find("97 01"), std::string::npos) << all;
    // The value must not show as text or, in the next check, as hex, while the ordinary 97 01
    // header must still be printed.
    EXPECT_EQ(all.find("secrt"), std::string::npos) << all;
    EXPECT_EQ(all.find("73 65 63"), std::string::npos) << all;
    // the packet itself is untouched
    EXPECT_EQ(bytes(p), put(h));
}

}  // namespace
