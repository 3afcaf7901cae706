// The file transfer server's listing lines and path rules.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "bta_fts_int.h"

namespace {

// Checks listing lines, the root test and path joining against exact expected results. line()
// fills a directory entry from plain values, formats it with bta_fts_list_line and returns just
// the bytes reported, so an unlisted entry comes back as an empty string. The path tests call the
// functions directly.
std::string line(const char* name, UINT8 mode, UINT32 size, const char* time) {
    char buf[BTA_FTS_MAX_NAME + 1];
    snprintf(buf, sizeof buf, "%s", name);
    tBTA_FS_DIRENTRY e;
    memset(&e, 0, sizeof e);
    e.p_name = buf;
    e.mode = mode;
    e.filesize = size;
    snprintf(e.crtime, sizeof e.crtime, "%s", time);
    char out[1712];
    UINT16 n = bta_fts_list_line(&e, out, sizeof out);
    // Built from the returned length, because out need not hold a string when n is 0.
    return std::string(out, n);
}

TEST(FtsListLine, FoldersFilesTimesAndEscapes) {
    struct {
        const char* name;
        UINT8 mode;
        UINT32 size;
        const char* time;
        const char* want;
    } cases[] = {
        {"sub", BTA_FS_A_DIR, 0, "", " <folder name=\"sub\"/>\n"},
        {"a&b", BTA_FS_A_DIR, 0, "", " <folder name=\"a&amp;b\"/>\n"},
        {"f.txt", BTA_FS_A_RDONLY, 12, "20110305T140709Z",
         " <file name=\"f.txt\" size=\"12\" user-perm=\"R\" created=\"20110305T140709Z\"/>\n"},
        {"f.txt", BTA_FS_A_RDONLY, 4294967295u, "",
         " <file name=\"f.txt\" size=\"4294967295\" user-perm=\"R\"/>\n"},
        {"rw", 0, 1, "", " <file name=\"rw\" size=\"1\" user-perm=\"RWD\"/>\n"},
        {"<\"'>&", BTA_FS_A_RDONLY, 0, "",
         " <file name=\"&lt;&quot;&#039;&gt;&amp;\" size=\"0\" user-perm=\"R\"/>\n"},
        {".", BTA_FS_A_DIR, 0, "", ""},
        {"..", BTA_FS_A_DIR, 0, "", ""},
        {"", BTA_FS_A_RDONLY, 0, "", ""},
    };
    for (auto& c : cases) EXPECT_EQ(c.want, line(c.name, c.mode, c.size, c.time)) << c.name;
    // the longest name, all escapes, still fits the line buffer
    std::string amp(BTA_FTS_MAX_NAME, '\'');
    // Each quote becomes the six bytes of its escape; the fixed text around the name adds 15 bytes
    // before it and 4 after it, the newline included.
    EXPECT_EQ(BTA_FTS_MAX_NAME * 6 + 19, line(amp.c_str(), BTA_FS_A_DIR, 0, "").size());
}

// Covers the root itself, a sibling sharing its prefix, dot components, doubled and trailing
// slashes, and characters refused within a name.
TEST(FtsPaths, AnsweredPathsMustLieBelowTheRootInPlainComponents) {
    struct {
        const char* path;
        bool ok;
    } cases[] = {
        {"/sd/a", true},     {"/sd/a/b", true},   {"/sd", false},      {"/sd/", false},     {"/sdx/a", false},
        {"/sd/../a", false}, {"/sd/a/..", false}, {"/sd/./a", false},  {"/sd//a", false},   {"/sd/a/", false},
        {"/other", false},   {"/sd/a\\b", false}, {"/sd/a\nb", false}, {"/sd/\x7f", false},
    };
    for (auto& c : cases) EXPECT_EQ(c.ok, (bool)bta_fts_path_in_root("/sd", c.path)) << c.path;
    // The root and slash take 4 bytes, so the path is exactly BTA_FTS_MAX_PATH long. It passes the
    // length check, and the refusal comes from the component limit.
    std::string deep = "/sd/" + std::string(BTA_FTS_MAX_PATH - 4, 'x');
    EXPECT_FALSE(bta_fts_path_in_root("/sd", deep.c_str()));  // one component over 256 bytes
}

TEST(FtsPaths, JoinedPathsLeaveRoomForTheTerminator) {
    char out[BTA_FTS_MAX_PATH + 1];
    std::string folder(200, 'f');
    // 200 + 1 + (BTA_FTS_MAX_PATH - 202) + 1 for the terminator is exactly BTA_FTS_MAX_PATH; one
    // more byte must be refused.
    std::string fits(BTA_FTS_MAX_PATH - 200 - 2, 'n'), over = fits + "n";
    EXPECT_TRUE(bta_fts_join(folder.c_str(), fits.c_str(), out));
    EXPECT_EQ(folder + "/" + fits, out);
    EXPECT_FALSE(bta_fts_join(folder.c_str(), over.c_str(), out));
}

}  // namespace
