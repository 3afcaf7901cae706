// The printing adaptation's flat payloads: the framework's print, capabilities and
// authentication commands decoded, and the printer capabilities flattened with 32-bit
// presence words, read back here by a reader written from the layout.
#include "btapp_pr_ser.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// ---- building commands as the framework does ----
struct Cmd {
    // The methods append in payload order and return the object, so calls chain. Nothing is
    // validated, which lets the tests build broken commands too.
    std::vector<UINT8> b;
    Cmd& u8(UINT8 v) {
        b.push_back(v);
        return *this;
    }
    Cmd& u32(UINT32 v) {
        for (int i = 0; i < 4; i++) b.push_back((UINT8)(v >> (8 * i)));
        return *this;
    }
    // Two bytes, as the 16-bit fields inside the parameter records are laid out. ExtractBulkInt16
    // reads a four-byte word instead, so this doesn't build input for it.
    Cmd& u16(UINT16 v) {
        b.push_back((UINT8)v);
        b.push_back((UINT8)(v >> 8));
        return *this;
    }
    Cmd& bytes(const void* p, size_t n) {
        b.insert(b.end(), (const UINT8*)p, (const UINT8*)p + n);
        return *this;
    }
    // The length counts the terminator: "a" is sent as 2, then 'a' and a zero byte.
    Cmd& str(const char* s) {  // with its terminator; NULL: length 0
        if (s == nullptr) return u32(0);
        u32((UINT32)strlen(s) + 1);
        return bytes(s, strlen(s) + 1);
    }
};

const UINT8 kAddr[6] = {0x00, 0x1b, 0xdc, 0x0f, 0x33, 0x44};

// Builds everything up to and including the reserved word. The caller must still append the two
// presence words, imaging first, or the decoder runs out of payload and refuses the command.
Cmd print_head(const char* mime, const char* path) {
    Cmd c;
    c.u32(6).bytes(kAddr, 6).u32(0x1080).u8(6).str(mime).str(path).u32(0);
    return c;
}

TEST(PrCommands, APrintWithoutParametersGivesNoRecords) {
    Cmd c = print_head(nullptr, "/sdcard/doc.pdf");
    // Two presence words of 0. They make the command valid without parameters; the decoder returns
    // TRUE with both has_ flags FALSE.
    c.u32(0).u32(0);
    tBTAPP_PR_PRINT_CMD p;
    ASSERT_TRUE(btapp_pr_decode_print(c.b.data(), c.b.size(), &p));
    EXPECT_EQ(0, memcmp(p.bd_addr, kAddr, 6));
    EXPECT_EQ(0x1080u, p.services);
    EXPECT_EQ(6, p.format);
    EXPECT_EQ(nullptr, p.p_mime);
    ASSERT_NE(nullptr, p.p_path);
    EXPECT_STREQ("/sdcard/doc.pdf", p.p_path);
    EXPECT_FALSE(p.has_bi);
    EXPECT_FALSE(p.has_bp);
    btapp_pr_print_free(&p);
}

TEST(PrCommands, APrintWithBothParameterRecordsKeepsTheirFields) {
    Cmd c = print_head("image/jpeg", "/sdcard/p.jpg");
    // imaging: size, four pixel values, encoding (10 bytes), transformation, padding
    c.u32(1).u32(123456).u16(640).u16(480).u16(1280).u16(960);
    // The rest of the array is zero, so all ten encoding bytes are defined and the transformation
    // lands at offset 22 of the record.
    char enc[10] = "JPEG";
    c.bytes(enc, 10).u8(2).u8(0);
    // printing: copies, number-up, media size (32), type, orientation, sides, quality, flags
    char media[32] = "iso_a4_210x297mm";
    // The first word is the presence flag. The record after it is 8 + 32 + 8 + 4 = 52 bytes; the
    // last two are not decoded but must be there, because the decoder asks for the whole
    // structure.
    c.u32(1).u32(3).u32(2).bytes(media, 32).u16(5).u16(0x20).u16(0x40).u16(0x40).u8(1).u8(0).u8(0).u8(0);
    tBTAPP_PR_PRINT_CMD p;
    ASSERT_TRUE(btapp_pr_decode_print(c.b.data(), c.b.size(), &p));
    ASSERT_TRUE(p.has_bi);
    EXPECT_EQ(123456u, p.bi.size);
    EXPECT_EQ(640, p.bi.w1);
    EXPECT_EQ(960, p.bi.h2);
    EXPECT_STREQ("JPEG", p.bi.encoding);
    EXPECT_EQ(2, p.bi.transform);
    ASSERT_TRUE(p.has_bp);
    EXPECT_EQ(3u, p.bp.copies);
    EXPECT_EQ(2u, p.bp.number_up);
    EXPECT_STREQ("iso_a4_210x297mm", p.bp.media_size);
    EXPECT_EQ(5, p.bp.media_type);
    EXPECT_EQ(0x20, p.bp.orientation);
    EXPECT_EQ(0x40, p.bp.sides);
    EXPECT_EQ(1, p.bp.ref_chnl);
    EXPECT_STREQ("image/jpeg", p.p_mime);
    btapp_pr_print_free(&p);
}

