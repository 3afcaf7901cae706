// The SOAP builders and parser: what one side builds, xmllint reads and the other side parses
// back to the same values, whole or cut into packets anywhere.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "bpp_soap.h"

namespace {

// Headers and envelope are split at the first blank line; the 4 skips its two CRLF pairs. Text
// without a blank line gives an empty string, which xmllint then rejects as no document.
std::string envelope_of(const std::string& msg) {
    size_t at = msg.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : msg.substr(at + 4);
}

// xmllint must be installed (scripts/setup): a missing one fails the check
void expect_xmllint_ok(const std::string& msg) {
    // A writable array and not a pointer to a literal, because mkstemp replaces the six X
    // characters in place. The name it makes is unique, so test processes running side by side
    // don't share a file.
    char path[] = "/tmp/bpp_soap_XXXXXX";
    int fd = mkstemp(path);
    // A fatal check returns from this helper only. The calling test goes on, with the failure
    // recorded.
    ASSERT_GE(fd, 0);
    std::string env = envelope_of(msg);
    ASSERT_EQ((ssize_t)env.size(), write(fd, env.data(), env.size()));
    close(fd);
    // The path holds only the template's characters, so it needs no shell quoting. The redirect
    // puts xmllint's complaints in the test's own output.
    std::string cmd = std::string("xmllint --noout ") + path + " 2>&1";
    int rc = system(cmd.c_str());
    // Removed before the result is checked, so a rejected envelope leaves no file behind; the
    // failure message prints the envelope itself.
    unlink(path);
    EXPECT_EQ(0, rc) << env;
}

// the parse of a whole message, or of it cut into two packets at cut
std::unique_ptr<tBPP_SOAP_PARSER> parse(const std::string& msg, UINT8 side, size_t cut = std::string::npos,
                                        UINT8* p_code = NULL) {
    // The results (snd, req, deliver) live inside the parser, so the whole parser is handed back
    // and the caller reads the record from it while holding the pointer.
    auto p = std::make_unique<tBPP_SOAP_PARSER>();
    bpp_soap_parse_init(p.get(), side);
    const UINT8* d = (const UINT8*)msg.data();
    UINT8 code;
    // A cut at or past the end also means one piece, which keeps msg.size() - cut below from
    // wrapping around.
    if (cut == std::string::npos || cut >= msg.size()) {
        code = bpp_soap_parse(p.get(), d, msg.size(), TRUE);
    } else {
        code = bpp_soap_parse(p.get(), d, cut, FALSE);
        // 0x10 asks for more text. Any other code from the first piece is final: the second piece
        // is then not fed and that code is what the caller sees.
        if (code == 0x10) code = bpp_soap_parse(p.get(), d + cut, msg.size() - cut, TRUE);
    }
    if (p_code) *p_code = code;
    return p;
}

// One attribute as both directions use it: type says how the value is written, attr is the
// attribute's number, and the value sits in num or in text. The braces zero the rest, so the media
// list starts empty.
tBPP_ATTR_ITEM item(UINT8 type, UINT8 attr, UINT32 num, const char* text = "") {
    tBPP_ATTR_ITEM it{};
    it.type = type;
    it.attr = attr;
    it.num = num;
    it.text = text;
    return it;
}

// EXPECT and not ASSERT, since a fatal check can't be used in a function that returns a value. On
// a refusal the test goes on with whatever is in out.
std::string build(const tBPP_SOAP_MSG& m, bool rsp) {
    std::string out;
    EXPECT_EQ(0, bpp_soap_build(&m, rsp, &out));
    return out;
}

// One answer with attributes 1 to 18 filled. expect_pr_attrs holds the same values as read by the
// other side, so change the two together.
tBPP_SOAP_MSG pr_attrs_answer() {
    tBPP_SOAP_MSG m{};
    m.op = BPP_OP_GET_PR_ATTRS;
    m.op_status = 0;
    // The & and the < in the name have to be escaped by the builder: written raw they would break
    // the XML, and both xmllint and the round trip would show it.
    m.attrs = {item(BPP_IT_TEXT, 1, 0, "Office & Lab <2>"),
               item(BPP_IT_TEXT, 2, 0, "Floor 3"),
               item(BPP_IT_PR_STATE, 3, 2),
               item(BPP_IT_PR_STATE_RSN, 4, 3),
               item(BPP_IT_TEXT, 5, 0, "text/plain,application/vnd.pwg-xhtml-print+xml:1.0"),
               item(BPP_IT_BOOL, 6, 1),
               item(BPP_IT_INT, 7, 99),
               item(BPP_IT_SIDES_BITS, 8, (1u << 4) | (1u << 6)),
               item(BPP_IT_INT, 9, 4),
               item(BPP_IT_ORIEN_BITS, 10, (1u << 5)),
               item(BPP_IT_TEXT, 11, 0, "iso_a4_210x297mm,na_letter_8.5x11in"),
               item(BPP_IT_TEXT, 12, 0, "stationery,roll"),
               item(BPP_IT_QUAL_BITS, 14, (1u << 4) | (1u << 5) | (1u << 6)),
               item(BPP_IT_INT, 15, 3),
               item(BPP_IT_TEXT, 16, 0, "image/jpeg"),
               item(BPP_IT_INT, 17, 80),
               item(BPP_IT_INT, 18, 60)};
    // Loaded media is the one item whose value is a list, so it goes in media and not in num or
    // text. It is added after attribute 18, so the items are not in numeric order.
    tBPP_ATTR_ITEM ld = item(BPP_IT_LOADED_MEDIA, 13, 0);
    tBPP_LD_MEDIUM a{"iso_a4_210x297mm", 1}, b{"custom_x", 34};
    ld.media = {a, b};
    m.attrs.push_back(ld);
    return m;
}

// The size checks are fatal because the lines after them index the vectors. That only leaves this
// function, so callers that loop must look at HasFailure themselves.
void expect_pr_attrs(const tBPP_SND_RESULT& r) {
    EXPECT_STREQ("Office & Lab <2>", r.printer_name);
    EXPECT_STREQ("Floor 3", r.location);
    EXPECT_EQ(2, r.printer_state);
    EXPECT_EQ(3, r.state_reasons);
    // The answer carries the formats as one comma-separated text, and the parser splits it: one
    // comma gives two entries. The image formats below have no comma and give one.
    ASSERT_EQ(2u, r.doc_formats.size());
    EXPECT_EQ("application/vnd.pwg-xhtml-print+xml:1.0", r.doc_formats[1]);
    EXPECT_EQ(1, r.color);
    EXPECT_EQ(99u, r.max_copies);
    EXPECT_EQ((1u << 4) | (1u << 6), r.sides);
    EXPECT_EQ(4u, r.number_up);
    EXPECT_EQ(1u << 5, r.orientations);
    ASSERT_EQ(2u, r.media_sizes.size());
    EXPECT_EQ("na_letter_8.5x11in", r.media_sizes[1]);
    // Media types become a bit set over 32-bit words, with type t at bit t - 1. Type 1 is bit 0 of
    // word 0; type 34 is bit 33, which is bit 1 of word 1, so the value there is 2.
    EXPECT_EQ(1u, r.media_types[0]);       // stationery is 1
    EXPECT_EQ(1u << 1, r.media_types[1]);  // roll is 34
    // Bits 4, 5 and 6 as built: 16 + 32 + 64 = 112, which is 7 shifted left by 4.
    EXPECT_EQ(7u << 4, r.qualities);
    EXPECT_EQ(3u, r.queued_jobs);
    ASSERT_EQ(1u, r.image_formats.size());
    EXPECT_EQ(80u, r.text_width);
    EXPECT_EQ(60u, r.text_height);
    ASSERT_EQ(2u, r.num_loaded);
    EXPECT_STREQ("custom_x", r.loaded[1].size);
    EXPECT_EQ(34, r.loaded[1].type);
    EXPECT_EQ(0, r.op_status);
}

TEST(BppSoap, PrinterAttributesAnswerRoundTripsWholeAndCutAnywhere) {
    std::string msg = build(pr_attrs_answer(), true);
    expect_xmllint_ok(msg);
    UINT8 code;
    auto p = parse(msg, BPP_SIDE_SENDER, std::string::npos, &code);
    ASSERT_EQ(0x20, code);
    ASSERT_TRUE(p->deliver);
    EXPECT_EQ(BPP_OP_GET_PR_ATTRS, p->op);
    expect_pr_attrs(p->snd);
    // From 1 to size - 1, so both pieces hold at least one byte. The cuts fall inside header
    // names, the blank line, tags and escaped characters, so the parser must keep its state across
    // packets at each of those places.
    for (size_t cut = 1; cut < msg.size(); cut++) {
        auto q = parse(msg, BPP_SIDE_SENDER, cut, &code);
        ASSERT_EQ(0x20, code) << "cut at " << cut;
        expect_pr_attrs(q->snd);
        // Stops at the first bad cut. The checks inside expect_pr_attrs don't end this loop, and
        // without this line one fault could be reported again for each later cut.
        if (::testing::Test::HasFailure()) FAIL() << "cut at " << cut;
    }
}

TEST(BppSoap, ContentLengthIsTheEnvelopesLength) {
    for (bool rsp : {false, true}) {
        tBPP_SOAP_MSG m = pr_attrs_answer();
        // Only the request needs the mask, to ask for every attribute; the answer is made from the
        // items.
        m.attr_mask = 0xFFFFFFFF;
        std::string msg = build(m, rsp);
        // rfind with position 0 can match only at the start, so this checks that the length is the
        // very first header.
        ASSERT_EQ(0u, msg.rfind("CONTENT-LENGTH: ", 0));
        // The header's name, colon and blank take 16 characters. strtoul stops at the first
        // character that is no digit, so padding after the number does no harm.
        unsigned long n = strtoul(msg.c_str() + 16, NULL, 10);
        EXPECT_EQ(envelope_of(msg).size(), n);
        // A request names its action in a header and an answer does not, so the header is missing
        // exactly when rsp is true.
        EXPECT_EQ(rsp, msg.find("SOAPACTION") == std::string::npos);
    }
}

TEST(BppSoap, AllPrinterAttributesAreAskedInOrder) {
    tBPP_SOAP_MSG m{};
    m.op = BPP_OP_GET_PR_ATTRS;
    m.attr_mask = 0xFFFFFFFF;
    std::string msg = build(m, false);
    expect_xmllint_ok(msg);
    EXPECT_NE(
        std::string::npos,
        msg.find("SOAPACTION: \"urn:schemas-bluetooth-org:service:Printer:1#GetPrinterAttributes\"\r\n"));
    UINT8 code;
    auto p = parse(msg, BPP_SIDE_PRINTER, std::string::npos, &code);
    ASSERT_EQ(0x20, code);
    // All 32 bits are set but 19 names come out, numbered 1 to 19 in the parsed request.
    ASSERT_EQ(19, p->req.num_pr_attrs);
    for (UINT8 i = 0; i < 19; i++) EXPECT_EQ(i + 1, p->req.pr_attrs[i]);
    size_t last = 0;
    for (UINT8 i = 1; i <= 19; i++) {
        // The closing < is part of the search, so a name that is only the beginning of a longer
        // one doesn't match the longer one.
        size_t at = msg.find(std::string("<PrinterAttribute>") + bpp_isb_attr_str[i] + "<");
        ASSERT_NE(std::string::npos, at) << i;
        // Each name must stand further on than the one before it, which proves the order in the
        // text itself and not only in the parsed list.
        EXPECT_GT(at, last);
        last = at;
    }
}

TEST(BppSoap, RequestsThatCannotBeBuiltAreRefused) {
    // 7 and 3 are the two refusals seen here, 0 means built. Margins need both a size and a type
    // from 1 up: a missing size, type 0 and type 35 each give 3. An operation number of 6 gives 7.
    // For printer attributes mask 0xF is refused, yet mask 0 is accepted.
    struct {
        UINT16 op;
        UINT32 mask, job;
        const char* size;
        UINT16 type;
        UINT8 want;
    } cases[] = {
        {BPP_OP_GET_PR_ATTRS, 0xF, 0, NULL, 0, 7},
        {BPP_OP_GET_JOB_ATTRS, 0x3F0, 0, NULL, 0, 7},
        {BPP_OP_GET_JOB_ATTRS, 0x7, 5, NULL, 0, 7},
        {BPP_OP_GET_MARGINS, 0, 0, NULL, 3, 3},
        {BPP_OP_GET_MARGINS, 0, 0, "iso_a4", 0, 3},
        {BPP_OP_GET_MARGINS, 0, 0, "iso_a4", 35, 3},
        {6, 0, 0, NULL, 0, 7},
        {BPP_OP_GET_PR_ATTRS, 0, 0, NULL, 0, 0},
    };
    for (const auto& c : cases) {
        tBPP_SOAP_MSG m{};
        m.op = c.op;
        m.attr_mask = c.mask;
        m.job_id = c.job;
        m.media_size = c.size;
        m.media_type = c.type;
        std::string out;
        EXPECT_EQ(c.want, bpp_soap_build(&m, FALSE, &out)) << c.op;
    }
}

TEST(BppSoap, CreateJobCarriesTheGivenFieldsEscaped) {
    tBPP_JOB_ATTR j{};
    // If this were written unescaped it would end the JobName element and open a second Copies
    // element. The count of Copies items at the end of the parse shows that it stays plain text.
    j.job_name = "a</JobName><Copies>99";
    j.user_name = "x & y";
    j.doc_format = "text/plain";
    // An empty string counts as not given, just like the fields left NULL.
    j.media_size = "";
    // 300 is 0x12C, so a count squeezed into one byte would come back as 44.
    j.copies = 300;
    j.sides = 2;
    j.quality = 3;
    // Zero is a real value here and is written as false; it does not mean that the field is
    // absent.
    j.cancel_on_lost_link = 0;
    tBPP_SOAP_MSG m{};
    m.op = BPP_OP_CREATE_JOB;
    m.attrs = bpp_build_soap_req(&j);
    // The seven are job name, user name, document format, copies, sides, quality and cancel on
    // lost link.
    EXPECT_EQ(7u, m.attrs.size());  // no media size, orientation, number up, media type
    std::string msg = build(m, false);
    expect_xmllint_ok(msg);
    EXPECT_NE(std::string::npos, msg.find("<CancelOnLostLink>false</CancelOnLostLink>"));
    UINT8 code;
    auto p = parse(msg, BPP_SIDE_PRINTER, std::string::npos, &code);
    ASSERT_EQ(0x20, code);
    ASSERT_EQ(BPP_OP_CREATE_JOB, p->op);
    const tBPP_PR_REQUEST& r = p->req;
    ASSERT_EQ(7, r.num_items);
    int copies = 0;
    for (UINT8 i = 0; i < r.num_items; i++) {
        const tBPP_ATTR_ITEM& it = r.items[i];
        if (it.attr == 27) {
            copies++;
            EXPECT_EQ(300u, it.num);  // the whole count, not its low byte
        }
        if (it.attr == 24) {
            EXPECT_EQ("a</JobName><Copies>99", it.text);
        }
        if (it.attr == 25) {
            EXPECT_EQ("x & y", it.text);
        }
        if (it.attr == 28) {
            EXPECT_EQ(2u, it.num);
        }
        if (it.attr == 32) {
            EXPECT_EQ(3u, it.num);
        }
        if (it.attr == 34) {
            EXPECT_EQ(0u, it.num);
        }
    }
    EXPECT_EQ(1, copies);

    // 2 stands for not given, so the item disappears and seven become six.
    j.cancel_on_lost_link = 2;
    EXPECT_EQ(6u, bpp_build_soap_req(&j).size());
    // Zeroing alone would not give an empty list, since a zero cancel_on_lost_link is itself an
    // item; hence the 2.
    tBPP_JOB_ATTR none{};
    none.cancel_on_lost_link = 2;
    EXPECT_TRUE(bpp_build_soap_req(&none).empty());
}

TEST(BppSoap, UnwritableEnumeratedItemsAreSkipped) {
    tBPP_SOAP_MSG m{};
    m.op = BPP_OP_CREATE_JOB;
    // Sides 9 and orientation 0 can't be written as a name. The builder leaves those two out and
    // still succeeds, and the printer finds the other two in the order given.
    m.attrs = {item(BPP_IT_SIDES, 28, 9), item(BPP_IT_INT, 27, 2), item(BPP_IT_ORIEN, 30, 0),
               item(BPP_IT_QUALITY, 32, 2)};
    std::string msg = build(m, false);
    EXPECT_EQ(std::string::npos, msg.find("<Sides>"));
    EXPECT_EQ(std::string::npos, msg.find("<OrientationRequested>"));
    auto p = parse(msg, BPP_SIDE_PRINTER);
    ASSERT_EQ(2, p->req.num_items);
    EXPECT_EQ(27, p->req.items[0].attr);
    EXPECT_EQ(32, p->req.items[1].attr);
}

TEST(BppSoap, ShortAnswersRoundTrip) {
    struct {
        UINT16 op;
        UINT32 job;
        const char* margins;
        tBPP_ATTR_LIST attrs;
    } cases[] = {
        {BPP_OP_CREATE_JOB, 7, NULL, {}},
        {BPP_OP_CREATE_PRECISE_JOB, 8, NULL, {}},
        {BPP_OP_CANCEL_JOB, 9, NULL, {}},
        {BPP_OP_GET_MARGINS, 0, "1in 2in 1in 2in", {}},
        {BPP_OP_GET_EVENT,
         0,
         NULL,
         {item(BPP_IT_INT, 20, 11), item(BPP_IT_JOB_STATE, 21, 1), item(BPP_IT_PR_STATE, 3, 2),
          item(BPP_IT_PR_STATE_RSN, 4, 1)}},
        {BPP_OP_GET_JOB_ATTRS,
         12,
         NULL,
         {item(BPP_IT_JOB_STATE, 21, 6), item(BPP_IT_TEXT, 24, 0, "report.txt"),
          item(BPP_IT_TEXT, 25, 0, "bob"), item(BPP_IT_INT, 22, 4), item(BPP_IT_INT, 23, 1)}},
    };
    for (const auto& c : cases) {
        tBPP_SOAP_MSG m{};
        m.op = c.op;
        m.job_id = c.job;
        m.margins = c.margins;
        // Not zero, so that a status the parser failed to fill in would be noticed in the zeroed
        // record.
        m.op_status = 0x0401;
        m.attrs = c.attrs;
        std::string msg = build(m, true);
        expect_xmllint_ok(msg);
        UINT8 code;
        auto p = parse(msg, BPP_SIDE_SENDER, std::string::npos, &code);
        ASSERT_EQ(0x20, code) << c.op;
        EXPECT_EQ(c.op, p->op);
        const tBPP_SND_RESULT& r = p->snd;
        EXPECT_EQ(0x0401, r.op_status);
        // A row with job 0 or no margins doesn't carry that value, so there is nothing to compare.
        if (c.job) {
            EXPECT_EQ(c.job, r.job_id);
        }
        if (c.margins) {
            EXPECT_STREQ(c.margins, r.margins);
        }
        // This row leaves job_id at 0: the 11 comes from the item for attribute 20, so the items
        // alone fill the record.
        if (c.op == BPP_OP_GET_EVENT) {
            EXPECT_EQ(11u, r.job_id);
            EXPECT_EQ(1, r.job_state);
            EXPECT_EQ(2, r.printer_state);
            EXPECT_EQ(1, r.state_reasons);
        }
        // The items of this row are not in numeric order, so each value must reach its field by
        // its element's name and not by its place.
        if (c.op == BPP_OP_GET_JOB_ATTRS) {
            EXPECT_EQ(6, r.job_state);
            EXPECT_STREQ("report.txt", r.job_name);
            EXPECT_STREQ("bob", r.user_name);
            EXPECT_EQ(4u, r.sheets_completed);
            EXPECT_EQ(1u, r.intervening_jobs);
        }
    }
}

TEST(BppSoap, ShortRequestsRoundTrip) {
    tBPP_SOAP_MSG m{};
    m.op = BPP_OP_GET_JOB_ATTRS;
    m.job_id = 42;
    m.attr_mask = 0xFFFFFFFF;
    std::string msg = build(m, false);
    expect_xmllint_ok(msg);
    auto p = parse(msg, BPP_SIDE_PRINTER);
    ASSERT_TRUE(p->deliver);
    EXPECT_EQ(42u, p->req.job_id);
    ASSERT_EQ(6, p->req.num_job_attrs);
    // Job attributes are numbered from 20, right after the 19 of the printer, so the six run from
    // 20 to 25.
    for (UINT8 i = 0; i < 6; i++) EXPECT_EQ(20 + i, p->req.job_attrs[i]);

    for (UINT16 op : {BPP_OP_CANCEL_JOB, BPP_OP_GET_EVENT}) {
        tBPP_SOAP_MSG c{};
        c.op = op;
        c.job_id = 5;
        std::string t = build(c, false);
        expect_xmllint_ok(t);
        UINT8 code;
        auto q = parse(t, BPP_SIDE_PRINTER, std::string::npos, &code);
        EXPECT_EQ(0x20, code);
        EXPECT_EQ(op, q->op);
        EXPECT_EQ(5u, q->req.job_id);
        // The builder takes job 0 and leaves the element out without an error; it is the printer's
        // parser that refuses the request.
        c.job_id = 0;  // no JobId: the printer refuses it
        parse(build(c, false), BPP_SIDE_PRINTER, std::string::npos, &code);
        EXPECT_EQ(0x40, code);
    }

    tBPP_SOAP_MSG g{};
    g.op = BPP_OP_GET_MARGINS;
    g.media_size = "iso_a4_210x297mm";
    g.media_type = 26;
    std::string t = build(g, false);
    expect_xmllint_ok(t);
    UINT8 code;
    auto q = parse(t, BPP_SIDE_PRINTER, std::string::npos, &code);
    ASSERT_EQ(0x20, code);
    // The items keep the order of the text: size first, then type.
    ASSERT_EQ(2, q->req.num_items);
    EXPECT_EQ("iso_a4_210x297mm", q->req.items[0].text);
    EXPECT_EQ(26u, q->req.items[1].num);
    // without MediaType: Bad Request
    std::string no_type = t;
    size_t a = no_type.find("<MediaType>"), b = no_type.find("</MediaType>\n");
    // 13 is the length of the closing tag with its newline, so the whole line goes. The content
    // length is now too large, but that is not what fails the parse: answer() below always says 0
    // and its messages are accepted.
    no_type.erase(a, b + 13 - a);
    parse(no_type, BPP_SIDE_PRINTER, std::string::npos, &code);
    EXPECT_EQ(0x40, code);
}

// Writes an answer by hand, for content and namespaces that the builder would not produce. op must
// carry the Response ending for the sender to accept it.
std::string answer(const std::string& op, const std::string& content, const char* ns = bpp_int_bpp_ns) {
    return std::string("CONTENT-LENGTH: 0    \r\n\r\n<s:Envelope xmlns:s=\"") + bpp_int_soap_ns +
           "\"><s:Body><u:" + op + " xmlns:u=\"" + ns + "\">" + content + "</u:" + op +
           "></s:Body></s:Envelope>";
}

TEST(BppSoap, SenderValues) {
    // Only TRUE and 1 count as colour. Anything else, an empty or self-closed element included,
    // reads as 0 and the answer is still delivered.
    struct {
        std::string content;
        UINT8 color;
    } colors[] = {{"<ColorSupported>TRUE</ColorSupported>", 1},
                  {"<ColorSupported>1</ColorSupported>", 1},
                  {"<ColorSupported>t</ColorSupported>", 0},
                  {"<ColorSupported></ColorSupported>", 0},
                  {"<ColorSupported/>", 0},
                  {"<ColorSupported>yes</ColorSupported>", 0}};
    for (const auto& c : colors) {
        auto p = parse(answer("GetPrinterAttributesResponse", c.content), BPP_SIDE_SENDER);
        ASSERT_TRUE(p->deliver) << c.content;
        EXPECT_EQ(c.color, p->snd.color) << c.content;
    }
    // 80 characters for a field that keeps 63 and a closing zero: the name is cut and the parse
    // goes on.
    std::string long_name(80, 'n');
    std::string media;
    // Nine media for eight places: s0 to s7 are kept, s8 is dropped and the answer is still
    // delivered.
    for (int i = 0; i < 9; i++)
        media += "<LoadedMediumDetails><LoadedMediumSize>s" + std::to_string(i) +
                 "</LoadedMediumSize><LoadedMediumType>roll</LoadedMediumType></LoadedMediumDetails>";
    // Location and operator both end up in location, so the later one, op, replaces here. The
    // PrinterName inside the unknown element must not overwrite the real name, and a state with no
    // known name reads as 0.
    auto p = parse(answer("GetPrinterAttributesResponse",
                          "<PrinterName>" + long_name +
                              "</PrinterName><PrinterLocation>here</PrinterLocation>"
                              "<PrinterGeneralCurrentOperator>op</PrinterGeneralCurrentOperator>"
                              "<Unknown><PrinterName>x</PrinterName></Unknown>"
                              "<PrinterState>flying</PrinterState><MediaLoaded>" +
                              media + "</MediaLoaded>"),
                   BPP_SIDE_SENDER);
    ASSERT_TRUE(p->deliver);
    EXPECT_EQ(std::string(63, 'n'), p->snd.printer_name);
    EXPECT_STREQ("op", p->snd.location);
    EXPECT_EQ(0, p->snd.printer_state);
    EXPECT_EQ(8u, p->snd.num_loaded);
    EXPECT_STREQ("s7", p->snd.loaded[7].size);
    EXPECT_EQ(34, p->snd.loaded[7].type);
}

TEST(BppSoap, BrokenAnswersFailWithoutDelivery) {
    // The code and deliver are separate results. Text with a wrong end tag, namespace or
    // operation, or one that breaks off, gives 0x40 and no delivery. A well-formed answer that
    // lacks a required value, such as the job id of CancelJob, also gives 0x40 but is delivered.
    // The replace at position 40 turns xmlns:s into xmlxxxx, which leaves the prefix s undeclared.
    struct {
        std::string msg;
        UINT8 code;
        bool deliver;
    } cases[] = {
        {answer("CreateJobResponse", "<JobId>3</Jobid>"), 0x40, false},
        {answer("CreateJobResponse", "<JobId>3</JobId>", "urn:other"), 0x40, false},
        {answer("CreateJobResponse", "<JobId>3</JobId>").replace(40, 4, "xxxx"), 0x40, false},
        {answer("CreateJobResponse", "<JobId>3</JobId>"), 0x20, true},
        {answer("CancelJobResponse", "<OperationStatus>0x0000</OperationStatus>"), 0x40, true},
        {answer("GetMarginsResponse", ""), 0x40, true},
        {std::string("\r\n\r\n<s:Envelope xmlns:s=\"") + bpp_int_soap_ns +
             "\"><s:Body><u:CreateJobResponse xmlns:u=\"" + bpp_int_bpp_ns +
             "\"></u:CancelJobResponse></s:Body></s:Envelope>",
         0x40, false},
        {answer("CreateJob", "<JobId>3</JobId>"), 0x40, false},
        {"CONTENT-LENGTH: 5\r\n\r\n<s:Envelope", 0x40, false},
    };
    for (const auto& c : cases) {
        UINT8 code;
        auto p = parse(c.msg, BPP_SIDE_SENDER, std::string::npos, &code);
        EXPECT_EQ(c.code, code) << c.msg;
        EXPECT_EQ(c.deliver, (bool)p->deliver) << c.msg;
    }
}

TEST(BppSoap, PrinterRequestRecordIsNeverWrittenPast) {
    std::string items, names;
    for (int i = 0; i < 20; i++) items += "<JobName>j" + std::to_string(i) + "</JobName>";
    // The same name 25 times, more than the 19 attributes there are: repeats are stored one by one
    // and not merged, so it is the limit that has to stop them.
    for (int i = 0; i < 25; i++) names += "<PrinterAttribute>PrinterName</PrinterAttribute>";
    std::string req = std::string("\r\n\r\n<s:Envelope xmlns:s=\"") + bpp_int_soap_ns +
                      "\"><s:Body><u:CreateJob xmlns:u=\"" + bpp_int_bpp_ns + "\">" + items +
                      "</u:CreateJob></s:Body></s:Envelope>";
    auto p = parse(req, BPP_SIDE_PRINTER);
    ASSERT_TRUE(p->deliver);
    EXPECT_EQ(BPP_REQ_MAX_ITEMS, p->req.num_items);
    // The request still goes over with the items that fitted, and dropped tells the printer that
    // some did not.
    EXPECT_TRUE(p->req.dropped);
    req = std::string("\r\n\r\n<s:Envelope xmlns:s=\"") + bpp_int_soap_ns +
          "\"><s:Body><u:GetPrinterAttributes xmlns:u=\"" + bpp_int_bpp_ns +
          "\"><RequestedPrinterAttributes>" + names +
          "</RequestedPrinterAttributes></u:GetPrinterAttributes></s:Body></s:Envelope>";
    p = parse(req, BPP_SIDE_PRINTER);
    ASSERT_TRUE(p->deliver);
    EXPECT_EQ(BPP_REQ_MAX_PR_ATTRS, p->req.num_pr_attrs);
}

}  // namespace

