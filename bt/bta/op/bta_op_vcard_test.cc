/*
 * Checks the card builder, the parser, the name splitter and the two codecs against exact bytes.
 * Cards are built from records that a small helper fills in, and parsed from strings copied into
 * writable buffers, because the parser unfolds in place and its records point into that memory.
 * The property filter is state shared by all builds, so the card tests run in a fixture that
 * clears it, while the splitter and codec tests need none.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "bta_op_api.h"

static tBTA_OP_PROP prop(UINT16 id, const char* v, UINT32 params) {
    tBTA_OP_PROP p;
    // Zeroing leaves the raw parameter text empty, so a record with params 0 is built with no
    // parameters at all.
    memset(&p, 0, sizeof p);
    p.name = id;
    p.p_data = (UINT8*)v;
    p.len = (UINT16)strlen(v);
    p.parameters = params;
    return p;
}

// size is the room offered to the builder, and the returned string has exactly the length it
// reported, so a card cut short or left empty shows up in the comparison.
static std::string build(UINT8 fmt, const std::vector<tBTA_OP_PROP>& props, UINT16 size = 1024,
                         UINT8* result = nullptr) {
    std::vector<UINT8> buf(size);
    UINT16 len = size;
    UINT8 r = BTA_OpBuildCard(buf.data(), &len, fmt, props.data(), (UINT8)props.size());
    if (result) *result = r;
    return std::string((char*)buf.data(), len);
}

class VcardTest : public ::testing::Test {
  protected:
    // The filter outlives a test, so it is cleared on both sides; one left set would drop
    // properties from the next test's cards.
    void SetUp() override { BTA_OpSetCardPropFilterMask(0); }
    void TearDown() override { BTA_OpSetCardPropFilterMask(0); }
};

TEST_F(VcardTest, BuildsParametersPerVersion) {
    std::vector<tBTA_OP_PROP> props = {
        prop(BTA_OP_N, "Smith;John", BTA_OP_CHAR_UTF8),
        prop(BTA_OP_TEL, "+123", BTA_OP_TEL_CELL | BTA_OP_TEL_VOICE | BTA_OP_TEL_PREF),
        prop(BTA_OP_PHOTO, "\r\n QUJD\r\n ", BTA_OP_ENC_BASE64 | BTA_OP_PHOTO_JPEG | BTA_OP_CHAR_UTF8),
        prop(BTA_OP_CALL_DATETIME, "MISSED:20110101T000000", 0),
    };
    // Types come out in table order, PREF, VOICE, CELL, not in the order they were ORed. The
    // photo's charset bit leaves no trace in either version.
    EXPECT_EQ(build(BTA_OP_VCARD21, props),
              "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8:Smith;John\r\nTEL;PREF;VOICE;CELL:+123\r\n"
              "PHOTO;ENCODING=BASE64;JPEG:\r\n QUJD\r\n \r\nX-IRMC-CALL-DATETIME;MISSED:20110101T000000\r\n"
              "END:VCARD\r\n");
    EXPECT_EQ(
        build(BTA_OP_VCARD30, props),
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN;CHARSET=UTF-8:Smith;John\r\nTEL;TYPE=PREF,VOICE,CELL:+123\r\n"
        "PHOTO;ENCODING=BASE64;TYPE=JPEG:\r\n QUJD\r\n \r\nX-IRMC-CALL-DATETIME;MISSED:20110101T000000\r\n"
        "END:VCARD\r\n");
}

TEST_F(VcardTest, BuildResults) {
    UINT8 r;
    // Id 16 is one past the last property.
    std::vector<tBTA_OP_PROP> bad = {prop(16, "x", 0)};
    EXPECT_EQ(build(BTA_OP_VCARD21, bad, 1024, &r), "");
    EXPECT_EQ(r, BTA_OP_FAIL);
    EXPECT_EQ(build(3, {prop(BTA_OP_FN, "a", 0)}, 1024, &r), "");
    EXPECT_EQ(r, BTA_OP_FAIL);
    /* a full buffer closes the card after the last property that fitted */
    std::vector<tBTA_OP_PROP> two = {prop(BTA_OP_FN, "first", 0),
                                     prop(BTA_OP_NOTE, std::string(40, 'x').c_str(), 0)};
    std::string s = build(BTA_OP_VCARD21, two, 60, &r);
    EXPECT_EQ(r, BTA_OP_MEM);
    EXPECT_EQ(s, "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:first\r\nEND:VCARD\r\n");
}

