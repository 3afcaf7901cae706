#include "zrutl_slog_codec.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zrutl_test_sink.h"

namespace {

struct Lines : ZrUtlNvSink {
    void WriteNv(u32 kind, const char* text, u32 length) override {
        EXPECT_EQ(kind, 1u);
        lines.push_back(std::string(text, length));
    }
    std::vector<std::string> lines;
};

std::string Shell(const std::string& cmd) {
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::string TempFile(const std::string& content) {
    std::string name = ::testing::TempDir() + "zrslogXXXXXX";
    int fd = mkstemp(name.data());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
    close(fd);
    return name;
}

TEST(ZrutlSlog, OneByteRecordLine) {
    ZrUtlSlogCodec r;
    r.Init(23, 1);
    Lines sink;
    r.Emit(&sink);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], "@^@nv04BBAQ==\n");
}

TEST(ZrutlSlog, LineCountsAndUnknownTag) {
    struct Case {
        u32 bytes;
        size_t lines;
        const char* head;
    } cases[] = {{54, 1, "@^@st48BB"}, {55, 2, "@^@st48CB"}, {2048, 38, "@^@st48mB"}};
    for (auto& c : cases) {
        ZrUtlSlogCodec r;
        r.Init(22, 3);
        for (u32 i = 1; i < c.bytes; ++i) zrutl_slog_write_u8(&r, (u8)i);
        Lines sink;
        r.Emit(&sink);
        ASSERT_EQ(sink.lines.size(), c.lines) << c.bytes;
        EXPECT_EQ(sink.lines[0].substr(0, 9), c.head);
    }
    ZrUtlSlogCodec u;
    u.Init(99, 1);
    Lines sink;
    u.Emit(&sink);
    EXPECT_EQ(sink.lines[0], "@^@??04BBAQ==\n");
    ZrUtlSlogDecoder d;
    EXPECT_EQ(d.DecodeLine(sink.lines[0].c_str(), 1), nullptr);
    EXPECT_TRUE(d.ErrorFlag());
    EXPECT_STREQ(
        d.ErrorText(),
        "SLOG entry corrupt on Line Number:1  Error:Error decoding SLOG entry. Unrecognized tag \"??\".");
}

// Every field kind written, encoded, decoded and read back; the Base64 bodies are checked
// with the system's base64 decoder and the record digest with md5sum.
TEST(ZrutlSlog, RoundTripAgainstBase64AndMd5sum) {
    ZrUtlSlogCodec r;
    r.Init(40, 7);
    zrutl_slog_write_u8(&r, 0xFE);
    zrutl_slog_write_s8(&r, -3);
    zrutl_slog_write_u16(&r, 0xBEEF);
    zrutl_slog_write_s16(&r, -1234);
    zrutl_slog_write_u32(&r, 0xDEADBEEF);
    zrutl_slog_write_s32(&r, -123456789);
    zrutl_slog_write_f32(&r, 1.25f);
    zrutl_slog_write_f64(&r, -6378137.5);
    u8 blob[100];
    for (int i = 0; i < 100; ++i) blob[i] = (u8)(i * 7);
    zrutl_slog_write_bytes(&r, blob, sizeof blob);
    ZrUtlSet96 sats;
    sats.Insert(1);
    sats.Insert(70);
    zrutl_slog_write_set(&r, sats);
    zrutl_slog_write_u32(&r, 5);
    zrutl_slog_write_u32(&r, 6);
    zrutl_slog_write_u32(&r, 1);
    zrutl_slog_write_u32(&r, 2);
    zrutl_slog_write_u32(&r, 3);
    Lines sink;
    r.Emit(&sink);
    ASSERT_EQ(sink.lines.size(), 3u);

    std::string bodies, binary((const char*)r.data, r.length);
    for (auto& l : sink.lines) {
        int count = std::stoi(l.substr(5, 2), nullptr, 16);
        std::string body = l.substr(9, l.size() - 10);
        EXPECT_EQ((int)body.size(), count);
        bodies += "";
        std::string f = TempFile(body);
        bodies += Shell("base64 -d " + f);
        unlink(f.c_str());
    }
    EXPECT_EQ(bodies, binary);

    ZrUtlMd5 md5;
    zrutl_md5_init(&md5);
    zrutl_md5_update(&md5, r.data, 100);
    zrutl_md5_finish(&md5, r.data + 100, r.length - 100u);
    char hex[33];
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", md5.digest[i]);
    std::string f = TempFile(binary);
    EXPECT_EQ(Shell("md5sum " + f).substr(0, 32), hex);
    unlink(f.c_str());

    ZrUtlSlogDecoder d;
    ZrUtlSlogCodec* got = nullptr;
    for (size_t i = 0; i < sink.lines.size(); ++i) {
        std::string line = "junk before " + sink.lines[i];
        got = d.DecodeLine(line.c_str(), (u32)(10 + i));
        if (i + 1 < sink.lines.size()) {
            EXPECT_EQ(got, nullptr);
        }
    }
    ASSERT_NE(got, nullptr);
    EXPECT_FALSE(d.ErrorFlag());
    EXPECT_EQ(got->type, 40u);
    EXPECT_EQ(got->version, 7);
    EXPECT_EQ(got->lineNumber, 12u);
    EXPECT_EQ(got->length, r.length);
    EXPECT_EQ(zrutl_slog_read_u8(got), 0xFE);
    EXPECT_EQ(zrutl_slog_read_s8(got), -3);
    EXPECT_EQ(zrutl_slog_read_u16(got), 0xBEEF);
    EXPECT_EQ(zrutl_slog_read_s16(got), -1234);
    EXPECT_EQ(zrutl_slog_read_u32(got), 0xDEADBEEFu);
    EXPECT_EQ(zrutl_slog_read_s32(got), -123456789);
    EXPECT_EQ(zrutl_slog_read_f32(got), 1.25f);
    EXPECT_EQ(zrutl_slog_read_f64(got), -6378137.5);
    u8 back[100];
    EXPECT_EQ(zrutl_slog_read_bytes(got, back, sizeof back), 100u);
    EXPECT_EQ(memcmp(back, blob, 100), 0);
    ZrUtlSet96 s2;
    zrutl_slog_read_set(got, s2);
    EXPECT_TRUE(s2.Equals(sats));
    ZrUtlSet96 s64, s96;
    zrutl_slog_read_set64(got, s64);
    EXPECT_EQ(s64.GetWord(0), 5u);
    EXPECT_EQ(s64.GetWord(1), 6u);
    EXPECT_EQ(s64.GetWord(2), 0u);
    zrutl_slog_read_set96(got, s96);
    EXPECT_EQ(s96.GetWord(2), 3u);
    EXPECT_EQ(got->cursor, got->length);
}

