// The imaging core's tables and parameter walk, and its XML objects: what the builders
// write is well-formed to xmllint and parses back, whole or cut, to the same records.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "bip_api.h"

namespace {

// Returns exactly the bytes by which the builder moved p, so a failure that leaves p alone shows
// up as an empty string.
std::string img_desc(const tBIP_IMAGE_DESC* d, UINT8 form, UINT8* res) {
    UINT8 buf[1024];
    UINT8* p = buf;
    *res = bip_bld_image_desc(&p, buf + sizeof buf, d, form);
    return std::string((const char*)buf, (size_t)(p - buf));
}

// xmllint is the oracle; a missing one fails the test. With a schema name, the object is also
// checked against that RELAX NG schema of the imaging objects (written from the profile
// apart from these builders)
void expect_well_formed(const std::string& doc, const char* schema = nullptr) {
    // mkstemp replaces the six X characters to make a unique name, so test runs side by side do
    // not share a file.
    char path[] = "/tmp/bip_xml_XXXXXX";
    int fd = mkstemp(path);
    // ASSERT macros return from the function they stand in, which is why this helper is void. The
    // calling test carries on after such a failure.
    ASSERT_GE(fd, 0);
    ASSERT_EQ((ssize_t)doc.size(), write(fd, doc.data(), doc.size()));
    close(fd);
    // BIP_SCHEMAS has to be a string literal, since it is joined to its neighbours at compile
    // time. The redirect sends xmllint's complaints into the pipe, where they become part of the
    // failure text.
    std::string cmd =
        std::string("xmllint --noout ") +
        (schema ? std::string("--relaxng " BIP_SCHEMAS "/") + schema + ".rng " : std::string()) + path +
        " 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, f);
    std::string out;
    char line[256];
    while (fgets(line, sizeof line, f)) out += line;
    // Yields the shell's wait status, which is zero only if the command ran and found nothing
    // wrong; a shell that cannot find xmllint exits with 127. The file is removed only afterwards,
    // as xmllint reads it by path.
    int rc = pclose(f);
    unlink(path);
    EXPECT_EQ(0, rc) << out << "\n" << doc;
}

// Feeds the pieces to one parser in order and reports the result of the last call only. An empty
// list leaves BIP_XP_BROKEN.
std::unique_ptr<tBIP_XML_RESULT> parse_pieces(const std::vector<std::string>& pieces, UINT8* last_res) {
    std::unique_ptr<tBIP_XML_RESULT> r(new tBIP_XML_RESULT);
    tBIP_XP* xp = bip_xp_init(r.get());
    UINT8 res = BIP_XP_BROKEN;
    // The last-piece flag is true only for the final index. Each size is narrowed to 16 bits, so a
    // piece must stay below 65536 bytes.
    for (size_t i = 0; i < pieces.size(); i++)
        res = bip_xp_parse(xp, (const UINT8*)pieces[i].data(), (UINT16)pieces[i].size(),
                           i + 1 == pieces.size());
    // The tests read the result after this point, so nothing in it may depend on the parser's own
    // memory.
    bip_xp_free(xp);
    *last_res = res;
    return r;
}

// The check does not stop the test, so the caller gets the result object even when the document
// did not parse to its end.
std::unique_ptr<tBIP_XML_RESULT> parse(const std::string& doc) {
    UINT8 res;
    auto r = parse_pieces({doc}, &res);
    EXPECT_EQ(BIP_XP_DONE, res) << doc;
    return r;
}

// a body object sent in bodies of at most room bytes
std::vector<std::string> bodies(tBIP_BLD_STATE* st, size_t room) {
    // Takes over the builder state and frees it at the end, so a caller hands in a fresh one and
    // must not use it again.
    std::vector<std::string> out;
    std::vector<UINT8> buf(room);
    // The bound ends the loop for a builder that keeps asking to continue.
    for (int guard = 0; guard < 1000; guard++) {
        UINT16 n = 0;
        UINT8 r = bip_bld_next(st, buf.data(), buf.data() + room, &n);
        EXPECT_NE(BIP_BLD_FAIL, r);
        // EXPECT only records the failure. Leaving by break still reaches the release of the
        // state.
        if (r == BIP_BLD_FAIL) break;
        // Only n bytes are valid, often fewer than room, and buf is reused for the next body, so
        // each one is copied out.
        out.push_back(std::string((const char*)buf.data(), n));
        if (r == BIP_BLD_OK) break;
    }
    bip_bld_free(st);
    return out;
}

std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (auto& x : v) s += x;
    return s;
}

