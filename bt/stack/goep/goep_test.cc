// OBEX service records as the SDP database holds them, and the names and answers.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "goep_int.h"
#include "sdp_int.h"
#include "sdp_edge.h"
#include "xml_api.h"

namespace {

typedef std::vector<UINT8> Bytes;

class Goep : public ::testing::Test {
  protected:
    void SetUp() override {
        sdp_peer::fresh();
        GOEP_Init();
    }
    static Bytes value(UINT32 h, UINT16 id) {
        tSDP_RECORD* r = sdp_db_find_record(h);
        tSDP_ATTRIBUTE* a = r ? sdp_db_find_attr_in_rec(r, id, id) : NULL;
        if (a == NULL) return {};
        return Bytes(a->value_ptr, a->value_ptr + a->len);
    }
};

TEST_F(Goep, RfcommRecordHoldsClassesProtocolsNameProfileAndBrowseGroup) {
    UINT32 h = 0;
    UINT16 ftp = 0x1106;
    ASSERT_EQ(GOEP_Register("OBEX File Transfer", &h, 5, 1, &ftp, 0x1106, 0x0102), GOEP_SUCCESS);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(value(h, 0x0001), (Bytes{0x19, 0x11, 0x06}));
    // L2CAP; RFCOMM with channel 5; OBEX
    EXPECT_EQ(value(h, 0x0004), (Bytes{0x35, 0x03, 0x19, 0x01, 0x00, 0x35, 0x05, 0x19, 0x00, 0x03, 0x08, 0x05,
                                       0x35, 0x03, 0x19, 0x00, 0x08}));
    EXPECT_EQ(value(h, 0x0005), (Bytes{0x19, 0x10, 0x02}));
    EXPECT_EQ(value(h, 0x0009), (Bytes{0x35, 0x06, 0x19, 0x11, 0x06, 0x09, 0x01, 0x02}));
    Bytes name = value(h, 0x0100);
    ASSERT_EQ(name.size(), 19u);  // the terminating zero is part of it
    EXPECT_EQ(name.back(), 0);
}

TEST_F(Goep, NamelessVersionlessRecordAndBadArguments) {
    UINT32 h = 0;
    UINT16 opp = 0x1105;
    ASSERT_EQ(GOEP_Register(NULL, &h, 9, 1, &opp, 0x1105, 0), GOEP_SUCCESS);
    EXPECT_TRUE(value(h, 0x0100).empty());
    EXPECT_TRUE(value(h, 0x0009).empty());
    EXPECT_FALSE(value(h, 0x0005).empty());
    EXPECT_EQ(GOEP_Register("x", &h, 0, 1, &opp, 0x1105, 0), GOEP_INVALID_PARAM);
    EXPECT_EQ(GOEP_Register("x", NULL, 3, 1, &opp, 0x1105, 0), GOEP_INVALID_PARAM);
    EXPECT_EQ(GOEP_Register2("x", &h, 0x1002, 1, &opp, 0x1105, 0), GOEP_INVALID_PARAM);
    EXPECT_EQ(GOEP_AddProtoLists(0, 3), GOEP_INVALID_PARAM);
    EXPECT_STREQ(GOEP_ErrorName(7), "UNKNOWN GOEP ERROR");
    EXPECT_STREQ(GOEP_ErrorName(GOEP_RESOURCES), "GOEP_RESOURCES (0x02)");
}

TEST_F(Goep, L2capRecordCarriesThePsm) {
    UINT32 h = 0;
    UINT16 map = 0x1132;
    ASSERT_EQ(GOEP_Register2("MAS", &h, 0x1005, 1, &map, 0x1134, 0x0100), GOEP_SUCCESS);
    EXPECT_EQ(value(h, 0x0004), (Bytes{0x35, 0x03, 0x19, 0x01, 0x00, 0x35, 0x03, 0x19, 0x00, 0x08}));
    EXPECT_EQ(value(h, 0x0200), (Bytes{0x10, 0x05}));
    ASSERT_EQ(GOEP_AddProtoLists(h, 7), GOEP_SUCCESS);
    Bytes extra = value(h, 0x000D);
    ASSERT_FALSE(extra.empty());
    const Bytes scn7 = {0x08, 0x07};  // RFCOMM's channel parameter
    EXPECT_NE(std::search(extra.begin(), extra.end(), scn7.begin(), scn7.end()), extra.end());
}

TEST_F(Goep, FreeingABufferClearsThePointer) {
    void* p = GKI_getbuf(10);
    GOEP_FreeBuf(&p);
    EXPECT_EQ(p, nullptr);
    GOEP_FreeBuf(&p);  // nothing left: nothing happens
}

}  // namespace

TEST(GoepTrace, TheXmlParserTracesAtGoepsLevel) {
    GOEP_Init();
    EXPECT_EQ(BT_TRACE_LEVEL_WARNING, xml_trace_level);
    EXPECT_EQ(5, GOEP_SetTraceLevel(5));
    EXPECT_EQ(5, xml_trace_level);
    GOEP_SetTraceLevel(BT_TRACE_LEVEL_WARNING);
}