TEST_F(VcardTest, FilterKeepsOnlyItsProperties) {
    std::vector<tBTA_OP_PROP> props = {prop(BTA_OP_N, "a", 0), prop(BTA_OP_EMAIL, "e@x", 0),
                                       prop(BTA_OP_TEL, "1", 0), prop(BTA_OP_NOTE, "n", 0)};
    // These are filter bits, not property ids. The properties that pass keep the order of the
    // input.
    BTA_OpSetCardPropFilterMask((1u << 8) | (1u << 2)); /* EMAIL, N */
    EXPECT_EQ(build(BTA_OP_VCARD21, props),
              "BEGIN:VCARD\r\nVERSION:2.1\r\nN:a\r\nEMAIL:e@x\r\nEND:VCARD\r\n");
}

TEST_F(VcardTest, ParsesBothVersions) {
    // Holds a soft line break inside a value, a folded photo, an unknown property and a line after
    // the end; the last two must give no record, which leaves three.
    std::string c21 =
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Sm=C3=\r\n=A9th;J\r\n"
        "TEL;FAX;WORK;HOME:5\r\nPHOTO;ENCODING=BASE64;JPEG:\r\n QUJD\r\n "
        "\r\nX-UNKNOWN:z\r\nEND:VCARD\r\nFN:after\r\n";
    std::vector<UINT8> buf(c21.begin(), c21.end());
    tBTA_OP_PROP p[BTA_OP_MAX_PROPS];
    UINT8 n = BTA_OP_MAX_PROPS;
    ASSERT_EQ(BTA_OpParseCard(p, &n, buf.data(), (UINT16)buf.size()), BTA_OP_OK);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(p[0].name, BTA_OP_N);
    EXPECT_EQ(p[0].parameters, (UINT32)(BTA_OP_CHAR_UTF8 | BTA_OP_ENC_QP));
    std::string v((char*)p[0].p_data, p[0].len);
    // The parser keeps the value encoded with its soft break inside; only the decoder joins it and
    // turns =C3=A9 into two bytes.
    EXPECT_EQ(v, "Sm=C3=\r\n=A9th;J");
    v.resize(bta_op_qp_decode(&v[0], v.size()));
    EXPECT_EQ(v, "Sm\xC3\xA9th;J");
    EXPECT_EQ(p[1].parameters, (UINT32)(BTA_OP_TEL_FAX | BTA_OP_TEL_WORK | BTA_OP_TEL_HOME));
    EXPECT_EQ(std::string((char*)p[1].p_param, p[1].param_len), "FAX;WORK;HOME");
    UINT8 bin[8];
    // Unfolding a 2.1 card keeps the spaces around QUJD, and the decoder has to skip them.
    EXPECT_EQ(bta_op_base64_decode((char*)p[2].p_data, p[2].len, bin, sizeof bin), 3u);
    EXPECT_EQ(memcmp(bin, "ABC", 3), 0);

    // Covers a group prefix, a TYPE list in other than table order, and a fold with two spaces, of
    // which only the first belongs to the fold.
    std::string c30 =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nitem1.EMAIL;TYPE=INTERNET,PREF:a@b\r\nNOTE:long\r\n  folded\r\n"
        "PHOTO;ENCODING=b;TYPE=JPEG:QUJD\r\nEND:VCARD\r\n";
    buf.assign(c30.begin(), c30.end());
    n = BTA_OP_MAX_PROPS;
    ASSERT_EQ(BTA_OpParseCard(p, &n, buf.data(), (UINT16)buf.size()), BTA_OP_OK);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(p[0].parameters, (UINT32)(BTA_OP_EMAIL_INTERNET | BTA_OP_EMAIL_PREF));
    EXPECT_EQ(std::string((char*)p[1].p_data, p[1].len), "long folded");
    EXPECT_EQ(p[2].parameters & BTA_OP_ENC_MASK, (UINT32)BTA_OP_ENC_B);

    std::string none = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:x\r\nEND:VCARD\r\n";
    buf.assign(none.begin(), none.end());
    n = BTA_OP_MAX_PROPS;
    EXPECT_EQ(BTA_OpParseCard(p, &n, buf.data(), (UINT16)buf.size()), BTA_OP_FAIL);
    // The count is reset even on failure, so a caller looping over it reads no stale records.
    EXPECT_EQ(n, 0);
    /* the version inside a folded continuation does not count */
    std::string folded = "BEGIN:VCARD\r\nNOTE:x\r\n VERSION:3.0\r\nEND:VCARD\r\n";
    buf.assign(folded.begin(), folded.end());
    n = BTA_OP_MAX_PROPS;
    EXPECT_EQ(BTA_OpParseCard(p, &n, buf.data(), (UINT16)buf.size()), BTA_OP_FAIL);
}