TEST(BipTables, TargetsOperationsAndSizes) {
    EXPECT_EQ(BIP_SVC_PULL, bip_svc_of_target(bip_target_servers[1], 16));
    // A target is a 16-byte UUID; one byte less matches no service and gives 0.
    EXPECT_EQ(0, bip_svc_of_target(bip_target_servers[1], 15));
    EXPECT_STREQ("x-bt/img-img", bip_op_info(BIP_OP_GET_IMAGE)->type);
    EXPECT_EQ(0x400u, bip_op_info(BIP_OP_DELETE)->fn_bit);
    // Codes without a table entry give a null pointer, even one with a name such as
    // BIP_OP_STORE_NAME, so users of bip_op_info have to check before reading a field.
    EXPECT_EQ(nullptr, bip_op_info(0));
    EXPECT_EQ(nullptr, bip_op_info(10));
    EXPECT_EQ(nullptr, bip_op_info(BIP_OP_STORE_NAME));
    // A service id is a 16-byte UUID; one byte of tag and one of length make 18.
    EXPECT_EQ(18, bip_aph_size[BIP_APH_SERVICE_ID]);
    // Valid means exactly seven digits: the next three values have eight digits, six digits, and a
    // letter among seven characters.
    EXPECT_TRUE(bip_handle_valid("1000001"));
    EXPECT_FALSE(bip_handle_valid("10000011"));
    EXPECT_FALSE(bip_handle_valid("100001"));
    EXPECT_FALSE(bip_handle_valid("10a0001"));
}

TEST(BipTables, OperationChecksByRole) {
    // An operation passes when its function bit is in allowed and, for the initiator, also within
    // the service's maximum. BIP_OP_DELETE has bit 0x400, so a responder granted 0x400 may delete
    // but not put an image. Role 3, service 9 and operations 0 and 10 are refused even with a wide
    // mask.
    struct {
        UINT8 role, svc;
        UINT32 allowed;
        UINT8 op;
        bool ok;
    } cases[] = {
        {BIP_INITIATOR_HANDLE, BIP_SVC_PULL, 0, BIP_OP_GET_CAPS, false},  // before SDP set the functions
        {BIP_INITIATOR_HANDLE, BIP_SVC_PULL, 0x7E1, BIP_OP_GET_IMAGE, true},
        {BIP_INITIATOR_HANDLE, BIP_SVC_PULL, 0xFFFFF, BIP_OP_PUT_IMAGE, false},  // not in pull's maximum
        {BIP_INITIATOR_HANDLE, BIP_SVC_PULL, 0xFFFFF, BIP_OP_GET_PARTIAL, false},
        {BIP_SEC_CLIENT_HANDLE, BIP_SVC_REF_OBJ, 0x1000, BIP_OP_GET_PARTIAL, true},
        {BIP_SEC_SERVER_HANDLE, BIP_SVC_REF_OBJ, 0x1000, BIP_OP_GET_PARTIAL, true},
        {BIP_RESPONDER_HANDLE, 0, 0x400, BIP_OP_DELETE, true},
        {BIP_RESPONDER_HANDLE, 0, 0x400, BIP_OP_PUT_IMAGE, false},
        {BIP_INITIATOR_HANDLE, BIP_SVC_PULL, 0xFFFFF, 0, false},
        {BIP_INITIATOR_HANDLE, BIP_SVC_PULL, 0xFFFFF, 10, false},
        {BIP_INITIATOR_HANDLE, 9, 0xFFFFF, BIP_OP_GET_CAPS, false},
        {3, BIP_SVC_PULL, 0xFFFFF, BIP_OP_GET_CAPS, false},
    };
    // UINT8 values are cast to int because a stream would print them as characters.
    for (auto& c : cases)
        EXPECT_EQ(c.ok, (bool)bip_op_allowed(c.role, c.svc, c.allowed, c.op))
            << (int)c.role << " " << (int)c.op << " " << std::hex << c.allowed;
}

