/*
 * Translates between step words and the printing subsystem's messages, in both directions.
 * Outgoing, encode looks up the step's id, checks the words and appends little-endian fields to
 * the payload, with parse_blocks gathering the optional print settings first. Incoming, decode
 * names the event and turns its bytes into a list of key and value fields; the capability event
 * goes through decode_caps, which walks the message with a Reader and fills a Caps. Reader checks
 * the room left before it moves, so the order of its calls has to follow the order of the bytes.
 * Apart from constant tables there is no shared state, and errors travel back as text in err.
 */
#include "pr.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "msgset.h"

namespace fwc::pr {

namespace {

constexpr size_t kTextLimit = 128;  // every capability text, terminator included

// One step word and the command id it sends. The id 0 is kept free, because command_of_step
// returns it for an unknown step.
struct Command {
    const char* step;
    uint16_t id;
};

const Command kCommands[] = {
    {"pr-enable", 0x112F},        {"pr-disable", 0x1130},      {"pr-get-caps", 0x1131},
    {"pr-auth-rsp", 0x1132},      {"pr-print", 0x1133},        {"pr-partial-image-rsp", 0x1134},
    {"pr-ref-obj-rsp", 0x1135},   {"pr-abort", 0x1136},        {"pr-cancel-bp-status", 0x1137},
    {"pr-card-to-xhtml", 0x1138}, {"pr-cal-to-xhtml", 0x1139}, {"pr-note-to-xhtml", 0x113A},
};

// Ids that decode accepts: one without an entry here makes decode return false. A new event needs
// a row here, and a case in decode too if it has a payload, or its bytes are reported just as
// "extra".
const msgset::Named kEvents[] = {
    {0x11B5, "ENABLE_EVT"},      {0x11B6, "OPEN_EVT"},          {0x11B7, "PROGRESS_EVT"},
    {0x11B8, "CLOSE_EVT"},       {0x11B9, "GETCAPS_EVT"},       {0x11BA, "AUTH_EVT"},
    {0x11BB, "THUMBNAIL_EVT"},   {0x11BC, "PARTIAL_IMAGE_EVT"}, {0x11BD, "GET_OBJ_EVT"},
    {0x11BE, "BP_DOC_CMPL_EVT"}, {0x11BF, "JOB_STATUS_EVT"},
};

// The value from the wire is the index into this table and the two after it, so the order of
// entries is part of the protocol. Job state 1 reads "Printing" and 4 "Completed"; a value past
// the end is shown as its number by named().
const char* const kJobStates[] = {"reserved",  "Printing", "Waiting",   "Stopped",
                                  "Completed", "Aborted",  "Cancelled", "Unknown"};
const char* const kPrinterStates[] = {"reserved", "Idle", "Processing", "Stopped"};
const char* const kReasons[] = {"reserved",
                                "None",
                                "Attention Required",
                                "Media Jam",
                                "Paused",
                                "Door Open",
                                "Media Low",
                                "Media Empty",
                                "Out Area Almost Full",
                                "Out Area Full",
                                "Marker Supply Low",
                                "Marker Supply Empty",
                                "Marker Failure"};

// In step with Caps::list_head and Caps::lists: index l means the same list in all three. The
// words double as field keys, and with "_n" added as the keys of the entry counts.
const char* const kListKeys[] = {"doc_formats", "media_sizes", "image_formats"};

// Low byte first whatever the host's byte order: 0x3080 goes out as 80 30 00 00.
void put32(Bytes* b, uint32_t v) {
    for (int k = 0; k < 4; k++) b->push_back(uint8_t(v >> (8 * k)));
}
void put16(Bytes* b, uint16_t v) {
    b->push_back(uint8_t(v));
    b->push_back(uint8_t(v >> 8));
}
// A string in the flat encoding: "-" is none (length 0), anything else goes with its
// terminator.
void put_string(Bytes* b, const std::string& s) {
    if (s == "-") {
        put32(b, 0);
        return;
    }
    // The length counts the terminator, so "secret" is sent with length 7. That keeps a present
    // text apart from an absent one, whose length is 0.
    put32(b, uint32_t(s.size() + 1));
    b->insert(b->end(), s.begin(), s.end());
    b->push_back(0);
}
// A fixed-size text field, terminated: at most n - 1 characters.
void put_text(Bytes* b, const std::string& s, size_t n) {
    // The resize pads with zeros up to exactly n bytes from where the field began. It would also
    // cut a longer text and lose its terminator, so callers limit the length beforehand: 9 for a
    // 10-byte field, 31 for a 32-byte one.
    size_t at = b->size();
    b->insert(b->end(), s.begin(), s.end());
    b->resize(at + n, 0);
}

uint32_t le32(const uint8_t* p) {
    // Each byte is widened to uint32_t before the shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
// Stops at the first zero or after n bytes, whichever comes first, so a fixed field that is filled
// to the end without a terminator is still read within its bounds.
std::string cstr(const uint8_t* p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n && p[i]; i++) s += char(p[i]);
    return s;
}

// Parses a number from 0 to max, both included. The range is tested only once parse_int has
// succeeded. Callers later narrow the value with plain casts, and it is this max that keeps those
// casts from dropping bits, so it has to match the width of the field on the wire.
bool num(const std::string& w, int64_t max, int64_t* v, const std::string& what, std::string* err) {
    if (!dm::parse_int(w, v) || *v < 0 || *v > max) {
        *err = "bad " + what + " " + w + " (0 to " + std::to_string(max) + ")";
        return false;
    }
    return true;
}

// The print command's optional blocks, from KEY=VALUE words: any imaging key makes the
// imaging block present, any printing key the printing block; fields not given are 0.
struct Blocks {
    // Presence is kept apart from the values, because a block can be present with all its fields
    // 0, as with bip=1 and nothing else. The numbers are int64_t so that num can see values above
    // the 32-bit range and refuse them instead of wrapping.
    bool bip = false, bpp = false;
    int64_t size = 0, w1 = 0, h1 = 0, w2 = 0, h2 = 0, trans = 0;
    std::string enc;
    int64_t copies = 0, numup = 0, mtype = 0, orient = 0, sides = 0, quality = 0, ref = 0, precise = 0;
    std::string media;
    int64_t reserved = 0;
};

// Words are applied in order and a repeated key overwrites the earlier value. Order matters for
// the switches too: "size=5 bip=0" leaves the imaging block out, while "bip=0 size=5" puts it in.
// On failure b keeps what the earlier words set.
bool parse_blocks(const std::vector<std::string>& words, Blocks* b, std::string* err) {
    for (auto& w : words) {
        // Splits at the first '=', so a value may itself contain one.
        size_t eq = w.find('=');
        if (eq == std::string::npos) {
            *err = "expected KEY=VALUE, not " + w;
            return false;
        }
        std::string k = w.substr(0, eq), v = w.substr(eq + 1);
        struct N {
            const char* key;
            int64_t* at;
            int64_t max;
            bool bip;
        };
        // Key, target, largest value and owning block for each numeric setting. The maximum
        // follows the width encode writes: 0xFF for one byte, 0xFFFF for two, 0xFFFFFFFF for four.
        // The table is rebuilt for each word because it holds pointers into b.
        const N nums[] = {{"size", &b->size, 0xFFFFFFFF, true},
                          {"w1", &b->w1, 0xFFFF, true},
                          {"h1", &b->h1, 0xFFFF, true},
                          {"w2", &b->w2, 0xFFFF, true},
                          {"h2", &b->h2, 0xFFFF, true},
                          {"trans", &b->trans, 0xFF, true},
                          {"copies", &b->copies, 0xFFFFFFFF, false},
                          {"numup", &b->numup, 0xFFFFFFFF, false},
                          {"mtype", &b->mtype, 0xFFFF, false},
                          {"orient", &b->orient, 0xFFFF, false},
                          {"sides", &b->sides, 0xFFFF, false},
                          {"quality", &b->quality, 0xFFFF, false},
                          {"ref", &b->ref, 0xFF, false},
                          {"precise", &b->precise, 0xFF, false},
                          {"reserved", &b->reserved, 0xFFFFFFFF, false}};
        bool done = false;
        for (auto& n : nums) {
            if (k != n.key) continue;
            if (!num(v, n.max, n.at, k, err)) return false;
            // "reserved" is a word of its own in the message, ahead of both blocks, so setting it
            // makes neither of them present.
            if (k != "reserved") (n.bip ? b->bip : b->bpp) = true;
            done = true;
        }
        if (done) continue;
        if (k == "enc") {
            // The field has 10 bytes and one of them is the terminator.
            if (v.size() > 9) {
                *err = "an encoding holds at most 9 characters: " + v;
                return false;
            }
            b->enc = v;
            b->bip = true;
        } else if (k == "media") {
            // Same rule for the 32-byte media field: 31 characters and the terminator.
            if (v.size() > 31) {
                *err = "a media size holds at most 31 characters: " + v;
                return false;
            }
            b->media = v;
            b->bpp = true;
        } else if (k == "bip" || k == "bpp") {
            // Explicit switches for a block. The comparison is with the text, so "0x1" is refused
            // here although the numeric keys go through parse_int.
            if (v != "0" && v != "1") {
                *err = k + "=0 or " + k + "=1, not " + v;
                return false;
            }
            (k == "bip" ? b->bip : b->bpp) = v == "1";
        } else {
            *err = "unknown print parameter " + k;
            return false;
        }
    }
    return true;
}

// A numeric field carries both the printed text and the value itself, with the number flag set.
// With hex the digits are upper case behind a small "0x", so 0x30 prints as 0x30 and 224 as 0xE0.
dm::Field number(const std::string& key, int64_t v, bool hex = false) {
    dm::Field f;
    f.key = key;
    char t[32];
    snprintf(t, sizeof t, hex ? "0x%llX" : "%lld", static_cast<long long>(v));
    f.value = t;
    f.number = true;
    f.num = v;
    return f;
}
dm::Field text(const std::string& key, const std::string& raw) {
    return msgset::text_field(key, raw);
}
// The index is checked against n before the table is read, since v comes straight from the
// message. Job state 8, with eight names (0 to 7), becomes the text "8".
dm::Field named(const std::string& key, uint16_t v, const char* const* names, size_t n) {
    return text(key, v < n ? names[v] : std::to_string(v));
}

// Reads the flat message front to back; every read checks the room left first.
class Reader {
  public:
    // Keeps a reference, not a copy: the bytes must outlive the Reader and must not be resized
    // while pointers from take() are in use.
    explicit Reader(const Bytes& p) : p_(p) {}
    size_t off() const { return off_; }
    size_t left() const { return p_.size() - off_; }
    bool need(size_t n, const std::string& what, std::string* err) {
        // Compares with the room left rather than adding n to the offset, so a huge n cannot wrap
        // around. off_ never passes the size as long as each take(n) is covered by a need(n) or an
        // equal check.
        if (n <= left()) return true;
        *err = what + " at offset " + std::to_string(off_) + " needs " + std::to_string(n) + " bytes, " +
               std::to_string(left()) + " left";
        return false;
    }
    // Does no check itself. The caller must have established that n bytes are left, either for
    // this record or for a whole run of records at once.
    const uint8_t* take(size_t n) {
        const uint8_t* b = p_.data() + off_;
        off_ += n;
        return b;
    }
    // A string of the flat encoding: u32 length, then the text and its terminator.
    bool string(Text* t, bool present, const std::string& what, std::string* err) {
        // Remembered before the length is consumed, so that errors point at the start of the
        // string and not at its text.
        size_t at = off_;
        if (!need(4, what + " length", err)) return false;
        uint32_t len = le32(take(4));
        // Tested ahead of the limit, so a length that is both too large and past the end is
        // reported as running past the message. Length 255 with 8 bytes left gives that error,
        // while 129 with enough bytes left gives the one about the limit.
        if (len > left()) {
            *err = what + " at offset " + std::to_string(at) + ": length " + std::to_string(len) +
                   " runs past the message (" + std::to_string(left()) + " bytes left)";
            return false;
        }
        if (len > kTextLimit) {
            *err = what + " at offset " + std::to_string(at) + ": length " + std::to_string(len) +
                   " above the limit " + std::to_string(kTextLimit);
            return false;
        }
        // The length must agree with the presence word sent earlier in a fixed record: present
        // needs at least the terminator, absent needs exactly 0. A mismatch means that record and
        // text do not belong together.
        if ((len > 0) != present) {
            *err = what + " at offset " + std::to_string(at) + ": length " + std::to_string(len) +
                   (present ? " for a text that is present" : " for a text that is absent");
            return false;
        }
        const uint8_t* b = take(len);
        // The length is tested first, because with 0 there is no last byte to look at.
        if (len > 0 && b[len - 1] != 0) {
            *err = what + " at offset " + std::to_string(at) + ": not terminated";
            return false;
        }
        t->present = len > 0;
        t->len = len;
        // Ends at the first zero, so a text with a zero inside comes out shorter than len - 1.
        // With len at most 128 it has at most 127 characters.
        t->text = cstr(b, len);
        return true;
    }

