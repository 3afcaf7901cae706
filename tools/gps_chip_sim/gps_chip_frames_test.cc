// The chip link's frames: CRC-8, layouts of every command and response, address rules and
// the stream decoder's recovery from damage.
#include "gps_chip_frames.h"

#include <gtest/gtest.h>

#include <random>

using namespace gpschip;

namespace {

// Runs a fresh Decoder over b in pieces of chunk bytes and then flushes it, so a test can show
// that the split does not matter. With 12 bytes and chunk 5 the feeds are 5, 5 and 2. A chunk of 0
// means one feed of the whole buffer; for an empty buffer it becomes 1, so that the loop step is
// not zero. Bytes of an unfinished frame stay inside the Decoder and are lost with it, so the
// returned items do not show them.
std::vector<Item> decode_all(Dir dir, const std::vector<uint8_t>& b, size_t chunk = 0) {
    Decoder d(dir);
    std::vector<Item> out;
    if (!chunk) chunk = b.size() ? b.size() : 1;
    for (size_t i = 0; i < b.size(); i += chunk) d.feed(b.data() + i, std::min(chunk, b.size() - i), &out);
    d.flush(&out);
    return out;
}

// Joins the item kinds with single spaces, such as "bad-crc long". The damage tests compare this
// one string, which pins the number and order of items as well as their kinds.
std::string kinds(const std::vector<Item>& v) {
    std::string s;
    for (const Item& it : v) s += std::string(s.empty() ? "" : " ") + item_kind_name(it.kind);
    return s;
}

}  // namespace

// The published check string tests the whole loop, while the single-byte cases test one step from
// a zero start. For 0x80 the register goes 4D, 9A, 79, F2, A9, 1F, 3E, 7C: it shifts left and is
// XORed with 0x4D whenever a one bit falls out. Zero bytes of input leave the start value 0, and
// the null pointer is not read.
TEST(Crc8, CheckValueAndTable) {
    const char* digits = "123456789";
    EXPECT_EQ(crc8(reinterpret_cast<const uint8_t*>(digits), 9), 0xC3);
    // Table entries are the polynomial shifted through eight MSB-first steps.
    EXPECT_EQ(crc8_update(0, 0x01), 0x4D);
    EXPECT_EQ(crc8_update(0, 0x02), 0x9A);
    EXPECT_EQ(crc8_update(0, 0x80), 0x7C);
    EXPECT_EQ(crc8_update(0, 0xFF), 0xA8);
    EXPECT_EQ(crc8(nullptr, 0), 0x00);
}

// Frames computed by a separate implementation of the frame rules.
TEST(Encode, GoldenFrames) {
    // The first row reads as start FE, word count less one 00, marker FD, address 6F, id 02,
    // sequence 00, the word 03FFFF01 low byte first, CRC 34 and end FC. The short form starts with
    // FF and goes from the sequence byte straight to the CRC.
    struct {
        std::vector<uint8_t> got;
        const char* want;
    } cases[] = {
        {encode_long(0x6F, 2, 0, {0x03FFFF01}), "fe00fd6f020001ffff0334fc"},
        {encode_long(0x64, 0, 7, {0}), "fe00fd640007000000001efc"},
        {encode_long(0x01, 35, 1, {0x12345678}), "fe00fd012301785634125ffc"},
        {encode_short(0x40, 0, 0, 1), "ff00fd400000e6fc"},
        {encode_long(0x40, 0, 0, {0x2017F1F1}), "fe00fd400000f1f1172065fc"},
        {encode_long(0x62, 0xFF, 0, {5}), "fe00fd62ff00050000003afc"},
    };
    for (auto& c : cases) EXPECT_EQ(to_hex(c.got), c.want);
}

TEST(Encode, Sizes) {
    // A long frame has six bytes before its words and two after them, so one word gives 6 + 4 + 2
    // = 12 bytes and 123 words give 6 + 492 + 2 = 500. The count byte holds 122 for 123 words.
    EXPECT_EQ(encode_long(0, 0, 0, {1}).size(), 12u);
    auto f = encode_long(0x61, 1, 2, std::vector<uint32_t>(123, 0xA5A5A5A5));
    EXPECT_EQ(f.size(), 500u);
    EXPECT_EQ(f[1], 122);
    auto s = encode_short(0x61, 13, 9, 9);
    EXPECT_EQ(s.size(), 8u);
    EXPECT_EQ(s[1], 8);  // count - 1 although no payload follows
    auto sync = encode_sync();
    ASSERT_EQ(sync.size(), 36u);
    // Bytes 16 to 25 of the sync sequence are looked at alone. They have the FE, 00, FD opening of
    // a long frame but span ten bytes, too few for the twelve of a real one-word frame, so the
    // decoder has to know the sequence as a whole.
    EXPECT_EQ(to_hex(std::vector<uint8_t>(sync.begin() + 16, sync.begin() + 26)), "fe00fd000055aa00fffc");
}

