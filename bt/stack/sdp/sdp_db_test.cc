/*
 * Exercises the local service record database through the public SDP calls and a few internal
 * helpers, checking handles, stored attribute bytes, UUID matching and serialised records. The
 * tests share one fixture whose set-up runs before each of them, so expected handles count from
 * 0x10000. A typical test creates a record, adds attributes under its handle, then reads the
 * stored bytes back through the fixture's helper. Values are compared in wire order, most
 * significant byte first, and limits are probed on both sides of the boundary.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "gki.h"
#include "sdp_edge.h"

namespace {

class SdpDb : public ::testing::Test {
  protected:
    void SetUp() override { sdp_peer::fresh(); }
    // Passes the same id as both ends of the range, so just that attribute can match. The bytes
    // are copied out, so the result outlives later changes to the record. An empty vector stands
    // for an unknown handle as well as a missing attribute.
    static std::vector<UINT8> value(UINT32 h, UINT16 id) {
        tSDP_RECORD* r = sdp_db_find_record(h);
        tSDP_ATTRIBUTE* a = r ? sdp_db_find_attr_in_rec(r, id, id) : NULL;
        if (a == NULL) return {};
        return std::vector<UINT8>(a->value_ptr, a->value_ptr + a->len);
    }
};

TEST_F(SdpDb, HandlesFillTheTableAndRestartAfterDeletingAll) {
    for (UINT32 i = 0; i < SDP_MAX_RECORDS; i++) EXPECT_EQ(SDP_CreateRecord(), 0x10000u + i);
    // Handle 0 is the failure result of a full table, so it can never name a record.
    EXPECT_EQ(SDP_CreateRecord(), 0u);
    EXPECT_EQ(value(0x10003, ATTR_ID_SERVICE_RECORD_HDL), (std::vector<UINT8>{0x00, 0x01, 0x00, 0x03}));
    // Handle 0x10013 is the twentieth record, 0x10000 + 19; once freed, its number is handed out
    // again.
    EXPECT_TRUE(SDP_DeleteRecord(0x10013));
    EXPECT_EQ(SDP_CreateRecord(), 0x10013u);
    // As an argument, handle 0 means every record, which is why 0x10001 is gone afterwards and
    // numbering starts over.
    EXPECT_TRUE(SDP_DeleteRecord(0));
    EXPECT_FALSE(SDP_DeleteRecord(0x10001));
    EXPECT_EQ(SDP_CreateRecord(), 0x10000u);
}

// Attributes are reached through value_ptr, so if removal shifts later records down, those
// pointers must follow their bytes. Record b also keeps its handle, 0x10001, whatever its new
// position.
TEST_F(SdpDb, DeletingARecordKeepsTheValuesOfTheOnesBehindIt) {
    UINT32 a = SDP_CreateRecord(), b = SDP_CreateRecord();
    UINT8 name[] = {'s', 'p', 'p'};
    ASSERT_TRUE(SDP_AddAttribute(b, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, 3, name));
    ASSERT_TRUE(SDP_DeleteRecord(a));
    EXPECT_EQ(value(b, ATTR_ID_SERVICE_NAME), (std::vector<UINT8>{'s', 'p', 'p'}));
    EXPECT_EQ(value(b, ATTR_ID_SERVICE_RECORD_HDL), (std::vector<UINT8>{0, 1, 0, 1}));
}

TEST_F(SdpDb, ReplacingKeepsOneSortedEntryAndAFullRecordStillReplaces) {
    UINT32 h = SDP_CreateRecord();
    UINT8 v1[2] = {0, 1}, v2[4] = {1, 2, 3, 4};
    // The ids go in from highest to lowest, so each insertion has to land ahead of the earlier
    // ones for the order check below to hold. The handle attribute already takes one slot, hence
    // one addition fewer than the maximum.
    for (UINT16 id = 0x0300; id < 0x0300 + SDP_MAX_REC_ATTR - 1; id++)
        ASSERT_TRUE(SDP_AddAttribute(h, (UINT16)(0x0300 + 0x0300 + SDP_MAX_REC_ATTR - 2 - id), UINT_DESC_TYPE,
                                     2, v1));
    EXPECT_FALSE(SDP_AddAttribute(h, 0x0100, UINT_DESC_TYPE, 2, v1));
    // Replacing needs no new slot, so it works where the new id 0x0100 was just refused.
    EXPECT_TRUE(SDP_AddAttribute(h, 0x0305, UINT_DESC_TYPE, 4, v2));
    tSDP_RECORD* r = sdp_db_find_record(h);
    ASSERT_EQ(r->num_attributes, SDP_MAX_REC_ATTR);
    for (UINT16 i = 1; i < r->num_attributes; i++) EXPECT_LT(r->attribute[i - 1].id, r->attribute[i].id);
    EXPECT_EQ(value(h, 0x0305), std::vector<UINT8>(v2, v2 + 4));
    EXPECT_EQ(value(h, 0x0306), std::vector<UINT8>(v1, v1 + 2));
    // The total is 30 bytes: 4 for the handle, 22 for eleven untouched values and 4 for the
    // replacement. The two bytes of the replaced value must have been given back.
    EXPECT_EQ(r->free_pad_ptr, 4u + 11 * 2 + 4);
}

// Text that is too long is cut to the 346 bytes that remain, while an integer is stored whole or
// refused, since a shortened number would be a different number.
TEST_F(SdpDb, ValueStoreLimits) {
    struct Case {
        UINT8 type;
        UINT32 len;
        BOOLEAN ok;
        UINT32 stored;
    } cases[] = {
        {TEXT_STR_DESC_TYPE, 345, TRUE, 345},
        {TEXT_STR_DESC_TYPE, 360, TRUE, 346},
        {UINT_DESC_TYPE, 345, TRUE, 345},
        {UINT_DESC_TYPE, 346, FALSE, 0},
    };
    UINT8 big[400];
    memset(big, 'x', sizeof(big));
    for (const Case& c : cases) {
        // Clearing everything gives each case a new record holding just its handle, so the earlier
        // lengths don't count against the space.
        SDP_DeleteRecord(0);
        UINT32 h = SDP_CreateRecord();
        EXPECT_EQ(SDP_AddAttribute(h, 0x0100, c.type, c.len, big), c.ok) << c.len;
        EXPECT_EQ(value(h, 0x0100).size(), c.stored) << c.len;
        // The handle attribute accounts for one; a refused value must not leave a half-made entry
        // behind.
        EXPECT_EQ(sdp_db_find_record(h)->num_attributes, c.ok ? 2 : 1);
    }
    UINT32 h = SDP_CreateRecord();
    EXPECT_FALSE(SDP_AddAttribute(h, 0x0100, UINT_DESC_TYPE, 2, NULL));
}

TEST_F(SdpDb, BuiltListsAreTheOnAirBytes) {
    UINT32 h = SDP_CreateRecord();
    tSDP_PROTOCOL_ELEM pl[2] = {{UUID_PROTOCOL_L2CAP, 0, {0, 0}}, {UUID_PROTOCOL_RFCOMM, 1, {5, 0}}};
    ASSERT_TRUE(SDP_AddProtocolList(h, 2, pl));
    // The stored value starts at the first inner sequence, without a header for the outer list.
    // The RFCOMM channel is a one-byte integer (08 05), whereas the L2CAP parameter further down
    // takes two bytes (09 00 03).
    EXPECT_EQ(value(h, ATTR_ID_PROTOCOL_DESC_LIST),
              (std::vector<UINT8>{0x35, 0x03, 0x19, 0x01, 0x00, 0x35, 0x05, 0x19, 0x00, 0x03, 0x08, 0x05}));
    tSDP_PROTOCOL_ELEM psm = {UUID_PROTOCOL_L2CAP, 1, {3, 0}};
    // Adding the list again replaces the first one under the same attribute id.
    ASSERT_TRUE(SDP_AddProtocolList(h, 1, &psm));
    EXPECT_EQ(value(h, ATTR_ID_PROTOCOL_DESC_LIST),
              (std::vector<UINT8>{0x35, 0x06, 0x19, 0x01, 0x00, 0x09, 0x00, 0x03}));
    ASSERT_TRUE(SDP_AddProfileDescriptorList(h, 0x1101, 0x0102));
    EXPECT_EQ(value(h, ATTR_ID_BT_PROFILE_DESC_LIST),
              (std::vector<UINT8>{0x35, 0x06, 0x19, 0x11, 0x01, 0x09, 0x01, 0x02}));
    ASSERT_TRUE(SDP_AddLanguageBaseAttrIDList(h, 0x656E, 0x006A, 0x0100));
    EXPECT_EQ(value(h, ATTR_ID_LANGUAGE_BASE_ATTR_ID_LIST),
              (std::vector<UINT8>{0x09, 0x65, 0x6E, 0x09, 0x00, 0x6A, 0x09, 0x01, 0x00}));
    UINT16 many[40];
    for (int i = 0; i < 40; i++) many[i] = (UINT16)(0x1100 + i);
    ASSERT_TRUE(SDP_AddUuidSequence(h, ATTR_ID_BROWSE_GROUP_LIST, 40, many));
    // Each UUID takes three bytes, a header and two of value. Of the 40 given, 32 are kept, making
    // 96 bytes, and the call still succeeds.
    EXPECT_EQ(value(h, ATTR_ID_BROWSE_GROUP_LIST).size(), 32u * 3);
}

TEST_F(SdpDb, SequencesStopAtAHundredBytes) {
    UINT32 h = SDP_CreateRecord();
    UINT8 data[60] = {0};
    UINT8 types[3] = {TEXT_STR_DESC_TYPE, UINT_DESC_TYPE, TEXT_STR_DESC_TYPE};
    UINT8 lens[3] = {60, 2, 60};
    UINT8* vals[3] = {data, data, data};
    ASSERT_TRUE(SDP_AddSequence(h, 0x0200, 3, types, lens, vals));
    // The first text takes 2 + 60 bytes and the integer 1 + 2, 65 together. Another 62 would reach
    // 127, so the sequence ends after two elements and still counts as a success.
    EXPECT_EQ(value(h, 0x0200).size(), 62u + 3);
    UINT8 lens2[1] = {120};
    // Here the very first element is too big, which leaves nothing to store, so the call fails.
    EXPECT_FALSE(SDP_AddSequence(h, 0x0201, 1, types, lens2, vals));
}

TEST_F(SdpDb, UuidComparisonAcrossSizes) {
    const UINT8 u16[2] = {0x11, 0x01};
    const UINT8 u32[4] = {0x00, 0x00, 0x11, 0x01};
    // The upper half is not zero, so this value has no 16-bit equivalent.
    const UINT8 u32b[4] = {0x00, 0x01, 0x11, 0x01};
    const UINT8 u128[16] = {0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x10, 0x00,
                            0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    UINT8 other[16];
    memcpy(other, u128, 16);
    // One changed bit in the last byte takes the UUID off the Bluetooth base, so its 0x1101 no
    // longer counts as a short UUID.
    other[15] ^= 1;
    EXPECT_TRUE(sdpu_compare_uuid_arrays(u16, 2, u32, 4));
    EXPECT_FALSE(sdpu_compare_uuid_arrays(u16, 2, u32b, 4));
    EXPECT_TRUE(sdpu_compare_uuid_arrays(u16, 2, u128, 16));
    EXPECT_TRUE(sdpu_compare_uuid_arrays(u128, 16, u32, 4));
    EXPECT_FALSE(sdpu_compare_uuid_arrays(u16, 2, other, 16));
    EXPECT_TRUE(sdpu_is_base_uuid(u128));
    EXPECT_FALSE(sdpu_is_base_uuid(other));
}

TEST_F(SdpDb, SearchMatchesAcrossSizesAndUpToThreeLevels) {
    UINT32 h = SDP_CreateRecord();
    UINT16 spp = UUID_SERVCLASS_SERIAL_PORT;
    ASSERT_TRUE(SDP_AddServiceClassIdList(h, 1, &spp));
    /* 0x1234 three levels deep, 0x5678 four levels deep */
    UINT8 deep[] = {0x35, 0x0C, 0x35, 0x03, 0x19, 0x12, 0x34, 0x35, 0x05, 0x35, 0x03, 0x19, 0x56, 0x78};
    // The attribute itself is the first level, as its own header is not among these bytes. The
    // 0x0C covers 5 bytes for the 0x1234 branch and 7 for the 0x5678 one.
    ASSERT_TRUE(SDP_AddAttribute(h, 0x0300, DATA_ELE_SEQ_DESC_TYPE, sizeof(deep), deep));
    struct Case {
        std::vector<std::vector<UINT8>> uuids;
        bool match;
    } cases[] = {
        {{{0x11, 0x01}}, true},
        {{{0x00, 0x00, 0x11, 0x01}}, true},
        {{{0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}},
         true},
        {{{0x11, 0x02}}, false},
        {{{0x12, 0x34}}, true},
        {{{0x56, 0x78}}, false},
        {{{0x11, 0x01}, {0x12, 0x34}}, true},
        {{{0x11, 0x01}, {0x11, 0x02}}, false},
    };
    // A record matches when every UUID in the pattern is found in it, in whichever attribute; one
    // absent UUID is enough to reject it.
    for (const Case& c : cases) {
        tSDP_UUID_SEQ seq = {};
        for (const auto& u : c.uuids) {
            seq.uuid_entry[seq.num_uids].len = (UINT16)u.size();
            memcpy(seq.uuid_entry[seq.num_uids].value, u.data(), u.size());
            seq.num_uids++;
        }
        EXPECT_EQ(sdp_db_service_search(NULL, &seq) != NULL, c.match) << c.uuids[0].size();
    }
}

