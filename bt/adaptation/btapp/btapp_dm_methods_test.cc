// The framework's device-manager methods: argument checks, and what the accepted ones do.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "btapp_dm_args.h"
#include "btapp_dm_methods.h"
#include "bta_sys_int.h"
#include "stack_test.h"
#include "btui.h"
#include "dtun.h"

namespace {

// Tests the device-manager methods by building raw tunnel messages, passing them in and looking at
// what changed. A message is a little-endian method id and payload length, two bytes each,
// followed by the payload, so method 12 with one byte starts 0C 00 01 00. The first tests call
// only the argument checker and the readers. The others use the DmMethods fixture, which directs
// device-manager messages to a mailbox where they can be counted, and they compare that count with
// the device store and the security records.
std::vector<UINT8> msg(UINT16 id, const std::vector<UINT8>& payload) {
    std::vector<UINT8> m(4 + payload.size());
    m[0] = (UINT8)id;
    m[1] = (UINT8)(id >> 8);
    m[2] = (UINT8)payload.size();
    m[3] = (UINT8)(payload.size() >> 8);
    for (size_t i = 0; i < payload.size(); i++) m[4 + i] = payload[i];
    return m;
}
// The default filler is not zero, so a name payload made of it has no terminator and has to be
// refused.
std::vector<UINT8> bytes(size_t n, UINT8 v = 0x41) {
    return std::vector<UINT8>(n, v);
}
// Adds the terminating NUL, which counts towards the payload length: 247 characters make 248
// bytes.
std::vector<UINT8> text(const std::string& s) {
    std::vector<UINT8> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

TEST(DmArgs, Checks) {
    // A peer address of six bytes, the PIN length 4, then four digits. Dropping the last byte
    // leaves a length that promises more than the payload holds.
    std::vector<UINT8> pin = {1, 2, 3, 4, 5, 6, 4, '1', '2', '3', '4'};
    struct {
        const char* what;
        std::vector<UINT8> m;
        bool ok;
    } cases[] = {
        {"local info", msg(1, {}), true},
        {"local info with bytes", msg(1, bytes(2)), false},
        {"mode", msg(12, {2}), true},
        {"mode empty", msg(12, {}), false},
        {"mode too long", msg(12, {2, 0}), false},
        {"name", msg(13, text("phone")), true},
        {"name 247 + NUL", msg(13, text(std::string(247, 'n'))), true},
        {"name 248, no room for the NUL", msg(13, text(std::string(248, 'n'))), false},
        {"name unterminated", msg(13, bytes(10)), false},
        {"name empty payload", msg(13, {}), false},
        {"add dev", msg(15, bytes(23)), true},
        {"add dev short", msg(15, bytes(22)), false},
        {"add dev long", msg(15, bytes(24)), false},
        {"block", msg(22, bytes(7)), true},
        {"block short", msg(22, bytes(6)), false},
        {"services of a device", msg(5, bytes(6)), true},
        {"services short", msg(5, bytes(5)), false},
        {"bond", msg(7, bytes(9)), true},
        {"bond short", msg(7, bytes(8)), false},
        {"pin", msg(9, pin), true},
        {"pin longer than its payload", msg(9, std::vector<UINT8>(pin.begin(), pin.end() - 1)), false},
        {"pin length 0", msg(9, {1, 2, 3, 4, 5, 6, 0}), false},
        {"pin length 17", msg(9, {1, 2, 3, 4, 5, 6, 17}), false},
        {"channel query", msg(4, bytes(24)), true},
        {"channel query short", msg(4, bytes(23)), false},
        {"sdp record unterminated name", msg(18, bytes(30)), false},
        {"start discovery with anything", msg(2, bytes(3)), true},
    };
    // The checker returns null for a good message and a reason otherwise, so ok is compared with
    // null and the case name is printed on failure.
    for (auto& c : cases) EXPECT_EQ(c.ok, btapp_dm_check_args(c.m.data()) == nullptr) << c.what;
}

TEST(DmArgs, Readers) {
    auto m = msg(15, bytes(23, 0));
    // Each payload byte holds its own offset, so a field's value shows where it was read from:
    // address 0 to 5, link key 6 to 21, key type 22.
    for (int i = 0; i < 23; i++) m[4 + i] = (UINT8)i;
    tBTAPP_DM_ADD_DEV_ARGS a;
    ASSERT_EQ(0, btapp_dm_read_add_dev(m.data(), &a));
    EXPECT_EQ(0, a.bd_addr[0]);
    EXPECT_EQ(5, a.bd_addr[5]);
    EXPECT_EQ(6, a.link_key[0]);
    EXPECT_EQ(21, a.link_key[15]);
    EXPECT_EQ(22, a.key_type);
    // Three bytes short of the 23 needed. The reader has to refuse this itself, as
    // btapp_dm_args_ok is not called here.
    auto shortm = msg(15, bytes(20));
    EXPECT_EQ(1, btapp_dm_read_add_dev(shortm.data(), &a));
    char name[BTAPP_DM_NAME_MAX];
    auto n = msg(13, text("my phone"));
    ASSERT_EQ(0, btapp_dm_read_name(n.data(), name));
    EXPECT_STREQ("my phone", name);
    auto un = msg(13, bytes(5));
    EXPECT_EQ(1, btapp_dm_read_name(un.data(), name));
}

// Gives each test a fresh stack, an empty block list and a default device store, with no
// device-manager message waiting.
class DmMethods : public BtmStack {
  protected:
    void SetUp() override {
        BtmStack::SetUp();
        bta_sys_cb.task_id = BTU_TASK; /* the device manager's messages land where posted() looks */
        // The block list is static in the module and would otherwise carry entries from one test
        // to the next. Emptying it also makes the next block register the filter again.
        btapp_dm_block_list_reset();
        btui_init_device_db();
        // the first method of the process also tells the device manager a framework is
        // here: that one message is not the method's
        auto first = msg(1, {});
        btapp_dm_args_ok(first.data(), "test");
        // Throws away the message mentioned above, so the counts in the tests start from zero.
        posted();
    }
    void TearDown() override {
        btapp_dm_block_list_reset();
        // Buffers a test left in the mailbox are freed before the base class takes the stack down.
        BT_HDR* p;
        while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2)) != nullptr) GKI_freebuf(p);
        BtmStack::TearDown();
    }
    // Empties the mailbox while counting, so each call reports only what was sent since the
    // previous one.
    int posted() {
        int n = 0;
        BT_HDR* p;
        while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2)) != nullptr) {
            n++;
            GKI_freebuf(p);
        }
        return n;
    }
};