TEST(BipTables, ResponderFeatureValidation) {
    // The last two columns are results. groups counts the accepted feature groups, and 0 refuses
    // the whole set: 0x0031 has three bits, giving 3. allowed is the function mask widened by what
    // those features bring, so push turns 0x3 into 0xF and pull turns 0x1E1 into 0x7E1.
    struct {
        UINT32 fns;
        UINT8 caps;
        UINT16 features;
        UINT8 groups;
        UINT32 allowed;
    } cases[] = {
        {0x3, 0x01, 0x0001, 1, 0xF},
        {0x3, 0x01, 0x0003, 0, 0},  // two push bits
        {0x1, 0x01, 0x0001, 0, 0},  // push without PutImage
        {0x1E1, 0x01, 0x0010, 1, 0x7E1},
        {0x1E3, 0x01, 0x0010, 0, 0},          // PutImage outside pull's functions
        {0x1C1, 0x01, 0x0010, 0, 0},          // pull without GetImagesList
        {0x10FE3, 0x05, 0x0031, 3, 0x10FEF},  // push, pull and printing
        {0x7E3, 0x05, 0x0031, 0, 0},          // printing without its functions
        {0x10FE3, 0x0D, 0x0031, 0, 0},        // displaying without remote display
        {0x33, 0x08, 0x0100, 1, 0x3B},
        {0x33, 0x02, 0x0100, 0, 0},   // capturing without remote camera
        {0x1E1, 0x01, 0x0210, 0, 0},  // a feature bit above remote display
        {0x0, 0x00, 0x0000, 0, 0},
    };
    for (auto& c : cases) {
        // Starts non-zero so that a refusal is seen to write 0 and not merely to leave the
        // variable alone.
        UINT32 a = 0xDEAD;
        EXPECT_EQ(c.groups, bip_validate_features(c.fns, c.caps, c.features, &a))
            << std::hex << c.fns << " " << c.features;
        EXPECT_EQ(c.allowed, a) << std::hex << c.fns << " " << c.features;
    }
}

TEST(BipAparams, EachItemByItsOwnLengthMatchedByTag) {
    // vals is filled in the order of this array, not of the header.
    const UINT8 want[] = {BIP_APH_NB_RET_HDL, BIP_APH_LIST_START, BIP_APH_LATEST};
    struct {
        const char* what;
        // Each item is a tag byte, a length byte and the value. In the lying-length row, tag 1
        // claims four bytes: they are skipped as claimed but not accepted as a count, and tag 2
        // after them still gives 3. A length running past the end stops the walk and keeps what
        // was found before.
        std::vector<UINT8> hdr;
        UINT8 found;
        int nb, start, latest;  // -1: not found
    } cases[] = {
        {"in order", {1, 2, 0, 10, 2, 2, 0, 5, 3, 1, 1}, 3, 10, 5, 1},
        {"another order", {3, 1, 0, 2, 2, 0, 7, 1, 2, 0, 9}, 3, 9, 7, 0},
        {"unknown tag passed over", {0x42, 3, 9, 9, 9, 1, 2, 0, 4}, 1, 4, -1, -1},
        {"lying length not taken", {1, 4, 0, 0, 0, 8, 2, 2, 0, 3}, 1, -1, 3, -1},
        {"length past the end", {1, 2, 0, 6, 2, 9, 0}, 1, 6, -1, -1},
        {"duplicate keeps the first", {1, 2, 0, 1, 1, 2, 0, 2}, 1, 1, -1, -1},
        {"empty", {}, 0, -1, -1, -1},
    };
    for (auto& c : cases) {
        // Left unset on purpose of the check: the walk itself has to store null for every tag it
        // does not find.
        const UINT8* vals[3];
        EXPECT_EQ(c.found, bip_walk_aparams(c.hdr.data(), (UINT16)c.hdr.size(), want, 3, vals)) << c.what;
        // Two-byte values come high byte first, so 0, 10 reads as 10. Absent is -1 because 0 is a
        // real value, as the latest flag in the second row shows.
        int got[3];
        got[0] = vals[0] ? (vals[0][0] << 8 | vals[0][1]) : -1;
        got[1] = vals[1] ? (vals[1][0] << 8 | vals[1][1]) : -1;
        got[2] = vals[2] ? vals[2][0] : -1;
        EXPECT_EQ(c.nb, got[0]) << c.what;
        EXPECT_EQ(c.start, got[1]) << c.what;
        EXPECT_EQ(c.latest, got[2]) << c.what;
    }
}