TEST_F(SdpDb, ReadRecordShortAndLongForms) {
    UINT32 h = SDP_CreateRecord();
    UINT8 buf[600];
    INT32 len = sizeof(buf);
    // The result is the offset at which the record starts in buf. A short header is two bytes and
    // begins at 1; the three-byte long header begins at 0.
    EXPECT_EQ(SDP_ReadRecord(h, buf, &len), 1);
    /* 09 00 00 0A 00 01 00 00 */
    EXPECT_EQ(len, 2 + 8);
    EXPECT_EQ(buf[1], 0x35);
    EXPECT_EQ(buf[2], 8);
    UINT8 text[300];
    memset(text, 'a', sizeof(text));
    ASSERT_TRUE(SDP_AddAttribute(h, 0x0100, TEXT_STR_DESC_TYPE, 300, text));
    // len is both the room offered and the length returned, so it must be set again before each
    // read.
    len = sizeof(buf);
    EXPECT_EQ(SDP_ReadRecord(h, buf, &len), 0);
    EXPECT_EQ(buf[0], 0x36);
    // The parts are the long header, the handle attribute, 3 bytes of id plus 3 of text header,
    // and the text: 317 in all, of which the length field counts 314.
    EXPECT_EQ(len, 3 + 8 + 6 + 300);
    EXPECT_EQ((buf[1] << 8) | buf[2], len - 3);
    EXPECT_EQ(SDP_ReadRecord(0x55, buf, &len), -1);
}

