// The bMessage model, builder and parser, the streams and the handle texts.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "bt_trace.h"
#include "bta_ma_api.h"
#include "gki.h"
#include "gki_test_env.h"

namespace {

// Puts CR LF between the lines and none after the last, so {"a", "b"} gives "a\r\nb" and an empty
// list gives an empty string. A caller that needs a final line end adds it.
std::string join(const std::vector<std::string>& lines) {
    std::string s;
    for (size_t i = 0; i < lines.size(); i++) s += (i ? "\r\n" : "") + lines[i];
    return s;
}

// Sums the free buffers of pools 0 to 4. The number itself means little; tests compare two
// readings, and a drop of n means that n buffers are held.
int free_bufs() {
    int n = 0;
    for (UINT8 p = 0; p < 5; p++) n += GKI_poolfreecount(p);
    return n;
}

// Each test starts from a fresh GKI_init and a count of the free buffers, and must end with the
// same count. So a test frees each object it gets, also one whose parse failed, and gives back
// buffers it took directly.
class BmsgObjects : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_init();
        appl_trace_level = 2;
        // Read after GKI_init, since the counts come from the pools it sets up.
        free0_ = free_bufs();
    }
    void TearDown() override {
        // every object of a test is freed: nothing leaks from the pools
        EXPECT_EQ(free0_, free_bufs());
    }
    // Returns the bytes that reached the stream, also when the build fails: with a small size the
    // result is the start of the text. The status goes out through p_st when the caller passes
    // one. The string is a copy, so it outlives both buf and p_msg.
    std::string build(tBTA_MA_BMSG* p_msg, UINT16 size = 8192, tBTA_MA_STATUS* p_st = nullptr) {
        std::vector<UINT8> buf(size);
        tBTA_MA_STREAM s;
        BTA_MaInitMemStream(&s, buf.data(), size);
        tBTA_MA_STATUS st = BTA_MaBuildMapBmsgObj(p_msg, &s);
        if (p_st) *p_st = st;
        return std::string((char*)buf.data(), bta_ma_stream_used_size(&s));
    }
    // Hands the object to the caller whatever the status, so a refused text still leaves something
    // to free. The length is narrowed to 16 bits, so text must stay below 65536 bytes; tests with
    // larger input set up their own stream.
    tBTA_MA_STATUS parse(const std::string& text, tBTA_MA_BMSG** pp_msg) {
        *pp_msg = BTA_MaBmsgCreate();
        tBTA_MA_STREAM s;
        BTA_MaInitMemStream(&s, (UINT8*)text.data(), (UINT16)text.size());
        return BTA_MaParseMapBmsgObj(*pp_msg, &s);
    }
    // Collects the stored text fragments in order. The next call takes nothing but p_c, so the
    // position of the walk is kept with the content object and two walks over the same content
    // can't be interleaved.
    std::vector<std::string> pieces(tBTA_MA_BMSG_CONTENT* p_c) {
        std::vector<std::string> v;
        for (const char* p = BTA_MaBmsgGetMsgContent(p_c); p; p = BTA_MaBmsgGetNextMsgContent(p_c))
            v.push_back(p);
        return v;
    }
    int free0_ = 0;
};

// Builds the object whose text is kSampleLines; the two must change together. The caller frees it
// with BTA_MaBmsgFree, which also releases the vCards, envelope, body and content hung below it.
tBTA_MA_BMSG* sample() {
    tBTA_MA_BMSG* m = BTA_MaBmsgCreate();
    BTA_MaBmsgSetMsgType(m, BTA_MA_MSG_TYPE_SMS_GSM);
    BTA_MaBmsgSetFolder(m, "telecom/msg/outbox");
    // No version is set on this vCard, so it shows the default, 2.1, while the recipient below is
    // set to 3.0 and the output has one of each.
    tBTA_MA_BMSG_VCARD* o = BTA_MaBmsgAddOrigToBmsg(m);
    BTA_MaBmsgAddVcardProp(o, BTA_MA_VCARD_PROP_N, "Doe;Jane", NULL);
    tBTA_MA_BMSG_ENVELOPE* e = BTA_MaBmsgAddEnvToBmsg(m);
    tBTA_MA_BMSG_VCARD* r = BTA_MaBmsgAddRecipToEnv(e);
    BTA_MaBmsgSetVcardVersion(r, BTA_MA_VCARD_VERSION_30);
    BTA_MaBmsgAddVcardProp(r, BTA_MA_VCARD_PROP_N, "Roe;Rick", NULL);
    BTA_MaBmsgAddVcardProp(r, BTA_MA_VCARD_PROP_FN, "Rick Roe", NULL);
    BTA_MaBmsgAddVcardProp(r, BTA_MA_VCARD_PROP_TEL, "+15550100", NULL);
    tBTA_MA_BMSG_BODY* b = BTA_MaBmsgAddBodyToEnv(e);
    BTA_MaBmsgSetBodyCharset(b, BTA_MA_CHARSET_UTF_8);
    BTA_MaBmsgAddMsgContent(BTA_MaBmsgAddContentToBody(b), "hello");
    return m;
}

