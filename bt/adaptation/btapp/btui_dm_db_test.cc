// The adaptation's device tables: storing, deleting, looking up, listing, and keeping the
// search results ordered by signal strength.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "btm_sec_int.h"
#include "stack_test.h"
#include "btui.h"

namespace {

// Checks the device tables through their public calls and by looking straight into the global
// arrays. The helpers build devices whose addresses differ in the last byte alone, so a table's
// order can be compared as a list of small numbers. One helper fills the search results by
// appending and sorting, and the fixture gives each test empty tables on top of a running security
// core.
void bda(BD_ADDR a, UINT8 n) {
    const UINT8 b[BD_ADDR_LEN] = {0x00, 0x1B, 0xDC, 0x00, 0x00, n};
    memcpy(a, b, BD_ADDR_LEN);
}

// in_use stays 0, so a test that finds the device after a store also shows that the store sets it.
// The level is set to unknown because a zeroed one would count as a real, very strong signal.
tBTUI_REM_DEVICE dev(UINT8 n, UINT32 services = 0) {
    tBTUI_REM_DEVICE d;
    memset(&d, 0, sizeof d);
    bda(d.bd_addr, n);
    snprintf(d.name, sizeof d.name, "dev%u", n);
    d.services = services;
    d.rssi = BTUI_RSSI_UNKNOWN;
    return d;
}

// the search path's way of adding a result: append, then sort it into place
void found(UINT8 n, INT8 rssi, INT8 offset = 0, UINT32 services = 0) {
    tBTUI_REM_DEVICE d = dev(n, services);
    // The lookups skip slots without in_use, so the entry has to be marked by hand before it is
    // placed.
    d.in_use = 1;
    d.rssi = rssi;
    d.rssi_offset = offset;
    btui_inq_db.remote_device[btui_inq_db.count] = d;
    // The postfix increment passes the index of the new entry to the sort and raises the count
    // afterwards.
    btapp_dm_sort_inq_db(btui_inq_db.count++);
}

std::vector<int> inq_order() {
    std::vector<int> v;
    for (int i = 0; i < btui_inq_db.count; i++) v.push_back(btui_inq_db.remote_device[i].bd_addr[5]);
    return v;
}

// btui_init_device_db resets the stored table only, so the search results and btui_cb, which are
// globals shared by the tests, are cleared here. The base set-up comes first because one test
// reads the core's security records.
class DevDb : public BtmStack {
  protected:
    void SetUp() override {
        BtmStack::SetUp();
        btui_init_device_db();
        memset(&btui_inq_db, 0, sizeof btui_inq_db);
        memset(&btui_cb, 0, sizeof btui_cb);
    }
};

TEST_F(DevDb, Defaults) {
    EXPECT_EQ(1, btui_device_db.bt_enabled);
    EXPECT_EQ(1, btui_device_db.visibility);
    EXPECT_STREQ("QNTR Bluetooth", btui_device_db.local_name);
    for (auto& d : btui_device_db.device) EXPECT_EQ(0, d.in_use);
}

// Device i lands in slot i because the table starts empty, so finding device 7 still at index 7
// shows that the second store reused its slot. Address 200 is not among those stored, and with no
// slot free both the store and the allocation must refuse it.
TEST_F(DevDb, StoreReplacesSameAddressAndRefusesTheTwentySixth) {
    for (UINT8 i = 0; i < BTUI_NUM_REM_DEVICE; i++) {
        tBTUI_REM_DEVICE d = dev(i);
        ASSERT_EQ(1, btui_store_device(&d)) << (int)i;
    }
    tBTUI_REM_DEVICE d = dev(7, 0x40);
    strcpy(d.name, "renamed");
    EXPECT_EQ(1, btui_store_device(&d));  // same address: overwritten, not a new record
    tBTUI_REM_DEVICE* p = btui_get_device_record(d.bd_addr);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(7, p - btui_device_db.device);
    EXPECT_STREQ("renamed", p->name);
    EXPECT_EQ(0x40u, p->services);

    tBTUI_REM_DEVICE extra = dev(200);
    EXPECT_EQ(0, btui_store_device(&extra));
    EXPECT_EQ(nullptr, btui_get_device_record(extra.bd_addr));
    EXPECT_EQ(nullptr, btui_alloc_device_record(extra.bd_addr));
}

TEST_F(DevDb, DeleteMovesLaterRecordsUp) {
    for (UINT8 i = 0; i < 5; i++) {
        tBTUI_REM_DEVICE d = dev(i);
        ASSERT_EQ(1, btui_store_device(&d));
    }
    BD_ADDR a;
    bda(a, 3);
    btui_delete_device(a);
    EXPECT_EQ(nullptr, btui_get_device_record(a));
    std::vector<int> left;
    for (int i = 0; i < 5; i++)
        if (btui_device_db.device[i].in_use) left.push_back(btui_device_db.device[i].bd_addr[5]);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 4}), left);
    EXPECT_EQ(4, btui_device_db.device[3].bd_addr[5]);
    // Clearing with memset also zeroes the padding, which the byte-wise memcmp on the whole record
    // needs.
    tBTUI_REM_DEVICE clear;
    memset(&clear, 0, sizeof clear);
    EXPECT_EQ(0, memcmp(&clear, &btui_device_db.device[4], sizeof clear));

    bda(a, 99);  // unknown: nothing moves
    btui_delete_device(a);
    EXPECT_EQ(4, btui_device_db.device[3].bd_addr[5]);
}