TEST(PrCommands, LengthsRunningPastThePayloadRefuseTheCommand) {
    struct {
        const char* what;
        Cmd c;
    } cases[] = {
        {"string length past the end", Cmd().u32(6).bytes(kAddr, 6).u32(0x1000).u8(5).u32(1000).u8('x')},
        {"address length past the end", Cmd().u32(600).bytes(kAddr, 6)},
        {"cut inside the services word", Cmd().u32(6).bytes(kAddr, 6).u16(1)},
        {"printing record announced but short", print_head(nullptr, "a").u32(0).u32(1).u32(1)},
        {"empty", Cmd()},
    };
    for (auto& k : cases) {
        // Left uninitialised on purpose of the check below: the NULL strings seen there can come
        // from the decoder alone.
        tBTAPP_PR_PRINT_CMD p;
        EXPECT_FALSE(btapp_pr_decode_print(k.c.b.data(), k.c.b.size(), &p)) << k.what;
        EXPECT_EQ(nullptr, p.p_mime) << k.what;
        // In the case with the short printing record the path "a" had been read before the
        // failure, so NULL here shows that it was released and reset.
        EXPECT_EQ(nullptr, p.p_path) << k.what;
    }
}

TEST(PrCommands, AnAddressOfAnotherLengthIsCutAndPassedOver) {
    // eight bytes sent for six: six kept, the reader moves on by eight
    Cmd c;
    UINT8 eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Had the reader moved on by six, the services word would start at the bytes 7 and 8 and come
    // out as 0x20000807.
    c.u32(8).bytes(eight, 8).u32(0x2000);
    BD_ADDR bd;
    UINT32 svc = 0;
    ASSERT_TRUE(btapp_pr_decode_get_caps(c.b.data(), c.b.size(), bd, &svc));
    EXPECT_EQ(0, memcmp(bd, eight, 6));
    EXPECT_EQ(0x2000u, svc);
    // four bytes sent for six: the rest is zero
    Cmd d;
    // bd still holds 5 and 6 in its last two bytes from the first call, so the zeros expected
    // below show that the decoder clears the array first.
    d.u32(4).bytes(eight, 4).u32(0x80);
    ASSERT_TRUE(btapp_pr_decode_get_caps(d.b.data(), d.b.size(), bd, &svc));
    EXPECT_EQ(0, bd[4]);
    EXPECT_EQ(0, bd[5]);
    EXPECT_EQ(0x80u, svc);
}

TEST(PrCommands, AuthenticationAnswersTakeTwoOptionalStrings) {
    Cmd c;
    c.str("secret").u32(0);
    char *pw = nullptr, *uid = nullptr;
    ASSERT_TRUE(btapp_pr_decode_auth(c.b.data(), c.b.size(), &pw, &uid));
    EXPECT_STREQ("secret", pw);
    EXPECT_EQ(nullptr, uid);
    free(pw);
    Cmd bad;
    // Nine bytes are announced and none follow. The first string was already allocated by then,
    // and the decoder has to free it and set pw, still holding the freed pointer from above, to
    // NULL.
    bad.str("secret").u32(9);
    EXPECT_FALSE(btapp_pr_decode_auth(bad.b.data(), bad.b.size(), &pw, &uid));
    EXPECT_EQ(nullptr, pw);
}