TEST_F(VcardTest, ParseStopsAtTheRecordCount) {
    std::string c = "BEGIN:VCARD\r\nVERSION:2.1\r\n";
    // More lines than there are records: the surplus is dropped and the call still succeeds.
    for (int i = 0; i < 30; i++) c += "TEL:" + std::to_string(i) + "\r\n";
    c += "END:VCARD\r\n";
    std::vector<UINT8> buf(c.begin(), c.end());
    tBTA_OP_PROP p[BTA_OP_MAX_PROPS];
    UINT8 n = BTA_OP_MAX_PROPS;
    ASSERT_EQ(BTA_OpParseCard(p, &n, buf.data(), (UINT16)buf.size()), BTA_OP_OK);
    EXPECT_EQ(n, BTA_OP_MAX_PROPS);
    EXPECT_EQ(std::string((char*)p[24].p_data, p[24].len), "24");
}

TEST_F(VcardTest, GetCardProperty) {
    std::vector<tBTA_OP_PROP> props = {prop(BTA_OP_FN, "Anna", 0), prop(BTA_OP_TEL, "911", 0)};
    UINT8 v[16];
    UINT16 len = sizeof v;
    ASSERT_EQ(BTA_OpGetCardProperty(v, &len, props.data(), 2, "tel"), BTA_OP_OK);
    EXPECT_EQ(std::string((char*)v, len), "911");
    // The call before left len at 3, the size of the copied value, so the room has to be set
    // again.
    len = sizeof v;
    EXPECT_EQ(BTA_OpGetCardProperty(v, &len, props.data(), 2, "EMAIL"), BTA_OP_FAIL);
}

// With six words the sixth is dropped and the first five are ordered as usual.
TEST(VcardNames, SplitterRule) {
    struct {
        const char* in;
        const char* n;
        int words;
    } cases[] = {
        {"", "", 0},
        {"   ", "", 0},
        {"John", "John", 1},
        {"John Smith", "Smith;John", 2},
        {"  John   Paul  Smith ", "Smith;John;Paul", 3},
        {"Dr John Paul Smith", "Smith;John;Paul;Dr", 4},
        {"Dr John Paul Smith Jr", "Smith;John;Paul;Dr;Jr", 5},
        {"a b c d e f", "d;b;c;a;e", 5},
    };
    for (auto& c : cases) {
        char out[129];
        EXPECT_EQ(bta_op_build_n(c.in, out, sizeof out, 127), c.words) << c.in;
        EXPECT_STREQ(out, c.n) << c.in;
    }
    char small[6];
    bta_op_build_n("Johnathan Smithers", small, sizeof small, 127);
    // The cut word fills the buffer, so neither a separator nor any of the second word follows.
    EXPECT_STREQ(small, "Smith");
    char cut[32];
    // The limit of 3 applies to each word: "abcdefgh" becomes "abc" and "xy" stays whole.
    bta_op_build_n("abcdefgh xy", cut, sizeof cut, 3);
    EXPECT_STREQ(cut, "xy;abc");
}

TEST(VcardCodecs, Base64RoundTripAndLines) {
    std::vector<UINT8> data(100);
    for (size_t i = 0; i < data.size(); i++) data[i] = (UINT8)(i * 37 + 1);
    char out[400];
    size_t n = bta_op_base64_encode(data.data(), data.size(), out, sizeof out, 60);
    ASSERT_GT(n, 0u);
    ASSERT_LE(n, bta_op_base64_encoded_size(data.size(), 60));
    std::string s(out, n);
    EXPECT_EQ(s.substr(0, 3), "\r\n ");
    EXPECT_EQ(s.substr(s.size() - 3), "\r\n ");
    // The search starts behind the leading break, so the next one is expected at 3 + 60 = 63.
    EXPECT_EQ(s.find("\r\n ", 3), 63u); /* 60 characters a line */
    UINT8 back[200];
    ASSERT_EQ(bta_op_base64_decode(out, n, back, sizeof back), data.size());
    EXPECT_EQ(memcmp(back, data.data(), data.size()), 0);
    // Ten bytes are far below the 148 needed, so the encoder must refuse instead of writing part
    // of the data.
    EXPECT_EQ(bta_op_base64_encode(data.data(), data.size(), out, 10, 60), 0u);
    UINT8 two[4];
    // The control character and the '*' are skipped, leaving QUJD.
    EXPECT_EQ(bta_op_base64_decode("QU\x01J*D", 6, two, sizeof two), 3u);
    EXPECT_EQ(memcmp(two, "ABC", 3), 0);
}

TEST(VcardCodecs, QuotedPrintable) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"a=3Db", "a=b"},       {"soft=\r\nbreak", "softbreak"},
                 {"=C3=A9", "\xC3\xA9"}, {"bad=ZZ", "bad=ZZ"},
                 {"end=", "end="},       {"lf=\nonly", "lfonly"}};
    for (auto& c : cases) {
        std::string s = c.in;
        // The decoder works in place and cannot shrink the string itself, so it is resized to the
        // returned length before the compare.
        s.resize(bta_op_qp_decode(&s[0], s.size()));
        EXPECT_EQ(s, c.out) << c.in;
    }
}
