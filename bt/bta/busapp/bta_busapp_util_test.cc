// The business-card exchange's wire pieces: the name hash against lookup2 written apart in
// Python from the published algorithm, the hash messages and the vendor EIR walk.
#include "bta_busapp_util.h"

#include "bta_ops_api.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// lookup2 (Bob Jenkins, 1996) as published, over the name widened to UTF-16LE
const char kPython[] = R"PY(
import sys
M = 0xFFFFFFFF
def mix(a, b, c):
    a = (a - b - c) & M; a ^= c >> 13
    b = (b - c - a) & M; b ^= (a << 8) & M
    c = (c - a - b) & M; c ^= b >> 13
    a = (a - b - c) & M; a ^= c >> 12
    b = (b - c - a) & M; b ^= (a << 16) & M
    c = (c - a - b) & M; c ^= b >> 5
    a = (a - b - c) & M; a ^= c >> 3
    b = (b - c - a) & M; b ^= (a << 10) & M
    c = (c - a - b) & M; c ^= b >> 15
    return a, b, c
def lookup2(k, init):
    a = b = 0x9e3779b9
    c = init
    n = len(k)
    i = 0
    while n - i >= 12:
        a = (a + int.from_bytes(k[i:i+4], 'little')) & M
        b = (b + int.from_bytes(k[i+4:i+8], 'little')) & M
        c = (c + int.from_bytes(k[i+8:i+12], 'little')) & M
        a, b, c = mix(a, b, c)
        i += 12
    c = (c + n) & M
    # the last 0..11 bytes, the missing ones zero; the first byte of c holds the length
    t = k[i:] + bytes(12)
    a = (a + int.from_bytes(t[0:4], 'little')) & M
    b = (b + int.from_bytes(t[4:8], 'little')) & M
    c = (c + (int.from_bytes(t[8:11], 'little') << 8)) & M
    a, b, c = mix(a, b, c)
    return c
for init in sys.argv[1].split(','):
    for name in sys.argv[2:]:
        print('%08x' % lookup2(name.encode('utf-16-le'), int(init, 0)))
)PY";

// the oracle's hashes, every name under each initial value in turn
std::vector<std::string> python_hashes(const std::vector<UINT32>& inits,
                                       const std::vector<std::string>& names) {
    std::string script = ::testing::TempDir() + "lookup2_oracle.py";
    FILE* f = fopen(script.c_str(), "w");
    EXPECT_NE(nullptr, f);
    if (!f) return {};
    fputs(kPython, f);
    fclose(f);
    std::string cmd = "python3 '" + script + "' ";
    for (size_t i = 0; i < inits.size(); i++) {
        char init_s[16];
        snprintf(init_s, sizeof init_s, "%s0x%08x", i ? "," : "", inits[i]);
        cmd += init_s;
    }
    for (const auto& n : names) cmd += " '" + n + "'";
    FILE* p = popen(cmd.c_str(), "r");
    EXPECT_NE(nullptr, p) << "python3 is an oracle of this test";
    std::vector<std::string> out;
    char line[64];
    while (p && fgets(line, sizeof line, p)) out.push_back(std::string(line, strcspn(line, "\n")));
    if (p) {
        EXPECT_EQ(0, pclose(p)) << cmd;
    }
    return out;
}

TEST(BusappHash, EqualsLookup2WrittenApartInPython) {
    std::vector<std::string> names = {"",
                                      "a",
                                      "ab",
                                      "abcdef",
                                      "com.qntr.bt.tappet",
                                      "BT Tappet",
                                      std::string(63, 'z'),
                                      "exactly12chr",
                                      "elevenchars"};
    const std::vector<UINT32> inits = {BTA_BUSAPP_HASH_INIT, 0u, 0xFFFFFFFFu};
    auto want = python_hashes(inits, names);
    ASSERT_EQ(names.size() * inits.size(), want.size()) << "the oracle ran";
    for (size_t k = 0; k < inits.size(); k++)
        for (size_t i = 0; i < names.size(); i++) {
            char got[16];
            snprintf(got, sizeof got, "%08x", bta_busapp_calculate_hash(names[i].c_str(), inits[k]));
            EXPECT_EQ(want[k * names.size() + i], got) << "'" << names[i] << "' init " << inits[k];
        }
    EXPECT_EQ(BTA_BUSAPP_HASH_INIT, bta_busapp_calculate_hash(NULL, BTA_BUSAPP_HASH_INIT));
}

TEST(BusappMsg, LengthsFollowTheApplicationData) {
    UINT8 m[BTA_BUSAPP_MSG_MAX];
    std::vector<UINT8> data(40, 0x41);
    EXPECT_EQ(53, bta_busapp_build_hash_msg(BTA_BUSAPP_HASH_REQ, 0x11223344, data.data(), 40, m));
    EXPECT_EQ(0, m[1]);
    EXPECT_EQ(50, m[2]);
    EXPECT_EQ(0x11, m[6]) << "the hash goes most significant first";
    EXPECT_EQ(7, m[10]);
    EXPECT_EQ(40, m[12]);
    EXPECT_EQ(10, bta_busapp_build_hash_msg(BTA_BUSAPP_HASH_RSP, 1, NULL, 0, m));
    EXPECT_EQ(7, m[2]);
    std::vector<UINT8> big(100);
    EXPECT_EQ(0, bta_busapp_build_hash_msg(BTA_BUSAPP_HASH_REQ, 1, big.data(), 100, m));
}