// ---- reading the capabilities back, from the layout ----
struct Rd {
    // A reference, so the vector must outlive the reader.
    const std::vector<UINT8>& b;
    size_t at = 0;
    bool bad = false;
    UINT32 u32() {
        if (at + 4 > b.size()) {
            bad = true;
            return 0;
        }
        UINT32 v = b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (UINT32)b[at + 3] << 24;
        at += 4;
        return v;
    }
    // a string: the length and the bytes (terminator included); -1 for none
    std::string str(int* p_len) {
        UINT32 n = u32();
        *p_len = (int)n;
        // The announced length is checked before the bytes are touched, so a wrong length in the
        // message sets bad instead of reading outside the vector.
        if (bad || at + n > b.size()) {
            bad = true;
            return "";
        }
        std::string s((const char*)b.data() + at, n);
        at += n;
        return s;
    }
    // Reads at an absolute offset, without moving the position or checking bounds; decode() makes
    // sure of 212 bytes before it uses this on the event record.
    UINT32 w(size_t off) const {
        return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | (UINT32)b[off + 3] << 24;
    }
};

struct Lists {
    std::vector<std::string> docs, sizes, imgs;
    char* make(const std::string& s) { return strdup(s.c_str()); }
};

tBTA_PR_LIST* make_list(const std::vector<std::string>& v) {
    tBTA_PR_LIST* head = nullptr;
    // pp is the link to fill next, the head at first and then the last node's p_next, so the order
    // is kept and an empty vector gives NULL.
    tBTA_PR_LIST** pp = &head;
    for (const auto& s : v) {
        auto* n = (tBTA_PR_LIST*)calloc(1, sizeof(tBTA_PR_LIST));
        n->p_text = strdup(s.c_str());
        *pp = n;
        pp = &n->p_next;
    }
    return head;
}
void free_list(tBTA_PR_LIST* n) {
    while (n) {
        // Saved first, because n can't be read after it is freed.
        auto* x = n->p_next;
        free(n->p_text);
        free(n);
        n = x;
    }
}

struct Decoded {
    UINT32 services = 0, bp_fmts = 0, op_fmts = 0;
    UINT16 features = 0;
    bool bi = false, bp = false;
    UINT8 n_img = 0, n_att = 0;
    std::vector<std::string> img_enc;
    std::string name, location;
    // -2 means that no length was read, which keeps a skipped record apart from an absent string,
    // whose length is 0.
    int name_len = -2, location_len = -2;
    std::vector<int> media_lens;
    std::vector<std::vector<std::string>> lists;
    UINT32 max_copies = 0;
    bool bad = false;
    size_t used = 0;
};

Decoded decode(const std::vector<UINT8>& b) {
    Decoded d;
    Rd r{b};
    if (b.size() < 212) {
        d.bad = true;
        return d;
    }
    d.services = r.w(0);
    d.bp_fmts = r.w(4);
    d.op_fmts = r.w(8);
    d.features = (UINT16)(b[12] | b[13] << 8);
    d.bi = r.w(16) != 0;
    d.bp = r.w(20) != 0;
    r.at = 212;
    if (d.bi) {
        size_t rec = r.at;
        r.at += 48;
        d.n_img = b[rec + 37];
        d.n_att = b[rec + 38];
        // A count and its presence word must agree, also after the writer has cut the list.
        EXPECT_EQ(d.n_img != 0, r.w(rec + 24) != 0);
        EXPECT_EQ(d.n_att != 0, r.w(rec + 28) != 0);
        for (int i = 0; i < d.n_img; i++) {
            d.img_enc.push_back(std::string((const char*)b.data() + r.at + 12));
            r.at += 24;
        }
        r.at += 32 * d.n_att;
    }
    if (d.bp) {
        size_t rec = r.at;
        r.at += 452;
        d.max_copies = r.w(rec + 4);
        for (int i = 0; i < 8; i++) {
            int n;
            r.str(&n);
            d.media_lens.push_back(n);
        }
        d.name = r.str(&d.name_len);
        d.location = r.str(&d.location_len);
        for (int l = 0; l < 3; l++) {
            std::vector<std::string> items;
            // The record's word tells whether a first node exists; after that each node's own
            // first word decides. A failed read ends the loop as well, so a broken link can't keep
            // it running.
            bool more = r.w(rec + 136 + 4 * l) != 0;
            while (more && !r.bad) {
                UINT32 next = r.u32();
                UINT32 text = r.u32();
                int n;
                std::string s = r.str(&n);
                // Holds for an empty text too: its length is 1 for the terminator, while a NULL
                // text has length 0.
                EXPECT_EQ(text != 0, n != 0);
                items.push_back(s);
                more = next != 0;
            }
            d.lists.push_back(items);
        }
    }
    d.bad = r.bad;
    d.used = r.at;
    return d;
}