namespace {

// a long answer fed in packets of every size from 7 bytes up: nothing is handed over before
// the last packet, and the record equals the one of the whole text
TEST(BppSoap, AnswerOverManyPacketsDeliversOnceAfterTheLast) {
    std::string msg = build(pr_attrs_answer(), true);
    // The sizes go 7, 20, 33 and so on. Staying below the message size guarantees at least two
    // packets, which is checked after the loop.
    for (size_t step = 7; step < msg.size(); step += 13) {
        auto p = std::make_unique<tBPP_SOAP_PARSER>();
        bpp_soap_parse_init(p.get(), BPP_SIDE_SENDER);
        size_t at = 0, packets = 0;
        UINT8 code = 0x10;
        while (at < msg.size()) {
            size_t n = std::min(step, msg.size() - at);
            // True only for the piece that reaches the end; that piece may be shorter than step.
            bool last = at + n == msg.size();
            code = bpp_soap_parse(p.get(), (const UINT8*)msg.data() + at, n, last);
            packets++;
            at += n;
            if (!last) {
                ASSERT_EQ(0x10, code) << "step " << step << " at " << at;
                ASSERT_FALSE(p->deliver);
            }
        }
        ASSERT_EQ(0x20, code) << "step " << step;
        ASSERT_TRUE(p->deliver);
        ASSERT_GE(packets, 2u);
        expect_pr_attrs(p->snd);
        if (::testing::Test::HasFailure()) FAIL() << "step " << step;
    }
}

}  // namespace