// The first vCard is the originator, directly in the bMessage; the second is the recipient, inside
// the envelope. STATUS:UNREAD is a default that sample() never sets, and LENGTH:5 counts the
// characters of "hello".
const std::vector<std::string> kSampleLines = {
    "BEGIN:BMSG",  "VERSION:1.0", "STATUS:UNREAD", "TYPE:SMS_GSM", "FOLDER:telecom/msg/outbox",
    "BEGIN:VCARD", "VERSION:2.1", "N:Doe;Jane",    "END:VCARD",    "BEGIN:BENV",
    "BEGIN:VCARD", "VERSION:3.0", "N:Roe;Rick",    "FN:Rick Roe",  "TEL:+15550100",
    "END:VCARD",   "BEGIN:BBODY", "CHARSET:UTF-8", "LENGTH:5",     "BEGIN:MSG",
    "hello",       "END:MSG",     "END:BBODY",     "END:BENV",     "END:BMSG"};

TEST_F(BmsgObjects, BuildsTheLineSequenceWithoutATrailingLineEnd) {
    tBTA_MA_BMSG* m = sample();
    // Starts at a value other than OK, so the check below passes only if the build really reported
    // its status.
    tBTA_MA_STATUS st = 1;
    EXPECT_EQ(join(kSampleLines), build(m, 8192, &st));
    EXPECT_EQ(BTA_MA_STATUS_OK, st);
    BTA_MaBmsgFree(m);
}

TEST_F(BmsgObjects, BuildParseBuildIsStable) {
    tBTA_MA_BMSG* m = sample();
    std::string text = build(m);
    // Can be freed before the parse because text holds its own copy of the output.
    BTA_MaBmsgFree(m);
    tBTA_MA_BMSG* p = nullptr;
    // the parser needs the line end after END:BMSG's value
    ASSERT_EQ(BTA_MA_STATUS_OK, parse(text + "\r\n", &p));
    EXPECT_EQ(BTA_MA_MSG_TYPE_SMS_GSM, BTA_MaBmsgGetMsgType(p));
    EXPECT_STREQ("telecom/msg/outbox", BTA_MaBmsgGetFolder(p));
    tBTA_MA_BMSG_VCARD* r = BTA_MaBmsgGetRecipFromEnv(BTA_MaBmsgGetEnv(p));
    EXPECT_STREQ("+15550100", BTA_MaBmsgGetVcardPropValue(BTA_MaBmsgGetVcardProp(r, BTA_MA_VCARD_PROP_TEL)));
    // Comparing the whole text covers the fields that are not checked one by one above.
    EXPECT_EQ(text, build(p));
    BTA_MaBmsgFree(p);
}

// N is written even when it was not added. FN is mandatory in version 3.0, where a missing one
// gives a bare "FN:", and is left out of 2.1 unless it was added. An optional property with an
// empty value, as the e-mail in the third case, gives no line.
TEST_F(BmsgObjects, VcardPropertiesFollowTheMandatoryRules) {
    struct {
        UINT8 version;
        bool fn;
        bool empty_email;
        std::vector<std::string> want;
    } cases[] = {
        {BTA_MA_VCARD_VERSION_30, false, false, {"BEGIN:VCARD", "VERSION:3.0", "N:A", "FN:", "END:VCARD"}},
        {BTA_MA_VCARD_VERSION_21, false, false, {"BEGIN:VCARD", "VERSION:2.1", "N:A", "END:VCARD"}},
        {BTA_MA_VCARD_VERSION_21, true, true, {"BEGIN:VCARD", "VERSION:2.1", "N:A", "FN:B", "END:VCARD"}},
    };
    for (auto& c : cases) {
        tBTA_MA_BMSG* m = BTA_MaBmsgCreate();
        tBTA_MA_BMSG_VCARD* v = BTA_MaBmsgAddOrigToBmsg(m);
        BTA_MaBmsgSetVcardVersion(v, c.version);
        BTA_MaBmsgAddVcardProp(v, BTA_MA_VCARD_PROP_N, "A", NULL);
        if (c.fn) BTA_MaBmsgAddVcardProp(v, BTA_MA_VCARD_PROP_FN, "B", NULL);
        if (c.empty_email) BTA_MaBmsgAddVcardProp(v, BTA_MA_VCARD_PROP_EMAIL, "", NULL);
        // What an object with no fields set looks like: TYPE and FOLDER keep their lines with
        // empty values, and the status is UNREAD.
        std::string want = join({"BEGIN:BMSG", "VERSION:1.0", "STATUS:UNREAD", "TYPE:", "FOLDER:"});
        want += "\r\n" + join(c.want) + "\r\nEND:BMSG";
        EXPECT_EQ(want, build(m));
        BTA_MaBmsgFree(m);
    }
    // a vCard without N still has the bare N line, and parameters are written
    tBTA_MA_BMSG* m = BTA_MaBmsgCreate();
    tBTA_MA_BMSG_VCARD* v = BTA_MaBmsgAddOrigToBmsg(m);
    BTA_MaBmsgAddVcardProp(v, BTA_MA_VCARD_PROP_TEL, "1", "TYPE=CELL");
    EXPECT_NE(std::string::npos, build(m).find("\r\nN:\r\nTEL;TYPE=CELL:1\r\n"));
    // 4 is not a property the vCard can hold: the call returns NULL and the object can still be
    // freed as usual.
    EXPECT_EQ(NULL, BTA_MaBmsgAddVcardProp(v, 4, "x", NULL));
    BTA_MaBmsgFree(m);
}

