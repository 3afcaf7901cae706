// The driver's major from the character-device section of "/proc/devices".
#include "btport_major.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

// Checks the parser on texts held in memory and the lookup on a file below a temporary root. The
// root is made, and PLATFORM_ROOT set, during static initialisation, so it is there before a test
// asks for a path.
std::string g_root = [] {
    std::string tmpl = ::testing::TempDir() + "btport_major_test.XXXXXX";
    std::string root = mkdtemp(tmpl.data());
    setenv("PLATFORM_ROOT", root.c_str(), 1);
    return root;
}();

// The stream reads the bytes of s in place, so it is closed before s can go away.
int parse(const std::string& s) {
    FILE* f = fmemopen((void*)s.data(), s.size(), "r");
    int m = btport_parse_major(f);
    fclose(f);
    return m;
}

TEST(BtPortMajor, OnlyTheCharacterSectionCounts) {
    struct Case {
        std::string text;
        int major;
    };
    // The long line is read in pieces of 79 characters; its first piece has no number, so the
    // section ends before "5 BtPort" is reached.
    const Case cases[] = {
        {"Character devices:\n  1 mem\n  4 tty\n240 BtPort\n\nBlock devices:\n  8 sd\n", 240},
        {"Character devices:\n  1 mem\n  4 /dev/vc/0\n\nBlock devices:\n  9 BtPort\n", -1},
        {"Block devices:\n  9 BtPort\nCharacter devices:\n  1 mem\n", -1},
        {"  7 BtPort\nCharacter devices:\n  1 mem\n", -1},
        {"Character devices:\n  1 mem\n 12 BtPort0\n", -1},
        {"Character devices:\n 12 BtPort", 12},
        {"", -1},
        {"Character devices:\n" + std::string(200, 'x') + "\n 5 BtPort\n", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.major, parse(c.text));
    }
}

TEST(BtPortMajor, TheFileUnderTheRoot) {
    unlink((g_root + "/proc/devices").c_str());
    EXPECT_EQ(-1, btport_find_major());
    mkdir((g_root + "/proc").c_str(), 0755);
    std::ofstream(g_root + "/proc/devices") << "Character devices:\n  1 mem\n231 BtPort\n";
    EXPECT_EQ(231, btport_find_major());
}

}  // namespace
