// The HID host requests against layouts written out by hand, its events decoded from
// hand-made payloads, and the steps run by the program against a small fake HID host.
#include "hh.h"

#include <gtest/gtest.h>

#include "client_test_util.h"
#include "fake_daemon.h"

using fwc::Bytes;
using fwc_test::client;
using fwc_test::has;
namespace hh = fwc::hh;

namespace {

// Gives the encoder the plain function signature that expect_encodes and expect_refused take, so
// that one table can check the ids and payloads of these requests and another the refusals.
bool encode(const std::string& step, const std::vector<std::string>& args, uint16_t* id, Bytes* p,
            std::string* err) {
    return hh::encode(step, args, id, p, err);
}
// The ids the requests are sent with, written out from the message table.
uint16_t of_step(const std::string& step) {
    // None of these ids comes from hh::encode, so a wrong id in the encoder shows up as a mismatch
    // in the table instead of agreeing with itself.
    static const std::pair<const char*, uint16_t> ids[] = {
        {"hh-enable", 0x1156},     {"hh-disable", 0x1157},   {"hh-open", 0x1158},
        {"hh-close", 0x1159},      {"hh-vup", 0x115A},       {"hh-hid-info", 0x115B},
        {"hh-get-proto", 0x115C},  {"hh-set-proto", 0x115D}, {"hh-get-report", 0x115E},
        {"hh-set-report", 0x115F}, {"hh-send-data", 0x1160},
    };
    // A listed step still gives 0 when hh::is_request does not know it, so the table below also
    // checks the recognition of the request words. 0 is the id of no request and cannot pass for a
    // match.
    for (auto& [s, i] : ids)
        if (step == s) return hh::is_request(step) ? i : 0;
    return 0;
}

// The payloads carry these six bytes in the order they are written, 00 1a 7d da 71 13, not
// reversed as in HCI packets. The fake HID host below has the same address as its known peer.
const char* kAddr = "00:1A:7D:DA:71:13";

// Each row holds a step, its words after the connection name, the expected id and the expected
// payload in hex, with "-" for an empty one. Numbers wider than a byte go out low byte first: the
// class of device 0x2540 becomes 40 25 00 00.
TEST(HhRequests, PayloadLayouts) {
    // hh-hid-info works out the descriptor length unless a sixth word overrides it: 05010906 gives
    // 04 00, while 0501 with the word 9 announces 09 00 and still carries two bytes. Report data
    // is sent as its hex text, so 0a0b becomes the characters 30 61 30 62 and a closing 00, and an
    // empty word becomes the 00 alone.
    fwc_test::expect_encodes(encode, of_step,
                             {
                                 {"hh-enable", {}, 0x1156, "-"},
                                 {"hh-disable", {}, 0x1157, "-"},
                                 // address as written, class of device u32
                                 {"hh-open",
                                  {kAddr, "0x2540"},
                                  0x1158,
                                  "001a7dda7113"
                                  "40250000"},
                                 {"hh-close", {kAddr}, 0x1159, "001a7dda7113"},
                                 {"hh-vup", {kAddr}, 0x115A, "001a7dda7113"},
                                 // attr_mask u16, sub_class, app_id, length u16, descriptor
                                 {"hh-hid-info",
                                  {kAddr, "0x0004", "0x40", "1", "05010906"},
                                  0x115B,
                                  "001a7dda7113"
                                  "0400"
                                  "40"
                                  "01"
                                  "0400"
                                  "05010906"},
                                 // a length that disagrees with the bytes
                                 {"hh-hid-info",
                                  {kAddr, "0", "0", "0", "0501", "9"},
                                  0x115B,
                                  "001a7dda7113"
                                  "0000"
                                  "00"
                                  "00"
                                  "0900"
                                  "0501"},
                                 {"hh-hid-info",
                                  {kAddr, "0", "0x80", "3", "fill:3:0xAB"},
                                  0x115B,
                                  "001a7dda7113"
                                  "0000"
                                  "80"
                                  "03"
                                  "0300"
                                  "ababab"},
                                 {"hh-get-proto", {kAddr}, 0x115C, "001a7dda7113"},
                                 {"hh-set-proto",
                                  {kAddr, "boot"},
                                  0x115D,
                                  "001a7dda7113"
                                  "01"},
                                 {"hh-set-proto",
                                  {kAddr, "report"},
                                  0x115D,
                                  "001a7dda7113"
                                  "00"},
                                 {"hh-set-proto",
                                  {kAddr, "2"},
                                  0x115D,
                                  "001a7dda7113"
                                  "02"},  // sent, for the refusal
                                 // type, id, buffer size u16
                                 {"hh-get-report",
                                  {kAddr, "1", "2", "0x0100"},
                                  0x115E,
                                  "001a7dda7113"
                                  "01"
                                  "02"
                                  "0001"},
                                 // type, three unused bytes, the text "0a0b" and its NUL
                                 {"hh-set-report",
                                  {kAddr, "2", "0a0b"},
                                  0x115F,
                                  "001a7dda7113"
                                  "02"
                                  "000000"
                                  "3061306200"},
                                 {"hh-send-data",
                                  {kAddr, "2", "a1"},
                                  0x1160,
                                  "001a7dda7113"
                                  "02"
                                  "000000"
                                  "613100"},
                                 {"hh-send-data",
                                  {kAddr, "2", ""},
                                  0x1160,
                                  "001a7dda7113"
                                  "02"
                                  "000000"
                                  "00"},
                             });
    // a 1021-byte descriptor is easy to ask for
    uint16_t id;
    Bytes p;
    std::string err;
    ASSERT_TRUE(hh::encode("hh-hid-info", {kAddr, "0", "0x40", "0", "fill:1021"}, &id, &p, &err)) << err;
    // Twelve bytes come before the descriptor: address 6, attribute mask 2, sub-class 1,
    // application id 1 and length 2. The length sits at offsets 10 and 11, and 1021 is 0x3FD,
    // hence FD and then 03.
    ASSERT_EQ(p.size(), 12u + 1021u);
    EXPECT_EQ(p[10], 0xFD);
    EXPECT_EQ(p[11], 0x03);
    // Several refusals lie just past what a field can hold: 0x100000000 for four bytes, 65536 for
    // two, 256 for one. fill:70000 would not fit the two-byte descriptor length. The others have a
    // word too many or too few, a short address, a character that is no hex digit or an unknown
    // name.
    fwc_test::expect_refused(encode, {
                                         {"hh-enable", {"1"}},
                                         {"hh-open", {kAddr}},
                                         {"hh-open", {"00:11", "0"}},
                                         {"hh-open", {kAddr, "0x100000000"}},
                                         {"hh-close", {}},
                                         {"hh-set-proto", {kAddr, "256"}},
                                         {"hh-set-proto", {kAddr, "sideways"}},
                                         {"hh-get-report", {kAddr, "1", "2"}},
                                         {"hh-get-report", {kAddr, "1", "2", "65536"}},
                                         {"hh-hid-info", {kAddr, "0", "0", "0", "0g"}},
                                         {"hh-hid-info", {kAddr, "0", "0", "0", "fill:70000"}},
                                         {"hh-hid-info", {kAddr, "0", "0", "0", "01", "65536"}},
                                         {"hh-set-report", {kAddr, "2"}},
                                         {"hh-set-report", {kAddr, "256", "00"}},
                                         {"hh-nothing", {}},
                                     });
}

Bytes hexb(const std::string& s) {
    return fwc_test::hexb(s);
}

// The 14-byte record is the address (6), four reserved bytes, the status (2, low byte first) and
// two more reserved bytes, so 21 04 prints as 0x421. In the DISABLE_EVT row one reserved byte on
// each side of the status is 01, giving reserved=2, and a fifteenth byte gives extra=1.
TEST(HhEvents, DecodedLines) {
    // short holds the number of bytes that came, not how many are missing: an address and two more
    // bytes print short=8, and the status, which did not fit, is left out. For HID_INFO_EVT the
    // announced length decides: dscp_len=3 with two descriptor bytes is short at 14 bytes, while
    // dscp_len=1 with two leaves one extra.
    struct Case {
        uint16_t id;
        std::string payload;
        std::string line;
    } cases[] = {
        {0x11E0,
         "000000000000"
         "00000000"
         "0000"
         "0000",
         "ENABLE_EVT(0x11E0) addr=00:00:00:00:00:00 status=0x0"},
        {0x11E2,
         "001a7dda7113"
         "00000000"
         "2104"
         "0000",
         "OPEN_EVT(0x11E2) addr=00:1A:7D:DA:71:13 status=0x421"},
        {0x11E3,
         "001a7dda7113"
         "00000000"
         "2000"
         "0000",
         "CLOSE_EVT(0x11E3) addr=00:1A:7D:DA:71:13 status=0x20"},
        {0x11E4,
         "001a7dda7113"
         "00000000"
         "0000"
         "0000",
         "VUP_EVT(0x11E4) addr=00:1A:7D:DA:71:13 status=0x0"},
        {0x11E1,
         "001a7dda7113"
         "01000000"
         "0000"
         "0100"
         "ff",
         "DISABLE_EVT(0x11E1) addr=00:1A:7D:DA:71:13 status=0x0 reserved=2 extra=1"},
        {0x11E2,
         "001a7dda7113"
         "0000",
         "OPEN_EVT(0x11E2) addr=00:1A:7D:DA:71:13 short=8"},
        {0x11E2, "0011", "OPEN_EVT(0x11E2) short=2"},
        {0x11E5,
         "001a7dda7113"
         "0400"
         "40"
         "01"
         "0400"
         "05010906",
         "HID_INFO_EVT(0x11E5) addr=00:1A:7D:DA:71:13 attr_mask=0x4 sub_class=0x40 app_id=1 dscp_len=4 "
         "dscp=05010906"},
        {0x11E5,
         "001a7dda7113"
         "0000"
         "00"
         "00"
         "0000",
         "HID_INFO_EVT(0x11E5) addr=00:1A:7D:DA:71:13 attr_mask=0x0 sub_class=0x0 app_id=0 dscp_len=0 "
         "dscp=-"},
        {0x11E5,
         "001a7dda7113"
         "0000"
         "00"
         "00"
         "0300"
         "0501",
         "HID_INFO_EVT(0x11E5) addr=00:1A:7D:DA:71:13 attr_mask=0x0 sub_class=0x0 app_id=0 dscp_len=3 "
         "dscp=0501 "
         "short=14"},
        {0x11E5,
         "001a7dda7113"
         "0000"
         "00"
         "00"
         "0100"
         "05"
         "01",
         "HID_INFO_EVT(0x11E5) addr=00:1A:7D:DA:71:13 attr_mask=0x0 sub_class=0x0 app_id=0 dscp_len=1 "
         "dscp=05 "
         "extra=1"},
    };
    for (auto& c : cases) {
        fwc::dm::Signal s;
        // decode has to return true for the short and overlong rows too: a bad layout is told
        // through fields, and false is for ids that are no event.
        ASSERT_TRUE(hh::decode(c.id, hexb(c.payload), &s)) << c.line;
        EXPECT_EQ(hh::format(s), c.line);
    }
    fwc::dm::Signal s;
    // 0x11E6 follows directly after the last event id and 0x1158 is the open request, so neither a
    // neighbour nor a request of the same subsystem may pass as an event.
    EXPECT_FALSE(hh::decode(0x11E6, {}, &s));
    EXPECT_FALSE(hh::decode(0x1158, {}, &s));
    // A name is taken with or without its prefix, or as a number, but the number has to be an
    // event's id: 0x1158 gives -1.
    EXPECT_EQ(hh::event_by_name("VMKIF_HH_OPEN_EVT"), 0x11E2);
    EXPECT_EQ(hh::event_by_name("HID_INFO_EVT"), 0x11E5);
    EXPECT_EQ(hh::event_by_name("0x11E3"), 0x11E3);
    EXPECT_EQ(hh::event_by_name("0x1158"), -1);
    // statuses match by value in either form
    ASSERT_TRUE(hh::decode(0x11E2, hexb("001a7dda71130000000021040000"), &s));
    // 0x421 is 4 * 256 + 33 = 1057, so both spellings match the one status. The address also
    // matches in lower case although it is printed in upper case.
    std::vector<fwc::dm::Match> m = {{"status", '=', "1057"}};
    EXPECT_TRUE(fwc::dm::matches(s, m));
    m = {{"status", '=', "0x421"}, {"addr", '=', "00:1a:7d:da:71:13"}};
    EXPECT_TRUE(fwc::dm::matches(s, m));
    m = {{"status", '=', "0"}};
    EXPECT_FALSE(fwc::dm::matches(s, m));
}

// A fake HID host: enable answers ENABLE_EVT; an open of the known peer answers OPEN_EVT 0
// and its descriptor, any other OPEN_EVT 0x421; a close of another address CLOSE_EVT 0x20.
void answer_hh(fwc_test::FakeDaemon& d, int fd, uint16_t id, uint16_t sub, const Bytes& pl) {
    // Registration is answered on sub 1 with a two-byte result: 0 for the HID host and 7 for
    // another subsystem. This has to come before the check on sub below, or the refused
    // registration would get no answer at all.
    if (id == 0x1001) {
        d.send(fd, 0x1002, 1, {uint8_t(sub == hh::kSubHh ? 0 : 7), 0});
        return;
    }
    if (sub != hh::kSubHh) return;
    const Bytes peer = hexb("001a7dda7113");
    // Builds the 14-byte event record: the address, zeros up to offset 10, the status low byte
    // first and two zero bytes. For status 0x421 the bytes at 10 and 11 are 21 04.
    auto rec = [&](uint16_t ev, const Bytes& addr, uint16_t status) {
        Bytes p = addr;
        p.resize(10, 0);
        p.push_back(uint8_t(status));
        p.push_back(uint8_t(status >> 8));
        p.push_back(0);
        p.push_back(0);
        d.send(fd, ev, hh::kSubHh, p);
    };
    if (id == 0x1156) rec(0x11E0, Bytes(6, 0), 0);
    // An open is an address and a four-byte class of device, ten bytes in all. Another length gets
    // no event, so a wrongly built request shows up as a wait that runs out.
    if (id == 0x1158 && pl.size() == 10) {
        Bytes addr(pl.begin(), pl.begin() + 6);
        bool known = addr == peer;
        rec(0x11E2, addr, known ? 0 : 0x421);
        if (known)
            d.send(fd, 0x11E5, hh::kSubHh,
                   hexb("001a7dda7113"
                        "0400"
                        "40"
                        "01"
                        "0400"
                        "05010906"));
    }
    if (id == 0x1159 && pl.size() == 6)
        rec(0x11E3, Bytes(pl.begin(), pl.end()), Bytes(pl) == peer ? 0 : 0x20);
}

TEST(FrameworkClientHh, StepsReachTheDaemonAndEventsAreMatched) {
    fwc_test::proc_root();
    fwc_test::FakeDaemon d(answer_hh);
    ASSERT_TRUE(d.listening());
    // The second open goes to an address the fake does not know, so its OPEN_EVT carries 0x421 and
    // no descriptor follows. The final hh-no can pass only if the wait before it took the one
    // CLOSE_EVT.
    auto r =
        client({"connect h", "register h HH", "hh-enable h", "hh-wait h ENABLE_EVT status=0",
                std::string("hh-open h ") + kAddr + " 0x2540", "hh-wait h VMKIF_HH_OPEN_EVT status=0",
                "hh-wait h HID_INFO_EVT dscp=05010906 sub_class=0x40",
                std::string("hh-set-report h ") + kAddr + " 2 0a0b", "hh-open h 00:11:22:33:44:55 0x2540",
                "hh-wait h OPEN_EVT status=0x421 addr=00:11:22:33:44:55", "hh-close h 00:11:22:33:44:55",
                "hh-wait h CLOSE_EVT status=0x20", "hh-no h CLOSE_EVT 200"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "h: hh 0x1158 hh-open payload=001a7dda711340250000")) << r.out;
    EXPECT_TRUE(has(r.out, "h:   hh OPEN_EVT(0x11E2) addr=00:1A:7D:DA:71:13 status=0x0")) << r.out;
    EXPECT_TRUE(
        has(r.out,
            "h:   hh HID_INFO_EVT(0x11E5) addr=00:1A:7D:DA:71:13 attr_mask=0x4 sub_class=0x40 app_id=1 "
            "dscp_len=4 dscp=05010906"))
        << r.out;
    EXPECT_TRUE(has(r.out, "h:   hh OPEN_EVT(0x11E2) addr=00:11:22:33:44:55 status=0x421")) << r.out;
    EXPECT_TRUE(has(r.out, "h: no CLOSE_EVT, as expected")) << r.out;
    // hh-set-report gets no event, so only the fake's own list can prove that it arrived. Six
    // frames are due: register, enable, open, set-report, the second open and close. That puts
    // enable at index 1 and set-report at index 3.
    ASSERT_TRUE(e2e::wait_until([&] { return d.seen().size() >= 6; }, std::chrono::seconds(3)));
    auto s = d.seen();
    EXPECT_EQ(s[1], "1156 sub 12 -");
    EXPECT_EQ(s[3],
              "115F sub 12 001a7dda711302000000"
              "3061306200");

    // A wait that is not met fails naming the event; a bad word fails before sending.
    r = client({"connect h", "register h HH", "hh-enable h", "hh-wait h OPEN_EVT timeout=300"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "no HID host event OPEN_EVT")) << r.out;
    // ENABLE_EVT answers the step just before, so the negated wait has to fail when it finds the
    // event.
    r = client({"connect h", "register h HH", "hh-enable h", "hh-no h ENABLE_EVT 1000"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "the event arrived")) << r.out;
    // The short address is refused while encoding. The echo after it must not run, which shows
    // that the program stops at the first failed step.
    r = client({"connect h", "register h HH", "hh-open h 00:11 0", "echo never"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "bad address 00:11")) << r.out;
    EXPECT_FALSE(has(r.out, "never")) << r.out;
}

}  // namespace
