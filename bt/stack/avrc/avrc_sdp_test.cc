// AVRCP service records and searches over a stand-in SDP: the record's attributes, the
// UUIDs refused, one search at a time and the default attribute list.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <vector>

#include "avrc_int.h"
#include "sdp_api.h"

namespace {
// Checks the AVRCP records and searches against SDP functions that record their arguments here.
// Those for the protocol and profile lists check theirs and answer FALSE on a mismatch, which
// AVRC_AddRecord turns into AVRC_FAIL. The search function only keeps the callback, so a test
// decides when a search ends by calling g_sdp_cb.
std::map<UINT16, std::vector<UINT8>> g_attrs;
std::vector<UINT16> g_classes;
UINT16 g_num_attr;
tSDP_DISC_CMPL_CB* g_sdp_cb;
std::vector<UINT16> g_found;
void found(UINT16 status) {
    g_found.push_back(status);
}
}  // namespace

tAVRC_CB avrc_cb; /* the traces' level; the rest of the core is not linked */

BOOLEAN SDP_AddServiceClassIdList(UINT32, UINT16 n, UINT16* p) {
    g_classes.assign(p, p + n);
    return TRUE;
}
// Both the L2CAP parameter (the PSM) and the AVCTP protocol UUID are 0x0017.
BOOLEAN SDP_AddProtocolList(UINT32, UINT16 n, tSDP_PROTOCOL_ELEM* e) {
    return n == 2 && e[0].params[0] == 0x0017 && e[1].protocol_uuid == 0x0017;
}
// The profile is 0x110E for either service, so the test's 0x110C record must pass here too.
BOOLEAN SDP_AddProfileDescriptorList(UINT32, UINT16 uuid, UINT16) {
    return uuid == 0x110E;
}
BOOLEAN SDP_AddAttribute(UINT32, UINT16 id, UINT8, UINT32 len, UINT8* p) {
    g_attrs[id].assign(p, p + len);
    return TRUE;
}
BOOLEAN SDP_AddUuidSequence(UINT32, UINT16, UINT16, UINT16*) {
    return TRUE;
}
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISCOVERY_DB*, UINT32, UINT16, tSDP_UUID*, UINT16 num_attr, UINT16*) {
    g_num_attr = num_attr;
    return TRUE;
}
BOOLEAN SDP_ServiceSearchAttributeRequest(BD_ADDR, tSDP_DISCOVERY_DB*, tSDP_DISC_CMPL_CB* cb) {
    g_sdp_cb = cb;
    return TRUE;
}

namespace {

TEST(AvrcSdp, RecordCarriesTheCategoriesAndNames) {
    g_attrs.clear();
    EXPECT_EQ(AVRC_AddRecord(0x110B, NULL, NULL, 1, 0x10000), AVRC_BAD_PARAM);
    ASSERT_EQ(AVRC_AddRecord(0x110C, (char*)"Target", (char*)"Maker", 0x0003, 0x10000), AVRC_SUCCESS);
    EXPECT_EQ(g_classes, (std::vector<UINT16>{0x110C}));
    EXPECT_EQ(g_attrs[ATTR_ID_SUPPORTED_FEATURES], (std::vector<UINT8>{0x00, 0x03}));
    EXPECT_EQ(g_attrs[ATTR_ID_SERVICE_NAME].size(), 7u);  // with its NUL
    EXPECT_EQ(g_attrs[ATTR_ID_PROVIDER_NAME].size(), 6u);
}

TEST(AvrcSdp, OneSearchAtATimeWithTheDefaultAttributes) {
    static UINT8 db[512];
    // No attributes are named, which makes AVRC_FindService fill in its own list and the count.
    tAVRC_SDP_DB_PARAMS p = {sizeof(db), db, 0, NULL};
    BD_ADDR a = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(AVRC_FindService(0x1101, a, &p, found), AVRC_BAD_PARAM);
    EXPECT_EQ(AVRC_FindService(0x110E, a, &p, NULL), AVRC_BAD_PARAM);
    ASSERT_EQ(AVRC_FindService(0x110E, a, &p, found), AVRC_SUCCESS);
    EXPECT_EQ(g_num_attr, 6);
    EXPECT_EQ(p.num_attr, 6);  // written back
    ASSERT_NE(p.p_attrs, nullptr);
    EXPECT_EQ(p.p_attrs[4], ATTR_ID_SUPPORTED_FEATURES);
    EXPECT_EQ(AVRC_FindService(0x110C, a, &p, found), AVRC_NO_RESOURCES);
    // Until this call the first search is pending, and even one for the other service UUID is
    // refused.
    g_sdp_cb(0);
    EXPECT_EQ(g_found, (std::vector<UINT16>{0}));
    // This search is never completed, so a test added after it in the same process would find the
    // search slot taken.
    EXPECT_EQ(AVRC_FindService(0x110C, a, &p, found), AVRC_SUCCESS);  // free again
}

}  // namespace