// The sample has a UTF-8 body and no ENCODING line; with the native charset the encoding is
// written too. Here encoding 3 becomes G-UCS2 and language 5 ENGLISH, and the parser must turn
// both names back into the same numbers.
TEST_F(BmsgObjects, NativeBodyWritesCharsetAndEncodingAndParsesBack) {
    tBTA_MA_BMSG* m = sample();
    tBTA_MA_BMSG_BODY* b = BTA_MaBmsgGetBodyFromEnv(BTA_MaBmsgGetEnv(m));
    BTA_MaBmsgSetBodyCharset(b, BTA_MA_CHARSET_NATIVE);
    BTA_MaBmsgSetBodyEncoding(b, 3);
    BTA_MaBmsgSetBodyLanguage(b, 5);
    BTA_MaBmsgSetBodyPartid(b, 7);
    std::string text = build(m);
    EXPECT_NE(std::string::npos, text.find("BEGIN:BBODY\r\nPARTID:7\r\nCHARSET:native\r\nENCODING:G-"
                                           "UCS2\r\nLANGUAGE:ENGLISH\r\nLENGTH:5\r\n"));
    BTA_MaBmsgFree(m);
    tBTA_MA_BMSG* p = nullptr;
    ASSERT_EQ(BTA_MA_STATUS_OK, parse(text + "\r\n", &p));
    tBTA_MA_BMSG_BODY* pb = BTA_MaBmsgGetBodyFromEnv(BTA_MaBmsgGetEnv(p));
    EXPECT_EQ(BTA_MA_CHARSET_NATIVE, BTA_MaBmsgGetBodyCharset(pb));
    EXPECT_EQ(3, BTA_MaBmsgGetBodyEncoding(pb));
    EXPECT_EQ(5, BTA_MaBmsgGetBodyLanguage(pb));
    EXPECT_EQ(7, BTA_MaBmsgGetBodyPartid(pb));
    // Nothing here sets a multi-part flag: the body counts as multi-part once a PARTID line was
    // read.
    EXPECT_TRUE(BTA_MaBmsgIsBodyMultiPart(pb));
    EXPECT_EQ(BTA_MA_CHARSET_UNKNOWN, BTA_MaBmsgGetBodyCharset(NULL));
    BTA_MaBmsgFree(p);
}

TEST_F(BmsgObjects, AFullMemoryStreamKeepsWhatFitsAndFailsTheBuild) {
    tBTA_MA_BMSG* m = sample();
    tBTA_MA_STATUS st = 0;
    // "BEGIN:BMSG" is exactly 10 characters, so the first thing that does not fit is the line end
    // after it.
    EXPECT_EQ("BEGIN:BMSG", build(m, 10, &st));
    EXPECT_EQ(BTA_MA_STATUS_FAIL, st);
    BTA_MaBmsgFree(m);
    UINT8 buf[4];
    tBTA_MA_STREAM s;
    BTA_MaInitMemStream(&s, buf, sizeof buf);
    // Four of the six characters fit. They are stored and counted as used, although the call
    // returns false.
    EXPECT_FALSE(bta_ma_stream_str(&s, "abcdef"));
    EXPECT_EQ(4, bta_ma_stream_used_size(&s));
    EXPECT_FALSE(bta_ma_stream_ok(&s));
    // The failure sticks to the stream: even an empty string, which needs no room, is refused. A
    // builder can therefore make many writes and still see the failure at the end.
    EXPECT_FALSE(bta_ma_stream_str(&s, ""));
    EXPECT_EQ(0, memcmp(buf, "abcd", 4));
    EXPECT_FALSE(bta_ma_stream_str(NULL, "a"));
    EXPECT_FALSE(BTA_MaInitMemStream(NULL, buf, 1));
}