TEST(Encode, CommandByNameAndFields) {
    // The first three rows must give the same bytes as the golden frames built from raw words,
    // which ties field packing to framing. In the first, a=1 lands in the low byte, b=0xffff in
    // the two bytes above it and c=3 in the top byte, making 0x03FFFF01.
    struct {
        std::vector<std::string> args;
        bool alt;
        const char* want;
    } cases[] = {
        {{"ZrMeCmdMsg2", "a=1", "b=0xffff", "c=3"}, false, "fe00fd6f020001ffff0334fc"},
        {{"ZrMeCmdKillChan", "ch=3", "seq=7"}, false, "fe00fd640007000000001efc"},
        // Registers 35 and 36 go without the address flag.
        {{"space=chreg", "id=35", "ch=0", "seq=1", "w=0x12345678"}, false, "fe00fd012301785634125ffc"},
    };
    for (auto& c : cases) {
        std::vector<uint8_t> out;
        std::string err;
        ASSERT_TRUE(encode_command(c.args, c.alt, &out, &err)) << err;
        EXPECT_EQ(to_hex(out), c.want);
    }
    // The ECPU moves to 0x3F with the alternative address base.
    std::vector<uint8_t> out;
    std::string err;
    ASSERT_TRUE(encode_command({"ZrMeCmdMsg27", "guard=0x1234"}, true, &out, &err)) << err;
    // Byte 3 is the address: 0x3F with the 0x40 flag gives 0x7F. Without the alternative base the
    // same space sits at 0x2F and goes out as 0x6F.
    EXPECT_EQ(out[3], 0x7F);
    // A value that does not fit its field, or a field the class has not, is refused.
    EXPECT_FALSE(encode_command({"ZrMeCmdMsg2", "a=32"}, false, &out, &err));
    EXPECT_FALSE(encode_command({"ZrMeCmdMsg2", "zz=1"}, false, &out, &err));
    EXPECT_FALSE(
        encode_command({"ZrMeCmdMsg9", "mask_hi=1"}, false, &out, &err));  // one-word form has no word 1
    // The same field is accepted once n=2 supplies the second word. The word count therefore
    // decides which fields exist, and n has to be given when a field of the longer form is wanted.
    EXPECT_TRUE(encode_command({"ZrMeCmdMsg9", "n=2", "mask_hi=0x20000"}, false, &out, &err)) << err;
}

