// The printing commands against layouts written out by hand, the events and the capability
// message decoded from hand-made bytes, and the program against a fake daemon.
#include "pr.h"

#include <gtest/gtest.h>

#include "client_test_util.h"
#include "fake_daemon.h"
#include "msgset.h"

using fwc::Bytes;
namespace pr = fwc::pr;
using fwc_test::chars_hex;
using fwc_test::hexb;
using fwc_test::text0_hex;

namespace {

// n counts bytes, and each one is two hex digits.
std::string zeros(size_t n) {
    return std::string(2 * n, '0');
}
// A flat string: u32 length (text and terminator), then the bytes.
std::string str(const std::string& t) {
    char len[16];
    size_t n = t.size() + 1;
    // Low byte first, with the upper two bytes fixed at 0: "/x.txt" has 6 characters, so its
    // length is written 07000000.
    snprintf(len, sizeof len, "%02x%02x0000", unsigned(n & 0xFF), unsigned(n >> 8));
    return len + text0_hex(t);
}
// One zero word. It serves as the length of an absent string and as a presence word that is off,
// so in the layouts below its position tells which is meant.
const std::string kNone = "00000000";

// Expected bytes are spelled out by hand instead of being built with the encoder's helpers, so a
// mistake in those helpers cannot cancel itself out. Multi-byte numbers show the byte order:
// w1=640 is 0x0280 and appears as 8002, size=1000 is 0x3E8 and appears as e8030000. The last print
// case switches on both blocks without values, which pins their sizes at 24 and 52 bytes.
TEST(PrCommands, PayloadLayouts) {
    fwc_test::expect_encodes(
        pr::encode, pr::command_of_step,
        {
            {"pr-enable", {}, 0x112F, "-"},
            {"pr-disable", {}, 0x1130, "-"},
            // fixed array: length 6 and the address as written; the services mask
            {"pr-get-caps",
             {"00:11:22:33:44:55", "0x3080"},
             0x1131,
             "06000000001122334455"
             "80300000"},
            {"pr-auth-rsp", {"secret", "-"}, 0x1132, "07000000" + text0_hex("secret") + kNone},
            // address, services, format byte, MIME none, path, reserved, no imaging, no printing
            {"pr-print",
             {"00:11:22:33:44:55", "0x1080", "6", "-", "/sdcard/doc.pdf"},
             0x1133,
             "06000000001122334455"
             "80100000"
             "06" +
                 kNone + str("/sdcard/doc.pdf") + "00000000" + kNone + kNone},
            // the printing block: copies, number-up, media size (32), media type, orientation,
            // sides, quality, reference channel, precise job, padding
            {"pr-print",
             {"00:11:22:33:44:55", "0x1000", "11", "text/plain", "/x.txt", "copies=2", "sides=0x20",
              "media=iso_a4_210x297mm", "precise=1", "reserved=7"},
             0x1133,
             "06000000001122334455"
             "00100000"
             "0b" +
                 str("text/plain") + str("/x.txt") + "07000000" + kNone +
                 "01000000"
                 "02000000"
                 "00000000" +
                 chars_hex("iso_a4_210x297mm", 32) +
                 "0000"
                 "0000"
                 "2000"
                 "0000"
                 "00"
                 "01"
                 "0000"},
            // the imaging block: size, pixel range, encoding (10), transformation, padding
            {"pr-print",
             {"00:11:22:33:44:55", "0x2000", "24", "image/jpeg", "/p.jpg", "size=1000", "w1=640", "h1=480",
              "w2=1280", "h2=960", "enc=JPEG", "trans=1"},
             0x1133,
             "06000000001122334455"
             "00200000"
             "18" +
                 str("image/jpeg") + str("/p.jpg") + "00000000" +
                 "01000000"
                 "e8030000"
                 "8002"
                 "e001"
                 "0005"
                 "c003" +
                 chars_hex("JPEG", 10) +
                 "01"
                 "00" +
                 kNone},
            // both blocks present with zeros
            {"pr-print",
             {"00:11:22:33:44:55", "0", "0", "-", "-", "bip=1", "bpp=1"},
             0x1133,
             "06000000001122334455"
             "00000000"
             "00" +
                 kNone + kNone + "00000000" + "01000000" + zeros(24) + "01000000" + zeros(52)},
            {"pr-partial-image-rsp", {"/img/part.jpg"}, 0x1134, str("/img/part.jpg")},
            {"pr-ref-obj-rsp", {"-"}, 0x1135, kNone},
            {"pr-abort", {}, 0x1136, "-"},
            {"pr-cancel-bp-status", {}, 0x1137, "-"},
            {"pr-card-to-xhtml", {}, 0x1138, "-"},
            {"pr-cal-to-xhtml", {}, 0x1139, "-"},
            {"pr-note-to-xhtml", {}, 0x113A, "-"},
        });
    // 0 is the answer for a step that is no command; waiting is handled by the client and sends
    // nothing.
    EXPECT_EQ(pr::command_of_step("pr-wait"), 0);
    // Several cases sit one past a limit: 0x100000000 for a 32-bit mask, 256 for the format byte,
    // 65536 for a 16-bit setting, 32 characters of media where 31 fit, and a 10-character encoding
    // where 9 fit. The others have a word too few or too many, a setting without '=', an unknown
    // key, an address of five bytes, or a switch that is neither 0 nor 1.
    fwc_test::expect_refused(
        pr::encode,
        {
            {"pr-get-caps", {"00:11:22:33:44", "1"}},
            {"pr-get-caps", {"00:11:22:33:44:55"}},
            {"pr-get-caps", {"00:11:22:33:44:55", "0x100000000"}},
            {"pr-print", {"00:11:22:33:44:55", "1", "6", "-"}},
            {"pr-print", {"00:11:22:33:44:55", "1", "256", "-", "/x"}},
            {"pr-print", {"00:11:22:33:44:55", "1", "6", "-", "/x", "copies"}},
            {"pr-print", {"00:11:22:33:44:55", "1", "6", "-", "/x", "colour=1"}},
            {"pr-print", {"00:11:22:33:44:55", "1", "6", "-", "/x", "sides=65536"}},
            {"pr-print", {"00:11:22:33:44:55", "1", "6", "-", "/x", "media=" + std::string(32, 'm')}},
            {"pr-print", {"00:11:22:33:44:55", "1", "24", "-", "/x", "enc=JPEG2000XX"}},
            {"pr-print", {"00:11:22:33:44:55", "1", "24", "-", "/x", "bip=2"}},
            {"pr-auth-rsp", {"pw"}},
            {"pr-abort", {"now"}},
            {"pr-partial-image-rsp", {}},
        });
}

// Decodes and formats one event. It expects the id to be known, which also holds for malformed
// payloads, since decode reports their faults as fields.
std::string decoded(uint16_t id, const std::string& hex) {
    fwc::dm::Signal s;
    EXPECT_TRUE(pr::decode(id, hexb(hex), &s)) << std::hex << id;
    return fwc::msgset::format(s);
}

// Compares the whole formatted line, so a missing, extra or reordered field fails the test as well
// as a wrong value.
TEST(PrEvents, Decoded) {
    struct Case {
        uint16_t id;
        std::string payload;
        std::string want;
    };
    // A payload of "-" is an empty one. 00b00400 read low byte first is 0x4B000, that is 307200,
    // and ffffffff must come out as 4294967295 and not as -1. The short and long payloads check
    // that what fits is still decoded ahead of "short" or "extra".
    const Case cases[] = {
        {0x11B5, "-", "ENABLE_EVT(0x11B5)"},
        {0x11B6, "0c", "OPEN_EVT(0x11B6) service=12 profile=\"BPP\""},
        {0x11B6, "0d", "OPEN_EVT(0x11B6) service=13 profile=\"BIP\""},
        {0x11B6, "07", "OPEN_EVT(0x11B6) service=7 profile=\"OPP\""},
        {0x11B6, "09", "OPEN_EVT(0x11B6) service=9 profile=\"unknown\""},
        {0x11B6, "-", "OPEN_EVT(0x11B6) short=0"},
        {0x11B7, "00b0040000100000", "PROGRESS_EVT(0x11B7) size=307200 sent=4096"},
        {0x11B7, "ffffffff00100000", "PROGRESS_EVT(0x11B7) size=4294967295 sent=4096"},
        {0x11B7, "00b00400001000", "PROGRESS_EVT(0x11B7) size=307200 short=7"},
        {0x11B8, "00", "CLOSE_EVT(0x11B8) status=0"},
        {0x11B8, "0600", "CLOSE_EVT(0x11B8) status=6 extra=1"},
        {0x11BE, "00", "BP_DOC_CMPL_EVT(0x11BE) status=0"},
        {0x11BF, "010002000600",
         "JOB_STATUS_EVT(0x11BF) job_state=1 printer_state=2 reason=6 job=\"Printing\" "
         "printer=\"Processing\" "
         "reason_name=\"Media Low\""},
        {0x11BF, "040001000100",
         "JOB_STATUS_EVT(0x11BF) job_state=4 printer_state=1 reason=1 job=\"Completed\" printer=\"Idle\" "
         "reason_name=\"None\""},
        // values past the name tables are shown as numbers
        {0x11BF,
         "08000400"
         "0d00",
         "JOB_STATUS_EVT(0x11BF) job_state=8 printer_state=4 reason=13 job=\"8\" printer=\"4\" "
         "reason_name=\"13\""},
        {0x11BF, "0100", "JOB_STATUS_EVT(0x11BF) job_state=1 short=2"},
        {0x11BB, "-", "THUMBNAIL_EVT(0x11BB)"},
        {0x11BC, zeros(212), "PARTIAL_IMAGE_EVT(0x11BC) record=212"},
        {0x11BC, zeros(100), "PARTIAL_IMAGE_EVT(0x11BC) short=100"},
        {0x11BA, zeros(212) + "6a6f65", "AUTH_EVT(0x11BA) record=212 user_id=\"joe\""},
        {0x11BD, zeros(212) + str("logo.png"), "GET_OBJ_EVT(0x11BD) record=212 obj_name=\"logo.png\""},
        {0x11BD,
         zeros(212) + "20000000"
                      "41",
         "GET_OBJ_EVT(0x11BD) record=212 bad=\"the object name at offset 0: length 32 runs past the message "
         "(1 "
         "bytes left)\""},
    };
    for (auto& c : cases) EXPECT_EQ(decoded(c.id, c.payload), c.want) << c.payload.substr(0, 40);
    fwc::dm::Signal s;
    // 0x11C0 is the first id after the table, so this catches a range that is one too long.
    EXPECT_FALSE(pr::decode(0x11C0, {}, &s));
    // The prefixed name, the plain name and the number all lead to an id, but a number that
    // belongs to no printing event is refused like an unknown name.
    EXPECT_EQ(pr::event_by_name("VMKIF_PR_JOB_STATUS_EVT"), 0x11BF);
    EXPECT_EQ(pr::event_by_name("GETCAPS_EVT"), 0x11B9);
    EXPECT_EQ(pr::event_by_name("0x11B8"), 0x11B8);
    EXPECT_EQ(pr::event_by_name("0x1221"), -1);
}

// The capability event record: services, printing formats, push formats, imaging
// features, padding, the imaging and attribute presence words, then zeros to 212 bytes.
std::string event_record(bool bip, bool bpp) {
    // Services read back as 0x3080, the two format masks as 0x40 and 0x21. The fields up to and
    // including the two presence words take 24 bytes, hence the 212 - 24 zeros.
    return std::string("80300000") + "40000000" + "21000000" + "2100" + "0000" + (bip ? "01000000" : kNone) +
           (bpp ? "01000000" : kNone) + zeros(212 - 24);
}
// Imaging record: preferred format (24), two list words, filtering flags (4), element flags,
// the two counts, DPOF (4), sets, stamp, trimming, padding.
std::string imaging(int nimg, int natt) {
    char counts[8];
    // The counts are the test's own claim and need not match the formats appended later. That is
    // how a message announcing 3 formats but carrying only 48 bytes of them is made.
    snprintf(counts, sizeof counts, "%02x%02x", nimg, natt);
    // The preferred size 00000100 is 0x10000, printed as 65536. The counts land on bytes 37 and 38
    // of the record, where the decoder looks for them.
    return "00000100"
           "8002"
           "e001"
           "8002"
           "e001" +
           chars_hex("JPEG", 10) +
           "00"
           "00" +
           "01000000"
           "01000000" +
           "01010000"
           "01" +
           counts +
           "01000000"
           "02"
           "00"
           "00"
           "0000";
}
// The sizes are passed as raw little-endian hex: 8002e00180020f00 is 640, 480, 640 and 15. With
// the encoding and two closing bytes this makes 24.
std::string image_format(const std::string& enc, const std::string& px_hex, const std::string& size_hex) {
    return size_hex + px_hex + chars_hex(enc, 10) +
           "00"
           "00";
}
// The attribute record (452 bytes): status, pad, printing status, copies, number-up, queued,
// width, height, loaded media count, media-type mask (low, high), repertoires (16), name and
// location words, 8 loaded media {type u16, pad, size word}, printer state, reason, sides,
// quality, orientation, colour, enhanced, the three list heads, then zeros.
std::string attributes(bool name, bool location, int nmedia, const bool heads[3]) {
    // Builds the record front to back, so adding or dropping a byte moves every field after it.
    // The flags only announce texts; the caller has to append matching strings, or mismatched ones
    // to provoke a refusal.
    std::string r =
        "00"
        "00"
        "0000"
        "0a000000"
        "04000000"
        "02000000"
        "60000000"
        "50000000";
    char n[16];
    snprintf(n, sizeof n, "%02x000000", nmedia);
    r += n;
    r += "02000000"
         "02000000" +
         zeros(16) + (name ? "01000000" : kNone) + (location ? "01000000" : kNone);
    // Used slots get type 0x1a, printed as 26, and a presence word; unused ones are 8 zero bytes.
    // All eight are written, since the slots have fixed places.
    for (int i = 0; i < 8; i++)
        r += i < nmedia ? "1a000000"
                          "01000000"
                        : zeros(8);
    r += "0100"
         "0100"
         "3000"
         "e000"
         "7800"
         "01"
         "00";
    for (int i = 0; i < 3; i++) r += heads[i] ? "01000000" : kNone;
    // 148 is what was written so far: 60 bytes up to the slots, 64 of slots, 12 from the printer
    // state to the enhanced flag and 12 of list heads.
    return r + zeros(452 - 148);
}
// A list node: next word (0 ends the list), text word, then the text.
std::string node(bool more, const std::string& t) {
    // The text word is always set, so even an empty text is present, with a length of 1 for its
    // terminator. A node is thus 8 + 4 + text + 1 bytes: 23 for "text/plain".
    return (more ? "01000000" : kNone) + "01000000" + str(t);
}

// One message, whether decode_caps should accept it, and the text to look for. For a refusal that
// text contains the reason, so the message has to fail for the intended cause and not for another
// one.
struct CapsCase {
    std::string what;
    std::string hex;
    bool ok;
    std::string want;  // a part of the formatted line ("bad=..." for the refusals)
};

// A complete printer message with one loaded medium and no location. The name is passed as raw hex
// so that broken strings can be put in, and its presence word follows from whether it differs from
// kNone. The name starts at offset 713: 212 + 452 for the records, 21 for the first medium (4 +
// 17) and 28 for the seven empty ones.
std::string printer(const std::string& lists, const bool heads[3], const std::string& name_hex) {
    std::string loaded;
    loaded += str("iso_a4_210x297mm");
    for (int i = 1; i < 8; i++) loaded += kNone;
    return event_record(false, true) + attributes(name_hex != kNone, false, 1, heads) + loaded + name_hex +
           kNone + lists;
}

TEST(PrCaps, DecodedFromHandMadeMessages) {
    const bool all[3] = {true, true, true};
    const bool two[3] = {true, true, false};
    // The longest text allowed: 127 characters and the terminator reach the limit of 128 exactly,
    // so name_len=128 must pass. The 129 among the refusals is the other side of that limit.
    const std::string long_name(127, 'n');
    // Two nodes for the document formats and one for each of the other lists. With eight loaded
    // sizes, the name and the location this makes the 14 texts in the expected line.
    const std::string lists = node(true, "application/pdf") + node(false, "text/plain") +
                              node(false, "na_letter_8.5x11in") + node(false, "image/jpeg");
    // The accepted cases cover each combination of records, a list that is absent, one that is cut
    // off and a text that is empty. In the refusals the offsets follow from the record sizes:
    // image formats start at 212 + 48 = 260, the first loaded medium at 212 + 452 = 664. The
    // replace() at 212 + 52 turns on the name's presence word alone, leaving its length at 0.
    const CapsCase cases[] = {
        {"no records", event_record(false, false), true,
         "services=0x3080 bpp_formats=0x40 opp_formats=0x21 bip_features=0x21 bip=0 bpp=0 len=212"},
        {"imaging only",
         event_record(true, false) + imaging(2, 1) + image_format("JPEG", "8002e00180020f00", "00000100") +
             image_format("PNG", "0100010000050004", "00001000") + chars_hex("text/plain", 21) +
             chars_hex("UTF-8", 11),
         true,
         "bip=1 bpp=0 preferred=\"JPEG:640*480-640*480:65536\" img_fmts=2 "
         "img_fmt=\"JPEG:640*480-640*15:65536,PNG:1*1-1280*1024:1048576\" att_fmts=1 "
         "att_fmt=\"text/plain:UTF-8\" "
         "len=340"},
        {"printer, three lists", printer(lists, all, str(long_name)), true,
         "bip=0 bpp=1 status=0 bpp_status=0 max_copies=10 max_numup=4 queued=2 width=96 height=80 "
         "num_media=1 "
         "media_mask=0x200000002 state=1 reason=1 sides=0x30 quality=0xE0 orientation=0x78 color=1 "
         "enhanced=0 "
         "name=\"" +
             long_name +
             "\" name_len=128 location=\"\" location_len=0 loaded=\"26:iso_a4_210x297mm\" "
             "doc_formats_n=2 doc_formats=\"application/pdf,text/plain\" media_sizes_n=1 "
             "media_sizes=\"na_letter_8.5x11in\" image_formats_n=1 image_formats=\"image/jpeg\" texts=14 "
             "longest=127"},
        {"an empty list has no nodes",
         printer(node(false, "application/pdf") + node(false, "iso_a6"), two, kNone), true,
         "name=\"\" name_len=0 location=\"\" location_len=0"},
        {"a message cut between lists",
         printer(node(false, "application/pdf") + node(false, "iso_a6"), all, kNone), true,
         "media_sizes_n=1 media_sizes=\"iso_a6\" image_formats_n=0 image_formats=\"\" texts=12 longest=16 "
         "cut=\"image_formats\""},
        {"an empty text is its terminator",
         printer(node(false, "") + node(false, "a") + node(false, "b"), all, kNone), true,
         "doc_formats_n=1 doc_formats=\"\" media_sizes_n=1"},
        // refusals
        {"a short record", event_record(false, false).substr(0, 2 * 211), false,
         "bad=\"the capability record at offset 0 needs 212 bytes, 211 left\""},
        {"bytes after the records", event_record(false, false) + "00", false,
         "bad=\"1 bytes after the records at offset 212\""},
        {"imaging formats past the end", event_record(true, false) + imaging(3, 0) + zeros(48), false,
         "bad=\"3 image formats at offset 260 needs 72 bytes, 48 left\""},
        {"a name longer than the message", printer("", all, "ff000000" + text0_hex("abc")), false,
         "bad=\"the printer name at offset 713: length 255 runs past the message (8 bytes left)\""},
        {"a text above the limit", printer("", all, "81000000" + chars_hex("x", 129)), false,
         "bad=\"the printer name at offset 713: length 129 above the limit 128\""},
        {"an absent text with bytes",
         event_record(false, true) + attributes(false, false, 0, all) + str("a4") + std::string(7 * 8, '0') +
             kNone + kNone,
         false, "bad=\"loaded medium 0 size at offset 664: length 3 for a text that is absent\""},
        {"a present text without bytes", printer("", all, kNone).replace(2 * (212 + 52), 8, "01000000"),
         false, "bad=\"the printer name at offset 713: length 0 for a text that is present\""},
        {"an unterminated text",
         printer("", all,
                 "03000000"
                 "616263"),
         false, "bad=\"the printer name at offset 713: not terminated\""},
        {"a node cut short", printer(node(false, "application/pdf") + "01000000", all, kNone), false,
         "bad=\"media_sizes entry 0 at offset "},
        {"a node cut in its text", printer(node(true, "application/pdf").substr(0, 2 * 14), all, kNone),
         false, "runs past the message"},
        {"bytes after the lists",
         printer(node(false, "a") + node(false, "b") + node(false, "c") + "00", all, kNone), false,
         "bad=\"1 bytes after the lists"},
    };
    // Each message goes through both ways in: decode_caps for the verdict and decode for the
    // printed line.
    for (auto& c : cases) {
        Bytes p = hexb(c.hex);
        pr::Caps caps;
        std::string err;
        EXPECT_EQ(pr::decode_caps(p, &caps, &err), c.ok) << c.what << ": " << err;
        std::string line = decoded(0x11B9, c.hex);
        EXPECT_NE(line.find(c.want), std::string::npos) << c.what << "\n" << line;
        // "bad" has to appear exactly when the message is refused; an accepted message with a
        // fault noted fails here, and so does a refusal that stays silent.
        EXPECT_EQ(line.find("bad=") != std::string::npos, !c.ok) << c.what << "\n" << line;
    }
}

TEST(PrCaps, EveryCutOfAGoodMessageIsRefusedOrEndsBetweenLists) {
    const bool all[3] = {true, true, true};
    // Holds both records, an image format, a loaded size, a name, a location and three lists, so
    // the cuts below fall into every kind of part. It is 891 bytes long, and the lists begin at
    // 798.
    Bytes full = hexb(event_record(true, true) + imaging(1, 0) + image_format("JPEG", zeros(8), "00000100") +
                      attributes(true, true, 1, all) + str("iso_a4") + std::string(7 * 8, '0') +
                      str("Office") + str("Floor 2") + node(true, "application/pdf") +
                      node(false, "text/plain") + node(false, "iso_a4") + node(false, "image/jpeg"));
    pr::Caps c;
    std::string err;
    // The uncut message must pass first; otherwise the refusals below would prove nothing.
    ASSERT_TRUE(pr::decode_caps(full, &c, &err)) << err;
    EXPECT_EQ(c.name.text, "Office");
    EXPECT_EQ(c.location.text, "Floor 2");
    EXPECT_EQ(c.lists[0].size(), 2u);
    // -1 tells a complete message from one that ends before a list.
    EXPECT_EQ(c.cut_at, -1);
    std::vector<size_t> accepted;
    std::vector<int> cut_at;
    // Tries each shorter length from 0 up. c is filled anew by each call, so cut_at belongs to the
    // current cut and not to an earlier one.
    for (size_t n = 0; n < full.size(); n++) {
        Bytes cut(full.begin(), full.begin() + long(n));
        if (pr::decode_caps(cut, &c, &err)) {
            accepted.push_back(n);
            cut_at.push_back(c.cut_at);
        }
    }
    // Only the cuts before a list (after the location, after the first and the second list)
    // end cleanly: the lists are 51, 19 and 23 bytes.
    size_t s = full.size();
    // In bytes, that is 798, 849 and 868. A cut between the two nodes of the first list is not
    // among them: the first node promised another one, so an empty rest is an error there.
    EXPECT_EQ(accepted, (std::vector<size_t>{s - 23 - 19 - 51, s - 23 - 19, s - 23}));
    // The index of the first missing list, in the same order as the accepted lengths.
    EXPECT_EQ(cut_at, (std::vector<int>{0, 1, 2}));
}

// A small valid message for the fake daemon: no loaded media, a name and two lists. The third list
// head is off, so the message is complete at its end and not a cut one. The 64 zero digits are the
// eight empty loaded sizes of 4 bytes each.
Bytes caps_message() {
    const bool all[3] = {true, true, false};
    return hexb(event_record(false, true) + attributes(true, false, 0, all) + std::string(8 * 8, '0') +
                str("Office") + kNone + node(false, "application/pdf") + node(false, "iso_a4_210x297mm"));
}

// Plays the daemon's side: looks at one received command and sends the events that should follow
// it.
void answer_pr(fwc_test::FakeDaemon& d, int fd, uint16_t id, uint16_t sub, const Bytes& pl) {
    // Registration is answered for any subsystem, with status 0 for printing and 7 for others.
    // That is why this comes before the check that drops the other subsystems.
    if (id == 0x1001) d.send(fd, 0x1002, 1, {uint8_t(sub == 8 ? 0 : 7), 0});
    if (sub != 8) return;
    if (id == 0x112F) d.send(fd, 0x11B5, 8, {});
    if (id == 0x1131) {
        d.send(fd, 0x11B9, 8, caps_message());
        Bytes bad = caps_message();
        // 212 + 452 is the end of the records, and 8 * 4 skips the empty loaded sizes, which gives
        // offset 696. The length was 7 for "Office" and becomes 240, with far fewer bytes behind
        // it.
        bad[212 + 452 + 8 * 4] = 0xF0;  // the name's length now runs past the message
        d.send(fd, 0x11B9, 8, bad);
    }
    // The address alone takes 10 bytes, so the job starts only for a payload that has something
    // after it.
    if (id == 0x1133 && pl.size() > 10) {
        d.send(fd, 0x11B6, 8, {12});
        // State 2 (Waiting) goes out ahead of state 1 (Printing), so a wait for job=Printing has
        // to pass over an event with the right name and the wrong field.
        d.send(fd, 0x11BF, 8, {2, 0, 2, 0, 1, 0});
        d.send(fd, 0x11BF, 8, {1, 0, 2, 0, 1, 0});
        // Size and sent are both 0x1000, which the step below matches as sent=4096.
        d.send(fd, 0x11B7, 8, {0, 0x10, 0, 0, 0, 0x10, 0, 0});
        d.send(fd, 0x11BE, 8, {0});
        d.send(fd, 0x11B8, 8, {0});
    }
}

using fwc_test::client;
using fwc_test::has;

// Runs the client program with whole step lists and checks its exit code, its output and what the
// daemon received.
TEST(FrameworkClientPr, StepsReachTheServerAndEventsAreMatched) {
    fwc_test::proc_root();
    fwc_test::FakeDaemon d(answer_pr);
    ASSERT_TRUE(d.listening());
    // The two capability events are taken in turn: the good one by its fields, the broken one by a
    // part of its reason (bad~runs). The last step expects no second CLOSE_EVT, which holds
    // because the wait before it has taken the only one.
    auto r = client(
        {"connect p", "register p PR", "pr-enable p", "pr-wait p ENABLE_EVT",
         "pr-get-caps p 00:11:22:33:44:55 0x1000",
         "pr-wait p GETCAPS_EVT bpp=1 name=Office doc_formats=application/pdf", "pr-wait p 0x11B9 bad~runs",
         "pr-print p 00:11:22:33:44:55 0x1080 6 - /sdcard/a.pdf copies=2 media=iso_a4_210x297mm",
         "pr-wait p OPEN_EVT profile=BPP", "pr-wait p VMKIF_PR_JOB_STATUS_EVT job=Printing",
         "pr-wait p PROGRESS_EVT sent=4096", "pr-wait p CLOSE_EVT status=0", "pr-no p CLOSE_EVT 100"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "p:   pr GETCAPS_EVT(0x11B9) services=0x3080")) << r.out;
    EXPECT_TRUE(has(r.out, "media_sizes=\"iso_a4_210x297mm\" image_formats_n=0")) << r.out;
    EXPECT_TRUE(has(r.out, "p:   pr JOB_STATUS_EVT(0x11BF) job_state=1 printer_state=2 reason=1")) << r.out;
    EXPECT_TRUE(has(r.out,
                    "p: pr 0x1131 pr-get-caps payload=06000000001122334455"
                    "00100000"))
        << r.out;
    // Shows that the step really ran and reported, which the exit code alone would not tell.
    EXPECT_TRUE(has(r.out, "p: no CLOSE_EVT, as expected")) << r.out;
    // The events not taken are reported at the end, decoded.
    EXPECT_TRUE(has(r.out, "p:   pr JOB_STATUS_EVT(0x11BF) job_state=2")) << r.out;
    EXPECT_TRUE(has(r.out, "p:   pr BP_DOC_CMPL_EVT(0x11BE) status=0")) << r.out;
    // The daemon's record is read from outside, so the test waits until four commands are there.
    // The ASSERT also protects s[1] and s[3] below from reading past the end.
    ASSERT_TRUE(e2e::wait_until([&] { return d.seen().size() >= 4; }, std::chrono::seconds(3)));
    auto s = d.seen();
    // Entry 0 is the registration, 1 the enable command, 2 the capability request and 3 the print
    // command. Just the front of the last one is compared, as its payload layout is tested above.
    EXPECT_EQ(s[1], "112F sub 8 -");
    EXPECT_EQ(s[3].substr(0, 12), "1133 sub 8 0");

    // A malformed capability message fails the wait that takes it, with the reason.
    r = client({"connect p", "register p PR", "pr-get-caps p 00:11:22:33:44:55 0x1000",
                "pr-wait p GETCAPS_EVT", "pr-wait p GETCAPS_EVT"});
    // The first wait takes the good message and the second the broken one. Without a word about
    // "bad" in the step, a malformed event fails the run.
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_TRUE(has(r.out, "malformed GETCAPS_EVT: the printer name at offset 696: length 240 runs past"))
        << r.out;
    // A wait that is not met fails, naming the event; a bad word fails before sending.
    r = client({"connect p", "register p PR", "pr-enable p", "pr-wait p CLOSE_EVT timeout=200"});
    // The daemon answers pr-enable with ENABLE_EVT alone, so this wait can end only by its
    // timeout.
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "no printing event CLOSE_EVT")) << r.out;
    r = client({"connect p", "register p PR", "pr-wait p PRINTED"});
    EXPECT_EQ(r.code, 1);
    // The event name is refused as unknown, a different message from that of a known event that
    // did not arrive.
    EXPECT_TRUE(has(r.out, "unknown printing event PRINTED")) << r.out;
}

}  // namespace