TEST_F(SdpDb, DeviceIdRecord) {
    tSDP_DI_RECORD di = {};
    di.vendor = 0x000F;
    di.vendor_id_source = 1;
    di.product = 0x1234;
    di.version = 0x0100;
    di.primary_record = TRUE;
    strcpy(di.service_description, "phone");
    UINT32 h = 0;
    ASSERT_EQ(SDP_SetLocalDiRecord(&di, &h), SDP_DI_REG_SVC_SUCCESS);
    tSDP_DI_GET_RECORD got;
    // Querying with handle 0 finds the primary record and writes its handle back, so q is reset
    // before the last query.
    UINT32 q = 0;
    ASSERT_EQ(SDP_GetLocalDiRecord(&got, &q), SDP_DI_REG_SVC_SUCCESS);
    EXPECT_EQ(q, h);
    EXPECT_EQ(got.spec_id, DI_SPECIFICATION_ID);
    EXPECT_EQ(got.rec.product, 0x1234);
    EXPECT_TRUE(got.rec.primary_record);
    EXPECT_STREQ(got.rec.service_description, "phone");
    // Fills the whole array, leaving no terminator in it.
    memset(di.documentation_url, 'u', sizeof(di.documentation_url));
    UINT32 h2 = 0;
    EXPECT_EQ(SDP_SetLocalDiRecord(&di, &h2), SDP_DI_REG_FAILED);
    EXPECT_EQ(SDP_SetLocalDiRecord(NULL, &h2), SDP_DI_ILLEGAL_PARAM);
    q = 0;
    EXPECT_EQ(SDP_GetLocalDiRecord(&got, &q), SDP_DI_NO_DI_RECORD);
}

}  // namespace