// Every command class: each field set to its own value, framed, decoded back, and every
// field read again equal; the decoder names the class.
TEST(Layouts, EveryCommandRoundTrips) {
    // The fixed seed makes the values the same on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (auto [sp, id] : all_commands()) {
        const LayoutDef* l = cmd_layout(sp, id);
        ASSERT_NE(l, nullptr);
        // The shortest and longest forms are both tried, because some fields exist just in the
        // longer one. A class with one length runs twice, with different random values.
        for (int n : {l->min_words, l->max_words}) {
            std::vector<uint32_t> w(size_t(n), 0);
            std::vector<std::pair<const FieldDef*, int64_t>> set;
            for (const FieldDef& f : l->fields) {
                if (n < f.min_words) continue;
                // The mask keeps the random value within the field's width. For a signed field a
                // set top bit then means a negative number: in 8 bits 0xF0 is 240, and 240 - 256
                // gives -16, which is the value field_get must return.
                uint64_t m = f.width >= 32 ? 0xFFFFFFFFull : (1ull << f.width) - 1;
                int64_t v = int64_t(rng() & m);
                if (f.is_signed && (v >> (f.width - 1)) & 1) v -= int64_t(m) + 1;
                ASSERT_TRUE(field_set(f, &w, v)) << l->name << " " << f.name;
                set.push_back({&f, v});
            }
            // Channel spaces need a channel number to form an address, and 5 is an arbitrary one
            // away from the ends. The other spaces are given 0. The 0x40 flag is added here for
            // the register classes too, although encode_command leaves it off for some of them.
            int ch = (sp == Space::ChanReg || sp == Space::ChanCmd) ? 5 : 0;
            uint8_t addr = uint8_t(space_addr(sp, ch, false) | 0x40);
            auto frame = encode_long(addr, id, uint8_t(n), w);
            auto items = decode_all(Dir::ToChip, frame, 3);
            ASSERT_EQ(items.size(), 1u) << l->name;
            ASSERT_EQ(items[0].kind, Item::Long);
            EXPECT_EQ(items[0].words, w);
            EXPECT_NE(describe(items[0], Dir::ToChip, false).find(std::string("name=") + l->name),
                      std::string::npos);
            // Later fields may overlap earlier ones (as the classes' setters do): check the
            // value each field reads back against a fresh store of the final word.
            for (auto& [f, v] : set) {
                // Storing the value just read must leave the words unchanged. This holds even
                // where a later field has overwritten part of an earlier one, a case in which
                // comparing with the value first stored would fail.
                std::vector<uint32_t> again = w;
                ASSERT_TRUE(field_set(*f, &again, field_get(*f, w)));
                EXPECT_EQ(again, w) << l->name << " " << f->name;
            }
            if (!set.empty()) {
                // The field set last cannot have been overwritten, so it alone is compared with
                // the value it was given, and it is read from the decoded words, not from w.
                EXPECT_EQ(field_get(*set.back().first, items[0].words), set.back().second) << l->name;
            }
        }
    }
}

TEST(Layouts, KnownCommandWords) {
    // These words pin bit positions, which a round trip cannot do because it would pass with two
    // fields swapped. In the ZrMeCmdMsg29 row frac fills bits 0-17, window=31 fills bits 18-22 and
    // mode=5 sits at bit 29, so 0x3FFFF + 0x7C0000 + 0xA0000000 = 0xA07FFFFF. Fields that are not
    // named stay zero, as the ZrMeCmdProgramTrack row shows.
    struct {
        std::vector<std::string> args;
        std::vector<uint32_t> words;
    } cases[] = {
        {{"ZrMeCmdMsg46", "a_m1=3", "b=1", "c=0", "d=0x1ffffff"}, {0x1DFFFFFFu}},
        {{"ZrMeCmdMsg10", "a=2", "v=523633"}, {0x0207FD71u}},  // 7.99 x 65536 rounded
        {{"ZrMeCmdMsg10", "v=-1"}, {0x00FFFFFFu}},             // negative: two's complement in b0-23
        {{"ZrMeCmdMsg55", "a=-8", "c=3", "b=1"}, {0x000103F8u}},
        {{"ZrMeCmdMsg29", "ms=1000", "frac=0x3ffff", "window=31", "mode=5"}, {1000u, 0xA07FFFFFu}},
        {{"ZrMeCmdMsg15", "n=2", "value=77", "f27=1", "f0=9"}, {77u, 0x08000009u}},
        {{"ZrMeCmdProgramTrack", "o20_m1=31", "o36=0x1ffffff", "o35=1", "o14=0xabcd"},
         {0, 0xF9FFFFFFu, 0, 0, 0, 0, 0, 0, 0xABCD0001u}},
    };
    for (auto& c : cases) {
        std::vector<uint8_t> out;
        std::string err;
        ASSERT_TRUE(encode_command(c.args, false, &out, &err)) << err;
        auto items = decode_all(Dir::ToChip, out);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].words, c.words) << c.args[0];
    }
}

