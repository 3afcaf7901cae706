// The GPS chip simulator's core: the chip's view of the link.
#include "sim.h"

#include "sky_chip.h"

#include <platform/platform.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace gpschip {

// Plays the GPS chip's end of a serial link: bytes from the host are decoded into items, each item
// is logged and offered to scripted rules, and unmatched items go to the built-in chip model when
// it is on. Replies, timers and commands that send a frame description meet in send_desc, which
// assigns sequence numbers and applies armed faults before queue_bytes splits the result into
// timed pieces. Commands arrive as text lines, from a file or one at a time. A link must be
// started before timers are armed or frames sent, and callers supply the clock so that all steps
// of one call share one time.
static const char* TAG = "GPSCHIP";

// A '#' starts a comment only where a new word would begin, so a#b stays one word. Quotes are
// removed and may sit inside a word: x="a b"c gives x=a bc. An unclosed quote runs to the end of
// the line, and "" yields an empty word.
std::vector<std::string> split_words(const std::string& line) {
    std::vector<std::string> w;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n'))
            i++;
        if (i >= line.size() || line[i] == '#') break;
        std::string cur;
        bool quoted = false;
        while (i < line.size()) {
            char c = line[i];
            if (c == '"') {
                quoted = !quoted;
                i++;
                continue;
            }
            if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) break;
            cur += c;
            i++;
        }
        w.push_back(cur);
    }
    return w;
}

// Splits at the first '=' so that the value may contain more of them: a=b=c gives a and b=c. An
// empty name is refused, an empty value is accepted, and the outputs are untouched on failure.
static bool split_kv(const std::string& t, std::string* k, std::string* v) {
    size_t e = t.find('=');
    if (e == std::string::npos || e == 0) return false;
    *k = t.substr(0, e);
    *v = t.substr(e + 1);
    return true;
}

// Turns a value into a number. $name is looked up in the values of the event being answered,
// anything else must parse as a number, so a reply can echo parts of the frame that caused it.
static bool resolve(const std::string& v, const Ctx& ctx, int64_t* out, std::string* err) {
    if (!v.empty() && v[0] == '$') {
        auto it = ctx.vars.find(v.substr(1));
        if (it == ctx.vars.end()) {
            *err = "no value " + v + " here";
            return false;
        }
        *out = it->second;
        return true;
    }
    if (!parse_num(v, out)) {
        *err = "bad number '" + v + "'";
        return false;
    }
    return true;
}

Sim::Sim() : Sim(platform_monotonic_ms()) {}

// t0_ is the zero point for the times written by record. The random generator starts from a fixed
// seed, so random chunk sizes repeat from run to run unless another seed is given.
Sim::Sim(uint64_t t0) : t0_(t0), rng_(1) {
    memset(in_seq_, 0, sizeof in_seq_);
    memset(out_seq_, 0, sizeof out_seq_);
    memset(restart_, 0, sizeof restart_);
}

Sim::~Sim() {
    if (sky_truth_) fclose(sky_truth_);
}

// Runs the file line by line and stops at the first failure, with path and line number put before
// the error. Lines already run keep their effect. The clock is read anew for each command.
bool Sim::load_file(const std::string& path, std::string* err) {
    std::ifstream f(path);
    if (!f) {
        *err = "cannot read " + path;
        return false;
    }
    std::string line;
    int no = 0;
    while (std::getline(f, line)) {
        no++;
        // Blank and comment-only lines are skipped here because command treats an empty line as an
        // error.
        if (split_words(line).empty()) continue;
        std::string r;
        if (!command(line, platform_monotonic_ms(), &r)) {
            *err = path + ":" + std::to_string(no) + ": " + r;
            return false;
        }
    }
    return true;
}

// Writes one line with the milliseconds since t0_, or nothing when no record file is set. The
// flush after each line keeps the record current while the simulator is still running.
void Sim::record(uint64_t now, const std::string& line) {
    if (!record_) return;
    fprintf(record_, "%llu %s\n", (unsigned long long)(now - t0_), line.c_str());
    fflush(record_);
}

// Puts both directions back to the state of a fresh link. Rules, armed faults and chunk settings
// survive, but each rule's count of firings starts again, so a times=1 rule can fire once per
// link.
void Sim::link_start(uint64_t now) {
    // Must be set before the stored lines are replayed below, because scenario_line arms timers
    // only on a started link.
    started_ = true;
    dec_.reset();
    memset(in_seq_, 0, sizeof in_seq_);
    memset(out_seq_, 0, sizeof out_seq_);
    memset(restart_, 0, sizeof restart_);
    meif_serial_ = meif_in_ = 0;
    for (Rule& r : rules_) r.fired = 0;
    out_.clear();
    last_due_ = now;
    // Old timers go before at_lines_ is replayed, otherwise each restart would add a second copy
    // of every scheduled frame. Replayed times count from this start: "at 500" with a link start
    // at 10000 is due at 10500.
    timers_.clear();
    std::string err;
    for (const auto& t : at_lines_) scenario_line(t, now, &err);
    chip_link_start(now);
    if (sky_) sky_link_start(now);
    __android_log_print(ANDROID_LOG_INFO, TAG, "link start");
}

// Looks up with find so that asking about an unknown name returns 0 without adding an entry.
uint64_t Sim::count_name(const std::string& name) const {
    auto it = names_.find(name);
    return it == names_.end() ? 0 : it->second;
}

// ---- input ---------------------------------------------------------------------------------------

void Sim::on_input(const uint8_t* p, size_t n, uint64_t now) {
    if (!started_) link_start(now);  // a pty link starts with the host's first byte
    stats.rx_bytes += n;
    // The chip model sees the undecoded bytes first, before any item decoded from them is handled.
    if (chip_.on) chip_raw(p, n, now);
    // One call may complete several items or none, since the decoder keeps unfinished input
    // between calls.
    std::vector<Item> items;
    dec_.feed(p, n, &items);
    for (const Item& it : items) handle_item(it, now);
}

// Makes the decoder give up what it is still holding, and treats the resulting items exactly like
// those from on_input.
void Sim::on_idle(uint64_t now) {
    std::vector<Item> items;
    dec_.flush(&items);
    for (const Item& it : items) handle_item(it, now);
}

