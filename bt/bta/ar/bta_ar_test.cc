// The arbiter over stand-ins: AVDTP and AVCTP registered once for users 18 and 19 and
// deregistered after the last; the target record kept by its first owner; the remote
// control record's supported features rewritten to the other user's categories.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "avct_api.h"
#include "avrc_api.h"
#include "bta_ar_api.h"
#include "bta_sys.h"
#include "bta_sys_edge.h"
#include "sdp_api.h"

namespace {
std::vector<std::string> g_calls;
// Starts above 0 because the arbiter takes handle 0 to mean no record. It is not reset between
// tests, so tests match record calls without their handles.
UINT32 g_next_handle = 0x10000;
UINT16 g_features;
tAVDT_CTRL_CBACK* g_avdt_cback;
std::vector<std::string> g_events;
void log(const std::string& s) {
    g_calls.push_back(s);
}
}  // namespace

void AVDT_Register(const tAVDT_REGISTRATION*, tAVDT_CTRL_CBACK* cb) {
    g_avdt_cback = cb;
    log("AVDT_Register");
}
void AVDT_Deregister(void) {
    log("AVDT_Deregister");
}
void AVCT_Register(UINT16 mtu, UINT16 mtu_br, UINT8) {
    log("AVCT_Register " + std::to_string(mtu) + " " + std::to_string(mtu_br));
}
void AVCT_Deregister(void) {
    log("AVCT_Deregister");
}
UINT16 AVRC_AddRecord(UINT16 uuid, char*, char*, UINT16 categories, UINT32 h) {
    char b[64];
    snprintf(b, sizeof b, "AVRC_AddRecord %04x %d %x", uuid, categories, h);
    log(b);
    return 0;
}
UINT32 SDP_CreateRecord(void) {
    return g_next_handle++;
}
BOOLEAN SDP_DeleteRecord(UINT32 h) {
    char b[32];
    snprintf(b, sizeof b, "SDP_DeleteRecord %x", h);
    log(b);
    return TRUE;
}
BOOLEAN SDP_AddAttribute(UINT32, UINT16 id, UINT8, UINT32 len, UINT8* p) {
    // Puts the two bytes back together high byte first, the order in which the arbiter writes
    // them.
    if (id == ATTR_ID_SUPPORTED_FEATURES && len == 2) g_features = (UINT16)(p[0] << 8 | p[1]);
    log("SDP_AddAttribute " + std::to_string(id));
    return TRUE;
}
namespace {

void cb18(UINT8, BD_ADDR, UINT8 e, void*) {
    g_events.push_back("18:" + std::to_string(e));
}
void cb19(UINT8, BD_ADDR, UINT8 e, void*) {
    g_events.push_back("19:" + std::to_string(e));
}

size_t count(const std::string& s) {
    size_t n = 0;
    // rfind with position 0 matches a prefix only, so "AVCT_Deregister" is not counted as
    // "AVCT_Register".
    for (auto& c : g_calls) n += c.rfind(s, 0) == 0;
    return n;
}

class Ar : public ::testing::Test {
  protected:
    void SetUp() override {
        bta_sys_edge::reset();
        bta_sys_edge::frame.calls = &g_calls;
        bta_ar_init();
        g_calls.clear();
        g_events.clear();
        g_features = 0;
    }
};

TEST_F(Ar, AvdtpOnceForBothUsersAndEventsToEach) {
    tAVDT_REGISTRATION reg = {672, 4, 4, 2, 0};
    bta_ar_reg_avdt(&reg, cb18, BTA_ID_AV);
    bta_ar_reg_avdt(&reg, cb19, BTA_ID_AV2);
    // Id 20 has no mask bit, so this must not replace user 19's callback.
    bta_ar_reg_avdt(&reg, cb19, 20);  // no such user
    EXPECT_EQ(count("AVDT_Register"), 1u);
    BD_ADDR a = {1, 2, 3, 4, 5, 6};
    g_avdt_cback(0, a, AVDT_CONNECT_IND_EVT, NULL);
    // The arbiter calls user 18 before user 19, and the list comparison fixes that order.
    EXPECT_EQ(g_events, (std::vector<std::string>{"18:16", "19:16"}));
    g_events.clear();
    bta_ar_avdt_conn(BTA_ID_AV, a);
    bta_ar_avdt_conn(7, a);
    // User 18's connection is told to user 19 alone, as event 22; id 7 belongs to no user and
    // reaches nobody.
    EXPECT_EQ(g_events, (std::vector<std::string>{"19:22"}));
    bta_ar_dereg_avdt(BTA_ID_AV);
    EXPECT_EQ(count("AVDT_Deregister"), 0u);
    bta_ar_dereg_avdt(BTA_ID_AV2);
    EXPECT_EQ(count("AVDT_Deregister"), 1u);
}

TEST_F(Ar, AvctpOnceAndReleasedAfterTheLast) {
    bta_ar_reg_avct(48, 1008, 0, BTA_ID_AV);
    bta_ar_reg_avct(100, 2000, 0, BTA_ID_AV2);
    // Comparing the whole list also shows that the second user's 100 and 2000 never reached AVCTP.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"AVCT_Register 48 1008"}));
    bta_ar_dereg_avct(BTA_ID_AV2);
    // An unknown id clears no bit, so user 18's registration must survive it.
    bta_ar_dereg_avct(5);
    EXPECT_EQ(count("AVCT_Deregister"), 0u);
    bta_ar_dereg_avct(BTA_ID_AV);
    EXPECT_EQ(count("AVCT_Deregister"), 1u);
}

TEST_F(Ar, TargetRecordKeptByItsFirstOwner) {
    bta_ar_reg_avrc(0x110C, NULL, NULL, 0, BTA_ID_AV);  // no categories: nothing
    EXPECT_TRUE(g_calls.empty());
    bta_ar_reg_avrc(0x110C, NULL, NULL, 1, BTA_ID_AV);
    bta_ar_reg_avrc(0x110C, NULL, NULL, 2, BTA_ID_AV2);
    EXPECT_EQ(count("AVRC_AddRecord 110c"), 1u);
    EXPECT_EQ(count("add_uuid 110c"), 1u);
    bta_ar_dereg_avrc(0x110C, BTA_ID_AV2);  // not its record
    EXPECT_EQ(count("SDP_DeleteRecord"), 0u);
    bta_ar_dereg_avrc(0x110C, BTA_ID_AV);
    EXPECT_EQ(count("SDP_DeleteRecord"), 1u);
    EXPECT_EQ(count("remove_uuid 110c"), 1u);
}

TEST_F(Ar, RemoteControlFeaturesAreTheUnionAndRewrittenOnLeave) {
    bta_ar_reg_avrc(0x110E, NULL, NULL, 0x0002, BTA_ID_AV);
    // The trailing space ends the number, so that categories such as 20 would not match.
    EXPECT_EQ(count("AVRC_AddRecord 110e 2 "), 1u);
    bta_ar_reg_avrc(0x110E, NULL, NULL, 0x0001, BTA_ID_AV2);
    // The second user changes the existing record through SDP_AddAttribute, so the count stays at
    // 1.
    EXPECT_EQ(count("AVRC_AddRecord"), 1u);
    // 0x0002 | 0x0001, read back from the attribute bytes.
    EXPECT_EQ(g_features, 0x0003);
    bta_ar_dereg_avrc(0x110E, BTA_ID_AV);
    EXPECT_EQ(g_features, 0x0001);  // the other user's categories
    EXPECT_EQ(count("SDP_DeleteRecord"), 0u);
    bta_ar_dereg_avrc(0x110E, BTA_ID_AV2);
    EXPECT_EQ(count("SDP_DeleteRecord"), 1u);
    EXPECT_EQ(count("remove_uuid 110e"), 1u);
}

}  // namespace