// Goes from a key to an address, id and word count, sends such a frame through the decoder, and
// derives the key again from what came out. Both address bases are tried, since the base changes
// the address but must not change the key.
TEST(Layouts, EveryResponseKeyRoundTrips) {
    for (uint16_t key : all_response_keys()) {
        const LayoutDef* l = rsp_layout(key);
        for (bool alt : {false, true}) {
            uint8_t addr, id;
            int count;
            ASSERT_TRUE(key_to_addr(key, 4, alt, &addr, &id, &count)) << std::hex << key;
            // A count of 0 from key_to_addr means that the key does not fix the length, so the
            // layout's minimum is used.
            int n = count ? count : l->min_words;
            std::vector<uint32_t> w(size_t(n), 0);
            // Word k holds the byte k + 1 four times, so neighbouring words differ: 0x01010101,
            // 0x02020202 and so on.
            for (size_t k = 0; k < w.size(); k++) w[k] = uint32_t(0x01010101u * (k + 1));
            // Keys 0x22xx take their low byte from the low byte of the first word, not from the
            // frame's id. It has to be planted here, or routing_key would return the key of the
            // filler value.
            if ((key >> 8) == 0x22) w[0] = (w[0] & ~0xFFu) | (key & 0xFF);
            auto items = decode_all(Dir::ToHost, encode_long(uint8_t(addr | 0x40), id, 3, w), 1);
            ASSERT_EQ(items.size(), 1u);
            uint16_t k2;
            ASSERT_TRUE(routing_key(items[0].addr, items[0].id, int(items[0].words.size()), items[0].words[0],
                                    alt, &k2));
            EXPECT_EQ(k2, key);
            std::string d = describe(items[0], Dir::ToHost, alt);
            EXPECT_NE(d.find(std::string("name=") + l->name), std::string::npos) << d;
        }
    }
}

TEST(Address, RoutingKeysAndClasses) {
    // In the register ranges the word count is part of the key. One word at 0x40 gives 0x40 + 1,
    // hence 0x4100, and 37 words give 0x65. Address 0x44 with 3 words gives 0x83 and with 40 words
    // 0xA8, each followed by the id. The 0x2F rows show no such sum: eight words still give
    // 0x2F0B.
    struct {
        uint8_t addr, id;
        int n;
        uint32_t w0;
        bool alt;
        uint16_t key;
        const char* to;
    } cases[] = {
        {0x40, 0, 1, 0x2017F1F1, false, 0x4100, "global"},
        {0x40, 0, 37, 0, false, 0x6500, "global"},
        {0x6F, 0x0B, 8, 0, false, 0x2F0B, "global"},
        {0x6F, 0x13, 1, 2, true, 0x2113, "chan"},  // with alt 0x2F is channel 14
        {0x7F, 0x13, 1, 2, true, 0x2F13, "global"},
        {0x62, 0xFF, 1, 0x105, false, 0x2205, "chan"},
        {0x60, 0xFD, 1, 0, false, 0x20FD, "dropped"},
        {0x44, 0x23, 40, 0, false, 0xA823, "global"},  // register 0x23 read-back, chip-global
        {0x44, 0x23, 3, 0, false, 0x8323, "chan"},
        {0x70, 0x05, 3, 0, false, 0x3305, "global"},
        {0x78, 0x05, 5, 0, false, 0x5505, "global"},
        {0x7E, 0x05, 2, 0, true, 0x3205, "global"},
    };
    for (auto& c : cases) {
        uint16_t k;
        ASSERT_TRUE(routing_key(c.addr, c.id, c.n, c.w0, c.alt, &k));
        EXPECT_EQ(k, c.key) << std::hex << int(c.addr);
        bool dropped;
        bool g = rsp_is_global(c.addr, k, c.alt, &dropped);
        // The dropped flag is looked at first, because it overrides the global or channel answer.
        EXPECT_STREQ(dropped ? "dropped" : g ? "global" : "chan", c.to) << std::hex << int(c.addr);
    }
    uint16_t k;
    EXPECT_FALSE(routing_key(0x41, 0, 64, 0, false, &k));  // register frame over 63 words has no key
}

// Sender and receiver number frames by counter, not by address, so two addresses that share a
// counter must give the same index. In command space the index is the channel plus one: with the
// alternative base 0x30 - 0x21 is channel 15, index 16. Without that base 0x30 is no channel and
// uses counter 0.
TEST(Address, SequenceIndexes) {
    // Register space (base 1) and command space (base 0x21) of a channel share a counter.
    EXPECT_EQ(tx_seq_index(0x40 | (1 + 3), false), tx_seq_index(0x40 | (0x21 + 3), false));
    EXPECT_EQ(tx_seq_index(0x78, false), 0);
    EXPECT_EQ(tx_seq_index(0x70, false), 0);
    EXPECT_EQ(tx_seq_index(0x70, true), 16);
    EXPECT_EQ(tx_seq_index(0x7E, false), 0);
    EXPECT_EQ(rx_seq_index(0x7E, false), 30);  // the two sides treat 0x3E differently
    EXPECT_EQ(rx_seq_index(0x7E, true), 0);
    EXPECT_EQ(rx_seq_index(0x70, true), 16);
    EXPECT_EQ(rx_seq_index(0x70, false), 0);
    int ch;
    // Address 0x2F changes its meaning with the base: it is the ECPU normally, and channel 0x2F -
    // 0x21 = 14 with the alternative base, where the ECPU answers at 0x3F.
    EXPECT_EQ(cmd_space(0x2F, false, &ch), Space::Ecpu);
    EXPECT_EQ(cmd_space(0x2F, true, &ch), Space::ChanCmd);
    EXPECT_EQ(ch, 14);
    EXPECT_EQ(cmd_space(0x3F, true, &ch), Space::Ecpu);
}