// Handles one decoded item in a fixed order: update counters and sequence state, collect the
// values that rules can test and replies can use, write the record line, then fire the rules. The
// record line is written before firing, so an error from a reply appears after the input that
// caused it.
void Sim::handle_item(const Item& it, uint64_t now) {
    Ctx ctx;
    std::string line = describe(it, Dir::ToChip, alt_);
    std::string event = item_kind_name(it.kind);
    bool gap = false;
    switch (it.kind) {
        case Item::Long:
        case Item::Short: {
            stats.frames++;
            (it.kind == Item::Long ? stats.longs : stats.shorts)++;
            int ch = -1;
            Space sp = cmd_space(it.addr, alt_, &ch);
            // addr holds only the low six bits, while addrbyte keeps the byte as it was received.
            ctx.vars["addr"] = it.addr & 0x3F;
            ctx.vars["addrbyte"] = it.addr;
            ctx.vars["id"] = it.id;
            ctx.vars["reg"] = it.id;
            ctx.vars["seq"] = it.seq;
            // The length byte holds the word count minus one, so 0 means one word and 255 means
            // 256. For zeros, garbage and meif items n counts bytes instead.
            ctx.vars["n"] = it.len_byte + 1;
            ctx.vars["ch"] = ch;
            ctx.vars["space"] = int(sp);
            // Words become w0, w1 and so on. A rule or reply naming a word beyond the end of this
            // frame finds no value.
            for (size_t k = 0; k < it.words.size(); k++) ctx.vars["w" + std::to_string(k)] = it.words[k];
            int idx = tx_seq_index(it.addr, alt_);
            char b[80];
            // The expected number is ok, a 0 counts as a deliberate restart, and anything else is
            // a gap. With 5 expected, 5 is ok, 0 is a restart and 7 is logged as gap(want=5).
            if (it.seq == in_seq_[idx]) {
                snprintf(b, sizeof b, " seqidx=%d seqchk=ok", idx);
            } else if (it.seq == 0) {
                snprintf(b, sizeof b, " seqidx=%d seqchk=restart", idx);
            } else {
                snprintf(b, sizeof b, " seqidx=%d seqchk=gap(want=%u)", idx, in_seq_[idx]);
                gap = true;
                stats.seq_gaps++;
                ctx.vars["want"] = in_seq_[idx];
            }
            // Follows the number received, not the one expected, so a single loss is reported
            // once: after 7 the next expected is 8. The cast wraps 255 to 0.
            in_seq_[idx] = uint8_t(it.seq + 1);
            line += b;
            // Only long frames have a command layout; short ones are counted under "read" instead.
            const LayoutDef* l = it.kind == Item::Long ? cmd_layout(sp, it.id) : nullptr;
            if (it.kind == Item::Short) names_["read"]++;
            // A channel command whose layout expects a reply marks a sequence slot one above the
            // channel number, so channel 4 marks slot 5. The next frame sent on that slot is then
            // numbered 0. Slots 0 and 31 are left out, which also covers ch = -1, since that maps
            // to slot 0.
            if (l) {
                names_[l->name]++;
                // The host waits for this channel's sequence to restart at 0.
                if (l->reply && sp == Space::ChanCmd && ((ch + 1) & 0x1F) != 0 && ((ch + 1) & 0x1F) != 31)
                    restart_[(ch + 1) & 0x1F] = true;
            }
            break;
        }
        case Item::Sync:
            stats.syncs++;
            break;
        case Item::Zeros:
            stats.zero_runs++;
            ctx.vars["n"] = int64_t(it.raw.size());
            break;
        case Item::Garbage:
            stats.garbage++;
            ctx.vars["n"] = int64_t(it.raw.size());
            break;
        case Item::BadCrc:
            // The sequence number is exposed to rules but in_seq_ stays as it was, so the next
            // good frame is judged as if this one had not arrived. No space value is set either,
            // so a rule with space= or cmd= cannot match this event.
            stats.bad_crc++;
            ctx.vars["addr"] = it.addr & 0x3F;
            ctx.vars["id"] = it.id;
            ctx.vars["seq"] = it.seq;
            {
                int ch = -1;
                cmd_space(it.addr, alt_, &ch);
                ctx.vars["ch"] = ch;
            }
            break;
        case Item::BadMarker:
        // Both kinds share one event name, so a single "on bad-frame" rule covers them.
        case Item::TooLong:
            stats.bad_frame++;
            event = "bad-frame";
            break;
        case Item::Meif:
        case Item::BadMeif:
            (it.kind == Item::Meif ? stats.meif : stats.bad_meif)++;
            ctx.vars["type"] = it.mtype;
            ctx.vars["serial"] = it.mserial;
            ctx.vars["len"] = it.mlen;
            ctx.vars["n"] = int64_t(it.payload.size());
            // Only a message that decoded correctly moves meif_in_. The comparison is done in
            // eight bits, so 0 follows 255.
            if (it.kind == Item::Meif) {
                char b[64];
                if (it.mserial == uint8_t(meif_in_ + 1))
                    snprintf(b, sizeof b, " serialchk=ok");
                else
                    snprintf(b, sizeof b, " serialchk=gap(want=%u)", uint8_t(meif_in_ + 1));
                line += b;
                meif_in_ = it.mserial;
            }
            break;
    }
    names_[item_kind_name(it.kind)]++;
    line += " hex=" + to_hex(it.raw);
    record(now, line);
    // A matching rule replaces the chip model's own answer, even if the rule has no reply. The
    // extra seq-gap event does not count as handling the item, and the sky part sees every long
    // frame whatever the rules did.
    bool handled = fire(event, ctx, now);
    if (gap) fire("seq-gap", ctx, now);
    if (!handled && chip_.on) chip_item(it, now);
    if (sky_ && it.kind == Item::Long) sky_item(it, now);
}

