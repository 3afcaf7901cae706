// The simulator as the daemon meets it: rules, sequence numbers, timers and every fault
// in process; then the program itself over its pty, its TCP port, its control socket and
// its encode/decode modes.
#include "sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "e2e.h"
#include "sky.h"

using namespace gpschip;
using namespace std::chrono_literals;

namespace {

// Encodes for the ordinary address base. A bad description fails the test through EXPECT but still
// returns, so the caller goes on with whatever out holds.
std::vector<uint8_t> cmd(std::vector<std::string> args) {
    std::vector<uint8_t> out;
    std::string err;
    EXPECT_TRUE(encode_command(args, false, &out, &err)) << err;
    return out;
}

// A simulator with its link started at time 0 and a record in a temporary file.
struct Rig {
    Sim sim{0};
    FILE* rec = tmpfile();
    // The tests move this clock by hand; every call into the simulator gets it, so no test in this
    // group waits for real time.
    uint64_t now = 0;
    Rig() {
        sim.set_record(rec);
        sim.link_start(0);
    }
    ~Rig() { fclose(rec); }
    void on(const std::string& line) {
        std::string r;
        ASSERT_TRUE(sim.command(line, now, &r)) << line << ": " << r;
    }
    void feed(const std::vector<uint8_t>& b) { sim.on_input(b.data(), b.size(), now); }
    // Everything due by now, as the host would decode it.
    std::vector<Item> take(std::vector<size_t>* sizes = nullptr) {
        // The tick comes first so that timers due at this moment have queued their frames. The
        // loop stops at the first piece that is not yet due, even if later ones are, because
        // pieces leave strictly in order.
        sim.tick(now);
        std::vector<uint8_t> all;
        while (!sim.output().empty() && sim.output().front().due_ms <= now) {
            auto& p = sim.output().front().bytes;
            if (sizes) sizes->push_back(p.size());
            all.insert(all.end(), p.begin(), p.end());
            sim.output().pop_front();
        }
        // Each call decodes with a fresh decoder, so a frame whose pieces fall into two calls is
        // not joined. Tests that delay pieces look at the output queue instead.
        Decoder d(Dir::ToHost);
        std::vector<Item> items;
        d.feed(all.data(), all.size(), &items);
        d.flush(&items);
        return items;
    }
    std::vector<std::string> lines() {
        // The stream was last written to, so it must be flushed before it is read. The lines keep
        // their newline, which RecordLines counts on when it compares whole lines.
        fflush(rec);
        rewind(rec);
        std::vector<std::string> v;
        char b[8192];
        while (fgets(b, sizeof b, rec)) v.push_back(b);
        return v;
    }
};

uint16_t key_of(const Item& it) {
    // Stays 0 when the item has no routing key, so a comparison with a real key fails as well as
    // the EXPECT. A frame without words is looked up with 0 as its first word.
    uint16_t k = 0;
    EXPECT_TRUE(
        routing_key(it.addr, it.id, int(it.words.size()), it.words.empty() ? 0 : it.words[0], false, &k));
    return k;
}

std::string kinds(const std::vector<Item>& v) {
    // One word per item with single spaces between, such as "bad-crc long"; no items give an empty
    // string, which is what the silence case expects.
    std::string s;
    for (const Item& it : v) s += std::string(s.empty() ? "" : " ") + item_kind_name(it.kind);
    return s;
}

}  // namespace

TEST(Sim, RepliesAndSequenceRestarts) {
    Rig r;
    // The kill and Msg6 replies belong to other classes than the Msg17 reply, so the steps below
    // can show the chip's counter start again at 0 whenever the class changes on a channel.
    r.on("on long cmd=ZrMeCmdKillChan reply key=0x2205 ch=$ch");
    r.on("on long cmd=ZrMeCmdMsg17 reply key=0x210D ch=$ch value=$w0");
    r.on("on long cmd=ZrMeCmdMsg6 reply key=0x2106 ch=$ch");
    struct Step {
        std::vector<std::string> c;
        uint16_t key;
        int seq;
    } steps[] = {
        {{"ZrMeCmdMsg17", "ch=2", "seq=0", "value=9"}, 0x210D, 0},
        {{"ZrMeCmdMsg17", "ch=2", "seq=1", "value=9"}, 0x210D, 1},
        {{"ZrMeCmdKillChan", "ch=2", "seq=2"}, 0x2205, 0},  // reply expected: restart at 0
        {{"ZrMeCmdMsg17", "ch=2", "seq=3"}, 0x210D, 0},     // after the kill event: 0 again
        {{"ZrMeCmdMsg17", "ch=2", "seq=4"}, 0x210D, 1},
        {{"ZrMeCmdMsg6", "ch=2", "seq=5"}, 0x2106, 0},   // another reply class
        {{"ZrMeCmdMsg17", "ch=3", "seq=0"}, 0x210D, 0},  // another channel has its own counter
    };
    for (auto& s : steps) {
        // Each step is fed and taken by itself, so exactly one reply belongs to it. The host
        // numbers run on without a hole per channel: 0 to 5 on channel 2, then 0 on channel 3.
        r.feed(cmd(s.c));
        auto items = r.take();
        ASSERT_EQ(items.size(), 1u) << s.c[0];
        ASSERT_EQ(items[0].kind, Item::Long);
        EXPECT_EQ(key_of(items[0]), s.key);
        EXPECT_EQ(items[0].seq, s.seq) << s.c[0] << " " << s.c[2];
        // The mask drops the two top bits of the address. A channel's command address is 0x21 plus
        // its number: "ch=2" gives 0x23 and "ch=3" gives 0x24.
        EXPECT_EQ(items[0].addr & 0x3F, 0x21 + std::stoi(s.c[1].substr(3)));
    }
    // Four on channel 2 and one on channel 3; names are counted over all channels.
    EXPECT_EQ(r.sim.count_name("ZrMeCmdMsg17"), 5u);
    EXPECT_EQ(r.sim.stats.seq_gaps, 0u);
}

TEST(Sim, ChipSequenceWrapsTo1) {
    Rig r;
    r.on("on long reply key=0x2F0B");
    std::vector<int> seqs;
    // The two directions wrap differently. The host's numbers go 0 to 255 and then 0, 1; the
    // chip's replies to the same 258 frames go 0 to 255 and then 1, 2.
    for (int i = 0; i < 258; i++) {
        r.feed(cmd({"ZrMeCmdMsg1", "seq=" + std::to_string(i % 256)}));
        for (auto& it : r.take()) seqs.push_back(it.seq);
    }
    ASSERT_EQ(seqs.size(), 258u);
    EXPECT_EQ(seqs[255], 255);
    EXPECT_EQ(seqs[256], 1);  // 0 would mean a restart to the host
    EXPECT_EQ(seqs[257], 2);
    EXPECT_EQ(r.sim.stats.seq_gaps, 0u);  // the host's 255 is followed by 0
}