TEST(BipXml, ImageDescriptorForms) {
    tBIP_IMAGE_DESC d = {};
    strcpy(d.encoding, "JPEG");
    // A zero h1 beside a second size stands for a range of fixed proportions, written with a
    // double asterisk and read back as 0.
    d.pixel = {640, 0, 1280, 960};
    d.size = 500000;
    UINT8 res;
    std::string s = img_desc(&d, BIP_DESC_GET_IMAGE, &res);
    EXPECT_EQ(BIP_BLD_OK, res);
    EXPECT_NE(std::string::npos, s.find("pixel=\"640**-1280*960\"")) << s;
    // The get-image form writes the size as maxsize, and the parser puts it back into the same
    // size field.
    EXPECT_NE(std::string::npos, s.find("maxsize=\"500000\"")) << s;
    expect_well_formed(s, "image-descriptor");
    auto r = parse(s);
    EXPECT_EQ(BIP_OBJ_IMAGE_DESC, r->obj);
    EXPECT_STREQ("JPEG", r->desc.encoding);
    EXPECT_EQ(500000u, r->desc.size);
    EXPECT_EQ(640, r->desc.pixel.w1);
    EXPECT_EQ(0, r->desc.pixel.h1);
    EXPECT_EQ(1280, r->desc.pixel.w2);
    EXPECT_EQ(960, r->desc.pixel.h2);

    // no range allowed: no pixel; pixel required: fails and writes nothing
    s = img_desc(&d, 0, &res);
    EXPECT_EQ(BIP_BLD_OK, res);
    EXPECT_EQ(std::string::npos, s.find("pixel")) << s;
    s = img_desc(&d, BIP_DESC_PUT_IMAGE, &res);
    EXPECT_EQ(BIP_BLD_FAIL, res);
    // An empty string means the write position never moved, so a caller can ignore a failed build
    // without cutting anything back.
    EXPECT_EQ("", s);
    // An encoding is required in every form, even in form 0, which asked for no pixel above.
    d.encoding[0] = 0;
    s = img_desc(&d, 0, &res);
    EXPECT_EQ(BIP_BLD_FAIL, res);
    EXPECT_EQ("", s);
    // no room: nothing written
    strcpy(d.encoding, "JPEG");
    // Forty bytes cannot hold the object. The builder may move the caller's pointer only when
    // everything fitted.
    UINT8 small[40];
    UINT8* p = small;
    EXPECT_EQ(BIP_BLD_FAIL, bip_bld_image_desc(&p, small + sizeof small, &d, 0));
    EXPECT_EQ(small, p);
    // no record: the object without an image
    s = img_desc(nullptr, 0, &res);
    EXPECT_EQ(BIP_BLD_OK, res);
    expect_well_formed(s);
}

TEST(BipXml, PixelValues) {
    struct {
        const char* text;
        // The fields are w1, h1, w2, h2. A single number fills only w1, an empty text gives all
        // zeros, and 99999999 saturates at 0xFFFF instead of wrapping.
        tBIP_PIXEL want;
    } cases[] = {
        {"1280*960", {1280, 960, 0, 0}},       {"160*120-640*480", {160, 120, 640, 480}},
        {"100**-200*400", {100, 0, 200, 400}}, {"77", {77, 0, 0, 0}},
        {"99999999*1", {0xFFFF, 1, 0, 0}},     {"", {0, 0, 0, 0}},
    };
    for (auto& c : cases) {
        // Not initialised, so the comparison of the whole struct also shows that the parser sets
        // every field, the unused ones to 0.
        tBIP_PIXEL px;
        bip_pixel_parse(c.text, (UINT16)strlen(c.text), &px);
        EXPECT_EQ(0, memcmp(&px, &c.want, sizeof px)) << c.text;
    }
}