TEST_F(DevDb, AllocClearsAndUsesFirstFree) {
    tBTUI_REM_DEVICE d = dev(1);
    btui_store_device(&d);
    // A free slot full of old bytes stands for a record that was used before; the checks below
    // show that allocation wipes it instead of just marking it.
    memset(&btui_device_db.device[1], 0x5A, sizeof btui_device_db.device[1]);
    btui_device_db.device[1].in_use = 0;
    BD_ADDR a;
    bda(a, 2);
    tBTUI_REM_DEVICE* p = btui_alloc_device_record(a);
    ASSERT_EQ(&btui_device_db.device[1], p);
    EXPECT_EQ(1, p->in_use);
    EXPECT_EQ(0, memcmp(a, p->bd_addr, BD_ADDR_LEN));
    EXPECT_EQ(0, p->name[0]);
    EXPECT_EQ(0u, p->services);
}

TEST_F(DevDb, NamePrefersUsersNameThenRemoteNameThenInquiry) {
    struct {
        const char* name;
        const char* short_name;
        const char* want;
    } cases[] = {
        {"remote", "mine", "mine"},
        {"remote", "", "remote"},
        {"", "", nullptr},
    };
    for (auto& c : cases) {
        // Each case starts from an empty table, so names from the previous one cannot leak into
        // it.
        btui_init_device_db();
        tBTUI_REM_DEVICE d = dev(1);
        strcpy(d.name, c.name);
        strcpy(d.short_name, c.short_name);
        btui_store_device(&d);
        // In the third case the record exists but has no name, and the result must be NULL and not
        // an empty string.
        const char* got = btui_get_dev_name(d.bd_addr);
        if (c.want == nullptr)
            EXPECT_EQ(nullptr, got);
        else
            EXPECT_STREQ(c.want, got) << c.name << "/" << c.short_name;
    }
    // only in the search results
    found(9, -50);
    BD_ADDR a;
    bda(a, 9);
    EXPECT_STREQ("dev9", btui_get_dev_name(a));
    // Comparing pointers shows that the result is the search record itself and not a copy.
    EXPECT_EQ(&btui_inq_db.remote_device[0], btapp_dm_db_get_device_info(a));
    bda(a, 77);
    EXPECT_EQ(nullptr, btui_get_dev_name(a));
    EXPECT_EQ(nullptr, btapp_dm_db_get_device_info(a));
}

// The record is not in the table beforehand, so the rename must both cut the 300 characters to
// BTUI_DEV_NAME_LENGTH and add the device.
TEST_F(DevDb, RenameKeepsTheUsersNameInTheStore) {
    tBTUI_REM_DEVICE d = dev(4);
    std::string longname(300, 'x');
    btapp_dm_rename_device(&d, longname.c_str());
    tBTUI_REM_DEVICE* p = btui_get_device_record(d.bd_addr);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ((size_t)BTUI_DEV_NAME_LENGTH, strlen(p->short_name));
    EXPECT_STREQ(p->short_name, btui_get_dev_name(d.bd_addr));
}

TEST_F(DevDb, SortByStrengthWithLimitedOffsetAndUnknownLast) {
    found(1, -70);
    found(2, -40);
    found(3, -55);
    // -40 passes -70, then -55 passes -70 but stops behind -40, which gives 2, 3, 1.
    EXPECT_EQ((std::vector<int>{2, 3, 1}), inq_order());
    found(4, -90, BTUI_LIMITED_RSSI_OFFSET);  // key -60: before the -70 one
    EXPECT_EQ((std::vector<int>{2, 3, 4, 1}), inq_order());
    found(5, -55);  // equal key: after the earlier one
    EXPECT_EQ((std::vector<int>{2, 3, 5, 4, 1}), inq_order());
    found(6, BTUI_RSSI_UNKNOWN);  // stays where it arrived
    found(7, -100);               // passes the unknown one, not the -70 one
    EXPECT_EQ((std::vector<int>{2, 3, 5, 4, 1, 7, 6}), inq_order());
}