// All conditions of a rule must hold. A value that the event does not carry makes the rule fail to
// match and is not an error.
bool Sim::rule_matches(const Rule& r, const std::string& event, const Ctx& ctx) {
    // A limit of 0 means unlimited. A used-up rule is passed over, so later rules for the same
    // event get their turn.
    if (r.limit && r.fired >= r.limit) return false;
    // "any" stands for long and short frames only, not for sync, garbage or damaged input.
    if (r.kind != event && !(r.kind == "any" && (event == "long" || event == "short"))) return false;
    for (const auto& m : r.match) {
        const std::string& k = m.first;
        const std::string& v = m.second;
        std::string err;
        if (k == "space") {
            Space s;
            if (!space_from_name(v, &s) || ctx.vars.count("space") == 0 || ctx.vars.at("space") != int(s))
                return false;
            continue;
        }
        // Command names come from the layout table, which needs both space and id. Short frames
        // carry those values too, hence the separate check that the event is "long".
        if (k == "cmd") {
            if (ctx.vars.count("space") == 0) return false;
            const LayoutDef* l = cmd_layout(Space(ctx.vars.at("space")), uint8_t(ctx.vars.at("id")));
            if (event != "long" || !l || v != l->name) return false;
            continue;
        }
        // A name may carry a mask, as in w0&0xff=0x12. Both sides are masked before comparing, so
        // w0 = 0x3412 matches. Without '&' the mask is all ones and the whole value counts.
        std::string var = k;
        uint64_t mask = ~0ull;
        size_t amp = k.find('&');
        if (amp != std::string::npos) {
            var = k.substr(0, amp);
            int64_t mm;
            if (!parse_num(k.substr(amp + 1), &mm)) return false;
            mask = uint64_t(mm);
        }
        auto it = ctx.vars.find(var);
        int64_t want;
        // The wanted value may itself be a $name, so w1=$w0 matches a frame whose first two words
        // are equal.
        if (it == ctx.vars.end() || !resolve(v, ctx, &want, &err)) return false;
        if ((uint64_t(it->second) & mask) != (uint64_t(want) & mask)) return false;
    }
    return true;
}

// The first matching rule in load order wins and the rest are not tried, so special rules must be
// loaded before general ones. The result says whether a rule matched, not whether anything was
// sent.
bool Sim::fire(const std::string& event, const Ctx& ctx, uint64_t now) {
    for (Rule& r : rules_) {
        if (!rule_matches(r, event, ctx)) continue;
        r.fired++;
        for (const auto& desc : r.replies) send_desc(desc, ctx, now);
        return true;
    }
    return false;
}

// ---- output --------------------------------------------------------------------------------------

struct FrameOut {
    // raw and meif select the two forms that bypass normal frame encoding; with both false the
    // fields from addr onward describe an ordinary frame.
    bool raw = false;
    bool meif = false;
    // -1 in mserial or msum means the script gave no value, and the sender picks the next serial
    // or leaves the checksum to the encoder.
    int mclass = 0, mserial = -1, mack = 0, msum = -1;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> bytes;
    uint8_t addr = 0, id = 0;
    // Sets bit 0x40 of the address byte when the frame is encoded.
    bool flag = true;
    std::vector<uint32_t> words;
    // -1 means not given. Any other value overrides the byte that would normally be computed,
    // which lets a script send a deliberately wrong frame.
    int seq = -1, len = -1, crc = -1, end = -1, mid = -1;
};