TEST(BipXml, HandlesDescriptorPresenceBitsRoundTrip) {
    tBIP_IMG_HDL_FILTER f = {};
    f.present = BIP_FLT_CREATED | BIP_FLT_MODIFIED | BIP_FLT_ENCODING | BIP_FLT_PIXEL;
    strcpy(f.created_from, "20260101T000000Z");
    strcpy(f.created_to, "20261231T235959Z");
    // modified_to stays empty, so this goes out as a single time and not as a range; the check on
    // modified_from below depends on it.
    strcpy(f.modified_from, "20260601T000000Z");
    strcpy(f.encoding, "JPEG");
    f.pixel = {160, 120, 640, 480};
    UINT8 buf[1024], *p = buf;
    ASSERT_EQ(BIP_BLD_OK, bip_bld_handles_desc(&p, buf + sizeof buf, &f));
    std::string s((const char*)buf, (size_t)(p - buf));
    // the schema writes a time range with '*' where these objects have '-': the forms both
    // share are checked against it
    expect_well_formed(s);
    {
        tBIP_IMG_HDL_FILTER g = f;
        // Without an end the created value is a single time, which has no range separator for the
        // schema to object to.
        g.created_to[0] = 0;
        UINT8 b2[1024], *q = b2;
        ASSERT_EQ(BIP_BLD_OK, bip_bld_handles_desc(&q, b2 + sizeof b2, &g));
        expect_well_formed(std::string((const char*)b2, (size_t)(q - b2)), "image-handles-descriptor");
    }
    auto r = parse(s);
    EXPECT_EQ(BIP_OBJ_HANDLES_DESC, r->obj);
    EXPECT_EQ(f.present, r->filter.present);
    EXPECT_STREQ(f.created_from, r->filter.created_from);
    EXPECT_STREQ(f.created_to, r->filter.created_to);
    // a lone 16-character time marks the field present and fills nothing
    EXPECT_STREQ("", r->filter.modified_from);
    EXPECT_STREQ("JPEG", r->filter.encoding);
    EXPECT_EQ(0, memcmp(&f.pixel, &r->filter.pixel, sizeof f.pixel));

    // created alone is bit 0x02 both ways, modified alone 0x04
    for (UINT8 bit : {BIP_FLT_CREATED, BIP_FLT_MODIFIED}) {
        tBIP_IMG_HDL_FILTER g = {};
        g.present = bit;
        strcpy(g.created_from, "20260101T000000Z");
        strcpy(g.modified_from, "20260101T000000Z");
        // The builder advances p, so it goes back to the start before each build into the same
        // buffer.
        p = buf;
        ASSERT_EQ(BIP_BLD_OK, bip_bld_handles_desc(&p, buf + sizeof buf, &g));
        std::string t((const char*)buf, (size_t)(p - buf));
        EXPECT_NE(std::string::npos, t.find(bit == BIP_FLT_CREATED ? "created=" : "modified=")) << t;
        EXPECT_EQ(bit, parse(t)->filter.present);
    }
    // no filter: an empty header
    tBIP_IMG_HDL_FILTER none = {};
    p = buf;
    EXPECT_EQ(BIP_BLD_OK, bip_bld_handles_desc(&p, buf + sizeof buf, &none));
    // Here an unmoved pointer goes with BIP_BLD_OK: having nothing to filter is a success, so only
    // the status tells it from a failure.
    EXPECT_EQ(buf, p);
}

TEST(BipXml, AttachmentDescriptorEscapedRoundTrip) {
    tBIP_ATT_DESC a = {};
    a.present = BIP_ATT_CONTENT_TYPE | BIP_ATT_CHARSET | BIP_ATT_NAME | BIP_ATT_SIZE | BIP_ATT_CREATED;
    strcpy(a.content_type, "text/plain");
    strcpy(a.charset, "UTF-8");
    // Holds all five characters that XML reserves. The builder has to escape them and the parser
    // has to undo it for the names to match.
    strcpy(a.name, "a \"b\" <c> & 'd'.txt");
    // The largest 32-bit value, which must come back exact and not be taken for an overflow.
    a.size = 4294967295u;
    strcpy(a.created, "20261228T120000Z");
    UINT8 buf[1024], *p = buf;
    ASSERT_EQ(BIP_BLD_OK, bip_bld_att_desc(&p, buf + sizeof buf, &a));
    std::string s((const char*)buf, (size_t)(p - buf));
    expect_well_formed(s, "attachment-descriptor");
    auto r = parse(s);
    // The parser rebuilds the mask from the attributes it meets, so equality shows that none was
    // lost or added.
    EXPECT_EQ(a.present, r->att.present);
    EXPECT_STREQ(a.name, r->att.name);
    EXPECT_STREQ(a.content_type, r->att.content_type);
    EXPECT_STREQ(a.charset, r->att.charset);
    EXPECT_STREQ(a.created, r->att.created);
    EXPECT_EQ(a.size, r->att.size);
}