// A wanted 0 is an accepted object and 1 a refused one. An unknown BEGIN is skipped, but an
// unknown tag spoils the object: after X-FOO, "bar" is taken as the next tag and meets its line
// end before a colon. The two cut cases stop while inner objects are open, and those must be freed
// as well.
TEST_F(BmsgObjects, ParseResultsByTable) {
    const std::string head = "BEGIN:BMSG\r\nVERSION:1.0\r\n";
    struct {
        const char* name;
        std::string text;
        tBTA_MA_STATUS want;
    } cases[] = {
        {"minimal", head + "END:BMSG\r\n", 0},
        {"bad version", "BEGIN:BMSG\r\nVERSION:1.1\r\nEND:BMSG\r\n", 1},
        {"vcard first", "BEGIN:VCARD\r\nVERSION:2.1\r\nEND:VCARD\r\n", 1},
        {"no end", head + "STATUS:READ\r\n", 1},
        {"empty", "", 1},
        {"unknown begin", head + "BEGIN:FOO\r\nEND:BMSG\r\n", 0},
        {"unknown tag eats its value", head + "X-FOO:bar\r\nEND:BMSG\r\n", 1},
        {"unknown tag with colon value", head + "X-FOO:a:b\r\nEND:BMSG\r\n", 1},
        {"tag of 99", head + std::string(99, 'T') + ":v\r\nEND:BMSG\r\n", 1},
        {"tag of 200", head + std::string(200, 'T') + ":v\r\nEND:BMSG\r\n", 1},
        {"value of 200", head + "FOLDER:" + std::string(200, 'f') + "\r\nEND:BMSG\r\n", 1},
        {"cut in an envelope", head + "BEGIN:BENV\r\nBEGIN:VCARD\r\nN:x", 1},
        {"cut in a message", head + "BEGIN:BENV\r\nBEGIN:BBODY\r\nBEGIN:MSG\r\nabc", 1},
    };
    for (auto& c : cases) {
        tBTA_MA_BMSG* p = nullptr;
        EXPECT_EQ(c.want, parse(c.text, &p)) << c.name;
        BTA_MaBmsgFree(p);
    }
}

TEST_F(BmsgObjects, FieldsReadBack) {
    // FOLDER comes twice, and the later value is the one kept. CHARSET and LANGUAGE carry unknown
    // names, which are logged but do not fail the parse.
    std::string text =
        "BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:READ\r\nTYPE:EMAIL\r\nFOLDER:a\r\nFOLDER:b\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:x\r\nEMAIL:e@x\r\nEND:VCARD\r\n"
        "BEGIN:BENV\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nTEL;TYPE=CELL:123\r\nEND:VCARD\r\n"
        "BEGIN:BBODY\r\nENCODING:C-SJIS\r\nCHARSET:weird\r\nLANGUAGE:KLINGON\r\nLENGTH:3\r\n"
        "BEGIN:MSG\r\nabc\r\nEND:MSG\r\nEND:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n";
    // Has to exist before the parse, or the messages checked below would not be caught.
    gki_test::LogCapture log;
    tBTA_MA_BMSG* p = nullptr;
    ASSERT_EQ(BTA_MA_STATUS_OK, parse(text, &p));
    EXPECT_EQ(1, BTA_MaBmsgGetReadSts(p));
    EXPECT_EQ(BTA_MA_MSG_TYPE_EMAIL, BTA_MaBmsgGetMsgType(p));
    EXPECT_STREQ("b", BTA_MaBmsgGetFolder(p));
    tBTA_MA_BMSG_VCARD* o = BTA_MaBmsgGetOrigFromBmsg(p);
    EXPECT_EQ(BTA_MA_VCARD_VERSION_30, BTA_MaBmsgGetVcardVersion(o));
    EXPECT_STREQ("e@x", BTA_MaBmsgGetVcardPropValue(BTA_MaBmsgGetVcardProp(o, BTA_MA_VCARD_PROP_EMAIL)));
    tBTA_MA_BMSG_ENVELOPE* e = BTA_MaBmsgGetEnv(p);
    tBTA_MA_BMSG_VCARD* r = BTA_MaBmsgGetRecipFromEnv(e);
    tBTA_MA_VCARD_PROP* tel = BTA_MaBmsgGetVcardProp(r, BTA_MA_VCARD_PROP_TEL);
    EXPECT_STREQ("123", BTA_MaBmsgGetVcardPropValue(tel));
    // The parameter is accepted on TEL but not stored, so TYPE=CELL is lost when a parsed object
    // is written again.
    EXPECT_EQ(NULL, BTA_MaBmsgGetVcardPropParam(tel));
    tBTA_MA_BMSG_BODY* b = BTA_MaBmsgGetBodyFromEnv(e);
    EXPECT_EQ(10, BTA_MaBmsgGetBodyEncoding(b));
    // An unknown charset name reads back as native, not as unknown.
    EXPECT_EQ(BTA_MA_CHARSET_NATIVE, BTA_MaBmsgGetBodyCharset(b));
    EXPECT_TRUE(log.has("bta_ma_parse_body - invalid CHARSET: 'weird'"));
    EXPECT_TRUE(log.has("bta_ma_parse_body - Invalid LANGUAGE: 'KLINGON'"));
    EXPECT_EQ(std::vector<std::string>{"abc"}, pieces(BTA_MaBmsgGetContentFromBody(b)));
    EXPECT_EQ(3u, bta_ma_get_body_length(b));
    BTA_MaBmsgFree(p);
    // an EMAIL with a parameter is an invalid tag, whose value is then read as a tag that
    // fails at its line end: the object is refused
    std::string email =
        "BEGIN:BMSG\r\nVERSION:1.0\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nEMAIL;TYPE=INTERNET:p@x\r\nEND:VCARD\r\n"
        "END:BMSG\r\n";
    EXPECT_EQ(BTA_MA_STATUS_FAIL, parse(email, &p));
    // A refused object can still be queried; the e-mail with the invalid tag was not added to it.
    EXPECT_EQ(NULL, BTA_MaBmsgGetVcardProp(BTA_MaBmsgGetOrigFromBmsg(p), BTA_MA_VCARD_PROP_EMAIL));
    EXPECT_TRUE(log.has("bta_ma_parse_vcard - Invalid tag: 'EMAIL;TYPE=INTERNET'"));
    BTA_MaBmsgFree(p);
}