TEST_F(DmMethods, RefusedArgumentsDoNothing) {
    // A marker outside the valid modes 0 to 3, so that any store by the refused call would show.
    btapp_curr_set_mode = 7;
    auto m = msg(12, {});
    btapp_dm_SetMode(m.data());
    EXPECT_EQ(7, btapp_curr_set_mode);
    auto n = msg(13, bytes(20));
    btapp_dm_SetName(n.data());
    // The default name that btui_init_device_db set in SetUp is still there.
    EXPECT_STREQ("QNTR Bluetooth", btui_device_db.local_name);
    auto d = msg(15, bytes(10));
    btapp_dm_AddDevice(d.data());
    EXPECT_EQ(0, posted());
    BD_ADDR a;
    // The filler bytes of the short payload read as an address: no security record may exist for
    // it.
    memset(a, 0x41, 6);
    EXPECT_EQ(nullptr, btm_find_dev(a));
}

TEST_F(DmMethods, ModeNameAndBondsAccepted) {
    auto m = msg(12, {5});  // stored, changes nothing
    btapp_dm_SetMode(m.data());
    EXPECT_EQ(5, btapp_curr_set_mode);
    EXPECT_EQ(0, posted());
    m = msg(12, {2});
    // Mode 2 is within the table, so it is both stored and sent on as one visibility message.
    btapp_dm_SetMode(m.data());
    EXPECT_EQ(2, btapp_curr_set_mode);
    EXPECT_EQ(1, posted());
    auto n = msg(13, text("kitchen phone"));
    btapp_dm_SetName(n.data());
    EXPECT_STREQ("kitchen phone", btui_device_db.local_name);
    EXPECT_EQ(1, posted());
    // Builds the 23-byte payload in order: six address bytes, a 16-byte key counting up from 0x30,
    // then the key type.
    std::vector<UINT8> p = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x09};
    for (int i = 0; i < 16; i++) p.push_back(0x30 + i);
    p.push_back(4);
    auto d = msg(15, p);
    btapp_dm_AddDevice(d.data());
    // The bond is looked up by the first six payload bytes, directly in the security layer's
    // records.
    tBTM_SEC_DEV_REC* r = btm_find_dev(p.data());
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0x30, r->link_key[0]);
}