TEST(Fields, SignExtensionAccepted) {
    // A signed field 8 bits wide at bit 8 of word 0. Storing -1 sets just those bits, giving
    // 0xFF00, and reading it back extends the sign again. The lowest value that fits is -128; -129
    // and 256 need a ninth bit and are refused.
    FieldDef f{"x", 0, 8, 8, 0, true};
    std::vector<uint32_t> w = {0};
    EXPECT_TRUE(field_set(f, &w, -1));
    EXPECT_EQ(w[0], 0xFF00u);
    EXPECT_EQ(field_get(f, w), -1);
    EXPECT_TRUE(field_set(f, &w, -128));
    EXPECT_FALSE(field_set(f, &w, -129));
    EXPECT_FALSE(field_set(f, &w, 256));
    FieldDef g{"y", 1, 0, 32, 0, false};
    // A store into a word that the vector does not have fails; it does not make the vector longer.
    EXPECT_FALSE(field_set(g, &w, 1));  // no word 1
}

// A serial read can end at any byte, so the items must be the same however the stream is cut. The
// last frame's words hold the bytes FF, FD, FE and FC over and over. It decodes whole only if the
// decoder goes by the count byte and does not look for markers inside a payload.
TEST(Decoder, ChunkingNeverChangesTheResult) {
    std::vector<uint8_t> s = encode_sync();
    auto add = [&](const std::vector<uint8_t>& f) { s.insert(s.end(), f.begin(), f.end()); };
    add(encode_long(0x6F, 2, 0, {0x03FFFF01}));
    add(encode_short(0x44, 13, 1, 9));
    add(std::vector<uint8_t>(5, 0));
    add(encode_long(0x64, 0, 2, std::vector<uint32_t>(123, 0xFCFEFDFF)));
    auto whole = decode_all(Dir::ToChip, s);
    EXPECT_EQ(kinds(whole), "sync long short zeros long");
    for (size_t chunk : {1, 2, 7, 13, 64}) {
        auto parts = decode_all(Dir::ToChip, s, chunk);
        // The kinds must match before the loop below, since it indexes whole by the length of
        // parts.
        ASSERT_EQ(kinds(parts), kinds(whole)) << chunk;
        for (size_t i = 0; i < parts.size(); i++) EXPECT_EQ(parts[i].raw, whole[i].raw);
    }
}

