// The card exchange requests against layouts written out by hand, its events decoded from
// hand-made payloads, and the program against a fake daemon.
#include "tappet.h"

#include <gtest/gtest.h>

#include "client_test_util.h"
#include "fake_daemon.h"
#include "msgset.h"

using fwc::Bytes;
namespace tappet = fwc::tappet;
using fwc_test::chars_hex;
using fwc_test::hexb;
using fwc_test::text0_hex;

namespace {

// Counts bytes, not digits: zeros(8) gives the 16 hex digits that fill the two 4-byte counters of
// a status event.
std::string zeros(size_t n) {
    return std::string(2 * n, '0');
}

// Each row holds a step, its words, the expected request id and the expected payload in hex, "-"
// meaning no payload. tappet-send appears twice because its path is optional: with one, the
// terminating NUL belongs to the payload; without one, the payload is empty.
TEST(TappetRequests, PayloadLayouts) {
    fwc_test::expect_encodes(tappet::encode, tappet::command_of_step,
                             {
                                 {"tappet-enable", {}, 0x11AD, "-"},
                                 {"tappet-disable", {}, 0x11AE, "-"},
                                 {"tappet-send", {"/sdcard/me.vcf"}, 0x11AF, text0_hex("/sdcard/me.vcf")},
                                 {"tappet-send", {}, 0x11AF, "-"},
                             });
    // Waiting is a step of the client alone, so it must map to 0 and not to a request id.
    EXPECT_EQ(tappet::command_of_step("tappet-wait"), 0);
    // Three ways to be refused: a word after a step that takes none, a second path after
    // tappet-send, and a step name that has no request.
    fwc_test::expect_refused(tappet::encode,
                             {{"tappet-enable", {"x"}}, {"tappet-send", {"/a", "/b"}}, {"tappet-open", {}}});
}

// Every case goes through decode and then msgset::format, so one expected line checks the event's
// name, the order of its fields, the quoting and the notes at the end.
TEST(TappetEvents, Decoded) {
    struct Case {
        uint16_t id;
        std::string payload;
        std::string want;
    };
    // The prefix has 18 characters, and 18 + 237 = 255. With its NUL the path fills the 256-byte
    // field exactly, so this is the longest one that must not be reported as unterminated.
    const std::string long_path = "/sdcard/bluetooth/" + std::string(237, 'p');  // 255 characters
    // Expected lengths: CONNECTED_EVT has 6 + 248 = 254 bytes. TXRX_STATUS_EVT starts with two
    // little-endian counters and the kind, 9 bytes ("00040000" is 0x400 = 1024); kinds 0, 1 and 3
    // go on for 257 bytes to 266, kinds 2, 4 and 5 for 2 bytes to 11. A wrong length still yields
    // the fields that are there, plus bad_len. In the nonzero=2 case the two bytes are the 01 at
    // the start and the ff at the end.
    const Case cases[] = {
        {0x1221, "-", "SEARCH_STARTED_EVT(0x1221)"},
        {0x1223, "-", "FINISHED_EVT(0x1223)"},
        {0x1223, "00", "FINISHED_EVT(0x1223) bad_len=1"},
        {0x1222, "001122334455" + chars_hex("Phone B", 248),
         "CONNECTED_EVT(0x1222) addr=00:11:22:33:44:55 name=\"Phone B\""},
        {0x1222, "001122334455" + chars_hex("Ph", 10),
         "CONNECTED_EVT(0x1222) addr=00:11:22:33:44:55 name=\"Ph\" bad_len=16"},
        {0x1222, "001122334455" + std::string(2 * 248, '6'),
         "CONNECTED_EVT(0x1222) addr=00:11:22:33:44:55 name=\"" + std::string(248, 'f') +
             "\" unterminated=\"name\""},
        // bytes transferred, object size, kind
        {0x1224,
         "00040000"
         "00100000"
         "00" +
             zeros(257),
         "TXRX_STATUS_EVT(0x1224) kind=0 what=\"tx_progress\" bytes=1024 size=4096"},
        {0x1224,
         "00040000"
         "00100000"
         "01" +
             zeros(257),
         "TXRX_STATUS_EVT(0x1224) kind=1 what=\"rx_progress\" bytes=1024 size=4096"},
        {0x1224,
         zeros(8) + "02"
                    "00"
                    "00",
         "TXRX_STATUS_EVT(0x1224) kind=2 what=\"pushed\" status=0 result=\"sent\""},
        {0x1224,
         zeros(8) + "02"
                    "03"
                    "00",
         "TXRX_STATUS_EVT(0x1224) kind=2 what=\"pushed\" status=3 result=\"no_permission\""},
        {0x1224,
         zeros(8) + "02"
                    "05"
                    "00",
         "TXRX_STATUS_EVT(0x1224) kind=2 what=\"pushed\" status=5 result=\"failed\""},
        // first byte of the name, then the full path in 256 bytes
        {0x1224,
         zeros(8) +
             "03"
             "63" +
             chars_hex("/sdcard/bluetooth/card.vcf", 256),
         "TXRX_STATUS_EVT(0x1224) kind=3 what=\"received\" first=\"c\" path=\"/sdcard/bluetooth/card.vcf\""},
        {0x1224,
         zeros(8) +
             "03"
             "70" +
             chars_hex(long_path, 256),
         "TXRX_STATUS_EVT(0x1224) kind=3 what=\"received\" first=\"p\" path=\"" + long_path + "\""},
        {0x1224,
         zeros(8) +
             "03"
             "70" +
             std::string(2 * 256, '7'),
         "TXRX_STATUS_EVT(0x1224) kind=3 what=\"received\" first=\"p\" path=\"" + std::string(256, 'w') +
             "\" unterminated=\"path\""},
        {0x1224,
         zeros(8) + "04"
                    "06"
                    "00",
         "TXRX_STATUS_EVT(0x1224) kind=4 what=\"tx_moved\" controller=6 mode=\"AMP\""},
        {0x1224,
         zeros(8) + "05"
                    "00"
                    "00",
         "TXRX_STATUS_EVT(0x1224) kind=5 what=\"rx_moved\" controller=0 mode=\"BT\""},
        // unused bytes that are not 0, and lengths that do not fit the kind
        {0x1224,
         "01" + zeros(7) +
             "02"
             "00"
             "ff",
         "TXRX_STATUS_EVT(0x1224) kind=2 what=\"pushed\" status=0 result=\"sent\" nonzero=2"},
        {0x1224,
         zeros(8) +
             "02"
             "00" +
             zeros(256),
         "TXRX_STATUS_EVT(0x1224) kind=2 what=\"pushed\" status=0 result=\"sent\" bad_len=266"},
        {0x1224,
         "00040000"
         "00100000"
         "00",
         "TXRX_STATUS_EVT(0x1224) kind=0 what=\"tx_progress\" bytes=1024 size=4096 bad_len=9"},
        {0x1224,
         zeros(8) + "09"
                    "00"
                    "00",
         "TXRX_STATUS_EVT(0x1224) kind=9 what=\"unknown\" bad_len=11"},
    };
    // A payload can run to 532 hex digits, so a failure shows just the first 40, enough to tell
    // the cases apart by their header.
    for (auto& c : cases) {
        fwc::dm::Signal s;
        ASSERT_TRUE(tappet::decode(c.id, hexb(c.payload), &s)) << c.payload.substr(0, 40);
        EXPECT_EQ(fwc::msgset::format(s), c.want) << c.payload.substr(0, 40);
    }
    // One past the last event id must be refused, not decoded as an unknown event.
    fwc::dm::Signal s;
    EXPECT_FALSE(tappet::decode(0x1225, {}, &s));
    // A name works with or without its prefix, and a number works only if it is the id of an
    // event: 0x11B5 parses but belongs to none, so it gives -1.
    EXPECT_EQ(tappet::event_by_name("VMKIF_TAPPET_TXRX_STATUS_EVT"), 0x1224);
    EXPECT_EQ(tappet::event_by_name("FINISHED_EVT"), 0x1223);
    EXPECT_EQ(tappet::event_by_name("0x1221"), 0x1221);
    EXPECT_EQ(tappet::event_by_name("0x11B5"), -1);
}

// Plays the daemon for the client run below. It gets every frame the client sends and answers at
// once on the same connection, so the order of the sends here is the order in which the client
// queues the events.
void answer_tappet(fwc_test::FakeDaemon& d, int fd, uint16_t id, uint16_t sub, const Bytes& pl) {
    // The registration is answered on subsystem 1 whatever was asked for. Its first byte is 0 for
    // subsystem 21 and 7 for any other.
    if (id == 0x1001) d.send(fd, 0x1002, 1, {uint8_t(sub == 21 ? 0 : 7), 0});
    if (sub != 21) return;
    // Both events follow the enable request directly, so the script can wait for a connection
    // without a step that causes one.
    if (id == 0x11AD) {
        d.send(fd, 0x1221, 21, {});
        d.send(fd, 0x1222, 21, hexb("001122334455" + chars_hex("Phone B", 248)));
    } else if (id == 0x11AF && !pl.empty()) {
        // the peer's card arrives, then our push ends
        std::string name = "card.vcf";
        // Kind 3: two unused counters, the kind, 0x63 for the "c" that starts card.vcf, then the
        // path padded to 256 bytes.
        d.send(fd, 0x1224, 21,
               hexb(zeros(8) +
                    "03"
                    "63" +
                    chars_hex("/sdcard/bluetooth/" + name, 256)));
        // Kind 2 with status 0, sent after the received card although the script waits for it
        // first.
        d.send(fd, 0x1224, 21,
               hexb(zeros(8) + "02"
                               "00"
                               "00"));
    } else if (id == 0x11AE) {
        // Sent for the disable request alone, which lets the script check that FINISHED_EVT is
        // absent before it disables.
        d.send(fd, 0x1223, 21, {});
    }
}

using fwc_test::client;
using fwc_test::has;

// Runs a whole session through the program. The wait for kind=2 comes before the one for kind=3,
// the reverse of their arrival, so a wait must pass over an event that doesn't match and leave it
// for a later step.
TEST(FrameworkClientTappet, StepsReachTheServerAndEventsAreMatched) {
    fwc_test::proc_root();
    fwc_test::FakeDaemon d(answer_tappet);
    ASSERT_TRUE(d.listening());
    auto r = client({"connect t", "register t TAPPET", "tappet-enable t", "tappet-wait t SEARCH_STARTED_EVT",
                     "tappet-wait t CONNECTED_EVT addr=00:11:22:33:44:55 name=Phone B",
                     "tappet-send t /sdcard/me.vcf", "tappet-wait t TXRX_STATUS_EVT kind=2 status=0",
                     "tappet-wait t VMKIF_TAPPET_TXRX_STATUS_EVT kind=3 path=/sdcard/bluetooth/card.vcf",
                     "tappet-no t FINISHED_EVT 100", "tappet-disable t", "tappet-wait t FINISHED_EVT"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "t:   tappet SEARCH_STARTED_EVT(0x1221)")) << r.out;
    EXPECT_TRUE(has(r.out,
                    "t:   tappet TXRX_STATUS_EVT(0x1224) kind=3 what=\"received\" first=\"c\" "
                    "path=\"/sdcard/bluetooth/card.vcf\""))
        << r.out;
    EXPECT_TRUE(has(r.out, "t: tappet 0x11AF tappet-send payload=" + text0_hex("/sdcard/me.vcf"))) << r.out;
    EXPECT_TRUE(has(r.out, "t: no FINISHED_EVT, as expected")) << r.out;
    // The client may be done before the fake daemon has noted its last frame, so wait for all
    // four: register, enable, send, disable. The send is s[2]; its payload was checked above in
    // the program's output.
    ASSERT_TRUE(e2e::wait_until([&] { return d.seen().size() >= 4; }, std::chrono::seconds(3)));
    auto s = d.seen();
    EXPECT_EQ(s[0], "1001 sub 21 -");
    EXPECT_EQ(s[1], "11AD sub 21 -");
    EXPECT_EQ(s[3], "11AE sub 21 -");

    // Nothing is disabled here, so FINISHED_EVT never comes and the 200 ms run out: the program
    // must exit with 1.
    r = client(
        {"connect t", "register t TAPPET", "tappet-enable t", "tappet-wait t FINISHED_EVT timeout=200"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "no card exchange event FINISHED_EVT")) << r.out;
    // A name that is no event must be reported as unknown, not as an event that failed to arrive.
    r = client({"connect t", "register t TAPPET", "tappet-wait t FOUND_EVT"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "unknown card exchange event FOUND_EVT")) << r.out;
}

}  // namespace
