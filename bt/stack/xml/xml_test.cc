// The XML parser's events, results and carried constructs, and the builder's output.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "xml_api.h"

namespace {

// Turns the parser's events into short text lines and compares them with expected lists, then
// checks the builder's output bytes and return codes. The fixture gives cb and a Rec to the parser
// and feeds it text; cb appends a line for a content event, or refuses it when stop_at names its
// index. rec.last answers whether the input is complete, so a test sets it before the call it is
// meant for. The builder tests work on plain local buffers, and the last of them parses what the
// builder wrote.
struct Rec {
    std::vector<std::string> ev;
    int stop_at = -1;  // refuse the event with this index (once)
    bool last = true;  // the answer to XML_QUERY
    int copies = 0, partials = 0;
    std::string carried;
};

// A null pointer gives an empty string, so a name without a prefix prints as "S :a" and one with a
// prefix as "S a:r".
std::string s(const tXML_STR& x) {
    return x.p ? std::string((const char*)x.p, x.len) : "";
}

// XML_COPY, XML_PARTIAL and XML_QUERY return before the stop check, so they take no index in ev
// and can't be the event that stop_at refuses.
BOOLEAN cb(UINT8 ev, tXML_EVENT_DATA* e, void* u) {
    Rec* r = static_cast<Rec*>(u);
    std::string line;
    switch (ev) {
        case XML_TAG:
            line = "S " + s(e->first) + ":" + s(e->name);
            break;
        case XML_TAG_END:
            line = e->flag ? "/>" : ">";
            break;
        case XML_ATTRIBUTE:
            line = "A " + s(e->first) + ":" + s(e->name) + "=" + s(e->value);
            break;
        case XML_CHARDATA:
            line = "T " + s(e->first);
            break;
        case XML_ETAG:
            line = "E " + s(e->first) + ":" + s(e->name);
            break;
        case XML_COPY:
            r->copies++;
            r->carried = s(e->name);
            return TRUE;
        case XML_PARTIAL:
            r->partials++;
            return TRUE;
        case XML_QUERY:
            return r->last;
        default:
            return TRUE;
    }
    // The next event's index is the number of lines so far: with "S :r" and ">" recorded, stop_at
    // 2 refuses what comes next. The signed comparison keeps -1 from matching any size.
    if ((int)r->ev.size() == r->stop_at) {
        // Cleared at once, so the same event is accepted when the call is repeated. The "stop"
        // line holds the refused event's place until a test pops it.
        r->stop_at = -1;
        r->ev.push_back("stop");
        return FALSE;
    }
    r->ev.push_back(line);
    return TRUE;
}

class XmlParser : public ::testing::Test {
  protected:
    tXML_PARSE_STATE st;
    UINT8 carry[100];
    Rec rec;
    // Tests that loop over documents also call this by hand, to get a fresh parser state and
    // record for each one. It leaves bufs alone.
    void SetUp() override {
        rec = Rec();
        XML_InitPars(&st, cb, &rec);
        st.last_bfr.p = carry;
        st.last_bfr.size = sizeof carry;
    }
    // Takes a non-const string because the parser may change the text in place. The 7 is a marker
    // that the first test looks for in st.user.
    UINT16 feed(std::string& text) {
        tXML_MBUF b = {7, (UINT8*)text.data(), (UINT8*)text.data() + text.size()};
        return XML_MulParse(&st, &b);
    }
    // Parses a copy, so a literal or a temporary can be passed although the parser writes into its
    // input. The copy stays in bufs after the call.
    UINT16 feed_const(const std::string& text) {
        bufs.push_back(text);
        return feed(bufs.back());
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> t;
        // rfind from position 0 can match only at the start, so this is a prefix test: "T hi"
        // gives "hi", and tag or "stop" lines are passed over.
        for (auto& e : rec.ev)
            if (e.rfind("T ", 0) == 0) t.push_back(e.substr(2));
        return t;
    }
    std::vector<std::string> bufs;
};

// The XML declaration and the line end after it give no event, and the text "hi\n" arrives without
// its line end.
TEST_F(XmlParser, ElementsAttributesAndTextInOrder) {
    EXPECT_EQ(XML_SUCCESS, feed_const("<?xml version=\"1.0\"?>\n<a:r x='1' b:y=\"2\"><i/>hi\n</a:r>"));
    std::vector<std::string> want = {"S a:r", "A :x=1", "A b:y=2", ">", "S :i", "/>", "T hi", "E a:r"};
    EXPECT_EQ(want, rec.ev);
    EXPECT_EQ(3, st.status);
    EXPECT_EQ(7u, st.user);
}

// A numeric reference becomes the character's UTF-8 bytes: 0x20AC gives E2 82 AC. One that names
// no valid character (zero, a surrogate, above 0x10FFFF, no digits) and an unknown name stay as
// written. White space is trimmed at both ends of the text, and CR LF or a lone CR becomes one LF.
TEST_F(XmlParser, EdgeCasesOfText) {
    struct {
        const char* doc;
        std::string text;
    } cases[] = {
        {"<a>x &amp; y </a>", "x & y"},
        {"<a>&#65;</a>", "A"},
        {"<a>&#x20AC;</a>", "\xE2\x82\xAC"},  // UTF-8, not the value's bytes
        {"<a>&#x1F600;</a>", "\xF0\x9F\x98\x80"},
        {"<a>&#xE9;&#233;</a>", "\xC3\xA9\xC3\xA9"},
        {"<a>&#x00041;</a>", "A"},
        {"<a>&nbsp;x</a>", "&nbsp;x"},
        {"<a>&#0;</a>", "&#0;"},
        {"<a>&#xD800;</a>", "&#xD800;"},
        {"<a>&#x110000;</a>", "&#x110000;"},
        {"<a>&#99999999999;</a>", "&#99999999999;"},
        {"<a>&#x;&#;&#1a;</a>", "&#x;&#;&#1a;"},
        {"<a>a &lt;b&gt; &quot;&apos; & c</a>", "a <b> \"' & c"},
        {"<a>a &amp b; &lt;</a>", "a &amp b; <"},
        {"<a>one\r\ntwo\rthree</a>", "one\ntwo\nthree"},
        {"<a>\n\t  spaced  \r\n</a>", "spaced"},
    };
    for (auto& c : cases) {
        // The previous document's events must go, or texts() would hold more than one entry.
        SetUp();
        EXPECT_EQ(XML_SUCCESS, feed_const(c.doc)) << c.doc;
        // An assertion, not an expectation, because the next line reads element 0.
        ASSERT_EQ(1u, texts().size()) << c.doc;
        EXPECT_EQ(c.text, texts()[0]) << c.doc;
    }
}

// CR LF counts as one line end and gives one space, not two. A line end written as the reference
// &#10; is kept as a real line feed.
TEST_F(XmlParser, AttributeValuesGetSpacesForLineEndsAndTabs) {
    EXPECT_EQ(XML_SUCCESS, feed_const("<a v=\"1\r\n2\t3\n4\" w='&#65;&#10;'/>"));
    std::vector<std::string> want = {"S :a", "A :v=1 2 3 4", "A :w=A\n", "/>"};
    EXPECT_EQ(want, rec.ev);
}

// The <x> inside the CDATA section is not read as a tag. Skipping changes the result from
// XML_SUCCESS to XML_WARNING, while the elements around it are still reported.
TEST_F(XmlParser, SkippedConstructsGiveResultOneAndNoEvent) {
    EXPECT_EQ(XML_WARNING, feed_const("<a><b/><![CDATA[<x>]]><!-- <y> --><c/></a>"));
    std::vector<std::string> want = {"S :a", ">", "S :b", "/>", "S :c", "/>", "E :a"};
    EXPECT_EQ(want, rec.ev);
}

// rec.last stays TRUE here, so the parser is told that nothing follows. That makes even
// "<a><b>text", which is merely cut short, an error; with FALSE, the tests below get XML_NO_END
// for such a cut.
TEST_F(XmlParser, MalformedMarkupAtTheEndIsAnError) {
    const char* bad[] = {"<a><b x></b></a>", "<a><b x=1/></a>", "<a><b x=\"1\"y=\"2\"/></a>",
                         "<a></ b></a>",     "<a>< b/></a>",    "<a><b/ ></a>",
                         "<a><:b/></a>",     "<a><b>text"};
    for (const char* d : bad) {
        SetUp();
        EXPECT_EQ(XML_ERR, feed_const(d)) << d;
    }
}

// The unfinished item tag goes to the carry buffer with one XML_PARTIAL and no event of its own,
// so the list ends at the ">" of r.
TEST_F(XmlParser, ACutConstructIsReportedOnlyInTheNextCall) {
    rec.last = false;
    EXPECT_EQ(XML_NO_END, feed_const("<r><item name=\"fir"));
    std::vector<std::string> want = {"S :r", ">"};
    EXPECT_EQ(want, rec.ev);
    EXPECT_EQ(1, rec.partials);
    rec.last = true;
    EXPECT_EQ(XML_SUCCESS, feed_const("st\">text</item></r>"));
    EXPECT_EQ(1, rec.copies);
    EXPECT_EQ("<item name=\"fir", rec.carried);
    // The record was not cleared, so this is the list for both calls. "fir" and "st" come out as
    // one value.
    want = {"S :r", ">", "S :item", "A :name=first", ">", "T text", "E :item", "E :r"};
    EXPECT_EQ(want, rec.ev);
}

// Text is complete only when the next '<' is seen. The space after "one" is at the end of a buffer
// but not of the text, so it is not trimmed.
TEST_F(XmlParser, TextCutOverThreeBuffersComesOnce) {
    rec.last = false;
    EXPECT_EQ(XML_NO_END, feed_const("<r>one "));
    EXPECT_EQ(XML_NO_END, feed_const("two"));
    rec.last = true;
    EXPECT_EQ(XML_SUCCESS, feed_const(" three</r>"));
    EXPECT_EQ(std::vector<std::string>{"one two three"}, texts());
}

TEST_F(XmlParser, ALongerConstructThanTheCarryBreaksTheObject) {
    rec.last = false;
    std::string text(150, 'x');
    EXPECT_EQ(XML_NO_END, feed_const("<r>" + text.substr(0, 60)));
    // 60 bytes are already carried and 90 more arrive, 150 against a buffer of 100. This call
    // still returns XML_NO_END; the broken state shows as XML_ERR in the next one.
    EXPECT_EQ(XML_NO_END, feed_const(text.substr(60) + "</r>"));
    EXPECT_TRUE(texts().empty());
    rec.ev.clear();
    EXPECT_EQ(XML_ERR, feed_const("<more/>"));
    EXPECT_TRUE(rec.ev.empty());
    // a rest as long as the carry buffer is not kept either: no XML_PARTIAL
    SetUp();
    rec.last = false;
    // The <r> tag is used up first, so the rest is exactly 100 bytes, the size of the carry
    // buffer.
    EXPECT_EQ(XML_NO_END, feed_const("<r>" + std::string(sizeof carry, 'y')));
    EXPECT_EQ(0, rec.partials);
    EXPECT_EQ(XML_ERR, feed_const("</r>"));
}

TEST_F(XmlParser, AStoppedCallGoesOnWithTheSameBuffer) {
    std::string doc = "<r><a x=\"&lt;1\">t &amp; u</a><b/></r>";
    // Counted from zero: "S :r", ">", "S :a", then the attribute.
    rec.stop_at = 3;  // the attribute
    tXML_MBUF b = {0, (UINT8*)doc.data(), (UINT8*)doc.data() + doc.size()};
    EXPECT_EQ(XML_STOPPED, XML_MulParse(&st, &b));
    EXPECT_EQ(1, rec.partials);
    ASSERT_EQ("stop", rec.ev.back());
    rec.ev.pop_back();
    EXPECT_EQ(XML_SUCCESS, XML_MulParse(&st, &b));
    // the start tag whose attribute was refused is read again from its '<'
    std::vector<std::string> want = {"S :r",    ">",    "S :a", "S :a", "A :x=<1", ">",
                                     "T t & u", "E :a", "S :b", "/>",   "E :r"};
    EXPECT_EQ(want, rec.ev);
    // and a stop on the text: its references are not resolved twice
    SetUp();
    // Resolved once, "&amp;lt;" gives "&lt;". If the repeated call resolved it again, the result
    // would be "<".
    std::string doc2 = "<r>&amp;lt;</r>";
    rec.stop_at = 2;
    tXML_MBUF b2 = {0, (UINT8*)doc2.data(), (UINT8*)doc2.data() + doc2.size()};
    EXPECT_EQ(XML_STOPPED, XML_MulParse(&st, &b2));
    EXPECT_EQ(XML_SUCCESS, XML_MulParse(&st, &b2));
    EXPECT_EQ(std::vector<std::string>{"&lt;"}, texts());
}

// After a stop, the state refers to a place in the first buffer, so the repeated call must bring
// that one.
TEST_F(XmlParser, AStoppedCallRefusesAnotherBuffer) {
    std::string doc = "<r><a/></r>", other = "<x/>";
    rec.stop_at = 2;
    tXML_MBUF b = {0, (UINT8*)doc.data(), (UINT8*)doc.data() + doc.size()};
    EXPECT_EQ(XML_STOPPED, XML_MulParse(&st, &b));
    tXML_MBUF o = {0, (UINT8*)other.data(), (UINT8*)other.data() + other.size()};
    EXPECT_EQ(XML_ERR, XML_MulParse(&st, &o));
}

TEST_F(XmlParser, AStopInTheCarriedRestGoesOnOnlyWithTheSameBuffer) {
    for (bool same : {true, false}) {
        SetUp();
        rec.last = false;
        EXPECT_EQ(XML_NO_END, feed_const("<r><a x=\"1"));
        // The cut tag has given no event yet, so ev holds "S :r" and ">" and the index is 2. The
        // refusal thus falls on "S :a", read out of the carry buffer.
        rec.stop_at = (int)rec.ev.size();  // the carried tag's start
        rec.last = true;
        // Both strings have the same bytes but lie at different addresses, so the test shows that
        // the buffer itself is compared and not its content.
        std::string next = "\"/></r>", other = next;
        tXML_MBUF b = {0, (UINT8*)next.data(), (UINT8*)next.data() + next.size()};
        tXML_MBUF o = {0, (UINT8*)other.data(), (UINT8*)other.data() + other.size()};
        EXPECT_EQ(XML_STOPPED, XML_MulParse(&st, &b));
        rec.ev.pop_back();
        if (same) {
            EXPECT_EQ(XML_SUCCESS, XML_MulParse(&st, &b));
            std::vector<std::string> want = {"S :r", ">", "S :a", "A :x=1", "/>", "E :r"};
            EXPECT_EQ(want, rec.ev);
        } else {
            EXPECT_EQ(XML_ERR, XML_MulParse(&st, &o));
        }
    }
}

// The text is longer than XML_COOK_MAX and holds a reference, so it is resolved in the buffer
// itself and can't be read a second time. A refusal therefore gives XML_ERR instead of
// XML_STOPPED; without one, the same text parses normally.
TEST_F(XmlParser, AStopOnALongTextChangedInPlaceEndsTheParse) {
    std::string doc = "<r>" + std::string(XML_COOK_MAX + 10, 'a') + "&amp;</r>";
    rec.stop_at = 2;
    tXML_MBUF b = {0, (UINT8*)doc.data(), (UINT8*)doc.data() + doc.size()};
    EXPECT_EQ(XML_ERR, XML_MulParse(&st, &b));
    SetUp();
    EXPECT_EQ(XML_SUCCESS, feed_const("<r>" + std::string(XML_COOK_MAX + 10, 'a') + "&amp;</r>"));
    ASSERT_EQ(1u, texts().size());
    EXPECT_EQ(std::string(XML_COOK_MAX + 10, 'a') + "&", texts()[0]);
}

// The '<' inside the quoted "a<b" must not start an element.
TEST_F(XmlParser, PrologSkipsDeclarationsAndOtherText) {
    EXPECT_EQ(XML_WARNING, feed_const("junk <!DOCTYPE r SYSTEM \"a<b\"> <?pi x?><!-- c --><r/>"));
    std::vector<std::string> want = {"S :r", "/>"};
    EXPECT_EQ(want, rec.ev);
}

// ---- builder ----

TEST(XmlBuilder, EmptyElementFromAnOpenTagAndAnAttribute) {
    UINT8 buf[64];
    UINT8* p = buf;
    // The last TRUE leaves the tag open, without its '>', so that attributes can follow.
    EXPECT_EQ(0, XML_BufAddTag(&p, buf + sizeof buf, NULL, "image", TRUE, TRUE));
    EXPECT_EQ(0, XML_BufAddAttribute(&p, buf + sizeof buf, NULL, "handle", "1000001", XML_ATTR_EMPTY));
    EXPECT_EQ("<image handle=\"1000001\"/>\n", std::string((char*)buf, p - buf));
    // The output ends with a NUL that p does not count; p points at it, so the next call writes
    // over it.
    EXPECT_EQ(0, *p);
}

TEST(XmlBuilder, TagsAttributesAndEndings) {
    struct {
        int kind;  // 0 tag, 1 attribute, 2 text
        const char *prefix, *name, *value;
        // For a tag, a selects start or end and b leaves off the '>'. For an attribute, a is the
        // ending: 0 leaves the tag open, 1 adds ">", 2 adds "/>", and 7 omits even the closing
        // quote. Text uses neither.
        int a, b;
        const char* out;
        UINT8 res;
    } cases[] = {
        {0, NULL, "a", NULL, TRUE, FALSE, "<a>", 0},
        {0, "x", "a", NULL, TRUE, FALSE, "<x:a>", 0},
        {0, NULL, "a", NULL, FALSE, FALSE, "</a>\n", 0},
        {0, "x", "a", NULL, FALSE, TRUE, "</x:a", 0},
        {0, NULL, NULL, NULL, TRUE, FALSE, "", 1},
        {1, NULL, "k", "v", 0, 0, " k=\"v\"", 0},
        {1, "p", "k", "v", 1, 0, " p:k=\"v\">\n", 0},
        {1, NULL, "k", "v", 2, 0, " k=\"v\"/>\n", 0},
        {1, NULL, "k", "v", 7, 0, " k=\"v", 0},
        {1, NULL, NULL, NULL, 2, 0, "/>\n", 0},
        {1, NULL, "k", NULL, 1, 0, "", 1},
        {1, NULL, "k", "a\"b'c<d>&\te\nf\rg", 0, 0, " k=\"a&quot;b&apos;c&lt;d&gt;&amp;&#9;e&#10;f&#13;g\"",
         0},
        {0, NULL, "a<b", NULL, TRUE, FALSE, "<a&lt;b>", 0},
        {2, NULL, NULL, "x < y & \"z\"\n", 0, 0, "x &lt; y &amp; \"z\"\n", 0},
        {2, NULL, NULL, NULL, 0, 0, "", 1},
    };
    for (auto& c : cases) {
        UINT8 buf[80];
        UINT8* p = buf;
        UINT8 r =
            c.kind == 0   ? XML_BufAddTag(&p, buf + sizeof buf, c.prefix, c.name, (BOOLEAN)c.a, (BOOLEAN)c.b)
            : c.kind == 1 ? XML_BufAddAttribute(&p, buf + sizeof buf, c.prefix, c.name, c.value, (UINT8)c.a)
                          : XML_BufAddCharData(&p, buf + sizeof buf, c.value);
        EXPECT_EQ(c.res, r) << c.out;
        // A refused call must leave p where it was, which gives the empty string expected in those
        // rows.
        EXPECT_EQ(c.out, std::string((char*)buf, p - buf));
    }
}

TEST(XmlBuilder, StopsAtTheBufferEndCountingEscapedBytes) {
    // "<a>" needs 4 bytes with its NUL; "&amp;" counts five
    for (size_t room = 0; room < 12; room++) {
        UINT8 buf[16];
        memset(buf, 0xEE, sizeof buf);
        UINT8* p = buf;
        UINT8 r = XML_BufAddCharData(&p, buf + room, "a&b");
        // "a&b" is written as 1 + 5 + 1 = 7 bytes, and the NUL makes 8.
        if (room >= 8) {
            EXPECT_EQ(0, r) << room;
            EXPECT_EQ("a&amp;b", std::string((char*)buf, p - buf));
        } else {
            EXPECT_EQ(1, r) << room;
            EXPECT_EQ(buf, p);
            // The fill byte is still there, so a refused call has written nothing, not even a NUL.
            EXPECT_EQ(0xEE, buf[0]);
        }
        p = buf;
        EXPECT_EQ(room >= 4 ? 0 : 1, XML_BufAddTag(&p, buf + room, NULL, "a", TRUE, FALSE)) << room;
    }
    UINT8* none = NULL;
    UINT8 b[4];
    EXPECT_EQ(1, XML_BufAddTag(&none, b + 4, NULL, "a", TRUE, FALSE));
}

TEST(XmlBuilder, WhatItWritesParsesBack) {
    UINT8 buf[256];
    UINT8* p = buf;
    UINT8* e = buf + sizeof buf;
    // Holds the five characters that need escaping in a value, so the builder's escapes and the
    // parser's references must match.
    const char* name = "../x\"<y>&z'";
    ASSERT_EQ(0, XML_BufAddTag(&p, e, NULL, "file", TRUE, TRUE));
    ASSERT_EQ(0, XML_BufAddAttribute(&p, e, NULL, "name", name, XML_ATTR_CLOSE));
    ASSERT_EQ(0, XML_BufAddCharData(&p, e, "a < b && c"));
    ASSERT_EQ(0, XML_BufAddTag(&p, e, NULL, "file", FALSE, FALSE));
    tXML_PARSE_STATE st;
    Rec rec;
    XML_InitPars(&st, cb, &rec);
    // The end is p, so the NUL after the output is not parsed. The line end that XML_ATTR_CLOSE
    // writes before the text is trimmed by the parser.
    tXML_MBUF b = {0, buf, p};
    EXPECT_EQ(XML_SUCCESS, XML_MulParse(&st, &b));
    std::vector<std::string> want = {"S :file", std::string("A :name=") + name, ">", "T a < b && c",
                                     "E :file"};
    EXPECT_EQ(want, rec.ev);
}

}  // namespace