class PrCaps : public ::testing::Test {
  protected:
    // Zeroed members mean NULL pointers, so a test sets just what it needs and TearDown can free
    // the rest unchanged.
    tBTA_PR_CAPS caps{};
    tBTA_PR_BP_ATTR attr{};
    tBTA_PR_BI_CAPS bi{};
    tBTA_PR_BI_DESC fmts[3]{};
    std::vector<UINT8> out = std::vector<UINT8>(BTAPP_PR_MSG_MAX);
    void SetUp() override {
        caps.services = 0x1080;
        caps.bp_doc_fmts = 0x60;
        caps.op_doc_fmts = 0x1;
        caps.bi_features = 0x21;
        attr.max_copies = 300;
        attr.p_name = strdup("Office printer");
        attr.media[0].type = 1;
        // The texts must come from the heap, since TearDown frees them.
        attr.media[0].p_size = strdup("iso_a4_210x297mm");
    }
    void TearDown() override {
        free(attr.p_name);
        free(attr.p_location);
        for (auto& m : attr.media) free(m.p_size);
        free_list(attr.p_doc_fmts);
        free_list(attr.p_media_sizes);
        free_list(attr.p_img_fmts);
    }
    Decoded run(size_t cap = BTAPP_PR_MSG_MAX) {
        size_t n = AppendCapsStruct(&caps, out.data(), cap);
        EXPECT_LE(n, cap);
        // Only the n bytes reported are decoded, so leftovers of an earlier run in the buffer
        // can't pass as output.
        std::vector<UINT8> msg(out.begin(), out.begin() + n);
        Decoded d = decode(msg);
        EXPECT_FALSE(d.bad);
        // Equality catches both directions: bytes written that no count or flag announces, and
        // announced parts that were not written.
        EXPECT_EQ(n, d.used) << "every byte written is read back";
        return d;
    }
};

TEST_F(PrCaps, PointerWordsGoOutAsPresenceFlags) {
    Decoded d = run();
    EXPECT_EQ(0x1080u, d.services);
    EXPECT_EQ(0x60u, d.bp_fmts);
    EXPECT_EQ(0x1u, d.op_fmts);
    EXPECT_EQ(0x21, d.features);
    EXPECT_FALSE(d.bi);
    EXPECT_FALSE(d.bp);
    // Without either record the message is the event record alone.
    EXPECT_EQ(212u, d.used);
    EXPECT_EQ(0u, Rd{out}.w(16));
    EXPECT_EQ(0u, Rd{out}.w(20));

    caps.p_bp_attr = &attr;
    caps.p_bi_caps = &bi;
    bi.num_img_fmt = 2;
    bi.p_img_fmt = fmts;
    snprintf(fmts[0].encoding, sizeof fmts[0].encoding, "JPEG");
    snprintf(fmts[1].encoding, sizeof fmts[1].encoding, "PNG");
    d = run();
    EXPECT_EQ(1u, Rd{out}.w(16)) << "a flag, not an address";
    EXPECT_EQ(1u, Rd{out}.w(20));
    ASSERT_TRUE(d.bi);
    EXPECT_EQ(2, d.n_img);
    EXPECT_EQ(0, d.n_att);
    ASSERT_EQ(2u, d.img_enc.size());
    EXPECT_EQ("JPEG", d.img_enc[0]);
    EXPECT_EQ("PNG", d.img_enc[1]);
    ASSERT_TRUE(d.bp);
    EXPECT_EQ(300u, d.max_copies);
}