TEST_F(DmMethods, BlockListRefusesOnlyTheBlockedDevice) {
    BD_ADDR blocked = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x07};
    BD_ADDR other = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x08};
    DEV_CLASS dc = {0x5A, 0x02, 0x0C};
    // Six address bytes, then the block flag in p[6], which is cleared further down to unblock the
    // same device.
    std::vector<UINT8> p(blocked, blocked + 6);
    p.push_back(1);
    auto m = msg(22, p);
    btapp_dm_BlockDev(m.data());
    EXPECT_EQ(0, btapp_dm_connect_filter(blocked, dc));
    EXPECT_EQ(1, btapp_dm_connect_filter(other, dc));
    // the core asks the same filter
    ASSERT_NE(nullptr, btm_cb.p_conn_filter_cb);
    EXPECT_EQ(0, btm_cb.p_conn_filter_cb(blocked, dc));
    p[6] = 0;  // unblocked again
    m = msg(22, p);
    btapp_dm_BlockDev(m.data());
    EXPECT_EQ(1, btapp_dm_connect_filter(blocked, dc));
    // the list grows past its first 32 entries
    for (int i = 0; i < 40; i++) {
        BD_ADDR a = {0x10, 0, 0, 0, 0, (UINT8)i};
        btapp_dm_set_dev_block(a, 1);
    }
    // The last address added lies beyond the first 32 entries, so finding it shows that the
    // enlarged array is used.
    BD_ADDR last = {0x10, 0, 0, 0, 0, 39};
    EXPECT_EQ(0, btapp_dm_connect_filter(last, dc));
}

}  // namespace

namespace {

// The authorisation reply the device manager was handed: {response, service}, or {-1, -1}.
std::pair<int, int> auth_reply() {
    BT_HDR* p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2);
    if (p == nullptr) return {-1, -1};
    const UINT8* b = (const UINT8*)(p + 1);  // peer address, then the response and the service
    std::pair<int, int> r = {b[6], b[7]};
    GKI_freebuf(p);
    return r;
}

}  // namespace