TEST(BusappMsg, OnlyTheOwnHashMatchesAndDataIsKept) {
    const UINT32 own = 0xCAFEBABE;
    UINT8 m[BTA_BUSAPP_MSG_MAX];
    const UINT8 text[] = {'B', 0, 'T', 0};
    UINT16 n = bta_busapp_build_hash_msg(BTA_BUSAPP_HASH_REQ, own, text, 4, m);
    tBTA_BUSAPP_HASH_MSG r;
    EXPECT_EQ(BTA_BUSAPP_MSG_MATCH, bta_busapp_process_hash_msg(m, n, BTA_BUSAPP_HASH_REQ, own, &r));
    EXPECT_TRUE(r.has_data);
    ASSERT_EQ(4, r.data_len);
    EXPECT_EQ(0, memcmp(text, r.data, 4));
    EXPECT_EQ(BTA_BUSAPP_MSG_NO_MATCH, bta_busapp_process_hash_msg(m, n, BTA_BUSAPP_HASH_REQ, own + 1, &r));
    EXPECT_EQ(BTA_BUSAPP_MSG_IGNORED, bta_busapp_process_hash_msg(m, n, BTA_BUSAPP_HASH_RSP, own, &r));
    EXPECT_EQ(BTA_BUSAPP_MSG_IGNORED, bta_busapp_process_hash_msg(m, 9, BTA_BUSAPP_HASH_REQ, own, &r));
    // a data length beyond the message is cut to what came
    m[12] = 60;
    EXPECT_EQ(BTA_BUSAPP_MSG_MATCH, bta_busapp_process_hash_msg(m, n, BTA_BUSAPP_HASH_REQ, own, &r));
    EXPECT_EQ(4, r.data_len);
    // the first item must be the hash item
    m[3] = 7;
    EXPECT_EQ(BTA_BUSAPP_MSG_NO_MATCH, bta_busapp_process_hash_msg(m, n, BTA_BUSAPP_HASH_REQ, own, &r));
}

std::vector<UINT8> field(UINT8 type, const std::vector<UINT8>& d) {
    std::vector<UINT8> f;
    f.reserve(d.size() + 2);
    f.push_back((UINT8)(d.size() + 1));
    f.push_back(type);
    for (UINT8 x : d) f.push_back(x);
    return f;
}

TEST(BusappEir, TheVendorWalk) {
    const UINT16 co = 0x0F1E;
    const UINT32 h = 0x01020304;
    const std::vector<UINT8> item = {0, 4, 0x04, 0x03, 0x02, 0x01};
    struct {
        const char* what;
        std::vector<UINT8> vendor;
        bool match;
    } cases[] = {
        {"the hash item alone", {0x1E, 0x0F, 0, 4, 4, 3, 2, 1}, true},
        {"after another item", {0x1E, 0x0F, 3, 2, 9, 9, 0, 4, 4, 3, 2, 1}, true},
        {"another company", {0x1F, 0x0F, 0, 4, 4, 3, 2, 1}, false},
        {"another hash", {0x1E, 0x0F, 0, 4, 4, 3, 2, 9}, false},
        {"type 0 of another length", {0x1E, 0x0F, 0, 5, 4, 3, 2, 1, 0}, false},
        {"seven bytes never match", {0x1E, 0x0F, 0, 4, 4, 3, 2}, false},
        {"an item running past the block", {0x1E, 0x0F, 3, 40, 0, 4, 4, 3, 2, 1}, false},
    };
    for (auto& c : cases) {
        std::vector<UINT8> eir = field(0x09, {'p', 'e', 'e', 'r'});
        auto v = field(0xFF, c.vendor);
        for (UINT8 x : v) eir.push_back(x);
        eir.push_back(0);
        char name[BTA_BUSAPP_PEER_NAME_LEN];
        EXPECT_EQ(c.match, (bool)bta_busapp_search_qntr_aware(eir.data(), eir.size(), co, h, name)) << c.what;
        if (c.match) {
            EXPECT_STREQ("peer", name) << c.what;
        }
    }
    // the shortened name when there is no complete one, cut to 247 characters
    std::vector<UINT8> eir = field(0x08, std::vector<UINT8>(250, 'n'));
    auto v = field(0xFF, {0x1E, 0x0F, 0, 4, 4, 3, 2, 1});
    for (UINT8 x : v) eir.push_back(x);
    char name[BTA_BUSAPP_PEER_NAME_LEN];
    ASSERT_TRUE(bta_busapp_search_qntr_aware(eir.data(), eir.size(), co, h, name));
    EXPECT_EQ(247u, strlen(name));
    // a field running past the data ends the walk
    std::vector<UINT8> cut = {20, 0xFF, 0x1E, 0x0F, 0, 4, 4, 3, 2, 1};
    EXPECT_FALSE(bta_busapp_search_qntr_aware(cut.data(), cut.size(), co, h, name));
    (void)item;
}