std::vector<tBIP_LIST_ENTRY> entries(int n) {
    std::vector<tBIP_LIST_ENTRY> v(n);
    for (int i = 0; i < n; i++) {
        // Entry 5 gets handle 1000005 and created 20260105T120000Z. The remainders keep handles at
        // seven digits and times at 16 characters; the day part is only text and need not be a
        // real date.
        snprintf(v[i].handle, sizeof v[i].handle, "%07u", 1000000u + (unsigned)i % 1000000u);
        snprintf(v[i].created, sizeof v[i].created, "2026%04dT120000Z", 100 + i % 1000);
        // Every third entry, starting with the first, keeps an empty modified, so listings mix
        // entries with and without that optional value.
        if (i % 3) snprintf(v[i].modified, sizeof v[i].modified, "2026%04dT130000Z", 100 + i % 1000);
    }
    return v;
}

TEST(BipXml, ListingOverSeveralBodiesEndsOnWholeEntries) {
    auto v = entries(100);
    auto parts = bodies(bip_bld_list_start(v.data(), (UINT16)v.size()), 600);
    // Guards the point of the test: with fewer bodies, little of the splitting would be exercised.
    ASSERT_GT(parts.size(), 5u);
    for (auto& b : parts) {
        EXPECT_LE(b.size(), 600u);
        EXPECT_EQ('\n', b.back()) << b;  // every body ends on a whole element
    }
    std::string doc = join(parts);
    expect_well_formed(doc, "images-listing");
    // parsed body by body, and cut at every byte into two pieces
    UINT8 res;
    auto r = parse_pieces(parts, &res);
    EXPECT_EQ(BIP_XP_DONE, res);
    // Stops the test on a wrong count, because the loop below indexes up to 99.
    ASSERT_EQ(100, r->num_entries);
    for (int i = 0; i < 100; i++) {
        EXPECT_STREQ(v[i].handle, r->entries[i].handle);
        EXPECT_STREQ(v[i].created, r->entries[i].created);
        EXPECT_STREQ(v[i].modified, r->entries[i].modified);
    }
    // Four entries are enough to include ones with and without a modified time, and keep the trial
    // of every cut short.
    std::string small = join(bodies(bip_bld_list_start(v.data(), 4), 4096));
    // Both pieces are non-empty, and the cut falls in turn inside tag names, attribute values and
    // quotes, so the parser must carry a half-read token over to the next call.
    for (size_t cut = 1; cut < small.size(); cut++) {
        auto q = parse_pieces({small.substr(0, cut), small.substr(cut)}, &res);
        ASSERT_EQ(BIP_XP_DONE, res) << cut;
        ASSERT_EQ(4, q->num_entries) << cut;
        for (int i = 0; i < 4; i++) ASSERT_STREQ(v[i].handle, q->entries[i].handle) << cut;
    }
}

TEST(BipXml, ListingEdges) {
    // no entries: the root alone, done at once
    auto parts = bodies(bip_bld_list_start(nullptr, 0), 600);
    ASSERT_EQ(1u, parts.size());
    expect_well_formed(parts[0], "images-listing");
    EXPECT_EQ(0, parse(parts[0])->num_entries);
    // a body too small for one entry cannot make progress: a failure, not a loop
    auto v = entries(2);
    tBIP_BLD_STATE* st = bip_bld_list_start(v.data(), 2);
    // Forty bytes take the opening root tag but no image element. The second call must fail, as
    // another request to continue would repeat for ever without output.
    UINT8 buf[40];
    UINT16 n;
    EXPECT_EQ(BIP_BLD_CONTINUE, bip_bld_next(st, buf, buf + sizeof buf, &n));  // the root's start fits
    EXPECT_EQ(BIP_BLD_FAIL, bip_bld_next(st, buf, buf + sizeof buf, &n));
    // bodies is not used here, so the test releases the state itself, also after a failure.
    bip_bld_free(st);
    // more entries than the u8 count holds: 255 kept, the rest counted as dropped
    auto many = entries(300);
    // The room stays below the 16-bit limit of the length that the builder and the parser use.
    std::string doc = join(bodies(bip_bld_list_start(many.data(), 300), 60000));
    auto r = parse(doc);
    EXPECT_EQ(255, r->num_entries);
    // 300 entries less the 255 kept leaves 45. Index 254 is the last one kept, which shows that
    // the surplus is dropped from the end.
    EXPECT_EQ(45, r->dropped);
    EXPECT_STREQ(many[254].handle, r->entries[254].handle);
    // a broken document is reported as such
    UINT8 res;
    // The root element is never closed, and this piece is flagged as the last, so no later input
    // could complete it.
    parse_pieces({"<images-listing version=\"1.0\"><image handle=\"1\"/>"}, &res);
    EXPECT_EQ(BIP_XP_BROKEN, res);
}

