// Digests against the published MD5 vectors and Python's hashlib, nonces from the random
// source, and copying a request without its authentication headers.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "gki_test_env.h"
#include "obx_int.h"

namespace {

// Two lower-case digits a byte, because the expected strings and hashlib's hexdigest are lower
// case and the comparison is by text.
std::string hex(const UINT8* d, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof(b), "%02x", d[i]);
        s += b;
    }
    return s;
}

// MD5 of each of the given byte strings as hashlib computes it, in one run of Python.
std::vector<std::string> hashlib_md5(const std::vector<std::vector<UINT8>>& inputs) {
    std::string cmd =
        "python3 -c \"import hashlib,sys\nfor a in sys.argv[1:]: "
        "print(hashlib.md5(bytes.fromhex(a)).hexdigest())\"";
    // Inputs travel as hex, so no byte of them can upset the shell, and the quotes keep an empty
    // input as an argument of its own, so results stay in step with inputs.
    for (auto& in : inputs) cmd += " '" + hex(in.data(), in.size()) + "'";
    FILE* f = popen(cmd.c_str(), "r");
    EXPECT_NE(f, nullptr);
    std::vector<std::string> out;
    char buf[64];
    while (f && fgets(buf, sizeof(buf), f) != nullptr) {
        std::string s(buf);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        out.push_back(s);
    }
    if (f) {
        // pclose waits for the child and returns its exit status, so a missing python3 or a script
        // error fails here as well.
        EXPECT_EQ(pclose(f), 0);
    }
    return out;
}

TEST(ObxAuth, Rfc1321Vectors) {
    struct {
        const char* in;
        const char* md5;
    } v[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto& t : v) {
        // the session id runs the same MD5 over its four parts: split the vector across them
        size_t n = strlen(t.in);
        UINT8 d[16];
        obx_md5(d, (const UINT8*)t.in, (UINT32)n);
        EXPECT_EQ(hex(d, 16), t.md5) << t.in;
        // The first and third parts are fixed at six bytes, so shorter vectors are left out. The
        // 14 bytes of "message digest" split into 6, 1, 6 and 1; an odd remainder gives its extra
        // byte to the last part.
        if (n >= 12) {
            const UINT8* p = (const UINT8*)t.in;
            obx_session_id(d, p, p + 6, (int)(n - 12) / 2, p + 6 + (n - 12) / 2, p + 12 + (n - 12) / 2,
                           (int)(n - 12 - (n - 12) / 2));
            EXPECT_EQ(hex(d, 16), t.md5) << t.in;
        }
    }
}

TEST(ObxAuth, DigestsEqualHashlib) {
    OBX_Init();
    const char* nonce = "0123456789012345";
    struct {
        std::string pw;
    } cases[] = {{""},
                 {"1234"},
                 {"nineteen-bytes-pass"},
                 {"a password well beyond nineteen bytes, hashed whole"},
                 {std::string(300, 'p')}};
    // The passwords are 0, 4, 19, 51 and 300 bytes long. With the 16-byte nonce and the colon the
    // hashed texts are 17, 21, 36, 68 and 317 bytes, so the last two run past one 64-byte MD5
    // block.
    std::vector<std::vector<UINT8>> inputs;
    std::vector<std::string> ours;
    for (auto& c : cases) {
        UINT8 d[16];
        OBX_MD5(d, (const UINT8*)nonce, (const UINT8*)c.pw.data(), (UINT32)c.pw.size());
        ours.push_back(hex(d, 16));
        std::string text = std::string(nonce, 16) + ":" + c.pw;
        inputs.push_back(std::vector<UINT8>(text.begin(), text.end()));
    }
    // a short nonce item is hashed as sent, never read past its end
    const UINT8 short_nonce[5] = {'1', '2', '3', '4', '5'};
    UINT8 d[16];
    obx_md5_digest(d, short_nonce, 5, (const UINT8*)"pw", 2);
    ours.push_back(hex(d, 16));
    inputs.push_back({'1', '2', '3', '4', '5', ':', 'p', 'w'});
    EXPECT_EQ(ours, hashlib_md5(inputs));
}

