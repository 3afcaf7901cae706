// The file transfer server's commands against layouts written out by hand, its events
// decoded from hand-made payloads, and the access policies and the answers they give.
#include "ftps.h"

#include <gtest/gtest.h>

#include "client_test_util.h"
#include "xfer.h"

using fwc::Bytes;
namespace ftps = fwc::ftps;
namespace xfer = fwc::xfer;
using fwc_test::chars_hex;
using fwc_test::hexb;
using fwc_test::text0_hex;

namespace {

// n zero bytes, as hex.
std::string zeros(size_t n) {
    return std::string(2 * n, '0');
}

TEST(FtpsCommands, PayloadLayouts) {
    fwc_test::expect_encodes(
        ftps::encode, ftps::command_of_step,
        {
            {"ftps-enable", {}, 0x1143, "-"},
            {"ftps-disable", {}, 0x1144, "-"},
            {"ftps-close", {}, 0x1145, "-"},
            {"ftps-auth-rsp", {}, 0x1146, "-"},
            // operation at 0, access at 1, zero to 43, the path and its NUL from 44
            {"ftps-access",
             {"put", "grant", "/sdcard/a.txt"},
             0x1147,
             "0101" + zeros(42) + text0_hex("/sdcard/a.txt")},
            {"ftps-access", {"list", "refuse", "/sdcard"}, 0x1147, "0000" + zeros(42) + text0_hex("/sdcard")},
            {"ftps-access",
             {"2", "2", "/sdcard/my", "file"},
             0x1147,
             "0202" + zeros(42) + text0_hex("/sdcard/my file")},
            {"ftps-access", {"perms", "0x7f"}, 0x1147, "097f" + zeros(42) + "00"},
            {"ftps-access", {"MKDIR", "1", "/x"}, 0x1147, "0601" + zeros(42) + text0_hex("/x")},
            {"ftps-access", {"200", "grant", "/x"}, 0x1147, "c801" + zeros(42) + text0_hex("/x")},
        });
    EXPECT_EQ(ftps::command_of_step("ftps-wait"), 0);
    EXPECT_EQ(ftps::command_of_step("fm-enable"), 0);
}

TEST(FtpsCommands, BadArgumentsAreRefused) {
    fwc_test::expect_refused(ftps::encode, {
                                               {"ftps-enable", {"1"}},
                                               {"ftps-access", {}},
                                               {"ftps-access", {"put"}},
                                               {"ftps-access", {"upload", "grant", "/x"}},
                                               {"ftps-access", {"256", "grant", "/x"}},
                                               {"ftps-access", {"put", "allow", "/x"}},
                                               {"ftps-access", {"put", "256", "/x"}},
                                               {"ftps-access", {"put", "grant", std::string(4100, 'a')}},
                                               {"ftps-nothing", {}},
                                           });
}

// An access event as the daemon lays it out.
std::string access_evt(const std::string& op, const std::string& len, const std::string& name,
                       const std::string& path) {
    return op + "00" + len + "001a7dda7113" + chars_hex(name, 32) + text0_hex(path);
}

TEST(FtpsEvents, DecodedLines) {
    std::string put_path(549, 'p');
    struct Case {
        uint16_t id;
        std::string payload;
        std::string line;
    } cases[] = {
        {0x11CA, "-", "ENABLE_EVT(0x11CA)"},
        {0x11CB, "-", "DISABLE_EVT(0x11CB)"},
        {0x11CC, "001a7dda7113", "OPEN_EVT(0x11CC) addr=00:1A:7D:DA:71:13"},
        {0x11CD, "-", "CLOSE_EVT(0x11CD)"},
        {0x11CF, access_evt("01", "00100000", "Phone", "/sdcard/a.txt"),
         "ACCESS_EVT(0x11CF) op=put length=4096 addr=00:1A:7D:DA:71:13 name=\"Phone\" "
         "path=\"/sdcard/a.txt\""},
        {0x11CF, access_evt("00", "00000000", "", "/sdcard"),
         "ACCESS_EVT(0x11CF) op=list length=0 addr=00:1A:7D:DA:71:13 name=\"\" path=\"/sdcard\""},
        // A name that fills its 32 bytes, an operation without a name, a stray byte at 1.
        {0x11CF,
         "0c07" + std::string("ffffffff") + "001a7dda7113" + chars_hex(std::string(32, 'N'), 32) +
             text0_hex("/d"),
         "ACCESS_EVT(0x11CF) op=12 length=4294967295 addr=00:1A:7D:DA:71:13 name=\"" + std::string(32, 'N') +
             "\" path=\"/d\" nonzero=1 unterminated=name"},
        // The path without its NUL, and bytes after it.
        {0x11CF, access_evt("02", "00000000", "x", "/a").substr(0, 2 * 46),
         "ACCESS_EVT(0x11CF) op=get length=0 addr=00:1A:7D:DA:71:13 name=\"x\" path=\"/a\" "
         "unterminated=path"},
        {0x11CF, access_evt("02", "00000000", "x", "/a") + "0000",
         "ACCESS_EVT(0x11CF) op=get length=0 addr=00:1A:7D:DA:71:13 name=\"x\" path=\"/a\" extra=2"},
        {0x11CF, "0300" + std::string("05000000") + "001a7d",
         "ACCESS_EVT(0x11CF) op=delete length=5 short=9"},
        {0x11CF,
         "0100" + std::string("05000000") + "001a7dda7113" + chars_hex(std::string(32, 'n'), 32) + "2f78",
         "ACCESS_EVT(0x11CF) op=put length=5 addr=00:1A:7D:DA:71:13 name=\"" + std::string(32, 'n') +
             "\" path=\"/x\" unterminated=name,path"},
        {0x11D0, "ffffffff00800000", "FILE_TRANSFER_IN_PRGS_CMPL_EVT(0x11D0) length=none total=32768"},
        {0x11D0, "0000400000800000", "FILE_TRANSFER_IN_PRGS_CMPL_EVT(0x11D0) length=4194304 total=32768"},
        {0x11D1, chars_hex("/sdcard/a.txt", 550) + "0000",
         "OPER_PUT_CMPL_EVT(0x11D1) path=\"/sdcard/a.txt\" status=0"},
        {0x11D2, chars_hex("/sdcard/b", 550) + "0100",
         "OPER_GET_CMPL_EVT(0x11D2) path=\"/sdcard/b\" status=1"},
        {0x11D3, chars_hex("/sdcard/c", 550) + "0000",
         "OPER_DEL_CMPL_EVT(0x11D3) path=\"/sdcard/c\" status=0"},
        {0x11D1, chars_hex(put_path, 550) + "00",
         "OPER_PUT_CMPL_EVT(0x11D1) path=\"" + put_path + "\" status=0 short=551"},
        {0x11D1, chars_hex("/a", 550) + "0002", "OPER_PUT_CMPL_EVT(0x11D1) path=\"/a\" status=0 nonzero=551"},
        {0x11D1, chars_hex("/a", 100), "OPER_PUT_CMPL_EVT(0x11D1) short=100"},
        {0x11CA, "00", "ENABLE_EVT(0x11CA) extra=1"},
        {0x11CC, "0011", "OPEN_EVT(0x11CC) short=2"},
    };
    for (auto& c : cases) {
        fwc::dm::Signal s;
        ASSERT_TRUE(ftps::decode(c.id, hexb(c.payload), &s)) << std::hex << c.id;
        EXPECT_EQ(ftps::format(s), c.line);
    }
    fwc::dm::Signal s;
    EXPECT_FALSE(ftps::decode(0x1143, {}, &s));  // a command, not an event
    EXPECT_FALSE(ftps::decode(0x110A, {}, &s));
    EXPECT_EQ(ftps::event_by_name("ACCESS_EVT"), 0x11CF);
    EXPECT_EQ(ftps::event_by_name("access"), 0x11CF);
    EXPECT_EQ(ftps::event_by_name("VMKIF_FTPS_OPER_PUT_CMPL_EVT"), 0x11D1);
    EXPECT_EQ(ftps::event_by_name("progress"), 0x11D0);
    EXPECT_EQ(ftps::event_by_name("0x11d3"), 0x11D3);
    EXPECT_EQ(ftps::event_by_name("0x1143"), -1);
    EXPECT_EQ(ftps::event_by_name("ACCESS_RSP"), -1);

    // Operations and lengths match by name or by value; texts as the device manager's.
    ASSERT_TRUE(ftps::decode(0x11CF, hexb(access_evt("01", "ffffffff", "My Phone", "/sdcard/a b")), &s));
    std::vector<fwc::dm::Match> m;
    int64_t lim = 0;
    std::string err;
    for (auto& words : std::vector<std::vector<std::string>>{{"op=put"},
                                                             {"op=1"},
                                                             {"op=PUT", "length=0xffffffff"},
                                                             {"path=/sdcard/a", "b"},
                                                             {"name~phone"}}) {
        ASSERT_TRUE(fwc::dm::parse_matches(words, &m, &lim, &err));
        EXPECT_TRUE(fwc::dm::matches(s, m)) << words[0];
    }
    for (auto& words :
         std::vector<std::vector<std::string>>{{"op=get"}, {"op=2"}, {"path=/sdcard/a"}, {"size=1"}}) {
        ASSERT_TRUE(fwc::dm::parse_matches(words, &m, &lim, &err));
        EXPECT_FALSE(fwc::dm::matches(s, m)) << words[0];
    }
    ASSERT_TRUE(ftps::decode(0x11D0, hexb("ffffffff00010000"), &s));
    ASSERT_TRUE(fwc::dm::parse_matches({"length=none", "total=256"}, &m, &lim, &err));
    EXPECT_TRUE(fwc::dm::matches(s, m));
}

TEST(FtpsPolicies, AnswersToAnAccessEvent) {
    Bytes ev = hexb(access_evt("01", "05000000", "Phone", "/sdcard/a.txt"));
    struct Case {
        std::vector<std::string> words;
        int op;
        std::string payload;  // the ACCESS_RSP payload, "" for no answer
    } cases[] = {
        {{"grant"}, -1, "0101" + zeros(42) + text0_hex("/sdcard/a.txt")},
        {{"refuse"}, -1, "0100" + zeros(42) + text0_hex("/sdcard/a.txt")},
        {{"value", "2"}, -1, "0102" + zeros(42) + text0_hex("/sdcard/a.txt")},
        {{"op=put", "path", "/sdcard/other", "name"},
         1,
         "0101" + zeros(42) + text0_hex("/sdcard/other name")},
        {{"op=1", "never"}, 1, ""},
    };
    for (auto& c : cases) {
        int op = 7;
        xfer::Policy p;
        std::string err;
        ASSERT_TRUE(xfer::parse_policy(c.words, ftps::op_by_name, &op, &p, &err)) << c.words[0] << err;
        EXPECT_EQ(op, c.op);
        xfer::Policies ps;
        ps.set(op, p);
        const xfer::Policy* f = ps.find(1);
        if (c.payload.empty()) {
            EXPECT_EQ(f, nullptr);
            continue;
        }
        ASSERT_NE(f, nullptr);
        Bytes rsp;
        ASSERT_TRUE(ftps::answer(ev, *f, &rsp, &err)) << err;
        EXPECT_EQ(fwc::to_hex(rsp), c.payload) << c.words[0];
    }
    // A listing answer keeps the listing's operation and folder.
    Bytes rsp;
    std::string err;
    xfer::Policy refuse;
    refuse.kind = xfer::Policy::Kind::kRefuse;
    ASSERT_TRUE(ftps::answer(hexb(access_evt("00", "00000000", "", "/sdcard/f")), refuse, &rsp, &err));
    EXPECT_EQ(fwc::to_hex(rsp), "0000" + zeros(42) + text0_hex("/sdcard/f"));
    // An event too short to hold its path gets no answer.
    EXPECT_FALSE(ftps::answer(hexb("01" + zeros(43)), refuse, &rsp, &err));
    EXPECT_FALSE(err.empty());
}

TEST(FtpsPolicies, OneOperationOverridesTheRest) {
    xfer::Policies ps;
    EXPECT_EQ(ps.find(1), nullptr);  // the start state answers nothing
    xfer::Policy grant, refuse, never;
    grant.kind = xfer::Policy::Kind::kGrant;
    refuse.kind = xfer::Policy::Kind::kRefuse;
    ps.set(-1, grant);
    ps.set(0, refuse);
    ps.set(6, never);
    ASSERT_NE(ps.find(1), nullptr);
    EXPECT_EQ(ps.find(1)->kind, xfer::Policy::Kind::kGrant);
    EXPECT_EQ(ps.find(0)->kind, xfer::Policy::Kind::kRefuse);
    EXPECT_EQ(ps.find(6), nullptr);
    ps.set(0, grant);  // set again: replaced
    EXPECT_EQ(ps.find(0)->kind, xfer::Policy::Kind::kGrant);
    ps.set(-1, never);
    EXPECT_EQ(ps.find(1), nullptr);
    EXPECT_NE(ps.find(0), nullptr);
}

TEST(FtpsPolicies, BadPolicyWords) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"op=put"},
        {"allow"},
        {"grant", "x"},
        {"value"},
        {"value", "256"},
        {"path"},
        {"op=upload", "grant"},
        {"value", "1", "2"},
        {"never", "1"},
        {"op=300", "grant"},
    };
    for (auto& w : bad) {
        int op;
        xfer::Policy p;
        std::string err;
        EXPECT_FALSE(xfer::parse_policy(w, ftps::op_by_name, &op, &p, &err)) << (w.empty() ? "" : w[0]);
        EXPECT_FALSE(err.empty());
    }
    EXPECT_EQ(ftps::op_by_name("list"), 0);
    EXPECT_EQ(ftps::op_by_name("perms"), 9);
    EXPECT_EQ(ftps::op_name(5), std::string("chdir"));
    EXPECT_EQ(ftps::op_name(10), nullptr);
}

}  // namespace
