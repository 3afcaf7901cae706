// The file-transfer client's support functions that need no peer: the status table, the
// phonebook listing parameters, file names and the phonebook parameters of an answer.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "bta_ftc_int.h"
#include "gki.h"
#include "gki_test_env.h"

namespace {

TEST(FtcStatus, ObexResponsesMapToClientStatuses) {
    struct {
        UINT8 rsp;
        UINT8 status;
    } rows[] = {{0x10, 0}, {0x90, 0}, {0x20, 0}, {0xA0, 0}, {0x41, 2}, {0xC1, 2}, {0x44, 3}, {0x4A, 6},
                {0x4D, 4}, {0x60, 4}, {0x53, 7}, {0x40, 1}, {0x43, 1}, {0x50, 1}, {0x00, 1}};
    for (const auto& r : rows)
        EXPECT_EQ(r.status, bta_ftc_convert_obx_to_ftc_status(r.rsp)) << std::hex << +r.rsp;
}

std::vector<std::pair<UINT8, std::vector<UINT8>>> items(const tBTA_FTC_LST_PARAM& p) {
    tOBX_TLV_ITEM it[5];
    UINT8 buf[6];
    UINT8 n = bta_ftc_pb_items(&p, it, buf);
    std::vector<std::pair<UINT8, std::vector<UINT8>>> out;
    for (UINT8 i = 0; i < n; i++)
        out.push_back({it[i].tag, std::vector<UINT8>(it[i].p_data, it[i].p_data + it[i].len)});
    return out;
}

TEST(FtcListing, OrderZeroAloneGivesOnlyTagOne) {
    tBTA_FTC_LST_PARAM p;
    memset(&p, 0, sizeof p);
    p.order = 0;
    p.attribute = 3;
    p.max_count = 0xFFFF;
    auto got = items(p);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(1, got[0].first);
    EXPECT_EQ(std::vector<UINT8>{0}, got[0].second);
}

TEST(FtcListing, EveryParameterInTagOrderWithTwoByteCountsMostSignificantFirst) {
    tBTA_FTC_LST_PARAM p;
    memset(&p, 0, sizeof p);
    p.order = 2;
    snprintf(p.value, sizeof p.value, "Ann");
    p.attribute = 1;
    p.max_count = 0x0102;
    p.start_off = 0x0304;
    auto got = items(p);
    ASSERT_EQ(5u, got.size());
    for (int i = 0; i < 5; i++) EXPECT_EQ(i + 1, got[i].first);
    EXPECT_EQ((std::vector<UINT8>{'A', 'n', 'n'}), got[1].second) << "no terminator";
    EXPECT_EQ((std::vector<UINT8>{1}), got[2].second);
    EXPECT_EQ((std::vector<UINT8>{1, 2}), got[3].second);
    EXPECT_EQ((std::vector<UINT8>{3, 4}), got[4].second);
    // none given: no items
    p.order = 3;
    p.value[0] = 0;
    p.attribute = 3;
    p.max_count = 0xFFFF;
    p.start_off = 0;
    EXPECT_TRUE(items(p).empty());
}

TEST(FtcPut, APathEndingInASlashHasNoFileName) {
    EXPECT_EQ(nullptr, bta_ftc_file_name("/sdcard/dir/"));
    EXPECT_EQ(nullptr, bta_ftc_file_name(""));
    EXPECT_EQ(nullptr, bta_ftc_file_name(NULL));
    EXPECT_STREQ("a.txt", bta_ftc_file_name("/sdcard/dir/a.txt"));
    EXPECT_STREQ("a.txt", bta_ftc_file_name("a.txt"));
}

class FtcParams : public ::testing::Test {
  protected:
    void SetUp() override { GKI_init(); }
    // a Get answer (code, length, headers) in a pool buffer
    BT_HDR* answer(const std::vector<UINT8>& hdrs) {
        BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 3 + hdrs.size()));
        UINT8* d = (UINT8*)(p + 1);
        p->offset = 0;
        p->len = (UINT16)(3 + hdrs.size());
        p->event = OBX_GET_RSP_EVT; /* a received answer's kind */
        d[0] = 0xA0;
        d[1] = (UINT8)(p->len >> 8);
        d[2] = (UINT8)p->len;
        memcpy(d + 3, hdrs.data(), hdrs.size());
        return p;
    }
};

TEST_F(FtcParams, PhonebookSizeAndMissedCallsAreReadByTheirOwnLengths) {
    struct {
        const char* what;
        std::vector<UINT8> hdrs;
        bool size, missed;
        UINT16 size_v;
        UINT8 missed_v;
    } cases[] = {
        {"both", {0x4C, 0x00, 0x0A, 0x08, 0x02, 0x01, 0x2D, 0x09, 0x01, 0x07}, true, true, 0x012D, 7},
        {"an unknown tag first",
         {0x4C, 0x00, 0x0B, 0x07, 0x02, 0xAA, 0xBB, 0x09, 0x01, 0x03, 0x00, 0x00},
         false,
         true,
         0,
         3},
        {"a size of the wrong width", {0x4C, 0x00, 0x08, 0x08, 0x03, 0x01, 0x02, 0x03}, false, false, 0, 0},
        {"an item past the header", {0x4C, 0x00, 0x06, 0x08, 0x09, 0x01}, false, false, 0, 0},
        {"no parameters", {0x48, 0x00, 0x04, 0x41}, false, false, 0, 0},
    };
    for (auto& c : cases) {
        BT_HDR* p = answer(c.hdrs);
        tBTA_FTC_PB_PARAM r;
        bta_ftc_proc_pbap_param(&r, p);
        EXPECT_EQ(c.size, (bool)r.pb_size_present) << c.what;
        EXPECT_EQ(c.missed, (bool)r.new_missed_present) << c.what;
        if (c.size) {
            EXPECT_EQ(c.size_v, r.pb_size) << c.what;
        }
        if (c.missed) {
            EXPECT_EQ(c.missed_v, r.new_missed) << c.what;
        }
        GKI_freebuf(p);
    }
}

}  // namespace