TEST(Sim, HostSequenceChecked) {
    Rig r;
    r.on("on seq-gap reply key=0x2206 ch=$ch");
    // Channel 1 is sent 0, 1, 5, 6, 0. The jump to 5 is the one gap. The check then continues from
    // the number received, so 6 is in order, and a 0 counts as a restart whatever was expected.
    r.feed(cmd({"ZrMeCmdMsg17", "ch=1", "seq=0"}));
    r.feed(cmd({"space=chreg", "id=4", "ch=1", "seq=1"}));  // register and command space share a counter
    r.feed(cmd({"ZrMeCmdMsg17", "ch=1", "seq=5"}));
    r.feed(cmd({"ZrMeCmdMsg17", "ch=1", "seq=6"}));
    r.feed(cmd({"ZrMeCmdMsg17", "ch=1", "seq=0"}));  // restart
    auto items = r.take();
    // The rule fires on the gap event alone, so five frames give one reply.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(key_of(items[0]), 0x2206);
    EXPECT_EQ(r.sim.stats.seq_gaps, 1u);
    auto l = r.lines();
    ASSERT_EQ(l.size(), 5u);
    // The counter index is the channel number plus one: 2 for channel 1 here, and 4 for channel 3
    // in RecordLines.
    EXPECT_NE(l[0].find("seqidx=2 seqchk=ok"), std::string::npos) << l[0];
    EXPECT_NE(l[1].find("name=ZrMeCmdChanRegWrite reg=4"), std::string::npos) << l[1];
    EXPECT_NE(l[1].find("seqchk=ok"), std::string::npos) << l[1];
    EXPECT_NE(l[2].find("seqchk=gap(want=2)"), std::string::npos) << l[2];
    EXPECT_NE(l[3].find("seqchk=ok"), std::string::npos) << l[3];
    EXPECT_NE(l[4].find("seqchk=restart"), std::string::npos) << l[4];
}

TEST(Sim, RecordLines) {
    Rig r;
    // A time other than 0, so that the stamp at the start of each record line is really tested.
    r.now = 42;
    auto kill = cmd({"ZrMeCmdKillChan", "ch=0", "seq=0"});
    std::vector<uint8_t> bad = cmd({"ZrMeCmdMsg2", "seq=1"});
    // The frame is 12 bytes long with its check byte at index 10, just ahead of the end byte.
    // Flipping one bit there leaves the contents readable, so the record can still name the
    // command and show both check values.
    bad[bad.size() - 2] ^= 1;
    std::vector<uint8_t> all = encode_sync();
    // Everything goes in as one block, so the decoder has to find each boundary itself: sync, good
    // frame, damaged frame, three zeros, two garbage bytes and a short read. The zeros and the
    // garbage must become separate lines.
    for (auto* v : {&kill, &bad}) all.insert(all.end(), v->begin(), v->end());
    all.insert(all.end(), {0, 0, 0, 0x11, 0x22});
    auto rd = encode_short(0x44, 13, 1, 9);
    // The first frame on channel 3 carries 1 where 0 is expected, which gives the gap in the last
    // wanted line.
    all.insert(all.end(), rd.begin(), rd.end());
    r.feed(all);
    // The short frame that follows has already closed the garbage run, so going idle at 50 must
    // add no line: all the wanted ones carry 42.
    r.sim.on_idle(50);
    auto l = r.lines();
    std::vector<std::string> want = {
        "42 sync hex=" + to_hex(encode_sync()),
        "42 long addr=0x61 space=chcmd ch=0 id=0x00 seq=0 n=1 name=ZrMeCmdKillChan w0=0x0 words=00000000 "
        "seqidx=1 "
        "seqchk=ok hex=" +
            to_hex(kill),
        "42 bad-crc addr=0x6f space=ecpu ch=-1 id=0x02 seq=1 n=1 crc=0x" + to_hex(&bad[10], 1) + " want=0x" +
            to_hex(std::vector<uint8_t>{uint8_t(bad[10] ^ 1)}) +
            " name=ZrMeCmdMsg2 words=00000000 hex=" + to_hex(bad),
        "42 zeros n=3 hex=000000",
        "42 garbage n=2 hex=1122",
        "42 short addr=0x44 space=chreg ch=3 id=0x0d seq=1 n=9 name=read seqidx=4 seqchk=gap(want=0) hex=" +
            to_hex(rd),
    };
    // Checked as an ASSERT because the loop indexes want with the size of l.
    ASSERT_EQ(l.size(), want.size());
    for (size_t i = 0; i < l.size(); i++) EXPECT_EQ(l[i], want[i] + "\n");
}

TEST(Sim, ShortReadAnsweredFromSameAddress) {
    Rig r;
    // The narrower rule stands first and the general one second. The read of id 0 matches both,
    // yet two reads give two replies, so one rule answers each frame.
    r.on("on short space=global id=0 n=1 reply key=0x4100 w=0x2017F1F1");
    r.on("on short reply addr=$addr id=$id zeros=$n");
    r.feed(encode_short(0x40, 0, 0, 1));
    // Asks for nine words at id 13; zeros=$n turns the count of the request into nine zero words,
    // and $addr and $id send them back from where they were read.
    r.feed(encode_short(0x40 | 0x0E, 13, 0, 9));
    auto items = r.take();
    ASSERT_EQ(items.size(), 2u);
    // The word goes out low byte first: 0x2017F1F1 appears as f1f11720, followed by the check byte
    // 65 and the end byte fc.
    EXPECT_EQ(to_hex(items[0].raw), "fe00fd400000f1f1172065fc");  // the start frame
    EXPECT_EQ(key_of(items[1]), 0x890D);
    EXPECT_EQ(items[1].words.size(), 9u);
}

TEST(Sim, Timers) {
    Rig r;
    r.on("at 50 key=0x4100 w=0x2017F1F1");
    r.on("every 100 count=3 key=0x2F0B ms=7");
    r.on("on sync reply key=0x2F13 group=2 delay=30");
    std::vector<std::pair<uint64_t, uint16_t>> got;
    // Steps of 10 ms hit each due time exactly, so the wanted times need no tolerance. Running on
    // to 500 shows that count=3 ends the repeats after 300.
    for (r.now = 0; r.now <= 500; r.now += 10) {
        // The sync is fed before the take at 200, so its reply, delayed by 30, must come at 230
        // and must not hold up the repeat due at 200.
        if (r.now == 200) r.feed(encode_sync());
        for (auto& it : r.take()) got.push_back({r.now, key_of(it)});
    }
    std::vector<std::pair<uint64_t, uint16_t>> want = {
        {50, 0x4100}, {100, 0x2F0B}, {200, 0x2F0B}, {230, 0x2F13}, {300, 0x2F0B}};
    EXPECT_EQ(got, want);
    // A new link re-arms the timers.
    r.sim.link_start(1000);
    // 50 ms after the new start the "at 50" frame is due again, while the first repeat would come
    // at 1100, hence a single item.
    r.now = 1050;
    EXPECT_EQ(r.take().size(), 1u);
}