// Parses a description into a FrameOut and checks it as a whole, without touching the simulator's
// state. It can therefore be run once to test a script line and again to send it.
static bool build_out(const std::vector<std::string>& desc, const Ctx& ctx, bool alt, FrameOut* o,
                      uint64_t* delay, std::string* err) {
    int64_t key = -1, ch = -1, addr = -1, id = -1, zeros = 0, v;
    Space from = Space::Other;
    bool have_from = false, have_w = false;
    // Names that are not keywords are kept here until the frame's size and key are known, because
    // only then can the layout that defines them be found.
    std::vector<std::pair<std::string, int64_t>> fields;
    *delay = 0;
    for (const std::string& t : desc) {
        std::string k, s;
        if (!split_kv(t, &k, &s)) {
            *err = "expected name=value, got '" + t + "'";
            return false;
        }
        if (k == "raw") {
            if (!parse_hex(s, &o->bytes) || o->bytes.empty()) {
                *err = "bad hex in raw=";
                return false;
            }
            o->raw = true;
            continue;
        }
        if (k == "payload") {
            if (!parse_hex(s, &o->payload)) {
                *err = "bad hex in payload=";
                return false;
            }
            continue;
        }
        if (k == "from") {
            if (!space_from_name(s, &from)) {
                *err = "unknown space '" + s + "'";
                return false;
            }
            have_from = true;
            continue;
        }
        // Repeated w= arguments append to the same list, and each value is cut to 32 bits.
        if (k == "w") {
            have_w = true;
            for (const std::string& x : split_list(s)) {
                if (!resolve(x, ctx, &v, err)) return false;
                o->words.push_back(uint32_t(v));
            }
            continue;
        }
        if (!resolve(s, ctx, &v, err)) return false;
        if (k == "meif")
            o->meif = true, o->mclass = int(v & 0xFFFF);
        else if (k == "serial")
            o->mserial = int(v & 0xFF);
        else if (k == "ack")
            o->mack = int(v & 0xFF);
        else if (k == "sum")
            o->msum = int(v & 0xFFFF);
        else if (k == "key")
            key = v;
        else if (k == "ch")
            ch = v;
        else if (k == "addr")
            addr = v;
        else if (k == "id")
            id = v;
        else if (k == "zeros")
            zeros = v;
        else if (k == "flag")
            o->flag = v != 0;
        else if (k == "seq")
            o->seq = int(v & 0xFF);
        else if (k == "len")
            o->len = int(v & 0xFF);
        else if (k == "crc")
            o->crc = int(v & 0xFF);
        else if (k == "end")
            o->end = int(v & 0xFF);
        else if (k == "mid")
            o->mid = int(v & 0xFF);
        else if (k == "delay")
            *delay = uint64_t(std::max<int64_t>(0, v));
        else
            fields.push_back({k, v});
    }
    // The payload limit leaves room for the six header bytes that the message length includes:
    // 2042 + 6 = 2048.
    if (o->meif) {
        if (o->raw || key >= 0 || addr >= 0 || have_w || !fields.empty() || o->payload.size() > 2042) {
            *err = "meif= takes serial=, ack=, payload= (at most 2042 bytes) and sum= only";
            return false;
        }
        return true;
    }
    if (!o->payload.empty() || o->mserial >= 0 || o->msum >= 0) {
        *err = "payload=, serial= and sum= belong to meif= messages";
        return false;
    }
    if (o->raw) {
        if (key >= 0 || addr >= 0 || have_w || !fields.empty()) {
            *err = "raw= takes no frame fields";
            return false;
        }
        return true;
    }
    int count = 0;
    // A key supplies address, id and perhaps a word count, but an explicit addr= or id= takes
    // precedence. A key that yields no address is still accepted when both are given. The range is
    // tested before the cast to 16 bits, so a larger key cannot pass as a small one.
    if (key >= 0) {
        uint8_t a, i;
        if (key > 0xFFFF || !key_to_addr(uint16_t(key), int(ch), alt, &a, &i, &count)) {
            *err = "key needs addr= (or a ch= for per-channel keys)";
            if (addr < 0 || id < 0) return false;
        } else {
            if (addr < 0) addr = a;
            if (id < 0) id = i;
        }
    } else if (have_from) {
        int a = space_addr(from, int(ch), alt);
        if (a < 0) {
            *err = "that space has no address for this channel";
            return false;
        }
        if (addr < 0) addr = a;
    }
    if (addr < 0 || id < 0) {
        *err = "a frame needs key=, or addr=/from= and id=";
        return false;
    }
    // The address has six bits because the 0x40 bit of the same byte carries the flag.
    if (addr > 0x3F || id > 0xFF) {
        *err = "addr is 0..0x3f and id 0..0xff";
        return false;
    }
    o->addr = uint8_t(addr);
    o->id = uint8_t(id);
    if (zeros < 0 || zeros > 256) {
        *err = "zeros= is 0..256";
        return false;
    }
    // Zeros go after all w= words wherever they stand in the line: zeros=3 w=1,2 gives 1, 2, 0, 0,
    // 0.
    o->words.insert(o->words.end(), size_t(zeros), 0u);
    // With no words given, the size comes from the key's word count, then from the layout's
    // minimum, and is otherwise one word. From here on words[0] exists.
    if (o->words.empty()) {
        const LayoutDef* l = key >= 0 ? rsp_layout(uint16_t(key)) : nullptr;
        o->words.assign(size_t(count ? count : l ? l->min_words : 1), 0u);
    }
    if (o->words.size() > 256) {
        *err = "at most 256 words";
        return false;
    }
    // For keys 0x2200 to 0x22FF the low byte of the key travels in the low byte of word 0. Key
    // 0x2205 turns a first word of 0x1200 into 0x1205. It must be in place before routing_key
    // reads that word.
    if (key >= 0 && (key >> 8) == 0x22) o->words[0] = (o->words[0] & ~0xFFu) | uint32_t(key & 0xFF);
    uint16_t k2 = 0;
    bool has_key = routing_key(o->addr, o->id, int(o->words.size()), o->words[0], alt, &k2);
    if (!fields.empty()) {
        const LayoutDef* l = has_key ? rsp_layout(k2) : nullptr;
        if (!l) {
            *err = "field names need a key with a known layout";
            return false;
        }
        // Each value is written into the words in turn, so a field overrides what w= put in the
        // same bits.
        for (const auto& f : fields) {
            const FieldDef* fd = find_field(*l, f.first);
            if (!fd) {
                *err = "no field '" + f.first + "' in " + l->name;
                return false;
            }
            if (!field_set(*fd, &o->words, f.second)) {
                *err = "value does not fit field '" + f.first + "' (or the packet is too short)";
                return false;
            }
        }
        // A field may have changed word 0, which the key can depend on, so the key is worked out
        // again.
        has_key = routing_key(o->addr, o->id, int(o->words.size()), o->words[0], alt, &k2);
    }
    // Compares the key of the finished frame with the one requested, which catches a word count or
    // first word that would route it elsewhere.
    if (key >= 0 && (!has_key || k2 != key)) {
        char b[96];
        snprintf(b, sizeof b, "this frame has key 0x%04x, not 0x%04llx (check the word count)",
                 has_key ? k2 : 0, (long long)key);
        *err = b;
        return false;
    }
    // Frames over the chip's limit are allowed only when len= shows that the excess is intended.
    if (o->words.size() > size_t(kMaxRspWords) && o->len < 0) {
        *err = "a chip frame has at most 67 words (use len= for an over-long one)";
        return false;
    }
    return true;
}

// Encodes a description without a simulator: the sequence number defaults to 0, the meif serial to
// 1, and no armed fault applies. There is no event behind it, so any $name is an error, and delay=
// has no effect on the bytes.
bool encode_chip_frame(const std::vector<std::string>& desc, bool alt, std::vector<uint8_t>* out,
                       std::string* err) {
    FrameOut o;
    uint64_t delay;
    Ctx none;
    if (!build_out(desc, none, alt, &o, &delay, err)) return false;
    if (o.raw) {
        *out = o.bytes;
        return true;
    }
    if (o.meif) {
        *out = encode_meif_chip(uint16_t(o.mclass), uint8_t(o.mserial >= 0 ? o.mserial : 1), uint8_t(o.mack),
                                o.payload, o.msum);
        return true;
    }
    // A len= larger than the data adds zero words, so len=70 yields 71 words. A smaller len=
    // changes only the length byte and leaves the words in place.
    if (o.len >= 0 && o.words.size() < size_t(o.len) + 1) o.words.resize(size_t(o.len) + 1, 0);
    std::vector<uint8_t> f = {0xFE, uint8_t(o.len >= 0 ? o.len : int(o.words.size()) - 1),
                              0xFD, uint8_t(o.addr | (o.flag ? 0x40 : 0)),
                              o.id, uint8_t(o.seq >= 0 ? o.seq : 0)};
    // Words are sent low byte first: 0x11223344 goes out as 44 33 22 11.
    for (uint32_t w : o.words)
        for (int k = 0; k < 4; k++) f.push_back(uint8_t(w >> (8 * k)));
    f.push_back(o.crc >= 0 ? uint8_t(o.crc) : crc8(f.data(), f.size()));
    f.push_back(o.end >= 0 ? uint8_t(o.end) : 0xFC);
    // Applied after the CRC, which was computed with 0xFD in this position, so mid= changes the
    // marker without adjusting the CRC to it.
    if (o.mid >= 0) f[2] = uint8_t(o.mid);
    *out = f;
    return true;
}