// msg_lines must bring its own line ends, since END:MSG is appended directly. The body has no
// CHARSET or LENGTH line, so the end of a text is found by its END:MSG line alone.
std::string msg_obj(const std::string& msg_lines) {
    return "BEGIN:BMSG\r\nVERSION:1.0\r\nBEGIN:BENV\r\nBEGIN:BBODY\r\nBEGIN:MSG\r\n" + msg_lines +
           "END:MSG\r\nEND:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n";
}

// Leading spaces and tabs of a line are dropped, line ends between lines are kept, and the last
// one before END:MSG is removed: "a\r\n\r\n" gives "a\r\n". Long text is stored in pieces of at
// most 100 characters, so 250 become 100, 100 and 50. END:MSG ends the text when it is a whole
// line, not inside one or when cut short.
TEST_F(BmsgObjects, MessageTextsByTable) {
    struct {
        const char* name;
        std::string lines;
        bool ok;
        std::vector<std::string> want;
    } cases[] = {
        {"indented second line", "first\r\n  second\r\n", true, {"first\r\nsecond"}},
        {"250 characters",
         std::string(250, 'x') + "\r\n",
         true,
         {std::string(100, 'x'), std::string(100, 'x'), std::string(50, 'x')}},
        {"empty text", "", true, {}},
        {"a line of E", "E\r\nEND\r\nEND:MS\r\n", true, {"E\r\nEND\r\nEND:MS"}},
        {"END:MSG inside a line", "a END:MSG\r\n", true, {"a END:MSG"}},
        {"blank line kept", "a\r\n\r\nb\r\n", true, {"a\r\n\r\nb"}},
        {"trailing blank line", "a\r\n\r\n", true, {"a\r\n"}},
        {"tabs dropped", "\t\tx\r\n", true, {"x"}},
        {"50 empty lines", "", false, {}},
    };
    // the last case: 50 empty lines
    cases[8].lines.clear();
    // Index 8 is the last row, so a row added before it must move this index. The 50 lines make
    // 100 characters of line ends with no text between them, which overflows the parser's work
    // buffer.
    for (int i = 0; i < 50; i++) cases[8].lines += "\r\n";
    for (auto& c : cases) {
        gki_test::LogCapture log;
        tBTA_MA_BMSG* p = nullptr;
        // The status is left unchecked: each row is judged by its pieces or by the logged message.
        parse(msg_obj(c.lines), &p);
        tBTA_MA_BMSG_CONTENT* ct =
            BTA_MaBmsgGetContentFromBody(BTA_MaBmsgGetBodyFromEnv(BTA_MaBmsgGetEnv(p)));
        ASSERT_NE(nullptr, ct) << c.name;
        if (c.ok) {
            EXPECT_EQ(c.want, pieces(ct)) << c.name;
        } else {
            EXPECT_TRUE(log.has("bta_ma_parse_content - work buffer too small")) << c.name;
        }
        BTA_MaBmsgFree(p);
    }
}

