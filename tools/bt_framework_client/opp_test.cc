// The object push methods against layouts written out by hand, the signals decoded from
// hand-made bodies, and the answers the access policies give to a push or pull request.
#include "opp.h"

#include <gtest/gtest.h>

#include "client_test_util.h"
#include "xfer.h"

using fwc::Bytes;
namespace opp = fwc::opp;
namespace xfer = fwc::xfer;
using fwc_test::chars_hex;
using fwc_test::hexb;
using fwc_test::text0_hex;

namespace {

TEST(OppMethods, PayloadLayouts) {
    std::string full(513, 'f');
    fwc_test::expect_encodes(
        opp::encode, opp::method_of_step,
        {
            {"opc-enable", {}, 27, "-"},
            {"opc-close", {}, 28, "-"},
            {"ops-close", {}, 29, "-"},
            // address most significant byte first, then the path and its NUL
            {"opc-push",
             {"00:1A:7D:DA:71:13", "/sdcard/photo.jpg"},
             30,
             "001a7dda7113" + text0_hex("/sdcard/photo.jpg")},
            {"opc-push",
             {"001a7dda7113", "/sdcard/my", "card.vcf"},
             30,
             "001a7dda7113" + text0_hex("/sdcard/my card.vcf")},
            {"opc-push", {"00-1a-7d-da-71-13"}, 30, "001a7dda711300"},
            {"opc-pull", {"00:11:22:33:44:55"}, 31, "001122334455"},
            {"opc-exchange", {"00:11:22:33:44:55"}, 32, "001122334455"},
            // operation, access (0 allow, 1 forbid, 2 not supported), path char[513]
            {"op-grant",
             {"push", "grant", "/sdcard/bt/card.vcf"},
             33,
             "0100" + chars_hex("/sdcard/bt/card.vcf", 513)},
            {"op-grant",
             {"push", "refuse", "/sdcard/bt/cal.vcs"},
             33,
             "0101" + chars_hex("/sdcard/bt/cal.vcs", 513)},
            {"op-grant", {"pull", "unsupported"}, 33, "0202" + chars_hex("", 513)},
            {"op-grant", {"7", "9", "/x"}, 33, "0709" + chars_hex("/x", 513)},
            {"op-grant", {"pull", "grant", full}, 33, "0200" + chars_hex(full, 513)},
            {"op-set-owner-card", {"/sdcard/bt/owner.vcf"}, 34, text0_hex("/sdcard/bt/owner.vcf")},
            {"op-set-owner-card", {}, 34, "00"},
            {"op-set-exchange-folder", {"/sdcard/bt"}, 35, text0_hex("/sdcard/bt")},
        });
    EXPECT_EQ(opp::method_of_step("op-wait"), 0);
    EXPECT_EQ(opp::method_of_step("dm-bond"), 0);
    EXPECT_EQ(std::string(opp::method_name(33)), "OP_GRANT_ACCESS");
    EXPECT_EQ(std::string(opp::method_name(36)), "?");
}

TEST(OppMethods, BadArgumentsAreRefused) {
    fwc_test::expect_refused(opp::encode, {
                                              {"opc-enable", {"1"}},
                                              {"opc-push", {}},
                                              {"opc-push", {"00:11:22:33:44", "/x"}},
                                              {"opc-pull", {}},
                                              {"opc-pull", {"00:11:22:33:44:55", "x"}},
                                              {"opc-exchange", {"nothing"}},
                                              {"op-grant", {"push"}},
                                              {"op-grant", {"send", "grant", "/x"}},
                                              {"op-grant", {"push", "allow", "/x"}},
                                              {"op-grant", {"push", "256", "/x"}},
                                              {"op-grant", {"push", "grant", std::string(514, 'a')}},
                                              {"op-set-exchange-folder", {std::string(4200, 'a')}},
                                              {"op-nothing", {}},
                                          });
}

// An access request (signal 74) as the daemon lays it out: 785 bytes.
std::string request(const std::string& name, const std::string& addr, const std::string& op_fmt,
                    const std::string& path, const std::string& size) {
    return chars_hex(name, 248) + chars_hex(addr, 18) + op_fmt + chars_hex(path, 513) + size;
}

TEST(OppSignals, DecodedLines) {
    std::string req = request("Phone", "00:1A:7D:DA:71:13", "0101", "/sdcard/bt/card.vcf", "2c010000");
    ASSERT_EQ(req.size(), 2u * 785);
    struct Case {
        uint16_t id;
        std::string body;
        std::string line;
    } cases[] = {
        {65, "-", "OPC_ENABLE(65)"},
        {66, "-", "OPC_OPEN(66)"},
        {67, "0000300000800000", "OPC_PROGRESS(67) size=3145728 bytes=32768"},
        {68, "00" + chars_hex("/sdcard/bt/peer.vcf", 513),
         "OPC_OBJECT_RECEIVED(68) status=0 path=\"/sdcard/bt/peer.vcf\""},
        {69, "03" + chars_hex("photo.jpg", 513), "OPC_OBJECT_PUSHED(69) status=3 path=\"photo.jpg\""},
        {70, "00", "OPC_CLOSE(70) status=0"},
        {71, "0000000000100000", "OPS_PROGRESS(71) size=0 bytes=4096"},
        {72, "01" + chars_hex("/sdcard/bt/card.vcf", 513),
         "OPS_OBJECT_RECEIVED(72) format=vcard21 path=\"/sdcard/bt/card.vcf\""},
        {72, "ff" + chars_hex("/sdcard/bt/photo.jpg", 513),
         "OPS_OBJECT_RECEIVED(72) format=other path=\"/sdcard/bt/photo.jpg\""},
        {73, "-", "OPS_OPEN(73)"},
        {74, req,
         "OPS_ACCESS_REQUEST(74) name=\"Phone\" addr=\"00:1A:7D:DA:71:13\" op=push format=vcard21 "
         "path=\"/sdcard/bt/card.vcf\" size=300"},
        {74, request("", "00:1A:7D:DA:71:13", "0200", "/sdcard/bt/owner.vcf", "00000000"),
         "OPS_ACCESS_REQUEST(74) name=\"\" addr=\"00:1A:7D:DA:71:13\" op=pull format=0 "
         "path=\"/sdcard/bt/owner.vcf\" size=0"},
        {74, request("A\"b\\", "00:1A:7D:DA:71:13", "0904", "/x", "ffffffff"),
         "OPS_ACCESS_REQUEST(74) name=\"A\\x22b\\x5c\" addr=\"00:1A:7D:DA:71:13\" op=9 format=ical20 "
         "path=\"/x\" "
         "size=4294967295"},
        // Cut after the path, and one byte too many.
        {74, req.substr(0, 2 * 781),
         "OPS_ACCESS_REQUEST(74) name=\"Phone\" addr=\"00:1A:7D:DA:71:13\" op=push format=vcard21 "
         "path=\"/sdcard/bt/card.vcf\" short=781"},
        {74, req + "00",
         "OPS_ACCESS_REQUEST(74) name=\"Phone\" addr=\"00:1A:7D:DA:71:13\" op=push format=vcard21 "
         "path=\"/sdcard/bt/card.vcf\" size=300 extra=1"},
        {74, chars_hex("Phone", 100), "OPS_ACCESS_REQUEST(74) short=100"},
        {75, "-", "OPS_CLOSE(75)"},
        {76, "01" + chars_hex("/sdcard/bt/c.vcf", 513),
         "OP_CREATE_VCARD(76) result=1 path=\"/sdcard/bt/c.vcf\""},
        {77, chars_hex("/sdcard/bt/owner.vcf", 513),
         "OP_OWNER_VCARD_NOT_SET(77) path=\"/sdcard/bt/owner.vcf\""},
        {77, chars_hex(std::string(513, 'o'), 513),
         "OP_OWNER_VCARD_NOT_SET(77) path=\"" + std::string(513, 'o') + "\" unterminated=path"},
        {77, text0_hex("/sdcard/bt/owner.vcf"), "OP_OWNER_VCARD_NOT_SET(77) short=21"},
        {78, "0300" + chars_hex("/sdcard/bt/cards-1.vcf", 513) + chars_hex("Ann", 30) + "2a00",
         "OP_STORE_VCARD(78) result=3 path=\"/sdcard/bt/cards-1.vcf\" contact=\"Ann\" row=42"},
        {70, "-", "OPC_CLOSE(70) short=0"},
        {73, "00", "OPS_OPEN(73) extra=1"},
    };
    for (auto& c : cases) {
        fwc::dm::Signal s;
        ASSERT_TRUE(opp::decode_signal(c.id, hexb(c.body), &s)) << c.id;
        EXPECT_EQ(opp::format_signal(s), c.line);
    }
    fwc::dm::Signal s;
    EXPECT_FALSE(opp::decode_signal(64, {}, &s));
    EXPECT_FALSE(opp::decode_signal(79, {}, &s));
    EXPECT_EQ(opp::signal_by_name("OPS_ACCESS_REQUEST"), 74);
    EXPECT_EQ(opp::signal_by_name("DTUN_SIG_OP_OWNER_VCARD_NOT_SET"), 77);
    EXPECT_EQ(opp::signal_by_name("ops-progress"), 71);
    EXPECT_EQ(opp::signal_by_name("72"), 72);
    EXPECT_EQ(opp::signal_by_name("45"), -1);
    EXPECT_EQ(opp::signal_by_name("DEVICE_FOUND"), -1);

    ASSERT_TRUE(opp::decode_signal(74, hexb(req), &s));
    std::vector<fwc::dm::Match> m;
    int64_t lim = 0;
    std::string err;
    for (auto& words : std::vector<std::vector<std::string>>{{"op=push", "format=vcard21"},
                                                             {"op=1", "format=1", "size=300"},
                                                             {"path~card.vcf"},
                                                             {"addr=00:1a:7d:da:71:13"}}) {
        ASSERT_TRUE(fwc::dm::parse_matches(words, &m, &lim, &err));
        EXPECT_TRUE(fwc::dm::matches(s, m)) << words[0];
    }
    for (auto& words : std::vector<std::vector<std::string>>{{"op=pull"}, {"size=301"}, {"format=other"}}) {
        ASSERT_TRUE(fwc::dm::parse_matches(words, &m, &lim, &err));
        EXPECT_FALSE(fwc::dm::matches(s, m)) << words[0];
    }
}

TEST(OppPolicies, AnswersToAnAccessRequest) {
    Bytes push = hexb(request("Phone", "00:1A:7D:DA:71:13", "0101", "/sdcard/bt/card.vcf", "2c010000"));
    Bytes pull = hexb(request("Phone", "00:1A:7D:DA:71:13", "0201", "/sdcard/bt/owner.vcf", "00000000"));
    struct Case {
        std::vector<std::string> words;
        const Bytes* req;
        std::string payload;
    } cases[] = {
        {{"grant"}, &push, "0100" + chars_hex("/sdcard/bt/card.vcf", 513)},
        {{"refuse"}, &push, "0101" + chars_hex("/sdcard/bt/card.vcf", 513)},
        {{"value", "2"}, &push, "0102" + chars_hex("/sdcard/bt/card.vcf", 513)},
        {{"path", "/sdcard/in/x.vcf"}, &push, "0100" + chars_hex("/sdcard/in/x.vcf", 513)},
        {{"grant"}, &pull, "0200" + chars_hex("/sdcard/bt/owner.vcf", 513)},
        {{"path", std::string(600, 'q')}, &pull, "0200" + chars_hex(std::string(513, 'q'), 513)},
    };
    for (auto& c : cases) {
        int op;
        xfer::Policy p;
        std::string err;
        ASSERT_TRUE(xfer::parse_policy(c.words, opp::op_by_name, &op, &p, &err)) << err;
        Bytes got;
        ASSERT_TRUE(opp::answer(*c.req, p, &got, &err)) << err;
        EXPECT_EQ(fwc::to_hex(got), c.payload) << c.words[0];
    }
    int op;
    xfer::Policy p;
    std::string err;
    ASSERT_TRUE(xfer::parse_policy({"op=pull", "refuse"}, opp::op_by_name, &op, &p, &err));
    EXPECT_EQ(op, 2);
    EXPECT_FALSE(xfer::parse_policy({"op=list", "refuse"}, opp::op_by_name, &op, &p, &err));
    Bytes got;
    EXPECT_FALSE(opp::answer(Bytes(780, 0), p, &got, &err));  // cut inside the path
    EXPECT_FALSE(err.empty());
}

}  // namespace