// Serves as a trial run: scenario_line and control use its verdict and error text and drop the
// bytes. The real frame is built later by send_desc, with live sequence numbers.
bool Sim::build(const std::vector<std::string>& desc, const Ctx& ctx, std::vector<uint8_t>* frame,
                uint64_t* delay, std::string* err) {
    FrameOut o;
    if (!build_out(desc, ctx, alt_, &o, delay, err)) return false;
    *frame = o.raw ? o.bytes : encode_long(o.addr, o.id, 0, o.words);
    return true;
}

// The common way out for described frames. The order of the steps matters: delay first, then
// silence, then numbering, then faults, so that counters move and faults are used up only for
// frames that really go out.
void Sim::send_desc(const std::vector<std::string>& desc, const Ctx& ctx, uint64_t now) {
    FrameOut o;
    uint64_t delay = 0;
    std::string err;
    // A reply can pass the check at load time and still fail here, for example when it uses $w5
    // and the frame had two words. The failure goes to the log and the record, and nothing is
    // queued.
    if (!build_out(desc, ctx, alt_, &o, &delay, &err)) {
        __android_log_print(ANDROID_LOG_WARN, TAG, "reply not sent: %s", err.c_str());
        record(now, "error " + err);
        return;
    }
    // Stores the description, not the bytes, with a copy of the event's values. It is built again
    // when due, so it takes the sequence number current at that moment. delay= is removed first,
    // or the frame would be postponed again each time.
    if (delay) {
        std::vector<std::string> s2;
        for (const std::string& t : desc)
            if (t.rfind("delay=", 0) != 0) s2.push_back(t);
        timers_.push_back(Timer{now + delay, 0, 0, s2, ctx});
        return;
    }
    // Silenced frames leave the sequence counters alone, so the host sees missing replies but no
    // gap in the numbers afterwards.
    if (f_silence_.take()) return;
    if (o.raw) {
        queue_bytes(o.bytes, now);
        return;
    }
    if (o.meif) {
        // An explicit serial= also becomes the base for the next message: after serial=9 the next
        // one defaults to 10. The cast wraps 255 to 0.
        uint8_t serial = o.mserial >= 0 ? uint8_t(o.mserial) : uint8_t(meif_serial_ + 1);
        meif_serial_ = serial;
        int sum = o.msum;
        // The correct checksum has to be worked out here from the same six header bytes and the
        // payload, because inverting all its bits is what guarantees a wrong one. This also
        // replaces a sum= from the script.
        if (f_crc_.take()) {
            uint8_t body[6] = {uint8_t(o.mclass),
                               uint8_t(o.mclass >> 8),
                               uint8_t(o.payload.size() + 6),
                               uint8_t((o.payload.size() + 6) >> 8),
                               serial,
                               uint8_t(o.mack)};
            uint16_t want = uint16_t(meif_sum(body, 6) + meif_sum(o.payload.data(), o.payload.size()));
            sum = uint16_t(want ^ 0xFFFF);
        }
        if (f_garbage_.take()) queue_bytes(f_garbage_.bytes, now);
        stats.tx_frames++;
        queue_bytes(encode_meif_chip(uint16_t(o.mclass), serial, uint8_t(o.mack), o.payload, sum), now);
        return;
    }
    const int idx = rx_seq_index(o.addr, alt_);
    int s;
    // An explicit seq= comes first, then a pending restart, then the running counter. A gap fault
    // is taken only in the last case, so the other two leave it armed.
    if (o.seq >= 0) {
        s = o.seq;
    } else if (restart_[idx]) {
        s = 0;
    } else {
        s = out_seq_[idx];
        if (f_gap_.take()) {
            // A skip that lands on 0 is moved to 1, since 0 is the number used for a restart: 255
            // with skip 1 gives 1, not 0.
            s = int((s + f_gap_.arg) % 256);
            if (s == 0) s = 1;
        }
    }
    restart_[idx] = false;
    // Outgoing numbers run from 0 to 255 and then continue at 1, so 0 appears only at a start or
    // restart. An explicit seq= moves the counter as well.
    out_seq_[idx] = uint8_t(s == 255 ? 1 : s + 1);
    // After such a frame the next one on this slot is numbered 0. This must come after the flag is
    // cleared above, or the new request would be lost at once.
    if (o.id == 0xFF && ((o.words[0] & 0xFF) == 5 || (o.words[0] & 0xFF) == 11)) restart_[idx] = true;
    // An explicit len= keeps its value and leaves the armed fault for a later frame.
    if (o.len < 0 && f_long_.take()) o.len = int(f_long_.arg);
    // The added zero words make the data as long as the length byte claims, so an overlong frame
    // is complete and its CRC covers all of it.
    if (o.len >= 0 && o.words.size() < size_t(o.len) + 1) o.words.resize(size_t(o.len) + 1, 0);
    std::vector<uint8_t> f = {0xFE, uint8_t(o.len >= 0 ? o.len : int(o.words.size()) - 1),
                              0xFD, uint8_t(o.addr | (o.flag ? 0x40 : 0)),
                              o.id, uint8_t(s)};
    for (uint32_t w : o.words)
        for (int k = 0; k < 4; k++) f.push_back(uint8_t(w >> (8 * k)));
    uint8_t crc = crc8(f.data(), f.size());
    if (o.crc >= 0) crc = uint8_t(o.crc);
    // Inverting every bit makes the CRC differ from the value it replaces in all cases.
    if (f_crc_.take()) crc ^= 0xFF;
    f.push_back(crc);
    f.push_back(o.end >= 0 ? uint8_t(o.end) : 0xFC);
    if (o.mid >= 0) f[2] = uint8_t(o.mid);
    // Marker faults come after the CRC, so a frame with a bad marker has no other damage unless
    // another fault is armed too.
    if (f_start_.take()) f[0] = 0xEE;
    if (f_mid_.take()) f[2] = 0xEE;
    if (f_end_.take()) f.back() = 0xEE;
    // Garbage is queued just ahead of the frame, so the host receives it first.
    if (f_garbage_.take()) queue_bytes(f_garbage_.bytes, now);
    stats.tx_frames++;
    queue_bytes(f, now);
}