// Three levels of envelopes are read and a fourth is refused.
TEST_F(BmsgObjects, EnvelopeNestingIsBounded) {
    auto nested = [](int depth) {
        std::string s = "BEGIN:BMSG\r\nVERSION:1.0\r\n";
        for (int i = 0; i < depth; i++) s += "BEGIN:BENV\r\n";
        s += "BEGIN:BBODY\r\nBEGIN:MSG\r\nx\r\nEND:MSG\r\nEND:BBODY\r\n";
        for (int i = 0; i < depth; i++) s += "END:BENV\r\n";
        return s + "END:BMSG\r\n";
    };
    for (int depth : {1, 2, 3}) {
        tBTA_MA_BMSG* p = nullptr;
        EXPECT_EQ(BTA_MA_STATUS_OK, parse(nested(depth), &p)) << depth;
        tBTA_MA_BMSG_ENVELOPE* e = BTA_MaBmsgGetEnv(p);
        // An inner envelope hangs on its outer one and is reached with the next call, so depth 3
        // takes two steps to the envelope that holds the body.
        for (int i = 1; i < depth; i++) e = BTA_MaBmsgGetNextEnv(e);
        EXPECT_NE(nullptr, BTA_MaBmsgGetBodyFromEnv(e)) << depth;
        BTA_MaBmsgFree(p);
    }
    // deeper objects are refused, however deep (no stack is spent on them)
    for (int depth : {4, 5, 20000}) {
        std::string text = nested(depth);
        tBTA_MA_BMSG* p = BTA_MaBmsgCreate();
        tBTA_MA_STREAM s;
        std::vector<UINT8> buf(text.begin(), text.end());
        // At depth 20000 the text is far above 65535 bytes, and a plain cast would keep just the
        // low 16 bits of its size. Cut at 65535, after 25 bytes of head there is still room for
        // 5459 openings of 12 bytes.
        BTA_MaInitMemStream(&s, buf.data(), (UINT16)std::min<size_t>(buf.size(), 0xFFFF));
        EXPECT_EQ(BTA_MA_STATUS_FAIL, BTA_MaParseMapBmsgObj(p, &s)) << depth;
        BTA_MaBmsgFree(p);
    }
}

// An envelope holds one place for the next one, so each BENV on the same level takes the place of
// the one before, and the old one must be freed at that moment rather than with the object.
TEST_F(BmsgObjects, RepeatedEnvelopesReplaceAndFreeTheOldOnes) {
    // 10000 envelopes, in a file stream since they exceed a memory stream
    std::string path = gki_test::root() + "/benv.txt";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fputs("BEGIN:BMSG\r\nVERSION:1.0\r\n", f);
    for (int i = 0; i < 10000; i++)
        fprintf(f, "BEGIN:BENV\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nN:%d\r\nEND:VCARD\r\nEND:BENV\r\n", i);
    fputs("END:BMSG\r\n", f);
    fclose(f);
    tBTA_MA_BMSG* p = BTA_MaBmsgCreate();
    tBTA_MA_STREAM s;
    // The file was written under gki_test::root(), but stream paths are given without that root.
    ASSERT_TRUE(BTA_MaInitFileStream(&s, "/benv.txt", BTA_MA_O_RDONLY));
    EXPECT_EQ(BTA_MA_STATUS_OK, BTA_MaParseMapBmsgObj(p, &s));
    BTA_MaCloseStream(&s);
    tBTA_MA_BMSG_VCARD* r = BTA_MaBmsgGetRecipFromEnv(BTA_MaBmsgGetEnv(p));
    // The loop numbers the envelopes from 0 to 9999, so this is the last one.
    EXPECT_STREQ("9999", BTA_MaBmsgGetVcardPropValue(BTA_MaBmsgGetVcardProp(r, BTA_MA_VCARD_PROP_N)));
    EXPECT_EQ(nullptr, BTA_MaBmsgGetNextVcard(r));
    // the last envelope and its vCard are all that is held
    EXPECT_GE(free_bufs(), free0_ - 12);
    BTA_MaBmsgFree(p);
    // nested replacements free the inner chain too
    tBTA_MA_BMSG* m = BTA_MaBmsgCreate();
    tBTA_MA_BMSG_ENVELOPE* e = BTA_MaBmsgAddEnvToBmsg(m);
    // Each round replaces the inner envelope of e. The recipient gives the replaced one something
    // below it to free; the next loop does the same with bodies and their content. A leak shows in
    // TearDown.
    for (int i = 0; i < 500; i++) BTA_MaBmsgAddRecipToEnv(BTA_MaBmsgAddEnvToEnv(e));
    for (int i = 0; i < 500; i++) BTA_MaBmsgAddContentToBody(BTA_MaBmsgAddBodyToEnv(e));
    BTA_MaBmsgFree(m);
}