TEST(ZrutlSlog, Md5KnownDigests) {
    struct Case {
        std::string in;
        const char* want;
    } cases[] = {{"", "d41d8cd98f00b204e9800998ecf8427e"},
                 {"abc", "900150983cd24fb0d6963f7d28e17f72"},
                 {std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"}};
    for (auto& c : cases) {
        ZrUtlMd5 m;
        zrutl_md5_init(&m);
        zrutl_md5_finish(&m, (const u8*)c.in.data(), (u32)c.in.size());
        char hex[33];
        for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", m.digest[i]);
        EXPECT_STREQ(hex, c.want);
    }
}

TEST(ZrutlSlog, DecoderErrors) {
    struct Case {
        std::vector<std::string> lines;
        const char* error;  // null: no error and no record
    } cases[] = {
        {{"no marker here"}, nullptr},
        {{"@^@al04BBAQ=="}, nullptr},
        {{"@^@"}, "Error decoding SLOG entry. Line missing entry tag and body."},
        {{"@^@zz04BBAQ=="}, "Error decoding SLOG entry. Unrecognized tag \"zz\"."},
        {{"@^@nv04B"}, "Error decoding SLOG entry. Line missing header."},
        {{"@^@nv08BBAQ=="}, "Line missing bytes. Expected 8 bytes but only 4 were found."},
        {{"@^@nv04DBAQ==", "@^@nv04DDAQ=="},
         "Error decoding SLOG entry. Expected line 2 but found line 3 of 3 lines."},
        {{"@^@nv04CCAQ=="}, "Error decoding SLOG entry. Missing line 1 of 2 lines."},
        {{"@^@nv04CBAQ==", "@^@nv04BBAQ=="}, "Error decoding SLOG entry. Missing line 1 of 2 lines"},
        {{"@^@nv04BB!!!!"}, "Error decoding SLOG entry. Error in b64 decode."},
        {{"@^@nvxxBBAQ=="}, "Error decoding SLOG entry. Line missing header."},
    };
    for (auto& c : cases) {
        ZrUtlSlogDecoder d;
        ZrUtlSlogCodec* last = nullptr;
        for (size_t i = 0; i < c.lines.size(); ++i) last = d.DecodeLine(c.lines[i].c_str(), (u32)(i + 1));
        if (!c.error) {
            EXPECT_FALSE(d.ErrorFlag()) << c.lines[0];
            EXPECT_EQ(last, nullptr);
            continue;
        }
        EXPECT_TRUE(d.ErrorFlag()) << c.lines[0];
        EXPECT_NE(std::string(d.ErrorText()).find(c.error), std::string::npos) << d.ErrorText();
    }
}

TEST(ZrutlSlog, NewLineOneRestartsAndRecordTooBig) {
    ZrUtlSlogDecoder d;
    EXPECT_EQ(d.DecodeLine("@^@nv04CBAQ==", 1), nullptr);
    // A fresh line 1 drops the unfinished entry and still decodes.
    ZrUtlSlogCodec* r = d.DecodeLine("@^@nv04BBAQ==\r\n", 2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, 23u);
    EXPECT_EQ(r->length, 1);
    EXPECT_TRUE(d.ErrorFlag());

    // 39 full lines would exceed 2048 bytes: refused, never written past the record.
    ZrUtlSlogDecoder big;
    std::string body(72, 'A');
    bool sawSize = false;
    for (int k = 1; k <= 39; ++k) {
        char head[16];
        snprintf(head, sizeof head, "@^@st48%c%c", 'n', zrutl_base64_digit((u32)k));
        std::string line = std::string(head) + body;
        big.DecodeLine(line.c_str(), (u32)k);
        if (strstr(big.ErrorText(), "Entry size is")) sawSize = true;
    }
    EXPECT_TRUE(sawSize);
    EXPECT_NE(std::string(big.ErrorText()).find("Max supported size is 2048."), std::string::npos);
}

TEST(ZrutlSlog, LogsLinesWithoutSinkAndErrorsUnderCode3) {
    ZrTestSink sink;
    ZrTestLog log(&sink);
    EXPECT_TRUE(zrutl_slog_is_enabled(nullptr));
    ZrUtlSlogCodec r;
    r.Init(23, 1);
    r.Emit(nullptr);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], "&000000I @^@nv04BBAQ==\n");  // code 22: facility 2, level 6
    sink.lines.clear();
    ZrUtlSlogDecoder d;
    d.DecodeLine("@^@zz", 5);
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_EQ(sink.lines[0], "$000000E SLOG entry corrupt on Line Number:5\n");
}