TEST_F(DevDb, RepeatedResultMovesForward) {
    found(1, -40);
    found(2, -60);
    found(3, -80);
    tBTA_DM_INQ_RES r;
    memset(&r, 0, sizeof r);
    bda(r.bd_addr, 3);
    r.rssi = -50;
    EXPECT_EQ(1, btapp_dm_chk_inq_db(&r));
    // The level rises from -80 to -50, so device 3 passes device 2 at -60 and stops behind device
    // 1 at -40.
    EXPECT_EQ((std::vector<int>{1, 3, 2}), inq_order());
    EXPECT_EQ(-50, btui_inq_db.remote_device[1].rssi);
    EXPECT_EQ(3, btui_inq_db.count);
    bda(r.bd_addr, 8);
    // An unknown address is reported with 0 and not appended; adding it is left to the caller.
    EXPECT_EQ(0, btapp_dm_chk_inq_db(&r));
    EXPECT_EQ(3, btui_inq_db.count);
}

// Devices 1 and 2 are stored, 3 and 4 are search results. Device 4 has no services, so it appears
// only when the filter is 0 or BTUI_ALL_SERVICES.
TEST_F(DevDb, DeviceListFiltersByServices) {
    tBTUI_REM_DEVICE d = dev(1, 0x20);
    btui_store_device(&d);
    d = dev(2, 0x100);
    btui_store_device(&d);
    found(3, -50, 0, 0x20);
    found(4, -60, 0, 0);
    struct {
        UINT32 services;
        BOOLEAN inq_only;
        std::vector<int> want;
    } cases[] = {
        {0, FALSE, {1, 2, 3, 4}}, {BTUI_ALL_SERVICES, FALSE, {1, 2, 3, 4}},
        {0x20, FALSE, {1, 3}},    {0x20, TRUE, {3}},
        {0, TRUE, {3, 4}},        {0x4000, FALSE, {}},
    };
    for (auto& c : cases) {
        // Sized for both tables full, since the call gets no limit for its output.
        tBTUI_REM_DEVICE out[2 * BTUI_NUM_REM_DEVICE];
        // A non-zero start value shows that the count is written for an empty list too.
        UINT8 n = 0xEE;
        UINT8 rc = btapp_dm_db_get_device_list(c.services, out, &n, c.inq_only);
        std::vector<int> got;
        for (int i = 0; i < n; i++) got.push_back(out[i].bd_addr[5]);
        EXPECT_EQ(c.want, got) << std::hex << c.services << " " << (int)c.inq_only;
        EXPECT_EQ(c.want.empty() ? BTUI_DEV_LIST_EMPTY : BTUI_DEV_LIST_FOUND, rc);
    }
}

// Covers the three kinds of record: one with a link key, one trusted without a key, and one with
// neither, which must not reach the core.
TEST_F(DevDb, AddDevicesGivesKnownKeysAndTrustedToTheCore) {
    tBTUI_REM_DEVICE d = dev(1);
    d.link_key_known = 1;
    memset(d.link_key, 0x11, 16);
    d.key_type = 4;
    btui_store_device(&d);
    d = dev(2);
    d.is_trusted = 1;
    btui_store_device(&d);
    d = dev(3);  // neither: stays out of the core
    btui_store_device(&d);
    btui_add_devices();
    BD_ADDR a;
    bda(a, 1);
    tBTM_SEC_DEV_REC* r = btm_find_dev(a);
    ASSERT_NE(nullptr, r);
    EXPECT_TRUE(r->sec_flags & BTM_SEC_LINK_KEY_KNOWN);
    UINT8 k[16];
    memset(k, 0x11, 16);
    EXPECT_EQ(0, memcmp(k, r->link_key, 16));
    bda(a, 2);
    EXPECT_NE(nullptr, btm_find_dev(a));
    bda(a, 3);
    EXPECT_EQ(nullptr, btm_find_dev(a));
}

// The two values use different fill bytes, so swapping them would show. The second call passes
// NULL for both, which works only because an invalid result is not copied.
TEST_F(DevDb, LocalOob) {
    UINT8 c[16], r[16];
    memset(c, 0xC1, 16);
    memset(r, 0x52, 16);
    btui_dm_proc_loc_oob(TRUE, c, r);
    EXPECT_EQ(1, btui_cb.loc_oob_valid);
    EXPECT_EQ(0, memcmp(c, btui_cb.loc_oob_c, 16));
    EXPECT_EQ(0, memcmp(r, btui_cb.loc_oob_r, 16));
    btui_dm_proc_loc_oob(FALSE, NULL, NULL);
    EXPECT_EQ(0, btui_cb.loc_oob_valid);
}

}  // namespace