// The check reads the object as the parse does but does not keep its vCards or text, so its use of
// buffers must not grow with the 2000 recipients and about 1 MB of text.
TEST_F(BmsgObjects, CheckingAHugeObjectHoldsFewBuffers) {
    std::string path = gki_test::root() + "/big.txt";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fputs("BEGIN:BMSG\r\nVERSION:1.0\r\nFOLDER:telecom/msg/outbox\r\nBEGIN:BENV\r\n", f);
    for (int i = 0; i < 2000; i++) fprintf(f, "BEGIN:VCARD\r\nVERSION:2.1\r\nTEL:%d\r\nEND:VCARD\r\n", i);
    // Not the real size: the three messages hold 3 * 4096 * 82 = 1007616 bytes of lines. The
    // object still passes, so LENGTH is not held against the text.
    fputs("BEGIN:BBODY\r\nCHARSET:UTF-8\r\nLENGTH:1048576\r\n", f);
    for (int i = 0; i < 3; i++) {
        fputs("BEGIN:MSG\r\n", f);
        for (int j = 0; j < 4096; j++) fprintf(f, "%s\r\n", std::string(80, 'a' + j % 26).c_str());
        fputs("END:MSG\r\n", f);
    }
    fputs("END:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n", f);
    fclose(f);
    int least = free_bufs();
    tBTA_MA_BMSG* p = BTA_MaBmsgCreate();
    tBTA_MA_STREAM s;
    ASSERT_TRUE(BTA_MaInitFileStream(&s, "/big.txt", BTA_MA_O_RDONLY));
    EXPECT_EQ(BTA_MA_STATUS_OK, bta_ma_check_map_bmsg_obj(p, &s));
    // Taken while p is still held, so it counts what the check left in the object.
    least = std::min(least, free_bufs());
    BTA_MaCloseStream(&s);
    // The folder survives a check, while the recipients are gone.
    EXPECT_STREQ("telecom/msg/outbox", BTA_MaBmsgGetFolder(p));
    EXPECT_EQ(nullptr, BTA_MaBmsgGetRecipFromEnv(BTA_MaBmsgGetEnv(p)));
    EXPECT_GE(least, free0_ - 8);
    BTA_MaBmsgFree(p);
    // a broken object fails the check as it fails the parse
    std::string bad = "BEGIN:BMSX\r\n";
    tBTA_MA_STREAM m;
    BTA_MaInitMemStream(&m, (UINT8*)bad.data(), (UINT16)bad.size());
    p = BTA_MaBmsgCreate();
    EXPECT_EQ(BTA_MA_STATUS_FAIL, bta_ma_check_map_bmsg_obj(p, &m));
    BTA_MaBmsgFree(p);
}