TEST(Sim, Faults) {
    struct {
        const char* fault;
        const char* want;  // what the host sees of two frames
    } cases[] = {
        {"bad-crc", "bad-crc long"},
        {"bad-crc always", "bad-crc bad-crc"},
        {"bad-marker start", "garbage long"},
        {"bad-marker mid", "bad-marker garbage long"},
        {"bad-marker end", "bad-marker long"},
        {"overlong", "too-long garbage long"},
        {"overlong len=200 2", "too-long garbage too-long garbage"},
        // A garbage byte 0xFE takes the next start byte as its length: the host resynchronises.
        {"garbage 0102fe", "garbage too-long long long"},
        {"garbage 0102 always", "garbage long garbage long"},
        {"silence once", "long"},
        {"silence", ""},
        {"seq-gap skip=3", "long long"},
    };
    // A new rig per case, since leftover faults and sequence numbers would spill into the next
    // one.
    for (auto& c : cases) {
        Rig r;
        r.on("on long reply key=0x210D ch=1");
        // Without a count bad-crc, bad-marker, overlong and garbage spoil one frame, so the second
        // reply arrives whole; a bare silence swallows both, and "silence once" the first.
        r.on(c.fault);
        // Both replies are queued before the take, so the host's decoder sees one stream. What it
        // makes of the second frame can depend on the damage to the first, as the overlong cases
        // show.
        r.feed(cmd({"ZrMeCmdMsg17", "ch=1", "seq=0"}));
        r.feed(cmd({"ZrMeCmdMsg17", "ch=1", "seq=1"}));
        auto items = r.take();
        EXPECT_EQ(kinds(items), c.want) << c.fault;
        // The skip moves the counter itself: the first reply carries 3 where 0 was due, and the
        // next goes on with 4. The string conversion makes this compare text and not pointers.
        if (std::string(c.fault) == "seq-gap skip=3") {
            ASSERT_EQ(items.size(), 2u);
            EXPECT_EQ(items[0].seq, 3);
            EXPECT_EQ(items[1].seq, 4);
        }
    }
}

TEST(Sim, Chunking) {
    Rig r;
    r.on("chunk 1,2,5");
    r.on("at 0 key=0x210D ch=0");
    // The sizes repeat in a cycle and the last piece is cut to what is left: two rounds of 8 make
    // 16 bytes, then 1 and 2, and 1 byte remains for the piece of 5.
    std::vector<size_t> sizes;
    auto items = r.take(&sizes);
    EXPECT_EQ(kinds(items), "long");
    EXPECT_EQ(sizes, (std::vector<size_t>{1, 2, 5, 1, 2, 5, 1, 2, 1}));  // 20 bytes
    // With a delay the pieces are spaced by it.
    r.on("chunk 1,2,5 delay=4");
    r.on("send key=0x210D ch=0");
    // At least two pieces must exist before the second is looked at. The queue is read directly
    // here because take would leave behind the pieces that are due later.
    ASSERT_GE(r.sim.output().size(), 2u);
    EXPECT_EQ(r.sim.output()[1].due_ms - r.sim.output()[0].due_ms, 4u);
    // The delayed pieces are still waiting and would be counted in the total below.
    r.sim.output().clear();
    r.on("chunk random 3 seed=5");
    r.on("send key=0x2F0B");
    // Random sizes may fall anywhere from 1 to 3, but together they must make up the whole 28-byte
    // frame, with no byte lost or sent twice.
    size_t total = 0;
    for (auto& p : r.sim.output()) {
        EXPECT_GE(p.bytes.size(), 1u);
        EXPECT_LE(p.bytes.size(), 3u);
        total += p.bytes.size();
    }
    EXPECT_EQ(total, 28u);
    r.on("chunk off");
}

TEST(Sim, BadLinesAreRefusedWithAReason) {
    struct {
        const char* line;
        const char* reason;
    } cases[] = {
        {"on flying reply key=1", "unknown event"},
        {"on long reply key=0x2205", "ch="},
        {"on long reply key=0x210D ch=1 nosuch=1", "no field 'nosuch'"},
        {"on long reply key=0x210D ch=1 value=256", "does not fit"},
        {"on long reply key=0x6500 w=1", "not 0x6500"},
        {"on long bogus=1 reply key=0x2F0B", "cannot match"},
        {"on long reply addr=0 id=0 zeros=100", "at most 67"},
        {"at x key=0x2F0B", "usage"},
        {"bad-marker left", "usage"},
        {"overlong len=10", "67..255"},
        {"chunk 0", "1..65536"},
        {"garbage zz", "usage"},
        {"bad-crc sometimes", "COUNT"},
        {"set alt-addr-base 2", "unknown setting"},
        {"frobnicate", "unknown command"},
        {"send key=0x2F0B", ""},  // fine once started; refused before (below)
    };
    for (auto& c : cases) {
        // Each line meets a started simulator with no earlier rules or faults, so its outcome
        // depends on the line alone.
        Rig r;
        std::string rep;
        bool ok = r.sim.command(c.line, 0, &rep);
        // An empty reason marks a line that must be accepted; the same send line is tried again
        // below on a simulator without a link.
        if (!*c.reason) {
            EXPECT_TRUE(ok) << c.line << ": " << rep;
            continue;
        }
        EXPECT_FALSE(ok) << c.line;
        EXPECT_NE(rep.find(c.reason), std::string::npos) << c.line << " -> " << rep;
    }
    // This one never gets a link_start, so there is no host to send to and the command is refused.
    Sim idle;
    std::string rep;
    EXPECT_FALSE(idle.command("send key=0x2F0B", 0, &rep));
    // A scenario file names the failing line.
    std::string path = std::string(::testing::TempDir()) + "/gps_chip_bad.scn";
    std::ofstream(path) << "# comment\n\non long reply key=0x2F0B\non long reply key=0x2205\n";
    EXPECT_FALSE(idle.load_file(path, &rep));
    EXPECT_NE(rep.find(":4:"), std::string::npos) << rep;
}

TEST(Sim, MessageInterface) {
    Rig r;
    r.on("on meif type=3 reply meif=4 ack=$serial payload=0100");
    r.on("on bad-meif reply meif=1 payload=0200");
    r.feed(encode_meif_host(3, 1, {0, 0}));
    // Serial 3 follows 1, so the record shows a gap with 2 wanted. The message is still accepted
    // and acknowledged with its own serial.
    r.feed(encode_meif_host(3, 3, {0, 0}));
    auto bad = encode_meif_host(3, 4, {0, 0});
    // The byte fourth from the end is the low half of the checksum; its high half and the two end
    // bytes follow. The message keeps its shape and fails on the sum alone.
    bad[bad.size() - 4] ^= 1;
    r.feed(bad);
    auto items = r.take();
    ASSERT_EQ(kinds(items), "meif meif meif");
    EXPECT_EQ(items[0].mtype, 4);
    // The chip numbers its own messages 1, 2, ... whatever the host's serials are; ack carries the
    // host's serial, here 1 and then 3.
    EXPECT_EQ(items[0].mserial, 1);  // the chip's serials start at 1
    EXPECT_EQ(items[0].mack, 1);
    EXPECT_EQ(items[1].mserial, 2);
    EXPECT_EQ(items[1].mack, 3);
    EXPECT_EQ(items[2].mtype, 1);
    auto l = r.lines();
    ASSERT_EQ(l.size(), 3u);
    // The length 8 covers type, length, serial and acknowledgement, six bytes in all, and the two
    // payload bytes that n counts.
    EXPECT_NE(l[0].find("meif type=0x0003 len=8 serial=1 ack=0 n=2 payload=0000 serialchk=ok"),
              std::string::npos)
        << l[0];
    EXPECT_NE(l[1].find("serialchk=gap(want=2)"), std::string::npos) << l[1];
    EXPECT_NE(l[2].find("bad-meif"), std::string::npos) << l[2];
    // The damaged message counts in bad_meif and not in meif.
    EXPECT_EQ(r.sim.stats.meif, 2u);
    EXPECT_EQ(r.sim.stats.bad_meif, 1u);
}