// Appends bytes as one or more pieces, each with the time it is due. No piece is due before the
// one queued ahead of it, which keeps the byte order even when a previous frame is still being
// spread out.
void Sim::queue_bytes(const std::vector<uint8_t>& b, uint64_t now) {
    stats.tx_bytes += b.size();
    uint64_t t = std::max(now, last_due_);
    if (chunks_.empty() && !chunk_random_) {
        out_.push_back(Piece{b, t});
        last_due_ = t;
        return;
    }
    size_t i = 0;
    // The chunk delay separates pieces, so it is skipped for the first one if nothing is waiting.
    // Sizes 3,5 with delay=10 cut ten bytes queued at 1000 into 3 at 1000, 5 at 1010 and 2 at
    // 1020.
    bool first = out_.empty();
    while (i < b.size()) {
        size_t n;
        if (chunk_random_) {
            n = 1 + rng_() % chunk_max_;
        } else {
            // The position carries on from frame to frame, so the size pattern runs over the whole
            // output and does not restart with each frame.
            n = chunks_[chunk_pos_ % chunks_.size()];
            chunk_pos_++;
        }
        // The last piece is cut to what remains, and its size still uses up a place in the
        // pattern.
        n = std::min(n, b.size() - i);
        if (!first) t += chunk_delay_;
        first = false;
        out_.push_back(Piece{std::vector<uint8_t>(b.begin() + i, b.begin() + i + n), t});
        i += n;
    }
    last_due_ = t;
}

void Sim::tick(uint64_t now) {
    // The heartbeat, the timers and the sky's channel reports each go out at their own time;
    // run at once, a late tick would send every heartbeat before channel reports that were
    // due before it, and the host would close its measurement set without them.
    uint64_t last = 0;
    // Steps through each due time before now, then handles now itself: with work due at 700 and
    // 900, a tick at 1000 runs at 700, 900 and 1000. The loop ends early if the due time stops
    // advancing, and the fixed cap bounds the catch-up of a very late tick.
    for (int guard = 0; guard < 100000; guard++) {
        const uint64_t due = due_before_output();
        if (due >= now || (guard > 0 && due <= last)) break;
        tick_at(due);
        last = due;
    }
    tick_at(now);
}

// Earliest time at which new output may be produced. Pieces already queued are left out because
// tick_at does not remove them, so counting them would stop tick from advancing. UINT64_MAX means
// nothing is planned.
uint64_t Sim::due_before_output() const {
    uint64_t d = UINT64_MAX;
    for (const Timer& t : timers_) d = std::min(d, t.due);
    if (chip_.on) d = std::min(d, chip_next_due());
    if (sky_) d = std::min(d, sky_next_due());
    return d;
}

// Does the work of one moment: due timers in list order, then the chip model, then the sky part.
void Sim::tick_at(uint64_t now) {
    for (size_t i = 0; i < timers_.size();) {
        if (timers_[i].due > now) {
            i++;
            continue;
        }
        // A copy is needed because the entry may be erased below and because send_desc can add a
        // timer, which may move the vector's storage.
        Timer t = timers_[i];
        if (t.period && t.left != 0) {
            // The next time is counted from the planned one, not from now, so a late tick causes
            // no drift. A negative left repeats without end; left = 3 sends three times, with the
            // entry erased on the third.
            timers_[i].due += t.period;
            if (timers_[i].left > 0) timers_[i].left--;
            if (timers_[i].left == 0)
                timers_.erase(timers_.begin() + i);
            else
                i++;
        } else {
            timers_.erase(timers_.begin() + i);
        }
        send_desc(t.desc, t.ctx, now);
    }
    if (chip_.on) chip_tick(now);
    if (sky_) sky_tick(now);
}

// Earliest time at which something needs attention, including queued output. Looking at the front
// piece is enough because due times never decrease along the queue.
uint64_t Sim::next_due() const {
    uint64_t d = UINT64_MAX;
    for (const Timer& t : timers_) d = std::min(d, t.due);
    if (!out_.empty()) d = std::min(d, out_.front().due_ms);
    if (chip_.on) d = std::min(d, chip_next_due());
    if (sky_) d = std::min(d, sky_next_due());
    return d;
}

// ---- commands ------------------------------------------------------------------------------------

bool Sim::command(const std::string& line, uint64_t now, std::string* reply) {
    std::vector<std::string> t = split_words(line);
    reply->clear();
    if (t.empty()) {
        *reply = "empty command";
        return false;
    }
    if (t[0] == "on" || t[0] == "at" || t[0] == "every" || t[0] == "set") {
        if (!scenario_line(t, now, reply)) return false;
        // Kept only after the line was accepted, so that link_start can arm it again for each new
        // link. Rules and settings need no such copy, since they stay in force across links.
        if (t[0] == "at" || t[0] == "every") at_lines_.push_back(t);
        return true;
    }
    return control(t, now, reply);
}