TEST(Decoder, Damage) {
    // Sets up one good frame and variants with a single kind of harm. In each mixed case the good
    // frame comes last and must still be found, whatever the decoder threw away before it.
    auto good = encode_long(0x62, 0x0D, 4, {1, 2, 3});
    auto bad_crc = encode_long(0x62, 0x0D, 4, {0x00FE0000, 0, 0});
    // The CRC is the last byte but one, just before the end byte, so this harms the CRC and leaves
    // the framing intact.
    bad_crc[bad_crc.size() - 2] ^= 0xFF;
    // A start byte hidden in the damaged frame's payload is tried again: here it begins a
    // frame that is good.
    std::vector<uint8_t> hidden = {0xFE, 0x00, 0xFD, 0x61, 0x01, 0x00, 0, 0, 0, 0};
    // The CRC runs from the start byte through the last payload byte, so it is computed before it
    // is appended itself.
    hidden.push_back(crc8(hidden.data(), hidden.size()));
    hidden.push_back(0xFC);
    std::vector<uint8_t> outer = {0xFE, 0x03, 0xFD, 0x61, 0x01, 0x00};
    outer.insert(outer.end(), hidden.begin(), hidden.end());
    // The outer count byte is 3, meaning four words or 16 bytes. The hidden frame takes 12 of them
    // and these four bytes fill the rest, which puts the outer CRC and end byte where the decoder
    // expects them.
    outer.insert(outer.end(), 4, 0x11);
    outer.push_back(0x00);  // wrong CRC for the outer frame
    outer.push_back(0xFC);
    auto end_bad = good;
    end_bad.back() = 0xEE;
    auto mid_bad = good;
    mid_bad[2] = 0x00;
    std::vector<uint8_t> too_long = {0xFE, 67, 0xFD};  // 68 words: too long from the chip
    // A frame that fails at its CRC or end byte has been taken as a whole, and its leftover bytes
    // give no garbage item when they are scanned again. A frame that fails at its third byte or
    // its count has not, so the bytes after it are reported as garbage.
    struct {
        const char* name;
        Dir dir;
        std::vector<std::vector<uint8_t>> parts;
        const char* want;
    } cases[] = {
        {"garbage before", Dir::ToHost, {{1, 2, 3, 4}, good}, "garbage long"},
        // The start byte in its payload is tried again and fails at its third byte.
        {"bad crc", Dir::ToHost, {bad_crc, good}, "bad-crc bad-marker long"},
        {"hidden start", Dir::ToHost, {outer, good}, "bad-crc long long"},
        {"bad end", Dir::ToHost, {end_bad, good}, "bad-marker long"},
        {"bad fd", Dir::ToHost, {mid_bad, good}, "bad-marker garbage long"},
        {"too long", Dir::ToHost, {too_long, good}, "too-long garbage long"},
        {"short from chip is garbage", Dir::ToHost, {encode_short(0x40, 0, 0, 1), good}, "garbage long"},
        {"sync broken", Dir::ToChip, {{0x80, 0x80, 0x01}, good}, "garbage long"},
    };
    for (auto& c : cases) {
        std::vector<uint8_t> all;
        for (auto& p : c.parts) all.insert(all.end(), p.begin(), p.end());
        // Chunk sizes 0, 1 and 5 check that the search for a new start works across feed
        // boundaries too.
        for (size_t chunk : {size_t(0), size_t(1), size_t(5)}) {
            auto items = decode_all(c.dir, all, chunk);
            EXPECT_EQ(kinds(items), c.want) << c.name << " chunk " << chunk;
        }
    }
    // 67 words is the longest chip frame, 123 the longest host frame.
    EXPECT_EQ(kinds(decode_all(Dir::ToHost, encode_long(0x40, 0, 0, std::vector<uint32_t>(67, 0)))), "long");
    EXPECT_EQ(kinds(decode_all(Dir::ToChip, encode_long(0x40, 0, 0, std::vector<uint32_t>(123, 0)))), "long");
    // A count byte of 123 stands for 124 words, one over the limit. The decoder refuses it from
    // the header alone and does not wait for a payload.
    std::vector<uint8_t> t124 = {0xFE, 123, 0xFD};
    EXPECT_EQ(kinds(decode_all(Dir::ToChip, t124)), "too-long garbage");
}