TEST(Sim, AlternativeAddressBase) {
    Rig r;
    // Sent before any frame, since both sides must use the same base: the encoder below gets true
    // for it.
    r.on("set alt-addr-base 1");
    r.on("on long space=ecpu reply key=0x2F0B");
    r.on("on long space=chcmd ch=14 reply key=0x210D ch=$ch");
    std::vector<uint8_t> out;
    std::string err;
    ASSERT_TRUE(encode_command({"ZrMeCmdMsg1"}, true, &out, &err)) << err;
    // The ECPU's place moves from 0x2F to 0x3F, sent with 0x40 added. That frees 0x2F, which is
    // 0x21 + 14, for the commands of channel 14.
    EXPECT_EQ(out[3], 0x7F);
    r.feed(out);
    ASSERT_TRUE(encode_command({"ZrMeCmdMsg17", "ch=14"}, true, &out, &err)) << err;
    EXPECT_EQ(out[3], 0x6F);  // 0x2F is channel 14's command space now
    r.feed(out);
    auto items = r.take();
    ASSERT_EQ(items.size(), 2u);
    // The replies move as well, so a host that still used the ordinary base would take channel
    // 14's answer for one from the ECPU.
    EXPECT_EQ(items[0].addr & 0x3F, 0x3F);
    EXPECT_EQ(items[1].addr & 0x3F, 0x2F);
    auto l = r.lines();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_NE(l[0].find("space=ecpu"), std::string::npos) << l[0];
    EXPECT_NE(l[0].find("seqidx=31"), std::string::npos) << l[0];
    EXPECT_NE(l[1].find("space=chcmd ch=14"), std::string::npos) << l[1];
}

TEST(Sim, ReplyThatCannotBeBuiltIsRecorded) {
    Rig r;
    r.on("on long reply key=0x210D ch=$ch w=$w0,$w3,1");
    r.feed(cmd({"ZrMeCmdMsg17", "ch=2", "seq=0"}));  // one word: no $w3
    EXPECT_TRUE(r.take().empty());
    // The frame itself and the error. The mistake shows when the rule fires and not when it is
    // loaded, because how many words a frame has is known only then.
    auto l = r.lines();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_NE(l[1].find("error no value $w3 here"), std::string::npos) << l[1];
    r.feed(cmd({"ZrMeCmdMsg53", "ch=2", "seq=1", "c=5"}));  // three words: still no $w3
    // Four words give $w0 = 7 and $w3 = 9, so the reply holds 7, 9 and the literal 1. The failed
    // attempts before it have sent nothing, and the take below finds this one item.
    r.feed(cmd({"space=chreg", "id=1", "ch=2", "seq=2", "w=7,0,0,9"}));
    auto items = r.take();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].words, (std::vector<uint32_t>{7, 9, 1}));
}

TEST(Sim, ExampleScenarioLoads) {
    Sim sim(0);
    std::string err;
    ASSERT_TRUE(sim.load_file(GPS_CHIP_SIM_EXAMPLES "/basic.scn", &err)) << err;
    sim.link_start(0);
    // A short frame is 8 bytes long. The temporary vector lives until the end of the full
    // statement, so its data stays valid through the call.
    sim.on_input(encode_short(0x40, 0, 0, 1).data(), 8, 1);
    // No tick is needed: the reply is queued while the input is handled.
    ASSERT_EQ(sim.output().size(), 1u);
    EXPECT_EQ(to_hex(sim.output().front().bytes), "fe00fd400000f1f1172065fc");
}

// ---- the program ---------------------------------------------------------------------------------