namespace {

// an event answer goes over as soon as its envelope is complete, the others wait for the
// last packet; neither goes over twice
TEST(BppSoap, EventAnswerGoesOverAtOnceOthersAfterTheLastPacket) {
    for (UINT16 op : {BPP_OP_GET_EVENT, BPP_OP_CREATE_JOB}) {
        std::string msg =
            answer(op == BPP_OP_GET_EVENT ? "GetEventResponse" : "CreateJobResponse", "<JobId>4</JobId>");
        // Blank lines after the closing tag, sent as a packet of their own: the first packet
        // already holds the whole envelope but isn't marked as last.
        std::string tail = "\n\n";
        auto p = std::make_unique<tBPP_SOAP_PARSER>();
        bpp_soap_parse_init(p.get(), BPP_SIDE_SENDER);
        UINT8 code = bpp_soap_parse(p.get(), (const UINT8*)msg.data(), msg.size(), FALSE);
        bool early = op == BPP_OP_GET_EVENT;
        EXPECT_EQ(early ? 0x20 : 0x10, code) << op;
        EXPECT_EQ(early, (bool)p->deliver) << op;
        code = bpp_soap_parse(p.get(), (const UINT8*)tail.data(), tail.size(), TRUE);
        EXPECT_EQ(0x20, code) << op;
        // deliver belongs to the latest call. For the event it is cleared again by the second
        // call, though the code is still 0x20, so a caller must look at deliver after each packet
        // and not at the code alone.
        EXPECT_EQ(!early, (bool)p->deliver) << op;
        // The record outlives the second call for both operations.
        EXPECT_EQ(4u, p->snd.job_id);
    }
}

}  // namespace

namespace {

// an empty body piece, with no buffer behind it, before the envelope has begun: more is
// asked for, or the text is refused when it was the last piece; then the text parses as usual
TEST(BppSoap, EmptyPieceWithoutABufferBeforeTheEnvelope) {
    for (BOOLEAN last : {FALSE, TRUE}) {
        auto p = std::make_unique<tBPP_SOAP_PARSER>();
        bpp_soap_parse_init(p.get(), BPP_SIDE_SENDER);
        EXPECT_EQ(last ? 0x40 : 0x10, bpp_soap_parse(p.get(), nullptr, 0, last));
        EXPECT_FALSE(p->deliver);
        // A refused text is finished; only the parser that asked for more is fed the real answer.
        if (last) continue;
        std::string msg = answer("CreateJobResponse", "<JobId>4</JobId>");
        EXPECT_EQ(0x20, bpp_soap_parse(p.get(), (const UINT8*)msg.data(), msg.size(), TRUE));
        EXPECT_EQ(4u, p->snd.job_id);
    }
}

}  // namespace