// Checks and applies one on, at, every or set line. Frames are test-built first, so a mistake is
// reported when the line is given and not when the frame is due. link_start also calls it to arm
// stored lines again.
bool Sim::scenario_line(const std::vector<std::string>& t, uint64_t now, std::string* reply) {
    Ctx probe;  // every $name resolves to 0 when a reply is checked at load time
    for (const char* n :
         {"addr", "addrbyte", "id", "reg", "seq", "n", "ch", "space", "want", "type", "serial", "len"})
        probe.vars[n] = 0;
    for (int k = 0; k < 256; k++) probe.vars["w" + std::to_string(k)] = 0;
    if (t[0] == "set") {
        if (t.size() != 3) {
            *reply = "usage: set NAME VALUE";
            return false;
        }
        int64_t v;
        if (t[1] == "alt-addr-base" && parse_num(t[2], &v) && (v == 0 || v == 1)) {
            alt_ = v != 0;
            return true;
        }
        *reply = "unknown setting (known: alt-addr-base 0|1)";
        return false;
    }
    if (t[0] == "on") {
        static const char* kinds[] = {"long",      "short",   "sync", "zeros", "garbage", "bad-crc",
                                      "bad-frame", "seq-gap", "any",  "meif",  "bad-meif"};
        if (t.size() < 2 || std::find_if(std::begin(kinds), std::end(kinds),
                                         [&](const char* k) { return t[1] == k; }) == std::end(kinds)) {
            *reply =
                "on: unknown event (long short sync zeros garbage bad-crc bad-frame seq-gap any meif "
                "bad-meif)";
            return false;
        }
        Rule r;
        r.kind = t[1];
        size_t i = 2;
        for (; i < t.size() && t[i] != "reply"; i++) {
            std::string k, v;
            if (!split_kv(t[i], &k, &v)) {
                *reply = "on: expected name=value, got '" + t[i] + "'";
                return false;
            }
            // times= sets the rule's limit and is not a condition; times=0 leaves the rule
            // unlimited.
            if (k == "times") {
                int64_t n;
                if (!parse_num(v, &n) || n < 0) {
                    *reply = "bad times=";
                    return false;
                }
                r.limit = long(n);
                continue;
            }
            if (k == "space") {
                Space s;
                if (!space_from_name(v, &s)) {
                    *reply = "unknown space '" + v + "'";
                    return false;
                }
            } else if (k != "cmd") {
                int64_t x;
                std::string e;
                // Checks the name without its mask against the known values, so a misspelled
                // condition is refused here; at event time it would simply never match.
                size_t amp = k.find('&');
                std::string var = amp == std::string::npos ? k : k.substr(0, amp);
                if (!probe.vars.count(var)) {
                    *reply = "cannot match on '" + var + "'";
                    return false;
                }
                if ((amp != std::string::npos && !parse_num(k.substr(amp + 1), &x)) ||
                    !resolve(v, probe, &x, &e)) {
                    *reply = "bad value in '" + t[i] + "'";
                    return false;
                }
            }
            // The condition is stored as text and resolved for each event, which is what lets its
            // value refer to that event's own values.
            r.match.push_back({k, v});
        }
        // Each "reply" word begins another frame, sent in the order given. A line without any is
        // valid and makes a rule that swallows the event.
        while (i < t.size()) {  // at t[i] == "reply"
            std::vector<std::string> desc;
            for (i++; i < t.size() && t[i] != "reply"; i++) desc.push_back(t[i]);
            std::vector<uint8_t> f;
            uint64_t d;
            if (!build(desc, probe, &f, &d, reply)) return false;
            r.replies.push_back(desc);
        }
        // Added only after every condition and reply has passed, so a bad line leaves no partial
        // rule behind.
        rules_.push_back(r);
        return true;
    }
    // at MS FRAME... / every MS [start=MS] [count=N] FRAME...
    int64_t ms;
    // A period of 0 is refused for "every" because such a timer would stay due at the same moment.
    if (t.size() < 3 || !parse_num(t[1], &ms) || ms < 0 || (t[0] == "every" && ms == 0)) {
        *reply = t[0] + ": usage: " + t[0] + " MS FRAME...";
        return false;
    }
    // The first frame goes out after one full period unless start= says otherwise. A count of -1
    // means no end.
    int64_t start = t[0] == "every" ? ms : ms, count = -1;
    std::vector<std::string> desc;
    for (size_t i = 2; i < t.size(); i++) {
        std::string k, v;
        // start= and count= are taken out only for "every"; in an "at" line they stay part of the
        // frame description.
        if (t[0] == "every" && split_kv(t[i], &k, &v) && (k == "start" || k == "count")) {
            int64_t x;
            if (!parse_num(v, &x) || x < 0) {
                *reply = "bad " + k + "=";
                return false;
            }
            (k == "start" ? start : count) = x;
            continue;
        }
        desc.push_back(t[i]);
    }
    std::vector<uint8_t> f;
    uint64_t d;
    if (!build(desc, probe, &f, &d, reply)) return false;
    // Before the link starts the line is only checked, and arming is left to link_start. "every
    // 1000 start=200 count=3" given at 5000 sends at 5200, 6200 and 7200, while count=0 arms
    // nothing.
    if (started_ && count != 0) {
        uint64_t base = now;
        timers_.push_back(Timer{base + uint64_t(start), t[0] == "every" ? uint64_t(ms) : 0,
                                t[0] == "every" ? (count < 0 ? -1 : long(count)) : 0, desc, Ctx{}});
    }
    return true;
}

// Reads an optional last argument into a fault's remaining count: -1 for always, 0 for off. If it
// is absent the caller's default is used; anything after it is an error, and on error the count is
// unchanged.
bool Sim::parse_count(const std::vector<std::string>& t, size_t i, long def, long* count, std::string* err) {
    if (i >= t.size()) {
        *count = def;
        return true;
    }
    if (i + 1 < t.size()) {
        *err = "too many arguments";
        return false;
    }
    int64_t n;
    if (t[i] == "once")
        *count = 1;
    else if (t[i] == "always")
        *count = -1;
    else if (t[i] == "off")
        *count = 0;
    else if (parse_num(t[i], &n) && n >= 0)
        *count = long(n);
    else {
        *err = "COUNT is once, always, off or a number";
        return false;
    }
    return true;
}

// Gives the totals since the simulator was created, as link_start does not clear them. held comes
// from the decoder's unfinished input, and queued counts pieces waiting to go out, not bytes or
// frames.
std::string Sim::status() const {
    char b[512];
    snprintf(b, sizeof b,
             "rx_bytes=%llu frames=%llu long=%llu short=%llu sync=%llu zeros=%llu garbage=%llu bad_crc=%llu "
             "bad_frame=%llu seq_gaps=%llu meif=%llu bad_meif=%llu tx_frames=%llu tx_bytes=%llu held=%zu "
             "queued=%zu "
             "alt=%d",
             (unsigned long long)stats.rx_bytes, (unsigned long long)stats.frames,
             (unsigned long long)stats.longs, (unsigned long long)stats.shorts,
             (unsigned long long)stats.syncs, (unsigned long long)stats.zero_runs,
             (unsigned long long)stats.garbage, (unsigned long long)stats.bad_crc,
             (unsigned long long)stats.bad_frame, (unsigned long long)stats.seq_gaps,
             (unsigned long long)stats.meif, (unsigned long long)stats.bad_meif,
             (unsigned long long)stats.tx_frames, (unsigned long long)stats.tx_bytes, dec_.held(),
             out_.size(), alt_ ? 1 : 0);
    return b;
}