TEST(ZrutlSlog, IsEnabledNeedsSinkOrCode) {
    EXPECT_FALSE(zrutl_slog_is_enabled(nullptr));
    Lines l;
    EXPECT_TRUE(zrutl_slog_is_enabled(&l));
}

TEST(ZrutlBase64, CodecBounds) {
    char out[16];
    u8 err = 0;
    EXPECT_EQ(zrutl_base64_encode((const u8*)"abcd", 4, nullptr, 0, 0, &err), 8u);
    EXPECT_EQ(zrutl_base64_encode((const u8*)"abcd", 4, out, 7, 0, &err), 0u);
    EXPECT_EQ(err, 1);
    EXPECT_EQ(zrutl_base64_encode((const u8*)"abcdef", 6, out, sizeof out, 4, &err), 10u);
    EXPECT_EQ(std::string(out, 10), "YWJj\r\nZGVm");
    u8 dec[8];
    u32 bad = 0, e = 0;
    EXPECT_EQ(zrutl_base64_decode("YWJj\r\nZGVm", 10, dec, sizeof dec, 0, &bad, &e), 6u);
    EXPECT_EQ(memcmp(dec, "abcdef", 6), 0);
    EXPECT_EQ(zrutl_base64_decode("YQ==ZZZZ", 8, dec, sizeof dec, 0, &bad, &e), 1u);  // stops at padding
    EXPECT_EQ(zrutl_base64_decode("YW*j", 4, dec, sizeof dec, 0, &bad, &e), 0u);
    EXPECT_EQ(bad, 2u);
    EXPECT_EQ(zrutl_base64_decode("YWJjZGVm", 8, dec, 5, 0, &bad, &e), 0u);  // output too small
    EXPECT_NE(e, 0u);
}

TEST(ZrutlSlogDeath, ReadPastRecordIsFatal) {
    ZrUtlSlogCodec r;
    r.Init(23, 1);
    zrutl_slog_write_u16(&r, 1);
    r.cursor = 1;
    EXPECT_EXIT(zrutl_slog_read_u32(&r), testing::ExitedWithCode(2), "zrutl_slog_codec.cc");
    ZrUtlSlogCodec w;
    w.Init(23, 1);
    u8 big[2048] = {};
    EXPECT_EXIT(zrutl_slog_write_bytes(&w, big, 2046), testing::ExitedWithCode(2), "zrutl_slog_codec.cc");
    // A set with a non-zero word beyond the reader's set.
    ZrUtlSlogCodec s;
    s.Init(23, 1);
    zrutl_slog_write_u8(&s, 8);
    zrutl_slog_write_u32(&s, 1);
    zrutl_slog_write_u32(&s, 2);
    s.cursor = 1;
    ZrUtlSet32 one;
    EXPECT_EXIT(zrutl_slog_read_set(&s, one), testing::ExitedWithCode(2), "zrutl_slog_codec.cc");
}

}  // namespace