namespace {

bool wait_file(const std::string& p, std::chrono::milliseconds limit) {
    // False when the limit passes without the file; callers print the program's output then.
    return e2e::wait_until([&] { return std::filesystem::exists(p); }, limit);
}

std::string slurp(const std::string& p) {
    // A file that cannot be opened reads as an empty string, so the search in the caller fails and
    // reports it.
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Reads from fd until the decoder has n items or the time is up.
std::vector<Item> read_items(int fd, size_t n, std::chrono::milliseconds limit = 5000ms) {
    // One decoder for the whole call, so a frame that arrives over many reads is put together; the
    // "chunk 1" test depends on it.
    Decoder d(Dir::ToHost);
    std::vector<Item> items;
    auto end = std::chrono::steady_clock::now() + limit;
    while (items.size() < n && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // The short wait brings the loop back to its deadline check. The result may hold fewer
        // than n items at the time limit or the end of the stream, and more than n when one read
        // brings several.
        if (poll(&p, 1, 20) <= 0) continue;
        uint8_t b[1024];
        ssize_t k = read(fd, b, sizeof b);
        if (k <= 0) break;
        d.feed(b, size_t(k), &items);
    }
    return items;
}

void send(int fd, const std::vector<uint8_t>& b) {
    // A partial write fails the test. ASSERT leaves this helper only, so the caller runs on to its
    // next check.
    ASSERT_EQ(write(fd, b.data(), b.size()), ssize_t(b.size()));
}

// Runs the real program with its files in a temporary directory. Members are destroyed in reverse
// order, so the process handle goes before the directory that its files live in.
struct Prog {
    e2e::TempRoot root;
    std::string ready, record, ctl, scenario;
    std::unique_ptr<e2e::Process> proc;
    Prog(std::vector<std::string> link, const std::string& scn, double time_scale = 1.0) {
        ready = root.path() + "/chip.ready";
        record = root.path() + "/chip.record";
        ctl = root.path() + "/chip.ctl";
        scenario = root.path() + "/chip.scn";
        std::ofstream(scenario) << scn;
        std::vector<std::string> argv = {GPS_CHIP_SIM_BIN, "--scenario", scenario, "--record", record,
                                         "--ready-file",   ready,        "--ctl",  ctl};
        argv.insert(argv.end(), link.begin(), link.end());
        proc = std::make_unique<e2e::Process>(root, argv, std::map<std::string, std::string>{}, time_scale);
        // The program's link is in place once this file exists, and with port 0 the file is also
        // where the tests learn the port.
        EXPECT_TRUE(wait_file(ready, 10s)) << proc->output();
    }
    std::string ctl_cmd(const std::string& c, int* code = nullptr) {
        std::string out;
        // A second run of the same binary acts as the control client. It prints the answer with a
        // newline and exits with 1 when the answer is "err".
        int rc = e2e::run(root, {GPS_CHIP_SIM_BIN, "ctl", ctl, c}, &out);
        if (code) *code = rc;
        return out;
    }
};

int open_pty(const std::string& path) {
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, where a hang-up
    // would reach the test as a signal.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    termios t;
    tcgetattr(fd, &t);
    // In the default mode the terminal layer would echo, translate line ends and wait for whole
    // lines, which would spoil binary frames.
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

int connect_tcp(int port) {
    // Goes to the loopback address; a refused connection closes the socket and gives -1, so no
    // descriptor is lost.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// The host's link to the chip (the sky's time starts) and a reader on the sensor socket.
void link_and_reader(const Prog& prog, const std::string& sock, int* port, int* link, int* fd) {
    // The ready file holds the link kind, the host and the port. The results go out through
    // pointers because ASSERT works only in functions that return void.
    std::istringstream in(slurp(prog.ready));
    std::string kw, host;
    in >> kw >> host >> *port;
    ASSERT_GT(*port, 0);
    *link = connect_tcp(*port);
    ASSERT_GE(*link, 0);
    *fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(*fd, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The bounded print always ends the path with a zero; a path too long for the field would be
    // cut and the connect would fail.
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
    ASSERT_EQ(connect(*fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << strerror(errno);
}

}  // namespace

TEST(Program, PtyRepliesRecordsAndTakesFaults) {
    const char* scn =
        "on long cmd=ZrMeCmdKillChan reply key=0x2205 ch=$ch\n"
        "on short space=global id=0 reply key=0x4100 w=0x2016F1F1\n";
    e2e::TempRoot root;
    std::string link = root.path() + "/dev/ttyGPS";
    Prog prog({"--pty", link}, scn);
    // The ready line names both the link asked for and the pseudo-terminal behind it.
    EXPECT_NE(slurp(prog.ready).find("pty " + link + " /dev/pts/"), std::string::npos) << slurp(prog.ready);
    int fd = open_pty(link);
    ASSERT_GE(fd, 0);
    send(fd, encode_short(0x40, 0, 0, 1));
    auto items = read_items(fd, 1);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(to_hex(items[0].raw), to_hex(encode_long(0x40, 0, 0, {0x2016F1F1})));
    // Without a count the fault hits one frame, the next reply. The command returns after its
    // answer, so the fault is in place before the kill command is sent.
    EXPECT_EQ(prog.ctl_cmd("bad-crc"), "ok\n");
    send(fd, cmd({"ZrMeCmdKillChan", "ch=4", "seq=0"}));
    items = read_items(fd, 1);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, Item::BadCrc);
    std::string st = prog.ctl_cmd("status");
    // One short and one long frame came in. Both replies count as sent, the damaged one too.
    EXPECT_NE(st.find("frames=2 long=1 short=1"), std::string::npos) << st;
    EXPECT_NE(st.find("tx_frames=2"), std::string::npos) << st;
    int code = 0;
    EXPECT_EQ(prog.ctl_cmd("nonsense", &code).rfind("err ", 0), 0u);
    EXPECT_EQ(code, 1);
    std::string rec = slurp(prog.record);
    EXPECT_NE(rec.find(" short addr=0x40 space=global ch=-1 id=0x00 seq=0 n=1 name=read"), std::string::npos)
        << rec;
    EXPECT_NE(rec.find(" name=ZrMeCmdKillChan"), std::string::npos) << rec;
    close(fd);
    EXPECT_EQ(prog.ctl_cmd("quit"), "ok\n");
    int rc = -1;
    // The exit is awaited before looking for the link, which the program removes on its way out.
    EXPECT_TRUE(prog.proc->wait_exit(5s, &rc));
    EXPECT_EQ(rc, 0);
    // symlink_status looks at the link itself; following it would also report "gone" for a link
    // left behind that points nowhere.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST(Program, TcpChunkedRepliesAndReconnect) {
    // Port 0 lets the system choose a free one. With "chunk 1" each byte is a piece of its own, so
    // the frames must survive being put together from single bytes.
    Prog prog({"--tcp-listen", "127.0.0.1:0", "--fault", "chunk 1"}, "on long reply key=0x2F0B\n");
    std::istringstream in(slurp(prog.ready));
    std::string kw, host;
    int port = 0;
    in >> kw >> host >> port;
    ASSERT_EQ(kw, "tcp-listen");
    ASSERT_GT(port, 0);
    // The second round shows that a new connection starts the chip's counter at 0 again; without
    // the restart its first reply would carry 2.
    for (int round = 0; round < 2; round++) {
        int s = connect_tcp(port);
        ASSERT_GE(s, 0);
        send(s, cmd({"ZrMeCmdMsg1", "seq=0"}));
        send(s, cmd({"ZrMeCmdMsg1", "seq=1"}));
        auto items = read_items(s, 2);
        ASSERT_EQ(items.size(), 2u) << round;
        EXPECT_EQ(items[0].seq, 0);  // a new connection is a chip restart
        EXPECT_EQ(items[1].seq, 1);
        if (round == 0) {  // one host at a time: a second one is closed at once
            int s2 = connect_tcp(port);
            ASSERT_GE(s2, 0);
            uint8_t b;
            pollfd pf{s2, POLLIN, 0};
            // A closed connection becomes readable and then reads 0 bytes, which tells the refusal
            // apart from silence.
            ASSERT_EQ(poll(&pf, 1, 5000), 1);
            EXPECT_EQ(read(s2, &b, 1), 0);
            close(s2);
        }
        close(s);
        // the next round's host is taken only once the simulator has seen this one go
        ASSERT_TRUE(e2e::wait_until(
            [&] { return prog.root.log_lines_with("host connection closed").size() >= size_t(round + 1); },
            5s))
            << prog.proc->output();
    }
    std::string rec = slurp(prog.record);
    // Two commands in each of two rounds; the refused connection leaves no line.
    EXPECT_EQ(std::count(rec.begin(), rec.end(), '\n'), 4) << rec;
}

TEST(Program, TimersRunOnTheScaledClock) {
    // 2 s of chip time at 20 x: both heartbeats well within a second of real time.
    Prog prog({"--tcp-listen", "127.0.0.1:0"}, "every 1000 count=2 key=0x2F0B ms=7\n", 20.0);
    std::istringstream in(slurp(prog.ready));
    std::string kw, host;
    int port = 0;
    in >> kw >> host >> port;
    // Connecting is what starts the link and thereby the timers, so the time is measured from
    // here.
    int s = connect_tcp(port);
    ASSERT_GE(s, 0);
    auto t0 = std::chrono::steady_clock::now();
    // At 20 times the speed the two frames are due after about 50 and 100 ms. The limit is longer
    // than the unscaled 2 s, so a run without scaling still delivers both and fails on the time
    // below.
    auto items = read_items(s, 2, 3000ms);
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_EQ(items.size(), 2u);
    // unscaled, the second heartbeat would come 2 s after the link started
    EXPECT_LT(took, 1900ms);
    EXPECT_EQ(items[0].words[2], 7u);
    EXPECT_EQ(items[1].seq, 1);
    close(s);
}

TEST(Program, EncodeDecodeCrcModes) {
    e2e::TempRoot root;
    struct {
        std::vector<std::string> args;
        // 0 for success and 2 for arguments that are refused, such as an unknown kind, a value too
        // large for its field or hex with an odd digit.
        int code;
        // A traced message: type 16, length 8, serial 2 and payload a5 01 add up to 0x10 + 0x08 +
        // 0x02 + 0xa5 + 0x01 = 0xc0, sent as c000. The a5 in the payload is sent twice but counted
        // once in both the length and the sum.
        const char* out;
    } cases[] = {
        {{"crc8", "31 32 33 34 35 36 37 38 39"}, 0, "0xc3\n"},
        {{"encode", "cmd", "ZrMeCmdMsg2", "a=1", "b=0xffff", "c=3"}, 0, "fe00fd6f020001ffff0334fc\n"},
        {{"encode", "short", "addr=0x40", "id=0", "seq=0", "n=1"}, 0, "ff00fd400000e6fc\n"},
        {{"encode", "rsp", "key=0x2205", "ch=1"}, 0, "fe00fd62ff00050000003afc\n"},
        {{"encode", "long", "addr=0x40", "id=0", "seq=0", "w=0x2017F1F1"}, 0, "fe00fd400000f1f1172065fc\n"},
        {{"decode", "to-host", "fe00fd62ff00050000003afc"},
         0,
         "long addr=0x62 space=chcmd ch=1 id=0xff seq=0 n=1 key=0x2205 to=chan name=chan_killed code=0x5 "
         "words=00000005 hex=fe00fd62ff00050000003afc\n"},
        {{"decode", "fe00fd6f020001ffff0334fc", "ff"},
         0,
         "long addr=0x6f space=ecpu ch=-1 id=0x02 seq=0 n=1 name=ZrMeCmdMsg2 a=1 b=0xffff c=3 words=03ffff01 "
         "hex=fe00fd6f020001ffff0334fc\npartial n=1\n"},
        {{"encode", "cmd", "ZrMeCmdMsg2", "a=99"}, 2, ""},
        {{"decode", "xyz"}, 2, ""},
        {{"encode", "bogus"}, 2, ""},
        {{"encode", "meif", "type=16", "serial=2", "payload=a501"}, 0, "a593100008000200a5a501c000a568\n"},
        {{"encode", "rsp", "meif=0", "serial=1", "ack=1"}, 0, "a5930000060001010800a568\n"},
        {{"encode", "meif", "type=3", "payload=001"}, 2, ""},
    };
    for (auto& c : cases) {
        std::vector<std::string> argv = {GPS_CHIP_SIM_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out;
        int rc = e2e::run(root, argv, &out);
        EXPECT_EQ(rc, c.code) << c.args[0] << " " << c.args[1] << ": " << out;
        // The text of a refusal is not compared, only its exit code.
        if (c.code == 0) {
            EXPECT_EQ(out, c.out) << c.args[1];
        }
    }
}

// The program with the simulated sky behind its channels: a search programmed over TCP
// gets its results, and the truth log is written.
TEST(Program, SkyChannelsAnswerOverTheLink) {
    e2e::TempRoot root;
    std::string truth = root.path() + "/truth.txt";
    gpssky::Options o;
    // The test works out its own sky to know where to search. The satellite and Doppler found here
    // are programmed into the program's channel, so both skies must agree.
    gpssky::Sky sky(o);
    int sv = 0;
    double best = -1, dop = 0;
    for (const auto& k : sky.ephemerides()) {
        gpssky::Obs ob = sky.observe(k.sv, 0.2 + sky.clk_bias(0));
        // Keeps the satellite with the greatest elevation. Its Doppler is a fraction of the
        // carrier frequency, so the search words multiply it by 1575.42e6 to get hertz.
        if (ob.el > best) best = ob.el, sv = k.sv, dop = ob.doppler;
    }
    Prog prog({"--tcp-listen", "127.0.0.1:0", "--sky", "seed=1 truth=" + truth}, "", 5.0);
    std::istringstream in(slurp(prog.ready));
    std::string kw, host;
    int port = 0;
    in >> kw >> host >> port;
    ASSERT_GT(port, 0);
    int s = connect_tcp(port);
    ASSERT_GE(s, 0);
    // A normal search of 10 ms x 10 for the highest satellite, started "at 0": already past.
    std::vector<uint32_t> w = {(1u << 21) | (1u << 17) | (1u << 22),
                               44,
                               (10u << 24) | 9u | (uint32_t(sv) << 18),
                               0xC0585C0Au,
                               0,
                               uint32_t(int64_t(0x10000000) - 256 * int64_t(std::nearbyint(dop * 1575.42e6))),
                               uint32_t(std::floor((dop + 1.0) * 5115000.0 * 256.0 + 0.5)),
                               0x4000000Du};
    // Channel 2 has its registers at 1 + 2 = 3 and its commands at 0x21 + 2 = 0x23. The search is
    // written first and the second frame starts it; 0 as a sequence number is accepted each time
    // as a restart.
    send(s, encode_long(0x40 | 3, 0, 0, w));
    send(s, encode_long(0x40 | 0x23, 29, 0, {0, 0x20000000u}));
    auto items = read_items(s, 4, 10s);
    ASSERT_EQ(items.size(), 4u);
    uint16_t keys[4];
    // Four packets are expected in this fixed order. The mask 0x1F maps both addresses of channel
    // 2, 0x03 and 0x23, to 3, so register and event replies pass the same check.
    for (int i = 0; i < 4; i++) {
        keys[i] = 0;
        routing_key(items[size_t(i)].addr, items[size_t(i)].id, int(items[size_t(i)].words.size()),
                    items[size_t(i)].words[0], false, &keys[i]);
        EXPECT_EQ(items[size_t(i)].addr & 0x1F, 3) << "channel 2";
    }
    EXPECT_EQ(keys[0], 0x2106);
    EXPECT_EQ(keys[1], 0x210D);
    EXPECT_EQ(keys[2], 0x890D);
    EXPECT_EQ(keys[3], 0x8323);
    EXPECT_GE(items[1].words[0] & 0xFF, 7u) << "the satellite is there";
    close(s);
    EXPECT_EQ(prog.ctl_cmd("quit"), "ok\n");
    int rc = -1;
    // The truth log is read after the program has ended, so that nothing is still held in its
    // buffers.
    EXPECT_TRUE(prog.proc->wait_exit(5s, &rc));
    EXPECT_EQ(rc, 0);
    std::string t = slurp(truth);
    EXPECT_NE(t.find("rep "), std::string::npos);
    EXPECT_NE(t.find("\nsv "), std::string::npos);
    // The start time 0 has passed by the time the command arrives, hence late=1.
    EXPECT_NE(slurp(prog.record).find("sky start ch=2 late=1"), std::string::npos);
}

// The phone's sensor records stream to a reader of the sensor socket as the sky's time
// passes, with the biases the truth log names.
TEST(Program, SkySensorRecordsStreamOverTheirSocket) {
    e2e::TempRoot root;
    std::string truth = root.path() + "/truth.txt", sock = root.path() + "/sensors.sock";
    Prog prog({"--tcp-listen", "127.0.0.1:0", "--sky",
               "seed=2 sensors=1 imu=50,0.05,0.1 sensors_socket=" + sock + " truth=" + truth},
              "", 5.0);
    int port = 0, link = -1, fd = -1;
    // An ASSERT inside the helper leaves only the helper; this wrapper stops the test too, before
    // it uses a bad descriptor.
    ASSERT_NO_FATAL_FAILURE(link_and_reader(prog, sock, &port, &link, &fd));
    // Read until 80 whole records came (about four seconds of the sky), at most 20 s.
    std::string got;
    auto until = std::chrono::steady_clock::now() + 20s;
    while (got.size() < 80 * 1214 && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[8192];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    ASSERT_GE(got.size(), 80u * 1214) << "records did not come";
    // Reads n bytes at an offset, low byte first: 02 01 gives 0x0102. The cast keeps bytes from
    // 0x80 up from being sign-extended into the upper bits.
    auto le = [&](size_t at, int n) {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(got[at + size_t(i)]);
        return v;
    };
    double z_sum = 0;
    int z_n = 0, types[21] = {};
    // A record is 30 bytes of head and 16 sample slots of 74 bytes: 30 + 16 * 74 = 1214. The type
    // is at 0, the sample count at 28, and sample k starts at 30 + 74 * k with its first value 2
    // bytes further on.
    for (size_t at = 0; at + 1214 <= 80 * 1214; at += 1214) {
        int type = int(int32_t(le(at, 4))), n = int(int16_t(le(at + 28, 2)));
        ASSERT_GE(type, 0);
        ASSERT_LE(type, 20);
        // The range is asserted first because the type indexes an array of 21.
        types[type]++;
        ASSERT_GE(n, 1);
        ASSERT_LE(n, 16);
        if (type != 2) continue;
        for (int k = 0; k < n; k++) {
            uint32_t w = uint32_t(le(at + 30 + 74 * size_t(k) + 2, 4));
            float f;
            std::memcpy(&f, &w, 4);
            z_sum += f;
            z_n++;
        }
    }
    EXPECT_GE(types[6], 2) << "the barometer once a second";
    EXPECT_GE(types[0], 10);
    EXPECT_EQ(types[0], types[5]);
    std::ifstream tf(truth);
    std::string imu;
    double bias[6];
    tf >> imu >> bias[0] >> bias[1] >> bias[2] >> bias[3] >> bias[4] >> bias[5];
    ASSERT_EQ(imu, "imu");
    // Averaging the samples takes out most of the noise, so what remains is gravity on this axis
    // plus the bias that the log's first line names.
    EXPECT_NEAR(z_sum / z_n, -9.80665 + bias[2], 0.02);
    // The phone turned in its mount at run time: pitched up 90 degrees, gravity comes onto
    // its x axis in the records that follow, and the turn is in the truth log.
    EXPECT_EQ(prog.ctl_cmd("sky mount=1,2").substr(0, 4), "err ");
    EXPECT_EQ(prog.ctl_cmd("sky mount=0,90,0").substr(0, 3), "ok ");
    bool turned = false;
    // Rounds down to the last record boundary, so records read in full before the turn are not
    // looked at: 98000 bytes hold 80 whole records, and the search starts at 97120.
    size_t at = (got.size() / 1214) * 1214;
    until = std::chrono::steady_clock::now() + 20s;
    while (!turned && std::chrono::steady_clock::now() < until) {
        for (; at + 1214 <= got.size() && !turned; at += 1214) {
            if (int32_t(le(at, 4)) != 0) continue;
            uint32_t w = uint32_t(le(at + 30 + 74 * 15 + 2, 4));  // the record's last sample
            float f;
            std::memcpy(&f, &w, 4);
            // Gravity has to show almost in full on this axis; the margin of 0.5 leaves room for
            // noise and bias.
            turned = f > 9.80665 - 0.5;
        }
        pollfd p{fd, POLLIN, 0};
        if (turned || poll(&p, 1, 200) <= 0) continue;
        char buf[8192];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    EXPECT_TRUE(turned) << "no record with gravity on x after the turn";
    std::string tl = slurp(truth);
    // The search begins at the first rx line, so a mount line written ahead of it does not count.
    // If there is no rx line, find starts at npos and fails too.
    size_t mline = tl.find("\nmount ", tl.find("\nrx "));
    ASSERT_NE(mline, std::string::npos) << "the turn is not in the truth log";
    double mt = -1, mr = -1, mp = -1, my = -1;
    ASSERT_EQ(std::sscanf(tl.c_str() + mline, "\nmount %lf %lf %lf %lf", &mt, &mr, &mp, &my), 4);
    EXPECT_GT(mt, 0);
    EXPECT_EQ(mr, 0);
    EXPECT_EQ(mp, 90);
    EXPECT_EQ(my, 0);
    // Spoilt records on request, one each, for the reader's checks: a count of 17 and a NaN,
    // then whole records again; a cut record ends the connection.
    EXPECT_EQ(prog.ctl_cmd("sky sensor_fault=count:17 sensor_fault=nan").substr(0, 3), "ok ");
    // A missing count, one beyond the 32767 that the signed 16-bit field can hold, a value where
    // none belongs and an unknown name must all be refused.
    for (const char* bad : {"sky sensor_fault=count", "sky sensor_fault=count:40000",
                            "sky sensor_fault=nan:1", "sky sensor_fault=melt"})
        EXPECT_EQ(prog.ctl_cmd(bad).substr(0, 4), "err ") << bad;
    // Asks done before reading, since got may already hold what is wanted. False comes at once
    // when the stream ends; at the time limit the condition is asked a last time.
    auto read_more = [&](const std::function<bool()>& done) {
        auto end = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[8192];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return false;
            got.append(buf, size_t(n));
        }
        return done();
    };
    // The position just past the record that showed the turn; it is a record boundary, so the
    // steps of 1214 stay aligned.
    size_t spoilt = std::string::npos, from = at;
    auto find_spoilt = [&]() {
        for (size_t r = from; spoilt == std::string::npos && r + 2 * 1214 <= got.size(); r += 1214)
            if (int16_t(le(r + 28, 2)) == 17) spoilt = r;
        return spoilt != std::string::npos;
    };
    ASSERT_TRUE(read_more(find_spoilt)) << "no record with a count of 17";
    auto first_value = [&](size_t r) {
        uint32_t w = uint32_t(le(r + 32, 4));
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    };
    // The two faults of the one command are spent on neighbouring records, in the order they were
    // given.
    EXPECT_TRUE(std::isnan(first_value(spoilt + 1214))) << "the next record carries the NaN";
    EXPECT_FALSE(std::isnan(first_value(spoilt + 2 * 1214))) << "one record each";
    EXPECT_GE(int16_t(le(spoilt + 2 * 1214 + 28, 2)), 1);
    EXPECT_LE(int16_t(le(spoilt + 2 * 1214 + 28, 2)), 16);
    EXPECT_EQ(prog.ctl_cmd("sky sensor_fault=short").substr(0, 3), "ok ");
    bool closed = false;
    auto end = std::chrono::steady_clock::now() + 20s;
    while (!closed && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[8192];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            closed = true;
        else
            got.append(buf, size_t(n));
    }
    EXPECT_TRUE(closed) << "the cut record ends the connection";
    // Everything read since the connection opened is in got, so the remainder is the part of the
    // last record that came: 607 is half of 1214.
    EXPECT_EQ(got.size() % 1214, 607u) << "half a record last";
    close(fd);
    close(link);
    EXPECT_EQ(prog.ctl_cmd("quit"), "ok\n");
    int rc = -1;
    EXPECT_TRUE(prog.proc->wait_exit(5s, &rc));
    EXPECT_EQ(rc, 0);
    // The socket's file name must be gone, otherwise it would stand in the way of a later run with
    // the same path.
    struct stat st;
    EXPECT_NE(lstat(sock.c_str(), &st), 0) << "the socket goes with the program";
    // A sensor socket without sensors, or over a file, is refused.
    std::string out;
    std::string plain = root.path() + "/plain";
    { std::ofstream(plain) << "x"; }
    // The words name a socket but do not switch the sensors on, and the program must stop with 2
    // and not wait for a host.
    EXPECT_EQ(
        e2e::run(root, {GPS_CHIP_SIM_BIN, "--tcp-listen", "127.0.0.1:0", "--sky", "sensors_socket=" + sock},
                 &out),
        2);
    EXPECT_NE(out.find("sensors"), std::string::npos) << out;
    EXPECT_EQ(e2e::run(root,
                       {GPS_CHIP_SIM_BIN, "--tcp-listen", "127.0.0.1:0", "--sky",
                        "sensors=1 sensors_socket=" + plain},
                       &out),
              2);
    EXPECT_NE(out.find("not a socket"), std::string::npos) << out;
    // The refusal must leave a user's file as it was, neither deleted nor overwritten.
    EXPECT_EQ(slurp(plain), "x");
}

// A reader that falls behind holds a record half sent when the host restarts the link; the
// stream goes on from the rest of that record, so every record still starts where the
// reader expects it.
TEST(Program, SkySensorRecordsStayWholeAcrossALinkRestart) {
    e2e::TempRoot root;
    std::string sock = root.path() + "/sensors.sock";
    Prog prog(
        {"--tcp-listen", "127.0.0.1:0", "--sky", "seed=5 sensors=1 imu=200,0.05,0.1 sensors_socket=" + sock},
        "", 20.0);
    int port = 0, link = -1, fd = -1;
    ASSERT_NO_FATAL_FAILURE(link_and_reader(prog, sock, &port, &link, &fd));
    // Read nothing until the socket is full: its queue stops growing.
    int queued = 0, last = -1;
    auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
        // No events are asked for, so poll serves as a pause of 300 ms, and FIONREAD then tells
        // how many bytes wait unread.
        pollfd p{fd, 0, 0};
        poll(&p, 1, 300);
        ASSERT_EQ(ioctl(fd, FIONREAD, &queued), 0);
        // Two equal readings 300 ms apart, both above 100000, mean that the simulator can no
        // longer write and its records pile up on its own side.
        if (queued > 100000 && queued == last) break;
        last = queued;
    }
    ASSERT_GT(queued, 100000) << "the reader's socket did not fill";
    // Take part of it: the simulator's backlog then goes out in large pieces, the last of
    // which may end inside a record; restart the chip once the queue has grown again.
    std::string got;
    while (got.size() < size_t(queued) / 2) {
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.append(buf, size_t(n));
    }
    int after = 0;
    until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, 0, 0};
        poll(&p, 1, 50);
        ASSERT_EQ(ioctl(fd, FIONREAD, &after), 0);
        // What was left in the queue is queued minus the bytes taken. 50000 more than that shows
        // that the simulator is writing its backlog again.
        if (after > queued - int(got.size()) + 50000) break;
    }
    // The chip restarts with the next host, once it has seen this one go (a second host
    // meanwhile is closed at once: try again until one stays).
    close(link);
    link = -1;
    until = std::chrono::steady_clock::now() + 10s;
    while (link < 0 && std::chrono::steady_clock::now() < until) {
        link = connect_tcp(port);
        ASSERT_GE(link, 0);
        pollfd p{link, POLLIN, 0};
        char c;
        // Readable with 0 bytes means that this host was refused. Silence for 300 ms means that it
        // was taken, as the empty scenario gives the chip nothing to say unasked.
        if (poll(&p, 1, 300) > 0 && read(link, &c, 1) == 0) {
            close(link);
            link = -1;
        }
    }
    ASSERT_GE(link, 0) << "no second link";
    until = std::chrono::steady_clock::now() + 20s;
    // The goal is 200 records, or 242800 bytes, beyond what the full socket held, so the check
    // runs well past the first backlog.
    while (got.size() < size_t(queued) + 200 * 1214 && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    ASSERT_GE(got.size(), size_t(queued) + 200 * 1214) << "records did not come after the restart";
    // The stream is cut every 1214 bytes from its very start. A part lost or sent twice at the
    // restart would shift all later records, and their types and counts would soon leave their
    // ranges.
    for (size_t at = 0; at + 1214 <= got.size(); at += 1214) {
        int32_t type = int32_t(uint32_t(uint8_t(got[at])) | uint32_t(uint8_t(got[at + 1])) << 8 |
                               uint32_t(uint8_t(got[at + 2])) << 16 | uint32_t(uint8_t(got[at + 3])) << 24);
        int16_t n = int16_t(uint16_t(uint8_t(got[at + 28]) | uint8_t(got[at + 29]) << 8));
        ASSERT_TRUE(type >= 0 && type <= 20 && n >= 1 && n <= 16 && got[at + 4] == 1)
            << "record " << at / 1214 << " of " << got.size() / 1214 << " is out of step";
    }
    close(fd);
    close(link);
    EXPECT_EQ(prog.ctl_cmd("quit"), "ok\n");
}

TEST(Program, BadSkyWordStopsTheProgram) {
    e2e::TempRoot root;
    std::string out;
    int rc =
        e2e::run(root, {GPS_CHIP_SIM_BIN, "--tcp-listen", "127.0.0.1:0", "--sky", "seed=1 bogus=3"}, &out);
    // The unknown word is refused at the start, even though the word before it is valid, and the
    // message has to name the option it came from.
    EXPECT_EQ(rc, 2);
    EXPECT_NE(out.find("--sky"), std::string::npos) << out;
}