// The borrowed server takes only pushes from the exchange's peer, of plain names, into the
// folder with exactly one "/".
TEST(BusappAccess, OnlyThePeersPushOfAPlainName) {
    const BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x02};
    const BD_ADDR third = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x03};
    std::string long_name(256, 'a'), ok_name(255, 'a'), folder300(300, 'f');
    struct {
        const char* what;
        UINT8 oper;
        const char* name;
        const UINT8* from;
        bool has_peer;
        const char* folder;
        UINT8 access;
        const char* path;
    } cases[] = {
        {"the peer's push", BTA_OP_OPER_PUSH, "card.vcf", peer, true, "/data/x", BTA_OP_ACCESS_ALLOW,
         "/data/x/card.vcf"},
        {"a folder ending with a slash", BTA_OP_OPER_PUSH, "card.vcf", peer, true, "/data/x/",
         BTA_OP_ACCESS_ALLOW, "/data/x/card.vcf"},
        {"a third device", BTA_OP_OPER_PUSH, "card.vcf", third, true, "/data/x", BTA_OP_ACCESS_FORBID, ""},
        {"no peer yet", BTA_OP_OPER_PUSH, "card.vcf", peer, false, "/data/x", BTA_OP_ACCESS_FORBID, ""},
        {"a pull", BTA_OP_OPER_PULL, "card.vcf", peer, true, "/data/x", BTA_OP_ACCESS_FORBID, ""},
        {"a separator", BTA_OP_OPER_PUSH, "../etc/passwd", peer, true, "/data/x", BTA_OP_ACCESS_FORBID, ""},
        {"a backslash", BTA_OP_OPER_PUSH, "a\\b", peer, true, "/data/x", BTA_OP_ACCESS_FORBID, ""},
        {"dot dot", BTA_OP_OPER_PUSH, "..", peer, true, "/data/x", BTA_OP_ACCESS_FORBID, ""},
        {"empty", BTA_OP_OPER_PUSH, "", peer, true, "/data/x", BTA_OP_ACCESS_FORBID, ""},
        {"256 characters", BTA_OP_OPER_PUSH, long_name.c_str(), peer, true, "/d", BTA_OP_ACCESS_FORBID, ""},
        {"over 512 with the folder", BTA_OP_OPER_PUSH, ok_name.c_str(), peer, true, folder300.c_str(),
         BTA_OP_ACCESS_FORBID, ""},
    };
    for (auto& c : cases) {
        char path[600] = "junk";
        EXPECT_EQ(c.access,
                  bta_busapp_access(c.oper, c.name, c.from, peer, c.has_peer, c.folder, path, sizeof path))
            << c.what;
        EXPECT_STREQ(c.path, path) << c.what;
    }
    // without room for the path the answer is "not supported"
    char small[8];
    EXPECT_EQ(BTA_OP_ACCESS_NONSUP, bta_busapp_access(BTA_OP_OPER_PUSH, "card.vcf", peer, peer, TRUE,
                                                      "/data/x", small, sizeof small));
}

TEST(BusappRace, GreaterAddressMostSignificantByteFirst) {
    struct {
        BD_ADDR local, peer;
        bool wins;
    } cases[] = {
        {{0x00, 0x1B, 0xDC, 0, 0, 2}, {0x00, 0x1B, 0xDC, 0, 0, 1}, true},
        {{0x00, 0x1B, 0xDC, 0, 0, 1}, {0x00, 0x1B, 0xDC, 0, 0, 2}, false},
        {{0x01, 0, 0, 0, 0, 0}, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true},
        {{0x00, 0x1B, 0xDC, 0, 0, 1}, {0x00, 0x1B, 0xDC, 0, 0, 1}, false},  // equal: both wait
    };
    for (auto& c : cases) EXPECT_EQ(c.wins, (bool)bta_busapp_local_wins(c.local, c.peer));
}

TEST(BusappSearch, InquiryUnitsRoundDown) {
    EXPECT_EQ(23, bta_busapp_inq_duration(30));
    EXPECT_EQ(0, bta_busapp_inq_duration(1));
    EXPECT_EQ(1, bta_busapp_inq_duration(2));
    EXPECT_EQ(255, bta_busapp_inq_duration(1000));
}

TEST(BusappPath, OneSlashAndNoOverflow) {
    char out[16];
    EXPECT_TRUE(bta_busapp_join_path("/a", "b", out, sizeof out));
    EXPECT_STREQ("/a/b", out);
    EXPECT_TRUE(bta_busapp_join_path("/a/", "b", out, sizeof out));
    EXPECT_STREQ("/a/b", out);
    EXPECT_FALSE(bta_busapp_join_path("/aaaaaaaaaa", "bbbb", out, sizeof out));  // 16 with the terminator
    EXPECT_STREQ("", out);
    EXPECT_TRUE(bta_busapp_join_path("/aaaaaaaaaa", "bbb", out, sizeof out));
}

}  // namespace