TEST_F(PrCaps, TextsAreCutTo127CharactersAndAbsentOnesHaveLengthZero) {
    caps.p_bp_attr = &attr;
    // Longer than the limit of 128, so the text goes out as 127 characters and a terminator; the
    // shorter node after it shows that the position is still right.
    std::string long_text(200, 'x');
    attr.p_doc_fmts = make_list({long_text, "text/plain"});
    Decoded d = run();
    ASSERT_EQ(3u, d.lists.size());
    ASSERT_EQ(2u, d.lists[0].size());
    EXPECT_EQ(128u, d.lists[0][0].size());
    EXPECT_EQ(std::string(127, 'x') + '\0', d.lists[0][0]);
    EXPECT_EQ(std::string("text/plain") + '\0', d.lists[0][1]);
    EXPECT_TRUE(d.lists[1].empty());
    EXPECT_EQ((int)strlen("Office printer") + 1, d.name_len);
    EXPECT_EQ(0, d.location_len) << "NULL location: length 0, no bytes";
    ASSERT_EQ(8u, d.media_lens.size());
    EXPECT_EQ(17, d.media_lens[0]);
    for (int i = 1; i < 8; i++) EXPECT_EQ(0, d.media_lens[i]);
}

TEST_F(PrCaps, ListsLongerThanTheMessageAreCutAfterAWholeNode) {
    caps.p_bp_attr = &attr;
    std::vector<std::string> many;
    for (int i = 0; i < 200; i++)
        many.push_back("custom_media_size_number_" + std::to_string(i) + "_210x297mm");
    attr.p_doc_fmts = make_list({"text/plain", "application/pdf"});
    attr.p_media_sizes = make_list(many);
    // With these inputs 66 of the 200 sizes fit, ending at byte 4077. This node needs 8 + 4 + 11 =
    // 23 bytes and would fit in the 35 left, so its absence comes from the rule on cut lists, not
    // from lack of room.
    attr.p_img_fmts = make_list({"image/jpeg"});
    Decoded d = run();
    ASSERT_EQ(3u, d.lists.size());
    EXPECT_EQ(2u, d.lists[0].size());
    EXPECT_GT(d.lists[1].size(), 10u);
    EXPECT_LT(d.lists[1].size(), many.size());
    for (size_t i = 0; i < d.lists[1].size(); i++) EXPECT_EQ(many[i] + '\0', d.lists[1][i]);
    EXPECT_TRUE(d.lists[2].empty()) << "nothing follows a cut list";
    EXPECT_LE(d.used, (size_t)BTAPP_PR_MSG_MAX);
    // the next node would not have fitted
    EXPECT_GT(d.used + 8 + 4 + many[d.lists[1].size()].size() + 1, (size_t)BTAPP_PR_MSG_MAX);
}

TEST_F(PrCaps, NothingIsWrittenPastASmallBuffer) {
    caps.p_bp_attr = &attr;
    caps.p_bi_caps = &bi;
    std::vector<tBTA_PR_BI_DESC> lots(200);
    bi.p_img_fmt = lots.data();
    bi.num_img_fmt = 200;
    attr.p_doc_fmts = make_list({"text/plain"});
    // 212 holds the event record alone, 259 is one byte short of the imaging record and 260 takes
    // it without formats. 600 gives 340 / 24 = 14 formats and 4112 gives 160.
    for (size_t cap : {212ul, 259ul, 260ul, 600ul, 4112ul}) {
        // Refilled for each size, so a byte written past cap shows up as a changed value in the
        // loop below.
        std::fill(out.begin(), out.end(), 0xEE);
        Decoded d = run(cap);
        for (size_t i = cap; i < out.size(); i++) ASSERT_EQ(0xEE, out[i]) << cap << " at " << i;
        if (cap < 260) {
            EXPECT_FALSE(d.bi) << cap;
        }
        if (d.bi) {
            EXPECT_EQ(std::min<size_t>(200, (cap - 260) / 24), d.n_img) << cap;
        }
    }
    // Below 212 bytes not even the event record fits, so the result is 0.
    EXPECT_EQ(0u, AppendCapsStruct(&caps, out.data(), 100));
}

}  // namespace