TEST_F(DmMethods, AuthorizeResponseTrustsGrantsOrRefuses) {
    struct {
        const char* what;
        UINT8 response;
        int sent;
        bool trusted;
    } cases[] = {
        {"trust", BTA_DM_AUTH_PERM, BTA_DM_AUTH_PERM, true},
        {"once", BTA_DM_AUTH_TEMP, BTA_DM_AUTH_TEMP, false},
        {"refuse", BTA_DM_NOT_AUTH, BTA_DM_NOT_AUTH, false},
        {"any other value refuses", 9, BTA_DM_NOT_AUTH, false},
    };
    for (auto& c : cases) {
        // A fresh store for each case, so a record found afterwards was created by this response.
        btui_init_device_db();
        tBTA_DM_AUTHORIZE req;
        memset(&req, 0, sizeof req);
        // The response value is the last address byte, which gives each case a peer of its own in
        // the security records too.
        const UINT8 bd[6] = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, (UINT8)c.response};
        memcpy(req.bd_addr, bd, 6);
        strcpy(req.bd_name, "headset");
        req.service = 5;
        btapp_dm_authorize_resp(&req, c.response);
        EXPECT_EQ(std::make_pair(c.sent, 5), auth_reply()) << c.what;
        tBTUI_REM_DEVICE* r = btui_get_device_record(bd);
        // Only lasting trust creates a record. Granting once or refusing leaves the store without
        // one.
        ASSERT_EQ(c.trusted, r != nullptr) << c.what;
        if (!c.trusted) continue;
        EXPECT_STREQ("headset", r->name) << c.what;
        EXPECT_EQ(1, r->is_trusted) << c.what;
        // The mask has one bit per service number, so service 5 gives 0x20.
        EXPECT_EQ(1u << 5, r->trusted_mask) << c.what;
        EXPECT_NE(nullptr, btm_find_dev(bd)) << c.what;  // handed to the security records
    }
}

TEST_F(DmMethods, TrustBondDeleteAndUnbondKeepStoreAndCoreTogether) {
    tBTUI_REM_DEVICE d;
    memset(&d, 0, sizeof d);
    const UINT8 bd[6] = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
    memcpy(d.bd_addr, bd, 6);
    strcpy(d.name, "car kit");
    d.link_key_known = 1;
    memset(d.link_key, 0x5A, 16);
    // The peer is not in the store yet: the call creates its record from this local copy. 0x22
    // trusts services 1 and 5, and the known link key has to reach the security layer as well.
    ASSERT_EQ(1, btapp_dm_set_trusted(0x22, &d));
    tBTUI_REM_DEVICE* r = btui_get_device_record(bd);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0x22u, r->trusted_mask);
    tBTM_SEC_DEV_REC* s = btm_find_dev(bd);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(0x5A, s->link_key[0]);
    btapp_dm_set_not_trusted(r);
    EXPECT_EQ(0, r->is_trusted);
    EXPECT_EQ(0u, r->trusted_mask);

    // one dedicated bond at a time
    EXPECT_TRUE(btapp_dm_bond(r));
    EXPECT_EQ(1, posted());
    // The first bond is still pending, so this one returns FALSE and must not post a message.
    EXPECT_FALSE(btapp_dm_bond(r));
    EXPECT_EQ(0, posted());

    // unbond forgets the key in the store and the core, the record stays
    EXPECT_TRUE(btapp_dm_stored_device_unbond(bd));
    // Looked up again after the unbond, as the test is also about whether the record still exists.
    r = btui_get_device_record(bd);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0, r->link_key_known);
    EXPECT_EQ(nullptr, btm_find_dev(bd));
    // Deleting works here because the peer is not connected. Unlike the unbond, it removes the
    // whole record.
    EXPECT_TRUE(btapp_dm_delete_device(bd));
    EXPECT_EQ(nullptr, btui_get_device_record(bd));
}

TEST_F(DmMethods, LocalNameAndVisibility) {
    btapp_dm_set_local_name("garden phone");
    EXPECT_STREQ("garden phone", btui_device_db.local_name);
    EXPECT_EQ(1, posted());
    // Starts from 0 so that a store made by the next call, which asks for none, would be noticed.
    btui_device_db.visibility = 0;
    btapp_dm_set_visibility(TRUE, FALSE);
    EXPECT_EQ(1, posted());
    EXPECT_EQ(0, btui_device_db.visibility);  // not kept unless asked
    btapp_dm_set_visibility(TRUE, TRUE);
    EXPECT_EQ(1, posted());
    EXPECT_EQ(1, btui_device_db.visibility);
    // Switching off sends a message as well, and with store set the kept value returns to 0.
    btapp_dm_set_visibility(FALSE, TRUE);
    EXPECT_EQ(1, posted());
    EXPECT_EQ(0, btui_device_db.visibility);
}
