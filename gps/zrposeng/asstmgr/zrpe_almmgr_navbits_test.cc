// Subframes 4 and 5 from the navigation-bit generator: page 25 of both subframes and the
// almanac pages give back, word for word, the data bits that were broadcast (for bit aiding).
#include "asstmgr/zrpe_almmgr.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "timemgr/zrpe_timemgr.h"

namespace {

struct Sf {
    int sv, id, page;
    u32 data[10];  // data bits 29..6 of each word, parity 0
};

std::vector<Sf> Load() {
    std::vector<Sf> out;
    const char* path = getenv("ZRPE_ALM_CASE");
    if (!path) return out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::string kind;
        Sf s;
        ss >> kind >> s.sv >> s.id >> s.page;
        if (kind != "sf") continue;
        u32 prevD30 = 0;
        for (u32& w : s.data) {
            std::string h;
            ss >> h;
            const u32 tx = (u32)strtoul(h.c_str(), nullptr, 16);
            // Transmitted data are complemented after a word ending in D30 = 1.
            w = (prevD30 ? tx ^ 0x3FFFFFC0u : tx) & 0x3FFFFFC0u;
            prevD30 = tx & 1;
        }
        out.push_back(s);
    }
    return out;
}

TEST(AlmNavbits, PagesGiveBackTheirBroadcastWords) {
    const std::vector<Sf> sfs = Load();
    ASSERT_GE(sfs.size(), 6u) << "no generator case";
    ZrPeTimeManager time;
    time.InitializeWithGpsTime(1000000, 1600, 346440000, 10);
    ZrPeAlmMgr alm(&time, nullptr);
    u32 w;
    EXPECT_FALSE(alm.GetSubframeWord(5, 25, 3, &w));
    for (const Sf& s : sfs) {
        ZrMeGpsSubframe m;
        m.m_usSvId = (u16)s.sv;
        m.m_ucSubframeId = (u8)s.id;
        for (int i = 0; i < 10; i++) m.m_aulWords[i] = s.data[i];
        alm.SetSubframe45(&m);
    }
    int pages25 = 0, almPages = 0;
    for (const Sf& s : sfs) {
        const bool p25 = s.page == 25;
        // Page 24 waits for the reference page and is decoded with it; page 1, coming after
        // it, waits for the QZSS reference too (both are needed for a direct decode).
        const bool almanac = s.id == 5 && s.page == 24;
        if (!p25 && !almanac) continue;
        for (int word = 3; word <= 10; word++) {
            ASSERT_TRUE(alm.GetSubframeWord(s.id, s.page, word, &w)) << s.id << "/" << s.page << " " << word;
            // Bits 7 and 6 of word 10 are solved for the parity, not data.
            const u32 mask = word == 10 ? 0x3FFFFF00u : 0x3FFFFFC0u;
            EXPECT_EQ(s.data[word - 1] & mask, w)
                << "subframe " << s.id << " page " << s.page << " word " << word;
        }
        (p25 ? pages25 : almPages)++;
    }
    EXPECT_EQ(2, pages25);
    EXPECT_EQ(1, almPages);
    // A page without an almanac gives nothing.
    EXPECT_FALSE(alm.GetSubframeWord(5, 1, 3, &w));
    EXPECT_FALSE(alm.GetSubframeWord(5, 3, 3, &w));
    EXPECT_FALSE(alm.GetSubframeWord(4, 6, 3, &w));
}

}  // namespace