TEST(BipXml, PropertiesRoundTrip) {
    tBIP_IMAGE_DESC var[2] = {};
    strcpy(var[0].encoding, "JPEG");
    var[0].pixel = {640, 480, 0, 0};
    strcpy(var[1].encoding, "GIF");
    var[1].pixel = {80, 60, 0, 0};
    var[1].size = 900;
    var[1].transform = BIP_TRANS_CROP;
    tBIP_ATTACHMENT att[1] = {};
    strcpy(att[0].content_type, "audio/basic");
    strcpy(att[0].name, "rec & <1>.wav");
    att[0].size = 12345;
    strcpy(att[0].modified, "20261228T120000Z");
    tBIP_PROPERTIES pr = {};
    strcpy(pr.handle, "1000123");
    strcpy(pr.friendly_name, "Beach \"day\"");
    strcpy(pr.native.encoding, "JPEG");
    pr.native.pixel = {1280, 960, 0, 0};
    pr.native.size = 500000;
    pr.num_variant = 2;
    // The record only points at var and att, so both arrays have to outlive the building.
    pr.p_variant = var;
    pr.num_attach = 1;
    pr.p_attach = att;
    // Bodies of 200 bytes force the object to be split between its parts.
    auto parts = bodies(bip_bld_props_start(&pr), 200);
    EXPECT_GT(parts.size(), 1u);
    std::string doc = join(parts);
    expect_well_formed(doc, "image-properties");
    // The leading space matters: without it, maxsize="500000" would match as well.
    EXPECT_NE(std::string::npos, doc.find(" size=\"500000\"")) << doc;
    UINT8 res;
    auto r = parse_pieces(parts, &res);
    EXPECT_EQ(BIP_XP_DONE, res);
    EXPECT_STREQ(pr.handle, r->props.handle);
    EXPECT_STREQ(pr.friendly_name, r->props.friendly_name);
    EXPECT_STREQ("JPEG", r->props.native.encoding);
    EXPECT_EQ(500000u, r->props.native.size);
    // Stops here on a wrong count, since the lines below index the parsed array.
    ASSERT_EQ(2, r->props.num_variant);
    EXPECT_STREQ("GIF", r->props.p_variant[1].encoding);
    EXPECT_EQ(BIP_TRANS_CROP, r->props.p_variant[1].transform);
    EXPECT_EQ(900u, r->props.p_variant[1].size);
    ASSERT_EQ(1, r->props.num_attach);
    EXPECT_STREQ(att[0].name, r->props.p_attach[0].name);
    EXPECT_EQ(12345u, r->props.p_attach[0].size);
    EXPECT_STREQ(att[0].modified, r->props.p_attach[0].modified);
    // a native format without pixel cannot be built
    pr.native.pixel = {};
    // Needs a new state, because bodies has already released the first one.
    tBIP_BLD_STATE* st = bip_bld_props_start(&pr);
    UINT8 buf[512];
    UINT16 n;
    EXPECT_EQ(BIP_BLD_FAIL, bip_bld_next(st, buf, buf + sizeof buf, &n));
    bip_bld_free(st);
}