// A flush does not give up a frame that has begun properly: 7 of its 12 bytes stay held, and the
// remaining 5 complete it later. The simulator relies on this kind of decoder when a host pauses
// in the middle of a frame.
TEST(Decoder, PartialFrameIsHeld) {
    Decoder d(Dir::ToChip);
    std::vector<Item> out;
    auto f = encode_long(0x61, 0, 0, {0});
    d.feed(f.data(), 7, &out);
    d.flush(&out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(d.held(), 7u);
    d.feed(f.data() + 7, f.size() - 7, &out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, Item::Long);
    EXPECT_EQ(d.held(), 0u);
}

TEST(Helpers, ParseHexAndNumbers) {
    std::vector<uint8_t> b;
    // Colons, spaces, dashes and commas may stand between bytes, and the case of the digits does
    // not matter. An odd digit or a letter outside the hex range makes the parse fail.
    EXPECT_TRUE(parse_hex("fe:00 FD-40,00", &b));
    EXPECT_EQ(to_hex(b), "fe00fd4000");
    EXPECT_FALSE(parse_hex("f", &b));
    EXPECT_FALSE(parse_hex("fg", &b));
    int64_t v;
    EXPECT_TRUE(parse_num("0x2205", &v));
    EXPECT_EQ(v, 0x2205);
    EXPECT_TRUE(parse_num("-8", &v));
    EXPECT_EQ(v, -8);
    // The whole string has to be a number. Trailing letters, a bare prefix, an empty string, a
    // sign after the prefix and a leading space are refused, though the C library's strtoll would
    // take some of these.
    EXPECT_FALSE(parse_num("12x", &v));
    EXPECT_FALSE(parse_num("0x", &v));
    EXPECT_FALSE(parse_num("", &v));
    EXPECT_FALSE(parse_num("0x-5", &v));
    EXPECT_FALSE(parse_num(" 5", &v));
}

TEST(Meif, GoldenMessagesAndStuffing) {
    // Computed by hand: type, length, serial, 0, payload, 16-bit sum, end; A5 doubled.
    EXPECT_EQ(to_hex(encode_meif_host(3, 1, {0, 0})), "a59303000800010000000c00a568");
    EXPECT_EQ(to_hex(encode_meif_host(16, 2, {0xA5, 0x01})), "a593100008000200a5a501c000a568");
    EXPECT_EQ(to_hex(encode_meif_chip(0, 1, 1, {})), "a5930000060001010800a568");
    // The chip stuffs its header too: serial 0xA5.
    EXPECT_EQ(to_hex(encode_meif_chip(4, 0xA5, 0, {0x10, 0x20})), "a59304000800a5a5001020e100a568");
}

TEST(Meif, DecodeBothDirections) {
    // The payload holds A5 68, the same pair that ends a message. Doubling the A5 keeps the
    // decoder from stopping there. The payload comes back without the extra bytes, while raw keeps
    // the bytes as they were on the wire.
    auto host = encode_meif_host(16, 2, {0xA5, 0x01, 0xA5, 0x68});
    auto chip = encode_meif_chip(1, 3, 2, {0x02, 0x07});
    for (size_t chunk : {size_t(0), size_t(1), size_t(3)}) {
        auto h = decode_all(Dir::ToChip, host, chunk);
        ASSERT_EQ(kinds(h), "meif") << chunk;
        EXPECT_EQ(h[0].mtype, 16);
        EXPECT_EQ(h[0].mserial, 2);
        EXPECT_EQ(to_hex(h[0].payload), "a501a568");
        EXPECT_EQ(h[0].raw, host);
        auto c = decode_all(Dir::ToHost, chip, chunk);
        ASSERT_EQ(kinds(c), "meif") << chunk;
        EXPECT_EQ(
            describe(c[0], Dir::ToHost, false),
            "meif class=0x0001 name=MEIF_NACK_MSG len=8 serial=3 ack=2 n=2 reason=MEIF_NACK_CHECKSUM_ERROR "
            "value=7 payload=0207");
    }
    // The last argument replaces the computed sum, which would be 8, so the message is wrong in
    // nothing but its checksum.
    auto bad_sum = encode_meif_chip(0, 1, 1, {}, 0x1234);
    std::vector<uint8_t> too_short = {0xA5, 0x93, 0x00, 0x00, 0x06, 0x00, 0xA5, 0x68};
    std::vector<uint8_t> restart = {0xA5, 0x93, 0x00, 0x00};
    auto ack = encode_meif_chip(0, 1, 1, {});
    // A second A5 93 arrives before the first message has ended. An A5 that is neither doubled nor
    // followed by the end byte cannot be payload, so the first message is reported bad and the
    // second is decoded from its own start.
    restart.insert(restart.end(), ack.begin(), ack.end());
    std::vector<uint8_t> bad_len = {0xA5, 0x93, 0x03, 0x00, 0x02, 0x00, 0x01, 0x00};
    struct {
        const char* name;
        Dir dir;
        std::vector<uint8_t> in;
        const char* want;
    } cases[] = {
        {"bad checksum", Dir::ToHost, bad_sum, "bad-meif"},
        {"7 bytes or fewer", Dir::ToHost, too_short, "bad-meif"},
        {"new start inside", Dir::ToHost, restart, "bad-meif meif"},
        {"host length below 6", Dir::ToChip, bad_len, "bad-meif"},
        {"frame after message", Dir::ToChip,
         [] {
             auto v = encode_meif_host(3, 1, {0, 0});
             auto f = encode_long(0x40, 0, 0, {1});
             v.insert(v.end(), f.begin(), f.end());
             return v;
         }(),
         "meif long"},
    };
    // Feeding one byte at a time puts a boundary inside each two-byte A5 pair, where the decoder
    // has to remember the A5. The last case also checks that normal frames are recognised again
    // straight after a message ends.
    for (auto& c : cases) EXPECT_EQ(kinds(decode_all(c.dir, c.in, 1)), c.want) << c.name;
}
