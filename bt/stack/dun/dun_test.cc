// The DUN core and the Device ID extension over the shared recorded edges of RFCOMM's ports,
// the device manager's security and SDP's records and search.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "btm_edge.h"
#include "dun_api.h"
#include "port_edge.h"
#include "sdp_api_edge.h"

namespace {

using bt_edge::btm;
using bt_edge::port;
using bt_edge::sdp_api;
typedef std::vector<UINT8> Bytes;

// every edge fresh, SDP's searches let start
void reset() {
    // The edges record into shared globals, so without this a test would see the calls and forced
    // results of the one before.
    bt_edge::btm_reset();
    bt_edge::port_reset();
    bt_edge::sdp_api_reset();
    sdp_api.search_ok = true;
}

class Dun : public ::testing::Test {
  protected:
    void SetUp() override {
        reset();
        // Runs after the edges are fresh and clears the callback and database that an earlier
        // test's search left in the core.
        DUN_Init();
    }
};

TEST_F(Dun, SecurityIdsAndPorts) {
    struct {
        UINT16 uuid;
        UINT8 id;
    } cases[] = {{0x1103, 3}, {0x1111, 11}, {0x1102, 1}, {0x1101, 1}};
    BD_ADDR peer = {1, 2, 3, 4, 5, 6};
    for (auto& c : cases) {
        // Reset for each case, so that levels[0] is the entry of this case's Listen and levels[1]
        // that of its Connect.
        reset();
        UINT16 h = 0;
        EXPECT_EQ(DUN_SUCCESS, DUN_Listen(c.uuid, "Dial-up", 4, 990, 1, &h, nullptr));
        // Asserted, since the next lines index the vector.
        ASSERT_EQ(1u, btm.levels.size());
        EXPECT_EQ(c.id, btm.levels[0].service_id) << c.uuid;
        EXPECT_FALSE(btm.levels[0].orig);
        EXPECT_EQ("Dial-up", btm.levels[0].name);
        EXPECT_EQ(1, btm.levels[0].level);
        EXPECT_EQ(4u, btm.levels[0].mx_chan);
        EXPECT_TRUE(port.is_server);
        // A server is created for any peer, which the core passes as six 0xFF bytes; the Connect
        // below must pass the real address instead.
        EXPECT_EQ(Bytes(6, 0xFF), port.create_addr);
        EXPECT_EQ(DUN_SUCCESS, DUN_Connect(c.uuid, peer, 7, 990, 0x30, &h, nullptr));
        ASSERT_EQ(2u, btm.levels.size());
        EXPECT_TRUE(btm.levels[1].orig);
        EXPECT_EQ(c.id, btm.levels[1].service_id);
        EXPECT_FALSE(port.is_server);
        EXPECT_EQ(Bytes(peer, peer + 6), port.create_addr);
    }
    reset();
    // Security is refused first. The empty address afterwards shows that DUN_Listen returned
    // before it reached RFCOMM.
    btm.level_ok = false;
    UINT16 h;
    EXPECT_EQ(DUN_FAIL, DUN_Listen(0x1103, "x", 4, 990, 1, &h, nullptr));
    EXPECT_TRUE(port.create_addr.empty());  // no port was made
    btm.level_ok = true;
    // Now security passes and the port creation fails, the other way to DUN_FAIL.
    port.create_rc = PORT_NO_RESOURCES;
    EXPECT_EQ(DUN_FAIL, DUN_Connect(0x1103, peer, 4, 990, 1, &h, nullptr));
    // Close and Shutdown must reach different RFCOMM calls, so the edge keeps their handles in
    // separate lists. Different handles, 3 and 4, show a mix-up.
    EXPECT_EQ(DUN_SUCCESS, DUN_Close(3));
    EXPECT_EQ((std::vector<UINT16>{3}), port.removed_conn);
    port.remove_rc = PORT_BAD_HANDLE;
    EXPECT_EQ(DUN_FAIL, DUN_Shutdown(4));
    EXPECT_EQ((std::vector<UINT16>{4}), port.removed_server);
}

TEST_F(Dun, RecordsByService) {
    // The serial port row sets all four option bits and LAN access the audio bit, yet neither
    // record may have 0x0305: options count only for the services that have such attributes.
    struct {
        UINT16 uuid;
        UINT16 options;
        std::vector<UINT16> want;    // attributes written
        std::vector<UINT16> absent;  // attributes not written
        bool profile;
    } cases[] = {
        {0x1101, 0xF, {0x0001, 0x0004, 0x0005, 0x0100}, {0x0305, 0x0302}, false},
        {0x1103, 0x1, {0x0001, 0x0004, 0x0005, 0x0100, 0x0305}, {0x0302, 0x0303}, true},
        {0x1111, 0xA, {0x0305, 0x0302, 0x0303, 0x0304}, {}, true},
        {0x1102, 0x1, {0x0001, 0x0004}, {0x0305}, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.uuid);
        reset();
        UINT32 handle = SDP_CreateRecord();
        ASSERT_EQ(DUN_SUCCESS, DUN_AddRecord(c.uuid, "Name", 9, c.options, handle));
        auto& attrs = sdp_api.records[handle];
        for (UINT16 a : c.want) EXPECT_TRUE(attrs.count(a)) << std::hex << a;
        for (UINT16 a : c.absent) EXPECT_FALSE(attrs.count(a)) << std::hex << a;
        // The edge stores the descriptor type ahead of the value, here 4 for text. The closing 0
        // is the terminator that DUN_AddRecord counts into the length.
        EXPECT_EQ(Bytes({4, 'N', 'a', 'm', 'e', 0}), attrs[0x0100]);
        // L2CAP; RFCOMM on channel 9
        EXPECT_EQ(Bytes({6, 0x35, 0x03, 0x19, 0x01, 0x00, 0x35, 0x05, 0x19, 0x00, 0x03, 0x08, 9}),
                  attrs[0x0004]);
        EXPECT_EQ(c.profile ? c.uuid : 0, sdp_api.profile);
        EXPECT_EQ(c.profile ? 0x0100 : 0, sdp_api.profile_version);
        // Options 0xA are 0x2 and 0x8: fax class 1 and class 2 are on, audio and class 2.0 are off
        // but still written as 0.
        if (c.uuid == 0x1111) {
            EXPECT_EQ(Bytes({5, 0}), attrs[0x0305]);
            EXPECT_EQ(Bytes({5, 1}), attrs[0x0302]);
            EXPECT_EQ(Bytes({5, 0}), attrs[0x0303]);
            EXPECT_EQ(Bytes({5, 1}), attrs[0x0304]);
        }
        if (c.uuid == 0x1103) {
            EXPECT_EQ(Bytes({5, 1}), attrs[0x0305]);
        }
    }
    reset();
    UINT32 handle = SDP_CreateRecord();
    DUN_AddRecord(0x1103, nullptr, 9, 0, handle);
    // A null name must leave the attribute out and not write an empty one.
    EXPECT_FALSE(sdp_api.records[handle].count(0x0100));
}

// A plain callback function carries no context, so find_cb leaves its arguments in this global,
// and each case starts it afresh.
struct Found {
    int calls = 0;
    BOOLEAN found;
    UINT8 scn;
    std::string name;
    UINT16 len, options;
} f;
void find_cb(BOOLEAN found, UINT8 scn, char* name, UINT16 len, UINT16 options) {
    f.calls++;
    f.found = found;
    f.scn = scn;
    // Built from pointer and length, because the name comes straight from the record and need not
    // end in a 0.
    f.name.assign(name, len);
    f.len = len;
    f.options = options;
}

TEST_F(Dun, FindServiceTakesTheFirstRecordWithRfcomm) {
    // Only its address and size are passed on; the records the core finds come from sdp_api.db.
    alignas(8) UINT8 db[256];
    tSDP_DISC_REC r0{}, r1{};
    // The attribute's value is written past the end of the struct's own small array, so 16 more
    // bytes are set aside for the seven of the name.
    alignas(8) UINT8 name_mem[sizeof(tSDP_DISC_ATTR) + 16] = {};
    tSDP_DISC_ATTR* name = (tSDP_DISC_ATTR*)name_mem;
    name->attr_id = 0x0100;
    name->attr_len_type = (TEXT_STR_DESC_TYPE << 12) | 7;
    memcpy(name->attr_value.array, "Fax one", 7);
    // audio and the three fax classes: yes, yes, no, yes
    const UINT16 flag_ids[4] = {0x0305, 0x0302, 0x0303, 0x0304};
    // In bits, 1, 1, 0, 1 is 0x01 + 0x02 + 0x08 = 0x0B for fax. Dial-up sees the same attributes
    // but may report only the audio bit, 0x01.
    const UINT8 flag_values[4] = {1, 1, 0, 1};
    tSDP_DISC_ATTR flags[4]{};
    for (int i = 0; i < 4; i++) {
        flags[i].attr_id = flag_ids[i];
        flags[i].attr_value.u8 = flag_values[i];
        // The flags form a chain in record order, the last one ending it.
        flags[i].p_next_attr = i < 3 ? &flags[i + 1] : nullptr;
    }
    struct {
        UINT16 uuid;
        UINT16 status;
        bool with_name;
        bool second_has_rfcomm;
        BOOLEAN found;
        UINT16 options;
    } cases[] = {
        {0x1111, 0, true, true, TRUE, 0x0B},
        {0x1103, 0, false, true, TRUE, 0x01},
        {0x1103, 4, true, true, FALSE, 0},
        {0x1103, 0, true, false, FALSE, 0},
    };
    BD_ADDR peer = {1, 2, 3, 4, 5, 6};
    for (auto& c : cases) {
        reset();
        f = Found{};
        sdp_api.db = {&r0, &r1};
        // r0 never gets a channel, so a match has to come from the second record. When r1 has none
        // either, the search succeeds but nothing is found.
        if (c.second_has_rfcomm) sdp_api.rfcomm[&r1] = 12;
        name->p_next_attr = &flags[0];
        // The name is put in front of the flags or left out by choosing where the record's chain
        // starts.
        r1.p_first_attr = c.with_name ? name : &flags[0];
        ASSERT_EQ(DUN_SUCCESS, DUN_FindService(c.uuid, peer, (tSDP_DISCOVERY_DB*)db, sizeof(db), find_cb));
        EXPECT_EQ(c.uuid == 0x1111 ? 7u : 4u, sdp_api.search_attrs.size());
        ASSERT_NE(nullptr, sdp_api.search_cb);
        // No search really runs: the test ends it by calling the callback the core registered,
        // with the status of the case. Status 4 must give not found although the records would
        // match.
        sdp_api.search_cb(c.status);
        ASSERT_EQ(1, f.calls);
        EXPECT_EQ(c.found, f.found) << c.uuid;
        EXPECT_EQ(c.found ? 12 : 0, f.scn);
        EXPECT_EQ(c.options, f.options);
        EXPECT_EQ(c.found && c.with_name ? "Fax one" : "", f.name);
    }
}

TEST_F(Dun, DeviceIdRecord) {
    // none yet: one is set with the configured vendor, then extended
    ASSERT_TRUE(HVX_ExtCreateRecord());
    EXPECT_EQ(1, sdp_api.di_sets);
    EXPECT_EQ(HVX_DI_VENDOR_ID, sdp_api.di.vendor);
    EXPECT_EQ(1, sdp_api.di.vendor_id_source);
    EXPECT_EQ(0, sdp_api.di.product);
    EXPECT_TRUE(sdp_api.di.primary_record);
    auto& di = sdp_api.records[sdp_api.di_handle];
    EXPECT_EQ(Bytes({UINT_DESC_TYPE, 0x00, 0x01}), di[0x8001]);
    // The browse group list holds one 16-bit UUID, 0x1002, with its header byte 0x19.
    EXPECT_EQ(Bytes({DATA_ELE_SEQ_DESC_TYPE, 0x19, 0x10, 0x02}), di[0x0005]);
    // one already there keeps its values
    reset();
    sdp_api.di_exists = true;
    sdp_api.di.vendor = 0x0042;
    sdp_api.di.product = 7;
    sdp_api.di.version = 3;
    ASSERT_TRUE(HVX_ExtCreateRecord());
    // di_sets counts the times a record was set. It has to stay 0, since a new record would
    // replace the product and version of the one already there.
    EXPECT_EQ(0, sdp_api.di_sets);
    EXPECT_EQ(0x0042, sdp_api.di.vendor);
    EXPECT_TRUE(sdp_api.records[sdp_api.di_handle].count(0x8001));
    EXPECT_TRUE(HVX_ExtAddPinCode());
    EXPECT_EQ(Bytes({UINT_DESC_TYPE, 0, 0, 0, 0}), sdp_api.records[sdp_api.di_handle][0x8002]);
    // no record and none can be set
    reset();
    sdp_api.di_set_ok = false;
    EXPECT_FALSE(HVX_ExtCreateRecord());
    EXPECT_EQ(0u, sdp_api.records.count(sdp_api.di_handle));
    EXPECT_FALSE(sdp_api.attrs.count(0x8001));
    // The PIN attribute needs an existing record and may not create one, so it fails here as well.
    EXPECT_FALSE(HVX_ExtAddPinCode());
    sdp_api.di_set_ok = true;
    // Returns the handle of the record it has just set, with its own product number and the
    // description passed in.
    EXPECT_EQ(sdp_api.di_handle, hvx_sdp_show_ext(nullptr, "phone"));
    EXPECT_EQ(0x1234, sdp_api.di.product);
    EXPECT_STREQ("phone", sdp_api.di.service_description);
}

}  // namespace