TEST(BipXml, CapabilitiesRoundTrip) {
    tBIP_IMAGE_DESC fmt[2] = {};
    strcpy(fmt[0].encoding, "JPEG");
    fmt[0].pixel = {160, 120, 1280, 960};
    fmt[0].size = 1000000;
    strcpy(fmt[1].encoding, "PNG");
    fmt[1].pixel = {640, 480, 0, 0};
    // The second format has no content type and is expected to vanish from the output.
    tBIP_ATT_FORMAT af[2] = {{"text/plain", "UTF-8"}, {"", ""}};
    tBIP_CAPABILITIES c = {};
    // These bits cover only the three optional parts. The format lists go by their counts, and
    // elems still has to come back equal to exactly these bits.
    c.elems = BIP_CAPS_PREFERRED | BIP_CAPS_FILTER | BIP_CAPS_DPOF;
    strcpy(c.preferred.encoding, "JPEG");
    c.preferred.pixel = {1280, 960, 0, 0};
    c.preferred.transform = BIP_TRANS_FILL;
    c.num_img_fmt = 2;
    c.p_img_fmt = fmt;
    c.num_att_fmt = 2;
    c.p_att_fmt = af;
    c.filter = BIP_FSUP_CREATED | BIP_FSUP_PIXEL;
    c.dpof = BIP_DPOF_STANDARD | BIP_DPOF_TRIMMING;
    c.number_sets = 3;
    auto parts = bodies(bip_bld_caps_start(&c), 180);
    std::string doc = join(parts);
    // the schema takes every DPOF option as a flag "1", number-sets too: a count of one is
    // what both read alike
    expect_well_formed(doc);
    {
        // A copy with a single set is checked against the schema, while the original with 3 is
        // kept for the round trip.
        tBIP_CAPABILITIES one = c;
        one.number_sets = 1;
        expect_well_formed(join(bodies(bip_bld_caps_start(&one), 180)), "imaging-capabilities");
    }
    UINT8 res;
    auto r = parse_pieces(parts, &res);
    EXPECT_EQ(BIP_XP_DONE, res);
    EXPECT_EQ(c.elems, r->caps.elems);
    EXPECT_STREQ("JPEG", r->caps.preferred.encoding);
    EXPECT_EQ(BIP_TRANS_FILL, r->caps.preferred.transform);
    ASSERT_EQ(2, r->caps.num_img_fmt);
    EXPECT_EQ(0, memcmp(&fmt[0].pixel, &r->caps.p_img_fmt[0].pixel, sizeof fmt[0].pixel));
    EXPECT_EQ(1000000u, r->caps.p_img_fmt[0].size);
    ASSERT_EQ(1, r->caps.num_att_fmt);  // the one without a content type is left out
    EXPECT_STREQ("UTF-8", r->caps.p_att_fmt[0].charset);
    EXPECT_EQ(c.filter, r->caps.filter);
    EXPECT_EQ(c.dpof, r->caps.dpof);
    EXPECT_EQ(3, r->caps.number_sets);
}

TEST(BipXml, HostileValuesAreCutAndSaturated) {
    // Twelve digits overrun the handle and forty characters overrun the time, and the two are
    // treated differently: the handle is dropped, the time is shortened.
    std::string doc = "<images-listing version=\"1.0\"><image handle=\"123456789012\" created=\"" +
                      std::string(40, '9') + "\"/></images-listing>";
    auto r = parse(doc);
    ASSERT_EQ(1, r->num_entries);
    // a handle is seven digits or none (cut short it would name another image); other texts
    // are cut to their fields
    EXPECT_STREQ("", r->entries[0].handle);
    // A full time such as 20261228T120000Z has 16 characters, and that is what remains of the
    // forty.
    EXPECT_EQ(16u, strlen(r->entries[0].created));
    r = parse(
        "<attachment-descriptor version=\"1.0\"><attachment "
        "size=\"99999999999999999999\"/></attachment-descriptor>");
    // Twenty nines exceed 32 bits; the value stops at the maximum instead of wrapping to some
    // small, believable size.
    EXPECT_EQ(0xFFFFFFFFu, r->att.size);
    // Seven characters long but with a letter inside, so the length alone does not make a handle
    // valid.
    r = parse(
        "<image-properties version=\"1.0\" handle=\"12345a7\"><native encoding=\"JPEG\" "
        "pixel=\"1*1\" size=\"1\"/></image-properties>");
    EXPECT_STREQ("", r->props.handle);
    r = parse(
        "<image-properties version=\"1.0\" handle=\"0123456\"><native encoding=\"JPEG\" "
        "pixel=\"1*1\" size=\"1\"/></image-properties>");
    // Handles are kept as text, so the leading zero survives.
    EXPECT_STREQ("0123456", r->props.handle);
}

}  // namespace
