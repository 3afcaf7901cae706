// The harness's own file reading: a record another program is still writing is not read
// half.
#include <gtest/gtest.h>

#include "e2e.h"

TEST(TempRootLines, ALastLineWithoutItsNewlineIsLeftOut) {
    e2e::TempRoot root;
    const struct {
        const char* written;
        const char* read;
    } cases[] = {
        {"", ""},
        {"rx 0.000 1617 345600.0 4970730.9637", ""},
        {"rx 0.000 1617 345600.0 4970730.9637\n", "rx 0.000 1617 345600.0 4970730.9637\n"},
        {"a 1\nrx 69.000 1617 345669.0 4970730.96 10143", "a 1\n"},
        {"a 1\nb 2\n\n", "a 1\nb 2\n\n"},
    };
    for (const auto& c : cases) {
        root.write_file("/truth.txt", c.written);
        EXPECT_EQ(root.read_lines("/truth.txt"), c.read) << c.written;
        EXPECT_EQ(root.read_file("/truth.txt"), c.written);
    }
}