// Writing skips leading zero bytes and gives two lowercase digits for each byte from there on: 0A
// 05 becomes "0a05" and a zero handle an empty text. Reading aligns to the right, so the odd
// "1234567" fills the last four bytes as 01 23 45 67. It stops at the first character that is no
// hex digit, and fails above 16 characters even if they are leading zeros.
TEST_F(BmsgObjects, HandlesWriteAndReadByTable) {
    struct {
        UINT8 h[8];
        const char* text;
    } writes[] = {
        {{0, 0, 0, 0, 0, 0, 0x0A, 0x05}, "0a05"}, {{0, 0, 0, 0, 0, 1, 0x0A, 0x3F}, "010a3f"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, ""},           {{0x12, 0, 0, 0, 0, 0, 0, 0x01}, "1200000000000001"},
        {{0, 0, 0, 0, 0, 0, 0, 0xff}, "ff"},
    };
    for (auto& w : writes) {
        char buf[32];
        tBTA_MA_STREAM s;
        BTA_MaInitMemStream(&s, (UINT8*)buf, sizeof buf);
        EXPECT_TRUE(bta_ma_stream_handle(&s, w.h));
        EXPECT_EQ(w.text, std::string(buf, bta_ma_stream_used_size(&s)));
    }
    struct {
        const char* text;
        bool ok;
        UINT8 want[8];
    } reads[] = {
        {"0a05", true, {0, 0, 0, 0, 0, 0, 0x0A, 0x05}},
        {"3F", true, {0, 0, 0, 0, 0, 0, 0, 0x3F}},
        {"1234567", true, {0, 0, 0, 0, 0x01, 0x23, 0x45, 0x67}},
        {"12345678", true, {0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78}},
        {"abcdef12345678", true, {0, 0xab, 0xcd, 0xef, 0x12, 0x34, 0x56, 0x78}},
        {"1122334455667788", true, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
        {"", true, {0}},
        {"12zz", true, {0, 0, 0, 0, 0, 0, 0, 0x12}},
        {"11223344556677889", false, {0}},
        {"0000000000000000000000001", false, {0}},
    };
    for (auto& r : reads) {
        UINT8 h[8];
        // The filler shows that the converter writes all 8 bytes, also when it fails and must
        // leave zeros.
        memset(h, 0x55, sizeof h);
        EXPECT_EQ(r.ok, bta_ma_convert_hex_str_to_64bit_handle(r.text, h)) << r.text;
        EXPECT_EQ(0, memcmp(h, r.want, 8)) << r.text;
    }
}

// Message type values have gaps: 4 has a name, 3 has none and MMS is 8. Names match with their
// exact case, a NULL name is refused, and the empty language name is a valid one with value 0.
TEST_F(BmsgObjects, NamesByTable) {
    UINT8 v = 0xEE;
    EXPECT_STREQ("SMS_CDMA", bta_ma_msg_typ_to_string(4));
    EXPECT_EQ(NULL, bta_ma_msg_typ_to_string(3));
    EXPECT_STREQ("MessageShift", bta_ma_evt_typ_to_string(8));
    EXPECT_EQ(NULL, bta_ma_evt_typ_to_string(9));
    EXPECT_STREQ("notification", bta_ma_rcv_status_to_string(2));
    EXPECT_EQ(NULL, bta_ma_rcv_status_to_string(3));
    EXPECT_TRUE(bta_ma_str_to_msg_typ("MMS", &v));
    EXPECT_EQ(8, v);
    EXPECT_FALSE(bta_ma_str_to_msg_typ("mms", &v));
    EXPECT_TRUE(bta_ma_str_to_encoding("C-LATIN", &v));
    EXPECT_EQ(13, v);
    EXPECT_FALSE(bta_ma_str_to_encoding(NULL, &v));
    EXPECT_TRUE(bta_ma_str_to_language("", &v));
    EXPECT_EQ(0, v);
    EXPECT_TRUE(bta_ma_str_to_language("HEBREW", &v));
    EXPECT_EQ(10, v);
    EXPECT_TRUE(bta_ma_str_to_charset("UTF-8", &v));
    EXPECT_EQ(1, v);
    EXPECT_FALSE(bta_ma_str_to_charset("utf-8", &v));
}

TEST_F(BmsgObjects, FileStreamsWriteAndReadBack) {
    tBTA_MA_STREAM s;
    ASSERT_TRUE(BTA_MaInitFileStream(&s, "/fs.txt", BTA_MA_O_RDWR | BTA_MA_O_TRUNC));
    tBTA_MA_BMSG* m = sample();
    EXPECT_EQ(BTA_MA_STATUS_OK, BTA_MaBuildMapBmsgObj(m, &s));
    BTA_MaBmsgFree(m);
    // The builder stops right after END:BMSG, and the parser below would refuse the file without
    // this line end.
    bta_ma_stream_str(&s, "\r\n");
    BTA_MaCloseStream(&s);
    // Closing clears the file pointer, so the same stream variable can be set up again.
    EXPECT_EQ(nullptr, s.u.p_file);
    ASSERT_TRUE(BTA_MaInitFileStream(&s, "/fs.txt", BTA_MA_O_RDONLY));
    tBTA_MA_BMSG* p = BTA_MaBmsgCreate();
    EXPECT_EQ(BTA_MA_STATUS_OK, BTA_MaParseMapBmsgObj(p, &s));
    BTA_MaCloseStream(&s);
    EXPECT_EQ(join(kSampleLines), build(p));
    BTA_MaBmsgFree(p);
    gki_test::LogCapture log;
    EXPECT_FALSE(BTA_MaInitFileStream(&s, "/no/such/dir/x", BTA_MA_O_RDONLY));
    // A failed open is also recorded in the stream itself, not just in the return value.
    EXPECT_EQ(BTA_MA_STREAM_STATUS_FAIL, s.status);
    EXPECT_TRUE(log.has("Unable to open file "));
    EXPECT_FALSE(BTA_MaInitFileStream(NULL, "/x", 0));
    EXPECT_TRUE(log.has("Invalid stream pointer"));
}

// The five characters special in XML are replaced, the apostrophe by a numeric reference and the
// others by named ones. The 11 characters grow to 31, so a caller must size its stream for the
// escaped text.
TEST_F(BmsgObjects, XmlTextEscapes) {
    char buf[64];
    tBTA_MA_STREAM s;
    BTA_MaInitMemStream(&s, (UINT8*)buf, sizeof buf);
    EXPECT_TRUE(bta_ma_stream_xml_text(&s, "a\"b&c'd<e>f"));
    EXPECT_EQ("a&quot;b&amp;c&#039;d&lt;e&gt;f", std::string(buf, bta_ma_stream_used_size(&s)));
}

TEST_F(BmsgObjects, AllocationFailureLeavesAConsistentObject) {
    // drain the pools that small records come from
    std::vector<void*> held;
    // Asks for small buffers until none is left and keeps them, so the next allocation of a small
    // record has to fail.
    for (void* p; (p = GKI_getbuf(40)) != nullptr;) held.push_back(p);
    EXPECT_EQ(nullptr, BTA_MaBmsgCreate());
    for (void* p : held) GKI_freebuf(p);
    // Without this the second release loop would free the first set of buffers again.
    held.clear();
    tBTA_MA_BMSG* m = BTA_MaBmsgCreate();
    tBTA_MA_BMSG_ENVELOPE* e = BTA_MaBmsgAddEnvToBmsg(m);
    tBTA_MA_BMSG_CONTENT* c = BTA_MaBmsgAddContentToBody(BTA_MaBmsgAddBodyToEnv(e));
    // Drained again with the object half built, so that the failure now hits additions to an
    // existing tree.
    for (void* p; (p = GKI_getbuf(40)) != nullptr;) held.push_back(p);
    // Returns nothing to check: the text is dropped and the content stays empty, as the next line
    // shows.
    BTA_MaBmsgAddMsgContent(c, "dropped");
    EXPECT_EQ(nullptr, BTA_MaBmsgGetMsgContent(c));
    EXPECT_EQ(nullptr, BTA_MaBmsgAddOrigToBmsg(m));
    for (void* p : held) GKI_freebuf(p);
    // Frees a tree whose last two additions failed; TearDown then sees whether the failed calls
    // lost a buffer.
    BTA_MaBmsgFree(m);
}

}  // namespace