// Runs commands that act at once and are not replayed at a link start. Fault commands only arm a
// counter; send_desc uses it up as frames go out.
bool Sim::control(const std::vector<std::string>& t, uint64_t now, std::string* reply) {
    const std::string& c = t[0];
    std::string k, v;
    if (c == "status") {
        *reply = status();
        return true;
    }
    if (c == "sky") return sky_control(t, now, reply);
    if (c == "count") {
        if (t.size() != 2) {
            *reply = "usage: count NAME";
            return false;
        }
        *reply = std::to_string(count_name(t[1]));
        return true;
    }
    if (c == "bad-crc") return parse_count(t, 1, 1, &f_crc_.left, reply);
    if (c == "bad-marker") {
        if (t.size() < 2 || (t[1] != "start" && t[1] != "mid" && t[1] != "end")) {
            *reply = "usage: bad-marker start|mid|end [COUNT]";
            return false;
        }
        Fault& f = t[1] == "start" ? f_start_ : t[1] == "mid" ? f_mid_ : f_end_;
        return parse_count(t, 2, 1, &f.left, reply);
    }
    // Without an argument overlong uses length byte 67, which means 68 words, one more than a chip
    // frame may have. seq-gap skips one number by default.
    if (c == "overlong" || c == "seq-gap") {
        size_t i = 1;
        int64_t arg = c == "overlong" ? 67 : 1;
        const char* name = c == "overlong" ? "len" : "skip";
        if (i < t.size() && split_kv(t[i], &k, &v) && k == name) {
            if (!parse_num(v, &arg) || (c == "overlong" ? (arg < 67 || arg > 255) : (arg < 1 || arg > 254))) {
                *reply = c == "overlong" ? "len= is 67..255" : "skip= is 1..254";
                return false;
            }
            i++;
        }
        Fault& f = c == "overlong" ? f_long_ : f_gap_;
        f.arg = arg;
        return parse_count(t, i, 1, &f.left, reply);
    }
    if (c == "garbage") {
        if (t.size() < 2 || !parse_hex(t[1], &f_garbage_.bytes) || f_garbage_.bytes.empty()) {
            *reply = "usage: garbage HEX [COUNT]";
            return false;
        }
        return parse_count(t, 2, 1, &f_garbage_.left, reply);
    }
    // Unlike the other faults, silence with no count lasts until it is turned off or cleared.
    if (c == "silence") {
        if (t.size() == 2 && t[1] == "off") {
            f_silence_.left = 0;
            return true;
        }
        return parse_count(t, 1, -1, &f_silence_.left, reply);
    }
    if (c == "chunk") {
        if (t.size() < 2) {
            *reply = "usage: chunk N[,N...] [delay=MS] | chunk random MAX [seed=S] [delay=MS] | chunk off";
            return false;
        }
        if (t[1] == "off") {
            chunks_.clear();
            chunk_random_ = false;
            chunk_delay_ = 0;
            return true;
        }
        std::vector<size_t> sizes;
        bool random = t[1] == "random";
        size_t i = 2;
        int64_t n, delay = 0, seed = 1;
        if (random) {
            if (t.size() < 3 || !parse_num(t[2], &n) || n < 1 || n > 65536) {
                *reply = "chunk random MAX: MAX is 1..65536";
                return false;
            }
            chunk_max_ = size_t(n);
            i = 3;
        } else {
            for (const std::string& x : split_list(t[1])) {
                if (!parse_num(x, &n) || n < 1 || n > 65536) {
                    *reply = "chunk sizes are 1..65536";
                    return false;
                }
                sizes.push_back(size_t(n));
            }
        }
        for (; i < t.size(); i++) {
            if (!split_kv(t[i], &k, &v) || (k != "delay" && !(random && k == "seed")) || !parse_num(v, &n) ||
                n < 0) {
                *reply = "bad argument '" + t[i] + "'";
                return false;
            }
            (k == "delay" ? delay : seed) = n;
        }
        // The pattern starts again from its first size, and in random mode the generator is
        // reseeded, so the same command and seed give the same series of sizes.
        chunks_ = sizes;
        chunk_random_ = random;
        chunk_delay_ = uint64_t(delay);
        chunk_pos_ = 0;
        if (random) rng_.seed(uint32_t(seed));
        return true;
    }
    // Ends faults and chunking but keeps rules, timers and sequence numbers.
    if (c == "clear") {
        f_crc_ = f_start_ = f_mid_ = f_end_ = f_long_ = f_garbage_ = f_gap_ = f_silence_ = Fault{};
        chunks_.clear();
        chunk_random_ = false;
        chunk_delay_ = 0;
        return true;
    }
    // Timers go too, which also cancels delayed replies that are still waiting. Without clearing
    // at_lines_ the schedules would return at the next link start.
    if (c == "clear-rules") {
        rules_.clear();
        at_lines_.clear();
        timers_.clear();
        return true;
    }
    // Resets the numbering in both directions on this side only; nothing is sent to tell the host.
    if (c == "reset-seq") {
        meif_serial_ = meif_in_ = 0;
        memset(in_seq_, 0, sizeof in_seq_);
        memset(out_seq_, 0, sizeof out_seq_);
        memset(restart_, 0, sizeof restart_);
        return true;
    }
    if (c == "send" || c == "raw") {
        if (!started_) {
            *reply = "no host link yet";
            return false;
        }
        std::vector<std::string> desc(t.begin() + 1, t.end());
        if (c == "raw") {
            if (desc.size() != 1) {
                *reply = "usage: raw HEX";
                return false;
            }
            std::vector<uint8_t> b;
            if (!parse_hex(desc[0], &b) || b.empty()) {
                *reply = "bad hex";
                return false;
            }
            // These bytes go straight to the queue, so silence and the other frame faults do not
            // affect them, though chunking does.
            queue_bytes(b, now);
            return true;
        }
        std::vector<uint8_t> f;
        uint64_t d;
        // Built once just for the check, because send_desc reports errors to the log and not to
        // the caller. With no event behind the command, a $name in it is an error.
        if (!build(desc, Ctx{}, &f, &d, reply)) return false;
        send_desc(desc, Ctx{}, now);
        return true;
    }
    if (c == "load") {
        if (t.size() != 2) {
            *reply = "usage: load FILE";
            return false;
        }
        return load_file(t[1], reply);
    }
    if (c == "quit") {
        // Only sets a flag; nothing is stopped or flushed at this point.
        quit_ = true;
        return true;
    }
    if (c == "personality" || c == "chip" || c == "hb-stop" || c == "pulse")
        return chip_command(t, now, reply);
    *reply = "unknown command '" + c + "'";
    return false;
}

}  // namespace gpschip