  private:
    const Bytes& p_;
    size_t off_ = 0;
};

// Expects kImageFormat (24) readable bytes: size at 0, four 16-bit numbers from 4, the encoding in
// bytes 12 to 21, the transformation at 22. Byte 23 is not read.
ImageFormat image_format(const uint8_t* b) {
    ImageFormat f;
    f.size = le32(b);
    f.w1 = le16(b + 4);
    f.h1 = le16(b + 6);
    f.w2 = le16(b + 8);
    f.h2 = le16(b + 10);
    f.encoding = cstr(b + 12, 10);
    f.transform = b[22];
    return f;
}

std::string format_str(const ImageFormat& f) {
    // The longest output, four values of 65535 and a size of 4294967295, is 35 characters and fits
    // well. The encoding is joined on outside the buffer.
    char t[96];
    snprintf(t, sizeof t, ":%u*%u-%u*%u:%u", f.w1, f.h1, f.w2, f.h2, f.size);
    return f.encoding + t;
}

// Called for absent texts as well, so the count covers every string slot that was read. Each slot
// takes at least its 4 length bytes, which bounds the count by a quarter of the message size.
void note(Caps* c, const Text& t) {
    c->texts++;
    c->longest = std::max(c->longest, t.text.size());
}

}  // namespace

uint16_t command_of_step(const std::string& step) {
    for (auto& c : kCommands)
        if (step == c.step) return c.id;
    return 0;
}

// Appends to p as it checks, so after a failure p may hold the front part of a payload; it counts
// only when the result is true. id is set last and stays untouched on failure.
bool encode(const std::string& step, const std::vector<std::string>& a, uint16_t* id, Bytes* p,
            std::string* err) {
    uint16_t cid = command_of_step(step);
    if (!cid) {
        *err = "unknown step " + step;
        return false;
    }
    p->clear();
    // Returns false so that a case can write the message and leave in a single statement.
    auto usage = [&](const char* u) {
        *err = std::string("usage: ") + u;
        return false;
    };
    // Writes the address as a byte array: length 6, then the six bytes in the order dm::parse_addr
    // gives them, 10 bytes in all.
    auto addr = [&](const std::string& w) {
        uint8_t b[6];
        if (!dm::parse_addr(w, b)) {
            *err = "bad address " + w;
            return false;
        }
        put32(p, 6);
        p->insert(p->end(), b, b + 6);
        return true;
    };
    int64_t v;
    switch (cid) {
        case 0x1131:
            if (a.size() != 2) return usage("pr-get-caps NAME ADDR SERVICES");
            if (!addr(a[0]) || !num(a[1], 0xFFFFFFFF, &v, "services mask", err)) return false;
            put32(p, uint32_t(v));
            break;
        case 0x1132:
            if (a.size() != 2) return usage("pr-auth-rsp NAME PASSWORD|- USER_ID|-");
            put_string(p, a[0]);
            put_string(p, a[1]);
            break;
        case 0x1133: {
            // Five words are required; everything from the sixth on is a KEY=VALUE setting.
            if (a.size() < 5) return usage("pr-print NAME ADDR SERVICES FORMAT MIME|- PATH|- [KEY=VALUE...]");
            if (!addr(a[0]) || !num(a[1], 0xFFFFFFFF, &v, "services mask", err)) return false;
            put32(p, uint32_t(v));
            if (!num(a[2], 0xFF, &v, "document format", err)) return false;
            p->push_back(uint8_t(v));
            put_string(p, a[3]);
            put_string(p, a[4]);
            Blocks b;
            // The settings are parsed completely before any block is written, because a block has
            // a fixed layout while its keys may come in any order.
            if (!parse_blocks(std::vector<std::string>(a.begin() + 5, a.end()), &b, err)) return false;
            put32(p, uint32_t(b.reserved));
            // The presence word is 1 or 0, and the block follows directly when it is 1. The writes
            // below add up to kBipParams: 4 + 4 * 2 + 10 + 1 and one byte of padding make 24.
            put32(p, b.bip);
            if (b.bip) {
                put32(p, uint32_t(b.size));
                put16(p, uint16_t(b.w1));
                put16(p, uint16_t(b.h1));
                put16(p, uint16_t(b.w2));
                put16(p, uint16_t(b.h2));
                put_text(p, b.enc, 10);
                p->push_back(uint8_t(b.trans));
                p->push_back(0);
            }
            put32(p, b.bpp);
            // Adds up to kBppParams: 4 + 4 + 32 + 4 * 2 + 2 and two bytes of padding make 52.
            if (b.bpp) {
                put32(p, uint32_t(b.copies));
                put32(p, uint32_t(b.numup));
                put_text(p, b.media, 32);
                put16(p, uint16_t(b.mtype));
                put16(p, uint16_t(b.orient));
                put16(p, uint16_t(b.sides));
                put16(p, uint16_t(b.quality));
                p->push_back(uint8_t(b.ref));
                p->push_back(uint8_t(b.precise));
                p->push_back(0);
                p->push_back(0);
            }
            break;
        }
        case 0x1134:
        case 0x1135:
            if (a.size() != 1) return usage("pr-partial-image-rsp|pr-ref-obj-rsp NAME PATH|-");
            put_string(p, a[0]);
            break;
        // The remaining steps have no payload, so a surplus word is an error rather than being
        // dropped.
        default:
            if (!a.empty()) {
                *err = "usage: " + step + " NAME";
                return false;
            }
    }
    *id = cid;
    return true;
}

const char* event_name(uint16_t id) {
    return msgset::name_of(kEvents, std::size(kEvents), id);
}

int event_by_name(const std::string& name) {
    return msgset::id_by_name(kEvents, std::size(kEvents), "VMKIF_PR_", name);
}

// Reads in the order of the wire: event record, imaging record with its two format arrays,
// attribute record, then the texts and lists that the attribute record announced. Fields are
// stored as they are read, which is why a refused message still leaves its front part in c. err is
// written only on failure.
bool decode_caps(const Bytes& p, Caps* c, std::string* err) {
    *c = Caps();
    Reader r(p);
    if (!r.need(kEventRecord, "the capability record", err)) return false;
    const uint8_t* e = r.take(kEventRecord);
    c->services = le32(e);
    c->bpp_formats = le32(e + 4);
    c->opp_formats = le32(e + 8);
    c->bip_features = le16(e + 12);
    // Any nonzero value counts as present; the word stands for a pointer and its value has no
    // further use.
    c->has_bip = le32(e + 16) != 0;
    c->has_bpp = le32(e + 20) != 0;
    if (c->has_bip) {
        if (!r.need(kBipCapsRecord, "the imaging record", err)) return false;
        const uint8_t* b = r.take(kBipCapsRecord);
        c->preferred = image_format(b);
        std::copy(b + 32, b + 36, c->filter);
        c->elements = b[36];
        std::copy(b + 39, b + 43, c->dpof);
        c->sets = b[43];
        c->stamp = b[44];
        c->trimming = b[45];
        // Both counts come from the fixed record, ahead of the arrays. They are single bytes, so
        // the products stay small: 255 * 24 is 6120.
        size_t ni = b[37], na = b[38];
        // One check covers the whole array, which is what allows the unchecked take() in the loop.
        if (!r.need(ni * kImageFormat, std::to_string(ni) + " image formats", err)) return false;
        for (size_t i = 0; i < ni; i++) c->image_formats.push_back(image_format(r.take(kImageFormat)));
        if (!r.need(na * kAttachFormat, std::to_string(na) + " attachment formats", err)) return false;
        for (size_t i = 0; i < na; i++) {
            const uint8_t* f = r.take(kAttachFormat);
            // 21 bytes of content type and 11 of character set fill the 32 of kAttachFormat.
            c->attach_formats.push_back({cstr(f, 21), cstr(f + 21, 11)});
        }
    }
    // Without an attribute record there are no texts or lists, so the message has to end here.
    if (!c->has_bpp) {
        if (r.left()) {
            *err = std::to_string(r.left()) + " bytes after the records at offset " + std::to_string(r.off());
            return false;
        }
        return true;
    }
    if (!r.need(kBppAttrRecord, "the printing attribute record", err)) return false;
    const uint8_t* a = r.take(kBppAttrRecord);
    c->status = a[0];
    c->bpp_status = le16(a + 2);
    c->max_copies = le32(a + 4);
    c->max_numup = le32(a + 8);
    c->queued = le32(a + 12);
    c->width = le32(a + 16);
    c->height = le32(a + 20);
    c->num_media = le32(a + 24);
    c->media_mask[0] = le32(a + 28);
    c->media_mask[1] = le32(a + 32);
    std::copy(a + 36, a + 52, c->repertoires);
    // The words say only whether a text follows; the texts themselves come after the whole record.
    // The flags are held until the strings are read and are compared with their lengths there.
    bool name = le32(a + 52) != 0, location = le32(a + 56) != 0;
    bool loaded[8];
    // Eight slots of 8 bytes from offset 60: a 16-bit type, two bytes not read, and a presence
    // word. Slot 1 has its type at 68 and its word at 72, and the last slot ends at 124, where the
    // state begins.
    for (int i = 0; i < 8; i++) {
        c->loaded_type[i] = le16(a + 60 + 8 * i);
        loaded[i] = le32(a + 64 + 8 * i) != 0;
    }
    c->state = le16(a + 124);
    c->reason = le16(a + 126);
    c->sides = le16(a + 128);
    c->quality = le16(a + 130);
    c->orientation = le16(a + 132);
    c->color = a[134];
    c->enhanced = a[135];
    for (int i = 0; i < 3; i++) c->list_head[i] = le32(a + 136 + 4 * i) != 0;
    // All eight slots have a string, used or not; an unused one is a length of 0. Skipping them by
    // num_media would leave the reader at the wrong offset for the name.
    for (int i = 0; i < 8; i++) {
        if (!r.string(&c->loaded_size[i], loaded[i], "loaded medium " + std::to_string(i) + " size", err))
            return false;
        note(c, c->loaded_size[i]);
    }
    if (!r.string(&c->name, name, "the printer name", err)) return false;
    note(c, c->name);
    if (!r.string(&c->location, location, "the printer location", err)) return false;
    note(c, c->location);
    for (int l = 0; l < 3; l++) {
        // A list whose head is 0 has no bytes at all in the message, not even an empty node.
        if (!c->list_head[l]) continue;
        // A message cut between lists ends here; one cut inside a node is malformed.
        if (r.left() == 0) {
            // Accepted as complete, with this list and those after it left empty. With three heads
            // set and the message ending after the second list, cut_at is 2.
            c->cut_at = l;
            return true;
        }
        // Every round consumes at least 12 bytes, a node and a text length, so a next word that
        // never becomes 0 still ends when need() finds no room.
        for (;;) {
            std::string what = std::string(kListKeys[l]) + " entry " + std::to_string(c->lists[l].size());
            if (!r.need(kListNode, what, err)) return false;
            const uint8_t* n = r.take(kListNode);
            Text t;
            if (!r.string(&t, le32(n + 4) != 0, what, err)) return false;
            note(c, t);
            c->lists[l].push_back(t);
            // The next word is a flag, not an offset: nonzero means another node follows straight
            // after this text.
            if (le32(n) == 0) break;
        }
    }
    if (r.left()) {
        *err = std::to_string(r.left()) + " bytes after the lists at offset " + std::to_string(r.off());
        return false;
    }
    return true;
}

// False means the id is unknown, and out is then left alone. A short or malformed payload still
// returns true, and the fault shows up as a "short", "extra" or "bad" field.
bool decode(uint16_t id, const Bytes& p, dm::Signal* out) {
    const char* name = event_name(id);
    if (!name) return false;
    *out = dm::Signal();
    out->id = id;
    out->name = name;
    auto& f = out->fields;
    // Fixed layouts: the widths of the numbers in order.
    auto fixed = [&](std::vector<std::pair<const char*, size_t>> defs) {
        // Walks the widths in order and stops at the first number that does not fit. For the 4 + 4
        // bytes of event 0x11B7, a payload of 7 gives size and then short=7, the length of the
        // whole payload. The true result is what lets the cases below index p directly.
        size_t off = 0;
        for (auto& [key, w] : defs) {
            if (off + w > p.size()) {
                f.push_back(number("short", int64_t(p.size())));
                return false;
            }
            f.push_back(number(key, w == 1 ? p[off] : w == 2 ? le16(&p[off]) : le32(&p[off])));
            off += w;
        }
        if (off < p.size()) f.push_back(number("extra", int64_t(p.size() - off)));
        return true;
    };
    switch (id) {
        case 0x11B6:
            if (fixed({{"service", 1}})) {
                uint8_t s = p[0];
                f.push_back(text("profile", s == 12 ? "BPP" : s == 13 ? "BIP" : s == 7 ? "OPP" : "unknown"));
            }
            break;
        case 0x11B7:
            fixed({{"size", 4}, {"sent", 4}});
            break;
        case 0x11B8:
        case 0x11BE:
            fixed({{"status", 1}});
            break;
        case 0x11BF:
            if (fixed({{"job_state", 2}, {"printer_state", 2}, {"reason", 2}})) {
                f.push_back(named("job", le16(&p[0]), kJobStates, std::size(kJobStates)));
                f.push_back(named("printer", le16(&p[2]), kPrinterStates, std::size(kPrinterStates)));
                f.push_back(named("reason_name", le16(&p[4]), kReasons, std::size(kReasons)));
            }
            break;
        case 0x11BA:
        case 0x11BC:
        case 0x11BD: {
            // Guards the iterator arithmetic below, which would step past the end of a shorter
            // payload.
            if (p.size() < kEventRecord) {
                f.push_back(number("short", int64_t(p.size())));
                break;
            }
            f.push_back(number("record", int64_t(kEventRecord)));
            Bytes rest(p.begin() + long(kEventRecord), p.end());
            if (id == 0x11BA) {
                // The rest of the payload is the text, with no length in front, unlike the object
                // name below.
                f.push_back(text("user_id", std::string(rest.begin(), rest.end())));
            } else if (id == 0x11BD) {
                Reader r(rest);
                Text t;
                std::string err;
                // The object name may be absent: take the presence from its own length.
                bool present = rest.size() >= 4 && le32(rest.data()) != 0;
                if (!r.string(&t, present, "the object name", &err)) {
                    f.push_back(text("bad", err));
                    break;
                }
                f.push_back(text("obj_name", t.text));
                if (r.left()) f.push_back(number("extra", int64_t(r.left())));
            } else if (!rest.empty()) {
                f.push_back(number("extra", int64_t(rest.size())));
            }
            break;
        }
        case 0x11B9: {
            Caps c;
            std::string err;
            // The fields are added whether or not the walk succeeded, and "bad" comes last with
            // the reason. Parts not reached show their defaults, so a zero in a refused message
            // may mean that it was not read.
            bool ok = decode_caps(p, &c, &err);
            f.push_back(number("services", c.services, true));
            f.push_back(number("bpp_formats", c.bpp_formats, true));
            f.push_back(number("opp_formats", c.opp_formats, true));
            f.push_back(number("bip_features", c.bip_features, true));
            f.push_back(number("bip", c.has_bip));
            f.push_back(number("bpp", c.has_bpp));
            if (c.has_bip) {
                f.push_back(text("preferred", format_str(c.preferred)));
                std::string list;
                for (auto& x : c.image_formats) list += (list.empty() ? "" : ",") + format_str(x);
                f.push_back(number("img_fmts", int64_t(c.image_formats.size())));
                f.push_back(text("img_fmt", list));
                list.clear();
                for (auto& x : c.attach_formats)
                    list += (list.empty() ? "" : ",") + x.content_type + ":" + x.charset;
                f.push_back(number("att_fmts", int64_t(c.attach_formats.size())));
                f.push_back(text("att_fmt", list));
            }
            if (c.has_bpp) {
                f.push_back(number("status", c.status));
                f.push_back(number("bpp_status", c.bpp_status));
                f.push_back(number("max_copies", c.max_copies));
                f.push_back(number("max_numup", c.max_numup));
                f.push_back(number("queued", c.queued));
                f.push_back(number("width", c.width));
                f.push_back(number("height", c.height));
                f.push_back(number("num_media", c.num_media));
                // Word 1 is the high half: words 2 and 2 print as 0x200000002. The widening comes
                // before the shift, since shifting a 32-bit value by 32 is undefined.
                f.push_back(
                    number("media_mask", int64_t(uint64_t(c.media_mask[1]) << 32 | c.media_mask[0]), true));
                f.push_back(number("state", c.state));
                f.push_back(number("reason", c.reason));
                f.push_back(number("sides", c.sides, true));
                f.push_back(number("quality", c.quality, true));
                f.push_back(number("orientation", c.orientation, true));
                f.push_back(number("color", c.color));
                f.push_back(number("enhanced", c.enhanced));
                f.push_back(text("name", c.name.text));
                f.push_back(number("name_len", c.name.len));
                f.push_back(text("location", c.location.text));
                f.push_back(number("location_len", c.location.len));
                std::string loaded;
                // num_media is whatever the message says, so it is capped at the eight slots that
                // exist.
                for (size_t i = 0; i < std::min<uint32_t>(c.num_media, 8); i++)
                    loaded += (loaded.empty() ? "" : ",") + std::to_string(c.loaded_type[i]) + ":" +
                              c.loaded_size[i].text;
                f.push_back(text("loaded", loaded));
                for (int l = 0; l < 3; l++) {
                    std::string list;
                    for (auto& t : c.lists[l]) list += (list.empty() ? "" : ",") + t.text;
                    f.push_back(number(std::string(kListKeys[l]) + "_n", int64_t(c.lists[l].size())));
                    f.push_back(text(kListKeys[l], list));
                }
                f.push_back(number("texts", int64_t(c.texts)));
                f.push_back(number("longest", int64_t(c.longest)));
                // A cut is reported by the name of the first list left out. It is not an error,
                // and "bad" does not appear with it.
                if (c.cut_at >= 0) f.push_back(text("cut", kListKeys[c.cut_at]));
            }
            f.push_back(number("len", int64_t(p.size())));
            if (!ok) f.push_back(text("bad", err));
            break;
        }
        default:
            // Events without a payload layout: an empty payload adds nothing, any bytes are
            // reported as "extra".
            fixed({});
    }
    return true;
}

}  // namespace fwc::pr