TEST(ObxAuth, VerifyResponsePrintsTheNumberAsSixteenDigits) {
    OBX_Init();
    UINT8 d[16];
    OBX_MD5(d, (const UINT8*)"0000000000000005", (const UINT8*)"pw", 2);
    EXPECT_TRUE(OBX_VerifyResponse(5, (const UINT8*)"pw", 2, d));
    EXPECT_FALSE(OBX_VerifyResponse(6, (const UINT8*)"pw", 2, d));
    EXPECT_FALSE(OBX_VerifyResponse(5, (const UINT8*)"pW", 2, d));
    EXPECT_FALSE(OBX_VerifyResponse(5, nullptr, 2, d));
    EXPECT_FALSE(OBX_VerifyResponse(5, (const UINT8*)"pw", 0, d));
}

TEST(ObxAuth, NoncesAreRandomDecimalDigits) {
    std::set<std::string> seen;
    std::vector<int> digit_count(10, 0);
    for (int i = 0; i < 200; i++) {
        UINT8 n[16];
        // Stops the test when no nonce is made, since n is not initialised and its bytes would
        // mean nothing.
        ASSERT_TRUE(obx_new_nonce(n));
        for (UINT8 c : n) {
            ASSERT_TRUE(c >= '0' && c <= '9');
            digit_count[c - '0']++;
        }
        seen.insert(std::string((char*)n, 16));
    }
    // Sixteen digits give 10^16 values, so a repeat within 200 draws points to a broken source and
    // not to chance.
    EXPECT_EQ(seen.size(), 200u);
    // 3200 digits: each of the ten turns up, far from a constant
    for (int c : digit_count) {
        // The expected count is 320 with a standard deviation near 17, so both limits lie about
        // seven deviations away and a sound source will hardly cross them.
        EXPECT_GT(c, 200);
        EXPECT_LT(c, 450);
    }
}

TEST(ObxAuth, CopyWithoutAuthHeaders) {
    GKI_init();
    OBX_Init();
    std::vector<UINT8> req = {0x80, 0, 0, 0x10, 0, 0x20, 0, 0x46, 0,    5, 'f', 't', 0x4D, 0,
                              5,    0, 0, 0x4E, 0, 5,    0, 0,    0xCB, 0, 0,   0,   7};
    // The total goes into the low length byte: 7 fixed bytes and four headers of 5 make 27.
    // Removing the two authentication headers leaves the 17 expected below.
    req[2] = (UINT8)req.size();
    BT_HDR* src = (BT_HDR*)GKI_getbuf(200);
    src->event = 1;
    src->offset = 10;
    src->len = (UINT16)req.size();
    memcpy((UINT8*)(src + 1) + 10, req.data(), req.size());
    BT_HDR* dst = OBX_HdrInit(0, 255);
    // The list of ids to remove ends with 0.
    const UINT8 rm[] = {0x4D, 0x4E, 0};
    EXPECT_EQ(obx_copy_and_rm_auth_hdrs(src, dst, rm), 0);
    std::vector<UINT8> want = {0x80, 0, 17, 0x10, 0, 0x20, 0, 0x46, 0, 5, 'f', 't', 0xCB, 0, 0, 0, 7};
    const UINT8* d = (const UINT8*)(dst + 1) + dst->offset;
    EXPECT_EQ(std::vector<UINT8>(d, d + dst->len), want);
    EXPECT_EQ(dst->event, 1);
    // layer_specific holds the room left in the buffer: its size less the 8-byte buffer header,
    // the offset and the data.
    EXPECT_EQ(dst->layer_specific, GKI_get_buf_size(dst) - 8 - dst->offset - dst->len);
    // too little room ends the copy with 2
    BT_HDR* small = OBX_HdrInit(0, 255);
    small->len = 1;
    small->layer_specific = 0;
    // Sized so that 3 bytes stay free behind the data, fewer than the 17 the copy needs.
    UINT16 keep = (UINT16)(GKI_get_buf_size(small) - 8 - small->offset - 1 - 3);
    small->len = (UINT16)(small->len + keep);
    EXPECT_EQ(obx_copy_and_rm_auth_hdrs(src, small, rm), 2);
    GKI_freebuf(src);
    GKI_freebuf(dst);
    GKI_freebuf(small);
}

}  // namespace
